/*
 * Charges the growth of the memory counters to the category on top of a stack, and serves
 * fixed-size objects from blocks threaded into a free list. Every change of category first books
 * the difference between the counters now and the last snapshot. Pools push their own category
 * around each malloc and free, through the process-wide manager if there is one. The manager owns
 * the pools registered with it and destroys them while it can still be charged.
 */
#include "core/MemoryManager.h"

#include "core/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <limits>

namespace
{
CMemoryManager* g_memoryManager = nullptr;
SecondaryStatsSource g_secondaryStatsSource = nullptr;

// Indexed by category number, so the order is fixed: 12 is "MiscObjects" and 19 is the total.
// Names are padded to equal width.
const char* const kCategoryNames[MEMORY_CATEGORY_COUNT] = {
    "Default    ", "Terrain    ", "Patch      ", "Physics_T  ", "MiscGraphcs",
    "Background ", "Foreground ", "Characters ", "Structures ", "AnimSource ",
    "Ground     ", "Physics_B  ", "MiscObjects", "UI         ", "Font       ",
    "Sound      ", "AI         ", "Logic      ", "Misc       ", "TOTAL      ",
};

bool IsCategory(int32_t index)
{
    return index >= 0 && index < MEMORY_CATEGORY_COUNT;
}

// Keeps the manager's category pushed while a pool talks to the general allocator.
class CScopedCategory
{
public:
    // The manager is looked up once and kept, so the push and the pop reach the same one. Without
    // a manager the scope does nothing.
    explicit CScopedCategory(int32_t category) : m_manager(GetMemoryManager())
    {
        if (m_manager)
            m_manager->PushCategory(category);
    }
    ~CScopedCategory()
    {
        if (m_manager)
            m_manager->PopCategory();
    }

private:
    CMemoryManager* m_manager;
};
} // namespace

CMemoryStats& CMemoryStats::operator+=(const CMemoryStats& other)
{
    for (int32_t i = 0; i < MEMORY_STAT_COUNT; ++i)
        m_values[i] += other.m_values[i];
    return *this;
}

CMemoryStats& CMemoryStats::operator-=(const CMemoryStats& other)
{
    for (int32_t i = 0; i < MEMORY_STAT_COUNT; ++i)
        m_values[i] -= other.m_values[i];
    return *this;
}

void SetSecondaryStatsSource(SecondaryStatsSource source)
{
    // The snapshot is not retaken here, so the next charge books the whole step from the old
    // source's figures to the new one's on the category then current.
    g_secondaryStatsSource = source;
}

CMemoryManager* GetMemoryManager()
{
    return g_memoryManager;
}

CMemoryManager::CMemoryManager()
{
    // Gives the category stack its first entry, which every later charge reads with back().
    Reset();
    if (!g_memoryManager)
        g_memoryManager = this;
}

CMemoryManager::~CMemoryManager()
{
    // Pools free their blocks under their category, so the manager must still be whole here.
    m_pools.clear();
    if (g_memoryManager == this)
        g_memoryManager = nullptr;
}

CMemoryStats CMemoryManager::GetCurrentStats() const
{
    CMemoryStats stats;
    // The source fills a local array, so nothing it wrote is used when it returns false. Counters
    // 4 and 5 have no source and stay zero.
    int32_t secondary[4] = {};
    if (g_secondaryStatsSource && g_secondaryStatsSource(secondary))
        std::copy(secondary, secondary + 4, stats.m_values);
    return stats;
}

void CMemoryManager::Charge()
{
    CMemoryStats current = GetCurrentStats();
    // With a snapshot of 100 and a counter now at 130, the current category gains 30 and the
    // snapshot moves to 130. When memory shrank the difference is negative, so a category that
    // frees another's memory can fall below zero.
    m_categoryStats[m_categoryStack.back()] += current - m_snapshot;
    m_snapshot = current;
}

void CMemoryManager::PushCategory(int32_t index)
{
    // Must come before the push, or the growth so far would be booked on the new category.
    Charge();
    m_categoryStack.push_back(IsCategory(index) ? index : MEMORY_CATEGORY_DEFAULT);
}

