/*
 * Runs the gate as a child process with its own address, port, log and directories, and follows
 * its progress through the log. The constructor builds the command line and launches the gate;
 * waitUntilServing() then looks for the start line, and later events are read with logLines() or
 * waitForLogLines(). Each of these reads the whole log file again.
 */
#include "dns-gate/testing/GateUnderTest.hpp"

#include <regex>
#include <sstream>

#include "dns-gate/testing/TestNetwork.hpp"

namespace vesk::dnsgate::testing {

GateUnderTest::GateUnderTest(const FakePfctl& pfctl, const std::vector<std::string>& upstreamAddresses,
                             std::uint16_t upstreamPort, const std::vector<std::string>& extraArguments,
                             const std::string& seededLog, const LaunchOptions& options)
    : address_(uniqueLoopbackAddress()), port_(freePort(address_)), logPath_(dir_.path() + "/dns.log") {
    // Must come before the launch, so that the gate finds the log already filled when it starts.
    if (!seededLog.empty()) writeWholeFile(logPath_, seededLog);
    std::vector<std::string> arguments{"--listen-address", address_, "--listen-port", std::to_string(port_)};
    for (const std::string& upstream : upstreamAddresses) {
        arguments.insert(arguments.end(), {"--upstream-address", upstream});
    }
    arguments.insert(arguments.end(), {"--upstream-port", std::to_string(upstreamPort), "--pfctl",
                                       FakePfctl::executablePath(), "--log", logPath_});
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    process_ = std::make_unique<TestProcess>(VESK_GATE_PATH, arguments,
                                             std::vector<std::string>{pfctl.environmentEntry(), "TMPDIR=" + tmp_.path()},
                                             dir_.path() + "/stdout", dir_.path() + "/stderr", options);
}

bool GateUnderTest::waitUntilServing() {
    return eventually([this] {
        if (!process_->running()) return true;
        for (const std::string& line : logLines()) {
            // Position 0 lets rfind match only at the line's beginning, which works because
            // logLines() has cut off the time stamp.
            if (line.rfind("event=start ", 0) == 0) return true;
        }
        return false;
    }) && process_->running();
}

std::vector<std::string> GateUnderTest::logLines() const {
    // Static, so the pattern is compiled once although waiting tests call this repeatedly.
    static const std::regex stamped("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) (.*)");
    std::vector<std::string> lines;
    std::istringstream in(readWholeFile(logPath_));
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        lines.push_back(std::regex_match(line, match, stamped) ? match[2].str() : "<bad time> " + line);
    }
    return lines;
}

std::vector<std::string> GateUnderTest::waitForLogLines(std::size_t count) const {
    // The outcome of the wait is dropped: after a timeout the caller gets fewer lines than count
    // and must check the size before indexing.
    eventually([&] { return logLines().size() >= count; });
    return logLines();
}

std::string GateUnderTest::errorOutput() const { return readWholeFile(dir_.path() + "/stderr"); }

}  // namespace vesk::dnsgate::testing
