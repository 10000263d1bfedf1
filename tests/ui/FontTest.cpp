// The font registry and the two 2-D fonts outside GL: the registry's install and removal of the
// font files, request sharing, the default font; texture-font widths and breaks; TrueType sizes,
// measuring, breaking, and its coverage blended into 15-, 16-, 24- and 32-bit surfaces with a shadow,
// checked pixel by pixel against coverage the test renders through GDI itself.
#include "ui/Font.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "image/Image.h"
#include "image/Material.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiFont.h"
#include "render/SceneDrawContext.h"
#include "support/RecordingFixture.h"
#include "support/TempDir.h"
#include "ui/TextureFont.h"
#include "ui/UISeams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The references and most fonts under test ask for this one face, so their metrics can be compared
// number for number.
constexpr const char* FACE = "DejaVu Sans";
// An absolute system path: copy_file throws when a face is missing there, so the tests that copy
// from it need the DejaVu fonts installed.
constexpr const char* DEJAVU_FOLDER = "/usr/share/fonts/truetype/dejavu/";

// A world over the recording device, in a folder whose data/fonts holds DejaVu faces and the
// suite's texture-font cache file of DejaVu Sans (rendered once for the suite).
class FontWorldTest : public RecordingTest
{
protected:
    // Build runs with the suite's temporary folder as the current one, so the cache file it writes
    // to the relative data/fonts path lands there. The folder must exist before Build, and SetUp
    // copies the file from it into the folder of each test.
    static void SetUpTestSuite()
    {
        s_cache = std::make_unique<test::TempDir>();
        test::ScopedCurrentFolder there(s_cache->Path());
        std::filesystem::create_directories("data/fonts");
        CTextureFont font;
        font.Build(1, FACE, false, false, false);
    }
    // The folder is static and would otherwise stay until the process ends.
    static void TearDownTestSuite() { s_cache.reset(); }

    void SetUp() override
    {
        RecordingTest::SetUp();
        // Entered before the relative paths below are used; the registry reads data/fonts relative
        // to the current folder too.
        m_here = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
        // The nested folder puts one face a level down, so installing it depends on the search
        // going into subfolders.
        std::filesystem::create_directories("data/fonts/more");
        std::filesystem::copy_file(std::string(DEJAVU_FOLDER) + "DejaVuSans.ttf", "data/fonts/DejaVuSans.ttf");
        std::filesystem::copy_file(std::string(DEJAVU_FOLDER) + "DejaVuSerif.ttf", "data/fonts/more/DejaVuSerif.ttf");
        std::filesystem::copy_file(s_cache->Path() + "/data/fonts/DejaVu Sans_1.qzf", "data/fonts/DejaVu Sans_1.qzf");
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(false, 320, 240), false, true));
        m_context.Attach(&m_rasterizer, nullptr);
        // The seam's lambda captures nothing, so it reaches this test's context through a static
        // pointer. The pointer and the seam are both set before Init runs.
        s_context = &m_context;
        RegisterUserInterface();
        GetWorldSeams().scene.Create = [](CSettings*) { return s_context; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        ASSERT_NE(m_world->GetFontRegistry(), nullptr);
    }
    // Undoes SetUp from the top down. The world goes while the context, the rasterizer and the
    // current folder still exist; the context lets go of the rasterizer before its device objects
    // are released; the current folder is left before m_folder is destroyed with the fixture.
    void TearDown() override
    {
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        m_here.reset();
        RecordingTest::TearDown();
    }

    // Valid from the end of SetUp until TearDown resets the world, which owns the registry.
    CFontRegistry& Registry() { return *m_world->GetFontRegistry(); }

    inline static CSceneDrawContext* s_context = nullptr;
    inline static std::unique_ptr<test::TempDir> s_cache;
    // Declared before m_here because members are destroyed in reverse order: the current folder is
    // restored before this one is deleted.
    test::TempDir m_folder;
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
};

TEST_F(FontWorldTest, TheRegistryInstallsTheFontFilesAndRemovesOnlyTheTrueTypeOnes)
{
    // A ".fot" file is whatever font data it holds: here a TrueType face under another name.
    CFontRegistry* own = nullptr;
    // The fixture's world already has its registry by now, so a second one is created below to
    // meet a folder that holds this file.
    std::filesystem::copy_file(std::string(DEJAVU_FOLDER) + "DejaVuSansMono.ttf", "data/fonts/more/Mono.fot");
    own = new CFontRegistry();
    // Each file is in the table while the registry lives (taken out and put back to see it).
    for (const char* file : {"data/fonts/DejaVuSans.ttf", "data/fonts/more/DejaVuSerif.ttf", "data/fonts/more/Mono.fot"})
    {
        // A successful removal is the proof that the file was installed. Adding it again restores
        // the table, so the registry's destructor finds what it put there.
        EXPECT_TRUE(platform::RemoveFontResourceA(file)) << file;
        EXPECT_GT(platform::AddFontResourceA(file), 0) << file;
    }
    delete own;
    EXPECT_FALSE(platform::RemoveFontResourceA("data/fonts/more/DejaVuSerif.ttf")) << "removed with the registry";
    // The first removal succeeds and the second fails, so a single installation was left behind.
    // It also takes the face out of the font table for the tests that follow.
    EXPECT_TRUE(platform::RemoveFontResourceA("data/fonts/more/Mono.fot")) << ".fot files stay installed";
    EXPECT_FALSE(platform::RemoveFontResourceA("data/fonts/more/Mono.fot"));
}

