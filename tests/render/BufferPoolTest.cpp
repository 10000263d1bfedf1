/*
 * Checks how a rasterizer's buffer pool packs many geometries into shared vertex and index
 * buffers. A test builds sources of chosen vertex and face counts, queues them as batches and
 * processes the queue. It then reads the result from the handles and first vertex and face written
 * back into the geometry, from the recorded device calls, or from bytes read through a lock.
 * Sources must be queued before the pending uploads are processed, and geometry changes must come
 * before the upload that should carry them. The cases cover merging, appending, limits, release,
 * re-upload, failed creation and rewriting in place.
 */
#include "render/BufferPool.h"
#include "support/RecordingFixture.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableSource.h"

#include <cfloat>
#include <cstring>

namespace
{

// A geometry of given counts; with sections it holds one section of float vertices at x = vertex.
class CountGeometry : public CGeometryBuffer
{
public:
    CountGeometry(uint32_t vertices, uint32_t faces, bool sections)
        : m_vertices(vertices), m_faces(faces), m_sections(sections)
    {
    }
    void GetVertexPosition(uint32_t v, C3DVector& out) const override
    {
        // The x value names the vertex, so a read-back shows which vertex landed where; vertex 2
        // with a shift of 100 reads 102.
        out = C3DVector(float(v) + m_shift, 0, 0);
    }
    void GetNormal(uint32_t, C3DVector& out) const override { out = C3DVector(0, 0, 1); }
    uint32_t GetFaceCount() const override { return m_faces; }
    uint32_t GetVertexCount() const override { return m_vertices; }
    uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const override
    {
        // The modulo keeps indices inside the geometry even with more faces than vertices. Face 0
        // of a 3-vertex geometry gives 0, 1, 2 and face 1 gives 1, 2, 0. It needs at least one
        // vertex when called.
        return (face + corner) % m_vertices;
    }
    uint32_t GetNormalCount() const override { return 1; }
    uint32_t GetFaceCornerNormal(uint32_t, uint32_t) const override { return 0; }
    void GetChannelIds(std::vector<uint32_t>&) const override {}
    uint32_t GetChannelEntryCount(uint32_t) const override { return 0; }
    int32_t GetFaceCornerUV(uint32_t, uint32_t, uint32_t) const override { return -1; }
    uint32_t GetSectionCount() const override { return m_sections ? 1 : 0; }
    uint32_t GetSectionFaceCount(uint32_t) const override { return m_faces; }
    uint32_t GetSectionVertexCount(uint32_t) const override { return m_vertices; }

    // Public so that a test can move the vertices after construction; buffers already filled keep
    // the old x until the source is uploaded again, which tells rewritten vertices from untouched
    // ones.
    float m_shift = 0.0f;

private:
    uint32_t m_vertices;
    uint32_t m_faces;
    bool m_sections;
};

// Fixture that owns a rasterizer on the recording device and the sources made for it. The pool
// belongs to the rasterizer, so Pool() must not be called once the rasterizer is reset.
class BufferPoolTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        m_rasterizer = std::make_unique<CD3DRasterizer>();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use the
        // rasterizer without checking it.
        ASSERT_TRUE(m_rasterizer->Init(nullptr, Video(false, 640, 480), false, true));
    }
    void TearDown() override
    {
        // The sources go while the rasterizer still exists, and the base fixture is torn down last
        // because it was set up first.
        m_sources.clear();
        m_rasterizer.reset();
        RecordingTest::TearDown();
    }
    // Returns a borrowed pointer that stays valid until TearDown: growth of m_sources moves the
    // unique_ptrs, not the sources. Sources made here share one shader, so shader differences
    // never keep them in separate groups.
    CRenderableSource* Source(uint32_t vertices, uint32_t faces, bool sections = false, uint32_t flags = 0)
    {
        auto source = std::make_unique<CRenderableSource>();
        source->SetGeometry(new CountGeometry(vertices, faces, sections), true);
        source->m_shaderLODs.push_back({m_rasterizer->FindShader(SHADER_SOURCE), FLT_MAX});
        source->m_flags = flags;
        // Marks the geometry as waiting for an upload, the same state that ReleaseDeviceObjects
        // puts uploaded sources back into.
        source->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        m_sources.push_back(std::move(source));
        return m_sources.back().get();
    }
    CBufferPool& Pool() { return m_rasterizer->GetBufferPool(); }
    static const CGeometryBuffer& G(const CRenderableSource* source) { return *source->GetGeometryBuffer(); }
    void Upload(const SourceBatch& batch)
    {
        Pool().AddBatch(batch);
        Pool().ProcessPendingUploads();
    }
    // The vertex buffer's bytes of a source, read back through a lock.
    std::vector<uint8_t> VertexBytes(CRenderableSource* source, uint32_t first, uint32_t count)
    {
        platform::IDirect3DVertexBuffer9* vb = nullptr;
        platform::IDirect3DIndexBuffer9* ib = nullptr;
        GetSourceBuffers(Pool(), source, vb, ib);
        // Vertices are 32 bytes apart. The buffer starts zeroed, so a missing buffer or failed
        // lock yields x = 0; tests therefore look for nonzero values too. The first vertex counts
        // from the start of the shared buffer, not from the source.
        std::vector<uint8_t> bytes(size_t(count) * 32);
        void* data = nullptr;
        if (vb && platform::SUCCEEDED(vb->Lock(first * 32, count * 32, &data, 0)))
        {
            std::memcpy(bytes.data(), data, bytes.size());
            vb->Unlock();
        }
        return bytes;
    }
    static float X(const std::vector<uint8_t>& bytes, uint32_t vertex)
    {
        float x;
        // The position's x is the first float of a vertex. Copying it out avoids reading a float
        // through a byte pointer.
        std::memcpy(&x, bytes.data() + vertex * 32, 4);
        return x;
    }

    std::unique_ptr<CD3DRasterizer> m_rasterizer;
    std::vector<std::unique_ptr<CRenderableSource>> m_sources;
};

} // namespace

