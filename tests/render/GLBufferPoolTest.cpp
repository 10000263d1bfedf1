// Meshes drawn from the shared vertex and index buffers on the OpenGL back end, checked against the
// same triangles drawn as screen triangles.
#include "support/GLFixture.h"

#include "core/Camera.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableSource.h"
#include "render/BufferPool.h"

#include <cfloat>
#include <cstring>
#include <memory>

using namespace platform;

namespace
{

// Coverage compares the whole 32-bit word with this grey, alpha included, so a mesh shaded to
// exactly this value would count as not drawn.
constexpr uint32_t BACKGROUND = 0xFF808080u;
// Window edge in pixels. The window, the box given to SetCamera and the pixel mapping in
// DrawAsScreenTriangles all use it and have to agree, or the two drawings would no longer line up.
constexpr uint32_t SIZE = 64;

// One section of float vertices facing the camera (normal toward -x).
class TriangleGeometry : public CGeometryBuffer
{
public:
    // `faces` is a flat list of vertex indices, three per triangle. They are used unchecked, so
    // each must be below the number of positions.
    TriangleGeometry(std::vector<C3DVector> positions, std::vector<uint16_t> faces)
        : m_positions(std::move(positions)), m_faces(std::move(faces))
    {
    }
    void GetVertexPosition(uint32_t v, C3DVector& out) const override { out = m_positions[v]; }
    void GetNormal(uint32_t, C3DVector& out) const override { out = C3DVector(-1, 0, 0); }
    uint32_t GetFaceCount() const override { return uint32_t(m_faces.size() / 3); }
    uint32_t GetVertexCount() const override { return uint32_t(m_positions.size()); }
    uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const override
    {
        // For the quad {0, 1, 2, 0, 2, 3}, corner 2 of face 1 reads entry 5, which is vertex 3.
        return m_faces[face * 3 + corner];
    }
    // One normal serves the whole mesh: the count of 1 goes with GetFaceCornerNormal answering
    // index 0 for every corner.
    uint32_t GetNormalCount() const override { return 1; }
    uint32_t GetFaceCornerNormal(uint32_t, uint32_t) const override { return 0; }
    // No texture channels: the list is left as it came, the entry count is zero and a corner's UV
    // index is -1.
    void GetChannelIds(std::vector<uint32_t>&) const override {}
    uint32_t GetChannelEntryCount(uint32_t) const override { return 0; }
    int32_t GetFaceCornerUV(uint32_t, uint32_t, uint32_t) const override { return -1; }
    // The single section spans the mesh, so the per-section counts below simply repeat the totals.
    uint32_t GetSectionCount() const override { return 1; }
    uint32_t GetSectionFaceCount(uint32_t) const override { return GetFaceCount(); }
    uint32_t GetSectionVertexCount(uint32_t) const override { return GetVertexCount(); }

