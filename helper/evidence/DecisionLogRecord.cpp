/*
 * Compares a log's present size with the one recorded beside it, and reports a loss only when both
 * can be established and the log is the smaller.
 */
#include "helper/evidence/DecisionLogRecord.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/DecimalInteger.hpp"
#include "helper/texts/HelperTexts.hpp"

namespace vesk::DecisionLogRecord {

namespace {

// Digits and a line feed: far more than any log's size needs.
constexpr std::size_t maximumRecordBytes = 32;

}  // namespace

std::optional<Shortened> shortened(const std::string& logPath) {
    auto record = BoundedFileReader::read(AT_FDCWD, logPath + std::string(suffix), maximumRecordBytes);
    if (!record) return std::nullopt;
    std::string_view text = record->asText();
    // The line feed shows the record is whole: "4096\n" reads as 4096, while a cut "40" is
    // refused, not taken for a smaller size. A leading sign is refused before the number is
    // parsed.
    if (!text.ends_with('\n') || text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    text.remove_suffix(1);
    const std::optional<std::int64_t> recorded = decimalInteger(text);
    if (!recorded) return std::nullopt;
    // A log that is gone holds nothing of what it held.
    struct stat log {};
    const bool gone = ::lstat(logPath.c_str(), &log) != 0;
    // Any other error leaves the size unknown, which is no proof of a loss.
    if (gone && errno != ENOENT) return std::nullopt;
    const std::int64_t size = gone ? 0 : static_cast<std::int64_t>(log.st_size);
    // A missing log with a record of 0 also ends here, having lost nothing.
    if (size >= *recorded) return std::nullopt;
    return Shortened{size, *recorded};
}

std::string described(const Shortened& shortened) {
    namespace M = HelperTexts::Evidence;
    return std::string(M::logShortened) + std::to_string(shortened.size) + std::string(M::logShortenedHeld) +
           std::to_string(shortened.recorded) + std::string(M::logShortenedEnd);
}

}  // namespace vesk::DecisionLogRecord
