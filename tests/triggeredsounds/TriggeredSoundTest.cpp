// The "sound" attachment record (text keys, byte form) and the triggered sound it places on a
// carrier: choosing, starting, following and ending its voice.
#include "TriggeredSoundTestSupport.h"
#include "support/ByteRecords.h"
#include "support/LineRecorder.h"
#include "support/TempDir.h"

#include "core/Camera.h"
#include "core/DebugSwitches.h"
#include "platform/win32/Keyboard.h"
#include "render/SceneDrawContext.h"

#include "media/SoundMan.h"
#include "media/SoundTriggers.h"
#include "media/TriggeredSound.h"
#include "platform/crt/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tsound;
using namespace testbytes;

namespace
{

// Checks that key text and byte records turn into the expected sound record, and that the object
// made from one drives its voice accordingly. The text tests and the fixture both go through
// Parse; the fixture's Make then places the object on a carrier and an attach point. From there
// repeated Update calls do the work: one starts a voice, a later one notices that it ended, and
// another, once the delay has run, makes the object ready to start again. The results are read
// from the object and from the recording sound manager that the fixture owns.
std::unique_ptr<CTriggeredSoundConstants> Parse(const char* text, float fallbackRadius = 7.0f)
{
    auto data = std::make_unique<CTriggeredSoundConstants>();
    AttachPointSource source;
    source.m_boundingRadius = fallbackRadius;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(data->ParseText(text, &source, CXForm()));
    return data;
}

struct KeyCase
{
    const char* text;
    float volume;
    float maxRadius;
    float minRadius;
    float height;
    float dirMinRadius;
    float dirMaxRadius;
    int32_t maxCount;
    float playTime;
};

TEST(TriggeredSoundText, KeysAndTheirRules)
{
    // The smaller radii are percentages of the larger ones: minRadius 25 with maxRadius 40 gives
    // 25 * 0.01 * 40 = 10, and dirMinRadius 50 with dirMaxRadius 90 gives 45. A negative volume
    // falls back to 1 like an absent one, and a maxCount of 1e30 ends at INT32_MAX.
    const KeyCase cases[] = {
        // Absent keys: volume 0 becomes 1, no radii, directions 360, no limits.
        {"filename = a", 1.0f, 0.0f, 0.0f, 0.0f, 360.0f, 360.0f, -1, -1.0f},
        {"filename = a\nvolume = 1.5", 1.0f, 0.0f, 0.0f, 0.0f, 360.0f, 360.0f, -1, -1.0f},
        {"filename = a\nvolume = -0.2", 1.0f, 0.0f, 0.0f, 0.0f, 360.0f, 360.0f, -1, -1.0f},
        {"filename = a\nvolume = 0.25\nmaxCount = 3\nplayTime = 2", 0.25f, 0.0f, 0.0f, 0.0f, 360.0f, 360.0f,
         3, 2.0f},
        // Radii are read only for a positional sound.
        {"filename = a\nmaxRadius = 20\nminRadius = 50\nheight = 2", 1.0f, 0.0f, 0.0f, 0.0f, 360.0f, 360.0f,
         -1, -1.0f},
        {"filename = a\npositional = true\nmaxRadius = 20\nminRadius = 50", 1.0f, 20.0f, 10.0f, 0.0f,
         100.0f * 0.01f * 360.0f, 360.0f, -1, -1.0f},
        {"filename = a\npositional = 1\nmaxRadius = 40\nminRadius = 25\nheight = 3\ndirMaxRadius = 90\n"
         "dirMinRadius = 50",
         1.0f, 40.0f, 10.0f, 3.0f, 45.0f, 90.0f, -1, -1.0f},
        // Without "maxRadius" the parse context's radius stands in; minRadius defaults to half of it.
        {"filename = a\npositional = true", 1.0f, 7.0f, 3.5f, 0.0f, 360.0f, 360.0f, -1, -1.0f},
        {"filename = a\nmaxCount = 1e30", 1.0f, 0.0f, 0.0f, 0.0f, 360.0f, 360.0f, INT32_MAX, -1.0f},
    };
    for (const KeyCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto data = Parse(c.text);
        EXPECT_FLOAT_EQ(data->m_volume, c.volume);
        EXPECT_FLOAT_EQ(data->m_maxRadius, c.maxRadius);
        EXPECT_FLOAT_EQ(data->m_minRadius, c.minRadius);
        EXPECT_FLOAT_EQ(data->m_height, c.height);
        EXPECT_FLOAT_EQ(data->m_dirMinRadius, c.dirMinRadius);
        EXPECT_FLOAT_EQ(data->m_dirMaxRadius, c.dirMaxRadius);
        EXPECT_EQ(data->m_maxCount, c.maxCount);
        EXPECT_FLOAT_EQ(data->m_playTime, c.playTime);
    }
}

// The order of the keys in the text does not matter. The plain "filename" comes first, then
// filename0 and filename1; filename3 is dropped because there is no filename2.
TEST(TriggeredSoundText, EntriesUnnumberedFirstThenNumberedToTheFirstGap)
{
    auto data =
        Parse("filename1 = b\nfilename = u\nprobability = 3\ndelay = 0.5\nfilename0 = a\ndelay0 = 2\n"
              "probability0 = 0.5\nfilename3 = d\nrandom = true\nclass = 4\nlooping = 1\nmoving = true\n"
              "eventType = 9");
    ASSERT_EQ(data->GetFileCount(), 3u);
    EXPECT_EQ(data->m_files[0].m_name, "u");
    EXPECT_FLOAT_EQ(data->m_files[0].m_probability, 3.0f);
    EXPECT_FLOAT_EQ(data->m_files[0].m_delay, 0.5f);
    EXPECT_EQ(data->m_files[1].m_name, "a");
    EXPECT_FLOAT_EQ(data->m_files[1].m_probability, 0.5f);
    EXPECT_FLOAT_EQ(data->m_files[1].m_delay, 2.0f);
    EXPECT_EQ(data->m_files[2].m_name, "b");
    EXPECT_FLOAT_EQ(data->m_files[2].m_probability, 1.0f);
    EXPECT_FLOAT_EQ(data->m_files[2].m_delay, 0.0f);
    // 3 for "u", 0.5 for "a" and the default 1 for "b"; the dropped fourth file adds nothing to
    // the total.
    EXPECT_FLOAT_EQ(data->m_totalProbability, 4.5f);
    EXPECT_EQ(data->m_random, 1);
    EXPECT_EQ(data->m_class, 4);
    EXPECT_EQ(data->m_looping, 1);
    EXPECT_EQ(data->m_moving, 1);
    EXPECT_EQ(data->m_trigger.m_localTriggerId, 9);
    EXPECT_EQ(data->m_trigger.m_mode, ATTACH_TRIGGER_MODE);

    // A second parse replaces the entries.
    EXPECT_TRUE(data->ParseText("filename0 = z", nullptr, CXForm()));
    // A count of 1 shows that the three entries of the first parse are gone. This parse also ran
    // with a null context.
    ASSERT_EQ(data->GetFileCount(), 1u);
    EXPECT_EQ(data->m_files[0].m_name, "z");
}

// Having no files is a warning, not a failure: Parse still expects ParseText to answer true here,
// and the total stays 0.
TEST(TriggeredSoundText, NoFileWarnsAndKeepsAnEmptyRecord)
{
    testing::internal::CaptureStderr();
    auto data = Parse("positional = true\nmaxRadius = 5");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("MessageBox: Warning!: Zero Files in Sound Attachment!"), std::string::npos) << err;
    EXPECT_EQ(data->GetFileCount(), 0u);
    EXPECT_FLOAT_EQ(data->m_totalProbability, 0.0f);
}

