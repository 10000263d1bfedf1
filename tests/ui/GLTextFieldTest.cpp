// Text fields drawn on OpenGL: the lines land where their justification puts them in the box face,
// the current line takes the highlight colour, the caret is a line right of the caret's character,
// and a line wider than the box is shrunk into it. The test font's glyphs are solid white half-line
// cells, so a run of characters covers one rectangle in the line's colour.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "TextFieldKit.h"

#include <cstring>

using namespace fieldtest;
using namespace uitest;

namespace
{

// 160 x 120 pixels: the camera at (10, 0, 0) shows a point (0, y, z) at (80 + 8 y, 60 - 8 z).
constexpr uint32_t WIDTH = 160;
constexpr uint32_t HEIGHT = 120;
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t RED = 0xFFFF0000u;
constexpr uint32_t GREEN = 0xFF00FF00u;

int32_t PixelX(float y)
{
    return int32_t(80.0f + 8.0f * y);
}
int32_t PixelY(float z)
{
    return int32_t(60.0f - 8.0f * z);
}

class GLTextFieldTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_here = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
        ASSERT_TRUE(WriteTestFont(TEXT_FIELD_DEFAULT_FACE));
        ASSERT_TRUE(MakeWindow(WIDTH, HEIGHT));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, WIDTH, HEIGHT), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_rasterizer.EnableCulling(false);
        SetOverbrightMode(0);
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        CWorldSeams& seams = GetWorldSeams();
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.fonts.CreateTextureFontCache = []() { return new CTextureFontCache(); };
        seams.fonts.DestroyTextureFontCache = [](CTextureFontCache* cache) { delete cache; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void TearDown() override
    {
        m_trees.clear();
        if (CTextureFontCache* fonts = m_world->GetTextureFontCache())
            for (const char* face : {TEXT_FIELD_DEFAULT_FACE})
                if (CTextureFont* font = fonts->GetFontDefaultCharset(face, false, false); font && font->GetMaterial())
                    m_rasterizer.ReleaseMaterialTextures(font->GetMaterial());
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        m_here.reset();
        GLTest::TearDown();
    }

    C3DUITextField* Field(const std::string& text, float width, float height)
    {
        m_trees.push_back(std::make_unique<Tree>(OneField(text, width, height)));
        return dynamic_cast<C3DUITextField*>(m_trees.back()->m_root.FindElementDeep("Field"));
    }
    void Draw(C3DUITextField* field)
    {
        m_context.SetCamera(m_trees.back()->m_camera, nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        field->DrawDebugBounds(&m_context);
        m_context.EndScene();
        ReadPixels();
    }
    void ReadPixels()
    {
        m_pixels.assign(size_t(WIDTH) * HEIGHT, 0xDEADBEEFu);
        platform::IDirect3DSurface9* surface = m_rasterizer.GetDevice().GetBackBufferTarget().m_color;
        platform::D3DLOCKED_RECT locked;
        if (!surface || platform::FAILED(surface->LockRect(locked, nullptr, platform::D3DLOCK_READONLY)))
            return;
        for (uint32_t y = 0; y < HEIGHT; ++y)
            std::memcpy(&m_pixels[size_t(y) * WIDTH],
                        static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch), WIDTH * 4);
        surface->UnlockRect();
    }
    uint32_t Pixel(int32_t x, int32_t y) const { return m_pixels[size_t(y) * WIDTH + size_t(x)]; }
    bool Is(int32_t x, int32_t y, uint32_t color) const { return test::ColorDifference(Pixel(x, y), color) < 16; }
    // First and last column of the row whose pixel has the colour; -1, -1 when none.
    std::pair<int32_t, int32_t> RowExtent(int32_t y, uint32_t color) const
    {
        int32_t first = -1, last = -1;
        for (int32_t x = 0; x < int32_t(WIDTH); ++x)
            if (Is(x, y, color))
            {
                if (first < 0)
                    first = x;
                last = x;
            }
        return {first, last};
    }

    // The row's pixels of the colour run from left to right (box units on screen), give or take the
    // pixel on each edge.
    void ExpectExtent(int32_t y, uint32_t color, int32_t left, int32_t right) const
    {
        const auto [first, last] = RowExtent(y, color);
        EXPECT_NEAR(first, left, 1) << "row " << y;
        EXPECT_NEAR(last, right - 1, 1) << "row " << y;
    }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_folder;
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
    std::vector<std::unique_ptr<Tree>> m_trees;
    std::vector<uint32_t> m_pixels;
};

