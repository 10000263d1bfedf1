/*
 * Pins down the string helpers: case-blind prefix test and search, a sampling hash, heap
 * duplication and path splitting. The hash adds character values to a fixed start value modulo
 * 2^32, so the tests can state the expected sum directly.
 */
#include "core/StringUtils.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

TEST(StringUtils, StartsWithNoCase)
{
    // Folding here is not limited to letters: '@' (0x40) matches '`' (0x60) and '[' (0x5B) matches
    // '{' (0x7B), each pair 0x20 apart. An empty prefix counts as no match.
    struct Case
    {
        const char* text;
        const char* prefix;
        bool result;
    } cases[] = {
        {"Data/UI", "data", true}, {"data", "DATA", true}, {"dat", "data", false}, {"data", "", false},
        {"", "d", false},          {"@x", "`x", true},     {"[a", "{A", true},     {"datb", "data", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartsWithNoCase(c.text, c.prefix), c.result) << c.text << " / " << c.prefix;
    EXPECT_FALSE(StartsWithNoCase(nullptr, "a"));
    EXPECT_FALSE(StartsWithNoCase("a", nullptr));
}

TEST(StringUtils, StrStrNoCase)
{
    const char* text = "the QvfVkeyd switch";
    EXPECT_EQ(StrStrNoCase(text, "qvfvKEYD"), text + 4);
    EXPECT_EQ(StrStrNoCase(text, "absent"), nullptr);
    EXPECT_EQ(StrStrNoCase(text, ""), nullptr);
    EXPECT_EQ(StrStrNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(StrStrNoCase(text, nullptr), nullptr);
    EXPECT_EQ(StrStrNoCase("aab", "ab"), static_cast<const char*>("aab") + 1);
}

TEST(StringUtils, HashFoldsCase)
{
    EXPECT_EQ(HashStringNoCase("GameWorld::Tick"), HashStringNoCase("GAMEWORLD::TICK"));
    EXPECT_EQ(HashStringNoCase("GameWorld::Tick"), HashStringNoCase("gameworld::tick"));
    EXPECT_EQ(HashStringNoCase(""), 0x3B9F2C71u);
    EXPECT_EQ(HashStringNoCase(nullptr), 0x3B9F2C71u);
}

TEST(StringUtils, HashSamplesEvenlySpacedCharacters)
{
    // Up to 15 characters every one counts.
    EXPECT_EQ(HashStringNoCase("ab"), 0x3B9F2C71u + 'a' + 'b');
    // 17 characters: step 2, positions 0, 2, ..., 14; position 16 is beyond n - k = 15.
    const std::string name = "abcdefghijklmnopq";
    uint32_t expected = 0x3B9F2C71u;
    for (size_t i = 0; i <= 14; i += 2)
        expected += uint32_t(name[i]);
    EXPECT_EQ(HashStringNoCase(name.c_str()), expected);
    std::string changed = name;
    // Position 16 lies past the limit and 15 falls between samples, so names differing only there
    // collide; equal hashes do not prove equal names.
    changed[16] = 'Z';
    changed[15] = 'Y';
    EXPECT_EQ(HashStringNoCase(changed.c_str()), expected);
}

TEST(StringUtils, HashTakesHighBytesAsNegative)
{
    // The byte counts as a signed char: 0xFF adds -1 and 0x80 adds -128, wrapping in 32 bits.
    EXPECT_EQ(HashStringNoCase("\xFF"), 0x3B9F2C71u - 1u);
    EXPECT_EQ(HashStringNoCase("\x80"), 0x3B9F2C71u - 128u);
    // Only A to Z are lowered: a Latin-1 capital stays as it is.
    EXPECT_NE(HashStringNoCase("\xC9"), HashStringNoCase("\xE9"));
}

TEST(StringUtils, DuplicateString)
{
    EXPECT_EQ(DuplicateString(nullptr), nullptr);
    char* copy = DuplicateString("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    // The copy belongs to the caller and is released with free, not delete.
    std::free(copy);
}

TEST(StringUtils, FolderAndFileNameFromPath)
{
    // The split follows the last slash of either kind, which stays with the folder; a slash at
    // index 0 does not count, so "/root" is all file name.
    struct Case
    {
        const char* path;
        const char* folder;
        const char* file;
    } cases[] = {
        {"data/ui/menu.mesh", "data/ui/", "menu.mesh"},
        {"data\\sets\\default.ini", "data\\sets\\", "default.ini"},
        {"data\\ui/x.bin", "data\\ui/", "x.bin"},
        {"/root", "", "/root"},
        {"name.txt", "", "name.txt"},
        {"", "", ""},
        {"folder/", "folder/", ""},
    };
    for (const Case& c : cases)
    {
        // Room for the whole path plus terminator, as "folder/" needs 7 + 1; the 'x' filling
        // exposes a missing terminator.
        std::string folder(std::string(c.path).size() + 1, 'x');
        GetFolderFromPath(c.path, folder.data());
        EXPECT_STREQ(folder.c_str(), c.folder) << c.path;
        EXPECT_STREQ(GetFileNameFromPath(c.path), c.file) << c.path;
    }
}
