// The quantity and duration prize editor: the case texts of each curve, the amount and duration
// texts at their edges, the prize-list files (read under bad input, written in place, read back by
// Python), and the screen over its generated mesh: built-in prizes, stepping, creating, deleting,
// the edit fields' rules and accepting into the world's custom prizes.
#include "popups/PopupTestWorld.h"

#include "anim/AnimationInfo.h"
#include "app/Settings.h"
#include "mesh/MeshInstance.h"
#include "platform/win32/Profile.h"
#include "screens/GuestSetup.h"
#include "screens/ModeSelect.h"
#include "screens/PrizeListEditor.h"
#include "screens/Popups.h"
#include "screens/PrizeSetEditor.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"
#include "ui/UINode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

// Builds a quantity prize in memory. The game type and both time arrays stay at the record's
// defaults, and the type is saved as GameType=0 in the write test below.
CPrizeRecord Quantity(const char* name, double minimum, double maximum, int32_t curve)
{
    CPrizeRecord prize;
    prize.m_name = name;
    prize.m_minAmount = minimum;
    prize.m_maxAmount = maximum;
    prize.m_curve = curve;
    return prize;
}

// Builds a duration prize from two lengths in seconds, split into the four byte parts of each
// time. The amounts keep their defaults, which the write test sees saved as 1.000000 and
// 26.000000.
CPrizeRecord Duration(const char* name, uint32_t minimum, uint32_t maximum, int32_t curve)
{
    CPrizeRecord prize;
    prize.m_name = name;
    prize.m_gameType = PRIZE_GAME_DURATION;
    prize.m_curve = curve;
    // The arrays decay to pointers inside the pairs, so writing through the copied `time` still
    // fills the prize itself.
    for (auto [seconds, time] : {std::pair{minimum, prize.m_minTime}, std::pair{maximum, prize.m_maxTime}})
    {
        // For example 3 * 86400 + 3600 = 262800 seconds gives 0 seconds, 4380 % 60 = 0 minutes, 73
        // % 24 = 1 hour and 3 days. Days have no modulo, so a length of 256 days or more would
        // wrap the byte.
        time[TIME_SECONDS] = uint8_t(seconds % 60);
        time[TIME_MINUTES] = uint8_t(seconds / 60 % 60);
        time[TIME_HOURS] = uint8_t(seconds / 3600 % 24);
        time[TIME_DAYS] = uint8_t(seconds / 86400);
    }
    return prize;
}

// The 26 positions split the span into 25 steps. For amounts, curve 2 is linear (1 + 51 * 1/25 =
// 3.04, shown as 3), curve 0 follows the square (100 * (10/25)^2 = 16) and curve 1 the square root
// (100 * sqrt(4/25) = 40). A minimum above the maximum simply runs downwards.
TEST(PrizeTexts, CaseTextsFollowTheCurves)
{
    struct Case
    {
        CPrizeRecord prize;
        std::vector<std::pair<int32_t, const char*>> expected; // position, text
    };
    // The expected durations on curves 0 and 1 fit a power whose exponent is log10 of the span in
    // seconds, truncated. For 3600 the exponent is 3.556, and 3600 * (10/25)^3.556 is about 138
    // seconds, or 02:18. Curve 1 uses the inverse exponent: position 1 of 7200 down to 0 is about
    // 4074 seconds, or 01:07:54.
    const Case cases[] = {
        {Quantity("Jellybeans", 1, 52, 2),
         {{0, "1 Jellybeans"},
          {1, "3 Jellybeans"},
          {2, "5 Jellybeans"},
          {3, "7 Jellybeans"},
          {24, "50 Jellybeans"},
          {25, "52 Jellybeans"}}},
        {Quantity("Sit-ups", 99, 0, 2), {{0, "99 Sit-ups"}, {1, "95 Sit-ups"}, {25, "0 Sit-ups"}}},
        {Quantity("Beans", 0, 100, 0), {{0, "0 Beans"}, {5, "4 Beans"}, {10, "16 Beans"}, {25, "100 Beans"}}},
        {Quantity("Beans", 0, 100, 1), {{1, "20 Beans"}, {4, "40 Beans"}, {25, "100 Beans"}}},
        {Duration("Foot rub", 0, 3600, 0),
         {{0, "Foot rub - 00:00"},
          {10, "Foot rub - 02:18"},
          {20, "Foot rub - 27:08"},
          {25, "Foot rub - 01:00:00"}}},
        {Duration("Treadmill", 7200, 0, 1),
         {{0, "Treadmill - 02:00:00"},
          {1, "Treadmill - 01:07:54"},
          {12, "Treadmill - 20:47"},
          {25, "Treadmill - 00:00"}}},
        {Duration("Nap", 0, 3 * 86400 + 3600, 2), {{0, "Nap - 00:00"}, {25, "Nap - 03:01:00:00"}}},
        // Ten seconds or less: exponent 1, truncated; the linear curve rounds.
        {Duration("Hold", 0, 10, 0),
         {{1, "Hold - 00:00"}, {3, "Hold - 00:01"}, {24, "Hold - 00:09"}, {25, "Hold - 00:10"}}},
        {Duration("Hold", 0, 10, 1),
         {{1, "Hold - 00:00"}, {3, "Hold - 00:01"}, {24, "Hold - 00:09"}, {25, "Hold - 00:10"}}},
        {Duration("Hold", 0, 10, 2), {{1, "Hold - 00:00"}, {2, "Hold - 00:01"}, {24, "Hold - 00:10"}}},
    };
    for (const Case& c : cases)
    {
        const std::vector<std::string> texts = ComputePrizeCaseTexts(c.prize);
        // An ASSERT, because the loop below indexes up to position 25.
        ASSERT_EQ(texts.size(), 26u);
        for (const auto& [position, text] : c.expected)
            EXPECT_EQ(texts[size_t(position)], text)
                << c.prize.m_name << " curve " << c.prize.m_curve << " at " << position;
    }
    // The Jellybeans climb by two, give or take the rounding of 2.04 a step.
    const std::vector<std::string> beans = ComputePrizeCaseTexts(Quantity("x", 1, 52, 2));
    // Rounding gives a step of 3 just once here: position 12 is 25.48 and shows 25, position 13 is
    // 27.52 and shows 28. std::atoi stops at the space before the name, so whole texts can be
    // passed to it.
    for (size_t i = 1; i < beans.size(); ++i)
    {
        const int gap = std::atoi(beans[i].c_str()) - std::atoi(beans[i - 1].c_str());
        EXPECT_TRUE(gap == 2 || gap == 3) << i;
    }
}