TEST(TriggeredSoundText, MissingMaxRadiusIsLogged)
{
    // Must exist before the parse, since the message is logged while the text is being read.
    test::LogCapture log;
    Parse("filename = a\npositional = true");
    const std::string err = log.Text();
    EXPECT_NE(
        err.find(
            "CTriggeredSound::Serialize - The new max tool should be writing out the maxRadius variable."),
        std::string::npos)
        << err;
}

// Most fields are given values other than their defaults, so a field lost on the way through the
// bytes would show. The names have different lengths, 3 and 4, to exercise the length stored with
// each entry.
std::unique_ptr<CTriggeredSoundConstants> SampleRecord()
{
    auto data =
        Parse("filename = hum\nprobability = 2\ndelay = 0.25\nfilename0 = buzz\ndelay0 = 1\n"
              "positional = true\nmaxRadius = 12\nheight = 1.5\nvolume = 0.5\nclass = 3\nlooping = 1\n"
              "maxCount = 4\nplayTime = 6\nrandom = 1\ntriggerID = 7\nlocalTriggerID = 8");
    return data;
}

// Floats are compared exactly, not nearly, because the byte form must bring back the very same
// values.
void ExpectSameRecord(const CTriggeredSoundConstants& a, const CTriggeredSoundConstants& b)
{
    EXPECT_EQ(a.m_trigger.m_globalTriggerId, b.m_trigger.m_globalTriggerId);
    EXPECT_EQ(a.m_trigger.m_localTriggerId, b.m_trigger.m_localTriggerId);
    EXPECT_EQ(a.m_trigger.m_mode, b.m_trigger.m_mode);
    EXPECT_EQ(a.m_class, b.m_class);
    EXPECT_EQ(a.m_volume, b.m_volume);
    EXPECT_EQ(a.m_height, b.m_height);
    EXPECT_EQ(a.m_maxRadius, b.m_maxRadius);
    EXPECT_EQ(a.m_minRadius, b.m_minRadius);
    EXPECT_EQ(a.m_dirMinRadius, b.m_dirMinRadius);
    EXPECT_EQ(a.m_dirMaxRadius, b.m_dirMaxRadius);
    EXPECT_EQ(a.m_looping, b.m_looping);
    EXPECT_EQ(a.m_moving, b.m_moving);
    EXPECT_EQ(a.m_playTime, b.m_playTime);
    EXPECT_EQ(a.m_maxCount, b.m_maxCount);
    EXPECT_EQ(a.m_random, b.m_random);
    EXPECT_EQ(a.m_totalProbability, b.m_totalProbability);
    // Guards the indexing below. An ASSERT leaves only this helper, so the calling test goes on
    // after a failure here.
    ASSERT_EQ(a.GetFileCount(), b.GetFileCount());
    for (uint32_t i = 0; i < a.GetFileCount(); ++i)
    {
        EXPECT_EQ(a.m_files[i].m_name, b.m_files[i].m_name);
        EXPECT_EQ(a.m_files[i].m_probability, b.m_files[i].m_probability);
        EXPECT_EQ(a.m_files[i].m_delay, b.m_files[i].m_delay);
    }
}