TEST_F(BufferPoolTest, FormatsAreRegisteredInIdOrderWithDeclarations)
{
    for (int32_t id = 0; id < BUFFER_FORMAT_COUNT; ++id)
    {
        ASSERT_NE(Pool().GetFormat(id), nullptr);
        EXPECT_EQ(Pool().GetFormat(id)->GetFormatId(), id);
        // The expected ids are 2, 3 and everything from 10 up; the rest must report a null
        // declaration.
        bool declared = id == 2 || id == 3 || id >= 10;
        EXPECT_EQ(Pool().GetFormat(id)->GetDeclaration() != nullptr, declared) << id;
    }
}

TEST_F(BufferPoolTest, ThreeLargeSourcesBecomeTwoUnmergedJobs)
{
    // The first two total 60000 vertices and share a job. The third would bring it to 90000,
    // beyond what 16-bit indices reach, so it starts again at vertex 0 in job 1.
    SourceBatch batch{Source(30000, 15000), Source(30000, 15000), Source(30000, 15000)};
    Upload(batch);
    EXPECT_EQ(G(batch[0]).m_batchHandle, 0);
    EXPECT_EQ(G(batch[1]).m_batchHandle, 0);
    EXPECT_EQ(G(batch[1]).m_firstVertex, 30000u);
    EXPECT_EQ(G(batch[1]).m_firstFace, 15000u);
    EXPECT_EQ(G(batch[2]).m_batchHandle, 1);
    EXPECT_EQ(G(batch[2]).m_secondBatchHandle, 1);
    EXPECT_EQ(G(batch[2]).m_firstVertex, 0u);
    EXPECT_EQ(Pool().GetRegisteredSources().size(), 3u);
    EXPECT_FALSE(m_rasterizer->NeedsSoftwareDraw(batch[0]));
}

TEST_F(BufferPoolTest, SmallBatchesOfOneFormatMergeIntoOneJob)
{
    CRenderableSource* a = Source(100, 50);
    CRenderableSource* b = Source(200, 60);
    // Cleared after the sources are made, so the count below covers just the uploads. One creation
    // shows that the batches were joined before the buffer was made, not appended by growing it.
    platform::GetRecordingLog().clear();
    Pool().AddBatch({a});
    Pool().AddBatch({b});
    Pool().ProcessPendingUploads();
    EXPECT_EQ(G(b).m_batchHandle, G(a).m_batchHandle);
    EXPECT_EQ(G(b).m_firstVertex, 100u);
    EXPECT_EQ(G(b).m_firstFace, 50u);
    EXPECT_EQ(Count("CreateVertexBuffer"), 1u);
}

