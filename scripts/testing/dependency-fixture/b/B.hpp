/*
 * Declares b() for a/A.cpp, which calls it across directories.
 */
#pragma once
int b();
