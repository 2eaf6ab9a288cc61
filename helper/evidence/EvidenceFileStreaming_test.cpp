/*
 * Tests copying, hashing and log packing on real files in a temporary directory, and compares many
 * of the digests with those of the sha256sum program, so the hash is not checked only against
 * itself. The routines accept only files owned by root, so the tests have to run as root. Changes
 * to a file in mid-copy and failing system calls are staged through FaultInjectingFileCalls.
 * Several tests count the open descriptors before and after, to catch a path that leaves one open.
 */
#include "helper/evidence/EvidenceFileStreaming.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/Sha256.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {
namespace {

using Kind = EvidenceFileError::Kind;
constexpr std::int64_t cap = EvidenceFileStreaming::maximumFileBytes;
// The SHA-256 of no bytes, expected from both copy and sha256 for an empty file.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::size_t openDescriptors() {
    std::size_t count = 0;
    // The iterator holds a descriptor of its own while it counts. It is part of both the earlier
    // and the later count, so comparing them still works.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

std::string sha256sum(const std::string& path) {
    // The program prints the digest first and the file name after it; the digest is the first 64
    // characters.
    return PosixToolRunner().run("/usr/bin/sha256sum", {path}).output.substr(0, 64);
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes a file of the given size without writing its data: truncate extends an empty file with a
// hole that reads as zeros, so even one of 160 MiB is quick to make. The function returns void
// because ASSERT_EQ requires it.
void sparseFile(const std::string& path, std::int64_t size) {
    std::filesystem::remove(path);
    std::ofstream{path};
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

TEST(EvidenceFileStreaming, CopiesAndHashesExactlyTheBytesRead) {
    testing::TemporaryDirectory directory;
    // Counted before the first copy, so that a descriptor left open by any call below shows in the
    // last check.
    const std::size_t descriptors = openDescriptors();
    // Across several blocks and a short last one.
    std::string content;
    // Two blocks of 262144 bytes and 1234 more make at least 525522 bytes. The running numbers
    // differ from block to block, so a block repeated, lost or out of place would change the
    // content.
    for (std::size_t i = 0; content.size() < EvidenceFileStreaming::blockSize * 2 + 1234; ++i) content += std::to_string(i) + ",";
    const std::string source = directory.write("runtime.log", content);
    const auto digest = EvidenceFileStreaming::copy(source, directory.file("copy"));
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, sha256sum(source));
    EXPECT_EQ(EvidenceFileStreaming::sha256(directory.file("copy")).value(), *digest);
    EXPECT_EQ(contentOf(directory.file("copy")), content);
    struct stat status {};
    ASSERT_EQ(::stat(directory.file("copy").c_str(), &status), 0);
    // The mask drops the file type and leaves the permission bits. A usual umask such as 022 takes
    // nothing away from 0600.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // With an empty source the first read returns 0 and nothing is written. The destination must
    // exist all the same, since it is created before the loop.
    const std::string empty = directory.write("empty", "");
    EXPECT_EQ(EvidenceFileStreaming::copy(empty, directory.file("empty-copy")).value(), emptyDigest);
    EXPECT_EQ(std::filesystem::file_size(directory.file("empty-copy")), 0u);
    EXPECT_EQ(EvidenceFileStreaming::sha256(empty).value(), emptyDigest);
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(EvidenceFileStreaming, RefusesWhatIsNoBoundedRegularFileOrWouldReplaceOne) {
    testing::TemporaryDirectory directory;
    const std::string source = directory.write("status", "phase=active\n");
    const std::string existing = directory.write("existing", "keep me");
    std::filesystem::create_symlink(source, directory.file("link"));
    std::filesystem::create_directory(directory.file("folder"));
    // One byte over the cap, so copy refuses it on the size from fstat, before reading anything.
    sparseFile(directory.file("too-large"), cap + 1);
    // Evidence someone besides root could rewrite: another's, others may write it, or it has a second name.
    const std::string others = directory.write("others", "x\n");
    ::chown(others.c_str(), 65534, 65534);
    const std::string writable = directory.write("writable", "x\n");
    ::chmod(writable.c_str(), 0666);
    // The hard link raises the link count of the one file to 2, so it is refused under either
    // name.
    const std::string linked = directory.write("linked", "x\n");
    std::filesystem::create_hard_link(linked, directory.file("second-name"));
    const std::size_t descriptors = openDescriptors();

    struct Case {
        std::string name, from, to;
        EvidenceFileError error;
    };
    // A link as source gives ELOOP, but a link as destination gives EEXIST, because O_CREAT with
    // O_EXCL fails on any existing name without following it. That link points at the source, so
    // following it would have overwritten the evidence; the source's content is checked at the
    // end.
    const std::vector<Case> cases = {
        {"source is a symbolic link", directory.file("link"), directory.file("a"), EvidenceFileError::posixError(ELOOP)},
        {"source missing", directory.file("absent"), directory.file("b"), EvidenceFileError::posixError(ENOENT)},
        {"source is a directory", directory.file("folder"), directory.file("c"), {Kind::fileReadUnknown, 0}},
        {"source over 160 MiB", directory.file("too-large"), directory.file("d"), {Kind::fileReadUnknown, 0}},
        {"source not root's", others, directory.file("e"), {Kind::fileReadUnknown, 0}},
        {"source writable by others", writable, directory.file("f"), {Kind::fileReadUnknown, 0}},
        {"source with a second name", linked, directory.file("g"), {Kind::fileReadUnknown, 0}},
        {"destination exists", source, existing, EvidenceFileError::posixError(EEXIST)},
        {"destination is a symbolic link", source, directory.file("link"), EvidenceFileError::posixError(EEXIST)},
    };
    for (const Case& c : cases) {
        const auto copied = EvidenceFileStreaming::copy(c.from, c.to);
        ASSERT_FALSE(copied.ok()) << c.name;
        // Kind and code are both compared, so a refusal for another reason fails the case.
        EXPECT_EQ(copied.error(), c.error) << c.name;
        // A log copy refuses the same, except for size.
        if (c.from == directory.file("too-large")) continue;
        const auto packed = EvidenceFileStreaming::packLog(c.from, c.to);
        ASSERT_FALSE(packed.ok()) << c.name;
        EXPECT_EQ(packed.error(), c.error) << c.name;
    }
    // These are the destinations of the cases whose source is refused. The source is judged before
    // the destination is created, so none of them may exist, not even as an empty file.
    for (const char* never : {"a", "b", "c", "d", "e", "f", "g"}) EXPECT_FALSE(std::filesystem::exists(directory.file(never))) << never;
    EXPECT_EQ(contentOf(existing), "keep me");
    EXPECT_EQ(contentOf(source), "phase=active\n");
    // Hashing refuses a symbolic link in the same way as copying.
    EXPECT_EQ(EvidenceFileStreaming::sha256(directory.file("link")).error(), EvidenceFileError::posixError(ELOOP));
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(EvidenceFileStreaming, AFileOfExactlyTheCapIsCopiedAndOneThatGrowsPastItIsNot) {
    testing::TemporaryDirectory directory;
    // Both size checks refuse only what is greater than the cap, so exactly 167772160 bytes must
    // pass.
    sparseFile(directory.file("at-cap"), cap);
    const auto digest = EvidenceFileStreaming::copy(directory.file("at-cap"), directory.file("at-cap-copy"));
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(std::filesystem::file_size(directory.file("at-cap-copy")), static_cast<std::uintmax_t>(cap));
    EXPECT_EQ(*digest, EvidenceFileStreaming::sha256(directory.file("at-cap")).value());
    // The copy holds 160 MiB of written zeros, not a hole. It is removed before the next case
    // writes up to as much again.
    std::filesystem::remove(directory.file("at-cap-copy"));

    // Small when measured, past the cap by the time it is read.
    const std::string growing = directory.write("growing", "x");
    testing::FaultInjectingFileCalls calls;
    // fstat has reported 1 byte when the file grows, so the first size check passes and the count
    // in the read loop must stop the copy. With full reads, 640 blocks reach the cap exactly and
    // the next read brings the one byte too many.
    calls.afterCall(FileCall::fstat, [&] { ASSERT_EQ(::truncate(growing.c_str(), cap + 1), 0); });
    const auto grown = EvidenceFileStreaming::copy(growing, directory.file("grown-copy"), calls);
    ASSERT_FALSE(grown.ok());
    EXPECT_EQ(grown.error(), (EvidenceFileError{Kind::fileReadTooLarge, 0}));
}

// The line a packed log carries between its head and its tail.
std::string packedLogMarker(std::int64_t size, const LogPacking& packing, const std::string& digest) {
    // The text is put together here from the packing alone, apart from the code under test. It
    // leaves out the newline that comes first when the head stops inside a line; the callers add
    // that.
    const std::int64_t tailStart = size - packing.tailBytes;
    return "# VESK evidence export: this log had " + std::to_string(size) + " bytes, over the " +
           std::to_string(packing.maximumFileBytes) + "-byte limit of one evidence file; this copy holds bytes 0 to " +
           std::to_string(packing.headBytes - 1) + " before this line and bytes " + std::to_string(tailStart) + " to " +
           std::to_string(size - 1) + " after it, leaving out the " + std::to_string(tailStart - packing.headBytes) +
           " bytes between; SHA-256 of all " + std::to_string(size) + " bytes: " + digest + "\n";
}

TEST(EvidenceFileStreaming, ALogThatFitsIsCopiedWholeAndALargerOneAsHeadMarkerAndTail) {
    testing::TemporaryDirectory directory;
    // The limit is 1000 bytes, the head 100 and the tail 60.
    const LogPacking packing{1000, 100, 60};
    // Lines of ten characters: the head ends on a line's end when it is a
    // multiple of ten bytes long, else inside a line.
    std::string lines;
    // The numbers run from 1000 to 1199 and so keep four digits, which gives 200 lines and exactly
    // 2000 bytes.
    for (int i = 0; lines.size() < 2000; ++i) lines += "line " + std::to_string(1000 + i) + "\n";
    struct Case {
        std::string name;
        std::string log;
        LogPacking packing;
        bool truncated;
        std::string separator;  // before the marker
    };
    // The log of 1001 bytes keeps bytes 0 to 94 and 941 to 1000, leaving out 846; its head stops
    // in the middle of the tenth line. The log of 2000 keeps 0 to 99 and 1940 to 1999, leaving out
    // 1840.
    const std::vector<Case> cases = {
        {"empty", "", packing, false, ""},
        {"exactly the limit", lines.substr(0, 1000), packing, false, ""},
        {"one byte over, head ends inside a line", lines.substr(0, 1001), {1000, 95, 60}, true, "\n"},
        {"far over, head ends on a line end", lines, packing, true, ""},
    };
    const std::size_t descriptors = openDescriptors();
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own number, since packLog refuses a destination that already exists.
        const std::string source = directory.write("dns-" + std::to_string(++n) + ".log", c.log);
        const std::string destination = directory.file("packed-" + std::to_string(n));
        const auto packed = EvidenceFileStreaming::packLog(source, destination, c.packing);
        ASSERT_TRUE(packed.ok()) << c.name;
        const std::string written = contentOf(destination);
        // The digest returned was built while writing; the file on disk gives the same one only if
        // head, marker and tail were hashed in the order they were written.
        EXPECT_EQ(packed->sha256, sha256sum(destination)) << c.name;
        EXPECT_EQ(packed->sourceBytes, static_cast<std::int64_t>(c.log.size())) << c.name;
        EXPECT_EQ(packed->truncated(), c.truncated) << c.name;
        if (!c.truncated) {
            // A log within the limit must come through byte for byte, without a marker.
            EXPECT_EQ(written, c.log) << c.name;
            continue;
        }
        EXPECT_EQ(packed->sourceSHA256, sha256sum(source)) << c.name;
        const auto size = static_cast<std::int64_t>(c.log.size());
        EXPECT_EQ(written, c.log.substr(0, static_cast<std::size_t>(c.packing.headBytes)) + c.separator +
                               packedLogMarker(size, c.packing, sha256sum(source)) +
                               c.log.substr(static_cast<std::size_t>(size - c.packing.tailBytes)))
            << c.name;
        struct stat status {};
        ASSERT_EQ(::stat(destination.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(EvidenceFileStreaming, ALogIsPackedAsItStoodWhenOpened) {
    testing::TemporaryDirectory directory;
    const LogPacking packing{1000, 100, 60};
    // 500 bytes fit the limit of 1000 and 1501 do not, so every change is tried on both paths of
    // packLog.
    const std::string small(500, 'a');
    const std::string large = std::string(1500, 'b') + "\n";
    struct Case {
        std::string name;
        std::string log;
        std::function<void(const std::string& path)> meanwhile;  // right after the log was measured
        std::optional<EvidenceFileError> failure;
    };
    const auto appending = [](const std::string& path) { std::ofstream(path, std::ios::app) << "appended\n"; };
    const std::vector<Case> cases = {
        {"small, appended to", small, appending, std::nullopt},
        {"large, appended to", large, appending, std::nullopt},
        {"small, cut short", small, [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 10), 0); }, std::nullopt},
        {"large, cut short: its tail is gone",
         large, [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 10), 0); },
         EvidenceFileError{Kind::fileReadUnknown, 0}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string source = directory.write("runtime-" + std::to_string(++n) + ".log", c.log);
        testing::FaultInjectingFileCalls calls;
        // The change falls between measuring the log and the first read, where a session still
        // writing to it could make one.
        calls.afterCall(FileCall::fstat, [&] { c.meanwhile(source); });
        const std::string destination = directory.file("packed-" + std::to_string(n));
        const auto packed = EvidenceFileStreaming::packLog(source, destination, packing, calls);
        if (c.failure) {
            ASSERT_FALSE(packed.ok()) << c.name;
            EXPECT_EQ(packed.error(), *c.failure) << c.name;
            continue;
        }
        ASSERT_TRUE(packed.ok()) << c.name;
        EXPECT_EQ(packed->sha256, sha256sum(destination)) << c.name;
        EXPECT_EQ(packed->sourceBytes, static_cast<std::int64_t>(c.log.size())) << c.name;
        if (!packed->truncated()) {
            // After the append the source has 509 bytes, and substr stops at the 500 the log had
            // when measured. After the cut the source has 10, so only the first 10 are expected.
            EXPECT_EQ(contentOf(destination), c.log.substr(0, contentOf(source).size())) << c.name;
            continue;
        }
        // The source file has grown by now, so the digest is compared with that of the original
        // text in memory.
        EXPECT_EQ(packed->sourceSHA256, StableHash::sha256Hex(byteSpan(c.log))) << c.name;
        // The first 100 characters contain no line break, hence the newline before the marker. The
        // tail starts at 1501 - 60 = 1441.
        EXPECT_EQ(contentOf(destination), c.log.substr(0, 100) + "\n" + packedLogMarker(1501, packing, *packed->sourceSHA256) +
                                              c.log.substr(1501 - 60))
            << c.name;
    }
}

TEST(EvidenceFileStreaming, InterruptedCallsAreRetriedAndOtherFailuresReported) {
    testing::TemporaryDirectory directory;
    const std::string source = directory.write("dns.log", "2026-12-15T10:00:00Z event=query action=allowed qname=apple.com\n");
    const std::string expected = sha256sum(source);
    struct Case {
        std::string name;
        FileCall call;
        int error;
        std::optional<EvidenceFileError> failure;
    };
    // EINTR must be invisible to the caller, while other errors must come back with their own
    // code.
    const std::vector<Case> cases = {
        {"interrupted read", FileCall::read, EINTR, std::nullopt},
        {"interrupted write", FileCall::write, EINTR, std::nullopt},
        {"failed read", FileCall::read, EIO, EvidenceFileError::posixError(EIO)},
        {"failed write", FileCall::write, ENOSPC, EvidenceFileError::posixError(ENOSPC)},
        {"failed fsync", FileCall::fsync, EIO, EvidenceFileError::posixError(EIO)},
    };
    int n = 0;
    for (const Case& c : cases) {
        testing::FaultInjectingFileCalls calls;
        calls.failCall(c.call, 1, c.error);
        const auto copied = EvidenceFileStreaming::copy(source, directory.file("copy-" + std::to_string(++n)), calls);
        // A second object gives packLog its own staged failure, independent of the calls copy has
        // made.
        testing::FaultInjectingFileCalls logCalls;
        logCalls.failCall(c.call, 1, c.error);
        const auto packed = EvidenceFileStreaming::packLog(source, directory.file("packed-" + std::to_string(n)), {}, logCalls);
        if (c.failure) {
            ASSERT_FALSE(copied.ok()) << c.name;
            EXPECT_EQ(copied.error(), *c.failure) << c.name;
            ASSERT_FALSE(packed.ok()) << c.name;
            EXPECT_EQ(packed.error(), *c.failure) << c.name;
        } else {
            ASSERT_TRUE(copied.ok()) << c.name;
            EXPECT_EQ(*copied, expected) << c.name;
            ASSERT_TRUE(packed.ok()) << c.name;
            // This short log is packed whole under the default packing, so its packed digest
            // equals that of the source.
            EXPECT_EQ(packed->sha256, expected) << c.name;
        }
    }
}

// The number 40 and its wording are those of Linux for ELOOP, taken from errno and strerror; the
// other two kinds have fixed texts and print no code.
TEST(EvidenceFileStreaming, DescribesErrorsAsTheOperatorReadsThem) {
    EXPECT_EQ(EvidenceFileError::posixError(ELOOP).description(),
              "The operation couldn’t be completed. (POSIX error 40 - Too many levels of symbolic links)");
    EXPECT_EQ((EvidenceFileError{Kind::fileReadUnknown, 0}).description(), "The file couldn’t be opened.");
    EXPECT_EQ((EvidenceFileError{Kind::fileReadTooLarge, 0}).description(),
              "The file couldn’t be opened because it is too large.");
}

}  // namespace
}  // namespace vesk
