/*
 * Turns a font face into one alpha texture of glyphs with their rectangles, ABC widths and kerning
 * pairs, and keeps the result in a file so that later runs can skip the drawing. The font cache
 * searches its entries by face, character set and style; on a miss Build tries the cache file, and
 * failing that draws the glyphs with GDI, writes the file and prepares the texture.
 * ReadCacheStream and WriteCacheFile must keep the same field order. The font owns its material,
 * which each render or read replaces, and works without a hardware texture while there is no
 * rasterizer.
 */
#include "ui/TextureFont.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Serialize.h"
#include "image/Image.h"
#include "image/Material.h"
#include "platform/d3d9/D3D9.h"
#include "platform/gdi/GdiFont.h"
#include "platform/win32/Files.h"
#include "render/SceneDrawContext.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace
{

constexpr const char* CACHE_FOLDER = "data/fonts/";
constexpr int32_t FIRST_SIZE = 288;
constexpr int32_t CELL_MARGIN = 4;
constexpr uint32_t FONT_MATERIAL_FLAGS = 0x113;
constexpr uint32_t FONT_FLAGS_CLEARED = MATERIAL_MIRROR_U | MATERIAL_MIRROR_V;
constexpr uint32_t FONT_FLAGS_ADDED = 0x30A00;
constexpr float FONT_LOD_BIAS = -0.8f;

// Layout answers.
constexpr int LAYOUT_FITS = 0;
constexpr int LAYOUT_TOO_BIG = 1;
constexpr int LAYOUT_GDI_FAILED = 2;

// Null while there is no world or scene context. Callers then leave out the hardware work, so a
// font can be built or destroyed without a world.
CRasterizerInterface* GetWorldRasterizer()
{
    CGameWorld* world = GetGameWorld();
    CSceneDrawContext* context = world ? world->GetSceneDrawContext() : nullptr;
    return context ? context->GetDefaultRasterizer() : nullptr;
}

// Charges the allocations of its lifetime to the fonts' memory category while the world exists.
class CFontMemoryScope
{
public:
    CFontMemoryScope()
    {
        CGameWorld* world = GetGameWorld();
        m_manager = world ? world->GetMemoryManager() : nullptr;
        if (m_manager)
            m_manager->PushCategory(TEXTURE_FONT_MEMORY_CATEGORY);
    }
    ~CFontMemoryScope()
    {
        if (m_manager)
            m_manager->PopCategory();
    }
    CFontMemoryScope(const CFontMemoryScope&) = delete;
    CFontMemoryScope& operator=(const CFontMemoryScope&) = delete;

private:
    // Remembered from the constructor so that the pop goes to the manager that got the push, even
    // if the world changes in between.
    CMemoryManager* m_manager = nullptr;
};

// Folds only A to Z and compares other bytes exactly, whatever the locale, so an accented capital
// differs from its small letter. A name that is only the start of the other one fails where its
// terminator meets a letter.
bool SameNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        const int ca = (*a >= 'A' && *a <= 'Z') ? *a - 'A' + 'a' : uint8_t(*a);
        const int cb = (*b >= 'A' && *b <= 'Z') ? *b - 'A' + 'a' : uint8_t(*b);
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

platform::HFONT CreateAtlasFont(int32_t size, bool bold, bool italic, int32_t charSet, const char* face)
{
    // A negative height asks GDI for the character height, not the cell height. The cell is a
    // different number, which is why CellHeight reads it from the selected font.
    return platform::CreateFontA(-size, 0, 0, 0, bold ? platform::FW_BOLD : platform::FW_NORMAL,
                                 italic ? ~0u : 0u, 0, 0, uint32_t(charSet), platform::OUT_TT_PRECIS,
                                 platform::CLIP_EMBEDDED, platform::ANTIALIASED_QUALITY, 0, face);
}

// The selected font's cell height in pixels, -1 when it cannot be read.
int32_t CellHeight(platform::HDC context)
{
    platform::TEXTMETRICA textMetrics;
    return platform::GetTextMetricsA(context, textMetrics) ? textMetrics.tmHeight : -1;
}

// Places the glyphs of codes 33 to 255 in rows of cells on the 2048 x 2048 canvas; in drawing mode
// draws each and stores its texel-centre rectangle. metrics are the raw pixel ABC widths.
int LayOutAtlas(platform::HDC context, bool draw, const float (*metrics)[3], float (*rects)[4])
{
    platform::SIZE extent;
    if (!platform::GetTextExtentPoint32A(context, "x", 1, extent))
        return LAYOUT_GDI_FAILED;
    const int32_t h = CellHeight(context);
    // Rounds the cell height up to a multiple of 16 and adds a gap of 16: a height of 300 gives
    // 304 + 16 = 320.
    const int32_t rowStep = ((h + 15) & ~15) + 16;
    int32_t x = 16, y = 16;
    for (int32_t i = 0; i < TEXTURE_FONT_GLYPHS; ++i)
    {
        if (i <= 32)
        {
            if (draw)
                std::memset(rects[i], 0, sizeof(rects[i]));
            continue;
        }
        const int32_t w = int32_t(metrics[i][1]);
        if (x + w + CELL_MARGIN > TEXTURE_FONT_CANVAS)
        {
            y += rowStep;
            x = 16;
        }
        if (y + rowStep > TEXTURE_FONT_CANVAS)
            return LAYOUT_TOO_BIG;
        if (draw)
        {
            const char code = char(i);
            // GDI starts the ink A pixels right of the pen, so the pen is moved back by A to put
            // the ink at x. A is negative for glyphs that reach to the left.
            if (!platform::ExtTextOutA(context, x - int32_t(metrics[i][0]), y, platform::ETO_OPAQUE, nullptr,
                                       &code, 1, nullptr))
                return LAYOUT_GDI_FAILED;
            const float canvas = float(TEXTURE_FONT_CANVAS);
            // The rectangle is wider than the ink by CELL_MARGIN on each side, which is one texel
            // after the 4 to 1 reduction. With x = 16 and w = 100 it runs from 12.5 to 120.5, over
            // the canvas size.
            rects[i][0] = (float(x - CELL_MARGIN) + 0.5f) / canvas;
            rects[i][1] = (float(y - CELL_MARGIN) + 0.5f) / canvas;
            rects[i][2] = (float(x + w + CELL_MARGIN) + 0.5f) / canvas;
            rects[i][3] = (float(y + h + CELL_MARGIN) + 0.5f) / canvas;
        }
        // The next cell starts on a multiple of 16, at least 16 pixels after the ink, so the
        // margins of neighbours cannot overlap. From x = 16 and w = 100 it goes to 128 + 16 = 144.
        x = ((x + w + 15) & ~15) + 16;
    }
    return LAYOUT_FITS;
}

// Stores A, B and C of each code over the divisor. A divisor of 1 keeps pixels, as the layout
// needs; the cell height gives fractions of a line, so a B of 60 at height 300 becomes 0.2. On
// failure metrics keeps its old values.
bool ReadAbcWidths(platform::HDC context, float (*metrics)[3], float divisor)
{
    platform::ABCFLOAT widths[TEXTURE_FONT_GLYPHS];
    if (!platform::GetCharABCWidthsFloatA(context, 0, TEXTURE_FONT_GLYPHS - 1, widths))
        return false;
    for (int32_t i = 0; i < TEXTURE_FONT_GLYPHS; ++i)
    {
        metrics[i][0] = widths[i].abcfA / divisor;
        metrics[i][1] = widths[i].abcfB / divisor;
        metrics[i][2] = widths[i].abcfC / divisor;
    }
    return true;
}

} // namespace

