/*
 * Converts a small two-face mesh into packed vertex and index data and checks what the packed
 * geometry answers, stores and copies out. The fixture installs a recording Direct3D factory and
 * the packed-geometry factory, starts a rasterizer, and gives its source the compression and
 * materials the conversion reads. Most tests pass the mesh from MakeMesh to Convert and question
 * the geometry that comes back; others construct CVBGeometry or the translator directly. One test
 * goes further and checks the bytes that the buffer pool uploads for two sources sharing a batch.
 */
#include "mesh/VBGeometry.h"
#include "MeshTestUtil.h"
#include "app/Settings.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/RenderableSource.h"
#include "platform/d3d9/D3D9Recording.h"
#include "render/BufferPool.h"
#include "render/D3DDevice.h"
#include "render/D3DRasterizer.h"
#include "render/Shaders.h"

#include <cfloat>
#include <cstring>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// A source whose materials the test chooses.
class MaterialSource : public CRenderableSource
{
public:
    uint32_t GetMaterialCount() const override { return uint32_t(materials.size()); }
    // An index past the end gives null instead of reading outside the vector. The source keeps
    // ownership of what it returns.
    CMaterial* GetMaterial(uint32_t index) const override
    {
        return index < materials.size() ? materials[index].get() : nullptr;
    }
    std::vector<std::unique_ptr<CMaterial>> materials;
};

// The first two positions are opposite extremes, x -2 to 2, y -4 to 4 and z -8 to 8. The
// compression set in SetUp is made for exactly this extent, so a position outside it would need
// new values there.
const C3DVector kPositions[4] = {
    {-2.0f, -4.0f, -8.0f}, {2.0f, 4.0f, 8.0f}, {0.5f, -1.0f, 3.0f}, {1.0f, 2.0f, -3.0f}};

// Two faces sharing positions 0 and 2, each its own section with its own coordinates per corner:
// six section vertices, one per corner.
std::unique_ptr<CMeshGeometry> MakeMesh(bool withSections)
{
    auto g = meshtest::MakeGeometry({kPositions[0], kPositions[1], kPositions[2], kPositions[3]},
                                    {{0, 1, 2}, {0, 2, 3}});
    // Six entries for four positions: the coordinates are per corner, so the loops below fill one
    // entry for each of the 2 x 3 corners.
    CTexCoordChannel* channel = g->CreateChannel(0, TEXCOORD_FORMAT_FLOAT, 2, 6);
    for (uint32_t f = 0; f < 2; ++f)
    {
        channel->GetFace(f).m_texture = uint16_t(f);
        for (uint32_t k = 0; k < 3; ++k)
        {
            // Entries run straight through the faces, so corner 2 of face 1 uses entry 3 x 1 + 2 =
            // 5.
            channel->GetFace(f).m_corners[k] = uint16_t(3 * f + k);
            // Every entry gets its own u, and all values stay within -1 to 1. Entry 5 gets u = -1
            // + 1.5 = 0.5 and v = 0.9 - 0.5 = 0.4.
            channel->SetEntryUV(3 * f + k,
                                C2DVector(-1.0f + 0.3f * float(3 * f + k), 0.9f - 0.25f * float(k)));
        }
    }
    channel->SetTextureCount(2);
    if (withSections)
    {
        auto sections = std::make_unique<CGeometrySections>();
        // The first-face and first-vertex lists have one element more than there are sections, so
        // section s ends where s + 1 begins. Section 1 holds face 1 and vertices 3 to 5.
        sections->m_firstFaces = {0, 1, 2};
        sections->m_firstVertices = {0, 3, 6};
        // Each section vertex names the face corner it is taken from, counted as 3 x face +
        // corner.
        sections->m_corners = {0, 1, 2, 3, 4, 5};
        sections->m_cornerIndices = {0, 1, 2, 3, 4, 5};
        g->SetSections(std::move(sections));
        // Runs after the sections are attached, because it works from the geometry passed in.
        // Later tests expect section 1 to answer texture 1.
        channel->RebuildSectionTextures(*g);
    }
    return g;
}

class VBGeometryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        platform::ResetRecording();
        // Both factories are process-wide, so the previous ones are kept and put back in TearDown;
        // otherwise later tests would inherit these.
        m_previousD3D = platform::SetDirect3DFactory(platform::CreateRecordingDirect3D);
        m_previousFactory = SetVBGeometryFactory(nullptr);
        RegisterVBGeometry();
        m_rasterizer = std::make_unique<CD3DRasterizer>();
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = 640;
        video.m_height = 480;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        ASSERT_TRUE(m_rasterizer->Init(nullptr, video, false, true));
        // The offset is half the extent of kPositions on each axis and the scale its reciprocal,
        // for example 8 and 0.125 for z. Texture coordinates use 1 and 1 for their range of -1 to
        // 1.
        m_source.m_compression.m_positionOffset = C3DVector(2.0f, 4.0f, 8.0f);
        m_source.m_compression.m_positionScale = C3DVector(0.5f, 0.25f, 0.125f);
        m_source.m_compression.m_texOffset = C2DVector(1.0f, 1.0f);
        m_source.m_compression.m_texScale = C2DVector(1.0f, 1.0f);
        // One material for each texture number that MakeMesh gives its faces, 0 and 1.
        for (int i = 0; i < 2; ++i)
            m_source.materials.push_back(std::make_unique<CMaterial>());
    }
    void TearDown() override
    {
        // The source is declared before the rasterizer and so would be destroyed after it. Its
        // geometry is let go here while the rasterizer still exists.
        m_source.SetGeometry(nullptr, true);
        m_rasterizer.reset();
        ReleaseDirect3D();
        SetVBGeometryFactory(m_previousFactory);
        platform::SetDirect3DFactory(m_previousD3D);
        platform::ResetRecording();
    }
    // Uploads the mesh through the renderer's conversion; the source's new geometry.
    CVBGeometry* Convert(std::unique_ptr<CMeshGeometry> mesh, int32_t formatId)
    {
        mesh->SetOwner(&m_source);
        // The source takes the mesh over from the unique_ptr. Converting again on the same source
        // replaces its geometry, so a pointer from an earlier Convert must not be used afterwards.
        m_source.SetGeometry(mesh.release(), true);
        ConvertSourceGeometry(&m_source, GetBufferFormat(formatId));
        // The cast gives null if the source ends up with another kind of geometry, which is why
        // callers check the result first.
        return dynamic_cast<CVBGeometry*>(m_source.GetGeometryBuffer());
    }

    MaterialSource m_source;
    std::unique_ptr<CD3DRasterizer> m_rasterizer;
    platform::Direct3DFactory m_previousD3D = nullptr;
    VBGeometryFactory m_previousFactory = nullptr;
};

} // namespace

TEST_F(VBGeometryTest, EveryPackedFormatReadsBackPositionsAndCoordinates)
{
    for (int32_t id : {2, 3, 4, 6, 10, 11, 12, 14, 16, 18, 20, 22})
    {
        SCOPED_TRACE(id);
        auto mesh = MakeMesh(true);
        // The expected coordinates are read now because Convert takes the mesh away.
        std::vector<C2DVector> uvs;
        for (uint32_t e = 0; e < 6; ++e)
        {
            C2DVector uv;
            ASSERT_TRUE(mesh->GetUV(e, uv, 0));
            uvs.push_back(uv);
        }
        CVBGeometry* g = Convert(std::move(mesh), id);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->GetVertexCount(), 6u);
        EXPECT_EQ(g->GetStride(), GetBufferFormat(id)->GetStride());
        for (uint32_t f = 0; f < 2; ++f)
            for (uint32_t k = 0; k < 3; ++k)
            {
                uint32_t v = g->GetFaceVertex(f, k);
                C3DVector p;
                g->GetVertexPosition(v, p);
                // Face 0 uses positions 0, 1, 2 and face 1 uses 0, 2, 3, so on face 1 corner 1
                // maps to position 2 and corner 2 to position 3.
                const C3DVector& want = kPositions[f == 0 ? k : (k == 0 ? 0 : k + 1)];
                // The tolerance is one 16-bit step across the whole extent, 4 / 65535 or about
                // 0.00006 for x, plus 0.0001 for rounding. The wider y and z get larger steps.
                EXPECT_NEAR(p.x, want.x, 2.0f / 65535 * 2.0f + 1e-4f);
                EXPECT_NEAR(p.y, want.y, 4.0f / 65535 * 2.0f + 1e-4f);
                EXPECT_NEAR(p.z, want.z, 8.0f / 65535 * 2.0f + 1e-4f);
                // Starts at a value outside the coordinate range, so an output left unwritten
                // cannot pass.
                C2DVector uv(9.0f, 9.0f);
                ASSERT_TRUE(g->GetUV(uint32_t(g->GetFaceCornerUV(f, k, 0)), uv, 0));
                EXPECT_NEAR(uv.x, uvs[3 * f + k].x, 2.0f / 65535 + 1e-4f);
                EXPECT_NEAR(uv.y, uvs[3 * f + k].y, 2.0f / 65535 + 1e-4f);
            }
        // Positions 0 and 2 are shared by both faces, yet each face has packed vertices of its own.
        EXPECT_NE(g->GetFaceVertex(0, 0), g->GetFaceVertex(1, 0));
        EXPECT_NE(g->GetFaceVertex(0, 2), g->GetFaceVertex(1, 1));
        C2DVector a, b;
        g->GetUV(g->GetFaceVertex(0, 0), a, 0);
        g->GetUV(g->GetFaceVertex(1, 0), b, 0);
        // These corners use entries 0 and 3, with u of -1 and -0.1. The gap of 0.9 is far above
        // any packing error, so the two vertices really hold different coordinates.
        EXPECT_GT(std::abs(a.x - b.x), 0.5f);
    }
}

