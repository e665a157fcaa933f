#include "Memory.h"

#include <cstdlib> // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zentara {

void limitAllocatorArenas()
{
#if defined(__GLIBC__)
    // Two rather than the default of eight per core: with as many threads as
    // a pipeline runs, each arena keeps its own high-water mark of freed
    // frames. Measured with memory_bench: no more CPU than the default.
    mallopt(M_ARENA_MAX, 2);
#endif
}

void giveMemoryBack()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace zentara
