#include "helper/session/OperatorSessionRuntime.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "VeskCore/contract-runtime/testing/RuntimeFixtures.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "VeskCore/contract-runtime/OperatorRuntimeLaunchPlan.hpp"
#include "helper/session/HostPathState.hpp"
#include "helper/session/SessionRecords.hpp"
#include "helper/session/testing/FakeSessionSystem.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/dispatch/testing/ManualDispatchQueue.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using namespace testing::session;
using Lifecycle = OperatorSessionLifecycle;
namespace fs = std::filesystem;

class SessionRuntimeTest : public ::testing::Test {
protected:
    SessionRuntimeTest()
        : system_(std::make_shared<testing::FakeSessionSystem>(bundle_.runtimeDirectory())),
          processes_(std::make_shared<testing::FakeSessionProcessReader>()),
          network_(std::make_shared<testing::FixedNetworkProbe>()) {
        configuration_ = system_->configuration(bundle_.sessionRoot(), bundle_.runtimeDirectory());
        // Time enough for the script's teardown when a stop waits for it. The test of a script
        // that ignores termination shortens it.
        configuration_.runtimeStopWait = 5s;
        runtime_ = makeRuntime();
    }
    ~SessionRuntimeTest() override { runtime_.reset(); }

    std::unique_ptr<OperatorSessionRuntime> makeRuntime() {
        return std::make_unique<OperatorSessionRuntime>(configuration_, system_, network_, processes_);
    }

    SessionOperationResult startSession() {
        SessionOperationResult result = runtime_->start(request(), preflight(), bundle_.controller(), {});
        return result;
    }

    // Starts in the given mode and waits until the script says it is ready.
    std::string startReady(const std::string& mode = "normal") {
        // The mode has to be set before the start, as the script finds it when it begins to run.
        bundle_.mode(mode);
        const SessionOperationResult result = startSession();
        // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns
        // void. When the start is refused, the caller gets an empty ID or that of the session in
        // the snapshot.
        EXPECT_EQ(result.outcome, OperatorHelperOutcome::accepted) << result.message;
        EXPECT_TRUE(bundle_.ready());
        return result.snapshot ? result.snapshot->sessionID() : "";
    }

    std::string sessionFile(const std::string& id, const std::string& name) const {
        return bundle_.sessionRoot() + "/" + id + "/" + name;
    }

    ControllerBundle bundle_;
    std::shared_ptr<testing::FakeSessionSystem> system_;
    std::shared_ptr<testing::FakeSessionProcessReader> processes_;
    std::shared_ptr<testing::FixedNetworkProbe> network_;
    SessionRuntimeConfiguration configuration_;
    std::unique_ptr<OperatorSessionRuntime> runtime_;
};

// ---------------------------------------------------------------------------
// Start

TEST_F(SessionRuntimeTest, AcceptedStartRunsTheCheckedScriptWithExactlyItsArgumentsAndEnvironment) {
    // In this mode the script leaves its arguments in a state file, which is compared below.
    bundle_.mode("record");
    const SessionOperationResult result = startSession();
    ASSERT_EQ(result.outcome, OperatorHelperOutcome::accepted) << result.message;
    EXPECT_EQ(result.message, "Controlled session started; waiting for the runtime preflight and DHCP lease.");
    // The separate ID field is filled by a start that fails before the launch. An accepted start
    // names its session in the snapshot.
    EXPECT_FALSE(result.sessionID);
    ASSERT_TRUE(result.snapshot);
    const std::string id = result.snapshot->sessionID();
    EXPECT_TRUE(OperatorSessionRuntime::isHelperSessionID(id));
    // "vesk-" has 5 characters and a UUID in text has 36.
    EXPECT_EQ(id.size(), 41u);
    // The receipt names the device whose interfaces hold the iPhone interface.
    ASSERT_TRUE(result.snapshot->connectedDevice());
    EXPECT_EQ(result.snapshot->connectedDevice()->udid(), std::optional<std::string>("tethered"));
    ASSERT_TRUE(bundle_.ready());

    const pid_t pid = bundle_.scriptPID();
    // The kernel shows the environment the process was started with, as NAME=value entries that
    // each end in a NUL byte. This is what bash received and not what the script made of it.
    std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    // Cuts the text at each NUL. For "A=1\0B=2\0" the first entry ends at 3 and the next begins at
    // 4; that one ends at 7, and the start of 8 equals the size and ends the loop.
    for (std::size_t start = 0; start < environ.size();) {
        const std::size_t end = environ.find('\0', start);
        entries.push_back(environ.substr(start, end - start));
        start = end + 1;
    }
    const std::string directory = bundle_.sessionRoot() + "/" + id;
    // The whole list is compared, order included, so a variable inherited from the test's own
    // process would fail the test just as a wrong value would. The names stand in alphabetical
    // order.
    const std::vector<std::string> expected{
        "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
        "VESK_DNS_GATE_BIN=" + bundle_.gate(),
        "VESK_DNS_GATE_LOG=" + directory + "/dns.log",
        "VESK_DNS_POLICY_ID=first-forensic-profile-builtin",
        "VESK_PF_ANCHOR=com.apple/vesk",
        "VESK_PF_ANCHOR_RULES_FILE=" + directory + "/vesk-anchor.conf",
        "VESK_SESSION_ID=" + id,
        "VESK_SESSION_STATUS_FILE=" + directory + "/status",
    };
    EXPECT_EQ(entries, expected);
    // The script writes one argument per line, so an argument that was split or joined on the way
    // would show.
    EXPECT_EQ(readFile(bundle_.state("arguments")),
              "--operator-session\n--profile-mode=apple_activation\n--profile-id=first-forensic-profile\n"
              "--phone-interface=en5\n--upstream-interface=en0\n--lease-timeout-seconds=120\n");
    // bash reads the file that was checked, through the descriptor it was handed.
    const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    // The explicit length of 45 keeps the NUL bytes in the string, where a plain literal would end
    // at the first one. The three parts take 10, 16 and 19 bytes, each with its NUL.
    EXPECT_TRUE(cmdline.starts_with(std::string("/bin/bash\0/proc/self/fd/3\0--operator-session\0", 45))) << cmdline;
}

