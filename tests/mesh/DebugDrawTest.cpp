// Debug shapes recorded as the lines they hand the draw context, and the blob shadow's quad.
#include "mesh/DebugDraw.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "anim/ShadowColor.h"
#include "core/Camera.h"
#include "core/Color.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "mesh/RenderableSource.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"
#include "scene/Octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One recorded line. A single colour is enough, because the recorder checks that both ends were
// given the same one.
struct Line
{
    C3DVector from;
    C3DVector to;
    uint32_t color = 0;
};

// One recorded quad, with its corners in the order they were handed over. The materials are kept
// as plain pointers and compared by address only.
struct Quad
{
    C3DVector corners[4];
    uint32_t colors[4] = {};
    CMaterial* material = nullptr;
    CMaterial* secondMaterial = nullptr;
};

// A transforming rasterizer that keeps the world-space lines and quads it is given.
class LineRecorder : public CRasterizerInterface
{
public:
    // Reports a fixed size of 640 x 480 with no pixels behind it: locking the back buffer gives
    // null.
    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info;
        info.m_width = 640;
        info.m_height = 480;
        return info;
    }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    // Tells the context that the rasterizer does the transforming. The tests read the recorded
    // points as world-space positions and compare them without any projection.
    bool HasHardwareTransform() override { return true; }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t, CMaterial*, CMaterial*,
                             float) override
    {
        ++m_screenDraws;
    }
    void AddLine(const C3DVector& from, const C3DVector& to, uint32_t colorFrom, uint32_t colorTo) override
    {
        // Only one colour is stored per line, so a line shaded from one colour to another has to
        // fail here or it would go unnoticed.
        EXPECT_EQ(colorFrom, colorTo);
        m_lines.push_back({from, to, colorFrom});
    }
    // The unnamed float arrays are ignored; positions, colours and materials are what the tests
    // look at.
    void AddQuadCorners(const C3DVector& p0, const C3DVector& p1, const C3DVector& p2, const C3DVector& p3,
                        uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, CMaterial* material,
                        CMaterial* secondMaterial, const float*, const float*, const float*, const float*,
                        const float*, const float*, const float*, const float*) override
    {
        m_quads.push_back({{p0, p1, p2, p3}, {c0, c1, c2, c3}, material, secondMaterial});
    }
    // Lines and quads are on record from the moment they are added, so flushing has nothing left
    // to do and tests can read them while the scene is still open.
    void FlushLines() override {}
    void FlushQuads() override {}
    bool BeginScene() override { return true; }
    void EndScene() override {}

    std::vector<Line> m_lines;
    std::vector<Quad> m_quads;
    int m_screenDraws = 0;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// Gives each test a context with an open scene, a default camera and the recorder as its
// rasterizer. Shapes drawn through m_context end up in m_recorder.
class DebugDrawTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The recorder must be attached before the scene begins, since the context passes
        // BeginScene on to its rasterizer. If the scene does not open, the test body is skipped,
        // but TearDown still runs.
        m_context.Attach(&m_recorder, nullptr);
        m_context.SetCamera(CCamera(), nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    // Takes the recorder out of the context before either of them is destroyed.
    void TearDown() override { m_context.ReplaceRasterizer(nullptr); }

    // Returned by reference, so tests can clear the list between two shapes. Lines pile up until
    // they do.
    std::vector<Line>& Lines() { return m_recorder.m_lines; }

    // Declared before the context and so destroyed after it: the context holds a pointer to the
    // recorder.
    LineRecorder m_recorder;
    CSceneDrawContext m_context;
};

constexpr float kEps = 1e-4f;
// The four bytes all differ, so a swapped or dropped channel changes the value.
constexpr uint32_t kColor = 0x80123456u;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

float Distance(const C3DVector& a, const C3DVector& b)
{
    return (a - b).Length();
}

// Compares each component on its own, so the distance between the two points may be slightly more
// than kEps.
void ExpectNear(const C3DVector& actual, const C3DVector& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, kEps) << what;
    EXPECT_NEAR(actual.y, expected.y, kEps) << what;
    EXPECT_NEAR(actual.z, expected.z, kEps) << what;
}

// False as soon as one of the six coordinates is NaN or infinite.
bool Finite(const Line& line)
{
    for (float f : {line.from.x, line.from.y, line.from.z, line.to.x, line.to.y, line.to.z})
        if (!std::isfinite(f))
            return false;
    return true;
}

// The scale acts about the transform's own origin and leaves the position alone: with a scale of 2
// along x and a position of x = 10, a point at x = 4 lands at 18.
CXForm Scaled(float sx, float sy, float sz, const C3DVector& position)
{
    CXForm xform(position);
    xform.ScaleAxes(sx, sy, sz, false);
    return xform;
}

// One triangle with its own normal per corner.
class TriangleGeometry : public CGeometryBuffer
{
public:
    void GetVertexPosition(uint32_t vertex, C3DVector& out) const override { out = m_positions[vertex]; }
    void GetNormal(uint32_t normal, C3DVector& out) const override { out = m_normals[normal]; }
    uint32_t GetFaceCount() const override { return 1; }
    uint32_t GetVertexCount() const override { return 3; }
    uint32_t GetFaceVertex(uint32_t, uint32_t corner) const override { return corner; }
    uint32_t GetNormalCount() const override { return 3; }
    // Runs against the corner order, so corners 0, 1 and 2 use normals 2, 1 and 0. Code that took
    // the corner number for the normal number would give corners 0 and 2 the wrong direction.
    uint32_t GetFaceCornerNormal(uint32_t, uint32_t corner) const override { return 2 - corner; }
    void GetChannelIds(std::vector<uint32_t>&) const override {}
    uint32_t GetChannelEntryCount(uint32_t) const override { return 0; }
    // No texture channels: the id list stays empty, each channel has no entries, and a corner's UV
    // index is -1.
    int32_t GetFaceCornerUV(uint32_t, uint32_t, uint32_t) const override { return -1; }

    C3DVector m_positions[3] = {C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0)};
    C3DVector m_normals[3] = {C3DVector(0, 0, 1), C3DVector(1, 0, 0), C3DVector(0, 1, 0)};
};

