// The visibility network over a generated grid of 8 x 8 rooms (a door to each neighbour, a pillar
// occluder in each) holding 10,000 objects: the per-frame query plus the octree collection it
// drives, beside a frustum-only collection and beside evaluating the query object by object. The
// counter "objects" is what each returns per camera.
#include "core/Camera.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/Octree.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"
#include "scene/Visibility.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

// Builds one grid of rooms as convex attachments on a single mesh, makes the visibility network
// from it, and fills an octree with randomly placed boxes. The three benchmarks share that grid
// and walk through the same cameras in turn. One gets an expression from the network and lets the
// octree collect with it, one collects with a bare frustum leaf, and one evaluates the network's
// expression on each box. Objects are added up over the frames and reported as an average.
constexpr int kRooms = 8;
constexpr float kRoom = 10.0f;
constexpr float kWall = 0.4f;
// Distance from one room's corner to the next, wall included: room 1 starts at 10.4, and eight
// rooms span 83.2.
constexpr float kStep = kRoom + kWall;
constexpr float kHeight = 4.0f;
constexpr int kObjects = 10000;
constexpr int kCameras = 16;

class Box : public CBoundedObject
{
public:
    explicit Box(const CBox& box)
    {
        m_box = box;
        // The collections ask for BOUNDED_RENDERABLE, so a box needs this flag to be wanted by
        // them.
        m_flags = BOUNDED_RENDERABLE;
    }
};

void AddConvexBox(CShadedMesh& mesh, const CBox& box, const char* text)
{
    // The box becomes a convex attachment of its eight corners, and its text tells what it stands
    // for: "region", "occluder" or "portal".
    auto point = std::make_unique<CConvexAttachment>();
    point->m_attachType = ATTACH_CONVEX;
    point->m_text = text;
    for (int corner = 0; corner < 8; ++corner)
        point->m_vertices.push_back(box.GetCornerByIndex(corner));
    mesh.AddAttachPoint(std::move(point), false, -1);
}

struct Grid
{
    COctree tree;
    std::unique_ptr<CShadedMesh> mesh;
    std::unique_ptr<CMeshInstance> instance;
    std::unique_ptr<CVisibilityNetwork> network;
    std::vector<std::unique_ptr<Box>> objects;
    std::vector<CCamera> cameras;

