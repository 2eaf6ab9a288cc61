#include "dns-gate/daemon/GateLogger.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dns-gate/testing/TemporaryDirectory.hpp"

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

TEST(GateLogger, RefusalsAndNoDataArePerClientAndSecondThenCounted) {
    TemporaryDirectory dir;
    const std::string path = dir.path() + "/dns.log";
    LoggerClocks clocks;
    auto opened = GateLogger::open(path, clocks, GateLogLimits{.localDecisionLinesPerSecond = 2, .clientsPerWindow = 2});
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(opened));
    GateLogger& logger = *std::get<GateLoggerPtr>(opened);

    for (int i = 0; i < 5; ++i) logger.writeLocalDecision(LocalDecision::refused, "10.0.0.2", "r" + std::to_string(i));
    logger.writeLocalDecision(LocalDecision::noData, "10.0.0.2", "n0");
    logger.writeLocalDecision(LocalDecision::refused, "10.0.0.3", "other client");
    logger.write("allowed lines are never left out");
    for (const char* source : {"10.0.0.4", "10.0.0.5", "10.0.0.5", "10.0.0.5"}) {  // beyond two clients: one count
        logger.writeLocalDecision(LocalDecision::noData, source, std::string("beyond ") + source);
    }
    clocks.advance(std::chrono::milliseconds(999));
    logger.flushSummaries();  // the window has not ended
    logger.writeLocalDecision(LocalDecision::refused, "10.0.0.2", "still left out");
    clocks.advance(std::chrono::milliseconds(1));
    logger.flushSummaries();
    logger.writeLocalDecision(LocalDecision::refused, "10.0.0.2", "next window");
    clocks.advance(std::chrono::seconds(5));
    logger.flushSummaries();  // nothing left out in that window: no line

    EXPECT_EQ(unstampedLines(path), (std::vector<std::string>{
        "r0", "r1", "other client", "allowed lines are never left out", "beyond 10.0.0.4", "beyond 10.0.0.5",
        "event=summary action=suppressed source=10.0.0.2 refused=4 nodata=1",
        "event=summary action=suppressed source=other refused=0 nodata=2",
        "next window",
    }));
}

TEST(GateLogger, FileStopsAtItsCapWithOneLastLine) {
    TemporaryDirectory dir;
    const std::string path = dir.path() + "/dns.log";
    const std::string seed = "# seeded by the helper\n";
    writeWholeFile(path, seed);
    LoggerClocks clocks;
    // Room for the seed and two lines of 30 bytes (a stamp of 20, a space, 8 and a line feed).
    const std::uint64_t cap = seed.size() + 60;
    auto opened = GateLogger::open(path, clocks, GateLogLimits{.fileCapBytes = cap});
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(opened));
    GateLogger& logger = *std::get<GateLoggerPtr>(opened);
    logger.write("line-one");
    logger.write("line-two");
    logger.write("line-333");
    logger.write("line-444");
    logger.writeLocalDecision(LocalDecision::refused, "10.0.0.2", "refused");

    const std::vector<std::string> expected = {
        "line-one", "line-two",
        "event=log action=truncated error=log truncated at " + std::to_string(cap) + " bytes"};
    std::vector<std::string> lines = unstampedLines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "seeded by the helper");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);

    // A gate started again on a full log adds nothing.
    opened = GateLogger::open(path, clocks, GateLogLimits{.fileCapBytes = cap});
    std::get<GateLoggerPtr>(opened)->write("after a restart");
    EXPECT_EQ(unstampedLines(path).size(), 4u);
}

}  // namespace
}  // namespace vesk::dnsgate
