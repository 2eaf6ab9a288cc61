#include "platform/process/LargeBufferReuse.hpp"

#include <malloc.h>

namespace vesk {

void reuseLargeBuffers() {
    // Setting either bound also stops the allocator from moving them itself.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

}  // namespace vesk
