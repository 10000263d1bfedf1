/*
 * Finds which triangles of a mesh share edges and gathers faces into groups across edges where
 * their corners agree. Group building first repairs connectivity by duplicating vertices, then
 * pairs half-edges, then floods from face to face. That order matters: the repair rewrites face
 * indices, so half-edges linked before it would describe the wrong vertices. The groups are
 * finally renumbered by texture, and they alone go through a stream; half-edges are computed again
 * when needed.
 */
#include "mesh/EdgeAdjacency.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "mesh/MeshGeometry.h"

#include <deque>
#include <map>
#include <unordered_map>

namespace
{

// Marks an edge already used once in each direction. The directed codes v * a + b are never
// negative, so a third use cannot match this value and is split off.
constexpr int64_t EDGE_CLOSED = -1;

// Returns false so that a failed check in Serialize can log and give up in one statement.
bool LogBadGroups(const char* what)
{
    DebugPrintf("CFaceGroups: bad %s in face-group record\n", what);
    return false;
}

} // namespace

// Lets an edge be used once in each direction and no more; a face that breaks this gets its own
// copies of the edge's two vertices. Returns the number of vertices added. 0 means nothing to
// repair or a logged refusal, which leaves the faces and vertex arrays as they were.
uint32_t CMeshGeometry::FixConnectivity(std::vector<uint32_t>* added)
{
    struct Split
    {
        uint32_t m_face;
        uint32_t m_corner;
    };
    // 64 bits wide so that the codes v * a + b cannot wrap. The return on zero also keeps the
    // later division by v valid.
    const uint64_t v = m_vertexCount;
    if (v == 0)
        return 0;
    std::unordered_map<uint64_t, int64_t> edges;
    edges.reserve(size_t(m_faceCount) * 2);
    std::vector<uint32_t> duplicates;
    std::vector<Split> splits;
    for (uint32_t f = 0; f < m_faceCount; ++f)
    {
        for (uint32_t k = 0; k < 3; ++k)
        {
            uint64_t a = m_faces[f].m_vertices[k];
            uint64_t b = m_faces[f].m_vertices[(k + 1) % 3];
            // The smaller index leads, so both directions share a key: with v = 4, edges 1 to 2
            // and 2 to 1 both give 6. The value stored on first use keeps the direction, 6 or 9.
            uint64_t key = a < b ? v * a + b : v * b + a;
            auto found = edges.find(key);
            if (found == edges.end())
            {
                edges.emplace(key, int64_t(v * a + b));
                continue;
            }
            if (found->second == int64_t(v * b + a))
            {
                found->second = EDGE_CLOSED;
                continue;
            }
            const C3DVector& pa = m_positions[a];
            const C3DVector& pb = m_positions[b];
            DebugPrintf("Connectivity Warning on Edge! (%f,%f,%f) (%f,%f,%f)\n", pa.x, pa.y, pa.z, pb.x, pb.y,
                        pb.z);
            // Split i owns entries 2i and 2i + 1 of duplicates; the index rewrite below relies on
            // that pairing.
            splits.push_back({f, k});
            duplicates.push_back(uint32_t(a));
            duplicates.push_back(uint32_t(b));
            // The face's later edges stay out of the map, since at least one end of each is about
            // to move to a new vertex.
            break;
        }
    }
    if (duplicates.empty())
        return 0;
    if (v + duplicates.size() > MESH_VERTEX_LIMIT)
    {
        DebugPrintf("CMeshGeometry: connectivity repair refused, %u vertices would pass the limit of %u\n",
                    uint32_t(v + duplicates.size()), MESH_VERTEX_LIMIT);
        return 0;
    }

    // The skin can still refuse, so it is asked before any face or array is touched.
    if (m_skin && !m_skin->AppendVertexCopies(duplicates))
    {
        DebugPrintf("CMeshGeometry: connectivity repair refused, the skin cannot take %u more vertices\n",
                    uint32_t(duplicates.size()));
        return 0;
    }

    uint32_t newCount = uint32_t(v + duplicates.size());
    for (size_t i = 0; i < splits.size(); ++i)
    {
        MeshFace& face = m_faces[splits[i].m_face];
        // With v = 100, split 1 moves its corners to vertices 102 and 103, the copies of
        // duplicates[2] and duplicates[3].
        face.m_vertices[splits[i].m_corner] = uint16_t(v + 2 * i);
        face.m_vertices[(splits[i].m_corner + 1) % 3] = uint16_t(v + 2 * i + 1);
    }
    // Every per-vertex array grows by copies of the source vertices, frame by frame.
    auto extend = [&](auto& array, uint32_t frames)
    {
        using Array = std::remove_reference_t<decltype(array)>;
        if (array.empty())
            return;
        Array grown;
        grown.reserve(size_t(newCount) * frames);
        // Frames lie one after another, so the copies follow each frame's own vertices. With v =
        // 100 and 4 copies, frame 1 moves from entry 100 to entry 104.
        for (uint32_t k = 0; k < frames; ++k)
        {
            auto start = array.begin() + ptrdiff_t(k * v);
            grown.insert(grown.end(), start, start + ptrdiff_t(v));
            for (uint32_t source : duplicates)
                grown.push_back(array[k * v + source]);
        }
        array.swap(grown);
    };
    extend(m_positions, m_frameCount);
    extend(m_vertexNormalCodes, uint32_t(m_vertexNormalCodes.size() / v));
    extend(m_colors, 1);
    m_vertexCount = newCount;
    // Entry j names the source of new vertex v + j, so a caller can extend per-vertex data of its
    // own to match.
    if (added)
        added->insert(added->end(), duplicates.begin(), duplicates.end());
    return uint32_t(duplicates.size());
}