// Sharing is checked by pointer: a request equal to an earlier one must return the same CFont, and
// one that differs in a value that counts must return another.
TEST_F(FontWorldTest, EqualRequestsShareOneFont)
{
    CFontRegistry& registry = Registry();
    // The defaults form the base request; each check below changes as little as it can, so a
    // failure points at the field responsible.
    struct Request
    {
        int32_t charSet = 1;
        const char* face = FACE;
        int32_t size = 14;
        uint32_t color = 0xFFFFFF;
        bool bold = false, italic = false, shadow = false;
        int32_t shadowX = 0, shadowY = 0;
        uint32_t shadowColor = 0;
        int32_t quality = 0;
    };
    auto get = [&](const Request& r, bool textureOnly)
    {
        return registry.GetFont(r.charSet, r.face, r.size, textureOnly, r.color, r.bold, r.italic, r.shadow,
                                r.shadowX, r.shadowY, r.shadowColor, r.quality);
    };
    const Request base;
    Request shadowed;
    shadowed.shadow = true;
    shadowed.shadowX = 2;
    shadowed.shadowY = 3;
    shadowed.shadowColor = 0x102030;
    // Both passes use one registry without releasing it in between, so the texture pass also meets
    // the fonts that the TrueType pass left there.
    for (bool textureOnly : {false, true})
    {
        CFont* first = get(base, textureOnly);
        ASSERT_NE(first, nullptr);
        // Starts from a fresh copy of the base each time, so changes do not add up from one check
        // to the next.
        auto with = [&](auto change)
        {
            Request r = base;
            change(r);
            return get(r, textureOnly);
        };
        // The same from the shadowed request, since shadow offsets and colour take part in the
        // match only when the shadow is on.
        auto withShadow = [&](auto change)
        {
            Request r = shadowed;
            change(r);
            return get(r, textureOnly);
        };
        const char* kind = textureOnly ? "texture" : "TrueType";
        EXPECT_EQ(get(base, textureOnly), first) << kind;
        // Face names are matched without regard to case.
        EXPECT_EQ(with([](Request& r) { r.face = "dejavu SANS"; }), first) << kind;
        EXPECT_EQ(with([](Request& r) { r.shadowX = 5; r.shadowY = 6; r.shadowColor = 7; }), first)
            << kind << ": shadow values without shadow do not count";
        EXPECT_NE(with([](Request& r) { r.size = 15; }), first) << kind;
        EXPECT_NE(with([](Request& r) { r.color = 0xFFFFFE; }), first) << kind;
        EXPECT_NE(with([](Request& r) { r.charSet = 0; }), first) << kind;
        EXPECT_NE(with([](Request& r) { r.bold = true; }), first) << kind;
        // Turning the shadow on is a difference by itself, even with both offsets and the colour
        // at zero.
        EXPECT_NE(with([](Request& r) { r.shadow = true; }), first) << kind;
        EXPECT_NE(with([](Request& r) { r.face = "DejaVu Serif"; }), first) << kind;
        CFont* withShadowFont = get(shadowed, textureOnly);
        EXPECT_EQ(withShadowFont, get(shadowed, textureOnly)) << kind;
        EXPECT_NE(withShadow([](Request& r) { r.shadowX = 1; }), withShadowFont) << kind;
        EXPECT_NE(withShadow([](Request& r) { r.shadowY = 1; }), withShadowFont) << kind;
        EXPECT_NE(withShadow([](Request& r) { r.shadowColor = 1; }), withShadowFont) << kind;
        // Quality tells TrueType fonts apart only; texture fonts have none.
        CFont* better = with([](Request& r) { r.quality = 2; });
        // After this check the TrueType list holds one entry more than the texture list: the base,
        // six changes to it, the shadowed request and three changes to that make 11, and quality 2
        // makes the twelfth.
        if (textureOnly)
            EXPECT_EQ(better, first);
        else
            EXPECT_NE(better, first);
    }
    // Every request also made (or found) a texture font; TrueType requests made TrueType fonts.
    EXPECT_EQ(registry.m_textureFonts.size(), registry.m_trueTypeFonts.size() - 1);
    // The registry keeps the two kinds in separate lists, and each entry owns its font; the casts
    // show that neither list holds the other's kind.
    for (const FontRequestEntry& entry : registry.m_trueTypeFonts)
        EXPECT_NE(dynamic_cast<CTrueTypeFont*>(entry.m_font.get()), nullptr);
    for (const FontRequestEntry& entry : registry.m_textureFonts)
        EXPECT_NE(dynamic_cast<C2DTextureFont*>(entry.m_font.get()), nullptr);
    // The pointers collected above are raw and keep nothing alive, so they are not used after this
    // call.
    registry.ReleaseFonts();
    EXPECT_TRUE(registry.m_textureFonts.empty());
    EXPECT_TRUE(registry.m_trueTypeFonts.empty());
}

// The line height comes from the requested size: 16 x 1.175 = 18.8, cut to 18. The font is
// therefore 18 pixels high while its registry entry says 16.
TEST_F(FontWorldTest, TheDefaultFontIsATextureFontOfSize18)
{
    CFont* font = m_world->CreateDefaultFont();
    auto* texture = dynamic_cast<C2DTextureFont*>(font);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetLineHeight(), 18);
    EXPECT_EQ(texture->GetTextHeight("x"), 18);
    EXPECT_EQ(texture->m_color, 0xFFFFFFFFu);
    EXPECT_EQ(texture->m_shadow, 1u);
    EXPECT_EQ(texture->m_shadowX, 2);
    EXPECT_EQ(texture->m_shadowY, 2);
    EXPECT_EQ(texture->m_shadowColor, 0u);
    ASSERT_NE(texture->m_textureFont, nullptr);
    EXPECT_EQ(texture->m_textureFont->m_bold, 1);
    EXPECT_EQ(texture->m_textureFont->m_italic, 0);
    EXPECT_STREQ(texture->m_textureFont->GetFace(), "Comic Sans MS");
    // One texture entry and no TrueType entry show that the default font is requested as a texture
    // font.
    ASSERT_EQ(Registry().m_textureFonts.size(), 1u);
    EXPECT_EQ(Registry().m_textureFonts[0].m_size, 16) << "the entry records the size asked for";
    EXPECT_TRUE(Registry().m_trueTypeFonts.empty());
    // A second call finds the first entry again and does not build another font.
    EXPECT_EQ(m_world->CreateDefaultFont(), font);
}

