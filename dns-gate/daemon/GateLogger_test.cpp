#include "dns-gate/daemon/GateLogger.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dns-gate/daemon/DecisionLogLines.hpp"
#include "dns-gate/daemon/GateTexts.hpp"
#include "dns-gate/daemon/LinesFirst.hpp"
#include "dns-gate/logic/GateTestTime.hpp"
#include "dns-gate/logic/RestrictedDNSGate.hpp"
#include "dns-gate/testing/TemporaryDirectory.hpp"
#include "dns-gate/testing/TestDNSMessage.hpp"

namespace vesk::dnsgate {
namespace {

using testing::readWholeFile;
using testing::TemporaryDirectory;
using testing::writeWholeFile;

TEST(GateLogger, TimeStampIsUTCWholeSeconds) {
    EXPECT_EQ(GateLogger::formatTime(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(GateLogger::formatTime(1797123796), "2026-12-13T01:03:16Z");
}

TEST(GateLogger, AppendsToAnExistingFileAndTightensItsMode) {
    TemporaryDirectory dir;
    const std::string path = dir.path() + "/dns.log";
    writeWholeFile(path, "# seeded by the helper\n");
    chmod(path.c_str(), 0644);
    {
        auto opened = GateLogger::open(path);
        ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(opened));
        std::get<GateLoggerPtr>(opened)->write("event=start mode=enforcement");
        std::get<GateLoggerPtr>(opened)->write("event=expire action=servfail error=pfUpdateFailure");
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::regex expected(
        "# seeded by the helper\n"
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ event=start mode=enforcement\n"
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ event=expire action=servfail error=pfUpdateFailure\n");
    EXPECT_TRUE(std::regex_match(readWholeFile(path), expected)) << readWholeFile(path);
}

TEST(GateLogger, NewFileIsPrivateAndMissingDirectoryFails) {
    TemporaryDirectory dir;
    const std::string path = dir.path() + "/new.log";
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(GateLogger::open(path)));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto failed = GateLogger::open(dir.path() + "/missing/dns.log");
    ASSERT_TRUE(std::holds_alternative<SystemError>(failed));
    EXPECT_EQ(std::get<SystemError>(failed).rendered(),
              "cannot open log file " + dir.path() + "/missing/dns.log: No such file or directory");
}

TEST(GateLogger, RefusesLinksAndFilesThatAreNotRegular) {
    TemporaryDirectory dir;
    const std::string elsewhere = dir.path() + "/elsewhere";
    writeWholeFile(elsewhere, "");
    chmod(elsewhere.c_str(), 0644);
    const std::string link = dir.path() + "/link.log";
    ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
    const std::string fifo = dir.path() + "/fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // so the open itself could succeed
    ASSERT_GE(reader, 0);

    const std::pair<std::string, std::string> cases[] = {
        {link, "cannot open log file " + link + ": Too many levels of symbolic links"},
        {fifo, "log file " + fifo + " is not a regular file: Invalid argument"},
        {dir.path(), "cannot open log file " + dir.path() + ": Is a directory"},
    };
    for (const auto& [path, message] : cases) {
        auto opened = GateLogger::open(path);
        ASSERT_TRUE(std::holds_alternative<SystemError>(opened)) << path;
        EXPECT_EQ(std::get<SystemError>(opened).rendered(), message);
    }
    ::close(reader);
    struct stat info {};
    ASSERT_EQ(stat(elsewhere.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "the link's target keeps its mode";
}

// A monotonic clock the test moves; the wall clock stands still.
class LoggerClocks final : public GateClocks {
public:
    GateTime monotonicNow() const override { return GateTime(std::chrono::milliseconds(monotonicMs_.load())); }
    std::int64_t wallSecondsSinceEpoch() const override { return 1'800'000'000; }
    void advance(std::chrono::milliseconds by) { monotonicMs_ += by.count(); }

private:
    std::atomic<std::int64_t> monotonicMs_{1'000'000};
};

std::vector<std::string> unstampedLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readWholeFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
}

// A log file of the test's own (or standard error), and the logger that writes it.
struct TestLog {
    explicit TestLog(GateLogLimits limits = {}, LogWriteCall write = {}, bool toFile = true)
        : owned(std::get<GateLoggerPtr>(
              GateLogger::open(toFile ? std::optional<std::string>(path) : std::nullopt, clocks, limits, std::move(write)))),
          logger(*owned) {}
    TemporaryDirectory dir;
    const std::string path = dir.path() + "/dns.log";
    LoggerClocks clocks;
    GateLoggerPtr owned;
    GateLogger& logger;
};

TEST(GateLogger, EveryLineThatAdmitsNothingIsBoundedPerClientAndWindowThenCounted) {
    TemporaryDirectory dir;
    const std::string path = dir.path() + "/dns.log";
    LoggerClocks clocks;
    auto opened = GateLogger::open(path, clocks,
                                   GateLogLimits{.clientLinesPerSecond = 2, .linesPerSecond = 5, .clientsPerWindow = 2});
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(opened));
    GateLogger& logger = *std::get<GateLoggerPtr>(opened);

    // One client's malformed datagrams, refusals and empty answers share its one share.
    for (int i = 0; i < 4; ++i) logger.writeNote(NoteKind::failure, "10.0.0.2", "f" + std::to_string(i));
    logger.writeNote(NoteKind::refused, "10.0.0.2", "r0");
    logger.writeNote(NoteKind::noData, "10.0.0.2", "n0");
    logger.writeNote(NoteKind::dropped, "10.0.0.3", "dropped");
    // A decision is never left out, whatever the shares.
    auto slot = logger.reserveDecision("10.0.0.2", "allowed lines have a share of their own");
    ASSERT_TRUE(slot);
    EXPECT_TRUE(logger.writeDecision(std::move(slot).value(), "allowed lines have a share of their own"));
    for (const char* source : {"10.0.0.4", "10.0.0.5", "10.0.0.5"}) {  // beyond two clients: one count
        logger.writeNote(NoteKind::other, source, std::string("beyond ") + source);
    }
    // All clients together had their five lines in this window.
    logger.writeNote(NoteKind::refused, "10.0.0.3", "over the window's share");
    clocks.advance(std::chrono::milliseconds(999));
    logger.flushSummaries();  // the window has not ended
    logger.writeNote(NoteKind::refused, "10.0.0.2", "still left out");
    clocks.advance(std::chrono::milliseconds(1));
    logger.flushSummaries();
    logger.writeNote(NoteKind::refused, "10.0.0.2", "next window");
    clocks.advance(std::chrono::seconds(5));
    logger.flushSummaries();  // nothing left out in that window: no line

    EXPECT_EQ(unstampedLines(path), (std::vector<std::string>{
        "f0", "f1", "dropped", "allowed lines have a share of their own", "beyond 10.0.0.4", "beyond 10.0.0.5",
        "event=summary action=suppressed source=10.0.0.2 refused=2 nodata=1 failures=2 dropped=0 other=0 withheld=0 repeated=0",
        "event=summary action=suppressed source=10.0.0.3 refused=1 nodata=0 failures=0 dropped=0 other=0 withheld=0 repeated=0",
        "event=summary action=suppressed source=other refused=0 nodata=0 failures=0 dropped=0 other=1 withheld=0 repeated=0",
        "next window",
    }));
}

// Decisions have a share per client and window of their own: one beyond it
// gets no room, and what became of it (refused, or answered from what was
// published) is counted in the summary; the log goes on.
TEST(GateLogger, DecisionsBeyondTheirClientsShareAreCountedAsWithheldOrRepeated) {
    TemporaryDirectory dir;
    const std::string path = dir.path() + "/dns.log";
    LoggerClocks clocks;
    auto opened = GateLogger::open(path, clocks, GateLogLimits{.clientDecisionsPerSecond = 3});
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(opened));
    GateLogger& logger = *std::get<GateLoggerPtr>(opened);
    const auto decide = [&](const std::string& source, const std::string& text) -> std::optional<NoDecisionRoom> {
        auto slot = logger.reserveDecision(source, text);
        if (!slot) return slot.error();
        EXPECT_TRUE(logger.writeDecision(std::move(slot).value(), text));
        return std::nullopt;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(decide("10.0.0.2", "a" + std::to_string(i)), std::nullopt);
    EXPECT_EQ(decide("10.0.0.2", "a3"), NoDecisionRoom::clientBound);
    logger.countBeyondShare("10.0.0.2", NoteKind::withheld);
    EXPECT_EQ(decide("10.0.0.2", "a4"), NoDecisionRoom::clientBound);
    logger.countBeyondShare("10.0.0.2", NoteKind::repeated);
    EXPECT_EQ(decide("10.0.0.2", "a5"), NoDecisionRoom::clientBound);
    logger.countBeyondShare("10.0.0.2", NoteKind::repeated);
    // Another client keeps its share, and lines that admit nothing have theirs.
    EXPECT_EQ(decide("10.0.0.3", "b0"), std::nullopt);
    logger.writeNote(NoteKind::refused, "10.0.0.2", "a refusal has the notes' share");
    EXPECT_FALSE(logger.closedForDecisions());
    clocks.advance(std::chrono::seconds(1));
    EXPECT_EQ(decide("10.0.0.2", "a6"), std::nullopt);

    EXPECT_EQ(unstampedLines(path), (std::vector<std::string>{
        "a0", "a1", "a2", "b0", "a refusal has the notes' share",
        "event=summary action=suppressed source=10.0.0.2 refused=0 nodata=0 failures=0 dropped=0 other=0 withheld=1 repeated=2",
        "a6",
    }));
}

// The cap is the file's own size: what was appended beside the gate counts
// too, measured as the gate's lines are written. A decision given room
// before the file grew is not written, and the log takes no decision more.
TEST(GateLogger, TheFileAsItStandsCountsAgainstTheCap) {
    TestLog log(GateLogLimits{.fileCapBytes = 4000, .decisionReserveBytes = 1000});
    GateLogger& logger = log.logger;
    const std::string& path = log.path;
    logger.writeNote(NoteKind::refused, "10.0.0.2", "before");
    ASSERT_EQ(::truncate(path.c_str(), 3200), 0);  // into the decisions' part
    logger.writeNote(NoteKind::refused, "10.0.0.2", "not written");
    logger.writeNote(NoteKind::refused, "10.0.0.2", "nor this");
    auto room = logger.reserveDecision("10.0.0.2", "fits");
    ASSERT_TRUE(room);
    ASSERT_EQ(::truncate(path.c_str(), 3880), 0);  // past the decisions' part, once room was given
    EXPECT_FALSE(logger.writeDecision(std::move(room).value(), "fits"));
    EXPECT_TRUE(logger.closedForDecisions());
    const auto full = logger.reserveDecision("10.0.0.2", "no room");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), NoDecisionRoom::logClosed);
    const std::string text = readWholeFile(path);
    EXPECT_EQ(text.find("not written"), std::string::npos);
    EXPECT_EQ(text.find("nor this"), std::string::npos);
    EXPECT_EQ(text.find("fits"), std::string::npos);
    EXPECT_NE(text.find(logline::notesEnded(3200)), std::string::npos);
    EXPECT_TRUE(text.ends_with(" " + logline::truncated(3880) + "\n")) << text.substr(3200);
}

TEST(GateLogger, DecisionsHaveTheEndOfTheFileAndNoneIsAdmittedUnrecorded) {
    TemporaryDirectory dir;
    const std::string path = dir.path() + "/dns.log";
    const std::string seed = "# seeded by the helper\n";
    writeWholeFile(path, seed);
    LoggerClocks clocks;
    // Lines of 30 bytes (a stamp of 20, a space, 8 and a line feed): below the
    // decisions' part, room for two; in it, for the line that says so and two
    // decisions, and at the very end (128 bytes) for the last line.
    const std::uint64_t notes = seed.size() + 60;
    const std::uint64_t cap = notes + (22 + logline::notesEnded(notes).size()) + 60 + 15 + 128;
    const GateLogLimits limits{
        .clientLinesPerSecond = 100, .linesPerSecond = 100, .fileCapBytes = cap, .decisionReserveBytes = cap - notes};
    auto opened = GateLogger::open(path, clocks, limits);
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(opened));
    GateLogger& logger = *std::get<GateLoggerPtr>(opened);
    const auto decide = [&](const std::string& text) {
        auto slot = logger.reserveDecision("10.0.0.2", text);
        return slot && logger.writeDecision(std::move(slot).value(), text);
    };
    logger.writeNote(NoteKind::failure, "10.0.0.2", "note-one");
    logger.writeNote(NoteKind::failure, "10.0.0.2", "note-two");
    logger.writeNote(NoteKind::failure, "10.0.0.2", "note-333");  // the notes' part is full
    logger.writeNote(NoteKind::failure, "10.0.0.2", "note-444");
    EXPECT_TRUE(decide("allow-01"));
    {
        // A decision on its way keeps its room, and the last line waits for it.
        auto pending = logger.reserveDecision("10.0.0.2", "allow-02");
        ASSERT_TRUE(pending);
        const auto full = logger.reserveDecision("10.0.0.3", "allow-03");
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error(), NoDecisionRoom::logClosed);
        EXPECT_TRUE(logger.closedForDecisions());
        EXPECT_TRUE(logger.writeDecision(std::move(pending).value(), "allow-02"));
    }
    EXPECT_FALSE(decide("allow-04"));
    logger.writeNote(NoteKind::refused, "10.0.0.2", "refused");

