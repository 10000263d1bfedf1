/*
 * Checks the mesh geometry itself: its normal codes, arrays, channels and sections, the
 * calculations on them, and the binary record it is saved as. The record tests spell out the
 * expected bytes, write and read geometries back, and then feed the reader truncated, patched and
 * randomly damaged copies. After such a read the partly filled object is still queried through one
 * shared helper, because a failed read must leave it usable. The last test covers the index scans,
 * with the largest value at each position of arrays of several lengths.
 */
#include "MeshTestUtil.h"

#include "core/NormalTable.h"
#include "core/SaveableElement.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshSerialize.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace meshtest;

namespace
{

// Compares component by component, so the tolerance bounds each axis and not the length of the
// difference.
void ExpectNear(const C3DVector& a, const C3DVector& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The three corners get one common normal and three different texture coordinates, so a geometry
// built from it has one normal and three entries.
MeshTriangle Triangle(C3DVector a, C3DVector b, C3DVector c, C3DVector normal, uint16_t material = 0)
{
    MeshTriangle t;
    t.m_positions[0] = a;
    t.m_positions[1] = b;
    t.m_positions[2] = c;
    for (int k = 0; k < 3; ++k)
        t.m_normals[k] = normal;
    t.m_uvs[0] = {0, 0};
    t.m_uvs[1] = {1, 0};
    t.m_uvs[2] = {0, 1};
    t.m_material = material;
    return t;
}

// Queries every array through the interface, so that ASan sees any index past its array.
void TouchEverything(CMeshGeometry& g)
{
    g.GetBounds();
    std::vector<uint32_t> ids;
    // The ids name the channels that exist, so the loop below skips empty slots.
    g.GetChannelIds(ids);
    for (uint32_t f = 0; f < g.GetFaceCount(); ++f)
    {
        for (uint32_t k = 0; k < 3; ++k)
        {
            C3DVector p, n;
            g.GetVertexPosition(g.GetFaceVertex(f, k), p);
            g.GetNormal(g.GetFaceCornerNormal(f, k), n);
            g.GetVertexNormalCode(g.GetFaceVertex(f, k), n);
            CColor color;
            g.GetVertexColor(&color, g.GetFaceVertex(f, k));
        }
        for (uint32_t id : ids)
        {
            // Weights of 0.25 and 0.25 pick a point inside the triangle, so the lookup has to use
            // all three corner entries.
            g.GetFaceUVAt(f, 0.25f, 0.25f, id);
            g.GetFaceTexture(f, id);
        }
        g.GetFaceSection(f);
    }
    for (uint32_t s = 0; s < g.GetSectionCount(); ++s)
    {
        for (uint32_t n = 0; n < g.GetSectionFaceCount(s); ++n)
        {
            C3DVector c;
            g.GetSectionFaceCentroid(s, n, c);
        }
        g.GetSectionTexture(s, 0);
    }
    // Face groups are optional and may be missing after a failed read.
    if (g.GetFaceGroups())
    {
        for (uint32_t group = 0; group < g.GetFaceGroups()->GetGroupCount(); ++group)
            g.GetFaceGroupMaterial(group);
    }
    // These refill arrays, so they come last: the queries above have then run on the arrays
    // exactly as the reader left them.
    g.ComputeFaceNormals();
    g.ComputeVertexNormals();
    g.BuildFaceGroups();
}

// A box with every optional array and block filled.
std::unique_ptr<CMeshGeometry> FullBox()
{
    auto box = BuildBoxGeometry(CBox(C3DVector(-1, -2, -3), C3DVector(1, 2, 3)), 1);
    // Face words need one value per face and colours one per vertex. The values differ so that a
    // shifted array would be noticed.
    for (uint32_t f = 0; f < box->GetFaceCount(); ++f)
        box->FaceWords().push_back(0xA0000000u + f);
    for (uint32_t v = 0; v < box->GetVertexCount(); ++v)
        box->Colors().push_back(CColor(uint8_t(v), 2, 3, 4));
    // The lightmap texture changes at face 6, the same place where the second section starts.
    CTexCoordChannel* lightmap = box->CreateChannel(2, TEXCOORD_FORMAT_FLOAT, 2, -1);
    for (uint32_t f = 0; f < box->GetFaceCount(); ++f)
        lightmap->GetFace(f).m_texture = uint16_t(f / 6);
    auto sections = std::make_unique<CGeometrySections>();
    sections->m_firstFaces = {0, 6, 12};
    sections->m_firstVertices = {0, 1, 2};
    // Corner 18 is corner 0 of face 6, the first face of section 1.
    sections->m_corners = {0, 18};
    // There are 12 * 3 = 36 corner indices. Zero is within the corner list, and the range is what
    // the reader insists on.
    sections->m_cornerIndices.assign(36, 0);
    box->SetSections(std::move(sections));
    box->BuildFaceGroups();
    box->FreeEdgeAdjacency();
    return box;
}

} // namespace

TEST(NormalCodes, TableAndNearestCode)
{
    const C3DVector* table = GetNormalTable();
    ExpectNear(table[0], C3DVector(0.034581f, -0.999086f, 0.025125f));
    ExpectNear(table[2], C3DVector(0.056108f, -0.997592f, 0.040765f));

    // Entries 0 and 1024 are exact mirror images (z negated), as are 4096 and 4352: a vector in
    // their mirror plane is at the same distance from both and the lower index wins.
    struct Case
    {
        C3DVector vector;
        uint16_t code;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The remaining cases: a NaN in a component gives the code 0xFFFF, and the length of the
    // vector does not matter, so three times an entry still finds that entry.
    const Case cases[] = {
        {{table[0].x, table[0].y, 0}, 0},
        {{table[4096].x, table[4096].y, 0}, 4096},
        {{nan, 0, 0}, 0xFFFF},
        {{0, nan, 1}, 0xFFFF},
        {table[1234], 1234},
        {table[5119] * 3.0f, 5119},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindNearestNormalCode(c.vector), c.code)
            << c.vector.x << "," << c.vector.y << "," << c.vector.z;
    // A stride of 97 shares no factor with the 256 entries per face, so the samples fall on
    // different places within the faces.
    for (uint16_t code = 0; code < NORMAL_TABLE_SIZE; code += 97)
        EXPECT_EQ(FindNearestNormalCode(table[code]), code);

    // The poles are equally far from the first entry of each of the five faces around them; which
    // one wins depends on the last bit of each entry, so only the set is certain here.
    auto poleEntry = [](uint16_t code, uint16_t firstFace)
    { return code % 256 == 0 && code >= firstFace * 256 && code < (firstFace + 5) * 256; };
    // Around the lower pole the accepted codes are 0, 256, 512, 768 and 1024, and around the upper
    // one 3840 to 4864 in the same steps.
    EXPECT_PRED2(poleEntry, FindNearestNormalCode(C3DVector(0, -1, 0)), 0);
    EXPECT_PRED2(poleEntry, FindNearestNormalCode(C3DVector(0, 1, 0)), 15);

    ExpectNear(DecodeNormalCode(4096), table[4096]);
    // The code for an unusable vector decodes to the zero vector and never indexes the table.
    ExpectNear(DecodeNormalCode(0xFFFF), C3DVector());
}

TEST(MeshGeometry, ConstructionAndDefaults)
{
    CMeshGeometry empty;
    EXPECT_EQ(empty.GetRecordVersion(), 1u);
    EXPECT_EQ(empty.GetFrameCount(), 0u);
    EXPECT_EQ(empty.GetSectionCount(), 0u);
    // With no sections, any face counts as being in section 0.
    EXPECT_EQ(empty.GetFaceSection(3), 0u);
    EXPECT_EQ(std::string(empty.GetTypeName()), "CMeshGeometry");

    // The arguments are vertices, faces, frames and normals. Vertex and normal data is held per
    // frame, giving 4 * 3 = 12 positions and 5 * 3 = 15 codes, while faces exist once.
    CMeshGeometry built(nullptr, 4, 2, 3, 5);
    EXPECT_EQ(built.Positions().size(), 12u);
    EXPECT_EQ(built.Faces().size(), 2u);
    EXPECT_EQ(built.NormalCodes().size(), 15u);
    EXPECT_EQ(built.CornerNormals().size(), 2u);
    EXPECT_EQ(built.CornerLinks().size(), 6u);
    EXPECT_EQ(built.NormalRecords().size(), 15u);
    // The constructor does not reserve these two: an empty array means that the data is absent.
    EXPECT_TRUE(built.FaceNormals().empty());
    EXPECT_TRUE(built.Colors().empty());

    CMeshGeometry noNormals(nullptr, 4, 2, 1, 0);
    EXPECT_TRUE(noNormals.NormalCodes().empty());
    EXPECT_EQ(noNormals.GetFaceCornerNormal(0, 0), uint32_t(-1));
    // The output starts with other values, so the test fails if the query merely returns without
    // writing zero.
    C3DVector code(5, 5, 5);
    noNormals.GetVertexNormalCode(0, code);
    ExpectNear(code, C3DVector());
    CColor color(0xFFu);
    noNormals.GetVertexColor(&color, 1);
    EXPECT_EQ(color.m_value, 0u);
    // Without sections the whole mesh acts as section 0 and reports its four vertices.
    EXPECT_EQ(noNormals.GetSectionVertexCount(0), 4u);
    EXPECT_EQ(noNormals.GetSectionFirstVertex(1), 0u);
    C3DVector skinned(9, 9, 9);
    // With no skin attached, the query falls back to the stored position and needs no bone
    // transforms.
    noNormals.GetSkinnedPosition(0, nullptr, 0, skinned);
    C3DVector stored;
    noNormals.GetVertexPosition(0, stored);
    ExpectNear(skinned, stored);
}

TEST(MeshGeometry, ChannelsCreateAndRemove)
{
    CMeshGeometry g(nullptr, 3, 1, 1, 0);
    EXPECT_FALSE(g.HasChannel(0));
    EXPECT_EQ(g.GetFaceCornerUV(0, 0, 0), -1);
    EXPECT_EQ(g.GetFaceTexture(0, 0), -1);
    // A failed lookup must reset the output, hence the starting value of (3, 3).
    C2DVector uv(3, 3);
    EXPECT_FALSE(g.GetUV(0, uv, 0));
    EXPECT_EQ(uv, C2DVector());

    CTexCoordChannel* c = g.CreateChannel(3, TEXCOORD_FORMAT_FLOAT, 2, 1);
    ASSERT_NE(c, nullptr);
    // Slots are indexed by channel number, so creating channel 3 first makes four slots, three of
    // them empty.
    EXPECT_EQ(g.GetChannelSlotCount(), 4u);
    EXPECT_EQ(c->GetFaceCount(), 1u);
    // An existing channel without entries still exists for the mesh geometry.
    CTexCoordChannel* bytes = g.CreateChannel(1, TEXCOORD_FORMAT_BYTE, 4, 1);
    EXPECT_TRUE(g.HasChannel(1));
    EXPECT_FALSE(g.GetUV(0, uv, 1)); // bytes are no float pair
    EXPECT_NE(bytes, nullptr);

    struct Case
    {
        std::vector<uint32_t> channels;
        uint32_t remove;
        uint32_t slotsAfter;
    };
    // Only removing the last slot shortens the list, and only by that slot: taking 2 from {0, 2}
    // leaves two slots although slot 1 is empty. Removing an empty or unknown channel changes
    // nothing.
    const Case cases[] = {
        {{0, 1}, 1, 1}, {{0, 2}, 2, 2}, {{0, 2}, 0, 3}, {{0, 2}, 1, 3}, {{0, 2}, 7, 3},
    };
    for (const Case& test : cases)
    {
        CMeshGeometry geometry(nullptr, 3, 1, 1, 0);
        for (uint32_t channel : test.channels)
            geometry.CreateChannel(channel, TEXCOORD_FORMAT_FLOAT, 2, -1);
        geometry.RemoveChannel(test.remove);
        EXPECT_EQ(geometry.GetChannelSlotCount(), test.slotsAfter) << test.remove;
        EXPECT_FALSE(geometry.HasChannel(test.remove));
    }
}

TEST(MeshGeometry, SectionsAndHalvingSearch)
{
    CMeshGeometry g(nullptr, 3, 30, 1, 0);
    auto sections = std::make_unique<CGeometrySections>();
    // The last section ends at face 25 although the mesh has 30 faces, so faces 25 to 29 belong to
    // no section.
    sections->m_firstFaces = {0, 10, 25};
    g.SetSections(std::move(sections));
    EXPECT_EQ(g.GetSectionCount(), 2u);
    EXPECT_EQ(g.GetSectionFaceCount(0), 10u);
    EXPECT_EQ(g.GetSectionFaceCount(1), 15u);
    struct Case
    {
        uint32_t face, section;
    };
    // The cases sit on both sides of each boundary. A face past the last section gets the section
    // count, 2, which is not a valid section index.
    for (const Case& c : {Case{0, 0}, Case{9, 0}, Case{10, 1}, Case{24, 1}, Case{25, 2}, Case{29, 2}})
        EXPECT_EQ(g.GetFaceSection(c.face), c.section) << c.face;

    CTexCoordChannel* channel = g.CreateChannel(0, TEXCOORD_FORMAT_FLOAT, 2, 1);
    for (uint32_t f = 0; f < 30; ++f)
        channel->GetFace(f).m_texture = f < 10 ? 4 : 6;
    // Section textures are kept apart from the face textures, so they have to be rebuilt after the
    // faces change.
    channel->RebuildSectionTextures(g);
    EXPECT_EQ(g.GetSectionTexture(0, 0), 4);
    EXPECT_EQ(g.GetSectionTexture(1, 0), 6);
    EXPECT_EQ(g.GetSectionTexture(1, 2), -1);
    std::vector<uint32_t> faces;
    // Faces 25 to 29 have texture 6 too, but the search goes by section, so it finds just 10 to
    // 24.
    g.GetFacesWithMaterial(6, faces);
    ASSERT_EQ(faces.size(), 15u);
    EXPECT_EQ(faces.front(), 10u);
    EXPECT_EQ(faces.back(), 24u);
}

TEST(MeshGeometry, FaceNormals)
{
    // Vertices 2 and 3 have the same position, which gives the second face no area.
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    g->ComputeFaceNormals();
    ASSERT_EQ(g->FaceNormals().size(), 2u);
    // (p2 - p0) x (p1 - p0).
    ExpectNear(g->FaceNormals()[0], C3DVector(0, 0, -1));
    // Degenerate: two equal corners.
    ExpectNear(g->FaceNormals()[1], C3DVector(1, 0, 0));
}

TEST(MeshGeometry, VertexNormalsAreAngleWeighted)
{
    auto box = BuildBoxGeometry(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)));
    ASSERT_EQ(box->VertexNormalCodes().size(), box->GetVertexCount());
    for (uint32_t v = 0; v < box->GetVertexCount(); ++v)
    {
        // A side of the cube is two triangles, so a corner may meet it with one 90 degree angle or
        // two of 45. Weighting by angle makes both count the same; a plain average over the
        // triangles would lean towards the sides that have two.
        C3DVector p;
        box->GetVertexPosition(v, p);
        // Every corner of a cube sees three right angles: the normal points along the diagonal.
        C3DVector expected = p * (1.0f / std::sqrt(3.0f));
        EXPECT_EQ(box->VertexNormalCodes()[v], FindNearestNormalCode(expected)) << v;
    }
    // No vertices and no frames must simply produce no codes.
    CMeshGeometry empty;
    empty.ComputeVertexNormals();
    EXPECT_TRUE(empty.VertexNormalCodes().empty());
}

