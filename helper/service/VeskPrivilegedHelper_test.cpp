#include "helper/service/VeskPrivilegedHelper.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/contract/OperatorEvidenceArchiveManifest.hpp"
#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/preflight/testing/FakePreflightCollector.hpp"
#include "helper/session/testing/FakeSessionRuntime.hpp"
#include "helper/testing/HelperTestSupport.hpp"
#include "helper/testing/LocalUser.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/codesign/testing/FakePeerCodeChecker.hpp"
#include "platform/codesign/testing/SealedTestBundle.hpp"
#include "platform/dispatch/EpollDispatchQueue.hpp"
#include "platform/events/testing/FakeSystemEventSources.hpp"
#include "platform/ipc/IpcSocket.hpp"
#include "platform/process/PosixToolRunner.hpp"

extern char** environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Op = OperatorHelperOperation;
using Outcome = OperatorHelperOutcome;
using testing::decodeResponse;
using testing::requestFields;
using testing::requestJSON;

// A copy of this test program, started with VESK_HELPER_TEST_CLIENT set to a
// socket path, acts as a controller: one PREFLIGHT, then it prints the
// outcome and message of the reply, or "refused" when the helper closed.
// With VESK_HELPER_TEST_EXPORT set to "SESSION EXPORT" it exports that
// session's evidence instead and reads the archive back block by block, as
// the controller saves it. With VESK_HELPER_TEST_REPLIES set to a directory
// it also keeps each reply there, as "reply-N.json" from 1.
//
// With VESK_HELPER_TEST_SUBSCRIBE set to N it opens N state subscriptions,
// prints "subscribed N" once every first reply came, and waits to be killed.
// With VESK_HELPER_TEST_PUSHES set to a number of milliseconds it opens one
// and, for that long, prints "push T" for each pushed update, T the
// milliseconds since the first reply.
//
// With VESK_HELPER_TEST_EXEC_ATTACK set to "EXECUTABLE CLOEXEC" it is a
// user's own program that borrows the controller's identity: a child connects
// (its socket closing on exec or not, by CLOEXEC "1" or "0") and execs the
// controller's EXECUTABLE, stopped right after the exec, while this process
// writes a PREFLIGHT on the child's connection and prints "accepted" or
// "refused". Forty connections of its own, queued first, make the helper
// check the child after its exec.
void subscribeAndWait(const char* socketPath, int count) {
    std::vector<IpcSocketPtr> held;
    for (int i = 0; i < count; ++i) {
        auto client = IpcSocket::connect(socketPath);
        if (!client) std::_Exit(2);
        const std::string request = requestJSON(requestFields(Op::preflight, "r-subscribe-" + std::to_string(i)));
        if (!(*client)->send(IpcMessageKind::subscribe, byteSpan(request)).ok() || !(*client)->receive(30s)) {
            std::printf("refused\n");
            std::fflush(stdout);
            std::_Exit(3);
        }
        held.push_back(std::move(client).value());
    }
    std::printf("subscribed %d\n", count);
    std::fflush(stdout);
    while (true) ::pause();
}

void timePushes(const char* socketPath, int milliseconds) {
    auto client = IpcSocket::connect(socketPath);
    const std::string request = requestJSON(requestFields(Op::preflight, "r-pushes"));
    if (!client || !(*client)->send(IpcMessageKind::subscribe, byteSpan(request)).ok() || !(*client)->receive(30s)) {
        std::printf("refused\n");
        std::_Exit(3);
    }
    const auto subscribed = std::chrono::steady_clock::now();
    const auto end = subscribed + std::chrono::milliseconds(milliseconds);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        auto frame = (*client)->receive(left);
        if (!frame) {
            if (frame.error() == IpcChannelError::idle) break;
            std::printf("closed\n");
            std::_Exit(4);
        }
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - subscribed);
        if (frame->kind == IpcMessageKind::stateUpdate) std::printf("push %lld\n", static_cast<long long>(at.count()));
    }
    std::fflush(stdout);
    std::_Exit(0);
}

