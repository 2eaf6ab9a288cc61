/*
 * Builds the DNS activity panel from the console's state: which events are listed, in what order,
 * and how each one reads in the table, the detail pane and the copied text. evidenceColumn drives
 * it: it takes one live window, shows the paused copy in ConsoleLocalState instead when following
 * is off for that same session, filters by decision and search, sorts, then formats the rows. The
 * text from dnsEventID ties rows, selection and the copied mark together. Apart from copyDNSEvent,
 * which writes the clipboard and records the copied ID, the functions leave the console state
 * unchanged.
 */
#include "VeskDivezerava/presentation/DNSActivityList.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <ctime>
#include <memory>

#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskDivezerava/presentation/ConsoleTextParts.hpp"

namespace vesk {

using console_text::dot;

namespace {

constexpr std::string_view dash = "\u2014";

// The caller words the absent case through whenNone, since the table, the detail and the copied
// text each say it differently. A list holding one empty string is not empty, so it gives an empty
// text instead.
std::string addressesShown(const std::vector<std::string>& addresses, std::string_view whenNone) {
    return addresses.empty() ? std::string(whenNone) : joinedTexts(addresses, ", ");
}

std::string ttlShown(const std::optional<std::int64_t>& ttl) { return ttl ? std::to_string(*ttl) : std::string(dash); }

std::string upper(std::string_view text) { return unicode::uppercased(text); }

// Uses Unicode case folding rather than lowercasing, so "Straße" and "STRASSE" both become
// "strasse". Accents survive, so "é" and "e" stay different.
std::string folded(std::string_view text) {
    auto unicodeText = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string out;
    unicodeText.foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(out);
    return out;
}

// A total order on times: a timestamp that is not a number sorts as the
// earliest, so the sort's comparator stays a strict weak order.
double timeKey(const DNSActivityEvent& event) {
    // NaN compares false with every number and would look equal to all times at once. As minus
    // infinity it comes first under oldestFirst and last under newestFirst.
    const double seconds = event.timestamp.secondsSinceReference;
    return std::isnan(seconds) ? -INFINITY : seconds;
}

// Strictly less in every case: equal keys give false both ways, which std::stable_sort needs and
// which leaves ties in their incoming order. Decisions are ordered by their raw text, not by their
// labels.
bool sortsBefore(DNSActivitySort sort, const DNSActivityEvent& a, const DNSActivityEvent& b) {
    switch (sort) {
        case DNSActivitySort::newestFirst: return timeKey(a) > timeKey(b);
        case DNSActivitySort::oldestFirst: return timeKey(a) < timeKey(b);
        case DNSActivitySort::name: return dnsNameCompare(a.name, b.name) < 0;
        case DNSActivitySort::decision: return rawValue(a.decision) < rawValue(b.decision);
    }
    return false;
}

// One matching field is enough. The query type is compared as stored, not as dnsQueryTypeShown
// renders it.
bool passesSearch(const DNSActivityEvent& event, std::string_view query) {
    if (query.empty()) return true;
    for (std::string_view text : {std::string_view(event.transport), std::string_view(event.queryType),
                                  std::string_view(event.name), rawValue(event.decision)})
        if (dnsTextContains(text, query)) return true;
    return dnsTextContains(joinedTexts(event.addresses, ","), query);
}

// Trimmed, so a search of spaces alone counts as empty and keeps everything.
std::string_view searchQuery(const ConsoleLocalState& state) {
    return unicode::trimWhitespaceAndNewlines(state.dnsSearch);
}

// The paused copy counts only for the session it was taken in. Once the session ID changes, the
// live window is shown even though following is still off.
bool showsFrozenWindow(const ConsoleLocalState& state, const DNSActivityLiveWindow& live) {
    return !state.dnsLiveFollow && state.pausedDNSSessionID == live.sessionID;
}

}  // namespace

std::string dnsDecisionFilterLabel(DNSDecisionFilter filter) {
    switch (filter) {
        case DNSDecisionFilter::all: return "All results";
        case DNSDecisionFilter::allowed: return "Allowed";
        case DNSDecisionFilter::refused: return "Blocked";
        case DNSDecisionFilter::observed: return "Observed";
        case DNSDecisionFilter::error: return "Errors";
    }
    return "";
}

// Matches by raw text across two separate enums, so a filter works only while its raw value is
// spelled exactly like the decision's.
bool dnsDecisionFilterKeeps(DNSDecisionFilter filter, DNSActivityDecision decision) {
    return filter == DNSDecisionFilter::all || rawValue(filter) == rawValue(decision);
}

std::string dnsActivitySortLabel(DNSActivitySort sort) {
    switch (sort) {
        case DNSActivitySort::newestFirst: return "Newest first";
        case DNSActivitySort::oldestFirst: return "Oldest first";
        case DNSActivitySort::name: return "Name";
        case DNSActivitySort::decision: return "Decision";
    }
    return "";
}

// Without a snapshot the events and lines stay empty, but the session ID is still set, because
// showsFrozenWindow compares it.
DNSActivityLiveWindow dnsActivityLiveWindow(const ConsoleState& inputs) {
    DNSActivityLiveWindow live;
    live.sessionID = inputs.sessionID;
    if (inputs.sessionSnapshot) {
        live.events = inputs.sessionSnapshot->dnsActivityEvents();
        live.lines = inputs.sessionSnapshot->recentDNSDecisions();
    }
    return live;
}

// Builds an ID from the event's content, not its position, so a selection survives re-sorting and
// new arrivals. Events equal in all the joined fields share one ID. The TTL and the policy fields
// are not part of it.
std::string dnsEventID(const DNSActivityEvent& event) {
    // Room for the longest fixed form of a double: 309 integer digits, or
    // 17 significant digits after 323 zeros.
    char number[512];
    const auto written = std::to_chars(number, number + sizeof number, event.timestamp.unixSeconds(),
                                       std::chars_format::fixed);
    // to_chars writes no terminating null, so the length comes from written.ptr; on failure the
    // text is empty. A whole second such as 5 then becomes "5.0", while 5.25 stays as it is.
    std::string seconds(number, written.ec == std::errc() ? written.ptr : number);
    // Fixed notation of a whole number has no point; a NaN or an infinity has no digits to extend.
    if (std::isfinite(event.timestamp.unixSeconds()) && seconds.find('.') == std::string::npos) seconds += ".0";
    std::string id = seconds;
    for (std::string_view part : {std::string_view(event.transport), std::string_view(event.queryType),
                                  std::string_view(event.name), rawValue(event.decision)}) {
        id += '|';
        id += part;
    }
    id += '|' + joinedTexts(event.addresses, ",") + '|';
    id += rawValue(event.dnsRole);
    return id;
}

// Gives the local time of day with milliseconds, or a dashed placeholder of the same shape when
// the instant cannot be shown. The 1e15 limit is checked before the cast to time_t, since
// converting an out-of-range double is undefined.
std::string dnsTimestampText(Date timestamp) {
    const double unixSeconds = timestamp.unixSeconds();
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e15) return "--:--:--.---";
    const double whole = std::floor(unixSeconds);
    // Floored, so an instant before 1970 keeps the millisecond it lies in.
    int millis = static_cast<int>(std::floor((unixSeconds - whole) * 1000));
    // For a tiny negative fraction the subtraction can round up to 1.0 and give 1000, which would
    // need a fourth digit; the clamp makes it 999. Normally -0.25 floors to -1 and leaves 750.
    millis = std::clamp(millis, 0, 999);
    const std::time_t seconds = static_cast<std::time_t>(whole);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return "--:--:--.---";
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, millis);
    return text;
}

