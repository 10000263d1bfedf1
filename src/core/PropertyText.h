// Readers of property text: key = value items separated by line breaks or commas, with "//"
// comments, as stored on mesh nodes, level objects and in parameter text. Keys compare without
// regard to case. The token-scanning readers compare every token with the key, values included,
// so a value equal to the key is taken for the key; stored content relies on that.
#pragma once

#include "core/Color.h"
#include "core/Vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Whether a word of the text (words split by white space and "(),=") begins with the key and
// ends there, outside "//" comments.
bool PropertyTextHasKey(const char* text, const char* key);
// Where the key begins an item (at the text's start or after a line break, "(" or ",") and is
// followed by white space, "=" or ","; null when not found.
const char* FindPropertyKey(const char* text, const char* key);
// The first token equal to the key outside braces and double quotes; null when not found.
const char* FindTopLevelPropertyKey(const char* text, const char* key);
namespace property_text
{

// Token classes of the top-level scan: the delimiters "=,<>[]{}()" and the double quote are tokens
// of their own; words end at white space, a delimiter or the NUL.
enum : uint8_t
{
    TOP_LEVEL_DELIMITER = 1,
    TOP_LEVEL_TOKEN_END = 2,
    TOP_LEVEL_SPACE = 4,
};

constexpr std::array<uint8_t, 256> MakeTopLevelClasses()
{
    std::array<uint8_t, 256> classes{};
    for (char c : std::string_view("=,<>[]{}()\""))
        classes[static_cast<unsigned char>(c)] = TOP_LEVEL_DELIMITER | TOP_LEVEL_TOKEN_END;
    for (char c : std::string_view(" \t\n\v\f\r"))
        classes[static_cast<unsigned char>(c)] = TOP_LEVEL_SPACE | TOP_LEVEL_TOKEN_END;
    classes[0] = TOP_LEVEL_TOKEN_END;
    return classes;
}

inline constexpr std::array<uint8_t, 256> TOP_LEVEL_CLASSES = MakeTopLevelClasses();
// Words are cut every 255 characters, as the tokenizer cuts them.
inline constexpr size_t TOP_LEVEL_TOKEN_LIMIT = 255;

inline uint8_t TopLevelClass(char c)
{
    return TOP_LEVEL_CLASSES[static_cast<unsigned char>(c)];
}

} // namespace property_text

// Calls take(position, length) for each token outside braces and double quotes, in text order,
// read in place with the tokenizer's rules ("//" where a token would begin comments out the rest of
// the line); stops when take returns true and gives that position, else null. Readers of texts of
// megabytes find their keys this way without copying a token.
template <class Take> const char* ScanTopLevelTokens(const char* text, Take take)
{
    using namespace property_text;
    int depth = 0;
    bool bInQuotes = false;
    const char* p = text;
    for (;;)
    {
        while (TopLevelClass(*p) & TOP_LEVEL_SPACE)
            ++p;
        if (p[0] == '/' && p[1] == '/')
        {
            while (*p != '\0' && *p != '\n')
                ++p;
            continue;
        }
        if (*p == '\0')
            return nullptr;
        if (TopLevelClass(*p) & TOP_LEVEL_DELIMITER)
        {
            if (!bInQuotes && depth == 0 && take(p, size_t(1)))
                return p;
            if (*p == '{')
                ++depth;
            else if (*p == '}')
                --depth;
            else if (*p == '"')
                bInQuotes = !bInQuotes;
            ++p;
            continue;
        }
        size_t length = 1;
        while (length < TOP_LEVEL_TOKEN_LIMIT && !(TopLevelClass(p[length]) & TOP_LEVEL_TOKEN_END))
            ++length;
        if (!bInQuotes && depth == 0 && take(p, length))
            return p;
        p += length;
    }
}

// FindTopLevelPropertyKey for each key (null keys find nothing) in one pass over the text: found
// holds one position per key. Nothing is found when the two spans differ in size.
void FindTopLevelPropertyKeys(const char* text, std::span<const char* const> keys, std::span<const char*> found);

// The number after the first key token and a delimiter; the default otherwise.
float GetPropertyFloat(const char* text, const char* key, float defaultValue);
// Values beginning with "true" or "1" are true, with "false" or "0" false, anything else true.
bool GetPropertyBool(const char* text, const char* key, bool defaultValue);
// Up to four integers red, green, blue, alpha (each cut to 8 bits; missing ones 255).
CColor& GetPropertyColor(CColor& out, const char* text, const char* key, const CColor& defaultColor);
// Up to three numbers; missing ones repeat the last one read. Zero when the key is missing.
C3DVector& GetProperty3DVector(C3DVector& out, const char* text, const char* key);
// Up to two numbers; missing ones are 0.
C2DVector& GetProperty2DVector(C2DVector& out, const char* text, const char* key);

// The value after an item-starting key (blanks, "=" and double quotes skipped), copied into one
// buffer shared by all calls until the next call. With bRaw, the value's position in the text.
// The default when the key is missing or the value is empty.
const char* GetPropertyString(const char* text, const char* key, bool bRaw, bool bAllowSpaces,
                              const char* defaultValue);
// The whole value of a key that names a file or a folder: the text between double quotes, or else
// the text up to the end of the line, a double quote, "(", ")", "," or "=" (which end every unquoted
// value), or a "//" comment that starts it or follows a blank; blanks at either end are no part of
// it. Blanks and any bytes of a UTF-8 name inside are; a name holding a separator is written in
// quotes. Empty when the key is missing or has no value.
std::string GetPropertyFileName(const char* text, const char* key);
// Appends the text between the double quotes of key = "..." to out; a backslash before a CR LF
// continues the value on the next line.
bool GetPropertyQuotedString(const char* text, const char* key, std::string& out);
// Appends the body of the n-th key = { ... } (or the first later one that has a block) to out.
bool GetPropertyBlock(const char* text, const char* key, std::string& out, int n);
// A copy (free with free()) of the body of the first key = { ... }; null for none or an empty body.
char* DuplicatePropertyBlock(const char* text, const char* key);
// The "{" at which blocks nest deeper than depth (braces in double quotes and "//" comments not
// counted); null when they never do. Stops there, so a hostile text costs only what lies before.
const char* FindBlockDeeperThan(const char* text, int32_t depth);
// The value of a top-level key into out: a block's body, a quoted text, or the rest of the line.
// The key's position goes to outPosition when given.
bool GetPropertyValueText(const char* text, const char* key, std::string& out,
                          const char** outPosition = nullptr);
