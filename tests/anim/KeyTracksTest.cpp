/*
 * Pins the byte layout of key-track records and the results of searching and sampling them. The
 * record tests build bytes by hand, read them through a Reader into CNodeKeyTracks, then compare
 * the fields and the bytes that Write gives back. FullRecord is the shared sample that other tests
 * patch, cut short or repeat, so a change to its layout also moves the offsets and values they
 * rely on. The search tests call FindKeys directly, while the sampling tests fill the key vectors
 * in memory and check the value and often the time interval it holds for. Two tests switch
 * globals, the stats source and LogMorphWeights, and reset them before they end.
 */
#include "anim/KeyTracks.h"
#include "AnimTestUtil.h"
#include "core/MemoryManager.h"
#include "core/Serialize.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace animtest;

namespace
{

// Stands for unbounded time in the expected intervals: -kMax as a start means "since ever", kMax
// as an end means "from here on".
constexpr float kMax = KEY_TIME_MAX;

// A version-1001 record with a morph block and every track, its end time already the recomputed one.
Bytes FullRecord()
{
    ByteBuilder b;
    // The second word says whether a morph block follows. Version 1000 records lack this word
    // altogether.
    b.U32(1001).U32(1);
    b.U32(1).U32(2).U32(1);                             // morph version, weight tracks, second tracks
    // A weight key is three floats: time, inverse interval, weight. Each track carries its own key
    // count in front.
    b.U32(2).Floats({0, 1, 0.3f}).Floats({1, 0, 0.7f}); // weight track 0
    b.U32(1).Floats({0, 0, 0.5f});                      // weight track 1
    b.U32(1).Floats({0.5f, 0, 0.9f});                   // second track 0
    // After the 60-byte name come the node key, end time, rate and inverse rate. The end time 2 is
    // the latest key time of the position, rotation, matrix and scalar tracks, so writing the
    // record does not change it.
    b.Name("Bone01").U32(77).F32(2.0f).F32(30.0f).F32(1.0f / 30.0f);
    // A position key is time, inverse interval, x, y, z. The first key's 0.5 is 1 / (2 - 0), the
    // inverse of the gap to the next key; the last key has no next one and stores 0.
    b.U32(2).Floats({0, 0.5f, 1, 2, 3}).Floats({2, 0, 4, 5, 6});
    b.U32(1).Floats({0, 0, 0, 0, 0, 1});
    // One matrix key: time 1, inverse interval 0, then the nine elements of an identity matrix row
    // by row.
    b.U32(1).Floats({1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    // A scalar key holds two values, one for the start of its segment and one for the end, here 0
    // to 1 and then a constant 1.
    b.U32(2).Floats({0, 1, 0, 1}).Floats({1, 0, 1, 1});
    b.U32(1).Floats({5, 0, 1, 0.5f, 0.25f}); // a colour key later than the end time
    return b.m_bytes;
}

// Takes a non-const reference because writing changes the object: Serialize recomputes m_endTime
// first. A failed write is reported, yet the bytes held so far are still returned for the caller's
// comparison.
Bytes Write(CNodeKeyTracks& tracks)
{
    CMemoryIOStream writer;
    EXPECT_TRUE(tracks.Serialize(writer, true));
    return Held(writer);
}

TEST(KeyTracksRecord, ReadsEveryFieldAndWritesTheSameBytes)
{
    const Bytes bytes = FullRecord();
    Reader reader(bytes);
    CNodeKeyTracks tracks;
    ASSERT_TRUE(tracks.Serialize(reader.m_stream, false));
    // Nothing may be left over: a reader that skipped a trailing field could still get the fields
    // below right.
    EXPECT_EQ(reader.m_stream.GetBytesLeft(), 0u);

    EXPECT_EQ(tracks.m_version, 1001u);
    EXPECT_STREQ(tracks.GetNodeName(), "Bone01");
    EXPECT_EQ(tracks.m_nodeRef.m_key, 77u);
    EXPECT_EQ(tracks.m_endTime, 2.0f);
    EXPECT_EQ(tracks.m_rate, 30.0f);
    EXPECT_TRUE(tracks.HasTransformKeys());
    ASSERT_EQ(tracks.m_positionKeys.size(), 2u);
    EXPECT_EQ(tracks.m_positionKeys[1].m_position, C3DVector(4, 5, 6));
    EXPECT_EQ(tracks.m_positionKeys[0].m_inverseInterval, 0.5f);
    ASSERT_EQ(tracks.m_rotationKeys.size(), 1u);
    EXPECT_EQ(tracks.m_rotationKeys[0].m_rotation, CQuaternion(0, 0, 0, 1));
    ASSERT_EQ(tracks.m_matrixKeys.size(), 1u);
    EXPECT_EQ(tracks.m_matrixKeys[0].m_time, 1.0f);
    ASSERT_EQ(tracks.m_scalarKeys.size(), 2u);
    EXPECT_EQ(tracks.m_scalarKeys[1].m_endValue, 1.0f);
    ASSERT_EQ(tracks.m_colorKeys.size(), 1u);
    EXPECT_EQ(tracks.m_colorKeys[0].m_color[2], 0.25f);
    ASSERT_TRUE(tracks.m_morphBlock);
    ASSERT_EQ(tracks.m_morphBlock->m_weightTracks.size(), 2u);
    ASSERT_EQ(tracks.m_morphBlock->m_secondTracks.size(), 1u);
    EXPECT_EQ(tracks.m_morphBlock->m_secondTracks[0][0].m_weight, 0.9f);

    // Byte equality holds only because the sample is already of the version written and its end
    // time needs no correction.
    EXPECT_EQ(Write(tracks), bytes);
}

TEST(KeyTracksRecord, OldVersionIsWrittenBackAsNewWithoutMorphBlock)
{
    // The part both versions share: name, key, three floats and five empty track counts. Keeping
    // it apart lets the same bytes serve as input and as expected output.
    ByteBuilder body;
    body.Name("Old").U32(3).F32(0).F32(0).F32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    ByteBuilder old;
    old.U32(1000).m_bytes.insert(old.m_bytes.end(), body.m_bytes.begin(), body.m_bytes.end());
    Reader reader(old.m_bytes);
    CNodeKeyTracks tracks;
    ASSERT_TRUE(tracks.Serialize(reader.m_stream, false));
    EXPECT_FALSE(tracks.HasTransformKeys());

    ByteBuilder expected;
    // The new form differs from the old in its first eight bytes: version 1001 and then a zero
    // morph word, which the old record did not have.
    expected.U32(1001).U32(0).m_bytes.insert(expected.m_bytes.end(), body.m_bytes.begin(),
                                             body.m_bytes.end());
    EXPECT_EQ(Write(tracks), expected.m_bytes);
}

TEST(KeyTracksRecord, UnknownVersionsFail)
{
    for (uint32_t version : {999u, 1002u, 0u})
    {
        Bytes bytes = FullRecord();
        // Patching two bytes replaces the whole little-endian version, since 1001 fits in 16 bits
        // and the upper two bytes are already zero. The values are the neighbours of the accepted
        // 1000 and 1001, and zero.
        bytes[0] = uint8_t(version);
        bytes[1] = uint8_t(version >> 8);
        Reader reader(bytes);
        CNodeKeyTracks tracks;
        test::LogCapture log;
        EXPECT_FALSE(tracks.Serialize(reader.m_stream, false)) << version;
        EXPECT_TRUE(log.Contains("version")) << log.Text();
    }
}

TEST(KeyTracksRecord, EveryTruncationFailsCleanly)
{
    const Bytes bytes = FullRecord();
    // Tries each shorter prefix, from no bytes to one byte less than the record, so the cut falls
    // inside every field once. The full length is left out because it reads successfully.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        Reader reader(bytes, length);
        CNodeKeyTracks tracks;
        test::LogCapture log;
        EXPECT_FALSE(tracks.Serialize(reader.m_stream, false)) << length;
    }
}

TEST(KeyTracksRecord, EndTimeIsRecomputedBeforeWritingWithoutColourKeys)
{
    CNodeKeyTracks tracks;
    // A stale end time that writing must replace: the latest of 1.5 (position) and 3.0 (scalar) is
    // 3.0. The colour key at 8.0 is left out of the maximum.
    tracks.m_endTime = 99.0f;
    tracks.m_positionKeys = {{0, 0, {}}, {1.5f, 0, {}}};
    tracks.m_scalarKeys = {{3.0f, 0, 1, 1}};
    tracks.m_colorKeys = {{8.0f, 0, {}}};
    const Bytes bytes = Write(tracks);
    EXPECT_EQ(tracks.m_endTime, 3.0f);
    Reader reader(bytes);
    CNodeKeyTracks read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    EXPECT_EQ(read.m_endTime, 3.0f);

    CNodeKeyTracks negative;
    // The end time does not go below zero: with a single key at -2 the result is 0, not -2.
    negative.m_positionKeys = {{-2.0f, 0, {}}};
    negative.UpdateEndTime();
    EXPECT_EQ(negative.m_endTime, 0.0f);
}

TEST(KeyTracksRecord, NameWithoutZeroByteIsItsSixtyCharacters)
{
    Bytes bytes = FullRecord();
    // Sums the fields before the name: version, morph word, three morph header words, then the
    // three weight tracks, each a count plus 12 bytes per key. That gives 84; the check below
    // catches a sample whose layout has moved.
    const size_t nameOffset = 4 + 4 + 12 + (4 + 24) + (4 + 12) + (4 + 12);
    ASSERT_EQ(bytes[nameOffset], 'B');
    // Fills the whole name field, leaving no zero byte inside it. GetNodeName must still return a
    // string that ends after 60 characters, and writing must put the 60 bytes back without a
    // terminator.
    std::fill(bytes.begin() + ptrdiff_t(nameOffset), bytes.begin() + ptrdiff_t(nameOffset + 60), 'X');
    Reader reader(bytes);
    CNodeKeyTracks tracks;
    ASSERT_TRUE(tracks.Serialize(reader.m_stream, false));
    EXPECT_EQ(std::string(tracks.GetNodeName()), std::string(60, 'X'));
    EXPECT_EQ(Write(tracks), bytes);
}

// Counts that claim more keys or tracks than the bytes left are refused before allocating.
TEST(KeyTracksRecord, HostileCountsAreRefused)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    // A valid start of a record without a morph block, ending right before the position key count,
    // so the next word added is that count.
    const auto header = [] { return ByteBuilder().U32(1001).U32(0).Name("n").U32(0).F32(0).F32(0).F32(0); };
    std::vector<Case> cases;
    cases.push_back({"all ones", header().U32(0xFFFFFFFFu).m_bytes});
    // Two position keys need 2 x 20 = 40 bytes, but only nine floats, 36 bytes, follow. This is
    // the closest miss among the cases.
    cases.push_back({"one key short", header().U32(2).Floats({0, 0, 1, 2, 3}).Floats({1, 0, 1, 2}).m_bytes});
    // An empty position track comes first, so the refused count is the rotation one: 0x10000000
    // keys of 24 bytes, with a single key present.
    cases.push_back({"huge rotation", header().U32(0).U32(0x10000000u).Floats({0, 0, 0, 0, 0, 1}).m_bytes});
    cases.push_back(
        {"morph tracks", ByteBuilder().U32(1001).U32(1).U32(1).U32(0x40000000u).U32(0x40000000u).m_bytes});
    // One weight track and no second tracks, so the last word is that track's key count, with no
    // bytes behind it.
    cases.push_back(
        {"morph keys", ByteBuilder().U32(1001).U32(1).U32(1).U32(1).U32(0).U32(0x7FFFFFFFu).m_bytes});
    for (const Case& c : cases)
    {
        Reader reader(c.bytes);
        CNodeKeyTracks tracks;
        test::LogCapture log;
        EXPECT_FALSE(tracks.Serialize(reader.m_stream, false)) << c.name;
        EXPECT_TRUE(log.Contains("more than the record holds")) << c.name << ": " << log.Text();
    }

    CNodeKeyTracksArray array;
    // The array has its own header, a version and a record count. Only four bytes follow the huge
    // count, and the refusal must leave the array empty.
    Reader reader(ByteBuilder().U32(1).U32(0xFFFFFFFFu).U32(1000).m_bytes);
    test::LogCapture log;
    EXPECT_FALSE(array.Serialize(reader.m_stream, false));
    EXPECT_TRUE(log.Contains("record count")) << log.Text();
    EXPECT_EQ(array.GetCount(), 0u);
}

TEST(KeyTracksArray, ReadsAnyVersionAndWritesOne)
{
    const Bytes record = FullRecord();
    ByteBuilder b;
    // The array's version word is 7 on purpose: reading accepts it, and the object then carries 1,
    // the version it writes.
    b.U32(7).U32(2);
    b.m_bytes.insert(b.m_bytes.end(), record.begin(), record.end());
    b.m_bytes.insert(b.m_bytes.end(), record.begin(), record.end());
    Reader reader(b.m_bytes);
    CNodeKeyTracksArray array;
    ASSERT_TRUE(array.Serialize(reader.m_stream, false));
    EXPECT_EQ(array.m_version, 1u);
    ASSERT_EQ(array.GetCount(), 2u);
    EXPECT_STREQ(array.GetRecord(1)->GetNodeName(), "Bone01");
    // An index equal to the count gives null rather than a read past the end.
    EXPECT_EQ(array.GetRecord(2), nullptr);
    EXPECT_TRUE(array.HasTransformKeys());
    EXPECT_TRUE(array.HasVaryingScalarKeys()); // the scalar keys ramp from 0 to 1

    CMemoryIOStream writer;
    ASSERT_TRUE(array.Serialize(writer, true));
    Bytes expected = b.m_bytes;
    // Changing one byte turns the little-endian 7 into 1; the rest of the array, both records
    // included, must come back as it was read.
    expected[0] = 1;
    EXPECT_EQ(Held(writer), expected);

    // A failing record fails the array.
    Reader cut(b.m_bytes, b.Size() - 3);
    // The missing three bytes fall in the last float of the second record, so the first record is
    // whole and the failure comes only at the very end. Free must then empty whatever the failed
    // read left behind.
    CNodeKeyTracksArray partial;
    EXPECT_FALSE(partial.Serialize(cut.m_stream, false));
    partial.Free();
    EXPECT_EQ(partial.GetCount(), 0u);
}

// While key arrays are read, "AnimSource" is the current memory category.
std::set<int32_t>* g_chargedCategories = nullptr;

// Installed as the secondary stats source to note which memory category is current whenever it is
// called. It reports zeros and success, so it adds no figures of its own.
bool RecordCategory(int32_t values[4])
{
    // Both pointers may be null: the set is installed only while its test runs, and a memory
    // manager need not exist.
    if (g_chargedCategories && GetMemoryManager())
        g_chargedCategories->insert(GetMemoryManager()->GetCurrentCategory());
    values[0] = values[1] = values[2] = values[3] = 0;
    return true;
}

TEST(KeyTracksRecord, ReadingChargesTheAnimSourceCategory)
{
    CMemoryManager manager;
    std::set<int32_t> charged;
    g_chargedCategories = &charged;
    SetSecondaryStatsSource(RecordCategory);
    const Bytes bytes = FullRecord();
    Reader reader(bytes);
    CNodeKeyTracks tracks;
    // EXPECT, not ASSERT: an early return here would skip the resets below and leave the globals
    // pointing at the hook and at a local set that no longer exists.
    EXPECT_TRUE(tracks.Serialize(reader.m_stream, false));
    SetSecondaryStatsSource(nullptr);
    g_chargedCategories = nullptr;
    EXPECT_TRUE(charged.count(MEMORY_CATEGORY_ANIM_SOURCE));
    // Reading has to restore the category it found, or later allocations would be charged to the
    // animation source.
    EXPECT_EQ(manager.GetCurrentCategory(), MEMORY_CATEGORY_DEFAULT);
}

TEST(KeyTracksRecord, NodeRefIsSixtyNameBytesAndTheKey)
{
    CNodeRef ref;
    ref.SetName("Bip01 Spine");
    ref.m_key = 0x01020304;
    CMemoryIOStream writer;
    ASSERT_TRUE(SerializeNodeRef(ref, writer, true));
    EXPECT_EQ(Held(writer), ByteBuilder().Name("Bip01 Spine").U32(0x01020304).m_bytes);

    Reader reader(Held(writer));
    CNodeRef read;
    ASSERT_TRUE(SerializeNodeRef(read, reader.m_stream, false));
    EXPECT_STREQ(read.m_name, "Bip01 Spine");
    EXPECT_EQ(read.m_key, 0x01020304u);

    // One byte short of the 60-byte name, so the read fails within the name, before the key is
    // reached.
    Reader cut(Held(writer), 59);
    EXPECT_FALSE(SerializeNodeRef(read, cut.m_stream, false));
}

// ---------------------------------------------------------------------------------------------
// Search and samplers

CPositionKey PositionKey(float time, float inverse, C3DVector p)
{
    // The inverse interval is stored as given and not derived from neighbouring times, which lets
    // the tests pass infinite or NaN ones.
    return {time, inverse, p};
}

TEST(KeyTracksSearch, IntervalsAndBrackets)
{
    // The first two keys differ by only 0.000005 in z, which counts as equal for positions. The
    // later neighbours differ plainly.
    const std::vector<CPositionKey> keys = {PositionKey(1, 1, {1, 1, 1}),
                                            PositionKey(2, 1, {1, 1, 1.000005f}),
                                            PositionKey(3, 1, {5, 5, 5}), PositionKey(4, 0, {6, 6, 6})};
    struct Case
    {
        float t;
        int before, after;
        float fraction, start, end;
    };
    // Index -1 means no key on that side. Between two keys the fraction is (t - time of the key
    // before) x its inverse interval: at 2.5 that is (2.5 - 2) x 1 = 0.5. At or before the first
    // key the fraction is 1 and only the key after is set, so the sample is that key itself.
    const Case cases[] = {
        {0.5f, -1, 0, 1.0f, -kMax, 1.0f}, // before the first key
        {1.0f, -1, 0, 1.0f, -kMax, 1.0f}, // at the first key
        {1.5f, 0, 1, 0.5f, 1.0f, 2.0f},   // equal neighbours: their whole segment
        {2.5f, 1, 2, 0.5f, 2.5f, 2.5f},   // unequal neighbours: one instant
        {3.0f, 2, 3, 0.0f, 3.0f, 3.0f},   // at an inner key
        {4.0f, 3, -1, 0.0f, 4.0f, kMax},  // at the last key
        {9.0f, 3, -1, 0.0f, 4.0f, kMax},  // after the last key
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.t);
        const TKeySearch<CPositionKey> s = FindKeys(keys, c.t);
        ASSERT_TRUE(s.m_found);
        EXPECT_EQ(s.m_before, c.before < 0 ? nullptr : &keys[size_t(c.before)]);
        EXPECT_EQ(s.m_after, c.after < 0 ? nullptr : &keys[size_t(c.after)]);
        EXPECT_FLOAT_EQ(s.m_fraction, c.fraction);
        EXPECT_EQ(s.m_interval.m_start, c.start);
        EXPECT_EQ(s.m_interval.m_end, c.end);
    }

