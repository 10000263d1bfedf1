// The editable geometry of a source mesh: plain arrays of positions (one run per frame), triangles,
// a shared list of compressed normals, texture-coordinate channels, colours and optional blocks,
// stored in mesh files as the saveable element "CMeshGeometry". The geometry owns every array,
// channel and block; the four normal arrays exist together exactly when the normal count is not 0.
#pragma once

#include "core/SaveableElement.h"
#include "mesh/EdgeAdjacency.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/GeometrySections.h"
#include "mesh/MeshBuild.h"
#include "mesh/SkinWeights.h"
#include "mesh/TexCoordChannel.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t MESH_GEOMETRY_VERSION = 1;
// Channel numbers a record may name; ours, to bound the channel vector.
constexpr uint32_t MESH_CHANNEL_LIMIT = 256;
constexpr uint32_t MESH_VERTEX_LIMIT = 65536;
constexpr uint16_t NORMAL_CODE_NONE = 0xFFFF;

// The code of the normal-table entry nearest the vector (lowest index on ties); NORMAL_CODE_NONE
// when no entry is nearer than the largest float (a NaN component).
uint16_t FindNearestNormalCode(const C3DVector& vector);
// The table vector of a code; the zero vector for a code outside the table.
C3DVector DecodeNormalCode(uint16_t code);
// Registers "CMeshGeometry" with the saveable-element registry; called once at start-up.
void RegisterMeshGeometry();

struct MeshFace
{
    uint16_t m_vertices[3] = {0, 0, 0};
};

class CMeshGeometry : public CGeometryBuffer, public CSaveableElement
{
public:
    // Empty, frame count 0; the form objects created by type name are read into.
    CMeshGeometry();
    // Zero-filled positions and faces and, with a normal count, the four normal arrays.
    CMeshGeometry(CRenderableSource* owner, uint32_t vertexCount, uint32_t faceCount, uint32_t frameCount,
                  uint32_t normalCount);
    ~CMeshGeometry() override;

    // Geometry interface.
    void GetVertexPosition(uint32_t vertex, C3DVector& out) const override { out = m_positions[vertex]; }
    void GetVertexNormalCode(uint32_t vertex, C3DVector& out) const override;
    void GetNormal(uint32_t normal, C3DVector& out) const override;
    uint32_t GetFaceCount() const override { return m_faceCount; }
    uint32_t GetVertexCount() const override { return m_vertexCount; }
    uint32_t GetFrameCount() const override { return m_frameCount; }
    uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const override
    {
        return m_faces[face].m_vertices[corner];
    }
    CColor* GetVertexColor(CColor* out, uint32_t vertex) const override;
    // Up to four influences: weights as bytes summing to 255, palette slots times 3, influence 0 in
    // bits 16-23, 1 in 8-15, 2 in 0-7, 3 in 24-31.
    uint32_t GetVertexBlend(uint32_t vertex, uint32_t section, uint32_t& weights,
                            uint32_t& indices) const override;
    uint32_t GetNormalCount() const override { return m_normalCount; }
    // -1 without normals.
    uint32_t GetFaceCornerNormal(uint32_t face, uint32_t corner) const override;
    void GetChannelIds(std::vector<uint32_t>& ids) const override;
    // True for every existing channel, even one without entries.
    bool HasChannel(uint32_t channel) const override { return GetChannel(channel) != nullptr; }
    uint32_t GetChannelEntryCount(uint32_t channel) const override;
    int32_t GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const override;
    bool GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const override;
    // Through the skin with the nodes; the stored position without a skin or nodes.
    void GetSkinnedPosition(uint32_t vertex, CSkeletonNodeInstance* const* nodes, uint32_t nodeCount,
                            C3DVector& out) const override;
    // GetSkinnedPosition of count vertices from first into out[0 ..]; those past the last vertex are
    // left alone.
    void GetSkinnedPositions(uint32_t first, uint32_t count, CSkeletonNodeInstance* const* nodes,
                             uint32_t nodeCount, C3DVector* out) const;
    uint32_t GetSectionCount() const override { return m_sections ? m_sections->GetSectionCount() : 0; }
    uint32_t GetSectionFaceCount(uint32_t section) const override;
    uint32_t GetSectionFirstFace(uint32_t section) const override
    {
        return m_sections->m_firstFaces[section];
    }
    // Halving search of the first-face list.
    uint32_t GetFaceSection(uint32_t face) const override;
    int32_t GetSectionTexture(uint32_t section, uint32_t channel) const override;
    uint32_t GetChannelTextureCount(uint32_t channel) const override;
    int32_t GetFaceTexture(uint32_t face, uint32_t channel) const override;
    // Every section sees the whole vertex list.
    uint32_t GetSectionVertexCount(uint32_t) const override { return m_vertexCount; }
    uint32_t GetSectionFirstVertex(uint32_t) const override { return 0; }
    // Keeps palettes smaller than the size asked for; otherwise rebuilds them from the skin.
    void BuildBonePalettes(uint32_t largestPaletteSize) override;
    const CBonePalettes* GetBonePalettes() const override { return m_bonePalettes.get(); }
    uint32_t GetBoneCount() const override { return m_skin ? m_skin->m_boneCount : 0; }
    void GetFaceVertices(uint32_t face, uint16_t out[3]) const override;
    void GetSectionFaceCentroid(uint32_t section, uint32_t n, C3DVector& out) const override;

