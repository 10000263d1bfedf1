// The 2-D text field with a font of fixed 8-pixel characters and 16-pixel lines: wrapping by the
// font's break search, rows dropping off the top with their numbers kept, the typewriter reveal,
// the automatic line breaks, scrolling, what is drawn where, the pointer state tables and editing.
#include "TestFont2D.h"
#include "app/InputEvent.h"
#include "ui/UITextField2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace uitest;

namespace
{

// Exercises CUITextField by feeding it text, time and input events, then comparing its public
// fields, its stored rows and the draw calls the font recorded. Field() builds the field under
// test, Send() passes events to it, and DrawnTexts() renders it into the font's record, which
// tests then read for texts and positions. Rows have running numbers that survive the dropping of
// old rows, and scroll is counted in pixels from row 0, so many expected values mix row numbers
// with multiples of the line height. Update() takes milliseconds, while rates, speeds and
// intervals are per second or in seconds.
constexpr int32_t LINE = GLYPH_HEIGHT;
using FixedFont = TestFont2D;

class UITextField2DTest : public ::testing::Test
{
protected:
    // 10 characters wide, three rows high.
    CUITextField& Field(int32_t maxRows = 10)
    {
        // The rectangle's right and bottom are inclusive: 0 to 79 is 80 pixels, or 10 characters
        // of 8, and 0 to 47 is 48 pixels, or 3 lines of 16. Assigning a new field destroys the
        // previous one, so a reference from an earlier Field() call must not be used after the
        // next call.
        m_field = std::make_unique<CUITextField>(5, &m_font, nullptr, CUIRect{0, 0, 79, 47}, true);
        // The constructor leaves the limit at one row, so the limit a test wants has to be set
        // here.
        m_field->Reset(maxRows);
        return *m_field;
    }
    // GetRow counts from the oldest row still kept and returns null past the last one, which ends
    // the loop. The strings keep their line break, so a finished row reads "one\n".
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (int32_t i = 0; m_field->GetRow(i); ++i)
            rows.push_back(m_field->GetRow(i));
        return rows;
    }
    // Clearing the record first leaves just this draw's calls in it. Some tests ignore the
    // returned texts and call this to refresh m_drawn before checking positions. Drawn texts lack
    // the line break, and a row holding nothing else produces no call.
    std::vector<std::string> DrawnTexts()
    {
        m_font.m_drawn.clear();
        CDrawSurface surface;
        m_field->Draw(surface, 0, 0);
        std::vector<std::string> texts;
        for (const auto& d : m_font.m_drawn)
            texts.push_back(d.text);
        return texts;
    }
    void Send(int32_t code, float x, float y)
    {
        CInputEvent event;
        event.m_code = code;
        event.m_x = x;
        event.m_y = y;
        m_field->HandleInput(event);
    }
    // A key event has code 0, with the virtual key in x and the character in y. The cast through
    // uint8_t keeps characters above 127 from turning negative where char is signed.
    void Key(int32_t virtualKey, char character = 0) { Send(0, float(virtualKey), float(uint8_t(character))); }
    // Sends the upper-case code as the key and the character as written: 'a' becomes key 65 with
    // character 97. Avoid '!' to '(' as well as '-' and '.' here, because their codes 33 to 40, 45
    // and 46 are those of the editing keys.
    void Type(const char* text)
    {
        for (const char* c = text; *c; ++c)
            Key(std::toupper(uint8_t(*c)), *c);
    }

    // Declared before m_field, which holds a pointer to it: members are destroyed in reverse
    // order, so the font outlives the field.
    FixedFont m_font;
    std::unique_ptr<CUITextField> m_field;
};

TEST_F(UITextField2DTest, ConstructionDefaults)
{
    CUITextField field(3, &m_font, nullptr, CUIRect{1, 2, 3, 4}, false);
    EXPECT_EQ(field.m_id, 3);
    EXPECT_EQ(field.m_state, UI2D_STATE_NORMAL);
    EXPECT_FALSE(field.m_focused);
    EXPECT_EQ(field.GetRowCount(), 1);
    EXPECT_STREQ(field.GetRow(0), "");
    EXPECT_EQ(field.GetRow(1), nullptr);
    EXPECT_EQ(field.GetRow(-1), nullptr);
    EXPECT_EQ(field.m_maxRows, 1);
    EXPECT_EQ(field.m_lineHeight, LINE);
    EXPECT_TRUE(field.m_smoothScroll);
    EXPECT_TRUE(field.m_editable);
    EXPECT_TRUE(field.m_keepCaretVisible);
    EXPECT_FALSE(field.m_keepCase);
    // A negative rate with interval 0 means no typewriter effect, so appended text shows at once.
    EXPECT_FLOAT_EQ(field.m_revealRate, -1.0f);
    EXPECT_FLOAT_EQ(field.m_revealInterval, 0.0f);
    CUITextField noFont(3, nullptr, nullptr, CUIRect{}, false);
    EXPECT_EQ(noFont.m_lineHeight, 1) << "at least 1";
}

