/*
 * Drives the service with encoded requests and checks the decoded answers, the calls the runtime
 * received and the frames sent on the connection. The fixture joins a real service, ledger and
 * subscription hub to fakes for the runtime, the collector, the event sources and the connection.
 * Time stands still until a test advances the manual queue, so the quiet period after an event is
 * exact and needs no sleeping. The subscription tests come after the request tests and add a
 * recorder for replies and pushes. One test near the end uses real files, sources and queues
 * instead, and therefore waits in real time.
 */
#include "helper/service/VeskPrivilegedHelperService.hpp"

#include <fcntl.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

#include "helper/preflight/testing/FakePreflightCollector.hpp"
#include "helper/session/testing/FakeSessionRuntime.hpp"
#include "helper/texts/HelperTexts.hpp"
#include "helper/testing/HelperTestSupport.hpp"
#include "platform/dispatch/EpollDispatchQueue.hpp"
#include "platform/dispatch/testing/ManualDispatchQueue.hpp"
#include "platform/events/LinuxSystemEventSources.hpp"
#include "platform/events/testing/FakeSystemEventSources.hpp"
#include "platform/ipc/testing/FakeIpcConnection.hpp"

namespace vesk {
namespace {

using Op = OperatorHelperOperation;
using Outcome = OperatorHelperOutcome;
using Lifecycle = OperatorSessionLifecycle;
using testing::decodeResponse;
using testing::requestFields;
using testing::requestJSON;

// Sets nothing but the id, so the snapshot looks the same whether or not the evidence was taken
// out. A test of what a peer may see has to fill in more fields.
OperatorSessionSnapshot snapshotOf(std::string sessionID) {
    OperatorSessionSnapshot::Fields fields;
    fields.sessionID = std::move(sessionID);
    return OperatorSessionSnapshot(std::move(fields));
}

// Sharing is fixed to inactive, which is why the runtime calls that follow a preflight read
// "status(inactive)".
OperatorPreflightSnapshot preflight(bool ready, std::vector<std::string> candidates) {
    OperatorPreflightSnapshot::Fields fields;
    fields.macReady = ready;
    fields.phoneInterfaceCandidates = std::move(candidates);
    fields.internetSharingState = OperatorInternetSharingState::inactive;
    return OperatorPreflightSnapshot(std::move(fields));
}

// The service is made last, in the constructor's body, once the context it shares is filled in.
// The parts stay reachable as members, so a test can change what they answer between two requests.
struct ServiceFixture {
    std::shared_ptr<FakeSessionRuntime> runtime = std::make_shared<FakeSessionRuntime>();
    std::shared_ptr<FakePreflightCollector> collector = std::make_shared<FakePreflightCollector>();
    std::shared_ptr<DivezeravaDeviceConnectionLedger> ledger = std::make_shared<DivezeravaDeviceConnectionLedger>();
    std::shared_ptr<ManualDispatchQueue> queue = std::make_shared<ManualDispatchQueue>();
    std::shared_ptr<FakeSystemEventSources> sources = std::make_shared<FakeSystemEventSources>();
    std::shared_ptr<FakeIpcConnection> connection = std::make_shared<FakeIpcConnection>(IpcPeerCredentials{10, 501, 20});
    std::atomic<bool> monitoring{true};
    VeskPrivilegedHelperServicePtr service;
    // User 501 is also the user the fixture records as the owner of "vesk-s"; that record is what
    // lets the ordinary operations on it through.
    const AuthorizedDivezerava controller{"/Applications/VESK Davurero.app", 501, 20};
    std::shared_ptr<HelperServiceContext> context = std::make_shared<HelperServiceContext>();

