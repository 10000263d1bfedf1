// The 3-D text field: its property text, appending with and without wrap, trimming, line colours and
// the highlight, layout positions and the editing shift, scrolling without glyph layout, picking the
// caret, keyboard editing and its filters, the caret blink, and the guarded line operations.
#include "TextFieldKit.h"

#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "core/DebugSwitches.h"
#include "support/LineRecorder.h"

#include <cmath>

using namespace fieldtest;
using namespace uitest;

namespace
{

class TextFieldTest : public FieldWorldTest
{
};

struct InitCase
{
    const char* text;
    float height; // box height (width 8)
    int32_t visible;
    int32_t maximum;
    float lineHeight;
    int32_t justification;
    std::vector<std::string> lines;
};

TEST_F(TextFieldTest, InitReadsTheLineKeysInOrder)
{
    const InitCase cases[] = {
        {"type=text_field, ID=Field", 4.0f, 1, 1, 4.0f, TEXT_JUSTIFY_LEFT, {""}},
        {"type=text_field, ID=Field, num_lines=4", 4.0f, 4, 4, 1.0f, TEXT_JUSTIFY_LEFT, {""}},
        {"type=text_field, ID=Field, num_lines=0", 4.0f, 1, 1, 4.0f, TEXT_JUSTIFY_LEFT, {""}},
        {"type=text_field, ID=Field, num_lines=-3", 4.0f, 1, 1, 4.0f, TEXT_JUSTIFY_LEFT, {""}},
        // "num_lines" wins over "font_height".
        {"type=text_field, ID=Field, font_height=0.5, num_lines=2", 4.0f, 2, 2, 2.0f, TEXT_JUSTIFY_LEFT, {""}},
        {"type=text_field, ID=Field, font_height=1.5", 4.0f, 2, 2, 1.5f, TEXT_JUSTIFY_LEFT, {""}},
        // A box lower than one line holds no visible line, so no line is kept beyond the one that
        // always stays.
        {"type=text_field, ID=Field, font_height=5", 4.0f, 0, 0, 5.0f, TEXT_JUSTIFY_LEFT, {""}},
        {"type=text_field, ID=Field, font_height=0, num_lines=x", 4.0f, 1, 1, 4.0f, TEXT_JUSTIFY_LEFT, {""}},
        {"type=text_field, ID=Field, font_height=-2", 4.0f, 1, 1, 4.0f, TEXT_JUSTIFY_LEFT, {""}},
        {"type=text_field, ID=Field, num_lines=2, max_lines=5", 4.0f, 2, 5, 2.0f, TEXT_JUSTIFY_LEFT, {""}},
        {"type=text_field, ID=Field, num_lines=2, max_lines=0", 4.0f, 2, 2, 2.0f, TEXT_JUSTIFY_LEFT, {""}},
        {"type=text_field, ID=Field, justification=Centered", 4.0f, 1, 1, 4.0f, TEXT_JUSTIFY_CENTERED, {""}},
        {"type=text_field, ID=Field, justification=RIGHT", 4.0f, 1, 1, 4.0f, TEXT_JUSTIFY_RIGHT, {""}},
        {"type=text_field, ID=Field, justification=middle", 4.0f, 1, 1, 4.0f, TEXT_JUSTIFY_LEFT, {""}},
        {"type=text_field, ID=Field, num_lines=3, default_text=\"ab\ncd\"", 3.0f, 3, 3, 1.0f, TEXT_JUSTIFY_LEFT,
         {"ab", "cd"}},
        {"type=text_field, ID=Field, num_lines=1, default_text=<x\ny>", 3.0f, 1, 1, 3.0f, TEXT_JUSTIFY_LEFT, {"y"}},
    };
    for (const InitCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        C3DUITextField* field = Field(c.text, 8.0f, c.height);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetVisibleLineCount(), c.visible);
        EXPECT_EQ(field->m_maxLines, c.maximum);
        EXPECT_FLOAT_EQ(field->GetLineHeight(), c.lineHeight);
        EXPECT_EQ(field->m_justification, c.justification);
        EXPECT_EQ(Lines(*field), c.lines);
        EXPECT_EQ(field->GetCurrentLine(), int32_t(c.lines.size()) - 1);
    }
}