// The registry restores a lost hardware texture as a side effect of matching a texture request.
// The test drops the texture, shows that a TrueType request with the same values does not bring it
// back, then repeats the original request.
TEST_F(FontWorldTest, ATextureRequestMatchedAgainRestoresALostTexture)
{
    CFont* font = Registry().GetFontDefaultCharset(FACE, true, 20, 0xFFFFFF, false, false, false, 0, 0, 0, 0);
    auto* texture = dynamic_cast<C2DTextureFont*>(font);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetLineHeight(), 23) << "20 x 1.175 = 23.5";
    CMaterial* material = texture->m_textureFont->GetMaterial();
    ASSERT_NE(material, nullptr);
    // Drops the hardware texture while the material and its bitmap live on; the assertion after it
    // makes sure there is something to restore.
    m_rasterizer.ReleaseMaterialTextures(material);
    ASSERT_EQ(material->GetPrimaryBitmap()->GetHardwareTexture(), nullptr);
    // A TrueType request takes its own font and leaves the texture font as it is.
    Registry().GetFontDefaultCharset(FACE, false, 20, 0xFFFFFF, false, false, false, 0, 0, 0, 0);
    EXPECT_EQ(material->GetPrimaryBitmap()->GetHardwareTexture(), nullptr);
    // Both halves matter: the font is the same object, so pointers held elsewhere stay good, and
    // its texture exists again afterwards.
    EXPECT_EQ(Registry().GetFontDefaultCharset(FACE, true, 20, 0xFFFFFF, false, false, false, 0, 0, 0, 0), font);
    EXPECT_NE(material->GetPrimaryBitmap()->GetHardwareTexture(), nullptr);
}

TEST_F(FontWorldTest, TextureFontWidthsAndBreaks)
{
    C2DTextureFont font(1, FACE, 20, 0xFFFFFF, false, false, false, 0, 0, 0);
    ASSERT_NE(font.m_textureFont, nullptr);
    const CTextureFont& texture = *font.m_textureFont;
    for (const char* text : {"Hello", "Hello world  ", "i", "WWW WWW"})
        for (bool trailing : {false, true})
        {
            // MeasureText answers in units of the font size, so the factor is the requested 20 and
            // not the line height of 23.
            const float exact = texture.MeasureText(text, -1, trailing, false) * 20.0f;
            // Widths are rounded up, so a box of the reported width is not too narrow for the
            // text: an exact 41.2 becomes 42.
            const int32_t width = font.GetTextWidth(text, -1, trailing);
            EXPECT_EQ(width, int32_t(std::ceil(exact))) << text;
            EXPECT_GE(float(width), exact) << text;
        }
    // The count limits measuring to the first characters, here "He".
    EXPECT_EQ(font.GetTextWidth("Hello", 2, false), int32_t(std::ceil(texture.MeasureText("He", -1, false, false) * 20)));

    const char* text = "Hello wonderful world";
    const int32_t fits = font.GetTextWidth(text, -1, true);
    // -1 means that no break is needed, and empty text gives the same answer.
    EXPECT_EQ(font.FindLineBreak(text, fits + 5), -1);
    EXPECT_EQ(font.FindLineBreak("", 100), -1);
    // Overflowing inside the second word: the space before it is the last character kept.
    const int32_t firstWord = font.GetTextWidth("Hello wo", -1, true);
    // The limit is the width of the first 8 characters, so the line overflows within "wonderful".
    // The answer goes back to the space at index 5 instead of splitting the word.
    EXPECT_EQ(font.FindLineBreak(text, firstWord), 5);
    // The newline wins although 1000 pixels would hold the whole text; the answer is its own
    // index, 2.
    EXPECT_EQ(font.FindLineBreak("ab\ncd", 1000), 2) << "a newline ends the line";

    // Without a texture font: nothing measures, the break is the text's length.
    C2DTextureFont none(1, FACE, 20, 0xFFFFFF, false, false, false, 0, 0, 0);
    // With the pointer cleared, every call below has to cope with null. A width of 0 and a break
    // at 5, the length of "Hello", are checked; the restore and the two draws pass by returning.
    none.m_textureFont = nullptr;
    EXPECT_EQ(none.GetTextWidth("Hello", -1, true), 0);
    EXPECT_EQ(none.FindLineBreak("Hello", 2), 5);
    none.RestoreTexture();
    CDrawSurface surface;
    none.DrawTextClipped(surface, 0, 0, "Hello", 0, 0, 100, 100, -1);
    none.DrawTextInRect(surface, "Hello", 0, 0, 100, 100, -1);
}

