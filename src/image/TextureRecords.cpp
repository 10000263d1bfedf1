// The persistent forms of materials and texture bitmaps: the material record (4104 written; 4102 to
// 4104, 4097 to 4101 and 0 read), the bitmap record (2 written, 1 read) and its pixel part, raw or
// LZO1X-1 per level. Records are outside input: every size is checked against the geometry and the
// stream before anything is allocated or decompressed.
#include "image/Material.h"

#include "anim/KeyTracks.h"
#include "app/GameApp.h"
#include "app/Settings.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

constexpr uint16_t BITMAP_RECORD_VERSION = 2;
constexpr uint16_t BITMAP_RECORD_VERSION_BYTES = 1; // stores bytes per pixel
// A 32-bit side halves to 1 within 32 levels, so a longer chain cannot come from real sizes. The
// limit also keeps the per-level tables of ReadPixelData small.
constexpr uint32_t MAX_RECORD_LEVELS = 32;
constexpr uint32_t MAX_RECORD_PALETTE = 256;
// The reduced-texture drop applies only to chains longer than this.
constexpr uint32_t DROP_MIN_LEVELS = 4;
constexpr uint32_t LZO_WORK_MEMORY = 64 * 1024;
constexpr uint32_t OLD_ALPHA_REFERENCE = 0x1E;
// Pixel buffers are allocated this many bytes longer than m_dataSize. The extra bytes are not part
// of the image: they are neither counted in m_dataSize nor stored in a record.
constexpr uint32_t PIXEL_DATA_SLACK = 3;

