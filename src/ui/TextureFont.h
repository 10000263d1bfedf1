// Texture fonts: the 256 single-byte glyphs of one face, style and character set rendered once
// through GDI into a 512 x 512 alpha atlas with metrics in line-height units, kept in a ".qzf" cache
// file under data/fonts/ that later starts read instead. Text is measured, broken and turned into
// glyph quads here too (TextureFontLayout.cpp). The world's CTextureFontCache owns every font.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMaterial;
struct CQuadRecord;

// A pair whose first glyph is the index of the list holding it.
struct KerningPair
{
    uint16_t m_second = 0;
    float m_amount = 0.0f; // line-height units; negative pulls the pair together
};

// In line units relative to the line's origin: an unclipped line has left <= 0, top >= 0, bottom <= -1.
struct TextClipRect
{
    float m_left = 0.0f;
    float m_top = 0.0f;
    float m_right = 0.0f;
    float m_bottom = 0.0f;
};

constexpr int32_t TEXTURE_FONT_GLYPHS = 256;
constexpr int32_t TEXTURE_FONT_SIZE = 512;    // texels of the atlas texture
constexpr int32_t TEXTURE_FONT_CANVAS = 2048; // pixels of the image the glyphs are drawn into
constexpr int32_t TEXTURE_FONT_MEMORY_CATEGORY = 14;

class CTextureFont
{
public:
    CTextureFont();
    virtual ~CTextureFont();
    CTextureFont(const CTextureFont&) = delete;
    CTextureFont& operator=(const CTextureFont&) = delete;

    // Makes the font usable: from its cache file unless forced or unreadable, else by rendering the
    // face and writing the file. The path is relative to the current folder.
    void Build(int32_t charSet, const char* face, bool bold, bool italic, bool force);
    // True when a whole, version 0 cache file was read; false leaves the font without a material.
    bool ReadCacheFile(const char* path);
    // True only when the whole file was written (beside the old one, then renamed over it).
    bool WriteCacheFile(const char* path);
    // Clamped, sorted alpha blending, and a hardware texture when the world has a rasterizer.
    void PrepareTexture();

    // "data/fonts/<face>[_b][_i][_<charset>].qzf"; false (no path) for a face that would leave the folder.
    static bool MakeCachePath(std::string& path, int32_t charSet, const char* face, bool bold, bool italic);

    // Width in line units of up to maxChars characters (-1: all).
    float MeasureText(const char* text, int32_t maxChars, bool trailingWhiteSpace, bool fullAdvance) const;
    // How many characters of the text fit a line of the given width (line units).
    int32_t FindBreak(const char* text, float width, bool wordWrap, bool breakAnywhere, bool neverRoundUp,
                      bool fullAdvance, bool stopAtNewline) const;
    // Writes up to maxQuads glyph quads at the scale; scale returns the pen after the last character.
    uint32_t BuildGlyphQuads(const char* text, float& scale, const TextClipRect* clip, uint32_t maxQuads,
                             CQuadRecord* quads) const;
    // The quads of a whole line, shrunk to fit a narrower clip box; null when nothing is visible.
    std::unique_ptr<CQuadRecord[]> BuildStringQuads(const char* text, float& layoutWidth, uint32_t& quadCount,
                                                    const TextClipRect* clip) const;
    // The amount of the first pair (first, second) in the first glyph's list; 0 when none.
    float GetKerning(uint8_t first, uint8_t second) const;

    CMaterial* GetMaterial() const { return m_material; }
    const std::string& GetCachePath() const { return m_cachePath; }
    const char* GetFace() const { return m_face.get(); }
    bool HasImage(uint8_t code) const { return m_glyphRects[code][2] != 0.0f; }

    std::vector<KerningPair> m_kerning[TEXTURE_FONT_GLYPHS];
    float m_glyphMetrics[TEXTURE_FONT_GLYPHS][3] = {}; // abcfA, abcfB, abcfC
    float m_glyphRects[TEXTURE_FONT_GLYPHS][4] = {};   // uL, vT, uR, vB
    CMaterial* m_material = nullptr;
    float m_atlasFontSize = -1.0f;
    float m_atlasLineHeight = -1.0f;
    std::string m_cachePath;
    std::unique_ptr<char[]> m_face;
    uint8_t m_bold = 0;
    uint8_t m_italic = 0;
    int32_t m_charSet = 0;

private:
    void SetFace(const char* face);
    void DeleteMaterial();
    bool ReadCacheStream(const char* path);
    void Render(const char* face, bool bold, bool italic, int32_t charSet);
};

struct TextureFontCacheEntry
{
    std::string m_face;
    int32_t m_charSet = 0;
    uint8_t m_bold = 0;
    uint8_t m_italic = 0;
    std::unique_ptr<CTextureFont> m_font;
};

class CTextureFontCache
{
public:
    CTextureFontCache() = default;
    ~CTextureFontCache() = default;
    CTextureFontCache(const CTextureFontCache&) = delete;
    CTextureFontCache& operator=(const CTextureFontCache&) = delete;

    // The font of that face (without case), character set and style, built on first request; never null.
    CTextureFont* GetFont(int32_t charSet, const char* face, bool bold, bool italic);
    CTextureFont* GetFontDefaultCharset(const char* face, bool bold, bool italic)
    {
        return GetFont(m_charSet, face, bold, italic);
    }
    // Deletes every font; those handed out before become invalid.
    void DeleteFonts() { m_entries.clear(); }
    size_t GetFontCount() const { return m_entries.size(); }

    int32_t m_charSet = 1; // DEFAULT_CHARSET

private:
    std::vector<TextureFontCacheEntry> m_entries;
};