TEST_F(SessionRuntimeTest, SeedsTheSessionRecordsByteForByteAndOwnerOnly) {
    const std::string id = startReady();
    const std::string directory = bundle_.sessionRoot() + "/" + id;
    struct stat status {};
    ASSERT_EQ(::stat(directory.c_str(), &status), 0);
    // The mask keeps the set-ID and sticky bits as well, so the directory has to have exactly mode
    // 0700 and nothing beyond it.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(bundle_.sessionRoot().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // These are the five artifacts the start seeds before the launch.
    for (const char* name : {"status", "runtime.log", "dns.log", "profile-receipt.json", "start-attempt.json"}) {
        ASSERT_EQ(::stat(sessionFile(id, name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    }
    // Only the beginning is compared, because the running script has already appended phases of
    // its own after the seed.
    EXPECT_TRUE(readFile(sessionFile(id, "status"))
                    .starts_with("phase=starting\nphone_interface=en5\nupstream_interface=en0\nphone_address=\n"
                                 "dns_gate_pid=\noriginal_ipv4_forwarding=\noriginal_ipv6_forwarding=\n"
                                 "detail=Helper created the session record before runtime launch.\n"));
    EXPECT_EQ(readFile(sessionFile(id, "dns.log")), "# VESK DNS decision log: no DNS activity recorded before runtime launch.\n");

    const std::string attempt = readFile(sessionFile(id, "start-attempt.json"));
    // The text "created_at":" with its quotes has 14 characters, and a UTC time to the second,
    // ending in Z, has 20. The time is taken from the record itself so that everything else can be
    // compared byte for byte.
    const std::string createdAt = attempt.substr(attempt.find("\"created_at\":\"") + 14, 20);
    EXPECT_EQ(attempt, "{\"created_at\":\"" + createdAt +
                           "\",\"helper_compatibility_revision\":\"37\",\"phone_interface\":\"en5\",\"profile_id\":"
                           "\"first-forensic-profile\",\"schema_version\":\"1\",\"session_id\":\"" + id +
                           "\",\"upstream_interface\":\"en0\"}");
    const std::string receipt = readFile(sessionFile(id, "profile-receipt.json"));
    EXPECT_TRUE(receipt.starts_with("{\"connectedDevice\":{")) << receipt;
    EXPECT_NE(receipt.find("\"profileMode\":\"apple_activation\""), std::string::npos);

    // The seeds, then the launch event, then what the script printed.
    const std::string t = "[" + createdAt + "] VESK Helper: ";
    const std::string log = readFile(sessionFile(id, "runtime.log"));
    // All three seed lines carry the time found in start-attempt.json, since one start time serves
    // both records.
    const std::string seeds = t + "start attempt recorded before runtime launch.\n" + t +
                              "selected profile=first-forensic-profile; iPhone interface=en5; upstream=en0.\n" + t +
                              "validated launch plan and prepared attributable session artifacts.\n";
    EXPECT_TRUE(log.starts_with(seeds)) << log;
    const std::string rest = log.substr(seeds.size());
    // The launch line has a later time of its own, so the search begins at the closing bracket.
    // The script's first line follows it directly, because helper and script write through the
    // same append descriptor.
    EXPECT_NE(rest.find("] VESK Helper: Helper launching the audited runtime; PF, DNS Gate and DHCP progress will follow.\n"
                        "runtime is up\n"),
              std::string::npos)
        << rest;
}

TEST_F(SessionRuntimeTest, ASecondStartWhileOneRunsIsBlocked) {
    // A second start while one runs changes nothing and shows the active session.
    const std::string id = startReady();
    // The second request is an ordinary, valid one. What blocks it is the running session alone.
    const SessionOperationResult second = startSession();
    EXPECT_EQ(second.outcome, OperatorHelperOutcome::blocked);
    EXPECT_EQ(second.message, "Another controlled VESK session is already active.");
    ASSERT_TRUE(second.snapshot);
    EXPECT_EQ(second.snapshot->sessionID(), id);
}

TEST_F(SessionRuntimeTest, RefusalsBeforeLaunchLeaveNoSession) {
    // One refusal: what to change on the machine or in the bundle, the request to send, and the
    // outcome and message expected. Failed stands for a machine that cannot run the session,
    // blocked for a policy that does not allow it.
    struct Case {
        const char* name;
        std::function<void(ControllerBundle&, testing::FakeSessionSystem&)> arrange;
        OperatorHelperRequest request;
        OperatorHelperOutcome outcome;
        std::string message;
    };
    const std::string missing = "The installed VESK runtime is missing or could be changed by a user other than root; install the helper again.";
    const std::string noMAC = "The helper could not bind the selected iPhone interface to a stable link-layer identity.";
    // The built-in profile needs no document and no resolvers, so the cases that use it reach the
    // checks of the installed files and of the interface.
    const OperatorHelperRequest builtInRequest = request("first-forensic-profile");
    const OperatorHelperRequest rfc1918 = request("local-network-rfc1918");
    // An ID that is not built in makes the runtime look at the document and at the trust manifest.
    // With a broken manifest the document is not judged at all. Without a manifest the store is
    // empty, and the document "{}" itself is refused for its fields.
    const OperatorHelperRequest signed_ = request("org-profile", Bytes::fromText("{}"));
    // The file cases break one condition at a time: the execute bit, presence, mode, owner, type,
    // or the mode of a directory above. The linked script is the same file under another name, so
    // the link alone is what is refused. In the address case 02:00:00:00:00:5 lacks one digit of
    // the 17 characters that a hardware address has.
    const std::vector<Case> cases{
        {"script not executable", [](ControllerBundle& b, auto&) { ::chmod(b.script().c_str(), 0644); }, builtInRequest,
         OperatorHelperOutcome::failed, missing},
        {"gate missing", [](ControllerBundle& b, auto&) { ::unlink(b.gate().c_str()); }, builtInRequest,
         OperatorHelperOutcome::failed, missing},
        {"script group-writable",
         [](ControllerBundle& b, auto&) { ::chmod(b.script().c_str(), 0775); }, builtInRequest, OperatorHelperOutcome::failed,
         missing},
        {"script is a link",
         [](ControllerBundle& b, auto&) {
             ::rename(b.script().c_str(), b.state("real.sh").c_str());
             ::symlink(b.state("real.sh").c_str(), b.script().c_str());
         },
         builtInRequest, OperatorHelperOutcome::failed, missing},
        {"directory above writable by others",
         [](ControllerBundle& b, auto&) { ::chmod(b.runtimeDirectory().c_str(), 0777); }, builtInRequest,
         OperatorHelperOutcome::failed, missing},
        // The script runs the tools beside it as root: each of them is checked as the script is.
        {"a tool beside the script group-writable",
         [](ControllerBundle& b, auto&) { writeFile(b.installFakeTools() + "/sysctl", "#!/bin/sh\n", 0775); }, builtInRequest,
         OperatorHelperOutcome::failed, missing},
        {"a tool beside the script another user's",
         [](ControllerBundle& b, auto&) { ::chown((b.installFakeTools() + "/pfctl").c_str(), 65534, 65534); }, builtInRequest,
         OperatorHelperOutcome::failed, missing},
        {"a tool directory writable by others",
         [](ControllerBundle& b, auto&) { ::chmod(b.installFakeTools().c_str(), 0777); }, builtInRequest,
         OperatorHelperOutcome::failed, missing},
        {"a link among the tools",
         [](ControllerBundle& b, auto&) { ::symlink("/tmp", (b.installFakeTools() + "/bootpd").c_str()); }, builtInRequest,
         OperatorHelperOutcome::failed, missing},
        {"interface gone",
         [](auto&, testing::FakeSessionSystem& s) { s.change([](auto& f) { f.interfaces_["en5"].exists = false; }); },
         builtInRequest, OperatorHelperOutcome::failed, noMAC},
        {"address of 16 characters",
         [](auto&, testing::FakeSessionSystem& s) { s.change([](auto& f) { f.interfaces_["en5"].mac = "02:00:00:00:00:5"; }); },
         builtInRequest, OperatorHelperOutcome::failed, noMAC},
        {"built-in local network without private resolvers", [](auto&, auto&) {}, rfc1918,
         OperatorHelperOutcome::blocked, "The helper could not apply this signed Local Network policy."},
        {"signed profile with an unreadable manifest",
         [](ControllerBundle& b, auto&) { writeFile(b.base() + "/Divezerava.app/Contents/Resources/VeskProfileTrust.json", "{", 0644); },
         signed_, OperatorHelperOutcome::blocked,
         "The helper could not verify the signed profile against the Divezerava trust manifest."},
        {"signed profile without a manifest", [](auto&, auto&) {}, signed_,
         OperatorHelperOutcome::blocked, "The helper rejected the signed profile: unknown_or_missing_field."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bundle and a machine for each case, so that the damage done for one does not reach the
        // next.
        ControllerBundle bundle;
        auto system = std::make_shared<testing::FakeSessionSystem>(bundle.runtimeDirectory());
        OperatorSessionRuntime runtime(system->configuration(bundle.sessionRoot(), bundle.runtimeDirectory()), system, network_, processes_);
        // Applied after the runtime was built, so the refusal shows that the files are looked at
        // on each start and not once at construction.
        c.arrange(bundle, *system);
        const SessionOperationResult result = runtime.start(c.request, preflight(), bundle.controller(), {});
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(result.snapshot);
        // Not even the root of the session directories was made: all these refusals come before
        // the first write to disk.
        EXPECT_FALSE(exists(bundle.sessionRoot()));
        // The refused start must not have become the last session either, or status would have
        // something to show.
        EXPECT_EQ(runtime.status(OperatorInternetSharingState::inactive).message, "No controlled session is active.");
    }
}

TEST_F(SessionRuntimeTest, PrelaunchFailureAnswersWithTheNewSessionAndRecordsNothingActive) {
    // The session root cannot hold directories: the first pre-launch step fails.
    fs::create_directories(bundle_.base() + "/db");
    // A plain file stands where the root directory belongs, so making the session's directory
    // below it fails with ENOTDIR, which is error 20.
    writeFile(bundle_.sessionRoot(), "not a directory");
    const SessionOperationResult result = startSession();
    EXPECT_EQ(result.outcome, OperatorHelperOutcome::failed);
    EXPECT_TRUE(result.message.starts_with("The controlled runtime could not be started: ")) << result.message;
    EXPECT_NE(result.message.find("[NSPOSIXErrorDomain 20]"), std::string::npos) << result.message;
    // A failure in the pre-launch steps, unlike the refusals above, already has a session ID. The
    // answer carries it together with a snapshot of the failed session.
    ASSERT_TRUE(result.sessionID);
    ASSERT_TRUE(result.snapshot);
    EXPECT_EQ(result.snapshot->sessionID(), *result.sessionID);
    EXPECT_EQ(result.snapshot->lifecycle(), Lifecycle::failed);
    EXPECT_EQ(result.snapshot->detail(), result.message);
    // The script writes its process ID when it runs, so no such file means that it was not
    // launched.
    EXPECT_FALSE(exists(bundle_.state("pid")));
    EXPECT_EQ(runtime_->status(OperatorInternetSharingState::inactive).message, "No controlled session is active.");
}

TEST(SessionRecordsTest, PrelaunchFailureRecordAppendsToTheSeededStatusAtomically) {
    // mkdtemp writes the directory's real name into the string, which is why the pattern is not
    // const.
    std::string pattern = "/tmp/vesk-records-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string status = pattern + "/status";
    const std::string log = pattern + "/runtime.log";
    // Made without a policy. Its interface names are what the record writer falls back on when
    // there is no status file.
    auto plan = OperatorRuntimeLaunchPlan::make(request(), preflight(), "vesk-" + randomUuidString(), std::nullopt,
                                                std::nullopt, 120);
    ASSERT_TRUE(plan.ok());
    const std::string seed = SessionRecords::initialStatusText("en5", "en0").value();
    writeFile(status, seed, 0600);
    writeFile(log, "seed\n", 0600);
    struct stat before {};
    ::stat(status.c_str(), &before);
    // Longer than the 512 characters a detail may have in the status record. The status gets it
    // cut, while the runtime log keeps all 600.
    const std::string longMessage(600, 'm');
    SessionRecords::recordPrelaunchFailure(longMessage, *plan, status, log);
    // The seed is kept and two lines follow it. A reader that takes the last value of a key then
    // sees the failure and not the seeded phase.
    EXPECT_EQ(readFile(status), seed + "phase=failed\ndetail=" + std::string(512, 'm') + "\n");
    struct stat after {};
    ::stat(status.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced, not rewritten in place
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    const std::string logText = readFile(log);
    EXPECT_TRUE(logText.ends_with("] VESK prelaunch failure: " + longMessage + "\n"));

    // Without a status file: the six fallback lines.
    ::unlink(status.c_str());
    SessionRecords::recordPrelaunchFailure("boom", *plan, status, log);
    // The fallback names the interfaces and leaves the other keys empty. It has no
    // "phase=starting" line, since there was no seed to continue.
    EXPECT_EQ(readFile(status), "phone_interface=en5\nupstream_interface=en0\nphone_address=\ndns_gate_pid=\n"
                                "original_ipv4_forwarding=\noriginal_ipv6_forwarding=\nphase=failed\ndetail=boom\n");
    fs::remove_all(pattern);
}

// ---------------------------------------------------------------------------
// Status and safety

TEST_F(SessionRuntimeTest, StatusFollowsTheLifecycle) {
    EXPECT_EQ(runtime_->status(OperatorInternetSharingState::inactive).message, "No controlled session is active.");
    EXPECT_FALSE(runtime_->status(OperatorInternetSharingState::inactive).snapshot);
    const std::string id = startReady();
    SessionStatusResult active = runtime_->status(OperatorInternetSharingState::inactive);
    ASSERT_TRUE(active.snapshot);
    EXPECT_EQ(active.snapshot->lifecycle(), Lifecycle::active);
    EXPECT_EQ(active.message, "Runtime reports the controlled path is up.");
    EXPECT_EQ(active.snapshot->phoneAddress(), "192.168.2.2");
    EXPECT_EQ(active.snapshot->internetSharingState(), OperatorInternetSharingState::inactive);
    EXPECT_EQ(active.snapshot->runtimeLogTail().back(), "runtime is up");

    // A script that stops on its own becomes the last finished session.
    const SessionOperationResult stopped = runtime_->stop(id, false);
    // A stop that completes has also verified the teardown, as the snapshot of the finished
    // session shows below.
    EXPECT_EQ(stopped.outcome, OperatorHelperOutcome::completed) << stopped.message;
    // Internet Sharing is reported as active here on purpose. In a running session that is a
    // violation, but the finished one is still shown as stopped.
    SessionStatusResult last = runtime_->status(OperatorInternetSharingState::active);
    ASSERT_TRUE(last.snapshot);
    EXPECT_EQ(last.snapshot->lifecycle(), Lifecycle::stopped);
    EXPECT_TRUE(last.snapshot->teardownVerified());
    EXPECT_EQ(last.message, "Runtime teardown finished.");
}

// Each case starts a healthy session, changes one thing and asks for the status once. That single
// call has to find the violation, answer with manual recovery, tell the script to end and write
// the reason into the log.
TEST_F(SessionRuntimeTest, EachSafetyViolationTerminatesTheScriptAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeSessionSystem&)> arrange;
        OperatorInternetSharingState sharing;
        std::string message;
    };
    // Begins with the bracket that closes the reason, so each case spells out only what lies
    // between the brackets.
    const std::string suffix = "); emergency isolation and teardown were requested.";
    // The first five change the interface and leave the sharing state inactive. The last two leave
    // the interface alone and pass a sharing state that is active or unknown: not knowing counts
    // as a violation too. A missing hardware address reads as "observed missing" and is a change
    // like any other.
    const std::vector<Case> cases{
        {"MAC changed", [](auto& s) { s.change([](auto& f) { f.interfaces_["en5"].mac = "02:00:00:00:00:99"; }); },
         OperatorInternetSharingState::inactive,
         "Selected iPhone USB binding is no longer intact (interface en5 MAC changed (expected 02:00:00:00:00:05, "
         "observed 02:00:00:00:00:99)" + suffix},
        {"MAC missing", [](auto& s) { s.change([](auto& f) { f.interfaces_["en5"].mac = ""; }); },
         OperatorInternetSharingState::inactive,
         "Selected iPhone USB binding is no longer intact (interface en5 MAC changed (expected 02:00:00:00:00:05, "
         "observed missing)" + suffix},
        {"gateway gone", [](auto& s) { s.change([](auto& f) { f.interfaces_["en5"].gateway = false; }); },
         OperatorInternetSharingState::inactive,
         "Selected iPhone USB binding is no longer intact (interface en5 no longer holds 192.168.2.1" + suffix},
        {"interface inactive", [](auto& s) { s.change([](auto& f) { f.interfaces_["en5"].running = false; }); },
         OperatorInternetSharingState::inactive,
         "Selected iPhone USB binding is no longer intact (interface en5 is no longer active" + suffix},
        {"interface gone", [](auto& s) { s.change([](auto& f) { f.interfaces_["en5"].exists = false; }); },
         OperatorInternetSharingState::inactive,
         "Selected iPhone USB binding is no longer intact (interface en5 no longer exists" + suffix},
        {"sharing active", [](auto&) {}, OperatorInternetSharingState::active,
         "macOS Internet Sharing became active during this controlled session. Emergency isolation was requested; manual "
         "recovery is required."},
        {"sharing unknown", [](auto&) {}, OperatorInternetSharingState::unknown,
         "macOS Internet Sharing state could not be verified during this controlled session. Emergency isolation was "
         "requested; manual recovery is required."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerBundle bundle;
        auto system = std::make_shared<testing::FakeSessionSystem>(bundle.runtimeDirectory());
        OperatorSessionRuntime runtime(system->configuration(bundle.sessionRoot(), bundle.runtimeDirectory()), system, network_, processes_);
        const SessionOperationResult started = runtime.start(request(), preflight(), bundle.controller(), {});
        ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted);
        ASSERT_TRUE(bundle.ready());
        // The healthy session is looked at once before the change, so the violation found
        // afterwards is due to the case and not to the setup.
        ASSERT_EQ(runtime.status(OperatorInternetSharingState::inactive).snapshot->lifecycle(), Lifecycle::active);
        c.arrange(*system);
        const SessionStatusResult result = runtime.status(c.sharing);
        EXPECT_EQ(result.message, c.message);
        ASSERT_TRUE(result.snapshot);
        EXPECT_EQ(result.snapshot->lifecycle(), Lifecycle::manualRecoveryRequired);
        EXPECT_EQ(result.snapshot->detail(), c.message);
        EXPECT_FALSE(result.snapshot->teardownVerified());
        // The script handles the signal in its own time, so the test waits for its trace instead
        // of looking once.
        EXPECT_TRUE(waitFor([&] { return exists(bundle.state("terminated")); }));
        const std::string log = readFile(bundle.sessionRoot() + "/" + started.snapshot->sessionID() + "/runtime.log");
        // The log has to give the same reason as the answer, so that the retained record explains
        // the termination without the reply.
        EXPECT_NE(log.find("] VESK Helper: terminating the runtime for a safety violation: " + c.message + "\n"),
                  std::string::npos);
    }
}

// What a less trusted program wrote into the record (the DHCP server's
// lease) must not blind the helper to the rest of it: a line it cannot read
// ends a running session, and the rest of the record is still read.
TEST_F(SessionRuntimeTest, AStatusLineThatCannotBeReadIsolatesTheRunningSession) {
    const std::string prefix = "The session's status record could not be read (";
    const std::string suffix = "); emergency isolation and teardown were requested.";
    // 0xff and 0xfe do not occur in UTF-8. 0xc3 opens a character of two bytes that "(" cannot
    // continue. The address ending in x is proper text but no IPv4 address. The third case shows
    // that the key does not matter for the encoding.
    const struct {
        const char* name;
        std::string line;
        std::string why;
    } cases[] = {
        {"an address that is not UTF-8", "phone_address=\xff\xfe\n", "is not UTF-8 text"},
        {"an address that is no address", "phone_address=192.168.2.x\n", "holds a phone address that is no IPv4 address"},
        {"another key's line that is not UTF-8", "detail=caf\xc3(\n", "is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(bundle_.state("ready").c_str());
        ::unlink(bundle_.state("terminated").c_str());
        // This start is accepted because the previous round waited until its session had left
        // manual recovery. Without that wait it would be blocked.
        const std::string id = startReady();
        const std::string status = sessionFile(id, "status");
        const std::string before = readFile(status);
        const std::string why = "line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + " " + c.why;
        // A good line follows the bad one, which lets the test show that reading does not end at
        // the bad one.
        writeFile(status, before + c.line + "phase=active\n");
        const SessionStatusResult result = runtime_->status(OperatorInternetSharingState::inactive);
        EXPECT_EQ(result.message, prefix + why + suffix);
        ASSERT_TRUE(result.snapshot);
        EXPECT_EQ(result.snapshot->lifecycle(), Lifecycle::manualRecoveryRequired);
        // The lines around it are read: the address the runtime reported stays.
        EXPECT_EQ(result.snapshot->phoneAddress(), "192.168.2.2");
        EXPECT_TRUE(waitFor([&] { return exists(bundle_.state("terminated")); }));
        // The log carries the whole text of the answer, the line number included.
        EXPECT_NE(readFile(sessionFile(id, "runtime.log")).find("safety violation: " + prefix + why + suffix), std::string::npos);
        // The runtime tore down and ended; the session is the last one.
        EXPECT_TRUE(waitFor([&] { return runtime_->status(OperatorInternetSharingState::inactive).snapshot->lifecycle() != Lifecycle::manualRecoveryRequired; }));
    }
    // A record that cannot be read at all is no empty one.
    ::unlink(bundle_.state("ready").c_str());
    ::unlink(bundle_.state("terminated").c_str());
    const std::string id = startReady();
    // The record disappears while its session runs. This must not read like an empty record, which
    // would look like a session still starting.
    ASSERT_EQ(::unlink(sessionFile(id, "status").c_str()), 0);
    EXPECT_EQ(runtime_->status(OperatorInternetSharingState::inactive).message, prefix + "the file cannot be read" + suffix);
    EXPECT_TRUE(waitFor([&] { return exists(bundle_.state("terminated")); }));
}

// A status call reads; only the first call that finds a violation records it.
TEST_F(SessionRuntimeTest, AStandingViolationIsRecordedOnceHoweverOftenTheStatusIsAsked) {
    const std::string id = startReady("ignore-term");  // the violation stands: the script stays
    writeFile(bundle_.state("gateway"), "");            // en5 holds the gateway address
    ASSERT_EQ(runtime_->status(OperatorInternetSharingState::inactive).snapshot->lifecycle(), Lifecycle::active);
    system_->change([](auto& f) { f.interfaces_["en5"].mac = "02:00:00:00:00:99"; });
    const std::string log = sessionFile(id, "runtime.log");
    // Counts the records in the log by searching on from one character after each hit. The helper
    // writes the phrase into the line it records for a violation.
    const auto violationLines = [&] {
        std::size_t count = 0;
        const std::string text = readFile(log);
        for (std::size_t at = text.find("safety violation"); at != std::string::npos; at = text.find("safety violation", at + 1))
            ++count;
        return count;
    };
    // Ten polls of the same standing violation each report it, yet together they may leave one
    // line.
    for (int call = 0; call < 10; ++call) {
        const SessionStatusResult result = runtime_->status(OperatorInternetSharingState::inactive);
        ASSERT_TRUE(result.snapshot);
        EXPECT_EQ(result.snapshot->lifecycle(), Lifecycle::manualRecoveryRequired);
    }
    EXPECT_EQ(violationLines(), 1u) << readFile(log);
    // Another violation is news, and is recorded once too.
    for (int call = 0; call < 3; ++call) runtime_->status(OperatorInternetSharingState::active);
    // The hardware address is put back while sharing stays active, so one violation ends and the
    // other stands on. The polls that follow must not record the standing one again.
    system_->change([](auto& f) { f.interfaces_["en5"].mac = "02:00:00:00:00:05"; });
    for (int call = 0; call < 3; ++call) runtime_->status(OperatorInternetSharingState::active);
    // Two in all: the changed address and the active sharing.
    EXPECT_EQ(violationLines(), 2u) << readFile(log);
    ::kill(bundle_.scriptPID(), SIGKILL);
}

TEST_F(SessionRuntimeTest, LocalNetworkSessionsWatchTheirRoutes) {
    // The built-in local network profile takes these as its policy at the start. Without a private
    // resolver the start would be refused, as the refusal cases show.
    network_->resolvers = {"192.168.1.1"};
    network_->bindings = {*OperatorLocalRouteBinding::make("192.168.1.0/24", "en0")};
    bundle_.mode("normal");
    const SessionOperationResult started =
        runtime_->start(request("local-network-rfc1918"), preflight(), bundle_.controller(), {});
    ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted) << started.message;
    ASSERT_TRUE(bundle_.ready());
    EXPECT_EQ(runtime_->status(OperatorInternetSharingState::inactive).snapshot->lifecycle(), Lifecycle::active);
    // The same network is now reached through en1. The address range is unchanged, so it is the
    // interface of the binding that gives the change away.
    network_->bindings = {*OperatorLocalRouteBinding::make("192.168.1.0/24", "en1")};
    EXPECT_EQ(runtime_->status(OperatorInternetSharingState::inactive).message,
              "The Local Network route binding changed; emergency isolation and teardown were requested.");
}

// A session already told to stop may be gone by the next status, so the
// resolver change is watched on a session of its own.
TEST_F(SessionRuntimeTest, LocalNetworkSessionsWatchTheirResolvers) {
    network_->resolvers = {"192.168.1.1"};
    network_->bindings = {*OperatorLocalRouteBinding::make("192.168.1.0/24", "en0")};
    bundle_.mode("normal");
    const SessionOperationResult started =
        runtime_->start(request("local-network-rfc1918"), preflight(), bundle_.controller(), {});
    ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted) << started.message;
    ASSERT_TRUE(bundle_.ready());
    // The routes stay as they were, so the resolver is the only difference the status can report.
    network_->resolvers = {"192.168.1.2"};
    EXPECT_EQ(runtime_->status(OperatorInternetSharingState::inactive).message,
              "The Local Network resolver binding changed; emergency isolation and teardown were requested.");
}

TEST_F(SessionRuntimeTest, AFloodingScriptIsReportedFromABoundedTail) {
    // In this mode the script prints thousands of numbered lines, far more than a snapshot
    // carries.
    startReady("flood");
    const SessionStatusResult result = runtime_->status(OperatorInternetSharingState::inactive);
    ASSERT_TRUE(result.snapshot);
    EXPECT_EQ(result.snapshot->runtimeLogTail().size(), 512u);
    const auto& tail = result.snapshot->runtimeLogTail();
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](const std::string& line) { return line.starts_with("flood 3000 "); }));
    EXPECT_FALSE(std::any_of(tail.begin(), tail.end(), [](const std::string& line) { return line.starts_with("flood 1 "); }));
}

