// The process as Win32 shows it to the engine: its command line, the debugger output and message
// boxes. Message boxes never block: they are logged, so the game runs headless.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform
{

// Stores argv joined as Windows would give it (arguments with spaces or quotes are quoted).
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(const std::string& commandLine);
const std::string& GetCommandLine();
// The executable's own path; empty when it cannot be read.
std::string GetModuleFileName();

// Replaces this process with the program, started directly (no shell): its argv is the arguments
// as given. Returns only when the start failed, with errno telling why.
bool ReplaceProcess(const std::string& path, const std::vector<std::string>& arguments);

// Text for an attached debugger. Nothing listens unless a sink is set (tests set one to read the log).
using DebugOutputSink = std::function<void(const char* text)>;
void OutputDebugString(const char* text);
void SetDebugOutputSink(DebugOutputSink sink);

enum MessageBoxResult
{
    MessageBoxOk = 1,
};
// Writes "MessageBox: <caption>: <text>" to standard error, without the text's own trailing line
// breaks, and returns at once.
int MessageBox(const char* text, const char* caption);

// The process priority classes the engine uses. Lowering to idle changes the calling thread's nice
// value and happens only when this process may raise it back again (privilege or RLIMIT_NICE), so
// the process is never left lowered; otherwise the request is declined. Normal restores the value.
constexpr uint32_t NORMAL_PRIORITY_CLASS = 0x20;
constexpr uint32_t IDLE_PRIORITY_CLASS = 0x40;
// True when the class is now in effect.
bool SetPriorityClass(uint32_t priorityClass);
uint32_t GetPriorityClass();

// The machine's memory in bytes.
struct MemoryStatus
{
    uint64_t totalPhys = 0;
    uint64_t availPhys = 0;
};
void GlobalMemoryStatus(MemoryStatus& status);

} // namespace platform