TEST_F(UITextField2DTest, LongTextWrapsIntoRowsThatFitAndLineBreaksEndRows)
{
    // A space at a break stays on the row it ends: "the quick " is exactly 10 characters. A word
    // with no space is cut at the width, so 25 letters give rows of 10, 10 and 5. A trailing line
    // break opens an empty row.
    const struct
    {
        const char* text;
        bool noWrap;
        std::vector<std::string> rows;
    } cases[] = {
        {"the quick brown fox jumps over", false, {"the quick ", "brown fox ", "jumps over"}},
        {"abcdefghijklmnopqrstuvwxy", false, {"abcdefghij", "klmnopqrst", "uvwxy"}},
        {"one\ntwo\n", false, {"one\n", "two\n", ""}},
        {"the quick brown fox jumps over", true, {"the quick brown fox jumps over"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        CUITextField& field = Field();
        field.m_noWrap = c.noWrap;
        field.AppendText(c.text);
        EXPECT_EQ(Rows(), c.rows);
        for (const std::string& row : Rows())
            EXPECT_LE(m_font.GetTextWidth(row.c_str(), -1, false), c.noWrap ? 1024 : 80);
        EXPECT_EQ(field.m_caretRow, field.GetLastRow());
        EXPECT_EQ(field.m_caretColumn, int32_t(c.rows.back().size()));
    }
    CUITextField& field = Field();
    field.AppendText("abc");
    field.AppendText(nullptr);
    field.AppendText("def");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"abcdef"})) << "appended to the last row, no break added";
    field.AppendLine("gh");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"abcdefgh\n", ""}));
}

TEST_F(UITextField2DTest, RowsBeyondMaxRowsDropOffTheTopAndKeepTheirNumbers)
{
    // Six rows go into a limit of four, so rows 0 and 1 drop out and "f" keeps number 5.
    // Everything being revealed is expressed as the row after the last, 6.
    CUITextField& field = Field(4);
    field.AppendText("a\nb\nc\nd\ne\nf");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"c\n", "d\n", "e\n", "f"}));
    EXPECT_EQ(field.m_firstRow, 2);
    EXPECT_EQ(field.m_caretRow, 5) << "a row number, not an index";
    EXPECT_EQ(field.m_caretColumn, 1);
    EXPECT_EQ(field.m_revealRow, 6) << "shown at once: everything revealed";
    EXPECT_GE(field.m_scroll, 2.0f * LINE);

    // Clearing keeps the numbering.
    field.Reset(4);
    EXPECT_EQ(Rows(), (std::vector<std::string>{""}));
    EXPECT_EQ(field.m_firstRow, 2);
    EXPECT_EQ(field.m_caretRow, 2);
    // Scroll still counts the dropped rows, so the top of row 2 lies at 2 x 16 = 32.
    EXPECT_FLOAT_EQ(field.m_scroll, 2.0f * LINE);
    field.AppendText("x");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"x"}));
    EXPECT_EQ(field.m_caretRow, 2);

    // A reveal position above the new first row moves to it.
    CUITextField& typed = Field(2);
    typed.SetRevealRate(1.0f);
    // No Update has run, so the reveal still stood at row 0 when rows 0 and 1 were dropped.
    typed.AppendText("a\nb\nc\nd");
    EXPECT_EQ(typed.m_firstRow, 2);
    EXPECT_EQ(typed.m_revealRow, 2);
    EXPECT_EQ(typed.m_revealColumn, 0);
}

