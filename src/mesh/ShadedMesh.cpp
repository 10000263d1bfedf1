/*
 * Loads, edits and saves a tree of meshes with their geometry, attach points, face trees and
 * materials. Serialize and LoadFromFile lead to SerializeRecord, which handles both directions in
 * one ordered pass and calls itself for sub-meshes; a root whose own record was read then gets its
 * materials and flags from CompleteRead. Material lookups go through m_root, so the whole tree
 * shares the root's list. SaveToFile writes the mesh and its materials container beside their
 * targets and swaps them in at the end. The order of the numbered steps is the file format, so
 * reading and writing must change together.
 */
#include "mesh/ShadedMesh.h"

#include "anim/KeyTracks.h"
#include "app/GameApp.h"
#include "app/Settings.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Matrix.h"
#include "core/MobFile.h"
#include "core/Profiler.h"
#include "core/SaveableElement.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"
#include "core/StringUtils.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshSerialize.h"
#include "mesh/SkinWeights.h"
#include "mesh/VertexWarps.h"
#include "platform/win32/Files.h"
#include "render/RasterizerInterface.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{

// Null until SetMeshSoundTriggerLoader is called; CompleteRead skips the triggers while it is.
MeshSoundTriggerLoader g_soundTriggerLoader = nullptr;

// Bytes the smallest attach-point record takes: transform, type and data size.
constexpr uint64_t ATTACH_RECORD_MIN_BYTES = 12 * 4 + 4 + 4;
// Bytes the smallest sub-mesh takes: its version word and its attach index.
constexpr uint64_t SUB_MESH_MIN_BYTES = 8;
// Channel texture indices are 16-bit, with 0xFFFF for none.
constexpr uint32_t MESH_MATERIAL_LIMIT = 0xFFFF;

CSourceAsset* CreateShadedMesh()
{
    return new CShadedMesh();
}

const char* StreamName(CIOStream& stream)
{
    return stream.GetName().empty() ? "(memory)" : stream.GetName().c_str();
}

// A count read from a record, refused when the bytes left cannot hold it.
bool CountFits(uint64_t count, uint64_t bytesEach, CIOStream& stream, const char* what)
{
    // The counts come from 32-bit fields, so the 64-bit product cannot wrap. A claim of 1000
    // attach points needs 1000 x 56 = 56000 bytes left. Callers ask before they size an array, so
    // a short file cannot cause a huge allocation.
    if (count * bytesEach <= stream.GetBytesLeft())
        return true;
    DebugPrintf("ShadedMesh: %llu %s cannot fit in what is left of '%s'.\n", (unsigned long long)count, what,
                StreamName(stream));
    return false;
}

bool IsMeshFileName(const std::string& name)
{
    const char* extension = GetFileExtension(name.c_str());
    return extension && strcasecmp(extension, "mesh") == 0;
}

// Writes the bytes beside the target; the caller renames.
bool WriteBeside(const std::string& written, const std::vector<uint8_t>& bytes)
{
    CFileIOStream stream;
    stream.Open(written.c_str(), true);
    if (!stream.IsOpen())
        return false;
    bool ok = bytes.empty() || stream.Write(bytes.data(), 1, uint32_t(bytes.size()));
    // Close comes first in the expression so that it runs even after a failed write, and its own
    // failure counts too.
    return stream.Close() && ok;
}

// The whole file's bytes; false when it cannot be read (or is not there).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

} // namespace

void SetMeshSoundTriggerLoader(MeshSoundTriggerLoader loader)
{
    g_soundTriggerLoader = loader;
}

std::vector<CPartialRenderInstance*>& GetPartialRenderInstances()
{
    static std::vector<CPartialRenderInstance*> instances;
    return instances;
}

void ClearRegisteredInstanceTables()
{
    for (CPartialRenderInstance* instance : GetPartialRenderInstances())
        instance->ClearActiveFaces();
}

// For example, props/crate.mesh gives props/crate_materials.mob. Loading and saving both take the
// name from here, so the two agree on where the container lies.
void GetMaterialsFileName(const char* meshPath, std::string& out)
{
    out = meshPath ? meshPath : "";
    size_t dot = out.rfind('.');
    if (dot != std::string::npos)
        out.erase(dot);
    out += "_materials.mob";
}

void RegisterShadedMeshAssetType()
{
    RegisterAssetType(ASSET_TYPE_SHADED_MESH, &CreateShadedMesh);
}

// ---------------------------------------------------------------------------------------------
// Life

CShadedMesh::CShadedMesh() : CSourceAsset(ASSET_TYPE_SHADED_MESH)
{
    m_flags |= SOURCE_FLAG_MESH | SOURCE_FLAG_SHADED_MESH;
}

CShadedMesh::~CShadedMesh()
{
    // Needs the material list and the shared bit as they stand, so it runs before the list goes.
    // The geometry is left to the base destructor, which has the rasterizer release it first.
    ReleaseMaterials();
    m_faceTree.reset();
    m_sectionBoxes.clear();
    m_textureCoverage.clear();
    m_keyTracks.reset();
    m_subMeshes.clear();
    m_attachTable.Resize(0);
    m_soundTriggers.clear();
}

// There are three ways to let go of a material. Shared ones are only forgotten, ones with an index
// go back to the world data set, and the rest belong to the mesh and are deleted. Without a data
// set an indexed material is not deleted here either.
void CShadedMesh::ReleaseMaterials()
{
    if (!(m_meshFlags & MESH_FLAG_SHARED_MATERIALS))
    {
        CSourceDataSet* dataSet = GetWorldDataSet();
        for (CMaterial* material : m_materials)
        {
            if (!material)
                continue;
            if (material->GetIndex() != -1)
            {
                if (dataSet)
                    dataSet->ReleaseAsset(material, true);
            }
            else
            {
                delete material;
            }
        }
    }
    m_materials.clear();
    // Nothing is held any more, so nothing is shared: the next materials are the mesh's own.
    m_meshFlags &= ~MESH_FLAG_SHARED_MATERIALS;
}

void CShadedMesh::MakeEmpty()
{
    // Must come before m_meshFlags is zeroed: the shared bit in it decides whether the materials
    // are released or only forgotten.
    ReleaseMaterials();
    m_materialCount = 0;
    m_materialsLoaded = 0;
    m_textureCount = 0;
    m_meshFlags = 0;
    SetGeometry(nullptr, true);
    m_boneTable.reset();
    m_warpParameters.reset();
    m_faceTree.reset();
    m_sectionBoxes.clear();
    m_textureCoverage.clear();
    m_keyTracks.reset();
    m_subMeshes.clear();
    m_subMeshAttach.clear();
    m_attachTable.Resize(0);
}

uint32_t CShadedMesh::GetMaterialCount() const
{
    return m_root->m_materialCount;
}

CMaterial* CShadedMesh::GetMaterial(uint32_t index) const
{
    const CShadedMesh* root = m_root;
    // The count and the list are set in separate steps, so the index has to pass both.
    if (index >= root->m_materialCount || index >= root->m_materials.size())
        return nullptr;
    return root->m_materials[index];
}

void CShadedMesh::SetName(const char* name)
{
    // strncpy writes no terminator when the name fills all SHADED_MESH_NAME_BYTES. The buffer is
    // one byte longer than that, and clearing it first leaves the zero there.
    std::memset(m_name, 0, sizeof(m_name));
    if (name)
        std::strncpy(m_name, name, SHADED_MESH_NAME_BYTES);
}

void CShadedMesh::SetMeshGeometry(std::unique_ptr<CMeshGeometry> geometry)
{
    // Ownership passes to the plain m_geometry pointer, which the base class deletes. The previous
    // geometry is deleted by this call, so pointers to it end here.
    CMeshGeometry* raw = geometry.release();
    SetGeometry(raw, true);
    if (raw)
        raw->SetOwner(this);
}

