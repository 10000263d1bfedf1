// Texture fonts built through the GDI stand-in: cache file names, the atlas and its metrics, the
// ".qzf" file byte for byte, damaged cache files rendered again, the cache's sharing, and a lost
// texture read again from the file. Rendering steps through many sizes, so the suite builds one face
// once and shares its cache folder.
#include "ui/TextureFont.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "image/Material.h"
#include "render/SceneDrawContext.h"
#include "support/RecordingFixture.h"
#include "support/TempDir.h"
#include "platform/gdi/GdiFont.h"
#include "ui/TextString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr const char* FACE = "DejaVu Sans";
constexpr const char* FILE_NAME = "data/fonts/DejaVu Sans_1.qzf";

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

template <typename T> void Append(std::string& bytes, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

// The header and glyph records of a font as the file must hold them.
std::string ExpectedGlyphBytes(const CTextureFont& font)
{
    std::string bytes;
    Append<uint16_t>(bytes, 0);
    bytes += font.GetFace();
    bytes += '\0';
    Append<int32_t>(bytes, font.m_charSet);
    Append<uint8_t>(bytes, font.m_bold);
    Append<uint8_t>(bytes, font.m_italic);
    Append<float>(bytes, font.m_atlasLineHeight);
    Append<float>(bytes, font.m_atlasFontSize);
    for (int i = 0; i < 256; ++i)
    {
        for (float value : font.m_glyphRects[i])
            Append<float>(bytes, value);
        for (float value : font.m_glyphMetrics[i])
            Append<float>(bytes, value);
        Append<uint32_t>(bytes, uint32_t(font.m_kerning[i].size()));
        for (const KerningPair& pair : font.m_kerning[i])
        {
            Append<uint16_t>(bytes, pair.m_second);
            Append<uint16_t>(bytes, 0);
            Append<float>(bytes, pair.m_amount);
        }
    }
    return bytes;
}

void ExpectSameFont(const CTextureFont& a, const CTextureFont& b)
{
    EXPECT_STREQ(a.GetFace(), b.GetFace());
    EXPECT_EQ(a.m_charSet, b.m_charSet);
    EXPECT_EQ(a.m_atlasLineHeight, b.m_atlasLineHeight);
    EXPECT_EQ(a.m_atlasFontSize, b.m_atlasFontSize);
    EXPECT_EQ(0, std::memcmp(a.m_glyphMetrics, b.m_glyphMetrics, sizeof(a.m_glyphMetrics)));
    EXPECT_EQ(0, std::memcmp(a.m_glyphRects, b.m_glyphRects, sizeof(a.m_glyphRects)));
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ(a.m_kerning[i].size(), b.m_kerning[i].size()) << i;
        for (size_t p = 0; p < a.m_kerning[i].size(); ++p)
        {
            EXPECT_EQ(a.m_kerning[i][p].m_second, b.m_kerning[i][p].m_second);
            EXPECT_EQ(a.m_kerning[i][p].m_amount, b.m_kerning[i][p].m_amount);
        }
    }
    CTextureBitmap* pa = a.GetMaterial() ? a.GetMaterial()->GetPrimaryBitmap() : nullptr;
    CTextureBitmap* pb = b.GetMaterial() ? b.GetMaterial()->GetPrimaryBitmap() : nullptr;
    ASSERT_TRUE(pa && pb);
    ASSERT_TRUE(pa->GetPixelData() && pb->GetPixelData());
    EXPECT_EQ(0, std::memcmp(pa->GetPixelData(), pb->GetPixelData(), 512 * 512 * 4));
}

// Big-endian 16-bit words, as the TrueType tables hold them.
void Words(std::string& out, std::initializer_list<uint32_t> words)
{
    for (uint32_t word : words)
    {
        out += char((word >> 8) & 0xFF);
        out += char(word & 0xFF);
    }
}