// The function-local static runs lzo_init once, on first use, and remembers the result. A failed
// start therefore fails every later LZO read and write as well, without a second try.
bool LzoReady()
{
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

// What the bitmap flags say a stored level takes at most per byte of LZO stream: LZO1X output
// grows by at most 255 bytes for every input byte of a run.
constexpr uint64_t LZO_MAX_EXPANSION = 256;

// The size is widened to size_t before the slack is added, so on a 64-bit build a size near the
// 32-bit limit cannot wrap to a tiny buffer. The trailing parentheses zero the whole block, slack
// included.
std::unique_ptr<uint8_t[]> AllocateData(uint32_t dataSize)
{
    return std::unique_ptr<uint8_t[]>(new uint8_t[size_t(dataSize) + PIXEL_DATA_SLACK]());
}

// Why a record's stored bytes did not arrive: the stream ended, or memory for them could not be had.
void LogUnreadPixels(bool bHadMemory, uint64_t bytes, CIOStream& stream)
{
    // Callers pass whether the buffer pointer is set after ReadGrowingArray failed: a null pointer
    // is reported as lack of memory, anything else as a stream that ended early.
    if (bHadMemory)
        DebugPrintf("CTextureBitmap: Error - texture record in '%s' is cut short!\n", stream.GetName().c_str());
    else
        DebugPrintf("CTextureBitmap: Error - no memory for the %llu bytes of the texture record in '%s'!\n",
                    (unsigned long long)bytes, stream.GetName().c_str());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Bitmap record

uint64_t CTextureBitmap::GetLevelByteSize(uint32_t level) const
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the test on level. A side that has
    // shrunk to nothing counts as 1: a 256 x 64 image has 2 x 1 at level 7, because 64 >> 7 is 0.
    const uint64_t width = std::max<uint64_t>(1, level < 32 ? m_width >> level : 0);
    const uint64_t height = std::max<uint64_t>(1, level < 32 ? m_height >> level : 0);
    // DXT stores whole 4 x 4 blocks, so the sides are rounded up to blocks. A 256 x 64 DXT1 level
    // takes 64 * 16 * 8 = 8192 bytes, and a 2 x 1 level still takes one full block of 8.
    if (m_flags & BITMAP_DXT_FORMATS)
        return ((width + 3) / 4) * ((height + 3) / 4) * ((m_flags & BITMAP_DXT1) ? 8 : 16);
    return width * height * m_bitsPerPixel / 8;
}

// Tests the header fields against each other, before ReadPixelData allocates, seeks or indexes by
// them. The first mismatch names the reason in the log. An empty image passes if its fields agree:
// sides of 0 need a level-0 size of 0 and log2 values of -1.
bool CTextureBitmap::IsRecordGeometrySound() const
{
    const char* why = nullptr;
    // The order matters: the level-0 product is formed only after bits per pixel is known to be 0,
    // 8, 16, 24 or 32. The log2 values are rounded down, so a side of 256 needs 8 and a side of
    // 100 needs 6.
    if (m_levelCount > MAX_RECORD_LEVELS)
        why = "too many levels";
    else if (m_bitsPerPixel > 32 || m_bitsPerPixel % 8 != 0)
        why = "bits per pixel";
    else if (uint64_t(m_width) * m_height * m_bitsPerPixel / 8 != m_level0Size)
        why = "level-0 size";
    else if (m_log2Width != int32_t(std::bit_width(m_width)) - 1 ||
             m_log2Height != int32_t(std::bit_width(m_height)) - 1)
        why = "log2 sizes";
    else if (m_dataSize != 0 &&
             (m_levelCount == 0 || m_width == 0 || m_height == 0 || m_dataSize < m_level0Size))
        why = "data size";
    if (why == nullptr)
        return true;
    DebugPrintf(
        "CTextureBitmap: Error - bad texture record (%s): %u x %u, %u bits, %u levels, %u of %u bytes!\n",
        why, m_width, m_height, m_bitsPerPixel, m_levelCount, m_level0Size, m_dataSize);
    return false;
}

// Common exit for a refused pixel part. It returns false in every case, so a caller can clean up
// and report failure in one statement.
bool CTextureBitmap::FailPixelRead()
{
    ReleasePixelStorage();
    m_flags |= BITMAP_NO_PIXELS;
    // A refused record's sizes describe nothing: none of them may address the empty bitmap.
    m_width = m_height = 0;
    // This is what bit_width(0) - 1 gives, so the emptied bitmap still agrees with the log2 test
    // in IsRecordGeometrySound.
    m_log2Width = m_log2Height = -1;
    m_levelCount = 0;
    m_level0Size = m_dataSize = 0;
    return false;
}

// Deep copy: pixels, level offsets and palette get their own memory, so either bitmap may be
// changed or destroyed afterwards. The asset type and the identity are not copied. Copying onto
// itself must return early, because the release below would drop the very data to be copied.
void CTextureBitmap::CopyFrom(const CTextureBitmap& other)
{
    if (&other == this)
        return;
    ReleasePixelStorage();
    m_width = other.m_width;
    m_height = other.m_height;
    m_bitsPerPixel = other.m_bitsPerPixel;
    m_redMask = other.m_redMask;
    m_greenMask = other.m_greenMask;
    m_blueMask = other.m_blueMask;
    m_alphaMask = other.m_alphaMask;
    m_flags = other.m_flags;
    m_log2Width = other.m_log2Width;
    m_log2Height = other.m_log2Height;
    m_levelCount = other.m_levelCount;
    m_level0Size = other.m_level0Size;
    m_dataSize = other.m_dataSize;
    if (other.m_pixelData != nullptr)
    {
        // Only m_dataSize bytes are copied; the slack behind them keeps the zeros from
        // AllocateData.
        m_pixelData = AllocateData(m_dataSize);
        std::memcpy(m_pixelData.get(), other.m_pixelData.get(), m_dataSize);
    }
    if (other.m_levelOffsets != nullptr && m_levelCount != 0)
    {
        m_levelOffsets.reset(new uint32_t[m_levelCount]);
        std::copy(other.m_levelOffsets.get(), other.m_levelOffsets.get() + m_levelCount,
                  m_levelOffsets.get());
    }
    if (other.m_palette != nullptr && other.m_paletteCount != 0)
    {
        m_paletteCount = other.m_paletteCount;
        m_palette.reset(new uint32_t[m_paletteCount]);
        std::copy(other.m_palette.get(), other.m_palette.get() + m_paletteCount, m_palette.get());
    }
}

// Exchanges the same fields that CopyFrom copies, but by swapping the owning pointers, so no pixel
// is copied and nothing is allocated. A field added to the image must be added here too, or
// RereadRecord would leave it behind when it restores the old picture.
void CTextureBitmap::SwapImage(CTextureBitmap& other)
{
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_bitsPerPixel, other.m_bitsPerPixel);
    std::swap(m_redMask, other.m_redMask);
    std::swap(m_greenMask, other.m_greenMask);
    std::swap(m_blueMask, other.m_blueMask);
    std::swap(m_alphaMask, other.m_alphaMask);
    std::swap(m_flags, other.m_flags);
    std::swap(m_log2Width, other.m_log2Width);
    std::swap(m_log2Height, other.m_log2Height);
    std::swap(m_levelCount, other.m_levelCount);
    std::swap(m_level0Size, other.m_level0Size);
    std::swap(m_dataSize, other.m_dataSize);
    std::swap(m_pixelData, other.m_pixelData);
    std::swap(m_levelOffsets, other.m_levelOffsets);
    std::swap(m_palette, other.m_palette);
    std::swap(m_paletteCount, other.m_paletteCount);
}

// Replaces the picture from a record, or leaves the bitmap as it was. The old image is moved into
// a local bitmap, the record is read into the emptied one, and a failed read swaps the old image
// back.
bool CTextureBitmap::RereadRecord(CIOStream& stream)
{
    // What the bitmap holds waits aside until the record has been read in full.
    CTextureBitmap kept;
    kept.SwapImage(*this);
    // The read looks at the flags for a top level dropped before.
    m_flags = kept.m_flags;
    // SwapImage does not carry these two, so they are saved by hand and put back if the read
    // fails.
    const uint16_t type = m_assetType;
    const CHashID identity = m_identity;
    // A record that brings no pixels in place of a picture (an unknown packing reads as no pixels)
    // is no picture either: the one the bitmap holds, and may still draw, stays.
    if (ReadRecord(stream) && (m_pixelData != nullptr || kept.m_dataSize == 0))
        return true;
    // The second swap hands whatever was read so far to the local bitmap, which frees it on
    // return.
    SwapImage(kept);
    m_assetType = type;
    m_identity = identity;
    return false;
}

