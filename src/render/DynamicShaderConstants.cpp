// What a linked vertex shader is given for each draw: device states when the batch begins, the
// instance's constants (matrices, refraction, distance alpha, waves, decompression, facing, eye,
// lights, fog), then per section the textures, the light mode, the texture transform and the bone palette.
// Matrices go transposed, one row per register. The meaning of each constant is the one the
// fragment library gives it (tools/ShaderFragments.md).
#include "render/DynamicShader.h"

#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/Reflection.h"
#include "app/GameWorld.h"
#include "core/Color.h"
#include "core/Log.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/RenderableSource.h"
#include "mesh/SkinWeights.h"
#include "mesh/VertexWarps.h"
#include "platform/win32/Keyboard.h"
#include "render/D3DRasterizer.h"
#include "render/InstanceCentreLight.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

using namespace platform;

namespace
{

constexpr int32_t LIGHT_MODE_NONE = 512;
constexpr int32_t LIGHT_MODE_AT_INSTANCE = 1024;
constexpr uint32_t MATERIAL_LIGHT_BITS = 0x600;
constexpr uint32_t MATERIAL_REFLECTIVE = 0x1000000;
// A light with this flag is summed into the ambient term instead of taking a slot.
constexpr uint32_t LIGHT_FLAG_AMBIENT_ONLY = 0x100;
constexpr uint32_t MAX_SHADER_LIGHTS = 8;
constexpr float SCREEN_LIGHTMAP_SCALE = 0.0038910506f; // 255 / 65535
constexpr float REFRACTION_SCREEN_PART = 0.75f;

constexpr int32_t WAVE_CONSTANTS = 6;
// How far a wave bends a vertex of full warp weight, in wavelengths times the maximum slope.
constexpr float WAVE_AMPLITUDE_SCALE = 2.5f;

const float ZERO[4] = {0.0f, 0.0f, 0.0f, 0.0f};
const float IDENTITY_ROWS[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

void Set4(float out[4], float x, float y, float z, float w)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

// A direction into the transform's local axes (unit rows assumed, as the world transforms are).
C3DVector ToObjectDirection(const CXForm& world, const C3DVector& direction)
{
    const C3DVector* rows = world.m_orientation.m_rows;
    return C3DVector(direction.Dot(rows[0]), direction.Dot(rows[1]), direction.Dot(rows[2]));
}

// The wave warp's 3x3 products go four lanes at a time. Each lane does the scalar code's products
// and sums in the same order, so the registers get the same bits.

// One lane in all four: pshufd leaves its source alone, where shufps needs a copy first.
template <int Lane> __m128 Splat(__m128 v)
{
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(Lane, Lane, Lane, Lane)));
}

// a * v.x + b * v.y + c * v.z: COrientation::RotateVector with the rows, ToObjectDirection with the
// columns.
__m128 Combine(__m128 a, __m128 b, __m128 c, __m128 v)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, Splat<0>(v)), _mm_mul_ps(b, Splat<1>(v))),
                      _mm_mul_ps(c, Splat<2>(v)));
}

__m128 Load3(const C3DVector& v)
{
    return _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&v.x)),
                         _mm_load_ss(&v.z));
}

// A transform's rows; the fourth lane holds whatever follows each row within the transform.
void LoadRows(const CXForm& xform, __m128 rows[3])
{
    for (int i = 0; i < 3; ++i)
        rows[i] = _mm_loadu_ps(&xform.m_orientation.m_rows[i].x);
}

// (v.x, v.y, v.z, w)
__m128 WithW(__m128 v, float w)
{
    return _mm_movelh_ps(v, _mm_unpackhi_ps(v, _mm_set1_ps(w)));
}

// Row j of a transform's 4x3 matrix transposed: (R0j, R1j, R2j, Tj).
void TransposedRow(const CXForm& xform, int j, float out[4])
{
    const C3DVector* rows = xform.m_orientation.m_rows;
    auto component = [j](const C3DVector& v) { return j == 0 ? v.x : (j == 1 ? v.y : v.z); };
    Set4(out, component(rows[0]), component(rows[1]), component(rows[2]), component(xform.m_position));
}

CFogState* FogOf(CD3DRasterizer& rasterizer)
{
    CEnvironmentContext* environment = rasterizer.GetEnvironmentContext();
    return environment ? environment->m_fogState : nullptr;
}

