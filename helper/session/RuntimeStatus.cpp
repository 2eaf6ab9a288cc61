/*
 * Turns text written by the session runtime and by system tools into values the helper can act on.
 * readStatus loads the status file and hands it to parseStatus, which keeps the known keys and
 * notes the first line it could not read; lifecycle then maps the phase, together with whether the
 * process runs, to a state that lifecycleMessage words. The remaining functions pick interface
 * addresses, PF table names, process ids, stacked links and namespace ids out of listings. No
 * function keeps state between calls, and input that does not fit gives an absent value, a false
 * or a skipped entry.
 */
#include "helper/session/RuntimeStatus.hpp"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "helper/preflight/TextLines.hpp"
#include "helper/texts/HelperTexts.hpp"

namespace vesk::RuntimeReaders {

namespace {

// The status file has no size limit of its own; this only keeps a runaway
// writer from exhausting the helper's memory.
constexpr std::size_t statusReadCap = 16u << 20;

}  // namespace

// Steps over whole code points and cuts where the last one ended, so a multi-byte character is
// never split. A text shorter than count comes back whole.
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t position = 0;
    for (std::size_t taken = 0; taken < count && position < text.size(); ++taken) unicode::nextCodePoint(text, position);
    return std::string(text.substr(0, position));
}

namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Makes a key written with nothing after its "=" look the same as a key that was not written.
std::optional<std::string> nonEmpty(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// UTF-8 text followed by the first bytes of one more character.
bool cutShortUtf8(std::string_view line) {
    // A character has at most four bytes, so a cut one leaves one to three at the end. For a line
    // ending in E2 82, the first round sees 82, which starts no character, and goes on; the second
    // sees E2, which needs three bytes and has two, so the line is cut short if the text before it
    // is valid.
    for (std::size_t cut = 1; cut <= 3 && cut <= line.size(); ++cut) {
        const std::string_view tail = line.substr(line.size() - cut);
        const auto lead = static_cast<unsigned char>(tail.front());
        const std::size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
        // Length 0 means the byte starts no character; a length within cut means that the
        // character is complete. Neither is the cut one, so look one byte further back.
        if (length <= cut) continue;
        const bool continued = std::all_of(tail.begin() + 1, tail.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; });
        return continued && unicode::isValidUtf8(line.substr(0, line.size() - cut));
    }
    return false;
}

// ASCII digits only, and at least one. The callers rely on both when they compute c - '0' and when
// they refuse an empty number.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

