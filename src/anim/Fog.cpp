/*
 * Turns a block of fog parameters into working distances and answers how visible a point is.
 * SetParams derives distances, reciprocals and the layer scale; UpdateCamera then refreshes the
 * values that depend on the camera, and the visibility queries read both. For layered fog a
 * texture holds the same fog amounts in its alpha: UploadFogTexture refills it when its inputs
 * have changed, and ComputeVisibility samples its pixels, or uses a formula when they cannot be
 * read. The parameter definition at the top reads and initialises the same block as raw memory.
 */
#include "anim/Fog.h"

#include "app/Settings.h"
#include "core/Log.h"
#include "core/XForm.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "render/RasterizerInterface.h"
#include "render/TextureCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

const char* const FOG_TEXTURE_NAME = "FogTexture";
constexpr uint32_t FOG_TEXTURE_BYTES = FOG_TEXTURE_SIZE * FOG_TEXTURE_SIZE * 4;
// Source alpha onto one, not fogged itself.
constexpr uint32_t FOG_BLEND_SELECTOR = 0x100000;
// A8R3G3B2, A8R8G8B8, A4R4G4B4: the first the device takes holds the fog amounts.
constexpr uint32_t FOG_TEXTURE_FORMATS[] = {29, 21, 26};
// The texture is refilled when the layer-to-fog distance ratio moves by more than this.
constexpr float FOG_RATIO_TOLERANCE = 0.01f;

// Reciprocal used by the blend: 0 for a distance that is not above 0 (NaN included).
float ReciprocalOrZero(float value)
{
    // The test comes before the division, so zero never produces an infinity that would spread
    // through the blend.
    return value > 0.0f ? 1.0f / value : 0.0f;
}

float Lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// Clamped to 0..1; NaN gives 0 so that it can never become a texel index.
float Saturate(float value)
{
    return value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}

// A distance scaled by the detail level and its reciprocal; "not above 0" catches NaN as well, and
// an infinite distance (no fog) would leave the texture rows without a scale.
void DeriveDistance(float scaled, float& distance, float& inverse)
{
    // With a detail scale of 0.5 and a parameter distance of 1000 the input is 500, giving an
    // inverse of 0.002. Distance and inverse are set together so that queries can multiply instead
    // of divide.
    if (!(scaled > 0.0f) || std::isinf(scaled))
    {
        distance = FOG_FALLBACK_DISTANCE;
        inverse = FOG_FALLBACK_INVERSE_DISTANCE;
        return;
    }
    distance = scaled;
    inverse = 1.0f / scaled;
}

// Member order and texts of the "FogParams" record; the value is a CFogParams.
class CFogParamDef final : public CMultiParamDef
{
public:
    // The members must stay in the field order of CFogParams, because InitInstance and ReadText
    // copy the whole struct over the record. Adding, removing or moving one here means the same
    // change in the struct.
    CFogParamDef(CParamDef* number, CParamDef* color, CParamDef* boolean) : CMultiParamDef("FogParams")
    {
        AddParam(number, "FogDistance", "Fog zero visibility distance", 0);
        AddParam(number, "FarClipPlane", "Far Clip Plane for rendering", 0);
        AddParam(number, "LODScalar", "Scale distance and clip planes by this scalar at low detail", 0);
        AddParam(color, "FogColor", "Fog Color", 0);
        AddParam(number, "OffsetCoefficient", "Minimum Overall fogginess (makes the fog thicker).", 0);
        AddParam(boolean, "UseLayeredFog", "True to use layered fog", 0);
        AddParam(number, "LayerBottom", "Layer Bottom.", 0);
        AddParam(number, "LayerTop", "Layer Top.", 0);
        AddParam(number, "LayerDistance", "Layer Fog zero visibility distance", 0);
        AddParam(color, "LayerInsideColor", "Fog Color inside the layer", 0);
    }

    void InitInstance(void* data) const override
    {
        const CFogParams defaults;
        std::memcpy(data, &defaults, sizeof(defaults));
    }

    // Without layered fog the layer distance follows the fog distance.
    void ReadText(void* data, const char* text) const override
    {
        // The base class parses first, since the flag and the fog distance tested below come from
        // the text. A record with FogDistance 800 and no layered fog ends with a layer distance of
        // 800, whatever LayerDistance the text gave.
        CMultiParamDef::ReadText(data, text);
        CFogParams params;
        std::memcpy(&params, data, sizeof(params));
        if (!params.m_useLayeredFog)
        {
            params.m_layerDistance = params.m_fogDistance;
            std::memcpy(data, &params, sizeof(params));
        }
    }

