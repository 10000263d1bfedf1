// The sample level drawn on OpenGL through the level layer, in process: from high above the rooms
// the sky shows in every direction; loaded by a world, its glows and its billboard body draw
// themselves from the level's draw list.
#include "support/GLFixture.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include "anim/AnimSeams.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/Files.h"
#include "core/MobFile.h"
#include "core/SourceDataSet.h"
#include "effects/ParticleGenerator.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"
#include "params/ParamManager.h"
#include "image/Material.h"
#include "level/CutScene.h"
#include "level/GameLevel.h"
#include "level/GlowEmitter.h"
#include "level/LevelLayer.h"
#include "level/LevelSeams.h"
#include "level/RegisterLevel.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/VBGeometry.h"
#include "physics/Body.h"
#include "physics/PhysicsSeams.h"
#include "platform/win32/Keyboard.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"
#include "scene/ObserverCam.h"
#include "scene/Octree.h"
#include "scene/Polyhedron.h"
#include "scene/Visibility.h"
#include "terrain/TerrainSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace
{

constexpr uint32_t SIZE = 64;

class GLSampleLevelTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        const std::string command =
            std::string("\"") + SAMPLE_LEVEL_EXECUTABLE + "\" \"" + m_dir.Path() + "\" > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        m_folder = std::make_unique<test::ScopedCurrentFolder>(m_dir.Path());
        m_previousFactory = SetVBGeometryFactory(nullptr);
        RegisterVBGeometry();
        RegisterSceneFrustumHooks();
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
        RegisterAnimation();
        m_savedWorldSeams = GetWorldSeams();
        m_savedLevelSeams = GetLevelSeams();
        RegisterLevel();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_context.Attach(&m_rasterizer, nullptr);
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_level.reset();
        // The texture cache holds references on the data set's materials until it lets go.
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        // Meshes go before the materials they hold, as the world's own clean-up does.
        if (m_dataSet)
            m_dataSet->UnloadUnreferenced(nullptr, nullptr, nullptr);
        SetWorldDataSet(nullptr);
        m_dataSet.reset();
        SetVBGeometryFactory(m_previousFactory);
        m_folder.reset();
        GetWorldSeams() = m_savedWorldSeams;
        GetLevelSeams() = m_savedLevelSeams;
        GLTest::TearDown();
    }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCurrentFolder> m_folder;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    std::unique_ptr<CGameLevel> m_level;
    VBGeometryFactory m_previousFactory = nullptr;
    CWorldSeams m_savedWorldSeams;
    CLevelSeams m_savedLevelSeams;
};

TEST_F(GLSampleLevelTest, TheFirstFrameShowsTheSkyWhereverTheLevelCameraLooks)
{
    std::ifstream file("data/levels/sample/Sample.level", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    m_level = std::make_unique<CGameLevel>();
    ASSERT_TRUE(m_level->Init(text.c_str(), 0));
    m_level->FinishLoading();
    ASSERT_NE(m_level->m_skyMesh, nullptr);
    ASSERT_EQ(m_level->GetCameras().size(), 1u);
    m_level->SetActiveCamera(0);
    CCamera& camera = m_level->GetCameras()[0]->m_camera;
    const COrientation views[] = {
        COrientation(C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0, 0, 1)),
        COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1)),
        COrientation(C3DVector(0, 0, 1), C3DVector(0, 1, 0), C3DVector(-1, 0, 0)),
    };
    CLevelLayer layer(m_level.get());
    for (const COrientation& view : views)
    {
        SCOPED_TRACE(testing::Message()
                     << view.m_rows[0].x << " " << view.m_rows[0].y << " " << view.m_rows[0].z);
        camera.SetXForm(CXForm(view, C3DVector(0.0f, 0.0f, 300.0f)));
        bool locked = false;
        layer.Render(&m_context, locked);
        for (uint32_t y : {2u, SIZE / 2, SIZE - 3})
            for (uint32_t x : {2u, SIZE / 2, SIZE - 3})
            {
                const uint32_t pixel = ReadBackBuffer(m_rasterizer, x, y);
                EXPECT_GT(pixel & 0xFF, (pixel >> 16 & 0xFF) + 60u)
                    << std::hex << pixel << " at " << x << "," << y;
            }
    }
}