TEST_F(TextFieldTest, InitReadsFlagsColoursAndTheFont)
{
    ASSERT_TRUE(WriteTestFont("DejaVu Serif", true, true));
    C3DUITextField* plain = Field("type=text_field, ID=Field");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->GetTypeName(), "Text Field");
    ASSERT_NE(plain->GetTemplate()->GetFont(), nullptr);
    EXPECT_STREQ(plain->GetTemplate()->GetFont()->GetFace(), TEXT_FIELD_DEFAULT_FACE);
    EXPECT_FALSE(plain->m_inputEnabled);
    EXPECT_FALSE(plain->m_highlight);
    EXPECT_FALSE(plain->GetTemplate()->IsShadowEnabled());
    EXPECT_FALSE(plain->m_sortedDrawing || plain->m_wrapText || plain->m_growable || plain->m_noLeadingSpace);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(plain->GetTextColor()[i], 1.0f);
    // The field never hides nodes with its state and leaves the node's visibility to the container.
    EXPECT_FALSE(plain->m_hideWithState);
    EXPECT_FALSE(plain->m_keepsOwnVisibility);

    C3DUITextField* field =
        Field("type=text_field, ID=Field, Type_Face=DejaVu Serif, bold, italic, dynamic_sort, growable, editable, "
              "nlws, wrap_text, hscale=0.5, color=<255, 0, 0>, highlight_color=<0, 255, 0, 128>, shadow, num_lines=2");
    ASSERT_NE(field, nullptr);
    const CTextureFont* font = field->GetTemplate()->GetFont();
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->GetFace(), "DejaVu Serif");
    EXPECT_TRUE(field->m_sortedDrawing && field->m_growable && field->m_inputEnabled && field->m_noLeadingSpace &&
                field->m_wrapText);
    EXPECT_FLOAT_EQ(field->m_horizontalScale, 0.5f);
    // The scale sits on the template's Y axis only.
    const CXForm& layout = field->GetTemplate()->GetLayoutTransform();
    EXPECT_FLOAT_EQ(layout.m_orientation.m_rows[0].Length(), 1.0f);
    EXPECT_FLOAT_EQ(layout.m_orientation.m_rows[1].Length(), 0.5f);
    EXPECT_FLOAT_EQ(layout.m_orientation.m_rows[2].Length(), 1.0f);
    EXPECT_TRUE(field->m_highlight);
    EXPECT_TRUE(field->GetTemplate()->IsShadowEnabled());
    // The shadow without "shadow_color" is opaque white.
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(field->GetTemplate()->GetShadowColor()[i], 1.0f);
    EXPECT_FLOAT_EQ(field->GetTemplate()->GetShadowAlpha(), 1.0f);
    EXPECT_FLOAT_EQ(field->GetTemplate()->GetHeight(), 2.0f);
    // The clip box is the box face: left y0, top z1, right y1, bottom z0.
    const float* clip = field->GetTemplate()->GetClipBox();
    EXPECT_FLOAT_EQ(clip[0], -4.0f);
    EXPECT_FLOAT_EQ(clip[1], 2.0f);
    EXPECT_FLOAT_EQ(clip[2], 4.0f);
    EXPECT_FLOAT_EQ(clip[3], -2.0f);
}

TEST_F(TextFieldTest, ColourListsFillMissingNumbersWith255)
{
    C3DUITextField* field = Field("type=text_field, ID=Field, color=51, highlight_color=\"0,0\", "
                                  "shadow_color=<102, 0, 51, 0>, shadow");
    ASSERT_NE(field, nullptr);
    const float* text = field->GetTextColor();
    EXPECT_FLOAT_EQ(text[0], 0.2f);
    EXPECT_FLOAT_EQ(text[1], 1.0f);
    EXPECT_FLOAT_EQ(text[2], 1.0f);
    EXPECT_FLOAT_EQ(text[3], 1.0f);
    EXPECT_FLOAT_EQ(field->m_highlightColor[0], 0.0f);
    EXPECT_FLOAT_EQ(field->m_highlightColor[1], 0.0f);
    EXPECT_FLOAT_EQ(field->m_highlightColor[2], 1.0f);
    EXPECT_FLOAT_EQ(field->m_highlightColor[3], 1.0f);
    EXPECT_FLOAT_EQ(field->GetTemplate()->GetShadowColor()[0], 0.4f);
    EXPECT_FLOAT_EQ(field->GetTemplate()->GetShadowColor()[2], 0.2f);
    EXPECT_FLOAT_EQ(field->GetTemplate()->GetShadowAlpha(), 0.0f);
}

TEST_F(TextFieldTest, AFieldOffABoxAttachPointKeepsAnEmptyBox)
{
    UIMeshDesc desc;
    LookFromFront(desc);
    UIMeshNode node;
    node.m_name = "FieldNode";
    node.m_texts = {"type=text_field, ID=Field, num_lines=3, max_lines=7, default_text=hello"};
    desc.m_nodes.push_back(node);
    Tree& tree = MakeTree(desc);
    auto* field = dynamic_cast<C3DUITextField*>(tree.m_root.FindElementDeep("Field"));
    ASSERT_NE(field, nullptr);
    EXPECT_FLOAT_EQ(field->GetBoxWidth(), 0.0f);
    EXPECT_FLOAT_EQ(field->GetBoxHeight(), 0.0f);
    EXPECT_EQ(field->GetVisibleLineCount(), 1);
    EXPECT_EQ(field->m_maxLines, 1);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{""}));
    // It still works as a list of lines and picks nothing.
    field->AppendText("ab", true);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"ab"}));
    EXPECT_FALSE(field->HitTest(400, 300));
}

TEST_F(TextFieldTest, NewlinesStartLinesAndTheMaximumDropsTheOldest)
{
    C3DUITextField* field = Field("type=text_field, ID=Field, num_lines=3");
    ASSERT_NE(field, nullptr);
    field->AppendText("a\nb\nc", true);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(field->GetCurrentLine(), 2);
    EXPECT_EQ(field->m_caretColumn, 1);

    field->ResetLines(2);
    field->AppendText("a\nb\nc", true);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(field->GetCurrentLine(), 1);
    EXPECT_EQ(field->GetLineStringCount(), 2);
    EXPECT_STREQ(field->GetLineString(0)->GetText(), "b");

    // Appending continues the last line; a trailing newline leaves an empty last line.
    field->ResetLines(5);
    field->AppendText("ab", false);
    field->AppendText("c\n", true);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"abc", ""}));
    field->AppendText(nullptr, true);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"abc", ""}));
    // AppendLine starts a new line only after a non-empty one.
    field->AppendLine("d");
    field->AppendLine("e");
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"abc", "d", "e"}));

    // Growable raises the maximum instead.
    field->ResetLines(1);
    field->m_growable = true;
    field->AppendText("1\n2\n3\n4", true);
    EXPECT_EQ(field->GetLineCount(), 4);
    EXPECT_EQ(field->m_maxLines, 4);
}

