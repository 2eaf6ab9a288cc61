#pragma once
// "dns.log.size" beside a session's decision log: the size the log had after
// the last line that the root side beside the DNS gate appended to it, the
// gate's lines all going through that side, which alone holds the log. A log
// found shorter than that was shortened after it was written, by no writer
// of it; the export says so in its message and its report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::DecisionLogRecord {

inline constexpr std::string_view suffix = ".size";

struct Shortened {
    std::int64_t size = 0;      // what the log holds now
    std::int64_t recorded = 0;  // what it held after its last line

    bool operator==(const Shortened&) const = default;
};

// The log at `logPath` when it holds fewer bytes than its record says it
// held; nothing when it holds at least as many, or when it has no record
// that reads as one (a gate run by hand keeps its log itself). The record is
// read before the log is measured, so that a line appended in between is
// never taken for a loss.
std::optional<Shortened> shortened(const std::string& logPath);

// "was shortened after it was written: it holds N bytes, where it held M after its last line"
std::string described(const Shortened& shortened);

}  // namespace vesk::DecisionLogRecord
