/*
 * Checks how attach points are created by type number, stored as binary records, filled from
 * geometry and looked up in a table. A record is a fixed header with transform, type and data
 * size, followed by a payload whose layout depends on the type; one function handles both
 * directions, and on reading it creates the point that the header names. The tests build records
 * by hand or from a sample table, read them back and compare bytes, values and log lines. Later
 * tests feed cut and altered records through the same path.
 */
#include "MeshTestUtil.h"

#include "core/IOStream.h"
#include "core/Serialize.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace meshtest;

namespace
{

// Takes the owning pointer by reference because SerializeAttachPoint has one signature for both
// directions and replaces the pointer when it reads. The point stays with the caller.
Bytes WritePoint(std::unique_ptr<CAttachPoint>& point)
{
    CMemoryIOStream writer;
    EXPECT_TRUE(SerializeAttachPoint(point, writer, true));
    return Held(writer);
}

// Builds the 56 bytes that begin each record: nine floats of an identity rotation, three of
// position (together bytes 0 to 47), the type at byte 48 and the data size at byte 52. The payload
// has to be appended by the caller.
Bytes Header(uint32_t type, uint32_t dataSize, float x = 0.0f)
{
    return ByteBuilder().Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 0}).U32(type).U32(dataSize).m_bytes;
}

// An effect attach point as its subsystem might register it: one word of payload.
class TestEffect : public CAttachPoint
{
public:
    // One call reads or writes the word depending on bWrite. The size from the header is ignored,
    // as the payload is a fixed four bytes.
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t) override
    {
        return SerializeUInt32(m_word, stream, bWrite);
    }
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return false; }
    uint32_t m_word = 0;
};

// Has the plain function form that RegisterAttachPointType takes. The new object passes to the
// caller, and CreateAttachPoint hands it on in a unique_ptr.
CAttachPoint* NewTestEffect()
{
    return new TestEffect();
}

} // namespace

// Type -1 gives null without a log line, while an unknown number such as 7 gives null and an
// error. Known types start with an exact identity transform and their default data size.
TEST(AttachPoint, FactoryAndDefaults)
{
    test::LogCapture log;
    EXPECT_EQ(CreateAttachPoint(uint32_t(-1)), nullptr);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(CreateAttachPoint(7), nullptr);
    EXPECT_EQ(log.Text(), "ERROR: Don't know how to create AttachType 7\n");

    struct Case
    {
        uint32_t type;
        uint32_t dataSize;
    };
    const Case cases[] = {{0, 0},
                          {107, ATTACH_SIZE_BY_TYPE},
                          {1013, 0},
                          {1014, 0},
                          {1020, ATTACH_SIZE_BY_TYPE},
                          {10000, 0},
                          {50000, ATTACH_SIZE_BY_TYPE},
                          {50001, ATTACH_SIZE_BY_TYPE},
                          {50002, ATTACH_SIZE_BY_TYPE},
                          {50003, ATTACH_SIZE_BY_TYPE},
                          {50004, ATTACH_SIZE_BY_TYPE},
                          {50005, ATTACH_SIZE_BY_TYPE},
                          {50006, ATTACH_SIZE_BY_TYPE},
                          {50007, ATTACH_SIZE_BY_TYPE},
                          {50008, ATTACH_SIZE_BY_TYPE},
                          {50009, ATTACH_SIZE_BY_TYPE},
                          {50010, ATTACH_SIZE_BY_TYPE}};
    for (const Case& c : cases)
    {
        std::unique_ptr<CAttachPoint> point = CreateAttachPoint(c.type);
        ASSERT_NE(point, nullptr) << c.type;
        EXPECT_EQ(point->m_attachType, c.type);
        EXPECT_EQ(point->GetDataSize(), c.dataSize) << c.type;
        EXPECT_TRUE(point->m_xform.IsIdentity(0.0f));
        // The predicate and the class hierarchy must agree on which types carry text; a new string
        // type has to be entered in both.
        EXPECT_EQ(IsStringAttachType(c.type), dynamic_cast<CStringAttach*>(point.get()) != nullptr) << c.type;
    }
    // The temporary unique_ptr lives until the end of the full expression, so the raw pointer is
    // still valid for the cast.
    EXPECT_NE(dynamic_cast<CCylinderAttachment*>(CreateAttachPoint(ATTACH_CAPSULE).get()), nullptr);
    auto pixel = CreateAttachPoint(ATTACH_LOD_PIXEL);
    EXPECT_EQ(static_cast<CLODPixelAttach*>(pixel.get())->m_pixelSize, 1.0f);
}

