#include "core/IniFile.h"

#include "core/Files.h"
#include "core/StringUtils.h"
#include "core/TextTokenizer.h"
#include "support/TempDir.h"

#include <cstring>
#include <unistd.h>
#include <random>
#include <vector>
#include <gtest/gtest.h>
#include <string>

namespace
{
// A list of NUL-terminated names ending in an extra NUL, as one string with '|' for each NUL.
std::string ShowList(const char* list, size_t size)
{
    std::string shown;
    for (size_t i = 0; i < size; ++i)
    {
        if (list[i] != '\0')
        {
            shown += list[i];
            continue;
        }
        shown += '|';
        if (i + 1 < size && list[i + 1] == '\0')
            return shown + '|';
    }
    return shown + "<unterminated>";
}

std::string Value(const char* text, const char* section, const char* key, uint32_t outSize = 128)
{
    std::string out(outSize, '#');
    GetIniValue(out.data(), outSize, text, section, key);
    return out.c_str();
}

class IniFileTest : public ::testing::Test
{
protected:
    std::string Write(const std::string& text) { return m_dir.WriteFile("test.ini", text); }

    test::TempDir m_dir;
};

const char* const kVideo = "[Video]\r\nWidth = 640\r\nHeight = 480\r\n";
} // namespace

TEST(IniValue, TableOfLookups)
{
    struct Case
    {
        const char* text;
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {kVideo, "Video", "Width", "640"},
        {kVideo, "video", "HEIGHT", "480"},
        {kVideo, "Video", "Depth", ""},
        {kVideo, "Audio", "Width", ""},
        // The value keeps the rest of the line: comments and trailing blanks included.
        {"[Video]\r\nWidth = 640 // pixels  \r\n", "Video", "Width", "640 // pixels  "},
        {"[S]\r\nName = Big  Box\r\n", "S", "Name", "Big  Box"},
        // A key seen first as another key's value is taken there.
        {"[S]\r\nA = B\r\nB = 5\r\n", "S", "B", "= 5"},
        // A commented line is skipped where it begins.
        {"[S]\r\n// Width = 1\r\nWidth = 2\r\n", "S", "Width", "2"},
        // The next section ends the search.
        {"[S]\r\nA = 1\r\n[T]\r\nB = 2\r\n", "S", "B", ""},
        {"[S]\r\nA = 1\r\n[T]\r\nB = 2\r\n", "T", "B", "2"},
        // Lines ending in a line feed alone run on to a carriage return or the end.
        {"[S]\nA = 1\nB = 2\n", "S", "A", "1\nB = 2\n"},
        {"[S]\nA = 1\nB = 2\r\nC = 3", "S", "A", "1\nB = 2"},
        // The value is the last thing in the text.
        {"[S]\r\nA = last", "S", "A", "last"},
        {"[S]\r\nA =", "S", "A", ""},
        // Bytes from 0x80 up pass through.
        {"[S]\r\nA = caf\xE9 \xA0x\r\n", "S", "A", "caf\xE9 \xA0x"},
        {"", "S", "A", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(c.text, c.section, c.key), c.expected) << c.text << " / " << c.key;
}

TEST(IniValue, OutSizeIsTheBufferSize)
{
    std::string text = "[S]\r\nA = " + std::string(300, 'v') + "\r\n";
    // Guard bytes after the 128-byte buffer must survive.
    char buffer[136];
    std::memset(buffer, '#', sizeof(buffer));
    GetIniValue(buffer, 128, text.c_str(), "S", "A");
    EXPECT_EQ(std::strlen(buffer), 127u);
    EXPECT_EQ(std::string(buffer + 128, 8), std::string(8, '#'));

    // A line-feed file cut at the buffer.
    EXPECT_EQ(Value("[S]\nA = 1\nB = 2\n", "S", "A", 5), "1\nB ");
    // A value of one long token comes whole when the buffer allows.
    std::string longValue = "[S]\r\nA = " + std::string(300, 'x') + "\r\n";
    EXPECT_EQ(Value(longValue.c_str(), "S", "A", 512), std::string(300, 'x'));
}

TEST(IniValue, NullArgumentsGiveAnEmptyValue)
{
    char out[8] = "xxxxxxx";
    GetIniValue(out, sizeof(out), nullptr, "S", "A");
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '\0');
    GetIniValue(nullptr, 8, kVideo, "Video", "Width");
    GetIniValue(out, 0, kVideo, "Video", "Width");
    EXPECT_EQ(out[0], '\0');
}

