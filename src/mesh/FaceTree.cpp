// The data a source mesh derives from its geometry: the face tree with its edge and corner flags,
// one box per section, and the texture coverage that picks mip levels when a surface colour is
// sampled.
#include "core/Geometry.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshSerialize.h"
#include "mesh/ShadedMesh.h"
#include "scene/BoxTree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

namespace
{

// Welded vertices lie within this distance on every axis.
constexpr float WELD_HALF_SIZE = 0.002f;
// Faces meeting at a smaller angle count as flat.
constexpr float FLAT_ANGLE = 0.01f;
// In mesh length per unit of texture coordinate; larger values are logged but kept.
constexpr float SUSPICIOUS_COVERAGE = 1000.0f;

C3DVector Corner(const CGeometryBuffer& geometry, uint32_t face, uint32_t corner)
{
    C3DVector p;
    geometry.GetVertexPosition(geometry.GetFaceVertex(face, corner), p);
    return p;
}

CBox FaceBox(const CGeometryBuffer& geometry, uint32_t face)
{
    CBox box;
    box.SetFromTriangle(Corner(geometry, face, 2), Corner(geometry, face, 1), Corner(geometry, face, 0));
    return box;
}

// Passes over bytes a stream cannot move across by reading them.
bool SkipBytes(CIOStream& stream, uint64_t count)
{
    uint8_t scrap[256];
    while (count > 0)
    {
        uint32_t piece = uint32_t(std::min<uint64_t>(count, sizeof(scrap)));
        if (stream.Read(scrap, 1, piece) != piece)
            return false;
        count -= piece;
    }
    return true;
}

} // namespace

// Transfers the version, the count, the order, the ranks and the flag bytes in that order. A false
// return while reading can leave the arrays partly filled.
bool CFaceBSP::Serialize(CIOStream& stream, bool bWrite)
{
    uint32_t version = m_version;
    if (!SerializeUInt32(version, stream, bWrite))
        return false;
    if (version == 1)
    {
        DebugPrintf("Loading old version of BSP data.\n");
        uint32_t count = m_count;
        if (bWrite || !SerializeUInt32(count, stream, false))
            return false;
        // A version 1 record holds 5 bytes per face. It is passed over to bring the stream to what
        // follows, and false is still returned because nothing of it is kept.
        const uint64_t skip = uint64_t(count) * 5;
        if (skip > stream.GetBytesLeft())
            return false;
        // Seek takes a signed 32-bit distance, so a longer skip is read through, as is a stream
        // that is not a file.
        if (dynamic_cast<CFileIOStream*>(&stream) && skip <= INT32_MAX)
            stream.Seek(int32_t(skip), STREAM_SEEK_CURRENT);
        else
            SkipBytes(stream, skip);
        return false;
    }
    if (version != 2 && version != FACE_TREE_VERSION)
    {
        DebugPrintf("ShadedMesh: face tree of unknown version %u.\n", version);
        return false;
    }
    m_version = version;
    uint32_t count = m_count;
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    if (!bWrite)
    {
        // A face takes 9 bytes: a word of order, a word of rank and a flag byte, so 1000 faces
        // need 9000. Testing first keeps a damaged count from causing a huge allocation.
        if (uint64_t(count) * 9 > stream.GetBytesLeft())
        {
            DebugPrintf("ShadedMesh: a face tree of %u faces cannot fit in what is left of the stream.\n",
                        count);
            return false;
        }
        m_count = count;
        m_order.assign(count, 0);
        m_rank.assign(count, 0);
        m_faceFlags.assign(count, 0);
    }
    // The words in one transfer each unless the stream swaps them: the same bytes, far fewer calls.
    auto words = [&](std::vector<uint32_t>& values) {
        return stream.IsByteSwapped() ? SerializeUInt32Sequence(values.data(), count, stream, bWrite)
                                      : SerializeUInt32Array(values.data(), count, stream, bWrite);
    };
    bool ok = words(m_order) && words(m_rank) && SerializeByteArray(m_faceFlags.data(), count, stream, bWrite);
    // The largest index settles the usual good case; the loop runs only to find the entry to name
    // in the log.
    if (ok && !bWrite && count != 0 &&
        std::max(LargestIndex(m_order.data(), count), LargestIndex(m_rank.data(), count)) >= count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (m_order[i] >= count || m_rank[i] >= count)
            {
                DebugPrintf("ShadedMesh: the face tree names face %u of %u.\n",
                            std::max(m_order[i], m_rank[i]), count);
                return false;
            }
        }
    }
    return ok;
}