    // Saveable element.
    bool Serialize(CIOStream& stream, bool bWrite) override;
    const char* GetTypeName() const override { return "CMeshGeometry"; }

    // Replaces channel n by a new one built for the geometry's faces; null when it cannot be made.
    CTexCoordChannel* CreateChannel(uint32_t channel, uint32_t format, uint32_t components,
                                    int32_t entryCount);
    // Deletes the channel; the vector shrinks by one when it was the last entry.
    void RemoveChannel(uint32_t channel);
    CTexCoordChannel* GetChannel(uint32_t channel) const
    {
        return channel < m_channels.size() ? m_channels[channel].get() : nullptr;
    }
    uint32_t GetChannelSlotCount() const { return uint32_t(m_channels.size()); }

    void FreeFaceNormals() { m_faceNormals.clear(); }
    // Unit normals of every face in every frame; (1, 0, 0) for degenerate faces.
    void ComputeFaceNormals();
    // Angle-weighted vertex normal codes for every frame, from the face normals.
    void ComputeVertexNormals();
    // Moves the geometry into the transform's local space; normals too unless the rotation is the
    // identity.
    void ApplyInverseTransform(const CXForm& xform);
    // Old face order[j] goes to position j; channels, links and face groups follow, face normals and
    // the edge adjacency are dropped.
    void ReorderFaces(const uint32_t* order);
    void BuildFaceGroups();
    void BuildEdgeAdjacency();
    void FreeEdgeAdjacency() { m_edgeAdjacency.reset(); }
    // Appends the faces of every section whose channel-0 texture is the material.
    void GetFacesWithMaterial(int32_t material, std::vector<uint32_t>& faces) const;
    // The channel-0 texture of the group's first face; -1 without channel 0 or for an empty group.
    int32_t GetFaceGroupMaterial(uint32_t group) const;

    // Groups the faces into sections (one texture combination, one island, one bone batch each),
    // orders each section's triangles for the vertex cache, records the section block and reorders
    // the faces; the order used goes to the front of the vector when one is given. False, nothing
    // changed, when the sections would need more than MESH_VERTEX_LIMIT vertices.
    bool CalculateIdealElementOrdering(float islandSize, uint32_t boneLimit, bool smallCache,
                                       std::vector<uint32_t>* order = nullptr);
    // Cuts the faces into spatially compact islands: a larger size keeps larger groups together.
    void SubdivideIntoIslands(const std::vector<uint32_t>& faces, std::vector<MeshIsland>& islands,
                              float islandSize) const;

    // Splits edges used twice in one direction or by more than two faces by giving the later face
    // new vertices (copies of the old ones); returns how many were added, appending their sources
    // to the vector when one is given.
    uint32_t FixConnectivity(std::vector<uint32_t>* added = nullptr);
    const HalfEdge* GetHalfEdge(int64_t i) const { return m_edgeAdjacency->GetHalfEdge(i); }
    const HalfEdge* GetFaceCornerHalfEdge(uint32_t face, uint32_t corner) const
    {
        return m_edgeAdjacency->GetHalfEdge(int64_t(3) * face + corner);
    }
    // The face across the edge leaving corner k of face f; -1 on a boundary.
    int32_t GetFaceAcrossEdge(uint32_t face, uint32_t corner) const;
    // True when the twin faces share every texture and both ends of the edge match corner for corner.
    bool IsEdgeSeamless(const HalfEdge* h) const;
    // Same vertex, same frame-0 normal code and the same entry in every channel.
    bool CornersMatch(uint32_t faceA, uint32_t cornerA, uint32_t faceB, uint32_t cornerB) const;
    bool SameFaceTextures(uint32_t faceA, uint32_t faceB) const;

