// The sample level drawn on OpenGL through the level layer, in process: its first frame from the
// level camera, lifted above the rooms and the ground, shows the sky in every direction.
#include "support/GLFixture.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include "anim/AnimSeams.h"
#include "app/WorldSeams.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/GameLevel.h"
#include "level/LevelLayer.h"
#include "level/LevelSeams.h"
#include "level/RegisterLevel.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/VBGeometry.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"
#include "scene/ObserverCam.h"
#include "scene/Polyhedron.h"

#include <gtest/gtest.h>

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

} // namespace