TEST(IniLists, SectionNames)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"[A]\r\nx=1\r\n[B]\r\ny=2\r\n", "A|B||"},
        // Every "[" starts a name, wherever it stands.
        {"[A]\r\nx = [1]\r\n", "A|1||"},
        {"[A[B]]", "A[B|B||"},
        // A "[" without a "]" ends the list.
        {"[A]\r\n[B\r\n", "A||"},
        {"no sections", "||"},
    };
    for (const Case& c : cases)
    {
        char out[64];
        std::memset(out, '#', sizeof(out));
        GetIniSectionNames(out, sizeof(out), c.text);
        EXPECT_EQ(ShowList(out, sizeof(out)), c.expected) << c.text;
    }
}

TEST(IniLists, SectionKeys)
{
    struct Case
    {
        const char* text;
        const char* section;
        const char* expected;
    };
    const Case cases[] = {
        // Keys keep their blanks.
        {kVideo, "Video", "Width |Height ||"},
        {kVideo, "VIDEO", "Width |Height ||"},
        {kVideo, "Audio", "||"},
        // A line without "=" on it is skipped; the next section ends the list.
        {"[S]\r\n\r\nA=1\r\njunk\r\n  B=2\r\n[T]\r\nC=3\r\n", "S", "A|  B||"},
        // No "=" anywhere after a line ends the list.
        {"[S]\r\nA=1\r\nno equals sign after this\r\n", "S", "A||"},
        {"[S]", "S", "||"},
        {"[S]\nA=1\nB=2", "S", "A|B||"},
    };
    for (const Case& c : cases)
    {
        char out[64];
        std::memset(out, '#', sizeof(out));
        GetIniSectionKeys(out, sizeof(out), c.text, c.section);
        EXPECT_EQ(ShowList(out, sizeof(out)), c.expected) << c.text;
    }
}

TEST(IniLists, BoundedByTheBuffer)
{
    const char* text = "[Alpha]\r\n[Beta]\r\n[Gamma]\r\n";
    struct Case
    {
        uint32_t size;
        const char* expected;
    };
    // The last name that does not fit is cut; the list always ends in two NULs inside the buffer.
    const Case cases[] = {{20, "Alpha|Beta|Gamma||"}, {14, "Alpha|Beta|G||"}, {12, "Alpha|Beta||"},
                          {8, "Alpha||"},             {5, "Alp||"},           {2, "||"}};
    for (const Case& c : cases)
    {
        char out[32];
        std::memset(out, '#', sizeof(out));
        GetIniSectionNames(out, c.size, text);
        EXPECT_EQ(ShowList(out, c.size), c.expected) << "size " << c.size;
        EXPECT_EQ(out[c.size], '#') << "size " << c.size;
    }
    char one = '#';
    GetIniSectionNames(&one, 1, text);
    EXPECT_EQ(one, '\0');

    char keys[10];
    std::memset(keys, '#', sizeof(keys));
    GetIniSectionKeys(keys, 9, "[S]\r\nLongKeyName=1\r\n", "S");
    EXPECT_EQ(ShowList(keys, 9), "LongKey||");
    EXPECT_EQ(keys[9], '#');
}

TEST_F(IniFileTest, ReadsValuesListsAndDefaults)
{
    std::string path = Write(kVideo);
    char out[128];
    EXPECT_EQ(GetIniString("Video", "Width", "0", out, sizeof(out), path.c_str()), 1);
    EXPECT_STREQ(out, "640");

    EXPECT_EQ(GetIniString("Video", nullptr, nullptr, out, sizeof(out), path.c_str()), 1);
    EXPECT_EQ(ShowList(out, sizeof(out)), "Width |Height ||");

    EXPECT_EQ(GetIniString(nullptr, nullptr, nullptr, out, sizeof(out), path.c_str()), 1);
    EXPECT_EQ(ShowList(out, sizeof(out)), "Video||");

    // A missing key or section is still a read file.
    EXPECT_EQ(GetIniString("Video", "Depth", "32", out, sizeof(out), path.c_str()), 1);
    EXPECT_STREQ(out, "32");
    EXPECT_EQ(GetIniString("Audio", "Volume", "7", out, sizeof(out), path.c_str()), 1);
    EXPECT_STREQ(out, "7");
    EXPECT_EQ(GetIniString("Audio", "Volume", nullptr, out, sizeof(out), path.c_str()), 1);
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(FileIsStaticBufferFree());
}

