/*
 * Converts between the single-byte ANSI text and Unicode, and tells which ANSI bytes are letters.
 * AnsiToWide and WideCharToAnsi read the same kHighControls table in opposite directions, so a
 * byte widened by one comes back unchanged from the other. Utf8ToCodePoints yields code points in
 * the form WideCharToAnsi takes one at a time. The functions keep no state between calls.
 */
#include "platform/win32/Text.h"

namespace platform
{

namespace
{
// 0x80..0x9F differ from Latin-1; the five undefined bytes map to themselves, as Windows does.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}
} // namespace

std::u16string AnsiToWide(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
    {
        // Where char is signed, bytes from 0x80 up are negative and would miss the range test
        // below.
        auto byte = static_cast<unsigned char>(c);
        out += (byte >= 0x80 && byte < 0xA0) ? kHighControls[byte - 0x80] : char16_t(byte);
    }
    return out;
}

bool WideCharToAnsi(char32_t codePoint, char& out)
{
    // U+0080 to U+009F are left to the table, which holds only five of them as themselves; U+0080
    // is not among them and gives false.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
    {
        out = char(codePoint);
        return true;
    }
    for (int i = 0; i < 32; ++i)
    {
        if (kHighControls[i] == codePoint)
        {
            out = char(0x80 + i);
            return true;
        }
    }
    return false;
}

std::u32string Utf8ToCodePoints(std::string_view text)
{
    std::u32string out;
    size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A continuation byte or one from 0xF8 up cannot start a character and gets length 0.
        const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                            : (lead & 0xF8) == 0xF0 ? 4 : 0;
        bool whole = length != 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k)
            whole = IsContinuation(static_cast<unsigned char>(text[i + k]));
        if (!whole)
        {
            ++i;
            continue;
        }
        // For C3 A9 the lead leaves 3, and (3 << 6) | 0x29 gives 0xE9.
        char32_t codePoint = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (size_t k = 1; k < length; ++k)
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // Overlong forms, surrogates and values past Unicode are not characters.
        static constexpr char32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint >= SMALLEST[length] && codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF))
            out += codePoint;
        // A complete sequence is passed whole even when its value was refused: C0 80 decodes to 0,
        // below the 0x80 required of two bytes, and adds nothing.
        i += length;
    }
    return out;
}

bool IsCharAlphaA(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))
        return true;
    switch (byte)
    {
    case 0x83: // f with hook
    case 0x8A: // S caron
    case 0x8C: // OE
    case 0x8E: // Z caron
    case 0x9A:
    case 0x9C:
    case 0x9E:
    case 0x9F: // Y diaeresis
    case 0xAA: // feminine ordinal
    case 0xB5: // micro
    case 0xBA: // masculine ordinal
        return true;
    default:
        // The Latin-1 letters, without the multiplication and division signs.
        return byte >= 0xC0 && byte != 0xD7 && byte != 0xF7;
    }
}

} // namespace platform