// A draw outside a scene opens one for itself, and must end just the scene it opened. The first
// half makes that opening fail, the second draws inside a scene the test has opened.
TEST_F(FontWorldTest, TextDrawnWhenTheSceneFailsToBeginLeavesTheContextOutOfTheScene)
{
    C2DTextureFont font(1, FACE, 20, 0xFFFFFF, false, false, false, 0, 0, 0);
    ASSERT_NE(font.m_textureFont, nullptr);
    CDrawSurface surface;
    // The device now reports itself lost each time it is asked, for up to eight queries, so the
    // draw cannot begin its scene.
    Config().cooperativeLevels.assign(8, platform::D3DERR_DEVICELOST);
    font.DrawTextClipped(surface, 10, 10, "Hello", 0, 0, 320, 240, -1);
    EXPECT_FALSE(m_context.IsInScene());
    // The device must answer normally again before the test opens its own scene.
    Config().cooperativeLevels.clear();
    // A scene the caller opened stays the caller's to end.
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    font.DrawTextClipped(surface, 10, 10, "Hello", 0, 0, 320, 240, -1);
    EXPECT_TRUE(m_context.IsInScene());
    m_context.EndScene();
}

// ---------------------------------------------------------------------------------------------------
// TrueType fonts, without a world.

class TrueTypeFontTest : public testing::Test
{
protected:
    // The image that text is rendered into belongs to the class and outlives a single font.
    // Releasing it after each test keeps one test's image size from reaching the next, which the
    // shared-image test relies on.
    void TearDown() override { CTrueTypeFont::ReleaseShared(); }
};

// A GDI font selected into a context of its own, for the test's own measurements.
class Reference
{
public:
    // The negative height asks GDI for the character height rather than the cell height, so
    // Height() usually comes out larger than the pixels given here.
    Reference(int32_t pixels, bool bold = false)
    {
        m_context = platform::CreateCompatibleDC(nullptr);
        m_font = platform::CreateFontA(-pixels, 0, 0, 0, bold ? 700 : 400, 0, 0, 0, 1, platform::OUT_TT_PRECIS,
                                       platform::CLIP_EMBEDDED, platform::ANTIALIASED_QUALITY, 0, FACE);
        platform::SelectObject(m_context, m_font);
    }
    // GDI objects are deselected before they are deleted, because one that is still selected
    // cannot be deleted properly, and the context goes last. The bitmap exists only if Coverage
    // was called.
    ~Reference()
    {
        platform::SelectObject(m_context, platform::HFONT(nullptr));
        if (m_bitmap)
        {
            platform::SelectObject(m_context, platform::HBITMAP(nullptr));
            platform::DeleteObject(m_bitmap);
        }
        platform::DeleteObject(m_font);
        platform::DeleteDC(m_context);
    }
    // A negative count measures the whole string, otherwise just the first count characters.
    platform::SIZE Extent(const char* text, int32_t count = -1)
    {
        platform::SIZE size;
        platform::GetTextExtentPoint32A(m_context, text, count < 0 ? int32_t(std::strlen(text)) : count, size);
        return size;
    }
    int32_t Height()
    {
        platform::TEXTMETRICA metrics;
        platform::GetTextMetricsA(m_context, metrics);
        return metrics.tmHeight;
    }
    // Coverage of one line drawn at the origin, averaged over scale x scale blocks.
    std::vector<uint8_t> Coverage(const char* text, int32_t scale, int32_t& width, int32_t& height)
    {
        platform::RECT rect{};
        // DT_CALCRECT fills in the rectangle without drawing. DT_NOPREFIX keeps an ampersand from
        // being taken as an underline mark, and must be given to both calls so that the measured
        // and drawn text agree.
        platform::DrawTextA(m_context, text, -1, &rect, platform::DT_CALCRECT | platform::DT_SINGLELINE | platform::DT_NOPREFIX);
        // Rounds both sides up to a multiple of scale, so the averaging below has whole blocks: a
        // width of 45 at scale 4 becomes (45 + 3) / 4 * 4 = 48.
        const int32_t w = (rect.right + scale - 1) / scale * scale, h = (rect.bottom + scale - 1) / scale * scale;
        platform::BITMAPINFOHEADER info;
        info.biWidth = w;
        // A negative height makes the rows run from the top down, so row y starts at y * pitch.
        info.biHeight = -h;
        info.biBitCount = 24;
        void* bits = nullptr;
        m_bitmap = platform::CreateDIBSection(info, nullptr, 0, &bits);
        platform::SelectObject(m_context, m_bitmap);
        // White text over black with no background painted makes each colour channel equal to the
        // glyph's coverage, so one channel is enough to read.
        platform::SetBkMode(m_context, platform::TRANSPARENT);
        platform::SetTextColor(m_context, 0xFFFFFF);
        platform::RECT place{0, 0, w, h};
        platform::DrawTextA(m_context, text, -1, &place, platform::DT_SINGLELINE | platform::DT_NOPREFIX);
        const auto* pixels = static_cast<const uint8_t*>(bits);
        // DIB rows are padded to a multiple of four bytes: 45 pixels of 24 bits take 136 bytes,
        // not 135.
        const size_t pitch = size_t(platform::DibRowBytes(w, 24));
        width = w / scale;
        height = h / scale;
        std::vector<uint8_t> coverage(size_t(width) * size_t(height));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                uint32_t sum = 0;
                for (int32_t j = 0; j < scale; ++j)
                    for (int32_t i = 0; i < scale; ++i)
                        sum += pixels[size_t(y * scale + j) * pitch + size_t(x * scale + i) * 3];
                // The mean is cut, not rounded: at scale 2, samples of 255, 255, 255 and 0 sum to
                // 765 and give 191. The font must cut in the same way for the byte comparison to
                // hold.
                coverage[size_t(y) * size_t(width) + size_t(x)] = uint8_t(sum / uint32_t(scale * scale));
            }
        return coverage;
    }

private:
    platform::HDC m_context = nullptr;
    platform::HFONT m_font = nullptr;
    platform::HBITMAP m_bitmap = nullptr;
};

