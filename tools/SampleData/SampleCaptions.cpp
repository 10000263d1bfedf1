#include "SampleCaptions.h"

#include "SampleText.h"

#include "image/Material.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{

using Style = SampleCaptionStyle;

constexpr uint32_t LABEL_BACKGROUND = 0xFF181818u;

struct CaptionRow
{
    // A part of the mesh's path (any case) the row holds for; empty for every mesh.
    const char* m_mesh;
    const char* m_id;
    const char* m_text;
    Style m_style;
};

// Rows naming a mesh come before the rows for every mesh: the first row that fits wins.
constexpr CaptionRow CAPTIONS[] = {
    // The hot seat's Banker sends the offer he has set.
    {"BankerOffer_Popup", "BUT_ACCEPT", "Make Offer", Style::Button},
    {"Results_singlegame", "BUT_ACCEPT", "Main Menu", Style::Button},
    {"PlayerTurn_Popup", "BUT_CLOSE", "OK", Style::Button},
    {"INITIALS_POPUP", "but_close", "OK", Style::Button},
    // The main menu.
    {"", "BUT_SINGLEPLAYER", "Single Player", Style::Button},
    {"", "BUT_TWOPLAYERS", "Two Players", Style::Button},
    {"", "BUT_MINIGAMES", "Mini-Games", Style::Button},
    {"", "BUT_OPTIONS", "Options", Style::Button},
    {"", "BUT_CREDITS", "Credits", Style::Button},
    {"", "BUT_EXIT", "Exit", Style::Button},
    // The mode menus, named as their titles.
    {"", "BUT_TVGAME", "TV Game", Style::Button},
    {"", "BUT_CHALLENGE", "Challenge", Style::Button},
    {"", "BUT_HIGHSCORES", "High Scores", Style::Button},
    {"", "BUT_BACK", "Back", Style::Button},
    {"", "BUT_CUSTOMIZEDGAMES", "Customized Games", Style::Button},
    {"", "BUT_HOTSEAT", "Hot Seat", Style::Button},
    {"", "BUT_HEADTOHEAD", "Head-to-Head", Style::Button},
    {"", "BUT_CUSTOMPRIZES", "Custom Prizes", Style::Button},
    {"", "BUT_QUANTITYPRIZE", "Quantity Prize", Style::Button},
    {"", "BUT_DURATIONPRIZE", "Duration Prize", Style::Button},
    {"", "BUT_CaseCollector", "5-Case Monte", Style::Button},
    {"", "BUT_10CaseMonty", "Puzzle Game", Style::Button},
    {"", "BUT_Memory", "Memory Challenge", Style::Button},
    // The prize editors.
    {"", "BUT_ARROW_L", "<", Style::Button},
    {"", "BUT_ARROW_R", ">", Style::Button},
    {"", "but_CreateSet", "New Set", Style::Button},
    {"", "but_DeleteSet", "Delete Set", Style::Button},
    {"", "but_SaveChanges", "Save", Style::Button},
    {"", "but_CreatePrize", "New Prize", Style::Button},
    {"", "but_DeletePrize", "Delete Prize", Style::Button},
    {"", "BUT_ACCEPT", "Accept", Style::Button},
    {"", "BUT_AMOUNT", "Amount", Style::Button},
    {"", "BUT_TIME", "Time", Style::Button},
    // The three spreads of a quantity or duration prize over the cases: squared, square root, even.
    {"", "CheckBox01", "Mostly Low", Style::Button},
    {"", "CheckBox02", "Mostly High", Style::Button},
    {"", "CheckBox03", "Even", Style::Button},
    {"", "But_delete", "Delete", Style::Button},
    {"", "but_Create", "Create", Style::Button},
    // The guest setup.
    {"", "BUT_LEFT", "<", Style::Button},
    {"", "BUT_RIGHT", ">", Style::Button},
    {"", "BUT_MALE", "Male", Style::Button},
    {"", "BUT_FEMALE", "Female", Style::Button},
    {"", "BUT_AGGRESSIVE", "Aggressive", Style::Button},
    {"", "BUT_NEUTRAL", "Neutral", Style::Button},
    {"", "BUT_PASSIVE", "Passive", Style::Button},
    // The words name an empty guest place; a small portrait covers them, the frame showing around it.
    {"", "BUT_mini01", "Guest 1", Style::Button},
    {"", "BUT_mini02", "Guest 2", Style::Button},
    {"", "BUT_mini03", "Guest 3", Style::Button},
    {"", "BUT_ASSIGN", "Assign", Style::Button},
    // The options: the check box chooses the hardware cursor; the sliders' labels.
    {"", "CheckBox", "Hardware cursor", Style::CheckBox},
    {"", "UPDATE", "Update", Style::Button},
    {"", "ACCEPT", "Accept", Style::Button},
    {"", "label_HSCROLLVOICE", "Voice", Style::Label},
    {"", "label_HSCROLLAUDIENCE", "Audience", Style::Label},
    {"", "label_HSCROLLMUSIC", "Music", Style::Label},
    {"", "label_HSCROLLEFFECTS", "Effects", Style::Label},
    {"", "but_mainmenu", "Main Menu", Style::Button},
    // The deal board.
    {"", "BUT_DEAL", "Deal", Style::Button},
    {"", "BUT_NODEAL", "No Deal", Style::Button},
    {"", "BUT_HELPER01", "Guest 1", Style::Button},
    {"", "BUT_HELPER02", "Guest 2", Style::Button},
    {"", "BUT_HELPER03", "Guest 3", Style::Button},
    {"", "BUT_TRADE", "Trade cases", Style::Button},
    {"", "BUT_KEEP", "Keep my case", Style::Button},
    // Popups.
    {"", "BUT_CLOSE", "Close", Style::Button},
    {"", "BUT_YES", "Yes", Style::Button},
    {"", "BUT_NO", "No", Style::Button},
    {"", "BUT_arrow_L", "<", Style::Button},
    {"", "BUT_arrow_r", ">", Style::Button},
    {"", "BUT_START", "Start", Style::Button},
    // Results.
    {"", "BUT_NEXTGAME", "Next Game", Style::Button},
    {"", "BUT_MAINMENU", "Main Menu", Style::Button},
    {"", "But_startnextround", "Next Round", Style::Button},
    {"", "But_Quit", "Quit", Style::Button},
    // Mini-games.
    {"", "BUT_Retry", "Retry", Style::Button},
    {"", "BUT_Play", "Play", Style::Button},
    {"", "NextPuzzle", "Next Puzzle", Style::Button},
    {"", "Quit", "Quit", Style::Button},
};

