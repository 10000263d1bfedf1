/*
 * Implements a text field that is laid out in the box of a mesh attach point, edited by keyboard
 * and mouse, and drawn with its caret. The text lives in m_lines, and m_lineStrings holds a
 * drawable copy of m_template for each line at the same index. Init must run first, since it
 * builds the template, and layout does nothing without one. Changes go to m_lines and then through
 * LayoutLine or RelayoutLines, which bring the drawable strings, colours and positions into step.
 * Mouse events pass through HitTest to PlaceCaretAt, key events through HandleKey, and both move
 * the shared current line and caret column.
 */
#include "ui/UITextField.h"

#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "core/Box.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "mesh/AttachPoint.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "platform/win32/Text.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "ui/TextString.h"
#include "ui/TextureFont.h"
#include "ui/UIContainer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Virtual-key codes the field answers.
constexpr int32_t KEY_BACKSPACE = 8;
constexpr int32_t KEY_ENTER = 13;
constexpr int32_t KEY_ESCAPE = 27;
constexpr int32_t KEY_PAGE_UP = 33;
constexpr int32_t KEY_PAGE_DOWN = 34;
constexpr int32_t KEY_END = 35;
constexpr int32_t KEY_HOME = 36;
constexpr int32_t KEY_LEFT = 37;
constexpr int32_t KEY_UP = 38;
constexpr int32_t KEY_RIGHT = 39;
constexpr int32_t KEY_DOWN = 40;
constexpr int32_t KEY_INSERT = 45;
constexpr int32_t KEY_DELETE = 46;

// The raw keyboard event's code.
constexpr int32_t RAW_KEY_CODE = 0;

// The top byte is masked off because line colours carry no alpha; ApplyLineColor takes the alpha
// from m_textColor instead.
uint32_t PackRGB(const float* color)
{
    return C3DTextString::PackColor(color[0], color[1], color[2], 0.0f) & 0x00FFFFFFu;
}

// Text that does not begin with a number gives 0, and anything after the number is ignored: "12px"
// gives 12.
int32_t ReadInt(const std::string& value)
{
    return int32_t(std::strtol(value.c_str(), nullptr, 10));
}

// The result stays 0 when nothing can be parsed, which lets Init reject a bad "font_height" with
// its test for a value above zero.
float ReadFloat(const std::string& value)
{
    float number = 0.0f;
    std::sscanf(value.c_str(), "%f", &number);
    return number;
}

} // namespace

C3DUITextField::C3DUITextField()
{
    // A text field never shows or hides mesh nodes.
    m_hideWithState = false;
    m_keepsOwnVisibility = false;
}

C3DUITextField::~C3DUITextField()
{
    m_lineStrings.clear();
    m_template.reset();
}

// ---------------------------------------------------------------------------------------------
// Set-up

