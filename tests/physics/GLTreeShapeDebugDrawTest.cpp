// Tree containers' and cached bowls' debug drawing on the OpenGL back end, found by their pixels: a
// tree's box in the colour it is given, a bowl's entry in magenta only while the bowl holds it.
#include "support/GLTopDownFixture.h"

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

class GLTreeShapeDebugDrawTest : public GLTopDownTest
{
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
