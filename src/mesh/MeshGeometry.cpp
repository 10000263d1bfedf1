/*
 * Holds an indexed triangle mesh and keeps its parallel arrays in step while it is queried,
 * transformed, reordered, saved and loaded. Data that varies by animation frame is laid out frame
 * after frame, while the per-face arrays and channels share one face order, so a reordering must
 * permute them together. Corner and vertex normals are 16-bit codes into a fixed table: encoding
 * searches it and decoding indexes it. Vertex normals derive from face normals, and those from
 * positions. Serialize uses the same steps for reading and writing, and the counts read first size
 * the blocks that follow.
 */
#include "mesh/MeshGeometry.h"

#include "core/Geometry.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Matrix.h"
#include "core/NormalTable.h"
#include "core/Serialize.h"
#include "mesh/MeshSerialize.h"

#include <cfloat>
#include <cmath>

namespace
{

// A cross product shorter than this is taken to have no usable direction.
constexpr float DEGENERATE_LENGTH = 0.000001f;

// Returns false in every case, so a caller can log and fail in one expression, or store the result
// and read on.
bool LogBadBlock(const char* block)
{
    DebugPrintf("CMeshGeometry: bad %s in geometry record\n", block);
    return false;
}

CSaveableElement* NewMeshGeometry()
{
    // Running out of memory for the object yields null instead of an exception.
    return new (std::nothrow) CMeshGeometry();
}

bool SerializeVectors(std::vector<C3DVector>& vectors, CIOStream& stream, bool bWrite)
{
    // The vectors are passed on as one run of floats, which holds as long as there is no padding
    // between them. The empty test has to come first, because element 0 is addressed.
    static_assert(sizeof(C3DVector) == 12);
    return vectors.empty() ||
           SerializeFloatArray(&vectors[0].x, uint32_t(vectors.size() * 3), stream, bWrite);
}

bool SerializeFaces(std::vector<MeshFace>& faces, CIOStream& stream, bool bWrite)
{
    // Same approach as for vectors: a face must be exactly three 2-byte numbers for the array to
    // be passed as one run.
    static_assert(sizeof(MeshFace) == 6);
    return faces.empty() ||
           SerializeNumberArray(faces[0].m_vertices, 2, uint32_t(faces.size() * 3), stream, bWrite);
}

bool SerializeCodes(std::vector<uint16_t>& codes, CIOStream& stream, bool bWrite)
{
    return SerializeNumberArray(codes.data(), 2, uint32_t(codes.size()), stream, bWrite);
}

// Reads a count that must be 0 or the expected value, with its bytes still in the stream.
bool SerializeOptionalCount(uint32_t& count, uint32_t expected, uint64_t bytesEach, CIOStream& stream,
                            bool bWrite)
{
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    if (bWrite)
        return true;
    // The product is taken in 64 bits so that a large count does not wrap before the comparison.
    // On failure count keeps the value read, and the callers set it to 0 themselves.
    return (count == 0 || count == expected) && uint64_t(count) * bytesEach <= stream.GetBytesLeft();
}

} // namespace

// Compares the vector with the whole table by squared distance, which ranks the entries as the
// distance would. The cost is one full scan per call, so callers with many equal normals do well
// to remember the result.
uint16_t FindNearestNormalCode(const C3DVector& vector)
{
    const C3DVector* table = GetNormalTable();
    float best = FLT_MAX;
    uint16_t bestCode = NORMAL_CODE_NONE;
    for (int i = 0; i < NORMAL_TABLE_SIZE; ++i)
    {
        float dx = table[i].x - vector.x;
        float dy = table[i].y - vector.y;
        float dz = table[i].z - vector.z;
        float d = dx * dx + dy * dy + dz * dz;
        // The strict test keeps the lowest index on a tie. A vector with a NaN component fails it
        // for every entry, and NORMAL_CODE_NONE is returned.
        if (d < best)
        {
            best = d;
            bestCode = uint16_t(i);
        }
    }
    return bestCode;
}

C3DVector DecodeNormalCode(uint16_t code)
{
    // A code beyond the table decodes to the default vector instead of reading past the end.
    return code < NORMAL_TABLE_SIZE ? GetNormalTable()[code] : C3DVector();
}

void RegisterMeshGeometry()
{
    // Made again on every call, so that a registry destroyed at shut-down can be refilled.
    static std::unique_ptr<CSaveableRegistrar> registrar;
    // Destroys the old registrar before the new one is constructed. With the assignment alone the
    // new one would be made first and the old one's destructor would run after it.
    registrar.reset();
    registrar = std::make_unique<CSaveableRegistrar>("CMeshGeometry", &NewMeshGeometry);
}

CMeshGeometry::CMeshGeometry() = default;