    // A track without keys is not found but reports unbounded time, since its neutral value can
    // never change.
    const TKeySearch<CPositionKey> empty = FindKeys(std::vector<CPositionKey>(), 1.0f);
    EXPECT_FALSE(empty.m_found);
    EXPECT_EQ(empty.m_interval.m_start, -kMax);
    EXPECT_EQ(empty.m_interval.m_end, kMax);

    const std::vector<CPositionKey> disordered = {PositionKey(0, 1, {}), PositionKey(2, 1, {}),
                                                  PositionKey(1, 1, {})};
    // Times 0, 2, 1 are out of order and the search fails at 3. The interval 0 to -1 ends before
    // it starts, so it holds no time, unlike that of the empty track.
    const TKeySearch<CPositionKey> failed = FindKeys(disordered, 3.0f);
    EXPECT_FALSE(failed.m_found);
    EXPECT_EQ(failed.m_interval.m_start, 0.0f);
    EXPECT_EQ(failed.m_interval.m_end, -1.0f);
}

TEST(KeyTracksSearch, ScalarAndWeightKeysCompareExactly)
{
    // The values differ by 0.000001, less than the gap treated as equal for positions, and still
    // the interval shrinks to the instant 0.5. The weights below are exactly equal, so their
    // interval runs to the next key at 1.
    const std::vector<CScalarKey> scalars = {{0, 1, 0.5f, 0.5f}, {1, 1, 0.500001f, 0.5f}};
    EXPECT_EQ(FindKeys(scalars, 0.5f).m_interval.m_end, 0.5f);
    const std::vector<CWeightKey> weights = {{0, 1, 0.25f}, {1, 1, 0.25f}};
    EXPECT_EQ(FindKeys(weights, 0.5f).m_interval.m_end, 1.0f);
}

