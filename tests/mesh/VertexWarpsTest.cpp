/*
 * Checks how BuildVertexWarps turns attach points whose text describes a warp into per-vertex
 * data. Volumes give each vertex an amount per axis in red, green and blue, the distance from the
 * open edge goes into alpha, and the wave settings land in a parameter block on the mesh. Each
 * test builds a small mesh, adds attach points with AddText, runs the build and reads back the
 * colours and the block. Amounts are compared as bytes, where 1 is 255 and fractions are cut off.
 * The last test covers the stored form of the parameter block.
 */
#include "mesh/VertexWarps.h"

#include "core/IOStream.h"
#include "support/TempDir.h"

#include "ShadedMeshTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace meshtest;

namespace
{

// Works for every attach type used here, since the shape attachments are string attachments too.
// The ASSERTs leave only this helper, so after a failure the calling test carries on without the
// point.
void AddText(CShadedMesh& mesh, uint32_t type, const char* text, const CXForm& xform = CXForm())
{
    auto point = CreateAttachPoint(type);
    ASSERT_NE(point, nullptr);
    auto* string = dynamic_cast<CStringAttach*>(point.get());
    ASSERT_NE(string, nullptr);
    string->m_text = text;
    point->m_xform = xform;
    // The mesh now owns the point. Tests that need to set its size fetch it back by index, 0 being
    // the first one added.
    mesh.AddAttachPoint(std::move(point), false, -1);
}

// One corner lies at the origin and the opposite one at (size, size, size). Having no open edge,
// it is the case where all edge distances are 0.
std::unique_ptr<CShadedMesh> ClosedBox(float size = 1.0f)
{
    auto mesh =
        BuildShadedMesh("Box", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(size, size, size))), 0);
    mesh->RecomputeBounds();
    return mesh;
}

// A flat 3 x 3 grid of vertices 1 apart: the centre vertex is the only one away from the open edge.
std::unique_ptr<CShadedMesh> OpenGrid()
{
    std::vector<MeshTriangle> triangles;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            C3DVector a(float(x), float(y), 0), b(float(x), float(y + 1), 0), c(float(x + 1), float(y), 0),
                d(float(x + 1), float(y + 1), 0);
            // The two triangles of a cell share the diagonal from b to c, so it does not count as
            // open. Only the outer rim of the grid does.
            triangles.push_back(Triangle(a, b, c));
            triangles.push_back(Triangle(c, b, d));
        }
    auto mesh = MeshOf(triangles);
    mesh->RecomputeBounds();
    return mesh;
}

// Red, green, blue and alpha of every vertex.
std::vector<CColor> Colors(const CShadedMesh& mesh)
{
    return mesh.GetGeometry()->Colors();
}

void ExpectAllRGB(const CShadedMesh& mesh, uint8_t value)
{
    const auto colors = Colors(mesh);
    // Checked before the loop, because an empty colour list would otherwise pass without comparing
    // anything.
    ASSERT_EQ(colors.size(), mesh.GetGeometry()->GetVertexCount());
    for (const CColor& c : colors)
    {
        EXPECT_EQ(c.GetRed(), value);
        EXPECT_EQ(c.GetGreen(), value);
        EXPECT_EQ(c.GetBlue(), value);
    }
}

uint32_t CentreVertex(const CShadedMesh& mesh)
{
    const auto& positions = mesh.GetGeometry()->Positions();
    // Exact comparison is fine here, as the grid's coordinates are small whole numbers. If no
    // vertex matches, the test is marked as failed and 0 keeps the caller's indexing in range.
    for (uint32_t v = 0; v < positions.size(); ++v)
        if (positions[v] == C3DVector(1, 1, 0))
            return v;
    ADD_FAILURE();
    return 0;
}

} // namespace

TEST(VertexWarps, StringVolumesCoverEveryVertexWithTheirInAmount)
{
    // The sign is dropped, the amount is clamped to 1, and a missing "in" counts as 0. For
    // example, -0.7 becomes 0.7 x 255 = 178.5, stored as 178.
    const std::pair<const char*, uint8_t> cases[] = {
        {"warp in=0.5", 127}, {"warp in=-0.7", 178}, {"warp in=2", 255}, {"warp", 0}};
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        auto mesh = ClosedBox();
        AddText(*mesh, ATTACH_STRING, text);
        mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
        // Having a volume is what sets the flag, so it is set even for the plain "warp" whose
        // amounts are all 0.
        EXPECT_TRUE(mesh->m_meshFlags & MESH_FLAG_WARPED);
        ASSERT_NE(mesh->GetWarpParameters(), nullptr);
        ExpectAllRGB(*mesh, expected);
        for (const CColor& c : Colors(*mesh))
            EXPECT_EQ(c.GetAlpha(), 0) << "a closed mesh has no open edge";
        EXPECT_EQ(mesh->GetWarpParameters()->m_maxEdgeDistance, 0.0f);
    }
}

