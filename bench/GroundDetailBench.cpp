// The ground detail refilling its whole 5 x 5 ring of 400-quad sections over a 64 x 64 patch terrain,
// beside the same refill over a plain bicubic evaluation of the same control net and a plain loop
// that only samples the same points with GetPointAt; and the ground shadows'
// per-frame work for 100 casters and 8 slots: the first frame (every slot renders and builds) beside
// frames with the camera and casters still (slots only follow their colour). The caster search of
// the hierarchy is left out: the casters are handed over as the search would sort them.
#include "PlainBicubic.h"
#include "anim/LightKinds.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/ParamManager.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "terrain/GroundDetail.h"
#include "terrain/GroundShadows.h"
#include "terrain/RenderablePatchGrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{

// 64 patches of 4 units make a terrain 256 units on a side.
constexpr uint32_t GRID = 64;
constexpr float CELL = 4.0f;

// Heights of the real patch surface, one ground type everywhere.
class TerrainGround : public CGroundDetailGround
{
public:
    // Keeps only a reference, so the grid must outlive this object.
    explicit TerrainGround(const CRenderablePatchGrid& grid) : m_grid(grid) {}
    bool GetGroundTypesAt(const C3DVector&, int32_t types[4], float weights[4]) const override
    {
        // Four entries of type 0 at 0.25 each sum to a full weight of 1, so the answer is the same
        // at any position.
        for (int i = 0; i < 4; ++i)
        {
            types[i] = 0;
            weights[i] = 0.25f;
        }
        return true;
    }
    C3DVector GetPointAt(const C3DVector& p) const override { return m_grid.GetPointAt(p); }
    bool GetPointAndNormalAt(const C3DVector& p, C3DVector& point, C3DVector& normal) const override
    {
        return m_grid.GetPointAndNormalAt(p, point, normal);
    }
    C3DVector GetGroundColorAt(const C3DVector&) const override { return {1.0f, 1.0f, 1.0f}; }

private:
    const CRenderablePatchGrid& m_grid;
};

// The same surface from a plain evaluation of the control net: the peer of the terrain's look-ups.
class PlainGround : public TerrainGround
{
public:
    // Copies the control heights once, row by row with the column running fastest, so the timed
    // look-ups read a flat array and never go back to the grid structure. Only z is stored;
    // Evaluate works out the position from the cell size.
    explicit PlainGround(const CRenderablePatchGrid& grid) : TerrainGround(grid)
    {
        const CGridStructureBase& structure = *grid.GetGridStructure();
        for (uint32_t row = 0; row < NET; ++row)
            for (uint32_t column = 0; column < NET; ++column)
                m_net.push_back(structure.GetControlPoint(column, row).z);
    }
    C3DVector GetPointAt(const C3DVector& p) const override
    {
        C3DVector point, normal;
        Evaluate(p, point, normal);
        return point;
    }
    bool GetPointAndNormalAt(const C3DVector& p, C3DVector& point, C3DVector& normal) const override
    {
        return Evaluate(p, point, normal);
    }

private:
    // Neighbouring bicubic patches share their edge control points, so 64 patches need 3 * 64 + 1
    // = 193 points a side, not 256.
    static constexpr uint32_t NET = 3 * GRID + 1;

    bool Evaluate(const C3DVector& p, C3DVector& point, C3DVector& normal) const
    {
        const float x = p.x / CELL, y = p.y / CELL;
        // Written as a negated test so that a NaN coordinate is refused too. The upper edge is
        // excluded: p.x = 256 gives x = 64, which has no patch, while 255 gives 63.75 in the last
        // one.
        if (!(x >= 0.0f && y >= 0.0f && x < float(GRID) && y < float(GRID)))
            return false;
        PlainBicubicPointAndNormal(m_net.data(), NET, CELL, x, y, point, normal);
        return true;
    }

    std::vector<float> m_net;
};