TEST_F(UITextField2DTest, TheRevealTypesSixteenCharactersASecondUnderAnyTickLengths)
{
    // Each list adds up to 500 ms, which at 16 characters a second is 8 characters. A tick of 62.5
    // ms is exactly one character's interval.
    const std::vector<std::vector<float>> ticks = {{500.0f}, {125.0f, 125.0f, 125.0f, 125.0f},
                                                   {62.5f, 62.5f, 62.5f, 62.5f, 62.5f, 62.5f, 62.5f, 62.5f},
                                                   {250.0f, 250.0f}};
    for (const auto& lengths : ticks)
    {
        SCOPED_TRACE(lengths.size());
        CUITextField& field = Field();
        // The rate has to be set before the text is appended, since without one the text is
        // revealed immediately.
        field.SetRevealRate(16.0f);
        EXPECT_FLOAT_EQ(field.m_revealInterval, 1.0f / 16.0f);
        field.AppendText("abcdefghij");
        EXPECT_EQ(field.m_revealRow, 0);
        for (float ms : lengths)
            field.Update(ms);
        EXPECT_EQ(field.m_revealRow, 0);
        EXPECT_EQ(field.m_revealColumn, 8);
        EXPECT_EQ(DrawnTexts(), (std::vector<std::string>{"abcdefgh"}));
    }

    // Reaching a row's end moves on to the next row in the same step.
    CUITextField& field = Field();
    field.SetRevealRate(16.0f);
    field.AppendText("abc\ndefgh");
    // Of the 8 steps, "abc" and its line break use 4, which leaves 4 for "defg".
    field.Update(500.0f);
    EXPECT_EQ(field.m_revealRow, 1);
    EXPECT_EQ(field.m_revealColumn, 4);
    EXPECT_EQ(DrawnTexts(), (std::vector<std::string>{"abc", "defg"}));
    field.Update(500.0f);
    EXPECT_TRUE(field.IsAllRevealed());
    // One character was left for a step worth eight; the unused time is dropped, so it cannot
    // speed up text appended later.
    EXPECT_FLOAT_EQ(field.m_revealCarry, 0.0f);
    EXPECT_EQ(DrawnTexts(), (std::vector<std::string>{"abc", "defgh"}));

    // Without a rate everything shows at once.
    field.SetRevealRate(0.0f);
    field.AppendText("ij");
    EXPECT_TRUE(field.IsAllRevealed());
}

TEST_F(UITextField2DTest, AutomaticLineBreaksPushTheTextUpEveryInterval)
{
    CUITextField& field = Field(4);
    field.m_autoNewlineInterval = 2.0f;
    field.AppendText("hello\n");
    // Eight ticks of 250 ms make exactly 2.0 seconds, which is not yet past the interval; the
    // ninth tick is.
    for (int i = 0; i < 8; ++i)
        field.Update(250.0f);
    EXPECT_EQ(field.GetRowCount(), 2) << "not before the interval is exceeded";
    field.Update(250.0f);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"hello\n", "\n", ""}));
    for (int i = 0; i < 9; ++i)
        field.Update(250.0f);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"hello\n", "\n", "\n", ""})) << "two empty rows below it";
    for (int i = 0; i < 9; ++i)
        field.Update(250.0f);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"\n", "\n", "\n", ""})) << "the oldest dropped out";
    EXPECT_EQ(field.m_firstRow, 1);

    // New text restarts the interval.
    field.Update(1500.0f);
    field.AppendText("x");
    field.Update(1500.0f);
    EXPECT_EQ(field.GetRowCount(), 4);
    EXPECT_STREQ(field.GetRow(3), "x");
}

