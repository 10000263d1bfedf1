// Profile (settings-style INI) files as Win32 reads and writes them: sections and keys match without
// regard to case, every write reads the whole file and writes it whole again (beside the old file,
// then renamed over it, so a failed write leaves the old file), new keys go to the end of their
// section and new sections to the end of the file. Lines end in CR LF.
#pragma once

#include <cstdint>

namespace platform
{

// Copies the key's value (blanks around it and one pair of enclosing quotes removed) into out, at
// most size - 1 characters and a NUL, and returns the characters copied. The default is copied when
// the file, section or key is missing. A null section lists the section names and a null key the
// keys of the section, each followed by a NUL, the list by one more.
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* out,
                                  uint32_t size, const char* fileName);

// Replaces the key's line in place or appends it to its section, creating the section or the file
// when missing. A null value removes the key, a null key the whole section. False when the file
// cannot be read or written, or without a section.
bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName);

} // namespace platform
