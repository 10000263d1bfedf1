// The generator as a whole: the same bytes every run, nothing outside its folder, the stamp last,
// and the one folder table every path goes through.
#include "SampleDataTestSupport.h"

#include "SampleData.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>

namespace
{

// Two entries of one folder differing only in case would split the content: every folder and file
// of the paths has one spelling.
void ExpectOneSpellingPerFolder(const std::vector<std::string>& files)
{
    std::map<std::string, std::string> spellings;
    size_t folders = 0;
    for (const std::string& file : files)
    {
        // Every folder of the path and the path itself.
        for (size_t end = file.find('/');; end = file.find('/', end + 1))
        {
            const std::string spelled = file.substr(0, end);
            std::string lower = spelled;
            for (char& c : lower)
                c = char(std::tolower(uint8_t(c)));
            auto [it, bNew] = spellings.emplace(lower, spelled);
            folders += bNew ? 1 : 0;
            EXPECT_EQ(it->second, spelled);
            if (end == std::string::npos)
                break;
        }
    }
    EXPECT_GT(folders, files.size());
}

TEST(SampleDataRun, TwoRunsWriteTheSameBytesAndNothingOutsideTheirFolder)
{
    const std::string& first = test::SampleDataFolder();
    test::TempDir parent;
    test::TempDir working;
    test::ScopedCurrentFolder current(working.Path());
    const std::string second = parent / "game";
    ASSERT_TRUE(WriteSampleData(second));
    // The fonts are built with the game folder as the working folder; the caller's is given back.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), working.Path()));

    // The game's folder also holds what the other generators write.
    const std::vector<std::string> files = test::ListFiles(second);
    ASSERT_GT(files.size(), 1000u);
    for (const std::string& file : files)
        ASSERT_EQ(test::ReadBytes(first + "/" + file), test::ReadBytes(second + "/" + file)) << file;
    // Only data/ below the folder, no leftovers beside the files, nothing in the working folder or
    // beside the game folder.
    for (const std::string& file : files)
    {
        EXPECT_EQ(file.rfind("data/", 0), 0u) << file;
        EXPECT_EQ(file.find(".part"), std::string::npos) << file;
    }
    ExpectOneSpellingPerFolder(files);
    EXPECT_TRUE(test::ListFiles(working.Path()).empty());
    EXPECT_EQ(test::ListFiles(parent.Path()).size(), files.size());
    EXPECT_EQ(test::ReadBytes(second + "/" + SAMPLE_DATA_STAMP),
              "sample_data content version " + std::to_string(SAMPLE_DATA_CONTENT_VERSION) + "\n");
}

TEST(SampleDataRun, AFolderKeepsOneSpellingWhateverCaseThePathsUse)
{
    test::TempDir root;
    CSampleFolders folders(root.Path());
    struct Case
    {
        const char* path;
        const char* resolved;
    };
    const Case cases[] = {
        {"Data\\BINK\\GameMovies\\BACKGROUNDS\\zentaro.bik", "Data/BINK/GameMovies/BACKGROUNDS/zentaro.bik"},
        {"data/bink/gamemovies/backgrounds/RoundOverA.bik", "Data/BINK/GameMovies/BACKGROUNDS/RoundOverA.bik"},
        {"DATA/bink/GAMEMOVIES/talbo/outfit1/vemp_1.bik", "Data/BINK/GameMovies/talbo/outfit1/vemp_1.bik"},
        {"data/bink/gamemovies/Talbo/Outfit1/VEMP_1.bik", "Data/BINK/GameMovies/talbo/outfit1/vemp_1.bik"},
        // Paths that would leave the folder are refused.
        {"/etc/passwd", ""},
        {"data/../../outside.txt", ""},
        {"data//twice.txt", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folders.Resolve(c.path), c.resolved) << c.path;
    EXPECT_FALSE(folders.WriteFile("../outside.txt", std::string("x")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root.Path()).parent_path() / "outside.txt"));

    // A folder already on disk gives its spelling to a new table.
    ASSERT_TRUE(folders.WriteFile("Data/Sounds/one.wav", std::string("1")));
    CSampleFolders again(root.Path());
    EXPECT_EQ(again.Resolve("data/sounds/two.wav"), "Data/Sounds/two.wav");
    ASSERT_TRUE(again.WriteFile("DATA/SOUNDS/ONE.WAV", std::string("2")));
    EXPECT_EQ(test::ListFiles(root.Path()), std::vector<std::string>{"Data/Sounds/one.wav"});
    EXPECT_EQ(test::ReadBytes(root / "Data/Sounds/one.wav"), "2");
}

} // namespace