RuntimeStatus parseStatus(std::string_view text) {
    // Lines with other keys are passed over without a note in unreadable, so a new status key has
    // to be added here as well as read below.
    static const std::set<std::string, std::less<>> keys{"phase",          "phone_interface",          "upstream_interface",
                                                         "phone_address",  "dns_gate_pid",             "original_ipv4_forwarding",
                                                         "original_ipv6_forwarding", "detail", "dhcp_pid", "runtime_pid",
                                                         "control_group", "dhcp_namespace_id", "network_manager_hold"};
    std::map<std::string, std::string, std::less<>> values;
    std::optional<std::string> unreadable;
    // Only the first complaint is kept; later ones do not replace it. Line numbers count from 1.
    const auto cannotRead = [&](std::size_t number, std::string_view why) {
        if (!unreadable) unreadable = "line " + std::to_string(number) + " " + std::string(why);
    };
    const std::vector<std::string_view> lines = TextLines::all(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        if (line.empty()) continue;
        if (!unicode::isValidUtf8(line)) {
            // The runtime appends whole lines, but a reader may come upon
            // one still on its way; only its last character can be cut.
            if (index + 1 != lines.size() || !cutShortUtf8(line)) cannotRead(index + 1, "is not UTF-8 text");
            continue;
        }
        const std::size_t equals = line.find('=');
        // The first "=" ends the key, so a value may itself contain "=". Lines without one, or
        // with an empty key, are ignored.
        if (equals == std::string_view::npos || equals == 0) continue;
        const std::string_view key = line.substr(0, equals);
        if (keys.find(key) == keys.end()) continue;
        const std::string_view value = line.substr(equals + 1);
        // The phone's address comes from the DHCP server's lease: it is an address or nothing.
        if (key == "phone_address" && !value.empty() && !normalizedIPv4Address(value)) {
            cannotRead(index + 1, "holds a phone address that is no IPv4 address");
            continue;
        }
        // A later line replaces an earlier one with the same key. A refused phone address never
        // gets here, so an earlier good one stays, while an empty one does and clears it.
        values[std::string(key)] = firstCharacters(value, maximumStatusValueCharacters);
    }
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
    RuntimeStatus status;
    // Phase, the interfaces and the detail may be present but empty; the fields passed through
    // nonEmpty are then absent.
    status.phase = value("phase");
    status.phoneInterface = value("phone_interface");
    status.upstreamInterface = value("upstream_interface");
    status.phoneAddress = nonEmpty(value("phone_address"));
    if (const auto pid = value("dns_gate_pid")) status.dnsGatePID = parseProcessID(*pid);
    if (const auto pid = value("dhcp_pid")) status.dhcpPID = parseProcessID(*pid);
    if (const auto pid = value("runtime_pid")) status.runtimePID = parseProcessID(*pid);
    status.originalIPv4Forwarding = nonEmpty(value("original_ipv4_forwarding"));
    status.originalIPv6Forwarding = nonEmpty(value("original_ipv6_forwarding"));
    status.detail = value("detail");
    status.controlGroup = nonEmpty(value("control_group"));
    // Not a process id, but the same signed 32-bit decimal; 0 is a valid namespace id and is kept.
    if (const auto id = value("dhcp_namespace_id")) status.dhcpNamespaceID = parseProcessID(*id);
    status.networkManagerHold = nonEmpty(value("network_manager_hold"));
    status.unreadable = std::move(unreadable);
    return status;
}

RuntimeStatus readStatus(const std::string& path) {
    auto bytes = BoundedFileReader::read(AT_FDCWD, path, statusReadCap);
    if (!bytes) {
        RuntimeStatus status;
        status.unreadable = "the file cannot be read";
        return status;
    }
    return parseStatus(bytes->asText());
}

// The order of the tests matters. A needed manual recovery is reported whether or not the process
// runs. Without a process only "stopped" is a proper end, so a leftover "active" means failed.
// With one, "stopped" still counts as stopping, because the process has yet to exit.
OperatorSessionLifecycle lifecycle(const std::optional<std::string>& phase, bool processRunning) {
    using L = OperatorSessionLifecycle;
    if (phase && *phase == "manual_recovery_required") return L::manualRecoveryRequired;
    if (!processRunning) return phase && *phase == "stopped" ? L::stopped : L::failed;
    if (!phase) return L::starting;
    if (*phase == "awaiting_lease") return L::awaitingLease;
    if (*phase == "active") return L::active;
    if (*phase == "stopping" || *phase == "stopped") return L::stopping;
    // A phase not named above, while the process runs, counts as starting.
    return L::starting;
}

std::string_view lifecycleMessage(OperatorSessionLifecycle lifecycle) {
    switch (lifecycle) {
        case OperatorSessionLifecycle::starting: return HelperTexts::Lifecycle::starting;
        case OperatorSessionLifecycle::awaitingLease: return HelperTexts::Lifecycle::awaitingLease;
        case OperatorSessionLifecycle::active: return HelperTexts::Lifecycle::active;
        case OperatorSessionLifecycle::stopping: return HelperTexts::Lifecycle::stopping;
        case OperatorSessionLifecycle::stopped: return HelperTexts::Lifecycle::stopped;
        case OperatorSessionLifecycle::failed: return HelperTexts::Lifecycle::failed;
        case OperatorSessionLifecycle::manualRecoveryRequired: return HelperTexts::Lifecycle::manualRecoveryRequired;
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler can warn when a new enumerator lacks its message.
    return HelperTexts::Lifecycle::manualRecoveryRequired;
}

std::optional<std::int32_t> parseProcessID(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!allDigits(text)) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        // Stopping here keeps a long run of digits from overflowing the 64-bit value. The bound is
        // one above the largest positive result because "-2147483648" is valid; "2147483648"
        // passes here and is refused by the range test after the sign is applied.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> interfaceHardwareAddress(std::string_view ifconfigOutput) {
    for (std::string_view raw : TextLines::nonEmpty(ifconfigOutput)) {
        const std::string_view line = unicode::trimWhitespaceAndNewlines(raw);
        // The first matching line decides: if its address is malformed the result is absent, and
        // later lines are not tried.
        if (!line.starts_with("ether ")) continue;
        std::string_view rest = line.substr(6);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const std::string address = unicode::lowercased(rest.substr(0, rest.find(' ')));
        // Six pairs of hex digits and five colons make 17 characters.
        if (address.size() != 17) return std::nullopt;
        for (char c : address)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':')) return std::nullopt;
        return address;
    }
    return std::nullopt;
}

