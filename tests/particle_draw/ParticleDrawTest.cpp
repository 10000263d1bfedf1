// The particle renderers on the OpenGL back end, found by their pixels. A 64 x 64 view from the
// origin along +X with a field of view of 90 degrees, so a point at distance d and offset o from
// the view axis lies o / d x 32 pixels from the centre. Particles are placed with EmitParticle,
// stepped by hand, and drawn through the system's Render on the path the game uses (the batched,
// transformed quads) and, where the two paths must agree, on the software path too.
#include "support/GLFixture.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include "app/GameWorld.h"
#include "core/Camera.h"
#include "core/Color.h"
#include "core/SourceDataSet.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleRenderers.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"
#include "image/Material.h"
#include "params/ParamManager.h"
#include "platform/crt/Random.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t SIZE = 64;
constexpr float CENTRE = 32.0f;
constexpr uint32_t BLACK = 0xFF000000u;
constexpr uint32_t GREY = 0xFF808080u;
constexpr float PI = 3.14159265f;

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

// A 32-bit Targa picture, row 0 at the top, stored bottom row first.
std::string Targa(const std::vector<uint32_t>& pixels, int size)
{
    std::string file(18, '\0');
    file[2] = 2;
    file[12] = char(size);
    file[14] = char(size);
    file[16] = 32;
    file[17] = 8;
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x)
        {
            const uint32_t p = pixels[size_t(y) * size + x];
            file += char(p), file += char(p >> 8), file += char(p >> 16), file += char(p >> 24);
        }
    return file;
}

