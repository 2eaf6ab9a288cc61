/*
 * Provides a directory that lives as long as its object, and helpers that read and write whole
 * files. The helpers report no errors: a file that cannot be opened reads as empty.
 */
#include "dns-gate/testing/TemporaryDirectory.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vesk::dnsgate::testing {

TemporaryDirectory::TemporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    std::string pattern = base + "/vesk-dns-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and pattern then holds
    // the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // With an error code, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TemporaryDirectory::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string readWholeFile(const std::string& path) {
    // In blocks: a log near its 64 MiB cap is read many times while a test waits.
    std::ifstream in(path, std::ios::binary);
    std::string content;
    // The last, short read fails but still delivers bytes, which gcount() catches: 70000 bytes
    // arrive as 65536 and then 4464.
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) content.append(block, static_cast<std::size_t>(in.gcount()));
    return content;
}

void writeWholeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace vesk::dnsgate::testing
