// The level's terrain meshes drawn on OpenGL (llvmpipe): the rooms loaded as the terrain mesh, seen
// from inside room 1, drawn whole when every section is reported visible and partially otherwise.
#include "LevelTerrainSupport.h"

#include "mesh/VBGeometry.h"
#include "render/SceneDrawContext.h"
#include "scene/MeshSection.h"
#include "support/GLFixture.h"

#include <memory>

namespace
{

constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFFFF00FFu;

class GLTerrainDrawTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_previousFactory = SetVBGeometryFactory(nullptr);
        RegisterVBGeometry();
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        RegisterTerrain();
        SetSettings(&m_settings);
        SetWorldDataSet(m_dataSet.get());
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_context.Attach(&m_rasterizer, nullptr);
        // Inside room 1, looking along +x at the wall with the door into room 2.
        CCamera camera;
        camera.SetXForm(CXForm(C3DVector(2, 5, 2)));
        camera.SetNear(0.1f);
        camera.SetFar(100.0f);
        camera.SetFieldOfView(1.5707964f);
        camera.SetAspect(1.0f);
        m_context.SetCamera(camera, nullptr);
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_level.reset();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        SetSettings(nullptr);
        SetVBGeometryFactory(m_previousFactory);
        GLTest::TearDown();
    }

    // Pixels that are not the background.
    uint32_t Draw(const std::vector<CMeshSection*>& visible)
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        for (CMeshSection* section : visible)
            section->OnVisible(m_context);
        m_level->RenderTerrain(m_context);
        m_context.EndScene();
        uint32_t covered = 0;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                if (test::ColorDifference(ReadBackBuffer(m_rasterizer, x, y), BACKGROUND) > 8)
                    ++covered;
        return covered;
    }

    CGameSettings m_settings;
    std::unique_ptr<CSourceDataSet> m_dataSet = std::make_unique<CSourceDataSet>();
    test::TempDir m_folder;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameLevel> m_level;
    VBGeometryFactory m_previousFactory = nullptr;
};

TEST_F(GLTerrainDrawTest, TheRoomsDrawWholeOrBySections)
{
    const std::string path = m_folder / "rooms.mesh";
    ASSERT_TRUE(BuildSampleRoomsMesh()->SaveToFile(path.c_str()));
    m_level = std::make_unique<CGameLevel>();
    m_level->m_levelText = "NumTerrainMeshes = 1\nTerrainMesh0 = " + path + "\n";
    m_level->LoadTerrain();
    ASSERT_EQ(m_level->m_terrainMeshes.size(), 1u);
    std::vector<CMeshSection*> all;
    for (const auto& section : m_level->m_terrainMeshes.front()->m_sections)
        all.push_back(section.get());
    ASSERT_GT(all.size(), 1u);

    // The first scene uploads the mesh.
    Draw(all);
    const uint32_t whole = Draw(all);
    EXPECT_GT(whole, SIZE * SIZE * 9 / 10) << "inside the room every pixel shows the terrain";
    EXPECT_EQ(Draw({}), 0u) << "nothing reported visible: nothing drawn";
    uint32_t sum = 0;
    for (CMeshSection* section : all)
    {
        const uint32_t part = Draw({section});
        EXPECT_LT(part, whole);
        sum += part;
    }
    EXPECT_GE(sum, whole) << "the sections together cover what the whole mesh covers";
}

} // namespace