    std::vector<std::string> lines = unstampedLines(path);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "seeded by the helper");
    lines.erase(lines.begin());
    ASSERT_EQ(lines.size(), 6u) << readWholeFile(path);
    EXPECT_EQ(lines[0], "note-one");
    EXPECT_EQ(lines[1], "note-two");
    EXPECT_EQ(lines[2], logline::notesEnded(notes));
    EXPECT_EQ(lines[3], "allow-01");
    EXPECT_EQ(lines[4], "allow-02");
    EXPECT_TRUE(lines[5].starts_with("event=log action=truncated error=log truncated at ")) << lines[5];
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_LE(static_cast<std::uint64_t>(info.st_size), cap);

    // A gate started again on a full log admits nothing and adds nothing.
    opened = GateLogger::open(path, clocks, limits);
    GateLogger& again = *std::get<GateLoggerPtr>(opened);
    EXPECT_TRUE(again.closedForDecisions());
    EXPECT_FALSE(again.reserveDecision("10.0.0.2", "after a restart"));
    again.writeNote(NoteKind::failure, "10.0.0.2", "after a restart");
    EXPECT_EQ(unstampedLines(path).size(), 7u);
}

// The log as the root side keeps it: what it holds, the rooms it was given,
// and whether it takes lines.
struct RootSideLog final : DecisionLogSink {
    struct State {
        std::string text;
        std::vector<std::uint64_t> rooms;
        bool answers = true;  // the size is learnt
        bool writes = true;   // lines reach the file
    };
    explicit RootSideLog(State& state) : state(state) {}
    bool isFile() const override { return true; }
    std::optional<std::uint64_t> size() override {
        if (!state.answers) return std::nullopt;
        return state.text.size();
    }
    Appended append(std::string_view line, std::uint64_t room) override {
        state.rooms.push_back(room);
        if (!state.writes) return {};
        if (state.text.size() + line.size() > room) return {false, state.text.size()};
        state.text += line;
        return {true, state.text.size()};
    }
    State& state;
};