TEST_F(IniFileTest, MissingFileGivesTheDefaultAndZero)
{
    test::LogCapture log;
    char out[16];
    std::string path = m_dir / "absent.ini";
    EXPECT_EQ(GetIniString("S", "A", "fallback", out, sizeof(out), path.c_str()), 0);
    EXPECT_STREQ(out, "fallback");
    EXPECT_TRUE(log.Contains("Error Loading File: '" + path + "' - Check Path and File Exists!\n"));

    // The default is cut to the buffer too.
    char small[5];
    EXPECT_EQ(GetIniString("S", "A", "fallback", small, sizeof(small), path.c_str()), 0);
    EXPECT_STREQ(small, "fall");
    EXPECT_EQ(GetIniString("S", "A", "x", nullptr, 0, nullptr), 0);
}

TEST_F(IniFileTest, EveryCallReadsTheFileAgain)
{
    std::string path = Write("[S]\r\nA = 1\r\n");
    char out[16];
    GetIniString("S", "A", "", out, sizeof(out), path.c_str());
    EXPECT_STREQ(out, "1");
    Write("[S]\r\nA = 2\r\n");
    GetIniString("S", "A", "", out, sizeof(out), path.c_str());
    EXPECT_STREQ(out, "2");
}

TEST_F(IniFileTest, WorksWhileTheSharedBufferIsHeld)
{
    std::string other = m_dir.WriteFile("other.txt", "held contents");
    uint32_t size = 0;
    char* held = FileLoadCached(other.c_str(), &size);
    ASSERT_NE(held, nullptr);
    ASSERT_FALSE(FileIsStaticBufferFree());

    std::string path = Write(kVideo);
    char out[16];
    EXPECT_EQ(GetIniString("Video", "Height", "", out, sizeof(out), path.c_str()), 1);
    EXPECT_STREQ(out, "480");
    EXPECT_STREQ(held, "held contents");
    EXPECT_FALSE(FileIsStaticBufferFree());
    FileFreeBuffer(held);
}

TEST_F(IniFileTest, EmptyAndBinaryFiles)
{
    char out[16];
    std::string path = Write("");
    EXPECT_EQ(GetIniString("S", "A", "d", out, sizeof(out), path.c_str()), 1);
    EXPECT_STREQ(out, "d");

    // Text after an embedded NUL is not seen.
    path = Write(std::string("[S]\r\nA = 1\0\r\nB = 2\r\n", 20));
    EXPECT_EQ(GetIniString("S", "B", "none", out, sizeof(out), path.c_str()), 1);
    EXPECT_STREQ(out, "none");
    EXPECT_EQ(GetIniString("S", "A", "none", out, sizeof(out), path.c_str()), 1);
    EXPECT_STREQ(out, "1");

    std::string hostile(4000, '[');
    path = Write(hostile + "]" + std::string(4000, '='));
    char list[64];
    EXPECT_EQ(GetIniString(nullptr, nullptr, nullptr, list, sizeof(list), path.c_str()), 1);
    std::string manyBrackets(300, '[');
    EXPECT_EQ(GetIniString(manyBrackets.c_str(), nullptr, nullptr, list, sizeof(list), path.c_str()), 1);
    EXPECT_EQ(GetIniString("[", "=", "d", list, sizeof(list), path.c_str()), 1);
}

TEST(IniLists, TextsFullOfBracketsAreReadInOnePass)
{
    // Quadratic rescans of these would take minutes.
    std::string brackets(400000, '[');
    brackets += ']';
    char out[64];
    GetIniSectionNames(out, sizeof(out), brackets.c_str());
    EXPECT_EQ(out[0], '[');

    std::string lines = "[S]\n" + std::string(400000, '\n') + "A=1";
    GetIniSectionKeys(out, sizeof(out), lines.c_str(), "S");
    EXPECT_EQ(std::string(out, 3), std::string("A\0\0", 3));
}

namespace
{

// The value as a scan of every token finds it: the reader may skip lines, never change an answer.
std::string TokenByTokenValue(const char* text, const char* section, const char* key)
{
    const std::string header = std::string("[") + section + "]";
    const char* found = StrStrNoCase(text, header.c_str());
    if (!found)
        return "";
    CTextTokenizer tokenizer(found, "[]=", "//", 256);
    for (int i = 0; i < 3; ++i)
        tokenizer.NextToken();
    for (;;)
    {
        const char* token = tokenizer.NextToken();
        if (token[0] == '\0' || token[0] == '[')
            return "";
        if (!EqualsNoCase(token, key))
            continue;
        tokenizer.NextToken();
        tokenizer.NextToken();
        const char* value = tokenizer.GetTokenStart();
        return std::string(value, std::strcspn(value, "\r"));
    }
}

} // namespace