// An octree over (0,0,0)-(8,8,8): an object filling the root placed at depth 1 makes the root and its
// eight children; with the corner, one grandchild under the child at the far corner.
struct SmallOctree
{
    explicit SmallOctree(bool bGrandchild)
    {
        tree.CreateRoot(CBox(C3DVector(0, 0, 0), C3DVector(8, 8, 8)));
        whole.SetBounds(CBox(C3DVector(0, 0, 0), C3DVector(8, 8, 8)));
        // The object fills the root's box, so placing it at depth 1 reaches all eight octants and
        // creates a child for each: 9 nodes in all.
        tree.InsertAtDepth(&whole, 1, false);
        if (bGrandchild)
        {
            // This box lies inside the child from 4 to 8 and, one level further down, inside the
            // octant from 6 to 8. It therefore adds a single node, the tenth.
            corner.SetBounds(CBox(C3DVector(7, 7, 7), C3DVector(7.5f, 7.5f, 7.5f)));
            tree.InsertAtDepth(&corner, 2, false);
        }
    }
    COctreeNode* Root() { return tree.GetRootNode(); }

    COctree tree;
    CBoundedObject whole;
    CBoundedObject corner;
};

// Shapes and the lines they make: count and colours.
TEST_F(DebugDrawTest, EveryShapeDrawsItsLineCountInItsColours)
{
    // The lambdas below capture this box, the matrix, the source and the octree by reference, so
    // these must be declared ahead of the table and live as long as it does.
    const CBox box(C3DVector(-1, -2, -3), C3DVector(1, 2, 3));
    const CMatrix4x4 matrix = CXForm(C3DVector(5, 0, 0)).GetMatrix();
    CRenderableSource source;
    source.SetGeometry(new TriangleGeometry, true);
    SmallOctree octree(false);
    // The 9 * 12 lines expected for the node boxes rest on this count.
    ASSERT_EQ(octree.tree.CountNodes(0), 9u);
    // A list with a single colour stands for all lines of the shape; a longer one is read by line
    // number and needs an entry for each line. A shape that draws nothing may leave it empty.
    struct Case
    {
        const char* shape;
        std::function<void(CSceneDrawContext&)> draw;
        size_t lines;
        std::vector<uint32_t> colors; // one per line, or one for all
    };
    // The counts follow from the parts. Box corners make two brackets on each of 12 edges, a
    // sphere is three circles of 8 segments, and axes are three arrows of 3 lines. Face normals
    // put one arrow on each of the three corners. The quarter arc gets the integer part of 1.57 x
    // 5, which is 7; the short arc would get 0 and is raised to 2. With the leaf mask nothing is
    // drawn, because the root has children and the walk ends there.
    const Case cases[] = {
        {"box", [&](CSceneDrawContext& dc) { DebugDrawBox(dc, box, kColor); }, 12, {kColor}},
        {"transformed box",
         [&](CSceneDrawContext& dc) { DebugDrawTransformedBox(dc, box, matrix, kColor); },
         12,
         {kColor}},
        {"box corners",
         [&](CSceneDrawContext& dc) { DebugDrawTransformedBoxCorners(dc, box, matrix, kColor); },
         24,
         {kColor}},
        {"line ends",
         [&](CSceneDrawContext& dc)
         { DebugDrawLineEnds(dc, C3DVector(), C3DVector(4, 0, 0), kColor, 0.25f); },
         2,
         {kColor}},
        {"camera volume",
         [&](CSceneDrawContext& dc) { DebugDrawCameraVolume(dc, CCamera(), kColor); },
         12,
         {kColor}},
        {"cross",
         [&](CSceneDrawContext& dc) { DebugDrawCross(dc, C3DVector(1, 1, 1), 2, kColor); },
         3,
         {kColor}},
        {"quarter arc",
         [&](CSceneDrawContext& dc)
         { DebugDrawArc(dc, C3DVector(), C3DVector(1, 0, 0), C3DVector(0, 1, 0), 2, 0, 1.5707964f, kColor); },
         7,
         {kColor}},
        {"short arc",
         [&](CSceneDrawContext& dc)
         { DebugDrawArc(dc, C3DVector(), C3DVector(1, 0, 0), C3DVector(0, 1, 0), 2, 1, 1.1f, kColor); },
         2,
         {kColor}},
        {"sphere", [&](CSceneDrawContext& dc) { DebugDrawSphere(dc, CXForm(), 1, kColor); }, 24, {kColor}},
        {"arrow",
         [&](CSceneDrawContext& dc) { DebugDrawArrow(dc, C3DVector(), C3DVector(1, 0, 0), 6, kColor); },
         3,
         {kColor}},
        {"axes",
         [&](CSceneDrawContext& dc) { DebugDrawAxes(dc, CXForm(), 3); },
         9,
         {DEBUG_COLOR_RED, DEBUG_COLOR_RED, DEBUG_COLOR_RED, DEBUG_COLOR_GREEN, DEBUG_COLOR_GREEN,
          DEBUG_COLOR_GREEN, DEBUG_COLOR_BLUE, DEBUG_COLOR_BLUE, DEBUG_COLOR_BLUE}},
        {"face normals",
         [&](CSceneDrawContext& dc) { DebugDrawFaceNormals(dc, source, 1, kColor); },
         9,
         {kColor}},
        {"octree nodes, mask 0",
         [&](CSceneDrawContext& dc) { DebugDrawNodeBoxes(dc, octree.Root(), 0, kColor); },
         9 * 12,
         {kColor}},
        {"octree nodes, leaf mask",
         [&](CSceneDrawContext& dc) { DebugDrawNodeBoxes(dc, octree.Root(), OCTREE_NODE_LEAF, kColor); },
         0,
         {}},
        {"node boxes, no root",
         [&](CSceneDrawContext& dc) { DebugDrawNodeBoxes(dc, nullptr, 0, kColor); },
         0,
         {}},
    };
    for (const Case& test : cases)
    {
        // The recorder keeps adding to one list, so the previous shape's lines must go before this
        // one is counted.
        Lines().clear();
        test.draw(m_context);
        // Has to end the test on a mismatch: the loop below uses the line number as an index into
        // the colour list.
        ASSERT_EQ(Lines().size(), test.lines) << test.shape;
        for (size_t i = 0; i < Lines().size(); ++i)
        {
            EXPECT_EQ(Lines()[i].color, test.colors.size() == 1 ? test.colors[0] : test.colors[i])
                << test.shape << " line " << i;
            EXPECT_TRUE(Finite(Lines()[i])) << test.shape << " line " << i;
        }
    }
}

