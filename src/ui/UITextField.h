// The 3-D text field: lines of texture-font text laid out in the front face (X = x1) of a box attach
// point, each drawn by its own C3DTextString copied from one template. Lines wrap, justify, scroll,
// take per-line colours and a current-line highlight; an editable field takes typed characters at a
// blinking caret. A line's glyphs are built again only when its text or horizontal placement changes.
#pragma once

#include "core/IntersectionResult.h"
#include "core/XForm.h"
#include "ui/UIElement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class C3DTextString;

constexpr int32_t TEXT_JUSTIFY_LEFT = 0;
constexpr int32_t TEXT_JUSTIFY_CENTERED = 1;
constexpr int32_t TEXT_JUSTIFY_RIGHT = 2;
constexpr float TEXT_FIELD_CARET_BLINK_SECONDS = 0.5f;
constexpr const char* TEXT_FIELD_DEFAULT_FACE = "Times New Roman";
// Most visible or kept lines that property text may ask for; far above any box's worth of
// readable lines, far below where line arithmetic could overflow.
constexpr int32_t TEXT_FIELD_LINE_LIMIT = 65536;

class C3DUITextField : public C3DUIElement
{
public:
    C3DUITextField();
    ~C3DUITextField() override;

    const char* GetTypeName() const override { return "Text Field"; }
    void Init(const char* text, int32_t attachIndex) override;
    // Only state 5 counts as selected.
    bool IsSelected() const override;
    // Picks the box's front face; the hit is kept for PlaceCaretAt.
    bool HitTest(int32_t x, int32_t y) override;
    void PrepareRender() override {}
    // Draws the lines, the caret and (debug) the box.
    void DrawDebugBounds(CSceneDrawContext* context) override;
    void SetState(int32_t state) override;
    void HandleInput(CInputEvent& event) override;
    // Caret blink.
    void Update(float seconds) override;

    // Empties the field and sets the maximum line count.
    void ResetLines(int32_t maximum);
    // One empty line remains; line colours are kept.
    void ClearLines();
    // Appends to the last line, breaking into new lines at newlines and (with wrap) the box width.
    void AppendText(const char* text, bool relayout);
    // Starts a new line when the last is not empty, then appends.
    void AppendLine(const char* text);
    void SetLineInt(int32_t value, int32_t line, bool money);
    // 0x00RRGGBB; only for a line that already has its string.
    void SetLineColor(int32_t line, uint32_t color);
    // Empty (and a log line) for an index outside the lines.
    const char* GetLineText(int32_t line) const;
    const char* GetCurrentLineText() const { return GetLineText(m_currentLine); }
    int32_t GetLineCount() const { return int32_t(m_lines.size()); }
    void SetCurrentLine(int32_t line);
    void SetScrollOffset(float lines);
    void SetHorizontalScroll(float fraction);
    void SetVisibleLineCount(int32_t count);
    void RelayoutLines(bool force);
    // Current line and caret column from the last hit's position in the box face.
    void PlaceCaretAt();
    // The text shown is a proposal: the next key that types or deletes replaces all of it, a key
    // that moves the caret keeps it for editing.
    void ArmReplace() { m_replaceArmed = true; }
    void SetReplaceArmed(bool bArmed) { m_replaceArmed = bArmed; }
    bool IsReplaceArmed() const { return m_replaceArmed; }
    // Each time the field becomes the edited one (a click into it), its text is a proposal.
    void SetReplaceOnEntry(bool bOn) { m_replaceOnEntry = bOn; }
    // As if the field had just become the edited one: its text is a proposal again where it is
    // replaced on entry, and the next press into it counts as the click into it, not a second one.
    void RestartEntry();
    // The only field of its screen: once edited, neither a click elsewhere nor Escape ends editing.
    void SetKeepsKeyboard(bool bOn) { m_keepsKeyboard = bOn; }
    // Width in box units (line units times the line height); 0 without template or font.
    float MeasureText(const char* text, int32_t characters, bool trailing, bool fullAdvance) const;
    // Characters that fit the width in box units; the whole length without a font.
    int32_t FindBreak(const char* text, float width, bool wordWrap, bool breakAnywhere, bool neverRoundUp,
                      bool fullAdvance, bool stopAtNewline) const;
    // Drops the oldest lines beyond the maximum (growable: raises the maximum instead).
    void TrimToMaxLines();
    // Lays out line n (deletes its string when n is past the last line).
    void LayoutLine(int32_t n);

