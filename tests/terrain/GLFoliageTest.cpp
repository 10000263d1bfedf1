// A decoration's ground drawing on OpenGL, seen from straight above over a grey ground: the
// flattened tree of a sun 45 degrees up in the west multiplies the ground east of the trunk darker
// (under the compositor's blend override 0x100001 and shadow fog) and leaves the west unchanged; the
// tree's ground disc shows in its own colour and is hidden again afterwards.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "core/Camera.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "render/BufferPool.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"
#include "support/TempDir.h"
#include "terrain/Decorations.h"
#include "terrain/Foliage.h"
#include "terrain/GroundDraw.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"
#include <cfloat>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

using test::Channel;
using test::ColorDifference;

namespace
{

constexpr uint32_t SIZE = 128;
constexpr uint32_t GREY = 0xFF808080u;

CEnvironmentContext* g_level = nullptr;
CEnvironmentContext* CurrentLevel()
{
    return g_level;
}

class GLFoliageTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);

        const std::string command =
            std::string("'") + SAMPLE_TERRAIN_EXECUTABLE + "' '" + m_folder.Path() + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.Path());
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());

        // The sun: its forward axis points east and down at 45 degrees; its box holds the terrain.
        // Fog state and light list: the shadows are drawn in the fog colour.
        m_level.CreateParts(false);
        ASSERT_NE(m_level.m_lightList, nullptr);
        ASSERT_NE(m_level.m_fogState, nullptr);
        const float h = std::sqrt(0.5f);
        CXForm sunTransform(C3DVector(-40.0f, 32.0f, 60.0f));
        sunTransform.m_orientation.m_rows[0] = C3DVector(h, 0.0f, -h);
        sunTransform.m_orientation.m_rows[1] = C3DVector(0.0f, 1.0f, 0.0f);
        sunTransform.m_orientation.m_rows[2] = C3DVector(h, 0.0f, h);
        m_sun = new CDirectionalLight(C3DVector(1, 1, 1), sunTransform, LIGHT_ON | LIGHT_CASTS_SHADOWS,
                                      400.0f, 390.0f, 200.0f, 190.0f);
        m_sun->SetLocalTransform(sunTransform);
        m_sun->m_intensity = 1.0f;
        m_level.m_lightList->AddLight(m_sun);
        m_context.Attach(&m_rasterizer, &m_level);
        m_seams = GetAnimSeams().level;
        g_level = &m_level;
        GetAnimSeams().level.GetCurrentLevel = CurrentLevel;
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_reader.reset();
        GetAnimSeams().level = m_seams;
        g_level = nullptr;
        m_context.Attach(&m_rasterizer, nullptr);
        m_level.DestroyParts();
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        std::filesystem::current_path(m_previous);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    static uint32_t At(const std::vector<uint32_t>& screen, float x, float y)
    {
        const uint32_t px = uint32_t(2.0f * x), py = uint32_t(SIZE - 1 - uint32_t(2.0f * y));
        return screen[size_t(py) * SIZE + px];
    }
    static int Brightness(uint32_t c) { return int(c >> 16 & 0xFF) + int(c >> 8 & 0xFF) + int(c & 0xFF); }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    test::TempDir m_folder;
    std::filesystem::path m_previous;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    CEnvironmentContext m_level;
    CDirectionalLight* m_sun = nullptr;
    decltype(CAnimSeams::level) m_seams;
    std::unique_ptr<CTerrainDecorationReader> m_reader = std::make_unique<CTerrainDecorationReader>();
};

} // namespace

