// Mesh geometry: its record against a raw copy of the same bytes, the adjacency and face-group
// builds, and the normal-code search.
#include "core/IOStream.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{

// 2 x 250 x 200 = 100,000 faces.
const CMeshGeometry& Sphere()
{
    static const std::unique_ptr<CMeshGeometry> sphere = BuildSphereGeometry(1.0f, 201, 250);
    return *sphere;
}

const std::vector<uint8_t>& SphereRecord()
{
    static const std::vector<uint8_t> bytes = []
    {
        CMemoryIOStream writer;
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
        CMemoryIOStream writer;
        benchmark::DoNotOptimize(sphere.Serialize(writer, true));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SphereRecord().size()));
}
BENCHMARK(BM_WriteSphereRecord)->Unit(benchmark::kMillisecond);

void BM_ReadSphereRecord(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = SphereRecord();
    for (auto _ : state)
    {
        CMemoryIOStream reader;
        reader.SetBuffer(bytes.data(), int32_t(bytes.size()), false);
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
        std::vector<uint8_t> copy(bytes.size());
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_RawCopySphereRecord)->Unit(benchmark::kMillisecond);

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
    state.counters["groups"] = sphere->GetFaceGroups()->GetGroupCount();
}
BENCHMARK(BM_BuildFaceGroups)->Unit(benchmark::kMillisecond);

void BM_FindNearestNormalCode(benchmark::State& state)
{
    std::mt19937 engine(5);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<C3DVector> vectors(256);
    for (C3DVector& v : vectors)
    {
        v = C3DVector(d(engine), d(engine), d(engine));
        v.Normalize();
    }
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(FindNearestNormalCode(vectors[i++ & 255]));
}
BENCHMARK(BM_FindNearestNormalCode);

} // namespace
