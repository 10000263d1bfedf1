// Foliage placement over a 64 x 64 patch terrain of rolling heights wholly covered by one foliage
// type (a tree every 4 m on average, 1.5 m spacing radius), and the spacing test of one candidate
// spot through the patch and its eight neighbours beside a loop over every placed decoration.
#include "core/SourceDataSet.h"
#include "core/XForm.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "support/TempDir.h"
#include "terrain/Decorations.h"
#include "terrain/Foliage.h"
#include "terrain/RenderablePatchGrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace
{

// 64 patches of 2 m make the terrain 128 m on a side.
constexpr uint32_t GRID = 64;
constexpr float CELL = 2.0f;
// The same colour as RGB=30,120,40 in the foliage.ini below (0x1E, 0x78, 0x28): each map pixel
// must match it for the foliage type to cover the whole terrain.
constexpr uint32_t MEADOW = 0xFF1E7828u;

// A bare terrain with its foliage settings, ready for Place. It changes the process's current
// folder and the world data set, so only one may live at a time.
struct Scene
{
    test::TempDir folder;
    // Taken by the member initializer, before the constructor's body changes the current folder,
    // so the destructor can go back to it.
    std::filesystem::path previous = std::filesystem::current_path();
    std::unique_ptr<CSourceDataSet> dataSet = std::make_unique<CSourceDataSet>();
    std::unique_ptr<CMaterial> map = std::make_unique<CMaterial>();
    std::unique_ptr<CRenderablePatchGrid> grid;

    Scene()
    {
        // From here on the relative names tree.mesh and foliage.ini resolve inside the temporary
        // folder.
        std::filesystem::current_path(folder.Path());
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        SetWorldDataSet(dataSet.get());

        auto mesh = BuildShadedMesh("Tree", BuildSphereGeometry(1.5f, 6, 8), 0);
        auto point = CreateAttachPoint(ATTACH_CYLINDER);
        point->m_attachType = ATTACH_CYLINDER;
        // Filled in through this reference before the attach point is moved into the mesh, because
        // the pointer is empty afterwards. The radius equals that of the sphere the tree is made
        // of.
        auto& cylinder = static_cast<CCylinderAttachment&>(*point);
        cylinder.m_text = "bounds";
        cylinder.m_radius = 1.5f;
        mesh->AddAttachPoint(std::move(point), false, -1);
        const CColor green(40, 110, 40);
        mesh->SetMaterials({BuildCheckerMaterial("Leaves", 8, green, green)});
        FinishShadedMesh(*mesh, "tree.mesh");
        std::ofstream("foliage.ini") << "[General]\r\nNumTypes=1\r\n[FoliageType01]\r\nRGB=30,120,40\r\n"
                                        "NumPlants=1\r\nPlant01_mesh=tree.mesh\r\nPlant01_avgDistance=4\r\n"
                                        "Plant01_scaleRange=0.2\r\n";

        std::vector<uint32_t> pixels(GRID * GRID, MEADOW);
        map->CreateFromPixels(pixels.data(), 4, GRID, GRID, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0, "map",
                              true);

        CPatchGridSettings settings;
        settings.m_sectionCount = 4;
        grid = std::make_unique<CRenderablePatchGrid>(settings);
        // Heights lie on the patch corners, so 64 patches need 65 samples a side.
        const uint32_t size = GRID + 1;
        std::vector<uint32_t> heights(size * size);
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
            {
                // The two waves add at most 0.25 and 0.2 either way, so h stays between 0.05 and
                // 0.95. It must not go negative, since the cast to uint32_t would then be
                // undefined. At x = y = 0 both sines are 0, h is 0.5 and the stored height
                // 8388607.
                const double h =
                    0.5 + 0.25 * std::sin(x * 0.2) * std::cos(y * 0.17) + 0.2 * std::sin((x + y) * 0.05);
                heights[y * size + x] = uint32_t(h * 16777215.0);
            }
        grid->BuildFromHeightfield(CHeightImage{heights.data(), size, size},
                                   C3DVector(GRID * CELL, GRID * CELL, 12.0f), GRID, GRID, C3DVector());
        grid->m_decorationReader->Load("foliage.ini", "");
    }
    ~Scene()
    {
        // The grid, with whatever it has placed, goes while the data set still exists. The old
        // current folder is restored before the folder member is destroyed, which happens after
        // this body.
        grid.reset();
        dataSet.reset();
        SetWorldDataSet(nullptr);
        std::filesystem::current_path(previous);
    }

    // Empties each patch's list, so that the next Place starts from bare ground instead of finding
    // its spots already taken.
    void Clear()
    {
        for (CPatchRenderInfo& info : grid->m_renderInfo)
            info.m_decorations.Clear();
    }
    void Place()
    {
        CMaterial* maps[] = {map.get()};
        grid->PlaceAllDecorations(grid->GetSquarePointers(), grid->GetSquareCount(), maps, 1);
    }
};

void BM_PlaceAllDecorations(benchmark::State& state)
{
    Scene scene;
    size_t placed = 0;
    for (auto _ : state)
    {
        // Clearing is kept out of the time; the first iteration has nothing to clear.
        state.PauseTiming();
        scene.Clear();
        state.ResumeTiming();
        scene.Place();
        // Reset in each iteration, so the counter reports the decorations of one placement, not a
        // sum over the run. Entries without a mesh instance are not counted.
        placed = 0;
        for (CPatchRenderInfo& info : scene.grid->m_renderInfo)
            for (uint32_t d = 0; d < info.m_decorations.GetCount(); ++d)
                placed += info.m_decorations[d].m_meshInstance ? 1 : 0;
    }
    state.counters["decorations"] = double(placed);
}
BENCHMARK(BM_PlaceAllDecorations)->Unit(benchmark::kMillisecond);

// Candidate spots spread over the terrain, each with the patch under it.
struct Queries
{
    // The two lists run in parallel: patches[i] is the patch under transforms[i].
    std::vector<CXForm> transforms;
    std::vector<CPatchSquare*> patches;
    explicit Queries(CRenderablePatchGrid& grid)
    {
        // The fixed seed gives both spacing benchmarks the same spots, so their times can be
        // compared.
        std::mt19937 random(7);
        // From 0.5 to 127.5, so each spot keeps half a metre from the terrain's edge.
        std::uniform_real_distribution<float> along(0.5f, GRID * CELL - 0.5f);
        for (int i = 0; i < 1024; ++i)
        {
            const C3DVector at = grid.GetPointAt(C3DVector(along(random), along(random), 0.0f));
            transforms.emplace_back(at);
            patches.push_back(grid.FindPatchAt(at));
        }
    }
};

void BM_SpaceFreeThroughNeighbours(benchmark::State& state)
{
    Scene scene;
    scene.Place();
    Queries queries(*scene.grid);
    // The ini file defines one type with one plant, so the first entry of each list is the tree.
    CTerrainDecorationInfo* plant = scene.grid->m_decorationReader->m_entries[0]->m_plants[0].get();
    size_t i = 0, free = 0;
    for (auto _ : state)
    {
        free += IsDecorationSpaceFree(queries.patches[i], *scene.grid, queries.transforms[i], plant, 1.0f);
        // Steps through the 1,024 spots and starts over: after index 1023 comes 0.
        i = (i + 1) % queries.transforms.size();
    }
    benchmark::DoNotOptimize(free);
}
BENCHMARK(BM_SpaceFreeThroughNeighbours);

// The plain counterpart of the neighbour search: the same terrain and candidates, but every placed
// decoration is a possible obstacle, wherever it stands.
void BM_SpaceFreeOverEveryDecoration(benchmark::State& state)
{
    Scene scene;
    scene.Place();
    Queries queries(*scene.grid);
    CTerrainDecorationInfo* plant = scene.grid->m_decorationReader->m_entries[0]->m_plants[0].get();
    // Pointers into the patches' own lists, gathered before timing. They hold only while nothing
    // is placed or cleared. Entries without a mesh instance must stay out, because the loop below
    // reads the instance's transform unchecked.
    std::vector<CTerrainDecoration*> all;
    for (CPatchRenderInfo& info : scene.grid->m_renderInfo)
        for (uint32_t d = 0; d < info.m_decorations.GetCount(); ++d)
            if (info.m_decorations[d].m_meshInstance)
                all.push_back(&info.m_decorations[d]);
    size_t i = 0, free = 0;
    for (auto _ : state)
    {
        const CXForm& transform = queries.transforms[i];
        // The candidate's radius is left unscaled, in line with the scale of 1.0 passed in the
        // neighbour benchmark.
        const float r = plant->m_placementRadius;
        const C3DVector centre = transform.TransformPoint(plant->m_placementCentre);
        bool clear = true;
        for (CTerrainDecoration* other : all)
        {
            const float r2 = other->m_scale * other->m_plant->m_placementRadius;
            const C3DVector c2 =
                other->m_meshInstance->m_localTransform.TransformPoint(other->m_plant->m_placementCentre);
            // Two circles overlap when their radii add up to more than the distance between the
            // centres; comparing squares saves the root. With radii of 1.5 each, the left side is
            // 9: centres 2 m apart give 4, so the spot is taken, while exactly 3 m gives 9 and
            // counts as free.
            if ((r + r2) * (r + r2) > (c2 - centre).LengthSquared())
            {
                clear = false;
                // The first overlap settles it, so a taken spot can end early while a free one
                // costs a pass over the whole list.
                break;
            }
        }
        free += clear;
        i = (i + 1) % queries.transforms.size();
    }
    benchmark::DoNotOptimize(free);
}
BENCHMARK(BM_SpaceFreeOverEveryDecoration);

} // namespace