CTextureFont::CTextureFont() = default;

CTextureFont::~CTextureFont()
{
    DeleteMaterial();
}

void CTextureFont::DeleteMaterial()
{
    if (!m_material)
        return;
    // The rasterizer must release the textures while the material still exists. Without a world
    // only the object itself is deleted.
    if (CRasterizerInterface* rasterizer = GetWorldRasterizer())
        rasterizer->ReleaseMaterialTextures(m_material);
    delete m_material;
    m_material = nullptr;
}

void CTextureFont::SetFace(const char* face)
{
    // The old name is freed before the new one is read, so face must not point to the font's own
    // stored name.
    m_face.reset();
    if (!face)
        return;
    const size_t length = std::strlen(face);
    m_face = std::make_unique<char[]>(length + 1);
    std::memcpy(m_face.get(), face, length + 1);
}

bool CTextureFont::MakeCachePath(std::string& path, int32_t charSet, const char* face, bool bold, bool italic)
{
    path.clear();
    const std::string name = face ? face : "";
    // The face comes from mesh property text: it must not lead out of the cache folder.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos)
        return false;
    // Each setting that changes the glyphs goes into the name, so variants do not overwrite each
    // other. Face "Sample" in bold with character set 2 gives data/fonts/Sample_b_2.qzf; character
    // set 0 adds nothing.
    path = CACHE_FOLDER + name;
    if (bold)
        path += "_b";
    if (italic)
        path += "_i";
    if (charSet != 0)
        path += "_" + std::to_string(charSet);
    path += ".qzf";
    return true;
}

