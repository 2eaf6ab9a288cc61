// Test-only: publishes the chain held in a state file into an evidence
// directory and dies by SIGKILL just before its file call number N (counted
// from the publication's first call), so no clean-up of the store runs.
//
//   helper-lifecycle-crash-probe <directory> <N> <file holding the chain's state text>
//   helper-lifecycle-crash-probe serve
//       the commands above read from standard input, each in a child forked
//       from this process, which opens no store itself
//       (VeskCore/foundations/testing/ForkingProbe.hpp).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/ForkingProbe.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleExecutionEvidenceStore.hpp"

namespace {

int publishAndDie(const std::vector<std::string>& arguments) {
    using vesk::HelperLifecycleExecutionEvidenceStore;
    if (arguments.size() != 3) return 64;
    std::ifstream in(arguments[2], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto chain = HelperLifecycleExecutionEvidenceStore::decodeState(text);
    if (!chain) return 65;
    const int directory = ::open(arguments[0].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return 66;
    vesk::testing::FaultInjectingFileCalls calls;
    auto store = HelperLifecycleExecutionEvidenceStore::testing(directory, calls);
    if (!store) return 67;
    calls.beforeCallNumber(calls.records().size() + std::strtoul(arguments[1].c_str(), nullptr, 10),
                           [] { ::raise(SIGKILL); });
    return (*store)->publishTestingChain(*chain) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments == std::vector<std::string>{"serve"}) return vesk::testing::serveForkedCommands(publishAndDie);
    return publishAndDie(arguments);
}
