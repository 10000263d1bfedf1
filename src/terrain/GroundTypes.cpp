/*
 * Loads the ground types of a terrain from an ini-style file and turns their textures and blend
 * masks into materials for drawing. CTerrainTypeGrid::LoadGroundInfo drives the work: it reads a
 * record for each set in use, builds that record's ground atlas, and packs the masks once for the
 * first used set, the later ones taking copies. The order matters, since PrepareGroundMaterials
 * looks at the blend mode given to the ground atlas, and the source materials are unloaded after
 * the entries have been pointed at the atlases. The texture quality setting steers how many
 * textures are read, the atlas sizes and the preferred pixel formats.
 */
#include "terrain/GroundTypes.h"

#include "app/Settings.h"
#include "core/Color.h"
#include "core/IniFile.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/SourceDataSet.h"
#include "platform/d3d9/D3D9.h"
#include "render/RasterizerInterface.h"
#include "terrain/BlendTiles.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainSeams.h"
#include "terrain/TerrainTypeGrid.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace
{

// Passed as the default text of a lookup, so getting it back means the key is absent, while an
// empty value still counts as present.
constexpr const char* kJunk = "*J*U*N*K*";
constexpr uint32_t kMaxIniText = 1024;
// Type numbers are bytes and 255 marks a cell without a type.
constexpr int32_t kMaxGroundSets = 255;
// The section painting modulates twice at both of its stages (mask, then ground) under the 2x
// light mode; a mask whose colour carries half its alpha lets the ground come out at its texture's
// brightness once, and still premultiplied for the mask's one-plus-inverse-alpha blend.
constexpr float kMaskColorScale = 0.5f;

// The key from the section, else from Default, else the built-in default; found tells whether
// either section had it.
std::string ReadKey(const char* fileName, const char* section, const char* key, const char* fallback,
                    bool* found = nullptr)
{
    char text[kMaxIniText] = {};
    GetIniString(section, key, kJunk, text, sizeof(text), fileName);
    // A key that is present but empty differs from the marker, so a section can blank a value
    // without falling through to Default.
    if (std::strcmp(text, kJunk) == 0)
    {
        GetIniString("Default", key, kJunk, text, sizeof(text), fileName);
        if (std::strcmp(text, kJunk) == 0)
        {
            if (found)
                *found = false;
            return fallback;
        }
    }
    if (found)
        *found = true;
    return text;
}

// strtol stops at the first character that does not fit a number: "4 x" reads as 4, and a value
// with no leading number reads as 0, not as the fallback.
int32_t ReadInt(const char* fileName, const char* section, const char* key, const char* fallback)
{
    return int32_t(std::strtol(ReadKey(fileName, section, key, fallback).c_str(), nullptr, 10));
}

// The pointer is borrowed from the world data set and holds until LoadGroundInfo unloads the
// material. The type test comes before the cast because an asset of another kind may bear the
// name.
CMaterial* FindMaterial(const std::string& name)
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (name.empty() || !dataSet)
        return nullptr;
    CSourceAsset* asset = dataSet->GetAssetByName(name.c_str());
    if (!asset || asset->GetAssetType() != ASSET_TYPE_MATERIAL)
        return nullptr;
    return static_cast<CMaterial*>(asset);
}

// One list: the count key, then name and weight keys numbered from 01.
void ReadList(std::vector<GroundTextureEntry>& list, const char* fileName, const char* section, const char* countKey,
              const char* nameKey, const char* weightKey, bool bGroundTextures)
{
    int32_t count = std::max(ReadInt(fileName, section, countKey, "0"), 0);
    // At a detail of 0.75 or less the count is 1 whatever the file says, so entry 01 is tried even
    // when the count key is missing or 0. Above that, ground textures stop at four and masks at
    // the 99 limit below.
    if (GetTerrainDetail() > 0.75f)
    {
        if (bGroundTextures)
            count = std::min(count, 4);
    }
    else
        count = 1;
    // Counts past the two-digit keys name nothing the file can hold.
    count = std::min(count, 99);
    for (int32_t n = 1; n <= count; ++n)
    {
        // For n = 3 this forms GroundTexture03, and further down GroundTextureWeight03.
        char key[64];
        std::snprintf(key, sizeof(key), "%s%.2d", nameKey, n);
        CMaterial* material = FindMaterial(ReadKey(fileName, section, key, ""));
        // An entry whose material is not found is dropped without ending the list: with 02
        // unknown, 01 and 03 become elements 0 and 1.
        if (!material)
            continue;
        std::snprintf(key, sizeof(key), "%s%.2d", weightKey, n);
        GroundTextureEntry entry;
        entry.m_weight = float(std::atof(ReadKey(fileName, section, key, "1.0").c_str()));
        entry.m_material = material;
        list.push_back(entry);
    }
}

