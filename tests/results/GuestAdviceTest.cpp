// The guests' advice: the category by personality, round and bias; the draw of the message number
// from a generator seeded with the running logic's address (the test walks its own generator to
// know the lines); the responses file's edge cases; the popup opened by number in a game.
#include "ResultsTestWorld.h"

#include "screens/GuestAdvice.h"
#include "screens/Popups.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <vector>

namespace
{

using test::ResultsTestWorld;
using test::StillShow;

using C = EAdviceCategory;

// The generator as the game's documentation gives it.
uint32_t Step(uint32_t x)
{
    // Unsigned arithmetic wraps modulo 2^32, so the multiplication may overflow freely. From 1 the
    // next state is 1664525 + 1013904223 = 1015568748.
    return x * 1664525u + 1013904223u;
}

// The state after the round's 3r steps, and whether the round leans to neutral.
uint32_t RoundState(uint32_t seed, int32_t r, bool& biased)
{
    // The index r counts rounds from 0, so the first round starts at the seed itself and r = 2
    // starts six steps further on.
    uint32_t x = seed;
    for (int32_t i = 0; i < 3 * r; i++)
        x = Step(x);
    // The low 23 bits become the mantissa of a float whose exponent is that of 1.0, which gives a
    // value in [1, 2). The step is not stored in x: the first message draw in ExpectedMessage
    // takes the same step again and so uses the same number as the bias.
    const uint32_t bits = (Step(x) & 0x007FFFFFu) | 0x3F800000u;
    float value;
    // Copies the bit pattern; an assignment would convert the integer to a float of about the same
    // size instead.
    std::memcpy(&value, &bits, 4);
    // Taking 1 away leaves a fraction in [0, 1). Mantissa 0x200000 gives 0.25 and a biased round,
    // 0x400000 gives 0.5 and an unbiased one.
    biased = value - 1.0f < 0.33f;
    return x;
}

// The (k + 1)-th distinct number of the round's sequence in 1..n.
int32_t ExpectedMessage(uint32_t x, uint32_t n, int32_t k)
{
    // Numbers already drawn are skipped, so the guests of one round get different lines. With n =
    // 3 and states 3, 6, 4 the draws are 1, 1, 2, and k = 1 returns 2. The loop ends only if n is
    // at least k + 1, and n must not be 0.
    std::vector<uint32_t> drawn;
    while (int32_t(drawn.size()) <= k)
    {
        x = Step(x);
        const uint32_t d = x % n + 1;
        if (std::find(drawn.begin(), drawn.end(), d) == drawn.end())
            drawn.push_back(d);
    }
    return int32_t(drawn.back());
}

TEST(GuestAdviceCategory, FollowsPersonalityRoundAndBias)
{
    // Here r counts from 0, so r = 7 is round 8. The bias widens the neutral stretch by one round
    // at each end: personality 1 is neutral for r = 3 to 5 without it and for r = 2 to 6 with it.
    // The cases sit on both sides of these borders.
    struct Case
    {
        int32_t personality;
        int32_t r;
        bool biased;
        C category;
    };
    const Case cases[] = {
        // Aggressive guests turn neutral in round 8 and passive from round 9.
        {0, 0, false, C::Aggressive}, {0, 6, false, C::Aggressive}, {0, 7, false, C::Neutral},
        {0, 8, false, C::Passive}, {0, 5, true, C::Aggressive}, {0, 6, true, C::Neutral},
        {0, 8, true, C::Neutral},
        // Neutral guests: aggressive in rounds 1 to 3, neutral in 4 to 6, passive from 7.
        {1, 2, false, C::Aggressive}, {1, 3, false, C::Neutral}, {1, 5, false, C::Neutral},
        {1, 6, false, C::Passive}, {1, 2, true, C::Neutral}, {1, 6, true, C::Neutral}, {1, 7, true, C::Passive},
        // Passive guests: aggressive in round 1, neutral in 2 and 3, passive from 4.
        {2, 0, false, C::Aggressive}, {2, 1, false, C::Neutral}, {2, 2, false, C::Neutral},
        {2, 3, false, C::Passive}, {2, 0, true, C::Neutral}, {2, 3, true, C::Neutral}, {2, 4, true, C::Passive},
        // The canine guest always barks; unknown personalities are aggressive.
        {3, 0, false, C::Canine}, {3, 8, true, C::Canine}, {4, 8, false, C::Aggressive},
        {-1, 8, true, C::Aggressive},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetAdviceCategory(c.personality, c.r, c.biased), c.category)
            << c.personality << " " << c.r << " " << c.biased;
    }
}

