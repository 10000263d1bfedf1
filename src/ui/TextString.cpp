/*
 * Keeps one line of text as glyph quads and draws from them, so layout runs only when something
 * that shapes the quads changes. The setters of text and clip values compare with the stored state
 * first and then call Relayout, which asks the font for quads, cut to a clip rectangle in line
 * units when clipping is on. Colours and alpha are applied at draw time and cost no layout. Render
 * needs quads from an earlier layout and takes the material from the font, which it may make read
 * its cache file again.
 */
#include "ui/TextString.h"

#include "anim/XFormNode.h"
#include "image/Material.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr float CLIP_TOLERANCE = 0.00001f;

bool Near(float a, float b)
{
    return std::fabs(a - b) <= CLIP_TOLERANCE;
}

// Turns a component into a byte. The negated test also sends NaN to 0; 0.5 gives 127.5 and is cut
// to 127, while 2.0 gives 510 and is limited to 255.
uint32_t Channel(float value)
{
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f))
        return 0;
    return std::min<uint32_t>(uint32_t(scaled), 255);
}

std::unique_ptr<char[]> CopyText(const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = std::strlen(text);
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), text, length + 1);
    return copy;
}

} // namespace

C3DTextString::C3DTextString(CTextureFont* font) : m_font(font) {}

C3DTextString::C3DTextString(const C3DTextString& other)
    : m_font(other.m_font), m_node(other.m_node), m_localTransform(other.m_localTransform),
      m_layoutTransform(other.m_layoutTransform), m_height(other.m_height), m_alpha(other.m_alpha),
      m_shadow(other.m_shadow), m_shadowAlpha(other.m_shadowAlpha), m_shadowOffset(other.m_shadowOffset),
      m_clipEnabled(other.m_clipEnabled)
{
    std::copy(std::begin(other.m_color), std::end(other.m_color), m_color);
    std::copy(std::begin(other.m_shadowColor), std::end(other.m_shadowColor), m_shadowColor);
    std::copy(std::begin(other.m_clipBox), std::end(other.m_clipBox), m_clipBox);
    std::copy(std::begin(other.m_clipOrigin), std::end(other.m_clipOrigin), m_clipOrigin);
    // The text comes last because SetText lays the line out from the font, height and clip values
    // set above. Quads are not copied: if the other string has no text, SetText returns at once
    // and the copy has none.
    SetText(other.m_text.get());
}

void C3DTextString::Release()
{
    m_quads.reset();
    m_text.reset();
    m_quadCount = 0;
}

void C3DTextString::Attach(CXFormNode* node, const CXForm* localTransform)
{
    m_node = node;
    m_localTransform = localTransform ? *localTransform : CXForm();
    m_layoutTransform = CXForm();
}

void C3DTextString::SetColor(float red, float green, float blue)
{
    m_color[0] = red;
    m_color[1] = green;
    m_color[2] = blue;
}

void C3DTextString::SetShadowColor(float red, float green, float blue)
{
    m_shadowColor[0] = red;
    m_shadowColor[1] = green;
    m_shadowColor[2] = blue;
}

int32_t C3DTextString::SetText(const char* text)
{
    const char* current = m_text.get();
    if ((!current && !text) || (current && text && std::strcmp(current, text) == 0))
        return 0;
    // The new copy is complete before the old buffer is freed, so text may point into the current
    // text.
    m_text = CopyText(text);
    m_quads.reset();
    m_quadCount = 0;
    Relayout();
    return 1;
}

void C3DTextString::SetClipEnabled(bool enabled)
{
    const uint8_t flag = enabled ? 1 : 0;
    if (flag == m_clipEnabled)
        return;
    m_clipEnabled = flag;
    Relayout();
}

void C3DTextString::SetClipBox(float left, float top, float right, float bottom)
{
    // A change within the tolerance is not stored, so small steps are measured against the same
    // old box until together they pass it.
    if (Near(left, m_clipBox[0]) && Near(top, m_clipBox[1]) && Near(right, m_clipBox[2]) &&
        Near(bottom, m_clipBox[3]))
        return;
    m_clipBox[0] = left;
    m_clipBox[1] = top;
    m_clipBox[2] = right;
    m_clipBox[3] = bottom;
    if (m_clipEnabled)
        Relayout();
}

bool C3DTextString::ComputeClipRect(TextClipRect& rect) const
{
    if (!(m_height > 0.0f))
        return false;
    // The lengths of these two rows scale the line across and down, so dividing by them and the
    // height gives line units. With height 0.5, row length 1, box left -1 and origin 0, the left
    // edge is -2.
    const float gy = m_layoutTransform.m_orientation.m_rows[1].Length();
    const float gz = m_layoutTransform.m_orientation.m_rows[2].Length();
    rect.m_left = (m_clipBox[0] - m_clipOrigin[0]) / (m_height * gy);
    rect.m_right = (m_clipBox[2] - m_clipOrigin[0]) / (m_height * gy);
    rect.m_top = (m_clipBox[1] - m_clipOrigin[1]) / (m_height * gz);
    rect.m_bottom = (m_clipBox[3] - m_clipOrigin[1]) / (m_height * gz);
    return true;
}