// However many addresses the tables hold, a snapshot lists the first few
// hundred in text order, which every reply and push can carry, and counts
// them all; each table is read once, in the session's anchor.
TEST_F(SessionRuntimeTest, ASnapshotListsTheFirstOfThePublishedAddressesAndCountsThem) {
    startReady();
    std::vector<std::string> published;
    std::string listing;
    for (int i = 0; i < 1000; ++i) {
        published.push_back("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
        listing += "   " + published.back() + "\n";
    }
    system_->change([&](testing::FakeSessionSystem& machine) { machine.allowedTable_ = listing; });
    std::sort(published.begin(), published.end());
    // Marks where the calls of this status begin, so that those made for the start are not
    // counted.
    const std::size_t before = system_->calls().size();
    const SessionStatusResult result = runtime_->status(OperatorInternetSharingState::inactive);
    ASSERT_TRUE(result.snapshot);
    // The first 256 in text order are listed, while the count below gives the full 1000.
    EXPECT_EQ(result.snapshot->allowedServiceAddresses(), std::vector<std::string>(published.begin(), published.begin() + 256));
    EXPECT_EQ(result.snapshot->allowedServiceAddressCount(), std::optional<std::int64_t>(1000));
    const std::vector<std::string> calls = system_->calls();
    // Keeps the pfctl calls made after the mark. A second reading of a table would show up as a
    // third entry.
    std::vector<std::string> tables;
    for (auto call = calls.begin() + static_cast<long>(before); call != calls.end(); ++call)
        if (call->starts_with("pfctl")) tables.push_back(*call);
    // First the names of the tables, then the contents of the one the session publishes. Both
    // calls name the anchor, so nothing outside it is read.
    EXPECT_EQ(tables, (std::vector<std::string>{"pfctl -a com.apple/vesk -s Tables",
                                                "pfctl -a com.apple/vesk -t vesk_downstream_allowed_v4 -T show"}));
    // An ended session lists nothing, and counts nothing.
    system_->change([](testing::FakeSessionSystem& machine) { machine.allowedTable_.clear(); });
    ASSERT_EQ(runtime_->stop(result.snapshot->sessionID(), false).outcome, OperatorHelperOutcome::completed);
    const SessionStatusResult ended = runtime_->status(OperatorInternetSharingState::inactive);
    ASSERT_TRUE(ended.snapshot);
    EXPECT_TRUE(ended.snapshot->allowedServiceAddresses().empty());
    // No value, which is not the same as a count of 0.
    EXPECT_FALSE(ended.snapshot->allowedServiceAddressCount());
}

TEST_F(SessionRuntimeTest, AScriptAskingForManualRecoveryIsNotCheckedButReported) {
    startReady("manual");
    // An unknown sharing state would be a violation in a session that is watched. Here the script
    // has already asked for manual recovery, so its own message is reported.
    const SessionStatusResult result = runtime_->status(OperatorInternetSharingState::unknown);
    ASSERT_TRUE(result.snapshot);
    EXPECT_EQ(result.snapshot->lifecycle(), Lifecycle::manualRecoveryRequired);
    EXPECT_EQ(result.message, "The runtime could not restore forwarding.");
    // The script was not told to end. It had reported the trouble itself, and the helper leaves it
    // as it is.
    EXPECT_FALSE(exists(bundle_.state("terminated")));
}

// ---------------------------------------------------------------------------
// Stop and emergency isolation

// A status whose reads or checks take long (the listing of a huge table,
// say) holds up neither a stop nor an emergency isolation: each answers
// while the status still runs, and the status then answers for the session
// it found, or, when its check judged a session the stop ended meanwhile,
// reports the stopped session as it is, records no violation and signals
// nothing.
TEST_F(SessionRuntimeTest, AStopAnswersWhileAStatusStillReadsOrChecks) {
    // Each case names the tool run at which the status is held, which places the stop either in
    // the reading of the tables or in the check of the interface.
    const struct {
        const char* name;
        const char* tool;
        const char* argument;
        bool emergency;
        bool bindingChanged;
    } cases[] = {
        {"a stop while the status lists the tables", "pfctl", "show", false, false},
        {"an emergency isolation while the status lists the tables", "pfctl", "show", true, false},
        {"a stop while the check of a changed binding runs", "ifconfig", "en5", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(bundle_.state("ready").c_str());
        const std::string id = startReady();
        // Set in every round, so that the ordinary address is back whenever a case does not ask
        // for the changed one.
        const std::string mac = c.bindingChanged ? "02:00:00:00:00:99" : "02:00:00:00:00:05";
        system_->change([&](testing::FakeSessionSystem& machine) { machine.interfaces_["en5"].mac = mac; });
        system_->holdNextRun(c.tool, c.argument);
        auto status = std::async(std::launch::async, [&] { return runtime_->status(OperatorInternetSharingState::inactive); });
        // Waits until the status has really arrived at the held run. A stop sent earlier could
        // slip in ahead of it and prove nothing.
        ASSERT_TRUE(system_->runHeld(20s));
        auto stop = std::async(std::launch::async, [&] { return runtime_->stop(id, c.emergency); });
        const bool answered = stop.wait_for(20s) == std::future_status::ready;
        // Released before the result is asserted. A failed ASSERT leaves the function, and the
        // futures of std::async wait for their threads when they are destroyed, so a run still
        // held would hang the test instead of failing it.
        system_->releaseRun();
        ASSERT_TRUE(answered) << "the stop waited behind the status";
        EXPECT_EQ(stop.get().outcome, OperatorHelperOutcome::completed);
        const SessionStatusResult during = status.get();
        ASSERT_TRUE(during.snapshot);
        EXPECT_EQ(during.snapshot->sessionID(), id);
        if (c.bindingChanged) {
            // The check had the changed address in hand, but the session it judged was already
            // stopped. The answer shows the stopped session, and the log has no violation.
            EXPECT_EQ(during.snapshot->lifecycle(), Lifecycle::stopped);
            EXPECT_TRUE(during.snapshot->teardownVerified());
            EXPECT_EQ(readFile(sessionFile(id, "runtime.log")).find("safety violation"), std::string::npos);
        }
    }
}

// A status of an ended session judges its teardown under the runtime's
// lock: no start changes the machine while it is held to what the session
// left, and no second verification retires the baseline it reads.
TEST_F(SessionRuntimeTest, NoStartRunsWhileAStatusVerifiesTheLastSessionsTeardown) {
    const std::string id = startReady();
    // The session has to be finished, since this test is about the status of a last session and
    // not of a running one.
    ASSERT_EQ(runtime_->stop(id, false).outcome, OperatorHelperOutcome::completed);
    ::unlink(bundle_.state("ready").c_str());
    // Held at a run that comes after the readings the verification takes
    // side by side, so that none of them lands in the count below.
    system_->holdNextRun("pgrep", "-f");
    auto status = std::async(std::launch::async, [&] { return runtime_->status(OperatorInternetSharingState::inactive); });
    ASSERT_TRUE(system_->runHeld(20s));
    // An ordinary start on another thread. It has to wait for the lock that the held status keeps.
    auto start = std::async(std::launch::async, [&] { return startSession(); });
    // Counted while the status is held. If the start got past the lock, its own tool runs would
    // raise the number.
    const std::size_t calls = system_->calls().size();
    // Half a second without an answer is taken as waiting. The unchanged count of calls backs this
    // up, since a start that was merely slow would have run a tool by then.
    const bool waited = start.wait_for(500ms) == std::future_status::timeout;
    EXPECT_EQ(system_->calls().size(), calls) << "the start ran beside the verification";
    // Released before the results are judged, so that both threads can end even when an
    // expectation fails.
    system_->releaseRun();
    EXPECT_TRUE(waited);
    const SessionStatusResult verified = status.get();
    ASSERT_TRUE(verified.snapshot);
    EXPECT_EQ(verified.snapshot->sessionID(), id);
    EXPECT_TRUE(verified.snapshot->teardownVerified());
    // The start was held up and not refused: once the teardown is verified, it goes through.
    EXPECT_EQ(start.get().outcome, OperatorHelperOutcome::accepted);
}

TEST_F(SessionRuntimeTest, StopOutcomes) {
    {
        SCOPED_TRACE("emergency isolation with a clean teardown");
        // The flag asks for emergency isolation, which ends with a message of its own when the
        // teardown verifies.
        const std::string id = startReady();
        const SessionOperationResult result = runtime_->stop(id, true);
        EXPECT_EQ(result.outcome, OperatorHelperOutcome::completed);
        EXPECT_EQ(result.message, "Emergency isolation completed and teardown was verified.");
        ASSERT_TRUE(result.snapshot);
        EXPECT_TRUE(result.snapshot->teardownVerified());
        // A second stop of the same session: blocked, with the stopped session.
        const SessionOperationResult again = runtime_->stop(id, false);
        EXPECT_EQ(again.outcome, OperatorHelperOutcome::blocked);
        EXPECT_EQ(again.message, "The requested session is not the active VESK session.");
        // The session asked for is the last finished one, so the refusal can still show how it
        // ended. A stop of an unknown ID gets no snapshot.
        ASSERT_TRUE(again.snapshot);
        EXPECT_EQ(again.snapshot->lifecycle(), Lifecycle::stopped);
    }
    {
        SCOPED_TRACE("teardown that leaves PF rules");
        ::unlink(bundle_.state("ready").c_str());
        // In this mode the teardown leaves rules behind in the anchor, so the script ends but the
        // verification fails.
        const std::string id = startReady("residue");
        const SessionOperationResult result = runtime_->stop(id, false);
        EXPECT_EQ(result.outcome, OperatorHelperOutcome::failed);
        EXPECT_EQ(result.message, "The runtime stopped but teardown was not verified.");
        ASSERT_TRUE(result.snapshot);
        // An ended runtime does not make a stopped session. With residue found, the session stays
        // at manual recovery, which is what blocks the start below.
        EXPECT_EQ(result.snapshot->lifecycle(), Lifecycle::manualRecoveryRequired);
        EXPECT_EQ(result.snapshot->detail(), "The VESK PF anchor still contains rules, NAT, or allowed addresses after teardown.");
        // The last session now blocks every start until recovery.
        const SessionOperationResult blocked = startSession();
        EXPECT_EQ(blocked.outcome, OperatorHelperOutcome::blocked);
        EXPECT_EQ(blocked.message, "The previous VESK session requires recovery before another session can start.");
    }
}

// The machine outside the anchor as a test sets it; nothing while unreadable.
class SettableHostPath final : public HostPathReader {
public:
    // Hands out a copy of the state under the lock and notes which interface was asked for. An
    // empty optional plays a machine that cannot be read.
    std::optional<HostPathState> read(const std::string& phoneInterface) override {
        std::lock_guard lock(mutex);
        readFor = phoneInterface;
        return state;
    }
    // Takes the same lock as read, so a test can change the machine between operations without
    // racing a reader on another thread.
    void set(std::optional<HostPathState> next) {
        std::lock_guard lock(mutex);
        state = std::move(next);
    }
    std::mutex mutex;
    // A machine with nothing to complain about, and the starting point that the test below copies
    // and departs from.
    std::optional<HostPathState> state = HostPathState{{}, {}, {"en0", "en5"}, {}, {}, {}};
    std::string readFor;
};

// A session's teardown is held to the machine outside the anchor as it was
// before the session: what a process of the session changed there keeps the
// session at manual recovery until it is undone; the first verification
// that passes retires the record, so that the machine's own later changes
// block nothing.
TEST_F(SessionRuntimeTest, TheTeardownIsHeldToTheMachineOutsideTheAnchorAsItWasBeforeTheSession) {
    auto machine = std::make_shared<SettableHostPath>();
    // The reader is the last argument. The empty pointer before it stands where other tests pass a
    // queue of their own.
    runtime_ = std::make_unique<OperatorSessionRuntime>(configuration_, system_, network_, processes_, nullptr, machine);
    // Copied before anything changes, as the state that the teardown is held to.
    const HostPathState clear = *machine->state;
    const std::string id = startReady();
    // The baseline is written before the script is launched, so it shows the machine before the
    // session could have touched it.
    EXPECT_EQ(readFile(sessionFile(id, "path-baseline.json")), HostPathBaseline::encoded(clear));
    EXPECT_EQ(machine->readFor, "en5");
    HostPathState opened = clear;
    // Two differences at once, an address and a packet filter rule. They are reported one at a
    // time, the address first, so each has to be undone for the next message to appear.
    opened.sessionSubnetAddresses = {"lo 192.168.2.1"};
    opened.packetFilterPath = {"nftables table ip shadow, chain post: [{\"masquerade\":null}]"};
    machine->set(opened);

    const SessionOperationResult stopped = runtime_->stop(id, false);
    EXPECT_EQ(stopped.outcome, OperatorHelperOutcome::failed);
    ASSERT_TRUE(stopped.snapshot);
    EXPECT_EQ(stopped.snapshot->lifecycle(), Lifecycle::manualRecoveryRequired);
    EXPECT_EQ(stopped.snapshot->detail(), "An address of the VESK subnet is on an interface that did not hold it before the session.");
    // With the address gone, the rule is the one difference left.
    opened.sessionSubnetAddresses.clear();
    machine->set(opened);
    // The message names the table and the chain and stops there. What the entry holds after its
    // colon, the rule itself, is not repeated.
    EXPECT_EQ(runtime_->verifyRecovery(id).message,
              "Recovery verification did not pass: The packet filter outside the VESK anchor holds a rule for the VESK interface, "
              "subnet or gateway, or a NAT of the subnet, that it did not hold before the session: nftables table ip shadow, chain "
              "post.");
    machine->set(std::nullopt);
    // A machine that cannot be inspected does not pass. Not knowing is reported as a reason of its
    // own.
    EXPECT_EQ(runtime_->verifyRecovery(id).message,
              "Recovery verification did not pass: Could not inspect the packet filter, forwarding or addresses outside the VESK "
              "anchor after teardown.");
    machine->set(clear);
    EXPECT_EQ(runtime_->verifyRecovery(id).outcome, OperatorHelperOutcome::completed);
    // The baseline is gone after the first verification that passed, which is why the later change
    // below is not held against this session.
    EXPECT_FALSE(exists(sessionFile(id, "path-baseline.json")));

    // The machine changes after the verified session: no longer the session's.
    machine->set(opened);
    // The same state that failed the verification before is now ignored, because there is no
    // longer a baseline to compare it with.
    EXPECT_EQ(runtime_->status(OperatorInternetSharingState::inactive).snapshot->lifecycle(), Lifecycle::stopped);
    ::unlink(bundle_.state("ready").c_str());
    const std::string next = startReady();
    // The new session takes the machine as it finds it. The address and the rule set above are
    // part of its baseline, so they count as present before it.
    EXPECT_EQ(readFile(sessionFile(next, "path-baseline.json")), HostPathBaseline::encoded(opened));
    // A machine that cannot be read before launch starts no session.
    ASSERT_EQ(runtime_->stop(next, false).outcome, OperatorHelperOutcome::completed);
    // Without a baseline a teardown could not be judged later, so the start fails before the
    // launch. The refusal is a pre-launch failure and has the matching prefix.
    machine->set(std::nullopt);
    const SessionOperationResult refused = startSession();
    EXPECT_EQ(refused.outcome, OperatorHelperOutcome::failed);
    EXPECT_EQ(refused.message,
              "The controlled runtime could not be started: The Helper could not read the packet filter, forwarding and addresses "
              "before the session.");
}

TEST_F(SessionRuntimeTest, StopOfAnotherSessionLeavesTheActiveOneRunning) {
    startReady();
    // A fresh ID of the proper form, so what is refused is the unknown session and not a malformed
    // name.
    const SessionOperationResult result = runtime_->stop("vesk-" + randomUuidString(), false);
    EXPECT_EQ(result.outcome, OperatorHelperOutcome::blocked);
    // No snapshot, although a session is active: the answer does not hand the running session to a
    // caller who named another.
    EXPECT_FALSE(result.snapshot);
    EXPECT_FALSE(exists(bundle_.state("terminated")));
    EXPECT_EQ(runtime_->status(OperatorInternetSharingState::inactive).snapshot->lifecycle(), Lifecycle::active);
}

TEST_F(SessionRuntimeTest, ARuntimeThatExitsWhileActiveFailsWithoutBlockingTheNextStart) {
    bundle_.mode("exit-active");
    const SessionOperationResult started = startSession();
    ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted);
    const pid_t pid = bundle_.scriptPID();
    // Waits for the end of the script in either of its forms. A process that was reaped makes kill
    // fail. One that ended but was not reaped yet still accepts signal 0 and is told by the state
    // Z in its stat line.
    ASSERT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0 || readFile("/proc/" + std::to_string(pid) + "/stat").find(" Z ") != std::string::npos; }));
    const SessionOperationResult stop = runtime_->stop(started.snapshot->sessionID(), false);
    // The stop comes too late: the runtime had already ended, so the session is the last one and
    // no longer active.
    EXPECT_EQ(stop.outcome, OperatorHelperOutcome::blocked);
    ASSERT_TRUE(stop.snapshot);
    EXPECT_EQ(stop.snapshot->lifecycle(), Lifecycle::failed);
    ::unlink(bundle_.state("ready").c_str());
    // A failed session does not block a start, unlike one that needs manual recovery.
    EXPECT_EQ(startSession().outcome, OperatorHelperOutcome::accepted);
}

