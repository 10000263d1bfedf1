/*
 * Drives CSoundManDX8 against a recording DirectSound backend and checks both the manager's
 * answers and the calls that reach the device. Most tests write a "Default" bank, make a manager
 * that loads it, play cues through a helper that remembers which buffer each handle got, and then
 * move time on with Tick. Tick takes an absolute time in seconds, and fades, range checks, lost
 * buffers and finished voices are dealt with there. Failures are injected by call name into the
 * backend shared by the managers of one test. The free functions for volume, fades and regions are
 * tested alone first.
 */
#include "SoundTestSupport.h"

#include "app/Settings.h"
#include "core/Camera.h"
#include "media/ActiveSound.h"
#include "media/SoundBank.h"
#include "media/SoundFile.h"
#include "media/SoundManDX8.h"
#include "platform/bink/Bink.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace
{

using platform::CRecordingDSBackend;
using test::CueSpec;

constexpr const char* MONO = "data/sounds/mono.wav";
// The channel count decides how a positioned cue is handled: the tests below expect a mono file to
// get a 3-D buffer and a stereo file to be attenuated and panned by the manager.
constexpr const char* STEREO = "data/sounds/stereo.wav";

class SoundManDX8Test : public test::SoundFixture
{
protected:
    // Both waves are on disk before the test body runs, so a bank can name them without further
    // set-up.
    SoundManDX8Test()
    {
        WriteTone(MONO);
        m_dir.WriteFile(STEREO, test::MakeWave(2, 22050, 16, test::MakeTone16(22050, 256, {440.0f, 660.0f})));
    }

    // Writes "Default" with the cues and makes the manager.
    std::unique_ptr<CSoundManDX8> Make(const std::vector<CueSpec>& cues)
    {
        // The constructor loads "Default" by itself, so the bank has to be written first. Backend
        // results meant to affect start-up must likewise be set before this helper is called.
        WriteBank("Default", cues);
        return std::make_unique<CSoundManDX8>(nullptr, nullptr);
    }

    // Gives the backend's state for the buffer of a live handle. The handle must come from Play,
    // which records its buffer. The result is a reference into the backend, so later changes show
    // through it; copy a value to compare before and after.
    CRecordingDSBackend::VoiceState& Buffer(CSoundManDX8& manager, int32_t handle)
    {
        CActiveSound* voice = manager.FindSound(handle);
        EXPECT_NE(voice, nullptr);
        // Buffers are numbered in creation order; the voice's is found by its interface.
        for (auto& [id, state] : m_backend->voices)
            if (state.alive && voice && m_bufferOf[handle] == id)
                return state;
        return m_backend->voices[m_bufferOf[handle]];
    }

    int32_t Play(CSoundManDX8& manager, const char* cue, int32_t key = -1, C3DVector at = C3DVector())
    {
        // An unknown cue name becomes id -1 and is refused like any other bad id, so callers can
        // pass one to test a refusal.
        const int32_t handle = manager.PlayCueAt(manager.FindCue(cue), key, at, 0, 0);
        // Recorded at once, because the backend knows only its latest buffer and the next play
        // would replace that number.
        if (handle != -1)
            m_bufferOf[handle] = m_backend->GetLastBufferId();
        return handle;
    }

    uint32_t BufferId(int32_t handle) { return m_bufferOf[handle]; }

    // Returns an empty string when no recorded call matches, which lets a test compare against ""
    // to say that nothing was sent.
    std::string LastCall(const std::string& prefix)
    {
        const std::vector<std::string> calls = m_backend->CallsStartingWith(prefix);
        return calls.empty() ? std::string() : calls.back();
    }

    // Maps a handle to its backend buffer number. Handles start at 1 again with each new manager,
    // so in tests that make several the entries are overwritten by the newer plays.
    std::map<int32_t, uint32_t> m_bufferOf;
};

TEST(VolumeToAttenuation, FollowsTheCurveAndTruncatesTowardZero)
{
    // The values fit -5000 * (1 - v) squared, with the fraction cut off: 0.25 gives -2812.5 and so
    // -2812, and 0.9 gives -50. Silence is a case of its own, since the curve would end at -5000
    // where 0 must give -10000.
    const std::pair<float, int32_t> cases[] = {{0.0f, -10000},   {1.0f, 0},   {0.5f, -1250},
                                               {0.0001f, -4999}, {0.9f, -50}, {0.25f, -2812}};
    for (const auto& [volume, attenuation] : cases)
        EXPECT_EQ(VolumeToAttenuation(volume), attenuation) << volume;
}

TEST(SoundDesc, ANewDescIsFlatWithDistancesFiftyAndFive)
{
    ActiveSoundDesc desc;
    EXPECT_EQ(desc.m_is3D, 0);
    EXPECT_FLOAT_EQ(desc.m_ds3d.maxDistance, 50.0f);
    EXPECT_FLOAT_EQ(desc.m_ds3d.minDistance, 5.0f);
    EXPECT_FLOAT_EQ(desc.m_fadeValue, 1.0f);
    EXPECT_EQ(desc.m_dirty, SOUND_DIRTY_ALL);
    // Setting distances alone does not turn a flat sound into a positioned one: the mode stays
    // disabled until SetRange makes it 3-D.
    desc.SetDistances(0.0f, 2.0f); // not positioned
    EXPECT_EQ(desc.m_ds3d.mode, platform::DS3DMODE_DISABLE);
    EXPECT_FLOAT_EQ(desc.m_ds3d.minDistance, 3.0f);
    // A plain 0.001 of 30 would be 0.03. The expected 0.3 is a hundredth of the range, so very
    // small shares are held up to a floor.
    desc.SetRange(0.001f, 30.0f);
    EXPECT_FLOAT_EQ(desc.m_ds3d.minDistance, 0.3f);
    EXPECT_EQ(desc.m_is3D, 1);
    desc.SetPosition(C3DVector(1.0f, 2.0f, 3.0f));
    EXPECT_FLOAT_EQ(desc.m_ds3d.position.y, -2.0f);
    desc.SetCone(C3DVector(0.0f, 1.0f, 0.0f), 90, 180, 0.5f);
    EXPECT_EQ(desc.m_emitterKind, SOUND_EMITTER_CONE);
    // The outside volume passes through the same curve as other volumes, so 0.5 becomes -1250.
    EXPECT_EQ(desc.m_ds3d.coneOutsideVolume, -1250);
    EXPECT_FLOAT_EQ(desc.m_ds3d.coneOrientation.y, -1.0f);
    // A box whose corners coincide has no extent and is treated as a point, which also replaces
    // the cone set just before.
    desc.SetRegion(CXForm(), CBox(C3DVector(1, 1, 1), C3DVector(1, 1, 1)));
    EXPECT_EQ(desc.m_emitterKind, SOUND_EMITTER_POINT);
    desc.SetRegion(CXForm(), CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)));
    EXPECT_EQ(desc.m_emitterKind, SOUND_EMITTER_REGION);
}

