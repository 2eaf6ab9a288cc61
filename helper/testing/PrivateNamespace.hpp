#pragma once
// Test-only: running one test inside a private network, PID and mount
// namespace. The test starts its own program again under `unshare` with a
// filter that selects just itself; the copy inside (PID 1 there) does the
// work, and everything it made (interfaces, addresses, processes) ends with
// it. Also: small shell and namespace-process helpers for such tests.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace vesk::testing {

inline constexpr const char* privateNamespaceVariable = "VESK_PRIVATE_NAMESPACE_CHILD";

inline bool insidePrivateNamespace() { return std::getenv(privateNamespaceVariable) != nullptr; }

// The exit status of `sh -c command`, or -1 when it did not exit.
inline int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What `sh -c command` printed on standard output.
inline std::string shellOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    return output;
}

// Why a namespace test cannot run here, or empty when it can.
inline std::string privateNamespaceUnavailable() {
    if (::geteuid() != 0) return "needs root";
    if (shell("unshare -n -p -f --mount-proc true 2>/dev/null") != 0) return "cannot create namespaces";
    return {};
}

// Runs the named test ("Suite.Name") in a private namespace and expects it to
// pass there; its output is shown when it does not.
inline void runInPrivateNamespace(const std::string& testName) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string(privateNamespaceVariable) + "=1 unshare -n -p -f --mount-proc " + self +
                                " --gtest_filter=" + testName + " 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
    const int status = ::pclose(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

// Either runs the calling test in a private namespace and returns from it, or
// (inside) falls through to the test's body.
#define VESK_IN_PRIVATE_NAMESPACE()                                                                             \
    do {                                                                                                        \
        if (!::vesk::testing::insidePrivateNamespace()) {                                                       \
            const std::string unavailable = ::vesk::testing::privateNamespaceUnavailable();                     \
            if (!unavailable.empty()) GTEST_SKIP() << unavailable;                                              \
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();                         \
            ::vesk::testing::runInPrivateNamespace(std::string(info->test_suite_name()) + "." + info->name()); \
            return;                                                                                             \
        }                                                                                                       \
    } while (false)

}  // namespace vesk::testing
