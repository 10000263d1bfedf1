/*
 * Reads sprites and their bitmaps from one block of file data, draws them in software or as
 * textured chunks, and writes the same format back. CArtSet holds the bytes, either mapped or in a
 * heap buffer, and hands out sprites that store offsets into them, so a sprite must be rebound
 * when the bytes are replaced. A sprite record leads to frames, a frame to layers, and a layer to
 * a bitmap record. Software drawing points one shared image at each layer's record, while hardware
 * drawing uses chunk materials that the set builds on demand. CreateSprite checks a whole record
 * once, and the later readers and draws rely on that check.
 */
#include "ui/ArtSet.h"

#include "app/GameWorld.h"
#include "core/Bits.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/Profiler.h"
#include "core/StringUtils.h"
#include "image/GenericDib.h"
#include "image/Material.h"
#include "image/PalettizedImage.h"
#include "image/TextureBitmap.h"
#include "platform/d3d9/D3D9.h"
#include "render/ImageDesc.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <unordered_map>

namespace
{

// The bitmap count sits at this offset and the sprite count 4 bytes later. The tables start at 88,
// sprite offsets first and bitmap offsets after them.
constexpr uint32_t HEADER_UNREAD = 80;
constexpr uint32_t TABLES_START = 88;
constexpr uint32_t NAME_BYTES = 64;
// A sprite record is its 64 name bytes, the frame count at 64, then one 4-byte offset per frame.
constexpr uint32_t SPRITE_HEADER = 68;
// A frame record holds its bounds at 0 to 12, the duration at 16, the layer count at 20 and the
// no-bounds flag at 24, followed by one 4-byte offset per layer.
constexpr uint32_t FRAME_HEADER = 28;
// A layer holds its inclusive source rectangle at 0 to 12, its position at 16 and 20, and the
// offset of its bitmap record at 24.
constexpr uint32_t LAYER_BYTES = 28;
// Bytes skipped before the image data of a bitmap record; the writer leaves them zero.
constexpr uint32_t BITMAP_HEADER = 64;
constexpr uint32_t CHUNK_MATERIAL_FLAGS = 256;
constexpr uint32_t CHUNK_FLAGS_ADDED = MATERIAL_CLAMP_U | MATERIAL_CLAMP_V;
constexpr int32_t MAX_CHUNK = 64;

// Shared by all art sets. Each set remembers the value it last saw, and ReloadIfFormatChanged
// compares the two.
int32_t g_2DPixelFormat = 15;

// The shared palettized image of software drawing, made once.
CImage& SharedSpriteImage()
{
    // The image holds whichever record was set last, so Draw must call SetData for each layer
    // before it transfers pixels.
    static CImage image = CreatePalettizedImage();
    return image;
}

CSceneDrawContext* WorldSceneContext()
{
    CGameWorld* world = GetGameWorld();
    return world ? world->GetSceneDrawContext() : nullptr;
}

CRasterizerInterface* WorldRasterizer()
{
    CSceneDrawContext* context = WorldSceneContext();
    return context ? context->GetDefaultRasterizer() : nullptr;
}

// Cuts a down to the part it shares with b. Edges are inclusive, so 0..5 and 5..9 still meet in
// the single pixel 5. On false, a is left inverted and must not be used.
bool Intersect(CArtRect& a, const CArtRect& b)
{
    a.x0 = std::max(a.x0, b.x0);
    a.y0 = std::max(a.y0, b.y0);
    a.x1 = std::min(a.x1, b.x1);
    a.y1 = std::min(a.y1, b.y1);
    return a.x0 <= a.x1 && a.y0 <= a.y1;
}

// Screen arithmetic on file values runs in 64 bits; a result past 32 bits stops at the nearest end.
int32_t Saturate(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The whole pixels of a sprite position; 0 for a position that is no number.
int64_t WholePixels(float position)
{
    // A NaN passes through clamp unchanged, and converting it to an integer is undefined, so it is
    // caught first.
    if (std::isnan(position))
        return 0;
    // float(INT32_MAX) rounds up to 2147483648, which int64_t holds but int32_t does not.
    return int64_t(std::clamp(position, float(INT32_MIN), float(INT32_MAX)));
}

// The first layer's source size along x (field 0) or y (field 4) of the sprite's frame, in 64 bits;
// 0 without a layer.
int64_t FirstLayerExtent(const CArtSprite& sprite, uint32_t field)
{
    const CArtSet& set = *sprite.m_artSet;
    if (!sprite.m_frameOffset || set.ReadInt(sprite.m_frameOffset + 20) <= 0)
        return 0;
    const uint32_t layer = set.ReadUInt(sprite.m_frameOffset + FRAME_HEADER);
    // Both edges belong to the area, hence the 1: edges 10 and 41 give 32.
    return int64_t(set.ReadInt(layer + field + 8)) - set.ReadInt(layer + field) + 1;
}

// Rounds the shorter side up to a power of two, at least 32: 20 gives 32, 32 stays 32, and 48 has
// its highest bit at 5 and gives 64.
int32_t ChunkSize(int32_t w, int32_t h)
{
    uint32_t k = uint32_t(std::max(std::min(w, h), 32));
    if (CountSetBits(k) > 1)
        k = 1u << (HighestBitIndex(k) + 1);
    return int32_t(k);
}

// How a bitmap of w x h (both positive) is cut into square chunks of side k.
struct ChunkGrid
{
    int32_t k = 0;
    int32_t columns = 0;
    int32_t rows = 0;

    // The texels the chunks hold together.
    uint64_t Texels() const { return uint64_t(columns) * uint64_t(rows) * uint64_t(k) * uint64_t(k); }
};

// A bitmap whose shorter side is at most 64 becomes a single strip along its longer side; a larger
// one becomes a grid of 64 x 64 chunks. 200 x 40 gives k = 64 with 4 columns and 1 row, and 100 x
// 80 gives 2 columns and 2 rows.
ChunkGrid CutIntoChunks(int32_t w, int32_t h)
{
    // The side is set to 65 below purely as a mark that selects the grid branch, which then puts
    // 64 back.
    ChunkGrid grid;
    // Sides past the largest chunk take that chunk whatever their size (a header may claim 2^31).
    grid.k = std::min(w, h) > MAX_CHUNK ? MAX_CHUNK + 1 : ChunkSize(w, h);
    if (grid.k <= MAX_CHUNK)
    {
        // The division rounds up, so a partly filled last chunk is counted. The sum runs in 64
        // bits because a width near 2^31 would overflow.
        grid.columns = w >= h ? int32_t((int64_t(w) + grid.k - 1) / grid.k) : 1;
        grid.rows = w >= h ? 1 : int32_t((int64_t(h) + grid.k - 1) / grid.k);
    }
    else
    {
        grid.k = MAX_CHUNK;
        grid.columns = int32_t((int64_t(w) + grid.k - 1) / grid.k);
        grid.rows = int32_t((int64_t(h) + grid.k - 1) / grid.k);
    }
    return grid;
}

// Starts at the last byte, the most significant one: the bytes 0x34, 0x12 give 0x1234.
uint32_t LittleEndian(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// Fields of a palettized record's header that the art set reads before handing it to the image
// library: the size of the uncompressed image, the palette count and the compression flag.
constexpr uint32_t QZ_TOTAL_SIZE = 2;
constexpr uint32_t QZ_PALETTE_COUNT = 11;
constexpr uint32_t QZ_COMPRESSED = 14;
constexpr uint32_t QZ_MAX_PALETTE = 256;

// The image of a bitmap record; empty when the record is refused. A compressed palettized body is
// decoded here first: one that ends before it fills the image its header claims is refused, where
// the image library would keep it at the claimed size with the rest cleared. scratch holds the
// decoded record and must outlive the image.
CImage LoadBitmapRecord(const uint8_t* data, uint32_t size, std::vector<uint8_t>& scratch)
{
    // Other image types and uncompressed palettized images go straight to the image library and
    // leave scratch untouched.
    if (DetectImageType(data, size) != IMAGE_TYPE_PALETTIZED || data[QZ_COMPRESSED] != 1)
        return LoadImageFromMemory(data, size);
    const uint32_t total = LittleEndian(data + QZ_TOTAL_SIZE, 4);
    const uint32_t palette = std::min(LittleEndian(data + QZ_PALETTE_COUNT, 2), QZ_MAX_PALETTE);
    // The palette takes 2 bytes per entry and is followed by a 4-byte length and the compressed
    // body.
    const uint32_t bodyOffset = kPalettizedHeaderSize + 2 * palette;
    // Both tests keep the unsigned subtractions below from wrapping round to huge sizes.
    if (total < bodyOffset || uint64_t(bodyOffset) + 4 > size)
        return CImage();
    std::vector<uint8_t> body;
    const uint32_t bodySize = total - bodyOffset;
    if (!DecodePalettizedBody(data + bodyOffset + 4, size - bodyOffset - 4, LittleEndian(data + bodyOffset, 4),
                              bodySize, body) ||
        body.size() != bodySize)
    {
        DebugPrintf("Art set bitmap body decodes to %u of %u bytes.\n", uint32_t(body.size()), bodySize);
        return CImage();
    }
    // Rebuilds the record as an uncompressed one: the same header and palette with the flag
    // cleared, then the decoded body without the 4-byte length.
    scratch.assign(data, data + bodyOffset);
    scratch[QZ_COMPRESSED] = 0;
    scratch.insert(scratch.end(), body.begin(), body.end());
    return LoadImageFromMemory(scratch.data(), uint32_t(scratch.size()));
}

} // namespace

int32_t Get2DPixelFormat()
{
    return g_2DPixelFormat;
}

// Values other than 15 and 16 are ignored. Software draws use the new value from the next layer
// on, while a set reloads only when ReloadIfFormatChanged is called.
void Set2DPixelFormat(int32_t format)
{
    if (format == 15 || format == 16)
        g_2DPixelFormat = format;
}

// ---- CArtSet ----

CArtSet::CArtSet() = default;

// Close drops the mapping and the chunk materials but leaves a heap buffer, which FreeData then
// deletes. The sprites belong to the set, so pointers from CreateSprite end here.
CArtSet::~CArtSet()
{
    Close();
    m_sprites.clear();
    FreeData();
}

// Deletes the buffer only when the set allocated it. Mapped bytes belong to m_mapping, so for them
// just the pointer and size are dropped.
void CArtSet::FreeData()
{
    if (m_bHeapData)
        delete[] m_data;
    m_data = nullptr;
    m_bHeapData = false;
    m_size = 0;
}

// The bounds check behind the record readers. The sum runs in 64 bits because offset 0xFFFFFFFC
// plus 8 bytes would wrap to 4 in 32 bits and pass. Without data nothing fits.
bool CArtSet::Fits(uint32_t offset, uint64_t bytes) const
{
    return m_data && uint64_t(offset) + bytes <= uint64_t(m_size);
}

int32_t CArtSet::ReadInt(uint32_t offset) const
{
    return int32_t(ReadUInt(offset));
}

// Yields 0 for an offset outside the data. Assembling single bytes makes the result independent of
// alignment and of the host's byte order.
uint32_t CArtSet::ReadUInt(uint32_t offset) const
{
    if (!Fits(offset, 4))
        return 0;
    const uint8_t* p = m_data + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Copies the bit pattern, so a file can deliver NaN or infinity here; callers have to allow for
// that.
float CArtSet::ReadFloat(uint32_t offset) const
{
    const uint32_t bits = ReadUInt(offset);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// The two counts are added and scaled in 64 bits, so large values in the header cannot wrap past
// the size test.
uint32_t CArtSet::GetBitmapCount() const
{
    if (!Fits(0, TABLES_START))
        return 0;
    const uint64_t count = ReadUInt(HEADER_UNREAD);
    const uint64_t sprites = ReadUInt(HEADER_UNREAD + 4);
    // A table that runs past the file counts as none.
    if (TABLES_START + 4 * (sprites + count) > m_size)
        return 0;
    return uint32_t(count);
}

// The bitmap table follows the sprite table: with 3 sprites, bitmap 1 is read at 88 + 4 * (3 + 1)
// = 104. An index past the table gives 0.
uint32_t CArtSet::GetBitmapOffset(uint32_t index) const
{
    if (index >= GetBitmapCount())
        return 0;
    return ReadUInt(TABLES_START + 4 * (ReadUInt(HEADER_UNREAD + 4) + index));
}

// A linear search in which the first match wins; BuildTextures depends on this when it skips
// repeated entries. An offset that is not in the table also gives 0.
uint32_t CArtSet::FindBitmapIndex(uint32_t offset) const
{
    const uint32_t count = GetBitmapCount();
    for (uint32_t i = 0; i < count; ++i)
        if (GetBitmapOffset(i) == offset)
            return i;
    return 0;
}

// Walks the sprite's frames and layers down to the bitmap headers and refuses the record if one
// part lies outside the data or a count is negative. Each Fits call comes before the sums that
// build on its offset, so those 32-bit sums cannot wrap.
bool CArtSet::IsSpriteValid(uint32_t spriteOffset) const
{
    if (!Fits(spriteOffset, SPRITE_HEADER))
        return false;
    const int32_t frames = ReadInt(spriteOffset + NAME_BYTES);
    if (frames < 0 || !Fits(spriteOffset + SPRITE_HEADER, 4 * uint64_t(frames)))
        return false;
    for (int32_t f = 0; f < frames; ++f)
    {
        const uint32_t frame = ReadUInt(spriteOffset + SPRITE_HEADER + 4 * uint32_t(f));
        // Offset 0 is refused because m_frameOffset uses 0 to mean that there is no frame.
        if (frame == 0 || !Fits(frame, FRAME_HEADER))
            return false;
        const int32_t layers = ReadInt(frame + 20);
        if (layers < 0 || !Fits(frame + FRAME_HEADER, 4 * uint64_t(layers)))
            return false;
        for (int32_t l = 0; l < layers; ++l)
        {
            const uint32_t layer = ReadUInt(frame + FRAME_HEADER + 4 * uint32_t(l));
            if (!Fits(layer, LAYER_BYTES) || !Fits(ReadUInt(layer + 24), BITMAP_HEADER))
                return false;
        }
    }
    return true;
}

// Replaces the current data by a mapping of the file. The path is recorded before the file is
// opened, so ReloadIfFormatChanged can try it again after a failure. Earlier data is gone even
// when the call fails, and existing sprites are not rebound here.
bool CArtSet::MapFile(const char* path)
{
    if (!path)
        return false;
    m_path = path;
    m_bHasPath = true;
    DebugPrintf("Memory mapping %s.\n", path);
    Close();
    FreeData();
    // Offsets and m_size are 32 bits wide, so a larger file is refused.
    if (!m_mapping.OpenCopyOnWrite(path) || m_mapping.GetSize() > 0xFFFFFFFFu)
    {
        m_mapping.Close();
        return false;
    }
    m_data = m_mapping.GetWritableData();
    m_size = uint32_t(m_mapping.GetSize());
    m_pixelFormat = g_2DPixelFormat;
    return true;
}

// Reads the file into a buffer of the set's own and builds the textures if they are wanted. The
// old data is dropped before the read, so a failed load leaves the set empty.
bool CArtSet::LoadFile(const char* path, bool bHardwareTextures)
{
    m_bHardwareTextures = bHardwareTextures;
    if (!path)
        return false;
    Close();
    FreeData();
    uint32_t size = 0;
    char* loaded = FileLoad(path, &size);
    if (!loaded)
        return false;
    // The copy lets FreeData use delete[], while the loader's buffer goes back through
    // FileFreeBuffer. An empty file gets one byte but keeps m_size at 0, so field reads still
    // yield 0.
    m_data = new uint8_t[size ? size : 1];
    std::memcpy(m_data, loaded, size);
    FileFreeBuffer(loaded);
    m_bHeapData = true;
    m_size = size;
    UploadTextures();
    return true;
}

// Looks the name up without regard to case, taking the first match. Each call adds a new sprite,
// which the set owns and keeps until its destruction. Returns null if there is no data, no match
// or a record that does not fit.
CArtSprite* CArtSet::CreateSprite(const char* name)
{
    if (!m_data || !name || !Fits(0, TABLES_START))
        return nullptr;
    const uint64_t count = ReadUInt(HEADER_UNREAD + 4);
    if (!Fits(TABLES_START, 4 * count))
    {
        DebugPrintf("Art set sprite table runs past the file.\n");
        return nullptr;
    }
    for (uint32_t i = 0; i < uint32_t(count); ++i)
    {
        const uint32_t offset = ReadUInt(TABLES_START + 4 * i);
        if (!Fits(offset, NAME_BYTES))
        {
            DebugPrintf("Art set sprite record %u lies outside the file.\n", i);
            // A record outside the data does not end the search; a matching name whose record
            // fails validation does.
            continue;
        }
        // The extra zero byte ends a name that fills all 64 bytes.
        char recordName[NAME_BYTES + 1] = {};
        std::memcpy(recordName, m_data + offset, NAME_BYTES);
        if (strcasecmp(recordName, name) != 0)
            continue;
        if (!IsSpriteValid(offset))
        {
            DebugPrintf("Art set sprite %s has a record that does not fit the file.\n", name);
            return nullptr;
        }
        m_sprites.push_back(std::make_unique<CArtSprite>(this, offset));
        return m_sprites.back().get();
    }
    return nullptr;
}

// Ends the mapping and frees the chunk materials. A heap buffer survives, so such a set can still
// be drawn and its chunks rebuilt from it.
void CArtSet::Close()
{
    m_mapping.Close();
    // Mapped data becomes invalid with the mapping, so the pointer into it must go too.
    if (!m_bHeapData)
    {
        m_data = nullptr;
        m_size = 0;
    }
    ReleaseChunks();
}

// The lists hold raw owning pointers; clearing them without this loop would leak the materials.
void CArtSet::ReleaseChunks()
{
    for (auto& list : m_chunkLists)
        for (Chunk& chunk : list)
            delete chunk.material;
    m_chunkLists.clear();
}

void CArtSet::RebuildTextures()
{
    // Empty lists make UploadTextures decode the bitmaps again instead of keeping the existing
    // chunks.
    ReleaseChunks();
    UploadTextures();
}

// Brings the chunks to the device in two steps that may fall into different calls. Empty lists are
// built first; without a rasterizer the call stops there, and a later call uploads the chunks
// already built. Once textures exist it returns early, so DrawHardware can call it for each draw.
void CArtSet::UploadTextures()
{
    if (!m_bHardwareTextures)
        return;
    CRasterizerInterface* rasterizer = WorldRasterizer();
    if (!m_chunkLists.empty())
    {
        // The first chunk found stands for all of them: if its bitmap already has a hardware
        // texture, the upload is taken as done.
        CTextureBitmap* first = nullptr;
        for (auto& list : m_chunkLists)
            if (!list.empty() && list.front().material)
            {
                first = list.front().material->GetPrimaryBitmap();
                break;
            }
        if (!first || first->GetHardwareTexture() || !rasterizer)
            return;
    }
    else
    {
        CProfiler& profiler = GetProfiler();
        profiler.BeginSection("UIHardwareTextures", PROFILE_LOADING);
        profiler.BeginSection("UICreateTextures", PROFILE_LOADING);
        BuildTextures();
        profiler.EndSection("UICreateTextures", PROFILE_LOADING);
        profiler.BeginSection("UIAssignDevice", PROFILE_LOADING);
        profiler.EndSection("UIAssignDevice", PROFILE_LOADING);
        profiler.EndSection("UIHardwareTextures", PROFILE_LOADING);
        if (!rasterizer)
            return;
    }
    for (auto& list : m_chunkLists)
        for (Chunk& chunk : list)
            if (CTextureBitmap* bitmap = chunk.material ? chunk.material->GetPrimaryBitmap() : nullptr)
                rasterizer->CreateCustomTexture(bitmap, platform::D3DFMT_A8R8G8B8, chunk.size, chunk.size, 1,
                                                false, false, false, false, true);
}

// Decodes the bitmaps and cuts them into square materials. The outer list has one entry per bitmap
// table entry, so an index from FindBitmapIndex fits both. A refused bitmap leaves its list empty
// and its layers draw nothing.
void CArtSet::BuildTextures()
{
    ReleaseChunks();
    const uint32_t count = GetBitmapCount();
    m_chunkLists.resize(count);
    CRasterizerInterface* rasterizer = WorldRasterizer();
    // A red mask of 0xFF puts red in the lowest byte, the reverse of the masks given to
    // CreateFromPixels, so red and blue are exchanged before cutting. Without a rasterizer nothing
    // is swapped.
    const bool bSwap = rasterizer && rasterizer->GetBackBufferInfo().m_redMask == 0xFF;
    // All chunks together hold no more texels than the largest texture the device takes.
    const uint64_t largest = GetLargestTextureSide();
    // A largest side of 4096 allows 16777216 texels, which is 4096 chunks of side 64.
    const uint64_t budget = largest * largest;
    uint64_t texels = 0;
    std::unordered_map<uint32_t, uint32_t> built; // record offset -> first entry naming it
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = GetBitmapOffset(i);
        // Layers find their chunks through the first entry naming their record (FindBitmapIndex),
        // so a repeated entry builds nothing.
        if (!built.emplace(offset, i).second)
            continue;
        const uint8_t* record = Fits(offset, BITMAP_HEADER) ? m_data + offset + BITMAP_HEADER : nullptr;
        // The image's length is not looked up in the record, so it is given everything up to the
        // end of the data.
        const uint32_t recordSize = record ? m_size - offset - BITMAP_HEADER : 0;
        // The header's size is held against the budget before anything is decoded.
        int32_t claimedWidth = 0, claimedHeight = 0;
        if (record && ReadImageFileSize(record, recordSize, claimedWidth, claimedHeight) && claimedWidth > 0 &&
            claimedHeight > 0 && texels + CutIntoChunks(claimedWidth, claimedHeight).Texels() > budget)
        {
            DebugPrintf("Art set bitmap %u of %d x %d is beyond what the device takes.\n", i, claimedWidth,
                        claimedHeight);
            continue;
        }
        std::vector<uint8_t> scratch;
        CImage image;
        if (record)
            image = LoadBitmapRecord(record, recordSize, scratch);
        CImageImpl* impl = image.GetImpl();
        if (!impl || !(impl->m_flags & IMAGE_VALID) || impl->m_width <= 0 || impl->m_height <= 0)
        {
            DebugPrintf("Invalid Bitmap In Artset.\n");
            continue;
        }
        const int32_t w = impl->m_width, h = impl->m_height;
        const ChunkGrid grid = CutIntoChunks(w, h);
        const int32_t k = grid.k, columns = grid.columns, rows = grid.rows;
        const uint64_t needed = grid.Texels();
        // Tested again with the decoded size, because the check above does nothing when the
        // header's size could not be read.
        if (texels + needed > budget)
        {
            DebugPrintf("Art set bitmap %u of %d x %d is beyond what the device takes.\n", i, w, h);
            continue;
        }
        texels += needed;
        if (bSwap)
            impl->SwapRedBlue();
        std::vector<Chunk>& list = m_chunkLists[i];
        // Four bytes per texel, 16384 for a side of 64. The buffer starts out zeroed, so the part
        // of an edge chunk beyond the bitmap stays fully transparent.
        const size_t chunkBytes = size_t(k) * size_t(k) * 4;
        for (int32_t row = 0; row < rows; ++row)
            for (int32_t column = 0; column < columns; ++column)
            {
                // The material adopts the pixels.
                uint8_t* pixels = new uint8_t[chunkBytes]();
                // The inclusive area stops at the bitmap's edge: with w = 100 and k = 64, column 1
                // covers 64 to 99 and fills 36 of its 64 texels.
                const CImageRect area{column * k, row * k, std::min(column * k + k, w) - 1,
                                      std::min(row * k + k, h) - 1};
                impl->TransferRows(pixels, uint32_t(k) * 4, 32, area);
                Chunk chunk;
                chunk.material = new CMaterial();
                chunk.material->CreateFromPixels(pixels, 4, uint32_t(k), uint32_t(k), 0x00FF0000,
                                                 0x0000FF00, 0x000000FF, 0xFF000000u, CHUNK_MATERIAL_FLAGS,
                                                 "QZBitmapChunk", false);
                chunk.material->m_materialFlags |= CHUNK_FLAGS_ADDED;
                chunk.material->SetBlendMode(BLEND_MODE_ALPHA, 1, 0, true);
                chunk.x = column * k;
                chunk.y = row * k;
                chunk.size = k;
                list.push_back(chunk);
            }
    }
}

// Loads the file again, in the way it is held now, when the global pixel format differs from the
// one this set last saw. A set without a recorded path only notes the new format.
void CArtSet::ReloadIfFormatChanged()
{
    if (g_2DPixelFormat == m_pixelFormat)
        return;
    m_pixelFormat = g_2DPixelFormat;
    if (!m_bHasPath)
        return;
    if (m_mapping.IsOpen())
    {
        // MapFile assigns m_path from its argument, so it is given a copy instead of the member's
        // own buffer.
        const std::string path = m_path;
        MapFile(path.c_str());
    }
    else
    {
        uint32_t size = 0;
        char* loaded = FileLoad(m_path.c_str(), &size);
        // The old data goes even if the file could not be read. The sprites then fail validation
        // in Rebind and end up with no frames.
        Close();
        FreeData();
        if (loaded)
        {
            m_data = new uint8_t[size ? size : 1];
            std::memcpy(m_data, loaded, size);
            FileFreeBuffer(loaded);
            m_bHeapData = true;
            m_size = size;
        }
    }
    // Sprites hold offsets into the data, so they follow the new bytes by re-reading their records.
    for (auto& sprite : m_sprites)
        sprite->Rebind();
    ReleaseChunks();
    UploadTextures();
}

// ---- CArtSprite ----

CArtSprite::CArtSprite(CArtSet* artSet, uint32_t spriteOffset) : m_artSet(artSet), m_spriteOffset(spriteOffset)
{
    // Reads the frame count and first frame; the sprite then starts at frame 0. Without frames
    // m_frameOffset is 0, which the draws take as nothing to show.
    Rebind();
    m_frame = 0;
    m_frameOffset = m_firstFrameOffset;
}

// Reads the record again after the set's bytes have changed. The current frame is kept if it still
// exists: frame 7 of a record that now has 5 becomes 0 when looping and 4 otherwise. An invalid
// record leaves a sprite without frames.
void CArtSprite::Rebind()
{
    if (!m_artSet->IsSpriteValid(m_spriteOffset))
    {
        m_frameCount = 0;
        m_frameOffset = m_firstFrameOffset = 0;
        m_frame = 0;
        return;
    }
    m_frameCount = m_artSet->ReadInt(m_spriteOffset + NAME_BYTES);
    m_firstFrameOffset = m_frameCount > 0 ? m_artSet->ReadUInt(m_spriteOffset + SPRITE_HEADER) : 0;
    SetFrame(m_frame);
}

// Takes a frame past either end to the opposite end when looping and stops at the nearest end
// otherwise. It does not count the excess: frame 12 of 10 gives 0, not 2. The frame time is left
// as it is.
void CArtSprite::SetFrame(int32_t frame)
{
    if (m_frameCount <= 0)
    {
        m_frame = 0;
        m_frameOffset = 0;
        return;
    }
    if (frame >= m_frameCount)
        frame = m_looping ? 0 : m_frameCount - 1;
    else if (frame < 0)
        frame = m_looping ? m_frameCount - 1 : 0;
    m_frame = frame;
    m_frameOffset = m_artSet->ReadUInt(m_spriteOffset + SPRITE_HEADER + 4 * uint32_t(frame));
}

float CArtSprite::GetFrameDuration() const
{
    return m_frameOffset ? m_artSet->ReadFloat(m_frameOffset + 16) : 0.0f;
}

// Advances the animation and then the movement; a sprite that is not animating does not move
// either. With frames of 0.25 and an added time of 0.625, two frames pass and 0.125 is carried
// over. A negative speed runs the frames backwards.
void CArtSprite::Update(float seconds)
{
    if (!m_animating)
        return;
    m_frameTime += seconds * m_speed;
    if (m_frameCount > 0 && std::isfinite(m_frameTime))
    {
        // At most one cycle of frames per update: frames of no (or no valid) duration would
        // otherwise step for ever.
        for (int32_t steps = 0; steps < m_frameCount; ++steps)
        {
            const float duration = GetFrameDuration();
            if (m_frameTime > duration)
            {
                // A duration of negative infinity gets here as well; taking off 0 keeps the time
                // finite.
                m_frameTime -= std::isfinite(duration) ? duration : 0.0f;
                SetFrame(m_frame + 1);
            }
            else if (m_frameTime < 0.0f)
            {
                // The step back comes first, because the time added must be the duration of the
                // frame being entered.
                SetFrame(m_frame - 1);
                m_frameTime += std::isfinite(GetFrameDuration()) ? GetFrameDuration() : 0.0f;
            }
            else
                break;
        }
    }
    // A NaN or infinite time would otherwise stay in the sum and stop the animation for good.
    if (!std::isfinite(m_frameTime))
        m_frameTime = 0.0f;
    // The position moves with the velocity from before this update; the acceleration takes effect
    // from the next one.
    m_positionX += seconds * m_velocityX;
    m_positionY += seconds * m_velocityY;
    m_velocityX += seconds * m_accelerationX;
    m_velocityY += seconds * m_accelerationY;
}

int32_t CArtSprite::LayerCount() const
{
    return m_frameOffset ? m_artSet->ReadInt(m_frameOffset + 20) : 0;
}

// Does no checking of its own: the sprite must have a frame, and the layer must be below
// LayerCount.
uint32_t CArtSprite::LayerOffset(int32_t layer) const
{
    return m_artSet->ReadUInt(m_frameOffset + FRAME_HEADER + 4 * uint32_t(layer));
}

// The size comes from the first layer's source area, not from the frame's stored bounds; 0 without
// a layer.
int32_t CArtSprite::GetFrameWidth() const
{
    return Saturate(FirstLayerExtent(*this, 0));
}

int32_t CArtSprite::GetFrameHeight() const
{
    return Saturate(FirstLayerExtent(*this, 4));
}

// Given only for a frame of exactly one layer, as that layer's x position. Frames with several
// layers, or none, give 0.
int32_t CArtSprite::GetHotSpotX() const
{
    return LayerCount() == 1 ? m_artSet->ReadInt(LayerOffset(0) + 16) : 0;
}

int32_t CArtSprite::GetHotSpotY() const
{
    return LayerCount() == 1 ? m_artSet->ReadInt(LayerOffset(0) + 20) : 0;
}

// Moves the frame's stored bounds to the sprite's position. They count as absent when the flag at
// 24 is set or the left edge is -1; bounds is then left unwritten.
bool CArtSprite::GetBounds(CArtRect& bounds) const
{
    if (!m_frameOffset || m_artSet->ReadInt(m_frameOffset + 24) != 0 || m_artSet->ReadInt(m_frameOffset) == -1)
        return false;
    const int64_t px = WholePixels(m_positionX), py = WholePixels(m_positionY);
    bounds.x0 = Saturate(m_artSet->ReadInt(m_frameOffset) + px);
    bounds.y0 = Saturate(m_artSet->ReadInt(m_frameOffset + 4) + py);
    bounds.x1 = Saturate(m_artSet->ReadInt(m_frameOffset + 8) + px);
    bounds.y1 = Saturate(m_artSet->ReadInt(m_frameOffset + 12) + py);
    return true;
}

// Spans the first layer's size from the hot spot. The edges are inclusive: hot spot 5, position 10
// and width 32 give 15 to 46. Without a layer the right edge falls one below the left.
void CArtSprite::GetScreenRect(CArtRect& rect) const
{
    const int64_t x0 = int64_t(GetHotSpotX()) + WholePixels(m_positionX);
    const int64_t y0 = int64_t(GetHotSpotY()) + WholePixels(m_positionY);
    rect.x0 = Saturate(x0);
    rect.y0 = Saturate(y0);
    rect.x1 = Saturate(x0 + FirstLayerExtent(*this, 0) - 1);
    rect.y1 = Saturate(y0 + FirstLayerExtent(*this, 4) - 1);
}

// Draws each layer as the visible parts of its bitmap's chunks. The layer's source area is placed
// on the screen and cut to the clip rectangle, then each chunk is cut to what remains.
void CArtSprite::DrawHardware(CSceneDrawContext* context, int32_t x, int32_t y, uint32_t alpha)
{
    if (!m_visible || !m_frameOffset || !context)
        return;
    m_artSet->UploadTextures();
    const auto& chunkLists = m_artSet->GetChunkLists();
    const int32_t layers = LayerCount();
    // Alpha goes in the top byte over white: 128 gives 0x80FFFFFF.
    const uint32_t color = (alpha << 24) | 0xFFFFFF;
    for (int32_t l = 0; l < layers; ++l)
    {
        const uint32_t layer = LayerOffset(l);
        const uint32_t index = m_artSet->FindBitmapIndex(m_artSet->ReadUInt(layer + 24));
        if (index >= chunkLists.size())
            continue;
        const int32_t sx0 = m_artSet->ReadInt(layer), sy0 = m_artSet->ReadInt(layer + 4);
        const int32_t sx1 = m_artSet->ReadInt(layer + 8), sy1 = m_artSet->ReadInt(layer + 12);
        // Where the bitmap's origin lands on the screen.
        const int64_t originX = int64_t(x) + WholePixels(m_positionX) + m_artSet->ReadInt(layer + 16) - sx0;
        const int64_t originY = int64_t(y) + WholePixels(m_positionY) + m_artSet->ReadInt(layer + 20) - sy0;
        // Leaves room in 32 bits for the chunk offsets added to the origin below.
        if (std::llabs(originX) > (1 << 28) || std::llabs(originY) > (1 << 28))
            continue;
        CArtRect visible{int32_t(originX + sx0), int32_t(originY + sy0), int32_t(originX + sx1),
                         int32_t(originY + sy1)};
        // The clip rectangle moves with x and y but not with the sprite's own position, so a
        // sprite can move in and out of it.
        const CArtRect clip{m_clip.x0 + x, m_clip.y0 + y, m_clip.x1 + x, m_clip.y1 + y};
        if (!Intersect(visible, clip))
            continue;
        for (const CArtSet::Chunk& chunk : chunkLists[index])
        {
            CArtRect part{int32_t(originX) + chunk.x, int32_t(originY) + chunk.y,
                          int32_t(originX) + chunk.x + chunk.size - 1, int32_t(originY) + chunk.y + chunk.size - 1};
            if (!Intersect(part, visible))
                continue;
            const float size = float(chunk.size);
            const float chunkX = float(originX + chunk.x), chunkY = float(originY + chunk.y);
            // Direct3D 9 puts pixel centres on whole coordinates, so the corners shift by half a
            // pixel to line texels up with pixels. The texture coordinates are fractions of the
            // chunk: one of side 64 at 100, shown from 110 to 131, runs from 10/64 to 32/64.
            context->DrawScreenRect(float(part.x0) - 0.5f, float(part.y0) - 0.5f, float(part.x1 + 1) - 0.5f,
                                    float(part.y1 + 1) - 0.5f, (float(part.x0) - chunkX) / size,
                                    (float(part.y0) - chunkY) / size, (float(part.x1 + 1) - chunkX) / size,
                                    (float(part.y1 + 1) - chunkY) / size, chunk.material, color);
        }
    }
}

// Draws into the surface's memory, or through the hardware path when the surface has no bits. True
// means that drawing was attempted, even if clipping left nothing; false means a hidden or
// frameless sprite, an unusable surface or no means to draw.
bool CArtSprite::Draw(const CImageDesc& surface, int32_t x, int32_t y, bool bDoubleSize, uint32_t blitFlags)
{
    (void)blitFlags;
    if (!m_frameOffset || !m_visible)
        return false;
    if (!surface.m_bits)
    {
        if (!m_artSet->HasHardwareTextures())
            return false;
        DrawHardware(WorldSceneContext(), x, y, 255);
        return true;
    }
    // 15-bit pixels take 2 bytes, where dividing by 8 would give 1.
    const int32_t bytes = surface.m_bitsPerPixel == 15 ? 2 : surface.m_bitsPerPixel / 8;
    if (bytes < 2 || bytes > 4 || surface.m_width <= 0 || surface.m_height <= 0 || surface.m_pitch <= 0)
        return false;
    CImageImpl* image = SharedSpriteImage().GetImpl();
    if (!image)
        return false;
    const int32_t layers = LayerCount();
    for (int32_t l = 0; l < layers; ++l)
    {
        const uint32_t layer = LayerOffset(l);
        const uint32_t bitmap = m_artSet->ReadUInt(layer + 24);
        if (!m_artSet->Fits(bitmap, BITMAP_HEADER) ||
            !image->SetData(m_artSet->GetData() + bitmap + BITMAP_HEADER, m_artSet->GetSize() - bitmap - BITMAP_HEADER))
            continue;
        image->SetColorBits(Get2DPixelFormat());
        const int32_t sx0 = m_artSet->ReadInt(layer), sy0 = m_artSet->ReadInt(layer + 4);
        const int32_t sx1 = m_artSet->ReadInt(layer + 8), sy1 = m_artSet->ReadInt(layer + 12);
        // The screen position of the source area's top left corner, not of the bitmap's origin as
        // in DrawHardware.
        const int64_t left = int64_t(x) + WholePixels(m_positionX) + m_artSet->ReadInt(layer + 16);
        const int64_t top = int64_t(y) + WholePixels(m_positionY) + m_artSet->ReadInt(layer + 20);
        // With position and extent each at most 2^28, their sum fits in 32 bits. Inverted source
        // areas are skipped here too.
        if (std::llabs(left) > (1 << 28) || std::llabs(top) > (1 << 28) || sx1 < sx0 || sy1 < sy0 ||
            int64_t(sx1) - sx0 > (1 << 28) || int64_t(sy1) - sy0 > (1 << 28))
            continue;
        CArtRect screen{int32_t(left), int32_t(top), int32_t(left + sx1 - sx0), int32_t(top + sy1 - sy0)};
        if (!Intersect(screen, CArtRect{m_clip.x0 + x, m_clip.y0 + y, m_clip.x1 + x, m_clip.y1 + y}))
            continue;
        const int32_t scale = bDoubleSize ? 2 : 1;
        // The source area shown; with double size each pixel covers two in both directions. The
        // destination is cut to the surface in whole source pixels.
        CImageRect source{sx0 + screen.x0 - int32_t(left), sy0 + screen.y0 - int32_t(top), 0, 0};
        // Clipping so far counts one screen pixel per source pixel, even at double size; the scale
        // enters with the cuts to the surface.
        source.x1 = source.x0 + screen.x1 - screen.x0;
        source.y1 = source.y0 + screen.y1 - screen.y0;
        int32_t destX = screen.x0, destY = screen.y0;
        if (destX < 0)
        {
            // Rounds up to whole source pixels: destX = -5 at scale 2 skips 3 of them and lands on
            // 1. The source must be moved first, since destX is changed by the next line.
            source.x0 += (-destX + scale - 1) / scale;
            destX += ((-destX + scale - 1) / scale) * scale;
        }
        if (destY < 0)
        {
            source.y0 += (-destY + scale - 1) / scale;
            destY += ((-destY + scale - 1) / scale) * scale;
        }
        // Keeps only source pixels that fit completely: with a width of 640, destX = 637 and scale
        // 2, there is room for one. A start beyond the right edge makes the area empty, and the
        // test below skips it.
        source.x1 = std::min(source.x1, source.x0 + (surface.m_width - destX) / scale - 1);
        source.y1 = std::min(source.y1, source.y0 + (surface.m_height - destY) / scale - 1);
        if (source.x0 > source.x1 || source.y0 > source.y1)
            continue;
        uint8_t* dest = static_cast<uint8_t*>(surface.m_bits) + size_t(destY) * size_t(surface.m_pitch) +
                        size_t(destX) * size_t(bytes);
        const CImageRect destRect{destX, destY, destX + source.Width() * scale - 1,
                                  destY + source.Height() * scale - 1};
        image->TransferRowsScaled(dest, uint32_t(surface.m_pitch), surface.m_bitsPerPixel, source, destRect);
    }
    return true;
}

// ---- writer ----

namespace
{

// Overwrites four bytes that must already exist, lowest byte first, as ReadUInt expects them.
void Put(std::vector<uint8_t>& out, uint32_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + uint32_t(i)] = uint8_t(value >> (8 * i));
}

// Adds zeroed space and returns its offset. An offset stays valid when a later resize moves the
// buffer, which a pointer would not.
uint32_t Append(std::vector<uint8_t>& out, size_t bytes)
{
    const uint32_t offset = uint32_t(out.size());
    out.resize(out.size() + bytes, 0);
    return offset;
}

} // namespace

// Builds the file in memory: header, both tables, the bitmap records, then each sprite followed by
// its frames and their layers. Returns an empty vector if a bitmap is empty or cannot be
// converted, or if a layer names a bitmap that is not there.
std::vector<uint8_t> WriteArtSet(const std::vector<CArtSetSpriteDesc>& sprites, const std::vector<CImage>& bitmaps)
{
    std::vector<std::vector<uint8_t>> images;
    for (const CImage& bitmap : bitmaps)
    {
        if (bitmap.IsEmpty())
            return {};
        CImage palettized = CreatePalettizedImage();
        if (bitmap.GetImpl()->BltToAll(palettized) != 1)
        {
            DebugPrintf("Art set bitmap could not be converted.\n");
            return {};
        }
        // The call with a null buffer only asks for the size; the second call writes the bytes.
        const uint32_t size = palettized.GetImpl()->SaveToMemory(nullptr);
        std::vector<uint8_t> bytes(size);
        palettized.GetImpl()->SaveToMemory(bytes.data());
        images.push_back(std::move(bytes));
    }
    // Checked before anything is laid out, because layer.bitmap later indexes bitmapOffsets
    // directly.
    for (const auto& sprite : sprites)
        for (const auto& frame : sprite.frames)
            for (const auto& layer : frame.layers)
                if (layer.bitmap >= bitmaps.size())
                    return {};

    std::vector<uint8_t> out(TABLES_START + 4 * (sprites.size() + bitmaps.size()), 0);
    Put(out, HEADER_UNREAD, uint32_t(bitmaps.size()));
    Put(out, HEADER_UNREAD + 4, uint32_t(sprites.size()));
    // With 2 sprites and 3 bitmaps, this table starts at 96 and the first bitmap record at 108.
    const uint32_t bitmapTable = TABLES_START + 4 * uint32_t(sprites.size());
    std::vector<uint32_t> bitmapOffsets;
    // Bitmaps go in ahead of the sprites, so their offsets are known when the layers are written.
    for (size_t i = 0; i < images.size(); ++i)
    {
        const uint32_t offset = Append(out, BITMAP_HEADER + images[i].size());
        std::memcpy(out.data() + offset + BITMAP_HEADER, images[i].data(), images[i].size());
        Put(out, bitmapTable + 4 * uint32_t(i), offset);
        bitmapOffsets.push_back(offset);
    }
    for (size_t s = 0; s < sprites.size(); ++s)
    {
        const auto& sprite = sprites[s];
        const uint32_t record = Append(out, SPRITE_HEADER + 4 * sprite.frames.size());
        Put(out, TABLES_START + 4 * uint32_t(s), record);
        // Longer names are cut to 63 bytes, which leaves at least one zero byte as terminator.
        std::memcpy(out.data() + record, sprite.name.data(), std::min<size_t>(sprite.name.size(), NAME_BYTES - 1));
        Put(out, record + NAME_BYTES, uint32_t(sprite.frames.size()));
        for (size_t f = 0; f < sprite.frames.size(); ++f)
        {
            const auto& frame = sprite.frames[f];
            const uint32_t frameRecord = Append(out, FRAME_HEADER + 4 * frame.layers.size());
            Put(out, record + SPRITE_HEADER + 4 * uint32_t(f), frameRecord);
            // Negative coordinates keep their bits through the unsigned cast, and ReadInt turns
            // them back.
            Put(out, frameRecord, uint32_t(frame.bounds.x0));
            Put(out, frameRecord + 4, uint32_t(frame.bounds.y0));
            Put(out, frameRecord + 8, uint32_t(frame.bounds.x1));
            Put(out, frameRecord + 12, uint32_t(frame.bounds.y1));
            uint32_t duration;
            // Stores the float's bit pattern, the counterpart of ReadFloat.
            std::memcpy(&duration, &frame.duration, 4);
            Put(out, frameRecord + 16, duration);
            Put(out, frameRecord + 20, uint32_t(frame.layers.size()));
            Put(out, frameRecord + 24, frame.bNoBounds ? 1u : 0u);
            for (size_t l = 0; l < frame.layers.size(); ++l)
            {
                const auto& layer = frame.layers[l];
                const uint32_t layerRecord = Append(out, LAYER_BYTES);
                Put(out, frameRecord + FRAME_HEADER + 4 * uint32_t(l), layerRecord);
                Put(out, layerRecord, uint32_t(layer.source.x0));
                Put(out, layerRecord + 4, uint32_t(layer.source.y0));
                Put(out, layerRecord + 8, uint32_t(layer.source.x1));
                Put(out, layerRecord + 12, uint32_t(layer.source.y1));
                Put(out, layerRecord + 16, uint32_t(layer.x));
                Put(out, layerRecord + 20, uint32_t(layer.y));
                Put(out, layerRecord + 24, bitmapOffsets[layer.bitmap]);
            }
        }
    }
    return out;
}

// An empty result means that WriteArtSet failed. A set with no sprites and no bitmaps still has
// its 88 header bytes, so it is written.
bool WriteArtSetFile(const char* path, const std::vector<CArtSetSpriteDesc>& sprites, const std::vector<CImage>& bitmaps)
{
    const std::vector<uint8_t> bytes = WriteArtSet(sprites, bitmaps);
    if (bytes.empty() || !path)
        return false;
    return FileWrite(path, bytes.data(), uint32_t(bytes.size()), 0, true);
}
