// Which triangles of a mesh geometry touch along an edge: the half-edge structure built on demand
// (never saved), and the saved face groups, sets of faces joined by seamless edges. Half-edge
// 3f + k leaves corner k of face f; of a twin pair only the higher index is primary.
#pragma once

#include <cstdint>
#include <vector>

class CIOStream;
class CMeshGeometry;

constexpr int32_t HALF_EDGE_NONE = -1;

struct HalfEdge
{
    int32_t m_from = -1;
    int32_t m_to = -1;
    int32_t m_face = -1;
    int32_t m_next = -1;
    int32_t m_previous = -1;
    int32_t m_twin = HALF_EDGE_NONE;
    int32_t m_primary = -1;
};

class CEdgeAdjacency
{
public:
    // Builds the half-edges of the geometry's current faces; the caller repairs connectivity first.
    explicit CEdgeAdjacency(const CMeshGeometry& geometry);

    // Null when i is not below 3 x face count.
    const HalfEdge* GetHalfEdge(int64_t i) const;
    // A half-edge leaving the vertex (the last one assigned while building), or null.
    const HalfEdge* GetVertexHalfEdge(uint32_t vertex) const;
    // The next half-edge leaving the same vertex: the twin of h's previous one; null at a boundary.
    const HalfEdge* NextAroundVertex(const HalfEdge* h) const;
    uint32_t GetCorner(const HalfEdge* h) const { return uint32_t(IndexOf(h) % 3); }
    int32_t IndexOf(const HalfEdge* h) const { return int32_t(h - m_halfEdges.data()); }
    // Appends every half-edge leaving h's vertex once: forward around the vertex, then backward.
    void CollectVertexFan(std::vector<const HalfEdge*>& out, const HalfEdge* h) const;
    uint32_t GetHalfEdgeCount() const { return uint32_t(m_halfEdges.size()); }

private:
    const CMeshGeometry* m_geometry;
    std::vector<HalfEdge> m_halfEdges;
    std::vector<int32_t> m_vertices;
};

class CFaceGroups
{
public:
    // Groups the geometry's faces along seamless edges; builds the geometry's edge adjacency.
    void Build(CMeshGeometry& geometry);
    // Reading checks every index against the counts and the geometry's face count.
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t geometryFaceCount);
    // True when some face of group g around the vertex of corner k of face f has a corner there that
    // does not match (f, k).
    static bool CornerConflicts(const CMeshGeometry& geometry, uint32_t face, uint32_t corner, int32_t group,
                                const std::vector<int32_t>& faceGroups);

    uint32_t GetFaceCount() const { return m_faceCount; }
    uint32_t GetGroupCount() const { return m_groupCount; }
    uint32_t GetFaceGroup(uint32_t face) const { return m_faceGroups[face]; }
    uint32_t GetGroupSize(uint32_t group) const { return m_groupSizes[group]; }
    const std::vector<uint32_t>& GetGroupFaces(uint32_t group) const { return m_groupFaces[group]; }

private:
    uint32_t m_faceCount = 0;
    uint32_t m_groupCount = 0;
    std::vector<uint32_t> m_faceGroups;
    std::vector<uint32_t> m_groupSizes;
    std::vector<std::vector<uint32_t>> m_groupFaces;
};