    float GetLineHeight() const;
    float GetBoxWidth() const { return m_box[BOX_Y1] - m_box[BOX_Y0]; }
    float GetBoxHeight() const { return m_box[BOX_Z1] - m_box[BOX_Z0]; }
    // The box in the attach point's frame.
    void GetBox(float& x0, float& y0, float& z0, float& x1, float& y1, float& z1) const;
    C3DTextString* GetTemplate() const { return m_template.get(); }
    // Null when the line has no string yet.
    C3DTextString* GetLineString(int32_t line) const;
    int32_t GetLineStringCount() const { return int32_t(m_lineStrings.size()); }
    int32_t GetCurrentLine() const { return m_currentLine; }
    int32_t GetVisibleLineCount() const { return m_visibleLines; }
    float GetScrollOffset() const { return m_scrollOffset; }
    float GetHorizontalScroll() const { return m_horizontalScroll; }
    // The text colour of the template (red, green, blue, alpha, 0 to 1).
    const float* GetTextColor() const { return m_textColor; }
    // Where the caret's line starts, in box units right of y0.
    float GetLineLeft(int32_t n) const;
    // The node's world transform with the attach transform.
    CXForm GetAttachWorldXForm() const;

    // Box order as stored: x0, y1, z0, x1, y0, z1.
    enum
    {
        BOX_X0 = 0,
        BOX_Y1 = 1,
        BOX_Z0 = 2,
        BOX_X1 = 3,
        BOX_Y0 = 4,
        BOX_Z1 = 5
    };

    float m_box[6] = {};
    CXForm m_attachXForm;
    int32_t m_attachIndex = -1;
    CIntersectionResult m_lastHit;
    float m_highlightColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    int32_t m_highlightedLine = -1;
    bool m_highlight = false;
    bool m_sortedDrawing = false;
    bool m_wrapText = false;
    bool m_numericInput = false;
    // Characters the input rule refused since the owner last cleared it: the owner tells the player.
    int32_t m_refusedCharacters = 0;
    bool m_noLeadingSpace = false;
    bool m_nameInput = false;
    bool m_caretShown = true;
    bool m_growable = false;
    int32_t m_maxLines = 1;
    float m_scrollOffset = 0.0f;
    float m_horizontalScroll = 0.0f;
    int32_t m_justification = TEXT_JUSTIFY_LEFT;
    float m_horizontalScale = 1.0f;
    std::vector<std::string> m_lines;
    std::vector<uint32_t> m_lineColors;
    std::vector<std::unique_ptr<C3DTextString>> m_lineStrings;
    std::unique_ptr<C3DTextString> m_template;
    int32_t m_visibleLines = 1;
    int32_t m_currentLine = 0;
    int32_t m_caretColumn = 0;
    float m_caretTimer = TEXT_FIELD_CARET_BLINK_SECONDS;
    float m_widestLine = 0.0f;
    int32_t m_laidOutJustification = TEXT_JUSTIFY_LEFT;

private:
    // The break of a line as AppendText sees it; -1 for none.
    int32_t FindLineBreak(const std::string& line) const;
    // Justification (and editing) offset of line n in box units.
    float JustificationOffset(int32_t n) const;
    // Colour of a line without the highlight (0x00RRGGBB).
    uint32_t LineColor(int32_t n) const;
    void ApplyLineColor(int32_t n);
    void ApplyHighlightColor(int32_t n);
    void UpdateHighlight();
    // Sets the caret column, laying the current line out when it moved.
    void SetCaretColumn(int32_t column);
    void HandleKey(int32_t key, int32_t character);
    bool AcceptsCharacter(char character) const;
    // Whether the key, in an editable field, would change its text or move its caret.
    bool EndsProposal(int32_t key, int32_t character, bool& replaces) const;

    float m_textColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Each time the field becomes the edited one (a click into it), its text is a proposal.
    bool m_replaceOnEntry = false;
    bool m_keepsKeyboard = false;
    bool m_replaceArmed = false;
    // The player pressed inside the field since it last became the edited one; a field the screen
    // gave the keyboard has not been clicked yet.
    bool m_pressedWhileEdited = false;
};
