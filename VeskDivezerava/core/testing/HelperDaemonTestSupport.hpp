#pragma once
// Shared by the tests that talk to the built helper daemon: the daemon
// started as root on a socket of the test's own, and the console run as a
// copy of the test program inside a root-owned application bundle, as the
// helper requires of its peer. The copy learns what to do from environment
// variables the test sets for it alone.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "platform/codesign/testing/SealedTestBundle.hpp"
#include "platform/defaults/testing/InMemoryUserDefaults.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/mainqueue/RunLoopMainQueue.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/savepanel/testing/FakeSavePanel.hpp"

extern char** environ;

namespace vesk::testing {

// The daemon built beside this test program: the program lives in
// <build>/VeskDivezerava/<directory>, the daemon in <build>/helper.
inline std::string builtHelperDaemon() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().string() +
           "/helper/com.tessaline.nodus.helper";
}

// The daemon listening on "<directory>/helper.sock" with any further
// options; stopped with SIGTERM and reaped when the object goes.
class HelperDaemonProcess {
public:
    explicit HelperDaemonProcess(const std::string& directory, const std::vector<std::string>& options = {},
                                 const std::string& daemon = builtHelperDaemon())
        : socketPath_(directory + "/helper.sock") {
        std::vector<std::string> arguments = {daemon, "--socket=" + socketPath_};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, daemon.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 1000 && !std::filesystem::exists(socketPath_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~HelperDaemonProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    HelperDaemonProcess(const HelperDaemonProcess&) = delete;
    HelperDaemonProcess& operator=(const HelperDaemonProcess&) = delete;

    bool listening() const { return pid_ > 0 && std::filesystem::exists(socketPath_); }
    const std::string& socketPath() const { return socketPath_; }

private:
    std::string socketPath_;
    pid_t pid_ = -1;
};

// Runs a copy of this program from a sealed bundle identified as the console,
// with `variables` set for it, and returns what it printed.
inline CommandResult runAsSealedConsole(const std::vector<std::pair<std::string, std::string>>& variables,
                                        std::chrono::seconds timeout = std::chrono::seconds(60)) {
    SealedTestBundle bundle("VeskDivezerava", "com.tessaline.nodus.divezerava",
                            std::filesystem::read_symlink("/proc/self/exe"));
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
    CommandResult result = PosixToolRunner(timeout).run(bundle.executable(), {});
    for (const auto& [name, value] : variables) ::unsetenv(name.c_str());
    return result;
}

// A finished session's directory under `root` (created owner-only), as a
// session that failed leaves it; returns the session's ID.
inline std::string writeRetainedSession(const std::string& root) {
    const std::string id = "vesk-" + randomUuidString(UuidCase::lower);
    const std::string session = root + "/" + id;
    std::filesystem::create_directories(session);
    ::chmod(root.c_str(), 0700);
    const auto write = [&](const char* name, const std::string& text) {
        const std::string path = session + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), 0600);
    };
    OperatorSessionProfileReceipt receipt;
    receipt.sessionID = id;
    receipt.profileID = "apple-activation";
    receipt.verifiedAt = "2026-12-15T09:41:07Z";
    write("profile-receipt.json", json::encode(receipt, json::stableForm).value());
    write("start-attempt.json", "{\"schema_version\":\"1\",\"session_id\":\"" + id + "\"}");
    write("status", "phase=failed\nphone_interface=en5\nupstream_interface=en0\ndetail=runtime ended\n");
    write("runtime.log", "[2026-12-15T09:41:07Z] VESK Helper: Helper launching the audited runtime.\n");
    write("dns.log", "ALLOW albert.apple.com A\n");
    return id;
}

