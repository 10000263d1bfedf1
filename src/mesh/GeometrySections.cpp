/*
 * Reads, writes and checks the lists that split a mesh into sections. One routine serves both
 * directions: four counts come first, then the lists in a fixed order. After reading, the lists
 * are compared with each other and with the face count, because later lookups index through them
 * without checks of their own.
 */
#include "mesh/GeometrySections.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"

namespace
{

bool LogBadSections(const char* what)
{
    DebugPrintf("CGeometrySections: bad %s in section record\n", what);
    return false;
}

// Equal neighbours pass, which allows a section without faces or vertices; an empty list passes
// too.
bool IsAscendingWithin(const std::vector<uint32_t>& list, uint32_t limit)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (list[i] > limit || (i > 0 && list[i] < list[i - 1]))
            return false;
    }
    return true;
}

} // namespace

void CGeometrySections::GetVertexCorner(uint32_t section, uint32_t vertex, uint32_t& face,
                                        uint32_t& corner) const
{
    // A packed value of 14 gives face 4, corner 2. The caller must keep section and vertex in
    // range.
    uint32_t value = m_corners[m_firstVertices[section] + vertex];
    face = value / 3;
    corner = value % 3;
}

bool CGeometrySections::Serialize(CIOStream& stream, bool bWrite, uint32_t faceCount)
{
    uint32_t counts[4] = {uint32_t(m_firstFaces.size()), uint32_t(m_firstVertices.size()),
                          uint32_t(m_corners.size()), uint32_t(m_cornerIndices.size())};
    if (!SerializeUInt32Sequence(counts, 4, stream, bWrite))
        return LogBadSections("counts");
    if (!bWrite)
    {
        // The counts are weighed against the remaining stream before any allocation, in 64 bits so
        // that the sum cannot wrap. Counts 3, 3, 8 and 12 need 14 * 4 + 12 * 2 = 80 bytes.
        uint64_t bytes = (uint64_t(counts[0]) + counts[1] + counts[2]) * 4 + uint64_t(counts[3]) * 2;
        if (bytes > stream.GetBytesLeft())
            return LogBadSections("counts");
        m_firstFaces.assign(counts[0], 0);
        m_firstVertices.assign(counts[1], 0);
        m_corners.assign(counts[2], 0);
        m_cornerIndices.assign(counts[3], 0);
    }
    if (!SerializeUInt32Sequence(m_firstFaces.data(), counts[0], stream, bWrite) ||
        !SerializeUInt32Sequence(m_firstVertices.data(), counts[1], stream, bWrite) ||
        !SerializeUInt32Sequence(m_corners.data(), counts[2], stream, bWrite))
        return LogBadSections("lists");
    if (!SerializeNumberArray(m_cornerIndices.data(), 2, uint32_t(m_cornerIndices.size()), stream, bWrite))
        return LogBadSections("corner indices");
    if (bWrite)
        return true;

    // Every later query indexes through these lists: refuse lists that are out of step.
    uint32_t cornerCount = uint32_t(m_corners.size());
    // The corner index list may be absent; if present it holds exactly three entries per face.
    bool valid = IsAscendingWithin(m_firstFaces, faceCount) &&
                 IsAscendingWithin(m_firstVertices, cornerCount) &&
                 m_firstFaces.size() == m_firstVertices.size() &&
                 (m_cornerIndices.empty() || m_cornerIndices.size() == size_t(3) * faceCount);
    // The product is taken in 64 bits, since three times a large face count would wrap in 32.
    for (size_t i = 0; valid && i < m_corners.size(); ++i)
        valid = m_corners[i] < uint64_t(3) * faceCount;
    for (size_t i = 0; valid && i < m_cornerIndices.size(); ++i)
        valid = m_cornerIndices[i] < cornerCount;
    if (!valid)
    {
        // Rejected lists are emptied, so GetSectionCount reports 0 afterwards.
        m_firstFaces.clear();
        m_firstVertices.clear();
        m_corners.clear();
        m_cornerIndices.clear();
        return LogBadSections("lists");
    }
    return true;
}
