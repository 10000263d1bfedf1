// The terrain's debug drawing and keys, and the light-data builder: tile counts, the patch step, the
// light turns between passes and the XRef groups.
#include "LevelTerrainSupport.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "anim/LightmapManager.h"
#include "core/DebugSwitches.h"
#include "core/Files.h"
#include "mesh/DebugDraw.h"
#include "platform/win32/Keyboard.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "support/LineRecorder.h"
#include "terrain/RenderablePatchGrid.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

namespace
{

using terraintest::TerrainLevelTest;
using terraintest::XRefObject;

// Function key codes are consecutive, so F4 lies three after F1; the other two keys follow the
// same rule.
constexpr int KEY_F4 = platform::VK_F1 + 3;
constexpr int KEY_F7 = platform::VK_F1 + 6;
constexpr int KEY_F11 = platform::VK_F1 + 10;

// The expected counts are the box's side divided by resolution times texture size, rounded up. For
// example, 1000 / (0.25 x 256) = 15.6 gives 16 tiles. The last two rows pin the rounding: a
// texture of 1000 covers the side exactly with one tile, while 999 falls just short and needs a
// second.
TEST(LightDataTiles, CountsFollowResolutionAndTextureSize)
{
    const CBox square(C3DVector(0, 0, 0), C3DVector(1000, 1000, 50));
    struct Case
    {
        float resolution;
        int32_t size;
        // One number serves for both axes, since the box is square in x and y.
        int32_t tiles;
    };
    for (const Case& c : {Case{4.0f, 256, 1}, Case{0.25f, 256, 16}, Case{1.0f, 256, 4}, Case{0.5f, 256, 8},
                          Case{1.0f, 1000, 1}, Case{1.0f, 999, 2}})
    {
        SCOPED_TRACE(testing::Message() << c.resolution << " / " << c.size);
        int32_t x = 0, y = 0;
        CGameLevel::GetLightDataTileCounts(square, c.resolution, c.size, x, y);
        EXPECT_EQ(x, c.tiles);
        EXPECT_EQ(y, c.tiles);
    }
}

// The patch terrain replaced by fakes that record what the level asks.
struct FakePatchFixture : TerrainLevelTest
{
    // The base fixture is set up first, then the whole seam table is saved before any entry is
    // replaced, so that TearDown can restore it in one assignment.
    void SetUp() override
    {
        TerrainLevelTest::SetUp();
        m_saved = GetLevelSeams();
        CLevelSeams& seams = GetLevelSeams();
        // The sides are 1000 units in x and y, which is what the tile counts expected by the tests
        // are worked out from.
        seams.terrain.GetBox = [](CRenderablePatchGrid*, CBox& out)
        { out = CBox(C3DVector(-500, -500, 0), C3DVector(500, 500, 40)); };
        // The lambda captures nothing, so it cannot reach the fixture and records through the
        // static Calls() instead. An entry reads file:XxY/size, for example
        // ground_LtMap.mob:16x16/256.
        seams.terrain.GenerateLightmaps = [](CRenderablePatchGrid*, const char* file, int32_t x, int32_t y,
                                             int32_t size)
        { Calls().push_back(std::string(file) + ":" + std::to_string(x) + "x" + std::to_string(y) + "/" + std::to_string(size)); };
        // The terrain is really an int inside the fixture, so nothing may be freed when a level
        // lets go of it, as can happen when a test makes a second level.
        seams.terrain.Delete = [](CRenderablePatchGrid*) {};
        // With this entry empty, RenderTerrain cannot hand the fake pointer to the real section
        // drawing.
        seams.terrain.DrawSections = nullptr;
        Calls().clear();
    }
    // The level's fake pointer is cleared before the real seams return. Otherwise the base
    // teardown could pass the address of an int to the real Delete.
    void TearDown() override
    {
        if (m_level)
            m_level->m_patchTerrain = nullptr;
        GetLevelSeams() = m_saved;
        TerrainLevelTest::TearDown();
    }
    static std::vector<std::string>& Calls()
    {
        // One list lives for the whole program run and is shared by all tests of the fixture,
        // which is why SetUp empties it.
        static std::vector<std::string> calls;
        return calls;
    }
    CGameLevel& FakeLevel(const std::string& text)
    {
        CGameLevel& level = NewLevel(text);
        // The pointer serves only as a non-null identity. The fakes ignore it, and it must never
        // be dereferenced, so any seam that a test reaches with it needs a fake of its own.
        level.m_patchTerrain = reinterpret_cast<CRenderablePatchGrid*>(&m_fakeTerrain);
        return level;
    }
    CLevelSeams m_saved;
    int m_fakeTerrain = 0;
};

// At resolution 0.25 and size 256 a tile spans 64 units, and 1000 / 64 rounds up to 16 per axis.
// The log line and the recorded call must both show it. The last two builds each lack one
// condition, a pass count above zero or a lightmap file name, and must leave the terrain alone.
TEST_F(FakePatchFixture, PatchStepGeneratesTilesIntoTheLightmapFile)
{
    CGameLevel& level = FakeLevel("PatchLightmapFile = ground_LtMap.mob\n");
    test::LogCapture log;
    level.GenerateLightData(0.25f, 256, 0, 1);
    EXPECT_TRUE(log.Contains("CGameLevel: Generating Light Data at 16/16/256 for ground_LtMap.mob\n")) << log.Text();
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0], "ground_LtMap.mob:16x16/256");

    Calls().clear();
    level.GenerateLightData(4.0f, 256, 0, 0);
    EXPECT_TRUE(Calls().empty()) << "no passes: nothing";
    CGameLevel& without = FakeLevel("");
    without.GenerateLightData(4.0f, 256, 0, 1);
    EXPECT_TRUE(Calls().empty()) << "no PatchLightmapFile";
}

