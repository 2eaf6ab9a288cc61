/*
 * Checks how a log text is split into its recent non-empty lines and how each line is shortened
 * for display. Splitting is tested through the displayed form, and the uncut form is compared with
 * it where the length matters. The expected lengths count user-perceived characters, so the byte
 * lengths differ with the encoding.
 */
#include "VeskCore/contract/DNSActivitySnapshotWindow.hpp"

#include <gtest/gtest.h>

namespace vesk::DNSActivitySnapshotWindow {
namespace {

using Strings = std::vector<std::string>;

TEST(DNSActivitySnapshotWindow, KeepsTheLast200NonEmptyLinesOldestFirst) {
    std::string text;
    for (int i = 1; i <= 250; ++i) text += "line " + std::to_string(i) + (i % 7 == 0 ? "\n\n\n" : "\n");
    const Strings lines = recentLines(text);
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "line 51");
    EXPECT_EQ(lines.back(), "line 250");

    EXPECT_TRUE(recentLines("").empty());
    EXPECT_TRUE(recentLines("\n\n\n").empty());
    EXPECT_EQ(recentLines("a\n\nb"), (Strings{"a", "b"}));
    // A line with a single space is not empty and is kept.
    EXPECT_EQ(recentLines(" \n"), (Strings{" "}));
    EXPECT_EQ(recentLines("only"), (Strings{"only"}));
}

TEST(DNSActivitySnapshotWindow, ACarriageReturnBeforeALineFeedEndsNoLine) {
    EXPECT_EQ(recentLines("a\r\nb\nc"), (Strings{"a\r\nb", "c"}));
    EXPECT_EQ(recentLines("a\r\n"), (Strings{"a\r\n"}));
    // The first line feed belongs to the carriage return; the second ends the line, leaving "\r\n"
    // as its content.
    EXPECT_EQ(recentLines("\r\n\n"), (Strings{"\r\n"}));
    EXPECT_EQ(recentLines("a\rb\n\rc\r"), (Strings{"a\rb", "\rc\r"}));
}

TEST(DNSActivitySnapshotWindow, CutsDisplayedLinesToTheirFirst512Characters) {
    const std::string long600(600, 'x');
    EXPECT_EQ(recentLines(long600 + "\nshort\n"), (Strings{std::string(512, 'x'), "short"}));
    EXPECT_EQ(recentWholeLines(long600 + "\nshort\n"), (Strings{long600, "short"}));
    EXPECT_EQ(displayLine(std::string(512, 'y')), std::string(512, 'y'));

    // CR LF is one character: 511 letters and the pair make 512.
    const std::string withPair = std::string(511, 'x') + "\r\n" + "tail";
    // The result has 513 bytes, as the pair counts once.
    EXPECT_EQ(displayLine(withPair), std::string(511, 'x') + "\r\n");

    // Characters, not bytes: precomposed "é" (2 bytes), "e" + combining acute (3 bytes), a flag (8 bytes).
    std::string precomposed, combining, flags;
    for (int i = 0; i < 600; ++i) {
        precomposed += "\xC3\xA9";
        combining += "e\xCC\x81";
        flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    }
    // 512 characters of 2, 3 and 8 bytes give 1024, 1536 and 4096 bytes.
    EXPECT_EQ(displayLine(precomposed), precomposed.substr(0, 1024));
    EXPECT_EQ(displayLine(combining), combining.substr(0, 1536));
    EXPECT_EQ(displayLine(flags), flags.substr(0, 4096));

    // Ill-formed bytes never go unbounded.
    const std::string invalid(700, '\xFF');
    EXPECT_LE(displayLine(invalid).size(), 512u);
}

}  // namespace
}  // namespace vesk::DNSActivitySnapshotWindow
