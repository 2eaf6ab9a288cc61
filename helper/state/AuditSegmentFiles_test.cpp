/*
 * Checks the audit segment files from the outside in: first the file names, then the JSON bytes,
 * then the rules for single entries and summaries, and last the directory calls on a real
 * temporary directory. Records come from StateBuilder's heartbeat trails, so hashes and sequence
 * numbers chain as the rules demand, and a bad case is usually a good one with one thing changed.
 * The name, codec and rule tests touch no disk. The directory tests share a fixture, and within a
 * test the steps build on files made earlier, so their order matters.
 */
#include "helper/state/AuditSegmentFiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/state/testing/StateBuilder.hpp"

namespace vesk {
namespace {

using namespace AuditSegmentFiles;
using testing::StateBuilder;
namespace fs = std::filesystem;

// Zero means the command ran and succeeded, so a caller can skip a step when the tool is absent or
// refuses.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Both parsers see every name, so an entry name that also passed as a summary name, or the
// reverse, would fail here.
TEST(AuditSegmentNames, OnlyTheExactFormattedNamesParse) {
    EXPECT_EQ(entryName(3, 7), "segment-00000000000000000003-entry-07.json");
    EXPECT_EQ(summaryName(1), "segment-00000000000000000001-summary.json");
    struct Case {
        std::string name;
        std::optional<std::pair<std::uint64_t, std::uint8_t>> entry;
        std::optional<std::uint64_t> summary;
    };
    // Twenty digits just hold the largest 64-bit index, 18446744073709551615; one more has the
    // same width but must be refused, not wrapped to 0. Entry 63 is the last of 64, so 64 is
    // refused too. The plus sign stands where a digit belongs and would slip past a number parser
    // that accepts signs.
    const Case cases[] = {
        {"segment-00000000000000000000-entry-00.json", std::pair<std::uint64_t, std::uint8_t>{0, 0}, std::nullopt},
        {"segment-18446744073709551615-entry-63.json", std::pair<std::uint64_t, std::uint8_t>{UINT64_MAX, 63}, std::nullopt},
        {"segment-18446744073709551616-entry-00.json", std::nullopt, std::nullopt},
        {"segment-00000000000000000000-entry-64.json", std::nullopt, std::nullopt},
        {"segment-0-entry-00.json", std::nullopt, std::nullopt},
        {"segment-00000000000000000000-entry-0.json", std::nullopt, std::nullopt},
        {"segment-00000000000000000000-entry-00.JSON", std::nullopt, std::nullopt},
        {"segment-00000000000000000000--entry-00.json", std::nullopt, std::nullopt},
        {"segment-00000000000000000001-summary.json", std::nullopt, 1},
        {"segment-1-summary.json", std::nullopt, std::nullopt},
        {"segment-+0000000000000000001-summary.json", std::nullopt, std::nullopt},
        {std::string(transactionMarkerFilename), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(position(c.name), c.entry);
        EXPECT_EQ(summaryPosition(c.name), c.summary);
    }
}

TEST(AuditSegmentCodec, FilesAreTheStableFormAndNothingElse) {
    const StateBuilder b;
    const auto trail = b.heartbeats(65);
    // With 64 records to a segment, trail[64] is entry 0 of segment 1 (64 / 64 = 1, remainder 0).
    // That position must carry the tail hash of the segment before, which is the terminal hash of
    // trail[63].
    const StoredAuditRecord record{b.scope(), 1, 0, trail[63].terminalAudit.hash, CodableHeartbeatEvidence::from(trail[64])};
    const std::string bytes(AuditSegmentCodec::encode(record).asText());
    // Pins the sorted key order: "entry" comes first in the record and "deadlineMilliseconds"
    // first in the entry.
    EXPECT_TRUE(bytes.starts_with("{\"record\":{\"entry\":{\"deadlineMilliseconds\":31065,\"priorHash\":"));
    EXPECT_EQ(AuditSegmentCodec::decode(bytes).value(), record);

    // The entry hash is the digest of the "entry" object as the file holds it.
    const auto start = bytes.find("{\"deadline");
    // The entry is flat, so the first closing brace after its start ends it.
    const auto end = bytes.find('}', start) + 1;
    EXPECT_EQ(AuditSegmentCodec::entryHash(trail[64]), StableHash::hashString(bytes.substr(start, end - start)));

    // The text to replace must occur in the bytes; otherwise the replace throws instead of giving
    // an unchanged copy.
    const auto edited = [&](std::string_view from, std::string_view to) {
        std::string copy = bytes;
        copy.replace(copy.find(from), from.size(), to);
        return copy;
    };
    StoredAuditRecord first = record;
    first.priorSegmentTailHash.reset();
    const std::string firstBytes(AuditSegmentCodec::encode(first).asText());
    std::string nullTail = firstBytes;
    // The null goes between "entry" and "scope", where sorted order puts that key, so its position
    // is not what makes the bytes wrong.
    nullTail.replace(nullTail.find("\"scope\""), 0, "\"priorSegmentTailHash\":null,");
    const std::string suffix = ",\"schema\":\"" + std::string(AuditSegmentCodec::schema) + "\"}";
    ASSERT_TRUE(bytes.ends_with(suffix));
    struct Case {
        const char* name;
        std::string bytes;
        bool notJSON;
    };
    // A string in place of a number counts as notJSON although it parses, because it does not fit
    // the envelope. The reordered case cuts the 10 characters of the opening "record" key from the
    // front and the schema suffix from the back, then joins the parts the other way round.
    const Case cases[] = {
        {"an extra space", edited("\"record\":", "\"record\": "), false},
        {"a trailing newline", bytes + "\n", false},
        {"another schema version", edited("segment-record.v1", "segment-record.v2"), false},
        {"a tail hash written as null", nullTail, false},
        {"members in another order", "{\"schema\":\"" + std::string(AuditSegmentCodec::schema) + "\",\"record\":" +
                                         bytes.substr(10, bytes.size() - 10 - suffix.size()) + "}",
         false},
        {"not JSON", "{\"record\":", true},
        {"a string for a number", edited("\"segmentIndex\":1", "\"segmentIndex\":\"1\""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = AuditSegmentCodec::decode(c.bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().notJSON, c.notJSON);
    }
}

TEST(AuditSegmentRules, EntriesAndSummariesAreJudgedByTheirOwnFields) {
    const StateBuilder b;
    const auto trail = b.heartbeats(64);
    EXPECT_TRUE(entryIsWellFormed(trail[0]));
    // The three bad entries break the chain step of one, the lease that must end after it starts,
    // and the terminal hash, which no longer matches once the request hash changes.
    auto skipped = trail[0];
    skipped.terminalAudit.sequence += 1;
    auto instant = trail[0];
    instant.lease.receiptMilliseconds = instant.lease.deadlineMilliseconds;
    auto rehashed = trail[0];
    rehashed.requestHash = testing::digestOf("other");
    for (const auto& bad : {skipped, instant, rehashed}) EXPECT_FALSE(entryIsWellFormed(bad));

    const auto summary = b.summary(trail, 0);
    EXPECT_EQ(canonicalSummaryHead(b.scope(), 0, 64, summary.orderedRecordSetDigest, std::nullopt, summary.terminalAudit),
              summary.summaryHead);
    // Same fields, but a count of 63: a segment is summarised only when full, so there is no head.
    EXPECT_EQ(canonicalSummaryHead(b.scope(), 0, 63, summary.orderedRecordSetDigest, std::nullopt, summary.terminalAudit),
              std::nullopt);
    // With no records the given index 7 is ignored and all bits set, 18446744073709551615, is
    // hashed instead.
    EXPECT_EQ(AuditSegmentSummaryCodec::recordSetDigest(7, {}),
              StableHash::hashString("{\"entryHashes\":[],\"schema\":\"vesk.helper.audit-segment-summary-record-set.v1\","
                                     "\"segmentIndex\":18446744073709551615}"));
    auto scope = b.scope();
    EXPECT_TRUE(scopeIsWellFormed(scope));
    scope.barrierHash.pop_back();
    EXPECT_FALSE(scopeIsWellFormed(scope));
}

class AuditDirectoryTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory root;
    AuditSegmentDirectory open() { return AuditSegmentDirectory::open(systemFileCalls(), root.path()).value(); }
};

TEST_F(AuditDirectoryTest, OpeningRefusesLinksModesAndACLs) {
    testing::TemporaryDirectory other;
    fs::create_directory_symlink(root.path(), other.file("link"));
    const auto refused = [](const std::string& path) {
        return AuditSegmentDirectory::open(systemFileCalls(), path).error() == HelperAuditSegmentStorageFailure::persistenceFailure;
    };
    // The link leads to a directory that opens under its own path, so following it would succeed.
    EXPECT_TRUE(refused(other.file("link")));
    EXPECT_TRUE(refused("/"));
    EXPECT_TRUE(refused(root.path() + "/."));
    ::chmod(root.path().c_str(), 0750);
    EXPECT_TRUE(refused(root.path()));
    ::chmod(root.path().c_str(), 0700);
    // Opening again at 0700 shows that the refusal above came from the mode.
    EXPECT_TRUE(AuditSegmentDirectory::open(systemFileCalls(), root.path()).ok());
    // Runs only where setfacl works on this file system.
    if (run("setfacl -m u:nobody:rx " + root.path()) == 0) {
        EXPECT_TRUE(refused(root.path()));
    }
}

TEST_F(AuditDirectoryTest, FilesAreCreatedOnceReadBoundedAndOnlyTheMarkerIsRemoved) {
    auto directory = open();
    ASSERT_TRUE(directory.writeNewImmutableFile("first", "a.json").ok());
    EXPECT_FALSE(directory.writeNewImmutableFile("second", "a.json").ok());
    // Empty content is refused at the write, in line with the reader's minimum of one byte.
    EXPECT_FALSE(directory.writeNewImmutableFile("", "b.json").ok());
    EXPECT_FALSE(directory.writeNewImmutableFile("x", "../escape").ok());
    EXPECT_FALSE(directory.writeNewImmutableFile("x", std::string(97, 'a')).ok());
    EXPECT_EQ(directory.readImmutableFile("a.json", 100).value().asText(), "first");
    struct stat status {};
    ::stat(root.file("a.json").c_str(), &status);
    // The mask 07777 takes in the setuid, setgid and sticky bits, so a stray one fails the check
    // as well.
    EXPECT_EQ(status.st_mode & 07777, 0400u);
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_FALSE(directory.readImmutableFile("a.json", 0).ok());
    // The file holds five bytes; a limit of 4 refuses it rather than returning the first four.
    EXPECT_FALSE(directory.readImmutableFile("a.json", 4).ok());

    ASSERT_TRUE(directory.writeNewImmutableFile(std::string(16384, 'x'), "full").ok());
    EXPECT_TRUE(directory.readImmutableFile("full", 16384).ok());
    // The size limit belongs to the reader: 16385 bytes can be written but not read back at 16384.
    ASSERT_TRUE(directory.writeNewImmutableFile(std::string(16385, 'x'), "over").ok());
    EXPECT_FALSE(directory.readImmutableFile("over", 16384).ok());

    // A second name raises the link count to 2, which makes the file unreadable under its first
    // name too.
    fs::create_hard_link(root.file("a.json"), root.file("twin"));
    EXPECT_FALSE(directory.readImmutableFile("a.json", 100).ok());
    ::mkfifo(root.file("fifo").c_str(), 0400);
    // Nobody writes to this FIFO, so a blocking open would hang the test.
    EXPECT_FALSE(directory.readImmutableFile("fifo", 100).ok());
    fs::create_symlink(root.file("full"), root.file("link"));
    EXPECT_FALSE(directory.readImmutableFile("link", 16384).ok());
    EXPECT_TRUE(directory.entryExists("link").value());
    EXPECT_FALSE(directory.entryExists("absent").value());

    const std::string marker(transactionMarkerFilename);
    // The right name with one extra newline is not the marker, so the removal must fail and leave
    // the file there.
    ASSERT_TRUE(directory.writeNewImmutableFile(std::string(transactionMarkerData) + "\n", marker).ok());
    EXPECT_FALSE(directory.removeImmutableFile(marker).ok());
    EXPECT_TRUE(directory.entryExists(marker).value());
    EXPECT_FALSE(directory.removeImmutableFile("full").ok());
    // Taken away by hand, because the directory refuses to remove it and a name can be created
    // only once.
    fs::remove(root.file(marker));
    ASSERT_TRUE(directory.writeNewImmutableFile(transactionMarkerData, marker).ok());
    EXPECT_TRUE(directory.removeImmutableFile(marker).ok());
    EXPECT_FALSE(directory.entryExists(marker).value());
}

}  // namespace
}  // namespace vesk
