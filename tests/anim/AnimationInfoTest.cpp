/*
 * Exercises a table of animation entries: wrapping a playback time into a sequence, finding
 * entries by name or prefix, walking a header's sub-sequences, and storing the table as bytes.
 * Most tests build a table from short specs with Fill, run a lookup and compare the result's
 * position through IndexOf, where -1 stands for not found. The record tests write to a memory
 * stream, check the bytes and read them back, then feed in damaged or shortened data. The last
 * test goes through the global attach point registration and resets it at the end.
 */
#include "anim/AnimationInfo.h"
#include "AnimTestUtil.h"
#include "anim/AnimSeams.h"
#include "app/WorldSeams.h"
#include "core/IOStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace animtest;

namespace
{

// One entry reduced to the fields that lookups depend on. The last number is the count of
// following sub-sequences on a header and an id on an event.
struct EntrySpec
{
    const char* m_name;
    uint32_t m_kind;
    uint32_t m_countOrId = 0;
};

// A table of the given entries, other fields at their defaults.
void Fill(CAnimationInfo& info, const std::vector<EntrySpec>& specs, uint16_t sorted)
{
    // Allocation comes first because GetSequence then hands out the entries to fill. The count is
    // 16 bits wide, as in the stored record.
    info.AllocateSequences(uint16_t(specs.size()));
    info.m_sorted = sorted;
    for (size_t i = 0; i < specs.size(); ++i)
    {
        CAnimationSequence& entry = *info.GetSequence(uint32_t(i));
        entry.SetName(specs[i].m_name);
        entry.m_kind = specs[i].m_kind;
        entry.m_countOrId = specs[i].m_countOrId;
    }
}

// Pointer subtraction works because the entries lie in one array, so the entry must belong to this
// same table.
int IndexOf(const CAnimationInfo& info, const CAnimationSequence* entry)
{
    return entry ? int(entry - info.GetSequence(0)) : -1;
}

// Sets the inverse along with the duration, since wrapping reads the stored inverse. The duration
// must not be zero.
CAnimationSequence Sequence(float duration, float framesPerSecond)
{
    CAnimationSequence s;
    s.m_duration = duration;
    s.m_inverseDuration = 1.0f / duration;
    s.m_framesPerSecond = framesPerSecond;
    return s;
}

// Three headers, each with a clip (named after a bone) and an event.
const std::vector<EntrySpec> kThreeHeaders = {
    {"Idle", ANIM_SEQUENCE_KIND_HEADER, 2}, {"BoneA", ANIM_SEQUENCE_KIND_CLIP},
    {"", ANIM_SEQUENCE_KIND_EVENT, 7},      {"Run", ANIM_SEQUENCE_KIND_HEADER, 2},
    {"BoneB", ANIM_SEQUENCE_KIND_CLIP},     {"", ANIM_SEQUENCE_KIND_EVENT, 8},
    {"Walk", ANIM_SEQUENCE_KIND_HEADER, 2}, {"BoneC", ANIM_SEQUENCE_KIND_CLIP},
    {"", ANIM_SEQUENCE_KIND_EVENT, 9},
};

} // namespace

// The defaults describe one frame at 30 frames per second, hence a duration of 1/30 and an inverse
// of 30.
TEST(AnimationSequence, DefaultsAndLayout)
{
    CAnimationSequence s;
    EXPECT_STREQ(s.m_name, "Uninitialized");
    EXPECT_EQ(s.m_kind, 1u);
    EXPECT_EQ(s.m_wrapMode, 0);
    EXPECT_EQ(s.m_firstFrame, 0u);
    EXPECT_EQ(s.m_frameCount, 1u);
    EXPECT_EQ(s.m_framesPerSecond, 30.0f);
    EXPECT_EQ(s.m_duration, 0.033333335f);
    EXPECT_EQ(s.m_inverseDuration, 30.0f);
    EXPECT_EQ(s.m_countOrId, 0u);
    // The record tests rely on this size: they step through the bytes in units of 100 and compare
    // whole entries with memcmp.
    EXPECT_EQ(sizeof(CAnimationSequence), 100u);
}

