// The reflection manager's logic over the recording Direct3D back end: maps, regions, the update's
// choices, the cache file and its bad forms, the refraction regions and the environment context.
#include "anim/Reflection.h"

#include "LightTestWorld.h"
#include "ReflectionTestUtil.h"
#include "anim/LightKinds.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/Files.h"
#include "core/MobFile.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "platform/win32/Keyboard.h"
#include "support/RecordingFixture.h"
#include "render/TextureCache.h"
#include "scene/FakeSpatialHierarchy.h"
#include "scene/Polyhedron.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>

using namespace reflecttest;

namespace
{

// Four distinct words, so that a cache header with words swapped or missing cannot compare equal.
const uint32_t FINGERPRINT[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};

// A world whose level the test sets.
class ReflectionWorld : public animtest::LightTestWorld
{
public:
    void SetLevel(CGameObject* level) { m_level = level; }
};

// Gives each test a rasterizer over the recording device, a draw context looking along +X from the
// origin, a hierarchy for objects and a level that counts its sky and terrain draws. Managers are
// made by the tests themselves, so several can follow one another on the same device.
class ReflectionTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        // The keys that force a render are ignored while this switch is off, so the tests that
        // hold them down depend on it.
        EngineDebug = true;
        Config().renderTargetTextureFormats.push_back(platform::D3DFMT_X8R8G8B8);
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        RegisterSceneFrustumHooks();
        Context().Attach(&m_rasterizer, nullptr);
        LookAlong(C3DVector(1, 0, 0));
        InstallLevel(&m_level);
    }
    void TearDown() override
    {
        // Key states, seams and the current level live outside the fixture. Each must be put back
        // here or it would reach into the next test.
        for (int key : {platform::VK_SHIFT, platform::VK_CONTROL, int('R'), int('T')})
            platform::SetAsyncKeyDown(key, false);
        GetAnimSeams() = CAnimSeams();
        CurrentFakeLevel() = nullptr;
        // The context lets go of the rasterizer before its device objects are released, so it is
        // not left pointing at a rasterizer that is being taken apart.
        Context().ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        RecordingTest::TearDown();
    }

    CSceneDrawContext& Context() { return m_world.DrawContext(); }
    // The main camera at the origin looking along the direction (x or -x).
    void LookAlong(const C3DVector& view)
    {
        CCamera camera;
        CXForm xform;
        // The second axis takes its sign from view.x, so x and -x both give axes of the same
        // handedness: (-1, 0, 0) cross (0, -1, 0) is again (0, 0, 1). A view with x = 0 would make
        // that axis zero.
        xform.m_orientation = COrientation(view, C3DVector(0, view.x, 0), C3DVector(0, 0, 1));
        camera.SetXForm(xform);
        Context().SetCamera(camera, nullptr);
    }
    // With the default light factor of 0 and a level without a sky, the default map has nothing to
    // draw. Tests that count draws then see the region maps alone.
    void Init(CReflectionManager& manager, float skyFactor = 0.25f, float lightFactor = 0.0f)
    {
        manager.Init(&Context(), &m_hierarchy, nullptr, skyFactor, lightFactor);
    }
    // Cube faces made into render targets so far.
    size_t FaceSwitches() { return Count("SetRenderTarget"); }
    // A result of 2 means that the custom texture could not be made, as the test with failing cube
    // textures shows.
    int32_t Status(int32_t map) { return m_rasterizer.GetCustomTextureStatusByIndex(map); }

    test::TempDir m_folder;
    // Debug images are saved under relative names, so the current folder is the temporary one. It
    // is declared after m_folder because it needs that path, and is therefore destroyed before it.
    test::ScopedCurrentFolder m_inFolder{m_folder.Path()};
    ReflectionWorld m_world;
    CD3DRasterizer m_rasterizer;
    test::FakeSpatialHierarchy m_hierarchy;
    FakeLevel m_level;
};

// A count of -1 asks for one map per region. Three regions give three maps, and the default map
// brings the cube textures to four.
TEST_F(ReflectionTest, AllocationMakesTheDefaultMapAndOneCubeTargetPerRegion)
{
    CReflectionManager manager;
    Init(manager);
    Carrier a("A", C3DVector(10, 0, 0), "reflection"), b("B", C3DVector(20, 0, 0), "reflection"),
        c("C", C3DVector(30, 0, 0), "reflection");
    for (Carrier* carrier : {&a, &b, &c})
        manager.AddCustomRegion(&carrier->m_instance, carrier->m_attach);
    // A stale index, which the allocation must set back to -1, since the maps it might have
    // referred to are replaced.
    manager.m_regions[1].m_mapIndex = 5;

    test::LogCapture log;
    platform::GetRecordingLog().clear();
    manager.AllocateCustomMaps(-1, FINGERPRINT, nullptr);
    EXPECT_TRUE(log.Contains("CReflectionManager: Allocating 3 Custom Reflection Maps!\n"));
    ASSERT_EQ(manager.m_maps.size(), 3u);
    EXPECT_GE(manager.m_defaultMap, 0);
    EXPECT_EQ(Count("CreateCubeTexture"), 4u);
    for (const std::string& call : platform::GetRecordedCalls("CreateCubeTexture"))
        EXPECT_NE(call.find("128"), std::string::npos) << call;
    for (const CReflectionMap& map : manager.m_maps)
    {
        EXPECT_EQ(map.m_ownerRegion, -1);
        EXPECT_EQ(map.m_renderCounter, 0);
        EXPECT_EQ(map.m_weight, 1.0f);
        EXPECT_NE(Status(map.m_customTexture), 2);
        CCustomTextureEntry* entry = m_rasterizer.GetTextureCache()->GetEntry(map.m_customTexture);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->m_cube);
        EXPECT_TRUE(entry->m_renderTarget);
        EXPECT_EQ(entry->m_width, 128);
    }
    for (const CReflectionRegion& region : manager.m_regions)
        EXPECT_EQ(region.m_mapIndex, -1);

    // Zero is taken literally, unlike -1: all region maps go away although three regions are still
    // registered.
    manager.AllocateCustomMaps(0, FINGERPRINT, nullptr);
    EXPECT_TRUE(manager.m_maps.empty());
    EXPECT_TRUE(log.Contains("Allocating 0 Custom"));
}

// The manager prepares the glow material during allocation, even with a map count of 0. Mirroring
// is switched on beforehand so that its removal can be seen next to the new clamp flags.
TEST_F(ReflectionTest, TheGlowMaterialIsClampedAndGetsA565Texture)
{
    CMaterial glow;
    std::vector<uint32_t> pixels(16 * 16, 0xFFFFFFFFu);
    glow.CreateFromPixels(pixels.data(), 4, 16, 16, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "glow", true);
    glow.m_materialFlags |= MATERIAL_MIRROR_U | MATERIAL_MIRROR_V;
    CReflectionManager manager;
    manager.Init(&Context(), nullptr, &glow, 0.0f, 1.0f);
    manager.AllocateCustomMaps(0, FINGERPRINT, nullptr);
    EXPECT_EQ(glow.m_materialFlags & 0x100000u, 0x100000u);
    EXPECT_EQ(glow.m_materialFlags & (MATERIAL_CLAMP_U | MATERIAL_CLAMP_V),
              MATERIAL_CLAMP_U | MATERIAL_CLAMP_V);
    EXPECT_EQ(glow.m_materialFlags & (MATERIAL_MIRROR_U | MATERIAL_MIRROR_V), 0u);
    EXPECT_EQ(glow.m_secondaryBlend, 1u);
    ASSERT_NE(glow.GetPrimaryBitmap()->GetHardwareTexture(), nullptr);
    // The cast shows that the bitmap now holds one of the cache's custom textures, whose format
    // and render target flag can then be read.
    auto* entry = dynamic_cast<CCustomTextureEntry*>(glow.GetPrimaryBitmap()->GetHardwareTexture());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_format, platform::D3DFMT_R5G6B5);
    EXPECT_FALSE(entry->m_renderTarget);
}

