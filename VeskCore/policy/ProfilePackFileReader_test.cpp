/*
 * Runs the reader against real files, links, directories and FIFOs in a temporary directory. Most
 * checks go through code, which turns a result into one string, so tables can pair a path with the
 * text expected. The last two tests pass their own FileCalls to change the disk just after lstat
 * or to make lstat fail.
 */
#include "VeskCore/policy/ProfilePackFileReader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using Read = Result<ProfilePackSourceFile, ProfilePackFileReadError>;

// Success gives "read " and the format, failure the error's raw value. The visitor is generic
// because the error may come from either of two enums: "file_missing" is the reader's own,
// "input_too_large" the decoder's.
std::string code(const Read& result) {
    if (result.ok()) return std::string("read ") + std::string(rawValue(result->format));
    return std::visit([](auto error) { return std::string(rawValue(error)); }, result.error());
}

TEST(ProfilePackFileReader, PicksTheFormatFromTheExtensionBeforeTouchingTheDisk) {
    testing::TemporaryDirectory dir;
    for (const char* name : {"pack.JSON", "pack.yml", "pack.Yaml", ".json", "pack.txt.json"}) dir.write(name, "{}");
    struct Case {
        std::string name;
        const char* expected;
    };
    const Case cases[] = {
        {"pack.JSON", "read json"},
        {"pack.yml", "read yaml"},
        {"pack.Yaml", "read yaml"},
        {".json", "read json"},
        {"pack.txt.json", "read json"},
        // None of these exist: the name alone decides.
        {"missing.txt", "unsupported_format"},
        {"missing", "unsupported_format"},
        {"missing.json.bak", "unsupported_format"},
        {"missing.json", "file_missing"},
        {"no-directory/missing.yaml", "file_missing"},
    };
    // A missing parent directory also gives ENOENT, so "no-directory/missing.yaml" counts as a
    // missing file.
    for (const Case& c : cases) EXPECT_EQ(code(ProfilePackFileReader::read(dir.file(c.name))), c.expected) << c.name;
}

TEST(ProfilePackFileReader, ReturnsWholeFilesUpToTheLimitAndNothingLarger) {
    testing::TemporaryDirectory dir;
    // Bytes of 0xFF are not valid UTF-8, so a reader that looked at the content would refuse this
    // file.
    const std::string exact(ProfilePackSourceDecoder::maximumInputBytes, '\xFF');  // content is not checked
    dir.write("exact.yaml", exact);
    // One byte more than the limit, to test both sides of the boundary.
    dir.write("over.yaml", exact + "x");
    dir.write("empty.json", "");

    auto whole = ProfilePackFileReader::read(dir.file("exact.yaml"));
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(*whole, (ProfilePackSourceFile{ProfilePackSourceFormat::yaml, Bytes::fromText(exact)}));
    EXPECT_EQ(code(ProfilePackFileReader::read(dir.file("over.yaml"))), "input_too_large");
    auto empty = ProfilePackFileReader::read(dir.file("empty.json"));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, (ProfilePackSourceFile{ProfilePackSourceFormat::json, Bytes()}));
}

TEST(ProfilePackFileReader, RefusesLinksAndSpecialFilesWithoutBlocking) {
    testing::TemporaryDirectory dir;
    const std::string target = dir.write("real.json", "{}");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link.json").c_str()), 0);
    // The target does not exist. Following the link would end in "file_missing", so "file_symlink"
    // shows that the link itself was inspected.
    ASSERT_EQ(::symlink(dir.file("nowhere.json").c_str(), dir.file("dangling.yaml").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("directory.yaml").c_str(), 0700), 0);
    // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("fifo.json").c_str(), 0600), 0);

    struct Case {
        std::string path;
        const char* expected;
    };
    const Case cases[] = {
        {dir.file("link.json"), "file_symlink"},
        {dir.file("dangling.yaml"), "file_symlink"},
        {dir.file("directory.yaml"), "file_not_regular"},
        {dir.file("fifo.json"), "file_not_regular"},
        // A path through a regular file can be inspected no further.
        {target + "/x.json", "read_failed"},
    };
    // In the last case lstat fails with ENOTDIR and not ENOENT, hence "read_failed".
    for (const Case& c : cases) EXPECT_EQ(code(ProfilePackFileReader::read(c.path)), c.expected) << c.path;
}

// The name is swapped right after the first look, which saw a regular file:
// the open must neither follow the new link nor block on the new FIFO.
TEST(ProfilePackFileReader, RefusesWhatIsSwappedInAfterTheFirstLook) {
    struct Case {
        const char* swappedIn;
        // Called once the file at path has been removed, so the name is free for the replacement.
        std::function<void(const std::string& path, const std::string& elsewhere)> swap;
        const char* expected;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "file_not_regular"},
        {"a directory", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         "file_not_regular"},
        {"a link",
         [](const std::string& path, const std::string& elsewhere) {
             ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
         },
         "file_symlink"},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case, so one replacement does not get in the way of the next.
        testing::TemporaryDirectory dir;
        const std::string path = dir.write("pack.yaml", "a: 1\n");
        // A readable regular file with an accepted extension: if the open followed the link, the
        // read would succeed and the case would fail.
        const std::string elsewhere = dir.write("other.yaml", "b: 2\n");
        testing::FaultInjectingFileCalls calls;
        // The hook runs between lstat and the open, when the reader has already seen a regular
        // file. It captures by reference, which holds because the read ends within this iteration.
        calls.afterCall(FileCall::lstat, [&] {
            // A failed ASSERT leaves only the lambda; the read still goes on, with the failure
            // recorded.
            ASSERT_EQ(std::remove(path.c_str()), 0);
            c.swap(path, elsewhere);
        });
        EXPECT_EQ(code(ProfilePackFileReader::read(path, calls)), c.expected) << c.swappedIn;
    }
}

TEST(ProfilePackFileReader, AFailedInspectionIsAReadFailure) {
    testing::TemporaryDirectory dir;
    const std::string path = dir.write("pack.json", "{}");
    testing::FaultInjectingFileCalls calls;
    // The file exists and is regular, so the injected EACCES on the first lstat is the only cause
    // of the error.
    calls.failCall(FileCall::lstat, 1, EACCES);
    EXPECT_EQ(code(ProfilePackFileReader::read(path, calls)), "read_failed");
}

}  // namespace
}  // namespace vesk
