/*
 * Pins down the exact texts, orders and identities the DNS activity panel gives for small
 * hand-made windows. Most tests edit a panel state or a live window and then read the result again
 * through the presentation functions, so an edit must come before the read it should affect. Tests
 * that print a clock time first pin the process's time zone, since the expected strings depend on
 * it. The last test takes the longer path, from a session snapshot through evidenceColumn to the
 * finished view, and checks which of the three kinds of content appears.
 */
#include "VeskDivezerava/presentation/DNSActivityList.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <bit>
#include <cmath>
#include <random>

#include "platform/clipboard/testing/RecordingClipboard.hpp"

namespace vesk {
namespace {

using D = DNSActivityDecision;

// Leaves the DNS role, policy ID and authorization root at their defaults. Expected identities
// ending in "enforcement" rest on that default role, so changing the default breaks them. Without
// a TTL the event shows a dash where a number would stand.
DNSActivityEvent event(double unixSeconds, std::string transport, std::string queryType, std::string name, D decision,
                       std::vector<std::string> addresses = {}, std::optional<std::int64_t> ttl = std::nullopt) {
    DNSActivityEvent e;
    e.timestamp = Date::fromUnixSeconds(unixSeconds);
    e.transport = std::move(transport);
    e.queryType = std::move(queryType);
    e.name = std::move(name);
    e.decision = decision;
    e.addresses = std::move(addresses);
    e.ttlSeconds = ttl;
    return e;
}

// Each event's name tells the fixtures apart.
std::vector<std::string> names(const std::vector<DNSActivityEvent>& events) {
    std::vector<std::string> shown;
    for (const auto& e : events) shown.push_back(e.name);
    return shown;
}

// Sets the local time zone for one scope and puts the old one back on leaving it. TZ belongs to
// the whole process, so without the restore a later test would format its times in the wrong zone,
// and no other thread should read local time while one of these lives.
class PinnedTimeZone {
public:
    explicit PinnedTimeZone(const char* zone) {
        // The value is copied into a string because the pointer from getenv may no longer hold the
        // old text once setenv has replaced it.
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; the destructor needs the same call after its own
        // change.
        tzset();
    }
    ~PinnedTimeZone() {
        if (previous_) setenv("TZ", previous_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from being set to an empty string: the
    // destructor then removes the variable instead of writing one.
    std::optional<std::string> previous_;
};

TEST(DNSActivityPickers, CasesRawValuesAndLabels) {
    std::vector<std::pair<std::string, std::string>> filters, sorts;
    // The lists are compared whole, so the order of the cases is checked along with their texts.
    // The raw value and the label may differ: "refused" is shown as "Blocked".
    for (auto filter : allCases<DNSDecisionFilter>())
        filters.emplace_back(std::string(rawValue(filter)), dnsDecisionFilterLabel(filter));
    for (auto sort : allCases<DNSActivitySort>())
        sorts.emplace_back(std::string(rawValue(sort)), dnsActivitySortLabel(sort));
    EXPECT_EQ(filters, (std::vector<std::pair<std::string, std::string>>{
                           {"all", "All results"}, {"allowed", "Allowed"}, {"refused", "Blocked"},
                           {"observed", "Observed"}, {"error", "Errors"}}));
    EXPECT_EQ(sorts, (std::vector<std::pair<std::string, std::string>>{
                         {"newestFirst", "Newest first"}, {"oldestFirst", "Oldest first"}, {"name", "Name"},
                         {"decision", "Decision"}}));
    // Reading a raw value back is exact: a label, another letter case, an empty text and a
    // trailing space each give no filter rather than a near match.
    for (const char* raw : {"Blocked", "ALL", "", "refused "})
        EXPECT_EQ(enumFromRaw<DNSDecisionFilter>(raw), std::nullopt) << raw;
    EXPECT_EQ(enumFromRaw<DNSActivitySort>("newest"), std::nullopt);
    EXPECT_EQ(enumFromRaw<DNSActivitySort>("name"), DNSActivitySort::name);
}

// Gives each test a following state and a window of four events, one per decision, in rising time
// order. With the default newest-first sort they are shown in reverse, so cdn.test at second 103
// leads and Example.COM at 100 comes last. The raw lines repeat one text on purpose, to show that
// repeats survive.
class DNSActivityListTest : public ::testing::Test {
protected:
    ConsoleLocalState state;
    DNSActivityLiveWindow live{
        "vesk-1",
        {event(100, "udp", "A", "Example.COM", D::allowed, {"10.0.0.1", "10.0.0.2"}, 60),
         event(101, "tcp", "AAAA", "mail.example.org", D::refused),
         event(102, "udp", "TXT", "stra\u00dfe.de", D::observed),
         event(103, "udp", "A", "cdn.test", D::error)},
        {"raw Example.COM refused", "raw other", "raw other"}};

    std::vector<std::string> shown() { return names(filteredDNSActivityEvents(state, live)); }
};

TEST_F(DNSActivityListTest, SearchIsTrimmedCaseInsensitiveAndCoversFiveTextsOnly) {
    struct Case {
        std::string query;
        DNSDecisionFilter filter;
        std::vector<std::string> expected;
    } cases[] = {
        {" \t\n\r\u2028", DNSDecisionFilter::all, {"cdn.test", "stra\u00dfe.de", "mail.example.org", "Example.COM"}},
        {"refused", DNSDecisionFilter::all, {"mail.example.org"}},
        {"ReFuSeD", DNSDecisionFilter::all, {"mail.example.org"}},
        // Labels are not searched.
        {"Blocked", DNSDecisionFilter::all, {}},
        {"Allowed (ALLOWED)", DNSDecisionFilter::all, {}},
        {"10.0.0.1,10.0.0.2", DNSDecisionFilter::all, {"Example.COM"}},
        // As the table shows them, with a space: nothing.
        {"10.0.0.1, 10.0.0.2", DNSDecisionFilter::all, {}},
        {"EXAMPLE", DNSDecisionFilter::all, {"mail.example.org", "Example.COM"}},
        {"\n example.com \n", DNSDecisionFilter::all, {"Example.COM"}},
        {"TCP", DNSDecisionFilter::all, {"mail.example.org"}},
        {"aaaa", DNSDecisionFilter::all, {"mail.example.org"}},
        // Case folding, not per-character lowering: ß folds to ss.
        {"STRASSE", DNSDecisionFilter::all, {"stra\u00dfe.de"}},
        // The timestamp, TTL and role are not searched.
        {"60", DNSDecisionFilter::all, {}},
        {"enforcement", DNSDecisionFilter::all, {}},
        {"example", DNSDecisionFilter::refused, {"mail.example.org"}},
        {"cdn", DNSDecisionFilter::refused, {}},
        {"", DNSDecisionFilter::allowed, {"Example.COM"}},
        {"", DNSDecisionFilter::error, {"cdn.test"}},
    };
    // Both settings are written in each round, so no case depends on what the one before it left
    // behind.
    for (const auto& c : cases) {
        state.dnsSearch = c.query;
        state.dnsDecisionFilter = c.filter;
        EXPECT_EQ(shown(), c.expected) << "query '" << c.query << "' filter " << rawValue(c.filter);
    }
}

// A filter and a sort are set first to show that raw lines ignore them: the line ending in
// "refused" stays although the filter asks for allowed decisions, and the order is still that of
// the window.
TEST_F(DNSActivityListTest, RawLinesPassTheSearchOnlyAndKeepWindowOrderAndRepeats) {
    state.dnsDecisionFilter = DNSDecisionFilter::allowed;
    state.dnsSort = DNSActivitySort::name;
    EXPECT_EQ(filteredDNSDecisions(state, live), live.lines);
    state.dnsSearch = "  OTHER ";
    EXPECT_EQ(filteredDNSDecisions(state, live), (std::vector<std::string>{"raw other", "raw other"}));
    state.dnsSearch = "example.com";
    EXPECT_EQ(filteredDNSDecisions(state, live), (std::vector<std::string>{"raw Example.COM refused"}));
    state.dnsSearch = "nothing";
    EXPECT_TRUE(filteredDNSDecisions(state, live).empty());
}

// The window holds two events at 200 seconds, two at 100 and one at 50, and two pairs of names
// that differ only in case. Ties therefore occur under each sort, and an unstable sort could swap
// them.
TEST_F(DNSActivityListTest, SortsAreStableAndEqualKeysKeepLogOrder) {
    live.events = {event(200, "udp", "A", "b.example", D::refused), event(100, "udp", "A", "A.example", D::observed),
                   event(200, "udp", "A", "a.example", D::allowed), event(50, "udp", "A", "c.example", D::error),
                   event(100, "udp", "A", "B.EXAMPLE", D::allowed)};
    // Oldest first is not newest first reversed: b.example still precedes a.example at 200
    // seconds, because ties keep window order both ways. By name, A.example stands before
    // a.example for the same reason. Decisions sort by their raw text, so allowed, error,
    // observed, refused.
    struct Case {
        DNSActivitySort sort;
        std::vector<std::string> expected;
    } cases[] = {
        {DNSActivitySort::newestFirst, {"b.example", "a.example", "A.example", "B.EXAMPLE", "c.example"}},
        {DNSActivitySort::oldestFirst, {"c.example", "A.example", "B.EXAMPLE", "b.example", "a.example"}},
        {DNSActivitySort::name, {"A.example", "a.example", "b.example", "B.EXAMPLE", "c.example"}},
        {DNSActivitySort::decision, {"a.example", "B.EXAMPLE", "c.example", "A.example", "b.example"}},
    };
    for (const auto& c : cases) {
        state.dnsSort = c.sort;
        EXPECT_EQ(shown(), c.expected) << rawValue(c.sort);
    }
    EXPECT_EQ(dnsNameCompare("Alpha.example", "alpha.EXAMPLE"), 0);
    // A plain byte comparison would put "Beta" first, since capital B is 66 and small a is 97.
    EXPECT_LT(dnsNameCompare("alpha", "Beta"), 0);
}

// The name may itself contain the separator, and it is not escaped: an identity can be compared
// with another but not split back into its fields. Two events that differ only in TTL, policy or
// root count as the same one.
TEST(DNSEventID, WorkedValuesAndFieldsTakingNoPart) {
    auto e = event(1700000000.25, "udp", "A", "a|b.example", D::allowed, {"10.0.0.1", "10.0.0.2"}, 300);
    EXPECT_EQ(dnsEventID(e), "1700000000.25|udp|A|a|b.example|allowed|10.0.0.1,10.0.0.2|enforcement");
    auto same = e;
    same.ttlSeconds = 5;
    same.policyID = "p";
    same.authorizationRootName = "root.example";
    EXPECT_EQ(dnsEventID(same), dnsEventID(e));
    // A whole number of seconds still gets ".0", and 1e21 is written out in full digits, without
    // an exponent. The refused event below has no addresses, which leaves two separators side by
    // side before the role.
    struct Case {
        double unixSeconds;
        std::string seconds;
    } cases[] = {{1700000000, "1700000000.0"}, {0, "0.0"}, {0.5, "0.5"}, {-1.5, "-1.5"},
                 {1700000000.125, "1700000000.125"}, {1e21, "1000000000000000000000.0"}};
    for (const auto& c : cases) {
        const auto id = dnsEventID(event(c.unixSeconds, "tcp", "MX", "m", D::refused));
        EXPECT_EQ(id, c.seconds + "|tcp|MX|m|refused||enforcement");
    }
}

TEST(DNSEventID, TimestampReadsBackAsTheSameDouble) {
    // The fixed seed draws the same values in each run, so a failure can be repeated.
    std::mt19937_64 random(20261215);
    std::uniform_real_distribution<double> recent(0, 4e9);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        // Odd rounds draw ordinary times, even rounds any bit pattern, which reaches very large,
        // very small and negative values. Patterns that are infinite or not a number are skipped,
        // as they have no decimal to read back.
        double seconds = i % 2 ? recent(random) : std::bit_cast<double>(bits(random));
        if (!std::isfinite(seconds)) continue;
        const auto date = Date{seconds};
        DNSActivityEvent e;
        e.timestamp = date;
        const auto id = dnsEventID(e);
        const auto text = id.substr(0, id.find('|'));
        ASSERT_NE(text.find('.'), std::string::npos) << text;
        ASSERT_NE(text.back(), '.') << text;
        // The comparison is with the date's own Unix seconds and not with the drawn number,
        // because the date counts from another reference and the conversion can round. Equality is
        // exact: a text one digit too short would fail here.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), date.unixSeconds()) << text;
    }
}

// Milliseconds are cut, not rounded: .9996 stays .999 and does not carry into the next second.
// Before 1970 the cut goes toward the past, so -0.25 is 23:59:59.750 of the day before.
TEST(DNSTimestampText, LocalTimeWithTruncatedMilliseconds) {
    {
        PinnedTimeZone utc("UTC0");
        struct Case {
            double unixSeconds;
            std::string text;
        } cases[] = {{0, "00:00:00.000"},          {1700000000, "22:13:20.000"}, {1700000000.9996, "22:13:20.999"},
                     {1700000000.5, "22:13:20.500"}, {-0.25, "23:59:59.750"},    {-1.5, "23:59:58.500"}};
        for (const auto& c : cases)
            EXPECT_EQ(dnsTimestampText(Date::fromUnixSeconds(c.unixSeconds)), c.text) << c.unixSeconds;
    }
    // In a POSIX zone string the sign runs the other way, so "IST-5:30" lies five and a half hours
    // east of UTC: 22:13:20 becomes 03:43:20 on the next day. The UTC pin above has already been
    // undone by the end of its block.
    PinnedTimeZone india("IST-5:30");
    EXPECT_EQ(dnsTimestampText(Date::fromUnixSeconds(1700000000.042)), "03:43:20.042");
}

// The decision's word in the cell, its label in the detail; a query type the
// log gives by number by its mnemonic where the number is known, in the cell
// and the detail alike (the copy keeps the log's text).
TEST(DNSEventTexts, DecisionWordsAndQueryTypesAsShown) {
    PinnedTimeZone utc("UTC0");
    const std::pair<D, const char*> words[] = {{D::allowed, "Allowed"}, {D::refused, "Blocked"},
                                               {D::observed, "Observed"}, {D::error, "Error"}};
    for (const auto& [decision, word] : words) {
        const auto shown = event(1700000000.5, "udp", "A", "a.example", decision, {}, std::nullopt);
        EXPECT_EQ(dnsEventCells(shown)[4], word);
        EXPECT_EQ(dnsEventDetail(shown, std::nullopt).lines[1], "a.example \u2192 " + dnsDecisionLabel(decision));
    }
    // Only a text that is wholly a known number is replaced. "12x" must not be read as 12, and
    // "99999999999", too large for 32 bits, must come back as it was rather than wrap round to
    // some known type.
    const std::pair<const char*, const char*> types[] = {{"1", "A"}, {"28", "AAAA"}, {"65", "HTTPS"}, {"255", "ANY"},
                                                         {"A", "A"}, {"9999", "9999"}, {"0", "0"}, {"", ""},
                                                         {"12x", "12x"}, {"99999999999", "99999999999"}};
    for (const auto& [logged, shown] : types) EXPECT_EQ(dnsQueryTypeShown(logged), shown) << logged;
    const auto refused = event(1700000000.5, "udp", "28", "a.example", D::refused, {}, std::nullopt);
    EXPECT_EQ(dnsEventCells(refused)[2], "AAAA");
    EXPECT_EQ(dnsEventDetail(refused, std::nullopt).lines[0], "22:13:20.500 \u00b7 UDP \u00b7 AAAA");
    EXPECT_NE(dnsEventCopyText(refused).find("query_type=28\n"), std::string::npos);
}

// One event with all fields set and one with few are each followed through the table row, the
// detail and the copy text, as a missing value reads differently in each. The markup in the first
// name must come through untouched.
TEST(DNSEventTexts, CellsDetailAndCopyTextWithTheirFallbacks) {
    PinnedTimeZone utc("UTC0");
    auto full = event(1700000000.5, "udp", "A", "<b>api</b>.example", D::allowed, {"10.0.0.1", "10.0.0.2"}, 300);
    full.policyID = "service-1";
    full.authorizationRootName = "example.com";
    EXPECT_EQ(dnsTableRowTexts(dnsEventCells(full)),
              (std::vector<std::string>{"22:13:20.500", "UDP", "A", "<b>api</b>.example", "Allowed",
                                        "10.0.0.1, 10.0.0.2", "300", "ENFORCEMENT"}));
    const auto detail = dnsEventDetail(full, std::nullopt);
    EXPECT_EQ(detail.heading, "Selected DNS event");
    EXPECT_EQ(detail.lines,
              (std::vector<std::string>{"22:13:20.500 \u00b7 UDP \u00b7 A",
                                        "<b>api</b>.example \u2192 Allowed (ALLOWED)",
                                        "Published addresses: 10.0.0.1, 10.0.0.2 \u00b7 TTL: 300 \u00b7 role: enforcement",
                                        "CNAME provenance: policy service-1 \u00b7 root example.com"}));
    EXPECT_EQ(dnsEventCopyText(full),
              "time=22:13:20.500\ntransport=UDP\nquery_type=A\nname=<b>api</b>.example\ndecision=ALLOWED\n"
              "addresses=10.0.0.1, 10.0.0.2\nttl=300\ndns_mode=ENFORCEMENT\npolicy_id=service-1\n"
              "authorization_root=example.com");

    // No addresses reads "Not published" in the cell, a full sentence in the detail and a dash in
    // the copy. A policy without a root yields no provenance line in the detail, yet the copy
    // still lists the policy and puts a dash for the root. The transport is upper-cased while the
    // query type is not.
    auto sparse = event(1700000000, "unknown", "unknown", "blocked.example", D::refused);
    sparse.dnsRole = DNSRole::observation;
    sparse.policyID = "only-policy";
    EXPECT_EQ(dnsTableRowTexts(dnsEventCells(sparse)),
              (std::vector<std::string>{"22:13:20.000", "UNKNOWN", "unknown", "blocked.example",
                                        "Blocked", "Not published", "\u2014", "OBSERVATION"}));
    EXPECT_EQ(dnsEventDetail(sparse, std::nullopt).lines,
              (std::vector<std::string>{
                  "22:13:20.000 \u00b7 UNKNOWN \u00b7 unknown", "blocked.example \u2192 Blocked by profile (REFUSED)",
                  "Published addresses: None \u2014 this decision did not publish an address \u00b7 TTL: \u2014 \u00b7 "
                  "role: observation"}));
    EXPECT_EQ(dnsEventCopyText(sparse),
              "time=22:13:20.000\ntransport=UNKNOWN\nquery_type=unknown\nname=blocked.example\ndecision=REFUSED\n"
              "addresses=\u2014\nttl=\u2014\ndns_mode=OBSERVATION\npolicy_id=only-policy\nauthorization_root=\u2014");

    // One empty address is published text the table cannot show.
    const auto emptyAddress = event(0, "udp", "A", "x", D::observed, {""});
    // A list holding one empty text is not an empty list, so the cell is blank instead of "Not
    // published", and the row's own fallback turns the blank into a dash.
    EXPECT_EQ(dnsTableRowTexts(dnsEventCells(emptyAddress))[5], "\u2014");
    // The fallback touches only an empty sixth text, so titles passed through the same function
    // stay as they are.
    EXPECT_EQ(dnsTableRowTexts({"Time", "Transport", "Type", "Requested name", "Policy decision", "Published address",
                                "TTL", "DNS mode"})[5],
              "Published address");
}

TEST_F(DNSActivityListTest, PausingFreezesTheWindowOfThatSession) {
    // A copy, taken before the window changes, so that the frozen lists are compared with what was
    // shown when the pause began.
    const auto first = live;
    state.setDNSLiveFollow(false, live);
    EXPECT_FALSE(state.dnsLiveFollow);
    EXPECT_EQ(state.pausedDNSSessionID, "vesk-1");

    // New snapshots of the same session leave the table as it was.
    live.events.push_back(event(104, "udp", "A", "new.example", D::allowed));
    live.lines.push_back("raw new");
    EXPECT_EQ(displayedDNSActivityEvents(state, live), first.events);
    EXPECT_EQ(displayedDNSDecisions(state, live), first.lines);
    // A repeated "off" keeps the window paused on.
    state.setDNSLiveFollow(false, live);
    EXPECT_EQ(displayedDNSActivityEvents(state, live), first.events);

    // Another session shows its own window while the switch stays off.
    live.sessionID = "vesk-2";
    EXPECT_EQ(displayedDNSActivityEvents(state, live), live.events);
    EXPECT_EQ(displayedDNSDecisions(state, live), live.lines);
    EXPECT_FALSE(state.dnsLiveFollow);

    // Turning the switch on, or the console seeing a new session ID, drops the frozen lists.
    state.resumeDNSLiveFollow();
    EXPECT_TRUE(state.dnsLiveFollow);
    EXPECT_EQ(state.pausedDNSSessionID, std::nullopt);
    EXPECT_TRUE(state.pausedDNSActivityEvents.empty() && state.pausedDNSDecisions.empty());
    // Returns to the very session that was paused: had the frozen lists or their session ID
    // survived the resume, the old window would show here again.
    live.sessionID = "vesk-1";
    EXPECT_EQ(displayedDNSActivityEvents(state, live), live.events);
}

// Having no session counts as a value of its own. A window paused without one stays frozen while
// there is still none, and gives way to the live window, empty here, as soon as a session ID
// appears.
TEST_F(DNSActivityListTest, PausedWithoutASessionMatchesOnlyNoSession) {
    live.sessionID.reset();
    state.setDNSLiveFollow(false, live);
    const auto frozen = live.events;
    live.events.clear();
    EXPECT_EQ(displayedDNSActivityEvents(state, live), frozen);
    live.sessionID = "vesk-3";
    EXPECT_TRUE(displayedDNSActivityEvents(state, live).empty());
}

TEST_F(DNSActivityListTest, SelectionIsLookedUpInTheDisplayedWindowBeforeFiltering) {
    auto twin = live.events[1];
    twin.ttlSeconds = 99;  // not part of the identity
    live.events.push_back(twin);
    // Selects cdn.test, an error whose name lacks "example", so that both the filter and the
    // search set next would hide its row. The detail must still find it.
    state.selectedDNSDecision = dnsEventID(live.events[3]);
    state.dnsDecisionFilter = DNSDecisionFilter::allowed;
    state.dnsSearch = "example";
    ASSERT_TRUE(selectedDNSEvent(state, live));
    EXPECT_EQ(selectedDNSEvent(state, live)->name, "cdn.test");

    // Equal identities: the first in the window.
    state.selectedDNSDecision = dnsEventID(twin);
    // The TTL tells the twins apart: the first has none and the added one has 99, so an empty TTL
    // proves that the earlier event was found.
    EXPECT_EQ(selectedDNSEvent(state, live)->ttlSeconds, std::nullopt);

    // An event leaving the window hides the detail but keeps the selection.
    live.events.erase(live.events.begin() + 1);
    // Both twins have to go, the first by the erase and the added one from the end; if either
    // stayed, the lookup would still succeed.
    live.events.pop_back();
    EXPECT_EQ(selectedDNSEvent(state, live), std::nullopt);
    EXPECT_EQ(state.selectedDNSDecision, dnsEventID(twin));
}

// The clipboard is told to fail its write, yet the event is still marked as copied. The recorded
// calls also fix the order: clearing after the write would wipe the text just placed.
TEST_F(DNSActivityListTest, CopyClearsThenWritesAndMarksTheEventWhateverTheWriteReturned) {
    RecordingClipboard clipboard;
    clipboard.writeSucceeds = false;
    const auto& copied = live.events[0];
    copyDNSEvent(state, copied, clipboard);
    EXPECT_EQ(clipboard.calls, (std::vector<std::string>{"clear", "write:" + dnsEventCopyText(copied)}));
    EXPECT_EQ(state.copiedDNSEventID, dnsEventID(copied));

    // Reads the mark afresh for the event it is given. The state holds a single copied identity,
    // so any other event keeps its "Copy event" button.
    const auto detail = [&](const DNSActivityEvent& e) { return dnsEventDetail(e, state.copiedDNSEventID); };
    EXPECT_EQ(detail(copied).copy.title, "Copied");
    EXPECT_EQ(detail(copied).copySymbol, "checkmark");
    EXPECT_EQ(detail(copied).copy.intent, ConsoleIntent::copyDNSEvent);
    EXPECT_EQ(detail(copied).copy.argument, dnsEventID(copied));
    EXPECT_EQ(detail(live.events[1]).copy.title, "Copy event");
    EXPECT_EQ(detail(live.events[1]).copySymbol, "doc.on.doc");
    EXPECT_EQ(detail(live.events[1]).copy.help, "Copy all fields from this DNS event to the clipboard.");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The panel as the window draws it: a table wider than the column, its rows
// in an area of bounded height, no row set apart by the selection; or the raw
// lines in a bounded area of their own; or the empty text.
TEST(DNSActivityPanel, EachKindOfWindowHasItsOwnScrollArea) {
    ConsoleState state;
    OperatorSessionSnapshot::Fields fields;
    fields.sessionID = "vesk-p";
    fields.recentDNSDecisions = {"raw one", "raw two"};
    state.sessionSnapshot = OperatorSessionSnapshot(fields);
    auto panel = evidenceColumn(state);
    EXPECT_FALSE(panel.table);
    EXPECT_EQ(panel.legacyLines, (std::vector<std::string>{"raw one", "raw two"}));
    EXPECT_EQ(panel.legacyArea, (ScrollAreaHeight{110, 220}));

    // The raw lines stay in the fields beside the new events, so the next view shows that
    // structured events take precedence and the lines are then left out. The snapshot has to be
    // built again for the change to reach the state.
    fields.dnsActivityEvents = {event(1.7e9, "udp", "A", "a.example", D::allowed, {"10.0.0.1"}, 60),
                                event(1.7e9 + 1, "tcp", "AAAA", "b.example", D::refused)};
    state.sessionSnapshot = OperatorSessionSnapshot(fields);
    state.local.selectedDNSDecision = dnsEventID(fields.dnsActivityEvents[0]);
    panel = evidenceColumn(state);
    ASSERT_TRUE(panel.table);
    EXPECT_FALSE(panel.legacyLines);
    const auto& table = *panel.table;
    EXPECT_EQ(table.columnWidths, (std::vector<double>{135, 72, 76, 190, 76, 190, 44, 96}));
    EXPECT_EQ(table.columnSpacing, 10);
    // Name and addresses may be cut in their cells; the rest never.
    EXPECT_EQ(table.elidedColumns, (std::vector<std::size_t>{3, 5}));
    // The eight widths add up to 879, and the seven gaps of 10 between them bring the total to
    // 949. Changing a width or adding a column changes this number too.
    EXPECT_EQ(table.width, 949);
    EXPECT_EQ(table.rowArea, (ScrollAreaHeight{180, 340}));
    EXPECT_EQ(table.rowPadding, 3);
    // Stops the test on a wrong count, as the checks below index the second row directly.
    ASSERT_EQ(table.rows.size(), 2u);
    // Newest first; the selected event's row is the second, and only the detail says so.
    EXPECT_EQ(table.rows[1].eventID, *state.local.selectedDNSDecision);
    EXPECT_EQ(table.rows[1].cells[4], "Allowed");
    ASSERT_TRUE(table.detail);
    EXPECT_EQ(table.detail->copySymbol, "doc.on.doc");

    // Without a snapshot there are neither events nor lines, which leaves the empty text as the
    // only content, even though an event is still selected in the state.
    state.sessionSnapshot.reset();
    panel = evidenceColumn(state);
    EXPECT_EQ(panel.emptyText, "No DNS events for this session yet.");
    EXPECT_FALSE(panel.table);
    EXPECT_FALSE(panel.legacyLines);
}

}  // namespace
}  // namespace vesk
