#include "platform/win32/Profile.h"

#include "platform/win32/Files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>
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
bool SectionOfLine(std::string_view line, std::string_view& name)
{
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() != '[')
        return false;
    const size_t close = text.find(']');
    name = Trim(close == std::string_view::npos ? text.substr(1) : text.substr(1, close - 1));
    return true;
}

// The key of a "key=value" line and the value after the '='; false for a line without '='.
bool KeyOfLine(std::string_view line, std::string_view& key, std::string_view* value)
{
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    key = Trim(line.substr(0, equals));
    if (value)
        *value = Trim(line.substr(equals + 1));
    return true;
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
            // A name that ended at size - 1 leaves no room at all.
            const uint32_t room = used < size - 2 ? size - 2 - used : 0;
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

char LowerCase(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

uint32_t HashNoCase(std::string_view text)
{
    uint32_t hash = 2166136261u;
    for (char c : text)
        hash = (hash ^ uint8_t(LowerCase(c))) * 16777619u;
    return hash;
}

// A key of a section: the hash of its name (case ignored) and its line.
struct ProfileKey
{
    uint32_t hash = 0;
    uint32_t line = 0;
};

// A profile file as lines, grouped into sections: the lines before the first section header come
// first, without a header. Sections are found through an index of their names (the first of
// each name counts, as a search from the top would find it), and keys through an index of their
// section's keys, so a call costs neither the lines of the file nor those of its section.
struct ProfileSection
{
    std::string header;              // the "[name]" line as stored; empty for the lines before any
    std::vector<std::string> lines;  // the lines up to the next header
    // The lines with a key, in line order; made at the first look-up, dropped when lines come or go.
    std::vector<ProfileKey> keys;
    bool bKeysMade = false;
};

// Section names hash and compare without regard to case, looked up without copying the name.
struct NoCaseHash
{
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return HashNoCase(text); }
};

struct NoCaseEqual
{
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return EqualNoCase(a, b); }
};

struct ParsedProfile
{
    std::vector<ProfileSection> sections;
    // Name -> first section of that name; the names point into the headers.
    std::unordered_map<std::string_view, size_t, NoCaseHash, NoCaseEqual> index;
    // The last name looked up and its answer: a run of calls on one section looks it up once.
    std::string lastName;
    size_t lastSection = SIZE_MAX;
};

void IndexSections(ParsedProfile& profile)
{
    profile.index.clear();
    profile.lastSection = SIZE_MAX;
    for (size_t i = 1; i < profile.sections.size(); ++i)
    {
        std::string_view name;
        SectionOfLine(profile.sections[i].header, name);
        profile.index.emplace(name, i);
    }
}

// Lines end in "\n" or "\r\n"; each is copied once, into its section.
ParsedProfile ParseProfile(const std::string& text)
{
    ParsedProfile profile;
    profile.sections.emplace_back();
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* start = begin; start < end;)
    {
        const char* next = static_cast<const char*>(std::memchr(start, '\n', size_t(end - start)));
        const char* stop = next ? next : end;
        std::string_view line(start, size_t(stop - start));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view name;
        if (SectionOfLine(line, name))
            profile.sections.push_back({std::string(line), {}, {}, false});
        else
            profile.sections.back().lines.emplace_back(line);
        start = stop + 1;
    }
    IndexSections(profile);
    return profile;
}

ProfileSection* FindSection(ParsedProfile& profile, std::string_view section)
{
    if (profile.lastSection != SIZE_MAX && EqualNoCase(profile.lastName, section))
        return &profile.sections[profile.lastSection];
    const auto found = profile.index.find(section);
    if (found == profile.index.end())
        return nullptr;
    profile.lastName.assign(section);
    profile.lastSection = found->second;
    return &profile.sections[found->second];
}

// The first line of the section whose key is the name (case ignored), its value into *value when
// asked; -1 when none is.
int64_t FindKeyLine(ProfileSection& section, std::string_view wanted, std::string_view* value = nullptr)
{
    if (!section.bKeysMade)
    {
        section.keys.clear();
        for (size_t i = 0; i < section.lines.size(); ++i)
            if (std::string_view name; KeyOfLine(section.lines[i], name, nullptr))
                section.keys.push_back({HashNoCase(name), uint32_t(i)});
        section.bKeysMade = true;
    }
    const uint32_t hash = HashNoCase(wanted);
    for (const ProfileKey& key : section.keys)
    {
        std::string_view name;
        if (key.hash == hash && KeyOfLine(section.lines[key.line], name, value) && EqualNoCase(name, wanted))
            return key.line;
    }
    return -1;
}

std::string FormatProfile(const ParsedProfile& profile)
{
    std::string text;
    for (const ProfileSection& section : profile.sections)
    {
        if (!section.header.empty())
            text.append(section.header).append("\r\n");
        for (const std::string& line : section.lines)
            text.append(line).append("\r\n");
    }
    return text;
}

