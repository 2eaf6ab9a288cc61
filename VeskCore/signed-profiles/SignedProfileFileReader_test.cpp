/*
 * Runs the profile file reader against real files, links, directories and FIFOs in a temporary
 * directory. Each result is reduced to one short code, so successes and errors of both kinds can
 * be compared as plain text. The tests cover the size bound, the refusals with their order of
 * checks, and the raw values of the error codes.
 */
#include "VeskCore/signed-profiles/SignedProfileFileReader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using E = SignedProfileFileReaderError;

// The error is a variant of two enums; the generic lambda calls rawValue on whichever one it
// holds, so "input_too_large" and the reader's own codes come out alike.
std::string code(const Result<Bytes, SignedProfileFileReadError>& result) {
    if (result.ok()) return "read";
    return std::visit([](auto error) { return std::string(rawValue(error)); }, result.error());
}

TEST(SignedProfileFileReader, ReadsRegularProfileFilesUpToTheBound) {
    testing::TemporaryDirectory dir;
    // 262144 bytes is 256 * 1024. A file of exactly this size is read whole and one more byte is
    // refused, so the bound is inclusive.
    const std::string exact(262144, 'p');
    dir.write("exact.veskprofile", exact);
    dir.write("over.veskprofile", exact + "p");
    dir.write("empty.veskprofile", "");
    dir.write("Upper.VESKPROFILE", "{}");

    auto whole = SignedProfileFileReader::read(dir.file("exact.veskprofile"));
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->size(), 262144u);
    EXPECT_EQ(code(SignedProfileFileReader::read(dir.file("over.veskprofile"))), "input_too_large");
    // An empty file is a successful read of no bytes; whether the content is a usable profile is
    // not the reader's concern.
    auto empty = SignedProfileFileReader::read(dir.file("empty.veskprofile"));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    auto upper = SignedProfileFileReader::read(dir.file("Upper.VESKPROFILE"));
    ASSERT_TRUE(upper.ok());
    EXPECT_EQ(upper->asText(), "{}");
}

TEST(SignedProfileFileReader, RefusesOtherNamesLinksAndSpecialFiles) {
    testing::TemporaryDirectory dir;
    // The link points to this readable file, so its refusal comes from the link itself. The last
    // check uses the same file as if it were a directory, which makes lstat fail with ENOTDIR
    // rather than ENOENT.
    const std::string target = dir.write("real.veskprofile", "{}");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("a.veskprofile").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("d.veskprofile").c_str(), 0700), 0);
    // No process writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(dir.file("f.veskprofile").c_str(), 0600), 0);
    dir.write("profile.json", "{}");

    struct Case {
        std::string path;
        const char* expected;
    };
    // In ".veskprofile" the only dot leads the name, so it counts as having no extension. A
    // missing parent directory reports the same code as a missing file, because lstat gives ENOENT
    // for both.
    const Case cases[] = {
        {dir.file("a.veskprofile"), "file_symlink"},
        {dir.file("d.veskprofile"), "file_not_regular"},
        {dir.file("f.veskprofile"), "file_not_regular"},
        {dir.file("missing.veskprofile"), "file_missing"},
        {dir.file("profile.json"), "unsupported_format"},
        // The extension is judged before the disk is touched: these names do not exist.
        {dir.file("missing.veskprofile.bak"), "unsupported_format"},
        {dir.file(".veskprofile"), "unsupported_format"},
        {dir.file("veskprofile"), "unsupported_format"},
        {dir.file("missing-directory/x.veskprofile"), "file_missing"},
    };
    for (const Case& c : cases) EXPECT_EQ(code(SignedProfileFileReader::read(c.path)), c.expected) << c.path;

    // A path through a regular file fails to inspect without being a missing file.
    EXPECT_EQ(code(SignedProfileFileReader::read(target + "/x.veskprofile")), "read_failed");
}

TEST(SignedProfileFileReader, CodesRoundTripThroughTheirRawValues) {
    // Going through allCases means that an error added to the enum later is covered without
    // touching this test.
    for (E error : allCases<E>()) EXPECT_EQ(enumFromRaw<E>(rawValue(error)), error);
    EXPECT_EQ(rawValue(E::fileNotRegular), "file_not_regular");
    // Only the raw text is accepted when parsing; the C++ enumerator name is not.
    EXPECT_FALSE(enumFromRaw<E>("fileMissing").has_value());
}

}  // namespace
}  // namespace vesk
