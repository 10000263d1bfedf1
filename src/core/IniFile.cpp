#include "core/IniFile.h"

#include "core/Files.h"
#include "core/StringUtils.h"
#include "core/TextTokenizer.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
constexpr uint32_t kIniTokenSize = 256;

// Writes NUL-terminated names and the closing NUL into a buffer of a fixed size; a name that no
// longer fits is cut and ends the list. The list is closed when the writer goes out of scope, so
// every way out of a reader leaves a terminated list.
class CNameListWriter
{
public:
    CNameListWriter(char* out, uint32_t outSize)
        : m_out(out), m_size(out ? outSize : 0), m_full(m_size < 2)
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
        tokenizer.NextToken();
    for (;;)
    {
        const char* token = tokenizer.NextToken();
        if (token[0] == '\0' || token[0] == '[')
            return;
        if (!EqualsNoCase(token, key))
            continue;
        tokenizer.NextToken();
        tokenizer.NextToken();
        const char* value = tokenizer.GetTokenStart();
        const char* valueEnd = std::strchr(value, '\r');
        CopyBounded(out, outSize, value, valueEnd ? size_t(valueEnd - value) : std::strlen(value));
        return;
    }
}

int GetIniString(const char* section, const char* key, const char* defaultValue, char* out, uint32_t outSize,
                 const char* fileName)
{
    uint32_t size = 0;
    char* text = FileIsStaticBufferFree() ? FileLoadCached(fileName, &size) : FileLoad(fileName, &size);
    if (!text)
    {
        if (defaultValue)
            CopyBounded(out, outSize, defaultValue, std::strlen(defaultValue));
        return 0;
    }
    if (!section)
        GetIniSectionNames(out, outSize, text);
    else if (!key)
        GetIniSectionKeys(out, outSize, text, section);
    else
        GetIniValue(out, outSize, text, section, key);
    if (defaultValue && out && outSize > 0 && out[0] == '\0')
        CopyBounded(out, outSize, defaultValue, std::strlen(defaultValue));
    FileFreeBuffer(text);
    return 1;
}