TEST(MeshGeometry, InverseTransform)
{
    auto box = BuildBoxGeometry(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)));
    // The transform works in place, so the starting values are copied first. They serve the second
    // box as well, since it is built from the same corners.
    std::vector<C3DVector> positions = box->Positions();
    std::vector<uint16_t> codes = box->NormalCodes();
    std::vector<uint16_t> vertexCodes = box->VertexNormalCodes();
    std::vector<C3DVector> faceNormals = box->FaceNormals();

    box->ApplyInverseTransform(CXForm(C3DVector(1, 2, 3)));
    for (size_t v = 0; v < positions.size(); ++v)
        ExpectNear(box->Positions()[v], positions[v] - C3DVector(1, 2, 3));
    // A pure move has no effect on directions, so the codes must be exactly the same and not
    // merely close.
    EXPECT_EQ(box->NormalCodes(), codes);
    EXPECT_EQ(box->VertexNormalCodes(), vertexCodes);

    // A quarter turn: positions and normals turn back.
    CXForm turn;
    turn.m_orientation.SetAxisAngle(C3DVector(0, 0, 1), float(std::numbers::pi / 2));
    auto turned = BuildBoxGeometry(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)));
    turned->ApplyInverseTransform(turn);
    for (size_t v = 0; v < positions.size(); ++v)
        ExpectNear(turned->Positions()[v], turn.InverseTransformPoint(positions[v]));
    for (size_t n = 0; n < codes.size(); ++n)
    {
        // Normals are stored as table codes, so the turned direction goes back through the nearest
        // entry. The expected value takes the same decode, turn and encode steps.
        C3DVector expected = turn.m_orientation.InverseRotateVector(DecodeNormalCode(codes[n]));
        EXPECT_EQ(turned->NormalCodes()[n], FindNearestNormalCode(expected)) << n;
    }
    for (size_t f = 0; f < faceNormals.size(); ++f)
        ExpectNear(turned->FaceNormals()[f], turn.m_orientation.InverseRotateVector(faceNormals[f]));
}