void CreateHardwareTexture(CMaterial& material, std::vector<uint32_t> formats)
{
    CTextureBitmap* bitmap = material.GetPrimaryBitmap();
    if (!bitmap)
        return;
    // A bitmap that already has its hardware texture keeps it, and the format list is then
    // ignored.
    if (bitmap->GetHardwareTexture())
    {
        DebugPrintf("Warning duplicate terrain texture, %s\n", material.GetName());
        return;
    }
    if (CRasterizerInterface* rasterizer = GetRasterizerInterface())
        rasterizer->CreateCustomTextures(bitmap, formats, int32_t(bitmap->GetWidth()), int32_t(bitmap->GetHeight()), 1,
                                         false, true, false, false, true);
}

// The atlas cells of the entries' materials, in order.
void PackEntries(std::vector<std::vector<GroundTextureEntry>*> lists, std::unique_ptr<CMaterial>& out, int32_t size,
                 int32_t padding)
{
    // The lists are flattened into one array of cells. The second walk must visit the entries in
    // the same order, because the counter k is the one link between a cell and its entry: with
    // lists of 2 and 3 entries, cell 2 belongs to the first entry of the second list.
    std::vector<CPackedTextureEntry> packed;
    for (std::vector<GroundTextureEntry>* list : lists)
        for (GroundTextureEntry& entry : *list)
        {
            CPackedTextureEntry cell;
            cell.material = entry.m_material;
            packed.push_back(cell);
        }
    out.reset(CreatePackedTexture(packed, size, padding, 0, 1, 1));
    // Without an atlas the entries keep the rectangles they had.
    if (!out)
        return;
    size_t k = 0;
    for (std::vector<GroundTextureEntry>* list : lists)
        for (GroundTextureEntry& entry : *list)
        {
            const CPackedTextureEntry& cell = packed[k++];
            entry.m_u0 = cell.u0, entry.m_v0 = cell.v0, entry.m_u1 = cell.u1, entry.m_v1 = cell.v1;
        }
}

// Bits are removed before others are added, so a bit named in both masks ends up set. A null
// material is ignored, which lets callers pass an atlas that could not be made.
void AdjustFlags(CMaterial* material, uint32_t remove, uint32_t add)
{
    if (!material)
        return;
    material->m_materialFlags = (material->m_materialFlags & ~remove) | add;
}

std::unique_ptr<CMaterial> CopyMaterial(const CMaterial* source)
{
    if (!source)
        return nullptr;
    auto copy = std::make_unique<CMaterial>();
    copy->CopyFrom(*source);
    return copy;
}

} // namespace

GroundTypeInfo::GroundTypeInfo()
{
    BuildBlendTileTable();
}

GroundTypeInfo::~GroundTypeInfo() = default;

float GetTerrainDetail()
{
    const CVideoSettings* settings = GetVideoSettings();
    return settings ? settings->m_textureQuality : 1.0f;
}

// Weights 1 and 3 have the total 4 and become 0.25 and 1.0. Call this once for a list: a second
// call would take the running sums for weights and turn them into 0.2 and 1.0.
void NormalizeEntryWeights(std::vector<GroundTextureEntry>& entries)
{
    float total = 0.0f;
    for (const GroundTextureEntry& entry : entries)
        total += entry.m_weight;
    // Written as a negation so that a NaN total returns here too, as it fails each comparison.
    if (!(total > 0.0f))
        return;
    float running = 0.0f;
    for (GroundTextureEntry& entry : entries)
    {
        running += entry.m_weight;
        entry.m_weight = running / total;
    }
}

