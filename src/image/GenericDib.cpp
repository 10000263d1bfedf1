/*
 * Decodes BMP, Targa and TIFF bytes into a bitmap section and then blits, stretches, draws, edits
 * and saves it. The constructor picks a loader by the detected type; the loader checks its header,
 * creates the section and sets IMAGE_VALID as its last step, and drawing, blits and pixel access
 * refuse an image without that flag. Alpha lives apart from the section, in m_alpha, one byte per
 * pixel without row padding, so code that moves pixels has to move it too. Blits run in the
 * receiving image: it chooses a row converter for the two depths, clips both rectangles and
 * converts row by row. Drawing through the system borrows the context opened by GetDC, or makes a
 * temporary one for the call.
 */
#include "image/GenericDib.h"

#include "core/Files.h"
#include "core/Log.h"
#include "platform/win32/Process.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{

// Sections beyond this many pixel bytes are refused: hostile headers cannot ask for gigabytes.
constexpr uint64_t kMaxSectionBytes = 64ull << 20;
// The two headers end at byte 14 + 40 = 54, so this leaves a gap of six bytes. Readers are led
// across it by the pixel offset field at byte 10.
constexpr uint32_t kBmpPixelOffset = 60;
constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpColorTableBytes = 256 * 4;
// The fixed part; an id field of data[0] bytes may follow it, so pixel data starts at 18 +
// data[0].
constexpr uint32_t kTargaHeaderSize = 18;

// The offset is 64 bits wide so that sums built from 32-bit file fields cannot wrap before the
// bounds test. On failure out keeps its old value. Bytes 12 34 (hex) give 0x1234 with bBig and
// 0x3412 without.
bool ReadU16(const uint8_t* data, uint32_t size, uint64_t offset, bool bBig, uint32_t& out)
{
    if (offset + 2 > size)
        return false;
    out = bBig ? (uint32_t(data[offset]) << 8 | data[offset + 1])
               : (uint32_t(data[offset + 1]) << 8 | data[offset]);
    return true;
}

bool ReadU32(const uint8_t* data, uint32_t size, uint64_t offset, bool bBig, uint32_t& out)
{
    // The last byte read must lie inside the data: in 10 bytes, offset 6 passes (6 + 4 = 10) and
    // offset 7 fails.
    if (offset + 4 > size)
        return false;
    const uint8_t* p = data + offset;
    out = bBig ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    return true;
}

// Low byte first, as BMP fields are stored. There is no bounds test: the caller sizes the vector
// beforehand.
void PutU16(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// ---- pixel packing ----

inline uint16_t Pack555(uint8_t r, uint8_t g, uint8_t b)
{
    // Keeps the top five bits of each channel: red 255, green 128, blue 8 become 31, 16 and 1,
    // packed as 0x7E01.
    return uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}
// Green keeps six bits here, so red starts one bit higher than in the 555 layout.
inline uint16_t Pack565(uint8_t r, uint8_t g, uint8_t b)
{
    return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}
// Built from single bytes, so the pixel needs no 16-bit alignment and the stored order is low byte
// first on whatever machine.
inline uint16_t Load16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline void Store16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// The weight a is in 32nds and comes from alpha / 8, so it runs from 0 to 31. Weight 0 leaves d as
// it is; d 10, s 20, a 16 gives 10 + 10 - 5 = 15. The two products are truncated separately, and
// the clamp keeps the result inside the five-bit field so it cannot spill into its neighbour when
// packed.
inline int Blend5(int d, int s, int a)
{
    return std::clamp(d + (s * a) / 32 - (d * a) / 32, 0, 31);
}
// Same weight in 32nds as Blend5, but for the six-bit green field, hence the limit of 63.
inline int Blend6(int d, int s, int a)
{
    return std::clamp(d + (s * a) / 32 - (d * a) / 32, 0, 63);
}
// The weight is the alpha byte itself, in 256ths: d 100, s 200, a 128 gives 100 + 100 - 50 = 150.
// Alpha 255 over 0 takes source 255 to 65025 / 256 = 254.
inline uint8_t Blend8(int d, int s, int a)
{
    return uint8_t(std::clamp(d + (s * a) / 256 - (d * a) / 256, 0, 255));
}

// Red, green and blue of a pixel of any of the section formats (8-bit reads as grey of its index).
void ReadRGB(const uint8_t* p, int32_t bits, uint8_t& r, uint8_t& g, uint8_t& b)
{
    if (bits == 15 || bits == 16)
    {
        uint16_t v = Load16(p);
        // Fields come back in the high bits of a byte with the low bits zero, so a full five-bit
        // field reads as 248 and a full six-bit green as 252. WriteRGB shifts the same bits away
        // again, which makes reading and writing back lossless.
        uint32_t rr = bits == 15 ? (v >> 10) & 0x1F : (v >> 11) & 0x1F;
        uint32_t gg = bits == 15 ? ((v >> 5) & 0x1F) << 3 : ((v >> 5) & 0x3F) << 2;
        uint32_t bb = v & 0x1F;
        r = uint8_t(rr << 3);
        g = uint8_t(gg);
        b = uint8_t(bb << 3);
        return;
    }
    if (bits == 8)
    {
        r = g = b = p[0];
        return;
    }
    // The 24-bit and 32-bit layouts share the order blue, green, red; the fourth byte of a 32-bit
    // pixel is not looked at.
    b = p[0];
    g = p[1];
    r = p[2];
}

// The counterpart of ReadRGB for the same depths, except that an 8-bit pixel is left untouched: a
// colour cannot be turned into an index without the colour table. The fourth byte of a 32-bit
// pixel keeps its value.
void WriteRGB(uint8_t* p, int32_t bits, uint8_t r, uint8_t g, uint8_t b)
{
    if (bits == 15)
        Store16(p, Pack555(r, g, b));
    else if (bits == 16)
        Store16(p, Pack565(r, g, b));
    else if (bits == 24 || bits == 32)
    {
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
}

// ---- the row converters of the blit table ----

struct RowContext
{
    const uint8_t* alpha = nullptr; // the source row's alpha bytes, or null
    // Because the top byte takes part, a key with a non-zero top byte matches no pixel.
    uint32_t key = 0;               // 0x00RRGGBB, compared with the top byte
    uint32_t fill = 0;              // 0x00RRGGBB written for masked-out pixels
};

using RowConverter = void (*)(const uint8_t* in, uint8_t* out, int32_t count, const RowContext& context);

// Gives 0x00RRGGBB from the stored blue, green, red order, the same layout as RowContext::key.
inline uint32_t Key24(const uint8_t* p)
{
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void Row24To15Alpha(const uint8_t* in, uint8_t* out, int32_t count, const RowContext& c)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 2)
    {
        // Scales alpha to the 32nds that Blend5 expects: 128 becomes 16, one half, and values
        // below 8 become 0 and leave the destination as it was.
        int a = c.alpha[i] / 8;
        // The blend reads the pixel already in the destination, so that row must hold meaningful
        // colours before the blit.
        uint16_t d = Load16(out);
        int r = Blend5((d >> 10) & 0x1F, in[2] >> 3, a);
        int g = Blend5((d >> 5) & 0x1F, in[1] >> 3, a);
        int b = Blend5(d & 0x1F, in[0] >> 3, a);
        Store16(out, uint16_t(r << 10 | g << 5 | b));
    }
}
// Pixels equal to the key are skipped, not written, and the destination shows through there.
void Row24To15Key(const uint8_t* in, uint8_t* out, int32_t count, const RowContext& c)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 2)
        if (Key24(in) != c.key)
            Store16(out, Pack555(in[2], in[1], in[0]));
}
void Row24To15(const uint8_t* in, uint8_t* out, int32_t count, const RowContext&)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 2)
        Store16(out, Pack555(in[2], in[1], in[0]));
}
void Row24To16Alpha(const uint8_t* in, uint8_t* out, int32_t count, const RowContext& c)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 2)
    {
        int a = c.alpha[i] / 8;
        uint16_t d = Load16(out);
        int r = Blend5((d >> 11) & 0x1F, in[2] >> 3, a);
        // Green is blended with six bits on both sides, so the source byte is shifted by 2 and not
        // by 3; the weight stays in 32nds.
        int g = Blend6((d >> 5) & 0x3F, in[1] >> 2, a);
        int b = Blend5(d & 0x1F, in[0] >> 3, a);
        Store16(out, uint16_t(r << 11 | g << 5 | b));
    }
}
void Row24To16Key(const uint8_t* in, uint8_t* out, int32_t count, const RowContext& c)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 2)
        if (Key24(in) != c.key)
            Store16(out, Pack565(in[2], in[1], in[0]));
}
void Row24To16(const uint8_t* in, uint8_t* out, int32_t count, const RowContext&)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 2)
        Store16(out, Pack565(in[2], in[1], in[0]));
}
// Treats alpha as a yes or no: 128 and above copies the pixel, 127 and below writes the fill
// colour. Unlike the key converters it writes the whole row, so nothing of the old destination
// remains.
void Row24To24Mask(const uint8_t* in, uint8_t* out, int32_t count, const RowContext& c)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 3)
    {
        if (c.alpha[i] & 0x80)
            std::memcpy(out, in, 3);
        else
        {
            out[0] = uint8_t(c.fill);
            out[1] = uint8_t(c.fill >> 8);
            out[2] = uint8_t(c.fill >> 16);
        }
    }
}
// Blends at the full eight bits of alpha, with the same weight for the three colour bytes.
void Row24To24Alpha(const uint8_t* in, uint8_t* out, int32_t count, const RowContext& c)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 3)
        for (int k = 0; k < 3; ++k)
            out[k] = Blend8(out[k], in[k], c.alpha[i]);
}
void Row24To24Key(const uint8_t* in, uint8_t* out, int32_t count, const RowContext& c)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 3)
        if (Key24(in) != c.key)
            std::memcpy(out, in, 3);
}
void Row24To24(const uint8_t* in, uint8_t* out, int32_t count, const RowContext&)
{
    // memmove permits the two spans to overlap, which can happen when an image is blitted onto
    // itself.
    std::memmove(out, in, size_t(count) * 3);
}
void Row24To32(const uint8_t* in, uint8_t* out, int32_t count, const RowContext&)
{
    for (int32_t i = 0; i < count; ++i, in += 3, out += 4)
    {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        // The spare byte is set to 0 and not left over from the old destination; source alpha is
        // not carried into it.
        out[3] = 0;
    }
}
void Row16To15(const uint8_t* in, uint8_t* out, int32_t count, const RowContext&)
{
    for (int32_t i = 0; i < count; ++i, in += 2, out += 2)
    {
        uint16_t v = Load16(in);
        // Shifting right by one brings red and green to their 555 places, and the mask 0x7FE0
        // removes green's lowest bit, which would otherwise land in blue. Pure green 0x07E0
        // becomes 0x03E0, that is 63 becomes 31.
        Store16(out, uint16_t(((v >> 1) & 0x7FE0) | (v & 0x1F)));
    }
}
void Row15To16(const uint8_t* in, uint8_t* out, int32_t count, const RowContext&)
{
    for (int32_t i = 0; i < count; ++i, in += 2, out += 2)
    {
        uint16_t v = Load16(in);
        // The reverse shift: green gains a low bit that stays 0, so 0x03E0 becomes 0x07C0, that is
        // 31 becomes 62. Blue is kept apart because it does not move.
        Store16(out, uint16_t(((v & 0x7FE0) << 1) | (v & 0x1F)));
    }
}
void Row16Copy(const uint8_t* in, uint8_t* out, int32_t count, const RowContext&)
{
    std::memmove(out, in, size_t(count) * 2);
}
void Row16To24(const uint8_t* in, uint8_t* out, int32_t count, const RowContext&)
{
    for (int32_t i = 0; i < count; ++i, in += 2, out += 3)
    {
        uint16_t v = Load16(in);
        // Each field is moved to the top of its byte and the low bits stay 0, so 0xFFFF becomes
        // the bytes F8, FC, F8 and not full white.
        out[0] = uint8_t((v & 0x1F) << 3);
        out[1] = uint8_t((v >> 3) & 0xFC);
        out[2] = uint8_t((v >> 8) & 0xF8);
    }
}

