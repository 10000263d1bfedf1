// The ways images enter a material (Targa, any image-library file, the compressed-image layout) and
// the Targa writer. Every reader is bounded by the size of the file it was given.
#include "image/Material.h"

#include "app/GameApp.h"
#include "app/Settings.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "core/StringUtils.h"
#include "image/GenericDib.h"
#include "image/Image.h"
#include "image/PixelFormat.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The fixed part of the format. An id field, whose length is header byte 0, may sit between it and
// the pixels.
constexpr uint32_t TARGA_HEADER_SIZE = 18;
constexpr uint8_t TARGA_TYPE_COLOR_MAPPED = 1;
constexpr uint8_t TARGA_TYPE_TRUE_COLOR = 2;
constexpr uint8_t TARGA_TYPE_TRUE_COLOR_RLE = 10;
// The low four bits hold the number of alpha bits per pixel, here 8. The origin bits stay clear,
// which in this format means that the first stored row is the bottom one.
constexpr uint8_t TARGA_DESCRIPTOR = 8;
constexpr uint32_t TARGA_PALETTE_ENTRIES = 256;
// A run-length packet is a header byte and at least one pixel, and gives at most this many pixels.
constexpr uint64_t TARGA_MAX_PACKET_PIXELS = 128;
// The largest texture side before the renderer knows its device: the most either back end offers.
constexpr uint32_t DEFAULT_LARGEST_TEXTURE = 2048;

constexpr uint32_t COMPRESSED_HEADER_WORDS = 27;
// Four magic bytes and 27 words of 4 bytes: 4 + 108 = 112.
constexpr uint32_t COMPRESSED_DATA_OFFSET = 112;
constexpr uint32_t COMPRESSED_FOURCC_FLAG = 0x4;
// A 32-bit side is down to 1 after 31 halvings, so 32 levels cover any size. The cap also bounds
// the offset list and keeps the level shifts below the width of a 64-bit value.
constexpr uint32_t COMPRESSED_MAX_LEVELS = 32;

// Where the fields sit: our own short header (27 words, data at 112), or the full 124-byte header that
// surface writers produce (data at 128), told apart by its size word and pixel-format size word.
struct CompressedLayout
{
    uint32_t dataOffset;
    // Counted in 32-bit words after the four magic bytes: word 15 lies at byte 4 + 60 = 64, word
    // 19 at byte 80. Seven words are read from there, which end at byte 92 or 108, ahead of the
    // data in both layouts.
    uint32_t pixelFlagsWord;
    bool anyCaseCodes;
};
constexpr CompressedLayout SHORT_COMPRESSED_LAYOUT = {COMPRESSED_DATA_OFFSET, 15, false};
constexpr CompressedLayout FULL_COMPRESSED_LAYOUT = {128, 19, true};
// Excludes the four magic bytes, hence data at 124 + 4 = 128.
constexpr uint32_t FULL_HEADER_SIZE = 124;
constexpr uint32_t FULL_PIXEL_FORMAT_SIZE = 32;
constexpr uint32_t FULL_HEADER_MIPMAP_COUNT_FLAG = 0x20000;

// Builds the value byte by byte, low byte first, so the address needs no alignment. The caller
// must have checked that both bytes exist.
uint16_t ReadU16(const uint8_t* at)
{
    return uint16_t(at[0] | at[1] << 8);
}

// Each byte is widened to unsigned before its shift. A plain int would push a top byte of 0x80 or
// more into the sign bit.
uint32_t ReadU32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Bits above the low 16 are dropped, so callers check the range first, as SaveTarga does for the
// sides.
void WriteU16(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

// A file loaded through a reference, freed with the file loader's release.
struct LoadedFile
{
    // The load runs in the body, after both members have their defaults. In an initialiser list,
    // the default of size would be applied after the load and wipe the length just read.
    explicit LoadedFile(CFileReference& reference) { data = reference.LoadData(&size); }
    ~LoadedFile()
    {
        if (data != nullptr)
            FileFreeBuffer(data);
    }
    // A copy would free the same buffer a second time.
    LoadedFile(const LoadedFile&) = delete;
    LoadedFile& operator=(const LoadedFile&) = delete;
    // Only a cast, so it may be called before the null test. The result is null when the load gave
    // nothing.
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(data); }

    char* data = nullptr;
    uint32_t size = 0;
};