// Quality works as a shift: the GDI font is made at 12 << 2 = 48 pixels and each measurement is
// shifted back by 2. The division comes last, so a height of 57 would be reported as 14.
TEST_F(TrueTypeFontTest, QualityTwoAtTwelveRendersAtFortyEightAndMeasuresInQuarters)
{
    CTrueTypeFont font(1, FACE, 12, 0xFFFFFF, false, false, false, 0, 0, 0, 2);
    ASSERT_NE(font.m_gdiFont, nullptr);
    Reference large(48);
    EXPECT_EQ(font.GetLineHeight(), large.Height() >> 2);
    EXPECT_EQ(font.GetTextWidth("Hello there", -1, true), large.Extent("Hello there").cx >> 2);
    EXPECT_EQ(font.GetTextHeight("Hello"), large.Extent("Hello").cy >> 2);
    // Empty text still takes up one line.
    EXPECT_EQ(font.GetTextHeight(""), font.GetLineHeight());
    // The GDI font itself is 48 pixels: its metrics equal a 48-pixel reference font's.
    platform::HDC context = platform::CreateCompatibleDC(nullptr);
    platform::SelectObject(context, font.m_gdiFont);
    platform::TEXTMETRICA metrics;
    ASSERT_TRUE(platform::GetTextMetricsA(context, metrics));
    EXPECT_EQ(metrics.tmHeight, large.Height());
    // Deselected first, since the font deletes its GDI font when it goes out of scope.
    platform::SelectObject(context, platform::HFONT(nullptr));
    platform::DeleteDC(context);
}

TEST_F(TrueTypeFontTest, QualitiesOtherThanOneOrTwoRenderAtThePixelSize)
{
    Reference plain(16);
    // Quality is used as a shift count, and values such as -1, 31 or -40 cannot shift a size
    // sensibly. They are stored as 0, which leaves size and measurements unscaled.
    for (int32_t quality : {0, 3, -1, 31, -40})
    {
        CTrueTypeFont font(1, FACE, 16, 0xFFFFFF, false, false, false, 0, 0, 0, quality);
        EXPECT_EQ(font.m_quality, 0) << quality;
        EXPECT_EQ(font.GetLineHeight(), plain.Height()) << quality;
        EXPECT_EQ(font.GetTextWidth("Quality", -1, true), plain.Extent("Quality").cx) << quality;
    }
    CTrueTypeFont two(1, FACE, 16, 0xFFFFFF, false, false, false, 0, 0, 0, 1);
    EXPECT_EQ(two.m_quality, 1);
    // Quality 1 renders at 16 << 1 = 32 pixels and halves the result.
    EXPECT_EQ(two.GetLineHeight(), Reference(32).Height() >> 1);
}

TEST_F(TrueTypeFontTest, ShadowOffsetsDefaultBySize)
{
    struct Case
    {
        int32_t size;
        bool shadow;
        int32_t x, y;
        int32_t wantX, wantY;
    };
    // The defaults apply when the shadow is on and both offsets are zero. They grow with the size:
    // 13 gives (1, 0), 14 gives (1, 1), 20 gives (2, 2) and 38 gives (3, 3). One non-zero offset
    // is enough to keep both as given, so (0, 4) and (-3, 0) stay, and without a shadow nothing is
    // filled in.
    const Case cases[] = {
        {20, true, 0, 0, 2, 2}, {38, true, 0, 0, 3, 3}, {14, true, 0, 0, 1, 1},
        {13, true, 0, 0, 1, 0}, {8, true, 0, 0, 1, 0},  {20, true, 0, 4, 0, 4},
        {20, false, 0, 0, 0, 0}, {40, true, -3, 0, -3, 0},
    };
    for (const Case& c : cases)
    {
        CTrueTypeFont font(1, FACE, c.size, 0, false, false, c.shadow, c.x, c.y, 0, 0);
        EXPECT_EQ(font.m_shadowX, c.wantX) << c.size;
        EXPECT_EQ(font.m_shadowY, c.wantY) << c.size;
    }
}

TEST_F(TrueTypeFontTest, WidthsAndBreaksFollowTheGdiExtent)
{
    CTrueTypeFont font(1, FACE, 18, 0xFFFFFF, false, false, false, 0, 0, 0, 0);
    Reference ref(18);
    // Without trailing space, blanks, tabs and newlines at the end are dropped. With it only the
    // newlines go, as the next line shows: the two spaces and the tab still count.
    EXPECT_EQ(font.GetTextWidth("ab  \t\n\n", -1, false), ref.Extent("ab").cx);
    EXPECT_EQ(font.GetTextWidth("ab  \t\n\n", -1, true), ref.Extent("ab  \t").cx);
    EXPECT_EQ(font.GetTextWidth("abcdef", 3, true), ref.Extent("abc").cx);
    // The count is limited to the text's length, so 50 measures the three characters there are.
    EXPECT_EQ(font.GetTextWidth("abc", 50, true), ref.Extent("abc").cx) << "a count past the end";
    EXPECT_EQ(font.GetTextWidth("\n", -1, true), 0);
    EXPECT_EQ(font.GetTextWidth("   ", -1, false), 0);

    EXPECT_EQ(font.FindLineBreak("", 10), -1);
    EXPECT_EQ(font.FindLineBreak("short", 1000), -1);
    EXPECT_EQ(font.FindLineBreak("one\ntwo", 1000), 3);
    const char* text = "Hello wonderful world";
    // Wider than the first 8 characters: the last space before is the answer.
    EXPECT_EQ(font.FindLineBreak(text, ref.Extent(text, 8).cx - 1), 5);
    // No space: i - 1 for the first i characters that overflow.
    const int32_t w = ref.Extent("Hellowo", 7).cx;
    // With a limit of w the first 7 characters fit exactly and the eighth overflows, so the answer
    // is 8 - 1 = 7. One pixel less and the seventh already overflows, giving 6.
    EXPECT_EQ(font.FindLineBreak("Hellowonderful", w), 7);
    EXPECT_EQ(font.FindLineBreak("Hellowonderful", w - 1), 6);
}

