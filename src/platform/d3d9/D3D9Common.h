// What the GL and recording back ends' objects do alike: a texture's level and face calls, the
// device's bindings (swap chain, targets, stream, indices, viewport, scene) and an adapter's mode list.
// A back end's class derives from these and adds only what is its own (GL objects, the call log).
#pragma once

#include "platform/d3d9/D3D9Object.h"
#include "platform/d3d9/D3D9Validate.h"

#include <vector>

namespace platform
{

// The 2-D texture calls over a texture class with Surface(face, level).
template <class Texture> class FlatTexture : public Texture
{
public:
    using Texture::Texture;
    HRESULT GetSurfaceLevel(uint32_t level, IDirect3DSurface9** surface) override
    {
        return HandSurface(this->Surface(0, level), surface);
    }
    HRESULT LockRect(uint32_t level, D3DLOCKED_RECT& locked, const RECT* rect, uint32_t flags) override
    {
        return LockLevel(this->Surface(0, level), locked, rect, flags);
    }
    HRESULT UnlockRect(uint32_t level) override { return UnlockLevel(this->Surface(0, level)); }
};

// The cube texture's face call over a texture class with Surface(face, level).
template <class Texture> class CubeTexture : public Texture
{
public:
    using Texture::Texture;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, uint32_t level, IDirect3DSurface9** surface) override
    {
        return HandSurface(this->Surface(uint32_t(face), level), surface);
    }
};

// A device's bindings: Surface, VertexBuffer and IndexBuffer are the back end's own classes.
template <class Surface, class VertexBuffer, class IndexBuffer>
class DeviceBindings : public CountedObject<IDirect3DDevice9>
{
public:
    HRESULT GetBackBuffer(uint32_t, uint32_t index, uint32_t, IDirect3DSurface9** surface) override
    {
        return HandIndexedSurface(m_backBuffer, index, surface);
    }
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override
    {
        return HandDepthSurface(m_depth, surface);
    }
    HRESULT GetRenderTarget(uint32_t index, IDirect3DSurface9** surface) override
    {
        return HandIndexedSurface(m_target, index, surface);
    }
    HRESULT GetDeviceCaps(D3DCAPS9& caps) override
    {
        caps = m_caps;
        return D3D_OK;
    }
    HRESULT GetViewport(D3DVIEWPORT9& viewport) override
    {
        viewport = m_viewport;
        return D3D_OK;
    }
    void GetGammaRamp(uint32_t, D3DGAMMARAMP& ramp) override { ramp = m_ramp; }

protected:
    DeviceBindings()
    {
        // An identity ramp until the game sets one.
        for (int i = 0; i < 256; ++i)
            m_ramp.red[i] = m_ramp.green[i] = m_ramp.blue[i] = uint16_t(i * 257);
    }
    // The device's own end: the swap chain, then the stream and indices it holds.
    void ReleaseBindings()
    {
        DropSwapChain();
        if (m_stream)
            m_stream->Release();
        if (m_indices)
            m_indices->Release();
        m_stream = nullptr;
        m_indices = nullptr;
    }
    void DropSwapChain()
    {
        Surface* none = nullptr;
        Rebind(m_target, none);
        Rebind(m_depth, none);
        if (m_backBuffer)
            m_backBuffer->Release();
        if (m_autoDepth)
            m_autoDepth->Release();
        m_backBuffer = m_autoDepth = nullptr;
    }
    // SetStreamSource: stream 0 only; the new buffer is held, the old one let go.
    HRESULT BindStream(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset, uint32_t stride)
    {
        if (HRESULT checked = CheckStream(stream); FAILED(checked))
            return checked;
        if (buffer)
            buffer->AddRef();
        if (m_stream)
            m_stream->Release();
        m_stream = static_cast<VertexBuffer*>(buffer);
        m_streamOffset = offset;
        m_stride = stride;
        return D3D_OK;
    }
    HRESULT BindIndices(IDirect3DIndexBuffer9* buffer)
    {
        if (buffer)
            buffer->AddRef();
        if (m_indices)
            m_indices->Release();
        m_indices = static_cast<IndexBuffer*>(buffer);
        return D3D_OK;
    }
    // BeginScene and EndScene pair up.
    HRESULT EnterScene()
    {
        if (m_inScene)
            return D3DERR_INVALIDCALL;
        m_inScene = true;
        return D3D_OK;
    }
    HRESULT LeaveScene()
    {
        if (!m_inScene)
            return D3DERR_INVALIDCALL;
        m_inScene = false;
        return D3D_OK;
    }

    D3DCAPS9 m_caps;
    Surface* m_backBuffer = nullptr;
    Surface* m_autoDepth = nullptr;
    Surface* m_target = nullptr;
    Surface* m_depth = nullptr;
    D3DVIEWPORT9 m_viewport;
    D3DGAMMARAMP m_ramp;
    VertexBuffer* m_stream = nullptr;
    IndexBuffer* m_indices = nullptr;
    uint32_t m_streamOffset = 0;
    uint32_t m_stride = 0;
    bool m_inScene = false;
};

// An adapter's display modes of one format, listed by the back end's Modes.
class AdapterModes : public CountedObject<IDirect3D9>
{
public:
    uint32_t GetAdapterModeCount(uint32_t adapter, D3DFORMAT format) override
    {
        return uint32_t(Modes(adapter, format).size());
    }
    HRESULT EnumAdapterModes(uint32_t adapter, D3DFORMAT format, uint32_t mode, D3DDISPLAYMODE& out) override
    {
        std::vector<D3DDISPLAYMODE> modes = Modes(adapter, format);
        if (mode >= modes.size())
            return D3DERR_INVALIDCALL;
        out = modes[mode];
        return D3D_OK;
    }

protected:
    virtual std::vector<D3DDISPLAYMODE> Modes(uint32_t adapter, D3DFORMAT format) = 0;
};

} // namespace platform