// One field list serves both directions, so the order of the calls is the record's layout:
// reserved words, version, packing code, geometry, optional palette, then the pixel part. Writing
// always produces the current version with raw pixels.
bool CTextureBitmap::Serialize(CIOStream& stream, bool bWrite)
{
    bool hadDropped = false;
    if (!bWrite)
    {
        ReleasePixelStorage();
        // Taken now because the flags read from the record overwrite m_flags further down.
        hadDropped = (m_flags & BITMAP_TOP_LEVEL_DROPPED) != 0;
    }

    uint32_t reserved[3] = {0, 0, 0};
    bool ok = SerializeUInt32(reserved[0], stream, bWrite) && SerializeUInt32(reserved[1], stream, bWrite);
    // The third word is ignored on read: a record that ends here fails on the version below.
    ok = ok && (SerializeUInt32(reserved[2], stream, bWrite) || !bWrite);
    uint16_t version = BITMAP_RECORD_VERSION;
    uint16_t code = TEXTURE_CODE_RAW;
    ok = ok && SerializeUInt16(version, stream, bWrite) && SerializeUInt16(code, stream, bWrite);

    if (ok && (version == BITMAP_RECORD_VERSION || version == BITMAP_RECORD_VERSION_BYTES))
    {
        // Bits and masks pass through locals, so the members change only once the whole fixed
        // header has arrived, and the older unit can be converted first: 4 bytes become 32 bits.
        uint32_t bits = m_bitsPerPixel;
        uint32_t masks[4] = {m_redMask, m_greenMask, m_blueMask, m_alphaMask};
        ok = SerializeUInt32(m_width, stream, bWrite) && SerializeUInt32(m_height, stream, bWrite) &&
             SerializeUInt32(bits, stream, bWrite) && SerializeUInt32Array(masks, 4, stream, bWrite) &&
             SerializeUInt32(m_flags, stream, bWrite) && SerializeUInt32(m_log2Width, stream, bWrite) &&
             SerializeUInt32(m_log2Height, stream, bWrite) && SerializeUInt32(m_levelCount, stream, bWrite) &&
             SerializeUInt32(m_level0Size, stream, bWrite) && SerializeUInt32(m_dataSize, stream, bWrite);
        if (ok && !bWrite)
        {
            // Version 1 counts bytes; more than four per pixel is no pixel format.
            if (version == BITMAP_RECORD_VERSION_BYTES)
                bits = bits <= 4 ? bits * 8 : std::numeric_limits<uint32_t>::max();
            // An impossible byte count arrives here as the largest 32-bit value, which
            // IsRecordGeometrySound refuses as more than 32 bits.
            m_bitsPerPixel = bits;
            m_redMask = masks[0];
            m_greenMask = masks[1];
            m_blueMask = masks[2];
            m_alphaMask = masks[3];
        }
        // When reading, m_flags already holds the record's own flags, so the stream decides
        // whether a palette follows. When writing, a palettized bitmap without a palette still
        // stores a count of 0, which keeps the layout readable.
        if (ok && (m_flags & BITMAP_PALETTIZED))
        {
            uint32_t count = bWrite && m_palette != nullptr ? m_paletteCount : 0;
            ok = SerializeUInt32(count, stream, bWrite);
            if (ok && !bWrite)
            {
                // The count is checked before the allocation, since it comes straight from the
                // stream.
                if (count > MAX_RECORD_PALETTE)
                {
                    DebugPrintf("CTextureBitmap: Error - bad texture record (palette of %u colours)!\n",
                                count);
                    return FailPixelRead();
                }
                m_paletteCount = count;
                m_palette.reset(count != 0 ? new uint32_t[count]() : nullptr);
            }
            ok = ok && (count == 0 || SerializeUInt32Sequence(m_palette.get(), count, stream, bWrite));
        }
    }

    if (bWrite)
        return ok && WritePixelData(stream, TEXTURE_CODE_RAW);
    if (!ok)
    {
        DebugPrintf("CTextureBitmap: Error - texture record in '%s' is cut short!\n",
                    stream.GetName().c_str());
        return FailPixelRead();
    }
    // A bitmap that lost its top level before loses it again even if the switch is now off, so its
    // size does not jump on a reread. A record already marked as dropped was stored reduced and
    // must not shrink a second time.
    const bool drop = (IsReducedTextureSwitchOn() || hadDropped) && !(m_flags & BITMAP_TOP_LEVEL_DROPPED);
    const bool read = ReadPixelData(stream, drop, code);
    // Set once a drop was asked for, even if the chain was too short to lose a level; the next
    // read of this bitmap then asks for it again.
    if (drop)
        m_flags |= BITMAP_TOP_LEVEL_DROPPED;
    return read;
}

