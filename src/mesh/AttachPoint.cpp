/*
 * Creates, stores and builds the attach points of a mesh, and searches the table that owns them. A
 * stored point is a common header of transform, type and data size followed by a payload:
 * SerializeAttachPoint handles the header, CreateAttachPoint picks the class from the type, and
 * that class's Serialize handles the payload. ParseProperties fills a point from a node's text and
 * geometry instead of a stream. CAttachTable keeps points, per-frame transforms and bone indices
 * in parallel vectors, so one index serves all three.
 */
#include "mesh/AttachPoint.h"

#include "anim/LightKinds.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"
#include "core/StringUtils.h"
#include "mesh/GeometryBuffer.h"
#include "scene/Polyhedron.h"

#include <cstring>
#include <map>

namespace
{

// A function-local static is built on first use, so a registration made while other globals are
// still being initialised finds the map ready.
std::map<uint32_t, AttachPointFactory>& RegisteredTypes()
{
    static std::map<uint32_t, AttachPointFactory> types;
    return types;
}

// One instance per class gives the table below plain function pointers. The result is null when
// memory runs out.
template <class T> CAttachPoint* Make()
{
    return new (std::nothrow) T();
}

struct BuiltInType
{
    uint32_t m_type;
    AttachPointFactory m_factory;
};

const BuiltInType BUILT_IN_TYPES[] = {
    {ATTACH_GENERIC, Make<CGenericAttachPoint>}, {ATTACH_CAMERA, Make<CCameraAttachInfo>},
    {ATTACH_PATH, Make<CPathAttachment>},        {ATTACH_SPLINE, Make<CSplineAttachment>},
    {ATTACH_XREF, Make<CXRefObjectParams>},      {ATTACH_LIGHT, Make<CLightAttachPoint>},
    {ATTACH_STRING, Make<CStringAttach>},        {ATTACH_MULTI_TEXTURE, Make<CMultiTextureAttachment>},
    {ATTACH_GUID, Make<CGUIDAttachPoint>},       {ATTACH_BOX, Make<CBoxAttachment>},
    {ATTACH_SPHERE, Make<CSphereAttachment>},    {ATTACH_CYLINDER, Make<CCylinderAttachment>},
    {ATTACH_CONE, Make<CConeAttachment>},        {ATTACH_CONVEX, Make<CConvexAttachment>},
    {ATTACH_CAPSULE, Make<CCapsuleAttachment>},  {ATTACH_NODE_REF, Make<CNodeRefAttachPoint>},
    {ATTACH_LOD_PIXEL, Make<CLODPixelAttach>},
};

// Returns false so that a failing Serialize can log and leave in one statement.
bool LogBadPayload(uint32_t type, const char* what)
{
    DebugPrintf("CAttachPoint: bad %s in the payload of attach type %u\n", what, type);
    return false;
}

bool SerializeFloats(float* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    return SerializeFloatArray(values, count, stream, bWrite);
}

// A block of dataSize bytes; reading replaces the block.
bool SerializeBlock(std::vector<uint8_t>& block, uint32_t type, CIOStream& stream, bool bWrite,
                    uint32_t dataSize)
{
    // The size is compared with the bytes left before anything is allocated, so a damaged size
    // costs no memory. After a refusal the block is empty. Writing ignores dataSize and uses the
    // block's own length.
    if (!bWrite)
    {
        block.clear();
        if (dataSize > stream.GetBytesLeft())
            return LogBadPayload(type, "block size");
        block.assign(dataSize, 0);
    }
    return block.empty() || SerializeByteArray(block.data(), uint32_t(block.size()), stream, bWrite);
}

} // namespace

bool IsStringAttachType(uint32_t type)
{
    // The range test relies on the shape types being numbered without a foreign type between
    // ATTACH_BOX and ATTACH_CAPSULE.
    return type == ATTACH_STRING || (type >= ATTACH_BOX && type <= ATTACH_CAPSULE);
}