    const char* GetClassNameText() const override { return "class CFogParamDef"; }
};

} // namespace

// --- Parameters ---

void CFogParams::Blend(const CFogParams& a, const CFogParams& b, float t)
{
    // Distances of 1000 and 500 at t = 0.5 have reciprocals 0.001 and 0.002, whose mean 0.0015
    // gives about 667, not 750. A distance of 0 counts as no fog: 0 and 500 at 0.5 give 1000. When
    // both are 0 the result is 0.
    auto blendDistance = [t](float from, float to)
    {
        const float inverse = Lerp(ReciprocalOrZero(from), ReciprocalOrZero(to), t);
        return inverse > 0.0f ? 1.0f / inverse : 0.0f;
    };
    m_fogDistance = blendDistance(a.m_fogDistance, b.m_fogDistance);
    m_layerDistance = blendDistance(a.m_layerDistance, b.m_layerDistance);
    m_farClipPlane = blendDistance(a.m_farClipPlane, b.m_farClipPlane);
    m_lodScalar = Lerp(a.m_lodScalar, b.m_lodScalar, t);
    m_offsetCoefficient = Lerp(a.m_offsetCoefficient, b.m_offsetCoefficient, t);
    m_layerBottom = Lerp(a.m_layerBottom, b.m_layerBottom, t);
    m_layerTop = Lerp(a.m_layerTop, b.m_layerTop, t);
    m_useLayeredFog = (a.m_useLayeredFog || b.m_useLayeredFog) ? 1 : 0;
    // Each colour is blended in a local copy, and every other field is computed from its own pair
    // before it is stored, so this block may itself be a or b.
    CColor fogColor = a.m_fogColor;
    fogColor.Lerp(b.m_fogColor, t);
    CColor insideColor = a.m_layerInsideColor;
    insideColor.Lerp(b.m_layerInsideColor, t);
    m_fogColor = fogColor;
    m_layerInsideColor = insideColor;
}

CMultiParamDef* RegisterFogParamDef()
{
    CParamManager* manager = GetParamManager();
    if (!manager)
        return nullptr;
    // Calling this again returns the definition already there, or null if that name belongs to a
    // definition that is not a CMultiParamDef.
    if (CParamDef* existing = manager->FindParamDef("FogParams"))
        return dynamic_cast<CMultiParamDef*>(existing);
    CParamDef* number = manager->FindParamDef("Number");
    CParamDef* color = manager->FindParamDef("Color");
    CParamDef* boolean = manager->FindParamDef("Boolean");
    // The record is a CFogParams only when every member is one 32-bit word.
    for (CParamDef* member : {number, color, boolean})
        if (!member || member->GetInstanceSize() != 4)
        {
            DebugPrintf("FogParams: the basic parameter types are not registered\n");
            return nullptr;
        }
    auto* def = new CFogParamDef(number, color, boolean);
    // When registration is refused the new definition is deleted here, and whatever the manager
    // holds under the name is returned instead.
    if (!manager->RegisterParamDef(def))
    {
        delete def;
        return dynamic_cast<CMultiParamDef*>(manager->FindParamDef("FogParams"));
    }
    return def;
}

// Interpolates from lodScalar at detail 0 to 1 at detail 1. With lodScalar 0.5 and detail 0.25 the
// result is 0.5 + 0.5 * 0.25 = 0.625.
float GetFogDetailScale(float lodScalar)
{
    const CVideoSettings* video = GetVideoSettings();
    const float detail = video ? video->m_detailLevel : 1.0f;
    return lodScalar + (1.0f - lodScalar) * detail;
}

// --- State ---

CFogState::CFogState()
{
    // SetParams enables the state and derives distances, so the lines below must come after it to
    // leave the state disabled with zeros. The parameters, layer scale, camera height factor, fog
    // floor and current colour it set are kept.
    SetParams(CFogParams());
    m_enabled = 0;
    m_farClip = 0.0f;
    m_fogDistance = 0.0f;
    m_inverseFogDistance = 0.0f;
    m_layerDistance = 0.0f;
    m_inverseLayerDistance = 0.0f;
    m_fogTexture = nullptr;
    m_lastDistanceRatio = 0.0f;
    m_lastLayerColor = CColor();
    m_lastFogColor = CColor();
}

