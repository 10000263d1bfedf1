// Win32 events as the engine waits on them: a flag with a mutex and a condition. An auto-reset
// event lets one waiter through per Set and clears itself; a manual-reset one stays set until Reset.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform
{

class Event
{
public:
    Event(bool bManualReset, bool bInitiallySet) : m_manualReset(bManualReset), m_set(bInitiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits until the event is set; an auto-reset event is cleared on the way out.
    void Wait();
    // False when the time ran out first.
    bool WaitFor(std::chrono::milliseconds timeout);
    bool IsSet();

    // Waits until a thread is blocked in Wait with the event clear: that thread has done all it was
    // woken for. False when the time ran out first.
    bool WaitForIdleWaiter(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_waiting;
    bool m_manualReset;
    bool m_set;
    int32_t m_waiters = 0;
};

} // namespace platform
