/*
 * Checks the layer that lets Windows-style names reach files on a file system that tells case
 * apart, along with wildcards, folder search, the documents folder and write protection. Most
 * tests write a file under one spelling in a temporary folder, reach it through another, and then
 * compare with what is really there, read back through TempDir or std::filesystem. The wildcard
 * and documents folder tests need no files, only strings and environment variables.
 */
#include "platform/win32/Files.h"
#include "platform/shell/Folders.h"

#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using platform::ResolvePath;

class PlatformFiles : public ::testing::Test
{
protected:
    // GoogleTest builds the fixture anew for each test, so files written by one test are not seen
    // by the next.
    test::TempDir dir;
};

TEST_F(PlatformFiles, ResolvesMixedCaseAndBackslashPaths)
{
    dir.WriteFile("Data/UI/Global/Cursor.bin", "x");
    const std::string expected = dir / "Data/UI/Global/Cursor.bin";
    for (const char* spelling :
         {"DATA/UI/GLOBAL/CURSOR.BIN", "data\\ui\\global\\cursor.bin", "data/Ui\\gLoBaL/cursor.BIN"})
        EXPECT_EQ(ResolvePath(dir.Path() + "/" + spelling), expected) << spelling;

    // A relative path must come back relative: spelling and slashes are corrected, but the current
    // folder is not put in front.
    test::ScopedCurrentFolder inside(dir.Path());
    EXPECT_EQ(ResolvePath("data\\ui\\global\\cursor.bin"), "Data/UI/Global/Cursor.bin");
}

TEST_F(PlatformFiles, MissingComponentsStayAsGiven)
{
    dir.WriteFile("Data/a.txt", "x");
    // The existing folder is corrected from data to Data. Nothing matches Missing, so from there
    // on the case stays as given and only the backslashes change.
    EXPECT_EQ(ResolvePath(dir.Path() + "/data\\Missing\\File.TXT"), dir / "Data/Missing/File.TXT");
    platform::File file;
    EXPECT_FALSE(file.OpenRead((dir / "data/missing.txt").c_str()));
}

TEST_F(PlatformFiles, PrefersTheExactSpellingWhenSeveralDiffer)
{
    // These are two separate files here. Asking for both spellings catches a lookup that takes
    // whichever match the folder lists first, since that would fail one of the two.
    dir.WriteFile("abc.txt", "lower");
    dir.WriteFile("ABC.txt", "upper");
    EXPECT_EQ(ResolvePath(dir / "ABC.txt"), dir / "ABC.txt");
    EXPECT_EQ(ResolvePath(dir / "abc.txt"), dir / "abc.txt");
}

