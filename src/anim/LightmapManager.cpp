/*
 * Loads a mesh instance's light sets from a packed container and either uploads them as textures
 * or bakes them into corner colours, and takes built lightmaps the other way, out to the
 * container. Loading runs from AttachMaps through LoadMapsForMesh to UploadLightmap or the bake;
 * saving runs from StoreMaps, which fills the pending list, to SaveMaps, which empties it. The
 * records and the pending list together decide when a material outside the data set may be
 * deleted, so each release path takes a material out of them before asking. Materials in the data
 * set are reference counted there instead.
 */
#include "anim/LightmapManager.h"

#include "anim/Light.h"
#include "app/Settings.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "core/Profiler.h"
#include "core/SourceDataSet.h"
#include "image/ColorQuantizer.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "render/RasterizerInterface.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

namespace
{
// Not owned: the constructor of the latest manager sets it, and a destructor clears it only if it
// still points to that manager.
CLightMapManager* g_lightMapManager = nullptr;

// Direct3D formats a lightmap texture may take, in the order they are offered.
constexpr uint32_t FORMAT_P8 = 41;
constexpr uint32_t FORMAT_R8G8B8 = 20;
constexpr uint32_t FORMAT_A8R8G8B8 = 21;
constexpr uint32_t FORMAT_R5G6B5 = 23;
constexpr uint32_t FORMAT_X1R5G5B5 = 24;
constexpr uint32_t FORMAT_X4R4G4B4 = 30;
constexpr uint32_t PALETTE_COLOURS = 256;

class CLightmapProfileScope
{
public:
    // Only the pointer is kept and handed to EndSection later, so the name must outlive the scope;
    // the callers here pass string literals.
    explicit CLightmapProfileScope(const char* name) : m_name(name)
    {
        GetProfiler().BeginSection(name, LIGHTMAP_PROFILE_MASK);
    }
    ~CLightmapProfileScope() { GetProfiler().EndSection(m_name, LIGHTMAP_PROFILE_MASK); }
    // A copy would end the same section a second time.
    CLightmapProfileScope(const CLightmapProfileScope&) = delete;
    CLightmapProfileScope& operator=(const CLightmapProfileScope&) = delete;

private:
    const char* m_name;
};

// Decides between the two ways of letting go: true means the data set counts references, false
// means the material is deleted here. Without a world data set even an indexed material counts as
// unregistered, because nobody is left to take the reference back.
bool IsRegistered(const CMaterial* material)
{
    return material->GetIndex() != -1 && GetWorldDataSet();
}

// Each distinct material of the sets once, in order of first appearance.
std::vector<CMaterial*> Distinct(const std::vector<std::vector<CMaterial*>>& sets)
{
    std::vector<CMaterial*> out;
    std::set<CMaterial*> seen;
    // The set only answers whether a pointer was seen, while the vector keeps the order. Null
    // slots are skipped, so the sets {A, B} and {A, null} give A, B.
    for (const auto& set : sets)
        for (CMaterial* material : set)
            if (material && seen.insert(material).second)
                out.push_back(material);
    return out;
}

const char* MeshFileName(const CShadedMesh* mesh)
{
    const char* name = mesh ? mesh->GetFileRef() : nullptr;
    // The result goes straight into %s in the log calls, which must not get a null pointer.
    return name ? name : "";
}
} // namespace

CLightMapManager* GetLightMapManager()
{
    return g_lightMapManager;
}

bool IsLightmapTextureOptionOn()
{
    const CVideoSettings* video = GetVideoSettings();
    return !video || (video->m_optionFlags & LIGHTMAP_TEXTURE_OPTION);
}

CLightMapManager::CLightMapManager()
{
    g_lightMapManager = this;
}

