// The generated banks in the game's own sound manager: every cue the show and the screens play is
// found with its category and looping flag and names a file that exists; what two cues sound like
// through OpenAL Soft's loopback device is the pitch the generator gave their names.
#include "SampleDataTestSupport.h"

#include "SampleData.h"
#include "core/Camera.h"
#include "game/ShowMedia.h"
#include "media/SoundBank.h"
#include "media/SoundManDX8.h"
#include "params/ParamManager.h"
#include "platform/dmusic/DirectMusic.h"
#include "platform/dsound/OpenALBackend.h"
#include "platform/dsound/RecordingBackend.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>

namespace
{

constexpr uint32_t RATE = 44100;

int32_t CategoryOf(ECueKind kind)
{
    switch (kind)
    {
    case ECueKind::Music:
        return SOUND_CATEGORY_MUSIC;
    case ECueKind::Ambient:
        return SOUND_CATEGORY_AMBIENT;
    case ECueKind::Voice:
        return SOUND_CATEGORY_VOICE;
    case ECueKind::Effect:
        break;
    }
    return SOUND_CATEGORY_EFFECTS;
}

class SampleSoundsTest : public ::testing::Test
{
protected:
    explicit SampleSoundsTest(std::shared_ptr<platform::CDSBackend> backend = nullptr)
        : m_folder(test::SampleDataFolder()), m_backend(backend ? backend : std::make_shared<platform::CRecordingDSBackend>())
    {
        m_params.RegisterBasicTypes();
        platform::SetDirectSoundBackend(m_backend);
        platform::SetDirectMusicAvailable(true);
    }
    ~SampleSoundsTest() override { platform::SetDirectSoundBackend(nullptr); }

    std::unique_ptr<CSoundManDX8> LoadBanks()
    {
        auto manager = std::make_unique<CSoundManDX8>(nullptr, nullptr);
        for (const char* bank : SAMPLE_SOUND_BANKS)
            manager->LoadBank(bank, false);
        return manager;
    }

