/*
 * Builds a shadow's colour as a chain of products: GetLightShadowColor combines the light with the
 * global intensity, GetShadowColor adds the factors of one caster, and GetShadowStrength reduces
 * that result to one number. The intensity is read at each call and nothing is cached here, so a
 * new setting shows in the next query.
 */
#include "anim/ShadowColor.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "core/Camera.h"
#include "mesh/MeshInstance.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <cmath>

namespace
{

float g_shadowIntensity = DEFAULT_SHADOW_INTENSITY;

} // namespace

void SetShadowIntensity(float intensity)
{
    g_shadowIntensity = intensity;
}

float GetShadowIntensity()
{
    return g_shadowIntensity;
}

C3DVector GetLightShadowColor(CLight& light)
{
    float color[4];
    light.GetColor(color);
    // A light straight overhead casts the darkest shadow; one along the ground half as dark.
    const float z = light.GetWorldXForm().m_orientation.m_rows[0].z;
    // The absolute value makes up and down count alike: at intensity 0.75, z = -1 gives 0.75 and z
    // = 0 gives 0.375.
    const float scale = (std::fabs(z) + 1.0f) * 0.5f * g_shadowIntensity;
    return C3DVector(color[0], color[1], color[2]) * scale;
}

C3DVector GetShadowColor(CMeshInstance& mesh, CLight& light, float intensity, CSceneDrawContext& context)
{
    const C3DVector position = mesh.GetWorldXForm().m_position;
    float visibility = 1.0f;
    const CEnvironmentContext* environment = context.GetEnvironmentContext();
    // Without an environment or fog the visibility stays 1 and dims nothing.
    if (environment && environment->m_fogState)
    {
        const CFogState& fog = *environment->m_fogState;
        const float distance = (position - context.GetCamera().GetXForm().m_position).ApproxLength();
        visibility = fog.GetVisibility(fog.GetHeightFactor(position), distance);
    }
    return GetLightShadowColor(light) * (visibility * mesh.GetOpacity() * intensity);
}

float GetShadowStrength(CMeshInstance& mesh, CLight& light, float intensity, CSceneDrawContext& context)
{
    const C3DVector color = GetShadowColor(mesh, light, intensity, context);
    return std::max({color.x, color.y, color.z});
}