TEST_F(UITextField2DTest, ScrollingIsClampedToTheRowsAndFollowsTheReveal)
{
    CUITextField& field = Field();
    field.AppendText("a\nb\nc");
    // At 16 pixels a second, 500 ms moves the view by 8 pixels, half a line.
    field.m_scrollSpeed = 16.0f;
    field.Update(500.0f);
    EXPECT_FLOAT_EQ(field.m_scroll, 8.0f);
    field.Update(10000.0f);
    EXPECT_FLOAT_EQ(field.m_scroll, 3.0f * LINE) << "at most (first row + rows) lines";
    field.m_scrollSpeed = -16.0f;
    field.Update(10000.0f);
    EXPECT_FLOAT_EQ(field.m_scroll, 0.0f);

    // Without a speed and with a rate the view keeps the row being typed at the bottom.
    CUITextField& typed = Field();
    // One character per millisecond, with line breaks counted: after 1 + 4 ms five characters are
    // out, "a\nb\nc", so the reveal is in row 2.
    typed.SetRevealRate(1000.0f);
    typed.AppendText("a\nb\nc\nd\ne\nf");
    typed.Update(1.0f);
    EXPECT_EQ(typed.m_revealRow, 0);
    EXPECT_FLOAT_EQ(typed.m_scroll, 0.0f) << "16 x 2 - 48, clamped";
    typed.Update(4.0f);
    EXPECT_EQ(typed.m_revealRow, 2);
    EXPECT_FLOAT_EQ(typed.m_scroll, 16.0f) << "16 x 4 - 48";
    typed.Update(1000.0f);
    // The target is 16 x (row + 2) - 48, leaving one line free below the typed row. For the last
    // row, 5, that is 64, so the view starts at row 4 and shows "e" and "f".
    EXPECT_FLOAT_EQ(typed.m_scroll, 16.0f * 7 - 48) << "follows up to the last row";
    EXPECT_EQ(DrawnTexts(), (std::vector<std::string>{"e", "f"}));

    // Without a speed or a rate the view stays.
    CUITextField& still = Field();
    // Four rows stay within the limit of ten, so nothing drops off the top and the append has no
    // reason to move the scroll.
    still.m_scroll = 10.0f;
    still.AppendText("a\nb\nc\nd");
    still.Update(1000.0f);
    EXPECT_FLOAT_EQ(still.m_scroll, 10.0f);
}