TEST(KeyTracksSearch, NaNFractionCountsAsZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At an inner key time an infinite inverse interval gives 0 x infinity.
    const std::vector<CPositionKey> keys = {PositionKey(0, 1, {0, 0, 0}), PositionKey(1, inf, {1, 1, 1}),
                                            PositionKey(2, nan, {2, 2, 2}), PositionKey(3, 0, {3, 3, 3})};
    // At 1.0 the product is 0 x infinity; at 2.5 the NaN inverse interval spoils it directly.
    // Comparing with 0 would fail on a NaN fraction, because NaN equals nothing.
    for (float t : {1.0f, 2.5f})
    {
        const TKeySearch<CPositionKey> s = FindKeys(keys, t);
        ASSERT_TRUE(s.m_found);
        EXPECT_EQ(s.m_fraction, 0.0f) << t;
    }
    CNodeKeyTracks tracks;
    tracks.m_positionKeys = keys;
    CXForm out;
    CKeyInterval interval;
    tracks.SampleTransform(2.5f, out, interval);
    // Fraction 0 selects the key before, at time 2, so the bad interval does not leak into the
    // position.
    EXPECT_EQ(out.m_position, C3DVector(2, 2, 2));
    EXPECT_TRUE(out.IsValid());
}

TEST(KeyTracksSample, SnapToWholeFrames)
{
    CNodeKeyTracks tracks;
    tracks.m_rate = 30.0f;
    tracks.m_inverseRate = 1.0f / 30.0f;
    tracks.m_positionKeys = {PositionKey(0, 1, {0, 0, 0}), PositionKey(1, 0, {1, 0, 0})};
    CXForm out;
    CKeyInterval interval;
    // Snapping is off by default, so this call gives the plain interpolated value.
    tracks.SampleTransform(0.51f, out, interval);
    EXPECT_NEAR(out.m_position.x, 0.51f, 1e-6f);
    tracks.m_snap = 1;
    tracks.SampleTransform(0.51f, out, interval);
    // With snapping on, 0.51 x 30 = 15.3 rounds to frame 15, and 15 / 30 = 0.5. The interval also
    // starts at the snapped time, not at the time asked for.
    EXPECT_NEAR(out.m_position.x, 0.5f, 1e-6f);
    EXPECT_NEAR(interval.m_start, 0.5f, 1e-6f);
}