CFogState::~CFogState()
{
    DeleteFogTexture();
}

// The order matters: GetHeightFactor answers 1 while the state is disabled and reads both m_params
// and m_layerScale, so all three must be set before the camera height factor is derived. The
// colour is the plain fog colour until the next UpdateCamera blends in the layer's.
void CFogState::SetParams(const CFogParams& params)
{
    m_enabled = 1;
    m_params = params;

    const float scale = GetFogDetailScale(m_params.m_lodScalar);
    DeriveDistance(scale * m_params.m_fogDistance, m_fogDistance, m_inverseFogDistance);
    DeriveDistance(scale * m_params.m_layerDistance, m_layerDistance, m_inverseLayerDistance);
    m_farClip = scale * m_params.m_farClipPlane;

    m_currentFogColor = m_params.m_fogColor;
    // A layer from 10 to 30 gives a scale of 0.05, so a point at height 20 gets a factor of (30 -
    // 20) * 0.05 = 0.5. Equal top and bottom would divide by zero; the large fallback turns the
    // layer edge into a near step instead.
    m_layerScale = IsLayered() && m_params.m_layerTop != m_params.m_layerBottom
                       ? 1.0f / (m_params.m_layerTop - m_params.m_layerBottom)
                       : FOG_FALLBACK_DISTANCE;

    m_cameraHeightFactor = GetHeightFactor(m_cameraPosition);
    m_fogFloor = m_cameraHeightFactor * m_params.m_offsetCoefficient;
}

void CFogState::UpdateCamera(const CXForm& camera)
{
    if (!m_enabled)
        return;
    m_cameraPosition = camera.m_position;
    m_viewDirection = camera.m_orientation.m_rows[0];
    m_cameraHeightFactor = GetHeightFactor(m_cameraPosition);
    // In layered fog the floor shrinks as the camera rises through the layer and is 0 at its top.
    // Without a layer the factor is 1 and the floor is the full offset coefficient.
    m_fogFloor = m_cameraHeightFactor * m_params.m_offsetCoefficient;
    m_currentFogColor = m_params.m_fogColor;
    // The colour follows the camera's own height: plain fog colour above the layer, the inside
    // colour at or below its bottom.
    if (IsLayered())
        m_currentFogColor.Lerp(m_params.m_layerInsideColor, m_cameraHeightFactor);
}

float CFogState::GetHeightFactor(const C3DVector& point) const
{
    if (!m_enabled || !IsLayered())
        return 1.0f;
    return std::clamp((m_params.m_layerTop - point.z) * m_layerScale, 0.0f, 1.0f);
}

// Reads the fog amount from the texture's pixels with bilinear filtering, distance across and
// height factor down. Every property the pixel access relies on is checked first; on false, fog is
// left unwritten and the caller falls back to its formula.
bool CFogState::SampleFogTexture(float heightFactor, float distance, float& fog) const
{
    const CTextureBitmap* bitmap = m_fogTexture ? m_fogTexture->GetPrimaryBitmap() : nullptr;
    if (!bitmap || bitmap->GetBitsPerPixel() != 32 || bitmap->GetWidth() < 2 ||
        bitmap->GetHeight() != bitmap->GetWidth() || !bitmap->GetPixelData() ||
        bitmap->GetDataSize() < bitmap->GetWidth() * bitmap->GetHeight() * 4)
        return false;
    const int32_t last = int32_t(bitmap->GetWidth()) - 1;
    // Column 0 is distance 0 and the last column is the fog distance. With a fog distance of 1000
    // and a width of 128, a distance of 500 gives u = 0.5 and fx = 63.5, halfway between columns
    // 63 and 64.
    const float u = Saturate(distance * m_inverseFogDistance);
    const float h = Saturate(heightFactor);
    const float fx = float(last) * u;
    const float fy = float(last) * h;
    const int32_t x0 = int32_t(std::floor(fx));
    const int32_t y0 = int32_t(std::floor(fy));
    // At u or h of exactly 1 the first index is already the last texel, so the neighbour is
    // clamped to stay inside the bitmap.
    const int32_t x1 = std::min(x0 + 1, last);
    const int32_t y1 = std::min(y0 + 1, last);
    const float wx = fx - float(x0);
    const float wy = fy - float(y0);

    const auto* pixels = reinterpret_cast<const uint32_t*>(bitmap->GetPixelData());
    // Alpha is the top byte of the 32-bit texel, and last + 1 is the row width in texels.
    const auto alpha = [&](int32_t x, int32_t y)
    { return float(pixels[size_t(y) * size_t(last + 1) + size_t(x)] >> 24) / 255.0f; };
    const float column0 = Lerp(alpha(x0, y0), alpha(x0, y1), wy);
    const float column1 = Lerp(alpha(x1, y0), alpha(x1, y1), wy);
    fog = Lerp(column0, column1, wx);
    return true;
}

