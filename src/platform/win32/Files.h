// Files and folders as the engine expects them of Win32: every path goes through ResolvePath, which
// accepts '\' or '/' and finds each component without regard to case, because content names files
// in any case. A folder is never opened as a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform
{

// Turns '\' into '/'; a path that exists as written is taken as it is (one status query). Otherwise
// every existing component is matched case-insensitively against the file system; components from
// the first missing one on are kept as given, so a missing file stays missing.
std::string ResolvePath(std::string_view path);

// True when the name matches the pattern; '*' and '?' are wildcards, letters match in any case,
// and "*.*" matches every name as it does on Windows.
bool MatchWildcard(std::string_view pattern, std::string_view name);

enum class FileCreation
{
    OpenExisting, // fail when missing
    OpenAlways,   // keep the contents, create when missing
    CreateAlways, // create or truncate
};

// An open file; closed by the destructor. Reading past the end yields fewer bytes; seeking past the
// end and then writing fills the gap with zeros.
class File
{
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool OpenRead(const char* path);
    // A read-only file (no write permission at all) is refused, as it is for any user.
    bool OpenWrite(const char* path, FileCreation creation);
    // False when closing reported an error: what was written may not be stored.
    bool Close();
    // Flushes what was written to the disk; false on an error.
    bool Sync();
    bool IsOpen() const { return m_fd >= 0; }

    // Bytes actually transferred go to *done; false on an error.
    bool Read(void* buffer, uint32_t size, uint32_t* done);
    bool Write(const void* data, uint32_t size, uint32_t* done);
    // Absolute position from the start; false when negative or on an error.
    bool SeekFromStart(int64_t offset);
    // Cuts a file opened for writing to the size (the bytes after it go back to the disk).
    bool Truncate(int64_t size);
    // For a file opened for reading, its size when it was opened (no further system call).
    int64_t GetSize() const;

private:
    int m_fd = -1;
    int64_t m_readSize = -1; // known for a file opened for reading; -1 otherwise
};

// A file that replaces its target whole: it is written beside the target and Commit flushes it,
// renames it over the target and flushes the folder, so a failure, a power cut or a system crash
// leaves either the old file or the new one, never an empty or partial one. The destructor
// removes a file that was not committed.
class ReplacingFile
{
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False when the target is read-only (it is kept) or the file beside cannot be created.
    bool Open(const char* path, const char* suffix = ".writing");
    File& GetFile() { return m_file; }
    // With bKeepExisting a target that exists by then is never replaced (and the commit fails).
    // False when anything failed, closing included; the target then keeps its old contents.
    bool Commit(bool bKeepExisting = false);
    // Removes the file beside the target.
    void Discard();

private:
    File m_file;
    std::string m_target;
    std::string m_written;
};

// A name beside the target, ending in suffix, that no other process or thread is given for any
// target: writers of one file in several runs at once never take each other's file beside it.
std::string UniqueNameBeside(const std::string& target, const char* suffix = ".writing");

// For a writer that wrote and closed (its close checked) the file beside the target itself: flushes
// it, renames it over the target and flushes the folder, as ReplacingFile::Commit does. False when
// anything failed or the target is read-only; the file beside is then removed.
bool ReplaceWithFileBeside(const char* written, const char* target);

// Test seam, a full disk's stand-in: File writes fail with ENOSPC once this many more bytes have
// been written through File; negative for no limit (the default).
void SetWriteRoom(int64_t bytes);

// Replaces the file's contents with the bytes through a ReplacingFile; false when that failed.
bool ReplaceFileContents(const char* path, const void* data, size_t size);

// True when the path names an existing file that may not be written: read-only, or without the
// caller's write permission.
bool IsFileReadOnly(const char* path);

// Opens a C stream through the resolver; null for folders and missing files.
FILE* OpenCFile(const char* path, const char* mode);

struct FindData
{
    std::string name; // the entry's own name, as stored on disk
    bool isFolder = false;
    uint64_t size = 0;
    int64_t lastWriteTime = 0; // nanoseconds since the epoch
};

// Lists the entries of a folder that match the pattern after the last separator of pathPattern
// ("data/sets/*.ini"); "." and ".." are never listed. False when the folder cannot be read.
bool FindFiles(const char* pathPattern, std::vector<FindData>& out);

bool GetFileLastWriteTime(const char* path, int64_t& outTime);
// True when the path names a file or a folder.
bool PathExists(const char* path);
bool IsFolder(const char* path);
// Creates one folder; true when it exists afterwards as a folder.
bool CreateFolder(const char* path);
bool DeleteFile(const char* path);
bool RenameFile(const char* from, const char* to);
// Copies a file whole. With bFailIfExists an existing target is never touched and the copy fails;
// otherwise the copy is written beside the target and renamed over it.
bool CopyFileA(const char* existingPath, const char* newPath, bool bFailIfExists);

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
// Read-only takes the write permissions away; any other attributes give the owner write permission
// back. False when the file is missing or its mode cannot be changed.
bool SetFileAttributesA(const char* path, uint32_t attributes);
std::string GetCurrentFolder();
bool SetCurrentFolder(const char* path);

} // namespace platform