TEST(KeyTracksSample, TransformCombinesPositionRotationAndMatrixAsRotationThenMatrix)
{
    CNodeKeyTracks tracks;
    CQuaternion quarter;
    quarter.SetAxisAngle({0, 0, 1}, 1.5707964f);
    tracks.m_positionKeys = {PositionKey(0, 0.5f, {0, 0, 0}), PositionKey(2, 0, {2, 4, 6})};
    tracks.m_rotationKeys = {{0, 0.5f, CQuaternion()}, {2, 0, quarter}};
    COrientation stretch({2, 0, 0}, {0, 1, 0}, {0, 0, 1});
    COrientation wide({4, 0, 0}, {0, 1, 0}, {0, 0, 3});
    tracks.m_matrixKeys = {{0, 0.5f, stretch}, {2, 0, wide}};

    // Covers a time before the first key, one between the keys, the last key and one after it. The
    // clamp below gives the fractions 0, 0.5, 1 and 1.
    for (float t : {-1.0f, 1.0f, 2.0f, 5.0f})
    {
        SCOPED_TRACE(t);
        const float f = Clamp(t / 2, 0, 1);
        CQuaternion q;
        // The expected transform is built from the same rules: slerp for rotation, element-wise
        // blending for the matrix, a straight line for position. The order in Multiply matters,
        // rotation first and then the matrix.
        q.Slerp(CQuaternion(), quarter, f);
        COrientation r;
        q.GetOrientation(r);
        COrientation m;
        LerpOrientations(m, stretch, wide, f);
        CXForm expected;
        r.Multiply(m, expected.m_orientation);
        expected.m_position = C3DVector(2, 4, 6) * f;

        CXForm out;
        CKeyInterval interval;
        tracks.SampleTransform(t, out, interval);
        ExpectXFormNear(out, expected);
        // Strictly between unequal keys the result holds for that one instant only.
        if (t > 0 && t < 2)
        {
            EXPECT_EQ(interval.m_start, t);
            EXPECT_EQ(interval.m_end, t);
        }
    }
    // A point on the X axis is first turned to Y and then stretched by the matrix's Y row.
    CXForm out;
    CKeyInterval interval;
    tracks.SampleTransform(2.0f, out, interval);
    // At time 2 the X stretch is 4 and the Y stretch is 1. Turning first gives (0, 1, 0);
    // stretching first would give (0, 4, 0), so the length tells the two orders apart.
    const C3DVector p = out.m_orientation.RotateVector({1, 0, 0});
    EXPECT_NEAR(p.x, 0, 1e-5f);
    EXPECT_NEAR(p.y, 1, 1e-5f);
    EXPECT_EQ(interval.m_start, 2.0f);
    EXPECT_EQ(interval.m_end, kMax);
}