// Builds the terrain and the detail that the three ground detail benchmarks use. The ground refers
// to the grid, so the grid is made first and declared first; members are destroyed in reverse,
// which lets the ground go before it.
struct DetailScene
{
    DetailScene()
    {
        manager.RegisterBasicTypes();
        CPatchGridSettings settings;
        settings.m_sectionCount = 4;
        grid = std::make_unique<CRenderablePatchGrid>(settings);
        // 64 cells need 65 height samples a side, one at each corner.
        const uint32_t size = GRID + 1;
        std::vector<uint32_t> heights(size * size);
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
            {
                // The waves keep h between 0.4 and 0.6, so the scaled height stays well inside the
                // 24-bit range: 0.5 becomes 8388607.
                const double h = 0.5 + 0.1 * std::sin(x * 0.2) * std::cos(y * 0.17);
                heights[y * size + x] = uint32_t(h * 16777215.0);
            }
        grid->BuildFromHeightfield(CHeightImage{heights.data(), size, size},
                                   C3DVector(GRID * CELL, GRID * CELL, 12.0f), GRID, GRID, C3DVector());
        ground = std::make_unique<TerrainGround>(*grid);
        CGroundDetailConst values;
        values.m_detailObjects.push_back(CDetailObject{});
        CDetailMapping mapping;
        mapping.m_density = 100.0f;
        mapping.m_objectEntries.push_back({0, 1.0f, 1.0f});
        values.m_detailMapping.push_back(mapping);
        values.m_sectionSize = 8.0f;
        // High and low detail get equal values, so the same ring of 25 sections with 400 quads is
        // filled at either setting. The item counts and the plain sampling loop below repeat these
        // numbers and must change with them.
        values.m_numSectionsPerSideHighDetail = values.m_numSectionsPerSideLowDetail = 5;
        values.m_maxQuadsHighDetail = values.m_maxQuadsLowDetail = 400;
        // No data set: the one object packs as an empty cell.
        values.m_textureSize = 64;
        values.m_packedEntriesX = values.m_packedEntriesY = 1;
        detail = std::make_unique<CGroundDetail>(NewGroundDetailRecord(values), 1.0f, nullptr);
    }
    CParamManager manager;
    std::unique_ptr<CRenderablePatchGrid> grid;
    std::unique_ptr<TerrainGround> ground;
    std::unique_ptr<CGroundDetail> detail;
};

// The middle of the terrain, (128, 128), which leaves 128 units to each edge, far more than the
// 40-unit ring needs.
const C3DVector CAMERA(GRID * CELL / 2, GRID * CELL / 2, 20.0f);

void BM_GroundDetailRefillRing(benchmark::State& state)
{
    DetailScene scene;
    // An untimed first call, so that the sections are set up before the loop marks them.
    scene.detail->Prepare(CAMERA, *scene.ground, nullptr);
    for (auto _ : state)
    {
        // The camera stays put, so the mark is what asks for each section to be filled again.
        for (CDetailSection& section : scene.detail->m_sections)
            section.m_dirty = 1;
        benchmark::DoNotOptimize(scene.detail->Prepare(CAMERA, *scene.ground, nullptr));
    }
    // 25 sections of 400 quads: 10,000 items an iteration.
    state.SetItemsProcessed(state.iterations() * 25 * 400);
}
BENCHMARK(BM_GroundDetailRefillRing)->Unit(benchmark::kMillisecond);

