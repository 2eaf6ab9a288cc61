/*
 * Turns a path state into text, reads a stored one back from a session's directory, and compares
 * two states for something that opened. encoded() and read() share the text form and must agree on
 * the single newline at its end. The comparison rests on membership tests that look for what the
 * later state has and the earlier one lacks, and it stops at its first finding.
 */
#include "helper/session/HostPathState.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "helper/texts/HelperTexts.hpp"

namespace vesk {

VESK_DEFINE_CODER(HostPathState)

namespace HostPathBaseline {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the phone's interface forwards now where it did not: one that is
// new since then started from the "default" setting of that time.
bool forwardsNewly(const std::vector<std::string>& before, const std::vector<std::string>& now,
                   const std::vector<std::string>& interfacesBefore, const std::string& phoneInterface) {
    if (!contains(now, phoneInterface) || contains(before, phoneInterface)) return false;
    // With en5 absent earlier, an earlier forwarding list of {"default"} excuses it and an empty
    // one does not. An en5 that existed without forwarding counts whatever "default" said.
    return contains(interfacesBefore, phoneInterface) || !contains(before, "default");
}

}  // namespace

std::string encoded(const HostPathState& state) { return json::encode(state, json::stableForm).value() + "\n"; }

Result<std::optional<HostPathState>, bool> read(const std::string& sessionDirectory) {
    const std::string path = sessionDirectory + "/" + std::string(fileName);
    struct stat ignored {};
    // Only a missing name counts as no baseline. lstat does not follow links, so a dangling link
    // goes on to the read and ends as an error.
    if (::lstat(path.c_str(), &ignored) != 0 && errno == ENOENT) return std::optional<HostPathState>{};
    auto bytes = BoundedFileReader::read(AT_FDCWD, path, 1u << 20);
    if (!bytes) return fail(true);
    std::string_view text = bytes->asText();
    if (text.ends_with('\n')) text.remove_suffix(1);
    auto state = json::decode<HostPathState>(text, json::stableForm);
    if (!state) return fail(true);
    return std::optional<HostPathState>(std::move(state).value());
}

std::optional<std::string> opened(const HostPathState& before, const HostPathState& now, const std::string& phoneInterface,
                                  bool handedToNetworkManager) {
    namespace Messages = HelperTexts::Session;
    for (const std::string& address : now.sessionSubnetAddresses)
        if (!contains(before.sessionSubnetAddresses, address)) return std::string(Messages::subnetAddressAppeared);
    if (forwardsNewly(before.ipv4Forwarding, now.ipv4Forwarding, before.interfaces, phoneInterface) ||
        forwardsNewly(before.ipv6Forwarding, now.ipv6Forwarding, before.interfaces, phoneInterface))
        return std::string(Messages::forwardingOpened);
    // The first item that is new, by its place, not its whole content: "TABLE, chain CHAIN".
    const auto appeared = [](const std::vector<std::string>& earlier, const std::vector<std::string>& items) -> std::optional<std::string> {
        // Whole texts are compared, so a rule whose body changed is new even in the same chain. An
        // item without ": " is reported in full, as find then gives npos.
        for (const std::string& item : items)
            if (!contains(earlier, item)) return std::string(Messages::packetFilterPathOpened) + item.substr(0, item.find(": ")) + ".";
        return std::nullopt;
    };
    if (auto item = appeared(before.packetFilterPath, now.packetFilterPath)) return item;
    // The packet filter was compared above, so the handover excuses zone bindings alone.
    if (handedToNetworkManager) return std::nullopt;
    return appeared(before.zoneBindings, now.zoneBindings);
}

}  // namespace HostPathBaseline

}  // namespace vesk
