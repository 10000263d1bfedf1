// Block compression of surfaces (the DXT formats), as the D3DX surface loader does when it fills a
// compressed surface from memory. Backed by libsquish; formats keep Direct3D's numeric codes.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::d3dx
{

constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t D3DFMT_A8R8G8B8 = 21;
constexpr uint32_t D3DFMT_X8R8G8B8 = 22;
constexpr uint32_t D3DFMT_DXT1 = MakeFourCC('D', 'X', 'T', '1');
constexpr uint32_t D3DFMT_DXT2 = MakeFourCC('D', 'X', 'T', '2');
constexpr uint32_t D3DFMT_DXT3 = MakeFourCC('D', 'X', 'T', '3');
constexpr uint32_t D3DFMT_DXT4 = MakeFourCC('D', 'X', 'T', '4');
constexpr uint32_t D3DFMT_DXT5 = MakeFourCC('D', 'X', 'T', '5');

// DXT1 to DXT5.
bool IsBlockFormat(uint32_t format);
// Bytes of one 4x4 block: 8 for DXT1, 16 for the others; 0 for a format without blocks.
uint32_t GetBlockSize(uint32_t format);

// Encodes width x height pixels of a 32-bit source (A8R8G8B8, or X8R8G8B8 taken as opaque), rows
// pitch bytes apart, into DXT1, DXT3 or DXT5 blocks appended to out, 4x4 blocks row by row; a
// partial block at the right or bottom edge is encoded from the pixels it covers. False, with
// out untouched, for other formats (the premultiplied DXT2 and DXT4 included), no pixels, a zero
// size or a pitch shorter than a row.
bool CompressSurfaceFromMemory(const void* sourceBits, uint32_t sourceFormat, uint32_t pitch, uint32_t width,
                               uint32_t height, uint32_t blockFormat, std::vector<uint8_t>& out);

} // namespace platform::d3dx
