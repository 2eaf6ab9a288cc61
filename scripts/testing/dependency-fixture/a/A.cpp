/*
 * Passes on the value of b(), so a() returns 1.
 */
#include "a/A.hpp"
#include "b/B.hpp"
int a() { return b(); }
