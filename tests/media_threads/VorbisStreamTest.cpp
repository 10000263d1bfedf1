// Streamed Ogg Vorbis voices on the recording back end: the test moves the play cursor over the
// segment boundaries, waits until the decoding thread is idle again (blocked on its event with
// nothing to do) and compares the ring with the same file decoded by vorbisfile.
#include "media/OggTestSupport.h"
#include "media/SoundTestSupport.h"

#include "media/ActiveSound.h"
#include "media/OggFile.h"
#include "media/SoundManDX8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

using namespace platform;
using test::CueSpec;

constexpr uint32_t RATE = 22050;
// The ring is three equal segments. Segment write n, counted from 0, lands in slot n % 3, so write
// 4 goes to slot 1.
constexpr uint32_t SEGMENT = VORBIS_STREAM_BUFFER_SIZE / 3;
constexpr auto WAIT = std::chrono::seconds(20);

// Drives one streamed voice at a time. A test starts a cue with Play, then alternates MoveTo,
// which passes a notification and waits for the decoding thread, with a comparison of Segment
// against Expected. Reading the ring before the thread is idle would race with its write.
class VorbisStreamTest : public test::SoundFixture
{
protected:
    // Managers local to a test body are gone by now, so the decoding threads should end. The check
    // runs while the base class still exists, and with it the back end.
    ~VorbisStreamTest() override { EXPECT_TRUE(CVorbisStream::WaitForAllThreads(WAIT)); }

    // Writes "data/sounds/<name>.ogg" and returns its bytes.
    std::string WriteOgg(const std::string& name, uint16_t channels, const std::string& pcm,
                         test::OggOptions options = {})
    {
        const std::string file = test::EncodeOgg(channels, RATE, pcm, options);
        m_dir.WriteFile("data/sounds/" + name + ".ogg", file);
        return file;
    }

    struct Played
    {
        int32_t handle = -1;
        CVorbisActiveSound* voice = nullptr;
        uint32_t buffer = 0;
        std::shared_ptr<Event> event;
    };

    // Starts a cue and gathers its buffer id, voice and event. For a cue played from a static
    // buffer the cast yields null and the event stays empty, so WaitIdle returns false.
    Played Play(CSoundManDX8& manager, const char* cue)
    {
        Played played;
        played.handle = manager.PlayCue(manager.FindCue(cue), -1, 0, 0);
        played.buffer = m_backend->GetLastBufferId();
        played.voice = dynamic_cast<CVorbisActiveSound*>(manager.FindSound(played.handle));
        if (played.voice && played.voice->m_stream)
            played.event = played.voice->m_stream->event;
        return played;
    }

    // The thread has done everything it was woken for.
    static bool WaitIdle(const Played& played)
    {
        return played.event &&
               played.event->WaitForIdleWaiter(std::chrono::duration_cast<std::chrono::milliseconds>(WAIT));
    }

    // Moves the cursor to the position and waits for the thread's answer.
    bool MoveTo(const Played& played, uint32_t position)
    {
        // The move comes first because passing a boundary is what wakes the thread; a wait before
        // it would return for work already done.
        m_backend->MoveCursor(played.buffer, position);
        return WaitIdle(played);
    }

    // The expected bytes of a segment: the reference from an offset, silence past its end.
    static std::vector<uint8_t> Expected(const std::vector<uint8_t>& reference, size_t from)
    {
        std::vector<uint8_t> out(SEGMENT, 0);
        // Both values are unsigned: without this test an offset past the end would make
        // reference.size() - from wrap to a huge count.
        if (from < reference.size())
            std::copy_n(reference.begin() + ptrdiff_t(from),
                        std::min<size_t>(SEGMENT, reference.size() - from), out.begin());
        return out;
    }

