// A mesh held in the shape the hardware draws: one packed vertex per section vertex in the layout of
// a vertex-buffer format, 16-bit face indices, the section lists, per-channel texture tables and the
// bone palettes. Positions and coordinates are read back out of the packed vertices, so queries keep
// working after upload. Never written to a file.
#pragma once

#include "core/SaveableElement.h"
#include "mesh/GeometryBuffer.h"
#include "render/BufferFormats.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGeometrySections;
class CMeshGeometry;

// Hands a format the attributes of a section vertex through the face corner it was made from.
class CMeshGeometryTranslator : public CVBTranslator
{
public:
    CMeshGeometryTranslator(CRenderableSource* source, const CMeshGeometry* geometry,
                            const CGeometrySections* sections);
    void GetPosition(int32_t section, int32_t vertex, C3DVector& out) const override;
    void GetNormal(int32_t section, int32_t vertex, C3DVector& out) const override;
    void GetVertexVector(int32_t section, int32_t vertex, C3DVector& out) const override;
    // Zeros when the channel does not exist.
    void GetTexCoord(int32_t section, int32_t vertex, int32_t channel, void* out) const override;
    CColor* GetColor(CColor* out, int32_t section, int32_t vertex) const override;
    // Meshes keep their warp weights in their vertex colours.
    CColor* GetWarpColor(CColor* out, int32_t section, int32_t vertex) const override
    {
        return GetColor(out, section, vertex);
    }
    void GetBlendWeights(int32_t section, int32_t vertex, uint32_t& weights,
                         uint32_t& indices) const override;

private:
    void Corner(int32_t section, int32_t vertex, uint32_t& face, uint32_t& corner) const;
    // The corner's vertex index.
    uint32_t CornerVertex(int32_t section, int32_t vertex) const;

    const CMeshGeometry* m_mesh;
    const CGeometrySections* m_sections;
};

class CVBGeometry : public CGeometryBuffer, public CSaveableElement, public CVBGeometryData
{
public:
    CVBGeometry(CRenderableSource* source, const CMeshGeometry* geometry, const CBufferInterface* format);
    ~CVBGeometry() override;

    void GetVertexPosition(uint32_t vertex, C3DVector& out) const override;
    void GetVertexNormalCode(uint32_t vertex, C3DVector& out) const override;
    void GetNormal(uint32_t normal, C3DVector& out) const override;
    uint32_t GetFaceCount() const override { return m_faceCount; }
    uint32_t GetVertexCount() const override { return m_vertexCount; }
    uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const override
    {
        return m_faces[3 * face + corner];
    }
    // One full-weight influence.
    uint32_t GetVertexBlend(uint32_t vertex, uint32_t section, uint32_t& weights,
                            uint32_t& indices) const override;
    uint32_t GetNormalCount() const override { return m_vertexCount; }
    uint32_t GetFaceCornerNormal(uint32_t face, uint32_t corner) const override
    {
        return m_faces[3 * face + corner];
    }
    void GetChannelIds(std::vector<uint32_t>& ids) const override;
    bool HasChannel(uint32_t channel) const override;
    // One coordinate set per packed vertex.
    uint32_t GetChannelEntryCount(uint32_t channel) const override;
    int32_t GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const override;
    bool GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const override;
    uint32_t GetSectionCount() const override { return m_sectionCount; }
    uint32_t GetSectionFaceCount(uint32_t section) const override;
    uint32_t GetSectionFirstFace(uint32_t section) const override { return m_firstFaces[section]; }
    uint32_t GetFaceSection(uint32_t face) const override { return m_faceSections[face]; }
    int32_t GetSectionTexture(uint32_t section, uint32_t channel) const override;
    uint32_t GetChannelTextureCount(uint32_t channel) const override;
    int32_t GetFaceTexture(uint32_t face, uint32_t channel) const override;
    uint32_t GetSectionVertexCount(uint32_t section) const override;
    uint32_t GetSectionFirstVertex(uint32_t section) const override { return m_firstVertices[section]; }
    const CBonePalettes* GetBonePalettes() const override { return m_bonePalettes.get(); }
    uint32_t GetBoneCount() const override { return m_boneCount; }
    void GetFaceVertices(uint32_t face, uint16_t out[3]) const override;
    // Stored for sorted sections; otherwise computed with 0.333.
    void GetSectionFaceCentroid(uint32_t section, uint32_t n, C3DVector& out) const override;

    // Never saved.
    bool Serialize(CIOStream& stream, bool bWrite) override;
    const char* GetTypeName() const override { return nullptr; }

    // Vertices as packed; indices plus the geometry's first batch vertex (16-bit arithmetic).
    void CopyToBuffers(uint8_t* vertexDestination, uint16_t* indexDestination) const override;

    const CBufferInterface* GetFormat() const { return m_format; }
    uint32_t GetStride() const { return m_stride; }
    const uint8_t* GetVertexData() const { return m_vertexData.data(); }

private:
    const uint16_t* Table(uint32_t channel) const;

    const CBufferInterface* m_format = nullptr;
    std::vector<uint8_t> m_vertexData;
    std::vector<uint16_t> m_faces;
    uint32_t m_faceCount = 0;
    uint32_t m_vertexCount = 0;
    uint32_t m_stride = 0;
    uint32_t m_sectionCount = 0;
    std::vector<uint32_t> m_firstFaces;
    std::vector<uint32_t> m_firstVertices;
    std::vector<uint16_t> m_faceSections;
    uint32_t m_channelCount = 0;
    std::vector<std::unique_ptr<uint16_t[]>> m_channelTables;
    uint32_t m_boneCount = 0;
    std::unique_ptr<CBonePalettes> m_bonePalettes;
    std::vector<std::unique_ptr<C3DVector[]>> m_sectionCentroids;
};

// Makes the renderer's upload turn mesh geometries into CVBGeometry; called once at start-up.
void RegisterVBGeometry();
