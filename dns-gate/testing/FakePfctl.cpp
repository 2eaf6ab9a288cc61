/*
 * Steers and inspects a fake pfctl through files in one directory that both sides share. Control
 * files and seeded tables are written here for the fake to find, and its tables and numbered call
 * records are read back. Nothing is cached, so every look at a table or at the calls reads the
 * files anew.
 */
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

std::string FakePfctl::tablePath(const std::string& name, const std::string& anchor) const {
    std::string anchorKey = anchor;
    for (char& c : anchorKey) {
        // A slash would name a subdirectory: table "t" in anchor "a/b" is kept in table-a_b-t.
        if (c == '/') c = '_';
    }
    return dir_.path() + "/table-" + anchorKey + "-" + name;
}

std::vector<std::string> FakePfctl::table(const std::string& name, const std::string& anchor) const {
    // A file that does not exist reads as empty text, so a table never written gives an empty
    // list.
    return linesOf(readWholeFile(tablePath(name, anchor)));
}

void FakePfctl::seedTable(const std::string& name, const std::vector<std::string>& addresses,
                          const std::string& anchor) const {
    std::string content;
    for (const std::string& address : addresses) content += address + "\n";
    writeWholeFile(tablePath(name, anchor), content);
}

std::vector<FakePfctl::Call> FakePfctl::callsAfterStart() const {
    std::vector<Call> all = calls();
    auto first = all.begin();
    // Skips only the leading run of calls that have "replace" third from the end and no input; the
    // first other call ends it, so a later empty replace is still returned. The size check keeps
    // the index in range.
    while (first != all.end() && first->input.empty() && first->arguments.size() >= 4 &&
           first->arguments[first->arguments.size() - 3] == "replace") {
        ++first;
    }
    return std::vector<Call>(first, all.end());
}

void FakePfctl::delayEachRun(std::chrono::milliseconds delay) const {
    if (delay.count() == 0) {
        setControl("delay-ms", false);
    } else {
        writeWholeFile(dir_.path() + "/delay-ms", std::to_string(delay.count()));
    }
}

std::vector<FakePfctl::Call> FakePfctl::calls() const {
    std::vector<Call> calls;
    for (int n = 1;; ++n) {
        const std::string stem = dir_.path() + "/call-" + std::to_string(n);
        // Calls are numbered from 1 without gaps, so the first missing .args file marks the end.
        if (!fs::exists(stem + ".args")) break;
        const std::string pid = readWholeFile(stem + ".pid");
        // std::stol throws on empty text, so an empty or missing pid file becomes 0.
        calls.push_back({linesOf(readWholeFile(stem + ".args")), readWholeFile(stem + ".input"),
                         pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid))});
    }
    return calls;
}

void FakePfctl::setControl(const std::string& name, bool on) const {
    const std::string path = dir_.path() + "/" + name;
    if (on) {
        // The file's existence is the switch, not its content. Turning off a control that was
        // never on is no error.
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