// A valid TrueType face of one empty glyph that every code maps to: the glyphs measure 0 wide, and
// the cell is ascent units of the 1000-unit em high.
std::string ZeroWidthFace(const std::string& family, uint16_t ascent)
{
    auto utf16 = [](const std::string& text)
    {
        std::string out;
        for (char c : text)
            Words(out, {uint8_t(c)});
        return out;
    };
    std::vector<std::pair<std::string, std::string>> tables;
    std::string cmap; // one Windows Unicode subtable of format 4 holding only the closing segment
    Words(cmap, {0, 1, 3, 1, 0, 12});
    Words(cmap, {4, 24, 0, 2, 2, 0, 0, 0xFFFF, 0, 0xFFFF, 1, 0});
    tables.emplace_back("cmap", cmap);
    tables.emplace_back("glyf", std::string(4, '\0'));
    std::string head; // versions, magic, flags, em, dates, bounds, style, smallest size, hint, short loca
    Words(head, {1, 0, 1, 0, 0, 0, 0x5F0F, 0x3CF5, 0x000B, 1000, 0, 0, 0, 0, 0, 0, 0, 0});
    Words(head, {0, 0, 0, 0, 0, 8, 2, 0, 0});
    tables.emplace_back("head", head);
    std::string hhea; // ascender, no descender or gap; a vertical caret; one horizontal metric
    Words(hhea, {1, 0, ascent, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1});
    tables.emplace_back("hhea", hhea);
    tables.emplace_back("hmtx", std::string(4, '\0')); // advance 0
    tables.emplace_back("loca", std::string(4, '\0')); // glyph 0 empty
    std::string maxp; // version 1, one glyph, two zones
    Words(maxp, {1, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
    tables.emplace_back("maxp", maxp);
    const std::string familyText = utf16(family), styleText = utf16("Regular");
    std::string name;
    Words(name, {0, 2, 30});
    Words(name, {3, 1, 0x409, 1, uint32_t(familyText.size()), 0});
    Words(name, {3, 1, 0x409, 2, uint32_t(styleText.size()), uint32_t(familyText.size())});
    tables.emplace_back("name", name + familyText + styleText);
    std::string post; // version 3: no glyph names
    Words(post, {3, 0});
    post.append(28, '\0');
    tables.emplace_back("post", post);

    std::string file;
    Words(file, {1, 0, uint32_t(tables.size()), 128, 3, uint32_t(tables.size()) * 16 - 128});
    const size_t start = 12 + 16 * tables.size();
    std::string body;
    for (const auto& [tag, data] : tables)
    {
        const size_t offset = start + body.size();
        file += tag;
        Words(file, {0, 0, uint32_t(offset >> 16), uint32_t(offset & 0xFFFF), 0, uint32_t(data.size())});
        body += data;
        body.append((4 - body.size() % 4) % 4, '\0');
    }
    return file + body;
}

class TextureFontTest : public testing::Test
{
protected:
    // One rendered font and its file, shared by the suite.
    static void SetUpTestSuite()
    {
        s_folder = new test::TempDir();
        test::ScopedCurrentFolder here(s_folder->Path());
        s_font = new CTextureFont();
        s_font->Build(1, FACE, false, false, false);
        s_file = new std::string(ReadBytes(s_folder->Path() + "/" + FILE_NAME));
    }
    static void TearDownTestSuite()
    {
        delete s_font;
        delete s_file;
        delete s_folder;
        s_font = nullptr;
        s_file = nullptr;
        s_folder = nullptr;
    }
    void SetUp() override { m_here = std::make_unique<test::ScopedCurrentFolder>(s_folder->Path()); }
    void TearDown() override
    {
        WriteBytes(FILE_NAME, *s_file);
        m_here.reset();
    }

    // Builds from the file as it stands; true when it was rendered again (a new file written).
    static bool BuildRendersAgain(const std::string& bytes, CTextureFont& font)
    {
        WriteBytes(FILE_NAME, bytes);
        test::LogCapture log;
        font.Build(1, FACE, false, false, false);
        return log.Contains("Font Size: ");
    }

    inline static test::TempDir* s_folder = nullptr;
    inline static CTextureFont* s_font = nullptr;
    inline static std::string* s_file = nullptr;
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
};

TEST(TextureFontNames, CacheFileNames)
{
    const struct
    {
        int32_t charSet;
        const char* face;
        bool bold, italic;
        const char* path; // null: no cache file
    } cases[] = {
        {1, "Times New Roman", true, false, "data/fonts/Times New Roman_b_1.qzf"},
        {0, "Arial", false, false, "data/fonts/Arial.qzf"},
        {0, "Arial", true, true, "data/fonts/Arial_b_i.qzf"},
        {1, "arial", false, true, "data/fonts/arial_i_1.qzf"},
        {238, "Verdana", false, false, "data/fonts/Verdana_238.qzf"},
        {1, "../../etc/passwd", false, false, nullptr},
        {1, "a/b", false, false, nullptr},
        {1, "C:\\fonts\\x", false, false, nullptr},
        {1, "dots..inside", false, false, nullptr},
    };
    for (const auto& c : cases)
    {
        std::string path;
        EXPECT_EQ(CTextureFont::MakeCachePath(path, c.charSet, c.face, c.bold, c.italic), c.path != nullptr)
            << c.face;
        EXPECT_EQ(path, c.path ? c.path : "") << c.face;
    }
}

TEST_F(TextureFontTest, RenderedAtlasHoldsCoverageAndLineUnitMetrics)
{
    const CTextureFont& font = *s_font;
    EXPECT_EQ(font.GetCachePath(), FILE_NAME);
    ASSERT_NE(font.GetMaterial(), nullptr);
    CMaterial& material = *font.GetMaterial();
    EXPECT_EQ(material.m_materialFlags & 0x30A00u, 0x30A00u);
    EXPECT_EQ(material.m_materialFlags & 0xC0000u, 0u);
    EXPECT_EQ(material.m_renderFlags & RENDER_BLEND_MODE, BLEND_MODE_SORTED);
    EXPECT_FLOAT_EQ(material.m_mipMapBias, -0.8f);
    CTextureBitmap* bitmap = material.GetPrimaryBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 512u);
    EXPECT_NE(bitmap->GetFlags() & BITMAP_KEEP_PIXELS, 0u) << "a rendered font keeps its pixels";

    // Codes up to the space have metrics but no rectangle; the others have a cell in the texture.
    for (int i = 0; i <= 32; ++i)
        for (float value : font.m_glyphRects[i])
            EXPECT_EQ(value, 0.0f) << i;
    EXPECT_GT(font.m_glyphMetrics[' '][0] + font.m_glyphMetrics[' '][1] + font.m_glyphMetrics[' '][2], 0.1f);
    // Line units: the cell height is 1, so a capital's advance is well below it.
    const float* m = font.m_glyphMetrics['M'];
    EXPECT_GT(m[1], 0.3f);
    EXPECT_LT(m[0] + m[1] + m[2], 1.0f);
    // tmHeight: DejaVu Sans's Windows ascent and descent (1901 and 483 of 2048) at the atlas size.
    const double size = font.m_atlasFontSize * 4.0;
    EXPECT_EQ(font.m_atlasLineHeight * 4.0f,
              float(std::lround(1901 * size / 2048) + std::lround(483 * size / 2048)));

    // A glyph's cell: texel-centre coordinates, and coverage inside it but none at its margin.
    const uint8_t* texels = bitmap->GetPixelData();
    auto alpha = [&](int x, int y) { return texels[(size_t(y) * 512 + size_t(x)) * 4 + 3]; };
    for (uint8_t code : {uint8_t('H'), uint8_t('o'), uint8_t(0xE9)})
    {
        const float* r = font.m_glyphRects[code];
        ASSERT_NE(r[2], 0.0f) << code;
        EXPECT_EQ(std::fmod(r[0] * 2048.0f - 0.5f, 1.0f), 0.0f);
        const int x0 = int(r[0] * 512), y0 = int(r[1] * 512), x1 = int(r[2] * 512), y1 = int(r[3] * 512);
        int inside = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                inside += alpha(x, y) > 128;
        EXPECT_GT(inside, 20) << code;
        for (int x = x0; x <= x1; ++x)
            EXPECT_EQ(alpha(x, y0), 0) << "top margin of " << int(code);
        EXPECT_EQ(texels[(size_t(y0) * 512 + size_t(x0)) * 4], 0xFF) << "white texels";
    }
    // Kerning of the face, in line units.
    EXPECT_LT(font.GetKerning('A', 'V'), 0.0f);
    EXPECT_LT(font.GetKerning('T', 'o'), 0.0f);
    EXPECT_EQ(font.GetKerning('o', 'o'), 0.0f);
}

TEST_F(TextureFontTest, CacheFileHoldsTheFieldsByteForByteAndReadsBack)
{
    const std::string& file = *s_file;
    const std::string glyphs = ExpectedGlyphBytes(*s_font);
    ASSERT_GT(file.size(), glyphs.size() + 512 * 512 * 4);
    EXPECT_EQ(file.substr(0, glyphs.size()), glyphs);
    // Field 3 starts at 3 + the face's length.
    int32_t charSet = 0;
    std::memcpy(&charSet, file.data() + 3 + std::strlen(FACE), 4);
    EXPECT_EQ(charSet, 1);

    // The rest is one material asset record with its bitmap inline.
    CMemoryIOStream stream;
    stream.SetBuffer(file.data() + glyphs.size(), int32_t(file.size() - glyphs.size()), false);
    CMaterial material;
    const uint8_t saved = GetDataSetBypass();
    SetDataSetBypass(1);
    EXPECT_TRUE(material.CSourceAsset::ReadRecord(stream));
    SetDataSetBypass(saved);
    ASSERT_NE(material.GetPrimaryBitmap(), nullptr);
    EXPECT_EQ(stream.GetBytesLeft(), 0u);
    EXPECT_EQ(0, std::memcmp(material.GetPrimaryBitmap()->GetPixelData(),
                             s_font->GetMaterial()->GetPrimaryBitmap()->GetPixelData(), 512 * 512 * 4));

    // Reading the file gives the same font, without keeping the pixels after upload.
    CTextureFont read;
    test::LogCapture log;
    read.Build(1, FACE, false, false, false);
    EXPECT_FALSE(log.Contains("Font Size: ")) << "read, not rendered";
    ExpectSameFont(*s_font, read);
    EXPECT_EQ(read.GetCachePath(), FILE_NAME);
    EXPECT_EQ(read.GetMaterial()->GetPrimaryBitmap()->GetFlags() & BITMAP_KEEP_PIXELS, 0u);
    // Writing the read font again gives the same glyph bytes.
    ASSERT_TRUE(read.WriteCacheFile("data/fonts/again.qzf"));
    EXPECT_EQ(ReadBytes("data/fonts/again.qzf").substr(0, glyphs.size()), glyphs);
    EXPECT_FALSE(std::filesystem::exists("data/fonts/again.qzf.writing"));
}

TEST_F(TextureFontTest, DamagedCacheFilesAreRenderedAgainAndRewritten)
{
    const std::string& file = *s_file;
    const size_t glyphStart = 2 + std::strlen(FACE) + 1 + 4 + 1 + 1 + 4 + 4;
    std::string version1 = file;
    version1[0] = 1;
    std::string hugePairs = file; // glyph 0's pair count far beyond the file
    std::memset(&hugePairs[glyphStart + 28], 0xFF, 4);
    std::string noTexture = file.substr(0, ExpectedGlyphBytes(*s_font).size());
    std::string cutTexture = file.substr(0, file.size() - 1000);
    std::string noFaceEnd = std::string("\0\0", 2) + std::string(40, 'A'); // a name that never ends
    const struct
    {
        const char* what;
        const std::string* bytes;
    } cases[] = {{"version 1", &version1},
                 {"pair count past the end", &hugePairs},
                 {"no texture record", &noTexture},
                 {"texture cut short", &cutTexture},
                 {"unterminated face", &noFaceEnd}};
    // One font rendered again (many size steps) for the version; the others read the damaged
    // header or texture, so they are rejected before rendering: a rendered font replaces the file.
    CTextureFont font;
    ASSERT_TRUE(BuildRendersAgain(version1, font)) << cases[0].what;
    EXPECT_EQ(ReadBytes(FILE_NAME), file) << "the new file is the rendered font's";
    ExpectSameFont(*s_font, font);
    for (size_t i = 1; i < std::size(cases); ++i)
    {
        CTextureFont damaged;
        WriteBytes(FILE_NAME, *cases[i].bytes);
        EXPECT_FALSE(damaged.ReadCacheFile(FILE_NAME)) << cases[i].what;
        EXPECT_EQ(damaged.GetMaterial(), nullptr) << cases[i].what;
        EXPECT_TRUE(damaged.GetCachePath().empty()) << cases[i].what;
    }
    CTextureFont missing;
    EXPECT_FALSE(missing.ReadCacheFile("data/fonts/none.qzf"));
}

// A file that is missing or damaged is named with the folder it was looked for in, on standard error
// and in the log, one line each; the font is drawn again and the file written back.
TEST_F(TextureFontTest, AMissingOrDamagedFileIsNamedWithItsFolder)
{
    const std::string folder = std::filesystem::current_path().string();
    std::string version1 = *s_file;
    version1[0] = 1;
    for (bool bDamaged : {false, true})
    {
        SCOPED_TRACE(bDamaged ? "damaged" : "missing");
        if (bDamaged)
            WriteBytes(FILE_NAME, version1);
        else
            std::filesystem::remove(FILE_NAME);
        const std::string line = std::string("Zentaro: data ") + (bDamaged ? "damaged" : "missing") +
                                 ": \"data/fonts/DejaVu Sans_1.qzf\" " +
                                 (bDamaged ? "could not be read in " : "not found in ") + folder +
                                 "; the font is drawn again from its face and written back.\n";
        CTextureFont font;
        test::LogCapture log;
        testing::internal::CaptureStderr();
        font.Build(1, FACE, false, false, false);
        const std::string error = testing::internal::GetCapturedStderr();
        EXPECT_NE(error.find(line), std::string::npos) << error;
        EXPECT_EQ(error.find(line), error.rfind(line));
        EXPECT_TRUE(log.Contains(line)) << log.Text();
        EXPECT_EQ(ReadBytes(FILE_NAME), *s_file) << "written back";
        // Read from the file now: nothing more to say.
        testing::internal::CaptureStderr();
        CTextureFont again;
        again.Build(1, FACE, false, false, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// Drawn again from a face that no file of the font folder holds, the font says so once per face
// (the system's nearest face draws it), whatever its style.
TEST_F(TextureFontTest, AFaceThatNoFileOfTheFontFolderHoldsIsSaidOncePerFace)
{
    const std::string line = "Zentaro: data missing: no font file of the face \"DejaVu Sans Mono\" in \"data/fonts\" in " +
                             std::filesystem::current_path().string() +
                             "; the font is drawn from the nearest face the system has.\n";
    std::string said;
    for (bool bBold : {false, true})
    {
        CTextureFont font;
        test::LogCapture log;
        testing::internal::CaptureStderr();
        font.Build(1, "DejaVu Sans Mono", bBold, false, false);
        said += testing::internal::GetCapturedStderr();
    }
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;
}

TEST_F(TextureFontTest, AFailedWriteKeepsTheOldFile)
{
    // The file beside the target cannot be made: the write fails and the old file stays whole.
    std::filesystem::create_directories(std::string(FILE_NAME) + ".writing");
    CTextureFont read;
    ASSERT_TRUE(read.ReadCacheFile(FILE_NAME));
    EXPECT_FALSE(read.WriteCacheFile(FILE_NAME));
    EXPECT_EQ(ReadBytes(FILE_NAME), *s_file);
    std::filesystem::remove(std::string(FILE_NAME) + ".writing");
    EXPECT_TRUE(read.WriteCacheFile(FILE_NAME));
    EXPECT_EQ(ReadBytes(FILE_NAME).size(), s_file->size());
}

TEST_F(TextureFontTest, FaceNamesThatLeaveTheFolderGetNoCacheFile)
{
    test::LogCapture log;
    CTextureFont font;
    font.Build(0, "../DejaVu Sans", false, false, false);
    EXPECT_TRUE(log.Contains("cannot name a cache file"));
    EXPECT_TRUE(log.Contains("Font Size: "));
    EXPECT_TRUE(font.GetCachePath().empty());
    ASSERT_NE(font.GetMaterial(), nullptr) << "the substituted face still renders";
    EXPECT_FALSE(std::filesystem::exists("DejaVu Sans.qzf"));
    EXPECT_FALSE(std::filesystem::exists("data/DejaVu Sans.qzf"));
}

// Faces whose glyphs measure nothing fit the atlas at every size: the size search stops growing on
// a cell height of 0 and where a glyph would be taller than the canvas.
TEST_F(TextureFontTest, TheSizeSearchEndsForFacesThatFitAtEverySize)
{
    const struct
    {
        const char* family;
        uint16_t ascent;
        const char* size;
    } cases[] = {
        {"Zero Cell", 0, "Font Size: 288\n"},
        {"Hairline Cell", 4, "Font Size: 1152\n"},
    };
    std::filesystem::create_directories("data/fonts");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.family);
        const std::string path = std::string("data/fonts/") + c.family + ".ttf";
        const std::string face = ZeroWidthFace(c.family, c.ascent);
        WriteBytes(path, face);
        ASSERT_EQ(platform::AddFontResourceA(path.c_str()), 1);
        test::LogCapture log;
        CTextureFont font;
        font.Build(1, c.family, false, false, true);
        EXPECT_TRUE(log.Contains(c.size)) << log.Text();
        ASSERT_NE(font.GetMaterial(), nullptr);
        EXPECT_STREQ(font.GetFace(), c.family);
        for (int code = 0; code < TEXTURE_FONT_GLYPHS; ++code)
            EXPECT_EQ(font.m_glyphMetrics[code][1], 0.0f) << code;
        EXPECT_TRUE(platform::RemoveFontResourceA(path.c_str()));
    }
}

TEST_F(TextureFontTest, TheCacheSharesFontsByFaceWithoutCase)
{
    CTextureFontCache cache;
    CTextureFont* first = cache.GetFontDefaultCharset("DejaVu Sans", false, false);
    CTextureFont* second = cache.GetFont(1, "dejavu sans", false, false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.GetFontCount(), 1u);
    ExpectSameFont(*s_font, *first);
    cache.DeleteFonts();
    EXPECT_EQ(cache.GetFontCount(), 0u);
}

// A world drawing through the recording Direct3D device.
class TextureFontWorldTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        m_here = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(false, 320, 240), false, true));
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        GetWorldSeams().scene.Create = [](CSettings*) { return s_context; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void TearDown() override
    {
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        m_here.reset();
        RecordingTest::TearDown();
    }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_folder;
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
};