TEST(AnimationSequence, WrapModes)
{
    struct Case
    {
        int32_t mode;
        float duration;
        float fps;
        float time;
        float expected;
    };
    // Mode 0 clamps to one frame before the end, 1 - 1/30, or to the full duration when the rate
    // is 0. Mode 1 loops: -0.5 in 2 seconds becomes 1.5. Mode 2 runs back on odd passes: 1.25
    // becomes 0.75. Mode 3 is the loop reversed: 0.5 becomes 2 - 0.5 = 1.5. Mode 4 is the clamp
    // reversed, so 3 gives 0 and -1 gives 2. Mode 5 and the unknown mode -1 clamp between 0 and
    // the full duration.
    const Case cases[] = {
        {0, 1, 30, 5, 1 - 1.0f / 30},
        {0, 1, 30, -1, 0},
        {0, 1, 30, 0.5f, 0.5f},
        {0, 1, 0, 5, 1},
        {0, 1, 0, -2, 0},
        {1, 1, 30, 1.25f, 0.25f},
        {1, 2, 30, -0.5f, 1.5f},
        {2, 1, 30, 1.25f, 0.75f},
        {2, 1, 30, 2.25f, 0.25f},
        {2, 1, 30, 0.25f, 0.25f},
        {2, 1, 30, -0.25f, 0.25f},
        {2, 1, 30, -1.25f, 0.75f},
        {3, 2, 30, 0.5f, 1.5f},
        {3, 2, 30, -0.5f, 0.5f},
        {4, 2, 30, 0.5f, 1.5f},
        {4, 2, 30, 3, 0},
        {4, 2, 30, -1, 2},
        {5, 2, 30, 3, 2},
        {5, 2, 30, 1, 1},
        {-1, 2, 30, -1, 0},
        {-1, 2, 30, 7, 2},
    };
    for (const Case& c : cases)
    {
        const CAnimationSequence s = Sequence(c.duration, c.fps);
        EXPECT_NEAR(s.WrapTimeMode(c.time, c.mode), c.expected, 1e-5f)
            << "mode " << c.mode << " time " << c.time << " fps " << c.fps;
    }
    // WrapTime takes the mode from the entry itself, where the rows above pass it in.
    CAnimationSequence own = Sequence(1, 30);
    own.m_wrapMode = WRAP_PING_PONG;
    EXPECT_NEAR(own.WrapTime(1.25f), 0.75f, 1e-6f);
}

TEST(AnimationSequence, WrapUsesTheStoredInverseDuration)
{
    CAnimationSequence s = Sequence(2, 30);
    // With the true inverse of 0.5, time 0.5 would come back unchanged. The stored 1.0 makes it
    // half a pass, and half of the 2 second duration is 1.0.
    s.m_inverseDuration = 1.0f; // not 1 / duration
    EXPECT_NEAR(s.WrapTimeMode(0.5f, WRAP_LOOP), 1.0f, 1e-6f);
}

// Ping-pong depends on whether the number of whole passes is odd, which has to hold for counts too
// large for a small integer type. An odd count with no remainder lands on the end, 1.0, and an
// even one on the start. Infinite and NaN inputs give 0.
TEST(AnimationSequence, PingPongOfHostileTimesStaysInRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CAnimationSequence s = Sequence(1, 30);
    EXPECT_EQ(s.WrapTimeMode(1e30f, WRAP_PING_PONG), 0.0f);        // an even whole number
    EXPECT_EQ(s.WrapTimeMode(16777215.0f, WRAP_PING_PONG), 1.0f);  // odd, beyond any int16
    EXPECT_EQ(s.WrapTimeMode(-16777215.0f, WRAP_PING_PONG), 1.0f); // odd and negative
    EXPECT_EQ(s.WrapTimeMode(inf, WRAP_PING_PONG), 0.0f);
    EXPECT_EQ(s.WrapTimeMode(-inf, WRAP_PING_PONG), 0.0f);
    EXPECT_EQ(s.WrapTimeMode(nan, WRAP_PING_PONG), 0.0f);
    // Here the time is ordinary, but 10 * 3e38 overflows a float to infinity, so checking the time
    // alone would not be enough.
    s.m_inverseDuration = 3e38f;
    EXPECT_EQ(s.WrapTimeMode(10.0f, WRAP_PING_PONG), 0.0f);
    s.m_inverseDuration = nan;
    EXPECT_EQ(s.WrapTimeMode(0.5f, WRAP_PING_PONG), 0.0f);
}