void C3DUITextField::Init(const char* text, int32_t attachIndex)
{
    ClearLines();
    m_currentLine = 0;
    m_caretColumn = 0;
    C3DUIElement::Init(text, attachIndex);

    std::string value;
    m_sortedDrawing = ReadProperty(text, "dynamic_sort", nullptr);
    const bool bold = ReadProperty(text, "bold", nullptr);
    const bool italic = ReadProperty(text, "italic", nullptr);
    std::string face = TEXT_FIELD_DEFAULT_FACE;
    if (ReadProperty(text, "Type_Face", &value))
        face = value;
    m_growable = ReadProperty(text, "growable", nullptr);
    m_justification = TEXT_JUSTIFY_LEFT;
    if (ReadProperty(text, "justification", &value))
    {
        if (UIEqualIDs(value.c_str(), "centered"))
            m_justification = TEXT_JUSTIFY_CENTERED;
        else if (UIEqualIDs(value.c_str(), "right"))
            m_justification = TEXT_JUSTIFY_RIGHT;
    }
    SetInputEnabled(ReadProperty(text, "editable", nullptr));
    m_noLeadingSpace = ReadProperty(text, "nlws", nullptr);
    m_horizontalScale = ReadProperty(text, "hscale", &value) ? ReadFloat(value) : 1.0f;
    m_wrapText = ReadProperty(text, "wrap_text", nullptr);

    CGameWorld* world = GetGameWorld();
    CTextureFontCache* fonts = world ? world->GetTextureFontCache() : nullptr;
    CTextureFont* font = fonts ? fonts->GetFontDefaultCharset(face.c_str(), bold, italic) : nullptr;
    // Strings copied from an earlier template are dropped here; the relayout at the end of Init
    // makes new ones from the finished template.
    m_lineStrings.clear();
    m_template = std::make_unique<C3DTextString>(font);

    // Colours.
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    ReadColor(text, "color", color);
    std::copy(std::begin(color), std::end(color), m_textColor);
    m_template->SetColor(color[0], color[1], color[2]);
    m_template->SetAlpha(color[3]);
    // The result of the read doubles as the switch: without a highlight colour the current line is
    // drawn like the others.
    m_highlight = ReadColor(text, "highlight_color", m_highlightColor);
    float shadow[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    ReadColor(text, "shadow_color", shadow);
    m_template->SetShadowColor(shadow[0], shadow[1], shadow[2]);
    m_template->SetShadowAlpha(shadow[3]);
    m_template->SetShadowEnabled(ReadProperty(text, "shadow", nullptr));

    // The attach point and its box.
    m_attachIndex = attachIndex;
    m_attachXForm = CXForm();
    const CShadedMesh* mesh = m_node ? m_node->GetMesh() : nullptr;
    const CAttachPoint* point = nullptr;
    if (mesh && attachIndex >= 0 && uint32_t(attachIndex) < mesh->GetAttachTable().GetCount())
    {
        point = mesh->GetAttachTable().GetAttachPoint(uint32_t(attachIndex));
        m_attachXForm = mesh->GetAttachTable().GetAttachPointXForm(uint32_t(attachIndex));
    }
    m_template->Attach(m_node, &m_attachXForm);
    const auto* box = dynamic_cast<const CBoxAttachment*>(point);
    std::fill(std::begin(m_box), std::end(m_box), 0.0f);
    // The box is tested first because it is null whenever the point is null, so the point is read
    // only when it exists. Without a box the field keeps a zero box, and the line set-up and
    // default text below are skipped.
    if (!box || point->m_attachType != ATTACH_BOX)
        return;
    m_box[BOX_X0] = box->m_box.m_min.x;
    m_box[BOX_Y0] = box->m_box.m_min.y;
    m_box[BOX_Z0] = box->m_box.m_min.z;
    m_box[BOX_X1] = box->m_box.m_max.x;
    m_box[BOX_Y1] = box->m_box.m_max.y;
    m_box[BOX_Z1] = box->m_box.m_max.z;
    const float height = GetBoxHeight();

    // Lines: "num_lines" first, else "font_height".
    m_visibleLines = 1;
    float lineHeight = height;
    if (ReadProperty(text, "num_lines", &value))
    {
        m_visibleLines = std::clamp(ReadInt(value), 1, TEXT_FIELD_LINE_LIMIT);
        lineHeight = height / float(m_visibleLines);
    }
    else if (ReadProperty(text, "font_height", &value) && ReadFloat(value) > 0.0f)
    {
        lineHeight = ReadFloat(value);
        const float fit = height / lineHeight;
        // A box 60 high with a font height of 25 fits 2.4 lines and shows 2; a font taller than
        // the box shows 0. The limit is applied before the cast, so a tiny font height cannot
        // overflow the integer.
        m_visibleLines = fit >= 1.0f ? int32_t(std::min(fit, float(TEXT_FIELD_LINE_LIMIT))) : 0;
    }
    // The maximum starts equal to the visible count and so can be 0, which HandleKey reads as a
    // field where Enter finishes the entry.
    m_maxLines = m_visibleLines;
    if (ReadProperty(text, "max_lines", &value) && ReadInt(value) > 0)
        m_maxLines = std::min(ReadInt(value), TEXT_FIELD_LINE_LIMIT);

    m_template->SetHeight(lineHeight);
    CXForm layout;
    // Text runs along the box's Y axis and lines step down its Z axis, so the horizontal scale
    // belongs on Y.
    layout.ScaleAxes(1.0f, m_horizontalScale, 1.0f, false);
    m_template->SetLayoutTransform(layout);
    // The corners go in as left, top, right, bottom: the smallest Y and largest Z come first
    // because Z points up the box.
    m_template->SetClipBox(m_box[BOX_Y0], m_box[BOX_Z1], m_box[BOX_Y1], m_box[BOX_Z0]);
    m_template->SetClipEnabled(true);

    if (ReadProperty(text, "default_text", &value))
        AppendText(value.c_str(), true);
    // This is needed even without default text: the strings were cleared above, and the empty
    // first line needs its copy of the template.
    RelayoutLines(true);
}

bool C3DUITextField::IsSelected() const
{
    return m_state == UI_STATE_SELECTED;
}

float C3DUITextField::GetLineHeight() const
{
    return m_template ? m_template->GetHeight() : 0.0f;
}

void C3DUITextField::GetBox(float& x0, float& y0, float& z0, float& x1, float& y1, float& z1) const
{
    x0 = m_box[BOX_X0];
    y0 = m_box[BOX_Y0];
    z0 = m_box[BOX_Z0];
    x1 = m_box[BOX_X1];
    y1 = m_box[BOX_Y1];
    z1 = m_box[BOX_Z1];
}

// The range is that of the drawable strings, not of the text, so a line that has not been laid out
// yet gives null.
C3DTextString* C3DUITextField::GetLineString(int32_t line) const
{
    if (line < 0 || line >= int32_t(m_lineStrings.size()))
        return nullptr;
    return m_lineStrings[size_t(line)].get();
}

CXForm C3DUITextField::GetAttachWorldXForm() const
{
    CXForm world;
    if (m_node)
    {
        // The node's world transform is brought up to date first, so that picking and caret
        // drawing use its present pose.
        m_node->UpdateWorldTransform();
        world = m_node->GetWorldXForm();
    }
    CXForm placed;
    ConcatenateXForms(world, m_attachXForm, placed);
    return placed;
}

// ---------------------------------------------------------------------------------------------
// Lines

void C3DUITextField::ResetLines(int32_t maximum)
{
    ClearLines();
    m_maxLines = maximum;
    m_currentLine = 0;
    m_caretColumn = 0;
}

// Puts back one empty line, with its string if there is a template, because the current line
// always needs a line to stand on. The highlight mark is forgotten with the string it referred to.
// The current line and caret column are left alone, so callers reset them.
void C3DUITextField::ClearLines()
{
    m_lines.clear();
    m_lineStrings.clear();
    m_highlightedLine = -1;
    m_lines.emplace_back();
    if (m_template)
        m_lineStrings.push_back(std::make_unique<C3DTextString>(*m_template));
}

// Returns the column where the next line should begin, or -1 when the line needs no split.
int32_t C3DUITextField::FindLineBreak(const std::string& line) const
{
    if (m_wrapText && m_template)
    {
        // The break search measures unscaled text, so the scale is taken out of the width: a box
        // 200 wide at scale 2 holds 100 units of text.
        const float width = m_horizontalScale != 0.0f ? GetBoxWidth() / m_horizontalScale : GetBoxWidth();
        const int32_t at = FindBreak(line.c_str(), width, true, true, true, false, true);
        // A break at 0 would leave the line as it is for ever.
        return at > 0 && size_t(at) < line.size() ? at : -1;
    }
    const size_t newline = line.find('\n');
    // The column is one past the newline, so "ab\ncd" gives 3 and the newline stays with the first
    // part, where AppendText removes it.
    return newline == std::string::npos ? -1 : int32_t(newline + 1);
}

void C3DUITextField::AppendText(const char* text, bool relayout)
{
    if (!text)
        return;
    if (m_lines.empty())
        m_lines.emplace_back();
    m_lines.back() += text;
    // Only the last line can still need a split, so each pass cuts it and goes on with the
    // remainder. The remainder is copied out before the line is shortened, and the reference to
    // the line is not used after push_back, which may move the lines in memory.
    for (int32_t at = FindLineBreak(m_lines.back()); at > 0; at = FindLineBreak(m_lines.back()))
    {
        std::string& line = m_lines.back();
        std::string rest = line.substr(size_t(at));
        line.resize(size_t(at));
        if (line.back() == '\n')
            line.pop_back();
        m_lines.push_back(std::move(rest));
    }
    // Trimming comes before the caret is placed, because it removes lines from the front and so
    // shifts every index.
    TrimToMaxLines();
    SetCurrentLine(GetLineCount() - 1);
    SetCaretColumn(int32_t(m_lines[size_t(m_currentLine)].size()));
    if (relayout)
        RelayoutLines(false);
}

void C3DUITextField::AppendLine(const char* text)
{
    // A new line is started only if the last one has text, so the first line appended to a cleared
    // field fills the empty line instead of leaving it blank.
    if (!m_lines.empty() && !m_lines.back().empty())
        m_lines.emplace_back();
    AppendText(text, false);
    RelayoutLines(false);
}

void C3DUITextField::TrimToMaxLines()
{
    if (m_growable)
    {
        // A growable field raises its maximum to fit the text and never loses lines here.
        m_maxLines = std::max(m_maxLines, GetLineCount());
        return;
    }
    // One line always stays: the current line and the caret live on it.
    const int32_t keep = std::max(m_maxLines, 1);
    while (GetLineCount() > keep)
    {
        m_lines.erase(m_lines.begin());
        if (!m_lineStrings.empty())
            m_lineStrings.erase(m_lineStrings.begin());
        // The highlight mark follows its line up; the first line is gone with its mark.
        m_highlightedLine = m_highlightedLine > 0 ? m_highlightedLine - 1 : -1;
        --m_currentLine;
        if (m_currentLine < 0)
        {
            // The current line was itself removed, so the new first line takes over with the caret
            // at its start.
            m_currentLine = 0;
            UpdateHighlight();
            SetCaretColumn(0);
        }
    }
}

void C3DUITextField::SetLineInt(int32_t value, int32_t line, bool money)
{
    if (line < 0 || line >= GetLineCount())
        return;
    // The longest result, "$-2147483648", is 12 characters and fits with room to spare.
    char text[32];
    std::snprintf(text, sizeof(text), money ? "$%i" : "%i", value);
    m_lines[size_t(line)] = text;
    LayoutLine(line);
}

void C3DUITextField::SetLineColor(int32_t line, uint32_t color)
{
    C3DTextString* string = GetLineString(line);
    if (!string)
        return;
    // The colour is read as 0xRRGGBB: 0xFF8000 gives red 1.0, green about 0.5 and blue 0.
    string->SetColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                     float(color & 0xFF) / 255.0f);
    if (m_lineColors.size() <= size_t(line))
        m_lineColors.resize(size_t(line) + 1, PackRGB(m_textColor));
    m_lineColors[size_t(line)] = color & 0x00FFFFFFu;
}