// Writes the sample table, reads it back and writes the result again. Equal bytes cover all stored
// fields without naming them, and the values checked afterwards catch a field that is misplaced in
// both directions alike.
TEST(AttachPoint, RoundTripOfEveryStoredType)
{
    std::unique_ptr<CAttachTable> table = BuildSampleAttachTable();
    ASSERT_EQ(table->GetCount(), 17u);
    CMemoryIOStream writer;
    for (uint32_t i = 0; i < table->GetCount(); ++i)
    {
        // Borrowed for the write: the table keeps owning its points.
        std::unique_ptr<CAttachPoint> original(table->GetAttachPoint(i));
        // The result is kept and asserted after release(): a failed ASSERT returns from the test,
        // and original would then delete a point that the table also owns.
        bool written = SerializeAttachPoint(original, writer, true);
        (void)original.release();
        ASSERT_TRUE(written);
    }
    Bytes written = Held(writer);
    Reader reader(written);
    CMemoryIOStream again;
    for (uint32_t i = 0; i < table->GetCount(); ++i)
    {
        std::unique_ptr<CAttachPoint> read;
        ASSERT_TRUE(SerializeAttachPoint(read, reader.m_stream, false)) << i;
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->m_attachType, table->GetAttachPoint(i)->m_attachType);
        EXPECT_EQ(read->m_xform.m_position.x, float(i));
        ASSERT_TRUE(SerializeAttachPoint(read, again, true));
    }
    // Nothing left over means that each read consumed exactly its own record; one byte too many or
    // too few would shift the ones after it.
    EXPECT_EQ(reader.m_stream.GetBytesLeft(), 0u);
    EXPECT_EQ(Held(again), written);

    // A few payloads read back by value.
    Reader check(written);
    // A second pass is needed because the loop above drops each point once it has been written
    // again.
    std::vector<std::unique_ptr<CAttachPoint>> points(table->GetCount());
    for (auto& point : points)
        ASSERT_TRUE(SerializeAttachPoint(point, check.m_stream, false));
    auto* camera = dynamic_cast<CCameraAttachInfo*>(points[1].get());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->m_primary, 1u);
    EXPECT_EQ(camera->m_far, 900.0f);
    auto* xref = dynamic_cast<CXRefObjectParams*>(points[4].get());
    EXPECT_EQ(xref->m_fileName, "props/chair.mesh");
    EXPECT_EQ(xref->m_paramText, "scale=2");
    EXPECT_EQ(xref->m_secondWord, 4u);
    auto* multi = dynamic_cast<CMultiTextureAttachment*>(points[7].get());
    EXPECT_STREQ(multi->m_name, "screen");
    EXPECT_EQ(multi->m_frames, (std::vector<uint32_t>{4, 5, 6}));
    auto* convex = dynamic_cast<CConvexAttachment*>(points[13].get());
    EXPECT_EQ(convex->m_vertexCount, 8u);
    EXPECT_EQ(convex->m_indices.size(), convex->m_indexCount);
    auto* node = dynamic_cast<CNodeRefAttachPoint*>(points[15].get());
    EXPECT_STREQ(node->m_nodeRef.m_name, "Bone02");
    EXPECT_EQ(node->m_nodeRef.m_key, 7u);
}