TEST_F(DebugDrawTest, BoxEdgesJoinItsCornersAlongTheAxes)
{
    const CBox box(C3DVector(-1, -2, -3), C3DVector(1, 2, 3));
    DebugDrawBox(m_context, box, kColor);
    ASSERT_EQ(Lines().size(), 12u);
    int perAxis[3] = {0, 0, 0};
    for (const Line& line : Lines())
    {
        // Each edge must differ along exactly one axis, by the box's full extent there: 2, 4 or 6.
        // The coordinates are small whole numbers, which floats hold exactly, so no tolerance is
        // needed.
        const C3DVector d = line.to - line.from;
        const float along[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
        const float extents[3] = {2, 4, 6};
        int axis = -1;
        for (int i = 0; i < 3; ++i)
            if (along[i] != 0.0f)
            {
                // axis is still -1 when the first difference is found. A second difference on the
                // same line means a diagonal and fails here.
                EXPECT_EQ(axis, -1) << "an edge runs along one axis";
                axis = i;
                EXPECT_EQ(along[i], extents[i]);
            }
        // Also keeps the count below from being indexed with -1 when a line has no length.
        ASSERT_NE(axis, -1);
        ++perAxis[axis];
        // Together with the check of the direction, this pins both ends to corners of the box.
        for (const C3DVector& end : {line.from, line.to})
        {
            EXPECT_TRUE(end.x == -1 || end.x == 1);
            EXPECT_TRUE(end.y == -2 || end.y == 2);
            EXPECT_TRUE(end.z == -3 || end.z == 3);
        }
    }
    EXPECT_EQ(perAxis[0], 4);
    EXPECT_EQ(perAxis[1], 4);
    EXPECT_EQ(perAxis[2], 4);
}

TEST_F(DebugDrawTest, TransformedBoxAndItsCornerBrackets)
{
    const CBox box(C3DVector(0, 0, 0), C3DVector(4, 4, 4));
    // Only x is doubled. The box from 0 to 4 becomes 10 to 18 along x, 20 to 24 along y and 30 to
    // 34 along z.
    CXForm xform = Scaled(2, 1, 1, C3DVector(10, 20, 30));
    DebugDrawTransformedBox(m_context, box, xform.GetMatrix(), kColor);
    ASSERT_EQ(Lines().size(), 12u);
    for (const Line& line : Lines())
        for (const C3DVector& end : {line.from, line.to})
        {
            EXPECT_TRUE(end.x == 10 || end.x == 18) << end.x;
            EXPECT_TRUE(end.y == 20 || end.y == 24) << end.y;
            EXPECT_TRUE(end.z == 30 || end.z == 34) << end.z;
        }
    // A copy, because the list it comes from is cleared before the brackets are drawn.
    const std::vector<Line> edges = Lines();
    Lines().clear();
    DebugDrawTransformedBoxCorners(m_context, box, xform.GetMatrix(), kColor);
    ASSERT_EQ(Lines().size(), 24u);
    for (size_t i = 0; i < edges.size(); ++i)
    {
        const Line& first = Lines()[2 * i];
        const Line& last = Lines()[2 * i + 1];
        // Keeps the edge's direction, so it is added at the start and subtracted at the end,
        // whichever way the edge runs.
        const C3DVector quarter = (edges[i].to - edges[i].from) * 0.25f;
        ExpectNear(first.from, edges[i].from, "bracket at the start");
        ExpectNear(first.to, edges[i].from + quarter, "a quarter along");
        ExpectNear(last.from, edges[i].to - quarter, "a quarter before the end");
        ExpectNear(last.to, edges[i].to, "bracket at the end");
    }
}

TEST_F(DebugDrawTest, CameraVolumeJoinsNearAndFarCornersInWorldSpace)
{
    // The camera keeps its default orientation, looking along +x, and is moved to x = 100. The
    // near rectangle therefore lies at x = 101 and the far one at x = 110.
    CCamera camera;
    camera.SetNear(1);
    camera.SetFar(10);
    camera.SetXForm(CXForm(C3DVector(100, 0, 0)));
    DebugDrawCameraVolume(m_context, camera, kColor);
    ASSERT_EQ(Lines().size(), 12u);
    int nearEdges = 0, farEdges = 0, sides = 0;
    for (const Line& line : Lines())
    {
        // With the eye's x taken off, what remains is the depth: 1 on the near plane and 10 on the
        // far plane. Each line is sorted by the depths of its two ends.
        const float a = line.from.x - 100, b = line.to.x - 100;
        if (std::fabs(a - 1) < kEps && std::fabs(b - 1) < kEps)
            ++nearEdges;
        else if (std::fabs(a - 10) < kEps && std::fabs(b - 10) < kEps)
            ++farEdges;
        else if (std::fabs(a - 1) < kEps && std::fabs(b - 10) < kEps)
        {
            // Only lines drawn from near to far count as sides; one drawn the other way round
            // would be missing from the total of 4. The eye has y = 0 and z = 0, so going from
            // depth 1 to depth 10 multiplies both by 10. The wider tolerance allows for the larger
            // values.
            ++sides;
            // A side runs from a near corner straight out through the eye's rays.
            EXPECT_NEAR(line.to.y, line.from.y * 10, 1e-3f);
            EXPECT_NEAR(line.to.z, line.from.z * 10, 1e-3f);
        }
    }
    EXPECT_EQ(nearEdges, 4);
    EXPECT_EQ(farEdges, 4);
    EXPECT_EQ(sides, 4);
    std::vector<C3DVector> nearCorners;
    for (int i = 0; i < 4; ++i)
        nearCorners.push_back(camera.GetXForm().TransformPoint(camera.GetNearCorner(i)));
    // The totals above would also hold for edges that do not meet. This check ties the lines to
    // the camera's own corners.
    for (const C3DVector& corner : nearCorners)
    {
        int touching = 0;
        for (const Line& line : Lines())
            touching += Distance(line.from, corner) < kEps || Distance(line.to, corner) < kEps;
        EXPECT_EQ(touching, 3) << "every corner meets two rectangle edges and one side";
    }
}

TEST_F(DebugDrawTest, CrossAndLineEnds)
{
    // The size counts from the centre outwards: 0.5 gives a line from 0.5 to 1.5 along x, 1 long
    // in all.
    DebugDrawCross(m_context, C3DVector(1, 2, 3), 0.5f, kColor);
    ASSERT_EQ(Lines().size(), 3u);
    ExpectNear(Lines()[0].from, C3DVector(0.5f, 2, 3), "x from");
    ExpectNear(Lines()[0].to, C3DVector(1.5f, 2, 3), "x to");
    ExpectNear(Lines()[1].from, C3DVector(1, 1.5f, 3), "y from");
    ExpectNear(Lines()[2].to, C3DVector(1, 2, 3.5f), "z to");
    Lines().clear();
    // The last argument is the fraction drawn at each end: 0.25 of a length of 8 gives 0 to 2 and
    // 6 to 8, with a gap between.
    DebugDrawLineEnds(m_context, C3DVector(0, 0, 0), C3DVector(0, 8, 0), kColor, 0.25f);
    ASSERT_EQ(Lines().size(), 2u);
    ExpectNear(Lines()[0].to, C3DVector(0, 2, 0), "first quarter");
    ExpectNear(Lines()[1].from, C3DVector(0, 6, 0), "last quarter");
}

TEST_F(DebugDrawTest, ArcSegmentsFollowTheCircle)
{
    // U is x and V is z, so the circle stands upright in the plane y = 1. A function that assumed
    // the xy plane would fail here.
    const C3DVector centre(1, 1, 0), u(1, 0, 0), v(0, 0, 1);
    DebugDrawArc(m_context, centre, u, v, 2, 0, 1.5707964f, kColor);
    ASSERT_EQ(Lines().size(), 7u) << "the integer part of pi/2 x 5";
    ExpectNear(Lines().front().from, centre + u * 2, "starts on U");
    ExpectNear(Lines().back().to, centre + v * 2, "ends on V");
    for (size_t i = 0; i < Lines().size(); ++i)
    {
        EXPECT_NEAR(Distance(Lines()[i].from, centre), 2, kEps);
        EXPECT_NEAR(Distance(Lines()[i].to, centre), 2, kEps);
        // Each segment has to start where the one before ended, otherwise the arc would show gaps.
        if (i > 0)
            ExpectNear(Lines()[i].from, Lines()[i - 1].to, "segments join");
    }
    Lines().clear();
    // A span of 0.1 x 5 gives no whole segment, so the minimum of two applies and the joint falls
    // at the middle angle, 0.05.
    DebugDrawArc(m_context, centre, u, v, 2, 0.0f, 0.1f, kColor);
    ASSERT_EQ(Lines().size(), 2u) << "at least two segments";
    ExpectNear(Lines()[0].to, centre + (u * std::cos(0.05f) + v * std::sin(0.05f)) * 2, "the midpoint");
}

TEST_F(DebugDrawTest, SphereTurnsAndScalesOneCachedTableOfUnitPoints)
{
    const C3DVector* unit = GetDebugSphereUnitPoints();
    ASSERT_NE(unit, nullptr);
    // The values are copied as well as the address, so that a later call writing scaled points
    // into the table is noticed.
    const std::vector<C3DVector> before(unit, unit + DEBUG_SPHERE_POINTS);
    // Each circle has 8 points, 45 degrees apart, so the entry two places after a circle's first
    // lies a quarter turn on. The circles start at entries 0, 8 and 16.
    ExpectNear(unit[0], C3DVector(1, 0, 0), "xy circle starts on x");
    ExpectNear(unit[2], C3DVector(0, 1, 0), "and turns to y");
    ExpectNear(unit[8], C3DVector(0, 1, 0), "yz circle starts on y");
    ExpectNear(unit[10], C3DVector(0, 0, 1), "and turns to z");
    ExpectNear(unit[16], C3DVector(0, 0, 1), "zx circle starts on z");
    ExpectNear(unit[18], C3DVector(1, 0, 0), "and turns to x");

    const C3DVector centre(5, 6, 7);
    DebugDrawSphere(m_context, CXForm(centre), 2, kColor);
    ASSERT_EQ(Lines().size(), 24u);
    for (const Line& line : Lines())
        EXPECT_NEAR(Distance(line.from, centre), 2, kEps);
    for (int circle = 0; circle < 3; ++circle)
        ExpectNear(Lines()[size_t(circle * 8 + 7)].to, Lines()[size_t(circle * 8)].from,
                   "each circle closes");

    // Three times as wide along x: the circles through x become ellipses.
    Lines().clear();
    // The scale comes from the transform and the radius from the argument, and they multiply: 3 x
    // 2 gives a reach of 6 along x, while y and z stay at 2.
    DebugDrawSphere(m_context, Scaled(3, 1, 1, centre), 2, kColor);
    EXPECT_EQ(GetDebugSphereUnitPoints(), unit) << "the same table on the second call";
    for (int i = 0; i < DEBUG_SPHERE_POINTS; ++i)
        ExpectNear(unit[i], before[size_t(i)], "the cached points are untouched");
    ASSERT_EQ(Lines().size(), 24u);
    ExpectNear(Lines()[0].from, centre + C3DVector(6, 0, 0), "stretched along x");
    ExpectNear(Lines()[2].from, centre + C3DVector(0, 2, 0), "not along y");
    for (const Line& line : Lines())
    {
        const C3DVector p = line.from - centre;
        // The equation of an ellipsoid with half axes 6, 2 and 2, whose squares are 36, 4 and 4.
        // It holds for points of all three circles at once.
        EXPECT_NEAR(p.x * p.x / 36 + p.y * p.y / 4 + p.z * p.z / 4, 1, 1e-4f);
    }
}

TEST_F(DebugDrawTest, ArrowHeadsPointBackAlongTheShaft)
{
    const C3DVector origin(1, 2, 3);
    // The set holds both ways along x, the vertical and a slanted direction. All have length 1,
    // which the checks on the heads below depend on.
    const C3DVector directions[] = {C3DVector(1, 0, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1),
                                    C3DVector(0.6f, 0.8f, 0)};
    for (const C3DVector& direction : directions)
    {
        Lines().clear();
        DebugDrawArrow(m_context, origin, direction, 6, kColor);
        ASSERT_EQ(Lines().size(), 3u);
        const C3DVector tip = origin + direction * 6;
        ExpectNear(Lines()[0].from, origin, "shaft from the origin");
        ExpectNear(Lines()[0].to, tip, "to the tip");
        for (int head = 1; head <= 2; ++head)
        {
            const Line& line = Lines()[size_t(head)];
            ExpectNear(line.from, tip, "heads start at the tip");
            // Splits a head line into its part along the shaft and its part to the side. With a
            // length of 6 the part along the shaft is exactly minus the direction, so adding the
            // direction leaves only the sideways part, 6 / 12 = 0.5.
            const C3DVector d = line.to - tip;
            EXPECT_NEAR(d.Dot(direction), -1.0f, kEps) << "length/6 back toward the origin";
            EXPECT_NEAR((d + direction).Length(), 0.5f, kEps) << "length/12 aside";
        }
        // Two heads 0.5 off the shaft are 1.0 apart only when they lie on opposite sides of it; on
        // the same side the distance would be 0.
        EXPECT_NEAR(Distance(Lines()[1].to, Lines()[2].to), 1.0f, kEps) << "on opposite sides";
    }
    Lines().clear();
    // Fixes which head comes first. The tip is at (7, 2, 3), so both heads end at x = 6, the first
    // at y = 2.5 and the second at y = 1.5.
    DebugDrawArrow(m_context, origin, C3DVector(1, 0, 0), 6, kColor);
    ExpectNear(Lines()[1].to, C3DVector(6, 2.5f, 3), "head along +y");
    ExpectNear(Lines()[2].to, C3DVector(6, 1.5f, 3), "head along -y");
}

TEST_F(DebugDrawTest, AxesFollowTheTransformsRows)
{
    CXForm xform(C3DVector(1, 1, 1));
    // A quarter turn about z, so that no row but the third matches its world axis. Red follows row
    // 0, which is +y, and ends at (1, 1, 1) + 2 x (0, 1, 0) = (1, 3, 1).
    xform.m_orientation = COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
    DebugDrawAxes(m_context, xform, 2);
    ASSERT_EQ(Lines().size(), 9u);
    ExpectNear(Lines()[0].to, C3DVector(1, 3, 1), "red along row 0");
    ExpectNear(Lines()[3].to, C3DVector(-1, 1, 1), "green along row 1");
    ExpectNear(Lines()[6].to, C3DVector(1, 1, 3), "blue along row 2");
    for (size_t i : {0u, 3u, 6u})
        ExpectNear(Lines()[i].from, xform.m_position, "from the position");
}

TEST_F(DebugDrawTest, FaceNormalsStartAtTheCornersAlongTheirNormals)
{
    CRenderableSource source;
    // The plain pointer is kept so that the expected positions and normals can be read from the
    // very geometry the source draws.
    auto* geometry = new TriangleGeometry;
    source.SetGeometry(geometry, true);
    DebugDrawFaceNormals(m_context, source, 2, kColor);
    ASSERT_EQ(Lines().size(), 9u);
    for (uint32_t corner = 0; corner < 3; ++corner)
    {
        // Each corner makes an arrow of three lines, shaft first. For corner 0 the normal is
        // number 2, (0, 1, 0), so a length of 2 ends the shaft at (0, 2, 0).
        const Line& shaft = Lines()[corner * 3];
        ExpectNear(shaft.from, geometry->m_positions[corner], "from the corner");
        ExpectNear(shaft.to, geometry->m_positions[corner] + geometry->m_normals[2 - corner] * 2,
                   "along the corner's own normal");
    }
    Lines().clear();
    CRenderableSource empty;
    DebugDrawFaceNormals(m_context, empty, 2, kColor);
    EXPECT_TRUE(Lines().empty()) << "no geometry, no lines";
}

// Works out the expected node order by hand and compares it with the boxes put together from the
// recorded lines. The masked walks then show that a node without the flag hides all that lies
// below it.
TEST_F(DebugDrawTest, OctreeNodeBoxesGoBreadthFirstAndPruneUnflaggedSubtrees)
{
    SmallOctree octree(true);
    COctreeNode* root = octree.Root();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(octree.tree.CountNodes(0), 10u);
    // The expected order by level: the root, its children in array order, then the one grandchild.
    std::vector<const COctreeNode*> breadthFirst{root};
    for (const COctreeNode* child : root->m_children)
        ASSERT_NE(child, nullptr);
    breadthFirst.insert(breadthFirst.end(), std::begin(root->m_children), std::end(root->m_children));
    COctreeNode* farChild = nullptr;
    COctreeNode* grandchild = nullptr;
    // Finds the grandchild by looking below each child. The count of 10 leaves room for just one,
    // so the search cannot end on the wrong node.
    for (COctreeNode* child : root->m_children)
        for (COctreeNode* below : child->m_children)
            if (below)
            {
                farChild = child;
                grandchild = below;
            }
    ASSERT_NE(grandchild, nullptr);
    breadthFirst.push_back(grandchild);

    // Each node's 12 edges, as the box they span.
    auto drawnBoxes = [&]()
    {
        std::vector<CBox> boxes;
        for (size_t i = 0; i + 12 <= Lines().size(); i += 12)
        {
            // Starts as a box of no size at the first point and grows to take in both ends of the
            // 12 lines. The result does not depend on the order or direction of the edges.
            CBox box(Lines()[i].from, Lines()[i].from);
            for (size_t j = i; j < i + 12; ++j)
                for (const C3DVector& point : {Lines()[j].from, Lines()[j].to})
                {
                    box.m_min = C3DVector(std::min(box.m_min.x, point.x), std::min(box.m_min.y, point.y),
                                          std::min(box.m_min.z, point.z));
                    box.m_max = C3DVector(std::max(box.m_max.x, point.x), std::max(box.m_max.y, point.y),
                                          std::max(box.m_max.z, point.z));
                }
            boxes.push_back(box);
        }
        return boxes;
    };
    // Checks the recorded lines against the nodes in order and then clears them for the next walk.
    // A failing ASSERT leaves only this lambda, not the test, and then the lines stay in the list.
    auto expectNodes = [&](const std::vector<const COctreeNode*>& nodes, const char* what)
    {
        ASSERT_EQ(Lines().size(), nodes.size() * 12) << what;
        const std::vector<CBox> boxes = drawnBoxes();
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            ExpectNear(boxes[i].m_min, nodes[i]->m_box.m_min, what);
            ExpectNear(boxes[i].m_max, nodes[i]->m_box.m_max, what);
        }
        Lines().clear();
    };

    // A mask of 0 asks for no flag, so no node is held back.
    DebugDrawNodeBoxes(m_context, root, 0, kColor);
    expectNodes(breadthFirst, "every node, level by level");

    // The keep flag on the root, the first child and the grandchild, not on the grandchild's parent.
    root->m_nodeFlags |= OCTREE_NODE_KEEP;
    root->m_children[0]->m_nodeFlags |= OCTREE_NODE_KEEP;
    grandchild->m_nodeFlags |= OCTREE_NODE_KEEP;
    // The grandchild carries the flag but its parent does not, so the walk never gets to it: only
    // the root and the first child are drawn.
    DebugDrawNodeBoxes(m_context, root, OCTREE_NODE_KEEP, kColor);
    expectNodes({root, root->m_children[0]}, "an unflagged child hides its flagged child");
    farChild->m_nodeFlags |= OCTREE_NODE_KEEP;
    DebugDrawNodeBoxes(m_context, root, OCTREE_NODE_KEEP, kColor);
    expectNodes({root, root->m_children[0], farChild, grandchild}, "the flagged subtree opens");

    // The depth is kept in the low bits of the node flags. The root is at depth 0 and so does not
    // match a mask of 1.
    DebugDrawNodeBoxes(m_context, root, 1, kColor);
    EXPECT_TRUE(Lines().empty()) << "the root's depth byte lacks bit 0: the walk stops there";
    DebugDrawNodeBoxes(m_context, root->m_children[0], 1, kColor);
    expectNodes({root->m_children[0]}, "a child at depth 1 holds bit 0");
}

