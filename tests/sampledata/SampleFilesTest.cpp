// The generated text files as the game reads them with its INI reader: the display size, the four
// built-in prize sets, the quantity and duration prizes and the guests' responses.
#include "SampleDataTestSupport.h"

#include "core/IniFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace
{

// Makes the game's folder the working folder for the length of each test, so the tests can name
// files by the relative paths "data/...".
class SampleFilesTest : public ::testing::Test
{
protected:
    SampleFilesTest() : m_folder(test::SampleDataFolder()) {}

    static std::string Ini(const char* file, const char* section, const char* key)
    {
        // The default is the empty string, so a key that is not there reads as "" while the call
        // still returns 1; the check for "prize27" below counts on that.
        char value[128] = {};
        EXPECT_EQ(GetIniString(section, key, "", value, sizeof(value), file), 1) << file;
        return value;
    }
    // Every line of the file ends in CR LF.
    static void ExpectCrLf(const char* file)
    {
        const std::string bytes = test::ReadBytes(test::SampleDataFolder() + "/" + file);
        // back() needs at least one byte. The assertion leaves only this helper, and the calling
        // test goes on.
        ASSERT_FALSE(bytes.empty()) << file;
        EXPECT_EQ(bytes.back(), '\n') << file;
        // Together with the check of the last byte, this means the final line is ended too, and no
        // line feed stands without a carriage return before it.
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            if (bytes[i] == '\n')
            {
                ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << file << " at " << i;
            }
        }
    }

    test::ScopedCurrentFolder m_folder;
};

TEST_F(SampleFilesTest, TheDisplayIs800By600)
{
    EXPECT_EQ(Ini("data/Rez.ini", "VideoResolution", "Width"), "800");
    EXPECT_EQ(Ini("data/Rez.ini", "VideoResolution", "Height"), "600");
    ExpectCrLf("data/Rez.ini");
}

TEST_F(SampleFilesTest, TheFourBuiltInSetsHold26ShortPrizesWithoutBrackets)
{
    const struct
    {
        const char* file;
        const char* name;
    } sets[] = {{"data/sets/A_Chores.ini", "Chores"},
                {"data/sets/B_Couples.ini", "Couples"},
                {"data/sets/D_Parent to child.ini", "Parent to child"},
                {"data/sets/E_New Parents.ini", "New Parents"}};
    for (const auto& set : sets)
    {
        SCOPED_TRACE(set.file);
        EXPECT_EQ(Ini(set.file, "SetName", "SetName"), set.name);
        // The longest name, "Parent to child", has exactly 15 characters and just fits.
        EXPECT_LE(std::string(set.name).size(), 15u);
        // A set drops duplicates, so its size reaches 26 only when all the prizes differ.
        std::set<std::string> prizes;
        for (int32_t i = 1; i <= 26; ++i)
        {
            const std::string prize = Ini(set.file, "Prizes", ("prize" + std::to_string(i)).c_str());
            EXPECT_FALSE(prize.empty()) << i;
            EXPECT_LE(prize.size(), 22u) << prize;
            EXPECT_EQ(prize.find_first_of("[]"), std::string::npos) << prize;
            EXPECT_NE(prize, "Click to change");
            prizes.insert(prize);
        }
        EXPECT_EQ(prizes.size(), 26u);
        // The numbering starts at 1 and stops at 26; a further prize would show up here.
        EXPECT_EQ(Ini(set.file, "Prizes", "prize27"), "");
        ExpectCrLf(set.file);
    }
}

