// The 2-D font interface the 2-D user interface measures and draws its text with, in pixels, and the
// world's font registry that creates fonts on request and shares identical requests. Two kinds exist:
// C2DTextureFont draws glyph quads of a texture font through the rasterizer; CTrueTypeFont renders
// with GDI into a shared off-screen image and blends the coverage into the locked back buffer.
// The registry owns every font it hands out; pointers stay valid until ReleaseFonts or its destruction.
#pragma once

#include "ui/DrawSurface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTextureFont;
struct CQuadRecord;

namespace platform
{
using HFONT = struct GdiFont*;
}

class CFont
{
public:
    virtual ~CFont() = default;

    // Draws the text broken into lines inside the rectangle (inclusive pixel edges).
    virtual void DrawTextInRect(CDrawSurface& surface, const char* text, int32_t left, int32_t top, int32_t right,
                                int32_t bottom, int32_t count) = 0;
    // Draws one line with its top-left at (x, y), clipped to the rectangle; count -1 is the whole text.
    virtual void DrawTextClipped(CDrawSurface& surface, int32_t x, int32_t y, const char* text, int32_t clipLeft,
                                 int32_t clipTop, int32_t clipRight, int32_t clipBottom, int32_t count) = 0;
    virtual int32_t GetLineHeight() = 0;
    virtual int32_t GetTextHeight(const char* text) = 0;
    // Index of the last character that stays on a line of that width, or -1 when the whole text fits.
    virtual int32_t FindLineBreak(const char* text, int32_t width) = 0;
    // Width in pixels of the first count characters (-1: all).
    virtual int32_t GetTextWidth(const char* text, int32_t count, bool trailingSpace) = 0;
    // Re-creates textures lost with the device.
    virtual void RestoreTexture() {}
};

// Draws glyph quads of one of the world's texture fonts as screen polygons; the size is the line height.
class C2DTextureFont : public CFont
{
public:
    C2DTextureFont(int32_t charSet, const char* face, int32_t size, uint32_t color, bool bold, bool italic,
                   bool shadow, int32_t shadowX, int32_t shadowY, uint32_t shadowColor);

    void DrawTextInRect(CDrawSurface& surface, const char* text, int32_t left, int32_t top, int32_t right,
                        int32_t bottom, int32_t count) override;
    void DrawTextClipped(CDrawSurface& surface, int32_t x, int32_t y, const char* text, int32_t clipLeft,
                         int32_t clipTop, int32_t clipRight, int32_t clipBottom, int32_t count) override;
    // As above at an opacity of 0..1 (outside that range fully opaque); the count is ignored.
    void DrawTextClipped(CDrawSurface& surface, int32_t x, int32_t y, const char* text, int32_t clipLeft,
                         int32_t clipTop, int32_t clipRight, int32_t clipBottom, int32_t count, float alpha);
    int32_t GetLineHeight() override;
    int32_t GetTextHeight(const char* text) override;
    int32_t FindLineBreak(const char* text, int32_t width) override;
    int32_t GetTextWidth(const char* text, int32_t count, bool trailingSpace) override;
    void RestoreTexture() override;

    CTextureFont* m_textureFont = nullptr; // not owned: the world's texture font cache keeps it
    uint32_t m_color = 0xFFFFFFFFu;        // 0x00RRGGBB; the alpha byte is ignored
    uint32_t m_shadow = 0;
    int32_t m_shadowX = 0;
    int32_t m_shadowY = 0;
    uint32_t m_shadowColor = 0;
    float m_size = 11.0f;

private:
    void DrawQuads(CDrawSurface& surface, const CQuadRecord* quads, uint32_t count, float x, float y,
                   uint32_t alpha);
};

// Coverage reducer: turns the area (w x h output pixels) of the shared 24-bit image into coverage bytes.
using TrueTypeReducer = void (*)(const uint8_t* image, uint32_t imagePitch, uint8_t* coverage,
                                 uint32_t coveragePitch, int32_t width, int32_t height);

