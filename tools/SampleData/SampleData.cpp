#include "SampleData.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

constexpr const char* DEJAVU_FOLDER = "/usr/share/fonts/truetype/dejavu/";
// The faces of Debian's fonts-dejavu-core; the game's font registry installs every .ttf below
// data/fonts, and the glyph rasteriser draws with them.
constexpr const char* DEJAVU_FILES[] = {"DejaVuSans.ttf",     "DejaVuSans-Bold.ttf",  "DejaVuSansMono.ttf",
                                        "DejaVuSansMono-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"};

} // namespace

bool WriteSampleFonts(CSampleFolders& folders)
{
    bool ok = true;
    for (const char* file : DEJAVU_FILES)
    {
        std::ifstream in(std::string(DEJAVU_FOLDER) + file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in.good() || bytes.str().empty())
        {
            std::fprintf(stderr, "sample_data: cannot read %s%s (package fonts-dejavu-core)\n", DEJAVU_FOLDER, file);
            ok = false;
            continue;
        }
        ok = folders.WriteFile(std::string("data/fonts/") + file, bytes.str()) && ok;
    }
    // The texture-font cache files (.qzf) of the faces the interface asks for join here once the
    // texture fonts can be built outside the game.
    return ok;
}

bool WriteSampleData(const std::string& root)
{
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (!std::filesystem::is_directory(root))
    {
        std::fprintf(stderr, "sample_data: %s is not a folder\n", root.c_str());
        return false;
    }
    CSampleFolders folders(root);
    bool ok = WriteSampleFiles(folders);
    ok = WriteSamplePictures(folders) && ok;
    ok = WriteSampleFonts(folders) && ok;
    ok = WriteSampleSounds(folders) && ok;
    ok = WriteSampleMovies(folders) && ok;
    // The mouse cursor's art set (data/ui/global/mousecursor.bin) joins here with the art-set writer.
    if (!ok)
        return false;
    // Written last: a stamp means the whole set of this version is there.
    return folders.WriteFile(SAMPLE_DATA_STAMP,
                             "sample_data content version " + std::to_string(SAMPLE_DATA_CONTENT_VERSION) + "\n");
}
