/*
 * Blocks and wakes threads on one flag; the flag and the waiter count change only under the mutex.
 */
#include "platform/win32/Event.h"

namespace platform
{

void Event::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
    }
    // Waking one is enough for auto-reset: the first waiter through clears the flag, and others
    // would only sleep again.
    if (m_manualReset)
        m_changed.notify_all();
    else
        m_changed.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

void Event::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiters;
    m_waiting.notify_all();
    m_changed.wait(lock, [this] { return m_set; });
    --m_waiters;
    if (!m_manualReset)
        m_set = false;
}

bool Event::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiters;
    m_waiting.notify_all();
    const bool bSet = m_changed.wait_for(lock, timeout, [this] { return m_set; });
    --m_waiters;
    if (bSet && !m_manualReset)
        m_set = false;
    return bSet;
}

bool Event::IsSet()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

bool Event::WaitForIdleWaiter(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A woken waiter stays counted until it retakes the mutex, so the flag must be clear as well.
    return m_waiting.wait_for(lock, timeout, [this] { return m_waiters > 0 && !m_set; });
}

} // namespace platform
