// The fixed shaders' device states and the shader table.
#include "render/Shaders.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "app/Settings.h"
#include "core/Color.h"
#include "render/D3DRasterizer.h"

#include <algorithm>
#include <bit>

using namespace platform;

namespace
{

constexpr uint32_t NO_FOG_DISTANCE = 1000000;
constexpr float QUADS_NO_FOG_START = 500000.0f;
constexpr float MAX_FOG_DENSITY = 0.999f;

uint32_t FloatBits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

uint32_t OverbrightOp()
{
    return GetOverbrightMode().m_textureColorOp;
}

// Reflections need cube maps and the option bit 2 of the video settings.
bool ReflectionsWanted(CD3DRasterizer& rasterizer)
{
    CVideoSettings* video = GetVideoSettings();
    return rasterizer.HasCapability(1) && video && (video->m_optionFlags & 2) != 0;
}

} // namespace

bool CTLShader::Apply()
{
    CD3DRasterizer& r = m_rasterizer;
    r.SetRenderStateValue(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    r.SetRenderStateValue(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
    r.SetRenderStateValue(D3DRS_LIGHTING, 0);
    r.SetStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    r.SetStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    r.SetStageState(0, D3DTSS_COLOROP, OverbrightOp());
    r.SetStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    r.SetStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    r.SetStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    r.SetStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    return false;
}

void CTLShader::Init()
{
    m_available = true;
    m_hardware = false;
}

bool CTL_LightMapShader::Apply()
{
    CD3DRasterizer& r = m_rasterizer;
    r.SetRenderStateValue(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    r.SetRenderStateValue(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
    r.SetRenderStateValue(D3DRS_LIGHTING, 0);
    r.SetStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    r.SetStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    r.SetStageState(0, D3DTSS_COLOROP, OverbrightOp());
    r.SetStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    r.SetStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    r.SetStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    r.SetStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    r.SetStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    r.SetStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    r.SetStageState(1, D3DTSS_COLOROP, OverbrightOp());
    return false;
}

void CTL_LightMapShader::Init()
{
    m_hardware = false;
    m_available = m_rasterizer.GetMaxTextureStages() > 1;
}

bool CSimpleLineShader::Apply()
{
    CD3DRasterizer& r = m_rasterizer;
    r.SetRenderStateValue(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    r.SetRenderStateValue(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    r.SetRenderStateValue(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
    r.SetRenderStateValue(D3DRS_COLORVERTEX, 1);
    r.SetRenderStateValue(D3DRS_LIGHTING, 1);
    r.SetRenderStateValue(D3DRS_SPECULARENABLE, 0);
    r.SetStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    r.SetStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    r.SetStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    r.SetStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    r.SetWorldMatrix(CMatrix4x4());
    r.SetupLights(nullptr, LIGHT_FLAGS_AMBIENT_ONLY);
    return false;
}

void CSimpleLineShader::Init()
{
    m_available = m_hardware = m_rasterizer.HasHardwareTransform();
}

bool CSourceVertexShader::Apply()
{
    CD3DRasterizer& r = m_rasterizer;
    r.SetRenderStateValue(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_COLORVERTEX, 0);
    r.SetRenderStateValue(D3DRS_LIGHTING, 1);
    r.SetRenderStateValue(D3DRS_SPECULARENABLE, 0);
    r.SetStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    r.SetStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    r.SetStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    r.SetStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    m_reflection = ReflectionsWanted(r);
    return m_reflection;
}

void CSourceVertexShader::Init()
{
    m_available = m_hardware = m_rasterizer.HasHardwareTransform();
}

bool CSourceVertexShaderVC::Apply()
{
    CD3DRasterizer& r = m_rasterizer;
    r.SetRenderStateValue(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
    r.SetRenderStateValue(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_COLORVERTEX, 1);
    r.SetRenderStateValue(D3DRS_LIGHTING, 1);
    r.SetRenderStateValue(D3DRS_SPECULARENABLE, 0);
    r.SetStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    r.SetStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    r.SetStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    r.SetStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    return false;
}

bool CSourceVertexShaderLightmaps::Apply()
{
    CD3DRasterizer& r = m_rasterizer;
    r.SetRenderStateValue(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_LIGHTING, 1);
    r.SetRenderStateValue(D3DRS_SPECULARENABLE, 0);
    for (uint32_t stage = 0; stage < 2; ++stage)
    {
        r.SetStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        r.SetStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    if (r.HasCapability(1))
    {
        r.SetStageState(2, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        r.SetStageState(2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    }
    else
    {
        r.SetStageState(2, D3DTSS_TEXCOORDINDEX, 2);
        r.SetStageState(2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    m_reflection = ReflectionsWanted(r);
    return false;
}

void CSourceVertexShaderLightmaps::Init()
{
    m_available = m_hardware = m_rasterizer.HasHardwareTransform() && m_rasterizer.GetMaxTextureStages() >= 2;
}

bool CSourceVertexShaderQuads::Apply()
{
    CD3DRasterizer& r = m_rasterizer;
    r.SetRenderStateValue(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
    r.SetRenderStateValue(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    r.SetRenderStateValue(D3DRS_COLORVERTEX, 1);
    r.SetRenderStateValue(D3DRS_LIGHTING, 0);
    r.SetRenderStateValue(D3DRS_SPECULARENABLE, 0);
    r.SetStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    r.SetStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    m_lightFlags = LIGHT_FLAGS_NONE;
    r.SetupLights(nullptr, LIGHT_FLAGS_NONE);
    r.SetMaterialColor(1.0f, 1.0f, 1.0f, 1.0f);
    r.SetWorldMatrix(r.GetBaseWorldMatrix());
    // The quads' own fog defaults: without an environment's fog the start lies halfway.
    r.SetRenderStateValue(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    r.SetRenderStateValue(D3DRS_RANGEFOGENABLE, 1);
    CEnvironmentContext* environment = r.GetEnvironmentContext();
    const CFogState* fog = environment ? environment->m_fogState : nullptr;
    if (fog && fog->IsEnabled())
    {
        float end = fog->GetFogDistance();
        float d = fog->GetFogFloor();
        float start = d > 0.0f && d < 1.0f ? -(d * end / (1.0f - d)) : 0.0f;
        r.SetRenderStateValue(D3DRS_FOGSTART, FloatBits(start));
        r.SetRenderStateValue(D3DRS_FOGEND, FloatBits(end));
        return false;
    }
    r.SetRenderStateValue(D3DRS_FOGSTART, FloatBits(QUADS_NO_FOG_START));
    r.SetRenderStateValue(D3DRS_FOGEND, FloatBits(float(NO_FOG_DISTANCE)));
    return false;
}

void CreateShaderTable(CD3DRasterizer& rasterizer, CShaderTable& table)
{
    if (table.empty())
    {
        table.push_back(std::make_unique<CTLShader>(rasterizer));
        table.push_back(std::make_unique<CTL_LightMapShader>(rasterizer));
        table.push_back(std::make_unique<CSimpleLineShader>(rasterizer));
        table.push_back(std::make_unique<CSourceVertexShader>(rasterizer));
        table.push_back(std::make_unique<CSourceVertexShaderVC>(rasterizer));
        table.push_back(std::make_unique<CSourceVertexShaderLightmaps>(rasterizer));
        table.push_back(std::make_unique<CSourceVertexShaderQuads>(rasterizer));
    }
    for (auto& shader : table)
        shader->Init();
}

CShaderInterface* FindShader(const CShaderTable& table, int32_t id)
{
    if (id < 0)
        return nullptr;
    if (id < FIXED_SHADER_COUNT)
        return size_t(id) < table.size() ? table[size_t(id)].get() : nullptr;
    for (size_t i = FIXED_SHADER_COUNT; i < table.size(); ++i)
        if (table[i]->GetShaderId() == id)
            return table[i].get();
    return nullptr;
}

void ReleaseShaders(CShaderTable& table, bool keepObjects)
{
    for (auto& shader : table)
    {
        shader->ReleaseDeviceObjects();
        shader->SetAvailable(false);
    }
    if (!keepObjects)
        table.clear();
}

void DestroyShaderTable(CShaderTable& table)
{
    ReleaseShaders(table, false);
    table.shrink_to_fit();
}

void SetFixedFunctionFog(CD3DRasterizer& rasterizer, bool fogOn, float fogEnd, float density)
{
    rasterizer.SetRenderStateValue(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    rasterizer.SetRenderStateValue(D3DRS_RANGEFOGENABLE, 1);
    if (!fogOn)
    {
        rasterizer.SetRenderStateValue(D3DRS_FOGSTART, FloatBits(float(NO_FOG_DISTANCE)));
        rasterizer.SetRenderStateValue(D3DRS_FOGEND, FloatBits(float(NO_FOG_DISTANCE)));
        return;
    }
    float start = 0.0f;
    if (density > 0.0f)
    {
        float d = std::min(density, MAX_FOG_DENSITY);
        start = -(d * fogEnd / (1.0f - d));
    }
    rasterizer.SetRenderStateValue(D3DRS_FOGSTART, FloatBits(start));
    rasterizer.SetRenderStateValue(D3DRS_FOGEND, FloatBits(fogEnd));
}
