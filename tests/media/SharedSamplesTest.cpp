// Voices of a cached WAV file play duplicates of one filled buffer per kind: a play copies nothing,
// every voice still holds the file's samples, and the filled buffers go with the file.
#include "SoundTestSupport.h"

#include "media/SoundManDX8.h"

#include <gtest/gtest.h>

namespace
{

using test::CueSpec;

class SharedSamplesTest : public test::SoundFixture
{
protected:
    SharedSamplesTest()
    {
        WriteTone("data/sounds/tone.wav");
        WriteBank("Default", {{"flat", {"data/sounds/tone.wav"}},
                              {"placed", {"data/sounds/tone.wav"}, "Effects", false, true}});
        m_manager = std::make_unique<CSoundManDX8>(nullptr, nullptr);
    }

    // Placed cues play positioned only on an emitter: each play gets one of its own.
    int32_t Play(const char* cue)
    {
        const int32_t key = std::string(cue) == "placed" ? ++m_lastKey : -1;
        return m_manager->PlayCueAt(m_manager->FindCue(cue), key, C3DVector(1.0f, 0.0f, 0.0f), 0, 0);
    }

    size_t Count(const std::string& prefix) const { return m_backend->CallsStartingWith(prefix).size(); }

    std::unique_ptr<CSoundManDX8> m_manager;
    int32_t m_lastKey = 0;
};

TEST_F(SharedSamplesTest, EachKindIsFilledOnceAndEveryVoiceHoldsTheSamples)
{
    const std::string tone = test::ShortTone();
    const std::vector<uint8_t> pcm(tone.begin() + 44, tone.end());
    m_backend->ClearCalls();
    std::vector<int32_t> handles;
    for (const char* cue : {"flat", "flat", "placed", "flat", "placed"})
    {
        const int32_t handle = Play(cue);
        ASSERT_NE(handle, -1) << cue;
        handles.push_back(handle);
        EXPECT_EQ(m_backend->GetData(m_backend->GetLastBufferId()), pcm) << cue;
    }
    // One 2-D and one 3-D buffer made and filled; five duplicates.
    EXPECT_EQ(Count("CreateSoundBuffer"), 2u);
    EXPECT_EQ(Count("Lock"), 2u);
    EXPECT_EQ(Count("DuplicateSoundBuffer"), 5u);
    for (int32_t handle : handles)
        m_manager->StopSound(handle);
    // Playing again after the voices went needs no new buffer.
    m_backend->ClearCalls();
    ASSERT_NE(Play("flat"), -1);
    EXPECT_EQ(Count("CreateSoundBuffer"), 0u);
}

TEST_F(SharedSamplesTest, ALostVoiceIsRefilledWithoutTouchingTheOthers)
{
    const std::string tone = test::ShortTone();
    const std::vector<uint8_t> pcm(tone.begin() + 44, tone.end());
    const int32_t first = Play("flat");
    const uint32_t firstBuffer = m_backend->GetLastBufferId();
    const int32_t second = Play("flat");
    const uint32_t secondBuffer = m_backend->GetLastBufferId();
    ASSERT_NE(first, -1);
    ASSERT_NE(second, -1);
    m_backend->SetLost(secondBuffer, true);
    const uint32_t firstUploads = m_backend->Find(firstBuffer)->uploads;
    m_manager->Tick(nullptr, false, 0.1);
    EXPECT_FALSE(m_backend->Find(secondBuffer)->lost);
    EXPECT_EQ(m_backend->GetData(secondBuffer), pcm);
    EXPECT_EQ(m_backend->Find(firstBuffer)->uploads, firstUploads);
}

TEST_F(SharedSamplesTest, UnloadingTheBankReleasesTheFilledBuffers)
{
    ASSERT_NE(Play("flat"), -1);
    ASSERT_NE(Play("placed"), -1);
    m_manager->UnloadBank("Default");
    for (const auto& [id, state] : m_backend->voices)
        EXPECT_FALSE(state.alive) << "buffer " << id;
}

TEST_F(SharedSamplesTest, ABufferThatCannotBeFilledStillPlaysButIsNotKept)
{
    m_backend->failures["Lock"] = platform::DSERR_GENERIC;
    ASSERT_NE(Play("flat"), -1);
    m_backend->failures.clear();
    m_backend->ClearCalls();
    ASSERT_NE(Play("flat"), -1);
    // The second play fills a buffer of its own to share.
    EXPECT_EQ(Count("CreateSoundBuffer"), 1u);
    EXPECT_EQ(Count("Lock"), 1u);
}

} // namespace
