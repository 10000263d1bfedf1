#include "platform/win32/Profile.h"

#include "platform/win32/Files.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <memory>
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

// Names from the caller hold no NUL, so folding ASCII case byte by byte compares them with names
// of the file as strncasecmp does in the C locale the program runs in.
bool EqualToCallerName(std::string_view stored, std::string_view name)
{
    if (stored.size() != name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (stored[i] != name[i] && LowerCase(stored[i]) != LowerCase(name[i]))
            return false;
    return true;
}

// The same for a name not yet measured, against a stored name that holds no NUL either (one the
// caller gave before), so that the walk stops at the end of both.
bool EqualToCallerName(const std::string& stored, const char* name)
{
    // The same case, as a run of calls on one section gives it, is the common answer.
    if (std::strcmp(stored.c_str(), name) == 0)
        return true;
    for (size_t i = 0; i < stored.size(); ++i)
        if (LowerCase(stored[i]) != LowerCase(name[i]))
            return false;
    return name[stored.size()] == '\0';
}

// The first bytes of a name with ASCII case folded, packed into a word (zeros past the end): two
// names of one length agree in their first bytes, case ignored, when their words are equal.
constexpr size_t PROFILE_FOLD_BYTES = 8;

// The first bytes of a name, up to eight, as a word with zeros past them. On a little-endian
// machine two overlapping loads fill it, so that no byte goes through memory alone (a wide load
// of narrow stores waits for them).
uint64_t LoadPrefix(const char* bytes, size_t size)
{
    uint64_t word = 0;
    if constexpr (std::endian::native != std::endian::little)
        std::memcpy(&word, bytes, std::min(size, PROFILE_FOLD_BYTES));
    else if (size >= 8)
        std::memcpy(&word, bytes, 8);
    else if (size >= 4)
    {
        uint32_t low = 0;
        uint32_t high = 0;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + size - 4, 4);
        word = low | uint64_t(high) << (8 * (size - 4));
    }
    else if (size >= 2)
    {
        uint16_t low = 0;
        uint16_t high = 0;
        std::memcpy(&low, bytes, 2);
        std::memcpy(&high, bytes + size - 2, 2);
        word = low | uint64_t(high) << (8 * (size - 2));
    }
    else if (size == 1)
        word = uint8_t(bytes[0]);
    return word;
}

uint64_t FoldPrefix(std::string_view name)
{
    const uint64_t word = LoadPrefix(name.data(), name.size());
    // All eight bytes at once: 0x20 is added to the bytes from 'A' to 'Z', found by adding to
    // their low seven bits what carries into the eighth exactly from 'A' on and exactly past 'Z'.
    constexpr uint64_t ONES = 0x0101010101010101ull;
    const uint64_t low = word & (0x7f * ONES);
    const uint64_t fromA = low + (0x80 - 'A') * ONES;
    const uint64_t pastZ = low + (0x80 - 'Z' - 1) * ONES;
    const uint64_t upper = fromA & ~pastZ & ~word & (0x80 * ONES);
    return word | (upper >> 2);
}

uint32_t HashNoCase(std::string_view text)
{
    uint32_t hash = 2166136261u;
    for (char c : text)
        hash = (hash ^ uint8_t(LowerCase(c))) * 16777619u;
    return hash;
}

// The next line of the text from at on, its "\n" or "\r\n" gone; false at the end. A last line
// without an end counts.
bool NextLine(std::string_view text, size_t& at, std::string_view& line)
{
    if (at >= text.size())
        return false;
    const char* const start = text.data() + at;
    const void* const newline = std::memchr(start, '\n', text.size() - at);
    const size_t length = newline ? size_t(static_cast<const char*>(newline) - start) : text.size() - at;
    line = std::string_view(start, length);
    at += length + 1;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

// One value as the caller gets it: one pair of matching quotes around the whole value is not part
// of it.
uint32_t CopyValue(std::string_view value, char* out, uint32_t size)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return CopyOut(value, out, size);
}

