/*
 * Checks behaviour of the sound manager interface through a RecordingSoundMan: which instance
 * GetSoundMan returns, how cue ids are packed, and how playing sounds are found by category,
 * emitter key and handle. The fixture loads one bank of three cues with differing categories;
 * tests play them and follow the returned handles through stop, pause and finish. Registration is
 * shared by the process, so a manager must be gone before the registration test starts, which the
 * fixture ensures by owning its own as a member.
 */
#include "support/RecordingSoundMan.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace
{

using test::RecordingSoundMan;

TEST(SoundManTest, ProcessWideManagerIsTheFirstRegisteredUntilItIsDestroyed)
{
    EXPECT_EQ(GetSoundMan(), nullptr);
    auto first = std::make_unique<RecordingSoundMan>();
    EXPECT_EQ(GetSoundMan(), first.get());
    {
        RecordingSoundMan second;
        EXPECT_EQ(GetSoundMan(), first.get()); // one is registered already
    }
    EXPECT_EQ(GetSoundMan(), first.get()); // the second did not hold the registration
    first.reset();
    EXPECT_EQ(GetSoundMan(), nullptr);
}

TEST(SoundManTest, CueIdsPackTheBankAboveTheCue)
{
    EXPECT_EQ(MakeCueId(0, 0), 0);
    // The bank sits above the low 16 bits: 2 * 0x10000 + 5 = 0x20005.
    EXPECT_EQ(MakeCueId(2, 5), 0x20005);
    // The largest 16-bit cue index fills the low half without carrying into the bank.
    EXPECT_EQ(MakeCueId(1, 0xFFFF), 0x1FFFF);
    EXPECT_EQ(GetCueBankIndex(0x30007), 3);
    EXPECT_EQ(GetCueIndex(0x30007), 7);
    // The "no cue" value has to give -1 from both getters instead of being split into a bank and a
    // cue.
    EXPECT_EQ(GetCueBankIndex(SOUND_CUE_NONE), -1);
    EXPECT_EQ(GetCueIndex(SOUND_CUE_NONE), -1);
}

class SoundManBodies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sound.AddBank("misc", {"click", "theme", "crowd"});
        // Set before anything plays; click keeps the category AddBank gave it, which the tests
        // rely on not being music.
        sound.banks[0].cues[1].category = SOUND_CATEGORY_MUSIC;
        sound.banks[0].cues[2].category = SOUND_CATEGORY_AMBIENT;
        click = sound.FindCue("click");
        theme = sound.FindCue("theme");
        crowd = sound.FindCue("crowd");
    }

    RecordingSoundMan sound;
    int32_t click = -1, theme = -1, crowd = -1;
};

TEST_F(SoundManBodies, StopAllStopsEverySoundAndStopCategoryOnlyItsOwn)
{
    const int32_t a = sound.PlayCue(click, SOUND_EMITTER_NONE, 0, 0);
    const int32_t b = sound.PlayCue(theme, SOUND_EMITTER_NONE, 0, 0);
    // An emitter key on this one makes StopAll cover sounds with and without an emitter.
    const int32_t c = sound.PlayCue(crowd, 7, 0, 0);
    ASSERT_EQ(sound.GetSoundCount(), 3);

    sound.StopCategory(SOUND_CATEGORY_MUSIC);
    EXPECT_FALSE(sound.IsSoundPlaying(b));
    EXPECT_TRUE(sound.IsSoundPlaying(a));
    EXPECT_TRUE(sound.IsSoundPlaying(c));

    sound.StopAll();
    EXPECT_EQ(sound.GetSoundCount(), 0);
    EXPECT_FALSE(sound.IsSoundPlaying(a));
    EXPECT_FALSE(sound.IsSoundPlaying(c));
}

TEST_F(SoundManBodies, PauseCategoryPausesOnlyThatCategory)
{
    const int32_t a = sound.PlayCue(click, SOUND_EMITTER_NONE, 0, 0);
    const int32_t b = sound.PlayCue(theme, SOUND_EMITTER_NONE, 0, 0);
    sound.PauseCategory(SOUND_CATEGORY_MUSIC, true);
    EXPECT_TRUE(sound.voices[b].paused);
    EXPECT_FALSE(sound.voices[a].paused);
    sound.PauseCategory(SOUND_CATEGORY_MUSIC, false);
    EXPECT_FALSE(sound.voices[b].paused);
}

TEST_F(SoundManBodies, EmitterOperationsAddressEverySoundOfTheKey)
{
    const int32_t a = sound.PlayCue(click, 4, 0, 0);
    const int32_t b = sound.PlayCue(crowd, 4, 0, 0);
    const int32_t c = sound.PlayCue(click, 9, 0, 0);
    // If these two counted as emitters, the count below would exceed 2.
    sound.PlayCue(theme, SOUND_EMITTER_NONE, 0, 0);
    sound.PlayCue(theme, SOUND_EMITTER_NONE, 0, 0);

    EXPECT_EQ(sound.GetEmitterCount(), 2); // keys 4 and 9; sounds without an emitter have no key
    EXPECT_TRUE(sound.IsEmitterPlaying(4));
    EXPECT_FALSE(sound.IsEmitterPlaying(5));

    sound.StopEmitter(4);
    EXPECT_FALSE(sound.IsSoundPlaying(a));
    EXPECT_FALSE(sound.IsSoundPlaying(b));
    EXPECT_TRUE(sound.IsSoundPlaying(c));
    EXPECT_FALSE(sound.IsEmitterPlaying(4));
    EXPECT_EQ(sound.GetEmitterCount(), 1);
}

TEST_F(SoundManBodies, HandlesAreNeverReused)
{
    std::set<int32_t> seen;
    int32_t previous = 0;
    for (int i = 0; i < 5000; ++i)
    {
        const int32_t handle = sound.PlayCue(click, SOUND_EMITTER_NONE, 0, 0);
        // Starting from 0, each handle must exceed the one before. Finishing every sound before
        // the next play would expose an implementation that recycles freed slots.
        ASSERT_GT(handle, previous);
        ASSERT_TRUE(seen.insert(handle).second);
        sound.Finish(handle);
        previous = handle;
    }
    EXPECT_EQ(*seen.begin(), 1);
    // Handles of finished sounds must answer with the "none" values, not with data of a later
    // sound.
    for (int32_t handle : {1, 2, 4999})
    {
        EXPECT_FALSE(sound.IsSoundPlaying(handle));
        EXPECT_EQ(sound.GetSoundCue(handle), SOUND_CUE_NONE);
        EXPECT_EQ(sound.GetSoundEmitter(handle), SOUND_EMITTER_NONE);
    }
}

TEST_F(SoundManBodies, InterfaceDefaults)
{
    EXPECT_EQ(sound.GetCueLayer(theme), -1);
    EXPECT_EQ(sound.BeginVideoCapture("capture.avi", 30, nullptr), 0);
    sound.EndVideoCapture();
    EXPECT_EQ(sound.GetSoundCount(), 0);
    EXPECT_EQ(sound.GetEmitterCount(), 0);
}

} // namespace