    // Public because DrawAsScreenTriangles reads the positions and indices directly instead of
    // going through the interface.
    std::vector<C3DVector> m_positions;
    std::vector<uint16_t> m_faces;
};

// Draws one source by two routes and compares which pixels each touched. Scene has to run before
// either draw: it clears the back buffer and sets the transforms that DrawAsScreenTriangles later
// reads back from the device.
class GLBufferPoolTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
    }
    void TearDown() override
    {
        // The rasterizer is a member and outlives this function, so its device objects are
        // released by hand before the base class tears down. The sources go first, and an open
        // scene is closed before the release.
        m_sources.clear();
        if (m_rasterizer.IsInScene())
            m_rasterizer.EndScene();
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }
    // The returned pointer stays owned by m_sources. It remains valid when the vector grows,
    // because only the unique_ptr moves, and dies in TearDown.
    CRenderableSource* Source(std::vector<C3DVector> positions, std::vector<uint16_t> faces)
    {
        auto source = std::make_unique<CRenderableSource>();
        source->SetGeometry(new TriangleGeometry(std::move(positions), std::move(faces)), true);
        source->m_shaderLODs.push_back({m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX});
        // Callers hand the source straight to AddBatch, so the waiting mark is set here.
        source->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        m_sources.push_back(std::move(source));
        return m_sources.back().get();
    }
    // Restarts the scene, closing one that is still open. Besides giving an empty picture, this is
    // the step after AddBatch that the pool test relies on before it looks at handles and offsets.
    void Scene()
    {
        if (m_rasterizer.IsInScene())
            m_rasterizer.EndScene();
        ASSERT_TRUE(m_rasterizer.BeginScene());
        m_rasterizer.Clear(true, true, BACKGROUND);
        CCamera camera;
        m_rasterizer.SetCamera(camera, CBox(C3DVector(0, 0, 0), C3DVector(SIZE, SIZE, 1)));
        m_rasterizer.SetWorldTransform(nullptr);
        // With culling off the winding of the test triangles cannot make one route drop a face
        // that the other draws.
        m_rasterizer.EnableCulling(false);
    }
    void DrawFromPool(CRenderableSource* source)
    {
        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DIndexBuffer9* ib = nullptr;
        GetSourceBuffers(m_rasterizer.GetBufferPool(), source, vb, ib);
        ASSERT_NE(vb, nullptr);
        ASSERT_NE(ib, nullptr);
        m_rasterizer.BindShaderAndStreams(m_rasterizer.FindShader(SHADER_SOURCE), vb, ib);
        const CGeometryBuffer& g = *source->GetGeometryBuffer();
        // The base vertex is 0, so the pooled indices count from the start of the shared buffer,
        // not from the mesh. A mesh with first vertex 3, four vertices and first face 1 uses
        // indices 3 to 6 and starts at index 3.
        ASSERT_TRUE(SUCCEEDED(m_rasterizer.GetDevice().GetDevice()->DrawIndexedPrimitive(
            D3DPT_TRIANGLELIST, 0, g.m_firstVertex, g.GetVertexCount(), g.m_firstFace * 3,
            g.GetFaceCount())));
    }
    // The source's triangles projected with the device's own transforms and drawn as screen triangles.
    void DrawAsScreenTriangles(const CRenderableSource* source)
    {
        // Reading the matrices back, rather than computing them anew, leaves the vertex route as
        // the difference under test.
        IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
        D3DMATRIX world, view, projection;
        device->GetTransform(D3DTS_WORLD, world);
        device->GetTransform(D3DTS_VIEW, view);
        device->GetTransform(D3DTS_PROJECTION, projection);
        // The cast is unchecked. It holds because Source puts nothing but TriangleGeometry into a
        // source.
        const auto& g = static_cast<const TriangleGeometry&>(*source->GetGeometryBuffer());
        std::vector<CScreenVertex> vertices;
        for (const C3DVector& p : g.m_positions)
        {
            float v[4] = {p.x, p.y, p.z, 1.0f};
            for (const D3DMATRIX* m : {&world, &view, &projection})
            {
                float out[4] = {};
                // Row-vector convention: column c of the result sums v[r] * m[r][c], so the order
                // is world, view, projection. The sum goes to a separate array because each column
                // still needs the old v.
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 4; ++r)
                        out[c] += v[r] * m->m[r][c];
                std::copy(out, out + 4, v);
            }
            CScreenVertex s;
            // Divides by w, then maps -1..1 to pixels: x = 0 lands on 32. The y axis is flipped,
            // so +1 becomes row 0 and -1 becomes 64. The points must lie ahead of the camera,
            // since w is the divisor.
            s.m_x = (v[0] / v[3] + 1.0f) * 0.5f * SIZE;
            s.m_y = (1.0f - v[1] / v[3]) * 0.5f * SIZE;
            // The positions are already in pixels, so depth is a constant inside the 0..1 range
            // and the reciprocal w is 1.
            s.m_z = 0.5f;
            s.m_rhw = 1.0f;
            s.m_diffuse = 0xFFFFFFFFu;
            s.m_specular = 0xFF000000u;
            vertices.push_back(s);
        }
        m_rasterizer.DrawScreenTriangles(vertices.data(), int32_t(vertices.size()), g.m_faces.data(),
                                         int32_t(g.GetFaceCount()), nullptr, nullptr, 1.0f);
    }
    std::vector<bool> Coverage()
    {
        // Row by row, so pixel (x, y) is entry y * 64 + x and two masks can be compared entry by
        // entry.
        std::vector<bool> covered;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                covered.push_back(ReadBackBuffer(m_rasterizer, x, y) != BACKGROUND);
        return covered;
    }
    static size_t Count(const std::vector<bool>& mask)
    {
        return size_t(std::count(mask.begin(), mask.end(), true));
    }

    CD3DRasterizer m_rasterizer;
    // Batches hold raw pointers to these sources, so they are kept alive until TearDown.
    std::vector<std::unique_ptr<CRenderableSource>> m_sources;
};

} // namespace