    ServiceFixture() {
        context->sessionRuntime = runtime;
        context->connectionLedger = ledger;
        // Read anew on each start request, so a test can switch monitoring off after the service
        // has been built.
        context->isMonitoringActive = [this] { return monitoring.load(); };
        // The hub gets two factories, one for its monitor and one for queues by label. Both use
        // the one manual queue, so a single advance moves the monitor and the subscriptions
        // together.
        context->subscriptionHub = HelperStateSubscriptionHub::make(
            [this](std::function<void()> onChange) { return HelperSystemEventMonitor::make(queue, sources, std::move(onChange)); },
            [this](std::string_view) { return queue; });
        // A fixed clock, so that the ledger's observations do not depend on when the test runs.
        context->now = [] { return Date::fromUnixSeconds(1765800000.0); };
        service = VeskPrivilegedHelperService::make(controller, context, collector, connection);
        // The session the tests act on is this controller's user's own.
        runtime->setOwner("vesk-s", controller.userID);
    }
    // Goes through the encoded form in both directions, so each request tested also exercises the
    // strict decoder and the response encoder.
    OperatorHelperResponse perform(std::string_view bytes) { return decodeResponse(service->perform(byteSpan(bytes))); }
    OperatorHelperResponse perform(OperatorHelperRequest::Fields fields) { return perform(requestJSON(std::move(fields))); }
};

// Each row sends one operation and compares the last call the fake runtime logged, with its
// arguments, to the expected text. Preflight and rollback have no row; the test of fixed answers
// covers them.
TEST(VeskPrivilegedHelperService, EveryOperationReachesItsHandler) {
    ServiceFixture f;
    // The result names no session id and has just a snapshot, so the id expected further down has
    // to come from the snapshot.
    const SessionOperationResult accepted{Outcome::accepted, "ok", std::nullopt, snapshotOf("vesk-s")};
    // Emergency isolation needs no name of its own, as it arrives at the runtime as a stop. Status
    // is answered separately, through answerStatus.
    for (const char* name : {"start", "stop", "verifyRecovery", "recoverControlledPath", "startBoundedCapture", "runDiagnostic",
                             "exportEvidence", "readEvidenceArchiveChunk"})
        f.runtime->answer(name, accepted);
    f.collector->setSnapshot(preflight(true, {"en5"}));

    // An operation, the operands added to its basic request, and the call the fake runtime is
    // expected to log.
    struct Case {
        Op operation;
        std::function<void(OperatorHelperRequest::Fields&)> operands;
        std::string call;
    };
    const Case cases[] = {
        {Op::status, [](auto&) {}, "status(inactive)"},
        {Op::startSession,
         [](auto& r) {
             r.profileID = "first-forensic-profile";
             r.interfaceName = "en5";
             r.confirmationID = "c-1";
         },
         "start(first-forensic-profile,en5)"},
        {Op::stopSession, [](auto& r) { r.sessionID = "vesk-s", r.confirmationID = "c-1"; }, "stop(vesk-s)"},
        {Op::emergencyIsolation, [](auto& r) { r.sessionID = "vesk-s", r.confirmationID = "c-1"; }, "stop(vesk-s,emergency)"},
        {Op::verifyRecovery, [](auto& r) { r.sessionID = "vesk-s"; }, "verifyRecovery(vesk-s)"},
        {Op::recoverControlledPath, [](auto& r) { r.sessionID = "vesk-s", r.confirmationID = "c-1"; }, "recoverControlledPath(vesk-s)"},
        {Op::startBoundedCapture, [](auto& r) { r.sessionID = "vesk-s", r.confirmationID = "c-1"; }, "startBoundedCapture(vesk-s)"},
        {Op::runDiagnosticRecipe,
         [](auto& r) { r.sessionID = "vesk-s", r.diagnosticRecipeID = OperatorDiagnosticRecipeID::runtimeTail; },
         "runDiagnostic(vesk-s,runtime_tail)"},
        {Op::exportEvidence,
         [](auto& r) {
             r.sessionID = "vesk-s", r.exportID = "e-1";
             // The material appears at the end of the logged call, which shows that the request's
             // list reached the runtime as a set.
             r.evidenceOptionalMaterials = std::vector{OperatorEvidenceOptionalMaterial::supportDiagnostics};
         },
         "exportEvidence(vesk-s,e-1,support_diagnostics)"},
        {Op::readEvidenceArchiveChunk,
         [](auto& r) { r.sessionID = "vesk-s", r.exportID = "e-1", r.evidenceArchiveOffset = 262144; },
         "readEvidenceArchiveChunk(vesk-s,e-1,262144)"},
    };
    for (const Case& c : cases) {
        // Each row has its own request id, made from the operation's name, so an id left over from
        // an earlier row would fail the echo check.
        auto fields = requestFields(c.operation, "r-" + std::string(rawValue(c.operation)));
        c.operands(fields);
        const OperatorHelperResponse response = f.perform(fields);
        // Stops the test before back() is called on an empty list.
        ASSERT_FALSE(f.runtime->calls().empty()) << rawValue(c.operation);
        EXPECT_EQ(f.runtime->calls().back(), c.call);
        EXPECT_EQ(response.requestID, fields.requestID);
        EXPECT_EQ(response.operation, c.operation);
        // Written as a number and not through the contract's constant, so a change of the revision
        // has to be made here as well.
        EXPECT_EQ(response.compatibilityRevision, 37);
        EXPECT_TRUE(response.isCompatible());
        // Status builds its own response with the outcome completed, so what the other handlers
        // share does not apply to it.
        if (c.operation != Op::status) {
            EXPECT_EQ(response.outcome, Outcome::accepted) << rawValue(c.operation);
            // The session id comes from the snapshot when the result names none.
            EXPECT_EQ(response.sessionID, "vesk-s") << rawValue(c.operation);
            EXPECT_EQ(response.session, snapshotOf("vesk-s")) << rawValue(c.operation);
            EXPECT_FALSE(response.preflight.has_value());
        }
    }
    // Start handed over the connection's controller and the ledger's first observation.
    EXPECT_EQ(f.runtime->lastController(), f.controller);
    // The status row that runs before start does not touch the ledger, so start's observation is
    // the first one made.
    EXPECT_EQ(f.runtime->lastObservation()->timing, OperatorDeviceConnectionTiming::presentAtFirstObservation);
}

// Each refusal is compared as a whole response, so nothing of the rejected input can turn up in it
// unnoticed.
TEST(VeskPrivilegedHelperService, UntrustedRequestsAreRefusedAndRunNothing) {
    ServiceFixture f;
    const std::string valid = requestJSON(requestFields(Op::status));
    // Two inputs drop the closing brace of a valid request and add one more member: an unknown
    // key, then a second requestID. The last three are well-formed JSON: a stop without its
    // session id, a chunk read without its offset, and an unknown operation.
    const std::string inputs[] = {
        "",
        "not json",
        "[]",
        "\xff\xfe",
        valid.substr(0, valid.size() - 1) + ",\"extra\":1}",
        valid.substr(0, valid.size() - 1) + ",\"requestID\":\"again\"}",
        R"({"protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"requestID":"r","operation":"STOP_SESSION"})",
        R"({"protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"requestID":"r","operation":"READ_EVIDENCE_ARCHIVE_CHUNK","sessionID":"s","exportID":"e"})",
        R"({"protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"requestID":"r","operation":"NO_SUCH_OPERATION"})",
    };
    for (const std::string& input : inputs) {
        const OperatorHelperResponse response = f.perform(input);
        EXPECT_EQ(response, OperatorHelperResponse::rejectedUntrustedRequest(false)) << input;
        EXPECT_EQ(response.message, "The helper rejected an invalid typed request.");
    }
    // Neither the runtime nor the collector was used, so the refusal came before any handler ran.
    EXPECT_TRUE(f.runtime->calls().empty());
    EXPECT_EQ(f.collector->collections, 0);
    // The helper keeps serving.
    EXPECT_EQ(f.perform(valid).outcome, Outcome::completed);
}

