/*
 * Keeps text as numbered rows, splits new text where the font breaks it, and draws the rows that
 * fit the rectangle, clipped and scrolled. Appending feeds the last row and drops old rows off the
 * top by raising the first row's number, so caret, reveal and scroll positions keep naming the
 * same rows. Update advances the reveal and derives the scroll from it, or moves the scroll at its
 * own speed; Draw then reads both. Pointer events drive a small state machine, and keys edit the
 * caret's row only while the field is selected.
 */
#include "ui/UITextField2D.h"

#include "app/InputEvent.h"
#include "ui/ArtSet.h"
#include "ui/Font.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace
{

// Stands in for the field's width when wrapping is off. AppendText still asks the font for breaks,
// so a row can be split even then.
constexpr int32_t NO_WRAP_WIDTH = 1024;

constexpr int32_t VK_BACK = 8;
constexpr int32_t VK_RETURN = 13;
constexpr int32_t VK_PRIOR = 33;
constexpr int32_t VK_NEXT = 34;
constexpr int32_t VK_END = 35;
constexpr int32_t VK_HOME = 36;
constexpr int32_t VK_LEFT = 37;
constexpr int32_t VK_UP = 38;
constexpr int32_t VK_RIGHT = 39;
constexpr int32_t VK_DOWN = 40;
constexpr int32_t VK_INSERT = 45;
constexpr int32_t VK_DELETE = 46;

// An event position as a key code or character: beyond the 16 bits of a key it names no key.
int32_t KeyValue(float value)
{
    // Written as a negated range so that a NaN fails too. The test must come before the cast,
    // because converting an out-of-range float to an integer is undefined.
    if (!(value >= 0.0f && value < 65536.0f))
        return -1;
    return int32_t(value);
}

// What is drawn of a row: its line break is not.
std::string Printable(const std::string& row, size_t count)
{
    std::string text = row.substr(0, std::min(count, row.size()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

CUITextField::CUITextField(int32_t id, CFont* font, CArtSprite* caretSprite, const CUIRect& rect, bool textCaret)
    : m_caretSprite(caretSprite), m_textCaret(textCaret), m_font(font), m_rect(rect)
{
    m_id = id;
    m_state = UI2D_STATE_NORMAL;
    m_focused = false;
    // At least 1, because Draw, Press and VisibleRows divide by it.
    m_lineHeight = font ? std::max(font->GetLineHeight(), 1) : 1;
    m_rows.emplace_back();
}

std::string* CUITextField::RowAt(int32_t row)
{
    // Subtracted in 64 bits so that no pair of row numbers can overflow.
    const int64_t index = int64_t(row) - m_firstRow;
    if (index < 0 || index >= int64_t(m_rows.size()))
        return nullptr;
    return &m_rows[size_t(index)];
}

// Takes a position among the stored rows, not a row number as RowAt does. The pointer holds only
// until the rows next change.
const char* CUITextField::GetRow(int32_t index) const
{
    if (index < 0 || index >= GetRowCount())
        return nullptr;
    return m_rows[size_t(index)].c_str();
}

// The upper limit is one row past the last, so text can scroll fully out of view. With first row
// 3, two rows and a line height of 10, the range is 30 to 50.
void CUITextField::ClampScroll()
{
    const float low = float(m_firstRow) * float(m_lineHeight);
    const float high = float(m_firstRow + GetRowCount()) * float(m_lineHeight);
    if (!(m_scroll >= low)) // also a scroll that is not a number
        m_scroll = low;
    if (m_scroll > high)
        m_scroll = high;
}

void CUITextField::SetRevealRate(float charactersPerSecond)
{
    m_revealRate = charactersPerSecond;
    // An interval of 0 is what AppendText reads as showing text at once; dividing only for a
    // positive rate also avoids a division by zero.
    m_revealInterval = charactersPerSecond > 0.0f ? 1.0f / charactersPerSecond : 0.0f;
}

void CUITextField::AppendText(const char* text)
{
    if (!text)
        return;
    if (m_rows.empty())
        m_rows.emplace_back();
    m_rows.back() += text;

    // Split the last row where the font breaks it, and the new last row likewise.
    const int32_t width = m_noWrap ? NO_WRAP_WIDTH : m_rect.right - m_rect.left + 1;
    // The font returns the index of the last character that stays in the row. For "ab\ncd" broken
    // at index 2, the row keeps "ab\n" and "cd" becomes the new last row, which is tested in turn.
    // A break on the final character leaves an empty last row for later text. Each pass moves at
    // least one character out of the remainder, so the loop ends.
    while (m_font)
    {
        std::string& last = m_rows.back();
        const int32_t lastChar = m_font->FindLineBreak(last.c_str(), width);
        if (lastChar < 0 || size_t(lastChar) >= last.size())
            break;
        std::string rest = last.substr(size_t(lastChar) + 1);
        last.resize(size_t(lastChar) + 1);
        m_rows.push_back(std::move(rest));
    }

    // A maximum below 1 counts as 1, so a last row exists for the caret and the next append.
    const int32_t keep = std::max(m_maxRows, 1);
    if (GetRowCount() > keep)
    {
        const int32_t dropped = GetRowCount() - keep;
        m_rows.erase(m_rows.begin(), m_rows.begin() + dropped);
        // Surviving rows keep their numbers: dropping two rows when the first is 5 makes it 7, and
        // row 7 is still row 7. Positions left on dropped rows have to move to the new first row.
        m_firstRow += dropped;
        if (m_caretRow < m_firstRow)
        {
            m_caretRow = m_firstRow;
            m_caretColumn = 0;
        }
        if (m_revealRow < m_firstRow)
        {
            m_revealRow = m_firstRow;
            m_revealColumn = 0;
        }
    }
    ClampScroll();

    m_caretRow = GetLastRow();
    m_caretColumn = int32_t(m_rows.back().size());
    if (m_revealInterval == 0.0f)
    {
        // One past the last row is the position IsAllRevealed takes as finished.
        m_revealRow = m_firstRow + GetRowCount();
        m_revealColumn = 0;
    }
    // Every append restarts the wait, so an automatic newline comes only after a full interval
    // without new text.
    m_autoNewlineTimer = 0.0f;
}

void CUITextField::AppendLine(const char* text)
{
    // A null text adds nothing here, but the line break below still follows.
    AppendText(text);
    AppendText("\n");
}

// The first row's number is kept, so caret, reveal and scroll restart from it rather than from 0.
// The new maximum takes effect at the next append.
void CUITextField::Reset(int32_t maxRows)
{
    m_rows.assign(1, std::string());
    m_maxRows = maxRows;
    m_caretRow = m_firstRow;
    m_caretColumn = 0;
    m_revealRow = m_firstRow;
    m_revealColumn = 0;
    m_scroll = float(m_lineHeight) * float(m_firstRow);
}

// The step that shows a row's last character also moves on to the next row, so "ab\n" takes three
// steps. An empty row takes one.
void CUITextField::RevealOne()
{
    const std::string* row = RowAt(m_revealRow);
    const int32_t length = row ? int32_t(row->size()) : 0;
    if (m_revealColumn < length)
        ++m_revealColumn;
    if (m_revealColumn >= length)
    {
        ++m_revealRow;
        m_revealColumn = 0;
    }
}

void CUITextField::Update(float milliseconds)
{
    if (m_state == UI2D_STATE_HIDDEN)
        return;
    if (m_state == UI2D_STATE_SELECTED && m_focused && m_caretSprite)
        m_caretSprite->Update(milliseconds * 0.001f);
    const float seconds = milliseconds * 0.001f;

    if (IsAllRevealed() && m_autoNewlineInterval > 0.0f)
    {
        m_autoNewlineTimer += seconds;
        if (m_autoNewlineTimer > m_autoNewlineInterval)
        {
            m_autoNewlineTimer = 0.0f;
            AppendText("\n");
        }
    }

    if (m_revealRate > 0.0f)
    {
        if (!IsAllRevealed())
        {
            // The carry is time not yet paid out as characters. At 10 characters a second, a carry
            // of 0.25 s yields 2 characters and leaves 0.05 s, so slow or uneven frames lose
            // nothing.
            m_revealCarry += seconds;
            const float due = std::floor(m_revealRate * m_revealCarry);
            // More than every character of the field is never due.
            int64_t count = 0;
            if (due > 0.0f)
            {
                int64_t characters = 0;
                for (const std::string& row : m_rows)
                    characters += int64_t(row.size()) + 1;
                // Compared as floats before the cast, so that a huge value after a long pause
                // neither overflows the integer nor prolongs the loop below.
                count = due < float(characters) ? int64_t(due) : characters;
            }
            m_revealCarry -= float(count) * m_revealInterval;
            for (int64_t i = 0; i < count && !IsAllRevealed(); ++i)
                RevealOne();
        }
        // Leftover time is dropped here, or text appended later would begin with a burst of
        // characters.
        if (IsAllRevealed())
            m_revealCarry = 0.0f;
    }
    else
    {
        m_revealRow = m_firstRow + GetRowCount();
        m_revealColumn = 0;
    }

    if (m_scrollSpeed == 0.0f)
    {
        if (m_revealRate > 0.0f)
        {
            // The view follows the row being typed.
            const int32_t row = std::min(m_revealRow, GetLastRow());
            // Places the row after the typed one at the bottom of the view. With a line height of
            // 10, a field 40 high and row 5, the scroll is 70 - 40 = 30, showing rows 3 to 6.
            // Early rows give a negative value, which the clamp raises to the first row.
            m_scroll = float(m_lineHeight) * float(row + 2) + float(m_rect.top - m_rect.bottom - 1);
            ClampScroll();
        }
    }
    else
    {
        m_scroll += milliseconds * m_scrollSpeed * 0.001f;
        ClampScroll();
    }
}

int32_t CUITextField::TextWidth(const std::string& text, int32_t count)
{
    if (!m_font || text.empty() || count == 0)
        return 0;
    return m_font->GetTextWidth(text.c_str(), count, false);
}

// Whole rows that fit, used as the page step; 0 when the field is lower than one line, and then
// the page keys do not move the caret.
int32_t CUITextField::VisibleRows() const
{
    return (m_rect.bottom - m_rect.top + 1) / m_lineHeight;
}

void CUITextField::Draw(CDrawSurface& surface, int32_t x, int32_t y)
{
    if (m_state == UI2D_STATE_HIDDEN || !m_font || m_rows.empty())
        return;
    ClampScroll();
    const int32_t scroll = int32_t(m_scroll);
    const int32_t firstVisible = std::max(scroll / m_lineHeight, m_firstRow);
    // A scroll of 25 with a line height of 10 starts at row 2, drawn 5 pixels above the field and
    // cut by the clip rectangle. Without smooth scrolling the view snaps to whole rows.
    const int32_t offset = m_smoothScroll ? scroll % m_lineHeight : 0;
    const int32_t visibleCount = (m_rect.bottom + offset - m_rect.top + 1) / m_lineHeight;
    // The range includes its end, which covers the partly visible row at the bottom. Rows the
    // reveal has not reached are left out.
    const int32_t lastDrawn = std::min({m_revealRow, firstVisible + visibleCount, GetLastRow()});
    const int32_t fieldWidth = m_rect.right - m_rect.left + 1;
    const bool bCaret = m_state == UI2D_STATE_SELECTED && m_focused;
    const int32_t clipLeft = x + m_rect.left, clipTop = y + m_rect.top;
    const int32_t clipRight = x + m_rect.right, clipBottom = y + m_rect.bottom;

    // Where a row starts across the field.
    const auto rowOffset = [&](int32_t row, const std::string& text)
    {
        int32_t shift = 0;
        // Measured over the whole row rather than its revealed part, so a centred or right-aligned
        // row does not slide while it is typed out.
        const int32_t width = TextWidth(Printable(text, text.size()), -1);
        if (m_alignment == 1)
            shift = (fieldWidth - width) / 2;
        else if (m_alignment == 2)
            shift = fieldWidth - width;
        if (m_keepCaretVisible && bCaret && row == m_caretRow)
        {
            // Slides only the caret's row, and just far enough: in a field 100 wide, a caret at
            // 130 shifts the row by -30 and lands on the right edge.
            const int32_t caretX =
                shift + TextWidth(text, std::clamp(m_caretColumn, 0, int32_t(text.size())));
            if (caretX > fieldWidth)
                shift -= caretX - fieldWidth;
            else if (caretX < 0)
                shift -= caretX;
        }
        return shift;
    };

    int32_t rowTop = m_rect.top - offset;
    for (int32_t row = firstVisible; row <= lastDrawn; ++row, rowTop += m_lineHeight)
    {
        const std::string* text = RowAt(row);
        if (!text || text->empty())
            continue;
        const size_t count = row == m_revealRow ? size_t(std::max(m_revealColumn, 0)) : text->size();
        const std::string shown = Printable(*text, count);
        if (shown.empty())
            continue;
        m_font->DrawTextClipped(surface, x + m_rect.left + rowOffset(row, *text), y + rowTop, shown.c_str(),
                                clipLeft, clipTop, clipRight, clipBottom, -1);
    }

    if (!bCaret)
        return;
    const std::string* caretText = RowAt(m_caretRow);
    if (!caretText || m_caretRow < firstVisible || m_caretRow > firstVisible + visibleCount)
        return;
    const int32_t column = std::clamp(m_caretColumn, 0, int32_t(caretText->size()));
    const int32_t caretX = x + m_rect.left + rowOffset(m_caretRow, *caretText) + TextWidth(*caretText, column);
    const int32_t caretY = y + m_rect.top - offset + (m_caretRow - firstVisible) * m_lineHeight;
    if (m_caretSprite)
        m_caretSprite->Draw(ToImageDesc(surface), caretX, caretY, false, 0);
    else if (m_textCaret)
        m_font->DrawTextClipped(surface, caretX, caretY, "_", clipLeft, clipTop, clipRight, clipBottom, -1);
}

// Compares with the bare rectangle, without the x and y that Draw adds, so positions must be in
// the rectangle's own coordinates.
bool CUITextField::IsInside(float x, float y) const
{
    return x >= float(m_rect.left) && x <= float(m_rect.right) && y >= float(m_rect.top) &&
           y <= float(m_rect.bottom);
}

void CUITextField::Press(float x, float y)
{
    const bool inside = IsInside(x, y);
    if (inside)
    {
        // Computed in doubles and range-checked before the cast. With top 0, scroll 25, line
        // height 10 and y 12, the result is row 3. A press below the last row leaves the caret row
        // alone; the column is not set from x.
        const double row = std::floor((double(y) - m_rect.top + m_scroll) / m_lineHeight);
        if (row >= double(m_firstRow) && row <= double(GetLastRow()))
            m_caretRow = int32_t(row);
    }
    // A press on a field already hovered selects it at once; from normal it only becomes pressed,
    // and Move completes the selection. A selected field stays so until a press or drag lands
    // outside.
    switch (m_state)
    {
    case UI2D_STATE_NORMAL:
        if (inside)
            SetState(UI2D_STATE_PRESSED);
        break;
    case UI2D_STATE_OVER:
        SetState(inside ? UI2D_STATE_SELECTED : UI2D_STATE_NORMAL);
        break;
    case UI2D_STATE_PRESSED:
        if (!inside)
            SetState(UI2D_STATE_NORMAL);
        break;
    case UI2D_STATE_SELECTED_PRESSED:
        SetState(UI2D_STATE_NORMAL);
        break;
    case UI2D_STATE_SELECTED:
        if (!inside)
            SetState(UI2D_STATE_NORMAL);
        break;
    default:
        break;
    }
}

void CUITextField::Move(float x, float y)
{
    const bool inside = IsInside(x, y);
    switch (m_state)
    {
    case UI2D_STATE_NORMAL:
        if (inside)
            SetState(UI2D_STATE_OVER);
        break;
    case UI2D_STATE_OVER:
        if (!inside)
            SetState(UI2D_STATE_NORMAL);
        break;
    case UI2D_STATE_PRESSED:
        // Both a button release and a plain move arrive here, so either one settles a pressed
        // field.
        SetState(inside ? UI2D_STATE_SELECTED : UI2D_STATE_NORMAL);
        break;
    default:
        break;
    }
}

void CUITextField::HandleInput(CInputEvent& event)
{
    switch (event.m_code)
    {
    case 0:
        // The event carries the key in x and the character in y. An invalid key, -1, is masked to
        // 65535, which matches no case in EditKey.
        EditKey(KeyValue(event.m_x) & 0xFFFF, KeyValue(event.m_y));
        break;
    case UI2D_CODE_DRAG:
    case UI2D_CODE_LEFT_DOWN:
        Press(event.m_x, event.m_y);
        break;
    case UI2D_CODE_LEFT_UP:
    case UI2D_CODE_MOVE:
        Move(event.m_x, event.m_y);
        break;
    default:
        break;
    }
}

void CUITextField::EditKey(int32_t virtualKey, int32_t character)
{
    if (m_state != UI2D_STATE_SELECTED || !m_editable)
        return;
    std::string* row = RowAt(m_caretRow);
    const int32_t length = row ? int32_t(row->size()) : 0;
    // Clicks, row moves and appends can leave the column beyond the current row's end, so it is
    // brought into range before any key uses it.
    m_caretColumn = std::clamp(m_caretColumn, 0, length);
    switch (virtualKey)
    {
    case VK_PRIOR:
        m_caretRow = std::max(m_caretRow - VisibleRows(), m_firstRow);
        return;
    case VK_NEXT:
        m_caretRow = std::min(m_caretRow + VisibleRows(), GetLastRow());
        return;
    case VK_END:
        m_caretColumn = length;
        return;
    case VK_HOME:
        m_caretColumn = 0;
        return;
    case VK_LEFT:
        if (m_caretColumn > 0)
            --m_caretColumn;
        return;
    case VK_UP:
        if (m_caretRow > m_firstRow)
            --m_caretRow;
        return;
    case VK_RIGHT:
        if (m_caretColumn < length)
            ++m_caretColumn;
        return;
    case VK_DOWN:
        if (m_caretRow < GetLastRow())
            ++m_caretRow;
        return;
    case VK_INSERT:
        return;
    // Moving the caret needs only the selected state, but changing text also needs the focus.
    // Deletion stays within the caret's row and does not join it to a neighbour.
    case VK_DELETE:
        if (m_focused && row && m_caretColumn < length)
            row->erase(size_t(m_caretColumn), 1);
        return;
    case VK_BACK:
        if (m_focused && row && m_caretColumn > 0)
        {
            row->erase(size_t(m_caretColumn - 1), 1);
            --m_caretColumn;
        }
        return;
    // Enter never inserts a line break; it either submits the field or does nothing.
    case VK_RETURN:
        if (m_focused && m_submitOnEnter)
            SetState(UI2D_STATE_ENTERED);
        return;
    default:
        break;
    }
    // The limits also keep the character within what isalpha, isdigit and toupper accept.
    if (!m_focused || !row || character <= 0 || character > 255)
        return;
    if (character == ' ' && m_caretColumn == 0)
        return;
    // The limit applies to the caret's row, not to the whole field.
    if (m_maxLength > 0 && length >= m_maxLength)
        return;
    const bool alpha = std::isalpha(character) != 0, digit = std::isdigit(character) != 0;
    // The first rule set wins: alphanumeric, then identifier, then digits. With both identifier
    // and digits set, "a" and "_" are still accepted.
    if (m_alphanumericOnly ? !(alpha || digit)
                           : m_identifierOnly ? !(alpha || digit || character == '_')
                                              : m_digitsOnly && !digit)
        return;
    const char c = char(m_keepCase ? character : std::toupper(character));
    // Typed characters go straight into the row without AppendText's wrapping, so a row can grow
    // wider than the field; Draw then shifts it to keep the caret in view.
    row->insert(size_t(m_caretColumn), 1, c);
    ++m_caretColumn;
}