// The sample loaded by a world whose draw context is the test's, with physics and terrain as the
// game registers them, so that the level's glows fade by the world's clock and its XRef billboard is
// a real body.
class GLSampleWorldTest : public GLSampleLevelTest
{
protected:
    void SetUp() override
    {
        GLSampleLevelTest::SetUp();
        if (HasFatalFailure())
            return;
        RegisterPhysics();
        RegisterTerrain();
        s_context = &m_context;
        CWorldSeams& seams = GetWorldSeams();
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.scene.Destroy = nullptr;
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return int32_t(SIZE); };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return int32_t(SIZE); };
        // Environment maps on, so that the level sets up its reflection maps' cache.
        m_settings.m_video.m_optionFlags |= VIDEO_OPTION_BIT1;
        SetSettings(&m_settings);
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void TearDown() override
    {
        m_world.reset();
        SetSettings(nullptr);
        s_context = nullptr;
        GLSampleLevelTest::TearDown();
    }

    CGameLevel* LoadSample()
    {
        std::ifstream file("data/levels/sample/Sample.level", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!m_world->LoadLevel(text.c_str(), 0, false))
            return nullptr;
        auto* level = dynamic_cast<CGameLevel*>(m_world->GetLevel());
        if (level)
            level->FinishLoading();
        return level;
    }
    // One frame of the level from the camera with the pass flags.
    void Draw(CGameLevel& level, const CCamera& camera, uint32_t flags)
    {
        const CBox viewBox(C3DVector(0, 0, 0), C3DVector(float(SIZE), float(SIZE), 1.0f));
        m_context.SetCamera(camera, &viewBox);
        level.Render(m_context, viewBox, flags);
    }
    // Where a world point lands on the back buffer from the context's camera.
    bool Project(const C3DVector& point, uint32_t& x, uint32_t& y)
    {
        const C3DVector view = m_context.GetCamera().GetXForm().InverseTransformPoint(point);
        C4DVector screen;
        m_context.ProjectToScreen(view, screen);
        if (screen.x < 0 || screen.y < 0 || screen.x >= float(SIZE) || screen.y >= float(SIZE))
            return false;
        x = uint32_t(screen.x);
        y = uint32_t(screen.y);
        return true;
    }

    static inline CSceneDrawContext* s_context = nullptr;
    CGameSettings m_settings;
    std::unique_ptr<CGameWorld> m_world;
};

CCamera LookingAlongX(const C3DVector& from)
{
    CCamera camera;
    camera.SetXForm(CXForm(COrientation(C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0, 0, 1)), from));
    camera.SetNear(0.1f);
    camera.SetFar(500.0f);
    camera.SetAspect(1.0f);
    camera.SetFieldOfView(1.0f);
    return camera;
}

int32_t Brightness(uint32_t pixel)
{
    return int32_t(pixel >> 16 & 0xFF) + int32_t(pixel >> 8 & 0xFF) + int32_t(pixel & 0xFF);
}