// Answers that the service decides itself, or for which it overrides part of the runtime's result.
TEST(VeskPrivilegedHelperService, FixedAnswersOfPreflightRollbackAndStartWithoutMonitoring) {
    ServiceFixture f;
    // Stays off for the whole test: start is the one operation that asks for it, and the
    // preflights below complete regardless.
    f.monitoring = false;
    auto start = requestFields(Op::startSession);
    start.profileID = "first-forensic-profile", start.interfaceName = "en5", start.confirmationID = "c-1";
    const OperatorHelperResponse blocked = f.perform(start);
    EXPECT_EQ(blocked.outcome, Outcome::blocked);
    EXPECT_EQ(blocked.message, "Event-driven USB and network safety monitoring is unavailable; Start remains blocked.");
    // The blocked answer is built without a runtime result, so it has neither an id nor a snapshot
    // to show.
    EXPECT_FALSE(blocked.sessionID || blocked.session);
    // Neither a preflight nor the ledger was touched.
    EXPECT_EQ(f.collector->collections, 0);
    EXPECT_EQ(f.ledger->observe("instance-1", true, Date{}).timing, OperatorDeviceConnectionTiming::presentAtFirstObservation);

    auto rollback = requestFields(Op::rollbackSession);
    // The request names a session and the answer still carries no id: the rollback branch reads
    // nothing but the request id and the operation.
    rollback.sessionID = "vesk-s", rollback.confirmationID = "c-1";
    const OperatorHelperResponse refused = f.perform(rollback);
    EXPECT_EQ(refused.outcome, Outcome::blocked);
    EXPECT_EQ(refused.message, "Rollback is not available in the first operator MVP. Use the verified recovery procedure.");
    EXPECT_FALSE(refused.sessionID || refused.session);

    // Not ready and without candidates. The outcome expected below is still completed, because the
    // blocking conditions are told by the message and the snapshot.
    f.collector->setSnapshot(preflight(false, {}));
    f.runtime->answerStatus({"status", snapshotOf("vesk-last")});
    const OperatorHelperResponse notReady = f.perform(requestFields(Op::preflight));
    EXPECT_EQ(notReady.outcome, Outcome::completed);
    EXPECT_EQ(notReady.message, "Read-only preflight found blocking conditions.");
    EXPECT_EQ(notReady.preflight, preflight(false, {}));
    EXPECT_EQ(notReady.session, snapshotOf("vesk-last"));
    // A preflight answer shows the session but leaves the separate session id field unset, unlike
    // a status answer.
    EXPECT_FALSE(notReady.sessionID.has_value());
    f.collector->setSnapshot(preflight(true, {"en5"}));
    EXPECT_EQ(f.perform(requestFields(Op::preflight)).message, "Read-only preflight completed.");
    // Two preflights, two status calls: neither the blocked start nor the rollback got as far as
    // the runtime.
    EXPECT_EQ(f.runtime->calls(), (std::vector<std::string>{"status(inactive)", "status(inactive)"}));

    // Recovery answers carry the request's session id even when the result has none.
    f.runtime->answer("verifyRecovery", {Outcome::failed, "No recovery record."});
    auto verify = requestFields(Op::verifyRecovery);
    verify.sessionID = "vesk-gone";
    // Without this record the request would be refused as another user's session and the runtime's
    // answer would not be seen.
    f.runtime->setOwner("vesk-gone", f.controller.userID);
    const OperatorHelperResponse recovery = f.perform(verify);
    EXPECT_EQ(recovery.sessionID, "vesk-gone");
    EXPECT_EQ(recovery.message, "No recovery record.");
}

