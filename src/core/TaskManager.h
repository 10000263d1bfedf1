// Background tasks: objects whose Run the task manager calls about every 10 ms, either on its one
// shared worker thread or on a thread of their own. A task belongs to the manager once added and is
// deleted by the thread that ran it; the main thread reaches it only through GetLockedTask.
#pragma once

#include "core/ThreadLock.h"
#include "platform/win32/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CTaskObject
{
public:
    CTaskObject() = default;
    virtual ~CTaskObject() = default;
    CTaskObject(const CTaskObject&) = delete;
    CTaskObject& operator=(const CTaskObject&) = delete;

    // Called by the task's thread with the real seconds since its previous pass.
    virtual void Run(float /*elapsedSeconds*/) {}

    // False when the task is finished; otherwise locks it (true without a lock).
    bool LockTask(bool bWait);
    // True when this freed the lock; true without a lock.
    bool UnlockTask();

    int32_t GetId() const { return m_id; }
    bool IsFinished() const { return m_finished.load(std::memory_order_acquire); }
    // A task may finish itself; its runner deletes it afterwards.
    void SetFinished() { m_finished.store(true, std::memory_order_release); }
    // Marks the task finished and returns whether it already was.
    bool MarkFinished() { return m_finished.exchange(true, std::memory_order_acq_rel); }

protected:
    std::unique_ptr<CBaseQZThreadLock> m_lock;
    int32_t m_id = -1;
    std::atomic<bool> m_finished{false};

    friend class CTaskManager;
};

// Windows priority of a task thread: floor(priority x 4 + 0.5) - 2 for a priority 0 .. 1.
int32_t TaskThreadPriority(float priority);
// Starts function(argument) on thread at TaskThreadPriority(priority); false when it could not.
bool CreateTaskThread(platform::Thread& thread, platform::ThreadFunction function, void* argument,
                      uint32_t stackSize, float priority);

// Adding, finding, removing and clean-up are called from the main thread. Lock order where both
// manager locks are held: queue lock, then map lock.
class CTaskManager
{
public:
    CTaskManager();
    ~CTaskManager();
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    // Takes the task over and returns its id; -1 for a null task. Every added task gets a lock, so
    // that GetLockedTask can hold it against its runner.
    int32_t AddTask(CTaskObject* task, bool bWantLock, bool bOwnThread, float priority);
    // The task locked (release it with UnlockTask), or null when it is unknown or finished.
    CTaskObject* GetLockedTask(int32_t id);
    // Stops the task; true when it was not finished yet. bWait returns once its runner let it go.
    bool RemoveTask(int32_t id, bool bWait);
    // Frees the records of own-thread tasks whose thread has ended.
    void CleanupFinished();
    // Stops the worker and every own-thread task and deletes all tasks; also run by the destructor.
    void Shutdown();

private:
    struct COwnThreadRecord
    {
        std::atomic<bool> m_stopRequest{false};
        std::atomic<bool> m_threadAlive{true};
        // Guards m_task between the record's thread and the main thread.
        std::unique_ptr<CBaseQZThreadLock> m_lock;
        CTaskObject* m_task = nullptr;
        int32_t m_id = -1;
        platform::Thread m_thread;
        // The thread's pause between passes ends early on a stop request.
        std::mutex m_wakeMutex;
        std::condition_variable m_wake;

        void RequestStop();
    };

    // One pass of the shared worker: moves queued tasks in, deletes finished ones, runs the rest.
    void RunSharedTasks(float elapsedSeconds);
    bool IsInSharedMap(int32_t id);
    static void SharedWorker(void* manager);
    static void OwnThread(void* record);
    // Waits until nobody holds the task, marks it finished and deletes it; it must be out of every
    // table already.
    static void DeleteTask(CTaskObject* task);

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_workerAlive{false};
    // The worker pauses between passes on m_wake, so that shut-down and a waiting removal need not
    // sit out its tick; m_passDone tells a waiting removal that a pass has ended.
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    std::condition_variable m_passDone;
    bool m_passRequested = false;
    std::unique_ptr<CBaseQZThreadLock> m_mapLock;
    std::unique_ptr<CBaseQZThreadLock> m_queueLock;
    std::map<int32_t, std::unique_ptr<COwnThreadRecord>> m_ownThreadTasks;
    // Ordered by id, so a pass runs tasks in the order they were added.
    std::map<int32_t, CTaskObject*> m_sharedTasks;
    int32_t m_nextId = 0;
    std::vector<CTaskObject*> m_queue;
    platform::Thread m_worker;
};
