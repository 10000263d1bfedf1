/*
 * Checks the debug drawing of polyhedra and of spatial query expressions by recording the lines
 * they produce. A LineRecorder is attached to a draw context, the object under test draws into
 * that context, and the recorded lines are compared with the polyhedron's half-edges, or by
 * number, colour and position. Each recorder keeps adding to one list, so a new one is used
 * wherever counts must start at zero.
 */
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"

#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// A rasterizer with hardware transform that keeps the lines it is handed.
class LineRecorder : public CRasterizerInterface
{
public:
    // One colour is enough because AddLine expects both ends of a line to have the same one.
    struct Line
    {
        C3DVector from, to;
        uint32_t color;
    };

    CLockedSurfaceInfo GetBackBufferInfo() override { return {}; }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t, CMaterial*, CMaterial*,
                             float) override
    {
    }
    // The tests compare recorded ends directly with world positions, so they rely on lines
    // arriving untransformed through AddLine. The other overrides are stubs that let the class be
    // created.
    bool HasHardwareTransform() override { return true; }
    void AddLine(const C3DVector& from, const C3DVector& to, uint32_t colorFrom, uint32_t colorTo) override
    {
        EXPECT_EQ(colorFrom, colorTo);
        m_lines.push_back({from, to, colorFrom});
    }

    std::vector<Line> m_lines;

private:
    uint32_t m_stats[8] = {};
    int32_t m_secondary[8] = {};
};

CPolyhedron Tetrahedron(const C3DVector& at)
{
    // One corner at the given point and three legs of length 1 along the axes. Four triangular
    // faces make 12 half-edges, two for each of the 6 edges.
    const C3DVector points[] = {at, at + C3DVector(1, 0, 0), at + C3DVector(0, 1, 0),
                                at + C3DVector(0, 0, 1)};
    CPolyhedron p;
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(p.SetFromPoints(points, 4));
    return p;
}

TEST(SceneDebugDraw, PolyhedronEdgesShowAsTwoHalvesOffTheirFaces)
{
    const CPolyhedron tetra = Tetrahedron({0, 0, 0});
    LineRecorder rasterizer;
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);
    tetra.DebugDraw(context, 0xFF123456u);
    // One line per half-edge: an edge is drawn twice, once for each face it borders, and line h
    // belongs to half-edge h.
    ASSERT_EQ(rasterizer.m_lines.size(), tetra.m_halfEdges.size());
    for (size_t h = 0; h < tetra.m_halfEdges.size(); ++h)
    {
        SCOPED_TRACE(h);
        const LineRecorder::Line& line = rasterizer.m_lines[h];
        const CPolyHalfEdge& halfEdge = tetra.m_halfEdges[h];
        const C3DVector offset = tetra.m_faces[halfEdge.m_face].m_normal * 0.1f;
        const C3DVector start = tetra.m_vertices[halfEdge.m_vertex].m_position + offset;
        // A half-edge stores only its start vertex. Its end is the start of the next half-edge
        // around the same face.
        const C3DVector end =
            tetra.m_vertices[tetra.m_halfEdges[halfEdge.m_next].m_vertex].m_position + offset;
        EXPECT_EQ(line.color, 0xFF123456u);
        EXPECT_FLOAT_EQ(line.from.x, start.x);
        EXPECT_FLOAT_EQ(line.from.z, start.z);
        EXPECT_FLOAT_EQ(line.to.y, end.y);
        // Moved off its face: 0.1 in front of the face plane.
        EXPECT_NEAR(DistanceToPlane(line.from, tetra.m_faces[halfEdge.m_face].m_plane), 0.1f, 1e-5f);
    }
    CPolyhedron empty;
    empty.DebugDraw(context, 0xFFFFFFFFu);
    // The recorder still holds the tetrahedron's lines, so an unchanged count means that the empty
    // polyhedron drew nothing.
    EXPECT_EQ(rasterizer.m_lines.size(), tetra.m_halfEdges.size());
}

