/*
 * Builds small capture files in memory and checks the count or the error that packetCount returns
 * for them. Capture starts from a magic number and appends records or stray bytes; its appending
 * methods return the object itself, so a test can chain them and then hand over the bytes. The
 * magic must come first, because it decides the byte order of each length written afterwards. The
 * tests cover valid files, the byte order of lengths, damaged files, and which error wins when a
 * file is both too long and damaged.
 */
#include "VeskCore/contract/BoundedCaptureArtifact.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::BoundedCaptureArtifact {
namespace {

using ByteList = std::vector<std::uint8_t>;

// The bytes stand as they lie in the file, so a little-endian capture begins with the low byte of
// its magic number. The nanosecond variants differ from the microsecond ones only in the two
// middle bytes.
const ByteList kLittleMicro{0xD4, 0xC3, 0xB2, 0xA1};
const ByteList kLittleNano{0x4D, 0x3C, 0xB2, 0xA1};
const ByteList kBigMicro{0xA1, 0xB2, 0xC3, 0xD4};
const ByteList kBigNano{0xA1, 0xB2, 0x3C, 0x4D};

// A capture file: the magic, the rest of a 24-byte header (arbitrary bytes,
// never read), then one record per entry with that many data bytes.
struct Capture {
    ByteList bytes;

    // The four magic bytes and these 20 fillers make up the 24-byte header. The constructor is not
    // explicit, so a plain byte list can serve as a magic.
    Capture(const ByteList& magic) : bytes(magic) {
        for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<std::uint8_t>(0xEE));
    }
    // Reads the order back from the first byte, so any magic that does not start with 0xA1,
    // including the foreign ones, gets little-endian lengths.
    bool bigEndian() const { return bytes[0] == 0xA1; }
    // A record header announcing `captured` bytes, followed by `present` data bytes.
    Capture& record(std::uint32_t captured, std::size_t present) {
        for (int i = 0; i < 8; ++i) bytes.push_back(0x77);  // time stamp
        appendUInt32(captured);
        // The value differs from the captured length, so reading the wrong field would misplace
        // the next record. For 0xFFFFFFFF the unsigned sum wraps to 99, which is well defined.
        appendUInt32(captured + 100);  // original length, never read
        // `present` may be smaller than the announced length, which is how a test makes a record
        // that is cut short.
        bytes.insert(bytes.end(), present, 0x55);
        return *this;
    }
    Capture& record(std::uint32_t captured) { return record(captured, captured); }
    Capture& records(int count, std::uint32_t captured) {
        for (int i = 0; i < count; ++i) record(captured);
        return *this;
    }
    Capture& stray(std::size_t count) {
        bytes.insert(bytes.end(), count, 0x01);
        return *this;
    }
    void appendUInt32(std::uint32_t v) {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        if (bigEndian()) bytes.insert(bytes.end(), b, b + 4);
        else bytes.insert(bytes.end(), {b[3], b[2], b[1], b[0]});
    }
};

Result<std::int64_t, Error> count(const ByteList& bytes, std::int64_t limit = 256) { return packetCount(bytes, limit); }

TEST(BoundedCaptureArtifact, CountsRecordsInEachOfTheFourByteOrders) {
    for (const ByteList& magic : {kLittleMicro, kLittleNano, kBigMicro, kBigNano}) {
        EXPECT_EQ(count(Capture(magic).bytes), 0) << int(magic[0]);
        Capture capture(magic);
        // Zero and 65535 are the two ends of the accepted captured length; the record of length 0
        // is just its 16-byte header.
        capture.record(60).record(0).record(1500).record(65535);
        EXPECT_EQ(count(capture.bytes), 4) << int(magic[0]);
    }
}