TEST(VertexWarps, OverlappingVolumesKeepTheSmallerAmount)
{
    auto mesh = ClosedBox();
    AddText(*mesh, ATTACH_STRING, "warp in=0.5");
    AddText(*mesh, ATTACH_STRING, "warp in=0.3");
    mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
    // The smaller amount is 0.3, and 0.3 x 255 = 76.5 is cut to 76.
    ExpectAllRGB(*mesh, 76);
}

TEST(VertexWarps, ShapeVolumes)
{
    // A sphere about the origin reaching every corner of the unit box: out 3 grows the amount past 1,
    // and the result is clamped.
    {
        auto mesh = ClosedBox();
        AddText(*mesh, ATTACH_SPHERE, "warp in=0 out=3");
        // Radius 2 takes in the far corner, 1.73 from the origin. The nearest other corners are at
        // distance 1, halfway out, where a blend from 0 to 3 already gives 1.5 and clamps to 255.
        static_cast<CSphereAttachment*>(mesh->GetAttachTable().GetAttachPoint(0))->m_radius = 2.0f;
        mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
        const auto colors = Colors(*mesh);
        const auto& positions = mesh->GetGeometry()->Positions();
        for (uint32_t v = 0; v < positions.size(); ++v)
            EXPECT_EQ(colors[v].GetRed(), positions[v] == C3DVector(0, 0, 0) ? 0 : 255);
    }
    // A tiny sphere, a cone and a convex volume reach nothing: every amount stays 0.
    for (uint32_t type : {uint32_t(ATTACH_SPHERE), uint32_t(ATTACH_CONE), uint32_t(ATTACH_CONVEX)})
    {
        SCOPED_TRACE(type);
        auto mesh = ClosedBox();
        // Placed at the middle of the box, about 0.87 from every corner, so the sphere's radius of
        // 0.1 below reaches none of them.
        AddText(*mesh, type, "warp in=1 out=1", CXForm(C3DVector(0.5f, 0.5f, 0.5f)));
        if (auto* sphere = dynamic_cast<CSphereAttachment*>(mesh->GetAttachTable().GetAttachPoint(0)))
            sphere->m_radius = 0.1f;
        if (auto* cone = dynamic_cast<CConeAttachment*>(mesh->GetAttachTable().GetAttachPoint(0)))
        {
            // Large compared with the unit box, so amounts of 0 do not come from the cone being
            // too small.
            cone->m_radius = 10.0f;
            cone->m_height = 10.0f;
        }
        mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
        EXPECT_TRUE(mesh->m_meshFlags & MESH_FLAG_WARPED);
        ExpectAllRGB(*mesh, 0);
    }
    // A box volume from z 0 to 2: the amount runs from in at the bottom to out at the top.
    {
        auto mesh = MeshOf({Triangle({0, 0, 1}, {0, 1, 1}, {1, 0, 5})});
        mesh->RecomputeBounds();
        AddText(*mesh, ATTACH_BOX, "warp in=0 out=1");
        static_cast<CBoxAttachment*>(mesh->GetAttachTable().GetAttachPoint(0))->m_box =
            CBox(C3DVector(-1, -1, 0), C3DVector(2, 2, 2));
        mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
        const auto colors = Colors(*mesh);
        const auto& positions = mesh->GetGeometry()->Positions();
        // Height 1 is halfway between 0 and 2, giving 0.5 and so 127. The vertex at z 5 lies
        // outside the volume and gets 0.
        for (uint32_t v = 0; v < positions.size(); ++v)
            EXPECT_EQ(colors[v].GetRed(), positions[v].z == 1.0f ? 127 : 0);
    }
    // A cylinder along z with tangent 1: the amount drops along the axis pointing out (x here).
    {
        auto mesh = MeshOf({Triangle({1, 0, 1}, {0, 0, 1}, {0, 0.5f, 1})});
        mesh->RecomputeBounds();
        AddText(*mesh, ATTACH_CYLINDER, "warp in=1 out=1 tangent=1");
        auto* cylinder = static_cast<CCylinderAttachment*>(mesh->GetAttachTable().GetAttachPoint(0));
        // With radius 2, the vertex at x 1 is halfway out from the axis; its z of 1 is inside the
        // height of 3.
        cylinder->m_radius = 2.0f;
        cylinder->m_height = 3.0f;
        mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
        const auto colors = Colors(*mesh);
        const auto& positions = mesh->GetGeometry()->Positions();
        for (uint32_t v = 0; v < positions.size(); ++v)
        {
            if (positions[v] == C3DVector(1, 0, 1)) // t 0.5, direction x: 1 - 0.5
            {
                // In and out are both 1, so the amount is 1 before the tangent term takes 0.5 off
                // x alone. Red is therefore 127 while green stays 255: the colour channels hold
                // separate amounts per axis.
                EXPECT_EQ(colors[v].GetRed(), 127);
                EXPECT_EQ(colors[v].GetGreen(), 255);
            }
        }
    }
}