void CShadedMesh::SetMaterials(std::vector<CMaterial*> materials)
{
    ReleaseMaterials();
    m_materials = std::move(materials);
    m_materialCount = uint32_t(m_materials.size());
    // Marks the list as complete, so a later LoadMaterials returns early instead of reading the
    // container over it.
    m_materialsLoaded = 1;
}

void CShadedMesh::SetKeyTracks(std::unique_ptr<CNodeKeyTracksArray> tracks)
{
    m_keyTracks = std::move(tracks);
}

CShadedMesh* CShadedMesh::AddSubMesh(std::unique_ptr<CShadedMesh> mesh, uint32_t attachIndex)
{
    if (!mesh)
        return nullptr;
    CShadedMesh* raw = mesh.get();
    raw->m_parent = this;
    std::vector<CShadedMesh*> tree;
    raw->CollectTree(tree);
    // The added mesh may bring sub-meshes of its own that still point at their old root. Each one
    // is repointed, or its material lookups would go to the wrong list.
    for (CShadedMesh* member : tree)
        member->m_root = m_root;
    // m_subMeshes and m_subMeshAttach run in parallel: entry i of one belongs to entry i of the
    // other, so both must grow and shrink together.
    m_subMeshes.push_back(std::move(mesh));
    m_subMeshAttach.push_back(attachIndex);
    return raw;
}

int32_t CShadedMesh::AddAttachPoint(std::unique_ptr<CAttachPoint> point, bool bPerFrame, int32_t boneIndex)
{
    int32_t index = m_attachTable.AddAttachPoint(std::move(point), bPerFrame, boneIndex, GetFrameCount());
    if (index >= 0)
        m_meshFlags |= MESH_FLAG_BONE_INDICES;
    return index;
}

CXForm CShadedMesh::GetAttachPointXForm(uint32_t index) const
{
    return index < m_attachTable.GetCount() ? m_attachTable.GetAttachPointXForm(index) : CXForm();
}

void CShadedMesh::CollectTree(std::vector<CShadedMesh*>& out)
{
    // The output doubles as the work queue: the loop appends children to the vector it is walking,
    // which is why it uses an index and not an iterator. Entries already in the vector are left
    // alone. A root with children A and B, where A has a child C, gives root, A, B, C.
    size_t first = out.size();
    out.push_back(this);
    for (size_t i = first; i < out.size(); ++i)
    {
        for (auto& sub : out[i]->m_subMeshes)
            out.push_back(sub.get());
    }
}

// ---------------------------------------------------------------------------------------------
// Queries and edits

CMeshGeometry* CShadedMesh::GetGeometry() const
{
    // Null without geometry and also when the buffer is of another type, such as one converted for
    // the device. Code that must tell the two apart tests m_geometry as well, as the save does.
    return dynamic_cast<CMeshGeometry*>(m_geometry);
}

uint32_t CShadedMesh::GetFrameCount() const
{
    return m_geometry ? m_geometry->GetFrameCount() : 0;
}

CMaterial* CShadedMesh::GetFaceMaterial(uint32_t face) const
{
    if (!m_geometry)
        return nullptr;
    // The texture number of channel 0 is an index into the root's materials; a negative one means
    // the face has none.
    int32_t texture = m_geometry->GetFaceTexture(face, 0);
    return texture < 0 ? nullptr : GetMaterial(uint32_t(texture));
}

// Searches depth first with the mesh itself before its children, so the first match in that order
// wins when names repeat. A null name matches nothing.
CShadedMesh* CShadedMesh::FindSubMesh(const char* name)
{
    if (name && std::strcmp(m_name, name) == 0)
        return this;
    for (auto& sub : m_subMeshes)
    {
        if (CShadedMesh* found = sub->FindSubMesh(name))
            return found;
    }
    return nullptr;
}

void CShadedMesh::SetRenderFlags(uint32_t bits, bool bSet, bool bRecursive)
{
    if (bSet)
        m_flags |= bits;
    else
        m_flags &= ~bits;
    if (bRecursive)
    {
        for (auto& sub : m_subMeshes)
            sub->SetRenderFlags(bits, bSet, true);
    }
}

bool CShadedMesh::HasTransformKeys(bool bRecursive) const
{
    if (m_keyTracks && m_keyTracks->HasTransformKeys())
        return true;
    if (bRecursive)
    {
        for (auto& sub : m_subMeshes)
        {
            if (sub->HasTransformKeys(true))
                return true;
        }
    }
    return false;
}

bool CShadedMesh::HasChannel(uint32_t channel, bool bRecursive) const
{
    if (m_geometry && m_geometry->HasChannel(channel))
        return true;
    if (bRecursive)
    {
        for (auto& sub : m_subMeshes)
        {
            if (sub->HasChannel(channel, true))
                return true;
        }
    }
    return false;
}

void CShadedMesh::RemoveTextureChannel(uint32_t channel, bool bRecursive)
{
    if (CMeshGeometry* geometry = GetGeometry())
        geometry->RemoveChannel(channel);
    if (bRecursive)
    {
        for (auto& sub : m_subMeshes)
            sub->RemoveTextureChannel(channel, true);
    }
}

void CShadedMesh::CreateTextureChannel(uint32_t channel, uint32_t format, uint32_t components,
                                       bool bRecursive)
{
    if (CMeshGeometry* geometry = GetGeometry())
    {
        CTexCoordChannel* created = geometry->CreateChannel(channel, format, components, -1);
        // The faces of channel 0 name the materials, so it is the channel that is told how many
        // textures there are.
        if (created && channel == 0)
            created->SetTextureCount(m_textureCount);
    }
    if (bRecursive)
    {
        for (auto& sub : m_subMeshes)
            sub->CreateTextureChannel(channel, format, components, true);
    }
}

// Each sub-mesh's total radius is pushed out by the distance of its attach point. With an origin
// radius of 2 and a child of radius 1 placed 5 away, the result is max(2, 1 + 5) = 6. That
// distance comes from ApproxLength, so the result is an estimate.
float CShadedMesh::GetTotalRadius() const
{
    float radius = m_originRadius;
    for (size_t i = 0; i < m_subMeshes.size(); ++i)
    {
        C3DVector position = GetAttachPointXForm(m_subMeshAttach[i]).m_position;
        radius = std::max(radius, m_subMeshes[i]->GetTotalRadius() + position.ApproxLength());
    }
    return radius;
}