TEST(MeshGeometry, ReorderFacesCarriesEverything)
{
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}, {0, 2, 3}}, 3);
    for (uint32_t f = 0; f < 3; ++f)
    {
        g->FaceWords().push_back(100 + f);
        for (int k = 0; k < 3; ++k)
        {
            g->CornerNormals()[f].m_vertices[k] = uint16_t(f);
            // Each corner refers to the same corner of the next face.
            g->CornerLinks()[f * 3 + k] = ((f + 1) % 3) * 4 + uint32_t(k);
        }
    }
    // An entry count of -1 gives each corner its own entry, numbered 3 * face + corner, which the
    // check below relies on.
    CTexCoordChannel* channel = g->CreateChannel(0, TEXCOORD_FORMAT_FLOAT, 2, -1);
    for (uint32_t f = 0; f < 3; ++f)
        channel->GetFace(f).m_texture = uint16_t(10 + f);
    g->ComputeFaceNormals();
    g->BuildFaceGroups();

    // The list names the old face for each new place: old face 2 comes first. The inverse further
    // down gives the new place of each old face, so old 0 is now at 1.
    const uint32_t order[3] = {2, 0, 1};
    g->ReorderFaces(order);
    const uint32_t inverse[3] = {1, 2, 0};
    for (uint32_t j = 0; j < 3; ++j)
    {
        uint32_t old = order[j];
        EXPECT_EQ(g->FaceWords()[j], 100 + old);
        EXPECT_EQ(g->CornerNormals()[j].m_vertices[0], old);
        EXPECT_EQ(g->GetFaceTexture(j, 0), int32_t(10 + old));
        EXPECT_EQ(g->GetFaceCornerUV(j, 1, 0), int32_t(3 * old + 1));
        // Links must move with their face and also be renumbered. New face 0 was face 2, whose
        // links named face 0; that one is now at 1, so the links become 4, 5 and 6.
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(g->CornerLinks()[j * 3 + k], inverse[(old + 1) % 3] * 4 + k);
    }
    // Face normals are dropped by the reorder and have to be computed again before use, whereas
    // the face groups are still there afterwards.
    EXPECT_TRUE(g->FaceNormals().empty());
    ASSERT_NE(g->GetFaceGroups(), nullptr);
    EXPECT_EQ(g->GetFaceGroups()->GetFaceCount(), 3u);

    // Without normal arrays or face words.
    auto bare = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}});
    const uint32_t swap[2] = {1, 0};
    bare->ReorderFaces(swap);
    // The second triangle now comes first, and it starts with vertex 2.
    EXPECT_EQ(bare->Faces()[0].m_vertices[0], 2);
}

