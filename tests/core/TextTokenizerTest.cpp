/*
 * Exercises a tokenizer that walks a text with a cursor, skips white space and comments, and
 * returns words and single-character delimiters one at a time. An empty token marks the end, so
 * callers loop until they get one. WasDelimiter, GetTokenStart and GetTokenLength describe the
 * token returned last, and SetCursor lets reading resume at another place in the text.
 */
#include "core/TextTokenizer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
struct Token
{
    std::string text;
    bool bDelimiter;
    bool operator==(const Token&) const = default;
};

// Lets GoogleTest print readable tokens when two sequences differ.
std::ostream& operator<<(std::ostream& os, const Token& token)
{
    return os << '"' << token.text << '"' << (token.bDelimiter ? " (delimiter)" : "");
}

// Every token up to and including the first empty one.
std::vector<Token> Tokenize(const char* text, const char* delimiters, const char* comment = "//",
                            uint32_t bufferSize = 256)
{
    CTextTokenizer tokenizer(text, delimiters, comment, bufferSize);
    std::vector<Token> tokens;
    // Bounded so that a tokenizer that never reaches its end fails the comparison instead of
    // hanging the run.
    for (int guard = 0; guard < 1000; ++guard)
    {
        std::string token = tokenizer.NextToken();
        tokens.push_back({token, tokenizer.WasDelimiter()});
        if (token.empty())
            break;
    }
    return tokens;
}
} // namespace

TEST(TextTokenizer, SplitsWordsAndMarksDelimiters)
{
    // The blanks around the second '=' separate but yield no token, and the trailing comment leads
    // straight to the empty end token.
    std::vector<Token> expected = {{"width", false}, {"=", true}, {"3", false}, {",", true},
                                   {"height", false}, {"=", true}, {"4", false}, {"", false}};
    EXPECT_EQ(Tokenize("width=3,height = 4 // size", ",=()"), expected);
}