// The pointer refers to the stored line itself, so it must not be kept across changes to the text.
// A line out of range is logged and gives an empty string.
const char* C3DUITextField::GetLineText(int32_t line) const
{
    if (line < 0 || line >= GetLineCount())
    {
        DebugPrintf("C3DUITextField: line %d of '%s' does not exist (%d lines)\n", line, m_id.c_str(),
                    GetLineCount());
        return "";
    }
    return m_lines[size_t(line)].c_str();
}

// An index out of range is ignored. Only the highlight moves; the caret column stays as it was and
// may lie beyond the new line's end.
void C3DUITextField::SetCurrentLine(int32_t line)
{
    if (line < 0 || line >= GetLineCount())
        return;
    m_currentLine = line;
    UpdateHighlight();
}

void C3DUITextField::SetScrollOffset(float lines)
{
    if (lines == m_scrollOffset)
        return;
    m_scrollOffset = lines;
    RelayoutLines(true);
}

void C3DUITextField::SetHorizontalScroll(float fraction)
{
    if (fraction == m_horizontalScroll)
        return;
    m_horizontalScroll = fraction;
    // Every line shifts with the fraction, so all of them are laid out again.
    RelayoutLines(true);
}

void C3DUITextField::SetVisibleLineCount(int32_t count)
{
    m_visibleLines = count <= 0 ? 1 : std::min(count, m_maxLines);
    // A maximum of 0 would leave no line to fill the box.
    m_visibleLines = std::max(m_visibleLines, 1);
    // Visible lines always fill the box: 4 lines in a box 60 high are 15 high each. Nothing is
    // laid out here, so existing lines take up the new spacing at their next layout.
    if (m_template)
        m_template->SetHeight(GetBoxHeight() / float(m_visibleLines));
}