TEST_F(SessionRuntimeTest, AScriptThatExitsEarlyFailsTheStop) {
    bundle_.mode("exit-early");
    const SessionOperationResult started = startSession();
    ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted);
    // Whether or not the exit was noticed yet, nothing was torn down verifiably.
    const SessionOperationResult stop = runtime_->stop(started.snapshot->sessionID(), false);
    ASSERT_TRUE(stop.snapshot);
    EXPECT_EQ(stop.snapshot->lifecycle(), Lifecycle::failed);
    // The outcome depends on whether the exit was noticed before the stop, so the test rules out
    // completed instead of naming one result.
    EXPECT_NE(stop.outcome, OperatorHelperOutcome::completed);
}

TEST_F(SessionRuntimeTest, ARuntimeIgnoringTerminationStaysActiveAndNeedsRecovery) {
    // The script will not end, so the stop has to run into its limit. At 300 ms the test does not
    // wait for the usual five seconds.
    configuration_.runtimeStopWait = 300ms;
    runtime_ = makeRuntime();
    const std::string id = startReady("ignore-term");
    const SessionOperationResult result = runtime_->stop(id, false);
    EXPECT_EQ(result.outcome, OperatorHelperOutcome::failed);
    EXPECT_EQ(result.message, "The runtime did not exit after the termination request; manual recovery is required.");
    ASSERT_TRUE(result.snapshot);
    EXPECT_EQ(result.snapshot->lifecycle(), Lifecycle::manualRecoveryRequired);
    // The text of the seeded record. The script has written no detail of its own since, so the
    // last one still stands.
    EXPECT_EQ(result.snapshot->detail(), "Helper created the session record before runtime launch.");
    // The signal did arrive, so the script ignored the request and was not missed by it.
    EXPECT_TRUE(exists(bundle_.state("terminated")));
    // The session is still the active one, and recovery refuses to touch it for as long as it is.
    EXPECT_EQ(runtime_->status(OperatorInternetSharingState::inactive).snapshot->sessionID(), id);
    EXPECT_EQ(runtime_->verifyRecovery(id).outcome, OperatorHelperOutcome::blocked);
    ::kill(bundle_.scriptPID(), SIGKILL);
}

