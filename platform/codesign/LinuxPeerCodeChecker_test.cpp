#include "platform/codesign/LinuxPeerCodeChecker.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/codesign/testing/SealedTestBundle.hpp"
#include "platform/ipc/IpcListener.hpp"

extern char** environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;

// A copy of this test program started with VESK_CODESIGN_TEST_CONNECT set to
// a socket path connects there (through a descriptor that closes on exec,
// unless VESK_CODESIGN_TEST_CLOEXEC is "0") and waits; once a byte arrives on
// its standard input it execs "/bin/sleep 30". With
// VESK_CODESIGN_TEST_DESCRIPTORS set to N it first opens N more descriptors.
//
// Started with VESK_CODESIGN_TEST_FILTERED set to an executable, it puts
// itself under a seccomp filter that lets every call through and execs that
// executable with the argument "30".
const int peerClientMode = [] {
    if (const char* filtered = std::getenv("VESK_CODESIGN_TEST_FILTERED")) {
        sock_filter allowAll = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        sock_fprog program{1, &allowAll};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            std::_Exit(5);
        char* argv[] = {const_cast<char*>(filtered), const_cast<char*>("30"), nullptr};
        ::execv(filtered, argv);
        std::_Exit(6);
    }
    const char* path = std::getenv("VESK_CODESIGN_TEST_CONNECT");
    if (path == nullptr) return 0;
    if (const char* count = std::getenv("VESK_CODESIGN_TEST_DESCRIPTORS")) {
        const rlimit enough{65536, 65536};
        ::setrlimit(RLIMIT_NOFILE, &enough);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (int i = 0; i < std::atoi(count); ++i) ::fcntl(null, F_DUPFD_CLOEXEC, 0);
    }
    const char* closeOnExec = std::getenv("VESK_CODESIGN_TEST_CLOEXEC");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | (closeOnExec && std::string(closeOnExec) == "0" ? 0 : SOCK_CLOEXEC), 0);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::_Exit(2);
    char go = 0;
    if (::read(0, &go, 1) != 1) std::_Exit(3);
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
    ::execv("/bin/sleep", argv);
    std::_Exit(4);
}();

const std::string identifier = "com.tessaline.nodus.divezerava";

CodeRequirement requirement(const std::string& text) { return CodeRequirement::parse(text).value(); }

CodeRequirement shippedRequirement() {
    return requirement("anchor apple generic and identifier \"" + identifier +
                       "\" and certificate leaf[subject.OU] = \"K3V9RQ2WLM\"");
}

// A sleeping child running `executable`, ended with the object.
class Child {
public:
    // With `underFilter`, the child puts itself under a seccomp filter before it execs `executable`.
    explicit Child(const std::string& executable, bool underFilter = false) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>("30"), nullptr};
        char* selfArgv[] = {const_cast<char*>(self.c_str()), nullptr};
        if (underFilter) ::setenv("VESK_CODESIGN_TEST_FILTERED", executable.c_str(), 1);
        const int spawned = underFilter ? ::posix_spawn(&pid_, self.c_str(), nullptr, nullptr, selfArgv, environ)
                                        : ::posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv, environ);
        ::unsetenv("VESK_CODESIGN_TEST_FILTERED");
        if (spawned != 0) std::abort();
        // Until exec begins, /proc/<pid>/exe still names the test program, and
        // the new image's bounds in /proc/<pid>/stat are set only after it
        // names the new one: the child is ready once it sleeps, which the
        // program does only when running.
        for (int i = 0; i < 2500; ++i) {
            std::error_code error;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error) == executable &&
                sleeping())
                break;
            std::this_thread::sleep_for(2ms);
        }
    }
    ~Child() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    // The state in /proc/<pid>/stat, the field after the command name.
    bool sleeping() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto end = text.rfind(')');
        return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
    }

    pid_t pid_ = -1;
};

TEST(LinuxPeerCodeChecker, AcceptsASealedBundleWithTheIdentifier) {
    testing::SealedTestBundle bundle("VeskDivezerava", identifier, "/bin/sleep");
    Child child(bundle.executable());
    auto verified = LinuxPeerCodeChecker().check(PeerProcess{child.pid()}, shippedRequirement());
    ASSERT_TRUE(verified.ok()) << rawValue(verified.error());
    EXPECT_EQ(*verified, (VerifiedPeerCode{bundle.bundle(), bundle.executable()}));
}

