// The tokenizer under every text reader (property text, parameter text, INI values). It reads a
// NUL-terminated text it does not own; a delimiter character is a one-character token of its own,
// and a comment marker is recognised only where a token would begin. Constructing one allocates
// nothing for token buffers up to INLINE_BUFFER_SIZE bytes (every reader's size).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CTextTokenizer
{
public:
    static constexpr uint32_t INLINE_BUFFER_SIZE = 256;
    static constexpr uint32_t MAX_COMMENT_MARKER = 7;

    // Words longer than bufferSize - 1 characters come out as several tokens. A comment marker
    // longer than MAX_COMMENT_MARKER characters is cut to that length.
    CTextTokenizer(const char* text, const char* delimiters, const char* commentMarker, uint32_t bufferSize);

    // The next token in the tokenizer's own buffer; empty at the end of the text.
    const char* NextToken();
    // Moves past the next token without copying it: its length (0 at the end of the text); it
    // starts at GetTokenStart.
    size_t SkipToken();
    // Skips white space and, when a comment begins at the cursor, the rest of its line.
    // False at the end of the text or when no comment was skipped.
    bool SkipComment();
    // Where the last token began in the text.
    const char* GetTokenStart() const { return m_cursor - m_tokenLength; }
    // Length of the last token.
    size_t GetTokenLength() const { return m_tokenLength; }
    // Whether the last token was a single delimiter character.
    bool WasDelimiter() const { return m_bLastWasDelimiter; }
    const char* GetCursor() const { return m_cursor; }
    // The next token is read from this position of the same text.
    void SetCursor(const char* position);

private:
    enum : uint8_t
    {
        CLASS_DELIMITER = 1, // never the NUL
        CLASS_TOKEN_END = 2, // delimiters, white space and the NUL
    };
    bool IsDelimiter(char c) const { return m_classes[static_cast<unsigned char>(c)] & CLASS_DELIMITER; }
    bool EndsToken(char c) const { return m_classes[static_cast<unsigned char>(c)] & CLASS_TOKEN_END; }

    char* Buffer() { return m_heapToken ? m_heapToken.get() : m_inlineToken; }

    const char* m_text;
    const char* m_cursor;
    uint8_t m_classes[256] = {}; // by byte value
    uint32_t m_bufferSize;
    uint32_t m_commentLength = 0;
    size_t m_tokenLength = 0;
    bool m_bLastWasDelimiter = false;
    char m_commentMarker[MAX_COMMENT_MARKER + 1] = {};
    std::unique_ptr<char[]> m_heapToken; // only for buffers beyond the inline one
    char m_inlineToken[INLINE_BUFFER_SIZE];
};

// White space of the "C" locale; bytes 0x80 and above never count.
inline bool IsTextSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// Equality of the first count characters ignoring the case of A to Z.
inline bool EqualsNoCaseN(const char* a, const char* b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Equality ignoring the case of A to Z, whatever the process locale.
inline bool EqualsNoCase(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b)
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
    return *a == *b;
}
