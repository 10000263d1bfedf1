// The interface through which the engine reads a mesh's triangles: positions, faces, the normal
// table, colours, skin influences, texture-coordinate channels and sections. Queries read frame 0.
// The two batch handles and the two offsets belong to the rasterizer; nothing else writes them.
#pragma once

#include "core/Box.h"
#include "core/Color.h"
#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>
#include <vector>

class CRenderableSource;
class CSkeletonNodeInstance;
class CBonePalettes;

// Not registered with the rasterizer.
constexpr int32_t GEOMETRY_BATCH_NONE = -2;
// Centroids are scaled by this single-precision constant, not by 1/3.
constexpr float GEOMETRY_CENTROID_FACTOR = 0.3333f;

class CGeometryBuffer
{
public:
    CGeometryBuffer() = default;
    explicit CGeometryBuffer(CRenderableSource* owner) : m_owner(owner) {}
    CGeometryBuffer(const CGeometryBuffer&) = delete;
    CGeometryBuffer& operator=(const CGeometryBuffer&) = delete;

    virtual ~CGeometryBuffer() = default;
    virtual void GetVertexPosition(uint32_t vertex, C3DVector& out) const = 0;
    // The vertex's stored normal code as a float in x, y and z; the base leaves out alone.
    virtual void GetVertexNormalCode(uint32_t vertex, C3DVector& out) const;
    // The unit normal of a normal-list entry.
    virtual void GetNormal(uint32_t normal, C3DVector& out) const = 0;
    virtual uint32_t GetFaceCount() const = 0;
    virtual uint32_t GetVertexCount() const = 0;
    virtual uint32_t GetFrameCount() const { return 1; }
    virtual uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const = 0;
    // The per-vertex direction of camera-facing vertices; meshes keep the zero vector.
    virtual void GetVertexFacingVector(uint32_t vertex, C3DVector& out) const;
    virtual CColor* GetVertexColor(CColor* out, uint32_t vertex) const;
    // The colour word the wave warp reads; the vertex colour unless the geometry keeps its own.
    virtual CColor* GetVertexWarpColor(CColor* out, uint32_t vertex) const { return GetVertexColor(out, vertex); }
    // Up to four skin influences packed for a vertex shader through the section's palette; returns
    // the influence count.
    virtual uint32_t GetVertexBlend(uint32_t vertex, uint32_t section, uint32_t& weights,
                                    uint32_t& indices) const;
    virtual uint32_t GetNormalCount() const = 0;
    // The normal-list index of a face corner.
    virtual uint32_t GetFaceCornerNormal(uint32_t face, uint32_t corner) const = 0;
    // Appends the number of every existing channel, ascending.
    virtual void GetChannelIds(std::vector<uint32_t>& ids) const = 0;
    // The base counts a channel without entries as absent.
    virtual bool HasChannel(uint32_t channel) const;
    // 0 when the channel is absent.
    virtual uint32_t GetChannelEntryCount(uint32_t channel) const = 0;
    // The corner's entry index in the channel; -1 when absent.
    virtual int32_t GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const = 0;
    // False, out untouched, when the entry cannot be read.
    virtual bool GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const;
    // True when the reader must call EndRead after its burst of queries.
    virtual bool BeginRead() { return false; }
    virtual void EndRead() {}
    // nodes holds nodeCount skeleton nodes indexed by bone number; bones past it are ignored.
    virtual void GetSkinnedPosition(uint32_t vertex, CSkeletonNodeInstance* const* nodes, uint32_t nodeCount,
                                    C3DVector& out) const;
    virtual uint32_t GetSectionCount() const { return 0; }
    // Sections are drawn in the order GetSectionInDrawOrder(0), (1), ...
    virtual uint32_t GetSectionInDrawOrder(uint32_t i) const { return i; }
    virtual uint32_t GetSectionFaceCount(uint32_t /*section*/) const { return 0; }
    virtual uint32_t GetSectionFirstFace(uint32_t /*section*/) const { return 0; }
    virtual uint32_t GetFaceSection(uint32_t /*face*/) const { return 0; }
    // The texture index of a section in a channel; -1 when there is none.
    virtual int32_t GetSectionTexture(uint32_t /*section*/, uint32_t /*channel*/) const { return -1; }
    virtual uint32_t GetChannelTextureCount(uint32_t /*channel*/) const { return 0; }
    virtual int32_t GetFaceTexture(uint32_t face, uint32_t channel) const;
    virtual uint32_t GetSectionVertexCount(uint32_t /*section*/) const { return 0; }
    virtual uint32_t GetSectionFirstVertex(uint32_t /*section*/) const { return 0; }
    virtual void BuildBonePalettes(uint32_t /*largestPaletteSize*/) {}
    virtual const CBonePalettes* GetBonePalettes() const { return nullptr; }
    virtual uint32_t GetBoneCount() const { return 0; }
    virtual void GetFaceVertices(uint32_t face, uint16_t out[3]) const;
    // (p0 + p1 + p2) * GEOMETRY_CENTROID_FACTOR of face n of the section.
    virtual void GetSectionFaceCentroid(uint32_t section, uint32_t n, C3DVector& out) const;

    // The box of the frame-0 positions; a zero-size box at the origin without vertices.
    CBox GetBounds() const;
    // The average frame-0 position; the zero vector without vertices.
    C3DVector GetCentroid() const;
    // The largest distance from the point to a vertex.
    float GetRadiusAbout(const C3DVector& point) const;
    // Texture coordinates at barycentric weights (1 - s - t, s, t); defined at s = 1.
    C2DVector GetFaceUVAt(uint32_t face, float s, float t, uint32_t channel) const;
    // The box of all vertices in the transform's local space, grown to hold the local origin when
    // asked; a zero-size box at the transform's position without vertices.
    CBox GetTransformedBounds(const CXForm& xform, bool includeOrigin) const;

    CRenderableSource* GetOwner() const { return m_owner; }
    void SetOwner(CRenderableSource* owner) { m_owner = owner; }

    // The rasterizer's placement of this geometry in its shared batches.
    int32_t m_batchHandle = GEOMETRY_BATCH_NONE;
    int32_t m_secondBatchHandle = GEOMETRY_BATCH_NONE;
    uint32_t m_firstVertex = 0;
    uint32_t m_firstFace = 0;

protected:
    // Corner positions of a face summed and scaled by the centroid factor.
    void FaceCentroid(uint32_t face, C3DVector& out) const;

    CRenderableSource* m_owner = nullptr;
};
