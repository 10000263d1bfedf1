// Thread locks: the abstract lock, the critical-section lock and the process-wide lock factory
// through which every lock of the engine is made. Locks are recursive and never fail: Lock waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class CBaseQZThreadLock
{
public:
    virtual ~CBaseQZThreadLock() = default;
    // Waits for the lock whatever bWait says; true.
    virtual bool Lock(bool bWait) = 0;
    // True when this call freed the lock (the count was 1).
    virtual bool Unlock() = 0;
    virtual bool IsLocked() const = 0;
};

// A recursive critical section with a lock count; the same thread may lock again.
class CMSThreadLock : public CBaseQZThreadLock
{
public:
    bool Lock(bool bWait) override;
    // False without changing anything when the calling thread does not hold the lock.
    bool Unlock() override;
    bool IsLocked() const override { return m_lockCount.load(std::memory_order_acquire) > 0; }

private:
    std::recursive_mutex m_criticalSection;
    // Changed only by the holder, while it holds the critical section.
    std::atomic<int32_t> m_lockCount{0};
    std::atomic<std::thread::id> m_owner{};
};

using ThreadLockFactory = std::unique_ptr<CBaseQZThreadLock> (*)();

// The initial lock factory: a new CMSThreadLock.
std::unique_ptr<CBaseQZThreadLock> CreateThreadLock();
// A new lock from the current factory.
std::unique_ptr<CBaseQZThreadLock> NewThreadLock();
// Replaces the factory (null restores CreateThreadLock) and returns the previous one.
ThreadLockFactory SetThreadLockFactory(ThreadLockFactory factory);
