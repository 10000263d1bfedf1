// What is heard: the DirectSound stand-in renders through OpenAL Soft's loopback device and the
// tests measure the two output channels.
#include "SoundTestSupport.h"

#include "core/Camera.h"
#include "media/SoundManDX8.h"
#include "platform/dsound/OpenALBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{

using namespace platform;

// The loopback device and the tone buffers share this rate, so the samples read back need no
// conversion between two rates. One period of the 441 Hz tone is exactly 100 samples.
constexpr uint32_t RATE = 44100;

struct Levels
{
    double left = 0.0;
    double right = 0.0;
    // Adds the two sides as powers, so a sound that shifts between the sides keeps its total: 0.3
    // left and 0.4 right give 0.5.
    double Total() const { return std::sqrt(left * left + right * right); }
};

class LoopbackTest : public ::testing::Test
{
protected:
    LoopbackTest()
    {
        // The backend has to be in place before a device is created on it, whether by OpenDevice
        // or by a sound manager. The fixture keeps its own reference because Measure renders from
        // it directly.
        m_backend = CreateOpenALLoopbackBackend(RATE);
        SetDirectSoundBackend(m_backend);
    }
    ~LoopbackTest() override
    {
        // Released in reverse order of creation, the backend last. Each pointer is tested because
        // OpenDevice can stop halfway, and the test that goes through the manager does not call it
        // at all.
        if (m_listener)
            m_listener->Release();
        if (m_primary)
            m_primary->Release();
        if (m_device)
            m_device->Release();
        SetDirectSoundBackend(nullptr);
    }

    bool OpenDevice()
    {
        if (DSFailed(DirectSoundCreate8(nullptr, &m_device, nullptr)))
            return false;
        DSBUFFERDESC primary;
        // DirectSound hands out the 3D listener through a primary buffer created with 3D control,
        // so this buffer is needed even though no test writes to it. A primary buffer takes no
        // size or format of its own.
        primary.flags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
        void* listener = nullptr;
        if (DSFailed(m_device->CreateSoundBuffer(&primary, &m_primary, nullptr)) ||
            DSFailed(m_primary->QueryInterface(IID_IDirectSound3DListener, &listener)))
            return false;
        m_listener = static_cast<IDirectSound3DListener*>(listener);
        return true;
    }

