// Threads as the engine starts them: a function with one argument, a stack size and a Windows
// priority level (-2 lowest .. 2 highest). Priorities map to the thread's nice value; raising one
// needs privileges on Linux, so setting a priority is best effort and never stops a thread.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace platform
{

constexpr int32_t THREAD_PRIORITY_LOWEST = -2;
constexpr int32_t THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int32_t THREAD_PRIORITY_NORMAL = 0;
constexpr int32_t THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int32_t THREAD_PRIORITY_HIGHEST = 2;

using ThreadFunction = void (*)(void* argument);

// One joinable thread. The destructor joins a thread that was started and not joined yet.
class Thread
{
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs function(argument) on a new thread at the given priority; stackSize 0 takes the default.
    // False when no thread could be made (or one is already running here).
    bool Start(ThreadFunction function, void* argument, uint32_t stackSize, int32_t priority);
    // Waits until the thread has ended; nothing when none was started.
    void Join();
    bool IsStarted() const { return m_started; }

private:
    pthread_t m_handle{};
    bool m_started = false;
};

// Sets the calling thread's priority; false when the system refuses (nothing else changes).
bool SetThreadPriority(int32_t priority);
// The calling thread's priority relative to the process, -2 .. 2.
int32_t GetThreadPriority();

} // namespace platform