TEST(AttachPoint, UnknownTypeIsSkippedAndStringSizeIgnored)
{
    std::unique_ptr<CAttachPoint> text = CreateAttachPoint(ATTACH_STRING);
    static_cast<CStringAttach*>(text.get())->m_text = "worldbounds";
    Bytes textRecord = WritePoint(text);
    // The data size of a string record is 0xFFFFFFFF.
    EXPECT_EQ(Bytes(textRecord.begin() + 52, textRecord.begin() + 56), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    // An unknown record with five bytes of payload sits before a string record. The string can be
    // read only if the reader moves on by exactly the five bytes that the header gives, since it
    // cannot interpret them.
    Bytes bytes =
        ByteBuilder().Append(Header(4242, 5, 7.0f)).Append({1, 2, 3, 4, 5}).Append(textRecord).m_bytes;
    Reader reader(bytes);
    test::LogCapture log;
    std::unique_ptr<CAttachPoint> unknown;
    ASSERT_TRUE(SerializeAttachPoint(unknown, reader.m_stream, false));
    ASSERT_NE(dynamic_cast<CGenericAttachPoint*>(unknown.get()), nullptr);
    EXPECT_EQ(unknown->m_attachType, 0u);
    EXPECT_EQ(unknown->m_xform.m_position.x, 7.0f);
    EXPECT_TRUE(log.Contains("Don't know how to create AttachType 4242"));
    std::unique_ptr<CAttachPoint> next;
    ASSERT_TRUE(SerializeAttachPoint(next, reader.m_stream, false));
    ASSERT_NE(dynamic_cast<CStringAttach*>(next.get()), nullptr);
    EXPECT_EQ(static_cast<CStringAttach*>(next.get())->m_text, "worldbounds");

    // A skip past the end of the stream fails.
    Bytes cut = ByteBuilder().Append(Header(4242, 500)).Append({1, 2, 3}).m_bytes;
    Reader cutReader(cut);
    std::unique_ptr<CAttachPoint> past;
    EXPECT_FALSE(SerializeAttachPoint(past, cutReader.m_stream, false));
    EXPECT_TRUE(log.Contains("runs past the stream"));
}

// A data size of 0 in a camera header means no payload at all. The camera keeps its zero defaults,
// and the word 77 stays in the stream for whoever reads next.
TEST(AttachPoint, CameraWithSizeZeroReadsNothing)
{
    Bytes bytes = ByteBuilder().Append(Header(ATTACH_CAMERA, 0)).U32(77).m_bytes;
    Reader reader(bytes);
    std::unique_ptr<CAttachPoint> point;
    ASSERT_TRUE(SerializeAttachPoint(point, reader.m_stream, false));
    auto* camera = dynamic_cast<CCameraAttachInfo*>(point.get());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->m_primary, 0u);
    EXPECT_EQ(camera->m_far, 0.0f);
    EXPECT_EQ(reader.m_stream.GetBytesLeft(), 4u);
}

// Without a registered creator these two types fail to read, unlike type 4242 above, which is
// skipped. Their header holds ATTACH_SIZE_BY_TYPE, which gives no length to skip by.
TEST(AttachPoint, EffectAndAnimationTypesNeedTheirRegistration)
{
    for (uint32_t type : {ATTACH_EFFECT, ATTACH_ANIMATION_INFO})
    {
        Bytes bytes = ByteBuilder().Append(Header(type, ATTACH_SIZE_BY_TYPE)).U32(0x1234).m_bytes;
        {
            Reader reader(bytes);
            test::LogCapture log;
            std::unique_ptr<CAttachPoint> point;
            EXPECT_FALSE(SerializeAttachPoint(point, reader.m_stream, false));
            EXPECT_TRUE(log.Contains("is not registered")) << type;
        }
        RegisterAttachPointType(type, NewTestEffect);
        {
            Reader reader(bytes);
            std::unique_ptr<CAttachPoint> point;
            ASSERT_TRUE(SerializeAttachPoint(point, reader.m_stream, false));
            auto* effect = dynamic_cast<TestEffect*>(point.get());
            ASSERT_NE(effect, nullptr);
            // NewTestEffect does not set the type, so it has to be filled in by the code that
            // calls it.
            EXPECT_EQ(effect->m_attachType, type);
            EXPECT_EQ(effect->m_word, 0x1234u);
        }
        // Registering null takes the creator out again. The registry is not tied to an object in
        // this test, so an entry left behind would reach later tests.
        RegisterAttachPointType(type, nullptr);
        EXPECT_EQ(CreateAttachPoint(type), nullptr);
    }
    // A registration never replaces a built-in type.
    RegisterAttachPointType(ATTACH_STRING, NewTestEffect);
    EXPECT_NE(dynamic_cast<CStringAttach*>(CreateAttachPoint(ATTACH_STRING).get()), nullptr);
    RegisterAttachPointType(ATTACH_STRING, nullptr);
}

