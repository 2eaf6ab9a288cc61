#include "dns-gate/daemon/ServedLink.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "dns-gate/daemon/Sockets.hpp"

namespace vesk::dnsgate {

namespace {

// Whether this computer holds `address` (host order) now, as its routing
// says: a local route. Addresses come and go while the gate runs, so no
// list taken at start will do. True when the kernel cannot be asked: a
// query that may be this computer's own is not served.
bool heldAsRoutesSay(std::uint32_t address) {
    // One route socket for each of the gate's threads, kept for its life.
    thread_local FileDescriptor routes;
    thread_local std::uint32_t sequence = 0;
    if (!routes.valid()) {
        routes = FileDescriptor(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (!routes.valid() || !setSocketTimeouts(routes.get(), std::chrono::seconds(1), true, true)) {
            routes.reset();
            return true;
        }
    }
    struct {
        nlmsghdr header;
        rtmsg route;
        rtattr destinationAttribute;
        std::uint32_t destination;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++sequence;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    request.destinationAttribute.rta_len = RTA_LENGTH(sizeof request.destination);
    request.destinationAttribute.rta_type = RTA_DST;
    request.destination = htonl(address);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(routes.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request)) {
        routes.reset();
        return true;
    }
    alignas(nlmsghdr) char reply[8192];
    while (true) {
        const ssize_t got = ::recv(routes.get(), reply, sizeof reply, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            routes.reset();  // an answer that came too late must not be taken for the next one's
            return true;
        }
        std::size_t left = static_cast<std::size_t>(got);
        for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
            if (message->nlmsg_type == NLMSG_ERROR) {
                if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return true;
                // No route at all (unreachable) is no address of this computer's.
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
                return !(error == ENETUNREACH || error == EHOSTUNREACH);
            }
            if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return true;
            return static_cast<const rtmsg*>(NLMSG_DATA(message))->rtm_type == RTN_LOCAL;
        }
    }
}

}  // namespace

ServedLink::ServedLink(int interfaceIndex, std::string interfaceName, std::uint32_t network, std::uint32_t mask,
                       bool loopback, HeldLookup held, const GateClocks& clocks)
    : interfaceIndex_(interfaceIndex),
      interfaceName_(std::move(interfaceName)),
      network_(network & mask),
      mask_(mask),
      loopback_(loopback),
      held_(held ? std::move(held) : HeldLookup(heldAsRoutesSay)),
      clocks_(&clocks),
      answers_(std::make_unique<HeldAnswers>()) {}

std::optional<ServedLink> ServedLink::of(const std::string& listenAddress) {
    in_addr listen{};
    if (inet_pton(AF_INET, listenAddress.c_str(), &listen) != 1) return std::nullopt;
    const std::uint32_t wanted = ntohl(listen.s_addr);
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return std::nullopt;
    std::optional<ServedLink> found;
    for (const ifaddrs* entry = interfaces; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask == nullptr) continue;
        const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        if (!(address == wanted || (loopback && (address & mask) == (wanted & mask)))) continue;
        const int index = static_cast<int>(if_nametoindex(entry->ifa_name));
        if (index > 0) found.emplace(index, entry->ifa_name, address, mask, loopback);
    }
    freeifaddrs(interfaces);
    return found;
}

bool ServedLink::onLink(const in_addr& source, int arrivalInterface) const {
    if (arrivalInterface >= 0 && arrivalInterface != interfaceIndex_) return false;
    const std::uint32_t address = ntohl(source.s_addr);
    if ((address & mask_) != network_) return false;
    if (loopback_) return true;
    // The subnet's own network and broadcast addresses are no client's.
    return address != network_ && address != (network_ | ~mask_);
}

bool ServedLink::serves(const in_addr& source, int arrivalInterface) const {
    if (!onLink(source, arrivalInterface)) return false;
    return loopback_ || !heldByThisComputer(ntohl(source.s_addr));
}

bool ServedLink::heldByThisComputer(std::uint32_t address) const {
    const GateTime now = clocks_->monotonicNow();
    const std::size_t at = address % std::tuple_size_v<decltype(HeldAnswers::slots)>;
    {
        GateLock lock(answers_->mutex);
        const HeldAnswers::Slot& slot = answers_->slots[at];
        if (slot.used && slot.address == address && now < slot.until) return slot.held;
    }
    // The kernel is asked with no lock held: a lookup of one source holds up no other.
    const bool held = held_(address);
    GateLock lock(answers_->mutex);
    answers_->slots[at] = {address, now + answerLife, held, true};
    return held;
}

}  // namespace vesk::dnsgate