void BM_GroundDetailRefillRingPlainGround(benchmark::State& state)
{
    DetailScene scene;
    // Made before the loop, so copying the 193 x 193 control heights is not timed.
    const PlainGround ground(*scene.grid);
    scene.detail->Prepare(CAMERA, ground, nullptr);
    for (auto _ : state)
    {
        for (CDetailSection& section : scene.detail->m_sections)
            section.m_dirty = 1;
        benchmark::DoNotOptimize(scene.detail->Prepare(CAMERA, ground, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * 25 * 400);
}
BENCHMARK(BM_GroundDetailRefillRingPlainGround)->Unit(benchmark::kMillisecond);

// The same sample positions, only the height look-up.
void BM_PlainGetPointAtLoop(benchmark::State& state)
{
    DetailScene scene;
    scene.detail->Prepare(CAMERA, *scene.ground, nullptr);
    // The section size and the ring's side, 5 * 8 = 40, as DetailScene sets them.
    const float size = 8.0f, length = 40.0f;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const CDetailSection& section : scene.detail->m_sections)
        {
            // The offset counts whole rings: column 3 with offset 3 starts at 3 * 8 + 3 * 40 =
            // 144.
            const float x0 = float(section.m_column) * size + float(section.m_offsetX) * length;
            const float y0 = float(section.m_row) * size + float(section.m_offsetY) * length;
            // Seeding with the section's index gives each section its own points, and the same
            // ones in every iteration.
            uint32_t seed = uint32_t(&section - scene.detail->m_sections.data());
            for (int i = 0; i < 400; ++i)
            {
                // The order of the draws matters: the first number goes to y and the second to x.
                const float u1 = GroundDetailRandom(seed), u2 = GroundDetailRandom(seed);
                sum += scene.grid->GetPointAt(C3DVector(x0 + u2 * size, y0 + u1 * size, 0.0f)).z;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 25 * 400);
}
BENCHMARK(BM_PlainGetPointAtLoop)->Unit(benchmark::kMillisecond);

// A hundred box casters under one light, already in the form the slot selection takes. Candidates
// hold raw pointers to the light, casters and instances; each of those lives behind a unique_ptr,
// so its address stays fixed while the vectors grow. A manager configured from this scene is given
// the address of its context, so the scene must outlive it.
struct ShadowScene
{
    ShadowScene()
    {
        std::vector<MeshTriangle> triangles;
        AppendBoxTriangles(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)), 0, triangles);
        mesh = BuildShadedMesh("Caster", BuildGeometryFromTriangles(triangles, 1), 0);
        FinishShadedMesh(*mesh, nullptr);
        mesh->m_meshFlags |= 0x400;
        CXForm down;
        down.m_orientation = COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0));
        down.m_position = C3DVector(0, 0, 100);
        light = std::make_unique<CDirectionalLight>(C3DVector(1, 1, 1), down, 0x4, 200.0f, 190.0f, 200.0f, 190.0f);
        light->SetTransform(down);
        for (int i = 0; i < 100; ++i)
        {
            // Ten to a row, 5 units apart: i = 37 stands at (35, 15, 1). The boxes are 2 units
            // wide, so they never touch, and their undersides lie at z = 0.
            const C3DVector at(float(i % 10) * 5.0f, float(i / 10) * 5.0f, 1.0f);
            auto instance = std::make_unique<CMeshInstance>();
            CXForm place(at);
            instance->Init(mesh.get(), &place, nullptr);
            instance->UpdateWorldTransform();
            auto caster = std::make_unique<CBoundedObject>();
            // Set by hand to the mesh's own box moved to the caster's place; a change to the mesh
            // size has to be repeated here.
            caster->m_box = CBox(at - C3DVector(1, 1, 1), at + C3DVector(1, 1, 1));
            caster->m_owner = instance.get();
            CShadowCandidate candidate;
            candidate.m_caster = caster.get();
            candidate.m_mesh = instance.get();
            // The last value falls from 1.0 to 0.505 without ties, so the list is in descending
            // order as it is built and needs no sort.
            candidate.m_lights.push_back({light.get(), 0x4, 1.0f, 1.0f - float(i) * 0.005f});
            candidates.push_back(candidate);
            instances.push_back(std::move(instance));
            casters.push_back(std::move(caster));
        }
    }
    // One frame as PrepareShadows runs it after the caster search.
    void Frame(CGroundShadowManager& manager, float time)
    {
        // Selection comes first because it decides how many slots are in use; only that many, from
        // the front, are updated.
        const int32_t used = manager.SelectPairs(candidates, time);
        for (int32_t i = 0; i < used; ++i)
            manager.m_slots[size_t(i)]->Update(context, time);
    }
    void Configure(CGroundShadowManager& manager)
    {
        // Two entries of 4 make the 8 slots that the 100 casters compete for.
        std::vector<int32_t> counts(10, 0);
        counts[7] = 4;
        counts[6] = 4;
        manager.Configure(&context, nullptr, counts, 40.0f);
        // Wide enough to hold all the casters, whose boxes reach from -1 to 46.
        manager.m_regionBox = CBox(C3DVector(-100, -100, -100), C3DVector(100, 100, 100));
    }

    CSceneDrawContext context;
    std::unique_ptr<CShadedMesh> mesh;
    std::unique_ptr<CDirectionalLight> light;
    std::vector<std::unique_ptr<CMeshInstance>> instances;
    std::vector<std::unique_ptr<CBoundedObject>> casters;
    std::vector<CShadowCandidate> candidates;
};

void BM_GroundShadowsFirstFrame(benchmark::State& state)
{
    ShadowScene scene;
    for (auto _ : state)
    {
        state.PauseTiming();
        // A new manager each time, so no slot carries over a shadow from the iteration before.
        // Making, configuring and destroying it happen with the clock paused, which leaves only
        // Frame in the figure.
        auto manager = std::make_unique<CGroundShadowManager>();
        scene.Configure(*manager);
        state.ResumeTiming();
        scene.Frame(*manager, 5.0f);
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GroundShadowsFirstFrame)->Unit(benchmark::kMicrosecond);

void BM_GroundShadowsStillFrame(benchmark::State& state)
{
    ShadowScene scene;
    CGroundShadowManager manager;
    scene.Configure(manager);
    // Slots are rendered and built in this untimed frame, at the same time value the first-frame
    // benchmark uses. The loop then moves nothing but the time, 0.03 a frame, so it measures the
    // upkeep of slots that are already filled.
    scene.Frame(manager, 5.0f);
    float time = 5.0f;
    for (auto _ : state)
    {
        time += 0.03f;
        scene.Frame(manager, time);
    }
}
BENCHMARK(BM_GroundShadowsStillFrame)->Unit(benchmark::kMicrosecond);

} // namespace