// Each row gives a property text and the settings expected from it. Names and values match in any
// case, both 1 and true switch a setting on, and a setting left out keeps the default shown in the
// first row.
TEST_F(ReflectionTest, RegionSettingsComeFromThePropertyTextWithoutCase)
{
    struct Case
    {
        const char* text;
        bool defaultOverride, maskCarrier;
        int32_t type;
        uint32_t flags;
        float background, light;
    };
    // The update switches of the third row give 0xA and those of the fourth 0x5, so the two pairs
    // fill the four low bits without overlap. The unknown type in the last row falls back to sky.
    const Case cases[] = {
        {"reflection", false, true, REFLECTION_TYPE_SKY, 0, 1.0f, 1.0f},
        {"reflection type=Box defaultoverride=true maskcarrier=false", true, false, REFLECTION_TYPE_BOX, 0, 1,
         1},
        {"reflection TYPE=FULL UpdateLightFlares=1 updatefull=true", false, true, REFLECTION_TYPE_FULL, 0xA,
         1, 1},
        {"reflection type=custom UpdateBoxProjection=1 UpdateDynamics=1", false, true, REFLECTION_TYPE_CUSTOM,
         0x5, 1, 1},
        {"reflection type=mirror bgbrightness=0.5 LIGHTBRIGHTNESS=0.25", false, true, REFLECTION_TYPE_SKY, 0,
         0.5f, 0.25f},
    };
    CReflectionManager manager;
    Init(manager);
    for (const Case& c : cases)
    {
        Carrier carrier("Mirror", C3DVector(), c.text);
        int32_t index = manager.AddCustomRegion(&carrier.m_instance, carrier.m_attach);
        // The returned index is the region's position in m_regions, which carriers keep as their
        // m_reflectionMap.
        ASSERT_EQ(index, int32_t(manager.m_regions.size()) - 1);
        const CReflectionRegion& region = manager.m_regions.back();
        EXPECT_EQ(region.m_defaultOverride != 0, c.defaultOverride) << c.text;
        EXPECT_EQ(region.m_maskCarrier != 0, c.maskCarrier) << c.text;
        EXPECT_EQ(region.m_type, c.type) << c.text;
        EXPECT_EQ(region.m_updateFlags, c.flags) << c.text;
        EXPECT_FLOAT_EQ(region.m_bgBrightness, c.background) << c.text;
        EXPECT_FLOAT_EQ(region.m_lightBrightness, c.light) << c.text;
        EXPECT_EQ(region.m_mapIndex, -1);
        EXPECT_EQ(region.m_dirty, 1);
        ASSERT_NE(region.m_lightReceiver, nullptr);
        EXPECT_EQ(region.m_lightReceiver->m_owner, &carrier.m_instance);
        EXPECT_EQ(region.m_lightReceiver->m_fadeRate, 0.0f);
        EXPECT_EQ(region.m_lightReceiver->m_refreshInterval, 0.0f);
        EXPECT_EQ(region.m_lightReceiver->m_ignoreTag, 14);
        // The carrier dies at the end of this pass while its region stays in the manager, so the
        // pointer is cleared before it can dangle.
        manager.m_regions.back().m_instance = nullptr;
    }
}

// The lookup runs in two steps: an instance without a region gets the lowest region whose box
// contains it and whose override is set, and that region's map index then picks the texture. The
// first step happens once per instance and its answer is stored in it.
TEST_F(ReflectionTest, InstancesFindTheirRegionOnceByTheLowestOverridingBox)
{
    CReflectionManager manager;
    Init(manager);
    Carrier plain("Plain", C3DVector(0, 0, 0), "reflection", CBox(C3DVector(-5, -5, -5), C3DVector(5, 5, 5)));
    Carrier first("First", C3DVector(0, 0, 0), "reflection DefaultOverride=true",
                  CBox(C3DVector(-3, -3, -3), C3DVector(3, 3, 3)));
    Carrier second("Second", C3DVector(0, 0, 0), "reflection DefaultOverride=true",
                   CBox(C3DVector(-2, -2, -2), C3DVector(8, 8, 8)));
    for (Carrier* carrier : {&plain, &first, &second})
        carrier->m_instance.m_reflectionMap =
            manager.AddCustomRegion(&carrier->m_instance, carrier->m_attach);
    manager.AllocateCustomMaps(3, FINGERPRINT, nullptr);
    // Update never runs in this test, so the region boxes are brought up to date by hand before
    // anything is looked up in them.
    for (CReflectionRegion& region : manager.m_regions)
        manager.UpdateRegionBox(region);
    for (int i = 0; i < 3; ++i)
    {
        manager.m_maps[size_t(i)].m_ownerRegion = i;
        // The indices run against the owners: region 0 uses map 2, whose owner says 2. The
        // textures expected below follow the region's index, so the lookup does not go by
        // m_ownerRegion.
        manager.m_regions[size_t(i)].m_mapIndex = 2 - i;
    }

    // The point (1, 1, 1) lies in all three boxes, but the plain region has no override and is
    // passed over. At (6, 6, 6) only the second box, reaching to 8, contains it.
    Carrier both("Both", C3DVector(1, 1, 1), "nothing");
    Carrier onlySecond("OnlySecond", C3DVector(6, 6, 6), "nothing");
    Carrier none("None", C3DVector(50, 0, 0), "nothing");
    EXPECT_EQ(manager.GetReflectionMap(both.m_instance), manager.m_maps[1].m_customTexture);
    EXPECT_EQ(both.m_instance.m_reflectionMap, 1) << "the lower of two overriding regions";
    EXPECT_EQ(manager.GetReflectionMap(onlySecond.m_instance), manager.m_maps[0].m_customTexture);
    EXPECT_EQ(manager.GetReflectionMap(none.m_instance), manager.m_defaultMap);
    EXPECT_EQ(none.m_instance.m_reflectionMap, REFLECTION_NO_REGION);
    // The instance now stands inside both overriding boxes. It still gets the default map, because
    // REFLECTION_NO_REGION was stored at the first lookup and counts as an answer.
    none.m_instance.SetLocalTransform(CXForm(C3DVector(1, 1, 1)));
    EXPECT_EQ(manager.GetReflectionMap(none.m_instance), manager.m_defaultMap) << "looked up once";
    EXPECT_EQ(manager.GetReflectionMap(plain.m_instance), manager.m_maps[2].m_customTexture)
        << "a carrier keeps its own region";

    // A region without a map gives the default map.
    manager.m_regions[1].m_mapIndex = -1;
    EXPECT_EQ(manager.GetReflectionMap(both.m_instance), manager.m_defaultMap);
}

// All three regions are in view and only two maps exist, so they are handed out in region order
// and the third region falls back to the default map. A render counter of 6 stands for one pass
// over the six cube faces.
TEST_F(ReflectionTest, TwoMapsGoToTheFirstTwoOfThreeVisibleRegions)
{
    CReflectionManager manager;
    Init(manager);
    Carrier a("A", C3DVector(10, 0, 0), "reflection"), b("B", C3DVector(12, 1, 0), "reflection"),
        c("C", C3DVector(14, -1, 0), "reflection");
    for (Carrier* carrier : {&a, &b, &c})
        carrier->m_instance.m_reflectionMap =
            manager.AddCustomRegion(&carrier->m_instance, carrier->m_attach);
    manager.AllocateCustomMaps(2, FINGERPRINT, nullptr);
    manager.Update(true);
    EXPECT_EQ(manager.m_regions[0].m_mapIndex, 0);
    EXPECT_EQ(manager.m_regions[1].m_mapIndex, 1);
    EXPECT_EQ(manager.m_regions[2].m_mapIndex, -1);
    EXPECT_EQ(manager.m_maps[0].m_ownerRegion, 0);
    EXPECT_EQ(manager.m_maps[1].m_ownerRegion, 1);
    EXPECT_EQ(manager.m_maps[0].m_renderCounter, 6);
    EXPECT_EQ(manager.m_regions[0].m_position.x, 10.0f);
    EXPECT_EQ(manager.GetReflectionMap(c.m_instance), manager.m_defaultMap);
    EXPECT_EQ(manager.GetReflectionMap(b.m_instance), manager.m_maps[1].m_customTexture);
    EXPECT_EQ(manager.m_regions[0].m_dirty, 0);
}