TEST_F(SampleFilesTest, QuantityAndDurationPrizesUseAllThreeCurves)
{
    for (const char* file : {"data/AmountSets.ini", "data/DurationSets.ini"})
    {
        SCOPED_TRACE(file);
        // The file name decides which rules apply: GameType "1" and a span of time for durations,
        // GameType "0" and a span of amounts for quantities.
        const bool bDuration = std::string(file).find("Duration") != std::string::npos;
        EXPECT_EQ(Ini(file, "LAST_PRIZE_PLAYED", "PrizeNum"), "0");
        const int32_t count = std::atoi(Ini(file, "NUM_PRIZES", "NUM").c_str());
        // With exactly three prizes, the comparison with the set {0, 1, 2} after the loop means
        // that each curve is used once.
        ASSERT_EQ(count, 3);
        std::set<int32_t> curves;
        for (int32_t i = 0; i < count; ++i)
        {
            // Prize sections count from 0, unlike the keys "prize1" to "prize26" of the built-in
            // sets.
            const std::string section = "Prize" + std::to_string(i);
            const std::string name = Ini(file, section.c_str(), "Name");
            EXPECT_FALSE(name.empty());
            EXPECT_NE(name, "Error");
            EXPECT_LE(name.size(), 12u);
            EXPECT_EQ(Ini(file, section.c_str(), "GameType"), bDuration ? "1" : "0");
            curves.insert(std::atoi(Ini(file, section.c_str(), "Curve").c_str()));
            // Index 0 collects the minimum and index 1 the maximum, each as a total in seconds.
            // MinMinutes 2 and MinSeconds 30 give 2 * 60 + 30 = 150.
            int32_t seconds[2] = {0, 0};
            const char* const sides[] = {"Min", "Max"};
            const char* const units[] = {"Seconds", "Minutes", "Hours", "Days"};
            const int32_t scale[] = {1, 60, 3600, 86400};
            for (int32_t side = 0; side < 2; ++side)
                for (int32_t unit = 0; unit < 4; ++unit)
                {
                    // The key is the side and the unit joined, such as "MaxHours". An absent key
                    // reads as "" and atoi makes it 0, so it adds nothing to the total.
                    const int32_t value =
                        std::atoi(Ini(file, section.c_str(), (std::string(sides[side]) + units[unit]).c_str()).c_str());
                    EXPECT_GE(value, 0);
                    // With each unit at most 255, the largest total is 255 * 90061 = 22965555
                    // seconds, which fits in int32_t.
                    EXPECT_LE(value, 255);
                    seconds[side] += value * scale[unit];
                }
            // A quantity prize spans amounts, a duration prize a length of time.
            if (bDuration)
            {
                EXPECT_NE(seconds[0], seconds[1]);
            }
            else
            {
                // Only a difference is asked for; which of the two amounts is larger is not
                // checked.
                EXPECT_NE(std::atof(Ini(file, section.c_str(), "MinAmount").c_str()),
                          std::atof(Ini(file, section.c_str(), "MaxAmount").c_str()));
            }
        }
        EXPECT_EQ(curves, (std::set<int32_t>{0, 1, 2}));
        ExpectCrLf(file);
    }
}

TEST_F(SampleFilesTest, EveryAdviceSectionHoldsAtLeastThreeMessages)
{
    for (const char* file : {"data/ui/popup/dealboard_helpers/responses.ini",
                             "data/ui/popup/dealboard_helpers/responsesCustom.ini"})
    {
        for (const char* section : {"Agressive", "Neutral", "Passive", "Canine"})
        {
            SCOPED_TRACE(std::string(file) + " " + section);
            // The number of messages stands in a section of its own, such as "NeutralInfo", beside
            // the section "Neutral" that holds them.
            const int32_t count = std::atoi(Ini(file, (std::string(section) + "Info").c_str(), "Num").c_str());
            EXPECT_GE(count, 3);
            std::set<std::string> messages;
            // Messages count from 1 up to and including Num, so a Num larger than the real count
            // fails on an empty message.
            for (int32_t i = 1; i <= count; ++i)
            {
                const std::string message = Ini(file, section, ("Message" + std::to_string(i)).c_str());
                EXPECT_FALSE(message.empty());
                EXPECT_LT(message.size(), 128u);
                messages.insert(message);
            }
            // Equal only when no message repeats within its section.
            EXPECT_EQ(messages.size(), size_t(count));
        }
        ExpectCrLf(file);
    }
    // The custom file must have a text of its own; the first message of one section stands for the
    // whole file.
    EXPECT_NE(Ini("data/ui/popup/dealboard_helpers/responses.ini", "Agressive", "Message1"),
              Ini("data/ui/popup/dealboard_helpers/responsesCustom.ini", "Agressive", "Message1"));
}

TEST_F(SampleFilesTest, TheDejaVuFacesAreInTheFontFolder)
{
    for (const char* face : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                             "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"})
    {
        const std::string bytes = test::ReadBytes(test::SampleDataFolder() + "/data/fonts/" + face);
        // The signature contains zero bytes, so the expected string is built with an explicit
        // length of 4; without it the string would end at its first byte.
        ASSERT_GT(bytes.size(), 4u) << face;
        // A TrueType file begins with version 1.0.
        EXPECT_EQ(bytes.substr(0, 4), std::string("\0\1\0\0", 4)) << face;
    }
}

} // namespace
