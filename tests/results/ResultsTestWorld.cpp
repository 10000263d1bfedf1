/*
 * Swaps one data file in a test's own folder for another's bytes and leaves the generated data
 * unchanged, by making each linked folder on the file's path a real one full of links.
 */
#include "ResultsTestWorld.h"

#include <filesystem>
#include <system_error>

namespace test
{

namespace fs = std::filesystem;

namespace
{

// Makes folder a real folder mirroring target: every entry of target becomes a link inside it.
bool MirrorFolder(const fs::path& folder, const fs::path& target)
{
    std::error_code error;
    // Must come first: is_directory follows links, so a linked folder would pass as real. Only the
    // link goes, not its target.
    if (fs::is_symlink(folder, error))
        fs::remove(folder, error);
    if (fs::is_directory(folder, error))
        return true;
    fs::create_directories(folder, error);
    for (const fs::directory_entry& entry : fs::directory_iterator(target, error))
        fs::create_symlink(entry.path(), folder / entry.path().filename(), error);
    return !error;
}

} // namespace

bool ResultsTestWorld::OverlayDataFile(const std::string& relativePath, const std::string& sourceRelativePath)
{
    const fs::path generated = GeneratedData();
    const fs::path relative = fs::path(relativePath).parent_path();
    fs::path mirror = fs::path(Folder().Path()) / "data";
    fs::path target = generated;
    if (!MirrorFolder(mirror, target))
        return false;
    // Outermost first: for "ui/shell/a.mesh", ui and then ui/shell become real under data.
    for (const fs::path& part : relative)
    {
        mirror /= part;
        target /= part;
        if (!MirrorFolder(mirror, target))
            return false;
    }
    std::error_code error;
    const fs::path file = fs::path(Folder().Path()) / "data" / relativePath;
    // Without options copy_file fails on an existing name, be it a link or an earlier copy.
    fs::remove(file, error);
    fs::copy_file(generated / sourceRelativePath, file, error);
    return !error;
}

} // namespace test