bool holdsGatewayAddress(std::string_view ifconfigOutput) {
    const std::string prefix = "inet " + std::string(gatewayAddress) + " ";
    for (std::string_view line : TextLines::nonEmpty(ifconfigOutput))
        if (trimSpacesAndTabs(line).starts_with(prefix)) return true;
    return false;
}

std::optional<std::string> normalizedIPv4Address(std::string_view text) {
    text = unicode::trimWhitespaceAndNewlines(text);
    text = text.substr(0, text.find('/'));
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part fails here, which refuses "1..2.3", a trailing dot and an empty text.
        if (!allDigits(part)) return std::nullopt;
        int value = 0;
        for (char c : part) {
            value = value * 10 + (c - '0');
            // Checked after every digit, so value cannot overflow however long the part is.
            if (value > 255) return std::nullopt;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts != 4) return std::nullopt;
    return std::string(text);
}

bool isPublishedPFTableName(std::string_view name) {
    if (name == downstreamAllowedTable) return true;
    if (!name.starts_with("vesk_srv_t") && !name.starts_with("vesk_srv_u")) return false;
    // Both prefixes are 10 characters long, so "vesk_srv_t443" leaves "443". A prefix of another
    // length would need its own offset.
    const std::string_view port = name.substr(10);
    if (!allDigits(port)) return false;
    unsigned value = 0;
    for (char c : port) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return false;
    }
    return value >= 1;
}

std::vector<std::string> publishedPFTableNames(std::string_view listing) {
    // The set removes duplicates and sorts by text, not by port: "vesk_srv_t443" comes before
    // "vesk_srv_t80". The downstream table is in it even when the listing is empty.
    std::set<std::string> names{std::string(downstreamAllowedTable)};
    std::size_t position = 0;
    while (position < listing.size()) {
        const auto isTokenCharacter = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        };
        while (position < listing.size() && !isTokenCharacter(listing[position])) ++position;
        const std::size_t start = position;
        while (position < listing.size() && isTokenCharacter(listing[position])) ++position;
        const std::string_view token = listing.substr(start, position - start);
        if (!token.empty() && isPublishedPFTableName(token)) names.insert(std::string(token));
    }
    return {names.begin(), names.end()};
}

namespace {

// Compares the whole line, without regard to case or outer blanks; a line that merely contains a
// notice is not one.
bool isPFNotice(std::string_view line) {
    static const std::set<std::string, std::less<>> ignorable{
        "no altq support in kernel", "altq related functions disabled", "filter rules:", "nat rules:", "rdr rules:",
        "tables:", "anchors:"};
    return ignorable.find(unicode::lowercased(unicode::trimWhitespaceAndNewlines(line))) != ignorable.end();
}

}  // namespace

bool pfOutputIsEmpty(std::string_view output) {
    for (std::string_view line : TextLines::nonEmpty(output))
        if (!isPFNotice(line)) return false;
    return true;
}

