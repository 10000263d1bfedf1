/*
 * Runs tasks either on one shared worker thread or on a thread of their own, passing Run the
 * seconds since the previous pass. A shared task waits in a queue, moves to the worker's map at
 * the start of a pass and is deleted in a later pass once finished; a task with its own thread
 * hangs on a record until that thread deletes it. Where the queue and map locks are held together,
 * the queue lock is taken first. The map of own-thread records has no lock, so the calls that add,
 * find, remove and clean up tasks belong on one thread.
 */
#include "core/TaskManager.h"

#include "core/Log.h"
#include "platform/winmm/Time.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
constexpr std::chrono::milliseconds kTaskTick{10};
constexpr float kSharedWorkerPriority = 1.0f;

float SecondsBetween(uint32_t last, uint32_t now)
{
    // Unsigned subtraction survives the wrap of the millisecond clock: from 0xFFFFFFF6 to
    // 0x00000005 is 15 ms, giving 0.015.
    return float(now - last) * 0.001f;
}
} // namespace

bool CTaskObject::LockTask(bool bWait)
{
    if (IsFinished())
        return false;
    if (!m_lock)
        return true;
    m_lock->Lock(bWait);
    // It may have been finished while we waited; a finished task is nobody's to hold.
    if (IsFinished())
    {
        m_lock->Unlock();
        return false;
    }
    return true;
}

bool CTaskObject::UnlockTask()
{
    return m_lock ? m_lock->Unlock() : true;
}

int32_t TaskThreadPriority(float priority)
{
    // NaN would pass through clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(priority))
        priority = 0.5f;
    priority = std::clamp(priority, 0.0f, 1.0f);
    // Rounds to one of five levels from -2 to 2: 0.3 gives floor(1.7) - 2 = -1, 0.5 gives 0 and
    // 1.0 gives 2.
    return int32_t(std::floor(priority * 4.0f + 0.5f)) - 2;
}

bool CreateTaskThread(platform::Thread& thread, platform::ThreadFunction function, void* argument,
                      uint32_t stackSize, float priority)
{
    return thread.Start(function, argument, stackSize, TaskThreadPriority(priority));
}

CTaskManager::CTaskManager() : m_mapLock(NewThreadLock()), m_queueLock(NewThreadLock())
{
    // Both flags are set before the thread starts, because the worker leaves its loop as soon as
    // it reads m_running as false. A failed start clears them, so that RemoveTask does not wait
    // for a pass that cannot come.
    m_running = true;
    m_workerAlive = true;
    if (!CreateTaskThread(m_worker, SharedWorker, this, 0, kSharedWorkerPriority))
    {
        DebugPrintf("CTaskManager::CTaskManager -- could not start the shared worker thread!\n");
        m_running = false;
        m_workerAlive = false;
    }
}

void CTaskManager::COwnThreadRecord::RequestStop()
{
    {
        // Changing the flag under the mutex keeps the notification from falling between the
        // waiter's check and its sleep, which would cost it the rest of the tick.
        std::lock_guard<std::mutex> hold(m_wakeMutex);
        m_stopRequest.store(true, std::memory_order_release);
    }
    m_wake.notify_all();
}

CTaskManager::~CTaskManager()
{
    Shutdown();
}

void CTaskManager::SharedWorker(void* argument)
{
    auto* manager = static_cast<CTaskManager*>(argument);
    uint32_t last = platform::timeGetTime();
    while (manager->m_running.load(std::memory_order_acquire))
    {
        uint32_t now = platform::timeGetTime();
        // The pass runs without m_wakeMutex, so RemoveTask can post a request meanwhile; the wait
        // below then returns at once and another pass follows.
        manager->RunSharedTasks(SecondsBetween(last, now));
        last = now;
        std::unique_lock<std::mutex> hold(manager->m_wakeMutex);
        manager->m_passDone.notify_all();
        manager->m_wake.wait_for(hold, kTaskTick,
                                 [manager] {
                                     return manager->m_passRequested ||
                                            !manager->m_running.load(std::memory_order_acquire);
                                 });
        manager->m_passRequested = false;
    }
    {
        // A remover tests m_workerAlive under this mutex, so it either sees the change or is
        // already asleep when the notification comes.
        std::lock_guard<std::mutex> hold(manager->m_wakeMutex);
        manager->m_workerAlive.store(false, std::memory_order_release);
    }
    manager->m_passDone.notify_all();
}

