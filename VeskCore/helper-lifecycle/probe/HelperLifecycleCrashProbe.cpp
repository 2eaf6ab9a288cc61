// Test-only: publishes the chain held in a state file into an evidence
// directory and dies by SIGKILL just before its file call number N (counted
// from the publication's first call), so no clean-up of the store runs.
//
//   helper-lifecycle-crash-probe <directory> <N> <file holding the chain's state text>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "VeskCore/foundations/FaultInjectingFileCalls.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleExecutionEvidenceStore.hpp"

int main(int argc, char** argv) {
    using vesk::HelperLifecycleExecutionEvidenceStore;
    if (argc != 4) return 64;
    std::ifstream in(argv[3], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto chain = HelperLifecycleExecutionEvidenceStore::decodeState(text);
    if (!chain) return 65;
    const int directory = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return 66;
    vesk::testing::FaultInjectingFileCalls calls;
    auto store = HelperLifecycleExecutionEvidenceStore::testing(directory, calls);
    if (!store) return 67;
    calls.beforeCallNumber(calls.records().size() + std::strtoul(argv[2], nullptr, 10), [] { ::raise(SIGKILL); });
    return (*store)->publishTestingChain(*chain) ? 0 : 1;
}