CMeshGeometry::CMeshGeometry(CRenderableSource* owner, uint32_t vertexCount, uint32_t faceCount,
                             uint32_t frameCount, uint32_t normalCount)
    : CGeometryBuffer(owner), m_faceCount(faceCount), m_vertexCount(vertexCount), m_frameCount(frameCount),
      m_normalCount(normalCount)
{
    // Frames follow one another: with 100 vertices and 2 frames, vertex 5 of frame 1 is element
    // 105. Widening to size_t first keeps the product from wrapping at 32 bits.
    m_positions.assign(size_t(vertexCount) * frameCount, C3DVector());
    m_faces.assign(faceCount, MeshFace());
    // Without normals these arrays stay empty, and that emptiness is what GetFaceCornerNormal and
    // ReorderFaces test for.
    if (normalCount != 0)
    {
        m_cornerNormals.assign(faceCount, MeshFace());
        m_normalCodes.assign(size_t(normalCount) * frameCount, 0);
        m_cornerLinks.assign(size_t(faceCount) * 3, 0);
        m_normalRecords.assign(size_t(normalCount) * 3, 0);
    }
}

CMeshGeometry::~CMeshGeometry() = default;

void CMeshGeometry::GetVertexNormalCode(uint32_t vertex, C3DVector& out) const
{
    if (m_vertexNormalCodes.empty())
    {
        out = C3DVector();
        return;
    }
    // Puts the code itself, not the decoded direction, into all three components: code 17 gives
    // (17, 17, 17). The index has no frame offset, so this is frame 0's code.
    float code = float(m_vertexNormalCodes[vertex]);
    out = C3DVector(code, code, code);
}

void CMeshGeometry::GetNormal(uint32_t normal, C3DVector& out) const
{
    // Reads frame 0's codes. A number out of range, such as the -1 of GetFaceCornerNormal, gives
    // the default vector.
    out = normal < m_normalCount ? DecodeNormalCode(m_normalCodes[normal]) : C3DVector();
}

// Colours are optional, and without them the colour is the zero word. With them, vertex must be in
// range.
CColor* CMeshGeometry::GetVertexColor(CColor* out, uint32_t vertex) const
{
    *out = m_colors.empty() ? CColor(0u) : m_colors[vertex];
    return out;
}

// Packs a vertex's influences into two words, one byte per influence, with the weights scaled so
// that they add up to 255. Returns the number packed; without a skin, or for a vertex beyond it,
// that is 0 and both words are 0.
uint32_t CMeshGeometry::GetVertexBlend(uint32_t vertex, uint32_t section, uint32_t& weights,
                                       uint32_t& indices) const
{
    weights = 0;
    indices = 0;
    if (!m_skin || vertex >= m_skin->m_vertexCount)
        return 0;
    // Byte of the word that influence i goes into: the first takes bits 16 to 23, the second 8 to
    // 15, the third 0 to 7 and the fourth 24 to 31. In a word of alpha, red, green and blue that
    // reads as red, green, blue, alpha.
    static constexpr uint32_t POSITION[SKIN_BLEND_INFLUENCES] = {2, 1, 0, 3};
    uint32_t palette = uint32_t(-1);
    if (m_bonePalettes && section < m_bonePalettes->m_sectionPalettes.size())
        palette = m_bonePalettes->GetSectionPalette(section);
    // Influences beyond the limit are dropped. The sum covers the kept ones, so dividing by it
    // spreads the lost weight over them.
    uint32_t n = std::min(m_skin->GetInfluenceCount(vertex), SKIN_BLEND_INFLUENCES);
    float w[SKIN_BLEND_INFLUENCES] = {};
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
    {
        const SkinInfluence& influence = m_skin->GetInfluence(vertex, i);
        w[i] = influence.m_weight;
        sum += w[i];
        int32_t slot = m_bonePalettes ? m_bonePalettes->FindBoneSlot(influence.m_bone, palette) : -1;
        if (slot < 0)
        {
            // Slot -1 times 3 would spill into the other influences' bytes.
            DebugPrintf("CMeshGeometry: bone %u of vertex %u is in no palette\n", uint32_t(influence.m_bone),
                        vertex);
            slot = 0;
        }
        // The byte holds three times the slot, so slot 5 is stored as 15. The mask confines it to
        // its own byte.
        indices |= (uint32_t(slot) * 3 & 0xFF) << (8 * POSITION[i]);
    }
    // Weights that add up to 0 cannot be scaled and leave the word 0. A sum other than 0 also
    // means n is at least 1, which the index n - 1 below needs.
    if (sum != 0.0f)
    {
        int32_t q[SKIN_BLEND_INFLUENCES] = {};
        int32_t total = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            // A weight that is not a number counts as 0.
            float scaled = w[i] / sum * 255.0f;
            // The cap matters when another weight is negative: 2 and -1 add up to 1, scale to 510
            // and -255, and become 255 and 0.
            q[i] = scaled > 0.0f ? int32_t(std::min(scaled, 255.0f)) : 0;
            total += q[i];
        }
        // Conversion to int cuts off fractions, so the bytes may fall short and the last influence
        // takes the rest: 0.5 and 0.5 give 127 + 127 = 254 and become 127 and 128. Capped values
        // can also add up to too much, and then the first influence gives way.
        if (total < 255)
            q[n - 1] += 255 - total;
        else if (total > 255)
            q[0] += 255 - total;
        for (uint32_t i = 0; i < n; ++i)
            weights |= (uint32_t(q[i]) & 0xFF) << (8 * POSITION[i]);
    }
    return n;
}

