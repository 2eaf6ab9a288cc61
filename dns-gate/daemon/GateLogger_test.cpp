#include "dns-gate/daemon/GateLogger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace vesk::dnsgate
