#include "support/TempDir.h"

#include "platform/win32/Process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace test
{

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zentaro-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::WriteFile(const std::string& name, const std::string& bytes) const
{
    std::filesystem::path path = std::filesystem::path(m_path) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

std::string TempDir::ReadFile(const std::string& name) const
{
    std::ifstream in(std::filesystem::path(m_path) / name, std::ios::binary);
    std::stringstream text;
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

} // namespace test