// The real channel, counting the first replies of state subscriptions and
// keeping what the helper announced for an evidence export, and when.
class RecordingHelperConnector final : public HelperConnector {
public:
    using Clock = std::chrono::steady_clock;
    explicit RecordingHelperConnector(std::string path) : inner_(std::move(path)) {}
    HelperConnectionPtr connect(HelperConnectionHandlers handlers) override {
        struct Recording final : HelperConnection {
            Recording(HelperConnectionPtr inner, RecordingHelperConnector& owner) : inner(std::move(inner)), owner(owner) {}
            void perform(Bytes request, std::function<void(const Bytes&)> reply) override {
                // Only an export's reply is decoded here, known by its small
                // request: reading every archive block twice would time the
                // recorder, not the console.
                const bool isExport = request.asText().find("\"EXPORT_EVIDENCE\"") != std::string_view::npos;
                inner->perform(std::move(request), [this, reply, isExport](const Bytes& bytes) {
                    if (!isExport) return reply(bytes);
                    if (auto decoded = decodeHelperResponse(bytes);
                        decoded && decoded->operation == OperatorHelperOperation::exportEvidence &&
                        decoded->evidenceArchiveSize && decoded->evidenceArchiveSHA256) {
                        owner.announcement = std::to_string(*decoded->evidenceArchiveSize) + "|" +
                                             *decoded->evidenceArchiveSHA256;
                        owner.announcedAt = Clock::now();
                    }
                    reply(bytes);
                });
            }
            void subscribeToState(Bytes request, std::function<void(const Bytes&)> reply) override {
                inner->subscribeToState(std::move(request), [this, reply](const Bytes& bytes) {
                    reply(bytes);
                    ++owner.subscriptionReplies;
                });
            }
            void invalidate() override { inner->invalidate(); }
            HelperConnectionPtr inner;
            RecordingHelperConnector& owner;
        };
        return std::make_shared<Recording>(inner_.connect(std::move(handlers)), *this);
    }
    std::atomic<int> subscriptionReplies{0};
    // "<size>|<SHA-256>", written and read on the main queue's thread.
    std::string announcement = "none";
    Clock::time_point announcedAt;

private:
    UnixHelperConnector inner_;
};

// What a console run from a sealed bundle saw while saving the evidence of
// the session the helper retains.
struct HelperEvidenceSave {
    std::string sessionID = "none";
    std::string location = "none";
    std::string message;
    std::string announcement;
    // From the export request to the helper's announcement, and from there
    // to the verified file.
    double exportSeconds = 0;
    double transferSeconds = 0;
};

// The console's part: the view model over the real channel opens the state
// subscription, learns the retained session from its first reply, and saves
// that session's evidence to `destination` through its own client.
inline HelperEvidenceSave saveRetainedEvidence(const std::string& socketPath, const std::string& destination) {
    using namespace std::chrono_literals;
    using Clock = RecordingHelperConnector::Clock;
    TemporaryDirectory folder;
    RunLoopMainQueue queue;
    RecordingHelperConnector connector(socketPath);
    InMemoryUserDefaults defaults;
    FakeSavePanel savePanel;
    savePanel.answer = destination;
    OperatorSessionViewModel model(OperatorSessionEnvironment{queue, connector, defaults, folder.path(), &savePanel});
    model.startStateSubscription();
    queue.runUntil([&] { return connector.subscriptionReplies > 0; }, 20s);
    queue.runUntil([] { return false; }, 200ms);  // let the reply reach the model
    HelperEvidenceSave seen;
    seen.sessionID = model.evidenceSessionID().value_or("none");
    model.beginEvidenceSave();
    const auto requested = Clock::now();
    model.saveSelectedEvidence();
    // Done once saved, or once a failure has ended the work.
    queue.runUntil([&] { return model.evidenceLocation() || (!model.isWorking() && model.sessionStatus().starts_with("FAILED")); },
                   40s);
    const auto saved = Clock::now();
    seen.location = model.evidenceLocation().value_or("none");
    seen.message = model.operatorMessage();
    seen.announcement = connector.announcement;
    if (connector.announcement != "none") {
        seen.exportSeconds = std::chrono::duration<double>(connector.announcedAt - requested).count();
        seen.transferSeconds = std::chrono::duration<double>(saved - connector.announcedAt).count();
    }
    return seen;
}

}  // namespace vesk::testing
