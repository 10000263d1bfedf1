/*
 * Packs a sectioned mesh into one vertex array and one 16-bit index array, then answers geometry
 * queries from that packed copy. The constructor checks the section lists, builds the per-channel
 * texture tables, and has the format pull each vertex's attributes through a translator that maps
 * a section vertex back to its face corner. Positions and coordinates are later decoded from the
 * packed bytes by the same format, so that format must outlive the geometry. Registration installs
 * the factory through which such geometries are made.
 */
#include "mesh/VBGeometry.h"

#include "core/Log.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/RenderableSource.h"

#include <cstring>

namespace
{

// Unsorted sections compute their centroids with this scale, not the stored one.
constexpr float COMPUTED_CENTROID_FACTOR = 0.333f;

// The lists must agree with each other before anything is indexed through them.
bool SectionsConsistent(const CGeometrySections& sections, uint32_t faceCount)
{
    const uint32_t vertexCount = uint32_t(sections.m_corners.size());
    // Both lists carry a closing entry after the last section, so one section needs two entries
    // and the loops can read s + 1.
    if (sections.m_firstFaces.size() < 2 || sections.m_firstVertices.size() != sections.m_firstFaces.size())
        return false;
    if (sections.m_cornerIndices.size() < size_t(faceCount) * 3 || sections.m_firstFaces.back() > faceCount)
        return false;
    // Starts must not descend: 0, 4, 10 gives sections of 4 and 6 faces, while a descending pair
    // would make the unsigned subtraction in GetSectionFaceCount wrap. Equal neighbours are
    // allowed and mean an empty section. With the order proven, checking only the last entry
    // against the total bounds all the others.
    for (size_t s = 0; s + 1 < sections.m_firstFaces.size(); ++s)
        if (sections.m_firstFaces[s] > sections.m_firstFaces[s + 1] ||
            sections.m_firstVertices[s] > sections.m_firstVertices[s + 1])
            return false;
    if (sections.m_firstVertices.back() > vertexCount)
        return false;
    // Corners are numbered through the whole mesh, three per face, so with 2 faces the valid
    // numbers are 0 to 5.
    for (uint32_t corner : sections.m_corners)
        if (corner >= faceCount * 3)
            return false;
    for (size_t i = 0; i < size_t(faceCount) * 3; ++i)
        if (sections.m_cornerIndices[i] >= vertexCount)
            return false;
    return true;
}

CGeometryBuffer* MakeVBGeometry(CRenderableSource* source, CMeshGeometry* geometry,
                                const CBufferInterface* format)
{
    return new CVBGeometry(source, geometry, format);
}

} // namespace

// --- Translator ---

CMeshGeometryTranslator::CMeshGeometryTranslator(CRenderableSource* source, const CMeshGeometry* geometry,
                                                 const CGeometrySections* sections)
    : CVBTranslator(source), m_mesh(geometry), m_sections(sections)
{
}

// The vertex number counts from the start of its section, not from the start of the mesh.
void CMeshGeometryTranslator::Corner(int32_t section, int32_t vertex, uint32_t& face, uint32_t& corner) const
{
    m_sections->GetVertexCorner(uint32_t(section), uint32_t(vertex), face, corner);
}

uint32_t CMeshGeometryTranslator::CornerVertex(int32_t section, int32_t vertex) const
{
    uint32_t face = 0, corner = 0;
    Corner(section, vertex, face, corner);
    return m_mesh->GetFaceVertex(face, corner);
}

void CMeshGeometryTranslator::GetPosition(int32_t section, int32_t vertex, C3DVector& out) const
{
    m_mesh->GetVertexPosition(CornerVertex(section, vertex), out);
}

void CMeshGeometryTranslator::GetNormal(int32_t section, int32_t vertex, C3DVector& out) const
{
    uint32_t face = 0, corner = 0;
    Corner(section, vertex, face, corner);
    // The range test below also covers a corner whose index lies past the end of a shorter table;
    // both cases give +Z.
    uint32_t normal = m_mesh->GetFaceCornerNormal(face, corner);
    // A geometry without a normal table has nothing to point at.
    if (normal >= m_mesh->GetNormalCount())
    {
        out = C3DVector(0.0f, 0.0f, 1.0f);
        return;
    }
    m_mesh->GetNormal(normal, out);
}