    test::ScopedCurrentFolder m_folder;
    std::shared_ptr<platform::CDSBackend> m_backend;
    CParamManager m_params;
};

TEST_F(SampleSoundsTest, EveryCueOfTheShowAndTheScreensResolvesWithItsCategoryAndLooping)
{
    test::LogCapture log;
    std::unique_ptr<CSoundManDX8> manager = LoadBanks();
    // The manager's own "Default" bank and the game's four, every one read.
    EXPECT_FALSE(log.Contains("Error Loading File")) << log.Text();
    std::vector<std::string> banks;
    manager->GetBankNames(banks);
    ASSERT_EQ(banks.size(), std::size(SAMPLE_SOUND_BANKS) + 1);

    std::vector<std::string> cues = ShowCueNames();
    for (const std::vector<std::string>& more : {ScreenCueNames(), ShowCustomCueNames()})
        cues.insert(cues.end(), more.begin(), more.end());
    ASSERT_GT(cues.size(), 4000u);
    int32_t looping = 0;
    for (const std::string& name : cues)
    {
        const int32_t cue = manager->FindCue(name.c_str());
        ASSERT_NE(cue, SOUND_CUE_NONE) << name;
        EXPECT_EQ(manager->GetCueCategory(cue), CategoryOf(GetShowCueKind(name))) << name;
        EXPECT_EQ(manager->IsCueLooping(cue), IsShowCueLooping(name)) << name;
        looping += manager->IsCueLooping(cue) ? 1 : 0;
        // The bank resolved the cue's file when it loaded: the file is there.
        const CSoundBank* bank = manager->GetBank(GetCueBankIndex(cue));
        ASSERT_NE(bank, nullptr);
        const std::vector<std::string>* files = bank->GetFileList(GetCueIndex(cue), 0);
        ASSERT_NE(files, nullptr) << name;
        EXPECT_EQ(files->size(), 1u) << name;
    }
    // The themes and the crowd's loop, no voice.
    EXPECT_TRUE(manager->IsCueLooping(manager->FindCue("main_theme")));
    EXPECT_TRUE(manager->IsCueLooping(manager->FindCue("crowd_loop")));
    EXPECT_FALSE(manager->IsCueLooping(manager->FindCue("girl_7")));
    EXPECT_GT(looping, 5);
    // A name the game never plays is not there.
    EXPECT_EQ(manager->FindCue("not_a_cue_of_the_show"), SOUND_CUE_NONE);
}

// The seconds a PCM wave file plays: its data chunk over its byte rate; 0 when it is not one.
double WaveSeconds(const std::string& bytes)
{
    const auto u32 = [&](size_t at)
    {
        return at + 4 <= bytes.size() ? uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                            uint32_t(uint8_t(bytes[at + 2])) << 16 |
                                            uint32_t(uint8_t(bytes[at + 3])) << 24
                                      : 0u;
    };
    const size_t data = bytes.find("data", 12);
    const uint32_t byteRate = u32(28);
    return data == std::string::npos || byteRate == 0 ? 0.0 : double(u32(data + 4)) / byteRate;
}

// Playing on after a deal, each offer the player would have had stays up while the host gives his
// verdict on the deal: long enough to read the offer by, where the other lines stay short.
TEST_F(SampleSoundsTest, TheVerdictsOnADealLastLongEnoughToReadAnOfferBy)
{
    std::unique_ptr<CSoundManDX8> manager = LoadBanks();
    const auto seconds = [&](const char* name)
    {
        const int32_t cue = manager->FindCue(name);
        const CSoundBank* bank = cue == SOUND_CUE_NONE ? nullptr : manager->GetBank(GetCueBankIndex(cue));
        const std::vector<std::string>* files = bank ? bank->GetFileList(GetCueIndex(cue), 0) : nullptr;
        return files && !files->empty() ? WaveSeconds(test::ReadBytes(files->front())) : 0.0;
    };
    for (const char* verdict : {"after_deal_good_choice", "after_deal_bad_choice"})
        EXPECT_GE(seconds(verdict), 2.0) << verdict;
    EXPECT_NEAR(seconds("after_deal_offer"), 0.5, 0.01) << "the other lines keep their length";
}

class SampleSoundsLoopbackTest : public SampleSoundsTest
{
protected:
    SampleSoundsLoopbackTest() : SampleSoundsTest(platform::CreateOpenALLoopbackBackend(RATE)) {}