// Kept a power of two: the default is one, and SetLargestTextureSide rounds down to one.
uint32_t g_largestTextureSide = DEFAULT_LARGEST_TEXTURE;

// Scales a picture whose side passes the device's largest texture down to it, so that the bitmap's
// padding to squares and powers of two stays within it. False when the picture already fits.
bool FitLargestTexture(const uint8_t* pixels, uint32_t pixelBytes, uint32_t& width, uint32_t& height,
                       std::vector<uint8_t>& out, const char* path)
{
    // Each side is clamped separately, so the proportions can change: with a limit of 2048, 4096 x
    // 1024 becomes 2048 x 1024. When nothing needs scaling, out and both sides are left as they
    // were.
    const uint32_t largest = g_largestTextureSide;
    if (width <= largest && height <= largest)
        return false;
    const uint32_t fittedWidth = std::min(width, largest);
    const uint32_t fittedHeight = std::min(height, largest);
    DebugPrintf("CMaterial: %s of %u x %u is scaled to %u x %u, the largest texture the device takes\n", path,
                width, height, fittedWidth, fittedHeight);
    out.assign(size_t(fittedWidth) * fittedHeight * pixelBytes, 0);
    ResamplePixels(pixels, out.data(), width, height, width, fittedWidth, fittedHeight, fittedWidth,
                   pixelBytes * 8);
    // The caller's sides are changed in place because they must describe the pixels in out from
    // here on.
    width = fittedWidth;
    height = fittedHeight;
    return true;
}

// Writes the whole buffer beside the target and renames it over the target.
bool WriteFileBeside(const char* path, const std::vector<uint8_t>& bytes)
{
    // The target is not opened for writing, so a write that fails halfway leaves the previous file
    // intact. The temporary name shares the target's folder, which lets the last step be a
    // replacement and not a copy.
    const std::string target = platform::ResolvePath(path);
    const std::string written = target + ".writing";
    FILE* file = std::fopen(written.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only at the close, so its result counts too. The close
    // stands first in the expression so that it also runs after a short write, and it must come
    // before the replacement and the delete.
    ok = std::fclose(file) == 0 && ok;
    ok = ok && platform::ReplaceWithFileBeside(written.c_str(), target.c_str());
    if (!ok)
        platform::DeleteFile(written.c_str());
    return ok;
}

} // namespace

// A side of 3000 is stored as 2048, and 0 restores the default. Pictures loaded before the call
// are not scaled again here.
void SetLargestTextureSide(uint32_t side)
{
    // Padding rounds up to powers of two, so the limit is one.
    g_largestTextureSide = side != 0 ? std::bit_floor(side) : DEFAULT_LARGEST_TEXTURE;
}

uint32_t GetLargestTextureSide()
{
    return g_largestTextureSide;
}

