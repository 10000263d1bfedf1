/*
 * Checks lookups in property text made of key = value items, brace blocks, quoted strings and //
 * comments. Ways of finding a key differ and are kept apart: GetPropertyFloat takes the first
 * token equal to the key, FindPropertyKey looks at item starts, and FindTopLevelPropertyKey skips
 * blocks and quotes. Fixed tables give expected values; for generated texts, TopLevelKeyByTokens
 * and BlockByTokens work them out by walking the same text with CTextTokenizer. Results come back
 * as pointers into the text, in a shared buffer, in a caller's string or as a heap copy, and the
 * tests pin down which.
 */
#include "core/PropertyText.h"
#include "core/TextTokenizer.h"

#include "support/CommaLocale.h"
#include "support/TempDir.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(PropertyFloat, TableOfLookups)
{
    // The default is returned when the key is absent or no delimiter follows it. Once an equals
    // sign is there the default is out of play: a missing or unreadable value, as in "speed =" or
    // "speed = (3)", gives 0.
    struct Case
    {
        const char* text;
        const char* key;
        float expected;
    };
    const float d = -7.0f; // the default
    const Case cases[] = {
        {"speed = 5", "speed", 5.0f},
        {"SPEED=2.5", "speed", 2.5f},
        {"a = 1, speed = -2.25e1", "Speed", -22.5f},
        {"speedy = 3, speed = 4", "speed", 4.0f},
        // The key's first token is taken, even where it is another key's value.
        {"name = speed, speed = 5", "speed", 0.0f},
        {"speed 5, speed = 6", "speed", d},
        {"speed", "speed", d},
        {"speed =", "speed", 0.0f},
        {"// speed = 5\nspeed = 7", "speed", 7.0f},
        {"speed = 5abc", "speed", 5.0f},
        {"speed = (3)", "speed", 0.0f},
        {"other = 1", "speed", d},
        {"", "speed", d},
        {nullptr, "speed", d},
        {"speed = 1", nullptr, d},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPropertyFloat(c.text, c.key, d), c.expected) << (c.text ? c.text : "(null)");
}

TEST(PropertyFloat, IgnoresTheProcessLocale)
{
    // Under such a locale the C library's number parsing stops at the point and would read 1 from
    // "1.5".
    test::ScopedCommaLocale locale;
    if (!locale.IsSet())
        FAIL() << "no locale with a decimal comma can be set (./test installs it)";
    EXPECT_EQ(GetPropertyFloat("scale = 1.5", "scale", 0.0f), 1.5f);
}

