/*
 * Drives the sound manager through the world's table of function pointers and reads the effect
 * back from the manager, the global GetSoundMan and the recording backend. The table is global
 * state: RegisterMediaSeams fills it before the test calls through it, and the fixture empties it
 * afterwards. The tone and bank files have to be written before LoadBank asks for them.
 */
#include "SoundTestSupport.h"

#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "media/MediaSeams.h"
#include "media/SoundManDX8.h"

#include <gtest/gtest.h>

namespace
{

class MediaSeamsTest : public test::SoundFixture
{
protected:
    ~MediaSeamsTest() override { GetWorldSeams() = CWorldSeams{}; }
};

TEST_F(MediaSeamsTest, TheWorldReachesTheManagerThroughItsSoundSeams)
{
    WriteTone("data/sounds/a.wav");
    WriteBank("misc", {{"a", {"data/sounds/a.wav"}}});
    RegisterMediaSeams();
    const CWorldSeams& seams = GetWorldSeams();
    ASSERT_NE(seams.sound.Create, nullptr);
    CSoundManDX8* sound = seams.sound.Create(nullptr, nullptr);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(GetSoundMan(), sound);
    seams.sound.LoadBank(sound, "misc", false);
    EXPECT_NE(sound->FindCue("a"), -1);
    CCamera camera;
    camera.SetXForm(CXForm(C3DVector(4.0f, 0.0f, 0.0f)));
    camera.SetOrthographic(true);
    seams.sound.Tick(sound, &camera, true, 1.0);
    EXPECT_FLOAT_EQ(sound->GetListenerTransform()->m_position.x, 4.0f);
    EXPECT_FLOAT_EQ(m_backend->listener.position.x, 4.0f);
    // A tick without a camera leaves the listener where the last camera put it.
    seams.sound.Tick(sound, nullptr, false, 2.0);
    EXPECT_FLOAT_EQ(sound->GetListenerTransform()->m_position.x, 4.0f);
    const int32_t handle = sound->PlayCue(sound->FindCue("a"), -1, 0, 0);
    // Forgets the calls made by starting the sound, so the one SetVolume counted below comes from
    // the deactivation.
    m_backend->ClearCalls();
    seams.sound.SetAppActive(sound, false);
    EXPECT_EQ(m_backend->CallsStartingWith("SetVolume").size(), 1u);
    EXPECT_TRUE(sound->IsSoundPlaying(handle));
    seams.sound.Destroy(sound);
    EXPECT_EQ(GetSoundMan(), nullptr);
}

} // namespace