TEST_F(DebugDrawTest, ShadowQuadLiesInTheGroundPlane)
{
    const C3DVector point(3, 4, 5);
    // Three normals that must be refused: a wall, ground so steep that z is only 0.05, and a z of
    // NaN. Comparisons with NaN come out false, so the last one tells whether the test for
    // steepness lets it slip through.
    DrawShadowQuad(m_context, point, C3DVector(1, 0, 0), nullptr, 1, kColor, 0);
    DrawShadowQuad(m_context, point, C3DVector(0, 0.999f, 0.05f), nullptr, 1, kColor, 0);
    DrawShadowQuad(m_context, point, C3DVector(0, 0, kNaN), nullptr, 1, kColor, 0);
    EXPECT_TRUE(m_recorder.m_quads.empty()) << "walls and too-steep ground draw nothing";

    // A unit normal for ground that climbs at 45 degrees: for each step of 1 along x the ground
    // rises by 1.
    const float s = std::sqrt(0.5f);
    const C3DVector slope(-s, 0, s);
    DrawShadowQuad(m_context, point, slope, nullptr, 2, kColor, 0);
    ASSERT_EQ(m_recorder.m_quads.size(), 1u);
    const Quad& quad = m_recorder.m_quads[0];
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(quad.colors[i], kColor);
        EXPECT_NEAR((quad.corners[i] - point).Dot(slope), 0, kEps) << "corner " << i << " in the slope";
        // The half size is measured along x and y and not along the slope. A corner 2 away in x is
        // also 2 higher or lower, so the quad is longer on the ground than it is seen from above.
        EXPECT_NEAR(std::fabs(quad.corners[i].x - point.x), 2, kEps);
        EXPECT_NEAR(std::fabs(quad.corners[i].y - point.y), 2, kEps);
        EXPECT_NEAR(quad.corners[i].z - point.z, quad.corners[i].x - point.x, kEps) << "rises with x";
    }
    EXPECT_EQ(quad.secondMaterial, nullptr);

    // Pulled toward a camera that looks along +y.
    CCamera camera;
    // Row 0 of the orientation is the viewing direction, here +y, and the camera stands at y =
    // -10. Pulling the quad closer therefore lowers its y.
    camera.SetXForm(CXForm(COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1)),
                           C3DVector(3, -10, 5)));
    m_context.SetCamera(camera, nullptr);
    // An offset of 0.1 moves the quad by 5 x 0.1 = 0.5. Adding 0.5 back to y below must give
    // corners exactly one half size from the point.
    DrawShadowQuad(m_context, point, C3DVector(0, 0, 1), nullptr, 1, kColor, 0.1f);
    ASSERT_EQ(m_recorder.m_quads.size(), 2u);
    for (const C3DVector& corner : m_recorder.m_quads[1].corners)
    {
        EXPECT_NEAR(corner.z, 5, kEps);
        EXPECT_NEAR(std::fabs(corner.y + 0.5f - point.y), 1, kEps) << "0.5 toward the camera";
    }
}