// Through the root side the log keeps the same bounds: the gate gives it
// the room a line may take, learns the log's size from it, and a line it
// does not say is written closes the log for decisions.
TEST(GateLogger, ThroughTheRootSideEachLineHasItsRoomAndALineNotWrittenClosesTheLog) {
    LoggerClocks clocks;
    const GateLogLimits limits{.fileCapBytes = 4000, .decisionReserveBytes = 1000};
    RootSideLog::State state;
    state.answers = false;
    auto unanswered = GateLogger::through(std::make_unique<RootSideLog>(state), clocks, limits);
    ASSERT_TRUE(std::holds_alternative<SystemError>(unanswered));
    EXPECT_EQ(std::get<SystemError>(unanswered).rendered().find(texts::kNoDecisionLogBeside), 0u);

    state = {};
    state.text = std::string(3880, '#');  // an earlier gate filled it
    auto full = GateLogger::through(std::make_unique<RootSideLog>(state), clocks, limits);
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(full));
    EXPECT_TRUE(std::get<GateLoggerPtr>(full)->closedForDecisions());

    state = {};
    state.text = "# seeded\n";
    auto opened = GateLogger::through(std::make_unique<RootSideLog>(state), clocks, limits);
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(opened));
    GateLogger& logger = *std::get<GateLoggerPtr>(opened);
    logger.writeNote(NoteKind::refused, "10.0.0.2", "a note\nevent=forged");
    {
        auto pending = logger.reserveDecision("10.0.0.2", "allow-01");
        ASSERT_TRUE(pending);
        // A note may not take the room of the decision on its way, nor the decisions' part.
        logger.writeNote(NoteKind::refused, "10.0.0.3", "another note");
        EXPECT_TRUE(logger.writeDecision(std::move(pending).value(), "allow-01"));
    }
    state.writes = false;
    auto refused = logger.reserveDecision("10.0.0.2", "allow-02");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(logger.writeDecision(std::move(refused).value(), "allow-02"));
    EXPECT_TRUE(logger.closedForDecisions());
    EXPECT_FALSE(logger.reserveDecision("10.0.0.2", "allow-03"));

    std::vector<std::string> lines;
    std::istringstream in(state.text);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(lines, (std::vector<std::string>{"seeded", "a note event=forged", "another note", "allow-01"}));
    // The rooms: the notes' part less the decision on its way, the decisions' part, then the
    // decision that was not written and the last line, at the cap.
    const std::uint64_t reservation = 22 + std::string("allow-01").size();
    EXPECT_EQ(state.rooms, (std::vector<std::uint64_t>{3000, 3000 - reservation, 4000 - 128, 4000 - 128, 4000}));
}