// In a sorted table only headers can be found, so the clip "BoneB" and the event with the empty
// name are both misses. Case is ignored, and a null name gives null.
TEST(AnimationInfo, SortedTableFindsHeadersOnly)
{
    CAnimationInfo info;
    Fill(info, kThreeHeaders, 1);
    EXPECT_EQ(IndexOf(info, info.FindSequence("wALK", false)), 6);
    EXPECT_EQ(IndexOf(info, info.FindSequence("IDLE", false)), 0);
    EXPECT_EQ(IndexOf(info, info.FindSequence("run", false)), 3);
    // The second argument lets the searched text be a prefix of the entry's name, not the reverse:
    // "WA" finds "Walk", while "Walking" finds nothing.
    EXPECT_EQ(IndexOf(info, info.FindSequence("WA", true)), 6);
    EXPECT_EQ(IndexOf(info, info.FindSequence("Wa", false)), -1);
    EXPECT_EQ(IndexOf(info, info.FindSequence("Walking", true)), -1);
    EXPECT_EQ(IndexOf(info, info.FindSequence("BoneB", false)), -1);
    EXPECT_EQ(IndexOf(info, info.FindSequence("Jump", false)), -1);
    EXPECT_EQ(IndexOf(info, info.FindSequence("Zzz", false)), -1);
    EXPECT_EQ(IndexOf(info, info.FindSequence("", false)), -1);
    EXPECT_EQ(info.FindSequence(nullptr, false), nullptr);
}

// Each pattern packs four sub-sequence counts, two bits per header, giving 256 layouts. Pattern 27
// means 3, 2, 1 and 0 sub-sequences, which puts the headers at indices 0, 4, 7 and 9. The search
// can therefore land on a sub-sequence at many different distances from a header.
TEST(AnimationInfo, SortedLookupOverEveryLayoutFindsEveryHeader)
{
    // Headers "h00", "h01", ... with 0 to 3 sub-sequences each, in every mix of counts.
    for (uint32_t pattern = 0; pattern < 256; ++pattern)
    {
        std::vector<EntrySpec> specs;
        std::vector<std::string> names;
        // The specs keep c_str() pointers into these strings. Growing the vector would move the
        // strings and leave the earlier pointers dangling, so the capacity must cover all four
        // names.
        names.reserve(8);
        std::vector<int> headerIndex;
        for (int h = 0; h < 4; ++h)
        {
            names.push_back("h0" + std::to_string(h));
            const uint32_t subs = (pattern >> (2 * h)) & 3;
            headerIndex.push_back(int(specs.size()));
            specs.push_back({names.back().c_str(), ANIM_SEQUENCE_KIND_HEADER, subs});
            // "zz" sorts after every header, so a search that compared a sub-sequence's name would
            // turn the wrong way.
            for (uint32_t k = 0; k < subs; ++k)
                specs.push_back({"zz", ANIM_SEQUENCE_KIND_CLIP});
        }
        CAnimationInfo info;
        Fill(info, specs, 1);
        for (int h = 0; h < 4; ++h)
            EXPECT_EQ(IndexOf(info, info.FindSequence(names[size_t(h)].c_str(), false)),
                      headerIndex[size_t(h)])
                << "pattern " << pattern << " header " << h;
        // Three kinds of miss: a mere prefix of the headers, a name past the last one and a name
        // before the first.
        EXPECT_EQ(info.FindSequence("h", false), nullptr);
        EXPECT_EQ(info.FindSequence("h04", false), nullptr);
        EXPECT_EQ(info.FindSequence("a", false), nullptr);
    }
}

// With the sorted flag at 0, clips and events can be found as well, and the first match in table
// order wins: the prefix "bone" gives index 1 and the empty name gives the event at 2.
TEST(AnimationInfo, UnsortedTableScansEveryEntry)
{
    CAnimationInfo info;
    Fill(info, kThreeHeaders, 0);
    EXPECT_EQ(IndexOf(info, info.FindSequence("boneb", false)), 4);
    EXPECT_EQ(IndexOf(info, info.FindSequence("bone", true)), 1);
    EXPECT_EQ(IndexOf(info, info.FindSequence("RUN", false)), 3);
    EXPECT_EQ(IndexOf(info, info.FindSequence("", false)), 2);
    EXPECT_EQ(info.FindSequence("Jump", false), nullptr);
}