// A mesh's first material; other renderables answer for their first section.
CMaterial* FirstMaterial(CRenderableInstance* instance)
{
    if (auto* mesh = dynamic_cast<CMeshInstance*>(instance))
        return mesh->GetMaterial(0);
    return instance->GetSectionMaterial(0);
}

double WorldTime()
{
    CGameWorld* world = GetGameWorld();
    return world ? world->GetWorldTime() : 0.0;
}

// The part after the integer, toward zero: negative values stay negative.
double Fraction(double value)
{
    return value - std::trunc(value);
}

// Fraction of two values. Within the int32 range the conversion truncates (outside it, or for NaN,
// it gives INT32_MIN), and the value's sign bit gives (-1, 0) the -0 std::trunc gives it.
__m128d Fractions(__m128d values)
{
    const __m128i whole = _mm_cvttpd_epi32(values);
    if ((_mm_movemask_epi8(_mm_cmpeq_epi32(whole, _mm_set1_epi32(INT32_MIN))) & 0xFF) != 0)
        return _mm_setr_pd(Fraction(_mm_cvtsd_f64(values)),
                           Fraction(_mm_cvtsd_f64(_mm_unpackhi_pd(values, values))));
    return _mm_sub_pd(values, _mm_or_pd(_mm_cvtepi32_pd(whole), _mm_and_pd(values, _mm_set1_pd(-0.0))));
}

bool IsDebugDisplayOn()
{
    CGameWorld* world = GetGameWorld();
    return world && world->GetDebugChannel() != 0;
}

bool KeyPressed(int key)
{
    return (GetAsyncKeyState(key) & 1) != 0;
}

// The edge and eye values of the instance's refraction region, which the debug keys adjust in place;
// false when the environment keeps no region for it.
bool GetRefractionValues(CD3DRasterizer& rasterizer, CRenderableInstance& instance, float*& edge, float*& eye)
{
    CEnvironmentContext* environment = rasterizer.GetEnvironmentContext();
    CReflectionManager* manager = environment ? environment->m_reflectionManager : nullptr;
    CRefractionRegion* region = manager && instance.m_refractionMap >= 0
                                    ? manager->GetRefractionRegion(uint32_t(instance.m_refractionMap))
                                    : nullptr;
    if (!region)
        return false;
    edge = &region->m_edgeFactor;
    eye = &region->m_eyeFactor;
    return true;
}

} // namespace

