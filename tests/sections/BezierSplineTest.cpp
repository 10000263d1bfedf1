// Bezier splines: the spline record read field by field at its offsets and written back, bounds over
// positions and handles, placement by a transform, truncated and hostile records, and the
// process-wide list of splines.
#include "scene/BezierSpline.h"

#include "core/IOStream.h"
#include "core/Serialize.h"
#include "core/XForm.h"
#include "scene/Octree.h"
#include "support/ByteRecords.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using testbytes::ByteBuilder;
using testbytes::Bytes;
using testbytes::Reader;

namespace
{

// The header is 4 + 1 + 4 + 24 + 4 bytes: a signed value, one byte, an unsigned value, six box
// floats and the point count. Each point then adds ten floats, or 40 bytes, so a record of two
// points is 117 bytes long.
constexpr size_t HEADER_BYTES = 37;

// Point i of a record: every float distinct, so a swapped or shifted field shows.
CBezierControlPoint RecordPoint(uint32_t i)
{
    // Point 0 has base 10: position (10.1, 10.2, 10.3), first handle (8.6, 10.5, 10.6), second
    // handle (11.7, 10.8, 7.1). Its lowest x comes from the first handle, its lowest y from the
    // position and its lowest z from the second handle, so bounds that skip one of the three
    // vectors come out wrong.
    const float base = 10.0f * float(i + 1);
    CBezierControlPoint point;
    point.m_position = C3DVector(base + 0.1f, base + 0.2f, base + 0.3f);
    point.m_firstHandle = C3DVector(base - 1.4f, base + 0.5f, base + 0.6f);
    point.m_secondHandle = C3DVector(base + 1.7f, base + 0.8f, base - 2.9f);
    // Halves are exact in a float, so this value can be compared with plain equality.
    point.m_extra = -123.5f - float(i);
    return point;
}

// A hand-written record: header values, box, count, then the points.
Bytes Record(int32_t first, uint8_t second, uint32_t third, const CBox& box, uint32_t count,
             uint32_t pointsWritten)
{
    // The count field and the number of points written are separate arguments, so a record can
    // promise more points than it holds.
    ByteBuilder builder;
    builder.U32(uint32_t(first));
    // The byte is pushed on its own with nothing after it to align the next value, which therefore
    // starts at offset 5.
    builder.m_bytes.push_back(second);
    builder.U32(third);
    builder.Floats({box.m_min.x, box.m_min.y, box.m_min.z, box.m_max.x, box.m_max.y, box.m_max.z});
    builder.U32(count);
    for (uint32_t i = 0; i < pointsWritten; ++i)
    {
        const CBezierControlPoint p = RecordPoint(i);
        builder.Floats({p.m_position.x, p.m_position.y, p.m_position.z, p.m_firstHandle.x, p.m_firstHandle.y,
                        p.m_firstHandle.z, p.m_secondHandle.x, p.m_secondHandle.y, p.m_secondHandle.z, p.m_extra});
    }
    return builder.m_bytes;
}

// Whole numbers well outside the bounds of the record's points: a box recomputed from the points
// cannot be mistaken for the one read from the stream.
const CBox STORED_BOX(C3DVector(-5, -6, -7), C3DVector(50, 60, 70));

// With the default tolerance of zero the components must be equal, which suits values that were
// merely copied through a stream. Callers that do arithmetic on the vectors pass a tolerance.
void ExpectVector(const C3DVector& actual, const C3DVector& expected, float tolerance = 0.0f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectBox(const CBox& actual, const CBox& expected, float tolerance = 0.0f)
{
    ExpectVector(actual.m_min, expected.m_min, tolerance);
    ExpectVector(actual.m_max, expected.m_max, tolerance);
}

// No tolerance is offered because a point that was read must hold the floats that were written,
// unchanged.
void ExpectPoint(const CBezierControlPoint& actual, const CBezierControlPoint& expected)
{
    ExpectVector(actual.m_position, expected.m_position);
    ExpectVector(actual.m_firstHandle, expected.m_firstHandle);
    ExpectVector(actual.m_secondHandle, expected.m_secondHandle);
    EXPECT_EQ(actual.m_extra, expected.m_extra);
}

// The record as a level's tool writes it: the serialise helpers, then the point block.
Bytes WriteRecord(CBezierSpline& spline)
{
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    // The box is flattened as minimum then maximum, the same order Record() writes by hand, so the
    // two byte strings can be compared directly.
    float box[6] = {spline.m_box.m_min.x, spline.m_box.m_min.y, spline.m_box.m_min.z,
                    spline.m_box.m_max.x, spline.m_box.m_max.y, spline.m_box.m_max.z};
    // These are EXPECT checks because a fatal ASSERT returns without a value and cannot be used in
    // a function that returns bytes.
    EXPECT_TRUE(SerializeUInt32(spline.m_firstValue, stream, true));
    EXPECT_TRUE(SerializeBytes(&spline.m_secondValue, 1, stream, true));
    EXPECT_TRUE(SerializeUInt32(spline.m_thirdValue, stream, true));
    EXPECT_TRUE(SerializeFloatArray(box, 6, stream, true));
    EXPECT_TRUE(spline.SerializePoints(stream, true, false));
    return testbytes::Held(stream);
}

TEST(BezierSpline, ConstructionSetsTheDefaultsAndTheRenderableSplineFlags)
{
    CBezierSpline spline;
    EXPECT_EQ(spline.m_firstValue, -1);
    EXPECT_EQ(spline.m_secondValue, 0);
    EXPECT_EQ(spline.m_thirdValue, 0u);
    // The whole flag word is compared, so an extra default bit fails here as surely as a missing
    // one.
    EXPECT_EQ(spline.m_flags, 0x1000200u);
    EXPECT_TRUE(spline.m_points.empty());
    ExpectBox(spline.m_box, CBox());
}

TEST(BezierSpline, TheRecordIsReadFieldByFieldAtItsOffsetsAndWrittenBackTheSame)
{
    // The header values show their own mistakes: -7 needs the sign kept, 0xA5 uses the byte's top
    // bit, and 0x01020304 has four different bytes, so a wrong byte order shows.
    const Bytes bytes = Record(-7, 0xA5, 0x01020304u, STORED_BOX, 2, 2);
    ASSERT_EQ(bytes.size(), HEADER_BYTES + 2 * 40);
    // The layout has no padding: the box starts at 9, the count at 33.
    EXPECT_EQ(bytes[4], 0xA5);
    // The low byte comes first: 0x01020304 is stored as 04 03 02 01 at offsets 5 to 8.
    EXPECT_EQ(bytes[5], 0x04);
    EXPECT_EQ(bytes[8], 0x01);
    EXPECT_EQ(bytes[33], 2);

    CBezierSpline spline;
    // Five points are already in the list, so a Load that appended would end with seven instead of
    // two.
    spline.m_points.assign(5, CBezierControlPoint());
    Reader reader(bytes);
    ASSERT_TRUE(spline.Load(reader.m_stream));
    EXPECT_EQ(spline.m_firstValue, -7);
    EXPECT_EQ(spline.m_secondValue, 0xA5);
    EXPECT_EQ(spline.m_thirdValue, 0x01020304u);
    // The stored box, not one computed from the points.
    ExpectBox(spline.m_box, STORED_BOX);
    ASSERT_EQ(spline.m_points.size(), 2u) << "the old points are discarded";
    for (uint32_t i = 0; i < 2; ++i)
        ExpectPoint(spline.m_points[i], RecordPoint(i));
    // Load must consume exactly the record, neither stopping short nor reading past the last
    // point.
    EXPECT_EQ(reader.m_stream.GetBytesLeft(), 0u);

    EXPECT_EQ(WriteRecord(spline), bytes);
    // The point block alone is the record from the count on.
    CMemoryIOStream points;
    points.Open(nullptr, true);
    ASSERT_TRUE(spline.SerializePoints(points, true, false));
    EXPECT_EQ(testbytes::Held(points), Bytes(bytes.begin() + 33, bytes.end()));
}

TEST(BezierSpline, ReadingPointsAppendsUnlessAskedToClearFirst)
{
    const Bytes record = Record(0, 0, 0, CBox(), 2, 2);
    // Offset 33 is where the count starts; SerializePoints expects the stream to be there, with
    // the header already passed.
    const Bytes block(record.begin() + 33, record.end());
    struct Case
    {
        bool clearFirst;
        size_t expected;
    };
    // One point is in the list beforehand and two are read: clearing leaves 2, appending leaves 3.
    for (const Case& c : {Case{true, 2}, Case{false, 3}})
    {
        CBezierSpline spline;
        spline.m_points.push_back(RecordPoint(7));
        Reader reader(block);
        ASSERT_TRUE(spline.SerializePoints(reader.m_stream, false, c.clearFirst));
        ASSERT_EQ(spline.m_points.size(), c.expected);
        // The last point read must be last in both cases, so appended points go behind those
        // already held.
        ExpectPoint(spline.m_points.back(), RecordPoint(1));
    }
}

TEST(BezierSpline, BoundsHoldPositionsAndBothHandlesAndAZeroBoxWithoutPoints)
{
    CBezierSpline spline;
    spline.m_points = {RecordPoint(0), RecordPoint(1)};
    // The expected low corner (8.6, 10.2, 7.1) comes from point 0 and the high corner (21.7, 20.8,
    // 20.6) from point 1.
    spline.UpdateBounds();
    // The handles reach past the positions on every side.
    ExpectBox(spline.m_box, CBox(C3DVector(10 - 1.4f, 10.2f, 10 - 2.9f), C3DVector(20 + 1.7f, 20.8f, 20.6f)), 1e-5f);

    // A record without points keeps its stored box until it is placed.
    CBezierSpline empty;
    Reader reader(Record(3, 1, 2, STORED_BOX, 0, 0));
    ASSERT_TRUE(empty.Load(reader.m_stream));
    EXPECT_TRUE(empty.m_points.empty());
    ExpectBox(empty.m_box, STORED_BOX);
    // Transform recomputes the box from the points. With none, the result is the zero box at the
    // origin, not the stored box and not a box moved to (100, 200, 300).
    empty.Transform(CXForm(C3DVector(100, 200, 300)));
    ExpectBox(empty.m_box, CBox());
}

TEST(BezierSpline, TransformMovesPositionsAndHandlesAsPointsAndKeepsTheFurtherFloat)
{
    CBezierSpline spline;
    Reader reader(Record(0, 0, 0, STORED_BOX, 3, 3));
    ASSERT_TRUE(spline.Load(reader.m_stream));
    // A quarter turn about z, then a move.
    const CXForm xform(COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1)),
                       C3DVector(1000, 2000, 3000));
    spline.Transform(xform);
    // The same placement written out by hand, independent of CXForm: (1, 2, 3) goes to (998, 2001,
    // 3003).
    auto moved = [](const C3DVector& p) { return C3DVector(1000 - p.y, 2000 + p.x, 3000 + p.z); };
    std::vector<C3DVector> corners;
    for (uint32_t i = 0; i < 3; ++i)
    {
        const CBezierControlPoint original = RecordPoint(i);
        const CBezierControlPoint& point = spline.m_points[i];
        // Floats near 3000 are about 0.00024 apart, so the tolerance has to be wider than for
        // values that were only copied.
        ExpectVector(point.m_position, moved(original.m_position), 1e-3f);
        ExpectVector(point.m_firstHandle, moved(original.m_firstHandle), 1e-3f);
        ExpectVector(point.m_secondHandle, moved(original.m_secondHandle), 1e-3f);
        EXPECT_EQ(point.m_extra, original.m_extra) << "carried unchanged";
        for (const C3DVector& p : {original.m_position, original.m_firstHandle, original.m_secondHandle})
            corners.push_back(moved(p));
    }
    CBox expected;
    expected.SetFromPoints(corners.data(), int(corners.size()));
    // The stored box is replaced by the transformed points' bounds.
    ExpectBox(spline.m_box, expected, 1e-3f);
}

