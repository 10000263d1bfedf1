// Render states, material stages, fixed shaders and batching over the recording device.
#include "support/RecordingFixture.h"

#include "app/Settings.h"
#include "core/Camera.h"
#include "core/Color.h"
#include "core/SourceDataSet.h"
#include "core/XForm.h"
#include "image/Material.h"
#include "platform/d3d9/D3D9Recording.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

using namespace platform;

namespace
{

// Drives CD3DRasterizer and checks the Direct3D calls it makes, which the recording device keeps
// as lines of text. State, LastState, LastStage and LastSampler build or search those lines, and
// MakeMaterial supplies small materials with chosen flags. The rasterizer leaves out calls that
// would repeat a cached value, so a test that clears the log and expects a state to be sent again
// must call ResetStateCaches first. Tests that do not clear the log rely on the last value sent
// still being in force.
std::string State(uint32_t state, uint32_t value)
{
    return "SetRenderState " + std::to_string(state) + " " + std::to_string(value);
}

// The last value sent for a render state, or -1.
int64_t LastState(uint32_t state)
{
    // The result is 64 bits wide so that -1 stays apart from 0xFFFFFFFF, a valid state value.
    int64_t value = -1;
    // The space at the end keeps state 2 from matching the lines of state 27.
    std::string prefix = "SetRenderState " + std::to_string(state) + " ";
    for (const std::string& line : GetRecordingLog())
        if (line.compare(0, prefix.size(), prefix) == 0)
            value = std::stoll(line.substr(prefix.size()));
    // The scan runs through the whole log without stopping at a match, so a later call replaces an
    // earlier one.
    return value;
}

// Finds the last value sent for one texture stage state by matching both stage and type. It gives
// -1 when the log has no such line, which after a clear can also mean that the cache held the
// value already.
int64_t LastStage(uint32_t stage, uint32_t type)
{
    int64_t value = -1;
    std::string prefix = "SetTextureStageState " + std::to_string(stage) + " " + std::to_string(type) + " ";
    for (const std::string& line : GetRecordingLog())
        if (line.compare(0, prefix.size(), prefix) == 0)
            value = std::stoll(line.substr(prefix.size()));
    return value;
}

// Works like LastStage on the sampler calls, which Direct3D 9 keeps apart from the stage states:
// filters, addressing and anisotropy are found here.
int64_t LastSampler(uint32_t sampler, uint32_t type)
{
    int64_t value = -1;
    std::string prefix = "SetSamplerState " + std::to_string(sampler) + " " + std::to_string(type) + " ";
    for (const std::string& line : GetRecordingLog())
        if (line.compare(0, prefix.size(), prefix) == 0)
            value = std::stoll(line.substr(prefix.size()));
    return value;
}

// A material with a 4x4 white bitmap and the given flags.
std::unique_ptr<CMaterial> MakeMaterial(uint32_t materialFlags, uint32_t renderFlags, float opacity = 1.0f)
{
    auto material = std::make_unique<CMaterial>();
    std::vector<uint32_t> pixels(16, 0xFFFFFFFFu);
    material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "test", true);
    // The flags and opacity are assigned after the bitmap is created, so they hold whatever
    // CreateFromPixels may have set.
    material->m_materialFlags = materialFlags;
    material->m_renderFlags = renderFlags;
    material->m_opacity = opacity;
    return material;
}

class DrawingStatesTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
    }
    void TearDown() override
    {
        // A test may have installed settings that live on its own stack, so the global pointer is
        // cleared before the fixture goes away.
        SetSettings(nullptr);
        RecordingTest::TearDown();
    }

    CD3DRasterizer m_rasterizer;
};

