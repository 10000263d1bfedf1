#include "render/RenderSeams.h"

#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "platform/win32/Window.h"
#include "render/D3DRasterizer.h"

namespace
{

CD3DRasterizer* AsD3D(CRasterizerInterface* rasterizer)
{
    return dynamic_cast<CD3DRasterizer*>(rasterizer);
}

CRasterizerInterface* CreateRasterizer()
{
    return new CD3DRasterizer();
}

void DestroyRasterizer(CRasterizerInterface* rasterizer)
{
    delete rasterizer;
}

bool InitRasterizer(CRasterizerInterface* rasterizer, void* window, CVideoSettings* video,
                    bool offscreenTargets, bool allowLetterbox)
{
    CD3DRasterizer* d3d = AsD3D(rasterizer);
    return d3d && video && d3d->Init(window, *video, offscreenTargets, allowLetterbox);
}

void GetDeviceInfo(CRasterizerInterface* rasterizer, CRasterizerDeviceInfo& info)
{
    info = CRasterizerDeviceInfo{};
    CD3DRasterizer* d3d = AsD3D(rasterizer);
    if (!d3d || !d3d->GetDevice().GetDevice())
        return;
    const platform::D3DCAPS9& caps = d3d->GetDevice().GetCaps();
    info.m_maxTextureWidth = caps.MaxTextureWidth;
    info.m_maxTextureHeight = caps.MaxTextureHeight;
    info.m_textureCaps = caps.TextureCaps;
    info.m_availableTextureMemory = d3d->GetAvailableTextureMemory();
}

void DisableHardwareTransform(CRasterizerInterface* rasterizer, bool disable)
{
    if (rasterizer)
        rasterizer->DisableHardwareTransform(disable);
}

void GetDisplayMode(CRasterizerInterface* rasterizer, int32_t& width, int32_t& height)
{
    CD3DRasterizer* d3d = AsD3D(rasterizer);
    width = d3d ? int32_t(d3d->GetModeWidth()) : 0;
    height = d3d ? int32_t(d3d->GetModeHeight()) : 0;
}

bool IsWindowed(CRasterizerInterface* rasterizer)
{
    return !rasterizer || rasterizer->IsWindowed();
}

// The settings' defaults read the texture memory before any window exists: a probe device.
bool ProbeTextureMemory(uint32_t& bytes)
{
    CD3DRasterizer probe;
    if (!probe.CreateOfflineDevice(nullptr))
        return false;
    bytes = probe.GetAvailableTextureMemory();
    return true;
}

} // namespace

void RegisterRenderer()
{
    platform::SetOpenGLWindows(true);
    auto& r = GetWorldSeams().rasterizer;
    r.Create = CreateRasterizer;
    r.Destroy = DestroyRasterizer;
    r.Init = InitRasterizer;
    r.GetDeviceInfo = GetDeviceInfo;
    r.DisableHardwareTransform = DisableHardwareTransform;
    r.GetDisplayMode = GetDisplayMode;
    r.IsWindowed = IsWindowed;
    GetMachineProbe().GetAvailableTextureMemory = ProbeTextureMemory;
}