// Eight by eight: red, green, blue and yellow quarters (top left, top right, bottom left, bottom right).
std::string Quarters()
{
    std::vector<uint32_t> pixels(64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pixels[size_t(y) * 8 + x] =
                y < 4 ? (x < 4 ? 0xFFFF0000u : 0xFF00FF00u) : (x < 4 ? 0xFF0000FFu : 0xFFFFFF00u);
    return Targa(pixels, 8);
}

std::string ModuleList(const std::vector<std::pair<std::string, std::string>>& modules)
{
    std::string text = "Modules = {\r\nNumElements = " + std::to_string(modules.size()) + "\r\n";
    for (size_t i = 0; i < modules.size(); ++i)
    {
        text += "Elem" + std::to_string(i) + " = {\r\ntype = \"" + modules[i].first + "\"\r\n";
        if (!modules[i].second.empty())
            text += "data = " + modules[i].second;
        text += "}\r\n";
    }
    return text + "}\r\n";
}

std::string Record(const std::string& members)
{
    return "{\r\n" + members + "}\r\n";
}

std::string Constant(float value)
{
    return "{\r\ntype = \"ConstantFunction\"\r\ndata = " + std::to_string(value) + "\r\n}\r\n";
}

// The camera's rotation turned by the yaw about the vertical axis: forward, left, up.
COrientation Yaw(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return COrientation(C3DVector(c, s, 0), C3DVector(-s, c, 0), C3DVector(0, 0, 1));
}

class ParticleDrawTest : public GLTest
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new test::TempDir();
        const std::string command =
            std::string("'") + SAMPLE_EFFECTS_EXECUTABLE + "' '" + s_folder->Path() + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        s_folder->WriteFile("data/particles/quarters.tga", Quarters());
        // Half-transparent (200, 100, 50) for the blend modes.
        s_folder->WriteFile("data/particles/blend.tga", Targa(std::vector<uint32_t>(64, 0x80C86432u), 8));
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_rasterizer.SetTextureFiltering(false);
        SetOverbrightMode(0);
        m_context.Attach(&m_rasterizer, nullptr);
        SetYaw(0.0f);
        m_current = std::make_unique<test::ScopedCurrentFolder>(s_folder->Path());
        m_params.RegisterBasicTypes();
        RegisterParticleSchemas();
        RegisterImageAssetTypes();
        RegisterParameterAssetServices(
            {[](void** block, const char* text) -> CParamDef*
             { return dynamic_cast<CMultiParamDef*>(GetParamManager()->ReadTypedInstanceText(block, text)); },
             [](CIOStream& stream, bool bWrite, CParamDef** def, void** block)
             {
                 CParamDef* d = *def;
                 const bool ok = GetParamManager()->SerializeParameter(stream, bWrite, &d, block);
                 *def = dynamic_cast<CMultiParamDef*>(d);
                 return ok;
             },
             [](CParamDef* def, void* block) { def->DeleteInstance(&block); }});
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
        m_world = std::make_unique<TickWorld>(&m_context, 0.032f);
        platform::srand(5);
    }
    void TearDown() override
    {
        m_systems.clear();
        m_world.reset();
        SetWorldDataSet(nullptr);
        m_dataSet.reset();
        DestroyParticleManager();
        m_current.reset();
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    void SetYaw(float angle)
    {
        CCamera camera;
        camera.SetXForm(CXForm(Yaw(angle), C3DVector(0, 0, 0)));
        camera.SetNear(0.1f);
        camera.SetFieldOfView(PI * 0.5f);
        camera.SetAspect(1.0f);
        m_context.SetCamera(camera, nullptr);
    }
    void SetHardware(bool hardware) { m_rasterizer.DisableHardwareTransform(!hardware); }

    // A system written beside the sample content and loaded by name, bound with no emission.
    CParticleSystemInstance& Load(const std::string& members)
    {
        const std::string name = "test" + std::to_string(m_count++) + ".psys";
        s_folder->WriteFile("data/particles/" + name, "ParticleSystem = {\r\n" + members + "}\r\n\r\n");
        return LoadFile("data/particles/" + name);
    }
    CParticleSystemInstance& LoadFile(const std::string& path)
    {
        m_systems.push_back(std::make_unique<CParticleSystemInstance>());
        CParticleSystemInstance& system = *m_systems.back();
        EXPECT_TRUE(system.InitByName(path.c_str(), nullptr, CXForm(), 0.0f, false)) << path;
        return system;
    }
    // Long-lived particles of the size, coloured, drawn by the modules.
    CParticleSystemInstance& Simple(float size, uint32_t color, const std::string& bitmap,
                                    const std::vector<std::pair<std::string, std::string>>& modules,
                                    const std::string& extra = "")
    {
        const std::string colour = std::to_string(int32_t(color));
        return Load("MaterialSettings = {\r\nSourceBitmap = \"" + bitmap + "\"\r\nColorRange1 = " + colour +
                    "\r\nColorRange2 = " + colour + "\r\n" + extra +
                    "}\r\nSpawnSettings = {\r\nParticleSize = " + std::to_string(size) +
                    "\r\nLifeSpan = 100\r\nMaxParticlesHighDetail = 300\r\n"
                    "MaxParticlesLowDetail = 300\r\n}\r\n" +
                    ModuleList(modules));
    }
    static int32_t Emit(CParticleSystemInstance& system, const C3DVector& at, const C3DVector& velocity = {},
                        ParticleTagLink* tags = nullptr)
    {
        CXForm where;
        where.SetIdentity();
        where.m_position = at;
        return system.EmitParticle(where, velocity, 1.0f, tags, CColor(0xFFFFFFFFu));
    }

    // The whole picture after drawing, row by row, as 0xFFRRGGBB.
    std::vector<uint32_t> Draw(const std::vector<CParticleSystemInstance*>& systems,
                               uint32_t background = BLACK)
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, background);
        for (CParticleSystemInstance* system : systems)
            system->Render(&m_context);
        m_context.EndScene();
        return Screen();
    }
    std::vector<uint32_t> Draw(CParticleSystemInstance& system, uint32_t background = BLACK)
    {
        return Draw(std::vector<CParticleSystemInstance*>{&system}, background);
    }
    std::vector<uint32_t> Screen()
    {
        std::vector<uint32_t> screen(size_t(SIZE) * SIZE, 0);
        platform::IDirect3DSurface9* surface = m_rasterizer.GetDevice().GetBackBufferTarget().m_color;
        platform::D3DLOCKED_RECT locked;
        if (!surface || platform::FAILED(surface->LockRect(locked, nullptr, platform::D3DLOCK_READONLY)))
            return screen;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                screen[size_t(y) * SIZE + x] =
                    0xFF000000u |
                    *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                       size_t(y) * size_t(locked.Pitch) + size_t(x) * 4);
        surface->UnlockRect();
        return screen;
    }
    static uint32_t At(const std::vector<uint32_t>& screen, int x, int y)
    {
        return x >= 0 && y >= 0 && x < int(SIZE) && y < int(SIZE) ? screen[size_t(y) * SIZE + size_t(x)] : 0;
    }
    // Pixels of the row (or column) through the centre that differ from the background.
    static int RowCount(const std::vector<uint32_t>& screen, int y, uint32_t background = BLACK)
    {
        int count = 0;
        for (int x = 0; x < int(SIZE); ++x)
            count += At(screen, x, y) != background;
        return count;
    }
    static int ColumnCount(const std::vector<uint32_t>& screen, int x, uint32_t background = BLACK)
    {
        int count = 0;
        for (int y = 0; y < int(SIZE); ++y)
            count += At(screen, x, y) != background;
        return count;
    }
    static int Covered(const std::vector<uint32_t>& screen, uint32_t background = BLACK)
    {
        int count = 0;
        for (uint32_t pixel : screen)
            count += pixel != background;
        return count;
    }

    static test::TempDir* s_folder;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    CParamManager m_params;
    std::unique_ptr<test::ScopedCurrentFolder> m_current;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    std::unique_ptr<TickWorld> m_world;
    std::vector<std::unique_ptr<CParticleSystemInstance>> m_systems;
    int m_count = 0;
};

