// The constants a linked shader is given per draw, read back from the recording device's registers:
// the instance's colour without lights, light slots filled in list order, fog on and off, the bone
// palette sent once for sections that share it, the waves of the weather or zeros.
#include "ShaderFixture.h"

#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "anim/Reflection.h"
#include "core/Camera.h"
#include "core/Color.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/SkinWeights.h"
#include "mesh/VertexWarps.h"
#include "platform/d3d9/D3D9States.h"
#include "render/BufferPool.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

using namespace shadertest;

using namespace platform;

namespace
{

using Vec4 = std::array<float, 4>;

// Two sections that both draw with palette 0 (or each its own).
class PaletteGeometry : public FeatureGeometry
{
public:
    // Sections 0 and 1 share palette 0 and section 2 has palette 1, so drawing them in order must
    // send the bones twice and not three times. The -1 entries pad each list to the palette size
    // of 3.
    PaletteGeometry()
    {
        palettes.m_paletteSize = 3;
        palettes.m_palettes = {{0, 1, -1}, {2, -1, -1}};
        palettes.m_sectionPalettes = {0, 0, 1};
    }
    uint32_t GetSectionCount() const override { return 3; }
    const CBonePalettes* GetBonePalettes() const override { return &palettes; }
    // GetBonePalettes hands out the address of this member, so the pointer is good only as long as
    // the geometry lives.
    CBonePalettes palettes;
};

// Holds one shader, one instance, one receiver and one environment at a time; the helpers replace
// the former one. The usual order is Shader, Instance, Receiver, the lights, Mark, then the call
// under test and Register. Mark has to come before Register, since it is what sets the device that
// Register reads from.
class DynamicShaderConstantsTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        // With a light colour scale of 1 the expected values need only the overbright scale as a
        // factor.
        SetLightColorScale(1, 1, 1);
    }
    void TearDown() override
    {
        // The instance goes first, while the receiver it points to still exists. The members are
        // declared so that plain destruction takes the same order: instance, receiver, shader,
        // environment. The base class is torn down last, after everything the test built on its
        // renderer.
        m_instance.reset();
        m_receiver.reset();
        m_environment.reset();
        ShaderTest::TearDown();
    }
    // A linked shader whose constants sit at the registers given.
    CDynamicShader* Shader(const CShaderDescription& d, const std::map<std::string, int32_t>& registers)
    {
        for (const auto& [name, reg] : registers)
        {
            // A key may carry an array element after '#': "c_dirlight_direction#1" becomes name
            // "c_dirlight_direction", element 1. Without '#' the whole name is kept, since substr
            // takes npos as "to the end", and the element is 0.
            size_t hash = name.find('#');
            uint32_t element = hash == std::string::npos ? 0 : uint32_t(std::stoul(name.substr(hash + 1)));
            // Entries are only added here. A test that links several shaders with different
            // layouts has to clear m_linker.registers itself between them.
            m_linker.registers[{name.substr(0, hash), element}] = reg;
        }
        // m_shader owns the result, so a second call destroys the shader that an earlier call
        // returned. The registers are entered before Init so that they are in place when the
        // shader is made ready.
        m_shader = std::make_unique<CDynamicShader>(R(), d, -1);
        m_shader->Init();
        EXPECT_TRUE(m_shader->IsAvailable());
        return m_shader.get();
    }
    // The former instance is destroyed here, so references returned by earlier calls must not be
    // used again.
    CMeshInstance& Instance(CRenderableSource* source)
    {
        m_instance = std::make_unique<CMeshInstance>();
        m_instance->SetSource(source);
        return *m_instance;
    }
    // Needs Instance to have been called, because the receiver is tied to the current instance and
    // stored in its m_lightReceiver as a plain pointer; m_receiver keeps the ownership.
    CLightReceiver& Receiver()
    {
        m_receiver = std::make_unique<CLightReceiver>(m_instance.get());
        m_instance->m_lightReceiver = m_receiver.get();
        return *m_receiver;
    }
    // Needs Receiver first. The light sits at x = -10 and shines toward +x, so the direction
    // toward it, which the shader constant carries, is (-1, 0, 0).
    CLight* Directional(const C3DVector& colour, uint32_t flags = LIGHT_ON)
    {
        // Shines along +x onto the origin.
        auto* light = new CDirectionalLight(colour, CXForm(C3DVector(-10, 0, 0)), flags, 0, 0, 0, 0);
        m_receiver->AddLocalLight(light);
        return light;
    }
    // The light is returned so that a test can read the m_intensity it ends up with and scale its
    // expectation by it.
    CLight* Point(const C3DVector& colour, const C3DVector& position)
    {
        auto* light = new CPointLight(colour, position, LIGHT_ON, 100.0f, 100.0f, LIGHT_FALLOFF_INVERSE);
        m_receiver->AddLocalLight(light);
        return light;
    }
    // Leaves the renderer with an environment whose fog state has had no parameters set yet; the
    // tests use it in that form as "fog off" and then call SetParams on the reference to turn fog
    // on.
    CFogState& Fog()
    {
        m_environment = std::make_unique<CEnvironmentContext>();
        m_environment->m_fogState = new CFogState();
        R().SetEnvironmentContext(m_environment.get());
        return *m_environment->m_fogState;
    }
    static Vec4 Register(uint32_t reg)
    {
        // The -7 filler differs from the 99 that Mark writes, so a failed read can be told from a
        // register nobody wrote.
        Vec4 v{-7, -7, -7, -7};
        if (IDirect3DDevice9* device = GetDevice())
            device->GetVertexShaderConstantF(reg, v.data(), 1);
        return v;
    }
    static IDirect3DDevice9* GetDevice() { return s_device; }
    // Registers filled with a marker so that a register left alone shows.
    void Mark()
    {
        // Taken afresh for each Mark, because the pointer is static and would otherwise carry over
        // from an earlier test's renderer.
        s_device = R().GetDevice().GetDevice();
        // 96 registers of four floats each. Every register number the tests use lies below 96.
        std::vector<float> marker(96 * 4, 99.0f);
        s_device->SetVertexShaderConstantF(0, marker.data(), 96);
        // Cleared after the marker is written, so that the marker's own write is not counted by
        // tests that search the log.
        platform::GetRecordingLog().clear();
    }
    // Compares with an absolute tolerance of 1e-5 for each component, whatever its size.
    static void ExpectVec(const Vec4& actual, const Vec4& expected, const char* what)
    {
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " [" << i << "]";
    }

    std::unique_ptr<CEnvironmentContext> m_environment;
    std::unique_ptr<CDynamicShader> m_shader;
    std::unique_ptr<CLightReceiver> m_receiver;
    std::unique_ptr<CMeshInstance> m_instance;
    // Static because Register and GetDevice are static; null until the first Mark.
    static inline IDirect3DDevice9* s_device = nullptr;
};

} // namespace