// ---------------------------------------------------------------------------------------------
// Layout

float C3DUITextField::MeasureText(const char* text, int32_t characters, bool trailing, bool fullAdvance) const
{
    const CTextureFont* font = m_template ? m_template->GetFont() : nullptr;
    if (!font)
        return 0.0f;
    // The font measures in units of the text height, so a result of 0.5 at height 20 becomes 10.
    return font->MeasureText(text, characters, trailing, fullAdvance) * m_template->GetHeight();
}

int32_t C3DUITextField::FindBreak(const char* text, float width, bool wordWrap, bool breakAnywhere,
                                  bool neverRoundUp, bool fullAdvance, bool stopAtNewline) const
{
    const CTextureFont* font = m_template ? m_template->GetFont() : nullptr;
    const float height = m_template ? m_template->GetHeight() : 0.0f;
    // Without a usable font the whole length is returned, which FindLineBreak takes as no break.
    if (!font || height == 0.0f)
        return text ? int32_t(std::strlen(text)) : 0;
    // The width is converted to the font's units first: 200 at height 20 is passed as 10.
    return font->FindBreak(text, width / height, wordWrap, breakAnywhere, neverRoundUp, fullAdvance,
                           stopAtNewline);
}

void C3DUITextField::RelayoutLines(bool /*force*/)
{
    if (!m_template)
        return;
    // This must be recorded before any line is laid out, since LayoutLine calls back here whenever
    // it differs from m_justification and the two would otherwise recurse without end.
    m_laidOutJustification = m_justification;
    m_widestLine = 0.0f;
    // The widest line is found before the layout loop because GetLineLeft uses it to work out how
    // far every line scrolls.
    for (const std::string& line : m_lines)
        m_widestLine = std::max(m_widestLine, MeasureText(line.c_str(), -1, true, false));
    for (int32_t n = 0; n < GetLineCount(); ++n)
        LayoutLine(n);
    // An index just past the text makes LayoutLine erase one surplus string, so the list shrinks
    // on each pass until the counts agree.
    while (int32_t(m_lineStrings.size()) > GetLineCount())
        LayoutLine(GetLineCount());
}

float C3DUITextField::JustificationOffset(int32_t n) const
{
    if (n < 0 || n >= GetLineCount())
        return 0.0f;
    const std::string& line = m_lines[size_t(n)];
    const float width = GetBoxWidth();
    // Left-justified lines need no measuring.
    float offset = 0.0f;
    // In a box 200 wide, text 80 wide starts at 60 when centred and at 120 when right-justified.
    // Text wider than the box gives a negative start.
    if (m_justification == TEXT_JUSTIFY_CENTERED)
        offset = (width - MeasureText(line.c_str(), int32_t(line.size()), false, false)) * 0.5f;
    else if (m_justification == TEXT_JUSTIFY_RIGHT)
        offset = width - MeasureText(line.c_str(), int32_t(line.size()), false, false);
    // While editing, the current line moves so that the caret stays in the box.
    if (m_state == UI_STATE_SELECTED && m_inputEnabled && n == m_currentLine)
    {
        // The shift is just enough to bring the caret to the nearer edge: in a box 200 wide with
        // no offset, a caret at 250 moves the line by -50.
        const float caret = MeasureText(line.c_str(), m_caretColumn, true, false);
        if (caret + offset < 0.0f)
            offset = -caret;
        else if (caret + offset > width)
            offset = width - caret;
    }
    return offset;
}