    // A looping buffer of a 441 Hz tone (whole periods, so the loop is seamless).
    IDirectSoundBuffer* MakeToneBuffer(uint32_t flags, uint16_t channels)
    {
        const std::string pcm = test::MakeTone16(RATE, 4410, std::vector<float>(channels, 441.0f));
        // Block size and byte rate follow from the channel count: mono gives 2 bytes per frame and
        // 88200 bytes per second, stereo 4 and 176400.
        WAVEFORMATEX format{WAVE_FORMAT_PCM,        channels, RATE, RATE * 2u * channels,
                            uint16_t(2 * channels), 16,       0};
        DSBUFFERDESC desc;
        desc.flags = flags;
        desc.bufferBytes = uint32_t(pcm.size());
        desc.format = &format;
        IDirectSoundBuffer* buffer = nullptr;
        EXPECT_EQ(m_device->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
        void* part1 = nullptr;
        uint32_t bytes1 = 0;
        void* part2 = nullptr;
        uint32_t bytes2 = 0;
        // With DSBLOCK_ENTIREBUFFER the byte count of 0 is ignored. A lock of the whole buffer
        // from offset 0 does not wrap, so the copy below needs the first part alone.
        EXPECT_EQ(buffer->Lock(0, 0, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER), DS_OK);
        std::memcpy(part1, pcm.data(), bytes1);
        EXPECT_EQ(buffer->Unlock(part1, bytes1, part2, bytes2), DS_OK);
        EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        // The buffer is already playing, and the caller owns the reference: it must release it
        // before the fixture tears the device down.
        return buffer;
    }

    // RMS of each channel after the gains have settled.
    Levels Measure()
    {
        // Interleaved left and right: 8192 frames make 16384 floats, about 186 ms or 82 periods of
        // the tone, so a cut period at either end hardly moves the result.
        std::vector<float> samples(2 * 8192);
        // These 4096 frames go to the front of the same vector and are overwritten by the next
        // call, so a gain still on its way to a new value stays out of the sums.
        RenderOpenALLoopback(*m_backend, std::span(samples).first(2 * 4096)); // settle
        RenderOpenALLoopback(*m_backend, samples);
        Levels levels;
        for (size_t i = 0; i < samples.size(); i += 2)
        {
            levels.left += double(samples[i]) * samples[i];
            levels.right += double(samples[i + 1]) * samples[i + 1];
        }
        // Divided by the frames of one channel, not by the size of the vector, which counts both.
        levels.left = std::sqrt(levels.left / 8192);
        levels.right = std::sqrt(levels.right / 8192);
        return levels;
    }

    std::shared_ptr<CDSBackend> m_backend;
    IDirectSound8* m_device = nullptr;
    IDirectSoundBuffer* m_primary = nullptr;
    IDirectSound3DListener* m_listener = nullptr;
};

TEST_F(LoopbackTest, VolumeAndPanSetTheGainOfEachSide)
{
    ASSERT_TRUE(OpenDevice());
    IDirectSoundBuffer* buffer = MakeToneBuffer(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN, 1);
    const Levels full = Measure();
    // Every later ratio divides by these levels, so silence has to end the test here.
    ASSERT_GT(full.left, 0.05);
    EXPECT_NEAR(full.left / full.right, 1.0, 0.05);

    // Volume is in hundredths of a decibel: 10^(-600 / 2000) is 0.501.
    ASSERT_EQ(buffer->SetVolume(-600), DS_OK);
    const Levels half = Measure(); // -6 dB: half the amplitude
    EXPECT_NEAR(half.left / full.left, 0.5, 0.03);
    EXPECT_NEAR(half.right / full.right, 0.5, 0.03);

    ASSERT_EQ(buffer->SetVolume(0), DS_OK);
    // Pan attenuates the opposite side and leaves the near one alone, hence full level on the left
    // and next to nothing on the right.
    ASSERT_EQ(buffer->SetPan(DSBPAN_LEFT), DS_OK);
    const Levels left = Measure();
    EXPECT_NEAR(left.left / full.left, 1.0, 0.05);
    EXPECT_LT(left.right, 0.01 * left.left);
    ASSERT_EQ(buffer->SetPan(600), DS_OK); // the left side loses 6 dB
    const Levels right = Measure();
    EXPECT_NEAR(right.left / right.right, 0.5, 0.03);

    // The minimum is -10000, or -100 dB, a factor of 0.00001. The pan still set from above can
    // only lower it further.
    ASSERT_EQ(buffer->SetVolume(DSBVOLUME_MIN), DS_OK);
    EXPECT_LT(Measure().Total(), 1e-4);
    buffer->Release();
}

TEST_F(LoopbackTest, DistanceFollowsTheInverseLawAndMutesBeyondTheMaximum)
{
    ASSERT_TRUE(OpenDevice());
    // DirectSound takes 3D control on mono buffers only. Without the mute flag a sound past its
    // maximum distance would stay at the level it has there, 1/20 of full, instead of falling
    // silent.
    IDirectSoundBuffer* buffer =
        MakeToneBuffer(DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_MUTE3DATMAXDISTANCE, 1);
    void* interface3D = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, &interface3D), DS_OK);
    auto* buffer3D = static_cast<IDirectSound3DBuffer*>(interface3D);
    buffer3D->SetMinDistance(1.0f, DS3D_IMMEDIATE);
    buffer3D->SetMaxDistance(20.0f, DS3D_IMMEDIATE);
    // DirectSound's listener looks down +z by default; the source straight ahead.
    buffer3D->SetPosition(0.0f, 0.0f, 0.5f, DS3D_IMMEDIATE);
    // The gain is the minimum distance over the distance, capped at 1: 0.5 and 1 both give 1, 2
    // gives 0.5 and 4 gives 0.25. The last two checks therefore both expect one half.
    const Levels inside = Measure();
    buffer3D->SetPosition(0.0f, 0.0f, 1.0f, DS3D_IMMEDIATE);
    const Levels atMinimum = Measure();
    buffer3D->SetPosition(0.0f, 0.0f, 2.0f, DS3D_IMMEDIATE);
    const Levels two = Measure();
    buffer3D->SetPosition(0.0f, 0.0f, 4.0f, DS3D_IMMEDIATE);
    const Levels four = Measure();
    EXPECT_NEAR(inside.Total() / atMinimum.Total(), 1.0, 0.05);
    EXPECT_NEAR(two.Total() / atMinimum.Total(), 0.5, 0.05);
    EXPECT_NEAR(four.Total() / two.Total(), 0.5, 0.05);
    // Deferred: nothing changes until the listener commits.
    buffer3D->SetPosition(0.0f, 0.0f, 25.0f, DS3D_DEFERRED);
    EXPECT_NEAR(Measure().Total() / four.Total(), 1.0, 0.05);
    // Applies the stored position of 25, which lies past the maximum of 20, so the mute takes
    // effect.
    m_listener->CommitDeferredSettings();
    EXPECT_LT(Measure().Total(), 1e-4);
    buffer3D->Release();
    buffer->Release();
}