void CMeshGeometry::BuildBonePalettes(uint32_t largestPaletteSize)
{
    // Palettes already built for a size strictly below the limit are kept. Otherwise they are
    // thrown away and rebuilt from the skin, and without a skin there are none afterwards.
    if (m_bonePalettes && m_bonePalettes->m_paletteSize < largestPaletteSize)
        return;
    m_bonePalettes.reset();
    if (m_skin)
        m_bonePalettes = m_skin->BuildPalettes(*this, largestPaletteSize);
}

uint32_t CMeshGeometry::GetFaceCornerNormal(uint32_t face, uint32_t corner) const
{
    // A mesh without normals answers -1, which as an unsigned number is larger than any valid
    // index.
    return m_cornerNormals.empty() ? uint32_t(-1) : m_cornerNormals[face].m_vertices[corner];
}

uint16_t CMeshGeometry::GetCornerNormalCode(uint32_t face, uint32_t corner) const
{
    uint32_t normal = GetFaceCornerNormal(face, corner);
    // This one range test covers both a mesh without normals, where the index is -1, and an index
    // beyond the list.
    return normal < m_normalCount ? m_normalCodes[normal] : NORMAL_CODE_NONE;
}

// A channel's number is its slot in m_channels, and empty slots are passed over: with slots 0 and
// 2 filled, 0 and 2 are appended. Serialize writes the channels in this order.
void CMeshGeometry::GetChannelIds(std::vector<uint32_t>& ids) const
{
    for (uint32_t i = 0; i < m_channels.size(); ++i)
    {
        if (m_channels[i])
            ids.push_back(i);
    }
}

uint32_t CMeshGeometry::GetChannelEntryCount(uint32_t channel) const
{
    const CTexCoordChannel* c = GetChannel(channel);
    return c ? c->GetEntryCount() : 0;
}

int32_t CMeshGeometry::GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const
{
    const CTexCoordChannel* c = GetChannel(channel);
    // -1 stands for a missing channel, so callers must test the result before using it as an entry
    // number.
    return c ? c->GetFace(face).m_corners[corner] : -1;
}

bool CMeshGeometry::GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const
{
    const CTexCoordChannel* c = GetChannel(channel);
    if (!c)
    {
        out = C2DVector();
        return false;
    }
    return c->GetEntryUV(entry, out);
}

uint32_t CMeshGeometry::GetSectionFaceCount(uint32_t section) const
{
    // Works for the last section too, because the list of first faces has a closing entry. With
    // {0, 10, 25}, section 1 has 25 - 10 = 15 faces. The sections must exist.
    return m_sections->m_firstFaces[section + 1] - m_sections->m_firstFaces[section];
}

// Binary search for the section whose range of faces holds the given one. A mesh without sections
// counts as a single section 0.
uint32_t CMeshGeometry::GetFaceSection(uint32_t face) const
{
    if (!m_sections || m_sections->m_firstFaces.empty())
        return 0;
    const std::vector<uint32_t>& first = m_sections->m_firstFaces;
    uint32_t low = 0;
    uint32_t high = uint32_t(first.size());
    for (;;)
    {
        // With first faces {0, 10, 25} and face 12, middle is 1 and low moves to 1. Middle is then
        // 2, where 25 is too large, so high moves to 2. Middle is 1 again, equal to low, and
        // section 1 is the answer.
        uint32_t middle = low + (high - low) / 2;
        if (first[middle] == face)
            return middle;
        // The range is down to one entry, the last one that starts at or before the face. Without
        // this exit the loop would not end, as low = middle would change nothing.
        if (middle == low)
            return low;
        if (first[middle] < face)
            low = middle;
        else
            high = middle;
    }
}

int32_t CMeshGeometry::GetSectionTexture(uint32_t section, uint32_t channel) const
{
    const CTexCoordChannel* c = GetChannel(channel);
    // The channel keeps its own list of section textures, so the section is checked against that
    // list and not against the mesh's sections.
    if (!c || section >= c->GetSectionCount())
        return -1;
    return c->GetSectionTexture(section);
}

uint32_t CMeshGeometry::GetChannelTextureCount(uint32_t channel) const
{
    const CTexCoordChannel* c = GetChannel(channel);
    return c ? c->GetTextureCount() : 0;
}

int32_t CMeshGeometry::GetFaceTexture(uint32_t face, uint32_t channel) const
{
    const CTexCoordChannel* c = GetChannel(channel);
    return c ? c->GetFace(face).m_texture : -1;
}

void CMeshGeometry::GetFaceVertices(uint32_t face, uint16_t out[3]) const
{
    for (int k = 0; k < 3; ++k)
        out[k] = m_faces[face].m_vertices[k];
}

void CMeshGeometry::GetSectionFaceCentroid(uint32_t section, uint32_t n, C3DVector& out) const
{
    // n counts from the start of the section: n = 3 in a section that starts at face 10 is face
    // 13.
    FaceCentroid(m_sections->m_firstFaces[section] + n, out);
}