// Checks the header, then takes uncompressed pixels straight from the file buffer or expands
// run-length packets into 32-bit pixels, fits the result to the device and builds the bitmap.
// Every failing return comes before CreateFromPixels, so a rejected file leaves the material as it
// was.
bool CMaterial::LoadTarga(CFileReference& reference, uint32_t creationFlags)
{
    LoadedFile file(reference);
    if (file.data == nullptr)
    {
        DebugPrintf("Error Loading Targa - %s could not be read!\n", reference.GetPath().c_str());
        return false;
    }
    const uint8_t* bytes = file.Bytes();
    // A file shorter than the header yields type 0, which the test below refuses. The later reads
    // of header bytes rely on that.
    const uint8_t type = file.size >= TARGA_HEADER_SIZE ? bytes[2] : 0;
    const uint8_t depth = file.size >= TARGA_HEADER_SIZE ? bytes[16] : 0;
    if ((type != TARGA_TYPE_TRUE_COLOR && type != TARGA_TYPE_TRUE_COLOR_RLE) || (depth != 24 && depth != 32))
    {
        DebugPrintf("Error Loading Targa - Must be 24 or 32 bit true color (no palletes)!\n");
        const CVideoSettings* video = GetVideoSettings();
        if (video != nullptr && !video->m_fullScreen)
            ShowFileMessageBox(reference.GetPath().c_str(), "Targa must be uncompressed true color! (24 or 32 bit)",
                               reference.GetPath().c_str());
        return false;
    }

    const uint32_t width = ReadU16(bytes + 12);
    const uint32_t height = ReadU16(bytes + 14);
    // An id field of 10 bytes puts the pixels at 18 + 10 = 28.
    const uint64_t start = uint64_t(TARGA_HEADER_SIZE) + bytes[0];
    const uint32_t bytesPerPixel = depth / 8;
    // Two 16-bit sides give up to 4294836225 pixels, and their byte count no longer fits 32 bits,
    // so the size arithmetic is done in 64.
    const uint64_t pixelCount = uint64_t(width) * height;
    if (pixelCount == 0)
    {
        DebugPrintf("Error Loading Targa - %s has no pixels!\n", reference.GetPath().c_str());
        return false;
    }

    std::vector<uint8_t> expanded;
    // The id length may point past the end of a short file. The clamp keeps the pointer within the
    // buffer, and the size checks below then refuse the file, since at least one pixel is
    // expected.
    const uint8_t* pixels = bytes + std::min<uint64_t>(start, file.size);
    uint32_t pixelBytes = bytesPerPixel;
    if (type == TARGA_TYPE_TRUE_COLOR)
    {
        if (start + pixelCount * bytesPerPixel > file.size)
        {
            DebugPrintf("Error Loading Targa - %s is cut short!\n", reference.GetPath().c_str());
            return false;
        }
    }
    else
    {
        // The buffer is sized by the header only when the file's packets could fill it.
        const uint64_t packets = (file.size - std::min<uint64_t>(start, file.size)) / (1 + bytesPerPixel);
        // With 24-bit pixels a packet takes at least 4 bytes, so 400 bytes hold at most 100
        // packets or 12800 pixels. A header that claims 200 x 200 = 40000 is refused before any
        // memory is taken for it.
        if (pixelCount > packets * TARGA_MAX_PACKET_PIXELS)
        {
            DebugPrintf("Error Loading Targa - %s is cut short: %u x %u pixels from %u bytes!\n",
                        reference.GetPath().c_str(), width, height, file.size);
            return false;
        }
        // Run-length packets: a header byte of count - 1, with 0x80 one pixel repeated, else count pixels.
        expanded.resize(size_t(pixelCount) * 4);
        uint64_t at = start;
        uint64_t produced = 0;
        // Writes one four-byte pixel, with alpha 255 when the file has only three bytes. When too
        // few bytes remain it returns false and does not move the read position.
        auto takePixel = [&](uint8_t* out)
        {
            if (at + bytesPerPixel > file.size)
                return false;
            out[0] = bytes[at];
            out[1] = bytes[at + 1];
            out[2] = bytes[at + 2];
            out[3] = bytesPerPixel == 4 ? bytes[at + 3] : 0xFF;
            at += bytesPerPixel;
            return true;
        };
        while (produced < pixelCount)
        {
            if (at >= file.size)
            {
                DebugPrintf("Error Loading Targa - %s is cut short!\n", reference.GetPath().c_str());
                return false;
            }
            const uint8_t header = bytes[at++];
            // Header 0x85 means 5 + 1 = 6 copies of one pixel. If only 4 pixels are still due, the
            // count is cut to 4, so a packet that runs past the picture cannot write beyond the
            // buffer. The count is at least 1, so each pass makes progress.
            const uint64_t count = std::min<uint64_t>((header & 0x7F) + 1, pixelCount - produced);
            uint8_t* out = expanded.data() + produced * 4;
            if (header & 0x80)
            {
                // The pixel is read once into its first place, and that copy then serves as the
                // source for the rest of the run.
                if (!takePixel(out))
                {
                    DebugPrintf("Error Loading Targa - %s is cut short!\n", reference.GetPath().c_str());
                    return false;
                }
                for (uint64_t i = 1; i < count; ++i)
                    std::memcpy(out + i * 4, out, 4);
            }
            else
            {
                for (uint64_t i = 0; i < count; ++i)
                {
                    if (!takePixel(out + i * 4))
                    {
                        DebugPrintf("Error Loading Targa - %s is cut short!\n", reference.GetPath().c_str());
                        return false;
                    }
                }
            }
            produced += count;
        }
        pixels = expanded.data();
        pixelBytes = 4;
    }

    // Follows the size of the pixels handed on, not the file's depth: a run-length 24-bit file has
    // been expanded to four bytes with alpha 255 and so gets an alpha mask, while an uncompressed
    // one does not.
    const bool hasAlpha = pixelBytes == 4;
    uint32_t fittedWidth = width, fittedHeight = height;
    std::vector<uint8_t> fitted;
    // From here pixels may point into the file buffer, expanded or fitted, so all three must live
    // until CreateFromPixels returns.
    if (FitLargestTexture(pixels, pixelBytes, fittedWidth, fittedHeight, fitted, reference.GetPath().c_str()))
        pixels = fitted.data();
    CreateFromPixels(const_cast<uint8_t*>(pixels), pixelBytes, fittedWidth, fittedHeight, ARGB_RED_MASK, ARGB_GREEN_MASK,
                     ARGB_BLUE_MASK, hasAlpha ? ARGB_ALPHA_MASK : 0, creationFlags,
                     GetFileNameFromPath(reference.GetPath().c_str()), true);
    m_materialFlags |= MATERIAL_TWO_SIDED | MATERIAL_FROM_TARGA;
    UpdateRenderFlags();
    return true;
}

