// Ring buffers with position notifications: on the recording back end the test moves the cursor;
// on OpenAL Soft's loopback device the feeder moves it as the ring is rendered.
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

constexpr uint32_t RING = 16384;

struct Ring
{
    IDirectSound8* device = nullptr;
    IDirectSoundBuffer* buffer = nullptr;
    IDirectSoundNotify* notify = nullptr;
    std::vector<std::shared_ptr<Event>> events;
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

    ~Ring()
    {
        if (notify)
            notify->Release();
        if (buffer)
            buffer->Release();
        if (device)
            device->Release();
    }

    // A mono ring of RING bytes with notifications at the given offsets.
    bool Make(uint32_t rate, const std::vector<uint32_t>& offsets)
    {
        format = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
        if (DSFailed(DirectSoundCreate8(nullptr, &device, nullptr)))
            return false;
        DSBUFFERDESC desc;
        desc.flags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME;
        desc.bufferBytes = RING;
        desc.format = &format;
        if (DSFailed(device->CreateSoundBuffer(&desc, &buffer, nullptr)))
            return false;
        void* out = nullptr;
        if (DSFailed(buffer->QueryInterface(IID_IDirectSoundNotify, &out)))
            return false;
        notify = static_cast<IDirectSoundNotify*>(out);
        std::vector<DSBPOSITIONNOTIFY> positions;
        for (uint32_t offset : offsets)
        {
            events.push_back(std::make_shared<Event>(false, false));
            positions.push_back(DSBPOSITIONNOTIFY{offset, events.back()});
        }
        return notify->SetNotificationPositions(uint32_t(positions.size()), positions.data()) == DS_OK;
    }

    void Fill(const std::vector<int16_t>& samples)
    {
        void* part1 = nullptr;
        uint32_t bytes1 = 0;
        void* part2 = nullptr;
        uint32_t bytes2 = 0;
        ASSERT_EQ(buffer->Lock(0, RING, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER), DS_OK);
        std::memcpy(part1, samples.data(), std::min<size_t>(bytes1, samples.size() * 2));
        ASSERT_EQ(buffer->Unlock(part1, bytes1, part2, bytes2), DS_OK);
    }

    std::vector<bool> Fired()
    {
        std::vector<bool> out;
        for (const auto& event : events)
        {
            out.push_back(event->IsSet());
            event->Reset();
        }
        return out;
    }
};

TEST(DirectSoundStreamTest, NotificationsFireAsTheCursorPassesTheirOffsets)
{
    auto backend = std::make_shared<CRecordingDSBackend>();
    SetDirectSoundBackend(backend);
    {
        Ring ring;
        ASSERT_TRUE(ring.Make(8000, {0, 1024, 2048, DSBPN_OFFSETSTOP}));
        const uint32_t id = backend->GetLastBufferId();
        // Offsets outside the ring, missing events and changes while playing are refused.
        DSBPOSITIONNOTIFY outside{RING, ring.events[0]};
        EXPECT_EQ(ring.notify->SetNotificationPositions(1, &outside), DSERR_INVALIDPARAM);
        DSBPOSITIONNOTIFY noEvent{0, nullptr};
        EXPECT_EQ(ring.notify->SetNotificationPositions(1, &noEvent), DSERR_INVALIDPARAM);
        ASSERT_EQ(ring.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        DSBPOSITIONNOTIFY fine{0, ring.events[0]};
        EXPECT_EQ(ring.notify->SetNotificationPositions(1, &fine), DSERR_INVALIDCALL);

        struct Step
        {
            uint32_t to;
            std::vector<bool> fired;
        };
        const Step steps[] = {
            {10, {true, false, false, false}},    // leaving 0
            {1024, {false, false, false, false}}, // arriving is not passing
            {1030, {false, true, false, false}},  {3000, {false, false, true, false}},
            {5, {true, false, false, false}}, // round the end of the ring
            {1023, {false, false, false, false}}, {1022, {true, true, true, false}}, // nearly a whole lap
        };
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.to);
            backend->MoveCursor(id, step.to);
            EXPECT_EQ(ring.Fired(), step.fired);
        }
        // The write cursor runs ahead while playing.
        {
            std::lock_guard<std::recursive_mutex> lock(backend->Mutex());
            backend->Find(id)->writeLead = 100;
        }
        uint32_t play = 0;
        uint32_t write = 0;
        ASSERT_EQ(ring.buffer->GetCurrentPosition(&play, &write), DS_OK);
        EXPECT_EQ(play, 1022u);
        EXPECT_EQ(write, 1122u);
        // Stopping fires the stop notification; a stopped buffer's cursor does not move.
        ASSERT_EQ(ring.buffer->Stop(), DS_OK);
        EXPECT_EQ(ring.Fired(), (std::vector<bool>{false, false, false, true}));
        ASSERT_EQ(ring.buffer->GetCurrentPosition(&play, &write), DS_OK);
        EXPECT_EQ(write, play);
        backend->MoveCursor(id, 2000);
        EXPECT_EQ(ring.Fired(), (std::vector<bool>{false, false, false, false}));
    }
    // Buffers without the capability have no notification interface.
    {
        IDirectSound8* device = nullptr;
        ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        DSBUFFERDESC desc;
        desc.flags = DSBCAPS_CTRLVOLUME;
        desc.bufferBytes = 64;
        desc.format = &format;
        IDirectSoundBuffer* buffer = nullptr;
        ASSERT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
        void* out = nullptr;
        EXPECT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, &out), DSERR_NOINTERFACE);
        buffer->Release();
        device->Release();
    }
    SetDirectSoundBackend(nullptr);
}