void CTextureFont::Build(int32_t charSet, const char* face, bool bold, bool italic, bool force)
{
    std::string path;
    const bool bCacheable = MakeCachePath(path, charSet, face, bold, italic);
    if (!bCacheable)
        DebugPrintf("CTextureFont: face name '%s' cannot name a cache file; the font is rendered each run\n",
                    face ? face : "");
    if (bCacheable && !force)
    {
        if (ReadCacheFile(path.c_str()))
        {
            m_cachePath = path;
            return;
        }
        ReportDataProblem(path.c_str(), "the font is drawn again from its face and written back");
        // Without a file of the face in the font folder the system's nearest face draws it: said
        // once per face.
        static std::mutex s_reportedLock;
        static std::set<std::string> s_reported;
        if (face && *face && !platform::IsFontFamilyAdded(face))
        {
            // The lock covers the insertion and the report. Only the thread whose insertion is new
            // reports the face.
            std::lock_guard guard(s_reportedLock);
            if (s_reported.insert(face).second)
                ReportMissingFontFace("data/fonts", face, "the font is drawn from the nearest face the system has");
        }
    }
    Render(face, bold, italic, charSet);
    // The path is set again only after a successful write, because C3DTextString::Render reads a
    // lost texture back from it. An empty path tells it that there is no file to read.
    m_cachePath.clear();
    if (bCacheable && WriteCacheFile(path.c_str()))
        m_cachePath = path;
    PrepareTexture();
}