void borrowTheControllersIdentity(const char* socketPath, const std::string& attack) {
    const std::string genuine = attack.substr(0, attack.find(' '));
    const bool closeOnExec = attack.ends_with(" 1");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    std::vector<int> queued;
    for (int i = 0; i < 40; ++i) {
        const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)::connect(other, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        queued.push_back(other);
    }
    const int borrowed = ::socket(AF_UNIX, SOCK_STREAM | (closeOnExec ? SOCK_CLOEXEC : 0), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        if (::connect(borrowed, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        char* argv[] = {const_cast<char*>(genuine.c_str()), nullptr};
        char* noEnvironment[] = {nullptr};
        ::execve(genuine.c_str(), argv, noEnvironment);
        ::_exit(3);
    }
    ::waitpid(child, nullptr, 0);  // stopped at the exec
    std::this_thread::sleep_for(300ms);
    IpcSocket connection(borrowed);
    const std::string request = requestJSON(requestFields(Op::preflight, "r-borrowed"));
    const bool answered = connection.send(IpcMessageKind::perform, byteSpan(request)).ok() && connection.receive(10s).ok();
    std::printf("%s\n", answered ? "accepted" : "refused");
    std::fflush(stdout);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::_Exit(0);
}

const int clientMode = [] {
    const char* socketPath = std::getenv("VESK_HELPER_TEST_CLIENT");
    if (socketPath == nullptr) return 0;
    if (const char* count = std::getenv("VESK_HELPER_TEST_SUBSCRIBE")) subscribeAndWait(socketPath, std::atoi(count));
    if (const char* time = std::getenv("VESK_HELPER_TEST_PUSHES")) timePushes(socketPath, std::atoi(time));
    if (const char* attack = std::getenv("VESK_HELPER_TEST_EXEC_ATTACK")) borrowTheControllersIdentity(socketPath, attack);
    auto client = IpcSocket::connect(socketPath);
    if (!client) {
        std::printf("unreachable\n");
        std::_Exit(2);
    }
    const char* replies = std::getenv("VESK_HELPER_TEST_REPLIES");
    int replyCount = 0;
    const auto exchange = [&](OperatorHelperRequest::Fields fields) -> std::optional<OperatorHelperResponse> {
        const std::string request = requestJSON(std::move(fields));
        auto reply = (*client)->send(IpcMessageKind::perform, byteSpan(request)).ok()
                         ? (*client)->receive(10s)
                         : Result<IpcFrame, IpcChannelError>(fail(IpcChannelError::closed));
        if (!reply) return std::nullopt;
        if (replies != nullptr) {
            std::FILE* kept = std::fopen((std::string(replies) + "/reply-" + std::to_string(++replyCount) + ".json").c_str(), "wb");
            if (kept != nullptr) {
                std::fwrite(reply->payload.data(), 1, reply->payload.size(), kept);
                std::fclose(kept);
            }
        }
        return decodeResponse(reply->payload);
    };
    const auto finish = [](const std::optional<OperatorHelperResponse>& response) {
        if (!response) {
            std::printf("refused\n");
            std::fflush(stdout);
            std::_Exit(3);
        }
        std::printf("%s %s\n", std::string(rawValue(response->outcome)).c_str(), response->message.c_str());
        std::fflush(stdout);
        std::_Exit(0);
    };
    const char* exportTarget = std::getenv("VESK_HELPER_TEST_EXPORT");
    if (exportTarget == nullptr) finish(exchange(requestFields(Op::preflight)));

    const std::string target(exportTarget);
    const std::string sessionID = target.substr(0, target.find(' '));
    const std::string exportID = target.substr(target.find(' ') + 1);
    auto exportFields = requestFields(Op::exportEvidence, "r-export");
    exportFields.sessionID = sessionID, exportFields.exportID = exportID;
    const std::optional<OperatorHelperResponse> exported = exchange(exportFields);
    if (!exported || exported->outcome != Outcome::completed || !exported->evidenceArchiveSize) finish(exported);
    std::optional<OperatorHelperResponse> last = exported;
    for (std::int64_t offset = 0; offset < *exported->evidenceArchiveSize;) {
        auto blockFields = requestFields(Op::readEvidenceArchiveChunk, "r-block-" + std::to_string(offset));
        blockFields.sessionID = sessionID, blockFields.exportID = exportID, blockFields.evidenceArchiveOffset = offset;
        last = exchange(blockFields);
        if (!last || last->outcome != Outcome::completed || !last->evidenceArchiveChunk || last->evidenceArchiveChunk->size() == 0)
            break;
        offset += static_cast<std::int64_t>(last->evidenceArchiveChunk->size());
    }
    finish(last);
    return 0;
}();

std::string roundTrip(IpcSocket& client, OperatorHelperRequest::Fields fields, IpcMessageKind kind = IpcMessageKind::perform) {
    const std::string request = requestJSON(std::move(fields));
    // A peer refused at once may already be closed when the request goes out.
    if (auto sent = client.send(kind, byteSpan(request)); !sent) return std::string(rawValue(sent.error()));
    auto reply = client.receive(10s);
    if (!reply) return std::string(rawValue(reply.error()));
    const OperatorHelperResponse response = decodeResponse(reply->payload);
    return std::string(rawValue(response.outcome)) + " " + response.message;
}

struct InProcessHelper {
    testing::TemporaryDirectory directory;
    std::string socketPath = directory.file("helper.sock");
    std::shared_ptr<FakeSessionRuntime> runtime = std::make_shared<FakeSessionRuntime>();
    std::shared_ptr<FakeSystemEventSources> sources;
    std::shared_ptr<FakePreflightCollector> collector = std::make_shared<FakePreflightCollector>();
    std::shared_ptr<FakePeerCodeChecker> checker = std::make_shared<FakePeerCodeChecker>();
    PropertyList info;
    std::unique_ptr<VeskPrivilegedHelper> helper;

    explicit InProcessHelper(std::set<SystemEventKind> failing = {})
        : sources(std::make_shared<FakeSystemEventSources>(std::move(failing))) {
        PropertyList::Dictionary dictionary;
        dictionary.entries.push_back({"SMAuthorizedClients", PropertyList(PropertyList::Array{PropertyList(std::string(
                                                                 "identifier \"com.tessaline.nodus.divezerava\""))})});
        info = PropertyList(std::move(dictionary));
        HelperDependencies dependencies;
        dependencies.sessionRuntime = runtime;
        dependencies.makeCollector = [this](const std::optional<std::string>&) { return collector; };
        dependencies.eventSources = sources;
        dependencies.codeChecker = checker;
        dependencies.helperInfo = &info;
        dependencies.makeQueue = [](std::string_view label) { return std::make_shared<EpollDispatchQueue>(std::string(label)); };
        helper = std::make_unique<VeskPrivilegedHelper>(std::move(dependencies));
    }
    void authorizeThisProcess() { checker->answer(::getpid(), VerifiedPeerCode{"/Applications/VESK Davurero.app", "/x"}); }
    IpcSocketPtr connect() { return IpcSocket::connect(socketPath).value(); }
};

OperatorHelperRequest::Fields startRequest() {
    auto fields = requestFields(Op::startSession);
    fields.profileID = "first-forensic-profile", fields.interfaceName = "en5", fields.confirmationID = "c-1";
    return fields;
}

OperatorHelperRequest::Fields stopRequest() {
    auto fields = requestFields(Op::stopSession);
    fields.sessionID = "vesk-s", fields.confirmationID = "c-1";
    return fields;
}

TEST(VeskPrivilegedHelper, OneFailingSourceBlocksStartOnlyAndReleasesTheOthers) {
    InProcessHelper h({SystemEventKind::routes});
    h.authorizeThisProcess();
    ASSERT_TRUE(h.helper->start(h.socketPath).ok());
    EXPECT_FALSE(h.helper->runtimeSafetyObserver()->isMonitoringActive());
    // All four were attempted, in order, and none is left running.
    EXPECT_EQ(h.sources->startsAttempted().size(), 4u);
    EXPECT_TRUE(h.sources->running().empty());

    auto client = h.connect();
    EXPECT_EQ(roundTrip(*client, startRequest()),
              "BLOCKED Event-driven USB and network safety monitoring is unavailable; Start remains blocked.");
    EXPECT_EQ(roundTrip(*client, requestFields(Op::preflight)), "COMPLETED Read-only preflight found blocking conditions.");
    EXPECT_EQ(roundTrip(*client, requestFields(Op::status)), "COMPLETED No controlled session is active.");
}

TEST(VeskPrivilegedHelper, ConcurrentControllersShareOneRuntimeAndSafetyEventsRunStatus) {
    InProcessHelper h;
    h.authorizeThisProcess();
    h.runtime->answer("start", {Outcome::accepted, "Started."});
    ASSERT_TRUE(h.helper->start(h.socketPath).ok());
    ASSERT_TRUE(h.helper->runtimeSafetyObserver()->isMonitoringActive());

    auto first = h.connect();
    auto second = h.connect();
    EXPECT_EQ(roundTrip(*first, startRequest()), "ACCEPTED Started.");
    EXPECT_EQ(roundTrip(*second, stopRequest()), "FAILED The session runtime is not built yet.");
    EXPECT_EQ(h.runtime->calls(), (std::vector<std::string>{"start(first-forensic-profile,en5)", "stop(vesk-s)"}));
    EXPECT_EQ(h.runtime->lastController(), (AuthorizedDivezerava{"/Applications/VESK Davurero.app", ::getuid(), ::getgid(), ::getuid() == 0}));

    // A burst of events runs one safety check, a status call with a fresh reading.
    for (int i = 0; i < 5; ++i) h.sources->fire(SystemEventKind::networkState);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(h.runtime->calls().size(), 3u);
    EXPECT_EQ(h.runtime->calls().back(), "status(inactive)");
}

TEST(VeskPrivilegedHelper, AVanishedSubscriberEndsItsSubscriptionOnly) {
    // Pushes to a closed peer must not raise SIGPIPE in the helper.
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
    InProcessHelper h;
    h.authorizeThisProcess();
    ASSERT_TRUE(h.helper->start(h.socketPath).ok());

    auto subscriber = h.connect();
    EXPECT_EQ(roundTrip(*subscriber, requestFields(Op::preflight), IpcMessageKind::subscribe),
              "COMPLETED Read-only preflight found blocking conditions.");
    // The observer's monitor plus the one behind every subscription, which starts just after the first reply.
    for (int i = 0; i < 50 && h.sources->running()[SystemEventKind::usbDevices] != 2; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(h.sources->running()[SystemEventKind::usbDevices], 2);

    OperatorPreflightSnapshot::Fields ready;
    ready.macReady = true;
    h.collector->setSnapshot(OperatorPreflightSnapshot(ready));
    h.sources->fire(SystemEventKind::usbDevices);
    auto pushed = subscriber->receive(5s);
    ASSERT_TRUE(pushed.ok());
    EXPECT_EQ(pushed->kind, IpcMessageKind::stateUpdate);
    EXPECT_EQ(decodeResponse(pushed->payload).message, "Read-only preflight completed.");

    subscriber.reset();
    // The subscription monitor stays for the next subscriber.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(h.sources->running()[SystemEventKind::usbDevices], 2);
    h.sources->fire(SystemEventKind::usbDevices);
    auto other = h.connect();
    EXPECT_EQ(roundTrip(*other, requestFields(Op::status)), "COMPLETED No controlled session is active.");
}

TEST(VeskPrivilegedHelper, UnauthorisedPeersAreClosedWithoutAReply) {
    InProcessHelper h;
    ASSERT_TRUE(h.helper->start(h.socketPath).ok());
    auto client = h.connect();
    EXPECT_EQ(roundTrip(*client, requestFields(Op::preflight)), "closed");
    EXPECT_TRUE(h.runtime->calls().empty());
}

// The built daemon, as root, on a socket of the test's own, with a session
// root of its own.
class HelperDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        // The daemon is built in the directory above this test program.
        const std::string daemon =
            std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string() + "/com.tessaline.nodus.helper";
        std::filesystem::create_directory(sessionRoot);
        // Other users' controllers reach the socket.
        ::chmod(directory.path().c_str(), 0755);
        std::vector<std::string> options = {daemon, "--socket=" + socketPath, "--session-root=" + sessionRoot};
        if (!toolDirectory.empty()) options.push_back("--tool-directory=" + toolDirectory);
        options.insert(options.end(), daemonOptions.begin(), daemonOptions.end());
        std::vector<char*> argv;
        for (std::string& option : options) argv.push_back(option.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&pid_, daemon.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        for (int i = 0; i < 500 && !std::filesystem::exists(socketPath); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(socketPath));
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Runs a copy of this program from `executable` as a controller, with
    // the client variables `settings` besides the socket, as `user` when given.
    std::string runClient(const std::string& executable, const std::map<std::string, std::string>& settings = {},
                          const testing::LocalUser* user = nullptr) {
        ::setenv("VESK_HELPER_TEST_CLIENT", socketPath.c_str(), 1);
        for (const auto& [name, value] : settings) ::setenv(name.c_str(), value.c_str(), 1);
        const CommandResult result = user != nullptr ? user->run(executable, {}, 60s) : PosixToolRunner(60s).run(executable, {});
        ::unsetenv("VESK_HELPER_TEST_CLIENT");
        for (const auto& [name, value] : settings) ::unsetenv(name.c_str());
        return result.output;
    }
    bool daemonRuns() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    testing::TemporaryDirectory directory;
    std::string socketPath = directory.file("helper.sock");
    std::string sessionRoot = directory.file("sessions");
    std::string toolDirectory;  // the daemon's observation tools, when set
    std::vector<std::string> daemonOptions;
    pid_t pid_ = -1;
};

// The daemon observing a Mac with a tethered iPhone through recorded tool
// outputs, as the Mac's own tools print them; Internet Sharing is off.
class HelperDaemonOnAReadyMac : public HelperDaemon {
protected:
    HelperDaemonOnAReadyMac() {
        toolDirectory = tools.path();
        const std::string fixtures = std::string(std::getenv("VESK_SOURCE_DIR")) + "/helper/testdata/preflight/";
        const auto tool = [this](const std::string& name, const std::string& script) {
            ::chmod(tools.write(name, "#!/bin/sh\n" + script).c_str(), 0755);
        };
        tool("route", "[ \"$*\" = \"-n get default\" ] && exec cat '" + fixtures + "route-default-en0.txt'\nexit 1\n");
        tool("networksetup", "exec cat '" + fixtures + "networksetup-hardwareports.txt'\n");
        tool("ioreg", "exec cat '" + fixtures + "ioreg-one-iphone.xml'\n");
        tool("internet-sharing", "exec cat '" + fixtures + "internet-sharing-off.txt'\n");
        // No firewall in the phone's way.
        tool("host-firewall", "exit 0\n");
        // No NetworkManager that could not be told to leave the phone alone.
        tool("network-manager", "exit 0\n");
        tool("ifconfig", "case \"$*\" in\n-l) exec cat '" + fixtures + "ifconfig-list.txt' ;;\nen5) exec cat '" + fixtures +
                             "ifconfig-en5-active.txt' ;;\nesac\nexit 1\n");
    }
    // Runs the sealed controller to export the session and read the archive
    // back, keeping each reply; what it printed.
    std::string exportAsTheController(const std::string& sessionID) {
        testing::SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                                         std::filesystem::read_symlink("/proc/self/exe"));
        return runClient(bundle.executable(),
                         {{"VESK_HELPER_TEST_EXPORT", sessionID + " export-1"}, {"VESK_HELPER_TEST_REPLIES", replies.path()}});
    }
    // The replies the controller kept: the export's first, then one per block.
    std::vector<OperatorHelperResponse> keptReplies() const {
        std::vector<OperatorHelperResponse> kept;
        for (int n = 1; std::filesystem::exists(replies.file("reply-" + std::to_string(n) + ".json")); ++n)
            kept.push_back(
                decodeResponse(Bytes::fromText(testing::session::readFile(replies.file("reply-" + std::to_string(n) + ".json")))));
        return kept;
    }

    testing::TemporaryDirectory tools;
    testing::TemporaryDirectory replies;
};

TEST_F(HelperDaemonOnAReadyMac, AnswersPreflightFromTheSystemTools) {
    testing::SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                                     std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_EQ(runClient(bundle.executable(), {{"VESK_HELPER_TEST_REPLIES", replies.path()}}),
              "COMPLETED Read-only preflight completed.\n");
    const OperatorHelperResponse reply = decodeResponse(Bytes::fromText(testing::session::readFile(replies.file("reply-1.json"))));
    ASSERT_TRUE(reply.preflight);
    const OperatorPreflightSnapshot& snapshot = *reply.preflight;
    EXPECT_TRUE(snapshot.macReady());
    EXPECT_EQ(snapshot.defaultRouteInterface(), "en0");
    EXPECT_EQ(snapshot.phoneInterfaceCandidates(), std::vector<std::string>{"en5"});
    EXPECT_TRUE(snapshot.connectedIPhoneDetected());
    ASSERT_TRUE(snapshot.connectedDevice());
    EXPECT_EQ(snapshot.connectedDevice()->udid(), "00008030-001A2B3C4D5E6F70");
    EXPECT_EQ(snapshot.connectedDevices().size(), 1u);
    EXPECT_EQ(snapshot.internetSharingState(), OperatorInternetSharingState::inactive);
    EXPECT_TRUE(snapshot.blockingReasons().empty());
    EXPECT_FALSE(reply.session);
}

// A session directory as a finished session leaves it, with a runtime log
// of `runtimeLogBytes` that does not compress.
void writeRetainedSession(const std::string& sessionRoot, const std::string& sessionID, std::size_t runtimeLogBytes) {
    const std::string session = sessionRoot + "/" + sessionID;
    ASSERT_TRUE(std::filesystem::create_directory(session));
    ::chmod(session.c_str(), 0700);
    std::string runtimeLog = "[2026-12-15T09:41:07Z] VESK Helper: Helper launching the audited runtime.\n";
    std::uint32_t state = 2463534242u;
    while (runtimeLog.size() < runtimeLogBytes) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        runtimeLog.push_back(static_cast<char>(state & 0xff));
    }
    OperatorSessionProfileReceipt receipt;
    receipt.sessionID = sessionID;
    receipt.profileID = "apple-activation";
    receipt.verifiedAt = "2026-12-15T09:41:07Z";
    const std::map<std::string, std::string> files = {
        {"profile-receipt.json", json::encode(receipt, json::stableForm).value()},
        {"start-attempt.json", "{\"schema_version\":\"1\",\"session_id\":\"" + sessionID + "\"}"},
        {"status", "phase=stopped\nphone_interface=en5\nupstream_interface=en0\ndetail=runtime ended\n"},
        {"runtime.log", runtimeLog},
        {"dns.log", "# VESK DNS decision log: no DNS activity recorded before runtime launch.\n"},
    };
    for (const auto& [name, text] : files) testing::session::writeFile(session + "/" + name, text, 0600);
}

TEST_F(HelperDaemonOnAReadyMac, ExportsARetainedSessionAndServesItInBlocks) {
    // Written after the daemon started, so only its directory knows of the
    // session; the archive takes several blocks.
    const std::string sessionID = "vesk-6f1d7c2e-3b4a-4c5d-9e8f-0a1b2c3d4e5f";
    writeRetainedSession(sessionRoot, sessionID, 600000);

    testing::SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                                     std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_EQ(runClient(bundle.executable(), {{"VESK_HELPER_TEST_EXPORT", sessionID + " export-1"},
                                              {"VESK_HELPER_TEST_REPLIES", replies.path()}}),
              "COMPLETED Evidence archive block ready.\n");

    const OperatorHelperResponse exported = decodeResponse(Bytes::fromText(testing::session::readFile(replies.file("reply-1.json"))));
    EXPECT_EQ(exported.outcome, Outcome::completed);
    EXPECT_EQ(exported.message, "Evidence archive is frozen and ready for streamed saving.");
    EXPECT_FALSE(exported.session);  // exported from its directory
    ASSERT_TRUE(exported.evidenceArchiveName && exported.evidenceArchiveSize && exported.evidenceArchiveSHA256);
    EXPECT_TRUE(exported.evidenceArchiveName->starts_with("VESK-" + sessionID + "-"));
    EXPECT_GT(*exported.evidenceArchiveSize, 2 * 262144);

    std::string whole;
    int blocks = 0;
    for (int n = 2; std::filesystem::exists(replies.file("reply-" + std::to_string(n) + ".json")); ++n, ++blocks) {
        const OperatorHelperResponse block =
            decodeResponse(Bytes::fromText(testing::session::readFile(replies.file("reply-" + std::to_string(n) + ".json"))));
        EXPECT_EQ(block.outcome, Outcome::completed) << block.message;
        EXPECT_EQ(block.evidenceArchiveName, exported.evidenceArchiveName);
        EXPECT_EQ(block.evidenceArchiveSize, exported.evidenceArchiveSize);
        EXPECT_EQ(block.evidenceArchiveSHA256, exported.evidenceArchiveSHA256);
        ASSERT_TRUE(block.evidenceArchiveChunk);
        EXPECT_LE(block.evidenceArchiveChunk->size(), 262144u);
        whole += block.evidenceArchiveChunk->asText();
    }
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(static_cast<std::int64_t>(whole.size()), *exported.evidenceArchiveSize);
    EXPECT_EQ(StableHash::sha256Hex(byteSpan(whole)), *exported.evidenceArchiveSHA256);

    // What the controller saved is a tar stream led by the manifest.
    const std::string saved = replies.write("saved.tar.gz", whole);
    const CommandResult listing = PosixToolRunner().run("/usr/bin/tar", {"-tzf", saved});
    ASSERT_EQ(listing.status, 0) << listing.output;
    EXPECT_EQ(listing.output,
              "evidence-manifest.json\nforensic-report.md\nstart-attempt.json\nprofile-receipt.json\nruntime.log\nstatus\ndns.log\n");
    EXPECT_TRUE(daemonRuns());
}

TEST_F(HelperDaemonOnAReadyMac, PacksALogTooLargeForAnEvidenceFileAsItsHeadAndTailAndExportsEverythingElse) {
    // The DNS log of a flooding phone, past the 160 MiB one evidence file may
    // hold; sparse, so the test writes little of it.
    const std::string sessionID = "vesk-0c9a4d51-7e2b-4f6a-8d3c-5b1e9f2a7c40";
    writeRetainedSession(sessionRoot, sessionID, 100);
    const std::string session = sessionRoot + "/" + sessionID;
    const std::string firstLine = "2026-12-15T09:41:08Z event=query action=allowed qname=albert.apple.com\n";
    const std::string lastLine = "2026-12-15T10:41:08Z event=query action=refused qname=flood.test\n";
    const std::int64_t logBytes = 167772160 + 4096;
    {
        std::ofstream log(session + "/dns.log", std::ios::binary | std::ios::trunc);
        log << firstLine;
        log.seekp(logBytes - static_cast<std::int64_t>(lastLine.size()));
        log << lastLine;
    }
    const std::string logSHA256 = PosixToolRunner().run("/usr/bin/sha256sum", {session + "/dns.log"}).output.substr(0, 64);

    EXPECT_EQ(exportAsTheController(sessionID), "COMPLETED Evidence archive block ready.\n");
    const std::vector<OperatorHelperResponse> kept = keptReplies();
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept.front().outcome, Outcome::completed);
    EXPECT_EQ(kept.front().message, "Evidence archive is frozen and ready for streamed saving. dns.log had " +
                                        std::to_string(logBytes) +
                                        " bytes, more than one evidence file may hold: the archive keeps its first 16777216 "
                                        "and last 16777216 bytes and the SHA-256 of the whole log.");
    std::string whole;
    for (std::size_t n = 1; n < kept.size(); ++n) whole += kept[n].evidenceArchiveChunk.value_or(Bytes()).asText();
    ASSERT_EQ(StableHash::sha256Hex(byteSpan(whole)), kept.front().evidenceArchiveSHA256);

    // Every file is there; the manifest describes the bytes packed; the
    // packed log is its head, one marker line and its tail.
    const std::string saved = replies.write("saved.tar.gz", whole);
    testing::TemporaryDirectory unpacked;
    ASSERT_EQ(PosixToolRunner().run("/usr/bin/tar", {"-xzf", saved, "-C", unpacked.path()}).status, 0);
    const auto manifest = json::decode<OperatorEvidenceArchiveManifest>(
        testing::session::readFile(unpacked.file("evidence-manifest.json")), json::stableForm);
    ASSERT_TRUE(manifest.ok());
    ASSERT_EQ(manifest->files.size(), 6u);
    for (const OperatorEvidenceArchiveFile& file : manifest->files)
        EXPECT_EQ(file.sha256, StableHash::sha256Hex(byteSpan(testing::session::readFile(unpacked.file(file.filename)))))
            << file.filename;
    for (const char* name : {"status", "runtime.log", "profile-receipt.json", "start-attempt.json"})
        EXPECT_EQ(testing::session::readFile(unpacked.file(name)), testing::session::readFile(session + "/" + name)) << name;
    const std::string packed = testing::session::readFile(unpacked.file("dns.log"));
    const auto logBytesAt = [&](std::int64_t offset) {
        std::ifstream in(session + "/dns.log", std::ios::binary);
        in.seekg(offset);
        std::string bytes(16777216, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    };
    const std::string head = logBytesAt(0);
    const std::string tail = logBytesAt(logBytes - 16777216);
    const std::string marker = "\n# VESK evidence export: this log had " + std::to_string(logBytes) +
                               " bytes, over the 167772160-byte limit of one evidence file; this copy holds bytes 0 to "
                               "16777215 before this line and bytes " + std::to_string(logBytes - 16777216) + " to " +
                               std::to_string(logBytes - 1) + " after it, leaving out the " +
                               std::to_string(logBytes - 2 * 16777216) + " bytes between; SHA-256 of all " +
                               std::to_string(logBytes) + " bytes: " + logSHA256 + "\n";
    EXPECT_TRUE(packed == head + marker + tail) << packed.size();
    EXPECT_TRUE(packed.starts_with(firstLine) && packed.ends_with(lastLine));
    EXPECT_TRUE(daemonRuns());
}

// A retained session's evidence goes to the user who started it (its
// directory's owner record says who) and to root; another user is refused.
TEST_F(HelperDaemonOnAReadyMac, ARetainedSessionsEvidenceGoesToItsOwnerAndRootOnly) {
    const testing::LocalUser owner, other;
    ASSERT_TRUE(owner.made() && other.made());
    const std::string sessionID = "vesk-0c6e8a1f-7d2b-4e39-a5c4-1b2d3e4f5a6b";
    writeRetainedSession(sessionRoot, sessionID, 1000);
    testing::session::writeFile(sessionRoot + "/" + sessionID + "/session-owner.json",
                                "{\"userID\":" + std::to_string(owner.uid()) + "}\n", 0600);
    testing::SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                                     std::filesystem::read_symlink("/proc/self/exe"));
    const auto exportAs = [&](const testing::LocalUser* user, const std::string& exportID) {
        return runClient(bundle.executable(), {{"VESK_HELPER_TEST_EXPORT", sessionID + " " + exportID}}, user);
    };
    EXPECT_EQ(exportAs(&other, "export-other"), "REJECTED The helper rejected a request for a session another user started.\n");
    EXPECT_EQ(exportAs(&owner, "export-owner"), "COMPLETED Evidence archive block ready.\n");
    EXPECT_EQ(exportAs(nullptr, "export-root"), "COMPLETED Evidence archive block ready.\n");
    EXPECT_TRUE(daemonRuns());
}