// Halves round upwards, not away from zero: 2.5 gives 3, but -1.5 gives -1 and -0.5 gives 0,
// without a minus sign. Amounts beyond the 32-bit range stop at its ends.
TEST(PrizeTexts, AmountsAndDurationsAtTheirEdges)
{
    const std::pair<double, const char*> amounts[] = {
        {0.0, "0"},
        {0.49, "0"},
        {-0.49, "0"},
        {0.5, "1"},
        {-0.5, "0"},
        {-1.5, "-1"},
        {2.5, "3"},
        {9999999, "9999999"},
        {1e300, "2147483647"},
        {-1e300, "-2147483648"},
    };
    for (const auto& [value, text] : amounts)
        EXPECT_EQ(FormatAmount(value), text) << value;
    // The hours group appears from 3600 seconds and the days group from 86400. In the last row,
    // 255 hours are 10 days and 15 hours, so they carry into the days, which may take three
    // digits.
    const std::pair<uint32_t, const char*> durations[] = {
        {0, "00:00"},
        {59, "00:59"},
        {3599, "59:59"},
        {3600, "01:00:00"},
        {86399, "23:59:59"},
        {86400, "01:00:00:00"},
        {255u * 86400 + 255u * 3600, "265:15:00:00"},
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

// ---------------------------------------------------------------------------------------------
// Prize-list files

std::string Section(int32_t i, const char* name, const char* minAmount = "1.000000",
                    const char* maxAmount = "26.000000", int32_t curve = 0, int32_t type = 0)
{
    // Key order, CRLF line ends and the six decimals must match what WritePrizeList writes, since
    // later tests compare whole files with this text. The time parts are fixed at zero.
    return "[Prize" + std::to_string(i) + "]\r\nName=" + name + "\r\nMinAmount=" + minAmount +
           "\r\nMaxAmount=" + maxAmount + "\r\nCurve=" + std::to_string(curve) +
           "\r\nGameType=" + std::to_string(type) +
           "\r\nMinSeconds=0\r\nMinMinutes=0\r\nMinHours=0\r\nMinDays=0\r\nMaxSeconds=0\r\nMaxMinutes="
           "0\r\nMaxHours=0"
           "\r\nMaxDays=0\r\n";
}

// Each case pairs a damaged file with the names and the current index expected from it. An index
// past the end comes back as the last one (7 becomes 1 in a list of two), while a negative index
// is returned unchanged, so callers of ReadPrizeList can't take it as a valid position.
TEST(PrizeListFiles, BadListsReadSafely)
{
    test::TempDir dir;
    struct Case
    {
        const char* what;
        std::string file;
        std::vector<std::string> names;
        int32_t current;
    };
    const std::string head = "[LAST_PRIZE_PLAYED]\r\nPrizeNum=";
    // A count of 4 with sections 0 and 3 absent and section 2 named "Error" leaves just "b": such
    // entries are skipped without ending the read. Keys standing before any section don't count.
    // The noise string needs its explicit length of 9, because its first byte is a NUL.
    const Case cases[] = {
        {"prize number beyond the list",
         head + "7\r\n[NUM_PRIZES]\r\nNUM=2\r\n" + Section(0, "a") + Section(1, "b"),
         {"a", "b"},
         1},
        {"negative prize number", head + "-4\r\n[NUM_PRIZES]\r\nNUM=1\r\n" + Section(0, "a"), {"a"}, -4},
        {"negative count", head + "0\r\n[NUM_PRIZES]\r\nNUM=-3\r\n" + Section(0, "a"), {}, 0},
        {"sections beyond the count",
         head + "0\r\n[NUM_PRIZES]\r\nNUM=1\r\n" + Section(0, "a") + Section(1, "b"),
         {"a"},
         0},
        {"missing and Error sections",
         head + "0\r\n[NUM_PRIZES]\r\nNUM=4\r\n" + Section(1, "b") + Section(2, "Error"),
         {"b"},
         0},
        {"a name longer than the buffer",
         "[NUM_PRIZES]\r\nNUM=1\r\n[Prize0]\r\nName=" + std::string(200, 'n') + "\r\n",
         {std::string(127, 'n')},
         0},
        {"no sections at all", "NUM=3\r\nName=x\r\n", {}, 0},
        {"binary noise", std::string("\0[\xff]\r\n=\0\0", 9), {}, 0},
    };
    for (const Case& c : cases)
    {
        const std::string path = dir.WriteFile("list.ini", c.file);
        // Starts at a value that no case expects, so a read that leaves it untouched fails the
        // check.
        int32_t current = 99;
        const std::vector<CPrizeRecord> prizes = ReadPrizeList(path.c_str(), current);
        std::vector<std::string> names;
        for (const CPrizeRecord& prize : prizes)
            names.push_back(prize.m_name);
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(current, c.current) << c.what;
    }
    // A missing file gives an empty list and also resets the index, here from 5 to 0.
    int32_t current = 5;
    EXPECT_TRUE(ReadPrizeList((dir / "missing.ini").c_str(), current).empty());
    EXPECT_EQ(current, 0);
}

// The parts are stored in bytes, so a plain cast would turn 256 into 0, 300 into 44 and -1 into
// 255. The read has to clamp before narrowing, including for 99999999999, which doesn't fit 32
// bits either.
TEST(PrizeListFiles, TimePartsOutsideTheirRangeReadAsTheNearerEnd)
{
    test::TempDir dir;
    const std::string path = dir.WriteFile(
        "list.ini", "[NUM_PRIZES]\r\nNUM=1\r\n[Prize0]\r\nName=x\r\nGameType=1\r\nMinDays=-1\r\nMinHours=256\r\n"
                    "MinMinutes=300\r\nMinSeconds=255\r\nMaxDays=99999999999\r\nMaxHours=-300\r\n");
    int32_t current = 0;
    const std::vector<CPrizeRecord> prizes = ReadPrizeList(path.c_str(), current);
    ASSERT_EQ(prizes.size(), 1u);
    EXPECT_EQ(prizes[0].m_minTime[TIME_DAYS], 0);
    EXPECT_EQ(prizes[0].m_minTime[TIME_HOURS], 255);
    EXPECT_EQ(prizes[0].m_minTime[TIME_MINUTES], 255);
    EXPECT_EQ(prizes[0].m_minTime[TIME_SECONDS], 255);
    EXPECT_EQ(prizes[0].m_maxTime[TIME_DAYS], 255);
    EXPECT_EQ(prizes[0].m_maxTime[TIME_HOURS], 0);
}

// The count in the file is only a claim: the read stops after 1000 sections and logs that it did.
// Section 0 is the single one present, so one prize comes back.
TEST(PrizeListFiles, AnAbsurdCountReadsOnlyTheLongestListKept)
{
    test::TempDir dir;
    const std::string path =
        dir.WriteFile("list.ini", "[NUM_PRIZES]\r\nNUM=2147483647\r\n" + Section(0, "a"));
    test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    int32_t current = 0;
    const std::vector<CPrizeRecord> prizes = ReadPrizeList(path.c_str(), current);
    ASSERT_EQ(prizes.size(), 1u);
    EXPECT_TRUE(log.Contains("only the first 1000 are read"));
    // A generous limit, meant to catch a loop that follows the claimed two billion sections rather
    // than to measure speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// Saves two prizes over a list of three. The values change where their keys stand, the count drops
// to 2, and the old third section stays in the file with its foreign key Own. It is harmless on
// the next read, which goes by the count.
TEST(PrizeListFiles, WritingReplacesKeysInPlaceKeepsStaleSectionsAndReadsBack)
{
    test::TempDir dir;
    const std::string path = dir.WriteFile(
        "list.ini", "[LAST_PRIZE_PLAYED]\r\nPrizeNum=2\r\n[NUM_PRIZES]\r\nNUM=3\r\n" + Section(0, "old") +
                        Section(1, "b") + "[Prize2]\r\nName=stale\r\nOwn=kept\r\n");
    std::vector<CPrizeRecord> prizes = {Quantity("Jellybeans", 1, 52, 2), Duration("Foot rub", 0, 3600, 0)};
    // Puts the largest byte value through the file and back, and makes this prize run from a long
    // time down to a short one.
    prizes[1].m_minTime[TIME_DAYS] = 255;
    ASSERT_TRUE(WritePrizeList(path.c_str(), prizes, 1));
    const std::string expected =
        "[LAST_PRIZE_PLAYED]\r\nPrizeNum=1\r\n[NUM_PRIZES]\r\nNUM=2\r\n" +
        Section(0, "Jellybeans", "1.000000", "52.000000", 2) +
        "[Prize1]\r\nName=Foot rub\r\nMinAmount=1.000000\r\nMaxAmount=26.000000\r\nCurve=0\r\nGameType=1\r\n"
        "MinSeconds=0\r\nMinMinutes=0\r\nMinHours=0\r\nMinDays=255\r\nMaxSeconds=0\r\nMaxMinutes="
        "0\r\nMaxHours=1\r\n"
        "MaxDays=0\r\n[Prize2]\r\nName=stale\r\nOwn=kept\r\n";
    // Compares the whole file, so a moved key, a changed line end or a lost stale section fails
    // here.
    EXPECT_EQ(dir.ReadFile("list.ini"), expected);

    int32_t current = 0;
    const std::vector<CPrizeRecord> read = ReadPrizeList(path.c_str(), current);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(current, 1);
    // Equal case texts cover the name, the curve and the amounts or times together, without
    // comparing the records field by field.
    EXPECT_EQ(ComputePrizeCaseTexts(read[0]), ComputePrizeCaseTexts(prizes[0]));
    EXPECT_EQ(ComputePrizeCaseTexts(read[1]), ComputePrizeCaseTexts(prizes[1]));
    EXPECT_EQ(read[1].m_minTime[TIME_DAYS], 255);

    // configparser lowercases key names, hence 'num' and 'maxamount'. By default it also raises an
    // error on a repeated section or key, so a save that appended duplicates instead of replacing
    // them would make the script exit with a failure.
    const std::string script = dir.WriteFile(
        "check.py",
        "import configparser, sys\n"
        "c = configparser.ConfigParser()\n"
        "c.read(sys.argv[1])\n"
        "n = int(c['NUM_PRIZES']['num'])\n"
        "open(sys.argv[2], 'w').write(','.join(c['Prize%d' % i]['name'] + ':' + c['Prize%d' % i]['maxamount']"
        " for i in range(n)))\n");
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + path + "' '" + (dir / "out.txt") + "'").c_str()), 0)
        << "python3 is missing (./test installs it)";
    EXPECT_EQ(dir.ReadFile("out.txt"), "Jellybeans:52.000000,Foot rub:26.000000");
}