const GroundTextureEntry* PickTextureEntry(uint32_t& state, const std::vector<GroundTextureEntry>& entries)
{
    if (entries.empty())
        return nullptr;
    // A linear congruential step; unsigned overflow wraps, so the same starting state gives the
    // same sequence of picks.
    state = state * 1664525u + 1013904223u;
    // The low 23 bits become the mantissa of a float from 1 up to but not including 2, and
    // subtracting 1 leaves u in the range 0 to just under 1. Mantissa bits 0x400000 give 1.5 and
    // so u = 0.5.
    const uint32_t bits = 0x3F800000u | (state & 0x7FFFFFu);
    float u = 0.0f;
    std::memcpy(&u, &bits, sizeof(u));
    u -= 1.0f;
    // The weights must already be running sums: the first one that reaches u wins. With 0.25 and
    // 1.0, u = 0.2 picks the first entry and u = 0.6 the second.
    for (const GroundTextureEntry& entry : entries)
        if (entry.m_weight >= u)
            return &entry;
    // Reached when no sum gets up to u, which rounding or a list with a zero total can cause.
    return &entries.back();
}

void ReadGroundTypeInfo(GroundTypeInfo& record, const char* fileName, const char* section)
{
    const std::string materialType = ReadKey(fileName, section, "MaterialType", "");
    const auto lookup = GetTerrainSeams().physics.GetMaterialIndex;
    // Without a lookup function or a type name the index is 0, not the -1 of a fresh record.
    record.m_materialType = lookup && !materialType.empty() ? int32_t(lookup(materialType.c_str())) : 0;
    record.m_name = materialType;
    bool found = false;
    const std::string name = ReadKey(fileName, section, "Name", "", &found);
    // The material type's name stands in until a Name key is found in the section or in Default. A
    // Name that is found but empty replaces it as well.
    if (found)
        record.m_name = name;
    record.m_rotateGroundTextures = ReadInt(fileName, section, "RotateGroundTextures", "0") != 0;
    record.m_useSpecificMapping = ReadInt(fileName, section, "UseSpecificMapping", "0") != 0;
    record.m_fourTexturesPerPatch = ReadInt(fileName, section, "FourTexturesPerPatch", "0") != 0;
    record.m_isWalkable = ReadInt(fileName, section, "IsWalkable", "1") != 0;
    record.m_isBuildable = ReadInt(fileName, section, "IsBuildable", "1") != 0;
    record.m_userData = ReadKey(fileName, section, "UserData", "NILL");
    // GetProperty3DVector looks a value up by its key in property text, so the key is put back in
    // front of the bare value. The components are written as 0 to 255 and scaled to 0 to 1 below:
    // 128 becomes about 0.502.
    const std::string line = "MapColor=" + ReadKey(fileName, section, "MapColor", "");
    C3DVector rgb(0.0f, 0.0f, 0.0f);
    GetProperty3DVector(rgb, line.c_str(), "MapColor");
    CColor color;
    color.SetFromVector(rgb * (1.0f / 255.0f));
    record.m_mapColor = color.m_value;

    ReadList(record.m_groundTextures, fileName, section, "NumGroundTextures", "GroundTexture", "GroundTextureWeight", true);
    auto& masks = record.m_masks;
    // Each list is addressed by its index, so the order of these calls is free: the edge list is
    // read fifth yet is element 2.
    ReadList(masks[GROUND_MASK_CORNER], fileName, section, "NumCornerBlends", "CornerBlend", "CornerBlendWeight", false);
    ReadList(masks[GROUND_MASK_INV_CORNER], fileName, section, "NumInvCornerBlends", "InvCornerBlend",
             "InvCornerBlendWeight", false);
    ReadList(masks[GROUND_MASK_DOUBLE_CORNER], fileName, section, "NumDoubleCornerBlends", "DoubleCornerBlend",
             "DoubleCornerBlendWeight", false);
    ReadList(masks[GROUND_MASK_DOUBLE_INV_CORNER], fileName, section, "NumDoubleInvCornerBlends", "DoubleInvCorner",
             "DoubleInvCornerWeight", false);
    ReadList(masks[GROUND_MASK_EDGE], fileName, section, "NumEdgeBlends", "EdgeBlend", "EdgeBlendWeight", false);
    ReadList(masks[GROUND_MASK_FULL], fileName, section, "NumFullMasks", "FullMask", "FullMaskWeight", false);
    if (masks[GROUND_MASK_FULL].empty())
        DebugPrintf("PatchTexture %s has no full mask!\n", section);
    // Has to come after the lists are complete, since each share depends on the total.
    NormalizeEntryWeights(record.m_groundTextures);
    for (std::vector<GroundTextureEntry>& list : masks)
        NormalizeEntryWeights(list);
}

