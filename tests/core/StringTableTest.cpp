/*
 * Checks string lookup by key and the conversion of byte text to UTF-16. The two meet in a
 * process-wide current table, which constructing a table sets and destroying it resets, so a table
 * left alive by one test would change what the next one sees.
 */
#include "core/StringTable.h"

#include "platform/win32/Text.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

TEST(StringTable, MissReturnsTheKeyPointerAndLogsEachTime)
{
    CStringTable table;
    test::LogCapture log;
    const char* key = "Prizes";
    // Compares addresses, not characters: a miss hands back the caller's own pointer.
    EXPECT_EQ(table.GetText(key), key);
    EXPECT_EQ(log.Text(), "String table entry \"Prizes\" not found.\n");

    log.Clear();
    EXPECT_EQ(table.FindEntry("Prizes"), nullptr);
    EXPECT_EQ(table.FindEntry("Prizes"), nullptr);
    const std::string miss = "String table entry \"Prizes\" not found.\n";
    EXPECT_EQ(log.Text(), miss + miss);

    log.Clear();
    EXPECT_EQ(table.GetText(nullptr), nullptr);
    EXPECT_EQ(log.Text(), "");
}

TEST(StringTable, LatestTableIsCurrentUntilDestroyed)
{
    EXPECT_EQ(CStringTable::GetCurrent(), nullptr);
    {
        CStringTable table;
        EXPECT_EQ(CStringTable::GetCurrent(), &table);
        EXPECT_EQ(table.GetCodePage(), platform::CP_ACP);
        // Clear leaves the table registered as the current one.
        table.Clear();
        EXPECT_EQ(CStringTable::GetCurrent(), &table);
    }
    EXPECT_EQ(CStringTable::GetCurrent(), nullptr);
}

TEST(ToWideString, ConvertsWindows1252)
{
    struct Case
    {
        const char* text;
        int32_t codePage;
        std::u16string expected;
        // Code units written plus the terminating zero, so "Prizes" gives 6 + 1 = 7 and empty text
        // gives 1; 0 means failure.
        int result;
    };
    const Case cases[] = {
        {"", -1, u"", 1},
        {"Prizes", -1, u"Prizes", 7},
        // Without a table, -1 means the ANSI code page, Windows-1252 here.
        {"\x80 caf\xE9 \x93q\x94", -1, u"\u20AC caf\u00E9 \u201Cq\u201D", 11},
        {"\x9F", platform::CP_ACP, u"\u0178", 2},
        {"\x9F", platform::CP_WINDOWS_1252, u"\u0178", 2},
        {"x", 65001, u"", 0},
        {nullptr, -1, u"", 0},
    };
    ASSERT_EQ(CStringTable::GetCurrent(), nullptr);
    for (const Case& c : cases)
    {
        // Starts non-empty so that the failing cases prove the output is emptied too.
        std::u16string out = u"stale";
        EXPECT_EQ(ToWideString(c.text, out, c.codePage), c.result) << (c.text ? c.text : "(null)");
        EXPECT_EQ(out, c.expected) << (c.text ? c.text : "(null)");
    }
}

TEST(ToWideString, UsesTheCurrentTablesCodePage)
{
    CStringTable table;
    std::u16string out;
    EXPECT_EQ(ToWideString("\x80", out), 2);
    EXPECT_EQ(out, u"\u20AC");
}