// The files opened inside the watched folder, counted by a wrapper in front of the C library's open,
// which also refuses to write inside a folder the program's tests treat as read-only.
std::string g_watchedFolder;
// Raised by the open wrapper below while g_watchedFolder is set. Tests reset it before each step
// they measure.
int g_listOpens = 0;

} // namespace

// Stands outside the unnamed namespace with C linkage, so that calls to the symbol `open` in the
// program reach it. File access that gets to the kernel by another function is neither counted nor
// refused here.
extern "C" int open(const char* path, int flags, ...)
{
    // RTLD_NEXT finds the definition after this one; a plain lookup could return this function and
    // recurse without end. The static makes the lookup happen once.
    static auto real = reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    if (test::readonly::RefusesOpen(path, flags))
    {
        // Fails the way a read-only file system does: errno is set and -1 returned. A refused open
        // returns before the counter, so it isn't counted.
        errno = EROFS;
        return -1;
    }
    const size_t folder = g_watchedFolder.size();
    // The slash after the prefix keeps a folder such as /tmp/ab from counting as /tmp/a. Reading
    // path[folder] stays within the string, since an equal prefix means it is at worst the closing
    // NUL. An empty folder turns counting off.
    if (folder != 0 && std::strncmp(path, g_watchedFolder.c_str(), folder) == 0 && path[folder] == '/')
        ++g_listOpens;
    return real(path, flags, mode);
}