TEST(KeyTracksSample, MissingTracksGiveNeutralValues)
{
    CNodeKeyTracks tracks;
    // Starts from a non-identity transform and an interval that holds no time, so the checks prove
    // that both are overwritten.
    CXForm out(C3DVector(1, 2, 3));
    CKeyInterval interval{0, -1};
    tracks.SampleTransform(1.0f, out, interval);
    EXPECT_TRUE(out.IsIdentity(0));
    EXPECT_EQ(interval.m_start, -kMax);
    EXPECT_EQ(interval.m_end, kMax);
    EXPECT_EQ(tracks.SampleScalar(1.0f, interval), 1.0f);
    EXPECT_EQ(interval.m_end, kMax);
    // Colour has no neutral value: a missing track returns false and leaves the caller's array as
    // it was.
    float color[3] = {7, 7, 7};
    EXPECT_FALSE(tracks.SampleColor(1.0f, color));
    EXPECT_EQ(color[0], 7.0f);
}

TEST(KeyTracksSample, ScalarUsesTheSegmentEndValueAndColourInterpolates)
{
    CNodeKeyTracks tracks;
    tracks.m_scalarKeys = {{0, 0.5f, 1.0f, 0.0f}, {2, 0, 0.5f, 0.5f}};
    CKeyInterval interval;
    // The first key runs from 1 to its own end value 0. At 0.5 the fraction is 0.5 x 0.5 = 0.25,
    // which gives 0.75; blending towards the next key's start value 0.5 would give 0.875.
    EXPECT_FLOAT_EQ(tracks.SampleScalar(0.5f, interval), 0.75f);
    EXPECT_EQ(interval.m_start, 0.5f);
    EXPECT_FLOAT_EQ(tracks.SampleScalar(-1.0f, interval), 1.0f);
    EXPECT_FLOAT_EQ(tracks.SampleScalar(3.0f, interval), 0.5f);

    // Colour keys hold one value each, so they blend towards the next key: a quarter of the way
    // from (0, 0.5, 1) to (1, 0.5, 0).
    tracks.m_colorKeys = {{0, 1, {0, 0.5f, 1}}, {1, 0, {1, 0.5f, 0}}};
    float color[3];
    ASSERT_TRUE(tracks.SampleColor(0.25f, color));
    EXPECT_FLOAT_EQ(color[0], 0.25f);
    EXPECT_FLOAT_EQ(color[1], 0.5f);
    EXPECT_FLOAT_EQ(color[2], 0.75f);
}