TEST_F(FakePatchFixture, DebugKeysToggleWireframeAndStartTheLightCalc)
{
    CGameLevel& level = FakeLevel("PatchLightmapFile = ground_LtMap.mob\n");
    test::LineRecorder recorder;
    CSceneDrawContext context;
    context.Attach(&recorder, nullptr);
    const bool previous = EngineDebug;
    struct Keys
    {
        std::vector<int> held;
        int pressed;
        bool debug;
        bool wireframe;
        const char* call;
    };
    // The rows share one level, so the wireframe state carries over and their order matters: the
    // first press turns it on, the second off, and the rest must leave it off. Rows with a
    // modifier missing or debugging off must do nothing. F4 and F7 both start the light build at
    // texture size 256 but differ in fineness, 16 tiles a side against one.
    const Keys cases[] = {
        {{platform::VK_CONTROL, platform::VK_SHIFT}, KEY_F11, true, true, nullptr},
        {{platform::VK_CONTROL, platform::VK_SHIFT}, KEY_F11, true, false, nullptr},
        {{platform::VK_CONTROL}, KEY_F11, true, false, nullptr},
        {{platform::VK_CONTROL, platform::VK_SHIFT}, KEY_F11, false, false, nullptr},
        {{platform::VK_CONTROL, platform::VK_SHIFT}, KEY_F4, true, false, "ground_LtMap.mob:16x16/256"},
        {{platform::VK_CONTROL, platform::VK_SHIFT}, KEY_F7, true, false, "ground_LtMap.mob:1x1/256"},
        {{platform::VK_SHIFT}, KEY_F7, true, false, nullptr},
    };
    for (const Keys& k : cases)
    {
        SCOPED_TRACE(k.pressed);
        EngineDebug = k.debug;
        Calls().clear();
        for (int key : k.held)
            platform::SetAsyncKeyDown(key, true);
        platform::SetAsyncKeyDown(k.pressed, true);
        // The level looks at the keys while it draws its terrain, so the modifiers and the key
        // must be down before this call and are released only after it.
        level.RenderTerrain(context);
        platform::SetAsyncKeyDown(k.pressed, false);
        for (int key : k.held)
            platform::SetAsyncKeyDown(key, false);
        // Forget any press the level did not look at.
        platform::GetAsyncKeyState(k.pressed);
        EXPECT_EQ(level.m_wireframeView, k.wireframe);
        // A null call means the row expects no light build at all, which the else branch checks.
        if (k.call)
        {
            ASSERT_EQ(Calls().size(), 1u);
            EXPECT_EQ(Calls()[0], k.call);
        }
        else
            EXPECT_TRUE(Calls().empty());
    }
    // EngineDebug is global, so its earlier value is restored for later tests.
    EngineDebug = previous;
    context.ReplaceRasterizer(nullptr);
}

