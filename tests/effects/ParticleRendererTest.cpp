// The renderer modules without a device: their records as the editor shows them, the prototypes
// against the class table, the frame rule, the motion blur's history length and trail scratch
// (with the limits on what a file may ask for), and the quads the renderers hand a transforming
// rasterizer, including hostile records that must stay bounded.
#include "ModuleFixture.h"
#include "ModuleRecordRows.h"

#include "core/Camera.h"
#include "effects/ParticleRenderers.h"
#include "render/SceneDrawContext.h"

#include <cmath>
#include <limits>

using test::F;
using test::MemberRow;
using test::ModuleFixture;
using test::ParticleFixture;
using test::SchemaRow;
using test::VectorRow;

namespace
{

const MemberRow MEMBERS[] = {
    {"FixedDirectionRenderer", "OrientType", "OrientType", 0, 0,
     "Coordinate system to use for the left and up vectors. "},
    {"FixedDirectionRenderer", "LeftVectorFacingCamera", "Boolean", 0, 0,
     "True to set the left vector to face the camera. (i.e. if the up vector is the World Up, then we can do "
     "grass-like effects if the left vector is facing the camera. "},
    {"FixedDirectionRenderer", "UpVector", "3DVector", F(0.0f), 0, "Direction from down to up of the sprite. "},
    {"FixedDirectionRenderer", "LeftVector", "3DVector", F(1.0f), 0,
     "Direction from right to left of the sprite. "},
    {"DirectedRenderer", "OrientType", "OrientType", 1, 0,
     "Coordinate system to use for the left and up vectors. "},
    {"DirectedRenderer", "PlaneDirection", "3DVector", F(1.0f), 0,
     "Perpendicular direction to the render plane (relative to the orient coordinate system)."},
    {"MotionBlurRenderer", "RenderAsStreak", "Boolean", 1, 0,
     "True to render as a single stretched particle, false to render multiple segments. "},
    {"MotionBlurRenderer", "CameraBlur", "Boolean", 0, 0, "Blur the motion relative to camera movement. "},
    {"MotionBlurRenderer", "LockTailPos", "Boolean", 0, 0,
     "Lock the tail position to the particles initial position. "},
    {"MotionBlurRenderer", "StreakDelay", "Number", F(0.5f), 0,
     "Time between the beginning and end of the streak. "},
    {"MotionBlurRenderer", "SegmentSpacing", "Number", F(0.5f), 0,
     "Spacing between segments if we are using segment render. "},
    {"MotionBlurRenderer", "MaxSegments", "Integer", 3, 0, "Max segments to use per sprite. "},
    {"MotionBlurRenderer", "TailColor", "Color", 0xFFFFFFFFu, 0, "Optional color of the tail of the sprite."},
    {"MotionBlurRenderer", "UseTailColor", "Boolean", 0, 0, "True to change the tail color. "},
    {"MotionBlurRenderer", "HeadColor", "Color", 0xFFFFFFFFu, 0, "Optional color of the head of the sprite."},
    {"MotionBlurRenderer", "UseHeadColor", "Boolean", 0, 0, "True to change the head color. "},
    {"MotionBlurRenderer", "UniformFade", "Boolean", 0, 0,
     "True to uniformly fade segments between the head and the tail color. "},
};

const SchemaRow SCHEMAS[] = {
    {"FixedDirectionRenderer", "class CFixedDirectedRendererParamDef",
     "Specify and orientation and direction to render the particles with.", 4},
    {"DirectedRenderer", "class CDirectedRendererParamDef",
     "Particles render in the direction of their world velocity", 2},
    {"MotionBlurRenderer", "class CMotionBlurRendererParamDef",
     "Enable different types of motion blur effects.", 11},
};

} // namespace