TEST(SceneDebugDraw, QueryExpressionsDrawTheirLeavesByKind)
{
    // The volumes stand 10 apart along x, so the x of a recorded line tells which one it came
    // from.
    CPolyhedron volumes[4] = {Tetrahedron({0, 0, 0}), Tetrahedron({10, 0, 0}), Tetrahedron({20, 0, 0}),
                              Tetrahedron({30, 0, 0})};
    const size_t linesEach = volumes[0].m_halfEdges.size();
    struct Case
    {
        int32_t kind;
        uint32_t color; // 0: nothing drawn
    } leaves[] = {{SPATIAL_QUERY_FALSE, 0},
                  {SPATIAL_QUERY_TRUE, 0},
                  {SPATIAL_QUERY_INSIDE, 0xFF0000FFu},
                  {SPATIAL_QUERY_OUTSIDE, 0xFFFF0000u},
                  {SPATIAL_QUERY_NOT_INSIDE, 0xFFFF0000u},
                  {SPATIAL_QUERY_NOT_OUTSIDE, 0xFF0000FFu}};
    for (const Case& c : leaves)
    {
        SCOPED_TRACE(c.kind);
        LineRecorder rasterizer;
        CSceneDrawContext context;
        context.Attach(&rasterizer, nullptr);
        CSpatialQueryExpr leaf;
        // Each kind gets the same volume, including the two constants, which must draw nothing
        // even so. Negation swaps the colours: not inside is drawn like outside, and not outside
        // like inside.
        leaf.Set(c.kind, nullptr, nullptr, &volumes[0], 0);
        CSpatialQueryExpr::Draw(context, &leaf);
        ASSERT_EQ(rasterizer.m_lines.size(), c.color ? linesEach : 0u);
        for (const LineRecorder::Line& line : rasterizer.m_lines)
            EXPECT_EQ(line.color, c.color);
    }

    // ((inside a) and (outside b)) or ((not inside c) xor (not outside d)): left before right.
    for (int32_t op : {SPATIAL_QUERY_AND, SPATIAL_QUERY_OR, SPATIAL_QUERY_XOR, SPATIAL_QUERY_XNOR})
    {
        // The same tree is built with each operator throughout. The expected lines do not change,
        // so drawing depends on the leaves and not on how they are combined.
        SCOPED_TRACE(op);
        CSpatialQueryExpr a, b, c, d, left, right, root;
        a.Set(SPATIAL_QUERY_INSIDE, nullptr, nullptr, &volumes[0], 0);
        b.Set(SPATIAL_QUERY_OUTSIDE, nullptr, nullptr, &volumes[1], 1);
        c.Set(SPATIAL_QUERY_NOT_INSIDE, nullptr, nullptr, &volumes[2], 2);
        d.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &volumes[3], 3);
        left.Set(op, &a, &b, nullptr, 0);
        right.Set(op, &c, &d, nullptr, 0);
        root.Set(op, &left, &right, nullptr, 0);
        LineRecorder rasterizer;
        CSceneDrawContext context;
        context.Attach(&rasterizer, nullptr);
        CSpatialQueryExpr::Draw(context, &root);
        ASSERT_EQ(rasterizer.m_lines.size(), 4 * linesEach);
        const uint32_t colors[4] = {0xFF0000FFu, 0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu};
        for (int leaf = 0; leaf < 4; ++leaf)
        {
            const LineRecorder::Line& first = rasterizer.m_lines[size_t(leaf) * linesEach];
            EXPECT_EQ(first.color, colors[leaf]);
            // A volume's vertices lie within 1 of its corner and the face offset adds at most 0.1,
            // so 1.5 is enough and still far below the spacing of 10.
            EXPECT_NEAR(first.from.x, 10.0f * float(leaf), 1.5f) << "leaf " << leaf << " drawn in order";
        }
    }
    // A missing operand draws nothing for it.
    CSpatialQueryExpr a, root;
    a.Set(SPATIAL_QUERY_INSIDE, nullptr, nullptr, &volumes[0], 0);
    // The right operand is null, so only the lines of a are expected.
    root.Set(SPATIAL_QUERY_AND, &a, nullptr, nullptr, 0);
    LineRecorder rasterizer;
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);
    CSpatialQueryExpr::Draw(context, &root);
    EXPECT_EQ(rasterizer.m_lines.size(), linesEach);
}

} // namespace