// A user's own program connects from a child that then execs the genuine
// controller (stopped right after the exec) and writes on the child's
// connection itself: the helper refuses it, whether the child's socket
// closed on exec or went through it, however often it is tried. The same
// user's genuine controller is served.
TEST_F(HelperDaemon, APeerThatExecsTheControllerAfterConnectingIsRefused) {
    const testing::LocalUser user;
    ASSERT_TRUE(user.made());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    testing::SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava", self);
    EXPECT_EQ(runClient(bundle.executable(), {}, &user), "COMPLETED Read-only preflight found blocking conditions.\n");
    for (const char* closeOnExec : {"0", "1"}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            EXPECT_EQ(runClient(self, {{"VESK_HELPER_TEST_EXEC_ATTACK", bundle.executable() + " " + closeOnExec}}, &user),
                      "refused\n")
                << "close-on-exec " << closeOnExec << ", attempt " << attempt;
        }
    }
    EXPECT_TRUE(daemonRuns());
}

// The administrator's operator group: only its members and root are served.
class HelperDaemonWithOperatorGroup : public HelperDaemon {
protected:
    HelperDaemonWithOperatorGroup() { daemonOptions = {"--operator-group=" + group.name()}; }
    const testing::LocalGroup group;
    const testing::LocalUser member{&group};
    const testing::LocalUser outsider;
};