TEST(KeyTracksSample, MorphWeightsAreNormalised)
{
    CNodeKeyTracks tracks;
    tracks.m_morphBlock = std::make_unique<CMorphWeightBlock>();
    // A reference into the block, so the assignments below change what the next SampleMorphWeights
    // call reads.
    auto& weightTracks = tracks.m_morphBlock->m_weightTracks;
    // Track 1 is zero and contributes nothing; five positive tracks fill only four slots.
    weightTracks = {{{0, 0, 0.2f}}, {{0, 0, 0.0f}}, {{0, 0, 0.2f}},
                    {{0, 0, 0.2f}}, {{0, 0, 0.2f}}, {{0, 0, 0.2f}}};
    float w[4];
    uint8_t index[4];
    CKeyInterval interval;
    EXPECT_TRUE(tracks.SampleMorphWeights(1.0f, w, index, interval));
    // The four filled slots sum to 0.8, and 0.2 / 0.8 = 0.25. The slots name tracks 0, 2, 3 and 4:
    // the zero track is skipped and track 5 finds no slot left.
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(w[i], 0.25f) << i;
    EXPECT_EQ(index[0], 0);
    EXPECT_EQ(index[1], 2);
    EXPECT_EQ(index[3], 4);

    // With every weight at zero there is no sum to divide by; the result is then full weight in
    // slot 0, on track 0.
    for (auto& track : weightTracks)
        track[0].m_weight = 0.0f;
    tracks.SampleMorphWeights(1.0f, w, index, interval);
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[1], 0.0f);
    EXPECT_EQ(w[3], 0.0f);
    EXPECT_EQ(index[0], 0);

    // A sum within 0.001 of one is left alone; the line is logged only under the switch.
    weightTracks = {{{0, 1, 0.6f}, {1, 0, 0.2f}}, {{0, 0, 0.5995f}}};
    {
        test::LogCapture log;
        tracks.SampleMorphWeights(0.5f, w, index, interval);
        EXPECT_EQ(log.Text(), "");
    }
    // Halfway, track 0 gives 0.4 and the sum is 0.9995. Normalising would raise the weight to
    // about 0.4002, which this comparison would notice.
    EXPECT_FLOAT_EQ(w[0], 0.4f);
    EXPECT_FLOAT_EQ(w[1], 0.5995f);
    LogMorphWeights = true;
    test::LogCapture log;
    tracks.SampleMorphWeights(0.5f, w, index, interval);
    // Reset before the check, so a failure here cannot leave logging on for later tests.
    LogMorphWeights = false;
    EXPECT_EQ(log.Text(), "MorphWeight Time 0.50, (0.40,0.60,0.00,0.00)\n");
}