TEST(DirectSoundStreamTest, ARingPlaysWhatIsWrittenWhileItPlays)
{
    constexpr uint32_t RATE = 48000;
    std::shared_ptr<CDSBackend> backend = CreateOpenALLoopbackBackend(RATE);
    SetDirectSoundBackend(backend);
    {
        Ring ring;
        ASSERT_TRUE(ring.Make(RATE, {0, RING / 2}));
        // First half a ramp up, second half constant.
        std::vector<int16_t> samples(RING / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(i < samples.size() / 2 ? i * 8 : 4000);
        ring.Fill(samples);
        ASSERT_EQ(ring.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        const uint32_t frames = RING / 2; // one lap
        std::vector<float> out(size_t(frames) * 2);
        ASSERT_TRUE(RenderOpenALLoopback(*backend, out));
        // Both notifications passed; the play cursor is back near the start, the write cursor ahead.
        EXPECT_EQ(ring.Fired(), (std::vector<bool>{true, true}));
        uint32_t play = 0;
        uint32_t write = 0;
        ASSERT_EQ(ring.buffer->GetCurrentPosition(&play, &write), DS_OK);
        EXPECT_LT(play, 1024u);
        EXPECT_NE(write, play);
        // The first lap is the ring as written (the two sides share the mono channel).
        const float gain = out[2 * 1000] / (1000 * 8 / 32768.0f);
        ASSERT_GT(gain, 0.3f);
        for (uint32_t f = 1; f < frames; f += 37)
            EXPECT_NEAR(out[size_t(f) * 2], gain * samples[f] / 32768.0f, 2e-3f) << f;
        // Rewritten while playing: the next lap after what was already queued plays the new bytes.
        std::vector<int16_t> silence(RING / 2, 0);
        ring.Fill(silence);
        ASSERT_TRUE(RenderOpenALLoopback(*backend, out));
        ASSERT_TRUE(RenderOpenALLoopback(*backend, out));
        float loudest = 0.0f;
        for (float sample : out)
            loudest = std::max(loudest, std::fabs(sample));
        EXPECT_LT(loudest, 1e-4f);
        // A stopped ring makes no sound and keeps its cursor.
        ASSERT_EQ(ring.buffer->Stop(), DS_OK);
        uint32_t stopped = 0;
        ASSERT_EQ(ring.buffer->GetCurrentPosition(&stopped, nullptr), DS_OK);
        ring.Fill(samples);
        ASSERT_TRUE(RenderOpenALLoopback(*backend, out));
        EXPECT_EQ(out[1000 * 2], 0.0f);
        uint32_t after = 0;
        ASSERT_EQ(ring.buffer->GetCurrentPosition(&after, nullptr), DS_OK);
        EXPECT_EQ(after, stopped);
    }
    SetDirectSoundBackend(nullptr);
}

} // namespace