// Reads the levels that follow a header; the geometry, flags and data size must already be in the
// members. Serialize and CMaterial::ReadOldRecord both end here. True does not promise pixels: an
// unknown packing and an empty raw part also return true, so callers that need a picture test
// m_pixelData.
bool CTextureBitmap::ReadPixelData(CIOStream& stream, bool bDropTopLevel, uint16_t compressionCode)
{
    m_flags |= BITMAP_FROM_RECORD;
    // The palette came with the header; only the levels are replaced.
    m_pixelData.reset();
    m_levelOffsets.reset();

    if (compressionCode == TEXTURE_CODE_NO_PIXELS)
        return FailPixelRead();
    if (compressionCode != TEXTURE_CODE_RAW && compressionCode != TEXTURE_CODE_LZO)
    {
        DebugPrintf("CMaterial: Unknown Texture Compression Format!\n");
        m_flags |= BITMAP_NO_PIXELS;
        return true;
    }
    // A raw part of no bytes is nothing at all, whatever the header said.
    if (compressionCode == TEXTURE_CODE_RAW && m_dataSize == 0)
        return true;
    // Everything below sizes tables, buffers and seeks from these fields, so the test has to come
    // first.
    if (!IsRecordGeometrySound())
        return FailPixelRead();

    // The raw layout is one 32-bit offset per level, counted from the start of the pixels,
    // followed by m_dataSize bytes of pixels.
    if (compressionCode == TEXTURE_CODE_RAW)
    {
        // A stream that cannot tell its size is not asked: the pixels are read in pieces below.
        if (stream.KnowsSize() && uint64_t(m_dataSize) + uint64_t(m_levelCount) * 4 > stream.GetBytesLeft())
        {
            DebugPrintf("CTextureBitmap: Error - bad texture record (%u bytes of pixels, fewer in '%s')!\n",
                        m_dataSize, stream.GetName().c_str());
            return FailPixelRead();
        }
        // The stored offsets count from the old largest level, so they are skipped and rebuilt
        // here for levels that follow each other without gaps.
        if (bDropTopLevel && m_levelCount > DROP_MIN_LEVELS)
        {
            const uint32_t oldLevel0 = DropTopLevel();
            m_levelOffsets.reset(new uint32_t[m_levelCount]());
            uint64_t total = 0;
            for (uint32_t level = 0; level < m_levelCount; ++level)
            {
                // The clamp keeps the running total within 32 bits. A level with any bytes whose
                // offset was clamped then fails the bounds check below.
                m_levelOffsets[level] = uint32_t(std::min<uint64_t>(total, m_dataSize));
                total += GetLevelByteSize(level);
            }
            // The old offset table (one entry more than the new one) and the old largest level.
            const uint64_t skip = uint64_t(oldLevel0) + uint64_t(m_levelCount) * 4 + 4;
            // Seek takes a signed 32-bit distance, and a larger value would turn negative. With
            // five stored levels, four remain after the drop, so the table part of the skip is 4 *
            // 4 + 4 = 20 bytes.
            if (skip > uint64_t(std::numeric_limits<int32_t>::max()) ||
                !stream.Seek(int32_t(skip), STREAM_SEEK_CURRENT))
                return FailPixelRead();
        }
        else
        {
            m_levelOffsets.reset(new uint32_t[m_levelCount]());
            if (!SerializeUInt32Sequence(m_levelOffsets.get(), m_levelCount, stream, false))
                return FailPixelRead();
        }
        // Offsets read from the stream can hold any value, so each level must end inside the pixel
        // data. The sum is made in 64 bits: in 32 bits an offset of 4294967295 plus 4 would wrap
        // to 3 and pass.
        for (uint32_t level = 0; level < m_levelCount; ++level)
        {
            if (uint64_t(m_levelOffsets[level]) + GetLevelByteSize(level) > m_dataSize)
            {
                DebugPrintf("CTextureBitmap: Error - bad texture record (level %u at %u outside %u bytes)!\n",
                            level, m_levelOffsets[level], m_dataSize);
                return FailPixelRead();
            }
        }
        if (!ReadGrowingArray(m_pixelData, 1, m_dataSize, PIXEL_DATA_SLACK, stream))
        {
            LogUnreadPixels(m_pixelData != nullptr, m_dataSize, stream);
            return FailPixelRead();
        }
        // The flags came from the record and may carry this mark, so it is cleared once the pixels
        // are really in memory.
        m_flags &= ~BITMAP_NO_PIXELS;
        return true;
    }

    // LZO1X: the table of end positions, then each level compressed on its own, largest first.
    std::vector<uint32_t> ends(m_levelCount);
    if (m_levelCount != 0 && !SerializeUInt32Sequence(ends.data(), m_levelCount, stream, false))
    {
        DebugPrintf("CTextureBitmap: Error - texture record in '%s' is cut short!\n",
                    stream.GetName().c_str());
        return FailPixelRead();
    }
    // The ends must not decrease, or the block lengths formed below by subtraction would wrap.
    // Ends of 900, 1200, 1300, 1350 and 1370 stand for blocks of 900, 300, 100, 50 and 20 bytes.
    for (uint32_t i = 0; i < ends.size(); ++i)
    {
        if ((i > 0 && ends[i] < ends[i - 1]) || (stream.KnowsSize() && ends[i] > stream.GetBytesLeft()))
        {
            DebugPrintf("CTextureBitmap: Error - bad texture record (LZO level %u ends at %u)!\n", i,
                        ends[i]);
            return FailPixelRead();
        }
    }
    uint32_t previousEnd = 0;
    // Skipping the first block leaves the stream at the second. Its end becomes the start of the
    // next block and its entry is removed, so the table lines up with the new level numbers. In
    // the example above previousEnd becomes 900 and the table starts at 1200.
    if (bDropTopLevel && m_levelCount > DROP_MIN_LEVELS)
    {
        if (ends[0] > uint32_t(std::numeric_limits<int32_t>::max()) ||
            !stream.Seek(int32_t(ends[0]), STREAM_SEEK_CURRENT))
            return FailPixelRead();
        previousEnd = ends[0];
        ends.erase(ends.begin());
        DropTopLevel();
    }
    // An empty table has no last entry, so ends.back() below must not be reached without levels.
    if (m_levelCount == 0)
        return FailPixelRead();

    // Every level decompresses to exactly its size, one after the other, all inside the data size,
    // which can be no larger than the stream could produce.
    uint64_t needed = 0;
    for (uint32_t level = 0; level < m_levelCount; ++level)
        needed += GetLevelByteSize(level);
    // The ends still count from the first stored block, so a skipped one is subtracted: 1370 - 900
    // leaves 470 bytes to read. Those allow a data size of at most 470 * 256 + 4096 = 124416
    // bytes, so a small record cannot ask for a huge buffer.
    const uint64_t compressed = uint64_t(ends.back()) - previousEnd;
    if (needed > m_dataSize || m_dataSize > compressed * LZO_MAX_EXPANSION + 4096)
    {
        DebugPrintf("CTextureBitmap: Error - bad texture record (%u bytes from %llu LZO bytes)!\n",
                    m_dataSize, (unsigned long long)compressed);
        return FailPixelRead();
    }
    if (!LzoReady())
        return FailPixelRead();
    // Every block arrives before the pixels are sized from them: a stream that cannot tell its size
    // may claim blocks it does not hold.
    std::unique_ptr<uint8_t[]> blocks;
    if (!ReadGrowingArray(blocks, 1, compressed, 0, stream))
    {
        LogUnreadPixels(blocks != nullptr, compressed, stream);
        return FailPixelRead();
    }
    m_levelOffsets.reset(new uint32_t[m_levelCount]());
    m_pixelData = AllocateData(m_dataSize);
    const uint8_t* block = blocks.get();
    uint32_t total = 0;
    for (uint32_t level = 0; level < m_levelCount; ++level)
    {
        const uint32_t length = ends[level] - previousEnd;
        previousEnd = ends[level];
        const uint32_t levelSize = uint32_t(GetLevelByteSize(level));
        m_levelOffsets[level] = total;
        // Goes in as the room for this level and comes back as the bytes written. Limiting it to
        // the level's own size keeps a bad block from running into the next level's pixels, so it
        // must be set anew on each pass.
        lzo_uint produced = levelSize;
        const int result = length == 0 ? LZO_E_INPUT_OVERRUN
                                       : lzo1x_decompress_safe(block, length, m_pixelData.get() + total,
                                                               &produced, nullptr);
        // A clean result code is not enough: a block that unpacks to fewer bytes would leave part
        // of the level at zero.
        if (result != LZO_E_OK || produced != levelSize)
        {
            DebugPrintf("CTextureBitmap: Error - LZO level %u is corrupt (code %d, %lu of %u bytes)!\n",
                        level, result, (unsigned long)produced, levelSize);
            return FailPixelRead();
        }
        total += levelSize;
        block += length;
    }
    for (uint32_t level = 0; level < m_levelCount; ++level)
    {
        if (uint64_t(m_levelOffsets[level]) + GetLevelByteSize(level) > m_dataSize)
        {
            DebugPrintf("CTextureBitmap: Error - bad texture record (level %u at %u outside %u bytes)!\n",
                        level, m_levelOffsets[level], m_dataSize);
            return FailPixelRead();
        }
    }
    m_flags &= ~BITMAP_NO_PIXELS;
    return true;
}