TEST(TriggeredSoundBytes, RoundTripWritesVersion1003)
{
    auto data = SampleRecord();
    const Bytes bytes = Write(*data);
    // Version, six trigger words, seven numbers, two bytes, three words, a byte, the total, entries.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0] | (bytes[1] << 8), 1003);
    // The fixed part takes 75 bytes. An entry is a length word, its characters without an end
    // mark, and two floats: 15 bytes for "hum" and 16 for "buzz", 106 in all.
    EXPECT_EQ(bytes.size(), 4 + 24 + 28 + 2 + 12 + 1 + 4 + (4 + 3 + 8) + (4 + 4 + 8));
    Reader reader(bytes);
    CTriggeredSoundConstants copy;
    ASSERT_TRUE(copy.Serialize(reader.m_stream, false));
    ExpectSameRecord(*data, copy);
    // Writing the copy again also catches a stored field that ExpectSameRecord does not compare.
    EXPECT_EQ(Write(copy), bytes);
}

// A version-1002 record: a skipped word per entry, the names gathered at the end.
Bytes Version1002(uint32_t fileCount)
{
    ByteBuilder b;
    b.U32(1002).U32(1).U32(2).U32(3).U32(1000).U32(0).U32(0);
    b.U32(5).Floats({0.75f, 0.0f, 9.0f, 4.5f, 360.0f, 360.0f});
    b.m_bytes.push_back(1);
    b.m_bytes.push_back(0);
    // Only this word follows fileCount; the body below holds two entries whatever is passed. Any
    // other count therefore makes a record that lies about its contents. The word before it reads
    // back as a maxCount of -1.
    b.F32(-1.0f).U32(0xFFFFFFFFu).U32(fileCount);
    b.m_bytes.push_back(0);
    b.F32(3.0f);
    // The odd marker fills the skipped word, so a reader that took it for the probability or the
    // delay would fail the value checks.
    b.U32(0xDEADBEEF).Floats({1.0f, 0.5f});
    b.U32(0xDEADBEEF).Floats({2.0f, 0.0f});
    for (const char* name : {"left", "right"})
    {
        for (const char* c = name; *c; ++c)
            b.m_bytes.push_back(uint8_t(*c));
        b.m_bytes.push_back(0);
    }
    return b.m_bytes;
}