TEST_F(UITextField2DTest, DrawingPlacesRowsByAlignmentAndSmoothOffset)
{
    CUITextField& field = Field();
    field.m_rect = CUIRect{10, 20, 89, 67};
    field.AppendText("abcd\n\nxy\nlast");
    // Draw adds its offset (5, 7) to the rectangle, giving origin (15, 27). "abcd" is 32 pixels
    // wide, so 80 - 32 = 48 are spare: 24 to the left when centred, 48 when right-aligned. The
    // empty second row draws nothing but keeps its line. Scroll 20 is one whole line plus 4
    // pixels, and smooth scrolling shifts the rows up by those 4 while the other mode ignores
    // them.
    const struct
    {
        int32_t alignment;
        bool smooth;
        float scroll;
        std::vector<std::vector<int32_t>> at; // x, y per drawn row
        std::vector<std::string> texts;
    } cases[] = {
        // One row more than fits is drawn (clipped by the font), for a partly scrolled view.
        {0, true, 0.0f, {{15, 27}, {15, 59}, {15, 75}}, {"abcd", "xy", "last"}},
        {1, true, 0.0f, {{15 + 24, 27}, {15 + 32, 59}, {15 + 24, 75}}, {"abcd", "xy", "last"}},
        {2, true, 0.0f, {{15 + 48, 27}, {15 + 64, 59}, {15 + 48, 75}}, {"abcd", "xy", "last"}},
        {0, true, 20.0f, {{15, 27 + 16 - 4}, {15, 27 + 32 - 4}}, {"xy", "last"}},
        {0, false, 20.0f, {{15, 27 + 16}, {15, 27 + 32}}, {"xy", "last"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.alignment * 100 + int(c.scroll));
        field.m_alignment = c.alignment;
        field.m_smoothScroll = c.smooth;
        field.m_scroll = c.scroll;
        m_font.m_drawn.clear();
        CDrawSurface surface;
        field.Draw(surface, 5, 7);
        ASSERT_EQ(m_font.m_drawn.size(), c.texts.size());
        for (size_t i = 0; i < c.texts.size(); ++i)
        {
            EXPECT_EQ(m_font.m_drawn[i].text, c.texts[i]);
            EXPECT_EQ(m_font.m_drawn[i].x, c.at[i][0]);
            EXPECT_EQ(m_font.m_drawn[i].y, c.at[i][1]);
            EXPECT_EQ(std::vector<int32_t>(m_font.m_drawn[i].clip, m_font.m_drawn[i].clip + 4),
                      (std::vector<int32_t>{15, 27, 94, 74}));
        }
    }
    field.SetState(UI2D_STATE_HIDDEN);
    EXPECT_TRUE(DrawnTexts().empty());
}

TEST_F(UITextField2DTest, TheCaretIsDrawnWhenSelectedAndFocusedAndKeptInView)
{
    CUITextField& field = Field();
    field.AppendText("abc");
    EXPECT_EQ(DrawnTexts(), (std::vector<std::string>{"abc"}));
    field.SetState(UI2D_STATE_SELECTED);
    EXPECT_EQ(DrawnTexts(), (std::vector<std::string>{"abc"})) << "not focused";
    field.SetFocused(true);
    DrawnTexts();
    ASSERT_EQ(m_font.m_drawn.size(), 2u);
    EXPECT_EQ(m_font.m_drawn[1].text, "_");
    // Three characters of 8 pixels precede the caret.
    EXPECT_EQ(m_font.m_drawn[1].x, 24);
    EXPECT_EQ(m_font.m_drawn[1].y, 0);

    // A row wider than the field (no wrap) shifts so that the caret stays inside.
    CUITextField& wide = Field();
    wide.m_noWrap = true;
    wide.AppendText("abcdefghijklmno");
    wide.SetState(UI2D_STATE_SELECTED);
    wide.SetFocused(true);
    DrawnTexts();
    ASSERT_EQ(m_font.m_drawn.size(), 2u);
    // Fifteen characters take 120 pixels, so the row starts at -40 and its end, where the caret
    // sits, falls at 80.
    EXPECT_EQ(m_font.m_drawn[0].x, 80 - 15 * GLYPH_WIDTH);
    EXPECT_EQ(m_font.m_drawn[1].x, 80);
    wide.m_keepCaretVisible = false;
    DrawnTexts();
    EXPECT_EQ(m_font.m_drawn[0].x, 0);
}

TEST_F(UITextField2DTest, PressAndMoveStateTables)
{
    const int32_t press = UI2D_CODE_LEFT_DOWN, drag = UI2D_CODE_DRAG, move = UI2D_CODE_MOVE,
                  up = UI2D_CODE_LEFT_UP;
    // Read each entry as state, event, pointer inside or not, and resulting state: a press inside
    // takes 1 to 3, and a press outside takes 3 back to 1. The last entry sends a code that no
    // other entry uses and expects no change.
    const struct
    {
        int32_t from, code;
        bool inside;
        int32_t to;
    } rows[] = {
        {1, press, true, 3},  {1, press, false, 1}, {2, press, true, 5},  {2, drag, false, 1},
        {3, press, false, 1}, {3, press, true, 3},  {4, press, true, 1},  {4, drag, false, 1},
        {5, press, false, 1}, {5, press, true, 5},  {7, press, true, 7},  {1, move, true, 2},
        {1, up, false, 1},    {2, move, false, 1},  {2, up, true, 2},     {3, move, true, 5},
        {3, up, false, 1},    {5, move, false, 5},  {0, move, true, 0},   {1, 0x7FFFFFFE, true, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.from) + " " + std::to_string(row.code) + " " + std::to_string(row.inside));
        // A new field for each entry keeps state from carrying over.
        CUITextField& field = Field();
        field.SetState(row.from);
        if (row.inside)
            Send(row.code, 79.0f, 47.0f); // borders count as inside
        else
            Send(row.code, 80.0f, 10.0f);
        EXPECT_EQ(field.m_state, row.to);
    }

    // A press inside puts the caret on the row under the point, when that row exists.
    CUITextField& field = Field(2);
    field.AppendText("a\nb\nc");
    ASSERT_EQ(field.m_firstRow, 1);
    // The row hit is (scroll + y) / 16: 18 gives row 1, 56 gives row 3 and 33 gives row 2. Rows 1
    // and 2 are the ones kept, so a press on row 3 leaves the caret alone.
    field.m_scroll = 16.0f;
    Send(press, 5.0f, 2.0f);
    EXPECT_EQ(field.m_caretRow, 1);
    Send(press, 5.0f, 40.0f);
    EXPECT_EQ(field.m_caretRow, 1) << "row 3 does not exist";
    Send(press, 5.0f, 17.0f);
    EXPECT_EQ(field.m_caretRow, 2);
}