// One sorted face is enough for MESH_FLAG_SORTED, while one face without alpha blending, or
// without a material, is enough to lose MESH_FLAG_ALL_ALPHA. A mesh with no faces therefore ends
// as not sorted but all alpha.
bool CShadedMesh::UpdateOwnMaterialFlags()
{
    bool sorted = false;
    bool allAlpha = true;
    const uint32_t faces = m_geometry ? m_geometry->GetFaceCount() : 0;
    // Read from the channel directly when the geometry is a mesh's own: a virtual call per face
    // otherwise.
    const auto* meshGeometry = dynamic_cast<const CMeshGeometry*>(m_geometry);
    const CTexCoordChannel* channel = meshGeometry ? meshGeometry->GetChannel(0) : nullptr;
    // Faces of one texture share their material: looked up once per run of the texture. Once a face
    // is sorted and one is not alpha-blended, no other face changes the answer.
    auto settle = [&](int32_t texture)
    {
        const CMaterial* material = texture < 0 ? nullptr : GetMaterial(uint32_t(texture));
        if (material && (material->m_renderFlags & RENDER_SORTED))
            sorted = true;
        if (!material || (material->m_renderFlags & RENDER_BLEND_MODE) != BLEND_MODE_ALPHA)
            allAlpha = false;
    };
    if (meshGeometry)
    {
        if (!channel)
        {
            // Without channel 0 no face has a texture, so one call with -1 answers for all of
            // them.
            if (faces != 0)
                settle(-1);
        }
        else
        {
            // The records themselves, each run passed over in a tight loop.
            const ChannelFace* records = faces != 0 ? &channel->GetFace(0) : nullptr;
            constexpr uint32_t BLOCK = 32;
            for (uint32_t f = 0; f < faces && (!sorted || allAlpha);)
            {
                // The 0xFFFF that stands for none arrives in settle as 65535 and not as a negative
                // number. GetMaterial still answers null for it, because a count of at most 65535
                // makes 65534 the highest index.
                const uint16_t texture = records[f].m_texture;
                settle(int32_t(texture));
                // Whole blocks of the same texture are passed with one test each, the rest one by one.
                ++f;
                // Each record is read as one 8-byte word whose low 16 bits are its texture.
                static_assert(sizeof(ChannelFace) == 8 && offsetof(ChannelFace, m_texture) == 0 &&
                              std::endian::native == std::endian::little);
                // With 100 faces of one texture, f starts at 1 and moves to 33, 65 and 97 in whole
                // blocks; the last three faces are left to the loop below.
                while (f + BLOCK <= faces)
                {
                    const ChannelFace* block = records + f;
                    // Collects the differing bits of all 32 records without a branch. The upper 48
                    // bits of each word belong to other fields, so the test after the loop masks
                    // them off.
                    uint64_t differs = 0;
                    for (size_t k = 0; k < BLOCK; ++k)
                    {
                        uint64_t word;
                        std::memcpy(&word, block + k, sizeof(word));
                        differs |= word ^ texture;
                    }
                    if ((differs & 0xFFFF) != 0)
                        break;
                    f += BLOCK;
                }
                while (f < faces && records[f].m_texture == texture)
                    ++f;
            }
        }
    }
    else
    {
        // Stands for no texture seen yet. A value of -1 would not do: a first face without a
        // texture would look already settled and be skipped.
        int32_t settledTexture = INT32_MIN;
        for (uint32_t f = 0; f < faces && (!sorted || allAlpha); ++f)
        {
            const int32_t texture = m_geometry->GetFaceTexture(f, 0);
            if (texture == settledTexture)
                continue;
            settledTexture = texture;
            settle(texture);
        }
    }
    m_meshFlags = sorted ? m_meshFlags | MESH_FLAG_SORTED : m_meshFlags & ~MESH_FLAG_SORTED;
    m_meshFlags = allAlpha ? m_meshFlags | MESH_FLAG_ALL_ALPHA : m_meshFlags & ~MESH_FLAG_ALL_ALPHA;
    return sorted;
}

void CShadedMesh::UpdateMaterialFlags()
{
    bool sorted = UpdateOwnMaterialFlags();
    for (auto& sub : m_subMeshes)
    {
        sub->UpdateMaterialFlags();
        sorted = sorted || (sub->m_meshFlags & MESH_FLAG_SORTED);
    }
    m_meshFlags = sorted ? m_meshFlags | MESH_FLAG_SORTED_TREE : m_meshFlags & ~MESH_FLAG_SORTED_TREE;
    if (m_meshFlags & MESH_FLAG_SORTED)
        m_flags |= SOURCE_FLAG_SORTED;
    if (m_meshFlags & MESH_FLAG_ALL_ALPHA)
        m_flags |= SOURCE_FLAG_ALPHA_BLENDED;
}

// Adds what the mesh flags imply to the word that SerializeSourceBlock read into m_flags. It works
// without the materials, which a root loads later and a sub-mesh does not load itself.
void CShadedMesh::DeriveSourceFlags()
{
    if (m_meshFlags & MESH_FLAG_SORTED)
        m_flags |= SOURCE_FLAG_SORTED;
    if (m_meshFlags & MESH_FLAG_ALL_ALPHA)
        m_flags |= SOURCE_FLAG_ALPHA_BLENDED;
    m_flags |= SOURCE_FLAG_MESH;
}

void CShadedMesh::RecomputeBounds()
{
    if (m_geometry)
    {
        m_localBounds = m_geometry->GetBounds();
        m_centre = m_geometry->GetCentroid();
        // The origin radius is measured about the local origin, unlike the bounding radius below,
        // which is measured about the centroid.
        SetOriginRadius(m_geometry->GetRadiusAbout(C3DVector()));
    }
    float scale = 1.0f;
    if (m_keyTracks && m_keyTracks->GetCount() == 1)
    {
        const CNodeKeyTracks* track = m_keyTracks->GetRecord(0);
        if (track && !track->m_matrixKeys.empty())
        {
            // Starts from 0 so that keys which only shrink the mesh shrink the radius too. The
            // largest absolute matrix element over all keys is taken as the scale: uniform
            // scalings of 0.5 and 2 give 2, and a radius of 3 becomes 6.
            scale = 0.0f;
            for (const CMatrixKey& key : track->m_matrixKeys)
            {
                for (const C3DVector& row : key.m_matrix.m_rows)
                    scale = std::max({scale, std::fabs(row.x), std::fabs(row.y), std::fabs(row.z)});
            }
        }
    }
    // Measured about m_centre, so it has to follow the update of the centre above. Without
    // geometry the radius is 0.
    SetBoundingRadius((m_geometry ? m_geometry->GetRadiusAbout(m_centre) : 0.0f) * scale);
    UpdateMaxUVMagnitude();
}

void CShadedMesh::UpdateMaxUVMagnitude()
{
    // Starting at 1 gives a mesh without channels, or with ranges below 1, a magnitude of 1 and an
    // inverse of 1.
    float largest = 1.0f;
    if (CMeshGeometry* geometry = GetGeometry())
    {
        for (uint32_t c = 0; c < geometry->GetChannelSlotCount(); ++c)
        {
            if (CTexCoordChannel* channel = geometry->GetChannel(c))
            {
                channel->ComputeRange();
                largest = std::max(largest, channel->GetRange());
            }
        }
    }
    SetMaxUVMagnitude(largest);
}

void CShadedMesh::ApplyInverseTransform(const CXForm& xform)
{
    if (CMeshGeometry* geometry = GetGeometry())
        geometry->ApplyInverseTransform(xform);
    CMatrix4x4 inverse = xform.GetMatrix();
    inverse.Invert(0.0);
    // The attach points and their per-frame transforms take the same inverse as the geometry,
    // which keeps them in place relative to it.
    auto move = [&inverse](CXForm& t)
    {
        CMatrix4x4 product;
        t.GetMatrix().Multiply(product, inverse);
        t.SetFromMatrix(product);
    };
    for (uint32_t i = 0; i < m_attachTable.GetCount(); ++i)
    {
        move(m_attachTable.GetAttachPoint(i)->m_xform);
        for (CXForm& frame : m_attachTable.FrameXForms(i))
            move(frame);
    }
    RecomputeBounds();
    for (size_t i = 0; i < m_subMeshes.size(); ++i)
    {
        // A part takes the move into its own geometry, so its attach point returns to identity;
        // keeping the product computed above would move it twice. Other sub-meshes simply follow
        // their attach point.
        if (!(m_subMeshes[i]->m_meshFlags & MESH_FLAG_PART))
            continue;
        m_subMeshes[i]->ApplyInverseTransform(xform);
        if (m_subMeshAttach[i] < m_attachTable.GetCount())
            m_attachTable.GetAttachPoint(m_subMeshAttach[i])->m_xform.SetIdentity();
    }
}

