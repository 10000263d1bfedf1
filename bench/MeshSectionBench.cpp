// A level mesh of 100,000 faces in 200 sections, one tile of ground per section: each frame the
// octree collects the sections a view pyramid lets through and tells each it is visible (its faces
// go to the partial-render list), against a plain six-plane test of every section box doing the
// same. And placing a 10,000-point spline against a plain TransformPoint loop over its 30,000
// points.
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"
#include "scene/BezierSpline.h"
#include "scene/MeshSection.h"
#include "scene/Octree.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Compares two ways of finding the visible parts of a large ground mesh, and two ways of moving
// many points. SectionScene builds the ground, its sections, the octree and one fixed view once,
// and both frame benchmarks share it: one asks the octree with the view as a polyhedron, the other
// tests each section's box against the same view held as six planes. Both then call OnVisible on
// what passed and report through ReportFrame. The spline pair shares SplinePoint and SplineTurn,
// so both sides start from the same points and apply the same transform.
constexpr int kTilesX = 20;
constexpr int kTilesY = 10;
constexpr float kTileSize = 10.0f;
// 10 x 25 quads: 500 faces and 286 vertices a tile.
constexpr int kQuadsAcross = 10;
constexpr int kQuadsAlong = 25;
constexpr uint32_t kSplinePoints = 10000;

// The ground of one tile, gently waved so that its box has some height.
void AppendTile(int tx, int ty, uint16_t material, std::vector<MeshTriangle>& out)
{
    // Height depends on the ground position alone, so neighbouring tiles meet without a step: i =
    // 10 in tile 3 and i = 0 in tile 4 both give x = 40.
    auto corner = [&](int i, int j)
    {
        const float x = float(tx) * kTileSize + kTileSize * float(i) / kQuadsAcross;
        const float y = float(ty) * kTileSize + kTileSize * float(j) / kQuadsAlong;
        return C3DVector(x, y, 0.5f * std::sin(x * 0.3f) * std::cos(y * 0.2f));
    };
    for (int i = 0; i < kQuadsAcross; ++i)
    {
        for (int j = 0; j < kQuadsAlong; ++j)
        {
            const C3DVector q[4] = {corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1)};
            static const int kCorners[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (const int* c : kCorners)
            {
                MeshTriangle t;
                for (int k = 0; k < 3; ++k)
                {
                    t.m_positions[k] = q[c[k]];
                    t.m_normals[k] = C3DVector(0, 0, 1);
                    // Corners 1 and 2 add one to u, corners 2 and 3 add one to v. Quads that meet
                    // inside a tile therefore give a shared corner the same position, normal and
                    // uv, which lets 1,500 triangle corners come down to 11 * 26 = 286 vertices.
                    t.m_uvs[k] = C2DVector(float(i + (c[k] == 1 || c[k] == 2)), float(j + (c[k] >= 2)));
                }
                // The tile number, 0 to 199, serves as the material, keeping each tile's faces
                // apart from its neighbours'. It must stay below the material count passed to
                // BuildGeometryFromTriangles.
                t.m_material = material;
                out.push_back(t);
            }
        }
    }
}

// Keep this object where it was built: the query expression is given the address of view, and
// CreateMeshSections the address of tree.
struct SectionScene
{
    std::unique_ptr<CShadedMesh> mesh;
    COctree tree;
    std::unique_ptr<CMeshInstance> instance;
    CSceneDrawContext context;
    CPolyhedron view;
    CSpatialQueryExpr expression;
    // The view pyramid's six planes, normals pointing out.
    CPlane planes[6];

