/*
 * Builds, loads, copies, samples and frees materials, and keeps their render flags in step with
 * the bitmap, blend mode and opacity. Bitmaps enter through LoadBitmapSlot while a record is read,
 * through the Create functions from raw pixels, or through CopyFrom; they leave through
 * ReleaseBitmapSlot, which decides between giving back a shared reference and deleting a private
 * bitmap. A program-wide bypass value picks between shared and private loading, so code that sets
 * it restores the earlier value afterwards. CreatePackedTexture stands apart: it draws the primary
 * bitmaps of several materials into one atlas and wraps that in a new material.
 */
#include "image/Material.h"

#include "anim/KeyTracks.h"
#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "core/SourceDataSet.h"
#include "image/PixelFormat.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// Read by LoadBitmapSlot when it fills an empty slot; any value but 0 makes the new bitmap
// private.
uint8_t g_dataSetBypass = 0;

constexpr const char* DEFAULT_MATERIAL_NAME = "NoName";
// 32767 x 32767 x 4 is 4,294,705,156 bytes, just under 2^32; a side of 32768 would give exactly
// 2^32 and wrap a 32-bit count to 0.
constexpr const char* PACKED_TEXTURE_NAME = "PackedTexture";
// A packed atlas is one 32-bit level: its byte size must stay a 32-bit count.
constexpr int32_t MAX_PACKED_SIZE = 32767;

// True only for the three exact values. The mask also holds bit 0x1, so flags with 0x100001 give a
// selector that matches none of them and return false.
bool IsBlendingSelector(uint32_t materialFlags)
{
    const uint32_t selector = materialFlags & MATERIAL_BLEND_SELECTOR;
    return selector == 0x100000 || selector == 0x200000 || selector == 0x300000;
}

// Level `level` of the bitmap as rows of 0xAARRGGBB words; false when the level has no pixels to give.
bool LevelToARGB(const CTextureBitmap& bitmap, uint32_t level, std::vector<uint32_t>& out)
{
    // The sizes and the pointer belong to the requested level, while GetWidth, GetHeight and
    // GetPixelData further down describe the whole bitmap.
    const uint32_t width = bitmap.GetMipWidth(level);
    const uint32_t height = bitmap.GetMipHeight(level);
    const uint8_t* data = bitmap.GetMipData(level);
    if (data == nullptr || width == 0 || height == 0)
        return false;
    out.assign(size_t(width) * height, 0xFFFFFFFFu);

    const uint32_t flags = bitmap.GetFlags();
    // These formats have no channel masks that ConvertPixels could use directly on the stored
    // bytes.
    if ((flags & (BITMAP_PALETTIZED | BITMAP_DXT_FORMATS)) || bitmap.GetPalette() != nullptr)
    {
        // Indices and blocks are decoded by the bitmap's own point sampler, one texel centre each.
        const float levelScale = float(uint64_t(1) << std::min<uint32_t>(level, 31));
        // Scales level coordinates back to the full-size image. For level 2 of a 64-wide bitmap, x
        // = 3 gives (3 * 4 + 0.5) / 64 = 0.195, which falls in texel 3 of the 16-wide level. The
        // cap of 31 keeps the shift within 64 bits.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                out[size_t(y) * width + x] = bitmap.Sample(
                    (float(x) * levelScale + 0.5f) / float(bitmap.GetWidth()),
                    (float(y) * levelScale + 0.5f) / float(bitmap.GetHeight()), int32_t(level), 0);
        return true;
    }

    const uint32_t bits = bitmap.GetBitsPerPixel();
    // The level's byte offset plus its tightly packed size must fit in the bitmap's data, or the
    // conversion would read past the end. The sum is done in 64 bits so that large sizes cannot
    // wrap; depths that are not whole bytes are refused as well.
    const uint64_t offset = uint64_t(data - bitmap.GetPixelData());
    if (bits < 8 || bits > 32 || bits % 8 != 0 ||
        offset + uint64_t(width) * height * bits / 8 > bitmap.GetDataSize())
        return false;
    ConvertPixels(data, out.data(), width, height, width * bits / 8, width * 4, bits, bitmap.GetRedMask(),
                  bitmap.GetGreenMask(), bitmap.GetBlueMask(), bitmap.GetAlphaMask(), 32, ARGB_RED_MASK,
                  ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK, nullptr, 255);
    return true;
}

} // namespace