TEST_F(GLSampleWorldTest, GlowsAndTheBillboardBodyDrawThemselvesFromTheDrawList)
{
    CGameLevel* level = LoadSample();
    ASSERT_NE(level, nullptr);

    // The reflection maps' cache carries the terrain identity, the rooms' GUID (bytes 0x52 + 7 i):
    // maps cached for other terrain meshes are not taken.
    {
        // The header entry: version, map count, then the identity.
        CFileReference header("data/levels/sample/CachedEnvironmentMaps.mob", 0, -1);
        uint32_t size = 0;
        char* bytes = header.LoadData(&size);
        ASSERT_NE(bytes, nullptr);
        ASSERT_EQ(size, 24u);
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(uint8_t(bytes[8 + i]), uint8_t(0x52 + 7 * i)) << i;
        FileFreeBuffer(bytes);
    }
    m_world->Tick(0.5f);

    // The glow over the door's near side, seen from the middle of the first room.
    const std::vector<CGlowEmitter*>& glows = CGlowEmitter::GetGlowList();
    ASSERT_EQ(glows.size(), 2u);
    const CGlowEmitter* glow = glows[0];
    const C3DVector centre = glow->m_transform.m_position;
    const CCamera inside = LookingAlongX(C3DVector(3.0f, 5.0f, centre.z));
    Draw(*level, inside, LEVEL_LAYER_PASSES & ~LEVEL_PASS_GLOWS);
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(Project(centre, x, y));
    const uint32_t without = ReadBackBuffer(m_rasterizer, x, y);
    m_world->Tick(0.5f);
    Draw(*level, inside, LEVEL_LAYER_PASSES);
    const uint32_t with = ReadBackBuffer(m_rasterizer, x, y);
    EXPECT_GT(glow->m_visibility, 0.99f) << "seen through the draw list, unoccluded";
    EXPECT_GT(Brightness(with), Brightness(without) + 90)
        << std::hex << with << " over " << without << " at " << std::dec << x << "," << y;

    // The billboard: a body whose bounded object carries its mesh instance.
    CBody* billboard = nullptr;
    for (auto& [id, object] : level->GetDynamicObjects())
        if (CBody* body = AsBody(object))
            billboard = body;
    for (CGameObject* object : level->GetTickedStaticObjects())
        if (CBody* body = AsBody(object))
            billboard = body;
    ASSERT_NE(billboard, nullptr);
    ASSERT_NE(billboard->GetMeshInstance(), nullptr);
    EXPECT_EQ(static_cast<CBoundedObject*>(billboard)->m_owner, billboard->GetMeshInstance());
    const C3DVector face = billboard->CCollisionObject::m_box.GetCenter();
    const CCamera front = LookingAlongX(face - C3DVector(8.0f, 0.0f, 0.0f));
    Draw(*level, front, LEVEL_LAYER_PASSES);
    ASSERT_TRUE(Project(face, x, y));
    const uint32_t shown = ReadBackBuffer(m_rasterizer, x, y);
    billboard->GetMeshInstance()->SetVisible(false, true);
    Draw(*level, front, LEVEL_LAYER_PASSES);
    const uint32_t hidden = ReadBackBuffer(m_rasterizer, x, y);
    billboard->GetMeshInstance()->SetVisible(true, true);
    EXPECT_GT(test::ColorDifference(shown, hidden), 60) << std::hex << shown << " against " << hidden;
}

// The sample's listed cut scene, filed by the level below its octree's root, is drawn by the level
// from the draw list: its marker box shows in the frame and is gone with the scene's instance hidden.
TEST_F(GLSampleWorldTest, TheListedCutSceneDrawsFromTheDrawListFiledBelowTheOctreesRoot)
{
    test::LogCapture log;
    CGameLevel* level = LoadSample();
    ASSERT_NE(level, nullptr);
    // A listed scene loads and begins on its first tick.
    level->Tick(1.0f / 30.0f);
    CCutScene* intro = nullptr;
    for (CGameObject* object : level->GetTickedStaticObjects())
        if (auto* scene = dynamic_cast<CCutScene*>(object))
            intro = scene;
    ASSERT_NE(intro, nullptr);
    ASSERT_TRUE(intro->IsPlaying());
    ASSERT_NE(intro->m_sceneInstance, nullptr);
    EXPECT_FALSE(log.Contains("Renderable object added to root!")) << log.Text();

    // The marker's top where it stands in the first room (its corner reaches into the walls), seen
    // from under the roof.
    const C3DVector top = intro->m_sceneInstance->GetWorldXForm().m_position + C3DVector(0.1f, 0.1f, 0.25f);
    CCamera camera;
    camera.SetXForm(CXForm(COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0)),
                           top + C3DVector(0.0f, 0.0f, 2.0f)));
    camera.SetNear(0.1f);
    camera.SetFar(50.0f);
    camera.SetAspect(1.0f);
    camera.SetFieldOfView(1.0f);
    // The first frame uploads the scene's mesh.
    Draw(*level, camera, LEVEL_LAYER_PASSES);
    Draw(*level, camera, LEVEL_LAYER_PASSES);
    const std::vector<CBoundedObject*>& drawn = level->GetDrawList();
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), static_cast<CBoundedObject*>(intro)), drawn.end());
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(Project(top, x, y));
    const uint32_t shown = ReadBackBuffer(m_rasterizer, x, y);
    intro->m_sceneInstance->SetVisible(false, true);
    Draw(*level, camera, LEVEL_LAYER_PASSES);
    const uint32_t hidden = ReadBackBuffer(m_rasterizer, x, y);
    intro->m_sceneInstance->SetVisible(true, true);
    EXPECT_GT(test::ColorDifference(shown, hidden), 60) << std::hex << shown << " against " << hidden;
}