// Half-edge pointers taken before this call are invalid after it, and the vertex count may have
// grown.
void CMeshGeometry::BuildEdgeAdjacency()
{
    m_edgeAdjacency.reset();
    FixConnectivity();
    m_edgeAdjacency = std::make_unique<CEdgeAdjacency>(*this);
}

// Works in one pass: the first half-edge on an edge waits in the map, and the next one found there
// becomes its twin. Boundary half-edges keep HALF_EDGE_NONE.
CEdgeAdjacency::CEdgeAdjacency(const CMeshGeometry& geometry) : m_geometry(&geometry)
{
    uint32_t faceCount = geometry.GetFaceCount();
    uint64_t v = geometry.GetVertexCount();
    m_halfEdges.assign(size_t(faceCount) * 3, HalfEdge());
    m_vertices.assign(v, HALF_EDGE_NONE);
    std::unordered_map<uint64_t, int32_t> edges;
    edges.reserve(m_halfEdges.size());
    for (uint32_t i = 0; i < m_halfEdges.size(); ++i)
    {
        uint32_t f = i / 3;
        uint32_t k = i % 3;
        HalfEdge& h = m_halfEdges[i];
        h.m_from = int32_t(geometry.GetFaceVertex(f, k));
        h.m_to = int32_t(geometry.GetFaceVertex(f, (k + 1) % 3));
        h.m_face = int32_t(f);
        // Both links wrap within the face: half-edge 8, corner 2 of face 2, has next 6 and
        // previous 7.
        h.m_next = int32_t(3 * f + (k + 1) % 3);
        h.m_previous = int32_t(3 * f + (k + 2) % 3);
        h.m_primary = 1;
        if (uint64_t(h.m_from) < v)
            m_vertices[h.m_from] = int32_t(i);

        uint64_t low = uint64_t(std::min(h.m_from, h.m_to));
        uint64_t high = uint64_t(std::max(h.m_from, h.m_to));
        // An existing entry is left alone, so the map gives the first half-edge of the edge. A
        // third one logs the warning and takes over the first one's twin link, while the second
        // still points at the first.
        auto [found, inserted] = edges.emplace(v * low + high, int32_t(i));
        if (inserted)
            continue;
        HalfEdge& other = m_halfEdges[found->second];
        if (h.m_twin != HALF_EDGE_NONE || other.m_twin != HALF_EDGE_NONE)
            DebugPrintf("Malformed Mesh around face number %d!\n", int32_t(f));
        h.m_twin = found->second;
        other.m_twin = int32_t(i);
        other.m_primary = 0;
    }
}

