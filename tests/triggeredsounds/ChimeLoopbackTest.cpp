// The sample chime as it is heard: written by the sample tool, loaded with its trigger file, put on
// a carrier and spun; OpenAL Soft's loopback device renders what the sound manager plays.
#include "TriggeredSoundTestSupport.h"
#include "support/TempDir.h"

#include "anim/AnimSeams.h"
#include "core/Camera.h"
#include "image/Material.h"
#include "media/SoundManDX8.h"
#include "media/SoundTriggers.h"
#include "media/TriggeredSound.h"
#include "mesh/MeshGeometry.h"
#include "mesh/SoundTrigger.h"
#include "params/ParamManager.h"
#include "platform/dsound/DirectSound.h"
#include "platform/dsound/OpenALBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace
{

// Plays the sample chime through the whole chain, from the files on disk to rendered audio, and
// measures how loud each ear hears it. The sample tool writes the files, the mesh loads with its
// trigger record, and a carrier creates the sound objects. Each step then advances the animation,
// updates the carrier, ticks the sound manager and renders, in that order, because each stage uses
// what the one before has produced.
constexpr uint32_t RATE = 44100;

// Root-mean-square level per channel; Total combines them so that a sound on either side counts.
struct Levels
{
    double left = 0.0;
    double right = 0.0;
    double Total() const { return std::sqrt(left * left + right * right); }
};

Levels Measure(platform::CDSBackend& backend)
{
    // 4096 stereo frames with left and right alternating, about 93 ms at 44100 Hz. Rendering also
    // moves the device's own playback on by that much.
    std::vector<float> samples(2 * 4096);
    platform::RenderOpenALLoopback(backend, samples);
    Levels levels;
    for (size_t i = 0; i < samples.size(); i += 2)
    {
        levels.left += double(samples[i]) * samples[i];
        levels.right += double(samples[i + 1]) * samples[i + 1];
    }
    levels.left = std::sqrt(levels.left / 4096);
    levels.right = std::sqrt(levels.right / 4096);
    return levels;
}

TEST(ChimeLoopback, SilentUntilTheTriggerTimeThenLouderOnTheBellsSide)
{
    test::TempDir dir;
    // The bank and the mesh are opened by relative paths, so the temporary folder has to be the
    // current one before anything is loaded.
    test::ScopedCurrentFolder here(dir.Path());
    const std::string command =
        std::string("'") + SAMPLE_EFFECTS_EXECUTABLE + "' '" + dir.Path() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    auto backend = platform::CreateOpenALLoopbackBackend(RATE);
    ASSERT_NE(backend, nullptr);
    // The backend has to be in place before the sound manager is created. It is taken away again
    // after the inner block has destroyed the manager.
    platform::SetDirectSoundBackend(backend);
    {
        CParamManager params;
        params.RegisterBasicTypes();
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        RegisterAnimation();
        // The types and factories are registered before the mesh is loaded and its attach objects
        // are created, since both steps depend on them.
        RegisterAttachPointType(ATTACH_EFFECT, CreateEffectAttachPoint);
        RegisterTriggeredSounds();

        CSoundManDX8 manager(nullptr, nullptr);
        manager.LoadBank("effects", false);
        ASSERT_NE(manager.FindCue("tick"), -1);

        CShadedMesh chime;
        ASSERT_TRUE(chime.LoadFromFile("data/effects/chime.mesh"));
        CShadedMesh* bell = chime.FindSubMesh("bell");
        ASSERT_NE(bell, nullptr);
        ASSERT_EQ(bell->SoundTriggers().size(), 1u);
        const auto* record = dynamic_cast<CSoundTrigger*>(bell->SoundTriggers()[0].get());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->m_is3D, 1);

        CMeshInstance instance;
        instance.Init(&chime, nullptr, nullptr);
        tsound::Carrier carrier;
        carrier.CreateAttachObjects(&instance);
        // The bell's "sound" record (its hum waits for trigger 7) and the bell's trigger group.
        ASSERT_EQ(carrier.GetAttachObjects().size(), 2u);
        EXPECT_NE(dynamic_cast<CTriggeredSound*>(carrier.GetAttachObjects()[0].get()), nullptr);
        EXPECT_NE(dynamic_cast<CSoundTriggerGroup*>(carrier.GetAttachObjects()[1].get()), nullptr);
        ASSERT_NE(instance.SetAnimation("spin", true, 1.0f, 0.0f, 0.0f), nullptr);

        // The camera looks down the world's X axis; the bell hangs at +Y, to its left.
        CCamera camera;
        const CCamera* pointer = &camera;
        // A first tick at time 0 gives the manager the camera as listener before any sound can
        // start.
        manager.Tick(&pointer, true, 0.0);
        double seconds = 0.0;
        // Four steps of 0.1 bring the animation to 0.4, still before the trigger, so nothing may
        // be heard yet.
        for (int step = 1; step <= 4; ++step)
        {
            instance.AdvanceOwnedOps(0.1f);
            carrier.UpdateAttachObjects(0.1f);
            seconds += 0.1;
            manager.Tick(&pointer, true, seconds);
            EXPECT_LT(Measure(*backend).Total(), 1e-4) << step;
        }
        // This step goes from 0.4 to 0.6 and passes the trigger time.
        instance.AdvanceOwnedOps(0.2f);
        carrier.UpdateAttachObjects(0.2f);
        manager.Tick(&pointer, true, seconds + 0.2);
        const Levels heard = Measure(*backend);
        EXPECT_GT(heard.Total(), 1e-3);
        // Comparing the channels checks the placement as well as the sound: a centred voice would
        // give equal levels.
        EXPECT_GT(heard.left, 2.0 * heard.right);
        // The sound objects go while the instance and the manager they use still exist.
        carrier.DestroyAttachObjects();
    }
    platform::SetDirectSoundBackend(nullptr);
}

} // namespace
