// The 2-D text field: rows of text with word wrap by its font, a typewriter reveal, scrolling (by a
// speed, or following the reveal) and optional editing. Rows carry numbers that keep growing as old
// rows drop off the top: caret and reveal positions are row numbers, the first stored row is
// firstRow. A row ends after its line break.
#pragma once

#include "ui/UI2DElement.h"

#include <string>
#include <vector>

class CFont;

struct CUIRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0; // inclusive
    int32_t bottom = 0;
};

class CUITextField : public CUIElement
{
public:
    // Normal, one empty row of at most one, text shown at once; the font is not owned.
    CUITextField(int32_t id, CFont* font, CArtSprite* caretSprite, const CUIRect& rect, bool textCaret);

    void Draw(CDrawSurface& surface, int32_t x, int32_t y) override;
    // Pointer presses and moves change the state; keys edit a selected field.
    void HandleInput(CInputEvent& event) override;
    void Update(float milliseconds) override;

    // Appends to the last row and wraps; rows beyond maxRows drop off the top.
    void AppendText(const char* text);
    void AppendLine(const char* text);
    // One empty row; the row numbers go on from firstRow.
    void Reset(int32_t maxRows);
    void SetRevealRate(float charactersPerSecond);
    // The stored row at the index (0 is firstRow), or null.
    const char* GetRow(int32_t index) const;

    int32_t GetRowCount() const { return int32_t(m_rows.size()); }
    int32_t GetLastRow() const { return m_firstRow + GetRowCount() - 1; }
    bool IsAllRevealed() const { return m_revealRow >= m_firstRow + GetRowCount(); }

    CArtSprite* m_caretSprite = nullptr;
    bool m_textCaret = false;
    CFont* m_font = nullptr;
    int32_t m_alignment = 0; // 0 left, 1 centred, 2 right
    int32_t m_lineHeight = 1;
    CUIRect m_rect;
    bool m_submitOnEnter = false;
    bool m_noLeadingSpace = false;
    bool m_editable = true;
    bool m_keepCase = false;
    int32_t m_maxLength = 0; // 0: no limit
    bool m_noWrap = false;
    std::vector<std::string> m_rows;
    int32_t m_firstRow = 0;
    int32_t m_maxRows = 1;
    float m_scroll = 0.0f; // pixels, compared with row number x line height
    bool m_smoothScroll = true;
    float m_scrollSpeed = 0.0f; // pixels per second
    float m_autoNewlineInterval = 0.0f; // seconds; 0: none
    float m_autoNewlineTimer = 0.0f;
    int32_t m_caretRow = 0;
    int32_t m_caretColumn = 0;
    float m_revealRate = -1.0f; // characters per second; <= 0 shows text at once
    float m_revealInterval = 0.0f;
    int32_t m_revealRow = 0;
    int32_t m_revealColumn = 0;
    float m_revealCarry = 0.0f;
    bool m_digitsOnly = false;
    bool m_alphanumericOnly = false;
    bool m_identifierOnly = false;
    bool m_keepCaretVisible = true;

private:
    std::string* RowAt(int32_t row);
    void ClampScroll();
    void RevealOne();
    void Press(float x, float y);
    void Move(float x, float y);
    bool IsInside(float x, float y) const;
    void EditKey(int32_t virtualKey, int32_t character);
    int32_t VisibleRows() const;
    int32_t TextWidth(const std::string& text, int32_t count);
};