TEST(AttachPoint, PropertyParsing)
{
    auto box = BuildBoxGeometry(CBox(C3DVector(-1, -2, -3), C3DVector(1, 2, 3)));
    AttachPointSource source;
    source.m_localBox = box->GetBounds();
    source.m_boundingRadius = 4.0f;
    source.m_geometry = box.get();

    CBoxAttachment boxPoint;
    EXPECT_TRUE(boxPoint.ParseProperties("bounds", source, 0));
    EXPECT_EQ(boxPoint.m_text, "bounds");
    EXPECT_EQ(boxPoint.m_box.m_max.z, 3.0f);
    CSphereAttachment sphere;
    EXPECT_TRUE(sphere.ParseProperties("s", source, 0));
    EXPECT_EQ(sphere.m_radius, 4.0f);
    CCapsuleAttachment capsule;
    EXPECT_TRUE(capsule.ParseProperties("c", source, 0));
    // The box spans -1 to 1, -2 to 2 and -3 to 3. The radius 2 equals the larger half extent
    // across z, and the height 6 is the full extent along z.
    EXPECT_EQ(capsule.m_radius, 2.0f);
    EXPECT_EQ(capsule.m_height, 6.0f);
    CConeAttachment cone;
    // Set to 5 beforehand so that the zero below proves that parsing resets it.
    cone.m_third = 5.0f;
    EXPECT_TRUE(cone.ParseProperties("c", source, 0));
    EXPECT_EQ(cone.m_third, 0.0f);
    EXPECT_EQ(cone.m_radius, 2.0f);
    CGenericAttachPoint generic;
    EXPECT_TRUE(generic.ParseProperties("x", source, 0));
    for (uint32_t type : {ATTACH_PATH, ATTACH_SPLINE, ATTACH_CAMERA, ATTACH_GUID, ATTACH_LOD_PIXEL,
                          ATTACH_NODE_REF, ATTACH_MULTI_TEXTURE, ATTACH_XREF})
        EXPECT_FALSE(CreateAttachPoint(type)->ParseProperties("x", source, 0)) << type;

    CConvexAttachment convex;
    ASSERT_TRUE(convex.ParseProperties("hull", source, 0));
    EXPECT_EQ(convex.m_vertexCount, 8u);
    // A lower bound, as a box has six sides but a hull may split them into more faces. The index
    // count is checked against the stored arrays instead.
    EXPECT_GE(convex.m_faceCount, 6u);
    EXPECT_EQ(convex.m_faceStarts.size(), convex.m_faceCount);
    EXPECT_EQ(convex.m_indices.size(), convex.m_indexCount);
    EXPECT_EQ(convex.m_faceStarts[0], 0u);
    for (uint16_t index : convex.m_indices)
        EXPECT_LT(index, convex.m_vertexCount);
    for (const C3DVector& v : convex.m_vertices)
        EXPECT_EQ(std::fabs(v.z), 3.0f);

    // A flat geometry has no hull faces: false, arrays untouched.
    auto flat = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}});
    // Four points in the plane z = 0 enclose no volume, so the parse has to give up before it
    // fills the arrays.
    AttachPointSource flatSource;
    flatSource.m_geometry = flat.get();
    CConvexAttachment empty;
    EXPECT_FALSE(empty.ParseProperties("flat", flatSource, 0));
    EXPECT_TRUE(empty.m_vertices.empty());
    EXPECT_TRUE(empty.m_indices.empty());
}