TEST(SoundFade, StepsTowardTheTargetAndReportsAFadeOut)
{
    ActiveSoundDesc desc;
    // The arguments after the desc are target, duration and starting value, so going from 0 to 1
    // in 2 seconds is a rate of 0.5 per second.
    SetFade(desc, 1.0f, 2.0f, 0.0f);
    EXPECT_FLOAT_EQ(desc.m_fadeRate, 0.5f);
    EXPECT_FALSE(StepFade(desc, 1.0f));
    EXPECT_FLOAT_EQ(desc.m_fadeValue, 0.5f);
    // Five seconds at 0.5 would add 2.5; the value stops at 1. The result is false because only a
    // fade that has arrived at silence reports true, which is the sign that the voice can go.
    EXPECT_FALSE(StepFade(desc, 5.0f));
    EXPECT_FLOAT_EQ(desc.m_fadeValue, 1.0f); // not past the target
    // A negative start means "go on from the current value". The negative duration still takes
    // time: the fade is unfinished after 0.25 seconds and finished after 0.75.
    SetFade(desc, 0.0f, -0.5f, -1.0f);       // keeps the value
    EXPECT_FLOAT_EQ(desc.m_fadeValue, 1.0f);
    EXPECT_FALSE(StepFade(desc, 0.25f));
    EXPECT_TRUE(StepFade(desc, 0.5f));
    EXPECT_EQ(desc.m_fadeValue, 0.0f);
    SetFade(desc, 0.0f, 0.0f, -1.0f); // a zero duration jumps
    EXPECT_TRUE(StepFade(desc, 0.0f));
}

// The region is a box in the space of its frame. With the frame at x = 10 and the box reaching
// from -2 to 2, it covers 8 to 12 in the world, so a listener at the origin hears it from x = 8.
TEST(SoundRegion, TheNearestPointOfTheRegionIsDrawnInBelowTheListener)
{
    CXForm listener(C3DVector(0.0f, 0.0f, 0.0f));
    const CXForm frame(C3DVector(10.0f, 0.0f, 0.0f));
    // A zero-size box is a point.
    C3DVector p = RegionEmitterPoint(frame, CBox(C3DVector(), C3DVector()), listener);
    EXPECT_FLOAT_EQ(p.x, 10.0f);
    // Far away: the box point nearest the listener.
    p = RegionEmitterPoint(frame, CBox(C3DVector(-2, -5, -1), C3DVector(2, 5, 1)), listener);
    EXPECT_FLOAT_EQ(p.x, 8.0f);
    EXPECT_FLOAT_EQ(p.y, 0.0f);
    // Inside: one metre below the listener.
    listener.m_position = C3DVector(10.0f, 1.0f, 0.0f);
    p = RegionEmitterPoint(frame, CBox(C3DVector(-2, -5, -1), C3DVector(2, 5, 1)), listener);
    EXPECT_FLOAT_EQ(p.x, 10.0f);
    EXPECT_FLOAT_EQ(p.y, 1.0f);
    EXPECT_FLOAT_EQ(p.z, -1.0f);
}

// Each case makes a fresh manager, plays once to prove that it works, provokes one refusal and
// plays again. Handles 1 and 2 around the refusal show that it used up no number.
TEST_F(SoundManDX8Test, RefusalsReturnMinusOneAndTakeNoHandle)
{
    struct Case
    {
        const char* name;
        // Runs after the first successful play and may be null. Setting a refusal up earlier would
        // spoil that first play.
        std::function<void(CSoundManDX8&)> setup;
        const char* cue;
        int32_t key;
        C3DVector at;
    };
    const Case cases[] = {
        {"no cue", nullptr, "nothing", -1, {}},
        {"muted category",
         [](CSoundManDX8& m) { m.SetCategoryVolume(SOUND_CATEGORY_EFFECTS, 0.0f); },
         "tone",
         -1,
         {}},
        {"cue without entries", nullptr, "empty", -1, {}},
        {"entry without files", nullptr, "missing", -1, {}},
        {"compressed file", nullptr, "packed", -1, {}},
        {"3-D one-shot out of range", nullptr, "near", 4, {31.0f, 0.0f, 0.0f}},
        {"buffer refused",
         [this](CSoundManDX8&)
         {
             // Both ways to get a buffer have to fail, because "tone" has already been played and
             // its data could be had by duplicating a buffer as well as by creating one.
             m_backend->failures["CreateSoundBuffer"] = platform::DSERR_OUTOFMEMORY;
             m_backend->failures["DuplicateSoundBuffer"] = platform::DSERR_OUTOFMEMORY;
         },
         "tone",
         -1,
         {}},
    };
    // The cue names packed.wav, which is not there, so the bank falls back to this .vgg file. It
    // is found but cannot be played as a wave.
    m_dir.WriteFile("data/sounds/packed.vgg", "compressed");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Failures live in the backend and not in the manager, so they are emptied before the next
        // manager starts.
        m_backend->failures.clear();
        auto manager = Make({{"tone", {MONO}},
                             {"empty", {}},
                             {"missing", {"data/sounds/absent.wav"}},
                             {"packed", {"data/sounds/packed.wav"}},
                             {"near", {MONO}, "Effects", false, true, 30.0f}});
        const int32_t first = Play(*manager, "tone");
        ASSERT_EQ(first, 1);
        manager->StopSound(first);
        if (c.setup)
            c.setup(*manager);
        EXPECT_EQ(Play(*manager, c.cue, c.key, c.at), -1);
        // Undoes both kinds of set-up, so the next play can fail only if the refusal itself left
        // something behind.
        m_backend->failures.clear();
        manager->SetCategoryVolume(SOUND_CATEGORY_EFFECTS, 1.0f);
        EXPECT_EQ(Play(*manager, "tone"), 2); // the refusal took no number
        // The first voice was stopped and the refused one left no entry, which leaves only the
        // voice just started.
        EXPECT_EQ(manager->GetSoundCount(), 1);
    }
}