TEST_F(VBGeometryTest, InterfaceAnswersFromTheCopiedLists)
{
    CVBGeometry* g = Convert(MakeMesh(true), 2);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetFaceCount(), 2u);
    EXPECT_EQ(g->GetNormalCount(), 6u);
    EXPECT_EQ(g->GetSectionCount(), 2u);
    EXPECT_EQ(g->GetSectionFirstFace(1), 1u);
    EXPECT_EQ(g->GetSectionFaceCount(1), 1u);
    EXPECT_EQ(g->GetSectionFirstVertex(1), 3u);
    EXPECT_EQ(g->GetSectionVertexCount(1), 3u);
    EXPECT_EQ(g->GetFaceSection(1), 1u);
    EXPECT_EQ(g->GetSectionTexture(1, 0), 1);
    EXPECT_EQ(g->GetFaceTexture(1, 0), 1);
    EXPECT_EQ(g->GetChannelTextureCount(0), 2u);
    EXPECT_EQ(g->GetChannelEntryCount(0), 6u);
    // The mesh has only channel 0. Questions about channel 2 answer 0 rather than failing, for
    // counts, textures and corner entries alike.
    EXPECT_EQ(g->GetChannelEntryCount(2), 0u);
    EXPECT_EQ(g->GetSectionTexture(1, 2), 0);
    EXPECT_EQ(g->GetFaceCornerUV(1, 2, 2), 0);
    EXPECT_TRUE(g->HasChannel(0));
    EXPECT_FALSE(g->HasChannel(1));
    std::vector<uint32_t> ids;
    g->GetChannelIds(ids);
    EXPECT_EQ(ids, std::vector<uint32_t>{0});
    // The mesh has no normals of its own, so the same (0, 0, 1) comes back even for index 1000,
    // far past the 6 vertices.
    for (uint32_t n : {0u, 3u, 5u, 1000u})
    {
        C3DVector normal(7, 7, 7);
        g->GetNormal(n, normal);
        EXPECT_EQ(normal, C3DVector(0.0f, 0.0f, 1.0f));
        C3DVector code(7, 7, 7);
        g->GetVertexNormalCode(n, code);
        EXPECT_EQ(code, C3DVector(0.0f, 0.0f, 1.0f));
    }
    uint32_t weights = 0, indices = 0;
    // Both words use only their top byte: a full weight of 0xFF and an index of 1.
    EXPECT_EQ(g->GetVertexBlend(4, 1, weights, indices), 1u);
    EXPECT_EQ(weights, 0xFF000000u);
    EXPECT_EQ(indices, 0x01000000u);
    uint16_t corners[3];
    g->GetFaceVertices(1, corners);
    EXPECT_EQ(corners[2], 5u);
    EXPECT_EQ(g->GetBonePalettes(), nullptr);
    EXPECT_EQ(g->GetBoneCount(), 0u);
    CMemoryIOStream stream;
    // Serialize reports failure and the type name is null, so code that saves geometry cannot
    // treat this class like the mesh it came from.
    EXPECT_FALSE(g->Serialize(stream, true));
    EXPECT_EQ(g->GetTypeName(), nullptr);
}

TEST_F(VBGeometryTest, WithoutASectionBlockNothingIsPackedButTablesRemain)
{
    // Without sections the vertex, face and section counts are all 0, but the channel and its
    // texture count are still copied.
    CVBGeometry* g = Convert(MakeMesh(false), 10);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetFaceCount(), 0u);
    EXPECT_EQ(g->GetVertexCount(), 0u);
    EXPECT_EQ(g->GetSectionCount(), 0u);
    EXPECT_TRUE(g->HasChannel(0));
    EXPECT_EQ(g->GetChannelTextureCount(0), 2u);
    // With no vertices, index 0 is out of range and the output keeps what the caller put there.
    C3DVector p(5, 5, 5);
    g->GetVertexPosition(0, p);
    EXPECT_EQ(p, C3DVector(5, 5, 5));
}