test::TempDir* ParticleDrawTest::s_folder = nullptr;

constexpr uint32_t RED = 0xFFFF0000u;
const std::pair<std::string, std::string> STANDARD = {"StandardRenderer", ""};

} // namespace

TEST_F(ParticleDrawTest, ASpriteCoversItsPredictedSquareOnBothPaths)
{
    struct Case
    {
        bool hardware;
        float size;
        float distance;
        float stretch; // 0: no stretch module
    };
    const Case cases[] = {
        {true, 1.0f, 8.0f, 0.0f},  {true, 2.0f, 8.0f, 0.0f},  {true, 1.0f, 4.0f, 0.0f},
        {false, 1.0f, 8.0f, 0.0f}, {false, 2.0f, 8.0f, 0.0f}, {true, 1.0f, 8.0f, 2.0f},
        {false, 1.0f, 8.0f, 2.0f}, {true, 0.5f, 4.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.hardware ? "hardware" : "software") + " size " + std::to_string(c.size) +
                     " distance " + std::to_string(c.distance) + " stretch " + std::to_string(c.stretch));
        SetHardware(c.hardware);
        std::vector<std::pair<std::string, std::string>> modules = {STANDARD};
        if (c.stretch > 0.0f)
            modules.push_back({"StretchAmount", Constant(c.stretch)});
        CParticleSystemInstance& system = Simple(c.size, RED, "", modules);
        Emit(system, {c.distance, 0, 0});
        const std::vector<uint32_t> screen = Draw(system);
        const float half = c.size / c.distance * CENTRE;
        const float width = 2.0f * half * (c.stretch > 0.0f ? c.stretch : 1.0f);
        EXPECT_NEAR(float(RowCount(screen, 32)), width, 1.0f);
        EXPECT_NEAR(float(ColumnCount(screen, 32)), 2.0f * half, 1.0f);
        EXPECT_NEAR(float(Covered(screen)), width * 2.0f * half, 2.0f * (width + 2.0f * half));
        EXPECT_EQ(At(screen, 32, 32), RED);
        // Centred: as much to the left as to the right.
        EXPECT_EQ(At(screen, int(CENTRE - width * 0.5f + 0.5f), 32), RED);
        EXPECT_EQ(At(screen, int(CENTRE + width * 0.5f - 0.5f), 32), RED);
        EXPECT_EQ(At(screen, int(CENTRE - width * 0.5f - 1.5f), 32), BLACK);
        EXPECT_EQ(At(screen, int(CENTRE + width * 0.5f + 1.5f), 32), BLACK);
    }
}

