// Filling Direct3D surfaces as D3DX does: from memory in any format of the table below, from another
// surface, or from an image file held in memory (DDS, Targa, BMP). Every pair of formats converts
// through 32-bit ARGB; the same format at the same size is copied as it is. Image files are outside
// input: a file whose sizes, offsets or runs do not fit its bytes is refused with a debug line.
#pragma once

#include "platform/d3d9/D3D9.h"

namespace platform
{

constexpr uint32_t D3DX_DEFAULT = 0xFFFFFFFFu;
constexpr uint32_t D3DX_FILTER_NONE = 1;
constexpr uint32_t D3DX_FILTER_POINT = 2;
constexpr uint32_t D3DX_FILTER_LINEAR = 3;
constexpr uint32_t D3DX_FILTER_TRIANGLE = 4;
constexpr uint32_t D3DX_FILTER_BOX = 5;

constexpr HRESULT D3DXERR_INVALIDDATA = HRESULT(0x88760B59u);

enum D3DXIMAGE_FILEFORMAT_IN : uint32_t
{
    D3DXIFF_IN_BMP = 0,
    D3DXIFF_IN_TGA = 2,
    D3DXIFF_IN_DDS = 4,
};

struct D3DXIMAGE_INFO
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Depth = 1;
    uint32_t MipLevels = 1;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE ResourceType = D3DRTYPE_TEXTURE;
    uint32_t ImageFileFormat = 0;
};

// Formats read and written: A8R8G8B8, X8R8G8B8, R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5, A4R4G4B4,
// X4R4G4B4, R3G3B2, A8R3G3B2, A8, L8, A8L8, P8 (with its palette) and DXT1 to DXT5. The source
// rectangle is required; a null target rectangle means the whole surface. A size change resamples
// (nearest texel with D3DX_FILTER_NONE or POINT, box average otherwise). A non-zero colour key
// (32-bit ARGB) turns source texels of that colour into transparent black.
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* target, const PALETTEENTRY* targetPalette,
                                  const RECT* targetRect, const void* source, D3DFORMAT sourceFormat,
                                  uint32_t sourcePitch, const PALETTEENTRY* sourcePalette,
                                  const RECT* sourceRect, uint32_t filter, uint32_t colorKey);
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* target, const PALETTEENTRY* targetPalette,
                                   const RECT* targetRect, IDirect3DSurface9* source,
                                   const PALETTEENTRY* sourcePalette, const RECT* sourceRect, uint32_t filter,
                                   uint32_t colorKey);
// The top level (first face) of a DDS file (channel masks, luminance, alpha, 8-bit palette indices
// with their palette, or DXT blocks), or a Targa or BMP picture; info, when given, receives the
// file's size and format.
HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* target, const PALETTEENTRY* targetPalette,
                                        const RECT* targetRect, const void* data, uint32_t size,
                                        const RECT* sourceRect, uint32_t filter, uint32_t colorKey,
                                        D3DXIMAGE_INFO* info);

} // namespace platform