TEST_F(GLBufferPoolTest, PooledMeshMatchesItsScreenTriangles)
{
    // Ten units ahead (x forward, y left, z up): a neighbour uploaded first, then the mesh, which
    // grows the same buffers.
    CRenderableSource* neighbour = Source({{5, 2, 2}, {5, -1, 2}, {5, 2, -1}}, {0, 1, 2});
    m_rasterizer.GetBufferPool().AddBatch({neighbour});
    // Starting a scene here places the neighbour before the mesh is queued, which fixes the order
    // in the buffers.
    Scene();
    CRenderableSource* mesh =
        Source({{10, 1, -1}, {10, -2, -1}, {10, -2, -3}, {10, 1, -3}}, {0, 1, 2, 0, 2, 3});
    m_rasterizer.GetBufferPool().AddBatch({mesh});
    Scene();
    // Equal handles show that both share one batch. The neighbour's three vertices and one face
    // come first, so the mesh starts at vertex 3 and face 1.
    ASSERT_EQ(mesh->GetGeometryBuffer()->m_batchHandle, neighbour->GetGeometryBuffer()->m_batchHandle);
    ASSERT_EQ(mesh->GetGeometryBuffer()->m_firstVertex, 3u);
    ASSERT_EQ(mesh->GetGeometryBuffer()->m_firstFace, 1u);

    // The neighbour is drawn as well, to show that growing the buffers kept the data uploaded
    // earlier.
    for (CRenderableSource* source : {mesh, neighbour})
    {
        SCOPED_TRACE(source == mesh ? "mesh" : "neighbour");
        Scene();
        DrawFromPool(source);
        std::vector<bool> pooled = Coverage();
        Scene();
        DrawAsScreenTriangles(source);
        std::vector<bool> screen = Coverage();
        // Guards the comparison: two empty masks would agree perfectly and prove nothing.
        ASSERT_GT(Count(screen), 20u) << Count(pooled);
        // Counts pixels covered by just one route. The limit is a fifth of the reference in whole
        // numbers: with 100 reference pixels, 20 may differ.
        size_t differing = 0;
        for (size_t i = 0; i < pooled.size(); ++i)
            differing += pooled[i] != screen[i];
        // Edge pixels may round differently between the two paths.
        EXPECT_LE(differing, Count(screen) / 5) << Count(pooled) << " vs " << Count(screen);
    }
}