// Registering a type again replaces its factory, and a null factory removes it. A built-in type
// cannot be replaced this way, because CreateAttachPoint prefers the built-in table.
void RegisterAttachPointType(uint32_t type, AttachPointFactory factory)
{
    if (factory)
        RegisteredTypes()[type] = factory;
    else
        RegisteredTypes().erase(type);
}

std::unique_ptr<CAttachPoint> CreateAttachPoint(uint32_t type)
{
    // The value -1 is refused without the log line that an unknown type gets.
    if (type == uint32_t(-1))
        return nullptr;
    AttachPointFactory factory = nullptr;
    for (const BuiltInType& builtIn : BUILT_IN_TYPES)
    {
        if (builtIn.m_type == type)
            factory = builtIn.m_factory;
    }
    auto registered = RegisteredTypes().find(type);
    // The registered factory is only a fallback for types the built-in table lacks.
    if (!factory && registered != RegisteredTypes().end())
        factory = registered->second;
    if (!factory)
    {
        DebugPrintf("ERROR: Don't know how to create AttachType %d\n", int32_t(type));
        return nullptr;
    }
    std::unique_ptr<CAttachPoint> point(factory());
    // Stamped after construction, so one class can serve several type numbers whatever its
    // constructor set.
    if (point)
        point->m_attachType = type;
    return point;
}

// The header is 56 bytes: nine orientation floats, three position floats, the type and the data
// size. Writing fills it from the point, so a null point is refused; reading goes through the same
// calls and leaves the payload to ReadAttachPointPayload.
bool SerializeAttachPoint(std::unique_ptr<CAttachPoint>& point, CIOStream& stream, bool bWrite)
{
    CXForm xform;
    uint32_t type = 0;
    uint32_t dataSize = 0;
    if (bWrite && !point)
        return false;
    if (bWrite)
    {
        xform = point->m_xform;
        type = point->m_attachType;
        dataSize = point->GetDataSize();
    }
    float values[12];
    // Row by row: row 1, column 2 lands in values[5], and the position follows in values[9] to
    // values[11]. When reading, this only packs the default transform, which the stream then
    // overwrites.
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            values[row * 3 + c] = xform.m_orientation.m_rows[row][c];
    for (int c = 0; c < 3; ++c)
        values[9 + c] = xform.m_position[c];
    if (!SerializeFloatArray(values, 12, stream, bWrite) || !SerializeUInt32(type, stream, bWrite) ||
        !SerializeUInt32(dataSize, stream, bWrite))
    {
        if (!bWrite)
            DebugPrintf("CAttachPoint: attach point record cut short\n");
        return false;
    }
    if (bWrite)
    {
        point->Serialize(stream, true, dataSize);
        return true;
    }
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            xform.m_orientation.m_rows[row][c] = values[row * 3 + c];
    for (int c = 0; c < 3; ++c)
        xform.m_position[c] = values[9 + c];
    return ReadAttachPointPayload(point, xform, type, dataSize, stream);
}

// Replaces the point with one of the stored type. An unknown type whose length is known becomes a
// generic point with the same transform and its payload is skipped, so the points after it can
// still be read and keep their indices.
bool ReadAttachPointPayload(std::unique_ptr<CAttachPoint>& point, const CXForm& xform, uint32_t type,
                            uint32_t dataSize, CIOStream& stream)
{
    point = CreateAttachPoint(type);
    if (point)
    {
        point->m_xform = xform;
        point->m_attachType = type;
        // Only an effect record turns a failed payload read into a failure of the whole call.
        if (!point->Serialize(stream, false, dataSize) && type == ATTACH_EFFECT)
        {
            // Its length is not stored: nothing after a failed effect record can be found.
            DebugPrintf("CAttachPoint: the record of attach type %u could not be read\n", type);
            return false;
        }
        return true;
    }
    if (type == ATTACH_EFFECT || type == ATTACH_ANIMATION_INFO)
    {
        // Their payload length is not stored: nothing after it can be found.
        DebugPrintf("CAttachPoint: attach type %u is not registered; its record cannot be read\n", type);
        return false;
    }
    point = std::make_unique<CGenericAttachPoint>();
    point->m_xform = xform;
    point->m_attachType = ATTACH_GENERIC;
    if (dataSize > 0)
    {
        // The bytes-left test comes first, so a size that runs past the end is refused before any
        // seek is tried.
        if (dataSize > stream.GetBytesLeft() || !stream.Seek(int32_t(dataSize), STREAM_SEEK_CURRENT))
        {
            DebugPrintf("CAttachPoint: data size %u of attach type %u runs past the stream\n", dataSize,
                        type);
            return false;
        }
    }
    return true;
}

