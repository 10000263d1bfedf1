// The texture-font files of the sample data: the world's default font is the file a font built at
// run time writes, under the name the game's font cache asks for, and the cache reads it instead of
// rendering it. Rendering steps through many sizes, so the program builds one font and shares it.
#include "SampleDataTestSupport.h"

#include "SampleData.h"
#include "core/Log.h"
#include "image/Material.h"
#include "support/TempDir.h"
#include "ui/TextureFont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{

// The world asks its font registry for "Comic Sans MS", bold, not italic, in the registry's
// character set (1); the registry takes that font from the texture-font cache.
constexpr const char* DEFAULT_FACE = "Comic Sans MS";
constexpr const char* DEFAULT_FILE = "data/fonts/Comic Sans MS_b_1.qzf";

class SampleFontsTest : public testing::Test
{
protected:
    // The default font built at run time in a folder of its own, as the game builds it without a file.
    static void SetUpTestSuite()
    {
        test::TempDir folder;
        test::ScopedCurrentFolder here(folder.Path());
        CTextureFont font;
        font.Build(1, DEFAULT_FACE, true, false, false);
        s_builtPath = new std::string(font.GetCachePath());
        s_built = new std::string(test::ReadBytes(folder / DEFAULT_FILE));
    }
    static void TearDownTestSuite()
    {
        delete s_built;
        delete s_builtPath;
        s_built = nullptr;
        s_builtPath = nullptr;
    }

    static std::string* s_built;
    static std::string* s_builtPath;
};

std::string* SampleFontsTest::s_built = nullptr;
std::string* SampleFontsTest::s_builtPath = nullptr;

TEST_F(SampleFontsTest, TheDefaultFontFileIsTheOneBuiltAtRunTime)
{
    ASSERT_EQ(*s_builtPath, DEFAULT_FILE);
    ASSERT_GT(s_built->size(), size_t(TEXTURE_FONT_SIZE) * TEXTURE_FONT_SIZE);
    const std::string generated = test::ReadBytes(test::SampleDataFolder() + "/" + DEFAULT_FILE);
    EXPECT_EQ(generated.size(), s_built->size());
    EXPECT_TRUE(generated == *s_built) << "the generated file differs from the font built at run time";
}

TEST_F(SampleFontsTest, TheGameFontCacheReadsTheDefaultFontWithoutRenderingIt)
{
    // A copy of the generated fonts, so a cache that renders again cannot touch the game's folder.
    test::TempDir game;
    std::filesystem::create_directories(game / "data");
    std::filesystem::copy(test::SampleDataFolder() + "/data/fonts", game / "data/fonts",
                          std::filesystem::copy_options::recursive);
    const std::string before = test::ReadBytes(game / DEFAULT_FILE);
    test::ScopedCurrentFolder here(game.Path());
    test::LogCapture log;
    CTextureFontCache cache;
    CTextureFont* font = cache.GetFontDefaultCharset(DEFAULT_FACE, true, false);
    ASSERT_NE(font, nullptr);
    EXPECT_FALSE(log.Contains("Font Size: ")) << "rendered instead of read: " << log.Text();
    EXPECT_EQ(font->GetCachePath(), DEFAULT_FILE);
    EXPECT_STREQ(font->GetFace(), DEFAULT_FACE);
    EXPECT_EQ(font->m_charSet, 1);
    EXPECT_EQ(font->m_bold, 1);
    EXPECT_EQ(font->m_italic, 0);
    ASSERT_NE(font->GetMaterial(), nullptr);
    CTextureBitmap* bitmap = font->GetMaterial()->GetPrimaryBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), uint32_t(TEXTURE_FONT_SIZE));
    // Drawn glyphs and a line height: a font, not an empty atlas.
    EXPECT_TRUE(font->HasImage('A'));
    EXPECT_GT(font->m_atlasLineHeight, 0.0f);
    EXPECT_GT(font->MeasureText("Zentaro", -1, false, false), 1.0f);
    EXPECT_EQ(test::ReadBytes(game / DEFAULT_FILE), before);
}

// Every font of the table is in the set, under its cache name, holding the face and style it names.
TEST(SampleFonts, EveryTableFontIsWrittenUnderItsCacheName)
{
    const std::string& folder = test::SampleDataFolder();
    bool bDefault = false;
    for (const SampleTextureFont& entry : SAMPLE_TEXTURE_FONTS)
    {
        std::string path;
        ASSERT_TRUE(CTextureFont::MakeCachePath(path, entry.m_charSet, entry.m_face, entry.m_bold, entry.m_italic))
            << entry.m_face;
        bDefault = bDefault || path == DEFAULT_FILE;
        test::LogCapture log;
        CTextureFont font;
        ASSERT_TRUE(font.ReadCacheFile((folder + "/" + path).c_str())) << path << ": " << log.Text();
        EXPECT_STREQ(font.GetFace(), entry.m_face) << path;
        EXPECT_EQ(font.m_charSet, entry.m_charSet) << path;
        EXPECT_EQ(font.m_bold, entry.m_bold ? 1 : 0) << path;
        EXPECT_EQ(font.m_italic, entry.m_italic ? 1 : 0) << path;
    }
    EXPECT_TRUE(bDefault) << "the world's default font is not in the table";
    // Nothing is left beside the files.
    for (const std::string& file : test::ListFiles(folder + "/data/fonts"))
        EXPECT_TRUE(file.ends_with(".ttf") || file.ends_with(".qzf")) << file;
}

} // namespace
