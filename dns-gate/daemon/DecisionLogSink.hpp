#pragma once
// Where the decision log's lines go: a log file the gate holds (a run by
// hand), its standard error, or the root side beside it that holds the log
// file in its place, so that nothing of the gate can shorten the log.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace vesk::dnsgate {

class DecisionLogSink {
public:
    struct Appended {
        bool written = false;               // the whole line is in the log
        std::optional<std::uint64_t> size;  // the log's size afterwards, when it is known
        // A line taken to be sent later (counted written): deliver(through)
        // sends it; 0 when it is sent already or held for its decision.
        std::uint64_t through = 0;
    };

    virtual ~DecisionLogSink() = default;
    // Whether the lines go to a log file, whose size counts against its cap (standard error has none).
    virtual bool isFile() const = 0;
    // The log's size as it stands, when it can be learnt.
    virtual std::optional<std::uint64_t> size() = 0;
    // Appends `line`, whole and ending in its one line feed, when the log holds
    // at most `room` bytes with it; not written when it would not.
    virtual Appended append(std::string_view line, std::uint64_t room) = 0;
    // The same for a decision's line, whose fate its decision waits for: a
    // sink that writes later answers for it by deliver (or offer).
    virtual Appended appendDecision(std::string_view line, std::uint64_t room) { return append(line, room); }
    // Whether every line reaches the log through this sink, so that the
    // sizes its appends give stand without measuring the log again.
    virtual bool onlyWriter() const { return false; }
    // Sends the lines taken to be sent later, with no lock of the caller's
    // held: returns once everything up to `through` (an append's) is sent,
    // false when it could not be (or, for a file the gate writes itself, when
    // a decision's line up to there did not reach it); with 0, sends what it can without waiting
    // for room (the rest goes as soon as there is), or leaves it to the
    // thread that sends already.
    virtual bool deliver(std::uint64_t /*through*/) { return true; }
    // As deliver, but never waiting for room, for a thread that must not
    // wait (an event loop): 0 once everything up to `through` is sent, or
    // `through` when the rest is on its way and deliver(through) would wait.
    virtual std::uint64_t offer(std::uint64_t /*through*/) { return 0; }
    // Takes the lines that this thread's decisions appended and the sink
    // still holds (a line held to go with the additions it names) to be
    // sent: where they end, for deliver or offer (0: nothing to send).
    virtual std::uint64_t settle() { return 0; }
};
using DecisionLogSinkPtr = std::unique_ptr<DecisionLogSink>;

}  // namespace vesk::dnsgate
