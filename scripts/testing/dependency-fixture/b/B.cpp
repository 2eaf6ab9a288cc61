/*
 * Supplies the constant 1 that a() returns in turn.
 */
#include "b/B.hpp"
int b() { return 1; }