TEST(PropertyBool, TableOfValues)
{
    // In this table a value is false when it begins with 0 or with "false" in either case, so 0.5
    // and falsely are false while no, 1x and an empty value are true. Without the equals sign the
    // default stands.
    struct Case
    {
        const char* text;
        bool bDefault;
        bool expected;
    };
    const Case cases[] = {
        {"flag = TRUE", false, true},   {"flag = 0.5", true, false},    {"flag = yes", false, true},
        {"flag = False", true, false},  {"flag = falsely", true, false}, {"flag = 1x", false, true},
        {"flag = 0", true, false},      {"flag = no", false, true},      {"other = 0", true, true},
        {"other = 1", false, false},    {"flag 0", true, true},          {"flag =", false, true},
        {"", true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPropertyBool(c.text, "flag", c.bDefault), c.expected) << c.text;
}

TEST(PropertyColor, TableOfColours)
{
    // The result packs alpha, red, green and blue from the high byte down: 10, 20, 30 gives FF 0A
    // 14 1E. A fourth number sets alpha and a fifth is ignored. Components that are not read stay
    // at 255.
    struct Case
    {
        const char* text;
        uint32_t expected;
    };
    const uint32_t d = 0x12345678; // the default
    const Case cases[] = {
        {"tint = 10, 20, 30", 0xFF0A141E},
        {"tint = 1,2,3,4,5", 0x04010203},
        // The empty token after the equals sign converts to 0.
        {"tint =", 0xFF00FFFF},
        // Each component keeps its low 8 bits.
        {"tint = 256, -1, 300, 511", 0xFF00FF2C},
        // Reading stops at the first token after a value that is not a delimiter.
        {"tint = 10 20, 30", 0xFF0AFFFF},
        {"tint = 10, 20 // blue\n, 30", 0xFF0A141E},
        {"TINT = 7", 0xFF07FFFF},
        {"tint 10, 20", d},
        {"colour = 1, 2, 3", d},
        {"", d},
        {nullptr, d},
    };
    for (const Case& c : cases)
    {
        // The odd starting colour shows that the default is written into out as well, and the
        // returned reference has to be out itself.
        CColor out(0xDEADBEEF);
        CColor& result = GetPropertyColor(out, c.text, "tint", CColor(d));
        EXPECT_EQ(&result, &out);
        EXPECT_EQ(out.m_value, c.expected) << (c.text ? c.text : "(null)");
    }
}

TEST(PropertyVector, TableOf3DVectors)
{
    // A blank doesn't lead on to the next component, so "-1.5 2" reads one number. There is no
    // default argument: a missing key gives the zero vector.
    struct Case
    {
        const char* text;
        C3DVector expected;
    };
    const Case cases[] = {
        {"pos = 1, 2, 3", {1, 2, 3}},
        // Components not read repeat the last one read.
        {"pos = 1, 2", {1, 2, 2}},
        {"pos = 4", {4, 4, 4}},
        {"pos = 1, 2, 3, 4", {1, 2, 3}},
        {"pos = -1.5 2", {-1.5f, -1.5f, -1.5f}},
        {"pos =", {0, 0, 0}},
        {"pos 1, 2, 3", {0, 0, 0}},
        {"other = 1, 2, 3", {0, 0, 0}},
        {nullptr, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        C3DVector out(9, 9, 9);
        GetProperty3DVector(out, c.text, "pos");
        const char* shown = c.text ? c.text : "(null)";
        EXPECT_EQ(out.x, c.expected.x) << shown;
        EXPECT_EQ(out.y, c.expected.y) << shown;
        EXPECT_EQ(out.z, c.expected.z) << shown;
    }
}

TEST(PropertyVector, TableOf2DVectors)
{
    // Unlike the 3D lookup, a missing second component is 0 and doesn't repeat the first: 3 gives
    // (3, 0).
    struct Case
    {
        const char* text;
        C2DVector expected;
    };
    const Case cases[] = {
        {"uv = 1, 2", {1, 2}},
        {"uv = 3", {3, 0}},
        {"uv = 1, 2, 3", {1, 2}},
        {"other = 5", {0, 0}},
    };
    for (const Case& c : cases)
    {
        C2DVector out(9, 9);
        EXPECT_EQ(GetProperty2DVector(out, c.text, "uv"), c.expected) << c.text;
    }
}

TEST(PropertyTextHasKey, TableOfTexts)
{
    // The key may stand anywhere as a whole word and needs no value after it. A single slash is
    // enough to hide the rest of its line, and the next line counts again.
    struct Case
    {
        const char* text;
        const char* key;
        bool expected;
    };
    const Case cases[] = {
        {"shadow", "shadow", true},
        {"Shadow = 1", "shadow", true},
        {"(shadow)", "SHADOW", true},
        {"x=1,shadow=2", "shadow", true},
        {"\"zentaro.exe\" -SafeMode", "-safemode", true},
        {"shadows = 1", "shadow", false},
        {"noshadow = 1", "shadow", false},
        // A "/" starts a comment where a word starts or inside one.
        {"x = 1 // shadow", "shadow", false},
        {"x = 1 / shadow", "shadow", false},
        {"a/shadow", "shadow", false},
        {"a/x\nshadow", "shadow", true},
        {"a/x\r\nshadow", "shadow", true},
        {"", "shadow", false},
        {nullptr, "shadow", false},
        {"shadow", "", false},
        {"shadow", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PropertyTextHasKey(c.text, c.key), c.expected) << (c.text ? c.text : "(null)") << " / "
                                                                 << (c.key ? c.key : "(null)");
}

TEST(FindPropertyKey, LooksOnlyAtItemStarts)
{
    // An item starts at the beginning of the text or after a comma, an opening bracket or a line
    // break, with blanks skipped. A blank alone starts none, which is why the speed in "x = 1
    // speed = 2" is passed over.
    struct Case
    {
        const char* text;
        int expected; // offset of the key, -1 for none
    };
    const Case cases[] = {
        {"speed = 1", 0},
        {"name = speed, speed = 5", 14},
        {"name = speed\r\n  SPEED=5", 16},
        {"a(speed,1)", 2},
        {"speedy = 1", -1},
        {"x = 1 speed = 2", -1},
        {"// speed = 1\nspeed = 2", 13},
        {"x = 1 // , speed = 1\nspeed = 2", 21},
        {"speed", -1}, // the key must be followed by white space, "=" or ","
        {"", -1},
    };
    for (const Case& c : cases)
    {
        const char* found = FindPropertyKey(c.text, "speed");
        EXPECT_EQ(found ? int(found - c.text) : -1, c.expected) << c.text;
    }
    EXPECT_EQ(FindPropertyKey(nullptr, "speed"), nullptr);
    EXPECT_EQ(FindPropertyKey("speed = 1", nullptr), nullptr);
}

TEST(PropertyString, TableOfValues)
{
    // An unquoted value ends at a comma, a bracket, an equals sign or the line's end, and at a
    // blank unless spaces are allowed. A quoted one keeps commas and brackets and ends at the
    // closing quote or the line's end. An empty value counts as missing and takes no text from the
    // next line.
    struct Case
    {
        const char* text;
        bool bAllowSpaces;
        const char* expected; // null: the default
    };
    const Case cases[] = {
        {"name = speed, speed = 5", false, "speed"},
        {"name = Big Box", false, "Big"},
        {"name = Big Box", true, "Big Box"},
        {"name = \"Big, (Box)\" x", false, "Big, (Box)"},
        {"name = \"unterminated\r\nx", false, "unterminated"},
        {"name = a(b)", true, "a"},
        {"name=a=b", false, "a"},
        {"name\t=\tvalue\r\n", false, "value"},
        {"name = caf\xE9", false, "caf\xE9"},
        {"name =\r\nx = 1", false, nullptr},
        {"name = ", false, nullptr},
        {"other = 1", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases)
    {
        const char* value = GetPropertyString(c.text, "name", false, c.bAllowSpaces, nullptr);
        if (c.expected)
            EXPECT_STREQ(value, c.expected) << c.text;
        else
            EXPECT_EQ(value, nullptr) << c.text;
    }
    const char* d = "default";
    EXPECT_EQ(GetPropertyString("x = 1", "name", false, false, d), d);
}

// A key naming a file reads its whole name: spaces, commas, brackets and UTF-8 letters included,
// a trailing comment, blanks and item commas left out, a quoted name exactly; no length limit.
TEST(PropertyFileName, TheWholeNameIsRead)
{
    // This makes 316 characters, more than the 255 that GetPropertyString can return.
    const std::string longName = "data/" + std::string(300, 'x') + "/ground.tga";
    struct Case
    {
        // Some literals are split because a hex escape takes in all hex digits that follow: \xA9
        // directly before "au" would swallow the a. Without quotes an opening bracket ends the
        // name, so "My Level (2)" is cut to "My Level".
        std::string text, expected;
    };
    const Case cases[] = {
        {"name = data/levels/My Level/ground.tga\r\nx = 1", "data/levels/My Level/ground.tga"},
        {"name=data/Mon Niv\xC3\xA9"
         "au 2/sky.mesh \t\n",
         "data/Mon Niv\xC3\xA9"
         "au 2/sky.mesh"},
        {"name = \"data/Mon Niv\xC3\xA9"
         "au (2), copie/sky.mesh\", x = 1\n",
         "data/Mon Niv\xC3\xA9"
         "au (2), copie/sky.mesh"},
        {"name = data/levels/sample/sky.mesh, AddDefaultObserverCamera = true\n", "data/levels/sample/sky.mesh"},
        {"name = data/My Level (2)/sky.mesh\n", "data/My Level"},
        {"name = data/My Level/sky.mesh // the sky\n", "data/My Level/sky.mesh"},
        {"name = data//My Level/sky.mesh\n", "data//My Level/sky.mesh"},
        {"name = \" spaced name.mesh \" // quoted\n", " spaced name.mesh "},
        {"name = My Level/,\n", "My Level/"},
        {"name = " + longName + "\n", longName},
        {"name = ,\n", ""},
        {"name = // nothing\n", ""},
        {"name =\r\nx = 1", ""},
        {"other = a b", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPropertyFileName(c.text.c_str(), "name"), c.expected) << c.text;
    EXPECT_EQ(GetPropertyFileName(nullptr, "name"), "");
}

TEST(PropertyString, SpeedMatchesAtTheItemStart)
{
    // GetPropertyFloat gives 0 for this same text: it stops at the speed that is the value of
    // name, which is passed over here.
    EXPECT_STREQ(GetPropertyString("name = speed, speed = 5", "speed", false, false, nullptr), "5");
}

TEST(PropertyString, RawGivesThePositionInTheText)
{
    // The value starts at offset 8, after the quote at 7. A raw result is not cut off at the
    // value's end: the closing quote and the rest of the text follow it.
    const char* text = "name = \"value\", x";
    EXPECT_EQ(GetPropertyString(text, "name", true, false, nullptr), text + 8);
    // Raw answers the position even for an empty value.
    const char* empty = "name = \r\n";
    EXPECT_EQ(GetPropertyString(empty, "name", true, false, nullptr), empty + 7);
}

TEST(PropertyString, OneSharedBoundedBuffer)
{
    const char* first = GetPropertyString("a = one", "a", false, false, nullptr);
    // This call overwrites the text that first points to, so a caller has to copy a value before
    // the next lookup.
    const char* second = GetPropertyString("b = two", "b", false, false, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "two");

    std::string text = "a = " + std::string(1000, 'v');
    const char* value = GetPropertyString(text.c_str(), "a", false, false, nullptr);
    EXPECT_EQ(std::strlen(value), 255u);
}

TEST(FindTopLevelPropertyKey, SkipsBlocksAndQuotes)
{
    // A block that is never closed hides what follows to the end of the text, so the key in "outer
    // = { key = 1" is not found.
    struct Case
    {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"key = 1", 0},
        {"outer = { key = 1 }, key = 2", 21},
        {"outer = { inner = { key = 1 } key = 2 }, KEY = 3", 41},
        {"s = \"key\", key = 3", 11},
        {"// key = 0\nkey = 1", 11},
        {"keys = 1", -1},
        {"outer = { key = 1", -1},
        {"", -1},
    };
    for (const Case& c : cases)
    {
        const char* found = FindTopLevelPropertyKey(c.text, "key");
        EXPECT_EQ(found ? int(found - c.text) : -1, c.expected) << c.text;
    }
    EXPECT_EQ(FindTopLevelPropertyKey(nullptr, "key"), nullptr);
}

// The key search reads the text in place; it must find what the tokenizer it stands for finds:
// comments only where a token begins, words cut every 255 characters, braces and quotes counted only
// as delimiter tokens, case ignored.
const char* TopLevelKeyByTokens(const char* text, const char* key)
{
    CTextTokenizer tokenizer(text, "=,<>[]{}()\"", "//", 256);
    int depth = 0;
    bool bInQuotes = false;
    for (;;)
    {
        const char* token = tokenizer.NextToken();
        if (token[0] == '\0')
            return nullptr;
        if (!bInQuotes && depth == 0 && EqualsNoCase(token, key))
            return tokenizer.GetTokenStart();
        if (!tokenizer.WasDelimiter())
            continue;
        // Braces count even between quotes, and the depth may go below 0. In "} key = 1 { key = 2"
        // the first key is met at depth -1 and passed over, and the second is found at depth 0.
        if (token[0] == '{')
            ++depth;
        else if (token[0] == '}')
            --depth;
        else if (token[0] == '"')
            bInQuotes = !bInQuotes;
    }
}

TEST(FindTopLevelPropertyKey, FindsWhatTheTokenizerFinds)
{
    // A word of 255 characters fills one token exactly, so what follows it begins a new one: key
    // right behind it is found at offset 255, and // there starts a comment.
    const std::string longWord = std::string(255, 'x');
    const std::vector<std::string> texts = {
        "key = 1",
        "a//key\nkey = 2",
        "a //key\n key = 2",
        "x = 1 // key = 0\r\n\tKey = 3",
        "} key = 1 { key = 2",
        "}} key = 1",
        "\"\" key = 1",
        "\"a key\" key = 1",
        "\"{\" key = 1 }",
        longWord + "key = 1",
        longWord + "//key\nkey = 2",
        longWord + "x key = 3",
        "k\x80y = 1, key=2",
        "key\v= 1",
        "keykey = 1, key",
        "ke",
        "",
        "{ { } } key",
        "a = { \"}\" } key = 1",
        "<key> key",
    };
    const char* const keys[] = {"key", "KEY", "k", "keykey", "x", "", "key =", "{", nullptr};
    for (const std::string& text : texts)
    {
        // All keys in one pass find what each finds alone; a null key finds nothing.
        const char* together[std::size(keys)];
        // The array starts uninitialised, so the call has to write every entry, including the null
        // key's.
        FindTopLevelPropertyKeys(text.c_str(), keys, together);
        for (size_t i = 0; i < std::size(keys); ++i)
        {
            const char* key = keys[i];
            const char* expected = key ? TopLevelKeyByTokens(text.c_str(), key) : nullptr;
            const char* found = key ? FindTopLevelPropertyKey(text.c_str(), key) : nullptr;
            EXPECT_EQ(found ? found - text.c_str() : -1, expected ? expected - text.c_str() : -1)
                << "text \"" << text << "\" key \"" << (key ? key : "(null)") << "\"";
            EXPECT_EQ(together[i], expected) << "text \"" << text << "\" key " << i;
        }
    }
    // Spans of different sizes find nothing.
    const char* one[1] = {"x"};
    FindTopLevelPropertyKeys("key = 1", keys, one);
    EXPECT_EQ(one[0], nullptr);

    // Random texts over the characters that matter.
    const char alphabet[] = "kKeEyY =,{}\"/\n\t<>()x";
    uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round)
    {
        std::string text;
        const int length = int(seed % 40);
        for (int i = 0; i < length; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // One is taken off for the terminator, which would otherwise end the text early for
            // the functions under test.
            text += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
        }
        seed = seed * 1664525u + 1013904223u;
        for (const char* key : {"key", "KeY", "k"})
        {
            const char* expected = TopLevelKeyByTokens(text.c_str(), key);
            const char* found = FindTopLevelPropertyKey(text.c_str(), key);
            ASSERT_EQ(found ? found - text.c_str() : -1, expected ? expected - text.c_str() : -1)
                << "text \"" << text << "\" key \"" << key << "\"";
        }
    }
}

// A block's body as the tokenizer finds it: the n-th "key = {" (or a later one), then its tokens up
// to the brace that closes it.
// With bFromBrace the body starts right after the brace and runs to the text's end when unclosed.
bool BlockByTokens(const char* text, const char* key, int n, bool bFromBrace, std::string& out)
{
    // Quotes are not delimiters here, so a brace inside quotes counts like any other.
    CTextTokenizer tokenizer(text, "={}", "//", 256);
    for (;;)
    {
        const char* token = tokenizer.NextToken();
        if (token[0] == '\0')
            return false;
        // Skips the first n matches. For n = 1 the first match makes n 0, the second lets the
        // search go on, and from then on each matching key is tried.
        if (!EqualsNoCase(token, key) || n-- > 0)
            continue;
        // The token after the key may be any of the three delimiters, and the one after that has
        // to be the opening brace. Tokens read here are not tried as keys again.
        tokenizer.NextToken();
        if (!tokenizer.WasDelimiter())
            continue;
        token = tokenizer.NextToken();
        if (tokenizer.WasDelimiter() && token[0] == '{')
            break;
    }
    const char* body = tokenizer.GetCursor();
    if (!bFromBrace)
    {
        // Reading a token skips blanks and comments in front of the body. The cursor then goes
        // back to it, because it may be a brace that the depth count has to see: in "{}" it closes
        // the block.
        tokenizer.NextToken();
        body = tokenizer.GetTokenStart();
        tokenizer.SetCursor(body);
    }
    for (int depth = 1;;)
    {
        const char* token = tokenizer.NextToken();
        if (token[0] == '\0')
        {
            if (bFromBrace)
                out.append(body);
            return bFromBrace;
        }
        if (!tokenizer.WasDelimiter())
            continue;
        if (token[0] == '{')
            ++depth;
        else if (token[0] == '}' && --depth == 0)
        {
            out.append(body, tokenizer.GetTokenStart());
            return true;
        }
    }
}

TEST(PropertyBlock, EndsWhereTheTokenizerEndsIt)
{
    const std::string longWord = std::string(255, 'w');
    const char* pieces[] = {"b = { ", "}", "{", " // } \n", "a=1 ", "\"}\" ", "//x\n", "w//}\n", "\t=\r\n", "B={}",
                            "b {", "}}"};
    uint32_t seed = 99;
    for (int round = 0; round < 3000; ++round)
    {
        std::string text;
        const int count = 1 + round % 9;
        for (int i = 0; i < count; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            if ((seed >> 20) % 13 == 0)
                text += longWord;
            text += pieces[(seed >> 8) % std::size(pieces)];
        }
        for (int n : {0, 1})
        {
            std::string expected, found;
            const bool bExpected = BlockByTokens(text.c_str(), "b", n, false, expected);
            test::LogCapture log;
            ASSERT_EQ(GetPropertyBlock(text.c_str(), "b", found, n), bExpected) << "text \"" << text << "\" n " << n;
            EXPECT_EQ(found, expected) << "text \"" << text << "\" n " << n;
        }
        std::string expected;
        BlockByTokens(text.c_str(), "b", 0, true, expected);
        char* copy = DuplicatePropertyBlock(text.c_str(), "b");
        // No copy is made for an empty block, so a null result and an empty expected text count as
        // equal.
        EXPECT_EQ(copy ? std::string(copy) : std::string(), expected) << "text \"" << text << "\"";
        std::free(copy);
    }
}

TEST(PropertyQuotedString, TableOfTexts)
{
    // The backslash, CR and LF vanish together, while a backslash before a lone LF is kept. Text
    // without a closing quote still counts as found.
    struct Case
    {
        const char* text;
        bool bFound;
        const char* expected;
    };
    const Case cases[] = {
        {"text = \"Hello, world\", x = 1", true, "Hello, world"},
        {"TEXT=\"a = b\"", true, "a = b"},
        // A backslash before CR LF continues the line.
        {"text = \"line one \\\r\nline two\"", true, "line one line two"},
        {"text = \"keep \\n and \\\nthis\"", true, "keep \\n and \\\nthis"},
        {"text = \"runs to the end", true, "runs to the end"},
        {"text = \"\"", true, ""},
        // Not a quoted value here: the search goes on.
        {"text = plain, text = \"second\"", true, "second"},
        {"text \"no delimiter\"", false, ""},
        {"other = \"x\"", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases)
    {
        // The leading mark shows that the value is appended to what out held, and that a failed
        // lookup leaves it alone.
        std::string out = "<";
        EXPECT_EQ(GetPropertyQuotedString(c.text, "text", out), c.bFound) << c.text;
        EXPECT_EQ(out, std::string("<") + c.expected) << c.text;
    }
}

TEST(PropertyBlock, TableOfBlocks)
{
    // The number n counts keys rather than blocks, starting from 0. Blanks before the first token
    // of a body are dropped and those before the closing brace are kept, so { x = 1 } gives "x = 1
    // ".
    struct Case
    {
        const char* text;
        int n;
        bool bFound;
        const char* expected;
    };
    const Case cases[] = {
        {"a = { x = 1 }", 0, true, "x = 1 "},
        {"a = { b = { c } d } e", 0, true, "b = { c } d "},
        {"a = {}", 0, true, ""},
        {"a = {1}, a = {2}", 1, true, "2"},
        {"a = {1}, a = {2}", 2, false, ""},
        // The n-th key without a block moves on to the next key.
        {"a = 5, a = {x}", 0, true, "x"},
        {"a = {1}, b = a, a = {3}", 1, true, "3"},
        // Braces in comments do not count; the body starts at its first token.
        {"a = { // }\n x }", 0, true, "x "},
        {"A={y}", 0, true, "y"},
        {"b = {a}", 0, false, ""},
        {"", 0, false, ""},
    };
    for (const Case& c : cases)
    {
        std::string out = "<";
        EXPECT_EQ(GetPropertyBlock(c.text, "a", out, c.n), c.bFound) << c.text;
        EXPECT_EQ(out, std::string("<") + c.expected) << c.text;
    }
}

TEST(PropertyBlock, UnbalancedBlockIsLogged)
{
    test::LogCapture log;
    std::string out;
    // The one closing brace ends b, so a is still open at the end of the text. Nothing is
    // appended, and the message names the key asked for.
    EXPECT_FALSE(GetPropertyBlock("a = { b = { c }", "a", out, 0));
    EXPECT_EQ(out, "");
    EXPECT_EQ(log.Text(), "Missing End Bracket on Identifier: a\n");
    log.Clear();
    EXPECT_FALSE(GetPropertyBlock("a = {", "a", out, 0));
    EXPECT_EQ(log.Text(), "Missing End Bracket on Identifier: a\n");
}

TEST(DuplicatePropertyBlock, TableOfBlocks)
{
    // Unlike GetPropertyBlock, the copy starts right after the brace and keeps leading blanks, an
    // unclosed block gives the rest of the text, and an empty one gives null.
    struct Case
    {
        const char* text;
        const char* expected; // null: no copy
    };
    const Case cases[] = {
        {"a = { x = 1 }", " x = 1 "},
        {"a = {{x}}", "{x}"},
        {"a = 5, a = {y}", "y"},
        {"a = { x", " x"},
        // An empty block ends the search.
        {"a = {}, a = {y}", nullptr},
        {"b = {y}", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        char* copy = DuplicatePropertyBlock(c.text, "a");
        if (c.expected)
            EXPECT_STREQ(copy, c.expected) << c.text;
        else
            EXPECT_EQ(copy, nullptr) << (c.text ? c.text : "(null)");
        std::free(copy);
    }
}

TEST(PropertyValueText, TableOfValues)
{
    // The value is a block's body, a quoted string's content or the rest of the line. In the last
    // form a trailing comment stays in, as in "12.5 // note". The key has to be at top level, so
    // the one at offset 21 is found and not the one inside outer.
    struct Case
    {
        const char* text;
        int position; // offset of the key, -1 for none
        const char* expected;
    };
    const Case cases[] = {
        {"key = { a = 1 }", 0, "a = 1 "},
        {"key = \"quoted, text\"", 0, "quoted, text"},
        {"key = 12.5 // note\r\nnext = 1", 0, "12.5 // note"},
        {"outer = { key = 1 }, key = 2", 21, "2"},
        {"key = first second\nrest", 0, "first second"},
        {"key =", 0, ""},
        {"other = 1", -1, ""},
    };
    for (const Case& c : cases)
    {
        // Here the old content is replaced, not appended to, and it is cleared when the key is
        // missing.
        std::string out = "stale";
        const char* position = c.text;
        EXPECT_EQ(GetPropertyValueText(c.text, "key", out, &position), c.position >= 0) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
        EXPECT_EQ(position ? int(position - c.text) : -1, c.position) << c.text;
    }
}

TEST(PropertyValueText, FailedBlockClearsThePosition)
{
    test::LogCapture log;
    std::string out;
    const char* position = nullptr;
    EXPECT_FALSE(GetPropertyValueText("key = { a = 1", "key", out, &position));
    // The key itself stands at offset 0, but the unclosed block makes the whole lookup fail.
    EXPECT_EQ(position, nullptr);
    EXPECT_TRUE(log.Contains("Missing End Bracket on Identifier: key\n"));
    EXPECT_TRUE(GetPropertyValueText("key = 1", "key", out));
    EXPECT_EQ(out, "1");
}
