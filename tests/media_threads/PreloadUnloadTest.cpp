// Unloading one bank by name while it waits in the preload queue behind another: it leaves the
// queue before it goes, so that the preload, run to its end, never reaches the freed bank.
#include "media/SoundTestSupport.h"

#include "core/TaskManager.h"
#include "media/SoundBank.h"
#include "media/SoundFile.h"
#include "media/SoundManDX8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <strings.h>
#include <thread>

namespace
{

using test::CueSpec;

class PreloadUnloadTest : public test::SoundFixture
{
protected:
    void WriteNumberedBank(const std::string& name, int32_t count, uint32_t frames)
    {
        std::vector<CueSpec> cues;
        for (int32_t i = 0; i < count; ++i)
        {
            char cue[32];
            std::snprintf(cue, sizeof(cue), "%s_%02d", name.c_str(), i);
            const std::string path = "data/sounds/" + name + "_" + std::to_string(i) + ".wav";
            m_dir.WriteFile(path, test::MakeWave(1, 22050, 16, test::MakeTone16(22050, frames, {440.0f})));
            cues.push_back(CueSpec(cue, {path}));
        }
        WriteBank(name, cues);
    }

    // Waits until the preload task has finished (it is gone from the task manager).
    bool WaitForPreload(CSoundManDX8& manager)
    {
        for (int i = 0; i < 4000; ++i)
        {
            CTaskObject* task = m_tasks.GetLockedTask(manager.GetPreloadTaskId());
            if (!task)
                return true;
            task->UnlockTask();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Whether the preload task still holds the bank in its queue (the pointer is only compared).
    bool Queued(CSoundManDX8& manager, const CSoundBank* bank)
    {
        CTaskObject* found = m_tasks.GetLockedTask(manager.GetPreloadTaskId());
        if (!found)
            return false;
        auto* task = dynamic_cast<CPreloadTask*>(found);
        const bool queued = task && task->IsQueued(bank);
        found->UnlockTask();
        return queued;
    }

    CSoundBank* Bank(CSoundManDX8& manager, const char* name)
    {
        for (int32_t i = 0; i < 8; ++i)
            if (CSoundBank* bank = manager.GetBank(i); bank && strcasecmp(bank->GetName().c_str(), name) == 0)
                return bank;
        return nullptr;
    }

    CTaskManager m_tasks;
};

TEST_F(PreloadUnloadTest, ABankUnloadedWhileQueuedIsNeverPreloaded)
{
    // Two hundred cues ahead of it: the preload takes five a run, a run every 10 ms, so it stays
    // on the first bank for far longer than the steps below take, however fast the loads are.
    WriteNumberedBank("Ahead", 200, 256);
    WriteNumberedBank("Behind", 6, 20000);
    WriteNumberedBank("Last", 3, 2000);
    WriteBank("Default", {});
    CSoundManDX8 manager(nullptr, nullptr);
    manager.SetTaskManager(&m_tasks);
    manager.LoadBank("Ahead", true);
    manager.LoadBank("Behind", true);
    manager.LoadBank("Last", true);
    ASSERT_NE(manager.GetPreloadTaskId(), -1);
    CSoundBank* behind = Bank(manager, "Behind");
    CSoundBank* last = Bank(manager, "Last");
    ASSERT_NE(behind, nullptr);
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(Queued(manager, behind)) << "still waiting behind the first bank";

    manager.UnloadBank("Behind");
    EXPECT_EQ(Bank(manager, "Behind"), nullptr);
    EXPECT_FALSE(Queued(manager, behind)) << "taken out of the queue";
    EXPECT_TRUE(Queued(manager, last) || last->FindCachedFile("data/sounds/Last_2.wav") != nullptr)
        << "the other banks stay queued";

    // The preload runs to its end over the banks that are left.
    ASSERT_TRUE(WaitForPreload(manager));
    CSoundBank* ahead = Bank(manager, "Ahead");
    ASSERT_NE(ahead, nullptr);
    EXPECT_NE(ahead->FindCachedFile("data/sounds/Ahead_199.wav"), nullptr);
    EXPECT_NE(last->FindCachedFile("data/sounds/Last_2.wav"), nullptr);
    EXPECT_NE(manager.PlayCue(manager.FindCue("Last_01"), -1, 0, 0), -1);
    m_tasks.Shutdown();
}

} // namespace
