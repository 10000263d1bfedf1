// The tokenizer under every text reader (property text, parameter text, INI values). It reads a
// NUL-terminated text it does not own; a delimiter character is a one-character token of its own,
// and a comment marker is recognised only where a token would begin.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CTextTokenizer
{
public:
    // Words longer than bufferSize - 1 characters come out as several tokens.
    CTextTokenizer(const char* text, const char* delimiters, const char* commentMarker, uint32_t bufferSize);

    // The next token in the tokenizer's own buffer; empty at the end of the text.
    const char* NextToken();
    // Skips white space and, when a comment begins at the cursor, the rest of its line.
    // False at the end of the text or when no comment was skipped.
    bool SkipComment();
    // Where the last token began in the text.
    const char* GetTokenStart() const { return m_cursor - m_tokenLength; }
    // Whether the last token was a single delimiter character.
    bool WasDelimiter() const { return m_bLastWasDelimiter; }
    const char* GetCursor() const { return m_cursor; }
    // The next token is read from this position of the same text.
    void SetCursor(const char* position);

private:
    bool IsDelimiter(char c) const { return m_delimiters[static_cast<unsigned char>(c)]; }

    const char* m_text;
    std::array<bool, 256> m_delimiters{}; // by byte value; never the NUL
    const char* m_cursor;
    std::unique_ptr<char[]> m_token;
    std::string m_commentMarker;
    uint32_t m_bufferSize;
    size_t m_tokenLength = 0;
    bool m_bLastWasDelimiter = false;
};

// White space of the "C" locale; bytes 0x80 and above never count.
inline bool IsTextSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Equality ignoring the case of A to Z, whatever the process locale.
bool EqualsNoCase(const char* a, const char* b);