TEST(GateLogger, AppendsToAHandedDescriptorWithoutTouchingItsMode) {
    TemporaryDirectory dir;
    const std::string path = dir.path() + "/dns.log";
    writeWholeFile(path, "seed\n");
    ::chmod(path.c_str(), 0640);
    const int handed = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(handed, 3);
    {
        auto opened = GateLogger::open("/dev/fd/" + std::to_string(handed));
        ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(opened)) << std::get<SystemError>(opened).rendered();
        std::get<GateLoggerPtr>(opened)->write("event=start");
    }
    EXPECT_EQ(::fcntl(handed, F_GETFD), -1) << "the inherited descriptor itself is closed";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(unstampedLines(path), (std::vector<std::string>{"seed", "event=start"}));
}

}  // namespace
}  // namespace vesk::dnsgate

namespace vesk::dnsgate {
namespace {

// A sink whose lines go later, through a channel that is full: what was
// delivered (waited for) and offered (not waited for).
struct FullChannelLog final : DecisionLogSink {
    bool isFile() const override { return true; }
    std::optional<std::uint64_t> size() override { return taken; }
    bool onlyWriter() const override { return true; }
    Appended append(std::string_view line, std::uint64_t) override {
        taken += line.size();
        return {true, taken, taken};
    }
    bool deliver(std::uint64_t through) override {
        if (through != 0) delivered.push_back(through);
        return sends;
    }
    std::uint64_t offer(std::uint64_t through) override {
        offered.push_back(through);
        return through;  // full: not sent yet
    }
    std::uint64_t taken = 0;
    bool sends = true;
    std::vector<std::uint64_t> delivered;
    std::vector<std::uint64_t> offered;
};

// On a thread that may not wait (an event loop), a decision's line that the
// channel cannot take yet is left on its way and named by takeUnsent, for
// its answer to wait for it elsewhere; on any other thread the decision
// waits for its line, and one that could not be sent closes the log.
TEST(GateLogger, OnAThreadThatMayNotWaitADecisionLeavesItsLineOnItsWay) {
    LoggerClocks clocks;
    auto owned = std::make_unique<FullChannelLog>();
    FullChannelLog& sink = *owned;
    auto opened = GateLogger::through(std::move(owned), clocks);
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(opened));
    GateLogger& logger = *std::get<GateLoggerPtr>(opened);
    std::uint64_t unsent = 0;
    {
        const GateLogger::NoWaitingOnThisThread noWaiting;
        auto room = logger.reserveDecision("10.0.0.2", "observed-01");
        ASSERT_TRUE(room);
        EXPECT_TRUE(logger.writeDecision(std::move(room).value(), "observed-01"));
        unsent = GateLogger::takeUnsent();
        EXPECT_EQ(GateLogger::takeUnsent(), 0u) << "taken once";
    }
    EXPECT_NE(unsent, 0u);
    EXPECT_EQ(sink.offered, std::vector<std::uint64_t>{unsent});
    EXPECT_TRUE(sink.delivered.empty()) << "a thread that may not wait waited for its line";
    EXPECT_TRUE(logger.awaitSent(unsent));
    EXPECT_EQ(sink.delivered, std::vector<std::uint64_t>{unsent});