// The converter for a pair of bit depths; null for the pairs the library does not blit.
RowConverter ChooseConverter(int32_t sourceBits, int32_t destBits, bool bAlpha, bool bMask, bool bKey)
{
    if (sourceBits == 24)
    {
        // Alpha wins over the colour key when an image has both. The mask flag changes the choice
        // in the 24 to 24 case; towards 15 and 16 bits a mask is blended like ordinary alpha.
        switch (destBits)
        {
        case 15:
            return bAlpha ? Row24To15Alpha : bKey ? Row24To15Key : Row24To15;
        case 16:
            return bAlpha ? Row24To16Alpha : bKey ? Row24To16Key : Row24To16;
        case 24:
            if (bAlpha)
                return bMask ? Row24To24Mask : Row24To24Alpha;
            return bKey ? Row24To24Key : Row24To24;
        // Alpha and key are ignored for a 32-bit destination: the row is copied as opaque.
        case 32:
            return Row24To32;
        }
        return nullptr;
    }
    // From here on the source has no 24-bit pixels, and the conversions apply neither alpha nor
    // key.
    if (sourceBits == 16 && destBits == 15)
        return Row16To15;
    if (sourceBits == 15 && destBits == 16)
        return Row15To16;
    if ((sourceBits == 15 || sourceBits == 16) && destBits == sourceBits)
        return Row16Copy;
    if (sourceBits == 16 && destBits == 24)
        return Row16To24;
    return nullptr;
}

} // namespace

// ---- construction ----

QZGenericDibImpl::QZGenericDibImpl(const uint8_t* data, uint32_t size)
{
    m_sourceData = data;
    m_sourceSize = size;
    // A loader that fails returns early and leaves IMAGE_VALID clear. The IMAGE_FROM flag is set
    // before loading, so it tells what the data looked like and not that it could be decoded.
    switch (DetectImageType(data, size))
    {
    case IMAGE_TYPE_BMP:
        m_flags |= IMAGE_FROM_BMP;
        LoadBmp(data, size);
        break;
    case IMAGE_TYPE_TIFF:
        m_flags |= IMAGE_FROM_TIFF;
        LoadTiff(data, size);
        break;
    case IMAGE_TYPE_TARGA:
    case IMAGE_TYPE_TARGA_RLE:
        m_flags |= IMAGE_FROM_TARGA;
        LoadTarga(data, size);
        break;
    case IMAGE_TYPE_PALETTIZED:
        DebugPrintf("Generic dib trying to load from palettized data.");
        // Assigned and not or-ed, and no section is made: the object stays without IMAGE_VALID, so
        // the drawing and blit methods here turn it away.
        m_flags = IMAGE_PALETTIZED;
        break;
    default:
        break;
    }
}

QZGenericDibImpl::QZGenericDibImpl(int32_t width, int32_t height, int32_t colorBits)
{
    m_flags = IMAGE_FROM_BMP;
    // 8 bits is refused here although CreateSection takes it, since this constructor has no colour
    // table to pass on.
    if (colorBits == 15 || colorBits == 16 || colorBits == 24 || colorBits == 32)
    {
        if (CreateSection(width, height, colorBits))
            m_flags |= IMAGE_VALID;
    }
    else
        DebugPrintf("QZGenericDibImpl: unsupported colour bits %d\n", colorBits);
}