TEST_F(DrawingStatesTest, DefaultStatesAfterStartUp)
{
    const std::pair<uint32_t, uint32_t> expected[] = {{D3DRS_ALPHABLENDENABLE, 1},
                                                      {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                                      {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
                                                      {D3DRS_DITHERENABLE, 1},
                                                      {D3DRS_SPECULARENABLE, 0},
                                                      {D3DRS_RANGEFOGENABLE, 1},
                                                      {D3DRS_NORMALIZENORMALS, 1},
                                                      {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
                                                      {D3DRS_FILLMODE, D3DFILL_SOLID},
                                                      {D3DRS_ALPHAREF, 0},
                                                      {D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL},
                                                      {D3DRS_ALPHATESTENABLE, 1},
                                                      {D3DRS_COLORVERTEX, 1},
                                                      {D3DRS_FOGENABLE, 1},
                                                      {D3DRS_ZWRITEENABLE, 1},
                                                      {D3DRS_CULLMODE, D3DCULL_CCW}};
    // The log is not cleared after SetUp, so these lines come from Init.
    for (auto [state, value] : expected)
        EXPECT_TRUE(Logged(State(state, value))) << state;
    for (uint32_t stage = 1; stage <= 3; ++stage)
    {
        EXPECT_EQ(LastSampler(stage, D3DSAMP_ADDRESSU), D3DTADDRESS_CLAMP);
        EXPECT_EQ(LastSampler(stage, D3DSAMP_ADDRESSV), D3DTADDRESS_CLAMP);
    }
    EXPECT_TRUE(Logged("SetMaterial 1 1 1 1"));
    // The sizes follow from the vertex formats. A line vertex has a position and two colors, 12 +
    // 4 + 4 = 20 bytes, times 1024. A quad vertex has a position, one color and two texture
    // coordinate pairs, 12 + 4 + 16 = 32 bytes, times 4096. The 4096 vertices make 1024 quads of
    // six 16-bit indices, 12288 bytes.
    EXPECT_TRUE(Logged("CreateVertexBuffer 20480 usage=208 fvf=c2 pool=0")) << "1024 line vertices";
    EXPECT_TRUE(Logged("CreateVertexBuffer 131072 usage=208 fvf=242 pool=0")) << "4096 quad vertices";
    EXPECT_TRUE(Logged("CreateIndexBuffer 12288 usage=208 format=101 pool=0"));
    EXPECT_EQ(m_rasterizer.GetCurrentShader()->GetShaderId(), SHADER_TL);
}

TEST_F(DrawingStatesTest, RepeatedStatesAndMaterialsCostNothing)
{
    GetRecordingLog().clear();
    m_rasterizer.SetRenderStateValue(D3DRS_FOGCOLOR, 0x123456);
    m_rasterizer.SetRenderStateValue(D3DRS_FOGCOLOR, 0x123456);
    m_rasterizer.SetStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
    m_rasterizer.SetStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
    // State 34 is D3DRS_FOGCOLOR and stage state type 1 is D3DTSS_COLOROP; each was set twice and
    // may be logged once.
    EXPECT_EQ(Count("SetRenderState 34"), 1u);
    EXPECT_EQ(Count("SetTextureStageState 2 1"), 1u);

    auto material = MakeMaterial(0, 0);
    // SetStageMaterial returns true when it sets the material up and false when that material is
    // already in place. The log is cleared in between so that the last check sees the second call
    // alone.
    EXPECT_TRUE(m_rasterizer.SetStageMaterial(0, material.get()));
    GetRecordingLog().clear();
    EXPECT_FALSE(m_rasterizer.SetStageMaterial(0, material.get()));
    EXPECT_TRUE(GetRecordingLog().empty());
}

TEST_F(DrawingStatesTest, FilteringFollowsQualityAndCaps)
{
    struct Case
    {
        float quality;
        uint32_t maxAnisotropy;
        int32_t anisotropy;
        uint32_t mipFilter;
    };
    // Quality picks an anisotropy of 1, 2 or 4, and the device limit caps it: quality 1.0 gives 4
    // with a limit of 16 but 2 with a limit of 2. Mip levels are blended from the second row on.
    const Case cases[] = {{0.2f, 16, 1, D3DTEXF_POINT},
                          {0.5f, 16, 2, D3DTEXF_LINEAR},
                          {1.0f, 16, 4, D3DTEXF_LINEAR},
                          {1.0f, 2, 2, D3DTEXF_LINEAR}};
    for (const Case& c : cases)
    {
        CSettings settings;
        settings.m_video.m_textureQuality = c.quality;
        SetSettings(&settings);
        m_rasterizer.GetDevice().GetCaps().MaxAnisotropy = c.maxAnisotropy;
        // Without this, a filter equal to the previous case's would not be sent again, and
        // LastSampler would find nothing in the cleared log.
        m_rasterizer.ResetStateCaches();
        GetRecordingLog().clear();
        m_rasterizer.SetTextureFiltering(true);
        EXPECT_EQ(m_rasterizer.GetAnisotropy(), c.anisotropy) << c.quality;
        EXPECT_EQ(LastSampler(0, D3DSAMP_MIPFILTER), c.mipFilter) << c.quality;
        // Quality acts on stage 0. Stage 1 keeps point mip filtering and stage 2 linear
        // minification in every case.
        EXPECT_EQ(LastSampler(1, D3DSAMP_MIPFILTER), D3DTEXF_POINT);
        uint32_t minFilter = c.anisotropy >= 2 ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR;
        EXPECT_EQ(LastSampler(0, D3DSAMP_MINFILTER), minFilter) << c.quality;
        EXPECT_EQ(LastSampler(2, D3DSAMP_MINFILTER), D3DTEXF_LINEAR);
        if (c.anisotropy >= 2)
        {
            EXPECT_EQ(LastSampler(0, D3DSAMP_MAXANISOTROPY), c.anisotropy);
        }
        // The settings object ends with this pass of the loop, so the global pointer must be
        // withdrawn first.
        SetSettings(nullptr);
    }
    m_rasterizer.ResetStateCaches();
    GetRecordingLog().clear();
    // With filtering off, magnification turns to point on all three stages while minification
    // stays linear.
    m_rasterizer.SetTextureFiltering(false);
    for (uint32_t stage = 0; stage <= 2; ++stage)
    {
        EXPECT_EQ(LastSampler(stage, D3DSAMP_MINFILTER), D3DTEXF_LINEAR);
        EXPECT_EQ(LastSampler(stage, D3DSAMP_MAGFILTER), D3DTEXF_POINT);
    }
}

TEST_F(DrawingStatesTest, CullingFollowsTheMirrorFlags)
{
    COrientation mirrored;
    // Turning one axis around makes the orientation a reflection, which reverses the winding of
    // the triangles on screen.
    mirrored.m_rows[1] = C3DVector(0, -1, 0);
    struct Case
    {
        bool camera, instance, mirror;
        uint32_t cull;
    };
    // What counts is whether the number of reflections is odd. One of camera, instance or mirror
    // flips the culling to clockwise; two cancel out, as in {true, true, false}.
    const Case cases[] = {{false, false, false, D3DCULL_CCW}, {true, true, false, D3DCULL_CCW},
                          {true, false, false, D3DCULL_CW},   {false, true, false, D3DCULL_CW},
                          {false, false, true, D3DCULL_CW},   {true, false, true, D3DCULL_CCW}};
    for (const Case& c : cases)
    {
        CCamera camera;
        CXForm cameraForm = camera.GetXForm();
        if (c.camera)
            cameraForm.m_orientation = mirrored;
        camera.SetXForm(cameraForm);
        m_rasterizer.SetCamera(camera, CBox(C3DVector(0, 0, 0), C3DVector(640, 480, 1)));
        m_rasterizer.SetInstanceMirror(c.instance ? CXForm(mirrored, C3DVector()) : CXForm());
        m_rasterizer.SetMirrored(c.mirror);
        m_rasterizer.EnableCulling(true);
        // The log keeps growing over the cases. The second case wants the same D3DCULL_CCW as the
        // first, so nothing need be sent and the earlier line must still be found.
        EXPECT_EQ(LastState(D3DRS_CULLMODE), c.cull) << c.camera << c.instance << c.mirror;
    }
    m_rasterizer.SetInstanceMirror(CXForm());
    m_rasterizer.SetMirrored(false);
    // Material flag 0x800 switches culling off even though EnableCulling(true) is in force.
    auto twoSided = MakeMaterial(0x800, 0);
    m_rasterizer.SetStageMaterial(0, twoSided.get());
    EXPECT_EQ(LastState(D3DRS_CULLMODE), D3DCULL_NONE);
    m_rasterizer.EnableCulling(false);
    EXPECT_EQ(LastState(D3DRS_CULLMODE), D3DCULL_NONE);
}

TEST_F(DrawingStatesTest, GammaRampAndBufferWrites)
{
    GetRecordingLog().clear();
    m_rasterizer.SetGamma(1.0f);
    // A gamma of 1 is the identity ramp, running from 0 to the full 16-bit value.
    EXPECT_EQ(Last("SetGammaRamp"), "SetGammaRamp flags=1 first=0 last=65535");
    // Zero, negative and NaN gammas are ignored, so the count stays at the one ramp already sent.
    for (float gamma : {0.0f, -1.0f, NAN})
        m_rasterizer.SetGamma(gamma);
    EXPECT_EQ(Count("SetGammaRamp"), 1u);

    // Switching writes off takes effect at once. Switching them on only permits them: the state
    // changes when a material with render flag 0x800000 is set.
    m_rasterizer.EnableBufferWrites(false);
    EXPECT_EQ(LastState(D3DRS_ZWRITEENABLE), 0);
    m_rasterizer.EnableBufferWrites(true);
    EXPECT_EQ(LastState(D3DRS_ZWRITEENABLE), 0) << "writes wait for a material that asks for them";
    auto writing = MakeMaterial(0, 0x800000);
    m_rasterizer.SetStageMaterial(0, writing.get());
    EXPECT_EQ(LastState(D3DRS_ZWRITEENABLE), 1);

    test::LogCapture log;
    m_rasterizer.EnableZBuffer(false, 0);
    m_rasterizer.EnableZBuffer(false, 0);
    EXPECT_EQ(LastState(D3DRS_ZENABLE), 0);
    size_t warnings = 0;
    // Each match moves the search one character on, so the next find cannot return the same place
    // again.
    for (size_t at = 0; (at = log.Text().find("warning set EnableZBuffer", at)) != std::string::npos; ++at)
        ++warnings;
    EXPECT_EQ(warnings, 2u) << "the warning comes with every call";
}

TEST_F(DrawingStatesTest, FixedShadersApplyTheirTables)
{
    struct Case
    {
        int32_t id;
        std::vector<std::pair<uint32_t, uint32_t>> renderStates;
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> stageStates;
    };
    // The expected operation is asked for instead of written down, so the table holds whichever
    // overbright mode is in use.
    uint32_t overbright = GetOverbrightMode().m_textureColorOp;
    // Fog distances are floats sent as their bit patterns: 0x48F42400 is 500000 and 0x49742400 is
    // 1000000. A material source of 1 or 2 takes the first or second vertex color. Texture
    // coordinate index 0x30000 generates coordinates from the camera-space reflection vector,
    // where a plain 1 reads the vertex's second set.
    const Case cases[] = {
        {SHADER_TL,
         {{D3DRS_DIFFUSEMATERIALSOURCE, 1}, {D3DRS_SPECULARMATERIALSOURCE, 2}, {D3DRS_LIGHTING, 0}},
         {{0, D3DTSS_COLOROP, overbright},
          {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
          {1, D3DTSS_COLOROP, D3DTOP_DISABLE}}},
        {SHADER_TL_LIGHTMAP,
         {{D3DRS_LIGHTING, 0}},
         {{1, D3DTSS_TEXCOORDINDEX, 1},
          {1, D3DTSS_COLOROP, overbright},
          {1, D3DTSS_COLORARG2, D3DTA_CURRENT}}},
        {SHADER_SIMPLE_LINE,
         {{D3DRS_AMBIENTMATERIALSOURCE, 1}, {D3DRS_LIGHTING, 1}, {D3DRS_COLORVERTEX, 1}},
         {{1, D3DTSS_TEXCOORDINDEX, 1}}},
        {SHADER_SOURCE,
         {{D3DRS_COLORVERTEX, 0}, {D3DRS_LIGHTING, 1}},
         {{1, D3DTSS_TEXCOORDINDEX, 0x30000}, {1, D3DTSS_TEXTURETRANSFORMFLAGS, 3}}},
        {SHADER_SOURCE_VC,
         {{D3DRS_EMISSIVEMATERIALSOURCE, 1}, {D3DRS_COLORVERTEX, 1}},
         {{1, D3DTSS_TEXCOORDINDEX, 1}}},
        {SHADER_SOURCE_LIGHTMAPS, {{D3DRS_LIGHTING, 1}}, {{2, D3DTSS_TEXCOORDINDEX, 0x30000}}},
        {SHADER_SOURCE_QUADS,
         {{D3DRS_LIGHTING, 0}, {D3DRS_FOGSTART, 0x48F42400}, {D3DRS_FOGEND, 0x49742400}},
         {{1, D3DTSS_TEXCOORDINDEX, 1}}},
    };
    for (const Case& c : cases)
    {
        // The shaders share many values, such as D3DRS_LIGHTING 0. With the caches kept, a value
        // left by the previous shader would not be sent and the lookup would return -1.
        m_rasterizer.ResetStateCaches();
        GetRecordingLog().clear();
        CShaderInterface* shader = m_rasterizer.FindShader(c.id);
        ASSERT_NE(shader, nullptr);
        EXPECT_TRUE(shader->IsAvailable()) << c.id;
        m_rasterizer.BindShaderAndStreams(shader, nullptr, nullptr);
        for (auto [state, value] : c.renderStates)
            EXPECT_EQ(LastState(state), value) << c.id << " state " << state;
        for (auto [stage, type, value] : c.stageStates)
            EXPECT_EQ(LastStage(stage, type), value) << c.id << " stage " << stage << " " << type;
    }
    // An id without a shader gives null, while a shader the device cannot run is still returned
    // and answers false to IsAvailable, as below.
    EXPECT_EQ(m_rasterizer.FindShader(7), nullptr);
    EXPECT_EQ(m_rasterizer.FindShader(SHADER_SOURCE_QUADS)->GetVertexFormat(), 8);

    // Without hardware transform: software formats, no line shader; with one stage no lightmaps.
    ResetRecording();
    // The capabilities have to be changed before the second rasterizer is initialised, since that
    // is the one expected to work without hardware transform and with one texture.
    Config().caps.DevCaps = 0;
    Config().caps.MaxSimultaneousTextures = 1;
    CD3DRasterizer software;
    ASSERT_TRUE(software.Init(nullptr, Video(true, 640, 480), false, true));
    EXPECT_FALSE(software.FindShader(SHADER_SIMPLE_LINE)->IsAvailable());
    EXPECT_FALSE(software.FindShader(SHADER_TL_LIGHTMAP)->IsAvailable());
    EXPECT_FALSE(software.FindShader(SHADER_SOURCE_LIGHTMAPS)->IsAvailable());
    for (int32_t id : {3, 4, 5, 6})
        EXPECT_EQ(software.FindShader(id)->GetVertexFormat(), 2 * (id - 2) + 1) << id;
}

TEST_F(DrawingStatesTest, FixedFunctionFog)
{
    struct Case
    {
        bool on;
        float end, density, start;
    };
    // The starts agree with end - end / (1 - density): 100 - 100 / 0.5 = -100. At density 1 that
    // would divide by zero, and the expected -9990 equals 10 - 10 / 0.001. With fog off the start
    // lies a million units away.
    const Case cases[] = {
        {false, 0, 0, 1000000}, {true, 100, 0, 0}, {true, 100, 0.5f, -100}, {true, 10, 1.0f, -9990}};
    for (const Case& c : cases)
    {
        m_rasterizer.ResetStateCaches();
        GetRecordingLog().clear();
        SetFixedFunctionFog(m_rasterizer, c.on, c.end, c.density);
        // The state carries the float's bits, so they are reinterpreted, not converted. The
        // tolerance below grows with the value: 0.001 at a start of 0, about 1 at -9990.
        float start = std::bit_cast<float>(uint32_t(LastState(D3DRS_FOGSTART)));
        EXPECT_NEAR(start, c.start, std::fabs(c.start) * 1e-4 + 1e-3) << c.density;
        EXPECT_EQ(LastState(D3DRS_FOGVERTEXMODE), D3DFOG_LINEAR);
        EXPECT_EQ(LastState(D3DRS_RANGEFOGENABLE), 1);
    }
}

TEST_F(DrawingStatesTest, BlendModesAsATable)
{
    struct Row
    {
        uint32_t mode, fog, source, destination;
    };
    // Bit 0 changes what a mode means, for fog as well as for the blend factors: 0x300000 adds
    // without fog, 0x300001 uses the inverse source alpha with fog. Mode 0x5 ends up like mode 0,
    // the ordinary alpha blend.
    const Row rows[] = {
        {0x1, 0, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},      {0x100000, 0, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {0x100001, 1, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR}, {0x200000, 0, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
        {0x200001, 0, D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA}, {0x300000, 0, D3DBLEND_ONE, D3DBLEND_ONE},
        {0x300001, 1, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},  {0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {0x5, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    };
    for (const Row& row : rows)
    {
        m_rasterizer.SetBlendMode(row.mode);
        // Neighboring rows can share a value, which then need not be sent again. The log is left
        // uncleared in this loop so that the value in force can be found.
        EXPECT_EQ(LastState(D3DRS_FOGENABLE), row.fog) << row.mode;
        EXPECT_EQ(LastState(D3DRS_SRCBLEND), row.source) << row.mode;
        EXPECT_EQ(LastState(D3DRS_DESTBLEND), row.destination) << row.mode;
    }
    GetRecordingLog().clear();
    // Mode 0x5 is the last row of the table and thus already set; moving that row would break this
    // check.
    m_rasterizer.SetBlendMode(0x5);
    EXPECT_TRUE(GetRecordingLog().empty()) << "an unchanged mode is skipped";
}

TEST_F(DrawingStatesTest, AlphaReferenceTextureFactorAndOverride)
{
    // Reference 200 at opacity 0.5: (200 - 255) x 0.5 + 255 = 227.
    auto referenced = MakeMaterial(0, 200);
    // The object opacity must be set before the material, because the alpha reference and the
    // texture factor are worked out from it when the material is set up. The exact reference is
    // 227.5, and the fraction is dropped.
    m_rasterizer.SetMaterialColor(1, 1, 1, 0.5f);
    m_rasterizer.SetStageMaterial(0, referenced.get());
    EXPECT_EQ(LastState(D3DRS_ALPHAREF), 227);

    // Blend kind 0x400 fading: factor alpha 127, blending on.
    auto faded = MakeMaterial(0, 0x400);
    m_rasterizer.SetStageMaterial(0, faded.get());
    // 0.5 x 255 = 127.5 is cut to 127, or 0x7F, in the alpha byte; the color bytes stay white.
    EXPECT_EQ(LastState(D3DRS_TEXTUREFACTOR), 0x7FFFFFFF);
    EXPECT_EQ(LastState(D3DRS_ALPHABLENDENABLE), 1);
    EXPECT_EQ(LastStage(0, D3DTSS_ALPHAARG2), D3DTA_TFACTOR);

    // At full opacity: material opacity x object opacity, reference 0, factor first.
    auto constant = MakeMaterial(0, 0x400 | 0x80, 0.5f);
    m_rasterizer.SetMaterialColor(1, 1, 1, 1.0f);
    m_rasterizer.SetStageMaterial(0, constant.get());
    EXPECT_EQ(LastState(D3DRS_TEXTUREFACTOR), 0x7FFFFFFF);
    EXPECT_EQ(LastState(D3DRS_ALPHAREF), 0);
    EXPECT_EQ(LastStage(0, D3DTSS_ALPHAARG1), D3DTA_TFACTOR);
    EXPECT_EQ(LastStage(0, D3DTSS_ALPHAARG2), D3DTA_TEXTURE);

    // An override makes every material additive with blending on.
    m_rasterizer.SetBlendModeOverride(0x300000);
    // By itself this material would blend with source alpha, so D3DBLEND_ONE as the source shows
    // that the override won.
    auto plain = MakeMaterial(0, 0x100000);
    m_rasterizer.SetStageMaterial(0, plain.get());
    EXPECT_EQ(LastState(D3DRS_SRCBLEND), D3DBLEND_ONE);
    EXPECT_EQ(LastState(D3DRS_DESTBLEND), D3DBLEND_ONE);
    EXPECT_EQ(LastState(D3DRS_ALPHABLENDENABLE), 1);
    m_rasterizer.SetBlendModeOverride(-1);
}

TEST_F(DrawingStatesTest, NoMaterialBindsTheDefaultTexture)
{
    test::TempDir dir;
    // The default texture is looked up by a path relative to the current folder, so the test moves
    // into a temporary one and writes its own default.tga there.
    test::ScopedCurrentFolder here(dir.Path());
    std::filesystem::create_directories(dir / "data/engine/textures");
    {
        auto source = MakeMaterial(0, 0);
        ASSERT_TRUE(source->SaveTarga((dir / "data/engine/textures/default.tga").c_str(), false, 0));
    }
    // Image types are registered and a data set is installed before the default material is
    // requested, as it is loaded through them.
    RegisterImageAssetTypes();
    CSourceDataSet dataSet;
    CSourceDataSet* previous = GetWorldDataSet();
    SetWorldDataSet(&dataSet);
    CMaterial* defaultMaterial = m_rasterizer.GetDefaultTextureMaterial();
    ASSERT_NE(defaultMaterial, nullptr);
    ASSERT_TRUE(m_rasterizer.BeginScene());
    CScreenVertex vertices[3];
    for (CScreenVertex& v : vertices)
        v.m_diffuse = 0xFFFFFFFFu;
    const uint16_t indices[3] = {0, 1, 2};
    // Forgets the bound state so that drawing with null materials has to send the texture and
    // stage calls again.
    m_rasterizer.ResetStateCaches();
    GetRecordingLog().clear();
    m_rasterizer.DrawScreenTriangles(vertices, 3, indices, 1, nullptr, nullptr, 1.0f);
    EXPECT_EQ(LastStage(1, D3DTSS_COLOROP), D3DTOP_DISABLE);
    EXPECT_NE(Last("SetTexture 0"), "SetTexture 0 #0") << "the default texture is bound";
    // A list of one triangle over three vertices of 40 bytes each.
    EXPECT_TRUE(Logged("DrawIndexedPrimitiveUP 4 0 3 1 stride=40"));
    m_rasterizer.EndScene();
    // The cached textures and surfaces are dropped before the data set unloads its assets, and the
    // previous set returns before the local one goes out of scope.
    m_rasterizer.FlushTextureCache();
    m_rasterizer.GetTextureCache()->DeleteAllSystemSurfaces();
    dataSet.UnloadUnreferenced(nullptr, nullptr, nullptr);
    SetWorldDataSet(previous);
}

TEST_F(DrawingStatesTest, ScreenTrianglesTurnOpacityDown)
{
    ASSERT_TRUE(m_rasterizer.BeginScene());
    CScreenVertex vertices[3];
    for (CScreenVertex& v : vertices)
        v.m_diffuse = 0xFFFFFFFFu;
    // One vertex with alpha 0xFE instead of 0xFF is enough to bring the object opacity down to
    // 0.5.
    vertices[2].m_diffuse = 0xFEFFFFFFu;
    const uint16_t indices[3] = {0, 1, 2};
    auto material = MakeMaterial(0, 0);
    auto lightmap = MakeMaterial(0, 0);
    m_rasterizer.DrawScreenTriangles(vertices, 3, indices, 1, material.get(), lightmap.get(), 1.0f);
    EXPECT_EQ(m_rasterizer.GetObjectOpacity(), 0.5f);
    // A second material selects the lightmap shader, which uses stages 0 and 1 and so ends the
    // chain at stage 2.
    EXPECT_EQ(m_rasterizer.GetCurrentShader()->GetShaderId(), SHADER_TL_LIGHTMAP);
    EXPECT_EQ(LastStage(2, D3DTSS_COLOROP), D3DTOP_DISABLE);
    // With screen drawing off the draw call is left out, but opacity and shader are still updated:
    // back to 1.0 with opaque vertices, and to SHADER_TL without a lightmap.
    m_rasterizer.EnableScreenDrawing(false);
    GetRecordingLog().clear();
    vertices[2].m_diffuse = 0xFFFFFFFFu;
    m_rasterizer.DrawScreenTriangles(vertices, 3, indices, 1, material.get(), nullptr, 1.0f);
    EXPECT_FALSE(Logged("DrawIndexedPrimitiveUP"));
    EXPECT_EQ(m_rasterizer.GetObjectOpacity(), 1.0f);
    EXPECT_EQ(m_rasterizer.GetCurrentShader()->GetShaderId(), SHADER_TL);
    m_rasterizer.EndScene();
}

TEST_F(DrawingStatesTest, LinesClipToTheBackBuffer)
{
    ASSERT_TRUE(m_rasterizer.BeginScene());
    CScreenVertex vertices[2];
    vertices[0].m_x = -100.0f;
    vertices[0].m_y = 10.0f;
    vertices[1].m_x = 739.0f;
    vertices[1].m_y = 10.0f;
    const uint16_t indices[2] = {0, 1};
    m_rasterizer.DrawLineStrip(vertices, 2, indices, 1);
    const std::vector<uint8_t>& drawn = GetLastDrawnVertices();
    // Two vertices of 40 bytes, each starting with its x. The line is level, so clipping moves x
    // alone: -100 to 0, and 739 to 639, the last column of a 640-pixel buffer.
    ASSERT_EQ(drawn.size(), 80u);
    float x0 = 0, x1 = 0;
    std::memcpy(&x0, drawn.data(), 4);
    std::memcpy(&x1, drawn.data() + 40, 4);
    EXPECT_EQ(x0, 0.0f);
    EXPECT_EQ(x1, 639.0f);
    EXPECT_EQ(m_rasterizer.GetFrameStats()[0], 1u);
    m_rasterizer.EndScene();
}

TEST_F(DrawingStatesTest, LinesAndQuadsAreBatched)
{
    // A line added outside a scene is refused and leaves the batch empty.
    EXPECT_FALSE(
        m_rasterizer.AddLineChecked(C3DVector(0, 0, 0), C3DVector(1, 1, 1), 0xFFFFFFFFu, 0xFFFFFFFFu))
        << "outside a scene";
    EXPECT_EQ(m_rasterizer.GetLineBatcher()->GetVerticesUsed(), 0u);
    ASSERT_TRUE(m_rasterizer.BeginScene());
    ASSERT_TRUE(
        m_rasterizer.AddLineChecked(C3DVector(0, 0, 0), C3DVector(1, 1, 1), 0xFF112233u, 0xFF445566u));
    GetRecordingLog().clear();
    m_rasterizer.FlushLines();
    const std::vector<uint8_t>& line = GetLastDrawnVertices();
    // Two line vertices of 20 bytes: the color follows the 12-byte position, and the specular
    // color after it carries the fog visibility in its alpha.
    ASSERT_EQ(line.size(), 40u);
    uint32_t color = 0, specular = 0;
    std::memcpy(&color, line.data() + 12, 4);
    std::memcpy(&specular, line.data() + 16, 4);
    EXPECT_EQ(color, 0xFF112233u);
    EXPECT_EQ(specular, 0xFF000000u) << "fog visibility 1 without an environment";
    EXPECT_TRUE(Logged("DrawPrimitive 2 0 1"));

    auto material = MakeMaterial(0, 0);
    CQuadVertex quad[4];
    // 1024 quads of four vertices fill the 4096-vertex buffer exactly, and they stay in one batch
    // because the material does not change.
    for (int i = 0; i < 1024; ++i)
        m_rasterizer.AddQuad(quad, material.get(), nullptr);
    EXPECT_EQ(m_rasterizer.GetQuadBatcher()->GetBatchCount(), 1u) << "one material merges";
    EXPECT_EQ(m_rasterizer.GetQuadBatcher()->GetVerticesUsed(), 4096u);
    GetRecordingLog().clear();
    // The next quad no longer fits. The full batch is drawn as 2048 triangles first, and then the
    // new quad is placed at the start of the buffer.
    m_rasterizer.AddQuad(quad, material.get(), nullptr);
    EXPECT_TRUE(Logged("DrawIndexedPrimitive 4 0 0 4096 0 2048"));
    EXPECT_TRUE(Logged("VertexBuffer Lock 0 131072 flags=2000"))
        << "restarted at vertex 0 of a discarded buffer";
    EXPECT_EQ(m_rasterizer.GetQuadBatcher()->GetVerticesUsed(), 4u);
    // Quads are counted when they are drawn, so the 1025th, still waiting, is missing here.
    EXPECT_EQ(m_rasterizer.GetFrameStats()[1], 1024u);
    GetRecordingLog().clear();
    m_rasterizer.FlushQuads();
    // Four vertices of 32 bytes are in use, so the lock begins at byte 128 and covers the
    // remaining 131072 - 128 = 130944. Its no-overwrite flag leaves the earlier vertices valid for
    // the device.
    EXPECT_TRUE(Logged("VertexBuffer Lock 128 130944 flags=1000")) << "the rest is appended to";
    // The quad is split along its diagonal from corner 0 to corner 2.
    EXPECT_EQ(GetLastDrawnIndices(), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    m_rasterizer.EndScene();
}

TEST_F(DrawingStatesTest, EndSceneDrawsWhatIsStillBatched)
{
    ASSERT_TRUE(m_rasterizer.BeginScene());
    m_rasterizer.AddLine(C3DVector(0, 0, 0), C3DVector(1, 1, 1), 0xFF112233u, 0xFF445566u);
    auto material = MakeMaterial(0, 0);
    CQuadVertex quad[4];
    m_rasterizer.AddQuad(quad, material.get(), nullptr);
    GetRecordingLog().clear();
    m_rasterizer.EndScene();
    const std::vector<std::string> calls = GetRecordingLog();
    auto at = [&](const std::string& prefix)
    {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0)
                return i;
        // A call that was not made gets the index past the end, so it can never pass as coming
        // before EndScene.
        return calls.size();
    };
    const size_t end = at("EndScene");
    ASSERT_LT(end, calls.size());
    EXPECT_LT(at("DrawPrimitive 2 0 1"), end) << "the line";
    EXPECT_LT(at("DrawIndexedPrimitive 4 0 0 4 0 2"), end) << "the quad";
    EXPECT_EQ(m_rasterizer.GetLineBatcher()->GetVerticesUsed(), 0u);
    EXPECT_FALSE(m_rasterizer.IsInScene());
}

TEST_F(DrawingStatesTest, AMaterialMadeWhereADeletedOneLayIsSetUpAfresh)
{
    // The allocator may give a deleted material's memory to the next one: here always, by
    // building both in the same storage. The second is set up although its address is the first's.
    alignas(CMaterial) unsigned char storage[sizeof(CMaterial)];
    auto make = [&storage](uint32_t materialFlags)
    {
        // Placement new makes the test responsible for ending each object with destroy_at; it must
        // not be deleted.
        auto* material = new (storage) CMaterial();
        std::vector<uint32_t> pixels(16, 0xFFFFFFFFu);
        material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "test", true);
        material->m_materialFlags = materialFlags;
        material->m_opacity = 1.0f;
        return material;
    };
    uint32_t overbright = GetOverbrightMode().m_textureColorOp;
    struct Case
    {
        int32_t stage;
        uint32_t first, second;
        uint32_t state;
        bool isStageState;
        int64_t expected;
    };
    // The first and second flags ask for different states, so values left over from the first
    // material cannot pass. On stage 0, 0x300000 blends one to one, while 0x200000 needs zero and
    // source color.
    const Case cases[] = {
        {0, 0x300000, 0x200000, D3DRS_SRCBLEND, false, D3DBLEND_ZERO},
        {0, 0x300000, 0x200000, D3DRS_DESTBLEND, false, D3DBLEND_SRCCOLOR},
        {1, 0x100000, 0x200000, D3DTSS_COLOROP, true, overbright},
        {1, 0x100000, 0x200000, D3DTSS_ALPHAOP, true, D3DTOP_MODULATE},
    };
    for (const Case& c : cases)
    {
        CMaterial* first = make(c.first);
        EXPECT_TRUE(m_rasterizer.SetStageMaterial(c.stage, first));
        // The first material is destroyed while still set on the stage, and the second then takes
        // its address. A check that compared addresses alone would return false and send nothing.
        std::destroy_at(first);
        CMaterial* second = make(c.second);
        ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
        GetRecordingLog().clear();
        EXPECT_TRUE(m_rasterizer.SetStageMaterial(c.stage, second)) << c.stage << " " << c.state;
        EXPECT_EQ(c.isStageState ? LastStage(uint32_t(c.stage), c.state) : LastState(c.state), c.expected)
            << c.stage << " " << c.state;
        // Takes the material off the stage before its storage is used again, so each case starts
        // without one.
        m_rasterizer.SetStageMaterial(c.stage, nullptr);
        std::destroy_at(second);
    }
}

} // namespace