// Fills one table with a text, a box, a GUID and a damaged string, at indices 0 to 3, and runs the
// searches over it.
TEST(AttachTable, AddAndSearch)
{
    CAttachTable table;
    EXPECT_EQ(table.AddAttachPoint(nullptr, false, 3, 2), -1);
    EXPECT_FALSE(table.HasBoneIndices());
    auto text = std::make_unique<CStringAttach>();
    text->m_attachType = ATTACH_STRING;
    text->m_text = "Lightmap_Scalar = 2 // warp";
    text->m_xform = CXForm(C3DVector(1, 2, 3));
    // With true and a count of 3, the point gets three frame transforms, each starting as a copy
    // of its own; with false, as for the box, the list stays empty. The 4 is the bone that
    // GetAttachPointBone returns.
    EXPECT_EQ(table.AddAttachPoint(std::move(text), true, 4, 3), 0);
    EXPECT_TRUE(table.HasBoneIndices());
    auto box = std::make_unique<CBoxAttachment>();
    box->m_attachType = ATTACH_BOX;
    box->m_text = "worldbounds";
    table.AddAttachPoint(std::move(box), false, -1, 3);
    auto guid = CreateAttachPoint(ATTACH_GUID);
    static_cast<CGUIDAttachPoint*>(guid.get())->m_guid[3] = 9;
    table.AddAttachPoint(std::move(guid), false, -1, 3);
    auto bad = CreateAttachPoint(ATTACH_STRING);
    bad->m_xform.m_position.x = std::numeric_limits<float>::quiet_NaN();
    test::LogCapture log;
    // A transform with a NaN is logged but the point is still added, so later indices do not
    // shift.
    EXPECT_EQ(table.AddAttachPoint(std::move(bad), false, -1, 3), 3);
    EXPECT_EQ(log.Text(), "Bad Orientation!\n");

    EXPECT_EQ(table.GetFrameXForms(0).size(), 3u);
    EXPECT_EQ(table.GetFrameXForms(0)[2].m_position.z, 3.0f);
    EXPECT_TRUE(table.GetFrameXForms(1).empty());
    EXPECT_EQ(table.GetAttachPointBone(0), 4);
    EXPECT_EQ(table.GetAttachPointBone(9), -1);
    EXPECT_EQ(table.GetAttachPointXForm(0).m_position.y, 2.0f);
    EXPECT_EQ(table.FindAttachPointOfType(ATTACH_BOX), 1);
    EXPECT_EQ(table.FindAttachPointOfType(ATTACH_CAMERA), -1);

    // The 77 shows which searches append and which replace: the two searches with a key leave it
    // in place, while FindAttachPointsOfType clears the list first.
    std::vector<uint32_t> found = {77};
    table.FindAttachPointsWithKey("WORLDBOUNDS", found);
    EXPECT_EQ(found, (std::vector<uint32_t>{77, 1}));
    table.FindAttachPointsWithKey("warp", found); // only inside a comment
    EXPECT_EQ(found, (std::vector<uint32_t>{77, 1}));
    table.FindAttachPointsOfTypeWithKey("worldbounds", ATTACH_STRING, found);
    EXPECT_EQ(found.size(), 2u);
    table.FindAttachPointsOfType(ATTACH_STRING, found);
    EXPECT_EQ(found, (std::vector<uint32_t>{0, 3}));

    EXPECT_EQ(table.FindStringAttachPoint("lightmap_scalar"), 0);
    EXPECT_EQ(table.FindStringAttachPoint("worldbounds"), -1); // a box, not type 50000
    // Part of the key in another case is enough to match "Lightmap_Scalar".
    EXPECT_NE(table.GetStringAttachPoint("LIGHTMAP"), nullptr);
    EXPECT_EQ(table.GetStringAttachPoint("nothing"), nullptr);
    EXPECT_STREQ(table.GetAttachPointText(1), "worldbounds");
    EXPECT_EQ(table.GetAttachPointText(2), nullptr);

    uint8_t id[ATTACH_GUID_BYTES];
    table.GetGUID(id);
    EXPECT_EQ(id[3], 9);
    CAttachTable none;
    none.GetGUID(id);
    // The array still held the 9 from the call before, so a table without a GUID point must clear
    // it, not leave it alone.
    EXPECT_EQ(id[3], 0);
}