TEST(LinuxPeerCodeChecker, RefusesEveryWeakenedPeer) {
    struct Case {
        const char* name;
        std::function<void(const testing::SealedTestBundle&)> weaken;
        PeerCodeError error;
        std::string requirementText = "identifier \"" + identifier + "\"";
    };
    const Case cases[] = {
        {"another identifier", [](const auto& b) { b.writeInfo("com.example.other"); }, PeerCodeError::identifierMismatch},
        {"bundle writable by its group", [](const auto& b) { ::chmod(b.bundle().c_str(), 0775); }, PeerCodeError::notSealed},
        {"directory above writable by all", [](const auto& b) { ::chmod(b.base().c_str(), 01777); }, PeerCodeError::notSealed},
        {"executable owned by a user", [](const auto& b) { ::chown(b.executable().c_str(), 65534, 65534); }, PeerCodeError::notSealed},
        {"Info.plist writable by all", [](const auto& b) { ::chmod(b.info().c_str(), 0666); }, PeerCodeError::notSealed},
        // Refused on the path alone, before a byte of the Info.plist is read.
        {"bundle writable by its group, with a megabyte that is no property list",
         [](const auto& b) {
             ::chmod(b.bundle().c_str(), 0775);
             std::ofstream(b.info(), std::ios::trunc) << std::string(1u << 20, '<');
         },
         PeerCodeError::notSealed},
        {"Info.plist missing", [](const auto& b) { std::filesystem::remove(b.info()); }, PeerCodeError::bundleInfoUnreadable},
        {"Info.plist not a property list",
         [](const auto& b) {
             std::ofstream(b.info(), std::ios::trunc) << "{\"CFBundleIdentifier\": \"x\"}";
         },
         PeerCodeError::bundleInfoUnreadable},
        {"executable replaced after start",
         [](const auto& b) {
             std::filesystem::copy_file("/bin/sleep", b.executable() + ".new");
             std::filesystem::rename(b.executable() + ".new", b.executable());
         },
         PeerCodeError::executableReplaced},
        {"requirement without an identifier", [](const auto&) {}, PeerCodeError::requirementUnsupported, "anchor apple generic"},
    };
    for (const Case& c : cases) {
        testing::SealedTestBundle bundle("VeskDivezerava", identifier, "/bin/sleep");
        Child child(bundle.executable());
        c.weaken(bundle);
        auto verified = LinuxPeerCodeChecker().check(PeerProcess{child.pid()}, requirement(c.requirementText));
        ASSERT_FALSE(verified.ok()) << c.name;
        EXPECT_EQ(verified.error(), c.error) << c.name;
    }
}

// A process under a seccomp filter may have been lent its socket by the
// filter's supervisor, which holds it too: refused, though its code is the
// sealed controller's. So is a check past its deadline.
TEST(LinuxPeerCodeChecker, RefusesAProcessUnderASystemCallFilterAndACheckPastItsDeadline) {
    testing::SealedTestBundle bundle("VeskDivezerava", identifier, "/bin/sleep");
    {
        Child filtered(bundle.executable(), true);
        EXPECT_EQ(LinuxPeerCodeChecker().check(PeerProcess{filtered.pid()}, shippedRequirement()).error(),
                  PeerCodeError::systemCallsFiltered);
    }
    Child child(bundle.executable());
    PeerProcess late{child.pid()};
    late.deadline = std::chrono::steady_clock::now() - 1ms;
    EXPECT_EQ(LinuxPeerCodeChecker().check(late, shippedRequirement()).error(), PeerCodeError::checkTimedOut);
    EXPECT_TRUE(LinuxPeerCodeChecker().check(PeerProcess{child.pid()}, shippedRequirement()).ok());
}

TEST(LinuxPeerCodeChecker, RefusesExecutablesOutsideABundleAndUnknownProcesses) {
    testing::SealedTestBundle bundle("VeskDivezerava", identifier, "/bin/sleep");
    // A bare executable beside the bundle, and one in a bundle without ".app".
    const std::string bare = bundle.base() + "/VeskDivezerava";
    std::filesystem::copy_file("/bin/sleep", bare);
    const std::string plain = bundle.base() + "/Plain/Contents/MacOS/Plain";
    std::filesystem::create_directories(bundle.base() + "/Plain/Contents/MacOS");
    std::filesystem::copy_file("/bin/sleep", plain);
    std::filesystem::copy_file(bundle.info(), bundle.base() + "/Plain/Contents/Info.plist");
    for (const std::string& executable : {bare, plain}) {
        Child child(executable);
        auto verified = LinuxPeerCodeChecker().check(PeerProcess{child.pid()}, shippedRequirement());
        ASSERT_FALSE(verified.ok()) << executable;
        EXPECT_EQ(verified.error(), PeerCodeError::notInApplicationBundle) << executable;
    }
    pid_t gone = 0;
    {
        Child child(bundle.executable());
        gone = child.pid();
    }
    EXPECT_EQ(LinuxPeerCodeChecker().check(PeerProcess{gone}, shippedRequirement()).error(), PeerCodeError::processUnknown);
    EXPECT_EQ(LinuxPeerCodeChecker().check(PeerProcess{0}, shippedRequirement()).error(), PeerCodeError::processUnknown);
}

// Keeps the last connection it was offered, and answers nothing.
class KeepingDelegate final : public IpcListenerDelegate {
public:
    std::shared_ptr<IpcConnectionHandler> accept(const IpcConnectionPtr& connection) override {
        struct Silent final : IpcConnectionHandler {
            void received(const IpcFrame&) override {}
            void invalidated() override {}
            bool waitsForPushes() const override { return true; }
        };
        MutexLock lock(mutex);
        kept = connection;
        return std::make_shared<Silent>();
    }
    IpcConnectionPtr connection() {
        MutexLock lock(mutex);
        return kept;
    }
    Mutex mutex;
    IpcConnectionPtr kept VESK_GUARDED_BY(mutex);
};