// Decodes through the image library, reorders the pixels to red first, fits them to the device and
// builds the bitmap. The old bitmaps are released before the file is read, so unlike LoadTarga a
// failed load does not keep them.
bool CMaterial::LoadBitmapFile(CFileReference& reference, uint32_t creationFlags)
{
    ReleaseBitmaps();
    LoadedFile file(reference);
    CImage image;
    if (file.data != nullptr)
        image = LoadImageFromMemory(file.Bytes(), file.size);
    const CImageImpl* impl = image.GetImpl();
    // This also has to catch a file that could not be read, for which image is still as it was
    // constructed.
    if (impl == nullptr || !(impl->m_flags & IMAGE_VALID))
    {
        DebugPrintf("CMaterial: Error - %s is no image the image library reads!\n",
                    reference.GetPath().c_str());
        return false;
    }
    const int32_t bits = impl->m_colorBits;
    if (bits != 24 && bits != 32)
    {
        DebugPrintf("Bitmap Must be 24 or 32 bit color!");
        return false;
    }
    const int32_t width = impl->m_width;
    const int32_t height = impl->m_height;
    if (width <= 0 || height <= 0 || impl->m_pixels == nullptr)
    {
        DebugPrintf("CMaterial: Error - %s is no image the image library reads!\n",
                    reference.GetPath().c_str());
        return false;
    }
    // A picture the file holds only part of would be padded from its header's size alone.
    const auto* generic = dynamic_cast<const QZGenericDibImpl*>(impl);
    // The cast gives null for every other kind of image, and those skip this check.
    if (generic != nullptr && generic->m_bCutShort)
    {
        DebugPrintf("CMaterial: Error - %s holds less of its %d x %d picture than its header says!\n",
                    reference.GetPath().c_str(), width, height);
        return false;
    }

    // Red and blue change places; the fourth byte is the source's own for 32-bit images.
    const uint32_t sourceBytes = uint32_t(bits / 8);
    // Both sides are widened before the product, which could overflow as a 32-bit int.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y)
    {
        // Steps by the source's own row length, which need not equal width times pixel size. The
        // output rows are packed without gaps.
        const uint8_t* row = impl->m_pixels + ptrdiff_t(y) * impl->m_rowLength;
        uint8_t* out = pixels.data() + size_t(y) * size_t(width) * 4;
        for (int32_t x = 0; x < width; ++x, row += sourceBytes, out += 4)
        {
            // Source bytes 10 20 30 (blue, green, red) come out as 30 20 10, which fits the masks
            // 0xff, 0xff00 and 0xff0000 passed below.
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            out[3] = bits == 32 ? row[3] : 0;
        }
    }
    const char* path = reference.GetPath().c_str();
    uint32_t fittedWidth = uint32_t(width), fittedHeight = uint32_t(height);
    std::vector<uint8_t> fitted;
    if (FitLargestTexture(pixels.data(), 4, fittedWidth, fittedHeight, fitted, path))
        pixels.swap(fitted);
    // The alpha mask is 0 even for 32-bit sources, so the copied fourth byte is not declared as
    // alpha.
    CreateFromPixels(pixels.data(), 4, fittedWidth, fittedHeight, 0xff, 0xff00, 0xff0000, 0, creationFlags,
                     GetFileNameFromPath(path), true);
    m_materialFlags |= MATERIAL_FROM_BITMAP_FILE;
    UpdateRenderFlags();
    return true;
}

