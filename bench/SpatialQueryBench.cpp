// A visibility-like query expression (inside a view volume and not inside an occlusion volume) over
// 100,000 boxes grouped under 1,000 cell boxes: cells evaluated while recording, their boxes answered
// from the recorded results, against every box evaluated on its own.
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

// 10 cells on each of three axes make 1,000 cells, and 100 boxes in each make 100,000.
constexpr int kCellsPerAxis = 10;
constexpr float kCellSize = 100.0f;
constexpr int kBoxesPerCell = 100;

struct Scene
{
    CPolyhedron view;
    CPolyhedron occlusion;
    std::vector<CBoundedBase> cells;
    // kBoxesPerCell boxes per cell, cell by cell.
    std::vector<CBoundedBase> boxes;
    // The root is nodes[0], with the two leaves behind it. They point at each other and at the
    // polyhedra of this same object, so a Scene must stay where it was built.
    CSpatialQueryExpr nodes[3];

    Scene()
    {
        // A view pyramid from x = -600 looking along +x, cut at x = 400.
        const C3DVector viewPoints[] = {{-550, -30, -30}, {-550, 30, -30},   {-550, -30, 30},
                                        {-550, 30, 30},   {400, -450, -450}, {400, 450, -450},
                                        {400, -450, 450}, {400, 450, 450}};
        view.SetFromPoints(viewPoints, 8);
        // What an occluder at x = 0 hides from the eye: widening away from it.
        const C3DVector hiddenPoints[] = {{0, -120, -120},  {0, 120, -120},    {0, -120, 120},
                                          {0, 120, 120},    {500, -220, -220}, {500, 220, -220},
                                          {500, -220, 220}, {500, 220, 220}};
        occlusion.SetFromPoints(hiddenPoints, 8);

        // A box passes when it is at least partly in the view and not wholly hidden. One that
        // straddles either boundary therefore passes that leaf.
        nodes[1].Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, &view, 0);
        nodes[2].Set(SPATIAL_QUERY_NOT_INSIDE, nullptr, nullptr, &occlusion, 1);
        nodes[0].Set(SPATIAL_QUERY_AND, &nodes[1], &nodes[2], nullptr, 0);

        // The fixed seed gives both benchmarks, and repeated runs of the same build, the same
        // boxes.
        std::mt19937 engine(5);
        // An offset below 95 plus a size below 5 keeps each box within its 100-unit cell. The
        // recorded benchmark needs this, because it applies a cell's result to every box in it.
        std::uniform_real_distribution<float> offset(0, kCellSize - 5), size(0, 5);
        const float origin = -0.5f * kCellsPerAxis * kCellSize;
        for (int i = 0; i < kCellsPerAxis * kCellsPerAxis * kCellsPerAxis; ++i)
        {
            // x runs fastest, then y, then z, from an origin of -500. Cell 234 has indices 4, 3
            // and 2, and so its corner is at (-100, -200, -300).
            const C3DVector corner(origin + kCellSize * float(i % kCellsPerAxis),
                                   origin + kCellSize * float(i / kCellsPerAxis % kCellsPerAxis),
                                   origin + kCellSize * float(i / (kCellsPerAxis * kCellsPerAxis)));
            CBoundedBase cell;
            cell.m_box = CBox(corner, corner + C3DVector(kCellSize, kCellSize, kCellSize));
            cells.push_back(cell);
            for (int j = 0; j < kBoxesPerCell; ++j)
            {
                const C3DVector min = corner + C3DVector(offset(engine), offset(engine), offset(engine));
                CBoundedBase box;
                box.m_box = CBox(min, min + C3DVector(size(engine), size(engine), size(engine)));
                boxes.push_back(box);
            }
        }
    }
};

// Built in place on the first call, which both benchmarks make before their timed loops, and
// shared from then on.
Scene& GetScene()
{
    static Scene scene;
    return scene;
}

// Both figures are averaged over the passes, so the two benchmarks can be compared whatever
// iteration counts they ran.
void ReportCounters(benchmark::State& state, uint64_t classifications, int64_t accepted)
{
    const double boxes = double(GetScene().boxes.size()) * double(state.iterations());
    state.counters["classifications_per_box"] = double(classifications) / boxes;
    state.counters["accepted_per_pass"] = double(accepted) / double(state.iterations());
    state.SetItemsProcessed(int64_t(boxes));
}

void BM_CellsRecordedThenBoxes(benchmark::State& state)
{
    Scene& scene = GetScene();
    CSpatialQueryContext& context = GetSpatialQueryContext();
    CSpatialQueryExpr& root = scene.nodes[0];
    // The context is shared and its count keeps running, so only the difference belongs to this
    // run.
    const uint64_t before = context.m_classifications;
    int64_t accepted = 0;
    for (auto _ : state)
    {
        for (size_t c = 0; c < scene.cells.size(); ++c)
        {
            // Marks where this cell's recorded results begin, so that ResetToLength can drop
            // exactly those afterwards.
            const size_t noted = context.GetResetLength();
            context.m_currentBounds = &scene.cells[c];
            // Set again for every cell, because the box loop below leaves recording switched off.
            context.m_bRecordResults = true;
            context.m_bUseRecordedResults = true;
            // A false result rejects all 100 boxes with this one evaluation.
            if (root.Evaluate())
            {
                // A settled root result holds for everything inside the cell, so its boxes are
                // accepted without being looked at. If it is unknown, the cell straddles a
                // boundary and each box has to be asked.
                if (root.m_cachedResult != SPATIAL_RESULT_UNKNOWN)
                    accepted += kBoxesPerCell;
                else
                {
                    // Recording stops so that a single box's result is not kept as if it held for
                    // the whole cell. Use of recorded results stays on, which lets the boxes
                    // profit from whatever the cell did settle.
                    context.m_bRecordResults = false;
                    // Relies on the boxes being stored cell by cell: those of cell 3 are 300 to
                    // 399.
                    CBoundedBase* box = &scene.boxes[c * kBoxesPerCell];
                    for (int j = 0; j < kBoxesPerCell; ++j)
                    {
                        context.m_currentBounds = box + j;
                        accepted += root.Evaluate();
                    }
                }
            }
            // Must come before the next cell and also after a rejected one, or this cell's results
            // would answer for boxes elsewhere.
            context.ResetToLength(noted);
        }
    }
    ReportCounters(state, context.m_classifications - before, accepted);
}
BENCHMARK(BM_CellsRecordedThenBoxes)->Unit(benchmark::kMillisecond);

void BM_EveryBoxOnItsOwn(benchmark::State& state)
{
    Scene& scene = GetScene();
    CSpatialQueryContext& context = GetSpatialQueryContext();
    CSpatialQueryExpr& root = scene.nodes[0];
    const uint64_t before = context.m_classifications;
    int64_t accepted = 0;
    for (auto _ : state)
    {
        for (CBoundedBase& box : scene.boxes)
        {
            // No cell is evaluated first, so each box is put to the whole expression without a
            // recorded answer to lean on.
            context.SetCurrent(&box);
            accepted += root.Evaluate();
        }
    }
    ReportCounters(state, context.m_classifications - before, accepted);
}
BENCHMARK(BM_EveryBoxOnItsOwn)->Unit(benchmark::kMillisecond);

} // namespace