float C3DUITextField::GetLineLeft(int32_t n) const
{
    float left = JustificationOffset(n);
    const float overflow = m_widestLine - GetBoxWidth();
    if (overflow > 0.0f)
    {
        const float anchor = m_justification == TEXT_JUSTIFY_CENTERED ? 0.5f
                             : m_justification == TEXT_JUSTIFY_RIGHT  ? 1.0f
                                                                      : 0.0f;
        left -= overflow * (m_horizontalScroll - anchor);
    }
    return left;
}

// Colours set by SetLineColor are kept by line index; lines beyond that list use the field's text
// colour.
uint32_t C3DUITextField::LineColor(int32_t n) const
{
    if (n >= 0 && size_t(n) < m_lineColors.size())
        return m_lineColors[size_t(n)];
    return PackRGB(m_textColor);
}

void C3DUITextField::ApplyLineColor(int32_t n)
{
    C3DTextString* string = GetLineString(n);
    if (!string)
        return;
    const uint32_t color = LineColor(n);
    string->SetColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                     float(color & 0xFF) / 255.0f);
    string->SetAlpha(m_textColor[3]);
}

void C3DUITextField::ApplyHighlightColor(int32_t n)
{
    C3DTextString* string = GetLineString(n);
    if (!string)
        return;
    string->SetColor(m_highlightColor[0], m_highlightColor[1], m_highlightColor[2]);
    string->SetAlpha(m_highlightColor[3]);
}

// Moves the highlight to the current line by recolouring only the two lines involved, without a
// layout.
void C3DUITextField::UpdateHighlight()
{
    if (m_highlightedLine == m_currentLine)
        return;
    if (m_highlightedLine >= 0)
        ApplyLineColor(m_highlightedLine);
    m_highlightedLine = -1;
    // The mark is set only if the line has a string to colour; otherwise LayoutLine sets it once
    // it has made the string.
    if (m_highlight && GetLineString(m_currentLine))
    {
        ApplyHighlightColor(m_currentLine);
        m_highlightedLine = m_currentLine;
    }
}

void C3DUITextField::LayoutLine(int32_t n)
{
    if (!m_template || n < 0)
        return;
    // A changed justification moves every line, so the whole field is laid out before this line is
    // finished.
    if (m_justification != m_laidOutJustification)
        RelayoutLines(false);
    if (n >= GetLineCount())
    {
        // An index past the text is a request to drop the leftover string there, which
        // RelayoutLines relies on.
        if (n < int32_t(m_lineStrings.size()))
            m_lineStrings.erase(m_lineStrings.begin() + n);
        return;
    }
    // Any gap before this line is filled too, so that string and text indices stay equal.
    while (int32_t(m_lineStrings.size()) <= n)
        m_lineStrings.push_back(std::make_unique<C3DTextString>(*m_template));
    C3DTextString& string = *m_lineStrings[size_t(n)];

    if (m_highlight && n == m_currentLine)
    {
        // The old line gets its colour back here, so key handling can change m_currentLine
        // directly and then lay out only the new line.
        if (m_highlightedLine >= 0 && m_highlightedLine != n)
            ApplyLineColor(m_highlightedLine);
        m_highlightedLine = n;
        ApplyHighlightColor(n);
    }
    else
    {
        ApplyLineColor(n);
        if (m_highlightedLine == n)
            m_highlightedLine = -1;
    }

    const std::string& line = m_lines[size_t(n)];
    if (line.empty())
    {
        // An empty line needs no position; it gets one when text arrives.
        string.SetText(nullptr);
        return;
    }
    const float y = m_box[BOX_Y0] + GetLineLeft(n);
    const float z = m_box[BOX_Z1] - (float(n) + m_scrollOffset) * m_template->GetHeight();
    const char* current = string.GetText();
    // The text is handed over again only if it changed, so scrolling just moves the string and its
    // clip origin. The null test must come first, because an empty line's string may hold no text
    // to compare with.
    if (!current || line != current)
    {
        string.SetClipOrigin(y, z, false);
        string.SetLayoutPosition(m_box[BOX_X1], y, z);
        string.SetText(line.c_str());
    }
    else
    {
        string.SetClipOrigin(y, z, true);
        string.SetLayoutPosition(m_box[BOX_X1], y, z);
    }
}

void C3DUITextField::SetCaretColumn(int32_t column)
{
    if (column == m_caretColumn)
        return;
    m_caretColumn = column;
    // The current line may have to slide to keep the caret in the box, so a caret move needs a
    // layout even though the text is the same.
    LayoutLine(m_currentLine);
}

// ---------------------------------------------------------------------------------------------
// Input