    // Copies slot 0, 1 or 2 out of the ring. A buffer of another size gives an empty vector, which
    // fails the comparison without a read out of range.
    std::vector<uint8_t> Segment(const Played& played, uint32_t segment)
    {
        const std::vector<uint8_t> ring = m_backend->GetData(played.buffer);
        if (ring.size() != VORBIS_STREAM_BUFFER_SIZE)
            return {};
        return std::vector<uint8_t>(ring.begin() + segment * SEGMENT, ring.begin() + (segment + 1) * SEGMENT);
    }

    // Asks the back end, not the voice, as the two can differ: during a seek the voice counts as
    // playing while its buffer is stopped.
    bool IsBufferPlaying(uint32_t buffer)
    {
        std::lock_guard<std::recursive_mutex> lock(m_backend->Mutex());
        const auto* state = m_backend->Find(buffer);
        return state && state->playing;
    }
};

// Follows seven segment writes of a file 5.5 segments long. Writes 0 to 4 hold full data, write 5
// half a segment and then zeros, and write 6 only zeros.
TEST_F(VorbisStreamTest, TheRingFollowsTheDecodedFileSegmentBySegment)
{
    struct Case
    {
        const char* name;
        uint16_t channels;
        bool bNoise;
    };
    const Case cases[] = {{"stereo tone", 2, false}, {"mono noise", 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Five segments and a half of PCM.
        const uint32_t frames = (SEGMENT * 11 / 2) / (2u * c.channels);
        const std::string pcm = c.bNoise
                                    ? test::MakeNoise16(frames, c.channels)
                                    : test::MakeTone16(RATE, frames, std::vector<float>(c.channels, 441.0f));
        const std::string file = WriteOgg("long", c.channels, pcm);
        // Vorbis is lossy, so the ring is compared with a decode of the same file; of the PCM that
        // went in only the size must survive.
        const std::vector<uint8_t> reference = test::DecodeOgg(file);
        ASSERT_EQ(reference.size(), pcm.size());
        WriteBank("Default", {CueSpec("long", {"data/sounds/long.ogg"})});
        CSoundManDX8 manager(nullptr, nullptr);
        const Played played = Play(manager, "long");
        ASSERT_NE(played.voice, nullptr);
        ASSERT_TRUE(WaitIdle(played));
        {
            // The block ends before the next MoveTo: the thread needs this lock for its buffer
            // calls, so waiting for it with the lock held would time out.
            std::lock_guard<std::recursive_mutex> lock(m_backend->Mutex());
            const auto* state = m_backend->Find(played.buffer);
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->size, VORBIS_STREAM_BUFFER_SIZE);
            EXPECT_EQ(state->flags &
                          (DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPAN),
                      DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPAN);
            EXPECT_TRUE(state->playing);
            EXPECT_TRUE(state->looping);
        }
        EXPECT_TRUE(manager.IsSoundPlaying(played.handle));
        EXPECT_EQ(Segment(played, 0), Expected(reference, 0));

        // The cursor leaves each boundary behind; the thread writes the segment after the one playing.
        const uint32_t stops[] = {100, SEGMENT + 100, 2 * SEGMENT + 100,
                                  100, SEGMENT + 100, 2 * SEGMENT + 100};
        uint32_t written = 1;
        // Write 0 was made at the start. At position 100 the cursor is in slot 0 and write 1 fills
        // slot 1; at 2 * SEGMENT + 100 it is in slot 2 and write 3 fills slot 0. The second lap
        // repeats this with writes 4 to 6.
        for (uint32_t position : stops)
        {
            ASSERT_TRUE(MoveTo(played, position));
            const uint32_t segment = written % 3;
            EXPECT_EQ(Segment(played, segment), Expected(reference, size_t(written) * SEGMENT))
                << "segment write " << written;
            ++written;
        }
        manager.StopSound(played.handle);
        ASSERT_TRUE(CVorbisStream::WaitForAllThreads(WAIT));
    }
}