// Plain fog grows linearly with distance. Layered fog comes from the texture when it can be
// sampled, else from a blend of the two reciprocals: fog distance 1000, layer distance 200, factor
// 0.5 and distance 100 give 0.003 * 100 = 0.3, a visibility of 0.7. The floor is a minimum fog
// amount, so a floor of 0.1 caps visibility at 0.9, also for points behind the camera.
float CFogState::ComputeVisibility(float heightFactor, float distance, float floor) const
{
    if (!m_enabled)
        return 1.0f;
    float fog = 0.0f;
    if (!IsLayered())
        fog = heightFactor * distance * m_inverseFogDistance;
    else if (m_fogTexture && SampleFogTexture(heightFactor, distance, fog))
        return 1.0f - std::clamp(std::max(fog, floor), 0.0f, 1.0f);
    else
        fog = (m_inverseFogDistance + (m_inverseLayerDistance - m_inverseFogDistance) * heightFactor) *
              distance;
    return 1.0f - std::clamp(std::max(fog, floor), 0.0f, 1.0f);
}

float CFogState::GetVisibility(float heightFactor, float distance) const
{
    return ComputeVisibility(heightFactor, distance, m_fogFloor);
}

float CFogState::GetRawVisibility(float heightFactor, float distance) const
{
    return ComputeVisibility(heightFactor, distance, 0.0f);
}

float CFogState::GetVisibilityAt(const C3DVector& point) const
{
    // Depth is measured along the view direction, not as the straight distance to the point, and
    // is negative behind the camera.
    const float depth = (point - m_cameraPosition).Dot(m_viewDirection);
    return GetVisibility(GetHeightFactor(point), depth);
}

// --- Texture ---

void CFogState::CreateFogTexture(CRasterizerInterface* rasterizer)
{
    if (!m_fogTexture)
    {
        std::vector<uint8_t> zeros(FOG_TEXTURE_BYTES, 0);
        auto* material = new CMaterial();
        material->CreateFromPixels(zeros.data(), 4, FOG_TEXTURE_SIZE, FOG_TEXTURE_SIZE, ARGB_RED_MASK,
                                   ARGB_GREEN_MASK, ARGB_BLUE_MASK, ARGB_ALPHA_MASK, 0, FOG_TEXTURE_NAME,
                                   true);
        // Without clamping, a distance beyond the last column would wrap round to column 0, which
        // holds the least fog.
        material->m_materialFlags |= MATERIAL_CLAMP_U | MATERIAL_CLAMP_V;
        // The old selector bits are cleared first; merely adding the new ones could combine two
        // selectors.
        material->m_materialFlags =
            (material->m_materialFlags & ~MATERIAL_BLEND_SELECTOR) | FOG_BLEND_SELECTOR;
        material->SetBlendMode(BLEND_MODE_ALPHA, 0, 0, true);
        // The pixels have to stay in memory after the upload, since SampleFogTexture reads them
        // and FillFogTexture rewrites them.
        if (CTextureBitmap* bitmap = material->GetPrimaryBitmap())
            bitmap->SetFlags(bitmap->GetFlags() | BITMAP_KEEP_PIXELS);
        m_fogTexture = material;
        m_textureFilled = false;
    }
    UploadFogTexture(rasterizer);
}