TEST(VertexWarps, EdgeDistancesAndLocks)
{
    auto mesh = OpenGrid();
    AddText(*mesh, ATTACH_STRING, "warp in=1");
    mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
    const uint32_t centre = CentreVertex(*mesh);
    auto colors = Colors(*mesh);
    // The centre vertex is 1 away from the rim and nothing lies deeper, so 1 is the largest
    // distance.
    EXPECT_EQ(mesh->GetWarpParameters()->m_maxEdgeDistance, 1.0f);
    // Alpha is the distance relative to that largest one: 255 at the centre and 0 on the rim.
    for (uint32_t v = 0; v < colors.size(); ++v)
        EXPECT_EQ(colors[v].GetAlpha(), v == centre ? 255 : 0);

    // "edge" in any case: amounts drop to LockAmount at the open edge, whole from LockDist inwards.
    AddText(*mesh, ATTACH_STRING, "wavewarp\nLockType=edge\nLockAmount=0.5\nLockDist=1");
    // Building again on the same mesh starts from the volumes afresh; the amounts of the first
    // build are not scaled a second time.
    mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
    colors = Colors(*mesh);
    // On the rim 1 x 0.5 gives 127. The centre's distance equals LockDist, so it keeps its whole
    // amount of 255.
    for (uint32_t v = 0; v < colors.size(); ++v)
        EXPECT_EQ(colors[v].GetRed(), v == centre ? 255 : 127);

    auto centreLocked = OpenGrid();
    AddText(*centreLocked, ATTACH_STRING, "warp in=1");
    // A centre lock works the other way round: the rim keeps its amount, and the amount falls to
    // LockAmount at LockDist inwards. The centre vertex is 1 of 2 units in, so it gets 0.75, and
    // 0.75 x 255 = 191.25 is cut to 191.
    AddText(*centreLocked, ATTACH_STRING, "wavewarp\nLockType=Center\nLockAmount=0.5\nLockDist=2");
    centreLocked->BuildVertexWarps(true, nullptr, nullptr, nullptr);
    colors = Colors(*centreLocked);
    for (uint32_t v = 0; v < colors.size(); ++v)
        EXPECT_EQ(colors[v].GetRed(), v == CentreVertex(*centreLocked) ? 191 : 255); // 1 + (0.5 - 1) x 0.5

    // A closed mesh with an edge lock: every distance is 0, so every amount is scaled by LockAmount.
    auto box = ClosedBox();
    AddText(*box, ATTACH_STRING, "warp in=1");
    AddText(*box, ATTACH_STRING, "wavewarp\nLockType=Edge\nLockAmount=0.5\nLockDist=1");
    box->BuildVertexWarps(true, nullptr, nullptr, nullptr);
    ExpectAllRGB(*box, 127);
}