TEST(GuestAdviceCategory, SectionsAreSpelledAsTheFileHasThem)
{
    // Each category has two sections, one with the count and one with the lines. The single g is
    // part of the lookup key and is also what Responses writes, so both sides must change together
    // or the text is no longer found.
    EXPECT_STREQ(GetAdviceCountSection(C::Aggressive), "AgressiveInfo");
    EXPECT_STREQ(GetAdviceMessageSection(C::Aggressive), "Agressive");
    EXPECT_STREQ(GetAdviceCountSection(C::Neutral), "NeutralInfo");
    EXPECT_STREQ(GetAdviceMessageSection(C::Passive), "Passive");
    EXPECT_STREQ(GetAdviceCountSection(C::Canine), "CanineInfo");
    EXPECT_STREQ(GetAdviceMessageSection(C::Canine), "Canine");
}

class GuestAdviceFileTest : public ::testing::Test
{
protected:
    // A responses file in the temporary folder; returns its path.
    std::string Write(const std::string& text)
    {
        // The counter gives each file of a test its own name, so a test can write several and read
        // them all afterwards.
        const std::string path = m_folder.Path() + "/responses" + std::to_string(m_files++) + ".ini";
        // Binary mode keeps the "\r\n" of the texts as written; text mode on Windows would add a
        // second "\r". The unnamed stream closes at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Every section with count messages "<Section> <i>".
    static std::string Responses(int32_t count)
    {
        // Each message carries its section and number, such as "Message2=Neutral 2", so the text
        // alone shows which category and which number were chosen.
        std::string text;
        for (const char* section : {"Agressive", "Neutral", "Passive", "Canine"})
            text += std::string("[") + section + "Info]\r\nNum=" + std::to_string(count) + "\r\n";
        for (const char* section : {"Agressive", "Neutral", "Passive", "Canine"})
        {
            text += std::string("[") + section + "]\r\n";
            for (int32_t i = 1; i <= count; i++)
                text += "Message" + std::to_string(i) + "=" + section + " " + std::to_string(i) + "\r\n";
        }
        return text;
    }

    test::TempDir m_folder;
    int32_t m_files = 0;
};

TEST_F(GuestAdviceFileTest, TheDrawFollowsTheSeedRoundAndGuest)
{
    const std::string path = Write(Responses(7));
    int32_t biasedRounds = 0;
    for (uint32_t seed : {0x12345678u, 0xDEADBEEFu, 0x00000040u, 0x7FFF1230u})
    {
        for (int32_t round = 0; round <= 11; round++)
        {
            // Rounds 0 and 1 both give index 0, and rounds 9, 10 and 11 all give 8. The loop runs
            // from 0 to 11 to cover both ends of this clamp.
            const int32_t r = std::clamp(round - 1, 0, 8);
            bool biased = false;
            // The state and the bias belong to the round and are worked out once; the guest only
            // decides how far along the sequence the number is taken.
            const uint32_t x = RoundState(seed, r, biased);
            biasedRounds += biased ? 1 : 0;
            for (int32_t guest = 0; guest <= 2; guest++)
            {
                SCOPED_TRACE(testing::Message() << seed << " round " << round << " guest " << guest);
                const CAdviceChoice choice = ChooseAdvice(seed, round, 1, guest, path.c_str());
                EXPECT_EQ(choice.m_biased, biased);
                EXPECT_EQ(choice.m_category, GetAdviceCategory(1, r, biased));
                // Seven messages for at most three guests leave enough distinct numbers for the
                // helper's loop to end.
                const int32_t message = ExpectedMessage(x, 7, guest);
                EXPECT_EQ(choice.m_message, message);
                EXPECT_EQ(choice.m_text,
                          std::string(GetAdviceMessageSection(choice.m_category)) + " " + std::to_string(message));
            }
        }
    }
    // If no round were biased, the comparisons above would only ever have seen false.
    EXPECT_GT(biasedRounds, 0) << "the seeds should show the bias at least once";
}

TEST_F(GuestAdviceFileTest, ThreeGuestsGetThreeLinesOfThree)
{
    // Personality 3 keeps the category at canine in each round, so the three guests draw from one
    // section with exactly three lines.
    const std::string path = Write(Responses(3));
    for (uint32_t seed : {1u, 99u, 0xCAFEF00Du})
    {
        for (int32_t round = 1; round <= 10; round++)
        {
            std::set<std::string> lines;
            for (int32_t guest = 0; guest <= 2; guest++)
                lines.insert(ChooseAdvice(seed, round, 3, guest, path.c_str()).m_text);
            EXPECT_EQ(lines.size(), 3u) << seed << " " << round;
            // Together with the set's size of 3, this means that Canine 1, 2 and 3 were each given
            // to one guest.
            EXPECT_EQ(lines.count("Canine 1") + lines.count("Canine 2") + lines.count("Canine 3"), 3u);
        }
    }
}

TEST_F(GuestAdviceFileTest, ShortSectionsStillEnd)
{
    // These guests ask for more distinct numbers than the section holds: guest 1 wants a second of
    // one, guest 2 a third of two. ExpectedMessage would never return here, so only the range and
    // a text that is not empty are checked.
    struct Case
    {
        int32_t count;
        int32_t guest;
    };
    for (const Case c : {Case{1, 1}, Case{1, 2}, Case{2, 2}})
    {
        const std::string path = Write(Responses(c.count));
        for (uint32_t seed : {5u, 77u, 4096u})
        {
            const CAdviceChoice choice = ChooseAdvice(seed, 4, 0, c.guest, path.c_str());
            EXPECT_GE(choice.m_message, 1);
            EXPECT_LE(choice.m_message, c.count);
            EXPECT_FALSE(choice.m_text.empty());
        }
    }
}

TEST_F(GuestAdviceFileTest, MissingPartsGiveNoText)
{
    // The aggressive count of personality 0 in round 1 without bias: pick an unbiased seed.
    uint32_t seed = 1;
    bool biased = true;
    // The comma runs RoundState first, which sets biased, and then tests it. With r = 0 the bias
    // rests on the first step from the seed: seeds 1 and 2 give about 0.07 and 0.26, both biased,
    // and seed 3 gives about 0.46, so the loop stops at 3.
    while (RoundState(seed, 0, biased), biased)
        seed++;
    // A count of 3 keeps the number within 1 to 3, so Message9 is never asked for and the drawn
    // key is absent.
    const std::string missingKey = Write("[AgressiveInfo]\r\nNum=3\r\n[Agressive]\r\nMessage9=Far away\r\n");
    const std::string missingSection = Write("[AgressiveInfo]\r\nNum=3\r\n");
    // The reverse of the two files above: a message is there, but no count section says how many
    // to draw from.
    const std::string noCount = Write("[Agressive]\r\nMessage1=Counted nowhere\r\n");
    const std::string badCount = Write("[AgressiveInfo]\r\nNum=-4\r\n[Agressive]\r\nMessage1=Negative\r\n");
    const std::string missingFile = m_folder.Path() + "/none.ini";
    for (const std::string& path : {missingKey, missingSection, noCount, badCount, missingFile})
    {
        SCOPED_TRACE(path);
        const CAdviceChoice choice = ChooseAdvice(seed, 1, 0, 0, path.c_str());
        // The category comes from personality, round and bias alone, so it is still set when the
        // file has nothing to give.
        EXPECT_EQ(choice.m_category, C::Aggressive);
        EXPECT_EQ(choice.m_text, "");
    }
}

TEST_F(GuestAdviceFileTest, LongLinesKeepTheirFirst127Characters)
{
    // The same line stands in all four sections with a count of 1, so neither the category nor the
    // draw matters, only where the text is cut.
    const std::string line(300, 'x');
    std::string text;
    for (const char* section : {"Agressive", "Neutral", "Passive", "Canine"})
        text += std::string("[") + section + "Info]\r\nNum=1\r\n[" + section + "]\r\nMessage1=" + line + "\r\n";
    const std::string path = Write(text);
    EXPECT_EQ(ChooseAdvice(3, 2, 3, 0, path.c_str()).m_text, line.substr(0, 127));
}

// ---------------------------------------------------------------------------------------------
// The popup in a game

class GuestAdvicePopupTest : public ::testing::Test
{
protected:
    CKWBWorld& World() { return m_world.World(); }

