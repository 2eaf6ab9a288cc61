/*
 * Defines c() inline, so several sources can include it without clashing.
 */
#pragma once
inline int c() { return 2; }