TEST(VertexWarps, DefaultWaveSettingsFollowTheRootsWidth)
{
    // Each case holds a box width and the period and slope it must give. The period is not
    // proportional to the width, 6 for width 2 but 15 for width 10, so both a narrow and a wide
    // root are tried.
    const std::tuple<float, float, float> cases[] = {{2.0f, 6.0f, 0.05f}, {10.0f, 15.0f, 0.13f}};
    for (const auto& [width, period, slope] : cases)
    {
        auto mesh = ClosedBox(width);
        AddText(*mesh, ATTACH_STRING, "warp in=1");
        mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
        const CWarpParameters& block = *mesh->GetWarpParameters();
        EXPECT_EQ(block.m_wavePeriod, period);
        EXPECT_EQ(block.m_maxSlope, slope);
        // The inverse is stored next to the period and has to match it exactly, so code that
        // changes one must change the other.
        EXPECT_EQ(block.m_inversePeriod, 1.0f / period);
        EXPECT_EQ(block.m_waveSpeed, 4.0f);
        EXPECT_EQ(block.m_direction1, C3DVector(1, 0, 0));
        EXPECT_EQ(block.m_direction2, C3DVector(0, 1, 0));
        EXPECT_EQ(block.m_axisScale, C3DVector(1, 1, 1));
        EXPECT_EQ(block.m_amountScale, 1.0f);
        EXPECT_EQ(block.m_inverseAmountScale, 1.0f);
    }
}

TEST(VertexWarps, WaveWarpSettings)
{
    auto mesh = ClosedBox();
    AddText(*mesh, ATTACH_STRING, "warp in=1");
    // The first string is the volume and this one only holds settings, one key per line. The
    // leading word is matched whatever its case, as the other tests write it in lower case.
    AddText(*mesh, ATTACH_STRING,
            "WaveWarp\ndefault_period=4\nmax_slope=0.2\nwarp_direction1=0,3,0\nwarp_direction2=0,0,0");
    mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
    const CWarpParameters& block = *mesh->GetWarpParameters();
    EXPECT_EQ(block.m_waveSpeed, 0.0f) << "no wavespeed key gives 0, not the default";
    EXPECT_EQ(block.m_wavePeriod, 4.0f);
    // The inverse follows the period given in the text: 1 / 4 = 0.25.
    EXPECT_EQ(block.m_inversePeriod, 0.25f);
    EXPECT_FLOAT_EQ(block.m_maxSlope, 0.2f);
    // Directions are normalised, so (0, 3, 0) comes out with length 1.
    EXPECT_EQ(block.m_direction1, C3DVector(0, 1, 0));
    EXPECT_EQ(block.m_direction2, C3DVector(1, 0, 0)) << "a zero direction falls back to x";
}

TEST(VertexWarps, WithoutVolumesTheOldDataGoes)
{
    auto mesh = ClosedBox();
    AddText(*mesh, ATTACH_STRING, "warp in=1");
    mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
    ASSERT_NE(mesh->GetWarpParameters(), nullptr);
    // Changes the text in place, so the attach point stays but no longer describes a volume. The
    // next build must then clear the block, the colours and the flag together.
    static_cast<CStringAttach*>(mesh->GetAttachTable().GetAttachPoint(0))->m_text = "nothing";
    mesh->BuildVertexWarps(true, nullptr, nullptr, nullptr);
    EXPECT_EQ(mesh->GetWarpParameters(), nullptr);
    EXPECT_TRUE(mesh->GetGeometry()->Colors().empty());
    EXPECT_FALSE(mesh->m_meshFlags & MESH_FLAG_WARPED);
}

TEST(VertexWarps, SubMeshesInheritTheBlockAndTheVolumesThatAreNotLocal)
{
    for (const char* text : {"warp in=0.5", "warp local in=0.5"})
    {
        SCOPED_TRACE(text);
        // The root is 10 wide and the child only 1, so the child's period of 15 below can only
        // come from the root.
        auto root = ClosedBox(10.0f);
        AddText(*root, ATTACH_STRING, text);
        auto hook = CreateAttachPoint(ATTACH_GENERIC);
        hook->m_xform = CXForm(C3DVector(3, 0, 0));
        root->AddAttachPoint(std::move(hook), false, -1);
        // The sub-mesh hangs on attach point 1, the hook, because the warp string was added first
        // as point 0. The root takes ownership and the pointer returned is used to look at the
        // child.
        CShadedMesh* child = root->AddSubMesh(ClosedBox(), 1);
        root->BuildVertexWarps(true, nullptr, nullptr, nullptr);
        if (std::strstr(text, "local"))
        {
            // A volume marked local stays with the mesh that carries it, so the child gets neither
            // a block nor the flag.
            EXPECT_EQ(child->GetWarpParameters(), nullptr);
            EXPECT_FALSE(child->m_meshFlags & MESH_FLAG_WARPED);
        }
        else
        {
            ASSERT_NE(child->GetWarpParameters(), nullptr);
            EXPECT_EQ(child->GetWarpParameters()->m_wavePeriod, 15.0f) << "the root's block is handed down";
            ExpectAllRGB(*child, 127);
        }
    }

    // A shape volume of the root reaches the sub-mesh's vertices where they lie in the root's space.
    auto root = ClosedBox(10.0f);
    AddText(*root, ATTACH_SPHERE, "warp in=1 out=1");
    static_cast<CSphereAttachment*>(root->GetAttachTable().GetAttachPoint(0))->m_radius = 1.0f;
    auto hook = CreateAttachPoint(ATTACH_GENERIC);
    // The hook moves the unit box so that its corners run from -0.5 to 0.5 around the root's
    // origin. In the child's own space the far corner would be 1.73 away, outside the radius of 1,
    // so the test fails if the vertices are not moved into the root's space.
    hook->m_xform = CXForm(C3DVector(-0.5f, -0.5f, -0.5f));
    root->AddAttachPoint(std::move(hook), false, -1);
    CShadedMesh* child = root->AddSubMesh(ClosedBox(), 1);
    root->BuildVertexWarps(true, nullptr, nullptr, nullptr);
    const auto colors = Colors(*child);
    const auto& positions = child->GetGeometry()->Positions();
    for (uint32_t v = 0; v < positions.size(); ++v)
        EXPECT_EQ(colors[v].GetRed(), 255) << "every corner lies within 0.87 of the root's origin";
    (void)positions;
}

