// ANSI (Windows-1252) text to wide (UTF-16) text and back, as MultiByteToWideChar and
// WideCharToMultiByte do with the ANSI code page, and the ANSI code page's letters. Fonts draw and
// files hold the ANSI bytes; typed text arrives as UTF-8 and is mapped here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform
{

// Code page numbers as Windows has them; the ANSI code page is Windows-1252 here.
constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_WINDOWS_1252 = 1252;

std::u16string AnsiToWide(std::string_view text);
// The ANSI byte of a Unicode code point; false when the code page has none for it.
bool WideCharToAnsi(char32_t codePoint, char& out);
// The code points of UTF-8 text; malformed bytes are skipped, one at a time.
std::u32string Utf8ToCodePoints(std::string_view text);
// Whether the ANSI byte is a letter (ASCII letters and the code page's accented and other letters).
bool IsCharAlphaA(char c);

} // namespace platform
