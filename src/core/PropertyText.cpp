/*
 * Reads values out of property text, where a key is followed by a number, a name, a list or a
 * block in braces. The numeric, colour and vector getters run a tokenizer to the key with
 * SeekValue and convert what follows, while the name and file name getters scan the characters
 * from FindPropertyKey onwards. Blocks are located by SeekBlock and closed by FindBlockEnd.
 * GetPropertyValueText joins these paths: it finds a key at the top level and picks the block,
 * quoted or plain line reader by the value's first token. Keys are compared without regard to
 * case.
 */
#include "core/PropertyText.h"

#include "core/Log.h"
#include "core/StringUtils.h"
#include "core/TextTokenizer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>
#include <locale.h>

namespace
{
constexpr uint32_t kTokenSize = 256;
constexpr const char* kPropertyDelimiters = ",=()";
constexpr const char* kBlockDelimiters = "={}";
constexpr const char* kCommentMarker = "//";
// Values are short names; longer ones are cut.
constexpr size_t kStringValueSize = 256;

// Numbers are read the same whatever locale the process has set.
locale_t ClassicLocale()
{
    // Created once and kept for the life of the process. A failed newlocale yields 0, and the two
    // converters then use the process locale.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

double ToDouble(const char* token)
{
    // With the classic locale "1.5" is 1.5 even where the process uses a decimal comma. Conversion
    // stops at the first unusable character, and text without a number gives 0.
    locale_t locale = ClassicLocale();
    return locale ? strtod_l(token, nullptr, locale) : std::strtod(token, nullptr);
}

long ToLong(const char* token)
{
    locale_t locale = ClassicLocale();
    return locale ? strtol_l(token, nullptr, 10, locale) : std::strtol(token, nullptr, 10);
}

bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

const char* SkipToLineEnd(const char* p)
{
    while (*p && !IsLineEnd(*p))
        ++p;
    return p;
}

bool IsWordSeparator(char c)
{
    return IsTextSpace(c) || c == '(' || c == ')' || c == ',' || c == '=';
}

// Where a word ends among the block delimiters "={}".
bool IsBlockTokenEnd(char c)
{
    return c == '\0' || IsTextSpace(c) || c == '=' || c == '{' || c == '}';
}

// Blanks and "=" are absent on purpose of the scan in FindPropertyKey: after "A=B C=D" has been
// entered at A, C is not taken for the start of an item.
bool IsItemSeparator(char c)
{
    return IsLineEnd(c) || c == '(' || c == ',';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Moves past the first token equal to the key and the token after it; false when the key is
// missing or that token is not a delimiter. Only the first key token counts.
bool SeekValue(CTextTokenizer& tokenizer, const char* key)
{
    for (;;)
    {
        const char* token = tokenizer.NextToken();
        if (token[0] == '\0')
            return false;
        if (EqualsNoCase(token, key))
        {
            tokenizer.NextToken();
            return tokenizer.WasDelimiter();
        }
    }
}

// After SeekValue: up to maxCount value tokens handed to take(index, token), each after a
// delimiter token; stops at the first token after a value that is not a delimiter. Returns how many
// were read.
template <typename Take>
int ReadComponents(CTextTokenizer& tokenizer, int maxCount, Take take)
{
    int count = 0;
    while (count < maxCount)
    {
        // The first value is taken without a check, so for a positive maxCount the result is at
        // least 1. The delimiter is consumed only when another value is wanted.
        take(count++, tokenizer.NextToken());
        if (count < maxCount)
        {
            tokenizer.NextToken();
            if (!tokenizer.WasDelimiter())
                break;
        }
    }
    return count;
}

// Moves past the next key token followed by a delimiter and "{"; false at the end of the text.
// With skip, that many key tokens are passed over before one is tried.
bool SeekBlock(CTextTokenizer& tokenizer, const char* key, int skip)
{
    for (;;)
    {
        const char* token = tokenizer.NextToken();
        if (token[0] == '\0')
            return false;
        // The skip counter drops only on key tokens, because the comparison comes first: with skip
        // 1, "A={1} A={2}" opens the second block. Depth is not tracked, so keys inside other
        // blocks count too.
        if (!EqualsNoCase(token, key) || skip-- > 0)
            continue;
        tokenizer.NextToken();
        if (!tokenizer.WasDelimiter())
            continue;
        token = tokenizer.NextToken();
        if (tokenizer.WasDelimiter() && token[0] == '{')
            return true;
    }
}

// After a "{": the position of the brace that closes it, nested blocks counted and braces in
// comments ignored; null when the text ends first. Reads from the tokenizer's cursor in place, with
// the tokenizer's rules for the block delimiters "={}" (the bodies of whole sound banks go through
// here).
const char* FindBlockEnd(CTextTokenizer& tokenizer)
{
    // Starts at 1 for the brace already consumed. In "a { b } c } d" the depth goes to 2, back to
    // 1 and reaches 0 at the second "}", which is returned. The tokenizer's own cursor does not
    // move, and quotes have no meaning here, so braces between them are counted.
    int depth = 1;
    const char* p = tokenizer.GetCursor();
    for (;;)
    {
        while (IsTextSpace(*p))
            ++p;
        if (p[0] == '/' && p[1] == '/')
        {
            while (*p != '\0' && *p != '\n')
                ++p;
            continue;
        }
        switch (*p)
        {
        case '\0': return nullptr;
        case '{': ++depth; break;
        case '}':
            if (--depth == 0)
                return p;
            break;
        case '=': break;
        default:
        {
            // A word is passed in pieces of at most 255 characters, and "//" is a comment only
            // where a piece starts: in "a//b}" the brace still closes the block.
            size_t length = 1;
            while (length < kTokenSize - 1 && !IsBlockTokenEnd(p[length]))
                ++length;
            p += length;
            continue;
        }
        }
        ++p;
    }
}
} // namespace

// Looks at every word, values included: in "Mode=Fast" both Mode and Fast are found.
// FindPropertyKey, in contrast, accepts a key only where an item starts.
bool PropertyTextHasKey(const char* text, const char* key)
{
    if (!text || !key || !*key)
        return false;
    const size_t keyLength = std::strlen(key);
    const char* p = text;
    while (*p)
    {
        if (IsWordSeparator(*p))
        {
            ++p;
            continue;
        }
        // A single slash is enough to drop the rest of the line, here and inside a word below.
        if (*p == '/')
        {
            p = SkipToLineEnd(p);
            continue;
        }
        // The character after the match must end the word, otherwise the key Size would be found
        // in "SizeX=1".
        if (StartsWithNoCase(p, key) && (p[keyLength] == '\0' || IsWordSeparator(p[keyLength])))
            return true;
        while (*p && !IsWordSeparator(*p))
        {
            if (*p == '/')
            {
                p = SkipToLineEnd(p);
                break;
            }
            ++p;
        }
    }
    return false;
}

const char* FindPropertyKey(const char* text, const char* key)
{
    if (!text || !key || !*key)
        return nullptr;
    const size_t keyLength = std::strlen(key);
    const char* p = text;
    for (;;)
    {
        while (IsTextSpace(*p))
            ++p;
        if (*p == '\0')
            return nullptr;
        if (StartsWithNoCase(p, key))
        {
            // A key followed by "(" or by the end of the text does not match here; callers rely on
            // there being a separator after it.
            char after = p[keyLength];
            if (IsTextSpace(after) || after == '=' || after == ',')
                return p;
        }
        while (*p && !IsItemSeparator(*p))
        {
            if (*p == '/')
            {
                p = SkipToLineEnd(p);
                break;
            }
            ++p;
        }
        // Steps over the separator to the next item, but never past the terminator, which the
        // check at the top must still see.
        if (*p)
            ++p;
    }
}

namespace
{

} // namespace

const char* FindTopLevelPropertyKey(const char* text, const char* key)
{
    if (!text || !key)
        return nullptr;
    const size_t keyLength = std::strlen(key);
    // Comparing lengths first makes this a whole-word match; the token is not terminated at its
    // end, so its length has to be passed along.
    return ScanTopLevelTokens(text, [&](const char* token, size_t length)
                              { return length == keyLength && EqualsNoCaseN(token, key, length); });
}

void FindTopLevelPropertyKeys(const char* text, std::span<const char* const> keys, std::span<const char*> found)
{
    // Cleared before the checks, so that null text or spans of different sizes leave only nulls
    // behind.
    std::fill(found.begin(), found.end(), nullptr);
    if (!text || keys.size() != found.size())
        return;
    std::vector<size_t> lengths(keys.size());
    size_t left = 0;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        lengths[i] = keys[i] ? std::strlen(keys[i]) : 0;
        left += keys[i] ? 1 : 0;
    }
    if (left == 0)
        return;
    ScanTopLevelTokens(text,
                       [&](const char* token, size_t length)
                       {
                           // The first occurrence of a key wins. The loop goes on after a match,
                           // so a key listed twice gets the same position in both entries and left
                           // still reaches 0, which ends the scan early.
                           for (size_t i = 0; i < keys.size(); ++i)
                           {
                               if (found[i] || !keys[i] || lengths[i] != length ||
                                   !EqualsNoCaseN(token, keys[i], length))
                                   continue;
                               found[i] = token;
                               --left;
                           }
                           return left == 0;
                       });
}

float GetPropertyFloat(const char* text, const char* key, float defaultValue)
{
    CTextTokenizer tokenizer(text, kPropertyDelimiters, kCommentMarker, kTokenSize);
    if (!SeekValue(tokenizer, key))
        return defaultValue;
    // The default stands in for a missing key only; a value that is not a number gives 0.
    return float(ToDouble(tokenizer.NextToken()));
}

bool GetPropertyBool(const char* text, const char* key, bool defaultValue)
{
    CTextTokenizer tokenizer(text, kPropertyDelimiters, kCommentMarker, kTokenSize);
    if (!SeekValue(tokenizer, key))
        return defaultValue;
    // Only the beginning of the value is compared, so "10" is true and "00" is false. Any other
    // value, such as "yes", also counts as true.
    const char* value = tokenizer.NextToken();
    if (StartsWithNoCase(value, "true"))
        return true;
    if (StartsWithNoCase(value, "false"))
        return false;
    if (StartsWithNoCase(value, "1"))
        return true;
    if (StartsWithNoCase(value, "0"))
        return false;
    return true;
}

CColor& GetPropertyColor(CColor& out, const char* text, const char* key, const CColor& defaultColor)
{
    CTextTokenizer tokenizer(text, kPropertyDelimiters, kCommentMarker, kTokenSize);
    if (!SeekValue(tokenizer, key))
    {
        out = defaultColor;
        return out;
    }
    // Components that are not read stay at 255, so three values followed by a word instead of a
    // delimiter leave the fourth at 255. The cast keeps the low 8 bits: 256 becomes 0 and -1
    // becomes 255.
    uint8_t rgba[4] = {255, 255, 255, 255};
    ReadComponents(tokenizer, 4, [&](int i, const char* token) { rgba[i] = uint8_t(ToLong(token)); });
    out = CColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    return out;
}

C3DVector& GetProperty3DVector(C3DVector& out, const char* text, const char* key)
{
    out = C3DVector();
    CTextTokenizer tokenizer(text, kPropertyDelimiters, kCommentMarker, kTokenSize);
    if (!SeekValue(tokenizer, key))
        return out;
    auto take = [&](int i, const char* token) { out[i] = float(ToDouble(token)); };
    int count = ReadComponents(tokenizer, 3, take);
    // The last value read fills the rest: "Scale=2 Name=A" gives (2, 2, 2) and "Scale=2,5 Name=A"
    // gives (2, 5, 5). The index is valid because ReadComponents returned at least 1.
    for (int i = count; i < 3; ++i)
        out[i] = out[count - 1];
    return out;
}

C2DVector& GetProperty2DVector(C2DVector& out, const char* text, const char* key)
{
    out = C2DVector();
    CTextTokenizer tokenizer(text, kPropertyDelimiters, kCommentMarker, kTokenSize);
    if (!SeekValue(tokenizer, key))
        return out;
    // Unlike the 3D version, a missing second value is not copied from the first; it keeps what
    // the default constructor set.
    float* components[2] = {&out.x, &out.y};
    ReadComponents(tokenizer, 2, [&](int i, const char* token) { *components[i] = float(ToDouble(token)); });
    return out;
}

const char* GetPropertyString(const char* text, const char* key, bool bRaw, bool bAllowSpaces,
                              const char* defaultValue)
{
    // One buffer shared by all calls of a thread, overwritten by the next call.
    static thread_local char s_value[kStringValueSize];

    const char* p = FindPropertyKey(text, key);
    if (!p)
        return defaultValue;
    p += std::strlen(key);
    bool bQuoted = false;
    // Quotes are skipped together with blanks and "=", so a line ending in Name="" reaches the
    // line end and yields the default.
    for (; IsBlank(*p) || *p == '=' || *p == '"'; ++p)
        bQuoted = bQuoted || *p == '"';
    // The raw result points into the caller's text and runs on to its end, so it lives only as
    // long as that text.
    if (bRaw)
        return p;
    if (*p == '\0' || IsLineEnd(*p))
        return defaultValue;

    size_t length = 0;
    // Reserves one byte for the terminator, so at most 255 characters are kept. Inside quotes only
    // a quote or the line end stops the copy. Unquoted, "Red Fox, 3" gives "Red", or "Red Fox"
    // with bAllowSpaces.
    for (; length + 1 < kStringValueSize; ++length)
    {
        char c = p[length];
        if (c == '\0' || c == '"' || IsLineEnd(c))
            break;
        if (!bQuoted && (c == '(' || c == ')' || c == ',' || c == '=' || (!bAllowSpaces && IsBlank(c))))
            break;
        s_value[length] = c;
    }
    s_value[length] = '\0';
    return s_value;
}

std::string GetPropertyFileName(const char* text, const char* key)
{
    const char* p = FindPropertyKey(text, key);
    if (!p)
        return "";
    p += std::strlen(key);
    while (IsBlank(*p) || *p == '=')
        ++p;
    // A quoted name runs to the closing quote or the line end, with blanks and separators kept.
    // Unquoted, "//" starts a comment only at the beginning or after a blank: "a//b.wav" stays
    // whole, while "My Song.wav // x" becomes "My Song.wav" once the trailing blank is trimmed.
    const char* end = p;
    if (*p == '"')
    {
        end = ++p;
        while (*end && *end != '"' && !IsLineEnd(*end))
            ++end;
        return std::string(p, end);
    }
    // Blanks are part of an unquoted name; the separators of property items end it, as they end
    // every unquoted value.
    for (; *end && *end != '"' && !IsLineEnd(*end) && !std::strchr("(),=", *end); ++end)
        if (end[0] == '/' && end[1] == '/' && (end == p || IsBlank(end[-1])))
            break;
    while (end > p && IsBlank(end[-1]))
        --end;
    return std::string(p, end);
}

bool GetPropertyQuotedString(const char* text, const char* key, std::string& out)
{
    CTextTokenizer tokenizer(text, ",=\"", kCommentMarker, kTokenSize);
    for (;;)
    {
        const char* token = tokenizer.NextToken();
        if (token[0] == '\0')
            return false;
        if (!EqualsNoCase(token, key))
            continue;
        tokenizer.NextToken();
        if (!tokenizer.WasDelimiter())
            continue;
        token = tokenizer.NextToken();
        if (!tokenizer.WasDelimiter() || token[0] != '"')
            continue;
        // Copies straight from the text, since tokens would lose the spacing. A backslash before
        // CR LF joins two lines, the loop's own step passing the third character. The result is
        // appended, so out must be empty beforehand if only the value is wanted.
        for (const char* p = tokenizer.GetCursor(); *p && *p != '"'; ++p)
        {
            if (p[0] == '\\' && p[1] == '\r' && p[2] == '\n')
                p += 2; // a continued line
            else
                out += *p;
        }
        return true;
    }
}

bool GetPropertyBlock(const char* text, const char* key, std::string& out, int n)
{
    CTextTokenizer tokenizer(text, kBlockDelimiters, kCommentMarker, kTokenSize);
    if (!SeekBlock(tokenizer, key, n))
        return false;
    // The body starts at the token after the "{".
    tokenizer.NextToken();
    const char* body = tokenizer.GetTokenStart();
    // Reading the first token only served to skip leading space. The cursor goes back to its
    // start, because that token may itself be a brace: for an empty block it is the closing one,
    // and the result is success with nothing appended.
    tokenizer.SetCursor(body);
    const char* end = FindBlockEnd(tokenizer);
    if (!end)
    {
        DebugPrintf("Missing End Bracket on Identifier: %s\n", key);
        return false;
    }
    out.append(body, end);
    return true;
}

char* DuplicatePropertyBlock(const char* text, const char* key)
{
    CTextTokenizer tokenizer(text, kBlockDelimiters, kCommentMarker, kTokenSize);
    if (!SeekBlock(tokenizer, key, 0))
        return nullptr;
    const char* body = tokenizer.GetCursor();
    const char* end = FindBlockEnd(tokenizer);
    // More lenient than GetPropertyBlock: without a closing brace the copy takes the rest of the
    // text. The body also starts directly after the "{", so its leading space is kept, and an
    // empty one gives null.
    if (!end)
        end = body + std::strlen(body);
    if (end == body)
        return nullptr;
    size_t length = size_t(end - body);
    // The copy comes from malloc; the caller owns it and must release it with free.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, body, length);
    copy[length] = '\0';
    return copy;
}

bool GetPropertyValueText(const char* text, const char* key, std::string& out, const char** outPosition)
{
    out.clear();
    const char* position = FindTopLevelPropertyKey(text, key);
    if (outPosition)
        *outPosition = position;
    if (!position)
        return false;

    // The three tokens read are the key, the delimiter after it and the beginning of the value,
    // which decides the form.
    CTextTokenizer tokenizer(position, "=,.{\"", kCommentMarker, kTokenSize);
    tokenizer.NextToken();
    tokenizer.NextToken();
    const char* third = tokenizer.NextToken();
    bool bFound = true;
    // Searching from position instead of text makes the top-level key the first match, so an equal
    // key nested in an earlier block cannot be picked.
    if (tokenizer.WasDelimiter() && third[0] == '{')
        bFound = GetPropertyBlock(position, key, out, 0);
    else if (tokenizer.WasDelimiter() && third[0] == '"')
        bFound = GetPropertyQuotedString(position, key, out);
    else
    {
        CTextTokenizer line(position, "=", kCommentMarker, kTokenSize);
        for (int i = 0; i < 3; ++i)
            line.NextToken();
        // With "=" as the only delimiter, the third token starts where the value does. Everything
        // up to the line end is taken, a trailing comment included: "Mode=Fast, 3 // x" gives
        // "Fast, 3 // x".
        const char* value = line.GetTokenStart();
        const char* valueEnd = value;
        while (*valueEnd && !IsLineEnd(*valueEnd))
            ++valueEnd;
        out.append(value, valueEnd);
    }
    if (!bFound && outPosition)
        *outPosition = nullptr;
    return bFound;
}

const char* FindBlockDeeperThan(const char* text, int32_t depth)
{
    if (!text)
        return nullptr;
    // A brace counts only outside quotes and comments. With depth 0 the first "{" is returned;
    // with depth 1, "a{b{c}}" gives the second.
    int32_t open = 0;
    bool bInQuotes = false;
    for (const char* p = text; *p; ++p)
    {
        if (*p == '"')
            bInQuotes = !bInQuotes;
        else if (bInQuotes)
            continue;
        else if (p[0] == '/' && p[1] == '/')
        {
            p = SkipToLineEnd(p);
            // At the end of the text the loop's increment would step past the terminator, so it
            // has to stop here.
            if (!*p)
                break;
        }
        else if (*p == '{' && ++open > depth)
            return p;
        else if (*p == '}')
            --open;
    }
    return nullptr;
}
