/*
 * Splits paths, compares text with case folded and hashes names, all on NUL-terminated strings.
 * The comparisons share one folding rule, and both path functions share one search for the last
 * separator, so folder and file name split at the same place.
 */
#include "core/StringUtils.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr uint32_t kHashSeed = 0x3B9F2C71;

bool SameFolded(char a, char b)
{
    return (a | 0x20) == (b | 0x20);
}

// Position of the last separator above position 0, or 0 when there is none.
size_t LastSeparator(const char* path)
{
    // The test comes before the decrement, so i runs from length - 1 down to 1, and an empty path
    // never enters the loop.
    for (size_t i = std::strlen(path); i-- > 1;)
        if (path[i] == '\\' || path[i] == '/')
            return i;
    return 0;
}
} // namespace

bool StartsWithNoCase(const char* text, const char* prefix)
{
    if (!text || !prefix || !*text || !*prefix)
        return false;
    for (; *prefix; ++text, ++prefix)
        if (!*text || !SameFolded(*text, *prefix))
            return false;
    return true;
}

const char* StrStrNoCase(const char* text, const char* pattern)
{
    if (!text || !pattern || !*pattern)
        return nullptr;
    for (; *text; ++text)
        if (SameFolded(*text, *pattern) && StartsWithNoCase(text, pattern))
            return text;
    return nullptr;
}

uint32_t HashStringNoCase(const char* name)
{
    size_t length = name ? std::strlen(name) : 0;
    uint32_t hash = kHashSeed;
    if (length == 0)
        return hash;
    // Names under 16 characters are read whole; a 40-character name gives step 3 and reads indexes
    // 0, 3 and so on to 36.
    size_t step = length / 16 + 1;
    for (size_t i = 0; i + step <= length; i += step)
    {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
        // Byte 0xE9 counts as -23, so it lowers the sum, which wraps modulo 2^32.
        hash += uint32_t(int32_t(static_cast<signed char>(c)));
    }
    return hash;
}

char* DuplicateString(const char* text)
{
    if (!text)
        return nullptr;
    size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

void GetFolderFromPath(const char* path, char* out)
{
    if (!out)
        return;
    out[0] = '\0';
    if (!path)
        return;
    size_t separator = LastSeparator(path);
    if (separator == 0)
        return;
    std::memcpy(out, path, separator + 1);
    out[separator + 1] = '\0';
}

const char* GetFileNameFromPath(const char* path)
{
    if (!path)
        return nullptr;
    size_t separator = LastSeparator(path);
    return separator == 0 ? path : path + separator + 1;
}