void CShadedMesh::Preload(CRasterizerInterface* rasterizer)
{
    if (!rasterizer)
        return;
    CProfiler& profiler = GetProfiler();
    // This mesh's own batch handle decides for the whole tree, which is uploaded in one call. Once
    // the buffer has a handle, a second Preload goes straight to the textures.
    if (m_geometry && m_geometry->m_batchHandle == GEOMETRY_BATCH_NONE)
    {
        profiler.BeginSection("PreloadBuffers", SHADED_MESH_PROFILE_MASK);
        std::vector<CShadedMesh*> tree;
        CollectTree(tree);
        std::vector<CRenderableSource*> sources(tree.begin(), tree.end());
        rasterizer->UploadRenderableSources(sources);
        profiler.EndSection("PreloadBuffers", SHADED_MESH_PROFILE_MASK);
    }
    profiler.BeginSection("PreloadTextures", SHADED_MESH_PROFILE_MASK);
    for (uint32_t i = 0; i < GetMaterialCount(); ++i)
    {
        CMaterial* material = GetMaterial(i);
        CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
        // Needs pixels in memory to load from, and passes over bitmaps that already have a
        // hardware texture.
        if (bitmap && bitmap->GetPixelData() && !bitmap->GetHardwareTexture())
            rasterizer->LoadMaterialTextures(material);
    }
    profiler.EndSection("PreloadTextures", SHADED_MESH_PROFILE_MASK);
}

void CShadedMesh::OptimizeElementOrder(bool bSmallCache, float islandSize)
{
    bool byIslands = false;
    // A size of zero or more is the caller's choice, where FLT_MAX asks for no islands. A negative
    // size leaves it to the mesh: a box attach point keyed worldbounds selects
    // WORLD_BOUNDS_ISLAND_SIZE, otherwise there are no islands.
    if (islandSize >= 0.0f)
    {
        m_islandSize = islandSize;
        byIslands = islandSize != FLT_MAX;
    }
    else
    {
        m_islandSize = FLT_MAX;
        std::vector<uint32_t> boxes;
        FindAttachPointsOfTypeWithKey("worldbounds", ATTACH_BOX, boxes);
        if (!boxes.empty())
        {
            byIslands = true;
            m_islandSize = WORLD_BOUNDS_ISLAND_SIZE;
        }
    }
    std::vector<CShadedMesh*> stack{this};
    std::vector<uint32_t> scratch;
    while (!stack.empty())
    {
        CShadedMesh* mesh = stack.back();
        stack.pop_back();
        // Pushed in reverse so that they are popped in stored order. Each mesh is handled before
        // its sub-meshes, and all use the island size chosen for the mesh the call was made on.
        for (auto it = mesh->m_subMeshes.rbegin(); it != mesh->m_subMeshes.rend(); ++it)
            stack.push_back(it->get());
        CMeshGeometry* geometry = mesh->GetGeometry();
        if (!geometry)
            continue;
        scratch.clear();
        geometry->CalculateIdealElementOrdering(m_islandSize, 12, bSmallCache, &scratch);
        // A tree built over the old element order no longer fits, so it is built anew. A mesh that
        // had no tree does not get one here.
        if (mesh->m_faceTree)
        {
            mesh->FreeFaceBSP();
            mesh->GetFaceBSP();
        }
        // The boxes describe the sections as they are after the reordering, so they are computed
        // last.
        mesh->ComputeOwnSectionBoxes(byIslands);
    }
}

// ---------------------------------------------------------------------------------------------
// The record

bool CShadedMesh::Serialize(CIOStream& stream, bool bWrite)
{
    return SerializeRecord(stream, bWrite, 0);
}

// Stores three runs in order: the points, a list of transforms per point when the geometry has
// more than one frame, and the bone indices. The geometry must already be in place, because its
// frame count decides whether the middle run exists at all.
bool CShadedMesh::SerializeAttachTable(CIOStream& stream, bool bWrite, bool& ok)
{
    uint32_t count = m_attachTable.GetCount();
    ok = ok && SerializeUInt32(count, stream, bWrite);
    if (ok && !bWrite)
    {
        ok = CountFits(count, ATTACH_RECORD_MIN_BYTES, stream, "attach points");
        m_attachTable.Resize(ok ? count : 0);
    }
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        ok = SerializeAttachPoint(m_attachTable.Slot(i), stream, bWrite);
        // Keeps the slots that were made and cuts off the rest. If the read of slot 2 out of 5
        // fails, three slots remain when a point was created there, and two when none was.
        if (!ok && !bWrite)
            m_attachTable.Resize(m_attachTable.Slot(i) ? i + 1 : i);
    }

    const uint32_t frames = GetFrameCount();
    if (frames > 1)
    {
        for (uint32_t i = 0; ok && i < count; ++i)
        {
            std::vector<CXForm>& perFrame = m_attachTable.FrameXForms(i);
            // A list that does not match the frame count is written as 0, the mark for no
            // per-frame transforms. A reader accepts only 0 or the exact frame count.
            uint32_t n = bWrite && perFrame.size() == frames ? frames : 0;
            ok = SerializeUInt32(n, stream, bWrite);
            if (ok && !bWrite)
            {
                if (n != 0 && n != frames)
                {
                    DebugPrintf(
                        "ShadedMesh: attach point %u of '%s' has %u frame transforms for %u frames.\n", i,
                        StreamName(stream), n, frames);
                    ok = false;
                    break;
                }
                ok = CountFits(n, 48, stream, "frame transforms");
                perFrame.assign(ok ? n : 0, CXForm());
            }
            ok = ok && SerializeXFormArray(perFrame.data(), n, stream, bWrite);
        }
    }
    else if (!bWrite)
    {
        // The stream holds no per-frame run in this case, so lists left from an earlier read are
        // dropped.
        for (uint32_t i = 0; i < m_attachTable.GetCount(); ++i)
            m_attachTable.FrameXForms(i).clear();
    }

    if (ok)
    {
        // The indices are stored whether or not MESH_FLAG_BONE_INDICES is set. After a read,
        // SerializeRecord tells the table from that flag whether they are present.
        ok = SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(m_attachTable.BoneIndexData()), count,
                                     stream, bWrite);
    }
    return ok;
}

bool CShadedMesh::SerializeSourceBlock(CIOStream& stream, bool bWrite)
{
    // The origin radius lies in the block twice. A read drops this first copy, and the second,
    // scaled[1] below, becomes the field.
    float originRadius = m_originRadius;
    float boundingRadius = m_boundingRadius;
    float scaled[4] = {m_originRadiusScaled, m_originRadius, m_maxUVScaled, m_maxUV};
    bool ok = SerializeUInt32(m_flags, stream, bWrite) && SerializeUInt32(m_scalarSnapMode, stream, bWrite) &&
              SerializeVectorArray(&m_centre, 1, stream, bWrite) &&
              SerializeBoxArray(&m_localBounds, 1, stream, bWrite) &&
              SerializeUInt32(originRadius, stream, bWrite) &&
              SerializeUInt32(boundingRadius, stream, bWrite);
    // The block holds no inverse of the bounding radius, so the setter works it out.
    if (ok && !bWrite)
        SetBoundingRadius(boundingRadius);
    ok = ok && SerializeFloatArray(scaled, 4, stream, bWrite);
    if (ok && !bWrite)
    {
        // Assigned directly and not through the setters: the scaled values and the other two
        // inverses are stored in the block and come back as they were written.
        m_originRadiusScaled = scaled[0];
        m_originRadius = scaled[1];
        m_maxUVScaled = scaled[2];
        m_maxUV = scaled[3];
    }
    ok = ok && SerializeUInt32(m_terrainValue, stream, bWrite) &&
         SerializeUInt32(m_inverseTerrainValue, stream, bWrite) &&
         SerializeUInt32(m_inverseOriginRadius, stream, bWrite) &&
         SerializeUInt32(m_inverseMaxUV, stream, bWrite);
    return ok;
}