TEST_F(TextFieldTest, WrapBreaksBeforeTheWordThatReachesTheEdge)
{
    // 8 characters fit a box 4 wide with lines 1 high.
    C3DUITextField* field = Field("type=text_field, ID=Field, wrap_text, num_lines=4, max_lines=10", 4.0f, 4.0f);
    ASSERT_NE(field, nullptr);
    field->AppendText("abc defgh ijk", true);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"abc ", "defgh ", "ijk"}));

    // A first word longer than the box stays whole on its line.
    field->ResetLines(10);
    field->AppendText("abcdefghijkl mn", true);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"abcdefghijkl ", "mn"}));

    // Newlines break too, and the newline before a break goes.
    field->ResetLines(10);
    field->AppendText("ab\ncd efg ij", true);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"ab", "cd efg ", "ij"}));

    // The horizontal scale widens what fits: at 0.5 the box holds 16 characters.
    C3DUITextField* narrow =
        Field("type=text_field, ID=Field, wrap_text, hscale=0.5, num_lines=4, max_lines=10", 4.0f, 4.0f);
    ASSERT_NE(narrow, nullptr);
    narrow->AppendText("abc defgh ijk lmnop", true);
    EXPECT_EQ(Lines(*narrow), (std::vector<std::string>{"abc defgh ijk ", "lmnop"}));
}

TEST_F(TextFieldTest, SetLineIntPrintsMoneyWithADollarSign)
{
    C3DUITextField* field = Field("type=text_field, ID=Field, num_lines=2");
    ASSERT_NE(field, nullptr);
    field->AppendText("x\ny", true);
    field->SetLineInt(1500, 0, true);
    EXPECT_STREQ(field->GetLineText(0), "$1500");
    EXPECT_STREQ(field->GetLineString(0)->GetText(), "$1500");
    field->SetLineInt(1500, 1, false);
    EXPECT_STREQ(field->GetLineText(1), "1500");
    field->SetLineInt(-7, 1, false);
    EXPECT_STREQ(field->GetLineText(1), "-7");
    // Outside the lines nothing happens.
    field->SetLineInt(9, 2, false);
    field->SetLineInt(9, -1, false);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"$1500", "-7"}));
}

TEST_F(TextFieldTest, LineColoursSurviveResetLines)
{
    C3DUITextField* field = Field("type=text_field, ID=Field, num_lines=3, color=<0, 0, 255>");
    ASSERT_NE(field, nullptr);
    // Line 2 has no string yet: nothing is recorded.
    field->SetLineColor(2, 0xFF0000);
    EXPECT_TRUE(field->m_lineColors.empty());
    field->AppendText("a\nb\nc", true);
    field->SetLineColor(2, 0xFF0000);
    ASSERT_EQ(field->m_lineColors.size(), 3u);
    EXPECT_EQ(field->m_lineColors[0], 0x0000FFu) << "filled with the template colour";
    EXPECT_EQ(field->m_lineColors[2], 0xFF0000u);
    EXPECT_FLOAT_EQ(field->GetLineString(2)->GetColor()[0], 1.0f);
    field->SetLineColor(-1, 0x00FF00);
    EXPECT_EQ(field->m_lineColors.size(), 3u);

    field->ResetLines(3);
    EXPECT_EQ(field->m_lineColors.size(), 3u);
    field->AppendText("d\ne\nf", true);
    const float* red = field->GetLineString(2)->GetColor();
    EXPECT_FLOAT_EQ(red[0], 1.0f);
    EXPECT_FLOAT_EQ(red[2], 0.0f);
    const float* blue = field->GetLineString(1)->GetColor();
    EXPECT_FLOAT_EQ(blue[0], 0.0f);
    EXPECT_FLOAT_EQ(blue[2], 1.0f);
}