// Takes a voice past its data. Write 0 is full, write 1 holds the last half segment and zeros,
// writes 2 and 3 are silence, and the buffer stops with write 3, when the cursor has left slot 1.
// The voice is then played again from its start.
TEST_F(VorbisStreamTest, AShortStreamPlaysItsDataThenSilenceThenStops)
{
    // A segment and a half of PCM in a file that claims more than the static limit, so it streams.
    const uint32_t frames = SEGMENT * 3 / 2 / 4;
    // Noise, so that the audio takes several pages and the claim is not read as a start offset.
    const std::string pcm = test::MakeNoise16(frames, 2, 17);
    test::OggOptions options;
    options.claimedFrames = 40000;
    const std::string file = WriteOgg("short", 2, pcm, options);
    const std::vector<uint8_t> reference = test::DecodeOgg(file);
    ASSERT_EQ(reference.size(), pcm.size());
    WriteBank("Default", {CueSpec("short", {"data/sounds/short.ogg"})});
    CSoundManDX8 manager(nullptr, nullptr);
    const Played played = Play(manager, "short");
    ASSERT_NE(played.voice, nullptr);
    ASSERT_TRUE(WaitIdle(played));
    EXPECT_EQ(Segment(played, 0), Expected(reference, 0));

    ASSERT_TRUE(MoveTo(played, 100));
    EXPECT_EQ(Segment(played, 1), Expected(reference, SEGMENT)); // the rest of the data, then zeros
    ASSERT_TRUE(MoveTo(played, SEGMENT + 100));
    EXPECT_EQ(Segment(played, 2), Expected(reference, 4 * SEGMENT));
    // The cursor is 100 bytes into slot 1, where the last half segment of data still has to be
    // heard; a stop now would cut it off.
    EXPECT_TRUE(IsBufferPlaying(played.buffer));
    manager.Tick(nullptr, false, 0.1);
    EXPECT_TRUE(manager.IsSoundPlaying(played.handle));

    // Once the segment with the last data has played, the buffer stops and the voice ends.
    ASSERT_TRUE(MoveTo(played, 2 * SEGMENT + 100));
    EXPECT_EQ(Segment(played, 0), Expected(reference, 4 * SEGMENT));
    EXPECT_FALSE(IsBufferPlaying(played.buffer));
    // No Tick comes between here and the replay, as a tick removes a voice that has ended from the
    // manager.
    EXPECT_FALSE(played.voice->IsPlaying());
    // Played again, the voice gets a new thread that starts from the beginning.
    played.voice->Play();
    // Handle, voice and buffer carry over, but the event belongs to the new stream; the old one
    // has no thread left to wait on it.
    Played again = played;
    again.event = played.voice->m_stream->event;
    EXPECT_NE(again.event, played.event);
    ASSERT_TRUE(WaitIdle(again));
    EXPECT_TRUE(IsBufferPlaying(played.buffer));
    EXPECT_TRUE(played.voice->IsPlaying());
    EXPECT_EQ(Segment(again, 0), Expected(reference, 0));
    ASSERT_TRUE(MoveTo(again, 100));
    EXPECT_EQ(Segment(again, 1), Expected(reference, SEGMENT));
    played.voice->Stop();
    manager.Tick(nullptr, false, 0.2);
    EXPECT_FALSE(manager.IsSoundPlaying(played.handle));
}

TEST_F(VorbisStreamTest, ALoopWrapsWithoutASeam)
{
    // Three segments and a half: the fourth segment write holds the end and then the start again.
    const uint32_t frames = SEGMENT * 7 / 2 / 4;
    // Noise does not repeat, so a segment that is a few frames off fails, where a tone could still
    // match after a whole period.
    const std::string pcm = test::MakeNoise16(frames, 2, 11);
    const std::string file = WriteOgg("loop", 2, pcm);
    const std::vector<uint8_t> once = test::DecodeOgg(file);
    ASSERT_EQ(once.size(), pcm.size());
    std::vector<uint8_t> repeated;
    for (int i = 0; i < 4; ++i)
        repeated.insert(repeated.end(), once.begin(), once.end());
    CueSpec cue("loop", {"data/sounds/loop.ogg"});
    cue.looping = true;
    WriteBank("Default", {cue});
    test::LogCapture log;
    CSoundManDX8 manager(nullptr, nullptr);
    const Played played = Play(manager, "loop");
    ASSERT_NE(played.voice, nullptr);
    ASSERT_TRUE(WaitIdle(played));
    uint32_t written = 1;
    for (int lap = 0; lap < 3; ++lap)
        for (uint32_t position : {100u, SEGMENT + 100, 2 * SEGMENT + 100})
        {
            ASSERT_TRUE(MoveTo(played, position));
            EXPECT_EQ(Segment(played, written % 3), Expected(repeated, size_t(written) * SEGMENT))
                << "segment write " << written;
            ++written;
        }
    EXPECT_TRUE(log.Contains("Looping: 0 loops left\n"));
    EXPECT_TRUE(IsBufferPlaying(played.buffer));
    manager.Tick(nullptr, false, 0.1);
    EXPECT_TRUE(manager.IsSoundPlaying(played.handle));
}

