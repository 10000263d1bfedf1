// The INI reader, shaped like the Windows profile-string call. The file is read whole on every
// call and nothing is cached between calls. Every out size here is the size of the buffer,
// terminating NULs included; lists are NUL-separated names followed by one more NUL.
#pragma once

#include <cstdint>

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
