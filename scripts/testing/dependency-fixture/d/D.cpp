/*
 * Adds a regular header's value and a testing header's: 2 + 3 = 5.
 */
#include "d/D.hpp"

#include "c/C.hpp"
#include "c/testing/FakeC.hpp"
int d() { return c() + fakeC(); }
