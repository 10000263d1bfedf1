// Saves that replace a file whole: the new file reaches the disk before it is renamed over the old
// one and the folder is flushed after, a failed flush or close fails the save and keeps the old
// file, and a read-only file is never replaced. The system calls are watched (and made to fail on
// demand) by wrappers this program puts in front of the C library's (support/FileCallWatch.h).
#include "platform/win32/Files.h"
#include "platform/win32/Profile.h"

#include "support/FileCallWatch.h"
#include "support/TempDir.h"

#include <cerrno>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace test::watch;

namespace
{

class ReplacingFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_watched = dir.Path();
        g_events.clear();
        g_failNext.clear();
    }
    void TearDown() override
    {
        g_watched.clear();
        g_failNext.clear();
    }

    test::TempDir dir;
};

// Each way the platform layer replaces a file, all of them through the one shared writer.
struct Writer
{
    const char* name;
    std::function<bool(const std::string& path)> write;
    const char* expected; // what the file holds after a successful write over "[old]\r\nk=1\r\n"
};

std::vector<Writer> Writers(const test::TempDir& dir)
{
    return {
        {"ReplaceFileContents",
         [](const std::string& path) { return platform::ReplaceFileContents(path.c_str(), "new", 3); }, "new"},
        {"WritePrivateProfileStringA",
         [](const std::string& path)
         { return platform::WritePrivateProfileStringA("old", "k", "2", path.c_str()); },
         "[old]\r\nk=2\r\n"},
        {"CopyFileA",
         [&dir](const std::string& path)
         {
             dir.WriteFile("source.bin", "copied");
             return platform::CopyFileA((dir / "source.bin").c_str(), path.c_str(), false);
         },
         "copied"},
    };
}

constexpr const char* OLD_TEXT = "[old]\r\nk=1\r\n";

TEST_F(ReplacingFileTest, TheNewFileIsFlushedBeforeTheRenameAndTheFolderAfter)
{
    dir.WriteFile("save.ini", OLD_TEXT);
    ASSERT_TRUE(platform::ReplaceFileContents((dir / "save.ini").c_str(), "new", 3));
    EXPECT_EQ(dir.ReadFile("save.ini"), "new");
    const std::vector<std::string> expected = {"fsync save.ini.writing", "rename save.ini.writing save.ini",
                                               "fsync ."};
    EXPECT_EQ(g_events, expected);
}

TEST_F(ReplacingFileTest, AFailedFlushOrCloseFailsTheSaveAndKeepsTheOldFile)
{
    for (const Writer& writer : Writers(dir))
    {
        for (const char* failing : {"fsync", "close"})
        {
            SCOPED_TRACE(std::string(writer.name) + ", failing " + failing);
            dir.WriteFile("save.ini", OLD_TEXT);
            g_failNext = failing;
            EXPECT_FALSE(writer.write(dir / "save.ini"));
            EXPECT_TRUE(g_failNext.empty()) << "the call was never made";
            EXPECT_EQ(dir.ReadFile("save.ini"), OLD_TEXT);
            EXPECT_FALSE(platform::PathExists((dir / "save.ini.writing").c_str()));
        }
        // And without a failure the same writer replaces the file.
        dir.WriteFile("save.ini", OLD_TEXT);
        EXPECT_TRUE(writer.write(dir / "save.ini")) << writer.name;
        EXPECT_EQ(dir.ReadFile("save.ini"), writer.expected) << writer.name;
    }
}

TEST_F(ReplacingFileTest, AReadOnlyFileIsNeverReplaced)
{
    for (const Writer& writer : Writers(dir))
    {
        SCOPED_TRACE(writer.name);
        const std::string path = dir.WriteFile("save.ini", OLD_TEXT);
        ASSERT_TRUE(platform::SetFileAttributesA(path.c_str(), platform::FILE_ATTRIBUTE_READONLY));
        EXPECT_TRUE(platform::IsFileReadOnly(path.c_str()));
        EXPECT_FALSE(writer.write(path));
        EXPECT_EQ(dir.ReadFile("save.ini"), OLD_TEXT);
        EXPECT_FALSE(platform::PathExists((path + ".writing").c_str()));
        EXPECT_FALSE(platform::PathExists((path + ".copying").c_str()));
        ASSERT_TRUE(platform::SetFileAttributesA(path.c_str(), platform::FILE_ATTRIBUTE_NORMAL));
    }
}

TEST_F(ReplacingFileTest, AReadOnlyFileIsNeitherTruncatedNorAppendedTo)
{
    const std::string path = dir.WriteFile("save.ini", OLD_TEXT);
    ASSERT_TRUE(platform::SetFileAttributesA(path.c_str(), platform::FILE_ATTRIBUTE_READONLY));
    for (platform::FileCreation creation : {platform::FileCreation::CreateAlways, platform::FileCreation::OpenAlways,
                                            platform::FileCreation::OpenExisting})
    {
        platform::File file;
        EXPECT_FALSE(file.OpenWrite(path.c_str(), creation));
    }
    EXPECT_EQ(dir.ReadFile("save.ini"), OLD_TEXT);
    // A missing file is not read-only: it may be created.
    EXPECT_FALSE(platform::IsFileReadOnly((dir / "missing.ini").c_str()));
    EXPECT_TRUE(platform::ReplaceFileContents((dir / "missing.ini").c_str(), "x", 1));
}

} // namespace