void C3DTextString::SetClipOrigin(float y, float z, bool allowRelayout)
{
    if (Near(y, m_clipOrigin[0]) && Near(z, m_clipOrigin[1]))
        return;
    // Y is compared exactly, so a horizontal change, however small, counts as one that needs a
    // layout.
    const bool verticalOnly = allowRelayout && y == m_clipOrigin[0];
    TextClipRect before, after;
    const bool hadBefore = verticalOnly && ComputeClipRect(before);
    m_clipOrigin[0] = y;
    m_clipOrigin[1] = z;
    bool needed = true;
    if (verticalOnly)
    {
        const bool hasAfter = ComputeClipRect(after);
        // The line reaches from 0 at its top to -1 at its bottom: a box with top 1.5 and bottom
        // -2.5 cuts nothing, one with top -0.25 does. The old position counts too, because quads
        // cut there must be made whole again.
        auto cut = [](const TextClipRect& r) { return r.m_top < 0.0f || r.m_bottom > -1.0f; };
        needed = (hadBefore && cut(before)) || (hasAfter && cut(after));
    }
    if (m_clipEnabled && allowRelayout && needed)
        Relayout();
}

void C3DTextString::Relayout()
{
    m_quads.reset();
    m_quadCount = 0;
    if (!m_font)
        return;
    TextClipRect rect;
    const bool clipped = m_clipEnabled && ComputeClipRect(rect);
    m_quads = m_font->BuildStringQuads(m_text.get(), m_layoutWidth, m_quadCount, clipped ? &rect : nullptr);
    if (!m_quads)
        m_quadCount = 0;
}

uint32_t C3DTextString::PackColor(float red, float green, float blue, float alpha)
{
    return Channel(alpha) << 24 | Channel(red) << 16 | Channel(green) << 8 | Channel(blue);
}

void C3DTextString::DrawPass(CSceneDrawContext& context, const CXForm& base, const C3DVector& offset,
                             uint32_t color, CMaterial* material)
{
    CXForm layout = m_layoutTransform;
    layout.ScaleAxes(m_height, m_height, m_height, false);
    layout.m_position = layout.m_position + offset;
    CXForm placed;
    ConcatenateXForms(base, layout, placed);
    // Both passes draw the same quads, so each writes its own colour into the vertices first.
    for (uint32_t q = 0; q < m_quadCount; ++q)
        for (CQuadVertex& vertex : m_quads[q].m_vertices)
            vertex.m_color = color;
    context.SetWorldTransform(&placed);
    for (uint32_t q = 0; q < m_quadCount; ++q)
        context.DrawQuad(m_quads[q], material, nullptr, true);
}

void C3DTextString::Render(CSceneDrawContext& context, bool sorted)
{
    if (!m_quads || m_quadCount == 0 || !m_font)
        return;
    CXForm world;
    if (m_node)
    {
        m_node->UpdateWorldTransform();
        world = m_node->GetWorldXForm();
    }
    CXForm base;
    ConcatenateXForms(world, m_localTransform, base);

    // A lost texture is read again from the cache file; a font that has none keeps its pixels
    // (rendered fonts keep them) and its texture is made again from them.
    CMaterial* material = m_font->GetMaterial();
    CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr;
    if (material && (!bitmap || !bitmap->GetHardwareTexture()) && !m_font->GetCachePath().empty())
    {
        // ReadCacheFile deletes the font's material and assigns its cache path, so the path is
        // passed as a copy and the material is fetched again afterwards.
        const std::string path = m_font->GetCachePath();
        m_font->ReadCacheFile(path.c_str());
        material = m_font->GetMaterial();
    }
    // A font whose texture could not be had again draws nothing.
    if (!material || !material->GetPrimaryBitmap())
        return;
    material->SetBlendMode(sorted ? BLEND_MODE_SORTED : BLEND_MODE_ALPHA, 0, 0, true);

    if (m_shadow)
        DrawPass(context, base, m_shadowOffset,
                 PackColor(m_shadowColor[0], m_shadowColor[1], m_shadowColor[2], m_shadowAlpha), material);
    DrawPass(context, base, C3DVector(0.0f, 0.0f, 0.0f),
             PackColor(m_color[0], m_color[1], m_color[2], m_alpha), material);
    context.SetWorldTransform(nullptr);
}