namespace
{

// A long list costs one read of its file and, to save it, one more read and one write, however many
// keys it holds; junk after the count is read past once.
TEST(PrizeListFiles, ALongListIsReadOnceAndWrittenOnce)
{
    test::TempDir dir;
    std::string text = "[LAST_PRIZE_PLAYED]\r\nPrizeNum=999\r\n[NUM_PRIZES]\r\nNUM=1000\r\n";
    // Built in the writer's own format, so that reading and saving it again must reproduce the
    // file byte for byte.
    for (int32_t i = 0; i < PRIZE_LIST_MAX; ++i)
        text += Section(i, ("p" + std::to_string(i)).c_str());
    const std::string path = dir.WriteFile("list.ini", text);
    std::string junk = "[NUM_PRIZES]\r\nNUM=1000\r\n";
    // At least 4 MiB of lines without a key, with a count that announces 1000 sections: a reader
    // that went back to the file for each section would show up in the count of opens.
    while (junk.size() < 4u * 1024u * 1024u)
        junk += "junk line without a key of any sort\r\n";
    const std::string junkPath = dir.WriteFile("junk.ini", junk);

    // Set only after both files are written, so preparing them isn't counted.
    g_watchedFolder = dir.Path();
    g_listOpens = 0;
    int32_t current = 0;
    std::vector<CPrizeRecord> prizes = ReadPrizeList(path.c_str(), current);
    const int readOpens = g_listOpens;
    g_listOpens = 0;
    const bool written = WritePrizeList(path.c_str(), prizes, current);
    const int writeOpens = g_listOpens;
    g_listOpens = 0;
    const std::vector<CPrizeRecord> fromJunk = ReadPrizeList(junkPath.c_str(), current);
    const int junkOpens = g_listOpens;
    // The counts are kept in locals and the watch is ended before the first ASSERT. A failed
    // ASSERT leaves the test at once and would otherwise leave the folder watched, and the
    // ReadFile below would be counted too.
    g_watchedFolder.clear();

    ASSERT_EQ(prizes.size(), size_t(PRIZE_LIST_MAX));
    EXPECT_EQ(prizes[999].m_name, "p999");
    EXPECT_EQ(readOpens, 1);
    EXPECT_TRUE(written);
    // One open reads the existing text, whose other keys must survive, and one writes the result.
    EXPECT_EQ(writeOpens, 2);
    EXPECT_EQ(dir.ReadFile("list.ini"), text);
    EXPECT_TRUE(fromJunk.empty());
    EXPECT_EQ(junkOpens, 1);
}

TEST(PrizeListFiles, AFailedWriteKeepsTheOldList)
{
    test::TempDir dir;
    const std::string old = "[NUM_PRIZES]\r\nNUM=1\r\n" + Section(0, "kept");
    const std::string path = dir.WriteFile("list.ini", old);
    // A save first writes to this name beside the list. A directory in its place makes that fail
    // even for a user whom file permissions wouldn't stop.
    std::filesystem::create_directory(dir / "list.ini.writing");
    EXPECT_FALSE(WritePrizeList(path.c_str(), {Quantity("new", 1, 2, 0)}, 0));
    EXPECT_EQ(dir.ReadFile("list.ini"), old);
}

// ---------------------------------------------------------------------------------------------
// The screen

class PrizeListEditorTest : public ::testing::Test
{
protected:
    // Marks the editor as already visited, so opening it copies no lists and a test starts without
    // any unless it writes one. Settings are held by pointer, so m_settings must live as long as
    // they are in use.
    void SetUp() override
    {
        m_settings.m_durationPrizesVisited = 1;
        SetSettings(&m_settings);
    }
    // Runs before the fixture's members are destroyed, so the global pointer is cleared while the
    // settings still exist.
    void TearDown() override { SetSettings(nullptr); }

