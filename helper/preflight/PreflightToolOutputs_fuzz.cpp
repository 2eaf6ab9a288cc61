// Whatever the system's tools print, the read-only observation neither
// crashes nor reports an invalid fact: interface lists, resolvers and route
// bindings come out sorted, without duplicates and valid, and the blocking
// reasons are the preflight's own sentences in their order.
//
// Input: one byte whose bits make the first eight tool runs exit non-zero,
// then the tools' outputs in the order the tools are run, separated by NUL
// bytes. A collection and then the session runtime's observations take
// the outputs one call after the other; a call after the last one finds no
// tool.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract-runtime/OperatorLocalRouteBinding.hpp"
#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "helper/preflight/LocalNetworkObserver.hpp"
#include "helper/preflight/ReadOnlyPreflightCollector.hpp"
#include "platform/process/testing/RecordedToolRunner.hpp"

namespace {

using namespace vesk;

// Names the broken expectation before the fuzzer reports the crash.
#define require(condition)                                                                     \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);       \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

template <typename T>
void requireSortedUnique(const std::vector<T>& values) {
    require(std::is_sorted(values.begin(), values.end()));
    require(std::adjacent_find(values.begin(), values.end()) == values.end());
}

void requireInterfaceNames(const std::vector<std::string>& names) {
    requireSortedUnique(names);
    for (const std::string& name : names) require(OperatorHelperRequest::isInterfaceName(name));
}

// Tool paths under a directory of the fuzzer's own, with an executable
// xcrun (so the device list is asked as well).
const PreflightToolPaths& toolPaths() {
    static const PreflightToolPaths paths = [] {
        char pattern[] = "/tmp/vesk-preflight-fuzz-XXXXXX";
        const char* directory = ::mkdtemp(pattern);
        require(directory != nullptr);
        PreflightToolPaths p = PreflightToolPaths::inDirectory(directory);
        std::FILE* made = std::fopen(p.xcrun.c_str(), "w");
        require(made != nullptr);
        std::fclose(made);
        ::chmod(p.xcrun.c_str(), 0755);
        return p;
    }();
    return paths;
}

std::shared_ptr<RecordedToolRunner> replaying(const std::uint8_t* data, std::size_t size) {
    auto runner = std::make_shared<RecordedToolRunner>();
    if (size == 0) return runner;
    const std::uint8_t failing = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t start = 0;
    for (int index = 0; start <= rest.size(); ++index) {
        std::size_t end = rest.find('\0', start);
        if (end == std::string_view::npos) end = rest.size();
        const bool fails = index < 8 && ((failing >> index) & 1) != 0;
        runner->record({fails ? 1 : 0, std::string(rest.substr(start, end - start))});
        start = end + 1;
    }
    return runner;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The device cache never answers: every input's clock is a minute later.
    static std::chrono::steady_clock::time_point now{};
    now += std::chrono::minutes(2);

    auto tools = replaying(data, size);
    ReadOnlyPreflightCollector collector(std::nullopt, tools, toolPaths(), [] { return now; });
    const OperatorPreflightSnapshot snapshot = collector.collect();

    requireInterfaceNames(snapshot.phoneInterfaceCandidates());
    // The route's interface is one trimmed value of one line.
    if (const auto& route = snapshot.defaultRouteInterface()) {
        require(route->find('\n') == std::string::npos);
        require(route->empty() || (route->front() != ' ' && route->front() != '\t' && route->back() != ' ' && route->back() != '\t'));
    }
    require(snapshot.connectedIPhoneDetected() == !snapshot.connectedDevices().empty());
    require(snapshot.connectedDevice().has_value() == !snapshot.connectedDevices().empty());
    for (const OperatorUSBDeviceIdentity& device : snapshot.connectedDevices())
        for (const std::string& name : device.networkInterfaces()) require(OperatorHelperRequest::isInterfaceName(name));
    require(snapshot.internetSharingActive() == (snapshot.internetSharingState() == OperatorInternetSharingState::active));
    // Ready exactly when nothing blocks, and nothing blocks without a device and its interface.
    require(snapshot.macReady() == snapshot.blockingReasons().empty());
    if (snapshot.macReady())
        require(snapshot.defaultRouteInterface() && snapshot.connectedDevice() && !snapshot.phoneInterfaceCandidates().empty());
    for (const std::string& reason : snapshot.blockingReasons()) require(!reason.empty() && unicode::isValidUtf8(reason));
    // Route, sharing and device; the host firewall's come only for an interface with a route out.
    if (!snapshot.defaultRouteInterface() || snapshot.phoneInterfaceCandidates().empty()) require(snapshot.blockingReasons().size() <= 3);

    // The outputs left, for the session runtime's observations.
    const LocalNetworkObserver observer(tools, toolPaths());
    const std::vector<std::string> resolvers = observer.privateRFC1918Resolvers();
    requireSortedUnique(resolvers);
    for (const std::string& resolver : resolvers) require(OperatorLocalRouteBinding::make(resolver + "/32", "en0").has_value());
    const std::vector<OperatorLocalRouteBinding> bindings = observer.privateRFC1918RouteBindings(std::string("en5"));
    requireSortedUnique(bindings);
    for (const OperatorLocalRouteBinding& binding : bindings) {
        require(OperatorLocalRouteBinding::make(binding.cidr(), binding.interfaceName()) == binding);
        require(binding.interfaceName() != "en5");
    }
    (void)observer.internetSharingObservation();
    (void)observer.hostFirewallObstacles("en5", "en0", true);

    // The parsers on their own, over the whole input as one tool's text.
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    requireInterfaceNames(LocalNetworkObserver::iPhoneInterfacesFromHardwarePorts(whole));
    for (const std::string& name : LocalNetworkObserver::allHardwarePortInterfaces(whole))
        require(OperatorHelperRequest::isInterfaceName(name));
    requireSortedUnique(LocalNetworkObserver::resolversIn(whole));
    (void)LocalNetworkObserver::sharedByIn(whole);
    for (const OperatorLocalRouteBinding& binding : LocalNetworkObserver::routeBindingCandidates(whole, std::nullopt))
        require(OperatorLocalRouteBinding::make(binding.cidr(), binding.interfaceName()) == binding);
    return 0;
}
