#include "core/TextTokenizer.h"

#include <algorithm>
#include <cstring>

namespace
{
// Room for one character and the NUL, so that every token moves the cursor on.
constexpr uint32_t kMinimumBufferSize = 2;

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}
} // namespace

bool EqualsNoCase(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b)
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
    return *a == *b;
}

CTextTokenizer::CTextTokenizer(const char* text, const char* delimiters, const char* commentMarker,
                               uint32_t bufferSize)
    : m_text(text ? text : ""), m_cursor(m_text),
      m_commentMarker(commentMarker ? commentMarker : ""),
      m_bufferSize(std::max(bufferSize, kMinimumBufferSize))
{
    for (const char* d = delimiters; d && *d; ++d)
        m_delimiters[static_cast<unsigned char>(*d)] = true;
    m_token = std::make_unique<char[]>(m_bufferSize);
    m_token[0] = '\0';
}

void CTextTokenizer::SetCursor(const char* position)
{
    m_cursor = position ? position : m_text;
    m_tokenLength = 0;
    m_bLastWasDelimiter = false;
}

bool CTextTokenizer::SkipComment()
{
    while (IsTextSpace(*m_cursor))
        ++m_cursor;
    if (*m_cursor == '\0')
        return false;
    if (m_commentMarker.empty() ||
        std::strncmp(m_cursor, m_commentMarker.c_str(), m_commentMarker.size()) != 0)
        return false;
    while (*m_cursor != '\0' && *m_cursor != '\n')
        ++m_cursor;
    return true;
}

const char* CTextTokenizer::NextToken()
{
    while (SkipComment())
    {
    }
    m_bLastWasDelimiter = false;
    m_tokenLength = 0;
    if (IsDelimiter(*m_cursor))
    {
        m_token[0] = *m_cursor++;
        m_tokenLength = 1;
        m_bLastWasDelimiter = true;
    }
    else
    {
        const size_t limit = m_bufferSize - 1;
        while (m_tokenLength < limit)
        {
            char c = m_cursor[m_tokenLength];
            if (c == '\0' || IsTextSpace(c) || IsDelimiter(c))
                break;
            m_token[m_tokenLength++] = c;
        }
        m_cursor += m_tokenLength;
    }
    m_token[m_tokenLength] = '\0';
    return m_token.get();
}
