// The fixed shaders' device states and the shader table. Each fixed shader's states are a table of
// rows; Apply sets them in order and adds what depends on the device or the moment.
#include "render/Shaders.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "app/Settings.h"
#include "core/Color.h"
#include "render/D3DRasterizer.h"

#include <algorithm>
#include <bit>
#include <span>

using namespace platform;

namespace
{

// Drives the Direct3D fixed-function pipeline for the built-in shaders and manages the table that
// holds them. CreateShaderTable fills the table and runs Init, which decides from the device
// whether each shader is usable; FindShader then picks one by id and its Apply writes the states.
// The rasterizer is shared by all of them and its states persist from one shader to the next, so a
// table must list whatever an earlier shader may have left different. ReleaseShaders with
// keepObjects leaves the objects in place, and CreateShaderTable can then initialise them again.
constexpr uint32_t NO_FOG_DISTANCE = 1000000;
// Half of NO_FOG_DISTANCE, so anything nearer than 500000 units gets no fog from the quads'
// defaults.
constexpr float QUADS_NO_FOG_START = 500000.0f;
// Keeps 1 - density above zero in SetFixedFunctionFog, where it is a divisor.
constexpr float MAX_FOG_DENSITY = 0.999f;

// Direct3D 9 takes float render states as the raw bits in a 32-bit integer, so a plain conversion
// would be wrong: 1.0f must arrive as 0x3F800000, not as 1.
uint32_t FloatBits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

// Asked for at each use, so a changed overbright mode takes effect the next time a shader is
// applied.
uint32_t OverbrightOp()
{
    return GetOverbrightMode().m_textureColorOp;
}

// Reflections need cube maps and the option bit 2 of the video settings.
bool ReflectionsWanted(CD3DRasterizer& rasterizer)
{
    // The video settings may be absent, in which case reflections are off.
    CVideoSettings* video = GetVideoSettings();
    return rasterizer.HasCapability(1) && video && (video->m_optionFlags & 2) != 0;
}

// One device state a fixed shader sets: a render state, or a state of a texture stage.
struct SStateRow
{
    // Signed so that -1 can mark a render state; zero and up are texture stage numbers.
    int32_t stage; // RENDER_STATE for a render state
    uint32_t state;
    uint32_t value;
};

constexpr int32_t RENDER_STATE = -1;
// Stands for the overbright mode's texture colour operation, known only when applied.
constexpr uint32_t OVERBRIGHT_OP = 0xFFFFFFFFu;

// Writes the rows front to back, so if a state appeared twice the later row would win.
void ApplyStates(CD3DRasterizer& rasterizer, std::span<const SStateRow> rows)
{
    for (const SStateRow& row : rows)
    {
        // The placeholder is replaced before the row is sorted into render or stage state, so it
        // works in either kind of row.
        uint32_t value = row.value == OVERBRIGHT_OP ? OverbrightOp() : row.value;
        if (row.stage == RENDER_STATE)
            rasterizer.SetRenderStateValue(row.state, value);
        else
            rasterizer.SetStageState(uint32_t(row.stage), row.state, value);
    }
}

// Short form that keeps the rows below readable.
constexpr int32_t RS = RENDER_STATE;

// Lighting is off, so the vertex colours reach the texture stages unchanged. Disabling the colour
// operation of stage 1 ends the texture cascade after the first texture.
constexpr SStateRow TL_STATES[] = {
    {RS, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}, {RS, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {RS, D3DRS_LIGHTING, 0},                          {0, D3DTSS_TEXCOORDINDEX, 0},
    {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},             {0, D3DTSS_COLOROP, OVERBRIGHT_OP},
    {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},             {0, D3DTSS_ALPHAARG2, D3DTA_CURRENT},
    {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},             {1, D3DTSS_COLOROP, D3DTOP_DISABLE}};

// Same as TL_STATES for stage 0, but stage 1 stays active: it reads the second coordinate set and
// combines its texture with the result of stage 0.
constexpr SStateRow TL_LIGHTMAP_STATES[] = {
    {RS, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}, {RS, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {RS, D3DRS_LIGHTING, 0},                          {0, D3DTSS_TEXCOORDINDEX, 0},
    {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},             {0, D3DTSS_COLOROP, OVERBRIGHT_OP},
    {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},             {0, D3DTSS_ALPHAARG2, D3DTA_CURRENT},
    {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},             {1, D3DTSS_TEXCOORDINDEX, 1},
    {1, D3DTSS_COLORARG1, D3DTA_TEXTURE},             {1, D3DTSS_COLORARG2, D3DTA_CURRENT},
    {1, D3DTSS_COLOROP, OVERBRIGHT_OP}};

// Lighting is on, yet the ambient source is the vertex colour; together with the ambient-only
// light set in Apply, the lines show their own colour without directional shading.
constexpr SStateRow SIMPLE_LINE_STATES[] = {
    {RS, D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL}, {RS, D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1},
    {RS, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},    {RS, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {RS, D3DRS_COLORVERTEX, 1},                          {RS, D3DRS_LIGHTING, 1},
    {RS, D3DRS_SPECULARENABLE, 0},                       {0, D3DTSS_TEXCOORDINDEX, 0},
    {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},  {1, D3DTSS_TEXCOORDINDEX, 1},
    {1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE}};

// COLORVERTEX is 0 and every source is the material, so vertex colours play no part. Stage 1
// generates a three-component camera-space reflection vector, the form a cube map lookup needs.
constexpr SStateRow SOURCE_STATES[] = {
    {RS, D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {RS, D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {RS, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL},
    {RS, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL},
    {RS, D3DRS_COLORVERTEX, 0},
    {RS, D3DRS_LIGHTING, 1},
    {RS, D3DRS_SPECULARENABLE, 0},
    {0, D3DTSS_TEXCOORDINDEX, 0},
    {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
    {1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR},
    {1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3}};

// The vertex colour enters as emissive light and is added to the lit result. COLORVERTEX has to be
// 1, or the COLOR1 source would be ignored.
constexpr SStateRow SOURCE_VC_STATES[] = {
    {RS, D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1},   {RS, D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {RS, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL}, {RS, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL},
    {RS, D3DRS_COLORVERTEX, 1},                          {RS, D3DRS_LIGHTING, 1},
    {RS, D3DRS_SPECULARENABLE, 0},                       {0, D3DTSS_TEXCOORDINDEX, 0},
    {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},  {1, D3DTSS_TEXCOORDINDEX, 1},
    {1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE}};

// Stage 1 carries the second coordinate set here, which pushes the reflection vector to stage 2.
// COLORVERTEX is not listed, since it has no effect while every source is the material.
constexpr SStateRow SOURCE_LIGHTMAP_STATES[] = {
    {RS, D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL}, {RS, D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {RS, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL}, {RS, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL},
    {RS, D3DRS_LIGHTING, 1},                             {RS, D3DRS_SPECULARENABLE, 0},
    {0, D3DTSS_TEXCOORDINDEX, 0},                        {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
    {1, D3DTSS_TEXCOORDINDEX, 1},                        {1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE}};

// Stage 2 of the lightmapped source shader: the reflection vector where cube maps exist.
constexpr SStateRow STAGE2_REFLECTION_STATES[] = {
    {2, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR},
    {2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3}};
// Puts stage 2 back to ordinary coordinates, undoing any generated reflection vector left there.
constexpr SStateRow STAGE2_PLAIN_STATES[] = {{2, D3DTSS_TEXCOORDINDEX, 2},
                                             {2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE}};

// With lighting off, the vertex colour goes straight through and the material sources have no
// influence.
constexpr SStateRow SOURCE_QUAD_STATES[] = {
    {RS, D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1},   {RS, D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {RS, D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL}, {RS, D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL},
    {RS, D3DRS_COLORVERTEX, 1},                          {RS, D3DRS_LIGHTING, 0},
    {RS, D3DRS_SPECULARENABLE, 0},                       {1, D3DTSS_TEXCOORDINDEX, 1},
    {1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE}};

} // namespace

bool CTLShader::Apply()
{
    ApplyStates(m_rasterizer, TL_STATES);
    return false;
}

// Needs nothing from the device, so it is available everywhere; the vertices arrive already
// transformed, hence no hardware flag.
void CTLShader::Init()
{
    m_available = true;
    m_hardware = false;
}

bool CTL_LightMapShader::Apply()
{
    ApplyStates(m_rasterizer, TL_LIGHTMAP_STATES);
    return false;
}

void CTL_LightMapShader::Init()
{
    m_hardware = false;
    // The lightmap occupies stage 1, so at least two texture stages are required.
    m_available = m_rasterizer.GetMaxTextureStages() > 1;
}

bool CSimpleLineShader::Apply()
{
    ApplyStates(m_rasterizer, SIMPLE_LINE_STATES);
    // Replaces the world matrix that the previous batch left on the device.
    m_rasterizer.SetWorldMatrix(CMatrix4x4());
    m_rasterizer.SetupLights(nullptr, LIGHT_FLAGS_AMBIENT_ONLY);
    return false;
}

void CSimpleLineShader::Init()
{
    // Without hardware transform both flags are false and the shader cannot be used.
    m_available = m_hardware = m_rasterizer.HasHardwareTransform();
}

bool CSourceVertexShader::Apply()
{
    ApplyStates(m_rasterizer, SOURCE_STATES);
    // Evaluated on every Apply, so a change in the video option is picked up by the next batch.
    // The flag is also kept for IsReflecting.
    m_reflection = ReflectionsWanted(m_rasterizer);
    return m_reflection;
}

// The hardware flag also selects the vertex format: GetVertexFormat gives 2 when it is set and 3
// otherwise, so the format should be read after Init. CSourceVertexShaderVC inherits this, with
// formats 4 and 5.
void CSourceVertexShader::Init()
{
    m_available = m_hardware = m_rasterizer.HasHardwareTransform();
}

bool CSourceVertexShaderVC::Apply()
{
    ApplyStates(m_rasterizer, SOURCE_VC_STATES);
    return false;
}

bool CSourceVertexShaderLightmaps::Apply()
{
    CD3DRasterizer& r = m_rasterizer;
    ApplyStates(r, SOURCE_LIGHTMAP_STATES);
    // Depends on the device alone, while m_reflection below also follows the user's option.
    ApplyStates(r, r.HasCapability(1) ? STAGE2_REFLECTION_STATES : STAGE2_PLAIN_STATES);
    // Callers learn of the reflection through IsReflecting here; the return value stays false.
    m_reflection = ReflectionsWanted(r);
    return false;
}

// Also serves the quads shader, which inherits it and so needs two stages as well.
void CSourceVertexShaderLightmaps::Init()
{
    m_available = m_hardware = m_rasterizer.HasHardwareTransform() && m_rasterizer.GetMaxTextureStages() >= 2;
}

// Sets up unlit quads completely, including world matrix, material colour and fog, before any
// instance is involved. It leaves m_reflection alone.
bool CSourceVertexShaderQuads::Apply()
{
    CD3DRasterizer& r = m_rasterizer;
    ApplyStates(r, SOURCE_QUAD_STATES);
    // Kept equal to what SetupLights receives, so GetLightFlags reports the state in force.
    m_lightFlags = LIGHT_FLAGS_NONE;
    r.SetupLights(nullptr, LIGHT_FLAGS_NONE);
    r.SetMaterialColor(1.0f, 1.0f, 1.0f, 1.0f);
    r.SetWorldMatrix(r.GetBaseWorldMatrix());
    // The quads' own fog defaults: without an environment's fog the start lies halfway.
    r.SetRenderStateValue(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    r.SetRenderStateValue(D3DRS_RANGEFOGENABLE, 1);
    CEnvironmentContext* environment = r.GetEnvironmentContext();
    // Either the environment or its fog state may be null; both cases fall through to the defaults
    // at the end.
    const CFogState* fog = environment ? environment->m_fogState : nullptr;
    if (fog && fog->IsEnabled())
    {
        float end = fog->GetFogDistance();
        float d = fog->GetFogFloor();
        // Moves the start behind the eye so that fog at distance zero already equals the floor.
        // With d = 0.5 and end = 1000 the start is -1000, and at distance 0 the fog is 1000 / 2000
        // = 0.5. A floor outside the open range 0 to 1 starts at 0, which also avoids dividing by
        // zero.
        float start = d > 0.0f && d < 1.0f ? -(d * end / (1.0f - d)) : 0.0f;
        r.SetRenderStateValue(D3DRS_FOGSTART, FloatBits(start));
        r.SetRenderStateValue(D3DRS_FOGEND, FloatBits(end));
        return false;
    }
    r.SetRenderStateValue(D3DRS_FOGSTART, FloatBits(QUADS_NO_FOG_START));
    r.SetRenderStateValue(D3DRS_FOGEND, FloatBits(float(NO_FOG_DISTANCE)));
    return false;
}

// Safe to repeat: a filled table is only initialised again. Linked shaders must be added after the
// first call, because a table that is not empty receives no fixed shaders.
void CreateShaderTable(CD3DRasterizer& rasterizer, CShaderTable& table)
{
    if (table.empty())
    {
        // The order of these calls is the id order, SHADER_TL to SHADER_SOURCE_QUADS; FindShader
        // relies on it and does not compare ids for them.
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

// The table keeps ownership of the result. Availability is not tested, so the caller has to ask
// IsAvailable.
CShaderInterface* FindShader(const CShaderTable& table, int32_t id)
{
    if (id < 0)
        return nullptr;
    // The size check covers an empty table, for example after ReleaseShaders has deleted the
    // shaders.
    if (id < FIXED_SHADER_COUNT)
        return size_t(id) < table.size() ? table[size_t(id)].get() : nullptr;
    for (size_t i = FIXED_SHADER_COUNT; i < table.size(); ++i)
        if (table[i]->GetShaderId() == id)
            return table[i].get();
    return nullptr;
}

// Device objects are released while the shader objects still exist. Without keepObjects, pointers
// obtained from FindShader dangle afterwards.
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
    // Clearing a vector keeps its capacity; this asks for that memory back too.
    table.shrink_to_fit();
}

void SetFixedFunctionFog(CD3DRasterizer& rasterizer, bool fogOn, float fogEnd, float density)
{
    rasterizer.SetRenderStateValue(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    rasterizer.SetRenderStateValue(D3DRS_RANGEFOGENABLE, 1);
    if (!fogOn)
    {
        // Start and end are both put far out, so nothing at normal distances is fogged.
        rasterizer.SetRenderStateValue(D3DRS_FOGSTART, FloatBits(float(NO_FOG_DISTANCE)));
        rasterizer.SetRenderStateValue(D3DRS_FOGEND, FloatBits(float(NO_FOG_DISTANCE)));
        return;
    }
    float start = 0.0f;
    if (density > 0.0f)
    {
        // For a fogEnd of 900 and a density of 0.25 the start is -(225 / 0.75) = -300, giving 300
        // / 1200 = 0.25 fog at the eye. A density of 1 is treated as 0.999; zero or less keeps the
        // start at 0.
        float d = std::min(density, MAX_FOG_DENSITY);
        start = -(d * fogEnd / (1.0f - d));
    }
    rasterizer.SetRenderStateValue(D3DRS_FOGSTART, FloatBits(start));
    rasterizer.SetRenderStateValue(D3DRS_FOGEND, FloatBits(fogEnd));
}
