// Saving a Direct3D surface to an image file, as D3DX does: BMP (24-bit rows, or 32-bit when the
// surface has alpha) or DDS in the surface's own format. The file is written beside and renamed
// over, so a failed save never leaves half a file.
#pragma once

#include "platform/d3d9/D3D9.h"

namespace platform
{

enum D3DXIMAGE_FILEFORMAT : uint32_t
{
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
};

// The whole surface when the rectangle is null. Formats: the 32- and 16-bit RGB ones and, for DDS,
// every format D3DXLoadSurfaceFromFileInMemory reads back: those of known channel masks (luminance
// and alpha ones included), the DXT block formats and P8, whose 256 palette entries (all zero without
// a palette) follow the header.
HRESULT D3DXSaveSurfaceToFileA(const char* fileName, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                               const PALETTEENTRY* palette, const RECT* rect);

} // namespace platform