// A session belongs to the user who started it: another user's peer is
// refused every operation on it but emergency isolation, and sees it in
// every answer without device, receipt, addresses, DNS, logs or capture.
// Root and operators act on every session; a session without an owner
// record is theirs alone.
TEST(VeskPrivilegedHelperService, SessionsAreActedOnByTheirOwnerRootAndOperatorsOnly) {
    // Fills in fields from both sides of the line: those another user may see and those that count
    // as evidence. With the evidence left empty, a filter that let it through would go unnoticed.
    OperatorSessionSnapshot::Fields full;
    full.sessionID = "vesk-owned";
    full.lifecycle = Lifecycle::active;
    full.phoneInterface = "en5";
    full.upstreamInterface = "en0";
    full.phoneAddress = "192.168.2.2";
    full.connectedDevice = OperatorUSBDeviceIdentity({.udid = "00008030-001A2B3C4D5E6F70", .productName = "iPhone"});
    full.profileReceipt = OperatorSessionProfileReceipt{};
    full.profileReceipt->sessionID = "vesk-owned";
    full.dnsGateRunning = true;
    full.dnsDecisionLog = "/var/db/vesk-davurero/sessions/vesk-owned/dns.log";
    full.recentDNSDecisions = {"qname=ppq.apple.com qtype=A action=allowed addresses=10.77.1.10"};
    full.runtimeLogTail = {"[2026-12-15T09:41:07Z] VESK Helper: lease for 192.168.2.2"};
    full.allowedServiceAddresses = {"10.77.1.10"};
    full.detail = "Runtime reports the controlled path is up.";
    const OperatorSessionSnapshot owned{full};
    // Written out by hand rather than derived from the full snapshot, so it states on its own what
    // another user gets to see.
    OperatorSessionSnapshot::Fields shownFields;
    shownFields.sessionID = "vesk-owned";
    shownFields.lifecycle = Lifecycle::active;
    shownFields.phoneInterface = "en5";
    shownFields.upstreamInterface = "en0";
    shownFields.dnsGateRunning = true;
    shownFields.detail = "Runtime reports the controlled path is up.";
    const OperatorSessionSnapshot shown{shownFields};

    struct Peer {
        const char* name;
        AuthorizedDivezerava controller;
        bool actsOnOwned;     // the session started by user 501
        bool actsOnUnowned;   // a session without an owner record
    };
    // What decides is the last flag, or a user id equal to the recorded owner's. The service does
    // not compare with user 0 or look at the group, so root and the operator pass through the
    // flag.
    const Peer peers[] = {
        {"the owner", {"/Applications/VESK Davurero.app", 501, 20, false}, true, false},
        {"another user", {"/Applications/VESK Davurero.app", 502, 20, false}, false, false},
        {"root", {"/Applications/VESK Davurero.app", 0, 0, true}, true, true},
        {"an operator", {"/Applications/VESK Davurero.app", 503, 4000, true}, true, true},
    };
    // The operation with the name its canned answer is filed under. Stop and emergency isolation
    // share "stop", since both end in the same runtime call.
    const std::pair<Op, std::string> operations[] = {
        {Op::stopSession, "stop"},
        {Op::verifyRecovery, "verifyRecovery"},
        {Op::recoverControlledPath, "recoverControlledPath"},
        {Op::startBoundedCapture, "startBoundedCapture"},
        {Op::runDiagnosticRecipe, "runDiagnostic"},
        {Op::exportEvidence, "exportEvidence"},
        {Op::readEvidenceArchiveChunk, "readEvidenceArchiveChunk"},
        {Op::emergencyIsolation, "stop"},
    };
    for (const Peer& peer : peers) {
        // A fresh fixture for each peer, so no calls or answers carry over from the one before.
        ServiceFixture f;
        f.runtime->setOwner("vesk-owned", 501);
        // Replaces the fixture's own service with one for this peer on the same context, so the
        // runtime and its owner records stay the same.
        f.service = VeskPrivilegedHelperService::make(peer.controller, f.context, f.collector, f.connection);
        // Every canned result holds the snapshot of "vesk-owned", whichever session the request
        // names.
        for (const auto& [operation, name] : operations)
            f.runtime->answer(name, {Outcome::completed, "done", std::nullopt, owned});
        f.runtime->answerStatus({"status", owned});
        // The second session gets no owner record, so just the peers with the flag may act on it.
        for (const std::string session : {"vesk-owned", "vesk-unowned"}) {
            const bool mayAct = session == "vesk-owned" ? peer.actsOnOwned : peer.actsOnUnowned;
            for (const auto& [operation, name] : operations) {
                auto fields = requestFields(operation);
                fields.sessionID = session;
                // Adds the operands each operation needs, so that a refusal below can come from
                // the ownership rule and not from an incomplete request.
                switch (operation) {
                    case Op::verifyRecovery: break;
                    case Op::runDiagnosticRecipe: fields.diagnosticRecipeID = OperatorDiagnosticRecipeID::runtimeTail; break;
                    case Op::exportEvidence: fields.exportID = "e-1"; break;
                    case Op::readEvidenceArchiveChunk: fields.exportID = "e-1", fields.evidenceArchiveOffset = 0; break;
                    default: fields.confirmationID = "c-1";
                }
                // Counting the calls tells a refusal made before the runtime from one the runtime
                // might have returned itself.
                const std::size_t callsBefore = f.runtime->calls().size();
                const OperatorHelperResponse response = f.perform(fields);
                const std::string label = std::string(peer.name) + " " + session + " " + std::string(rawValue(operation));
                // Emergency isolation gets through for every peer and both sessions, including the
                // peer that may act on neither.
                if (mayAct || operation == Op::emergencyIsolation) {
                    EXPECT_EQ(response.outcome, Outcome::completed) << label;
                    EXPECT_EQ(f.runtime->calls().size(), callsBefore + 1) << label;
                } else {
                    EXPECT_EQ(response.outcome, Outcome::rejected) << label;
                    EXPECT_EQ(response.message, "The helper rejected a request for a session another user started.") << label;
                    // The refusal names the session asked for but shows no snapshot of it, not
                    // even the reduced one.
                    EXPECT_EQ(response.sessionID, session) << label;
                    EXPECT_FALSE(response.session) << label;
                    EXPECT_EQ(f.runtime->calls().size(), callsBefore) << label;
                }
            }
        }
        // What every answer shows of the owned session.
        const OperatorSessionSnapshot& expected = peer.actsOnOwned ? owned : shown;
        EXPECT_EQ(f.perform(requestFields(Op::status)).session, expected) << peer.name;
        EXPECT_EQ(f.perform(requestFields(Op::preflight)).session, expected) << peer.name;
        // Another user's emergency stop is carried out, yet the snapshot it returns is reduced
        // like any other.
        auto emergency = requestFields(Op::emergencyIsolation);
        emergency.sessionID = "vesk-owned", emergency.confirmationID = "c-1";
        EXPECT_EQ(f.perform(emergency).session, expected) << peer.name;
    }
}