TEST_F(TerrainLevelTest, HeldNDrawsNineWhiteArrowsPerPatchAndARedOneUnderTheCamera)
{
    CGameLevel& level = NewLevel(PatchText());
    level.LoadProceduralTerrain();
    ASSERT_NE(level.m_patchTerrain, nullptr);
    const uint32_t patches = level.m_patchTerrain->GetSquareCount();
    ASSERT_EQ(patches, 64u);
    CLevelSeams& seams = GetLevelSeams();
    const auto draw = seams.terrain.DrawSections;
    // With section drawing switched off, the recorder receives only the debug arrows, and the line
    // counts below are not mixed with the terrain itself.
    seams.terrain.DrawSections = nullptr;

    test::LineRecorder one;
    CSceneDrawContext oneContext;
    oneContext.Attach(&one, nullptr);
    oneContext.SetCamera(CCamera(), nullptr);
    // Draws a single arrow to learn how many lines one takes. The expected totals are multiples of
    // this, so the test does not depend on the arrow's shape.
    DebugDrawArrow(oneContext, C3DVector(), C3DVector(0, 0, 1), 4.0f, 0xFFFFFFFF);
    const size_t linesPerArrow = one.m_lines.size();
    ASSERT_GT(linesPerArrow, 0u);
    oneContext.ReplaceRasterizer(nullptr);

    test::LineRecorder recorder;
    CSceneDrawContext context;
    context.Attach(&recorder, nullptr);
    CCamera camera;
    camera.SetXForm(CXForm(C3DVector(20, 20, 30)));
    context.SetCamera(camera, nullptr);
    const bool previous = EngineDebug;
    // The round with debugging on must come last: its recorded lines are searched again after the
    // loop for the red arrow's start.
    for (bool bDebug : {false, true})
    {
        SCOPED_TRACE(bDebug);
        EngineDebug = bDebug;
        recorder.m_lines.clear();
        platform::SetAsyncKeyDown('N', true);
        level.RenderTerrain(context);
        platform::SetAsyncKeyDown('N', false);
        size_t white = 0, red = 0;
        // Whatever is not pure red counts as white, so a stray line of another colour would also
        // upset the total.
        for (const test::Line& line : recorder.m_lines)
            (line.color == 0xFFFF0000u ? red : white) += 1;
        // Nine arrows on each of the 64 patches make 576, times the lines in one arrow. With
        // debugging off, holding N draws nothing.
        EXPECT_EQ(white, bDebug ? 9 * patches * linesPerArrow : 0u);
        EXPECT_EQ(red, bDebug ? linesPerArrow : 0u);
    }
    // The red arrow starts on the surface under the camera.
    C3DVector point, normal;
    ASSERT_TRUE(seams.terrain.GetPointAndNormalAt(level.m_patchTerrain, C3DVector(20, 20, 30), point, normal));
    bool bFound = false;
    // It is enough that one red line starts within a thousandth of the surface point, since the
    // arrow's other lines may start elsewhere.
    for (const test::Line& line : recorder.m_lines)
        if (line.color == 0xFFFF0000u && (line.from - point).Length() < 1e-3f)
            bFound = true;
    EXPECT_TRUE(bFound);
    EngineDebug = previous;
    // The real drawing goes back into the shared seam table, which would otherwise stay without it
    // for later tests.
    seams.terrain.DrawSections = draw;
    context.ReplaceRasterizer(nullptr);
}

