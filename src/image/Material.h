// Materials: a named asset holding one primary texture bitmap, an optional cube map of six face
// bitmaps and optional key tracks, plus the two flag words that tell the renderer how to address,
// blend and cull it. The primary bitmap is shared through the world's data set (its reference
// raised by this material) or owned privately; the cube map and key tracks are always owned.
#pragma once

#include "core/SourceAsset.h"
#include "image/TextureBitmap.h"

#include <cstdint>
#include <vector>

class CIOStream;
class CFileReference;
class CNodeKeyTracks;

constexpr uint16_t MATERIAL_VERSION = 4104;
constexpr uint16_t MATERIAL_VERSION_CUBEMAP = 4103;      // first with the cube-map flag
constexpr uint16_t MATERIAL_VERSION_CURRENT_BODY = 4102; // older ones go to the inline-bitmap reader
constexpr uint32_t MATERIAL_NAME_SIZE = 68;

// Material flags.
constexpr uint32_t MATERIAL_BLEND_SELECTOR = 0x300001; // with 0x1, 0x100000 and 0x200000
constexpr uint32_t MATERIAL_CONSTRUCTED = 0x40;
constexpr uint32_t MATERIAL_TWO_SIDED = 0x800;
constexpr uint32_t MATERIAL_FROM_TARGA = 0x8000;
constexpr uint32_t MATERIAL_CLAMP_U = 0x10000;
constexpr uint32_t MATERIAL_CLAMP_V = 0x20000;
constexpr uint32_t MATERIAL_MIRROR_U = 0x40000;
constexpr uint32_t MATERIAL_MIRROR_V = 0x80000;
constexpr uint32_t MATERIAL_FROM_BITMAP_FILE = 0x400000;
constexpr uint32_t MATERIAL_HIDDEN = 0x800000;
// The low bits that older records kept the bitmap flags in.
constexpr uint32_t MATERIAL_OLD_BITMAP_FLAGS = 0x5FF;

// Render flags.
constexpr uint32_t RENDER_ALPHA_REFERENCE = 0xFF;
constexpr uint32_t RENDER_BLEND_MODE = 0x700;
constexpr uint32_t RENDER_HAS_ALPHA = 0x100000;
constexpr uint32_t RENDER_ALPHA_BLEND = 0x200000;
constexpr uint32_t RENDER_SORTED = 0x400000;
constexpr uint32_t RENDER_OPAQUE = 0x800000;
constexpr uint32_t RENDER_CONSTANT_OPACITY = 0x1000000;

// Blend modes (render flags 0x700).
constexpr uint32_t BLEND_MODE_ALPHA_TEST = 0x100;
constexpr uint32_t BLEND_MODE_ALPHA = 0x200;
constexpr uint32_t BLEND_MODE_SORTED = 0x300;
constexpr uint32_t BLEND_MODE_OPACITY = 0x400;
constexpr uint32_t BLEND_MODE_ADDITIVE = 0x500;

// Compression codes of a bitmap's pixel part.
constexpr uint16_t TEXTURE_CODE_RAW = 0;
constexpr uint16_t TEXTURE_CODE_NO_PIXELS = 0x2000;
constexpr uint16_t TEXTURE_CODE_LZO = 0x3000;

// Bitmap slots of a material: the primary bitmap, then the six cube faces.
constexpr int MATERIAL_SLOT_PRIMARY = 0;
constexpr int MATERIAL_SLOT_FIRST_FACE = 1;
constexpr int MATERIAL_SLOT_COUNT = 1 + CUBEMAP_FACE_COUNT;

// The data-set bypass: while on, material bitmaps load privately instead of through the data set.
uint8_t GetDataSetBypass();
void SetDataSetBypass(uint8_t value);

class CMaterial : public CSourceAsset
{
public:
    CMaterial();
    ~CMaterial() override;

    // Writes the version 4104 record or reads any known version.
    bool Serialize(CIOStream& stream, bool bWrite) override;
    // The payload alone; CSourceAsset::ReadRecord and the asset writer handle whole asset records.
    bool ReadRecord(CIOStream& stream);
    using CSourceAsset::WriteRecord;
    bool WriteRecord(CIOStream& stream);
    // A record read with the data-set bypass at the given value for its duration.
    bool ReadRecordPrivate(CIOStream& stream, uint8_t bypass);

    // Re-derives the render flags from the bitmap, blend mode, selector and opacity.
    void UpdateRenderFlags();
    void SetBlendMode(uint32_t blendMode, uint32_t alphaReference, uint32_t secondaryBlend, bool bTwoSided);
    // Stores the opacity; only the constant-opacity render flag follows it.
    void SetOpacity(float opacity);
    // Takes every field of the other material; the key tracks and cube map stay with it.
    void CopyFrom(const CMaterial& other);