    auto room = logger.reserveDecision("10.0.0.2", "observed-02");
    ASSERT_TRUE(room);
    sink.sends = false;
    EXPECT_FALSE(logger.writeDecision(std::move(room).value(), "observed-02"));
    EXPECT_EQ(sink.delivered.size(), 2u);
    EXPECT_EQ(GateLogger::takeUnsent(), 0u);
    EXPECT_TRUE(logger.closedForDecisions());
}

}  // namespace
}  // namespace vesk::dnsgate

namespace vesk::dnsgate {
namespace {

// The log file's writes as the test has them: one held until the test lets
// it go (a backstop lets it go by itself long after, so that a decision
// that waits for it shows as a failure, not a hang), or failing. Lines to
// standard error are kept here, not printed.
class TestWrites {
public:
    LogWriteCall call() {
        return [this](int fd, const void* bytes, std::size_t count) { return write(fd, bytes, count); };
    }
    void holdNext() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    void awaitHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    void fail(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }
    bool releasedByBackstop() {
        std::lock_guard lock(mutex_);
        return backstop_;
    }
    std::size_t writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::string standardError() {
        std::lock_guard lock(mutex_);
        return standardError_;
    }

private:
    ssize_t write(int fd, const void* bytes, std::size_t count) {
        std::unique_lock lock(mutex_);
        ++writes_;
        if (holdNext_) {
            holdNext_ = false;
            holding_ = true;
            changed_.notify_all();
            if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; })) backstop_ = true;
            holding_ = false;
        }
        if (failing_) {
            errno = EIO;
            return -1;
        }
        if (fd == STDERR_FILENO) {
            standardError_.append(static_cast<const char*>(bytes), count);
            return static_cast<ssize_t>(count);
        }
        lock.unlock();
        return ::write(fd, bytes, count);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool holdNext_ = false;
    bool holding_ = false;
    bool released_ = false;
    bool failing_ = false;
    bool backstop_ = false;
    std::size_t writes_ = 0;
    std::string standardError_;
};