TEST(MeshGeometryRecord, OneTriangleByteForByte)
{
    const MeshTriangle triangle = Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 2);
    auto g = BuildGeometryFromTriangles({&triangle, 1}, 3);
    ASSERT_NE(g, nullptr);
    g->Colors() = {CColor(0x11223344u), CColor(0x55667788u), CColor(0x99AABBCCu)};
    // Codes and normals are taken from the code under test, so the expected bytes do not depend on
    // the rounding of table entries or cross products.
    const uint16_t code = FindNearestNormalCode(C3DVector(0, 0, -1));
    const C3DVector faceNormal = g->FaceNormals()[0];
    ExpectNear(faceNormal, C3DVector(0, 0, -1));
    const std::vector<uint16_t> vertexCodes = g->VertexNormalCodes();

    ByteBuilder b;
    // The header is the record version, then the counts of faces, vertices and frames. Positions
    // and face indices follow without counts of their own because the header fixes their sizes.
    b.U32(1).U32(1).U32(3).U32(1);
    b.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    b.U16(0).U16(1).U16(2);
    // The number of channels comes first, then the channel numbers, then the channels themselves.
    b.U32(1).U32(0);
    b.U32(1000001).U32(0).U32(3).U32(1).U32(0).U32(8).F32(1.0f).F32(1.0f).U32(3);
    b.Floats({0, 0, 1, 0, 0, 1});
    // A channel face is four words: the texture, then the entries of its three corners.
    b.U16(2).U16(0).U16(1).U16(2);
    // Face normals, face words and vertex codes each start with their own count, and a count of
    // zero ends the block at once.
    b.U32(1).Floats({faceNormal.x, faceNormal.y, faceNormal.z});
    b.U32(0);
    b.U32(3).U16(vertexCodes[0]).U16(vertexCodes[1]).U16(vertexCodes[2]);
    // After the normal count come the codes, the normal index of each corner and the corner links.
    b.U32(1).U16(code);
    b.U16(0).U16(0).U16(0);
    b.U32(0).U32(1).U32(2);
    b.U32(0).U32(0).U32(0);
    b.U32(3);
    // Each colour is one little-endian 32-bit value, so 0x11223344 is stored with 0x44 first.
    b.m_bytes.insert(b.m_bytes.end(),
                     {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99});
    // Four zero words stand for the optional blocks that this geometry does not have.
    b.U32(0).U32(0).U32(0).U32(0);
    EXPECT_EQ(Write(*g), b.m_bytes);

    Reader reader(b.m_bytes);
    CMeshGeometry read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    // Writing what was read must reproduce the bytes, which also covers fields that no query
    // exposes.
    EXPECT_EQ(Write(read), b.m_bytes);
    EXPECT_EQ(read.GetFaceTexture(0, 0), 2);
    EXPECT_EQ(read.GetChannelTextureCount(0), 3u);
}

