// Ogg Vorbis files without their streaming thread: the in-memory callbacks, the choice of the
// "_hi" file, and files that must make no voice.
#include "OggTestSupport.h"
#include "SoundTestSupport.h"

#include "media/ActiveSound.h"
#include "media/OggFile.h"
#include "media/SoundManDX8.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace
{

using test::CueSpec;

// Checks the memory callbacks on their own, then plays Ogg cues through a whole sound manager. The
// callback test drives seek, tell and read over one COggMemorySource, whose read position all
// three share. The fixture tests write a sound file and a bank naming it before they construct the
// manager, then look up the cue and play it. The outcome is judged from the returned handle, the
// captured log and the buffers that the recording backend holds.
TEST(OggMemorySourceTest, SeeksOutsideTheBytesAreRefusedAndKeepThePosition)
{
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    COggMemorySource source;
    // Prefix and body are adjacent parts of one array in which each byte equals its index, so a
    // value read back tells the logical position it came from.
    source.prefix = bytes.data();
    source.prefixSize = 10;
    source.body = bytes.data() + 10;
    source.bodySize = 90;
    struct Case
    {
        int64_t start;
        int64_t offset;
        int origin;
        int result;
        size_t position;
    };
    // The source is 100 bytes long, so 100 is still a valid position (the end) and 101 is not. Ten
    // back from the end gives 90. The last two cases are an origin that is none of the three SEEK
    // values and an offset far past any size; both must leave the position at 50.
    const Case cases[] = {
        {50, 0, SEEK_SET, 0, 0},      {50, 100, SEEK_SET, 0, 100}, {50, 101, SEEK_SET, -1, 50},
        {50, -1, SEEK_SET, -1, 50},   {50, 5, SEEK_CUR, 0, 55},    {50, -51, SEEK_CUR, -1, 50},
        {50, 51, SEEK_CUR, -1, 50},   {50, -10, SEEK_END, 0, 90},  {50, 1, SEEK_END, -1, 50},
        {50, -101, SEEK_END, -1, 50}, {50, 0, 7, -1, 50},          {50, int64_t(1) << 62, SEEK_SET, -1, 50},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        source.readPosition = size_t(c.start);
        EXPECT_EQ(OggMemorySeek(&source, c.offset, c.origin), c.result);
        EXPECT_EQ(source.readPosition, c.position);
        EXPECT_EQ(OggMemoryTell(&source), long(c.position));
    }

    // Reads run across the prefix into the body, in whole elements, and stop at the end.
    uint8_t out[64] = {};
    // Three elements of 4 bytes from position 6 take bytes 6 to 17: four from the prefix and eight
    // from the body.
    source.readPosition = 6;
    EXPECT_EQ(OggMemoryRead(out, 4, 3, &source), 3u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], 6 + i);
    // Five bytes are left at 95, which makes two whole elements of 2. The position stops at 99,
    // and the one remaining byte is too short for another element, so the next read gives 0.
    source.readPosition = 95;
    EXPECT_EQ(OggMemoryRead(out, 2, 10, &source), 2u);
    EXPECT_EQ(source.readPosition, 99u);
    EXPECT_EQ(OggMemoryRead(out, 2, 10, &source), 0u);
    // A stream told to stop reads nothing and reports an error.
    std::atomic<uint8_t> stop{1};
    source.stopRequested = &stop;
    source.readPosition = 0;
    // A return of 0 also means a normal end, so errno is what tells the two apart; it is cleared
    // first so that an older value cannot pass the check.
    errno = 0;
    EXPECT_EQ(OggMemoryRead(out, 1, 10, &source), 0u);
    EXPECT_NE(errno, 0);
}

class OggFileTest : public test::SoundFixture
{
};

