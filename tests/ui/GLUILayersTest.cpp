// The UI action layers and the message layer drawing on OpenGL at 800 x 600: 2-D layers drawn in
// software share the frame's one lock and their pixels reach the picture, a 3-D layer after them
// releases the lock and draws over both, the clear-to-black flag, and the message strips at their
// rectangles, typed out at 16 characters a second, drawing nothing (no lock) while blank.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "TestFont2D.h"
#include "app/GameWorld.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "render/SceneDrawContext.h"
#include "ui/MessageLayer.h"
#include "ui/UIActionLayer.h"
#include "ui/UIManager2D.h"
#include "ui/UISeams.h"

#include <memory>
#include <vector>

using namespace uitest;

namespace
{

constexpr int32_t WIDTH = 800;
constexpr int32_t HEIGHT = 600;
constexpr uint32_t BACKGROUND = 0xFF2040C0u;
constexpr uint32_t BLACK = 0xFF000000u;

// Fills a 10 x 10 square of the surface and notes what the surface held at a probe point before.
class Square : public CUIElement
{
public:
    Square(int32_t x, int32_t y, uint32_t color, int32_t probeX = 0, int32_t probeY = 0)
        : m_x(x), m_y(y), m_color(color), m_probeX(probeX), m_probeY(probeY)
    {
    }
    void Draw(CDrawSurface& surface, int32_t x, int32_t y) override
    {
        m_surfaces.push_back(surface.m_pixels);
        if (!surface.m_pixels || surface.m_bitsPerPixel != 32)
            return;
        const auto at = [&](int32_t px, int32_t py) -> uint32_t&
        {
            return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface.m_pixels) +
                                               size_t(py) * size_t(surface.m_pitch))[px];
        };
        m_probed = at(m_probeX, m_probeY);
        for (int32_t py = y + m_y; py < y + m_y + 10; ++py)
            for (int32_t px = x + m_x; px < x + m_x + 10; ++px)
                at(px, py) = m_color;
    }
    void Update(float) override {}

    int32_t m_x, m_y;
    uint32_t m_color;
    int32_t m_probeX, m_probeY;
    uint32_t m_probed = 0;
    std::vector<void*> m_surfaces;
};

class GLUILayersTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(WIDTH, HEIGHT));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, WIDTH, HEIGHT), false, true));
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        s_font = &m_font;
        CWorldSeams& seams = GetWorldSeams();
        seams = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{}; // another test may have registered the interface
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return WIDTH; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return HEIGHT; };
        seams.scene.IsBackBufferLocked = [](CSceneDrawContext* context)
        { return context->GetDefaultRasterizer()->GetBackBufferInfo().m_bits != nullptr; };
        seams.scene.UnlockBackBuffer = [](CSceneDrawContext* context)
        { context->GetDefaultRasterizer()->UnlockBackBuffer(); };
        UseTestFont();
    }
    // Every font the world asks for is the test's own, whose glyph boxes the pixel checks know.
    static void UseTestFont()
    {
        CWorldSeams& seams = GetWorldSeams();
        seams.fonts.CreateRegistry = []() { return reinterpret_cast<CFontRegistry*>(&s_registry); };
        seams.fonts.DestroyRegistry = [](CFontRegistry*) {};
        seams.fonts.GetFontDefaultCharset = [](CFontRegistry*, const char*, int32_t, int32_t, int32_t, int32_t,
                                               int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) -> CFont*
        { return s_font; };
    }
    void TearDown() override
    {
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }
    void StartWorld()
    {
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void ClearTo(uint32_t color)
    {
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, color);
        m_context.EndScene();
    }
    // The whole back buffer, read through one lock.
    std::vector<uint32_t> ReadAll()
    {
        std::vector<uint32_t> pixels(size_t(WIDTH) * HEIGHT, 0xDEADBEEF);
        platform::IDirect3DSurface9* surface = m_rasterizer.GetDevice().GetBackBufferTarget().m_color;
        platform::D3DLOCKED_RECT locked;
        if (!surface || platform::FAILED(surface->LockRect(locked, nullptr, platform::D3DLOCK_READONLY)))
            return pixels;
        for (int32_t y = 0; y < HEIGHT; ++y)
            for (int32_t x = 0; x < WIDTH; ++x)
                pixels[size_t(y) * WIDTH + size_t(x)] = reinterpret_cast<const uint32_t*>(
                    static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch))[x];
        surface->UnlockRect();
        return pixels;
    }
    static uint32_t At(const std::vector<uint32_t>& pixels, int32_t x, int32_t y)
    {
        return pixels[size_t(y) * WIDTH + size_t(x)] | 0xFF000000u;
    }
    // Bounds of the pixels that are not black inside the rectangle; {-1...} when none.
    static std::vector<int32_t> LitBounds(const std::vector<uint32_t>& pixels, int32_t left, int32_t top,
                                          int32_t right, int32_t bottom)
    {
        std::vector<int32_t> box{-1, -1, -1, -1};
        for (int32_t y = top; y <= bottom; ++y)
            for (int32_t x = left; x <= right; ++x)
                if ((At(pixels, x, y) & 0xFFFFFF) != 0)
                {
                    box[0] = box[0] < 0 ? x : std::min(box[0], x);
                    box[1] = box[1] < 0 ? y : box[1];
                    box[2] = std::max(box[2], x);
                    box[3] = y;
                }
        return box;
    }

    inline static CSceneDrawContext* s_context = nullptr;
    inline static CFont* s_font = nullptr;
    inline static int s_registry = 0;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    TestFont2D m_font;
    std::unique_ptr<CGameWorld> m_world;
};

