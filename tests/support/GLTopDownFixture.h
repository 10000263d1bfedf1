// Drawing on the OpenGL back end into a 64 x 64 window, seen from ten units above the origin
// looking straight down (screen up is +x, screen left is +y), with plain colours (no overbright,
// no compression, no culling); what is drawn is found by its pixels.
#pragma once

#include "support/GLFixture.h"

#include "render/SceneDrawContext.h"

#include <cmath>
#include <cstdlib>

class GLTopDownTest : public GLTest
{
protected:
    static constexpr int SIZE = 64;

    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_rasterizer.DisableHardwareTransform(true);
        m_rasterizer.EnableCulling(false);
        SetOverbrightMode(0);
        m_context.Attach(&m_rasterizer, nullptr);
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

    // Red, green and blue each within the tolerance; alpha is not compared.
    static bool Near(uint32_t a, uint32_t b, int tolerance)
    {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
                return false;
        return true;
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
    bool ShowsNear(const C3DVector& world, uint32_t colour)
    {
        int cx, cy;
        Project(world, cx, cy);
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x)
                if (x >= 0 && y >= 0 && x < SIZE && y < SIZE && Near(Pixel(x, y), colour, 3))
                    return true;
        return false;
    }

    CCamera m_camera;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
};
