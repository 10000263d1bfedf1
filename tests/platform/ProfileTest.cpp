// Profile files: reads without case, values cut to the buffer, keys replaced in place or appended
// to their section, sections appended to the file, whole-file rewrites that keep the old file when
// they fail, and Python's configparser reading what we write. Copying never overwrites when told not to.
#include "platform/win32/Profile.h"
#include "platform/win32/Files.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using platform::GetPrivateProfileStringA;
using platform::WritePrivateProfileStringA;

namespace
{

std::string Read(const char* section, const char* key, const char* defaultValue, const std::string& file,
                 uint32_t size = 128)
{
    std::string out(size, '\x7f');
    const uint32_t count =
        GetPrivateProfileStringA(section, key, defaultValue, out.data(), size, file.c_str());
    EXPECT_EQ(out[count], '\0');
    return out.substr(0, count);
}

} // namespace

TEST(Profile, ReadsKeysAndSectionsWithoutCase)
{
    test::TempDir dir;
    const std::string file =
        dir.WriteFile("a.ini", "top=ignored\r\n[Prize0]\r\n  Name =  Foot rub  \r\nCurve=\"2\"\r\n"
                               "empty=\r\n[prize1]\nName=Second\n");
    struct Case
    {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"PRIZE0", "name", "Foot rub"}, // blanks around key and value go
        {"Prize0", "Curve", "2"},       // one pair of quotes goes
        {"Prize0", "empty", ""},        // present but empty: not the default
        {"Prize1", "NAME", "Second"},   // LF line ends read too
        {"Prize0", "missing", "dflt"},  {"Nowhere", "Name", "dflt"},
        {"Prize0", "top", "dflt"}, // keys before any section belong to none
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.section, c.key, "dflt", file), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(Read("Prize0", "Name", "dflt", dir / "missing.ini"), "dflt");
    EXPECT_EQ(Read("Prize0", "Name", nullptr, dir / "missing.ini"), "");
}

TEST(Profile, ValuesAreCutToTheBuffer)
{
    test::TempDir dir;
    const std::string longValue(300, 'x');
    const std::string file = dir.WriteFile("a.ini", "[S]\r\nk=" + longValue + "\r\n");
    EXPECT_EQ(Read("S", "k", "", file), std::string(127, 'x'));
    EXPECT_EQ(Read("S", "k", "", file, 1), "");
    EXPECT_EQ(Read("S", "missing", "abcdef", file, 4), "abc");
}

TEST(Profile, ListsSectionsAndKeys)
{
    test::TempDir dir;
    const std::string file = dir.WriteFile("a.ini", "[One]\r\na=1\r\nb=2\r\n[Two]\r\n");
    char out[64];
    uint32_t count = GetPrivateProfileStringA(nullptr, nullptr, "", out, sizeof(out), file.c_str());
    EXPECT_EQ(std::string(out, count + 1), std::string("One\0Two\0\0", 9));
    count = GetPrivateProfileStringA("one", nullptr, "", out, sizeof(out), file.c_str());
    EXPECT_EQ(std::string(out, count + 1), std::string("a\0b\0\0", 5));
    // Cut short, the list still ends in two NULs.
    count = GetPrivateProfileStringA(nullptr, nullptr, "", out, 6, file.c_str());
    EXPECT_EQ(std::string(out, 6), std::string("One\0\0\0", 6));
    EXPECT_EQ(count, 4u);
    // A name that fills all but the last character leaves no room for the next one.
    count = GetPrivateProfileStringA(nullptr, nullptr, "", out, 5, file.c_str());
    EXPECT_EQ(std::string(out, 5), std::string("One\0\0", 5));
    EXPECT_EQ(count, 3u);
}