TEST_F(GLTextFieldTest, JustificationHighlightCaretAndShrinking)
{
    // "abcd" is 2 wide in a box 8 wide (y -4 to 4), one line 1 high (z 0.5 to -0.5).
    const struct
    {
        const char* justification;
        float left;
    } justified[] = {{"left", -4.0f}, {"centered", -1.0f}, {"right", 2.0f}};
    for (const auto& c : justified)
    {
        SCOPED_TRACE(c.justification);
        C3DUITextField* field = Field(std::string("type=text_field, ID=Field, color=<255, 0, 0>, justification=") +
                                          c.justification + ", default_text=abcd",
                                      8.0f, 1.0f);
        ASSERT_NE(field, nullptr);
        Draw(field);
        ExpectExtent(PixelY(0.0f), RED, PixelX(c.left), PixelX(c.left + 2.0f));
        // The line's height: rows inside it are red, rows beyond it are not.
        EXPECT_TRUE(Is(PixelX(c.left + 1.0f), PixelY(0.4f), RED));
        EXPECT_TRUE(Is(PixelX(c.left + 1.0f), PixelY(-0.4f), RED));
        EXPECT_TRUE(Is(PixelX(c.left + 1.0f), PixelY(0.7f), BACKGROUND));
        EXPECT_TRUE(Is(PixelX(c.left + 1.0f), PixelY(-0.7f), BACKGROUND));
    }

    // Two lines: the current (last) one in the highlight colour.
    {
        C3DUITextField* field = Field("type=text_field, ID=Field, color=<255, 0, 0>, highlight_color=<0, 255, 0>, "
                                      "num_lines=2, default_text=\"ab\nabcdef\"",
                                      8.0f, 2.0f);
        ASSERT_NE(field, nullptr);
        Draw(field);
        ExpectExtent(PixelY(0.5f), RED, PixelX(-4.0f), PixelX(-3.0f));
        EXPECT_EQ(RowExtent(PixelY(0.5f), GREEN).first, -1);
        ExpectExtent(PixelY(-0.5f), GREEN, PixelX(-4.0f), PixelX(-1.0f));
        EXPECT_EQ(RowExtent(PixelY(-0.5f), RED).first, -1);
        field->SetCurrentLine(0);
        Draw(field);
        ExpectExtent(PixelY(0.5f), GREEN, PixelX(-4.0f), PixelX(-3.0f));
        ExpectExtent(PixelY(-0.5f), RED, PixelX(-4.0f), PixelX(-1.0f));
    }

    // The caret of an edited field: a line in the line's own colour (the text shows in the highlight
    // colour) after the second character, within the line's height.
    {
        C3DUITextField* field = Field("type=text_field, ID=Field, editable, color=<255, 0, 0>, "
                                      "highlight_color=<0, 255, 0>, default_text=ab",
                                      8.0f, 1.0f);
        ASSERT_NE(field, nullptr);
        field->SetState(UI_STATE_SELECTED);
        Draw(field);
        ExpectExtent(PixelY(0.0f), GREEN, PixelX(-4.0f), PixelX(-3.0f));
        const auto [first, last] = RowExtent(PixelY(0.0f), RED);
        EXPECT_NEAR(first, PixelX(-3.0f), 1);
        EXPECT_LE(last - first, 1) << "one pixel wide";
        EXPECT_NEAR(RowExtent(PixelY(0.4f), RED).first, PixelX(-3.0f), 1);
        EXPECT_EQ(RowExtent(PixelY(0.8f), RED).first, -1) << "the caret stays within its line";
        // Hidden in the blink's off phase, and out of editing.
        field->m_caretShown = false;
        Draw(field);
        EXPECT_EQ(RowExtent(PixelY(0.0f), RED).first, -1);
        field->m_caretShown = true;
        field->SetState(UI_STATE_NORMAL);
        Draw(field);
        EXPECT_EQ(RowExtent(PixelY(0.0f), RED).first, -1);
        // A hidden field draws nothing at all.
        field->SetState(UI_STATE_HIDDEN);
        Draw(field);
        EXPECT_EQ(RowExtent(PixelY(0.0f), GREEN).first, -1);
    }

    // 20 characters are 10 wide: the string shrinks the line into the box's 8.
    {
        C3DUITextField* field = Field("type=text_field, ID=Field, color=<255, 0, 0>, default_text=abcdefghijklmnopqrst",
                                      8.0f, 1.0f);
        ASSERT_NE(field, nullptr);
        Draw(field);
        const auto [first, last] = RowExtent(PixelY(0.0f), RED);
        EXPECT_GE(first, PixelX(-4.0f));
        EXPECT_LE(last, PixelX(4.0f));
        EXPECT_GT(last - first, int32_t(8.0f * 8.0f * 0.75f)) << "shrunk, not cut";
    }
}

} // namespace