TEST_F(SoundManDX8Test, WithoutADeviceEveryPlayFailsButBanksLoad)
{
    // Set before Make, because the manager opens the device in its constructor.
    m_backend->openResult = platform::DSERR_NODRIVER;
    auto manager = Make({{"tone", {MONO}}});
    EXPECT_EQ(manager->GetDirectSound(), nullptr);
    EXPECT_NE(manager->FindCue("tone"), -1);
    EXPECT_EQ(Play(*manager, "tone"), -1);
    const CCamera camera;
    const CCamera* pointer = &camera;
    manager->Tick(&pointer, true, 1.0); // nothing to talk to, nothing breaks
}

// Three start-ups are compared: with DirectMusic, without it, and with a device that gives no
// listener. The last two must still play sounds, so neither DirectMusic nor the listener is
// required.
TEST_F(SoundManDX8Test, StartUpGoesThroughDirectMusicWhenItIsThere)
{
    {
        test::LogCapture log;
        auto manager = Make({});
        EXPECT_NE(manager->GetDirectSound(), nullptr);
        EXPECT_TRUE(manager->HasListener());
        EXPECT_TRUE(log.Contains("CSoundManDX8::Init - Setting DirectMusic search directory to: "));
        EXPECT_TRUE(log.Contains("\\data\\sounds\\music"));
        EXPECT_EQ(LastCall("SetCooperativeLevel"), "SetCooperativeLevel 1");
    }
    // This switch belongs to the platform and outlasts a manager, so it is put back below before
    // the third start-up.
    platform::SetDirectMusicAvailable(false);
    {
        test::LogCapture log;
        auto manager = Make({{"tone", {MONO}}});
        EXPECT_NE(manager->GetDirectSound(), nullptr);
        EXPECT_FALSE(log.Contains("DirectMusic"));
        EXPECT_NE(Play(*manager, "tone"), -1);
    }
    platform::SetDirectMusicAvailable(true);
    m_backend->failures["GetListener"] = platform::DSERR_GENERIC;
    auto manager = Make({{"tone", {MONO}}});
    EXPECT_FALSE(manager->HasListener());
    EXPECT_NE(Play(*manager, "tone"), -1);
}

// The limit applies once more than ten voices are registered, and then counts only those at least
// as loud as the new one. The eleventh play still passes because ten are registered at that
// moment.
TEST_F(SoundManDX8Test, InstanceLimitCountsOnlyVoicesAtLeastAsLoud)
{
    auto manager = Make({{"hit", {MONO}}, {"loop", {MONO}, "Effects", true}});
    std::vector<int32_t> handles;
    for (int i = 0; i < 11; ++i) // ten or fewer registered: no limit
        handles.push_back(Play(*manager, "hit"));
    for (int32_t handle : handles)
        EXPECT_NE(handle, -1);
    EXPECT_EQ(Play(*manager, "hit"), -1); // eleven as loud
    // Two of the eleven become quieter than a new full-volume voice, so nine count and a play is
    // accepted. That makes ten as loud among twelve registered, and the following play is refused.
    manager->SetSoundVolume(handles[0], 0.5f);
    manager->SetSoundVolume(handles[1], 0.5f);
    EXPECT_NE(Play(*manager, "hit"), -1); // nine as loud, two quieter
    EXPECT_EQ(Play(*manager, "hit"), -1);
    for (int i = 0; i < 15; ++i)
        EXPECT_NE(Play(*manager, "loop"), -1); // loops are never limited
}

// Two looping cues on the same layer replace each other. The old one has no fade-out, yet it is
// not removed inside the play call but by the next Tick, so both handles are valid in between.
TEST_F(SoundManDX8Test, CrossfadeWithoutFadeOutRemovesTheOldVoiceAtTheNextTick)
{
    CueSpec oldCue("old", {MONO}, "Music", true);
    oldCue.layer = 3;
    CueSpec newCue("new", {MONO}, "Music", true);
    newCue.layer = 3;
    newCue.fadeIn = 2.0f;
    auto manager = Make({oldCue, newCue});
    const int32_t oldHandle = Play(*manager, "old");
    test::LogCapture log;
    const int32_t newHandle = Play(*manager, "new");
    EXPECT_TRUE(log.Contains("Sound old crossfading to new (out:0.000000, in:2.000000)!"));
    EXPECT_TRUE(manager->IsSoundPlaying(oldHandle));
    EXPECT_EQ(manager->FindSound(newHandle)->m_desc.m_attenuation, -10000); // fading in from 0
    manager->Tick(nullptr, false, 0.5);
    EXPECT_TRUE(log.Contains("Killing Crossfade sound old!"));
    EXPECT_FALSE(manager->IsSoundPlaying(oldHandle));
    ASSERT_TRUE(manager->IsSoundPlaying(newHandle));
    // Half a second into a 2 second fade-in gives 0.25.
    EXPECT_FLOAT_EQ(manager->FindSound(newHandle)->m_desc.m_fadeValue, 0.25f);
}

// StopSound only starts the fade when the cue has one. The handle counts as playing until a Tick
// finds the fade finished: at 0.5 of the 1 second it is still there, at 1.0 it is gone.
TEST_F(SoundManDX8Test, StopWithAFadeOutKeepsTheHandleUntilTheFadeEnds)
{
    CueSpec cue("music", {MONO}, "Music", true);
    cue.fadeOut = 1.0f;
    auto manager = Make({cue, {"click", {MONO}}});
    const int32_t handle = Play(*manager, "music");
    const int32_t click = Play(*manager, "click");
    manager->StopSound(handle);
    manager->StopSound(click); // no fade: gone at once
    EXPECT_FALSE(manager->IsSoundPlaying(click));
    manager->Tick(nullptr, false, 0.5);
    EXPECT_TRUE(manager->IsSoundPlaying(handle));
    manager->Tick(nullptr, false, 1.0);
    EXPECT_FALSE(manager->IsSoundPlaying(handle));
}