TEST(TriggeredSoundBytes, ReadsVersion1002)
{
    Reader reader(Version1002(2));
    CTriggeredSoundConstants data;
    ASSERT_TRUE(data.Serialize(reader.m_stream, false));
    EXPECT_EQ(data.m_trigger.m_globalTriggerId, 1);
    EXPECT_EQ(data.m_trigger.m_localTriggerId, 2);
    EXPECT_EQ(data.m_class, 5);
    EXPECT_FLOAT_EQ(data.m_volume, 0.75f);
    EXPECT_FLOAT_EQ(data.m_maxRadius, 9.0f);
    EXPECT_EQ(data.m_looping, 1);
    EXPECT_EQ(data.m_maxCount, -1);
    ASSERT_EQ(data.GetFileCount(), 2u);
    EXPECT_EQ(data.m_files[0].m_name, "left");
    EXPECT_FLOAT_EQ(data.m_files[0].m_delay, 0.5f);
    EXPECT_EQ(data.m_files[1].m_name, "right");
    EXPECT_FLOAT_EQ(data.m_files[1].m_probability, 2.0f);
    EXPECT_EQ(reader.m_stream.GetBytesLeft(), 0u);
}

TEST(TriggeredSoundBytes, OlderVersionIsLoggedAndRefused)
{
    Bytes bytes = Version1002(2);
    // 1002 is 0x03EA and 1001 is 0x03E9, so changing the low byte is enough.
    bytes[0] = 0xE9; // 1001
    Reader reader(bytes);
    CTriggeredSoundConstants data;
    test::LogCapture log;
    EXPECT_FALSE(data.Serialize(reader.m_stream, false));
    const std::string err = log.Text();
    EXPECT_NE(err.find("Error, encountered an old version of CTriggeredSoundConstants you must re-expiort!"),
              std::string::npos);
    // Only the four version bytes were consumed: the refusal comes before any other field is read.
    EXPECT_EQ(reader.m_stream.GetBytesLeft(), bytes.size() - 4);
}

TEST(TriggeredSoundBytes, EveryTruncationFails)
{
    auto data = SampleRecord();
    for (const Bytes& bytes : {Write(*data), Version1002(2)})
    {
        // Stops one short of the full size, which must succeed. For the older form even the loss
        // of the final zero byte, the end of the last name, has to be noticed.
        for (size_t length = 0; length < bytes.size(); ++length)
        {
            Reader reader(bytes, length);
            CTriggeredSoundConstants copy;
            EXPECT_FALSE(copy.Serialize(reader.m_stream, false)) << length;
        }
    }
}

TEST(TriggeredSoundBytes, FileCountBeyondTheBytesIsRefusedBeforeAllocating)
{
    // After the fixed part 35 bytes remain: two entries of 12 and the names' 11. Three entries
    // would need 36, so 3 is the smallest count that cannot fit. The largest ones would overflow
    // 32 bits when multiplied by the entry size.
    for (uint32_t count : {3u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu})
    {
        Reader reader(Version1002(count));
        CTriggeredSoundConstants data;
        // A leftover entry, so that the zero count below proves the refusal emptied the list.
        data.m_files.resize(1);
        EXPECT_FALSE(data.Serialize(reader.m_stream, false)) << count;
        EXPECT_EQ(data.GetFileCount(), 0u);
    }
}

// A carrier with one instance of a box whose attach point 0 sits at (1, 2, 3).
class TriggeredSoundTest : public ::testing::Test
{
protected:
    TriggeredSoundTest()
    {
        sound.AddBank("bank", {"a", "b", "c"});
        mesh = BoxMesh("Box");
        point = AddPoint(*mesh, C3DVector(1, 2, 3));
        FinishShadedMesh(*mesh, nullptr);
        instance.Init(mesh.get(), nullptr, nullptr);
    }

    // Keeps the record in the fixture, where tests can read what creating the object changed in
    // it; the next call replaces it. Ownership passes from the base pointer to the derived one,
    // and the unchecked cast relies on a sound record creating a CTriggeredSound.
    std::unique_ptr<CTriggeredSound> Make(const char* text)
    {
        data = Parse(text);
        auto object = data->CreateInstance(&carrier, &instance, int32_t(point));
        return std::unique_ptr<CTriggeredSound>(static_cast<CTriggeredSound*>(object.release()));
    }

    // Declared first and so destroyed last. Objects made inside a test are locals of its body and
    // are gone before that, so the stop call from their destructor still finds a live manager.
    SoundMan sound;
    Carrier carrier;
    std::unique_ptr<CShadedMesh> mesh;
    CMeshInstance instance;
    uint32_t point = 0;
    std::unique_ptr<CTriggeredSoundConstants> data;
};