// Creates the candidate files from the weakest to the strongest, so each call must prefer the new
// one: the bare file name under the holder's "data/meshes/", then the full relative name there,
// then the name as given. The prefix starts at "data/", so "levels/" is dropped. With no candidate
// the result is false and the output is emptied.
TEST(AttachPoint, ResolveFileNameOrder)
{
    test::TempDir dir;
    test::ScopedCurrentFolder current(dir.Path());
    CXRefObjectParams xref;
    xref.m_fileName = "props/chair.mesh";
    std::string out = "x";
    EXPECT_FALSE(xref.ResolveFileName("levels/data/meshes/room.mesh", out));
    EXPECT_EQ(out, "");

    dir.WriteFile("data/meshes/chair.mesh", "3");
    EXPECT_TRUE(xref.ResolveFileName("levels/data/meshes/room.mesh", out));
    EXPECT_EQ(out, "data/meshes/chair.mesh");
    dir.WriteFile("data/meshes/props/chair.mesh", "2");
    EXPECT_TRUE(xref.ResolveFileName("levels/data/meshes/room.mesh", out));
    EXPECT_EQ(out, "data/meshes/props/chair.mesh");
    dir.WriteFile("props/chair.mesh", "1");
    EXPECT_TRUE(xref.ResolveFileName("levels/data/meshes/room.mesh", out));
    EXPECT_EQ(out, "props/chair.mesh");

    // Without "data/" the whole folder of the holding path is the prefix.
    xref.m_fileName = "lamp.mesh";
    dir.WriteFile("levels/meshes/lamp.mesh", "4");
    EXPECT_TRUE(xref.ResolveFileName("levels/meshes/room.mesh", out));
    EXPECT_EQ(out, "levels/meshes/lamp.mesh");
}

// Cuts each sample record at every length short of its full size, then reads records whose counts
// or offsets do not fit their data. The second part checks for the log line of each rejection.
TEST(AttachPoint, TruncatedAndHostilePayloads)
{
    std::unique_ptr<CAttachTable> table = BuildSampleAttachTable();
    for (uint32_t i = 0; i < table->GetCount(); ++i)
    {
        std::unique_ptr<CAttachPoint> original(table->GetAttachPoint(i));
        Bytes record = WritePoint(original);
        (void)original.release();
        for (size_t length = 0; length < record.size(); ++length)
        {
            test::LogCapture log;
            Reader reader(record, length);
            std::unique_ptr<CAttachPoint> read;
            bool ok = SerializeAttachPoint(read, reader.m_stream, false);
            // The header decides the result; a cut payload is only logged.
            EXPECT_EQ(ok, length >= 56) << i << " " << length;
        }
    }

    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* line;
    };
    // The path block asks for 0x7FFFFFFF bytes with four present. The frame count 0x40000000 times
    // four bytes is 2^32, which would wrap to 0 in 32-bit arithmetic. The first convex claims
    // three counts of 0xFFFF with no arrays behind them. The other two have one vertex, one face
    // and one index: in one the index is 5 where only 0 exists, in the other the face starts at 4
    // in a list of one.
    const Case cases[] = {
        {"block past the stream", ByteBuilder().Append(Header(ATTACH_PATH, 0x7FFFFFFF)).U32(1).m_bytes,
         "bad block size"},
        {"frame count",
         ByteBuilder()
             .Append(Header(ATTACH_MULTI_TEXTURE, ATTACH_SIZE_BY_TYPE))
             .Append(Bytes(64, 'a'))
             .U32(0x40000000)
             .m_bytes,
         "bad frame count"},
        {"convex counts",
         ByteBuilder()
             .Append(Header(ATTACH_CONVEX, ATTACH_SIZE_BY_TYPE))
             .U32(1000)
             .U16(0xFFFF)
             .U16(0)
             .U16(0xFFFF)
             .U16(0)
             .U16(0xFFFF)
             .U16(0)
             .Append({'t', 0})
             .m_bytes,
         "bad counts"},
        {"convex index",
         ByteBuilder()
             .Append(Header(ATTACH_CONVEX, ATTACH_SIZE_BY_TYPE))
             .U32(1000)
             .U16(1)
             .U16(0)
             .U16(1)
             .U16(0)
             .U16(1)
             .U16(0)
             .Append({0})
             .Floats({0, 0, 0})
             .U16(0)
             .U16(5)
             .m_bytes,
         "bad vertex index"},
        {"convex face start",
         ByteBuilder()
             .Append(Header(ATTACH_CONVEX, ATTACH_SIZE_BY_TYPE))
             .U32(1000)
             .U16(1)
             .U16(0)
             .U16(1)
             .U16(0)
             .U16(1)
             .U16(0)
             .Append({0})
             .Floats({0, 0, 0})
             .U16(4)
             .U16(0)
             .m_bytes,
         "bad face start"},
    };
    for (const Case& c : cases)
    {
        test::LogCapture log;
        Reader reader(c.bytes);
        std::unique_ptr<CAttachPoint> read;
        SerializeAttachPoint(read, reader.m_stream, false);
        EXPECT_TRUE(log.Contains(c.line)) << c.name << ": " << log.Text();
        // A rejected payload can still leave a convex point behind, so its index list must stay
        // within what a 16-bit count can express.
        if (auto* convex = dynamic_cast<CConvexAttachment*>(read.get()))
        {
            EXPECT_LE(convex->m_indices.size(), 65535u);
        }
    }
}