// The string marks its own end, so the data size is not needed.
bool CStringAttach::Serialize(CIOStream& stream, bool bWrite, uint32_t)
{
    return SerializeCString(m_text, stream, bWrite);
}

// Keeps the node's whole text; key lookups later run on it through GetAttachPointText.
bool CStringAttach::ParseProperties(const char* text, const AttachPointSource&, uint32_t)
{
    m_text = text ? text : "";
    return true;
}

bool CBoxAttachment::Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize)
{
    // Goes through a flat array so that one call serves both directions. When writing, the copy
    // back below just restores the same values.
    float values[6] = {m_box.m_min.x, m_box.m_min.y, m_box.m_min.z,
                       m_box.m_max.x, m_box.m_max.y, m_box.m_max.z};
    if (!SerializeFloats(values, 6, stream, bWrite))
        return false;
    m_box.m_min = C3DVector(values[0], values[1], values[2]);
    m_box.m_max = C3DVector(values[3], values[4], values[5]);
    return CStringAttach::Serialize(stream, bWrite, dataSize);
}

bool CBoxAttachment::ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra)
{
    CStringAttach::ParseProperties(text, source, extra);
    m_box = source.m_localBox;
    return true;
}

// The shape's numbers come before the text, as in the box, cylinder and cone.
bool CSphereAttachment::Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize)
{
    return SerializeFloats(&m_radius, 1, stream, bWrite) &&
           CStringAttach::Serialize(stream, bWrite, dataSize);
}

bool CSphereAttachment::ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra)
{
    CStringAttach::ParseProperties(text, source, extra);
    m_radius = source.m_boundingRadius;
    return true;
}

// The stored order is height, then radius.
bool CCylinderAttachment::Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize)
{
    float values[2] = {m_height, m_radius};
    if (!SerializeFloats(values, 2, stream, bWrite))
        return false;
    m_height = values[0];
    m_radius = values[1];
    return CStringAttach::Serialize(stream, bWrite, dataSize);
}

bool CCylinderAttachment::ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra)
{
    CStringAttach::ParseProperties(text, source, extra);
    // Takes the box as standing along z: y from -2 to 2 and z from 0 to 5 give radius 2 and height
    // 5. The x extent is not looked at.
    m_radius = (source.m_localBox.m_max.y - source.m_localBox.m_min.y) * 0.5f;
    m_height = source.m_localBox.m_max.z - source.m_localBox.m_min.z;
    return true;
}

bool CConeAttachment::Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize)
{
    float values[3] = {m_height, m_radius, m_third};
    if (!SerializeFloats(values, 3, stream, bWrite))
        return false;
    m_height = values[0];
    m_radius = values[1];
    m_third = values[2];
    return CStringAttach::Serialize(stream, bWrite, dataSize);
}

bool CConeAttachment::ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra)
{
    CStringAttach::ParseProperties(text, source, extra);
    // Measured as for the cylinder: half the y extent and the full z extent of the local box.
    m_radius = (source.m_localBox.m_max.y - source.m_localBox.m_min.y) * 0.5f;
    m_height = source.m_localBox.m_max.z - source.m_localBox.m_min.z;
    m_third = 0.0f;
    return true;
}

// Sizes the vertex array together with the count, since Serialize writes the count but loops over
// the array. Old positions are discarded, not kept.
void CConvexAttachment::SetVertexCount(uint16_t n)
{
    m_vertexCount = n;
    m_vertices.assign(n, C3DVector());
}