uint8_t GetDataSetBypass()
{
    return g_dataSetBypass;
}

void SetDataSetBypass(uint8_t value)
{
    g_dataSetBypass = value;
}

// ---------------------------------------------------------------------------------------------
// Object

namespace
{

// Starts at 1, so 0 is free to mean no material; being atomic, it gives distinct numbers even to
// materials constructed on different threads.
std::atomic<uint64_t> g_nextMaterialIdentity{1};

} // namespace

// The identity is taken once and is const, so CopyFrom and reloads leave it unchanged.
CMaterial::CMaterial() : CSourceAsset(ASSET_TYPE_MATERIAL), m_identity(g_nextMaterialIdentity++) {}

CMaterial::~CMaterial()
{
    DeleteKeyTracks();
    ReleaseBitmaps();
}

// The keys are freed before the object that holds them. The pointer is cleared because CopyFrom
// and SetKeyTracks go on using the material afterwards.
void CMaterial::DeleteKeyTracks()
{
    if (m_keyTracks == nullptr)
        return;
    m_keyTracks->FreeKeys();
    delete m_keyTracks;
    m_keyTracks = nullptr;
}

void CMaterial::SetName(const char* name)
{
    // Clearing the whole array first guarantees the terminator, since strncpy adds none when the
    // name fills its 67 characters. It also means name must not point into m_name itself: it would
    // be wiped before the copy.
    std::memset(m_name, 0, sizeof(m_name));
    if (name != nullptr)
        std::strncpy(m_name, name, sizeof(m_name) - 1);
}

bool CMaterial::Serialize(CIOStream& stream, bool bWrite)
{
    return bWrite ? WriteRecord(stream) : ReadRecord(stream);
}