TEST(VeskPrivilegedHelperService, StatusWithoutASessionCarriesNoSessionID) {
    ServiceFixture f;
    // Active, where the fixture's preflights say inactive, so the logged call shows that the
    // observed state was passed on and not a fixed one.
    f.collector->setInternetSharing({OperatorInternetSharingState::active, std::nullopt});
    const OperatorHelperResponse response = f.perform(requestFields(Op::status));
    EXPECT_EQ(response.outcome, Outcome::completed);
    EXPECT_EQ(response.message, FakeSessionRuntime::noSessionMessage);
    // Without a snapshot there is nothing to take an id from, and the service does not make one
    // up.
    EXPECT_FALSE(response.sessionID || response.session);
    EXPECT_EQ(f.runtime->calls(), (std::vector<std::string>{"status(active)"}));
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Replies and pushes take different ways out: the reply to a subscription goes to the callback and
// is kept in replies, while a push is sent on the connection as a stateUpdate frame.
struct SubscriptionFixture : ServiceFixture {
    std::vector<Bytes> replies;
    void subscribe(std::string_view bytes) {
        service->subscribeToState(byteSpan(bytes), [this](Bytes reply) { replies.push_back(std::move(reply)); });
    }
    void subscribe(OperatorHelperRequest::Fields fields) { subscribe(requestJSON(std::move(fields))); }
    // Expects each frame on the connection to be a state update, so it suits tests in which no
    // reply frame is sent there.
    std::vector<OperatorHelperResponse> pushes() const {
        std::vector<OperatorHelperResponse> decoded;
        for (const IpcFrame& frame : connection->sent()) {
            EXPECT_EQ(frame.kind, IpcMessageKind::stateUpdate);
            decoded.push_back(decodeResponse(frame.payload));
        }
        return decoded;
    }
    // A system event and the quiet period after it.
    void event() {
        sources->fire(SystemEventKind::usbDevices);
        // 150 ms is longer than the quiet period: the burst test below sees no push 60 ms after
        // the last event and one at 120 ms.
        queue->advance(std::chrono::milliseconds(150));
    }
};

TEST(HelperStateSubscription, RefusesAnythingButADecodablePreflight) {
    SubscriptionFixture f;
    // A valid request with the wrong operation, then bytes that do not decode; both must end in
    // the same subscription refusal.
    f.subscribe(requestFields(Op::status));
    f.subscribe("{");
    ASSERT_EQ(f.replies.size(), 2u);
    for (const Bytes& reply : f.replies) {
        const OperatorHelperResponse response = decodeResponse(reply);
        EXPECT_EQ(response, OperatorHelperResponse::rejectedUntrustedRequest(true));
        EXPECT_EQ(response.message, "The helper rejected an invalid state subscription.");
        EXPECT_EQ(response.operation, Op::preflight);
    }
    // The refusal comes before a subscription is made, so none is stored and no event source has
    // been opened.
    EXPECT_EQ(f.service->stateSubscription(), nullptr);
    EXPECT_TRUE(f.sources->running().empty());
}

TEST(HelperStateSubscription, RepliesOnceThenPushesOnlyChangedAnswers) {
    SubscriptionFixture f;
    f.collector->setSnapshot(preflight(false, {}));
    f.subscribe(requestFields(Op::preflight, "r-subscribe"));
    ASSERT_EQ(f.replies.size(), 1u);
    const OperatorHelperResponse first = decodeResponse(f.replies.front());
    EXPECT_EQ(first.requestID, "r-subscribe");
    EXPECT_EQ(first.preflight, preflight(false, {}));
    // One running source for each kind of system event, opened by the first subscription.
    EXPECT_EQ(f.sources->running().size(), 5u);

    // Both events cause a new observation, but the answer equals the one already given, so nothing
    // is sent.
    f.event();
    f.event();
    EXPECT_TRUE(f.pushes().empty());

    // The first event after the change pushes the new answer. The second finds that same answer
    // already sent, so the count stays at one.
    f.collector->setSnapshot(preflight(true, {"en5"}));
    f.event();
    f.event();
    const std::vector<OperatorHelperResponse> pushed = f.pushes();
    ASSERT_EQ(pushed.size(), 1u);
    // A push carries the id of the request that opened the subscription, which ties it to that
    // request.
    EXPECT_EQ(pushed.front().requestID, "r-subscribe");
    EXPECT_EQ(pushed.front().message, "Read-only preflight completed.");
    EXPECT_EQ(pushed.front().preflight, preflight(true, {"en5"}));
}

// A live session moves on through its own files (the runtime's status, the
// gate's log) with no system event: their writes are pushed as well, once
// per burst, and only when the session shown changed.
TEST(HelperStateSubscription, SessionFileWritesPushTheSessionOncePerBurst) {
    SubscriptionFixture f;
    // Builds a status result from the three things that vary here; the other fields keep their
    // defaults.
    const auto session = [](Lifecycle lifecycle, std::optional<std::string> address, std::vector<std::string> decisions) {
        OperatorSessionSnapshot::Fields fields;
        fields.sessionID = "vesk-a";
        fields.lifecycle = lifecycle;
        fields.phoneAddress = std::move(address);
        fields.recentDNSDecisions = std::move(decisions);
        return SessionStatusResult{"status", OperatorSessionSnapshot(std::move(fields))};
    };
    // Needed for the address and the DNS decisions to be visible: to a peer that is not the owner
    // they are withheld, and the checks on them below would fail.
    f.runtime->setOwner("vesk-a", f.controller.userID);
    f.runtime->answerStatus(session(Lifecycle::starting, std::nullopt, {}));
    f.subscribe(requestFields(Op::preflight, "r-live"));
    ASSERT_EQ(f.replies.size(), 1u);
    EXPECT_EQ(decodeResponse(f.replies.front()).session->lifecycle(), Lifecycle::starting);

    // A write that changes nothing shown: no push.
    f.sources->fire(SystemEventKind::sessionFiles);
    f.queue->advance(std::chrono::milliseconds(150));
    EXPECT_TRUE(f.pushes().empty());

    // The lease, then the gate's decisions: one burst, one push after its quiet period.
    f.runtime->answerStatus(session(Lifecycle::active, "192.168.2.2", {"allow a.example"}));
    // The writes come at 0, 60 and 120 ms and the loop ends at 180 ms. Each one falls inside the
    // quiet period of the one before and starts it again, so nothing has been pushed yet.
    for (int i = 0; i < 3; ++i) {
        f.sources->fire(SystemEventKind::sessionFiles);
        f.queue->advance(std::chrono::milliseconds(60));
    }
    EXPECT_TRUE(f.pushes().empty());
    // Now at 240 ms, 120 ms after the last write: the quiet period has run out and the burst
    // yields its single push.
    f.queue->advance(std::chrono::milliseconds(60));
    std::vector<OperatorHelperResponse> pushed = f.pushes();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed.front().requestID, "r-live");
    EXPECT_EQ(pushed.front().operation, Op::preflight);
    ASSERT_TRUE(pushed.front().session);
    EXPECT_EQ(pushed.front().session->lifecycle(), Lifecycle::active);
    EXPECT_EQ(pushed.front().session->phoneAddress(), "192.168.2.2");
    EXPECT_EQ(pushed.front().session->recentDNSDecisions(), std::vector<std::string>{"allow a.example"});
    // An event of another kind observes the same session again, and as the answer is unchanged no
    // second push follows.
    f.event();
    EXPECT_EQ(f.pushes().size(), 1u);
}