TEST(MeshGeometryRecord, WithoutNormalsStepThirteenIsEmpty)
{
    // No normals are asked for, so the blocks that depend on the normal count are left out
    // entirely and not written as zeros.
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    ByteBuilder b;
    b.U32(1).U32(1).U32(3).U32(1).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).U16(0).U16(1).U16(2);
    b.U32(0);               // channels
    b.U32(0).U32(0).U32(0); // face normals, face words, vertex codes
    b.U32(0);               // N, then straight to the colours
    b.U32(0).U32(0).U32(0).U32(0).U32(0);
    EXPECT_EQ(Write(*g), b.m_bytes);
}

TEST(MeshGeometryRecord, BoxRoundTripWithEveryOptionalArray)
{
    auto box = FullBox();
    Bytes written = Write(*box);
    Reader reader(written);
    CMeshGeometry read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    EXPECT_EQ(Write(read), written);
    EXPECT_EQ(read.GetFaceCount(), 12u);
    EXPECT_EQ(read.GetVertexCount(), 8u);
    EXPECT_EQ(read.GetNormalCount(), 6u);
    // Face 11 was given 0xA0000000 + 11, and on channel 2 face 7 has texture 7 / 6 = 1.
    EXPECT_EQ(read.FaceWords()[11], 0xA000000Bu);
    EXPECT_EQ(read.Colors()[7], CColor(7, 2, 3, 4));
    EXPECT_EQ(read.GetSectionCount(), 2u);
    ASSERT_NE(read.GetFaceGroups(), nullptr);
    EXPECT_EQ(read.GetFaceGroups()->GetGroupCount(), box->GetFaceGroups()->GetGroupCount());
    std::vector<uint32_t> ids;
    read.GetChannelIds(ids);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(read.GetFaceTexture(7, 2), 1);
}