TEST_F(BufferPoolTest, AppendingStopsAtTheVertexAndTriangleLimits)
{
    struct Case
    {
        uint32_t firstVertices, firstTriangles, vertices, triangles;
        bool sameVertexBuffer, sameIndexBuffer;
    };
    // Totals must stay below 65535 vertices and 21845 triangles (65535 indices). 65434 + 100 =
    // 65534 fits, 65435 + 100 = 65535 does not; 21800 + 44 = 21844 fits, 21800 + 45 = 21845 does
    // not. The two buffers are judged separately, so a source can share one and not the other.
    const Case cases[] = {{65434, 10, 100, 10, true, true},
                          {65435, 10, 100, 10, false, true},
                          {100, 21800, 100, 44, true, true},
                          {100, 21800, 100, 45, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.firstVertices * 100000 + c.triangles);
        // Drops the previous case's buffers, which could otherwise take in this case's first
        // source.
        Pool().ReleaseBuffers(false);
        CRenderableSource* first = Source(c.firstVertices, c.firstTriangles);
        Upload({first});
        CRenderableSource* second = Source(c.vertices, c.triangles);
        Upload({second});
        EXPECT_EQ(G(second).m_batchHandle == G(first).m_batchHandle, c.sameVertexBuffer);
        EXPECT_EQ(G(second).m_secondBatchHandle == G(first).m_secondBatchHandle, c.sameIndexBuffer);
        if (c.sameVertexBuffer)
        {
            EXPECT_EQ(G(second).m_firstVertex, c.firstVertices);
        }
        if (c.sameIndexBuffer)
        {
            EXPECT_EQ(G(second).m_firstFace, c.firstTriangles);
        }
    }
}

TEST_F(BufferPoolTest, GrowingKeepsTheOldContents)
{
    CRenderableSource* first = Source(4, 2, true);
    Upload({first});
    CRenderableSource* second = Source(3, 1, true);
    // Set before the upload, because the vertices are read from the geometry while uploading.
    static_cast<CountGeometry*>(second->GetGeometryBuffer())->m_shift = 100.0f;
    Upload({second});
    ASSERT_EQ(G(second).m_batchHandle, G(first).m_batchHandle);
    // The first source holds vertices 0 to 3 and the second 4 to 6, so vertex 4 is the second's
    // vertex 0 at 100 and vertex 6 its vertex 2 at 102.
    auto bytes = VertexBytes(first, 0, 7);
    EXPECT_EQ(X(bytes, 3), 3.0f);
    EXPECT_EQ(X(bytes, 4), 100.0f);
    EXPECT_EQ(X(bytes, 6), 102.0f);
    // The second source's indices count from its vertex base.
    platform::IDirect3DVertexBuffer9* vb = nullptr;
    platform::IDirect3DIndexBuffer9* ib = nullptr;
    GetSourceBuffers(Pool(), second, vb, ib);
    ASSERT_NE(ib, nullptr);
    void* data = nullptr;
    // A triangle takes 6 bytes, so this skips the first source's two triangles. The second's face
    // 0, 1, 2 must read 4, 5, 6 after adding its base of 4.
    ASSERT_TRUE(platform::SUCCEEDED(ib->Lock(2 * 6, 6, &data, 0)));
    const auto* indices = static_cast<const uint16_t*>(data);
    EXPECT_EQ(indices[0], 4);
    EXPECT_EQ(indices[1], 5);
    EXPECT_EQ(indices[2], 6);
    ib->Unlock();
}

TEST_F(BufferPoolTest, DefaultPoolFlagGoesToListBAndTheDefaultPool)
{
    CRenderableSource* managed = Source(10, 5);
    CRenderableSource* defaulted = Source(10, 5, false, SOURCE_FLAG_DEFAULT_POOL);
    platform::GetRecordingLog().clear();
    Pool().AddBatch({managed});
    Pool().AddBatch({defaulted});
    EXPECT_EQ(Pool().GetPendingA().size(), 1u);
    EXPECT_EQ(Pool().GetPendingB().size(), 1u);
    Pool().ProcessPendingUploads();
    auto calls = platform::GetRecordedCalls("CreateVertexBuffer");
    ASSERT_EQ(calls.size(), 2u);
    // Pool 0 is the default pool and 1 the managed one. The managed source was queued first, yet
    // the default one is created first: list B is processed before list A.
    EXPECT_NE(calls[0].find("pool=0"), std::string::npos);
    EXPECT_NE(calls[1].find("pool=1"), std::string::npos);
    EXPECT_NE(calls[0].find("usage=8"), std::string::npos);
    EXPECT_FALSE(Pool().HasPendingUploads());
}