// The debug views drawn over an empty frame from high above the whole tree: view 0 shows the
// terrain's collision body in its colour (magenta), view 3 the nodes below the root (yellow) as well
// as the root. Lines are blended, so colours are told by their hue.
TEST_F(GLSampleWorldTest, DebugViewsDrawTheTerrainCollisionAndTheOctreeNodes)
{
    CGameLevel* level = LoadSample();
    ASSERT_NE(level, nullptr);
    COctreeNode* root = level->GetOctree() ? level->GetOctree()->GetRootNode() : nullptr;
    ASSERT_NE(root, nullptr);
    const COctreeNode* child = nullptr;
    for (const COctreeNode* node : root->m_children)
        child = child ? child : node;
    ASSERT_NE(child, nullptr) << "the sample's tree is more than its root";

    const CBox& box = root->m_box;
    const C3DVector centre = box.GetCenter();
    const float extent = std::max({box.m_max.x - box.m_min.x, box.m_max.y - box.m_min.y, box.m_max.z - box.m_min.z});
    CCamera above;
    above.SetXForm(CXForm(COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0)),
                          C3DVector(centre.x, centre.y, box.m_max.z + 1.2f * extent)));
    above.SetNear(1.0f);
    above.SetFar(4.0f * extent);
    above.SetAspect(1.0f);
    above.SetFieldOfView(1.0f);

    auto magenta = [](uint32_t p)
    { return (p >> 16 & 0xFF) > (p >> 8 & 0xFF) + 40 && (p & 0xFF) > (p >> 8 & 0xFF) + 40; };
    auto yellow = [](uint32_t p)
    { return (p >> 16 & 0xFF) > (p & 0xFF) + 40 && (p >> 8 & 0xFF) > (p & 0xFF) + 40; };
    auto frame = [this]
    {
        std::vector<uint32_t> pixels(SIZE * SIZE);
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                pixels[y * SIZE + x] = ReadBackBuffer(m_rasterizer, x, y);
        return pixels;
    };
    // Pixels of the hue in the frame that were not of it in the frame before.
    auto countNew = [](const std::vector<uint32_t>& now, const std::vector<uint32_t>& before, auto hue)
    {
        int32_t count = 0;
        for (size_t i = 0; i < now.size(); ++i)
            count += hue(now[i]) && !hue(before[i]);
        return count;
    };
    // The next view: Ctrl+Shift+F10 pressed once, seen by the next frame; nothing but the debug
    // views is drawn (no terrain, objects or sky).
    auto nextView = [&]
    {
        platform::SetAsyncKeyDown(platform::VK_CONTROL, true);
        platform::SetAsyncKeyDown(platform::VK_SHIFT, true);
        platform::SetAsyncKeyDown(platform::VK_F1 + 9, true);
        platform::SetAsyncKeyDown(platform::VK_F1 + 9, false);
        Draw(*level, above, 0);
        return frame();
    };

    const bool savedDebug = EngineDebug;
    EngineDebug = true;
    Draw(*level, above, 0);
    const std::vector<uint32_t> plain = frame();

    const std::vector<uint32_t> collision = nextView();
    EXPECT_EQ(level->GetDebugDrawMode(), 0);
    EXPECT_GT(countNew(collision, plain, magenta), 20) << "the terrain collision in its colour";

    const std::vector<uint32_t> visible = nextView();
    nextView();
    const std::vector<uint32_t> nodes = nextView();
    EXPECT_EQ(level->GetDebugDrawMode(), 3);
    EXPECT_GT(countNew(nodes, visible, yellow), 0);
    // All eight octants meet at the root's centre: a corner of every child, on no edge of the root.
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(Project(centre, x, y));
    bool bNodeLine = false;
    for (uint32_t dy = y - 1; dy <= y + 1; ++dy)
        for (uint32_t dx = x - 1; dx <= x + 1; ++dx)
            bNodeLine = bNodeLine || (yellow(nodes[dy * SIZE + dx]) && !yellow(visible[dy * SIZE + dx]));
    EXPECT_TRUE(bNodeLine) << "a child node's box drawn through the root's centre at " << x << "," << y;

    nextView();
    nextView();
    EXPECT_FALSE(level->IsDebugDrawOn());
    for (int key : {platform::VK_CONTROL, platform::VK_SHIFT, platform::VK_F1 + 9})
    {
        platform::SetAsyncKeyDown(key, false);
        platform::GetAsyncKeyState(key);
    }
    EngineDebug = savedDebug;
}

