// Mesh geometry: its record against a raw copy of the same bytes, the adjacency and face-group
// builds, and the normal-code search.
#include "core/IOStream.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "scene/BoxTree.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{

// 2 x 250 x 200 = 100,000 faces.
const CMeshGeometry& Sphere()
{
    // Built on the first call and then shared by the whole process, so callers must leave this
    // mesh unchanged. The 201 and 250 give 2 x 250 x (201 - 1) = 100,000 faces.
    static const std::unique_ptr<CMeshGeometry> sphere = BuildSphereGeometry(1.0f, 201, 250);
    return *sphere;
}

// Serializes the shared sphere once and keeps the bytes. They are the input of the read and raw
// copy runs, the source for SphereCopy, and the byte count behind the write throughput.
const std::vector<uint8_t>& SphereRecord()
{
    static const std::vector<uint8_t> bytes = []
    {
        CMemoryIOStream writer;
        // Serialize works in both directions, writing on true and reading on false, so it is not
        // const. The cast is legal because the object Sphere() refers to was not created const.
        const_cast<CMeshGeometry&>(Sphere()).Serialize(writer, true);
        return std::vector<uint8_t>(writer.GetBuffer(), writer.GetBuffer() + writer.GetSize());
    }();
    return bytes;
}

void BM_WriteSphereRecord(benchmark::State& state)
{
    CMeshGeometry& sphere = const_cast<CMeshGeometry&>(Sphere());
    for (auto _ : state)
    {
        // A new writer per iteration starts each record on an empty stream, so the growth of its
        // buffer is part of the measured time.
        CMemoryIOStream writer;
        benchmark::DoNotOptimize(sphere.Serialize(writer, true));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SphereRecord().size()));
}
BENCHMARK(BM_WriteSphereRecord)->Unit(benchmark::kMillisecond);

