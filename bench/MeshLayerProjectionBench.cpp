// Mesh layer projection: a projected texture laid over a whole 20,000-face sphere (the builder's
// whole-hierarchy walk, facing, box and clip tests, vertex writes) against a plain loop clipping
// every face by the projector's view volume; and one skid step of quad decals on a gridded floor
// whose trail keeps its newest 100 strips.
#include "core/Camera.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshLayer.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/Polyhedron.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr uint32_t TRAIL_STRIPS = 100;
constexpr int GRID_CELLS = 32;

// The one body of each world: its owner and, per face, a box for the contact search.
struct World
{
    CMeshInstance* owner = nullptr;
    std::vector<CBox> faceBoxes;
    bool contacts = true;
};
World* s_world = nullptr;
int s_body = 0;

void InstallSeams()
{
    CMeshSeams& seams = GetMeshSeams();
    seams.physics.GetCollidingBodies = [](const CBox&, int32_t, std::vector<CCollisionBody*>& out)
    { out.push_back(reinterpret_cast<CCollisionBody*>(&s_body)); };
    seams.physics.GetBodyKind = [](const CCollisionBody*) { return 1; };
    seams.physics.GetShapeFlags = [](const CCollisionBody*) -> uint8_t { return 0x2; };
    seams.physics.CollectContactShapes =
        [](const CCollisionBody*, const CBox& box, int32_t, std::vector<CMeshContactEntry>& out)
    {
        if (!s_world->contacts)
            return;
        for (size_t face = 0; face < s_world->faceBoxes.size(); ++face)
            if (s_world->faceBoxes[face].Overlaps(box))
                out.push_back({s_world->owner, int32_t(face)});
    };
    seams.physics.GetBodyRenderable = [](const CCollisionBody*) -> CRenderableInstance* { return s_world->owner; };
    seams.physics.GetTerrainBody = []() -> CCollisionBody* { return nullptr; };
}

struct Placed
{
    std::unique_ptr<CShadedMesh> mesh;
    std::unique_ptr<CMeshInstance> instance;
    World world;

    explicit Placed(std::unique_ptr<CMeshGeometry> geometry)
    {
        mesh = BuildShadedMesh("Target", std::move(geometry), 0);
        FinishShadedMesh(*mesh, nullptr);
        instance = std::make_unique<CMeshInstance>();
        instance->Init(mesh.get(), nullptr, nullptr);
        world.owner = instance.get();
        const CGeometryBuffer* buffer = mesh->GetGeometryBuffer();
        for (uint32_t face = 0; face < buffer->GetFaceCount(); ++face)
        {
            C3DVector p[3];
            for (uint32_t c = 0; c < 3; ++c)
                buffer->GetVertexPosition(buffer->GetFaceVertex(face, c), p[c]);
            CBox box;
            box.SetFromTriangle(p[0], p[1], p[2]);
            world.faceBoxes.push_back(box);
        }
        s_world = &world;
        InstallSeams();
    }
};

// A projector above the sphere looking down, seeing most of its upper half.
CCamera Projector()
{
    CCamera camera;
    CXForm xform;
    xform.m_orientation.m_rows[0] = C3DVector(0, 0, -1);
    xform.m_orientation.m_rows[1] = C3DVector(0, 1, 0);
    xform.m_orientation.m_rows[2] = C3DVector(1, 0, 0);
    xform.m_position = C3DVector(0.5f, 0.3f, 20.0f);
    camera.SetXForm(xform);
    camera.SetNear(1.0f);
    camera.SetFar(40.0f);
    camera.SetFieldOfView(0.4f);
    camera.UpdateProjectorMatrix();
    return camera;
}

// 2 x 100 x 100 faces.
std::unique_ptr<CMeshGeometry> Sphere()
{
    return BuildSphereGeometry(5.0f, 101, 100);
}