TEST_F(ParticleDrawTest, TurnedAndOrientedFormsMatchThePlainSpriteAndTurnTheirTexture)
{
    // Quarter texture, half size 16 pixels: the centres of the quarters lie 8 pixels from the middle.
    const int offsets[4][2] = {{-8, -8}, {8, -8}, {-8, 8}, {8, 8}}; // screen x right, y down
    for (bool hardware : {true, false})
    {
        SCOPED_TRACE(hardware ? "hardware" : "software");
        SetHardware(hardware);
        CParticleSystemInstance& plain = Simple(4.0f, 0xFFFFFFFFu, "quarters.tga", {STANDARD});
        Emit(plain, {8, 0, 0});
        const std::vector<uint32_t> sprite = Draw(plain);
        // The draw context's own sprite with the same frame.
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BLACK);
        m_context.DrawSprite(C3DVector(8, 0, 0), 4.0f, plain.GetTextureFrames()[0], 0xFFFFFFFFu);
        m_context.EndScene();
        EXPECT_EQ(Screen(), sprite);
        std::vector<uint32_t> seen;
        for (const auto& o : offsets)
            seen.push_back(At(sprite, 32 + o[0], 32 + o[1]));
        for (size_t i = 0; i < 4; ++i)
            for (size_t j = i + 1; j < 4; ++j)
                EXPECT_NE(seen[i], seen[j]) << "every quarter shows: " << i << " " << j;

        // Angle 0 at stretch 1 and the identity orientation draw the plain sprite's pixels.
        CParticleSystemInstance& turned =
            Simple(4.0f, 0xFFFFFFFFu, "quarters.tga", {STANDARD, {"2DRotation", ""}});
        const int32_t index = Emit(turned, {8, 0, 0});
        ASSERT_EQ(turned.GetStride(), PARTICLE_STRIDE_ROTATION);
        StoreParamField<float>(turned.GetParticle(index), 0.0f, PARTICLE_ANGLE);
        EXPECT_EQ(Draw(turned), sprite);
        CParticleSystemInstance& oriented =
            Simple(4.0f, 0xFFFFFFFFu, "quarters.tga", {STANDARD, {"3DRotation", ""}});
        Emit(oriented, {8, 0, 0});
        ASSERT_EQ(oriented.GetStride(), PARTICLE_STRIDE_3D);
        EXPECT_EQ(Draw(oriented), sprite);

        // A quarter turn: what showed at (x, y) now shows at (-y, x) in screen axes (x right, y down):
        // the picture turns clockwise.
        StoreParamField<float>(turned.GetParticle(index), PI * 0.5f, PARTICLE_ANGLE);
        const std::vector<uint32_t> quarter = Draw(turned);
        for (const auto& o : offsets)
            EXPECT_EQ(At(quarter, 32 - o[1], 32 + o[0]), At(sprite, 32 + o[0], 32 + o[1]))
                << o[0] << ", " << o[1];
    }
}

