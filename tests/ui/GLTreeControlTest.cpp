// Tree controls drawn on OpenGL: lines start at their depth's indent, each glyph shows the quadrant
// of the link texture its table row names (the test writes a texture of four coloured quadrants),
// the box glyph lies in front of the link glyph of its column, the selected line takes the highlight
// colour, horizontal scroll skips the glyphs left of it, and a selected tree is outlined.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "TreeKit.h"

#include "core/SourceDataSet.h"

#include <climits>
#include <cstring>
#include <filesystem>

using namespace treetest;

namespace
{

// 160 x 120 pixels: the camera at (10, 0, 0) shows a point (0, y, z) at (80 + 8 y, 60 - 8 z).
constexpr uint32_t WIDTH = 160;
constexpr uint32_t HEIGHT = 120;
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t WHITE = 0xFFFFFFFFu;
constexpr uint32_t CYAN = 0xFF00FFFFu;
// Quadrants of the link texture: top left, top right, bottom left, bottom right.
constexpr uint32_t TOP_LEFT = 0xFFFF0000u;
constexpr uint32_t TOP_RIGHT = 0xFF00FF00u;
constexpr uint32_t BOTTOM_LEFT = 0xFF0000FFu;
constexpr uint32_t BOTTOM_RIGHT = 0xFFFFFF00u;

// The tree box: 16 wide (y -8 to 8), 10 high (z 5 to -5), 5 rows of 2, an indent of 1.3.
constexpr float BOX_WIDTH = 16.0f;
constexpr float BOX_HEIGHT = 10.0f;
constexpr float LINE = 2.0f;
constexpr float INDENT = 1.3f;

int32_t PixelX(float y)
{
    return int32_t(80.0f + 8.0f * y);
}
int32_t PixelY(float z)
{
    return int32_t(60.0f - 8.0f * z);
}
// The centre of a glyph cell, optionally scrolled.
int32_t CellX(float column, float scroll = 0.0f)
{
    return PixelX(-0.5f * BOX_WIDTH + (column + 0.5f) * INDENT - scroll);
}
int32_t RowY(int32_t row)
{
    return PixelY(0.5f * BOX_HEIGHT - (float(row) + 0.5f) * LINE);
}

bool WriteLinkTexture()
{
    std::filesystem::create_directories("data/engine/textures");
    constexpr uint32_t SIZE = 64;
    std::vector<uint32_t> pixels(SIZE * SIZE);
    for (uint32_t y = 0; y < SIZE; ++y)
        for (uint32_t x = 0; x < SIZE; ++x)
            pixels[y * SIZE + x] = y < SIZE / 2 ? (x < SIZE / 2 ? TOP_LEFT : TOP_RIGHT)
                                                : (x < SIZE / 2 ? BOTTOM_LEFT : BOTTOM_RIGHT);
    CMaterial material;
    material.CreateFromPixels(pixels.data(), 4, SIZE, SIZE, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "links", true);
    return material.SaveTarga(TREE_LINK_TEXTURE, false, 0);
}

class GLTreeControlTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_here = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
        ASSERT_TRUE(WriteTestFont(TEXT_FIELD_DEFAULT_FACE));
        ASSERT_TRUE(WriteLinkTexture());
        RegisterImageAssetTypes();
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
        if (m_tree && m_tree->GetLinkMaterial())
            m_rasterizer.ReleaseMaterialTextures(m_tree->GetLinkMaterial());
        m_trees.clear();
        if (CTextureFontCache* fonts = m_world->GetTextureFontCache())
            if (CTextureFont* font = fonts->GetFontDefaultCharset(TEXT_FIELD_DEFAULT_FACE, false, false);
                font && font->GetMaterial())
                m_rasterizer.ReleaseMaterialTextures(font->GetMaterial());
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        SetOverbrightMode(1);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        m_here.reset();
        GLTest::TearDown();
    }

    C3DUITreeControl* MakeTreeControl()
    {
        UIMeshDesc desc;
        LookFromFront(desc);
        desc.m_nodes.push_back(FieldNode("TreeNode",
                                         "type=tree_control, ID=Tree, num_lines=5, highlight_color=<0, 255, 255>",
                                         FieldBox(BOX_WIDTH, BOX_HEIGHT)));
        m_trees.push_back(std::make_unique<Tree>(desc));
        m_tree = dynamic_cast<C3DUITreeControl*>(m_trees.back()->m_root.FindElementDeep("Tree"));
        return m_tree;
    }
    void Draw()
    {
        m_context.SetCamera(m_trees.back()->m_camera, nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_tree->DrawDebugBounds(&m_context);
        m_context.EndScene();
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
    // The first column of the row with the colour, -1 when none.
    int32_t FirstOf(int32_t y, uint32_t color) const
    {
        for (int32_t x = 0; x < int32_t(WIDTH); ++x)
            if (Is(x, y, color))
                return x;
        return -1;
    }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_folder;
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
    std::vector<std::unique_ptr<Tree>> m_trees;
    C3DUITreeControl* m_tree = nullptr;
    std::vector<uint32_t> m_pixels;
};

TEST_F(GLTreeControlTest, RowsGlyphsHighlightScrollAndOutline)
{
    C3DUITreeControl* tree = MakeTreeControl();
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->GetLinkMaterial(), nullptr) << "the link texture from the data set";
    // a (b (b1), c), d with a expanded: rows a, b, c, d.
    TreeItem* a = tree->InsertItem(nullptr, "a", nullptr, INT32_MAX);
    TreeItem* b = tree->InsertItem(a, "b", nullptr, INT32_MAX);
    tree->InsertItem(b, "b1", nullptr, INT32_MAX);
    tree->InsertItem(a, "c", nullptr, INT32_MAX);
    tree->InsertItem(nullptr, "d", nullptr, INT32_MAX);
    tree->SetExpanded(a, true);
    tree->Select(2);
    Draw();

    // Each glyph in its quadrant's colour: the table's rows as the cells show them.
    const struct
    {
        const char* name;
        int32_t row;
        float column;
        uint32_t color;
    } cells[] = {
        {"a: box expanded in front of its first link", 0, 0, TOP_LEFT},
        {"b: line of a, which has a later sibling", 1, 0, TOP_RIGHT},
        {"b: box collapsed in front of its middle link", 1, 1, BOTTOM_LEFT},
        {"c: line of a", 2, 0, TOP_RIGHT},
        {"c: last link", 2, 1, BOTTOM_RIGHT},
        {"d: last link", 3, 0, BOTTOM_RIGHT},
        {"below the last row: nothing", 4, 0, BACKGROUND},
    };
    for (const auto& c : cells)
        EXPECT_TRUE(Is(CellX(c.column), RowY(c.row), c.color))
            << c.name << ": " << std::hex << Pixel(CellX(c.column), RowY(c.row));

    // Lines start at their depth's indent; the selected line is in the highlight colour.
    const int32_t rowA = FirstOf(RowY(0), WHITE);
    const int32_t rowB = FirstOf(RowY(1), WHITE);
    const int32_t rowD = FirstOf(RowY(3), WHITE);
    ASSERT_GE(rowA, 0);
    ASSERT_GE(rowB, 0);
    EXPECT_NEAR(rowB - rowA, INDENT * 8.0f, 1.5f);
    EXPECT_NEAR(rowD, rowA, 1);
    EXPECT_GE(rowA, PixelX(-0.5f * BOX_WIDTH + INDENT) - 1);
    EXPECT_EQ(FirstOf(RowY(2), WHITE), -1);
    EXPECT_NEAR(FirstOf(RowY(2), CYAN), rowB, 1);
    EXPECT_NEAR(FirstOf(RowY(0), CYAN), -1, 0) << "no highlight elsewhere";

    // Scrolled across by 1: the column 0 glyphs are skipped, column 1 moves left.
    tree->InsertItem(nullptr, "a line that is far wider than the box", nullptr, INT32_MAX);
    ASSERT_GT(tree->m_contentWidth, BOX_WIDTH);
    tree->SetHorizontalScroll(1.0f / (tree->m_contentWidth - BOX_WIDTH));
    ASSERT_NEAR(tree->m_horizontalScroll, 1.0f, 1e-4f);
    Draw();
    EXPECT_TRUE(Is(CellX(1, 1.0f), RowY(1), BOTTOM_LEFT)) << std::hex << Pixel(CellX(1, 1.0f), RowY(1));
    EXPECT_TRUE(Is(CellX(1, 1.0f), RowY(2), BOTTOM_RIGHT)) << std::hex << Pixel(CellX(1, 1.0f), RowY(2));
    // (Row 1's box glyph lies in front of the face and shows larger, over the edge.)
    for (int32_t row : {0, 2, 3})
        EXPECT_TRUE(Is(PixelX(-0.5f * BOX_WIDTH + 0.1f), RowY(row), BACKGROUND))
            << row << ": " << std::hex << Pixel(PixelX(-0.5f * BOX_WIDTH + 0.1f), RowY(row));
    tree->SetHorizontalScroll(0.0f);

    // A selected tree is outlined in the highlight colour; a hidden one draws nothing.
    tree->SetState(UI_STATE_SELECTED);
    Draw();
    bool outlined = false;
    for (int32_t dy = -1; dy <= 1; ++dy)
        outlined = outlined || Is(PixelX(2.0f), PixelY(0.5f * BOX_HEIGHT) + dy, CYAN);
    EXPECT_TRUE(outlined);
    tree->SetState(UI_STATE_HIDDEN);
    Draw();
    EXPECT_TRUE(Is(CellX(0), RowY(0), BACKGROUND));
    EXPECT_EQ(FirstOf(RowY(0), WHITE), -1);
}

} // namespace
