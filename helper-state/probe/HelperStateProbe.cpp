// Test-only: runs one store operation in a process of its own and prints the
// outcome. A fresh process starts with an empty uncertain-directory registry
// (a forked child would inherit the parent's), and a process killed midway
// runs no clean-up at all.
//   helper-state-probe verify <directory>
//       audit store verify: "records <n>" or "failure <name>"
//   helper-state-probe kill-before <n> persist <directory> <k>
//   helper-state-probe kill-before <n> bootstrap <directory>
//       the state store operation (persisting the builder's quiescent state
//       after k requests), killed by SIGKILL just before file call n; prints
//       the result's kind when it ran to the end.
// The scope and states are the test builder's.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "VeskCore/foundations/FaultInjectingFileCalls.hpp"
#include "helper-state/HelperPersistentStateStore.hpp"
#include "helper-state/HelperSegmentedAuditStore.hpp"
#include "helper-state/testing/StateBuilder.hpp"

namespace {

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s verify <dir> | kill-before <n> persist <dir> <k> | kill-before <n> bootstrap <dir>\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vesk;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "verify" && argc == 3) {
        const auto result = HelperSegmentedAuditStore(argv[2]).verify(testing::StateBuilder().scope());
        if (result) {
            std::printf("records %zu\n", result->size());
        } else {
            std::printf("failure %s\n", std::string(caseName(result.error())).c_str());
        }
        return 0;
    }
    if (command != "kill-before" || argc < 5) return usage(argv[0]);
    testing::FaultInjectingFileCalls calls;
    calls.beforeCallNumber(std::strtoull(argv[2], nullptr, 10), [] { ::raise(SIGKILL); });
    const std::string operation = argv[3];
    HelperPersistentStateStore store(argv[4], calls);
    if (operation == "persist" && argc == 6) {
        const auto result = store.persist(testing::StateBuilder::quiescentAfter(std::atoi(argv[5])));
        std::printf("%d\n", static_cast<int>(result.kind));
        return 0;
    }
    if (operation == "bootstrap" && argc == 5) {
        std::printf("%d\n", static_cast<int>(store.bootstrapCanonicalQuiescentState().kind));
        return 0;
    }
    return usage(argv[0]);
}
