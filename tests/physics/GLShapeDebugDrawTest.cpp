// Collision shapes' debug drawing on the OpenGL back end, found by their pixels: a sphere in the
// colour it is given, a triangle's edges in green and its flagged edges in blue above them.
#include "support/GLTopDownFixture.h"

#include "core/Color.h"
#include "physics/CollisionShape.h"
#include "render/SceneDrawContext.h"

#include <cmath>

namespace
{

constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t SPHERE_COLOUR = 0xFFFFFF00u;
constexpr uint32_t EDGE_GREEN = 0xFF00FF00u;
constexpr uint32_t EDGE_BLUE = 0xFF0000FFu;

class GLShapeDebugDrawTest : public GLTopDownTest
{
};

TEST_F(GLShapeDebugDrawTest, ASphereAndATriangleDrawTheirLines)
{
    CContainerShape container;
    auto* triangle = new CPolygonCollsionShape();
    // Only the edge from corner 1 to corner 2 is flagged.
    triangle->Set(C3DVector(-7, -7, 0), C3DVector(1, -7, 0), C3DVector(-7, 1, 0), C3DVector(0, 0, 1), nullptr,
                  0, TRIANGLE_EDGE0 << 1);
    container.AddChildren({new CSphereCollisionShape(C3DVector(4, 4, 0), 2.0f), triangle});

    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, BACKGROUND);
    container.DebugDraw(m_context, SPHERE_COLOUR);
    m_context.EndScene();

    // The sphere: its circle in the ground plane; on screen no circle passes over the centre.
    for (const C3DVector& onCircle :
         {C3DVector(6, 4, 0), C3DVector(2, 4, 0), C3DVector(4, 6, 0), C3DVector(4, 2, 0)})
        EXPECT_TRUE(ShowsNear(onCircle, SPHERE_COLOUR)) << onCircle.x << ", " << onCircle.y;
    EXPECT_FALSE(ShowsNear(C3DVector(4, 4, 0), SPHERE_COLOUR)) << "the centre";

    // Unflagged edges in green; the flagged one in blue, drawn above the green.
    EXPECT_TRUE(ShowsNear(C3DVector(-3, -7, 0.05f), EDGE_GREEN)) << "edge 0 to 1";
    EXPECT_TRUE(ShowsNear(C3DVector(-7, -3, 0.05f), EDGE_GREEN)) << "edge 2 to 0";
    EXPECT_TRUE(ShowsNear(C3DVector(-3, -3, 0.08f), EDGE_BLUE)) << "edge 1 to 2";
    EXPECT_FALSE(ShowsNear(C3DVector(-3, -7, 0.05f), EDGE_BLUE)) << "an unflagged edge";
    EXPECT_FALSE(ShowsNear(C3DVector(-5, -5, 0), EDGE_GREEN)) << "inside the triangle";
}

} // namespace
