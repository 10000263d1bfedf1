/*
 * Exercises loading, writing, finding, comparing and listing of files against real files in a
 * temporary folder. The cached loader keeps a buffer per thread between calls, so order matters: a
 * load fills it, a later request for the same name can be answered from it, and FileFreeBuffer
 * releases it so that the next request reads the disk again. A test tells a hit from a read by
 * rewriting the file between two loads and looking at which text comes back. Several lookups
 * differ from the stored name in case or separator and must still find the file.
 */
#include "core/Files.h"

#include "platform/win32/Files.h"
#include "support/TempDir.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

// Gives a test a fresh folder and leaves no loaded file behind for the next one. The buffer behind
// FileLoadCached outlives a single call, so without the clean-up one test's load could change what
// another sees.
class Files : public ::testing::Test
{
protected:
    // Runs even when a failed ASSERT left the test before its own FileFreeBuffer, and before dir
    // is destroyed.
    void TearDown() override { FileFreeStaticBuffer(); }
    test::TempDir dir;
};

TEST_F(Files, FileLoadOffsetAndMaximum)
{
    // Ten bytes, so offset 4 with maximum 3 gives "456". An offset at the end (10) or past it (25)
    // is no failure: the result is an empty string in a buffer that still has to be freed.
    const std::string path = dir.WriteFile("ten.bin", "0123456789");
    struct Case
    {
        uint32_t offset;
        uint32_t maximum;
        const char* expected;
    } cases[] = {
        {0, FILE_LOAD_ALL, "0123456789"}, {4, FILE_LOAD_ALL, "456789"}, {4, 3, "456"},
        {0, 0, ""},                       {10, FILE_LOAD_ALL, ""},      {25, FILE_LOAD_ALL, ""},
    };
    for (const Case& c : cases)
    {
        // Starts at a value that no case expects, so a load that forgot to set the size would fail
        // the length check.
        uint32_t size = 12345;
        char* data = FileLoad(path.c_str(), &size, c.offset, c.maximum);
        ASSERT_NE(data, nullptr) << c.offset;
        EXPECT_EQ(size, std::strlen(c.expected));
        EXPECT_STREQ(data, c.expected); // the NUL follows the bytes read
        FileFreeBuffer(data);
    }
}

TEST_F(Files, FileLoadFailuresAreLoggedAndNull)
{
    test::LogCapture log;
    // Stays 7 to the end of the test: a failed load must leave the caller's size alone.
    uint32_t size = 7;
    EXPECT_EQ(FileLoad(nullptr, &size), nullptr);
    EXPECT_EQ(FileLoad((dir / "missing.txt").c_str(), &size), nullptr);
    EXPECT_TRUE(log.Contains("Error Loading File: '" + (dir / "missing.txt") + "' - Check Path and File Exists!\n"));
    EXPECT_TRUE(log.Contains("Current Working Directory: "));
    // On POSIX systems fopen can open a folder for reading, so the loaders have to turn a folder
    // down themselves rather than rely on the open to fail.
    fs::create_directory(dir / "folder");
    EXPECT_EQ(FileLoad((dir / "folder").c_str(), &size), nullptr);
    EXPECT_EQ(FileLoadCached((dir / "folder").c_str(), &size), nullptr);
    EXPECT_EQ(size, 7u);
}

