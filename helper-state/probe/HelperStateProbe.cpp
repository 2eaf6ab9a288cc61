// Test-only: runs one audit store operation in a process of its own, which
// starts with an empty uncertain-directory registry, and prints the outcome:
//   helper-state-probe verify <directory>   ->  "records <n>" or "failure <name>"
// The scope is the test builder's.

#include <cstdio>
#include <string>

#include "helper-state/HelperSegmentedAuditStore.hpp"
#include "helper-state/testing/StateBuilder.hpp"

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "verify") {
        std::fprintf(stderr, "usage: %s verify <directory>\n", argv[0]);
        return 2;
    }
    const auto result = vesk::HelperSegmentedAuditStore(argv[2]).verify(vesk::testing::StateBuilder().scope());
    if (result) {
        std::printf("records %zu\n", result->size());
    } else {
        std::printf("failure %s\n", std::string(vesk::caseName(result.error())).c_str());
    }
    return 0;
}