    SectionScene()
    {
        std::vector<MeshTriangle> triangles;
        for (int ty = 0; ty < kTilesY; ++ty)
            for (int tx = 0; tx < kTilesX; ++tx)
                AppendTile(tx, ty, uint16_t(ty * kTilesX + tx), triangles);
        mesh = BuildShadedMesh("Ground", BuildGeometryFromTriangles(triangles, kTilesX * kTilesY), 0);
        FinishShadedMesh(*mesh, nullptr);
        mesh->GetGeometry()->BuildFaceGroups();
        tree.CreateRoot(CBox(C3DVector(100, 100, 0), 128.0f));
        instance = std::make_unique<CMeshInstance>();
        instance->Init(mesh.get(), nullptr, nullptr);
        instance->SetPartialRender(true);
        CreateMeshSections(instance.get(), &tree);

        // From above the west edge, looking east and down over part of the ground.
        const C3DVector eye(-20, 50, 30);
        // The lower side falls from z = 29.5 at x = -19 to -40 at x = 120, half a unit per unit,
        // and so meets z = 0 at x = 40. Only ground between there and the far plane can be in
        // view.
        const C3DVector far[4] = {{120, -10, -40}, {120, 110, -40}, {120, -10, 40}, {120, 110, 40}};
        const C3DVector nearCorners[4] = {eye + C3DVector(1, -0.5f, -0.5f), eye + C3DVector(1, 0.5f, -0.5f),
                                          eye + C3DVector(1, -0.5f, 0.5f), eye + C3DVector(1, 0.5f, 0.5f)};
        C3DVector corners[8];
        // In the corner index, bit 0 means +y, bit 1 means +z and bit 2 means far, so corners[6]
        // is (120, -10, 40). The plane calls below depend on this order.
        for (int i = 0; i < 4; ++i)
        {
            corners[i] = nearCorners[i];
            corners[4 + i] = far[i];
        }
        view.SetFromPoints(corners, 8);
        expression.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &view, 0);
        // near (-x), far (+x), and the four sides through the near and far corners.
        auto plane = [](const C3DVector& a, const C3DVector& b, const C3DVector& c, const C3DVector& inside)
        {
            CPlane p;
            C3DVector normal = (b - a).Cross(c - a);
            normal.Normalize();
            p.SetFromPointNormal(a, normal);
            // The cross product's direction depends on the order of the three corners, so a normal
            // that has the inside point in front of it is turned round.
            if (DistanceToPlane(inside, p) > 0)
                p.SetFromPointNormal(a, normal * -1.0f);
            return p;
        };
        // Corners 0 and 7 are opposite ends of a diagonal and share no face, so their midpoint
        // lies strictly inside all six planes.
        const C3DVector inside = (corners[0] + corners[7]) * 0.5f;
        planes[0] = plane(corners[0], corners[1], corners[2], inside);
        planes[1] = plane(corners[4], corners[5], corners[6], inside);
        // Bottom, top, -y and +y sides. Three corners fix each one, because the near and far edges
        // are parallel and the fourth corner falls in the same plane.
        planes[2] = plane(corners[0], corners[1], corners[4], inside);
        planes[3] = plane(corners[2], corners[3], corners[6], inside);
        planes[4] = plane(corners[0], corners[2], corners[4], inside);
        planes[5] = plane(corners[1], corners[3], corners[5], inside);
    }

    // False when the box lies wholly outside one plane.
    bool BoxInView(const CBox& box) const
    {
        for (const CPlane& p : planes)
        {
            // Picks the box corner lying furthest back along the normal; if even that is in front,
            // the whole box is. At the far plane, a box starting at x = 130 gives 10 and fails,
            // one starting at 120 gives 0 and passes. A box outside the pyramid near an edge can
            // still pass all six planes.
            const C3DVector nearest(p.m_normal.x > 0 ? box.m_min.x : box.m_max.x,
                                    p.m_normal.y > 0 ? box.m_min.y : box.m_max.y,
                                    p.m_normal.z > 0 ? box.m_min.z : box.m_max.z);
            if (DistanceToPlane(nearest, p) > 0)
                return false;
        }
        return true;
    }
};

// Built on the first call, which both frame benchmarks make before their timed loop, so setup is
// not measured.
SectionScene& GetSectionScene()
{
    static SectionScene scene;
    return scene;
}