// Elements named by a prefix and a number: the cases show their numbers, 5-Case Monte's buttons
// under the five places pick the case above them.
struct NumberedRow
{
    const char* m_prefix;
    const char* m_format;
    Style m_style;
};
constexpr NumberedRow NUMBERED[] = {
    {"BUT_Briefcase", "%i", Style::Case},
    {"But_Briefcase_", "%i", Style::Case},
    {"node_case_", "%i", Style::Case},
    {"But_", "Pick", Style::Button},
};

bool ContainsNoCase(const std::string& text, const char* part)
{
    return !*part || strcasestr(text.c_str(), part) != nullptr;
}

uint32_t Luma(uint32_t argb)
{
    return (((argb >> 16) & 0xFF) * 3 + ((argb >> 8) & 0xFF) * 6 + (argb & 0xFF)) / 10;
}

uint32_t Grey(uint32_t argb, float scale, uint32_t lift)
{
    const uint32_t g = std::min(255u, uint32_t(float(Luma(argb)) * scale) + lift);
    return 0xFF000000u | g << 16 | g << 8 | g;
}

// The colours of one look: face, frame, words, and the frame's width in canvas pixels.
struct LookColors
{
    uint32_t m_face, m_frame, m_text;
    int32_t m_frameWidth;
    bool m_outline;
};

