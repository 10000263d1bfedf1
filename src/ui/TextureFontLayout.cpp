// Measuring, breaking and glyph quads of a texture font, all in line units with one pen model: a
// character's black box starts at pen + carry + A and is B wide; the carry for the next character is
// C plus the kerning with it (or is added at once with full advance).
#include "ui/TextureFont.h"

#include "render/SceneDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Unclipped quads reach this far beyond the line and the black box on every side.
constexpr float QUAD_MARGIN = 1.0f / 512.0f;
constexpr float QUAD_BOTTOM = -1.0f - QUAD_MARGIN; // -1.001953125
// Turns a height above the quad's bottom into a fraction of the whole quad, which with both
// margins is 1 + 2/512 line units tall.
constexpr float V_SCALE = 256.0f / 257.0f;         // 1 / (1 + 2 / 512)
// Line units by which a line may overhang its clip box before it is shrunk at all.
constexpr float SHRINK_SLACK = 0.1f;
// Taken off the fitting ratio, so the line comes out narrower than an exact fit unless the
// smallest scale steps in.
constexpr float SHRINK_BIAS = 0.075f;
constexpr float SMALLEST_SCALE = 0.5f;

// Control codes such as tab and newline count too. The code must be unsigned: a signed char from
// 128 up would be negative and pass as white space.
bool IsWhiteSpace(uint8_t code)
{
    return code < 33;
}

// Merely touching an edge counts as outside; without a clip box nothing is.
bool OutsideHorizontally(const TextClipRect* clip, float x, float blackBox)
{
    return clip && (x >= clip->m_right || x + blackBox <= clip->m_left);
}

} // namespace

float CTextureFont::GetKerning(uint8_t first, uint8_t second) const
{
    // Callers pass text[i + 1], so the last character arrives here with the terminator and gets no
    // kerning.
    if (second == 0)
        return 0.0f;
    for (const KerningPair& pair : m_kerning[first])
        if (pair.m_second == second)
            return pair.m_amount;
    return 0.0f;
}

float CTextureFont::MeasureText(const char* text, int32_t maxChars, bool trailingWhiteSpace,
                                bool fullAdvance) const
{
    if (!text)
        return 0.0f;
    float width = 0.0f, pending = 0.0f, carry = 0.0f;
    for (size_t i = 0; text[i] != 0 && maxChars != 0; ++i)
    {
        const uint8_t code = uint8_t(text[i]);
        const float* abc = m_glyphMetrics[code];
        float advance = carry + abc[0] + abc[1];
        carry = abc[2] + GetKerning(code, uint8_t(text[i + 1]));
        if (fullAdvance)
        {
            advance += carry;
            carry = 0.0f;
        }
        if (IsWhiteSpace(code))
            pending += advance;
        else
        {
            width += pending + advance;
            pending = 0.0f;
        }
        // A limit of -1 is never counted down, so it runs to the terminator.
        if (maxChars > 0)
            --maxChars;
    }
    return trailingWhiteSpace ? width + pending : width;
}

// Adds characters until the total reaches the width; an exact fit already stops the line. Word
// wrap returns the start of the current word, otherwise the break falls before or after the
// character that reached the width. The result is 0 when neverRoundUp is set without word wrap and
// the first character alone fills the line.
int32_t CTextureFont::FindBreak(const char* text, float width, bool wordWrap, bool breakAnywhere,
                                bool neverRoundUp, bool fullAdvance, bool stopAtNewline) const
{
    if (!text)
        return 0;
    float total = 0.0f, previousTotal = 0.0f, pending = 0.0f, carry = 0.0f;
    int32_t last = -1, beforeLast = -1, wordStart = 0;
    bool atWordStart = true;
    for (int32_t i = 0; text[i] != 0; ++i)
    {
        const uint8_t code = uint8_t(text[i]);
        const float* abc = m_glyphMetrics[code];
        float advance = carry + abc[0] + abc[1];
        carry = abc[2] + GetKerning(code, uint8_t(text[i + 1]));
        if (fullAdvance)
        {
            advance += carry;
            carry = 0.0f;
        }
        const bool white = IsWhiteSpace(code);
        if (white && !breakAnywhere)
            pending += advance;
        else
        {
            beforeLast = last;
            previousTotal = total;
            total += pending + advance;
            pending = 0.0f;
            last = i;
        }
        // Must precede the stop test, so that a word whose first character overflows moves to the
        // next line whole.
        if (atWordStart)
            wordStart = i;
        atWordStart = white;

        // With word wrap, a first word wider than the line cannot be broken: the loop runs on
        // until a later word starts and returns that index.
        bool stop = total >= width && (!wordWrap || wordStart != 0);
        if (!stop && stopAtNewline && code == '\n')
        {
            // With word wrap the newline is consumed with this line, and the next one starts
            // behind it.
            wordStart = i + 1;
            stop = true;
        }
        if (stop)
        {
            if (wordWrap)
                return wordStart;
            // Takes the nearer side of the width: for 1.0, totals of 0.9 and 1.3 leave the
            // character out, 0.8 and 1.1 keep it. A tie keeps it.
            if (neverRoundUp || std::fabs(previousTotal - width) < std::fabs(total - width))
                return beforeLast + 1;
            return last + 1;
        }
    }
    // The text ran out first. Unless breakAnywhere is set, trailing white space is not counted:
    // "ab" plus two spaces gives 2.
    return last + 1;
}