TEST(MeshGeometryRecord, ChannelNumbersGrowTheVector)
{
    CMeshGeometry g(nullptr, 3, 1, 1, 0);
    for (uint32_t channel : {0u, 2u, 5u})
        g.CreateChannel(channel, TEXCOORD_FORMAT_FLOAT, 2, -1);
    Bytes written = Write(g);
    Reader reader(written);
    CMeshGeometry read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    // The record lists channel numbers, and the reader makes as many slots as the highest one
    // needs: number 5 gives six, with empty ones between.
    EXPECT_EQ(read.GetChannelSlotCount(), 6u);
    for (uint32_t channel : {1u, 3u, 4u})
        EXPECT_EQ(read.GetChannel(channel), nullptr);
    std::vector<uint32_t> ids;
    read.GetChannelIds(ids);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 2, 5}));
}

TEST(MeshGeometryRecord, TwoFramesWriteFrameZeroFaceNormals)
{
    // The six positions are the two frames one after the other. Frame 0 faces along z and frame 1
    // along x, so mixing up the frames would show.
    auto g = MakeGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 2}});
    // Re-made with two frames of three vertices.
    CMeshGeometry two(nullptr, 3, 1, 2, 0);
    // Face indices refer to vertices within a frame, so one face is enough for both.
    two.Positions() = g->Positions();
    two.Faces() = g->Faces();
    two.ComputeFaceNormals();
    ASSERT_EQ(two.FaceNormals().size(), 2u);
    two.ComputeVertexNormals();
    const std::vector<uint16_t> expectedCodes = two.VertexNormalCodes();
    ASSERT_EQ(expectedCodes.size(), 6u);

    Bytes written = Write(two);
    // One face normal: count 1, three floats.
    Reader reader(written);
    CMeshGeometry read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    // The geometry had two face normals, one per frame, but the record keeps just that of frame 0.
    ASSERT_EQ(read.FaceNormals().size(), 1u);
    ExpectNear(read.FaceNormals()[0], two.FaceNormals()[0]);

    // The missing frame is computed before use.
    read.ComputeVertexNormals();
    EXPECT_EQ(read.VertexNormalCodes(), expectedCodes);
    ASSERT_EQ(read.FaceNormals().size(), 2u);
    ExpectNear(read.FaceNormals()[1], two.FaceNormals()[1]);

    Reader again(written);
    CMeshGeometry turned;
    ASSERT_TRUE(turned.Serialize(again.m_stream, false));
    // The turn is about z, which leaves the normal of frame 0 as it is. Frame 1 is the real test:
    // its normal has to be computed before the transform and then turned with the rest.
    CXForm turn;
    turn.m_orientation.SetAxisAngle(C3DVector(0, 0, 1), 1.0f);
    turned.ApplyInverseTransform(turn);
    ASSERT_EQ(turned.FaceNormals().size(), 2u);
    ExpectNear(turned.FaceNormals()[1], turn.m_orientation.InverseRotateVector(two.FaceNormals()[1]));
}

