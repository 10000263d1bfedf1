// The key-value text on interface mesh nodes: the reader every element uses and the number lists.
#include "ui/UIElement.h"

#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// One lookup and its expected outcome. A missing key and a key without a value both expect an
// empty string, so only present tells the two apart.
struct PropertyCase
{
    const char* text;
    const char* key;
    bool present;
    const char* value;
};

// A key has to fill the whole name of an entry. In "IDx=Play,ID=Stop" the first entry starts with
// ID but goes on with x, so the search moves past the comma and returns Stop. In "Name=ID" the
// word stands as a value and is no match.
const PropertyCase kCases[] = {
    {"ID=Play, ParentID=Menu", "ID", true, "Play"},
    {"ID=Play, ParentID=Menu", "ParentID", true, "Menu"},
    {"ParentID=Menu", "ID", false, ""},
    {"IDx=Play", "ID", false, ""},
    {"IDx=Play,ID=Stop", "ID", true, "Stop"},
    {"id=Play", "ID", true, "Play"},
    {"type=BUTTON", "TYPE", true, "BUTTON"},
    {"Text=\"Hello, world\"", "Text", true, "Hello, world"},
    {"Text=\"  inner\"", "Text", true, "  inner"},
    {"Text=<a,b>, Next=1", "Text", true, "a,b"},
    {"Text=Hello, world", "Text", true, "Hello"},
    {"Text=\"line one\nline two\"", "Text", true, "line one\nline two"},
    {"Text=\"never closed, really", "Text", true, "never closed, really"},
    {"Text=<never closed", "Text", true, "never closed"},
    {"ID=Play\nopaque", "opaque", true, ""},
    {"ID=Play, opaque   ", "opaque", true, ""},
    {"opaque, ID=Play", "opaque", true, ""},
    {"ID=Play\r\nUp=Menu\r\n", "ID", true, "Play"},
    {"ID=Play\r\nUp=Menu\r\n", "Up", true, "Menu"},
    {"  \t ID \t = \t Play \t ", "ID", true, "Play"},
    {"ID=", "ID", true, ""},
    {"XID=Play", "ID", false, ""},
    {"ID:Play", "ID", false, ""},
    {"Name=ID", "ID", false, ""},
    {"", "ID", false, ""},
    // Bit 0x20 folds more than letters: '@' matches '`'.
    {"@=1", "`", true, "1"},
};

TEST(PropertyText, ReadsKeysAtEntryBoundariesOnly)
{
    for (const PropertyCase& c : kCases)
    {
        // The old content has to be gone after a miss as well: rows with present false expect "",
        // so a reader that left the output untouched would fail here.
        std::string value = "stale";
        EXPECT_EQ(ReadProperty(c.text, c.key, &value), c.present) << c.text << " / " << c.key;
        EXPECT_EQ(value, c.value) << c.text << " / " << c.key;
        // A null output pointer asks for presence alone and must give the same answer.
        EXPECT_EQ(ReadProperty(c.text, c.key, nullptr), c.present) << c.text;
    }
}

TEST(PropertyText, NullTextOrKeyHasNoKeys)
{
    std::string value = "stale";
    EXPECT_FALSE(ReadProperty(nullptr, "ID", &value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(ReadProperty("ID=1", nullptr, &value));
    EXPECT_FALSE(ReadProperty("ID=1", "", &value));
}

TEST(PropertyText, AValuelessKeyBeforeALineBreakTakesTheNextLine)
{
    // The value starts at the line break that ended the key, and line breaks are skipped first.
    std::string value;
    EXPECT_TRUE(ReadProperty("opaque\nID=Play", "opaque", &value));
    EXPECT_EQ(value, "ID=Play");
}

TEST(PropertyText, FloatListsFillWithTheDefault)
{
    struct FloatCase
    {
        const char* text;
        bool present;
        float expected[4];
    };
    // "7x,,9" reads 7 and drops the x, the empty entry counts as 0 and keeps its place, and 9
    // lands third. In the list of five numbers the fifth is dropped, since the caller asks for
    // four.
    const FloatCase cases[] = {
        {"Pos=\"1, 2\"", true, {1, 2, 0, 0}},
        // Unquoted, the value ends at the first comma.
        {"Pos=1, 2", true, {1, 0, 0, 0}},
        {"Pos=<1.5,-2.25,3e1,4,5>", true, {1.5f, -2.25f, 30, 4}},
        {"Pos=", true, {0, 0, 0, 0}},
        {"Pos=\"7x,,9\"", true, {7, 0, 9, 0}},
        {"Other=1", false, {0, 0, 0, 0}},
        {"Pos=\"1, 2, 3\"", true, {1, 2, 3, 0}},
    };
    for (const FloatCase& c : cases)
    {
        // The seed of -1 differs from the default of 0, so an entry that the reader never wrote
        // shows up even when the key is absent.
        float values[4] = {-1, -1, -1, -1};
        EXPECT_EQ(ReadFloatList(c.text, "Pos", values, 4, 0.0f), c.present) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(values[i], c.expected[i]) << c.text << " entry " << i;
    }
    float values[3] = {};
    EXPECT_FALSE(ReadFloatList(nullptr, "Pos", values, 3, 9.0f));
    // The default is written even when there is no text at all; callers may use the array without
    // looking at the return value.
    EXPECT_EQ(values[2], 9.0f);
}

TEST(PropertyText, FloatListsIgnoreTheProcessLocale)
{
    test::ScopedCommaLocale locale;
    // Without the locale in force the reads below would pass without proving anything, so the test
    // stops here. The object has to stay alive until the list has been read.
    ASSERT_TRUE(locale.IsSet());
    float values[3] = {};
    EXPECT_TRUE(ReadFloatList("Pos=<1.5, 2.25>", "Pos", values, 3, -1.0f));
    // A parser that expects a decimal comma would stop at the point and give 1 instead of 1.5.
    EXPECT_FLOAT_EQ(values[0], 1.5f);
    EXPECT_FLOAT_EQ(values[1], 2.25f);
    EXPECT_FLOAT_EQ(values[2], -1.0f);
}

} // namespace