TEST(AnimationInfo, PrefixListIsTheFoundOneThenEarlierThenLater)
{
    CAnimationInfo info;
    // Nine entries: the bisection starts at index 4, the middle "walk" header.
    Fill(info,
         {{"idle", ANIM_SEQUENCE_KIND_HEADER, 0},
          {"walk_a", ANIM_SEQUENCE_KIND_HEADER, 2},
          {"walk_sub", ANIM_SEQUENCE_KIND_CLIP},
          {"walk_sub", ANIM_SEQUENCE_KIND_EVENT},
          {"walk_b", ANIM_SEQUENCE_KIND_HEADER, 1},
          {"walk_sub", ANIM_SEQUENCE_KIND_CLIP},
          {"walk_c", ANIM_SEQUENCE_KIND_HEADER, 1},
          {"walk_sub", ANIM_SEQUENCE_KIND_CLIP},
          {"zoo", ANIM_SEQUENCE_KIND_HEADER, 0}},
         1);
    std::vector<const CAnimationSequence*> list;
    // The header hit first, index 4, leads the list, followed by the earlier match and then the
    // later one. The "walk_sub" entries share the prefix but are left out because they are not
    // headers.
    info.FindSequencesByPrefix("WALK", list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[0]->m_name, "walk_b");
    EXPECT_STREQ(list[1]->m_name, "walk_a");
    EXPECT_STREQ(list[2]->m_name, "walk_c");

    // Appends to what the list holds; nothing found leaves it alone.
    info.FindSequencesByPrefix("zo", list);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_STREQ(list[3]->m_name, "zoo");
    info.FindSequencesByPrefix("run", list);
    EXPECT_EQ(list.size(), 4u);
}

TEST(AnimationInfo, SubSequencesAndNextSequence)
{
    CAnimationInfo info;
    Fill(info,
         {{"A", ANIM_SEQUENCE_KIND_HEADER, 4},
          {"", ANIM_SEQUENCE_KIND_CLIP},
          {"", ANIM_SEQUENCE_KIND_EVENT, 1},
          {"", ANIM_SEQUENCE_KIND_MATERIAL, 3},
          {"", ANIM_SEQUENCE_KIND_EVENT, 2},
          {"B", ANIM_SEQUENCE_KIND_HEADER, 0},
          {"Plain", ANIM_SEQUENCE_KIND_CLIP}},
         0);
    const CAnimationSequence* a = info.GetSequence(0);
    EXPECT_EQ(IndexOf(info, a->FindSubSequence(ANIM_SEQUENCE_KIND_CLIP, 0)), 1);
    EXPECT_EQ(IndexOf(info, a->FindSubSequence(ANIM_SEQUENCE_KIND_EVENT, 0)), 2);
    // The second argument counts only entries of the requested kind, so event 1 is the second
    // event, at index 4, past the material between them.
    EXPECT_EQ(IndexOf(info, a->FindSubSequence(ANIM_SEQUENCE_KIND_EVENT, 1)), 4);
    EXPECT_EQ(a->FindSubSequence(ANIM_SEQUENCE_KIND_EVENT, 2), nullptr);
    EXPECT_EQ(IndexOf(info, a->FindSubSequence(ANIM_SEQUENCE_KIND_MATERIAL, 0)), 3);
    // Asking a header for the header kind returns the header itself.
    EXPECT_EQ(IndexOf(info, a->FindSubSequence(ANIM_SEQUENCE_KIND_HEADER, 0)), 0);
    // B has a count of 0, so the search must not run on into the clip that follows it.
    EXPECT_EQ(info.GetSequence(5)->FindSubSequence(ANIM_SEQUENCE_KIND_CLIP, 0), nullptr);

    // An entry that is not a header answers only for itself: its own kind at position 0, and null
    // for anything else.
    const CAnimationSequence* plain = info.GetSequence(6);
    EXPECT_EQ(plain->FindSubSequence(ANIM_SEQUENCE_KIND_CLIP, 0), plain);
    EXPECT_EQ(plain->FindSubSequence(ANIM_SEQUENCE_KIND_CLIP, 1), nullptr);
    EXPECT_EQ(plain->FindSubSequence(ANIM_SEQUENCE_KIND_EVENT, 0), nullptr);

    // Stepping from a header skips its sub-sequences: 0 + 1 + 4 = 5. After B comes a plain clip
    // and not a header, so the next call gives null, as it does for a null entry or one outside
    // the table.
    EXPECT_EQ(IndexOf(info, info.NextSequence(a)), 5);
    EXPECT_EQ(info.NextSequence(info.GetSequence(5)), nullptr);
    EXPECT_EQ(info.NextSequence(nullptr), nullptr);
    CAnimationSequence outside;
    EXPECT_EQ(info.NextSequence(&outside), nullptr);
}