    // The frequency of what is heard, by counting rising zero crossings of the left channel.
    double HeardFrequency()
    {
        std::vector<float> samples(2 * 8192);
        platform::RenderOpenALLoopback(*m_backend, std::span(samples).first(2 * 1024)); // settle
        platform::RenderOpenALLoopback(*m_backend, samples);
        int32_t first = -1, last = -1, crossings = 0;
        for (size_t i = 2; i < samples.size(); i += 2)
            if (samples[i - 2] < 0.0f && samples[i] >= 0.0f)
            {
                const int32_t frame = int32_t(i / 2);
                if (first < 0)
                    first = frame;
                else
                    ++crossings;
                last = frame;
            }
        return crossings > 0 ? double(crossings) * RATE / double(last - first) : 0.0;
    }
};

TEST_F(SampleSoundsLoopbackTest, TwoVoicesSoundAtThePitchesOfTheirNames)
{
    std::unique_ptr<CSoundManDX8> manager = LoadBanks();
    ASSERT_NE(manager->GetDirectSound(), nullptr);
    CCamera camera;
    const CCamera* pointer = &camera;
    manager->Tick(&pointer, true, 0.0);
    // Two host cues a fifth or more apart.
    const std::string low = "sleeping";
    std::string high;
    for (const std::string& name : ShowCueNames())
        if (GetShowCueKind(name) == ECueKind::Voice &&
            GetSampleCueFrequency(name) > 1.5f * GetSampleCueFrequency(low))
        {
            high = name;
            break;
        }
    ASSERT_FALSE(high.empty());
    for (const std::string& name : {low, high})
    {
        SCOPED_TRACE(name);
        const int32_t handle = manager->PlayCue(manager->FindCue(name.c_str()), -1, 0, 0);
        ASSERT_NE(handle, -1);
        manager->Tick(&pointer, true, 0.01);
        const double expected = GetSampleCueFrequency(name);
        EXPECT_NEAR(HeardFrequency(), expected, expected * 0.03);
        manager->StopSound(handle);
        manager->Tick(&pointer, true, 0.01);
    }
}

// Every cue of the banks in turn, many times more than the device has voices: each one starts, and
// once each has ended or been stopped (as a screen that goes stops its cues) the device has every
// voice back. The files stay cached for their next play, holding their samples but no voice.
TEST_F(SampleSoundsLoopbackTest, EveryCueInTurnStartsAndGivesTheDeviceItsVoiceBack)
{
    std::unique_ptr<CSoundManDX8> manager = LoadBanks();
    CCamera camera;
    const CCamera* pointer = &camera;
    double time = 0.0;
    manager->Tick(&pointer, true, time);
    const int32_t before = platform::GetOpenALVoiceSources(*m_backend);
    ASSERT_GE(before, 0);
    std::vector<int32_t> cues;
    for (const char* bank : SAMPLE_SOUND_BANKS)
        manager->GetCueIds(cues, bank);
    ASSERT_GT(cues.size(), 4000u);

    std::vector<float> samples(2 * 4096);
    auto step = [&]
    {
        platform::RenderOpenALLoopback(*m_backend, samples);
        time += 0.1;
        manager->Tick(&pointer, true, time);
    };
    int32_t ended = 0;
    for (size_t i = 0; i < cues.size(); ++i)
    {
        const int32_t handle = manager->PlayCue(cues[i], -1, 0, 0);
        ASSERT_NE(handle, -1) << "cue " << i << " " << manager->GetCueName(cues[i]);
        ASSERT_TRUE(manager->IsSoundPlaying(handle));
        // Some one-shots play to their end; the others are stopped.
        if (i % 32 == 0 && !manager->IsCueLooping(cues[i]))
        {
            for (int n = 0; n < 100 && manager->IsSoundPlaying(handle); ++n)
                step();
            EXPECT_FALSE(manager->IsSoundPlaying(handle)) << manager->GetCueName(cues[i]);
            ++ended;
        }
        else
        {
            manager->StopSound(handle);
        }
        manager->Tick(&pointer, true, time);
    }
    // Fades that stopping started run out.
    for (int n = 0; n < 100 && manager->GetSoundCount() > 0; ++n)
        step();
    EXPECT_GT(ended, 50);
    EXPECT_EQ(manager->GetSoundCount(), 0);
    EXPECT_EQ(platform::GetOpenALVoiceSources(*m_backend), before);
}

TEST_F(SampleSoundsLoopbackTest, TheMenuThemePlaysFromItsOggVorbisLoop)
{
    std::unique_ptr<CSoundManDX8> manager = LoadBanks();
    CCamera camera;
    const CCamera* pointer = &camera;
    manager->Tick(&pointer, true, 0.0);
    const int32_t handle = manager->PlayCue(manager->FindCue("main_theme"), -1, 0, 0);
    ASSERT_NE(handle, -1);
    manager->Tick(&pointer, true, 0.01);
    std::vector<float> samples(2 * 4096);
    platform::RenderOpenALLoopback(*m_backend, samples);
    double energy = 0.0;
    for (float sample : samples)
        energy += double(sample) * sample;
    EXPECT_GT(std::sqrt(energy / double(samples.size())), 0.01);
    manager->StopSound(handle);
}

} // namespace