bool C3DUITextField::HitTest(int32_t x, int32_t y)
{
    if (!GetCamera() || !m_node || !m_node->GetMesh() || !m_container)
        return false;
    RayInfo ray;
    if (!m_container->MakePickRay(x, y, ray))
        return false;
    const CXForm placed = GetAttachWorldXForm();
    // Three corners of the front face span the parallelogram that is tested. PlaceCaretAt reads
    // the hit's weights as fractions of the box, the first across from the left and the second
    // down from the top.
    const C3DVector topLeft = placed.TransformPoint(C3DVector(m_box[BOX_X1], m_box[BOX_Y0], m_box[BOX_Z1]));
    const C3DVector topRight = placed.TransformPoint(C3DVector(m_box[BOX_X1], m_box[BOX_Y1], m_box[BOX_Z1]));
    const C3DVector bottomLeft = placed.TransformPoint(C3DVector(m_box[BOX_X1], m_box[BOX_Y0], m_box[BOX_Z0]));
    // The face looks along the frame's +X.
    C3DVector normal = placed.TransformPoint(C3DVector(1, 0, 0)) - placed.m_position;
    const float length = normal.Length();
    // Written this way round, the test also turns away a length that is not a number.
    if (!(length > 0.0f))
        return false;
    normal = normal * (1.0f / length);
    const bool hit =
        ray.IntersectTriangle(topLeft, topRight, bottomLeft, normal, TRIANGLE_ALL | TRIANGLE_PARALLELOGRAM, nullptr);
    // The hit is stored even on a miss, so its weights mean something only after a true result.
    m_lastHit = ray.m_hit;
    return hit;
}

void C3DUITextField::PlaceCaretAt()
{
    if (m_lines.empty())
        return;
    const float row = std::floor(m_lastHit.m_weight2 * float(m_visibleLines) - m_scrollOffset);
    // The row is limited while still a float, so clicks below the text choose the last line and
    // the cast never sees a value out of range.
    int32_t line = row >= float(GetLineCount() - 1) ? GetLineCount() - 1 : row > 0.0f ? int32_t(row) : 0;
    m_currentLine = line;
    UpdateHighlight();
    if (!m_template)
        return;
    // The caret lands where its line is drawn, horizontal scroll included.
    const float x = m_lastHit.m_weight1 * GetBoxWidth() - GetLineLeft(line);
    // A zero scale is replaced by 1 to avoid dividing by it.
    const float scale = m_horizontalScale != 0.0f ? m_horizontalScale : 1.0f;
    SetCaretColumn(FindBreak(m_lines[size_t(line)].c_str(), x / scale, false, true, false, true, true));
}

void C3DUITextField::SetState(int32_t state)
{
    if (state == m_state)
        return;
    // The old state is read before the base class changes it, so the end of this method can tell
    // whether editing began or ended.
    const bool wasEditing = m_state == UI_STATE_SELECTED;
    C3DUIElement::SetState(state);
    if (state == UI_STATE_SELECTED)
    {
        // The caret starts visible with a full interval ahead, so it shows as soon as the field is
        // selected.
        m_caretShown = true;
        m_caretTimer = TEXT_FIELD_CARET_BLINK_SECONDS;
        RestartEntry();
    }
    m_inputFirst = IsSelected();
    // The editing shift of the current line comes or goes.
    if (wasEditing != (state == UI_STATE_SELECTED) && m_inputEnabled)
        LayoutLine(m_currentLine);
}

void C3DUITextField::RestartEntry()
{
    m_pressedWhileEdited = false;
    // Once armed, the first key that edits the text replaces all of it instead of adding to it;
    // EndsProposal decides which keys do.
    if (m_replaceOnEntry)
        m_replaceArmed = true;
}

void C3DUITextField::Update(float seconds)
{
    if (IsInactive())
        return;
    m_caretTimer -= seconds;
    if (m_caretTimer <= 0.0f)
    {
        // The timer restarts from the full interval, so a long frame flips the caret once and does
        // not catch up on missed blinks.
        m_caretTimer = TEXT_FIELD_CARET_BLINK_SECONDS;
        m_caretShown = !m_caretShown;
    }
}

void C3DUITextField::HandleInput(CInputEvent& event)
{
    if (IsInactive())
        return;
    if (event.m_code == RAW_MOUSE_LEFT_DOWN || event.m_code == RAW_MOUSE_DRAG)
    {
        if (HitTest(int32_t(event.m_x), int32_t(event.m_y)))
        {
            // A second press inside the field being edited places the caret to edit the text there.
            // The first press into a field the screen gave the keyboard is the player's click
            // into it: what it proposes still gives way to the first key typed.
            if (event.m_code == RAW_MOUSE_LEFT_DOWN && m_state == UI_STATE_SELECTED && m_pressedWhileEdited)
                m_replaceArmed = false;
            SetState(UI_STATE_SELECTED);
            // This must follow SetState, because entering the selected state runs RestartEntry,
            // which clears the flag. Drags do not set it, so only real presses count.
            if (event.m_code == RAW_MOUSE_LEFT_DOWN)
                m_pressedWhileEdited = true;
            PlaceCaretAt();
            // The caret shows at once where the press put it, not when its blink comes round.
            if (event.m_code == RAW_MOUSE_LEFT_DOWN)
            {
                m_caretShown = true;
                m_caretTimer = TEXT_FIELD_CARET_BLINK_SECONDS;
            }
        }
        else if (!m_keepsKeyboard)
            SetState(UI_STATE_NORMAL);
    }
    // For a raw key event the coordinates carry the key code and the character. A field that is
    // not selected leaves the event for others.
    if (m_state != UI_STATE_SELECTED || event.m_code != RAW_KEY_CODE)
        return;
    event.Consume();
    HandleKey(int32_t(event.m_x), int32_t(event.m_y));
}