void CFogState::UploadFogTexture(CRasterizerInterface* rasterizer)
{
    if (!m_fogTexture || !IsLayered())
        return;
    CTextureBitmap* bitmap = m_fogTexture->GetPrimaryBitmap();
    if (!bitmap)
        return;

    // True until the pixels have been written once, and again when a hardware texture has just
    // been created; either case forces a fill whatever the comparison below says.
    bool justCreated = !m_textureFilled;
    if (!bitmap->GetHardwareTexture() && rasterizer)
    {
        std::vector<uint32_t> formats(std::begin(FOG_TEXTURE_FORMATS), std::end(FOG_TEXTURE_FORMATS));
        if (rasterizer->CreateCustomTextures(bitmap, formats, int32_t(bitmap->GetWidth()),
                                             int32_t(bitmap->GetHeight()), 1, false, false, false, false,
                                             true) >= 0)
            justCreated = true;
    }

    // Columns run from 0 to the fog distance, so the pixels depend on the ratio of the two
    // distances and not on their size. For a fog distance of 1000, moving the layer distance from
    // 200 to 205 shifts the ratio by 0.005 and is ignored, while 220 shifts it by 0.02 and
    // refills. The small constant avoids a division by zero.
    const float ratio = m_layerDistance / (m_fogDistance + 0.0001f);
    if (!justCreated && !(std::fabs(ratio - m_lastDistanceRatio) > FOG_RATIO_TOLERANCE) &&
        m_params.m_layerInsideColor == m_lastLayerColor && m_params.m_fogColor == m_lastFogColor)
        return;
    // The remembered values change only with a refill, so a slow drift in small steps still adds
    // up and crosses the tolerance.
    m_lastDistanceRatio = ratio;
    m_lastLayerColor = m_params.m_layerInsideColor;
    m_lastFogColor = m_params.m_fogColor;
    FillFogTexture();
}

// Writes one row for each height factor and one column for each distance. It expects m_fogTexture
// and its primary bitmap to exist, which UploadFogTexture has checked. A bitmap of another shape
// is left untouched with m_textureFilled unchanged, so an unfilled texture is tried again at the
// next upload.
void CFogState::FillFogTexture()
{
    CTextureBitmap* bitmap = m_fogTexture->GetPrimaryBitmap();
    const int32_t width = int32_t(bitmap->GetWidth());
    const int32_t height = int32_t(bitmap->GetHeight());
    if (bitmap->GetBitsPerPixel() != 32 || width < 2 || height < 2 || !bitmap->GetPixelData() ||
        bitmap->GetDataSize() < uint32_t(width * height * 4))
        return;
    auto* pixels = reinterpret_cast<uint32_t*>(bitmap->GetPixelData());

    for (int32_t y = 0; y < height; ++y)
    {
        // Row 0 lies above the layer (w = 1), the last row inside it (w = 0).
        const float t = 1.0f - float(y) / float(height - 1);
        // A smooth step that flattens out at both ends, so the layer has no hard edge: t = 0.75
        // gives about 0.84, while t = 0.5 stays 0.5.
        const float w = 3.0f * t * t - 2.0f * t * t * t;
        // The exponent runs from 0.2 inside the layer, where fog rises steeply close to the
        // camera, to 1.75 above it, where it builds up slowly.
        const float exponent = 1.55f * w + 0.2f;
        // Blends reciprocals, as the formula in ComputeVisibility does, to find the distance at
        // which this row reaches full fog.
        const float rowDistance =
            1.0f / (m_inverseLayerDistance + (m_inverseFogDistance - m_inverseLayerDistance) * w);
        const float relative = (rowDistance + 0.0001f) / (m_fogDistance + 0.0001f);
        const float full = std::ceil(float(width) * relative);
        // First column of full fog, capped so that the last column is opaque in each row. With a
        // layer distance of 200 and a fog distance of 1000 the bottom row gets ceil(25.6) = 26;
        // column 13 there has (13 / 25.6) to the power 0.2, about 0.87, which is stored as alpha
        // 222.
        const int32_t firstFull = full > 0.0f ? int32_t(std::min(full, float(width - 1))) : 0;
        CColor color = m_params.m_layerInsideColor;
        color.Lerp(m_params.m_fogColor, w);

        uint32_t* row = pixels + size_t(y) * size_t(width);
        const float span = float(width) * relative;
        for (int32_t x = 0; x < width; ++x)
        {
            CColor texel = color;
            if (x >= firstFull)
                texel.SetAlpha(255);
            else
                texel.SetAlpha(uint8_t(int32_t(std::pow(float(x) / span, exponent) * 255.0f)));
            row[x] = texel.m_value;
        }
    }
    bitmap->SetFlags(bitmap->GetFlags() | BITMAP_DIRTY);
    m_textureFilled = true;
}

void CFogState::DeleteFogTexture()
{
    // Clearing the filled flag along with the pointer makes a texture created later start with a
    // fill.
    delete m_fogTexture;
    m_fogTexture = nullptr;
    m_textureFilled = false;
}