// The gate's tables as they stand.
struct KeptTable final : PFTableUpdating {
    Result<void, PFUpdateError> replace(const AddressList& addresses) override {
        std::lock_guard lock(mutex);
        table = addresses;
        return Result<void, PFUpdateError>::success();
    }
    Result<void, PFUpdateError> update(const TableChanges& changes) override {
        std::lock_guard lock(mutex);
        table.insert(table.end(), changes.additions.begin(), changes.additions.end());
        return Result<void, PFUpdateError>::success();
    }
    AddressList addresses() {
        std::lock_guard lock(mutex);
        return table;
    }
    std::mutex mutex;
    AddressList table;
};

// A permitted answer's decision, recorded as the server records it; says
// so once it is admitted.
struct LoggedDecision final : PublicationGuard {
    LoggedDecision(GateLogger& logger, std::string line, std::function<void()> admitted = {})
        : logger(logger), line(std::move(line)), admitted(std::move(admitted)) {}
    Verdict admit(const DNSAcceptedPublication&) override {
        auto room = logger.reserveDecision("10.0.0.2", line);
        if (!room || !logger.writeDecision(std::move(room).value(), line)) return Verdict::declined;
        if (admitted) admitted();
        return Verdict::admitted;
    }
    void settled(bool) override {}
    GateLogger& logger;
    std::string line;
    std::function<void()> admitted;
};

std::string allowedLine(const std::string& name, const std::string& address) {
    return logline::allowed(DNSTransport::udp, "10.0.0.2", "policy", name, name, {address}, 300);
}

