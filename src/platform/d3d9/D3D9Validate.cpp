/*
 * Holds the argument checks and small shared steps behind Direct3D calls, so that back ends fail
 * in the same cases with the same codes. The functions keep no state of their own: limits, lock
 * flags, register stores and memory totals come from the caller, who also records what a
 * successful check allows. Range checks are written so that large unsigned values cannot wrap
 * around and pass. For a surface copy, CheckUpdateSurface compares format and pools, CheckCopyArea
 * settles the rectangle and its place, and RowCopy then turns that area into rows of bytes.
 */
#include "platform/d3d9/D3D9Validate.h"

#include "platform/d3d9/D3D9Formats.h"
#include "platform/d3d9/VertexProgram.h"

#include <cstring>

namespace platform
{

HRESULT CheckStageState(uint32_t stage, uint32_t type, uint32_t stages)
{
    // Only the upper bounds are tested, so types 0 to 32 pass even where no state has that number.
    return stage >= stages || type >= 33 ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT CheckSamplerState(uint32_t sampler, uint32_t type, uint32_t samplers)
{
    return sampler >= samplers || type >= 14 ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT CheckShaderConstants(const void* data, uint32_t startRegister, uint32_t count)
{
    // The start is tested first, so the subtraction cannot go below zero; adding start and count
    // instead could wrap and let a huge count through. A start equal to VS_CONSTANT_COUNT passes
    // only with a count of 0.
    return !data || startRegister > VS_CONSTANT_COUNT || count > VS_CONSTANT_COUNT - startRegister
               ? D3DERR_INVALIDCALL
               : D3D_OK;
}

HRESULT ReadShaderConstants(const float* store, uint32_t startRegister, float* data, uint32_t count)
{
    if (HRESULT checked = CheckShaderConstants(data, startRegister, count); FAILED(checked))
        return checked;
    // A register is four floats, 16 bytes: register 3 begins at float 12, and two registers copy
    // 32 bytes. The store's size is not checked, so it must hold VS_CONSTANT_COUNT registers.
    std::memcpy(data, store + startRegister * 4, size_t(count) * 16);
    return D3D_OK;
}

HRESULT WriteShaderConstants(float* store, uint32_t startRegister, const float* data, uint32_t count)
{
    if (HRESULT checked = CheckShaderConstants(data, startRegister, count); FAILED(checked))
        return checked;
    std::memcpy(store + startRegister * 4, data, size_t(count) * 16);
    return D3D_OK;
}

HRESULT ReadRenderState(const uint32_t* states, uint32_t state, uint32_t& value)
{
    // On failure value keeps what the caller had in it.
    if (HRESULT checked = CheckRenderState(state); FAILED(checked))
        return checked;
    value = states[state];
    return D3D_OK;
}

HRESULT CheckStream(uint32_t stream)
{
    return stream != 0 ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT CheckRenderState(uint32_t state)
{
    return state >= 256 ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT CheckTextureSize(uint32_t width, uint32_t height, const D3DCAPS9& caps)
{
    return width == 0 || height == 0 || width > caps.MaxTextureWidth || height > caps.MaxTextureHeight
               ? D3DERR_INVALIDCALL
               : D3D_OK;
}

uint64_t TextureBytes(D3DFORMAT format, uint32_t width, uint32_t height)
{
    // Widened before multiplying: a pitch of 131072 over 32768 rows is 4 GiB, which would come out
    // as 0 in 32 bits.
    return uint64_t(SurfacePitch(format, width)) * SurfaceRows(format, height);
}

HRESULT CheckTextureMemory(D3DPOOL pool, uint64_t live, uint64_t budget, D3DFORMAT format, uint32_t width,
                           uint32_t height)
{
    // Other pools pass whatever their size. Filling the budget exactly is allowed: with 124 MiB
    // live of 128, a 4 MiB texture fits and anything larger fails. The caller must add the new
    // bytes to live itself.
    return pool == D3DPOOL_DEFAULT && live + TextureBytes(format, width, height) > budget
               ? D3DERR_OUTOFVIDEOMEMORY
               : D3D_OK;
}

D3DSURFACE_DESC SurfaceDesc(D3DFORMAT format, D3DPOOL pool, uint32_t usage, uint32_t width, uint32_t height)
{
    D3DSURFACE_DESC desc;
    desc.Format = format;
    desc.Type = D3DRTYPE_SURFACE;
    desc.Usage = usage;
    desc.Pool = pool;
    desc.Width = width;
    desc.Height = height;
    return desc;
}

D3DSURFACE_DESC LevelDesc(D3DFORMAT format, D3DPOOL pool, uint32_t usage, uint32_t width, uint32_t height,
                          uint32_t level)
{
    return SurfaceDesc(format, pool, usage, LevelSize(width, level), LevelSize(height, level));
}

HRESULT DescribeLevel(IDirect3DSurface9* level, D3DSURFACE_DESC& desc)
{
    return level ? level->GetDesc(desc) : D3DERR_INVALIDCALL;
}

HRESULT CheckVertexBuffer(uint32_t length)
{
    return length == 0 ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT CheckIndexBuffer(uint32_t length, uint32_t format)
{
    return length == 0 || format != D3DFMT_INDEX16 ? D3DERR_INVALIDCALL : D3D_OK;
}

bool IsPlainSurfaceFormat(D3DFORMAT format)
{
    // The pitch of a single pixel serves as the probe for a layout: zero means the format has
    // none.
    return SurfacePitch(format, 1) != 0 && !IsDepthFormat(format);
}

HRESULT CheckLockRange(uint32_t offset, uint32_t size, size_t length)
{
    // The offset is tested first so that length - offset cannot wrap. For 100 bytes, offset 90
    // leaves 10, so size 20 fails; offset 100 with size 0 passes.
    return offset > length || size > length - offset ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT CheckBufferLock(void** data, bool locked, uint32_t offset, uint32_t size, size_t length)
{
    // Only checks: the caller must set the locked flag itself after success, and EndLock clears
    // it.
    return !data || locked || FAILED(CheckLockRange(offset, size, length)) ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT EndLock(bool& locked)
{
    if (!locked)
        return D3DERR_INVALIDCALL;
    locked = false;
    return D3D_OK;
}

uint8_t* LockedPixel(uint8_t* pixels, D3DFORMAT format, uint32_t pitch, uint32_t pixelBytes, uint32_t x,
                     uint32_t y)
{
    // For block formats the pitch spans a row of 4x4 blocks, and pixelBytes is not used. Pixel (5,
    // 9) lies in block column 1, row 2, so its address is two pitches plus one block on.
    if (IsBlockFormat(format))
        return pixels + size_t(y / 4) * pitch + size_t(x / 4) * BlockBytes(format);
    return pixels + size_t(y) * pitch + size_t(x) * pixelBytes;
}

HRESULT HandSurface(IDirect3DSurface9* surface, IDirect3DSurface9** out)
{
    // A failure leaves *out untouched, unlike HandDepthSurface, which clears it when there is no
    // surface.
    if (!out || !surface)
        return D3DERR_INVALIDCALL;
    // The reference belongs to the caller, who must release it.
    surface->AddRef();
    *out = surface;
    return D3D_OK;
}

HRESULT HandIndexedSurface(IDirect3DSurface9* surface, uint32_t index, IDirect3DSurface9** out)
{
    return index != 0 ? D3DERR_INVALIDCALL : HandSurface(surface, out);
}

HRESULT HandDepthSurface(IDirect3DSurface9* surface, IDirect3DSurface9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = surface;
    if (!surface)
        return D3DERR_NOTFOUND;
    surface->AddRef();
    return D3D_OK;
}

HRESULT LockLevel(IDirect3DSurface9* level, D3DLOCKED_RECT& locked, const RECT* rect, uint32_t flags)
{
    return level ? level->LockRect(locked, rect, flags) : D3DERR_INVALIDCALL;
}

HRESULT UnlockLevel(IDirect3DSurface9* level)
{
    return level ? level->UnlockRect() : D3DERR_INVALIDCALL;
}

HRESULT CheckUpdateSurface(const D3DSURFACE_DESC* from, const D3DSURFACE_DESC* to)
{
    // Sizes are not compared, since the copy may cover only a part; CheckCopyArea does that.
    return !from || !to || from->Format != to->Format || from->Pool != D3DPOOL_SYSTEMMEM ||
                   to->Pool != D3DPOOL_DEFAULT
               ? D3DERR_INVALIDCALL
               : D3D_OK;
}

HRESULT CheckRenderTargetData(const D3DSURFACE_DESC* from, const D3DSURFACE_DESC* to)
{
    return !from || !to || !(from->Usage & D3DUSAGE_RENDERTARGET) || to->Pool != D3DPOOL_SYSTEMMEM ||
                   from->Format != to->Format || from->Width != to->Width || from->Height != to->Height
               ? D3DERR_INVALIDCALL
               : D3D_OK;
}

namespace
{

// A surface's description; null for no surface.
const D3DSURFACE_DESC* DescOf(IDirect3DSurface9* surface, D3DSURFACE_DESC& desc)
{
    return surface && SUCCEEDED(surface->GetDesc(desc)) ? &desc : nullptr;
}

} // namespace

HRESULT CheckUpdateSurface(IDirect3DSurface9* from, IDirect3DSurface9* to)
{
    D3DSURFACE_DESC fromDesc, toDesc;
    // DescOf returns description pointers, which select the other overload; passing the surfaces
    // on would recurse without end.
    return CheckUpdateSurface(DescOf(from, fromDesc), DescOf(to, toDesc));
}

HRESULT CheckRenderTargetData(IDirect3DSurface9* from, IDirect3DSurface9* to)
{
    D3DSURFACE_DESC fromDesc, toDesc;
    return CheckRenderTargetData(DescOf(from, fromDesc), DescOf(to, toDesc));
}

HRESULT CheckCopyArea(const D3DSURFACE_DESC& from, const RECT* sourceRect, const D3DSURFACE_DESC& to,
                      const POINT* at, RECT& area, int32_t& x, int32_t& y)
{
    // area, x and y are written before the checks, so they hold the rejected values after a
    // failure.
    area = sourceRect ? *sourceRect : RECT{0, 0, int32_t(from.Width), int32_t(from.Height)};
    x = at ? at->x : 0;
    y = at ? at->y : 0;
    // 64-bit sums: a far-off place must not wrap around into the surface.
    if (area.left < 0 || area.top < 0 || int64_t(area.right) > int64_t(from.Width) ||
        int64_t(area.bottom) > int64_t(from.Height) || area.left >= area.right || area.top >= area.bottom ||
        x < 0 || y < 0 || int64_t(x) + (area.right - area.left) > int64_t(to.Width) ||
        int64_t(y) + (area.bottom - area.top) > int64_t(to.Height))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

RowCopy::RowCopy(D3DFORMAT format, const RECT& area, uint32_t pixelBytes)
{
    bool blocks = IsBlockFormat(format);
    unit = blocks ? BlockBytes(format) : pixelBytes;
    div = blocks ? 4 : 1;
    // Partial units round up: in a DXT format, an area 6 wide and 10 high gives (10 + 3) / 4 = 3
    // rows of (6 + 3) / 4 = 2 blocks. With div 1 nothing is added. The area must not be empty,
    // which CheckCopyArea ensures.
    rows = uint32_t((area.bottom - area.top + div - 1) / div);
    bytes = size_t((area.right - area.left + div - 1) / div) * unit;
}

bool ViewportInside(const D3DVIEWPORT9& viewport, const D3DSURFACE_DESC& target)
{
    // Widening one operand makes the sum 64-bit: X 0xFFFFFFFF with Width 2 would otherwise wrap to
    // 1 and pass. Touching the far edge is allowed.
    return uint64_t(viewport.X) + viewport.Width <= target.Width &&
           uint64_t(viewport.Y) + viewport.Height <= target.Height;
}

} // namespace platform