// The index is signed so that HALF_EDGE_NONE can be passed in and comes back as null.
const HalfEdge* CEdgeAdjacency::GetHalfEdge(int64_t i) const
{
    return i >= 0 && uint64_t(i) < m_halfEdges.size() ? &m_halfEdges[size_t(i)] : nullptr;
}

const HalfEdge* CEdgeAdjacency::GetVertexHalfEdge(uint32_t vertex) const
{
    if (vertex >= m_vertices.size())
        return nullptr;
    return GetHalfEdge(m_vertices[vertex]);
}

// The previous half-edge ends where h starts, so its twin leaves that vertex. In face (0, 1, 2), h
// = 0 to 1 has previous 2 to 0, whose twin 0 to 2 lies in the neighbour.
const HalfEdge* CEdgeAdjacency::NextAroundVertex(const HalfEdge* h) const
{
    const HalfEdge& previous = m_halfEdges[h->m_previous];
    return previous.m_twin == HALF_EDGE_NONE ? nullptr : &m_halfEdges[previous.m_twin];
}

void CEdgeAdjacency::CollectVertexFan(std::vector<const HalfEdge*>& out, const HalfEdge* h) const
{
    // A malformed mesh can hold a cycle that never returns to h: no walk takes more steps than
    // there are half-edges.
    size_t steps = m_halfEdges.size();
    const HalfEdge* cur = h;
    do
    {
        out.push_back(cur);
        cur = NextAroundVertex(cur);
    } while (cur && cur != h && --steps > 0);
    // A half-edge in hand means the ring closed or the steps ran out. Only null, a boundary, calls
    // for the backward walk.
    if (cur)
        return;
    cur = h;
    steps = m_halfEdges.size();
    while (cur->m_twin != HALF_EDGE_NONE && steps-- > 0)
    {
        // The twin ends at the shared vertex, so the half-edge after it leaves that vertex on the
        // other side of cur.
        cur = &m_halfEdges[m_halfEdges[cur->m_twin].m_next];
        if (cur == h)
            break;
        out.push_back(cur);
    }
}

int32_t CMeshGeometry::GetFaceAcrossEdge(uint32_t face, uint32_t corner) const
{
    const HalfEdge* h = GetFaceCornerHalfEdge(face, corner);
    if (!h || h->m_twin == HALF_EDGE_NONE)
        return -1;
    return m_edgeAdjacency->GetHalfEdge(h->m_twin)->m_face;
}

bool CMeshGeometry::SameFaceTextures(uint32_t faceA, uint32_t faceB) const
{
    for (const std::unique_ptr<CTexCoordChannel>& channel : m_channels)
    {
        if (channel && channel->GetFace(faceA).m_texture != channel->GetFace(faceB).m_texture)
            return false;
    }
    return true;
}

bool CMeshGeometry::CornersMatch(uint32_t faceA, uint32_t cornerA, uint32_t faceB, uint32_t cornerB) const
{
    if (GetFaceVertex(faceA, cornerA) != GetFaceVertex(faceB, cornerB))
        return false;
    if (GetCornerNormalCode(faceA, cornerA) != GetCornerNormalCode(faceB, cornerB))
        return false;
    for (const std::unique_ptr<CTexCoordChannel>& channel : m_channels)
    {
        if (channel && !channel->SameCornerEntry(faceA, cornerA, faceB, cornerB))
            return false;
    }
    return true;
}

