// The debug display on OpenGL: channel 1's lines drawn with the world's default font (a test texture
// font whose glyphs are solid white cells) start at (60, 60) of the back buffer, a held 2-D lock is
// given up first, and nothing is drawn above or left of the field.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "TextFieldKit.h"
#include "app/GameWorld.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "core/Color.h"
#include "render/SceneDrawContext.h"
#include "ui/DebugDisplay.h"
#include "ui/TextureFont.h"
#include "ui/UISeams.h"

#include <memory>

using namespace fieldtest;

namespace
{

constexpr int32_t WIDTH = 800;
constexpr int32_t HEIGHT = 600;
constexpr const char* DEFAULT_FACE = "Comic Sans MS";

class DebugDisplayGLTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_here = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
        ASSERT_TRUE(WriteTestFont(DEFAULT_FACE, true));
        ASSERT_TRUE(MakeWindow(WIDTH, HEIGHT));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, WIDTH, HEIGHT), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        SetOverbrightMode(0);
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        CWorldSeams& seams = GetWorldSeams();
        seams = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        RegisterUserInterface();
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return WIDTH; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return HEIGHT; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void TearDown() override
    {
        if (CTextureFontCache* fonts = m_world->GetTextureFontCache())
            if (CTextureFont* font = fonts->GetFontDefaultCharset(DEFAULT_FACE, true, false); font && font->GetMaterial())
                m_rasterizer.ReleaseMaterialTextures(font->GetMaterial());
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        m_here.reset();
        GLTest::TearDown();
    }
    bool Bright(int32_t x, int32_t y) { return test::Channel(ReadBackBuffer(m_rasterizer, uint32_t(x), uint32_t(y)), 16) > 0x80; }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_folder;
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
};

} // namespace

TEST_F(DebugDisplayGLTest, FrameStatisticsStartAtTheFieldCorner)
{
    m_world->SetDebugChannel(1);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.Clear(true, true, 0xFF000000u);
    m_context.EndScene();
    // A 2-D layer of the frame left the back buffer locked.
    ASSERT_NE(m_rasterizer.LockBackBuffer(), nullptr);
    bool locked = true;
    GetWorldSeams().debug.Draw(*m_world, &m_context, locked);
    EXPECT_FALSE(locked);
    EXPECT_EQ(m_rasterizer.GetBackBufferInfo().m_bits, nullptr);

    // "FPS: 0": the first glyph's cell begins at (60, 60), 16 pixels a line.
    int32_t lit = 0;
    for (int32_t y = 60; y < 76; ++y)
        for (int32_t x = 60; x < 76; ++x)
            lit += Bright(x, y) ? 1 : 0;
    EXPECT_GT(lit, 16);
    // Eleven lines: the last ("CollisionCachePatch") from y = 220.
    int32_t lastLine = 0;
    for (int32_t x = 60; x < 120; ++x)
        lastLine += Bright(x, 228) ? 1 : 0;
    EXPECT_GT(lastLine, 0);
    for (int32_t x = 0; x < 400; x += 7)
        EXPECT_FALSE(Bright(x, 58)) << x;
    for (int32_t y = 0; y < 300; y += 7)
        EXPECT_FALSE(Bright(58, y)) << y;
    EXPECT_FALSE(Bright(100, 400)) << "nothing below the lines";
}
