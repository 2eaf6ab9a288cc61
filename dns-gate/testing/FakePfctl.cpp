#include "dns-gate/testing/FakePfctl.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vesk::dnsgate::testing {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

FakePfctl::FakePfctl() = default;

std::string FakePfctl::executablePath() { return VESK_FAKE_PFCTL_PATH; }

void FakePfctl::exportToThisProcess() const { setenv("VESK_FAKE_PFCTL_DIR", dir_.path().c_str(), 1); }

std::vector<std::string> FakePfctl::table(const std::string& name, const std::string& anchor) const {
    std::string anchorKey = anchor;
    for (char& c : anchorKey) {
        if (c == '/') c = '_';
    }
    return linesOf(readWholeFile(dir_.path() + "/table-" + anchorKey + "-" + name));
}

std::vector<FakePfctl::Call> FakePfctl::calls() const {
    std::vector<Call> calls;
    for (int n = 1;; ++n) {
        const std::string stem = dir_.path() + "/call-" + std::to_string(n);
        if (!fs::exists(stem + ".args")) break;
        calls.push_back({linesOf(readWholeFile(stem + ".args")), readWholeFile(stem + ".input")});
    }
    return calls;
}

void FakePfctl::setControl(const std::string& name, bool on) const {
    const std::string path = dir_.path() + "/" + name;
    if (on) {
        writeWholeFile(path, "");
    } else {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

void FakePfctl::failAll(bool on) const { setControl("fail", on); }
void FakePfctl::failOperation(const std::string& operation, bool on) const { setControl("fail-" + operation, on); }
void FakePfctl::hang(bool on) const { setControl("hang", on); }
void FakePfctl::applyThenHang(bool on) const { setControl("apply-then-hang", on); }

}  // namespace vesk::dnsgate::testing
