#include "core/ThreadLock.h"

namespace
{
std::atomic<ThreadLockFactory> g_threadLockFactory{CreateThreadLock};
}

bool CMSThreadLock::Lock(bool /*bWait*/)
{
    m_criticalSection.lock();
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m_lockCount.fetch_add(1, std::memory_order_release);
    return true;
}

bool CMSThreadLock::Unlock()
{
    // Only the holder may leave; another thread would release a section it does not own.
    if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return false;
    // The count drops while the section is still held, so the next holder never sees a stale count.
    bool freed = m_lockCount.fetch_sub(1, std::memory_order_release) == 1;
    if (freed)
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_criticalSection.unlock();
    return freed;
}

std::unique_ptr<CBaseQZThreadLock> CreateThreadLock()
{
    return std::make_unique<CMSThreadLock>();
}

std::unique_ptr<CBaseQZThreadLock> NewThreadLock()
{
    return g_threadLockFactory.load()();
}

ThreadLockFactory SetThreadLockFactory(ThreadLockFactory factory)
{
    return g_threadLockFactory.exchange(factory ? factory : CreateThreadLock);
}