// Stored as the format word, the vertex, face and index counts, the text, then the vertices, face
// starts and indices. Reading checks the counts against the stream before it sizes the arrays, and
// checks the face starts and indices once all are in.
bool CConvexAttachment::Serialize(CIOStream& stream, bool bWrite, uint32_t)
{
    uint32_t format = CONVEX_ATTACH_FORMAT;
    // Local copies, so that a read changes the member counts only after the size check below has
    // passed.
    uint16_t counts[3] = {m_vertexCount, m_faceCount, m_indexCount};
    if (!SerializeUInt32(format, stream, bWrite))
        return LogBadPayload(ATTACH_CONVEX, "header");
    for (uint16_t& count : counts)
    {
        // Each 16-bit count is followed by 16 bits of padding, written as 0 and dropped when read,
        // so the three counts take 12 bytes.
        uint16_t pad = 0;
        if (!SerializeUInt16(count, stream, bWrite) || !SerializeUInt16(pad, stream, bWrite))
            return LogBadPayload(ATTACH_CONVEX, "header");
    }
    if (!CStringAttach::Serialize(stream, bWrite, 0))
        return LogBadPayload(ATTACH_CONVEX, "text");
    if (!bWrite)
    {
        // Twelve bytes per vertex and two per face start and index: 8 vertices, 6 faces and 24
        // indices need 96 + 60 = 156 bytes.
        uint64_t bytes = uint64_t(counts[0]) * 12 + (uint64_t(counts[1]) + counts[2]) * 2;
        if (bytes > stream.GetBytesLeft())
            return LogBadPayload(ATTACH_CONVEX, "counts");
        SetVertexCount(counts[0]);
        m_faceCount = counts[1];
        m_indexCount = counts[2];
        m_faceStarts.assign(m_faceCount, 0);
        m_indices.assign(m_indexCount, 0);
    }
    // The empty test guards the address of element 0. The array is passed as one run of floats, so
    // C3DVector must stay exactly three packed floats.
    if (!m_vertices.empty() &&
        !SerializeFloatArray(&m_vertices[0].x, uint32_t(m_vertices.size()) * 3, stream, bWrite))
        return LogBadPayload(ATTACH_CONVEX, "vertices");
    for (uint16_t& start : m_faceStarts)
    {
        if (!SerializeUInt16(start, stream, bWrite))
            return LogBadPayload(ATTACH_CONVEX, "face starts");
    }
    for (uint16_t& index : m_indices)
    {
        if (!SerializeUInt16(index, stream, bWrite))
            return LogBadPayload(ATTACH_CONVEX, "indices");
    }
    if (bWrite)
        return true;
    for (uint16_t start : m_faceStarts)
    {
        // A start equal to the index count is allowed, being one past the last index; a vertex
        // index below must be strictly less than the vertex count.
        if (start > m_indexCount)
            return LogBadPayload(ATTACH_CONVEX, "face start");
    }
    for (uint16_t index : m_indices)
    {
        if (index >= m_vertexCount)
            return LogBadPayload(ATTACH_CONVEX, "vertex index");
    }
    return true;
}

