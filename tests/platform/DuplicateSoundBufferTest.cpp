// Duplicated buffers: the samples are shared, the cursor, playing state and mix settings are not.
// On the recorder the bytes are compared; on OpenAL Soft's loopback device what plays is heard.
#include "platform/dsound/DirectSound.h"
#include "platform/dsound/OpenALBackend.h"
#include "platform/dsound/RecordingBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

using namespace platform;

// A device on the back end with one helper to make and fill a 16-bit buffer.
struct Device
{
    explicit Device(std::shared_ptr<CDSBackend> backend_) : backend(std::move(backend_))
    {
        SetDirectSoundBackend(backend);
        EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
    }
    ~Device()
    {
        if (device)
            device->Release();
        SetDirectSoundBackend(nullptr);
    }

    IDirectSoundBuffer* Make(uint32_t flags, uint16_t channels, uint32_t frames, int16_t value, uint32_t rate = 8000)
    {
        format = WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * 2u * channels, uint16_t(2 * channels), 16, 0};
        DSBUFFERDESC desc;
        desc.flags = flags;
        desc.bufferBytes = frames * format.blockAlign;
        desc.format = &format;
        IDirectSoundBuffer* buffer = nullptr;
        if (DSFailed(device->CreateSoundBuffer(&desc, &buffer, nullptr)))
            return nullptr;
        Fill(buffer, value);
        return buffer;
    }

    static void Fill(IDirectSoundBuffer* buffer, int16_t value)
    {
        void* part1 = nullptr;
        uint32_t bytes1 = 0;
        ASSERT_EQ(buffer->Lock(0, 0, &part1, &bytes1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        std::vector<int16_t> samples(bytes1 / 2, value);
        std::memcpy(part1, samples.data(), bytes1);
        ASSERT_EQ(buffer->Unlock(part1, bytes1, nullptr, 0), DS_OK);
    }

    std::shared_ptr<CDSBackend> backend;
    IDirectSound8* device = nullptr;
    WAVEFORMATEX format;
};

std::vector<uint8_t> Bytes(uint32_t count, int16_t value)
{
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i + 1 < count; i += 2)
        std::memcpy(&bytes[i], &value, 2);
    return bytes;
}

TEST(DuplicateSoundBufferTest, SharesTheSamplesAndSettingsButNotTheCursorOrPlay)
{
    auto recorder = std::make_shared<CRecordingDSBackend>();
    Device d(recorder);
    IDirectSoundBuffer* original = d.Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN, 2, 100, 1234);
    ASSERT_NE(original, nullptr);
    const uint32_t originalId = recorder->GetLastBufferId();
    ASSERT_EQ(original->SetVolume(-600), DS_OK);
    ASSERT_EQ(original->SetPan(300), DS_OK);
    ASSERT_EQ(original->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    recorder->ClearCalls();

    IDirectSoundBuffer* duplicate = nullptr;
    ASSERT_EQ(d.device->DuplicateSoundBuffer(original, &duplicate), DS_OK);
    ASSERT_NE(duplicate, nullptr);
    const uint32_t id = recorder->GetLastBufferId();
    EXPECT_NE(id, originalId);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"DuplicateSoundBuffer " + std::to_string(id)}));
    EXPECT_EQ(recorder->GetData(id), Bytes(400, 1234));
    const auto* state = recorder->Find(id);
    EXPECT_EQ(state->format.channels, 2);
    EXPECT_FALSE(state->playing);
    int32_t volume = 0;
    int32_t pan = 0;
    DSBCAPS caps;
    ASSERT_EQ(duplicate->GetVolume(&volume), DS_OK);
    ASSERT_EQ(duplicate->GetPan(&pan), DS_OK);
    ASSERT_EQ(duplicate->GetCaps(&caps), DS_OK);
    EXPECT_EQ(volume, -600);
    EXPECT_EQ(pan, 300);
    EXPECT_EQ(caps.flags, uint32_t(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN));
    EXPECT_EQ(caps.bufferBytes, 400u);
    EXPECT_FLOAT_EQ(state->leftGain, recorder->Find(originalId)->leftGain);

    // Its own volume and play; the original keeps playing after the duplicate stops.
    ASSERT_EQ(duplicate->SetVolume(-1200), DS_OK);
    ASSERT_EQ(original->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, -600);
    ASSERT_EQ(duplicate->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(duplicate->Stop(), DS_OK);
    EXPECT_TRUE(recorder->Find(originalId)->playing);

    // Writing one of them leaves the other's samples as they were.
    Device::Fill(duplicate, -5);
    EXPECT_EQ(recorder->GetData(id), Bytes(400, -5));
    void* part1 = nullptr;
    uint32_t bytes1 = 0;
    ASSERT_EQ(original->Lock(0, 0, &part1, &bytes1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(part1), static_cast<uint8_t*>(part1) + bytes1),
              Bytes(400, 1234));
    original->Unlock(part1, bytes1, nullptr, 0);

    // The duplicate outlives its original.
    EXPECT_EQ(original->Release(), 0u);
    EXPECT_EQ(duplicate->GetCaps(&caps), DS_OK);
    EXPECT_EQ(duplicate->Release(), 0u);
}

