#pragma once
// One accepted controller connection: strict decoding of every request, the
// refusal of anything that does not decode or lacks an operand its handler
// needs, dispatch by operation to the shared session runtime, and the one
// rule that turns a session result into a response. Every request gets
// exactly one reply, in the last resort empty bytes.
//
// Sessions belong to the user who started them. A peer that is neither that
// user nor root nor an operator (a member of the helper's operator group) is
// refused every operation on the session but emergency isolation (REJECTED,
// HelperTexts::sessionOfAnotherUser, the request's session id, no snapshot),
// and sees the session in every answer without its evidence.

#include <atomic>
#include <functional>
#include <memory>
#include <span>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/contract/OperatorHelperResponse.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "helper/session/AuthorizedDivezerava.hpp"
#include "helper/service/DivezeravaDeviceConnectionLedger.hpp"
#include "helper/service/HelperStateSubscription.hpp"
#include "helper/preflight/PreflightCollector.hpp"
#include "helper/session/SessionRuntime.hpp"
#include "platform/codesign/PeerCodeChecker.hpp"
#include "platform/ipc/IpcConnection.hpp"

namespace vesk {

// What every connection shares: the one runtime, the one ledger, whether
// safety monitoring is active, the one monitor behind every subscription, the clock.
struct HelperServiceContext {
    SessionRuntimePtr sessionRuntime;
    std::shared_ptr<DivezeravaDeviceConnectionLedger> connectionLedger;
    std::function<bool()> isMonitoringActive;
    HelperStateSubscriptionHubPtr subscriptionHub;
    std::function<Date()> now = [] { return Date::now(); };
};

// The response's JSON in the controller-helper form; a response that cannot
// be encoded becomes a FAILED one, and that failing too, empty bytes.
Bytes encodeHelperResponse(const OperatorHelperResponse& response);

class VeskPrivilegedHelperService : public std::enable_shared_from_this<VeskPrivilegedHelperService> {
public:
    static std::shared_ptr<VeskPrivilegedHelperService> make(AuthorizedDivezerava divezerava,
                                                             std::shared_ptr<const HelperServiceContext> context,
                                                             PreflightCollectorPtr collector,
                                                             std::weak_ptr<IpcConnection> connection);

    // The encoded answer to request bytes.
    Bytes perform(std::span<const std::uint8_t> requestBytes);
    // Opens (or replaces) the connection's state subscription; `reply` is called exactly once.
    void subscribeToState(std::span<const std::uint8_t> requestBytes, const std::function<void(Bytes)>& reply)
        VESK_EXCLUDES(mutex_);
    OperatorHelperResponse makeResponse(const OperatorHelperRequest& request);
    OperatorHelperResponse preflightResponse(const OperatorHelperRequest& request);
    // The connection ended: its subscription stops.
    void connectionInvalidated() VESK_EXCLUDES(mutex_);

    const AuthorizedDivezerava& divezerava() const { return divezerava_; }
    HelperStateSubscriptionPtr stateSubscription() const VESK_EXCLUDES(mutex_);

private:
    VeskPrivilegedHelperService(AuthorizedDivezerava divezerava, std::shared_ptr<const HelperServiceContext> context,
                                PreflightCollectorPtr collector, std::weak_ptr<IpcConnection> connection)
        : divezerava_(std::move(divezerava)),
          context_(std::move(context)),
          collector_(std::move(collector)),
          connection_(std::move(connection)) {}

    OperatorHelperResponse resultResponse(const OperatorHelperRequest& request, SessionOperationResult result) const;
    // The response of the request's handler, before what this peer may see of it.
    OperatorHelperResponse dispatch(const OperatorHelperRequest& request);
    // Whether this peer may act on the session: root or an operator, or the user who started it.
    bool mayActOn(const std::string& sessionID) const;
    // The response with its session shown without evidence unless this peer may act on it.
    OperatorHelperResponse shownToThisPeer(OperatorHelperResponse response) const;

    const AuthorizedDivezerava divezerava_;
    const std::shared_ptr<const HelperServiceContext> context_;
    const PreflightCollectorPtr collector_;
    const std::weak_ptr<IpcConnection> connection_;
    mutable Mutex mutex_;
    HelperStateSubscriptionPtr stateSubscription_ VESK_GUARDED_BY(mutex_);
};

using VeskPrivilegedHelperServicePtr = std::shared_ptr<VeskPrivilegedHelperService>;

// Connects a service to its connection: perform frames are answered with a
// reply frame, subscribe frames open the subscription; a frame of a kind the
// controller never sends, or any frame once the peer's process is no longer
// the one checked at accept, ends the connection without a reply. A running
// subscription lets the connection stay quiet.
class HelperConnectionHandler final : public IpcConnectionHandler {
public:
    HelperConnectionHandler(VeskPrivilegedHelperServicePtr service, std::weak_ptr<IpcConnection> connection,
                            PeerProcessWatchPtr process = nullptr)
        : service_(std::move(service)), connection_(std::move(connection)), process_(std::move(process)) {}
    void received(const IpcFrame& frame) override;
    void invalidated() override;
    bool waitsForPushes() const override;

private:
    const VeskPrivilegedHelperServicePtr service_;
    const std::weak_ptr<IpcConnection> connection_;
    const PeerProcessWatchPtr process_;
};

}  // namespace vesk