    Grid()
    {
        RegisterSceneFrustumHooks();
        const float extent = kRooms * kStep;
        tree.Reset(CBox(C3DVector(-20, -20, -10), C3DVector(extent + 20, extent + 20, 20)));
        // The unit box only carries the attachments, which have to be on the mesh before the
        // network is built from its instance.
        mesh = BuildShadedMesh("Grid", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
        FinishShadedMesh(*mesh, nullptr);
        for (int i = 0; i < kRooms; ++i)
            for (int j = 0; j < kRooms; ++j)
            {
                const C3DVector min(i * kStep, j * kStep, 0);
                AddConvexBox(*mesh, CBox(min, min + C3DVector(kRoom, kRoom, kHeight)), "region");
                AddConvexBox(*mesh, CBox(min + C3DVector(6, 3, 0.1f), min + C3DVector(7, 4, 3.9f)), "occluder");
                // A door reaches 0.2 into the rooms on both sides of the wall: the first one spans
                // x from 9.8 to 10.6 around a wall from 10 to 10.4. The last row and column get
                // none towards the outside.
                if (i + 1 < kRooms)
                    AddConvexBox(*mesh, CBox(min + C3DVector(kRoom - 0.2f, 4, 0), min + C3DVector(kStep + 0.2f, 6, 2.5f)),
                                 "portal");
                if (j + 1 < kRooms)
                    AddConvexBox(*mesh, CBox(min + C3DVector(4, kRoom - 0.2f, 0), min + C3DVector(6, kStep + 0.2f, 2.5f)),
                                 "portal");
            }
        instance = std::make_unique<CMeshInstance>();
        instance->Init(mesh.get(), nullptr, nullptr);
        network = std::make_unique<CVisibilityNetwork>();
        network->Build(&tree, {instance.get()});

        // The fixed seed gives the same random sequence in each run, so results can be compared.
        std::mt19937 engine(17);
        std::uniform_int_distribution<int> room(0, kRooms - 1);
        std::uniform_real_distribution<float> inside(0.5f, kRoom - 1.0f), up(0.0f, 3.0f), size(0.2f, 0.8f);
        for (int n = 0; n < kObjects; ++n)
        {
            // A box starts at most 9 into its room and is at most 0.8 wide, so it ends by 9.8 and
            // does not touch the wall; its top stays under 3.8 of the 4 in height.
            const C3DVector min(room(engine) * kStep + inside(engine), room(engine) * kStep + inside(engine), up(engine));
            const float s = size(engine);
            // The tree gets a raw pointer, which stays valid when the vector grows because the box
            // itself is on the heap.
            objects.push_back(std::make_unique<Box>(CBox(min, min + C3DVector(s, s, s))));
            tree.InsertObject(objects.back().get(), false);
        }
        std::uniform_real_distribution<float> turn(0.0f, 6.2831853f);
        for (int c = 0; c < kCameras; ++c)
        {
            // The eye is at the middle of a room, in line with its doors and outside the pillar,
            // which covers 6 to 7 by 3 to 4.
            const C3DVector eye(room(engine) * kStep + 5, room(engine) * kStep + 5, 1.6f);
            const float angle = turn(engine);
            CCamera camera;
            CXForm xform(eye);
            xform.LookAt(eye + C3DVector(std::cos(angle), std::sin(angle), 0), C3DVector(0, 0, 1));
            camera.SetXForm(xform);
            // Longer than the grid's diagonal of about 118, so the far plane cuts nothing off.
            camera.SetFar(200.0f);
            cameras.push_back(camera);
        }
    }
    ~Grid()
    {
        // The region pointers are copied because the list goes away with the network, and the
        // regions are deleted only once the network is gone.
        std::vector<CVisRegion*> regions = network->m_regions;
        network.reset();
        for (CVisRegion* region : regions)
            delete region;
        objects.clear();
    }
};

Grid& GetGrid()
{
    // Built by the first benchmark that asks, ahead of its timed loop, and then shared by the
    // others.
    static Grid grid;
    return grid;
}

void BM_QueryAndCollect(benchmark::State& state)
{
    Grid& grid = GetGrid();
    std::vector<CBoundedObject*> list;
    size_t c = 0, returned = 0, frames = 0;
    for (auto _ : state)
    {
        CCamera& camera = grid.cameras[c++ % grid.cameras.size()];
        list.clear();
        // Query may return null; the list then stays empty, and the frame still counts in the
        // average.
        if (CSpatialQueryExpr* expression = grid.network->Query(camera))
            grid.tree.CollectByQuery(*expression, &list, BOUNDED_RENDERABLE);
        returned += list.size();
        ++frames;
    }
    state.counters["objects"] = double(returned) / double(frames ? frames : 1);
}
BENCHMARK(BM_QueryAndCollect);

void BM_FrustumOnlyCollect(benchmark::State& state)
{
    Grid& grid = GetGrid();
    std::vector<CBoundedObject*> list;
    CSpatialQueryExpr leaf;
    size_t c = 0, returned = 0, frames = 0;
    for (auto _ : state)
    {
        CCamera& camera = grid.cameras[c++ % grid.cameras.size()];
        // No network query runs here, so the frustum has to be brought up to date before the leaf
        // takes it.
        camera.BuildFrustum(false);
        leaf.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, camera.GetFrustum(), 0);
        list.clear();
        grid.tree.CollectByQuery(leaf, &list, BOUNDED_RENDERABLE);
        returned += list.size();
        ++frames;
    }
    state.counters["objects"] = double(returned) / double(frames ? frames : 1);
}
BENCHMARK(BM_FrustumOnlyCollect);

// The same expression, but every object evaluated on its own, without the octree's node answers.
void BM_QueryPerObject(benchmark::State& state)
{
    Grid& grid = GetGrid();
    CSpatialQueryContext& context = GetSpatialQueryContext();
    size_t c = 0, returned = 0, frames = 0;
    for (auto _ : state)
    {
        CCamera& camera = grid.cameras[c++ % grid.cameras.size()];
        CSpatialQueryExpr* expression = grid.network->Query(camera);
        if (expression)
            for (const std::unique_ptr<Box>& object : grid.objects)
            {
                // Evaluate takes no argument: the object it tests is the one set in the shared
                // context, so this has to come first.
                context.SetCurrent(object.get());
                returned += expression->Evaluate() ? 1 : 0;
            }
        ++frames;
    }
    state.counters["objects"] = double(returned) / double(frames ? frames : 1);
}
BENCHMARK(BM_QueryPerObject);

} // namespace