void CMeshGeometryTranslator::GetVertexVector(int32_t section, int32_t vertex, C3DVector& out) const
{
    m_mesh->GetVertexFacingVector(CornerVertex(section, vertex), out);
}

// Channel 1 carries the vertex colour and writes 4 bytes; any other channel writes two floats, 8
// bytes. The caller's buffer must fit the channel it asks for.
void CMeshGeometryTranslator::GetTexCoord(int32_t section, int32_t vertex, int32_t channel, void* out) const
{
    uint32_t face = 0, corner = 0;
    Corner(section, vertex, face, corner);
    if (channel == 1)
    {
        CColor color;
        m_mesh->GetVertexColor(&color, m_mesh->GetFaceVertex(face, corner));
        std::memcpy(out, &color.m_value, 4);
        return;
    }
    float values[2] = {0.0f, 0.0f};
    if (channel >= 0 && m_mesh->HasChannel(uint32_t(channel)))
    {
        // The entry is signed: a negative one, or one GetUV refuses, leaves the zeros in place.
        int32_t entry = m_mesh->GetFaceCornerUV(face, corner, uint32_t(channel));
        C2DVector uv(0.0f, 0.0f);
        if (entry >= 0 && m_mesh->GetUV(uint32_t(entry), uv, uint32_t(channel)))
        {
            values[0] = uv.x;
            values[1] = uv.y;
        }
    }
    std::memcpy(out, values, sizeof(values));
}

CColor* CMeshGeometryTranslator::GetColor(CColor* out, int32_t section, int32_t vertex) const
{
    return m_mesh->GetVertexColor(out, CornerVertex(section, vertex));
}

// Here the section is also handed on to the mesh; the other queries use it only to find the
// corner.
void CMeshGeometryTranslator::GetBlendWeights(int32_t section, int32_t vertex, uint32_t& weights,
                                              uint32_t& indices) const
{
    m_mesh->GetVertexBlend(CornerVertex(section, vertex), uint32_t(section), weights, indices);
}

// --- Geometry ---

