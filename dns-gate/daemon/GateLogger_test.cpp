#include "dns-gate/daemon/GateLogger.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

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

}  // namespace
}  // namespace vesk::dnsgate