TEST_F(ParticleDrawTest, FixedDirectionSpritesStandUpFromEveryYaw)
{
    // Blades of half width 0.5 and three times as tall, 8 units ahead whatever way the camera faces.
    const std::string facing = "OrientType = World\r\nLeftVectorFacingCamera = true\r\nUpVector = (0,0,1)\r\n"
                               "LeftVector = (0,1,0)\r\n";
    for (float yaw : {0.0f, 0.7f, PI * 0.5f, 3.5f})
    {
        SCOPED_TRACE(yaw);
        SetYaw(yaw);
        CParticleSystemInstance& grass = Simple(
            0.5f, RED, "", {{"FixedDirectionRenderer", Record(facing)}, {"StretchAmount", Constant(3.0f)}});
        Emit(grass, C3DVector(std::cos(yaw), std::sin(yaw), 0) * 8.0f);
        const std::vector<uint32_t> screen = Draw(grass);
        EXPECT_NEAR(float(RowCount(screen, 32)), 4.0f, 1.0f);
        EXPECT_NEAR(float(ColumnCount(screen, 32)), 12.0f, 1.0f);
        // Upright: the top and the bottom lie on the centre column.
        EXPECT_EQ(At(screen, 32, 27), RED);
        EXPECT_EQ(At(screen, 32, 37), RED);
        EXPECT_EQ(At(screen, 36, 27), BLACK);
    }
    // Without facing the camera, a world left vector seen end-on leaves no width.
    SetYaw(PI * 0.5f);
    CParticleSystemInstance& edge =
        Simple(0.5f, RED, "",
               {{"FixedDirectionRenderer", Record("OrientType = World\r\nUpVector = (0,0,1)\r\n"
                                                  "LeftVector = (0,1,0)\r\n")}});
    Emit(edge, {0, 8, 0});
    EXPECT_LE(Covered(Draw(edge)), 4);
    // In the camera's frame the vectors are taken as they are: (0, 1, 0) is the view's left.
    SetYaw(0.0f);
    CParticleSystemInstance& camera =
        Simple(0.5f, RED, "",
               {{"FixedDirectionRenderer", Record("OrientType = Camera\r\nUpVector = (0,0,1)\r\n"
                                                  "LeftVector = (0,2,0)\r\n")}});
    Emit(camera, {8, 0, 0});
    const std::vector<uint32_t> wide = Draw(camera);
    EXPECT_NEAR(float(RowCount(wide, 32)), 8.0f, 1.0f);
    EXPECT_NEAR(float(ColumnCount(wide, 32)), 4.0f, 1.0f);
}

TEST_F(ParticleDrawTest, DirectedQuadsLieAlongTheVelocityAndVanishAtRest)
{
    struct Case
    {
        C3DVector velocity;
        int row;    // expected covered pixels along the centre row
        int column; // and column
    };
    // Half size 0.5 at 8 units: 2 pixels; stretched 3 times along the motion: 6 pixels.
    const Case cases[] = {
        {{0, 0, -5}, 4, 12}, // falling: tall and thin
        {{0, 3, 0}, 12, 4},  // moving left: wide and low
        {{0, 0, 0}, 0, 0},   // at rest: a quad of no size
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.velocity.y) + ", " + std::to_string(c.velocity.z));
        CParticleSystemInstance& rain = Simple(0.5f, RED, "",
                                               {{"DirectedRenderer", Record("PlaneDirection = (1,0,0)\r\n")},
                                                {"StretchAmount", Constant(3.0f)}});
        Emit(rain, {8, 0, 0}, c.velocity);
        const std::vector<uint32_t> screen = Draw(rain);
        EXPECT_NEAR(float(RowCount(screen, 32)), float(c.row), 1.0f);
        EXPECT_NEAR(float(ColumnCount(screen, 32)), float(c.column), 1.0f);
        if (c.row == 0)
        {
            EXPECT_EQ(Covered(screen), 0);
        }
    }
}

