// Container files (.mob) of sub-assets: a header, a directory of named, typed entries, then the
// entries' bytes without gaps. CFileReference names a whole file or one entry of a container and
// turns that name into a byte range; its text form is "path", "path#index[$type]" or "path@offset".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CIOStream;
class CFileIOStream;

constexpr uint32_t MOB_VERSION = 2;
constexpr uint32_t MOB_NAME_SIZE = 64;
constexpr uint32_t MOB_HEADER_SIZE = 8;
constexpr uint32_t MOB_ENTRY_SIZE = 80;    // version 2 on disk
constexpr uint32_t MOB_ENTRY_SIZE_V1 = 76; // version 1: no type
constexpr uint32_t MOB_NO_OFFSET = 0xFFFFFFFFu;

struct MobHeader
{
    uint32_t version = MOB_VERSION;
    uint32_t count = 0;
};

// One directory entry as held in memory (the order on disk is type, name, id, offset, size).
struct MobEntry
{
    char name[MOB_NAME_SIZE] = {}; // always NUL-terminated once read
    int32_t type = 0;
    int32_t id = -1;
    uint32_t offset = MOB_NO_OFFSET;
    uint32_t size = 0xFFFFFFFFu;
};

// Bytes of one directory entry on disk; 0 for a version without a readable directory.
uint32_t MobEntrySize(uint32_t version);

bool SerializeMobHeader(MobHeader& header, CIOStream& stream, bool bWrite);
// Versions 1 and 2; any other version transfers nothing and succeeds.
bool SerializeMobEntry(MobEntry& entry, CIOStream& stream, bool bWrite, uint32_t version);

// Entries of the type (-1: all, from the header alone); 0 for a missing or unreadable container.
uint32_t CountMobEntries(const char* path, int32_t type);
// The n-th entry (from 0) whose type matches (-1: any), not the entry with id n. outOffset is -1
// and outSize 0 when nothing matches; outCounter counts the matching entries looked at.
bool FindMobEntry(const char* path, int32_t n, int32_t type, uint32_t& outOffset, uint32_t& outSize,
                  int32_t& outCounter);
// Opens the container on the stream and reads its header and every directory entry, checked as the
// two above check them, so that many entries are read through one open. False, the stream closed and
// no entries, for a missing (quietly) or unreadable container.
bool ReadMobDirectory(const char* path, CFileIOStream& stream, std::vector<MobEntry>& entries);
// FindMobEntry's check of the index-th entry against the container's size; false, logged, when its
// bytes lie past the end.
bool CheckMobEntry(const char* path, uint32_t index, const MobEntry& entry, uint64_t fileSize);
// Assigns the offsets and writes version 2, the directory and every entry's bytes. The offsets are
// assigned even when the stream is not open. False when anything could not be written.
bool WriteMobDirectory(CIOStream& stream, MobEntry* entries, uint32_t count, const void* const* data);
// Replaces the entries with the same id and type, appends the others, and writes the whole
// container anew beside the old one before renaming it over. The buffers stay the caller's. False,
// with the old file untouched, when any of its directory or data cannot be read in full.
bool UpdateMobFile(const char* path, uint32_t count, const void* const* data, const uint32_t* sizes,
                   const int32_t* ids, const char* const* names, const int32_t* types);

class CFileReference
{
public:
    CFileReference() = default;
    CFileReference(const char* path, int32_t index, int32_t type) { Set(path, index, type); }

    // A whole file (index -1) or the index-th entry of the type (-1: any) in a container.
    void Set(const char* path, int32_t index, int32_t type);
    // A fixed byte range of the file, already resolved.
    void SetRange(const char* path, uint32_t offset, uint32_t size);

    // Finds the byte range; a reference that cannot be resolved becomes invalid.
    bool Resolve();
    // -1 when unresolved.
    uint32_t GetOffset();
    // Opens the file for reading positioned at the range.
    bool OpenStream(CFileIOStream& stream);
    // The range's bytes, freed with FileFreeBuffer; null when unresolved or unreadable.
    char* LoadData(uint32_t* outSize);
    // Writes the whole file, or replaces this entry of the container and resolves again.
    bool WriteData(const void* buffer, uint32_t size);

    const std::string& GetPath() const { return m_path; }
    int32_t GetIndex() const { return m_index; }
    int32_t GetType() const { return m_type; }
    uint32_t GetSize() const { return m_size; }
    bool IsValid() const { return m_valid; }
    bool IsResolved() const { return m_resolved; }

private:
    std::string m_path;
    int32_t m_index = -1; // -1: the whole file
    int32_t m_type = -1;  // -1: any type
    uint32_t m_offset = 0;
    uint32_t m_size = 0;
    bool m_valid = false;
    bool m_resolved = false;
};

// "path", "path#index", "path#index$type" or "path@offset"; the first character is never a marker.
void ParseFileReference(const char* text, CFileReference& out);
// Leaves the text untouched for an invalid reference; a missing whole file gives "path@-1".
void FormatFileReference(CFileReference& reference, std::string& out);
