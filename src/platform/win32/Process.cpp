/*
 * Serves Win32-style process calls from Linux facilities: /proc for the executable path and
 * capabilities, execv for replacement, nice values for priority classes and standard error for
 * message boxes. State set by one call and read by later ones lives in file-level globals. Only
 * the debug sink is guarded by a mutex, so calls touching the command line or the priority state
 * must not overlap across threads.
 */
#include "platform/win32/Process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace platform
{

namespace
{
std::string g_commandLine;
std::mutex g_sinkLock;
DebugOutputSink g_sink;

// An empty argument is written as "" so that it keeps its place; a"b becomes "a\"b".
void AppendArgument(std::string& line, const std::string& arg)
{
    if (!line.empty())
        line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
    {
        line += arg;
        return;
    }
    line += '"';
    for (char c : arg)
    {
        if (c == '"')
            line += '\\';
        line += c;
    }
    line += '"';
}
} // namespace

void SetCommandLine(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i)
        AppendArgument(line, argv[i] ? argv[i] : "");
    g_commandLine = line;
}

void SetCommandLine(const std::string& commandLine)
{
    g_commandLine = commandLine;
}

const std::string& GetCommandLine()
{
    return g_commandLine;
}

std::string GetModuleFileName()
{
    char path[4096];
    // readlink adds no terminator and cuts a long path silently, so a result that fills all 4095
    // bytes counts as cut and gives an empty string.
    ssize_t size = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return size > 0 && size < ssize_t(sizeof(path) - 1) ? std::string(path, size_t(size)) : std::string();
}

bool ReplaceProcess(const std::string& path, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Whatever is buffered would be lost with the old image.
    std::fflush(nullptr);
    execv(path.c_str(), argv.data());
    return false;
}

void OutputDebugString(const char* text)
{
    // The lock is held while the sink runs, so a sink must not call OutputDebugString or
    // SetDebugOutputSink itself: the mutex is not recursive.
    std::lock_guard<std::mutex> hold(g_sinkLock);
    if (g_sink && text)
        g_sink(text);
}

void SetDebugOutputSink(DebugOutputSink sink)
{
    std::lock_guard<std::mutex> hold(g_sinkLock);
    g_sink = std::move(sink);
}

int MessageBox(const char* text, const char* caption)
{
    // The engine's texts often end in a line break of their own, which would leave a blank line
    // after the box.
    std::string shown = text ? text : "";
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
        shown.pop_back();
    std::fprintf(stderr, "MessageBox: %s: %s\n", caption ? caption : "", shown.c_str());
    return MessageBoxOk;
}

namespace
{
constexpr int kIdleNice = 19;
constexpr uint32_t kCapSysNice = 23;
bool g_bIdle = false;
int g_normalNice = 0;

bool HasSysNiceCapability()
{
    FILE* file = std::fopen("/proc/self/status", "r");
    if (!file)
        return false;
    char line[256];
    bool bHas = false;
    while (std::fgets(line, sizeof(line), file))
    {
        unsigned long long mask = 0;
        if (std::sscanf(line, "CapEff: %llx", &mask) == 1)
        {
            bHas = (mask >> kCapSysNice) & 1;
            break;
        }
    }
    std::fclose(file);
    return bHas;
}

// Whether this thread may later go back from the idle nice value to the given one.
bool CanRestoreNice(int nice)
{
    if (HasSysNiceCapability())
        return true;
    // With a limit of 20 the lowest nice value allowed is 0, so 0 can be restored; with a limit of
    // 0 it is 20, and no value can.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0)
        return false;
    // RLIMIT_NICE allows a nice value down to 20 - limit.
    return limit.rlim_cur == RLIM_INFINITY || 20 - int64_t(limit.rlim_cur) <= nice;
}
} // namespace

bool SetPriorityClass(uint32_t priorityClass)
{
    if (priorityClass == NORMAL_PRIORITY_CLASS)
    {
        // Without an earlier switch to idle the nice value is left as it is, even when it is not
        // 0.
        if (!g_bIdle)
            return true;
        if (::setpriority(PRIO_PROCESS, 0, g_normalNice) != 0)
            return false;
        g_bIdle = false;
        return true;
    }
    if (priorityClass != IDLE_PRIORITY_CLASS)
        return false;
    if (g_bIdle)
        return true;
    // getpriority may rightly return -1, so errno, cleared first, is what tells a failure.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, 0);
    if (errno != 0 || !CanRestoreNice(nice))
        return false;
    if (nice >= kIdleNice)
        return false;
    if (::setpriority(PRIO_PROCESS, 0, kIdleNice) != 0)
        return false;
    // Recorded only once setpriority has succeeded, so a failed call leaves the earlier state, and
    // the value saved is the one CanRestoreNice checked.
    g_normalNice = nice;
    g_bIdle = true;
    return true;
}

uint32_t GetPriorityClass()
{
    return g_bIdle ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
}

void GlobalMemoryStatus(MemoryStatus& status)
{
    long pageSize = sysconf(_SC_PAGESIZE);
    long pages = sysconf(_SC_PHYS_PAGES);
    long available = sysconf(_SC_AVPHYS_PAGES);
    // sysconf gives -1 for a value it cannot tell, which becomes 0 here; widening before the
    // product keeps a 32-bit long from overflowing.
    status.totalPhys = pageSize > 0 && pages > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    status.availPhys = pageSize > 0 && available > 0 ? uint64_t(available) * uint64_t(pageSize) : 0;
}

} // namespace platform
