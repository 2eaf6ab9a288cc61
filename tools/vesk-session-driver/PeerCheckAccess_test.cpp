// What the helper's peer check costs and refuses, through the built daemon
// and the session driver run from the sealed console bundle, against
// programs of accounts made for the test: one account's stream of
// connections from a bundle of its own keeps no other account waiting, and
// a socket lent to the genuine console by a seccomp supervisor is refused.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helper/testing/HelperTestSupport.hpp"
#include "helper/testing/LocalUser.hpp"
#include "system-tests/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::LocalUser;

// The built daemon with nothing to observe, on a socket every account reaches.
struct PlainHelper {
    ConsoleBundle bundle;
    testing::HelperDaemonProcess daemon{made(bundle.base() + "/daemon")};

    static std::string made(const std::string& directory) {
        fs::create_directories(directory);
        ::chmod(directory.c_str(), 0755);
        return directory;
    }
    // The genuine console's STATUS as `user`: its reply, and how long it took.
    std::pair<CommandResult, std::chrono::milliseconds> status(const LocalUser& user) const {
        const auto began = std::chrono::steady_clock::now();
        CommandResult result = user.run(bundle.driver(), {"--socket=" + daemon.socketPath(), "status"});
        return {result, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)};
    }
    // The test's own attacking program, where `user` can run it.
    std::string attackProgramFor(const LocalUser& user, const std::string& directory) const {
        fs::create_directories(directory);
        ::chown(directory.c_str(), user.uid(), user.gid());
        const std::string program = directory + "/conn";
        fs::copy_file(VESK_PEER_ATTACK, program);
        ::chown(program.c_str(), user.uid(), user.gid());
        ::chmod(program.c_str(), 0755);
        return program;
    }
};

constexpr const char* noSession = "\"message\":\"No controlled session is active.\"";

// Hundreds of connections at once, again and again, from an account's own
// bundle named as the console's, whose Info.plist is a megabyte: the
// operator's console is answered within seconds all the while.
TEST(PeerCheckAccess, OneAccountsFloodFromItsOwnBundleKeepsNoOtherAccountWaiting) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    const PlainHelper helper;
    ASSERT_TRUE(helper.daemon.listening());
    const LocalUser attacker, operatorAccount;
    ASSERT_TRUE(attacker.made() && operatorAccount.made());

    // ~attacker/Xbig.app: the attacker's own, so not sealed.
    const std::string bundle = helper.bundle.base() + "/home/Xbig.app";
    const std::string conn = helper.attackProgramFor(attacker, bundle + "/Contents/MacOS");
    for (const std::string& directory : {helper.bundle.base() + "/home", bundle, bundle + "/Contents"})
        ::chown(directory.c_str(), attacker.uid(), attacker.gid());
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (int n = 0; plist.size() < (1u << 20) - 200; ++n)
        plist += "<key>k" + std::to_string(n) + "</key><array><string>a</string><integer>1</integer><dict><key>x</key><true/></dict></array>";
    plist += "<key>CFBundleIdentifier</key><string>com.tessaline.nodus.divezerava</string></dict></plist>\n";
    writeFile(bundle + "/Contents/Info.plist", plist, 0644);
    ::chown((bundle + "/Contents/Info.plist").c_str(), attacker.uid(), attacker.gid());

    CommandResult flood;
    std::thread attack([&] { flood = attacker.run(conn, {"connect-flood", helper.daemon.socketPath(), "14", "300"}); });
    // The flood is at its height.
    std::this_thread::sleep_for(3s);
    for (int request = 0; request < 3; ++request) {
        const auto [reply, took] = helper.status(operatorAccount);
        EXPECT_NE(reply.output.find(noSession), std::string::npos) << reply.output;
        // A second or two, a few more on a loaded machine; a console stuck
        // behind the flood waits until it ends (11 s after the first request)
        // or longer, up to its 75 s limit.
        EXPECT_LT(took, 8s) << "request " << request;
    }
    attack.join();
    // The helper refused the flood's connections all along.
    EXPECT_GT(std::atol(flood.output.c_str()), 300) << flood.output;
    EXPECT_NE(helper.status(operatorAccount).first.output.find(noSession), std::string::npos);
}

// A user's program answers the genuine console's socket() with a socket of
// its own, through a seccomp supervisor, and writes its own frame on it: the
// helper refuses the connection, every time; the same user's console, run
// plainly, is served.
TEST(PeerCheckAccess, ASocketLentToTheGenuineConsoleBySeccompIsRefused) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    const PlainHelper helper;
    ASSERT_TRUE(helper.daemon.listening());
    const LocalUser user;
    ASSERT_TRUE(user.made());
    const std::string lender = helper.attackProgramFor(user, helper.bundle.base() + "/lender");
    auto fields = testing::requestFields(OperatorHelperOperation::preflight, "11111111-2222-4333-8444-555555555555");
    const std::string ownRequest = testing::requestJSON(std::move(fields));

    for (int attempt = 0; attempt < 3; ++attempt) {
        const CommandResult lent =
            user.run(lender, {"lend-socket", ownRequest, helper.bundle.driver(), "--socket=" + helper.daemon.socketPath(), "status"},
                     30s);
        // Refused either way: the helper closes the connection after the
        // lender's frame ("refused"), or, on a busy machine, before the console
        // itself got to send, which then reports the helper unreachable.
        EXPECT_EQ(lent.output.find("answered"), std::string::npos) << "attempt " << attempt << ": " << lent.output;
        EXPECT_TRUE(lent.output == "refused\n" || lent.output.find("could not be reached") != std::string::npos)
            << "attempt " << attempt << ": " << lent.output;
    }
    EXPECT_NE(helper.status(user).first.output.find(noSession), std::string::npos);
}

}  // namespace
}  // namespace vesk
