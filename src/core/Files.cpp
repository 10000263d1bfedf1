/*
 * Loads, writes, tests and lists files through the platform layer, with one shared buffer that
 * spares small loads a fresh allocation. FileLoadCached first settles which thread owns that
 * buffer, then answers from the text already held, reads into the buffer, or falls back to the
 * heap as FileLoad does. FileFreeBuffer takes the result of either loader and tells the two apart
 * by address, so callers need not know where their text lives. The buffer's state and its owner
 * are shared between threads and change under g_staticLock.
 */
#include "core/Files.h"

#include "core/Log.h"
#include "core/StringUtils.h"
#include "platform/shell/Folders.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <strings.h>
#include <thread>

namespace
{

// State of the shared buffer. A non-empty name means data holds that file from its first byte to
// its last, count bytes and a NUL; partial loads leave name empty.
struct StaticBuffer
{
    char* data = nullptr;
    bool inUse = false;
    std::string name; // whole file held; empty = none
    uint32_t count = 0;
};
StaticBuffer g_static;
// The thread the buffer belongs to; none until a thread loads through it or claims it. Guarded,
// with the fields above, by g_staticLock, because any thread may release text loaded into it.
std::thread::id g_staticOwner{};
// FileLoadCached keeps it through the disk read, so a release on another thread waits until the
// load is complete.
std::mutex g_staticLock;
std::string g_productFolder = "Zentaro";

// The calling thread's right to the buffer; with bClaim a buffer nobody holds becomes its own.
// Caller holds g_staticLock.
bool MayUseStaticBuffer(bool bClaim)
{
    const std::thread::id self = std::this_thread::get_id();
    if (g_staticOwner == std::thread::id{} && bClaim)
        g_staticOwner = self;
    // An unowned buffer also answers true without bClaim, and stays unowned, so asking alone takes
    // nothing.
    return g_staticOwner == std::thread::id{} || g_staticOwner == self;
}

bool IsInStaticBuffer(const char* buffer)
{
    return g_static.data && buffer >= g_static.data && buffer < g_static.data + FILE_STATIC_BUFFER_SIZE;
}

void LogOpenFailure(const char* name)
{
    DebugPrintf("Error Loading File: '%s' - Check Path and File Exists!\n", name);
    DebugPrintf("Current Working Directory: %s\n", GetCurrentDirectoryString().c_str());
}

// Opens and positions as both loaders do; false after logging.
bool OpenAt(platform::File& file, const char* name, uint32_t offset)
{
    if (!file.OpenRead(name))
    {
        LogOpenFailure(name);
        return false;
    }
    if (offset != 0 && !file.SeekFromStart(offset))
    {
        DebugPrintf("Bad Seek Position! %s, %d\n", name, int(offset));
        return false;
    }
    return true;
}

uint32_t CountFrom(const platform::File& file, uint32_t offset, uint32_t maximum)
{
    int64_t size = file.GetSize();
    // At or past the end nothing is left, which is an empty load and not a failure. With 1000
    // bytes, offset 900 and maximum 500 the result is 100.
    if (size < 0 || int64_t(offset) >= size)
        return 0;
    return uint32_t(std::min<int64_t>(maximum, size - offset));
}

bool ReadExactly(platform::File& file, char* buffer, uint32_t count)
{
    uint32_t done = 0;
    return file.Read(buffer, count, &done) && done == count;
}

char* LoadToHeap(platform::File& file, uint32_t count, uint32_t* outSize)
{
    // One byte more for the NUL, added after widening so that a count of 0xFFFFFFFF does not wrap
    // where size_t has 64 bits.
    char* buffer = static_cast<char*>(std::malloc(size_t(count) + 1));
    if (!buffer || !ReadExactly(file, buffer, count))
    {
        std::free(buffer);
        return nullptr;
    }
    buffer[count] = '\0';
    if (outSize)
        *outSize = count;
    return buffer;
}

} // namespace

bool FileExists(const char* name)
{
    if (!name || !*name)
        return false;
    // A plain name is one status query; a pattern, and a last part the folder listing never shows
    // (none, "." or ".."), is matched against the listing.
    const std::string_view path(name);
    const size_t separator = path.find_last_of("/\\");
    const std::string_view last = separator == std::string_view::npos ? path : path.substr(separator + 1);
    if (!last.empty() && last != "." && last != ".." && last.find_first_of("*?") == std::string_view::npos)
        return platform::PathExists(name);
    std::vector<platform::FindData> found;
    return platform::FindFiles(name, found) && !found.empty();
}