TEST(BezierSpline, ARecordCutAtAnyByteIsRefusedAndKeepsThePointsReadBeforeTheCut)
{
    const Bytes bytes = Record(-2, 9, 77, STORED_BOX, 3, 3);
    // The record is 157 bytes and the cuts run from 0 to 156. The full length is left out because
    // it would load.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        CBezierSpline spline;
        // Old points are present at each cut, and none may survive: even a record that ends inside
        // the header leaves the list empty.
        spline.m_points.assign(4, RecordPoint(9));
        Reader reader(bytes, cut);
        test::LogCapture log;
        EXPECT_FALSE(spline.Load(reader.m_stream));
        EXPECT_TRUE(log.Contains("CBezierSpline::Load -- ")) << log.Text();
        // A cut at 76 holds no whole point, one at 77 holds one, and one at 100 still holds one,
        // since 63 / 40 is 1. The test against HEADER_BYTES comes first because the subtraction is
        // unsigned and would wrap for shorter cuts.
        const size_t whole = cut < HEADER_BYTES ? 0 : (cut - HEADER_BYTES) / 40;
        ASSERT_EQ(spline.m_points.size(), whole);
        for (size_t i = 0; i < whole; ++i)
            ExpectPoint(spline.m_points[i], RecordPoint(uint32_t(i)));
        // The stored box is applied once it has been read whole.
        ExpectBox(spline.m_box, cut >= 33 ? STORED_BOX : CBox());
    }
}

