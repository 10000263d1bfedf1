// The four kinds of light, the 120-byte light description that meshes store, and the factory that
// turns a description (optionally followed by key tracks) into a light placed at an attach point.
// Range tests keep squared forms and reciprocals so that intensity needs no division.
#pragma once

#include "anim/Light.h"

#include <cstdint>
#include <vector>

class CIOStream;
struct AttachPointSource;

// Falloff modes of point and spot lights.
constexpr uint32_t LIGHT_FALLOFF_LINEAR = 1;
constexpr uint32_t LIGHT_FALLOFF_INVERSE = 2;
constexpr uint32_t LIGHT_FALLOFF_INVERSE_SQUARE = 3;

constexpr uint32_t LIGHT_DESCRIPTION_BYTES = 120;
// Unless flag 0x40 says otherwise, a directional light reaches this far along and beside its axis.
constexpr float LIGHT_DEFAULT_EXTENT = 8000.0f;
// Opacity byte to transmission.
constexpr float LIGHT_OPACITY_SCALE = 0.003921569f;
// Just below 1/255: the "scale255" property's factor.
constexpr float LIGHT_SCALE255 = 0.003921568859368563f;

struct CLightDescription
{
    uint32_t m_kind = 0;
    uint32_t m_flags = 0;
    float m_color[3] = {0.0f, 0.0f, 0.0f};
    CXForm m_xform;
    uint32_t m_reserved = 0;
    // Range (point, spot) or half width (directional).
    float m_range = 100000.0f;
    CBox m_regionBox = CBox(C3DVector(), 100000.0f);
    uint32_t m_falloffMode = LIGHT_FALLOFF_INVERSE;
    // Inner range (point, spot) or inner half width (directional).
    float m_innerRange = 100000.0f;
    // Outer cone angle in degrees (spot) or length (directional).
    float m_outerAngle = 100000.0f;
    // Inner cone angle in degrees (spot) or inner length (directional).
    float m_innerAngle = 100000.0f;
    float m_priority = 1.0f;

    // Field by field; reading stops at the first failing field and answers false, the kind being
    // stored only when it was read whole.
    bool Serialize(CIOStream& stream, bool bWrite);
};

class CAmbientLight : public CLight
{
public:
    CAmbientLight(const C3DVector& color, const CBox& region, uint32_t flags, float priority);

    float ComputeIntensityAt(const C3DVector& point, CPhysicsWorld* physics, const CXForm& lightXForm,
                             bool bFourSegments, int32_t ignoreTag) override;
    void GetLightingAt(C3DVector& out, const C3DVector& normal, const C3DVector& point,
                       const CXForm& lightXForm) override;
    void DebugDraw(CSceneDrawContext& context) override;
};

class CDirectionalLight : public CLight
{
public:
    CDirectionalLight(const C3DVector& color, const CXForm& xform, uint32_t flags, float length,
                      float innerLength, float halfWidth, float innerHalfWidth);

    float ComputeIntensityAt(const C3DVector& point, CPhysicsWorld* physics, const CXForm& lightXForm,
                             bool bFourSegments, int32_t ignoreTag) override;
    void GetLightingAt(C3DVector& out, const C3DVector& normal, const C3DVector& point,
                       const CXForm& lightXForm) override;
    void DebugDraw(CSceneDrawContext& context) override;
    void UpdateBounds() override;

    float m_length = 0.0f;
    float m_innerLength = 0.0f;
    float m_halfWidth = 0.0f;
    float m_innerHalfWidth = 0.0f;
    float m_halfWidthSquared = 0.0f;
    float m_innerHalfWidthSquared = 0.0f;
    float m_widthBand = 0.0f;
    float m_lengthBand = 0.0f;
    float m_inverseWidthBand = 0.0f;
    float m_inverseLengthBand = 0.0f;
};

class CPointLight : public CLight
{
public:
    // Colour (10, 10, 10) at the origin, on, range from the colour, falloff mode 2.
    CPointLight();
    CPointLight(const C3DVector& color, const C3DVector& position, uint32_t flags, float range,
                float innerRange, uint32_t falloffMode);

    float ComputeIntensityAt(const C3DVector& point, CPhysicsWorld* physics, const CXForm& lightXForm,
                             bool bFourSegments, int32_t ignoreTag) override;
    void GetLightingAt(C3DVector& out, const C3DVector& normal, const C3DVector& point,
                       const CXForm& lightXForm) override;
    void DebugDraw(CSceneDrawContext& context) override;
    void UpdateBounds() override;

    float m_innerRange = 0.0f;
    float m_range = 0.0f;
    uint32_t m_falloffMode = LIGHT_FALLOFF_INVERSE;
    float m_innerRangeSquared = 0.0f;
    float m_rangeSquared = 0.0f;
    float m_rangeSquaredBand = 0.0f;
    float m_inverseRangeSquaredBand = 0.0f;
    float m_inverseRangeBand = 0.0f;

protected:
    void SetUp(const C3DVector& color, const C3DVector& position, uint32_t flags, float range,
               float innerRange, uint32_t falloffMode);
    void DeriveRangeValues();
    // Shadow segments from the point toward the light's position.
    float TraceTowardLight(float intensity, const C3DVector& point, const C3DVector& lightPosition,
                           CPhysicsWorld* physics, bool bFourSegments, int32_t ignoreTag) const;
};

class CSpotLight : public CPointLight
{
public:
    CSpotLight() = default;
    // Angles in degrees: the outer clamped to 1..179, the inner to 0..outer.
    void SetUp(const C3DVector& color, const CXForm& xform, float range, float innerRange, float outerAngle,
               float innerAngle, uint32_t falloffMode, uint32_t flags);

    float ComputeIntensityAt(const C3DVector& point, CPhysicsWorld* physics, const CXForm& lightXForm,
                             bool bFourSegments, int32_t ignoreTag) override;
    void DebugDraw(CSceneDrawContext& context) override;
    void UpdateBounds() override;

    float m_outerHalfAngle = 0.0f;
    float m_innerHalfAngle = 0.0f;
    float m_angleBand = 0.0f;
    float m_inverseAngleBand = 0.0f;
    float m_tanOuter = 0.0f;
    float m_tanInner = 0.0f;
};

// Shadow segments: the intensity left after up to 2 (or 4) segments from start to end through the
// physics world; a translucent hit lets through 1 - opacity / 255, an opaque one or the last
// segment's hit nothing. Each further segment starts at the hit point moved by restartOffset.
float TraceShadowSegments(float intensity, const C3DVector& start, const C3DVector& end,
                          const C3DVector& restartOffset, CPhysicsWorld* physics, bool bFourSegments,
                          int32_t ignoreTag);

// Null for a kind other than 1 to 4. The light is placed by the attach transform, not the record's.
CLight* CreateLight(const CLightDescription& description, const CXForm& attachXForm);
// Reads a description (and its key tracks when flagged); null, with a log line, when the
// description cannot be read or its kind is unknown.
CLight* CreateLightFromData(CIOStream& stream, const CXForm& attachXForm);
// The block of an ambient light described by attach-point property text over the source's box.
std::vector<uint8_t> MakeAmbientLightBlock(const char* text, const CBox& sourceBox);
