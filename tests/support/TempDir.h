// Test helpers: a temporary folder per test (removed afterwards), a scoped environment variable,
// and a capture of the log lines written while it lives.
#pragma once

#include <string>
#include <vector>

namespace test
{

class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }
    // Path of a name inside the folder.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    // Writes the bytes to a file inside the folder, creating its folders.
    std::string WriteFile(const std::string& name, const std::string& bytes) const;
    std::string ReadFile(const std::string& name) const;

private:
    std::string m_path;
};

// Makes the folder the current folder while it lives.
class ScopedCurrentFolder
{
public:
    explicit ScopedCurrentFolder(const std::string& path);
    ~ScopedCurrentFolder();

private:
    std::string m_previous;
};

class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value); // null value unsets
    ~ScopedEnv();

private:
    std::string m_name;
    std::string m_previous;
    bool m_hadPrevious;
};

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    const std::string& Text() const { return m_text; }
    bool Contains(const std::string& fragment) const { return m_text.find(fragment) != std::string::npos; }
    void Clear() { m_text.clear(); }

private:
    std::string m_text;
};

// Runs the program with the arguments and answers its exit code (-1000 when it could not run or did
// not exit); its standard output and error go to "out.txt" and "error.txt" in the streams folder. A
// program named without a folder is looked up in PATH; it runs in the working folder when one is given.
int RunProgram(const char* program, const std::vector<std::string>& arguments, const TempDir& streams,
               const std::string& workingFolder = "");

// Makes the test program's own folder in the build tree the current folder, wherever it was started
// from: the engine writes its debug files (packed textures, lightmap copies) and the screen tests
// their frames into the current folder, which must not be the source tree.
void EnterProgramFolder();

} // namespace test
