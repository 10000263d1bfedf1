// ANSI (Windows-1252) text to wide (UTF-16) text, as MultiByteToWideChar does with the ANSI code page.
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

} // namespace platform