TEST_F(TriggeredSoundTest, InitTakesTheLargestCueRangeAndLogsUnknownCues)
{
    // Set before Make, because the ranges are read while the object is created. Cue "a" keeps the
    // default 30, so 55 is the largest and replaces the 3 from the text.
    sound.ranges["b"] = 55.0f;
    test::LogCapture log;
    auto object = Make("filename0 = a\nfilename1 = nothere\nfilename2 = b\npositional = true\nmaxRadius = 3");
    const std::string err = log.Text();
    EXPECT_NE(err.find("Sound File nothere in attach effect not found!"), std::string::npos);
    EXPECT_FLOAT_EQ(data->m_maxRadius, 55.0f);
    // The unknown cue keeps its place as -1, so positions in this list still match the record's
    // entries.
    EXPECT_EQ(object->GetCueIds(), (std::vector<int32_t>{MakeCueId(0, 0), -1, MakeCueId(0, 1)}));
    EXPECT_EQ(object->GetTimer(), -1.0f);
    EXPECT_EQ(object->GetHandle(), -1);
    EXPECT_GE(object->GetEmitterKey(), 0x40000000);
}

TEST_F(TriggeredSoundTest, EmitterKeysAreDistinctPerObject)
{
    auto first = Make("filename = a");
    auto second = Make("filename = a");
    // The key names the emitter in the pose calls, so two objects sharing one would move each
    // other's voice.
    EXPECT_NE(first->GetEmitterKey(), second->GetEmitterKey());
    EXPECT_NE(first->GetEmitterKey(), -1);
}

// Plays, finishing each voice at once, over many updates; the number of starts.
int CountStarts(TriggeredSoundTest*, SoundMan& sound, CTriggeredSound& object, int updates)
{
    for (int i = 0; i < updates; ++i)
    {
        object.Update(0.1f);
        if (object.GetHandle() != -1)
            sound.Finish(object.GetHandle());
    }
    return sound.Plays("a");
}

