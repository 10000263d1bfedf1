/*
 * Loads pictures into Direct3D surfaces, converting pixel formats, sizes and palettes on the way.
 * D3DXLoadSurfaceFromMemory does the work: it checks the arguments, locks the target rectangle,
 * then either copies rows as they are or runs Decode, the colour key, Resample and Encode over
 * 32-bit ARGB pixels. The two other entry points end in it: one copies a source surface out first,
 * the other picks a DDS, BMP or Targa parser that fills a FileImage. The parsers compare sizes
 * with the data's length before reading pixels, and on failure report a reason through Complain
 * and return false. Two per-thread pixel buffers outlive a call.
 */
#include "platform/d3dx/LoadSurface.h"

#include "platform/d3d9/D3D9Formats.h"
#include "platform/d3dx/TextureCompression.h"
#include "platform/win32/Process.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <squish.h>

namespace platform
{

namespace
{

// Limit per side, which bounds what a picture can make the code allocate: 16384 x 16384 pixels of
// 4 bytes are 1 GiB.
constexpr uint32_t MAX_IMAGE_SIZE = 16384;

void Complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Complain(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    OutputDebugString(text);
}

uint32_t Expand(uint32_t pixel, uint32_t mask)
{
    return MaskChannel(mask).Expand(pixel);
}

// An 8-bit channel narrowed into a mask, rounded.
uint32_t Narrow(uint32_t channel, uint32_t mask)
{
    // A format without this channel has mask 0 and contributes nothing. The test comes first
    // because __builtin_ctz(0) is undefined.
    if (!mask)
        return 0;
    int shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift;
    // Adding 127 rounds to the nearest step. For channel 128 and mask 0xF800, max is 31 and (128 *
    // 31 + 127) / 255 = 16, stored as 16 << 11 = 0x8000.
    return ((channel * max + 127) / 255) << shift & mask;
}

// Little-endian, one byte at a time, so three-byte pixels and unaligned addresses work: the bytes
// 10 20 30 (hex) read as 0x302010.
uint32_t ReadBytes(const uint8_t* at, uint32_t bytes)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        value |= uint32_t(at[i]) << (8 * i);
    return value;
}

// Pixels of a masked layout as 0xAARRGGBB; no alpha mask reads opaque, luminance fills r, g and b.
struct MaskedLayout
{
    MaskChannel a, r, g, b;
    bool luminance;

    MaskedLayout(uint32_t alphaMask, uint32_t redMask, uint32_t greenMask, uint32_t blueMask, bool isLuminance)
        : a(alphaMask), r(redMask), g(greenMask), b(blueMask), luminance(isLuminance)
    {
    }
    uint32_t Decode(uint32_t value) const
    {
        const uint32_t alpha = a.mask ? a.Expand(value) : 0xFF;
        if (luminance)
        {
            const uint32_t l = r.Expand(value);
            return alpha << 24 | l << 16 | l << 8 | l;
        }
        return alpha << 24 | r.Expand(value) << 16 | g.Expand(value) << 8 | b.Expand(value);
    }
};

// DXT2 shares DXT3's block layout and DXT4 shares DXT5's; the pairs differ in whether colour is
// premultiplied by alpha, and it is left as stored. Whatever is not DXT1 to DXT3 ends as DXT5, so
// call this for block formats only.
int SquishFlags(D3DFORMAT format)
{
    if (format == D3DFMT_DXT1)
        return squish::kDxt1;
    return format == D3DFMT_DXT2 || format == D3DFMT_DXT3 ? squish::kDxt3 : squish::kDxt5;
}

bool IsLuminance(D3DFORMAT format)
{
    return format == D3DFMT_L8 || format == D3DFMT_A8L8;
}

bool Supported(D3DFORMAT format)
{
    uint32_t a, r, g, b;
    return format == D3DFMT_P8 || IsBlockFormat(format) || FormatMasks(format, a, r, g, b);
}

// The rectangle of the source read as 32-bit ARGB.
bool Decode(const uint8_t* source, D3DFORMAT format, uint32_t pitch, const PALETTEENTRY* palette,
            const RECT& rect, std::vector<uint32_t>& out)
{
    // The rectangle must not be empty and must lie inside the source. No source size reaches this
    // function, so it cannot check that itself.
    uint32_t w = uint32_t(rect.right - rect.left), h = uint32_t(rect.bottom - rect.top);
    // Every pixel of the rectangle is written below: no clearing first.
    out.resize(size_t(w) * h);
    if (IsBlockFormat(format))
    {
        uint32_t blockBytes = BlockBytes(format);
        int flags = SquishFlags(format);
        uint8_t rgba[64];
        // Walks the blocks the rectangle touches, even in part: top 2 and bottom 9 need block rows
        // 0 to 2, as (9 - 1) / 4 = 2. For block formats pitch is the distance from one row of
        // blocks to the next.
        for (int32_t by = rect.top / 4; by <= (rect.bottom - 1) / 4; ++by)
            for (int32_t bx = rect.left / 4; bx <= (rect.right - 1) / 4; ++bx)
            {
                squish::Decompress(rgba, source + size_t(by) * pitch + size_t(bx) * blockBytes, flags);
                for (int32_t i = 0; i < 16; ++i)
                {
                    // Pixel i of a block lies at column i & 3 and row i >> 2, so i = 6 is column
                    // 2, row 1. Pixels outside the rectangle are dropped, which keeps the index
                    // into out in range.
                    int32_t x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
                    if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom)
                        continue;
                    const uint8_t* p = rgba + i * 4;
                    out[size_t(y - rect.top) * w + size_t(x - rect.left)] =
                        uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                }
            }
        return true;
    }
    if (format == D3DFMT_P8)
    {
        // Indices mean nothing without a palette, and it must have 256 entries because a byte can
        // name any of them. peFlags serves as alpha, as it does in NearestPaletteIndex.
        if (!palette)
            return false;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const PALETTEENTRY& e =
                    palette[source[size_t(rect.top + int32_t(y)) * pitch + size_t(rect.left) + x]];
                out[size_t(y) * w + x] =
                    uint32_t(e.peFlags) << 24 | uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue;
            }
        return true;
    }
    uint32_t a, r, g, b;
    if (!FormatMasks(format, a, r, g, b))
        return false;
    uint32_t bytes = FormatBytes(format);
    const MaskedLayout layout(a, r, g, b, IsLuminance(format));
    for (uint32_t y = 0; y < h; ++y)
    {
        const uint8_t* row = source + size_t(rect.top + int32_t(y)) * pitch + size_t(rect.left) * bytes;
        for (uint32_t x = 0; x < w; ++x)
            out[size_t(y) * w + x] = layout.Decode(ReadBytes(row + size_t(x) * bytes, bytes));
    }
    return true;
}