// Builds the tree on the first call and returns the kept one afterwards. The mesh owns it, so the
// pointer is dead after FreeFaceBSP. Null without geometry or faces.
CFaceBSP* CShadedMesh::GetFaceBSP()
{
    if (m_faceTree)
        return m_faceTree.get();
    if (!m_geometry || m_geometry->GetFaceCount() == 0)
        return nullptr;
    const char* file = m_root->GetFileRef();
    DebugPrintf("Calculating BSP data for mesh %s, node %s\n", file ? file : "", m_name);
    m_meshFlags |= MESH_FLAG_FACE_TREE;

    const uint32_t count = m_geometry->GetFaceCount();
    auto tree = std::make_unique<CFaceBSP>();
    tree->m_version = FACE_TREE_VERSION;
    tree->m_count = count;
    std::vector<CBox> boxes(count);
    for (uint32_t f = 0; f < count; ++f)
        boxes[f] = FaceBox(*m_geometry, f);
    std::vector<int32_t> order;
    SortBoxesForBSPTree(boxes.data(), int(count), order);
    // The nodes serve only the weld queries in ComputeFaceFlags and are gone on return; the tree
    // keeps the order and its inverse.
    std::vector<BSPNode> nodes;
    BuildBSPTreeFromOrder(boxes.data(), int(count), order.data(), nodes);
    boxes.clear();
    tree->m_order.assign(order.begin(), order.end());
    tree->m_rank.assign(count, 0);
    // Rank undoes order: order 2, 0, 1 gives rank 1, 2, 0, so a face finds its place without a
    // search.
    for (uint32_t i = 0; i < count; ++i)
        tree->m_rank[tree->m_order[i]] = i;
    // Zeroed first because ComputeFaceFlags only ever sets bits.
    tree->m_faceFlags.assign(count, 0);
    ComputeFaceFlags(tree->m_faceFlags.data(), nodes);
    m_faceTree = std::move(tree);
    return m_faceTree.get();
}

void CShadedMesh::FreeFaceBSP()
{
    m_faceTree.reset();
    m_meshFlags &= ~MESH_FLAG_FACE_TREE;
}