// The gate deciding a permitted A query for `name`, answered with `address`.
bool decide(RestrictedDNSGate& gate, GateLogger& logger, const std::string& name, const std::string& address,
            std::function<void()> admitted = {}) {
    auto disposition = gate.queryDisposition(testing::query(name), testing::t0, false);
    if (!disposition || disposition->forwardedQuestion() == nullptr) return false;
    LoggedDecision record(logger, allowedLine(name, address), std::move(admitted));
    const Bytes answer = testing::TestResponse(name).answer(testing::TestRecord::a(name, address)).bytes();
    return bool(gate.acceptPublication(answer, *disposition->forwardedQuestion(), testing::t0, &record));
}

RestrictedDNSGate gateFor(std::vector<std::string> names, PFTableUpdatingPtr table) {
    DNSPolicySettings settings;
    settings.allowedNames = std::move(names);
    settings.identity = "policy";
    return RestrictedDNSGate(DNSPolicy(std::move(settings)), std::move(table), {}, nullptr);
}

// A write to the log file is made with no lock held: while one decision's
// line is being written (held up, as by a slow disk), the gate decides
// another name and takes its line, refuses a third, and a note is taken.
// Each decision is answered, and its address reaches the table, only once
// its own line is in the file; what piled up meanwhile goes in one write.
TEST(GateLoggerBesideTheGate, AWriteHeldUpHoldsUpNoOtherDecision) {
    TestWrites writes;
    TestLog log({}, writes.call());
    GateLogger& logger = log.logger;
    const std::string& path = log.path;
    auto owned = std::make_unique<KeptTable>();
    KeptTable& table = *owned;
    RestrictedDNSGate gate = gateFor({"a.test", "b.test"}, std::make_unique<LinesFirstTableUpdater>(std::move(owned), logger));

    writes.holdNext();
    std::atomic<int> settled = 0;
    std::thread first([&] {
        EXPECT_TRUE(decide(gate, logger, "a.test", "192.0.2.1"));
        EXPECT_TRUE(logger.settleDecisions());
        ++settled;
    });
    writes.awaitHeld();
    // The first decision's line is being written (before the table update
    // that adds its address).
    std::mutex mutex;
    std::condition_variable changed;
    bool secondAdmitted = false;
    std::thread second([&] {
        EXPECT_TRUE(decide(gate, logger, "b.test", "192.0.2.2", [&] {
            std::lock_guard lock(mutex);
            secondAdmitted = true;
            changed.notify_all();
        }));
        EXPECT_TRUE(logger.settleDecisions());
        ++settled;
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return secondAdmitted; });
    }
    auto third = gate.queryDisposition(testing::query("c.test"), testing::t0, false);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->isRefused());
    logger.writeNote(NoteKind::refused, "10.0.0.3", "refused meanwhile");
    EXPECT_FALSE(writes.releasedByBackstop()) << "a decision waited for another's write";
    EXPECT_EQ(writes.writes(), 1u);
    EXPECT_TRUE(table.addresses().empty()) << "an address reached the table before its line";
    EXPECT_EQ(settled.load(), 0) << "a decision settled before its line was written";

    writes.release();
    first.join();
    second.join();
    EXPECT_EQ(table.addresses(), (AddressList{"192.0.2.1", "192.0.2.2"}));
    EXPECT_EQ(unstampedLines(path), (std::vector<std::string>{allowedLine("a.test", "192.0.2.1"),
                                                              allowedLine("b.test", "192.0.2.2"), "refused meanwhile"}));
    EXPECT_EQ(writes.writes(), 2u) << "what piled up is written at once";
}

