#pragma once
// The DNS activity list of the Session details tab: the DNS policy decisions
// of the helper's current window, searchable, filterable, sortable and
// pausable, with a detail block for one selected decision and its copy text,
// and the raw log lines of a helper that reports no structured events.
//
// Everything is recomputed from the view model's values and the panel's own
// state on every read: the window holds at most 200 decisions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/DNSActivityEvent.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/presentation/ConsoleState.hpp"
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"
#include "VeskDivezerava/presentation/DNSDecisionSummary.hpp"
#include "platform/clipboard/PlainTextClipboard.hpp"

namespace vesk {

// "All results", "Allowed", "Blocked", "Observed", "Errors".
std::string dnsDecisionFilterLabel(DNSDecisionFilter filter);
bool dnsDecisionFilterKeeps(DNSDecisionFilter filter, DNSActivityDecision decision);
// "Newest first", "Oldest first", "Name", "Decision".
std::string dnsActivitySortLabel(DNSActivitySort sort);

// The snapshot's events and lines (none without a snapshot) with the view model's session ID.
DNSActivityLiveWindow dnsActivityLiveWindow(const ConsoleState& state);

// The event's identity inside the panel: its timestamp in seconds since 1970
// (the shortest decimal that reads back as the same double, with at least one
// fractional digit), transport, query type, name, decision, the addresses
// joined by "," and the DNS role, joined by "|".
std::string dnsEventID(const DNSActivityEvent& event);
// "HH:mm:ss.SSS" in the local time zone, milliseconds truncated toward the past.
std::string dnsTimestampText(Date timestamp);
// "Allowed (ALLOWED)", "Blocked by profile (REFUSED)", ...: the selected
// event's detail.
std::string dnsDecisionLabel(DNSActivityDecision decision);
// The decision's one word in the table's cell ("Allowed", "Blocked",
// "Observed", "Error"), whole in its frame: the long label is the detail's.
std::string dnsDecisionWord(DNSActivityDecision decision);
// A query type as the table shows it: a type the log gives by its number
// (as it does for refused queries) by its mnemonic where the number is a
// known one ("1" reads "A", "28" "AAAA"), any other text unchanged.
std::string dnsQueryTypeShown(std::string_view queryType);

// Case-insensitive containment (case folding, then substring); an empty
// query is contained in every text.
bool dnsTextContains(std::string_view text, std::string_view query);
// The name order: a collator of the user's locale that ignores case.
int dnsNameCompare(std::string_view a, std::string_view b);

// The events and raw lines of the current window: live while following, or
// while paused on another session than the view model's; frozen otherwise.
const std::vector<DNSActivityEvent>& displayedDNSActivityEvents(const ConsoleLocalState& state,
                                                                const DNSActivityLiveWindow& live);
const std::vector<std::string>& displayedDNSDecisions(const ConsoleLocalState& state,
                                                      const DNSActivityLiveWindow& live);
// The displayed events that pass the filter and the search, stably sorted.
std::vector<DNSActivityEvent> filteredDNSActivityEvents(const ConsoleLocalState& state,
                                                        const DNSActivityLiveWindow& live);
// The displayed raw lines that contain the search, in window order.
std::vector<std::string> filteredDNSDecisions(const ConsoleLocalState& state, const DNSActivityLiveWindow& live);
// The first displayed event (before filter, search and sort) carrying the selected identity.
std::optional<DNSActivityEvent> selectedDNSEvent(const ConsoleLocalState& state, const DNSActivityLiveWindow& live);

// The table's eight cells of an event, before the row's own fallback.
std::vector<std::string> dnsEventCells(const DNSActivityEvent& event);
// A table row's shown texts: the cells verbatim, an empty sixth as "—".
std::vector<std::string> dnsTableRowTexts(std::vector<std::string> cells);
// Each cell's frame, in column order, and the room between two frames. With
// the spacing the table is 949 points wide, wider than the column: it
// scrolls sideways.
inline constexpr double dnsTableColumnWidths[] = {135, 72, 76, 190, 76, 190, 44, 96};
inline constexpr double dnsTableColumnSpacing = 10;
// A row keeps to one line. The requested name and the published addresses
// are of open length: longer than their frames, they end in an ellipsis
// there, whole under the pointer and in the selected event's detail. The
// time, transport, type, decision word, TTL and mode are short by nature and
// always shown whole.
inline constexpr std::size_t dnsTableElidedColumns[] = {3, 5};
double dnsTableWidth();

// A scroll area whose height follows its content between two bounds.
struct ScrollAreaHeight {
    double minimum = 0;
    double maximum = 0;
    bool operator==(const ScrollAreaHeight&) const = default;
};
VESK_FIELDS(ScrollAreaHeight, minimum, maximum)

struct DNSEventDetailView {
    std::string heading;
    // Its argument is the event's identity.
    ButtonView copy;
    std::string copySymbol;
    std::vector<std::string> lines;
    bool operator==(const DNSEventDetailView&) const = default;
};
VESK_FIELDS(DNSEventDetailView, heading, copy, copySymbol, lines)

DNSEventDetailView dnsEventDetail(const DNSActivityEvent& event, const std::optional<std::string>& copiedDNSEventID);
// Ten "key=value" lines joined by line feeds, none at the end.
std::string dnsEventCopyText(const DNSActivityEvent& event);
// Clears the clipboard, writes the copy text, then marks the event copied
// whatever the write returned.
void copyDNSEvent(ConsoleLocalState& state, const DNSActivityEvent& event, PlainTextClipboard& clipboard);

// A row carries no colour of its own, and the selected one is drawn as the
// others are: the detail below the table shows the selection.
struct DNSEventRowView {
    // Rows are keyed by their place in the list: equal events repeat.
    std::size_t position = 0;
    std::string eventID;
    std::vector<std::string> cells;
    bool operator==(const DNSEventRowView&) const = default;
};
VESK_FIELDS(DNSEventRowView, position, eventID, cells)

struct DNSActivityTableView {
    DNSActivitySummaryView summary;
    std::vector<std::string> scopeNote;
    std::vector<std::string> headerCells;
    std::vector<double> columnWidths;
    double columnSpacing = dnsTableColumnSpacing;
    // The positions of the columns whose texts may end in an ellipsis.
    std::vector<std::size_t> elidedColumns;
    // The sum of the widths and the spacing between them.
    double width = 0;
    // Below the header, the rows scroll in an area of this height, and only
    // the rows in view are made.
    ScrollAreaHeight rowArea{180, 340};
    // Above and below each row's cells.
    double rowPadding = 3;
    std::vector<DNSEventRowView> rows;
    std::optional<DNSEventDetailView> detail;
    bool operator==(const DNSActivityTableView&) const = default;
};
VESK_FIELDS(DNSActivityTableView, summary, scopeNote, headerCells, columnWidths, columnSpacing, elidedColumns, width,
            rowArea, rowPadding, rows, detail)

struct DNSPickerChoice {
    std::string key;
    std::string label;
    bool operator==(const DNSPickerChoice&) const = default;
};
VESK_FIELDS(DNSPickerChoice, key, label)

// The panel as the window draws it: exactly one of `table`, `legacyLines`
// (with its caption) and `emptyText` is present.
struct DNSActivityPanelView {
    std::string heading;
    std::string caption;
    std::string searchPlaceholder;
    std::string search;
    std::vector<DNSPickerChoice> filterChoices;
    std::string filter;
    std::vector<DNSPickerChoice> sortChoices;
    std::string sort;
    std::string liveFollowTitle;
    bool liveFollow = true;
    DNSOperatorStatusView operatorStatus;
    std::optional<DNSActivityTableView> table;
    std::optional<std::string> legacyCaption;
    // Each shown verbatim on one line, in a scroll area of its own.
    std::optional<std::vector<std::string>> legacyLines;
    ScrollAreaHeight legacyArea{110, 220};
    std::optional<std::string> emptyText;
    std::optional<StatusLineView> exportLocation;
    bool operator==(const DNSActivityPanelView&) const = default;
};
VESK_FIELDS(DNSActivityPanelView, heading, caption, searchPlaceholder, search, filterChoices, filter, sortChoices, sort,
            liveFollowTitle, liveFollow, operatorStatus, table, legacyCaption, legacyLines, legacyArea, emptyText,
            exportLocation)

DNSActivityPanelView evidenceColumn(const ConsoleState& state);

}  // namespace vesk
