/*
 * Checks how lines of the DNS decision log become activity events, singly or as a list, and how
 * the recent part of a whole log becomes displayed lines plus events. The table-driven tests start
 * from a fixed allowed line or a fixed query prefix, vary one piece and compare the result, so the
 * streamed token or line names the failing case. The later tests pass lists and whole log texts,
 * where order, duplicates and the window limits matter. The shared fixtures are constants that get
 * copied before a change, so no test depends on another.
 */
#include "VeskCore/contract/DNSActivityLogParser.hpp"

#include <gtest/gtest.h>

#include "VeskCore/contract/DNSActivitySnapshotWindow.hpp"

namespace vesk {
namespace {

using DNSActivityLogParser::parse;
using D = DNSActivityDecision;
using Strings = std::vector<std::string>;

const std::string kTime = "2026-03-01T08:15:30Z";
// The same instant as kTime, in Unix seconds: 1772323200 is midnight UTC on 2026-03-01, and
// 08:15:30 adds 29730.
const Date kLogged = Date::fromUnixSeconds(1772352930);
// Built from kTime during static initialisation, so it must stay below it in this file. The two
// addresses stand in the reverse of their sorted order, which lets the tests see the sorting.
const std::string kAllowed =
    kTime +
    " event=query transport=udp source=192.168.2.2 policy_id=p1 root_name=host1 qname=host1 qtype=A action=allowed"
    " addresses=10.0.0.9,10.0.0.10 ttl_seconds=300";

std::optional<DNSActivityEvent> one(const std::string& line, DNSRole role = DNSRole::enforcement) {
    // The explicit string_view selects the overload for a single line; the list overload takes a
    // vector of strings.
    return parse(std::string_view(line), role);
}

// kAllowed with one token replaced.
std::string allowedWith(const std::string& token, const std::string& replacement) {
    std::string line = kAllowed;
    // Only the first occurrence is replaced. A token that is not in kAllowed makes find return
    // npos, and replace then throws std::out_of_range, so a mistyped token fails the test instead
    // of quietly testing the unchanged line.
    line.replace(line.find(token), token.size(), replacement);
    return line;
}

TEST(DNSActivityLogParser, AnAllowedLineYieldsEveryField) {
    // The role is not in the line; it comes from the caller and must reach the event unchanged, so
    // both roles are tried.
    for (DNSRole role : {DNSRole::enforcement, DNSRole::observation}) {
        const auto event = one(kAllowed, role);
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(*event, DNSActivityEvent::make(kLogged, "udp", "A", "host1", D::allowed, {"10.0.0.10", "10.0.0.9"}, 300,
                                                 role, "p1", "host1"));
        EXPECT_EQ(event->addresses, (Strings{"10.0.0.10", "10.0.0.9"}));
    }
}

TEST(DNSActivityLogParser, TTLIsAStrictDecimalSigned64BitInteger) {
    // The rows cover both ends of the signed 64-bit range and the first value past the upper end,
    // 9223372036854775808, which gives no TTL instead of a clamped or wrapped one. The last row
    // renames the key, so the TTL is missing altogether.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"ttl_seconds=300", 300},
        {"ttl_seconds=0", 0},
        {"ttl_seconds=+300", 300},
        {"ttl_seconds=-5", -5},
        {"ttl_seconds=007", 7},
        {"ttl_seconds=9223372036854775807", INT64_MAX},
        {"ttl_seconds=-9223372036854775808", INT64_MIN},
        {"ttl_seconds=9223372036854775808", std::nullopt},
        {"ttl_seconds=none", std::nullopt},
        {"ttl_seconds=", std::nullopt},
        {"ttl_seconds=+", std::nullopt},
        {"ttl_seconds=-", std::nullopt},
        {"ttl_seconds=+-5", std::nullopt},
        {"ttl_seconds=1.5", std::nullopt},
        {"ttl_seconds=0x10", std::nullopt},
        {"ttl_seconds=30s", std::nullopt},
        {"ttl_seconds=\t30", std::nullopt},
        {"ttl_seconds=٣٠", std::nullopt},  // Arabic-Indic digits are not ASCII digits
        {"ttl=300", std::nullopt},
    };
    for (const auto& [token, ttl] : cases) {
        const auto event = one(allowedWith("ttl_seconds=300", token));
        // An unreadable TTL costs the event its TTL but never the event itself, hence the fatal
        // check before the pointer access.
        ASSERT_TRUE(event.has_value()) << token;
        EXPECT_EQ(event->ttlSeconds, ttl) << token;
    }
}

TEST(DNSActivityLogParser, AddressesAreCommaSeparatedUncheckedAndSorted) {
    // Empty pieces between commas vanish, duplicates stay and no piece has to look like an
    // address: "b,a,b" gives a, b, b. The last row removes the whole token, leaving two spaces in
    // a row, and reads the same as an empty list.
    const std::pair<std::string, Strings> cases[] = {
        {"addresses=", {}},
        {"addresses=,,,", {}},
        {"addresses=,10.0.0.9,", {"10.0.0.9"}},
        {"addresses=none", {"none"}},
        {"addresses=172.16.0.1,,10.0.0.9,10.0.0.10", {"10.0.0.10", "10.0.0.9", "172.16.0.1"}},
        {"addresses=b,a,b", {"a", "b", "b"}},
        {"", {}},
    };
    for (const auto& [token, addresses] : cases) {
        const auto event = one(allowedWith("addresses=10.0.0.9,10.0.0.10", token));
        ASSERT_TRUE(event.has_value()) << token;
        EXPECT_EQ(event->addresses, addresses) << token;
    }
}

TEST(DNSActivityLogParser, OnlyQueryLinesWithAKnownActionAndAQnameYieldEvents) {
    // Ends in a space so that an action can be appended directly. Used alone, it is a query line
    // with a name but no action.
    const std::string q = kTime + " event=query transport=tcp source=10.0.0.2 qname=a.example qtype=28 ";
    // The expected value is the decision, or none where the line must yield no event. Several
    // actions share a decision: nodata counts as refused, while servfail and tcp_fallback count as
    // errors. The rows from "# vesk" on fail on the timestamp or its separator: fractional
    // seconds, a lower-case "t", 30 February and a tab in place of the space are all turned down.
    const std::pair<std::string, std::optional<D>> cases[] = {
        {q + "action=allowed", D::allowed},
        {q + "action=refused", D::refused},
        {q + "action=refused reason=cdn_chain_changed", D::refused},
        {q + "action=nodata", D::refused},
        {q + "action=observed", D::observed},
        {q + "action=servfail", D::error},
        {q + "action=tcp_fallback", D::error},
        {q + "action=cdn_chain_refresh root_name=example", std::nullopt},
        {q + "action=Allowed", std::nullopt},
        {q + "action=allowed ", D::allowed},
        {q + "action=", std::nullopt},
        {q, std::nullopt},
        {kTime + " event=start mode=enforcement policy_id=p listen=192.168.2.1:53 transports=udp,tcp"
                 " upstream=1.1.1.1:53 table=vesk_allowed service_tables= anchor=com.apple/vesk",
         std::nullopt},
        {kTime + " event=upstream action=failed address=1.1.1.1 transport=udp error=socketFailure(\"upstream DNS timeout\")",
         std::nullopt},
        {kTime + " event=expire action=servfail error=pfctlFailed", std::nullopt},
        {kTime + " event=tcp action=connection_error error=x", std::nullopt},
        {kTime + " event=Query qname=a action=allowed", std::nullopt},
        {kTime + " qname=a action=allowed", std::nullopt},
        {"# vesk dns decision log " + kTime, std::nullopt},
        {"2026-03-01T08:15:30.250Z event=query qname=a action=allowed", std::nullopt},
        {"2026-03-01t08:15:30Z event=query qname=a action=allowed", std::nullopt},
        {"2026-02-30T08:15:30Z event=query qname=a action=allowed", std::nullopt},
        {"2026-03-01T08:15:30Z\tevent=query qname=a action=allowed", std::nullopt},
        {"event=query qname=a action=allowed", std::nullopt},
        {"", std::nullopt},
        {"     ", std::nullopt},
    };
    for (const auto& [line, decision] : cases) {
        const auto event = one(line);
        // A fatal check, because the comparison below dereferences both optionals and needs them
        // to be present or absent together.
        ASSERT_EQ(event.has_value(), decision.has_value()) << line;
        if (event) {
            EXPECT_EQ(event->decision, *decision) << line;
        }
    }
}

TEST(DNSActivityLogParser, ServfailLinesYieldAnErrorEventOnlyWhenTheyNameTheQuery) {
    // A failure after the question was parsed names it; an unparsable datagram has no name.
    const auto named = one(kTime +
                           " event=query transport=udp source=10.0.0.2 qname=example.com qtype=1 action=servfail"
                           " error=socketFailure(\"upstream DNS timeout\")");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(*named, DNSActivityEvent::make(kLogged, "udp", "1", "example.com", D::error, {}, std::nullopt,
                                             DNSRole::enforcement, std::nullopt, std::nullopt));
    EXPECT_FALSE(one(kTime + " event=query transport=udp source=10.0.0.2 action=servfail error=malformedPacket").has_value());
}

TEST(DNSActivityLogParser, FieldsAreTakenAsTheyStand) {
    // Missing transport and qtype read "unknown"; an empty qname is a name.
    auto bare = one(kTime + " event=query qname= action=refused");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->transport, "unknown");
    EXPECT_EQ(bare->queryType, "unknown");
    EXPECT_EQ(bare->name, "");
    EXPECT_FALSE(bare->policyID.has_value());
    EXPECT_FALSE(bare->authorizationRootName.has_value());

