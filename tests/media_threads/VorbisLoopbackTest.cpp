// A streamed voice heard through OpenAL Soft's loopback device: the output is rendered in steps,
// each after the decoding thread has written the segment the previous notification asked for,
// and compared sample by sample with the file's own decode, repeated.
#include "media/OggTestSupport.h"
#include "media/SoundTestSupport.h"

#include "media/OggFile.h"
#include "media/SoundManDX8.h"
#include "platform/dsound/OpenALBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{

using namespace platform;

constexpr uint32_t RATE = 44100;
constexpr auto WAIT = std::chrono::milliseconds(20000);

TEST(VorbisLoopbackTest, ALoopingStreamedToneHasNoGapAtSegmentJoinsOrWraps)
{
    test::TempDir dir;
    test::ScopedCurrentFolder folder(dir.Path());
    CParamManager params;
    params.RegisterBasicTypes();
    std::shared_ptr<CDSBackend> backend = CreateOpenALLoopbackBackend(RATE);
    SetDirectSoundBackend(backend);

    // 300 whole periods of 441 Hz, the same on both channels, starting at a peak so that the
    // first sound is easy to find.
    const uint32_t frames = 30000;
    std::string pcm;
    for (uint32_t f = 0; f < frames; ++f)
    {
        const auto sample =
            uint16_t(int16_t(std::lround(0.5 * 32767.0 * std::cos(2.0 * M_PI * 441.0 * f / RATE))));
        test::AppendU16(pcm, sample);
        test::AppendU16(pcm, sample);
    }
    const std::string file = test::EncodeOgg(2, RATE, pcm);
    dir.WriteFile("data/sounds/tone.ogg", file);
    const std::vector<uint8_t> decoded = test::DecodeOgg(file);
    ASSERT_EQ(decoded.size(), pcm.size());
    std::vector<float> reference(frames);
    for (uint32_t f = 0; f < frames; ++f)
        reference[f] = float(int16_t(uint16_t(decoded[f * 4] | decoded[f * 4 + 1] << 8))) / 32768.0f;

    test::CueSpec cue("tone", {"data/sounds/tone.ogg"});
    cue.looping = true;
    dir.WriteFile("data/sounds/Default.ini", test::BankText({cue}));
    {
        CSoundManDX8 manager(nullptr, nullptr);
        ASSERT_NE(manager.GetDirectSound(), nullptr);
        const int32_t handle = manager.PlayCue(manager.FindCue("tone"), -1, 0, 0);
        auto* voice = dynamic_cast<CVorbisActiveSound*>(manager.FindSound(handle));
        ASSERT_NE(voice, nullptr);
        const std::shared_ptr<Event> event = voice->m_stream->event;
        ASSERT_TRUE(event->WaitForIdleWaiter(WAIT));

        // Steps of a quarter segment; more than three laps of the file.
        const uint32_t step = 2048;
        const uint32_t total = 3 * frames + 8 * step;
        std::vector<float> output(size_t(total) * 2);
        for (uint32_t at = 0; at < total; at += step)
        {
            const uint32_t frames = std::min(step, total - at);
            ASSERT_TRUE(RenderOpenALLoopback(*backend, std::span(output).subspan(size_t(at) * 2, size_t(frames) * 2)));
            ASSERT_TRUE(event->WaitForIdleWaiter(WAIT)) << "at frame " << at;
        }

        uint32_t start = 0;
        while (start < total && std::fabs(output[size_t(start) * 2]) < 1e-3f)
            ++start;
        ASSERT_LT(start, uint32_t(RATE / 10)); // it started within the first tenth of a second
        // The gain of the left side, from the first period.
        double dot = 0.0;
        double norm = 0.0;
        for (uint32_t i = 0; i < 100; ++i)
        {
            dot += double(output[size_t(start + i) * 2]) * reference[i];
            norm += double(reference[i]) * reference[i];
        }
        const double gain = dot / norm;
        ASSERT_GT(gain, 0.3);
        float worst = 0.0f;
        uint32_t worstAt = 0;
        for (uint32_t n = start; n < total; ++n)
        {
            const float expected = float(gain) * reference[(n - start) % frames];
            const float error = std::fabs(output[size_t(n) * 2] - expected);
            if (error > worst)
            {
                worst = error;
                worstAt = n - start;
            }
        }
        EXPECT_LT(worst, 0.01f) << "at frame " << worstAt << " of the stream";
        manager.StopSound(handle);
    }
    EXPECT_EQ(CVorbisStream::GetThreadCount(), 0);
    SetDirectSoundBackend(nullptr);
}

TEST(VorbisNullOutputTest, TheFeederKeepsAStreamGoingOnADeviceThatPlaysByItself)
{
    test::TempDir dir;
    test::ScopedCurrentFolder folder(dir.Path());
    test::ScopedEnv driver("ALSOFT_DRIVERS", "null");
    CParamManager params;
    params.RegisterBasicTypes();
    std::shared_ptr<CDSBackend> backend = CreateOpenALBackend();
    SetDirectSoundBackend(backend);
    const std::string pcm = test::MakeTone16(48000, 48000, {440.0f, 660.0f});
    dir.WriteFile("data/sounds/bed.ogg", test::EncodeOgg(2, 48000, pcm));
    test::CueSpec cue("bed", {"data/sounds/bed.ogg"});
    cue.looping = true;
    dir.WriteFile("data/sounds/Default.ini", test::BankText({cue}));
    {
        CSoundManDX8 manager(nullptr, nullptr);
        ASSERT_NE(manager.GetDirectSound(), nullptr);
        const int32_t handle = manager.PlayCue(manager.FindCue("bed"), -1, 0, 0);
        ASSERT_NE(dynamic_cast<CVorbisActiveSound*>(manager.FindSound(handle)), nullptr);
        // The device plays in real time; each notification brings one more segment from the thread.
        const uint64_t uploads = backend->GetUploadCount();
        EXPECT_TRUE(backend->WaitForUploadCount(uploads + 4, WAIT));
        EXPECT_TRUE(manager.IsSoundPlaying(handle));
        manager.StopSound(handle);
    }
    EXPECT_EQ(CVorbisStream::GetThreadCount(), 0);
    SetDirectSoundBackend(nullptr);
}

} // namespace