CTexCoordChannel* CMeshGeometry::CreateChannel(uint32_t channel, uint32_t format, uint32_t components,
                                               int32_t entryCount)
{
    // Has to precede the size test, since removing the last channel shortens the list. Pointers to
    // a channel formerly under this number are invalid from here on.
    RemoveChannel(channel);
    if (channel >= m_channels.size())
        m_channels.resize(size_t(channel) + 1);
    // If the allocation fails the slot stays empty and the caller gets null.
    m_channels[channel].reset(new (std::nothrow)
                                  CTexCoordChannel(format, components, m_faceCount, entryCount));
    return m_channels[channel].get();
}

void CMeshGeometry::RemoveChannel(uint32_t channel)
{
    if (!GetChannel(channel))
        return;
    m_channels[channel].reset();
    // Drops the removed slot alone when it was the last. Slots in the middle are kept empty,
    // because shifting them would renumber the channels after them.
    if (channel + 1 == m_channels.size())
        m_channels.pop_back();
}

void CMeshGeometry::ComputeFaceNormals()
{
    m_faceNormals.clear();
    ComputeFaceNormalsFrom(0);
}

// Computes the frames from startFrame on and leaves the earlier ones untouched, as resize keeps
// the existing elements.
void CMeshGeometry::ComputeFaceNormalsFrom(uint32_t startFrame)
{
    m_faceNormals.resize(size_t(m_faceCount) * m_frameCount);
    for (uint32_t k = startFrame; k < m_frameCount; ++k)
    {
        const C3DVector* positions = m_positions.data() + size_t(k) * m_vertexCount;
        for (uint32_t f = 0; f < m_faceCount; ++f)
        {
            const MeshFace& face = m_faces[f];
            // A face without positions (no vertices at all, or none for its index) is degenerate.
            if (!HasFacePositions(face))
            {
                // A unit vector stands in, so that readers of the array still find a direction of
                // length 1.
                m_faceNormals[size_t(k) * m_faceCount + f] = C3DVector(1, 0, 0);
                continue;
            }
            const C3DVector& p0 = positions[face.m_vertices[0]];
            // The edge to corner 2 comes first, which fixes the facing: corners (0, 0, 0), (1, 0,
            // 0), (0, 1, 0) give (0, 0, -1). FaceOutward in MeshBuilders.cpp relies on this order.
            C3DVector n = (positions[face.m_vertices[2]] - p0).Cross(positions[face.m_vertices[1]] - p0);
            float length = n.Length();
            m_faceNormals[size_t(k) * m_faceCount + f] =
                length < DEGENERATE_LENGTH ? C3DVector(1, 0, 0) : n * (1.0f / length);
        }
    }
}

// Extends a face-normal array that covers the first frames only, as it does after loading, because
// a record stores frame 0 alone. With 100 faces and 3 frames, 100 normals are present, 300 are
// wanted, and the work starts at frame 1.
void CMeshGeometry::CompleteFaceNormals()
{
    size_t present = m_faceNormals.size();
    size_t wanted = size_t(m_faceCount) * m_frameCount;
    if (present >= wanted)
        return;
    // Keep the whole frames that are there and compute the rest.
    ComputeFaceNormalsFrom(m_faceCount == 0 ? 0 : uint32_t(present / m_faceCount));
}

bool CMeshGeometry::HasFacePositions(const MeshFace& face) const
{
    // The first condition concerns the whole array, all frames included, so that one test per face
    // is enough whichever frame is being worked on.
    return m_positions.size() >= size_t(m_vertexCount) * m_frameCount && face.m_vertices[0] < m_vertexCount &&
           face.m_vertices[1] < m_vertexCount && face.m_vertices[2] < m_vertexCount;
}

// Sums the normals of the faces around a vertex, weighted by the face's angle there, and stores
// the nearest table code for every frame. The angle makes the result independent of how a flat
// area is cut: a square corner split by a diagonal adds 45 + 45 degrees, as much as an unsplit
// one.
void CMeshGeometry::ComputeVertexNormals()
{
    if (m_faceCount == 0)
        return;
    CompleteFaceNormals();
    m_vertexNormalCodes.assign(size_t(m_vertexCount) * m_frameCount, 0);
    std::vector<C3DVector> sums(m_vertexCount);
    for (uint32_t k = 0; k < m_frameCount; ++k)
    {
        const C3DVector* positions = m_positions.data() + size_t(k) * m_vertexCount;
        // The sums are reused from frame to frame and have to start from zero each time.
        std::fill(sums.begin(), sums.end(), C3DVector());
        for (uint32_t f = 0; f < m_faceCount; ++f)
        {
            if (!HasFacePositions(m_faces[f]))
                continue;
            const C3DVector& normal = m_faceNormals[size_t(k) * m_faceCount + f];
            for (uint32_t i = 0; i < 3; ++i)
            {
                uint32_t v = m_faces[f].m_vertices[i];
                const C3DVector& p = positions[v];
                // The other two corners of the face, taken cyclically: for i = 2 they are 0 and 1.
                const C3DVector& a = positions[m_faces[f].m_vertices[(i + 1) % 3]];
                const C3DVector& b = positions[m_faces[f].m_vertices[(i + 2) % 3]];
                sums[v] += normal * AngleBetweenVectors(a - p, b - p);
            }
        }
        for (uint32_t v = 0; v < m_vertexCount; ++v)
        {
            C3DVector n = sums[v];
            n.Normalize();
            m_vertexNormalCodes[size_t(k) * m_vertexCount + v] = FindNearestNormalCode(n);
        }
    }
}

