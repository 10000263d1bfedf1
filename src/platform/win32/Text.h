// ANSI (Windows-1252) text to wide (UTF-16) text, as MultiByteToWideChar does with the ANSI code page.
#pragma once

#include <string>
#include <string_view>

namespace platform
{

std::u16string AnsiToWide(std::string_view text);

} // namespace platform
