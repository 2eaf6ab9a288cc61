#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include "dns-gate/testing/TemporaryDirectory.hpp"

namespace vesk::dnsgate::testing {

// The fake pfctl's state directory and what it recorded. The fake finds the
// directory through VESK_FAKE_PFCTL_DIR, which environmentForChild() provides
// and exportToThisProcess() sets for in-process runs.
class FakePfctl {
public:
    struct Call {
        std::vector<std::string> arguments;
        std::string input;  // the input file's content when pfctl read it
        pid_t pid = 0;      // the process that ran
    };

    FakePfctl();

    // The fake's executable.
    static std::string executablePath();

    const std::string& directory() const { return dir_.path(); }
    std::string environmentEntry() const { return "VESK_FAKE_PFCTL_DIR=" + dir_.path(); }
    void exportToThisProcess() const;

    // The table's addresses; anchor "root" for the main ruleset.
    std::vector<std::string> table(const std::string& name, const std::string& anchor = "root") const;
    std::vector<Call> calls() const;
    // The calls after the gate's start, which writes each of its tables whole
    // and empty ("replace" with no addresses) before it serves.
    std::vector<Call> callsAfterStart() const;
    // Puts addresses into a table, as an earlier run would have left them.
    void seedTable(const std::string& name, const std::vector<std::string>& addresses,
                   const std::string& anchor = "root") const;

    void failAll(bool on) const;
    void failOperation(const std::string& operation, bool on) const;
    void hang(bool on) const;
    // Each run changes the table and then never finishes, like a pfctl that
    // applied the change and was killed at the gate's time limit.
    void applyThenHang(bool on) const;
    // Each run waits this long before it changes the table (zero: no wait).
    void delayEachRun(std::chrono::milliseconds delay) const;

private:
    void setControl(const std::string& name, bool on) const;
    std::string tablePath(const std::string& name, const std::string& anchor) const;
    TemporaryDirectory dir_;
};

}  // namespace vesk::dnsgate::testing
