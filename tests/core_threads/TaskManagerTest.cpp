/*
 * Runs the task manager with real threads and checks which thread runs a task, which one deletes
 * it, and what locking, removing and shutting down do in between. Probe tasks write what happens
 * to them into a shared record that outlives them, so a test can look at it after the manager has
 * deleted the task. Tests wait for a recorded event by polling with a time limit instead of
 * sleeping for a fixed time. Tasks are either shared, run in turn by one worker, or given a thread
 * of their own, and the two kinds differ in how removal and deletion work.
 */
#include "core/TaskManager.h"

#include "platform/win32/Thread.h"
#include "platform/winmm/Time.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Polls about once a millisecond and gives up after 20 seconds, so a lost event fails the test
// instead of hanging it. The condition is tested before the clock, so one that already holds
// returns at once.
template <class Condition> bool WaitFor(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What a probe task did, kept by the test beyond the task's deletion.
struct ProbeState
{
    // The atomics can be polled without a lock. The thread ids and the vectors are plain data
    // written by the running thread, and may be read only while holding m_lock.
    std::atomic<int> m_runs{0};
    std::atomic<bool> m_inRun{false};
    std::atomic<bool> m_destroyed{false};
    // Open by default, so runs pass straight through. A test that closes it before adding the task
    // keeps the runner inside Run.
    std::atomic<bool> m_gateOpen{true};
    // Starts at a value that is no thread priority level, so a run that never recorded one cannot
    // pass for a match.
    std::atomic<int32_t> m_threadPriority{99};
    std::mutex m_lock;
    std::thread::id m_runThread;
    std::thread::id m_deleteThread;
    std::vector<float> m_elapsed;
    std::vector<uint32_t> m_runTimes;
};

// A task that reports through its ProbeState. It co-owns the record with the test, so either may
// go first. The manager takes over the task itself, so tests create it with new and never delete
// it.
class ProbeTask : public CTaskObject
{
public:
    // Finishes itself after finishAfter runs (never with 0).
    ProbeTask(std::shared_ptr<ProbeState> state, int finishAfter = 0, std::vector<int>* order = nullptr,
              std::mutex* orderLock = nullptr, int name = 0)
        : m_state(std::move(state)), m_finishAfter(finishAfter), m_order(order), m_orderLock(orderLock), m_name(name)
    {
    }
    ~ProbeTask() override
    {
        {
            std::lock_guard<std::mutex> hold(m_state->m_lock);
            m_state->m_deleteThread = std::this_thread::get_id();
        }
        // Set after the thread id has been stored and the lock released, so a test that sees the
        // flag finds the id already there.
        m_state->m_destroyed = true;
    }
    // Records the thread, time and priority first, then waits at the gate, and counts the run
    // last. A count of n therefore means that n runs got past the gate with their data recorded.
    // The in-run flag is cleared after the count, so it can still be true for a moment when a test
    // sees the new count.
    void Run(float elapsedSeconds) override
    {
        m_state->m_inRun = true;
        {
            std::lock_guard<std::mutex> hold(m_state->m_lock);
            m_state->m_runThread = std::this_thread::get_id();
            m_state->m_elapsed.push_back(elapsedSeconds);
            m_state->m_runTimes.push_back(platform::timeGetTime());
        }
        m_state->m_threadPriority = platform::GetThreadPriority();
        if (m_order)
        {
            std::lock_guard<std::mutex> hold(*m_orderLock);
            m_order->push_back(m_name);
        }
        while (!m_state->m_gateOpen)
            std::this_thread::yield();
        int runs = ++m_state->m_runs;
        // With a limit of 3, the third run marks the task finished and the runner must not call it
        // again.
        if (m_finishAfter != 0 && runs >= m_finishAfter)
            SetFinished();
        m_state->m_inRun = false;
    }

private:
    std::shared_ptr<ProbeState> m_state;
    int m_finishAfter;
    // Not owned: the list and its lock belong to the test and must outlive the last run.
    std::vector<int>* m_order;
    std::mutex* m_orderLock;
    int m_name;
};

// Takes the lock because Run rewrites the id on every pass. Before the first run this gives the
// default id, which belongs to no thread.
std::thread::id RunThreadOf(ProbeState& state)
{
    std::lock_guard<std::mutex> hold(state.m_lock);
    return state.m_runThread;
}

std::thread::id DeleteThreadOf(ProbeState& state)
{
    std::lock_guard<std::mutex> hold(state.m_lock);
    return state.m_deleteThread;
}

TEST(TaskManager, NullTaskGivesMinusOne)
{
    CTaskManager manager;
    EXPECT_EQ(manager.AddTask(nullptr, true, false, 0.5f), -1);
    EXPECT_EQ(manager.AddTask(nullptr, false, true, 0.5f), -1);
    // The refused null tasks used up no id, so the first real task still gets 0.
    EXPECT_EQ(manager.AddTask(new CTaskObject, false, false, 0.5f), 0);
}

TEST(TaskManager, SharedTasksRunInQueueOrderOnTheWorker)
{
    CTaskManager manager;
    std::vector<int> order;
    std::mutex orderLock;
    std::vector<std::shared_ptr<ProbeState>> states;
    for (int i = 0; i < 6; ++i)
    {
        states.push_back(std::make_shared<ProbeState>());
        // Each task finishes after one run, so its name appears in the list exactly once. Ids
        // count up from 0 in the order of adding.
        EXPECT_EQ(manager.AddTask(new ProbeTask(states.back(), 1, &order, &orderLock, i), false, false, 0.5f), i);
    }
    for (auto& state : states)
        ASSERT_TRUE(WaitFor([&] { return state->m_destroyed.load(); }));
    // Reading without the lock is fine here: every task that could write to the list has been
    // destroyed.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (auto& state : states)
    {
        EXPECT_NE(RunThreadOf(*state), std::this_thread::get_id());
        EXPECT_EQ(RunThreadOf(*state), RunThreadOf(*states[0]));
        // Deleted by the worker that ran it.
        EXPECT_EQ(DeleteThreadOf(*state), RunThreadOf(*state));
    }
}

TEST(TaskManager, RunGetsTheRealElapsedSeconds)
{
    CTaskManager manager;
    auto state = std::make_shared<ProbeState>();
    manager.AddTask(new ProbeTask(state, 6), true, false, 0.5f);
    ASSERT_TRUE(WaitFor([&] { return state->m_destroyed.load(); }));
    std::lock_guard<std::mutex> hold(state->m_lock);
    ASSERT_EQ(state->m_elapsed.size(), 6u);
    // Each pass passes the time since the previous one, so they add up to the span of the runs.
    float sum = 0.0f;
    // Starts at 1 because the first value covers time before the first recorded run. Six runs have
    // five gaps between them.
    for (size_t i = 1; i < state->m_elapsed.size(); ++i)
    {
        EXPECT_GE(state->m_elapsed[i], 0.0f);
        sum += state->m_elapsed[i];
    }
    // The recorded times are whole milliseconds, hence the factor. They are taken at a slightly
    // different point than the manager's own measurement, so the sums are compared loosely.
    float span = float(state->m_runTimes.back() - state->m_runTimes.front()) * 0.001f;
    EXPECT_GT(sum, 0.0f);
    EXPECT_NEAR(sum, span, 0.1f);
}

TEST(TaskManager, OwnThreadTasksRunOnTheirOwnThreads)
{
    errno = 0;
    int processNice = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    CTaskManager manager;
    auto normal = std::make_shared<ProbeState>();
    auto lowest = std::make_shared<ProbeState>();
    auto shared = std::make_shared<ProbeState>();
    manager.AddTask(new ProbeTask(normal), true, true, 0.5f);
    manager.AddTask(new ProbeTask(lowest), true, true, 0.0f);
    // Shares the worker even though its priority is 0, so the third argument alone decides whether
    // a task gets its own thread.
    manager.AddTask(new ProbeTask(shared), true, false, 0.0f);
    for (auto* state : {normal.get(), lowest.get(), shared.get()})
        ASSERT_TRUE(WaitFor([&] { return state->m_runs >= 2; }));

    std::thread::id threads[] = {RunThreadOf(*normal), RunThreadOf(*lowest), RunThreadOf(*shared),
                                 std::this_thread::get_id()};
    // Compares all six pairs: the two own threads, the worker and the test's thread must all
    // differ.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NE(threads[i], threads[j]) << i << " " << j;

    EXPECT_EQ(normal->m_threadPriority, platform::THREAD_PRIORITY_NORMAL);
    // Lowering a priority needs no privilege, unless the process is already near the bottom.
    if (processNice <= 9)
    {
        EXPECT_EQ(lowest->m_threadPriority, platform::THREAD_PRIORITY_LOWEST);
    }
}

TEST(TaskManager, LockedTaskDoesNotRunUntilUnlocked)
{
    CTaskManager manager;
    auto ticker = std::make_shared<ProbeState>();
    auto shared = std::make_shared<ProbeState>();
    auto own = std::make_shared<ProbeState>();
    // A held shared task stalls the worker (locks always wait), so time is told on another thread.
    manager.AddTask(new ProbeTask(ticker), false, true, 0.5f);
    // The two ids stand for the two ways of running, and the same locking rules are checked for
    // both below.
    int32_t sharedId = manager.AddTask(new ProbeTask(shared), true, false, 0.5f);
    int32_t ownId = manager.AddTask(new ProbeTask(own), true, true, 0.5f);
    ASSERT_TRUE(WaitFor([&] { return shared->m_runs >= 1 && own->m_runs >= 1; }));
    EXPECT_EQ(manager.GetLockedTask(1234), nullptr);
    EXPECT_EQ(manager.GetLockedTask(-1), nullptr);

    for (auto [id, state] : {std::pair{sharedId, shared}, std::pair{ownId, own}})
    {
        // A task found this way comes back locked by the calling thread, and its runner is kept
        // out until UnlockTask is called.
        CTaskObject* task = manager.GetLockedTask(id);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->GetId(), id);
        // The runner holds the same lock during Run, so getting the task also means that no run is
        // in progress.
        EXPECT_FALSE(state->m_inRun);
        int runs = state->m_runs;
        int tick = ticker->m_runs;
        // Several passes go by while the task is held.
        EXPECT_TRUE(WaitFor([&] { return ticker->m_runs >= tick + 3; }));
        EXPECT_EQ(state->m_runs, runs);
        EXPECT_FALSE(state->m_inRun);
        EXPECT_TRUE(task->UnlockTask());
        // The structured binding is copied into a named capture, since C++17 does not allow a
        // lambda to capture one directly. A new run shows that the unlock let the runner back in.
        ASSERT_TRUE(WaitFor([&, state = state] { return state->m_runs > runs; }));
    }
}