TEST_F(UITextField2DTest, EditingWithCaseFiltersAndLimits)
{
    // Where several filters are set, alphanumeric beats identifier, so '_' is refused, and
    // identifier beats digits, so letters pass. A maximum length of 0 means no limit. A space is
    // refused at the start of the row but accepted in "ab c1_".
    const struct
    {
        const char* name;
        bool keepCase, digits, alnum, ident;
        int32_t maxLength;
        const char* typed;
        const char* result;
    } cases[] = {
        {"upper case", false, false, false, false, 0, "ab c1_", "AB C1_"},
        {"keep case", true, false, false, false, 0, "ab c1_", "ab c1_"},
        {"digits only", false, true, false, false, 0, "a1b2 3", "123"},
        {"alphanumeric", true, false, true, true, 0, "a_1 b", "a1b"},
        {"identifier", true, true, false, true, 0, "a_1 b", "a_1b"},
        {"max length", false, false, false, false, 3, "abcdef", "ABC"},
        {"no leading space", false, false, false, false, 0, " x", "X"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CUITextField& field = Field();
        field.m_keepCase = c.keepCase;
        field.m_digitsOnly = c.digits;
        field.m_alphanumericOnly = c.alnum;
        field.m_identifierOnly = c.ident;
        field.m_maxLength = c.maxLength;
        field.SetFocused(true);
        Type(c.typed);
        EXPECT_STREQ(field.GetRow(0), "") << "only a selected field takes keys";
        field.SetState(UI2D_STATE_SELECTED);
        Type(c.typed);
        EXPECT_STREQ(field.GetRow(0), c.result);
        // Refused characters must not move the caret either.
        EXPECT_EQ(field.m_caretColumn, int32_t(std::strlen(c.result)));
    }
}

TEST_F(UITextField2DTest, EditingKeysMoveTheCaretAndChangeTheRow)
{
    // Eight rows hold all five lines without dropping, so row numbers and GetRow indices agree
    // throughout this test.
    CUITextField& field = Field(8);
    field.AppendText("abcd\nefgh\nij\nkl\nmn");
    field.SetState(UI2D_STATE_SELECTED);
    field.SetFocused(true);
    EXPECT_EQ(field.m_caretRow, 4);
    Key(33); // page up by the three visible rows
    EXPECT_EQ(field.m_caretRow, 1);
    Key(33);
    EXPECT_EQ(field.m_caretRow, 0);
    Key(34);
    EXPECT_EQ(field.m_caretRow, 3);
    Key(34);
    EXPECT_EQ(field.m_caretRow, 4) << "not below the last row";
    // Five presses for four rows check that the caret stops at row 0.
    Key(38);
    Key(38);
    Key(38);
    Key(38);
    Key(38);
    EXPECT_EQ(field.m_caretRow, 0);
    Key(40);
    EXPECT_EQ(field.m_caretRow, 1);
    Key(36);
    EXPECT_EQ(field.m_caretColumn, 0);
    Key(37);
    EXPECT_EQ(field.m_caretColumn, 0);
    Key(39);
    Key(39);
    EXPECT_EQ(field.m_caretColumn, 2);
    Key(46); // delete the character after the caret
    EXPECT_STREQ(field.GetRow(1), "efh\n");
    Key(8); // backspace
    EXPECT_STREQ(field.GetRow(1), "eh\n");
    EXPECT_EQ(field.m_caretColumn, 1);
    Key(35);
    // The end column counts the stored line break: 'e', 'h' and '\n' make 3. Moving right from
    // there does not go on to the next row.
    EXPECT_EQ(field.m_caretColumn, 3);
    Key(39);
    EXPECT_EQ(field.m_caretColumn, 3);
    // The character 'x' is sent along to show that the key code decides and nothing is inserted.
    Key(45, 'x'); // insert does nothing
    EXPECT_STREQ(field.GetRow(1), "eh\n");
    Key(13);
    EXPECT_EQ(field.m_state, UI2D_STATE_SELECTED) << "enter submits only when asked";
    field.m_submitOnEnter = true;
    field.SetFocused(false);
    Key(8);
    Key(13);
    EXPECT_STREQ(field.GetRow(1), "eh\n") << "unfocused: no change";
    EXPECT_EQ(field.m_state, UI2D_STATE_SELECTED);
    field.SetFocused(true);
    Key(13);
    EXPECT_EQ(field.m_state, UI2D_STATE_ENTERED);
    // The id 5 is the one Field() passes to the constructor.
    EXPECT_EQ(field.GetIDIfInState(UI2D_STATE_ENTERED), 5);

    // Not editable: keys do nothing.
    CUITextField& fixed = Field();
    fixed.m_editable = false;
    fixed.SetState(UI2D_STATE_SELECTED);
    fixed.SetFocused(true);
    Type("abc");
    EXPECT_STREQ(fixed.GetRow(0), "");
    // Hostile key values name no key.
    Send(0, 1e30f, -5.0f);
    Send(0, std::nanf(""), std::nanf(""));
    EXPECT_STREQ(fixed.GetRow(0), "");
}

} // namespace