// ---------------------------------------------------------------------------
// Recovery

TEST_F(SessionRuntimeTest, VerifyRecoveryWhileActiveIsBlockedAndLeavesTwoEntries) {
    const std::string id = startReady();
    const SessionOperationResult result = runtime_->verifyRecovery(id);
    EXPECT_EQ(result.outcome, OperatorHelperOutcome::blocked);
    EXPECT_EQ(result.message, "A controlled VESK session is still active; stop it before recovery verification.");
    const std::string log = readFile(sessionFile(id, "runtime.log"));
    // Both entries are there even though the verification was refused, so the log shows each
    // request and its end.
    EXPECT_NE(log.find("] VESK recovery: verify requested\n"), std::string::npos);
    EXPECT_NE(log.find("] VESK recovery: verify finished\n"), std::string::npos);
}

TEST_F(SessionRuntimeTest, RecoveryRemovesTheResidueAndRecordsTheVerifiedStop) {
    const std::string id = startReady("residue");
    ASSERT_EQ(runtime_->stop(id, false).outcome, OperatorHelperOutcome::failed);
    // The session's own gate still runs; a look-alike of another user does too.
    auto gate = sleeper();
    auto lookalike = sleeper();
    // Declares the gate one of the session's own processes. The look-alike is not declared, and
    // that is the sole difference between the two.
    processes_->own(gate->pid());
    system_->change([&](auto& f) {
        f.gates_ = {gate->pid(), lookalike->pid()};
        // Forwarding left on, a second kind of residue besides the rules in the anchor.
        f.sysctl_["net.inet.ip.forwarding"] = "1";
    });
    SessionOperationResult verify = runtime_->verifyRecovery(id);
    EXPECT_EQ(verify.outcome, OperatorHelperOutcome::failed);
    // The verification reports the first problem it finds. It leaves the processes and the
    // forwarding as they are.
    EXPECT_EQ(verify.message, "Recovery verification did not pass: The VESK PF anchor still contains rules, NAT, or allowed "
                              "addresses after teardown.");
    const SessionOperationResult recovered = runtime_->recoverControlledPath(id);
    // Recovery ends the process that belongs to the session. The look-alike is looked at further
    // down.
    EXPECT_FALSE(gate->isRunning());
    EXPECT_EQ(recovered.outcome, OperatorHelperOutcome::completed) << recovered.message;
    EXPECT_EQ(recovered.message, "Controlled-path recovery completed and was independently verified.");
    const auto calls = system_->calls();
    // The three calls below undo the three kinds of residue: the rules of the VESK anchor alone,
    // the forwarding, and the address on the phone's interface.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "pfctl -a com.apple/vesk -F all"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "sysctl -w net.inet.ip.forwarding=0"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ipconfig set en5 NONE"), calls.end());
    const std::string status = readFile(sessionFile(id, "status"));
    // The stop is appended as the last phase, so a reader that takes the last value sees a stopped
    // session after a restart of the helper too.
    EXPECT_TRUE(status.ends_with("phase=stopped\ndetail=Controlled-path recovery completed and was independently verified.\n"));
    const std::string log = readFile(sessionFile(id, "runtime.log"));
    EXPECT_NE(log.find("] VESK recovery: Controlled-path recovery completed and was independently verified.\n"),
              std::string::npos);
    EXPECT_TRUE(log.ends_with("] VESK recovery: controlled-path recovery finished\n"));
    // The look-alike of another user was left alone; the session may start again.
    EXPECT_TRUE(lookalike->isRunning());
    lookalike->signal(SIGKILL);
    ::unlink(bundle_.state("ready").c_str());
    // Recovery has lifted the block that the failed stop had put on new sessions.
    EXPECT_FALSE(startReady().empty());
}

// NetworkManager's hold on the phone's interface, recorded by a runtime that
// then had it left alone: a crash before the runtime handed it back leaves
// the session unverified until recovery has, last of all, and recorded so.
TEST_F(SessionRuntimeTest, RecoveryHandsTheInterfaceBackToNetworkManagerLast) {
    const std::string id = startReady();
    // Fetched while the script runs, to end it below in a way that it cannot handle.
    const pid_t script = bundle_.scriptPID();
    // Appended as the runtime itself would record it. SIGKILL leaves the script no chance to hand
    // the interface back, so the line stands without its counterpart.
    std::ofstream(sessionFile(id, "status"), std::ios::app) << "network_manager_hold=managed\n";
    ::kill(script, SIGKILL);
    // Polls until the helper has noticed the death. A recovery asked for earlier would be blocked
    // by a session that still counts as active.
    ASSERT_TRUE(waitFor([&] { return runtime_->status(OperatorInternetSharingState::inactive).snapshot->lifecycle() == Lifecycle::failed; }));

    const std::string handBack = "network-manager set --phone-interface en5 --managed yes";
    // Makes the hand-back fail, so the recovery has to stop at this step and report that it did
    // not finish.
    system_->change([](auto& f) { f.networkManagerResult_ = {1, "network-manager: NetworkManager does not run\n"}; });
    EXPECT_EQ(runtime_->recoverControlledPath(id).message,
              "Could not remove the identified VESK controlled-path residue; automatic cleanup stopped without touching "
              "unrelated PF rules.");
    // A hand-back that failed must not be recorded as done, or the next recovery would have no
    // reason to try it again.
    EXPECT_EQ(readFile(sessionFile(id, "status")).find("network_manager_hold=restored"), std::string::npos);
    // Once the gateway address is gone.
    const auto calls = system_->calls();
    const auto address = std::find(calls.begin(), calls.end(), "ipconfig set en5 NONE");
    // Compares where the first occurrences lie in the list of calls. A call that is absent would
    // count as the end of the list and pass too, so the line below makes sure that the hand-back
    // was tried.
    EXPECT_LT(address, std::find(calls.begin(), calls.end(), handBack));
    EXPECT_NE(std::find(calls.begin(), calls.end(), handBack), calls.end());
    system_->change([](auto& f) { f.networkManagerResult_ = {0, ""}; });
    const SessionOperationResult recovered = runtime_->recoverControlledPath(id);
    EXPECT_EQ(recovered.message, "Controlled-path recovery completed and was independently verified.");
    // The record of the hold stays in the file, and the hand-back is added as a line of its own
    // after it.
    EXPECT_NE(readFile(sessionFile(id, "status")).find("network_manager_hold=managed\n"), std::string::npos);
    EXPECT_NE(readFile(sessionFile(id, "status")).find("network_manager_hold=restored\n"), std::string::npos);

    // A stop whose teardown did not hand it back is not verified either.
    ::unlink(bundle_.state("ready").c_str());
    const std::string next = startReady();
    // This time the script ends in the regular way, but it does not know of the added line and
    // hands nothing back. The verification of the stop has to notice this.
    std::ofstream(sessionFile(next, "status"), std::ios::app) << "network_manager_hold=managed\n";
    const SessionOperationResult stopped = runtime_->stop(next, false);
    EXPECT_EQ(stopped.outcome, OperatorHelperOutcome::failed);
    ASSERT_TRUE(stopped.snapshot);
    EXPECT_EQ(stopped.snapshot->detail(),
              "NetworkManager was not handed the controlled iPhone interface back as it held it before the session.");
}

TEST_F(SessionRuntimeTest, TheRecordedServicesAndTheGatesTableUpdatesAreFoundWhateverTheyRunAs) {
    const std::string id = startReady();
    ASSERT_EQ(runtime_->stop(id, false).outcome, OperatorHelperOutcome::completed);
    // The gate and the DHCP service the session recorded still run, under
    // accounts of their own, and so does a table update in the gate's session.
    auto gate = sleeper();
    auto dhcp = sleeper();
    auto update = sleeper();
    // The recorded gate and DHCP service count as the session's own. The table update is not
    // declared, and is found through the gate's process session instead.
    processes_->own(gate->pid());
    processes_->own(dhcp->pid());
    // Files the update under the process session led by the gate, keyed by the gate's process ID.
    system_->change([&](auto& f) { f.sessions_[std::to_string(gate->pid())] = {update->pid()}; });
    // Appended after the stop, so these are the last values in the record and the ones the
    // verification reads.
    std::ofstream(sessionFile(id, "status"), std::ios::app)
        << "dns_gate_pid=" << gate->pid() << "\ndhcp_pid=" << dhcp->pid() << "\n";
    const std::string failed = "Recovery verification did not pass: ";
    // The three leftovers are reported one at a time: the DHCP service, then the gate, then the
    // update. Ending each one brings up the next message.
    EXPECT_EQ(runtime_->verifyRecovery(id).message, failed + "An VESK bootpd process is still running after teardown.");
    dhcp->signal(SIGKILL);
    // Waits until the process has really ended. A signal alone would let the next verification
    // still find it.
    dhcp->waitForTermination(5s);
    EXPECT_EQ(runtime_->verifyRecovery(id).message,
              failed + "The recorded restricted DNS gate process is still running after teardown.");
    // A gate that died leaves its update behind.
    gate->signal(SIGKILL);
    gate->waitForTermination(5s);
    // The gate is dead, yet its recorded ID still names the process session that the update runs
    // in.
    EXPECT_EQ(runtime_->verifyRecovery(id).message, failed + "A restricted DNS gate table update is still running after teardown.");

    const SessionOperationResult recovered = runtime_->recoverControlledPath(id);
    EXPECT_EQ(recovered.message, "Controlled-path recovery completed and was independently verified.");
    // The recovery had to end the update itself, since neither the gate nor the script was left to
    // do so.
    EXPECT_FALSE(update->isRunning());
}