// The first format is the most wanted. Above a detail of 0.75 the formats with eight bits a
// channel lead and the compressed one comes last; otherwise the compressed one leads.
std::vector<uint32_t> GetGroundTextureFormats(bool bAlpha, float detail, bool bMaterialHasAlpha)
{
    using namespace platform;
    std::vector<uint32_t> formats;
    if (bAlpha)
        formats = detail > 0.75f ? std::vector<uint32_t>{D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_DXT3}
                                 : std::vector<uint32_t>{D3DFMT_DXT3, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4};
    else
        formats = detail > 0.75f ? std::vector<uint32_t>{D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_DXT1}
                                 : std::vector<uint32_t>{D3DFMT_DXT1, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R8G8B8};
    // The alpha lists hold no DXT1, so this matters for a material whose alpha goes unused, as
    // with specular off. At low detail R5G6B5 then moves to the front.
    if (bMaterialHasAlpha)
        formats.erase(std::remove(formats.begin(), formats.end(), uint32_t(D3DFMT_DXT1)), formats.end());
    return formats;
}

std::vector<uint32_t> GetBlendMaskFormats(float detail)
{
    using namespace platform;
    // The formats are the same at both levels and each has an alpha channel, which the mask needs;
    // below 0.25 a 16-bit one is preferred to the 32-bit one.
    if (detail < 0.25f)
        return {D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8};
    return {D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4};
}

void BuildGroundTextureAtlas(GroundTypeInfo& record, bool bSpecular)
{
    bool alpha = false;
    int32_t size = 128;
    for (const GroundTextureEntry& entry : record.m_groundTextures)
    {
        if (entry.m_material->m_renderFlags & RENDER_HAS_ALPHA)
            alpha = true;
        // size ends as the largest bitmap width, but at least 128. The cap at 65536 keeps both the
        // cast and the doubling further down within int32_t.
        if (const CTextureBitmap* bitmap = entry.m_material->GetPrimaryBitmap())
            size = std::max(size, int32_t(std::min<uint32_t>(bitmap->GetWidth(), 1u << 16)));
    }
    alpha = alpha && bSpecular;
    const float detail = GetTerrainDetail();
    // A single texture needs no packing: its material is copied whole and the entry keeps the full
    // 0 to 1 rectangle.
    if (record.m_groundTextures.size() == 1)
        record.m_groundMaterial = CopyMaterial(record.m_groundTextures[0].m_material);
    else
    {
        if (detail > 0.75f)
            size *= 2;
        else if (detail < 0.25f)
            size /= 2;
        PackEntries({&record.m_groundTextures}, record.m_groundMaterial, size, 0);
    }
    CMaterial* material = record.m_groundMaterial.get();
    if (!material)
        return;
    record.m_groundMaterialBuilt = 1;
    // The additive mode is also the mark that PrepareGroundMaterials tests to decide whether the
    // type gets second materials.
    material->SetBlendMode(alpha ? BLEND_MODE_ADDITIVE : BLEND_MODE_ALPHA_TEST, 0, 0, true);
    CreateHardwareTexture(*material, GetGroundTextureFormats(alpha, detail, (material->m_renderFlags & RENDER_HAS_ALPHA) != 0));
}

