#pragma once
// The DNS gate's decision log, held by the root side of its table updates in
// the gate's place: the gate sends each line over its channel and learns
// whether it is in the file before it acts on it, and nothing of the gate
// holds a descriptor of the log, so nothing of it can shorten the log. A
// request, a message of the channel as a table request is:
//
//   log <id> <room>\n
//   [<line>\n
//    [<add|replace> <table> <address>...\n]...]
//
// appends the line when the log holds at most <room> bytes with it, and no
// more than the log's cap, and then, once it is in the file, applies the
// changes after it (the additions the decision justifies, as a table
// request's, GateTableRequest.hpp) as one transaction; each of their
// addresses must be one the line names in its "addresses=" field. The
// additions of several such requests that arrive together go in one
// transaction, once all their lines are in the file, and each is answered
// with its outcome. A request
// without a line only asks for the log's size. The reply carries <id> back:
//
//   <id> logged <size>    the line is in the file; the log now holds <size> bytes
//                         (for a line alone, which the gate does not wait
//                         for, the answer may be held back up to 20 ms, and
//                         goes with the next answer sent)
//   <id> logged <size> applied, <id> logged <size> failed <why>
//                         the same, and its changes are in the packet filter,
//                         or the packet filter took none of them
//   <id> full <size>      the log has no room for it: nothing was written or applied
//   <id> failed <why>     the line could not be written whole; nothing was applied
//   <id> refused <why>    the request was beyond what the gate may ask; the
//                         root side serves nothing more
//
// A line is a decision line: at most 256 KiB of printable ASCII ending in its
// one line feed, the time it was written ("2026-12-14T01:03:16Z"), a space and
// fields "key=value" of the gate's keys separated by single spaces, the first
// "event=", where only a last "error=" runs to the line's end.
//
// Beside the log, in "<log>.size", the root side keeps the size the log had
// after its last lines, rewritten after each write: a record the gate cannot
// reach either, against which a log found shorter later was shortened after
// it was written. The lines that arrive together are measured once, written
// with one write and the record rewritten once for them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk::linux_runtime {

inline constexpr std::size_t maximumGateLogLineBytes = 256u << 10;
// The most a session's decision log holds: the gate's own cap, which it
// keeps to itself (its decisions have the last part); past it nothing is
// appended, whatever the gate asks.
inline constexpr std::uint64_t maximumGateLogBytes = 64ull << 20;
inline constexpr std::string_view gateLogRecordSuffix = ".size";

struct GateLogRequest {
    std::uint64_t id = 0;
    std::uint64_t room = 0;
    std::string line;  // with its line feed; empty: none
    std::string changes;  // the change lines after it, as a table request's

    bool operator==(const GateLogRequest&) const = default;
};

// Whether a message's text is a log request (and not a table request).
bool isGateLogRequest(std::string_view text);
// The log request of one message's text; or why it is refused.
Result<GateLogRequest, std::string> parseGateLogRequest(std::string_view text);
// Why `line` (with its line feed) is no decision line; empty when it is one.
std::string decisionLineFault(std::string_view line);
// The addresses a decision line names in its "addresses=" field.
std::vector<std::string_view> addressesNamedBy(std::string_view line);

class GateDecisionLog {
public:
    // Opens the log at `path` for appending (a regular file, not through a
    // link) and makes its record; whoever calls it (root) must be able to
    // open both, which the gate cannot. The failure is its text.
    static Result<GateDecisionLog, std::string> open(const std::string& path, std::uint64_t cap = maximumGateLogBytes);

    // The reply's text after the id: "logged <size>", "full <size>" or "failed <why>".
    std::string append(const GateLogRequest& request);
    // The same for several requests in order, their lines written with one
    // write: each one's reply's text.
    std::vector<std::string> appendAll(const std::vector<const GateLogRequest*>& requests);

private:
    GateDecisionLog(ScopedDescriptor log, ScopedDescriptor record, std::uint64_t cap)
        : log_(std::move(log)), record_(std::move(record)), cap_(cap) {}
    // Rewrites the record in place with the log's size when it is past the
    // one recorded: the record only grows, so its text never gets shorter.
    void record(std::uint64_t size);

    ScopedDescriptor log_;
    ScopedDescriptor record_;
    std::uint64_t cap_;
    std::optional<std::uint64_t> recorded_;
};

}  // namespace vesk::linux_runtime
