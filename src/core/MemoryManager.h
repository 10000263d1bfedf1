// Memory categories and fixed-size object pools. Loading code pushes a category before a step and
// pops it afterwards; what the memory counters grew by in between is charged to that category.
// The category stack is never empty. Main thread only: neither the manager nor the pools lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

class CPoolMemoryManager;

constexpr int32_t MEMORY_STAT_COUNT = 6;
constexpr int32_t MEMORY_CATEGORY_COUNT = 20;
constexpr int32_t MEMORY_CATEGORY_DEFAULT = 0;
constexpr int32_t MEMORY_CATEGORY_MISC_OBJECTS = 12;
// Reserved: its figures are the totals at the last charge.
constexpr int32_t MEMORY_CATEGORY_TOTAL = 19;

// Six memory counters, added and subtracted member by member.
struct CMemoryStats
{
    int32_t m_values[MEMORY_STAT_COUNT] = {};

    CMemoryStats& operator+=(const CMemoryStats& other);
    CMemoryStats& operator-=(const CMemoryStats& other);
    friend CMemoryStats operator+(CMemoryStats a, const CMemoryStats& b) { return a += b; }
    friend CMemoryStats operator-(CMemoryStats a, const CMemoryStats& b) { return a -= b; }
    friend bool operator==(const CMemoryStats&, const CMemoryStats&) = default;
};

// Where counters 0..3 of the current totals come from: the rasterizer's secondary statistics.
// Returns false when there is nothing to read; with no source set the counters read as zero.
using SecondaryStatsSource = bool (*)(int32_t values[4]);
void SetSecondaryStatsSource(SecondaryStatsSource source);

class CMemoryManager
{
public:
    // The first manager constructed becomes the process-wide one.
    CMemoryManager();
    // Destroys every registered pool.
    ~CMemoryManager();
    CMemoryManager(const CMemoryManager&) = delete;
    CMemoryManager& operator=(const CMemoryManager&) = delete;

    // An index outside 0..19 stands for category 0.
    void PushCategory(int32_t index);
    // Popping the last entry leaves category 0 current.
    void PopCategory();
    // Replaces the current category.
    void SetCategory(int32_t index);
    int32_t GetCurrentCategory() const { return m_categoryStack.back(); }

    // Index 19 returns the totals at the last charge; the current category is charged first.
    CMemoryStats GetCategoryStats(int32_t index);
    // The 11-character name, or "" outside 0..19.
    const char* GetCategoryName(int32_t index) const;
    CMemoryStats GetCurrentStats() const;

    // Takes the pool over; a pool already at the index is destroyed. False for a negative index.
    bool RegisterPool(int32_t index, std::unique_ptr<CPoolMemoryManager> pool);
    CPoolMemoryManager* GetPool(int32_t index) const;

    // Zeroes every category, charges what exists now to "Default" and clears every pool.
    void Reset();

private:
    void Charge();

    CMemoryStats m_categoryStats[MEMORY_CATEGORY_COUNT];
    std::vector<int32_t> m_categoryStack;
    CMemoryStats m_snapshot;
    std::vector<std::unique_ptr<CPoolMemoryManager>> m_pools;
};

// The process-wide manager; null before one exists and after it is deleted.
CMemoryManager* GetMemoryManager();

// Type descriptor of a pool's objects.
class CBlockTraits
{
public:
    virtual ~CBlockTraits() = default;
    virtual uint32_t GetSize() const = 0;
    // The pools' traits leave construction to the caller, who constructs in place.
    virtual void* Construct(void* object) { return object; }
    virtual const char* GetName() const = 0;
};

// The readable form of a run-time type name.
std::string GetTypeName(const std::type_info& type);

template <class T> class TClassTraits : public CBlockTraits
{
public:
    TClassTraits() : m_name(GetTypeName(typeid(T))) {}
    uint32_t GetSize() const override { return uint32_t(sizeof(T)); }
    const char* GetName() const override { return m_name.c_str(); }

private:
    std::string m_name;
};

// A pool of fixed-size objects: allocation and release are a free-list pop and push. Blocks come
// from the general allocator under the pool's category, the first with the initial count of
// objects, later ones with the growth count (0: the pool never grows). Objects are raw memory: the
// caller constructs them in place after Alloc and destroys them before Free.
class CPoolMemoryManager
{
public:
    CPoolMemoryManager(std::unique_ptr<CBlockTraits> traits, int32_t initialCount, int32_t growthCount,
                       int32_t category);
    ~CPoolMemoryManager();
    CPoolMemoryManager(const CPoolMemoryManager&) = delete;
    CPoolMemoryManager& operator=(const CPoolMemoryManager&) = delete;

    // An object, or null when the pool is exhausted and may not (or cannot) grow.
    void* Alloc();
    void Free(void* object);
    // Shrinks back to the first block; refused (and logged) while objects are still allocated.
    void Clear();

    // The traits' type name ("" without traits).
    const char* GetName() const;
    int32_t GetLiveCount() const { return m_liveCount; }
    int32_t GetMaxLiveCount() const { return m_maxLiveCount; }
    int32_t GetTotalCount() const { return m_totalCount; }
    int32_t GetBlockCount() const { return int32_t(m_blocks.size()); }
    // Bytes of one object slot (at least a pointer's).
    size_t GetObjectSize() const { return m_objectSize; }

private:
    struct Block
    {
        void* m_memory;
        int32_t m_count;
    };

    // Allocates count objects chained to next; returns the first, or null.
    void* AllocBlock(int32_t count, void* next);
    void FreeBlock(const Block& block);
    void* ChainObjects(void* memory, int32_t count, void* next) const;

    int32_t m_initialCount;
    int32_t m_growthCount;
    int32_t m_category;
    std::unique_ptr<CBlockTraits> m_traits;
    int32_t m_maxLiveCount = 0;
    int32_t m_liveCount = 0;
    int32_t m_totalCount = 0;
    // Each free object's first pointer-sized bytes point to the next free object.
    void* m_freeList = nullptr;
    std::vector<Block> m_blocks;
    size_t m_objectSize;
};
