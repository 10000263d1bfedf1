// Tree containers' and cached bowls' debug drawing on the OpenGL back end, found by their pixels: a
// tree's box in the colour it is given, a bowl's entry in magenta only while the bowl holds it.
#include "support/GLFixture.h"

#include "core/Color.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/CollisionShape.h"
#include "physics/TreeShapes.h"
#include "render/SceneDrawContext.h"

#include <cmath>

namespace
{

constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t TREE_COLOUR = 0xFFFF0000u;
constexpr uint32_t BOWL_MAGENTA = 0xFFFF00FFu;

bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

class GLTreeShapeDebugDrawTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(64, 64));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, 64, 64), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_rasterizer.DisableHardwareTransform(true);
        m_rasterizer.EnableCulling(false);
        SetOverbrightMode(0);
        m_context.Attach(&m_rasterizer, nullptr);
        // Ten units above the origin looking straight down.
        m_camera.SetXForm(CXForm(COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0)),
                                 C3DVector(0, 0, 10)));
        m_camera.SetNear(1.0f);
        m_camera.SetFieldOfView(1.5707964f);
        m_camera.SetAspect(1.0f);
        m_context.SetCamera(m_camera, nullptr);
    }
    void TearDown() override
    {
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }
    // The colour shows within a pixel of where the point projects.
    bool ShowsNear(const C3DVector& world, uint32_t colour)
    {
        C4DVector screen;
        m_context.ProjectToScreen(m_camera.GetXForm().InverseTransformPoint(world), screen);
        const int cx = int(std::floor(screen.x));
        const int cy = int(std::floor(screen.y));
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x)
                if (x >= 0 && y >= 0 && x < 64 && y < 64 &&
                    Near(ReadBackBuffer(m_rasterizer, uint32_t(x), uint32_t(y)), colour, 3))
                    return true;
        return false;
    }

    CCamera m_camera;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
};

TEST_F(GLTreeShapeDebugDrawTest, ATreeDrawsItsBox)
{
    std::vector<QZCollisionShape*> spheres;
    for (float x : {-4.0f, 4.0f})
    {
        auto* sphere = new CSphereCollisionShape(C3DVector(x, 0, 0), 1.0f);
        sphere->SetTransform(CXForm());
        spheres.push_back(sphere);
    }
    CBSPContainerShape tree(spheres, 2);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, BACKGROUND);
    tree.DebugDraw(m_context, TREE_COLOUR);
    m_context.EndScene();
    // The box runs from (-5, -1, -1) to (5, 1, 1): its long sides pass over x = 0, no sphere does.
    EXPECT_TRUE(ShowsNear(C3DVector(0, -1, 1), TREE_COLOUR));
    EXPECT_TRUE(ShowsNear(C3DVector(0, 1, 1), TREE_COLOUR));
    EXPECT_FALSE(ShowsNear(C3DVector(0, 0, 1), TREE_COLOUR));
}

TEST_F(GLTreeShapeDebugDrawTest, ABowlDrawsItsEntryOnlyWhileHoldingIt)
{
    FreeCollisionShapeCaches();
    std::vector<MeshTriangle> triangles(1);
    triangles[0].m_positions[0] = C3DVector(-6, -6, 0);
    triangles[0].m_positions[1] = C3DVector(6, -6, 0);
    triangles[0].m_positions[2] = C3DVector(-6, 6, 0);
    auto mesh = BuildShadedMesh("Face", BuildGeometryFromTriangles(triangles, 1), 0);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CCachedPolygonSoupBowl bowl(&instance, 0, SOUP_BOWL_RUN);
    // The box's edge along y = -6 lies under the triangle's own edge: look on its x = 6 side.
    for (bool bHeld : {false, true})
    {
        if (bHeld)
            bowl.Acquire();
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        bowl.DebugDraw(m_context, TREE_COLOUR);
        m_context.EndScene();
        EXPECT_EQ(ShowsNear(C3DVector(6, 0, 0), BOWL_MAGENTA), bHeld);
        EXPECT_FALSE(ShowsNear(C3DVector(6, 0, 0), TREE_COLOUR));
    }
    bowl.Release();
    FreeCollisionShapeCaches();
}

} // namespace