// Expects zeroed flags, one byte per face, and nodes built over these same faces. Neighbours are
// found by welded position, so faces that meet in space but use separate vertices still share an
// edge.
void CShadedMesh::ComputeFaceFlags(uint8_t* flags, const std::vector<BSPNode>& nodes) const
{
    const CGeometryBuffer& geometry = *m_geometry;
    const uint32_t vertexCount = geometry.GetVertexCount();
    const uint32_t faceCount = geometry.GetFaceCount();

    // 1. Weld vertices that lie within the weld distance of an earlier vertex of a nearby face.
    std::vector<int32_t> welded(vertexCount, -1);
    int32_t nextId = 0;
    std::vector<int32_t> faces;
    // The root is the last node; without nodes this is -1 and the query is skipped.
    const int32_t root = int32_t(nodes.size()) - 1;
    for (uint32_t i = 0; i < vertexCount; ++i)
    {
        C3DVector p;
        geometry.GetVertexPosition(i, p);
        const CBox query(p, WELD_HALF_SIZE);
        faces.clear();
        if (root >= 0)
            GetIntersectingObjects(root, nodes, query, faces);
        for (size_t n = 0; n < faces.size() && welded[i] < 0; ++n)
        {
            for (uint32_t k = 0; k < 3; ++k)
            {
                uint32_t v = geometry.GetFaceVertex(uint32_t(faces[n]), k);
                C3DVector q;
                geometry.GetVertexPosition(v, q);
                // Only earlier vertices count, as they already have an id. Ids pass along chains:
                // at x = 0, 0.0015 and 0.003 the third vertex misses the first but matches the
                // second, and so takes the first's id.
                if (v < i && query.ContainsPoint(q))
                {
                    welded[i] = welded[v];
                    break;
                }
            }
        }
        if (welded[i] < 0)
            welded[i] = nextId++;
    }

    // 2. Face bits, first corners, edge lists and face normals.
    std::vector<bool> idSeen(size_t(nextId), false);
    std::map<uint64_t, std::vector<uint32_t>> edges;
    std::vector<C3DVector> normals(faceCount);
    for (uint32_t f = 0; f < faceCount; ++f)
    {
        flags[f] |= FACE_FLAG_BUILT;
        CMaterial* material = GetFaceMaterial(f);
        if (material && (material->m_materialFlags & MATERIAL_TWO_SIDED))
            flags[f] |= FACE_FLAG_TWO_SIDED;
        for (uint32_t k = 0; k < 3; ++k)
        {
            uint64_t a = uint64_t(welded[geometry.GetFaceVertex(f, k)]);
            uint64_t b = uint64_t(welded[geometry.GetFaceVertex(f, (k + 1) % 3)]);
            // The smaller id leads so that both directions share a key: ids 7 and 3 give 3 + 7 *
            // 65536 = 458755. Keys stay distinct while ids are below 65536.
            edges[std::min(a, b) + std::max(a, b) * 65536].push_back(3 * f + k);
            // One corner in the whole mesh is flagged per welded position, so going through the
            // flagged corners meets a position once.
            if (!idSeen[size_t(a)])
            {
                idSeen[size_t(a)] = true;
                flags[f] |= uint8_t(FACE_FLAG_FIRST_CORNER0 << k);
            }
        }
        C3DVector p0 = Corner(geometry, f, 0);
        // The edge to corner 2 comes first in the product, so the normal points against (p1 - p0)
        // x (p2 - p0). The valley test below depends on this direction.
        C3DVector n = (Corner(geometry, f, 2) - p0).Cross(Corner(geometry, f, 1) - p0);
        n.Normalize();
        normals[f] = n;
    }

    // 3. Hard edges: anything but two single-sided faces meeting flat or in a valley.
    for (const auto& [key, corners] : edges)
    {
        // A border edge with one face, or an edge listed three times or more, skips the test and
        // is flagged hard.
        if (corners.size() == 2)
        {
            const uint32_t fa = corners[0] / 3, ca = corners[0] % 3;
            const uint32_t fb = corners[1] / 3, cb = corners[1] % 3;
            if (!((flags[fa] | flags[fb]) & FACE_FLAG_TWO_SIDED))
            {
                const bool flat = AngleBetweenUnitVectors(normals[fa], normals[fb]) < FLAT_ANGLE;
                // This is fb's vertex off the shared edge. If it lies on the side fa's normal
                // points to, the two faces fold toward each other.
                const C3DVector third = Corner(geometry, fb, (cb + 2) % 3);
                const bool valley = (third - Corner(geometry, fa, ca)).Dot(normals[fa]) > 0.0f;
                if (flat || valley)
                    continue;
            }
        }
        // Only the first corner listed gets the bit, so a shared edge is marked once, on its
        // lowest-numbered face.
        flags[corners[0] / 3] |= uint8_t(FACE_FLAG_HARD_EDGE0 << (corners[0] % 3));
    }
}

// False only clears the boxes. A section without faces keeps a default box, so box indices still
// match section indices.
void CShadedMesh::ComputeOwnSectionBoxes(bool bCompute)
{
    m_sectionBoxes.clear();
    if (!bCompute || !m_geometry || m_geometry->GetSectionCount() == 0)
        return;
    const uint32_t sections = m_geometry->GetSectionCount();
    m_sectionBoxes.resize(sections);
    for (uint32_t s = 0; s < sections; ++s)
    {
        const uint32_t first = m_geometry->GetSectionFirstFace(s);
        const uint32_t count = m_geometry->GetSectionFaceCount(s);
        for (uint32_t n = 0; n < count; ++n)
        {
            CBox box = FaceBox(*m_geometry, first + n);
            // Assigned, not added, so the result does not depend on what a default box holds.
            if (n == 0)
                m_sectionBoxes[s] = box;
            else
                m_sectionBoxes[s].AddBox(box);
        }
    }
}

void CShadedMesh::ComputeSectionBoxes(bool bCompute)
{
    ComputeOwnSectionBoxes(bCompute);
    for (auto& sub : m_subMeshes)
        sub->ComputeSectionBoxes(bCompute);
}

