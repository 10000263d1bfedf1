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
    if (sourceBits == nullptr || width == 0 || height == 0 || uint64_t(pitch) < uint64_t(width) * 4)
        return false;

    const bool opaque = sourceFormat == D3DFMT_X8R8G8B8;
    const uint32_t blockSize = GetBlockSize(blockFormat);
    const uint32_t blocksWide = (width + 3) / 4;
    const uint32_t blocksHigh = (height + 3) / 4;
    size_t at = out.size();
    out.resize(at + size_t(blocksWide) * blocksHigh * blockSize);

    const uint8_t* source = static_cast<const uint8_t*>(sourceBits);
    for (uint32_t by = 0; by < blocksHigh; ++by)
    {
        for (uint32_t bx = 0; bx < blocksWide; ++bx)
        {
            // squish wants r, g, b, a bytes; the surface holds b, g, r, a.
            uint8_t rgba[16 * 4] = {};
            int mask = 0;
            for (uint32_t py = 0; py < 4; ++py)
            {
                const uint32_t y = by * 4 + py;
                for (uint32_t px = 0; px < 4; ++px)
                {
                    const uint32_t x = bx * 4 + px;
                    if (x >= width || y >= height)
                        continue;
                    const uint8_t* pixel = source + size_t(y) * pitch + size_t(x) * 4;
                    uint8_t* texel = rgba + (py * 4 + px) * 4;
                    texel[0] = pixel[2];
                    texel[1] = pixel[1];
                    texel[2] = pixel[0];
                    texel[3] = opaque ? 255 : pixel[3];
                    mask |= 1 << (py * 4 + px);
                }
            }
            squish::CompressMasked(rgba, mask, out.data() + at, squishFormat);
            at += blockSize;
        }
    }
    return true;
}

} // namespace platform::d3dx