// Draws the glyphs at four times their final size and averages them down to the texture's alpha.
// The font stays selected until the end, because the line height, widths and kerning are read from
// it after the drawing.
void CTextureFont::Render(const char* face, bool bold, bool italic, int32_t charSet)
{
    SetFace(face);
    m_bold = bold ? 1 : 0;
    m_italic = italic ? 1 : 0;
    m_charSet = charSet;
    for (auto& list : m_kerning)
        list.clear();
    std::memset(m_glyphRects, 0, sizeof(m_glyphRects));

    platform::HDC context = platform::CreateCompatibleDC(nullptr);
    CImage image = CreateImage(TEXTURE_FONT_CANVAS, TEXTURE_FONT_CANVAS, 24);
    CImageImpl* canvas = image.GetImpl();
    platform::HBITMAP previousBitmap =
        platform::SelectObject(context, canvas ? canvas->GetBitmapHandle() : platform::HBITMAP(nullptr));
    platform::SetMapMode(context, platform::MM_TEXT);

    int32_t size = FIRST_SIZE;
    platform::HFONT font = CreateAtlasFont(size, bold, italic, charSet, face);
    platform::HFONT previousFont = platform::SelectObject(context, font);
    ReadAbcWidths(context, m_glyphMetrics, 1.0f);

    // Doubles the size until the glyphs no longer fit, then goes down one pixel at a time to the
    // first size that does. If 576 fits and 1152 does not, it tries 1151, 1150 and so on. A GDI
    // failure also ends the growing, and once shrinking it ends the search.
    bool growing = true;
    for (;;)
    {
        const int answer = LayOutAtlas(context, false, m_glyphMetrics, m_glyphRects);
        if (answer != LAYOUT_TOO_BIG && !growing)
            break;
        // Growing ends where it can gain nothing: a face without cell height fits at every size,
        // and no glyph taller than the canvas can be drawn into it.
        if (growing && answer == LAYOUT_FITS && (CellHeight(context) <= 0 || size > TEXTURE_FONT_CANVAS / 2))
            break;
        // Nothing smaller than a pixel can be tried.
        if (!growing && size <= 1)
            break;
        // GDI does not delete a font properly while it is selected, so the previous one goes back
        // into the context first.
        platform::SelectObject(context, previousFont);
        platform::DeleteObject(font);
        if (growing && answer == LAYOUT_FITS)
            size *= 2;
        else
        {
            growing = false;
            size -= 1;
        }
        font = CreateAtlasFont(size, bold, italic, charSet, face);
        platform::SelectObject(context, font);
        // The layout works with pixel widths of the selected font, so they must be read again for
        // each size.
        ReadAbcWidths(context, m_glyphMetrics, 1.0f);
    }
    DebugPrintf("Font Size: %d\n", size);

    // With a transparent background a glyph paints only its ink and not the cell around it. White
    // ink puts the coverage of an antialiased pixel into all three channels, so reading blue alone
    // is enough.
    platform::SetBkMode(context, platform::TRANSPARENT);
    platform::SetTextColor(context, 0xFFFFFF);
    // A glyph that fails to draw leaves it and all later ones without images (their rectangles stay 0).
    LayOutAtlas(context, true, m_glyphMetrics, m_glyphRects);
    platform::SelectObject(context, previousBitmap);

    // Every 4 x 4 block of the canvas's blue channel becomes the alpha of one white texel.
    std::vector<uint32_t> texels(size_t(TEXTURE_FONT_SIZE) * TEXTURE_FONT_SIZE, 0x00FFFFFFu);
    if (canvas && canvas->m_pixels)
    {
        const uint8_t* pixels = canvas->m_pixels;
        const size_t pitch = size_t(canvas->m_rowLength);
        for (int32_t row = 0; row < TEXTURE_FONT_SIZE; ++row)
            for (int32_t column = 0; column < TEXTURE_FONT_SIZE; ++column)
            {
                // Adds 16 samples, taking the blue byte of four neighbouring 3-byte pixels on each
                // of four lines. A full block sums to 4080, and (4080 + 7) >> 4 is 255; a sum of 8
                // still gives 0 and 9 gives 1.
                uint32_t sum = 0;
                for (int32_t dy = 0; dy < 4; ++dy)
                {
                    const uint8_t* line = pixels + size_t(row * 4 + dy) * pitch + size_t(column) * 4 * 3;
                    sum += uint32_t(line[0]) + line[3] + line[6] + line[9];
                }
                texels[size_t(row) * TEXTURE_FONT_SIZE + size_t(column)] = 0x00FFFFFFu | ((sum + 7) >> 4)
                                                                                             << 24;
            }
    }

    DeleteMaterial();
    m_material = new CMaterial();
    m_material->CreateFromPixels(texels.data(), 4, TEXTURE_FONT_SIZE, TEXTURE_FONT_SIZE, 0x00FF0000,
                                 0x0000FF00, 0x000000FF, 0xFF000000u, FONT_MATERIAL_FLAGS, m_face.get(),
                                 true);
    m_material->SetBlendMode(BLEND_MODE_SORTED, 0, 0, true);
    texels = {};
    m_material->m_materialFlags = (m_material->m_materialFlags & ~FONT_FLAGS_CLEARED) | FONT_FLAGS_ADDED;
    m_material->UpdateRenderFlags();
    if (CTextureBitmap* bitmap = m_material->GetPrimaryBitmap())
        bitmap->SetFlags(bitmap->GetFlags() | BITMAP_KEEP_PIXELS);

    // The canvas is four times the texture's size, so a quarter of the pixel size is the size in
    // texels: 400 becomes 100. The line height starts from the same value and keeps it if the text
    // metrics cannot be read.
    m_atlasFontSize = float(size) * 0.25f;
    m_atlasLineHeight = float(size) * 0.25f;
    platform::TEXTMETRICA textMetrics;
    // Falls back to the font size, which is at least 1, so the divisions below never divide by 0.
    float cellHeight = float(size);
    if (platform::GetTextMetricsA(context, textMetrics) && textMetrics.tmHeight > 0)
    {
        cellHeight = float(textMetrics.tmHeight);
        m_atlasLineHeight = cellHeight * 0.25f;
    }
    // Replaces the pixel widths with fractions of the cell height. This must wait until the atlas
    // is drawn, since the layout needs pixels.
    ReadAbcWidths(context, m_glyphMetrics, cellHeight);

    const uint32_t pairCount = platform::GetKerningPairsA(context, 0, nullptr);
    if (pairCount > 0)
    {
        std::vector<platform::KERNINGPAIR> pairs(pairCount);
        const uint32_t read = platform::GetKerningPairsA(context, pairCount, pairs.data());
        // Pairs are filed under their first character, and the mask keeps that index within 0 to
        // 255. Amounts become fractions of the cell height: -12 at height 300 is stored as -0.04.
        for (uint32_t i = 0; i < read; ++i)
            m_kerning[pairs[i].wFirst & 0xFF].push_back(
                {pairs[i].wSecond, float(pairs[i].iKernAmount) / cellHeight});
    }

    platform::SelectObject(context, previousFont);
    platform::DeleteObject(font);
    platform::DeleteDC(context);
}