TEST_F(ParticleDrawTest, StreaksRunFromTheTailColourToTheHeadColour)
{
    // Head red, tail blue; moving left at 5 units a second, 8 units ahead.
    const std::string colours = "HeadColor = -65536\r\nUseHeadColor = true\r\nTailColor = -16776961\r\n"
                                "UseTailColor = true\r\n";
    const std::pair<std::string, std::string> moving = {"LinearDrag", Record("DragConstant = 0\r\n")};
    struct Case
    {
        const char* record;
        int ticks;
        float tailY; // world y of the expected tail
    };
    // 16 positions kept at 32 ms ticks: after 40 ticks the tail is the position of 15 ticks ago.
    const Case cases[] = {
        {"StreakDelay = 0.5\r\n", 40, 5.0f * 0.032f * 25.0f},
        {"StreakDelay = 0.5\r\nLockTailPos = true\r\n", 40, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.record);
        CParticleSystemInstance& system =
            Simple(0.25f, 0xFFFFFFFFu, "", {{"MotionBlurRenderer", Record(c.record + colours)}, moving});
        Emit(system, {8, -3, 0}, {0, 5, 0});
        for (int i = 0; i < c.ticks; ++i)
            system.Update(0.032f);
        const std::vector<uint32_t> screen = Draw(system);
        const float headY = -3.0f + 5.0f * 0.032f * float(c.ticks);
        const float tailY = -3.0f + c.tailY;
        // World y to the left means screen x to the left.
        const int headX = int(std::lround(CENTRE - headY / 8.0f * CENTRE));
        const int tailX = int(std::lround(CENTRE - tailY / 8.0f * CENTRE));
        const uint32_t head = At(screen, headX + 1, 32);
        const uint32_t tail = At(screen, tailX - 1, 32);
        EXPECT_GT(test::Channel(head, 16), 200) << std::hex << head;
        EXPECT_LT(test::Channel(head, 0), 55) << std::hex << head;
        EXPECT_GT(test::Channel(tail, 0), 200) << std::hex << tail;
        EXPECT_LT(test::Channel(tail, 16), 55) << std::hex << tail;
        // Nothing beyond either end.
        EXPECT_EQ(At(screen, headX - 3, 32), BLACK);
        EXPECT_EQ(At(screen, tailX + 3, 32), BLACK);
        // Unbroken between them.
        for (int x = headX + 1; x <= tailX - 1; ++x)
            EXPECT_NE(At(screen, x, 32), BLACK) << x;
    }
}

TEST_F(ParticleDrawTest, TrailsPlaceAtMostThreeSpritesOneMetreApartAndFadeUniformly)
{
    // Size 1 and spacing 0.5: neighbours 1 m apart, 16 units ahead (1 m = 2 pixels), moving left
    // fast enough that the kept path is far longer than the trail.
    const std::string trail = "RenderAsStreak = false\r\nSegmentSpacing = 0.5\r\nMaxSegments = 3\r\n"
                              "HeadColor = -65536\r\nUseHeadColor = true\r\nTailColor = -16776961\r\n"
                              "UseTailColor = true\r\n";
    const std::pair<std::string, std::string> moving = {"LinearDrag", Record("DragConstant = 0\r\n")};
    for (bool fade : {false, true})
    {
        SCOPED_TRACE(fade ? "uniform fade" : "no fade");
        CParticleSystemInstance& system =
            Simple(1.0f, 0xFFFFFFFFu, "",
                   {{"MotionBlurRenderer", Record(trail + (fade ? "UniformFade = true\r\n" : ""))}, moving});
        Emit(system, {16, -8, 0}, {0, 20, 0});
        for (int i = 0; i < 25; ++i)
            system.Update(0.032f);
        const std::vector<uint32_t> screen = Draw(system);
        // The head at y = 8: sprites centred at 8, 7 and 6 cover y from 9 down to 5.
        const float headY = -8.0f + 20.0f * 0.032f * 25.0f;
        const auto screenX = [](float y) { return CENTRE - y / 16.0f * CENTRE; };
        EXPECT_NEAR(float(RowCount(screen, 32)), screenX(headY - 3.0f) - screenX(headY + 1.0f), 1.0f);
        EXPECT_EQ(At(screen, int(screenX(headY - 3.0f)) + 1, 32), BLACK);
        EXPECT_EQ(At(screen, int(screenX(headY - 3.0f)) - 1, 32) != BLACK, true);
        int mostRed = 0, mostBlue = 0;
        for (uint32_t pixel : screen)
        {
            mostRed = std::max(mostRed, test::Channel(pixel, 16));
            mostBlue = std::max(mostBlue, test::Channel(pixel, 0));
        }
        // Colours head to tail by i / 3: the reddest is the head, the bluest the third sprite; with the
        // fade both ends are divided by 3 first.
        EXPECT_NEAR(mostRed, fade ? 85 : 255, 2);
        EXPECT_NEAR(mostBlue, fade ? 56 : 170, 2);
    }
}