TEST_F(HelperDaemonWithOperatorGroup, ServesOnlyTheGroupsMembersAndRoot) {
    ASSERT_TRUE(group.made() && member.made() && outsider.made());
    testing::SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                                     std::filesystem::read_symlink("/proc/self/exe"));
    const std::string served = "COMPLETED Read-only preflight found blocking conditions.\n";
    EXPECT_EQ(runClient(bundle.executable(), {}, &member), served);
    EXPECT_EQ(runClient(bundle.executable()), served);
    EXPECT_EQ(runClient(bundle.executable(), {}, &outsider), "refused\n");
    EXPECT_TRUE(daemonRuns());
}

// The daemon's inotify instances: every one counts against a budget the
// whole machine shares under the daemon's user.
int inotifyInstances(pid_t pid) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == "anon_inode:inotify") ++count;
    }
    return count;
}

// Many consoles subscribed at once cost the daemon no more inotify
// instances (nor netlink sockets or threads) than one.
TEST_F(HelperDaemon, SubscriptionsShareOneSetOfSystemWatches) {
    testing::SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                                     std::filesystem::read_symlink("/proc/self/exe"));
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    ::setenv("VESK_HELPER_TEST_CLIENT", socketPath.c_str(), 1);
    ::setenv("VESK_HELPER_TEST_SUBSCRIBE", "1", 1);
    const auto subscribe = [&](const char* count) {
        ::setenv("VESK_HELPER_TEST_SUBSCRIBE", count, 1);
        char* argv[] = {const_cast<char*>(bundle.executable().c_str()), nullptr};
        pid_t client = -1;
        EXPECT_EQ(::posix_spawn(&client, argv[0], &actions, nullptr, argv, environ), 0);
        return client;
    };
    const auto awaitLine = [&] {
        std::string line;
        char c = 0;
        while (::read(output[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    };
    const pid_t one = subscribe("1");
    EXPECT_EQ(awaitLine(), "subscribed 1");
    // The watches start just after the first reply.
    std::this_thread::sleep_for(500ms);
    const int withOne = inotifyInstances(pid_);
    const pid_t many = subscribe("12");
    EXPECT_EQ(awaitLine(), "subscribed 12");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(inotifyInstances(pid_), withOne);
    ::unsetenv("VESK_HELPER_TEST_CLIENT");
    ::unsetenv("VESK_HELPER_TEST_SUBSCRIBE");
    posix_spawn_file_actions_destroy(&actions);
    for (pid_t client : {one, many}) {
        ::kill(client, SIGKILL);
        ::waitpid(client, nullptr, 0);
    }
    ::close(output[0]);
    ::close(output[1]);
    EXPECT_TRUE(daemonRuns());
}

// A session whose DNS log grows every 30 ms (a phone that keeps querying):
// the subscribed console is still pushed its state, each time within a
// bound, all through the stream, not only once it pauses.
class HelperDaemonWithAChattySession : public HelperDaemon {
protected:
    void SetUp() override {
        // Found on disk when the daemon starts, as the last session.
        std::filesystem::create_directory(sessionRoot);
        ::chmod(sessionRoot.c_str(), 0700);
        const std::string session = sessionRoot + "/" + sessionID;
        std::filesystem::create_directory(session);
        ::chmod(session.c_str(), 0700);
        testing::session::writeFile(session + "/status", "phase=active\nphone_interface=en5\nupstream_interface=en0\n", 0600);
        testing::session::writeFile(session + "/runtime.log", "", 0600);
        testing::session::writeFile(dnsLog(), "", 0600);
        HelperDaemon::SetUp();
    }
    std::string dnsLog() const { return sessionRoot + "/" + sessionID + "/dns.log"; }
    const std::string sessionID = "vesk-0b1e9d2a-7c44-4f3e-8a51-2d6c9e0f1a37";
};

TEST_F(HelperDaemonWithAChattySession, PushesKeepComingWhileThePhoneKeepsQuerying) {
    testing::SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                                     std::filesystem::read_symlink("/proc/self/exe"));
    std::atomic<bool> querying{true};
    std::thread phone([&] {
        for (int query = 0; querying; ++query) {
            std::ofstream(dnsLog(), std::ios::app) << "2026-12-15T09:41:07Z event=query qname=q" << query << ".apple.com\n";
            std::this_thread::sleep_for(30ms);
        }
    });
    const std::string pushes = runClient(bundle.executable(), {{"VESK_HELPER_TEST_PUSHES", "6000"}});
    querying = false;
    phone.join();
    std::vector<long> times = {0};
    std::istringstream lines(pushes);
    for (std::string word; lines >> word;) {
        long at = 0;
        ASSERT_EQ(word, "push") << pushes;
        lines >> at;
        times.push_back(at);
    }
    // At most the bound (500 ms) apart, plus the time a push takes on a busy machine.
    ASSERT_GE(times.size(), 5u) << pushes;
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i] - times[i - 1], 2000) << pushes;
    EXPECT_GE(times.back(), 4000) << pushes;
    EXPECT_TRUE(daemonRuns());
}