// Seeks in a playing stream. The buffer is stopped, the decoding thread refills the ring with data
// from the new time, and play restarts once from the top of the ring.
TEST_F(VorbisStreamTest, SetPositionRefillsBeforeThePlayGoesOn)
{
    const uint32_t frames = RATE * 3;
    const std::string pcm = test::MakeNoise16(frames, 1, 3);
    const std::string file = WriteOgg("seek", 1, pcm);
    const std::vector<uint8_t> fromOne = test::DecodeOgg(file, 1.0);
    ASSERT_EQ(fromOne.size(), size_t(2 * RATE * 2));
    WriteBank("Default", {CueSpec("seek", {"data/sounds/seek.ogg"})});
    CSoundManDX8 manager(nullptr, nullptr);
    const Played played = Play(manager, "seek");
    ASSERT_NE(played.voice, nullptr);
    ASSERT_TRUE(WaitIdle(played));
    ASSERT_TRUE(MoveTo(played, 100));
    // The cursor is now in slot 1 and each slot holds data from the old time, so a seek that kept
    // the cursor or a slot would show below.
    ASSERT_TRUE(MoveTo(played, SEGMENT + 100));

    m_backend->ClearCalls();
    // False does not mean that the seek is refused: data from 1.0 second on is found in the ring
    // once the thread is idle.
    EXPECT_FALSE(played.voice->SetPosition(1.0f));
    // Until the refill the voice counts as playing though its buffer is stopped.
    EXPECT_TRUE(played.voice->IsPlaying());
    ASSERT_TRUE(WaitIdle(played));
    EXPECT_TRUE(IsBufferPlaying(played.buffer));
    const auto stops = m_backend->CallsStartingWith("Stop ");
    const auto plays = m_backend->CallsStartingWith("Play ");
    EXPECT_FALSE(stops.empty());
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(m_backend->CallsStartingWith("SetCurrentPosition").back(),
              "SetCurrentPosition " + std::to_string(played.buffer) + " 0");
    {
        std::lock_guard<std::recursive_mutex> lock(m_backend->Mutex());
        EXPECT_EQ(m_backend->Find(played.buffer)->cursor, 0u);
    }
    // Every segment the cursor enters holds data from the new time on.
    EXPECT_EQ(Segment(played, 0), Expected(fromOne, 0));
    ASSERT_TRUE(MoveTo(played, 100));
    EXPECT_EQ(Segment(played, 1), Expected(fromOne, SEGMENT));
    ASSERT_TRUE(MoveTo(played, SEGMENT + 100));
    EXPECT_EQ(Segment(played, 2), Expected(fromOne, 2 * SEGMENT));
    // The position is the seek time plus the bytes played, at 22050 * 2 = 44100 bytes a second.
    // The tolerance of 0.001 is about 44 bytes, less than the 100 the cursor is past the boundary.
    EXPECT_NEAR(played.voice->GetPosition(), 1.0 + double(SEGMENT + 100) / (RATE * 2), 0.001);
}