// The sealed controller connected to a listener of the test's own, told
// when to exec "/bin/sleep" through its standard input.
class ConnectedPeer {
public:
    explicit ConnectedPeer(bool closeOnExec, int extraDescriptors = 0)
        : bundle_("VeskDivezerava", identifier, std::filesystem::read_symlink("/proc/self/exe")) {
        listener_ = IpcListener::listen(directory_.file("peer.sock"), delegate_).value();
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        ::setenv("VESK_CODESIGN_TEST_CONNECT", directory_.file("peer.sock").c_str(), 1);
        ::setenv("VESK_CODESIGN_TEST_CLOEXEC", closeOnExec ? "1" : "0", 1);
        if (extraDescriptors > 0) ::setenv("VESK_CODESIGN_TEST_DESCRIPTORS", std::to_string(extraDescriptors).c_str(), 1);
        char* argv[] = {const_cast<char*>(bundle_.executable().c_str()), nullptr};
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) std::abort();
        ::unsetenv("VESK_CODESIGN_TEST_CONNECT");
        ::unsetenv("VESK_CODESIGN_TEST_CLOEXEC");
        ::unsetenv("VESK_CODESIGN_TEST_DESCRIPTORS");
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        go_ = input[1];
        for (int i = 0; i < 1000 && !delegate_->connection(); ++i) std::this_thread::sleep_for(5ms);
    }
    ~ConnectedPeer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(go_);
    }
    // The connection as the listener recorded it.
    const IpcPeer& peer() { return delegate_->connection()->peer(); }
    PeerProcess process() { return PeerProcess{peer().pid, peer().processDescriptor, peer().peerSocketInode}; }
    void execSleep() {
        [[maybe_unused]] const ssize_t wrote = ::write(go_, "x", 1);
        const std::filesystem::path sleep = std::filesystem::canonical("/bin/sleep");
        for (int i = 0; i < 1000; ++i) {
            std::error_code error;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error) == sleep) return;
            std::this_thread::sleep_for(2ms);
        }
    }
    pid_t pid() const { return pid_; }

private:
    testing::TemporaryDirectory directory_;
    testing::SealedTestBundle bundle_;
    std::shared_ptr<KeepingDelegate> delegate_ = std::make_shared<KeepingDelegate>();
    IpcListenerPtr listener_;
    pid_t pid_ = -1;
    int go_ = -1;
};

// The controller holds its end of the connection through a descriptor that
// closes on exec: accepted, and followed while it lives; once it execs
// another program, or ends, the watch says so.
TEST(LinuxPeerCodeChecker, TiesTheConnectionToTheProcessThatHoldsIt) {
    ConnectedPeer controller(true);
    ASSERT_EQ(controller.peer().pid, controller.pid());
    ASSERT_TRUE(controller.peer().peerSocketInode);
    auto verified = LinuxPeerCodeChecker().check(controller.process(), shippedRequirement());
    ASSERT_TRUE(verified.ok()) << rawValue(verified.error());
    ASSERT_TRUE(verified->process);
    EXPECT_TRUE(verified->process->unchanged());
    EXPECT_TRUE(verified->process->unchanged());

    controller.execSleep();
    EXPECT_FALSE(verified->process->unchanged());
    // Now the program it runs is another, and its end of the connection went with the exec.
    EXPECT_FALSE(LinuxPeerCodeChecker().check(controller.process(), shippedRequirement()).ok());
}

// A connection reaches the program a process runs now only through a
// descriptor that went through an exec (connected by the code before it),
// or not at all: refused either way.
TEST(LinuxPeerCodeChecker, RefusesAConnectionItsProcessDoesNotHoldSinceItsLastExec) {
    ConnectedPeer inherited(false);
    ASSERT_TRUE(inherited.peer().peerSocketInode);
    EXPECT_EQ(LinuxPeerCodeChecker().check(inherited.process(), shippedRequirement()).error(), PeerCodeError::connectionNotHeld);

    ConnectedPeer controller(true);
    PeerProcess another = controller.process();
    another.connectionInode = *inherited.peer().peerSocketInode;
    EXPECT_EQ(LinuxPeerCodeChecker().check(another, shippedRequirement()).error(), PeerCodeError::connectionNotHeld);
    EXPECT_TRUE(LinuxPeerCodeChecker().check(controller.process(), shippedRequirement()).ok());

    // More descriptors than a console ever holds: refused without reading them one by one.
    ConnectedPeer crowded(true, 5000);
    ASSERT_TRUE(crowded.peer().peerSocketInode);
    EXPECT_EQ(LinuxPeerCodeChecker().check(crowded.process(), shippedRequirement()).error(), PeerCodeError::tooManyDescriptors);
}

}  // namespace
}  // namespace vesk
