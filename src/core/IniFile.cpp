#include "core/IniFile.h"

#include "core/Files.h"
#include "core/Log.h"
#include "core/StringUtils.h"
#include "core/TextTokenizer.h"

#include <algorithm>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr uint32_t kIniTokenSize = 256;

// Writes NUL-terminated names and the closing NUL into a buffer of a fixed size; a name that no
// longer fits is cut and ends the list. The list is closed when the writer goes out of scope, so
// every way out of a reader leaves a terminated list.
class CNameListWriter
{
public:
    CNameListWriter(char* out, uint32_t outSize) : m_out(out), m_size(out ? outSize : 0), m_full(m_size < 2)
    {
    }
    ~CNameListWriter()
    {
        if (m_size == 0)
            return;
        m_out[m_used] = '\0';
        if (m_used == 0 && m_size > 1)
            m_out[1] = '\0'; // an empty list is two NULs
    }
    bool IsFull() const { return m_full; }
    void Add(const char* begin, size_t length)
    {
        if (m_full)
            return;
        // Room for the name's NUL and the closing NUL must remain.
        size_t count = std::min<size_t>(length, m_size - 2 - m_used);
        std::memcpy(m_out + m_used, begin, count);
        m_used += uint32_t(count);
        m_out[m_used++] = '\0';
        m_full = count < length || m_size - m_used < 2;
    }

private:
    char* m_out;
    uint32_t m_size;
    uint32_t m_used = 0;
    bool m_full;
};

void WriteEmptyList(char* out, uint32_t outSize)
{
    CNameListWriter list(out, outSize);
}

void CopyBounded(char* out, uint32_t outSize, const char* begin, size_t length)
{
    if (!out || outSize == 0)
        return;
    length = std::min<size_t>(length, outSize - 1);
    std::memcpy(out, begin, length);
    out[length] = '\0';
}

// The "[section]" text, case ignored; null when the section is not in the text.
const char* FindSection(const char* text, const char* section)
{
    std::string header = std::string("[") + section + "]";
    return StrStrNoCase(text, header.c_str());
}
} // namespace

void GetIniSectionNames(char* out, uint32_t outSize, const char* text)
{
    CNameListWriter list(out, outSize);
    if (!text)
        return;
    // Every "[" counts, also one inside a name. The "]" found is kept for the "["s before it, so
    // that a text full of "[" is still read in one pass.
    const char* close = text;
    for (const char* open = std::strchr(text, '['); open && !list.IsFull(); open = std::strchr(open + 1, '['))
    {
        if (close <= open)
            close = std::strchr(open + 1, ']');
        if (!close)
            break;
        list.Add(open + 1, size_t(close - open - 1));
    }
}

void GetIniSectionKeys(char* out, uint32_t outSize, const char* text, const char* section)
{
    CNameListWriter list(out, outSize);
    if (!text || !section)
        return;
    const char* found = FindSection(text, section);
    if (!found)
        return;
    const char* line = std::strchr(found, '\n');
    const char* equals = found;
    while (line && !list.IsFull())
    {
        ++line;
        if (*line == '[')
            break;
        if (equals < line)
            equals = std::strchr(line, '=');
        if (!equals)
            break;
        const char* lineEnd = std::strchr(line, '\n');
        if (!lineEnd || equals < lineEnd)
            list.Add(line, size_t(equals - line));
        line = lineEnd;
    }
}

namespace
{
// Finds, from a position onward, the next '[' and the next place where the key's text stands (case
// ignored). Both searches move forward through the text only: each byte is looked at once.
class CIniInterestFinder
{
public:
    CIniInterestFinder(const char* key, size_t keyLength, const char* textEnd)
        : m_key(key), m_keyLength(keyLength), m_textEnd(textEnd)
    {
    }

    // The earlier of the two at or after from; null when neither is left.
    const char* Next(const char* from)
    {
        if (m_bracketSearched == false || (m_bracket && m_bracket < from))
        {
            m_bracket = std::strchr(from, '[');
            m_bracketSearched = true;
        }
        if (m_keySearched == false || (m_keyAt && m_keyAt < from))
        {
            m_keyAt = FindKey(from);
            m_keySearched = true;
        }
        if (!m_bracket)
            return m_keyAt;
        return m_keyAt && m_keyAt < m_bracket ? m_keyAt : m_bracket;
    }

private:
    // Candidates share the key's first and last characters with bit 5 set (the case bit of
    // letters); each is then compared in full.
    const char* FindKey(const char* from) const
    {
        const size_t n = m_keyLength;
        if (size_t(m_textEnd - from) < n)
            return nullptr;
        const char* const limit = m_textEnd - (n - 1); // starts below it leave room for the key
        const char first = char(m_key[0] | 0x20);
        const char last = char(m_key[n - 1] | 0x20);
        const char* p = from;
#if defined(__SSE2__)
        const __m128i caseBit = _mm_set1_epi8(0x20);
        const __m128i firstWide = _mm_set1_epi8(first);
        const __m128i lastWide = _mm_set1_epi8(last);
        for (; limit - p >= 16; p += 16)
        {
            const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), caseBit);
            const __m128i b =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1)), caseBit);
            for (unsigned mask = unsigned(_mm_movemask_epi8(
                     _mm_and_si128(_mm_cmpeq_epi8(a, firstWide), _mm_cmpeq_epi8(b, lastWide))));
                 mask != 0; mask &= mask - 1)
            {
                const char* candidate = p + __builtin_ctz(mask);
                if (EqualsNoCaseN(candidate, m_key, n))
                    return candidate;
            }
        }