TEST_F(HelperDaemon, AcceptsOnlyTheSealedControllerBundle) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    struct Case {
        const char* name;
        std::string identifier;
        std::function<std::string(const testing::SealedTestBundle&)> executable;
        std::string expected;
    };
    const auto inBundle = [](const testing::SealedTestBundle& b) { return b.executable(); };
    const Case cases[] = {
        {"the controller", "com.tessaline.nodus.divezerava", inBundle, "COMPLETED Read-only preflight found blocking conditions.\n"},
        {"another identifier", "com.example.other", inBundle, "refused\n"},
        {"a bundle its group can write",
         "com.tessaline.nodus.divezerava",
         [](const testing::SealedTestBundle& b) {
             ::chmod(b.bundle().c_str(), 0775);
             return b.executable();
         },
         "refused\n"},
        {"outside a bundle",
         "com.tessaline.nodus.divezerava",
         [&self](const testing::SealedTestBundle& b) {
             const std::string bare = b.base() + "/VeskDivezerava";
             std::filesystem::copy_file(self, bare);
             return bare;
         },
         "refused\n"},
    };
    for (const Case& c : cases) {
        testing::SealedTestBundle bundle("VeskDivezerava", c.identifier, self);
        EXPECT_EQ(runClient(c.executable(bundle)), c.expected) << c.name;
    }
    EXPECT_TRUE(daemonRuns());
}

