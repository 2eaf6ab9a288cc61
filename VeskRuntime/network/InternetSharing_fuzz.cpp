// Whatever nft and nmcli print, the stand-in reports sharing exactly when it
// found something that shares (a NAT of the session's subnet, a shared connection), and the helper's observation reads the report
// so: no name in it (a connection's or a table's, another's to choose) turns
// it into sharing off.
//
// Input: the ruleset listing, a NUL, then nmcli's outputs, NUL-separated:
// the active connections, then each connection's methods.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "VeskCore/contract/OperatorInternetSharingProbe.hpp"
#include "platform/process/testing/RecordedToolRunner.hpp"
#include "VeskRuntime/network/InternetSharing.hpp"

namespace {

// Names the line of the broken expectation before the fuzzer reports the crash.
void require(bool holds, std::source_location at = std::source_location::current()) {
    if (holds) return;
    std::fprintf(stderr, "%s:%u: expectation broken\n", at.file_name(), static_cast<unsigned>(at.line()));
    std::abort();
}

// An executable file for nmcli to be found at.
const std::string& nmcliPath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/vesk-sharing-fuzz-XXXXXX";
        const char* directory = ::mkdtemp(pattern);
        require(directory != nullptr);
        std::string file = std::string(directory) + "/nmcli";
        std::FILE* made = std::fopen(file.c_str(), "w");
        require(made != nullptr);
        std::fclose(made);
        ::chmod(file.c_str(), 0755);
        return file;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    using namespace vesk::linux_runtime;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    RecordedToolRunner runner;
    for (bool first = true; first || !input.empty(); first = false) {
        const std::size_t end = input.find('\0');
        runner.record({0, std::string(input.substr(0, end))});
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    InternetSharingTools tools{{}, nmcliPath(), [] { return vesk::Result<bool, std::string>(true); }};
    // Nothing but the recorded listings: no iptables-nft-save, no legacy tables.
    tools.filter.iptablesNftSave = tools.filter.legacyTableNames = "/nonexistent";
    const ProgramRun run = internetSharing({}, runner, tools);
    const auto observed = OperatorInternetSharingProbe::observe(run.status, run.output + run.error);
    if (run.status == 0) {
        require(run.error.empty());
        const bool shares = run.output.find("Enabled = 1;") != std::string::npos;
        require(observed.state == (shares ? OperatorInternetSharingState::active : OperatorInternetSharingState::inactive));
    } else {
        require(run.status == 1 && run.output.empty());
        require(observed.state == OperatorInternetSharingState::unknown);
    }
    // The report of any findings, built from the input's own texts.
    const std::string whole(reinterpret_cast<const char*>(data), size);
    require(OperatorInternetSharingProbe::observe(0, sharingReport({whole})).state == OperatorInternetSharingState::active);
    (void)activeConnections(whole);
    (void)sharesItsConnection(whole);
    return 0;
}