// Picks the header layout, reads the pixel format through it, and adds up the size of every level
// against the file before handing all levels over in one call. The failing returns come before
// that call and leave the material unchanged.
bool CMaterial::LoadCompressedTexture(CFileReference& reference)
{
    LoadedFile file(reference);
    const uint8_t* bytes = file.Bytes();
    // The minimum of 112 bytes covers every header word read through the short layout. The full
    // layout is chosen only after a check for 128.
    if (file.data == nullptr || file.size < COMPRESSED_DATA_OFFSET)
    {
        DebugPrintf("CMaterial: Error - %s is too short for a compressed texture!\n",
                    reference.GetPath().c_str());
        return false;
    }
    const char magic[4] = {'d', 'd', 's', '\0'};
    for (int i = 0; i < 4; ++i)
    {
        // Setting bit 0x20 folds letter case: 'D' (0x44) becomes 'd' (0x64). For the fourth byte
        // it makes zero and a space equal, so both "DDS " and "dds" with a closing zero pass.
        if ((bytes[i] | 0x20) != (uint8_t(magic[i]) | 0x20))
        {
            DebugPrintf("CMaterial: Error - %s is no compressed texture!\n", reference.GetPath().c_str());
            return false;
        }
    }
    // The structure's size is word 0 and the pixel format's size is word 18, at byte 4 + 72 = 76.
    // If either differs, the file is read with the short layout.
    const bool full = file.size >= FULL_COMPRESSED_LAYOUT.dataOffset && ReadU32(bytes + 4) == FULL_HEADER_SIZE &&
                      ReadU32(bytes + 4 + 18 * 4) == FULL_PIXEL_FORMAT_SIZE;
    const CompressedLayout& layout = full ? FULL_COMPRESSED_LAYOUT : SHORT_COMPRESSED_LAYOUT;
    // The pixel-format words from the flags on: flags, code, bits, red, green, blue, alpha.
    const uint8_t* format = bytes + 4 + layout.pixelFlagsWord * 4;
    // The words used below, 1 to 3 and 6, sit at the same place in both layouts. Only the pixel
    // format and the data move.
    uint32_t header[COMPRESSED_HEADER_WORDS];
    for (uint32_t i = 0; i < COMPRESSED_HEADER_WORDS; ++i)
        header[i] = ReadU32(bytes + 4 + i * 4);
    const uint32_t pixelFlags = ReadU32(format);
    const uint32_t height = header[2];
    const uint32_t width = header[3];
    // The full header's level count counts only when its flags say it is there.
    const uint32_t levelCount =
        full && !(header[1] & FULL_HEADER_MIPMAP_COUNT_FLAG) ? 1 : std::max<uint32_t>(header[6], 1);

    struct Code
    {
        char name[5];
        uint32_t flags;
        uint32_t bits;
    };
    // The last column is bits per pixel: dxt1 packs 16 pixels into 8 bytes, which is 4 bits each,
    // and the others use 16 bytes, which is 8.
    static const Code codes[] = {
        {"dxt1", BITMAP_DXT1, 4}, {"dxt2", BITMAP_DXT2, 8}, {"dxt3", BITMAP_DXT3, 8},
        {"dxt4", BITMAP_DXT4, 8}, {"dxt5", BITMAP_DXT5, 8},
    };
    uint32_t creationFlags = 0;
    // The file's own value stands only for plain pixels, where 8, 16, 24 and 32 are accepted. A
    // known code replaces it with the table's.
    uint32_t bits = ReadU32(format + 8);
    uint32_t blockBytes = 0;
    if (pixelFlags & COMPRESSED_FOURCC_FLAG)
    {
        // The four characters have no closing zero, so they are compared by length and not as a
        // string.
        char given[4];
        std::memcpy(given, format + 4, 4);
        // The full header's codes are upper case ("DXT1"); ours stay lower case only.
        if (layout.anyCaseCodes)
            for (char& c : given)
                c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const Code* found = nullptr;
        for (const Code& code : codes)
            if (std::memcmp(given, code.name, 4) == 0)
                found = &code;
        if (found == nullptr)
        {
            DebugPrintf("CMaterial: Error - %s has an unknown four-character code!\n",
                        reference.GetPath().c_str());
            return false;
        }
        creationFlags = found->flags;
        bits = found->bits;
        // A value other than 0 also tells the size loop below to count blocks and not pixels.
        blockBytes = found->flags == BITMAP_DXT1 ? 8 : 16;
    }
    else if (bits == 0 || bits > 32 || bits % 8 != 0)
    {
        DebugPrintf("CMaterial: Error - %s has %u bits per pixel!\n", reference.GetPath().c_str(), bits);
        return false;
    }
    if (width == 0 || height == 0 || levelCount > COMPRESSED_MAX_LEVELS)
    {
        DebugPrintf("CMaterial: Error - %s has a %u x %u image of %u levels!\n", reference.GetPath().c_str(),
                    width, height, levelCount);
        return false;
    }

    // Block levels take 8 or 16 bytes per 4 x 4 block (at least one); plain levels halve to 1 x 1.
    std::vector<uint32_t> offsets(levelCount);
    uint64_t total = 0;
    // Cannot wrap below zero, because the chosen layout's data offset was checked against the file
    // size above.
    const uint64_t available = file.size - layout.dataOffset;
    for (uint32_t level = 0; level < levelCount; ++level)
    {
        const uint64_t levelWidth = std::max<uint64_t>(1, uint64_t(width) >> level);
        const uint64_t levelHeight = std::max<uint64_t>(1, uint64_t(height) >> level);
        // The total so far is where this level starts, so it is stored before the level's own size
        // is added. For a 16 x 4 dxt1 picture with three levels, the sizes are 32, 16 and 8 bytes,
        // the offsets 0, 32 and 48, and the total 56.
        offsets[level] = uint32_t(std::min<uint64_t>(total, available));
        total += blockBytes != 0 ? std::max<uint64_t>(1, (levelWidth + 3) / 4) *
                                       std::max<uint64_t>(1, (levelHeight + 3) / 4) * blockBytes
                                 : levelWidth * levelHeight * bits / 8;
        if (total > available)
        {
            DebugPrintf("CMaterial: Error - %s is cut short!\n", reference.GetPath().c_str());
            return false;
        }
    }

    // The total is no larger than the file, so it fits 32 bits. The data pointer leads into the
    // file buffer, which is freed when this method returns.
    CreateFromLevels(bytes + layout.dataOffset, uint32_t(total), offsets.data(), levelCount, bits / 8, width,
                     height, ReadU32(format + 12), ReadU32(format + 16), ReadU32(format + 20), ReadU32(format + 24),
                     creationFlags,
                     GetFileNameFromPath(reference.GetPath().c_str()));
    return true;
}