CLightMapManager::~CLightMapManager()
{
    // A manager constructed after this one has taken over the global pointer and must keep it.
    if (g_lightMapManager == this)
        g_lightMapManager = nullptr;
    // Clear leaves alone what the pending list still holds, so the pending materials can be freed
    // afterwards without a record pointing at them.
    Clear();
    // Built lightmaps never saved have no other keeper.
    std::vector<CMaterial*> pending;
    // Emptying the member first matters: IsHeld searches m_pending, so materials still listed
    // there would count as held and none would be freed.
    pending.swap(m_pending);
    // One material may be pending more than once. A second visit would already read freed memory
    // when asking for its index.
    std::set<CMaterial*> freed;
    for (CMaterial* material : pending)
        if (material && freed.insert(material).second)
            FreeIfUnheld(material);
}

// The pointer goes into m_records, so any load, store or release that adds or erases a record
// invalidates it.
const LightMapMeshEntry* CLightMapManager::FindRecord(const CMeshInstance* instance) const
{
    for (const LightMapMeshEntry& record : m_records)
        if (record.m_instance == instance)
            return &record;
    return nullptr;
}

bool CLightMapManager::IsHeld(const CMaterial* material) const
{
    // A plain search through the pending list and then every set of every record; there is no
    // counter to keep in step when either of them changes.
    if (std::find(m_pending.begin(), m_pending.end(), material) != m_pending.end())
        return true;
    for (const LightMapMeshEntry& record : m_records)
        for (const auto& set : record.m_sets)
            if (std::find(set.begin(), set.end(), material) != set.end())
                return true;
    return false;
}

// Whoever gives up a material must first remove it from its record or pending slot, or that very
// slot counts as a holder and the material stays.
void CLightMapManager::FreeIfUnheld(CMaterial* material)
{
    if (material && !IsRegistered(material) && !IsHeld(material))
        delete material;
}

void CLightMapManager::LetGo(LightMapMeshEntry& record)
{
    // Loading took one reference per distinct material, not per slot, so the same reduction is
    // needed here to give back exactly as many.
    std::vector<CMaterial*> materials = Distinct(record.m_sets);
    record.m_sets.clear();
    for (CMaterial* material : materials)
    {
        // A loaded lightmap goes back to the data set; one that outlived the data set, or that a
        // build made, is freed once nothing else holds it.
        if (IsRegistered(material))
            GetWorldDataSet()->ReleaseAsset(material, true);
        else
            FreeIfUnheld(material);
    }
}

bool CLightMapManager::AttachMaps(CMeshInstance* instance, CFileReference& reference)
{
    const bool bTextures = IsLightmapTextureOptionOn();
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    // The load is tried only for a mesh that has channel 2, whose texture count tells how many
    // lightmaps make up one set.
    if (!mesh || !mesh->HasChannel(2, true) || !LoadMapsForMesh(instance, reference))
        return false;
    if (!bTextures)
    {
        CLightmapProfileScope section("LMDataOther");
        // The corner colours are what stays of the lightmaps: every instance needs its record.
        instance->SetVertexLighting(true);
        // An explicit stack visits the whole tree below the instance; the order does not matter,
        // as each instance is baked on its own visit.
        std::vector<CMeshInstance*> stack{instance};
        while (!stack.empty())
        {
            CMeshInstance* current = stack.back();
            stack.pop_back();
            for (auto& [child, attachIndex] : current->m_childEntries)
                if (child)
                    stack.push_back(child);
            current->BakeLightmapColours();
        }
        // Must follow the whole walk: it empties the root's lightmap lists and may delete the
        // materials.
        ReleaseMaps(instance);
        mesh->RemoveTextureChannel(2, true);
    }
    return true;
}