// The camera looks along +X, so the region at -20 is culled. Map 0 therefore goes to region 1, and
// the spare map 1 stays unowned through three updates until Update(false) switches the culling
// off.
TEST_F(ReflectionTest, CulledRegionsNeverReceiveAMap)
{
    CReflectionManager manager;
    Init(manager);
    Carrier behind("Behind", C3DVector(-20, 0, 0), "reflection"),
        ahead("Ahead", C3DVector(20, 0, 0), "reflection");
    manager.AddCustomRegion(&behind.m_instance, behind.m_attach);
    manager.AddCustomRegion(&ahead.m_instance, ahead.m_attach);
    manager.AllocateCustomMaps(2, FINGERPRINT, nullptr);
    for (int frame = 0; frame < 3; ++frame)
        manager.Update(true);
    EXPECT_EQ(manager.m_regions[0].m_mapIndex, -1);
    EXPECT_EQ(manager.m_regions[1].m_mapIndex, 0);
    manager.Update(false);
    EXPECT_EQ(manager.m_regions[0].m_mapIndex, 1) << "without culling it is assigned";
}

// Follows the sky counter through one region and the default map: 12 after the first update, 12
// when nothing changed, 18 after lost contents, 30 after a forced render, and 30 again with the
// debug switch off.
TEST_F(ReflectionTest, RegionMapsRenderOnceAndAgainOnlyWhenLostOrForced)
{
    m_level.m_hasSky = true;
    CReflectionManager manager;
    Init(manager);
    Carrier a("A", C3DVector(10, 0, 0), "reflection type=box");
    manager.AddCustomRegion(&a.m_instance, a.m_attach);
    manager.AllocateCustomMaps(1, FINGERPRINT, nullptr);
    ColouredBox box(CBox(C3DVector(14, 0, 0), 1.0f), 0xFFFF0000u);
    m_hierarchy.InsertObject(&box, false);

    manager.Update(true);
    const int sky = m_level.m_skyDraws;
    EXPECT_EQ(sky, 6 + 6) << "the default map and the region map, every face";
    EXPECT_EQ(box.m_draws, 1) << "only the +X face sees it";
    // Terrain goes into the six faces of the region map only. The default map receives the sky
    // without it.
    EXPECT_EQ(m_level.m_terrainDraws, 6);
    // The sky is drawn into the far end of the depth range, 0.95 to 1, so that scene geometry with
    // a smaller depth ends up in front of it.
    for (const CBox& viewport : m_level.m_skyViewports)
    {
        EXPECT_EQ(viewport.m_min.z, 0.95f);
        EXPECT_EQ(viewport.m_max.z, 1.0f);
        EXPECT_EQ(viewport.m_max.x, 128.0f);
    }

    manager.Update(true);
    EXPECT_EQ(m_level.m_skyDraws, sky) << "nothing changed";

    // Marks the contents as lost without touching the region, which shows that the texture's own
    // state can cause a render.
    m_rasterizer.GetTextureCache()->SetCustomTextureValid(manager.m_maps[0].m_customTexture, false);
    manager.Update(true);
    EXPECT_EQ(m_level.m_skyDraws, sky + 6) << "lost contents are rendered again";

    // Shift and Control together with R force the render. The keys stay down for the rest of the
    // test, so the last step differs from this one only in the debug switch.
    platform::SetAsyncKeyDown(platform::VK_SHIFT, true);
    platform::SetAsyncKeyDown(platform::VK_CONTROL, true);
    platform::SetAsyncKeyDown('R', true);
    manager.Update(true);
    EXPECT_EQ(m_level.m_skyDraws, sky + 6 + 12) << "forced: the default map and the region map";
    EXPECT_TRUE(FileExists("DefaultReflection_0_posX.tga")) << "R held saves the default map's faces";
    EXPECT_TRUE(FileExists("DefaultReflection_5_negZ.tga"));

    EngineDebug = false;
    manager.Update(true);
    EngineDebug = true;
    EXPECT_EQ(m_level.m_skyDraws, sky + 18) << "the force keys need the debug switch";
}

// Both regions sit at the same point and see the same two boxes. The full region leaves out the
// box owned by its carrier and draws the other, and the custom region draws neither, so the counts
// are 0 and 1.
TEST_F(ReflectionTest, MasksTheCarrierAndLeavesCustomRegionsToClearAndFlares)
{
    CReflectionManager manager;
    Init(manager);
    Carrier masked("Masked", C3DVector(10, 0, 0), "reflection type=full");
    Carrier custom("Custom", C3DVector(10, 0, 0), "reflection type=custom bgbrightness=0.5");
    manager.AddCustomRegion(&masked.m_instance, masked.m_attach);
    manager.AddCustomRegion(&custom.m_instance, custom.m_attach);
    manager.AllocateCustomMaps(2, FINGERPRINT, nullptr);
    ColouredBox own(CBox(C3DVector(14, -1, 0), 1.0f), 0xFFFF0000u);
    // The mask compares owners, so the box needs the carrier's instance as its owner, converted to
    // the base type that m_owner holds.
    own.m_owner = static_cast<CRenderableInstance*>(&masked.m_instance);
    ColouredBox other(CBox(C3DVector(14, 1, 0), 1.0f), 0xFF00FF00u);
    m_hierarchy.InsertObject(&own, false);
    m_hierarchy.InsertObject(&other, false);

    test::LogCapture log;
    manager.Update(true);
    EXPECT_EQ(own.m_draws, 0) << "the carrier is masked; a custom region draws no objects";
    EXPECT_EQ(other.m_draws, 1);
    EXPECT_EQ(m_level.m_skyDraws, 0);
    EXPECT_TRUE(log.Contains("CReflectionManager: Rendering Environment into Map #"));
    EXPECT_TRUE(log.Contains(" for mesh "));
    EXPECT_TRUE(log.Contains(" - Masked\n"));
    EXPECT_TRUE(log.Contains("CReflectionManager: Done Rendering Environment into Map #"));
}

// Collects the seam calls in order. The seam lambdas capture nothing, so what they record has to
// live outside the test body.
std::vector<std::string> g_levelCalls;

