#include "core/TaskManager.h"
#include "core/ThreadLock.h"

#include <atomic>
#include <benchmark/benchmark.h>

static void BM_LockUnlock(benchmark::State& state)
{
    auto lock = CreateThreadLock();
    for (auto _ : state)
    {
        lock->Lock(true);
        benchmark::DoNotOptimize(lock->Unlock());
    }
}
BENCHMARK(BM_LockUnlock);

static void BM_LockUnlockRecursive(benchmark::State& state)
{
    auto lock = CreateThreadLock();
    lock->Lock(true);
    for (auto _ : state)
    {
        lock->Lock(true);
        benchmark::DoNotOptimize(lock->Unlock());
    }
    lock->Unlock();
}
BENCHMARK(BM_LockUnlockRecursive);

// Every thread takes the one shared lock: throughput under contention.
static void BM_LockUnlockContended(benchmark::State& state)
{
    static std::unique_ptr<CBaseQZThreadLock> lock;
    if (state.thread_index() == 0)
        lock = CreateThreadLock();
    for (auto _ : state)
    {
        lock->Lock(true);
        benchmark::DoNotOptimize(lock->Unlock());
    }
    if (state.thread_index() == 0)
        state.SetItemsProcessed(int64_t(state.iterations()) * state.threads());
}
BENCHMARK(BM_LockUnlockContended)->Threads(2)->Threads(4);

// The main thread's way to a task that its thread is running.
static void BM_GetLockedTask(benchmark::State& state)
{
    CTaskManager manager;
    int32_t id = manager.AddTask(new CTaskObject, true, true, 0.5f);
    for (auto _ : state)
    {
        CTaskObject* task = manager.GetLockedTask(id);
        benchmark::DoNotOptimize(task);
        if (task)
            task->UnlockTask();
    }
}
BENCHMARK(BM_GetLockedTask);

// A manager's whole life with one shared and one own-thread task: start-up, one removal that waits,
// shut-down. Wall time (not CPU time) shows whether anything sits out a worker's tick.
static void BM_TaskManagerLifeWithWaits(benchmark::State& state)
{
    for (auto _ : state)
    {
        CTaskManager manager;
        const int32_t shared = manager.AddTask(new CTaskObject, true, false, 0.5f);
        manager.AddTask(new CTaskObject, true, true, 0.5f);
        manager.RemoveTask(shared, true);
    }
}
BENCHMARK(BM_TaskManagerLifeWithWaits)->Unit(benchmark::kMicrosecond)->UseRealTime();