// Each transfer is guarded by ok, so after the first failure no later field is moved out of step.
// The work between them still runs on a failed read, which leaves lists and counts that agree with
// each other.
bool CShadedMesh::SerializeRecord(CIOStream& stream, bool bWrite, uint32_t depth)
{
    // The root has depth 0, and a depth equal to the limit still passes. This bounds the recursion
    // that a file can cause with its nesting.
    if (depth > SHADED_MESH_MAX_DEPTH)
    {
        DebugPrintf("ShadedMesh: sub-meshes in '%s' are nested deeper than %u levels.\n", StreamName(stream),
                    SHADED_MESH_MAX_DEPTH);
        return false;
    }
    // 1. The version.
    uint32_t version = m_recordVersion;
    if (!SerializeUInt32(version, stream, bWrite))
    {
        if (!bWrite)
            DebugPrintf("ShadedMesh: '%s' ends before its mesh record.\n", StreamName(stream));
        return false;
    }
    if (version < SHADED_MESH_FIRST_VERSION)
    {
        if (bWrite)
        {
            DebugPrintf("ShadedMesh: a mesh record of version %u cannot be written.\n", version);
            return false;
        }
        // The old version stays with the mesh, so writing it back is refused by the check above
        // until SaveToFile raises m_recordVersion.
        m_recordVersion = version;
        return ReadLegacyRecord(stream, version, depth);
    }
    if (version > SHADED_MESH_VERSION)
    {
        DebugPrintf("ShadedMesh: '%s' holds a mesh record of version %u, newer than %u.\n",
                    StreamName(stream), version, SHADED_MESH_VERSION);
        return false;
    }
    m_recordVersion = version;
    bool ok = true;

    // 2-4. Island size and section boxes.
    uint32_t sectionCount = m_geometry ? m_geometry->GetSectionCount() : 0;
    // Records of the versions before this one go straight from the version to the flags, so the
    // two fields must not be read for them.
    if (version >= SHADED_MESH_VERSION)
    {
        ok = SerializeUInt32(m_islandSize, stream, bWrite);
        // Boxes are written only when there is one for each section. Otherwise the count is 0 and
        // the reader ends with none.
        uint32_t boxCount =
            bWrite && !m_sectionBoxes.empty() && m_sectionBoxes.size() == sectionCount ? sectionCount : 0;
        ok = ok && SerializeUInt32(boxCount, stream, bWrite);
        if (ok && !bWrite)
        {
            ok = CountFits(boxCount, 24, stream, "section boxes");
            m_sectionBoxes.assign(ok ? boxCount : 0, CBox());
        }
        ok = ok && SerializeBoxArray(m_sectionBoxes.data(), boxCount, stream, bWrite);
    }

    // 5-7. Flags, name, geometry. Whether the materials are shared is the program's to say, not the
    // file's: a stored bit would keep every material reference the read takes.
    const uint32_t sharedBit = m_meshFlags & MESH_FLAG_SHARED_MATERIALS;
    ok = ok && SerializeUInt32(m_meshFlags, stream, bWrite);
    if (!bWrite)
        m_meshFlags = (m_meshFlags & ~MESH_FLAG_SHARED_MATERIALS) | sharedBit;
    ok = ok && SerializeByteArray(m_name, SHADED_MESH_NAME_BYTES, stream, bWrite);
    m_name[SHADED_MESH_NAME_BYTES] = '\0';
    if (ok)
    {
        std::unique_ptr<CSaveableElement> element;
        if (bWrite)
        {
            // Geometry converted for the device cannot be written back, and writing the mesh without
            // it would lose it: the write fails.
            if (m_geometry && !GetGeometry())
            {
                DebugPrintf("ShadedMesh: the geometry of '%s' is held in the device's form; the mesh is not "
                            "written.\n",
                            m_name);
                return false;
            }
            // The pointer only lends the geometry to the call. It has to be released right after,
            // or its destructor would delete what the mesh still owns.
            element.reset(GetGeometry());
            ok = SerializeElementPointer(element, stream, true);
            element.release();
        }
        else
        {
            ok = SerializeElementPointer(element, stream, false);
            if (element)
            {
                auto* geometry = dynamic_cast<CMeshGeometry*>(element.get());
                if (geometry)
                {
                    // Given up only once the type is known to be right; an element of another type
                    // is deleted at the end of the block.
                    element.release();
                    SetGeometry(geometry, true);
                    geometry->SetOwner(this);
                }
                else
                {
                    DebugPrintf("ShadedMesh: the geometry of '%s' is a %s, not a mesh geometry.\n",
                                StreamName(stream), element->GetTypeName() ? element->GetTypeName() : "?");
                    ok = false;
                }
            }
        }
    }
    sectionCount = m_geometry ? m_geometry->GetSectionCount() : 0;
    // The boxes precede the geometry in the record, so their count can be checked only now. A
    // mismatch costs the boxes and not the read.
    if (ok && !bWrite && !m_sectionBoxes.empty() && m_sectionBoxes.size() != sectionCount)
    {
        DebugPrintf("ShadedMesh: '%s' holds %u section boxes for %u sections; they are dropped.\n",
                    StreamName(stream), uint32_t(m_sectionBoxes.size()), sectionCount);
        m_sectionBoxes.clear();
    }

    // 8-10. Attach table.
    SerializeAttachTable(stream, bWrite, ok);
    if (ok && !bWrite)
        m_attachTable.SetBoneIndicesPresent((m_meshFlags & MESH_FLAG_BONE_INDICES) != 0);

    // 11-12. Sub-meshes and the attach points they hang on. A reader makes each sub-mesh only when it
    // comes to its record (step 21): the count is the file's word until then.
    uint32_t subCount = uint32_t(m_subMeshes.size());
    ok = ok && SerializeUInt32(subCount, stream, bWrite);
    if (!bWrite)
    {
        ok = ok && CountFits(subCount, SUB_MESH_MIN_BYTES, stream, "sub-meshes");
        m_subMeshes.clear();
        // The size of this list is the number of records ReadSubMeshes will ask for, so a failure
        // up to here leaves it empty.
        m_subMeshAttach.assign(ok ? subCount : 0, 0);
    }
    ok = ok && SerializeUInt32Sequence(m_subMeshAttach.data(), subCount, stream, bWrite);

    // 13. Face tree.
    uint32_t hasTree = m_faceTree ? 1 : 0;
    ok = ok && SerializeUInt32(hasTree, stream, bWrite);
    if (ok && hasTree)
    {
        if (!bWrite)
            m_faceTree = std::make_unique<CFaceBSP>();
        ok = m_faceTree->Serialize(stream, bWrite);
        if (!bWrite)
        {
            const uint32_t faces = m_geometry ? m_geometry->GetFaceCount() : 0;
            if (!ok)
            {
                m_faceTree.reset();
            }
            else if (m_faceTree->m_version != FACE_TREE_VERSION || m_faceTree->m_count != faces)
            {
                // A tree of another version or with another face count is built again from the
                // geometry, and the read goes on. Only the differing count is logged.
                if (m_faceTree->m_count != faces)
                    DebugPrintf("ShadedMesh: the face tree of '%s' holds %u faces for %u; it is rebuilt.\n",
                                StreamName(stream), m_faceTree->m_count, faces);
                FreeFaceBSP();
                GetFaceBSP();
            }
        }
    }

    // 14-15. Counts and texture coverage.
    const bool countsRead = ok && SerializeUInt32(m_materialCount, stream, bWrite) &&
                            SerializeUInt32(m_textureCount, stream, bWrite);
    // Counts a read did not finish describe nothing either: neither is left for the materials to size.
    if (!bWrite && ok && !countsRead)
    {
        DebugPrintf("ShadedMesh: '%s' ends in its material counts.\n", StreamName(stream));
        m_materialCount = 0;
        m_textureCount = 0;
    }
    ok = countsRead;
    // A count of 65535 passes, since its highest index is 65534 and 0xFFFF stays free to mean
    // none. With 65536 both counts return to 0, and a later LoadMaterials finds nothing to size a
    // list by.
    if (ok && !bWrite && (m_materialCount > MESH_MATERIAL_LIMIT || m_textureCount > MESH_MATERIAL_LIMIT))
    {
        DebugPrintf("ShadedMesh: '%s' claims %u materials and %u textures.\n", StreamName(stream),
                    m_materialCount, m_textureCount);
        m_materialCount = 0;
        m_textureCount = 0;
        ok = false;
    }
    // Only a root with materials has coverage values in its record. The same condition must hold
    // for the writer and the reader, or the fields after it shift.
    if (ok && !m_parent && m_materialCount > 0)
    {
        if (bWrite)
        {
            // The reader takes the number of values from m_textureCount, so the list is padded
            // with zeros or cut to fit: three values for five textures are written with two zeros
            // after them.
            std::vector<float> coverage(m_textureCount, 0.0f);
            std::copy_n(m_textureCoverage.begin(), std::min<size_t>(m_textureCoverage.size(), m_textureCount),
                        coverage.begin());
            ok = SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(coverage.data()), m_textureCount, stream,
                                         true);
        }
        else
        {
            ok = CountFits(m_textureCount, 4, stream, "coverage values");
            ReleaseMaterials();
            // Null slots for now; LoadMaterials fills them when CompleteRead runs. The size
            // already matches the count, so it has no need to clear the list again.
            m_materials.assign(ok ? m_materialCount : 0, nullptr);
            m_textureCoverage.assign(ok ? m_textureCount : 0, 0.0f);
            ok = ok && SerializeUInt32Sequence(reinterpret_cast<uint32_t*>(m_textureCoverage.data()),
                                               m_textureCount, stream, false);
        }
    }

    // 16-18. Optional blocks; their own results do not decide the record's.
    uint32_t hasTracks = m_keyTracks ? 1 : 0;
    ok = ok && SerializeUInt32(hasTracks, stream, bWrite);
    // Only the value 1 announces one of these three blocks, whereas the face tree above is read
    // for any value but 0.
    if (ok && hasTracks == 1)
    {
        if (!bWrite)
            m_keyTracks = std::make_unique<CNodeKeyTracksArray>();
        m_keyTracks->Serialize(stream, bWrite);
    }
    uint32_t hasBones = m_boneTable ? 1 : 0;
    ok = ok && SerializeUInt32(hasBones, stream, bWrite);
    if (ok && hasBones == 1)
    {
        if (!bWrite)
            m_boneTable = std::make_unique<CMeshSkeleton>();
        m_boneTable->Serialize(stream, bWrite);
    }
    uint32_t hasWarp = m_warpParameters ? 1 : 0;
    ok = ok && SerializeUInt32(hasWarp, stream, bWrite);
    if (ok && hasWarp == 1)
    {
        if (!bWrite)
            m_warpParameters = std::make_unique<CWarpParameters>();
        m_warpParameters->Serialize(stream, bWrite);
    }

    // 19-20. The renderable-source block, then the flags derived from the mesh flags.
    ok = ok && SerializeSourceBlock(stream, bWrite);
    // Has to follow the source block, because a read replaces m_flags with the stored word there.
    DeriveSourceFlags();

    // 21. Sub-meshes, last first. Whether the root's own record was read decides what is completed.
    const bool ownRecordRead = ok;
    if (bWrite)
    {
        // The test decrements i before the body uses it, so three sub-meshes are written as 2, 1,
        // 0. ReadSubMeshes counts down in the same way.
        for (size_t i = m_subMeshes.size(); ok && i-- > 0;)
            ok = m_subMeshes[i]->SerializeRecord(stream, true, depth + 1);
    }
    else
    {
        ok = ReadSubMeshes(stream, ok, depth);
    }

    // 22. Materials and sound triggers of a root whose own record was read: a failed read of it
    // completes nothing (its counts are not the file's); a sub-mesh that failed keeps the root's.
    if (!bWrite && !m_parent && ownRecordRead)
        CompleteRead(stream);
    return ok;
}

