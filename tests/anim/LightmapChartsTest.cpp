// Charting of mesh instances for lightmaps: projection, flooding, splitting and orientation.
#include "anim/LightmapPacker.h"

#include "core/Geometry.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Exercises how CLightmapPacker cuts a mesh instance into charts of faces, from choosing a
// projection per face to splitting charts that are too wide. Most tests build a small mesh, set up
// a CMeshInstance on it, pass that to AddInstance and read back the entry with its face records
// and charts. Others fill a LightmapPackEntry by hand and call ProjectFaces, OrientChart or
// BuildCharts directly, so they must first prepare the records and geometry data themselves.
// Charts hold face indices and face records hold a chart index, and a shared helper checks that
// the two agree.
std::unique_ptr<CShadedMesh> FinishedMesh(std::unique_ptr<CMeshGeometry> geometry)
{
    // The geometry moves into the mesh here, so callers must reach it through GetGeometry() from
    // now on.
    auto mesh = BuildShadedMesh("Charted", std::move(geometry), 0);
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// With sides of 1 at the origin, chart extents read directly as the scale that was applied to
// them.
std::unique_ptr<CShadedMesh> UnitCube()
{
    return FinishedMesh(BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))));
}

// A flat connected ground facing +Z: columns x rows quads of the given side, two faces each.
std::unique_ptr<CShadedMesh> Ground(int columns, int rows, float side)
{
    std::vector<MeshTriangle> triangles;
    const C3DVector up(0, 0, 1);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
        {
            const C3DVector a(i * side, j * side, 0), b((i + 1) * side, j * side, 0);
            const C3DVector c((i + 1) * side, (j + 1) * side, 0), d(i * side, (j + 1) * side, 0);
            // Corners run clockwise seen from +Z: with side 1, (c - a) x (b - a) is (0, 0, -1),
            // yet the tests expect these faces in the +Z projection. Keep this order when adding
            // faces.
            MeshTriangle t1{{a, c, b}, {up, up, up}, {}, 0};
            MeshTriangle t2{{a, d, c}, {up, up, up}, {}, 0};
            triangles.push_back(t1);
            triangles.push_back(t2);
        }
    return FinishedMesh(BuildGeometryFromTriangles(triangles, 1));
}

// Attaches the text from which the packer reads a mesh's lightmap scalar. It has to be on the mesh
// before AddInstance runs, and the mesh takes ownership of the point.
void AddScalarText(CShadedMesh& mesh, const char* text)
{
    auto point = std::make_unique<CStringAttach>();
    point->m_attachType = ATTACH_STRING;
    point->m_text = text;
    mesh.AddAttachPoint(std::move(point), false, -1);
}

// Every face lies in exactly one chart whose index it holds.
void ExpectChartsCoverFaces(const LightmapPackEntry& entry)
{
    // One counter per face: 0 at the end means that no chart took the face, 2 that two charts did.
    std::vector<int> seen(entry.m_faces.size(), 0);
    for (size_t c = 0; c < entry.m_charts.size(); ++c)
        for (int f : entry.m_charts[c].m_faces)
        {
            // The range checks come before seen[f] is indexed. A failed ASSERT leaves just this
            // helper, so the calling test carries on after it.
            ASSERT_GE(f, 0);
            ASSERT_LT(size_t(f), seen.size());
            ++seen[f];
            EXPECT_EQ(entry.m_faces[f].m_chart, int(c));
        }
    for (int count : seen)
        EXPECT_EQ(count, 1);
}

} // namespace

// This order gives the projection numbers their meaning in the other tests: 0 is +X and 4 is +Z.
TEST(LightmapCharts, FramesPointAlongTheSixAxisDirectionsInOrder)
{
    CLightmapPacker packer(1.0f, 64);
    const C3DVector expected[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int k = 0; k < 6; ++k)
    {
        const C3DVector& axis = packer.GetFrames()[k].m_orientation.m_rows[0];
        EXPECT_NEAR(axis.x, expected[k].x, 1e-5f) << k;
        EXPECT_NEAR(axis.y, expected[k].y, 1e-5f) << k;
        EXPECT_NEAR(axis.z, expected[k].z, 1e-5f) << k;
    }
}

