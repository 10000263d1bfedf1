/*
 * Checks how CMemoryManager charges memory growth to a stack of categories and how
 * CPoolMemoryManager hands out objects from blocks. A fake statistics source feeds the manager
 * from global counters, so a test "allocates" by raising a counter between two calls. The
 * difference since the last reading goes to the category on top of the stack when the manager next
 * takes a reading. The source has to be set before a manager is built, since the constructor
 * already reads it. Pools work with or without a manager, and their log messages are part of what
 * is checked.
 */
#include "core/MemoryManager.h"

#include "support/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace pooltest
{
// Lives in a named namespace because the pool's messages contain the class name, and the tests
// expect "pooltest::ControlOp".
struct ControlOp
{
    float m_values[3];
};
// 256 MiB each, so a block of 16 needs 2^32 bytes, a request meant to fail.
struct Huge
{
    char m_bytes[0x10000000];
};
} // namespace pooltest

namespace
{
// Stand for the process's memory figures. Being global, they carry over between tests unless SetUp
// clears them.
int32_t g_counters[4];
int32_t g_reads;

bool FakeSecondaryStats(int32_t values[4])
{
    std::memcpy(values, g_counters, sizeof(g_counters));
    return true;
}

// Every read finds the counters one higher, as if each step allocated something.
bool GrowingSecondaryStats(int32_t values[4])
{
    values[0] = ++g_reads;
    values[1] = values[2] = values[3] = 0;
    return true;
}

class MemoryManagerTest : public testing::Test
{
protected:
    // Runs before the test body, so managers built there find the fake source and zeroed counters.
    void SetUp() override
    {
        std::memset(g_counters, 0, sizeof(g_counters));
        g_reads = 0;
        SetSecondaryStatsSource(FakeSecondaryStats);
    }
    // The source is process-wide, so it is removed again for tests outside this fixture.
    void TearDown() override { SetSecondaryStatsSource(nullptr); }