TEST(MeshGeometryRecord, RegisteredByName)
{
    // Registration has to come before the lookup by name. The lower-case spelling shows that the
    // lookup ignores case.
    RegisterMeshGeometry();
    std::unique_ptr<CSaveableElement> created = CreateSaveableElement("cmeshgeometry");
    ASSERT_NE(created, nullptr);
    EXPECT_STREQ(created->GetTypeName(), "CMeshGeometry");

    std::unique_ptr<CSaveableElement> element = FullBox();
    CMemoryIOStream writer;
    // Written through the base pointer, the element carries enough to be created again as its own
    // type, which the cast below confirms.
    ASSERT_TRUE(SerializeElementPointer(element, writer, true));
    Bytes written = Held(writer);
    Reader reader(written);
    std::unique_ptr<CSaveableElement> read;
    ASSERT_TRUE(SerializeElementPointer(read, reader.m_stream, false));
    auto* geometry = dynamic_cast<CMeshGeometry*>(read.get());
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->GetFaceCount(), 12u);
}

TEST(MeshGeometryRecord, TruncatedAtEveryByte)
{
    Bytes written = Write(*FullBox());
    // Each shorter prefix has to fail with a log line, whichever block it ends in, and the object
    // left behind must still answer queries.
    for (size_t length = 0; length < written.size(); ++length)
    {
        test::LogCapture log;
        Reader reader(written, length);
        CMeshGeometry read;
        EXPECT_FALSE(read.Serialize(reader.m_stream, false)) << length;
        EXPECT_TRUE(log.Contains(": bad")) << length;
        TouchEverything(read);
    }
}

TEST(MeshGeometryRecord, HostileRecordsFailSafely)
{
    const MeshTriangle triangle = Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 2);
    auto g = BuildGeometryFromTriangles({&triangle, 1}, 3);
    g->BuildFaceGroups();
    const Bytes good = Write(*g);
    // Offsets in the one-triangle record.
    const size_t faces = 16 + 36;
    const size_t channelIds = faces + 6; // the count, then the numbers
    const size_t channelFaceCount = channelIds + 8 + 12;
    const size_t channelFaces = channelIds + 8 + 36 + 24;
    const size_t faceNormalCount = channelFaces + 8;
    const size_t normalCount = faceNormalCount + 4 + 12 + 4 + 4 + 6;
    const size_t cornerNormals = normalCount + 4 + 2;
    const size_t colourCount = cornerNormals + 6 + 12 + 12;
    const size_t skinFlag = colourCount + 4;
    const size_t groupRecord = skinFlag + 12;

    // Works on a fresh copy each time, so a case contains just its own damage. The bytes are
    // written low first, as the record stores them.
    auto patch32 = [&](size_t at, uint32_t value)
    {
        Bytes bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(value >> (8 * i));
        return bytes;
    };
    auto patch16 = [&](size_t at, uint16_t value)
    {
        Bytes bytes = good;
        bytes[at] = uint8_t(value);
        bytes[at + 1] = uint8_t(value >> 8);
        return bytes;
    };
    // The offsets above are right: patching nothing reads.
    ASSERT_EQ(good.size(), groupRecord + 8 + 4 + 4 + 4 + 4);
    // The group record starts with the face count, which is 1 here, so this patch must leave the
    // bytes unchanged if the offset is right.
    ASSERT_EQ(patch32(groupRecord, 1), good);

    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* line;
    };
    // Small values are the first ones out of range, such as vertex index 3 with three vertices.
    // Large counts would overflow a size calculation: 0x40000000 numbers of four bytes make 2^32
    // bytes, which is 0 in 32 bits.
    const Case cases[] = {
        {"version", patch32(0, 2), "unknown record version 2"},
        {"face count", patch32(4, 0x7FFFFFFF), "bad counts"},
        {"vertex count", patch32(8, 0x10000000), "bad counts"},
        {"frame count", patch32(12, 0x40000000), "bad counts"},
        {"no frames", patch32(12, 0), "bad counts"},
        {"vertex index", patch16(faces + 2, 3), "bad vertex index"},
        {"channel count", patch32(channelIds, 0x40000000), "bad channel count"},
        {"channel number", patch32(channelIds + 4, 300), "bad channel number"},
        {"channel faces", patch32(channelFaceCount, 2), "CMeshGeometry: bad channel"},
        {"corner entry", patch16(channelFaces + 4, 3), "bad corner entry"},
        {"face-normal count", patch32(faceNormalCount, 2), "bad face normals"},
        {"normal count", patch32(normalCount, 0x20000000), "bad normal count"},
        {"corner normal", patch16(cornerNormals + 2, 1), "bad corner normal index"},
        {"colour count", patch32(colourCount, 2), "bad colours"},
        {"skin", patch32(skinFlag, 1), "CMeshGeometry: bad skin"},
        {"group face count", patch32(groupRecord, 2), "bad counts in face-group record"},
        {"group count", patch32(groupRecord + 4, 0x30000000), "bad counts in face-group record"},
        {"group index", patch32(groupRecord + 8, 1), "bad group index"},
        {"group size", patch32(groupRecord + 12, 0x30000000), "bad group size"},
        {"group face", patch32(groupRecord + 16, 1), "bad face index"},
    };
    for (const Case& c : cases)
    {
        test::LogCapture log;
        Reader reader(c.bytes);
        CMeshGeometry read;
        EXPECT_FALSE(read.Serialize(reader.m_stream, false)) << c.name;
        // Matching the message proves that the intended check refused the record and not a later
        // one that tripped over the damage.
        EXPECT_TRUE(log.Contains(c.line)) << c.name << ": " << log.Text();
        TouchEverything(read);
    }
}