void GetAlphaDistanceConstant(bool hasRange, float a, float b, float out[4])
{
    if (!hasRange)
    {
        Set4(out, 1.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    const float span = b - a + 0.0001f;
    Set4(out, 1.0f + a / span, -1.0f / span, 0.0f, 0.0f);
}

namespace
{

constexpr int8_t WAVE_ROWS_IN_ORDER[WAVE_CONSTANTS] = {0, 1, 2, 3, 4, 5};

// ComputeWaveWarpConstants, constant i into out[slots[i]].
void WaveWarpConstants(CWarpParameters& data, const CWindWave waves[2], double worldTime, const CXForm& world,
                       float waveFactor, float (*out)[4], const int8_t slots[WAVE_CONSTANTS])
{
    const float speed = data.m_waveSpeed;
    const float period = data.m_wavePeriod;
    const float inversePeriod = data.m_inversePeriod;
    const float slope = data.m_maxSlope;
    // Once per world-time change, however many instances share the source.
    if (worldTime != data.m_phaseTime)
    {
        const double elapsed = worldTime - data.m_phaseTime;
        for (int w = 0; w < 2; ++w)
            data.m_phases[w] = float(Fraction(double(data.m_phases[w]) +
                                              double(waves[w].m_scale) * speed * inversePeriod * elapsed));
        data.m_phaseTime = worldTime;
    }
    const C3DVector* offsets[2] = {&data.m_direction1, &data.m_direction2};
    __m128 rows[3];
    LoadRows(world, rows);
    // The columns, for the turns back into object space; their fourth lane is 0.
    const __m128 zero = _mm_setzero_ps();
    const __m128 low = _mm_unpacklo_ps(rows[0], rows[1]);
    const __m128 high = _mm_unpackhi_ps(rows[0], rows[1]);
    const __m128 lastLow = _mm_unpacklo_ps(rows[2], zero);
    const __m128 columns[3] = {_mm_movelh_ps(low, lastLow), _mm_movehl_ps(lastLow, low),
                               _mm_movelh_ps(high, _mm_unpackhi_ps(rows[2], zero))};
    float a[2], b[2];
    for (int w = 0; w < 2; ++w)
    {
        a[w] = waves[w].m_scale * inversePeriod;
        b[w] = waves[w].m_inverseScale * period;
    }

    // Both waves' places at once: frac((direction . instance position) / B + phase), the dot
    // summed as C3DVector::Dot sums it. A wave without a length (no period, or a node of scale 0)
    // has no place term.
    float places[4];
    {
        const __m128 position = Load3(world.m_position);
        const __m128 first =
            _mm_mul_ps(_mm_loadu_ps(&waves[0].m_transform.m_orientation.m_rows[0].x), position);
        const __m128 second =
            _mm_mul_ps(_mm_loadu_ps(&waves[1].m_transform.m_orientation.m_rows[0].x), position);
        const __m128 xs = _mm_unpacklo_ps(first, second);
        const __m128 dots = _mm_add_ps(_mm_add_ps(xs, _mm_movehl_ps(xs, xs)), _mm_unpackhi_ps(first, second));
        const __m128d lengths = _mm_cvtps_pd(_mm_setr_ps(b[0], b[1], 0.0f, 0.0f));
        const __m128d along =
            _mm_andnot_pd(_mm_cmpeq_pd(lengths, _mm_setzero_pd()), _mm_div_pd(_mm_cvtps_pd(dots), lengths));
        const __m128d phases =
            _mm_cvtps_pd(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(data.m_phases)));
        _mm_storeu_ps(places, _mm_cvtpd_ps(Fractions(_mm_add_pd(along, phases))));
    }

    const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    for (int w = 0; w < 2; ++w)
    {
        __m128 waveRow[3];
        LoadRows(waves[w].m_transform, waveRow);
        const __m128 d = Combine(columns[0], columns[1], columns[2], waveRow[0]);
        // The offset into the world by the instance, turned by the wave, then back into object space.
        const __m128 swayWorld = Combine(waveRow[0], waveRow[1], waveRow[2],
                                         Combine(rows[0], rows[1], rows[2], Load3(*offsets[w])));
        const __m128 v =
            _mm_mul_ps(Combine(columns[0], columns[1], columns[2], swayWorld),
                       _mm_set1_ps(waves[w].m_weight * slope * b[w] * waveFactor * WAVE_AMPLITUDE_SCALE));
        _mm_storeu_ps(out[slots[3 * w]], WithW(_mm_mul_ps(d, _mm_set1_ps(a[w])), places[w]));
        _mm_storeu_ps(out[slots[3 * w + 1]], _mm_and_ps(v, xyz));
        _mm_storeu_ps(out[slots[3 * w + 2]], WithW(d, a[w]));
    }
}

} // namespace

void ComputeWaveWarpConstants(CWarpParameters& data, const CWindWave waves[2], double worldTime,
                              const CXForm& world, float waveFactor, float out[6][4])
{
    WaveWarpConstants(data, waves, worldTime, world, waveFactor, out, WAVE_ROWS_IN_ORDER);
}

void CDynamicShader::SetRegister(int32_t reg, const float* value)
{
    if (reg < 0)
        return;
    if (IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice())
        device->SetVertexShaderConstantF(uint32_t(reg), value, 1);
}

void CDynamicShader::SetConstant(int32_t ordinal, const float* value)
{
    SetRegister(m_constantRegisters[ordinal], value);
}

bool CDynamicShader::Apply()
{
    CD3DRasterizer& r = m_rasterizer;
    for (uint32_t state :
         {D3DRS_FOGVERTEXMODE, D3DRS_FOGTABLEMODE, D3DRS_LIGHTING, D3DRS_SPECULARENABLE, D3DRS_COLORVERTEX})
        r.SetRenderStateValue(state, 0);
    for (uint32_t stage = 0; stage < 4; ++stage)
    {
        r.SetStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        r.SetStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    }
    const float constants[4] = {0.0f, 1.0f, 2.0f, 256.0f};
    SetConstant(SC_CONSTANTS, constants);
    const float aspect = r.GetCameraAspect();
    float screen[4] = {0.5f, aspect != 0.0f ? -0.5f / aspect : 0.0f, SCREEN_LIGHTMAP_SCALE, 1.0f};
    SetConstant(SC_SCREEN_CONST, screen);
    return false;
}

int32_t CDynamicShader::LightModeFor(CRenderableInstance* instance, CMaterial* material) const
{
    CRenderableSource* source = instance->GetSource();
    const CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    if ((geometry && geometry->HasChannel(2)) || !instance->m_lightReceiver)
        return LIGHT_MODE_NONE;
    return material ? int32_t(material->m_materialFlags & MATERIAL_LIGHT_BITS) : 0;
}

void CDynamicShader::SetObjectConstants(CRenderableInstance* instance)
{
    if (!instance)
        return;
    CD3DRasterizer& r = m_rasterizer;
    CRenderableSource* source = instance->GetSource();
    const float* colour = instance->m_colorMultiplier;
    const float opacity = instance->GetOpacity();
    r.SetMaterialColor(colour[0], colour[1], colour[2], opacity);
    const CXForm& world = instance->GetWorldXForm();
    const CMatrix4x4 worldMatrix = world.GetMatrix();
    float row[4];

    if (m_constantRegisters[SC_WORLDVIEWPROJECTION_0] >= 0 ||
        m_constantRegisters[SC_WORLDVIEWPROJECTION_1] >= 0 ||
        m_constantRegisters[SC_WORLDVIEWPROJECTION_2] >= 0 ||
        m_constantRegisters[SC_WORLDVIEWPROJECTION_3] >= 0)
    {
        CMatrix4x4 product;
        worldMatrix.Multiply(product, r.GetViewMatrix());
        product.Multiply(product, r.GetProjectionMatrix());
        for (int j = 0; j < 4; ++j)
        {
            Set4(row, product.At(0, j), product.At(1, j), product.At(2, j), product.At(3, j));
            SetConstant(SC_WORLDVIEWPROJECTION_0 + j, row);
        }
    }

    if (m_constantRegisters[SC_REFRACTION_CONST] >= 0)
    {
        float* edge = nullptr;
        float* eye = nullptr;
        if (source && (source->m_flags & SOURCE_FLAG_REFRACTION) &&
            GetRefractionValues(r, *instance, edge, eye))
        {
            if (IsDebugDisplayOn())
            {
                DebugPrintf("edge: %f, eye: %f\n", double(*edge), double(*eye));
                if (KeyPressed('M'))
                    *edge *= 1.2f;
                if (KeyPressed('N'))
                    *edge *= 0.9f;
                if (KeyPressed('B'))
                    *eye *= 1.2f;
                if (KeyPressed('V'))
                    *eye *= 0.9f;
            }
            // The wave block stores no refraction factor of the source: the region's edge value as it is.
            Set4(row, REFRACTION_SCREEN_PART, *edge, *eye, 1.0f);
            SetConstant(SC_REFRACTION_CONST, row);
        }
        else
            SetConstant(SC_REFRACTION_CONST, ZERO);
    }

    if (m_constantRegisters[SC_ALPHA_DISTANCE] >= 0)
    {
        // Instances carry no fade range: the alpha never fades with distance.
        GetAlphaDistanceConstant(false, 0.0f, 0.0f, row);
        SetConstant(SC_ALPHA_DISTANCE, row);
    }

    SetWaveConstants(instance, world);

    // Nothing gives an instance a normal offset: vertices stay where they are.
    SetConstant(SC_NORMALOFFSET, ZERO);

    if (source)
    {
        SetConstant(SC_DECOMPRESS_OBJECT_SCALE, source->m_compression.m_decompression);
        const float k = source->m_compression.m_offsetFactor;
        Set4(row, 2.0f * k, k, 0.0f, 0.0f);
        SetConstant(SC_OFFSET_CONST, row);
    }

    if (m_constantRegisters[SC_FACING_UP_VECTOR] >= 0)
    {
        C3DVector up = ToObjectDirection(world, C3DVector(0.0f, 0.0f, 1.0f));
        Set4(row, up.x, up.y, up.z, 0.0f);
        SetConstant(SC_FACING_UP_VECTOR, row);
    }

    for (int j = 0; j < 3; ++j)
        if (m_constantRegisters[SC_CUBEMATRIX_0 + j] >= 0)
        {
            Set4(row, worldMatrix.At(0, j), worldMatrix.At(1, j), worldMatrix.At(2, j), worldMatrix.At(3, j));
            SetConstant(SC_CUBEMATRIX_0 + j, row);
        }

    const CXForm& camera = r.GetCameraXForm();
    if (m_constantRegisters[SC_OBJECTSPACE_EYEPOSITION] >= 0)
    {
        C3DVector eye = world.InverseTransformPoint(camera.m_position);
        const float scale = instance->GetWorldScale();
        if (scale != 0.0f)
            eye = eye * (1.0f / scale);
        Set4(row, eye.x, eye.y, eye.z, 1.0f);
        SetConstant(SC_OBJECTSPACE_EYEPOSITION, row);
    }
    if (m_constantRegisters[SC_OBJECTSPACE_EYEVECTOR] >= 0)
    {
        C3DVector view = ToObjectDirection(world, camera.m_orientation.m_rows[0]);
        Set4(row, view.x, view.y, view.z, 0.0f);
        SetConstant(SC_OBJECTSPACE_EYEVECTOR, row);
    }

    SetLightConstants(instance, LightModeFor(instance, FirstMaterial(instance)));
    SetFogConstants(instance, world);
    m_lastBonePalette = -1;
}

void CDynamicShader::FindWaveRegisterRun()
{
    int32_t first = SHADER_CONSTANT_REGISTERS, last = -1;
    m_waveRegisterCount = 0;
    for (int32_t i = 0; i < WAVE_CONSTANTS; ++i)
        if (const int32_t reg = m_constantRegisters[SC_WAVEWARP_REF1 + i]; reg >= 0)
        {
            first = std::min(first, reg);
            last = std::max(last, reg);
            ++m_waveRegisterCount;
        }
    // Side by side, each register once: the linker places the ones a shader reads so.
    uint32_t placed = 0;
    m_waveRunStart = -1;
    for (int32_t i = 0; i < WAVE_CONSTANTS; ++i)
    {
        const int32_t reg = m_constantRegisters[SC_WAVEWARP_REF1 + i];
        m_waveRunPlace[i] = int8_t(reg >= 0 && last - first < WAVE_CONSTANTS ? reg - first : WAVE_CONSTANTS);
        if (m_waveRunPlace[i] < WAVE_CONSTANTS)
            placed |= 1u << uint32_t(m_waveRunPlace[i]);
    }
    if (m_waveRegisterCount > 0 && last - first + 1 == m_waveRegisterCount &&
        placed == (1u << uint32_t(m_waveRegisterCount)) - 1u)
        m_waveRunStart = first;
}

void CDynamicShader::SetWaveConstants(CRenderableInstance* instance, const CXForm& world)
{
    if (m_waveRegisterCount == 0)
        return;
    CRenderableSource* source = instance->GetSource();
    CWarpParameters* data = source ? source->GetWarpParameters() : nullptr;
    CEnvironmentContext* environment = m_rasterizer.GetEnvironmentContext();
    CWeatherManager* weather = environment ? environment->m_weather : nullptr;
    const auto getWaves = GetAnimSeams().weather.GetWaves;
    // Without a weather object there are no waves to follow: zeros, as for a source without waves.
    const CWindWave* waves = data && weather && getWaves ? getWaves(weather) : nullptr;
    // Each constant straight into its row of the run, those the shader does not read into the spare
    // row past it; in register order when they make no run.
    float values[WAVE_CONSTANTS + 1][4];
    const int8_t* slots = m_waveRunStart >= 0 ? m_waveRunPlace : WAVE_ROWS_IN_ORDER;
    if (waves)
        WaveWarpConstants(*data, waves, WorldTime(), world, instance->m_shaderParameter, values, slots);
    else
        std::fill(&values[0][0], &values[0][0] + WAVE_CONSTANTS * 4, 0.0f);

    if (m_waveRunStart < 0)
    {
        for (int32_t i = 0; i < WAVE_CONSTANTS; ++i)
            SetConstant(SC_WAVEWARP_REF1 + i, values[i]);
        return;
    }
    // One device call for the run, however many of them the shader reads.
    if (IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice())
        device->SetVertexShaderConstantF(uint32_t(m_waveRunStart), &values[0][0],
                                         uint32_t(m_waveRegisterCount));
}

void CDynamicShader::SetFogConstants(CRenderableInstance* instance, const CXForm& world)
{
    const CFogState* fog = FogOf(m_rasterizer);
    const bool fogOn = fog && fog->IsEnabled();
    const bool heightFog = fogOn && fog->GetParams().m_useLayeredFog != 0;
    float value[4];
    if (m_description.m_fogMode == 1)
    {
        if (m_constantRegisters[SC_FOGCONST] < 0)
            return;
        if (heightFog)
        {
            // The fog end moves with the height factor at a point low in the source's box.
            CRenderableSource* source = instance->GetSource();
            const CBox box = source ? source->m_localBounds : CBox();
            const C3DVector extent = box.m_max - box.m_min;
            const C3DVector local(box.m_min.x + 0.5f * extent.x, box.m_min.y + 0.5f * extent.y,
                                  box.m_min.z + 0.25f * extent.z);
            const C3DVector point = world.TransformPoint(local);
            const float distance = (point - m_rasterizer.GetCameraXForm().m_position).Length();
            const float h = fog->GetHeightFactor(point);
            const float e = distance / (1.0f - h + 0.0000001f);
            Set4(value, fog->GetFogFloor(), e, 1.0f / (e + 0.0000001f), 0.0f);
        }
        else if (fogOn)
            Set4(value, fog->GetFogFloor(), fog->GetFogDistance(), fog->GetInverseFogDistance(), 0.0f);
        else
            std::copy(SHADER_FOG_OFF, SHADER_FOG_OFF + 4, value);
        SetConstant(SC_FOGCONST, value);
        return;
    }
    if (m_description.m_fogMode != 2 && m_description.m_fogMode != 3)
        return;
    float plane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (heightFog)
    {
        // 1 at the layer's bottom (the first height), 0 at its top (the second).
        const CFogParams& params = fog->GetParams();
        const C3DVector p = world.InverseTransformPoint(C3DVector(0.0f, 0.0f, params.m_layerBottom));
        const C3DVector q = world.InverseTransformPoint(C3DVector(0.0f, 0.0f, params.m_layerTop));
        const C3DVector n = p - q;
        const float s = 1.0f / std::max(n.LengthSquared(), 0.00001f);
        Set4(plane, n.x * s, n.y * s, n.z * s, -n.Dot(q) * s);
        Set4(value, fog->GetInverseFogDistance(), fog->GetFogFloor(), fog->GetInverseLayerDistance(), 0.0f);
    }
    else if (fogOn)
    {
        Set4(plane, 0.0f, 0.0f, 0.0f, 1.0f);
        Set4(value, fog->GetInverseFogDistance(), fog->GetFogFloor(), 0.0f, 0.0f);
    }
    else
        std::copy(ZERO, ZERO + 4, value);
    SetConstant(SC_HEIGHTFOGPLANE, plane);
    SetConstant(SC_HEIGHTFOGCONST, value);
}

void CDynamicShader::SetLightConstants(CRenderableInstance* instance, int32_t mode)
{
    if (!instance)
        return;
    m_lastLightMode = mode;
    // Vertex colours reach the shader already stored at the mode's scale and are multiplied by the
    // ambient: scaling the ambient as well would leave them half or a quarter as bright in modes 1
    // and 2 once the texture stage multiplies back.
    const float scale = m_description.m_vertexColor ? 1.0f : GetOverbrightMode().m_colorScale;
    const float* colour = instance->m_colorMultiplier;
    const float tint[4] = {colour[0], colour[1], colour[2], instance->GetOpacity()};
    const uint32_t directionalSlots = std::min(m_description.m_directionalLights, MAX_SHADER_LIGHTS);
    const uint32_t pointSlots = std::min(m_description.m_pointLights, MAX_SHADER_LIGHTS);
    uint32_t directional = 0, point = 0;
    CLightReceiver* receiver = instance->m_lightReceiver;
    float ambient[4];

    if (mode != LIGHT_MODE_NONE && receiver)
    {
        const CXForm& world = instance->GetWorldXForm();
        receiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
        const std::vector<CLight*>& lights = GetEnumeratedLights();
        const size_t count = std::min<size_t>(lights.size(), MAX_SHADER_LIGHTS);
        float sum[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        CInstanceCentreLight atCentre(*instance);
        for (size_t i = 0; i < count; ++i)
        {
            CLight* light = lights[i];
            if (!light || light->m_kind < LIGHT_AMBIENT || light->m_kind > LIGHT_SPOT)
                continue;
            float lightColour[4];
            light->GetColor(lightColour);
            const float strength = light->m_intensity * scale;
            const bool isDirectional = light->m_kind == LIGHT_DIRECTIONAL;
            const bool slotsFull = isDirectional ? directional >= directionalSlots : point >= pointSlots;
            if (light->m_kind == LIGHT_AMBIENT || (light->m_lightFlags & LIGHT_FLAG_AMBIENT_ONLY) ||
                slotsFull)
            {
                for (int c = 0; c < 3; ++c)
                    sum[c] += lightColour[c] * strength;
                continue;
            }
            if (mode == LIGHT_MODE_AT_INSTANCE)
            {
                atCentre.Add(*light, scale, sum);
                continue;
            }
            float diffuse[4];
            for (int c = 0; c < 3; ++c)
                diffuse[c] = lightColour[c] * strength * tint[c];
            diffuse[3] = tint[3];
            const CXForm& lightXForm = light->GetWorldXForm();
            float where[4];
            if (isDirectional)
            {
                C3DVector d = ToObjectDirection(world, lightXForm.m_orientation.m_rows[0]);
                const float length = d.Length();
                if (length > 0.0f)
                    d = d * (1.0f / length);
                Set4(where, -d.x, -d.y, -d.z, 0.0f);
                SetRegister(m_dirLightRegisters[directional][0], where);
                SetRegister(m_dirLightRegisters[directional][1], diffuse);
                ++directional;
            }
            else
            {
                const C3DVector p = world.InverseTransformPoint(lightXForm.m_position);
                Set4(where, p.x, p.y, p.z, 1.0f);
                SetRegister(m_pointLightRegisters[point][0], where);
                SetRegister(m_pointLightRegisters[point][1], diffuse);
                ++point;
            }
        }
        const float* receiverAmbient = receiver->m_reserved;
        for (int c = 0; c < 3; ++c)
            sum[c] = std::max(sum[c], receiverAmbient[c] * scale);
        for (int c = 0; c < 4; ++c)
            ambient[c] = sum[c] * tint[c];
    }
    else
        Set4(ambient, tint[0] * scale, tint[1] * scale, tint[2] * scale, tint[3]);

    for (uint32_t i = directional; i < directionalSlots; ++i)
        for (int k = 0; k < SHADER_DIRLIGHT_REGISTERS; ++k)
            SetRegister(m_dirLightRegisters[i][k], ZERO);
    for (uint32_t i = point; i < pointSlots; ++i)
        for (int k = 0; k < SHADER_POINTLIGHT_REGISTERS; ++k)
            SetRegister(m_pointLightRegisters[i][k], ZERO);
    SetConstant(SC_AMBIENT_LIGHT, ambient);
}

void CDynamicShader::SetSectionState(CRenderableInstance* instance, int32_t section, CMaterial* material)
{
    if (!instance)
        return;
    CD3DRasterizer& r = m_rasterizer;
    CRenderableSource* source = instance->GetSource();

    // 1. The section's material, or the environment's refraction material carrying its reflection.
    CMaterial* first = material;
    if (m_description.m_refraction && source && (source->m_flags & SOURCE_FLAG_REFRACTION) && material)
        if (CMaterial* refraction = GetEnvironmentRefractionTexture(r.GetEnvironmentContext()))
        {
            // The material's opacity is its reflection amount.
            refraction->SetOpacity(material->m_opacity);
            first = refraction;
        }
    r.SetStageMaterial(0, first);

    // 2. Lightmap (or the cel-shading ramp), reflection map, fog texture; the next stage cleared.
    int32_t stage = 1;
    if (m_description.m_lightmap && section >= 0)
        r.SetStageMaterial(stage++, instance->GetSectionLightmap(uint32_t(section)));
    if (m_description.m_reflection && material &&
        (m_description.m_fogMode == 3 || (material->m_renderFlags & MATERIAL_REFLECTIVE)))
    {
        CFixedTextureCache* cache = r.GetTextureCache();
        IDirect3DBaseTexture9* cube =
            material->GetCubemap() && cache ? cache->GetTextureForBitmap(material->GetCubemap()) : nullptr;
        if (!cube && cache)
        {
            const int32_t map = GetEnvironmentReflectionMap(r.GetEnvironmentContext(), *instance);
            cube = map >= 0 ? cache->GetCustomTexture(map) : nullptr;
        }
        if (cube)
            r.SetStageTexture(stage++, cube, material);
    }
    if (m_description.m_fogMode == 3)
    {
        const CFogState* fog = FogOf(r);
        if (fog && fog->GetFogTexture())
            r.SetStageMaterial(stage++, fog->GetFogTexture());
    }
    r.SetStageMaterial(stage, nullptr);

    // 3. The material may ask for other lights than the instance's first one.
    const int32_t mode = LightModeFor(instance, material);
    if (mode != m_lastLightMode)
        SetLightConstants(instance, mode);

    // 4. The texture transform as two rows: u' = (u, v, 1) . row 0, v' = (u, v, 1) . row 1.
    if (m_constantRegisters[SC_UVXFORM_0] >= 0 || m_constantRegisters[SC_UVXFORM_1] >= 0)
    {
        const CXForm* transform =
            section >= 0 ? instance->GetSectionMaterialState(uint32_t(section)) : nullptr;
        if (transform)
        {
            const C3DVector* rows = transform->m_orientation.m_rows;
            const float u[4] = {rows[0].x, rows[1].x, transform->m_position.x, 0.0f};
            const float v[4] = {rows[0].y, rows[1].y, transform->m_position.y, 0.0f};
            SetConstant(SC_UVXFORM_0, u);
            SetConstant(SC_UVXFORM_1, v);
        }
        else
        {
            SetConstant(SC_UVXFORM_0, IDENTITY_ROWS[0]);
            SetConstant(SC_UVXFORM_1, IDENTITY_ROWS[1]);
        }
    }

    // 5. The bone palette.
    if (m_bonesPerPalette != 0)
        SetBonePalette(instance, section);
}

void CDynamicShader::SetBonePalette(CRenderableInstance* instance, int32_t section)
{
    IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
    CRenderableSource* source = instance->GetSource();
    const CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    const CBonePalettes* palettes = geometry ? geometry->GetBonePalettes() : nullptr;
    if (!device)
        return;
    if (!palettes)
    {
        device->SetVertexShaderConstantF(0, &IDENTITY_ROWS[0][0], 3);
        return;
    }
    if (section < 0 || size_t(section) >= palettes->m_sectionPalettes.size())
        return;
    const uint32_t index = palettes->GetSectionPalette(uint32_t(section));
    if (int32_t(index) == m_lastBonePalette || index >= palettes->GetPaletteCount())
        return;
    m_lastBonePalette = int32_t(index);
    const std::vector<int32_t>& palette = palettes->m_palettes[index];
    static const std::vector<CSkeletonNodeInstance*> NO_NODES;
    auto* mesh = dynamic_cast<CMeshInstance*>(instance);
    const std::vector<CSkeletonNodeInstance*>& nodes = mesh ? mesh->GetSkeletonNodes() : NO_NODES;
    const size_t count = std::min(palette.size(), size_t(m_bonesPerPalette));
    std::vector<float> rows(count * 12);
    for (size_t i = 0; i < count; ++i)
    {
        float* out = &rows[i * 12];
        const int32_t bone = palette[i];
        CSkeletonNodeInstance* node =
            bone >= 0 && size_t(bone) < nodes.size() ? nodes[size_t(bone)] : nullptr;
        if (!node)
        {
            std::copy(&IDENTITY_ROWS[0][0], &IDENTITY_ROWS[0][0] + 12, out);
            continue;
        }
        node->UpdateSkinTransform();
        for (int j = 0; j < 3; ++j)
            TransposedRow(node->m_skinTransform, j, out + j * 4);
    }
    if (count)
        device->SetVertexShaderConstantF(0, rows.data(), uint32_t(count * 3));
}