// Replaces the shape with the convex hull of the source's vertices. Without geometry, or when no
// hull with faces results, it returns false with the new text in place but the previous shape
// kept.
bool CConvexAttachment::ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra)
{
    CStringAttach::ParseProperties(text, source, extra);
    std::vector<C3DVector> points;
    if (source.m_geometry)
    {
        uint32_t count = source.m_geometry->GetVertexCount();
        points.resize(count);
        for (uint32_t v = 0; v < count; ++v)
            source.m_geometry->GetVertexPosition(v, points[v]);
    }
    CPolyhedron hull;
    if (points.empty() || !hull.SetFromPoints(points.data(), int(points.size())) || hull.GetFaceCount() == 0)
        return false;

    SetVertexCount(uint16_t(hull.m_vertices.size()));
    for (size_t v = 0; v < hull.m_vertices.size(); ++v)
        m_vertices[v] = hull.m_vertices[v].m_position;
    m_faceCount = uint16_t(hull.m_faces.size());
    // In a closed hull each half-edge lies on exactly one face loop, so their number is the total
    // of the indices. A cube with square faces has 8 vertices, 6 faces and 24 half-edges.
    m_indexCount = uint16_t(hull.m_halfEdges.size());
    m_faceStarts.clear();
    m_indices.clear();
    for (const CPolyFace& face : hull.m_faces)
    {
        // A face begins where the previous one ended: for that cube the starts are 0, 4, 8 and so
        // on up to 20. Only starts are kept, so a face's length follows from the next start or the
        // index count.
        m_faceStarts.push_back(uint16_t(m_indices.size()));
        uint16_t h = face.m_firstHalfEdge;
        // The loop closes on the first half-edge; no loop walks more steps than there are half-edges.
        for (size_t steps = 0; steps < hull.m_halfEdges.size(); ++steps)
        {
            m_indices.push_back(hull.m_halfEdges[h].m_vertex);
            h = hull.m_halfEdges[h].m_next;
            // The second test ends the loop on a next index outside the array before it is used.
            if (h == face.m_firstHalfEdge || h >= hull.m_halfEdges.size())
                break;
        }
    }
    return true;
}

// Count and array must change together, because Serialize passes m_frames.data() with
// m_frameCount. All frames restart at 0.
void CMultiTextureAttachment::SetFrameCount(uint32_t n)
{
    m_frameCount = n;
    m_frames.assign(n, 0);
}

// Stored as a fixed-size name, the frame count, the material slot, the flags and then one word per
// frame.
bool CMultiTextureAttachment::Serialize(CIOStream& stream, bool bWrite, uint32_t)
{
    uint32_t frameCount = m_frameCount;
    if (!SerializeByteArray(m_name, MULTI_TEXTURE_NAME_BYTES, stream, bWrite) ||
        !SerializeUInt32(frameCount, stream, bWrite))
        return LogBadPayload(ATTACH_MULTI_TEXTURE, "header");
    if (!bWrite)
    {
        // The 8 covers the material slot and flags that come before the frames: 3 frames need 3 *
        // 4 + 8 = 20 bytes. Widening to 64 bits keeps a huge count from wrapping to a small
        // product.
        if (uint64_t(frameCount) * 4 + 8 > stream.GetBytesLeft())
            return LogBadPayload(ATTACH_MULTI_TEXTURE, "frame count");
        SetFrameCount(frameCount);
    }
    if (!SerializeUInt32(m_materialSlot, stream, bWrite) || !SerializeUInt32(m_flags, stream, bWrite) ||
        !SerializeUInt32Sequence(m_frames.data(), m_frameCount, stream, bWrite))
        return LogBadPayload(ATTACH_MULTI_TEXTURE, "frames");
    return true;
}

bool CCameraAttachInfo::Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize)
{
    // A camera stored without a payload is valid and keeps the values it already has; reading on
    // would eat into the next record.
    if (dataSize == 0)
        return true;
    float values[3] = {m_fieldOfView, m_near, m_far};
    if (!SerializeUInt32(m_primary, stream, bWrite) || !SerializeFloats(values, 3, stream, bWrite))
        return LogBadPayload(ATTACH_CAMERA, "camera");
    m_fieldOfView = values[0];
    m_near = values[1];
    m_far = values[2];
    return true;
}

bool CGUIDAttachPoint::Serialize(CIOStream& stream, bool bWrite, uint32_t)
{
    if (bWrite)
        return stream.Write(m_guid, 1, ATTACH_GUID_BYTES);
    // With an element size of 1, the count returned is in bytes, so a short read shows up as a
    // smaller number.
    return stream.Read(m_guid, 1, ATTACH_GUID_BYTES) == ATTACH_GUID_BYTES;
}