// Moves the mesh by the inverse of xform: positions by the full inverse, normals by the same
// matrix without its translation.
void CMeshGeometry::ApplyInverseTransform(const CXForm& xform)
{
    // Frames a record did not carry are computed from the positions before they move.
    if (!m_faceNormals.empty())
        CompleteFaceNormals();
    CMatrix4x4 m = xform.GetMatrix();
    m.Invert(0.0);
    for (C3DVector& p : m_positions)
    {
        C4DVector q = TransformHomogeneous(m, p);
        p = C3DVector(q.x, q.y, q.z);
    }
    // With the default orientation the directions stay as they are, so the stored normals need no
    // change and no new rounding.
    if (xform.m_orientation.IsEqual(COrientation()))
        return;

    // Row 3 holds the translation, which must not act on directions.
    CMatrix4x4 d = m;
    d.At(3, 0) = 0.0f;
    d.At(3, 1) = 0.0f;
    d.At(3, 2) = 0.0f;
    // A code cannot be turned directly, so it is decoded, turned and matched to the table again.
    // Each pass rounds to the nearest entry, so repeated transforms may drift.
    for (uint16_t& code : m_normalCodes)
    {
        C3DVector n;
        DecodeNormalCode(code).TransformByMatrix(d, n);
        code = FindNearestNormalCode(n);
    }
    // Face normals are full vectors and need no search in the table.
    for (C3DVector& n : m_faceNormals)
    {
        C3DVector out;
        n.TransformByMatrix(d, out);
        n = out;
    }
    for (uint16_t& code : m_vertexNormalCodes)
    {
        C3DVector n;
        DecodeNormalCode(code).TransformByMatrix(d, n);
        code = FindNearestNormalCode(n);
    }
}

// Moves face order[j] to place j, together with everything stored per face. order must name each
// face exactly once. Vertex data stays as it is, since the faces move but their vertices do not.
void CMeshGeometry::ReorderFaces(const uint32_t* order)
{
    // Maps an old face number to its new one, for data that refers to faces by number. The order
    // {2, 0, 1} has the inverse {1, 2, 0}.
    std::vector<uint32_t> inverse(m_faceCount);
    for (uint32_t j = 0; j < m_faceCount; ++j)
        inverse[order[j]] = j;
    // Both depend on the old order and are dropped, not rebuilt. A caller that needs face normals
    // afterwards has to compute them again.
    m_edgeAdjacency.reset();
    m_faceNormals.clear();

    std::vector<MeshFace> faces(m_faceCount);
    for (uint32_t j = 0; j < m_faceCount; ++j)
        faces[j] = m_faces[order[j]];
    m_faces.swap(faces);
    if (!m_cornerNormals.empty())
    {
        std::vector<MeshFace> cornerNormals(m_faceCount);
        for (uint32_t j = 0; j < m_faceCount; ++j)
            cornerNormals[j] = m_cornerNormals[order[j]];
        m_cornerNormals.swap(cornerNormals);
    }
    if (!m_faceWords.empty())
    {
        std::vector<uint32_t> words(m_faceCount);
        for (uint32_t j = 0; j < m_faceCount; ++j)
            words[j] = m_faceWords[order[j]];
        m_faceWords.swap(words);
    }
    if (!m_cornerLinks.empty())
    {
        std::vector<uint32_t> links(size_t(m_faceCount) * 3);
        for (uint32_t j = 0; j < m_faceCount; ++j)
        {
            for (uint32_t k = 0; k < 3; ++k)
            {
                // Two things change: the link moves along with its face, and the face it names is
                // renumbered. Under the order {2, 0, 1}, link 9, corner 1 of face 2, becomes 0 * 4
                // + 1 = 1.
                uint32_t link = m_cornerLinks[size_t(order[j]) * 3 + k];
                uint32_t face = link / 4;
                // A link to no face of this geometry is carried over unchanged.
                links[size_t(j) * 3 + k] = face < m_faceCount ? inverse[face] * 4 + link % 4 : link;
            }
        }
        m_cornerLinks.swap(links);
    }
    for (std::unique_ptr<CTexCoordChannel>& channel : m_channels)
    {
        // order has one entry per mesh face, so it cannot be applied to a channel with another
        // number of faces.
        if (!channel || channel->GetFaceCount() != m_faceCount)
            continue;
        channel->ReorderFaces(order);
        // Follows the channel's own reordering, so that the section textures are derived from the
        // new face order.
        channel->RebuildSectionTextures(*this);
    }
    // Groups list faces by number, so they are built anew, last of all, and just if the mesh had
    // them.
    if (m_faceGroups)
        BuildFaceGroups();
}

// Appends the faces of the sections whose channel-0 texture is the material, in ascending order.
// It looks at one texture per section and not at the faces, so it depends on up-to-date section
// textures. A section without a texture reports -1 and is matched by a material of -1.
void CMeshGeometry::GetFacesWithMaterial(int32_t material, std::vector<uint32_t>& faces) const
{
    if (m_faceCount == 0)
        return;
    uint32_t sections = GetSectionCount();
    for (uint32_t s = 0; s < sections; ++s)
    {
        if (GetSectionTexture(s, 0) != material)
            continue;
        uint32_t first = GetSectionFirstFace(s);
        uint32_t count = GetSectionFaceCount(s);
        for (uint32_t f = first; f < first + count; ++f)
            faces.push_back(f);
    }
}