// Checks the whole order of seam calls around one environment render: preparation once per map,
// two draws per face, then the steps that undo the preparation. A step that is moved, repeated or
// dropped changes the list.
TEST_F(ReflectionTest, TerrainAndImpostersArePreparedForTheMapAndPutBack)
{
    // Only the addresses of these two matter. They make the level appear to have a terrain and an
    // imposter set, and every seam that receives them here ignores the pointer.
    static int terrainObject = 0, imposterObject = 0;
    static bool passFlag = false;
    g_levelCalls.clear();
    CAnimSeams& seams = GetAnimSeams();
    seams.level.GetTerrain = [](CEnvironmentContext*)
    { return reinterpret_cast<CRenderablePatchGrid*>(&terrainObject); };
    seams.level.GetImposterSet = [](CEnvironmentContext*)
    { return reinterpret_cast<CImposterSet*>(&imposterObject); };
    seams.terrain.GetPassFlag = [](CRenderablePatchGrid*) { return passFlag; };
    seams.terrain.SetPassFlag = [](CRenderablePatchGrid*, bool bFlag)
    {
        passFlag = bFlag;
        g_levelCalls.push_back(bFlag ? "pass on" : "pass off");
    };
    seams.terrain.ResetSelection = [](CRenderablePatchGrid*) { g_levelCalls.push_back("reset"); };
    seams.terrain.PrepareForRender = [](CRenderablePatchGrid*, CSceneDrawContext& context, float)
    {
        // The terrain is prepared with the camera of the map, near 1 and far 1000, and not with
        // the main camera.
        EXPECT_EQ(context.GetCamera().GetFar(), 1000.0f);
        EXPECT_EQ(context.GetCamera().GetNear(), 1.0f);
        g_levelCalls.push_back("prepare terrain");
    };
    seams.level.MarkAllImposterSectionsDirty = [](CImposterSet*)
    { g_levelCalls.push_back("imposters dirty"); };
    seams.level.RenderImposters = [](CImposterSet*, CSceneDrawContext&, const CCamera& camera, float)
    {
        // A right angle of view at aspect 1 makes one cube face, and six of them cover every
        // direction.
        EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 1.5707964f);
        EXPECT_EQ(camera.GetAspect(), 1.0f);
        g_levelCalls.push_back("prepare imposters");
    };
    // The pass state is part of the recorded name. Near objects are expected outside the
    // reflection pass and the imposters inside it, so swapping the two states would fail the
    // comparison.
    seams.level.DrawVisibleImposterObjects = [](CImposterSet*, CSceneDrawContext& context)
    { g_levelCalls.push_back(context.IsReflectionPass() ? "objects in pass" : "objects"); };
    seams.level.DrawImposters = [](CImposterSet*, CSceneDrawContext& context)
    { g_levelCalls.push_back(context.IsReflectionPass() ? "imposters in pass" : "imposters"); };

    CReflectionManager manager;
    Init(manager);
    manager.AllocateCustomMaps(0, FINGERPRINT, nullptr);
    // A copy and not a reference, since the render replaces the context's camera and this one must
    // keep the old parameters for the comparison.
    const CCamera before = Context().GetCamera();
    manager.RenderEnvironmentIntoMap(manager.m_defaultMap, C3DVector(5, 0, 0), nullptr,
                                     REFLECTION_RENDER_SCENE | REFLECTION_RENDER_OBJECTS, 1.0f);
    // Five steps come before the faces, two follow for each of the six faces, and three close the
    // render, 20 entries in all.
    std::vector<std::string> expected = {"reset", "pass on", "prepare terrain", "imposters dirty",
                                         "prepare imposters"};
    for (int face = 0; face < 6; ++face)
        expected.insert(expected.end(), {"objects", "imposters in pass"});
    // The pass flag goes off, the terrain selection is reset and the imposters are marked dirty
    // again, so that nothing chosen for the map's viewpoint carries over into the main view.
    expected.insert(expected.end(), {"pass off", "reset", "imposters dirty"});
    EXPECT_EQ(g_levelCalls, expected);
    EXPECT_EQ(m_level.m_terrainDraws, 6);
    EXPECT_FALSE(Context().IsReflectionPass());
    EXPECT_EQ(Context().GetCamera().GetParameterHash(), before.GetParameterHash())
        << "the camera is put back";
    EXPECT_TRUE(m_rasterizer.GetDevice().IsBackBufferCurrent());

    // Sky only: neither terrain nor imposters are touched.
    g_levelCalls.clear();
    manager.RenderEnvironmentIntoMap(manager.m_defaultMap, C3DVector(5, 0, 0), nullptr, REFLECTION_RENDER_SKY,
                                     1.0f);
    EXPECT_TRUE(g_levelCalls.empty());
}

// A hierarchy object standing for a mesh instance: it draws the instance, noting whether the draw
// context skipped imposter members then and how many primitives the instance gave the device.
class InstanceObject : public CBoundedObject
{
public:
    InstanceObject(CMeshInstance& instance, const CBox& box) : m_instance(instance)
    {
        m_box = box;
        // Only the renderable flag is set, which is enough for the object loop of the reflection
        // render to visit it.
        m_flags = BOUNDED_RENDERABLE;
    }
    void OnVisible(CSceneDrawContext& context) override
    {
        // One entry per visit, taken before drawing, so that a state that changed between faces
        // would show.
        m_skipping.push_back(context.IsSkippingImposterMembers());
        m_primitives += DrawCounted(context, m_instance);
    }
    static size_t DrawCounted(CSceneDrawContext& context, CMeshInstance& instance)
    {
        // Counts by difference, so earlier draws in the log do not matter. The recording must not
        // be cleared between the two readings.
        const size_t before = platform::GetRecordedCalls("DrawIndexedPrimitive").size();
        context.DrawMeshInstance(&instance);
        // Drawing may be deferred, so the queue is flushed before counting. Without this the
        // primitives could be recorded after the second reading and be missed.
        context.FlushDeferred();
        return platform::GetRecordedCalls("DrawIndexedPrimitive").size() - before;
    }

    CMeshInstance& m_instance;
    std::vector<bool> m_skipping;
    size_t m_primitives = 0;
};

// Reached from a lambda without captures. It points at a local of the one test that sets it, which
// puts it back to null at its end.
CMeshInstance* g_member = nullptr;
size_t g_memberDrawnBySet = 0;

// A mesh that belongs to an imposter set must not be drawn twice, once by the object loop and once
// by the set. The loop therefore runs with members skipped, while the set draws its near objects
// with skipping off.
TEST_F(ReflectionTest, ImposterMembersAreLeftToTheSetInEveryFace)
{
    static int imposterObject = 0;
    g_levelCalls.clear();
    g_memberDrawnBySet = 0;
    CAnimSeams& seams = GetAnimSeams();
    seams.level.GetImposterSet = [](CEnvironmentContext*)
    { return reinterpret_cast<CImposterSet*>(&imposterObject); };
    // The set draws its near members as meshes itself.
    seams.level.DrawVisibleImposterObjects = [](CImposterSet*, CSceneDrawContext& context)
    {
        // The set draws the member through the same context, so skipping has to be off at this
        // moment. If it were still on, the count of primitives would stay 0 and the member would
        // vanish from the map.
        g_levelCalls.push_back(context.IsSkippingImposterMembers() ? "objects skipping" : "objects");
        g_memberDrawnBySet += InstanceObject::DrawCounted(context, *g_member);
    };
    seams.level.DrawImposters = [](CImposterSet*, CSceneDrawContext& context)
    { g_levelCalls.push_back(context.IsSkippingImposterMembers() ? "imposters skipping" : "imposters"); };

    Carrier member("Member", C3DVector(5, 0, 0), "member");
    Carrier plain("Plain", C3DVector(-5, 0, 0), "plain");
    // Holding a slot is what makes this instance a member. The other carrier keeps its initial
    // slot and is drawn by the object loop as usual.
    member.m_instance.m_imposterSlot = 0;
    g_member = &member.m_instance;
    // The objects stand at +5 and -5 on the x axis, on opposite sides of the map's centre, so each
    // is met by the loop in a different face.
    InstanceObject memberObject(member.m_instance, CBox(C3DVector(5, 0, 0), 0.5f));
    InstanceObject plainObject(plain.m_instance, CBox(C3DVector(-5, 0, 0), 0.5f));
    m_hierarchy.InsertObject(&memberObject, false);
    m_hierarchy.InsertObject(&plainObject, false);

    CReflectionManager manager;
    Init(manager);
    manager.AllocateCustomMaps(0, FINGERPRINT, nullptr);
    manager.RenderEnvironmentIntoMap(manager.m_defaultMap, C3DVector(), nullptr, REFLECTION_RENDER_OBJECTS,
                                     1.0f);

    std::vector<std::string> expected;
    for (int face = 0; face < 6; ++face)
        expected.insert(expected.end(), {"objects", "imposters skipping"});
    EXPECT_EQ(g_levelCalls, expected);
    for (const InstanceObject* object : {&memberObject, &plainObject})
    {
        // Without at least one visit the loop below would pass without checking anything.
        ASSERT_FALSE(object->m_skipping.empty());
        for (bool bSkipping : object->m_skipping)
            EXPECT_TRUE(bSkipping) << "the object loop skips imposter members";
    }
    EXPECT_EQ(memberObject.m_primitives, 0u) << "the member is not drawn as a whole mesh in any face";
    EXPECT_GT(plainObject.m_primitives, 0u);
    EXPECT_GT(g_memberDrawnBySet, 0u) << "the set's own drawing of its members is not skipped";
    EXPECT_FALSE(Context().IsSkippingImposterMembers());
    EXPECT_FALSE(Context().IsReflectionPass());
    g_member = nullptr;
}