TEST_F(TextFieldTest, TheHighlightFollowsTheCurrentLine)
{
    C3DUITextField* field =
        Field("type=text_field, ID=Field, num_lines=3, color=<0, 0, 255, 128>, highlight_color=<255, 255, 0, 255>");
    ASSERT_NE(field, nullptr);
    field->AppendText("a\nb\nc", true);
    auto isHighlighted = [&](int32_t line) {
        const float* c = field->GetLineString(line)->GetColor();
        return c[0] == 1.0f && c[1] == 1.0f && c[2] == 0.0f && field->GetLineString(line)->GetAlpha() == 1.0f;
    };
    EXPECT_TRUE(isHighlighted(2));
    EXPECT_FALSE(isHighlighted(0));
    field->SetCurrentLine(0);
    EXPECT_TRUE(isHighlighted(0));
    EXPECT_FALSE(isHighlighted(2));
    EXPECT_FLOAT_EQ(field->GetLineString(2)->GetAlpha(), 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(field->GetLineString(2)->GetColor()[2], 1.0f);
    // Lines outside the list are ignored.
    field->SetCurrentLine(3);
    field->SetCurrentLine(-1);
    EXPECT_EQ(field->GetCurrentLine(), 0);
    EXPECT_EQ(field->m_highlightedLine, 0);
}

TEST_F(TextFieldTest, LinesAreJustifiedAndPlacedDownTheBox)
{
    // Box y from -4 to 4, z from -2 to 2, lines 1 high.
    C3DUITextField* field = Field("type=text_field, ID=Field, num_lines=4");
    ASSERT_NE(field, nullptr);
    field->AppendText("abcd\nab", true);
    struct Case
    {
        int32_t justification;
        float left0, left1;
    };
    // "abcd" is 2 wide, "ab" 1 wide in a box 8 wide.
    const Case cases[] = {{TEXT_JUSTIFY_LEFT, 0.0f, 0.0f}, {TEXT_JUSTIFY_CENTERED, 3.0f, 3.5f},
                          {TEXT_JUSTIFY_RIGHT, 6.0f, 7.0f}};
    for (const Case& c : cases)
    {
        field->m_justification = c.justification;
        // A changed justification lays everything out again at the next line's layout.
        field->LayoutLine(0);
        EXPECT_EQ(field->m_laidOutJustification, c.justification);
        const CXForm& line0 = field->GetLineString(0)->GetLayoutTransform();
        const CXForm& line1 = field->GetLineString(1)->GetLayoutTransform();
        EXPECT_FLOAT_EQ(line0.m_position.x, 0.0f);
        EXPECT_FLOAT_EQ(line0.m_position.y, -4.0f + c.left0);
        EXPECT_FLOAT_EQ(line0.m_position.z, 2.0f);
        EXPECT_FLOAT_EQ(line1.m_position.y, -4.0f + c.left1);
        EXPECT_FLOAT_EQ(line1.m_position.z, 1.0f);
    }
    field->m_justification = TEXT_JUSTIFY_LEFT;
    field->SetScrollOffset(-1.0f);
    EXPECT_FLOAT_EQ(field->GetLineString(1)->GetLayoutTransform().m_position.z, 2.0f);
}

TEST_F(TextFieldTest, AnOverflowingLineShiftsWithTheHorizontalScroll)
{
    C3DUITextField* field = Field("type=text_field, ID=Field, num_lines=2", 8.0f, 2.0f);
    ASSERT_NE(field, nullptr);
    // 20 characters: 10 wide in a box 8 wide, overflow 2.
    field->AppendText("abcdefghijklmnopqrst\nab", true);
    EXPECT_FLOAT_EQ(field->m_widestLine, 10.0f);
    struct Case
    {
        int32_t justification;
        float scroll;
        float left0, left1;
    };
    const Case cases[] = {
        {TEXT_JUSTIFY_LEFT, 0.0f, 0.0f, 0.0f},      {TEXT_JUSTIFY_LEFT, 1.0f, -2.0f, -2.0f},
        {TEXT_JUSTIFY_LEFT, 0.5f, -1.0f, -1.0f},    {TEXT_JUSTIFY_CENTERED, 0.0f, 0.0f, 4.5f},
        {TEXT_JUSTIFY_CENTERED, 1.0f, -2.0f, 2.5f}, {TEXT_JUSTIFY_RIGHT, 0.0f, 0.0f, 9.0f},
        {TEXT_JUSTIFY_RIGHT, 1.0f, -2.0f, 7.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.justification << " " << c.scroll);
        field->m_justification = c.justification;
        field->SetHorizontalScroll(c.scroll);
        field->RelayoutLines(true);
        EXPECT_FLOAT_EQ(field->GetLineString(0)->GetLayoutTransform().m_position.y, -4.0f + c.left0);
        EXPECT_FLOAT_EQ(field->GetLineString(1)->GetLayoutTransform().m_position.y, -4.0f + c.left1);
        EXPECT_FLOAT_EQ(field->GetLineLeft(0), c.left0);
    }
}

TEST_F(TextFieldTest, ScrollingByWholeLinesBuildsNoGlyphsForLinesThatStayInTheBox)
{
    C3DUITextField* field = Field("type=text_field, ID=Field, num_lines=10, max_lines=100", 8.0f, 10.0f);
    ASSERT_NE(field, nullptr);
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "line " + std::to_string(i) + (i < 99 ? "\n" : "");
    field->AppendText(text.c_str(), true);
    ASSERT_EQ(field->GetLineCount(), 100);
    field->SetScrollOffset(-10.0f);
    // Lines 10 to 19 fill the box; keep their glyph buffers.
    std::vector<const CQuadRecord*> quads;
    for (int32_t line = 11; line < 20; ++line)
    {
        ASSERT_GT(field->GetLineString(line)->GetQuadCount(), 0u) << line;
        quads.push_back(field->GetLineString(line)->GetQuads());
    }
    field->SetScrollOffset(-11.0f);
    for (int32_t line = 11; line < 20; ++line)
    {
        EXPECT_EQ(field->GetLineString(line)->GetQuads(), quads[size_t(line - 11)]) << line << " laid out again";
        EXPECT_FLOAT_EQ(field->GetLineString(line)->GetLayoutTransform().m_position.z, 5.0f - float(line - 11));
    }
    // The line that came in has its glyphs; the one that left has none.
    EXPECT_GT(field->GetLineString(20)->GetQuadCount(), 0u);
    EXPECT_EQ(field->GetLineString(10)->GetQuadCount(), 0u);
}

TEST_F(TextFieldTest, ScrollingAFieldWithoutWrapByALineKeepsEveryVisibleQuad)
{
    // The same through the list: every line, not just the middle, is checked after a half-line move
    // is refused (a move within the box is whole lines only).
    C3DUITextField* field = Field("type=text_field, ID=Field, num_lines=4, max_lines=4");
    ASSERT_NE(field, nullptr);
    field->AppendText("a\nb\nc", true);
    const CQuadRecord* b = field->GetLineString(1)->GetQuads();
    const CQuadRecord* c = field->GetLineString(2)->GetQuads();
    field->SetScrollOffset(1.0f);
    EXPECT_EQ(field->GetLineString(1)->GetQuads(), b);
    EXPECT_EQ(field->GetLineString(2)->GetQuads(), c);
}

TEST_F(TextFieldTest, GuardedLineOperations)
{
    C3DUITextField* field = Field("type=text_field, ID=Field, num_lines=2");
    ASSERT_NE(field, nullptr);
    field->AppendText("a\nb", true);
    test::LogCapture log;
    EXPECT_STREQ(field->GetLineText(2), "");
    EXPECT_STREQ(field->GetLineText(-1), "");
    EXPECT_STREQ(field->GetLineText(1000000), "");
    EXPECT_TRUE(log.Contains("C3DUITextField: line 2 of 'Field' does not exist (2 lines)"));
    field->LayoutLine(-1);
    field->SetLineColor(-5, 0xFF);
    field->SetLineInt(1, -5, true);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"a", "b"}));

    // A maximum of 0 still keeps one line, as ClearLines does.
    field->ResetLines(0);
    field->AppendText("x\ny\nz", true);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"z"}));
    EXPECT_EQ(field->GetCurrentLine(), 0);
    EXPECT_STREQ(field->GetCurrentLineText(), "z");
    field->SetVisibleLineCount(3);
    EXPECT_EQ(field->GetVisibleLineCount(), 1);
    EXPECT_TRUE(std::isfinite(field->GetTemplate()->GetHeight()));
}