int32_t CMeshGeometry::GetFaceGroupMaterial(uint32_t group) const
{
    if (!m_faceGroups || group >= m_faceGroups->GetGroupCount() || !GetChannel(0))
        return -1;
    const std::vector<uint32_t>& faces = m_faceGroups->GetGroupFaces(group);
    // The first face speaks for the whole group. An empty group, like a missing one, answers -1.
    return faces.empty() ? -1 : GetFaceTexture(faces[0], 0);
}

bool CMeshGeometry::Serialize(CIOStream& stream, bool bWrite)
{
    uint32_t version = MESH_GEOMETRY_VERSION;
    if (!SerializeUInt32(version, stream, bWrite))
        return LogBadBlock("version");
    // When writing, the variable still holds the current version, so this can only reject a record
    // being read.
    if (version != MESH_GEOMETRY_VERSION)
    {
        DebugPrintf("CMeshGeometry: unknown record version %u\n", version);
        return false;
    }
    m_recordVersion = version;
    // The record may leave out any of these blocks, so what the object held before has to go
    // first. The plain arrays are resized by the steps below.
    if (!bWrite)
    {
        m_edgeAdjacency.reset();
        m_faceGroups.reset();
        m_sections.reset();
        m_skin.reset();
        m_bonePalettes.reset();
        m_channels.clear();
    }

    // Every step runs even after an earlier one failed.
    bool ok = SerializeArrays(stream, bWrite);
    // The call stands left of && so that an earlier failure does not short-circuit it. The order
    // of the steps is the record's layout, and SerializeArrays has to be first because the others
    // rely on its counts.
    ok = SerializeChannels(stream, bWrite) && ok;
    ok = SerializeNormals(stream, bWrite) && ok;
    ok = SerializeBlocks(stream, bWrite) && ok;
    return ok;
}

bool CMeshGeometry::SerializeArrays(CIOStream& stream, bool bWrite)
{
    uint32_t counts[3] = {m_faceCount, m_vertexCount, m_frameCount};
    if (!SerializeUInt32Sequence(counts, 3, stream, bWrite))
    {
        if (!bWrite)
            m_faceCount = m_vertexCount = m_frameCount = 0;
        return LogBadBlock("counts");
    }
    bool ok = true;
    if (!bWrite)
    {
        uint64_t positionCount = uint64_t(counts[1]) * counts[2];
        // Twelve bytes per position and six per face: 8 vertices in one frame with 12 faces need
        // 96 + 72 = 168 bytes.
        uint64_t bytes = positionCount * 12 + uint64_t(counts[0]) * 6;
        // Compared with the remaining stream before any array is sized, so a bad count cannot ask
        // for more memory than the record could fill. Vertices without a frame are refused as
        // well, as they would have no positions.
        if (counts[1] > MESH_VERTEX_LIMIT || counts[2] > MESH_FRAME_LIMIT || bytes > stream.GetBytesLeft() ||
            (counts[1] != 0 && counts[2] == 0))
        {
            ok = LogBadBlock("counts");
            // Zero counts keep the arrays and the numbers consistent for the steps that still
            // follow.
            counts[0] = counts[1] = counts[2] = 0;
        }
        m_faceCount = counts[0];
        m_vertexCount = counts[1];
        m_frameCount = counts[2];
        m_positions.assign(size_t(m_vertexCount) * m_frameCount, C3DVector());
        m_faces.assign(m_faceCount, MeshFace());
    }
    if (!SerializeVectors(m_positions, stream, bWrite))
        ok = LogBadBlock("positions");
    if (!SerializeFaces(m_faces, stream, bWrite))
        ok = LogBadBlock("faces");
    // One pass for the largest index settles the usual case; the indices are examined singly when
    // that one is out of range.
    if (!bWrite && !m_faces.empty() && LargestIndex(m_faces[0].m_vertices, m_faces.size() * 3) >= m_vertexCount)
    {
        bool facesValid = true;
        for (MeshFace& face : m_faces)
        {
            for (uint16_t& index : face.m_vertices)
            {
                if (index >= m_vertexCount)
                {
                    facesValid = false;
                    // Pointing the corner at vertex 0 keeps later lookups within the positions,
                    // though the record is still reported as bad.
                    index = 0;
                }
            }
        }
        if (!facesValid)
        {
            ok = LogBadBlock("vertex index");
            // Without vertices not even 0 is a valid index, so the faces have to go.
            if (m_vertexCount == 0)
            {
                m_faceCount = 0;
                m_faces.clear();
            }
        }
    }
    return ok;
}