// Leaving the range stops the buffer of a looping voice but keeps the voice, so the owner's handle
// works again when the emitter returns. A one-shot beyond its range is refused at the start
// instead.
TEST_F(SoundManDX8Test, LoopingVoiceOutOfRangeStopsAndComesBackUnderItsHandle)
{
    auto manager = Make({{"engine", {MONO}, "Effects", true, true, 10.0f}});
    const int32_t handle = Play(*manager, "engine", 7, C3DVector(5.0f, 0.0f, 0.0f));
    ASSERT_NE(handle, -1);
    EXPECT_TRUE(Buffer(*manager, handle).playing);
    EXPECT_TRUE(Buffer(*manager, handle).b3D);
    const C3DVector far(20.0f, 0.0f, 0.0f);
    manager->SetEmitterPosition(7, &far, nullptr);
    manager->Tick(nullptr, false, 0.1);
    EXPECT_FALSE(Buffer(*manager, handle).playing);
    // A second Tick while out of range: a stopped buffer must not be taken for a finished sound
    // here, or the voice would be removed.
    manager->Tick(nullptr, false, 0.2);
    EXPECT_TRUE(manager->IsSoundPlaying(handle));
    EXPECT_FALSE(Buffer(*manager, handle).playing);
    const C3DVector near(3.0f, 0.0f, 0.0f);
    manager->SetEmitterPosition(7, &near, nullptr);
    // Leaves only the calls of the coming restart, so exactly one rewind can be counted.
    m_backend->ClearCalls();
    manager->Tick(nullptr, false, 0.3);
    EXPECT_TRUE(Buffer(*manager, handle).playing);
    const std::string id = std::to_string(BufferId(handle));
    EXPECT_EQ(m_backend->CallsStartingWith("SetCurrentPosition " + id).size(), 1u); // from the start
    EXPECT_EQ(manager->GetSoundEmitter(handle), 7);
}

TEST_F(SoundManDX8Test, APlayPicksAnotherPathThanTheLastOneWhenItCan)
{
    // Two files with different contents behind one pattern give the cue two paths. Their owners
    // are distinct objects, so comparing m_owner tells which path was picked.
    m_dir.WriteFile("data/sounds/v_1.wav", test::ShortTone());
    m_dir.WriteFile("data/sounds/v_2.wav", test::MakeWave(1, 11025, 8, std::string(64, '\x80')));
    auto manager = Make({{"two", {"data/sounds/v_*.wav"}}, {"one", {MONO}}});
    CSoundBank* bank = manager->GetBank(0);
    CSoundFile* last = nullptr;
    for (int i = 0; i < 8; ++i)
    {
        const int32_t handle = Play(*manager, "two");
        CSoundFile* owner = manager->FindSound(handle)->m_owner;
        ASSERT_NE(owner, nullptr);
        // Holds for the first round too, where last is still null.
        EXPECT_NE(owner, last);
        last = owner;
        manager->StopSound(handle);
    }
    CSoundFile* single = nullptr;
    for (int i = 0; i < 3; ++i)
    {
        const int32_t handle = Play(*manager, "one");
        CSoundFile* owner = manager->FindSound(handle)->m_owner;
        // A cue with a single path has to repeat it. The owner is the bank's cached file, so
        // repeated plays share one loaded wave.
        EXPECT_EQ(owner, bank->FindCachedFile(MONO));
        if (single)
        {
            EXPECT_EQ(owner, single);
        }
        single = owner;
    }
}

TEST_F(SoundManDX8Test, ReactivationRestoresEveryVolume)
{
    auto manager = Make({{"a", {MONO}}, {"b", {STEREO}, "Music"}});
    manager->SetCategoryVolume(SOUND_CATEGORY_MUSIC, 0.5f);
    const int32_t a = Play(*manager, "a");
    const int32_t b = Play(*manager, "b");
    // Deactivation silences voices by volume and does not stop them, which is why both can be
    // heard again without a new play.
    manager->SetAppActive(false);
    EXPECT_EQ(Buffer(*manager, a).leftGain, 0.0f);
    EXPECT_EQ(Buffer(*manager, b).rightGain, 0.0f);
    m_backend->ClearCalls();
    manager->SetAppActive(true);
    const std::string id = std::to_string(BufferId(b));
    // The volume is driven down, nudged by one step, driven down again and then set to its real
    // value. That value is -1250, the curve's result for the music category at 0.5.
    EXPECT_EQ(m_backend->CallsStartingWith("SetVolume " + id),
              (std::vector<std::string>{"SetVolume " + id + " -10000", "SetVolume " + id + " -9999",
                                        "SetVolume " + id + " -10000", "SetVolume " + id + " -1250"}));
    EXPECT_FLOAT_EQ(Buffer(*manager, a).leftGain, 1.0f);
    // Twenty ticks repeat it; the twenty-first does not.
    for (int i = 0; i < 20; ++i)
        manager->Tick(nullptr, false, 0.01 * (i + 1));
    // The value -9999 occurs only in the restoring sequence, so its absence in the calls of the
    // next Tick shows that the repetition has ended.
    m_backend->ClearCalls();
    manager->Tick(nullptr, false, 0.5);
    EXPECT_TRUE(m_backend->CallsStartingWith("SetVolume " + id + " -9999").empty());
}

// Restoring a DirectSound buffer brings back its memory but not its contents, so a successful
// restore must be followed by another upload and a play. If the restore fails, the voice is
// removed.
TEST_F(SoundManDX8Test, LostBuffersAreRestoredAndRefilledOrTheVoiceGoes)
{
    auto manager = Make({{"a", {MONO}}, {"loop", {MONO}, "Effects", true, true, 10.0f}});
    const int32_t handle = Play(*manager, "a");
    // Copied as a number, since the buffer's own counter goes up during the Tick.
    const uint32_t uploads = Buffer(*manager, handle).uploads;
    m_backend->SetLost(BufferId(handle), true);
    manager->Tick(nullptr, false, 0.1);
    ASSERT_TRUE(manager->IsSoundPlaying(handle));
    EXPECT_FALSE(Buffer(*manager, handle).lost);
    EXPECT_EQ(Buffer(*manager, handle).uploads, uploads + 1);
    EXPECT_TRUE(Buffer(*manager, handle).playing);

    Buffer(*manager, handle).restoreFails = true;
    m_backend->SetLost(BufferId(handle), true);
    manager->Tick(nullptr, false, 0.2);
    EXPECT_FALSE(manager->IsSoundPlaying(handle));

    // A looping voice stopped out of range whose buffer cannot come back.
    const int32_t loop = Play(*manager, "loop", 3, C3DVector(1.0f, 0.0f, 0.0f));
    // Stopped on the voice itself, behind the manager's back, which leaves a registered looping
    // voice whose buffer is silent. The next Tick then takes the path for bringing such voices
    // back.
    manager->FindSound(loop)->Stop();
    m_backend->SetLost(BufferId(loop), true);
    Buffer(*manager, loop).restoreFails = true;
    test::LogCapture log;
    manager->Tick(nullptr, false, 0.3);
    // The text is matched letter by letter, so the spelling here has to stay the same as in the
    // logged message.
    EXPECT_TRUE(log.Contains("Uh oh, tried to restore a persistant sound, but it failed.\n"));
    EXPECT_FALSE(manager->IsSoundPlaying(loop));
}

