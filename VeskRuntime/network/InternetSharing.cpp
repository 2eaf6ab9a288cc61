/*
 * Finds out what else shares this machine's connection and prints the answer as a preference-style
 * report. The packet filter is read first, and its findings start the list; nmcli is then asked
 * for the active connections and for the methods of each, and the shared ones are appended. A
 * reading that fails becomes an error with status 1, never a report of sharing off. The parsing
 * and printing helpers work on text alone, so they can be run without either tool.
 */
#include "VeskRuntime/network/InternetSharing.hpp"

#include <unistd.h>

#include "platform/process/PosixToolRunner.hpp"
#include "VeskRuntime/packet-filter/PhonePath.hpp"

namespace vesk::linux_runtime {

namespace {

// nmcli's exit status when NetworkManager is not running: nothing it
// manages shares anything.
constexpr int networkManagerNotRunning = 8;

// Splits at newlines, dropping one trailing carriage return and skipping empty lines: "a\r\n\nb"
// gives "a" and "b". A last line without a newline still counts.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) out.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Checks the characters and the length, not the grouping of a UUID. What passes is later an
// argument to nmcli, so a line with a space or other letters is dropped.
bool isUuidText(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-')) return false;
    return true;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string shown(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool printable = c >= 0x20 && c < 0x7f;
        out += printable && c != '=' && c != ';' && c != '<' && c != '>' && c != '"' && c != '\\' ? c : '?';
    }
    return out;
}

}  // namespace

std::vector<std::string> activeConnections(std::string_view nmcliOutput) {
    std::vector<std::string> uuids;
    for (const std::string& line : lines(nmcliOutput))
        if (isUuidText(line)) uuids.push_back(line);
    return uuids;
}

bool sharesItsConnection(std::string_view nmcliOutput) {
    // The whole line must match, so "shared" inside a longer word does not count.
    for (const std::string& line : lines(nmcliOutput))
        if (line == "shared") return true;
    return false;
}

Result<std::vector<std::string>, std::string> sharingServices(ToolRunner& runner, const InternetSharingTools& tools) {
    VESK_TRY(FilterRuleset ruleset, readPacketFilter(runner, tools.filter));
    std::vector<std::string> sharedBy = natOfTheSessionSubnet(ruleset, std::nullopt);

    if (::access(tools.nmcli.c_str(), X_OK) != 0) return sharedBy;
    auto runs = tools.networkManagerRuns();
    if (!runs) return fail("NetworkManager could not be looked for: " + runs.error());
    if (!*runs) return sharedBy;
    const CommandResult active = runner.run(tools.nmcli, {"-g", "UUID", "connection", "show", "--active"});
    // NetworkManager can stop after the check above, so this status gives the filter's findings
    // instead of an error.
    if (active.status == networkManagerNotRunning) return sharedBy;
    if (active.status != 0) return fail("NetworkManager's active connections cannot be listed: " + firstLine(active.output));
    for (const std::string& uuid : activeConnections(active.output)) {
        const CommandResult methods = runner.run(tools.nmcli, {"-g", "ipv4.method,ipv6.method", "connection", "show", "uuid", uuid});
        // One unreadable connection fails the whole observation, since leaving it out could hide a
        // shared one.
        if (methods.status != 0) return fail("NetworkManager's connection " + uuid + " cannot be read: " + firstLine(methods.output));
        if (sharesItsConnection(methods.output)) sharedBy.push_back("NetworkManager connection " + uuid + ": shared");
    }
    return sharedBy;
}

std::string sharingReport(const std::vector<std::string>& sharedBy) {
    if (sharedBy.empty()) return "{\n    Enabled = 0;\n}\n";
    std::string out = "{\n    Enabled = 1;\n    SharedBy = (\n";
    for (std::size_t i = 0; i < sharedBy.size(); ++i)
        out += "        \"" + shown(sharedBy[i]) + (i + 1 < sharedBy.size() ? "\",\n" : "\"\n");
    return out + "    );\n}\n";
}

ProgramRun internetSharing(const std::vector<std::string>& arguments, ToolRunner& runner, const InternetSharingTools& tools) {
    if (!arguments.empty()) return {1, {}, "usage: internet-sharing\n"};
    auto services = sharingServices(runner, tools);
    // The message can carry nmcli's own output, so it is cut like the report's names.
    if (!services) return {1, {}, "internet-sharing: " + shown(services.error()) + "\n"};
    return {0, sharingReport(*services), {}};
}

ProgramRun internetSharing(const std::vector<std::string>& arguments) {
    PosixToolRunner runner(std::chrono::seconds(20));
    return internetSharing(arguments, runner, InternetSharingTools{});
}

}  // namespace vesk::linux_runtime