CVBGeometry::CVBGeometry(CRenderableSource* source, const CMeshGeometry* geometry,
                         const CBufferInterface* format)
    : CGeometryBuffer(source)
{
    if (!geometry)
        return;
    const CGeometrySections* sections = geometry->GetSections();
    if (sections && !SectionsConsistent(*sections, geometry->GetFaceCount()))
    {
        DebugPrintf("CVBGeometry: inconsistent section block, nothing packed\n");
        sections = nullptr;
    }
    // Without a format there is no layout to pack into.
    if (sections && format)
    {
        m_sectionCount = sections->GetSectionCount();
        m_faceCount = geometry->GetFaceCount();
        m_vertexCount = uint32_t(sections->m_corners.size());
    }

    // Runs even when nothing will be packed, so HasChannel and GetChannelTextureCount still
    // answer. With no sections a table holds just its closing value.
    m_channelCount = geometry->GetChannelSlotCount();
    m_channelTables.resize(m_channelCount);
    for (uint32_t i = 0; i < m_channelCount; ++i)
    {
        const CTexCoordChannel* channel = geometry->GetChannel(i);
        if (!channel)
            continue;
        m_channelTables[i] = std::make_unique<uint16_t[]>(m_sectionCount + 1);
        for (uint32_t s = 0; s < m_sectionCount; ++s)
            m_channelTables[i][s] = uint16_t(geometry->GetSectionTexture(s, i));
        // The slot after the last section holds the channel's texture count: with 3 sections,
        // indices 0 to 2 are textures and index 3 is the count.
        m_channelTables[i][m_sectionCount] = uint16_t(channel->GetTextureCount());
    }

    // Leaving here keeps m_format null, which makes GetVertexPosition and GetUV refuse instead of
    // reading an empty array.
    if (!sections || m_sectionCount == 0 || m_faceCount == 0 || m_vertexCount == 0)
        return;

    m_format = format;
    m_stride = format->GetStride();
    m_faces.assign(sections->m_cornerIndices.begin(),
                   sections->m_cornerIndices.begin() + size_t(m_faceCount) * 3);
    m_vertexData.assign(size_t(m_vertexCount) * m_stride, 0);
    CMeshGeometryTranslator translator(source, geometry, sections);
    for (uint32_t s = 0; s < m_sectionCount; ++s)
    {
        // The translator wants the number within the section, the destination the number within
        // the mesh. In a section starting at vertex 100, j = 103 asks for vertex 3 and writes at
        // 103 strides.
        const uint32_t first = sections->m_firstVertices[s];
        for (uint32_t j = first; j < sections->m_firstVertices[s + 1]; ++j)
            format->WriteVertex(translator, int32_t(s), int32_t(j - first),
                                m_vertexData.data() + size_t(j) * m_stride);
    }

    m_firstFaces = sections->m_firstFaces;
    m_firstVertices = sections->m_firstVertices;
    // The reverse of the start list: starts 0, 4, 10 put faces 0 to 3 in section 0 and 4 to 9 in
    // section 1. Faces past the last section's end keep 0.
    m_faceSections.assign(m_faceCount, 0);
    for (uint32_t s = 0; s < m_sectionCount; ++s)
        for (uint32_t f = m_firstFaces[s]; f < m_firstFaces[s + 1]; ++f)
            m_faceSections[f] = uint16_t(s);

    // The geometry owns its clone, so the source mesh's palettes need not stay alive. Without
    // palettes the bone count stays 0.
    if (const CBonePalettes* palettes = geometry->GetBonePalettes())
    {
        m_bonePalettes = palettes->Clone();
        m_boneCount = geometry->GetBoneCount();
    }

    // A null slot tells GetSectionFaceCentroid to compute on demand, so only sections whose
    // material is sorted get an array. This step must follow the packing, because the positions
    // are read back from the packed vertices.
    m_sectionCentroids.resize(m_sectionCount);
    const uint16_t* table0 = Table(0);
    for (uint32_t s = 0; s < m_sectionCount && source; ++s)
    {
        // Channel 0 picks the section's material; without that channel, material 0 stands for all
        // sections.
        const CMaterial* material = source->GetMaterial(table0 ? table0[s] : 0);
        if (!material || !(material->m_renderFlags & RENDER_SORTED))
            continue;
        const uint32_t count = GetSectionFaceCount(s);
        m_sectionCentroids[s] = std::make_unique<C3DVector[]>(count);
        for (uint32_t n = 0; n < count; ++n)
        {
            const uint32_t face = m_firstFaces[s] + n;
            C3DVector p2, p1, p0;
            GetVertexPosition(GetFaceVertex(face, 2), p2);
            GetVertexPosition(GetFaceVertex(face, 1), p1);
            GetVertexPosition(GetFaceVertex(face, 0), p0);
            m_sectionCentroids[s][n] = (p2 + p1 + p0) * GEOMETRY_CENTROID_FACTOR;
        }
    }
}

CVBGeometry::~CVBGeometry() = default;

// Null both for a channel number out of range and for a slot the mesh left empty, so callers need
// one test.
const uint16_t* CVBGeometry::Table(uint32_t channel) const
{
    return channel < m_channelCount ? m_channelTables[channel].get() : nullptr;
}

// Leaves out untouched when nothing is packed or the index is out of range.
void CVBGeometry::GetVertexPosition(uint32_t vertex, C3DVector& out) const
{
    if (!m_format || vertex >= m_vertexCount)
        return;
    m_format->ReadPosition(m_vertexData.data() + size_t(vertex) * m_stride, GetOwner(), out);
}

// Packed normals are not read back; the answer is +Z whatever the vertex.
void CVBGeometry::GetVertexNormalCode(uint32_t /*vertex*/, C3DVector& out) const
{
    out = C3DVector(0.0f, 0.0f, 1.0f);
}

void CVBGeometry::GetNormal(uint32_t /*normal*/, C3DVector& out) const
{
    out = C3DVector(0.0f, 0.0f, 1.0f);
}

uint32_t CVBGeometry::GetVertexBlend(uint32_t /*vertex*/, uint32_t /*section*/, uint32_t& weights,
                                     uint32_t& indices) const
{
    weights = 0xFF000000u;
    indices = 0x01000000u;
    return 1;
}

// Appends to the list without clearing it.
void CVBGeometry::GetChannelIds(std::vector<uint32_t>& ids) const
{
    for (uint32_t i = 0; i < m_channelCount; ++i)
        if (m_channelTables[i])
            ids.push_back(i);
}