    // The last of a repeated key wins, tokens without "=" are ignored, values
    // keep any further "=" and their case, runs of spaces separate nothing more.
    auto odd = one("   " + kTime + "  event=query  action=refused stray qname=Mixed.Example. qname=a=b"
                   " policy_id= root_name=R action=allowed transport=UDP\r   ");
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->decision, D::allowed);
    EXPECT_EQ(odd->name, "a=b");
    EXPECT_EQ(odd->transport, "UDP\r");
    EXPECT_EQ(odd->policyID, std::optional<std::string>(""));
    EXPECT_EQ(odd->authorizationRootName, std::optional<std::string>("R"));

    // A numeric offset is an instant like any other.
    auto offset = one("2026-03-01T10:15:30+02:00 event=query qname=a action=observed");
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(offset->timestamp, kLogged);
}

TEST(DNSActivityLogParser, ListsKeepLineOrderWithoutMergingDuplicates) {
    // Three of the ten lines yield events: the two identical refusals and the allowed line between
    // them. The cdn_chain_refresh line is a query line too, but its action is no decision.
    const Strings lines = {
        "# seeded by the helper",
        kTime + " event=start mode=enforcement policy_id=p",
        kTime + " event=query transport=udp source=10.0.0.2 qname=b qtype=1 action=refused",
        kTime + " event=query transport=udp source=10.0.0.2 qname=b qtype=1 action=cdn_chain_refresh root_name=b",
        "",
        kAllowed,
        kTime + " event=upstream action=failed address=1.1.1.1 transport=udp error=x",
        kTime + " event=query transport=udp source=10.0.0.2 qname=b qtype=1 action=refused",
        "not a log line",
        kTime + " event=tcp action=connection_error error=reset",
    };
    const auto events = parse(lines, DNSRole::observation);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "b");
    EXPECT_EQ(events[1].name, "host1");
    // The repeated refusal remains a separate event, equal to the first in every compared field.
    EXPECT_EQ(events[2], events[0]);
    for (const auto& event : events) EXPECT_EQ(event.dnsRole, DNSRole::observation);
    EXPECT_TRUE(parse(Strings{}, DNSRole::enforcement).empty());
}