TEST_F(TerrainLevelTest, LightBuildTurnsTheLightsAndGroupsXRefsBySourceMesh)
{
    CLightMapManager manager;
    // The build leaves debug copies of its lightmaps in the working folder.
    test::ScopedCurrentFolder here(m_folder.Path());
    const std::string terrain = m_folder / "terrain.mesh";
    const std::string crate = m_folder / "crate.mesh";
    const std::string barrel = m_folder / "barrel.mesh";
    terraintest::WriteBoxMesh(terrain, CBox(C3DVector(0, 0, 0), C3DVector(8, 8, 1)), nullptr);
    terraintest::WriteBoxMesh(crate, CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)), nullptr);
    terraintest::WriteBoxMesh(barrel, CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 2)), nullptr);
    CGameLevel& level = NewLevel("NumTerrainMeshes = 1\nTerrainMesh0 = " + terrain + "\n");
    level.LoadTerrain();
    ASSERT_NE(level.m_lightList, nullptr);
    level.m_lightList->SetDefaultLights();
    ASSERT_FALSE(level.m_lightList->m_lights.empty());
    // These are copies, taken before the build turns the lights in place; the expected end
    // positions are worked out from them.
    std::vector<CXForm> before;
    for (CLight* light : level.m_lightList->m_lights)
        before.push_back(light->GetLocalTransform());

    CSourceDataSet* dataSet = GetWorldDataSet();
    // Both lookups must succeed, since the objects below are built on these pointers. The crates
    // share one mesh pointer, which lets the build recognise them as a group.
    auto* crateMesh = dynamic_cast<CShadedMesh*>(dataSet->GetAssetByName(crate.c_str()));
    auto* barrelMesh = dynamic_cast<CShadedMesh*>(dataSet->GetAssetByName(barrel.c_str()));
    ASSERT_TRUE(crateMesh && barrelMesh);
    std::vector<std::unique_ptr<XRefObject>> objects;
    objects.push_back(std::make_unique<XRefObject>(crateMesh, C3DVector(2, 2, 2)));
    objects.push_back(std::make_unique<XRefObject>(barrelMesh, C3DVector(4, 2, 2)));
    objects.push_back(std::make_unique<XRefObject>(crateMesh, C3DVector(6, 2, 2)));
    // Not lightmapped: no light data of its own, and not counted with the crates.
    objects.push_back(std::make_unique<XRefObject>(crateMesh, C3DVector(7, 6, 2), false));
    // The octree is given bare pointers while the vector keeps ownership, so the objects have to
    // outlive their stay in the tree.
    for (auto& object : objects)
        level.GetOctree()->InsertDynamic(object.get());

    test::LogCapture log;
    level.GenerateLightData(1.0f, 64, 0, 3);
    const std::string text = log.Text();
    EXPECT_NE(text.find("CGameWorld: Generating Light Data: " + terrain + "\n"), std::string::npos) << text;
    // The count of 2 shows both that the crates on either side of the barrel were merged and that
    // the third crate, which is not lightmapped, was left out.
    const size_t crateLine = text.find("CGameWorld: Generating XRef Light Data: " + crate + " for 2 objects\n");
    const size_t barrelLine = text.find("CGameWorld: Generating XRef Light Data: " + barrel + " for 1 objects\n");
    ASSERT_NE(crateLine, std::string::npos) << text;
    ASSERT_NE(barrelLine, std::string::npos) << text;
    EXPECT_LT(crateLine, barrelLine) << "groups in order of first appearance";

    // Two turns of a third each: two thirds of a turn from where they started.
    COrientation turn;
    // Three passes are a third of a turn apart, and the lights turn only between passes. Two turns
    // of 120 degrees make 240, or 4/3 pi, so they do not end where they began.
    turn.SetAxisAngle(C3DVector(0, 0, 1), 4.0f * std::numbers::pi_v<float> / 3.0f);
    const CXForm rotation(turn, C3DVector());
    for (size_t i = 0; i < before.size(); ++i)
    {
        // The turn is applied in front of the light's own transform, so the light circles the z
        // axis through the origin as well as turning on itself.
        const CXForm expected = rotation.Concatenate(before[i]);
        const CXForm& actual = level.m_lightList->m_lights[i]->GetLocalTransform();
        // Comparing where three points that are not in line end up covers position and orientation
        // together.
        for (const C3DVector& p : {C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0, 0, 1)})
            EXPECT_LT((actual.TransformPoint(p) - expected.TransformPoint(p)).Length(), 1e-3f) << i;
    }
    // The mesh files were saved back without the build flag and still load.
    CShadedMesh reloaded;
    ASSERT_TRUE(reloaded.LoadFromFile(terrain.c_str()));
    EXPECT_EQ(reloaded.m_flags & 8u, 0u);

    // The objects leave the octree before they are freed. The level then goes before the lightmap
    // manager, a local of this test that a level held by the fixture would otherwise outlive.
    for (auto& object : objects)
        level.GetOctree()->RemoveObject(object.get());
    objects.clear();
    m_level.reset();
}

// The pending lightmaps of the last build, as the debug Targa copies it leaves in the working folder.
std::vector<std::string> BuiltLightmaps(const std::string& folder)
{
    std::vector<std::string> maps;
    // Counts up from 0 and stops at the first name that does not exist, so the files must be
    // numbered without gaps. A folder with no such file gives an empty list.
    for (int i = 0;; ++i)
    {
        char name[64];
        std::snprintf(name, sizeof(name), LIGHTMAP_DEBUG_NAME, i);
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        if (!std::filesystem::exists(path))
            return maps;
        // Opened as binary so that no byte is altered on reading, since the contents are later
        // compared byte for byte.
        std::ifstream in(path, std::ios::binary);
        maps.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
    }
}

// Texels of a 32-bit Targa that the light reached.
int LitTexels(const std::string& targa)
{
    int lit = 0;
    // The pixels start after the 18-byte Targa header, four bytes each. One of the first three
    // bytes must exceed 8: 9, 0, 0 counts as lit and 8, 8, 8 does not, while the fourth byte is
    // ignored. The casts matter where char is signed, as a bright 200 would read as -56. Data no
    // longer than the header gives 0.
    for (size_t i = 18; i + 4 <= targa.size(); i += 4)
        if (uint8_t(targa[i]) > 8 || uint8_t(targa[i + 1]) > 8 || uint8_t(targa[i + 2]) > 8)
            ++lit;
    return lit;
}

