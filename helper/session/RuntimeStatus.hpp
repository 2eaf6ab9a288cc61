#pragma once
// What the session runtime script and the system tools leave for the helper
// to read: the session status file (key=value lines, the last value of a key
// wins), its phase mapped to a lifecycle, and the small readers of ifconfig,
// pfctl and pgrep output. All are pure and never fail.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorSessionSnapshot.hpp"

namespace vesk {

struct RuntimeStatus {
    std::optional<std::string> phase;
    std::optional<std::string> phoneInterface;
    std::optional<std::string> upstreamInterface;
    std::optional<std::string> phoneAddress;
    std::optional<std::int32_t> dnsGatePID;
    // The DHCP service and the runtime script itself, as the script recorded them.
    std::optional<std::int32_t> dhcpPID;
    std::optional<std::int32_t> runtimePID;
    std::optional<std::string> originalIPv4Forwarding;
    std::optional<std::string> originalIPv6Forwarding;
    std::optional<std::string> detail;
    // The session's control group, as the helper recorded it before launch.
    std::optional<std::string> controlGroup;
    // The id of the DHCP service's network namespace in the helper's, which
    // the kernel keeps until that namespace has ended.
    std::optional<std::int32_t> dhcpNamespaceID;
    // NetworkManager's hold on the phone's interface: "managed" (it held the
    // interface before the session, which had it left alone) until the
    // interface is handed back to it ("restored").
    std::optional<std::string> networkManagerHold;
    // What of the record could not be read, as a phrase ("line 4 is not
    // UTF-8 text", "the file cannot be read"): the first such line, the rest
    // of the record read without it. Absent when all of it was read.
    std::optional<std::string> unreadable;
    bool operator==(const RuntimeStatus&) const = default;
};

namespace RuntimeReaders {

// Every stored status value is cut to this many characters.
inline constexpr std::size_t maximumStatusValueCharacters = 512;
inline constexpr std::string_view gatewayAddress = "192.168.2.1";
inline constexpr std::string_view downstreamAllowedTable = "vesk_downstream_allowed_v4";
// The values of the status key "network_manager_hold".
inline constexpr std::string_view networkManagerHeld = "managed";
inline constexpr std::string_view networkManagerHandedBack = "restored";

// The first `count` characters (code points) of a text.
std::string firstCharacters(std::string_view text, std::size_t count);

// The record line by line: a line that is not UTF-8 text, or a phone
// address that is no dotted quad, is left out and named in `unreadable`;
// so is a final line without its line feed, unless it is still being written
// (its bytes are a cut-short UTF-8 text), when it is left out unnamed.
RuntimeStatus parseStatus(std::string_view text);
// The status file; a missing or unreadable file gives every field absent and says so in `unreadable`.
RuntimeStatus readStatus(const std::string& path);

// The lifecycle of a phase; `processRunning` is true for the active session.
OperatorSessionLifecycle lifecycle(const std::optional<std::string>& phase, bool processRunning);
std::string_view lifecycleMessage(OperatorSessionLifecycle lifecycle);

// A signed 32-bit decimal with an optional sign; anything else is absent.
std::optional<std::int32_t> parseProcessID(std::string_view text);

// The first "ether " line's address, lower-cased, when it is 17 characters
// of digits, a to f and ":".
std::optional<std::string> interfaceHardwareAddress(std::string_view ifconfigOutput);
// Whether a trimmed line begins with "inet 192.168.2.1 ".
bool holdsGatewayAddress(std::string_view ifconfigOutput);
// Four decimal parts of 0 to 255 before any "/", as written.
std::optional<std::string> normalizedIPv4Address(std::string_view text);

// The tables worth reading in pfctl table listings: always the downstream
// table, plus the service tables named ("vesk_srv_t"/"vesk_srv_u" + port 1 to 65535), sorted.
std::vector<std::string> publishedPFTableNames(std::string_view listing);
bool isPublishedPFTableName(std::string_view name);
// True when every non-empty line of pfctl output is one of its notices or section headers.
bool pfOutputIsEmpty(std::string_view output);
// The table names of a "pfctl -s Tables" listing, one a line, its notices
// skipped; nothing when a line is not a table name.
std::optional<std::vector<std::string>> pfTableNames(std::string_view listing);
// The process ids above 1 in pgrep output.
std::vector<pid_t> processIDs(std::string_view pgrepOutput);
// The links over `interface` (a MAC VLAN, a VLAN) and above it (its master)
// in an "ip -d -o link show" listing: those whose name ip follows with "@"
// and `interface`, but the other end of a veth pair, which is no link over
// it; and the master named on the interface's own line.
std::vector<std::string> linksOver(std::string_view ipLinkListing, std::string_view interface);
// Whether an "ip netns list-id" listing holds `id`.
bool listsNamespaceID(std::string_view ipNamespaceListing, std::int32_t id);

}  // namespace RuntimeReaders

}  // namespace vesk