TEST_F(ParticleDrawTest, FramesFollowTheSlotOrTheLife)
{
    // frames.psys: red, green and blue frames, picked by record index.
    CParticleSystemInstance& frames = LoadFile("data/particles/frames.psys");
    ASSERT_EQ(frames.GetTextureFrames().size(), 3u);
    // Size 0.3 at 4 units: 2.4 pixels either side; one unit across is 8 pixels.
    const float ys[4] = {3, 1, -1, -3};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Emit(frames, {4, ys[i], 0}), i);
    std::vector<uint32_t> screen = Draw(frames);
    const uint32_t expected[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFF0000u};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(At(screen, int(CENTRE - ys[i] * 8.0f), 32), expected[i]) << "record " << i;

    // Animated over a life of 3 seconds: red, then green, then blue.
    CParticleSystemInstance& animated =
        Load("MaterialSettings = {\r\nSourceBitmap = \"frame*.tga\"\r\nAnimateTextures = true\r\n}\r\n"
             "SpawnSettings = {\r\nParticleSize = 1\r\nLifeSpan = 3\r\n}\r\n" +
             ModuleList({STANDARD}));
    Emit(animated, {8, 0, 0});
    const struct
    {
        float seconds;
        uint32_t color;
    } steps[] = {{0.0f, 0xFFFF0000u}, {1.5f, 0xFF00FF00u}, {1.0f, 0xFF0000FFu}, {0.49f, 0xFF0000FFu}};
    for (const auto& step : steps)
    {
        animated.Update(step.seconds);
        EXPECT_EQ(At(Draw(animated), 32, 32), step.color) << "age " << animated.GetAge();
    }
}

TEST_F(ParticleDrawTest, BlendModesFollowTheirArithmeticOverGrey)
{
    // A half-transparent (200, 100, 50) frame drawn over grey (128) in each mode.
    const float a = 128.0f / 255.0f;
    const float src[3] = {200, 100, 50};
    struct Case
    {
        const char* mode;
        float result[3];
    };
    Case cases[4] = {{"Normal", {}}, {"Additive", {}}, {"Darken", {}}, {"Lighten", {}}};
    for (int c = 0; c < 3; ++c)
    {
        cases[0].result[c] = src[c] * a + 128.0f * (1.0f - a);
        cases[1].result[c] = std::min(255.0f, src[c] * a + 128.0f);
        cases[2].result[c] = 128.0f * src[c] / 255.0f;
        cases[3].result[c] = std::min(255.0f, src[c] + 128.0f);
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        CParticleSystemInstance& system = Simple(1.0f, 0xFFFFFFFFu, "blend.tga", {STANDARD},
                                                 std::string("TextureBlendMode = ") + c.mode + "\r\n");
        Emit(system, {8, 0, 0});
        const uint32_t pixel = At(Draw(system, GREY), 32, 32);
        EXPECT_NEAR(test::Channel(pixel, 16), c.result[0], 3.0f) << std::hex << pixel;
        EXPECT_NEAR(test::Channel(pixel, 8), c.result[1], 3.0f) << std::hex << pixel;
        EXPECT_NEAR(test::Channel(pixel, 0), c.result[2], 3.0f) << std::hex << pixel;
    }
}