    // The initial count and the growth are numbers of objects, not bytes. The pool takes ownership
    // of the class traits.
    static std::unique_ptr<CPoolMemoryManager> MakePool(int32_t initial, int32_t growth)
    {
        return std::make_unique<CPoolMemoryManager>(std::make_unique<TClassTraits<pooltest::ControlOp>>(), initial,
                                                    growth, MEMORY_CATEGORY_MISC_OBJECTS);
    }
};

TEST_F(MemoryManagerTest, CategoryNamesAreElevenCharacters)
{
    CMemoryManager manager;
    // Shorter names are padded with spaces to a common width, which keeps columns aligned. An
    // index outside the table gives an empty string, not null.
    for (int32_t i = 0; i < MEMORY_CATEGORY_COUNT; ++i)
        EXPECT_EQ(std::strlen(manager.GetCategoryName(i)), 11u) << i;
    EXPECT_STREQ(manager.GetCategoryName(0), "Default    ");
    EXPECT_STREQ(manager.GetCategoryName(4), "MiscGraphcs");
    EXPECT_STREQ(manager.GetCategoryName(12), "MiscObjects");
    EXPECT_STREQ(manager.GetCategoryName(19), "TOTAL      ");
    EXPECT_STREQ(manager.GetCategoryName(20), "");
    EXPECT_STREQ(manager.GetCategoryName(-1), "");
}

TEST_F(MemoryManagerTest, ChargesGrowthToTheCategoryOnTop)
{
    g_counters[0] = 100;
    g_counters[3] = 7;
    CMemoryManager manager;
    // What existed before the manager counts as "Default".
    EXPECT_EQ(manager.GetCategoryStats(0).m_values[0], 100);

    // Each push or pop first charges the growth so far to the category still on top. The 50 goes
    // to 1 at the second push, the 7 to 2 at the first pop and the 3 to 1 at the second pop, so
    // category 1 ends at 53 and the total at 100 + 50 + 7 + 3 = 160.
    manager.PushCategory(1);
    g_counters[0] += 50;
    manager.PushCategory(2);
    g_counters[0] += 7;
    g_counters[1] += 2;
    manager.PopCategory();
    g_counters[0] += 3;
    manager.PopCategory();

    EXPECT_EQ(manager.GetCategoryStats(2).m_values[0], 7);
    EXPECT_EQ(manager.GetCategoryStats(2).m_values[1], 2);
    EXPECT_EQ(manager.GetCategoryStats(1).m_values[0], 53);
    EXPECT_EQ(manager.GetCategoryStats(1).m_values[1], 0);
    EXPECT_EQ(manager.GetCategoryStats(19).m_values[0], 160);
    EXPECT_EQ(manager.GetCategoryStats(19).m_values[3], 7);
    // The source delivers four values, so the fifth stays zero.
    EXPECT_EQ(manager.GetCategoryStats(19).m_values[4], 0);

    // The totals are the snapshot: no charge happens for them.
    g_counters[0] += 5;
    EXPECT_EQ(manager.GetCategoryStats(19).m_values[0], 160);
    EXPECT_EQ(manager.GetCategoryStats(1).m_values[0], 53);
    // Asking for the current category brings it up to date.
    ASSERT_EQ(manager.GetCurrentCategory(), 0);
    // The pending 5 is charged by this query: 100 + 5 = 105, and the total follows to 165.
    EXPECT_EQ(manager.GetCategoryStats(0).m_values[0], 105);
    EXPECT_EQ(manager.GetCategoryStats(19).m_values[0], 165);
}

TEST_F(MemoryManagerTest, StackIsNeverEmpty)
{
    CMemoryManager manager;
    EXPECT_EQ(manager.GetCurrentCategory(), 0);
    // Popping at the bottom leaves "Default" in place, so surplus pops do no harm.
    manager.PopCategory();
    manager.PopCategory();
    EXPECT_EQ(manager.GetCurrentCategory(), 0);

    manager.PushCategory(5);
    // SetCategory replaces the top and does not push: one pop then goes from 7 straight back to 0.
    manager.SetCategory(7);
    EXPECT_EQ(manager.GetCurrentCategory(), 7);
    manager.PopCategory();
    EXPECT_EQ(manager.GetCurrentCategory(), 0);

    // A bad index stands for "Default" and still pairs with its pop.
    manager.PushCategory(3);
    manager.PushCategory(42);
    EXPECT_EQ(manager.GetCurrentCategory(), 0);
    manager.PopCategory();
    EXPECT_EQ(manager.GetCurrentCategory(), 3);
    EXPECT_EQ(manager.GetCategoryStats(-4), CMemoryStats());
}

TEST_F(MemoryManagerTest, ResetZeroesCategoriesAndChargesTheNowToDefault)
{
    CMemoryManager manager;
    manager.PushCategory(8);
    g_counters[2] = 40;
    // This push charges 40 to category 8, which gives Reset something to wipe.
    manager.PushCategory(9);
    g_counters[2] = 45;
    manager.Reset();
    EXPECT_EQ(manager.GetCurrentCategory(), 0);
    EXPECT_EQ(manager.GetCategoryStats(8), CMemoryStats());
    // "Default" receives the full reading of 45, not just the 5 that came after the last push.
    EXPECT_EQ(manager.GetCategoryStats(0).m_values[2], 45);
}

TEST_F(MemoryManagerTest, FirstManagerIsTheProcessWideOne)
{
    // Holds only while no manager is alive anywhere in the process.
    EXPECT_EQ(GetMemoryManager(), nullptr);
    {
        CMemoryManager first;
        EXPECT_EQ(GetMemoryManager(), &first);
        {
            // A later manager neither takes over the global pointer when built nor clears it when
            // destroyed.
            CMemoryManager second;
            EXPECT_EQ(GetMemoryManager(), &first);
        }
        EXPECT_EQ(GetMemoryManager(), &first);
    }
    EXPECT_EQ(GetMemoryManager(), nullptr);
}

TEST_F(MemoryManagerTest, PoolBlocksAreChargedToThePoolCategory)
{
    // With counters that rise at each reading, whatever span the pool charges to its own category
    // shows up as at least one.
    SetSecondaryStatsSource(GrowingSecondaryStats);
    CMemoryManager manager;
    manager.PushCategory(3);
    int32_t before = manager.GetCategoryStats(MEMORY_CATEGORY_MISC_OBJECTS).m_values[0];
    auto pool = MakePool(4, 2);
    EXPECT_GT(manager.GetCategoryStats(MEMORY_CATEGORY_MISC_OBJECTS).m_values[0], before);
    // The pool must leave the category stack as it found it, so the caller's category is current
    // again.
    EXPECT_EQ(manager.GetCurrentCategory(), 3);
}

TEST_F(MemoryManagerTest, PoolGrowsByBlocksAndClearKeepsTheFirst)
{
    CMemoryManager manager;
    auto pool = MakePool(16, 8);
    EXPECT_EQ(pool->GetBlockCount(), 1);
    EXPECT_EQ(pool->GetTotalCount(), 16);

    // A set drops duplicates, so its size of 20 proves that no address was handed out twice.
    std::set<void*> objects;
    for (int i = 0; i < 20; ++i)
    {
        auto* op = static_cast<pooltest::ControlOp*>(pool->Alloc());
        ASSERT_NE(op, nullptr);
        *op = pooltest::ControlOp{{float(i), 0, 0}};
        objects.insert(op);
    }
    EXPECT_EQ(objects.size(), 20u);
    // The 17th object does not fit the first 16 and brings a block of 8, which makes 24 places for
    // 20 live objects.
    EXPECT_EQ(pool->GetBlockCount(), 2);
    EXPECT_EQ(pool->GetTotalCount(), 24);
    EXPECT_EQ(pool->GetLiveCount(), 20);
    EXPECT_EQ(pool->GetMaxLiveCount(), 20);

    for (void* object : objects)
        pool->Free(object);
    EXPECT_EQ(pool->GetLiveCount(), 0);

    test::LogCapture log;
    // Allowed only because every object has been freed. The message gives the peak of 20, which is
    // then reset.
    pool->Clear();
    EXPECT_TRUE(log.Contains("CPoolMemoryManager: clearing pool pooltest::ControlOp to initial size 16 after max size of 20!"))
        << log.Text();
    EXPECT_EQ(pool->GetBlockCount(), 1);
    EXPECT_EQ(pool->GetTotalCount(), 16);
    EXPECT_EQ(pool->GetMaxLiveCount(), 0);

    // The first block serves 16 again before the pool grows.
    for (int i = 0; i < 16; ++i)
        ASSERT_NE(pool->Alloc(), nullptr);
    EXPECT_EQ(pool->GetBlockCount(), 1);
    ASSERT_NE(pool->Alloc(), nullptr);
    EXPECT_EQ(pool->GetBlockCount(), 2);
    // Drops the earlier messages, so the next check sees only what the destructor reports: 16 + 1
    // objects never freed.
    log.Clear();
    pool.reset();
    EXPECT_TRUE(log.Contains("CPoolMemoryManager: 17 objects still allocated in pool pooltest::ControlOp!")) << log.Text();
}

TEST_F(MemoryManagerTest, PoolWithoutGrowthRunsDry)
{
    // No manager exists in this test, so the pool has to do without one.
    auto pool = MakePool(3, 0);
    void* objects[3];
    for (void*& object : objects)
        ASSERT_NE(object = pool->Alloc(), nullptr);
    EXPECT_EQ(pool->Alloc(), nullptr);
    EXPECT_EQ(pool->GetLiveCount(), 3);
    pool->Free(objects[1]);
    // The freed place is the only one left, so the same address must come back.
    EXPECT_EQ(pool->Alloc(), objects[1]);
    EXPECT_EQ(pool->Alloc(), nullptr);
    for (void* object : objects)
        pool->Free(object);

    // Nothing at all to start with and no growth: never an object.
    auto empty = MakePool(0, 0);
    EXPECT_EQ(empty->Alloc(), nullptr);
    EXPECT_EQ(empty->GetBlockCount(), 0);
}

TEST_F(MemoryManagerTest, FailedBlockIsLoggedAndGivesNull)
{
    test::LogCapture log;
    // An initial count of 0 puts off the first block until Alloc, where the failure can be
    // observed as null with the counts unchanged.
    CPoolMemoryManager pool(std::make_unique<TClassTraits<pooltest::Huge>>(), 0, 16, 0);
    EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_TRUE(log.Contains("CPoolMemoryManager: No Memory for block of 16 pooltest::Huge, total size ")) << log.Text();
    EXPECT_EQ(pool.GetLiveCount(), 0);
    EXPECT_EQ(pool.GetTotalCount(), 0);
}

TEST_F(MemoryManagerTest, ClearWithLiveObjectsChangesNothing)
{
    auto pool = MakePool(2, 2);
    auto* kept = static_cast<pooltest::ControlOp*>(pool->Alloc());
    *kept = pooltest::ControlOp{{1.5f, 2.5f, 3.5f}};
    // With the object above this makes four live ones, two in each block.
    for (int i = 0; i < 3; ++i)
        pool->Alloc();
    ASSERT_EQ(pool->GetBlockCount(), 2);

    test::LogCapture log;
    pool->Clear();
    EXPECT_TRUE(log.Contains("CPoolMemoryManager: 4 objects still allocated in pool pooltest::ControlOp!")) << log.Text();
    EXPECT_FALSE(log.Contains("clearing"));
    EXPECT_EQ(pool->GetBlockCount(), 2);
    EXPECT_EQ(pool->GetMaxLiveCount(), 4);
    // The object's memory must still be there with its contents, since its owner goes on using it.
    EXPECT_EQ(kept->m_values[2], 3.5f);
}

TEST_F(MemoryManagerTest, ObjectsSmallerThanAPointerStillChain)
{
    // A char takes one byte, less than a pointer. Twelve objects need three blocks of five, and
    // writing to them must not disturb the pool's own bookkeeping.
    CPoolMemoryManager pool(std::make_unique<TClassTraits<char>>(), 5, 5, 0);
    std::set<char*> objects;
    for (int i = 0; i < 12; ++i)
    {
        auto* c = static_cast<char*>(pool.Alloc());
        ASSERT_NE(c, nullptr);
        *c = char('a' + i);
        objects.insert(c);
    }
    EXPECT_EQ(objects.size(), 12u);
    for (char* c : objects)
        pool.Free(c);
    pool.Clear();
    EXPECT_EQ(pool.GetTotalCount(), 5);
}

TEST_F(MemoryManagerTest, ManagerOwnsRegisteredPools)
{
    CMemoryManager manager;
    // A refused pool is not kept: the index is negative, and the caller has already given up its
    // ownership.
    EXPECT_FALSE(manager.RegisterPool(-1, MakePool(1, 1)));
    ASSERT_TRUE(manager.RegisterPool(1, MakePool(16, 8)));
    // Registering index 1 leaves index 0 empty. Empty and out-of-range places both answer null.
    EXPECT_EQ(manager.GetPool(0), nullptr);
    ASSERT_NE(manager.GetPool(1), nullptr);
    EXPECT_EQ(manager.GetPool(2), nullptr);
    EXPECT_EQ(manager.GetPool(-3), nullptr);

    // Borrowed from the manager: it stays valid across Reset, which clears the pool but does not
    // destroy it.
    CPoolMemoryManager* pool = manager.GetPool(1);
    void* objects[10];
    for (void*& object : objects)
        object = pool->Alloc();
    for (void* object : objects)
        pool->Free(object);
    test::LogCapture log;
    manager.Reset();
    EXPECT_TRUE(log.Contains("clearing pool pooltest::ControlOp to initial size 16 after max size of 10!")) << log.Text();
    EXPECT_EQ(pool->GetBlockCount(), 1);
}

} // namespace
