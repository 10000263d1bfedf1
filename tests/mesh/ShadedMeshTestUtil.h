// Helpers of the source-mesh tests: a rasterizer that records uploads and texture loads, whole
// meshes compared through their records, triangle soups made into meshes and byte patching.
#pragma once

#include "image/Material.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/QZDTexture.h"
#include "render/RasterizerInterface.h"

#include "MeshTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace meshtest
{

// Stands in for the renderer: the drawing and statistics calls do nothing useful, while uploads,
// texture loads and releases are appended in call order for a test to inspect. The recorded
// pointers are not owned, so read through them only while their sources and materials still live.
class RecordingRasterizer : public CRasterizerInterface
{
public:
    CLockedSurfaceInfo GetBackBufferInfo() override { return {}; }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t, CMaterial*, CMaterial*,
                             float) override
    {
    }
    void UploadRenderableSources(std::vector<CRenderableSource*>& sources) override
    {
        // Copies the list, so each call stays one separate entry even if the caller later clears
        // or reuses its vector.
        m_uploads.push_back(sources);
        if (m_register)
        {
            // Each source that has a geometry buffer gets the same handle, so the handle shows
            // that a buffer was registered, not which one.
            for (CRenderableSource* source : sources)
                if (source->GetGeometryBuffer())
                    source->GetGeometryBuffer()->m_batchHandle = 7;
        }
    }
    bool LoadMaterialTextures(CMaterial* material) override
    {
        m_textureLoads.push_back(material);
        // Each material is given the address of this one member, so the rasterizer must outlive
        // any use of those bitmaps.
        material->GetPrimaryBitmap()->SetHardwareTexture(&m_texture);
        return true;
    }
    void ReleaseRenderableSource(CRenderableSource* source) override { m_released.push_back(source); }

    bool m_register = true;
    std::vector<std::vector<CRenderableSource*>> m_uploads;
    std::vector<CMaterial*> m_textureLoads;
    std::vector<CRenderableSource*> m_released;
    QZDTexture m_texture;

private:
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// The record of a mesh tree as written (sub-meshes included).
inline Bytes MeshRecord(CShadedMesh& mesh)
{
    CMemoryIOStream writer;
    // EXPECT lets the function go on to its return, so a failed write marks the test failed and
    // still yields whatever bytes were held.
    EXPECT_TRUE(mesh.Serialize(writer, true));
    return Held(writer);
}

// A mesh read from bytes through a memory stream; the answer of the read goes to ok.
inline std::unique_ptr<CShadedMesh> ReadMesh(const Bytes& bytes, bool& ok, size_t length = size_t(-1))
{
    Reader reader(bytes, length);
    auto mesh = std::make_unique<CShadedMesh>();
    // The mesh is returned even when the read fails, so check ok before relying on its contents.
    ok = mesh->Serialize(reader.m_stream, false);
    return mesh;
}

// Every occurrence of the pattern.
inline std::vector<size_t> FindAll(const Bytes& bytes, const Bytes& pattern)
{
    std::vector<size_t> found;
    // The search resumes one byte after each hit, so overlapping matches count: AA in AA AA AA is
    // found at 0 and 1.
    for (auto it = bytes.begin();
         (it = std::search(it, bytes.end(), pattern.begin(), pattern.end())) != bytes.end(); ++it)
        found.push_back(size_t(it - bytes.begin()));
    return found;
}

inline void PatchU32(Bytes& bytes, size_t at, uint32_t value)
{
    // Writes the low byte first: 0x11223344 at 8 puts 44 33 22 11 in bytes 8 to 11. All four bytes
    // must already exist, as nothing here checks the range or grows the buffer.
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

inline MeshTriangle Triangle(C3DVector a, C3DVector b, C3DVector c, uint16_t material = 0)
{
    MeshTriangle t;
    t.m_positions[0] = a;
    t.m_positions[1] = b;
    t.m_positions[2] = c;
    // The normals are fixed to +Z whatever the plane or winding of the corners.
    for (auto& n : t.m_normals)
        n = C3DVector(0, 0, 1);
    // The texture coordinates ignore z, so corners that differ only in z share the same pair.
    t.m_uvs[0] = C2DVector(a.x, a.y);
    t.m_uvs[1] = C2DVector(b.x, b.y);
    t.m_uvs[2] = C2DVector(c.x, c.y);
    t.m_material = material;
    return t;
}

inline std::unique_ptr<CShadedMesh> MeshOf(const std::vector<MeshTriangle>& triangles,
                                           uint32_t materialCount = 1)
{
    // The material count is passed on as given, not derived from the triangles, so callers using
    // an index above 0 need to raise the default of 1.
    return BuildShadedMesh("Soup", BuildGeometryFromTriangles(triangles, materialCount), 0);
}

} // namespace meshtest
