// Argument checks both Direct3D back ends make the same way: sizes, formats, pools, levels and
// lock ranges. Each returns D3D_OK or the code the call fails with; the back ends add only the
// checks of their own (GL formats, memory limits, context).
#pragma once

#include "platform/d3d9/D3D9.h"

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
// A vertex buffer's length; an index buffer's length and index format (16-bit only).
HRESULT CheckVertexBuffer(uint32_t length);
HRESULT CheckIndexBuffer(uint32_t length, uint32_t format);
// An offscreen plain surface holds a colour format with a memory layout.
bool IsPlainSurfaceFormat(D3DFORMAT format);
// Lock of size bytes from offset inside a buffer of length bytes.
HRESULT CheckLockRange(uint32_t offset, uint32_t size, size_t length);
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
// A copied rectangle (the whole source without one) and its place (0,0 without one) must lie
// inside both surfaces; area and x, y receive them.
HRESULT CheckCopyArea(const D3DSURFACE_DESC& from, const RECT* sourceRect, const D3DSURFACE_DESC& to,
                      const POINT* at, RECT& area, int32_t& x, int32_t& y);
// The viewport lies inside the render target.
bool ViewportInside(const D3DVIEWPORT9& viewport, const D3DSURFACE_DESC& target);

} // namespace platform
