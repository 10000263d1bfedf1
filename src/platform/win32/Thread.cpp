/*
 * Runs functions on pthreads and turns priority levels into nice values, five units to a level,
 * counted from the main thread's nice value. Start passes a heap-allocated ThreadStart to
 * RunThread, which sets the priority from inside the new thread, since SetThreadPriority acts on
 * its caller, and then calls the function. Each successful Start is paired with one Join, made by
 * the owner or the destructor.
 */
#include "platform/win32/Thread.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace platform
{

namespace
{
// One Windows priority step in nice units.
constexpr int kNicePerLevel = 5;

struct ThreadStart
{
    ThreadFunction function;
    void* argument;
    int32_t priority;
};

// The main thread's nice value stands for the process priority class.
int ProcessNice()
{
    // -1 is a valid nice value, so only errno can tell a failure.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    return errno == 0 ? nice : 0;
}

void* RunThread(void* startPointer)
{
    ThreadStart start = *static_cast<ThreadStart*>(startPointer);
    delete static_cast<ThreadStart*>(startPointer);
    SetThreadPriority(start.priority);
    start.function(start.argument);
    return nullptr;
}
} // namespace

Thread::~Thread()
{
    Join();
}

bool Thread::Start(ThreadFunction function, void* argument, uint32_t stackSize, int32_t priority)
{
    // m_started stays true after the function returns, so Join must come before another Start.
    if (m_started || !function)
        return false;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    if (stackSize != 0)
        ::pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    auto* start = new ThreadStart{function, argument, priority};
    m_started = ::pthread_create(&m_handle, &attributes, RunThread, start) == 0;
    ::pthread_attr_destroy(&attributes);
    // RunThread never ran, so the block is still owned here.
    if (!m_started)
        delete start;
    return m_started;
}

void Thread::Join()
{
    if (!m_started)
        return;
    ::pthread_join(m_handle, nullptr);
    m_started = false;
}

bool SetThreadPriority(int32_t priority)
{
    priority = std::clamp(priority, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_HIGHEST);
    // With the process at 0, level 2 gives -10.
    int nice = std::clamp(ProcessNice() - priority * kNicePerLevel, -20, 19);
    // On Linux the nice value of PRIO_PROCESS with a thread id belongs to that thread alone.
    return ::setpriority(PRIO_PROCESS, id_t(::gettid()), nice) == 0;
}

int32_t GetThreadPriority()
{
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    if (errno != 0)
        return THREAD_PRIORITY_NORMAL;
    int steps = ProcessNice() - nice;
    // Rounds to the nearest level: 7 steps give 1, 8 give 2.
    int level = steps >= 0 ? (steps + kNicePerLevel / 2) / kNicePerLevel : -((-steps + kNicePerLevel / 2) / kNicePerLevel);
    return std::clamp<int32_t>(level, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_HIGHEST);
}

} // namespace platform