// Writes the part that ReadPixelData reads back for the same code. The code itself and the
// geometry belong to the header, which the caller writes.
bool CTextureBitmap::WritePixelData(CIOStream& stream, uint16_t compressionCode)
{
    // Runs before the size checks because it may change what there is to write. The comparison
    // asks for all the bits of CREATE_IMPORT, not just one of them.
    if (m_levelCount > 1 && (m_flags & CREATE_IMPORT) == CREATE_IMPORT && !(m_flags & BITMAP_MIPS_BUILT))
        BuildMipLevels();
    if (compressionCode == TEXTURE_CODE_NO_PIXELS)
        return true;
    // The reader takes nothing from the stream for a raw part of zero bytes, so nothing may be
    // written here, not even the offset table.
    if (m_dataSize == 0 && compressionCode != TEXTURE_CODE_LZO)
        return true;
    if (m_pixelData == nullptr || m_levelOffsets == nullptr || m_levelCount == 0 ||
        m_levelCount > MAX_RECORD_LEVELS)
    {
        DebugPrintf("CTextureBitmap: Error - %u x %u bitmap has no pixel data to write!\n", m_width,
                    m_height);
        return false;
    }

    if (compressionCode != TEXTURE_CODE_LZO)
        return SerializeUInt32Sequence(m_levelOffsets.get(), m_levelCount, stream, true) &&
               SerializeByteArray(m_pixelData.get(), m_dataSize, stream, true);

    // The reader unpacks the levels one after the other, each at its own size: a chain whose levels
    // overlap in the pixel data (more levels than its sides halve through) cannot come back so.
    uint64_t needed = 0;
    for (uint32_t level = 0; level < m_levelCount; ++level)
        needed += GetLevelByteSize(level);
    if (needed > m_dataSize)
    {
        DebugPrintf("CTextureBitmap: Error - the %u levels of a %u x %u bitmap take %llu bytes, more than its %u "
                    "bytes of pixel data; they are not packed!\n",
                    m_levelCount, m_width, m_height, (unsigned long long)needed, m_dataSize);
        return false;
    }
    if (!LzoReady())
        return false;
    // The vector is counted in lzo_align_t units, rounded up, which gives the compressor work
    // memory that is both large enough and suitably aligned.
    std::vector<lzo_align_t> work(
        (std::max<size_t>(LZO_WORK_MEMORY, LZO1X_1_MEM_COMPRESS) + sizeof(lzo_align_t) - 1) /
        sizeof(lzo_align_t));
    std::vector<uint32_t> ends;
    std::vector<uint8_t> packed;
    for (uint32_t level = 0; level < m_levelCount; ++level)
    {
        // A level's own size: a quarter of the one before only while both sides halve and no side
        // falls inside one compressed block.
        const uint64_t levelSize = GetLevelByteSize(level);
        // Levels are taken from where the offset table puts them, so gaps between them in memory
        // do not reach the packed data.
        const uint32_t offset = m_levelOffsets[level];
        if (uint64_t(offset) + levelSize > m_dataSize)
        {
            DebugPrintf("CTextureBitmap: Error - level %u lies outside the %u bytes of pixel data!\n", level,
                        m_dataSize);
            return false;
        }
        const size_t start = packed.size();
        // LZO can make incompressible data longer, so room for the worst case is reserved first: a
        // level of 4096 bytes gets 4096 + 256 + 67 = 4419. The unused tail is cut off after
        // compression.
        packed.resize(start + levelSize + levelSize / 16 + 64 + 3);
        // Cleared for each level, so nothing left over from the level before can influence the
        // packed bytes.
        std::fill(work.begin(), work.end(), lzo_align_t{});
        lzo_uint length = 0;
        if (lzo1x_1_compress(m_pixelData.get() + offset, levelSize, packed.data() + start, &length,
                             work.data()) != LZO_E_OK)
            return false;
        packed.resize(start + length);
        // The table holds running end positions, not lengths, as the reader expects: blocks of 900
        // and 300 bytes give 900 and 1200.
        ends.push_back(uint32_t(packed.size()));
    }
    // The table must precede the blocks, and its values are known only after the last level is
    // packed. Packing into memory first also means that a level that fails to compress leaves no
    // half-written pixel part.
    return SerializeUInt32Sequence(ends.data(), uint32_t(ends.size()), stream, true) &&
           (packed.empty() || SerializeByteArray(packed.data(), uint32_t(packed.size()), stream, true));
}