TEST_F(DebugDrawTest, DegenerateInputDrawsThePartsResultOrNothing)
{
    const C3DVector centre(1, 2, 3), u(1, 0, 0), v(0, 1, 0);
    struct Case
    {
        const char* what;
        std::function<void()> draw;
        size_t lines;
    };
    // Arcs without a usable span draw nothing. From -3e38 to 3e38 both ends are finite, but the
    // span of 6e38 is beyond the range of a float. A radius of 0 does not shorten the arc: a span
    // of 1 x 5 still gives 5 segments, all at the centre.
    const Case cases[] = {
        {"arc, start above end", [&] { DebugDrawArc(m_context, centre, u, v, 1, 2, 1, kColor); }, 0},
        {"arc, start equals end", [&] { DebugDrawArc(m_context, centre, u, v, 1, 1, 1, kColor); }, 0},
        {"arc, NaN start", [&] { DebugDrawArc(m_context, centre, u, v, 1, kNaN, 1, kColor); }, 0},
        {"arc, NaN end", [&] { DebugDrawArc(m_context, centre, u, v, 1, 0, kNaN, kColor); }, 0},
        {"arc, infinite end", [&] { DebugDrawArc(m_context, centre, u, v, 1, 0, kInf, kColor); }, 0},
        {"arc, from minus infinity", [&] { DebugDrawArc(m_context, centre, u, v, 1, -kInf, 0, kColor); }, 0},
        {"arc, a span of too many segments",
         [&] { DebugDrawArc(m_context, centre, u, v, 1, -3e38f, 3e38f, kColor); }, 0},
        {"arc, zero radius", [&] { DebugDrawArc(m_context, centre, u, v, 0, 0, 1, kColor); }, 5},
        {"sphere, zero radius", [&] { DebugDrawSphere(m_context, CXForm(centre), 0, kColor); }, 24},
        {"arrow, zero length", [&] { DebugDrawArrow(m_context, centre, u, 0, kColor); }, 3},
        {"arrow, without a direction (heads in the unturned frame)",
         [&] { DebugDrawArrow(m_context, centre, C3DVector(), 4, kColor); }, 3},
        {"cross, zero size", [&] { DebugDrawCross(m_context, centre, 0, kColor); }, 3},
        {"box, empty", [&] { DebugDrawBox(m_context, CBox(), kColor); }, 12},
    };
    for (const Case& test : cases)
    {
        Lines().clear();
        test.draw();
        ASSERT_EQ(Lines().size(), test.lines) << test.what;
        for (const Line& line : Lines())
        {
            EXPECT_TRUE(Finite(line)) << test.what;
            // The text of the case decides what is checked: cases with "zero" in their name must
            // have all their points at the centre. Renaming a case can switch this check on or
            // off. The empty box and the arrow without a direction are tested only for their count
            // and for finite values.
            if (std::string(test.what).find("zero") != std::string::npos)
            {
                // Both distances are at least 0, so their sum is near 0 only if both ends lie at
                // the centre.
                EXPECT_NEAR(Distance(line.from, centre) + Distance(line.to, centre), 0, kEps) << test.what;
            }
        }
    }
}