TEST_F(DynamicShaderConstantsTest, ApplySetsStatesStagesAndTheFixedConstants)
{
    Start(true);
    CShaderDescription d;
    d.m_fogMode = 1;
    CDynamicShader* shader = Shader(d, {{"c_constants", 0}, {"c_screen_const", 7}});
    CCamera camera;
    // The aspect enters the second screen constant as a divisor: -0.5 / 0.75 = -0.6667.
    camera.SetAspect(0.75f);
    R().SetCamera(camera, CBox(C3DVector(0, 0, 0), C3DVector(640, 480, 0)));
    // Marking before Apply also empties the log, so the state calls found below can only come from
    // Apply.
    Mark();
    R().ResetStateCaches(); // every state is sent again
    shader->Apply();
    ExpectVec(Register(0), {0, 1, 2, 256}, "c_constants");
    ExpectVec(Register(7), {0.5f, -0.5f / 0.75f, 0.0038910506f, 1}, "c_screen_const");
    // All five states are expected to be sent with the value 0, even though the description asks
    // for fog mode 1.
    for (uint32_t state :
         {D3DRS_FOGVERTEXMODE, D3DRS_FOGTABLEMODE, D3DRS_LIGHTING, D3DRS_SPECULARENABLE, D3DRS_COLORVERTEX})
        EXPECT_TRUE(Logged("SetRenderState " + std::to_string(state) + " 0")) << state;
    // Stages 1 to 3 each get their own number as the value of stage state 11; stage 0 is not
    // checked here.
    for (uint32_t stage = 1; stage < 4; ++stage)
        EXPECT_TRUE(Logged("SetTextureStageState " + std::to_string(stage) + " 11 " + std::to_string(stage)))
            << stage;
}

TEST_F(DynamicShaderConstantsTest, WithoutALightReceiverTheAmbientIsTheInstanceColourAndSlotsAreZero)
{
    Start(true);
    CShaderDescription d;
    d.m_directionalLights = 2;
    d.m_pointLights = 1;
    CDynamicShader* shader = Shader(d, {{"c_ambient_light", 10},
                                        {"c_dirlight_direction", 11},
                                        {"c_dirlight_diffuse", 12},
                                        {"c_dirlight_direction#1", 13},
                                        {"c_dirlight_diffuse#1", 14},
                                        {"c_pointlight_position", 15},
                                        {"c_pointlight_diffuse", 16}});
    FeatureSource* source = Source();
    CMeshInstance& instance = Instance(source);
    // Three different multipliers and an opacity, so that a swapped channel shows. The colours are
    // multiplied by the overbright scale, while the opacity goes into w unscaled.
    instance.m_colorMultiplier[0] = 0.5f;
    instance.m_colorMultiplier[1] = 0.25f;
    instance.m_colorMultiplier[2] = 1.0f;
    instance.SetOpacity(0.5f);
    Mark();
    shader->SetObjectConstants(&instance);
    const float scale = GetOverbrightMode().m_colorScale;
    ExpectVec(Register(10), {0.5f * scale, 0.25f * scale, 1.0f * scale, 0.5f}, "c_ambient_light");
    // The description has two directional slots and one point slot, two registers each, which
    // makes 11 to 16. They have to read 0 and not the marker 99: an empty slot is written, not
    // skipped, or the lights of the object drawn before would stay in it.
    for (uint32_t reg = 11; reg <= 16; ++reg)
        ExpectVec(Register(reg), {0, 0, 0, 0}, "light slot");
    // An instance without a light receiver is recorded under light mode 512.
    EXPECT_EQ(shader->GetLastLightMode(), 512);
}