bool CLODPixelAttach::Serialize(CIOStream& stream, bool bWrite, uint32_t)
{
    return SerializeFloats(&m_pixelSize, 1, stream, bWrite);
}

bool CNodeRefAttachPoint::Serialize(CIOStream& stream, bool bWrite, uint32_t)
{
    return SerializeNodeRef(m_nodeRef, stream, bWrite);
}

bool CXRefObjectParams::Serialize(CIOStream& stream, bool bWrite, uint32_t)
{
    // Two words of the layout that no member keeps: written as 0, and read only to reach the
    // strings.
    uint32_t reserved[2] = {0, 0};
    bool ok = SerializeUInt32(m_referenceKind, stream, bWrite) &&
              SerializeUInt32(m_secondWord, stream, bWrite) &&
              SerializeUInt32Sequence(reserved, 2, stream, bWrite);
    // The strings do not decide the result.
    if (ok && SerializeCString(m_fileName, stream, bWrite))
        SerializeCString(m_paramText, stream, bWrite);
    return ok;
}

// Tries the stored name as it is, then below the holder's folder, then only its last component in
// that folder. The first asset that exists wins and stays in out; if none does, out is empty.
bool CXRefObjectParams::ResolveFileName(const char* holdingPath, std::string& out) const
{
    out = m_fileName;
    if (AssetExists(out.c_str()))
        return true;
    std::string holding = holdingPath ? holdingPath : "";
    // One byte beyond the path's length leaves room for the NUL even if the folder is as long as
    // the path.
    std::vector<char> folderBuffer(holding.size() + 1, 0);
    GetFolderFromPath(holding.c_str(), folderBuffer.data());
    std::string folder = folderBuffer.data();
    // Cuts whatever stands before the first "data/", so a folder such as "x/data/maps/" becomes
    // "data/maps/". A folder without it is used whole.
    size_t data = folder.find("data/");
    if (data != std::string::npos)
        folder = folder.substr(data);
    out = folder + m_fileName;
    if (AssetExists(out.c_str()))
        return true;
    out = folder + GetFileNameFromPath(m_fileName.c_str());
    if (AssetExists(out.c_str()))
        return true;
    out.clear();
    return false;
}

// The payload is kept as raw bytes, as for the spline and the light, so it is written back exactly
// as it was read.
bool CPathAttachment::Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize)
{
    return SerializeBlock(m_block, ATTACH_PATH, stream, bWrite, dataSize);
}

bool CSplineAttachment::Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize)
{
    return SerializeBlock(m_block, ATTACH_SPLINE, stream, bWrite, dataSize);
}

bool CLightAttachPoint::Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize)
{
    return SerializeBlock(m_block, ATTACH_LIGHT, stream, bWrite, dataSize);
}

bool CLightAttachPoint::ParseProperties(const char* text, const AttachPointSource& source, uint32_t)
{
    // Builds the same kind of block that Serialize stores, so a parsed light and a loaded one are
    // held alike. Null text is treated as empty.
    const std::vector<uint8_t> block = MakeAmbientLightBlock(text ? text : "", source.m_localBox);
    SetData(uint32_t(block.size()), block.data());
    return true;
}

// Null bytes ask for a block of the given size filled with zeros.
void CLightAttachPoint::SetData(uint32_t size, const uint8_t* bytes)
{
    if (bytes)
        m_block.assign(bytes, bytes + size);
    else
        m_block.assign(size, 0);
}

// Appends to all three vectors so that they stay equally long, and returns the new index, or -1
// for a null point. A transform that fails its check is logged, but the point is added all the
// same.
int32_t CAttachTable::AddAttachPoint(std::unique_ptr<CAttachPoint> point, bool perFrame, int32_t boneIndex,
                                     uint32_t frameCount)
{
    if (!point)
        return -1;
    m_boneIndicesPresent = true;
    if (!point->m_xform.IsValid())
        DebugPrintf("Bad Orientation!\n");
    std::vector<CXForm> frames;
    // Every frame starts as a copy of the point's own transform. Without perFrame the list stays
    // empty and frameCount has no effect. This must come before the point is moved into the table.
    if (perFrame)
        frames.assign(frameCount, point->m_xform);
    m_points.push_back(std::move(point));
    m_frameXForms.push_back(std::move(frames));
    m_boneIndices.push_back(boneIndex);
    return int32_t(m_points.size() - 1);
}