TEST_F(ParticleFixture, RendererRecordsHaveTheirMembersDefaultsAndHelpTexts)
{
    ASSERT_NO_FATAL_FAILURE(test::ExpectSchemas(SCHEMAS));
    ASSERT_NO_FATAL_FAILURE(test::ExpectMembers(MEMBERS));
    // Vector defaults at the offsets the renderers read.
    const VectorRow vectors[] = {
        {"FixedDirectionRenderer", fixed_direction::UP_VECTOR, {0, 1.0f, 0}},
        {"FixedDirectionRenderer", fixed_direction::LEFT_VECTOR, {1.0f, 0, 0}},
        {"DirectedRenderer", directed_renderer::PLANE_DIRECTION, {1.0f, 0, 0}},
    };
    test::ExpectVectorDefaults(vectors);
    auto* blur = dynamic_cast<CMultiParamDef*>(FindParamDef("MotionBlurRenderer"));
    EXPECT_EQ(blur->GetMember(blur->FindMember("UniformFade"))->m_offset, motion_blur::UNIFORM_FADE);
    for (const char* name : {"FixedDirectionRenderer", "DirectedRenderer"})
    {
        auto* schema = dynamic_cast<CMultiParamDef*>(FindParamDef(name));
        auto* type = dynamic_cast<const CEnumParamDef*>(schema->GetMember(0)->m_definition);
        ASSERT_NE(type, nullptr);
        ASSERT_EQ(type->GetValueCount(), 3);
        EXPECT_STREQ(type->GetValueName(0), "World");
        EXPECT_STREQ(type->GetValueName(1), "Camera");
        EXPECT_STREQ(type->GetValueName(2), "Object");
    }
    // The enumeration belongs to the records, not to the registry.
    EXPECT_EQ(FindParamDef("OrientType"), nullptr);
    // Read from text by value name.
    auto* fixed = dynamic_cast<CMultiParamDef*>(FindParamDef("FixedDirectionRenderer"));
    void* record = fixed->NewInstance();
    fixed->ReadText(record, "OrientType = Object\r\nUpVector = (0,0,1)\r\n");
    EXPECT_EQ(LoadParamField<int32_t>(record, fixed_direction::ORIENT_TYPE), PARTICLE_ORIENT_OBJECT);
    EXPECT_EQ(LoadParamField<C3DVector>(record, fixed_direction::UP_VECTOR).z, 1.0f);
    fixed->DeleteInstance(&record);
}

TEST_F(ParticleFixture, RendererPrototypesMatchTheClassTable)
{
    CParticleManager* manager = GetParticleManager();
    const char* schemas[] = {nullptr, "FixedDirectionRenderer", "DirectedRenderer", "MotionBlurRenderer"};
    for (int32_t i = MODULE_INDEX_STANDARD_RENDERER; i < PARTICLE_MODULE_COUNT; ++i)
    {
        const char* schema = schemas[i - MODULE_INDEX_STANDARD_RENDERER];
        ASSERT_NO_FATAL_FAILURE(test::ExpectPrototypeMatchesClass(i, schema ? FindParamDef(schema) : nullptr));
    }
    EXPECT_NE(dynamic_cast<CStandardSpriteRenderer*>(manager->GetModulePrototype(15)), nullptr);
    EXPECT_NE(dynamic_cast<CMotionBlurRenderer*>(manager->GetModulePrototype(18)), nullptr);
}