// The built daemon copied into a folder under /run, where every folder up to
// "/" is root's alone.
struct InstalledDaemonCopy {
    std::string folder;
    std::string path;
    InstalledDaemonCopy() {
        std::string pattern = "/run/vesk-installed-daemon-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        ::chmod(folder.c_str(), 0755);
        path = folder + "/com.tessaline.nodus.helper";
        std::filesystem::copy_file(
            std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string() + "/com.tessaline.nodus.helper",
            path);
        ::chmod(path.c_str(), 0755);
    }
    ~InstalledDaemonCopy() { std::filesystem::remove_all(folder); }
};

TEST(HelperDaemonActivation, DoesNotServeFromAFileAUserCouldHaveRewritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const InstalledDaemonCopy installed;
    for (const auto& [file, mode] : std::vector<std::pair<std::string, mode_t>>{{installed.path, 0775}, {installed.folder, 0777}}) {
        ::chmod(file.c_str(), mode);
        // Started as the service manager starts it; it ends before it listens or makes any folder.
        const CommandResult result =
            PosixToolRunner(30s).run("/bin/sh", {"-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec '" + installed.path + "' 2>&1"});
        EXPECT_EQ(result.status, 78) << file;
        EXPECT_EQ(result.output, "com.tessaline.nodus.helper: " + installed.path +
                                     " can be changed by a user other than root; install the helper again\n")
            << file;
        ::chmod(file.c_str(), 0755);
    }
}

