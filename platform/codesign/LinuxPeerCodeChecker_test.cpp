#include "platform/codesign/LinuxPeerCodeChecker.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/codesign/testing/SealedTestBundle.hpp"

extern char** environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;

const std::string identifier = "com.tessaline.nodus.divezerava";

CodeRequirement requirement(const std::string& text) { return CodeRequirement::parse(text).value(); }

CodeRequirement shippedRequirement() {
    return requirement("anchor apple generic and identifier \"" + identifier +
                       "\" and certificate leaf[subject.OU] = \"K3V9RQ2WLM\"");
}

// A sleeping child running `executable`, ended with the object.
class Child {
public:
    explicit Child(const std::string& executable) {
        char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>("30"), nullptr};
        if (::posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv, environ) != 0) std::abort();
        // Until exec completes, /proc/<pid>/exe still names the test program.
        for (int i = 0; i < 500; ++i) {
            std::error_code error;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error) == executable) break;
            std::this_thread::sleep_for(2ms);
        }
    }
    ~Child() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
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

}  // namespace
}  // namespace vesk