// Between passes the lights turn with their bounds, by which the list finds what they reach: every
// pass lights the slab as a build with the light standing where the pass turned it to.
TEST_F(TerrainLevelTest, EveryLightPassLightsFromWhereTheLightWasTurned)
{
    CLightMapManager manager;
    test::ScopedCurrentFolder here(m_folder.Path());
    const std::string terrain = m_folder / "slab.mesh";
    // One build of the slab with a single point light, passes as given; its lightmaps by pass.
    auto build = [&](const C3DVector& at, int32_t passes)
    {
        // The mesh is written anew for every build because a build saves its result back to the
        // same file, and each build has to start from the same slab.
        terraintest::WriteBoxMesh(terrain, CBox(C3DVector(-10, -10, 0), C3DVector(10, 10, 1)), nullptr);
        CGameLevel& level = NewLevel("NumTerrainMeshes = 1\nTerrainMesh0 = " + terrain + "\n");
        level.LoadTerrain();
        // An EXPECT followed by a plain return, because a fatal assertion returns without a value
        // and cannot be used in a lambda that returns one.
        EXPECT_NE(level.m_lightList, nullptr);
        if (!level.m_lightList)
            return std::vector<std::string>();
        // Removes whatever lights the level came with, so the point light alone shapes the
        // lightmaps.
        level.m_lightList->Clear();
        level.m_lightList->AddLight(
            new CPointLight(C3DVector(1, 1, 1), at, LIGHT_ON, 4.0f, 0.0f, LIGHT_FALLOFF_LINEAR));
        level.GenerateLightData(1.0f, 64, 0, passes);
        m_level.reset();
        return BuiltLightmaps(m_folder.Path());
    };
    // In two passes the light at x = 6 moves to x = -6 and the one at x = 2 to x = -2, a far jump
    // against a near one. Four passes visit (6, 0), (0, 6), (-6, 0) and (0, -6). The last row
    // starts at (4, 3), off both axes.
    const struct
    {
        const char* name;
        C3DVector at;
        int32_t passes;
    } rows[] = {
        {"turned wholly out of its old box", C3DVector(6, 0, 3), 2},
        {"turned half out of its old box", C3DVector(2, 0, 3), 2},
        {"four quarter turns", C3DVector(6, 0, 3), 4},
        {"three thirds, off the axes", C3DVector(4, 3, 3), 3},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> turned = build(row.at, row.passes);
        ASSERT_FALSE(turned.empty());
        ASSERT_EQ(turned.size() % size_t(row.passes), 0u);
        // The maps of one build are stored pass after pass, so map i of a pass sits at pass *
        // perPass + i. The division must leave no remainder for this to hold.
        const size_t perPass = turned.size() / size_t(row.passes);
        // The turns the build makes, made the same way: the light's places bit for bit.
        COrientation turn;
        turn.SetAxisAngle(C3DVector(0, 0, 1), 2.0f * std::numbers::pi_v<float> / float(row.passes));
        const CXForm rotation(turn, C3DVector());
        CXForm place{C3DVector(row.at)};
        for (int32_t pass = 0; pass < row.passes; ++pass)
        {
            SCOPED_TRACE(testing::Message() << "pass " << pass);
            // The place is turned step by step rather than by one larger angle, so that rounding
            // builds up just as it does in the build.
            if (pass > 0)
                place = rotation.Concatenate(place);
            // Uses the same number of passes so that both builds yield equally many maps. Only the
            // first perPass of them are compared, as those are made before this build turns its
            // light.
            const std::vector<std::string> direct = build(place.m_position, row.passes);
            ASSERT_EQ(direct.size(), turned.size());
            int lit = 0;
            for (size_t i = 0; i < perPass; ++i)
            {
                lit += LitTexels(direct[i]);
                // The lit counts are compared first, as a mismatch in them is easier to read than
                // differing bytes. The next check then demands that the whole files be identical.
                EXPECT_EQ(LitTexels(turned[pass * perPass + i]), LitTexels(direct[i])) << i;
                EXPECT_TRUE(turned[pass * perPass + i] == direct[i]) << i;
            }
            // Without this, a light that reached nothing would pass, since two sets of dark maps
            // are equal too.
            EXPECT_GT(lit, 0);
        }
    }
}

} // namespace