TEST_F(TextFieldTest, SetVisibleLineCountChangesTheHeightOfNewLines)
{
    C3DUITextField* field = Field("type=text_field, ID=Field, num_lines=2, max_lines=8");
    ASSERT_NE(field, nullptr);
    field->AppendText("a", true);
    field->SetVisibleLineCount(4);
    EXPECT_EQ(field->GetVisibleLineCount(), 4);
    EXPECT_FLOAT_EQ(field->GetLineHeight(), 1.0f);
    EXPECT_FLOAT_EQ(field->GetLineString(0)->GetHeight(), 2.0f) << "existing strings keep their height";
    field->SetVisibleLineCount(20);
    EXPECT_EQ(field->GetVisibleLineCount(), 8);
    field->SetVisibleLineCount(0);
    EXPECT_EQ(field->GetVisibleLineCount(), 1);
    field->SetVisibleLineCount(4);
    field->ResetLines(8);
    field->AppendText("b", true);
    EXPECT_FLOAT_EQ(field->GetLineString(0)->GetHeight(), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Input

class TextFieldInputTest : public FieldWorldTest
{
protected:
    // The key that types the character on a US keyboard.
    static int32_t VirtualKeyOf(char c)
    {
        if (std::isalnum(uint8_t(c)))
            return std::toupper(uint8_t(c));
        switch (c)
        {
        case ' ':
            return 32;
        case '.':
            return 0xBE;
        case '-':
            return 0xBD;
        case '\'':
            return 0xDE;
        case '#':
            return '3';
        default:
            return 0xBF;
        }
    }
    // An editable field, box 8 x 4 at the origin, four lines 1 high.
    C3DUITextField* Editable(const std::string& extra = "")
    {
        C3DUITextField* field = Field("type=text_field, ID=Field, editable, num_lines=4" + extra);
        return field;
    }
    // Left press at a point of the box face (y across, z down from the top).
    static void Click(C3DUITextField* field, float y, float z)
    {
        CInputEvent event = PointerEvent(RAW_MOUSE_LEFT_DOWN, FrontPixel(y, z));
        field->HandleInput(event);
    }
    static void Type(C3DUITextField* field, const std::string& text)
    {
        for (char c : text)
        {
            CInputEvent event = Key(VirtualKeyOf(c), c);
            field->HandleInput(event);
        }
    }
    static void Press(C3DUITextField* field, int32_t key)
    {
        CInputEvent event = Key(key);
        field->HandleInput(event);
    }
};

TEST_F(TextFieldInputTest, AClickOnTheBoxSelectsAndPlacesTheCaret)
{
    C3DUITextField* field = Editable();
    ASSERT_NE(field, nullptr);
    field->AppendText("abcdefgh\nabcd\nxy", true);
    EXPECT_EQ(field->GetState(), UI_STATE_NORMAL);
    // Line 1 (z from 1 to 0), between the third and fourth character (y = -4 + 1.6).
    Click(field, -2.4f, 0.5f);
    EXPECT_EQ(field->GetState(), UI_STATE_SELECTED);
    EXPECT_TRUE(field->m_inputFirst);
    EXPECT_EQ(field->GetCurrentLine(), 1);
    EXPECT_EQ(field->m_caretColumn, 3);
    EXPECT_NEAR(field->m_lastHit.m_weight1, 0.2f, 1e-4f);
    EXPECT_NEAR(field->m_lastHit.m_weight2, 0.375f, 1e-4f);
    // Below the last line the caret goes to the last line; past the end of a line to its end.
    Click(field, 3.9f, -1.9f);
    EXPECT_EQ(field->GetCurrentLine(), 2);
    EXPECT_EQ(field->m_caretColumn, 2);
    // A drag with the button held moves it too.
    CInputEvent drag = PointerEvent(RAW_MOUSE_DRAG, FrontPixel(-3.9f, 1.9f));
    field->HandleInput(drag);
    EXPECT_EQ(field->GetCurrentLine(), 0);
    EXPECT_EQ(field->m_caretColumn, 0);
    // Outside the box the field leaves editing.
    Click(field, 5.0f, 0.0f);
    EXPECT_EQ(field->GetState(), UI_STATE_NORMAL);
    EXPECT_FALSE(field->m_inputFirst);
    // A disabled field ignores the pointer.
    field->SetState(UI_STATE_DISABLED);
    Click(field, 0.0f, 0.0f);
    EXPECT_EQ(field->GetState(), UI_STATE_DISABLED);
}

TEST_F(TextFieldInputTest, ClicksPlaceTheCaretWhereAScrolledLineIsDrawn)
{
    C3DUITextField* field = Editable();
    ASSERT_NE(field, nullptr);
    // 20 characters, 10 wide: overflow 2; scrolled fully right the line starts at y = -6.
    field->AppendText("abcdefghijklmnopqrst", true);
    field->SetHorizontalScroll(1.0f);
    EXPECT_FLOAT_EQ(field->GetLineLeft(0), -2.0f);
    // Editing with the caret at the end moves the line 2 further left so the caret stays in the box:
    // a click 0.1 right of the box's edge lies 4.1 into the line, nearest to column 8 (not column 0,
    // where the scroll fraction taken as a distance would put it).
    Click(field, -4.0f + 0.1f, 1.5f);
    EXPECT_EQ(field->GetCurrentLine(), 0);
    EXPECT_EQ(field->m_caretColumn, 8);
}

TEST_F(TextFieldInputTest, KeysAreConsumedOnlyWhileEditing)
{
    C3DUITextField* field = Editable();
    ASSERT_NE(field, nullptr);
    CInputEventGroup group;
    group.m_events.push_back(Key('A', 'a'));
    CInputEvent event = group.m_events[0];
    event.m_owner = &group;
    field->HandleInput(event);
    EXPECT_FALSE(event.IsConsumed());
    EXPECT_STREQ(field->GetLineText(0), "");

    field->SetState(UI_STATE_SELECTED);
    field->HandleInput(event);
    EXPECT_TRUE(event.m_flags & INPUT_FLAG_CONSUMED);
    EXPECT_TRUE(group.m_handled);
    EXPECT_STREQ(field->GetLineText(0), "a");
    // A pointer event that does not hit takes the field out of editing, not consumed.
    CInputEvent move = PointerEvent(RAW_MOUSE_MOVE, FrontPixel(0, 0));
    field->HandleInput(move);
    EXPECT_FALSE(move.IsConsumed());
}

TEST_F(TextFieldInputTest, EditingKeys)
{
    C3DUITextField* field = Editable(", max_lines=3");
    ASSERT_NE(field, nullptr);
    field->SetState(UI_STATE_SELECTED);
    Type(field, "Hello");
    EXPECT_STREQ(field->GetLineText(0), "Hello");
    EXPECT_EQ(field->m_caretColumn, 5);
    Press(field, 37); // left
    Press(field, 37);
    Press(field, 8); // backspace
    EXPECT_STREQ(field->GetLineText(0), "Helo");
    EXPECT_EQ(field->m_caretColumn, 2);
    Press(field, 46); // delete
    EXPECT_STREQ(field->GetLineText(0), "Heo");
    Press(field, 36); // home
    Press(field, 8);
    EXPECT_STREQ(field->GetLineText(0), "Heo");
    Press(field, 35); // end
    EXPECT_EQ(field->m_caretColumn, 3);
    Press(field, 46);
    EXPECT_STREQ(field->GetLineText(0), "Heo");
    Press(field, 39); // right at the end
    EXPECT_EQ(field->m_caretColumn, 3);

    // Enter moves to a new line and never splits one.
    Press(field, 37);
    Press(field, 13);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"Heo", ""}));
    EXPECT_EQ(field->GetCurrentLine(), 1);
    EXPECT_EQ(field->m_caretColumn, 0);
    Type(field, "x");
    Press(field, 13);
    Type(field, "y");
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"Heo", "x", "y"}));
    // On the last allowed line Enter does nothing.
    Press(field, 13);
    EXPECT_EQ(field->GetCurrentLine(), 2);
    EXPECT_EQ(field->GetLineCount(), 3);
    EXPECT_EQ(field->m_caretColumn, 1);

    // Up and down move between lines; a column beyond the new line is cut where it is used.
    Press(field, 38);
    Press(field, 38);
    EXPECT_EQ(field->GetCurrentLine(), 0);
    Press(field, 38);
    EXPECT_EQ(field->GetCurrentLine(), 0);
    Press(field, 34); // page down: to the last line at most
    EXPECT_EQ(field->GetCurrentLine(), 2);
    Press(field, 40);
    EXPECT_EQ(field->GetCurrentLine(), 2);
    Press(field, 33);
    EXPECT_EQ(field->GetCurrentLine(), 0);
    Press(field, 35);
    Press(field, 40); // column 3 on line "x"
    Press(field, 8);
    EXPECT_STREQ(field->GetLineText(1), "");
    Press(field, 45); // insert: nothing
    EXPECT_STREQ(field->GetLineText(1), "");

    // Escape leaves editing.
    Press(field, 27);
    EXPECT_EQ(field->GetState(), UI_STATE_NORMAL);
    Type(field, "z");
    EXPECT_STREQ(field->GetLineText(1), "");
}