QZGenericDibImpl::~QZGenericDibImpl()
{
    // The context goes first: Windows does not delete a bitmap that is still selected into a
    // device context.
    ReleaseDC();
    platform::DeleteObject(m_bitmap);
}

// Makes the section and fills in size, depth, row length and pixel pointer together. Call it once
// per object: m_bitmap is overwritten without releasing a former one. A false return leaves the
// size fields unset, and callers must not touch pixels then.
bool QZGenericDibImpl::CreateSection(int32_t width, int32_t height, int32_t colorBits, const uint32_t* colors,
                                     uint32_t colorCount)
{
    if (width <= 0 || height <= 0)
        return false;
    // 15 is this class's own mark for 555 pixels; Windows knows them as 16 bits. m_colorBits keeps
    // the 15 so that the converters can tell the two layouts apart.
    int32_t bitCount = colorBits == 15 ? 16 : colorBits;
    // Row bytes and the section size in 64 bits: a width read from a file wraps 32 (0x08000004 x 32
    // bits is 16 bytes a row in 32 bits).
    if (platform::DibRowBytes(width, bitCount) * uint64_t(height) > kMaxSectionBytes)
    {
        DebugPrintf("QZGenericDibImpl: image of %d x %d is too large\n", width, height);
        return false;
    }
    platform::BITMAPINFOHEADER info;
    info.biWidth = width;
    // A negative height asks for a top-down section: row 0 in memory is the top row. The loaders,
    // FlipVertical and EncodeBmp count rows on that basis.
    info.biHeight = -height;
    info.biBitCount = uint16_t(bitCount);
    static const uint32_t masks565[3] = {0xF800, 0x07E0, 0x001F};
    // Plain 16-bit sections are 555 in Windows, so 565 has to be requested with explicit masks.
    // They replace whatever table the caller passed.
    if (colorBits == 16)
    {
        info.biCompression = platform::BI_BITFIELDS;
        colors = masks565;
        colorCount = 3;
    }
    void* bits = nullptr;
    m_bitmap = platform::CreateDIBSection(info, colors, colorCount, &bits);
    if (!m_bitmap)
        return false;
    platform::DIBSECTION section;
    platform::GetDIBSection(m_bitmap, section);
    m_pixels = static_cast<uint8_t*>(bits);
    m_colorBits = colorBits;
    m_width = width;
    m_height = height;
    // Rows are padded to a multiple of four bytes: three 24-bit pixels take 9 bytes and give (9 +
    // 3) & ~3 = 12. Step between rows by this length and not by width times pixel size.
    m_rowLength = int32_t((section.rowBytes + 3) & ~3u);
    return true;
}

// Reads the size from the header alone, without decoding or checking pixels, so true does not
// promise that the constructor can load the data. Width and height are left unchanged when false
// is returned.
bool QZGenericDibImpl::ReadFileSize(const uint8_t* data, uint32_t size, int32_t& width, int32_t& height)
{
    uint32_t w = 0, h = 0;
    switch (DetectImageType(data, size))
    {
    case IMAGE_TYPE_BMP:
    {
        if (!ReadU32(data, size, 18, false, w) || !ReadU32(data, size, 22, false, h))
            return false;
        // Rows stored top first have a negative height.
        const int64_t rows = int32_t(h);
        width = int32_t(w);
        // The negation is done in 64 bits because -2147483648 has no positive 32-bit counterpart;
        // it comes out as 2147483648 and is limited to INT32_MAX.
        height = int32_t(std::min<int64_t>(rows < 0 ? -rows : rows, INT32_MAX));
        return true;
    }
    case IMAGE_TYPE_TIFF:
    {
        // TIFF data starts with MM for big-endian and II for little-endian; the first letter
        // decides how the following fields are read.
        const bool bBig = data[0] == 'M';
        uint32_t directory = 0, entries = 0;
        if (!ReadU32(data, size, 4, bBig, directory) || !ReadU16(data, size, directory, bBig, entries))
            return false;
        for (uint32_t i = 0; i < entries; ++i)
        {
            // The directory is a two-byte count followed by 12-byte entries: tag at 0, type at 2,
            // count at 4, value at 8. With the directory at 8, entry 1 starts at 8 + 2 + 12 = 22.
            const uint64_t at = uint64_t(directory) + 2 + 12ull * i;
            uint32_t tag = 0, type = 0, value = 0;
            if (!ReadU16(data, size, at, bBig, tag) || !ReadU16(data, size, at + 2, bBig, type))
                return false;
            // Types 3 and 8 are the 16-bit ones and fill just the first half of the value field.
            // Reading four bytes from big-endian data would put the number in the high half: 640
            // would come out as 0x02800000.
            const bool bShort = type == 3 || type == 8;
            if (!(bShort ? ReadU16(data, size, at + 8, bBig, value) : ReadU32(data, size, at + 8, bBig, value)))
                return false;
            // Tag 256 is the width and 257 the height. If one is absent its size stays 0 and the
            // call still succeeds.
            if (tag == 256)
                w = value;
            else if (tag == 257)
                h = value;
        }
        width = int32_t(std::min<uint32_t>(w, INT32_MAX));
        height = int32_t(std::min<uint32_t>(h, INT32_MAX));
        return true;
    }
    case IMAGE_TYPE_TARGA:
    case IMAGE_TYPE_TARGA_RLE:
        // The header stays plain in run-length files.
        width = data[12] | data[13] << 8;
        height = data[14] | data[15] << 8;
        return true;
    default:
        return false;
    }
}

void QZGenericDibImpl::LoadBmp(const uint8_t* data, uint32_t size)
{
    uint32_t pixelOffset = 0, infoSize = 0, width = 0, height = 0, bitCount = 0, compression = 0,
             colorsUsed = 0;
    // The reads also serve as the length test: the last field ends at byte 50, so shorter data is
    // refused here.
    if (!ReadU32(data, size, 10, false, pixelOffset) || !ReadU32(data, size, 14, false, infoSize) ||
        !ReadU32(data, size, 18, false, width) || !ReadU32(data, size, 22, false, height) ||
        !ReadU16(data, size, 28, false, bitCount) || !ReadU32(data, size, 30, false, compression) ||
        !ReadU32(data, size, 46, false, colorsUsed))
    {
        DebugPrintf("QZGenericDibImpl: BMP header too short\n");
        return;
    }
    int32_t signedHeight = int32_t(height);
    // INT32_MIN cannot be negated in 32 bits, so it is mapped to 0 rows and refused by the test
    // below.
    int32_t rows = signedHeight < 0 ? (signedHeight == INT32_MIN ? 0 : -signedHeight) : signedHeight;
    bool bBitFields = compression == platform::BI_BITFIELDS && bitCount == 16;
    if (int32_t(width) <= 0 || rows <= 0 || infoSize < 40 ||
        !(bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32) ||
        !(compression == platform::BI_RGB || bBitFields))
    {
        DebugPrintf("QZGenericDibImpl: unsupported BMP (%u bits, compression %u)\n", bitCount, compression);
        return;
    }
    // The table starts where the info header really ends, which may be later than 14 + 40 = 54 for
    // the longer header kinds. The sum is 64 bits wide because infoSize comes from the file.
    uint64_t tableOffset = uint64_t(kBmpFileHeaderSize) + infoSize;
    uint32_t colors[256] = {};
    uint32_t colorCount = 0;
    int32_t colorBits = int32_t(bitCount);
    if (bitCount == 8)
    {
        // By the BMP format 0 means a full table. Counts above 256 are cut to the size of the
        // colors array.
        colorCount = colorsUsed == 0 || colorsUsed > 256 ? 256 : colorsUsed;
        for (uint32_t i = 0; i < colorCount; ++i)
            if (!ReadU32(data, size, tableOffset + 4ull * i, false, colors[i]))
            {
                DebugPrintf("QZGenericDibImpl: BMP colour table cut short\n");
                return;
            }
    }
    else if (bitCount == 16)
    {
        // 16-bit data without masks is 555 by definition; just the exact 565 masks below change
        // this to 16. Other mask layouts are refused, as the row converters know these two alone.
        colorBits = 15;
        if (bBitFields)
        {
            // Masks follow a 40-byte header.
            for (uint32_t i = 0; i < 3; ++i)
                if (!ReadU32(data, size, tableOffset + 4ull * i, false, colors[i]))
                {
                    DebugPrintf("QZGenericDibImpl: BMP masks cut short\n");
                    return;
                }
            colorCount = 3;
            if (colors[0] == 0xF800 && colors[1] == 0x07E0 && colors[2] == 0x001F)
                colorBits = 16;
            else if (!(colors[0] == 0x7C00 && colors[1] == 0x03E0 && colors[2] == 0x001F))
            {
                DebugPrintf("QZGenericDibImpl: unsupported BMP masks\n");
                return;
            }
        }
    }
    // Guarantees that size - pixelOffset below is at least 1 and cannot wrap around.
    if (pixelOffset >= size)
    {
        DebugPrintf("QZGenericDibImpl: BMP pixel offset %u beyond the data\n", pixelOffset);
        return;
    }
    if (!CreateSection(int32_t(width), rows, colorBits, colors, colorCount))
        return;
    platform::BITMAPINFOHEADER info;
    info.biWidth = int32_t(width);
    // The sign from the file is kept here, while the section was made from the absolute value. It
    // tells SetDIBits which way the rows run, so both bottom-up and top-down files end up top row
    // first.
    info.biHeight = signedHeight;
    info.biBitCount = uint16_t(bitCount);
    info.biCompression = compression;
    int32_t copied =
        platform::SetDIBits(nullptr, m_bitmap, 0, uint32_t(rows), data + pixelOffset, size - pixelOffset,
                            info, colors, colorCount, platform::DIB_RGB_COLORS);
    // Missing rows do not make the load fail: the image becomes valid with the rows that were
    // there, and m_bCutShort records the loss.
    if (copied < rows)
    {
        DebugPrintf("QZGenericDibImpl: BMP data cut short (%d of %d rows)\n", copied, rows);
        m_bCutShort = true;
    }
    m_flags |= IMAGE_VALID;
}

