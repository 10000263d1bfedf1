// The INI reader, shaped like the Windows profile-string call. GetIniString reads the file whole on
// every call and caches nothing between calls; CIniText holds one file read once for a run of
// lookups. A file over INI_MAX_FILE_SIZE is refused, never read. Every out size here is the size of the buffer,
// terminating NULs included; lists are NUL-separated names followed by one more NUL.
#pragma once

#include <cstdint>
#include <string>

// Far beyond any INI file the game keeps; a larger one is damaged or hostile.
constexpr uint32_t INI_MAX_FILE_SIZE = 64u * 1024u * 1024u;

// With a null section: the section names; with a null key: the section's keys; else the key's
// value. The default (when given) replaces a missing file or an empty result. 1 when the file was
// read, 0 when not.
int GetIniString(const char* section, const char* key, const char* defaultValue, char* out, uint32_t outSize,
                 const char* fileName);

// The text after every "[" up to the next "]"; a "[" without one ends the list.
void GetIniSectionNames(char* out, uint32_t outSize, const char* text);
// The keys of the section's lines (the text before "=", blanks included) up to the next section.
void GetIniSectionKeys(char* out, uint32_t outSize, const char* text, const char* section);
// The key's value: from its first token to the next carriage return, comments and blanks included.
void GetIniValue(char* out, uint32_t outSize, const char* text, const char* section, const char* key);

// One INI file read once, for a screen that looks up many of its keys.
class CIniText
{
public:
    // False (logged) when the file is missing, unreadable or too large; lookups then give defaults.
    bool Load(const char* fileName);
    bool IsLoaded() const { return m_loaded; }
    // GetIniString on the text as it was loaded: 1 when a file was loaded, 0 (and the default) when not.
    int GetString(const char* section, const char* key, const char* defaultValue, char* out,
                  uint32_t outSize) const;

private:
    std::string m_text;
    bool m_loaded = false;
};