// Covers two interruptions. A pause stops the buffer but leaves the voice in the manager, and a
// resume starts the same buffer again. A lost buffer makes the stream begin again at its first
// segment.
TEST_F(VorbisStreamTest, PauseResumeAndALostRingRefilledFromTheStart)
{
    const std::string pcm = test::MakeNoise16(RATE * 3, 1, 23);
    const std::string file = WriteOgg("lost", 1, pcm);
    const std::vector<uint8_t> reference = test::DecodeOgg(file);
    WriteBank("Default", {CueSpec("lost", {"data/sounds/lost.ogg"})});
    CSoundManDX8 manager(nullptr, nullptr);
    const Played played = Play(manager, "lost");
    ASSERT_NE(played.voice, nullptr);
    ASSERT_TRUE(WaitIdle(played));
    ASSERT_TRUE(MoveTo(played, 100));
    ASSERT_TRUE(MoveTo(played, SEGMENT + 100));

    manager.PauseSound(played.handle, true);
    EXPECT_FALSE(IsBufferPlaying(played.buffer));
    EXPECT_FALSE(played.voice->IsPlaying());
    EXPECT_TRUE(played.voice->IsPaused());
    manager.Tick(nullptr, false, 0.1);
    EXPECT_TRUE(manager.IsSoundPlaying(played.handle)); // paused voices stay
    m_backend->ClearCalls();
    manager.PauseSound(played.handle, false);
    EXPECT_TRUE(IsBufferPlaying(played.buffer));
    // 0x1 is DSBPLAY_LOOPING: the resumed buffer has to go round its ring again. Comparing the
    // whole list also shows that Play was called once.
    EXPECT_EQ(m_backend->CallsStartingWith("Play "),
              std::vector<std::string>{"Play " + std::to_string(played.buffer) + " 0 0x1"});

    // A lost buffer is restored and refilled from the start by the next tick.
    m_backend->SetLost(played.buffer, true);
    manager.Tick(nullptr, false, 0.2);
    ASSERT_TRUE(WaitIdle(played));
    EXPECT_TRUE(IsBufferPlaying(played.buffer));
    EXPECT_EQ(Segment(played, 0), Expected(reference, 0));
    // After the refill the order of writes starts again too, so with the cursor in slot 0 the
    // file's second segment goes to slot 1.
    ASSERT_TRUE(MoveTo(played, 100));
    EXPECT_EQ(Segment(played, 1), Expected(reference, SEGMENT));
    EXPECT_TRUE(manager.IsSoundPlaying(played.handle));
}

// Stops a voice while its thread is awake and blocked on the device lock. The manager forgets the
// voice at once, but the thread's hold on the buffer keeps it alive until the thread ends.
TEST_F(VorbisStreamTest, ReleaseWhileTheThreadIsInItsSegmentWrite)
{
    const std::string pcm = test::MakeNoise16(RATE * 4, 2, 5);
    WriteOgg("busy", 2, pcm);
    WriteBank("Default", {CueSpec("busy", {"data/sounds/busy.ogg"})});
    CSoundManDX8 manager(nullptr, nullptr);
    for (int round = 0; round < 3; ++round)
    {
        const Played played = Play(manager, "busy");
        ASSERT_NE(played.voice, nullptr);
        ASSERT_TRUE(WaitIdle(played));
        {
            // The device lock held: the woken thread stops at its first buffer call.
            std::lock_guard<std::recursive_mutex> lock(m_backend->Mutex());
            m_backend->MoveCursor(played.buffer, 100);
            // A cleared event shows that the thread has taken the signal. Without this loop the
            // stop could reach a thread that is still asleep, which is a different case.
            while (played.event->IsSet())
                std::this_thread::yield();
            // Must return without waiting for the thread: the thread needs the lock held here, so
            // a join would hang.
            manager.StopSound(played.handle);
            EXPECT_FALSE(manager.IsSoundPlaying(played.handle));
            EXPECT_TRUE(m_backend->Find(played.buffer)->alive); // the thread still holds the buffer
        }
        ASSERT_TRUE(CVorbisStream::WaitForAllThreads(WAIT));
        std::lock_guard<std::recursive_mutex> lock(m_backend->Mutex());
        EXPECT_FALSE(m_backend->Find(played.buffer)->alive);
    }
}