TEST(DuplicateSoundBufferTest, RefusesWhatCannotBeDuplicated)
{
    auto recorder = std::make_shared<CRecordingDSBackend>();
    Device d(recorder);
    IDirectSoundBuffer* original = d.Make(DSBCAPS_CTRLVOLUME, 1, 16, 1);
    ASSERT_NE(original, nullptr);
    IDirectSoundBuffer* duplicate = reinterpret_cast<IDirectSoundBuffer*>(&d);
    EXPECT_EQ(d.device->DuplicateSoundBuffer(nullptr, &duplicate), DSERR_INVALIDPARAM);
    EXPECT_EQ(d.device->DuplicateSoundBuffer(original, nullptr), DSERR_INVALIDPARAM);

    DSBUFFERDESC primaryDesc;
    primaryDesc.flags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(d.device->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
    EXPECT_EQ(d.device->DuplicateSoundBuffer(primary, &duplicate), DSERR_INVALIDCALL);
    EXPECT_EQ(duplicate, nullptr);
    primary->Release();

    // A buffer of another device.
    IDirectSound8* other = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &other, nullptr), DS_OK);
    EXPECT_EQ(other->DuplicateSoundBuffer(original, &duplicate), DSERR_INVALIDCALL);
    other->Release();

    recorder->failures["DuplicateSoundBuffer"] = DSERR_OUTOFMEMORY;
    EXPECT_EQ(d.device->DuplicateSoundBuffer(original, &duplicate), DSERR_OUTOFMEMORY);
    EXPECT_EQ(duplicate, nullptr);
    original->Release();
}

float Loudest(const std::vector<float>& samples)
{
    float loudest = 0.0f;
    for (float sample : samples)
        loudest = std::max(loudest, std::fabs(sample));
    return loudest;
}