TEST_F(ParticleDrawTest, TaggedSystemsDrawOnlyTheParticlesStampedThisFrame)
{
    CParticleSystemInstance& system = Simple(0.5f, RED, "", {STANDARD}, "");
    // TagRender lives in the emitter settings: load a second copy with it on.
    CParticleSystemInstance& tagged = Load(
        "MaterialSettings = {\r\nColorRange1 = -65536\r\nColorRange2 = -65536\r\n}\r\nSpawnSettings = {\r\n"
        "ParticleSize = 0.5\r\nLifeSpan = 100\r\n}\r\nEmitterReference = {\r\nTagRender = true\r\n}\r\n" +
        ModuleList({STANDARD}));
    ParticleTagLink drawn, hidden;
    Emit(tagged, {8, 2, 0}, {}, &drawn);
    Emit(tagged, {8, -2, 0}, {}, &hidden);
    Emit(system, {8, 0, 4});
    for (ParticleTagLink* link = drawn.m_next; link; link = link->m_next)
        link->m_frame = int32_t(m_context.GetFrameNumber());
    std::vector<uint32_t> screen = Draw({&tagged, &system});
    EXPECT_EQ(At(screen, 24, 32), RED) << "stamped this frame";
    EXPECT_EQ(At(screen, 40, 32), BLACK) << "never stamped";
    EXPECT_EQ(At(screen, 32, 16), RED) << "an untagged system draws all";
    // The next frame has a new number: the old stamp no longer counts.
    screen = Draw(tagged);
    EXPECT_EQ(Covered(screen), 0);
    // The lists' heads go before the system: the particles leave them first.
    tagged.ClearParticles();
}

TEST_F(ParticleDrawTest, HostileBlurRecordsDrawBoundedTrails)
{
    test::LogCapture log;
    const std::pair<std::string, std::string> moving = {"LinearDrag", Record("DragConstant = 0\r\n")};
    CParticleSystemInstance& trail =
        Simple(0.1f, RED, "",
               {{"MotionBlurRenderer", Record("RenderAsStreak = false\r\nMaxSegments = 2000000000\r\n"
                                              "SegmentSpacing = 0.001\r\nStreakDelay = 1000000000\r\n")},
                moving});
    CParticleSystemInstance& none =
        Simple(0.1f, RED, "",
               {{"MotionBlurRenderer", Record("RenderAsStreak = false\r\nMaxSegments = -3\r\n")}, moving});
    for (int i = 0; i < 50; ++i)
    {
        Emit(trail, {8, float(i % 10) * 0.2f - 1.0f, 0}, {0, 0, 3});
        Emit(none, {8, 0, 0}, {0, 0, 3});
    }
    for (int i = 0; i < 10; ++i)
    {
        trail.Update(0.032f);
        none.Update(0.032f);
    }
    EXPECT_GT(Covered(Draw(trail)), 0);
    EXPECT_EQ(Covered(Draw(none)), 0);
    EXPECT_TRUE(log.Contains("CMotionBlurRenderer")) << log.Text();
}

TEST_F(ParticleDrawTest, TheRendererSamplesRunAndDraw)
{
    struct Case
    {
        const char* file;
        const char* renderer;
        C3DVector emitter;
        int ticks;
    };
    const Case cases[] = {
        {"streak.psys", "MotionBlurRenderer", {12, 0, -3}, 20},
        {"trail.psys", "MotionBlurRenderer", {12, 0, -2}, 40},
        {"grass.psys", "FixedDirectionRenderer", {6, 0, -1}, 1},
        {"rain.psys", "DirectedRenderer", {6, 0, 0}, 40},
        {"frames.psys", "StandardRenderer", {6, 0, -1}, 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        m_systems.push_back(std::make_unique<CParticleSystemInstance>());
        CParticleSystemInstance& system = *m_systems.back();
        CXForm emitter;
        emitter.SetIdentity();
        emitter.m_position = c.emitter;
        ASSERT_TRUE(system.InitByName((std::string("data/particles/") + c.file).c_str(), nullptr, emitter,
                                      1.0f, false));
        std::vector<std::string> names;
        for (CParticleModule* module : system.GetModules())
            names.push_back(module->GetName());
        EXPECT_NE(std::find(names.begin(), names.end(), c.renderer), names.end());
        for (int i = 0; i < c.ticks; ++i)
            system.Update(0.032f);
        EXPECT_GT(system.GetActiveCount(), 0);
        EXPECT_GT(Covered(Draw(system)), 0);
    }
}