// Unloading a bank ends a voice still streaming from it: the manager drops the voice, its thread
// finishes and the buffer is released.
TEST_F(VorbisStreamTest, UnloadingTheBankRemovesItsStreamedVoicesFirst)
{
    WriteOgg("bed", 2, test::MakeTone16(RATE, RATE * 3, {300.0f, 500.0f}));
    WriteBank("Default", {});
    CueSpec bed("bed", {"data/sounds/bed.ogg"}, "Music", true);
    WriteBank("Music", {bed});
    CSoundManDX8 manager(nullptr, nullptr);
    manager.LoadBank("Music", false);
    const Played played = Play(manager, "bed");
    ASSERT_NE(played.voice, nullptr);
    {
        std::lock_guard<std::recursive_mutex> lock(m_backend->Mutex());
        // Music streams have no pan control.
        EXPECT_EQ(m_backend->Find(played.buffer)->flags & DSBCAPS_CTRLPAN, 0u);
    }
    ASSERT_TRUE(WaitIdle(played));
    manager.UnloadBank("Music");
    EXPECT_FALSE(manager.IsSoundPlaying(played.handle));
    ASSERT_TRUE(CVorbisStream::WaitForAllThreads(WAIT));
    std::lock_guard<std::recursive_mutex> lock(m_backend->Mutex());
    EXPECT_FALSE(m_backend->Find(played.buffer)->alive);
}

// Checks both sides of the limit in bytes: a stereo frame takes 4 and a mono frame 2, so
// OGG_STATIC_PCM_LIMIT / 4 stereo frames reach the limit and still get a static buffer.
TEST_F(VorbisStreamTest, PcmUpToTheLimitPlaysFromAStaticBufferOneFrameMoreStreams)
{
    struct Case
    {
        const char* name;
        uint16_t channels;
        uint32_t frames;
        bool bStreams;
    };
    const Case cases[] = {
        {"stereo just under", 2, OGG_STATIC_PCM_LIMIT / 4 - 1, false},
        {"stereo at the limit", 2, OGG_STATIC_PCM_LIMIT / 4, false},
        {"stereo one frame over", 2, OGG_STATIC_PCM_LIMIT / 4 + 1, true},
        {"mono at the limit", 1, OGG_STATIC_PCM_LIMIT / 2, false},
        {"mono one frame over", 1, OGG_STATIC_PCM_LIMIT / 2 + 1, true},
    };
    WriteBank("Default", {CueSpec("sound", {"data/sounds/sound.ogg"})});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string pcm = test::MakeNoise16(c.frames, c.channels, c.frames);
        const std::string file = WriteOgg("sound", c.channels, pcm);
        CSoundManDX8 manager(nullptr, nullptr);
        const int32_t handle = manager.PlayCue(manager.FindCue("sound"), -1, 0, 0);
        ASSERT_NE(handle, -1);
        const uint32_t buffer = m_backend->GetLastBufferId();
        CActiveSound* voice = manager.FindSound(handle);
        EXPECT_EQ(dynamic_cast<CVorbisActiveSound*>(voice) != nullptr, c.bStreams);
        {
            std::lock_guard<std::recursive_mutex> lock(m_backend->Mutex());
            const auto* state = m_backend->Find(buffer);
            ASSERT_NE(state, nullptr);
            EXPECT_EQ((state->flags & DSBCAPS_CTRLPOSITIONNOTIFY) != 0, c.bStreams);
            EXPECT_EQ(state->size, c.bStreams ? VORBIS_STREAM_BUFFER_SIZE : c.frames * 2u * c.channels);
            if (!c.bStreams)
            {
                EXPECT_EQ(state->data, test::DecodeOgg(file));
            }
        }
        manager.StopAll();
        ASSERT_TRUE(CVorbisStream::WaitForAllThreads(WAIT));
    }
}

} // namespace