TEST(ParticleFrame, OneFrameSlotsAndLife)
{
    struct Case
    {
        int32_t frames;
        bool animate;
        float life;
        int32_t index;
        int32_t frame;
    };
    const float tiny = std::numeric_limits<float>::denorm_min();
    const Case cases[] = {
        {1, true, 0.2f, 5, 0},          {1, false, 0.2f, 5, 0}, // one frame: always the first
        {3, false, 1.0f, 0, 0},         {3, false, 1.0f, 1, 1},
        {3, false, 1.0f, 2, 2},         {3, false, 1.0f, 3, 0},
        {3, true, 1.0f, 2, 0},          {3, true, 0.5f, 0, 1},
        {3, true, 0.3f, 0, 2},          {4, true, 0.25f, 9, 3},
        {3, true, tiny, 0, 2}, // (1 - life) rounds to 1: still the last frame
        {3, true, std::nanf(""), 0, 0}, {3, true, 7.0f, 0, 0},
        {3, false, 1.0f, -4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseParticleFrame(c.frames, c.animate, c.life, c.index), c.frame)
            << c.frames << " frames, animate " << c.animate << ", life " << c.life << ", index " << c.index;
}

TEST(MotionBlurLimits, HistoryAndSegmentsStayWithinTheirLimits)
{
    struct HistoryCase
    {
        float delay;
        float tick;
        int32_t length;
        bool logged;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const HistoryCase histories[] = {
        {0.5f, 0.032f, 16, false},        {0.5f, 0.5f, 1, false},    {0.51f, 0.5f, 2, false},
        {0.0f, 0.032f, 1, false},         {-3.0f, 0.032f, 1, false}, {1e9f, 0.032f, 1024, true},
        {inf, 0.032f, 1024, true},        {0.5f, 0.0f, 1024, true},  {0.0f, 0.0f, 1, true},
        {std::nanf(""), 0.032f, 1, true},
    };
    for (const HistoryCase& c : histories)
    {
        test::LogCapture log;
        EXPECT_EQ(CMotionBlurRenderer::ComputeHistoryLength(c.delay, c.tick), c.length)
            << c.delay << " / " << c.tick;
        EXPECT_EQ(log.Contains("CMotionBlurRenderer"), c.logged) << c.delay << " / " << c.tick;
    }
    struct SegmentCase
    {
        int32_t wanted;
        int32_t count;
        bool logged;
    };
    const SegmentCase segments[] = {
        {3, 3, false},           {0, 0, false}, {256, 256, false},          {257, 256, true},
        {2000000000, 256, true}, {-1, 0, true}, {-2147483647 - 1, 0, true},
    };
    for (const SegmentCase& c : segments)
    {
        test::LogCapture log;
        EXPECT_EQ(CMotionBlurRenderer::ComputeSegmentCount(c.wanted), c.count) << c.wanted;
        EXPECT_EQ(log.Contains("CMotionBlurRenderer"), c.logged) << c.wanted;
    }
}

namespace
{

// A transforming rasterizer that keeps the quads it is given (hardware path) and draws nothing.
class QuadRecorder : public CRasterizerInterface
{
public:
    struct Quad
    {
        C3DVector corners[4];
        uint32_t colors[4];
        CMaterial* material;
        C3DVector Centre() const { return (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f; }
    };

    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info;
        info.m_width = 640;
        info.m_height = 480;
        return info;
    }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    bool HasHardwareTransform() override { return true; }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t, CMaterial*, CMaterial*,
                             float) override
    {
    }
    void AddQuad(const CQuadVertex* vertices, CMaterial* material, CMaterial*) override
    {
        Quad quad{};
        for (int i = 0; i < 4; ++i)
        {
            quad.corners[i] = C3DVector(vertices[i].m_x, vertices[i].m_y, vertices[i].m_z);
            quad.colors[i] = vertices[i].m_color;
        }
        quad.material = material;
        m_quads.push_back(quad);
    }
    void FlushLines() override {}
    void FlushQuads() override {}
    bool BeginScene() override { return true; }
    void EndScene() override {}

    std::vector<Quad> m_quads;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// A module whose records keep a velocity, so that the particles move, and that changes nothing.
const std::pair<std::string, std::string> MOVING = {"LinearDrag", "DragConstant = 0\r\n"};

// A world whose ticks last 32 ms and whose draw context is the test's.
class TickWorld : public CGameWorld
{
public:
    TickWorld(CSceneDrawContext* context, float tick)
    {
        Init(nullptr, nullptr, nullptr, false);
        m_sceneDrawContext = context;
        m_tickLength = tick;
        m_tickRate = 1.0f / tick;
    }
    ~TickWorld() override { m_sceneDrawContext = nullptr; }
};

class RendererQuadTest : public ModuleFixture
{
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        SetOverbrightMode(0);
        m_context.Attach(&m_recorder, nullptr);
        // At the origin looking along +X.
        m_context.SetCamera(CCamera(), nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    void TearDown() override
    {
        m_context.EndScene();
        m_context.ReplaceRasterizer(nullptr);
        SetOverbrightMode(1);
        ModuleFixture::TearDown();
    }
    std::vector<QuadRecorder::Quad> Render(CParticleSystemInstance& system)
    {
        m_recorder.m_quads.clear();
        system.Render(&m_context);
        return m_recorder.m_quads;
    }
    static CMotionBlurRenderer* Blur(CParticleSystemInstance& system)
    {
        for (CParticleModule* module : system.GetModules())
            if (auto* blur = dynamic_cast<CMotionBlurRenderer*>(module))
                return blur;
        return nullptr;
    }

    QuadRecorder m_recorder;
    CSceneDrawContext m_context;
    TickWorld m_world{&m_context, 0.032f};
};

} // namespace

TEST_F(RendererQuadTest, TheRingKeepsSixteenPositionsAndTheStreakRunsFromTheOldest)
{
    void* block = System({{"MotionBlurRenderer", "StreakDelay = 0.5\r\n"}, MOVING});
    CParticleSystemInstance system;
    const int32_t index = EmitOne(system, block, {10, 0, 0}, {0, 1, 0});
    CMotionBlurRenderer* blur = Blur(system);
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->GetHistoryLength(), 16);
    ASSERT_EQ(blur->GetHistories().size(), 1u);
    EXPECT_EQ(blur->GetHistories()[0].size(), 16u);
    // After 15 ticks of 1 unit per second the oldest position kept is still the birth position.
    Tick(system, 0.1f, 15);
    std::vector<QuadRecorder::Quad> quads = Render(system);
    ASSERT_EQ(quads.size(), 1u);
    // The beam's start corners (0 and 1) lie at the tail.
    EXPECT_NEAR((quads[0].corners[0] + quads[0].corners[1]).y * 0.5f, 0.0f, 1e-4f);
    EXPECT_NEAR((quads[0].corners[2] + quads[0].corners[3]).y * 0.5f, 1.5f, 1e-4f);
    // One more tick overwrites it: the tail moves on by one tick.
    Tick(system, 0.1f, 1);
    quads = Render(system);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_NEAR((quads[0].corners[0] + quads[0].corners[1]).y * 0.5f, 0.1f, 1e-4f);
    EXPECT_EQ(blur->GetWriteIndex(), 0);
    EXPECT_EQ(index, 0);
}

TEST_F(RendererQuadTest, SegmentsAreResampledAtOneSpacingAndAtMostMaxSegments)
{
    struct Case
    {
        const char* record;
        float speed;           // units per second along +Y
        size_t sprites;        // drawn per particle
        float expectedSpacing; // between neighbouring sprites
    };
    const Case cases[] = {
        // Size 1, spacing 0.5: neighbours 1 m apart, never more than three.
        {"RenderAsStreak = false\r\nSegmentSpacing = 0.5\r\nMaxSegments = 3\r\n", 10.0f, 3, 1.0f},
        // Slower than one spacing over the whole kept path: only the head.
        {"RenderAsStreak = false\r\nSegmentSpacing = 0.5\r\nMaxSegments = 3\r\n", 1.0f, 1, 0.0f},
        {"RenderAsStreak = false\r\nSegmentSpacing = 0.25\r\nMaxSegments = 8\r\n", 10.0f, 8, 0.5f},
        {"RenderAsStreak = false\r\nSegmentSpacing = 0\r\nMaxSegments = 3\r\n", 10.0f, 0, 0.0f},
        {"RenderAsStreak = false\r\nMaxSegments = 0\r\n", 10.0f, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.record);
        void* block = System({{"MotionBlurRenderer", c.record}, MOVING},
                             "SpawnSettings = {\r\nParticleSize = 1\r\nLifeSpan = 100\r\n}\r\n");
        CParticleSystemInstance system;
        EmitOne(system, block, {10, 0, 0}, {0, c.speed, 0});
        Tick(system, 0.032f, 20);
        const std::vector<QuadRecorder::Quad> quads = Render(system);
        ASSERT_EQ(quads.size(), c.sprites);
        for (size_t i = 0; i < quads.size(); ++i)
        {
            const C3DVector centre = quads[i].Centre();
            EXPECT_NEAR(centre.y, c.speed * 0.032f * 20.0f - float(i) * c.expectedSpacing, 1e-3f) << i;
            EXPECT_NEAR(centre.x, 10.0f, 1e-4f);
        }
    }
}

TEST_F(RendererQuadTest, HostileBlurRecordsStayBoundedAndDrawSafely)
{
    struct Case
    {
        const char* record;
        int32_t history;
        size_t scratch;
        size_t sprites;
    };
    const Case cases[] = {
        {"StreakDelay = 1000000000\r\n", MAX_MOTION_BLUR_HISTORY, 0, 1},
        {"StreakDelay = -5\r\n", 1, 0, 1},
        {"RenderAsStreak = false\r\nMaxSegments = 2000000000\r\nSegmentSpacing = 0.0001\r\n", 16,
         size_t(MAX_MOTION_BLUR_SEGMENTS), size_t(MAX_MOTION_BLUR_SEGMENTS)},
        {"RenderAsStreak = false\r\nMaxSegments = -7\r\n", 16, 0, 0},
        {"RenderAsStreak = false\r\nMaxSegments = 3\r\nSegmentSpacing = -1\r\n", 16, 3, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.record);
        test::LogCapture log;
        void* block = System({{"MotionBlurRenderer", c.record}, MOVING});
        CParticleSystemInstance system;
        for (int i = 0; i < 3; ++i)
            EmitOne(system, block, {10, float(i), 0}, {0, 0, 5});
        CMotionBlurRenderer* blur = Blur(system);
        ASSERT_NE(blur, nullptr);
        EXPECT_EQ(blur->GetHistoryLength(), c.history);
        EXPECT_EQ(blur->GetScratchSize(), c.scratch);
        for (const std::vector<C3DVector>& ring : blur->GetHistories())
            EXPECT_EQ(ring.size(), size_t(c.history));
        Tick(system, 0.032f, 20);
        EXPECT_EQ(Render(system).size(), c.sprites * 3);
    }
    // Values the text reader never yields, straight into the record before binding.
    void* block = System({{"MotionBlurRenderer", "StreakDelay = 0.5\r\n"}});
    CParticleSystemInstance first;
    first.Init(block, nullptr, CXForm(), 0.0f, false);
    SetRecordField<float>(first, 0, motion_blur::STREAK_DELAY, std::numeric_limits<float>::infinity());
    CParticleSystemInstance second;
    second.Init(block, nullptr, CXForm(), 0.0f, false);
    ASSERT_NE(Blur(second), nullptr);
    EXPECT_EQ(Blur(second)->GetHistoryLength(), MAX_MOTION_BLUR_HISTORY);
}

TEST_F(RendererQuadTest, DirectedQuadsFollowTheVelocityInTheirPlane)
{
    struct Case
    {
        const char* record;
        C3DVector velocity;
        C3DVector along; // unit direction of the long axis
        C3DVector side;  // unit direction of the short axis (either sign)
        float length;    // half length along the motion
    };
    const Case cases[] = {
        // World plane normal +X, motion down: side along Y.
        {"OrientType = World\r\nPlaneDirection = (1,0,0)\r\n", {0, 0, -3}, {0, 0, -1}, {0, 1, 0}, 0.5f},
        // Camera frame: +X of the camera is its view axis, which at the origin is world +X.
        {"PlaneDirection = (1,0,0)\r\n", {0, 4, 0}, {0, 1, 0}, {0, 0, 1}, 0.5f},
        // At rest: a quad of no size.
        {"OrientType = World\r\n", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.record);
        void* block = System({{"DirectedRenderer", c.record}},
                             "SpawnSettings = {\r\nParticleSize = 0.5\r\nLifeSpan = 100\r\n}\r\n");
        CParticleSystemInstance system;
        EmitOne(system, block, {10, 0, 0}, c.velocity);
        const std::vector<QuadRecorder::Quad> quads = Render(system);
        ASSERT_EQ(quads.size(), 1u);
        const QuadRecorder::Quad& q = quads[0];
        // Around order: corners 0 and 1 at -B, 2 and 3 at +B; 0 and 3 at +A.
        const C3DVector b = (q.corners[2] + q.corners[3] - q.corners[0] - q.corners[1]) * 0.25f;
        const C3DVector a = (q.corners[0] + q.corners[3] - q.corners[1] - q.corners[2]) * 0.25f;
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(b[axis], c.along[axis] * c.length, 1e-4f) << axis;
            EXPECT_NEAR(std::fabs(a[axis]), std::fabs(c.side[axis]) * 0.5f, 1e-4f) << axis;
        }
    }
}

TEST_F(RendererQuadTest, CameraBlurKeepsThePathRelativeToAMovingCamera)
{
    // The camera travels with the particle: relative to it nothing moves, so the streak has no length;
    // without camera blur the tail stays where the particle was half a second ago.
    for (bool bCameraBlur : {true, false})
    {
        SCOPED_TRACE(bCameraBlur ? "camera blur" : "world");
        void* block = System({{"MotionBlurRenderer", bCameraBlur ? "CameraBlur = true\r\n" : ""}, MOVING});
        CCamera camera;
        m_context.SetCamera(camera, nullptr);
        CParticleSystemInstance system;
        EmitOne(system, block, {10, 0, 0}, {0, 2, 0});
        for (int i = 1; i <= 30; ++i)
        {
            CXForm eye = camera.GetXForm();
            eye.m_position = C3DVector(0, 2.0f * 0.032f * float(i), 0);
            camera.SetXForm(eye);
            m_context.SetCamera(camera, nullptr);
            system.Update(0.032f);
        }
        const std::vector<QuadRecorder::Quad> quads = Render(system);
        ASSERT_EQ(quads.size(), 1u);
        const float tailY = (quads[0].corners[0] + quads[0].corners[1]).y * 0.5f;
        const float headY = (quads[0].corners[2] + quads[0].corners[3]).y * 0.5f;
        EXPECT_NEAR(headY, 2.0f * 0.032f * 30.0f, 1e-3f);
        EXPECT_NEAR(tailY, bCameraBlur ? headY : 2.0f * 0.032f * 15.0f, 1e-3f);
    }
}

TEST_F(ParticleFixture, VectorsAndNormalsFollowTheirOrientType)
{
    // A camera turned a quarter left (forward +Y, left -X, up +Z) and an emitter turned a quarter
    // about the view axis X (its Y goes to Z).
    const COrientation camera(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
    const COrientation emitter(C3DVector(1, 0, 0), C3DVector(0, 0, 1), C3DVector(0, -1, 0));
    struct Case
    {
        const char* text;
        C3DVector up;
        C3DVector left;
    };
    const Case fixed[] = {
        // World up (0, 0, 1) is the view's up; world X is the view's -left.
        {"OrientType = World\r\nUpVector = (0,0,1)\r\nLeftVector = (1,0,0)\r\n", {0, 0, 1}, {0, -1, 0}},
        {"OrientType = Camera\r\nUpVector = (0,0,1)\r\nLeftVector = (1,0,0)\r\n", {0, 0, 1}, {1, 0, 0}},
        // The emitter turns Y to Z and Z to -Y; the camera sees Z as up and -Y as backward.
        {"OrientType = Object\r\nUpVector = (0,1,0)\r\nLeftVector = (0,0,1)\r\n", {0, 0, 1}, {-1, 0, 0}},
        // Facing the camera: up x view axis, at the left vector's length (2).
        {"OrientType = Camera\r\nLeftVectorFacingCamera = true\r\nUpVector = (0,0,1)\r\nLeftVector = "
         "(2,0,0)\r\n",
         {0, 0, 1},
         {0, 2, 0}},
        // An up vector along the view axis has no cross product: the left vector is zero, not NaN.
        {"OrientType = Camera\r\nLeftVectorFacingCamera = true\r\nUpVector = (1,0,0)\r\n",
         {1, 0, 0},
         {0, 0, 0}},
    };
    auto* fixedDef = dynamic_cast<CMultiParamDef*>(FindParamDef("FixedDirectionRenderer"));
    for (const Case& c : fixed)
    {
        SCOPED_TRACE(c.text);
        void* record = fixedDef->NewInstance();
        fixedDef->ReadText(record, c.text);
        C3DVector up, left;
        CFixedDirectionRenderer::ComputeViewVectors(record, camera, emitter, up, left);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(up[axis], c.up[axis], 1e-6f) << axis;
            EXPECT_NEAR(left[axis], c.left[axis], 1e-6f) << axis;
        }
        fixedDef->DeleteInstance(&record);
    }
    const Case directed[] = {
        {"OrientType = World\r\nPlaneDirection = (1,0,0)\r\n", {1, 0, 0}, {}},
        {"OrientType = Camera\r\nPlaneDirection = (1,0,0)\r\n",
         {0, 1, 0},
         {}}, // the view axis in world space
        {"OrientType = Object\r\nPlaneDirection = (0,1,0)\r\n", {0, 0, 1}, {}},
    };
    auto* directedDef = dynamic_cast<CMultiParamDef*>(FindParamDef("DirectedRenderer"));
    for (const Case& c : directed)
    {
        SCOPED_TRACE(c.text);
        void* record = directedDef->NewInstance();
        directedDef->ReadText(record, c.text);
        const C3DVector normal = CDirectedSpriteRenderer::ComputePlaneNormal(record, camera, emitter);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(normal[axis], c.up[axis], 1e-6f) << axis;
        directedDef->DeleteInstance(&record);
    }
}
