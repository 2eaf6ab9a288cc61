/*
 * Checks that a ticket is accepted only while it equals the gate's current generation.
 */
#include "VeskCore/contract/OperatorReadOnlyRequestGate.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(OperatorReadOnlyRequestGate, OnlyTheLatestTicketIsAcceptedUntilAnInvalidation) {
    OperatorReadOnlyRequestGate gate;
    // A new gate stands at generation 0, so ticket 0 passes even before any begin().
    EXPECT_TRUE(gate.accepts(0));
    EXPECT_FALSE(gate.accepts(1));
    EXPECT_FALSE(gate.accepts(-1));

    EXPECT_EQ(gate.begin(), 1);
    EXPECT_TRUE(gate.accepts(1));
    gate.invalidate();
    EXPECT_FALSE(gate.accepts(1));
    // Invalidating moved the counter to 2; the check compares numbers only, whether or not begin()
    // returned that one.
    EXPECT_TRUE(gate.accepts(2));

    OperatorReadOnlyRequestGate fresh;
    const std::int64_t first = fresh.begin();
    const std::int64_t second = fresh.begin();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_FALSE(fresh.accepts(first));
    EXPECT_TRUE(fresh.accepts(second));

    // The gate is a value: a copy moves on independently.
    OperatorReadOnlyRequestGate copy = fresh;
    copy.invalidate();
    EXPECT_TRUE(fresh.accepts(2));
    EXPECT_FALSE(copy.accepts(2));
}

}  // namespace
}  // namespace vesk