// A line of a parsed file with what a look-up needs worked out once: its key and its value without
// the blanks around them (quotes kept) and the key's folded first bytes. A header's key is its
// section's name. The text lives in the file's text or among the written lines, never moves, and
// has no line end.
struct ProfileLine
{
    const char* text = nullptr;
    uint32_t size = 0;
    uint32_t keyStart = 0;
    uint32_t keySize = 0;
    uint32_t valueStart = 0; // 0 for a line without '=': a value starts after one
    uint32_t valueSize = 0;
    uint64_t keyFold = 0;

    std::string_view Text() const { return {text, size}; }
    std::string_view Key() const { return {text + keyStart, keySize}; }
    std::string_view Value() const { return {text + valueStart, valueSize}; }
    bool HasKey() const { return valueStart != 0; }
};

// Lines must fit the 32-bit lengths above; a file of lines that long is never read.
constexpr size_t PROFILE_MAX_LINE = UINT32_MAX;

// Sets the line to the text and finds its key and value, as KeyOfLine does.
void SetLine(ProfileLine& line, std::string_view text)
{
    line.text = text.data();
    line.size = uint32_t(text.size());
    const char* const start = text.data();
    const char* const end = start + text.size();
    const char* const equals = static_cast<const char*>(std::memchr(start, '=', text.size()));
    if (!equals)
    {
        line.keyStart = line.keySize = line.valueStart = line.valueSize = 0;
        line.keyFold = 0;
        return;
    }
    const char* keyStart = start;
    while (keyStart < equals && IsBlank(*keyStart))
        ++keyStart;
    const char* keyEnd = equals;
    while (keyEnd > keyStart && IsBlank(keyEnd[-1]))
        --keyEnd;
    const char* valueStart = equals + 1;
    while (valueStart < end && IsBlank(*valueStart))
        ++valueStart;
    const char* valueEnd = end;
    while (valueEnd > valueStart && IsBlank(valueEnd[-1]))
        --valueEnd;
    line.keyStart = uint32_t(keyStart - start);
    line.keySize = uint32_t(keyEnd - keyStart);
    line.valueStart = uint32_t(valueStart - start);
    line.valueSize = uint32_t(valueEnd - valueStart);
    line.keyFold = FoldPrefix(line.Key());
}

ProfileLine MakeLine(std::string_view text)
{
    ProfileLine line;
    SetLine(line, text);
    return line;
}

ProfileLine MakeHeader(std::string_view text)
{
    ProfileLine line;
    line.text = text.data();
    line.size = uint32_t(text.size());
    std::string_view name;
    SectionOfLine(text, name);
    line.keyStart = uint32_t(name.data() - text.data());
    line.keySize = uint32_t(name.size());
    return line;
}

// A profile file as sections: the lines before the first section header come first, without a
// header. Sections are found through a hash table of their names (the first of each name counts,
// as a search from the top would find it). A section as read is a stretch of the file's text,
// split into lines when it is looked at; one written to holds its own lines. Keys are found by
// the lengths and folded bytes their lines hold, so a call costs neither the lines of the file
// nor a pass over their text, and the file costs its text and a record per section.
struct ProfileSection
{
    ProfileLine header;    // the "[name]" line; no text for the lines before any
    uint32_t nameHash = 0; // of the header's name, case ignored
    // The lines up to the next header: the text from bodyStart to bodyEnd while bOwnLines is
    // false, the list below once the section was written to.
    uint32_t bodyStart = 0;
    uint32_t bodyEnd = 0;
    bool bOwnLines = false;
    std::vector<ProfileLine> lines;
};

// Lines point into its text and its written lines, so it stays where it was made.
struct ParsedProfile
{
    ParsedProfile() = default;
    ParsedProfile(const ParsedProfile&) = delete;
    ParsedProfile& operator=(const ParsedProfile&) = delete;