TEST_F(Files, FileLoadCachedHitsWithoutReading)
{
    // 16 bytes: ten for the section line and six for the key line, which the offsets 10 and 17
    // below rely on.
    const std::string path = dir.WriteFile("small.ini", "[Section]\nKey=1\n");
    uint32_t size = 0;
    char* first = FileLoadCached(path.c_str(), &size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(size, 16u);
    EXPECT_FALSE(FileIsStaticBufferFree());

    // The file changes on disk; a hit must not read it again, whatever the case of the name.
    dir.WriteFile("small.ini", "changed!");
    // Only the last nine characters, "small.ini", change case; the folder part stays as it was.
    std::string upper = path;
    for (size_t i = upper.size() - 9; i < upper.size(); ++i)
        upper[i] = char(std::toupper(upper[i]));
    char* second = FileLoadCached(upper.c_str(), &size, 10);
    // A hit hands out a pointer into the same buffer, moved on by the offset. The size is then
    // what remains, 16 - 10 = 6.
    EXPECT_EQ(second, first + 10);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(second, "Key=1\n");
    // Unlike FileLoad, which answers an offset past the end with an empty string, a hit with
    // offset 17 on 16 held bytes gives null.
    EXPECT_EQ(FileLoadCached(path.c_str(), &size, 17), nullptr); // beyond what it holds

    // One free is enough although two pointers were handed out, since second points into the same
    // buffer. After it neither may be used, and the next load sees the changed file.
    FileFreeBuffer(first);
    EXPECT_TRUE(FileIsStaticBufferFree());
    char* third = FileLoadCached(path.c_str(), &size);
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(third, "changed!");
    FileFreeBuffer(third);
}

TEST_F(Files, FileLoadCachedPartialAndLargeFiles)
{
    const std::string small = dir.WriteFile("small.bin", "abcdefgh");
    uint32_t size = 0;
    // Skips "ab" and takes three bytes, with the NUL placed after the part and not after the whole
    // file.
    char* part = FileLoadCached(small.c_str(), &size, 2, 3);
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, "cde");
    FileFreeBuffer(part);

    // A part read remembers no name: the next request reads the file again.
    part = FileLoadCached(small.c_str(), &size, 2, 3);
    dir.WriteFile("small.bin", "ABCDEFGH");
    // The disk now holds capitals while the buffer was filled with "cde", so only a fresh read can
    // give this text.
    char* whole = FileLoadCached(small.c_str(), &size);
    EXPECT_STREQ(whole, "ABCDEFGH");
    FileFreeBuffer(whole);

    // Ten bytes over the limit for the kept buffer. The file must still arrive whole, with its NUL
    // at heap[size], and be released by the same FileFreeBuffer.
    const std::string large = dir.WriteFile("large.bin", std::string(FILE_STATIC_BUFFER_LIMIT + 10, 'L'));
    char* heap = FileLoadCached(large.c_str(), &size);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(size, FILE_STATIC_BUFFER_LIMIT + 10);
    EXPECT_EQ(heap[size], '\0');
    FileFreeBuffer(heap);
}

TEST_F(Files, FileLoadCachedNeverRemembersACutName)
{
    // A long name is neither cut nor overflowed: it is read each time, never taken for another file.
    std::string longFolder(120, 'f');
    // Folder and name stay below 255 characters, the usual limit for one path component, while
    // together they exceed the remembered length. The ASSERT below makes sure of that wherever the
    // temporary folder lies.
    const std::string name = std::string(200, 'n') + ".txt";
    const std::string path = dir.WriteFile(longFolder + "/" + name, "long");
    ASSERT_GT(path.size(), FILE_STATIC_NAME_MAX);
    uint32_t size = 0;
    char* first = FileLoadCached(path.c_str(), &size);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "long");
    FileFreeBuffer(first);
    // Rewritten after the first load, so "LONG" shows that the second one read the disk.
    dir.WriteFile(longFolder + "/" + name, "LONG");
    char* second = FileLoadCached(path.c_str(), &size);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "LONG");
    FileFreeBuffer(second);
}

TEST_F(Files, OtherThreadsGetTheirOwnBuffers)
{
    const std::string path = dir.WriteFile("shared.txt", "main");
    uint32_t size = 0;
    // Held across the whole life of the other thread: a shared buffer would be in use or would
    // give a hit, and theirs would equal mine.
    char* mine = FileLoadCached(path.c_str(), &size);
    ASSERT_NE(mine, nullptr);
    char* theirs = nullptr;
    bool theirFree = true;
    std::thread other([&] {
        theirs = FileLoadCached(path.c_str(), &size);
        theirFree = FileIsStaticBufferFree();
    });
    // The results are written through references, so they may only be read after the join. The
    // loaded text is also read and freed after its thread has ended, which means the buffer must
    // not die with the thread.
    other.join();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_STREQ(theirs, "main");
    EXPECT_FALSE(theirFree);
    FileFreeBuffer(theirs);
    FileFreeBuffer(mine);
}