// Nearest texel (no filter, point) or the box average of the covered source texels, into out.
void Resample(const std::vector<uint32_t>& in, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh,
              uint32_t filter, std::vector<uint32_t>& out)
{
    out.resize(size_t(dw) * dh);
    // The low byte names the filter and the other bits are dropped. Kinds other than none and
    // point end in the box average.
    uint32_t kind = filter & 0xFF;
    bool nearest = kind == D3DX_FILTER_NONE || kind == D3DX_FILTER_POINT;
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x)
        {
            // Target pixel x covers source columns x0 up to but not including x1. Shrinking 5 to 2
            // gives columns 0-1 and 2-4, none skipped or counted twice. When enlarging, the range
            // could be empty, so max makes it at least one texel and the divisor n below cannot be
            // 0; 2 to 4 then shows each texel twice.
            uint32_t x0 = uint32_t(uint64_t(x) * sw / dw), y0 = uint32_t(uint64_t(y) * sh / dh);
            uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * sw / dw));
            uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * sh / dh));
            if (nearest)
            {
                out[size_t(y) * dw + x] = in[size_t(y0) * sw + x0];
                continue;
            }
            uint64_t sum[4] = {};
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx)
                {
                    uint32_t p = in[size_t(sy) * sw + sx];
                    for (int c = 0; c < 4; ++c)
                        sum[c] += (p >> (8 * c)) & 0xFF;
                }
            uint64_t n = uint64_t(x1 - x0) * (y1 - y0);
            uint32_t p = 0;
            // Half of n rounds the mean to nearest: a sum of 5 over n = 2 gives (5 + 1) / 2 = 3.
            for (int c = 0; c < 4; ++c)
                p |= uint32_t((sum[c] + n / 2) / n) << (8 * c);
            out[size_t(y) * dw + x] = p;
        }
}

// Tries all 256 entries for each pixel and takes the smallest squared distance over red, green,
// blue and alpha, weighted alike. The comparison is strict, so the lowest index wins among equal
// entries.
uint8_t NearestPaletteIndex(uint32_t color, const PALETTEENTRY* palette)
{
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < 256; ++i)
    {
        int dr = int((color >> 16) & 0xFF) - palette[i].peRed;
        int dg = int((color >> 8) & 0xFF) - palette[i].peGreen;
        int db = int(color & 0xFF) - palette[i].peBlue;
        int da = int(color >> 24) - palette[i].peFlags;
        int64_t distance = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db + int64_t(da) * da;
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
    }
    return uint8_t(best);
}