    // The parameter is a reference to an array of exactly HELPER_COUNT records; a list of another
    // length does not compile.
    StillShow* Start(int32_t mode, const CHelperRecord (&guests)[HELPER_COUNT])
    {
        StillShow* logic = m_world.Start<StillShow>(mode);
        if (logic)
            logic->SetHelpers(guests);
        return logic;
    }
    // Opens the guest's popup as the deal board does and reads its line.
    std::string Ask(int32_t guest)
    {
        // The guests' popups have consecutive numbers, so guest 0, 1 or 2 is added to the first.
        World().ShowPopup(POPUP_HELPER_1 + guest, true);
        auto* popup = dynamic_cast<CHelperPopup*>(World().GetCurrentPopup());
        EXPECT_NE(popup, nullptr);
        // The text is copied into its own string before the popup is closed, as the popup may be
        // gone after the tick.
        const std::string text = ResultsTestWorld::FieldText(popup, "textfield_description");
        World().PopupBack();
        m_world.Tick();
        return text;
    }

    ResultsTestWorld m_world;
};

TEST_F(GuestAdvicePopupTest, TheSameGuestGivesTheSameLineInARound)
{
    // The second number of a record is the personality, here 0 for all three, which is what the
    // expected ChooseAdvice call below is given.
    const CHelperRecord guests[HELPER_COUNT] = {{1, 0, 3}, {0, 0, 7}, {1, 0, 12}};
    StillShow* logic = Start(GAME_MODE_TV_SHOW, guests);
    ASSERT_NE(logic, nullptr);
    const std::string responses = "data/ui/popup/dealboard_helpers/responses.ini";
    for (int32_t round : {1, 4, 9})
    {
        SCOPED_TRACE(round);
        logic->SetRound(round);
        std::set<std::string> lines;
        for (int32_t guest = 0; guest < HELPER_COUNT; guest++)
        {
            const std::string line = Ask(guest);
            // Asking again must not move the sequence on: the draw starts afresh from the seed
            // each time. The next check builds that seed from the low 32 bits of the logic's
            // address.
            EXPECT_EQ(Ask(guest), line);
            // The seed is the logic's own address.
            EXPECT_EQ(line, ChooseAdvice(uint32_t(reinterpret_cast<uintptr_t>(logic)), round, 0, guest,
                                         responses.c_str())
                                .m_text);
            EXPECT_FALSE(line.empty());
            lines.insert(line);
        }
        EXPECT_EQ(lines.size(), 3u) << "three guests of one personality, three lines of three";
    }
}

TEST_F(GuestAdvicePopupTest, CustomGamesReadTheirOwnResponses)
{
    // Personality 3 for all guests matches the 3 passed to ChooseAdvice below; the two have to
    // change together.
    const CHelperRecord guests[HELPER_COUNT] = {{1, 3, 0}, {0, 3, 1}, {1, 3, 2}};
    StillShow* logic = Start(GAME_MODE_CUSTOM_PRIZES, guests);
    ASSERT_NE(logic, nullptr);
    logic->SetRound(2);
    const uint32_t seed = GetAdviceSeed(logic);
    for (int32_t guest = 0; guest < HELPER_COUNT; guest++)
    {
        // Seed, round and guest are used as in a television game; only the responses file differs.
        const std::string custom =
            ChooseAdvice(seed, 2, 3, guest, "data/ui/popup/dealboard_helpers/responsesCustom.ini").m_text;
        EXPECT_EQ(Ask(guest), custom);
    }
}

TEST_F(GuestAdvicePopupTest, TheLeaveGameKeyClosesTheAdviceAndStopsThere)
{
    const CHelperRecord guests[HELPER_COUNT] = {{1, 2, 0}, {0, 1, 1}, {1, 0, 2}};
    ASSERT_NE(Start(GAME_MODE_TV_SHOW, guests), nullptr);
    World().ShowPopup(POPUP_HELPER_1 + 1, true);
    auto* popup = dynamic_cast<CHelperPopup*>(World().GetCurrentPopup());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->m_guestIndex, 1);
    EXPECT_TRUE(popup->CapturesInput());
    EXPECT_FALSE(popup->m_clearScreen);
    CInputEvent event = ResultsTestWorld::Action(POPUP_CLOSE_KEY);
    popup->HandleInput(event);
    // A consumed event goes no further, so the same key press does not also act on the game
    // beneath the popup.
    EXPECT_TRUE(event.IsConsumed());
    // The popup is looked for only after a tick, which lets the world carry out the close.
    m_world.Tick();
    EXPECT_EQ(World().GetCurrentPopup(), nullptr);
    EXPECT_EQ(World().GetPopupDepth(), 0);
}