TEST(KeyTracksQueries, BoneNamesVaryingScalarsAndMatrixElements)
{
    CNodeKeyTracks tracks;
    // The match may sit anywhere in the name and in either case, as "xbipx" shows, and
    // "my_internal_bone" counts without containing "bip".
    for (const char* name : {"Bip01 L Hand", "my_internal_bone", "xbipx"})
    {
        tracks.m_nodeRef.SetName(name);
        EXPECT_TRUE(tracks.IsBipedBone()) << name;
    }
    tracks.m_nodeRef.SetName("Box01");
    EXPECT_FALSE(tracks.IsBipedBone());

    struct Case
    {
        float value, end;
        bool varying;
    };
    // "Varying" covers more than change over time: a constant 0.5 or -0.5 counts, while constants
    // within 0.005 of a whole number do not. A rise from 1 to 1.02 counts, one to 1.005 is
    // ignored.
    const Case cases[] = {{1, 1, false},        {0, 0, false},          {2.005f, 2.005f, false},
                          {0.5f, 0.5f, true},   {1, 1.02f, true},       {1, 1.005f, false},
                          {-0.5f, -0.5f, true}, {0.995f, 0.995f, false}};
    for (const Case& c : cases)
    {
        tracks.m_scalarKeys = {{0, 0, c.value, c.end}};
        EXPECT_EQ(tracks.HasVaryingScalarKeys(), c.varying) << c.value << " " << c.end;
    }

    // Without matrix keys the answer is 1, as for an identity matrix. With keys the largest
    // magnitude counts, so -3 gives 3.
    EXPECT_EQ(tracks.GetMaxMatrixElement(), 1.0f);
    tracks.m_matrixKeys = {{0, 0, COrientation({0.5f, 0, 0}, {0, -3, 0}, {0, 0, 0.2f})}};
    EXPECT_EQ(tracks.GetMaxMatrixElement(), 3.0f);
    CNodeKeyTracksArray array;
    array.m_records.push_back(std::make_unique<CNodeKeyTracks>());
    EXPECT_EQ(array.GetMaxMatrixElement(), 1.0f);
}