// Writes w x h ARGB pixels into locked memory of the format.
bool Encode(const std::vector<uint32_t>& pixels, uint32_t w, uint32_t h, D3DFORMAT format,
            const PALETTEENTRY* palette, uint8_t* out, uint32_t pitch)
{
    if (IsBlockFormat(format))
    {
        std::vector<uint8_t> blocks;
        D3DFORMAT encoded = format == D3DFMT_DXT2   ? D3DFMT_DXT3
                            : format == D3DFMT_DXT4 ? D3DFMT_DXT5
                                                    : format;
        if (!d3dx::CompressSurfaceFromMemory(pixels.data(), D3DFMT_A8R8G8B8, w * 4, w, h, encoded, blocks))
            return false;
        // The compressed rows lie tightly packed while the locked surface has its own pitch, hence
        // one copy per row. A 10 x 6 DXT1 picture has (10 + 3) / 4 = 3 blocks of 8 bytes a row, 24
        // bytes, and (6 + 3) / 4 = 2 rows.
        size_t rowBytes = size_t((w + 3) / 4) * BlockBytes(format);
        for (uint32_t row = 0; row < (h + 3) / 4; ++row)
            std::memcpy(out + size_t(row) * pitch, blocks.data() + row * rowBytes, rowBytes);
        return true;
    }
    if (format == D3DFMT_P8)
    {
        if (!palette)
            return false;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                out[size_t(y) * pitch + x] = NearestPaletteIndex(pixels[size_t(y) * w + x], palette);
        return true;
    }
    uint32_t a, r, g, b;
    if (!FormatMasks(format, a, r, g, b))
        return false;
    uint32_t bytes = FormatBytes(format);
    bool luminance = IsLuminance(format);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            uint32_t p = pixels[size_t(y) * w + x];
            uint32_t red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
            uint32_t value = Narrow(p >> 24, a);
            // The weights add up to 1, so white stays 255 and the rounded sum fits Narrow's 8-bit
            // input; pure green gives 0.7154 * 255, about 182. The grey goes into the red mask,
            // where MaskedLayout::Decode reads it back.
            if (luminance)
                value |= Narrow(uint32_t(std::lround(0.2125 * red + 0.7154 * green + 0.0721 * blue)), r);
            else
                value |= Narrow(red, r) | Narrow(green, g) | Narrow(blue, b);
            StorePixel(out + size_t(y) * pitch + size_t(x) * bytes, bytes, value);
        }
    return true;
}

bool ValidRect(const RECT& rect, uint32_t width, uint32_t height)
{
    // Signs are tested before the casts: with left >= 0 and left < right, right is positive and
    // converts to uint32_t unchanged. Empty rectangles are refused.
    return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
           uint32_t(rect.right) <= width && uint32_t(rect.bottom) <= height;
}

// Block formats take rectangles on block edges (or reaching the surface's edge).
bool BlockAligned(const RECT& rect, uint32_t width, uint32_t height)
{
    // On a surface 10 wide, a right edge of 8 or 10 passes and 6 does not, because it would cut a
    // block that also holds pixels outside the rectangle.
    return rect.left % 4 == 0 && rect.top % 4 == 0 &&
           (rect.right % 4 == 0 || uint32_t(rect.right) == width) &&
           (rect.bottom % 4 == 0 || uint32_t(rect.bottom) == height);
}

// A decoded image file: either raw data of a Direct3D format or 32-bit ARGB pixels.
struct FileImage
{
    uint32_t width = 0;
    uint32_t height = 0;
    // The format reported to the caller. With raw set it also describes the data; the pixels
    // vector holds 32-bit ARGB even where this says X8R8G8B8.
    D3DFORMAT format = D3DFMT_A8R8G8B8;
    uint32_t pitch = 0;
    const uint8_t* raw = nullptr; // points into the file for raw data
    std::vector<uint32_t> pixels; // used when raw is null
    std::vector<PALETTEENTRY> palette; // of raw P8 data
    uint32_t fileFormat = 0;
};

uint16_t U16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool SizeOk(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= MAX_IMAGE_SIZE && height <= MAX_IMAGE_SIZE;
}