void CMemoryManager::PopCategory()
{
    Charge();
    m_categoryStack.pop_back();
    // A surplus pop is harmless: back() always finds an entry.
    if (m_categoryStack.empty())
        m_categoryStack.push_back(MEMORY_CATEGORY_DEFAULT);
}

void CMemoryManager::SetCategory(int32_t index)
{
    Charge();
    m_categoryStack.back() = IsCategory(index) ? index : MEMORY_CATEGORY_DEFAULT;
}

CMemoryStats CMemoryManager::GetCategoryStats(int32_t index)
{
    if (index == MEMORY_CATEGORY_TOTAL)
        return m_snapshot;
    if (!IsCategory(index))
        return CMemoryStats();
    // Only the current category can have uncharged growth, as the others were charged when they
    // stopped being current. Setting the same category again changes nothing but brings its
    // figures up to date.
    if (index == GetCurrentCategory())
        SetCategory(index);
    return m_categoryStats[index];
}

const char* CMemoryManager::GetCategoryName(int32_t index) const
{
    return IsCategory(index) ? kCategoryNames[index] : "";
}

bool CMemoryManager::RegisterPool(int32_t index, std::unique_ptr<CPoolMemoryManager> pool)
{
    if (index < 0)
        return false;
    // Indices may leave gaps: registering index 5 first makes six slots, of which 0..4 are null.
    // GetPool returns null for those and Reset skips them.
    if (size_t(index) >= m_pools.size())
        m_pools.resize(size_t(index) + 1);
    m_pools[size_t(index)] = std::move(pool);
    return true;
}

CPoolMemoryManager* CMemoryManager::GetPool(int32_t index) const
{
    return index >= 0 && size_t(index) < m_pools.size() ? m_pools[size_t(index)].get() : nullptr;
}

void CMemoryManager::Reset()
{
    for (CMemoryStats& stats : m_categoryStats)
        stats = CMemoryStats();
    // Open pushes are forgotten. Their later pops do no harm, since PopCategory refills an empty
    // stack.
    m_categoryStack.assign(1, MEMORY_CATEGORY_DEFAULT);
    m_snapshot = GetCurrentStats();
    // Everything that existed before counts as "Default".
    m_categoryStats[MEMORY_CATEGORY_DEFAULT] = m_snapshot;
    for (auto& pool : m_pools)
        if (pool)
            pool->Clear();
}

std::string GetTypeName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates its result with malloc, so it is released with free once copied. On
    // failure the raw type name is used instead.
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : type.name();
    std::free(readable);
    return name;
}

// Negative counts become 0. With an initial count of 0 no block is made until the first Alloc,
// which then uses the growth count. A 4-byte type still takes 8 bytes a slot where pointers are 8
// bytes.
CPoolMemoryManager::CPoolMemoryManager(std::unique_ptr<CBlockTraits> traits, int32_t initialCount,
                                       int32_t growthCount, int32_t category)
    : m_initialCount(std::max(initialCount, 0)), m_growthCount(std::max(growthCount, 0)),
      m_category(category), m_traits(std::move(traits))
{
    // A free object holds the next pointer, so no slot is smaller than one.
    m_objectSize = std::max<size_t>(m_traits ? m_traits->GetSize() : 0, sizeof(void*));
    // Needs m_objectSize, set just above: AllocBlock divides by it.
    if (m_initialCount != 0)
        m_freeList = AllocBlock(m_initialCount, nullptr);
}

CPoolMemoryManager::~CPoolMemoryManager()
{
    if (m_liveCount != 0)
        DebugPrintf("CPoolMemoryManager: %d objects still allocated in pool %s!\n", m_liveCount, GetName());
    // Blocks go even when objects are still allocated, so pointers into the pool are dead
    // afterwards. No object's destructor is run.
    for (const Block& block : m_blocks)
        FreeBlock(block);
}

const char* CPoolMemoryManager::GetName() const
{
    return m_traits ? m_traits->GetName() : "";
}

