/*
 * Exits with the value of d(), so a normal run ends with status 5.
 */
#include "d/D.hpp"
#include "a/A.hpp"
int main() { return d(); }