TEST(AnimationInfo, CorruptSubSequenceKindsStopTheScan)
{
    struct Case
    {
        const char* what;
        std::vector<EntrySpec> specs;
    };
    // In the first case a matching event stands behind the entry of kind 9, so the null result
    // shows that the scan stopped there and did not skip it.
    const Case cases[] = {
        {"kind 9", {{"A", ANIM_SEQUENCE_KIND_HEADER, 3}, {"", 9}, {"", ANIM_SEQUENCE_KIND_EVENT, 1}}},
        // The count runs past the table's end: the scan stops at the end.
        {"count past the table", {{"A", ANIM_SEQUENCE_KIND_HEADER, 60000}, {"", ANIM_SEQUENCE_KIND_CLIP}}},
    };
    for (const Case& c : cases)
    {
        CAnimationInfo info;
        Fill(info, c.specs, 1);
        test::LogCapture log;
        // The capture must begin before the lookup and end in the same pass, because googletest
        // allows one stderr capture at a time. The log line and the "oops" text are checked
        // separately.
        testing::internal::CaptureStderr();
        EXPECT_EQ(info.GetSequence(0)->FindSubSequence(ANIM_SEQUENCE_KIND_EVENT, 0), nullptr) << c.what;
        const std::string box = testing::internal::GetCapturedStderr();
        // Comparing the whole text also proves that the message is logged only once.
        EXPECT_EQ(log.Text(), "Num subsequences to high.  Reading into unknown memory.  Very bad.\n")
            << c.what;
        EXPECT_NE(box.find("oops: Bad number of subsequences."), std::string::npos) << c.what;
    }
}

TEST(AnimationInfoRecord, WritesTheHundredByteEntriesAndReadsThemBack)
{
    CAnimationInfo info;
    Fill(info, kThreeHeaders, 1);
    // The fields of one clip get distinctive values, so that a swapped or dropped field shows up
    // in the bytes.
    CAnimationSequence& clip = *info.GetSequence(4);
    clip.m_reserved = 0xDEADBEEF;
    clip.m_wrapMode = WRAP_PING_PONG;
    clip.m_firstFrame = 12;
    clip.m_frameCount = 30;
    clip.m_framesPerSecond = 15.0f;
    clip.m_duration = 2.0f;
    clip.m_inverseDuration = 0.5f;

    CMemoryIOStream writer;
    ASSERT_TRUE(info.Serialize(writer, true, ATTACH_SIZE_BY_TYPE));
    const Bytes bytes = Held(writer);
    // The record is a 16-bit count and a 16-bit sorted flag, low byte first, then 100 bytes per
    // entry: 904 bytes for nine.
    ASSERT_EQ(bytes.size(), 4u + 9u * 100u);
    EXPECT_EQ(bytes[0], 9);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 0);

    // An entry is a 64-byte name padded with zeros and nine 4-byte fields, 64 + 36 = 100. Entry 4
    // therefore starts at byte 4 + 400.
    ByteBuilder expected;
    expected.m_bytes.assign(64, 0);
    std::memcpy(expected.m_bytes.data(), "BoneB", 5);
    expected.U32(0xDEADBEEF).U32(1).U32(2).U32(12).U32(30).F32(15.0f).F32(2.0f).F32(0.5f).U32(0);
    EXPECT_EQ(Bytes(bytes.begin() + 4 + 400, bytes.begin() + 4 + 500), expected.m_bytes);

    CAnimationInfo back;
    // A new table has this flag at 1, so it is cleared first to prove that the later 1 came from
    // the stream.
    back.m_sorted = 0;
    Reader reader(bytes);
    ASSERT_TRUE(back.Serialize(reader.m_stream, false, uint32_t(bytes.size())));
    ASSERT_EQ(back.GetCount(), 9u);
    EXPECT_EQ(back.m_sorted, 1);
    EXPECT_EQ(std::memcmp(back.GetSequence(0), info.GetSequence(0), 9 * sizeof(CAnimationSequence)), 0);
    EXPECT_EQ(IndexOf(back, back.FindSequence("walk", false)), 6);

    // An empty table is the two words alone.
    CAnimationInfo empty;
    CMemoryIOStream emptyWriter;
    ASSERT_TRUE(empty.Serialize(emptyWriter, true, ATTACH_SIZE_BY_TYPE));
    EXPECT_EQ(Held(emptyWriter), (Bytes{0, 0, 1, 0}));
}