// New slots hold a null point, no frames and bone -1. They must be filled before any search by
// type or key, since those read each point without a null test.
void CAttachTable::Resize(uint32_t count)
{
    m_points.resize(count);
    m_frameXForms.resize(count);
    m_boneIndices.resize(count, -1);
}

int32_t CAttachTable::FindAttachPointOfType(uint32_t type) const
{
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        if (m_points[i]->m_attachType == type)
            return int32_t(i);
    }
    return -1;
}

void CAttachTable::FindAttachPointsOfType(uint32_t type, std::vector<uint32_t>& out) const
{
    // Clears out first, unlike the two searches by key below, which append to what the caller
    // passes in.
    out.clear();
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        if (m_points[i]->m_attachType == type)
            out.push_back(uint32_t(i));
    }
}

// Points without text, which are those not derived from CStringAttach, are passed over.
void CAttachTable::FindAttachPointsWithKey(const char* key, std::vector<uint32_t>& out) const
{
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        const char* text = GetAttachPointText(uint32_t(i));
        if (text && PropertyTextHasKey(text, key))
            out.push_back(uint32_t(i));
    }
}

void CAttachTable::FindAttachPointsOfTypeWithKey(const char* key, uint32_t type,
                                                 std::vector<uint32_t>& out) const
{
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        const char* text = GetAttachPointText(uint32_t(i));
        if (m_points[i]->m_attachType == type && text && PropertyTextHasKey(text, key))
            out.push_back(uint32_t(i));
    }
}

// Matches any part of the text without regard to case, so "door" finds "FrontDoor". The shape
// types carry text too but are left out, because only ATTACH_STRING counts. The lowest index wins.
int32_t CAttachTable::FindStringAttachPoint(const char* text) const
{
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        if (m_points[i]->m_attachType != ATTACH_STRING)
            continue;
        const auto* string = dynamic_cast<const CStringAttach*>(m_points[i].get());
        if (string && StrStrNoCase(string->m_text.c_str(), text))
            return int32_t(i);
    }
    return -1;
}

// The table keeps ownership; the pointer lasts only as long as the point does.
CStringAttach* CAttachTable::GetStringAttachPoint(const char* text) const
{
    int32_t index = FindStringAttachPoint(text);
    return index < 0 ? nullptr : dynamic_cast<CStringAttach*>(m_points[index].get());
}

// Null means a bad index or a point that carries no text, whereas a text point with nothing in it
// gives an empty string. The pointer goes stale when that text changes.
const char* CAttachTable::GetAttachPointText(uint32_t index) const
{
    if (index >= m_points.size())
        return nullptr;
    const auto* string = dynamic_cast<const CStringAttach*>(m_points[index].get());
    return string ? string->m_text.c_str() : nullptr;
}

// An index out of range gives -1, the same value that Resize gives a slot without a bone.
int32_t CAttachTable::GetAttachPointBone(uint32_t index) const
{
    return index < m_boneIndices.size() ? m_boneIndices[index] : -1;
}

// Takes the first GUID point. The buffer is filled in every case, with zeros when there is none,
// so callers can compare it without a separate test.
void CAttachTable::GetGUID(uint8_t out[ATTACH_GUID_BYTES]) const
{
    int32_t index = FindAttachPointOfType(ATTACH_GUID);
    const auto* guid = index < 0 ? nullptr : dynamic_cast<const CGUIDAttachPoint*>(m_points[index].get());
    if (guid)
        std::memcpy(out, guid->m_guid, ATTACH_GUID_BYTES);
    else
        std::memset(out, 0, ATTACH_GUID_BYTES);
}