TEST_F(Files, FileWriteAtAnOffsetKeepsTheContents)
{
    const std::string path = dir.WriteFile("ten.bin", "0123456789");
    // Writes past the end of a ten-byte file: 100 + 2 gives 102 bytes, and the 90 bytes between
    // the old end and the offset read as zero.
    ASSERT_TRUE(FileWrite(path.c_str(), "XY", 2, 100, false, false));
    const std::string bytes = dir.ReadFile("ten.bin");
    ASSERT_EQ(bytes.size(), 102u);
    EXPECT_EQ(bytes.substr(0, 10), "0123456789");
    EXPECT_EQ(bytes.substr(10, 90), std::string(90, '\0'));
    EXPECT_EQ(bytes.substr(100), "XY");

    // With no offset given, the old 102 bytes are replaced and not merely overwritten at the
    // front.
    ASSERT_TRUE(FileWrite(path.c_str(), "new", 3));
    EXPECT_EQ(dir.ReadFile("ten.bin"), "new");
}

TEST_F(Files, FileWriteFailuresKeepWhatWasStored)
{
    test::LogCapture log;
    EXPECT_FALSE(FileWrite(nullptr, "x", 1));
    EXPECT_FALSE(FileWrite((dir / "a").c_str(), nullptr, 1));
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(FileWrite((dir / "folder").c_str(), "x", 1));
    EXPECT_TRUE(log.Contains("Error Creating File: '" + (dir / "folder") + "' - Check Path and File Attributes!\n"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_FALSE(FileWrite((dir / "no/such/folder/file.txt").c_str(), "x", 1));
    // The folder must not be empty, or the loop below would pass without checking a single entry.
    EXPECT_EQ(fs::directory_iterator(dir.Path()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename(), "folder"); // no half-written file left behind
}

TEST_F(Files, FileWriteCreatesOneFolderLevel)
{
    // The last argument asks for the missing parent folder, and the backslash has to count as a
    // separator. Only one level is made, so x/y fails below because x is missing too.
    EXPECT_TRUE(FileWrite((dir / "ScoreCard\\card.bin").c_str(), "1", 1, 0, true));
    EXPECT_EQ(dir.ReadFile("ScoreCard/card.bin"), "1");
    EXPECT_FALSE(FileWrite((dir / "x/y/card.bin").c_str(), "1", 1, 0, true));
}

TEST_F(Files, CreatePathDirectoriesSkipsDriveAndFileName)
{
    // The paths below are relative, so the current folder has to be the temporary one.
    test::ScopedCurrentFolder inside(dir.Path());
    fs::create_directory("C:"); // stands for the drive
    EXPECT_TRUE(CreatePathDirectories("C:\\a\\b\\c.txt"));
    EXPECT_TRUE(fs::is_directory("C:/a/b"));
    EXPECT_FALSE(fs::exists("C:/a/b/c.txt"));

    // Mixed separators create every level.
    EXPECT_TRUE(CreatePathDirectories("x/y\\z/w\\file.bin"));
    EXPECT_TRUE(fs::is_directory("x/y/z/w"));
    EXPECT_FALSE(fs::exists("x/y/z/w/file.bin"));

    // What follows the last separator is taken as a file name and not created. Here nothing
    // follows it, so olute becomes a folder as well.
    EXPECT_TRUE(CreatePathDirectories((dir / "abs/olute/").c_str()));
    EXPECT_TRUE(fs::is_directory(dir / "abs/olute"));
    // A null path has nothing to create and counts as success.
    EXPECT_TRUE(CreatePathDirectories(nullptr));
}

TEST_F(Files, ExistenceSizeAndDeletion)
{
    const std::string path = dir.WriteFile("Data/File.txt", "12345");
    // The stored name is Data/File.txt; case and separator both differ, also on a case-sensitive
    // file system.
    EXPECT_TRUE(FileExists((dir / "data\\FILE.TXT").c_str()));
    EXPECT_TRUE(FileExists((dir / "data/*.txt").c_str()));
    EXPECT_TRUE(FileExists((dir / "data").c_str()));
    EXPECT_FALSE(FileExists((dir / "data/*.bin").c_str()));
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_EQ(FileGetSize(path.c_str()), 5u);
    // Zero stands for a folder as well as a missing file, so the size alone cannot tell whether a
    // file exists.
    EXPECT_EQ(FileGetSize((dir / "data").c_str()), 0u);
    EXPECT_EQ(FileGetSize((dir / "missing").c_str()), 0u);
    // A folder exists for FileExists but is neither deleted nor opened as a file.
    EXPECT_FALSE(FileDelete((dir / "data").c_str()));
    EXPECT_TRUE(FileDelete((dir / "DATA/file.txt").c_str()));
    EXPECT_FALSE(FileExists(path.c_str()));
    EXPECT_EQ(FileOpen((dir / "data").c_str(), "rb"), nullptr);
}

TEST_F(Files, FileIsOutOfDate)
{
    const std::string source = dir.WriteFile("a.tga", "s");
    const std::string target = dir.WriteFile("a.tex", "t");
    auto now = fs::last_write_time(source);
    // The times are set by hand, because two files written one after the other may or may not get
    // the same stamp.
    fs::last_write_time(target, now);
    EXPECT_TRUE(FileIsOutOfDate(target.c_str(), source.c_str())); // equal times
    fs::last_write_time(target, now + std::chrono::seconds(5));
    EXPECT_FALSE(FileIsOutOfDate(target.c_str(), source.c_str()));
    fs::last_write_time(target, now - std::chrono::seconds(5));
    EXPECT_TRUE(FileIsOutOfDate(target.c_str(), source.c_str()));
    // A missing target always needs building, while a missing source leaves nothing to build from
    // and so gives false.
    EXPECT_TRUE(FileIsOutOfDate((dir / "missing.tex").c_str(), source.c_str()));
    EXPECT_FALSE(FileIsOutOfDate(target.c_str(), (dir / "missing.tga").c_str()));
}

TEST_F(Files, FileListAndSortedRecursion)
{
    dir.WriteFile("sets/b.ini", "");
    dir.WriteFile("sets/A.ini", "");
    dir.WriteFile("sets/c.txt", "");
    dir.WriteFile("sets/Sub/d.INI", "");
    dir.WriteFile("sets/.hidden/e.ini", "");
    std::vector<std::string> list;
    // The pattern ignores case, so d.INI matches; c.txt does not, and the folder whose name starts
    // with a dot is not entered.
    FileListSorted((dir / "sets").c_str(), "*.ini", list, true);
    EXPECT_EQ(list, (std::vector<std::string>{dir / "sets/A.ini", dir / "sets/b.ini", dir / "sets/Sub/d.INI"}));

    // Filled beforehand to show that results are appended. The trailing slash on the folder must
    // not be doubled in the paths found.
    std::vector<std::string> flat{"kept"};
    FileList((dir / "sets/").c_str(), "*.txt", flat, false);
    EXPECT_EQ(flat, (std::vector<std::string>{"kept", dir / "sets/c.txt"}));
}

TEST(UserDataFolder, UnderTheDocumentsFolder)
{
    test::TempDir home;
    // Unset first, so that the documents folder is derived from HOME and not from the settings of
    // the machine.
    test::ScopedEnv xdg("XDG_DOCUMENTS_DIR", nullptr);
    test::ScopedEnv env("HOME", home.Path().c_str());
    std::string folder;
    EXPECT_TRUE(GetUserDataFolder(folder));
    EXPECT_EQ(folder, home.Path() + "/Documents/My Games/Dovrenkal Games/Zentaro/");
    EXPECT_TRUE(CreatePathDirectories(folder.c_str()));
    EXPECT_TRUE(fs::is_directory(folder));

    // Without a home the call fails but still writes the folder, with nothing in front of the
    // fixed part; callers have to look at the result and not at the string.
    test::ScopedEnv noHome("HOME", nullptr);
    EXPECT_FALSE(GetUserDataFolder(folder));
    EXPECT_EQ(folder, "/My Games/Dovrenkal Games/Zentaro/");
}