TEST(VertexWarps, RecordFormats)
{
    CWarpParameters block;
    block.m_waveSpeed = 4.0f;
    block.m_wavePeriod = 6.0f;
    block.m_reservedValue = 2.5f;
    block.m_reservedWords[1] = 9;
    block.m_axisScale = C3DVector(1, 2, 3);
    block.m_direction2 = C3DVector(0, 1, 0);
    const Bytes bytes = Write(block);
    ASSERT_EQ(bytes.size(), 80u) << "format 1 has no trailing word";
    // The format number follows the first 20 bytes of the record. The patches below rely on this
    // position.
    EXPECT_EQ(bytes[20], 1);

    Reader reader(bytes);
    CWarpParameters read;
    ASSERT_TRUE(read.Serialize(reader.m_stream, false));
    EXPECT_EQ(read.m_reservedValue, 2.5f);
    EXPECT_EQ(read.m_reservedWords[1], 9u);
    EXPECT_EQ(read.m_axisScale, C3DVector(1, 2, 3));
    EXPECT_EQ(read.m_direction2, C3DVector(0, 1, 0));

    Bytes format2 = bytes;
    // Only the format number changes, so the refusal comes from the unknown format 2 and not from
    // damaged data.
    PatchU32(format2, 20, 2);
    Reader reader2(format2);
    EXPECT_FALSE(CWarpParameters().Serialize(reader2.m_stream, false));

    // Format 0: a double in place of the reserved value and one trailing word.
    ByteBuilder old;
    // The record is put together from the one written above: the first 20 bytes, format 0, the
    // 8-byte double, then everything from byte 28 on. That skips the 4-byte reserved value at byte
    // 24.
    old.m_bytes.assign(bytes.begin(), bytes.begin() + 20);
    old.U32(0);
    double value = 7.25;
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // The low half goes first, which is the byte order of a little-endian double.
    old.U32(uint32_t(bits)).U32(uint32_t(bits >> 32));
    old.m_bytes.insert(old.m_bytes.end(), bytes.begin() + 28, bytes.end());
    old.U32(0xDEAD);
    Reader reader0(old.m_bytes);
    CWarpParameters fromOld;
    ASSERT_TRUE(fromOld.Serialize(reader0.m_stream, false));
    // 7.25 has an exact float value, so narrowing the double loses nothing and an exact comparison
    // holds.
    EXPECT_EQ(fromOld.m_reservedValue, 7.25f);
    EXPECT_EQ(fromOld.m_direction2, C3DVector(0, 1, 0));
    // Nothing is left over, so the trailing word is consumed although its value is not kept.
    // Otherwise whatever follows the record in a stream would be read from the wrong place.
    EXPECT_EQ(reader0.m_stream.GetBytesLeft(), 0u);
    // Cuts the record in the middle of the trailing word. All the fields are still complete, yet
    // the read must fail.
    Reader cut(old.m_bytes, old.m_bytes.size() - 2);
    EXPECT_FALSE(CWarpParameters().Serialize(cut.m_stream, false));
}