LookColors ColorsOf(Style style, SampleLook look, uint32_t base, int32_t unit)
{
    if (style == Style::Case)
        switch (look)
        {
        case SAMPLE_LOOK_OVER: return {0xFFF0F0F8u, 0xFFFFD800u, 0xFF000000u, 2 * unit, false};
        case SAMPLE_LOOK_PRESSED: return {0xFF8C8C98u, 0xFFFFFFFFu, 0xFF000000u, unit, false};
        case SAMPLE_LOOK_DISABLED: return {0xFF202024u, SAMPLE_CASE_COLOR, 0xFF707070u, unit, false};
        default: return {SAMPLE_CASE_COLOR, 0xFF505058u, 0xFF000000u, unit, false};
        }
    if (style == Style::Label)
        return {LABEL_BACKGROUND, LABEL_BACKGROUND, 0xFFFFFFFFu, 0, false};
    // Words in white with a dark outline on a dark face, in black on a light one; the pointer over
    // a button turns its face the other way and frames it in yellow.
    const bool bLight = Luma(base) > 150;
    auto onFace = [](uint32_t face) { return Luma(face) > 150 ? 0xFF000000u : 0xFFFFFFFFu; };
    switch (look)
    {
    case SAMPLE_LOOK_OVER:
    {
        const uint32_t face =
            bLight ? MixSampleColor(base, 0xFF000000u, 0.45f) : MixSampleColor(base, 0xFFFFFFFFu, 0.5f);
        return {face, 0xFFFFE000u, onFace(face), 2 * unit, Luma(face) <= 150};
    }
    case SAMPLE_LOOK_PRESSED:
    {
        const uint32_t face = MixSampleColor(base, 0xFF000000u, 0.6f);
        return {face, 0xFFFFFFFFu, 0xFFFFE040u, unit, true};
    }
    case SAMPLE_LOOK_DISABLED: return {Grey(base, 0.5f, 40), Grey(base, 0.3f, 30), 0xFF9A9A9Au, unit, false};
    default: return {base, MixSampleColor(base, 0xFF000000u, 0.55f), onFace(base), unit, !bLight};
    }
}

void FillRect(std::vector<uint32_t>& pixels, int32_t width, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              uint32_t argb)
{
    const int32_t height = int32_t(pixels.size()) / width;
    for (int32_t y = std::max(0, y0); y < std::min(height, y1); ++y)
        for (int32_t x = std::max(0, x0); x < std::min(width, x1); ++x)
            pixels[size_t(y) * size_t(width) + size_t(x)] = argb;
}

// Words centred in DejaVu Sans Bold whose em is at most emPixels, shrunk until they fit the width
// less the margins, with a dark outline of the given width (0: none).
SampleTextStyle CaptionStyle(uint32_t argb, int32_t emPixels, int32_t margin, int32_t outline)
{
    SampleTextStyle style;
    style.m_size = emPixels;
    style.m_argb = argb;
    style.m_fitMargin = margin;
    style.m_outline = outline;
    return style;
}

// The caption's words into the columns [left, left + columns) of the canvas.
void DrawInto(std::vector<uint32_t>& canvas, int32_t width, int32_t height, int32_t left, int32_t columns,
              const std::string& text, uint32_t argb, int32_t emPixels, int32_t margin, int32_t outline)
{
    columns = std::min(columns, width - left);
    if (left < 0 || columns <= 0)
        return;
    std::vector<uint32_t> part(size_t(columns) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        std::copy_n(canvas.begin() + ptrdiff_t(y) * width + left, columns, part.begin() + ptrdiff_t(y) * columns);
    PaintSampleText(part, columns, height, text, CaptionStyle(argb, emPixels, margin, outline));
    for (int32_t y = 0; y < height; ++y)
        std::copy_n(part.begin() + ptrdiff_t(y) * columns, columns, canvas.begin() + ptrdiff_t(y) * width + left);
}


} // namespace

