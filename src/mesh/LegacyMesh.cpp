// Mesh files written before record version 104: a fixed header of counts, then the geometry inline
// in the record. Read only, into the current model; the caller reads the sub-meshes that follow.
#include "anim/KeyTracks.h"
#include "app/Settings.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshSerialize.h"
#include "mesh/ShadedMesh.h"
#include "mesh/SkinWeights.h"
#include "mesh/VertexWarps.h"

#include <cmath>

namespace
{

// These bits tell which optional blocks the record holds; the order of the blocks is fixed by the
// reader. Of the seven flags named here only 0x400 lies inside the keep mask below, so the other
// six are gone once the read succeeds and must be tested before that mask is applied.
constexpr uint32_t LEGACY_FLAG_NORMAL_TABLE = 0x400;
constexpr uint32_t LEGACY_FLAG_UPDATED = 0x800;
constexpr uint32_t LEGACY_FLAG_VERTEX_NORMALS = 0x1000;
constexpr uint32_t LEGACY_FLAG_KEY_TRACKS = 0x8000;
constexpr uint32_t LEGACY_FLAG_BONES = 0x10000;
constexpr uint32_t LEGACY_FLAG_SECTIONS = 0x40000;
constexpr uint32_t LEGACY_FLAG_CORNER_LINKS = 0x200000;
// What a legacy read keeps of the mesh flags.
constexpr uint32_t LEGACY_FLAG_KEEP = 0xAAC005FF;
// The two versions split the records three ways: 53 has neither a channel list nor stored radii,
// 54 has the list but still gets RecomputeBounds and BuildVertexWarps at the end, and 55 has both.
constexpr uint32_t LEGACY_FIRST_CHANNEL_LIST = 54;
constexpr uint32_t LEGACY_FIRST_RADII = 55;
// Bytes of one stored face: its indices and its legacy face record.
constexpr uint64_t LEGACY_FACE_BYTES = 6 + 40;
// Twelve floats, a type and a data size, 56 bytes in all. The payload is left out because it may
// be empty, so this is the least an attach point can take.
constexpr uint64_t LEGACY_ATTACH_MIN_BYTES = 12 * 4 + 4 + 4;
// Corner normals are kept as 16-bit indices. A table of exactly 0x10000 entries still passes, as
// its last index is 65535.
constexpr uint32_t LEGACY_INDEX_LIMIT = 0x10000;
constexpr uint32_t LEGACY_MATERIAL_LIMIT = 0xFFFF;

// Gives the log a printable name when the stream has none.
const char* NameOf(CIOStream& stream)
{
    return stream.GetName().empty() ? "(memory)" : stream.GetName().c_str();
}

} // namespace