void BuildBlendMaskAtlas(GroundTypeInfo& record)
{
    const float detail = GetTerrainDetail();
    // Lower detail gets wider padding between the masks: 0.1 gives 16, 0.5 gives 12 and 1.0 gives
    // 8.
    const int32_t padding = detail < 0.25f ? 16 : detail < 0.75f ? 12 : 8;
    std::vector<std::vector<GroundTextureEntry>*> lists;
    for (std::vector<GroundTextureEntry>& list : record.m_masks)
        lists.push_back(&list);
    PackEntries(lists, record.m_maskMaterial, 256, padding);
    CMaterial* material = record.m_maskMaterial.get();
    if (!material)
        return;
    record.m_maskMaterialBuilt = 1;
    if (CTextureBitmap* bitmap = material->GetPrimaryBitmap())
    {
        for (uint32_t y = 0; y < bitmap->GetHeight(); ++y)
            for (uint32_t x = 0; x < bitmap->GetWidth(); ++x)
                if (uint8_t* at = bitmap->GetPixelAddress(int32_t(x), int32_t(y)))
                {
                    CColor pixel;
                    std::memcpy(&pixel.m_value, at, 4);
                    // Colour is scaled by half the alpha while alpha itself stays: alpha 255 gives
                    // a factor of 0.5, alpha 128 about 0.25 and alpha 0 turns the colour black.
                    // Running this twice on one atlas would darken it twice, so other records copy
                    // the finished result.
                    const float a = float(pixel.GetAlpha()) / 255.0f * kMaskColorScale;
                    pixel.ScaleRGBA(a, a, a, 1.0f);
                    std::memcpy(at, &pixel.m_value, 4);
                }
        // The packing made the smaller levels from the masks as read: a distant section samples them.
        bitmap->BuildMipLevels();
    }
    material->m_materialFlags |= 0x30800u;
    material->UpdateRenderFlags();
    material->SetBlendMode(BLEND_MODE_ALPHA, 0, 0, true);
    CreateHardwareTexture(*material, GetBlendMaskFormats(detail));
}

// The lists are copied together with the material because their rectangles are positions in that
// atlas. The masks of the source record thus take the place of those read for this one.
void ShareBlendMaskAtlas(GroundTypeInfo& record, const GroundTypeInfo& source)
{
    record.m_maskMaterial = CopyMaterial(source.m_maskMaterial.get());
    record.m_maskMaterialBuilt = 1;
    for (int k = 0; k < GROUND_MASK_LIST_COUNT; ++k)
        record.m_masks[k] = source.m_masks[k];
}

// Call it after the ground atlas is built and the mask atlas is built or shared. A shared mask
// already carries the flags set for the first record, so both branches settle each of the three
// mask bits again.
void PrepareGroundMaterials(GroundTypeInfo& record)
{
    CMaterial* ground = record.m_groundMaterial.get();
    CMaterial* mask = record.m_maskMaterial.get();
    if (!ground || (ground->m_renderFlags & RENDER_BLEND_MODE) != BLEND_MODE_ADDITIVE)
    {
        AdjustFlags(mask, 0, 0x300001u);
        AdjustFlags(ground, 0x300001u, 0);
        return;
    }
    AdjustFlags(ground, 0x100001u, 0x200000u);
    AdjustFlags(mask, 0x100000u, 0x200001u);
    // These copies exist for additive ground alone, and LoadGroundInfo tests
    // m_secondGroundMaterial when it sorts the types for drawing.
    record.m_secondGroundMaterial = CopyMaterial(ground);
    AdjustFlags(record.m_secondGroundMaterial.get(), 0x100001u, 0x200000u);
    record.m_secondMaskMaterial = CopyMaterial(mask);
    AdjustFlags(record.m_secondMaskMaterial.get(), 0x1u, 0x300000u);
}

