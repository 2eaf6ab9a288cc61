#include "dns-gate/daemon/GateStartup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "dns-gate/daemon/BuiltInDefaults.hpp"
#include "dns-gate/daemon/ChildProcess.hpp"
#include "dns-gate/daemon/CommandLine.hpp"
#include "dns-gate/daemon/GateTexts.hpp"
#include "dns-gate/daemon/LinesFirst.hpp"
#include "dns-gate/daemon/ListeningSockets.hpp"
#include "dns-gate/daemon/PFTableBatchUpdater.hpp"
#include "dns-gate/daemon/PFTableUpdater.hpp"
#include "dns-gate/daemon/RuntimeError.hpp"
#include "dns-gate/daemon/TableChannel.hpp"
#include "dns-gate/daemon/UDPDNSServer.hpp"

namespace vesk::dnsgate {

namespace {

void writeFatalLine(const std::string& rendering) {
    std::string line = std::string(texts::kFatalPrefix) + rendering + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The name lists go to the policy, which alone reads them: moved, not copied,
// since an allow list may hold a hundred thousand names.
DNSPolicySettings policySettings(Configuration& c) {
    return DNSPolicySettings{
        .allowedNames = std::move(c.allowedNames),
        .allowedQuerySuffixes = std::move(c.allowedQuerySuffixes),
        .allowedCNAMESuffixes = std::move(c.allowedCNAMESuffixes),
        .allowsAnyCNAMEFollowUp = c.allowsAnyCNAMEFollowUp,
        .allowedIPv4CIDRs = c.allowedIPv4CIDRs,
        .allowsAnyQuery = c.allowsAnyQuery,
        .rejectNonmatchingIPv4 = c.rejectNonmatchingIPv4,
        .maxTTLSeconds = c.maxTTLSeconds,
        .maxCNAMEHops = defaults::kMaxCNAMEHops,
        .identity = c.policyIdentity,
    };
}

// The signals that end the gate: whoever stops it (the session runtime, a
// terminal) must find no pfctl of the gate still running once it is gone, or
// that run could write a table after the runtime flushed it. One thread takes
// them: it ends the running child and its process group, waits until it is
// reaped, and only then lets the signal end the process as it would have.
void endOnStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, stop);
    // Blocked before any other thread starts, so every later thread inherits it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread([stopSignals] {
        int received = 0;
        while (sigwait(&stopSignals, &received) != 0) {
        }
        endChildProcessesForExit();
        std::signal(received, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, received);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(received);
        std::_Exit(128 + received);
    }).detach();
}

// The inherited channel to the root side of the table updates, kept from any
// child process; absent unless the descriptor is an open socket.
std::optional<FileDescriptor> inheritedTableChannel(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
    return FileDescriptor(descriptor);
}

}  // namespace

int runGate(int argc, char** argv) {
    // Ignored dispositions survive exec, so whoever started the gate decides them
    // unless it sets its own: with SIGCHLD ignored every wait for pfctl fails
    // (the run counts failed though it ran), and with SIGPIPE at its default a
    // line written to a closed standard error ends the gate. Child processes get
    // SIGPIPE back at its default when they start.
    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    endOnStopSignals();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parseCommandLine(arguments);
    if (std::holds_alternative<HelpRequested>(parsed)) {
        std::string text = usageText() + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (auto* error = std::get_if<RuntimeError>(&parsed)) {
        writeFatalLine(error->rendered());
        return 1;
    }
    Configuration configuration = std::get<Configuration>(std::move(parsed));

    PFTableUpdatingPtr tableUpdater;
    PFTableBatchUpdatingPtr batchUpdater;
    TableChannelPtr shared;
    if (configuration.tableChannel) {
        auto channel = inheritedTableChannel(*configuration.tableChannel);
        if (!channel) {
            writeFatalLine(RuntimeError::invalidArgument(std::string(texts::kBadTableChannel)).rendered());
            return 1;
        }
        shared = std::make_shared<TableChannel>(std::move(*channel));
    }
    auto logger = configuration.logToTableChannel ? GateLogger::through(std::make_unique<ChannelLogSink>(shared))
                                                  : GateLogger::open(configuration.logPath);
    if (auto* error = std::get_if<SystemError>(&logger)) {
        writeFatalLine(error->rendered());
        return 1;
    }
    GateLogger& log = *std::get<GateLoggerPtr>(logger);
    if (shared) {
        tableUpdater = std::make_unique<ChannelTableUpdater>(shared, configuration.tableName);
        if (!configuration.serviceTableMappings.empty()) batchUpdater = std::make_unique<ChannelBatchTableUpdater>(shared);
    } else {
        tableUpdater = std::make_unique<PFTableUpdater>(configuration.pfctlPath, configuration.tableName, configuration.pfAnchor);
        if (!configuration.serviceTableMappings.empty()) {
            batchUpdater = std::make_unique<PFTableBatchUpdater>(configuration.pfctlPath, configuration.pfAnchor);
        }
    }
    if (!configuration.logToTableChannel) {
        tableUpdater = std::make_unique<LinesFirstTableUpdater>(std::move(tableUpdater), log);
        if (batchUpdater) batchUpdater = std::make_unique<LinesFirstBatchUpdater>(std::move(batchUpdater), log);
    }
    auto gate = std::make_unique<RestrictedDNSGate>(DNSPolicy(policySettings(configuration)), std::move(tableUpdater),
                                                    configuration.serviceTableMappings, std::move(batchUpdater),
                                                    configuration.maxTableAddresses);
    // The link it serves: that of the interface holding its address, to which its sockets are bound.
    if (auto endpoint = ipv4Endpoint(configuration.listenAddress, configuration.listenPort); !endpoint) {
        writeFatalLine(endpoint.error().rendered());
        return 1;
    }
    auto servedLink = ServedLink::of(configuration.listenAddress);
    if (!servedLink) {
        writeFatalLine(RuntimeError::invalidArgument(std::string(texts::kNoServedLink) + configuration.listenAddress).rendered());
        return 1;
    }
    auto udpSocket = openUDPListener(configuration.listenAddress, configuration.listenPort, servedLink->interfaceName());
    if (!udpSocket) {
        writeFatalLine(udpSocket.error().rendered());
        return 1;
    }
    auto tcpSocket = openTCPListener(configuration.listenAddress, configuration.listenPort, servedLink->interfaceName());
    if (!tcpSocket) {
        writeFatalLine(tcpSocket.error().rendered());
        return 1;
    }

    // The tables may hold what an earlier gate published: they start from
    // what this one holds (nothing) before the first query is read. (An
    // observing gate publishes nothing and leaves PF alone.)
    if (auto replaced = configuration.mode == GateMode::enforcement ? gate->replaceAllTables()
                                                                     : Result<void, GateError>::success();
        !replaced) {
        writeFatalLine(replaced.error().rendering());
        return 1;
    }

    UDPDNSServer server(std::move(configuration), *gate, log, std::move(udpSocket).value(),
                        std::move(tcpSocket).value(), systemClocks(), std::move(servedLink));
    const std::optional<GateFailure> ended = server.run();
    // Its last lines (the log's own last one among them) reach the root side before it ends.
    log.flush();
    if (!ended) return 0;
    writeFatalLine(rendered(*ended));
    // The server's threads may still be inside a query on the gate, the
    // logger and the server: end the process without destroying them under it.
    std::_Exit(1);
}

}  // namespace vesk::dnsgate