bool CMeshGeometry::SerializeChannels(CIOStream& stream, bool bWrite)
{
    std::vector<uint32_t> ids;
    if (bWrite)
        GetChannelIds(ids);
    uint32_t count = uint32_t(ids.size());
    if (!SerializeUInt32(count, stream, bWrite))
        return LogBadBlock("channel count");
    if (!bWrite)
    {
        // Four bytes per channel number must still be in the stream before the list is sized.
        if (uint64_t(count) * 4 > stream.GetBytesLeft())
            return LogBadBlock("channel count");
        ids.assign(count, 0);
    }
    if (!SerializeUInt32Sequence(ids.data(), count, stream, bWrite))
        return LogBadBlock("channel numbers");

    bool ok = true;
    if (!bWrite)
    {
        for (uint32_t id : ids)
        {
            // A refused number is reported but stays in ids, since its channel data still has to
            // be read past.
            if (id >= MESH_CHANNEL_LIMIT)
            {
                ok = LogBadBlock("channel number");
                continue;
            }
            if (id >= m_channels.size())
                m_channels.resize(size_t(id) + 1);
            m_channels[id] = std::make_unique<CTexCoordChannel>(0, 0, 0, 0);
        }
    }
    for (uint32_t id : ids)
    {
        if (bWrite)
        {
            if (!m_channels[id]->Serialize(stream, true))
                ok = false;
            continue;
        }
        // A channel under a number we refuse is read all the same, to stay in step with the stream.
        std::unique_ptr<CTexCoordChannel> channel = std::make_unique<CTexCoordChannel>(0, 0, 0, 0);
        if (!channel->Serialize(stream, false))
            ok = LogBadBlock("channel");
        // Channel faces are looked up by mesh face number, so a channel of another size is dropped
        // and its slot becomes empty.
        if (channel->GetFaceCount() != m_faceCount)
        {
            ok = LogBadBlock("channel face count");
            channel.reset();
        }
        // If a number occurs twice in the record, the later channel replaces the earlier one.
        if (id < MESH_CHANNEL_LIMIT)
            m_channels[id] = std::move(channel);
    }
    return ok;
}

bool CMeshGeometry::SerializeNormals(CIOStream& stream, bool bWrite)
{
    bool ok = true;

    // Frame 0's face normals only.
    uint32_t count = m_faceNormals.empty() ? 0 : m_faceCount;
    if (!SerializeOptionalCount(count, m_faceCount, 12, stream, bWrite))
    {
        ok = LogBadBlock("face normals");
        count = 0;
    }
    if (bWrite)
    {
        // The array may hold the normals of several frames; count * 3 floats limit the transfer to
        // the first. CompleteFaceNormals can make up the others after loading.
        if (count != 0 && !SerializeFloatArray(&m_faceNormals[0].x, count * 3, stream, true))
            ok = LogBadBlock("face normals");
    }
    else
    {
        m_faceNormals.assign(count, C3DVector());
        if (!SerializeVectors(m_faceNormals, stream, false))
            ok = LogBadBlock("face normals");
    }

    count = m_faceWords.empty() ? 0 : m_faceCount;
    if (!SerializeOptionalCount(count, m_faceCount, 4, stream, bWrite))
    {
        ok = LogBadBlock("face words");
        count = 0;
    }
    if (!bWrite)
        m_faceWords.assign(count, 0);
    if (!SerializeUInt32Sequence(m_faceWords.data(), count, stream, bWrite))
        ok = LogBadBlock("face words");

    count = m_vertexNormalCodes.empty() ? 0 : m_vertexCount;
    // The count is in vertices, but a vertex has a 2-byte code in every frame: with 3 frames each
    // one needs 6 bytes.
    if (!SerializeOptionalCount(count, m_vertexCount, uint64_t(2) * m_frameCount, stream, bWrite))
    {
        ok = LogBadBlock("vertex normal codes");
        count = 0;
    }
    if (!bWrite)
        m_vertexNormalCodes.assign(size_t(count) * m_frameCount, 0);
    if (!SerializeCodes(m_vertexNormalCodes, stream, bWrite))
        ok = LogBadBlock("vertex normal codes");

    // Normal codes are stored per frame: without frames there are none, and the reader refuses a
    // count it has no codes for.
    uint32_t normalCount = m_frameCount != 0 ? m_normalCount : 0;
    if (!SerializeUInt32(normalCount, stream, bWrite))
    {
        ok = LogBadBlock("normal count");
        normalCount = 0;
    }
    if (!bWrite)
    {
        // Two bytes per normal and frame for the codes, 6 + 12 = 18 per face for corner normals
        // and links, and 12 per normal for its records. One frame with 6 normals and 12 faces
        // needs 12 + 216 + 72 = 300 bytes.
        uint64_t bytes = uint64_t(normalCount) * m_frameCount * 2 + uint64_t(m_faceCount) * 18 +
                         uint64_t(normalCount) * 12;
        if (normalCount != 0 && (bytes > stream.GetBytesLeft() || m_frameCount == 0))
        {
            ok = LogBadBlock("normal count");
            normalCount = 0;
        }
        m_normalCount = normalCount;
        m_normalCodes.clear();
        m_cornerNormals.clear();
        m_cornerLinks.clear();
        m_normalRecords.clear();
        if (normalCount != 0)
        {
            m_normalCodes.assign(size_t(normalCount) * m_frameCount, 0);
            MeshFace unset;
            // Corners that a short read does not reach keep this value instead of naming normal 0.
            unset.m_vertices[0] = unset.m_vertices[1] = unset.m_vertices[2] = 0xFFFF;
            m_cornerNormals.assign(m_faceCount, unset);
            m_cornerLinks.assign(size_t(m_faceCount) * 3, 0);
            m_normalRecords.assign(size_t(normalCount) * 3, 0xFFFFFFFFu);
        }
    }
    if (normalCount != 0)
    {
        // The chain stops at the first array that fails, and the arrays after it keep the values
        // they were preset with.
        if (!SerializeCodes(m_normalCodes, stream, bWrite) ||
            !SerializeFaces(m_cornerNormals, stream, bWrite) ||
            !SerializeUInt32Sequence(m_cornerLinks.data(), uint32_t(m_cornerLinks.size()), stream, bWrite) ||
            !SerializeUInt32Sequence(m_normalRecords.data(), uint32_t(m_normalRecords.size()), stream,
                                     bWrite))
            ok = LogBadBlock("normals");
        else if (!bWrite && !m_cornerNormals.empty() &&
                 LargestIndex(m_cornerNormals[0].m_vertices, m_cornerNormals.size() * 3) >= m_normalCount)
        {
            for (const MeshFace& corners : m_cornerNormals)
            {
                if (corners.m_vertices[0] >= m_normalCount || corners.m_vertices[1] >= m_normalCount ||
                    corners.m_vertices[2] >= m_normalCount)
                {
                    // Bad indices are reported once and left in place, unlike bad vertex indices.
                    // GetNormal and GetCornerNormalCode check the range when they use them.
                    ok = LogBadBlock("corner normal index");
                    break;
                }
            }
        }
    }

    count = m_colors.empty() ? 0 : m_vertexCount;
    if (!SerializeOptionalCount(count, m_vertexCount, 4, stream, bWrite))
    {
        ok = LogBadBlock("colours");
        count = 0;
    }
    if (!bWrite)
        m_colors.assign(count, CColor(0u));
    // Each colour's bytes are blue, green, red, alpha: the memory image of its word, so the whole
    // array crosses as bytes in one transfer, and a short read keeps the bytes that arrived.
    static_assert(sizeof(CColor) == 4);
    if (!m_colors.empty() &&
        !SerializeByteArray(m_colors.data(), uint32_t(m_colors.size() * 4), stream, bWrite))
        ok = LogBadBlock("colours");
    return ok;
}

