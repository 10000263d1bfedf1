// What a hostile old stream makes the reader allocate: a count that a compressed stream cannot refuse
// up front must not be allocated before its records are read. The program's array allocations are
// watched through its own operator new[].
#include "MapStreamTestUtil.h"
#include "OldMapWriter.h"

#include "core/IOStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

using namespace mapstream_test;

namespace
{

std::atomic<bool> g_watchArrays{false};
std::atomic<size_t> g_largestArray{0};

} // namespace

namespace
{

void* AllocateArray(std::size_t size, std::size_t alignment)
{
    if (g_watchArrays.load(std::memory_order_relaxed))
    {
        size_t largest = g_largestArray.load(std::memory_order_relaxed);
        while (size > largest && !g_largestArray.compare_exchange_weak(largest, size))
        {
        }
    }
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size ? size : 1);
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded ? rounded : alignment);
}

} // namespace

// Every array form, so that each array is freed by the allocator that made it.
void* operator new[](std::size_t size)
{
    void* memory = AllocateArray(size, 0);
    if (!memory)
        std::abort();
    return memory;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return AllocateArray(size, 0);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    void* memory = AllocateArray(size, std::size_t(alignment));
    if (!memory)
        std::abort();
    return memory;
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateArray(size, std::size_t(alignment));
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

TEST(OldMapMemoryTest, ALeafClaimingMillionsOfDecorationsInABzip2FileAllocatesOnlyWhatItReads)
{
    Compact compact;
    compact.columns = compact.rows = 1;
    compact.height = [](uint32_t, uint32_t) { return uint16_t(0); };
    OldStream header;
    header.version = 2;
    std::vector<uint8_t> bytes = WriteCompactStream(header, compact);
    // The single leaf ends with its decoration count (one 0 byte), then comes the lighting byte; the
    // first decoration record is cut short.
    bytes.pop_back();
    bytes.pop_back();
    Bytes claim;
    claim.Var(5000000);
    bytes.insert(bytes.end(), claim.data.begin(), claim.data.end());
    for (int k = 0; k < 5; ++k)
        bytes.push_back(0);

    test::TempDir folder;
    const std::string file = folder.Path() + "/ground.cache";
    {
        CBZ2IOStream out;
        out.Open(file.c_str(), true);
        ASSERT_TRUE(out.Write(bytes.data(), 1, uint32_t(bytes.size())));
        ASSERT_TRUE(out.Close());
    }
    auto grid = NewGrid();
    CBZ2IOStream in;
    in.Open(file.c_str(), false);
    g_largestArray = 0;
    g_watchArrays = true;
    const bool ok = grid->Serialize(in, false);
    g_watchArrays = false;
    in.Close();
    EXPECT_FALSE(ok);
    // The old type grid of 1024 x 1024 cells is the largest thing such a stream makes (16 MB); five
    // million decorations would take hundreds.
    EXPECT_LT(g_largestArray.load(), size_t(32) << 20);
}