void CTaskManager::RunSharedTasks(float elapsedSeconds)
{
    // Both locks are held during the move, so a lookup that tries the queue and then the map
    // cannot miss a task in transit.
    m_queueLock->Lock(true);
    m_mapLock->Lock(true);
    for (CTaskObject* task : m_queue)
        m_sharedTasks[task->m_id] = task;
    m_queue.clear();
    m_mapLock->Unlock();
    m_queueLock->Unlock();

    // Only this thread inserts into or erases from the map, so it may walk it unlocked.
    for (auto entry = m_sharedTasks.begin(); entry != m_sharedTasks.end();)
    {
        CTaskObject* task = entry->second;
        if (task->IsFinished())
        {
            // The task leaves the map before it is deleted, so no lookup can reach it while
            // DeleteTask waits for a holder, and the map lock is free during that wait.
            m_mapLock->Lock(true);
            entry = m_sharedTasks.erase(entry);
            m_mapLock->Unlock();
            DeleteTask(task);
            continue;
        }
        if (task->LockTask(true))
        {
            // A task that finishes itself inside Run stays in the map until the next pass erases
            // it.
            task->Run(elapsedSeconds);
            task->UnlockTask();
        }
        ++entry;
    }
}

void CTaskManager::OwnThread(void* argument)
{
    auto* record = static_cast<COwnThreadRecord*>(argument);
    // Only this thread changes m_task, so it reads it without the record's lock.
    CTaskObject* task = record->m_task;
    uint32_t last = platform::timeGetTime();
    while (!record->m_stopRequest.load(std::memory_order_acquire) && !task->IsFinished())
    {
        uint32_t now = platform::timeGetTime();
        if (task->LockTask(true))
        {
            task->Run(SecondsBetween(last, now));
            task->UnlockTask();
        }
        last = now;
        std::unique_lock<std::mutex> hold(record->m_wakeMutex);
        record->m_wake.wait_for(hold, kTaskTick,
                                [record] { return record->m_stopRequest.load(std::memory_order_acquire); });
    }

    // Detached under the record's lock, the main thread can no longer find it; whoever already
    // holds it keeps the task lock, which is waited for before the task is deleted.
    record->m_lock->Lock(true);
    record->m_task = nullptr;
    record->m_lock->Unlock();
    DeleteTask(task);
    record->m_threadAlive.store(false, std::memory_order_release);
}

// While the manager is running, the task must already be out of the queue, map or record, so that
// only a caller who found it earlier can still hold it.
void CTaskManager::DeleteTask(CTaskObject* task)
{
    // Taking the lock waits out whoever still holds the task from GetLockedTask.
    if (task->m_lock)
        task->m_lock->Lock(true);
    task->MarkFinished();
    if (task->m_lock)
        task->m_lock->Unlock();
    delete task;
}

// Takes ownership of the task, even on failure: when its thread cannot start, the task is deleted
// and -1 returned. After success another thread may delete it at any time, so callers should keep
// the id and go through GetLockedTask rather than keep the pointer.
int32_t CTaskManager::AddTask(CTaskObject* task, bool /*bWantLock*/, bool bOwnThread, float priority)
{
    if (!task)
        return -1;
    if (!task->m_lock)
        task->m_lock = NewThreadLock();
    int32_t id = m_nextId++;
    task->m_id = id;

    if (bOwnThread)
    {
        // The thread keeps a raw pointer to the record; since it is allocated separately, moving
        // the unique_ptr into the map leaves its address unchanged. Its fields are filled in
        // before the thread starts reading them.
        auto record = std::make_unique<COwnThreadRecord>();
        record->m_lock = NewThreadLock();
        record->m_task = task;
        record->m_id = id;
        if (!CreateTaskThread(record->m_thread, OwnThread, record.get(), 0, priority))
        {
            DebugPrintf("CTaskManager::AddTask -- could not start a thread for task %d!\n", id);
            delete task;
            return -1;
        }
        m_ownThreadTasks[id] = std::move(record);
        return id;
    }

    m_queueLock->Lock(true);
    m_queue.push_back(task);
    m_queueLock->Unlock();
    return id;
}