// The first surface of a DDS file.
bool ParseDDS(const uint8_t* data, uint32_t size, FileImage& image)
{
    constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_PALETTEINDEXED8 = 0x20,
                       DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000;
    constexpr uint32_t PALETTE_BYTES = 256 * 4;
    // Four bytes of signature and a 124-byte header make 128, with the 32-byte pixel format block
    // at 76. The size test stands first so that the header reads stay inside the data.
    if (size < 128 || U32(data + 4) != 124 || U32(data + 76) != 32)
    {
        Complain("D3DX: DDS header is truncated or damaged\n");
        return false;
    }
    uint32_t height = U32(data + 12), width = U32(data + 16);
    uint32_t pfFlags = U32(data + 80), fourCC = U32(data + 84), bits = U32(data + 88);
    uint32_t r = U32(data + 92), g = U32(data + 96), b = U32(data + 100), a = U32(data + 104);
    if (!SizeOk(width, height))
    {
        Complain("D3DX: DDS size %ux%u is not supported\n", width, height);
        return false;
    }
    image.width = width;
    image.height = height;
    image.fileFormat = D3DXIFF_IN_DDS;
    const uint8_t* pixels = data + 128;
    uint64_t available = size - 128;
    if (pfFlags & DDPF_FOURCC)
    {
        // The DXT formats have their FourCC as their D3DFORMAT value, so a cast is enough. The
        // data stays in place as raw, which lets D3DXLoadSurfaceFromMemory copy blocks unchanged
        // when the target matches.
        D3DFORMAT format = D3DFORMAT(fourCC);
        if (!IsBlockFormat(format))
        {
            Complain("D3DX: DDS pixel format %08x is not supported\n", fourCC);
            return false;
        }
        image.format = format;
        image.pitch = SurfacePitch(format, width);
        if (uint64_t(image.pitch) * SurfaceRows(format, height) > available)
        {
            Complain("D3DX: DDS data is shorter than its %ux%u picture\n", width, height);
            return false;
        }
        image.raw = pixels;
        return true;
    }
    if (pfFlags & DDPF_PALETTEINDEXED8)
    {
        // 256 entries of red, green, blue and flags, then one index a pixel.
        if (bits != 8 || PALETTE_BYTES + uint64_t(width) * height > available)
        {
            Complain("D3DX: DDS palette or indices do not fit the %ux%u picture\n", width, height);
            return false;
        }
        image.palette.resize(256);
        std::memcpy(image.palette.data(), pixels, PALETTE_BYTES);
        image.format = D3DFMT_P8;
        image.pitch = width;
        image.raw = pixels + PALETTE_BYTES;
        return true;
    }
    if (!(pfFlags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA)) ||
        (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    {
        Complain("D3DX: DDS pixel format is not supported\n");
        return false;
    }
    uint32_t bytes = bits / 8;
    // Rows are taken as tightly packed; the pitch given in the header is not read.
    uint64_t pitch = uint64_t(width) * bytes;
    if (pitch * height > available)
    {
        Complain("D3DX: DDS data is shorter than its %ux%u picture\n", width, height);
        return false;
    }
    // The alpha mask counts only when a flag announces it. Zero makes the layout read opaque, so a
    // stray mask cannot turn the picture transparent.
    if (!(pfFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)))
        a = 0;
    // An alpha-only picture has no colour, so its colour masks are cleared before the range check,
    // and the loop below keeps just the alpha byte.
    if (pfFlags & DDPF_ALPHA)
        r = g = b = 0;
    // The largest value a pixel can hold: 0xFFFF for 16 bits, 0xFFFFFF for 24. A mask beyond it
    // would name bits that ReadBytes never fills.
    uint64_t full = bits == 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
    if ((a | r | g | b) > full)
    {
        Complain("D3DX: DDS channel masks exceed the pixel size\n");
        return false;
    }
    const MaskedLayout layout(a, r, g, b, (pfFlags & DDPF_LUMINANCE) != 0);
    image.pixels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            uint32_t v = ReadBytes(pixels + y * pitch + size_t(x) * bytes, bytes);
            uint32_t p = layout.Decode(v);
            if (pfFlags & DDPF_ALPHA)
                p &= 0xFF000000u;
            image.pixels[size_t(y) * width + x] = p;
        }
    return true;
}

// A Targa pixel of 15/16, 24 or 32 bits (little-endian BGR(A)); alphaBits 0 reads opaque.
uint32_t TargaColor(const uint8_t* p, uint32_t bytes, uint32_t alphaBits)
{
    switch (bytes)
    {
    case 2:
    {
        // Five bits each of red, green and blue under one top bit. With alphaBits set, 0xFC00 is
        // opaque red and 0x7C00 the same red with alpha 0; without it both are opaque.
        uint32_t v = U16(p);
        uint32_t alpha = alphaBits ? ((v & 0x8000) ? 0xFF : 0) : 0xFF;
        return alpha << 24 | Expand(v, 0x7C00) << 16 | Expand(v, 0x3E0) << 8 | Expand(v, 0x1F);
    }
    case 3:
        return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case 4:
        return uint32_t(alphaBits ? p[3] : 0xFF) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    default:
        return 0xFF000000u;
    }
}