// --- Blob shadows of mesh instances ---

// A crate 1 x 2 x 3, so a half size of 6 x 0.16 per unit of world scale, with one generic attach
// point at (0, 1, 0).
std::unique_ptr<CShadedMesh> ShadowCrate(int32_t& attachIndex)
{
    auto mesh = BuildShadedMesh("Crate", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 2, 3))), 0);
    auto point = CreateAttachPoint(ATTACH_GENERIC);
    point->m_xform = CXForm(C3DVector(0, 1, 0));
    // The index goes back to the caller, which passes it to DrawShadowDisc to choose this point;
    // -1 stands for the instance itself.
    attachIndex = mesh->AddAttachPoint(std::move(point), false, -1);
    FinishShadedMesh(*mesh, nullptr);
    mesh->GetGeometry()->BuildFaceGroups();
    return mesh;
}

// An ambient light over everything near the origin; its X axis lies flat, so its shadow colour is
// half its colour times the shadow intensity.
CLight* Ambient(const C3DVector& color, uint32_t flags)
{
    // The caller owns the new light until Place hands it to a receiver or deletes it.
    return new CAmbientLight(color, CBox(C3DVector(), 1000.0f), flags, 0);
}

// Only an address to recognise. It points at the bytes of kColor and not at a patch group, so it
// may be compared and passed on but must not be read through.
const CPatchGroup* const kTerrain = reinterpret_cast<const CPatchGroup*>(&kColor);
// The seam takes plain function pointers, which cannot capture a counter of their own, so the
// count is kept here. It is set to 0 before each test and before each terrain case.
int g_groundCalls = 0;

