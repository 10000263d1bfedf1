#include "platform/win32/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{

bool StatPath(const std::string& path, struct stat& st)
{
    return ::stat(path.empty() ? "." : path.c_str(), &st) == 0;
}

// Finds a directory entry of folder whose name equals component without regard to case.
bool FindEntryNoCase(const std::string& folder, std::string_view component, std::string& found)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return false;
    bool ok = false;
    while (dirent* entry = ::readdir(dir))
    {
        if (std::strlen(entry->d_name) == component.size() &&
            ::strncasecmp(entry->d_name, component.data(), component.size()) == 0)
        {
            found = entry->d_name;
            ok = true;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

std::string WithSlashes(std::string_view path)
{
    std::string converted(path);
    std::replace(converted.begin(), converted.end(), '\\', '/');
    return converted;
}

// Matches the path component by component; the slow way, for names not spelled as on disk.
std::string WalkPath(std::string_view path)
{
    std::string result;
    result.reserve(path.size());
    bool missing = false;
    size_t pos = 0;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
    {
        result.push_back('/'); // assigning a literal here trips a false -Wrestrict in GCC 12
        pos = 1;
    }
    while (pos <= path.size())
    {
        size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(pos, end - pos);
        if (!component.empty())
        {
            std::string joined = result;
            if (!joined.empty() && joined.back() != '/')
                joined += '/';
            struct stat st;
            std::string exact = joined + std::string(component);
            std::string found;
            if (missing || component == "." || component == ".." || StatPath(exact, st))
                result = exact;
            else if (FindEntryNoCase(result, component, found))
                result = joined + found;
            else
            {
                missing = true;
                result = exact;
            }
        }
        if (end == path.size())
            break;
        pos = end + 1;
    }
    // A trailing separator names a folder; keep it.
    if (!path.empty() && (path.back() == '/' || path.back() == '\\') && !result.empty() &&
        result.back() != '/')
        result += '/';
    return result;
}

// The resolved path; st holds its status when bFound.
std::string ResolveWithStatus(std::string_view path, struct stat& st, bool& bFound)
{
    // Content mostly spells names as they are on disk: one stat then, and no walk.
    std::string exact = WithSlashes(path);
    bFound = !exact.empty() && ::stat(exact.c_str(), &st) == 0;
    if (bFound)
        return exact;
    std::string walked = WalkPath(path);
    bFound = !walked.empty() && walked != exact && ::stat(walked.c_str(), &st) == 0;
    return walked;
}

} // namespace

std::string ResolvePath(std::string_view path)
{
    struct stat st;
    std::string exact = WithSlashes(path);
    if (!exact.empty() && ::stat(exact.c_str(), &st) == 0)
        return exact;
    return WalkPath(path);
}

bool MatchWildcard(std::string_view pattern, std::string_view name)
{
    if (pattern == "*.*" || pattern == "*")
        return true;
    // Iterative glob with backtracking to the last '*'.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size())
    {
        if (p < pattern.size() && (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n])))
        {
            ++p;
            ++n;
        }
        else if (p < pattern.size() && pattern[p] == '*')
        {
            starP = p++;
            starN = n;
        }
        else if (starP != std::string_view::npos)
        {
            p = starP + 1;
            n = ++starN;
        }
        else
            return false;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

File::~File()
{
    Close();
}

bool File::Close()
{
    bool ok = true;
    // Retrying close after EINTR could close a descriptor another thread has just been given.
    if (m_fd >= 0)
        ok = ::close(m_fd) == 0;
    m_fd = -1;
    m_readSize = -1;
    return ok;
}

bool File::Sync()
{
    if (m_fd < 0)
        return false;
    int result;
    do
        result = ::fsync(m_fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// The one status query of an opened file answers both the folder check and, for reading, the size.
static int OpenNotFolder(const std::string& path, int flags, int64_t* outSize = nullptr)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
    {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    if (outSize)
        *outSize = st.st_size;
    return fd;
}

bool File::OpenRead(const char* path)
{
    Close();
    if (!path)
        return false;
    // The name as given first; the case-blind walk only when that is not there.
    const std::string exact = WithSlashes(path);
    m_fd = exact.empty() ? -1 : OpenNotFolder(exact, O_RDONLY, &m_readSize);
    if (m_fd < 0 && (exact.empty() || errno == ENOENT || errno == ENOTDIR))
    {
        const std::string walked = WalkPath(path);
        if (walked != exact)
            m_fd = OpenNotFolder(walked, O_RDONLY, &m_readSize);
    }
    return m_fd >= 0;
}

bool File::OpenWrite(const char* path, FileCreation creation)
{
    Close();
    if (!path)
        return false;
    int flags = O_WRONLY;
    if (creation == FileCreation::OpenAlways)
        flags |= O_CREAT;
    else if (creation == FileCreation::CreateAlways)
        flags |= O_CREAT | O_TRUNC;
    // Never the exact name unresolved: creating it could shadow a file spelled in another case.
    const std::string resolved = ResolvePath(path);
    // Without any write permission the file is read-only, even for a user the system lets write;
    // asked before opening, since opening may truncate it.
    struct stat st;
    if (::stat(resolved.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    {
        errno = EACCES;
        return false;
    }
    m_fd = OpenNotFolder(resolved, flags);
    return m_fd >= 0;
}

bool File::Read(void* buffer, uint32_t size, uint32_t* done)
{
    uint32_t total = 0;
    while (m_fd >= 0 && total < size)
    {
        ssize_t got = ::read(m_fd, static_cast<char*>(buffer) + total, size - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            if (done)
                *done = total;
            return false;
        }
        if (got == 0)
            break;
        total += uint32_t(got);
    }
    if (done)
        *done = total;
    return m_fd >= 0;
}

namespace
{

std::atomic<int64_t> g_writeRoom{-1};

// How much of a write of size bytes at the file's position fits the room: only bytes that make the
// file longer take room, as on a disk.
uint32_t TakeWriteRoom(int fd, uint32_t size)
{
    int64_t room = g_writeRoom.load();
    if (room < 0)
        return size;
    struct stat st;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || ::fstat(fd, &st) != 0)
        return size;
    const int64_t grows = std::max<int64_t>(0, int64_t(at) + size - int64_t(st.st_size));
    while (room >= 0)
    {
        const int64_t taken = std::min<int64_t>(room, grows);
        if (g_writeRoom.compare_exchange_weak(room, room - taken))
            return uint32_t(size - (grows - taken));
    }
    return size;
}

} // namespace

void SetWriteRoom(int64_t bytes)
{
    g_writeRoom = bytes;
}

bool File::Write(const void* data, uint32_t size, uint32_t* done)
{
    uint32_t total = 0;
    const uint32_t allowed = m_fd >= 0 ? TakeWriteRoom(m_fd, size) : size;
    while (m_fd >= 0 && total < allowed)
    {
        ssize_t put = ::write(m_fd, static_cast<const char*>(data) + total, allowed - total);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        total += uint32_t(put);
    }
    if (done)
        *done = total;
    if (m_fd >= 0 && total == allowed && allowed < size)
        errno = ENOSPC;
    return m_fd >= 0 && total == size;
}

bool File::SeekFromStart(int64_t offset)
{
    return m_fd >= 0 && offset >= 0 && ::lseek(m_fd, offset, SEEK_SET) == offset;
}

bool File::Truncate(int64_t size)
{
    struct stat st;
    if (m_fd < 0 || size < 0 || ::fstat(m_fd, &st) != 0)
        return false;
    int result;
    do
        result = ::ftruncate(m_fd, size);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return false;
    // The stand-in disk gets the cut bytes back, as a real one does.
    int64_t room = g_writeRoom.load();
    const int64_t freed = std::max<int64_t>(0, int64_t(st.st_size) - size);
    while (room >= 0 && !g_writeRoom.compare_exchange_weak(room, room + freed))
    {
    }
    return true;
}

int64_t File::GetSize() const
{
    if (m_fd >= 0 && m_readSize >= 0)
        return m_readSize; // a file opened for reading keeps the size it was opened with
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

FILE* OpenCFile(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    struct stat st;
    bool bFound = false;
    std::string resolved = ResolveWithStatus(path, st, bFound);
    if (bFound && S_ISDIR(st.st_mode))
        return nullptr;
    return std::fopen(resolved.c_str(), mode);
}

bool FindFiles(const char* pathPattern, std::vector<FindData>& out)
{
    if (!pathPattern)
        return false;
    std::string_view full(pathPattern);
    size_t sep = full.find_last_of("/\\");
    std::string folder = sep == std::string_view::npos ? std::string() : std::string(full.substr(0, sep + 1));
    std::string_view pattern = sep == std::string_view::npos ? full : full.substr(sep + 1);
    std::string resolved = folder.empty() ? std::string() : ResolvePath(folder);
    DIR* dir = ::opendir(resolved.empty() ? "." : resolved.c_str());
    if (!dir)
        return false;
    while (dirent* entry = ::readdir(dir))
    {
        std::string_view name(entry->d_name);
        if (name == "." || name == ".." || !MatchWildcard(pattern, name))
            continue;
        struct stat st;
        std::string entryPath = resolved + std::string(name);
        if (::stat(entryPath.c_str(), &st) != 0)
            continue;
        FindData data;
        data.name = std::string(name);
        data.isFolder = S_ISDIR(st.st_mode);
        data.size = uint64_t(st.st_size);
        data.lastWriteTime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        out.push_back(std::move(data));
    }
    ::closedir(dir);
    return true;
}

bool GetFileLastWriteTime(const char* path, int64_t& outTime)
{
    struct stat st;
    if (!path || ::stat(ResolvePath(path).c_str(), &st) != 0)
        return false;
    outTime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool PathExists(const char* path)
{
    struct stat st;
    return path && ::stat(ResolvePath(path).c_str(), &st) == 0;
}

bool IsFolder(const char* path)
{
    struct stat st;
    return path && ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const char* path)
{
    if (!path || !*path)
        return false;
    std::string resolved = ResolvePath(path);
    return ::mkdir(resolved.c_str(), 0755) == 0 || IsFolder(resolved.c_str());
}

bool DeleteFile(const char* path)
{
    if (!path)
        return false;
    std::string resolved = ResolvePath(path);
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(resolved.c_str()) == 0;
}

bool RenameFile(const char* from, const char* to)
{
    if (!from || !to)
        return false;
    return ::rename(ResolvePath(from).c_str(), ResolvePath(to).c_str()) == 0;
}

bool CopyFileA(const char* existingPath, const char* newPath, bool bFailIfExists)
{
    if (!existingPath || !newPath)
        return false;
    File source;
    if (!source.OpenRead(existingPath))
        return false;
    const std::string target = ResolvePath(newPath);
    struct stat st;
    if (bFailIfExists && ::lstat(target.c_str(), &st) == 0)
        return false;
    ReplacingFile out;
    if (!out.Open(target.c_str(), ".copying"))
        return false;
    char buffer[65536];
    for (;;)
    {
        uint32_t got = 0;
        if (!source.Read(buffer, sizeof(buffer), &got))
            return false;
        if (got == 0)
            break;
        if (!out.GetFile().Write(buffer, got, nullptr))
            return false;
    }
    // A target that appeared meanwhile is kept when the copy may not replace one.
    return out.Commit(bFailIfExists);
}

namespace
{

// Makes a rename in the folder durable. Folders whose file system cannot flush them are taken as
// flushed; a real error is a failure.
bool SyncFolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    const bool ok = result == 0 || errno == EINVAL || errno == ENOTSUP;
    return ::close(fd) == 0 && ok;
}

} // namespace

ReplacingFile::~ReplacingFile()
{
    Discard();
}

bool ReplacingFile::Open(const char* path, const char* suffix)
{
    Discard();
    if (!path || IsFileReadOnly(path))
        return false;
    m_target = ResolvePath(path);
    m_written = m_target + (suffix ? suffix : ".writing");
    if (!m_file.OpenWrite(m_written.c_str(), FileCreation::CreateAlways))
    {
        m_written.clear();
        return false;
    }
    return true;
}

namespace
{

// The flushed file beside the target takes the target's name and the folder is flushed; false
// (nothing renamed) when the target is read-only. written is cleared once it has been renamed.
bool MoveIntoPlace(std::string& written, const std::string& target, bool bKeepExisting)
{
    // The target may have become read-only while it was being written.
    if (IsFileReadOnly(target.c_str()))
        return false;
    // A hard link never replaces an existing name.
    const bool moved = bKeepExisting ? ::link(written.c_str(), target.c_str()) == 0
                                     : ::rename(written.c_str(), target.c_str()) == 0;
    if (moved && !bKeepExisting)
        written.clear();
    return moved && SyncFolderOf(target);
}

} // namespace

bool ReplacingFile::Commit(bool bKeepExisting)
{
    if (!m_file.IsOpen())
        return false;
    bool ok = m_file.Sync();
    ok = m_file.Close() && ok;
    ok = ok && MoveIntoPlace(m_written, m_target, bKeepExisting);
    Discard();
    return ok;
}

std::string UniqueNameBeside(const std::string& target, const char* suffix)
{
    static std::atomic<uint64_t> s_made{0};
    return target + "." + std::to_string(::getpid()) + "-" + std::to_string(s_made++) + (suffix ? suffix : "");
}

bool ReplaceWithFileBeside(const char* written, const char* target)
{
    if (!written || !target)
        return false;
    std::string from = ResolvePath(written);
    const std::string to = ResolvePath(target);
    // Flushing through a descriptor of its own reaches what any other descriptor wrote.
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok)
    {
        int result;
        do
            result = ::fsync(fd);
        while (result != 0 && errno == EINTR);
        ok = result == 0;
        ok = ::close(fd) == 0 && ok;
    }
    ok = ok && MoveIntoPlace(from, to, false);
    if (!from.empty())
        ::unlink(from.c_str());
    return ok;
}

void ReplacingFile::Discard()
{
    m_file.Close();
    if (!m_written.empty())
        ::unlink(m_written.c_str());
    m_written.clear();
}

bool ReplaceFileContents(const char* path, const void* data, size_t size)
{
    if (!path || (!data && size != 0))
        return false;
    ReplacingFile file;
    if (!file.Open(path))
        return false;
    // Written in pieces a 32-bit count can carry.
    const char* bytes = static_cast<const char*>(data);
    while (size != 0)
    {
        const uint32_t piece = uint32_t(std::min<size_t>(size, 0x40000000u));
        if (!file.GetFile().Write(bytes, piece, nullptr))
            return false;
        bytes += piece;
        size -= piece;
    }
    return file.Commit();
}

bool IsFileReadOnly(const char* path)
{
    if (!path)
        return false;
    struct stat st;
    const std::string resolved = ResolvePath(path);
    if (::stat(resolved.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(resolved.c_str(), W_OK) != 0;
}

bool SetFileAttributesA(const char* path, uint32_t attributes)
{
    if (!path)
        return false;
    std::string resolved = ResolvePath(path);
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0)
        return false;
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return ::chmod(resolved.c_str(), mode) == 0;
}

std::string GetCurrentFolder()
{
    char buffer[4096];
    if (!::getcwd(buffer, sizeof(buffer)))
        return std::string();
    return buffer;
}

bool SetCurrentFolder(const char* path)
{
    return path && ::chdir(ResolvePath(path).c_str()) == 0;
}

} // namespace platform