// An ID that is not the helper's own form, or one of its form that names no
// session, is answered as unknown; a session whose record lost its phone
// interface is answered as a damaged record alone.
TEST_F(SessionRuntimeTest, SessionIdentifiersThatAreNotTheHelpersOwnNameNoDirectory) {
    // Begins with a blank because it is added to the ordinary message. A damaged record gets the
    // same message without it, which is what tells the two answers apart.
    const std::string unknown = " The helper knows no session of this ID.";
    // Paths that would lead elsewhere, a prefix with no UUID, a UUID in upper case and a bare
    // letter do not have the helper's form. The last one has it, but names no session. All of them
    // must get the same answer.
    for (const std::string id : {"..", "../sessions", "vesk-..", "vesk-0F8FAD5B-D9CB-469F-A165-70867728950E", "x",
                                 "vesk-0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        SCOPED_TRACE(id);
        const SessionOperationResult verified = runtime_->verifyRecovery(id);
        EXPECT_EQ(verified.outcome, OperatorHelperOutcome::failed);
        EXPECT_EQ(verified.message,
                  "The retained VESK recovery record is unavailable; automatic recovery cannot be verified." + unknown);
        EXPECT_EQ(runtime_->recoverControlledPath(id).message,
                  "The retained VESK recovery record is incomplete; automatic cleanup was not attempted." + unknown);
    }
    // No tool was run for any of these IDs, neither to verify nor to clean up.
    EXPECT_TRUE(system_->calls().empty());

    const std::string id = startReady();
    ASSERT_EQ(runtime_->stop(id, false).outcome, OperatorHelperOutcome::completed);
    // The last line of a key wins, so the empty value hides the interface that the seed recorded.
    // Without an interface there is nothing the recovery could be aimed at.
    std::ofstream(sessionFile(id, "status"), std::ios::app) << "phone_interface=\n";
    EXPECT_EQ(runtime_->verifyRecovery(id).message,
              "The retained VESK recovery record is unavailable; automatic recovery cannot be verified.");
    EXPECT_EQ(runtime_->recoverControlledPath(id).message,
              "The retained VESK recovery record is incomplete; automatic cleanup was not attempted.");
}

TEST_F(SessionRuntimeTest, AfterARestartASessionWhoseRuntimeStillRunsBlocksStartUntilRecovered) {
    // The helper dies while the session is active; its runtime does not.
    const std::string id = startReady();
    const pid_t script = bundle_.scriptPID();
    // Lets the process reader recognise the script as the session's. A new helper has no child of
    // its own to ask and depends on the record and the reader.
    processes_->own(script);
    // Stands for the restart: the old runtime is gone, its script runs on, and the new one knows
    // nothing yet.
    runtime_ = makeRuntime();
    // Finds the earlier session in its records on disk. The start below is blocked because of what
    // this call restored.
    runtime_->restoreLastFinishedSession();
    ::unlink(bundle_.state("ready").c_str());
    const SessionOperationResult blocked = startSession();
    EXPECT_EQ(blocked.outcome, OperatorHelperOutcome::blocked);
    EXPECT_EQ(blocked.message, "The previous VESK session requires recovery before another session can start.");
    ASSERT_TRUE(blocked.snapshot);
    EXPECT_EQ(blocked.snapshot->sessionID(), id);
    // Judged by the machine and not by the record: the script's last phase was active, but its
    // process runs without a helper in charge.
    EXPECT_EQ(blocked.snapshot->lifecycle(), Lifecycle::manualRecoveryRequired);
    EXPECT_EQ(runtime_->verifyRecovery(id).message,
              "Recovery verification did not pass: The recorded VESK session runtime is still running after teardown.");

    // Recovery ends the runtime (which tears its path down) before anything else.
    const SessionOperationResult recovered = runtime_->recoverControlledPath(id);
    EXPECT_EQ(recovered.message, "Controlled-path recovery completed and was independently verified.");
    // The script was asked to end and went through its own teardown.
    EXPECT_TRUE(exists(bundle_.state("terminated")));
    EXPECT_EQ(startSession().outcome, OperatorHelperOutcome::accepted);
}

TEST_F(SessionRuntimeTest, AfterARestartAnUnrecoveredSessionStillBlocksStart) {
    // This time the script has ended before the restart, and only its rules in the anchor are
    // left.
    const std::string id = startReady("residue");
    ASSERT_EQ(runtime_->stop(id, false).outcome, OperatorHelperOutcome::failed);
    runtime_ = makeRuntime();
    runtime_->restoreLastFinishedSession();
    ::unlink(bundle_.state("ready").c_str());
    // The new session could run without trouble in this mode, so the refusal is due to the old one
    // alone.
    bundle_.mode("normal");
    const SessionOperationResult blocked = startSession();
    EXPECT_EQ(blocked.outcome, OperatorHelperOutcome::blocked);
    EXPECT_EQ(blocked.message, "The previous VESK session requires recovery before another session can start.");
    ASSERT_TRUE(blocked.snapshot);
    EXPECT_EQ(blocked.snapshot->sessionID(), id);

    // Once recovered, a further restart forgets it and start proceeds.
    ASSERT_EQ(runtime_->recoverControlledPath(id).outcome, OperatorHelperOutcome::completed);
    // A second restart, now with a record that ends in a verified stop. Restoring it must not
    // bring the block back.
    runtime_ = makeRuntime();
    runtime_->restoreLastFinishedSession();
    EXPECT_EQ(startSession().outcome, OperatorHelperOutcome::accepted);
}

// ---------------------------------------------------------------------------
// Readers

TEST(RuntimeReadersTest, StatusFileReading) {
    namespace R = RuntimeReaders;
    // The script appends a phase as it goes on, so the last value of a key is the current one.
    EXPECT_EQ(R::parseStatus("phase=starting\nphase=active\n").phase, "active");
    // An empty detail is an empty text, while an empty address or forwarding value further down
    // counts as not recorded.
    EXPECT_EQ(R::parseStatus("detail=\n").detail, "");
    // The line is split at its first equals sign, so a value may contain more of them.
    EXPECT_EQ(R::parseStatus("detail=a=b=c\n").detail, "a=b=c");
    // Lines without a key or without an equals sign are skipped and leave the phase unset.
    EXPECT_EQ(R::parseStatus("=x\nnoequals\nphase\n").phase, std::nullopt);
    // The detail is cut to 512 characters. The line has no line feed and is still read, since its
    // last character is complete.
    EXPECT_EQ(R::parseStatus("detail=" + std::string(600, 'd')).detail, std::string(512, 'd'));
    EXPECT_EQ(R::parseStatus("phone_address=\noriginal_ipv4_forwarding=\n").phoneAddress, std::nullopt);
    // A process ID has to be a whole number in the range of 32 bits. A sign is allowed: 2147483647
    // is read, one more is not. The lowest value is written as a subtraction because 2147483648
    // does not fit an int before the minus is applied.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> pids{
        {"", std::nullopt}, {"abc", std::nullopt}, {"+42", 42}, {"-7", -7}, {"2147483647", 2147483647},
        {"2147483648", std::nullopt}, {"-2147483648", -2147483647 - 1}, {"4 2", std::nullopt}, {"+", std::nullopt}};
    for (const auto& [text, pid] : pids) EXPECT_EQ(R::parseStatus("dns_gate_pid=" + text).dnsGatePID, pid) << text;

    // Line by line: a line that cannot be read is left out and named, the others are read.
    const RuntimeStatus mixed = R::parseStatus("phase=active\nphone_address=\xff\xfe\ndns_gate_pid=42\nphone_address=10.0.0.300\n");
    EXPECT_EQ(mixed.phase, "active");
    EXPECT_EQ(mixed.dnsGatePID, 42);
    EXPECT_EQ(mixed.phoneAddress, std::nullopt);
    EXPECT_EQ(mixed.unreadable, "line 2 is not UTF-8 text");
    EXPECT_EQ(R::parseStatus("phone_address=192.168.2.7\nphone_address=host *\n").unreadable,
              "line 2 holds a phone address that is no IPv4 address");
    EXPECT_EQ(R::parseStatus("phase=active\ndetail=caf\xc3\xa9\n").unreadable, std::nullopt);
    // A last line still being written (no line feed yet, its last character cut) is not yet a line.
    const RuntimeStatus writing = R::parseStatus("phase=active\ndetail=caf\xc3");
    // The byte 0xc3 could still be completed by the next write, so the record is not called
    // unreadable and the detail is left out for now.
    EXPECT_EQ(writing.unreadable, std::nullopt);
    EXPECT_EQ(writing.detail, std::nullopt);
    // 0xff cannot begin a character, so no further write could mend this line and it is reported
    // at once.
    EXPECT_EQ(R::parseStatus("phase=active\ndetail=caf\xff").unreadable, "line 2 is not UTF-8 text");
    // The same cut character as above, but the line feed says that the line is finished.
    EXPECT_EQ(R::parseStatus("detail=caf\xc3\n").unreadable, "line 1 is not UTF-8 text");
    EXPECT_EQ(R::readStatus("/nonexistent/status").unreadable, "the file cannot be read");
}

TEST(RuntimeReadersTest, LifecycleMapping) {
    namespace R = RuntimeReaders;
    // Each row holds the phase, the lifecycle while the process runs and the one after it has
    // ended. "stopped" counts as stopping until the process is gone. Of the ended ones, "stopped"
    // and "manual_recovery_required" keep their meaning and the rest are failures. An unknown
    // spelling such as "Active" is treated like a phase that is absent.
    const std::vector<std::tuple<std::optional<std::string>, Lifecycle, Lifecycle>> table{
        {std::nullopt, Lifecycle::starting, Lifecycle::failed},
        {"awaiting_lease", Lifecycle::awaitingLease, Lifecycle::failed},
        {"active", Lifecycle::active, Lifecycle::failed},
        {"stopping", Lifecycle::stopping, Lifecycle::failed},
        {"stopped", Lifecycle::stopping, Lifecycle::stopped},
        {"manual_recovery_required", Lifecycle::manualRecoveryRequired, Lifecycle::manualRecoveryRequired},
        {"failed", Lifecycle::starting, Lifecycle::failed},
        {"Active", Lifecycle::starting, Lifecycle::failed},
    };
    // The second argument says whether the process still runs. The same phase is asked for both
    // ways.
    for (const auto& [phase, running, ended] : table) {
        EXPECT_EQ(R::lifecycle(phase, true), running) << phase.value_or("<absent>");
        EXPECT_EQ(R::lifecycle(phase, false), ended) << phase.value_or("<absent>");
    }
}