// An empty list means that no tables were listed; an absent one means that the listing was not
// understood. One odd line refuses the whole listing, so a caller never gets a partial list as if
// it were complete.
std::optional<std::vector<std::string>> pfTableNames(std::string_view listing) {
    std::vector<std::string> names;
    for (std::string_view line : TextLines::nonEmpty(listing)) {
        const std::string_view name = unicode::trimWhitespaceAndNewlines(line);
        // Notices are skipped before the checks below, which their blanks and colons would fail.
        if (name.empty() || isPFNotice(name)) continue;
        // PF's table names are at most 31 characters; a line of anything else is not understood.
        if (name.size() > 31) return std::nullopt;
        for (char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.'))
                return std::nullopt;
        names.emplace_back(name);
    }
    return names;
}

std::vector<pid_t> processIDs(std::string_view pgrepOutput) {
    std::vector<pid_t> ids;
    std::size_t position = 0;
    while (position < pgrepOutput.size()) {
        const auto separator = [](char c) { return c == '\n' || c == ' ' || c == '\t'; };
        while (position < pgrepOutput.size() && separator(pgrepOutput[position])) ++position;
        const std::size_t start = position;
        while (position < pgrepOutput.size() && !separator(pgrepOutput[position])) ++position;
        // Only separators were left at the end of the output.
        if (position == start) continue;
        const auto id = parseProcessID(pgrepOutput.substr(start, position - start));
        // Leaves out init as well as 0 and negative numbers, which kill would take for process
        // groups. Order and duplicates stay as listed.
        if (id && *id > 1) ids.push_back(*id);
    }
    return ids;
}

// For "7: vlan5@eth1: <UP> master br0", asking for eth1 gives vlan5, and asking for vlan5 gives
// br0. Only direct neighbours are found; links further up need another call with the name found.
std::vector<std::string> linksOver(std::string_view ipLinkListing, std::string_view interface) {
    std::vector<std::string> links;
    for (std::string_view line : TextLines::nonEmpty(ipLinkListing)) {
        // "<index>: <name>[@<lower>]: <flags> ... master <name> ...\    link/... \    <kind> ...": the
        // header, the link-layer part and the kind's details, apart.
        std::vector<std::string_view> parts;
        for (std::size_t start = 0;;) {
            const std::size_t end = line.find("\\    ", start);
            parts.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) break;
            // Skips the separator, a backslash and four blanks, which ip -o prints in place of a
            // line break.
            start = end + 5;
        }
        std::vector<std::string_view> words;
        for (std::string_view rest = parts[0]; !rest.empty();) {
            const std::size_t blank = rest.find(' ');
            if (blank != 0) words.push_back(rest.substr(0, blank));
            rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        }
        // A line without an index and a name ending in ":" is no link header.
        if (words.size() < 2 || !words[1].ends_with(':')) continue;
        std::string_view name = words[1].substr(0, words[1].size() - 1);
        // Without an "@" the lower link is the link itself, which the test of name against
        // interface below then keeps out.
        std::string_view lower = name;
        if (const std::size_t at = name.rfind('@'); at != std::string_view::npos) {
            lower = name.substr(at + 1);
            name = name.substr(0, at);
        }
        // The first word of the third part, such as "vlan"; empty when the line has no such part,
        // and the link then counts as not veth.
        const std::string_view kind = parts.size() > 2 ? parts[2].substr(0, parts[2].find(' ')) : std::string_view();
        if (lower == interface && name != interface && kind != "veth") links.emplace_back(name);
        if (name == interface)
            for (std::size_t i = 2; i + 1 < words.size(); ++i)
                if (words[i] == "master") links.emplace_back(words[i + 1]);
    }
    return links;
}

bool listsNamespaceID(std::string_view ipNamespaceListing, std::int32_t id) {
    // Matches the whole line or the id followed by a blank, so looking for 1 does not find "nsid
    // 12".
    const std::string wanted = "nsid " + std::to_string(id);
    for (std::string_view line : TextLines::nonEmpty(ipNamespaceListing)) {
        const std::string_view trimmed = trimSpacesAndTabs(line);
        if (trimmed == wanted || trimmed.starts_with(wanted + " ")) return true;
    }
    return false;
}

}  // namespace vesk::RuntimeReaders