TEST(HelperStateSubscription, ResubscribingInvalidationAndAFailedPushEachEndTheSubscription) {
    SubscriptionFixture f;
    f.subscribe(requestFields(Op::preflight, "r-first"));
    // Kept here because the next subscribe replaces it in the service, and its state must still be
    // readable afterwards.
    const HelperStateSubscriptionPtr first = f.service->stateSubscription();
    f.subscribe(requestFields(Op::preflight, "r-second"));
    EXPECT_TRUE(first->isCancelled());
    // Both were served by the helper's one monitor.
    const std::map<SystemEventKind, int> oneMonitor = {{SystemEventKind::networkState, 1},
                                                       {SystemEventKind::routes, 1},
                                                       {SystemEventKind::preferences, 1},
                                                       {SystemEventKind::usbDevices, 1},
                                                       {SystemEventKind::sessionFiles, 1}};
    // Each kind counts one although two subscriptions were made; a monitor for each subscription
    // would count two.
    EXPECT_EQ(f.sources->running(), oneMonitor);
    f.collector->setSnapshot(preflight(true, {"en5"}));
    f.event();
    // One change, one push, with the second request's id: the replaced subscription no longer
    // answers.
    ASSERT_EQ(f.pushes().size(), 1u);
    EXPECT_EQ(f.pushes().front().requestID, "r-second");

    // A push the peer does not take ends the subscription.
    f.connection->refuseSends();
    // The snapshot has to differ from the last one pushed, or no send would be tried and the
    // refusal would have no effect.
    f.collector->setSnapshot(preflight(true, {"en5", "en6"}));
    f.event();
    // Cancelled but still held by the service, which is the case waitsForPushes has to tell apart
    // from a running one.
    EXPECT_TRUE(f.service->stateSubscription()->isCancelled());
    // The one monitor stays for the subscriptions to come.
    EXPECT_EQ(f.sources->running(), oneMonitor);

    // Invalidation ends a fresh one as well; no push is attempted afterwards.
    SubscriptionFixture g;
    g.subscribe(requestFields(Op::preflight));
    // Held outside the service, so that it outlives the invalidation and can be asked to publish
    // afterwards.
    const HelperStateSubscriptionPtr held = g.service->stateSubscription();
    g.service->connectionInvalidated();
    EXPECT_TRUE(held->isCancelled());
    EXPECT_EQ(g.service->stateSubscription(), nullptr);
    g.collector->setSnapshot(preflight(true, {"en9"}));
    g.event();
    // Asks for a push directly instead of through an event, so it is the cancelled state itself
    // that must prevent it.
    held->publishChangeIfNeeded();
    EXPECT_TRUE(g.pushes().empty());
}

