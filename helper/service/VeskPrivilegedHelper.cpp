/*
 * Connects the helper's parts to its listening socket. start begins safety monitoring, builds the
 * one context that all connections share, then opens the listener; its delegate authorizes each
 * peer and gives an accepted one its own service and handler. stop ends the listener and also runs
 * from the destructor.
 */
#include "helper/service/VeskPrivilegedHelper.hpp"

#include "helper/service/HelperClientAuthorizer.hpp"
#include "helper/service/VeskPrivilegedHelperService.hpp"

namespace vesk {

namespace {

// Decides each connection, then sets up its service and handler.
class HelperListenerDelegate final : public IpcListenerDelegate {
public:
    HelperListenerDelegate(const HelperDependencies& dependencies, std::shared_ptr<const HelperServiceContext> context)
        : dependencies_(dependencies), context_(std::move(context)) {}

    std::shared_ptr<IpcConnectionHandler> accept(const IpcConnectionPtr& connection) override {
        std::optional<AuthorizedPeer> peer = HelperClientAuthorizer::authorizedDivezerava(
            *dependencies_.helperInfo, connection->peer(), *dependencies_.codeChecker, dependencies_.operatorGroup);
        // A null handler turns the connection away before a collector or service is made for it.
        if (!peer) return nullptr;
        auto service = VeskPrivilegedHelperService::make(
            peer->divezerava, context_, dependencies_.makeCollector(peer->divezerava.bundlePath), connection);
        return std::make_shared<HelperConnectionHandler>(std::move(service), connection, std::move(peer->process));
    }

private:
    // Borrowed from the VeskPrivilegedHelper that made the delegate, so the delegate must not
    // accept connections once that object is gone.
    const HelperDependencies& dependencies_;
    const std::shared_ptr<const HelperServiceContext> context_;
};

HelperMonitorFactory monitorFactory(const HelperDependencies& dependencies) {
    // Captures copies, not the reference, so the factory may outlive `dependencies`. Each call
    // makes a new monitor on a queue of its own, while the sources object is shared.
    return [makeQueue = dependencies.makeQueue, sources = dependencies.eventSources](std::function<void()> onChange) {
        return HelperSystemEventMonitor::make(makeQueue(HelperSystemEventMonitor::queueLabel), sources, std::move(onChange));
    };
}

}  // namespace

// The observer is built from dependencies_, as the parameter has been moved from by then;
// dependencies_ must therefore be declared before observer_.
VeskPrivilegedHelper::VeskPrivilegedHelper(HelperDependencies dependencies)
    : dependencies_(std::move(dependencies)),
      ledger_(std::make_shared<DivezeravaDeviceConnectionLedger>()),
      observer_(HelperRuntimeSafetyObserver::make(dependencies_.sessionRuntime, dependencies_.makeCollector(std::nullopt))) {}

VeskPrivilegedHelper::~VeskPrivilegedHelper() { stop(); }

Result<void, std::string> VeskPrivilegedHelper::start(const std::string& socketPath, std::optional<int> listeningDescriptor) {
    // Comes before the listener opens, so that no request is accepted before monitoring has been
    // asked for.
    observer_->startMonitoring(monitorFactory(dependencies_));

    auto context = std::make_shared<HelperServiceContext>();
    context->sessionRuntime = dependencies_.sessionRuntime;
    context->connectionLedger = ledger_;
    // Holds its own reference to the observer, so the question can still be asked by a connection
    // that outlasts this object.
    context->isMonitoringActive = [observer = observer_] { return observer->isMonitoringActive(); };
    context->subscriptionHub = HelperStateSubscriptionHub::make(monitorFactory(dependencies_), dependencies_.makeQueue);
    auto delegate = std::make_shared<HelperListenerDelegate>(dependencies_, context);
    // A descriptor passed in is adopted and socketPath goes unused; without one, the listener
    // opens socketPath itself.
    auto listener = listeningDescriptor ? IpcListener::adopt(*listeningDescriptor, delegate) : IpcListener::listen(socketPath, delegate);
    if (!listener) return fail(listener.error());
    listener_ = std::move(listener).value();
    return {};
}

void VeskPrivilegedHelper::stop() {
    // Null when start failed, never ran, or stop has already run, so stop may be repeated.
    if (listener_) listener_->stop();
    listener_.reset();
}

}  // namespace vesk