// Renders with GDI at 1, 2 or 4 times the pixel size (quality 0, 1, 2) and blends the reduced coverage
// into the surface in software. Every instance shares one memory context and one off-screen image.
class CTrueTypeFont : public CFont
{
public:
    CTrueTypeFont(int32_t charSet, const char* face, int32_t size, uint32_t color, bool bold, bool italic,
                  bool shadow, int32_t shadowX, int32_t shadowY, uint32_t shadowColor, int32_t quality);
    ~CTrueTypeFont() override;
    CTrueTypeFont(const CTrueTypeFont&) = delete;
    CTrueTypeFont& operator=(const CTrueTypeFont&) = delete;

    void DrawTextInRect(CDrawSurface& surface, const char* text, int32_t left, int32_t top, int32_t right,
                        int32_t bottom, int32_t count) override;
    void DrawTextClipped(CDrawSurface& surface, int32_t x, int32_t y, const char* text, int32_t clipLeft,
                         int32_t clipTop, int32_t clipRight, int32_t clipBottom, int32_t count) override;
    int32_t GetLineHeight() override;
    int32_t GetTextHeight(const char* text) override;
    int32_t FindLineBreak(const char* text, int32_t width) override;
    int32_t GetTextWidth(const char* text, int32_t count, bool trailingSpace) override;

    // Frees the shared context and image (the next font made re-creates them).
    static void ReleaseShared();
    // The shared image's width and height (0 before the first font).
    static void GetSharedImageSize(int32_t& width, int32_t& height);

    platform::HFONT m_gdiFont = nullptr; // owned; null draws nothing and measures 0
    uint32_t m_color = 0;
    uint32_t m_shadow = 0;
    int32_t m_shadowX = 0;
    int32_t m_shadowY = 0;
    uint32_t m_shadowColor = 0;
    int32_t m_quality = 0; // 0, 1 or 2: the shift from pixel size to rendering size
    TrueTypeReducer m_reducer = nullptr;
};

struct CIntPoint
{
    int32_t x = 0;
    int32_t y = 0;
};

struct FontRequestEntry
{
    std::string m_face;
    int32_t m_size = 0;
    uint32_t m_color = 0;
    int32_t m_charSet = 0;
    uint8_t m_bold = 0;
    uint8_t m_italic = 0;
    uint8_t m_shadow = 0;
    CIntPoint m_shadowOffset;
    uint32_t m_shadowColor = 0;
    int32_t m_quality = 0;
    std::unique_ptr<CFont> m_font;
};

// Installs the font files under data\fonts while it exists and shares fonts between equal requests.
class CFontRegistry
{
public:
    CFontRegistry();
    ~CFontRegistry();
    CFontRegistry(const CFontRegistry&) = delete;
    CFontRegistry& operator=(const CFontRegistry&) = delete;

    // A TrueType font unless texture only is set (a texture font is made or restored either way).
    CFont* GetFont(int32_t charSet, const char* face, int32_t size, bool textureOnly, uint32_t color, bool bold,
                   bool italic, bool shadow, int32_t shadowX, int32_t shadowY, uint32_t shadowColor,
                   int32_t quality);
    CFont* GetFontDefaultCharset(const char* face, bool textureOnly, int32_t size, uint32_t color, bool bold,
                                 bool italic, bool shadow, int32_t shadowX, int32_t shadowY, uint32_t shadowColor,
                                 int32_t quality)
    {
        return GetFont(m_charSet, face, size, textureOnly, color, bold, italic, shadow, shadowX, shadowY,
                       shadowColor, quality);
    }
    // Deletes every font of both lists; pointers handed out before become invalid.
    void ReleaseFonts();

    int32_t m_charSet = 1; // DEFAULT_CHARSET
    std::vector<FontRequestEntry> m_trueTypeFonts;
    std::vector<FontRequestEntry> m_textureFonts;
};