bool ParseTarga(const uint8_t* data, uint32_t size, FileImage& image)
{
    if (size < 18)
    {
        Complain("D3DX: Targa header is truncated\n");
        return false;
    }
    uint32_t idLength = data[0], mapType = data[1], type = data[2];
    uint32_t mapFirst = U16(data + 3), mapLength = U16(data + 5), mapBits = data[7];
    uint32_t width = U16(data + 12), height = U16(data + 14), bits = data[16], descriptor = data[17];
    // Types 1, 2 and 3 are palette, colour and grey; 9, 10 and 11 are the same with run lengths,
    // so type & 7 maps 10 to 2. The range test is still needed, as 17 & 7 is 1 as well. Targa has
    // no signature at its start, so these checks are what turns away other data.
    bool rle = type >= 9;
    uint32_t base = type & 7;
    if ((base != 1 && base != 2 && base != 3) || (type > 3 && type < 9) || type > 11 ||
        !SizeOk(width, height))
    {
        Complain("D3DX: Targa type %u or size %ux%u is not supported\n", type, width, height);
        return false;
    }
    uint32_t alphaBits = descriptor & 0xF;
    uint64_t at = 18 + uint64_t(idLength);
    std::vector<uint32_t> palette;
    if (mapType == 1)
    {
        uint32_t entryBytes = (mapBits + 7) / 8;
        if (entryBytes < 2 || entryBytes > 4 || at + uint64_t(mapLength) * entryBytes > size)
        {
            Complain("D3DX: Targa colour map does not fit the file\n");
            return false;
        }
        if (base == 1 && uint64_t(mapFirst) + mapLength > 256)
        {
            Complain("D3DX: Targa colour map of %u entries exceeds 256\n", mapFirst + mapLength);
            return false;
        }
        // Indices outside the stored entries read opaque black, and a byte index cannot pass 256
        // entries. The first stored entry belongs at index mapFirst, not 0.
        palette.assign(256, 0xFF000000u);
        for (uint32_t i = 0; i < mapLength && mapFirst + i < 256; ++i)
            palette[mapFirst + i] = TargaColor(data + at + uint64_t(i) * entryBytes, entryBytes,
                                               mapBits == 32 || mapBits == 16 ? 1 : 0);
        // A colour map may also come with a picture that does not use it; it has to be stepped
        // over all the same to reach the pixels.
        at += uint64_t(mapLength) * entryBytes;
    }
    else if (mapType != 0 || base == 1)
    {
        Complain("D3DX: Targa colour map is missing or of unknown kind\n");
        return false;
    }
    uint32_t bytes = (bits + 7) / 8;
    if ((base == 1 || base == 3) ? bits != 8 : (bits != 15 && bits != 16 && bits != 24 && bits != 32))
    {
        Complain("D3DX: Targa pixel depth %u is not supported\n", bits);
        return false;
    }
    // Every pixel in file order (bottom row first unless the descriptor says top).
    uint64_t count = uint64_t(width) * height;
    // Nothing is allocated for more pixels than the file's bytes can give: a run-length packet of a
    // header byte and one pixel gives at most 128.
    uint64_t left = size > at ? size - at : 0;
    // With 400 bytes left and 3-byte pixels, at most 400 / 4 * 128 = 12800 pixels are possible.
    // For run-length data this is just an upper bound, and each packet is checked again as it is
    // read.
    if (rle ? count > left / (1 + bytes) * 128 : at + count * bytes > size)
    {
        Complain("D3DX: Targa data is shorter than its %ux%u picture\n", width, height);
        return false;
    }
    std::vector<uint32_t> ordered(count);
    auto color = [&](const uint8_t* p) -> uint32_t
    {
        if (base == 1)
            return palette[*p];
        if (base == 3)
            return 0xFF000000u | uint32_t(*p) * 0x010101u;
        return TargaColor(p, bytes, alphaBits);
    };
    if (!rle)
    {
        for (uint64_t i = 0; i < count; ++i)
            ordered[i] = color(data + at + i * bytes);
    }
    else
    {
        uint64_t i = 0;
        while (i < count)
        {
            if (at >= size)
            {
                Complain("D3DX: Targa run-length data ends early\n");
                return false;
            }
            // The top bit picks the packet kind and the low seven bits hold the length less one:
            // 0x83 is one pixel repeated 4 times, 0x03 is 4 pixels in full. Packets may run across
            // row ends, as the picture is filled as one sequence.
            uint32_t header = data[at++];
            uint64_t run = (header & 0x7F) + 1;
            if (i + run > count)
            {
                Complain("D3DX: Targa run passes the end of the picture\n");
                return false;
            }
            if (header & 0x80)
            {
                if (at + bytes > size)
                {
                    Complain("D3DX: Targa run-length data ends early\n");
                    return false;
                }
                uint32_t c = color(data + at);
                at += bytes;
                for (uint64_t k = 0; k < run; ++k)
                    ordered[i++] = c;
            }
            else
            {
                if (at + run * bytes > size)
                {
                    Complain("D3DX: Targa run-length data ends early\n");
                    return false;
                }
                for (uint64_t k = 0; k < run; ++k, at += bytes)
                    ordered[i++] = color(data + at);
            }
        }
    }
    bool topDown = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
    image.width = width;
    image.height = height;
    image.fileFormat = D3DXIFF_IN_TGA;
    image.format = alphaBits ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    image.pixels.resize(count);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            // Turns file order into rows from the top and columns from the left. In a picture 4
            // high without the top flag, output row 0 comes from file row 3.
            uint32_t sy = topDown ? y : height - 1 - y, sx = rightToLeft ? width - 1 - x : x;
            image.pixels[size_t(y) * width + x] = ordered[size_t(sy) * width + sx];
        }
    return true;
}