// Searches in the order a shared task travels, queue and then map, and tries the own-thread
// records last. A task that is returned is locked, and the caller must call UnlockTask, or its
// runner stalls. Unknown and finished tasks both give null.
CTaskObject* CTaskManager::GetLockedTask(int32_t id)
{
    CTaskObject* found = nullptr;
    bool locked = false;

    m_queueLock->Lock(true);
    auto queued =
        std::find_if(m_queue.begin(), m_queue.end(), [id](CTaskObject* task) { return task->m_id == id; });
    if (queued != m_queue.end())
    {
        found = *queued;
        locked = found->LockTask(true);
    }
    m_queueLock->Unlock();
    if (found)
        return locked ? found : nullptr;

    // The map lock is held while waiting for the task, so its runner cannot erase and delete it.
    m_mapLock->Lock(true);
    auto shared = m_sharedTasks.find(id);
    if (shared != m_sharedTasks.end())
    {
        found = shared->second;
        locked = found->LockTask(true);
    }
    m_mapLock->Unlock();
    if (found)
        return locked ? found : nullptr;

    auto own = m_ownThreadTasks.find(id);
    if (own == m_ownThreadTasks.end())
        return nullptr;
    COwnThreadRecord& record = *own->second;
    // With this lock held, OwnThread cannot detach and delete the task between the null check and
    // LockTask.
    record.m_lock->Lock(true);
    if (record.m_task && record.m_task->LockTask(true))
        found = record.m_task;
    record.m_lock->Unlock();
    return found;
}

bool CTaskManager::IsInSharedMap(int32_t id)
{
    m_mapLock->Lock(true);
    bool present = m_sharedTasks.count(id) != 0;
    m_mapLock->Unlock();
    return present;
}

// With bWait, the caller must not hold the task's lock or be inside its Run: the running thread
// needs that lock to delete the task, so the two would wait for each other. A task still queued
// has no runner yet and is deleted right here in either case.
bool CTaskManager::RemoveTask(int32_t id, bool bWait)
{
    CTaskObject* queuedTask = nullptr;
    m_queueLock->Lock(true);
    auto queued =
        std::find_if(m_queue.begin(), m_queue.end(), [id](CTaskObject* task) { return task->m_id == id; });
    if (queued != m_queue.end())
    {
        queuedTask = *queued;
        m_queue.erase(queued);
    }
    m_queueLock->Unlock();
    if (queuedTask)
    {
        bool stopped = !queuedTask->MarkFinished();
        DeleteTask(queuedTask);
        return stopped;
    }

    bool stopped = false;
    bool inShared = false;
    m_mapLock->Lock(true);
    auto shared = m_sharedTasks.find(id);
    if (shared != m_sharedTasks.end())
    {
        inShared = true;
        stopped = !shared->second->MarkFinished();
    }
    m_mapLock->Unlock();
    if (inShared)
    {
        if (!bWait)
            return stopped;
        // The worker lets it go in a pass, started now rather than at its next tick; without a worker
        // nobody ever would.
        std::unique_lock<std::mutex> hold(m_wakeMutex);
        m_passRequested = true;
        m_wake.notify_all();
        m_passDone.wait(hold, [this, id]
                        { return !m_workerAlive.load(std::memory_order_acquire) || !IsInSharedMap(id); });
        return stopped;
    }

    auto own = m_ownThreadTasks.find(id);
    if (own == m_ownThreadTasks.end())
        return false;
    COwnThreadRecord& record = *own->second;
    record.m_lock->Lock(true);
    // Gives true only while the task is unfinished and no stop was requested before, so a repeated
    // call returns false.
    stopped = record.m_task && !record.m_task->IsFinished() && !record.m_stopRequest.load();
    record.m_lock->Unlock();
    record.RequestStop();
    if (bWait)
    {
        // Without bWait the record stays in the map until CleanupFinished or Shutdown joins its
        // thread.
        record.m_thread.Join();
        m_ownThreadTasks.erase(own);
    }
    return stopped;
}

void CTaskManager::CleanupFinished()
{
    // A record goes only once its thread has ended: the thread writes into it until its last step.
    std::erase_if(m_ownThreadTasks,
                  [](const auto& entry)
                  {
                      COwnThreadRecord& record = *entry.second;
                      if (record.m_threadAlive.load(std::memory_order_acquire))
                          return false;
                      record.m_thread.Join();
                      return true;
                  });
}

void CTaskManager::Shutdown()
{
    {
        std::lock_guard<std::mutex> hold(m_wakeMutex);
        m_running.store(false, std::memory_order_release);
    }
    m_wake.notify_all();
    // Once the worker has ended, nothing else moves or erases shared tasks, so the map and queue
    // are walked below without their locks.
    m_worker.Join();
    m_workerAlive.store(false, std::memory_order_release);

    for (auto& [id, task] : m_sharedTasks)
        DeleteTask(task);
    m_sharedTasks.clear();
    for (CTaskObject* task : m_queue)
        DeleteTask(task);
    m_queue.clear();

    // Every thread is asked to stop before the first join, so they wind down together and the wait
    // is about that of the slowest, not the sum.
    for (auto& [id, record] : m_ownThreadTasks)
        record->RequestStop();
    for (auto& [id, record] : m_ownThreadTasks)
        record->m_thread.Join();
    m_ownThreadTasks.clear();
}