bool CMeshGeometry::IsEdgeSeamless(const HalfEdge* h) const
{
    if (!h || h->m_twin == HALF_EDGE_NONE)
        return false;
    const CEdgeAdjacency& adjacency = *m_edgeAdjacency;
    const HalfEdge* t = adjacency.GetHalfEdge(h->m_twin);
    uint32_t f1 = uint32_t(h->m_face);
    uint32_t f2 = uint32_t(t->m_face);
    if (!SameFaceTextures(f1, f2))
        return false;
    const HalfEdge* hNext = adjacency.GetHalfEdge(h->m_next);
    const HalfEdge* tNext = adjacency.GetHalfEdge(t->m_next);
    // Twins run opposite ways, so the ends pair crosswise: for h = 1 to 2 and t = 2 to 1, vertex 1
    // is at h and tNext, vertex 2 at hNext and t. Twins running the same way fail here, because
    // the vertices differ.
    return CornersMatch(f1, adjacency.GetCorner(h), f2, adjacency.GetCorner(tNext)) &&
           CornersMatch(f1, adjacency.GetCorner(hNext), f2, adjacency.GetCorner(t));
}

void CMeshGeometry::BuildFaceGroups()
{
    m_faceGroups = std::make_unique<CFaceGroups>();
    m_faceGroups->Build(*this);
}

// Needs the edge adjacency. A seamless edge compares only two neighbours, but a group can reach
// the same vertex further round the fan with another normal or texture entry; this finds that
// case.
bool CFaceGroups::CornerConflicts(const CMeshGeometry& geometry, uint32_t face, uint32_t corner,
                                  int32_t group, const std::vector<int32_t>& faceGroups)
{
    const CEdgeAdjacency* adjacency = geometry.GetEdgeAdjacency();
    std::vector<const HalfEdge*> fan;
    adjacency->CollectVertexFan(fan, geometry.GetFaceCornerHalfEdge(face, corner));
    for (const HalfEdge* h : fan)
    {
        uint32_t other = uint32_t(h->m_face);
        if (faceGroups[other] == group &&
            !geometry.CornersMatch(other, adjacency->GetCorner(h), face, corner))
            return true;
    }
    return false;
}

void CFaceGroups::Build(CMeshGeometry& geometry)
{
    uint32_t faceCount = geometry.GetFaceCount();
    std::vector<int32_t> groupOf(faceCount, -1);
    // May add vertices but leaves the number of faces alone, so groupOf keeps the right size.
    geometry.BuildEdgeAdjacency();

    std::vector<uint32_t> textures;
    std::vector<std::vector<uint32_t>> members;
    std::deque<uint32_t> queue;
    for (uint32_t i = 0; i < faceCount; ++i)
    {
        if (groupOf[i] != -1)
            continue;
        queue.push_back(i);
        while (!queue.empty())
        {
            uint32_t q = queue.front();
            queue.pop_front();
            // Several neighbours can queue a face before its turn; the later copies are dropped
            // here.
            if (groupOf[q] != -1)
                continue;
            int32_t first = -1;
            int32_t second = -1;
            for (uint32_t e = 0; e < 3; ++e)
            {
                int32_t n = geometry.GetFaceAcrossEdge(q, e);
                if (n == -1)
                    continue;
                bool seamless = geometry.IsEdgeSeamless(geometry.GetFaceCornerHalfEdge(q, e));
                int32_t g = groupOf[n];
                if (g == -1)
                {
                    if (seamless)
                        queue.push_back(uint32_t(n));
                    continue;
                }
                if (!seamless)
                {
                    // A seam withdraws a group picked by an earlier edge. If edges 0 and 1 offered
                    // groups 4 and 7 and edge 2 is a seam to group 4, first becomes 7.
                    if (g == second)
                        second = -1;
                    if (g == first)
                    {
                        first = second;
                        second = -1;
                    }
                    continue;
                }
                if (CornerConflicts(geometry, q, 0, g, groupOf) ||
                    CornerConflicts(geometry, q, 1, g, groupOf) ||
                    CornerConflicts(geometry, q, 2, g, groupOf))
                    continue;
                if (first == -1)
                    first = g;
                else if (g != first)
                    second = g;
            }
            if (first != -1)
            {
                groupOf[q] = first;
                members[first].push_back(q);
                continue;
            }
            groupOf[q] = int32_t(members.size());
            members.push_back({q});
            // Runs parallel to members. Joining takes a seamless edge, hence equal textures, so
            // the first face's texture holds for the group. No texture, -1, becomes the largest
            // unsigned value.
            textures.push_back(uint32_t(geometry.GetFaceTexture(q, 0)));
        }
    }

    // Order by texture as unsigned numbers (no texture last): every later group with a smaller
    // texture is swapped into position p in turn. Positions already holding the smallest
    // texture left are skipped, since the scan would swap nothing there.
    uint32_t groupCount = uint32_t(members.size());
    std::vector<uint32_t> order(groupCount);
    std::map<uint32_t, uint32_t> remaining;
    for (uint32_t g = 0; g < groupCount; ++g)
    {
        order[g] = g;
        ++remaining[textures[g]];
    }
    for (uint32_t p = 0; p < groupCount; ++p)
    {
        if (textures[order[p]] != remaining.begin()->first)
        {
            // Textures 5, 3, 3, 1 end up as groups 3, 2, 1, 0: the swaps can reverse groups with
            // equal textures, so the sort is not stable.
            for (uint32_t q = p + 1; q < groupCount; ++q)
            {
                if (textures[order[q]] < textures[order[p]])
                    std::swap(order[p], order[q]);
            }
        }
        auto left = remaining.find(textures[order[p]]);
        if (--left->second == 0)
            remaining.erase(left);
    }

    // The inverse of order, turning a group's number from the flood into its final one.
    std::vector<uint32_t> position(groupCount);
    for (uint32_t p = 0; p < groupCount; ++p)
        position[order[p]] = p;
    m_faceCount = faceCount;
    m_groupCount = groupCount;
    m_faceGroups.resize(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f)
        m_faceGroups[f] = position[groupOf[f]];
    m_groupSizes.resize(groupCount);
    m_groupFaces.resize(groupCount);
    for (uint32_t p = 0; p < groupCount; ++p)
    {
        m_groupFaces[p] = std::move(members[order[p]]);
        m_groupSizes[p] = uint32_t(m_groupFaces[p].size());
    }
}