// Changes a few bytes of a good table and uses whatever can still be read. The fixed seed gives
// the same damage on each run with the same library, so a failure can be repeated.
TEST(AttachPoint, CorruptedTablesStaySafe)
{
    std::unique_ptr<CAttachTable> table = BuildSampleAttachTable();
    CMemoryIOStream writer;
    for (uint32_t i = 0; i < table->GetCount(); ++i)
    {
        std::unique_ptr<CAttachPoint> original(table->GetAttachPoint(i));
        SerializeAttachPoint(original, writer, true);
        (void)original.release();
    }
    const Bytes good = Held(writer);
    std::mt19937 engine(13);
    std::uniform_int_distribution<size_t> position(0, good.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 300; ++round)
    {
        Bytes bytes = good;
        // One, two or three bytes are changed, by round % 3. Two picks can hit the same position.
        for (int i = 0; i < 1 + round % 3; ++i)
            bytes[position(engine)] = uint8_t(byte(engine));
        test::LogCapture log;
        Reader reader(bytes);
        CAttachTable read;
        for (uint32_t i = 0; i < table->GetCount(); ++i)
        {
            std::unique_ptr<CAttachPoint> point;
            // A record that fails ends the table, because the start of the next one is no longer
            // known.
            if (!SerializeAttachPoint(point, reader.m_stream, false))
                break;
            read.AddAttachPoint(std::move(point), true, -1, 2);
        }
        // The results are not compared, as the damage decides them; what counts is that the
        // searches end normally on odd text.
        std::vector<uint32_t> found;
        read.FindAttachPointsWithKey("bounds", found);
        read.FindStringAttachPoint("type");
        uint8_t id[ATTACH_GUID_BYTES];
        read.GetGUID(id);
        for (uint32_t i = 0; i < read.GetCount(); ++i)
        {
            if (const char* text = read.GetAttachPointText(i))
            {
                EXPECT_LE(std::strlen(text), bytes.size());
            }
            if (auto* multi = dynamic_cast<CMultiTextureAttachment*>(read.GetAttachPoint(i)))
            {
                // The name sits in a fixed field, so its length must stay bounded even when damage
                // has removed the terminating zero.
                EXPECT_LE(std::strlen(multi->m_name), MULTI_TEXTURE_NAME_BYTES);
            }
        }
    }
}