TEST(RuntimeReadersTest, ToolOutputReaders) {
    namespace R = RuntimeReaders;
    // Blanks around the address do not matter, and the result is in lower case, so that two
    // readings can be compared as text.
    EXPECT_EQ(R::interfaceHardwareAddress("en5: flags\n   ether   0A:1B:2C:3D:4E:5F  \n"), "0a:1b:2c:3d:4e:5f");
    // One digit too few here and one too many below. Neither is cut or padded into an address.
    EXPECT_EQ(R::interfaceHardwareAddress("\tether 0a:1b:2c:3d:4e:5\n"), std::nullopt);
    EXPECT_EQ(R::interfaceHardwareAddress("\tether 0a:1b:2c:3d:4e:5ff\n"), std::nullopt);
    // The first ether line decides. A good one after it does not make up for a bad one.
    EXPECT_EQ(R::interfaceHardwareAddress("\tether 0a:1b:2c:3d:4e:5g\n\tether 0a:1b:2c:3d:4e:5f\n"), std::nullopt);
    EXPECT_FALSE(R::holdsGatewayAddress("\tinet 192.168.2.10 netmask 0xffffff00\n"));
    EXPECT_TRUE(R::holdsGatewayAddress("\tinet 192.168.2.1 netmask 0xffffff00\n"));
    // Blanks and a prefix length after the slash are taken off. Leading zeros are kept as written,
    // as the next line shows.
    EXPECT_EQ(R::normalizedIPv4Address(" 10.0.0.2/32 \n"), "10.0.0.2");
    EXPECT_EQ(R::normalizedIPv4Address("010.0.0.2"), "010.0.0.2");
    // A part above 255, too few or too many parts, an empty part, no address before the slash, and
    // letters.
    for (const char* bad : {"256.0.0.1", "1.2.3", "1..2.3", "/24", "a.b.c.d", "1.2.3.4.5"})
        EXPECT_EQ(R::normalizedIPv4Address(bad), std::nullopt) << bad;
    // The ending has to be a port: 0 and 65536 lie outside the range and x is no number. The table
    // with another prefix is ignored. The table of allowed addresses comes first although the
    // listing does not name it.
    EXPECT_EQ(R::publishedPFTableNames("vesk_srv_t0 vesk_srv_t65536 vesk_srv_tx other_t80\n  vesk_srv_u53\n"),
              (std::vector<std::string>{"vesk_downstream_allowed_v4", "vesk_srv_u53"}));
    // pfctl prints these notices on systems without ALTQ. They are no rules, so an output of
    // nothing else counts as empty.
    EXPECT_TRUE(R::pfOutputIsEmpty("No ALTQ support in kernel\nALTQ related functions disabled\n"));
    EXPECT_FALSE(R::pfOutputIsEmpty("pass all\n"));
    // Every table of a listing, each to be shown; a line that names no table makes the listing unreadable.
    EXPECT_EQ(R::pfTableNames("No ALTQ support in kernel\n  vesk_srv_t80\nother-table\n\n"),
              (std::vector<std::string>{"vesk_srv_t80", "other-table"}));
    // An empty listing is a valid answer of no tables, unlike the unreadable ones below, which
    // give no list at all.
    EXPECT_EQ(R::pfTableNames(""), std::vector<std::string>{});
    // Two words on a line, a character that no table name has, and a name of 32 characters, one
    // more than PF allows.
    for (const std::string& unreadable : {std::string("two words\n"), std::string("vesk;\n"), std::string(32, 't')})
        EXPECT_EQ(R::pfTableNames(unreadable), std::nullopt) << unreadable;
    // 0 and 1 are left out, since a signal to 0 would reach the caller's own process group and 1
    // is the init process. Words that are no number are skipped and the reading goes on.
    EXPECT_EQ(R::processIDs("0 1\n42\tabc 7\n"), (std::vector<pid_t>{42, 7}));
}