TEST_F(OggFileTest, FilesThatAreNotPlayableOggVorbisMakeNoVoice)
{
    const std::string noise = test::MakeNoise16(30000, 2);
    const std::string valid = test::EncodeOgg(2, 22050, noise);
    test::OggOptions huge;
    huge.claimedFrames = int64_t(1) << 40;
    test::OggOptions unknown;
    unknown.bNoGranules = true;
    // An Ogg stream of some other codec.
    std::string other;
    {
        ogg_stream_state stream;
        ogg_stream_init(&stream, 99);
        unsigned char text[] = "\x80theora-like packet that is not vorbis";
        ogg_packet packet{};
        packet.packet = text;
        packet.bytes = long(sizeof(text));
        packet.b_o_s = 1;
        packet.e_o_s = 1;
        ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        // Flushing forces the page out even though one small packet does not fill it. The page
        // points into the stream's own storage, so its bytes are copied before the stream is
        // cleared.
        while (ogg_stream_flush(&stream, &page))
        {
            other.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
            other.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
        }
        ogg_stream_clear(&stream);
    }
    std::string random(8000, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = char((i * 2654435761u) >> 13);
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* log;
    };
    // Each row pairs a file with the log text its refusal must give. The two length cases are
    // complete encodings of the same noise with only the page granule positions altered, so they
    // get past the header checks and fail on the length.
    const Case cases[] = {
        {"random bytes", random, "is not an Ogg Vorbis file"},
        {"truncated in the headers", valid.substr(0, 200), "is not an Ogg Vorbis file"},
        {"another codec", other, "is not an Ogg Vorbis file"},
        {"claims 2^40 samples", test::EncodeOgg(2, 22050, noise, huge), "unusable length"},
        {"no length", test::EncodeOgg(2, 22050, noise, unknown), "unusable length"},
        {"empty", "", "could not map"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_dir.WriteFile("data/sounds/bad.ogg", c.bytes);
        WriteBank("Default", {CueSpec("bad", {"data/sounds/bad.ogg"})});
        test::LogCapture log;
        CSoundManDX8 manager(nullptr, nullptr);
        // Noted after the manager exists, so that only a buffer made by the refused play could
        // change it.
        const uint32_t buffers = m_backend->GetLastBufferId();
        EXPECT_EQ(manager.PlayCue(manager.FindCue("bad"), -1, 0, 0), -1);
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        EXPECT_EQ(m_backend->GetLastBufferId(), buffers);
        // The file stays cached: a second play is refused the same way without a second open.
        log.Clear();
        EXPECT_EQ(manager.PlayCue(manager.FindCue("bad"), -1, 0, 0), -1);
        EXPECT_FALSE(log.Contains(c.log));
    }
}

TEST_F(OggFileTest, AtFullQualityTheHiFileIsPlayedInstead)
{
    const std::string pcm = test::MakeTone16(22050, 4000, {440.0f});
    const std::string file = test::EncodeOgg(1, 22050, pcm);
    // The plain file cannot be decoded, so a voice can only come from the _hi file beside it.
    m_dir.WriteFile("data/sounds/line.ogg", "not an ogg file");
    m_dir.WriteFile("data/sounds/line_hi.ogg", file);
    WriteBank("Default", {CueSpec("line", {"data/sounds/line.ogg"})});
    CSoundManDX8 manager(nullptr, nullptr);
    const int32_t handle = manager.PlayCue(manager.FindCue("line"), -1, 0, 0);
    ASSERT_NE(handle, -1);
    CActiveSound* voice = manager.FindSound(handle);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(dynamic_cast<CVorbisActiveSound*>(voice), nullptr); // short: decoded whole
    EXPECT_NE(dynamic_cast<COggFile*>(voice->m_owner), nullptr);
    const auto* state = m_backend->Find(m_backend->GetLastBufferId());
    ASSERT_NE(state, nullptr);
    // The buffer must match the reference decoder's output for the _hi file byte for byte, which
    // also shows that nothing was cut off or padded.
    EXPECT_EQ(state->data, test::DecodeOgg(file));
}

} // namespace
