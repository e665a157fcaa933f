#pragma once
// The process's heap and the large, short-lived buffers of video: glibc's
// allocator keeps what the streaming threads free in per-thread arenas and
// hands little of it back, so after a 4K file the player would go on holding
// gigabytes it no longer uses.

namespace zentara {

// Bounds the allocator to two arenas. Takes effect only when called before
// a second thread allocates: first thing in main().
void limitAllocatorArenas();

// Hands the heap's free pages back to the system. The graph calls it when it
// releases a pipeline and at the end of each file (a few milliseconds).
void giveMemoryBack();

} // namespace zentara