// The scale narrows glyphs and advances only; heights stay at one line unit. Characters that get
// no quad still move the pen, so the width handed back through scale covers the whole text even
// when maxQuads runs out.
uint32_t CTextureFont::BuildGlyphQuads(const char* text, float& scale, const TextClipRect* clip,
                                       uint32_t maxQuads, CQuadRecord* quads) const
{
    if (!text)
        return 0;
    const float s = scale;
    float top = QUAD_MARGIN, bottom = QUAD_BOTTOM;
    bool topClipped = false, bottomClipped = false;
    if (clip && clip->m_top < 0.0f)
    {
        top = clip->m_top;
        topClipped = true;
    }
    if (clip && clip->m_bottom > -1.0f)
    {
        bottom = clip->m_bottom;
        bottomClipped = true;
    }
    float x = 0.0f, carry = 0.0f;
    uint32_t count = 0;
    for (size_t i = 0; text[i] != 0; ++i)
    {
        const uint8_t code = uint8_t(text[i]);
        const float* abc = m_glyphMetrics[code];
        const float blackBox = abc[1] * s;
        x += carry + abc[0] * s;
        if (maxQuads > 0 && quads && !OutsideHorizontally(clip, x, blackBox) && HasImage(code))
        {
            const float* rect = m_glyphRects[code]; // uL, vT, uR, vB
            // Maps QUAD_BOTTOM to vB and QUAD_MARGIN to vT; y = -0.5 lands exactly halfway.
            auto v = [rect](float y) { return rect[3] + (rect[1] - rect[3]) * (y - QUAD_BOTTOM) * V_SCALE; };
            const float vTop = topClipped ? v(top) : rect[1];
            const float vBottom = bottomClipped ? v(bottom) : rect[3];
            const float fullLeft = x - QUAD_MARGIN, fullRight = x + blackBox + QUAD_MARGIN;
            float left = fullLeft, right = fullRight, uLeft = rect[0], uRight = rect[2];
            // Interpolates over the quad with its margins, as the atlas rectangle spans them too.
            // A box from 1.0 to 1.5 cut at 1.25 gets the middle u.
            auto u = [&](float at)
            { return rect[0] + (rect[2] - rect[0]) * (at - fullLeft) / (fullRight - fullLeft); };
            if (clip && x < clip->m_left)
            {
                left = clip->m_left;
                uLeft = u(left);
            }
            if (clip && x + blackBox > clip->m_right)
            {
                right = clip->m_right;
                uRight = u(right);
            }
            CQuadRecord& quad = quads[count];
            const float corners[4][4] = {{left, top, uLeft, vTop},
                                         {right, top, uRight, vTop},
                                         {right, bottom, uRight, vBottom},
                                         {left, bottom, uLeft, vBottom}};
            for (int c = 0; c < 4; ++c)
            {
                CQuadVertex& vertex = quad.m_vertices[c];
                vertex = CQuadVertex();
                // Text lies in the y/z plane: y runs along the line, z up.
                vertex.m_y = corners[c][0];
                vertex.m_z = corners[c][1];
                vertex.m_color = 0xFFFFFFFFu;
                vertex.m_u0 = corners[c][2];
                vertex.m_v0 = corners[c][3];
            }
            ++count;
            --maxQuads;
        }
        x += blackBox;
        // Already scaled here, so it is added to the pen as it is.
        carry = (abc[2] + GetKerning(code, uint8_t(text[i + 1]))) * s;
    }
    scale = x;
    return count;
}

// Counts the visible glyphs at full size, picks a scale, then builds the quads. quadCount is set
// only when an array is returned; a null text or a line above or below the box leaves layoutWidth
// untouched as well.
std::unique_ptr<CQuadRecord[]> CTextureFont::BuildStringQuads(const char* text, float& layoutWidth,
                                                              uint32_t& quadCount,
                                                              const TextClipRect* clip) const
{
    if (!text)
        return nullptr;
    // A line wholly above or below its clip box.
    if (clip && (clip->m_top <= -1.0f || clip->m_bottom >= 0.0f))
        return nullptr;
    uint32_t visible = 0;
    float x = 0.0f, total = 0.0f;
    for (size_t i = 0; text[i] != 0; ++i)
    {
        const uint8_t code = uint8_t(text[i]);
        const float* abc = m_glyphMetrics[code];
        x += abc[0];
        if (HasImage(code) && !OutsideHorizontally(clip, x, abc[1]))
            ++visible;
        x += abc[1] + abc[2] + GetKerning(code, uint8_t(text[i + 1]));
        // Trailing white space draws nothing and is left out of the width a line is broken and
        // justified by (a wrapped line keeps the space it broke at): it must not shrink the line.
        if (!IsWhiteSpace(code))
            total = x;
    }
    if (visible == 0)
    {
        // A line of spaces still reports its width, trailing ones included.
        layoutWidth = MeasureText(text, -1, true, false);
        return nullptr;
    }
    float scale = 1.0f;
    uint32_t limit = visible;
    if (clip)
    {
        const float clipWidth = std::fabs(clip->m_right - clip->m_left);
        if (total > clipWidth + SHRINK_SLACK)
        {
            // A total of 5 in a box of 4 gives 0.8 - 0.075 = 0.725; a total of 10 would give 0.325
            // and is held at 0.5, the rest being clipped.
            scale = std::clamp(clipWidth / total - SHRINK_BIAS, SMALLEST_SCALE, 1.0f);
            // A smaller scale can bring more glyphs into the box.
            limit = uint32_t(std::strlen(text));
        }
    }
    auto quads = std::make_unique<CQuadRecord[]>(limit);
    quadCount = BuildGlyphQuads(text, scale, clip, limit, quads.get());
    // BuildGlyphQuads has replaced the scale with the final pen position, which is the width as
    // drawn.
    layoutWidth = scale;
    return quads;
}
