/*
 * Drives SessionLogLines with whole log texts and checks the reported change together with the
 * rows read back, then checks the text copied from a range of rows.
 */
#include "VeskDivezerava/presentation/SessionLogLines.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Copies each row into its own string, so the result does not depend on the log's buffer.
std::vector<std::string> rows(const SessionLogLines& lines) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) out.emplace_back(lines.line(i));
    return out;
}

using Change = SessionLogLines::Change;

TEST(SessionLogLines, AppendsKeepEarlierRowsAndAnythingElseResets) {
    SessionLogLines lines;
    struct Step {
        std::string text;
        Change change;
        std::vector<std::string> rows;
    };
    // The steps share one object, and each expected change is relative to the text of the step
    // before, so their order matters. The four values are reset, firstChanged, previousRows and
    // rows.
    const std::vector<Step> steps{
        {"", {false, 0, 0, 0}, {}},
        {"a\nb\n", {false, 0, 0, 2}, {"a", "b"}},
        {"a\nb\nc", {false, 2, 2, 3}, {"a", "b", "c"}},
        // The open last row grows, and the next rows are new.
        {"a\nb\ncd\ne\n", {false, 2, 3, 4}, {"a", "b", "cd", "e"}},
        {"a\nb\ncd\ne\n", {false, 4, 4, 4}, {"a", "b", "cd", "e"}},
        {"a\nb\ncd\ne\n\n\nf", {false, 4, 4, 7}, {"a", "b", "cd", "e", "", "", "f"}},
        // Trimmed at the front, cleared: every row is new.
        {"e\n", {true, 0, 7, 1}, {"e"}},
        {"", {true, 0, 1, 0}, {}},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(lines.update(step.text), step.change) << step.text;
        EXPECT_EQ(rows(lines), step.rows) << step.text;
    }
    // The last step emptied the log, so row 3 now lies past the end.
    EXPECT_EQ(lines.line(3), "");
}

TEST(SessionLogLines, ACopyOfRowsHoldsThemJoinedByNewlines) {
    SessionLogLines lines;
    lines.update("[a] one\n[b] <b>two</b>\n\n[c] three\n");
    EXPECT_EQ(lines.joined(0, 0), "[a] one");
    EXPECT_EQ(lines.joined(1, 3), "[b] <b>two</b>\n\n[c] three");
    EXPECT_EQ(lines.joined(3, 1), "[b] <b>two</b>\n\n[c] three");
    // Row 2 is the empty line, so the copy begins with the newline that ends it; 99 is clamped to
    // row 3.
    EXPECT_EQ(lines.joined(2, 99), "\n[c] three");
    EXPECT_EQ(SessionLogLines().joined(0, 5), "");
}

}  // namespace
}  // namespace vesk
