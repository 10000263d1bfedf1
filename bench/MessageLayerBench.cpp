// One frame of the on-screen message layer with its three fields full, drawn with a font that builds
// one screen quad per character and draws it through DrawScreenPolygon (as the world's texture font
// draws its glyph quads, unlocking the held back buffer around them), against drawing the same
// quads straight through DrawScreenPolygon. The difference is what the layer, the fields and their
// rows cost per frame.
#include "NullRasterizer.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "render/SceneDrawContext.h"
#include "ui/Font.h"
#include "ui/MessageLayer.h"
#include "ui/UITextField2D.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int32_t WIDTH = 800;
constexpr int32_t HEIGHT = 600;
constexpr int32_t GLYPH_WIDTH = 8;
constexpr int32_t LINE = 16;

// A back buffer of memory pixels that can be locked.
class LockingRasterizer : public NullRasterizer
{
public:
    // One uint32_t for each of the 800 x 600 pixels, so the storage exists before the first lock
    // and stays at the same address for the object's life.
    LockingRasterizer() : m_pixels(size_t(WIDTH) * HEIGHT) {}
    CLockedSurfaceInfo GetBackBufferInfo() override { return m_info; }
    CLockedSurfaceInfo* LockBackBuffer() override
    {
        // The one m_info is filled in again at each lock. The pitch is in bytes: 800 pixels of 4
        // bytes make 3200.
        m_info.m_bits = m_pixels.data();
        m_info.m_pitch = WIDTH * 4;
        return &m_info;
    }
    void UnlockBackBuffer() override
    {
        // A null pointer marks the unlocked state. The pixels themselves stay in m_pixels, so a
        // later lock hands out the same address.
        m_info.m_bits = nullptr;
        m_info.m_pitch = 0;
    }

    std::vector<uint32_t> m_pixels;
    CLockedSurfaceInfo m_info{nullptr, WIDTH, HEIGHT, 0, 24, 4, 0xFF0000, 0xFF00, 0xFF, 0, 22};
};

// The seams take lambdas without captures, so the live scene's objects are reached through these
// globals. MessageScene's constructor sets them, which allows one live scene at a time.
LockingRasterizer* g_rasterizer = nullptr;
CSceneDrawContext* g_context = nullptr;

