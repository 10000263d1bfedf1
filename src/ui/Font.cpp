// The font registry and the 2-D texture font. The TrueType font is in FontTrueType.cpp.
#include "ui/Font.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "core/Files.h"
#include "platform/gdi/GdiFont.h"
#include "platform/win32/Window.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "ui/TextureFont.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace
{

// Answers font requests from two lists and draws the texture kind of font. The registry installs
// font files when it is built; GetFont then compares a request with the stored ones and makes a
// font when none is equal. A texture font keeps no pixels: it gets breaks, widths and quads from
// its CTextureFont in units of the line height and scales them by m_size. Its two ways of drawing
// text meet in DrawQuads, which gives up a locked back buffer, draws through the scene context and
// locks again, so surface.m_pixels may hold another address after a draw.
const char* const FONT_FOLDER = "data\\fonts";
const char* const FONT_FOLDER_REMOVE = "data\\fonts\\";
// GetFont cuts the product to a whole number, so a request for size 16 gives 18.8 and then 18.
constexpr double TEXTURE_FONT_SIZE_FACTOR = 1.175;

// Null when there is no world, so DrawQuads tests the result before it uses it.
CSceneDrawContext* WorldSceneContext()
{
    CGameWorld* world = GetGameWorld();
    return world ? world->GetSceneDrawContext() : nullptr;
}

// Requests match by face without case, size, colour, character set and style; the shadow's offset
// and colour only count with the shadow on, the quality only for TrueType fonts.
bool SameRequest(const FontRequestEntry& entry, int32_t charSet, const char* face, int32_t size, uint32_t color,
                 bool bold, bool italic, bool shadow, int32_t shadowX, int32_t shadowY, uint32_t shadowColor,
                 const int32_t* quality)
{
    if (::strcasecmp(entry.m_face.c_str(), face) != 0 || entry.m_size != size || entry.m_color != color ||
        entry.m_charSet != charSet || entry.m_bold != uint8_t(bold) || entry.m_italic != uint8_t(italic) ||
        entry.m_shadow != uint8_t(shadow))
        return false;
    if (shadow && (entry.m_shadowOffset.x != shadowX || entry.m_shadowOffset.y != shadowY ||
                   entry.m_shadowColor != shadowColor))
        return false;
    // A null quality leaves the entry's quality out of the comparison. Texture fonts are made
    // without one, so two requests that differ in nothing else share a font.
    return !quality || entry.m_quality == *quality;
}

// Stores the request as it was asked, since SameRequest compares later requests with these values
// and the font itself may change them (a scaled size, a derived shadow offset). m_font stays null
// until GetFont fills it.
FontRequestEntry MakeEntry(int32_t charSet, const char* face, int32_t size, uint32_t color, bool bold, bool italic,
                           bool shadow, int32_t shadowX, int32_t shadowY, uint32_t shadowColor, int32_t quality)
{
    FontRequestEntry entry;
    entry.m_face = face;
    entry.m_size = size;
    entry.m_color = color;
    entry.m_charSet = charSet;
    entry.m_bold = uint8_t(bold);
    entry.m_italic = uint8_t(italic);
    entry.m_shadow = uint8_t(shadow);
    entry.m_shadowOffset = CIntPoint{shadowX, shadowY};
    entry.m_shadowColor = shadowColor;
    entry.m_quality = quality;
    return entry;
}

// Tells the top-level windows that the font table has changed. Posting returns without waiting for
// them to handle the message.
void PostFontChange()
{
    platform::PostMessageA(platform::HWND_BROADCAST, platform::WM_FONTCHANGE, 0, 0);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// CFontRegistry

CFontRegistry::CFontRegistry()
{
    std::vector<std::string> files;
    FileList(FONT_FOLDER, "*.ttf", files, true);
    FileList(FONT_FOLDER, "*.fot", files, true);
    // A file the font table refuses is named; its faces come from the system's nearest ones.
    for (const std::string& file : files)
        if (platform::AddFontResourceA(file.c_str()) == 0)
            ReportDataProblem(file.c_str(), "its faces are drawn with the nearest face the system has");
    PostFontChange();
}

CFontRegistry::~CFontRegistry()
{
    // The fonts go before their files, because GDI keeps a font resource loaded while something
    // still uses it.
    ReleaseFonts();
    std::vector<std::string> files;
    FileList(FONT_FOLDER_REMOVE, "*.ttf", files, true);
    for (const std::string& file : files)
        platform::RemoveFontResourceA(file.c_str());
    PostFontChange();
}

// Searches the TrueType list unless textureOnly is set, then the texture list in either case, and
// makes what it does not find. A TrueType request therefore leaves an entry in both lists,
// although the TrueType font is the one returned.
CFont* CFontRegistry::GetFont(int32_t charSet, const char* face, int32_t size, bool textureOnly, uint32_t color,
                              bool bold, bool italic, bool shadow, int32_t shadowX, int32_t shadowY,
                              uint32_t shadowColor, int32_t quality)
{
    // The comparison and the std::string in the entry both need a real string, so null becomes the
    // empty name.
    if (!face)
        face = "";
    // Points into the vector and would dangle after another push_back on it. The texture step
    // further down grows the other vector, so the pointer holds until the return.
    FontRequestEntry* trueType = nullptr;
    if (!textureOnly)
    {
        for (FontRequestEntry& entry : m_trueTypeFonts)
            if (SameRequest(entry, charSet, face, size, color, bold, italic, shadow, shadowX, shadowY, shadowColor,
                            &quality))
            {
                trueType = &entry;
                break;
            }
        if (!trueType)
        {
            FontRequestEntry entry =
                MakeEntry(charSet, face, size, color, bold, italic, shadow, shadowX, shadowY, shadowColor, quality);
            // The entry owns the font through a pointer, so the CFont address handed out stays the
            // same when the vector grows and moves its entries.
            entry.m_font = std::make_unique<CTrueTypeFont>(charSet, face, size, color, bold, italic, shadow,
                                                           shadowX, shadowY, shadowColor, quality);
            m_trueTypeFonts.push_back(std::move(entry));
            trueType = &m_trueTypeFonts.back();
        }
    }

    FontRequestEntry* texture = nullptr;
    for (FontRequestEntry& entry : m_textureFonts)
        if (SameRequest(entry, charSet, face, size, color, bold, italic, shadow, shadowX, shadowY, shadowColor,
                        nullptr))
        {
            texture = &entry;
            break;
        }
    if (!texture)
    {
        FontRequestEntry entry =
            MakeEntry(charSet, face, size, color, bold, italic, shadow, shadowX, shadowY, shadowColor, quality);
        // The entry keeps the unscaled size: a second request for 16 finds the font that draws at
        // 18.
        const int32_t textureSize = int32_t(double(size) * TEXTURE_FONT_SIZE_FACTOR);
        entry.m_font = std::make_unique<C2DTextureFont>(charSet, face, textureSize, color, bold, italic, shadow,
                                                        shadowX, shadowY, shadowColor);
        m_textureFonts.push_back(std::move(entry));
        texture = &m_textureFonts.back();
    }
    else if (!trueType)
        texture->m_font->RestoreTexture();
    // A texture font found in the list has had its texture restored by now if it is the one
    // returned; behind a TrueType font it is left as it was.
    return trueType ? trueType->m_font.get() : texture->m_font.get();
}

void CFontRegistry::ReleaseFonts()
{
    // Destroying the entries deletes the fonts. A CTrueTypeFont deletes its GDI font with it,
    // while a texture font leaves its CTextureFont to the cache.
    m_trueTypeFonts.clear();
    m_textureFonts.clear();
}

// ---------------------------------------------------------------------------------------------------
// C2DTextureFont

C2DTextureFont::C2DTextureFont(int32_t charSet, const char* face, int32_t size, uint32_t color, bool bold,
                               bool italic, bool shadow, int32_t shadowX, int32_t shadowY, uint32_t shadowColor)
    : m_color(color), m_shadow(shadow ? 1u : 0u), m_shadowX(shadowX), m_shadowY(shadowY),
      m_shadowColor(shadowColor), m_size(float(size))
{
    // Without a world, a cache or a face name m_textureFont stays null, and the font then measures
    // 0 wide and draws nothing.
    CGameWorld* world = GetGameWorld();
    CTextureFontCache* cache = world ? world->GetTextureFontCache() : nullptr;
    if (cache && face)
        m_textureFont = cache->GetFont(charSet, face, bold, italic);
}

int32_t C2DTextureFont::GetLineHeight()
{
    return int32_t(m_size);
}

int32_t C2DTextureFont::GetTextHeight(const char*)
{
    // One line height whatever the text holds, line breaks included.
    return int32_t(m_size);
}

int32_t C2DTextureFont::GetTextWidth(const char* text, int32_t count, bool trailingSpace)
{
    if (!m_textureFont || !text)
        return 0;
    // MeasureText answers in line heights, so m_size turns the result into pixels. Rounding up
    // keeps a partly covered last column: 2.3 units at size 18 are 41.4 pixels and give 42.
    return int32_t(std::ceil(m_textureFont->MeasureText(text, count, trailingSpace, false) * m_size));
}

int32_t C2DTextureFont::FindLineBreak(const char* text, int32_t width)
{
    const int32_t length = text ? int32_t(std::strlen(text)) : 0;
    if (!m_textureFont || !text)
        return length;
    // FindBreak takes the width in line heights and gives the number of characters on the line,
    // while the caller wants an index. For "ab cd" a break of 3 gives 2, the space; a break of 5
    // is the whole text and gives -1.
    const int32_t b = m_textureFont->FindBreak(text, float(width) / m_size, true, true, true, false, true);
    return b == length ? -1 : b - 1;
}

void C2DTextureFont::RestoreTexture()
{
    if (m_textureFont)
        m_textureFont->PrepareTexture();
}

void C2DTextureFont::DrawTextClipped(CDrawSurface& surface, int32_t x, int32_t y, const char* text,
                                     int32_t clipLeft, int32_t clipTop, int32_t clipRight, int32_t clipBottom,
                                     int32_t count)
{
    DrawTextClipped(surface, x, y, text, clipLeft, clipTop, clipRight, clipBottom, count, 1.0f);
}

void C2DTextureFont::DrawTextClipped(CDrawSurface& surface, int32_t x, int32_t y, const char* text,
                                     int32_t clipLeft, int32_t clipTop, int32_t clipRight, int32_t clipBottom,
                                     int32_t, float alpha)
{
    // The clip divides by m_size, so a size of zero has to leave here.
    if (!m_textureFont || !text || m_size == 0.0f)
        return;
    const size_t length = std::strlen(text);
    if (length == 0)
        return;
    const float fx = float(x), fy = float(y);
    // The clip is relative to the text's origin, in line heights, with y pointing up. At size 20
    // and origin (100, 50), a clip from (100, 50) to (200, 70) becomes left 0, top 0, right 5,
    // bottom -1.
    const TextClipRect clip{(float(clipLeft) - fx) / m_size, -(float(clipTop) - fy) / m_size,
                            (float(clipRight) - fx) / m_size, -(float(clipBottom) - fy) / m_size};
    // Room for one quad per byte of text; the count returned says how many of them to draw.
    auto quads = std::make_unique<CQuadRecord[]>(length);
    float scale = 1.0f;
    const uint32_t count = m_textureFont->BuildGlyphQuads(text, scale, &clip, uint32_t(length), quads.get());
    // NaN fails both comparisons and is opaque too.
    const float scaled = alpha * 255.0f;
    // The range is tested before the cast, because converting a float the target type cannot hold
    // is undefined. An alpha of 0.5 gives 127.5 and then 127.
    const uint32_t alphaByte = (scaled >= 0.0f && scaled < 256.0f) ? uint32_t(scaled) : 255u;
    DrawQuads(surface, quads.get(), count, fx, fy, alphaByte);
}

void C2DTextureFont::DrawTextInRect(CDrawSurface& surface, const char* text, int32_t left, int32_t top,
                                    int32_t right, int32_t bottom, int32_t)
{
    if (!m_textureFont || !text || m_size == 0.0f)
        return;
    // Both edges belong to the rectangle, hence the added 1: left 10 and right 109 are 100 pixels,
    // or 5 line heights at size 20.
    const float width = float(right - left + 1) / m_size;
    const TextClipRect clip{0.0f, 0.0f, width, float(top - bottom + 1) / m_size};
    std::unique_ptr<CQuadRecord[]> quads;
    size_t capacity = 0;
    const char* line = text;
    float y = float(top);
    while (*line != 0)
    {
        const int32_t b = m_textureFont->FindBreak(line, width, true, true, true, false, true);
        // A break of zero would not move the line pointer, and the loop would not end.
        if (b <= 0)
            break;
        // The copy ends the string at the break, so the quads are those of this line alone.
        const std::string piece(line, size_t(b));
        if (capacity < piece.size())
        {
            capacity = piece.size();
            quads = std::make_unique<CQuadRecord[]>(capacity);
        }
        float scale = 1.0f;
        const uint32_t count =
            m_textureFont->BuildGlyphQuads(piece.c_str(), scale, &clip, uint32_t(piece.size()), quads.get());
        DrawQuads(surface, quads.get(), count, float(left), y, 255);
        line += b;
        y += m_size;
        // Tested after drawing, so the first line is drawn whatever the height. With top 0, bottom
        // 40 and size 18, lines start at 0, 18 and 36, and 54 ends the loop.
        if (y > float(bottom))
            break;
    }
}

void C2DTextureFont::DrawQuads(CDrawSurface& surface, const CQuadRecord* quads, uint32_t count, float x, float y,
                               uint32_t alpha)
{
    CSceneDrawContext* context = WorldSceneContext();
    CRasterizerInterface* rasterizer = context ? context->GetDefaultRasterizer() : nullptr;
    CMaterial* material = m_textureFont ? m_textureFont->GetMaterial() : nullptr;
    // Leaves before the back buffer is touched, so a draw that cannot happen keeps the lock and
    // the pixel pointer as they are.
    if (!context || !rasterizer || !material || count == 0)
        return;
    // A pixel pointer means the back buffer is locked; the lock is given up while the polygons are
    // drawn.
    const bool unlocked = surface.m_pixels != nullptr;
    if (unlocked)
        rasterizer->UnlockBackBuffer();
    // A scene this call opens is ended whether or not it began (a lost device); nothing is drawn
    // through one that failed.
    const bool opened = !context->IsInScene();
    const bool began = !opened || context->BeginScene(nullptr, nullptr, true);
    if (began)
    {
        // Draws all quads once, moved to (px, py). A quad's m_y runs to the right and its m_z
        // upwards, so z is subtracted: at size 20 and position (100, 50), a corner with y 0.5 and
        // z -1 lands at (109.5, 69.5).
        auto pass = [&](float px, float py, uint32_t color)
        {
            for (uint32_t q = 0; q < count; ++q)
            {
                CScreenPolygonVertex vertices[4];
                for (int c = 0; c < 4; ++c)
                {
                    const CQuadVertex& from = quads[q].m_vertices[c];
                    vertices[c].m_x = px + from.m_y * m_size - 0.5f;
                    vertices[c].m_y = py - from.m_z * m_size - 0.5f;
                    vertices[c].m_u0 = from.m_u0;
                    vertices[c].m_v0 = from.m_v0;
                    vertices[c].m_color = color;
                }
                context->DrawScreenPolygon(vertices, material, 4, nullptr);
            }
        };
        // The shadow goes first so that the text covers it, and it takes the same alpha. An alpha
        // of 127 with colour 0x00FF8000 gives 0x7FFF8000.
        if (m_shadow)
            pass(x + float(m_shadowX), y + float(m_shadowY), alpha << 24 | (m_shadowColor & 0x00FFFFFFu));
        pass(x, y, alpha << 24 | (m_color & 0x00FFFFFFu));
    }
    if (opened)
        context->EndScene();
    if (unlocked)
    {
        // The new lock may give another address, so copies of the old pointer must not be used
        // after a draw. A failed lock leaves null, and CTrueTypeFont::Draw then draws nothing on
        // the surface.
        CLockedSurfaceInfo* info = rasterizer->LockBackBuffer();
        surface.m_pixels = info ? info->m_bits : nullptr;
    }
}
