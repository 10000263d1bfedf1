/*
 * Splits a text into tokens copied to a fixed-size buffer, or only measures them in place. The
 * constructor turns delimiters and white space into flags per byte value, so the scan needs one
 * table lookup per character. NextToken and SkipToken both call SkipComment until no comment is
 * left, then scan by the same rules, so the two can be mixed freely. Each leaves the cursor just
 * past its token, and GetTokenStart counts back from there.
 */
#include "core/TextTokenizer.h"

#include <algorithm>
#include <cstring>

namespace
{
// Room for one character and the NUL, so that every token moves the cursor on.
constexpr uint32_t kMinimumBufferSize = 2;
} // namespace

CTextTokenizer::CTextTokenizer(const char* text, const char* delimiters, const char* commentMarker,
                               uint32_t bufferSize)
    : m_text(text ? text : ""), m_cursor(m_text), m_bufferSize(std::max(bufferSize, kMinimumBufferSize))
{
    for (const char* d = delimiters; d && *d; ++d)
        m_classes[static_cast<unsigned char>(*d)] = CLASS_DELIMITER | CLASS_TOKEN_END;
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '\0'})
        m_classes[static_cast<unsigned char>(c)] |= CLASS_TOKEN_END;
    for (const char* c = commentMarker; c && *c && m_commentLength < MAX_COMMENT_MARKER; ++c)
        m_commentMarker[m_commentLength++] = *c;
    if (m_bufferSize > INLINE_BUFFER_SIZE)
        m_heapToken = std::make_unique<char[]>(m_bufferSize);
    Buffer()[0] = '\0';
}

// Null returns to the start of the text. The length is zeroed so that GetTokenStart gives the new
// position.
void CTextTokenizer::SetCursor(const char* position)
{
    m_cursor = position ? position : m_text;
    m_tokenLength = 0;
    m_bLastWasDelimiter = false;
}

// White space is consumed even when the answer is false, so the token readers can begin right at
// the cursor. A skipped comment stops on its newline, which the next call takes as white space.
bool CTextTokenizer::SkipComment()
{
    const char* cursor = m_cursor;
    while (IsTextSpace(*cursor))
        ++cursor;
    bool bSkipped = false;
    if (*cursor != '\0' && m_commentLength != 0 && *cursor == m_commentMarker[0] &&
        std::strncmp(cursor, m_commentMarker, m_commentLength) == 0)
    {
        while (*cursor != '\0' && *cursor != '\n')
            ++cursor;
        bSkipped = true;
    }
    m_cursor = cursor;
    return bSkipped;
}

size_t CTextTokenizer::SkipToken()
{
    while (SkipComment())
    {
    }
    const char* cursor = m_cursor;
    size_t length = 1;
    m_bLastWasDelimiter = IsDelimiter(*cursor);
    if (!m_bLastWasDelimiter)
    {
        // One byte stays reserved for the NUL, as in NextToken: with a buffer of 4, abcdef is
        // passed as abc and then def.
        const size_t limit = m_bufferSize - 1;
        for (length = 0; length < limit && !EndsToken(cursor[length]);)
            ++length;
    }
    m_cursor = cursor + length;
    m_tokenLength = length;
    return length;
}

const char* CTextTokenizer::NextToken()
{
    while (SkipComment())
    {
    }
    char* token = Buffer();
    const char* cursor = m_cursor;
    size_t length = 0;
    m_bLastWasDelimiter = IsDelimiter(*cursor);
    if (m_bLastWasDelimiter)
        token[length++] = *cursor;
    else
    {
        // Copied as it is scanned: tokens are short, a separate copy would cost more than the scan.
        const size_t limit = m_bufferSize - 1;
        for (char c = cursor[0]; length < limit && !EndsToken(c); c = cursor[length])
            token[length++] = c;
    }
    token[length] = '\0';
    m_cursor = cursor + length;
    m_tokenLength = length;
    return token;
}