// When reading, sizes are tested against the bytes left before memory is taken for them. A false
// return can leave the object partly filled, so its contents should not be used.
bool CFaceGroups::Serialize(CIOStream& stream, bool bWrite, uint32_t geometryFaceCount)
{
    uint32_t counts[2] = {m_faceCount, m_groupCount};
    if (!SerializeUInt32Sequence(counts, 2, stream, bWrite))
        return LogBadGroups("counts");
    if (!bWrite)
    {
        // The sum is taken in 64 bits so that large counts cannot wrap past the test. At least one
        // word per face and one per group must follow.
        if (counts[0] != geometryFaceCount || (uint64_t(counts[0]) + counts[1]) * 4 > stream.GetBytesLeft())
            return LogBadGroups("counts");
        m_faceCount = counts[0];
        m_groupCount = counts[1];
        m_faceGroups.assign(m_faceCount, 0);
        m_groupSizes.assign(m_groupCount, 0);
        m_groupFaces.assign(m_groupCount, {});
    }
    if (!SerializeUInt32Sequence(m_faceGroups.data(), m_faceCount, stream, bWrite) ||
        !SerializeUInt32Sequence(m_groupSizes.data(), m_groupCount, stream, bWrite))
        return LogBadGroups("lists");
    for (uint32_t g = 0; g < m_groupCount; ++g)
    {
        if (!bWrite)
        {
            if (uint64_t(m_groupSizes[g]) * 4 > stream.GetBytesLeft())
                return LogBadGroups("group size");
            m_groupFaces[g].assign(m_groupSizes[g], 0);
        }
        if (!SerializeUInt32Sequence(m_groupFaces[g].data(), m_groupSizes[g], stream, bWrite))
            return LogBadGroups("group faces");
    }
    // The checks below are for read data: the getters use these numbers as vector indices without
    // a test.
    if (bWrite)
        return true;
    for (uint32_t group : m_faceGroups)
    {
        if (group >= m_groupCount)
            return LogBadGroups("group index");
    }
    for (const std::vector<uint32_t>& faces : m_groupFaces)
    {
        for (uint32_t face : faces)
        {
            if (face >= m_faceCount)
                return LogBadGroups("face index");
        }
    }
    return true;
}