// Voices end in two ways in turn: odd rounds stop them through the manager, even rounds let the
// buffer run out so that Tick collects them. Neither way may give a number back, and removing them
// each round keeps the count below the instance limit.
TEST_F(SoundManDX8Test, HandlesAreNeverReused)
{
    auto manager = Make({{"a", {MONO}}});
    std::set<int32_t> seen;
    int32_t previous = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const int32_t handle = Play(*manager, "a");
        ASSERT_GT(handle, previous);
        previous = handle;
        seen.insert(handle);
        if (i % 2)
            manager->StopSound(handle);
        else
            m_backend->Finish(BufferId(handle));
        manager->Tick(nullptr, false, 0.001 * i);
    }
    manager->Tick(nullptr, false, 10.0);
    EXPECT_EQ(manager->GetSoundCount(), 0);
    // A handle whose voice is gone stays a harmless question: not playing, cue -1, emitter -1.
    EXPECT_FALSE(manager->IsSoundPlaying(1));
    EXPECT_EQ(manager->GetSoundCue(1), -1);
    EXPECT_EQ(manager->GetSoundEmitter(1), -1);
}

TEST_F(SoundManDX8Test, AnEmitterKeyEndsWithItsLastVoice)
{
    auto manager = Make({{"a", {MONO}}});
    const int32_t first = Play(*manager, "a", 5);
    const int32_t second = Play(*manager, "a", 5);
    // Key -1 means no emitter, so this voice adds nothing to the emitter count checked below.
    Play(*manager, "a", -1);
    EXPECT_TRUE(manager->IsEmitterPlaying(5));
    EXPECT_EQ(manager->GetEmitterCount(), 1);
    std::vector<int32_t> handles;
    EXPECT_TRUE(manager->GetEmitterSounds(5, &handles));
    EXPECT_EQ(handles, (std::vector<int32_t>{first, second}));
    m_backend->Finish(BufferId(first));
    manager->Tick(nullptr, false, 0.1);
    EXPECT_TRUE(manager->IsEmitterPlaying(5));
    m_backend->Finish(BufferId(second));
    manager->Tick(nullptr, false, 0.2);
    EXPECT_FALSE(manager->IsEmitterPlaying(5));
    EXPECT_EQ(manager->GetEmitterCount(), 0);
    // The list is optional. With null the call only tells whether the key has voices.
    EXPECT_FALSE(manager->GetEmitterSounds(5, nullptr));
    // A stopped key goes too.
    Play(*manager, "a", 9);
    manager->StopEmitter(9);
    EXPECT_FALSE(manager->IsEmitterPlaying(9));
}

// The two voices share emitter key 4 but come from different banks, so removal has to go by bank
// and leave the other voice registered under the key.
TEST_F(SoundManDX8Test, UnloadingABankRemovesOnlyItsVoices)
{
    WriteBank("Other", {{"other", {STEREO}}});
    auto manager = Make({{"a", {MONO}}});
    manager->LoadBank("Other", false);
    const int32_t mine = Play(*manager, "a", 4);
    const int32_t other = Play(*manager, "other", 4);
    manager->UnloadBank("Other");
    EXPECT_TRUE(manager->IsSoundPlaying(mine));
    EXPECT_FALSE(manager->IsSoundPlaying(other));
    // Looked up in the backend directly, because the Buffer helper expects a voice that is still
    // registered.
    EXPECT_FALSE(m_backend->Find(BufferId(other))->alive);
    std::vector<int32_t> handles;
    manager->GetEmitterSounds(4, &handles);
    EXPECT_EQ(handles, std::vector<int32_t>{mine});
}

TEST_F(SoundManDX8Test, CategoriesSelectVoicesExactly)
{
    auto manager = Make({{"fx", {MONO}}, {"voice", {MONO}, "Voice"}});
    const int32_t fx = Play(*manager, "fx");
    const int32_t voice = Play(*manager, "voice");
    std::vector<int32_t> handles;
    // Category -1 is not a wildcard: it selects nothing, even with voices playing in two
    // categories.
    EXPECT_FALSE(manager->GetCategorySounds(-1, &handles));
    EXPECT_FALSE(manager->GetCategorySounds(-1, nullptr));
    EXPECT_TRUE(manager->GetCategorySounds(SOUND_CATEGORY_VOICE, nullptr));
    EXPECT_TRUE(manager->GetCategorySounds(SOUND_CATEGORY_VOICE, &handles));
    EXPECT_EQ(handles, std::vector<int32_t>{voice});
    manager->PauseCategory(SOUND_CATEGORY_VOICE, true);
    EXPECT_FALSE(Buffer(*manager, voice).playing);
    manager->Tick(nullptr, false, 0.1); // paused voices stay
    EXPECT_TRUE(manager->IsSoundPlaying(voice));
    // Resuming starts the same buffer again under the same handle. The Tick before it showed that
    // a paused voice is not collected as finished.
    manager->PauseCategory(SOUND_CATEGORY_VOICE, false);
    EXPECT_TRUE(Buffer(*manager, voice).playing);
    manager->StopCategory(SOUND_CATEGORY_EFFECTS);
    EXPECT_FALSE(manager->IsSoundPlaying(fx));
    EXPECT_TRUE(manager->IsSoundPlaying(voice));
    manager->StopAll();
    EXPECT_EQ(manager->GetSoundCount(), 0);
}