// Reads the blocks strictly in file order, so each one must be consumed in full even if its
// content is dropped. The version matters only at two points, the channel list and the radii;
// other optional blocks depend on header words, counts and flags. Returns false, with a log line,
// on a short record, a refused count or a bad vertex index.
bool CShadedMesh::SerializeLegacy(CIOStream& stream, uint32_t version)
{
    // Both helpers log and return false, so a failing step can be written as one return statement.
    auto ended = [&stream](const char* what)
    {
        DebugPrintf("ShadedMesh: the old mesh record in '%s' ends inside its %s.\n", NameOf(stream), what);
        return false;
    };
    // The count is 64 bits wide so that products such as vertices times frames are logged without
    // wrapping.
    auto refused = [&stream](const char* what, uint64_t count)
    {
        DebugPrintf("ShadedMesh: the old mesh record in '%s' claims %llu %s, more than it can hold.\n",
                    NameOf(stream), (unsigned long long)count, what);
        return false;
    };

    // Header block.
    uint32_t counts[7];
    // Nine floats in the order centre, minimum corner, maximum corner.
    float bounds[9];
    float originRadius = 0.0f;
    float boundingRadius = 0.0f;
    // Only nine of these words are used. The rest are read so that the stream stands at the first
    // geometry byte afterwards.
    uint32_t words[32];
    uint32_t fileFlags = 0;
    if (!SerializeUInt32Sequence(counts, 7, stream, false) ||
        !SerializeFloatArray(bounds, 9, stream, false) || !SerializeUInt32(originRadius, stream, false) ||
        !SerializeUInt32(boundingRadius, stream, false) || !SerializeUInt32(fileFlags, stream, false) ||
        !SerializeBytes(m_name, SHADED_MESH_NAME_BYTES, stream, false) ||
        !SerializeUInt32Sequence(words, 32, stream, false))
        return ended("header");
    // Shared materials are the program's to declare, never the file's.
    m_meshFlags = (fileFlags & ~MESH_FLAG_SHARED_MATERIALS) | (m_meshFlags & MESH_FLAG_SHARED_MATERIALS);
    // The file's name may fill the whole field without a terminator, so one is written behind it;
    // m_name therefore needs room for one byte more than SHADED_MESH_NAME_BYTES.
    m_name[SHADED_MESH_NAME_BYTES] = '\0';
    const uint32_t faceCount = counts[0];
    const uint32_t vertexCount = counts[1];
    const bool hasFaceNormals = counts[3] != 0;
    m_centre = C3DVector(bounds[0], bounds[1], bounds[2]);
    m_localBounds.m_min = C3DVector(bounds[3], bounds[4], bounds[5]);
    m_localBounds.m_max = C3DVector(bounds[6], bounds[7], bounds[8]);
    SetOriginRadius(originRadius);
    SetBoundingRadius(boundingRadius);
    uint32_t uvCount = words[1];
    const uint32_t normalCount = words[3];
    const bool hasFaceGroups = words[7] != 0;
    const bool hasFaceWords = words[8] != 0;
    const uint32_t attachCount = words[9];
    const uint32_t subCount = words[16];
    const uint32_t frameCount = words[21];
    m_materialCount = words[27];
    m_textureCount = words[30];

    // Counts are outside input: each must fit in what is left before anything is made for it.
    const uint64_t left = stream.GetBytesLeft();
    // Each count below is compared alone with the bytes left after the header. Together they may
    // still ask for too much, which the later reads report as a record that ends early.
    if (vertexCount > MESH_VERTEX_LIMIT)
        return refused("vertices", vertexCount);
    // With zero frames the position check further down would compute 0 bytes and let the vertex
    // count through.
    if (vertexCount > 0 && frameCount == 0)
        return refused("vertices without frames", vertexCount);
    if (frameCount > MESH_FRAME_LIMIT)
        return refused("frames", frameCount);
    // A face takes 46 bytes, so 1000 faces need at least 46000 bytes. The constant is 64 bits
    // wide, which keeps the product from wrapping.
    if (faceCount * LEGACY_FACE_BYTES > left)
        return refused("faces", faceCount);
    if (uint64_t(vertexCount) * frameCount * 12 > left)
        return refused("vertex positions", uint64_t(vertexCount) * frameCount);
    if (hasFaceNormals && uint64_t(faceCount) * frameCount * 12 > left)
        return refused("face normals", uint64_t(faceCount) * frameCount);
    if (uint64_t(uvCount) * 8 > left)
        return refused("texture coordinates", uvCount);
    // A normal costs 12 bytes in the table and 2 bytes of code in each frame. The two costs are
    // tested separately.
    if (normalCount > LEGACY_INDEX_LIMIT || uint64_t(normalCount) * 12 > left ||
        uint64_t(normalCount) * frameCount * 2 > left)
        return refused("normals", normalCount);
    // Normal codes are per frame: a table without frames has none, and could not be written back.
    if (normalCount != 0 && frameCount == 0)
        return refused("normals without frames", normalCount);
    if (attachCount * LEGACY_ATTACH_MIN_BYTES > left)
        return refused("attach points", attachCount);
    if (uint64_t(subCount) * 8 > left)
        return refused("sub-meshes", subCount);
    if (m_materialCount > LEGACY_MATERIAL_LIMIT)
        return refused("materials", m_materialCount);
    // Stored coverage is one 4-byte value per texture, so the byte check applies only when the
    // flag says that block is present.
    if (m_textureCount > LEGACY_MATERIAL_LIMIT ||
        ((m_meshFlags & MESH_FLAG_COVERAGE_STORED) && m_textureCount * 4ull > left))
        return refused("textures", m_textureCount);
    // Without the container flag the materials are stored in a form this reader does not know.
    if (!m_parent && m_materialCount > 0 && !(m_meshFlags & MESH_FLAG_MATERIALS_FILE))
    {
        DebugPrintf(
            "ShadedMesh: the old mesh record in '%s' keeps its %u materials inline; it is not read.\n",
            NameOf(stream), m_materialCount);
        return false;
    }

    // 1. The geometry and its channel 0.
    auto owned = std::make_unique<CMeshGeometry>(this, vertexCount, faceCount, frameCount, normalCount);
    // The plain pointer is taken before ownership moves to the mesh and is used for the rest of
    // the read. A failure from here on returns false but leaves the partly filled geometry
    // installed.
    CMeshGeometry* geometry = owned.get();
    SetMeshGeometry(std::move(owned));
    // Corner entries that are out of range fall back to entry 0, so a mesh with faces needs at
    // least one. The raised count is also used in step 5, which then reads one coordinate pair.
    if (uvCount == 0 && faceCount != 0)
        uvCount = 1;
    CTexCoordChannel* channel = geometry->CreateChannel(0, TEXCOORD_FORMAT_FLOAT, 2, int32_t(uvCount));
    if (!channel)
        return ended("texture channel");

    // 2-3. Faces and positions.
    for (MeshFace& face : geometry->Faces())
    {
        // Vertex indices come first for the whole mesh; the textures and corner data of the same
        // faces follow after the positions.
        if (!SerializeUInt16Array(face.m_vertices, 3, stream, false))
            return ended("faces");
        // Later steps use these indices to reach into the positions, so one that is out of range
        // fails the read instead of being replaced, unlike the coordinate and normal indices
        // below.
        for (uint16_t v : face.m_vertices)
            if (v >= vertexCount)
            {
                DebugPrintf("ShadedMesh: a face of the old mesh record in '%s' names vertex %u of %u.\n",
                            NameOf(stream), v, vertexCount);
                return false;
            }
    }
    if (!SerializeVectorArray(geometry->Positions().data(), vertexCount * frameCount, stream, false))
        return ended("positions");

    // 4. Legacy face records: textures, coordinate entries and corner normals.
    for (uint32_t f = 0; f < faceCount; ++f)
    {
        // One record is 4 bytes of texture and three corners of 12 bytes each, 40 in all, which is
        // the second part of LEGACY_FACE_BYTES. The texture number is narrowed to 16 bits.
        uint32_t texture = 0;
        if (!SerializeUInt32(texture, stream, false))
            return ended("face records");
        ChannelFace& channelFace = channel->GetFace(f);
        channelFace.m_texture = uint16_t(texture);
        for (uint32_t k = 0; k < 3; ++k)
        {
            // The corner colour is read only to move past it; nothing keeps it.
            uint32_t uv = 0, normal = 0, color = 0;
            if (!SerializeUInt32(uv, stream, false) || !SerializeUInt32(normal, stream, false) ||
                !SerializeColor(color, stream, false))
                return ended("face records");
            // With 10 entries, index 9 is kept and index 10 becomes 0. The normal index below
            // follows the same rule, and is stored only if the mesh has a normal table.
            channelFace.m_corners[k] = uv < uvCount ? uint16_t(uv) : 0;
            if (normalCount != 0)
                geometry->CornerNormals()[f].m_vertices[k] = normal < normalCount ? uint16_t(normal) : 0;
        }
    }

    // 5. Coordinates; a component that is not a number becomes 0.
    if (uvCount != 0)
    {
        // The pairs go through a temporary array so that each can be cleaned before SetEntryUV
        // receives it. The two components are tested separately, so a bad x leaves y as it was.
        std::vector<C2DVector> uvs(uvCount);
        if (!SerializeUVArray(uvs.data(), uvCount, stream, false))
            return ended("texture coordinates");
        for (uint32_t i = 0; i < uvCount; ++i)
        {
            C2DVector uv = uvs[i];
            uv.x = std::isnan(uv.x) ? 0.0f : uv.x;
            uv.y = std::isnan(uv.y) ? 0.0f : uv.y;
            channel->SetEntryUV(i, uv);
        }
    }

    // 6. Face normals of every frame.
    if (hasFaceNormals && faceCount != 0)
    {
        // The array is sized before its data pointer is taken, with one normal per face and frame.
        geometry->FaceNormals().assign(size_t(faceCount) * frameCount, C3DVector());
        if (!SerializeVectorArray(geometry->FaceNormals().data(), faceCount * frameCount, stream, false))
            return ended("face normals");
    }

    // 7. The normal table, the corner links and the normal codes.
    if (normalCount != 0 && (m_meshFlags & LEGACY_FLAG_NORMAL_TABLE))
    {
        // This block needs both a non-zero count and the flag. With a count alone nothing is read
        // here, and the stream must already stand at the face groups.
        if (!SerializeNormalRecordArray(geometry->NormalRecords().data(), normalCount, stream, false) ||
            !SerializeUInt32Sequence(geometry->CornerLinks().data(), faceCount * 3, stream, false))
            return ended("normal table");
        for (uint16_t& code : geometry->NormalCodes())
            if (!SerializeUInt16(code, stream, false))
                return ended("normal codes");
        if (!(m_meshFlags & LEGACY_FLAG_CORNER_LINKS))
        {
            m_meshFlags |= LEGACY_FLAG_CORNER_LINKS;
            // Files without the flag number corners as 3 * face + corner; the model uses 4 * face
            // + corner. A stored 7 is face 2, corner 1, and becomes 2 * 4 + 1 = 9. Files that
            // carry the flag hold the second form already and must not be converted again.
            for (uint32_t& link : geometry->CornerLinks())
                link = (link / 3) * 4 + link % 3;
        }
    }

    // 8-9. Face groups and face words.
    if (hasFaceGroups)
    {
        // Read into a local object first, so that a failed read does not hand half-filled groups
        // to the geometry. The sections in step 18 are handled in the same way.
        auto groups = std::make_unique<CFaceGroups>();
        if (!groups->Serialize(stream, false, faceCount))
            return ended("face groups");
        geometry->SetFaceGroups(std::move(groups));
    }
    if (hasFaceWords)
    {
        geometry->FaceWords().assign(faceCount, 0);
        if (!SerializeUInt32Sequence(geometry->FaceWords().data(), faceCount, stream, false))
            return ended("face words");
    }

    // 10. Attach points; type 0 is told apart by its data size.
    m_attachTable.Resize(attachCount);
    for (uint32_t i = 0; i < attachCount; ++i)
    {
        // Nine floats of orientation, row by row, then three of position. Row 1, column 2 comes
        // from values[5].
        float values[12];
        uint32_t type = 0, dataSize = 0;
        if (!SerializeFloatArray(values, 12, stream, false) || !SerializeUInt32(type, stream, false) ||
            !SerializeUInt32(dataSize, stream, false))
        {
            // Slot i has no attach point yet, so the table is cut back to the slots already
            // filled.
            m_attachTable.Resize(i);
            return ended("attach points");
        }
        CXForm xform;
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c)
                xform.m_orientation.m_rows[row][c] = values[row * 3 + c];
        xform.m_position = C3DVector(values[9], values[10], values[11]);
        // Generic points with 64 bytes of data are really node references and those with 4 bytes
        // are LOD pixel points. With another size, such as 12, the point stays generic.
        if (type == ATTACH_GENERIC && dataSize == 64)
            type = ATTACH_NODE_REF;
        else if (type == ATTACH_GENERIC && dataSize == 4)
            type = ATTACH_LOD_PIXEL;
        std::unique_ptr<CAttachPoint>& slot = m_attachTable.Slot(i);
        bool read = true;
        if (type == ATTACH_GENERIC)
        {
            slot = std::make_unique<CGenericAttachPoint>();
            slot->m_xform = xform;
            // The payload of a generic point is skipped, not kept. Its size is compared with the
            // bytes left before it is narrowed to a signed offset, and a size of zero needs no
            // seek.
            read = dataSize <= stream.GetBytesLeft() &&
                   (dataSize == 0 || stream.Seek(int32_t(dataSize), STREAM_SEEK_CURRENT));
        }
        else
        {
            read = ReadAttachPointPayload(slot, xform, type, dataSize, stream);
        }
        if (!read || !slot)
        {
            // A slot that was filled before the failure is kept, an empty one is cut off, so the
            // table does not end in a null slot.
            m_attachTable.Resize(slot ? i + 1 : i);
            return ended("attach points");
        }
    }

    // 11. Per-frame transforms.
    for (uint32_t i = 0; i < attachCount; ++i)
    {
        // Each attach point has one word here, and zero means that it has no transforms of its
        // own.
        uint32_t present = 0;
        if (!SerializeUInt32(present, stream, false))
            return ended("frame transforms");
        if (present == 0)
            continue;
        // A transform is 48 bytes. The header checks do not cover this block, so the size is
        // tested again for each attach point before its array is allocated.
        if (uint64_t(frameCount) * 48 > stream.GetBytesLeft())
            return ended("frame transforms");
        std::vector<CXForm>& frames = m_attachTable.FrameXForms(i);
        frames.assign(frameCount, CXForm());
        if (!SerializeXFormArray(frames.data(), frameCount, stream, false))
            return ended("frame transforms");
    }

    // 12. The sub-meshes' attach indices; the caller makes and reads the sub-meshes after this body.
    m_subMeshes.clear();
    m_subMeshAttach.assign(subCount, 0);
    if (!SerializeUInt32Sequence(m_subMeshAttach.data(), subCount, stream, false))
        return ended("sub-mesh attach indices");

    // 13-15. Materials, vertex normals, coverage.
    if (m_meshFlags & MESH_FLAG_MATERIALS_FILE)
    {
        // A mesh without a parent drops its old materials and gets one null slot per counted
        // material. A mesh with a parent keeps its list untouched, but the block below is read in
        // both cases.
        if (!m_parent)
        {
            ReleaseMaterials();
            m_materials.assign(m_materialCount, nullptr);
        }
        uint8_t ignored[64];
        if (!SerializeByteArray(ignored, sizeof(ignored), stream, false))
            return ended("material block");
    }
    if (m_meshFlags & LEGACY_FLAG_VERTEX_NORMALS)
    {
        geometry->VertexNormalCodes().assign(size_t(frameCount) * vertexCount, 0);
        if (!SerializeUInt16Array(geometry->VertexNormalCodes().data(), frameCount * vertexCount, stream,
                                  false))
            return ended("vertex normals");
    }
    if (m_meshFlags & MESH_FLAG_COVERAGE_STORED)
    {
        m_textureCoverage.assign(m_textureCount, 0.0f);
        // The coverage values are floats read as raw 32-bit words, so their bit patterns arrive
        // unchanged.
        if (!SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(m_textureCoverage.data()), m_textureCount,
                                     stream, false))
            return ended("texture coverage");
    }

    // 16-19. Key tracks, bone table, sections, bone indices.
    if (m_meshFlags & LEGACY_FLAG_KEY_TRACKS)
    {
        // The tracks are stored in the mesh before they are read, and the snap mode is chosen from
        // them only after the read succeeds: 0 when scalar keys vary, otherwise 3.
        m_keyTracks = std::make_unique<CNodeKeyTracksArray>();
        if (!m_keyTracks->Serialize(stream, false))
        {
            DebugPrintf("ShadedMesh: the key tracks of the old mesh record in '%s' could not be read.\n",
                        NameOf(stream));
            return false;
        }
        m_scalarSnapMode = m_keyTracks->HasVaryingScalarKeys() ? 0 : 3;
    }
    if (m_meshFlags & LEGACY_FLAG_BONES)
    {
        // The reader is handed the geometry, so this step has to stay behind the blocks that fill
        // it.
        m_boneTable = std::make_unique<CMeshSkeleton>();
        if (!m_boneTable->ReadVersion100(stream, *geometry))
            return ended("bone table");
    }
    if (m_meshFlags & LEGACY_FLAG_SECTIONS)
    {
        auto sections = std::make_unique<CGeometrySections>();
        if (!sections->Serialize(stream, false, faceCount))
            return ended("sections");
        geometry->SetSections(std::move(sections));
    }
    if (m_meshFlags & MESH_FLAG_BONE_INDICES)
    {
        // One signed index per attach point, in table order. When the block is absent each index
        // is set to -1 instead.
        if (!SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(m_attachTable.BoneIndexData()), attachCount,
                                     stream, false))
            return ended("bone indices");
        m_attachTable.SetBoneIndicesPresent(true);
    }
    else
    {
        for (uint32_t i = 0; i < attachCount; ++i)
            m_attachTable.BoneIndexData()[i] = -1;
    }

    // 20. The other channels, then every channel's per-section textures.
    if (version >= LEGACY_FIRST_CHANNEL_LIST)
    {
        uint32_t channelCount = 0;
        if (!SerializeUInt32(channelCount, stream, false))
            return ended("channel list");
        if (channelCount > MESH_CHANNEL_LIMIT)
            return refused("channels", channelCount);
        // All the presence words come first, then the bodies of the channels marked present, in
        // ascending order. An absent channel takes no bytes beyond its word.
        std::vector<uint32_t> present(channelCount, 0);
        if (!SerializeUInt32Sequence(present.data(), channelCount, stream, false))
            return ended("channel list");
        for (uint32_t i = 0; i < channelCount; ++i)
        {
            if (present[i] == 0)
                continue;
            // Created empty, because the channel's own Serialize brings its content.
            CTexCoordChannel* created = geometry->CreateChannel(i, TEXCOORD_FORMAT_FLOAT, 0, 0);
            if (!created || !created->Serialize(stream, false))
                return ended("channels");
            // Channels are looked up by the mesh's face numbers, so a different face count cannot
            // be used. The channel is removed before the read fails.
            if (created->GetFaceCount() != faceCount)
            {
                geometry->RemoveChannel(i);
                return refused("channel faces", created ? faceCount : 0);
            }
        }
    }
    // Runs after the sections and the extra channels have been read, since it needs both. Slots
    // may be empty and are passed over.
    for (uint32_t i = 0; i < geometry->GetChannelSlotCount(); ++i)
        if (CTexCoordChannel* existing = geometry->GetChannel(i))
            existing->RebuildSectionTextures(*geometry);

    // 21. Radii, their derived values and the vertex warps.
    if (version >= LEGACY_FIRST_RADII)
    {
        // These records store the derived values, so they are taken as they stand. The second word
        // is read and dropped to reach the next field.
        uint32_t ignored = 0;
        float scaled[4];
        uint32_t hasWarp = 0;
        if (!SerializeUInt32(m_inverseOriginRadius, stream, false) ||
            !SerializeUInt32(ignored, stream, false) || !SerializeUInt32(m_inverseMaxUV, stream, false) ||
            !SerializeFloatArray(scaled, 4, stream, false) || !SerializeUInt32(hasWarp, stream, false))
            return ended("radii");
        m_originRadiusScaled = scaled[0];
        m_originRadius = scaled[1];
        m_maxUVScaled = scaled[2];
        m_maxUV = scaled[3];
        // A vertex colour array follows the warp parameters and exists only together with them.
        if (hasWarp != 0)
        {
            m_warpParameters = std::make_unique<CWarpParameters>();
            m_warpParameters->Serialize(stream, false);
            geometry->Colors().assign(vertexCount, CColor());
            if (!SerializeColorArray(geometry->Colors().data(), vertexCount, stream, false))
                return ended("vertex colours");
        }
    }

    // 22. The face tree: a current one is rebuilt, one of version 2 stays.
    if (m_meshFlags & MESH_FLAG_FACE_TREE)
    {
        // The stored tree is read even if it will be dropped, because that moves the stream past
        // it. A failed read or a face count that differs from the mesh also leads to a rebuild,
        // not to a failed load.
        m_faceTree = std::make_unique<CFaceBSP>();
        const bool read = m_faceTree->Serialize(stream, false);
        if (!read || m_faceTree->m_version == FACE_TREE_VERSION || m_faceTree->m_count != faceCount)
        {
            FreeFaceBSP();
            GetFaceBSP();
        }
    }

    // 23-25. What older files did not store.
    if (!(m_meshFlags & MESH_FLAG_COVERAGE_STORED) && !m_parent)
    {
        // Only a mesh without a parent computes its own coverage. The updated bit set here and
        // below lasts until the final mask, which does not include it.
        ComputeTextureCoverage();
        DebugPrintf("Updating Mesh: Computing Texture Coverage...\n");
        m_meshFlags |= LEGACY_FLAG_UPDATED;
    }
    if (!(m_meshFlags & LEGACY_FLAG_VERTEX_NORMALS) && vertexCount != 0)
    {
        geometry->ComputeVertexNormals();
        DebugPrintf("Updating Mesh: Computing Vertex Normals...\n");
        m_meshFlags |= LEGACY_FLAG_UPDATED;
    }
    if (version < LEGACY_FIRST_RADII)
    {
        // Versions before 55 have no stored radii or warps, so both are worked out here, once all
        // the geometry is in place.
        RecomputeBounds();
        BuildVertexWarps(false, nullptr, nullptr, nullptr);
    }

    // 26-27. Alpha forced hard, derived flags, and none of the old presence bits kept.
    const CSettings* settings = GetSettings();
    // Without a settings object the sorting flags stay as the file had them.
    if (settings && settings->m_forceHardAlpha)
        m_meshFlags &= ~(MESH_FLAG_SORTED | MESH_FLAG_SORTED_TREE);
    // Called while the file's presence bits are still set; the mask on the next line then removes
    // those outside LEGACY_FLAG_KEEP.
    DeriveSourceFlags();
    m_meshFlags &= LEGACY_FLAG_KEEP;
    return true;
}
