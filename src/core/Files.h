// Whole-file and partial loading, writing at an offset, file tests, folder creation, file lists and
// the per-user data folder. Small files can be loaded into one shared buffer of 1,024,000 bytes
// instead of a fresh allocation; that buffer belongs to the thread that claims it (the world's data
// set claims it for the main thread) or else to the first to load through it, and any other thread
// is served from the heap as FileLoad does. Text of either kind may be released on any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr uint32_t FILE_STATIC_BUFFER_SIZE = 1024000;
constexpr uint32_t FILE_STATIC_BUFFER_LIMIT = 1023999; // files shorter than this go to the shared buffer
constexpr size_t FILE_STATIC_NAME_MAX = 259;
constexpr uint32_t FILE_LOAD_ALL = 0xFFFFFFFFu;

bool FileExists(const char* name);
// 0 when the file cannot be opened for reading.
uint32_t FileGetSize(const char* name);
bool FileDelete(const char* name);
// True when source exists and target is missing or not newer than it.
bool FileIsOutOfDate(const char* target, const char* source);
FILE* FileOpen(const char* name, const char* mode);

// Up to maximum bytes from offset, followed by a NUL; free with FileFreeBuffer. Null on failure.
char* FileLoad(const char* name, uint32_t* outSize, uint32_t offset = 0, uint32_t maximum = FILE_LOAD_ALL);
// Like FileLoad, through the shared buffer; asking again for the whole file it holds reads nothing.
// It does not check the in-use flag: callers that may hold the buffer ask FileIsStaticBufferFree.
char* FileLoadCached(const char* name, uint32_t* outSize, uint32_t offset = 0,
                     uint32_t maximum = FILE_LOAD_ALL);
// Makes the shared buffer the calling thread's unless another thread holds it; true when it is ours.
bool FileClaimStaticBuffer();
// False on a thread the shared buffer does not belong to.
bool FileIsStaticBufferFree();
// Releases a buffer of either loader: text inside the shared buffer marks it free, on any thread.
void FileFreeBuffer(char* buffer);
// Frees the shared buffer and ends its thread's claim; does nothing on another thread.
void FileFreeStaticBuffer();

// Writes at offset; with bTruncate the file is replaced as a whole (written beside it, flushed to the
// disk, then renamed over it), else it keeps its contents and grows as needed. A read-only file is
// never written; a failed close fails the write.
bool FileWrite(const char* name, const void* data, uint32_t size, uint32_t offset = 0, bool bCreateFolder = false,
               bool bTruncate = true);
// Creates every folder named on the path; the text after the last separator is a file name.
bool CreatePathDirectories(const char* path);
std::string GetCurrentDirectoryString();

// The documents folder + "My Games/Dovrenkal Games/" + product folder + "/". The text is built
// either way; false when the documents folder is unknown.
bool GetUserDataFolder(std::string& out);
// The product folder name the settings hold; "Zentaro" for the game.
void SetProductFolderName(const char* name);

void FileList(const char* folder, const char* pattern, std::vector<std::string>& out, bool bRecurse);
// FileList, then the whole list sorted without regard to case.
void FileListSorted(const char* folder, const char* pattern, std::vector<std::string>& out, bool bRecurse);
