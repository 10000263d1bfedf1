#include "SampleData.h"

#include "image/GenericDib.h"
#include "platform/win32/Files.h"
#include "ui/ArtSet.h"
#include "ui/TextureFont.h"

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

// Makes a folder the working folder while it lives; Ok() is false when it could not, or when the
// folder before cannot be told (it could not be made current again).
class CWorkingFolderScope
{
public:
    explicit CWorkingFolderScope(const std::filesystem::path& folder)
    {
        std::error_code error;
        m_previous = std::filesystem::current_path(error);
        if (error)
            return;
        std::filesystem::current_path(folder, error);
        m_bEntered = !error;
    }
    ~CWorkingFolderScope()
    {
        std::error_code error;
        if (m_bEntered)
            std::filesystem::current_path(m_previous, error);
        if (error)
            std::fprintf(stderr, "sample_data: cannot return to the folder %s\n", m_previous.string().c_str());
    }
    CWorkingFolderScope(const CWorkingFolderScope&) = delete;
    CWorkingFolderScope& operator=(const CWorkingFolderScope&) = delete;
    bool Ok() const { return m_bEntered; }

private:
    std::filesystem::path m_previous;
    bool m_bEntered = false;
};

// Builds the font as the game does and writes its cache file below the game folder.
bool WriteTextureFont(CSampleFolders& folders, const SampleTextureFont& entry)
{
    std::string cachePath;
    if (!CTextureFont::MakeCachePath(cachePath, entry.m_charSet, entry.m_face, entry.m_bold, entry.m_italic))
    {
        std::fprintf(stderr, "sample_data: the face \"%s\" cannot name a font cache file\n", entry.m_face);
        return false;
    }
    // The table gives the folders their one spelling and creates them; the build must land on that file.
    const std::string prepared = folders.Prepare(cachePath);
    if (prepared.empty())
        return false;
    std::error_code targetError, rootError;
    const std::filesystem::path target = std::filesystem::absolute(prepared, targetError);
    const std::filesystem::path root = std::filesystem::absolute(folders.GetRoot(), rootError);
    if (targetError || rootError)
    {
        std::fprintf(stderr, "sample_data: cannot tell where %s is\n", prepared.c_str());
        return false;
    }
    // Build writes below the working folder, beside the file and then renamed over it. Forced, so a
    // file of an earlier run is rendered again rather than kept.
    CWorkingFolderScope working(root);
    if (!working.Ok())
    {
        std::fprintf(stderr, "sample_data: cannot work in %s\n", root.string().c_str());
        return false;
    }
    CTextureFont font;
    font.Build(entry.m_charSet, entry.m_face, entry.m_bold, entry.m_italic, true);
    std::error_code error;
    const bool bWritten = !font.GetCachePath().empty() &&
                          std::filesystem::equivalent(platform::ResolvePath(font.GetCachePath()), target, error);
    if (!bWritten)
        std::fprintf(stderr, "sample_data: cannot write the font file %s\n", target.string().c_str());
    return bWritten;
}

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
    for (const SampleTextureFont& entry : SAMPLE_TEXTURE_FONTS)
        ok = WriteTextureFont(folders, entry) && ok;
    return ok;
}

// The mouse cursor: one frame of a 12 x 12 arrow whose tip is its top-left pixel, so the sprite's
// hot spot (the picture's offset from the pointer) is (0, 0). Black outline, white inside, the rest
// transparent.
bool WriteSampleCursor(CSampleFolders& folders)
{
    constexpr int32_t SIZE = 12;
    CImage image = CreateImage(SIZE, SIZE, 24);
    auto* impl = static_cast<QZGenericDibImpl*>(image.GetImpl());
    impl->m_alpha.assign(size_t(SIZE * SIZE), 0);
    for (int32_t y = 0; y < SIZE; ++y)
        for (int32_t x = 0; x <= y; ++x)
        {
            const uint8_t shade = (x == 0 || x == y || y == SIZE - 1) ? 0 : 255;
            uint8_t* pixel = impl->PixelAt(x, y);
            pixel[0] = pixel[1] = pixel[2] = shade;
            impl->m_alpha[size_t(y * SIZE + x)] = 255;
        }
    impl->m_flags |= IMAGE_HAS_ALPHA;
    CArtSetFrameDesc frame;
    frame.layers.push_back({CArtRect{0, 0, SIZE - 1, SIZE - 1}, 0, 0, 0});
    const std::vector<uint8_t> bytes = WriteArtSet({CArtSetSpriteDesc{"mousecursor", {frame}}}, {image});
    if (bytes.empty())
    {
        std::fprintf(stderr, "sample_data: the mouse cursor's art set could not be made\n");
        return false;
    }
    return folders.WriteFile(SAMPLE_CURSOR_PATH, std::string(bytes.begin(), bytes.end()));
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
    ok = WriteSampleCursor(folders) && ok;
    ok = WriteSampleScreens(folders) && ok;
    if (!ok)
        return false;
    // Written last: a stamp means the whole set of this version is there.
    return folders.WriteFile(SAMPLE_DATA_STAMP,
                             "sample_data content version " + std::to_string(SAMPLE_DATA_CONTENT_VERSION) + "\n");
}
