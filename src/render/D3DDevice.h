// The Direct3D 9 device of the rasterizer and the shared helpers around it: the process-wide
// Direct3D object, adapters and display modes, result-code texts and pixel-format descriptions.
// The Direct3D object is made on first need and released only by a full release of the device.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <cstdint>
#include <string>
#include <vector>

class CBox;

using D3DDisplayModeList = std::vector<platform::D3DDISPLAYMODE>;

// A place to render: colour surface, depth surface and viewport. The record does not hold
// references of its own; its owner does.
struct CRenderTargetRecord
{
    platform::IDirect3DSurface9* m_color = nullptr;
    platform::IDirect3DSurface9* m_depth = nullptr;
    platform::D3DVIEWPORT9 m_viewport;
};

// Bytes per pixel and channel masks of a Direct3D format.
struct CPixelFormatDesc
{
    uint32_t m_bytesPerPixel = 0;
    uint32_t m_alphaMask = 0;
    uint32_t m_redMask = 0;
    uint32_t m_greenMask = 0;
    uint32_t m_blueMask = 0;
};

// Creates the Direct3D object when missing. On failure shows the "Could not create D3D" message
// box and answers false; the caller ends start-up.
bool CreateDirect3D(void* window);
// The Direct3D object, made when missing; null when it cannot be made.
platform::IDirect3D9* GetDirect3D();
// Releases the Direct3D object; returns the references left.
uint32_t ReleaseDirect3D();
uint32_t GetAdapterCount();
// The adapter's description, or "Bad Adapter Count".
std::string GetAdapterName(uint32_t adapter);
// Appends the adapter's modes for the depth (X8R8G8B8, A8R8G8B8 above 16 bits, else R5G6B5,
// X1R5G5B5, A1R5G5B5); with the flag only modes that allow render-target textures.
void EnumerateDisplayModes(uint32_t adapter, int32_t bitsPerPixel, D3DDisplayModeList& modes,
                           bool renderTargetTextures);
// The best mode at least as large as asked, or -1; waste stays all ones when there is none.
int32_t FindDisplayMode(uint32_t width, uint32_t height, const D3DDisplayModeList& modes, uint32_t& waste);
const char* GetD3DErrorText(platform::HRESULT result);
CPixelFormatDesc DescribePixelFormat(uint32_t format);

class CD3DDevice
{
public:
    CD3DDevice() = default;
    ~CD3DDevice();
    CD3DDevice(const CD3DDevice&) = delete;
    CD3DDevice& operator=(const CD3DDevice&) = delete;

    // Windowed devices take the adapter's current mode; false with a text in the error string.
    bool Create(void* window, bool fullScreen, const platform::D3DDISPLAYMODE& mode, uint32_t adapter,
                platform::D3DDEVTYPE type, std::string& error);
    // A small reference device without depth buffer, for reading the machine's capabilities.
    bool CreateProbeDevice(void* window);
    bool Reset();
    // True when nothing was still referenced; with the flag also the Direct3D object.
    bool Release(bool releaseDirect3D);
    platform::HRESULT TestCooperativeLevel();
    bool Present();
    // The current target changes only when the device accepted colour, depth and viewport.
    bool SetRenderTarget(const CRenderTargetRecord& target);
    bool RestoreBackBufferTarget();
    // (x0, y0, z0, x1, y1, z1); null covers the whole current colour surface.
    bool SetViewport(const CBox* rect);
    void GetViewport(CBox& rect);

    platform::IDirect3DDevice9* GetDevice() const { return m_device; }
    const platform::D3DCAPS9& GetCaps() const { return m_caps; }
    platform::D3DCAPS9& GetCaps() { return m_caps; }
    bool IsFullScreen() const { return m_fullScreen; }
    bool IsMixedVertexProcessing() const { return m_mixedVertexProcessing; }
    void* GetWindow() const { return m_window; }
    const platform::D3DPRESENT_PARAMETERS& GetPresentParameters() const { return m_presentParameters; }
    const CRenderTargetRecord& GetBackBufferTarget() const { return m_backBufferTarget; }
    const CRenderTargetRecord& GetCurrentTarget() const { return m_currentTarget; }
    bool IsBackBufferCurrent() const { return m_currentTarget.m_color == m_backBufferTarget.m_color; }

private:
    // Fetches back buffer, depth surface and viewport into the back-buffer target and makes it current.
    bool FetchBackBufferTarget();
    // Sends a record to the device; false at the first refusal.
    bool ApplyTarget(const CRenderTargetRecord& target);

    void* m_window = nullptr;
    bool m_fullScreen = false;
    platform::IDirect3DDevice9* m_device = nullptr;
    platform::D3DPRESENT_PARAMETERS m_presentParameters;
    CRenderTargetRecord m_backBufferTarget;
    CRenderTargetRecord m_currentTarget;
    platform::D3DCAPS9 m_caps;
    bool m_mixedVertexProcessing = false;
};