TEST_F(GuestAdvicePopupTest, TheCloseButtonClosesTheAdvice)
{
    const CHelperRecord guests[HELPER_COUNT] = {{1, 2, 0}, {0, 1, 1}, {1, 0, 2}};
    ASSERT_NE(Start(GAME_MODE_TV_SHOW, guests), nullptr);
    World().ShowPopup(POPUP_HELPER_3, true);
    CGameActionLayer* popup = World().GetCurrentPopup();
    // A mesh without this button fails here, not later as a popup that stayed open.
    ASSERT_TRUE(ResultsTestWorld::Press(popup, "BUT_CLOSE"));
    m_world.Tick();
    EXPECT_EQ(World().GetCurrentPopup(), nullptr);
}

TEST_F(GuestAdvicePopupTest, APortraitThatIsMissingLeavesNoMaterial)
{
    const CHelperRecord guests[HELPER_COUNT] = {{1, 0, 0}, {0, 0, 98}, {1, 0, 2}};
    ASSERT_NE(Start(GAME_MODE_TV_SHOW, guests), nullptr);
    // The popups are built directly, without the world's ShowPopup, and the portrait is checked at
    // once, so the constructor has to look it up. Guest 0 has one; for guest 1, whose record holds
    // 98, none is found and the pointer stays null.
    CHelperPopup present(0);
    EXPECT_NE(present.m_portrait, nullptr);
    CHelperPopup missing(1);
    EXPECT_EQ(missing.m_portrait, nullptr);
}

} // namespace
