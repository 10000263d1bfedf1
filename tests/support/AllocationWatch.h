// The largest single allocation made while watching, and the bytes of all of them, through the
// sanitizers' allocation hook: a test of a hostile size checks that nothing near the size was
// allocated, one of a growing buffer that it was not allocated over and over. The hook is there only in
// sanitizer builds, which is how the tests run; elsewhere nothing is watched.
#pragma once

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace test
{

inline std::atomic<bool> g_watchAllocations{false};
inline std::atomic<size_t> g_largestAllocation{0};
inline std::atomic<size_t> g_allocatedBytes{0};

inline void NoteAllocation(const volatile void*, size_t size)
{
    if (!g_watchAllocations.load(std::memory_order_relaxed))
        return;
    g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size))
    {
    }
}

inline void NoteFree(const volatile void*)
{
}

// Starts watching from nothing seen; false without the hook (the allocation sizes are then not known).
inline bool WatchAllocations()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree) != 0;
    g_largestAllocation = 0;
    g_allocatedBytes = 0;
    g_watchAllocations = installed;
    return installed;
}

// Stops watching; the largest allocation seen since WatchAllocations.
inline size_t StopWatchingAllocations()
{
    g_watchAllocations = false;
    return g_largestAllocation.load();
}

// The bytes of every allocation between WatchAllocations and StopWatchingAllocations.
inline size_t AllocatedBytesWhileWatched()
{
    return g_allocatedBytes.load();
}

} // namespace test