    std::string text; // the file as read
    // Lines written since, packed into blocks that are kept until the file is dropped.
    std::vector<std::unique_ptr<char[]>> writtenBlocks;
    size_t writtenUsed = 0;
    size_t writtenRoom = 0;
    std::vector<ProfileSection> sections;
    // Open addressing over the names, a power of two in size, at most half full: a section's
    // number, 0 for a free slot (the lines before any section are never looked up).
    std::vector<uint32_t> index;
    // The last name looked up and its answer: a run of calls on one section looks it up once.
    std::string lastName;
    size_t lastSection = SIZE_MAX;
    // The lines of the last section as read that was looked at, split once for a run of calls.
    std::vector<ProfileLine> splitLines;
    size_t splitSection = SIZE_MAX;
};

// Written lines go into blocks of at least this size.
constexpr size_t PROFILE_WRITTEN_BLOCK = 16 * 1024;

// Keeps the pieces as one line of the file; the view stays valid while the file lives.
std::string_view AddWrittenLine(ParsedProfile& profile, std::initializer_list<std::string_view> pieces)
{
    size_t size = 0;
    for (std::string_view piece : pieces)
        size += piece.size();
    if (size > profile.writtenRoom)
    {
        const size_t blockSize = std::max(size, PROFILE_WRITTEN_BLOCK);
        profile.writtenBlocks.push_back(std::make_unique<char[]>(blockSize));
        profile.writtenUsed = 0;
        profile.writtenRoom = blockSize;
    }
    char* const start = profile.writtenBlocks.back().get() + profile.writtenUsed;
    char* at = start;
    for (std::string_view piece : pieces)
    {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    profile.writtenUsed += size;
    profile.writtenRoom -= size;
    return std::string_view(start, size);
}

// Makes the section found by its name unless an earlier one holds the name.
void AddToIndex(ParsedProfile& profile, size_t section)
{
    const ProfileSection& added = profile.sections[section];
    const size_t mask = profile.index.size() - 1;
    for (size_t slot = added.nameHash & mask;; slot = (slot + 1) & mask)
    {
        const uint32_t other = profile.index[slot];
        if (other == 0)
        {
            profile.index[slot] = uint32_t(section);
            return;
        }
        const ProfileSection& taken = profile.sections[other];
        if (taken.nameHash == added.nameHash && EqualNoCase(taken.header.Key(), added.header.Key()))
            return;
    }
}

void IndexSections(ParsedProfile& profile)
{
    profile.lastSection = SIZE_MAX;
    profile.splitSection = SIZE_MAX;
    size_t slots = 16;
    while (slots < profile.sections.size() * 2)
        slots *= 2;
    profile.index.assign(slots, 0);
    for (size_t i = 1; i < profile.sections.size(); ++i)
        AddToIndex(profile, i);
}

// The text of a section as read, after its header.
std::string_view BodyOf(const ParsedProfile& profile, const ProfileSection& section)
{
    return std::string_view(profile.text).substr(section.bodyStart, section.bodyEnd - section.bodyStart);
}

// Splits the body of a section as read into lines.
void SplitBody(const ParsedProfile& profile, const ProfileSection& section, std::vector<ProfileLine>& lines)
{
    lines.clear();
    const std::string_view body = BodyOf(profile, section);
    size_t at = 0;
    std::string_view line;
    while (NextLine(body, at, line))
        SetLine(lines.emplace_back(), line);
}

// The lines of a section, split from the text when it is as read.
const std::vector<ProfileLine>& LinesOf(ParsedProfile& profile, size_t section)
{
    const ProfileSection& found = profile.sections[section];
    if (found.bOwnLines)
        return found.lines;
    if (profile.splitSection != section)
    {
        SplitBody(profile, found, profile.splitLines);
        profile.splitSection = section;
    }
    return profile.splitLines;
}

// The lines of a section made its own, to be changed.
std::vector<ProfileLine>& OwnLinesOf(ParsedProfile& profile, size_t section)
{
    ProfileSection& found = profile.sections[section];
    if (!found.bOwnLines)
    {
        // Split where the run of calls splits, then copied in one allocation.
        const std::vector<ProfileLine>& split = LinesOf(profile, section);
        found.lines.assign(split.begin(), split.end());
        found.bOwnLines = true;
    }
    return found.lines;
}

// Takes the text; lines end in "\n" or "\r\n", and a header is a line whose first character
// other than a blank is '['. Only those lines are looked at: a search for '[' finds them.
void ParseProfile(ParsedProfile& profile, std::string&& text)
{
    profile.text = std::move(text);
    profile.writtenBlocks.clear();
    profile.writtenUsed = 0;
    profile.writtenRoom = 0;
    profile.sections.clear();
    profile.sections.emplace_back();
    const char* const begin = profile.text.data();
    const size_t size = profile.text.size();
    size_t at = 0;
    while (at < size)
    {
        const void* const bracket = std::memchr(begin + at, '[', size - at);
        if (!bracket)
            break;
        const size_t found = size_t(static_cast<const char*>(bracket) - begin);
        size_t lineStart = found;
        while (lineStart > 0 && IsBlank(begin[lineStart - 1]))
            --lineStart;
        if (lineStart > 0 && begin[lineStart - 1] != '\n')
        {
            at = found + 1;
            continue;
        }
        size_t next = lineStart;
        std::string_view line;
        NextLine(profile.text, next, line);
        profile.sections.back().bodyEnd = uint32_t(lineStart);
        ProfileSection& added = profile.sections.emplace_back();
        added.header = MakeHeader(line);
        added.nameHash = HashNoCase(added.header.Key());
        added.bodyStart = uint32_t(std::min(next, size));
        at = next;
    }
    profile.sections.back().bodyEnd = uint32_t(size);
    IndexSections(profile);
}

ProfileSection* FindSection(ParsedProfile& profile, const char* section)
{
    if (profile.lastSection != SIZE_MAX && EqualToCallerName(profile.lastName, section))
        return &profile.sections[profile.lastSection];
    const std::string_view name = section;
    const uint32_t hash = HashNoCase(name);
    const size_t mask = profile.index.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask)
    {
        const uint32_t number = profile.index[slot];
        if (number == 0)
            return nullptr;
        const ProfileSection& found = profile.sections[number];
        if (found.nameHash == hash && EqualToCallerName(found.header.Key(), name))
        {
            profile.lastName.assign(name);
            profile.lastSection = number;
            return &profile.sections[number];
        }
    }
}