uint32_t FileGetSize(const char* name)
{
    platform::File file;
    if (!file.OpenRead(name))
        return 0;
    int64_t size = file.GetSize();
    // Sizes beyond 32 bits are capped, and an empty file gives the same 0 as one that cannot be
    // opened.
    return size < 0 ? 0 : uint32_t(std::min<int64_t>(size, UINT32_MAX));
}

bool FileDelete(const char* name)
{
    return platform::DeleteFile(name);
}

bool FileIsOutOfDate(const char* target, const char* source)
{
    int64_t sourceTime = 0, targetTime = 0;
    if (!source || !platform::GetFileLastWriteTime(source, sourceTime))
        return false;
    if (!target || !platform::GetFileLastWriteTime(target, targetTime))
        return true;
    return targetTime <= sourceTime;
}

FILE* FileOpen(const char* name, const char* mode)
{
    return platform::OpenCFile(name, mode);
}

char* FileLoad(const char* name, uint32_t* outSize, uint32_t offset, uint32_t maximum)
{
    if (!name)
        return nullptr;
    platform::File file;
    if (!OpenAt(file, name, offset))
        return nullptr;
    return LoadToHeap(file, CountFrom(file, offset, maximum), outSize);
}

char* FileLoadCached(const char* name, uint32_t* outSize, uint32_t offset, uint32_t maximum)
{
    if (!name)
        return nullptr;
    std::unique_lock lock(g_staticLock);
    if (!MayUseStaticBuffer(true))
    {
        // FileLoad touches no shared state, so the lock is dropped and the heap read holds nobody
        // up.
        lock.unlock();
        return FileLoad(name, outSize, offset, maximum);
    }

    // Spelling decides, apart from case, so the same file under another path is read again. A hit
    // does not look at the disk: changes made since the load stay unseen until the text is
    // released and loaded anew.
    if (!g_static.name.empty() && ::strcasecmp(g_static.name.c_str(), name) == 0)
    {
        if (offset > g_static.count)
            return nullptr;
        g_static.inUse = true;
        if (outSize)
            *outSize = std::min(maximum, g_static.count - offset);
        return g_static.data + offset;
    }

    // Forgotten before anything can fail or overwrite the text, so a name never stands for
    // contents that are no longer there.
    g_static.name.clear();
    g_static.count = 0;
    if (!g_static.data)
        g_static.data = static_cast<char*>(std::malloc(FILE_STATIC_BUFFER_SIZE));
    platform::File file;
    if (!g_static.data || !OpenAt(file, name, offset))
        return nullptr;
    uint32_t count = CountFrom(file, offset, maximum);
    int64_t fileSize = file.GetSize();

    uint32_t toRead;
    // From offset 0 a small file is read whole even if maximum is less, so that it can be
    // remembered for later requests. With 5000 bytes and maximum 100, 5000 are read and outSize
    // becomes 100; the NUL then follows byte 5000.
    if (offset == 0 && fileSize < FILE_STATIC_BUFFER_LIMIT)
        toRead = uint32_t(fileSize);
    else if (count < FILE_STATIC_BUFFER_LIMIT)
        toRead = count;
    else
        return LoadToHeap(file, count, outSize);

    if (!ReadExactly(file, g_static.data, toRead))
    {
        g_static.inUse = false;
        return nullptr;
    }
    g_static.data[toRead] = '\0';
    g_static.inUse = true;
    g_static.count = toRead;
    // A name too long for the remembered-name slot is not remembered at all, never cut.
    if (toRead == uint32_t(fileSize) && offset == 0 && std::strlen(name) <= FILE_STATIC_NAME_MAX)
        g_static.name = name;
    if (outSize)
        *outSize = count;
    return g_static.data;
}

bool FileClaimStaticBuffer()
{
    std::lock_guard lock(g_staticLock);
    return MayUseStaticBuffer(true);
}

bool FileIsStaticBufferFree()
{
    std::lock_guard lock(g_staticLock);
    return MayUseStaticBuffer(false) && !g_static.inUse;
}

void FileFreeBuffer(char* buffer)
{
    if (!buffer)
        return;
    // Where the text lives decides, not who releases it: text of the shared buffer handed to a
    // worker is given back, never freed.
    {
        std::lock_guard lock(g_staticLock);
        if (IsInStaticBuffer(buffer))
        {
            g_static.inUse = false;
            // Forgetting the name makes the next FileLoadCached read the file afresh, since the
            // holder may have changed the text in place.
            g_static.name.clear();
            return;
        }
    }
    std::free(buffer);
}