// Handles the optional blocks, each preceded by a word that says whether it is there. If that word
// cannot be read there is no telling what follows, so the function returns at once and leaves the
// later blocks out.
bool CMeshGeometry::SerializeBlocks(CIOStream& stream, bool bWrite)
{
    bool ok = true;
    uint32_t skinFlag = m_skin ? 1 : 0;
    if (!SerializeUInt32(skinFlag, stream, bWrite))
        return LogBadBlock("skin flag");
    if (skinFlag != 0)
    {
        if (!bWrite)
            m_skin = std::make_unique<CSkinWeights>();
        if (!m_skin->Serialize(stream, bWrite))
            ok = LogBadBlock("skin");
        // Influences are looked up by mesh vertex number, so a skin for another number of vertices
        // does not fit.
        if (!bWrite && m_skin->m_vertexCount != m_vertexCount)
            ok = LogBadBlock("skin vertex count");
        // The skin is the first block, so at this point ok speaks of the skin alone. Moving the
        // block further down would let another block's failure discard it.
        if (!bWrite && !ok)
            m_skin.reset();
    }

    uint32_t sectionFlag = m_sections ? 1 : 0;
    if (!SerializeUInt32(sectionFlag, stream, bWrite))
        return LogBadBlock("section flag");
    if (sectionFlag != 0)
    {
        if (!bWrite)
            m_sections = std::make_unique<CGeometrySections>();
        if (!m_sections->Serialize(stream, bWrite, m_faceCount))
            ok = LogBadBlock("sections");
    }

    uint32_t groupFlag = m_faceGroups ? 1 : 0;
    if (!SerializeUInt32(groupFlag, stream, bWrite))
        return LogBadBlock("face-group flag");
    if (groupFlag != 0)
    {
        if (!bWrite)
            m_faceGroups = std::make_unique<CFaceGroups>();
        // The face count is handed over because groups refer to the mesh's faces. Groups that fail
        // to load are dropped, and the mesh then counts as having none.
        if (!m_faceGroups->Serialize(stream, bWrite, m_faceCount))
        {
            ok = LogBadBlock("face groups");
            if (!bWrite)
                m_faceGroups.reset();
        }
    }

    uint32_t paletteFlag = m_bonePalettes ? 1 : 0;
    if (!SerializeUInt32(paletteFlag, stream, bWrite))
        return LogBadBlock("bone-palette flag");
    if (paletteFlag != 0)
    {
        if (!bWrite)
            m_bonePalettes = std::make_unique<CBonePalettes>();
        // Palettes that fail to load are dropped too, which leaves the pointer null, and
        // BuildBonePalettes can then make them again from the skin.
        if (!m_bonePalettes->Serialize(stream, bWrite))
        {
            ok = LogBadBlock("bone palettes");
            if (!bWrite)
                m_bonePalettes.reset();
        }
    }
    return ok;
}
