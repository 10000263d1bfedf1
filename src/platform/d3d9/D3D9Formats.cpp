/*
 * Answers layout questions about formats, primitives, vertices and mip chains with functions that
 * keep no state. SurfacePitch times SurfaceRows is the tightly packed size of a surface; both
 * count 4x4 blocks instead of pixels when BlockBytes is nonzero. PackColor turns an ARGB colour
 * into a pixel value that StorePixel can write, with FormatBytes giving the byte count. Formats
 * missing from a size switch yield 0.
 */
#include "platform/d3d9/D3D9Formats.h"

#include <algorithm>
#include <cstring>

namespace platform
{

// Block-compressed formats have no whole-byte pixel size and fall to 0 here, so sizes for them
// must come from BlockBytes.
uint32_t FormatBytes(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D32:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
        return 4;
    case D3DFMT_R8G8B8:
        return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8L8:
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D15S1:
        return 2;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_P8:
        return 1;
    default:
        return 0;
    }
}

bool IsDepthFormat(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D15S1:
    case D3DFMT_D32:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
        return true;
    default:
        return false;
    }
}

bool IsBlockFormat(D3DFORMAT format)
{
    return BlockBytes(format) != 0;
}

uint32_t BlockBytes(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_DXT1:
        return 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return 16;
    default:
        return 0;
    }
}

uint32_t SurfacePitch(D3DFORMAT format, uint32_t width)
{
    // A partly covered block still takes a full one: DXT1 at width 5 gives (5 + 3) / 4 = 2 blocks,
    // 16 bytes.
    if (IsBlockFormat(format))
        return (width + 3) / 4 * BlockBytes(format);
    return width * FormatBytes(format);
}

uint32_t SurfaceRows(D3DFORMAT format, uint32_t height)
{
    return IsBlockFormat(format) ? (height + 3) / 4 : height;
}

// Luminance formats report their L bits through the red mask, with green and blue 0. When the
// format has no row, the result is false and the outputs keep their old values.
bool FormatMasks(D3DFORMAT format, uint32_t& alpha, uint32_t& red, uint32_t& green, uint32_t& blue)
{
    struct Row
    {
        D3DFORMAT format;
        uint32_t a, r, g, b;
    };
    static constexpr Row ROWS[] = {
        {D3DFMT_A8R8G8B8, 0xFF000000, 0xFF0000, 0xFF00, 0xFF},
        {D3DFMT_X8R8G8B8, 0, 0xFF0000, 0xFF00, 0xFF},
        {D3DFMT_R8G8B8, 0, 0xFF0000, 0xFF00, 0xFF},
        {D3DFMT_R5G6B5, 0, 0xF800, 0x7E0, 0x1F},
        {D3DFMT_X1R5G5B5, 0, 0x7C00, 0x3E0, 0x1F},
        {D3DFMT_A1R5G5B5, 0x8000, 0x7C00, 0x3E0, 0x1F},
        {D3DFMT_A4R4G4B4, 0xF000, 0xF00, 0xF0, 0xF},
        {D3DFMT_X4R4G4B4, 0, 0xF00, 0xF0, 0xF},
        {D3DFMT_R3G3B2, 0, 0xE0, 0x1C, 0x3},
        {D3DFMT_A8R3G3B2, 0xFF00, 0xE0, 0x1C, 0x3},
        {D3DFMT_A8, 0xFF, 0, 0, 0},
        {D3DFMT_L8, 0, 0xFF, 0, 0},
        {D3DFMT_A8L8, 0xFF00, 0xFF, 0, 0},
    };
    for (const Row& row : ROWS)
        if (row.format == format)
        {
            alpha = row.a;
            red = row.r;
            green = row.g;
            blue = row.b;
            return true;
        }
    return false;
}

uint32_t PrimitiveVertexCount(D3DPRIMITIVETYPE type, uint32_t primitives)
{
    switch (type)
    {
    case D3DPT_POINTLIST:
        return primitives;
    case D3DPT_LINELIST:
        return primitives * 2;
    case D3DPT_LINESTRIP:
        // The guard keeps an empty strip at 0 vertices instead of 1.
        return primitives ? primitives + 1 : 0;
    case D3DPT_TRIANGLELIST:
        return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return primitives ? primitives + 2 : 0;
    default:
        return 0;
    }
}

uint32_t FVFStride(uint32_t fvf)
{
    uint32_t stride = 0;
    if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ)
        stride += 12;
    else if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW)
        stride += 16;
    if (fvf & D3DFVF_NORMAL)
        stride += 12;
    if (fvf & D3DFVF_DIFFUSE)
        stride += 4;
    if (fvf & D3DFVF_SPECULAR)
        stride += 4;
    // Each texture coordinate set counts as two floats, so XYZ with a normal and one set is 12 +
    // 12 + 8 = 32 bytes.
    stride += ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) * 8;
    return stride;
}

uint32_t LevelSize(uint32_t size, uint32_t level)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the early 1; smaller shifts
    // that reach 0 are raised to 1.
    return level >= 32 ? 1 : std::max<uint32_t>(size >> level, 1);
}

uint32_t ChainLength(uint32_t width, uint32_t height, uint32_t levels)
{
    // The longer side decides the full chain: 256x64 halves eight times to 1, giving 9 levels. A
    // request of 0 or more than 9 then returns 9.
    uint32_t full = 1;
    for (uint32_t size = std::max(width, height); size > 1; size >>= 1)
        ++full;
    return levels == 0 || levels > full ? full : levels;
}

uint32_t PackColor(D3DFORMAT format, uint32_t color)
{
    // Narrow channels keep their high bits without rounding: 0xFFFF8000 in R5G6B5 becomes 31 << 11
    // | 32 << 5 | 0 = 0xFC00.
    uint32_t a = color >> 24, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    switch (format)
    {
    case D3DFMT_R5G6B5:
        return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    case D3DFMT_X1R5G5B5:
        return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    case D3DFMT_A1R5G5B5:
        return (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        return (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
    case D3DFMT_R8G8B8:
        return color & 0xFFFFFF;
    default:
        return color;
    }
}

// Bytes must not exceed 4, the width of value. With 3 bytes, 0x112233 is stored as 33 22 11, and
// the next pixel stays untouched.
void StorePixel(uint8_t* at, uint32_t bytes, uint32_t value)
{
    // Little-endian, as the formats are laid out in memory.
    for (uint32_t i = 0; i < bytes; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

} // namespace platform