// Slots fill in list order; what finds no slot, ambient lights and 0x100 lights join the ambient sum;
// in mode 1024 every light is summed as it lights the instance.
TEST_F(DynamicShaderConstantsTest, LightSlotFilling)
{
    Start(true);
    CShaderDescription d;
    d.m_directionalLights = 2;
    d.m_pointLights = 1;
    // Element 1 of the directional arrays is placed with "#1". Direction and diffuse alternate, so
    // slot 0 is registers 11 and 12, slot 1 is 13 and 14, and the point light is 15 and 16.
    CDynamicShader* shader = Shader(d, {{"c_ambient_light", 10},
                                        {"c_dirlight_direction", 11},
                                        {"c_dirlight_diffuse", 12},
                                        {"c_dirlight_direction#1", 13},
                                        {"c_dirlight_diffuse#1", 14},
                                        {"c_pointlight_position", 15},
                                        {"c_pointlight_diffuse", 16}});
    const float s = GetOverbrightMode().m_colorScale;
    struct Case
    {
        const char* name;
        int mode;
        std::vector<std::pair<int, C3DVector>> lights; // kind 2 directional, 3 point, 102 flagged
        // The w of slot0, slot1 and point is 1 for a filled slot and 0 for an empty one; for slot0
        // and point the checks below also use it to decide whether the direction or position is
        // worth testing.
        Vec4 ambient, slot0, slot1, point;
    };
    // Red, green and blue each use a single channel, so the value read back tells which light
    // reached which slot. In the first case red takes slot 0, green slot 1, and blue, finding both
    // taken, adds 0.125 x s to the ambient.
    const C3DVector red(0.5f, 0, 0), green(0, 0.25f, 0), blue(0, 0, 0.125f), grey(0.1f, 0.1f, 0.1f);
    const Case cases[] = {
        {"three directional lights for two slots",
         0,
         {{2, red}, {2, green}, {2, blue}},
         {0, 0, 0.125f * s, 1},
         {0.5f * s, 0, 0, 1},
         {0, 0.25f * s, 0, 1},
         {0, 0, 0, 0}},
        {"a 0x100 light is ambient",
         0,
         {{102, red}, {2, green}},
         {0.5f * s, 0, 0, 1},
         {0, 0.25f * s, 0, 1},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"a point light takes its own slot",
         0,
         {{3, grey}, {2, blue}},
         {0, 0, 0, 1},
         {0, 0, 0.125f * s, 1},
         {0, 0, 0, 0},
         {0.1f * s, 0.1f * s, 0.1f * s, 1}},
        {"mode 1024 sums the lighting at the instance",
         1024,
         {{2, red}, {2, green}},
         {0, 0, 0, 1},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeatureSource* source = Source();
        CMeshInstance& instance = Instance(source);
        // Each case gets a fresh receiver, so no lights from the case before are in the list. It
        // must follow Instance and come before any light is added.
        Receiver();
        CLight* point = nullptr;
        for (const auto& [kind, colour] : c.lights)
        {
            // Kind 3 is a point light two units above the instance; 2 and 102 are the same
            // directional light, the latter with the 0x100 flag that keeps it out of the slots.
            if (kind == 3)
            {
                point = Point(colour, C3DVector(0, 0, 2));
            }
            else
                Directional(colour, kind == 102 ? LIGHT_ON | 0x100 : LIGHT_ON);
        }
        Mark();
        shader->SetLightConstants(&instance, c.mode);
        // The intensity is read after SetLightConstants has run. Only the three colour channels
        // are scaled by it; w stays 1 to mark the slot as filled.
        Vec4 pointDiffuse = c.point;
        if (point)
        {
            // A point light's intensity is its falloff at the instance.
            for (int i = 0; i < 3; ++i)
                pointDiffuse[size_t(i)] *= point->m_intensity;
        }
        Vec4 ambient = c.ambient;
        if (c.mode == 1024)
        {
            // Lit from +x on a surface facing up (the instance's ground normal): nothing arrives; from
            // the ground normal's side the colour arrives whole.
            instance.m_groundNormal = C3DVector(-1, 0, 0);
            shader->SetLightConstants(&instance, c.mode);
            // Both lights shine along +x and the normal now faces them, so red and green arrive
            // whole and add up to (0.5 s, 0.25 s, 0). The slots stay at zero in this mode, since
            // the same light must not count in the ambient and again in a slot.
            ambient = {0.5f * s, 0.25f * s, 0, 1};
        }
        ExpectVec(Register(10), ambient, "c_ambient_light");
        ExpectVec(Register(12), c.slot0, "directional 0 diffuse");
        ExpectVec(Register(14), c.slot1, "directional 1 diffuse");
        ExpectVec(Register(16), pointDiffuse, "point diffuse");
        // Only a filled slot has a direction to compare; the constant points toward the light,
        // against the +x it shines along.
        if (c.slot0[3] != 0)
            ExpectVec(Register(11), {-1, 0, 0, 0}, "direction toward the light");
        if (c.point[3] != 0)
            ExpectVec(Register(15), {0, 0, 2, 1}, "point light position");
        // Instance before receiver, as in TearDown, so that the instance never points to a
        // receiver that is gone.
        m_instance.reset();
        m_receiver.reset();
    }
}

// A material lit at a fixed normal (light flags 1024): the fixed-function ambient colour, the linked
// shader's ambient constant and the software path's vertex colours all take each light as it
// arrives on that normal.
TEST_F(DynamicShaderConstantsTest, LightingAtTheFixedNormalIsTheSameOnEveryPath)
{
    Start(true);
    CShaderDescription d;
    d.m_directionalLights = 1;
    CDynamicShader* shader = Shader(d, {{"c_ambient_light", 10}, {"c_dirlight_diffuse", 12}});
    const float s = GetOverbrightMode().m_colorScale;

    // A sphere with fixed-normal materials and no shader list: drawn by the software path.
    auto mesh = BuildSampleSphereMesh();
    // Clears bits 0x200 and 0x400 and then sets 0x400, which is 1024, so that exactly one of the
    // two light bits is on. The other material flags are kept.
    for (uint32_t i = 0; i < 2; ++i)
        mesh->GetMaterial(i)->m_materialFlags = (mesh->GetMaterial(i)->m_materialFlags & ~0x600u) | 0x400u;
    mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
    CSceneDrawContext context;
    // The context is attached, then given a camera, then begins a scene; the draws in the loop
    // happen between BeginScene and EndScene.
    ASSERT_TRUE(context.Attach(&R(), nullptr));
    CCamera camera;
    camera.SetNear(0.1f);
    camera.SetFar(1000.0f);
    context.SetCamera(camera, nullptr);
    ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));
    // A precondition of the test: the third path measured below is the software one, and the
    // vertex colours it leaves are meaningful only if the renderer really chooses it for this
    // mesh.
    ASSERT_TRUE(R().NeedsSoftwareDraw(mesh.get()));

    struct Case
    {
        const char* name;
        C3DVector normal; // the instance's fixed normal; the light shines along +x
        float share;
    };
    // The share is the normal dotted with the direction toward the light, (-1, 0, 0), and not
    // below zero: (-1, 0, 0) gives 1, (-0.5, 0.866, 0) gives 0.5, and (1, 0, 0) gives -1, which
    // counts as 0.
    const Case cases[] = {
        {"light in front of the normal", C3DVector(-1, 0, 0), 1.0f},
        {"light at 60 degrees", C3DVector(-0.5f, 0.8660254f, 0), 0.5f},
        {"light behind the normal", C3DVector(1, 0, 0), 0.0f},
    };
    const C3DVector colour(0.5f, 0.25f, 0.75f);
    // Brings a float channel to a byte by clamping and then cutting off the fraction: 0.5 gives
    // 127.5 and so 127, and anything above 1 gives 255. The clamp has to come before the cast, as
    // a float outside the range of uint8_t may not be converted.
    auto byteOf = [](float v) { return int(uint8_t(std::clamp(v * 255.0f, 0.0f, 255.0f))); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // This instance is a local of the loop and gets its receiver from Init, so the fixture's
        // Instance and Receiver are not used here.
        CMeshInstance instance;
        CXForm place(C3DVector(8, 0, 0));
        instance.Init(mesh.get(), &place, nullptr);
        ASSERT_NE(instance.m_lightReceiver, nullptr);
        instance.m_groundNormal = c.normal;
        instance.m_lightReceiver->AddLocalLight(
            new CDirectionalLight(colour, CXForm(C3DVector(-10, 0, 0)), LIGHT_ON, 0, 0, 0, 0));
        // Worked from the colour, the share and the overbright scale alone, so the three paths are
        // held to one independent value and not merely compared with each other.
        const int expected[3] = {byteOf(colour.x * c.share * s), byteOf(colour.y * c.share * s),
                                 byteOf(colour.z * c.share * s)};

        // The fixed-function path: the summed light is read back from the device as the packed
        // ambient render state.
        R().SetupLights(&instance, 1024);
        uint32_t fixed = 0;
        ASSERT_EQ(R().GetDevice().GetDevice()->GetRenderState(D3DRS_AMBIENT, fixed), D3D_OK);

        // The linked path: register 10 is marked first, so a constant that was not sent would show
        // up as 99.
        Mark();
        shader->SetLightConstants(&instance, 1024);
        const Vec4 linked = Register(10);

        instance.SetLightRefreshRange(5.0f, 5.0f, true);
        // The software path: the draw itself fills the vertex lighting record, which is why the
        // record is fetched only afterwards.
        context.DrawMeshInstance(&instance);
        CVertexLighting* record = instance.GetVertexLighting();
        ASSERT_NE(record, nullptr);
        ASSERT_FALSE(record->m_cornerColours.empty());
        // The first corner stands for the rest, because the light is taken at the instance's one
        // normal and not at each vertex.
        const uint32_t software = record->m_cornerColours.front();

        for (int channel = 0; channel < 3; ++channel)
        {
            // The packed colours hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7,
            // so channels 0, 1, 2 shift by 16, 8 and 0. A difference of 1 is allowed for the
            // paths' own rounding.
            const int shift = 16 - 8 * channel;
            EXPECT_NEAR(int((fixed >> shift) & 0xFF), expected[channel], 1) << "fixed function " << channel;
            EXPECT_NEAR(byteOf(linked[size_t(channel)]), expected[channel], 1) << "linked shader " << channel;
            EXPECT_NEAR(int((software >> shift) & 0xFF), expected[channel], 1) << "software " << channel;
        }
    }
    context.EndScene();
    // The renderer lets go of the mesh while the mesh still exists; it is destroyed when the test
    // returns.
    R().ReleaseRenderableSource(mesh.get());
}