TEST_F(GLBufferPoolTest, DeclarationColoursReachThePipelineInDeliveryOrder)
{
    Scene();
    IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
    D3DMATRIX identity;
    // Replaces the camera transforms from Scene, so that the positions below reach the clipper as
    // written.
    for (auto state : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
        device->SetTransform(state, identity);
    // The pixel is compared for exact equality, so lighting and fog, which could change the
    // colour, are off. Stage 0 then passes the vertex colour and alpha through unmodified.
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_FOGENABLE, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);

    // A clip-space triangle over the left half and the centre, its colour word 0xFF102030.
    struct Vertex
    {
        // The declaration below depends on this layout: three floats put the colour at byte 12,
        // and the stride is 16.
        float x, y, z;
        uint32_t color;
    };
    // The slanted edge runs from (-1, 3) to (1.5, -1). It crosses mid-height at x = 0.875, so
    // pixel (8, 32) is inside. Pixel (60, 4) sits near (0.89, 0.86), where the edge is already at
    // about 0.34, so it stays background.
    const Vertex vertices[3] = {
        {-1, -1, 0.5f, 0xFF102030u}, {-1, 3, 0.5f, 0xFF102030u}, {1.5f, -1, 0.5f, 0xFF102030u}};
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_TRUE(SUCCEEDED(device->CreateVertexBuffer(sizeof(vertices), 0x8, 0, D3DPOOL_MANAGED, &buffer)));
    void* data = nullptr;
    ASSERT_TRUE(SUCCEEDED(buffer->Lock(0, sizeof(vertices), &data, 0)));
    std::memcpy(data, vertices, sizeof(vertices));
    buffer->Unlock();
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_TRUE(SUCCEEDED(device->CreateVertexDeclaration(elements, &declaration)));
    D3DVERTEXELEMENT9 back[4];
    // Starts as the room in `back` and must return as 2: the end marker is not counted.
    uint32_t count = 4;
    ASSERT_TRUE(SUCCEEDED(declaration->GetDeclaration(back, count)));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(back[1].Type, D3DDECLTYPE_D3DCOLOR);
    device->SetStreamSource(0, buffer, 0, sizeof(Vertex));
    device->SetVertexDeclaration(declaration);
    ASSERT_TRUE(SUCCEEDED(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1)));
    // Takes the buffer off the stream before it is released below.
    device->SetStreamSource(0, nullptr, 0, 0);
    // The three colour bytes differ, so swapped red and blue would show as 0xFF302010.
    EXPECT_EQ(ReadBackBuffer(m_rasterizer, 8, 32), 0xFF102030u);
    EXPECT_EQ(ReadBackBuffer(m_rasterizer, 60, 4), BACKGROUND);
    declaration->Release();
    buffer->Release();

    // An unknown element type is refused.
    const D3DVERTEXELEMENT9 bad[] = {{0, 0, 13, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END};
    IDirect3DVertexDeclaration9* refused = nullptr;
    EXPECT_TRUE(FAILED(device->CreateVertexDeclaration(bad, &refused)));
    // A failed call must leave no object behind, since nothing here would release it.
    EXPECT_EQ(refused, nullptr);
}

TEST_F(GLBufferPoolTest, AMeshTreesNodesWithoutGeometryDoNotWaitInThePool)
{
    // A group node between two drawn parts, as interface meshes have: the pool forgets a source
    // through its geometry, so a node without any must not be left in the waiting batch, where it
    // would be read after its mesh is gone.
    auto part = std::make_unique<CRenderableSource>();
    part->SetGeometry(new TriangleGeometry({{5, 2, 2}, {5, -1, 2}, {5, 2, -1}}, {0, 1, 2}), true);
    // SetGeometry is never called on this one. All three are local rather than in m_sources, so
    // the test can destroy them before the next scene.
    auto group = std::make_unique<CRenderableSource>();
    auto other = std::make_unique<CRenderableSource>();
    other->SetGeometry(new TriangleGeometry({{6, 2, 2}, {6, -1, 2}, {6, 2, -1}}, {0, 1, 2}), true);
    std::vector<CRenderableSource*> tree{part.get(), group.get(), other.get()};
    // No scene has begun since, so what was queued is still pending when the lists are read.
    m_rasterizer.UploadRenderableSources(tree);

    const CBufferPool& pool = m_rasterizer.GetBufferPool();
    std::vector<CRenderableSource*> waiting;
    // Both pending lists are joined, so the check does not depend on which of them took the batch.
    for (const auto* list : {&pool.GetPendingA(), &pool.GetPendingB()})
        for (const SourceBatch& batch : *list)
            waiting.insert(waiting.end(), batch.begin(), batch.end());
    EXPECT_EQ(waiting, (std::vector<CRenderableSource*>{part.get(), other.get()}));

    // The mesh goes before the next scene; the pool keeps nothing of it.
    for (auto* source : {part.get(), group.get(), other.get()})
        m_rasterizer.ReleaseRenderableSource(source);
    // The objects are freed only after the rasterizer has let go of them. The scene that follows
    // is where a pointer left in the pool would be read.
    part.reset();
    group.reset();
    other.reset();
    Scene();
}