void FileFreeStaticBuffer()
{
    std::lock_guard lock(g_staticLock);
    if (!MayUseStaticBuffer(false))
        return;
    // Text still held from the buffer is invalid after this, in use or not. Resetting the state
    // and the owner lets another thread claim and allocate it anew.
    std::free(g_static.data);
    g_static = StaticBuffer();
    g_staticOwner = std::thread::id{};
}

bool FileWrite(const char* name, const void* data, uint32_t size, uint32_t offset, bool bCreateFolder,
               bool bTruncate)
{
    if (!name || !data)
        return false;
    if (bCreateFolder)
    {
        // Room for the whole name and a NUL, because GetFolderFromPath writes through a plain
        // pointer; the text is then cut to its real length.
        std::string folder(std::strlen(name) + 1, '\0');
        GetFolderFromPath(name, folder.data());
        folder.resize(std::strlen(folder.c_str()));
        if (!folder.empty())
            folder.pop_back(); // the separator, so that the folder itself is searched for
        if (!folder.empty() && !FileExists(folder.c_str()))
            platform::CreateFolder(folder.c_str());
    }

    // A truncating write replaces the target only once the new file is complete and on the disk, so
    // neither a failed write nor a crash loses what was stored; a read-only target is kept.
    platform::ReplacingFile replacing;
    platform::File appending;
    const bool opened = bTruncate ? replacing.Open(name)
                                  : appending.OpenWrite(name, platform::FileCreation::OpenAlways);
    if (!opened)
    {
        DebugPrintf("Error Creating File: '%s' - Check Path and File Attributes!\n", name);
        return false;
    }
    platform::File& file = bTruncate ? replacing.GetFile() : appending;
    bool ok = true;
    if (offset != 0 && !file.SeekFromStart(offset))
    {
        DebugPrintf("Bad Seek Position! %s, %d\n", name, int(offset));
        ok = false;
    }
    ok = ok && file.Write(data, size, nullptr);
    if (!ok)
        return false;
    if (bTruncate ? !replacing.Commit() : !appending.Close())
    {
        DebugPrintf("Error Creating File: '%s' - Check Path and File Attributes!\n", name);
        return false;
    }
    return true;
}

bool CreatePathDirectories(const char* path)
{
    if (!path)
        return true;
    // Separators are normalised first so that a path mixing '\' and '/' creates every level.
    std::string copy(path);
    std::replace(copy.begin(), copy.end(), '\\', '/');
    for (size_t separator = copy.find('/'); separator != std::string::npos;
         separator = copy.find('/', separator + 1))
    {
        // For C:/a/b.txt the prefixes are "C:", skipped as a drive, and "C:/a", which is created.
        // A leading separator gives an empty prefix, skipped too.
        std::string prefix = copy.substr(0, separator);
        bool isDrive = (prefix.size() == 2 || prefix.size() == 3) && prefix[1] == ':';
        if (!prefix.empty() && !isDrive)
            platform::CreateFolder(prefix.c_str());
    }
    return true;
}

std::string GetCurrentDirectoryString()
{
    return platform::GetCurrentFolder();
}

bool GetUserDataFolder(std::string& out)
{
    bool known = platform::GetDocumentsFolder(out);
    out += "/My Games/Dovrenkal Games/";
    out += g_productFolder;
    out += "/";
    return known;
}

void SetProductFolderName(const char* name)
{
    g_productFolder = name ? name : "";
}

// Adds to out without clearing it, and each entry carries the folder it was found in, as in
// "maps/sub/a.txt".
void FileList(const char* folder, const char* pattern, std::vector<std::string>& out, bool bRecurse)
{
    std::string base = folder ? folder : "";
    if (!base.empty() && base.back() != '/' && base.back() != '\\')
        base += '/';
    std::vector<platform::FindData> found;
    platform::FindFiles((base + (pattern ? pattern : "*")).c_str(), found);
    for (const platform::FindData& entry : found)
        if (!entry.isFolder)
            out.push_back(base + entry.name);
    if (!bRecurse)
        return;
    found.clear();
    // Listed again with "*", because a pattern such as "*.txt" would pass over the subfolders.
    platform::FindFiles((base + "*").c_str(), found);
    // Skipping names that begin with a dot keeps "." and ".." from recursing without end; other
    // dot folders are left out as well.
    for (const platform::FindData& entry : found)
        if (entry.isFolder && entry.name[0] != '.')
            FileList((base + entry.name).c_str(), pattern, out, true);
}

void FileListSorted(const char* folder, const char* pattern, std::vector<std::string>& out, bool bRecurse)
{
    FileList(folder, pattern, out, bRecurse);
    // Entries that were in out before the call are sorted along with the new ones; names that
    // differ only in case end up in no fixed order.
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
}