// A custom region draws neither the sky nor objects, even when the level has a sky. What changes
// with the sky is the clear: depth only when there is one, colour and depth when there is none.
TEST_F(ReflectionTest, CustomRegionsClearTheirColourOnlyWithoutASky)
{
    for (bool bSky : {true, false})
    {
        m_level.m_hasSky = bSky;
        CReflectionManager manager;
        Init(manager);
        Carrier custom("Custom", C3DVector(10, 0, 0), "reflection type=custom");
        manager.AddCustomRegion(&custom.m_instance, custom.m_attach);
        manager.AllocateCustomMaps(1, FINGERPRINT, nullptr);
        ColouredBox box(CBox(C3DVector(14, 0, 0), 1.0f), 0xFFFF0000u);
        m_hierarchy.InsertObject(&box, false);
        m_level.m_skyDraws = 0;
        // Cleared after the allocation, so that the clears counted below come from the update
        // alone.
        platform::GetRecordingLog().clear();
        manager.Update(true);
        EXPECT_EQ(box.m_draws, 0);
        EXPECT_EQ(m_level.m_skyDraws, bSky ? 6 : 0) << "the default map's sky only";
        const std::vector<std::string> clears = platform::GetRecordedCalls("Clear");
        // With a sky the default map is rendered too, which gives 6 + 6 clears. Without one, and
        // with light factor 0, it has nothing to draw and only the region's 6 remain.
        ASSERT_EQ(clears.size(), bSky ? 12u : 6u);
        // The default map comes first, so the last six clears belong to the region. In Direct3D
        // flag 1 clears the target and 2 the depth buffer, which makes 3 both. The blank after the
        // digit keeps longer numbers from matching.
        for (size_t i = clears.size() - 6; i < clears.size(); ++i)
            EXPECT_NE(clears[i].find(bSky ? "flags=2 " : "flags=3 "), std::string::npos) << clears[i];
        // The box is a local of this pass and the hierarchy outlives it, so it has to be taken out
        // before it is destroyed.
        m_hierarchy.RemoveObject(&box);
    }
}

// A failed texture does not shrink the list of maps: the region still owns its map and the lookup
// still returns that map's index. Only rendering is left out, and two updates do not change that.
TEST_F(ReflectionTest, AMapWithoutATextureIsKeptButNeverRendered)
{
    CReflectionManager manager;
    Init(manager);
    Carrier a("A", C3DVector(10, 0, 0), "reflection");
    a.m_instance.m_reflectionMap = manager.AddCustomRegion(&a.m_instance, a.m_attach);
    // The cache makes its custom textures again once after a failure: the map fails both times.
    Config().answers["CreateCubeTexture"] = {platform::D3D_OK, platform::E_OUTOFMEMORY, platform::D3D_OK,
                                             platform::E_OUTOFMEMORY};
    manager.AllocateCustomMaps(1, FINGERPRINT, nullptr);
    ASSERT_EQ(Status(manager.m_maps[0].m_customTexture), 2);
    m_level.m_hasSky = true;
    manager.Update(true);
    manager.Update(true);
    EXPECT_EQ(manager.m_regions[0].m_mapIndex, 0) << "the region keeps the map";
    EXPECT_EQ(manager.m_maps[0].m_renderCounter, 0);
    // Six over two updates: the default map is rendered once and then stays as it is.
    EXPECT_EQ(m_level.m_skyDraws, 6) << "only the default map";
    EXPECT_EQ(manager.GetReflectionMap(a.m_instance), manager.m_maps[0].m_customTexture);
}

// Goes through the causes that render the default map again, each adding six sky draws: the first
// update gives 6, changed factors 12, and a light that moved 18. An update without a cause adds
// nothing.
TEST_F(ReflectionTest, TheDefaultMapFollowsItsFactorsAndTheLightsAtTheCentre)
{
    CEnvironmentContext environment;
    environment.m_lightList = new CLightList(nullptr);
    // The pointer is kept so that the test can move the light later, after the list has taken it.
    CPointLight* light = new CPointLight(C3DVector(1, 1, 1), C3DVector(1, 0, 0),
                                         LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 5000, 5000, 2);
    environment.m_lightList->AddLight(light);
    Context().SetEnvironmentContext(&environment);
    m_level.m_hasSky = true;
    CReflectionManager manager;
    Init(manager, 0.25f, 1.0f);
    manager.AllocateCustomMaps(0, FINGERPRINT, nullptr);
    manager.Update(true);
    EXPECT_EQ(m_level.m_skyDraws, 6);
    EXPECT_EQ(manager.m_defaultMapDirty, 0);
    manager.Update(true);
    EXPECT_EQ(m_level.m_skyDraws, 6);
    manager.SetDefaultFactors(0.5f, 1.0f);
    manager.Update(true);
    EXPECT_EQ(m_level.m_skyDraws, 12);
    light->SetTransform(CXForm(C3DVector(3, 0, 0)));
    // The move must register with the light itself first. If it did not, the count below would
    // fail for a reason that has nothing to do with the manager.
    ASSERT_TRUE(light->CheckMoved());
    manager.Update(true);
    EXPECT_EQ(m_level.m_skyDraws, 18) << "a light at the centre moved";
    // The environment is a local of this test while the draw context belongs to the fixture, so
    // the pointer is withdrawn before it can dangle.
    Context().SetEnvironmentContext(nullptr);

    // Without a sky and with light factor 0 nothing is drawn into it.
    m_level.m_hasSky = false;
    CReflectionManager dark;
    Init(dark, 0.25f, 0.0f);
    dark.AllocateCustomMaps(0, FINGERPRINT, nullptr);
    platform::GetRecordingLog().clear();
    dark.Update(true);
    EXPECT_EQ(FaceSwitches(), 0u);
    // The dirty mark is cleared although nothing was drawn. Otherwise the same empty decision
    // would be taken anew in each frame.
    EXPECT_EQ(dark.m_defaultMapDirty, 0);
}

// A manager that was never given to Init ignores Update and answers lookups with its default map
// index, still -1.
TEST_F(ReflectionTest, NothingWithoutADrawContext)
{
    CReflectionManager manager;
    manager.Update(true);
    EXPECT_EQ(manager.m_defaultMap, -1);
    CMeshInstance instance;
    EXPECT_EQ(manager.GetReflectionMap(instance), -1);
}

// --- The cache file ---

class ReflectionCacheTest : public ReflectionTest
{
protected:
    std::string CachePath() { return m_folder / "CachedEnvironmentMaps.mob"; }
    // One run of a level: a manager with three visible box regions, updated once.
    void Run(int32_t count, const uint32_t* fingerprint)
    {
        CReflectionManager manager;
        Init(manager);
        for (auto& carrier : m_carriers)
            manager.AddCustomRegion(&carrier->m_instance, carrier->m_attach);
        manager.AllocateCustomMaps(count, fingerprint, CachePath().c_str());
        m_box.m_draws = 0;
        manager.Update(true);
        for (const CReflectionMap& map : manager.m_maps)
            EXPECT_EQ(map.m_renderCounter, map.m_ownerRegion >= 0 ? 6 : 0);
    }
    // Reads entry 0 of the container as 32-bit words. The second word is the number of maps and
    // the last four are the fingerprint. If nothing can be loaded the result is empty, so a
    // comparison with a full header fails cleanly.
    std::vector<uint32_t> Header()
    {
        CFileReference header(CachePath().c_str(), 0, -1);
        uint32_t size = 0;
        char* bytes = header.LoadData(&size);
        std::vector<uint32_t> words(size / 4);
        if (bytes)
        {
            std::memcpy(words.data(), bytes, words.size() * 4);
            // LoadData hands over a buffer that the caller has to release.
            FileFreeBuffer(bytes);
        }
        return words;
    }
    void SetUp() override
    {
        ReflectionTest::SetUp();
        m_hierarchy.InsertObject(&m_box, false);
        // The carriers stand at (10, -1), (11, 0) and (12, 1), all in view of the camera. The box
        // at x = 20 falls into the +X face of each, so every rendered region draws it exactly
        // once.
        for (float x : {10.0f, 11.0f, 12.0f})
            m_carriers.push_back(
                std::make_unique<Carrier>("Mirror", C3DVector(x, x - 11.0f, 0), "reflection type=box"));
    }

