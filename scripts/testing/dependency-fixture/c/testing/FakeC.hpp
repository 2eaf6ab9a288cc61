/*
 * Defines fakeC() entirely in the header, leaving no source to link.
 */
#pragma once
inline int fakeC() { return 3; }