TEST(AnimationInfoRecord, SortedFlagAboveOneFailsBothWays)
{
    CAnimationInfo info;
    // The flag may only be 0 or 1. With 2 the write fails before a single byte reaches the stream.
    Fill(info, kThreeHeaders, 2);
    CMemoryIOStream writer;
    EXPECT_FALSE(info.Serialize(writer, true, ATTACH_SIZE_BY_TYPE));
    EXPECT_EQ(writer.GetSize(), 0u);

    ByteBuilder b;
    b.m_bytes = {1, 0, 2, 0};
    // The data is complete for one entry, 4 + 100 bytes, so only the flag can make the read fail.
    b.m_bytes.resize(104, 0);
    CAnimationInfo back;
    // The target starts with nine entries to show that a failed read leaves it empty instead of
    // keeping the old table.
    Fill(back, kThreeHeaders, 1);
    Reader reader(b.m_bytes);
    EXPECT_FALSE(back.Serialize(reader.m_stream, false, ATTACH_SIZE_BY_TYPE));
    EXPECT_EQ(back.GetCount(), 0u);
    EXPECT_EQ(back.FindSequence("Idle", false), nullptr);
}

TEST(AnimationInfoRecord, CountIsCheckedAgainstTheDataBeforeAllocating)
{
    // Claims 65535 entries but holds one.
    ByteBuilder b;
    // 65535 entries would need 6,553,504 bytes, and the stream holds 104. The null entry pointer
    // below shows that nothing was allocated for them.
    b.m_bytes = {0xFF, 0xFF, 0, 0};
    b.m_bytes.resize(104, 0);
    {
        CAnimationInfo info;
        Reader reader(b.m_bytes);
        test::LogCapture log;
        EXPECT_FALSE(info.Serialize(reader.m_stream, false, ATTACH_SIZE_BY_TYPE));
        EXPECT_EQ(info.GetCount(), 0u);
        EXPECT_EQ(info.m_entries, nullptr);
        EXPECT_TRUE(log.Contains("65535 sequences do not fit"));
    }
    {
        // The stream holds two entries, the attach data only one.
        ByteBuilder two;
        two.m_bytes = {2, 0, 0, 0};
        two.m_bytes.resize(204, 0);
        CAnimationInfo info;
        Reader reader(two.m_bytes);
        // The size argument limits the read too: 104 bytes have room for the head and one entry,
        // although the stream could supply both. With 204 the same data loads, into the same
        // object that just failed.
        EXPECT_FALSE(info.Serialize(reader.m_stream, false, 104));
        EXPECT_EQ(info.GetCount(), 0u);
        Reader again(two.m_bytes);
        EXPECT_TRUE(info.Serialize(again.m_stream, false, 204));
        EXPECT_EQ(info.GetCount(), 2u);
    }
}

TEST(AnimationInfoRecord, EveryTruncationFailsCleanly)
{
    CAnimationInfo info;
    Fill(info, kThreeHeaders, 1);
    CMemoryIOStream writer;
    ASSERT_TRUE(info.Serialize(writer, true, ATTACH_SIZE_BY_TYPE));
    const Bytes bytes = Held(writer);
    test::LogCapture log;
    // Covers each length from 0 to 903, including cuts inside the four-byte head and cuts exactly
    // between two entries, such as 104.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        CAnimationInfo back;
        Reader reader(bytes, length);
        EXPECT_FALSE(back.Serialize(reader.m_stream, false, ATTACH_SIZE_BY_TYPE)) << length;
        // Whatever was kept stays safe to search.
        back.FindSequence("walk", false);
        std::vector<const CAnimationSequence*> list;
        back.FindSequencesByPrefix("w", list);
    }
}

