#include "platform/win32/Process.h"

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace platform
{

namespace
{
std::string g_commandLine;
std::mutex g_sinkLock;
DebugOutputSink g_sink;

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
    ssize_t size = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return size > 0 && size < ssize_t(sizeof(path) - 1) ? std::string(path, size_t(size)) : std::string();
}

void OutputDebugString(const char* text)
{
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
    std::fprintf(stderr, "MessageBox: %s: %s\n", caption ? caption : "", text ? text : "");
    return MessageBoxOk;
}

void GlobalMemoryStatus(MemoryStatus& status)
{
    long pageSize = sysconf(_SC_PAGESIZE);
    long pages = sysconf(_SC_PHYS_PAGES);
    long available = sysconf(_SC_AVPHYS_PAGES);
    status.totalPhys = pageSize > 0 && pages > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    status.availPhys = pageSize > 0 && available > 0 ? uint64_t(available) * uint64_t(pageSize) : 0;
}

} // namespace platform