void CShadedMesh::CompleteRead(CIOStream& stream)
{
    std::string fileName;
    // The materials lie beside the mesh file, so its name is needed. A file stream named as a mesh
    // gives it directly; for other streams, such as one in memory, the mesh's own file reference
    // is used.
    if (dynamic_cast<CFileIOStream*>(&stream) && IsMeshFileName(stream.GetName()))
        fileName = stream.GetName();
    else if (const char* reference = GetFileRef())
        fileName = reference;
    const char* name = fileName.empty() ? nullptr : fileName.c_str();
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("SourceMesh:Textures", SHADED_MESH_PROFILE_MASK);
    LoadMaterials(name, true);
    profiler.EndSection("SourceMesh:Textures", SHADED_MESH_PROFILE_MASK);
    // An empty list is required so that reading into the same mesh again does not add its triggers
    // twice.
    if (m_soundTriggers.empty() && name && g_soundTriggerLoader)
        g_soundTriggerLoader(*this, name);
    // Follows LoadMaterials because the flags come from the materials of the faces: a null
    // material counts as neither sorted nor alpha-blended.
    UpdateMaterialFlags();
}

bool CShadedMesh::ReadLegacyRecord(CIOStream& stream, uint32_t version, uint32_t depth)
{
    // Reads this mesh's own part only. The sub-mesh records are read by ReadSubMeshes as in the
    // current form, one per attach index, and each carries its own version.
    bool ok = SerializeLegacy(stream, version);
    // Nothing of a refused record is trusted, least of all the counts it read before it was refused.
    if (!ok)
        MakeEmpty();
    DeriveSourceFlags();
    const bool ownRecordRead = ok;
    ok = ReadSubMeshes(stream, ok, depth);
    if (!m_parent && ownRecordRead)
        CompleteRead(stream);
    return ok;
}

bool CShadedMesh::ReadSubMeshes(CIOStream& stream, bool bRead, uint32_t depth)
{
    // One per attach index, stored last first, each made as its record is reached: a count the
    // records do not back makes nothing.
    const size_t count = m_subMeshAttach.size();
    std::vector<std::unique_ptr<CShadedMesh>> read;
    for (size_t i = count; bRead && i-- > 0;)
    {
        auto sub = std::make_unique<CShadedMesh>();
        // Both links are set before the record is read. SerializeRecord uses m_parent to decide
        // whether coverage values follow and whether to load materials, and deeper sub-meshes copy
        // m_root from this one.
        sub->m_parent = this;
        sub->m_root = m_root;
        bRead = sub->SerializeRecord(stream, false, depth + 1);
        // Kept even when its read failed, so the tree holds what could be read and the count below
        // includes it.
        read.push_back(std::move(sub));
    }
    // The attach indices of sub-meshes never reached go with them.
    std::reverse(read.begin(), read.end());
    // With four indices and a failure at the second record, sub-meshes 3 and 2 were reached. The
    // first 4 - 2 = 2 indices are erased, and the remaining two line up with the reversed list.
    m_subMeshAttach.erase(m_subMeshAttach.begin(), m_subMeshAttach.begin() + ptrdiff_t(count - read.size()));
    m_subMeshes = std::move(read);
    return bRead;
}