// The first of the lines whose key is the caller's name (case ignored); -1 when none is.
int64_t FindKeyLine(const std::vector<ProfileLine>& lines, std::string_view wanted)
{
    const uint64_t fold = FoldPrefix(wanted);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const ProfileLine& line = lines[i];
        if (line.keySize == wanted.size() && line.keyFold == fold && line.HasKey() &&
            (wanted.size() <= PROFILE_FOLD_BYTES ||
             EqualToCallerName(line.Key().substr(PROFILE_FOLD_BYTES), wanted.substr(PROFILE_FOLD_BYTES))))
            return int64_t(i);
    }
    return -1;
}

// A read without a batch: one pass over the text finds the value in the first section of the
// name and the first line of it with the key, as the parsed file's look-ups do.
bool FindValueInText(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view& value)
{
    bool inSection = false;
    size_t at = 0;
    std::string_view line;
    while (NextLine(text, at, line))
    {
        std::string_view name;
        if (SectionOfLine(line, name))
        {
            if (inSection)
                return false;
            inSection = EqualNoCase(name, section);
        }
        else if (std::string_view found;
                 inSection && KeyOfLine(line, found, &value) && EqualNoCase(found, key))
            return true;
    }
    return false;
}

std::string FormatProfile(const ParsedProfile& profile)
{
    // Enough unless many lines of the text end in a bare "\n": the text then grows once more.
    size_t size = 0;
    for (const ProfileSection& section : profile.sections)
    {
        size += section.header.size == 0 ? 0 : section.header.size + 2;
        if (!section.bOwnLines)
            size += section.bodyEnd - section.bodyStart + 2;
        else
            for (const ProfileLine& line : section.lines)
                size += line.size + 2;
    }
    std::string text;
    text.reserve(size);
    for (const ProfileSection& section : profile.sections)
    {
        if (section.header.size != 0)
            text.append(section.header.Text()).append("\r\n");
        if (section.bOwnLines)
        {
            for (const ProfileLine& line : section.lines)
                text.append(line.Text()).append("\r\n");
            continue;
        }
        const std::string_view body = BodyOf(profile, section);
        size_t at = 0;
        std::string_view line;
        while (NextLine(body, at, line))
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
            names.push_back(profile.sections[i].header.Key());
        return CopyList(names, out, size);
    }
    const ProfileSection* const found = FindSection(profile, section);
    if (!found)
    {
        if (!key)
            return CopyList({}, out, size);
        return CopyOut(defaultValue ? defaultValue : "", out, size);
    }
    const std::vector<ProfileLine>& lines = LinesOf(profile, size_t(found - profile.sections.data()));
    if (!key)
    {
        std::vector<std::string_view> keys;
        for (const ProfileLine& line : lines)
            if (line.HasKey())
                keys.push_back(line.Key());
        return CopyList(keys, out, size);
    }
    const int64_t line = FindKeyLine(lines, Trim(key));
    if (line < 0)
        return CopyOut(defaultValue ? defaultValue : "", out, size);
    return CopyValue(lines[size_t(line)].Value(), out, size);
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
    const std::string_view name = Trim(key);
    const std::string_view text = value ? value : "";
    if (!found)
    {
        if (!value)
            return false;
        ProfileSection added;
        added.header = MakeHeader(AddWrittenLine(profile, {"[", section, "]"}));
        added.nameHash = HashNoCase(added.header.Key());
        added.bOwnLines = true;
        added.lines.push_back(MakeLine(AddWrittenLine(profile, {name, "=", text})));
        profile.sections.push_back(std::move(added));
        if (profile.sections.size() * 2 > profile.index.size())
            IndexSections(profile);
        else
            AddToIndex(profile, profile.sections.size() - 1);
        return true;
    }
    std::vector<ProfileLine>& lines = OwnLinesOf(profile, size_t(found - profile.sections.data()));
    if (const int64_t i = FindKeyLine(lines, name); i >= 0)
    {
        if (value)
            lines[size_t(i)] = MakeLine(AddWrittenLine(profile, {name, "=", text}));
        else
            lines.erase(lines.begin() + std::ptrdiff_t(i));
        return true;
    }
    if (!value)
        return false;
    // After the section's last line that is not blank, so blank lines keep separating sections.
    size_t after = lines.size();
    while (after > 0 && Trim(lines[after - 1].Text()).empty())
        --after;
    lines.insert(lines.begin() + std::ptrdiff_t(after), MakeLine(AddWrittenLine(profile, {name, "=", text})));
    return true;
}