TEST_F(BufferPoolTest, APendingSourceReleasedBeforeUploadLeavesItsBatch)
{
    CRenderableSource* a = Source(10, 5);
    CRenderableSource* b = Source(10, 5);
    Pool().AddBatch({a, b});
    m_rasterizer->ReleaseRenderableSource(a);
    EXPECT_EQ(G(a).m_batchHandle, GEOMETRY_BATCH_NONE);
    EXPECT_EQ(G(a).m_secondBatchHandle, GEOMETRY_BATCH_NONE);
    Pool().ProcessPendingUploads();
    EXPECT_EQ(G(a).m_batchHandle, GEOMETRY_BATCH_NONE);
    EXPECT_EQ(G(b).m_batchHandle, 0);
    // With a gone from the batch, b starts at 0; had a kept its place, b would start at 10.
    EXPECT_EQ(G(b).m_firstVertex, 0u);
    EXPECT_TRUE(m_rasterizer->NeedsSoftwareDraw(a));
    // Released after its upload: out of the set, no buffers.
    m_rasterizer->ReleaseRenderableSource(b);
    EXPECT_TRUE(Pool().GetRegisteredSources().empty());
    EXPECT_EQ(G(b).m_batchHandle, GEOMETRY_BATCH_NONE);
}

TEST_F(BufferPoolTest, ReleaseWithQueueAgainUploadsGroupsAtTheNextScene)
{
    CRenderableSource* a = Source(10, 5, true);
    CRenderableSource* b = Source(10, 5, true);
    // The 20 vertices of a and b plus 65530 make 65550, past the limit, so c needs a second
    // buffer.
    CRenderableSource* c = Source(65530, 5);
    Upload({a, b});
    Upload({c});
    ASSERT_EQ(G(a).m_batchHandle, 0);
    ASSERT_EQ(G(c).m_batchHandle, 1);
    m_rasterizer->ReleaseDeviceObjects();
    for (CRenderableSource* s : {a, b, c})
    {
        EXPECT_EQ(G(s).m_batchHandle, GEOMETRY_BATCH_WAITING);
        EXPECT_EQ(G(s).m_firstVertex, 0u);
    }
    // a and b shared a buffer and shader: one group; c another.
    EXPECT_EQ(Pool().GetPendingA().size(), 2u);
    EXPECT_TRUE(Pool().GetRegisteredSources().empty());
    m_rasterizer->CreateDeviceObjects();
    // No explicit processing here: starting the scene has to upload the queued groups.
    ASSERT_TRUE(m_rasterizer->BeginScene());
    m_rasterizer->EndScene();
    EXPECT_FALSE(Pool().HasPendingUploads());
    // The new handle numbers are not fixed by the test, just that each source has a buffer and
    // that a and b still share one.
    EXPECT_GE(G(a).m_batchHandle, 0);
    EXPECT_EQ(G(b).m_batchHandle, G(a).m_batchHandle);
    EXPECT_GE(G(c).m_batchHandle, 0);
    EXPECT_EQ(Pool().GetRegisteredSources().size(), 3u);
    auto bytes = VertexBytes(b, G(b).m_firstVertex, 10);
    EXPECT_EQ(X(bytes, 9), 9.0f);
}

TEST_F(BufferPoolTest, AFailedBufferLogsSkipsTheJobAndSetsTheFlag)
{
    Config().answers["CreateVertexBuffer"] = {platform::D3DERR_OUTOFVIDEOMEMORY};
    test::LogCapture log;
    CRenderableSource* a = Source(10, 5);
    Upload({a});
    EXPECT_TRUE(log.Contains("Not Enough Video Memory for Vertex Buffer!\n"));
    EXPECT_TRUE(log.Contains("Direct3D does not have enough display memory to perform the operation.\n"));
    EXPECT_TRUE(m_rasterizer->IsOutOfVideoMemory());
    // A failed source stays waiting and registered, unlike one that is too large, which ends with
    // no handle and no registration.
    EXPECT_EQ(G(a).m_batchHandle, GEOMETRY_BATCH_WAITING);
    EXPECT_EQ(Pool().GetRegisteredSources().count(a), 1u);
    Config().answers["CreateIndexBuffer"] = {platform::D3DERR_OUTOFVIDEOMEMORY};
    CRenderableSource* b = Source(10, 5);
    Upload({b});
    EXPECT_TRUE(log.Contains("Not Enough Video Memory for Index Buffer!\n"));
    m_rasterizer->ReleaseDeviceObjects();
    EXPECT_FALSE(m_rasterizer->IsOutOfVideoMemory());
}