// ---------------------------------------------------------------------------------------------
// Material record

bool CMaterial::WriteRecord(CIOStream& stream)
{
    // Checked before the first word goes out, so a material without a bitmap leaves the stream
    // untouched.
    if (m_primaryBitmap == nullptr)
    {
        DebugPrintf("CMaterial: Error - %s has no bitmap to write!\n", m_name);
        return false;
    }
    uint16_t version = MATERIAL_VERSION;
    uint32_t cubemapFlag = m_cubemap != nullptr ? 1 : 0;
    bool ok = SerializeUInt16(version, stream, true) && SerializeUInt32(m_extraWord, stream, true) &&
              SerializeUInt32(cubemapFlag, stream, true);
    // Faces are stored in order without an index, so a gap could not be expressed in the record
    // and a missing face fails the write.
    for (int face = 0; ok && cubemapFlag && face < CUBEMAP_FACE_COUNT; ++face)
    {
        CTextureBitmap* bitmap = m_cubemap->GetFace(face);
        if (bitmap == nullptr)
        {
            DebugPrintf("CMaterial: Error - cube face %d of %s is missing!\n", face, m_name);
            return false;
        }
        ok = bitmap->WriteRecord(stream, false, !bitmap->GetID().IsSet());
    }

    // The word tells the reader whether key tracks follow. From the name on, the order here must
    // match ReadBody field by field, with the primary bitmap last.
    uint32_t keyTrackFlag = m_keyTracks != nullptr ? 1 : 0;
    ok = ok && SerializeByteArray(m_name, MATERIAL_NAME_SIZE, stream, true) &&
         SerializeUInt32(m_materialFlags, stream, true) && SerializeUInt32(m_renderFlags, stream, true) &&
         SerializeUInt32(m_mipMapBias, stream, true) && SerializeUInt32(m_secondaryBlend, stream, true) &&
         SerializeUInt32(m_opacity, stream, true) && SerializeUInt32(m_extraValue, stream, true) &&
         SerializeUInt32(keyTrackFlag, stream, true) &&
         (!keyTrackFlag || m_keyTracks->Serialize(stream, true));
    // A record whose bitmap could not be written is not a record: the failure is the writer's.
    return ok && m_primaryBitmap->WriteRecord(stream, false, !m_primaryBitmap->GetID().IsSet());
}