// Serves rendered fonts and those read from a file, so it sets the material flags again for the
// latter. A bitmap that already has a hardware texture keeps it, and without a rasterizer none is
// made.
void CTextureFont::PrepareTexture()
{
    if (!m_material)
        return;
    CFontMemoryScope scope;
    m_material->m_materialFlags = (m_material->m_materialFlags & ~FONT_FLAGS_CLEARED) | FONT_FLAGS_ADDED;
    m_material->UpdateRenderFlags();
    m_material->SetBlendMode(BLEND_MODE_SORTED, 0, 0, true);
    m_material->m_mipMapBias = FONT_LOD_BIAS;
    CTextureBitmap* bitmap = m_material->GetPrimaryBitmap();
    CRasterizerInterface* rasterizer = GetWorldRasterizer();
    if (bitmap && !bitmap->GetHardwareTexture() && rasterizer)
    {
        std::vector<uint32_t> formats{platform::D3DFMT_A4R4G4B4, platform::D3DFMT_A8R8G8B8};
        rasterizer->CreateCustomTextures(bitmap, formats, int32_t(bitmap->GetWidth()),
                                         int32_t(bitmap->GetHeight()), 1, false, true, false, false, false);
    }
}

bool CTextureFont::ReadCacheFile(const char* path)
{
    CFontMemoryScope scope;
    // The old material goes before the read starts, so a failed read leaves the font without one.
    // A material that was only partly read is deleted below, and PrepareTexture then returns at
    // once.
    DeleteMaterial();
    m_face.reset();
    const bool ok = ReadCacheStream(path);
    if (ok)
        m_cachePath = path;
    else
        DeleteMaterial();
    PrepareTexture();
    return ok;
}

bool CTextureFont::ReadCacheStream(const char* path)
{
    if (!path || !*path)
        return false;
    CFileIOStream stream;
    stream.Open(path, false);
    if (!stream.IsOpen())
        return false;
    stream.ReadIntoMemory();
    uint16_t version = 0;
    if (!SerializeUInt16(version, stream, false) || version != 0)
        return false;

    // Every count is checked against the bytes left: a damaged file is rendered again, never trusted.
    std::string face;
    uint8_t bold = 0, italic = 0;
    int32_t charSet = 0;
    bool ok = SerializeCString(face, stream, false) && SerializeUInt32(charSet, stream, false) &&
              SerializeBytes(&bold, 1, stream, false) && SerializeBytes(&italic, 1, stream, false) &&
              SerializeUInt32(m_atlasLineHeight, stream, false) &&
              SerializeUInt32(m_atlasFontSize, stream, false);
    if (!ok)
    {
        DebugPrintf("CTextureFont: cache file '%s' is cut short\n", path);
        return false;
    }
    SetFace(face.c_str());
    m_charSet = charSet;
    m_bold = bold;
    m_italic = italic;
    for (int32_t i = 0; ok && i < TEXTURE_FONT_GLYPHS; ++i)
    {
        uint32_t pairCount = 0;
        // A stored pair takes 8 bytes: the second character, a zero filler and the amount. With 80
        // bytes left at most 10 pairs are accepted, and the test comes before the resize so that a
        // damaged count cannot ask for a huge allocation.
        ok = SerializeFloatArray(m_glyphRects[i], 4, stream, false) &&
             SerializeFloatArray(m_glyphMetrics[i], 3, stream, false) &&
             SerializeUInt32(pairCount, stream, false) && pairCount <= stream.GetBytesLeft() / 8;
        m_kerning[i].clear();
        if (ok)
            m_kerning[i].resize(pairCount);
        for (uint32_t p = 0; ok && p < pairCount; ++p)
        {
            uint16_t zero = 0;
            ok = SerializeUInt16(m_kerning[i][p].m_second, stream, false) &&
                 SerializeUInt16(zero, stream, false) &&
                 SerializeUInt32(m_kerning[i][p].m_amount, stream, false);
        }
    }
    if (!ok)
    {
        DebugPrintf("CTextureFont: glyphs of cache file '%s' are damaged\n", path);
        return false;
    }

    m_material = new CMaterial();
    // Both settings reach beyond this font, so they are saved, changed for this one read and put
    // back before any return. Reduction is off because the check below accepts only a texture of
    // full size.
    const bool savedReduction = IsReducedTextureSwitchOn();
    const uint8_t savedBypass = GetDataSetBypass();
    SetReducedTextureSwitch(false);
    SetDataSetBypass(1);
    ok = m_material->CSourceAsset::ReadRecord(stream);
    SetDataSetBypass(savedBypass);
    SetReducedTextureSwitch(savedReduction);
    CTextureBitmap* bitmap = m_material->GetPrimaryBitmap();
    // A return from here leaves m_material set; ReadCacheFile deletes it when it sees the failure.
    if (!ok || !bitmap || bitmap->GetWidth() != uint32_t(TEXTURE_FONT_SIZE) ||
        bitmap->GetHeight() != uint32_t(TEXTURE_FONT_SIZE) || !bitmap->GetPixelData())
    {
        DebugPrintf("CTextureFont: texture of cache file '%s' is missing or damaged\n", path);
        return false;
    }
    // A font read from a file can be read again from there when its texture is lost, so it need
    // not keep its pixels as a rendered one does.
    bitmap->SetFlags(bitmap->GetFlags() & ~BITMAP_KEEP_PIXELS);
    return true;
}

