// Any bytes as the catalog file of an owner-only temporary root: loading
// never crashes, and a catalog that loads, saved into a second root and
// loaded from there, is the same catalog.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "VeskCore/policy/ProfileCatalogStorage.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::string makeRoot() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vesk-catalog-fuzz-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr);
    return pattern;
}

// The two roots, removed with their files when the fuzzer exits.
struct Roots {
    std::string input = makeRoot();
    std::string output = makeRoot();
    ~Roots() {
        std::error_code ignored;
        std::filesystem::remove_all(input, ignored);
        std::filesystem::remove_all(output, ignored);
    }
};

const std::vector<vesk::BuiltInProfileRecord>& builtIns() {
    static const std::vector<vesk::BuiltInProfileRecord> records{
        {{"built-in", 1}, std::string(64, '0'), vesk::ForensicProfile{"built-in", "Built-in", vesk::DefaultAction::deny, {}}}};
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Roots roots;
    const std::string& input = roots.input;
    const std::string& output = roots.output;
    const std::string file = input + "/" + std::string(vesk::ProfileCatalogStorage::filename);
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    require(descriptor >= 0);
    require(::write(descriptor, data, size) == static_cast<ssize_t>(size));
    ::close(descriptor);

    auto loaded = vesk::ProfileCatalogStorage::load(input, builtIns());
    if (!loaded) return 0;
    require(vesk::ProfileCatalogStorage::save(*loaded, output).ok());
    auto again = vesk::ProfileCatalogStorage::load(output, builtIns());
    require(again.ok());
    require(*again == *loaded);
    return 0;
}