void ReportFrame(benchmark::State& state, size_t visible)
{
    SectionScene& scene = GetSectionScene();
    state.counters["sections"] = double(scene.instance->m_sections.size());
    state.counters["faces"] = double(scene.mesh->GetGeometryBuffer()->GetFaceCount());
    state.counters["visible"] = double(visible);
}

void BM_SectionFrame_Octree(benchmark::State& state)
{
    SectionScene& scene = GetSectionScene();
    size_t visible = 0;
    for (auto _ : state)
    {
        // Done inside the timed loop here and in the six-plane version, so both carry the same
        // cost.
        ClearRegisteredInstanceTables();
        // The hits are left in the tree's own m_resultList, which the loop and the count below
        // read before the next pass collects again.
        scene.tree.CollectByQuery(scene.expression, nullptr, BOUNDED_RENDERABLE);
        for (CBoundedObject* object : scene.tree.m_resultList)
            object->OnVisible(scene.context);
        visible = scene.tree.m_resultList.size();
    }
    ReportFrame(state, visible);
}
BENCHMARK(BM_SectionFrame_Octree);

void BM_SectionFrame_SixPlanes(benchmark::State& state)
{
    SectionScene& scene = GetSectionScene();
    size_t visible = 0;
    for (auto _ : state)
    {
        ClearRegisteredInstanceTables();
        visible = 0;
        for (const auto& section : scene.instance->m_sections)
        {
            if (!scene.BoxInView(section->m_box))
                continue;
            section->OnVisible(scene.context);
            ++visible;
        }
    }
    ReportFrame(state, visible);
}
BENCHMARK(BM_SectionFrame_SixPlanes);

// A small turn about z each pass, so the points stay in place on average.
const CXForm& SplineTurn()
{
    // A pure rotation keeps each point's distance from the z axis, so apart from rounding the
    // coordinates stay within about 5,000 however many passes run.
    static const CXForm turn(COrientation(C3DVector(std::cos(0.01f), std::sin(0.01f), 0),
                                          C3DVector(-std::sin(0.01f), std::cos(0.01f), 0), C3DVector(0, 0, 1)),
                             C3DVector());
    return turn;
}

// Handles sit 0.2 either side of the point along x. Point 10 is at x = 5 with handles at 4.8 and
// 5.2, short of point 11's first handle at 5.3.
CBezierControlPoint SplinePoint(uint32_t i)
{
    CBezierControlPoint point;
    const float x = float(i) * 0.5f;
    point.m_position = C3DVector(x, std::sin(x), 1.0f);
    point.m_firstHandle = point.m_position - C3DVector(0.2f, 0, 0);
    point.m_secondHandle = point.m_position + C3DVector(0.2f, 0, 0);
    return point;
}

void BM_SplineTransform(benchmark::State& state)
{
    CBezierSpline spline;
    for (uint32_t i = 0; i < kSplinePoints; ++i)
        spline.m_points.push_back(SplinePoint(i));
    for (auto _ : state)
    {
        spline.Transform(SplineTurn());
        benchmark::DoNotOptimize(spline.m_box);
    }
    // Each control point counts as three, its position and two handles, giving 30,000 items a pass
    // as in the plain loop.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSplinePoints * 3);
}
BENCHMARK(BM_SplineTransform);

void BM_SplineTransform_PlainLoop(benchmark::State& state)
{
    std::vector<C3DVector> points;
    for (uint32_t i = 0; i < kSplinePoints; ++i)
    {
        const CBezierControlPoint point = SplinePoint(i);
        points.insert(points.end(), {point.m_position, point.m_firstHandle, point.m_secondHandle});
    }
    const CXForm& turn = SplineTurn();
    for (auto _ : state)
    {
        // Transforms in place, so each pass starts from the last one's result, and does nothing
        // beyond the points themselves.
        for (C3DVector& p : points)
            p = turn.TransformPoint(p);
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
}
BENCHMARK(BM_SplineTransform_PlainLoop);

} // namespace