TEST(Profile, WritesReplaceInPlaceAndAppendToTheirSection)
{
    test::TempDir dir;
    const std::string file =
        dir.WriteFile("a.ini", "; note\r\n[NUM_PRIZES]\r\nNUM=3\r\n\r\n[Prize0]\r\nName=Old\r\n"
                               "Curve=1\r\n[Prize7]\r\nName=Stale\r\n");
    EXPECT_TRUE(WritePrivateProfileStringA("num_prizes", "num", "1", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Prize0", "NAME", "New", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("NUM_PRIZES", "Extra", "x", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Prize1", "Name", "Added", file.c_str()));
    EXPECT_EQ(dir.ReadFile("a.ini"),
              "; note\r\n[NUM_PRIZES]\r\nnum=1\r\nExtra=x\r\n\r\n[Prize0]\r\nNAME=New\r\n"
              "Curve=1\r\n[Prize7]\r\nName=Stale\r\n[Prize1]\r\nName=Added\r\n");
    // A null value removes the key, a null key the section.
    EXPECT_TRUE(WritePrivateProfileStringA("Prize0", "Curve", nullptr, file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Prize7", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(
        dir.ReadFile("a.ini"),
        "; "
        "note\r\n[NUM_PRIZES]\r\nnum=1\r\nExtra=x\r\n\r\n[Prize0]\r\nNAME=New\r\n[Prize1]\r\nName=Added\r\n");
}

TEST(Profile, CreatesFilesAndSectionsOfAFileWithoutThem)
{
    test::TempDir dir;
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", (dir / "new.ini").c_str()));
    EXPECT_EQ(dir.ReadFile("new.ini"), "[S]\r\nk=v\r\n");
    const std::string file = dir.WriteFile("plain.ini", "just text\nno sections");
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", file.c_str()));
    EXPECT_EQ(dir.ReadFile("plain.ini"), "just text\r\nno sections\r\n[S]\r\nk=v\r\n");
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", (dir / "no/such/folder.ini").c_str()));
}

TEST(Profile, AFailedWriteKeepsTheOldFile)
{
    test::TempDir dir;
    // A folder where the new file is written beside the old one makes the write fail, for any user.
    const std::string file = dir.WriteFile("a.ini", "[S]\r\nk=old\r\n");
    ASSERT_TRUE(std::filesystem::create_directory(dir / "a.ini.writing"));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "new", file.c_str()));
    EXPECT_EQ(dir.ReadFile("a.ini"), "[S]\r\nk=old\r\n");

    // A path that is there but cannot be read as a file is never replaced by the new key alone.
    ASSERT_TRUE(std::filesystem::create_directory(dir / "folder.ini"));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", (dir / "folder.ini").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ini"));
}