TEST(TaskManager, FinishedTaskIsNotHandedOut)
{
    CTaskManager manager;
    auto state = std::make_shared<ProbeState>();
    int32_t id = manager.AddTask(new ProbeTask(state), true, false, 0.5f);
    CTaskObject* task = manager.GetLockedTask(id);
    ASSERT_NE(task, nullptr);
    task->SetFinished();
    // The task is still held, so this count cannot change before the unlock.
    int runs = state->m_runs;
    // A finished task refuses even the thread that already holds it. The refusal adds no hold, so
    // the single unlock below releases it fully.
    EXPECT_FALSE(task->LockTask(true));
    // After this the runner may delete the task at any moment, so the pointer must not be used
    // again.
    EXPECT_TRUE(task->UnlockTask());
    // Whether or not the runner has deleted it yet, a finished task is not found.
    EXPECT_EQ(manager.GetLockedTask(id), nullptr);
    ASSERT_TRUE(WaitFor([&] { return state->m_destroyed.load(); }));
    // Finished while held, it never ran again.
    EXPECT_EQ(state->m_runs, runs);
}

TEST(TaskManager, RemovingAQueuedTaskDeletesItBeforeItRuns)
{
    CTaskManager manager;
    auto blocker = std::make_shared<ProbeState>();
    // Closed before the task is added, otherwise the first run could slip through.
    blocker->m_gateOpen = false;
    manager.AddTask(new ProbeTask(blocker), true, false, 0.5f);
    // While the worker is stuck in the blocker's Run, added tasks stay queued.
    ASSERT_TRUE(WaitFor([&] { return blocker->m_inRun.load(); }));

    auto queued = std::make_shared<ProbeState>();
    int32_t id = manager.AddTask(new ProbeTask(queued), true, false, 0.5f);
    CTaskObject* found = manager.GetLockedTask(id);
    ASSERT_NE(found, nullptr);
    // The lookup left the task locked, so it is given back before the removal.
    found->UnlockTask();
    EXPECT_TRUE(manager.RemoveTask(id, false));
    // Checked without waiting: a task the worker has not yet picked up is deleted inside
    // RemoveTask, by the calling thread.
    EXPECT_TRUE(queued->m_destroyed);
    EXPECT_EQ(DeleteThreadOf(*queued), std::this_thread::get_id());
    EXPECT_FALSE(manager.RemoveTask(id, true));
    EXPECT_EQ(manager.GetLockedTask(id), nullptr);

    // The worker has to get out of Run before the manager goes out of scope and stops it.
    blocker->m_gateOpen = true;
    // The further runs give the worker several passes in which it would have picked up the removed
    // task.
    ASSERT_TRUE(WaitFor([&] { return blocker->m_runs >= 3; }));
    EXPECT_EQ(queued->m_runs, 0);
}

