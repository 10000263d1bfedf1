// One line of 3-D text: glyph quads of a texture font laid out once per text, clip or origin change,
// placed by a mesh node, a local and a layout transform, shrunk to fit its clip box and drawn in one
// colour with an optional drop shadow. The owner releases the string before its font is deleted.
#pragma once

#include "core/XForm.h"
#include "ui/TextureFont.h"

#include <cstdint>
#include <memory>

class CSceneDrawContext;
class CXFormNode;

class C3DTextString
{
public:
    explicit C3DTextString(CTextureFont* font);
    // Takes every setting of the other string, then its text, so the copy lays itself out anew.
    C3DTextString(const C3DTextString& other);
    C3DTextString& operator=(const C3DTextString&) = delete;
    ~C3DTextString() { Release(); }

    // Frees the quads and the text.
    void Release();
    // Follows the node (null: the world origin) with the local transform (null: identity); the layout
    // transform goes back to identity.
    void Attach(CXFormNode* node, const CXForm* localTransform);
    void SetLayoutTransform(const CXForm& transform) { m_layoutTransform = transform; }
    void SetLayoutPosition(float x, float y, float z) { m_layoutTransform.m_position = C3DVector(x, y, z); }
    void SetHeight(float height) { m_height = height; }
    void SetColor(float red, float green, float blue);
    void SetAlpha(float alpha) { m_alpha = alpha; }
    void SetShadowEnabled(bool enabled) { m_shadow = enabled ? 1 : 0; }
    void SetShadowColor(float red, float green, float blue);
    void SetShadowAlpha(float alpha) { m_shadowAlpha = alpha; }
    // 0 (nothing done) when the text equals the current one; else stores a copy and lays it out.
    int32_t SetText(const char* text);
    void SetClipEnabled(bool enabled);
    void SetClipBox(float left, float top, float right, float bottom);
    // A vertical move that keeps the line wholly inside the clip box costs no layout.
    void SetClipOrigin(float y, float z, bool allowRelayout);
    void Relayout();
    // Draws the shadow pass, then the main pass; sorted draws blend by distance (0x300).
    void Render(CSceneDrawContext& context, bool sorted);

    const char* GetText() const { return m_text.get(); }
    uint32_t GetQuadCount() const { return m_quadCount; }
    const CQuadRecord* GetQuads() const { return m_quads.get(); }
    float GetLayoutWidth() const { return m_layoutWidth; }
    CTextureFont* GetFont() const { return m_font; }
    float GetHeight() const { return m_height; }
    const float* GetColor() const { return m_color; }
    float GetAlpha() const { return m_alpha; }
    bool IsShadowEnabled() const { return m_shadow != 0; }
    const float* GetShadowColor() const { return m_shadowColor; }
    float GetShadowAlpha() const { return m_shadowAlpha; }
    const CXForm& GetLayoutTransform() const { return m_layoutTransform; }
    // left, top, right, bottom
    const float* GetClipBox() const { return m_clipBox; }

    // 0xAARRGGBB from components 0 to 1 (each times 255, truncated, limited to 0..255).
    static uint32_t PackColor(float red, float green, float blue, float alpha);

private:
    // The clip box in line units around the origin; false when the height is 0 or below.
    bool ComputeClipRect(TextClipRect& rect) const;
    void DrawPass(CSceneDrawContext& context, const CXForm& base, const C3DVector& offset, uint32_t color,
                  CMaterial* material);

    CTextureFont* m_font = nullptr;
    CXFormNode* m_node = nullptr;
    uint32_t m_quadCount = 0;
    std::unique_ptr<CQuadRecord[]> m_quads;
    CXForm m_localTransform;
    float m_layoutWidth = 0.0f;
    std::unique_ptr<char[]> m_text;
    CXForm m_layoutTransform;
    float m_height = 1.0f;
    float m_alpha = 1.0f;
    float m_color[3] = {1.0f, 1.0f, 1.0f};
    uint32_t m_shadow = 0;
    float m_shadowAlpha = 1.0f;
    float m_shadowColor[3] = {0.0f, 0.0f, 0.0f};
    C3DVector m_shadowOffset{-0.0001f, 0.08f, -0.04f};
    uint8_t m_clipEnabled = 0;
    float m_clipBox[4] = {-1.0f, -1.0f, -1.0f, -1.0f}; // left, top, right, bottom
    float m_clipOrigin[2] = {0.0f, 0.0f};              // Y, Z
};