TEST(RuntimeReadersTest, LinksOverThePhonesInterfaceAndTheDHCPNamespaceID) {
    namespace R = RuntimeReaders;
    // As "ip -d -o link show" prints them: "\" and four blanks between a link's parts.
    const auto link = [](const std::string& header, const std::string& kind) {
        // Builds one line of the listing from the part up to the flags and the kind of the link,
        // so that a case spells out only what it is about.
        return header + " mtu 1500 qdisc noop state DOWN\\    link/ether 02:00:00:00:00:05 brd ff:ff:ff:ff:ff:ff\\    " + kind +
               " addrgenmode eui64\n";
    };
    // A link stands over en5 when en5 follows the last @ of its name, so "a@b@en5" is the link
    // "a@b". en50 merely begins alike and must not match. The two ends of a veth pair name each
    // other and are no links over one another. A bridge counts when en5 names it as its master.
    const struct {
        const char* name;
        std::string listing;
        std::vector<std::string> links;
    } cases[] = {
        {"the phone's interface alone, its veth peer in another namespace", link("5: en5@if4: <UP>", "veth"), {}},
        {"its veth peer beside it", link("4: en5-peer@en5: <UP>", "veth") + link("5: en5@en5-peer: <UP>", "veth"), {}},
        {"a MAC VLAN over it", link("5: en5: <UP>", "") + link("7: mv0@en5: <UP>", "macvlan mode private"), {"mv0"}},
        {"a VLAN over it, named with an @", link("8: a@b@en5: <UP>", "vlan protocol 802.1Q id 7"), {"a@b"}},
        {"a link over another interface", link("9: mv1@en50: <UP>", "macvlan mode bridge"), {}},
        {"its master", link("5: en5@if4: <UP> mtu 1500 master br0", "veth") + link("6: br0: <UP>", "bridge"), {"br0"}},
        {"another interface's master", link("3: en0: <UP> master br0", ""), {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(R::linksOver(c.listing, "en5"), c.links) << c.name;

    // Read as a number like the process IDs, and an empty value means that none was recorded.
    EXPECT_EQ(R::parseStatus("dhcp_namespace_id=1073742108\n").dhcpNamespaceID, 1073742108);
    EXPECT_EQ(R::parseStatus("dhcp_namespace_id=\n").dhcpNamespaceID, std::nullopt);
    // The ID has to match as a whole number. 10737421080 is the same digits with a 0 added, and is
    // refused below.
    EXPECT_TRUE(R::listsNamespaceID("nsid 0 \nnsid 1073742108 (iproute2 netns name: x)\n", 1073742108));
    EXPECT_TRUE(R::listsNamespaceID("nsid 1073742108 \n", 1073742108));
    EXPECT_FALSE(R::listsNamespaceID("nsid 10737421080 \nnsid 7 \n", 1073742108));
    EXPECT_FALSE(R::listsNamespaceID("", 1073742108));
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// A tcpdump stand-in that records its arguments and environment, writes a
// classic pcap header to the file after -w and exits, or stays until signalled.
std::string fakeTcpdump(const std::string& directory, bool stays) {
    const std::string path = directory + "/tcpdump";
    writeFile(path,
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + directory + "/tcpdump.args\nenv > " + directory +
                  "/tcpdump.env\nwhile [ \"$1\" != -w ]; do shift; done\n"
                  "printf '\\324\\303\\262\\241\\002\\000\\004\\000\\000\\000\\000\\000\\000\\000\\000\\000\\200\\000\\000\\000\\001\\000\\000\\000' > \"$2\"\n" +
                  (stays ? std::string("trap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n") : std::string()),
              0755);
    return path;
}

TEST_F(SessionRuntimeTest, ABoundedCaptureRunsTcpdumpWithItsBoundsAndIsFinalisedOnce) {
    configuration_.tcpdump = fakeTcpdump(bundle_.base(), false);
    runtime_ = makeRuntime();
    const std::string id = startReady();
    // A capture belongs to the active session, and another ID is refused before any tool is run
    // for it.
    EXPECT_EQ(runtime_->startBoundedCapture("vesk-other").outcome, OperatorHelperOutcome::blocked);
    const SessionOperationResult started = runtime_->startBoundedCapture(id);
    ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted) << started.message;
    EXPECT_EQ(started.message,
              "Bounded downstream DNS/DHCP capture started; it stops after 256 packets or 60 seconds and excludes the Mac control plane.");
    const std::string capture = sessionFile(id, "downstream-capture.pcap");
    // Waits for all 24 bytes of the header. The file exists from the moment the shell opens it,
    // which is a little earlier.
    ASSERT_TRUE(waitFor([&] { return exists(capture) && fs::file_size(capture) == 24; }));
    // The bounds are part of the command itself: 128 bytes of each packet, 256 packets, and a
    // filter that lets DNS and DHCP through. They hold even without the helper's timer.
    EXPECT_EQ(readFile(bundle_.base() + "/tcpdump.args"),
              "-i\nen5\n-n\n-s\n128\n-c\n256\n-w\n" + capture + "\nudp port 53 or udp port 67 or udp port 68\n");
    std::vector<std::string> environment;
    std::istringstream env(readFile(bundle_.base() + "/tcpdump.env"));
    for (std::string line; std::getline(env, line);)
        if (line != "PWD=" + fs::current_path().string() && !line.starts_with("SHLVL=") && !line.starts_with("_=")) environment.push_back(line);
    EXPECT_EQ(environment, std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});

    // The next operation's snapshot finalises the ended capture.
    std::optional<OperatorSessionSnapshot> snapshot;
    ASSERT_TRUE(waitFor([&] {
        // Asking for the status is what finalises the capture. The loop goes on until either the
        // metadata or a failure is there, as the process may have ended shortly before.
        snapshot = runtime_->status(OperatorInternetSharingState::inactive).snapshot;
        return snapshot && !snapshot->captureInProgress() && (snapshot->captureFailure() || snapshot->captureMetadata());
    }));
    ASSERT_TRUE(snapshot->captureMetadata());
    EXPECT_FALSE(snapshot->captureFailure());
    // The file holds a header and no packet.
    EXPECT_EQ(snapshot->captureMetadata()->packetCount, 0);
    EXPECT_EQ(snapshot->captureMetadata()->downstreamInterfaceIdentity, "en5");
    // The digest in the metadata is that of the file as it lies on disk.
    EXPECT_EQ(snapshot->captureMetadata()->sha256, StableHash::sha256Hex(byteSpan(readFile(capture))));
    const std::string metadata = readFile(sessionFile(id, "capture-metadata.json"));
    // The metadata is also written beside the capture, and both have to say the same.
    EXPECT_EQ(json::decode<SessionCaptureMetadata>(metadata, json::standardForm).value(), *snapshot->captureMetadata());

    // The capture has ended, but its file is still there. A new one would overwrite evidence, so
    // it is refused.
    const SessionOperationResult second = runtime_->startBoundedCapture(id);
    EXPECT_EQ(second.outcome, OperatorHelperOutcome::failed);
    EXPECT_EQ(second.message, "The helper rejected an existing capture artifact path.");
}

TEST_F(SessionRuntimeTest, TheCaptureTimerEndsItsCaptureAndFinalisationNeverOverwritesMetadata) {
    configuration_.tcpdump = fakeTcpdump(bundle_.base(), true);
    configuration_.captureDuration = 300ms;
    runtime_ = makeRuntime();
    const std::string id = startReady();
    // Planted before the capture starts, to show what the finalisation does when the place of its
    // metadata is taken.
    writeFile(sessionFile(id, "capture-metadata.json"), "earlier");
    ASSERT_EQ(runtime_->startBoundedCapture(id).outcome, OperatorHelperOutcome::accepted);
    // Refused because the first capture is still running, which the snapshot below confirms. The
    // refusal for an existing file has another message.
    const SessionOperationResult running = runtime_->startBoundedCapture(id);
    EXPECT_EQ(running.outcome, OperatorHelperOutcome::blocked);
    EXPECT_EQ(running.message, "A bounded downstream capture is already running for this session.");
    ASSERT_TRUE(running.snapshot && running.snapshot->captureInProgress());
    std::optional<OperatorSessionSnapshot> snapshot;
    ASSERT_TRUE(waitFor([&] {
        snapshot = runtime_->status(OperatorInternetSharingState::inactive).snapshot;
        // Ended and finalised: a snapshot taken as the capture ends may show
        // neither its metadata nor its failure yet.
        return snapshot && !snapshot->captureInProgress() && (snapshot->captureFailure() || snapshot->captureMetadata());
    }));
    EXPECT_FALSE(snapshot->captureMetadata());
    // The capture itself went well. It is reported as failed because its metadata could not be
    // stored, and the earlier file keeps its contents.
    EXPECT_EQ(snapshot->captureFailure(), std::optional<std::string>("metadataAlreadyExists"));
    EXPECT_EQ(readFile(sessionFile(id, "capture-metadata.json")), "earlier");
}

// The threads of this process.
std::size_t threadCount() {
    // Linux lists one entry here for each thread of the process.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST_F(SessionRuntimeTest, TheCaptureTimerIsQueuedWorkThatFiresWhenDue) {
    configuration_.tcpdump = fakeTcpdump(bundle_.base(), true);
    configuration_.captureDuration = 5s;
    // A queue whose time moves when the test says so, so a limit of five seconds costs no waiting
    // and can be tested to the millisecond.
    const auto queue = std::make_shared<ManualDispatchQueue>();
    runtime_ = std::make_unique<OperatorSessionRuntime>(configuration_, system_, network_, processes_, queue);
    const std::string id = startReady();
    ASSERT_EQ(runtime_->startBoundedCapture(id).outcome, OperatorHelperOutcome::accepted);
    ASSERT_TRUE(waitFor([&] { return exists(sessionFile(id, "downstream-capture.pcap")); }));
    // The stop timer is one piece of queued work.
    EXPECT_EQ(queue->pending(), 1u);
    // One millisecond short of the limit the capture still has to be running.
    queue->advance(5s - 1ms);
    std::optional<OperatorSessionSnapshot> snapshot = runtime_->status(OperatorInternetSharingState::inactive).snapshot;
    ASSERT_TRUE(snapshot && snapshot->captureInProgress());
    queue->advance(1ms);
    // The timer has fired and has not queued itself again.
    EXPECT_EQ(queue->pending(), 0u);
    ASSERT_TRUE(waitFor([&] {
        snapshot = runtime_->status(OperatorInternetSharingState::inactive).snapshot;
        return snapshot && !snapshot->captureInProgress() && (snapshot->captureFailure() || snapshot->captureMetadata());
    }));
    EXPECT_TRUE(snapshot->captureMetadata()) << snapshot->captureFailure().value_or("");
}

TEST_F(SessionRuntimeTest, NoCaptureTimerOutlivesTheStopOfItsSession) {
    configuration_.tcpdump = fakeTcpdump(bundle_.base(), false);
    // Far longer than the test runs, so the timer cannot disappear by firing. If it is gone after
    // the stop, the stop removed it.
    configuration_.captureDuration = 1h;
    // On a queue the test drives: the stop leaves nothing queued.
    const auto queue = std::make_shared<ManualDispatchQueue>();
    runtime_ = std::make_unique<OperatorSessionRuntime>(configuration_, system_, network_, processes_, queue);
    const std::string id = startReady();
    ASSERT_EQ(runtime_->startBoundedCapture(id).outcome, OperatorHelperOutcome::accepted);
    ASSERT_TRUE(waitFor([&] { return exists(sessionFile(id, "downstream-capture.pcap")); }));
    EXPECT_EQ(queue->pending(), 1u);
    const SessionOperationResult stopped = runtime_->stop(id, false);
    EXPECT_EQ(stopped.outcome, OperatorHelperOutcome::completed) << stopped.message;
    EXPECT_EQ(queue->pending(), 0u);
}

TEST_F(SessionRuntimeTest, NoThreadWaitsForTheTimeOfACaptureThatEnded) {
    configuration_.tcpdump = fakeTcpdump(bundle_.base(), false);
    configuration_.captureDuration = 1h;
    runtime_ = makeRuntime();
    // Counted after the runtime was made, so that threads it keeps for itself are part of the
    // number and only what the session adds is measured.
    const std::size_t before = threadCount();
    const std::string id = startReady();
    ASSERT_EQ(runtime_->startBoundedCapture(id).outcome, OperatorHelperOutcome::accepted);
    ASSERT_TRUE(waitFor([&] { return exists(sessionFile(id, "downstream-capture.pcap")); }));
    const SessionOperationResult stopped = runtime_->stop(id, false);
    EXPECT_EQ(stopped.outcome, OperatorHelperOutcome::completed) << stopped.message;
    // A thread needs a moment to end, so the count is polled. One that slept for the hour of the
    // capture would keep it too high.
    EXPECT_TRUE(waitFor([&] { return threadCount() == before; })) << threadCount() << " threads, " << before << " before";
}

// Whatever a capture's start, a diagnostic or an evidence export still
// reads or packs (the tables for its reply, the archive), a stop and an
// emergency isolation answer meanwhile; the operation then answers whole:
// an export of the session being stopped is the archive it announces.
TEST_F(SessionRuntimeTest, AStopAnswersWhileACaptureStartADiagnosticOrAnExportStillReads) {
    // A capture that stays open until it is signalled, so that the first case has a running one
    // when the stop arrives.
    configuration_.tcpdump = fakeTcpdump(bundle_.base(), true);
    runtime_ = makeRuntime();
    // Gives each export a request name of its own. The number also finds the archive of the export
    // that ran last.
    int exports = 0;
    // The tool and the argument choose where the operation is held: pfctl show while its reply
    // reads the tables, tar while the archive is packed. The export is held at both places, in two
    // cases.
    const struct {
        const char* name;
        const char* tool;
        const char* argument;
        bool emergency;
        std::function<SessionOperationResult(const std::string&)> operation;
        OperatorHelperOutcome outcome;
    } cases[] = {
        {"a capture's start", "pfctl", "show", false, [&](const std::string& id) { return runtime_->startBoundedCapture(id); },
         OperatorHelperOutcome::accepted},
        {"a diagnostic", "pfctl", "show", true,
         [&](const std::string& id) { return runtime_->runDiagnostic(id, OperatorDiagnosticRecipeID::runtimeTail); },
         OperatorHelperOutcome::completed},
        {"an export's archive", "tar", "-czf", false,
         [&](const std::string& id) { return runtime_->exportEvidence(id, "export-" + std::to_string(++exports), {}); },
         OperatorHelperOutcome::completed},
        {"an export's reply", "pfctl", "show", true,
         [&](const std::string& id) { return runtime_->exportEvidence(id, "export-" + std::to_string(++exports), {}); },
         OperatorHelperOutcome::completed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(bundle_.state("ready").c_str());
        const std::string id = startReady();
        system_->holdNextRun(c.tool, c.argument);
        auto operation = std::async(std::launch::async, [&] { return c.operation(id); });
        // The operation has to be inside the held run before the stop is sent, or the two would
        // merely follow one another.
        ASSERT_TRUE(system_->runHeld(20s));
        auto stop = std::async(std::launch::async, [&] { return runtime_->stop(id, c.emergency); });
        const bool answered = stop.wait_for(20s) == std::future_status::ready;
        // Both threads can end from here on, whatever the expectations say.
        system_->releaseRun();
        EXPECT_TRUE(answered) << "the stop waited behind " << c.name;
        EXPECT_EQ(stop.get().outcome, OperatorHelperOutcome::completed);
        const SessionOperationResult result = operation.get();
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        ASSERT_TRUE(result.snapshot);
        EXPECT_EQ(result.snapshot->sessionID(), id);
        // Only the exports announce a digest, so the other operations are done at this point.
        if (!result.evidenceArchiveSHA256) continue;
        // Frozen whole: the archive the reply announces, byte for byte.
        const std::string archive = sessionFile(id, ".evidence-export-export-" + std::to_string(exports) + ".tar.gz");
        EXPECT_EQ(StableHash::sha256Hex(byteSpan(readFile(archive))), *result.evidenceArchiveSHA256);
        // Size and digest are compared with the file on disk, so an archive that was changed by
        // the stop after it was announced would show.
        EXPECT_EQ(result.evidenceArchiveSize, static_cast<std::int64_t>(fs::file_size(archive)));
    }
}

TEST_F(SessionRuntimeTest, ACaptureFileOfTheLimitIsReadAndOneByteMoreIsTooLarge) {
    // The stand-in pads its file with zeros to the size; zero padding is no
    // packet record, so a file within the limit fails on its packets instead.
    struct Case {
        std::int64_t size;
        bool tooLarge;
    };
    // 524288 bytes are 512 KiB. That size is still read and one byte more is not.
    for (const Case c : {Case{524288, false}, Case{524289, true}}) {
        const std::string tool = bundle_.base() + "/tcpdump-" + std::to_string(c.size);
        // truncate sets the size of the file without writing data, and the kernel shows the gap as
        // zeros.
        writeFile(tool,
                  "#!/bin/sh\nwhile [ \"$1\" != -w ]; do shift; done\ntruncate -s " + std::to_string(c.size) + " \"$2\"\n",
                  0755);
        // A tool for each size, and a new runtime that is built with it.
        configuration_.tcpdump = tool;
        runtime_ = makeRuntime();
        const std::string id = startReady();
        ASSERT_EQ(runtime_->startBoundedCapture(id).outcome, OperatorHelperOutcome::accepted) << c.size;
        std::optional<OperatorSessionSnapshot> snapshot;
        ASSERT_TRUE(waitFor([&] {
            snapshot = runtime_->status(OperatorInternetSharingState::inactive).snapshot;
            return snapshot && !snapshot->captureInProgress() &&
                   (snapshot->captureFailure() || snapshot->captureMetadata());
        })) << c.size;
        EXPECT_FALSE(snapshot->captureMetadata()) << c.size;
        ASSERT_TRUE(snapshot->captureFailure()) << c.size;
        // Both captures fail, so the reason is what is tested: too large for the second, and
        // another one for the first, whose contents were looked at.
        EXPECT_EQ(*snapshot->captureFailure() == "captureTooLarge", c.tooLarge) << c.size << ": " << *snapshot->captureFailure();
        // The file is kept at its full size, and a refused capture is not cut to the limit.
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(sessionFile(id, "downstream-capture.pcap"))), c.size);
        runtime_->stop(id, false);
    }
}

// Debian's tcpdump, where the runtime runs it without being told, on a veth
// end named like the phone's interface, in a network of the test's own: the
// DNS queries sent out through it are in the finalised capture.
TEST_F(SessionRuntimeTest, DebiansTcpdumpCapturesTheQueriesLeavingThePhoneInterface) {
    // The one test that needs the real program. Where it is not installed, the test is skipped and
    // not failed.
    if (!exists("/usr/bin/tcpdump")) GTEST_SKIP() << "tcpdump is not installed";
    VESK_IN_PRIVATE_NAMESPACE();
    // 192.168.77.9 is a neighbour beyond en5, so queries to it leave through en5.
    ASSERT_EQ(testing::shell("ip link add en5 type veth peer name vp0 && ip link set en5 up && ip link set vp0 up && "
                             "ip addr add 192.168.77.2/24 dev en5 && "
                             "ip neigh add 192.168.77.9 lladdr 02:00:00:00:00:09 dev en5 nud permanent"),
              0);
    // The queries are few and the packet limit of 256 may not be reached, so this time is what
    // ends the capture.
    configuration_.captureDuration = 3s;
    runtime_ = makeRuntime();
    const std::string id = startReady();
    const SessionOperationResult started = runtime_->startBoundedCapture(id);
    ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted) << started.message;

    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in resolver{};
    resolver.sin_family = AF_INET;
    // Port 53 is what the capture's filter lets through.
    resolver.sin_port = htons(53);
    ::inet_pton(AF_INET, "192.168.77.9", &resolver.sin_addr);
    // Queries until the stop timer has ended tcpdump, so some arrive after it listens.
    std::optional<OperatorSessionSnapshot> snapshot;
    ASSERT_TRUE(waitFor(
        [&] {
            const char query[] = "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x07example\x03org\x00\x00\x01\x00\x01";
            ::sendto(sender, query, sizeof query - 1, 0, reinterpret_cast<const sockaddr*>(&resolver), sizeof resolver);
            snapshot = runtime_->status(OperatorInternetSharingState::inactive).snapshot;
            return snapshot && !snapshot->captureInProgress() && (snapshot->captureFailure() || snapshot->captureMetadata());
        },
        20s));
    ::close(sender);
    ASSERT_TRUE(snapshot->captureMetadata()) << snapshot->captureFailure().value_or("");
    // At least one query was seen on its way out. How many depends on when tcpdump began to
    // listen, so the test names no exact number.
    EXPECT_GT(snapshot->captureMetadata()->packetCount, 0);
    // The bound given to tcpdump on its command line.
    EXPECT_LE(snapshot->captureMetadata()->packetCount, 256);
    EXPECT_EQ(snapshot->captureMetadata()->downstreamInterfaceIdentity, "en5");
    EXPECT_EQ(snapshot->captureMetadata()->sha256, StableHash::sha256Hex(byteSpan(readFile(sessionFile(id, "downstream-capture.pcap")))));
    runtime_->stop(id, false);
}

}  // namespace
}  // namespace vesk
