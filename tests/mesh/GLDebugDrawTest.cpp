// Debug shapes and the blob shadow drawn by the Direct3D rasterizer on OpenGL, found by their pixels.
#include "support/GLTopDownFixture.h"

#include "core/Color.h"
#include "image/Material.h"
#include "mesh/DebugDraw.h"
#include "render/SceneDrawContext.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// The colours differ from one another in their red, green or blue bytes, so a probed pixel tells
// which shape covered it.
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t BOX_COLOR = 0xFFFFFF00u;
constexpr uint32_t SHADOW_COLOR = 0xFF00FFFFu;

class GLDebugDrawTest : public GLTopDownTest
{
};

TEST_F(GLDebugDrawTest, BoxAxesAndShadowQuadAppearWhereTheCameraSeesThem)
{
    auto white = std::make_unique<CMaterial>();
    // Sixteen opaque white texels fill the 4 by 4 texture, so that it does not tint the shadow
    // colour.
    std::vector<uint32_t> pixels(16, 0xFFFFFFFFu);
    white->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "white", true);
    white->m_opacity = 1.0f;

    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, BACKGROUND);
    DrawShadowQuad(m_context, C3DVector(0, 0, 0), C3DVector(0, 0, 1), white.get(), 1.0f, SHADOW_COLOR, 0);
    // The second normal is horizontal, as on a wall, and this quad must leave no pixels. It lies
    // away from the first one so that the two cannot be confused.
    DrawShadowQuad(m_context, C3DVector(-5, -5, 0), C3DVector(1, 0, 0), white.get(), 1.0f, SHADOW_COLOR, 0);
    DebugDrawBox(m_context, CBox(C3DVector(3, 3, 0), C3DVector(6, 6, 1)), BOX_COLOR);
    CXForm axes(C3DVector(-6, 4, 0));
    DebugDrawAxes(m_context, axes, 4);
    m_context.EndScene();

    // Straight below the camera: the middle of the screen.
    EXPECT_TRUE(Near(Pixel(32, 32), SHADOW_COLOR, 3)) << std::hex << Pixel(32, 32);
    EXPECT_TRUE(Near(Pixel(31, 31), SHADOW_COLOR, 3)) << std::hex << Pixel(31, 31);
    // This point is about 1.13 from the centre, beyond a disc of radius 1 but inside a square of
    // half size 1.
    EXPECT_TRUE(ShowsNear(C3DVector(0.8f, 0.8f, 0), SHADOW_COLOR));
    EXPECT_FALSE(ShowsNear(C3DVector(1.6f, 0, 0), SHADOW_COLOR)) << "the quad ends at its half size";
    EXPECT_FALSE(ShowsNear(C3DVector(-5, -5, 0), SHADOW_COLOR)) << "nothing on a wall";

    // 4.5 is halfway between 3 and 6, so each point is the middle of an edge, two on the top and
    // two on the bottom.
    for (const C3DVector& edgeMiddle :
         {C3DVector(4.5f, 3, 1), C3DVector(6, 4.5f, 1), C3DVector(4.5f, 6, 0), C3DVector(3, 4.5f, 0)})
        EXPECT_TRUE(ShowsNear(edgeMiddle, BOX_COLOR)) << edgeMiddle.x << ", " << edgeMiddle.y;
    EXPECT_FALSE(ShowsNear(C3DVector(4.5f, 4.5f, 1), BOX_COLOR)) << "a wire box is hollow";

    // The probes lie 1.5 along x and y and 2 along z from the origin of the axes at (-6, 4, 0).
    EXPECT_TRUE(ShowsNear(C3DVector(-4.5f, 4, 0), DEBUG_COLOR_RED)) << "x axis";
    EXPECT_TRUE(ShowsNear(C3DVector(-6, 5.5f, 0), DEBUG_COLOR_GREEN)) << "y axis";
    EXPECT_TRUE(ShowsNear(C3DVector(-6, 4, 2), DEBUG_COLOR_BLUE)) << "z axis, toward the camera";
    EXPECT_FALSE(ShowsNear(C3DVector(-4.5f, 5.5f, 0), DEBUG_COLOR_RED)) << "between the axes";
    EXPECT_FALSE(ShowsNear(C3DVector(-4.5f, 5.5f, 0), DEBUG_COLOR_GREEN)) << "between the axes";
}

} // namespace