void BM_ReadSphereRecord(benchmark::State& state)
{
    // Fetched before the loop so that building and serializing the sphere on first use stays out
    // of the timing.
    const std::vector<uint8_t>& bytes = SphereRecord();
    for (auto _ : state)
    {
        CMemoryIOStream reader;
        reader.SetBuffer(bytes.data(), int32_t(bytes.size()), false);
        // Reading into a new geometry each time keeps iterations independent; its construction and
        // destruction are timed too.
        CMeshGeometry read;
        benchmark::DoNotOptimize(read.Serialize(reader, false));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadSphereRecord)->Unit(benchmark::kMillisecond);

// The floor: the same bytes copied into a fresh buffer.
void BM_RawCopySphereRecord(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = SphereRecord();
    for (auto _ : state)
    {
        // The vector zero-fills its storage before memcpy overwrites it, so this floor covers an
        // allocation, a fill and a copy.
        std::vector<uint8_t> copy(bytes.size());
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_RawCopySphereRecord)->Unit(benchmark::kMillisecond);

// Gives the caller a mesh of its own by reading the cached record back, so the builders below can
// modify it without touching the shared sphere.
std::unique_ptr<CMeshGeometry> SphereCopy()
{
    CMemoryIOStream reader;
    reader.SetBuffer(SphereRecord().data(), int32_t(SphereRecord().size()), false);
    auto copy = std::make_unique<CMeshGeometry>();
    copy->Serialize(reader, false);
    return copy;
}

void BM_BuildEdgeAdjacency(benchmark::State& state)
{
    auto sphere = SphereCopy();
    for (auto _ : state)
    {
        sphere->BuildEdgeAdjacency();
        benchmark::DoNotOptimize(sphere->GetEdgeAdjacency());
    }
    state.counters["faces"] = sphere->GetFaceCount();
}
BENCHMARK(BM_BuildEdgeAdjacency)->Unit(benchmark::kMillisecond);

void BM_BuildFaceGroups(benchmark::State& state)
{
    auto sphere = SphereCopy();
    for (auto _ : state)
    {
        sphere->BuildFaceGroups();
        benchmark::DoNotOptimize(sphere->GetFaceGroups());
    }
    // Read after the loop, since the groups counted here are those left by the last
    // BuildFaceGroups call.
    state.counters["groups"] = sphere->GetFaceGroups()->GetGroupCount();
}
BENCHMARK(BM_BuildFaceGroups)->Unit(benchmark::kMillisecond);

void BM_FindNearestNormalCode(benchmark::State& state)
{
    // The fixed seed makes every run search for the same 256 directions.
    std::mt19937 engine(5);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<C3DVector> vectors(256);
    for (C3DVector& v : vectors)
    {
        v = C3DVector(d(engine), d(engine), d(engine));
        v.Normalize();
    }
    size_t i = 0;
    // The mask wraps the index because 256 is a power of two: i = 255 picks the last vector and i
    // = 256 picks the first again.
    for (auto _ : state)
        benchmark::DoNotOptimize(FindNearestNormalCode(vectors[i++ & 255]));
}
BENCHMARK(BM_FindNearestNormalCode);

} // namespace

namespace
{

// 2 x 100 x 100 = 20,000 faces.
const std::vector<uint8_t>& SmallSphereRecord()
{
    static const std::vector<uint8_t> bytes = []
    {
        // This sphere lives only until its record is written; later users get fresh meshes from
        // the bytes.
        std::unique_ptr<CMeshGeometry> sphere = BuildSphereGeometry(1.0f, 101, 100);
        CMemoryIOStream writer;
        sphere->Serialize(writer, true);
        return std::vector<uint8_t>(writer.GetBuffer(), writer.GetBuffer() + writer.GetSize());
    }();
    return bytes;
}

std::unique_ptr<CMeshGeometry> SmallSphere()
{
    CMemoryIOStream reader;
    reader.SetBuffer(SmallSphereRecord().data(), int32_t(SmallSphereRecord().size()), false);
    auto sphere = std::make_unique<CMeshGeometry>();
    sphere->Serialize(reader, false);
    return sphere;
}

// Argument: 1 for the small cache (24 entries), 0 for the large one.
void BM_CalculateIdealElementOrdering(benchmark::State& state)
{
    const bool smallCache = state.range(0) != 0;
    // Declared outside the loop so that the mesh ordered last is still there for the statistics.
    std::unique_ptr<CMeshGeometry> sphere;
    for (auto _ : state)
    {
        // Ordering changes the mesh, so each iteration needs an unordered one. Reading it, and
        // destroying the previous one in the assignment, happen while the clock is stopped.
        state.PauseTiming();
        sphere = SmallSphere();
        state.ResumeTiming();
        sphere->CalculateIdealElementOrdering(1e12f, 4, smallCache);
    }
    const CGeometrySections* sections = sphere->GetSections();
    std::vector<uint32_t> indices(sections->m_cornerIndices.begin(), sections->m_cornerIndices.end());
    // Both arguments are scored with a 24-entry cache, so their results compare directly. ACMR is
    // vertices transformed per triangle: 3.0 means no reuse, while 10,000 transforms for 20,000
    // triangles give 0.5.
    meshopt_VertexCacheStatistics stats =
        meshopt_analyzeVertexCache(indices.data(), indices.size(), sections->m_corners.size(), 24, 0, 0);
    state.counters["acmr24"] = stats.acmr;
    state.counters["sections"] = sphere->GetSectionCount();
}
BENCHMARK(BM_CalculateIdealElementOrdering)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The step of the ordering that cuts the sphere into islands: the greedy bottom-up tree over its
// 20,000 face boxes.
void BM_BottomUpTreeOfSphereFaces(benchmark::State& state)
{
    std::unique_ptr<CMeshGeometry> sphere = SmallSphere();
    std::vector<CBox> boxes(sphere->GetFaceCount());
    // Box f bounds face f, so the tree gets one box per triangle, in face order.
    for (uint32_t f = 0; f < sphere->GetFaceCount(); ++f)
        boxes[f].SetFromTriangle(sphere->Positions()[sphere->GetFaceVertex(f, 0)],
                                 sphere->Positions()[sphere->GetFaceVertex(f, 1)],
                                 sphere->Positions()[sphere->GetFaceVertex(f, 2)]);
    std::vector<BSPNode> nodes;
    for (auto _ : state)
        CalculateBSPTreeBottomUp(boxes.data(), int(boxes.size()), nodes);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(boxes.size()));
}
BENCHMARK(BM_BottomUpTreeOfSphereFaces)->Unit(benchmark::kMillisecond);

void BM_RawVertexCacheFifo(benchmark::State& state)
{
    const bool smallCache = state.range(0) != 0;
    std::unique_ptr<CMeshGeometry> sphere = SmallSphere();
    std::vector<uint32_t> indices;
    // Flattens the faces to three position indices each, 60,000 in all. Corners that share a
    // position count as one vertex here, whereas the ordering benchmark above scores the sections'
    // own corners.
    for (uint32_t f = 0; f < sphere->GetFaceCount(); ++f)
        for (uint32_t k = 0; k < 3; ++k)
            indices.push_back(sphere->GetFaceVertex(f, k));
    // A separate destination leaves the input order intact, so each iteration does the same work
    // and the input can still be scored afterwards.
    std::vector<uint32_t> ordered(indices.size());
    for (auto _ : state)
    {
        meshopt_optimizeVertexCacheFifo(ordered.data(), indices.data(), indices.size(),
                                        sphere->GetVertexCount(), smallCache ? 24 : 1024);
        benchmark::DoNotOptimize(ordered.data());
    }
    meshopt_VertexCacheStatistics before =
        meshopt_analyzeVertexCache(indices.data(), indices.size(), sphere->GetVertexCount(), 24, 0, 0);
    // Scored at 24 entries even when the order was made for 1024, which shows what the larger
    // target costs on a small cache.
    meshopt_VertexCacheStatistics after =
        meshopt_analyzeVertexCache(ordered.data(), ordered.size(), sphere->GetVertexCount(), 24, 0, 0);
    state.counters["acmr24_input"] = before.acmr;
    state.counters["acmr24"] = after.acmr;
}
BENCHMARK(BM_RawVertexCacheFifo)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