// Property text asking for absurd line counts: the counts are bounded when read, and page steps
// stay on the lines however large a page is (also one set afterwards by a screen).
TEST_F(TextFieldInputTest, HugeLineCountsPageWithinTheLines)
{
    struct Case
    {
        const char* extra;
        int32_t visible;
        int32_t maximum;
        bool screenPage; // a screen then sets the largest maximum and page itself
    };
    const Case cases[] = {
        {"num_lines=2147483647", TEXT_FIELD_LINE_LIMIT, TEXT_FIELD_LINE_LIMIT, false},
        {"font_height=0.0000000001", TEXT_FIELD_LINE_LIMIT, TEXT_FIELD_LINE_LIMIT, false},
        {"num_lines=2, max_lines=2147483647", 2, TEXT_FIELD_LINE_LIMIT, false},
        {"num_lines=2", 2, 2, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extra);
        C3DUITextField* field = Field(std::string("type=text_field, ID=Field, editable, ") + c.extra);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetVisibleLineCount(), c.visible);
        EXPECT_EQ(field->m_maxLines, c.maximum);
        if (c.screenPage)
        {
            field->ResetLines(INT32_MAX);
            field->SetVisibleLineCount(INT32_MAX);
            EXPECT_EQ(field->GetVisibleLineCount(), INT32_MAX);
        }
        field->AppendText("a\nb\nc", true);
        ASSERT_EQ(field->GetLineCount(), 3);
        field->SetState(UI_STATE_SELECTED);
        field->SetCurrentLine(1);
        Press(field, 34); // page down
        EXPECT_EQ(field->GetCurrentLine(), 2);
        Press(field, 34);
        EXPECT_EQ(field->GetCurrentLine(), 2);
        field->SetCurrentLine(1);
        Press(field, 33); // page up
        EXPECT_EQ(field->GetCurrentLine(), 0);
        Press(field, 34);
        EXPECT_EQ(field->GetCurrentLine(), 2);
        Type(field, "x");
        EXPECT_STREQ(field->GetLineText(2), "cx");
        test::LineRecorder recorder;
        CSceneDrawContext context;
        context.Attach(&recorder, nullptr);
        context.SetCamera(m_trees.back()->m_camera, nullptr);
        ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));
        field->DrawDebugBounds(&context);
        context.EndScene();
    }
}