TEST_F(GLUILayersTest, SoftwareLayersShareOneLockAndAThreeDLayerAfterThemDrawsOverBoth)
{
    StartWorld();
    auto* first = new CUIActionLayer();
    auto* red = new Square(10, 10, 0xFFFF0000u);
    first->Get2DUIManager()->AddElement(red);
    auto* second = new CUIActionLayer();
    auto* green = new Square(30, 10, 0xFF00FF00u, 12, 12);
    second->Get2DUIManager()->AddElement(green);
    m_world->AddLayer(first);
    m_world->AddLayer(second);

    ClearTo(BACKGROUND);
    m_world->Render(&m_context, 0.0f);
    EXPECT_EQ(green->m_probed | 0xFF000000u, 0xFFFF0000u) << "the second layer draws into the first one's lock";
    ASSERT_EQ(red->m_surfaces.size(), 1u);
    EXPECT_NE(red->m_surfaces[0], nullptr);
    EXPECT_EQ(red->m_surfaces[0], green->m_surfaces[0]);
    EXPECT_EQ(m_rasterizer.GetBackBufferInfo().m_bits, nullptr) << "the world unlocked after the frame";
    std::vector<uint32_t> pixels = ReadAll();
    EXPECT_EQ(At(pixels, 15, 15), 0xFFFF0000u);
    EXPECT_EQ(At(pixels, 35, 15), 0xFF00FF00u);
    EXPECT_LT(test::ColorDifference(At(pixels, 50, 15), BACKGROUND), 8);

    // A 3-D layer on top gives the lock up first, so its clear lands over both squares; a 2-D layer
    // above it draws on its picture.
    auto* screen = new C3DUIActionLayer();
    screen->m_clearScreen = true;
    m_world->AddLayer(screen);
    auto* above = new CUIActionLayer();
    above->Get2DUIManager()->AddElement(new Square(50, 10, 0xFF0000FFu));
    m_world->AddLayer(above);
    ClearTo(BACKGROUND);
    m_world->Render(&m_context, 0.0f);
    pixels = ReadAll();
    EXPECT_EQ(At(pixels, 15, 15), BLACK);
    EXPECT_EQ(At(pixels, 35, 15), BLACK);
    EXPECT_EQ(At(pixels, 55, 15), 0xFF0000FFu);
    EXPECT_EQ(At(pixels, 400, 300), BLACK);
}

TEST_F(GLUILayersTest, TheClearFlagBlackensTheScreenBeforeTheLayerDraws)
{
    StartWorld();
    auto* layer = new CUIActionLayer();
    layer->Get2DUIManager()->AddElement(new Square(100, 100, 0xFFFFFFFFu));
    m_world->AddLayer(layer);
    const struct
    {
        bool clear;
        uint32_t elsewhere;
    } cases[] = {{false, BACKGROUND}, {true, BLACK}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.clear);
        layer->m_clearScreen = c.clear;
        ClearTo(BACKGROUND);
        m_world->Render(&m_context, 0.0f);
        const std::vector<uint32_t> pixels = ReadAll();
        EXPECT_EQ(At(pixels, 105, 105), 0xFFFFFFFFu);
        EXPECT_LT(test::ColorDifference(At(pixels, 5, 5), c.elsewhere), 8);
        EXPECT_LT(test::ColorDifference(At(pixels, 799, 599), c.elsewhere), 8);
    }
}

TEST_F(GLUILayersTest, TheMessageStripsLieAtTheirRectanglesAndTheTopStripTypesItsText)
{
    RegisterSessionSeams();
    RegisterUserInterface();
    UseTestFont(); // the interface's registration installs the real fonts
    GetWorldSeams().scene.Clear = [](CSceneDrawContext* context)
    {
        if (context->BeginScene(nullptr, nullptr, true))
        {
            context->Clear(true, true, BLACK);
            context->EndScene();
        }
    };
    StartWorld();
    CMessageManager* messages = CMessageManager::GetRegistered();
    ASSERT_NE(messages, nullptr);

    // Blank messages: no drawing, not even a lock.
    messages->SetMessage("  \n \n", 0);
    messages->SetMessage("\t", 2);
    bool locked = false;
    messages->Render(&m_context, locked);
    EXPECT_FALSE(locked);
    EXPECT_EQ(m_rasterizer.GetBackBufferInfo().m_bits, nullptr);

    messages->ClearAllMessages();
    messages->SetMessage("ab\ncd", 0);
    messages->SetMessage("abcd", 1);
    for (int i = 0; i < 3; ++i)
        m_world->Tick(0.0f); // the start-up wait; the centre box has not moved yet
    messages->SetMessage("abcdefghijklmnopqrstuvwxyz", 2);
    const std::vector<float> ticks = {0.25f, 0.125f, 0.0625f, 0.0625f};
    for (float seconds : ticks)
        m_world->Tick(seconds); // half a second: 8 characters
    m_world->Render(&m_context, 0.0f);
    const std::vector<uint32_t> pixels = ReadAll();
    EXPECT_EQ(LitBounds(pixels, 0, 400, WIDTH - 1, HEIGHT - 1), (std::vector<int32_t>{10, 430, 25, 461}));
    // The centre box has scrolled 16 pixels a second for half a second.
    EXPECT_EQ(LitBounds(pixels, 100, 100, 700, 399), (std::vector<int32_t>{384, 170, 415, 177}));
    EXPECT_EQ(LitBounds(pixels, 0, 0, WIDTH - 1, 99), (std::vector<int32_t>{10, 10, 10 + 8 * GLYPH_WIDTH - 1, 25}));
    EXPECT_EQ(At(pixels, 12, 12), m_font.m_color);
}

} // namespace
