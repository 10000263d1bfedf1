// Per-object and per-section state of the fixed source shaders: the instance's world matrix,
// colour, fog and lights, and each section's textures. Reflective materials use their own cube
// map; the environment's reflection maps are looked up when the environment keeps any.
#include "anim/Environment.h"
#include "anim/Fog.h"
#include "image/Material.h"
#include "mesh/MeshInstance.h"
#include "render/D3DRasterizer.h"
#include "render/Shaders.h"

#include <algorithm>

namespace
{

// This bit is tested in a material's m_renderFlags, while the lighting mask below applies to the
// separate m_materialFlags word.
constexpr uint32_t MATERIAL_REFLECTIVE = 0x1000000; // render flags
constexpr uint32_t MATERIAL_LIGHTING_BITS = 0x600;  // material flags

// Null when the rasterizer has no environment; SetFixedFunctionFog takes a null state as fog
// switched off, so callers pass the result straight on.
CFogState* FogOf(CD3DRasterizer& rasterizer)
{
    CEnvironmentContext* environment = rasterizer.GetEnvironmentContext();
    return environment ? environment->m_fogState : nullptr;
}

// A mesh's first material; other renderables answer for their first section.
CMaterial* FirstMaterial(CRenderableInstance* instance)
{
    // The cast needs a non-null instance to be useful, because the fallback dereferences it;
    // SetObjectConstants returns early on null before coming here.
    if (auto* mesh = dynamic_cast<CMeshInstance*>(instance))
        return mesh->GetMaterial(0);
    return instance->GetSectionMaterial(0);
}

void SetInstanceConstants(CD3DRasterizer& rasterizer, CRenderableInstance* instance)
{
    // Shared by the three shader classes, which differ in their lights and textures but not in
    // matrix, colour or fog. Opacity takes the place of the colour's alpha.
    rasterizer.SetWorldMatrix(instance->GetWorldXForm().GetMatrix());
    const float* color = instance->m_colorMultiplier;
    rasterizer.SetMaterialColor(color[0], color[1], color[2], instance->GetOpacity());
    SetFixedFunctionFog(rasterizer, FogOf(rasterizer), instance);
}

// Lights asked for by a material: none without a light receiver, else its lighting bits.
int32_t MaterialLightFlags(CRenderableInstance* instance, CMaterial* material)
{
    // The instance is tested before the material, so without a receiver the material's own bits
    // have no effect. A receiver with a null material gives 0.
    if (!instance || !instance->m_lightReceiver)
        return LIGHT_FLAGS_AMBIENT_ONLY;
    return material ? int32_t(material->m_materialFlags & MATERIAL_LIGHTING_BITS) : 0;
}

// The reflection texture of a reflective material: its own cube map; without one, none until
// the environment keeps reflection maps for instances.
platform::IDirect3DBaseTexture9* ReflectionTexture(CD3DRasterizer& rasterizer, bool reflecting,
                                                   CRenderableInstance* instance, CMaterial* material)
{
    // All four conditions must hold: the shader's reflection switch, an instance, a material and
    // its reflective bit. Without a cube map or a texture cache the result is null, which leaves
    // the section without a reflection.
    if (!reflecting || !instance || !material || !(material->m_renderFlags & MATERIAL_REFLECTIVE))
        return nullptr;
    CFixedTextureCache* cache = rasterizer.GetTextureCache();
    if (material->GetCubemap() && cache)
        return cache->GetTextureForBitmap(material->GetCubemap());
    return nullptr;
}

} // namespace

void SetFixedFunctionFog(CD3DRasterizer& rasterizer, const CFogState* fog, CRenderableInstance* instance)
{
    if (!fog || !fog->IsEnabled())
    {
        // Disabled fog is still sent to the rasterizer, otherwise the fog of the previously drawn
        // object would stay in force.
        SetFixedFunctionFog(rasterizer, false, 0.0f, 0.0f);
        return;
    }
    float end = fog->GetFogDistance();
    if (fog->GetParams().m_useLayeredFog && instance)
    {
        CRenderableSource* source = instance->GetSource();
        // The source's centre is moved to world space, so distance and height are measured at one
        // point and the whole object shares one fog end.
        C3DVector reference =
            instance->GetWorldXForm().TransformPoint(source ? source->m_centre : C3DVector());
        float distance = (reference - rasterizer.GetCameraPosition()).Length();
        float h = fog->GetHeightFactor(reference);
        // The end moves away as the height factor grows. At distance 100, h = 0 gives about 99.9,
        // h = 0.5 about 199.6 and h = 1 gives 100000; the 0.001 keeps the divisor from being zero
        // there.
        end = distance / (1.0f - h + 0.001f);
    }
    SetFixedFunctionFog(rasterizer, true, end, fog->GetFogFloor());
}

void CSourceVertexShader::SetObjectConstants(CRenderableInstance* instance)
{
    if (!instance)
        return;
    SetInstanceConstants(m_rasterizer, instance);
    int32_t flags = instance->m_lightReceiver ? MaterialLightFlags(instance, FirstMaterial(instance))
                                              : LIGHT_FLAGS_AMBIENT_ONLY;
    // Remembered so that SetSectionState can tell whether a section's material needs different
    // lights from those set up here.
    m_lightFlags = flags;
    m_rasterizer.SetupLights(instance, flags);
}

void CSourceVertexShader::SetSectionState(CRenderableInstance* instance, int32_t, CMaterial* material)
{
    m_rasterizer.SetStageMaterials(material, nullptr,
                                   ReflectionTexture(m_rasterizer, m_reflection, instance, material));
    int32_t flags = MaterialLightFlags(instance, material);
    // Lights are set up again just when the flags differ from the last ones used, so neighbouring
    // sections with equal lighting bits cost no extra SetupLights call.
    if (flags != m_lightFlags)
    {
        m_lightFlags = flags;
        m_rasterizer.SetupLights(instance, flags);
    }
}

void CSourceVertexShaderVC::SetObjectConstants(CRenderableInstance* instance)
{
    if (!instance)
        return;
    SetInstanceConstants(m_rasterizer, instance);
    // Sections of this shader leave the lights alone, so this choice holds for the whole object.
    m_lightFlags = LIGHT_FLAGS_NONE;
    m_rasterizer.SetupLights(instance, LIGHT_FLAGS_NONE);
}

void CSourceVertexShaderVC::SetSectionState(CRenderableInstance*, int32_t, CMaterial* material)
{
    m_rasterizer.SetStageMaterials(material, nullptr, nullptr);
}

void CSourceVertexShaderLightmaps::SetObjectConstants(CRenderableInstance* instance)
{
    if (!instance)
        return;
    SetInstanceConstants(m_rasterizer, instance);
    m_lightFlags = LIGHT_FLAGS_AMBIENT_ONLY;
    m_rasterizer.SetupLights(instance, LIGHT_FLAGS_AMBIENT_ONLY);
}

void CSourceVertexShaderLightmaps::SetSectionState(CRenderableInstance* instance, int32_t section,
                                                   CMaterial* material)
{
    CMaterial* lightmap = nullptr;
    platform::IDirect3DBaseTexture9* reflection = nullptr;
    // Section -1 stands for no particular section: the material is still set, but lightmap and
    // reflection stay null. The test also keeps -1 from being cast to a huge unsigned index.
    if (section != -1 && instance)
    {
        lightmap = instance->GetSectionLightmap(uint32_t(section));
        reflection = ReflectionTexture(m_rasterizer, m_reflection, instance, material);
    }
    m_rasterizer.SetStageMaterials(material, lightmap, reflection);
}