// The cues hw and sw differ only in their file, mono against stereo, and so compare the 3-D buffer
// path with the manager's own attenuation and panning.
TEST_F(SoundManDX8Test, CommitTurnsPlacementsIntoAttenuationPanAndStops)
{
    struct Case
    {
        const char* cue;
        C3DVector at;
        int32_t attenuation;
        const char* pan; // the last SetPan value, "" for none
        bool playing;
    };
    // Range 30, minimum 6; the listener at the origin looking down +X.
    const Case cases[] = {
        {"hw", {3.0f, 0.0f, 0.0f}, 0, "", true},
        {"hw", {18.0f, 0.0f, 0.0f}, -312, "", true},
        {"hw", {30.0f, 0.0f, 0.0f}, -10000, "", false}, // hardware: at the maximum is out
        {"sw", {18.0f, 0.0f, 0.0f}, -2812, "1", true},
        {"sw", {30.0f, 0.0f, 0.0f}, -10000, "1", true}, // software: at the maximum not stopped
        {"sw", {0.0f, 5.0f, 0.0f}, 0, "-8192", true},   // left
        {"sw", {0.0f, -5.0f, 0.0f}, 0, "8192", true},
        {"sw", {0.5f, 0.5f, 0.0f}, 0, "1", true}, // within a metre: centre
        {"sw", {4.0f, 4.0f, 0.0f}, 0, "-512", true},
        {"music", {0.0f, 5.0f, 0.0f}, 0, "", true}, // music is never panned
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.cue) + " " + std::to_string(c.at.x) + "," + std::to_string(c.at.y));
        auto manager = Make({{"hw", {MONO}, "Effects", false, true, 30.0f},
                             {"sw", {STEREO}, "Effects", false, true, 30.0f},
                             {"music", {STEREO}, "Music", false, true, 30.0f}});
        m_backend->ClearCalls();
        const int32_t handle = Play(*manager, c.cue, 1, c.at);
        ASSERT_NE(handle, -1);
        // At 18 the sound is halfway between 6 and 30. The hardware path expects -312, which the
        // volume curve gives for 0.75; the software path expects -2812, which it gives for 0.25.
        EXPECT_EQ(manager->FindSound(handle)->m_desc.m_attenuation, c.attenuation);
        // Taken from the calls since the clearing above, so a pan from an earlier case cannot be
        // picked up. An empty result means SetPan was not called, as for hardware and music
        // voices.
        const std::string pan = LastCall("SetPan " + std::to_string(BufferId(handle)));
        // The pan is the text after the last space. Straight to the side it is 8192 in size; at 45
        // degrees the expected 512 is a sixteenth of that, which equals 0.7071 to the eighth
        // power, so the pan grows steeply only near the side.
        EXPECT_EQ(pan.empty() ? std::string() : pan.substr(pan.rfind(' ') + 1), c.pan);
        EXPECT_EQ(Buffer(*manager, handle).playing, c.playing);
    }
}

// One changed group is sent by its own setters, two or more by a single SetAllParameters. The cone
// is the exception among single groups: its three setters are used only when deferred, and an
// immediate cone change goes out in one call.
TEST_F(SoundManDX8Test, DirtyGroupsAreSentAloneOrAllTogether)
{
    struct Case
    {
        uint8_t dirty;
        bool deferred;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, true, {}},
        {SOUND_DIRTY_POSITION, true, {"SetPosition"}},
        {SOUND_DIRTY_VELOCITY, false, {"SetVelocity"}},
        {SOUND_DIRTY_DISTANCES, true, {"SetMinDistance", "SetMaxDistance"}},
        {SOUND_DIRTY_MODE, true, {"SetMode"}},
        {SOUND_DIRTY_CONE, true, {"SetConeAngles", "SetConeOrientation", "SetConeOutsideVolume"}},
        {SOUND_DIRTY_CONE, false, {"SetAllParameters"}},
        {SOUND_DIRTY_POSITION | SOUND_DIRTY_VELOCITY, true, {"SetAllParameters"}},
        {SOUND_DIRTY_ALL, false, {"SetAllParameters"}},
    };
    auto manager = Make({});
    // Mono 16-bit PCM at 22050 Hz: 2 bytes a frame and so 44100 bytes a second.
    platform::WAVEFORMATEX format{platform::WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    platform::DSBUFFERDESC bufferDesc;
    // The 3-D flag is needed for the buffer to answer the request for its 3-D interface below.
    bufferDesc.flags = platform::DSBCAPS_CTRL3D | platform::DSBCAPS_CTRLVOLUME;
    bufferDesc.bufferBytes = 64;
    bufferDesc.format = &format;
    platform::IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(manager->GetDirectSound()->CreateSoundBuffer(&bufferDesc, &buffer, nullptr), platform::DS_OK);
    void* interface3D = nullptr;
    ASSERT_EQ(buffer->QueryInterface(platform::IID_IDirectSound3DBuffer, &interface3D), platform::DS_OK);
    auto* buffer3D = static_cast<platform::IDirectSound3DBuffer*>(interface3D);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.dirty));
        ActiveSoundDesc desc;
        desc.m_dirty = c.dirty;
        m_backend->ClearCalls();
        EXPECT_TRUE(manager->CommitDeferred3D(desc, buffer3D, c.deferred));
        // Success clears the flags, so a second commit without changes would send nothing, like
        // the first case.
        EXPECT_EQ(desc.m_dirty, 0);
        // Fatal, because the loop below indexes the recorded calls by the expected count.
        ASSERT_EQ(m_backend->calls.size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); ++i)
        {
            EXPECT_EQ(m_backend->calls[i].substr(0, m_backend->calls[i].find(' ')), c.calls[i]);
            const bool bDeferredCall = m_backend->calls[i].find("deferred") != std::string::npos;
            // Both branches come to c.deferred, so each call must carry the flag exactly as it was
            // asked for, SetAllParameters included.
            EXPECT_EQ(bDeferredCall, c.deferred && c.calls[i] != "SetAllParameters" ? true : c.deferred);
        }
    }
    // A device error in one setter has to come back as false to the caller.
    m_backend->failures["SetPosition"] = platform::DSERR_GENERIC;
    ActiveSoundDesc desc;
    desc.m_dirty = SOUND_DIRTY_POSITION;
    EXPECT_FALSE(manager->CommitDeferred3D(desc, buffer3D, true));
    // The 3-D interface is released before its buffer. Zero from both shows that the commits kept
    // no reference.
    EXPECT_EQ(buffer3D->Release(), 0u);
    EXPECT_EQ(buffer->Release(), 0u);
}