    CKWBWorld& World() { return m_world.World(); }
    std::string ListPath(bool bDuration) const
    {
        return m_world.UserData() + (bDuration ? "DurationSets.ini" : "AmountSets.ini");
    }
    // The flag has to be set before AddLayer, because the screen loads its list and fills its
    // fields as it is added. The screen then belongs to the world: tests don't delete it but call
    // RequestDestroy and tick.
    CDurationPrizes* Open(bool bDuration)
    {
        auto* screen = new CDurationPrizes();
        screen->m_durationFlag = bDuration ? 1 : 0;
        World().AddLayer(screen);
        return screen;
    }
    // Adds a tick to the press, so that its effects, such as a new screen or a changed group, are
    // there when the caller checks them.
    bool Press(CGameActionLayer* layer, const char* id)
    {
        const bool pressed = test::PopupTestWorld::Press(layer, id);
        m_world.Tick();
        return pressed;
    }
    static std::string Text(const C3DUITextField* field) { return FieldFirstLine(field); }
    // Replaces the text in one go, past the key handling. Limits on the text then show only after
    // a tick, when the screen itself cuts it.
    static void SetText(C3DUITextField* field, const std::string& text)
    {
        field->ClearLines();
        field->AppendText(text.c_str(), true);
    }
    // Sends one input event per character, with a key number in m_x and the character in m_y: 'x'
    // gives 88 and 120, '-' gives 189 and 45. This path goes through the field's own filter,
    // unlike SetText.
    static void Type(C3DUITextField* field, const std::string& keys)
    {
        for (char c : keys)
        {
            CInputEvent event;
            event.m_code = 0;
            // The cast matters because std::toupper is undefined for a negative char.
            event.m_x = float(c == '-' ? 189 : c == '.' ? 190 : std::toupper(static_cast<unsigned char>(c)));
            event.m_y = float(static_cast<unsigned char>(c));
            field->HandleInput(event);
        }
    }
    // A missing element yields -1, so a comparison with a state fails in the test instead of
    // dereferencing null.
    static int32_t State(C3DUIElement* element) { return element ? element->GetState() : -1; }
    template <class T> T* FindLayer()
    {
        // Skips layers that are closing, so a screen on its way out isn't taken for the new one.
        for (CGameActionLayer* layer : World().GetLayers())
            if (auto* found = dynamic_cast<T*>(layer); found && !layer->IsClosing())
                return found;
        return nullptr;
    }

    // Declared before m_world and so destroyed after it.
    CGameSettings m_settings;
    test::PopupTestWorld m_world;
};

// Only the quantity list exists beforehand. Opening that one screen must still fetch the shipped
// duration list and leave the player's quantity list alone.
TEST_F(PrizeListEditorTest, TheFirstVisitCopiesTheListsOnceAndNeverOverwrites)
{
    m_settings.m_durationPrizesVisited = 0;
    // std::ofstream creates no folders, so without this the list would silently not be written.
    std::filesystem::create_directories(m_world.UserData());
    const std::string mine = "[NUM_PRIZES]\r\nNUM=1\r\n" + Section(0, "Mine");
    std::ofstream(ListPath(false), std::ios::binary) << mine;
    CDurationPrizes* screen = Open(false);
    EXPECT_EQ(m_settings.m_durationPrizesVisited, 1);
    EXPECT_EQ(m_world.Folder().ReadFile("Documents/My Games/Dovrenkal Games/Zentaro/data/DurationSets.ini"),
              m_world.Folder().ReadFile("data/DurationSets.ini"));
    ASSERT_EQ(screen->m_prizes.size(), 1u);
    EXPECT_EQ(screen->m_prizes[0].m_name, "Mine");
}

// With no list file, each kind starts with two prizes. The arrows hide at the ends of the list,
// and neither of the two offers deletion.
TEST_F(PrizeListEditorTest, AnEmptyListShowsTheBuiltInPrizes)
{
    for (bool bDuration : {false, true})
    {
        CDurationPrizes* screen = Open(bDuration);
        ASSERT_EQ(screen->m_prizes.size(), 2u);
        const char* first = bDuration ? "Foot rub" : "Jellybeans";
        const char* second = bDuration ? "Treadmill" : "Sit-ups";
        EXPECT_EQ(Text(screen->m_nameField), first);
        EXPECT_EQ(Text(screen->m_caseFields[25]), bDuration ? "Foot rub - 01:00:00" : "52 Jellybeans");
        EXPECT_EQ(screen->m_caseFields[25]->m_justification, TEXT_JUSTIFY_CENTERED);
        EXPECT_EQ(State(screen->m_leftArrow), UI_STATE_HIDDEN);
        EXPECT_EQ(State(screen->m_rightArrow), UI_STATE_NORMAL);
        EXPECT_EQ(State(screen->m_deletePrizeButton), UI_STATE_HIDDEN);
        ASSERT_TRUE(Press(screen, "BUT_ARROW_R"));
        EXPECT_EQ(Text(screen->m_nameField), second);
        EXPECT_EQ(Text(screen->m_caseFields[0]), bDuration ? "Treadmill - 02:00:00" : "99 Sit-ups");
        EXPECT_EQ(State(screen->m_rightArrow), UI_STATE_HIDDEN);
        EXPECT_EQ(State(screen->m_deletePrizeButton), UI_STATE_HIDDEN);
        // Back writes the list, with the prize shown last.
        ASSERT_TRUE(Press(screen, "BUT_BACK"));
        // Reads the file back from disk, which shows that the built-in prizes are saved like the
        // player's own and that the index of the second one was kept.
        int32_t current = 0;
        const std::vector<CPrizeRecord> saved = ReadPrizeList(ListPath(bDuration).c_str(), current);
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[1].m_name, second);
        EXPECT_EQ(current, 1);
        EXPECT_NE(FindLayer<CCustomGames>(), nullptr);
    }
}

