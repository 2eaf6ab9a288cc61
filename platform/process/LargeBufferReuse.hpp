#pragma once
// The console and the helper pass each evidence block (a third of a
// mebibyte of text) through several buffers in turn. With the allocator's
// defaults, buffers of that size are handed back to the system when freed
// and taken from it afresh for the next block: a page fault for every page,
// and a flush of every processor's address cache on each return, which cost
// more than the work on the bytes. Programs that move blocks call this first.

namespace vesk {

// Serves allocations up to 4 MiB (a whole frame of the helper channel) from
// the heap, and keeps up to 8 MiB of freed heap per allocator arena.
void reuseLargeBuffers();

}  // namespace vesk