#endif
        for (; p < limit; ++p)
            if (char(p[0] | 0x20) == first && char(p[n - 1] | 0x20) == last && EqualsNoCaseN(p, m_key, n))
                return p;
        return nullptr;
    }

    const char* m_key;
    size_t m_keyLength;
    const char* m_textEnd;
    const char* m_bracket = nullptr;
    const char* m_keyAt = nullptr;
    bool m_bracketSearched = false;
    bool m_keySearched = false;
};
} // namespace

void GetIniValue(char* out, uint32_t outSize, const char* text, const char* section, const char* key)
{
    WriteEmptyList(out, outSize);
    if (!text || !section || !key)
        return;
    const char* found = FindSection(text, section);
    if (!found)
        return;
    CTextTokenizer tokenizer(found, "[]=", "//", kIniTokenSize);
    for (int i = 0; i < 3; ++i)
        tokenizer.SkipToken();
    const size_t keyLength = std::strlen(key);
    if (keyLength == 0)
        return;

    // Tokens and comments never cross a line end, so only the lines holding a '[' or the key's text
    // need tokenizing; they are tokenized exactly as a scan of every token would.
    CIniInterestFinder finder(key, keyLength, found + std::strlen(found));
    const char* cursor = tokenizer.GetCursor();
    while (const char* interest = finder.Next(cursor))
    {
        const char* lineStart = interest;
        while (lineStart > cursor && lineStart[-1] != '\n')
            --lineStart;
        const char* lineEnd = std::strchr(interest, '\n');
        if (!lineEnd)
            lineEnd = interest + std::strlen(interest);
        tokenizer.SetCursor(lineStart);
        do
        {
            const size_t length = tokenizer.SkipToken();
            const char* token = tokenizer.GetTokenStart();
            if (length == 0 || token[0] == '[')
                return;
            if (length != keyLength || !EqualsNoCaseN(token, key, length))
                continue;
            tokenizer.SkipToken();
            tokenizer.SkipToken();
            const char* value = tokenizer.GetTokenStart();
            const char* valueEnd = std::strchr(value, '\r');
            CopyBounded(out, outSize, value, valueEnd ? size_t(valueEnd - value) : std::strlen(value));
            return;
        } while (tokenizer.GetCursor() < lineEnd);
        cursor = tokenizer.GetCursor();
    }
}

namespace
{

// The lookup of GetIniString on text already read; the default replaces an empty result.
void LookUp(const char* text, const char* section, const char* key, const char* defaultValue, char* out,
            uint32_t outSize)
{
    if (!section)
        GetIniSectionNames(out, outSize, text);
    else if (!key)
        GetIniSectionKeys(out, outSize, text, section);
    else
        GetIniValue(out, outSize, text, section, key);
    if (defaultValue && out && outSize > 0 && out[0] == '\0')
        CopyBounded(out, outSize, defaultValue, std::strlen(defaultValue));
}

void CopyDefault(const char* defaultValue, char* out, uint32_t outSize)
{
    if (defaultValue)
        CopyBounded(out, outSize, defaultValue, std::strlen(defaultValue));
}

// False, with a log line, for a file too large to be an INI file; it is never loaded.
bool IsIniSizeAllowed(const char* fileName)
{
    if (!fileName || FileGetSize(fileName) <= INI_MAX_FILE_SIZE)
        return true;
    DebugPrintf("INI file '%s' is larger than %u bytes; it is not read.\n", fileName, INI_MAX_FILE_SIZE);
    return false;
}

} // namespace

int GetIniString(const char* section, const char* key, const char* defaultValue, char* out, uint32_t outSize,
                 const char* fileName)
{
    if (!IsIniSizeAllowed(fileName))
    {
        CopyDefault(defaultValue, out, outSize);
        return 0;
    }
    uint32_t size = 0;
    char* text = FileIsStaticBufferFree() ? FileLoadCached(fileName, &size) : FileLoad(fileName, &size);
    if (!text)
    {
        CopyDefault(defaultValue, out, outSize);
        return 0;
    }
    LookUp(text, section, key, defaultValue, out, outSize);
    FileFreeBuffer(text);
    return 1;
}

bool CIniText::Load(const char* fileName)
{
    m_text.clear();
    m_loaded = false;
    if (!fileName || !IsIniSizeAllowed(fileName))
        return false;
    uint32_t size = 0;
    char* text = FileLoad(fileName, &size);
    if (!text)
        return false;
    m_text.assign(text, size);
    FileFreeBuffer(text);
    m_loaded = true;
    return true;
}

int CIniText::GetString(const char* section, const char* key, const char* defaultValue, char* out,
                        uint32_t outSize) const
{
    if (!m_loaded)
    {
        CopyDefault(defaultValue, out, outSize);
        return 0;
    }
    LookUp(m_text.c_str(), section, key, defaultValue, out, outSize);
    return 1;
}