bool CMaterial::ReadRecordPrivate(CIOStream& stream, uint8_t bypass)
{
    // The earlier value is put back whether or not the read succeeds, so nested reads with
    // different settings do not disturb each other.
    const uint8_t saved = GetDataSetBypass();
    SetDataSetBypass(bypass);
    const bool ok = ReadRecord(stream);
    SetDataSetBypass(saved);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Flags

void CMaterial::UpdateRenderFlags()
{
    // Has-alpha can only be derived from a bitmap, so without one all flags stay as they were.
    if (m_primaryBitmap == nullptr)
        return;
    // Works on a local copy and stores it once at the end. The steps are ordered: has-alpha is
    // settled first because the alpha-blend and alpha-reference tests read its new value.
    uint32_t r = m_renderFlags;
    const uint32_t mode = r & RENDER_BLEND_MODE;
    const bool blendingSelector = IsBlendingSelector(m_materialFlags);

    if (m_primaryBitmap->GetFlags() & (BITMAP_ALPHA_ZERO | BITMAP_ALPHA_PARTIAL))
        r |= RENDER_HAS_ALPHA;
    else
        r &= ~RENDER_HAS_ALPHA;

    // Here any selector bit is enough, 0x1 included, while the opaque test below needs one of the
    // three exact selector values. A material with only 0x1 set and no blend mode is therefore
    // both alpha-blended and opaque.
    if (((r & RENDER_HAS_ALPHA) && (mode == BLEND_MODE_ALPHA || mode == BLEND_MODE_SORTED)) ||
        (m_materialFlags & MATERIAL_BLEND_SELECTOR) != 0)
        r |= RENDER_ALPHA_BLEND;
    else
        r &= ~RENDER_ALPHA_BLEND;

    if (mode == BLEND_MODE_SORTED)
        r |= RENDER_SORTED;
    else
        r &= ~RENDER_SORTED;

    if (mode == BLEND_MODE_SORTED || mode == BLEND_MODE_ALPHA || blendingSelector)
        r &= ~RENDER_OPAQUE;
    else
        r |= RENDER_OPAQUE;

    // BLEND_MODE_OPACITY is tested as a bit, not as a whole mode: additive (0x500) contains 0x400
    // too, so it also gets constant opacity and loses its alpha reference below.
    if ((r & BLEND_MODE_OPACITY) || m_opacity > 0.0f)
        r |= RENDER_CONSTANT_OPACITY;
    else
        r &= ~RENDER_CONSTANT_OPACITY;

    // The reference value is dropped when there is no texture alpha to compare it with, or when
    // the mode has the opacity bit.
    if (!(r & RENDER_HAS_ALPHA) || (r & BLEND_MODE_OPACITY))
        r &= ~RENDER_ALPHA_REFERENCE;
    m_renderFlags = r;
}

void CMaterial::SetBlendMode(uint32_t blendMode, uint32_t alphaReference, uint32_t secondaryBlend,
                             bool bTwoSided)
{
    // Both the secondary blend and the alpha reference are cut to their low byte; a larger
    // reference would otherwise spill into the blend-mode bits at 0x700.
    m_secondaryBlend = secondaryBlend & 0xFF;
    m_renderFlags = (m_renderFlags & ~(RENDER_ALPHA_REFERENCE | RENDER_BLEND_MODE)) | (alphaReference & 0xFF);
    // The old mode was cleared above, so a mode that is refused leaves 0, not the previous one.
    // For example, BLEND_MODE_SORTED on a material without alpha or blending selector ends as mode
    // 0 and UpdateRenderFlags marks it opaque.
    const uint32_t mode = blendMode & RENDER_BLEND_MODE;
    // Without an alpha texture only the modes that do not test alpha are kept.
    if ((m_renderFlags & RENDER_HAS_ALPHA) || IsBlendingSelector(m_materialFlags) ||
        mode == BLEND_MODE_ALPHA || mode == BLEND_MODE_OPACITY || mode == BLEND_MODE_ADDITIVE)
        m_renderFlags |= mode;
    if (bTwoSided)
        m_materialFlags |= MATERIAL_TWO_SIDED;
    else
        m_materialFlags &= ~MATERIAL_TWO_SIDED;
    UpdateRenderFlags();
}

void CMaterial::SetOpacity(float opacity)
{
    m_opacity = opacity;
    // The same test as in UpdateRenderFlags, so a later full update gives this flag the same
    // result.
    if ((m_renderFlags & BLEND_MODE_OPACITY) || opacity > 0.0f)
        m_renderFlags |= RENDER_CONSTANT_OPACITY;
    else
        m_renderFlags &= ~RENDER_CONSTANT_OPACITY;
}

void CMaterial::CopyFrom(const CMaterial& other)
{
    // Copying onto itself would release the very bitmaps and tracks that are about to be read.
    if (&other == this)
        return;
    ReleaseBitmaps();
    DeleteKeyTracks();
    m_version = other.m_version;
    std::memcpy(m_name, other.m_name, sizeof(m_name));
    m_materialFlags = other.m_materialFlags;
    m_renderFlags = other.m_renderFlags;
    m_extraWord = other.m_extraWord;
    m_mipMapBias = other.m_mipMapBias;
    m_secondaryBlend = other.m_secondaryBlend;
    m_opacity = other.m_opacity;
    m_extraValue = other.m_extraValue;

    // Each material releases its primary bitmap once: a shared one gains a reference, a private one
    // is copied.
    if (other.m_primaryBitmap != nullptr)
    {
        CSourceDataSet* dataSet = GetWorldDataSet();
        // A null result means the data set does not share this bitmap, so the material needs its
        // own copy. In the shared case the bitmap's owner is left as it is.
        if (dataSet != nullptr && dataSet->AddAssetRef(other.m_primaryBitmap) != nullptr)
        {
            m_primaryBitmap = other.m_primaryBitmap;
        }
        else
        {
            m_primaryBitmap = new CTextureBitmap();
            m_primaryBitmap->CopyFrom(*other.m_primaryBitmap);
            m_primaryBitmap->SetOwner(this);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bitmap slots

CTextureBitmap* CMaterial::GetBitmapSlot(int slot) const
{
    // Slot 0 is the primary bitmap and slots from 1 up are cube faces, so slot 1 is face 0. A face
    // slot without a cube map is simply empty.
    if (slot == MATERIAL_SLOT_PRIMARY)
        return m_primaryBitmap;
    if (m_cubemap == nullptr)
        return nullptr;
    return m_cubemap->GetFace(slot - MATERIAL_SLOT_FIRST_FACE);
}

bool CMaterial::LoadBitmapSlot(int slot, CIOStream& stream)
{
    if (slot < 0 || slot >= MATERIAL_SLOT_COUNT)
        return true;
    // Creates the cube map on first use. It is called only with a bitmap that loaded, so a
    // material whose faces all fail does not end up with an empty cube map.
    auto place = [this, slot](CTextureBitmap* bitmap)
    {
        if (slot == MATERIAL_SLOT_PRIMARY)
        {
            m_primaryBitmap = bitmap;
            return;
        }
        if (m_cubemap == nullptr)
            m_cubemap = new CCubemap();
        m_cubemap->SetFace(slot - MATERIAL_SLOT_FIRST_FACE, bitmap);
    };

    // A resident bitmap whose record fails again stays as it was, and so does the hardware texture
    // made from it: the surface goes on drawing what it drew.
    if (CTextureBitmap* existing = GetBitmapSlot(slot))
    {
        if (!existing->RereadRecord(stream))
        {
            DebugPrintf("Bitmap %d failed to load from material %s!\n", slot, m_name);
            ++m_bitmapFailures;
        }
        return true;
    }

    CSourceDataSet* dataSet = GetWorldDataSet();
    if (GetDataSetBypass() == 0 && dataSet != nullptr)
    {
        // The record is resolved by the data set, which may return an asset that other materials
        // already use. An asset of another type fails the cast and counts as a failure.
        CSourceAsset* asset = dataSet->GetObject(stream, nullptr, ASSET_TYPE_TEXTURE_BITMAP);
        auto* shared = dynamic_cast<CTextureBitmap*>(asset);
        if (shared == nullptr)
        {
            DebugPrintf("Bitmap %d failed to load from material %s!\n", slot, m_name);
            ++m_bitmapFailures;
            return true;
        }
        place(shared);
        // This reference is the one ReleaseBitmapSlot gives back. The owner becomes the latest
        // material to load the bitmap, which is why a release clears the owner only if it is still
        // this material.
        dataSet->AddAssetRef(shared);
        shared->SetOwner(this);
        return true;
    }

    // Private path: the slot is filled only after a successful read, so a failed bitmap can be
    // deleted here without leaving a pointer to it.
    auto* bitmap = new CTextureBitmap();
    if (!bitmap->ReadRecord(stream))
    {
        DebugPrintf("Bitmap %d failed to load from material %s!\n", slot, m_name);
        ++m_bitmapFailures;
        delete bitmap;
        return true;
    }
    bitmap->SetOwner(this);
    place(bitmap);
    return true;
}

void CMaterial::ReleaseBitmapSlot(int slot)
{
    CTextureBitmap* bitmap = GetBitmapSlot(slot);
    if (bitmap == nullptr)
        return;
    // A shared bitmap can outlive this material, so it must not keep pointing back to it.
    if (bitmap->GetOwner() == this)
        bitmap->SetOwner(nullptr);
    CSourceDataSet* dataSet = GetWorldDataSet();
    // An index of -1 means the bitmap is in no data set and belongs to this material alone. Only a
    // registered bitmap goes back through the data set, where other materials may still hold it;
    // deleting it directly would leave them with a dead pointer.
    if (bitmap->GetIndex() != -1 && dataSet != nullptr)
        dataSet->ReleaseAsset(bitmap, true);
    else
        delete bitmap;
    if (slot == MATERIAL_SLOT_PRIMARY)
        m_primaryBitmap = nullptr;
    else
        m_cubemap->SetFace(slot - MATERIAL_SLOT_FIRST_FACE, nullptr);
}

void CMaterial::ReleaseBitmaps()
{
    ReleaseBitmapSlot(MATERIAL_SLOT_PRIMARY);
    if (m_cubemap == nullptr)
        return;
    // The faces go first because ReleaseBitmapSlot reaches them through m_cubemap; it also empties
    // each face, so the cube map is deleted with no bitmaps in it.
    for (int slot = MATERIAL_SLOT_FIRST_FACE; slot < MATERIAL_SLOT_COUNT; ++slot)
        ReleaseBitmapSlot(slot);
    delete m_cubemap;
    m_cubemap = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Creation

void CMaterial::CreateFromPixels(void* pixels, uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                                 uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask,
                                 uint32_t creationFlags, const char* name, bool bCopy)
{
    // Releases the cube faces as well as the primary bitmap; key tracks stay.
    ReleaseBitmaps();
    // The low nine bits and the Targa mark are kept out of the material flags, but InitFromPixels
    // below still receives the full creationFlags.
    m_materialFlags = creationFlags & ~(0x1FFu | MATERIAL_FROM_TARGA);
    m_version = MATERIAL_VERSION;
    SetName(name != nullptr ? name : DEFAULT_MATERIAL_NAME);

    m_primaryBitmap = new CTextureBitmap();
    m_primaryBitmap->SetOwner(this);
    m_primaryBitmap->InitFromPixels(pixels, bytesPerPixel, width, height, redMask, greenMask, blueMask,
                                    alphaMask, creationFlags, bCopy);

    // A material that had an alpha texture keeps drawing as a sorted, two-sided alpha material.
    if (m_renderFlags & RENDER_HAS_ALPHA)
    {
        m_renderFlags &= ~(RENDER_ALPHA_REFERENCE | RENDER_BLEND_MODE);
        m_secondaryBlend = 0;
        m_renderFlags |= BLEND_MODE_SORTED;
        m_materialFlags |= MATERIAL_TWO_SIDED;
        UpdateRenderFlags();
    }
    UpdateRenderFlags();
}

void CMaterial::CreateFromLevels(const void* pixels, uint32_t dataSize, const uint32_t* levelOffsets,
                                 uint32_t levelCount, uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                                 uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask,
                                 uint32_t creationFlags, const char* name)
{
    // Follows the same steps as CreateFromPixels, but the caller supplies every mip level in one
    // block, with an offset for each.
    ReleaseBitmaps();
    m_materialFlags = creationFlags & ~(0x1FFu | MATERIAL_FROM_TARGA);
    m_version = MATERIAL_VERSION;
    SetName(name != nullptr ? name : DEFAULT_MATERIAL_NAME);

    m_primaryBitmap = new CTextureBitmap();
    m_primaryBitmap->SetOwner(this);
    m_primaryBitmap->InitFromLevels(pixels, dataSize, levelOffsets, levelCount, bytesPerPixel, width, height,
                                    redMask, greenMask, blueMask, alphaMask, creationFlags);

    // As in CreateFromPixels, this is the alpha state from before the new bitmap.
    if (m_renderFlags & RENDER_HAS_ALPHA)
    {
        m_renderFlags &= ~(RENDER_ALPHA_REFERENCE | RENDER_BLEND_MODE);
        m_secondaryBlend = 0;
        m_renderFlags |= BLEND_MODE_SORTED;
        m_materialFlags |= MATERIAL_TWO_SIDED;
        UpdateRenderFlags();
    }
    UpdateRenderFlags();
}

CMaterial* CreatePackedTexture(std::vector<CPackedTextureEntry>& entries, int32_t size, int32_t gutter,
                               int32_t layout, int32_t columns, int32_t rows)
{
    if (layout == 2 || layout == 3 || entries.empty())
        return nullptr;
    if (layout == 0)
    {
        // Subtracting 0.01 keeps rounding in the square root from adding a column to exact
        // squares: 4 entries give ceil(1.997) = 2, while 5 give ceil(2.234) = 3.
        columns = int32_t(std::ceil(std::sqrt(float(entries.size()) - 0.01f)));
        rows = columns;
    }
    if (size <= 0 || size > MAX_PACKED_SIZE || gutter < 0 || columns <= 0 || rows <= 0)
    {
        DebugPrintf("CreatePackedTexture: Error - a %d x %d grid cannot be packed into size %d!\n", columns,
                    rows, size);
        return nullptr;
    }
    // Each inner border takes two gutters, one for each neighbour, and the outer edges take none.
    // With size 256, gutter 2 and 3 columns, the cell width is (256 - 8) / 3 = 82 and the step is
    // 86, so cells start at 0, 86 and 172.
    const int64_t cellWidth = (int64_t(size) - int64_t(gutter) * 2 * (columns - 1)) / columns;
    const int64_t cellHeight = (int64_t(size) - int64_t(gutter) * 2 * (rows - 1)) / rows;
    if (cellWidth < 1 || cellHeight < 1)
    {
        DebugPrintf("CreatePackedTexture: Error - %d x %d cells with gutter %d leave no pixel in size %d!\n",
                    columns, rows, gutter, size);
        return nullptr;
    }
    const int64_t stepX = cellWidth + 2 * int64_t(gutter);
    const int64_t stepY = cellHeight + 2 * int64_t(gutter);

    const size_t pixelCount = size_t(size) * size_t(size);
    std::unique_ptr<uint8_t[]> image(new uint8_t[pixelCount * 4]);
    // Cells that receive no image stay opaque white.
    std::memset(image.get(), 0xFF, pixelCount * 4);
    uint32_t* pixels = reinterpret_cast<uint32_t*>(image.get());

    const size_t cellCount = size_t(columns) * size_t(rows);
    if (entries.size() > cellCount)
        DebugPrintf("CreatePackedTexture: Warning - %u entries get no cell in a %d x %d grid!\n",
                    unsigned(entries.size() - cellCount), columns, rows);
    std::vector<uint32_t> level;
    // Cells fill row by row from the top left. The first entry without a material or primary
    // bitmap ends the packing, and it and those after it keep their coordinates unchanged.
    for (size_t i = 0; i < entries.size() && i < cellCount; ++i)
    {
        CPackedTextureEntry& entry = entries[i];
        const CTextureBitmap* bitmap = entry.material ? entry.material->GetPrimaryBitmap() : nullptr;
        if (bitmap == nullptr)
            break;
        const int64_t x = int64_t(i % size_t(columns)) * stepX;
        const int64_t y = int64_t(i / size_t(columns)) * stepY;

        const int64_t levelCount = std::max<int64_t>(bitmap->GetLevelCount(), 1);
        // Picks the smallest mip level still at least as wide as the cell, so the resampler has
        // less to shrink. A 1024-wide bitmap in an 82-wide cell gives 1024 / 82 = 12, bit width 4,
        // level 3, which is 128 wide. A bitmap narrower than the cell gives -1, clamped to level
        // 0. Only the width is considered.
        const int64_t t = std::clamp<int64_t>(std::bit_width(uint64_t(bitmap->GetWidth() / cellWidth)) - 1, 0,
                                              levelCount - 1);
        if (LevelToARGB(*bitmap, uint32_t(t), level))
            ResamplePixels(level.data(), pixels + size_t(y) * size_t(size) + size_t(x),
                           bitmap->GetMipWidth(uint32_t(t)), bitmap->GetMipHeight(uint32_t(t)),
                           bitmap->GetMipWidth(uint32_t(t)), uint32_t(cellWidth), uint32_t(cellHeight),
                           uint32_t(size), 32);

        // The half texel puts the coordinates on the centres of the cell's first and last pixels.
        // For the cell at x = 86 above, u0 is 86.5 / 256 and u1 is 167.5 / 256. They are set even
        // when the level could not be converted and the cell stays white.
        entry.u0 = (float(x) + 0.5f) / float(size);
        entry.v0 = (float(y) + 0.5f) / float(size);
        entry.u1 = (float(x + cellWidth - 1) + 0.5f) / float(size);
        entry.v1 = (float(y + cellHeight - 1) + 0.5f) / float(size);
        entry.x0 = int32_t(x);
        entry.y0 = int32_t(y);
        entry.x1 = int32_t(x + cellWidth - 1);
        entry.y1 = int32_t(y + cellHeight - 1);
    }

    // Gutters repeat the cells' edge pixels so that filtering at a cell's border stays inside it.
    auto copyColumn = [&](int64_t from, int64_t to)
    {
        for (int64_t yy = 0; yy < size; ++yy)
            pixels[size_t(yy) * size_t(size) + size_t(to)] = pixels[size_t(yy) * size_t(size) + size_t(from)];
    };
    auto copyRow = [&](int64_t from, int64_t to) {
        std::memcpy(pixels + size_t(to) * size_t(size), pixels + size_t(from) * size_t(size),
                    size_t(size) * 4);
    };
    for (int32_t column = 0; column < columns; ++column)
    {
        const int64_t first = column * stepX;
        const int64_t last = first + cellWidth - 1;
        // The last column is stretched to the atlas edge to cover the remainder of the division.
        // In the example it ends at 253, so columns 254 and 255 repeat it; between the first two
        // cells, 82 and 83 repeat 81 while 84 and 85 repeat 86.
        const int64_t rightEnd =
            column == columns - 1 ? size - 1 : std::min<int64_t>(size - 1, last + gutter);
        for (int64_t gx = last + 1; gx <= rightEnd; ++gx)
            copyColumn(last, gx);
        if (column > 0)
            for (int64_t gx = std::max<int64_t>(0, first - gutter); gx < first; ++gx)
                copyColumn(first, gx);
    }
    for (int32_t row = 0; row < rows; ++row)
    {
        const int64_t first = row * stepY;
        const int64_t last = first + cellHeight - 1;
        const int64_t bottomEnd = row == rows - 1 ? size - 1 : std::min<int64_t>(size - 1, last + gutter);
        for (int64_t gy = last + 1; gy <= bottomEnd; ++gy)
            copyRow(last, gy);
        if (row > 0)
            for (int64_t gy = std::max<int64_t>(0, first - gutter); gy < first; ++gy)
                copyRow(first, gy);
    }

    auto* material = new CMaterial();
    // The buffer is given up by the unique_ptr and passed with bCopy false, so the bitmap works on
    // this array itself instead of a copy.
    material->CreateFromPixels(image.release(), 4, uint32_t(size), uint32_t(size), ARGB_RED_MASK,
                               ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK, CREATE_IMPORT,
                               PACKED_TEXTURE_NAME, false);
    // Clamping replaces mirroring because coordinates outside the atlas have no meaning for a
    // single cell.
    material->m_materialFlags &= ~(MATERIAL_MIRROR_U | MATERIAL_MIRROR_V);
    material->m_materialFlags |= MATERIAL_CLAMP_U | MATERIAL_CLAMP_V;
    return material;
}

// ---------------------------------------------------------------------------------------------
// Files

bool CMaterial::WriteFile(const char* path)
{
    // Cleared before writing so that the saved record does not carry the import marks; this
    // happens even when path is null.
    m_materialFlags &= ~(MATERIAL_FROM_BITMAP_FILE | MATERIAL_FROM_TARGA);
    if (path == nullptr)
        return false;
    // Written beside the target and renamed over it, so a failed write keeps the old file.
    const std::string target = platform::ResolvePath(path);
    const std::string written = target + ".writing";
    CFileIOStream stream;
    stream.Open(written.c_str(), true);
    if (!stream.IsOpen())
        return false;
    bool ok = Serialize(stream, true);
    // Close is on the left of the && so that it runs even after a failed write; its own failure
    // also counts, and the file must be closed before it is renamed or deleted.
    ok = stream.Close() && ok;
    ok = ok && platform::ReplaceWithFileBeside(written.c_str(), target.c_str());
    if (!ok)
        platform::DeleteFile(written.c_str());
    return ok;
}

bool CMaterial::ReloadFromSource(CFileReference* reference, uint8_t bypass)
{
    CFileReference own;
    CFileReference* source = nullptr;
    if (reference != nullptr)
    {
        // With a reference given, the bitmaps go even if it turns out to be invalid and the
        // asset's own name is used instead. Bitmap pointers taken earlier must not be used after
        // such a call.
        ReleaseBitmaps();
        if (reference->IsValid())
            source = reference;
    }
    if (source == nullptr)
    {
        const char* name = GetFileRef();
        if (name == nullptr)
        {
            DebugPrintf("CMaterial: Error Reloading Data: %s has no source file to load!\n", m_name);
            return false;
        }
        ParseFileReference(name, own);
        // An image the data set compiled is read back from its compiled file.
        std::string compiled;
        // The compiled name is used only if it differs from the source path and the file exists;
        // otherwise the original reference is opened.
        if (own.GetIndex() == -1 && GetCompiledAssetName(compiled, own.GetPath().c_str()) &&
            compiled != own.GetPath() && FileExists(compiled.c_str()))
            own.Set(compiled.c_str(), -1, -1);
        source = &own;
    }

    CFileIOStream stream;
    if (!source->OpenStream(stream))
        return false;
    const uint8_t saved = GetDataSetBypass();
    SetDataSetBypass(bypass);
    // LoadBitmapSlot reports success even for a bitmap that failed, so the counter is the only
    // sign of it. It is compared with its earlier value because it is never reset here.
    const uint32_t failuresBefore = m_bitmapFailures;
    // A bitmap that did not read again is a reload that failed, though the material stays usable.
    const bool ok = CSourceAsset::ReadRecord(stream) && m_bitmapFailures == failuresBefore;
    SetDataSetBypass(saved);
    stream.Close();
    // The record just read may have set these marks again, so they are cleared after the read.
    m_materialFlags &= ~(MATERIAL_FROM_BITMAP_FILE | MATERIAL_FROM_TARGA);
    return ok;
}

uint32_t CMaterial::SampleTexture(float u, float v, int32_t level)
{
    // A bitmap that has a hardware texture but no pixels in memory is not reloaded. The null
    // reference makes the reload read into the existing bitmap instead of releasing it.
    if (m_primaryBitmap != nullptr && m_primaryBitmap->GetPixelData() == nullptr &&
        m_primaryBitmap->GetHardwareTexture() == nullptr)
        ReloadFromSource(nullptr, 0);
    // Without a bitmap the result is opaque white.
    if (m_primaryBitmap == nullptr)
        return 0xFFFFFFFFu;
    return m_primaryBitmap->Sample(u, v, level, m_materialFlags);
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace
{
CSourceAsset* NewMaterial()
{
    return new CMaterial();
}

CSourceAsset* NewTextureBitmap()
{
    return new CTextureBitmap();
}

// Adapts the member LoadTarga to the plain function the loader hook takes; a null asset or one
// that is not a material returns false.
bool LoadTargaMaterial(CSourceAsset* asset, CFileReference& reference, uint32_t loadFlags)
{
    auto* material = dynamic_cast<CMaterial*>(asset);
    return material != nullptr && material->LoadTarga(reference, loadFlags);
}
} // namespace

// The factories return empty objects, with their contents to be read in afterwards.
void RegisterImageAssetTypes()
{
    RegisterAssetType(ASSET_TYPE_MATERIAL, NewMaterial);
    RegisterAssetType(ASSET_TYPE_TEXTURE_BITMAP, NewTextureBitmap);
    RegisterTargaLoader(LoadTargaMaterial);
}