    // The stored arrays, for builders and readers that fill them.
    uint32_t GetRecordVersion() const { return m_recordVersion; }
    std::vector<C3DVector>& Positions() { return m_positions; }
    std::vector<MeshFace>& Faces() { return m_faces; }
    std::vector<C3DVector>& FaceNormals() { return m_faceNormals; }
    std::vector<uint32_t>& FaceWords() { return m_faceWords; }
    std::vector<uint16_t>& VertexNormalCodes() { return m_vertexNormalCodes; }
    std::vector<MeshFace>& CornerNormals() { return m_cornerNormals; }
    std::vector<uint16_t>& NormalCodes() { return m_normalCodes; }
    std::vector<uint32_t>& CornerLinks() { return m_cornerLinks; }
    std::vector<uint32_t>& NormalRecords() { return m_normalRecords; }
    std::vector<CColor>& Colors() { return m_colors; }
    const std::vector<C3DVector>& Positions() const { return m_positions; }
    const std::vector<MeshFace>& Faces() const { return m_faces; }
    const std::vector<C3DVector>& FaceNormals() const { return m_faceNormals; }
    const std::vector<uint16_t>& VertexNormalCodes() const { return m_vertexNormalCodes; }
    const std::vector<uint16_t>& NormalCodes() const { return m_normalCodes; }
    const std::vector<CColor>& Colors() const { return m_colors; }
    // Takes ownership of the skin block (null removes it).
    void SetSkin(std::unique_ptr<CSkinWeights> skin) { m_skin = std::move(skin); }
    CSkinWeights* GetSkin() const { return m_skin.get(); }
    void SetBonePalettes(std::unique_ptr<CBonePalettes> palettes) { m_bonePalettes = std::move(palettes); }
    CGeometrySections* GetSections() const { return m_sections.get(); }
    void SetSections(std::unique_ptr<CGeometrySections> sections) { m_sections = std::move(sections); }
    CFaceGroups* GetFaceGroups() const { return m_faceGroups.get(); }
    void SetFaceGroups(std::unique_ptr<CFaceGroups> groups) { m_faceGroups = std::move(groups); }
    CEdgeAdjacency* GetEdgeAdjacency() const { return m_edgeAdjacency.get(); }

private:
    // The frame-0 code of a corner's normal; NORMAL_CODE_NONE without one.
    uint16_t GetCornerNormalCode(uint32_t face, uint32_t corner) const;
    // Face normals of the frames from startFrame on, keeping the earlier ones.
    void ComputeFaceNormalsFrom(uint32_t startFrame);
    // Whether every frame holds a position for each of the face's vertices.
    bool HasFacePositions(const MeshFace& face) const;
    // Recomputes the frames a record did not carry (it holds frame 0's face normals only).
    void CompleteFaceNormals();
    bool SerializeArrays(CIOStream& stream, bool bWrite);
    bool SerializeChannels(CIOStream& stream, bool bWrite);
    bool SerializeNormals(CIOStream& stream, bool bWrite);
    bool SerializeBlocks(CIOStream& stream, bool bWrite);

    uint32_t m_recordVersion = MESH_GEOMETRY_VERSION;
    uint32_t m_faceCount = 0;
    uint32_t m_vertexCount = 0;
    uint32_t m_frameCount = 0;
    std::vector<C3DVector> m_positions;
    std::vector<MeshFace> m_faces;
    std::vector<std::unique_ptr<CTexCoordChannel>> m_channels;
    std::vector<C3DVector> m_faceNormals;
    std::vector<uint32_t> m_faceWords;
    std::vector<uint16_t> m_vertexNormalCodes;
    uint32_t m_normalCount = 0;
    std::vector<MeshFace> m_cornerNormals;
    std::vector<uint16_t> m_normalCodes;
    std::vector<uint32_t> m_cornerLinks;
    std::vector<uint32_t> m_normalRecords;
    std::vector<CColor> m_colors;
    std::unique_ptr<CSkinWeights> m_skin;
    std::unique_ptr<CGeometrySections> m_sections;
    std::unique_ptr<CFaceGroups> m_faceGroups;
    std::unique_ptr<CEdgeAdjacency> m_edgeAdjacency;
    std::unique_ptr<CBonePalettes> m_bonePalettes;
};
