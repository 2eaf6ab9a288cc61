// Reads arbitrary text as a DNS log, as the helper does with the tail of the
// session's DNS log, and checks what the snapshot relies on.
#include "VeskCore/contract/DNSActivityLogParser.hpp"

#include <algorithm>
#include <cstdlib>

#include "VeskCore/contract/DNSActivitySnapshotWindow.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

using namespace vesk;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const DNSRole role = size % 2 == 0 ? DNSRole::enforcement : DNSRole::observation;

    const std::vector<std::string> whole = DNSActivitySnapshotWindow::recentWholeLines(text);
    const std::vector<std::string> shown = DNSActivitySnapshotWindow::recentLines(text);
    require(whole.size() <= DNSActivitySnapshotWindow::maximumLines);
    require(shown.size() == whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        require(!whole[i].empty());
        // A kept line holds no line feed except as the second half of CR LF.
        for (std::size_t p = whole[i].find('\n'); p != std::string::npos; p = whole[i].find('\n', p + 1))
            require(p > 0 && whole[i][p - 1] == '\r');
        // The displayed line is a non-empty prefix of the whole line, and a
        // short line is shown whole.
        require(!shown[i].empty() && whole[i].compare(0, shown[i].size(), shown[i]) == 0);
        if (whole[i].size() <= DNSActivitySnapshotWindow::maximumLineCharacters) require(shown[i] == whole[i]);
        if (unicode::isValidUtf8(whole[i])) require(unicode::isValidUtf8(shown[i]));
    }

    const auto activity = DNSActivityLogParser::recentActivity(text, role);
    require(activity.lines == shown);
    const std::vector<DNSActivityEvent> events = DNSActivityLogParser::parse(whole, role);
    require(activity.events == events);
    require(events.size() <= whole.size());
    for (const DNSActivityEvent& event : events) {
        require(event.dnsRole == role);
        require(std::is_sorted(event.addresses.begin(), event.addresses.end()));
        for (const std::string& address : event.addresses)
            require(!address.empty() && address.find(',') == std::string::npos && address.find(' ') == std::string::npos);
        require(event.name.find(' ') == std::string::npos);
    }

    // The whole input as one line parses without failing, and the event codes
    // through the snapshot's JSON and back unchanged.
    if (auto event = DNSActivityLogParser::parse(text, role)) {
        auto encoded = json::encode(*event);
        if (encoded.ok() && unicode::isValidUtf8(*encoded)) {
            auto decoded = json::decode<DNSActivityEvent>(*encoded);
            require(decoded.ok() && *decoded == *event);
        }
    }
    return 0;
}