TEST(AnimationInfoRecord, NamesFillingAllSixtyFourBytesAreReadWithABound)
{
    ByteBuilder b;
    b.m_bytes = {1, 0, 0, 0};
    // The name fills its field with no terminating zero, so an unbounded string read would run on
    // into the fields after it. Its length must come out as 64, and a query of 65 characters must
    // not match.
    b.m_bytes.resize(4 + 64, 'x');
    b.U32(0).U32(ANIM_SEQUENCE_KIND_HEADER).U32(0).U32(0).U32(1).F32(30).F32(1).F32(1).U32(0);
    CAnimationInfo info;
    Reader reader(b.m_bytes);
    ASSERT_TRUE(info.Serialize(reader.m_stream, false, ATTACH_SIZE_BY_TYPE));
    EXPECT_EQ(info.GetSequence(0)->GetNameLength(), 64u);
    const std::string name(64, 'x');
    EXPECT_NE(info.FindSequence(name.c_str(), false), nullptr);
    EXPECT_EQ(info.FindSequence((name + "x").c_str(), false), nullptr);
    EXPECT_NE(info.FindSequence("XXX", true), nullptr);
}

TEST(AnimationInfoAttach, SequenceTablesAreAttachTypeSixtyThree)
{
    // Registration has to come before creation, which looks the class up by its type number.
    RegisterAnimation();
    std::unique_ptr<CAttachPoint> point = CreateAttachPoint(ATTACH_ANIMATION_INFO);
    auto* info = dynamic_cast<CAnimationInfo*>(point.get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_attachType, 63u);
    EXPECT_EQ(info->GetCount(), 0u);
    EXPECT_EQ(info->m_sorted, 1);
    EXPECT_EQ(info->GetDataSize(), 0xFFFFFFFFu);
    // The property text is accepted but adds no entries.
    EXPECT_TRUE(info->ParseProperties("anim=idle", AttachPointSource{}, 0));
    EXPECT_EQ(info->GetCount(), 0u);

    // Written through the attach record, followed by a string attach point.
    Fill(*info, kThreeHeaders, 1);
    info->m_xform = CXForm(C3DVector(1, 2, 3));
    // The second attach point shows that reading the table consumes exactly its own bytes. The
    // stored size cannot tell, as it is 0xFFFFFFFF, so one byte too many or too few would spoil
    // "after".
    auto text = std::make_unique<CStringAttach>();
    text->m_attachType = ATTACH_STRING;
    text->m_text = "after";
    std::unique_ptr<CAttachPoint> second = std::move(text);
    CMemoryIOStream writer;
    ASSERT_TRUE(SerializeAttachPoint(point, writer, true));
    ASSERT_TRUE(SerializeAttachPoint(second, writer, true));
    const Bytes bytes = Held(writer);
    // The transform takes the first 48 bytes, twelve floats, followed by the type 63 and the size.
    EXPECT_EQ(Bytes(bytes.begin() + 48, bytes.begin() + 56), (Bytes{63, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    Reader reader(bytes);
    // Both pointers start out null; reading creates the object that matches the stored type.
    std::unique_ptr<CAttachPoint> back;
    std::unique_ptr<CAttachPoint> backSecond;
    ASSERT_TRUE(SerializeAttachPoint(back, reader.m_stream, false));
    ASSERT_TRUE(SerializeAttachPoint(backSecond, reader.m_stream, false));
    auto* table = dynamic_cast<CAnimationInfo*>(back.get());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->m_xform.m_position, C3DVector(1, 2, 3));
    ASSERT_EQ(table->GetCount(), 9u);
    EXPECT_EQ(std::memcmp(table->GetSequence(0), info->GetSequence(0), 9 * sizeof(CAnimationSequence)), 0);
    auto* after = dynamic_cast<CStringAttach*>(backSecond.get());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->m_text, "after");

    // The type registration and the world seams are global, so they are reset here to keep them
    // from reaching later tests.
    RegisterAttachPointType(ATTACH_ANIMATION_INFO, nullptr);
    GetWorldSeams() = CWorldSeams{};
}