    // Held by pointer so that an instance keeps its address while the vector grows, since regions
    // refer to their instances by address.
    std::vector<std::unique_ptr<Carrier>> m_carriers;
    ColouredBox m_box{CBox(C3DVector(20, 0, 0), 1.0f), 0xFFFF0000u};
};

// Covers the full cycle of the cache: render and save, then load. The 19 entries are the header
// and six faces for each of three maps, and the second run must leave that number as it is.
TEST_F(ReflectionCacheTest, AFirstRunWritesTheHeaderAndTheFacesAndTheNextLoadsThem)
{
    Run(3, FINGERPRINT);
    EXPECT_EQ(m_box.m_draws, 3) << "every region rendered";
    EXPECT_EQ(Header(), (std::vector<uint32_t>{4, 3, 0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}))
        << "a file that was absent gets its header";
    EXPECT_EQ(CountMobEntries(CachePath().c_str(), -1), 1u + 18u);

    platform::GetRecordingLog().clear();
    Run(3, FINGERPRINT);
    EXPECT_EQ(m_box.m_draws, 0) << "a valid header loads every map and renders none";
    // No target switch, clear or draw at all: the region maps are loaded, and the default map has
    // nothing to draw without a sky and with light factor 0.
    EXPECT_EQ(Count("SetRenderTarget"), 0u);
    EXPECT_EQ(Count("Clear"), 0u);
    EXPECT_EQ(Count("Draw"), 0u);
    EXPECT_EQ(CountMobEntries(CachePath().c_str(), -1), 19u);
}

// The fingerprint differs in the lowest bit of its last word only, which is enough to reject the
// file. A changed number of maps does the same, and in both cases the header is rewritten, so that
// the following equal run loads.
TEST_F(ReflectionCacheTest, AnotherCountOrFingerprintStartsOver)
{
    Run(3, FINGERPRINT);
    const uint32_t other[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444445u};
    Run(3, other);
    EXPECT_EQ(m_box.m_draws, 3);
    EXPECT_EQ(Header()[5], 0x44444445u);
    Run(4, other);
    EXPECT_EQ(m_box.m_draws, 3) << "three regions, four maps";
    EXPECT_EQ(Header()[1], 4u);
    Run(4, other);
    EXPECT_EQ(m_box.m_draws, 0);
}

// The keys are already down when the maps are allocated, so the valid file is passed over for
// loading. Saving replaces entries by name and adds none: the container stays at 1 + 18.
TEST_F(ReflectionCacheTest, ForceRendersAndSavesAnewWithoutLoading)
{
    Run(3, FINGERPRINT);
    platform::SetAsyncKeyDown(platform::VK_SHIFT, true);
    platform::SetAsyncKeyDown(platform::VK_CONTROL, true);
    platform::SetAsyncKeyDown('R', true);
    platform::GetRecordingLog().clear();
    Run(3, FINGERPRINT);
    EXPECT_EQ(m_box.m_draws, 3);
    EXPECT_EQ(CountMobEntries(CachePath().c_str(), -1), 19u) << "saved over the same entries";
}

TEST_F(ReflectionCacheTest, AReadOnlyCacheIsMadeWritable)
{
    Run(3, FINGERPRINT);
    // The file loses its write permission, and the other fingerprint then forces the next run to
    // replace it.
    ASSERT_EQ(::chmod(CachePath().c_str(), 0444), 0);
    const uint32_t other[4] = {1, 2, 3, 4};
    Run(3, other);
    EXPECT_EQ(Header()[2], 1u);
    struct stat st;
    ASSERT_EQ(::stat(CachePath().c_str(), &st), 0);
    // A process running as root could write through mode 0444, so the header alone would prove
    // little there. The changed permission bit is checked as well.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

// None of these files yields a usable header, so each is replaced. The first run renders all three
// regions and writes a proper file, and the second run proves it by loading everything.
TEST_F(ReflectionCacheTest, TruncatedAndForeignFilesStartOver)
{
    Run(3, FINGERPRINT);
    const std::string whole = m_folder.ReadFile("CachedEnvironmentMaps.mob");
    // The third string is built with an explicit length because of the zero bytes in it. Without
    // the length it would end at the first of them.
    const std::string bad[] = {
        whole.substr(0, 20),                                              // inside the directory
        std::string(500, '\x7f'),                                         // not a container
        std::string("\x02\0\0\0\x01\0\0\0", 8) + std::string(80, '\xff'), // an entry beyond the file
        std::string(),                                                    // empty
    };
    for (const std::string& bytes : bad)
    {
        m_folder.WriteFile("CachedEnvironmentMaps.mob", bytes);
        Run(3, FINGERPRINT);
        EXPECT_EQ(m_box.m_draws, 3) << bytes.size();
        EXPECT_EQ(Header(),
                  (std::vector<uint32_t>{4, 3, 0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}));
        Run(3, FINGERPRINT);
        EXPECT_EQ(m_box.m_draws, 0) << bytes.size();
    }
}

// Here the header is valid and only later faces are missing, which is handled differently from a
// bad header: what can be read is loaded, the rest is rendered for this run, and the file is not
// written to.
TEST_F(ReflectionCacheTest, FacesCutOffAreRenderedAndTheFileIsLeftAlone)
{
    Run(3, FINGERPRINT);
    const std::string whole = m_folder.ReadFile("CachedEnvironmentMaps.mob");
    // Cut inside the second map's faces: the header and the first map stay readable.
    const std::string cut = whole.substr(0, whole.size() / 2);
    m_folder.WriteFile("CachedEnvironmentMaps.mob", cut);
    test::LogCapture log;
    Run(3, FINGERPRINT);
    EXPECT_EQ(m_box.m_draws, 2) << "the first map loads, the two cut off are rendered";
    EXPECT_TRUE(log.Contains("left unchanged"));
    // Compared byte for byte, so even an added entry or a rewritten header would be noticed.
    EXPECT_EQ(m_folder.ReadFile("CachedEnvironmentMaps.mob"), cut)
        << "a container it cannot read whole is kept";
}

// --- Refraction ---

TEST_F(ReflectionTest, RefractionRegionsReadTheirSettingsAndMakeOneTexture)
{
    // The expected type and the two factors for each property text. Factors left out are 0.1 for
    // the edge and 0.7 for the eye, and an unknown type such as glass gives a local region.
    struct Case
    {
        const char* text;
        int32_t type;
        float edge, eye;
    };
    const Case cases[] = {
        {"refract", REFRACTION_TYPE_LOCAL, 0.1f, 0.7f},
        {"refract type=World edgeFactor=0.3", REFRACTION_TYPE_WORLD, 0.3f, 0.7f},
        {"refract TYPE=static EYEFACTOR=0.2", REFRACTION_TYPE_STATIC, 0.1f, 0.2f},
        {"refract type=glass", REFRACTION_TYPE_LOCAL, 0.1f, 0.7f},
    };
    CReflectionManager manager;
    Init(manager);
    // With no regions at all, index 0 is already out of range and must give null.
    EXPECT_EQ(manager.GetRefractionRegion(0), nullptr);
    for (const Case& c : cases)
    {
        Carrier carrier("Glass", C3DVector(), c.text);
        int32_t index = manager.AddRefractionRegion(&carrier.m_instance, carrier.m_attach);
        CRefractionRegion* region = manager.GetRefractionRegion(uint32_t(index));
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->m_type, c.type) << c.text;
        EXPECT_FLOAT_EQ(region->m_edgeFactor, c.edge) << c.text;
        EXPECT_FLOAT_EQ(region->m_eyeFactor, c.eye) << c.text;
        // As with the reflection regions, the carrier ends with this pass and the region does not,
        // so the link is cut here.
        region->m_instance = nullptr;
    }
    // Instances without a refraction region hold -1, which becomes the largest unsigned value here
    // and must be rejected like index 4, the first one past the four regions.
    EXPECT_EQ(manager.GetRefractionRegion(uint32_t(-1)), nullptr);
    EXPECT_EQ(manager.GetRefractionRegion(4), nullptr);
    // All four regions share this one material. Its texture is a plain 512 wide render target and
    // not a cube.
    CMaterial* texture = manager.m_refractionMaterial.get();
    ASSERT_NE(texture, nullptr);
    EXPECT_STREQ(texture->GetName(), "Refraction Texture");
    EXPECT_EQ(texture->m_materialFlags & 0xC0000u, 0xC0000u);
    CTextureBitmap* bitmap = texture->GetPrimaryBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 512u);
    auto* entry = dynamic_cast<CCustomTextureEntry*>(bitmap->GetHardwareTexture());
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->m_renderTarget);
    EXPECT_FALSE(entry->m_cube);
    EXPECT_EQ(entry->m_width, 512);
}