bool CLightMapManager::LoadMapsForMesh(CMeshInstance* instance, CFileReference& reference)
{
    if (!instance)
        return false;
    const bool bTextures = IsLightmapTextureOptionOn();
    // A second load for the same instance replaces its record.
    if (FindRecord(instance))
        ReleaseMaps(instance);
    // Emptied before the checks below, so a load that fails leaves the instance without old
    // lightmaps.
    instance->m_lightmaps.clear();
    instance->m_lightmapTransforms.clear();

    CShadedMesh* mesh = instance->GetMesh();
    const CGeometryBuffer* geometry = mesh ? mesh->GetGeometryBuffer() : nullptr;
    const uint32_t perSet = geometry ? geometry->GetChannelTextureCount(2) : 0;
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (perSet == 0 || !mesh->GetFileRef() || !dataSet)
        return false;
    const int32_t entries = dataSet->CountPackedAssets(reference.GetPath().c_str(), reference.GetType());
    // Only complete sets count: 7 entries at 3 per set give 2 sets and entry 6 is ignored. A zero
    // or negative count gives no set.
    const uint32_t setCount = entries > 0 ? uint32_t(entries) / perSet : 0;
    if (setCount == 0)
        return false;

    // Filled as a local and added to m_records only at the end, so a failed load leaves no
    // half-filled record behind.
    LightMapMeshEntry record;
    record.m_mesh = mesh;
    record.m_instance = instance;
    record.m_sets.resize(setCount);
    for (uint32_t s = 0; s < setCount; ++s)
        for (uint32_t i = 0; i < perSet; ++i)
        {
            // Sets lie one after another in the container: with 3 lightmaps per set, lightmap 2 of
            // set 1 is entry 5.
            CFileReference entry(reference.GetPath().c_str(), int32_t(s * perSet + i), reference.GetType());
            CSourceAsset* asset = dataSet->GetPackedAsset(entry, ASSET_TYPE_MATERIAL);
            // An entry holding anything but a material leaves its index without a lightmap.
            CMaterial* material = asset && asset->GetAssetType() == ASSET_TYPE_MATERIAL
                                      ? dynamic_cast<CMaterial*>(asset)
                                      : nullptr;
            // A face whose lightmap did not read would be drawn in full light: light data that do
            // not all read are no light data, and the mesh stays lit as without them.
            if (!material || !material->GetPrimaryBitmap())
            {
                DebugPrintf("CLightMapManager: entry %u of %s could not be read; the mesh %s goes without its "
                            "light data\n",
                            s * perSet + i, reference.GetPath().c_str(), MeshFileName(mesh));
                // No reference has been taken yet, so dropping the local record is all the undoing
                // needed.
                return false;
            }
            record.m_sets[s].push_back(material);
        }
    // The record holds one reference on each lightmap it shares with the data set.
    for (CMaterial* material : Distinct(record.m_sets))
        if (IsRegistered(material))
            dataSet->AddAssetRef(material);

    const int mode = GetLightModulateMode();
    for (const auto& set : record.m_sets)
        for (CMaterial* material : set)
        {
            CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
            // A bitmap that already has a hardware texture is left as it is; shifting its pixels
            // now would not reach that texture.
            if (!bitmap || !bitmap->GetPixelData() || bitmap->GetHardwareTexture())
                continue;
            {
                CLightmapProfileScope section("LoadMapsForMesh:Shift");
                // Two bits of the render flags tell which modulate mode the pixels were made for.
                const int32_t built = int32_t((material->m_renderFlags >> LIGHTMAP_MODULATE_SHIFT) & 3);
                // With current mode 2 and pixels made for mode 1 the shift is 1; with equal modes
                // the pixels stay untouched.
                const int32_t shift = mode - built;
                if (shift != 0)
                {
                    DebugPrintf("CLightMapManager: Shifting Colors for lightmap texture by %d on mesh %s\n",
                                shift, MeshFileName(mesh));
                    bitmap->ShiftColors(shift);
                    // The pixels now hold the current mode: an instance sharing the material must
                    // not shift them again.
                    material->m_renderFlags =
                        (material->m_renderFlags & ~LIGHTMAP_MODULATE_MASK) |
                        ((uint32_t(mode) << LIGHTMAP_MODULATE_SHIFT) & LIGHTMAP_MODULATE_MASK);
                }
            }
            // Comes after the shift, so that the texture is made from pixels in the current mode.
            if (bTextures)
                UploadLightmap(material);
        }

    // Copied before the record is moved from in the next statement. Set 0 exists because a set
    // count of zero returned earlier.
    instance->m_lightmaps = record.m_sets[0];
    m_records.push_back(std::move(record));
    return true;
}