// The engine's Y axis is the opposite of the device's, so positions change sign on the way out,
// while the manager's own listener transform keeps the engine's value. The expected front is +X
// and the top +Z for an unrotated camera.
TEST_F(SoundManDX8Test, TheListenerFollowsTheCameraWithYNegatedAndNoVelocity)
{
    auto manager = Make({{"hw", {MONO}, "Effects", true, true, 30.0f}});
    CCamera camera;
    camera.SetXForm(CXForm(C3DVector(1.0f, 2.0f, 3.0f)));
    const CCamera* pointer = &camera;
    manager->Tick(&pointer, true, 1.0);
    EXPECT_FLOAT_EQ(m_backend->listener.position.x, 1.0f);
    EXPECT_FLOAT_EQ(m_backend->listener.position.y, -2.0f);
    EXPECT_FLOAT_EQ(m_backend->listener.position.z, 3.0f);
    EXPECT_FLOAT_EQ(m_backend->listener.front.x, 1.0f);
    EXPECT_FLOAT_EQ(m_backend->listener.top.z, 1.0f);
    EXPECT_FLOAT_EQ(manager->GetListenerTransform()->m_position.y, 2.0f);
    // The camera moves between ticks: the listener carries no Doppler velocity.
    camera.SetXForm(CXForm(C3DVector(11.0f, 2.0f, 3.0f)));
    // The camera has jumped 10 units in 0.1 seconds. Taken as a velocity that would be 100 units a
    // second and bend the pitch of the voices, so zero is expected.
    manager->Tick(&pointer, true, 1.1);
    EXPECT_FLOAT_EQ(m_backend->listener.position.x, 11.0f);
    EXPECT_FLOAT_EQ(m_backend->listener.velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(manager->GetListenerVelocity().x, 0.0f);
    // A voice's stored position has its Y negated too.
    const int32_t handle = Play(*manager, "hw", 2, C3DVector(12.0f, 4.0f, 0.0f));
    manager->Tick(&pointer, true, 1.2);
    EXPECT_FLOAT_EQ(Buffer(*manager, handle).parameters.position.y, -4.0f);
    // An orthographic camera flattens X.
    camera.SetOrthographic(true);
    manager->Tick(&pointer, true, 1.3);
    EXPECT_FLOAT_EQ(Buffer(*manager, handle).parameters.position.x, 0.0f);
    // Without a camera the listener stays where it was.
    manager->Tick(nullptr, false, 1.4);
    EXPECT_FLOAT_EQ(m_backend->listener.position.x, 11.0f);
}

// One voice is driven through its emitter key in different shapes. The emitter calls only store
// the new placement; it reaches the buffer with the following Tick.
TEST_F(SoundManDX8Test, EmittersMoveTheirVoicesAsPointsConesAndRegions)
{
    auto manager = Make({{"hw", {MONO}, "Effects", true, true, 30.0f}});
    const int32_t handle = Play(*manager, "hw", 8, C3DVector(2.0f, 0.0f, 0.0f));
    const C3DVector at(3.0f, 1.0f, 0.0f);
    const C3DVector facing(0.0f, 1.0f, 0.0f);
    const C3DVector moving(1.0f, 2.0f, 0.0f);
    manager->SetEmitterPose(8, &at, &facing, &moving);
    manager->Tick(nullptr, false, 0.1);
    // A reference into the backend, so it shows what the Tick above sent. Y is negated in the
    // position, the cone direction and the velocity alike.
    const platform::DS3DBUFFER& sent = Buffer(*manager, handle).parameters;
    EXPECT_FLOAT_EQ(sent.position.y, -1.0f);
    EXPECT_FLOAT_EQ(sent.coneOrientation.y, -1.0f);
    EXPECT_FLOAT_EQ(sent.velocity.y, -2.0f);
    EXPECT_EQ(manager->FindSound(handle)->m_desc.m_emitterKind, SOUND_EMITTER_CONE);
    // A region: heard from its point nearest the listener, recomputed every tick.
    const CXForm frame(C3DVector(10.0f, 0.0f, 0.0f));
    const CBox box(C3DVector(-2.0f, -5.0f, -1.0f), C3DVector(2.0f, 5.0f, 1.0f));
    // The region replaces the cone set before. The listener is still at the origin, so the nearest
    // part of the box is its side at 10 - 2 = 8.
    manager->SetEmitterRegion(8, &frame, &box, nullptr);
    manager->Tick(nullptr, false, 0.2);
    EXPECT_FLOAT_EQ(Buffer(*manager, handle).parameters.position.x, 8.0f);
    CCamera camera;
    camera.SetXForm(CXForm(C3DVector(10.0f, 20.0f, 0.0f)));
    const CCamera* pointer = &camera;
    // Only the listener has moved, to (10, 20, 0). The nearest point of the unchanged region is
    // now x = 10, y = 5, and the Y is sent as -5.
    manager->Tick(&pointer, true, 0.3);
    EXPECT_FLOAT_EQ(Buffer(*manager, handle).parameters.position.x, 10.0f);
    EXPECT_FLOAT_EQ(Buffer(*manager, handle).parameters.position.y, -5.0f);
}

// The looping 3-D voice has to resume with flags 0x31 and the flat one-shot with 0x0. Resuming
// must therefore work out the flags for each voice again and not reuse a fixed value.
TEST_F(SoundManDX8Test, ResumeOfA3DVoiceAsksForTermination)
{
    auto manager = Make({{"hw", {MONO}, "Effects", true, true, 30.0f}, {"flat", {MONO}}});
    const int32_t hw = Play(*manager, "hw", 1, C3DVector(2.0f, 0.0f, 0.0f));
    const int32_t flat = Play(*manager, "flat");
    manager->PauseSound(hw, true);
    manager->PauseSound(flat, true);
    m_backend->ClearCalls();
    manager->PauseSound(hw, false);
    manager->PauseSound(flat, false);
    EXPECT_EQ(LastCall("Play " + std::to_string(BufferId(hw))),
              "Play " + std::to_string(BufferId(hw)) + " 0 0x31");
    EXPECT_EQ(LastCall("Play " + std::to_string(BufferId(flat))),
              "Play " + std::to_string(BufferId(flat)) + " 0 0x0");
}

TEST_F(SoundManDX8Test, HigherQualityVariantsAreLoadedOnceAndCachedUnderThePlainPath)
{
    // The data sizes tell the variants apart: 20 bytes for the plain file and 40 for the higher
    // quality one.
    m_dir.WriteFile("data/sounds/a.wav", test::MakeWave(1, 8000, 16, std::string(20, '\1')));
    m_dir.WriteFile("data/sounds/a_hi.wav", test::MakeWave(1, 8000, 16, std::string(40, '\2')));
    m_dir.WriteFile("data/sounds/b.wav", test::MakeWave(1, 8000, 16, std::string(20, '\1')));
    // For b the better variant exists only as .vgg, which does not load as a wave. At quality 1
    // nothing is returned then, although the plain b.wav is there.
    m_dir.WriteFile("data/sounds/b_hi.vgg", "compressed");
    m_dir.WriteFile("data/sounds/noext", test::ShortTone());
    WriteBank("Quality", {{"a", {"data/sounds/a.wav"}}});
    struct Case
    {
        float quality;
        const char* path;
        int32_t dataSize; // -1: nothing loads
    };
    const Case cases[] = {
        {1.0f, "data/sounds/a.wav", 40}, {0.5f, "data/sounds/a.wav", 40},
        {0.1f, "data/sounds/a.wav", 20}, {0.0f, "data/sounds/a.wav", 20},
        {1.0f, "data/sounds/b.wav", -1}, {0.1f, "data/sounds/b.wav", 20},
        {1.0f, "data/sounds/noext", -1}, {1.0f, "wav", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.quality));
        // A new bank for each case starts with an empty cache, so a file loaded at another quality
        // cannot answer for this one.
        std::unique_ptr<CSoundBank> bank = CSoundBank::Load("Quality");
        // The load counter is shared by the whole class, so only the difference across this case
        // is meaningful.
        const uint32_t loads = CWaveFile::GetLoadCount();
        CSoundFile* file = bank->GetSoundFile(c.path, c.quality);
        if (c.dataSize < 0)
        {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(bank->FindCachedFile(c.path), nullptr); // looked up again next time
            continue;
        }
        auto* wave = dynamic_cast<CWaveFile*>(file);
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(wave->GetDataSize(), uint32_t(c.dataSize));
        EXPECT_EQ(wave->m_bank, bank.get());
        // The second request must come from the cache: same object, and one load for both calls.
        EXPECT_EQ(bank->GetSoundFile(c.path, c.quality), file);
        EXPECT_EQ(CWaveFile::GetLoadCount() - loads, 1u);
        EXPECT_EQ(bank->FindCachedFile(c.path), file);
        // The cache key is the path that was asked for. The name of the variant that was really
        // read does not appear in it.
        EXPECT_EQ(bank->FindCachedFile("data/sounds/a_hi.wav"), nullptr);
    }
    test::LogCapture log;
    std::unique_ptr<CSoundBank> bank = CSoundBank::Load("Quality");
    EXPECT_EQ(bank->GetSoundFile("data/sounds/b.wav", 1.0f), nullptr);
    // The message names the .wav variant, the path looked for, and not the .vgg that is on disk.
    EXPECT_TRUE(log.Contains("CSoundFile: data/sounds/b_hi.wav does not exist!\n"));
}