// Every console's subscription hears of the helper's one monitor: its
// sources are opened once however many subscribe, and one event reaches
// each of them.
TEST(HelperStateSubscription, SubscriptionsShareTheHelpersOneMonitor) {
    SubscriptionFixture f;
    f.collector->setSnapshot(preflight(false, {}));
    std::vector<std::shared_ptr<FakeIpcConnection>> connections;
    std::vector<VeskPrivilegedHelperServicePtr> services;
    // Three connections, each with its own service, on one context and therefore one hub. The
    // fixture's own service does not subscribe here.
    for (int i = 0; i < 3; ++i) {
        connections.push_back(std::make_shared<FakeIpcConnection>(IpcPeerCredentials{20 + i, 501, 20}));
        services.push_back(VeskPrivilegedHelperService::make(f.controller, f.context, f.collector, connections.back()));
        services.back()->subscribeToState(byteSpan(requestJSON(requestFields(Op::preflight, "r-" + std::to_string(i)))),
                                          [](Bytes) {});
    }
    // Still one source of each kind after three subscriptions. A kind that was not running would
    // read as 0 from the map.
    for (SystemEventKind kind : allCases<SystemEventKind>()) EXPECT_EQ(f.sources->running()[kind], 1) << rawValue(kind);

    f.collector->setSnapshot(preflight(true, {"en5"}));
    f.event();
    for (int i = 0; i < 3; ++i) {
        // One event, and each connection receives exactly one push, under the id of its own
        // subscription.
        const std::vector<IpcFrame> sent = connections[static_cast<std::size_t>(i)]->sent();
        ASSERT_EQ(sent.size(), 1u) << i;
        EXPECT_EQ(decodeResponse(sent.front().payload).requestID, "r-" + std::to_string(i));
    }
    // A subscription that ended hears of nothing more; the others still do.
    services[1]->connectionInvalidated();
    f.collector->setSnapshot(preflight(true, {"en5", "en6"}));
    f.event();
    // Connections 0 and 2 have both pushes. Connection 1 keeps the one it received before its
    // subscription ended.
    EXPECT_EQ(connections[0]->sent().size(), 2u);
    EXPECT_EQ(connections[1]->sent().size(), 1u);
    EXPECT_EQ(connections[2]->sent().size(), 2u);
}

// The connection's handler: a peer whose process is no longer the one
// checked at accept gets no answer and loses the connection; a running
// subscription lets the connection stay quiet.
TEST(HelperConnectionHandler, AnswersOnlyWhileThePeerIsTheProcessChecked) {
    // Lets the test decide when the peer stops being the process that was checked, without a real
    // process behind it.
    struct Watch final : PeerProcessWatch {
        bool unchanged() override { return same; }
        std::atomic<bool> same{true};
    };
    SubscriptionFixture f;
    auto watch = std::make_shared<Watch>();
    HelperConnectionHandler handler(f.service, f.connection, watch);
    // No subscription yet, so the handler gives the connection no reason to stay quiet.
    EXPECT_FALSE(handler.waitsForPushes());
    handler.received({IpcMessageKind::subscribe, Bytes::fromText(requestJSON(requestFields(Op::preflight, "r-sub")))});
    EXPECT_TRUE(handler.waitsForPushes());
    handler.received({IpcMessageKind::perform, Bytes::fromText(requestJSON(requestFields(Op::status, "r-status")))});
    // The reply to the subscription and the reply to the status request. Both are sent as reply
    // frames here, since the handler and not the fixture's callback takes them.
    ASSERT_EQ(f.connection->sent().size(), 2u);
    EXPECT_FALSE(f.connection->closed());

    watch->same = false;
    handler.received({IpcMessageKind::perform, Bytes::fromText(requestJSON(requestFields(Op::status, "r-after")))});
    // Still two: the request after the change was dropped unanswered and the connection closed
    // instead.
    EXPECT_EQ(f.connection->sent().size(), 2u);
    EXPECT_TRUE(f.connection->closed());
    // Called by the test in the connection's place. It drops the subscription, so the handler
    // stops waiting for pushes.
    handler.invalidated();
    EXPECT_FALSE(handler.waitsForPushes());
}