bool CVBGeometry::HasChannel(uint32_t channel) const
{
    return Table(channel) != nullptr;
}

uint32_t CVBGeometry::GetChannelEntryCount(uint32_t channel) const
{
    return HasChannel(channel) ? m_vertexCount : 0;
}

// Coordinates live in the packed vertex, so the corner's vertex index doubles as the entry number
// to pass to GetUV.
int32_t CVBGeometry::GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const
{
    return HasChannel(channel) ? int32_t(m_faces[3 * face + corner]) : 0;
}

bool CVBGeometry::GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const
{
    if (!m_format || entry >= m_vertexCount)
        return false;
    // Room for a colour or two floats.
    float values[2] = {out.x, out.y};
    bool read = m_format->ReadChannel(m_vertexData.data() + size_t(entry) * m_stride, GetOwner(),
                                      int32_t(channel), values);
    // For channel 1 the buffer holds colour bytes, not coordinates: the call can return true while
    // out keeps its old value.
    if (read && channel != 1)
        out = C2DVector(values[0], values[1]);
    return read;
}

uint32_t CVBGeometry::GetSectionFaceCount(uint32_t section) const
{
    return m_firstFaces[section + 1] - m_firstFaces[section];
}

int32_t CVBGeometry::GetSectionTexture(uint32_t section, uint32_t channel) const
{
    const uint16_t* table = Table(channel);
    return table ? int32_t(table[section]) : 0;
}

uint32_t CVBGeometry::GetChannelTextureCount(uint32_t channel) const
{
    const uint16_t* table = Table(channel);
    return table ? table[m_sectionCount] : 0;
}

// Textures are kept per section, so a face answers with the texture of the section it belongs to.
int32_t CVBGeometry::GetFaceTexture(uint32_t face, uint32_t channel) const
{
    const uint16_t* table = Table(channel);
    return table ? int32_t(table[m_faceSections[face]]) : 0;
}

uint32_t CVBGeometry::GetSectionVertexCount(uint32_t section) const
{
    return m_firstVertices[section + 1] - m_firstVertices[section];
}

void CVBGeometry::GetFaceVertices(uint32_t face, uint16_t out[3]) const
{
    for (uint32_t k = 0; k < 3; ++k)
        out[k] = m_faces[3 * face + k];
}

void CVBGeometry::GetSectionFaceCentroid(uint32_t section, uint32_t n, C3DVector& out) const
{
    if (section < m_sectionCentroids.size() && m_sectionCentroids[section])
    {
        out = m_sectionCentroids[section][n];
        return;
    }
    // BeginRead and EndRead change the object, hence the cast. The read is ended only if this call
    // began it, so one already open stays open.
    auto* self = const_cast<CVBGeometry*>(this);
    bool began = self->BeginRead();
    const uint32_t face = m_firstFaces[section] + n;
    C3DVector p2, p1, p0;
    GetVertexPosition(GetFaceVertex(face, 2), p2);
    GetVertexPosition(GetFaceVertex(face, 1), p1);
    GetVertexPosition(GetFaceVertex(face, 0), p0);
    // Corners with x at 0, 3 and 6 give 9 * 0.333 = 2.997, slightly short of the true 3.
    out = (p2 + p1 + p0) * COMPUTED_CENTROID_FACTOR;
    if (began)
        self->EndRead();
}

bool CVBGeometry::Serialize(CIOStream& /*stream*/, bool /*bWrite*/)
{
    return false;
}

// The destinations need room for the vertex count times the stride in bytes, and for three indices
// per face.
void CVBGeometry::CopyToBuffers(uint8_t* vertexDestination, uint16_t* indexDestination) const
{
    // An empty vector may return a null pointer, which memcpy does not accept even for zero bytes.
    if (!m_vertexData.empty())
        std::memcpy(vertexDestination, m_vertexData.data(), m_vertexData.size());
    // With a base of 100, index 5 is written as 105; the stored indices stay unshifted, so the
    // copy can be repeated with another base.
    const uint16_t base = uint16_t(m_firstVertex);
    for (size_t i = 0; i < m_faces.size(); ++i)
        indexDestination[i] = uint16_t(m_faces[i] + base);
}

void RegisterVBGeometry()
{
    SetVBGeometryFactory(&MakeVBGeometry);
}
