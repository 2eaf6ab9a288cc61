// Test-only: runs one store operation in a process of its own and prints the
// outcome. A fresh process starts with an empty uncertain-directory registry
// (a forked child of a test would inherit the test's), and a process killed
// midway runs no clean-up at all.
//   helper-state-probe verify <directory>...
//       audit store verify of each directory in turn, a line each: "records
//       <n>" or "failure <name>". The registry holds directories by path, so
//       what it learns of one directory never reaches the verify of another.
//   helper-state-probe kill-before <n> persist <directory> <k>
//   helper-state-probe kill-before <n> bootstrap <directory>
//       the state store operation (persisting the builder's quiescent state
//       after k requests), killed by SIGKILL just before file call n; prints
//       the result's kind when it ran to the end.
//   helper-state-probe serve
//       the commands above read from standard input, each in a child forked
//       from this process, which runs no store operation itself
//       (VeskCore/foundations/testing/ForkingProbe.hpp).
// The scope and states are the test builder's.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/ForkingProbe.hpp"
#include "helper/state/HelperPersistentStateStore.hpp"
#include "helper/state/HelperSegmentedAuditStore.hpp"
#include "helper/state/testing/StateBuilder.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: helper-state-probe verify <dir>... | kill-before <n> persist <dir> <k> | kill-before <n> "
                 "bootstrap <dir> | serve\n");
    return 2;
}

int runCommand(const std::vector<std::string>& arguments) {
    using namespace vesk;
    const std::size_t count = arguments.size();
    const std::string command = count > 0 ? arguments[0] : "";
    if (command == "verify" && count >= 2) {
        for (std::size_t i = 1; i < count; ++i) {
            const auto result = HelperSegmentedAuditStore(arguments[i]).verify(testing::StateBuilder().scope());
            if (result) {
                std::printf("records %zu\n", result->size());
            } else {
                std::printf("failure %s\n", std::string(caseName(result.error())).c_str());
            }
        }
        return 0;
    }
    if (command != "kill-before" || count < 4) return usage();
    testing::FaultInjectingFileCalls calls;
    calls.beforeCallNumber(std::strtoull(arguments[1].c_str(), nullptr, 10), [] { ::raise(SIGKILL); });
    const std::string& operation = arguments[2];
    HelperPersistentStateStore store(arguments[3], calls);
    if (operation == "persist" && count == 5) {
        const auto result = store.persist(testing::StateBuilder::quiescentAfter(std::atoi(arguments[4].c_str())));
        std::printf("%d\n", static_cast<int>(result.kind));
        return 0;
    }
    if (operation == "bootstrap" && count == 4) {
        std::printf("%d\n", static_cast<int>(store.bootstrapCanonicalQuiescentState().kind));
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments == std::vector<std::string>{"serve"}) return vesk::testing::serveForkedCommands(runCommand);
    return runCommand(arguments);
}