TEST(BoundedCaptureArtifact, ReadsTheCapturedLengthInTheFilesByteOrder) {
    // Length bytes 00 00 00 3C: 60 in a big-endian file, 0x3C000000 in a little-endian one.
    ByteList big = Capture(kBigMicro).bytes;
    ByteList little = Capture(kLittleMicro).bytes;
    // Both files get the same 76 bytes: a 16-byte record header and 60 data bytes. Read as
    // little-endian, the length is 1006632960, far above 65535, so only the big-endian file holds
    // a valid record.
    for (ByteList* file : {&big, &little}) {
        file->insert(file->end(), 8, 0x00);
        file->insert(file->end(), {0x00, 0x00, 0x00, 0x3C});
        file->insert(file->end(), 4, 0x00);
        file->insert(file->end(), 60, 0xAB);
    }
    EXPECT_EQ(count(big), 1);
    ASSERT_FALSE(count(little).ok());
    EXPECT_EQ(count(little).error(), Error::malformedPCAP);
}

TEST(BoundedCaptureArtifact, RefusesDamagedOrForeignFilesAsMalformed) {
    const ByteList header = Capture(kLittleMicro).bytes;
    const ByteList pcapng{0x0A, 0x0D, 0x0D, 0x0A};
    struct Case {
        const char* what;
        ByteList bytes;
        std::int64_t limit;
    };
    // The 65536 row carries all its data, so only the length cap can refuse it, while the row with
    // 99 of 100 bytes passes the cap and fails on missing data. Fifteen stray bytes are one short
    // of a record header. The rows with stray bytes stay below the limit of 256, so the limit
    // error cannot hide the damage.
    const Case cases[] = {
        {"23 bytes", ByteList(header.begin(), header.end() - 1), 256},
        {"empty", {}, 256},
        {"limit 0", header, 0},
        {"negative limit", header, -1},
        {"pcapng", Capture(pcapng).bytes, 256},
        {"swapped nibbles", Capture({0xD4, 0xC3, 0xB2, 0xA2}).bytes, 256},
        {"captured 65536", Capture(kBigMicro).record(65536).bytes, 256},
        {"captured 0xFFFFFFFF", Capture(kLittleNano).record(0xFFFFFFFF, 0).bytes, 256},
        {"data cut short", Capture(kBigNano).record(100, 99).bytes, 256},
        {"record header cut short", Capture(kLittleMicro).record(10).stray(15).bytes, 256},
        {"10 records and 5 stray bytes", Capture(kLittleMicro).records(10, 40).stray(5).bytes, 256},
        {"one stray byte after the header", Capture(kBigMicro).stray(1).bytes, 256},
    };
    for (const Case& c : cases) {
        auto result = count(c.bytes, c.limit);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error(), Error::malformedPCAP) << c.what;
    }
    EXPECT_EQ(caseName(Error::malformedPCAP), "malformedPCAP");
}

TEST(BoundedCaptureArtifact, TheLimitFailsAtTheFirstSurplusRecordEvenBeforeDamage) {
    // Exactly 256 records still pass under a limit of 256; the 257th is the first to fail.
    EXPECT_EQ(count(Capture(kBigMicro).records(256, 70).bytes, 256), 256);
    auto over = count(Capture(kBigMicro).records(257, 70).bytes, 256);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), Error::packetLimitExceeded);

    // The surplus record is counted before the damaged bytes after it are reached.
    auto damagedAfter = count(Capture(kLittleMicro).records(3, 10).stray(7).bytes, 2);
    ASSERT_FALSE(damagedAfter.ok());
    EXPECT_EQ(damagedAfter.error(), Error::packetLimitExceeded);
    // Damage inside the surplus record itself is found first.
    auto damagedSurplus = count(Capture(kLittleMicro).records(2, 10).record(10, 9).bytes, 2);
    ASSERT_FALSE(damagedSurplus.ok());
    EXPECT_EQ(damagedSurplus.error(), Error::malformedPCAP);
    EXPECT_EQ(caseName(Error::packetLimitExceeded), "packetLimitExceeded");
}

}  // namespace
}  // namespace vesk::BoundedCaptureArtifact