TEST_F(SoundManDX8Test, AVoiceReadsAndSetsItsPositionInSeconds)
{
    auto manager = Make({{"a", {MONO}}});
    const int32_t handle = Play(*manager, "a");
    CActiveSound* voice = manager->FindSound(handle);
    // The backend's cursor counts bytes, while the voice answers in seconds: 440 bytes are 220
    // frames.
    Buffer(*manager, handle).cursor = 220 * 2; // 22050 Hz, two bytes a frame
    EXPECT_FLOAT_EQ(voice->GetPosition(), 220.0f / 22050.0f);
    // False means success here, the reverse of the usual sense. 0.005 seconds are 110.25 frames,
    // cut to 110 whole frames so that the cursor lands on a frame boundary at 220 bytes.
    EXPECT_FALSE(voice->SetPosition(0.005f));
    EXPECT_EQ(Buffer(*manager, handle).cursor, 110u * 2);
    EXPECT_TRUE(voice->SetPosition(10.0f)); // past the end: true means it failed
    // Both directions need the format to convert between bytes and seconds. Without it, reading
    // gives -1 and setting reports failure.
    m_backend->failures["GetFormat"] = platform::DSERR_GENERIC;
    EXPECT_FLOAT_EQ(voice->GetPosition(), -1.0f);
    EXPECT_TRUE(voice->SetPosition(0.0f));
    m_backend->failures.clear();
    m_backend->failures["Restore"] = platform::DSERR_GENERIC;
    // Restore follows the same rule as SetPosition: true says that it failed.
    EXPECT_TRUE(voice->Restore());
    m_backend->failures.clear();
    EXPECT_FALSE(voice->Restore());
}

// The constructor limits volumes from the settings to 0 through 1, so 1.5 becomes 1 and -1 becomes
// 0. The setter used at the end stores what it is given, so its callers have to keep the range
// themselves.
TEST_F(SoundManDX8Test, SettingsGiveTheCategoryVolumesClamped)
{
    CSettings settings;
    settings.m_audio.m_effectsVolume = 1.5f;
    settings.m_audio.m_musicVolume = 0.25f;
    settings.m_audio.m_audienceVolume = -1.0f;
    settings.m_audio.m_voiceVolume = 0.75f;
    WriteBank("Default", {});
    CSoundManDX8 manager(nullptr, &settings);
    EXPECT_FLOAT_EQ(manager.GetCategoryVolume(0), 1.0f);
    EXPECT_FLOAT_EQ(manager.GetCategoryVolume(1), 0.25f);
    EXPECT_FLOAT_EQ(manager.GetCategoryVolume(2), 0.0f);
    EXPECT_FLOAT_EQ(manager.GetCategoryVolume(3), 0.75f);
    manager.SetCategoryVolume(2, 3.0f); // no range test here
    EXPECT_FLOAT_EQ(manager.GetCategoryVolume(2), 3.0f);
    EXPECT_FALSE(manager.ReservedQuery(1, 2));
}

} // namespace

// The device given to the movies for their sound is let go when the manager shuts down: the sound
// output closes then, not in a destructor that runs after the sound library's clean-up at exit.
TEST_F(SoundManDX8Test, ShuttingDownClosesTheDeviceTheMoviesWereGiven)
{
    auto manager = Make({});
    ASSERT_NE(manager->GetDirectSound(), nullptr);
    // The movie library receives the raw device pointer as an integer, and 1 means that it
    // accepted the device. From here on it is a second user that could keep the device alive.
    ASSERT_EQ(platform::BinkSetSoundSystem(platform::BinkOpenDirectSound,
                                           reinterpret_cast<uintptr_t>(manager->GetDirectSound())),
              1);
    // A weak pointer watches the backend without owning it, so it can tell when the last owner has
    // let go.
    std::weak_ptr<platform::CRecordingDSBackend> backend = m_backend;
    // The fixture's reference goes first and the platform's next. What still holds the backend is
    // the device, so it expires only if the manager's shutdown also frees the movies' hold on that
    // device.
    m_backend.reset();
    platform::SetDirectSoundBackend(nullptr);
    manager.reset();
    EXPECT_TRUE(backend.expired());
}