// Adds a ready manager and three boxes that carry the refraction flags at x = 10, 12 and 14,
// straight ahead of the camera. The tests lay region boxes over them and tell from the draw counts
// which ones were collected.
class RefractionTest : public ReflectionTest
{
protected:
    void SetUp() override
    {
        ReflectionTest::SetUp();
        Init(m_manager);
        m_manager.AllocateCustomMaps(0, FINGERPRINT, nullptr);
        for (ColouredBox* box : {&m_near, &m_shared, &m_far})
            m_hierarchy.InsertObject(box, false);
        // Refraction regions are tested against the frustum held by the context. Without this call
        // no region would count as being in view.
        Context().BuildCameraFrustum();
    }
    int32_t Add(Carrier& carrier)
    {
        return m_manager.AddRefractionRegion(&carrier.m_instance, carrier.m_attach);
    }

    CReflectionManager m_manager;
    ColouredBox m_near{CBox(C3DVector(10, 0, 0), 0.5f), 0xFFFF0000u, REFRACTION_OBJECT_FLAGS};
    ColouredBox m_shared{CBox(C3DVector(12, 0, 0), 0.5f), 0xFF00FF00u, REFRACTION_OBJECT_FLAGS};
    ColouredBox m_far{CBox(C3DVector(14, 0, 0), 0.5f), 0xFF0000FFu, REFRACTION_OBJECT_FLAGS};
};

// A region gathers the flagged objects inside its box at the first update that sees it, and keeps
// that list. Objects found in several lists are drawn once per update, and terrain is drawn once
// for all regions together.
TEST_F(RefractionTest, RegionsInViewCollectOnceAndSharedObjectsDrawOnce)
{
    // The box reaches from 9.5 to 12.5 in x and holds the boxes at 10 and 12. The second region
    // reaches from 11.8 to 14.2 and holds those at 12 and 14, so the one at 12 is shared.
    Carrier first("First", C3DVector(10.5f, 0, 0), "refract type=world",
                  CBox(C3DVector(-1, -1, -1), C3DVector(2, 1, 1)));
    Carrier second("Second", C3DVector(13, 0, 0), "refract type=static",
                   CBox(C3DVector(-1.2f, -1, -1), C3DVector(1.2f, 1, 1)));
    Add(first);
    Add(second);
    // Lies inside the first region's box but carries no refraction flags, so it must not be
    // collected.
    ColouredBox unflagged(CBox(C3DVector(11, 0, 0), 0.2f), 0xFFFFFFFFu, BOUNDED_RENDERABLE);
    m_hierarchy.InsertObject(&unflagged, false);
    m_level.m_hasSky = false;

    m_manager.Update(true);
    EXPECT_EQ(m_near.m_draws, 1);
    EXPECT_EQ(m_shared.m_draws, 1) << "in both boxes, drawn once";
    EXPECT_EQ(m_far.m_draws, 1);
    EXPECT_EQ(unflagged.m_draws, 0);
    EXPECT_EQ(m_level.m_terrainDraws, 1);
    EXPECT_EQ(m_manager.m_refractionRegions[0].m_objectCache.size(), 2u);
    EXPECT_EQ(m_manager.m_refractionRegions[1].m_objectCache.size(), 2u);

    // Objects entering later are not collected again.
    ColouredBox late(CBox(C3DVector(11.5f, 0, 0), 0.2f), 0xFFFFFFFFu, REFRACTION_OBJECT_FLAGS);
    m_hierarchy.InsertObject(&late, false);
    ASSERT_NE(Context().GetCameraFrustum(), nullptr) << "the view volume survives the update";
    m_manager.Update(true);
    EXPECT_EQ(late.m_draws, 0);
    EXPECT_EQ(m_shared.m_draws, 2);
    EXPECT_TRUE(m_rasterizer.GetDevice().IsBackBufferCurrent()) << "switched back with index -1";
    // The box ends with this test and the hierarchy does not, so it is removed first.
    m_hierarchy.RemoveObject(&late);
}

// With no region in view the whole pass is dropped, terrain included, and the region's list stays
// empty. It can therefore still be filled later, which the last update shows after the camera has
// turned round.
TEST_F(RefractionTest, ARegionOutOfViewAddsNothingAndNoDrawingLeavesOutTheTerrain)
{
    Carrier behind("Behind", C3DVector(-12, 0, 0), "refract type=world");
    ColouredBox back(CBox(C3DVector(-12, 0, 0), 0.5f), 0xFFFF0000u, REFRACTION_OBJECT_FLAGS);
    m_hierarchy.InsertObject(&back, false);
    Add(behind);
    m_manager.Update(true);
    EXPECT_EQ(back.m_draws, 0);
    EXPECT_TRUE(m_manager.m_refractionRegions[0].m_objectCache.empty());
    EXPECT_EQ(m_level.m_terrainDraws, 0);

    // Setting a camera discards the frustum of the old one, so the next update draws nothing until
    // a new frustum is built.
    LookAlong(C3DVector(-1, 0, 0));
    m_manager.Update(true);
    EXPECT_EQ(m_level.m_terrainDraws, 0) << "no frustum yet for the new camera";
    Context().BuildCameraFrustum();
    m_manager.Update(true);
    EXPECT_EQ(back.m_draws, 1);
    EXPECT_EQ(m_level.m_terrainDraws, 1);
}

// The region's box reaches from 9 to 15 and encloses all three boxes, one of which belongs to the
// glass itself. That one is left out while its neighbours are drawn into the background.
TEST_F(RefractionTest, RefractiveCarriersNeverDrawIntoTheirOwnBackground)
{
    Carrier glass("Glass", C3DVector(12, 0, 0), "refract type=world",
                  CBox(C3DVector(-3, -1, -1), C3DVector(3, 1, 1)));
    Add(glass);
    // The flag sits on the shared source mesh and not on the instance. Setting it by hand marks
    // the carrier as refractive, as registration does for meshes with a refraction box.
    glass.m_instance.GetSource()->m_flags |= SOURCE_FLAG_REFRACTION;
    m_shared.m_owner = static_cast<CRenderableInstance*>(&glass.m_instance);
    m_manager.Update(true);
    EXPECT_EQ(m_shared.m_draws, 0);
    EXPECT_EQ(m_near.m_draws, 1);
    EXPECT_EQ(m_far.m_draws, 1);
}

