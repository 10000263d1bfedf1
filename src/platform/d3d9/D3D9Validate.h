// Argument checks both Direct3D back ends make the same way: sizes, formats, pools, levels and
// lock ranges. Each returns D3D_OK or the code the call fails with; the back ends add only the
// checks of their own (GL formats, memory limits, context).
#pragma once

#include "platform/d3d9/D3D9.h"

#include <vector>

namespace platform
{

// Texture stage and sampler state slots a device accepts.
HRESULT CheckStageState(uint32_t stage, uint32_t type, uint32_t stages = 8);
HRESULT CheckSamplerState(uint32_t sampler, uint32_t type, uint32_t samplers = 16);
// Vertex shader constants from startRegister: count registers of four floats.
HRESULT CheckShaderConstants(const void* data, uint32_t startRegister, uint32_t count);
// Only stream 0 exists; render states are numbered below 256.
HRESULT CheckStream(uint32_t stream);
HRESULT CheckRenderState(uint32_t state);
// A texture's size against the device's limits.
HRESULT CheckTextureSize(uint32_t width, uint32_t height, const D3DCAPS9& caps);
// Bytes a texture's top level takes in the device pool.
uint64_t TextureBytes(D3DFORMAT format, uint32_t width, uint32_t height);
// Vertex shader constants read into data, written from data; store holds all the registers.
HRESULT ReadShaderConstants(const float* store, uint32_t startRegister, float* data, uint32_t count);
HRESULT WriteShaderConstants(float* store, uint32_t startRegister, const float* data, uint32_t count);
// A render state read from the device's 256 states.
HRESULT ReadRenderState(const uint32_t* states, uint32_t state, uint32_t& value);
// A new default-pool texture must fit in what is left of budget bytes, live being in use.
HRESULT CheckTextureMemory(D3DPOOL pool, uint64_t live, uint64_t budget, D3DFORMAT format, uint32_t width,
                           uint32_t height);
// The description of a stand-alone surface, and of one level of a texture.
D3DSURFACE_DESC SurfaceDesc(D3DFORMAT format, D3DPOOL pool, uint32_t usage, uint32_t width, uint32_t height);
D3DSURFACE_DESC LevelDesc(D3DFORMAT format, D3DPOOL pool, uint32_t usage, uint32_t width, uint32_t height,
                          uint32_t level);
// A texture's surfaces lie face by face, level by level; null for a face or level it lacks.
template <class Surface>
Surface* FaceLevel(const std::vector<Surface*>& surfaces, uint32_t faces, uint32_t levels, uint32_t face,
                   uint32_t level)
{
    return face < faces && level < levels ? surfaces[size_t(face) * levels + level] : nullptr;
}
// GetLevelDesc of a level that may not exist.
HRESULT DescribeLevel(IDirect3DSurface9* level, D3DSURFACE_DESC& desc);
// A vertex buffer's length; an index buffer's length and index format (16-bit only).
HRESULT CheckVertexBuffer(uint32_t length);
HRESULT CheckIndexBuffer(uint32_t length, uint32_t format);
// An offscreen plain surface holds a colour format with a memory layout.
bool IsPlainSurfaceFormat(D3DFORMAT format);
// Lock of size bytes from offset inside a buffer of length bytes.
HRESULT CheckLockRange(uint32_t offset, uint32_t size, size_t length);
// A buffer lock: somewhere to put the address, not locked already, the range inside the buffer.
HRESULT CheckBufferLock(void** data, bool locked, uint32_t offset, uint32_t size, size_t length);
// Ends a lock; D3DERR_INVALIDCALL when there was none.
HRESULT EndLock(bool& locked);
// The address of pixel (x, y) in a locked surface: the block holding it for the DXT formats.
uint8_t* LockedPixel(uint8_t* pixels, D3DFORMAT format, uint32_t pitch, uint32_t pixelBytes, uint32_t x,
                     uint32_t y);
// A level (or face and level) of a texture, handed out with a reference.
HRESULT HandSurface(IDirect3DSurface9* surface, IDirect3DSurface9** out);
// Render target and back buffer: only index 0 exists.
HRESULT HandIndexedSurface(IDirect3DSurface9* surface, uint32_t index, IDirect3DSurface9** out);
// Depth surface: D3DERR_NOTFOUND (and *out null) when there is none.
HRESULT HandDepthSurface(IDirect3DSurface9* surface, IDirect3DSurface9** out);
// Locks of a texture level that may not exist.
HRESULT LockLevel(IDirect3DSurface9* level, D3DLOCKED_RECT& locked, const RECT* rect, uint32_t flags);
HRESULT UnlockLevel(IDirect3DSurface9* level);
// UpdateSurface: a system-memory surface into a device-pool one of the same format.
HRESULT CheckUpdateSurface(const D3DSURFACE_DESC* from, const D3DSURFACE_DESC* to);
// GetRenderTargetData: a render target into a system-memory surface of the same size and format.
HRESULT CheckRenderTargetData(const D3DSURFACE_DESC* from, const D3DSURFACE_DESC* to);
// The same two checks on surfaces, either of which may be null.
HRESULT CheckUpdateSurface(IDirect3DSurface9* from, IDirect3DSurface9* to);
HRESULT CheckRenderTargetData(IDirect3DSurface9* from, IDirect3DSurface9* to);
// A copied rectangle (the whole source without one) and its place (0,0 without one) must lie
// inside both surfaces; area and x, y receive them.
HRESULT CheckCopyArea(const D3DSURFACE_DESC& from, const RECT* sourceRect, const D3DSURFACE_DESC& to,
                      const POINT* at, RECT& area, int32_t& x, int32_t& y);
// Rows of a same-format copy of area: whole blocks of four rows for the DXT formats, pixelBytes a
// pixel otherwise.
struct RowCopy
{
    RowCopy(D3DFORMAT format, const RECT& area, uint32_t pixelBytes);
    // Where row (counted from the area's top) starts in a surface of that pitch, the area at (x, y).
    size_t Offset(int32_t x, int32_t y, uint32_t row, uint32_t pitch) const
    {
        return size_t(y / div + int32_t(row)) * pitch + size_t(x / div) * unit;
    }

    uint32_t unit; // bytes of a pixel or block
    int32_t div;   // pixels a unit spans on each side
    uint32_t rows; // rows of units
    size_t bytes;  // bytes of a row
};
// The viewport lies inside the render target.
bool ViewportInside(const D3DVIEWPORT9& viewport, const D3DSURFACE_DESC& target);

} // namespace platform
