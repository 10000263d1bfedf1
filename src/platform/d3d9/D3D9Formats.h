// Sizes of Direct3D pixel formats and colour packing, shared by the back ends.
#pragma once

#include "platform/d3d9/D3D9.h"

namespace platform
{

// Bytes per pixel of a format the back ends keep in memory (depth formats included); 0 otherwise.
uint32_t FormatBytes(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
// A 0xAARRGGBB colour in the format's layout (32-bit formats keep it as it is).
uint32_t PackColor(D3DFORMAT format, uint32_t color);
// Writes the packed value of FormatBytes(format) bytes at the address.
void StorePixel(uint8_t* at, uint32_t bytes, uint32_t value);

} // namespace platform