TEST_F(DynamicShaderConstantsTest, TheAmbientIsRaisedToTheReceiversAndTintedByTheInstance)
{
    Start(true);
    CShaderDescription d;
    d.m_directionalLights = 1;
    CDynamicShader* shader = Shader(d, {{"c_ambient_light", 3}, {"c_dirlight_diffuse", 4}});
    CMeshInstance& instance = Instance(Source());
    instance.m_colorMultiplier[0] = 0.5f;
    CLightReceiver& receiver = Receiver();
    // These three values act as the lowest ambient the instance gets, channel by channel.
    receiver.m_reserved[0] = receiver.m_reserved[1] = receiver.m_reserved[2] = 0.2f;
    m_receiver->AddLocalLight(
        new CAmbientLight(C3DVector(0.4f, 0.1f, 0.0f), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
    Directional(C3DVector(1, 1, 1));
    Mark();
    shader->SetLightConstants(&instance, 0);
    const float s = GetOverbrightMode().m_colorScale;
    const float low = 0.2f * s;
    // Before the overbright scale: red is max(0.4, 0.2) = 0.4 and tinted by 0.5 becomes 0.2; green
    // is raised from 0.1 to 0.2; blue from 0 to 0.2. Only red has a tint other than 1.
    ExpectVec(Register(3), {std::max(0.4f * s, low) * 0.5f, std::max(0.1f * s, low), low, 1}, "ambient");
    // The instance's tint applies to the light slots as well as to the ambient: white light comes
    // out with half its red.
    ExpectVec(Register(4), {0.5f * s, s, s, 1}, "diffuse tinted");
}

TEST_F(DynamicShaderConstantsTest, FogConstants)
{
    Start(true);
    CShaderDescription d;
    d.m_fogMode = 1;
    // The linker may place the fog constant at register 0 like any other.
    CDynamicShader* shader = Shader(d, {{"c_fogconst", 0}});
    CMeshInstance& instance = Instance(Source());
    Mark();
    shader->SetObjectConstants(&instance);
    // Without an environment the constant still has to be usable: floor 0, a distance of 1000000
    // and its inverse. It is written every time, so an earlier object's fog cannot linger in the
    // register.
    ExpectVec(Register(0), {0, 1000000, 0.000001f, 0}, "no environment");

    // An environment with a fog state that was given no parameters must give the same values as no
    // environment at all.
    CFogState& fog = Fog();
    Mark();
    shader->SetObjectConstants(&instance);
    ExpectVec(Register(0), {0, 1000000, 0.000001f, 0}, "fog off");

    CFogParams params;
    params.m_fogDistance = 200.0f;
    params.m_offsetCoefficient = 0.25f;
    fog.SetParams(params);
    Mark();
    shader->SetObjectConstants(&instance);
    // The layout is floor, distance, inverse distance, 0. The expected numbers come from the fog
    // state's own getters, so this checks what is passed on to the shader and not how the fog
    // state works it out.
    ExpectVec(Register(0), {fog.GetFogFloor(), fog.GetFogDistance(), 1.0f / fog.GetFogDistance(), 0},
              "fog on");
    // Makes sure that the inverse compared above was a real one and not the result of dividing by
    // zero.
    EXPECT_GT(fog.GetFogDistance(), 0.0f);
}

TEST_F(DynamicShaderConstantsTest, HeightFogPlaneRunsFromTheLayersBottomToItsTop)
{
    Start(true);
    CShaderDescription d;
    d.m_fogMode = 2;
    CDynamicShader* shader = Shader(d, {{"c_heightfogplane", 20}, {"c_heightfogconst", 21}});
    CMeshInstance& instance = Instance(Source());
    // Raising the instance by 5 separates object space from world space: a plane left in world
    // space would miss both checks below.
    instance.SetLocalTransform(CXForm(C3DVector(0, 0, 5)));
    CFogState& fog = Fog();
    Mark();
    shader->SetObjectConstants(&instance);
    // With fog off both constants are zeros, which the marker shows to have been sent.
    ExpectVec(Register(20), {0, 0, 0, 0}, "plane, fog off");
    ExpectVec(Register(21), {0, 0, 0, 0}, "constant, fog off");

    CFogParams params;
    params.m_useLayeredFog = 1;
    params.m_layerBottom = 0.0f;
    params.m_layerTop = 10.0f;
    fog.SetParams(params);
    shader->SetObjectConstants(&instance);
    // The two conditions fix the plane along z: -5a + b = 1 and 5a + b = 0 give a = -0.1 and b =
    // 0.5.
    Vec4 plane = Register(20);
    // In object space the bottom (world z 0) is at z -5 and gives 1, the top (z 5) gives 0.
    auto at = [&](float z) { return plane[2] * z + plane[3]; };
    EXPECT_NEAR(at(-5.0f), 1.0f, 1e-5f);
    EXPECT_NEAR(at(5.0f), 0.0f, 1e-5f);
    // The tolerance is much finer than elsewhere because an inverse distance is itself a small
    // number.
    EXPECT_NEAR(Register(21)[0], fog.GetInverseFogDistance(), 1e-9f);

    params.m_useLayeredFog = 0;
    fog.SetParams(params);
    shader->SetObjectConstants(&instance);
    // Without a layer the plane is (0, 0, 0, 1), which gives 1 at every point, so the same shader
    // fogs by distance alone. The fog floor then moves into y of the other constant.
    ExpectVec(Register(20), {0, 0, 0, 1}, "plane without height");
    ExpectVec(Register(21), {fog.GetInverseFogDistance(), fog.GetFogFloor(), 0, 0},
              "constant without height");
}

TEST_F(DynamicShaderConstantsTest, ObjectConstantsFollowTheInstance)
{
    Start(true);
    CShaderDescription d;
    d.m_facingMode = 1;
    CDynamicShader* shader = Shader(d, {{"c_worldviewprojection_0", 30},
                                        {"c_worldviewprojection_1", 31},
                                        {"c_worldviewprojection_2", 32},
                                        {"c_worldviewprojection_3", 33},
                                        {"c_offset_const", 34},
                                        {"c_facing_up_vector", 35},
                                        {"c_objectspace_eyeposition", 36},
                                        {"c_decompress_object_scale", 37},
                                        {"c_cubematrix_0", 38},
                                        {"c_alpha_distance", 39},
                                        {"c_refraction_const", 40},
                                        {"c_normaloffset", 41}});
    FeatureSource* source = Source();
    // This factor is expected back as the second component of c_offset_const.
    source->m_compression.m_offsetFactor = 0.25f;
    const float decompression[4] = {1, 2, 3, 4};
    std::copy(decompression, decompression + 4, source->m_compression.m_decompression);
    CMeshInstance& instance = Instance(source);
    // Turned a quarter round z and moved to (1, 2, 3).
    COrientation turn;
    // The rows are the images of the local axes: x goes to y, y to -x, and z stays.
    turn.m_rows[0] = C3DVector(0, 1, 0);
    turn.m_rows[1] = C3DVector(-1, 0, 0);
    turn.m_rows[2] = C3DVector(0, 0, 1);
    instance.SetLocalTransform(CXForm(turn, C3DVector(1, 2, 3)));
    CCamera camera;
    // Straight above the instance: (1, 2, 13) - (1, 2, 3) = (0, 0, 10). The turn round z leaves
    // that vector alone, hence the eye at (0, 0, 10) in object space.
    camera.SetXForm(CXForm(C3DVector(1, 2, 13)));
    R().SetCamera(camera, CBox(C3DVector(0, 0, 0), C3DVector(640, 480, 0)));
    Mark();
    shader->SetObjectConstants(&instance);

    ExpectVec(Register(34), {0.5f, 0.25f, 0, 0}, "c_offset_const");
    ExpectVec(Register(35), {0, 0, 1, 0}, "c_facing_up_vector");
    ExpectVec(Register(36), {0, 0, 10, 1}, "c_objectspace_eyeposition");
    ExpectVec(Register(37), {1, 2, 3, 4}, "c_decompress_object_scale");
    // The row that yields world x from a local point: the x components of the three turned axes,
    // 0, -1 and 0, and then the position's x, 1.
    ExpectVec(Register(38), {0, -1, 0, 1}, "c_cubematrix_0");
    // No distance fade: the base is 1 and the slope 0, so alpha is 1 at any distance.
    ExpectVec(Register(39), {1, 0, 0, 0}, "c_alpha_distance");
    ExpectVec(Register(40), {0, 0, 0, 0}, "c_refraction_const");
    ExpectVec(Register(41), {0, 0, 0, 0}, "c_normaloffset");
    // The world-view-projection rows take a local point where the device's matrices take it.
    CMatrix4x4 product;
    // World times view, then times projection; the first argument receives the product, and the
    // second call reads and writes the same matrix.
    instance.GetWorldXForm().GetMatrix().Multiply(product, R().GetViewMatrix());
    product.Multiply(product, R().GetProjectionMatrix());
    const C4DVector expected = TransformHomogeneous(product, C3DVector(0.5f, -1, 2));
    const Vec4 p{0.5f, -1, 2, 1};
    float clip[4];
    // Each register holds what one clip coordinate needs, so a dot product with the point (w = 1)
    // gives that coordinate. Comparing a transformed point checks the order of the matrices and
    // the transposition together.
    for (uint32_t j = 0; j < 4; ++j)
    {
        Vec4 row = Register(30 + j);
        clip[j] = row[0] * p[0] + row[1] * p[1] + row[2] * p[2] + row[3] * p[3];
    }
    EXPECT_NEAR(clip[0], expected.x, 1e-4f);
    EXPECT_NEAR(clip[1], expected.y, 1e-4f);
    EXPECT_NEAR(clip[2], expected.z, 1e-4f);
    EXPECT_NEAR(clip[3], expected.w, 1e-4f);

    float alpha[4];
    // The constant is a base and a slope, used as base + slope x distance. A fade from 10 to 20
    // gives slope -0.1 and base 2: 2 - 1 = 1 at the start and 2 - 2 = 0 at the end.
    GetAlphaDistanceConstant(true, 10.0f, 20.0f, alpha);
    EXPECT_NEAR(alpha[0] + alpha[1] * 10.0f, 1.0f, 1e-4f);
    EXPECT_NEAR(alpha[0] + alpha[1] * 20.0f, 0.0f, 1e-4f);
    // Equal start and end would divide by zero; the slope is limited to -10000 instead, as if the
    // two were 0.0001 apart.
    GetAlphaDistanceConstant(true, 10.0f, 10.0f, alpha);
    EXPECT_NEAR(alpha[1], -10000.0f, 1e-2f);
}

TEST_F(DynamicShaderConstantsTest, SectionsSharingABonePaletteSendTheBonesOnce)
{
    Start(true);
    CShaderDescription d;
    d.m_bones = 2;
    // The texture transform rows are placed at 80 and 81, well clear of the bones, which begin at
    // register 0.
    CDynamicShader* shader = Shader(d, {{"c_uvxform_0", 80}, {"c_uvxform_1", 81}});
    ASSERT_EQ(shader->GetBonesPerPalette(), 25);
    FeatureSource* source = Source();
    source->SetGeometry(new PaletteGeometry(), true);
    CMeshInstance& instance = Instance(source);
    Mark();
    shader->SetObjectConstants(&instance);
    shader->SetSectionState(&instance, 0, nullptr);
    // Each bone takes three registers, so three entries fill c0 to c8 and c9 stays untouched. The
    // space after the number in the search text keeps "c8 " from matching c80.
    EXPECT_EQ(Count("SetVertexShaderConstantF c0 "), 1u);
    EXPECT_EQ(Count("SetVertexShaderConstantF c8 "), 1u); // the palette's three entries
    EXPECT_EQ(Count("SetVertexShaderConstantF c9 "), 0u);
    ExpectVec(Register(0), {1, 0, 0, 0}, "an entry without a node is the identity");
    // Section 1 uses palette 0 as well, so the count of writes to c0 does not move.
    shader->SetSectionState(&instance, 1, nullptr);
    EXPECT_EQ(Count("SetVertexShaderConstantF c0 "), 1u);
    // Section 2 uses palette 1, so the bones go out again and the shader remembers palette 1 as
    // the last one sent.
    shader->SetSectionState(&instance, 2, nullptr);
    EXPECT_EQ(Count("SetVertexShaderConstantF c0 "), 2u);
    EXPECT_EQ(shader->GetLastBonePalette(), 1);
    // A new object starts over.
    shader->SetObjectConstants(&instance);
    // Resetting the remembered palette matters because the next object may have the same palette
    // number with other bones behind it. Section 2 then sends its bones once more although palette
    // 1 was the last one used.
    EXPECT_EQ(shader->GetLastBonePalette(), -1);
    shader->SetSectionState(&instance, 2, nullptr);
    EXPECT_EQ(Count("SetVertexShaderConstantF c0 "), 3u);
    // Without a texture transform the rows are the identity.
    ExpectVec(Register(80), {1, 0, 0, 0}, "c_uvxform_0");
    ExpectVec(Register(81), {0, 1, 0, 0}, "c_uvxform_1");

    // Without palettes the first bone is the identity every time.
    source->SetGeometry(new FeatureGeometry(), true);
    // The log is emptied so that the count below starts from zero.
    platform::GetRecordingLog().clear();
    shader->SetSectionState(&instance, 0, nullptr);
    shader->SetSectionState(&instance, 0, nullptr);
    // "0 0 1 0" in c2 is the third row of the identity. Two calls give two writes: the once-only
    // rule hangs on a palette number, and here there is none to remember.
    EXPECT_EQ(Count("SetVertexShaderConstantF c2 0 0 1 0"), 2u);
}

TEST_F(DynamicShaderConstantsTest, RefractionTakesTheRegionsValuesAndMaterial)
{
    Start(true);
    CShaderDescription d;
    d.m_refraction = 1;
    d.m_directionalLights = d.m_pointLights = 1;
    CDynamicShader* shader = Shader(d, {{"c_refraction_const", 12}});
    FeatureSource* source = Source();
    // Kept for the second half of the test, where it is the section's own material on stage 0.
    CMaterial* sectionMaterial = source->AddMaterial(0, false);
    CMeshInstance& instance = Instance(source);
    m_environment = std::make_unique<CEnvironmentContext>();
    m_environment->m_reflectionManager = new CReflectionManager();
    // Two regions, of which only number 1 is given values, so a lookup that ignored the instance's
    // number and took the first would show. The size also makes 5 an index out of range for the
    // last case.
    m_environment->m_reflectionManager->m_refractionRegions.resize(2);
    CRefractionRegion& region = m_environment->m_reflectionManager->m_refractionRegions[1];
    region.m_edgeFactor = 0.2f;
    region.m_eyeFactor = 0.6f;
    R().SetEnvironmentContext(m_environment.get());

    struct Case
    {
        const char* name;
        uint32_t sourceFlags;
        int32_t region;
        Vec4 expected;
    };
    // When refraction applies, y and z are the region's edge and eye factors and w is 1. If the
    // source lacks the flag, the instance has no region (-1) or the index is past the end, all
    // four are 0.
    const Case cases[] = {
        {"a refracting source in region 1", SOURCE_FLAG_REFRACTION, 1, {0.75f, 0.2f, 0.6f, 1}},
        {"a source without refraction", 0, 1, {0, 0, 0, 0}},
        {"an instance outside every region", SOURCE_FLAG_REFRACTION, -1, {0, 0, 0, 0}},
        {"a region the manager does not keep", SOURCE_FLAG_REFRACTION, 5, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        source->m_flags = c.sourceFlags;
        instance.m_refractionMap = c.region;
        // One instance and one shader serve all cases, so the marker is renewed to prove that the
        // zeros are sent and are not left over.
        Mark();
        shader->SetObjectConstants(&instance);
        ExpectVec(Register(12), c.expected, "c_refraction_const");
    }

    // Stage 0 takes the environment's refraction material only for a refracting source.
    m_environment->m_reflectionManager->m_refractionMaterial = std::make_unique<CMaterial>();
    CMaterial* refraction = m_environment->m_reflectionManager->m_refractionMaterial.get();
    source->m_flags = SOURCE_FLAG_REFRACTION;
    // An amount other than full opacity, so that the copy into the refraction material can be
    // seen.
    sectionMaterial->SetOpacity(0.75f);
    shader->SetSectionState(&instance, 0, sectionMaterial);
    // SetStageMaterial returns false when the stage already holds the material given, so a false
    // result here tells what SetSectionState put there.
    EXPECT_FALSE(R().SetStageMaterial(0, refraction)) << "stage 0 holds the refraction material";
    EXPECT_FLOAT_EQ(refraction->m_opacity, 0.75f) << "given the section material's reflection amount";
    // With the flag gone the next call must swap the section's own material back in, although the
    // environment still has a refraction material.
    source->m_flags = 0;
    shader->SetSectionState(&instance, 0, sectionMaterial);
    EXPECT_FALSE(R().SetStageMaterial(0, sectionMaterial)) << "stage 0 holds the section's material";
    // The renderer lets go of the environment before TearDown destroys it.
    R().SetEnvironmentContext(nullptr);
}

namespace
{

// A turn of a quarter round z: x goes to y, y to -x.
COrientation QuarterTurn()
{
    return COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
}

// Speed 2, period 4, slope 0.1, the offset vectors x and y.
CWarpParameters WaveBlock()
{
    // m_inversePeriod must be the reciprocal of m_wavePeriod, 1 / 4 = 0.25; both are stored and
    // the wave constants use both. The phases and their time are left for each test to set.
    CWarpParameters block;
    block.m_waveSpeed = 2.0f;
    block.m_wavePeriod = 4.0f;
    block.m_inversePeriod = 0.25f;
    block.m_maxSlope = 0.1f;
    block.m_direction1 = C3DVector(1, 0, 0);
    block.m_direction2 = C3DVector(0, 1, 0);
    return block;
}

// Wave 0 runs along x (scale 2, weight 1); wave 1 along y (scale 1, weight 0.5).
void TwoWaves(CWindWave (&waves)[2])
{
    // m_inverseScale is the reciprocal of m_scale and set by hand for both waves. Wave 0 keeps its
    // default orientation; wave 1 is turned so that its first row, the direction it runs in, is
    // (0, 1, 0).
    waves[0].m_scale = 2.0f;
    waves[0].m_inverseScale = 0.5f;
    waves[0].m_weight = 1.0f;
    waves[1].m_transform.m_orientation = QuarterTurn();
    waves[1].m_scale = 1.0f;
    waves[1].m_inverseScale = 1.0f;
    waves[1].m_weight = 0.5f;
}

} // namespace

// Worked by hand for an instance turned a quarter round z at (3, 1, 0) with wave factor 2, half a
// second after the phases (0.75, 0.1) were last advanced:
// wave 0: phase 0.75 + 2 x 2 x 0.25 x 0.5 = 1.25 -> 0.25; d = (0, -1, 0); A = 0.5, B = 2;
//   ref.w = frac(3 / 2 + 0.25) = 0.75; x turned by the instance and back is x again, times
//   1 x 0.1 x 2 x 2 x 2.5 = 1.
// wave 1: phase 0.1 + 1 x 2 x 0.25 x 0.5 = 0.35; d = (1, 0, 0); A = 0.25, B = 4;
//   ref.w = frac(1 / 4 + 0.35) = 0.6; y turned by the instance is -x, by the wave -y, back in object
//   space -x, times 0.5 x 0.1 x 4 x 2 x 2.5 = 1.
TEST_F(DynamicShaderConstantsTest, WaveConstantsMatchTheHandWorkedCase)
{
    CWarpParameters block = WaveBlock();
    block.m_phases[0] = 0.75f;
    block.m_phases[1] = 0.1f;
    // The calls below ask for time 1.5, so half a second passes in the first one.
    block.m_phaseTime = 1.0;
    CWindWave waves[2];
    TwoWaves(waves);
    const CXForm world(QuarterTurn(), C3DVector(3, 1, 0));
    // In the order the function fills its output: ref, amt and dir of wave 0, then the same of
    // wave 1. ref.xyz is d times A, so (0, -1, 0) x 0.5 = (0, -0.5, 0), and dir.w is A itself.
    const Vec4 expected[6] = {{0, -0.5f, 0, 0.75f}, {1, 0, 0, 0},  {0, -1, 0, 0.5f},
                              {0.25f, 0, 0, 0.6f},  {-1, 0, 0, 0}, {1, 0, 0, 0.25f}};
    const char* names[6] = {"ref1", "amt1", "dir1", "ref2", "amt2", "dir2"};
    // The second call at the same world time leaves the phases alone.
    for (int call = 0; call < 2; ++call)
    {
        // The first call advances the phases and stores the time. The second finds no time passed,
        // so it must give the same constants and not advance a second time.
        SCOPED_TRACE(call);
        float out[6][4];
        ComputeWaveWarpConstants(block, waves, 1.5, world, 2.0f, out);
        for (int i = 0; i < 6; ++i)
            ExpectVec({out[i][0], out[i][1], out[i][2], out[i][3]}, expected[i], names[i]);
        EXPECT_NEAR(block.m_phases[0], 0.25f, 1e-6f);
        EXPECT_NEAR(block.m_phases[1], 0.35f, 1e-6f);
        EXPECT_EQ(block.m_phaseTime, 1.5);
    }

    // Going back in time keeps the sign: the part after the integer is taken toward zero.
    float out[6][4];
    // From 1.5 back to 0 is -1.5 seconds. Wave 0 moves by 2 x 2 x 0.25 = 1 a second and wave 1 by
    // half that, hence the -1.5 and -0.75 below.
    ComputeWaveWarpConstants(block, waves, 0.0, world, 2.0f, out);
    EXPECT_NEAR(block.m_phases[0], -0.25f, 1e-6f) << "0.25 - 1.5 = -1.25";
    EXPECT_NEAR(block.m_phases[1], -0.4f, 1e-6f) << "0.35 - 0.75";
    EXPECT_NEAR(out[0][3], 0.25f, 1e-5f) << "frac(1.5 - 0.25)";

    // A wave without a length has no place term rather than a division by zero.
    CWarpParameters flat = WaveBlock();
    // Period and inverse are both set to zero, so the wave length worked from them is zero for
    // both waves.
    flat.m_wavePeriod = flat.m_inversePeriod = 0.0f;
    ComputeWaveWarpConstants(flat, waves, 1.0, world, 1.0f, out);
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(std::isfinite(out[i][c])) << names[i] << " [" << c << "]";
}

// Worked by hand for an instance turned a quarter round z and scaled by 2 (rows (0, 2, 0), (-2, 0, 0),
// (0, 0, 2)), wave factor 2, phases (0.5, -0.25) current; offset vectors (0, 1, 1) and y.
// wave 0 along z (its rows z, y, -x; scale 2): d = (0, 0, 2); A = 0.5, B = 2; ref.w = frac(p.z / 2
//   + 0.5); (0, 1, 1) into the world (-2, 0, 2), by the wave (-2, 0, -2), back (0, 4, -4), times
//   1 x 0.1 x 2 x 2 x 2.5 = 1.
// wave 1 along y (scale 1, weight 0.5): d = (2, 0, 0); A = 0.25, B = 4; ref.w = frac(p.y / 4 - 0.25);
//   y into the world (-2, 0, 0), by the wave (0, -2, 0), back (-4, 0, 0), times 0.5 x 0.1 x 4 x 2 x
//   2.5 = 1.
TEST_F(DynamicShaderConstantsTest, WaveConstantsOfATurnedScaledInstance)
{
    struct Case
    {
        const char* name;
        C3DVector position;
        // Replaces wave 0's inverse scale only. At 0 its length B is zero, so the place term and
        // the amount vanish, while d and A, which come from m_scale, stay as they were.
        float inverseScale0;
        Vec4 expected[6];
    };
    // For the first case: z gives 0.5 / 2 + 0.5 = 0.75 and y gives -2 / 4 - 0.25 = -0.75, where
    // the sign is kept. In the last case y gives 2.5e9 - 0.25; the part after the integer is 0.75,
    // which a float of that size could not hold, so the sum needs double precision.
    const Case cases[] = {
        {"at (4, -2, 0.5)",
         C3DVector(4, -2, 0.5f),
         0.5f,
         {{0, 0, 1, 0.75f},
          {0, 4, -4, 0},
          {0, 0, 2, 0.5f},
          {0.5f, 0, 0, -0.75f},
          {-4, 0, 0, 0},
          {2, 0, 0, 0.25f}}},
        // No length: no place term and no sway for that wave alone.
        {"wave 0 without a length",
         C3DVector(4, -2, 0.5f),
         0.0f,
         {{0, 0, 1, 0.5f},
          {0, 0, 0, 0},
          {0, 0, 2, 0.5f},
          {0.5f, 0, 0, -0.75f},
          {-4, 0, 0, 0},
          {2, 0, 0, 0.25f}}},
        // 2.5e9 - 0.25 is past any 32-bit whole number.
        {"far along wave 1",
         C3DVector(4, 1e10f, 0.5f),
         0.5f,
         {{0, 0, 1, 0.75f},
          {0, 4, -4, 0},
          {0, 0, 2, 0.5f},
          {0.5f, 0, 0, 0.75f},
          {-4, 0, 0, 0},
          {2, 0, 0, 0.25f}}},
    };
    const char* names[6] = {"ref1", "amt1", "dir1", "ref2", "amt2", "dir2"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CWarpParameters block = WaveBlock();
        block.m_direction1 = C3DVector(0, 1, 1);
        block.m_phases[0] = 0.5f;
        block.m_phases[1] = -0.25f;
        // The same time as the call below, so no time passes and the phases are used exactly as
        // set.
        block.m_phaseTime = 1.0;
        CWindWave waves[2];
        TwoWaves(waves);
        // The rows are z, y and -x: the wave runs along world z.
        waves[0].m_transform.m_orientation =
            COrientation(C3DVector(0, 0, 1), C3DVector(0, 1, 0), C3DVector(-1, 0, 0));
        waves[0].m_inverseScale = c.inverseScale0;
        // The scale of 2 sits in the rows. It is not divided out when turning back into object
        // space, which is why d has length 2 and the amounts have length 4.
        const CXForm world(COrientation(C3DVector(0, 2, 0), C3DVector(-2, 0, 0), C3DVector(0, 0, 2)),
                           c.position);
        float out[6][4];
        ComputeWaveWarpConstants(block, waves, 1.0, world, 2.0f, out);
        for (int i = 0; i < 6; ++i)
            ExpectVec({out[i][0], out[i][1], out[i][2], out[i][3]}, c.expected[i], names[i]);
    }
}

// The constants are worked four lanes at a time; each must be what the scalar turns, dot products
// and truncation give, to the bit, for any turn, scale, mirror and place.
TEST_F(DynamicShaderConstantsTest, WaveConstantsAreWhatTheScalarTurnsGive)
{
    // A fixed seed gives the same sequence of numbers on every run, so a failing case number can
    // be run again.
    uint32_t seed = 12345u;
    auto next = [&seed](float range)
    {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits, which a float holds exactly, divided by 2^23 give 0 up to just under 2;
        // less 1 and times range, the result lies from -range up to but not including +range.
        return (float(seed >> 8) / 8388608.0f - 1.0f) * range;
    };
    auto vector = [&next](float range) { return C3DVector(next(range), next(range), next(range)); };
    auto turn = [&next, &vector](float scale)
    {
        C3DVector axis = vector(1.0f);
        axis.Normalize();
        COrientation orientation;
        orientation.SetAxisAngle(axis, next(3.0f));
        // Scaling after the turn is set gives a uniform scale; the negative value in the list
        // below makes a mirror.
        for (C3DVector& row : orientation.m_rows)
            row = row * scale;
        return orientation;
    };
    const float scales[] = {1.0f, 2.5f, -1.0f, 0.01f};
    const float reaches[] = {10.0f, 1e6f, 1e10f};
    // The four scales and three reaches cycle at different lengths, so every pairing comes up, 20
    // times each.
    for (int i = 0; i < 240; ++i)
    {
        CWarpParameters block = WaveBlock();
        block.m_direction1 = vector(1.0f);
        block.m_direction2 = vector(1.0f);
        block.m_phases[0] = next(1.0f);
        block.m_phases[1] = next(1.0f);
        CWindWave waves[2];
        for (CWindWave& wave : waves)
        {
            wave.m_transform.m_orientation = turn(1.0f);
            wave.m_scale = next(3.0f);
            // Every eleventh case has waves without a length. Otherwise scale and inverse scale
            // are drawn apart and are not reciprocals, so using one in place of the other would
            // show.
            wave.m_inverseScale = i % 11 == 0 ? 0.0f : next(3.0f);
            wave.m_weight = next(1.0f);
        }
        const CXForm world(turn(scales[i % 4]), vector(reaches[i % 3]));
        const float factor = next(4.0f);
        float out[6][4];
        ComputeWaveWarpConstants(block, waves, 0.0, world, factor, out);

        const COrientation& r = world.m_orientation;
        const C3DVector* offsets[2] = {&block.m_direction1, &block.m_direction2};
        for (int w = 0; w < 2; ++w)
        {
            const CWindWave& wave = waves[w];
            const C3DVector& direction = wave.m_transform.m_orientation.m_rows[0];
            const C3DVector d = r.InverseRotateVector(direction);
            const float a = wave.m_scale * block.m_inversePeriod;
            const float b = wave.m_inverseScale * block.m_wavePeriod;
            // The division is done in double: at a reach of 1e10 a float has no fraction left, and
            // ref.w would be lost. A zero length gives no place term at all.
            const double along = b != 0.0f ? double(direction.Dot(world.m_position)) / b : 0.0;
            // The phase is read from the block after the call, so it is the one the function left
            // there.
            const double place = along + block.m_phases[w];
            // The offset goes into the world, is turned by the wave and comes back into object
            // space. The factors are multiplied together first and in this order, since another
            // grouping could round differently and break the match to the bit.
            const C3DVector v = r.InverseRotateVector(wave.m_transform.m_orientation.RotateVector(
                                    r.RotateVector(*offsets[w]))) *
                                (wave.m_weight * block.m_maxSlope * b * factor * 2.5f);
            const float expected[3][4] = {{d.x * a, d.y * a, d.z * a, float(place - std::trunc(place))},
                                          {v.x, v.y, v.z, 0.0f},
                                          {d.x, d.y, d.z, a}};
            // Comparing bits is stricter than comparing values: 0 and -0 count as different. The
            // first mismatch ends the test.
            for (int row = 0; row < 3; ++row)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(std::bit_cast<uint32_t>(out[3 * w + row][c]),
                              std::bit_cast<uint32_t>(expected[row][c]))
                        << "case " << i << " constant " << 3 * w + row << " [" << c
                        << "]: " << out[3 * w + row][c] << " against " << expected[row][c];
        }
    }
}

// Through the registers: the weather's waves reach a source with wave data; a source without it,
// drawn next with the same shader, gets zeros, and so does everything without a weather object.
TEST_F(DynamicShaderConstantsTest, WaveRegistersCarryTheWavesOrZeros)
{
    Start(true);
    CShaderDescription d;
    d.m_waveWarp = 1;
    CDynamicShader* shader = Shader(d, {{"c_wavewarp_ref1", 50},
                                        {"c_wavewarp_amt1", 51},
                                        {"c_wavewarp_dir1", 52},
                                        {"c_wavewarp_ref2", 53},
                                        {"c_wavewarp_amt2", 54},
                                        {"c_wavewarp_dir2", 55}});
    FeatureSource* waving = Source();
    // The source gets its own copy of the block, with the same values as the copy the expectation
    // is worked from.
    waving->SetWarpParameters(std::make_unique<CWarpParameters>(WaveBlock()));
    FeatureSource* still = Source();

    // Static because the seam takes a plain function: the lambda that returns the waves can
    // capture nothing.
    static CWindWave s_waves[2];
    TwoWaves(s_waves);
    CAnimSeams& seams = GetAnimSeams();
    // The seams are shared by the whole program, so the former function is kept and put back at
    // the end.
    const auto previous = seams.weather.GetWaves;
    seams.weather.GetWaves = [](CWeatherManager*) -> const CWindWave* { return s_waves; };
    // The seam is all the renderer asks of the weather object.
    int weatherObject = 0;
    m_environment = std::make_unique<CEnvironmentContext>();
    m_environment->m_weather = reinterpret_cast<CWeatherManager*>(&weatherObject);
    R().SetEnvironmentContext(m_environment.get());

    CMeshInstance& instance = Instance(waving);
    instance.SetLocalTransform(CXForm(QuarterTurn(), C3DVector(3, 1, 0)));
    // The instance's shader parameter is the wave factor, the 2 passed to ComputeWaveWarpConstants
    // below.
    instance.m_shaderParameter = 2.0f;
    Mark();
    shader->SetObjectConstants(&instance);
    // A block of its own, since the computation may advance the phases of the block it is given.
    CWarpParameters copy = WaveBlock();
    float expected[6][4];
    ComputeWaveWarpConstants(copy, s_waves, 0.0, instance.GetWorldXForm(), 2.0f, expected);
    for (uint32_t i = 0; i < 6; ++i)
        ExpectVec(Register(50 + i), {expected[i][0], expected[i][1], expected[i][2], expected[i][3]},
                  "waves");
    // Without this the comparison above would also pass if both sides were zeros.
    EXPECT_NE(Register(51)[0], 0.0f);

    struct Case
    {
        const char* name;
        CRenderableSource* source;
        bool weather;
    };
    const Case cases[] = {
        {"a source without wave data", still, true},
        {"no weather object", waving, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The weather is put back and a waving source drawn first, so that the registers hold
        // waves for the second draw to clear. No Mark is needed, since those waves serve as the
        // marker.
        m_environment->m_weather = reinterpret_cast<CWeatherManager*>(&weatherObject);
        shader->SetObjectConstants(&Instance(waving));
        EXPECT_NE(Register(51)[0], 0.0f) << "the draw before moves";
        if (!c.weather)
            m_environment->m_weather = nullptr;
        // Replaces the waving instance while the shader stays the same, so a shader that skipped
        // its wave constants would leave the old waves in place.
        CMeshInstance& next = Instance(c.source);
        shader->SetObjectConstants(&next);
        for (uint32_t i = 0; i < 6; ++i)
            ExpectVec(Register(50 + i), {0, 0, 0, 0}, "zeros, never what the last draw left");
    }
    // Pointer to the local cleared, seam restored, environment detached, all before the locals and
    // the fixture's environment are destroyed.
    m_environment->m_weather = nullptr;
    seams.weather.GetWaves = previous;
    R().SetEnvironmentContext(nullptr);
}

// Each wave constant the shader reads lands at its own register whatever order the registers come
// in (the linker gives ref1, ref2, amt1, amt2 side by side and no dir), and nothing around them moves.
TEST_F(DynamicShaderConstantsTest, WaveConstantsLandAtTheirRegistersInAnyLayout)
{
    Start(true);
    struct Case
    {
        const char* name;
        // The order matches the rows of the computed constants, so one index i serves the
        // register, the name and the expected row.
        int32_t registers[6]; // ref1, amt1, dir1, ref2, amt2, dir2; -1 not read
    };
    const Case cases[] = {
        {"as the linker places them", {40, 42, -1, 41, 43, -1}},
        {"all six in order", {40, 41, 42, 43, 44, 45}},
        {"apart", {40, 42, -1, 45, 47, -1}},
    };
    static CWindWave s_waves[2];
    TwoWaves(s_waves);
    CAnimSeams& seams = GetAnimSeams();
    const auto previous = seams.weather.GetWaves;
    seams.weather.GetWaves = [](CWeatherManager*) -> const CWindWave* { return s_waves; };
    int weatherObject = 0;
    m_environment = std::make_unique<CEnvironmentContext>();
    m_environment->m_weather = reinterpret_cast<CWeatherManager*>(&weatherObject);
    R().SetEnvironmentContext(m_environment.get());
    FeatureSource* waving = Source();
    waving->SetWarpParameters(std::make_unique<CWarpParameters>(WaveBlock()));
    const char* names[6] = {"c_wavewarp_ref1", "c_wavewarp_amt1", "c_wavewarp_dir1",
                            "c_wavewarp_ref2", "c_wavewarp_amt2", "c_wavewarp_dir2"};
    uint32_t lights = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Shader only adds entries, so without this a constant marked -1 here would keep its
        // register from the case before.
        m_linker.registers.clear();
        std::map<std::string, int32_t> layout;
        // A constant with -1 is left out of the layout, and the shader then has no register for
        // it.
        for (int i = 0; i < 6; ++i)
            if (c.registers[i] >= 0)
                layout[names[i]] = c.registers[i];
        CShaderDescription d;
        d.m_waveWarp = 1;
        d.m_pointLights = lights++; // a shader (and cache file) of its own
        CDynamicShader* shader = Shader(d, layout);
        CMeshInstance& instance = Instance(waving);
        instance.SetLocalTransform(CXForm(QuarterTurn(), C3DVector(3, 1, 0)));
        instance.m_shaderParameter = 2.0f;
        Mark();
        shader->SetObjectConstants(&instance);
        CWarpParameters copy = WaveBlock();
        float expected[6][4];
        ComputeWaveWarpConstants(copy, s_waves, 0.0, instance.GetWorldXForm(), 2.0f, expected);
        // One flag for each register that Mark fills; the flagged ones are excused from the marker
        // check below.
        bool wave[96] = {};
        for (int i = 0; i < 6; ++i)
            if (c.registers[i] >= 0)
            {
                wave[c.registers[i]] = true;
                ExpectVec(Register(uint32_t(c.registers[i])),
                          {expected[i][0], expected[i][1], expected[i][2], expected[i][3]}, names[i]);
            }
        // The layouts use registers from 40 to 47. Looking from 38 to 49 covers two on either side
        // as well as the gaps, where a block write that ran across them would wipe out the 99s.
        for (uint32_t reg = 38; reg < 50; ++reg)
            if (!wave[reg])
                ExpectVec(Register(reg), {99, 99, 99, 99}, "a register between or beside them");
    }
    // The same clean-up as in the test above: the environment must not keep the address of a
    // local, and the seam must not keep returning these waves.
    m_environment->m_weather = nullptr;
    seams.weather.GetWaves = previous;
    R().SetEnvironmentContext(nullptr);
}