// Walks one prize through its life: the panel opens with the shown prize's amounts, edits reach
// m_edit on the next tick, Create appends the result and makes it current, and Delete steps back
// to the prize before it.
TEST_F(PrizeListEditorTest, APrizeIsCreatedFromTheShownOneAndDeletedAgain)
{
    CDurationPrizes* screen = Open(false);
    ASSERT_TRUE(Press(screen, "BUT_CreatePrize"));
    EXPECT_EQ(screen->m_createMode, 1);
    EXPECT_EQ(State(screen->m_prizesGroup), UI_STATE_HIDDEN);
    EXPECT_EQ(State(screen->m_durationGroup), UI_STATE_NORMAL);
    EXPECT_EQ(State(screen->m_createButton), UI_STATE_NORMAL);
    EXPECT_EQ(State(screen->m_acceptButton), UI_STATE_HIDDEN);
    EXPECT_EQ(Text(screen->m_nameEntryField), "Enter Prize");
    const CAnimationSequence* opening = screen->m_nameEntryNode->GetNode()->m_animState.GetPrimarySequence();
    ASSERT_NE(opening, nullptr);
    EXPECT_STREQ(opening->m_name, "prize");
    EXPECT_EQ(Text(screen->m_amountMaxField), "52");
    // The fields are read into m_edit during a tick, and the case texts follow from there, so
    // checks on either need one first.
    m_world.Tick();
    EXPECT_EQ(screen->m_edit.m_name, "Enter Prize");
    EXPECT_EQ(Text(screen->m_caseFields[0]), "1 Enter Prize");

    // The name: 12 characters at most.
    SetText(screen->m_nameEntryField, "Chocolate bars");
    m_world.Tick();
    EXPECT_EQ(screen->m_edit.m_name, "Chocolate ba");
    // Amounts: letters refused, 7 characters, read while edited, "0" once left empty.
    C3DUITextField* maximum = screen->m_amountMaxField;
    // The selected state marks the box as being edited. While it lasts, an empty text is left
    // alone so that the player can retype; the "0" appears on the tick after the box is left.
    maximum->SetState(UI_STATE_SELECTED);
    SetText(maximum, "");
    Type(maximum, "1a2b0x");
    m_world.Tick();
    EXPECT_EQ(Text(maximum), "120");
    EXPECT_EQ(screen->m_edit.m_maxAmount, 120.0);
    EXPECT_EQ(Text(screen->m_caseFields[25]), "120 Chocolate ba");
    // The box already holds "120", so only four of these six digits fit its limit: "1201234".
    Type(maximum, "123456");
    m_world.Tick();
    EXPECT_EQ(Text(maximum), "1201234");
    SetText(maximum, "");
    m_world.Tick();
    EXPECT_EQ(Text(maximum), "");
    maximum->SetState(UI_STATE_NORMAL);
    m_world.Tick();
    EXPECT_EQ(Text(maximum), "0");
    // A curve chosen in the radio group takes over.
    auto* curves = test::PopupTestWorld::Find<C3DUIButtonGroup>(screen, "butg_Checkboxes");
    ASSERT_NE(curves, nullptr);
    curves->SelectButton("CheckBox01", false);
    m_world.Tick();
    EXPECT_EQ(screen->m_edit.m_curve, 0);

    ASSERT_TRUE(Press(screen, "BUT_CREATE"));
    EXPECT_EQ(screen->m_createMode, 0);
    ASSERT_EQ(screen->m_prizes.size(), 3u);
    EXPECT_EQ(screen->m_currentPrize, 2);
    EXPECT_EQ(Text(screen->m_nameField), "Chocolate ba");
    EXPECT_EQ(screen->m_prizes[2].m_curve, 0);
    // The minimum wasn't touched in the panel, so it is still the 1 of the Jellybeans the new
    // prize started from.
    EXPECT_EQ(screen->m_prizes[2].m_minAmount, 1.0);
    EXPECT_EQ(State(screen->m_deletePrizeButton), UI_STATE_NORMAL);
    EXPECT_EQ(State(screen->m_prizesGroup), UI_STATE_NORMAL);

    ASSERT_TRUE(Press(screen, "BUT_DeletePrize"));
    ASSERT_EQ(screen->m_prizes.size(), 2u);
    EXPECT_EQ(screen->m_currentPrize, 1);
    EXPECT_EQ(Text(screen->m_nameField), "Sit-ups");
    EXPECT_EQ(State(screen->m_deletePrizeButton), UI_STATE_HIDDEN);
    // The button hides on the first two; the first is never deleted.
    screen->StepPrize(-1);
    EXPECT_EQ(State(screen->m_deletePrizeButton), UI_STATE_HIDDEN);
    // Calls the method directly, past the hidden button: the refusal must be in DeletePrize itself
    // and not rest on the button's state.
    screen->DeletePrize();
    EXPECT_EQ(screen->m_prizes.size(), 2u);
}

