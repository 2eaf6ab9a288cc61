/*
 * Drives the constructors, assignments and comparisons of Result, for the most part with a payload
 * that counts its live instances in a static counter. The fixture zeroes that counter before each
 * of its tests and expects zero afterwards, so constructions and destructions must balance. The
 * plain tests at the end use ordinary types for comparison, fallback values and move-only
 * payloads.
 */
#include "VeskCore/foundations/Result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace vesk {
namespace {

// Counts the instances alive, so that a side built twice or never destroyed
// shows; copies can be made to throw.
struct Tracked {
    static inline int alive = 0;
    static inline bool copiesThrow = false;
    std::string text;

    explicit Tracked(std::string t) : text(std::move(t)) { ++alive; }
    Tracked(const Tracked& other) : text(other.text) {
        // Throws before counting: no destructor runs for an object whose constructor threw, so
        // counting first would leave the total one too high.
        if (copiesThrow) throw std::runtime_error("copy refused");
        ++alive;
    }
    // The moved-from instance stays counted until its own destructor runs, so a move adds one as
    // well.
    Tracked(Tracked&& other) noexcept : text(std::move(other.text)) { ++alive; }
    // Assignment changes an existing instance and creates none, so the defaulted operators leave
    // the count alone.
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) noexcept = default;
    ~Tracked() { --alive; }
    bool operator==(const Tracked& other) const { return text == other.text; }
};

using TrackedResult = Result<Tracked, Tracked>;

class ResultSides : public testing::Test {
protected:
    void SetUp() override {
        Tracked::alive = 0;
        Tracked::copiesThrow = false;
    }
    void TearDown() override { EXPECT_EQ(Tracked::alive, 0); }
};

// Every copy, move and assignment, within a side and across sides, leaves the
// one side it should hold and destroys the other.
TEST_F(ResultSides, CopiesMovesAndAssignmentsKeepOneSideAlive) {
    {
        TrackedResult value(Tracked("v"));
        TrackedResult error(fail(Tracked("e")));
        // The payload temporaries have ended with their statements, which leaves one instance in
        // each Result.
        EXPECT_EQ(Tracked::alive, 2);

        TrackedResult copy(value);
        TrackedResult temporary(error);
        TrackedResult moved(std::move(temporary));
        EXPECT_TRUE(copy.ok());
        EXPECT_EQ(copy.value().text, "v");
        EXPECT_FALSE(moved.ok());
        EXPECT_EQ(moved.error().text, "e");
        // One each in value, error, copy, temporary and moved; temporary counts although its text
        // was moved out.
        EXPECT_EQ(Tracked::alive, 5);

        struct Case {
            const char* name;
            TrackedResult from;
            TrackedResult to;
        };
        Case cases[] = {
            {"value over value", TrackedResult(Tracked("a")), TrackedResult(Tracked("b"))},
            {"error over value", TrackedResult(fail(Tracked("a"))), TrackedResult(Tracked("b"))},
            {"value over error", TrackedResult(Tracked("a")), TrackedResult(fail(Tracked("b")))},
            {"error over error", TrackedResult(fail(Tracked("a"))), TrackedResult(fail(Tracked("b")))},
        };
        for (Case& c : cases) {
            // This is 13 in each round: five from above and two for each of the four cases.
            const int before = Tracked::alive;
            // Copied before c.to changes, so the copy and the move assignment below start from the
            // same side.
            TrackedResult copied = c.to;
            copied = c.from;
            EXPECT_EQ(copied, c.from) << c.name;
            EXPECT_EQ(copied.ok(), c.from.ok()) << c.name;
            c.to = std::move(c.from);
            EXPECT_EQ(c.to.ok(), copied.ok()) << c.name;
            EXPECT_EQ(c.to.ok() ? c.to.value().text : c.to.error().text, "a") << c.name;
            // Only copied has been added, giving 14; c.from still holds its moved-from side.
            EXPECT_EQ(Tracked::alive, before + 1) << c.name;
        }
        const TrackedResult& same = copy;
        copy = same;
        EXPECT_EQ(copy.value().text, "v");
    }
    EXPECT_EQ(Tracked::alive, 0);
}

// A copy that fails while changing sides leaves the target as it was.
TEST_F(ResultSides, AFailedCopyAcrossSidesLeavesTheTargetAsItWas) {
    TrackedResult target(Tracked("kept"));
    const TrackedResult source(fail(Tracked("error")));
    Tracked::copiesThrow = true;
    // The sides differ, so the assignment first copies source into a temporary Result, and the
    // throw comes before the old value is destroyed.
    EXPECT_THROW(target = source, std::runtime_error);
    Tracked::copiesThrow = false;
    ASSERT_TRUE(target.ok());
    EXPECT_EQ(target.value().text, "kept");
}

TEST(Result, ComparesSideAndContent) {
    using R = Result<int, std::string>;
    EXPECT_EQ(R(1), R(1));
    EXPECT_NE(R(1), R(2));
    // The contents look alike, but differing sides already make the two unequal.
    EXPECT_NE(R(1), R(fail(std::string("1"))));
    EXPECT_EQ(R(fail(std::string("x"))), R(fail(std::string("x"))));
    EXPECT_EQ(R(fail(std::string("x"))).valueOr(7), 7);
    EXPECT_EQ(R(3).valueOr(7), 3);
}

// A move-only value passes through, and a Result of it cannot be copied.
TEST(Result, HoldsMoveOnlyValues) {
    using R = Result<std::unique_ptr<int>, std::string>;
    static_assert(!std::is_copy_constructible_v<R>);
    static_assert(std::is_nothrow_move_constructible_v<R>);
    R made(std::make_unique<int>(5));
    R moved(std::move(made));
    ASSERT_TRUE(moved.ok());
    std::unique_ptr<int> taken = std::move(moved).value();
    EXPECT_EQ(*taken, 5);
    R failed(fail(std::string("no")));
    // After the take, moved is still on its value side with a null pointer, so this assignment
    // changes sides.
    moved = std::move(failed);
    EXPECT_EQ(moved.error(), "no");
}

}  // namespace
}  // namespace vesk