bool CTextureFont::WriteCacheFile(const char* path)
{
    if (!path || !*path || !m_material)
        return false;
    CreatePathDirectories(path);
    // Written beside the file and renamed over it: a failed write leaves the old file whole.
    const std::string target = platform::ResolvePath(path);
    const std::string written = target + ".writing";
    CFileIOStream stream;
    stream.Open(written.c_str(), true);
    if (!stream.IsOpen())
        return false;
    uint16_t version = 0;
    std::string face = m_face ? m_face.get() : "";
    bool ok = SerializeUInt16(version, stream, true) && SerializeCString(face, stream, true) &&
              SerializeUInt32(m_charSet, stream, true) && SerializeBytes(&m_bold, 1, stream, true) &&
              SerializeBytes(&m_italic, 1, stream, true) &&
              SerializeUInt32(m_atlasLineHeight, stream, true) &&
              SerializeUInt32(m_atlasFontSize, stream, true);
    for (int32_t i = 0; ok && i < TEXTURE_FONT_GLYPHS; ++i)
    {
        uint32_t pairCount = uint32_t(m_kerning[i].size());
        ok = SerializeFloatArray(m_glyphRects[i], 4, stream, true) &&
             SerializeFloatArray(m_glyphMetrics[i], 3, stream, true) &&
             SerializeUInt32(pairCount, stream, true);
        for (KerningPair& pair : m_kerning[i])
        {
            uint16_t zero = 0;
            ok = ok && SerializeUInt16(pair.m_second, stream, true) && SerializeUInt16(zero, stream, true) &&
                 SerializeUInt32(pair.m_amount, stream, true);
        }
    }
    ok = ok && m_material->CSourceAsset::WriteRecord(stream, false, true);
    // Close stands first so that it runs even after a failed write. Its own failure counts as
    // well, and the file must be closed before it can replace the old one.
    ok = stream.Close() && ok;
    ok = ok && platform::ReplaceWithFileBeside(written.c_str(), target.c_str());
    if (!ok)
    {
        platform::DeleteFile(written.c_str());
        DebugPrintf("CTextureFont: cache file '%s' could not be written\n", path);
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Cache

CTextureFont* CTextureFontCache::GetFont(int32_t charSet, const char* face, bool bold, bool italic)
{
    const char* name = face ? face : "";
    // Null and the empty name mean the same face here, and letter case is ignored. The first
    // request's spelling is the one that names the cache file.
    for (TextureFontCacheEntry& entry : m_entries)
        if (entry.m_charSet == charSet && entry.m_bold == uint8_t(bold) &&
            entry.m_italic == uint8_t(italic) && SameNoCase(entry.m_face.c_str(), name))
            return entry.m_font.get();
    TextureFontCacheEntry entry;
    entry.m_face = name;
    entry.m_charSet = charSet;
    entry.m_bold = bold ? 1 : 0;
    entry.m_italic = italic ? 1 : 0;
    entry.m_font = std::make_unique<CTextureFont>();
    entry.m_font->Build(charSet, name, bold, italic, false);
    m_entries.push_back(std::move(entry));
    // The entry holds its font through a pointer, so the address handed out stays good when later
    // entries move the list. The cache owns the font, and callers must not delete it.
    return m_entries.back().m_font.get();
}