// The longest face name accepted has 30 characters. With 31 no GDI font is made, and measuring and
// drawing must then cope with a null m_gdiFont.
TEST_F(TrueTypeFontTest, ALongFaceNameGivesAFontThatMeasuresAndDrawsNothing)
{
    const std::string longName(31, 'x');
    CTrueTypeFont font(1, longName.c_str(), 18, 0xFFFFFF, false, false, false, 0, 0, 0, 0);
    EXPECT_EQ(font.m_gdiFont, nullptr);
    EXPECT_EQ(font.GetLineHeight(), 0);
    EXPECT_EQ(font.GetTextWidth("abc", -1, true), 0);
    // A non-zero pattern shows up any write at all, including one of black or zero.
    std::vector<uint32_t> pixels(16 * 16, 0x12345678u);
    CDrawSurface surface(pixels.data(), 16, 16, 64, 32);
    font.DrawTextClipped(surface, 0, 0, "abc", 0, 0, 16, 16, -1);
    font.DrawTextInRect(surface, "abc", 0, 0, 15, 15, -1);
    for (uint32_t p : pixels)
        ASSERT_EQ(p, 0x12345678u);
    // The other side of the limit: the name matches no real face, but it is short enough to be
    // handed to GDI.
    CTrueTypeFont thirty(1, std::string(30, 'y').c_str(), 18, 0xFFFFFF, false, false, false, 0, 0, 0, 0);
    EXPECT_NE(thirty.m_gdiFont, nullptr) << "30 characters still make a font (substituted)";
}

// The expected surface: the Part's blend of coverage a of colour s into d, by format.
void BlendModel(uint8_t* d, int32_t format, uint32_t s, uint32_t a)
{
    if (a == 0)
        return;
    const uint32_t sr = (s >> 16) & 0xFF, sg = (s >> 8) & 0xFF, sb = s & 0xFF;
    if (format == 24 || format == 32)
    {
        // In memory the bytes run blue, green, red. Three are written for 32-bit pixels too, so
        // the fourth byte keeps its value.
        const uint32_t src[3] = {sb, sg, sr};
        // Full coverage is copied because the formula would lose a step: (255 * 255) >> 8 is 254,
        // not 255.
        for (int c = 0; c < 3; ++c)
            d[c] = a == 255 ? uint8_t(src[c]) : uint8_t((src[c] * a + d[c] * (255 - a)) >> 8);
        return;
    }
    uint16_t p;
    std::memcpy(&p, d, 2);
    const bool g6 = format == 16;
    // The blend table works on five bits a channel, so six-bit green is read by its upper five.
    const uint32_t dr = g6 ? p >> 11 : (p >> 10) & 31, dg = g6 ? (p >> 6) & 31 : (p >> 5) & 31, db = p & 31;
    uint32_t r = sr >> 3, g = sg >> 3, b = sb >> 3;
    if (a != 255)
    {
        // Coverage is cut to five bits as well, so a of 1 to 7 uses row 0 and 254 uses row 31.
        r = g_imageBlendTable[a >> 3][r][dr];
        g = g_imageBlendTable[a >> 3][g][dg];
        b = g_imageBlendTable[a >> 3][b][db];
        // In the 16-bit format blended green goes back at bit 6, which leaves its lowest bit
        // clear; the full-coverage branch keeps all six bits of the source.
        p = g6 ? uint16_t(r << 11 | g << 6 | b) : uint16_t(r << 10 | g << 5 | b);
    }
    else
        p = g6 ? uint16_t(r << 11 | (sg >> 2) << 5 | b) : uint16_t(r << 10 | g << 5 | b);
    std::memcpy(d, &p, 2);
}