TEST_F(VBGeometryTest, CopyToBuffersAddsTheFirstBatchVertex)
{
    CVBGeometry* g = Convert(MakeMesh(true), 10);
    ASSERT_NE(g, nullptr);
    g->m_firstVertex = 100;
    // Four extra bytes here and a seventh index below act as guards: if the copy runs past its
    // end, 0xCD or 0xABCD is overwritten.
    std::vector<uint8_t> vertices(size_t(6) * g->GetStride() + 4, 0xCD);
    std::vector<uint16_t> indices(7, 0xABCD);
    g->CopyToBuffers(vertices.data(), indices.data());
    EXPECT_EQ(indices[5], 105);
    EXPECT_EQ(indices[0], 100);
    EXPECT_EQ(indices[6], 0xABCD);
    EXPECT_TRUE(std::equal(vertices.begin(), vertices.end() - 4, g->GetVertexData()));
    EXPECT_EQ(vertices.back(), 0xCD);
    // 16-bit arithmetic wraps.
    g->m_firstVertex = 0xFFFF;
    g->CopyToBuffers(vertices.data(), indices.data());
    // 0xFFFF + 5 is 0x10004, whose low 16 bits are 4.
    EXPECT_EQ(indices[5], 4);
}

TEST_F(VBGeometryTest, SortedSectionsStoreCentroidsOthersComputeThem)
{
    // Set before Convert, since the centroids are stored while packing. Section 1 uses texture 1
    // and so becomes the sorted one.
    m_source.materials[1]->m_renderFlags = RENDER_SORTED;
    CVBGeometry* g = Convert(MakeMesh(true), 2);
    ASSERT_NE(g, nullptr);
    for (uint32_t s = 0; s < 2; ++s)
    {
        C3DVector p2, p1, p0;
        uint32_t face = g->GetSectionFirstFace(s);
        g->GetVertexPosition(g->GetFaceVertex(face, 2), p2);
        g->GetVertexPosition(g->GetFaceVertex(face, 1), p1);
        g->GetVertexPosition(g->GetFaceVertex(face, 0), p0);
        // The factors differ on purpose: stored centroids use 0.3333 and computed ones 0.333,
        // which shows which path answered. The comparison is exact, so the corners must be added
        // in this same order, 2, 1, 0.
        C3DVector want = (p2 + p1 + p0) * (s == 1 ? 0.3333f : 0.333f);
        C3DVector got;
        g->GetSectionFaceCentroid(s, 0, got);
        EXPECT_EQ(got, want) << s;
    }
}

TEST_F(VBGeometryTest, InconsistentSectionBlockPacksNothing)
{
    auto mesh = MakeMesh(true);
    // Two faces have only corners 0 to 5, so 600 points at nothing. One bad entry is enough for
    // the whole block to be left out, not just its section.
    mesh->GetSections()->m_corners[4] = 600;
    CVBGeometry* g = Convert(std::move(mesh), 2);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetVertexCount(), 0u);
    EXPECT_EQ(g->GetSectionCount(), 0u);
}

TEST_F(VBGeometryTest, WithoutAFormatNothingIsPacked)
{
    auto mesh = MakeMesh(true);
    mesh->SetOwner(&m_source);
    // Built directly with a null format, which ends as the missing section block does: nothing
    // packed, channels kept.
    CVBGeometry g(&m_source, mesh.get(), nullptr);
    EXPECT_EQ(g.GetFaceCount(), 0u);
    EXPECT_EQ(g.GetVertexCount(), 0u);
    EXPECT_EQ(g.GetSectionCount(), 0u);
    EXPECT_TRUE(g.HasChannel(0));
}

