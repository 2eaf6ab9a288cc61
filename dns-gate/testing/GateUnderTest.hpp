#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dns-gate/testing/FakePfctl.hpp"
#include "dns-gate/testing/TemporaryDirectory.hpp"
#include "dns-gate/testing/TestProcess.hpp"

namespace vesk::dnsgate::testing {

// The gate executable started for one test: listening on a loopback address
// of the test's own, forwarding only to the loopback upstreams given, running
// the fake pfctl, logging to a file and keeping its temporary files in a
// directory of the test's own.
class GateUnderTest {
public:
    GateUnderTest(const FakePfctl& pfctl, const std::vector<std::string>& upstreamAddresses,
                  std::uint16_t upstreamPort, const std::vector<std::string>& extraArguments,
                  const std::string& seededLog = "", const LaunchOptions& options = {});

    // Waits for the start line; false when the gate exited or never got there.
    bool waitUntilServing();

    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }
    TestProcess& process() { return *process_; }
    const std::string& logPath() const { return logPath_; }
    // The gate's temporary directory (TMPDIR), to check that it is left empty.
    const TemporaryDirectory& temporaryDirectory() const { return tmp_; }

    // The log's lines without their time stamp; every stamp must have the
    // gate's form, else the line comes back as "<bad time> " + the line.
    std::vector<std::string> logLines() const;
    // Waits until the log holds at least count lines; returns them.
    std::vector<std::string> waitForLogLines(std::size_t count) const;
    std::string errorOutput() const;

private:
    TemporaryDirectory dir_;
    TemporaryDirectory tmp_;
    std::string address_;
    std::uint16_t port_;
    std::string logPath_;
    std::unique_ptr<TestProcess> process_;
};

}  // namespace vesk::dnsgate::testing