// Works from the last slot to the first, so each link is known when it is written. Three 16-byte
// slots link offset 32 to next, 16 to 32 and 0 to 16, and the start of the memory is returned. A
// count of 0 returns next unchanged.
void* CPoolMemoryManager::ChainObjects(void* memory, int32_t count, void* next) const
{
    auto* bytes = static_cast<unsigned char*>(memory);
    // Objects may be less aligned than a pointer, so the links are copied, not stored through one.
    for (int32_t i = count; i-- > 0;)
    {
        unsigned char* object = bytes + size_t(i) * m_objectSize;
        std::memcpy(object, &next, sizeof(next));
        next = object;
    }
    return count > 0 ? memory : next;
}

void* CPoolMemoryManager::AllocBlock(int32_t count, void* next)
{
    const char* name = GetName();
    // Tested by division, because the product itself could wrap. Blocks over INT32_MAX bytes are
    // refused as well.
    bool fits = size_t(count) <= std::numeric_limits<size_t>::max() / m_objectSize;
    size_t bytes = fits ? size_t(count) * m_objectSize : 0;
    void* memory = nullptr;
    if (fits && bytes <= size_t(std::numeric_limits<int32_t>::max()))
    {
        CScopedCategory category(m_category);
        memory = std::malloc(bytes);
    }
    if (!memory)
    {
        DebugPrintf("CPoolMemoryManager: No Memory for block of %d %s, total size %d bytes!\n", count, name,
                    int32_t(std::min<size_t>(size_t(count) * m_objectSize, size_t(std::numeric_limits<int32_t>::max()))));
        return nullptr;
    }
    m_blocks.push_back(Block{memory, count});
    m_totalCount += count;
    return ChainObjects(memory, count, next);
}

void CPoolMemoryManager::FreeBlock(const Block& block)
{
    CScopedCategory category(m_category);
    std::free(block.m_memory);
}

void* CPoolMemoryManager::Alloc()
{
    if (!m_freeList)
    {
        if (m_growthCount == 0)
            return nullptr;
        // When this fails the free list stays null and the pool is otherwise unchanged, so a later
        // Alloc tries again.
        m_freeList = AllocBlock(m_growthCount, nullptr);
        if (!m_freeList)
            return nullptr;
    }
    void* object = m_freeList;
    // The next link lies in the object's own bytes and must be read before the caller gets to
    // overwrite them.
    std::memcpy(&m_freeList, object, sizeof(m_freeList));
    ++m_liveCount;
    m_maxLiveCount = std::max(m_maxLiveCount, m_liveCount);
    return m_traits ? m_traits->Construct(object) : object;
}

void CPoolMemoryManager::Free(void* object)
{
    if (!object)
        return;
    // The link overwrites the object's first bytes, so it must already be destroyed. The pointer
    // must come from this pool's Alloc and be freed once: nothing checks it, and a second Free in
    // a row would link the slot to itself.
    std::memcpy(object, &m_freeList, sizeof(m_freeList));
    m_freeList = object;
    --m_liveCount;
}

void CPoolMemoryManager::Clear()
{
    const char* name = GetName();
    if (m_liveCount != 0)
    {
        DebugPrintf("CPoolMemoryManager: %d objects still allocated in pool %s!\n", m_liveCount, name);
        return;
    }
    DebugPrintf("CPoolMemoryManager: clearing pool %s to initial size %d after max size of %d!\n", name,
                m_initialCount, m_maxLiveCount);
    // The first block is the initial one only when the pool was made with one.
    size_t keep = m_initialCount != 0 && !m_blocks.empty() ? 1 : 0;
    for (size_t i = keep; i < m_blocks.size(); ++i)
    {
        FreeBlock(m_blocks[i]);
        m_totalCount -= m_blocks[i].m_count;
    }
    m_blocks.resize(keep);
    m_maxLiveCount = 0;
    // Free slots of the released blocks are mixed into the old list, so it is rebuilt from the
    // kept block alone. A pool of 10 grown twice by 5 goes from 20 slots back to 10.
    m_freeList = keep ? ChainObjects(m_blocks[0].m_memory, m_blocks[0].m_count, nullptr) : nullptr;
}