// The generator thins emission by the level's own projection: before the level's first frame its
// screen-size factor is 0, so a system that wants particles of some pixels emits nothing, whatever view
// the draw context holds; after a frame from the active camera the level's factor decides, not the
// view drawn last (a reflection or a second view).
TEST_F(GLSampleWorldTest, ParticlesAreThinnedByTheLevelsProjectedSize)
{
    CGameLevel* level = LoadSample();
    ASSERT_NE(level, nullptr);
    if (level->GetActiveCameraIndex() < 0 && !level->GetCameras().empty())
        level->SetActiveCamera(0);
    const CCamera active = level->GetActiveCamera()->m_camera;
    // A view in the context already, as the interface or any earlier drawing leaves one.
    const CBox viewBox(C3DVector(0, 0, 0), C3DVector(float(SIZE), float(SIZE), 1.0f));
    m_context.SetCamera(active, &viewBox);
    ASSERT_EQ(level->GetScreenSizeFactor(), 0.0f);

    std::unique_ptr<CParamManager> params;
    if (!GetParamManager())
    {
        params = std::make_unique<CParamManager>();
        params->RegisterBasicTypes();
    }
    RegisterParticleSchemas();
    CParticleSystemParamDef* definition = GetParticleSystemDef();
    ASSERT_NE(definition, nullptr);
    void* block = definition->NewInstance();
    // Particles of size 1: none below 1 pixel, all from 4 (the defaults), a constant rate.
    definition->ReadText(block, "SpawnSettings = {\r\nParticleSize = 1\r\nMaxParticlesHighDetail = 100000\r\n"
                                "MaxParticlesLowDetail = 100000\r\nLifeSpan = 1000\r\n}\r\n"
                                "Modules = {\r\nNumElements = 2\r\nElem0 = {\r\ntype = \"StandardRenderer\"\r\n}\r\n"
                                "Elem1 = {\r\ntype = \"VolumeGenerator\"\r\ndata = {\r\nTiming = {\r\n"
                                "type = \"ConstantFunction\"\r\ndata = 1\r\n}\r\nEmitCount = 1000\r\n}\r\n}\r\n}\r\n");
    // What one second of the system owes, emitted at the distance.
    auto owed = [&](float distance)
    {
        CParticleSystemInstance system;
        CXForm at = active.GetXForm();
        at.m_position = at.m_position + active.GetXForm().m_orientation.m_rows[0] * distance;
        at.m_orientation = COrientation(C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0, 0, 1));
        system.Init(block, nullptr, at, 1.0f, false);
        system.Update(1.0f);
        const auto& generators = system.GetGeneratorList();
        auto* generator = generators.empty() ? nullptr
                                             : dynamic_cast<CParticleGenerator*>(
                                                   system.GetModules()[size_t(generators[0])]);
        const float rate = system.GetEmissionRate();
        return std::pair{generator ? generator->GetAccumulator() : -1.0f, rate};
    };
    {
        const auto [accumulated, rate] = owed(2.0f);
        ASSERT_GT(rate, 0.0f);
        EXPECT_EQ(accumulated, 0.0f) << "no frame of the level yet";
    }

    // A frame from the active camera sets the factor; a smaller second view drawn after it does not.
    Draw(*level, active, 0);
    const float factor = level->GetScreenSizeFactor();
    EXPECT_NEAR(factor, float(SIZE) * 0.5f / active.GetTanHalfFieldOfView(), 1e-3f);
    const CBox smallView(C3DVector(0, 0, 0), C3DVector(float(SIZE) / 4, float(SIZE) / 4, 1.0f));
    m_context.SetCamera(active, &smallView);
    struct Case
    {
        float pixels;
        float fraction;
    };
    for (const Case& c : {Case{0.5f, 0.0f}, Case{2.5f, 0.5f}, Case{8.0f, 1.0f}})
    {
        const auto [accumulated, rate] = owed(factor / c.pixels);
        EXPECT_NEAR(accumulated, rate * c.fraction, rate * 1e-3f + 1e-3f) << c.pixels << " pixels";
    }
    definition->DeleteInstance(&block);
    DestroyParticleManager();
}

