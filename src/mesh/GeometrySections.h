// The section block of a mesh geometry: the face range of every section, the vertices each
// section draws (as face corners) and the corner index list. Section s covers faces
// firstFaces[s] .. firstFaces[s + 1] - 1; the lists end with the face count and the corner count.
#pragma once

#include <cstdint>
#include <vector>

class CIOStream;

class CGeometrySections
{
public:
    uint32_t GetSectionCount() const { return m_firstFaces.empty() ? 0 : uint32_t(m_firstFaces.size() - 1); }
    // Vertex i of section s as the face corner it takes its data from.
    void GetVertexCorner(uint32_t section, uint32_t vertex, uint32_t& face, uint32_t& corner) const;
    // Reading checks the lists against the geometry's face count.
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t faceCount);

    std::vector<uint32_t> m_firstFaces;
    std::vector<uint32_t> m_firstVertices;
    // 3 x face + corner per vertex.
    std::vector<uint32_t> m_corners;
    // Three per face in face order: the vertex (position in the corner list) of each corner.
    std::vector<uint16_t> m_cornerIndices;
};