TEST(MeshGeometryRecord, CorruptedBytesStaySafe)
{
    // A record with every block: skin, sections, face groups and palettes.
    SkinnedStrip strip = BuildSkinnedStrip(6);
    // The sections have to exist before the palettes are built, since a palette belongs to a
    // section.
    ASSERT_TRUE(strip.m_geometry->CalculateIdealElementOrdering(1e9f, 2, true));
    strip.m_geometry->BuildBonePalettes(4);
    strip.m_geometry->BuildFaceGroups();
    strip.m_geometry->FaceWords().assign(strip.m_geometry->GetFaceCount(), 3);
    const Bytes good = Write(*strip.m_geometry);

    // A fixed seed repeats the same damage on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 engine(29);
    std::uniform_int_distribution<size_t> position(0, good.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 300; ++round)
    {
        Bytes bytes = good;
        // Between one and four bytes are changed, depending on the round.
        for (int i = 0; i < 1 + round % 4; ++i)
            bytes[position(engine)] = uint8_t(byte(engine));
        test::LogCapture log;
        Reader reader(bytes);
        CMeshGeometry read;
        // The result is ignored on purpose: damage to a colour or a position can still leave a
        // readable record. What matters is that nothing below reads outside its arrays.
        read.Serialize(reader.m_stream, false);
        TouchEverything(read);
        uint32_t weights, indices;
        for (uint32_t v = 0; v < read.GetVertexCount(); ++v)
            read.GetVertexBlend(v, 0, weights, indices);
        // The ordering follows the stored indices through the whole mesh, so it is run on whatever
        // survived the read.
        read.CalculateIdealElementOrdering(1e9f, 2, false);
    }
}

// The one-pass index checks: the largest value wherever it sits, in full blocks or the tail.
TEST(MeshIndexCheck, LargestIndexWhereverItSits)
{
    // The lengths lie on, just below and just above multiples of 32, and include some shorter than
    // one block, so full blocks and leftovers are both scanned.
    for (size_t count : {size_t(0), size_t(1), size_t(5), size_t(31), size_t(32), size_t(33), size_t(64),
                         size_t(100), size_t(129)})
    {
        for (size_t at = 0; at < count; ++at)
        {
            SCOPED_TRACE(testing::Message() << count << " values, largest at " << at);
            std::vector<uint16_t> narrow(count);
            std::vector<uint32_t> wide(count);
            for (size_t i = 0; i < count; ++i)
            {
                // The background stays at 6 or less, and at 10 or less for the wide values, so the
                // planted value is the sole maximum.
                narrow[i] = uint16_t(i % 7);
                wide[i] = uint32_t(i % 11);
            }
            // The top bit is set in both planted values, so a scan that compared them as signed
            // numbers would take them for negative and miss them.
            narrow[at] = 0xFFFE;
            wide[at] = 0xFFFFFFF0u;
            EXPECT_EQ(LargestIndex(narrow.data(), count), 0xFFFEu);
            EXPECT_EQ(LargestIndex(wide.data(), count), 0xFFFFFFF0u);
            // Records of four words: the first of each (a texture) never counts.
            std::vector<uint16_t> records(count, 3);
            for (size_t i = 0; i < count; i += 4)
                records[i] = 0xFFFF;
            // Positions 0, 4, 8 and so on hold a texture and are left at 0xFFFF. The answer is
            // then the filler 3, or 0 when the array is a single word and nothing remains to
            // count.
            const bool skipped = at % 4 == 0;
            if (!skipped)
                records[at] = 900;
            EXPECT_EQ(LargestIndexAfterFirstOfFour(records.data(), count), skipped ? (count > 1 ? 3u : 0u) : 900u);
        }
    }
    // An empty range gives 0 and the pointer is not read, so null is allowed with a count of zero.
    EXPECT_EQ(LargestIndex(static_cast<const uint16_t*>(nullptr), 0), 0u);
}