// Builds the expected bytes with Reference and BlendModel, draws the same text with the font and
// compares the whole buffer, padding included.
TEST_F(TrueTypeFontTest, CoverageBlendsIntoEverySurfaceFormatWithItsShadow)
{
    // BlendModel reads g_imageBlendTable, so the tables must be filled before the first expected
    // pixel is computed.
    InitImageTables();
    constexpr int32_t W = 72, H = 30;
    const char* text = "Hi@g";
    const uint32_t color = 0x00E08020, shadowColor = 0x00204080;
    struct Format
    {
        int32_t bits, bytes, pitch, model;
    };
    // The pitch decides how a 24-bit surface is read: at 72 * 3 + 3 = 219 bytes it has three-byte
    // pixels, at 72 * 4 = 288 it is treated as 32-bit. The padded pitches catch code that steps
    // from row to row by the width.
    const Format formats[] = {{15, 2, W * 2 + 4, 15}, {16, 2, W * 2, 16}, {24, 3, W * 3 + 3, 24},
                              {24, 4, W * 4, 32},     {32, 4, W * 4 + 8, 32}};
    for (int32_t quality : {0, 1, 2})
    {
        // At quality 2 the reference is drawn at 64 pixels and averaged over 4 x 4 blocks, which
        // brings it back to the 16 pixels of the font under test.
        Reference ref(16 << quality);
        int32_t cw = 0, ch = 0;
        const std::vector<uint8_t> coverage = ref.Coverage(text, 1 << quality, cw, ch);
        for (const Format& f : formats)
        {
            std::vector<uint8_t> bytes(size_t(f.pitch) * H);
            // A varied background makes blending with the wrong pixel, or a write outside the
            // text, show up in the comparison.
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = uint8_t(i * 37 + 11);
            // Copied before anything is drawn, so the expected and actual buffers start from the
            // same background.
            std::vector<uint8_t> want = bytes;
            const int32_t x = 6, y = 3, sx = 2, sy = 1;
            // Clip: the text's right part and a band at the bottom fall outside.
            const int32_t clipRight = 40, clipBottom = 22;
            for (int pass = 0; pass < 2; ++pass)
            {
                // The shadow goes first, at (8, 4), and the text over it at (6, 3). The order
                // matters where they overlap, because partly covered text blends with pixels the
                // shadow has already changed.
                const int32_t ox = pass == 0 ? x + sx : x, oy = pass == 0 ? y + sy : y;
                for (int32_t j = 0; j < ch; ++j)
                    for (int32_t i = 0; i < cw; ++i)
                    {
                        const int32_t px = ox + i, py = oy + j;
                        // The right and bottom clip edges are exclusive: column 40 and row 22 are
                        // already outside.
                        if (px >= clipRight || py >= clipBottom || px >= W || py >= H)
                            continue;
                        BlendModel(&want[size_t(py) * size_t(f.pitch) + size_t(px) * size_t(f.bytes)], f.model,
                                   pass == 0 ? shadowColor : color, coverage[size_t(j) * size_t(cw) + size_t(i)]);
                    }
            }
            CTrueTypeFont font(1, FACE, 16, color, false, false, true, sx, sy, shadowColor, quality);
            CDrawSurface surface(bytes.data(), W, H, f.pitch, f.bits);
            font.DrawTextClipped(surface, x, y, text, 0, 0, clipRight, clipBottom, -1);
            size_t differ = 0, changed = 0;
            for (size_t i = 0; i < bytes.size(); ++i)
            {
                differ += bytes[i] != want[i];
                // Guards against an empty success: if neither the model nor the font drew
                // anything, the buffers would be equal as well.
                changed += bytes[i] != uint8_t(i * 37 + 11);
            }
            EXPECT_EQ(differ, 0u) << "quality " << quality << ", " << f.bits << " bits, pitch " << f.pitch;
            EXPECT_GT(changed, 40u) << "quality " << quality << ", " << f.bits << " bits";
            if (f.model == 32)
                for (int32_t py = 0; py < H; ++py)
                    for (int32_t px = 0; px < W; ++px)
                    {
                        // The offset of the pixel's fourth byte, which must still hold the
                        // background pattern.
                        const size_t at = size_t(py) * size_t(f.pitch) + size_t(px) * 4 + 3;
                        ASSERT_EQ(bytes[at], uint8_t(at * 37 + 11)) << "the alpha byte stays";
                    }
        }
    }
}

TEST_F(TrueTypeFontTest, FullCoverageTakesTheColourExactly)
{
    // A heavy bar glyph at a large size has fully covered pixels: those are the colour itself.
    CTrueTypeFont font(1, FACE, 40, 0x00FF8040, true, false, false, 0, 0, 0, 0);
    struct Format
    {
        int32_t bits, bytes;
        uint32_t want;
    };
    // 0xFF8040 packs to 31 << 11 | 32 << 5 | 8 = 0xFC08 with six bits of green and to 31 << 10 |
    // 16 << 5 | 8 = 0x7E08 with five. The 0x77 on top of the 32-bit value is the fourth byte,
    // preset below, which drawing must leave alone.
    for (const Format& f : {Format{32, 4, 0x77FF8040u}, Format{16, 2, 0xFC08u}, Format{15, 2, 0x7E08u}})
    {
        constexpr int32_t W = 48, H = 60;
        std::vector<uint8_t> bytes(size_t(W) * H * size_t(f.bytes), 0);
        if (f.bytes == 4)
            for (size_t i = 3; i < bytes.size(); i += 4)
                bytes[i] = 0x77;
        CDrawSurface surface(bytes.data(), W, H, W * f.bytes, f.bits);
        font.DrawTextClipped(surface, 4, 2, "|", 0, 0, W, H, -1);
        size_t full = 0;
        for (size_t at = 0; at < bytes.size(); at += size_t(f.bytes))
        {
            // Cleared first because 2-byte formats fill just the lower half on a little-endian
            // machine.
            uint32_t value = 0;
            std::memcpy(&value, &bytes[at], size_t(f.bytes));
            full += value == f.want;
        }
        EXPECT_GT(full, 20u) << f.bits;
    }
}