void CLightMapManager::ReleaseMaps(CMeshInstance* instance)
{
    if (!instance)
        return;
    for (size_t i = 0; i < m_records.size(); ++i)
    {
        if (m_records[i].m_instance != instance)
            continue;
        // The record goes only when its count reaches zero, but the root's lists below are emptied
        // in either case.
        if (--m_records[i].m_references <= 0)
        {
            // Taken out of m_records before LetGo runs: IsHeld searches the records, and a record
            // still listed would keep its own materials from being freed.
            LightMapMeshEntry record = std::move(m_records[i]);
            m_records.erase(m_records.begin() + std::ptrdiff_t(i));
            LetGo(record);
        }
        // An instance has at most one record, since loading replaces an existing one and storing
        // extends it. Stopping also avoids going on with an index that the erase has shifted.
        break;
    }
    CMeshInstance* root = instance->GetRootInstance() ? instance->GetRootInstance() : instance;
    root->m_lightmaps.clear();
    root->m_lightmapTransforms.clear();
}

void CLightMapManager::StoreMaps(CMeshInstance* instance)
{
    if (!instance)
        return;
    // Every light set built for one instance joins that instance's one record.
    LightMapMeshEntry* record = nullptr;
    for (LightMapMeshEntry& existing : m_records)
        if (existing.m_instance == instance)
            record = &existing;
    if (!record)
    {
        LightMapMeshEntry made;
        made.m_mesh = instance->GetMesh();
        made.m_instance = instance;
        m_records.push_back(std::move(made));
        // Taken after the insertion, which may move all records in memory.
        record = &m_records.back();
    }
    // Null slots are kept here and in the pending list, so that a lightmap's position stays its
    // index. From now on both the record and the pending list hold each material.
    record->m_sets.push_back(instance->m_lightmaps);
    m_pending.insert(m_pending.end(), instance->m_lightmaps.begin(), instance->m_lightmaps.end());
    for (CMaterial* material : record->m_sets.back())
        if (material)
            UploadLightmap(material);
}

bool CLightMapManager::SaveMaps(CMeshInstance* /*instance*/, CFileReference& reference)
{
    // The debug copies come first, while the pixels still have their full colours; the next loop
    // palettizes them in place. A null slot leaves a gap in the numbering.
    for (size_t i = 0; i < m_pending.size(); ++i)
    {
        char name[64];
        std::snprintf(name, sizeof(name), LIGHTMAP_DEBUG_NAME, int(i));
        if (m_pending[i])
            m_pending[i]->SaveTarga(name, false, 0);
    }
    for (CMaterial* material : m_pending)
    {
        CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
        // The quantizer reads 4 bytes per pixel, so a 256 x 256 bitmap must hold at least 262144
        // bytes. The product is formed in 64 bits so that it cannot wrap round. Bitmaps that fail
        // the test are written unquantized.
        if (!bitmap || !bitmap->GetPixelData() || bitmap->GetBitsPerPixel() != 32 ||
            uint64_t(bitmap->GetWidth()) * bitmap->GetHeight() * 4 > bitmap->GetDataSize())
            continue;
        CColorQuantizer quantizer;
        quantizer.AddPixels(reinterpret_cast<const uint32_t*>(bitmap->GetPixelData()),
                            int32_t(bitmap->GetWidth()), int32_t(bitmap->GetHeight()),
                            int32_t(bitmap->GetWidth() * 4));
        std::unique_ptr<CQuantizedPalette> palette(quantizer.Reduce(PALETTE_COLOURS));
        if (palette)
            bitmap->ConvertToPalettized(*palette);
    }

    const size_t count = m_pending.size();
    // The data pointers lead into the streams' buffers, so the streams must live until
    // UpdateMobFile returns. Holding them by pointer keeps them in place while the vector grows.
    std::vector<std::unique_ptr<CMemoryIOStream>> streams;
    std::vector<const void*> data;
    std::vector<uint32_t> sizes;
    std::vector<int32_t> indices;
    std::vector<int32_t> types;
    for (size_t i = 0; i < count; ++i)
    {
        auto stream = std::make_unique<CMemoryIOStream>();
        stream->Open(nullptr, true);
        // A null slot still gets a stream with nothing written to it, so the lightmaps after it
        // keep their entry index.
        if (m_pending[i])
            m_pending[i]->WriteRecord(*stream, false, true);
        stream->Close();
        data.push_back(stream->GetBuffer());
        sizes.push_back(stream->GetSize());
        // A negative reference index counts as 0. With index 4, three pending lightmaps become
        // entries 4, 5 and 6.
        indices.push_back(std::max(reference.GetIndex(), 0) + int32_t(i));
        types.push_back(reference.GetType());
        streams.push_back(std::move(stream));
    }
    // With nothing pending the container is not touched and the call succeeds.
    const bool bWritten =
        count == 0 || UpdateMobFile(reference.GetPath().c_str(), uint32_t(count), data.data(), sizes.data(),
                                    indices.data(), nullptr, types.data());

    std::vector<CMaterial*> saved;
    // The pending list is emptied whether or not the write succeeded. Materials that a record
    // still holds survive the loop below.
    saved.swap(m_pending);
    std::set<CMaterial*> freed;
    for (CMaterial* material : saved)
        if (material && freed.insert(material).second)
            FreeIfUnheld(material);
    return bWritten;
}

