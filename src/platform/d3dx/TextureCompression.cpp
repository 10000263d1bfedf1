/*
 * Gives the block size of the DXT formats and compresses 32-bit surfaces with squish. The pixels
 * are first copied into a tightly packed buffer in the byte order squish takes, then the blocks
 * are appended to the caller's vector, whose earlier contents stay.
 */
#include "platform/d3dx/TextureCompression.h"

#include <cstddef>

#include <squish.h>

namespace platform::d3dx
{

bool IsBlockFormat(uint32_t format)
{
    return GetBlockSize(format) != 0;
}

uint32_t GetBlockSize(uint32_t format)
{
    // DXT2 and DXT4 have a block size here, yet CompressSurfaceFromMemory refuses them.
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

bool CompressSurfaceFromMemory(const void* sourceBits, uint32_t sourceFormat, uint32_t pitch, uint32_t width,
                               uint32_t height, uint32_t blockFormat, std::vector<uint8_t>& out)
{
    int squishFormat = 0;
    switch (blockFormat)
    {
    case D3DFMT_DXT1:
        squishFormat = squish::kDxt1;
        break;
    case D3DFMT_DXT3:
        squishFormat = squish::kDxt3;
        break;
    case D3DFMT_DXT5:
        squishFormat = squish::kDxt5;
        break;
    default:
        return false;
    }
    if (sourceFormat != D3DFMT_A8R8G8B8 && sourceFormat != D3DFMT_X8R8G8B8)
        return false;
    // Compared in 64 bits because width * 4 can overflow 32.
    if (sourceBits == nullptr || width == 0 || height == 0 || uint64_t(pitch) < uint64_t(width) * 4)
        return false;

    // squish wants r, g, b, a bytes; the surface holds b, g, r, a.
    const bool opaque = sourceFormat == D3DFMT_X8R8G8B8;
    const uint8_t* source = static_cast<const uint8_t*>(sourceBits);
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = source + size_t(y) * pitch;
        uint8_t* out = rgba.data() + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 4)
        {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            // The X8 byte holds no alpha, so it is replaced by full opacity.
            out[3] = opaque ? 255 : in[3];
        }
    }

    const size_t at = out.size();
    // Sizes round up to whole 4x4 blocks: 5x5 pixels take 2 x 2 blocks, 32 bytes in DXT1.
    out.resize(at + size_t((width + 3) / 4) * ((height + 3) / 4) * GetBlockSize(blockFormat));
    // Edge blocks are encoded from the pixels they cover.
    squish::CompressImage(rgba.data(), int(width), int(height), out.data() + at, squishFormat);
    return true;
}

} // namespace platform::d3dx