TEST(PlatformWildcard, MatchesWithoutCase)
{
    // "*.*" also accepts a name without a dot, "?" needs exactly one character, and the pattern
    // must cover the whole name: "a*c*e" fails on "aXXcYY" because nothing is left to match the
    // final e.
    struct Case
    {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "anything", true},        {"*.*", "noextension", true},
        {"*.ini", "Default.INI", true}, {"*.ini", "default.ini.bak", false},
        {"a?c", "ABC", true},           {"a?c", "ac", false},
        {"*b*", "abc", true},           {"a*c*e", "aXXcYYe", true},
        {"a*c*e", "aXXcYY", false},     {"exact", "EXACT", true},
        {"exact", "exactly", false},    {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST_F(PlatformFiles, SeekPastTheEndThenWriteFillsWithZeros)
{
    platform::File file;
    ASSERT_TRUE(file.OpenWrite((dir / "gap.bin").c_str(), platform::FileCreation::CreateAlways));
    ASSERT_TRUE(file.Write("ab", 2, nullptr));
    // Two bytes are written, so seeking to 6 leaves offsets 2 to 5 as a gap, and the z makes the
    // file seven bytes long.
    ASSERT_TRUE(file.SeekFromStart(6));
    ASSERT_TRUE(file.Write("z", 1, nullptr));
    file.Close();
    // The length is spelled out because a string built from the literal alone would end at the
    // first zero.
    EXPECT_EQ(dir.ReadFile("gap.bin"), std::string("ab\0\0\0\0z", 7));
}

TEST_F(PlatformFiles, SizesOfFilesOpenedForReadingAndWriting)
{
    dir.WriteFile("Sub/Data.bin", "0123456789");
    // One object is opened three times without Close in between, so OpenRead must also work on a
    // File that is already open.
    platform::File reader;
    for (const char* spelling : {"Sub/Data.bin", "sub\\DATA.BIN", "SUB/data.bin"})
    {
        ASSERT_TRUE(reader.OpenRead((dir / spelling).c_str())) << spelling;
        EXPECT_EQ(reader.GetSize(), 10) << spelling;
    }
    // Data.bin is a file, so nothing can lie below it. The failed open must also let go of the
    // file opened before: the size becomes -1, not the earlier 10.
    EXPECT_FALSE(reader.OpenRead((dir / "Sub/Data.bin/inner").c_str()));
    EXPECT_EQ(reader.GetSize(), -1);

    // A file being written grows under its handle.
    platform::File writer;
    ASSERT_TRUE(writer.OpenWrite((dir / "sub/data.BIN").c_str(), platform::FileCreation::OpenAlways));
    EXPECT_EQ(writer.GetSize(), 10);
    // OpenAlways kept the ten bytes, so writing at offset 10 appends: 10 + 2 = 12. The size is
    // asked before Close and must already count them.
    ASSERT_TRUE(writer.SeekFromStart(10));
    ASSERT_TRUE(writer.Write("ab", 2, nullptr));
    EXPECT_EQ(writer.GetSize(), 12);
    writer.Close();
    EXPECT_EQ(dir.ReadFile("Sub/Data.bin"), "0123456789ab");
    EXPECT_FALSE(std::filesystem::exists(dir / "sub")) << "written through the existing Sub, not beside it";
}

TEST_F(PlatformFiles, AFolderIsNeverOpenedAsAFile)
{
    platform::CreateFolder((dir / "folder").c_str());
    platform::File file;
    // Linux lets a folder be opened for reading, so a plain open would succeed here; the caller
    // must get a refusal instead.
    EXPECT_FALSE(file.OpenRead((dir / "folder").c_str()));
    EXPECT_FALSE(file.OpenWrite((dir / "folder").c_str(), platform::FileCreation::OpenAlways));
    EXPECT_EQ(platform::OpenCFile((dir / "FOLDER").c_str(), "rb"), nullptr);
    EXPECT_FALSE(platform::DeleteFile((dir / "folder").c_str()));
    EXPECT_TRUE(platform::IsFolder((dir / "Folder").c_str()));
}

TEST_F(PlatformFiles, FindFilesMatchesThePatternWithoutCase)
{
    dir.WriteFile("Sets/One.INI", "1");
    dir.WriteFile("Sets/two.ini", "2");
    dir.WriteFile("Sets/three.txt", "3");
    platform::CreateFolder((dir / "Sets/Sub.ini").c_str());
    std::vector<platform::FindData> found;
    ASSERT_TRUE(platform::FindFiles((dir.Path() + "\\sets\\*.ini").c_str(), found));
    std::vector<std::string> names;
    for (const auto& entry : found)
        names.push_back(entry.name + (entry.isFolder ? "/" : ""));
    // A folder lists its entries in no fixed order. Sorting by bytes puts capitals first, hence
    // One, Sub, two.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"One.INI", "Sub.ini/", "two.ini"}));
    EXPECT_FALSE(platform::FindFiles((dir / "nowhere/*").c_str(), found));
}

TEST(PlatformFolders, DocumentsFolderFromTheEnvironment)
{
    std::string folder;
    {
        test::ScopedEnv xdg("XDG_DOCUMENTS_DIR", "/srv/docs/");
        EXPECT_TRUE(platform::GetDocumentsFolder(folder));
        EXPECT_EQ(folder, "/srv/docs");
    }
    // Unset for the rest of the test, so that both cases below depend on HOME alone.
    test::ScopedEnv xdg("XDG_DOCUMENTS_DIR", nullptr);
    {
        test::ScopedEnv home("HOME", "/home/player");
        EXPECT_TRUE(platform::GetDocumentsFolder(folder));
        EXPECT_EQ(folder, "/home/player/Documents");
    }
    // With neither variable set, the call fails and also empties the string, which still held the
    // path from the case before.
    test::ScopedEnv home("HOME", nullptr);
    EXPECT_FALSE(platform::GetDocumentsFolder(folder));
    EXPECT_EQ(folder, "");
}

TEST_F(PlatformFiles, ReadOnlyAttributesTakeWritePermissionAwayAndNormalGivesItBack)
{
    dir.WriteFile("Cache/Maps.mob", "x");
    namespace fs = std::filesystem;
    const fs::path path = dir / "Cache/Maps.mob";
    // Asks the file system again on each call, so it sees the change made by the call before it.
    const auto writable = [&]
    { return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none; };
    EXPECT_TRUE(
        platform::SetFileAttributesA((dir / "cache\\maps.MOB").c_str(), platform::FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(writable());
    EXPECT_TRUE((fs::status(path).permissions() & fs::perms::owner_read) != fs::perms::none);
    EXPECT_TRUE(platform::SetFileAttributesA(path.c_str(), platform::FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(writable());
    // A missing file and a null name are both reported as failure.
    EXPECT_FALSE(
        platform::SetFileAttributesA((dir / "missing.mob").c_str(), platform::FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(platform::SetFileAttributesA(nullptr, platform::FILE_ATTRIBUTE_NORMAL));
}