TEST(HelperDaemonActivation, ServesTheSocketTheServiceManagerHandsOver) {
    // The daemon without options makes its state folder under /var: in a
    // namespace of the test's own, on a memory file system that ends with it.
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(testing::shell("mount -t tmpfs -o mode=0755 vesk-var /var"), 0);
    testing::TemporaryDirectory directory;
    const std::string socketPath = directory.file("activated.sock");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 8), 0);

    // As the service manager does: the socket as descriptor 3, and the
    // variables naming the daemon's own process id (the shell execs into it).
    // The daemon is installed where root alone could have put it, as it must be.
    const InstalledDaemonCopy installed;
    const std::string daemon = installed.path;
    const std::string script = "LISTEN_PID=$$ LISTEN_FDS=1 exec '" + daemon + "'";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, listening, 3);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(listening);

    testing::SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                                     std::filesystem::read_symlink("/proc/self/exe"));
    ::setenv("VESK_HELPER_TEST_CLIENT", socketPath.c_str(), 1);
    const CommandResult result = PosixToolRunner(30s).run(bundle.executable(), {});
    ::unsetenv("VESK_HELPER_TEST_CLIENT");
    EXPECT_EQ(result.output, "COMPLETED Read-only preflight found blocking conditions.\n");
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace vesk
