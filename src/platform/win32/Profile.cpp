#include "platform/win32/Profile.h"

#include "platform/win32/Files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace platform
{

namespace
{

// Anything larger is not a profile file; it is refused rather than read into memory.
constexpr int64_t PROFILE_MAX_FILE_SIZE = 64 * 1024 * 1024;

bool ReadWholeFile(const char* fileName, std::string& text)
{
    File file;
    if (!fileName || !file.OpenRead(fileName))
        return false;
    const int64_t size = file.GetSize();
    if (size < 0 || size > PROFILE_MAX_FILE_SIZE)
        return false;
    text.resize(size_t(size));
    uint32_t done = 0;
    if (!file.Read(text.data(), uint32_t(size), &done))
        return false;
    text.resize(done);
    return true;
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The section name of a "[name]" line; false for any other line.
bool SectionOfLine(const std::string& line, std::string_view& name)
{
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() != '[')
        return false;
    const size_t close = text.find(']');
    name = Trim(close == std::string_view::npos ? text.substr(1) : text.substr(1, close - 1));
    return true;
}

// The key of a "key=value" line and the value after the '='; false for a line without '='.
bool KeyOfLine(const std::string& line, std::string_view& key, std::string_view* value)
{
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    key = Trim(std::string_view(line).substr(0, equals));
    if (value)
        *value = Trim(std::string_view(line).substr(equals + 1));
    return true;
}

// The lines of the section: [first, end) after its header; false when the file has no such section.
bool FindSection(const std::vector<std::string>& lines, std::string_view section, size_t& header, size_t& end)
{
    for (size_t i = 0; i < lines.size(); ++i)
    {
        std::string_view name;
        if (!SectionOfLine(lines[i], name) || !EqualNoCase(name, section))
            continue;
        header = i;
        end = i + 1;
        std::string_view other;
        while (end < lines.size() && !SectionOfLine(lines[end], other))
            ++end;
        return true;
    }
    return false;
}

// Copies as much as fits, always terminated; the characters copied.
uint32_t CopyOut(std::string_view text, char* out, uint32_t size)
{
    if (!out || size == 0)
        return 0;
    const uint32_t count = uint32_t(std::min<size_t>(text.size(), size - 1));
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
    return count;
}

// A NUL-separated list ending in a second NUL; a list cut short still ends in two NULs, and the
// count is then size - 2 as the platform reports it.
uint32_t CopyList(const std::vector<std::string_view>& names, char* out, uint32_t size)
{
    if (!out || size == 0)
        return 0;
    if (size == 1)
    {
        out[0] = '\0';
        return 0;
    }
    uint32_t used = 0;
    for (std::string_view name : names)
    {
        if (used + name.size() + 2 > size)
        {
            const uint32_t room = size - 2 - used;
            std::memcpy(out + used, name.data(), room);
            out[size - 2] = '\0';
            out[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(out + used, name.data(), name.size());
        used += uint32_t(name.size());
        out[used++] = '\0';
    }
    out[used] = '\0';
    return used == 0 ? 0 : used;
}

bool WriteWholeFile(const char* fileName, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
    {
        text += line;
        text += "\r\n";
    }
    const std::string target = ResolvePath(fileName);
    const std::string written = target + ".writing";
    File file;
    if (!file.OpenWrite(written.c_str(), FileCreation::CreateAlways))
        return false;
    bool ok = file.Write(text.data(), uint32_t(text.size()), nullptr);
    file.Close();
    ok = ok && RenameFile(written.c_str(), target.c_str());
    if (!ok)
        DeleteFile(written.c_str());
    return ok;
}

} // namespace

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* out,
                                  uint32_t size, const char* fileName)
{
    std::string text;
    if (!ReadWholeFile(fileName, text))
    {
        if (!section || !key)
            return CopyList({}, out, size);
        return CopyOut(defaultValue ? defaultValue : "", out, size);
    }
    const std::vector<std::string> lines = SplitLines(text);
    if (!section)
    {
        std::vector<std::string_view> names;
        for (const std::string& line : lines)
            if (std::string_view name; SectionOfLine(line, name))
                names.push_back(name);
        return CopyList(names, out, size);
    }
    size_t header = 0, end = 0;
    const bool found = FindSection(lines, section, header, end);
    if (!key)
    {
        std::vector<std::string_view> keys;
        for (size_t i = header + 1; found && i < end; ++i)
            if (std::string_view name; KeyOfLine(lines[i], name, nullptr))
                keys.push_back(name);
        return CopyList(keys, out, size);
    }
    for (size_t i = header + 1; found && i < end; ++i)
    {
        std::string_view name, value;
        if (!KeyOfLine(lines[i], name, &value) || !EqualNoCase(name, Trim(key)))
            continue;
        // One pair of matching quotes around the whole value is not part of it.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return CopyOut(value, out, size);
    }
    return CopyOut(defaultValue ? defaultValue : "", out, size);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName)
{
    if (!section || !fileName)
        return false;
    std::string text;
    std::vector<std::string> lines;
    if (ReadWholeFile(fileName, text))
        lines = SplitLines(text);
    else if (struct stat st; ::stat(ResolvePath(fileName).c_str(), &st) == 0)
        return false; // there but unreadable: never replaced by a file of the new key alone

    size_t header = 0, end = 0;
    const bool found = FindSection(lines, section, header, end);
    if (!key)
    {
        if (found)
            lines.erase(lines.begin() + std::ptrdiff_t(header), lines.begin() + std::ptrdiff_t(end));
        return !found || WriteWholeFile(fileName, lines);
    }
    const std::string line = std::string(Trim(key)) + "=" + (value ? value : "");
    if (!found)
    {
        if (!value)
            return true;
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(line);
        return WriteWholeFile(fileName, lines);
    }
    for (size_t i = header + 1; i < end; ++i)
    {
        std::string_view name;
        if (!KeyOfLine(lines[i], name, nullptr) || !EqualNoCase(name, Trim(key)))
            continue;
        if (value)
            lines[i] = line;
        else
            lines.erase(lines.begin() + std::ptrdiff_t(i));
        return WriteWholeFile(fileName, lines);
    }
    if (!value)
        return true;
    // After the section's last line that is not blank, so blank lines keep separating sections.
    size_t after = end;
    while (after > header + 1 && Trim(lines[after - 1]).empty())
        --after;
    lines.insert(lines.begin() + std::ptrdiff_t(after), line);
    return WriteWholeFile(fileName, lines);
}

} // namespace platform
