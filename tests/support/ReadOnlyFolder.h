// A folder this test program treats as read-only, as a read-only mount or a folder without write
// permission would be, also for a user the system lets write anywhere (tests may run as root):
// wrappers in front of the C library's unlink, rename, link and mkdir refuse every call that would
// remove, create or rename a name inside it, and the program's own wrapper of open refuses what
// RefusesOpen names. Reading and listing go on as before. The wrappers are defined where
// TEST_READ_ONLY_FOLDER_WRAPPERS is defined before the include: in one source file of a program
// only, and not in one that includes FileCallWatch.h.
#pragma once

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace test::readonly
{

// Names inside this folder cannot be written; empty = none.
inline std::string g_folder;

inline bool IsInside(const char* name)
{
    if (g_folder.empty() || !name)
        return false;
    const std::string path(name);
    return path.compare(0, g_folder.size(), g_folder) == 0 &&
           (path.size() == g_folder.size() || path[g_folder.size()] == '/' || g_folder.back() == '/');
}

// Sets the folder for as long as it lives.
class ScopedReadOnlyFolder
{
public:
    explicit ScopedReadOnlyFolder(std::string folder)
    {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        g_folder = std::move(folder);
    }
    ~ScopedReadOnlyFolder() { g_folder.clear(); }
    ScopedReadOnlyFolder(const ScopedReadOnlyFolder&) = delete;
    ScopedReadOnlyFolder& operator=(const ScopedReadOnlyFolder&) = delete;
};

inline int Refuse()
{
    errno = EROFS;
    return -1;
}

// An open of the name with the flags that would write inside the folder.
inline bool RefusesOpen(const char* name, int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0 && IsInside(name);
}

} // namespace test::readonly

#ifdef TEST_READ_ONLY_FOLDER_WRAPPERS

extern "C" int unlink(const char* name)
{
    static auto real = reinterpret_cast<int (*)(const char*)>(::dlsym(RTLD_NEXT, "unlink"));
    return test::readonly::IsInside(name) ? test::readonly::Refuse() : real(name);
}

extern "C" int rename(const char* from, const char* to)
{
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    return test::readonly::IsInside(from) || test::readonly::IsInside(to) ? test::readonly::Refuse()
                                                                          : real(from, to);
}

extern "C" int link(const char* from, const char* to)
{
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "link"));
    return test::readonly::IsInside(to) ? test::readonly::Refuse() : real(from, to);
}

extern "C" int mkdir(const char* name, mode_t mode)
{
    static auto real = reinterpret_cast<int (*)(const char*, mode_t)>(::dlsym(RTLD_NEXT, "mkdir"));
    if (!test::readonly::IsInside(name))
        return real(name, mode);
    struct stat st;
    if (::stat(name, &st) == 0)
    {
        errno = EEXIST;
        return -1;
    }
    return test::readonly::Refuse();
}

#endif