// With the engine debug switch, F8 freezes the culling camera; while it is frozen the frame's
// visibility expression draws its volumes (blue and red lines), seen here from high above with
// nothing else drawn. Without the frozen camera the same frame shows no such lines.
TEST_F(GLSampleWorldTest, TheFrozenCullCameraShowsTheVisibilityExpression)
{
    CGameLevel* level = LoadSample();
    ASSERT_NE(level, nullptr);
    // The view the culling camera freezes: from the middle of the first room along x; it is looked
    // at from above that room.
    const CCamera inside = LookingAlongX(C3DVector(3.0f, 5.0f, 1.5f));
    CCamera above;
    above.SetXForm(CXForm(COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0)),
                          C3DVector(3.0f, 5.0f, 30.0f)));
    above.SetNear(1.0f);
    above.SetFar(100.0f);
    above.SetAspect(1.0f);
    above.SetFieldOfView(1.0f);

    // Lines are blended: colours are told by their hue.
    auto lines = [this]
    {
        int32_t count = 0;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
            {
                const uint32_t p = ReadBackBuffer(m_rasterizer, x, y);
                const int32_t r = int32_t(p >> 16 & 0xFF), g = int32_t(p >> 8 & 0xFF), b = int32_t(p & 0xFF);
                count += (b > r + 40 && b > g + 40) || (r > g + 40 && r > b + 40);
            }
        return count;
    };
    auto pressF8 = []
    {
        platform::SetAsyncKeyDown(platform::VK_F1 + 7, true);
        platform::SetAsyncKeyDown(platform::VK_F1 + 7, false);
    };
    const bool savedDebug = EngineDebug;
    EngineDebug = true;
    platform::GetAsyncKeyState(platform::VK_F1 + 7);

    Draw(*level, inside, 0);
    Draw(*level, above, 0);
    EXPECT_FALSE(level->IsCullCameraEnabled());
    const int32_t off = lines();

    pressF8();
    Draw(*level, inside, 0);
    ASSERT_TRUE(level->IsCullCameraEnabled());
    Draw(*level, above, 0);
    const int32_t on = lines();
    EXPECT_EQ(off, 0) << "no expression drawn with the culling camera following the view";
    EXPECT_GT(on, 20) << "the frozen view's volumes";

    pressF8();
    Draw(*level, above, 0);
    EXPECT_FALSE(level->IsCullCameraEnabled());
    EXPECT_EQ(lines(), 0);
    platform::GetAsyncKeyState(platform::VK_F1 + 7);
    EngineDebug = savedDebug;
}

} // namespace