    // Reads the next bitmap record of a material record into the slot (always true). A new bitmap
    // whose record fails is not kept; one the slot held already stays as it was, hardware texture
    // and all. Either way the failure is logged and counted.
    bool LoadBitmapSlot(int slot, CIOStream& stream);
    void ReleaseBitmapSlot(int slot);
    void ReleaseBitmaps();
    CTextureBitmap* GetBitmapSlot(int slot) const;

    void CreateFromPixels(void* pixels, uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                          uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask,
                          uint32_t creationFlags, const char* name, bool bCopy);
    void CreateFromLevels(const void* pixels, uint32_t dataSize, const uint32_t* levelOffsets,
                          uint32_t levelCount, uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                          uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask,
                          uint32_t creationFlags, const char* name);

    // Writes the material record to a file (beside it first, then renamed over it).
    bool WriteFile(const char* path);
    // Reads the record again from the given reference (releasing the bitmaps first) or from the
    // asset's own first name (into the existing bitmaps, which keep their hardware textures). False
    // when the source does not open or a bitmap record in it fails (that bitmap is kept as it was).
    bool ReloadFromSource(CFileReference* reference, uint8_t bypass);
    // One texel of the primary bitmap, addressed by the material flags; reloads missing pixels first.
    uint32_t SampleTexture(float u, float v, int32_t level);

    // Importers: build this material from an image file; true on success.
    bool LoadTarga(CFileReference& reference, uint32_t creationFlags);
    bool LoadBitmapFile(CFileReference& reference, uint32_t creationFlags);
    bool LoadCompressedTexture(CFileReference& reference);
    // Writes one level of the primary bitmap as a Targa file.
    bool SaveTarga(const char* path, bool bFlip, uint32_t level);

    const char* GetName() const { return m_name; }
    // Cut to 67 characters; null clears.
    void SetName(const char* name);
    CTextureBitmap* GetPrimaryBitmap() const { return m_primaryBitmap; }
    CCubemap* GetCubemap() const { return m_cubemap; }
    CNodeKeyTracks* GetKeyTracks() const { return m_keyTracks; }
    // Takes the tracks (null: none); the old ones are deleted.
    void SetKeyTracks(CNodeKeyTracks* tracks)
    {
        DeleteKeyTracks();
        m_keyTracks = tracks;
    }
    // Unique for the life of the program, unlike the address, which a material made after this one
    // is deleted may take: caches of what a material set up key on both.
    uint64_t GetIdentity() const { return m_identity; }

    uint16_t m_version = MATERIAL_VERSION;
    char m_name[MATERIAL_NAME_SIZE] = {};
    uint32_t m_materialFlags = MATERIAL_CONSTRUCTED;
    uint32_t m_renderFlags = 0;
    uint32_t m_extraWord = 0;
    float m_mipMapBias = 0.0f;
    uint32_t m_secondaryBlend = 0;
    float m_opacity = 0.0f;
    uint32_t m_extraValue = 0;

private:
    bool ReadOldRecord(CIOStream& stream, uint16_t version);
    bool ReadBody(CIOStream& stream);
    void DeleteKeyTracks();

    const uint64_t m_identity;
    CNodeKeyTracks* m_keyTracks = nullptr;
    CTextureBitmap* m_primaryBitmap = nullptr;
    CCubemap* m_cubemap = nullptr;
    // Bitmap records that failed in this material's reads: a reload compares before and after.
    uint32_t m_bitmapFailures = 0;
};

// One image of a packed atlas: the material in, its texel-centre coordinates and pixel bounds out.
struct CPackedTextureEntry
{
    CMaterial* material = nullptr;
    float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A new clamped material "PackedTexture" of size x size holding the entries' images in a grid of cells
// with gutters (layout 0: the smallest square grid; 1: columns x rows; 2 and 3 refused). Null when
// refused or when a cell would be narrower than a pixel.
CMaterial* CreatePackedTexture(std::vector<CPackedTextureEntry>& entries, int32_t size, int32_t gutter,
                               int32_t layout, int32_t columns, int32_t rows);

// The largest texture side the device takes (a power of two): the importers scale larger pictures
// down to it. The texture cache sets it from its device; 2048, the most either back end offers, until
// then (0 restores that).
void SetLargestTextureSide(uint32_t side);
uint32_t GetLargestTextureSide();

// Gives the data set the material and texture-bitmap factories and the Targa loader.
void RegisterImageAssetTypes();
