// The sound manager's thresholds, each tried on both sides: the instance limit of ten, the volumes
// applied again for twenty ticks after reactivation, the tick step of at most half a second, and the
// two-metre zone in which a region's sound is drawn in below the listener.
#include "SoundTestSupport.h"

#include "media/ActiveSound.h"
#include "media/SoundManDX8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

using test::CueSpec;

constexpr const char* MONO = "data/sounds/mono.wav";

class SoundManThresholdsTest : public test::SoundFixture
{
protected:
    SoundManThresholdsTest() { WriteTone(MONO); }

    std::unique_ptr<CSoundManDX8> Make(const std::vector<CueSpec>& cues)
    {
        WriteBank("Default", cues);
        return std::make_unique<CSoundManDX8>(nullptr, nullptr);
    }
    static int32_t Play(CSoundManDX8& manager, const char* cue)
    {
        return manager.PlayCueAt(manager.FindCue(cue), -1, C3DVector(), 0, 0);
    }
};

TEST_F(SoundManThresholdsTest, TheInstanceLimitStartsAboveTenVoicesAndCountsTenOfTheCue)
{
    struct Case
    {
        int same;   // voices of the cue already playing
        int others; // voices of another cue already playing
        bool accepted;
    };
    const Case cases[] = {
        {10, 0, true},  // ten registered: no limit yet
        {9, 1, true},   // ten registered
        {10, 1, false}, // eleven registered, ten of the cue
        {9, 2, true},   // eleven registered, nine of the cue
        {9, 6, true},   // fifteen registered, nine of the cue
        {11, 0, false}, // eleven of the cue
        {0, 11, true},  // none of the cue
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.same << " of the cue, " << c.others << " others");
        auto manager = Make({{"hit", {MONO}}, {"other", {MONO}}});
        for (int i = 0; i < c.same; ++i)
            ASSERT_NE(Play(*manager, "hit"), -1) << i;
        for (int i = 0; i < c.others; ++i)
            ASSERT_NE(Play(*manager, "other"), -1) << i;
        EXPECT_EQ(Play(*manager, "hit") != -1, c.accepted);
    }
}

TEST_F(SoundManThresholdsTest, VolumesAreAppliedAgainInEachOfTheTwentyTicksAfterReactivation)
{
    auto manager = Make({{"hum", {MONO}, "Effects", true}});
    const int32_t handle = Play(*manager, "hum");
    ASSERT_NE(handle, -1);
    const std::string again = "SetVolume " + std::to_string(m_backend->GetLastBufferId()) + " -9999";
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        manager->SetAppActive(false);
        manager->SetAppActive(true);
        for (int tick = 1; tick <= 23; ++tick)
        {
            m_backend->ClearCalls();
            manager->Tick(nullptr, false, 0.01 * tick + round);
            EXPECT_EQ(m_backend->CallsStartingWith(again).size(), tick <= 20 ? 1u : 0u) << "tick " << tick;
        }
    }
    // Deactivation stops the repeats at once.
    manager->SetAppActive(true);
    manager->SetAppActive(false);
    m_backend->ClearCalls();
    manager->Tick(nullptr, false, 5.0);
    EXPECT_TRUE(m_backend->CallsStartingWith(again).empty());
}

TEST_F(SoundManThresholdsTest, ATickAdvancesFadesByAtMostHalfASecond)
{
    auto manager = Make({{"hum", {MONO}, "Effects", true}});
    const int32_t handle = Play(*manager, "hum");
    ASSERT_NE(handle, -1);
    CActiveSound* voice = manager->FindSound(handle);
    ASSERT_NE(voice, nullptr);
    struct Case
    {
        double gap; // seconds since the last tick
        float step; // seconds the fade advances
    };
    const Case cases[] = {{0.3, 0.3f}, {0.5, 0.5f},  {0.55, 0.5f}, {3.0, 0.5f},
                          {0.1, 0.1f}, {-2.0, 0.0f}, {0.0, 0.0f}};
    double now = 100.0;
    for (const Case& c : cases)
    {
        manager->Tick(nullptr, false, now);
        // A fade in over four seconds: a quarter per second.
        SetFade(voice->m_desc, 1.0f, 4.0f, 0.0f);
        now += c.gap;
        manager->Tick(nullptr, false, now);
        ASSERT_EQ(manager->FindSound(handle), voice);
        EXPECT_NEAR(voice->m_desc.m_fadeValue, 0.25f * c.step, 1e-6f) << "gap " << c.gap;
        now += 10.0;
    }
}

TEST(SoundRegionZone, WithinTwoMetresTheSoundIsDrawnInBelowTheListener)
{
    // A point region (a box of size zero) straight ahead of the listener at the given distance.
    struct Case
    {
        float distance;
        bool turned; // the listener turned about z: "below" does not change
    };
    const Case cases[] = {{0.5f, false},  {1.0f, false}, {1.5f, false}, {1.9f, true},
                          {1.99f, false}, {2.0f, false}, {2.5f, true},  {6.0f, false}};
    for (const Case& c : cases)
    {
        CXForm listener(C3DVector(3.0f, -1.0f, 2.0f));
        if (c.turned)
            listener.m_orientation.RotateZ(0.7f);
        const C3DVector ahead = listener.m_orientation.m_rows[0];
        const C3DVector point = listener.m_position + ahead * c.distance;
        const CXForm frame(point);
        const C3DVector heard = RegionEmitterPoint(frame, CBox(C3DVector(), C3DVector()), listener);
        // Inside 2 m: from one metre below the listener toward the point, by distance / 2.
        C3DVector expected = point;
        if (c.distance < 2.0f)
        {
            const float t = 0.5f * c.distance;
            const C3DVector below = listener.m_position + C3DVector(0, 0, -1);
            expected = below + (point - below) * t;
        }
        EXPECT_NEAR(heard.x, expected.x, 1e-4f) << c.distance;
        EXPECT_NEAR(heard.y, expected.y, 1e-4f) << c.distance;
        EXPECT_NEAR(heard.z, expected.z, 1e-4f) << c.distance;
    }
}

} // namespace
