// The recording back end: Direct3D 9 without a display, for tests of the renderer's logic. It
// simulates adapters, display modes, format support, caps, texture memory, failures and lost
// devices from one configuration, keeps surfaces in memory (clears really fill them) and writes
// every call it receives to a log.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace platform
{

struct RecordingAdapter
{
    std::string description = "Recording Adapter";
    // Full-screen modes by format, in enumeration order.
    std::vector<D3DDISPLAYMODE> modes;
    D3DDISPLAYMODE desktop{1024, 768, 60, D3DFMT_X8R8G8B8};
};

struct RecordingConfig
{
    // One adapter with 640x480, 800x600 and 1024x768 at 60 Hz in X8R8G8B8 and R5G6B5.
    RecordingConfig();

    std::vector<RecordingAdapter> adapters;
    // Formats CheckDeviceFormat accepts as render-target textures.
    std::vector<D3DFORMAT> renderTargetTextureFormats{D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4};
    // Depth formats CheckDeviceFormat accepts and CheckDepthStencilMatch matches, for any display format.
    std::vector<D3DFORMAT> depthFormats{D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32};
    // Formats CheckDeviceFormat accepts for ordinary and dynamic textures, and CreateTexture makes.
    std::vector<D3DFORMAT> textureFormats{D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5,
                                          D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2, D3DFMT_A8,
                                          D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_P8,       D3DFMT_DXT1,
                                          D3DFMT_DXT3,     D3DFMT_DXT5};
    std::vector<D3DFORMAT> dynamicTextureFormats{D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                                                 D3DFMT_A4R4G4B4};
    D3DCAPS9 caps;
    uint32_t textureMemory = 128u << 20;
    bool failDirect3D = false; // Direct3DCreate9 answers null
    HRESULT createDeviceResult = D3D_OK;
    // Answers of TestCooperativeLevel and Reset in turn; D3D_OK once empty.
    std::deque<HRESULT> cooperativeLevels;
    std::deque<HRESULT> resetResults;
    // Injected answers by call name ("SetRenderTarget", "SetDepthStencilSurface", "SetViewport",
    // "LockRect", "Present", "BeginScene", "SetCursorProperties", "CreateTexture", "CreateCubeTexture",
    // "UpdateSurface", "GetRenderTargetData"): each call takes the next one.
    std::map<std::string, std::deque<HRESULT>> answers;
    // Client size used for a windowed device without a window.
    uint32_t windowWidth = 640;
    uint32_t windowHeight = 480;
};

// Default configuration and an empty log.
void ResetRecording();
RecordingConfig& GetRecordingConfig();
// One line per call, e.g. "Clear 0 0 1024 768 flags=3 color=ff000000 z=1".
std::vector<std::string>& GetRecordingLog();
// The log lines that begin with the prefix.
std::vector<std::string> GetRecordedCalls(const std::string& prefix);
// The vertices and 16-bit indices of the last draw (user pointers or the bound buffers), as bytes.
const std::vector<uint8_t>& GetLastDrawnVertices();
const std::vector<uint16_t>& GetLastDrawnIndices();
IDirect3D9* CreateRecordingDirect3D();
// Direct3DCreate9 makes recording objects until the factory is set again.
void UseRecordingDirect3D();

} // namespace platform