// Writes one level of the primary bitmap, as 8-bit indices with a colour map if it is palettized
// and as 32-bit colour otherwise. With bFlip the rows are stored in reverse order.
bool CMaterial::SaveTarga(const char* path, bool bFlip, uint32_t level)
{
    // Pixels that are not in memory are brought back first. The bitmap pointer is fetched after
    // this, since the reload may replace the bitmap.
    if (m_primaryBitmap != nullptr && m_primaryBitmap->GetPixelData() == nullptr)
        ReloadFromSource(nullptr, 1);
    CTextureBitmap* bitmap = m_primaryBitmap;
    if (path == nullptr || bitmap == nullptr || bitmap->GetPixelData() == nullptr ||
        level >= bitmap->GetLevelCount())
    {
        DebugPrintf("CMaterial: Error - %s has no level %u to save!\n", m_name, level);
        return false;
    }

    // Indices are written as they are. Other formats are converted in the bitmap itself, not in a
    // copy, so the material keeps the 32-bit format after the save.
    const bool palettized = (bitmap->GetFlags() & BITMAP_PALETTIZED) != 0;
    if (!palettized &&
        !(bitmap->GetBitsPerPixel() == 32 && bitmap->GetRedMask() == ARGB_RED_MASK &&
          bitmap->GetGreenMask() == ARGB_GREEN_MASK && bitmap->GetBlueMask() == ARGB_BLUE_MASK &&
          bitmap->GetAlphaMask() == ARGB_ALPHA_MASK))
        bitmap->ConvertFormat(32, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK);

    // Sizes and data pointer are read only after the conversion, which can change where the levels
    // lie.
    const uint32_t width = bitmap->GetMipWidth(level);
    const uint32_t height = bitmap->GetMipHeight(level);
    const uint32_t pixelBytes = palettized ? 1 : 4;
    const uint8_t* data = bitmap->GetMipData(level);
    const uint64_t rowBytes = uint64_t(width) * pixelBytes;
    const uint64_t levelSize = rowBytes * height;
    // The header stores sides in 16 bits. The depth is tested again in case the conversion did not
    // take effect, and the last test makes sure the level ends inside the bitmap's data before it
    // is copied.
    if (data == nullptr || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF ||
        (!palettized && bitmap->GetBitsPerPixel() != 32) ||
        uint64_t(data - bitmap->GetPixelData()) + levelSize > bitmap->GetDataSize())
    {
        DebugPrintf("CMaterial: Error - level %u of %s cannot be saved as a Targa!\n", level, m_name);
        return false;
    }

    const uint32_t mapBytes = palettized ? TARGA_PALETTE_ENTRIES * 4 : 0;
    // A palettized 64 x 64 level takes 18 + 1024 + 4096 = 5138 bytes. The zero fill matters:
    // header fields not set below, and colour map entries without a palette colour, are written as
    // 0.
    std::vector<uint8_t> file(TARGA_HEADER_SIZE + mapBytes + size_t(levelSize), 0);
    uint8_t* header = file.data();
    header[1] = palettized ? 1 : 0;
    header[2] = palettized ? TARGA_TYPE_COLOR_MAPPED : TARGA_TYPE_TRUE_COLOR;
    if (palettized)
    {
        // The map is declared with 256 entries of 32 bits whatever the palette holds, in step with
        // mapBytes.
        WriteU16(header + 5, TARGA_PALETTE_ENTRIES);
        header[7] = 32;
    }
    WriteU16(header + 12, width);
    WriteU16(header + 14, height);
    header[16] = palettized ? 8 : 32;
    header[17] = TARGA_DESCRIPTOR;
    if (palettized && bitmap->GetPalette() != nullptr)
    {
        // Colour words in memory order: blue, green, red, alpha.
        const uint32_t count = std::min(bitmap->GetPaletteCount(), TARGA_PALETTE_ENTRIES);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t color = bitmap->GetPalette()[i];
            // The lowest byte goes first: 0x80402010 is stored as 10 20 40 80.
            for (int b = 0; b < 4; ++b)
                file[TARGA_HEADER_SIZE + i * 4 + b] = uint8_t(color >> (8 * b));
        }
    }
    uint8_t* pixels = file.data() + TARGA_HEADER_SIZE + mapBytes;
    for (uint32_t y = 0; y < height; ++y)
    {
        // With a height of 4 and bFlip set, output row 0 comes from row 3 and row 3 from row 0.
        const uint32_t from = bFlip ? height - 1 - y : y;
        std::memcpy(pixels + size_t(y) * rowBytes, data + size_t(from) * rowBytes, size_t(rowBytes));
    }

    if (!WriteFileBeside(path, file))
    {
        DebugPrintf("Error Creating File - Check Path and File Exists!\n");
        return false;
    }
    return true;
}