TEST(DNSActivityLogParser, RecentActivityParsesWholeLinesAndCutsOnlyTheDisplay) {
    // An allowed answer with many addresses runs well past the displayed length.
    std::string addresses;
    Strings expected;
    // Sixty addresses of 11 characters with 59 commas make 719 characters, so the list alone is
    // longer than the 512 that are displayed. Equal widths also make the generated order the
    // sorted one.
    for (int i = 0; i < 60; ++i) {
        const std::string address = "10.20." + std::to_string(i / 10) + "." + std::to_string(100 + i);
        addresses += (i ? "," : "") + address;
        expected.push_back(address);
    }
    std::sort(expected.begin(), expected.end());
    const std::string longLine = allowedWith("addresses=10.0.0.9,10.0.0.10", "addresses=" + addresses);
    ASSERT_GT(longLine.size(), 700u);
    const std::string log = "# seeded\n" + longLine + "\n" + kAllowed + "\n";

    const auto activity = DNSActivityLogParser::recentActivity(log, DNSRole::enforcement);
    ASSERT_EQ(activity.lines.size(), 3u);
    // The line is pure ASCII, so 512 characters are 512 bytes and substr can state the expected
    // cut.
    EXPECT_EQ(activity.lines[1], longLine.substr(0, 512));
    EXPECT_EQ(activity.lines[2], kAllowed);
    // Lines and events do not pair up by index: the "# seeded" comment is displayed but yields no
    // event, so events[0] belongs to lines[1].
    ASSERT_EQ(activity.events.size(), 2u);
    EXPECT_EQ(activity.events[0].addresses, expected);
    EXPECT_EQ(activity.events[0].ttlSeconds, 300);

    // Parsing the displayed line instead would have lost the tail of the line.
    const auto fromDisplayed = parse(activity.lines, DNSRole::enforcement);
    // The cut line still yields an event, since its time, name and action stand before the address
    // list. What falls off is the end of that list and the TTL behind it.
    ASSERT_EQ(fromDisplayed.size(), 2u);
    EXPECT_NE(fromDisplayed[0].addresses, expected);
    EXPECT_FALSE(fromDisplayed[0].ttlSeconds.has_value());
}

TEST(DNSActivityLogParser, RecentActivityTakesEventsOnlyFromTheWindow) {
    std::string log;
    // One line more than the window holds. n1 drops out, and it must be missing from the events as
    // well as from the display.
    for (int i = 1; i <= 201; ++i)
        log += kTime + " event=query transport=udp source=10.0.0.2 qname=n" + std::to_string(i) + " qtype=1 action=refused\n";
    const auto activity = DNSActivityLogParser::recentActivity(log, DNSRole::enforcement);
    ASSERT_EQ(activity.lines.size(), 200u);
    ASSERT_EQ(activity.events.size(), 200u);
    EXPECT_EQ(activity.events.front().name, "n2");
    EXPECT_EQ(activity.events.back().name, "n201");
}

}  // namespace
}  // namespace vesk