// ---------------------------------------------------------------------------------------------
// Files

bool CShadedMesh::LoadFromFile(const char* path)
{
    if (!path)
        return false;
    CFileIOStream stream;
    stream.Open(path, false);
    if (!stream.IsOpen())
        return false;
    // The record is thousands of small values: one read of the file, then each served from memory.
    stream.ReadIntoMemory();
    uint32_t payloadSize = 0;
    // The file may begin with an asset header or directly with the mesh record. Without a valid
    // header the bytes tried as one are part of the record, so the stream returns to the start.
    if (TransferHeader(stream, false, payloadSize, false) != EAssetHeader::Valid)
        stream.Seek(0, STREAM_SEEK_START);
    m_assetType = ASSET_TYPE_SHADED_MESH;
    // Comes before Serialize, because CompleteRead turns to the file reference when the stream's
    // name does not end in mesh.
    AddFileRefName(path);
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("SourceMesh:Buff", SHADED_MESH_PROFILE_MASK);
    const bool ok = Serialize(stream, false);
    if (!ok)
        DebugPrintf("Error while loading the file %s from disk.\n", path);
    profiler.EndSection("SourceMesh:Buff", SHADED_MESH_PROFILE_MASK);
    stream.Close();
    profiler.BeginSection("SourceMesh:Misc", SHADED_MESH_PROFILE_MASK);
    profiler.EndSection("SourceMesh:Misc", SHADED_MESH_PROFILE_MASK);
    return ok;
}

void CShadedMesh::BuildFaceTreesForSave()
{
    // Transform keys on one mesh are enough to build no tree for the whole hierarchy.
    if (HasTransformKeys(true))
        return;
    std::vector<CShadedMesh*> tree;
    CollectTree(tree);
    for (CShadedMesh* mesh : tree)
    {
        if (mesh->m_boneTable || (mesh->m_keyTracks && mesh->m_keyTracks->HasTransformKeys()))
            continue;
        // Called for the tree it leaves in m_faceTree, which SerializeRecord then writes.
        mesh->GetFaceBSP();
    }
}

// Saving crate.mesh first fills crate_materials.mob.writing and crate.mesh.writing, and only then
// touches the targets. A failure before the container is replaced leaves both old files as they
// were; a failure of the mesh after it is undone from the bytes kept in oldContainer.
bool CShadedMesh::SaveToFile(const char* path)
{
    if (!path)
        return false;
    std::vector<CShadedMesh*> tree;
    CollectTree(tree);
    // Geometry converted for the device cannot be written: refused before anything changes.
    for (CShadedMesh* mesh : tree)
    {
        if (mesh->m_geometry && !mesh->GetGeometry())
        {
            DebugPrintf("ShadedMesh: the geometry of '%s' is held in the device's form; %s is not written.\n",
                        mesh->m_name, path);
            return false;
        }
    }
    // Meshes read from older records are written in the current form.
    for (CShadedMesh* mesh : tree)
        mesh->m_recordVersion = SHADED_MESH_VERSION;
    // The record stores the trees as they are, so they have to exist before WriteRecord below.
    BuildFaceTreesForSave();

    // Both files are written beside their targets first, so a failed save keeps the old pair.
    std::string materialsName;
    GetMaterialsFileName(path, materialsName);
    const std::string materialsTarget = platform::ResolvePath(materialsName);
    const std::string materialsWritten = materialsTarget + ".writing";
    // Set before the record is written, because m_meshFlags is part of it.
    m_meshFlags |= MESH_FLAG_MATERIALS_FILE;
    std::vector<uint8_t> container;
    if (!BuildMaterialsContainer(container, materialsName.c_str()))
        return false;
    // An empty container means there is no material to store. No file is then written for them,
    // and one already on disk is neither replaced nor deleted.
    const bool hasMaterials = !container.empty();
    if (hasMaterials && !WriteBeside(materialsWritten, container))
    {
        DebugPrintf("ShadedMesh: could not write %s.\n", materialsName.c_str());
        platform::DeleteFile(materialsWritten.c_str());
        return false;
    }

    const std::string target = platform::ResolvePath(path);
    const std::string written = target + ".writing";
    CFileIOStream stream;
    stream.Open(written.c_str(), true);
    if (!stream.IsOpen())
    {
        if (hasMaterials)
            platform::DeleteFile(materialsWritten.c_str());
        return false;
    }
    bool ok = WriteRecord(stream, false, !GetID().IsSet());
    ok = stream.Close() && ok;
    // Neither file takes its new bytes unless both can: a read-only one refuses them.
    const bool bReadOnly = platform::IsFileReadOnly(target.c_str()) ||
                           (hasMaterials && platform::IsFileReadOnly(materialsTarget.c_str()));
    if (ok && bReadOnly)
        DebugPrintf("ShadedMesh: %s or %s is read-only; neither is written.\n", path, materialsName.c_str());
    ok = ok && !bReadOnly;
    // The container is replaced first and the mesh last, so the mesh's rename commits the pair: the
    // mesh names its materials by index and a rewrite keeps them, so an old mesh over a new
    // container (a crash between the two) reads the materials it read before. The old container's
    // bytes are kept to give back should the mesh then fail.
    std::vector<uint8_t> oldContainer;
    // Decides how a failure is undone: an old container gets its bytes back, while a container
    // that is new with this save is deleted.
    const bool bOldContainer = hasMaterials && platform::PathExists(materialsTarget.c_str());
    if (ok && bOldContainer && !ReadWholeFile(materialsTarget, oldContainer))
    {
        DebugPrintf("ShadedMesh: %s cannot be read to be kept; neither it nor %s is written.\n",
                    materialsName.c_str(), path);
        ok = false;
    }
    // Kept apart from ok, because the undo below has to know that the container was replaced
    // although a later step failed.
    const bool bContainerReplaced =
        ok && hasMaterials && platform::ReplaceWithFileBeside(materialsWritten.c_str(), materialsTarget.c_str());
    ok = ok && (!hasMaterials || bContainerReplaced);
    ok = ok && platform::ReplaceWithFileBeside(written.c_str(), target.c_str());
    if (!ok)
    {
        DebugPrintf("ShadedMesh: could not write %s.\n", path);
        platform::DeleteFile(written.c_str());
        if (hasMaterials)
            platform::DeleteFile(materialsWritten.c_str());
    }
    if (!ok && bContainerReplaced)
    {
        const bool bBack = bOldContainer ? platform::ReplaceFileContents(materialsTarget.c_str(), oldContainer.data(),
                                                                        oldContainer.size())
                                         : platform::DeleteFile(materialsTarget.c_str());
        if (!bBack)
        {
            char line[DEBUG_PRINTF_BUFFER_SIZE];
            std::snprintf(line, sizeof(line),
                          "ShadedMesh: %s could not be written and %s could not take back its old contents: it "
                          "holds the materials the mesh would have been saved with\n",
                          path, materialsName.c_str());
            SayProblem(line);
        }
    }
    return ok;
}