uint32_t GetFromProfile(ParsedProfile& profile, const char* section, const char* key, const char* defaultValue,
                        char* out, uint32_t size)
{
    if (!section)
    {
        std::vector<std::string_view> names;
        for (size_t i = 1; i < profile.sections.size(); ++i)
            if (std::string_view name; SectionOfLine(profile.sections[i].header, name))
                names.push_back(name);
        return CopyList(names, out, size);
    }
    ProfileSection* found = FindSection(profile, section);
    if (!key)
    {
        std::vector<std::string_view> keys;
        for (size_t i = 0; found && i < found->lines.size(); ++i)
            if (std::string_view name; KeyOfLine(found->lines[i], name, nullptr))
                keys.push_back(name);
        return CopyList(keys, out, size);
    }
    std::string_view value;
    if (!found || FindKeyLine(*found, Trim(key), &value) < 0)
        return CopyOut(defaultValue ? defaultValue : "", out, size);
    // One pair of matching quotes around the whole value is not part of it.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return CopyOut(value, out, size);
}

// Applies one write to the parsed file; false when nothing changed.
bool WriteToProfile(ParsedProfile& profile, const char* section, const char* key, const char* value)
{
    ProfileSection* found = FindSection(profile, section);
    if (!key)
    {
        if (!found)
            return false;
        profile.sections.erase(profile.sections.begin() + (found - profile.sections.data()));
        IndexSections(profile);
        return true;
    }
    std::string line = std::string(Trim(key)) + "=" + (value ? value : "");
    if (!found)
    {
        if (!value)
            return false;
        // Growing the sections may move the headers the index points into: it is built again then.
        const bool moved = profile.sections.size() == profile.sections.capacity();
        profile.sections.push_back({"[" + std::string(section) + "]", {std::move(line)}, {}, false});
        if (moved)
            IndexSections(profile);
        else
        {
            std::string_view name;
            SectionOfLine(profile.sections.back().header, name);
            profile.index.emplace(name, profile.sections.size() - 1);
        }
        return true;
    }
    std::vector<std::string>& lines = found->lines;
    // A line replaced keeps its key (case aside), so the key index stays.
    if (const int64_t i = FindKeyLine(*found, Trim(key)); i >= 0)
    {
        if (value)
            lines[size_t(i)] = std::move(line);
        else
        {
            lines.erase(lines.begin() + std::ptrdiff_t(i));
            found->bKeysMade = false;
        }
        return true;
    }
    if (!value)
        return false;
    found->bKeysMade = false;
    // After the section's last line that is not blank, so blank lines keep separating sections.
    size_t after = lines.size();
    while (after > 0 && Trim(lines[after - 1]).empty())
        --after;
    lines.insert(lines.begin() + std::ptrdiff_t(after), std::move(line));
    return true;
}

// False when the file is there but cannot be read: it must then never be replaced by a file of
// the new keys alone. A missing file reads as empty.
bool ReadForWriting(const char* fileName, ParsedProfile& profile)
{
    std::string text;
    if (ReadWholeFile(fileName, text))
    {
        profile = ParseProfile(text);
        return true;
    }
    profile = ParseProfile(std::string());
    struct stat st;
    return ::stat(ResolvePath(fileName).c_str(), &st) != 0;
}

} // namespace

struct ProfileBatchState
{
    std::string fileName;
    ParsedProfile profile;
    bool readable = false;
    bool changed = false;
};

namespace
{

// The batch of the calling thread; its calls naming its file use the copy in memory.
thread_local ProfileBatchState* t_batch = nullptr;

ProfileBatchState* BatchFor(const char* fileName)
{
    return t_batch && fileName && t_batch->fileName == fileName ? t_batch : nullptr;
}

} // namespace

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* out,
                                  uint32_t size, const char* fileName)
{
    if (ProfileBatchState* batch = BatchFor(fileName))
        return GetFromProfile(batch->profile, section, key, defaultValue, out, size);
    std::string text;
    if (!ReadWholeFile(fileName, text))
    {
        if (!section || !key)
            return CopyList({}, out, size);
        return CopyOut(defaultValue ? defaultValue : "", out, size);
    }
    ParsedProfile profile = ParseProfile(text);
    return GetFromProfile(profile, section, key, defaultValue, out, size);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName)
{
    if (!section || !fileName)
        return false;
    if (ProfileBatchState* batch = BatchFor(fileName))
    {
        if (!batch->readable)
            return false;
        batch->changed = WriteToProfile(batch->profile, section, key, value) || batch->changed;
        return true;
    }
    ParsedProfile profile;
    if (!ReadForWriting(fileName, profile))
        return false;
    if (!WriteToProfile(profile, section, key, value))
        return true;
    const std::string text = FormatProfile(profile);
    return ReplaceFileContents(fileName, text.data(), text.size());
}

ProfileBatch::ProfileBatch(const char* fileName)
{
    if (!fileName || t_batch)
        return;
    m_state = new ProfileBatchState;
    m_state->fileName = fileName;
    m_state->readable = ReadForWriting(fileName, m_state->profile);
    t_batch = m_state;
}

ProfileBatch::~ProfileBatch()
{
    if (t_batch == m_state)
        t_batch = nullptr;
    delete m_state;
}

bool ProfileBatch::IsReadable() const
{
    return m_state && m_state->readable;
}

bool ProfileBatch::Commit()
{
    if (!m_state || !m_state->readable)
        return false;
    if (!m_state->changed)
        return true;
    const std::string text = FormatProfile(m_state->profile);
    if (!ReplaceFileContents(m_state->fileName.c_str(), text.data(), text.size()))
        return false;
    m_state->changed = false;
    return true;
}

} // namespace platform