// Fixed 8 x 16 cells, one quad per character.
class QuadFont : public CFont
{
public:
    void DrawTextInRect(CDrawSurface&, const char*, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void DrawTextClipped(CDrawSurface& surface, int32_t x, int32_t y, const char* text, int32_t, int32_t, int32_t,
                         int32_t, int32_t) override
    {
        // A non-null pixel pointer means the caller holds the back buffer locked. The lock is
        // given up before the quads are drawn and taken again afterwards, and the fresh pointer is
        // stored in the surface because the caller goes on using it.
        const bool locked = surface.m_pixels != nullptr;
        if (locked)
            g_rasterizer->UnlockBackBuffer();
        for (int32_t i = 0; text[i]; ++i)
        {
            CScreenPolygonVertex quad[4];
            Glyph(quad, float(x + i * GLYPH_WIDTH), float(y), uint8_t(text[i]));
            g_context->DrawScreenPolygon(quad, nullptr, 4, nullptr);
            // On only during the one frame at the end of MessageScene's constructor, so timed
            // frames don't pay for the growing vector.
            if (m_record)
                m_recorded.insert(m_recorded.end(), quad, quad + 4);
        }
        if (locked)
            surface.m_pixels = g_rasterizer->LockBackBuffer()->m_bits;
    }
    int32_t GetLineHeight() override { return LINE; }
    int32_t GetTextHeight(const char*) override { return LINE; }
    // Returns the index at which to break the row, or -1 when the rest fits. At width 40 five
    // characters fit: "ab cdef" overruns at index 5 and breaks at the space, index 2, while
    // "abcdefg" has no space and returns 4. The newline test comes first, so a newline right after
    // a full row still ends that row. A width below one cell returns 0.
    int32_t FindLineBreak(const char* text, int32_t width) override
    {
        const int32_t fits = width / GLYPH_WIDTH;
        int32_t lastSpace = -1;
        for (int32_t i = 0; text[i]; ++i)
        {
            if (text[i] == '\n')
                return i;
            if (i + 1 > fits)
                return lastSpace >= 0 ? lastSpace : (i > 0 ? i - 1 : 0);
            if (text[i] == ' ')
                lastSpace = i;
        }
        return -1;
    }
    // A negative count measures the whole string. Newlines at the end take no width, so "ab\n" is
    // 16 wide.
    int32_t GetTextWidth(const char* text, int32_t count, bool) override
    {
        int32_t n = count < 0 ? int32_t(std::strlen(text)) : count;
        while (n > 0 && text[n - 1] == '\n')
            --n;
        return n * GLYPH_WIDTH;
    }

    // Takes the texture as a grid of 16 x 16 cells indexed by character code: 'A' is 65, so column
    // 1, row 4, with u 0.0625 and v 0.25. The corners run clockwise from the top left. The half
    // pixel taken off each position lines texels up with pixel centres under Direct3D 9's rules.
    static void Glyph(CScreenPolygonVertex* quad, float x, float y, uint8_t c)
    {
        const float u = float(c % 16) / 16.0f, v = float(c / 16) / 16.0f, d = 1.0f / 16.0f;
        const float xs[4] = {x, x + GLYPH_WIDTH, x + GLYPH_WIDTH, x};
        const float ys[4] = {y, y, y + LINE, y + LINE};
        const float us[4] = {u, u + d, u + d, u};
        const float vs[4] = {v, v, v + d, v + d};
        for (int k = 0; k < 4; ++k)
            quad[k] = CScreenPolygonVertex{xs[k] - 0.5f, ys[k] - 0.5f, us[k], vs[k], 0.0f, 0.0f, 0xFFFFFFFFu};
    }

    bool m_record = false;
    std::vector<CScreenPolygonVertex> m_recorded;
};

QuadFont* g_font = nullptr;
// Only its address matters: it serves as a non-null registry handle and is never read as a
// registry.
int g_registry = 0;

struct MessageScene
{
    // The globals and seams are set before the world is initialised and the layer built, since
    // both come after them in the body. The layer is held by pointer for that reason: a plain
    // member would be constructed before the body runs.
    MessageScene()
    {
        g_rasterizer = &m_rasterizer;
        g_context = &m_context;
        g_font = &m_font;
        m_context.Attach(&m_rasterizer, nullptr);
        CWorldSeams& seams = GetWorldSeams();
        // Start from a default table, so no function set by earlier code stays in place.
        seams = CWorldSeams{};
        seams.scene.Create = [](CSettings*) { return g_context; };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return WIDTH; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return HEIGHT; };
        seams.fonts.CreateRegistry = []() { return reinterpret_cast<CFontRegistry*>(&g_registry); };
        seams.fonts.DestroyRegistry = [](CFontRegistry*) {};
        seams.fonts.GetFontDefaultCharset = [](CFontRegistry*, const char*, int32_t, int32_t, int32_t, int32_t,
                                               int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) -> CFont*
        { return g_font; };
        m_world.Init(nullptr, nullptr, nullptr, false);
        m_layer = std::make_unique<CMessageManager>();
        // Every field full: each row as wide as its field, as many rows as it shows.
        const std::string text = "the banker calls again with an offer for the case that you hold ";
        for (int32_t field = 0; field < 3; ++field)
        {
            m_layer->SetMessage("", field);
            CUITextField* f = m_layer->GetField(field);
            // The rectangle's bottom is inclusive, hence the + 1: top 0 and bottom 63 give 64 / 16
            // = 4 rows. Twice as many messages are sent as there are rows.
            const int32_t rows = (f->m_rect.bottom - f->m_rect.top + 1) / LINE;
            for (int32_t row = 0; row < rows * 2; ++row)
                m_layer->SetMessage(text.c_str(), field);
        }
        for (int i = 0; i < 3; ++i)
            m_layer->Tick(0.0f);
        m_layer->GetField(2)->Update(100000.0f); // the top strip typed out
        // Record exactly one frame. Its quads give the glyph count and are the list that
        // BM_GlyphQuadsDirect draws.
        m_font.m_record = true;
        Frame();
        m_font.m_record = false;
    }
    ~MessageScene()
    {
        // The layer must go while the seams are still set. As the last member it would be
        // destroyed first anyway, but only after this body had reset them.
        m_layer.reset();
        GetWorldSeams() = CWorldSeams{};
    }
    void Frame()
    {
        m_context.BeginScene(nullptr, nullptr, true);
        // Render reports through this flag whether it left the back buffer locked. If so, it is
        // unlocked here before the scene ends.
        bool locked = false;
        m_layer->Render(&m_context, locked);
        if (locked)
            m_rasterizer.UnlockBackBuffer();
        m_context.EndScene();
    }

    LockingRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    QuadFont m_font;
    CGameWorld m_world;
    std::unique_ptr<CMessageManager> m_layer;
};

void BM_MessageLayerFrame(benchmark::State& state)
{
    MessageScene scene;
    for (auto _ : state)
        scene.Frame();
    // Four recorded vertices make one glyph.
    state.counters["glyphs"] = double(scene.m_font.m_recorded.size() / 4);
}
BENCHMARK(BM_MessageLayerFrame);

void BM_GlyphQuadsDirect(benchmark::State& state)
{
    // Built in the same way as for BM_MessageLayerFrame, so both draw the same glyphs. The layer
    // isn't rendered in the timed loop.
    MessageScene scene;
    const std::vector<CScreenPolygonVertex>& quads = scene.m_font.m_recorded;
    for (auto _ : state)
    {
        // The same scene begin and end as in Frame, so they cancel out when the two timings are
        // compared.
        scene.m_context.BeginScene(nullptr, nullptr, true);
        for (size_t i = 0; i + 4 <= quads.size(); i += 4)
            scene.m_context.DrawScreenPolygon(&quads[i], nullptr, 4, nullptr);
        scene.m_context.EndScene();
    }
    state.counters["glyphs"] = double(quads.size() / 4);
}
BENCHMARK(BM_GlyphQuadsDirect);

} // namespace