// The buttons a player sees in the container: shown themselves, in no hidden group.
void CollectShownButtons(CBaseUIContainer& container, std::vector<std::string>& ids)
{
    for (int32_t i = 0; i < container.GetElementCount(); ++i)
    {
        C3DUIElement* element = container.GetElementAt(i);
        if (!element || element->GetState() == UI_STATE_HIDDEN)
            continue;
        if (dynamic_cast<C3DUIButton*>(element))
            ids.push_back(element->m_id);
        if (auto* inner = dynamic_cast<CBaseUIContainer*>(element))
            CollectShownButtons(*inner, ids);
    }
}

// The new prize's panel offers its three curves and nothing that looks like a fourth; the list's
// delete button is hidden while a prize is created, for both kinds.
TEST_F(PrizeListEditorTest, CreatingAPrizeShowsThreeCurvesAndNoDeleteButton)
{
    for (bool bDuration : {false, true})
    {
        SCOPED_TRACE(bDuration);
        CDurationPrizes* screen = Open(bDuration);
        ASSERT_TRUE(Press(screen, "BUT_CreatePrize"));
        m_world.Tick();
        ASSERT_NE(screen->m_deletePrizeButton, nullptr);
        EXPECT_EQ(State(screen->m_deletePrizeButton), UI_STATE_HIDDEN);
        ASSERT_NE(screen->m_durationGroup, nullptr);
        std::vector<std::string> shown;
        // The group serves both kinds of prize in spite of its name, so the same three ids are
        // expected in both passes.
        CollectShownButtons(*screen->m_durationGroup, shown);
        EXPECT_EQ(shown, (std::vector<std::string>{"CheckBox01", "CheckBox02", "CheckBox03"}));
        // Removes the screen before the next pass opens another one.
        screen->RequestDestroy();
        m_world.Tick();
    }
}