TEST(DuplicateSoundBufferTest, ADuplicatePlaysTheSharedSamplesOnTheLoopbackDevice)
{
    constexpr uint32_t RATE = 48000;
    std::shared_ptr<CDSBackend> backend = CreateOpenALLoopbackBackend(RATE);
    Device d(backend);
    for (uint32_t flags : {uint32_t(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN), uint32_t(DSBCAPS_CTRL3D)})
    {
        SCOPED_TRACE(flags);
        IDirectSoundBuffer* original = d.Make(flags, 1, RATE, 8000, RATE);
        ASSERT_NE(original, nullptr);
        IDirectSoundBuffer* duplicate = nullptr;
        ASSERT_EQ(d.device->DuplicateSoundBuffer(original, &duplicate), DS_OK);
        std::vector<float> out(2 * 1024);

        // Only the duplicate plays, and it is heard; it keeps playing when the original goes.
        ASSERT_EQ(duplicate->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        ASSERT_TRUE(RenderOpenALLoopback(*backend, out));
        const float level = Loudest(out);
        EXPECT_GT(level, 0.05f);
        EXPECT_EQ(original->Release(), 0u);
        ASSERT_TRUE(RenderOpenALLoopback(*backend, out));
        EXPECT_NEAR(Loudest(out), level, 1e-3f);

        // Written again, it plays its own samples.
        ASSERT_EQ(duplicate->Stop(), DS_OK);
        Device::Fill(duplicate, 0);
        ASSERT_EQ(duplicate->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        ASSERT_TRUE(RenderOpenALLoopback(*backend, out));
        EXPECT_LT(Loudest(out), 1e-4f);
        duplicate->Release();
    }
}

TEST(DuplicateSoundBufferTest, WritingADuplicateLeavesThePlayingOriginalAlone)
{
    constexpr uint32_t RATE = 48000;
    std::shared_ptr<CDSBackend> backend = CreateOpenALLoopbackBackend(RATE);
    Device d(backend);
    IDirectSoundBuffer* original = d.Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN, 2, RATE, 8000, RATE);
    ASSERT_NE(original, nullptr);
    IDirectSoundBuffer* duplicate = nullptr;
    ASSERT_EQ(d.device->DuplicateSoundBuffer(original, &duplicate), DS_OK);
    ASSERT_EQ(original->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::vector<float> out(2 * 1024);
    ASSERT_TRUE(RenderOpenALLoopback(*backend, out));
    const float level = Loudest(out);
    EXPECT_GT(level, 0.05f);
    Device::Fill(duplicate, 0);
    ASSERT_TRUE(RenderOpenALLoopback(*backend, out));
    EXPECT_NEAR(Loudest(out), level, 1e-3f);
    duplicate->Release();
    original->Release();
}

// Ended voices hand their sources to the next: a voice on reused sources sounds as a fresh one.
TEST(DuplicateSoundBufferTest, AVoiceOnReusedSourcesSoundsAsAFreshOne)
{
    constexpr uint32_t RATE = 48000;
    std::shared_ptr<CDSBackend> backend = CreateOpenALLoopbackBackend(RATE);
    Device d(backend);
    std::vector<float> out(2 * 1024);
    auto playOnce = [&](IDirectSoundBuffer* buffer)
    {
        EXPECT_EQ(buffer->Play(0, 0, 0), DS_OK);
        EXPECT_TRUE(RenderOpenALLoopback(*backend, out));
        buffer->Release();
        return Loudest(out);
    };
    for (uint32_t flags : {uint32_t(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN), uint32_t(DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME)})
    {
        SCOPED_TRACE(flags);
        IDirectSoundBuffer* original = d.Make(flags, 1, RATE, 8000, RATE);
        ASSERT_NE(original, nullptr);
        IDirectSoundBuffer* first = nullptr;
        ASSERT_EQ(d.device->DuplicateSoundBuffer(original, &first), DS_OK);
        const float fresh = playOnce(first);
        EXPECT_GT(fresh, 0.05f);
        // A quieter voice turned down, moved away and looping, left in the middle of its play: its
        // sources go to the next duplicate, which takes them as they are, without an upload.
        IDirectSoundBuffer* used = d.Make(flags, 1, RATE, 2000, RATE);
        ASSERT_EQ(used->SetVolume(-5000), DS_OK);
        void* part = nullptr;
        if (flags & DSBCAPS_CTRL3D)
        {
            ASSERT_EQ(used->QueryInterface(IID_IDirectSound3DBuffer, &part), DS_OK);
            auto* placed = static_cast<IDirectSound3DBuffer*>(part);
            ASSERT_EQ(placed->SetPosition(500.0f, 0.0f, 0.0f, DS3D_IMMEDIATE), DS_OK);
            ASSERT_EQ(placed->SetMode(DS3DMODE_HEADRELATIVE, DS3D_IMMEDIATE), DS_OK);
            placed->Release();
        }
        ASSERT_EQ(used->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        ASSERT_TRUE(RenderOpenALLoopback(*backend, out));
        used->Release();
        IDirectSoundBuffer* second = nullptr;
        ASSERT_EQ(d.device->DuplicateSoundBuffer(original, &second), DS_OK);
        EXPECT_NEAR(playOnce(second), fresh, 1e-3f);
        original->Release();
    }
}

// Ended voices leave their sources holding the samples for the next voice: samples written again or
// dropped afterwards still play as they are written.
TEST(DuplicateSoundBufferTest, SamplesWrittenOrDroppedAfterTheirVoicesEndedPlayAsWritten)
{
    constexpr uint32_t RATE = 48000;
    std::shared_ptr<CDSBackend> backend = CreateOpenALLoopbackBackend(RATE);
    Device d(backend);
    std::vector<float> out(2 * 1024);
    auto playDuplicate = [&](IDirectSoundBuffer* original)
    {
        IDirectSoundBuffer* duplicate = nullptr;
        EXPECT_EQ(d.device->DuplicateSoundBuffer(original, &duplicate), DS_OK);
        if (!duplicate)
            return 0.0f;
        EXPECT_EQ(duplicate->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        EXPECT_TRUE(RenderOpenALLoopback(*backend, out));
        duplicate->Release();
        return Loudest(out);
    };
    for (uint32_t flags : {uint32_t(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN), uint32_t(DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME)})
    {
        SCOPED_TRACE(flags);
        IDirectSoundBuffer* original = d.Make(flags, 1, RATE, 8000, RATE);
        ASSERT_NE(original, nullptr);
        const float loud = playDuplicate(original);
        EXPECT_GT(loud, 0.05f);
        // The ended voice's sources still hold the samples: writing them reaches the next voice.
        Device::Fill(original, 2000);
        EXPECT_NEAR(playDuplicate(original), loud * 0.25f, loud * 0.02f);
        // Dropped while the ended voice's sources hold them, then new samples on those sources.
        original->Release();
        IDirectSoundBuffer* other = d.Make(flags, 1, RATE, 4000, RATE);
        ASSERT_NE(other, nullptr);
        EXPECT_NEAR(playDuplicate(other), loud * 0.5f, loud * 0.02f);
        other->Release();
    }
}

} // namespace

// The device has a fixed number of sources, and those kept waiting for reuse are among them: when a
// new voice finds none left, the waiting ones give way, so that what can play at once does not
// shrink by what played before. Counted with duplicates of one buffer, as the sound files play.
TEST(DuplicateSoundBufferTest, WaitingSourcesGiveWayWhenTheDeviceHasNoneLeft)
{
    constexpr uint32_t RATE = 8000;
    constexpr int32_t CAP = 4000;
    // Duplicates of a 2-D buffer made and kept until the device refuses one; they are then released.
    auto liveDuplicates = [](Device& d)
    {
        IDirectSoundBuffer* original = d.Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN, 1, 64, 1000, RATE);
        EXPECT_NE(original, nullptr);
        if (!original)
            return -1;
        std::vector<IDirectSoundBuffer*> live;
        IDirectSoundBuffer* duplicate = nullptr;
        while (int32_t(live.size()) < CAP && d.device->DuplicateSoundBuffer(original, &duplicate) == DS_OK)
            live.push_back(duplicate);
        for (IDirectSoundBuffer* buffer : live)
            buffer->Release();
        original->Release();
        return int32_t(live.size());
    };

    int32_t fresh = 0;
    {
        Device d(CreateOpenALLoopbackBackend(RATE));
        fresh = liveDuplicates(d);
    }
    ASSERT_GT(fresh, 8);
    ASSERT_LT(fresh, CAP) << "the device has a limit";

    Device d(CreateOpenALLoopbackBackend(RATE));
    // Positioned voices that played and ended: their sources wait for the next positioned voice.
    std::vector<IDirectSoundBuffer*> ended;
    for (int i = 0; i < 64; ++i)
        ended.push_back(d.Make(DSBCAPS_CTRL3D, 1, 64, 1000, RATE));
    for (IDirectSoundBuffer* buffer : ended)
    {
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->Play(0, 0, 0), DS_OK);
        buffer->Stop();
        buffer->Release();
    }
    EXPECT_EQ(liveDuplicates(d), fresh);
    // Refused voices leave nothing broken behind: as many play again.
    EXPECT_EQ(liveDuplicates(d), fresh);
}
