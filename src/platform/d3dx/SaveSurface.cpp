/*
 * Saves a surface, or a rectangle of it, as a BMP or DDS file. The entry point at the end checks
 * its arguments, locks the area for reading, has one of two builders assemble the complete file in
 * a byte string, unlocks, and only then writes to disk. A format the chosen builder cannot express
 * therefore fails before the target file is touched. The BMP builder converts pixel by pixel
 * through channel masks, while the DDS builder copies rows unchanged and describes their layout in
 * the header.
 */
#include "platform/d3dx/SaveSurface.h"

#include "platform/d3d9/D3D9Formats.h"
#include "platform/win32/Files.h"
#include "platform/win32/Process.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace platform
{

namespace
{

// Bits of each channel inside a pixel value read low byte first; zero means the format has no such
// channel.
struct Masks
{
    uint32_t r, g, b, a;
};

// Lists the formats that can become a BMP; the others return false with masks unset. The X formats
// report no alpha, which makes BuildBmp choose 24-bit output for them.
bool FormatMasks(D3DFORMAT format, Masks& masks)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
        masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        return true;
    case D3DFMT_X8R8G8B8:
        masks = {0xFF0000, 0xFF00, 0xFF, 0};
        return true;
    case D3DFMT_R8G8B8:
        masks = {0xFF0000, 0xFF00, 0xFF, 0};
        return true;
    case D3DFMT_R5G6B5:
        masks = {0xF800, 0x7E0, 0x1F, 0};
        return true;
    case D3DFMT_X1R5G5B5:
        masks = {0x7C00, 0x3E0, 0x1F, 0};
        return true;
    case D3DFMT_A1R5G5B5:
        masks = {0x7C00, 0x3E0, 0x1F, 0x8000};
        return true;
    case D3DFMT_A4R4G4B4:
        masks = {0xF00, 0xF0, 0xF, 0xF000};
        return true;
    case D3DFMT_X4R4G4B4:
        masks = {0xF00, 0xF0, 0xF, 0};
        return true;
    default:
        return false;
    }
}

// Assembles the pixel low byte first, so the masks fit whatever the pixel size. R8G8B8 bytes 10 20
// 30 (hex) give 0x302010, and the red mask 0xFF0000 picks out 0x30. A pixel may have at most 4
// bytes, or the shift would exceed the value.
uint32_t ReadPixel(const uint8_t* at, uint32_t bytes)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        value |= uint32_t(at[i]) << (8 * i);
    return value;
}

// Both header formats store numbers low byte first: 0x1234 goes out as 34 12. Bits above the low
// 16 are dropped.
void Put16(std::string& out, uint32_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Writes 32-bit pixels when the format has alpha and 24-bit ones otherwise, so even A1R5G5B5 grows
// to four bytes per pixel. An unsupported format returns false before out is changed.
bool BuildBmp(std::string& out, const uint8_t* bits, int32_t pitch, uint32_t width, uint32_t height,
              D3DFORMAT format)
{
    Masks masks;
    if (!FormatMasks(format, masks))
        return false;
    uint32_t bytes = FormatBytes(format);
    bool alpha = masks.a != 0;
    // A colour channel the format lacks reads full.
    const MaskChannel a(masks.a), r(masks.r), g(masks.g), b(masks.b);
    auto widen = [](const MaskChannel& channel, uint32_t p) { return channel.mask ? channel.Expand(p) : 0xFFu; };
    uint32_t outBytes = alpha ? 4 : 3;
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes make 15, rounded up to 16.
    uint32_t rowBytes = (width * outBytes + 3) & ~3u;
    uint32_t imageSize = rowBytes * height;
    out.clear();
    out += "BM";
    // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header; the file
    // size adds the image to that.
    Put32(out, 54 + imageSize);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, width);
    // A positive height declares the rows as stored bottom to top, which the loop below must
    // match.
    Put32(out, height);
    Put16(out, 1);
    Put16(out, outBytes * 8);
    Put32(out, 0);
    Put32(out, imageSize);
    // Resolution in pixels per metre, about 72 per inch.
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    // Testing before the decrement lets the unsigned counter run from height - 1 down to 0 without
    // wrapping past the end.
    for (uint32_t row = height; row-- > 0;)
    {
        const uint8_t* source = bits + size_t(row) * size_t(pitch);
        size_t start = out.size();
        for (uint32_t x = 0; x < width; ++x)
        {
            uint32_t p = ReadPixel(source + size_t(x) * bytes, bytes);
            // BMP stores blue, green, red, then alpha.
            out.push_back(char(widen(b, p)));
            out.push_back(char(widen(g, p)));
            out.push_back(char(widen(r, p)));
            if (alpha)
                out.push_back(char(widen(a, p)));
        }
        // Padding is measured from the row's own start, because the 54 header bytes leave the
        // string's total length off a 4-byte boundary.
        out.resize(start + rowBytes, '\0');
    }
    return true;
}

constexpr uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8,
                   DDSD_PIXELFORMAT = 0x1000, DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_PALETTEINDEXED8 = 0x20,
                   DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t PALETTE_ENTRIES = 256;

