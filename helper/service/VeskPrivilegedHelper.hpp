#pragma once
// The privileged helper daemon: its process-wide objects (the one session
// runtime, the safety observer with its monitor, the device connection
// ledger) and the listener that authorises and serves controller
// connections; the program entry is main/main.cpp.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/plist/PropertyList.hpp"
#include "helper/preflight/PreflightCollector.hpp"
#include "helper/service/DivezeravaDeviceConnectionLedger.hpp"
#include "helper/service/HelperRuntimeSafetyObserver.hpp"
#include "helper/session/SessionRuntime.hpp"
#include "platform/codesign/PeerCodeChecker.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/events/SystemEventSource.hpp"
#include "platform/ipc/IpcListener.hpp"

namespace vesk {

// What the helper is built from; the program entry supplies the real parts, tests their own.
struct HelperDependencies {
    SessionRuntimePtr sessionRuntime;
    PreflightCollectorFactory makeCollector;
    SystemEventSourcesPtr eventSources;
    PeerCodeCheckerPtr codeChecker;
    // The helper's information list (SMAuthorizedClients).
    const PropertyList* helperInfo = nullptr;
    std::function<DispatchQueuePtr(std::string_view label)> makeQueue;
    // Where set, only root and this group's members are served.
    std::optional<gid_t> operatorGroup;
};

class VeskPrivilegedHelper {
public:
    // Where controllers connect: the stand-in for the service name.
    static constexpr std::string_view serviceName = "com.tessaline.nodus.helper";
    static constexpr std::string_view defaultSocketPath = "/run/com.tessaline.nodus.helper.sock";

    explicit VeskPrivilegedHelper(HelperDependencies dependencies);
    ~VeskPrivilegedHelper();

    // Start-up: the safety observer starts monitoring, then the listener
    // opens on `socketPath`, or on the listening socket the service manager
    // handed over. The error is why the listener could not open.
    Result<void, std::string> start(const std::string& socketPath, std::optional<int> listeningDescriptor = std::nullopt);
    // Ends the listener and its connections (the daemon itself never stops; tests do).
    void stop();

    const std::shared_ptr<HelperRuntimeSafetyObserver>& runtimeSafetyObserver() const { return observer_; }
    const std::shared_ptr<DivezeravaDeviceConnectionLedger>& connectionLedger() const { return ledger_; }

private:
    HelperDependencies dependencies_;
    std::shared_ptr<DivezeravaDeviceConnectionLedger> ledger_;
    std::shared_ptr<HelperRuntimeSafetyObserver> observer_;
    IpcListenerPtr listener_;
};

}  // namespace vesk