TEST_F(TextFieldInputTest, EnterWithoutLinesEntersTheField)
{
    C3DUITextField* field = Editable();
    ASSERT_NE(field, nullptr);
    field->ResetLines(0);
    field->SetState(UI_STATE_SELECTED);
    Type(field, "ab");
    Press(field, 13);
    EXPECT_EQ(field->GetState(), UI_STATE_ENTERED);
    EXPECT_FALSE(field->IsSelected());
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"ab"}));
    Tree& tree = *m_trees.back();
    EXPECT_EQ(tree.m_root.GetIDInState(UI_STATE_ENTERED), "Field");
}

TEST_F(TextFieldInputTest, NonEditableFieldsNavigateOnly)
{
    C3DUITextField* field = Field("type=text_field, ID=Field, num_lines=2");
    ASSERT_NE(field, nullptr);
    field->AppendText("ab\ncd", true);
    field->SetState(UI_STATE_SELECTED);
    Press(field, 38);
    EXPECT_EQ(field->GetCurrentLine(), 0);
    Press(field, 36);
    EXPECT_EQ(field->m_caretColumn, 0);
    Type(field, "x");
    Press(field, 8);
    Press(field, 46);
    Press(field, 13);
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"ab", "cd"}));
}

TEST_F(TextFieldInputTest, CharacterFilters)
{
    struct Case
    {
        bool numeric, name, noLeadingSpace;
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {
        {false, false, false, " a1.-'#", " a1.-'#"},
        {true, false, false, "a1.-'#b 2", "1.-2"},
        {false, true, false, "O'Neil-2 #.", "O'Neil-2 "},
        // Name input wins over numeric input.
        {true, true, false, "ab'1.", "ab'1"},
        {false, false, true, "  a b", "a b"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        C3DUITextField* field = Editable(c.noLeadingSpace ? ", nlws" : "");
        ASSERT_NE(field, nullptr);
        field->m_numericInput = c.numeric;
        field->m_nameInput = c.name;
        field->SetState(UI_STATE_SELECTED);
        Type(field, c.typed);
        EXPECT_STREQ(field->GetLineText(0), c.kept);
        EXPECT_EQ(field->m_caretColumn, int32_t(strlen(c.kept)));
    }
}

TEST_F(TextFieldInputTest, TheEditedCentredLineKeepsTheCaretInTheBox)
{
    C3DUITextField* field = Editable(", justification=centered");
    ASSERT_NE(field, nullptr);
    field->SetState(UI_STATE_SELECTED);
    const float width = field->GetBoxWidth();
    for (int i = 0; i < 30; ++i)
    {
        Type(field, "w");
        const float caret = field->GetLineString(0)->GetLayoutTransform().m_position.y + 4.0f +
                            field->MeasureText(field->GetLineText(0), field->m_caretColumn, true, false);
        EXPECT_GE(caret, -1e-4f) << i;
        EXPECT_LE(caret, width + 1e-4f) << i;
    }
    // 30 characters are 15 wide: the caret at the end sits on the right edge.
    EXPECT_FLOAT_EQ(field->GetLineLeft(0), width - 15.0f);
    for (int i = 0; i < 30; ++i)
        Press(field, 37);
    EXPECT_FLOAT_EQ(field->GetLineLeft(0), 0.0f);
    // Out of editing the line is centred again.
    Press(field, 27);
    EXPECT_FLOAT_EQ(field->GetLineLeft(0), (width - 15.0f) * 0.5f);
}

TEST_F(TextFieldInputTest, TheCaretBlinksWhileActive)
{
    C3DUITextField* field = Editable();
    ASSERT_NE(field, nullptr);
    field->SetState(UI_STATE_SELECTED);
    EXPECT_TRUE(field->m_caretShown);
    field->Update(0.3f);
    EXPECT_TRUE(field->m_caretShown);
    field->Update(0.2f);
    EXPECT_FALSE(field->m_caretShown);
    EXPECT_FLOAT_EQ(field->m_caretTimer, 0.5f);
    field->Update(0.5f);
    EXPECT_TRUE(field->m_caretShown);
    field->Update(0.5f);
    EXPECT_FALSE(field->m_caretShown);
    // Entering editing shows it again at once.
    field->SetState(UI_STATE_NORMAL);
    field->SetState(UI_STATE_SELECTED);
    EXPECT_TRUE(field->m_caretShown);
    field->SetState(UI_STATE_HIDDEN);
    field->Update(5.0f);
    EXPECT_TRUE(field->m_caretShown);
}

TEST_F(TextFieldInputTest, TheCaretAndTheDebugBoxAreLinesInTheBoxFace)
{
    C3DUITextField* field = Editable(", color=<255, 0, 0, 255>, default_text=ab");
    ASSERT_NE(field, nullptr);
    test::LineRecorder recorder;
    CSceneDrawContext context;
    context.Attach(&recorder, nullptr);
    context.SetCamera(m_trees.back()->m_camera, nullptr);
    ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));
    const bool savedDebug = EngineDebug;
    EngineDebug = false;

    field->DrawDebugBounds(&context);
    EXPECT_TRUE(recorder.m_lines.empty()) << "not edited";
    field->SetState(UI_STATE_SELECTED);
    ASSERT_EQ(field->m_caretColumn, 2);
    field->DrawDebugBounds(&context);
    ASSERT_EQ(recorder.m_lines.size(), 1u);
    // After "ab": y = -4 + 1, from the line's top (z 2) to its bottom (z 1), in the line's colour.
    const test::Line caret = recorder.m_lines[0];
    EXPECT_NEAR(caret.from.x, 0.0f, 1e-5f);
    EXPECT_NEAR(caret.from.y, -3.0f, 1e-5f);
    EXPECT_NEAR(caret.from.z, 2.0f, 1e-5f);
    EXPECT_NEAR(caret.to.y, -3.0f, 1e-5f);
    EXPECT_NEAR(caret.to.z, 1.0f, 1e-5f);
    EXPECT_EQ(caret.color, 0xFFFF0000u);

    // Half of the line above the box: the caret is cut at the box's top; wholly above, not drawn.
    recorder.m_lines.clear();
    field->SetScrollOffset(-0.5f);
    field->DrawDebugBounds(&context);
    ASSERT_EQ(recorder.m_lines.size(), 1u);
    EXPECT_NEAR(recorder.m_lines[0].from.z, 2.0f, 1e-5f);
    EXPECT_NEAR(recorder.m_lines[0].to.z, 1.5f, 1e-5f);
    recorder.m_lines.clear();
    field->SetScrollOffset(-1.0f);
    field->DrawDebugBounds(&context);
    EXPECT_TRUE(recorder.m_lines.empty());
    field->SetScrollOffset(0.0f);

    // The debug switch adds the box grown by 5 percent about its centre, in green.
    EngineDebug = true;
    field->DrawDebugBounds(&context);
    ASSERT_EQ(recorder.m_lines.size(), 13u);
    CBox drawn(recorder.m_lines[1].from, recorder.m_lines[1].to);
    for (size_t i = 1; i < recorder.m_lines.size(); ++i)
    {
        EXPECT_EQ(recorder.m_lines[i].color, 0xFF00FF00u);
        drawn.AddPoint(recorder.m_lines[i].from);
        drawn.AddPoint(recorder.m_lines[i].to);
    }
    EXPECT_NEAR(drawn.m_min.x, -0.05f - 0.0525f, 1e-5f);
    EXPECT_NEAR(drawn.m_max.x, -0.05f + 0.0525f, 1e-5f);
    EXPECT_NEAR(drawn.m_min.y, -4.2f, 1e-5f);
    EXPECT_NEAR(drawn.m_max.z, 2.1f, 1e-5f);

    // A node hidden by its mark draws nothing.
    recorder.m_lines.clear();
    field->GetNode()->m_hidden = 1;
    field->DrawDebugBounds(&context);
    EXPECT_TRUE(recorder.m_lines.empty());
    field->GetNode()->m_hidden = 0;
    EngineDebug = savedDebug;
    context.EndScene();
}

} // namespace