bool C3DUITextField::AcceptsCharacter(char character) const
{
    // The character is made unsigned first, because isdigit is undefined for negative values and
    // accented letters can be negative as plain char.
    const unsigned char c = static_cast<unsigned char>(character);
    // Letters of the code page the fonts draw count, accented ones too.
    if (m_nameInput)
        return platform::IsCharAlphaA(char(c)) || std::isdigit(c) || c == ' ' || c == '-' || c == '\'';
    // Characters are judged one at a time, so the order is not checked and "1-.2" can be typed.
    if (m_numericInput)
        return std::isdigit(c) || c == '.' || c == '-';
    return true;
}

bool C3DUITextField::EndsProposal(int32_t key, int32_t character, bool& replaces) const
{
    // Tells whether a key disarms the replacement, and through replaces whether the old text is
    // cleared first.
    replaces = false;
    switch (key)
    {
    case KEY_PAGE_UP:
    case KEY_PAGE_DOWN:
    case KEY_END:
    case KEY_HOME:
    case KEY_LEFT:
    case KEY_UP:
    case KEY_RIGHT:
    case KEY_DOWN:
        // Moving the caret means the player wants to edit the text, so it is kept and later keys
        // change it in place.
        return true;
    case KEY_ESCAPE:
    case KEY_INSERT:
    case KEY_ENTER:
        // These keys leave the replacement armed, so the next character typed still replaces the
        // text.
        return false;
    case KEY_BACKSPACE:
    case KEY_DELETE:
        replaces = m_inputEnabled;
        return replaces;
    default:
        break;
    }
    const char c = char(character);
    // The test matches what HandleKey would accept on an empty line, so a key that would be
    // refused does not wipe the text. That is why a space counts as leading here wherever the
    // caret is.
    replaces = m_inputEnabled && c != 0 && !(c == ' ' && m_noLeadingSpace) && AcceptsCharacter(c);
    return replaces;
}

