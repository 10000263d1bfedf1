// The case-insensitive folder table of the sample data: the game's code and content spell one
// folder in several cases ("GameMovies", "gamemovies"), and on a case-sensitive file system two
// spellings would split the content in two folders. Every path is written through this table, so a
// folder keeps the first spelling it was given (or the one already on disk) and a file name differing
// only in case from one written before lands on that file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CSampleFolders
{
public:
    explicit CSampleFolders(std::string root);

    const std::string& GetRoot() const { return m_root; }
    // The path relative to the root with every folder (and the file name) in the spelling of the
    // table, '/' for '\'; empty for paths that would leave the root (absolute, "..", empty parts).
    std::string Resolve(const std::string& relativePath);
    // The absolute path of Resolve, with its folders created; empty when refused or not created.
    std::string Prepare(const std::string& relativePath);
    // Writes the bytes to the path (through Prepare); false with a line on standard error.
    bool WriteFile(const std::string& relativePath, const std::string& bytes);
    bool WriteFile(const std::string& relativePath, const std::vector<uint8_t>& bytes);

private:
    std::string m_root;
    // Lower-case relative path of every folder and file seen -> its spelling.
    std::map<std::string, std::string> m_spellings;
};
