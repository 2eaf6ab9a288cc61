/*
 * Reads log requests, checks their decision lines against a fixed form and appends the lines to a
 * log of limited size. parseGateLogRequest splits a message into number, room, line and changes
 * and has decisionLineFault judge the line; the changes come out as unparsed text.
 * GateDecisionLog::open must succeed first and yields an object that holds both descriptors.
 * appendAll then measures the log, picks the lines that fit, writes them together and returns one
 * reply text for each request, in the order given. Faults are returned as text, not thrown.
 */
#include "VeskRuntime/packet-filter/nftables/GateDecisionLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <charconv>
#include <cstring>

namespace vesk::linux_runtime {

namespace {

// Gives each number one spelling: "0" passes, while "007", "+7" and "7 " do not. Twenty digits is
// the length of the largest 64-bit value, 18446744073709551615; a larger number of that length is
// refused by from_chars as out of range.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// On failure errno is left as fstat set it, and appendAll puts it in its replies.
std::optional<std::uint64_t> sizeOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace

bool isGateLogRequest(std::string_view text) { return text.starts_with("log "); }

Result<GateLogRequest, std::string> parseGateLogRequest(std::string_view text) {
    const std::size_t headerEnd = text.find('\n');
    if (headerEnd == std::string_view::npos) return fail(std::string("the log request does not end its first line"));
    const std::string_view header = text.substr(0, headerEnd);
    // The search starts after "log ", so in "log 7 1000" it finds the space at 5, giving "7" and
    // "1000". A header shorter than that finds none, leaving both numbers empty. A further space
    // lands in the room's text, which decimal refuses.
    const std::size_t space = header.find(' ', 4);
    const auto id = space == std::string_view::npos ? std::nullopt : decimal(header.substr(4, space - 4));
    const auto room = space == std::string_view::npos ? std::nullopt : decimal(header.substr(space + 1));
    if (!isGateLogRequest(header) || !id || !room)
        return fail(std::string("the log request does not begin with its number and its room"));
    const std::string_view rest = text.substr(headerEnd + 1);
    const std::size_t lineEnd = rest.find('\n');
    // The line keeps its line feed, so an empty view means that nothing followed the header.
    // Changes can't come without a line: with "log 7 1000\n\nadd ..." the line is a lone line
    // feed, which decisionLineFault refuses.
    const std::string_view line = rest.substr(0, lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);
    const std::string_view changes = rest.substr(line.size());
    if (line.size() > maximumGateLogLineBytes) return fail(std::string("a log line is longer than a line may be"));
    if (!line.empty() && !line.ends_with('\n')) return fail(std::string("a log line does not end in its one line feed"));
    if (!line.empty()) {
        if (std::string fault = decisionLineFault(line); !fault.empty()) return fail(std::move(fault));
    }
    return GateLogRequest{*id, *room, std::string(line), std::string(changes)};
}

namespace {

// The keys of the gate's decision lines.
constexpr std::string_view decisionKeys[] = {
    "event", "action", "address", "addresses", "anchor", "dropped", "error", "failures", "listen", "mode", "nodata",
    "other", "policy_id", "qname", "qtype", "reason", "refused", "repeated", "root_name", "service_tables", "source",
    "table", "transport", "transports", "ttl_seconds", "upstream", "withheld",
};

// A '0' in the form stands for any digit and every other character for itself; it is the shape
// that is compared, not the calendar.
bool isStamp(std::string_view text) {
    constexpr std::string_view form = "0000-00-00T00:00:00Z";
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != form[i]) return false;
    return true;
}

}  // namespace

std::string decisionLineFault(std::string_view line) {
    if (line.empty() || !line.ends_with('\n')) return "a log line does not end in its one line feed";
    line.remove_suffix(1);
    // Bytes from 0x80 up are caught whether char is signed or not: they are either negative, below
    // 0x20, or above 0x7E. An inner line feed is caught here too, so one request adds one line to
    // the log.
    for (const char c : line)
        if (c < 0x20 || c > 0x7E) return "a log line holds a byte that is not printable ASCII";
    // The stamp fills positions 0 to 19, its space is at 20 and the fields start at 21. The length
    // is tested first because the index and the substr calls after it rely on it.
    if (line.size() < 21 || !isStamp(line.substr(0, 20)) || line[20] != ' ' || !line.substr(21).starts_with("event="))
        return "a log line does not begin with its time and its event";
    std::string_view fields = line.substr(21);
    while (!fields.empty()) {
        const std::size_t space = fields.find(' ');
        const std::string_view field = fields.substr(0, space);
        const std::size_t equals = field.find('=');
        const std::string_view key = field.substr(0, equals);
        // A doubled space gives an empty field without an equals sign, so it is refused here. Only
        // the key is compared; the value may be any printable text without a space.
        if (equals == std::string_view::npos ||
            std::find(std::begin(decisionKeys), std::end(decisionKeys), key) == std::end(decisionKeys))
            return "a log line holds a field of no decision line";
        // The error's rendering, the last field, runs to the line's end.
        if (key == "error" || space == std::string_view::npos) break;
        fields.remove_prefix(space + 1);
        // A trailing space leaves nothing after it, which would otherwise end the loop as if the
        // line were well formed.
        if (fields.empty()) return "a log line holds a field of no decision line";
    }
    return {};
}

std::vector<std::string_view> addressesNamedBy(std::string_view line) {
    std::vector<std::string_view> named;
    const std::size_t error = line.find(" error=");
    // The search stops at the error field, whose free text could itself contain " addresses=" and
    // must not count as naming anything.
    const std::size_t at = line.substr(0, error).find(" addresses=");
    if (at == std::string_view::npos) return named;
    std::string_view list = line.substr(at + 11);
    // npos is the largest value, so the minimum picks whichever end exists, and the whole rest
    // when neither does.
    list = list.substr(0, std::min(list.find(' '), list.find('\n')));
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (comma != 0) named.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return named;
}

Result<GateDecisionLog, std::string> GateDecisionLog::open(const std::string& path, std::uint64_t cap) {
    FileCalls& calls = systemFileCalls();
    // O_NONBLOCK: a FIFO put under the name does not hold the open.
    ScopedDescriptor log(calls, calls.open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK));
    if (log.get() < 0) return fail("cannot open the decision log " + path + ": " + std::strerror(errno));
    struct stat status {};
    if (calls.fstat(log.get(), status) != 0 || !S_ISREG(status.st_mode))
        return fail("the decision log " + path + " is not a regular file");
    // F_SETFL replaces the status flags, so this drops O_NONBLOCK; O_APPEND has to be named again
    // or writes would no longer go to the end.
    if (::fcntl(log.get(), F_SETFL, O_APPEND) != 0) return fail("cannot open the decision log " + path + ": " + std::strerror(errno));
    const std::string recordPath = path + std::string(gateLogRecordSuffix);
    ScopedDescriptor record(calls, calls.openat(AT_FDCWD, recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
    if (record.get() < 0) return fail("cannot make the decision log's record " + recordPath + ": " + std::strerror(errno));
    GateDecisionLog opened(std::move(log), std::move(record), cap);
    // The record was just truncated and recorded_ is still empty, so this writes the starting size
    // even when it is 0.
    opened.record(static_cast<std::uint64_t>(status.st_size));
    return opened;
}

void GateDecisionLog::record(std::uint64_t size) {
    // A log cut from 5000 bytes to 1200 and then grown to 1300 leaves the record at 5000, so the
    // loss still shows.
    if (recorded_ && size <= *recorded_) return;
    recorded_ = size;
    const std::string text = std::to_string(size) + "\n";
    (void)!::pwrite(record_.get(), text.data(), text.size(), 0);
}

std::string GateDecisionLog::append(const GateLogRequest& request) { return std::move(appendAll({&request}).front()); }

std::vector<std::string> GateDecisionLog::appendAll(const std::vector<const GateLogRequest*>& requests) {
    std::vector<std::string> replies(requests.size());
    // Measured once for them all: a log grown or shortened beside this side
    // counts as it stands.
    const std::optional<std::uint64_t> measured = sizeOf(log_.get());
    if (!measured) {
        const std::string why = std::string("failed the decision log cannot be measured: ") + std::strerror(errno);
        std::fill(replies.begin(), replies.end(), why);
        return replies;
    }
    // Each line that fits, in order, into one write; each one's size after it.
    std::string lines;
    std::vector<std::pair<std::size_t, std::uint64_t>> taken;  // request, size with its line
    const std::uint64_t before = *measured;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const GateLogRequest& request = *requests[i];
        // The size as it will be once the lines taken so far are written. With 100 bytes in the
        // log and a room of 140, a line of 50 is answered "full 100", yet a later line of 30 with
        // the same room is still taken.
        const std::uint64_t now = before + lines.size();
        if (request.line.empty()) replies[i] = "logged " + std::to_string(now);
        else if (now + request.line.size() > std::min(request.room, cap_)) replies[i] = "full " + std::to_string(now);
        else {
            lines += request.line;
            taken.emplace_back(i, before + lines.size());
        }
    }
    if (taken.empty()) return replies;
    std::string_view unwritten = lines;
    // Cleared so that a write returning 0, which sets no errno, is reported as EIO below and not
    // as some older error.
    errno = 0;
    while (!unwritten.empty()) {
        const ssize_t n = ::write(log_.get(), unwritten.data(), unwritten.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        unwritten.remove_prefix(static_cast<std::size_t>(n));
    }
    // Saved before record, whose own write may change errno.
    const int error = errno;
    const std::uint64_t after = before + (lines.size() - unwritten.size());
    record(after);
    // A line is written when the write took all of it; the rest, from the one cut, failed.
    for (const auto& [i, end] : taken) {
        replies[i] = end <= after ? "logged " + std::to_string(end)
                                  : std::string("failed the decision log cannot be written: ") + std::strerror(error != 0 ? error : EIO);
    }
    return replies;
}

}  // namespace vesk::linux_runtime
