// Wrappers this test program puts in front of the C library's fsync, close and rename: calls on
// names inside the watched folder are recorded as "fsync <name>", "rename <from> <to>" (names
// relative to the folder, "." for the folder itself), and the next fsync or close of a file being
// written beside its target (".writing", ".copying", ".new", ".tmp", ".part") fails on demand, or
// only the n-th such call on one name; the next rename of a watched file whose name ends in
// g_failRename fails.
// Include it in one source file of a program only.
#pragma once

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace test::watch
{

// Only calls on names inside this folder are watched; empty = none.
inline std::string g_watched;
inline std::vector<std::string> g_events;
// "fsync" or "close": the next such call on a file beside its target fails.
inline std::string g_failNext;
// When set, only a file whose name ends so fails, once g_failSkip such calls have passed.
inline std::string g_failName;
inline int g_failSkip = 0;
// When set, the next rename from a watched name that ends so fails (and the setting clears).
inline std::string g_failRename;

inline std::string NameOfDescriptor(int fd)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, target, sizeof(target) - 1);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

inline bool IsWatched(const std::string& name)
{
    return !g_watched.empty() && name.compare(0, g_watched.size(), g_watched) == 0;
}

inline std::string Relative(const std::string& name)
{
    return name.size() == g_watched.size() ? "." : name.substr(g_watched.size() + 1);
}

inline bool ShouldFail(const char* call, const std::string& name)
{
    if (g_failNext != call)
        return false;
    bool bBeside = false;
    for (const char* suffix : {".writing", ".copying", ".new", ".tmp", ".part"})
        bBeside = bBeside || name.find(suffix) != std::string::npos;
    if (!bBeside)
        return false;
    if (!g_failName.empty() && !name.ends_with(g_failName))
        return false;
    if (g_failSkip > 0)
    {
        --g_failSkip;
        return false;
    }
    g_failNext.clear();
    return true;
}

} // namespace test::watch

extern "C" int fsync(int fd)
{
    using namespace test::watch;
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    const std::string name = NameOfDescriptor(fd);
    if (IsWatched(name))
    {
        g_events.push_back("fsync " + Relative(name));
        if (ShouldFail("fsync", name))
        {
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}

extern "C" int close(int fd)
{
    using namespace test::watch;
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "close"));
    const std::string name = g_watched.empty() ? std::string() : NameOfDescriptor(fd);
    const bool fail = IsWatched(name) && ShouldFail("close", name);
    const int result = real(fd);
    if (fail)
    {
        errno = EIO;
        return -1;
    }
    return result;
}

extern "C" int rename(const char* from, const char* to)
{
    using namespace test::watch;
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    if (IsWatched(to))
        g_events.push_back("rename " + Relative(from) + " " + Relative(to));
    std::string whole = from ? from : "";
    if (!whole.empty() && whole[0] != '/')
    {
        char here[4096];
        if (::getcwd(here, sizeof(here)))
            whole = std::string(here) + "/" + whole;
    }
    if (!g_failRename.empty() && IsWatched(whole) && whole.ends_with(g_failRename))
    {
        g_failRename.clear();
        errno = EACCES;
        return -1;
    }
    return real(from, to);
}