bool SlopedGround(const CPatchGroup& terrain, const C3DVector& point, C3DVector& groundPoint,
                  C3DVector& groundNormal)
{
    ++g_groundCalls;
    EXPECT_EQ(&terrain, kTerrain);
    // The ground is at height 1 wherever it is asked for, well below the instance at z = 5, so a
    // disc left at the instance's own height fails.
    groundPoint = C3DVector(point.x, point.y, 1.0f);
    const float s = std::sqrt(0.5f);
    groundNormal = C3DVector(-s, 0, s);
    return true;
}

bool NoPatch(const CPatchGroup&, const C3DVector&, C3DVector& groundPoint, C3DVector& groundNormal)
{
    ++g_groundCalls;
    // Filled on purpose although the function reports no ground. A caller that ignored the false
    // result would get NaN corners or a wall, and the expected flat quad would not appear.
    groundPoint = C3DVector(kNaN, kNaN, kNaN);
    groundNormal = C3DVector(1, 0, 0);
    return false;
}

// Adds a crate mesh and helpers for placing and checking it. The instances made by Place point at
// m_mesh, so they must not outlive the fixture; the tests keep them as locals.
class ShadowDiscTest : public DebugDrawTest
{
protected:
    void SetUp() override
    {
        DebugDrawTest::SetUp();
        m_mesh = ShadowCrate(m_attachIndex);
        ASSERT_GE(m_attachIndex, 0);
        g_groundCalls = 0;
    }
    void TearDown() override
    {
        // The seam and the shadow intensity are shared by the whole program. Without this reset a
        // test that changes them would alter the ones that run after it.
        GetMeshSeams().terrain.GetPointAndNormalAt = nullptr;
        SetShadowIntensity(DEFAULT_SHADOW_INTENSITY);
        DebugDrawTest::TearDown();
    }

    // A placed crate whose receiver holds the lights, first to last.
    std::unique_ptr<CMeshInstance> Place(const CXForm& at, std::initializer_list<CLight*> lights)
    {
        auto instance = std::make_unique<CMeshInstance>();
        instance->Init(m_mesh.get(), &at, nullptr);
        EXPECT_NE(instance->m_lightReceiver, nullptr);
        // The receiver takes over the lights; without one they are deleted here so that they do
        // not leak. The check above is an EXPECT because an ASSERT cannot be used in a function
        // that returns a value.
        if (instance->m_lightReceiver)
            for (CLight* light : lights)
                instance->m_lightReceiver->AddLocalLight(light);
        else
            for (CLight* light : lights)
                delete light;
        return instance;
    }

    // The single recorded quad's centre and half size, with every corner in the given colour and
    // material.
    void ExpectDisc(const C3DVector& centre, float halfSize, uint32_t color, CMaterial* material,
                    const char* what)
    {
        // Expects a single quad on record, so a test that draws twice must clear the list in
        // between.
        ASSERT_EQ(m_recorder.m_quads.size(), 1u) << what;
        const Quad& quad = m_recorder.m_quads[0];
        C3DVector sum;
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(quad.colors[i], color) << what;
            EXPECT_NEAR(std::fabs(quad.corners[i].x - centre.x), halfSize, kEps) << what << ", corner " << i;
            EXPECT_NEAR(std::fabs(quad.corners[i].y - centre.y), halfSize, kEps) << what << ", corner " << i;
            sum += quad.corners[i];
        }
        // The four corners lie evenly around the middle, so their average is the centre. This also
        // checks the height, which the distances in x and y leave out.
        ExpectNear(sum * 0.25f, centre, what);
        EXPECT_EQ(quad.material, material) << what;
        EXPECT_EQ(quad.secondMaterial, nullptr) << what;
    }

    std::unique_ptr<CShadedMesh> m_mesh;
    // Stays -1, the value for no attach point, until SetUp builds the crate.
    int32_t m_attachIndex = -1;
};

constexpr float kCrateHalfSize = 6 * 0.16f;
// The identity camera looks along +x: the disc is pulled by 5 x offset = 0.25 x half size toward -x.
C3DVector Pulled(const C3DVector& point, float halfSize)
{
    // The offset is 0.05 of the half size, and 5 times that makes 0.25. For the crate at scale 1
    // this is 0.25 x 0.96 = 0.24.
    return point - C3DVector(0.25f * halfSize, 0, 0);
}

TEST_F(ShadowDiscTest, WithoutShadowCastingLightsNothingIsDrawn)
{
    auto unlit = Place(CXForm(), {});
    DrawShadowDisc(m_context, nullptr, *unlit, -1);
    // This light is on but lacks the flag for casting shadows, so it lights the instance without
    // giving it a disc.
    auto plain = Place(CXForm(), {Ambient(C3DVector(1, 1, 1), LIGHT_ON)});
    DrawShadowDisc(m_context, nullptr, *plain, -1);
    // A shadow light that is off never reaches the receiver.
    auto off = Place(CXForm(), {Ambient(C3DVector(1, 1, 1), LIGHT_CASTS_SHADOWS)});
    DrawShadowDisc(m_context, nullptr, *off, -1);
    EXPECT_TRUE(m_recorder.m_quads.empty());

    // Without a receiver the lights another object enumerated last are not this one's.
    auto lit = Place(CXForm(), {Ambient(C3DVector(1, 1, 1), LIGHT_ON | LIGHT_CASTS_SHADOWS)});
    // Fills the shared list of enumerated lights with one shadow light, which is still there when
    // the instance without a receiver is drawn. Code that read the list without a receiver of its
    // own would draw a disc here.
    lit->m_lightReceiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    ASSERT_EQ(GetEnumeratedLights().size(), 1u);
    auto bare = Place(CXForm(), {});
    // Place always expects a receiver, so it is removed afterwards.
    bare->SetupLightReceivers(false, 0.05f, 1.0f, true);
    ASSERT_EQ(bare->m_lightReceiver, nullptr);
    DrawShadowDisc(m_context, nullptr, *bare, -1);
    EXPECT_TRUE(m_recorder.m_quads.empty());
}

