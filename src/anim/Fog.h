// Distance fog with an optional horizontal layer. CFogParams is the "FogParams" parameter value;
// CFogState derives working distances from it, the video detail level and the camera, answers
// visibility queries, and keeps a 128 x 128 texture whose alpha is the fog amount by distance
// (across) and height factor (down), so the GPU and the CPU queries agree on layered fog.
// A state owns its fog texture; DeleteFogTexture (or the destructor) frees it.
#pragma once

#include "core/Color.h"
#include "core/Vector.h"

#include <cstdint>

class CMaterial;
class CMultiParamDef;
class CRasterizerInterface;
struct CXForm;

// Ten 32-bit fields, laid out exactly as a "FogParams" record instance.
struct CFogParams
{
    float m_fogDistance = 1000.0f; // distance of zero visibility
    float m_farClipPlane = 1000.0f;
    float m_lodScalar = 1.0f; // distances and clip plane scale at the lowest detail
    CColor m_fogColor = 0xFFFFFFFFu;
    float m_offsetCoefficient = 0.0f; // minimum overall fogginess
    int32_t m_useLayeredFog = 0;
    float m_layerBottom = 0.0f;
    float m_layerTop = 0.0f;
    float m_layerDistance = 100000.0f; // distance of zero visibility inside the layer
    CColor m_layerInsideColor = 0xFFFFFFFFu;

    // Sets this block between a and b at t: distances and the clip plane in reciprocal space (so the
    // fog thickness moves evenly), colours through CColor::Lerp, layered when either side is.
    void Blend(const CFogParams& a, const CFogParams& b, float t);
};
static_assert(sizeof(CFogParams) == 40);

// The "FogParams" definition, registered with the live parameter manager when no definition of that
// name exists yet; the registered one (or null without a manager).
CMultiParamDef* RegisterFogParamDef();

// Far clip, distances, reciprocals and the fallbacks used when a distance is not above 0.
constexpr float FOG_FALLBACK_DISTANCE = 100000.0f;
constexpr float FOG_FALLBACK_INVERSE_DISTANCE = 0.00001f;
constexpr int32_t FOG_TEXTURE_SIZE = 128;

class CFogState
{
public:
    // Disabled, with default parameters and zeroed derived distances.
    CFogState();
    ~CFogState();
    CFogState(const CFogState&) = delete;
    CFogState& operator=(const CFogState&) = delete;

    // Copies the block, enables the state and derives every working value.
    void SetParams(const CFogParams& params);
    // Takes the camera position and X axis (the view direction); only while enabled.
    void UpdateCamera(const CXForm& camera);

    // 1 when not enabled or not layered; else 0 at or above the layer top, 1 at or below its bottom.
    float GetHeightFactor(const C3DVector& point) const;
    // Visibility 0..1 (1 = no fog) for a height factor and a view depth; raw leaves out the fog floor.
    float GetVisibility(float heightFactor, float distance) const;
    float GetRawVisibility(float heightFactor, float distance) const;
    // The point's height factor and its depth along the view direction.
    float GetVisibilityAt(const C3DVector& point) const;

    // Makes the texture on first use, then refreshes it. The rasterizer may be null (CPU use only).
    void CreateFogTexture(CRasterizerInterface* rasterizer);
    // Gives the texture a hardware texture when it has none and refills its pixels when the layer's
    // distance ratio or a colour changed; nothing without the texture or layered fog.
    void UploadFogTexture(CRasterizerInterface* rasterizer);
    CMaterial* GetFogTexture() const { return m_fogTexture; }
    void DeleteFogTexture();

    bool IsEnabled() const { return m_enabled != 0; }
    const CFogParams& GetParams() const { return m_params; }
    float GetLayerScale() const { return m_layerScale; }
    float GetFarClip() const { return m_farClip; }
    float GetFogDistance() const { return m_fogDistance; }
    float GetInverseFogDistance() const { return m_inverseFogDistance; }
    float GetLayerDistance() const { return m_layerDistance; }
    float GetInverseLayerDistance() const { return m_inverseLayerDistance; }
    float GetCameraHeightFactor() const { return m_cameraHeightFactor; }
    float GetFogFloor() const { return m_fogFloor; }
    CColor GetCurrentFogColor() const { return m_currentFogColor; }
    const C3DVector& GetCameraPosition() const { return m_cameraPosition; }
    const C3DVector& GetViewDirection() const { return m_viewDirection; }

private:
    bool IsLayered() const { return m_params.m_useLayeredFog != 0; }
    // The fog amount 0..1 before the floor; false when the texture cannot be read.
    bool SampleFogTexture(float heightFactor, float distance, float& fog) const;
    float ComputeVisibility(float heightFactor, float distance, float floor) const;
    void FillFogTexture();

    uint8_t m_enabled = 0;
    CFogParams m_params;
    float m_layerScale = 0.0f;
    float m_farClip = 0.0f;
    float m_fogDistance = 0.0f;
    float m_inverseFogDistance = 0.0f;
    float m_layerDistance = 0.0f;
    float m_inverseLayerDistance = 0.0f;
    float m_cameraHeightFactor = 0.0f;
    float m_fogFloor = 0.0f;
    CColor m_currentFogColor;
    C3DVector m_cameraPosition;
    C3DVector m_viewDirection;
    CMaterial* m_fogTexture = nullptr;
    float m_lastDistanceRatio = 0.0f;
    CColor m_lastLayerColor;
    CColor m_lastFogColor;
    bool m_textureFilled = false; // the pixels were written at least once
};

// The detail scale of the fog distances: LODScalar at the lowest video detail level, 1 at the
// highest (also 1 while no settings exist).
float GetFogDetailScale(float lodScalar);