// Rewrites run-length Targa data as an uncompressed Targa in memory: the same 18-byte header with
// a changed type, then the plain pixels. False means an unusable header or too large a picture.
// Data that ends early still returns true, with bCutShort set and the missing pixels zero.
bool DecodeTargaRle(const uint8_t* data, uint32_t size, std::vector<uint8_t>& out, bool& bCutShort)
{
    bCutShort = false;
    if (!data || size < kTargaHeaderSize || data[1] != 0 || !(data[2] == 9 || data[2] == 10 || data[2] == 11))
        return false;
    uint32_t width = uint32_t(data[12] | data[13] << 8);
    uint32_t height = uint32_t(data[14] | data[15] << 8);
    // Rounds bits up to whole bytes: 15 bits give 22 / 8 = 2, and 24 bits give 31 / 8 = 3.
    uint32_t bytesPerPixel = uint32_t(data[16] + 7) / 8;
    // The size is tested before the buffer is allocated, since a few header bytes could otherwise
    // demand gigabytes.
    if (bytesPerPixel == 0 || bytesPerPixel > 4 ||
        uint64_t(width) * height * bytesPerPixel > kMaxSectionBytes)
        return false;
    uint64_t total = uint64_t(width) * height * bytesPerPixel;
    out.assign(kTargaHeaderSize + total, 0);
    std::memcpy(out.data(), data, kTargaHeaderSize);
    // The id field is not copied to the output, so its length must read 0 there; the input
    // position below skips the original one.
    out[0] = 0;
    out[2] = data[2] == 11 ? 3 : 2;
    uint64_t in = kTargaHeaderSize + uint64_t(data[0]);
    uint64_t at = 0;
    // Packets run on across row ends: the pixels are one sequence.
    while (at < total && in < size)
    {
        uint8_t header = data[in++];
        // The low seven bits hold the count less one and the top bit the kind: 0x82 is one pixel
        // repeated 3 times, 0x02 is 3 separate pixels.
        uint64_t n = uint64_t(header & 0x7F) + 1;
        if (header & 0x80)
        {
            if (in + bytesPerPixel > size)
                break;
            // A run that goes beyond the picture is cut at total. As total is a multiple of the
            // pixel size, the last copy still fits.
            for (uint64_t i = 0; i < n && at < total; ++i, at += bytesPerPixel)
                std::memcpy(&out[kTargaHeaderSize + at], data + in, bytesPerPixel);
            in += bytesPerPixel;
        }
        else
        {
            // Limits what is written to the space left in the picture; the input position further
            // down still moves by the full packet.
            uint64_t bytes = std::min(n * bytesPerPixel, total - at);
            if (in + bytes > size)
            {
                // Keeps whole pixels only: with 7 bytes left and 3 per pixel, 7 / 3 * 3 = 6 are
                // copied.
                bytes = (size - in) / bytesPerPixel * bytesPerPixel;
                std::memcpy(&out[kTargaHeaderSize + at], data + in, bytes);
                at += bytes;
                break;
            }
            std::memcpy(&out[kTargaHeaderSize + at], data + in, bytes);
            in += n * bytesPerPixel;
            at += bytes;
        }
    }
    // Reached with pixels missing either by a break inside a packet or because the input ran out
    // between two packets.
    if (at < total)
    {
        DebugPrintf("DecodeTargaRle: data cut short (%llu of %llu bytes)\n", (unsigned long long)at,
                    (unsigned long long)total);
        bCutShort = true;
    }
    return true;
}

void QZGenericDibImpl::LoadTarga(const uint8_t* data, uint32_t size)
{
    std::vector<uint8_t> expanded;
    // Whatever is not type 2 goes through the run-length decoder, which refuses the types it does
    // not know. Afterwards data points into expanded, so that vector has to live until the rows
    // are copied.
    if (size >= kTargaHeaderSize && data[2] != 2)
    {
        if (!DecodeTargaRle(data, size, expanded, m_bCutShort))
        {
            DebugPrintf("QZGenericDibImpl: unsupported Targa data\n");
            return;
        }
        data = expanded.data();
        size = uint32_t(expanded.size());
    }
    // Tested again because the decoder also yields type 3 for grey pictures, which are not loaded
    // here.
    if (size < kTargaHeaderSize || data[1] != 0 || data[2] != 2)
    {
        DebugPrintf("QZGenericDibImpl: unsupported Targa data\n");
        return;
    }
    int32_t width = data[12] | data[13] << 8;
    int32_t height = data[14] | data[15] << 8;
    int32_t bits = data[16];
    if (bits != 24 && bits != 32)
    {
        DebugPrintf("QZGenericDibImpl: unsupported Targa depth %d\n", bits);
        return;
    }
    // The section has 24 bits for 32-bit files too: the fourth byte of the pixel goes to m_alpha.
    if (!CreateSection(width, height, 24))
        return;
    uint32_t bytesPerPixel = uint32_t(bits / 8);
    if (bits == 32)
    {
        // Starts at 0, so rows missing from a shortened file stay fully transparent in alpha
        // blits.
        m_alpha.assign(size_t(width) * size_t(height), 0);
        m_flags |= IMAGE_HAS_ALPHA;
    }
    uint64_t at = kTargaHeaderSize + uint64_t(data[0]);
    uint64_t rowBytes = uint64_t(width) * bytesPerPixel;
    int32_t row = 0;
    // The file's first row is the bottom row.
    for (; row < height; ++row, at += rowBytes)
    {
        // Only complete rows are taken. Decoded run-length data has its full size and does not
        // stop here; its m_bCutShort was already set by the decoder and is left as it is.
        if (at + rowBytes > size)
        {
            DebugPrintf("QZGenericDibImpl: Targa data cut short (%d of %d rows)\n", row, height);
            m_bCutShort = true;
            break;
        }
        // Turns the file's order into the section's top-down order: with height 4, file row 0 goes
        // to y 3 and file row 3 to y 0.
        int32_t y = height - 1 - row;
        const uint8_t* in = data + at;
        for (int32_t x = 0; x < width; ++x, in += bytesPerPixel)
        {
            std::memcpy(PixelAt(x, y), in, 3);
            if (bits == 32)
                m_alpha[size_t(y) * size_t(width) + size_t(x)] = in[3];
        }
    }
    m_flags |= IMAGE_VALID;
}