bool CMaterial::ReadBody(CIOStream& stream)
{
    bool ok = SerializeByteArray(m_name, MATERIAL_NAME_SIZE, stream, false);
    // The stored name may fill all its bytes. The terminator is set even after a failed read,
    // because the caller prints the name in its error message.
    m_name[MATERIAL_NAME_SIZE - 1] = '\0';
    ok = ok && SerializeUInt32(m_materialFlags, stream, false) &&
         SerializeUInt32(m_renderFlags, stream, false) && SerializeUInt32(m_mipMapBias, stream, false) &&
         SerializeUInt32(m_secondaryBlend, stream, false) && SerializeUInt32(m_opacity, stream, false);
    if (ok && m_opacity < 0.0f)
        m_opacity = 1.0f;
    uint32_t keyTrackFlag = 0;
    ok = ok && SerializeUInt32(m_extraValue, stream, false) && SerializeUInt32(keyTrackFlag, stream, false);
    if (ok && keyTrackFlag != 0)
    {
        m_keyTracks = new CNodeKeyTracks();
        ok = m_keyTracks->Serialize(stream, false);
    }
    return ok;
}

// Reads any supported version into this material. False means that the version could not be read
// or is too new; a body that is cut short is logged and the call still returns true, with the
// flags brought up to date.
bool CMaterial::ReadRecord(CIOStream& stream)
{
    DeleteKeyTracks();
    uint16_t version = 0;
    if (!SerializeUInt16(version, stream, false))
        return false;
    if (version > MATERIAL_VERSION)
    {
        // The box names no file: one read from a file is the file's, which its reader may say itself.
        ShowFileMessageBox(stream.GetName().c_str(), "Texture Version is too new for this build!", "Version Waring");
        return false;
    }

    if (version < MATERIAL_VERSION_CURRENT_BODY)
    {
        ReadOldRecord(stream, version);
    }
    else
    {
        bool ok = true;
        // Each version adds words in front of the body, so they are read only where the version
        // has them. An older record leaves the cubemap flag at 0 and goes straight to the body.
        if (version == MATERIAL_VERSION)
            ok = SerializeUInt32(m_extraWord, stream, false);
        uint32_t cubemapFlag = 0;
        if (version >= MATERIAL_VERSION_CUBEMAP)
            ok = ok && SerializeUInt32(cubemapFlag, stream, false);
        if (ok && cubemapFlag != 0)
        {
            if (m_cubemap == nullptr)
                m_cubemap = new CCubemap();
            for (int slot = MATERIAL_SLOT_FIRST_FACE; slot < MATERIAL_SLOT_COUNT; ++slot)
                LoadBitmapSlot(slot, stream);
        }
        ok = ok && ReadBody(stream);
        if (ok)
            LoadBitmapSlot(MATERIAL_SLOT_PRIMARY, stream);
        else
            DebugPrintf("CMaterial: Error - material record of %s in '%s' is cut short!\n", m_name,
                        stream.GetName().c_str());
    }

    // In these versions the material's flag word also held the bitmap's flags. ReadOldRecord
    // copies them to the bitmap, so they can be cleared only after it has run.
    if (version < MATERIAL_VERSION_CUBEMAP)
        m_materialFlags &= ~MATERIAL_OLD_BITMAP_FLAGS;
    // WriteRecord stores only the newest version, so a material read from an older record counts
    // as a current one from here on.
    m_version = MATERIAL_VERSION;
    UpdateRenderFlags();
    return true;
}