TEST_F(VBGeometryTest, ThePoolCopiesPackedVerticesAndBasedIndices)
{
    CShaderInterface* shader = m_rasterizer->FindShader(SHADER_SOURCE);
    ASSERT_NE(shader, nullptr);
    // The geometry is packed in the format this shader reads, since the shader is the one listed
    // for both sources below.
    const int32_t formatId = shader->GetVertexFormat();
    MaterialSource second;
    second.m_compression = m_source.m_compression;
    CVBGeometry* first = Convert(MakeMesh(true), formatId);
    auto mesh = MakeMesh(true);
    mesh->SetOwner(&second);
    second.SetGeometry(mesh.release(), true);
    ConvertSourceGeometry(&second, GetBufferFormat(formatId));
    auto* packed = dynamic_cast<CVBGeometry*>(second.GetGeometryBuffer());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(packed, nullptr);
    for (CRenderableSource* source :
         {static_cast<CRenderableSource*>(&m_source), static_cast<CRenderableSource*>(&second)})
    {
        source->m_shaderLODs.push_back({shader, FLT_MAX});
        // Marks the geometry as waiting for a batch before the source is handed to the pool.
        source->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
    }
    CBufferPool& pool = m_rasterizer->GetBufferPool();
    pool.AddBatch({&m_source, &second});
    pool.ProcessPendingUploads();
    // The first source has 6 vertices, so the second one's begin at vertex 6 of the shared buffer.
    ASSERT_EQ(packed->m_firstVertex, 6u);
    platform::IDirect3DVertexBuffer9* vb = nullptr;
    platform::IDirect3DIndexBuffer9* ib = nullptr;
    GetSourceBuffers(pool, &second, vb, ib);
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(ib, nullptr);
    const uint32_t stride = packed->GetStride();
    void* data = nullptr;
    // The lock takes a byte offset and a size: skip the first source's 6 vertices, then read the
    // second's 6.
    ASSERT_TRUE(platform::SUCCEEDED(vb->Lock(6 * stride, 6 * stride, &data, 0)));
    EXPECT_EQ(std::memcmp(data, packed->GetVertexData(), 6 * stride), 0);
    vb->Unlock();
    // A face is three 16-bit indices, 6 bytes, so its first face gives the byte offset and two
    // faces take 12 bytes.
    ASSERT_TRUE(platform::SUCCEEDED(ib->Lock(packed->m_firstFace * 6, 12, &data, 0)));
    uint16_t indices[6];
    std::memcpy(indices, data, sizeof(indices));
    ib->Unlock();
    // Index i belongs to face i / 3, corner i % 3. The geometry's own numbers start at 0, and the
    // upload adds the 6 vertices before them.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(indices[i], packed->GetFaceVertex(i / 3, i % 3) + 6);
    // Both sources leave the pool before the local one goes out of scope, so the pool is not left
    // pointing at a destroyed source.
    pool.DropSource(&m_source);
    pool.DropSource(&second);
    second.SetGeometry(nullptr, true);
}

TEST_F(VBGeometryTest, BonePalettesAreCopied)
{
    auto mesh = MakeMesh(true);
    auto palettes = std::make_unique<CBonePalettes>();
    palettes->m_paletteSize = 2;
    palettes->m_palettes = {{3, -1}, {5, 7}};
    palettes->m_sectionPalettes = {0, 1};
    // Kept only to compare address and contents, because the unique_ptr is about to be moved. It
    // dangles once the mesh is reset below.
    const CBonePalettes* original = palettes.get();
    mesh->SetBonePalettes(std::move(palettes));
    mesh->SetOwner(&m_source);
    CVBGeometry g(&m_source, mesh.get(), GetBufferFormat(2));
    const CBonePalettes* copy = g.GetBonePalettes();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->m_palettes, original->m_palettes);
    EXPECT_EQ(copy->GetSectionPalette(1), 1u);
    // Destroying the mesh first shows that the palettes are a copy of their own and not a view
    // into it.
    mesh.reset();
    EXPECT_EQ(copy->GetPalette(1)[1], 7);
}

TEST_F(VBGeometryTest, TranslatorAnswersThroughTheFaceCorner)
{
    auto mesh = MakeMesh(true);
    mesh->SetOwner(&m_source);
    CMeshGeometryTranslator translator(&m_source, mesh.get(), mesh->GetSections());
    // Vertex 2 of section 1 is corner 2 of face 1: position 3, entry 5.
    C3DVector p;
    translator.GetPosition(1, 2, p);
    EXPECT_EQ(p, kPositions[3]);
    float uv[2] = {9, 9};
    translator.GetTexCoord(1, 2, 0, uv);
    C2DVector want;
    ASSERT_TRUE(mesh->GetUV(5, want, 0));
    EXPECT_EQ(uv[0], want.x);
    EXPECT_EQ(uv[1], want.y);
    // A missing channel packs zeros; a geometry without a normal table packs (0, 0, 1).
    translator.GetTexCoord(1, 2, 2, uv);
    // The array still held entry 5's (0.5, 0.4) from the call before, so zeros here mean a missing
    // channel is written, not skipped.
    EXPECT_EQ(uv[0], 0.0f);
    EXPECT_EQ(uv[1], 0.0f);
    C3DVector n;
    translator.GetNormal(0, 1, n);
    EXPECT_EQ(n, C3DVector(0.0f, 0.0f, 1.0f));
}
