/*
 * Turns relative paths into one agreed spelling and writes files there. WriteFile calls Prepare,
 * which calls Resolve and creates the parent folders. Resolve walks a path part by part, asking
 * the spelling map first and the disk only for a part not seen before. The map lives as long as
 * the object, so files that must share folders have to go through the same instance.
 */
#include "SampleFolders.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace
{

// Changes ASCII letters only; other bytes stay as they are, so accented letters still differ by
// case.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// The entry of the folder whose name equals the name ignoring case, or the name itself.
std::string FindOnDisk(const std::filesystem::path& folder, const std::string& name)
{
    std::error_code error;
    const std::string wanted = Lower(name);
    std::string found;
    // A folder that cannot be opened, such as one not created yet, sets error and skips the loop,
    // so the caller's own spelling is used.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string entry = it->path().filename().string();
        // The smallest match, so a folder that already holds two spellings gives the same one every run.
        if (Lower(entry) == wanted && (found.empty() || entry < found))
            found = entry;
    }
    return found.empty() ? name : found;
}

} // namespace

CSampleFolders::CSampleFolders(std::string root) : m_root(std::move(root))
{
    // "game//" becomes "game", while a lone "/" keeps its only character.
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
}

std::string CSampleFolders::Resolve(const std::string& relativePath)
{
    std::string path = relativePath;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.empty() || path.front() == '/')
        return std::string();
    std::string resolved;
    size_t start = 0;
    // With <=, a trailing slash yields one last empty part: "data/" has size 5, start reaches 5,
    // and the path is refused.
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return std::string();
        // If "data/GameMovies" came first, "DATA/gamemovies" gives the key "data/gamemovies" and
        // gets that first spelling back.
        const std::string key = Lower(resolved.empty() ? part : resolved + "/" + part);
        auto it = m_spellings.find(key);
        if (it == m_spellings.end())
        {
            const std::filesystem::path parent = resolved.empty() ? m_root : m_root + "/" + resolved;
            const std::string spelled = FindOnDisk(parent, part);
            it = m_spellings.emplace(key, resolved.empty() ? spelled : resolved + "/" + spelled).first;
        }
        resolved = it->second;
        start = end + 1;
    }
    return resolved;
}

std::string CSampleFolders::Prepare(const std::string& relativePath)
{
    const std::string resolved = Resolve(relativePath);
    if (resolved.empty())
    {
        std::fprintf(stderr, "sample_data: refused the path %s\n", relativePath.c_str());
        return std::string();
    }
    const std::filesystem::path full = std::filesystem::path(m_root) / resolved;
    std::error_code error;
    std::filesystem::create_directories(full.parent_path(), error);
    // The folder's presence decides, not the error above, so one that already existed is fine.
    if (!std::filesystem::is_directory(full.parent_path()))
    {
        std::fprintf(stderr, "sample_data: cannot create the folder of %s\n", full.string().c_str());
        return std::string();
    }
    return full.string();
}

bool CSampleFolders::WriteFile(const std::string& relativePath, const std::string& bytes)
{
    const std::string full = Prepare(relativePath);
    if (full.empty())
        return false;
    // Beside the file, then renamed over it, so an interrupted run leaves no half file.
    const std::string part = full + ".part";
    {
        // Binary mode keeps CR LF from being translated again, and trunc empties a leftover .part
        // file. The enclosing block closes the stream before the rename.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.good())
        {
            std::fprintf(stderr, "sample_data: cannot write %s\n", full.c_str());
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(part, full, error);
    if (error)
    {
        std::fprintf(stderr, "sample_data: cannot write %s\n", full.c_str());
        return false;
    }
    return true;
}

bool CSampleFolders::WriteFile(const std::string& relativePath, const std::vector<uint8_t>& bytes)
{
    // The range constructor keeps zero bytes, so binary content arrives whole.
    return WriteFile(relativePath, std::string(bytes.begin(), bytes.end()));
}