std::string dnsDecisionLabel(DNSActivityDecision decision) {
    switch (decision) {
        case DNSActivityDecision::allowed: return "Allowed (ALLOWED)";
        case DNSActivityDecision::refused: return "Blocked by profile (REFUSED)";
        case DNSActivityDecision::observed: return "Observed, not permitted (OBSERVED)";
        case DNSActivityDecision::error: return "DNS processing error (ERROR)";
    }
    return "";
}

std::string dnsDecisionWord(DNSActivityDecision decision) {
    switch (decision) {
        case DNSActivityDecision::allowed: return "Allowed";
        case DNSActivityDecision::refused: return "Blocked";
        case DNSActivityDecision::observed: return "Observed";
        case DNSActivityDecision::error: return "Error";
    }
    return "";
}

// Maps a numeric type to its mnemonic: "28" gives "AAAA", an unlisted "99" stays "99", and text
// such as "MX" passes through unchanged.
std::string dnsQueryTypeShown(std::string_view queryType) {
    // The empty check is needed because all_of is true for no characters and std::stoi would then
    // throw. Five digits at most keeps the number within int.
    if (queryType.empty() || queryType.size() > 5 ||
        !std::all_of(queryType.begin(), queryType.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(queryType);
    static constexpr std::pair<int, std::string_view> known[] = {
        {1, "A"},      {2, "NS"},     {5, "CNAME"}, {6, "SOA"},    {12, "PTR"},  {13, "HINFO"}, {15, "MX"},
        {16, "TXT"},   {28, "AAAA"},  {33, "SRV"},  {35, "NAPTR"}, {43, "DS"},   {46, "RRSIG"}, {47, "NSEC"},
        {48, "DNSKEY"}, {50, "NSEC3"}, {64, "SVCB"}, {65, "HTTPS"}, {255, "ANY"}, {257, "CAA"}};
    const int number = std::stoi(std::string(queryType));
    for (const auto& [code, mnemonic] : known)
        if (code == number) return std::string(mnemonic);
    return std::string(queryType);
}

// Both sides are folded, so letter case does not matter. An empty query matches any text, which is
// how an empty search keeps every line.
bool dnsTextContains(std::string_view text, std::string_view query) {
    if (query.empty()) return true;
    return folded(text).find(folded(query)) != std::string::npos;
}

// Returns a negative, zero or positive order following the locale's collation. Names differing
// only in case compare as 0, so the stable sort keeps their relative order.
int dnsNameCompare(std::string_view a, std::string_view b) {
    // Made once: opening a collator reads the locale's rules.
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // A process under the C locale gets ICU's POSIX locale, whose
        // collation orders by code point and so keeps letter case apart;
        // the root collation is the neutral order there.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        // A null collator is kept for the life of the process, and each comparison then takes the
        // folded byte order below.
        if (U_FAILURE(status) || !made) return std::unique_ptr<icu::Collator>();
        // Secondary strength: accents count, letter case does not.
        made->setStrength(icu::Collator::SECONDARY);
        return made;
    }();
    if (collator) {
        UErrorCode status = U_ZERO_ERROR;
        const auto order = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                 icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_SUCCESS(status)) return order;
    }
    const auto order = folded(a).compare(folded(b));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Returns a reference into either state or live, so both must outlive its use; do not pass a
// temporary window.
const std::vector<DNSActivityEvent>& displayedDNSActivityEvents(const ConsoleLocalState& state,
                                                                const DNSActivityLiveWindow& live) {
    return showsFrozenWindow(state, live) ? state.pausedDNSActivityEvents : live.events;
}

const std::vector<std::string>& displayedDNSDecisions(const ConsoleLocalState& state,
                                                      const DNSActivityLiveWindow& live) {
    return showsFrozenWindow(state, live) ? state.pausedDNSDecisions : live.lines;
}

// Filters copies and leaves the displayed list untouched. An event must pass both the decision
// filter and the search.
std::vector<DNSActivityEvent> filteredDNSActivityEvents(const ConsoleLocalState& state,
                                                        const DNSActivityLiveWindow& live) {
    const auto query = searchQuery(state);
    std::vector<DNSActivityEvent> kept;
    for (const auto& event : displayedDNSActivityEvents(state, live))
        if (dnsDecisionFilterKeeps(state.dnsDecisionFilter, event.decision) && passesSearch(event, query))
            kept.push_back(event);
    // Stable, so events with the same time, name or decision do not swap places between redraws of
    // the same list.
    std::stable_sort(kept.begin(), kept.end(), [sort = state.dnsSort](const auto& a, const auto& b) {
        return sortsBefore(sort, a, b);
    });
    return kept;
}

// Plain lines carry no structured decision, so only the search applies, and they keep their
// incoming order.
std::vector<std::string> filteredDNSDecisions(const ConsoleLocalState& state, const DNSActivityLiveWindow& live) {
    const auto query = searchQuery(state);
    std::vector<std::string> kept;
    for (const auto& line : displayedDNSDecisions(state, live))
        if (dnsTextContains(line, query)) kept.push_back(line);
    return kept;
}

// Looks in the displayed list, not the filtered one, so the detail stays open when a filter hides
// its row. The first event with the ID wins; nullopt means nothing is selected or the event has
// left the list.
std::optional<DNSActivityEvent> selectedDNSEvent(const ConsoleLocalState& state, const DNSActivityLiveWindow& live) {
    if (!state.selectedDNSDecision) return std::nullopt;
    for (const auto& event : displayedDNSActivityEvents(state, live))
        if (dnsEventID(event) == *state.selectedDNSDecision) return event;
    return std::nullopt;
}

// The order must match the header cells in evidenceColumn and the column widths; dnsTableRowTexts
// also relies on the addresses being at index 5.
std::vector<std::string> dnsEventCells(const DNSActivityEvent& event) {
    return {dnsTimestampText(event.timestamp),
            upper(event.transport),
            dnsQueryTypeShown(event.queryType),
            event.name,
            dnsDecisionWord(event.decision),
            addressesShown(event.addresses, "Not published"),
            ttlShown(event.ttlSeconds),
            upper(rawValue(event.dnsRole))};
}

double dnsTableWidth() {
    double width = 0;
    for (double column : dnsTableColumnWidths) width += column;
    // Spacing lies between columns only, so three columns would add two gaps.
    return width + dnsTableColumnSpacing * (std::size(dnsTableColumnWidths) - 1);
}

std::vector<std::string> dnsTableRowTexts(std::vector<std::string> cells) {
    // Reached when the address list holds just an empty string, since an empty list already reads
    // "Not published". The size check lets shorter rows through unchanged.
    if (cells.size() > 5 && cells[5].empty()) cells[5] = dash;
    return cells;
}

DNSEventDetailView dnsEventDetail(const DNSActivityEvent& event, const std::optional<std::string>& copiedDNSEventID) {
    DNSEventDetailView detail;
    detail.heading = "Selected DNS event";
    // An absent copied ID equals no event's ID, so the button then reads "Copy event".
    const bool copied = copiedDNSEventID == dnsEventID(event);
    detail.copy = {copied ? "Copied" : "Copy event", true, ColorRole::primary, ConsoleIntent::copyDNSEvent,
                   dnsEventID(event), "Copy all fields from this DNS event to the clipboard."};
    detail.copySymbol = copied ? "checkmark" : "doc.on.doc";
    detail.lines.push_back(dnsTimestampText(event.timestamp) + std::string(dot) + upper(event.transport) +
                           std::string(dot) + dnsQueryTypeShown(event.queryType));
    detail.lines.push_back(event.name + " \u2192 " + dnsDecisionLabel(event.decision));
    detail.lines.push_back("Published addresses: " +
                           addressesShown(event.addresses, "None \u2014 this decision did not publish an address") +
                           " \u00b7 TTL: " + ttlShown(event.ttlSeconds) + " \u00b7 role: " +
                           std::string(rawValue(event.dnsRole)));
    // Shown only when both values are present, so neither pointer-style access below reads an
    // empty optional.
    if (event.policyID && event.authorizationRootName)
        detail.lines.push_back("CNAME provenance: policy " + *event.policyID + std::string(dot) + "root " +
                               *event.authorizationRootName);
    return detail;
}

// Writes one key=value pair per line, with a dash for absent values so that the set of keys stays
// constant. The query type is left as stored, so 28 is copied as "28" where the table shows
// "AAAA".
std::string dnsEventCopyText(const DNSActivityEvent& event) {
    const std::vector<std::string> lines = {
        "time=" + dnsTimestampText(event.timestamp),
        "transport=" + upper(event.transport),
        "query_type=" + event.queryType,
        "name=" + event.name,
        "decision=" + upper(rawValue(event.decision)),
        "addresses=" + addressesShown(event.addresses, dash),
        "ttl=" + ttlShown(event.ttlSeconds),
        "dns_mode=" + upper(rawValue(event.dnsRole)),
        "policy_id=" + event.policyID.value_or(std::string(dash)),
        "authorization_root=" + event.authorizationRootName.value_or(std::string(dash)),
    };
    return joinedTexts(lines, "\n");
}

void copyDNSEvent(ConsoleLocalState& state, const DNSActivityEvent& event, PlainTextClipboard& clipboard) {
    clipboard.clear();
    // The outcome is not checked: the pasteboard reports nothing an operator could act on.
    (void)clipboard.writePlainText(dnsEventCopyText(event));
    // dnsEventDetail compares against this ID to switch the button to "Copied"; copying another
    // event replaces it.
    state.copiedDNSEventID = dnsEventID(event);
}

DNSActivityPanelView evidenceColumn(const ConsoleState& inputs) {
    const ConsoleLocalState& state = inputs.local;
    // Taken once and passed to every step below, so the summary, rows and selected detail all
    // describe the same window.
    const auto live = dnsActivityLiveWindow(inputs);
    DNSActivityPanelView view;
    view.heading = "DNS activity";
    view.caption = "Live operator view of DNS policy decisions for this session. This is not the evidence archive.";
    view.searchPlaceholder = "Search DNS activity";
    view.search = state.dnsSearch;
    for (auto filter : allCases<DNSDecisionFilter>())
        view.filterChoices.push_back({std::string(rawValue(filter)), dnsDecisionFilterLabel(filter)});
    view.filter = rawValue(state.dnsDecisionFilter);
    for (auto sort : allCases<DNSActivitySort>())
        view.sortChoices.push_back({std::string(rawValue(sort)), dnsActivitySortLabel(sort)});
    view.sort = rawValue(state.dnsSort);
    view.liveFollow = state.dnsLiveFollow;
    view.liveFollowTitle = state.dnsLiveFollow ? "Live: following" : "Live: paused";
    view.operatorStatus = dnsOperatorStatus(inputs);

    const auto& displayed = displayedDNSActivityEvents(state, live);
    // Tests the list before filtering: when a filter hides every event, the table still appears
    // with no rows, and the plain lines are not used in its place.
    if (!displayed.empty()) {
        const auto filtered = filteredDNSActivityEvents(state, live);
        DNSActivityTableView table;
        // Given the unfiltered events plus the filtered count, so both are available to the
        // summary.
        table.summary = dnsActivitySummary(displayed, filtered.size());
        table.scopeNote = dnsActivityScopeNote(filtered.size());
        table.headerCells = dnsTableRowTexts({"Time", "Transport", "Type", "Requested name", "Policy decision",
                                              "Published address", "TTL", "DNS mode"});
        table.columnWidths.assign(std::begin(dnsTableColumnWidths), std::end(dnsTableColumnWidths));
        table.elidedColumns.assign(std::begin(dnsTableElidedColumns), std::end(dnsTableElidedColumns));
        table.width = dnsTableWidth();
        for (std::size_t i = 0; i < filtered.size(); ++i)
            table.rows.push_back({i, dnsEventID(filtered[i]), dnsTableRowTexts(dnsEventCells(filtered[i]))});
        if (const auto selected = selectedDNSEvent(state, live))
            table.detail = dnsEventDetail(*selected, state.copiedDNSEventID);
        view.table = std::move(table);
    } else if (auto lines = filteredDNSDecisions(state, live); !lines.empty()) {
        view.legacyCaption = "Legacy DNS log lines (structured fields unavailable from this helper):";
        view.legacyLines = std::move(lines);
    } else {
        view.emptyText = "No DNS events for this session yet.";
    }
    if (inputs.evidenceLocation) view.exportLocation = StatusLineView{"Export", *inputs.evidenceLocation, true};
    return view;
}

}  // namespace vesk