TEST_F(BufferPoolTest, ASourceBeyondSixteenBitIndicesKeepsNoBuffers)
{
    test::LogCapture log;
    CRenderableSource* big = Source(70000, 100);
    CRenderableSource* small = Source(10, 5);
    Upload({big, small});
    EXPECT_EQ(G(big).m_batchHandle, GEOMETRY_BATCH_NONE);
    EXPECT_TRUE(m_rasterizer->NeedsSoftwareDraw(big));
    EXPECT_TRUE(log.Contains("CBufferPool: source of 70000 vertices is too large for the shared buffers\n"));
    // The oversized source comes first in the batch, yet the small one still gets job 0, so
    // skipping one source does not drop the others.
    EXPECT_EQ(G(small).m_batchHandle, 0);
    EXPECT_EQ(Pool().GetRegisteredSources().count(big), 0u);
}

TEST_F(BufferPoolTest, MergingStopsBeforeSixteenBitIndicesOverflow)
{
    // Triangles fit one job (2 x 10) but vertices would pass 65535.
    CRenderableSource* a = Source(40000, 10);
    CRenderableSource* b = Source(40000, 10);
    Pool().AddBatch({a});
    Pool().AddBatch({b});
    Pool().ProcessPendingUploads();
    EXPECT_NE(G(a).m_batchHandle, G(b).m_batchHandle);
    EXPECT_EQ(G(b).m_firstVertex, 0u);
}

TEST_F(BufferPoolTest, SectionsAndVertexRangesAreRewrittenInPlace)
{
    CRenderableSource* neighbour = Source(5, 2, true);
    CRenderableSource* source = Source(6, 3, true);
    Upload({neighbour, source});
    auto* geometry = static_cast<CountGeometry*>(source->GetGeometryBuffer());
    geometry->m_shift = 50.0f;
    // The source sits at vertices 5 to 10 of the shared buffer. The range {1, 2} rewrites its
    // vertices 1 and 2; {4, 9} leaves even vertex 4 alone, although that vertex exists, since the
    // range is not clipped.
    m_rasterizer->UpdateRenderableSourceVertices(source, 0, {{1, 2}, {4, 9}});
    auto bytes = VertexBytes(source, 5, 6);
    EXPECT_EQ(X(bytes, 0), 0.0f);
    EXPECT_EQ(X(bytes, 1), 51.0f);
    EXPECT_EQ(X(bytes, 2), 52.0f);
    EXPECT_EQ(X(bytes, 3), 3.0f);
    EXPECT_EQ(X(bytes, 4), 4.0f); // the range past the section is skipped
    geometry->m_shift = 70.0f;
    m_rasterizer->UploadRenderableSource(source, {0});
    bytes = VertexBytes(source, 5, 6);
    EXPECT_EQ(X(bytes, 5), 75.0f);
    EXPECT_EQ(X(VertexBytes(neighbour, 0, 5), 4), 4.0f);
    // Nothing is locked for an empty list or a source without buffers.
    size_t locks = Count("VertexBuffer Lock");
    m_rasterizer->UploadRenderableSource(source, {});
    CRenderableSource* waiting = Source(3, 1, true);
    m_rasterizer->UploadRenderableSource(waiting, {0});
    EXPECT_EQ(Count("VertexBuffer Lock"), locks);
}

TEST_F(BufferPoolTest, DestroyingTheRasterizerLeavesPendingSourcesWithoutBuffers)
{
    CRenderableSource* uploaded = Source(10, 5);
    Upload({uploaded});
    CRenderableSource* pending = Source(10, 5);
    Pool().AddBatch({pending});
    // The sources outlive the rasterizer here, so both the uploaded and the still queued geometry
    // must lose their handles. TearDown's later reset of the empty pointer does nothing.
    m_rasterizer.reset();
    EXPECT_EQ(G(uploaded).m_batchHandle, GEOMETRY_BATCH_NONE);
    EXPECT_EQ(G(pending).m_batchHandle, GEOMETRY_BATCH_NONE);
}
