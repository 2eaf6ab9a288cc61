#pragma once
// Test-only: running one test inside a private network, PID and mount
// namespace. The test starts its own program again under `unshare` with a
// filter that selects just itself; the copy inside (PID 1 there) does the
// work, and everything it made (interfaces, addresses, processes) ends with
// it. The copy tells the test how its run ended: a skip inside (a tool the
// namespace lacks, a capability of the machine) is the test's own skip, with
// the same reason, never a pass, and a copy that ran no test fails it. The
// namespace has its own /etc, as a computer of its own would: what the test
// or the programs it runs write there stays in the namespace, so tests that
// write a file at a fixed path in /etc run side by side. Also: small shell
// and namespace-process helpers for such tests.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    if (shell("grep -qw overlay /proc/filesystems") != 0) return "the kernel has no overlay file system for a private /etc";
    return {};
}

inline constexpr long overlayFileSystemMagic = 0x794c7630;

// Whether `directory` is an overlay, as the namespace's own copy of a
// directory is; a test checks it before it writes where the machine's own
// files would be.
inline bool isOwnCopy(const std::string& directory) {
    struct statfs status {};
    return ::statfs(directory.c_str(), &status) == 0 && status.f_type == overlayFileSystemMagic;
}

// Gives this mount namespace (a private one: refused outside) its own copy of
// `directory`: an overlay whose lower layer is the machine's directory and
// whose upper layer, where every change goes, is a memory file system of the
// namespace's own. The machine's directory is never written, and the copy
// ends with the namespace; the machine's later changes to files the namespace
// has not changed show through. Returns why it failed, or empty.
inline std::string ownCopyOf(const std::string& directory) {
    if (!insidePrivateNamespace()) return "not in a private namespace";
    const auto failed = [&](const char* step) { return std::string(step) + " for " + directory + ": " + std::strerror(errno); };
    // The upper layer's mount point: a directory on the machine only until
    // the overlay holds the layer (it keeps a mount of its own).
    std::string layers = "/run/vesk-own-copy-XXXXXX";
    if (::mkdtemp(layers.data()) == nullptr) return failed("mkdtemp");
    std::string error;
    if (::mount("tmpfs", layers.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        error = failed("tmpfs");
    } else {
        struct stat original {};
        const std::string upper = layers + "/upper", work = layers + "/work";
        if (::stat(directory.c_str(), &original) != 0 || ::mkdir(upper.c_str(), original.st_mode & 07777) != 0 ||
            ::chown(upper.c_str(), original.st_uid, original.st_gid) != 0 || ::mkdir(work.c_str(), 0700) != 0)
            error = failed("layers");
        else if (::mount("overlay", directory.c_str(), "overlay", 0,
                         ("lowerdir=" + directory + ",upperdir=" + upper + ",workdir=" + work).c_str()) != 0)
            error = failed("overlay");
        ::umount2(layers.c_str(), MNT_DETACH);
    }
    ::rmdir(layers.c_str());
    return error;
}

// Accounts made in the namespace's own /etc, system accounts too, take ids
// that no account of the machine's takes: a test outside any namespace that removes an account of
// the machine's ends that id's processes everywhere (pkill -U sees them all),
// and would end a namespace's processes of the same id with them.
inline std::string ownAccountIds() {
    if (shell("sed -i -e '/^\\(SYS_\\)\\{0,1\\}[UG]ID_M[AI][NX][[:space:]]/d' /etc/login.defs && "
              "printf 'UID_MIN 640000\\nUID_MAX 649999\\nGID_MIN 640000\\nGID_MAX 649999\\n"
              "SYS_UID_MIN 650000\\nSYS_UID_MAX 659999\\nSYS_GID_MIN 650000\\nSYS_GID_MAX 659999\\n' >> /etc/login.defs") != 0)
        return "the namespace's account ids could not be set";
    return {};
}

// The descriptor, inherited by the copy inside, on which it reports how its
// test ended: "passed", "failed", or "skipped" and a line feed and the reason.
inline constexpr const char* namespaceOutcomeVariable = "VESK_PRIVATE_NAMESPACE_OUTCOME_FD";

// The copy's side: reports the end of its one test on that descriptor.
class NamespaceOutcomeReporter : public ::testing::EmptyTestEventListener {
public:
    explicit NamespaceOutcomeReporter(int descriptor) : descriptor_(descriptor) {}
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const ::testing::TestResult& result = *info.result();
        std::string outcome = result.Failed() ? "failed" : result.Skipped() ? "skipped\n" : "passed";
        if (result.Skipped()) {
            for (int i = 0; i < result.total_part_count(); ++i) {
                const ::testing::TestPartResult& part = result.GetTestPartResult(i);
                if (part.skipped()) outcome += part.message();
            }
        }
        for (std::size_t sent = 0; sent < outcome.size();) {
            const ssize_t n = ::write(descriptor_, outcome.data() + sent, outcome.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }

private:
    int descriptor_;
};

// Set up before any test of the copy runs, so that a skip before the test
// reaches VESK_IN_PRIVATE_NAMESPACE() is reported too. The programs the
// copy starts (copies of this program among them) get neither the variable
// nor the descriptor: the report is the copy's alone.
inline const bool namespaceOutcomeReported = [] {
    const char* variable = std::getenv(namespaceOutcomeVariable);
    if (variable == nullptr || std::getenv(privateNamespaceVariable) == nullptr) return false;
    const int descriptor = std::atoi(variable);
    ::unsetenv(namespaceOutcomeVariable);
    if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) return false;
    ::testing::UnitTest::GetInstance()->listeners().Append(new NamespaceOutcomeReporter(descriptor));
    return true;
}();

// Runs the named test ("Suite.Name") in a private namespace and expects it to
// pass there; its output is shown when it does not. Where it skipped there,
// the calling test skips with its reason.
inline void runInPrivateNamespace(const std::string& testName) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // A memory file, not a pipe: whatever the copy started and left running
    // may hold it open, and the report is read once the copy has ended.
    const int outcomeFile = ::memfd_create("vesk-namespace-outcome", 0);
    ASSERT_GE(outcomeFile, 0) << std::strerror(errno);
    const std::string command = std::string(privateNamespaceVariable) + "=1 " + namespaceOutcomeVariable + "=" +
                                std::to_string(outcomeFile) + " unshare -n -p -f --mount-proc " + self +
                                " --gtest_filter=" + testName +
                                (GTEST_FLAG_GET(also_run_disabled_tests) ? " --gtest_also_run_disabled_tests" : "") + " 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) ::close(outcomeFile);
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, child) != nullptr) output += buffer;
    const int status = ::pclose(child);
    std::string outcome;
    for (ssize_t n; (n = ::pread(outcomeFile, buffer, sizeof buffer, static_cast<off_t>(outcome.size()))) > 0;)
        outcome.append(buffer, static_cast<std::size_t>(n));
    ::close(outcomeFile);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    ASSERT_FALSE(outcome.empty()) << "the test did not run in its namespace:\n" << output;
    if (outcome.starts_with("skipped\n")) GTEST_SKIP() << outcome.substr(8);
    EXPECT_EQ(outcome, "passed") << output;
}

// Either runs the calling test in a private namespace and returns from it, or
// (inside) gives the namespace its own /etc and falls through to the test's body.
#define VESK_IN_PRIVATE_NAMESPACE()                                                                             \
    do {                                                                                                        \
        if (!::vesk::testing::insidePrivateNamespace()) {                                                       \
            const std::string unavailable = ::vesk::testing::privateNamespaceUnavailable();                     \
            if (!unavailable.empty()) GTEST_SKIP() << unavailable;                                              \
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();                         \
            ::vesk::testing::runInPrivateNamespace(std::string(info->test_suite_name()) + "." + info->name()); \
            return;                                                                                             \
        }                                                                                                       \
        ASSERT_EQ(::vesk::testing::ownCopyOf("/etc"), "");                                                      \
        ASSERT_EQ(::vesk::testing::ownAccountIds(), "");                                                        \
    } while (false)

}  // namespace vesk::testing
