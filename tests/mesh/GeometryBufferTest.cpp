/*
 * Checks what CGeometryBuffer does by itself, through a small subclass that serves vertices, faces
 * and texture coordinates from vectors each test fills. The base methods for bounds, centroid,
 * radius and face coordinates get their input through those overrides, so a test sets the vectors
 * first and compares the results with values worked out by hand. Empty geometry, missing channels
 * and unreadable entries are covered too.
 */
#include "MeshTestUtil.h"

#include "mesh/GeometryBuffer.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace meshtest;

namespace
{

// A geometry answering only the pure slots, so that every other slot shows the base's default.
class ListGeometry : public CGeometryBuffer
{
public:
    std::vector<C3DVector> m_positions;
    std::vector<std::array<uint32_t, 3>> m_faces;
    // Entries per corner of each face in channel 0; entries at or past m_readable fail to read.
    std::vector<C2DVector> m_uvs;
    // Higher than any entry number used here, so it limits nothing until a test lowers it.
    uint32_t m_readable = 1000;
    // Kept apart from m_uvs.size(), so a test can announce entries without supplying any
    // coordinates.
    uint32_t m_entryCount = 0;

    void GetVertexPosition(uint32_t v, C3DVector& out) const override { out = m_positions[v]; }
    void GetNormal(uint32_t, C3DVector& out) const override { out = C3DVector(0, 0, 1); }
    uint32_t GetFaceCount() const override { return uint32_t(m_faces.size()); }
    uint32_t GetVertexCount() const override { return uint32_t(m_positions.size()); }
    uint32_t GetFaceVertex(uint32_t f, uint32_t k) const override { return m_faces[f][k]; }
    uint32_t GetNormalCount() const override { return 0; }
    uint32_t GetFaceCornerNormal(uint32_t, uint32_t) const override { return 0; }
    void GetChannelIds(std::vector<uint32_t>& ids) const override { ids.push_back(0); }
    uint32_t GetChannelEntryCount(uint32_t channel) const override { return channel == 0 ? m_entryCount : 0; }
    // Gives each corner an entry of its own: corner 2 of face 0 reads entry 2, and corner 0 of
    // face 1 reads entry 3.
    int32_t GetFaceCornerUV(uint32_t f, uint32_t k, uint32_t) const override { return int32_t(3 * f + k); }
    bool GetUV(uint32_t e, C2DVector& out, uint32_t) const override
    {
        // A failed read leaves out as it was, so the caller has to decide what the missing value
        // counts as.
        if (e >= m_readable || e >= m_uvs.size())
            return false;
        out = m_uvs[e];
        return true;
    }
};

void ExpectVectorEq(const C3DVector& a, const C3DVector& b)
{
    EXPECT_FLOAT_EQ(a.x, b.x);
    EXPECT_FLOAT_EQ(a.y, b.y);
    EXPECT_FLOAT_EQ(a.z, b.z);
}

} // namespace

TEST(GeometryBuffer, DefaultsOfTheBase)
{
    ListGeometry g;
    g.m_positions = {{1, 2, 3}};
    g.m_faces = {{0, 0, 0}};
    EXPECT_EQ(g.m_batchHandle, -2);
    EXPECT_EQ(g.m_secondBatchHandle, -2);
    EXPECT_EQ(g.m_firstVertex, 0u);
    EXPECT_EQ(g.m_firstFace, 0u);
    EXPECT_EQ(g.GetOwner(), nullptr);
    EXPECT_EQ(g.GetFrameCount(), 1u);
    // The outputs start with recognisable values to show which defaults write to them: the normal
    // code is left alone, while the facing vector and the colour are cleared.
    C3DVector code(7, 7, 7);
    g.GetVertexNormalCode(0, code);
    ExpectVectorEq(code, C3DVector(7, 7, 7));
    C3DVector facing(1, 1, 1);
    g.GetVertexFacingVector(0, facing);
    ExpectVectorEq(facing, C3DVector());
    CColor color(0x12345678u);
    EXPECT_EQ(g.GetVertexColor(&color, 0), &color);
    EXPECT_EQ(color.m_value, 0u);
    C2DVector uv(5, 5);
    // The qualified name bypasses the override in ListGeometry and reaches the base's version.
    EXPECT_FALSE(g.CGeometryBuffer::GetUV(0, uv, 0));
    EXPECT_EQ(uv, C2DVector(5, 5));
    EXPECT_FALSE(g.BeginRead());
    C3DVector skinned;
    g.GetSkinnedPosition(0, nullptr, 0, skinned);
    ExpectVectorEq(skinned, C3DVector(1, 2, 3));
    EXPECT_EQ(g.GetSectionCount(), 0u);
    EXPECT_EQ(g.GetSectionInDrawOrder(7), 7u);
    EXPECT_EQ(g.GetSectionTexture(0, 0), -1);
    EXPECT_EQ(g.GetFaceTexture(0, 0), -1);
    EXPECT_EQ(g.GetBonePalettes(), nullptr);
    EXPECT_EQ(g.GetBoneCount(), 0u);
}

TEST(GeometryBuffer, ChannelWithoutEntriesIsAbsentForTheBase)
{
    ListGeometry g;
    EXPECT_FALSE(g.HasChannel(0));
    // Channel 0 was listed by GetChannelIds all along; the entry count alone decides whether it is
    // present.
    g.m_entryCount = 3;
    EXPECT_TRUE(g.HasChannel(0));
    EXPECT_FALSE(g.HasChannel(1));
}