void QZGenericDibImpl::LoadTiff(const uint8_t* data, uint32_t size)
{
    bool bBig = data[0] == 'M';
    uint32_t directory = 0, entries = 0;
    if (!ReadU32(data, size, 4, bBig, directory) || !ReadU16(data, size, directory, bBig, entries))
    {
        DebugPrintf("QZGenericDibImpl: TIFF directory beyond the data\n");
        return;
    }
    // These values stand for absent tags: uncompressed, and one strip for the whole picture.
    // Samples starts at 0, so a file that does not state it is refused below.
    uint32_t width = 0, height = 0, compression = 1, samples = 0, rowsPerStrip = UINT32_MAX;
    uint32_t stripOffsets = 0, stripCount = 0, stripType = 4;
    bool bHaveStrips = false;
    for (uint32_t i = 0; i < entries; ++i)
    {
        uint64_t at = uint64_t(directory) + 2 + 12ull * i;
        uint32_t tag = 0, type = 0, count = 0, value = 0;
        if (!ReadU16(data, size, at, bBig, tag) || !ReadU16(data, size, at + 2, bBig, type) ||
            !ReadU32(data, size, at + 4, bBig, count))
        {
            DebugPrintf("QZGenericDibImpl: TIFF directory cut short\n");
            return;
        }
        // Short values sit in the first two bytes of the value field.
        bool bShort = type == 3 || type == 8;
        if (!(bShort ? ReadU16(data, size, at + 8, bBig, value) : ReadU32(data, size, at + 8, bBig, value)))
            return;
        switch (tag)
        {
        case 256:
            width = value;
            break;
        case 257:
            height = value;
            break;
        case 259:
            compression = value;
            if (compression != 1)
                platform::MessageBox("Compressed Files Not Supproted", "TIFF Image");
            break;
        // The value is either the offset of the pixels themselves or the position of a table of
        // offsets. Which one is decided after the loop, when the height and the rows per strip are
        // known.
        case 273:
            stripOffsets = value;
            stripCount = count;
            stripType = type;
            bHaveStrips = true;
            break;
        case 277:
            samples = value;
            break;
        case 278:
            rowsPerStrip = value;
            break;
        default:
            break;
        }
    }
    // Three samples are red, green, blue and four add alpha. The casts also refuse sizes above
    // INT32_MAX, which turn negative.
    if (!bHaveStrips || (samples != 3 && samples != 4) || int32_t(width) <= 0 || int32_t(height) <= 0)
    {
        DebugPrintf("QZGenericDibImpl: unsupported TIFF (%u samples)\n", samples);
        return;
    }
    if (!CreateSection(int32_t(width), int32_t(height), 24))
        return;
    if (samples == 4)
    {
        m_alpha.assign(size_t(width) * size_t(height), 0);
        m_flags |= IMAGE_HAS_ALPHA;
    }
    // With one strip stripOffsets points straight at the pixels. The test for 0 rows per strip
    // also protects the division and remainder in the loop.
    bool bSingleStrip = rowsPerStrip == 0 || rowsPerStrip >= height || stripCount <= 1;
    uint64_t rowBytes = uint64_t(width) * samples;
    uint64_t stripStart = stripOffsets;
    for (uint32_t y = 0; y < height; ++y)
    {
        uint64_t rowInStrip = bSingleStrip ? y : y % rowsPerStrip;
        // The strip's start is looked up once, at its first row, and kept in stripStart for the
        // rest. With 8 rows per strip, y 16 reads table entry 2, and y 19 then lies 3 rows after
        // that start.
        if (!bSingleStrip && rowInStrip == 0)
        {
            // The value is the position of the table of strip offsets.
            uint64_t strip = y / rowsPerStrip;
            uint32_t offset = 0;
            // Table entries are two bytes wide for type 3 and four otherwise. An index past
            // stripCount ends the load, with the rows so far kept.
            bool bRead = strip < stripCount &&
                         (stripType == 3 ? ReadU16(data, size, stripOffsets + 2 * strip, bBig, offset)
                                         : ReadU32(data, size, stripOffsets + 4 * strip, bBig, offset));
            if (!bRead)
            {
                DebugPrintf("QZGenericDibImpl: TIFF strip table beyond the data\n");
                m_bCutShort = true;
                break;
            }
            stripStart = offset;
        }
        uint64_t at = stripStart + rowInStrip * rowBytes;
        if (at + rowBytes > size)
        {
            DebugPrintf("QZGenericDibImpl: TIFF data cut short (%u of %u rows)\n", y, height);
            m_bCutShort = true;
            break;
        }
        const uint8_t* in = data + at;
        for (uint32_t x = 0; x < width; ++x, in += samples)
        {
            uint8_t* out = PixelAt(int32_t(x), int32_t(y));
            // TIFF stores red first, the section blue first, so the outer two bytes change places.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (samples == 4)
                m_alpha[size_t(y) * width + x] = in[3];
        }
    }
    m_flags |= IMAGE_VALID;
}

// ---- blits ----