TEST(KeyTracksMath, MatrixAndFloatHelpers)
{
    const COrientation a({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
    COrientation b = a;
    ScaleOrientation(b, 3.0f);
    EXPECT_EQ(b.m_rows[2], C3DVector(21, 24, 27));
    COrientation half;
    // b is three times a, so halfway between them lies twice a.
    LerpOrientations(half, a, b, 0.5f);
    EXPECT_EQ(half.m_rows[0], C3DVector(2, 4, 6));
    EXPECT_EQ(half.m_rows[1], C3DVector(8, 10, 12));

    const float p[4] = {1, 2, 3, 4};
    // A difference of 0.000009 passes as equal and one of 0.0001 does not. IsEqual3 ignores the
    // fourth element, the only one in which "far" differs.
    const float near[4] = {1.000009f, 2, 3, 4};
    const float far[4] = {1, 2, 3, 4.0001f};
    EXPECT_TRUE(IsEqual3(p, near));
    EXPECT_TRUE(IsEqual4(p, near));
    EXPECT_TRUE(IsEqual3(p, far));
    EXPECT_FALSE(IsEqual4(p, far));
    float v[4] = {1, 2, 3, 4};
    ScaleFloat4(v, 0.5f);
    EXPECT_EQ(v[3], 2.0f);
}

} // namespace