TEST(GeometryBuffer, EmptyGeometryBounds)
{
    ListGeometry g;
    CBox bounds = g.GetBounds();
    ExpectVectorEq(bounds.m_min, C3DVector());
    ExpectVectorEq(bounds.m_max, C3DVector());
    ExpectVectorEq(g.GetCentroid(), C3DVector());
    EXPECT_EQ(g.GetRadiusAbout(C3DVector(5, 5, 5)), 0.0f);
    CXForm xform(C3DVector(4, 5, 6));
    for (bool includeOrigin : {false, true})
    {
        CBox transformed = g.GetTransformedBounds(xform, includeOrigin);
        // Without vertices the box shrinks to a point at the transform's own position, with or
        // without the origin flag.
        ExpectVectorEq(transformed.m_min, C3DVector(4, 5, 6));
        ExpectVectorEq(transformed.m_max, C3DVector(4, 5, 6));
    }
}

TEST(GeometryBuffer, BoundsCentroidRadiusAndLocalBounds)
{
    ListGeometry g;
    g.m_positions = {{1, 2, 3}, {-1, 4, 3}, {2, 2, 0}};
    CBox bounds = g.GetBounds();
    ExpectVectorEq(bounds.m_min, C3DVector(-1, 2, 0));
    ExpectVectorEq(bounds.m_max, C3DVector(2, 4, 3));
    // The mean of the vertices, not the middle of the box: x is (1 - 1 + 2) / 3, whereas the box
    // is centred at 0.5.
    ExpectVectorEq(g.GetCentroid(), C3DVector(2.0f / 3.0f, 8.0f / 3.0f, 2.0f));
    // The farthest vertex is (2, 2, 0), at 1 + 0 + 9 = 10 squared, ahead of (-1, 4, 3) at 8.
    EXPECT_FLOAT_EQ(g.GetRadiusAbout(C3DVector(1, 2, 3)), std::sqrt(10.0f));

    // Far from the transform: with the flag the local origin is inside all the same.
    CXForm xform(C3DVector(-100, 0, 0));
    CBox local = g.GetTransformedBounds(xform, false);
    // Going into local space subtracts the position, so x from -1 to 2 becomes 99 to 102.
    ExpectVectorEq(local.m_min, C3DVector(99, 2, 0));
    ExpectVectorEq(local.m_max, C3DVector(102, 4, 3));
    CBox withOrigin = g.GetTransformedBounds(xform, true);
    ExpectVectorEq(withOrigin.m_min, C3DVector(0, 0, 0));
    ExpectVectorEq(withOrigin.m_max, C3DVector(102, 4, 3));
}

TEST(GeometryBuffer, FaceUVAt)
{
    ListGeometry g;
    g.m_positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    g.m_faces = {{0, 1, 2}};
    g.m_uvs = {{0.1f, 0.2f}, {0.7f, 0.3f}, {0.4f, 0.9f}};
    g.m_entryCount = 3;

    struct Case
    {
        float s, t;
        C2DVector expected;
    };
    // The corners weigh 1 - s - t, s and t, so (0.25, 0.5) gives 0.25, 0.25 and 0.5. At s = 1 that
    // sum is not used: with t = 0.5 it would weigh corner 0 by -0.5.
    const Case cases[] = {
        {0.0f, 0.0f, {0.1f, 0.2f}},
        {1.0f, 0.0f, {0.7f, 0.3f}},
        {1.0f, 0.5f, {0.7f, 0.3f}}, // defined at s = 1 whatever t is
        {0.0f, 1.0f, {0.4f, 0.9f}},
        {0.25f, 0.5f, {0.25f * 0.1f + 0.25f * 0.7f + 0.5f * 0.4f, 0.25f * 0.2f + 0.25f * 0.3f + 0.5f * 0.9f}},
    };
    for (const Case& c : cases)
    {
        C2DVector uv = g.GetFaceUVAt(0, c.s, c.t, 0);
        EXPECT_NEAR(uv.x, c.expected.x, 1e-6f) << c.s << " " << c.t;
        EXPECT_NEAR(uv.y, c.expected.y, 1e-6f) << c.s << " " << c.t;
    }

    // Channel 1 has no entries, and the answer is then (0, 0).
    EXPECT_EQ(g.GetFaceUVAt(0, 0.3f, 0.3f, 1), C2DVector());

    // Corner 2 cannot be read: it counts as (0, 0).
    g.m_readable = 2;
    C2DVector uv = g.GetFaceUVAt(0, 0.0f, 1.0f, 0);
    EXPECT_EQ(uv, C2DVector());
    uv = g.GetFaceUVAt(0, 0.5f, 0.5f, 0);
    // Corner 0 has no weight here and corner 2 adds nothing, leaving half of corner 1: 0.5 * 0.7
    // and 0.5 * 0.3.
    EXPECT_NEAR(uv.x, 0.35f, 1e-6f);
    EXPECT_NEAR(uv.y, 0.15f, 1e-6f);
}

TEST(GeometryBuffer, CentroidUsesTheSinglePrecisionFactor)
{
    ListGeometry g;
    g.m_positions = {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}};
    g.m_faces = {{0, 1, 2}};
    C3DVector centroid;
    g.GetSectionFaceCentroid(0, 0, centroid);
    // Compared exactly, because the factor is 0.3333 and not a division by 3: the result is
    // 0.9999, and a more precise factor would fail here.
    EXPECT_EQ(centroid.x, 3.0f * 0.3333f);
    EXPECT_EQ(centroid.y, 3.0f * 0.3333f);
    EXPECT_EQ(centroid.z, 3.0f * 0.3333f);
    EXPECT_NE(centroid.x, 1.0f);
    EXPECT_NEAR(centroid.x, 0.9999f, 1e-7f);

    uint16_t indices[3];
    g.GetFaceVertices(0, indices);
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[2], 2);
}