// Finds, per texture, the greatest mesh length covered by one unit of texture coordinate over the
// whole tree of meshes. The table lives in the root, so a sub-mesh passes the call on;
// SampleFaceColor reads it there.
void CShadedMesh::ComputeTextureCoverage()
{
    if (m_parent)
    {
        m_root->ComputeTextureCoverage();
        return;
    }
    m_textureCoverage.assign(m_textureCount, 0.0f);
    m_meshFlags |= MESH_FLAG_COVERAGE_STORED;

    std::vector<CShadedMesh*> stack{this};
    while (!stack.empty())
    {
        CShadedMesh* mesh = stack.back();
        stack.pop_back();
        for (auto& sub : mesh->m_subMeshes)
            stack.push_back(sub.get());
        const CGeometryBuffer* geometry = mesh->m_geometry;
        if (!geometry)
            continue;
        float scale = 1.0f;
        // Scales multiply up the parents until a mesh without key tracks ends the walk. A factor
        // below 1 counts as 1, so 2 under a parent of 0.5 stays 2.
        for (const CShadedMesh* m = mesh; m && m->m_keyTracks; m = m->m_parent)
            scale *= std::max(1.0f, m->m_keyTracks->GetMaxMatrixElement());
        for (uint32_t f = 0; f < geometry->GetFaceCount(); ++f)
        {
            const int32_t t = geometry->GetFaceTexture(f, 0);
            if (t < 0 || uint32_t(t) >= m_textureCount)
                continue;
            for (uint32_t k = 0; k < 3; ++k)
            {
                const uint32_t next = (k + 1) % 3;
                const C3DVector edge = Corner(*geometry, f, k) - Corner(*geometry, f, next);
                C2DVector a, b;
                geometry->GetUV(uint32_t(geometry->GetFaceCornerUV(f, k, 0)), a, 0);
                geometry->GetUV(uint32_t(geometry->GetFaceCornerUV(f, next, 0)), b, 0);
                const C2DVector u = a - b;
                const float uvLength = std::sqrt(u.x * u.x + u.y * u.y);
                // Skips edges with almost no length in texture space, which would divide by nearly
                // zero. An edge 3 long over 0.5 units at scale 2 gives 12.
                if (uvLength > 0.0001f)
                    m_textureCoverage[size_t(t)] =
                        std::max(m_textureCoverage[size_t(t)], scale * edge.Length() / uvLength);
            }
        }
    }
    for (uint32_t t = 0; t < m_textureCount; ++t)
    {
        const float value = m_textureCoverage[t];
        // Zero is what a texture keeps when no edge was measured for it.
        if (!(value > 0.0f) || value > SUSPICIOUS_COVERAGE)
            DebugPrintf("Warning: Texture Coverage Suspicious Value (#%d = %f)\n", int(t), double(value));
    }
}

// Chooses a mip level so that a texel covers about texelSize on the mesh, then samples there.
// Gives white when disabled, for a face out of range, or without a usable bitmap.
CColor CShadedMesh::SampleFaceColor(uint32_t face, float s, float t, bool bEnabled, float texelSize) const
{
    const CColor white(0xFFFFFFFFu);
    if (!bEnabled || !m_geometry || face >= m_geometry->GetFaceCount())
        return white;
    const int32_t texture = m_geometry->GetFaceTexture(face, 0);
    CMaterial* material = texture < 0 ? nullptr : GetMaterial(uint32_t(texture));
    CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
    if (!bitmap || bitmap->GetWidth() == 0)
        return white;
    const C2DVector uv = m_geometry->GetFaceUVAt(face, s, t, 0);

    const std::vector<float>& coverage = m_root->m_textureCoverage;
    const float covered = uint32_t(texture) < coverage.size() ? coverage[size_t(texture)] : 0.0f;
    // The texels wanted across one unit of texture coordinate: coverage 12 at texel size 0.1 gives
    // 120. Without a positive texel size the full width is used, which leads to level 0 for
    // power-of-two widths.
    double texels = texelSize > 0.0f ? std::ceil(double(covered) / texelSize) : double(bitmap->GetWidth());
    // The cap keeps the conversion and bit_ceil within 32 bits; the floor of 1 handles a texture
    // with no coverage.
    uint32_t n = texels >= double(1u << 30) ? (1u << 30) : uint32_t(std::max(1.0, texels));
    n = std::bit_ceil(n);
    // A difference of base-2 logarithms: 120 texels round up to n = 128, and a width of 256 gives
    // 8 - 7 = level 1.
    int32_t level = int32_t(std::bit_width(bitmap->GetWidth()) - 1) - int32_t(std::countr_zero(n));
    level = std::min(level, int32_t(bitmap->GetLevelCount()) - 1);
    // Applied last so that 0 wins: width 256 with n = 1024 gives -2, which becomes the full-size
    // level.
    level = std::max(level, 0);
    return CColor(material->SampleTexture(uv.x, uv.y, level));
}
