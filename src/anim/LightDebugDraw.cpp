// Debug drawing of lights: each kind's shapes in the light's colour, and the list's shadow probes.
#include "anim/LightKinds.h"
#include "core/Camera.h"
#include "mesh/DebugDraw.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr float TWO_PI = 6.2831853f;
constexpr float PROBE_DISTANCE = 3.0f;
// This tag goes both to the physics world lookup and to the shadow trace as its ignore tag, so the
// two must agree.
constexpr int32_t PROBE_IGNORE_TAG = 14;
constexpr float PROBE_SPHERE_SCALE = 0.25f;

uint32_t PackColor(const C3DVector& color)
{
    CColor packed;
    packed.SetFromVector(color);
    return packed.m_value;
}

// Rim circles at both ends of a beam, joined along plus and minus Y and Z.
void DrawBeam(CSceneDrawContext& context, const CXForm& xform, float length, float halfWidth, uint32_t color)
{
    // Row 0 is the direction the light shines along; rows 1 and 2 span the cross-section.
    const C3DVector* axes = xform.m_orientation.m_rows;
    const C3DVector start = xform.m_position;
    const C3DVector end = start + axes[0] * length;
    DebugDrawArc(context, start, axes[1], axes[2], halfWidth, 0.0f, TWO_PI, color);
    DebugDrawArc(context, end, axes[1], axes[2], halfWidth, 0.0f, TWO_PI, color);
    for (const C3DVector& side : {axes[1], axes[1] * -1.0f, axes[2], axes[2] * -1.0f})
        context.DrawLine(start + side * halfWidth, end + side * halfWidth, color);
}

// The rim, the two side arcs and four lines from the apex to the rim.
void DrawCone(CSceneDrawContext& context, const CXForm& xform, float halfAngle, float range, uint32_t color)
{
    const C3DVector* axes = xform.m_orientation.m_rows;
    const C3DVector apex = xform.m_position;
    // The rim lies on the sphere of radius range around the apex, not on a plane at that distance.
    // A half angle of 60 degrees and a range of 10 put its centre 5 along the axis with a radius
    // of 8.66.
    const C3DVector rimCentre = apex + axes[0] * (range * std::cos(halfAngle));
    const float rimRadius = range * std::sin(halfAngle);
    DebugDrawArc(context, rimCentre, axes[1], axes[2], rimRadius, 0.0f, TWO_PI, color);
    // Both arcs keep the full range from the apex, so their ends meet the rim and show the rounded
    // cap of the lit volume.
    DebugDrawArc(context, apex, axes[0], axes[1], range, -halfAngle, halfAngle, color);
    DebugDrawArc(context, apex, axes[0], axes[2], range, -halfAngle, halfAngle, color);
    for (const C3DVector& side : {axes[1], axes[1] * -1.0f, axes[2], axes[2] * -1.0f})
        context.DrawLine(apex, rimCentre + side * rimRadius, color);
}

} // namespace

void CAmbientLight::DebugDraw(CSceneDrawContext& context)
{
    DebugDrawBox(context, m_box, PackColor(m_color));
}

void CDirectionalLight::DebugDraw(CSceneDrawContext& context)
{
    const uint32_t color = PackColor(m_color);
    DebugDrawBox(context, m_box, color);
    const CXForm& xform = GetWorldXForm();
    // The outer beam is where the light ends and the inner one where it starts to fade, so the gap
    // between them is the falloff band.
    DrawBeam(context, xform, m_length, m_halfWidth, color);
    DrawBeam(context, xform, m_innerLength, m_innerHalfWidth, color);
}

void CPointLight::DebugDraw(CSceneDrawContext& context)
{
    const uint32_t color = PackColor(m_color);
    const C3DVector position = GetWorldXForm().m_position;
    DebugDrawCross(context, position, 1.0f, color);
    DebugDrawBox(context, m_box, color);
    DebugDrawSphere(context, CXForm(position), m_innerRange, color);
    DebugDrawSphere(context, CXForm(position), m_range, color);
}

void CSpotLight::DebugDraw(CSceneDrawContext& context)
{
    const uint32_t color = PackColor(m_color);
    DebugDrawBox(context, m_box, color);
    const CXForm& xform = GetWorldXForm();
    DrawCone(context, xform, m_innerHalfAngle, m_innerRange, color);
    DrawCone(context, xform, m_outerHalfAngle, m_range, color);
}

void CLightList::DebugDraw(CSceneDrawContext& context)
{
    for (CLight* light : m_lights)
        light->DebugDraw(context);
    const C3DVector probe =
        context.GetCamera().GetXForm().TransformPoint(C3DVector(PROBE_DISTANCE, 0.0f, 0.0f));
    for (CLight* light : m_lights)
    {
        if (!(light->m_lightFlags & LIGHT_CASTS_SHADOWS))
            continue;
        const CXForm& xform = light->GetWorldXForm();
        // Passing no physics world turns the shadow trace off, so this cheap call drops lights
        // that don't reach the probe before the costly one below. Both calls overwrite
        // m_intensity, so recompute it before asking the light for its colour at another point.
        if (!(light->ComputeIntensityAt(probe, nullptr, xform, true, PROBE_IGNORE_TAG) > 0.0f))
            continue;
        const float intensity = light->ComputeIntensityAt(probe, GetShadowPhysicsWorld(PROBE_IGNORE_TAG),
                                                          xform, true, PROBE_IGNORE_TAG);
        const C3DVector lit = light->m_color * intensity;
        // Light colours may exceed 1, and converting an out-of-range float to a byte is undefined,
        // hence the clamp: 10 * 0.5 = 5 becomes 255, while 0.5 becomes 127.
        const CColor color(uint8_t(std::clamp(lit.x, 0.0f, 1.0f) * 255.0f),
                           uint8_t(std::clamp(lit.y, 0.0f, 1.0f) * 255.0f),
                           uint8_t(std::clamp(lit.z, 0.0f, 1.0f) * 255.0f), 255);
        // A fully blocked light still gets its line, drawn black; the sphere appears only when
        // some light gets through.
        context.DrawLine(probe, xform.m_position, color.m_value);
        if (intensity > 0.0f)
            DebugDrawSphere(context, CXForm(probe), intensity * PROBE_SPHERE_SCALE, color.m_value);
    }
}