TEST_F(TextureFontWorldTest, ALostTextureIsReadAgainFromTheCacheFile)
{
    // The suite's file, copied in: the font reads it and gets a device texture at once.
    std::filesystem::create_directories("data/fonts");
    {
        test::TempDir scratch;
        test::ScopedCurrentFolder there(scratch.Path());
        CTextureFont rendered;
        rendered.Build(1, FACE, false, false, false);
        std::filesystem::copy_file(scratch / FILE_NAME, m_folder / FILE_NAME);
    }
    CTextureFont font;
    font.Build(1, FACE, false, false, false);
    ASSERT_NE(font.GetMaterial(), nullptr);
    CTextureBitmap* bitmap = font.GetMaterial()->GetPrimaryBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_NE(bitmap->GetHardwareTexture(), nullptr) << "PrepareTexture made a custom texture";

    C3DTextString text(&font);
    text.SetText("Hi");
    ASSERT_EQ(text.GetQuadCount(), 2u);
    m_rasterizer.ReleaseMaterialTextures(font.GetMaterial());
    EXPECT_EQ(font.GetMaterial()->GetPrimaryBitmap()->GetHardwareTexture(), nullptr);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    test::LogCapture log;
    text.Render(m_context, true);
    m_context.EndScene();
    EXPECT_FALSE(log.Contains("Font Size: "));
    ASSERT_NE(font.GetMaterial(), nullptr);
    EXPECT_NE(font.GetMaterial()->GetPrimaryBitmap()->GetHardwareTexture(), nullptr) << "read again";

    // Lost again with the file gone: the font cannot get its texture back and draws nothing.
    std::filesystem::remove(FILE_NAME);
    m_rasterizer.ReleaseMaterialTextures(font.GetMaterial());
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    text.Render(m_context, true);
    m_context.EndScene();
    EXPECT_EQ(font.GetMaterial(), nullptr);
    text.Release();
}

} // namespace