bool FindSampleCaption(const std::string& meshPath, const std::string& id, SampleCaption& out)
{
    for (const CaptionRow& row : CAPTIONS)
        if (strcasecmp(row.m_id, id.c_str()) == 0 && ContainsNoCase(meshPath, row.m_mesh))
        {
            out = {row.m_text, row.m_style};
            return true;
        }
    for (const NumberedRow& row : NUMBERED)
    {
        const size_t length = std::strlen(row.m_prefix);
        if (id.size() <= length || strncasecmp(id.c_str(), row.m_prefix, length) != 0 ||
            id.find_first_not_of("0123456789", length) != std::string::npos)
            continue;
        char text[32];
        std::snprintf(text, sizeof(text), row.m_format, std::atoi(id.c_str() + length));
        out = {text, row.m_style};
        return true;
    }
    return false;
}

std::vector<uint32_t> DrawSampleLook(const SampleCaption& caption, SampleLook look, uint32_t base, float faceWidth,
                                     float faceHeight, int32_t& width, int32_t& height)
{
    // One texel per pixel of the face at 800 x 600: sharp words without a mip chain.
    width = std::clamp(int32_t(faceWidth * SAMPLE_CAPTION_PIXELS_PER_UNIT + 0.5f), 8, 512);
    height = std::clamp(int32_t(faceHeight * SAMPLE_CAPTION_PIXELS_PER_UNIT + 0.5f), 8, 512);
    const int32_t unit = 2;
    const LookColors colors = ColorsOf(caption.m_style, look, base, unit);
    std::vector<uint32_t> canvas(size_t(width) * size_t(height), colors.m_frame);
    FillRect(canvas, width, colors.m_frameWidth, colors.m_frameWidth, width - colors.m_frameWidth,
             height - colors.m_frameWidth, colors.m_face);

    const int32_t shortest = std::min(width, height);
    if (caption.m_style == SampleCaptionStyle::CheckBox)
    {
        // The box at the left, a square of the face's height, ticked when pressed or selected; the
        // words in the rest.
        const int32_t inset = height / 6, box = height - 2 * inset;
        FillRect(canvas, width, inset, inset, inset + box, inset + box, 0xFF000000u);
        FillRect(canvas, width, inset + unit, inset + unit, inset + box - unit, inset + box - unit,
                 look == SAMPLE_LOOK_DISABLED ? 0xFF808080u : 0xFFFFFFFFu);
        if (look == SAMPLE_LOOK_PRESSED)
            DrawInto(canvas, width, height, inset, box, "X", 0xFF000000u, box, 0, 0);
        DrawInto(canvas, width, height, 2 * inset + box, width - 2 * inset - box, caption.m_text, colors.m_text,
                 height * 11 / 20, unit * 2, colors.m_outline ? std::max(1, shortest / 24) : 0);
    }
    else
    {
        const bool bNumber = caption.m_style == SampleCaptionStyle::Case;
        // Numbers and signs of a character or two fill the face's height.
        const int32_t em = bNumber || caption.m_text.size() <= 2 ? shortest * 3 / 4 : shortest * 11 / 20;
        PaintSampleText(canvas, width, height, caption.m_text,
                        CaptionStyle(colors.m_text, look == SAMPLE_LOOK_DISABLED && bNumber ? em * 2 / 3 : em,
                                     colors.m_frameWidth + unit * 2,
                                     colors.m_outline ? std::max(1, shortest / 24) : 0));
    }
    return canvas;
}

CMaterial* CreateSampleFaceMaterial(const std::string& name, const std::vector<uint32_t>& pixels, int32_t width,
                                    int32_t height)
{
    std::vector<uint16_t> texels(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        const uint32_t argb = pixels[i];
        texels[i] = uint16_t(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) | ((argb >> 3) & 0x001F));
    }
    auto* material = new CMaterial();
    material->CreateFromPixels(texels.data(), 2, uint32_t(width), uint32_t(height), 0xF800, 0x07E0, 0x001F, 0, 0,
                               name.c_str(), true);
    material->m_opacity = 1.0f;
    return material;
}

CMaterial* CreateSampleLookMaterial(const std::string& name, const SampleCaption& caption, SampleLook look,
                                    uint32_t base, float faceWidth, float faceHeight)
{
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = DrawSampleLook(caption, look, base, faceWidth, faceHeight, width, height);
    return CreateSampleFaceMaterial(name, pixels, width, height);
}