TEST_F(ShadowDiscTest, FirstShadowLightColoursADiscUnderTheInstance)
{
    // Declared before the instance that points to it, so that it is destroyed later.
    CMaterial disc;
    const C3DVector at(4, 5, 6);
    // Only the second light casts shadows: 0.8, 0.4, 0.2 x 0.5 (flat) x 0.75 -> 76, 38, 19.
    auto instance = Place(CXForm(at), {Ambient(C3DVector(1, 1, 1), LIGHT_ON),
                                       Ambient(C3DVector(0.8f, 0.4f, 0.2f), LIGHT_ON | LIGHT_CASTS_SHADOWS),
                                       Ambient(C3DVector(0, 1, 0), LIGHT_ON | LIGHT_CASTS_SHADOWS)});
    instance->m_shadowMaterial = &disc;
    DrawShadowDisc(m_context, nullptr, *instance, -1);
    // The three channels 76, 38 and 19 are 4C, 26 and 13 in hex, below a full alpha. The first
    // light would have given a grey and the third a green, so the value also tells which light was
    // picked.
    ExpectDisc(Pulled(at, kCrateHalfSize), kCrateHalfSize, 0xFF4C2613u, &disc, "at the instance");

    // The colour is the one the shadow functions give, intensity and opacity included.
    SetShadowIntensity(0.5f);
    instance->SetOpacity(0.5f);
    m_recorder.m_quads.clear();
    DrawShadowDisc(m_context, nullptr, *instance, -1);
    // Index 1 is the second light handed to Place, the first that casts shadows.
    CLight* shadowLight = instance->m_lightReceiver->m_localList->m_lights[1];
    CColor expected;
    expected.SetFromVector(GetShadowColor(*instance, *shadowLight, 1.0f, m_context));
    // Holds the shadow function to fixed numbers, so that the disc and the function cannot be
    // wrong together. Red is 0.8 x 0.5 x 0.5 x 0.5 = 0.1, times 255 gives 25, or 19 in hex.
    // Opacity dims the colour, while alpha stays at FF.
    EXPECT_EQ(expected.m_value, 0xFF190C06u);
    ExpectDisc(Pulled(at, kCrateHalfSize), kCrateHalfSize, expected.m_value, &disc, "dimmed");
}

TEST_F(ShadowDiscTest, AttachPointAndWorldScalePlaceAndSizeTheDisc)
{
    // Twice the size, at (10, 20, 30): the attach point (0, 1, 0) lands at (10, 22, 30).
    const CXForm scaled(COrientation(C3DVector(2, 0, 0), C3DVector(0, 2, 0), C3DVector(0, 0, 2)),
                        C3DVector(10, 20, 30));
    auto instance = Place(scaled, {Ambient(C3DVector(1, 1, 1), LIGHT_ON | LIGHT_CASTS_SHADOWS)});
    ASSERT_FLOAT_EQ(instance->GetWorldScale(), 2.0f);
    // The world scale doubles the half size to 1.92, and the pull toward the camera grows with it
    // to 0.48.
    const float halfSize = 2 * kCrateHalfSize;
    DrawShadowDisc(m_context, nullptr, *instance, m_attachIndex);
    // White light gives 0.5 x 0.75 = 0.375 in each channel, and 0.375 x 255 cut to a whole number
    // is 95, or 5F in hex. The material is null because none was set on the instance.
    ExpectDisc(Pulled(C3DVector(10, 22, 30), halfSize), halfSize, 0xFF5F5F5Fu, nullptr,
               "at the attach point");

    m_recorder.m_quads.clear();
    DrawShadowDisc(m_context, nullptr, *instance, -1);
    ExpectDisc(Pulled(C3DVector(10, 20, 30), halfSize), halfSize, 0xFF5F5F5Fu, nullptr, "at the instance");
}

TEST_F(ShadowDiscTest, TheTerrainGivesTheGroundThroughItsSeam)
{
    const C3DVector at(3, 4, 5);
    auto instance = Place(CXForm(at), {Ambient(C3DVector(1, 1, 1), LIGHT_ON | LIGHT_CASTS_SHADOWS)});
    const float s = std::sqrt(0.5f);
    const C3DVector slope(-s, 0, s);
    struct Case
    {
        const char* what;
        bool (*ground)(const CPatchGroup&, const C3DVector&, C3DVector&, C3DVector&);
        const CPatchGroup* terrain;
        int calls;
        bool sloped;
    };
    // Only the first case may use the slope. In the others the disc must lie flat at the instance,
    // whether the ground function reports nothing, there is no terrain to ask about, or no
    // function is set.
    const Case cases[] = {
        {"terrain with a patch", SlopedGround, kTerrain, 1, true},
        {"no patch under the point: flat at the position", NoPatch, kTerrain, 1, false},
        {"no terrain: the seam is not asked", SlopedGround, nullptr, 0, false},
        {"terrain without its seam", nullptr, kTerrain, 0, false},
    };
    for (const Case& test : cases)
    {
        GetMeshSeams().terrain.GetPointAndNormalAt = test.ground;
        g_groundCalls = 0;
        m_recorder.m_quads.clear();
        // The same instance serves all cases, so only the terrain and the seam can change the
        // result.
        DrawShadowDisc(m_context, test.terrain, *instance, -1);
        EXPECT_EQ(g_groundCalls, test.calls) << test.what;
        ASSERT_EQ(m_recorder.m_quads.size(), 1u) << test.what;
        // The slope case expects z = 1 from the ground function, the flat ones the instance's own
        // z = 5.
        const C3DVector ground = test.sloped ? C3DVector(3, 4, 1) : at;
        const C3DVector normal = test.sloped ? slope : C3DVector(0, 0, 1);
        const C3DVector pull(-0.25f * kCrateHalfSize, 0, 0);
        for (const C3DVector& corner : m_recorder.m_quads[0].corners)
        {
            // The pull is taken off first, because it moves the quad along x and so out of a
            // sloped plane.
            EXPECT_NEAR((corner - pull - ground).Dot(normal), 0, kEps)
                << test.what << ": in the ground plane";
            // Neither the slope nor the pull changes y, so the half size can be measured there in
            // the same way for all cases.
            EXPECT_NEAR(std::fabs(corner.y - ground.y), kCrateHalfSize, kEps) << test.what;
        }
    }
}

} // namespace
