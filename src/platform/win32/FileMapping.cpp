/*
 * Maps whole regular files into memory; both open calls go through Map, and Close releases the
 * view.
 */
#include "platform/win32/FileMapping.h"

#include "platform/win32/Files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform
{

FileMapping::~FileMapping()
{
    Close();
}

bool FileMapping::Open(const char* path)
{
    return Map(path, false);
}

bool FileMapping::OpenCopyOnWrite(const char* path)
{
    return Map(path, true);
}

bool FileMapping::Map(const char* path, bool bCopyOnWrite)
{
    // The old view goes first, so a failed open leaves the object closed and earlier data pointers
    // invalid.
    Close();
    if (!path)
        return false;
    const std::string resolved = ResolvePath(path);
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // mmap rejects a zero length, so an empty file fails here, as a folder does.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
    {
        ::close(fd);
        return false;
    }
    // A private mapping may be writable on a read-only descriptor; a shared writable one would
    // need O_RDWR.
    void* view = bCopyOnWrite
                     ? ::mmap(nullptr, size_t(info.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0)
                     : ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    // The view keeps the file; the descriptor is not needed any more.
    ::close(fd);
    if (view == MAP_FAILED)
        return false;
    m_data = static_cast<const uint8_t*>(view);
    m_size = size_t(info.st_size);
    m_bCopyOnWrite = bCopyOnWrite;
    return true;
}

void FileMapping::Close()
{
    // Unmapping needs the mapped length, so m_size is cleared only afterwards.
    if (m_data)
        ::munmap(const_cast<uint8_t*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
    m_bCopyOnWrite = false;
}

} // namespace platform
