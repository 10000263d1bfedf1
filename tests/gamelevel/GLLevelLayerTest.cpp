// A level drawn on OpenGL through the layer that runs levels: two boxes land where the level's
// camera projects them, and a box behind an occluder of the visibility network is culled.
#include "LevelTestSupport.h"
#include "support/GLFixture.h"

#include "level/LevelLayer.h"
#include "mesh/VBGeometry.h"
#include "render/SceneDrawContext.h"
#include "scene/ObserverCam.h"

#include <memory>

using namespace leveltest;

namespace
{

constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t RED = 0xFFFF0000u;
constexpr uint32_t BLUE = 0xFF0000FFu;
const CBox EXTENT(C3DVector(-128, -128, -128), C3DVector(128, 128, 128));

// The red box ahead and to the left; the blue one farther and to the right.
const CBox RED_BOX(C3DVector(7, 1, -1), C3DVector(9, 3, 1));
const CBox BLUE_BOX(C3DVector(19, -3, -1), C3DVector(21, -1, 1));
// A wall between the eye and the blue box only.
const CBox OCCLUDER(C3DVector(12, -8, -6), C3DVector(13, 0, 6));

// Where a point straight ahead of the camera at (0, 0, 0) looking along x lands on the 64 x 64
// screen (90 degrees across; y points left, z up).
int32_t ScreenX(const C3DVector& p)
{
    return int32_t(float(SIZE) * 0.5f * (1.0f - p.y / p.x));
}
int32_t ScreenY(const C3DVector& p)
{
    return int32_t(float(SIZE) * 0.5f * (1.0f - p.z / p.x));
}

class GLLevelLayerTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_previousFactory = SetVBGeometryFactory(nullptr);
        RegisterVBGeometry();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_context.Attach(&m_rasterizer, nullptr);
        m_red = SolidBoxMesh("Red", CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)), RED);
        m_blue = SolidBoxMesh("Blue", CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)), BLUE);
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_level.reset();
        m_volumes.reset();
        m_volumesMesh.reset();
        for (CShadedMesh* mesh : {m_red.get(), m_blue.get()})
            if (mesh)
                m_rasterizer.ReleaseRenderableSource(mesh);
        m_red.reset();
        m_blue.reset();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        SetVBGeometryFactory(m_previousFactory);
        GLTest::TearDown();
    }

    // A level with the two boxes, a camera at the origin looking along x, and a network built from
    // the occluder when given.
    void MakeLevel(const CBox* occluder)
    {
        m_level.reset();
        m_volumes.reset();
        std::vector<Volume> volumes;
        if (occluder)
            volumes.push_back({*occluder, "Occluder wall"});
        m_volumesMesh = VolumesMesh(volumes);
        m_volumes = std::make_unique<CMeshInstance>();
        m_volumes->Init(m_volumesMesh.get(), nullptr, nullptr);
        m_level = std::make_unique<CGameLevel>();
        PrepareLevelScene(*m_level, EXTENT, m_volumes.get());
        for (auto [mesh, box] : {std::pair{m_red.get(), RED_BOX}, std::pair{m_blue.get(), BLUE_BOX}})
        {
            auto* object = new BoxGameObject(mesh->GetName(), box);
            object->SetMesh(mesh);
            m_level->AddObject(object, 0);
        }
        auto* camera = new CObserverCam();
        camera->m_camera.SetNear(1.0f);
        camera->m_camera.SetFar(100.0f);
        m_level->AddCamera(camera);
        m_level->SetActiveCamera(0);
    }

    uint32_t Pixel(const C3DVector& p) { return ReadBackBuffer(m_rasterizer, ScreenX(p), ScreenY(p)); }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CShadedMesh> m_red;
    std::unique_ptr<CShadedMesh> m_blue;
    std::unique_ptr<CShadedMesh> m_volumesMesh;
    std::unique_ptr<CMeshInstance> m_volumes;
    std::unique_ptr<CGameLevel> m_level;
    VBGeometryFactory m_previousFactory = nullptr;
};

TEST_F(GLLevelLayerTest, BoxesAppearWhereTheCameraProjectsThemUnlessAnOccluderHidesThem)
{
    struct Case
    {
        const char* name;
        bool withOccluder;
        uint32_t blueSeen;
    };
    const C3DVector redFront(7.0f, 2.0f, 0.0f);
    const C3DVector blueFront(19.0f, -2.0f, 0.0f);
    const C3DVector between(30.0f, 0.0f, 8.0f);
    for (const Case& c : {Case{"open view", false, BLUE}, Case{"behind the occluder", true, BACKGROUND}})
    {
        SCOPED_TRACE(c.name);
        MakeLevel(c.withOccluder ? &OCCLUDER : nullptr);
        CLevelLayer layer(m_level.get());
        bool locked = false;
        // The first frame uploads the meshes; the second is the one read.
        for (int frame = 0; frame < 2; ++frame)
        {
            layer.Tick(0.016f);
            layer.Render(&m_context, locked);
        }
        EXPECT_LE(test::ColorDifference(Pixel(redFront), RED), 8) << std::hex << Pixel(redFront);
        EXPECT_LE(test::ColorDifference(Pixel(blueFront), c.blueSeen), 8) << std::hex << Pixel(blueFront);
        EXPECT_LE(test::ColorDifference(Pixel(between), BACKGROUND), 8) << std::hex << Pixel(between);
        EXPECT_FLOAT_EQ(m_level->GetLevelTime(), 0.032f);
    }
}

} // namespace