// The two triangles of a side share a diagonal and a projection, so they join. Neighbouring sides
// meet at right angles and take different projections, which gives 12 / 2 = 6 charts.
TEST(LightmapCharts, CubeGivesOneTwoFaceChartPerSide)
{
    auto mesh = UnitCube();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CLightmapPacker packer(1.0f, 64);
    test::LogCapture log;
    packer.AddInstance(&instance);

    ASSERT_EQ(packer.GetEntries().size(), 1u);
    const LightmapPackEntry& entry = *packer.GetEntries()[0];
    ASSERT_EQ(entry.m_faces.size(), 12u);
    ASSERT_EQ(entry.m_charts.size(), 6u);
    ExpectChartsCoverFaces(entry);
    std::vector<int> perProjection(6, 0);
    for (const LightmapChart& chart : entry.m_charts)
    {
        ASSERT_EQ(chart.m_faces.size(), 2u);
        // A chart lists indices into the entry's face records, so the projection is looked up
        // through the entry.
        const uint16_t projection = entry.m_faces[chart.m_faces[0]].m_projection;
        EXPECT_EQ(entry.m_faces[chart.m_faces[1]].m_projection, projection);
        // Fatal on failure, because the value indexes a vector of six counters on the next line.
        ASSERT_LT(projection, 6);
        ++perProjection[projection];
        EXPECT_NEAR(chart.m_bounds.m_min.x, 0.0f, 1e-5f);
        EXPECT_NEAR(chart.m_bounds.m_min.y, 0.0f, 1e-5f);
        EXPECT_NEAR(chart.m_bounds.m_max.x, 1.0f, 1e-4f);
        EXPECT_NEAR(chart.m_bounds.m_max.y, 1.0f, 1e-4f);
        // AddInstance charts the faces without assigning a texture, so the index is still -1.
        EXPECT_EQ(chart.m_texture, -1);
        EXPECT_FALSE(chart.m_bFixedSize);
        // The chart points back at its entry by address, so an entry must not move once its charts
        // exist.
        EXPECT_EQ(chart.m_entry, &entry);
    }
    for (int count : perProjection)
        EXPECT_EQ(count, 1);
    EXPECT_FALSE(log.Contains("Triangles Intersect!"));
    // The working data of the geometry is released again.
    EXPECT_TRUE(mesh->GetGeometry()->FaceNormals().empty());
    EXPECT_EQ(mesh->GetGeometry()->GetEdgeAdjacency(), nullptr);
}

TEST(LightmapCharts, DiagonalNormalTakesTheFirstOfEqualFrames)
{
    // The plane x + y = 1; its unit normal is (0.7071, 0.7071, 0) one way or the other.
    const C3DVector n(0.70710678f, 0.70710678f, 0);
    MeshTriangle triangle{{C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0, 1, 1)}, {n, n, n}, {}, 0};
    auto geometry = BuildGeometryFromTriangles(std::span<const MeshTriangle>(&triangle, 1), 1);
    ASSERT_TRUE(geometry);
    geometry->ComputeFaceNormals();
    // Which way the normal comes out depends on the corner order. Checking it and swapping two
    // corners if needed frees the test from assuming a winding rule.
    if (geometry->FaceNormals()[0].x < 0)
    {
        std::swap(triangle.m_positions[1], triangle.m_positions[2]);
        geometry = BuildGeometryFromTriangles(std::span<const MeshTriangle>(&triangle, 1), 1);
    }
    auto mesh = FinishedMesh(std::move(geometry));
    // Computed again on the finished mesh, since the geometry may have been rebuilt in the branch
    // above.
    mesh->GetGeometry()->ComputeFaceNormals();
    ASSERT_GT(mesh->GetGeometry()->FaceNormals()[0].x, 0.7f);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);

    CLightmapPacker packer(1.0f, 64);
    LightmapPackEntry entry;
    entry.m_instance = &instance;
    // ProjectFaces is called without AddInstance here, so the record for the mesh's one face has
    // to exist already.
    entry.m_faces.resize(1);
    CLightmapPacker::ProjectFaces(entry, packer.GetFrames());
    // The normal's dot product is 0.7071 with both frame 0 (+X) and frame 2 (+Y), and zero or
    // negative with the other four. A tie must keep the earlier frame.
    EXPECT_EQ(entry.m_faces[0].m_projection, 0);
}