// The image shared by the fonts is sized for the surface times the quality scale. The rest feeds
// in positions, clips, texts and surfaces that leave little or nothing to draw.
TEST_F(TrueTypeFontTest, TheSharedImageFollowsTheSurfaceAndOddInputIsHarmless)
{
    CTrueTypeFont font(1, FACE, 14, 0xFFFFFF, false, false, true, 0, 0, 0, 2);
    int32_t w = 0, h = 0;
    CTrueTypeFont::GetSharedImageSize(w, h);
    EXPECT_EQ(w, 2560);
    EXPECT_EQ(h, 1920);
    std::vector<uint32_t> pixels(size_t(50) * 20, 0);
    CDrawSurface surface(pixels.data(), 50, 20, 200, 32);
    font.DrawTextClipped(surface, 2, 2, "abc", 0, 0, 50, 20, -1);
    CTrueTypeFont::GetSharedImageSize(w, h);
    EXPECT_EQ(w, 200);
    // The 50 x 20 surface at quality 2 needs an image of 200 x 80, so the first draw replaces the
    // larger starting size.
    EXPECT_EQ(h, 80);
    // Off every edge, huge positions, clip rectangles outside or inverted, empty and newline-only text.
    struct Case
    {
        int32_t x, y, l, t, r, b;
        const char* text;
    };
    // The positions of two thousand million lie close to the 32-bit limit, so adding a width or
    // scaling by four would overflow if done before clipping.
    const Case cases[] = {{-30, -10, 0, 0, 50, 20, "Wide text here"}, {45, 15, 0, 0, 50, 20, "Wide text here"},
                          {2000000000, 5, 0, 0, 50, 20, "x"},       {-2000000000, -2000000000, 0, 0, 50, 20, "x"},
                          {2, 2, 60, 30, 80, 40, "x"},              {2, 2, 30, 15, 10, 5, "x"},
                          {2, 2, -100, -100, 1000, 1000, "x"},      {2, 2, 0, 0, 50, 20, ""},
                          {2, 2, 0, 0, 50, 20, "\n\n"}};
    for (const Case& c : cases)
    {
        // Some of these cases do draw, so the loop has no pixel check; it passes by running
        // through without a failure.
        font.DrawTextClipped(surface, c.x, c.y, c.text, c.l, c.t, c.r, c.b, -1);
        font.DrawTextInRect(surface, c.text, c.x, c.y, c.x + 30, c.y + 30, -1);
    }
    // Taken after the loop, so that from here on any changed pixel is an error.
    std::vector<uint32_t> before = pixels;
    font.DrawTextClipped(surface, 2, 2, "\n\n", 0, 0, 50, 20, -1);
    font.DrawTextClipped(surface, 2, 2, "abc", 60, 30, 80, 40, -1);
    EXPECT_EQ(pixels, before);
    // Unlocked (no pixels) and unknown formats draw nothing.
    CDrawSurface unlocked(nullptr, 50, 20, 200, 32);
    font.DrawTextClipped(unlocked, 2, 2, "abc", 0, 0, 50, 20, -1);
    CDrawSurface eight(pixels.data(), 50, 20, 200, 8);
    font.DrawTextClipped(eight, 2, 2, "abc", 0, 0, 50, 20, -1);
    // A row of 50 pixels at 32 bits needs 200 bytes; with a pitch of 100, rows would run into one
    // another.
    CDrawSurface shortRows(pixels.data(), 50, 20, 100, 32);
    font.DrawTextClipped(shortRows, 2, 2, "abc", 0, 0, 50, 20, -1);
    // A surface claiming a size whose image cannot exist (the pitch too) is refused, not multiplied out.
    CDrawSurface huge(pixels.data(), 600000000, 1, 1200000000, 16);
    font.DrawTextClipped(huge, 2, 2, "abc", 0, 0, 50, 20, -1);
    // One comparison covers the 8-bit, short-row and huge surfaces, since all three point at the
    // same pixels.
    EXPECT_EQ(pixels, before);
}

TEST_F(TrueTypeFontTest, TextInARectangleBreaksOnlyAtNewlinesAndStaysInside)
{
    CTrueTypeFont font(1, FACE, 14, 0xFFFFFF, false, false, false, 0, 0, 0, 0);
    constexpr int32_t W = 120, H = 60;
    std::vector<uint32_t> pixels(size_t(W) * H, 0);
    CDrawSurface surface(pixels.data(), W, H, W * 4, 32);
    const int32_t line = font.GetLineHeight();
    // The right and bottom edges given here are inclusive, hence the - 1 for exactly two lines.
    // The second line is too long for the rectangle and has to be cut at the edge, not wrapped at
    // a space.
    font.DrawTextInRect(surface, "jam\njam jam jam jam jam", 10, 5, 60, 5 + 2 * line - 1, -1);
    int32_t rowsLit[2] = {0, 0};
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
        {
            if ((pixels[size_t(y) * W + size_t(x)] & 0xFFFFFF) == 0)
                continue;
            // Column 60 may be lit while row 5 + 2 * line may not, which matches the inclusive
            // edges passed above.
            EXPECT_TRUE(x >= 10 && x <= 60 && y >= 5 && y < 5 + 2 * line) << x << "," << y;
            if (y >= 5 && y < 5 + line)
                rowsLit[0]++;
            else if (y >= 5 + line)
                rowsLit[1]++;
        }
    EXPECT_GT(rowsLit[0], 10);
    // One word is lit on the first line and several on the second; had the long line been dropped
    // or broken early, the counts would not differ this way.
    EXPECT_GT(rowsLit[1], rowsLit[0]) << "the second line runs to the right edge";
    // 'j' reaches left of its pen: the text moves right by that much, so its hook is not cut.
    platform::HDC context = platform::CreateCompatibleDC(nullptr);
    platform::SelectObject(context, font.m_gdiFont);
    platform::ABC abc;
    ASSERT_TRUE(platform::GetCharABCWidthsA(context, 'j', 'j', &abc));
    platform::SelectObject(context, platform::HFONT(nullptr));
    platform::DeleteDC(context);
    // The last check means something only if this face's 'j' does reach left of its pen, so that
    // is made sure of first.
    ASSERT_LT(abc.abcA, 0);
    bool atLeft = false;
    // Looks down column 10, the rectangle's left edge, over the rows of the first line, which
    // begins with 'j'.
    for (int32_t y = 5; y < 5 + line; ++y)
        atLeft = atLeft || (pixels[size_t(y) * W + 10] & 0xFFFFFF) != 0;
    EXPECT_TRUE(atLeft) << "the hook reaches the rectangle's left column";
}

} // namespace
