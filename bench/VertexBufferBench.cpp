// Vertex-buffer formats and the shared buffer pool: packing 100,000 vertices in each packed format
// against copying the float vertices, and uploading 1,000 small sources in one scene on the
// recording device.
#include "app/Settings.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableSource.h"
#include "platform/d3d9/D3D9Recording.h"
#include "render/BufferPool.h"
#include "render/D3DRasterizer.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

// Times the packing of generated vertices through a buffer format's WriteVertex, a plain memory
// copy as the lower bound, and the pool's processing of queued uploads. The geometry behind the
// sources works out its answers from the index it is asked for, so no vertex arrays are read while
// packing. The upload benchmark swaps the process-wide Direct3D factory before it starts a
// rasterizer, and puts the former one back after the rasterizer is gone.
constexpr uint32_t VERTICES = 100000;

class BenchGeometry : public CGeometryBuffer
{
public:
    BenchGeometry(uint32_t vertices, uint32_t faces) : m_vertices(vertices), m_faces(faces) {}
    void GetVertexPosition(uint32_t v, C3DVector& out) const override
    {
        // Coordinates repeat with different periods and stay between 0 and 0.96; vertex 100 gives
        // 3, 11 and 17 hundredths.
        out = C3DVector(float(v % 97) * 0.01f, float(v % 89) * 0.01f, float(v % 83) * 0.01f);
    }
    void GetNormal(uint32_t, C3DVector& out) const override { out = C3DVector(0, 0, 1); }
    uint32_t GetFaceCount() const override { return m_faces; }
    uint32_t GetVertexCount() const override { return m_vertices; }
    uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const override
    {
        // Neighbouring faces share vertices: face 5 uses 5, 6 and 7. The remainder keeps the index
        // in range when faces outnumber vertices, and needs m_vertices above zero.
        return (face + corner) % m_vertices;
    }
    uint32_t GetNormalCount() const override { return 1; }
    uint32_t GetFaceCornerNormal(uint32_t, uint32_t) const override { return 0; }
    // There are no channels to walk: the list is left as passed, the entry count is 0 and a
    // corner's entry is -1. GetUV still answers for whatever entry it is given.
    void GetChannelIds(std::vector<uint32_t>&) const override {}
    uint32_t GetChannelEntryCount(uint32_t) const override { return 0; }
    int32_t GetFaceCornerUV(uint32_t, uint32_t, uint32_t) const override { return -1; }
    bool GetUV(uint32_t entry, C2DVector& out, uint32_t) const override
    {
        out = C2DVector(float(entry % 7) * 0.1f, float(entry % 5) * 0.1f);
        return true;
    }
    uint32_t GetSectionCount() const override { return 1; }
    uint32_t GetSectionFaceCount(uint32_t) const override { return m_faces; }
    uint32_t GetSectionVertexCount(uint32_t) const override { return m_vertices; }

private:
    uint32_t m_vertices;
    uint32_t m_faces;
};

void WriteVertices(benchmark::State& state)
{
    auto formats = CreateBufferFormats();
    // The benchmark argument is an index into the created formats, and the reference is valid only
    // while that vector lives.
    const CBufferInterface& format = *formats[size_t(state.range(0))];
    CRenderableSource source;
    source.SetGeometry(new BenchGeometry(VERTICES, 1), true);
    source.m_compression.m_positionOffset = C3DVector(1, 1, 1);
    source.m_compression.m_positionScale = C3DVector(1, 1, 1);
    std::vector<uint8_t> out(size_t(VERTICES) * format.GetStride());
    for (auto _ : state)
    {
        // The translator is made inside the timed loop, so its cost is spread over the 100,000
        // vertices of one pass.
        CVBTranslator translator(&source);
        for (uint32_t v = 0; v < VERTICES; ++v)
            format.WriteVertex(translator, 0, int32_t(v), out.data() + size_t(v) * format.GetStride());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTICES);
}
BENCHMARK(WriteVertices)
    ->ArgName("format")
    ->Arg(2)
    ->Arg(10)
    ->Arg(12)
    ->Arg(14)
    ->Arg(16)
    ->Arg(18)
    ->Arg(20)
    ->Arg(22);

// The floor: the same vertices already as floats, copied.
void CopyFloatVertices(benchmark::State& state)
{
    // Eight floats are 32 bytes a vertex, so one iteration copies 3.2 million bytes.
    std::vector<float> from(size_t(VERTICES) * 8, 0.5f);
    std::vector<float> to(from.size());
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
        benchmark::DoNotOptimize(to.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTICES);
}
BENCHMARK(CopyFloatVertices);

void UploadSmallSources(benchmark::State& state)
{
    platform::ResetRecording();
    // The factory has to be in place before Init, which is where the rasterizer gets its device.
    platform::Direct3DFactory previous = platform::SetDirect3DFactory(platform::CreateRecordingDirect3D);
    {
        // This scope destroys the sources first and the rasterizer after them, both before
        // ReleaseDirect3D runs below.
        CD3DRasterizer rasterizer;
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = 640;
        video.m_height = 480;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        if (!rasterizer.Init(nullptr, video, false, true))
        {
            state.SkipWithError("no recording rasterizer");
            return;
        }
        CShaderInterface* shader = rasterizer.FindShader(SHADER_SOURCE);
        std::vector<std::unique_ptr<CRenderableSource>> sources;
        for (int i = 0; i < 1000; ++i)
        {
            auto source = std::make_unique<CRenderableSource>();
            source->SetGeometry(new BenchGeometry(24, 12), true);
            source->m_shaderLODs.push_back({shader, FLT_MAX});
            sources.push_back(std::move(source));
        }
        for (auto _ : state)
        {
            // Outside the timing, the last iteration's buffers are dropped, the log is emptied so
            // that it does not grow with the run, and the sources are marked waiting and queued
            // again. Without this a second pass would have nothing to upload.
            state.PauseTiming();
            rasterizer.GetBufferPool().ReleaseBuffers(false);
            platform::GetRecordingLog().clear();
            for (auto& source : sources)
            {
                source->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
                rasterizer.GetBufferPool().AddBatch({source.get()});
            }
            state.ResumeTiming();
            rasterizer.GetBufferPool().ProcessPendingUploads();
        }
        rasterizer.GetBufferPool().ReleaseBuffers(false);
        // An item here is a source, not a vertex; one iteration covers 1,000 sources of 24
        // vertices.
        state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
    }
    ReleaseDirect3D();
    platform::SetDirect3DFactory(previous);
}
BENCHMARK(UploadSmallSources)->Unit(benchmark::kMillisecond);

} // namespace
