/*
 * Checks how sound banks are preloaded in the background while the game plays from them or unloads
 * them. The first test calls the preload task's Run by hand, so its progress can be counted
 * exactly; the others give the sound manager a task manager and let the preload run alongside the
 * test. Numbered banks with a file for each cue let the tests see how far a preload has come and
 * how often files were loaded.
 */
#include "media/SoundTestSupport.h"

#include "core/TaskManager.h"
#include "media/ActiveSound.h"
#include "media/SoundBank.h"
#include "media/SoundFile.h"
#include "media/SoundManDX8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

using test::CueSpec;

class PreloadTest : public test::SoundFixture
{
protected:
    // A bank of count cues, each with a file of its own.
    void WriteNumberedBank(const std::string& name, int32_t count, uint32_t frames = 256)
    {
        std::vector<CueSpec> cues;
        for (int32_t i = 0; i < count; ++i)
        {
            char cue[32];
            // The cue's number is padded and the file's is not, so cue_07 plays Busy_7.wav.
            std::snprintf(cue, sizeof(cue), "cue_%02d", i);
            const std::string path = "data/sounds/" + name + "_" + std::to_string(i) + ".wav";
            m_dir.WriteFile(path, test::MakeWave(1, 22050, 16, test::MakeTone16(22050, frames, {440.0f})));
            cues.push_back(CueSpec(cue, {path}));
        }
        WriteBank(name, cues);
    }

    // Waits until the preload task has finished (it is gone from the task manager).
    bool WaitForPreload(CSoundManDX8& manager)
    {
        // Gives up after 2000 tries of 5 ms, about ten seconds. A task that is found comes back
        // locked and must be unlocked before the sleep.
        for (int i = 0; i < 2000; ++i)
        {
            CTaskObject* task = m_tasks.GetLockedTask(manager.GetPreloadTaskId());
            if (!task)
                return true;
            task->UnlockTask();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // A fixture member, so it outlives the managers that the test bodies create and hand it to.
    CTaskManager m_tasks;
};

TEST_F(PreloadTest, FiveCuesARunSoTwelveTakeThree)
{
    WriteNumberedBank("Twelve", 12);
    std::unique_ptr<CSoundBank> bank = CSoundBank::Load("Twelve");
    ASSERT_NE(bank, nullptr);
    CPreloadTask task;
    task.AddBank(bank.get());
    task.Run(0.01f);
    EXPECT_FALSE(task.IsFinished());
    // The first run takes cues 0 to 4, the second 5 to 9 and the third 10 and 11, so file 4 is
    // cached here and file 5 is not.
    EXPECT_NE(bank->FindCachedFile("data/sounds/Twelve_4.wav"), nullptr);
    EXPECT_EQ(bank->FindCachedFile("data/sounds/Twelve_5.wav"), nullptr);
    task.Run(0.01f);
    EXPECT_FALSE(task.IsFinished());
    task.Run(0.01f);
    EXPECT_TRUE(task.IsFinished());
    EXPECT_EQ(task.GetQueueSize(), 0u);
    EXPECT_NE(bank->FindCachedFile("data/sounds/Twelve_11.wav"), nullptr);
}

TEST_F(PreloadTest, APlayDuringThePreloadLoadsItsFileOnce)
{
    // Long files, 400000 bytes of PCM each, keep the preload busy while the cues below are played.
    WriteNumberedBank("Busy", 12, 200000);
    WriteBank("Default", {});
    CSoundManDX8 manager(nullptr, nullptr);
    manager.SetTaskManager(&m_tasks);
    // The count is shared by every wave file in the process, so only the difference counts.
    const uint32_t before = CWaveFile::GetLoadCount();
    manager.LoadBank("Busy", true);
    EXPECT_NE(manager.GetPreloadTaskId(), -1);
    for (const char* cue : {"cue_00", "cue_01", "cue_07", "cue_11"})
        EXPECT_NE(manager.PlayCue(manager.FindCue(cue), -1, 0, 0), -1);
    ASSERT_TRUE(WaitForPreload(manager));
    // One load for each file: the four cues played meanwhile and the preload share their files.
    EXPECT_EQ(CWaveFile::GetLoadCount() - before, 12u);
    const int32_t handle = manager.PlayCue(manager.FindCue("cue_07"), -1, 0, 0);
    EXPECT_EQ(manager.FindSound(handle)->m_owner,
              manager.GetBank(1)->FindCachedFile("data/sounds/Busy_7.wav"));
    EXPECT_EQ(CWaveFile::GetLoadCount() - before, 12u);
}

TEST_F(PreloadTest, UnloadingEveryBankWhileThePreloadRunsIsSafe)
{
    WriteNumberedBank("First", 20, 20000);
    WriteNumberedBank("Second", 20, 20000);
    WriteBank("Default", {});
    // Each of the three ways to unload gets two rounds, one early and one later: the delays are 0
    // and 9 ms, 3 and 12 ms, 6 and 15 ms.
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(round);
        auto manager = std::make_unique<CSoundManDX8>(nullptr, nullptr);
        manager->SetTaskManager(&m_tasks);
        manager->LoadBank("First", true);
        manager->LoadBank("Second", true);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        switch (round % 3)
        {
        case 0:
            // A null name unloads every bank, and no preload task may be left after it.
            manager->UnloadBank(nullptr);
            EXPECT_EQ(manager->GetPreloadTaskId(), -1);
            break;
        case 1:
            manager->UnloadBank("First"); // taken out of the queue
            manager->ReloadBanks();
            break;
        default:
            break; // the destructor unloads everything
        }
        manager.reset();
    }
    m_tasks.Shutdown();
}

} // namespace