// Box area cannot decide this 3-4-5 triangle: laid along either leg the box is 4 x 3 = 12, and
// along the hypotenuse 5 x 2.4 = 12. The test therefore pins which of the equal edges wins.
TEST(LightmapCharts, RightTriangleLaysItsFirstLegInHullOrderAlongX)
{
    LightmapPackEntry entry;
    entry.m_faces.resize(1);
    entry.m_faces[0].m_corners[0] = C2DVector(0, 0);
    entry.m_faces[0].m_corners[1] = C2DVector(3, 0);
    entry.m_faces[0].m_corners[2] = C2DVector(0, 4);
    const int faces[] = {0};
    const CBox bounds = CLightmapPacker::OrientChart(entry, faces);

    EXPECT_NEAR(bounds.m_max.x - bounds.m_min.x, 4.0f, 1e-4f);
    EXPECT_NEAR(bounds.m_max.y - bounds.m_min.y, 3.0f, 1e-4f);
    // The leg from (0, 0) to (0, 4) now runs along +x.
    const C2DVector* c = entry.m_faces[0].m_corners;
    EXPECT_NEAR(c[0].x, 0.0f, 1e-5f);
    EXPECT_NEAR(c[0].y, 0.0f, 1e-5f);
    EXPECT_NEAR(c[2].x, 4.0f, 1e-4f);
    EXPECT_NEAR(c[2].y, 0.0f, 1e-4f);
    EXPECT_NEAR(c[1].x, 0.0f, 1e-4f);
    // The turn maps (x, y) to (y, -x), so (3, 0) lands on (0, -3). OrientChart leaves such
    // negative coordinates in place; it does not shift the chart to a zero minimum.
    EXPECT_NEAR(c[1].y, -3.0f, 1e-4f);
}

TEST(LightmapCharts, DegenerateChartCollapsesToOnePoint)
{
    LightmapPackEntry entry;
    entry.m_faces.resize(2);
    // Face 0 gets (0,0), (1,1), (2,2) and face 1 gets (1,1), (2,2), (3,3): all on one line, so
    // there is no area to orient.
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k)
            entry.m_faces[f].m_corners[k] = C2DVector(float(k + f), float(k + f));
    // Listed in reverse so that the message shows which face it names: the first in the list, 1,
    // not the lowest index.
    const int faces[] = {1, 0};
    test::LogCapture log;
    const CBox bounds = CLightmapPacker::OrientChart(entry, faces);
    EXPECT_TRUE(log.Contains("Degenerate Triangles, set of 2 starting at face 1!\n"));
    EXPECT_EQ(bounds.m_max.x, 0.0f);
    EXPECT_EQ(bounds.m_max.y, 0.0f);
    for (const LightmapFaceRecord& face : entry.m_faces)
        for (const C2DVector& c : face.m_corners)
        {
            EXPECT_EQ(c.x, 0.0f);
            EXPECT_EQ(c.y, 0.0f);
        }
}

TEST(LightmapCharts, LargeGroundFloodsInPiecesOfAtMost402Faces)
{
    // 25 x 20 quads of 0.1 m: 1000 faces, the whole ground well inside one texture.
    auto mesh = Ground(25, 20, 0.1f);
    ASSERT_EQ(mesh->GetGeometry()->GetFaceCount(), 1000u);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CLightmapPacker packer(1.0f, 1024);
    packer.AddInstance(&instance);

    const LightmapPackEntry& entry = *packer.GetEntries()[0];
    ExpectChartsCoverFaces(entry);
    // 1000 / 402 is about 2.5, so three charts are the fewest that can hold all the faces.
    ASSERT_GE(entry.m_charts.size(), 3u);
    size_t largest = 0;
    for (const LightmapChart& chart : entry.m_charts)
    {
        EXPECT_LE(chart.m_faces.size(), 402u);
        largest = std::max(largest, chart.m_faces.size());
        for (int f : chart.m_faces)
            EXPECT_EQ(entry.m_faces[f].m_projection, 4);
    }
    // At least one piece has to come close to the cap; otherwise a flood that stopped far too
    // early would pass as well.
    EXPECT_GE(largest, 400u);
}