// A start takes a cycle of three updates, so 30 updates give at most 10 starts. Both -1 and an
// absent key mean no limit, while 0 means that nothing is ever started.
TEST_F(TriggeredSoundTest, MaxCountLimitsStarts)
{
    const struct
    {
        const char* text;
        int starts;
    } cases[] = {{"filename = a", 10},
                 {"filename = a\nmaxCount = -1", 10},
                 {"filename = a\nmaxCount = 0", 0},
                 {"filename = a\nmaxCount = 1", 1},
                 {"filename = a\nmaxCount = 2", 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The call log belongs to the fixture and would otherwise carry the plays of earlier rows
        // into this count.
        sound.calls.clear();
        auto object = Make(c.text);
        // Each cycle: start, see it ended, ready again.
        EXPECT_EQ(CountStarts(this, sound, *object, 30), c.starts);
    }
}

TEST_F(TriggeredSoundTest, RandomWithZeroTotalCountsStartsButPlaysNothing)
{
    auto object = Make("filename0 = a\nprobability0 = 0\nfilename1 = b\nprobability1 = 0\nrandom = true");
    for (int i = 0; i < 5; ++i)
        object->Update(0.1f);
    EXPECT_EQ(object->GetPlayCount(), 5u);
    // One past the last of the two entries, which stands for no choice. The timer stays at -1, so
    // the next update tries again and the play count reaches 5 after five updates.
    EXPECT_EQ(object->GetCurrentEntry(), 2u);
    EXPECT_EQ(object->GetTimer(), -1.0f);
    EXPECT_TRUE(sound.voices.empty());
}

TEST_F(TriggeredSoundTest, RandomChoiceFollowsTheRuntimeGenerator)
{
    auto object = Make("filename0 = a\nprobability0 = 1\nfilename1 = b\nprobability1 = 3\nrandom = true");
    platform::srand(17);
    std::vector<uint32_t> expected;
    for (int i = 0; i < 8; ++i)
    {
        // The draw is scaled to the total weight 4 and entry 0 owns the part below 1. A draw of
        // 8191 gives about 0.9999 and picks entry 0; 8192 gives about 1.00003 and picks entry 1.
        const float r = float(platform::rand()) * 4.0f * (1.0f / 32767.0f);
        expected.push_back(r < 1.0f ? 0u : 1u);
    }
    // The same seed again, so the object meets the numbers predicted above. This holds only if it
    // draws once per start and not at all in the two updates between starts.
    platform::srand(17);
    for (uint32_t want : expected)
    {
        object->Update(0.1f);
        EXPECT_EQ(object->GetCurrentEntry(), want);
        sound.Finish(object->GetHandle());
        object->Update(0.1f); // sees the end
        object->Update(0.1f); // ready
    }
}

TEST_F(TriggeredSoundTest, SequentialChoicePlaysInTurn)
{
    auto object = Make("filename0 = a\nfilename1 = b\nfilename2 = c");
    std::vector<uint32_t> entries;
    for (int i = 0; i < 4; ++i)
    {
        object->Update(0.1f);
        entries.push_back(object->GetCurrentEntry());
        sound.Finish(object->GetHandle());
        object->Update(0.1f);
        object->Update(0.1f);
    }
    // After the last entry the turn goes back to the first, which is why "a" has played twice.
    EXPECT_EQ(entries, (std::vector<uint32_t>{0, 1, 2, 0}));
    EXPECT_EQ(sound.Plays("a"), 2);
    EXPECT_EQ(sound.Plays("c"), 1);
}

TEST_F(TriggeredSoundTest, RestartAfterTheEndPlusTheDelay)
{
    auto object = Make("filename = a\ndelay = 0.25");
    object->Update(0.1f);
    ASSERT_EQ(sound.Plays("a"), 1);
    sound.Finish(object->GetHandle());
    object->Update(0.1f); // ended: the delay starts
    EXPECT_EQ(object->GetHandle(), -1);
    EXPECT_FLOAT_EQ(object->GetTimer(), 0.0f);
    object->Update(0.1f);
    object->Update(0.1f);
    EXPECT_GE(object->GetTimer(), 0.0f);
    object->Update(0.1f); // 0.3 >= 0.25: ready
    EXPECT_EQ(object->GetTimer(), -1.0f);
    // The update that makes the object ready does not start the voice as well; that takes one more
    // update.
    EXPECT_EQ(sound.Plays("a"), 1);
    object->Update(0.1f);
    EXPECT_EQ(sound.Plays("a"), 2);

    // Delay 0: the update that finds the end, the one that makes it ready, then the start.
    auto quick = Make("filename = b");
    quick->Update(0.1f);
    sound.Finish(quick->GetHandle());
    quick->Update(0.1f);
    EXPECT_EQ(quick->GetTimer(), 0.0f);
    quick->Update(0.1f);
    EXPECT_EQ(quick->GetTimer(), -1.0f);
    EXPECT_EQ(sound.Plays("b"), 1);
    quick->Update(0.1f);
    EXPECT_EQ(sound.Plays("b"), 2);
}

TEST_F(TriggeredSoundTest, AFailedPlayCountsAsAnEndedVoice)
{
    auto object = Make("filename = a");
    sound.failPlays = true;
    object->Update(0.1f);
    EXPECT_EQ(object->GetHandle(), -1);
    // The timer runs as it would after a real end, so a failed play is followed by the delay and
    // another attempt instead of leaving the object stuck.
    EXPECT_EQ(object->GetTimer(), 0.0f);
    object->Update(0.1f);
    EXPECT_EQ(object->GetTimer(), -1.0f);
}

TEST_F(TriggeredSoundTest, NonPositionalTakesTheIntensityFromTheNextUpdate)
{
    // A cue without a range keeps the sound non-positional.
    sound.ranges["a"] = 0.0f;
    carrier.values[4] = 0.5f;
    auto object = Make("filename = a\nvolume = 0.5\nlocalTriggerID = 4");
    object->Update(0.1f);
    const int32_t handle = object->GetHandle();
    ASSERT_NE(handle, -1);
    EXPECT_EQ(sound.voices[handle].emitter, -1);
    EXPECT_TRUE(sound.volumes[handle].empty());
    object->Update(0.1f);
    // Volume 0.5 times trigger value 0.5. The list holds one value because the update that started
    // the voice set no volume.
    EXPECT_EQ(sound.volumes[handle], (std::vector<float>{0.25f}));
    EXPECT_TRUE(sound.poses.empty());

    // The trigger falling to 0 stops the voice; the delay then runs.
    carrier.values[4] = 0.0f;
    object->Update(0.1f);
    EXPECT_EQ(object->GetHandle(), -1);
    EXPECT_EQ(sound.voices.count(handle), 0u);
}

TEST_F(TriggeredSoundTest, PositionalVoiceFollowsTheAttachPointWithItsVelocity)
{
    auto object = Make("filename = a\npositional = true\nmaxRadius = 10");
    object->Update(0.1f);
    const int32_t handle = object->GetHandle();
    ASSERT_NE(handle, -1);
    EXPECT_EQ(sound.voices[handle].emitter, object->GetEmitterKey());
    EXPECT_EQ(sound.playedAt[handle], C3DVector(1, 2, 3));
    EXPECT_EQ(sound.volumes[handle], (std::vector<float>{1.0f}));
    ASSERT_EQ(sound.poses.size(), 1u);
    // There is no earlier position to measure from, so the first pose reports no movement.
    EXPECT_EQ(sound.poses[0].velocity, C3DVector());
    EXPECT_EQ(sound.poses[0].direction, C3DVector(1, 0, 0));

    instance.SetLocalTransform(CXForm(C3DVector(1, 0, 0)));
    object->Update(0.1f);
    ASSERT_EQ(sound.poses.size(), 2u);
    EXPECT_EQ(sound.poses[1].position, C3DVector(2, 2, 3));
    // The point moved by 1 along x in 0.1 seconds, hence a speed of 10; 0.1f is not exact, so the
    // check is a near one.
    EXPECT_NEAR(sound.poses[1].velocity.x, 10.0f, 1e-4f);
    EXPECT_EQ(sound.poses[1].velocity.y, 0.0f);

    instance.SetLocalTransform(CXForm(C3DVector(3, 0, 0)));
    // A step of no time must not divide by zero: the position still follows, but the velocity is
    // zero.
    object->Update(0.0f);
    ASSERT_EQ(sound.poses.size(), 3u);
    EXPECT_EQ(sound.poses[2].velocity, C3DVector());
    EXPECT_EQ(sound.poses[2].position, C3DVector(4, 2, 3));
}

TEST_F(TriggeredSoundTest, HeightKeepsThePoseAloneAndStretchesTheBounds)
{
    auto object = Make("filename = a\npositional = true\nmaxRadius = 10\nheight = 4");
    object->Update(0.1f);
    EXPECT_TRUE(sound.poses.empty());
    const CBox box = object->GetBounds();
    EXPECT_EQ(box.m_min, C3DVector(1 - 30.0f, 2 - 30.0f, 3 - 30.0f));
    // The range from the cue (30) plus the height along the third axis.
    EXPECT_EQ(box.m_max, C3DVector(31, 32, 3 + 34.0f));

    auto silent = Make("filename = a");
    // Initialised again without a carrier, instance or attach point, the object has no place to
    // put bounds around.
    silent->Init(nullptr, nullptr, -1, nullptr);
    EXPECT_EQ(silent->GetBounds().m_max, C3DVector());
}

TEST_F(TriggeredSoundTest, PlayTimeEndsTheVoiceAndOutlastsAZeroIntensity)
{
    sound.ranges["a"] = 0.0f;
    carrier.values[4] = 1.0f;
    auto object = Make("filename = a\nplayTime = 0.25\nlocalTriggerID = 4\ndelay = 5");
    object->Update(0.1f);
    const int32_t handle = object->GetHandle();
    carrier.values[4] = 0.0f;
    object->Update(0.1f);
    object->Update(0.1f);
    EXPECT_EQ(object->GetHandle(), handle);
    // With a play time set, a trigger value of 0 only silences the voice. Without one it would
    // have been stopped, as the non-positional test shows. The delay of 5 keeps a new voice from
    // starting after the end.
    EXPECT_EQ(sound.volumes[handle], (std::vector<float>{0.0f, 0.0f}));
    object->Update(0.1f); // 0.3 > 0.25
    EXPECT_EQ(object->GetHandle(), -1);
    EXPECT_EQ(sound.calls.back(), "stop " + std::to_string(handle));
}

TEST_F(TriggeredSoundTest, TheDelayEndsOnItsBoundAndThePlayTimeOnlyPastIt)
{
    // Quarter seconds add up exactly.
    auto object = Make("filename = a\ndelay = 0.5");
    object->Update(0.25f);
    ASSERT_EQ(sound.Plays("a"), 1);
    sound.Finish(object->GetHandle());
    object->Update(0.25f);
    // The update that finds the end starts the timer at 0 and adds none of its own quarter second
    // to it.
    ASSERT_EQ(object->GetTimer(), 0.0f);
    object->Update(0.25f);
    EXPECT_EQ(object->GetTimer(), 0.25f);
    object->Update(0.25f); // 0.5: the whole delay has passed
    EXPECT_EQ(object->GetTimer(), -1.0f);

    carrier.values[4] = 1.0f;
    auto timed = Make("filename = b\nplayTime = 0.5\nlocalTriggerID = 4\ndelay = 5");
    timed->Update(0.25f);
    const int32_t handle = timed->GetHandle();
    ASSERT_NE(handle, -1);
    timed->Update(0.25f);
    timed->Update(0.25f); // 0.5: still within the play time
    EXPECT_EQ(timed->GetHandle(), handle);
    timed->Update(0.25f); // 0.75
    EXPECT_EQ(timed->GetHandle(), -1);
    EXPECT_EQ(sound.calls.back(), "stop " + std::to_string(handle));
}

TEST_F(TriggeredSoundTest, DestructorStopsAValidHandle)
{
    auto object = Make("filename = a");
    object->Update(0.1f);
    // Saved first, since the object that knows it is about to be destroyed.
    const int32_t handle = object->GetHandle();
    object.reset();
    EXPECT_EQ(sound.calls.back(), "stop " + std::to_string(handle));
}

TEST_F(TriggeredSoundTest, DebugSpheresOnlyInDebugModeWhileSIsHeld)
{
    test::LineRecorder recorder;
    CSceneDrawContext context;
    context.Attach(&recorder, nullptr);
    context.SetCamera(CCamera(), nullptr);
    ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));
    // A global switch that the rows change; it is put back at the end so that other tests are not
    // affected.
    const bool savedDebug = EngineDebug;
    const struct
    {
        bool debug;
        bool held;
        const char* text;
        int spheres;
        int heightLines;
    } cases[] = {
        {false, true, "filename = a\npositional = true\nminRadius = 50", 0, 0},
        {true, false, "filename = a\npositional = true\nminRadius = 50", 0, 0},
        {true, true, "filename = a\npositional = true\nminRadius = 50", 1, 0},
        {true, true, "filename = a\npositional = true\nminRadius = 50\nheight = 2", 2, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto object = Make(c.text);
        // minRadius is kept from the text (half the fallback 7); maxRadius came from the cue (30).
        EngineDebug = c.debug;
        platform::SetAsyncKeyDown(TRIGGERED_SOUND_DEBUG_KEY, c.held);
        recorder.m_lines.clear();
        object->Render(context);
        int green = 0;
        int red = 0;
        int height = 0;
        // Every sphere line lies on its radius around the attach point or the raised point.
        for (const test::Line& line : recorder.m_lines)
        {
            const C3DVector offset = line.from - C3DVector(1, 2, 3);
            const C3DVector raised = line.from - C3DVector(1, 2, 5);
            const float d = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
            const float e = std::sqrt(raised.x * raised.x + raised.y * raised.y + raised.z * raised.z);
            if (line.color == 0xFF00FF00u)
            {
                ++green;
                // Green lines mark the minimum radius. Either centre is accepted because a height
                // of 2 adds a second sphere around (1, 2, 5).
                EXPECT_TRUE(std::fabs(d - 3.5f) < 1e-3f || std::fabs(e - 3.5f) < 1e-3f) << d << " " << e;
            }
            else if (line.color == 0xFFFF0000u)
            {
                ++red;
                EXPECT_TRUE(std::fabs(d - 30.0f) < 1e-3f || std::fabs(e - 30.0f) < 1e-3f) << d << " " << e;
            }
            else if (line.color == 0xFF7F007Fu)
            {
                ++height;
                EXPECT_EQ(line.from, C3DVector(1, 2, 3));
                EXPECT_EQ(line.to, C3DVector(1, 2, 5));
            }
            else
                ADD_FAILURE() << std::hex << line.color;
        }
        EXPECT_EQ(green > 0, c.spheres > 0);
        // The two radii are drawn with the same number of lines, so a missing sphere of either
        // colour upsets the balance.
        EXPECT_EQ(green, red);
        EXPECT_EQ(height, c.heightLines);
        if (c.spheres == 2)
        {
            EXPECT_EQ(green % 2, 0);
        }
    }
    platform::SetAsyncKeyDown(TRIGGERED_SOUND_DEBUG_KEY, false);
    EngineDebug = savedDebug;
    context.ReplaceRasterizer(nullptr);
}

TEST_F(TriggeredSoundTest, CollectsTheLocalTrigger)
{
    std::set<int32_t> ids;
    Make("filename = a")->CollectTriggerIds(ids);
    // Without a localTriggerID there is nothing to collect: the default id is left out instead of
    // being reported.
    EXPECT_TRUE(ids.empty());
    Make("filename = a\nlocalTriggerID = 41")->CollectTriggerIds(ids);
    EXPECT_EQ(ids, (std::set<int32_t>{41}));
}

TEST(TriggeredSoundRegistration, MediaRegistersTheSoundRecord)
{
    RegisterTriggeredSounds();
    // Asked for with a capital letter although the type calls itself "sound", so the lookup
    // ignores case.
    auto record = CreateAttachSourceData("Sound");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->GetTypeName(), "sound");
    EXPECT_NE(dynamic_cast<CTriggeredSoundConstants*>(record.get()), nullptr);
    EXPECT_EQ(GetAttachObjectHooks().CreateSoundTriggerGroup, &CreateSoundTriggerGroup);
}

} // namespace