// In these versions the bitmap has no record of its own: its geometry is mixed with the material's
// fields, and its levels follow directly. The method fills both objects, then hands the levels to
// ReadPixelData.
bool CMaterial::ReadOldRecord(CIOStream& stream, uint16_t version)
{
    if (m_primaryBitmap != nullptr)
    {
        m_primaryBitmap->FreePixelData();
    }
    else
    {
        m_primaryBitmap = new CTextureBitmap();
        m_primaryBitmap->SetOwner(this);
    }
    CTextureBitmap& bitmap = *m_primaryBitmap;

    uint16_t code = TEXTURE_CODE_RAW;
    bool ok = SerializeUInt16(code, stream, false);
    bool hasFields = true;
    // Newer versions put more fields in front of the older ones, so the cases fall through: 4101
    // reads its key tracks, then the three words of 4100, then the fields shared with 4099 and
    // 4098.
    switch (version)
    {
    case 4101:
    {
        uint32_t keyTrackFlag = 0;
        ok = ok && SerializeUInt32(keyTrackFlag, stream, false);
        if (ok && keyTrackFlag != 0)
        {
            m_keyTracks = new CNodeKeyTracks();
            ok = m_keyTracks->Serialize(stream, false);
        }
    }
        [[fallthrough]];
    case 4100:
        ok = ok && SerializeUInt32(m_renderFlags, stream, false) &&
             SerializeUInt32(m_mipMapBias, stream, false) && SerializeUInt32(m_secondaryBlend, stream, false);
        [[fallthrough]];
    case 4099:
    case 4098:
    {
        // Read only to move the stream past it; the name is not kept.
        std::string sourceName;
        ok = ok && SerializeUInt32(m_opacity, stream, false) &&
             SerializeUInt32(m_extraValue, stream, false) && SerializeCString(sourceName, stream, false);
        break;
    }
    case 0:
    case 4097:
        break;
    default:
        DebugPrintf("CMaterial: Unknown Texture Data Format!\n");
        hasFields = false;
        break;
    }

    if (ok && hasFields)
    {
        ok = SerializeBytes(m_name, MATERIAL_NAME_SIZE, stream, false);
        m_name[MATERIAL_NAME_SIZE - 1] = '\0';
        uint32_t bytesPerPixel = 0;
        // These words have no member to go to, but must still be read to keep the stream in step.
        // The same two slots are reused because their values do not matter.
        uint32_t ignored[2] = {0, 0};
        uint32_t masks[4] = {0, 0, 0, 0};
        ok = ok && SerializeUInt32(bitmap.m_width, stream, false) &&
             SerializeUInt32(bitmap.m_height, stream, false) &&
             SerializeUInt32(bytesPerPixel, stream, false) && SerializeUInt32(ignored[0], stream, false) &&
             SerializeUInt32Array(masks, 4, stream, false) &&
             SerializeUInt32(m_materialFlags, stream, false) && SerializeUInt32(ignored[0], stream, false) &&
             SerializeUInt32(ignored[1], stream, false) &&
             SerializeUInt32(bitmap.m_log2Width, stream, false) &&
             SerializeUInt32(bitmap.m_log2Height, stream, false) &&
             SerializeUInt32(bitmap.m_levelCount, stream, false) &&
             SerializeUInt32(bitmap.m_level0Size, stream, false) &&
             SerializeUInt32(bitmap.m_dataSize, stream, false) &&
             SerializeUInt32(ignored[0], stream, false) && SerializeUInt32(ignored[1], stream, false);
        // As in version 1 of the bitmap record, the stored value counts bytes: 2 becomes 16 bits,
        // and anything above 4 becomes a value that the geometry check refuses.
        bitmap.m_bitsPerPixel = bytesPerPixel <= 4 ? bytesPerPixel * 8 : std::numeric_limits<uint32_t>::max();
        bitmap.m_redMask = masks[0];
        bitmap.m_greenMask = masks[1];
        bitmap.m_blueMask = masks[2];
        bitmap.m_alphaMask = masks[3];
    }

    if (m_opacity < 0.0f)
        m_opacity = 1.0f;
    // Must be set before the pixels are read, because GetLevelByteSize looks at the DXT bits to
    // size each level.
    bitmap.m_flags = m_materialFlags & MATERIAL_OLD_BITMAP_FLAGS;
    // A record without a blend mode becomes an alpha-tested one with a fixed reference value. The
    // old reference bits are masked out first, since OR alone would mix the two values.
    if ((m_renderFlags & RENDER_BLEND_MODE) == 0)
    {
        m_renderFlags =
            (m_renderFlags & ~RENDER_ALPHA_REFERENCE) | BLEND_MODE_ALPHA_TEST | OLD_ALPHA_REFERENCE;
        if (m_renderFlags & RENDER_HAS_ALPHA)
            m_materialFlags |= MATERIAL_TWO_SIDED;
    }
    if (!ok)
    {
        DebugPrintf("CMaterial: Error - material record of %s in '%s' is cut short!\n", m_name,
                    stream.GetName().c_str());
        bitmap.FailPixelRead();
        return false;
    }
    return bitmap.ReadPixelData(stream, IsReducedTextureSwitchOn(), code);
}