TEST(Profile, PythonReadsWhatWeWrite)
{
    test::TempDir dir;
    const std::string file = dir / "prizes.ini";
    ASSERT_TRUE(WritePrivateProfileStringA("LAST_PRIZE_PLAYED", "PrizeNum", "1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Prize0", "Name", "Jelly beans", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Prize0", "MinAmount", "1.000000", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("LAST_PRIZE_PLAYED", "PrizeNum", "0", file.c_str()));
    const std::string script = dir.WriteFile(
        "check.py", "import configparser, sys\n"
                    "c = configparser.ConfigParser()\n"
                    "c.read(sys.argv[1])\n"
                    "open(sys.argv[2], 'w').write('|'.join([c['LAST_PRIZE_PLAYED']['prizenum'],"
                    " c['Prize0']['name'], c['Prize0']['minamount'], ','.join(c.sections())]))\n");
    const std::string command = "python3 '" + script + "' '" + file + "' '" + (dir / "out.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3 is missing (./test installs it)";
    EXPECT_EQ(dir.ReadFile("out.txt"), "0|Jelly beans|1.000000|LAST_PRIZE_PLAYED,Prize0");
}

TEST(Profile, CopyFileNeverOverwritesWhenToldNot)
{
    test::TempDir dir;
    const std::string source = dir.WriteFile("src.ini", "new");
    const std::string target = dir.WriteFile("dst.ini", "old");
    EXPECT_FALSE(platform::CopyFileA(source.c_str(), target.c_str(), true));
    EXPECT_EQ(dir.ReadFile("dst.ini"), "old");
    EXPECT_TRUE(platform::CopyFileA(source.c_str(), target.c_str(), false));
    EXPECT_EQ(dir.ReadFile("dst.ini"), "new");
    EXPECT_TRUE(platform::CopyFileA(source.c_str(), (dir / "fresh.ini").c_str(), true));
    EXPECT_EQ(dir.ReadFile("fresh.ini"), "new");
    EXPECT_FALSE(platform::CopyFileA((dir / "missing.ini").c_str(), (dir / "x.ini").c_str(), true));
    EXPECT_FALSE(platform::CopyFileA(source.c_str(), (dir / "no/folder/x.ini").c_str(), true));
    // The case-blind resolver finds the source in any case.
    EXPECT_TRUE(platform::CopyFileA((dir / "SRC.INI").c_str(), (dir / "b.ini").c_str(), true));
}

// The same calls, one by one on the disk and inside a batch, leave the same bytes.
TEST(ProfileBatch, WritesWhatTheCallsOneByOneWouldWrite)
{
    using Step = std::function<bool(const char*)>;
    const std::vector<Step> steps = {
        [](const char* f) { return WritePrivateProfileStringA("num_prizes", "num", "1", f); },
        [](const char* f) { return WritePrivateProfileStringA("Prize0", "NAME", "New", f); },
        [](const char* f) { return WritePrivateProfileStringA("NUM_PRIZES", "Extra", "x", f); },
        [](const char* f) { return WritePrivateProfileStringA("Prize1", "Name", "Added", f); },
        [](const char* f) { return WritePrivateProfileStringA("prize1", "Curve", "2", f); },
        [](const char* f) { return WritePrivateProfileStringA("Prize0", "Curve", nullptr, f); },
        [](const char* f) { return WritePrivateProfileStringA("Prize7", nullptr, nullptr, f); },
        [](const char* f) { return WritePrivateProfileStringA("Prize9", "Name", "After", f); },
        [](const char* f) { return WritePrivateProfileStringA("Missing", "k", nullptr, f); },
        [](const char* f) { return WritePrivateProfileStringA("Missing", nullptr, nullptr, f); },
    };
    const char* start = "; note\nloose=line\r\n[NUM_PRIZES]\r\nNUM=3\r\n\r\n\r\n[Prize0]\r\nName=Old\r\n"
                        "Curve=1\r\n[Prize7]\r\nName=Stale\r\n[prize0]\r\nName=Second\r\n[Tail";
    test::TempDir dir;
    const std::string single = dir.WriteFile("single.ini", start);
    for (const Step& step : steps)
        EXPECT_TRUE(step(single.c_str()));

    const std::string batched = dir.WriteFile("batched.ini", start);
    {
        platform::ProfileBatch batch(batched.c_str());
        ASSERT_TRUE(batch.IsReadable());
        for (const Step& step : steps)
            EXPECT_TRUE(step(batched.c_str()));
        // Nothing reaches the disk before the commit, and reads see the changes.
        EXPECT_EQ(dir.ReadFile("batched.ini"), start);
        EXPECT_EQ(Read("Prize1", "curve", "", batched), "2");
        EXPECT_EQ(Read("Prize7", "Name", "gone", batched), "gone");
        EXPECT_TRUE(batch.Commit());
    }
    EXPECT_EQ(dir.ReadFile("batched.ini"), dir.ReadFile("single.ini"));
    EXPECT_EQ(Read(nullptr, nullptr, "", batched, 256), Read(nullptr, nullptr, "", single, 256));
}

// Reads between writes of one batch see every change of their section: the first of two keys that
// differ in case, a key found again after a line above it went, keys added and sections added.
TEST(ProfileBatch, ReadsBetweenWritesFindTheKeysWhereTheyNowStand)
{
    test::TempDir dir;
    const std::string file = dir.WriteFile("a.ini", "[S]\r\nA=1\r\nB=2\r\nb=3\r\n C = 4\r\n[T]\r\nB=t\r\n");
    platform::ProfileBatch batch(file.c_str());
    EXPECT_EQ(Read("s", "b", "", file), "2");
    EXPECT_EQ(Read("S", "c", "", file), "4");
    ASSERT_TRUE(WritePrivateProfileStringA("S", "a", nullptr, file.c_str()));
    EXPECT_EQ(Read("S", "B", "", file), "2");
    EXPECT_EQ(Read("S", "A", "none", file), "none");
    ASSERT_TRUE(WritePrivateProfileStringA("S", "B", nullptr, file.c_str()));
    EXPECT_EQ(Read("S", "B", "", file), "3") << "the second B is the first now";
    ASSERT_TRUE(WritePrivateProfileStringA("S", "D", "5", file.c_str()));
    EXPECT_EQ(Read("S", "d", "", file), "5");
    EXPECT_EQ(Read("S", "C", "", file), "4");
    ASSERT_TRUE(WritePrivateProfileStringA("U", "B", "u", file.c_str()));
    EXPECT_EQ(Read("T", "B", "", file), "t");
    EXPECT_EQ(Read("U", "b", "", file), "u");
    EXPECT_EQ(Read("s", "b", "", file), "3");
    ASSERT_TRUE(WritePrivateProfileStringA("T", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(Read("T", "B", "gone", file), "gone");
    EXPECT_EQ(Read("U", "B", "", file), "u");
    ASSERT_TRUE(batch.Commit());
    EXPECT_EQ(dir.ReadFile("a.ini"), "[S]\r\nb=3\r\n C = 4\r\nD=5\r\n[U]\r\nB=u\r\n");
}

// A section read just before an earlier one goes is not mistaken for the one that takes its place.
TEST(ProfileBatch, ReadsAfterASectionWentFindTheSectionsWhereTheyNowStand)
{
    test::TempDir dir;
    const std::string file = dir.WriteFile("a.ini", "[A]\r\nk=a\r\n[B]\r\nk=b\r\n[C]\r\nk=c\r\n");
    platform::ProfileBatch batch(file.c_str());
    EXPECT_EQ(Read("B", "k", "", file), "b");
    ASSERT_TRUE(WritePrivateProfileStringA("A", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(Read("C", "k", "", file), "c");
    EXPECT_EQ(Read("B", "k", "", file), "b");
    EXPECT_EQ(Read("A", "k", "gone", file), "gone");
}

TEST(ProfileBatch, ReadsTheFileOnceAndDropsWhatIsNotCommitted)
{
    test::TempDir dir;
    const std::string file = dir.WriteFile("a.ini", "[S]\r\nk=old\r\n");
    {
        platform::ProfileBatch batch(file.c_str());
        // The copy read when the batch opened answers, whatever the disk holds now.
        dir.WriteFile("a.ini", "[S]\r\nk=changed\r\n");
        EXPECT_EQ(Read("S", "k", "", file), "old");
        // Another file is not part of the batch.
        const std::string other = dir.WriteFile("b.ini", "[S]\r\nk=b\r\n");
        EXPECT_EQ(Read("S", "k", "", other), "b");
        EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "batched", file.c_str()));
        EXPECT_EQ(dir.ReadFile("a.ini"), "[S]\r\nk=changed\r\n");
    }
    // Not committed: dropped, and the calls go to the disk again.
    EXPECT_EQ(dir.ReadFile("a.ini"), "[S]\r\nk=changed\r\n");
    EXPECT_EQ(Read("S", "k", "", file), "changed");
}

TEST(ProfileBatch, AFileThatCannotBeReadIsNeverReplaced)
{
    test::TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir / "folder.ini"));
    platform::ProfileBatch batch((dir / "folder.ini").c_str());
    EXPECT_FALSE(batch.IsReadable());
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", (dir / "folder.ini").c_str()));
    EXPECT_FALSE(batch.Commit());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ini"));

    // A missing file is an empty one: the batch creates it.
    platform::ProfileBatch second((dir / "new.ini").c_str()); // a second batch on this thread does nothing
    EXPECT_FALSE(second.IsReadable());
}

namespace
{

using namespace std::string_view_literals;

// Files that stress the reader: duplicates, case, blanks and tabs, lines without '=', comments,
// every line end, no final line end, empty values, '=' and quotes in values, odd headers.
const std::string_view TRICKY_FILES[] = {
    "[S]\r\nK=1\r\nk=2\r\nJ=3\r\n[s]\r\nK=4\r\nQ=5\r\n[T]\r\nk=6\r\n[S]\r\nR=7\r\n"sv,
    "[S]\r\n \tK \t= \t v a l \t\r\nJ\t=\t\r\n\t Q=\tx\r\n"sv,
    "[S]\r\njust words\r\nK\r\nK=1\r\n\r\n   \r\n"sv,
    "; c=1\r\n[S]\r\n;K=comment\r\nK=real\r\n; J = x\r\n[T]\r\n;only a comment\r\n"sv,
    "[S]\nA=1\r\nB=2\r\r\nC=3\rD=4\nK=5\n\n"sv,
    "[S]\r\nK=last"sv,
    "[S]\r\nA=1\r\n[T"sv,
    "[S]\r\nK=\r\nJ= \r\nQ=\"\"\r\nR='\r\nA=\r"sv,
    "[S]\r\nK=a=b\r\n=nokey\r\n K = = \r\nJ==\r\n"sv,
    "[S]\r\nA=\"x\"\r\nB='y'\r\nC=\"z'\r\nD=\" spaced \"\r\nE=\"\r\nK='\"q\"'\r\n"sv,
    " [ S ] trailing\r\nK=1\r\nA=[b]\r\nx [T]\r\n\r[T]\r\n[]\r\nK=empty\r\n\t[T\r\nK=2\r\n[ t ]\r\nJ=3\r\n"sv,
    "K=top\r\nJ=top\r\n[S]\r\nJ=1\r\n"sv,
    "[S]\r\nA=0123456789abcdef\r\nK=\"0123456789\"\r\n"sv,
    ""sv,
    "\r\n\n"sv,
    "no sections\nat all=really"sv,
    "[S]\r\nK\0x=1\r\nK=2\r\n"sv,
    // Keys of every length around eight, and bytes next to the letters or with the high bit set.
    "[S]\r\nAb=1\r\nABCD=2\r\nabcDE=3\r\nAbCdEfG=4\r\nABCDEFGH=5\r\nabcdefghi=6\r\nAbCdEfGhIjK=7\r\n"
    "x@=8\r\n\xC1Z=9\r\nabcdefgX=10\r\nx[=11\r\nabcdeX=12\r\nabZ=13\r\n"sv,
};

// Every query of the table below, each answer as the count and the whole buffer, one per line;
// in brief, one buffer size and one default.
std::string ReadAll(const std::string& file, bool bBrief = false)
{
    const char* const sections[] = {"S", "s", " S ", "T", "t", "", "missing", "[S]", nullptr};
    const char* const keys[] = {"K",        "k",         " K\t",       "J",         "Q",        "R",
                                "A",        "B",         "C",          "D",         "E",        "",
                                "x",        "a=b",       "missing",    "aB",        "abcd",     "ABCDE",
                                "abcdefg",  "abcdefgh",  "ABCDEFGHI",  "abcdefghX", "abcdefgx", "abcdefghijk",
                                "abcdefghijx", "x`",     "X@",         "x{",        "X[",       "\xE1z",
                                "\xC1z",   "abcdeY",    "ABCDEx",     "abY",       "ABz",      nullptr};
    const uint32_t sizes[] = {128, 4, 2, 1};
    const char* const defaults[] = {"dflt", nullptr};
    std::string answers;
    for (const char* section : sections)
        for (const char* key : keys)
            for (uint32_t size : bBrief ? std::span(sizes, 1) : std::span(sizes))
                for (const char* defaultValue : bBrief ? std::span(defaults, 1) : std::span(defaults))
                {
                    std::string out(size, '\x7f');
                    const uint32_t count =
                        GetPrivateProfileStringA(section, key, defaultValue, out.data(), size, file.c_str());
                    answers += std::string(section ? section : "(null)") + "/" + (key ? key : "(null)") +
                               "/" + std::to_string(size) + (defaultValue ? "" : "/nodefault") + ": " +
                               std::to_string(count) + " '" + out + "'\n";
                }
    return answers;
}

// Writes that change every kind of line, each applied by the caller one by one or in a batch.
using WriteStep = bool (*)(const char* file);
const WriteStep WRITE_STEPS[] = {
    [](const char* f) { return WritePrivateProfileStringA("s", "k", "new", f); },
    [](const char* f) { return WritePrivateProfileStringA("S", "J", nullptr, f); },
    [](const char* f) { return WritePrivateProfileStringA("S", " New\t", "v=w", f); },
    [](const char* f) { return WritePrivateProfileStringA(" S ", "K", "'quoted'", f); },
    [](const char* f) { return WritePrivateProfileStringA("T", nullptr, nullptr, f); },
    [](const char* f) { return WritePrivateProfileStringA("U", "K", "u", f); },
    [](const char* f) { return WritePrivateProfileStringA("u", "", "emptykey", f); },
    [](const char* f) { return WritePrivateProfileStringA("S", "A", "  padded  ", f); },
    [](const char* f) { return WritePrivateProfileStringA("missing", "K", nullptr, f); },
    [](const char* f) { return WritePrivateProfileStringA("t", "abcdefghi", "9", f); },
};

} // namespace

// What the awkward files hold, read one by one and in a batch.
TEST(ProfileBatch, AwkwardLinesReadAsTheyStand)
{
    struct Case
    {
        size_t file;
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {0, "s", "k", "1"},         {0, "S", "Q", "dflt"}, // the first section of a name counts
        {0, "S", "R", "dflt"},      {0, "t", "K", "6"},
        {1, "S", "k", "v a l"},     {1, "S", "J", ""},     {1, "S", "Q", "x"},
        {2, "S", "K", "1"},         {2, "S", "just words", "dflt"},
        {3, "S", "K", "real"},      {3, "S", ";K", "comment"}, // a comment is a line like any other
        {4, "S", "A", "1"},         {4, "S", "B", "2\r"},      {4, "S", "C", "3\rD=4"},
        {4, "S", "K", "5"},         {5, "S", "K", "last"},     {6, "T", "A", "dflt"},
        {7, "S", "Q", ""},          {7, "S", "R", "'"},        {7, "S", "A", ""},
        {8, "S", "K", "a=b"},       {8, "S", "", "nokey"},     {8, "S", "J", "="},
        {9, "S", "A", "x"},         {9, "S", "B", "y"},        {9, "S", "C", "\"z'"},
        {9, "S", "D", " spaced "},  {9, "S", "E", "\""},       {9, "S", "K", "\"q\""},
        {10, "S", "K", "1"},        {10, "S", "A", "[b]"},     {10, "S", "x [T]", "dflt"},
        {10, "", "K", "empty"},     {10, "T", "K", "2"},
        {10, "T", "J", "dflt"},     {11, "S", "K", "dflt"},    {12, "S", "K", "0123456789"},
        {15, "no sections", "at all", "dflt"}, {16, "S", "K", "2"},
        {17, "S", "aB", "1"},       {17, "S", "abcd", "2"},    {17, "S", "ABCDE", "3"},
        {17, "S", "abcdefg", "4"},  {17, "S", "abcdefgh", "5"}, {17, "S", "ABCDEFGHI", "6"},
        {17, "S", "abcdefghijk", "7"}, {17, "S", "abcdefghijx", "dflt"}, {17, "S", "abcdefghX", "dflt"},
        {17, "S", "abcdefgx", "10"}, {17, "S", "x`", "dflt"},  {17, "S", "X@", "8"},
        {17, "S", "x{", "dflt"},    {17, "S", "X[", "11"},      {17, "S", "\xE1z", "dflt"},
        {17, "S", "\xC1z", "9"},    {17, "S", "abcdeY", "dflt"}, {17, "S", "ABCDEx", "12"},
        {17, "S", "abY", "dflt"},   {17, "S", "ABz", "13"},
    };
    for (const Case& c : cases)
    {
        test::TempDir dir;
        const std::string file = dir.WriteFile("a.ini", std::string(TRICKY_FILES[c.file]));
        EXPECT_EQ(Read(c.section, c.key, "dflt", file), c.expected)
            << c.file << " " << c.section << "/" << c.key;
        platform::ProfileBatch batch(file.c_str());
        EXPECT_EQ(Read(c.section, c.key, "dflt", file), c.expected)
            << c.file << " " << c.section << "/" << c.key << " in a batch";
    }
}

// A batch answers every read as the file on the disk does, before and after writes.
TEST(ProfileBatch, ReadsAnswerAsReadsOfTheFileDo)
{
    for (size_t i = 0; i < std::size(TRICKY_FILES); ++i)
    {
        test::TempDir dir;
        const std::string single = dir.WriteFile("single.ini", std::string(TRICKY_FILES[i]));
        const std::string batched = dir.WriteFile("batched.ini", std::string(TRICKY_FILES[i]));
        {
            platform::ProfileBatch batch(batched.c_str());
            ASSERT_TRUE(batch.IsReadable());
            EXPECT_EQ(ReadAll(batched), ReadAll(single)) << "file " << i;
            for (size_t step = 0; step < std::size(WRITE_STEPS); ++step)
            {
                const bool wroteSingle = WRITE_STEPS[step](single.c_str());
                EXPECT_EQ(WRITE_STEPS[step](batched.c_str()), wroteSingle)
                    << "file " << i << " step " << step;
                EXPECT_EQ(ReadAll(batched, true), ReadAll(single, true))
                    << "file " << i << " after step " << step;
            }
            EXPECT_EQ(ReadAll(batched), ReadAll(single)) << "file " << i << " after writes";
            EXPECT_TRUE(batch.Commit());
        }
        EXPECT_EQ(dir.ReadFile("batched.ini"), dir.ReadFile("single.ini")) << "file " << i;
    }
}