TEST(LightmapCharts, ChartsWiderThanTheLimitAreSplitBelowIt)
{
    // 0.1 m quads against a limit of 1.04 m: every flood piece must be cut down, and a cut at
    // 0.95 x the limit always leaves a whole column of quads on its narrow side.
    auto mesh = Ground(25, 20, 0.1f);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CLightmapPacker packer(0.26f, 16);
    const float limit = packer.GetMaxChartExtent();
    ASSERT_NEAR(limit, 1.04f, 1e-6f);
    packer.AddInstance(&instance);

    const LightmapPackEntry& entry = *packer.GetEntries()[0];
    ExpectChartsCoverFaces(entry);
    // The ground is 2.5 m by 2.0 m. Pieces narrower than 1.04 m need three along the first side
    // and two along the second, so 3 x 2 = 6.
    EXPECT_GE(entry.m_charts.size(), 6u);
    for (const LightmapChart& chart : entry.m_charts)
    {
        EXPECT_LT(chart.m_bounds.m_max.x, limit);
        EXPECT_LT(chart.m_bounds.m_max.y, limit);
        // The minimum is compared exactly, while the corners below get a tolerance for the
        // rounding of their shift.
        EXPECT_EQ(chart.m_bounds.m_min.x, 0.0f);
        EXPECT_EQ(chart.m_bounds.m_min.y, 0.0f);
        // Corners were moved into the chart's own bounds.
        for (int f : chart.m_faces)
            for (const C2DVector& c : entry.m_faces[f].m_corners)
            {
                EXPECT_GE(c.x, -1e-4f);
                EXPECT_GE(c.y, -1e-4f);
                EXPECT_LE(c.x, chart.m_bounds.m_max.x + 1e-4f);
                EXPECT_LE(c.y, chart.m_bounds.m_max.y + 1e-4f);
            }
    }
}

// The cube's side is 1, so the expected chart side equals the scalar after clamping: 0.001 rises
// to 0.01, 500 drops to 100, and 7 passes unchanged.
TEST(LightmapCharts, LightmapScalarIsClampedAndScalesTheCharts)
{
    struct Case
    {
        const char* text;
        float side;
    };
    const Case cases[] = {
        {nullptr, 1.0f},
        {"lightmap_scalar=0.001", 0.01f},
        {"lightmap_scalar=500", 100.0f},
        {"lightmap_scalar=7", 7.0f},
        // Not a number: the default rather than axes of no size.
        {"lightmap_scalar=nan", 1.0f},
    };
    for (const Case& c : cases)
    {
        auto mesh = UnitCube();
        if (c.text)
            AddScalarText(*mesh, c.text);
        CMeshInstance instance;
        const CXForm place(C3DVector(5, 6, 7));
        instance.Init(mesh.get(), &place, nullptr);
        // The large texture leaves room for charts of side 100, which must still come out as six
        // and not be split.
        CLightmapPacker packer(1.0f, 1024);
        packer.AddInstance(&instance);

        const LightmapPackEntry& entry = *packer.GetEntries()[0];
        ASSERT_EQ(entry.m_charts.size(), 6u) << (c.text ? c.text : "none");
        for (const LightmapChart& chart : entry.m_charts)
        {
            // The tolerance follows the side: 0.01 at side 100, 0.000001 at side 0.01. A fixed one
            // would be meaningless at one of the two ends.
            EXPECT_NEAR(chart.m_bounds.m_max.x, c.side, c.side * 1e-4f) << (c.text ? c.text : "none");
            EXPECT_NEAR(chart.m_bounds.m_max.y, c.side, c.side * 1e-4f) << (c.text ? c.text : "none");
        }
        // The instance is back where it was.
        const CXForm& local = instance.GetLocalTransform();
        // Zero tolerance: the transform has to be restored to its exact values, so undoing a scale
        // by dividing again could fail here through rounding.
        EXPECT_TRUE(local.IsNearlyEqual(place, 0.0f, 0.0f));
        // The placement is a pure translation, so a scale left behind in the world transform would
        // show as a value other than 1.
        EXPECT_NEAR(instance.GetWorldXForm().m_orientation.m_rows[0].x, 1.0f, 1e-6f);
    }
}

TEST(LightmapCharts, InstanceWithoutFacesGetsAnEmptyEntry)
{
    CLightmapPacker packer(1.0f, 64);
    // A null instance still adds an entry, so the number of entries matches the number of calls.
    packer.AddInstance(nullptr);
    ASSERT_EQ(packer.GetEntries().size(), 1u);
    EXPECT_TRUE(packer.GetEntries()[0]->m_faces.empty());
    EXPECT_TRUE(packer.GetEntries()[0]->m_charts.empty());
}