TEST(TaskManager, RemovingASharedTaskLetsTheWorkerDeleteIt)
{
    CTaskManager manager;
    auto state = std::make_shared<ProbeState>();
    int32_t id = manager.AddTask(new ProbeTask(state), true, false, 0.5f);
    ASSERT_TRUE(WaitFor([&] { return state->m_runs >= 1; }));
    EXPECT_TRUE(manager.RemoveTask(id, true));
    // The id stops working as soon as RemoveTask returns, although the worker may delete the task
    // only later.
    EXPECT_EQ(manager.GetLockedTask(id), nullptr);
    ASSERT_TRUE(WaitFor([&] { return state->m_destroyed.load(); }));
    EXPECT_EQ(DeleteThreadOf(*state), RunThreadOf(*state));
    EXPECT_FALSE(manager.RemoveTask(id, true));
}

TEST(TaskManager, RemovingAnOwnThreadTaskWaitsForItsThread)
{
    CTaskManager manager;
    auto state = std::make_shared<ProbeState>();
    int32_t id = manager.AddTask(new ProbeTask(state), true, true, 0.5f);
    ASSERT_TRUE(WaitFor([&] { return state->m_runs >= 1; }));
    // With true as the second argument the call returns only after the task's thread has ended,
    // which is why the checks below need no polling.
    EXPECT_TRUE(manager.RemoveTask(id, true));
    // The thread has ended, so the task is gone and was deleted by that thread.
    EXPECT_TRUE(state->m_destroyed);
    EXPECT_EQ(DeleteThreadOf(*state), RunThreadOf(*state));
    EXPECT_EQ(manager.GetLockedTask(id), nullptr);
    EXPECT_FALSE(manager.RemoveTask(id, true));
}