TEST(BezierSpline, ACountBeyondTheStreamReadsWhatIsThereAndAllocatesNoMore)
{
    // One point too many, far too many, and the largest count, for which count times 40 no longer
    // fits in 32 bits.
    for (uint32_t count : {3u, 1000u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(count);
        CBezierSpline spline;
        Reader reader(Record(0, 0, 0, STORED_BOX, count, 2));
        test::LogCapture log;
        EXPECT_FALSE(spline.Load(reader.m_stream));
        EXPECT_TRUE(log.Contains("cannot fit")) << log.Text();
        ASSERT_EQ(spline.m_points.size(), 2u);
        ExpectPoint(spline.m_points[1], RecordPoint(1));
        // The capacity shows that memory follows the 80 bytes of points present and not the count
        // the record declares.
        EXPECT_LE(spline.m_points.capacity(), 2u);
    }
}

TEST(BezierSpline, APlacedSplineIsFoundWhereItsPointsAreNotWhereItsStoredBoxWas)
{
    COctree octree;
    // The octree is declared before the spline, so the spline is destroyed first, while the octree
    // still exists.
    octree.CreateRoot(CBox(C3DVector(-512, -512, -512), C3DVector(512, 512, 512)));
    CBezierSpline spline;
    Reader reader(Record(0, 0, 0, CBox(C3DVector(-300, -300, -300), C3DVector(-290, -290, -290)), 2, 2));
    ASSERT_TRUE(spline.Load(reader.m_stream));
    // The move comes before the insertion, so the octree is given the new box: x from 108.6 to
    // 121.7, y from 10.2 to 20.8, z from 7.1 to 20.6, inside the first query below.
    spline.Transform(CXForm(C3DVector(100, 0, 0)));
    octree.InsertObject(&spline, false);

    std::vector<CBoundedObject*> found;
    octree.CollectInBox(CBox(C3DVector(100, 0, 0), C3DVector(130, 30, 30)), &found, BOUNDED_SPLINE, 0);
    EXPECT_EQ(found, std::vector<CBoundedObject*>{&spline});
    found.clear();
    // A mask of 0 filters nothing out, so an empty result means that no object of any kind is
    // listed at the old place.
    octree.CollectInBox(CBox(C3DVector(-300, -300, -300), C3DVector(-290, -290, -290)), &found, 0, 0);
    EXPECT_TRUE(found.empty());
}

TEST(BezierSpline, EverySplineIsListedFromConstructionToDestruction)
{
    // The list belongs to the process and may already hold splines, so sizes are checked relative
    // to this one.
    const size_t before = GetBezierSplines().size();
    auto listed = [](const CBezierSpline* spline)
    {
        const auto& list = GetBezierSplines();
        // Counting instead of finding also catches a spline that was listed twice.
        return std::count(list.begin(), list.end(), spline);
    };
    auto first = std::make_unique<CBezierSpline>();
    auto second = std::make_unique<CBezierSpline>();
    {
        CBezierSpline third;
        EXPECT_EQ(GetBezierSplines().size(), before + 3);
        EXPECT_EQ(listed(&third), 1);
        EXPECT_EQ(GetBezierSplines().back(), &third);
    }
    EXPECT_EQ(GetBezierSplines().size(), before + 2);
    // The address is kept for comparison only; it is not followed once the spline is gone.
    const CBezierSpline* gone = first.get();
    // The older of the two goes first, so removal has to pick out the right entry and cannot just
    // drop the last one.
    first.reset();
    EXPECT_EQ(listed(gone), 0);
    EXPECT_EQ(listed(second.get()), 1);
    second.reset();
    EXPECT_EQ(GetBezierSplines().size(), before);
}

} // namespace