// Each decision learns whether its own line is in the file, whatever became
// of other threads' lines: two decisions' lines are taken, then something
// else appends to the file until only the first fits. The first is
// answered; the second is not, the log takes no decision more, and no
// table update goes ahead after a line that did not reach the file.
TEST(GateLogger, EachDecisionLearnsWhetherItsOwnLineReachedTheFile) {
    TestLog log(GateLogLimits{.fileCapBytes = 4000, .decisionReserveBytes = 1000});
    GateLogger& logger = log.logger;
    const std::string& path = log.path;
    const std::string first = allowedLine("a.test", "192.0.2.1");
    const std::string second = allowedLine("b.test", "192.0.2.2");

    // Each decision on a thread of its own, taken in turn, then settled once the file has grown.
    std::mutex mutex;
    std::condition_variable changed;
    int taken = 0;
    bool grown = false;
    std::vector<bool> settled(2);
    const auto decision = [&](int index, const std::string& line) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return taken == index; });
        auto room = logger.reserveDecision("10.0.0.2", line);
        EXPECT_TRUE(room);
        if (room) {
            EXPECT_TRUE(logger.writeDecision(std::move(room).value(), line)) << "taken, not written yet";
        }
        ++taken;
        changed.notify_all();
        changed.wait(lock, [&] { return grown; });
        lock.unlock();
        settled[static_cast<std::size_t>(index)] = logger.settleDecisions();
    };
    std::thread one(decision, 0, first);
    std::thread two(decision, 1, second);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return taken == 2; });
        // Up to where the first line fits exactly below the decisions' end (the cap less the last line's room).
        const std::size_t lineBytes = 22 + first.size();
        const int other = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(other, 0);
        const std::string filler = std::string(4000 - 128 - lineBytes - 1, '#') + "\n";
        ASSERT_EQ(::write(other, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
        ::close(other);
        grown = true;
        changed.notify_all();
    }
    one.join();
    two.join();
    EXPECT_TRUE(settled[0]);
    EXPECT_FALSE(settled[1]);
    EXPECT_TRUE(logger.closedForDecisions());
    LinesFirstTableUpdater tables(std::make_unique<KeptTable>(), logger);
    EXPECT_FALSE(tables.update(TableChanges{{"192.0.2.2"}, {}})) << "an update went ahead after a line not written";
    std::vector<std::string> lines = unstampedLines(path);
    ASSERT_EQ(lines.size(), 3u) << readWholeFile(path);
    EXPECT_EQ(lines[1], first);
    EXPECT_TRUE(lines[2].starts_with("event=log action=truncated error=log truncated at 3872 bytes")) << lines[2];
}

// A write that fails closes a log file for decisions: the decision whose
// line it lost is declined, and so is every one after it, even once writes
// work again; a failed write of a note closes it as well. Standard error is
// no evidence file: a failed write there loses its line and ends nothing.
TEST(GateLogger, AFailedWriteClosesALogFileForDecisionsAndEndsNothingOnStandardError) {
    struct Case {
        const char* name;
        bool toFile;
        bool noteFails;  // the failed write is a note's, not a decision's
    };
    for (const Case& c : {Case{"file, a decision's line", true, false}, Case{"file, a note", true, true},
                          Case{"standard error", false, false}}) {
        SCOPED_TRACE(c.name);
        TestWrites writes;
        TestLog log({}, writes.call(), c.toFile);
        GateLogger& logger = log.logger;
        const auto decide = [&](const std::string& line) {
            auto room = logger.reserveDecision("10.0.0.2", line);
            return room && logger.writeDecision(std::move(room).value(), line);
        };
        writes.fail(true);
        if (c.noteFails) {
            logger.writeNote(NoteKind::refused, "10.0.0.2", "a note");
        } else {
            EXPECT_EQ(decide("observed-01"), !c.toFile);
        }
        writes.fail(false);
        EXPECT_EQ(decide("observed-02"), !c.toFile);
        EXPECT_EQ(logger.closedForDecisions(), c.toFile);
        EXPECT_EQ(decide("observed-03"), !c.toFile);
        if (!c.toFile) {
            EXPECT_EQ(writes.standardError().find("observed-01"), std::string::npos);
            EXPECT_NE(writes.standardError().find("observed-03"), std::string::npos);
            continue;
        }
        // No decision line; the last line, when a write after the failed one worked.
        const std::vector<std::string> lines = unstampedLines(log.path);
        ASSERT_EQ(lines.size(), c.noteFails ? 1u : 0u) << readWholeFile(log.path);
        if (c.noteFails) {
            EXPECT_TRUE(lines[0].starts_with("event=log action=truncated ")) << lines[0];
        }
    }
}

}  // namespace
}  // namespace vesk::dnsgate