TEST(TaskManager, RemovingAnOwnThreadTaskWithoutWaitingLeavesItToCleanup)
{
    CTaskManager manager;
    auto state = std::make_shared<ProbeState>();
    int32_t id = manager.AddTask(new ProbeTask(state), false, true, 0.5f);
    ASSERT_TRUE(WaitFor([&] { return state->m_runs >= 1; }));
    EXPECT_TRUE(manager.RemoveTask(id, false));
    // The first call already took the task out, so a second one finds nothing, even if the thread
    // is still winding down.
    EXPECT_FALSE(manager.RemoveTask(id, false));
    // Clean-up runs each tick while the thread winds down; it must never free a live record.
    ASSERT_TRUE(WaitFor([&] {
        // Called again on every poll, so it meets the thread in different stages of ending.
        manager.CleanupFinished();
        return state->m_destroyed.load();
    }));
    EXPECT_EQ(manager.GetLockedTask(id), nullptr);
}

TEST(TaskManager, TasksThatFinishThemselvesAreDeletedByTheirRunner)
{
    CTaskManager manager;
    auto shared = std::make_shared<ProbeState>();
    auto own = std::make_shared<ProbeState>();
    int32_t sharedId = manager.AddTask(new ProbeTask(shared, 3), true, false, 0.5f);
    int32_t ownId = manager.AddTask(new ProbeTask(own, 3), true, true, 0.5f);
    ASSERT_TRUE(WaitFor([&] {
        manager.CleanupFinished();
        return shared->m_destroyed && own->m_destroyed;
    }));
    // Exactly 3: finishing in the third run must prevent a fourth.
    EXPECT_EQ(shared->m_runs, 3);
    EXPECT_EQ(own->m_runs, 3);
    EXPECT_EQ(DeleteThreadOf(*own), RunThreadOf(*own));
    EXPECT_EQ(DeleteThreadOf(*shared), RunThreadOf(*shared));
    EXPECT_EQ(manager.GetLockedTask(sharedId), nullptr);
    EXPECT_EQ(manager.GetLockedTask(ownId), nullptr);
    EXPECT_FALSE(manager.RemoveTask(ownId, false));
}

TEST(TaskManager, ShutdownStopsAndDeletesEveryTask)
{
    std::vector<std::shared_ptr<ProbeState>> states;
    {
        CTaskManager manager;
        for (int i = 0; i < 3; ++i)
        {
            states.push_back(std::make_shared<ProbeState>());
            // Covers priorities 0.25, 0.5 and 0.75 and both values of the second argument.
            manager.AddTask(new ProbeTask(states.back()), i != 1, true, 0.25f * float(i + 1));
        }
        for (int i = 0; i < 2; ++i)
        {
            states.push_back(std::make_shared<ProbeState>());
            manager.AddTask(new ProbeTask(states.back()), true, false, 0.5f);
        }
        // Every task must have run once, or there would be no run thread to compare with the
        // deleting thread.
        for (auto& state : states)
            ASSERT_TRUE(WaitFor([&] { return state->m_runs >= 1; }));
        // Shut-down waits for every own thread, which deletes its own task.
        manager.Shutdown();
        // No polling: by the time Shutdown returns, both the own-thread and the shared tasks must
        // be gone.
        for (auto& state : states)
            EXPECT_TRUE(state->m_destroyed);
        // The first three entries are the tasks with their own threads.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(DeleteThreadOf(*states[size_t(i)]), RunThreadOf(*states[size_t(i)]));
    }
    // A task added after the shut-down is never run, and the destructor still frees it.
    auto late = std::make_shared<ProbeState>();
    {
        CTaskManager manager;
        manager.Shutdown();
        manager.AddTask(new ProbeTask(late), true, false, 0.5f);
    }
    EXPECT_TRUE(late->m_destroyed);
    EXPECT_EQ(late->m_runs, 0);
}

} // namespace