TEST(TextTokenizer, TableOfTokenSequences)
{
    struct Case
    {
        const char* text;
        const char* delimiters;
        const char* comment;
        std::vector<Token> expected;
    };
    const Case cases[] = {
        // Comments start only where a token would begin.
        {"a//b c", ",=", "//", {{"a//b", false}, {"c", false}, {"", false}}},
        {"// all of it = 1\n  next", ",=", "//", {{"next", false}, {"", false}}},
        {"a // one\r\n// two\r\nb", ",=", "//", {{"a", false}, {"b", false}, {"", false}}},
        // The marker is compared exactly, case included.
        {"REM x", ",=", "rem", {{"REM", false}, {"x", false}, {"", false}}},
        // No delimiters: only white space separates.
        {"a,b c=d", "", "//", {{"a,b", false}, {"c=d", false}, {"", false}}},
        {"(,)", ",=()", "//", {{"(", true}, {",", true}, {")", true}, {"", false}}},
        // Bytes from 0x80 up are never white space.
        {"\xA0word\x85x \xE9", ",=", "//", {{"\xA0word\x85x", false}, {"\xE9", false}, {"", false}}},
        {"", ",=", "//", {{"", false}}},
        {"   \t\r\n ", ",=", "//", {{"", false}}},
        {"x //", ",=", "//", {{"x", false}, {"", false}}},
        {"a=", ",=", nullptr, {{"a", false}, {"=", true}, {"", false}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokenize(c.text, c.delimiters, c.comment), c.expected) << "text: " << c.text;
}

TEST(TextTokenizer, LongWordContinuesAsNextToken)
{
    // A 256-byte buffer holds 255 characters and a terminator, so 300 characters come back as 255
    // + 45. Nothing is lost: the second piece starts exactly where the first stopped.
    std::string word(300, 'w');
    word[255] = 'x'; // first character of the second token
    std::string text = word + " end";
    CTextTokenizer tokenizer(text.c_str(), ",=", "//", 256);

    std::string first = tokenizer.NextToken();
    EXPECT_EQ(first.size(), 255u);
    EXPECT_EQ(tokenizer.GetTokenStart(), text.c_str());

    std::string second = tokenizer.NextToken();
    EXPECT_EQ(second.size(), 45u);
    EXPECT_EQ(second[0], 'x');
    EXPECT_EQ(tokenizer.GetTokenStart(), text.c_str() + 255);

    EXPECT_STREQ(tokenizer.NextToken(), "end");
    EXPECT_STREQ(tokenizer.NextToken(), "");
}

TEST(TextTokenizer, BuffersBeyondTheInlineOneAndLongCommentMarkers)
{
    // A size of 512 leaves 511 characters per token, and 600 - 511 = 89 remain for the second.
    const std::string word(600, 'w');
    const std::string text = word + " ;;;;;;;;; hidden\n;;;;;;; gone\nkept";
    CTextTokenizer tokenizer(text.c_str(), ",", ";;;;;;;;;", 512);
    EXPECT_EQ(std::string(tokenizer.NextToken()).size(), 511u);
    EXPECT_EQ(std::string(tokenizer.NextToken()).size(), 89u);
    // The marker is cut to its first seven characters, so both lines are comments.
    EXPECT_STREQ(tokenizer.NextToken(), "kept");
    EXPECT_EQ(tokenizer.GetTokenLength(), 4u);
    EXPECT_STREQ(tokenizer.NextToken(), "");
}

TEST(TextTokenizer, TokenStartAndCursor)
{
    // Offsets: "key" at 0, "=" at 4, "value" from 6 to 10, the comma at 11, "other" from 13 to 17,
    // the end at 18.
    const char* text = "key = value, other";
    CTextTokenizer tokenizer(text, ",=", "//", 256);
    tokenizer.NextToken();
    EXPECT_EQ(tokenizer.GetTokenStart(), text);
    tokenizer.NextToken();
    EXPECT_EQ(tokenizer.GetTokenStart(), text + 4);
    tokenizer.NextToken();
    EXPECT_EQ(tokenizer.GetTokenStart(), text + 6);
    // The cursor rests on the comma that ended "value"; the delimiter is not consumed, so it can
    // become the next token.
    EXPECT_EQ(tokenizer.GetCursor(), text + 11);

    // Moving back rereads the text: the same '=' comes out again, flag included.
    tokenizer.SetCursor(text + 4);
    EXPECT_STREQ(tokenizer.NextToken(), "=");
    EXPECT_TRUE(tokenizer.WasDelimiter());

    // At the end the token start is the end of the text.
    tokenizer.SetCursor(text + 12);
    EXPECT_STREQ(tokenizer.NextToken(), "other");
    EXPECT_STREQ(tokenizer.NextToken(), "");
    EXPECT_EQ(tokenizer.GetTokenStart(), text + 18);
}

TEST(TextTokenizer, SkipCommentReportsWhatItSkipped)
{
    CTextTokenizer tokenizer("  // note\n  word", ",", "//", 256);
    EXPECT_TRUE(tokenizer.SkipComment());
    // The comment is already behind the cursor, so a repeated call finds nothing and costs no
    // token: "word" still follows.
    EXPECT_FALSE(tokenizer.SkipComment());
    EXPECT_STREQ(tokenizer.NextToken(), "word");
    EXPECT_FALSE(tokenizer.SkipComment());
}

TEST(TextTokenizer, NullTextAndTinyBuffersAreSafe)
{
    EXPECT_EQ(Tokenize(nullptr, ",="), (std::vector<Token>{{"", false}}));
    // A null delimiter set or comment marker switches that feature off rather than failing.
    EXPECT_EQ(Tokenize("a", nullptr, nullptr), (std::vector<Token>{{"a", false}, {"", false}}));
    // A buffer too small for any character still moves on one character per token.
    EXPECT_EQ(Tokenize("ab", ",", "//", 0), (std::vector<Token>{{"a", false}, {"b", false}, {"", false}}));
}

// Both strings must end together, so a mere prefix such as "Width" against "Widths" is unequal.
// '[' and '{' differ by 0x20 just like a letter pair, yet stay distinct here, unlike in
// StartsWithNoCase.
TEST(TextTokenizer, EqualsNoCase)
{
    EXPECT_TRUE(EqualsNoCase("Width", "wIDTH"));
    EXPECT_FALSE(EqualsNoCase("Width", "Widths"));
    EXPECT_FALSE(EqualsNoCase("[", "{")); // only letters fold
    EXPECT_FALSE(EqualsNoCase(nullptr, "a"));
    EXPECT_TRUE(EqualsNoCase("", ""));
}
