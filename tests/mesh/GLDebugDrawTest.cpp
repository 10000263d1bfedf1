// Debug shapes and the blob shadow drawn by the Direct3D rasterizer on OpenGL, found by their pixels.
#include "support/GLFixture.h"

#include "core/Color.h"
#include "image/Material.h"
#include "mesh/DebugDraw.h"
#include "render/SceneDrawContext.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t BOX_COLOR = 0xFFFFFF00u;
constexpr uint32_t SHADOW_COLOR = 0xFF00FFFFu;

bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

class GLDebugDrawTest : public GLTest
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
        // Ten units above the origin looking straight down: screen up is +x, screen left is +y.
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
    uint32_t Pixel(int x, int y) { return ReadBackBuffer(m_rasterizer, uint32_t(x), uint32_t(y)); }
    // Where the draw context puts a world point.
    void Project(const C3DVector& world, int& x, int& y)
    {
        C4DVector screen;
        m_context.ProjectToScreen(m_camera.GetXForm().InverseTransformPoint(world), screen);
        x = int(std::floor(screen.x));
        y = int(std::floor(screen.y));
    }
    // The colour shows within a pixel of where the point projects.
    bool ShowsNear(const C3DVector& world, uint32_t color)
    {
        int cx, cy;
        Project(world, cx, cy);
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x)
                if (x >= 0 && y >= 0 && x < 64 && y < 64 && Near(Pixel(x, y), color, 3))
                    return true;
        return false;
    }

    CCamera m_camera;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
};

TEST_F(GLDebugDrawTest, BoxAxesAndShadowQuadAppearWhereTheCameraSeesThem)
{
    auto white = std::make_unique<CMaterial>();
    std::vector<uint32_t> pixels(16, 0xFFFFFFFFu);
    white->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "white", true);
    white->m_opacity = 1.0f;

    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, BACKGROUND);
    DrawShadowQuad(m_context, C3DVector(0, 0, 0), C3DVector(0, 0, 1), white.get(), 1.0f, SHADOW_COLOR, 0);
    DrawShadowQuad(m_context, C3DVector(-5, -5, 0), C3DVector(1, 0, 0), white.get(), 1.0f, SHADOW_COLOR, 0);
    DebugDrawBox(m_context, CBox(C3DVector(3, 3, 0), C3DVector(6, 6, 1)), BOX_COLOR);
    CXForm axes(C3DVector(-6, 4, 0));
    DebugDrawAxes(m_context, axes, 4);
    m_context.EndScene();

    // Straight below the camera: the middle of the screen.
    EXPECT_TRUE(Near(Pixel(32, 32), SHADOW_COLOR, 3)) << std::hex << Pixel(32, 32);
    EXPECT_TRUE(Near(Pixel(31, 31), SHADOW_COLOR, 3)) << std::hex << Pixel(31, 31);
    EXPECT_TRUE(ShowsNear(C3DVector(0.8f, 0.8f, 0), SHADOW_COLOR));
    EXPECT_FALSE(ShowsNear(C3DVector(1.6f, 0, 0), SHADOW_COLOR)) << "the quad ends at its half size";
    EXPECT_FALSE(ShowsNear(C3DVector(-5, -5, 0), SHADOW_COLOR)) << "nothing on a wall";

    for (const C3DVector& edgeMiddle :
         {C3DVector(4.5f, 3, 1), C3DVector(6, 4.5f, 1), C3DVector(4.5f, 6, 0), C3DVector(3, 4.5f, 0)})
        EXPECT_TRUE(ShowsNear(edgeMiddle, BOX_COLOR)) << edgeMiddle.x << ", " << edgeMiddle.y;
    EXPECT_FALSE(ShowsNear(C3DVector(4.5f, 4.5f, 1), BOX_COLOR)) << "a wire box is hollow";

    EXPECT_TRUE(ShowsNear(C3DVector(-4.5f, 4, 0), DEBUG_COLOR_RED)) << "x axis";
    EXPECT_TRUE(ShowsNear(C3DVector(-6, 5.5f, 0), DEBUG_COLOR_GREEN)) << "y axis";
    EXPECT_TRUE(ShowsNear(C3DVector(-6, 4, 2), DEBUG_COLOR_BLUE)) << "z axis, toward the camera";
    EXPECT_FALSE(ShowsNear(C3DVector(-4.5f, 5.5f, 0), DEBUG_COLOR_RED)) << "between the axes";
    EXPECT_FALSE(ShowsNear(C3DVector(-4.5f, 5.5f, 0), DEBUG_COLOR_GREEN)) << "between the axes";
}

} // namespace
