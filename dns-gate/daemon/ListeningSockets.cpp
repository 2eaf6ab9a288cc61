/*
 * Opens the UDP and TCP sockets the gate listens on, both in the same order: create, set options,
 * bind to the interface, parse the address, bind to address and port. The interface comes before
 * the address so that a socket that is already bound to its port takes nothing from other links.
 * The first step that fails ends the call with its error, and the caller gets no descriptor.
 */
#include "dns-gate/daemon/ListeningSockets.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include "dns-gate/daemon/GateTexts.hpp"

namespace vesk::dnsgate {

namespace {

// Copies the view into a std::string, so a temporary string may be passed in, as bindToDevice
// does.
RuntimeError socketFailure(std::string_view message) { return RuntimeError::socketFailure(std::string(message)); }

std::string endpointText(const std::string& address, std::uint16_t port) {
    return address + ":" + std::to_string(port);
}

// Has to run before bind, which is where the option counts. For TCP it lets a restarted gate bind
// while connections of the earlier run are still in TIME_WAIT.
bool reuseAddress(int fd) {
    int one = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

// Unprivileged since Linux 5.7 on a socket not bound to a device yet.
Result<void, RuntimeError> bindToDevice(int fd, const std::string& device) {
    // The name is passed by its length, without the closing zero byte. Linux reads a length of 0
    // as a request to remove the binding, so an empty name succeeds and binds to no interface.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size())) != 0) {
        return socketFailure(std::string(texts::kCannotBindToDevicePrefix) + device);
    }
    return Result<void, RuntimeError>::success();
}

}  // namespace

Result<FileDescriptor, RuntimeError> openUDPListener(const std::string& address, std::uint16_t port,
                                                     const std::string& device) {
    FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return socketFailure(texts::kCannotCreateUDPSocket);
    if (!reuseAddress(fd.get())) return socketFailure(texts::kCannotConfigureUDPSocket);
    // Each datagram tells the interface it arrived on: the gate serves one link.
    int one = 1;
    if (setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) {
        return socketFailure(texts::kCannotConfigureUDPSocket);
    }
    if (auto bound = bindToDevice(fd.get(), device); !bound) return bound.error();
    auto endpoint = ipv4Endpoint(address, port);
    if (!endpoint) return endpoint.error();
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint.value()), sizeof(sockaddr_in)) != 0) {
        return RuntimeError::socketFailure(std::string(texts::kCannotBindPrefix) + endpointText(address, port));
    }
    return fd;
}

Result<FileDescriptor, RuntimeError> openTCPListener(const std::string& address, std::uint16_t port,
                                                     const std::string& device) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return socketFailure(texts::kCannotCreateTCPSocket);
    if (!reuseAddress(fd.get())) return socketFailure(texts::kCannotConfigureTCPSocket);
    if (auto bound = bindToDevice(fd.get(), device); !bound) return bound.error();
    auto endpoint = ipv4Endpoint(address, port);
    if (!endpoint) return endpoint.error();
    // A failed bind skips listen through the ||, and both failures share one text.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint.value()), sizeof(sockaddr_in)) != 0 ||
        ::listen(fd.get(), 8) != 0) {
        return RuntimeError::socketFailure(std::string(texts::kCannotListenPrefix) + endpointText(address, port));
    }
    return fd;
}

}  // namespace vesk::dnsgate