// The lists hold plain pointers, so an object that leaves the hierarchy has to disappear from all
// of them before it is destroyed. The first region starts with three objects and the second with
// one.
TEST_F(RefractionTest, AnObjectLeavingTheHierarchyLeavesEveryCache)
{
    Carrier first("First", C3DVector(12, 0, 0), "refract type=world",
                  CBox(C3DVector(-3, -1, -1), C3DVector(3, 1, 1)));
    Carrier second("Second", C3DVector(12, 0, 0), "refract type=static",
                   CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)));
    Add(first);
    Add(second);
    m_manager.Update(true);
    ASSERT_EQ(m_manager.m_refractionRegions[1].m_objectCache.size(), 1u);
    {
        auto* dying =
            new ColouredBox(CBox(C3DVector(12, 0.2f, 0), 0.1f), 0xFFFFFFFFu, REFRACTION_OBJECT_FLAGS);
        m_hierarchy.InsertObject(dying, false);
        // Put into both lists by hand, because each region has already collected its objects and
        // would not pick up a new one.
        m_manager.m_refractionRegions[0].m_objectCache.push_back(dying);
        m_manager.m_refractionRegions[1].m_objectCache.push_back(dying);
        // Removal has to come before the delete, since it is the removal that clears the pointers
        // from both lists.
        m_hierarchy.RemoveObject(dying);
        delete dying;
    }
    // The shared box was in both lists, so they go from 3 and 1 to 2 and 0.
    m_hierarchy.RemoveObject(&m_shared);
    EXPECT_EQ(m_manager.m_refractionRegions[0].m_objectCache.size(), 2u);
    EXPECT_EQ(m_manager.m_refractionRegions[1].m_objectCache.size(), 0u);
    m_manager.Update(true) /* under ASan: nothing freed is touched */;
    // Still 1 from the first update: the second one no longer finds the box in either list.
    EXPECT_EQ(m_shared.m_draws, 1);
    // A moved object stays in the hierarchy. If a move were reported like a removal, the list
    // would drop to 1, and since lists are filled only once the object would never come back.
    m_hierarchy.MoveObject(&m_near, CBox(C3DVector(10, 0.1f, 0), 0.5f));
    EXPECT_EQ(m_manager.m_refractionRegions[0].m_objectCache.size(), 2u) << "a move is no leave";
}

// The plain text gives a local region, for which none of the boxes is drawn. Holding T still saves
// the refraction texture, and the back buffer must be current again afterwards.
TEST_F(RefractionTest, LocalRegionsAndTheDebugSave)
{
    Carrier glass("Glass", C3DVector(12, 0, 0), "refract");
    Add(glass);
    platform::SetAsyncKeyDown('T', true);
    m_manager.Update(true);
    EXPECT_EQ(m_near.m_draws + m_shared.m_draws + m_far.m_draws, 0) << "a local region draws no box objects";
    EXPECT_TRUE(FileExists("Refraction.tga"));
    EXPECT_TRUE(m_rasterizer.GetDevice().IsBackBufferCurrent());
}

// --- Registration by mesh instances ---

CReflectionManager* g_levelManager = nullptr;

// Instances register by themselves in Init, reaching the manager through the level's seam. For
// refraction each box attachment makes a region, while for reflection the first matching
// attachment decides alone, and it has to be a box.
TEST_F(ReflectionTest, MeshInstancesRegisterTheirBoxesWithTheLevelsManager)
{
    CReflectionManager manager;
    Init(manager);
    g_levelManager = &manager;
    CWorldSeams& seams = GetWorldSeams();
    // The fixture's TearDown resets the animation seams only, so this one is saved here and put
    // back at the end.
    const auto previous = seams.level.GetReflectionManager;
    seams.level.GetReflectionManager = [](CGameObject*) { return g_levelManager; };
    CGameObject level;
    m_world.SetLevel(&level);

    // Adds an attachment with the given text, as a box or as a plain string point. Points are
    // numbered in the order of these calls, which is what m_attachIndex refers to below.
    auto add = [](CShadedMesh& mesh, bool bBox, const char* text)
    {
        std::unique_ptr<CStringAttach> point =
            bBox ? std::make_unique<CBoxAttachment>() : std::make_unique<CStringAttach>();
        point->m_attachType = bBox ? ATTACH_BOX : ATTACH_STRING;
        point->m_text = text;
        mesh.AddAttachPoint(std::move(point), false, -1);
    };
    auto glassMesh = BuildShadedMesh("Glass", BuildBoxGeometry(CBox(C3DVector(), 0.5f)), 0);
    add(*glassMesh, false, "refract");
    // The settings are separated by a line break here and by blanks in the other tests. Both forms
    // are understood.
    add(*glassMesh, true, "refract\ntype=world");
    add(*glassMesh, true, "refract");
    // This string point comes before the reflection box on the same mesh, so that box is never
    // considered and the glass gets no reflection region.
    add(*glassMesh, false, "reflection");
    add(*glassMesh, true, "reflection");
    FinishShadedMesh(*glassMesh, nullptr);
    auto mirrorMesh = BuildShadedMesh("Mirror", BuildBoxGeometry(CBox(C3DVector(), 0.5f)), 0);
    add(*mirrorMesh, true, "reflection\ntype=box");
    add(*mirrorMesh, true, "reflection\ntype=full");
    FinishShadedMesh(*mirrorMesh, nullptr);

    {
        // The instances live in an inner block, so they are gone before the seam is put back and
        // before their meshes and the manager are destroyed.
        CMeshInstance glass, mirror;
        glass.Init(glassMesh.get(), nullptr, nullptr);
        mirror.Init(mirrorMesh.get(), nullptr, nullptr);
        ASSERT_EQ(manager.m_refractionRegions.size(), 2u) << "box attachments only";
        EXPECT_EQ(manager.m_refractionRegions[0].m_type, REFRACTION_TYPE_WORLD);
        EXPECT_EQ(manager.m_refractionRegions[0].m_attachIndex, 1);
        // Two regions were made, with indices 0 and 1, and the instance keeps the index of the
        // last one.
        EXPECT_EQ(glass.m_refractionMap, 1);
        EXPECT_NE(glassMesh->m_flags & SOURCE_FLAG_REFRACTION, 0u);
        EXPECT_EQ(glass.m_reflectionMap, -1) << "the first reflection point is no box";
        ASSERT_EQ(manager.m_regions.size(), 1u) << "only the first reflection point counts";
        EXPECT_EQ(manager.m_regions[0].m_instance, &mirror);
        // The type is that of the mirror's first attachment. Had the second one won, it would be
        // full.
        EXPECT_EQ(manager.m_regions[0].m_type, REFLECTION_TYPE_BOX);
        EXPECT_EQ(mirror.m_reflectionMap, 0);
        EXPECT_EQ(mirror.m_refractionMap, -1);
        EXPECT_EQ(mirrorMesh->m_flags & SOURCE_FLAG_REFRACTION, 0u);
    }
    // The level and the manager are locals, while the world and the global pointer last longer, so
    // both references are withdrawn here.
    m_world.SetLevel(nullptr);
    seams.level.GetReflectionManager = previous;
    g_levelManager = nullptr;
}

// --- The environment context ---

TEST_F(ReflectionTest, ContextsMakeAndDeleteAManagerWithoutMapsOrHierarchy)
{
    CEnvironmentContext context;
    context.CreateParts(true);
    ASSERT_NE(context.m_reflectionManager, nullptr);
    CReflectionManager& manager = *context.m_reflectionManager;
    EXPECT_EQ(manager.m_drawContext, &Context());
    EXPECT_EQ(manager.m_spatialHierarchy, nullptr);
    EXPECT_EQ(manager.m_skyFactor, 0.0f);
    EXPECT_EQ(manager.m_lightFactor, 1.0f);
    EXPECT_TRUE(manager.m_maps.empty());
    EXPECT_GE(manager.m_defaultMap, 0);
    EXPECT_FALSE(manager.m_cacheFileName.has_value());
    CMeshInstance instance;
    EXPECT_EQ(GetEnvironmentReflectionMap(&context, instance), manager.m_defaultMap);
    // Creating the parts again without the flag deletes the manager. The lookups must then cope
    // with a context that has none, and also with a null context, by returning null.
    context.CreateParts(false);
    EXPECT_EQ(context.m_reflectionManager, nullptr);
    EXPECT_EQ(GetEnvironmentRefractionRegion(&context, 0), nullptr);
    EXPECT_EQ(GetEnvironmentRefractionTexture(nullptr), nullptr);
}

} // namespace