// Does nothing for a lightmap that already has a hardware texture, so callers may pass one
// repeatedly.
void CLightMapManager::UploadLightmap(CMaterial* material)
{
    CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
    CRasterizerInterface* rasterizer = GetRasterizerInterface();
    if (!bitmap || bitmap->GetHardwareTexture() || !rasterizer)
        return;
    std::vector<uint32_t> formats;
    if (bitmap->GetFlags() & BITMAP_PALETTIZED)
        formats.push_back(FORMAT_P8);
    const CVideoSettings* video = GetVideoSettings();
    const float quality = video ? video->m_textureQuality : 1.0f;
    // The 24 and 32 bit formats are offered only at exactly full quality and with a back buffer
    // deeper than 16 bits; otherwise the 16 bit formats follow directly. Missing settings count as
    // full quality.
    if (quality == 1.0f && rasterizer->GetBackBufferInfo().m_bytesPerPixel > 2)
    {
        formats.push_back(FORMAT_R8G8B8);
        formats.push_back(FORMAT_A8R8G8B8);
    }
    formats.push_back(FORMAT_R5G6B5);
    formats.push_back(FORMAT_X1R5G5B5);
    formats.push_back(FORMAT_X4R4G4B4);
    rasterizer->CreateCustomTextures(bitmap, formats, int32_t(bitmap->GetWidth()),
                                     int32_t(bitmap->GetHeight()), 1, false, false, false, false, true);
}

void CLightMapManager::Clear()
{
    std::vector<LightMapMeshEntry> records;
    // With m_records empty, IsHeld finds only pending lightmaps at the end of this method, so
    // those survive and can still be saved.
    records.swap(m_records);
    for (LightMapMeshEntry& record : records)
        if (record.m_instance)
        {
            // The instance outlives its record here: it must not keep pointers into it.
            CMeshInstance* root = record.m_instance;
            root->m_lightmaps.clear();
            root->m_lightmapTransforms.clear();
        }
    // A lightmap in several records that outlived the data set is deleted once, after all of them.
    std::vector<CMaterial*> orphans;
    std::set<CMaterial*> seen;
    for (LightMapMeshEntry& record : records)
        for (CMaterial* material : Distinct(record.m_sets))
        {
            // The data set gets its reference back once per record, as each record took its own;
            // other materials are only collected here, since a later record may list them again.
            if (IsRegistered(material))
                GetWorldDataSet()->ReleaseAsset(material, true);
            else if (seen.insert(material).second)
                orphans.push_back(material);
        }
    records.clear();
    for (CMaterial* material : orphans)
        FreeIfUnheld(material);
}