// How a format's pixels are described: by channel masks (colour, luminance or alpha), as indices
// into the palette that follows the header, or by a four-character code (the DXT blocks).
bool DdsPixelFormat(D3DFORMAT format, uint32_t& flags, Masks& masks)
{
    // Palette and block formats return with these zeros, which then go into the header's mask
    // fields.
    masks = {};
    if (format == D3DFMT_P8)
    {
        flags = DDPF_PALETTEINDEXED8;
        return true;
    }
    if (IsBlockFormat(format))
    {
        flags = DDPF_FOURCC;
        return true;
    }
    // The qualified name selects the shared five-argument function, which takes alpha first,
    // instead of the two-argument BMP table above.
    if (!platform::FormatMasks(format, masks.a, masks.r, masks.g, masks.b))
        return false;
    if (format == D3DFMT_L8 || format == D3DFMT_A8L8)
        flags = DDPF_LUMINANCE;
    else if (format == D3DFMT_A8)
        flags = DDPF_ALPHA;
    else
        flags = DDPF_RGB;
    // A8 already says through DDPF_ALPHA that its only channel is alpha; A8L8 gets luminance and
    // this flag together.
    if (masks.a && format != D3DFMT_A8)
        flags |= DDPF_ALPHAPIXELS;
    return true;
}

bool BuildDds(std::string& out, const uint8_t* bits, int32_t pitch, uint32_t width, uint32_t height,
              D3DFORMAT format, const PALETTEENTRY* palette)
{
    uint32_t bytes = FormatBytes(format);
    bool blocks = IsBlockFormat(format);
    Masks masks{};
    uint32_t pixelFlags = 0;
    // Only what the DDS reader of this layer takes back is written.
    if ((bytes == 0 && !blocks) || IsDepthFormat(format) || !DdsPixelFormat(format, pixelFlags, masks))
    {
        OutputDebugString("D3DX: no DDS form for the surface's format\n");
        return false;
    }
    // Block formats go out as rows of 4x4 blocks with their whole size in the header.
    uint32_t rowBytes = SurfacePitch(format, width);
    uint32_t rows = SurfaceRows(format, height);
    out.clear();
    out += "DDS ";
    // The header counts 124 bytes without the four-letter magic before it, so the data, or the
    // palette for P8, begins at byte 128.
    Put32(out, 124);
    Put32(out,
          DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | (blocks ? DDSD_LINEARSIZE : DDSD_PITCH));
    Put32(out, height);
    Put32(out, width);
    Put32(out, blocks ? rowBytes * rows : rowBytes);
    Put32(out, 0); // depth
    Put32(out, 0); // mip levels
    for (int i = 0; i < 11; ++i)
        Put32(out, 0);
    // Size of the pixel format block: this field, the flags, the code, the bit count and four
    // masks, 4 bytes each.
    Put32(out, 32);
    Put32(out, pixelFlags);
    // The DXT blocks go out under their Direct3D code, which is their four-character code.
    Put32(out, blocks ? uint32_t(format) : 0);
    Put32(out, blocks ? 0 : bytes * 8);
    Put32(out, masks.r);
    Put32(out, masks.g);
    Put32(out, masks.b);
    Put32(out, masks.a);
    Put32(out, DDSCAPS_TEXTURE);
    for (int i = 0; i < 4; ++i)
        Put32(out, 0);
    if (pixelFlags & DDPF_PALETTEINDEXED8)
    {
        // Red, green, blue and flags of each entry; without a palette every entry is zero.
        for (uint32_t i = 0; i < PALETTE_ENTRIES; ++i)
        {
            PALETTEENTRY entry = palette ? palette[i] : PALETTEENTRY{};
            out.push_back(char(entry.peRed));
            out.push_back(char(entry.peGreen));
            out.push_back(char(entry.peBlue));
            out.push_back(char(entry.peFlags));
        }
    }
    // Steps through the surface by its pitch but appends only rowBytes, so the surface's row
    // padding stays out of the file. Rows go top to bottom, unlike in the BMP.
    for (uint32_t row = 0; row < rows; ++row)
        out.append(reinterpret_cast<const char*>(bits + size_t(row) * size_t(pitch)), rowBytes);
    return true;
}

// Passes the length explicitly, since the file bytes contain zeros.
bool WriteBeside(const std::string& path, const std::string& bytes)
{
    return ReplaceFileContents(path.c_str(), bytes.data(), bytes.size());
}

} // namespace

HRESULT D3DXSaveSurfaceToFileA(const char* fileName, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                               const PALETTEENTRY* palette, const RECT* rect)
{
    if (!fileName || !*fileName || !surface || (format != D3DXIFF_BMP && format != D3DXIFF_DDS))
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    surface->GetDesc(desc);
    RECT area{0, 0, int32_t(desc.Width), int32_t(desc.Height)};
    if (rect)
    {
        // Right and bottom are exclusive, and an empty or inverted rectangle is refused, so width
        // and height below are at least 1.
        if (rect->left < 0 || rect->top < 0 || rect->right > area.right || rect->bottom > area.bottom ||
            rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        area = *rect;
    }
    D3DLOCKED_RECT locked;
    // The lock covers just the area, so pBits is its top left corner and the builders need no
    // offset.
    HRESULT result = surface->LockRect(locked, &area, D3DLOCK_READONLY);
    if (FAILED(result))
        return result;
    std::string bytes;
    uint32_t width = uint32_t(area.right - area.left);
    uint32_t height = uint32_t(area.bottom - area.top);
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    bool built = format == D3DXIFF_BMP ? BuildBmp(bytes, bits, locked.Pitch, width, height, desc.Format)
                                       : BuildDds(bytes, bits, locked.Pitch, width, height, desc.Format, palette);
    // Unlocks before the result is looked at, so a failed build releases the surface too.
    surface->UnlockRect();
    if (!built)
        return D3DERR_INVALIDCALL;
    return WriteBeside(ResolvePath(fileName), bytes) ? D3D_OK : E_FAIL;
}

} // namespace platform
