#pragma once
// Test-only: the recorded outputs of the system's tools under
// helper/testdata/preflight, read whole.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk::testing {

inline std::string fixture(const std::string& name) {
    const char* source = std::getenv("VESK_SOURCE_DIR");
    const std::string path = std::string(source != nullptr ? source : ".") + "/helper/testdata/preflight/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "missing fixture %s\n", path.c_str());
        std::abort();
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vesk::testing
