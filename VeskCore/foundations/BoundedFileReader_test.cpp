/*
 * Runs the reader against real files, links, a FIFO and a device in order to pin which error each
 * one gives. Sizes are chosen around the cap and the block size, and one test separates open from
 * readAll so that the file can change in between.
 */
#include "VeskCore/foundations/BoundedFileReader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using Kind = BoundedFileReader::Error::Kind;

TEST(BoundedFileReader, ReadsUpToTheCapAndRefusesLargerFilesUnread) {
    testing::TemporaryDirectory dir;
    // Two full blocks of 16384 and a third of 7232 bytes.
    const std::string exact(40000, 'e');  // several blocks
    dir.write("exact", exact);
    dir.write("over", exact + "x");
    dir.write("empty", "");

    auto whole = BoundedFileReader::read(AT_FDCWD, dir.file("exact"), 40000);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->asText(), exact);
    auto over = BoundedFileReader::read(AT_FDCWD, dir.file("over"), 40000);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().kind, Kind::tooLarge);
    // A cap of 0 still admits an empty file, because only sizes above the cap are refused.
    auto empty = BoundedFileReader::read(AT_FDCWD, dir.file("empty"), 0);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(BoundedFileReader, AFileThatGrowsAfterItsStatusIsStoppedAtTheCap) {
    testing::TemporaryDirectory dir;
    const std::string path = dir.write("growing", std::string(1000, 'a'));
    auto file = BoundedFileReader::open(AT_FDCWD, path);
    ASSERT_TRUE(file.ok());
    // The stored status still says 1000, so the early size check passes. The first block brings
    // 16384 bytes and the second 32768, which is over 20000.
    dir.write("growing", std::string(50000, 'b'));
    auto bytes = BoundedFileReader::readAll(*file, 20000);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().kind, Kind::tooLarge);
}

TEST(BoundedFileReader, RefusesLinksAndEverythingThatIsNotARegularFileWithoutBlocking) {
    testing::TemporaryDirectory dir;
    dir.write("target", "content");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
    ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);

    struct Case {
        const char* name;
        BoundedFileReader::Error expected;
    };
    // The link fails in open itself although its target is a regular file. The FIFO and the
    // directory do open, and are refused by the check on their file type.
    const Case cases[] = {
        {"link", {Kind::openFailed, ELOOP}},
        {"fifo", {Kind::notRegular, 0}},
        {"directory", {Kind::notRegular, 0}},
        {"missing", {Kind::openFailed, ENOENT}},
    };
    for (const Case& c : cases) {
        auto result = BoundedFileReader::read(AT_FDCWD, dir.file(c.name), 1000);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
    // Reading this device would never reach an end, so it has to be refused before the first read.
    auto special = BoundedFileReader::read(AT_FDCWD, "/dev/zero", 1000);
    ASSERT_FALSE(special.ok());
    EXPECT_EQ(special.error().kind, Kind::notRegular);
}

TEST(BoundedFileReader, OpensRelativeToADirectoryAndKeepsTheStatusForTheCaller) {
    testing::TemporaryDirectory dir;
    dir.write("entry", "abc");
    // Set explicitly so that the umask cannot affect the mode expected below.
    ASSERT_EQ(::chmod(dir.file("entry").c_str(), 0640), 0);
    const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    {
        auto file = BoundedFileReader::open(directory, "entry");
        ASSERT_TRUE(file.ok());
        EXPECT_EQ(file->status().st_mode & 0777, 0640u);
        EXPECT_EQ(file->status().st_uid, ::getuid());
        // The cap equals the file's size, the largest case that is accepted.
        auto bytes = BoundedFileReader::readAll(*file, 3);
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(bytes->asText(), "abc");
    }
    ::close(directory);
}

}  // namespace
}  // namespace vesk