void CTerrainTypeGrid::LoadGroundInfo(const char* fileName, bool bAllSets)
{
    char text[64] = {};
    GetIniString("General", "NumSets", "0", text, sizeof(text), fileName);
    const int32_t named = int32_t(std::strtol(text, nullptr, 10));
    if (named > kMaxGroundSets)
        DebugPrintf("%s: NumSets %d is more than %d; only %d are read.\n", fileName ? fileName : "", named,
                    kMaxGroundSets, kMaxGroundSets);
    const int32_t sets = std::clamp(named, 0, kMaxGroundSets);
    m_usedSets.assign(size_t(sets), bAllSets);
    const size_t cells = size_t(m_width) * size_t(m_height);
    // Cells decide which sets are worth loading. The marker 255 can never pass the test, since
    // sets is at most 255.
    if (!bAllSets && m_cellTypes)
        for (size_t k = 0; k < cells; ++k)
            if (m_cellTypes[k] < sets)
                m_usedSets[m_cellTypes[k]] = true;
    // Records are appended, so a further load has to find its own ones from this position on.
    const size_t first = m_groundTypes.size();
    for (int32_t k = 0; k < sets; ++k)
    {
        // An unused set still gets a record with default values, which keeps the position of each
        // later set equal to its number plus first.
        auto record = std::make_unique<GroundTypeInfo>();
        record->m_setIndex = uint8_t(k);
        if (m_usedSets[size_t(k)])
        {
            char section[32];
            // Sections count from 1 and sets from 0: set 0 is read from TextureSet01.
            std::snprintf(section, sizeof(section), "TextureSet%.2d", k + 1);
            ReadGroundTypeInfo(*record, fileName, section);
        }
        m_groundTypes.push_back(std::move(record));
    }
    // A ground texture's alpha is the specular channel of the terrain's section textures.
    const auto* terrain = dynamic_cast<const CRenderablePatchGrid*>(m_terrain);
    const bool bSpecular = terrain && terrain->m_specular;
    const GroundTypeInfo* firstUsed = nullptr;
    for (int32_t k = 0; k < sets; ++k)
    {
        if (!m_usedSets[size_t(k)])
            continue;
        GroundTypeInfo& record = *m_groundTypes[first + size_t(k)];
        BuildGroundTextureAtlas(record, bSpecular);
        if (firstUsed)
            ShareBlendMaskAtlas(record, *firstUsed);
        else
        {
            BuildBlendMaskAtlas(record);
            firstUsed = &record;
        }
        PrepareGroundMaterials(record);
    }
    // The atlases hold copies of the pixels: the source materials leave the data set.
    std::vector<CMaterial*> sources;
    // Collected before the entries are redirected, as that overwrites the pointers. A material
    // used by several entries is listed once and so unloaded once.
    for (const std::unique_ptr<GroundTypeInfo>& record : m_groundTypes)
    {
        const auto collect = [&sources](const std::vector<GroundTextureEntry>& list) {
            for (const GroundTextureEntry& entry : list)
                if (entry.m_material && std::find(sources.begin(), sources.end(), entry.m_material) == sources.end())
                    sources.push_back(entry.m_material);
        };
        collect(record->m_groundTextures);
        for (const std::vector<GroundTextureEntry>& list : record->m_masks)
            collect(list);
    }
    for (const std::unique_ptr<GroundTypeInfo>& record : m_groundTypes)
    {
        for (GroundTextureEntry& entry : record->m_groundTextures)
            entry.m_material = record->m_groundMaterial.get();
        for (std::vector<GroundTextureEntry>& list : record->m_masks)
            for (GroundTextureEntry& entry : list)
                entry.m_material = record->m_maskMaterial.get();
    }
    // Only materials that are not an atlas: a material can already point at one after a second load.
    if (CSourceDataSet* dataSet = GetWorldDataSet())
        for (CMaterial* material : sources)
        {
            bool isAtlas = false;
            for (const std::unique_ptr<GroundTypeInfo>& record : m_groundTypes)
                isAtlas = isAtlas || material == record->m_groundMaterial.get() || material == record->m_maskMaterial.get();
            if (!isAtlas)
                dataSet->UnloadObject(material, true, true);
        }
    // Types without a second ground material come first, the others after them, each group in
    // index order. If only type 0 of three has one, the order is 1, 2, 0.
    m_drawOrder.clear();
    for (int pass = 0; pass < 2; ++pass)
        for (size_t t = 0; t < m_groundTypes.size(); ++t)
            if ((m_groundTypes[t]->m_secondGroundMaterial != nullptr) == (pass == 1))
                m_drawOrder.push_back(int32_t(t));
    // The inverse of the draw order: for the order 1, 2, 0 the ranks of types 0, 1 and 2 are 2, 0
    // and 1.
    m_rankOfType.assign(m_groundTypes.size(), 0);
    for (size_t rank = 0; rank < m_drawOrder.size(); ++rank)
        m_rankOfType[size_t(m_drawOrder[rank])] = int32_t(rank);
}