// A result of true with an empty output means there was nothing to store, and false means a record
// could not be made. Callers must test both.
bool CShadedMesh::BuildMaterialsContainer(std::vector<uint8_t>& out, const char* containerName)
{
    out.clear();
    const uint32_t count = uint32_t(std::min<size_t>(m_materialCount, m_materials.size()));
    bool any = false;
    for (uint32_t i = 0; i < count; ++i)
        any = any || m_materials[i];
    if (!any)
        return true;

    DebugPrintf("ShadedMesh: Writing Textures To File...\n");
    std::vector<MobEntry> entries(count);
    std::vector<std::vector<uint8_t>> records(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        MobEntry& entry = entries[i];
        // The entry's position is the material's index. A null material therefore still gets an
        // entry, of size 0, which LoadMaterials passes over; leaving it out would shift the
        // materials after it.
        entry.type = int32_t(i);
        std::snprintf(entry.name, sizeof(entry.name), "Texture%d.map", int(i));
        entry.id = -1;
        entry.size = 0;
        CMaterial* material = m_materials[i];
        if (!material)
            continue;
        CTextureBitmap* bitmap = material->GetPrimaryBitmap();
        // The record is taken from what the material holds in memory, so a bitmap without pixels
        // is loaded again first.
        if (bitmap && !bitmap->GetPixelData())
            material->ReloadFromSource(nullptr, 0);
        CMemoryIOStream memory;
        // An empty entry would lose the material for good: the old container stays instead.
        if (!material->CSourceAsset::WriteRecord(memory, false, true))
        {
            DebugPrintf("ShadedMesh: material %u (%s) could not be written; %s is kept as it was.\n", i,
                        material->GetName(), containerName);
            return false;
        }
        records[i].assign(memory.GetBuffer(), memory.GetBuffer() + memory.GetSize());
        entry.size = uint32_t(records[i].size());
    }
    // Entry i and pointer i describe the same record. The records vector has to outlive the
    // WriteMobDirectory call, which is given pointers into it.
    std::vector<const void*> data(count);
    for (uint32_t i = 0; i < count; ++i)
        data[i] = records[i].data();
    CMemoryIOStream memory;
    if (!WriteMobDirectory(memory, entries.data(), count, data.data()))
    {
        DebugPrintf("ShadedMesh: could not write %s.\n", containerName);
        return false;
    }
    out.assign(memory.GetBuffer(), memory.GetBuffer() + memory.GetSize());
    return true;
}

bool CShadedMesh::WriteMaterialsFile(const char* fileName)
{
    m_meshFlags |= MESH_FLAG_MATERIALS_FILE;
    std::string name;
    GetMaterialsFileName(fileName, name);
    std::vector<uint8_t> container;
    if (!BuildMaterialsContainer(container, name.c_str()))
        return false;
    // A mesh without materials succeeds here without creating a file.
    if (container.empty())
        return true;
    const std::string target = platform::ResolvePath(name);
    const std::string written = target + ".writing";
    // Only one file is replaced, so this needs no undo: the target changes in the last step or not
    // at all.
    bool ok = WriteBeside(written, container) && platform::ReplaceWithFileBeside(written.c_str(), target.c_str());
    if (!ok)
    {
        DebugPrintf("ShadedMesh: could not write %s.\n", name.c_str());
        platform::DeleteFile(written.c_str());
    }
    return ok;
}

void CShadedMesh::LoadMaterials(const char* fileName, bool bUseDataSet)
{
    // Texture numbers refer to the root's list, so a request to a sub-mesh loads the materials of
    // the whole tree.
    if (m_parent)
    {
        m_root->LoadMaterials(fileName, bUseDataSet);
        return;
    }
    if (!fileName)
        fileName = GetFileRef();
    if (!fileName)
        return;
    if (m_materialsLoaded || m_materialCount == 0)
        return;
    // Set after the checks for a name and a count, so a call that lacked either can be repeated
    // later. It is set before the reading, so a container that fails is not tried again by the
    // next call.
    m_materialsLoaded = 1;
    // The loop below writes m_materials[i] for i up to the count, so the list must have that size
    // first.
    if (m_materials.size() != m_materialCount)
    {
        ReleaseMaterials();
        m_materials.assign(m_materialCount, nullptr);
    }

    std::string container;
    GetMaterialsFileName(fileName, container);
    CSourceDataSet* dataSet = bUseDataSet ? GetWorldDataSet() : nullptr;
    const CSettings* settings = GetSettings();
    const bool forceHardAlpha = settings && settings->m_forceHardAlpha;
    // The container is opened and its directory read once, its records then read through the same
    // stream. Entries it does not hold are not looked for one by one: the count is the mesh file's
    // word, up to 65535.
    CFileIOStream stream;
    std::vector<MobEntry> directory;
    const bool bDirectory = ReadMobDirectory(container.c_str(), stream, directory);
    // Taken while the stream is still open; the entries are checked against it further down, when
    // a data set may have had it closed.
    const uint64_t containerSize = stream.GetSize();
    // A data set opens each record it does not hold yet itself.
    if (dataSet)
        stream.Close();
    else
        stream.ReadIntoMemory();
    // With 10 materials and a directory of 7 entries, stored is 7 and m_unreadMaterials starts at
    // 3. Entries that fail later are added to it, while empty ones are not.
    const uint32_t stored = uint32_t(std::min<size_t>(m_materialCount, directory.size()));
    m_unreadMaterials = m_materialCount - stored;
    if (stored < m_materialCount)
        DebugPrintf("ShadedMesh: materials %u to %u of %s could not be loaded: %s.\n", stored, m_materialCount - 1,
                    container.c_str(),
                    bDirectory                                   ? ("it holds " + std::to_string(stored) + " entries").c_str()
                    : platform::PathExists(container.c_str()) ? "its directory does not read"
                                                                 : "it is not there");
    for (uint32_t i = 0; i < stored; ++i)
    {
        const MobEntry& entry = directory[i];
        // An entry that fails the check loses only its own material; its slot stays null and the
        // loop goes on.
        if (!CheckMobEntry(container.c_str(), i, entry, containerSize))
        {
            DebugPrintf("ShadedMesh: material %u of %s could not be loaded.\n", i, container.c_str());
            ++m_unreadMaterials;
            continue;
        }
        // An absent material's entry is empty; its offset is the next entry's.
        if (entry.size == 0)
            continue;
        CMaterial* material = nullptr;
        if (dataSet)
        {
            CFileReference reference(container.c_str(), int32_t(i), -1);
            CSourceAsset* asset = reference.Resolve() ? dataSet->GetPackedAsset(reference, ASSET_TYPE_MATERIAL)
                                                      : nullptr;
            if (asset && asset->GetAssetType() == ASSET_TYPE_MATERIAL)
            {
                material = static_cast<CMaterial*>(asset);
                // The data set may give the same material to other meshes, so this mesh takes a
                // reference of its own. ReleaseMaterials gives it back through the data set.
                dataSet->AddAssetRef(material);
            }
            else if (asset)
            {
                DebugPrintf("ShadedMesh: entry %u of %s is not a material.\n", i, container.c_str());
            }
        }
        else if (entry.offset <= INT32_MAX && stream.Seek(int32_t(entry.offset), STREAM_SEEK_START))
        {
            // Without a data set the mesh makes the material itself. Seek takes a signed 32-bit
            // position, which is why larger offsets were ruled out above.
            material = new CMaterial();
            if (!material->CSourceAsset::ReadRecord(stream))
            {
                delete material;
                material = nullptr;
            }
        }
        if (!material)
        {
            DebugPrintf("ShadedMesh: material %u of %s could not be loaded.\n", i, container.c_str());
            ++m_unreadMaterials;
            continue;
        }
        // With this setting, sorted materials become alpha-tested. It happens before CompleteRead
        // works out the mesh flags, so those already see the changed materials.
        if (forceHardAlpha && (material->m_renderFlags & RENDER_SORTED))
            material->SetBlendMode(BLEND_MODE_ALPHA_TEST, 100, 0, true);
        m_materials[i] = material;
    }
    // Slots of absent or unread materials stay null, so a walk over this list has to test each
    // one.
    for (CMaterial* material : m_materials)
    {
        if (!material)
            continue;
        material->m_renderFlags |= 0x80000000u;
        material->UpdateRenderFlags();
    }
}