// Time parts take two characters, 0 to 99: while a box is edited it is cut to two characters and
// what is no number counts as the nearer end (never a wrapped byte); once the box is left it shows
// that value; an empty box shows "0".
TEST_F(PrizeListEditorTest, TimePartsTakeTwoDigitsAndNeverWrap)
{
    CDurationPrizes* screen = Open(true);
    ASSERT_TRUE(Press(screen, "BUT_CreatePrize"));
    EXPECT_EQ(State(screen->m_amountMinField), UI_STATE_HIDDEN);
    EXPECT_EQ(State(screen->m_timeMinGroup), UI_STATE_NORMAL);
    // The fields hold the four parts of the minimum first and those of the maximum from index 4,
    // both in the order of the TIME_ constants. The 1 is the hour of the built-in Foot rub.
    EXPECT_EQ(Text(screen->m_timeFields[4 + TIME_HOURS]), "1");
    C3DUITextField* minutes = screen->m_timeFields[TIME_MINUTES];
    minutes->SetState(UI_STATE_SELECTED);
    SetText(minutes, "");
    Type(minutes, "3x0");
    m_world.Tick();
    EXPECT_EQ(Text(minutes), "30");
    EXPECT_EQ(screen->m_edit.m_minTime[TIME_MINUTES], 30);
    EXPECT_EQ(Text(screen->m_caseFields[0]), "Enter Prize - 30:00");
    struct Case
    {
        const char* typed;
        const char* shownWhileEdited;
        uint8_t value;
        const char* shownWhenLeft;
    };
    // The cut comes before the reading: "255" becomes "25" and counts as 25, not as a clamped 99.
    // Minutes aren't held to 59, so 99 stays. Leaving the box turns "1." into "1" but keeps "01"
    // as typed.
    const Case cases[] = {
        {"-1", "-1", 0, "0"},  {"99", "99", 99, "99"}, {"255", "25", 25, "25"}, {"99999999999", "99", 99, "99"},
        {"1.9", "1.", 1, "1"}, {"012", "01", 1, "01"}, {"", "", 0, "0"},        {"-", "-", 0, "0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        minutes->SetState(UI_STATE_SELECTED);
        // SetText puts in the whole text at once, so the cut to two characters is the work of the
        // tick and not of the key filter.
        SetText(minutes, c.typed);
        m_world.Tick();
        EXPECT_EQ(Text(minutes), c.shownWhileEdited);
        EXPECT_EQ(screen->m_edit.m_minTime[TIME_MINUTES], c.value);
        minutes->SetState(UI_STATE_NORMAL);
        m_world.Tick();
        EXPECT_EQ(Text(minutes), c.shownWhenLeft);
        EXPECT_EQ(screen->m_edit.m_minTime[TIME_MINUTES], c.value);
    }
}

// The custom prizes are indexed by case position, so entry 0 holds the minimum's text and entry 25
// the maximum's.
TEST_F(PrizeListEditorTest, AcceptGivesTheCaseTextsToTheWorld)
{
    for (bool bDuration : {false, true})
    {
        CDurationPrizes* screen = Open(bDuration);
        ASSERT_TRUE(Press(screen, "BUT_ACCEPT"));
        const std::vector<CPrizeEntry>& labels = World().GetCustomPrizes();
        EXPECT_EQ(labels[0].m_label, bDuration ? "Foot rub - 00:00" : "1 Jellybeans");
        EXPECT_EQ(labels[25].m_label, bDuration ? "Foot rub - 01:00:00" : "52 Jellybeans");
        CGuestSetup* setup = FindLayer<CGuestSetup>();
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(setup->m_gameMode, bDuration ? GAME_MODE_DURATION_PRIZE : GAME_MODE_QUANTITY_PRIZE);
        // Closes the guest setup so that the second pass finds its own and not this one, whose
        // game mode would be wrong.
        setup->RequestDestroy();
        m_world.Tick();
        // No list existed before and none was copied, so the file can only come from the save on
        // Accept.
        EXPECT_TRUE(std::filesystem::exists(ListPath(bDuration)));
    }
}

// Accept and Back save the list; a list that cannot be written (the name the save writes beside
// it is taken) says "Unable to save." over the screen that follows, and keeps the old file.
TEST_F(PrizeListEditorTest, ASaveThatFailsSaysUnableToSaveOverTheNextScreen)
{
    std::filesystem::create_directories(m_world.UserData());
    const std::string old = "[NUM_PRIZES]\r\nNUM=1\r\n" + Section(0, "Old");
    for (const char* button : {"BUT_ACCEPT", "BUT_BACK"})
        for (bool bBlocked : {false, true})
        {
            SCOPED_TRACE(std::string(button) + (bBlocked ? " blocked" : " writable"));
            // Restores the same list for each of the four passes, since a successful one has
            // rewritten it.
            std::ofstream(ListPath(false), std::ios::binary | std::ios::trunc) << old;
            if (bBlocked)
                std::filesystem::create_directory(ListPath(false) + ".writing");
            CDurationPrizes* screen = Open(false);
            ASSERT_TRUE(Press(screen, button));
            CMessagePopup* message = FindLayer<CMessagePopup>();
            if (bBlocked)
            {
                ASSERT_NE(message, nullptr);
                EXPECT_EQ(message->m_message, "Unable to save.");
                // The last layer in the list is the topmost, so the message must have been added
                // after the screen that follows.
                EXPECT_EQ(World().GetLayers().back(), message) << "over the next screen";
                EXPECT_EQ(m_world.Folder().ReadFile("Documents/My Games/Dovrenkal Games/Zentaro/data/AmountSets.ini"),
                          old);
            }
            else
                EXPECT_EQ(message, nullptr);
            // The popup, the next screen and the blocking directory must all be gone before the
            // next pass. A leftover message would be found by its FindLayer, and a leftover
            // directory would block the pass that expects a successful save.
            World().CloseAllPopups();
            for (CGameActionLayer* layer : World().GetLayers())
                if (dynamic_cast<CGuestSetup*>(layer) || dynamic_cast<CCustomGames*>(layer))
                    layer->RequestDestroy();
            m_world.Tick();
            // Does nothing when the directory wasn't made, so both kinds of pass can share it.
            std::filesystem::remove_all(ListPath(false) + ".writing");
        }
}

// The duration file holds a prize of type 0, and showing it switches the screen's flag to
// quantity. The save must therefore go by the file the list was read from: choosing by the flag at
// that moment would replace the player's amounts with "Odd one".
TEST_F(PrizeListEditorTest, APrizeOfTheOtherKindNeverSendsTheListToTheOtherFile)
{
    std::filesystem::create_directories(m_world.UserData());
    const std::string amounts = "[NUM_PRIZES]\r\nNUM=1\r\n" + Section(0, "Quantity kept");
    std::ofstream(ListPath(false), std::ios::binary) << amounts;
    std::ofstream(ListPath(true), std::ios::binary)
        << "[NUM_PRIZES]\r\nNUM=1\r\n" + Section(0, "Odd one", "1", "5", 2, 0);
    CDurationPrizes* screen = Open(true);
    EXPECT_EQ(screen->m_durationFlag, 0);
    ASSERT_TRUE(Press(screen, "BUT_BACK"));
    // A byte comparison, so even a save that only reformatted the other list would fail here.
    EXPECT_EQ(m_world.Folder().ReadFile("Documents/My Games/Dovrenkal Games/Zentaro/data/AmountSets.ini"),
              amounts);
    int32_t current = 0;
    ASSERT_EQ(ReadPrizeList(ListPath(true).c_str(), current).size(), 1u);
}

} // namespace