TEST(IniValue, SkippingLinesGivesWhatEveryTokenGives)
{
    std::mt19937 engine(23);
    const std::vector<std::string> words = {
        "Key1", "KEY1", "key1", "xKey1", "Key1x", "Key12", "Ke", "=", "[", "]", "[S]", "[T]", "//", "//Key1",
        "a/b", "value", "Key1=3", "k", "1", "=Key1", std::string(300, 'w') + "Key1", std::string(253, 'q') + "Key1",
        "\t", "@", "`"};
    const std::vector<std::string> keys = {"Key1", "key1", "Key12", "k", "1", "Ke y", "@", "`", "KEY1x", "Key1=3", ""};
    for (int round = 0; round < 3000; ++round)
    {
        std::string text = round % 3 ? "[S]" : "junk [S]";
        const int lines = 1 + int(engine() % 8);
        for (int line = 0; line < lines; ++line)
        {
            text += engine() % 2 ? "\r\n" : "\n";
            const int count = int(engine() % 7);
            for (int w = 0; w < count; ++w)
                text += words[engine() % words.size()] + (engine() % 3 ? " " : "");
        }
        for (const std::string& key : keys)
        {
            char value[512];
            GetIniValue(value, sizeof(value), text.c_str(), "S", key.c_str());
            ASSERT_EQ(std::string(value), TokenByTokenValue(text.c_str(), "S", key.c_str()).substr(0, 511))
                << "key '" << key << "' in:\n"
                << text;
        }
    }
}

// A file over the cap is refused by both readers before anything is loaded; one byte less is read.
TEST_F(IniFileTest, AFileOverTheCapIsRefusedWithALogLine)
{
    const std::string path = Write("[S]\r\nA = 1\r\n");
    for (const uint32_t size : {INI_MAX_FILE_SIZE + 1u, INI_MAX_FILE_SIZE})
    {
        // Sparse: the padding after the text costs no disk.
        ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
        const bool refused = size > INI_MAX_FILE_SIZE;
        SCOPED_TRACE(refused ? "over the cap" : "at the cap");
        test::LogCapture log;
        char out[16];
        EXPECT_EQ(GetIniString("S", "A", "none", out, sizeof(out), path.c_str()), refused ? 0 : 1);
        EXPECT_STREQ(out, refused ? "none" : "1");
        CIniText text;
        EXPECT_EQ(text.Load(path.c_str()), !refused);
        EXPECT_EQ(text.GetString("S", "A", "none", out, sizeof(out)), refused ? 0 : 1);
        EXPECT_STREQ(out, refused ? "none" : "1");
        EXPECT_EQ(log.Contains("INI file '" + path + "' is larger than 67108864 bytes; it is not read.\n"), refused);
    }
}

TEST_F(IniFileTest, HeldTextAnswersAsTheFileDidWhenItWasRead)
{
    const std::string path = Write(kVideo);
    CIniText text;
    ASSERT_TRUE(text.Load(path.c_str()));
    struct Lookup
    {
        const char* section;
        const char* key;
        const char* defaultValue;
    } lookups[] = {{"Video", "Width", "0"},     {"video", "HEIGHT", nullptr}, {"Video", "Depth", "32"},
                   {"Audio", "Volume", "7"},    {"Video", nullptr, nullptr},  {nullptr, nullptr, nullptr},
                   {"Audio", "Volume", nullptr}};
    // The file changes on disk after the load; the held text does not.
    Write("[Video]\r\nWidth = 1\r\n");
    CIniText fresh;
    for (const Lookup& lookup : lookups)
    {
        char held[64], read[64];
        std::memset(held, '#', sizeof(held));
        std::memset(read, '#', sizeof(read));
        Write(kVideo);
        EXPECT_EQ(GetIniString(lookup.section, lookup.key, lookup.defaultValue, read, sizeof(read), path.c_str()), 1);
        Write("[Video]\r\nWidth = 1\r\n");
        EXPECT_EQ(text.GetString(lookup.section, lookup.key, lookup.defaultValue, held, sizeof(held)), 1);
        EXPECT_EQ(std::string(held, sizeof(held)), std::string(read, sizeof(read)));
        // Nothing loaded: the default and 0.
        EXPECT_EQ(fresh.GetString(lookup.section, lookup.key, "d", held, sizeof(held)), 0);
        EXPECT_STREQ(held, "d");
    }
    EXPECT_FALSE(fresh.Load((m_dir / "absent.ini").c_str()));
    EXPECT_FALSE(fresh.IsLoaded());
}
