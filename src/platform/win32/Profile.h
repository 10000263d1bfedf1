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

struct ProfileBatchState;

// Holds one profile file parsed in memory for a run of calls on the creating thread: while it
// lives, the two calls above naming the file by the same text read and change that copy, and
// Commit writes it once, byte for byte what the same calls would have written one by one. Changes
// not committed are dropped. One batch per thread at a time; a second one does nothing.
class ProfileBatch
{
public:
    explicit ProfileBatch(const char* fileName);
    ~ProfileBatch();
    ProfileBatch(const ProfileBatch&) = delete;
    ProfileBatch& operator=(const ProfileBatch&) = delete;

    // False when the file is there but could not be read (too large, unreadable): writes then
    // fail, so that it is never replaced by the new keys alone.
    bool IsReadable() const;
    // Writes the copy when it changed; false when that failed (the file keeps its old contents).
    bool Commit();

private:
    ProfileBatchState* m_state = nullptr;
};

} // namespace platform
