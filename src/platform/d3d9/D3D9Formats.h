// Sizes of Direct3D pixel formats and colour packing, shared by the back ends.
#pragma once

#include "platform/d3d9/D3D9.h"

namespace platform
{

// Bytes per pixel of a format the back ends keep in memory (depth formats included); 0 otherwise.
uint32_t FormatBytes(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
// DXT1 to DXT5: 4x4 blocks of 8 (DXT1) or 16 bytes.
bool IsBlockFormat(D3DFORMAT format);
uint32_t BlockBytes(D3DFORMAT format);
// Bytes of one row (of blocks for the DXT formats) and the number of rows of a surface; 0 for a
// format without a memory layout.
uint32_t SurfacePitch(D3DFORMAT format, uint32_t width);
uint32_t SurfaceRows(D3DFORMAT format, uint32_t height);
// Channel masks of a true-colour format (A8 has only alpha, L8 and A8L8 report luminance as red);
// false for the others.
bool FormatMasks(D3DFORMAT format, uint32_t& alpha, uint32_t& red, uint32_t& green, uint32_t& blue);
// Vertices (or indices) a primitive count of the type takes.
uint32_t PrimitiveVertexCount(D3DPRIMITIVETYPE type, uint32_t primitives);
// Bytes of one vertex of a flexible vertex format (two floats per texture set).
uint32_t FVFStride(uint32_t fvf);
// Width and height of a mip level (at least 1).
uint32_t LevelSize(uint32_t size, uint32_t level);
// The level count a texture gets: 0 asks for the whole chain down to 1x1.
uint32_t ChainLength(uint32_t width, uint32_t height, uint32_t levels);
// A 0xAARRGGBB colour in the format's layout (32-bit formats keep it as it is).
uint32_t PackColor(D3DFORMAT format, uint32_t color);
// Writes the packed value of FormatBytes(format) bytes at the address.
void StorePixel(uint8_t* at, uint32_t bytes, uint32_t value);

// A channel of a masked pixel layout, placed once per picture rather than per pixel.
struct MaskChannel
{
    uint32_t mask;
    int shift;
    int bits;

    explicit MaskChannel(uint32_t channelMask)
        : mask(channelMask), shift(channelMask ? __builtin_ctz(channelMask) : 0),
          bits(__builtin_popcount(channelMask))
    {
    }
    // Widened to 8 bits by repeating its bit pattern downwards; 0 without bits.
    uint32_t Expand(uint32_t pixel) const
    {
        if (bits == 0)
            return 0;
        const uint32_t value = (pixel & mask) >> shift;
        if (bits >= 8)
            return value >> (bits - 8);
        uint32_t out = 0;
        for (int position = 8 - bits;; position -= bits)
        {
            out |= position >= 0 ? value << position : value >> -position;
            if (position <= 0)
                break;
        }
        return out & 0xFF;
    }
};

} // namespace platform