void C3DUITextField::HandleKey(int32_t key, int32_t character)
{
    if (m_lines.empty())
        return;
    bool replaces = false;
    if (m_replaceArmed && EndsProposal(key, character, replaces))
    {
        m_replaceArmed = false;
        if (replaces)
        {
            // The key then carries on below against the empty line: a typed "x" leaves just "x",
            // while Backspace finds nothing more to remove.
            ClearLines();
            m_currentLine = 0;
            m_caretColumn = 0;
            LayoutLine(0);
        }
    }
    const int32_t last = GetLineCount() - 1;
    m_currentLine = std::clamp(m_currentLine, 0, last);
    // The pointer is good only while m_lines keeps its size. Enter is the one key below that adds
    // a line, and it returns without using the pointer again.
    std::string* line = &m_lines[size_t(m_currentLine)];
    // Moving between lines keeps the column; it is cut to the line wherever it is used.
    const int32_t length = int32_t(line->size());
    // With a stored column of 10 on a line of 4 characters the caret counts as 4, so Left goes to
    // 3. Without a sideways move the 10 is kept for the next longer line.
    const int32_t column = std::clamp(m_caretColumn, 0, length);

    switch (key)
    {
    case KEY_ESCAPE:
        if (!m_keepsKeyboard)
            SetState(UI_STATE_NORMAL);
        return;
    // A page step never passes the first or last line, however many lines a page holds.
    case KEY_PAGE_UP:
        m_currentLine -= std::min(std::max(m_visibleLines, 0), m_currentLine);
        LayoutLine(m_currentLine);
        return;
    case KEY_PAGE_DOWN:
        m_currentLine += std::min(std::max(m_visibleLines, 0), last - m_currentLine);
        LayoutLine(m_currentLine);
        return;
    case KEY_END:
        SetCaretColumn(length);
        return;
    case KEY_HOME:
        SetCaretColumn(0);
        return;
    case KEY_LEFT:
        if (column > 0)
            SetCaretColumn(column - 1);
        return;
    case KEY_UP:
        if (m_currentLine > 0)
            LayoutLine(--m_currentLine);
        return;
    case KEY_RIGHT:
        if (column < length)
            SetCaretColumn(column + 1);
        return;
    case KEY_DOWN:
        if (m_currentLine < last)
            LayoutLine(++m_currentLine);
        return;
    case KEY_INSERT:
        return;
    default:
        break;
    }
    // Keys above this point only move the caret or leave the field, so they work in read-only
    // fields as well.
    if (!m_inputEnabled)
        return;

    switch (key)
    {
    case KEY_BACKSPACE:
        if (column > 0)
        {
            line->erase(size_t(column - 1), 1);
            // The column is set directly so that a single layout covers both the new text and the
            // new caret.
            m_caretColumn = column - 1;
            LayoutLine(m_currentLine);
        }
        return;
    case KEY_ENTER:
        // With a maximum of 0, Enter finishes the entry instead of moving to another line.
        if (m_maxLines == 0)
        {
            SetState(UI_STATE_ENTERED);
            return;
        }
        // Enter does not split the line; it moves to the start of the next one, adding an empty
        // line only after the last. On the last line allowed it does nothing.
        if (m_currentLine + 1 < m_maxLines)
        {
            ++m_currentLine;
            m_caretColumn = 0;
            if (m_currentLine > last)
                m_lines.emplace_back();
            LayoutLine(m_currentLine);
        }
        return;
    case KEY_DELETE:
        if (column < length)
        {
            line->erase(size_t(column), 1);
            // Storing the cut column matters when the kept column lay beyond the end of the line.
            m_caretColumn = column;
            LayoutLine(m_currentLine);
        }
        return;
    default:
        break;
    }

    const char c = char(character);
    // A zero character means the key has no text. Spaces are refused only at the start of a line,
    // and only if the field asks for that.
    if (c == 0 || (c == ' ' && column == 0 && m_noLeadingSpace))
        return;
    if (!AcceptsCharacter(c))
    {
        // The refusal is counted and the text stays as it was.
        ++m_refusedCharacters;
        LayoutLine(m_currentLine);
        return;
    }
    // Typing does not wrap or split the line; a long line slides sideways through
    // JustificationOffset to keep the caret in view.
    line->insert(size_t(column), 1, c);
    m_caretColumn = column + 1;
    LayoutLine(m_currentLine);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void C3DUITextField::DrawDebugBounds(CSceneDrawContext* context)
{
    // Despite its name, this method draws the text and the caret as well; the bounds appear only
    // with the engine's debug switch on.
    if (!context || m_state == UI_STATE_HIDDEN)
        return;
    if (m_node && (m_node->m_hidden || m_node->GetOpacity() <= 0.0f))
        return;
    for (auto& string : m_lineStrings)
        if (string)
            string->Render(*context, m_sortedDrawing);

    const CXForm placed = GetAttachWorldXForm();
    if (m_caretShown && IsSelected() && m_inputEnabled && !m_lines.empty() && m_template && m_currentLine >= 0 &&
        m_currentLine < GetLineCount())
    {
        const float height = m_template->GetHeight();
        float top = (float(m_currentLine) + m_scrollOffset) * height;
        float bottom = top + height;
        const std::string& line = m_lines[size_t(m_currentLine)];
        // The caret starts from the same left edge as LayoutLine uses, so it follows
        // justification, scrolling and the editing shift.
        const float e = GetLineLeft(m_currentLine) + MeasureText(line.c_str(), m_caretColumn, true, true);
        if (bottom > 0.0f && top < GetBoxHeight())
        {
            top = std::max(top, 0.0f);
            bottom = std::min(bottom, GetBoxHeight());
            const C3DVector from =
                placed.TransformPoint(C3DVector(m_box[BOX_X1], m_box[BOX_Y0] + e, m_box[BOX_Z1] - top));
            const C3DVector to =
                placed.TransformPoint(C3DVector(m_box[BOX_X1], m_box[BOX_Y0] + e, m_box[BOX_Z1] - bottom));
            // The caret takes the line's own colour even where the text is drawn in the highlight
            // colour.
            const uint32_t rgb = LineColor(m_currentLine);
            const uint32_t color = C3DTextString::PackColor(float((rgb >> 16) & 0xFF) / 255.0f,
                                                            float((rgb >> 8) & 0xFF) / 255.0f,
                                                            float(rgb & 0xFF) / 255.0f, m_textColor[3]);
            // Both end points are already in world space, so no world transform may be applied on
            // top.
            context->SetWorldTransform(nullptr);
            context->DrawLine(from, to, color);
        }
    }

    if (EngineDebug && IsSelected())
    {
        CBox box(C3DVector(m_box[BOX_X0], m_box[BOX_Y0], m_box[BOX_Z0]),
                 C3DVector(m_box[BOX_X1], m_box[BOX_Y1], m_box[BOX_Z1]));
        // The box is scaled about its centre, so the outline stays centred on the field.
        box.ScaleAboutCenter(C3DVector(UI_DEBUG_BOX_SCALE, UI_DEBUG_BOX_SCALE, UI_DEBUG_BOX_SCALE));
        DebugDrawTransformedBox(*context, box, placed.GetMatrix(), UI_DEBUG_BOX_COLOR);
    }
}
