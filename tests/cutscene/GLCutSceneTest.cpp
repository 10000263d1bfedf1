// A cut scene drawn on OpenGL through its own camera: the scene's red box lands where the scene
// camera, placed on its attach point, projects it while the sequence carries both along.
#include "CutSceneTestSupport.h"
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/VBGeometry.h"
#include "render/SceneDrawContext.h"

#include <cmath>
#include <memory>

namespace
{

constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFF0000FFu;
constexpr uint32_t RED = 0xFFFF0000u;
constexpr const char* NAME = "glscene.mesh";

class GLCutSceneTest : public GLTest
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
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        if (m_mesh)
        {
            m_rasterizer.ReleaseRenderableSource(m_mesh);
            m_dataSet->ReleaseAsset(m_mesh, true);
        }
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        SetVBGeometryFactory(m_previousFactory);
        GLTest::TearDown();
    }

    // The frame as the scene camera sees it.
    void Draw(CCutScene& scene)
    {
        ASSERT_NE(scene.m_observerCam, nullptr);
        m_context.SetCamera(scene.m_observerCam->m_camera, nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        scene.OnVisible(m_context);
        m_context.EndScene();
    }

    // Where a world point lands through the scene camera (it looks down its X row, Y row to the
    // left of the screen, Z row up; the field of view is 90 degrees across).
    static void Project(const CCutScene& scene, const C3DVector& p, int32_t& x, int32_t& y)
    {
        const CXForm& view = scene.m_observerCam->m_camera.GetXForm();
        const C3DVector local = view.InverseTransformPoint(p);
        x = int32_t(float(SIZE) * 0.5f * (1.0f - local.y / local.x));
        y = int32_t(float(SIZE) * 0.5f * (1.0f - local.z / local.x));
    }

    uint32_t PixelAt(const CCutScene& scene, const C3DVector& p)
    {
        int32_t x = 0;
        int32_t y = 0;
        Project(scene, p, x, y);
        EXPECT_TRUE(x >= 0 && x < int32_t(SIZE) && y >= 0 && y < int32_t(SIZE)) << x << "," << y;
        return ReadBackBuffer(m_rasterizer, uint32_t(std::clamp(x, 0, int32_t(SIZE) - 1)),
                              uint32_t(std::clamp(y, 0, int32_t(SIZE) - 1)));
    }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    CShadedMesh* m_mesh = nullptr;
    VBGeometryFactory m_previousFactory = nullptr;
};

TEST_F(GLCutSceneTest, FramesAtZeroAndOneSecondShowTheBoxWhereTheSceneCameraProjectsIt)
{
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    // A red box about the root; the camera 10 m along the root's Y axis, looking back at it.
    auto base = BuildShadedMesh("Red", BuildBoxGeometry(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1))), 0);
    CMaterial* material = test::SolidMaterial("Red", RED);
    material->m_materialFlags |= MATERIAL_TWO_SIDED;
    base->SetMaterials({material});
    FinishShadedMesh(*base, nullptr);
    SceneOptions options;
    options.m_fieldOfView = 1.5707964f;
    options.m_cameraPoint = CXForm(C3DVector(0, 10, 0));
    m_mesh = BuildScene(options, "", std::move(base));
    ASSERT_EQ(m_dataSet->SetHashID(m_mesh, false), m_mesh);
    ASSERT_TRUE(m_dataSet->AddFileReference(m_mesh, NAME, false));
    m_dataSet->AddAssetRef(m_mesh); // kept for the rasterizer's release

    CCutScene scene(NAME, 0, false, true);
    scene.Tick(0.0f);
    ASSERT_TRUE(scene.IsPlaying());
    // No lights here: the box shows its own colour.
    scene.m_sceneInstance->SetupLightReceivers(false, 0.0f, 0.0f, true);
    const float times[] = {0.0f, 1.0f};
    float now = 0.01f;
    for (float time : times)
    {
        SCOPED_TRACE(time);
        if (time > now)
        {
            scene.Tick(time - now);
            now = time;
        }
        ASSERT_TRUE(scene.IsPlaying());
        CXForm root = scene.m_sceneInstance->GetWorldXForm();
        // The first frame uploads the mesh; the second is the one read.
        Draw(scene);
        Draw(scene);
        const C3DVector centre = root.m_position;
        EXPECT_LE(test::ColorDifference(PixelAt(scene, centre), RED), 8) << std::hex << PixelAt(scene, centre);
        // Beside the box, 3 m to its side, the view is empty.
        const C3DVector beside = centre + C3DVector(3, 0, 0);
        EXPECT_LE(test::ColorDifference(PixelAt(scene, beside), BACKGROUND), 8) << std::hex << PixelAt(scene, beside);
        if (time > 0.5f)
        {
            EXPECT_GT(root.m_position.x, 3.0f) << "the sequence moved the scene";
        }
    }
}

} // namespace