TEST_F(GLFoliageTest, TheFlattenedTreeDarkensTheGroundDownTheSunAndItsDiscShowsUnderIt)
{
    const C3DVector base(32.25f, 32.25f, 0.0f);
    ASSERT_TRUE(m_reader->Load("data/terrain/foliage.ini", ""));
    CTerrainDecorationInfo* tree = m_reader->m_entries[0]->m_plants[0].get();
    auto* mesh = dynamic_cast<CShadedMesh*>(m_dataSet->GetAssetByName("data/terrain/tree.mesh"));
    ASSERT_NE(mesh, nullptr);
    // The plain source shader for the mesh and its disc, as the renderer's own GL tests draw meshes.
    for (CShadedMesh* part : {mesh, mesh->GetSubMesh(0)})
    {
        part->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
        part->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        m_rasterizer.GetBufferPool().AddBatch({part});
    }
    auto* instance = new CMeshInstance();
    const CXForm at(base);
    instance->Init(mesh, &at, nullptr);
    instance->SetupLightReceivers(true, 0.0f, 0.0f, true);
    ASSERT_NE(instance->m_lightReceiver, nullptr);
    instance->m_lightReceiver->AttachList(m_level.m_lightList);
    instance->m_lightReceiver->UpdatePosition();
    instance->m_lightReceiver->RebuildCandidates();
    ASSERT_FALSE(instance->m_lightReceiver->m_links.empty());
    CDecorationList list;
    CTerrainDecoration* decoration = list.Add(instance, tree, 1);
    ASSERT_NE(decoration, nullptr);
    ASSERT_NE(decoration->m_contactMesh, nullptr);
    const CXForm placed = instance->m_localTransform;

    CCamera above;
    CXForm xform(C3DVector(32.0f, 32.0f, 100.0f));
    xform.m_orientation.m_rows[0] = C3DVector(0, 0, -1);
    xform.m_orientation.m_rows[1] = C3DVector(-1, 0, 0);
    xform.m_orientation.m_rows[2] = C3DVector(0, 1, 0);
    above.SetXForm(xform);
    above.SetNear(1.0f);
    above.SetFar(200.0f);
    above.EnableOrthographic();
    above.SetOrthographicWidth(64.0f);
    above.SetAspect(1.0f);
    m_context.Attach(&m_rasterizer, &m_level);
    m_context.SetCamera(above, nullptr);
    const auto frame = [&](bool draw)
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, GREY);
        if (draw)
        {
            // As the compositor prints them: footprints under neutral fog, then the shadows under
            // the multiplying override with fog covering everything.
            CFogParams neutral;
            neutral.m_fogDistance = neutral.m_farClipPlane = 800000.0f;
            neutral.m_fogColor = 0xFFFFFFFFu;
            m_context.SetFogParams(neutral);
            decoration->m_gdi->DrawOnGround(m_context);
            CFogParams shadowFog = neutral;
            shadowFog.m_fogDistance = 0.01f;
            m_context.SetFogParams(shadowFog);
            m_rasterizer.SetBlendModeOverride(0x100001);
            decoration->m_gdi->DrawShadow(m_context, m_sun);
            m_context.FlushDeferred();
            m_rasterizer.SetBlendModeOverride(-1);
            m_context.SetFogParams(neutral);
        }
        m_context.EndScene();
        std::vector<uint32_t> screen;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                screen.push_back(ReadBackBuffer(m_rasterizer, x, y) | 0xFF000000u);
        return screen;
    };
    const std::vector<uint32_t> before = frame(false);
    m_sun->m_intensity = 1.0f;
    const std::vector<uint32_t> after = frame(true);

    // The crown's shadow: about its height east of the trunk.
    const uint32_t shadow = At(after, base.x + 3.5f, base.y);
    EXPECT_LT(Brightness(shadow), Brightness(At(before, base.x + 3.5f, base.y)) * 3 / 4)
        << std::hex << shadow;
    // Up the sun from the tree, and beside its shadow: unchanged.
    for (const C2DVector& offset : {C2DVector(-3.0f, 0.0f), C2DVector(-5.0f, 0.0f), C2DVector(3.5f, 4.0f)})
    {
        const uint32_t a = At(before, base.x + offset.x, base.y + offset.y);
        const uint32_t b = At(after, base.x + offset.x, base.y + offset.y);
        EXPECT_LE(ColorDifference(a, b), 4)
            << offset.x << " " << offset.y << std::hex << " " << a << " " << b;
    }
    // The disc, magenta (dimly lit), beside the trunk on the sunny side.
    const uint32_t disc = At(after, base.x - 0.6f, base.y - 0.6f);
    EXPECT_GT(Channel(disc, 16), Channel(disc, 8) + 40) << std::hex << disc;
    EXPECT_GT(Channel(disc, 0), Channel(disc, 8) + 40) << std::hex << disc;
    // All as it was: the disc hidden, the transform, opacity, level choice and exclusion restored.
    EXPECT_EQ(decoration->m_contactMesh->m_hidden, 1);
    EXPECT_TRUE(instance->m_localTransform.IsNearlyEqual(placed, 0.0f, 0.0f));
    EXPECT_EQ(instance->m_userOpacity, 1.0f);
    EXPECT_EQ(instance->m_forcedLOD, -1);
    EXPECT_EQ(instance->m_excludeFlaggedMaterials, 0);
    list.Clear();
}