void BM_ProjectedLayersWholeHierarchy(benchmark::State& state)
{
    Placed placed(Sphere());
    placed.world.contacts = false; // the walk alone reaches the sphere
    const CCamera camera = Projector();
    std::vector<CMeshLayer*> layers;
    size_t vertices = 0;
    for (auto _ : state)
    {
        CMeshLayer::BuildProjectedLayers(camera, 16, nullptr, 0, 0xFF000000u, &layers, false, true);
        vertices = layers.empty() ? 0 : layers[0]->m_vertices.size();
        benchmark::DoNotOptimize(vertices);
    }
    state.counters["faces"] = double(placed.world.faceBoxes.size());
    state.counters["vertices"] = double(vertices);
    for (CMeshLayer* layer : layers)
        delete layer;
}
BENCHMARK(BM_ProjectedLayersWholeHierarchy)->Unit(benchmark::kMillisecond);

// Every face clipped by the view volume with nothing else: the floor under the builder's cost.
void BM_PlainFrustumClipOfEveryFace(benchmark::State& state)
{
    Placed placed(Sphere());
    const CCamera camera = Projector();
    const CGeometryBuffer* buffer = placed.mesh->GetGeometryBuffer();
    std::vector<C3DVector> points;
    size_t kept = 0;
    for (auto _ : state)
    {
        CPolyhedron volume;
        volume.SetFromCamera(camera, true);
        kept = 0;
        for (uint32_t face = 0; face < buffer->GetFaceCount(); ++face)
        {
            points.resize(3);
            for (uint32_t c = 0; c < 3; ++c)
                buffer->GetVertexPosition(buffer->GetFaceVertex(face, c), points[c]);
            kept += volume.ClipPolygon(points).size();
        }
        benchmark::DoNotOptimize(kept);
    }
    state.counters["vertices"] = double(kept);
}
BENCHMARK(BM_PlainFrustumClipOfEveryFace)->Unit(benchmark::kMillisecond);

// A floor of GRID_CELLS x GRID_CELLS unit cells facing up, two faces each.
std::unique_ptr<CMeshGeometry> Floor()
{
    std::vector<MeshTriangle> triangles;
    for (int y = 0; y < GRID_CELLS; ++y)
        for (int x = 0; x < GRID_CELLS; ++x)
        {
            const C3DVector p00(float(x), float(y), 0), p10(float(x + 1), float(y), 0);
            const C3DVector p01(float(x), float(y + 1), 0), p11(float(x + 1), float(y + 1), 0);
            for (const auto& corners : {std::array<C3DVector, 3>{p00, p01, p10}, std::array<C3DVector, 3>{p11, p10, p01}})
            {
                MeshTriangle triangle;
                for (int c = 0; c < 3; ++c)
                {
                    triangle.m_positions[c] = corners[size_t(c)];
                    triangle.m_normals[c] = C3DVector(0, 0, 1);
                }
                triangles.push_back(triangle);
            }
        }
    return BuildGeometryFromTriangles(triangles, 1);
}

// One tyre's step: a 0.3 x 0.5 quad advanced along a circle, laid into the trail's own layers.
void BM_SkidStep(benchmark::State& state)
{
    Placed placed(Floor());
    std::vector<CMeshLayer*> trail;
    float angle = 0.0f;
    for (auto _ : state)
    {
        const float c = std::cos(angle), s = std::sin(angle);
        const C3DVector centre(16.0f + 10.0f * c, 16.0f + 10.0f * s, 0.2f);
        const C3DVector along(-s * 0.25f, c * 0.25f, 0.0f), across(c * 0.15f, s * 0.15f, 0.0f);
        C3DVector corners[4] = {centre + along + across, centre - along + across, centre - along - across,
                                centre + along - across};
        CMeshLayer::BuildQuadLayers(corners, C3DVector(0, 0, -1), 1.0f, 13, nullptr, &trail);
        for (CMeshLayer* layer : trail)
            while (layer->m_strips.size() > TRAIL_STRIPS)
                layer->RemoveStrip(0);
        angle += 0.05f;
    }
    state.counters["strips"] = trail.empty() ? 0.0 : double(trail[0]->m_strips.size());
    for (CMeshLayer* layer : trail)
        delete layer;
}
BENCHMARK(BM_SkidStep);

} // namespace
