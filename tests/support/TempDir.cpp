/*
 * Ties changes a test makes to its surroundings to the lifetime of objects: a constructor makes a
 * temporary folder, switches the current folder, sets a variable or hooks the debug output, and
 * its destructor undoes that. Except for the temporary folder these act on the whole process.
 * RunProgram builds on them: its child inherits the current folder and environment of that moment,
 * and its output lands in a TempDir for ReadFile.
 */
#include "support/TempDir.h"

#include "platform/win32/Process.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test
{

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zentaro-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so the folder's real name is read from
    // pattern afterwards.
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::WriteFile(const std::string& name, const std::string& bytes) const
{
    std::filesystem::path path = std::filesystem::path(m_path) / name;
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the caller gets the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

std::string TempDir::ReadFile(const std::string& name) const
{
    std::ifstream in(std::filesystem::path(m_path) / name, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    text << in.rdbuf();
    return text.str();
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& path)
    : m_previous(std::filesystem::current_path().string())
{
    std::filesystem::current_path(path);
}

ScopedCurrentFolder::~ScopedCurrentFolder()
{
    std::filesystem::current_path(m_previous);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
    const char* previous = std::getenv(name);
    // Kept apart from m_previous because a variable set to an empty value must come back as empty,
    // not as unset.
    m_hadPrevious = previous != nullptr;
    if (previous)
        m_previous = previous;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_hadPrevious)
        ::setenv(m_name.c_str(), m_previous.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

LogCapture::LogCapture()
{
    platform::SetDebugOutputSink([this](const char* text) { m_text += text; });
}

LogCapture::~LogCapture()
{
    platform::SetDebugOutputSink(nullptr);
}

int RunProgram(const char* program, const std::vector<std::string>& arguments, const TempDir& streams,
               const std::string& workingFolder)
{
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (streams / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (streams / "error.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    int status = 0;
    // Outside the 0 to 255 of a real exit status; a child ended by a signal leaves it too.
    int exitCode = -1000;
    if (posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
    posix_spawn_file_actions_destroy(&actions);
    return exitCode;
}

void EnterProgramFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        std::filesystem::current_path(program.parent_path(), error);
}

} // namespace test