TEST(HelperStateSubscription, AnswersUnavailableOnceItsServiceIsGone) {
    SubscriptionFixture f;
    f.subscribe(requestFields(Op::preflight, "r-orphan"));
    // Keeps the subscription alive on its own, since the service that held it is released on the
    // next line.
    const HelperStateSubscriptionPtr orphan = f.service->stateSubscription();
    f.service.reset();
    // The subscription reaches its service through a weak pointer, which is now empty. The
    // unavailable answer made instead differs from the first reply, so it is pushed.
    orphan->publishChangeIfNeeded();
    const std::vector<OperatorHelperResponse> pushed = f.pushes();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed.front().outcome, Outcome::unavailable);
    EXPECT_EQ(pushed.front().message, "The Helper state observer is unavailable.");
    // The id comes from the request the subscription kept, not from the service that is gone.
    EXPECT_EQ(pushed.front().requestID, "r-orphan");
    orphan->cancel();
}

// Real writes in a temporary session root, through the real sources and
// queue: a rewrite with the same bytes pushes nothing, a changed status one
// answer, for a session directory made after the subscription started.
TEST(HelperStateSubscription, RealSessionFileWritesArePushedWhenTheAnswerChanges) {
    using namespace std::chrono_literals;
    testing::TemporaryDirectory root;
    const std::string status = root.file("vesk-a/status");
    auto connection = std::make_shared<FakeIpcConnection>(IpcPeerCredentials{10, 501, 20});
    // Stands in for the service: the answer's message is the content of the status file, or "none"
    // when it cannot be read. What is pushed therefore shows what the file held when it was
    // observed.
    auto observe = [&](const OperatorHelperRequest& request) {
        OperatorHelperResponse response;
        response.requestID = request.requestID();
        response.operation = Op::preflight;
        auto bytes = BoundedFileReader::read(AT_FDCWD, status, 4096);
        response.message = bytes ? std::string(bytes->begin(), bytes->end()) : "none";
        return response;
    };
    // Watches the temporary directory as the session root, with default network configuration
    // paths.
    auto sources = std::make_shared<LinuxSystemEventSources>(NetworkConfigurationPaths{}, root.path());
    // The same two factories as in the fixture, but with real queues, so the quiet period passes
    // in real time.
    auto hub = HelperStateSubscriptionHub::make(
        [&](std::function<void()> onChange) {
            return HelperSystemEventMonitor::make(std::make_shared<EpollDispatchQueue>("test.session-files"), sources,
                                                  std::move(onChange));
        },
        [](std::string_view label) { return std::make_shared<EpollDispatchQueue>(std::string(label)); });
    auto subscription = HelperStateSubscription::make(
        OperatorHelperRequest::make(requestFields(Op::preflight, "r-real")).value(), connection, observe, hub);
    // The first reply is dropped; at this point the session directory does not exist, so its
    // message is "none".
    subscription->start([](Bytes) {});
    // Waits up to 500 times 10 ms, five seconds, for the expected number of pushes, then another
    // 300 ms so that one push too many would show up as well.
    const auto pushedMessages = [&](std::size_t atLeast) {
        for (int i = 0; i < 500 && connection->sent().size() < atLeast; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);
        std::vector<std::string> messages;
        for (const IpcFrame& frame : connection->sent()) messages.push_back(decodeResponse(frame.payload).message);
        return messages;
    };

    // Made after the subscription started, so the sources have to notice a new session directory
    // as well as writes inside it.
    std::filesystem::create_directory(root.file("vesk-a"));
    root.write("vesk-a/status", "phase=starting\n");
    EXPECT_EQ(pushedMessages(1), std::vector<std::string>{"phase=starting\n"});
    root.write("vesk-a/status", "phase=starting\n");
    // One push is already there, so the first wait ends at once and the 300 ms that follow are the
    // time in which a wrong second push could arrive.
    EXPECT_EQ(pushedMessages(1).size(), 1u);
    root.write("vesk-a/status", "phase=active\n");
    // Both messages in order, the first still present just once, so the rewrite with equal bytes
    // left no trace between them.
    EXPECT_EQ(pushedMessages(2), (std::vector<std::string>{"phase=starting\n", "phase=active\n"}));
    subscription->cancel();
}

TEST(HelperStateSubscription, GoneConnectionGetsAnEmptyReply) {
    SubscriptionFixture f;
    // The connection is empty from the start and there is no hub, so start has to answer without
    // needing either.
    auto subscription = HelperStateSubscription::make(
        OperatorHelperRequest::make(requestFields(Op::preflight)).value(), std::weak_ptr<IpcConnection>(),
        [](const OperatorHelperRequest&) { return OperatorHelperResponse{}; }, nullptr);
    // Optional, so that a callback that was not called can be told from one called with empty
    // bytes.
    std::optional<Bytes> reply;
    subscription->start([&](Bytes bytes) { reply = std::move(bytes); });
    ASSERT_TRUE(reply.has_value());
    // The reply is still owed although no connection is left, and empty bytes are that reply.
    EXPECT_TRUE(reply->empty());
}

}  // namespace
}  // namespace vesk