TEST_F(LoopbackTest, ASoundAtTheListenersLeftIsLouderLeftThroughTheManager)
{
    test::TempDir dir;
    test::ScopedCurrentFolder folder(dir.Path());
    CParamManager params;
    params.RegisterBasicTypes();
    dir.WriteFile("data/sounds/tone.wav",
                  test::MakeWave(1, RATE, 16, test::MakeTone16(RATE, 4410, {441.0f})));
    dir.WriteFile("data/sounds/stereo.wav",
                  test::MakeWave(2, RATE, 16, test::MakeTone16(RATE, 4410, {441.0f, 441.0f})));
    dir.WriteFile("data/sounds/Default.ini",
                  test::BankText({{"hw", {"data/sounds/tone.wav"}, "Effects", true, true, 50.0f},
                                  {"sw", {"data/sounds/stereo.wav"}, "Effects", true, true, 50.0f}}));
    // The manager opens its own device on the fixture's backend. No bank is loaded by name here,
    // so the cues must come from the Default.ini written above, before the manager exists.
    CSoundManDX8 manager(nullptr, nullptr);
    ASSERT_NE(manager.GetDirectSound(), nullptr);
    // The camera looks down the world's X axis; world Y is to its left.
    CCamera camera;
    const CCamera* pointer = &camera;
    manager.Tick(&pointer, true, 0.0);
    // A positioned voice is placed by OpenAL Soft; a stereo one gets a pan of at most 2^7
    // hundredths of a decibel at this field of view (the far side at 0.86 of the near one).
    const std::pair<const char*, double> cues[] = {{"hw", 2.0}, {"sw", 1.1}};
    for (const auto& [cue, ratio] : cues)
    {
        SCOPED_TRACE(cue);
        const int32_t left = manager.PlayCueAt(manager.FindCue(cue), 1, C3DVector(0.0f, 3.0f, 0.0f), 0, 0);
        ASSERT_NE(left, -1);
        manager.Tick(&pointer, true, 0.1);
        const Levels heardLeft = Measure();
        EXPECT_GT(heardLeft.left, ratio * heardLeft.right);
        // Stopped before the mirrored position is tried, or both sounds would be measured together
        // and even out the sides.
        manager.StopSound(left);
        const int32_t right = manager.PlayCueAt(manager.FindCue(cue), 1, C3DVector(0.0f, -3.0f, 0.0f), 0, 0);
        manager.Tick(&pointer, true, 0.2);
        const Levels heardRight = Measure();
        EXPECT_GT(heardRight.right, ratio * heardRight.left);
        manager.StopSound(right);
    }
}

} // namespace