namespace
{
// Clips a blit of the source rectangle to the destination point against both images.
bool ClipBlit(const CImageImpl& source, const CImageImpl& dest, const CImageRect* sourceRect,
              const CImageRect* destRect, int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy, int32_t& w,
              int32_t& h)
{
    // Rectangles include their last column and row, so the whole image ends at width - 1 and
    // height - 1. A null rectangle means the whole image.
    CImageRect s = sourceRect ? *sourceRect : CImageRect{0, 0, source.m_width - 1, source.m_height - 1};
    CImageRect d = destRect ? *destRect : CImageRect{0, 0, dest.m_width - 1, dest.m_height - 1};
    sx = s.x0;
    sy = s.y0;
    dx = d.x0;
    dy = d.y0;
    // Nothing is scaled: the smaller of the two rectangles sets the size and the rest of the
    // larger one is left out.
    w = std::min(s.Width(), d.Width());
    h = std::min(s.Height(), d.Height());
    // Cutting the source on the left moves the destination by the same amount. Source x -3 to
    // destination x 1 with w 10 becomes source 0, destination 4, w 7.
    if (sx < 0)
    {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0)
    {
        dy -= sy;
        h += sy;
        sy = 0;
    }
    // Must follow the source steps, which may have raised dx already. This step can only raise sx,
    // so both starts are non-negative afterwards.
    if (dx < 0)
    {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0)
    {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    // Cuts the right and bottom ends to both images. A start beyond an image gives a size of 0 or
    // less, which the return value reports as nothing to do.
    w = std::min({w, source.m_width - sx, dest.m_width - dx});
    h = std::min({h, source.m_height - sy, dest.m_height - dy});
    return w > 0 && h > 0;
}
} // namespace

// Runs in the destination image. 0 means the blit was refused; 1 means it was done, including the
// case where clipping leaves nothing to copy.
int32_t QZGenericDibImpl::ReceiveGeneric(CImageImpl& source, const CImageRect* sourceRect,
                                         const CImageRect* destRect)
{
    if (!(source.m_flags & IMAGE_VALID) || !(m_flags & IMAGE_VALID) || (source.m_flags & IMAGE_PALETTIZED))
        return 0;
    // The cast relies on the test above: a palettized source is turned away there and goes through
    // ReceivePalettized.
    auto& from = static_cast<QZGenericDibImpl&>(source);
    bool bAlpha = (from.m_flags & IMAGE_HAS_ALPHA) && !from.m_alpha.empty();
    RowConverter convert = ChooseConverter(from.m_colorBits, m_colorBits, bAlpha,
                                           (from.m_flags & IMAGE_ALPHA_MASK) != 0, from.m_keyEnabled);
    if (!convert)
    {
        ReportUnsupportedBlt(from.m_colorBits, m_colorBits);
        return 0;
    }
    int32_t sx, sy, dx, dy, w, h;
    if (!ClipBlit(from, *this, sourceRect, destRect, sx, sy, dx, dy, w, h))
        return 1;
    RowContext context;
    // The key is passed with its top byte for the comparison, while the fill colour drops it.
    context.key = from.m_colorKey;
    context.fill = from.m_colorKey & 0x00FFFFFF;
    for (int32_t j = 0; j < h; ++j)
    {
        // Alpha rows are m_width bytes apart, without the padding of pixel rows, so the position
        // is computed separately from PixelAt.
        if (bAlpha)
            context.alpha = from.m_alpha.data() + size_t(sy + j) * size_t(from.m_width) + size_t(sx);
        convert(from.PixelAt(sx, sy + j), PixelAt(dx, dy + j), w, context);
    }
    return 1;
}

// The destination does the clipping and the source writes the rows itself, straight into this
// section. Only the two 16-bit layouts are accepted as destination.
int32_t QZGenericDibImpl::ReceivePalettized(CImageImpl& source, const CImageRect* sourceRect,
                                            const CImageRect* destRect)
{
    if (!(m_flags & IMAGE_VALID))
        return 0;
    if (m_colorBits != 15 && m_colorBits != 16)
    {
        ReportUnsupportedBlt(8, m_colorBits);
        return 0;
    }
    int32_t sx, sy, dx, dy, w, h;
    if (!ClipBlit(source, *this, sourceRect, destRect, sx, sy, dx, dy, w, h))
        return 1;
    source.SetColorBits(m_colorBits);
    // Gets the address of the first destination pixel and the row length in bytes. The rectangle
    // includes its last pixel, hence the -1: sx 4 with w 10 ends at 13.
    return source.TransferRows(PixelAt(dx, dy), uint32_t(m_rowLength), m_colorBits,
                               CImageRect{sx, sy, sx + w - 1, sy + h - 1});
}

// Scales 24-bit pixels to 24-bit pixels and overwrites the destination: alpha is scaled along as a
// fourth channel but not used for blending, and the colour key plays no part.
int32_t QZGenericDibImpl::ReceiveGenericStretched(CImageImpl& source, const CImageRect* sourceRect,
                                                  const CImageRect* destRect)
{
    if (!(source.m_flags & IMAGE_VALID) || !(m_flags & IMAGE_VALID) || (source.m_flags & IMAGE_PALETTIZED))
        return 0;
    auto& from = static_cast<QZGenericDibImpl&>(source);
    if (from.m_colorBits != 24 || m_colorBits != 24)
    {
        ReportUnsupportedBlt(from.m_colorBits, m_colorBits);
        return 0;
    }
    CImageRect s = sourceRect ? *sourceRect : CImageRect{0, 0, from.m_width - 1, from.m_height - 1};
    CImageRect d = destRect ? *destRect : CImageRect{0, 0, m_width - 1, m_height - 1};
    // The source rectangle is cut before the scale is computed, so the remaining part is stretched
    // over the full destination rectangle. The destination rectangle is not cut: pixels outside
    // are skipped in the loop, which keeps the scale unchanged.
    s.x0 = std::max(s.x0, 0);
    s.y0 = std::max(s.y0, 0);
    s.x1 = std::min(s.x1, from.m_width - 1);
    s.y1 = std::min(s.y1, from.m_height - 1);
    if (s.Width() <= 0 || s.Height() <= 0 || d.Width() <= 0 || d.Height() <= 0)
        return 0;
    int32_t sw = s.Width(), sh = s.Height(), dw = d.Width(), dh = d.Height();
    bool bSourceAlpha = (from.m_flags & IMAGE_HAS_ALPHA) && !from.m_alpha.empty();
    // Alpha is written only when both images carry it; otherwise the destination's alpha stays as
    // it was.
    bool bAlpha = bSourceAlpha && (m_flags & IMAGE_HAS_ALPHA) && !m_alpha.empty();
    auto sourcePixel = [&](int32_t x, int32_t y) { return from.PixelAt(s.x0 + x, s.y0 + y); };
    auto sourceAlpha = [&](int32_t x, int32_t y)
    { return from.m_alpha[size_t(s.y0 + y) * size_t(from.m_width) + size_t(s.x0 + x)]; };
    for (int32_t j = 0; j < dh; ++j)
    {
        int32_t ty = d.y0 + j;
        if (ty < 0 || ty >= m_height)
            continue;
        for (int32_t i = 0; i < dw; ++i)
        {
            int32_t tx = d.x0 + i;
            if (tx < 0 || tx >= m_width)
                continue;
            float value[4] = {0, 0, 0, 0};
            // Exact halving in both directions takes the plain mean of a 2 x 2 block in whole
            // numbers: 10, 10, 11, 11 sum to 42 and give 10.
            if (2 * dw == sw && 2 * dh == sh)
            {
                for (int32_t k = 0; k < 4; ++k)
                {
                    // Bit 0 of k selects the column and bit 1 the row, so k 0 to 3 visits the four
                    // pixels of the block.
                    int32_t x = 2 * i + (k & 1), y = 2 * j + (k >> 1);
                    for (int c = 0; c < 3; ++c)
                        value[c] += sourcePixel(x, y)[c];
                    if (bAlpha)
                        value[3] += sourceAlpha(x, y);
                }
                for (float& v : value)
                    v = float(int(v) / 4);
            }
            else if (sw > dw || sh > dh)
            {
                // Area average over the covered source area, edges weighted by their fractions.
                double x0 = double(i) * sw / dw, x1 = double(i + 1) * sw / dw;
                // Destination row j covers source rows y0 to y1, in fractions. With sh 5 and dh 2,
                // row 0 covers 0 to 2.5: source rows 0 and 1 count fully and row 2 by half.
                // Columns work alike. If just one direction shrinks, the other covers part of a
                // pixel, which works the same way.
                double y0 = double(j) * sh / dh, y1 = double(j + 1) * sh / dh;
                double sum[4] = {0, 0, 0, 0}, weight = 0;
                for (int32_t y = int32_t(y0); y < sh && y < y1; ++y)
                {
                    double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                    for (int32_t x = int32_t(x0); x < sw && x < x1; ++x)
                    {
                        // The pixel's weight is the covered width times the covered height, a
                        // number from 0 to 1.
                        double wxy = (std::min<double>(x + 1, x1) - std::max<double>(x, x0)) * wy;
                        if (wxy <= 0)
                            continue;
                        const uint8_t* p = sourcePixel(x, y);
                        for (int c = 0; c < 3; ++c)
                            sum[c] += p[c] * wxy;
                        if (bAlpha)
                            sum[3] += sourceAlpha(x, y) * wxy;
                        weight += wxy;
                    }
                }
                // Dividing by the summed weight gives the mean. The limit of 255 catches rounding
                // in the sums before the cast to a byte, and a weight of 0 gives 0 and no
                // division.
                for (int c = 0; c < 4; ++c)
                    value[c] = weight > 0 ? float(std::min(sum[c] / weight, 255.0)) : 0.0f;
            }
            else
            {
                // Bilinear: the pair sampled is clamped to the last two pixels, never outside.
                float x = float(i) / float(dw) * float(sw);
                float y = float(j) / float(dh) * float(sh);
                // With a single source column both i0 and i1 are 0. Near the right edge the clamp
                // lets fx pass 1: with sw 4, dw 8 and i 7, x is 3.5, i0 is 2 and fx is 1.5. The
                // result then extends beyond the two pixels, which is why it is clamped to 0..255
                // below.
                int32_t i0 = std::clamp(int32_t(std::floor(x)), 0, std::max(sw - 2, 0));
                int32_t j0 = std::clamp(int32_t(std::floor(y)), 0, std::max(sh - 2, 0));
                int32_t i1 = std::min(i0 + 1, sw - 1), j1 = std::min(j0 + 1, sh - 1);
                float fx = x - float(i0), fy = y - float(j0);
                for (int c = 0; c < 4; ++c)
                {
                    if (c == 3 && !bAlpha)
                        break;
                    auto p = [&](int32_t px, int32_t py)
                    { return c == 3 ? float(sourceAlpha(px, py)) : float(sourcePixel(px, py)[c]); };
                    // Mixes along x in the upper and the lower row, then along y between the two.
                    // The four weights sum to 1, so an even area keeps its colour.
                    float v = (1 - fy) * (fx * p(i1, j0) + (1 - fx) * p(i0, j0)) +
                              fy * ((1 - fx) * p(i0, j1) + fx * p(i1, j1));
                    value[c] = std::clamp(v, 0.0f, 255.0f);
                }
            }
            uint8_t* out = PixelAt(tx, ty);
            for (int c = 0; c < 3; ++c)
                out[c] = uint8_t(value[c]);
            if (bAlpha)
                m_alpha[size_t(ty) * size_t(m_width) + size_t(tx)] = uint8_t(value[3]);
        }
    }
    return 1;
}

int32_t QZGenericDibImpl::BltRow(void*, int32_t, int32_t, int32_t, int32_t)
{
    DebugPrintf("QZGenericDibImpl: BltRow() not currently supported, use palettized bitmap\n");
    return 0;
}

// Hands over to the target's implementation, with this image as the source, so the class of the
// destination decides what it can receive. BltToDithered works the same way.
int32_t QZGenericDibImpl::StretchBltTo(CImage target, const CImageRect* sourceRect,
                                       const CImageRect* destRect)
{
    if (target.IsEmpty())
        return 0;
    return target.GetImpl()->ReceiveGenericStretched(*this, sourceRect, destRect);
}

int32_t QZGenericDibImpl::BltToDithered(CImage target, const CImageRect* sourceRect,
                                        const CImageRect* destRect)
{
    if (target.IsEmpty())
        return 0;
    return target.GetImpl()->ReceiveGenericDithered(*this, sourceRect, destRect);
}

// ---- device contexts and pixels ----

platform::HDC QZGenericDibImpl::GetDC()
{
    // One context is held at a time, so a second call ends the one returned before. The new one
    // lasts until ReleaseDC, the next GetDC or the destructor.
    ReleaseDC();
    if (!m_bitmap)
        return nullptr;
    m_screenDC = platform::GetDC(nullptr);
    m_memoryDC = platform::CreateCompatibleDC(m_screenDC);
    // The bitmap the context came with is kept, since ReleaseDC has to put it back before deleting
    // the context.
    m_previousBitmap = platform::SelectObject(m_memoryDC, m_bitmap);
    return m_memoryDC;
}

platform::HBITMAP QZGenericDibImpl::GetBitmapHandle()
{
    return m_bitmap;
}

void QZGenericDibImpl::ReleaseDC()
{
    if (m_memoryDC)
    {
        // Puts the original bitmap back first, which frees m_bitmap from the context so that it
        // can be selected elsewhere or deleted.
        platform::SelectObject(m_memoryDC, m_previousBitmap);
        platform::DeleteDC(m_memoryDC);
    }
    if (m_screenDC)
        platform::ReleaseDC(nullptr, m_screenDC);
    // Clearing the handles makes a second call harmless and tells SystemContext that no context is
    // open.
    m_memoryDC = nullptr;
    m_screenDC = nullptr;
    m_previousBitmap = nullptr;
}

platform::HDC QZGenericDibImpl::SystemContext(bool& bTemporary)
{
    // An open context is reused because Windows lets a bitmap be selected into one context at a
    // time. Pass the flag on to EndSystemContext, which then leaves a borrowed context open.
    bTemporary = m_memoryDC == nullptr;
    if (!bTemporary)
        return m_memoryDC;
    platform::HDC context = platform::CreateCompatibleDC(nullptr);
    platform::SelectObject(context, m_bitmap);
    return context;
}

void QZGenericDibImpl::EndSystemContext(platform::HDC context, bool bTemporary)
{
    if (!bTemporary)
        return;
    platform::SelectObject(context, nullptr);
    platform::DeleteDC(context);
}

// Copies the pixels as they are; alpha and colour key have no effect here.
int32_t QZGenericDibImpl::Draw(platform::HDC context, int32_t x, int32_t y)
{
    if (!(m_flags & IMAGE_VALID))
        return 0;
    bool bTemporary = false;
    platform::HDC source = SystemContext(bTemporary);
    bool bDone = platform::BitBlt(context, x, y, m_width, m_height, source, 0, 0, platform::SRCCOPY);
    EndSystemContext(source, bTemporary);
    return bDone ? 1 : 0;
}

int32_t QZGenericDibImpl::DrawStretched(platform::HDC context, const CImageRect& sourceRect,
                                        const CImageRect& destRect)
{
    if (!(m_flags & IMAGE_VALID))
        return 0;
    bool bTemporary = false;
    platform::HDC source = SystemContext(bTemporary);
    bool bDone;
    // Equal sizes use the plain copy, which needs no scaling. The rectangles are passed on without
    // being clipped here.
    if (sourceRect.Width() == destRect.Width() && sourceRect.Height() == destRect.Height())
        bDone = platform::BitBlt(context, destRect.x0, destRect.y0, destRect.Width(), destRect.Height(),
                                 source, sourceRect.x0, sourceRect.y0, platform::SRCCOPY);
    else
        bDone = platform::StretchBlt(context, destRect.x0, destRect.y0, destRect.Width(), destRect.Height(),
                                     source, sourceRect.x0, sourceRect.y0, sourceRect.Width(),
                                     sourceRect.Height(), platform::SRCCOPY);
    EndSystemContext(source, bTemporary);
    return bDone ? 1 : 0;
}

void QZGenericDibImpl::SetColorKey(uint32_t key)
{
    m_colorKey = key;
    // A top byte of 1 switches the key off: 0x01000000 disables it, 0x00FF00FF makes magenta
    // transparent. The low 24 bits are stored either way and still serve as the fill colour of
    // masked blits.
    m_keyEnabled = (key >> 24) != 1;
}

// The result has red in the low byte (0x00BBGGRR), the reverse of the colour key's layout. -1
// stands for a position outside or an invalid image.
int32_t QZGenericDibImpl::GetPixel(int32_t x, int32_t y)
{
    if (!(m_flags & IMAGE_VALID) || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return -1;
    // Reads 24-bit pixels directly, without a device context. Red 255, green 128, blue 0 give
    // 0x000080FF, the layout the system call below returns too.
    if (m_colorBits == 24 && !(m_flags & IMAGE_ALPHA_MASK))
    {
        const uint8_t* p = PixelAt(x, y);
        return int32_t(uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16);
    }
    bool bTemporary = false;
    platform::HDC context = SystemContext(bTemporary);
    platform::COLORREF color = platform::GetPixel(context, x, y);
    EndSystemContext(context, bTemporary);
    return int32_t(color);
}

// The colour goes to the system call unchanged, so red is in the low byte as in GetPixel.
// Positions outside are ignored, and m_alpha is not touched.
void QZGenericDibImpl::SetPixel(int32_t x, int32_t y, uint32_t color)
{
    if (!(m_flags & IMAGE_VALID) || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    bool bTemporary = false;
    platform::HDC context = SystemContext(bTemporary);
    platform::SetPixel(context, x, y, color);
    EndSystemContext(context, bTemporary);
}

void QZGenericDibImpl::ApplyGamma(float gamma)
{
    // 8-bit pixels are indices and not brightness values, so a curve over them would pick
    // unrelated colours.
    if (!(m_flags & IMAGE_VALID) || m_colorBits == 8)
        return;
    uint8_t table[256];
    // Worked out once for the 256 byte values. A gamma below 1 brightens: with 0.5, v 64 becomes
    // sqrt(64 / 255) * 255 = 127.
    for (int v = 0; v < 256; ++v)
        table[v] = uint8_t(std::clamp(std::pow(v / 255.0, double(gamma)) * 255.0, 0.0, 255.0));
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
        {
            uint8_t* p = PixelAt(x, y);
            uint8_t r, g, b;
            ReadRGB(p, m_colorBits, r, g, b);
            // Black stays black whatever the gamma is; with gamma 0, for example, table[0] is 255
            // because pow(0, 0) is 1.
            if (r == 0 && g == 0 && b == 0)
                continue;
            WriteRGB(p, m_colorBits, table[r], table[g], table[b]);
        }
}

CImage QZGenericDibImpl::Clone()
{
    if (!(m_flags & IMAGE_VALID))
        return CImage();
    auto* copy = new QZGenericDibImpl;
    uint32_t colors[256] = {};
    // 8-bit pixels need the colour table of this section, or the copied indices would show other
    // colours.
    uint32_t colorCount = m_colorBits == 8 ? platform::GetDIBColorTable(m_bitmap, colors, 256) : 0;
    if (!copy->CreateSection(m_width, m_height, m_colorBits, colors, colorCount))
    {
        delete copy;
        return CImage();
    }
    // Copies padding and all in one block: the same width and depth give the copy the same row
    // length.
    std::memcpy(copy->m_pixels, m_pixels, size_t(m_rowLength) * size_t(m_height));
    copy->m_alpha = m_alpha;
    // The copy has its own section but is not given the source data pointer, so it must not carry
    // the flag that says it owns such data.
    copy->m_flags = uint16_t((m_flags & ~IMAGE_OWNS_DATA) | IMAGE_VALID);
    copy->m_colorKey = m_colorKey;
    copy->m_keyEnabled = m_keyEnabled;
    return CImage(copy);
}

void QZGenericDibImpl::FlipVertical()
{
    if (!(m_flags & IMAGE_VALID))
        return;
    // Works through a full copy because source and target rows share one buffer. Whole row lengths
    // are moved, padding included.
    std::vector<uint8_t> rows(size_t(m_rowLength) * size_t(m_height));
    for (int32_t y = 0; y < m_height; ++y)
        std::memcpy(&rows[size_t(m_height - 1 - y) * size_t(m_rowLength)], PixelAt(0, y),
                    size_t(m_rowLength));
    std::memcpy(m_pixels, rows.data(), rows.size());
    // Alpha rows are swapped in pairs from the outside in; with 5 rows, 0 and 4, then 1 and 3
    // change places and row 2 stays.
    if (!m_alpha.empty())
        for (int32_t y = 0; y < m_height / 2; ++y)
            std::swap_ranges(m_alpha.begin() + ptrdiff_t(y) * m_width,
                             m_alpha.begin() + ptrdiff_t(y + 1) * m_width,
                             m_alpha.begin() + ptrdiff_t(m_height - 1 - y) * m_width);
}

void QZGenericDibImpl::MirrorHorizontal()
{
    if (!(m_flags & IMAGE_VALID))
        return;
    // 15 needs its own case, since 15 / 8 would give 1 byte for a two-byte pixel.
    size_t bytes = size_t(m_colorBits == 15 ? 2 : m_colorBits / 8);
    uint8_t temp[4];
    for (int32_t y = 0; y < m_height; ++y)
    {
        // Stops at the middle: going over the full width would swap the pairs back again.
        for (int32_t x = 0; x < m_width / 2; ++x)
        {
            uint8_t* a = PixelAt(x, y);
            uint8_t* b = PixelAt(m_width - 1 - x, y);
            std::memcpy(temp, a, bytes);
            std::memcpy(a, b, bytes);
            std::memcpy(b, temp, bytes);
        }
        // Alpha has to be turned with the pixels, or the transparency would no longer match the
        // picture.
        if (!m_alpha.empty())
            std::reverse(m_alpha.begin() + ptrdiff_t(y) * m_width,
                         m_alpha.begin() + ptrdiff_t(y + 1) * m_width);
    }
}

// ---- BMP writer ----

std::vector<uint8_t> QZGenericDibImpl::EncodeBmp() const
{
    int32_t bitCount = m_colorBits == 15 ? 16 : m_colorBits;
    const uint64_t rowBytes = platform::DibRowBytes(m_width, bitCount);
    // An 8-bit picture's indices mean nothing without its colour table: all 256 entries follow the
    // info header and the pixels follow them.
    const bool bIndexed = bitCount == 8;
    // An indexed picture starts its pixels at 14 + 40 + 1024 = 1078, the other depths at 60.
    const uint32_t pixelOffset = bIndexed ? kBmpFileHeaderSize + 40 + kBmpColorTableBytes : kBmpPixelOffset;
    // Filled with zeros, which supplies the row padding and the header fields that are not written
    // below.
    std::vector<uint8_t> out(pixelOffset + size_t(rowBytes) * size_t(m_height), 0);
    out[0] = 'B';
    out[1] = 'M';
    PutU32(out, 2, uint32_t(out.size()));
    PutU32(out, 10, pixelOffset);
    PutU32(out, 14, 40);
    PutU32(out, 18, uint32_t(m_width));
    // A positive height marks the rows as bottom first, which the copying loop at the end
    // provides.
    PutU32(out, 22, uint32_t(m_height));
    PutU16(out, 26, 1);
    PutU16(out, 28, uint32_t(bitCount));
    if (bIndexed)
    {
        uint32_t colors[256] = {};
        platform::GetDIBColorTable(m_bitmap, colors, 256);
        PutU32(out, 46, 256);
        // 0x00RRGGBB words are blue, green, red and a zero byte in file order.
        for (uint32_t i = 0; i < 256; ++i)
            PutU32(out, kBmpFileHeaderSize + 40 + 4 * size_t(i), colors[i] & 0x00FFFFFF);
    }
    else
    {
        // Bytes 54..57 stay zero; 58..59 repeat the info header's first two bytes.
        out[58] = out[14];
        out[59] = out[15];
    }
    // The bytes that hold pixels, without padding: three 24-bit pixels use 9 of the 12 bytes in a
    // row.
    size_t used = size_t(m_width) * size_t(bitCount) / 8;
    // The section is top-down and the file bottom-up, so y 0 is written as the last row.
    for (int32_t y = 0; y < m_height; ++y)
        std::memcpy(&out[pixelOffset + size_t(m_height - 1 - y) * rowBytes], PixelAt(0, y), used);
    return out;
}

bool QZGenericDibImpl::SaveFile(const char* path)
{
    // EncodeBmp does not test for a valid image itself, so this check has to come before it.
    if (!path || !(m_flags & IMAGE_VALID))
        return false;
    std::vector<uint8_t> bytes = EncodeBmp();
    return FileWrite(path, bytes.data(), uint32_t(bytes.size()));
}

uint32_t QZGenericDibImpl::SaveToMemory(uint8_t*)
{
    // The true-colour image has no memory form.
    return 0;
}