bool ParseBMP(const uint8_t* data, uint32_t size, FileImage& image)
{
    constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3;
    if (size < 54 || data[0] != 'B' || data[1] != 'M')
    {
        Complain("D3DX: BMP header is truncated\n");
        return false;
    }
    uint32_t offset = U32(data + 10), headerSize = U32(data + 14);
    if (headerSize < 40 || uint64_t(14) + headerSize > size)
    {
        Complain("D3DX: BMP header is truncated\n");
        return false;
    }
    int32_t width = int32_t(U32(data + 18)), height = int32_t(U32(data + 22));
    uint32_t bits = U16(data + 28), compression = U32(data + 30), colors = U32(data + 46);
    bool topDown = height < 0;
    // A negative height marks rows stored top first. It is widened before the sign change because
    // the lowest int32_t has no positive counterpart. A negative width becomes 0, which SizeOk
    // refuses.
    uint64_t w = uint64_t(width < 0 ? 0 : width),
             h = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    if (!SizeOk(w, h) || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
        (compression != BI_RGB && !(compression == BI_BITFIELDS && (bits == 16 || bits == 32))))
    {
        Complain("D3DX: BMP of %u bits, compression %u or its size is not supported\n", bits, compression);
        return false;
    }
    // Defaults when the file gives no masks: 5 bits a channel for 16-bit pixels, 8 for 32-bit.
    // Alpha stays 0, so the fourth byte is ignored and the pixels read opaque.
    uint32_t r = 0x7C00, g = 0x3E0, b = 0x1F, a = 0;
    if (bits == 32)
    {
        r = 0xFF0000;
        g = 0xFF00;
        b = 0xFF;
    }
    if (compression == BI_BITFIELDS)
    {
        // After a 40-byte header the masks follow at 14 + 40 = 54; headers of 52 bytes or more
        // contain them at that same offset. The alpha mask comes next, at 66, and is read from
        // headers of at least 56 bytes.
        uint64_t masks = 14 + uint64_t(headerSize);
        if (headerSize >= 52)
            masks = 14 + 40;
        if (masks + 12 > size)
        {
            Complain("D3DX: BMP channel masks are missing\n");
            return false;
        }
        r = U32(data + masks);
        g = U32(data + masks + 4);
        b = U32(data + masks + 8);
        if (headerSize >= 56)
            a = U32(data + 14 + 52);
        uint64_t full = bits == 32 ? 0xFFFFFFFFull : 0xFFFFull;
        if ((r | g | b | a) > full)
        {
            Complain("D3DX: BMP channel masks exceed the pixel size\n");
            return false;
        }
    }
    std::vector<uint32_t> palette;
    if (bits <= 8)
    {
        // A count of 0 means the full table, 16 entries for 4 bits. Entries are blue, green, red
        // and a spare byte, which gives way to opaque alpha. Indices past the given entries read
        // opaque black.
        uint32_t entries = colors ? colors : 1u << bits;
        uint64_t at = 14 + uint64_t(headerSize);
        if (entries > 256 || at + uint64_t(entries) * 4 > size)
        {
            Complain("D3DX: BMP palette of %u entries does not fit\n", entries);
            return false;
        }
        palette.assign(256, 0xFF000000u);
        for (uint32_t i = 0; i < entries; ++i)
            palette[i] = 0xFF000000u | (U32(data + at + uint64_t(i) * 4) & 0xFFFFFF);
    }
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 15 bytes, and (120 +
    // 31) / 32 * 4 = 16.
    uint64_t pitch = (w * bits + 31) / 32 * 4;
    if (uint64_t(offset) + pitch * h > size)
    {
        Complain("D3DX: BMP data is shorter than its %ux%u picture\n", uint32_t(w), uint32_t(h));
        return false;
    }
    image.width = uint32_t(w);
    image.height = uint32_t(h);
    image.fileFormat = D3DXIFF_IN_BMP;
    image.format = a ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    image.pixels.resize(size_t(w) * h);
    const MaskedLayout layout(a, r, g, b, false);
    for (uint64_t y = 0; y < h; ++y)
    {
        const uint8_t* row = data + offset + (topDown ? y : h - 1 - y) * pitch;
        for (uint64_t x = 0; x < w; ++x)
        {
            uint32_t p;
            if (bits <= 8)
            {
                // The leftmost pixel sits in the highest bits of a byte. With 4 bits, x = 0 shifts
                // by 4 and x = 1 by 0; with 1 bit, x = 10 takes byte 1 shifted by 5.
                uint64_t bit = x * bits;
                uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                p = palette[index];
            }
            else if (bits == 24)
            {
                p = TargaColor(row + x * 3, 3, 0);
            }
            else
            {
                p = layout.Decode(ReadBytes(row + x * (bits / 8), bits / 8));
            }
            image.pixels[size_t(y) * w + x] = p;
        }
    }
    return true;
}

} // namespace

HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* target, const PALETTEENTRY* targetPalette,
                                  const RECT* targetRect, const void* source, D3DFORMAT sourceFormat,
                                  uint32_t sourcePitch, const PALETTEENTRY* sourcePalette,
                                  const RECT* sourceRect, uint32_t filter, uint32_t colorKey)
{
    if (!target || !source || !sourceRect || !Supported(sourceFormat))
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    target->GetDesc(desc);
    if (!Supported(desc.Format))
        return D3DERR_INVALIDCALL;
    RECT place{0, 0, int32_t(desc.Width), int32_t(desc.Height)};
    if (targetRect)
        place = *targetRect;
    const RECT& from = *sourceRect;
    // The full size of the source is not known here, so its rectangle is checked for sign, order
    // and extent alone; the caller vouches that the memory covers it.
    if (!ValidRect(place, desc.Width, desc.Height) || from.left < 0 || from.top < 0 ||
        from.left >= from.right || from.top >= from.bottom ||
        uint32_t(from.right - from.left) > MAX_IMAGE_SIZE ||
        uint32_t(from.bottom - from.top) > MAX_IMAGE_SIZE)
        return D3DERR_INVALIDCALL;
    if (IsBlockFormat(desc.Format) && !BlockAligned(place, desc.Width, desc.Height))
        return D3DERR_INVALIDCALL;
    uint32_t sw = uint32_t(from.right - from.left), sh = uint32_t(from.bottom - from.top);
    uint32_t dw = uint32_t(place.right - place.left), dh = uint32_t(place.bottom - place.top);
    const auto* bytes = static_cast<const uint8_t*>(source);

    // When the whole surface is replaced its old contents need not be kept, so the lock may
    // discard them. A partial load must preserve the rest.
    bool whole = place.left == 0 && place.top == 0 && dw == desc.Width && dh == desc.Height;
    D3DLOCKED_RECT locked;
    HRESULT result = target->LockRect(locked, &place, whole ? D3DLOCK_DISCARD : 0);
    if (FAILED(result))
        return result;
    auto* out = static_cast<uint8_t*>(locked.pBits);
    bool ok = true;
    // Equal layouts are copied row by row, which spares block formats a lossy recompression. A
    // colour key needs decoded pixels, differing palettes need indices matched anew, and a source
    // corner inside a block cannot be copied as whole blocks. The filter plays no part at equal
    // size.
    bool sameLayout = sourceFormat == desc.Format && sw == dw && sh == dh && colorKey == 0 &&
                      (sourceFormat != D3DFMT_P8 || !targetPalette || !sourcePalette ||
                       std::memcmp(targetPalette, sourcePalette, 256 * sizeof(PALETTEENTRY)) == 0) &&
                      (!IsBlockFormat(sourceFormat) || (from.left % 4 == 0 && from.top % 4 == 0));
    if (sameLayout)
    {
        bool blocks = IsBlockFormat(sourceFormat);
        uint32_t unit = blocks ? BlockBytes(sourceFormat) : FormatBytes(sourceFormat);
        // Counts in pixels or in 4 x 4 blocks. A DXT5 area 6 wide from left 8 copies (6 + 3) / 4 =
        // 2 blocks of 16 bytes, starting 8 / 4 * 16 = 32 bytes into the row.
        int32_t div = blocks ? 4 : 1;
        size_t rowBytes = size_t((sw + uint32_t(div) - 1) / uint32_t(div)) * unit;
        for (uint32_t row = 0; row < (sh + uint32_t(div) - 1) / uint32_t(div); ++row)
            std::memcpy(out + size_t(row) * size_t(locked.Pitch),
                        bytes + size_t(from.top / div + int32_t(row)) * sourcePitch +
                            size_t(from.left / div) * unit,
                        rowBytes);
    }
    else
    {
        // Kept between calls: a texture's levels and the next texture reuse the memory instead of
        // asking the system for fresh pages each time.
        static thread_local std::vector<uint32_t> pixels;
        // Each thread has its own pair, so loads on different threads do not share them. Old
        // contents do no harm, as Decode and Resample set the size and write every pixel.
        static thread_local std::vector<uint32_t> resampled;
        ok = Decode(bytes, sourceFormat, sourcePitch, sourcePalette, from, pixels);
        if (ok)
        {
            // The key is compared with all 32 bits, alpha included, and matches become transparent
            // black. This has to come before Resample, whose averages would no longer equal the
            // key.
            if (colorKey != 0)
                for (uint32_t& p : pixels)
                    if (p == colorKey)
                        p = 0;
            const bool resize = sw != dw || sh != dh;
            if (resize)
                Resample(pixels, sw, sh, dw, dh, filter, resampled);
            ok = Encode(resize ? resampled : pixels, dw, dh, desc.Format, targetPalette, out,
                        uint32_t(locked.Pitch));
        }
    }
    // Reached when converting fails too, since the lock is held either way.
    target->UnlockRect();
    return ok ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* target, const PALETTEENTRY* targetPalette,
                                   const RECT* targetRect, IDirect3DSurface9* source,
                                   const PALETTEENTRY* sourcePalette, const RECT* sourceRect, uint32_t filter,
                                   uint32_t colorKey)
{
    if (!target || !source)
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    source->GetDesc(desc);
    RECT from{0, 0, int32_t(desc.Width), int32_t(desc.Height)};
    if (sourceRect)
        from = *sourceRect;
    if (!ValidRect(from, desc.Width, desc.Height))
        return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT locked;
    HRESULT result = source->LockRect(locked, nullptr, D3DLOCK_READONLY);
    if (FAILED(result))
        return result;
    // A copy, so that a surface may be loaded from itself.
    size_t bytes = size_t(locked.Pitch) * SurfaceRows(desc.Format, desc.Height);
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(locked.pBits),
                              static_cast<const uint8_t*>(locked.pBits) + bytes);
    uint32_t pitch = uint32_t(locked.Pitch);
    // Unlocked before the target is locked, because both may be the same surface. The pitch is
    // saved first, and the copy lives until the call below returns.
    source->UnlockRect();
    return D3DXLoadSurfaceFromMemory(target, targetPalette, targetRect, copy.data(), desc.Format, pitch,
                                     sourcePalette, &from, filter, colorKey);
}

HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* target, const PALETTEENTRY* targetPalette,
                                        const RECT* targetRect, const void* data, uint32_t size,
                                        const RECT* sourceRect, uint32_t filter, uint32_t colorKey,
                                        D3DXIMAGE_INFO* info)
{
    if (!target || !data || size == 0)
        return D3DERR_INVALIDCALL;
    const auto* bytes = static_cast<const uint8_t*>(data);
    FileImage image;
    bool parsed = false;
    // DDS and BMP are known by their first bytes; the rest is tried as Targa. A Targa picture that
    // ParseTarga would accept cannot be taken for a BMP, because its second byte is the colour map
    // kind, 0 or 1, not 'M'.
    if (size >= 4 && std::memcmp(bytes, "DDS ", 4) == 0)
        parsed = ParseDDS(bytes, size, image);
    else if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        parsed = ParseBMP(bytes, size, image);
    else
        parsed = ParseTarga(bytes, size, image);
    if (!parsed)
        return D3DXERR_INVALIDDATA;
    // Filled as soon as the picture is parsed, so the caller gets it even when the rectangle or
    // the load below is refused.
    if (info)
    {
        *info = D3DXIMAGE_INFO{};
        info->Width = image.width;
        info->Height = image.height;
        info->Format = image.format;
        info->ImageFileFormat = image.fileFormat;
    }
    RECT from{0, 0, int32_t(image.width), int32_t(image.height)};
    if (sourceRect)
        from = *sourceRect;
    if (!ValidRect(from, image.width, image.height))
        return D3DERR_INVALIDCALL;
    // Raw data goes on in its own format, so that a matching target can take it unconverted. image
    // is a local that outlasts the call, which the palette and pixel pointers depend on.
    if (image.raw)
        return D3DXLoadSurfaceFromMemory(target, targetPalette, targetRect, image.raw, image.format,
                                         image.pitch, image.palette.empty() ? nullptr : image.palette.data(),
                                         &from, filter, colorKey);
    return D3DXLoadSurfaceFromMemory(target, targetPalette, targetRect, image.pixels.data(), D3DFMT_A8R8G8B8,
                                     image.width * 4, nullptr, &from, filter, colorKey);
}

} // namespace platform