TEST(LightmapCharts, HiddenFacesNeverShareAChartWithNormalFaces)
{
    // Two neighbouring quads on one plane; the second one's material is hidden.
    const C3DVector up(0, 0, 1);
    std::vector<MeshTriangle> triangles;
    for (int i = 0; i < 2; ++i)
    {
        const C3DVector a(float(i), 0, 0), b(float(i + 1), 0, 0), c(float(i + 1), 1, 0), d(float(i), 1, 0);
        // The last field is the material index: faces 0 and 1 use material 0, faces 2 and 3
        // material 1.
        triangles.push_back(MeshTriangle{{a, c, b}, {up, up, up}, {}, uint16_t(i)});
        triangles.push_back(MeshTriangle{{a, d, c}, {up, up, up}, {}, uint16_t(i)});
    }
    auto mesh = FinishedMesh(BuildGeometryFromTriangles(triangles, 2));
    CMaterial* shown = BuildCheckerMaterial("shown", 8, CColor(1, 1, 1), CColor(2, 2, 2));
    CMaterial* hidden = BuildCheckerMaterial("hidden", 8, CColor(1, 1, 1), CColor(2, 2, 2));
    hidden->m_materialFlags |= MATERIAL_HIDDEN;
    mesh->SetMaterials({shown, hidden});
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // Confirms that face 2 really resolves to the hidden material; otherwise the chart checks
    // below would prove nothing.
    ASSERT_EQ(instance.GetFaceMaterial(2), hidden);
    CLightmapPacker packer(1.0f, 64);
    packer.AddInstance(&instance);

    const LightmapPackEntry& entry = *packer.GetEntries()[0];
    ExpectChartsCoverFaces(entry);
    // All four faces are connected and share a plane and projection, so the material is what
    // separates them into two charts.
    ASSERT_EQ(entry.m_charts.size(), 2u);
    // The order matters too: the normal faces are charted before the hidden ones.
    EXPECT_EQ(entry.m_charts[0].m_faces, (std::vector<int>{0, 1}));
    EXPECT_FALSE(entry.m_charts[0].m_bFixedSize);
    EXPECT_EQ(entry.m_charts[1].m_faces, (std::vector<int>{2, 3}));
    EXPECT_TRUE(entry.m_charts[1].m_bFixedSize);
}

TEST(LightmapCharts, OverlappingNeighbourGoesToAnotherChart)
{
    // Two quads side by side give the neighbours; their projected corners are then set by hand so
    // that face 3 lies over face 0 while faces 1 and 2 lie far away.
    const C2DVector base[3] = {{0, 0}, {4, 0}, {2, 3.4641016f}};
    // Each case needs a different check. The star is the base turned half round its centre (2,
    // 1.1547), so edges cross but no corner lies inside the other triangle. In the contained case
    // no edges cross. In the coincident case corners and edges merely lie on each other.
    struct Case
    {
        const char* name;
        C2DVector over[3];
    } cases[] = {
        {"crossing as a six-pointed star", {{4, 2.3094011f}, {0, 2.3094011f}, {2, -1.1547005f}}},
        {"contained", {{1.5f, 0.5f}, {2.5f, 0.5f}, {2, 1.5f}}},
        {"coincident", {base[0], base[1], base[2]}},
    };
    // Face 0 and face 3 share the edge x = 1 between the quads, so a flood can step straight from
    // one to the other and has to be stopped by the overlap.
    auto mesh = Ground(2, 1, 1.0f);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // BuildCharts is called directly here, so the test builds the edge adjacency that AddInstance
    // would otherwise create and release.
    mesh->GetGeometry()->BuildEdgeAdjacency();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LightmapPackEntry entry;
        entry.m_instance = &instance;
        entry.m_faces.resize(4);
        const C2DVector corners[4][3] = {
            {base[0], base[1], base[2]},
            {{20, 0}, {21, 0}, {20, 1}},
            {{40, 0}, {41, 0}, {40, 1}},
            {c.over[0], c.over[1], c.over[2]},
        };
        for (int f = 0; f < 4; ++f)
        {
            // The same projection for all four faces, so that it cannot be the reason for a
            // separate chart.
            entry.m_faces[f].m_projection = 4;
            for (int k = 0; k < 3; ++k)
                entry.m_faces[f].m_corners[k] = corners[f][k];
        }
        CLightmapPacker packer(1.0f, 1024);
        test::LogCapture log;
        const int faces[] = {0, 1, 2, 3};
        packer.BuildCharts(entry, faces, false);

        EXPECT_TRUE(log.Contains("Triangles Intersect!\n"));
        ExpectChartsCoverFaces(entry);
        // Just this pair is checked; where faces 1 and 2 end up is left open.
        EXPECT_NE(entry.m_faces[0].m_chart, entry.m_faces[3].m_chart);
    }
}