// False when the file is there but cannot be read: it must then never be replaced by a file of
// the new keys alone. A missing file reads as empty.
bool ReadForWriting(const char* fileName, ParsedProfile& profile)
{
    std::string text;
    if (ReadWholeFile(fileName, text))
    {
        ParseProfile(profile, std::move(text));
        return true;
    }
    ParseProfile(profile, std::string());
    struct stat st;
    return ::stat(ResolvePath(fileName).c_str(), &st) != 0;
}

// True when a line the write makes would not fit a parsed file's line lengths.
bool IsLineTooLong(const char* section, const char* key, const char* value)
{
    const size_t sectionSize = std::strlen(section);
    const size_t keySize = key ? std::strlen(key) : 0;
    const size_t valueSize = value ? std::strlen(value) : 0;
    return sectionSize > PROFILE_MAX_LINE - 2 || keySize > PROFILE_MAX_LINE - 1 ||
           valueSize > PROFILE_MAX_LINE - 1 - keySize;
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
    return t_batch && fileName && std::strcmp(t_batch->fileName.c_str(), fileName) == 0 ? t_batch : nullptr;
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
    if (section && key)
    {
        std::string_view value;
        if (!FindValueInText(text, section, Trim(key), value))
            return CopyOut(defaultValue ? defaultValue : "", out, size);
        return CopyValue(value, out, size);
    }
    ParsedProfile profile;
    ParseProfile(profile, std::move(text));
    return GetFromProfile(profile, section, key, defaultValue, out, size);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName)
{
    if (!section || !fileName || IsLineTooLong(section, key, value))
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
