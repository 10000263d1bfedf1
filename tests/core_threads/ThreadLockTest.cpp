/*
 * Checks the re-entrant thread lock, the replaceable factory that creates it, and the mapping from
 * a priority fraction to a thread level. The lock belongs to one thread at a time and counts its
 * holds; Unlock returns true only when the last hold is given back, and the tests lean on that
 * result throughout. One test swaps the global lock factory and has to put the old one back,
 * because locks created later would otherwise go through it too.
 */
#include "core/TaskManager.h"
#include "core/ThreadLock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{
// Yields between polls and gives up after 20 seconds, returning false so that the caller can fail.
template <class Condition> bool WaitFor(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(ThreadLock, SameThreadLocksAgain)
{
    auto lock = CreateThreadLock();
    EXPECT_FALSE(lock->IsLocked());
    EXPECT_TRUE(lock->Lock(true));
    // Passing false asks not to wait; the owning thread succeeds anyway because it only adds a
    // hold.
    EXPECT_TRUE(lock->Lock(false));
    EXPECT_TRUE(lock->Lock(true));
    EXPECT_TRUE(lock->IsLocked());
    // Three holds need three unlocks, which return false, false and true.
    EXPECT_FALSE(lock->Unlock());
    EXPECT_FALSE(lock->Unlock());
    EXPECT_TRUE(lock->IsLocked());
    EXPECT_TRUE(lock->Unlock());
    EXPECT_FALSE(lock->IsLocked());
    // Not held: nothing to give back.
    EXPECT_FALSE(lock->Unlock());
}

TEST(ThreadLock, OtherThreadWaitsUntilTheLastUnlock)
{
    auto lock = CreateThreadLock();
    lock->Lock(true);
    // The second hold means that one unlock is not enough to let the other thread in.
    lock->Lock(true);

    std::atomic<bool> acquired{false};
    std::atomic<bool> release{false};
    std::atomic<bool> otherUnlockFreed{false};
    std::thread other([&] {
        lock->Lock(true);
        acquired = true;
        // Keeps the lock held while the main thread checks that it can neither see it free nor
        // release it.
        WaitFor([&] { return release.load(); });
        otherUnlockFreed = lock->Unlock();
    });

    EXPECT_FALSE(lock->Unlock());
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(lock->Unlock());
    ASSERT_TRUE(WaitFor([&] { return acquired.load(); }));
    EXPECT_TRUE(lock->IsLocked());
    // The holder is the other thread: this one cannot release its lock.
    EXPECT_FALSE(lock->Unlock());
    EXPECT_TRUE(lock->IsLocked());
    release = true;
    other.join();
    EXPECT_TRUE(otherUnlockFreed);
    EXPECT_FALSE(lock->IsLocked());
}

TEST(ThreadLock, EveryUnlockOfASingleLockFreesIt)
{
    // Were the count dropped after leaving, the next holder could see a count of 2 and keep it.
    auto lock = CreateThreadLock();
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::atomic<int> keptLocked{0};
    // Deliberately not atomic: only the lock protects it, so lost increments would leave the total
    // below 4 * 20000 = 80000.
    int64_t guarded = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                lock->Lock(true);
                ++guarded;
                if (!lock->Unlock())
                    ++keptLocked;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(keptLocked, 0);
    EXPECT_EQ(guarded, int64_t(kThreads) * kRounds);
    EXPECT_FALSE(lock->IsLocked());
}

// Global because the factory is a plain function and has nowhere else to keep a count.
std::atomic<int> g_locksMade{0};
std::unique_ptr<CBaseQZThreadLock> CountingFactory()
{
    ++g_locksMade;
    return CreateThreadLock();
}

TEST(ThreadLock, EveryLockComesFromTheFactory)
{
    ThreadLockFactory previous = SetThreadLockFactory(CountingFactory);
    g_locksMade = 0;
    {
        CTaskManager manager;
        // The manager makes two locks for itself, and adding a task brings one more.
        EXPECT_EQ(g_locksMade, 2);
        manager.AddTask(new CTaskObject, true, false, 0.5f);
        EXPECT_EQ(g_locksMade, 3);
    }
    // Setting a factory returns the one it replaces, so this restores the old one and also checks
    // which was active.
    EXPECT_EQ(SetThreadLockFactory(previous), CountingFactory);
    EXPECT_EQ(SetThreadLockFactory(nullptr), CreateThreadLock);
}

TEST(TaskThread, PriorityFractionMapsToWindowsLevels)
{
    struct Case
    {
        float m_priority;
        int32_t m_level;
    };
    // The fractions in range match rounding to the nearest quarter: 0.1 goes down to 0 and gives
    // -2, while 0.2 goes up to 0.25 and gives -1. Values outside 0 to 1 are held to the end
    // levels, and NaN gives the middle level 0.
    const Case cases[] = {
        {0.0f, -2}, {0.25f, -1}, {0.5f, 0}, {0.75f, 1}, {1.0f, 2}, {0.1f, -2}, {0.2f, -1}, {0.6f, 0},
        {0.9f, 2}, {-3.0f, -2}, {7.0f, 2}, {std::nanf(""), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TaskThreadPriority(c.m_priority), c.m_level) << c.m_priority;
}

} // namespace
