/*
 * Builds ambient, directional, point and spot lights from serialized descriptions and works out
 * how strongly each one lights a point. Lighting takes two steps: ComputeIntensityAt stores the
 * range, falloff and shadow result in m_intensity, and GetLightingAt turns that stored value into
 * a colour, so call them in that order for the same point and transform. The kinds other than
 * ambient share one shadow trace that goes through the animation seams. Inverse bands and squared
 * ranges are derived during set-up, so a changed range needs them derived again.
 * CreateLightFromData reads a description, creates the light and then attaches optional key
 * tracks.
 */
#include "anim/LightKinds.h"

#include "anim/AnimSeams.h"
#include "anim/KeyTracks.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "core/StringUtils.h"
#include "scene/Intersection.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <string>

namespace
{

// Shadow rays start this far off the lit surface, and restart this far past a translucent hit, so
// that they don't hit the same surface again.
constexpr float SHADOW_START_OFFSET = 0.005f;
// Pi / 360 turns a full cone angle in degrees into half that angle in radians: 90 gives 0.785,
// which is 45 degrees.
constexpr float HALF_DEGREE_TO_RADIANS = 0.008726646f;
constexpr float SPOT_BOUNDS_STEP = 0.2f;
constexpr float TWO_PI = 6.2831853f;
constexpr uint32_t SHADOW_QUERY_FLAGS = 0x8 | 0x20 | 0x80;
constexpr uint32_t SHADOW_QUERY_FOUR_SEGMENTS = 0x4;
constexpr float LONG_DIRECTIONAL_EXTENT = 1000.0f;

// A null physics world is a valid way to ask for the strength without shadows; the light's own
// flags can also rule the trace out.
bool ShadowsWanted(uint32_t flags, const CPhysicsWorld* physics)
{
    return (flags & LIGHT_CASTS_SHADOWS) && physics && !(flags & LIGHT_NO_SHADOW_SEGMENTS);
}

float MaxAbs(float a, float b)
{
    return std::max(std::fabs(a), std::fabs(b));
}

// Plain substring search, so the word also matches inside a longer one: "NonLocal" contains
// "local". Both pointers must be non-null.
bool ContainsNoCase(const char* text, const char* word)
{
    std::string haystack(text);
    std::string needle(word);
    auto lower = [](std::string& s)
    {
        // std::tolower is undefined for negative values, which a signed char can hold, so each
        // character passes through unsigned char.
        for (char& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
    };
    lower(haystack);
    lower(needle);
    return haystack.find(needle) != std::string::npos;
}

} // namespace

// One routine both reads and writes, so the order of these calls is the stored layout and must not
// change while old data is in use. It stops at the first failure, leaving later fields as they
// were.
bool CLightDescription::Serialize(CIOStream& stream, bool bWrite)
{
    // The kind passes through a 32-bit local, and m_kind is assigned only after a successful
    // transfer. When writing, that puts the same value back.
    uint32_t kind = m_kind;
    if (!SerializeUInt32(kind, stream, bWrite))
        return false;
    m_kind = kind;
    if (!SerializeUInt32(m_flags, stream, bWrite))
        return false;
    for (float& component : m_color)
        if (!SerializeUInt32(component, stream, bWrite))
            return false;
    for (C3DVector& row : m_xform.m_orientation.m_rows)
        for (int c = 0; c < 3; ++c)
            if (!SerializeUInt32(row[c], stream, bWrite))
                return false;
    for (int c = 0; c < 3; ++c)
        if (!SerializeUInt32(m_xform.m_position[c], stream, bWrite))
            return false;
    if (!SerializeUInt32(m_reserved, stream, bWrite) || !SerializeUInt32(m_range, stream, bWrite))
        return false;
    for (C3DVector* corner : {&m_regionBox.m_min, &m_regionBox.m_max})
        for (int c = 0; c < 3; ++c)
            if (!SerializeUInt32((*corner)[c], stream, bWrite))
                return false;
    return SerializeUInt32(m_falloffMode, stream, bWrite) && SerializeUInt32(m_innerRange, stream, bWrite) &&
           SerializeUInt32(m_outerAngle, stream, bWrite) && SerializeUInt32(m_innerAngle, stream, bWrite) &&
           SerializeUInt32(m_priority, stream, bWrite);
}

// Follows a ray from start to end, dimming the intensity at each translucent hit. The segment
// limit counts a hit on the last segment as full shadow: with two segments light passes one
// translucent surface at most, with four it passes three. Without an installed Intersect function
// the intensity comes back unchanged.
float TraceShadowSegments(float intensity, const C3DVector& start, const C3DVector& end,
                          const C3DVector& restartOffset, CPhysicsWorld* physics, bool bFourSegments,
                          int32_t ignoreTag)
{
    const CAnimSeams& seams = GetAnimSeams();
    if (!seams.physics.Intersect)
        return intensity;
    RayInfo query;
    query.m_flags |= SHADOW_QUERY_FLAGS;
    if (bFourSegments)
        query.m_flags |= SHADOW_QUERY_FOUR_SEGMENTS;
    query.m_start = start;
    query.m_end = end;
    const int segments = bFourSegments ? 4 : 2;
    for (int i = 1; i <= segments; ++i)
    {
        // The query is reused, so the old hit has to be cleared and the bounds rebuilt from the
        // start point moved by the previous pass.
        query.m_hit = CIntersectionResult();
        query.UpdateBounds();
        void* owner = nullptr;
        // No hit means the rest of the path is clear, so the intensity gathered so far stands.
        if (!seams.physics.Intersect(physics, query, &owner, ignoreTag, true, true))
            break;
        const uint8_t opacity = query.m_hit.m_color.GetAlpha();
        if (opacity == 255 || i == segments)
            return 0.0f;
        intensity *= 1.0f - float(opacity) * LIGHT_OPACITY_SCALE;
        query.m_hit.m_color.SetAlpha(255);
        if (intensity <= 0.0f)
            break;
        // Restarting exactly at the hit could find the same surface again and use up another
        // segment.
        query.m_start = query.m_hit.m_point + restartOffset;
    }
    return intensity;
}

// Ambient.

CAmbientLight::CAmbientLight(const C3DVector& color, const CBox& region, uint32_t flags, float priority)
{
    m_kind = LIGHT_AMBIENT;
    m_lightFlags = flags;
    // Starting at full strength lets GetLightingAt return the plain colour even before the first
    // ComputeIntensityAt.
    m_intensity = 1.0f;
    SetColor(color);
    m_flags |= BOUNDED_LIGHT_KIND;
    SetBounds(region);
    m_priority = priority;
}

// Ambient light is all or nothing: 1 inside the region box and 0 outside, with no falloff or
// shadow. The box is already in world space, so the transform is ignored.
float CAmbientLight::ComputeIntensityAt(const C3DVector& point, CPhysicsWorld*, const CXForm&, bool, int32_t)
{
    m_intensity = m_box.ContainsPoint(point) ? 1.0f : 0.0f;
    return m_intensity;
}

void CAmbientLight::GetLightingAt(C3DVector& out, const C3DVector&, const C3DVector&, const CXForm&)
{
    if (!(m_lightFlags & LIGHT_ON) || m_intensity == 0.0f)
        out = C3DVector();
    else if (m_intensity == 1.0f)
        out = m_color;
    else
        out = m_color * m_intensity;
}

// Directional.

CDirectionalLight::CDirectionalLight(const C3DVector& color, const CXForm& xform, uint32_t flags,
                                     float length, float innerLength, float halfWidth, float innerHalfWidth)
{
    m_kind = LIGHT_DIRECTIONAL;
    m_lightFlags = flags;
    m_intensity = 1.0f;
    SetColor(color);
    m_flags |= BOUNDED_LIGHT_KIND;
    // Inner sizes are capped at the outer ones so that no band is negative: length 100 with inner
    // length 150 gives 100 and 100. Without explicit extents inner and outer are equal, so the
    // light stops sharply at its edge instead of fading.
    if (flags & LIGHT_EXPLICIT_EXTENT)
    {
        m_length = length;
        m_innerLength = std::min(innerLength, length);
        m_halfWidth = halfWidth;
        m_innerHalfWidth = std::min(innerHalfWidth, halfWidth);
    }
    else
        m_length = m_innerLength = m_halfWidth = m_innerHalfWidth = LIGHT_DEFAULT_EXTENT;
    SetLocalTransform(xform);
    m_halfWidthSquared = m_halfWidth * m_halfWidth;
    m_innerHalfWidthSquared = m_innerHalfWidth * m_innerHalfWidth;
    m_widthBand = m_halfWidth - m_innerHalfWidth;
    m_lengthBand = m_length - m_innerLength;
    // An empty band has no inverse. ComputeIntensityAt checks that the outer size exceeds the
    // inner one before it uses either inverse.
    if (m_widthBand > 0.0f)
        m_inverseWidthBand = 1.0f / m_widthBand;
    if (m_lengthBand > 0.0f)
        m_inverseLengthBand = 1.0f / m_lengthBand;
    UpdateBounds();
}

// Each bit of the corner index picks one local axis: bit 0 the far end, bit 1 plus Y, bit 2 plus
// Z. Corner 5 is (length, -halfWidth, +halfWidth). Call this after the transform and the extents
// are set.
void CDirectionalLight::UpdateBounds()
{
    const CXForm& world = GetWorldXForm();
    CBox box(world.m_position, 0.0f);
    for (int corner = 0; corner < 8; ++corner)
    {
        const C3DVector local((corner & 1) ? m_length : 0.0f, (corner & 2) ? m_halfWidth : -m_halfWidth,
                              (corner & 4) ? m_halfWidth : -m_halfWidth);
        box.AddPoint(world.TransformPoint(local));
    }
    SetBounds(box);
}

float CDirectionalLight::ComputeIntensityAt(const C3DVector& point, CPhysicsWorld* physics,
                                            const CXForm& lightXForm, bool bFourSegments, int32_t ignoreTag)
{
    // In light space x is the distance along the beam, and y and z are the offset from its axis.
    const C3DVector local = lightXForm.InverseTransformPoint(point);
    float e = 0.0f;
    m_intensity = 0.0f;
    if (m_lightFlags & LIGHT_BOX_RANGE)
    {
        // The larger offset gives the beam a square section, the root below a round one: y = 3 and
        // z = 4 give 4 here and 5 there.
        e = MaxAbs(local.y, local.z);
        if (e > m_halfWidth || local.x > m_length)
            return m_intensity;
    }
    else
    {
        const float s = local.y * local.y + local.z * local.z;
        if (local.x < 0.0f || local.x > m_length || s > m_halfWidthSquared)
            return m_intensity;
        e = std::sqrt(s);
    }
    float intensity = 1.0f;
    if (ShadowsWanted(m_lightFlags, physics))
    {
        const C3DVector back = lightXForm.m_orientation.m_rows[0] * -SHADOW_START_OFFSET;
        const C3DVector start = point + back;
        // The rays run parallel to the beam, so the trace ends on the plane through the light's
        // position, straight upstream of the point, rather than at the position itself.
        const C3DVector end = point - lightXForm.m_orientation.m_rows[0] * local.x;
        intensity = TraceShadowSegments(intensity, start, end, back, physics, bFourSegments, ignoreTag);
    }
    if (intensity > 0.0f)
    {
        // Linear fade across the band: inner 4, outer 8 and e = 6 give 1 - 2 * 0.25 = 0.5. The
        // length fade multiplies on top, so a point halfway through both bands keeps 0.25.
        if (e > m_innerHalfWidth && m_halfWidth > m_innerHalfWidth)
            intensity *= 1.0f - (e - m_innerHalfWidth) * m_inverseWidthBand;
        if (local.x > m_innerLength && m_length > m_innerLength)
            intensity *= 1.0f - (local.x - m_innerLength) * m_inverseLengthBand;
    }
    m_intensity = intensity;
    return m_intensity;
}

void CDirectionalLight::GetLightingAt(C3DVector& out, const C3DVector& normal, const C3DVector&,
                                      const CXForm& lightXForm)
{
    out = C3DVector();
    if (!(m_lightFlags & LIGHT_ON) || m_intensity == 0.0f)
        return;
    float intensity = m_intensity;
    if (!(m_lightFlags & LIGHT_NO_ORIENTATION))
    {
        // The axis points away from the light, so a positive dot product means the surface faces
        // away and stays black. Otherwise -k is the cosine of the angle of incidence for a unit
        // normal.
        const float k = normal.Dot(lightXForm.m_orientation.m_rows[0]);
        if (k > 0.0f)
            return;
        intensity = -k * m_intensity;
    }
    out = m_color * intensity;
}

// Point.

CPointLight::CPointLight()
{
    // These flags lack LIGHT_EXPLICIT_EXTENT, so the -1 and FLT_MAX are ignored. The range comes
    // from the colour, 10 * 10 = 100, and the inner range is capped to the same 100, leaving no
    // fade.
    SetUp(C3DVector(10.0f, 10.0f, 10.0f), C3DVector(), LIGHT_ON, -1.0f, FLT_MAX, LIGHT_FALLOFF_INVERSE);
}

CPointLight::CPointLight(const C3DVector& color, const C3DVector& position, uint32_t flags, float range,
                         float innerRange, uint32_t falloffMode)
{
    SetUp(color, position, flags, range, innerRange, falloffMode);
}

void CPointLight::SetUp(const C3DVector& color, const C3DVector& position, uint32_t flags, float range,
                        float innerRange, uint32_t falloffMode)
{
    m_kind = LIGHT_POINT;
    m_lightFlags = flags;
    m_intensity = 1.0f;
    SetLocalTransform(CXForm(position));
    SetColor(color);
    m_flags |= BOUNDED_LIGHT_KIND;
    m_falloffMode = falloffMode;
    // Without a usable explicit range the brightest channel decides: colour (0.5, 2, 1) reaches
    // 20. An explicit range of zero or less also ends up here.
    if ((flags & LIGHT_EXPLICIT_EXTENT) && range > 0.0f)
        m_range = range;
    else
        m_range = 10.0f * std::max({color.x, color.y, color.z});
    m_innerRange = (flags & LIGHT_EXPLICIT_EXTENT) ? innerRange : 100000.0f;
    m_innerRange = std::min(m_innerRange, m_range);
    DeriveRangeValues();
    UpdateBounds();
}

// Run this after every change to m_range or m_innerRange; the spot light relies on it too. An
// empty band gets an inverse of 0 instead of a division by zero.
void CPointLight::DeriveRangeValues()
{
    m_innerRangeSquared = m_innerRange * m_innerRange;
    m_rangeSquared = m_range * m_range;
    m_rangeSquaredBand = m_rangeSquared - m_innerRangeSquared;
    m_inverseRangeSquaredBand = m_rangeSquaredBand > 0.0f ? 1.0f / m_rangeSquaredBand : 0.0f;
    m_inverseRangeBand = m_range != m_innerRange ? 1.0f / (m_range - m_innerRange) : 0.0f;
}

void CPointLight::UpdateBounds()
{
    SetBounds(CBox(GetWorldXForm().m_position, m_range));
}

float CPointLight::TraceTowardLight(float intensity, const C3DVector& point, const C3DVector& lightPosition,
                                    CPhysicsWorld* physics, bool bFourSegments, int32_t ignoreTag) const
{
    const float length = (point - lightPosition).ApproxLength();
    // A short step from the point toward the light, used for both the start and the restarts. A
    // point at the light itself gets no step, which avoids dividing by zero.
    const C3DVector move =
        length != 0.0f ? (lightPosition - point) * (SHADOW_START_OFFSET / length) : C3DVector();
    return TraceShadowSegments(intensity, point + move, lightPosition, move, physics, bFourSegments,
                               ignoreTag);
}

float CPointLight::ComputeIntensityAt(const C3DVector& point, CPhysicsWorld* physics,
                                      const CXForm& lightXForm, bool bFourSegments, int32_t ignoreTag)
{
    m_intensity = 0.0f;
    float e = 0.0f;
    if (m_lightFlags & LIGHT_BOX_RANGE)
    {
        const C3DVector local = lightXForm.InverseTransformPoint(point);
        // The largest offset on the three local axes makes the lit volume a cube that turns with
        // the light, rather than a sphere.
        e = std::max(std::fabs(local.x), MaxAbs(local.y, local.z));
        if (e > m_range)
            return m_intensity;
    }
    else
    {
        const float squared = (point - lightXForm.m_position).LengthSquared();
        if (squared > m_rangeSquared)
            return m_intensity;
        e = std::sqrt(squared);
    }
    float intensity = 1.0f;
    if (ShadowsWanted(m_lightFlags, physics))
        intensity =
            TraceTowardLight(intensity, point, lightXForm.m_position, physics, bFourSegments, ignoreTag);
    // With inner range 10 and range 20, a point at distance 15 keeps 1 - 5 * 0.1 = 0.5. Points
    // within the inner range keep whatever the shadow trace left.
    if (intensity > 0.0f && e > m_innerRange)
        intensity *= 1.0f - (e - m_innerRange) * m_inverseRangeBand;
    m_intensity = intensity;
    return m_intensity;
}

void CPointLight::GetLightingAt(C3DVector& out, const C3DVector& normal, const C3DVector& point,
                                const CXForm& lightXForm)
{
    out = C3DVector();
    if (!(m_lightFlags & LIGHT_ON) || !(m_intensity > 0.0f))
        return;
    float intensity = m_intensity;
    if (!(m_lightFlags & LIGHT_NO_ORIENTATION))
    {
        const C3DVector v = point - lightXForm.m_position;
        // A surface point at the light itself has no direction to be lit from.
        if (v.LengthSquared() == 0.0f)
            return;
        const float k = v.Dot(normal);
        if (k > 0.0f)
            return;
        // -k already contains the distance, as distance times cosine, so each mode divides by one
        // more power than its falloff. Facing the light at distance 2, -k is 2 and the factors are
        // 1, 0.5 and 0.25 for linear, inverse and inverse square. Other modes keep m_intensity
        // without angle or distance.
        switch (m_falloffMode)
        {
        case 0:
        case LIGHT_FALLOFF_LINEAR:
            intensity = -k / v.ApproxLength() * m_intensity;
            break;
        case LIGHT_FALLOFF_INVERSE:
            intensity = -k * m_intensity / v.LengthSquared();
            break;
        case LIGHT_FALLOFF_INVERSE_SQUARE:
        {
            const float a = v.ApproxLength();
            intensity = -k * m_intensity / (a * a * a);
            break;
        }
        default:
            break;
        }
    }
    out = m_color * intensity;
}

// Spot.

void CSpotLight::SetUp(const C3DVector& color, const CXForm& xform, float range, float innerRange,
                       float outerAngle, float innerAngle, uint32_t falloffMode, uint32_t flags)
{
    m_kind = LIGHT_SPOT;
    SetColor(color);
    SetLocalTransform(xform);
    // The order matters: the inner range is clamped against the final range, and DeriveRangeValues
    // needs both.
    m_range = std::clamp(range, 0.0f, FLT_MAX);
    m_innerRange = std::clamp(innerRange, 0.0f, m_range);
    DeriveRangeValues();
    // Capping the full angle at 179 degrees keeps the half angle below 90, where the tangent is
    // finite and positive. The inner angle can't exceed the outer, so the band isn't negative.
    const float outer = std::clamp(outerAngle, 1.0f, 179.0f);
    const float inner = std::clamp(innerAngle, 0.0f, outer);
    m_outerHalfAngle = outer * HALF_DEGREE_TO_RADIANS;
    m_innerHalfAngle = inner * HALF_DEGREE_TO_RADIANS;
    m_angleBand = m_outerHalfAngle - m_innerHalfAngle;
    m_inverseAngleBand = m_angleBand > 0.0f ? 1.0f / m_angleBand : 0.0f;
    m_tanOuter = std::tan(m_outerHalfAngle);
    m_tanInner = std::tan(m_innerHalfAngle);
    m_falloffMode = falloffMode;
    m_lightFlags = flags;
    UpdateBounds();
}

// Grows the box from the apex over points sampled on the cone's rounded cap. Rings run from the
// outer half angle inward in steps of 0.2 radians: a half angle of 0.5 gives rings at about 0.5,
// 0.3 and 0.1.
void CSpotLight::UpdateBounds()
{
    const CXForm& world = GetWorldXForm();
    const C3DVector* axes = world.m_orientation.m_rows;
    CBox box(world.m_position, 0.0f);
    for (float t = m_outerHalfAngle; t > 0.0f; t -= SPOT_BOUNDS_STEP)
        for (float p = 0.0f; p < TWO_PI; p += SPOT_BOUNDS_STEP)
            box.AddPoint(world.m_position + axes[0] * (m_range * std::cos(t)) +
                         (axes[1] * std::cos(p) + axes[2] * std::sin(p)) * (m_range * std::sin(t)));
    SetBounds(box);
}

float CSpotLight::ComputeIntensityAt(const C3DVector& point, CPhysicsWorld* physics, const CXForm& lightXForm,
                                     bool bFourSegments, int32_t ignoreTag)
{
    m_intensity = 0.0f;
    const C3DVector v = point - lightXForm.m_position;
    const float squared = v.LengthSquared();
    if (squared > m_rangeSquared)
        return m_intensity;
    float angle = 0.0f;
    if (m_lightFlags & LIGHT_BOX_RANGE)
    {
        const C3DVector local = lightXForm.InverseTransformPoint(point);
        // Using the larger of the two side offsets turns the cone into a square pyramid. Points
        // behind the light have negative x, hence an angle above 90 degrees, and fail the outer
        // test below.
        angle = std::atan2(MaxAbs(local.y, local.z), local.x);
    }
    else if (squared > 0.0f)
    {
        // At the apex the angle is 0: normalising the zero offset would give NaN.
        const float cosine =
            std::clamp(v.Dot(lightXForm.m_orientation.m_rows[0]) / std::sqrt(squared), -1.0f, 1.0f);
        // Rounding can push the quotient slightly past 1, where acos returns NaN; the clamp above
        // prevents that.
        angle = std::acos(cosine);
    }
    if (!(angle < m_outerHalfAngle))
        return m_intensity;
    // With half angles of 20 and 30 degrees, a point 25 degrees off the axis gets 0.5. This comes
    // before the trace so that rays are spent only on points inside the cone.
    float intensity =
        angle <= m_innerHalfAngle ? 1.0f : 1.0f - (angle - m_innerHalfAngle) * m_inverseAngleBand;
    if (intensity > 0.0f && ShadowsWanted(m_lightFlags, physics))
        intensity =
            TraceTowardLight(intensity, point, lightXForm.m_position, physics, bFourSegments, ignoreTag);
    if (intensity > 0.0f && squared > m_innerRangeSquared)
        intensity *= 1.0f - (std::sqrt(squared) - m_innerRange) * m_inverseRangeBand;
    m_intensity = intensity;
    return m_intensity;
}

// Factory.

CLight* CreateLight(const CLightDescription& description, const CXForm& attachXForm)
{
    // Placement comes from attachXForm; the description's own m_xform isn't read here. The light
    // is allocated with new and passed to the caller, and an unknown kind gives null.
    const C3DVector color(description.m_color[0], description.m_color[1], description.m_color[2]);
    switch (description.m_kind)
    {
    case LIGHT_AMBIENT:
        // The stored region box is relative to the attachment, so it is moved into place once, at
        // creation.
        return new CAmbientLight(color, description.m_regionBox.GetTransformed(attachXForm),
                                 description.m_flags, description.m_priority);
    case LIGHT_DIRECTIONAL:
        // A directional light reuses the shared fields: the angles carry its length and inner
        // length, and the ranges its half width and inner half width.
        return new CDirectionalLight(color, attachXForm, description.m_flags, description.m_outerAngle,
                                     description.m_innerAngle, description.m_range, description.m_innerRange);
    case LIGHT_POINT:
        return new CPointLight(color, attachXForm.m_position, description.m_flags, description.m_range,
                               description.m_innerRange, description.m_falloffMode);
    case LIGHT_SPOT:
    {
        auto* spot = new CSpotLight();
        spot->SetUp(color, attachXForm, description.m_range, description.m_innerRange,
                    description.m_outerAngle, description.m_innerAngle, description.m_falloffMode,
                    description.m_flags);
        return spot;
    }
    default:
        return nullptr;
    }
}

CLight* CreateLightFromData(CIOStream& stream, const CXForm& attachXForm)
{
    CLightDescription description;
    if (!description.Serialize(stream, false))
    {
        // A half-read description would make a light from default fields.
        DebugPrintf("CreateLightFromData: the light description could not be read\n");
        return nullptr;
    }
    CLight* light = CreateLight(description, attachXForm);
    if (!light)
        return nullptr;
    // Key tracks follow the description in the stream only when this flag is set; reading them
    // without it would consume whatever data comes next.
    if (!(description.m_flags & LIGHT_HAS_KEY_TRACKS))
        return light;
    auto* tracks = new CNodeKeyTracks();
    if (!tracks->Serialize(stream, false))
    {
        DebugPrintf("CreateLightFromData: the light's key tracks could not be read\n");
        // The light is already complete, so a failed read costs only its animation: the partly
        // read keys are released and the light is still returned.
        tracks->FreeKeys();
        delete tracks;
        return light;
    }
    light->SetKeyTracks(tracks);
    // Flags are gathered in a local and stored once at the end, after both kinds of key have been
    // looked at.
    uint32_t flags = light->m_lightFlags;
    if (!tracks->m_colorKeys.empty())
        flags |= LIGHT_COLOR_ANIMATED;
    if (tracks->HasTransformKeys())
    {
        flags |= LIGHT_XFORM_ANIMATED;
        const C3DVector size = light->m_box.m_max - light->m_box.m_min;
        // The extent is the sum of the three box sides: 600 + 300 + 200 = 1100 reaches the limit
        // of 1000, so a directional light that large doesn't get LIGHT_XFORM_ANIMATED_NEAR. Other
        // kinds get it at any size.
        const float extent = std::fabs(size.x) + std::fabs(size.y) + std::fabs(size.z);
        if (!(light->m_kind == LIGHT_DIRECTIONAL && extent >= LONG_DIRECTIONAL_EXTENT))
            flags |= LIGHT_XFORM_ANIMATED_NEAR;
        if ((flags & LIGHT_CASTS_SHADOWS) && !(flags & LIGHT_NO_SHADOW_SEGMENTS))
            flags |= LIGHT_XFORM_ANIMATED_SHADOWS;
    }
    light->m_lightFlags = flags;
    return light;
}

// Turns property text into the bytes that CreateLightFromData reads back, so the field meanings
// must match those CreateLight uses for an ambient light.
std::vector<uint8_t> MakeAmbientLightBlock(const char* text, const CBox& sourceBox)
{
    CLightDescription description;
    C3DVector color;
    GetProperty3DVector(color, text, "color");
    if (GetPropertyBool(text, "scale255", false))
        color *= LIGHT_SCALE255;
    description.m_color[0] = color.x;
    description.m_color[1] = color.y;
    description.m_color[2] = color.z;
    uint32_t flags = 0;
    // The mere presence of the property makes the light exclusive, even with a priority of 0.
    if (GetPropertyString(text, "priority", false, false, nullptr))
    {
        flags |= LIGHT_EXCLUSIVE;
        description.m_priority = GetPropertyFloat(text, "priority", 0.0f);
    }
    // This searches the whole text, keys and values alike, so "local" anywhere in it sets the
    // flag.
    if (ContainsNoCase(text, "local"))
        flags |= LIGHT_LOCAL;
    flags |= LIGHT_ON;
    description.m_flags = flags;
    description.m_kind = LIGHT_AMBIENT;
    // The box is stored untransformed because CreateLight applies the attachment transform on
    // loading.
    description.m_regionBox = sourceBox;
    description.m_xform = CXForm();
    description.m_reserved = 0;
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    description.Serialize(stream, true);
    const uint8_t* bytes = stream.GetBuffer();
    // The vector takes its own copy of the bytes, so the result outlives the local stream.
    return std::vector<uint8_t>(bytes, bytes + stream.GetSize());
}
