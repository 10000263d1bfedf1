// The states that wait: for each (state, what it waits for), the driver holds that one thing open and
// the state must not move until it ends; then the cues each state plays, and the host's chatter while
// the player takes his time.
#include "ModeGameTest.h"

#include "game/TVShowLogic.h"
#include "screens/DealBoard.h"

#include <algorithm>

namespace
{

using Hold = test::HeadlessDriver::Hold;

constexpr int32_t HELD_TICKS = 200; // ten seconds, far beyond every wait of the show
constexpr int32_t MOVE_TICKS = 5;   // what a state may still take once its wait has ended

struct WaitCase
{
    const char* name;
    int32_t mode;
    bool bDeal; // the offer of round 6 is accepted and the game is played on
    int32_t state;
    Hold what;
    int32_t box;
};

void PrintTo(const WaitCase& c, std::ostream* out)
{
    *out << c.name;
}

class StateWaitTest : public test::ModeGameTest, public ::testing::WithParamInterface<WaitCase>
{
protected:
    test::GameScript Script(bool bDeal)
    {
        test::GameScript script;
        script.ownCase = 26;
        script.openOrder = Range(1, 24);
        if (bDeal)
        {
            script.dealRound = 6;
            script.firstFinalPick = 22;
            script.secondFinalPick = 23;
        }
        return script;
    }

    CKWBLogic* Logic() { return dynamic_cast<CKWBLogic*>(World().GetGameLogic()); }

    // Steps until the driver's hold has taken effect.
    bool RunUntilHeld(test::HeadlessDriver& driver)
    {
        for (int32_t tick = 0; tick < 20000 && Logic(); tick++)
        {
            if (driver.IsHolding())
                return true;
            driver.Step();
        }
        return driver.IsHolding();
    }

    // The cues started since the given count of recorded cues.
    static std::vector<std::string> CuesSince(const test::HeadlessDriver& driver, size_t from)
    {
        std::vector<std::string> names;
        for (size_t i = from; i < driver.m_cues.size(); i++)
            names.push_back(driver.m_cues[i].name);
        return names;
    }
};

TEST_P(StateWaitTest, TheStateWaitsForWhatIsHeld)
{
    const WaitCase& c = GetParam();
    auto driver = std::make_unique<test::HeadlessDriver>(World(), Script(c.bDeal));
    driver->HoldInState(c.state, c.what, c.box);
    ASSERT_TRUE(driver->StartGame(c.mode));
    ASSERT_TRUE(RunUntilHeld(*driver)) << "the game never entered state " << c.state;

    for (int32_t tick = 0; tick < HELD_TICKS; tick++)
    {
        driver->Step();
        ASSERT_NE(Logic(), nullptr);
        ASSERT_EQ(Logic()->GetState(), c.state) << "left while held, after " << tick + 1 << " ticks";
    }

    driver->ReleaseHold();
    for (int32_t tick = 0; tick < MOVE_TICKS && Logic() && Logic()->GetState() == c.state; tick++)
        driver->Step();
    ASSERT_NE(Logic(), nullptr);
    EXPECT_NE(Logic()->GetState(), c.state) << "still waiting once what it waits for has ended";
    EXPECT_TRUE(driver->Run());
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StateWaitTest,
    ::testing::Values(
        WaitCase{"movies_of_state_1", GAME_MODE_TV_SHOW, false, 1, Hold::Movies, 0},
        WaitCase{"voice_of_state_9", GAME_MODE_TV_SHOW, false, 9, Hold::Voice, 0},
        WaitCase{"effect_of_state_12", GAME_MODE_TV_SHOW, false, 12, Hold::Effect, 0},
        WaitCase{"voice_of_state_12", GAME_MODE_TV_SHOW, false, 12, Hold::Voice, 0},
        WaitCase{"wipe_timer_of_state_13", GAME_MODE_TV_SHOW, false, 13, Hold::WipeTimer, 0},
        WaitCase{"voice_of_state_21", GAME_MODE_TV_SHOW, false, 21, Hold::Voice, 0},
        WaitCase{"movies_of_state_22", GAME_MODE_TV_SHOW, false, 22, Hold::Movies, 0},
        WaitCase{"answer_of_state_23", GAME_MODE_TV_SHOW, false, 23, Hold::Answer, 0},
        WaitCase{"main_box_of_state_25", GAME_MODE_TV_SHOW, false, 25, Hold::MovieBox, test::HELD_BOX_MAIN},
        WaitCase{"voice_of_state_25", GAME_MODE_TV_SHOW, false, 25, Hold::Voice, 0},
        WaitCase{"high_box_of_state_33", GAME_MODE_TV_SHOW, true, 33, Hold::MovieBox, test::HELD_BOX_HIGH},
        WaitCase{"low_box_of_state_34", GAME_MODE_TV_SHOW, true, 34, Hold::MovieBox, test::HELD_BOX_LOW},
        WaitCase{"high_box_of_state_36", GAME_MODE_TV_SHOW, true, 36, Hold::MovieBox, test::HELD_BOX_HIGH},
        WaitCase{"effect_of_state_38", GAME_MODE_TV_SHOW, true, 38, Hold::Effect, 0},
        WaitCase{"answer_of_state_72", GAME_MODE_HEAD_TO_HEAD, false, 72, Hold::Answer, 0},
        WaitCase{"deal_box_of_state_72", GAME_MODE_HEAD_TO_HEAD, false, 72, Hold::MovieBox,
                 test::HELD_BOX_DEAL}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

using CueWaitTest = StateWaitTest;

TEST_F(CueWaitTest, EachStatePlaysItsCues)
{
    // A game refusing every offer, and one that deals in round 6 and plays on.
    struct Expected
    {
        int32_t state;
        const char* cue;
    };
    const Expected refused[] = {{11, "Opening_of_case_build_up"},
                                {13, "money_amount_wipe_off_board"},
                                {21, "bank_offer_revealed"},
                                {23, "thinking"},
                                {23, "crowd_yell"},
                                {24, "crowd_cheer"}};
    const Expected dealt[] = {{38, "money_amount_wipe_off_board"}, {45, "money_amount_wipe_off_board"}};
    for (bool bDeal : {false, true})
    {
        SCOPED_TRACE(bDeal ? "deal in round 6" : "every offer refused");
        auto driver = std::make_unique<test::HeadlessDriver>(World(), Script(bDeal));
        // Which effect state 12 plays follows the revealed value (case c holds value c - 1).
        std::vector<std::pair<double, std::string>> revealed;
        driver->m_onState = [&revealed](CKWBLogic& logic, int32_t state)
        {
            auto* show = dynamic_cast<CTVShowLogic*>(&logic);
            if (state == 12 && show && show->GetDealBoard()->m_revealedValueIndex >= 0)
            {
                const double value = show->GetPrizeEntry(show->GetDealBoard()->m_revealedValueIndex).m_value;
                const int32_t handle = show->GetEffectHandle();
                CSoundMan* sound = GetSoundMan();
                const char* name = sound && handle != -1 ? sound->GetCueName(sound->GetSoundCue(handle)) : "";
                revealed.push_back({value, name ? name : ""});
            }
        };
        ASSERT_TRUE(driver->StartGame(GAME_MODE_TV_SHOW));
        ASSERT_TRUE(driver->Run());
        for (const Expected& e : bDeal ? std::vector<Expected>(std::begin(dealt), std::end(dealt))
                                       : std::vector<Expected>(std::begin(refused), std::end(refused)))
        {
            const std::vector<std::string> cues = driver->CuesIn(e.state);
            EXPECT_NE(std::find(cues.begin(), cues.end(), e.cue), cues.end())
                << "state " << e.state << " plays " << e.cue;
        }
        ASSERT_FALSE(revealed.empty());
        for (const auto& [value, effect] : revealed)
        {
            const char* expected = value >= 100000.0  ? "open_case_large_amount"
                                   : value <= 10000.0 ? "open_case_small_amount"
                                                      : "";
            EXPECT_EQ(effect, expected) << "value " << value;
        }
        driver.reset();
        World().EndGame(nullptr);
        World().Tick(0.05f);
    }
}

TEST_F(CueWaitTest, TheHostChattersWhileThePlayerPicksNoCase)
{
    auto driver = std::make_unique<test::HeadlessDriver>(World(), Script(false));
    // The case-opening music outlasts the wait, as it does on the show; ending at once, it would
    // start again every tick and the host would never find a quiet moment.
    driver->Sound().m_loopingCues.insert("opening_cases");
    ASSERT_TRUE(driver->StartGame(GAME_MODE_TV_SHOW));
    // In the first round too many values are in play for the host to count them.
    driver->HoldInState(8, Hold::Answer);
    ASSERT_TRUE(RunUntilHeld(*driver));
    size_t from = driver->m_cues.size();
    for (int32_t tick = 0; tick < HELD_TICKS; tick++)
        driver->Step();
    for (const std::string& cue : CuesSince(*driver, from))
        EXPECT_EQ(cue.rfind("whats_left_", 0), std::string::npos) << cue;
    driver->ReleaseHold();

    // From the second round on, after five quiet seconds: one count or top-value cue.
    ASSERT_TRUE(driver->RunUntilState(27));
    driver->HoldInState(8, Hold::Answer);
    ASSERT_TRUE(RunUntilHeld(*driver));
    from = driver->m_cues.size();
    for (int32_t tick = 0; tick < 90; tick++)
        driver->Step();
    EXPECT_TRUE(CuesSince(*driver, from).empty()) << "nothing before five seconds";
    for (int32_t tick = 0; tick < HELD_TICKS; tick++)
        driver->Step();
    const std::vector<std::string> chatter = CuesSince(*driver, from);
    ASSERT_EQ(chatter.size(), 1u) << "one cue a wait";
    EXPECT_EQ(chatter[0].rfind("whats_left_", 0), 0u) << chatter[0];
    EXPECT_EQ(Logic()->GetState(), 8);
    driver->ReleaseHold();
    EXPECT_TRUE(driver->Run());
}

TEST_F(CueWaitTest, TheHostChattersWhileThePlayerDecides)
{
    auto driver = std::make_unique<test::HeadlessDriver>(World(), Script(false));
    driver->HoldInState(23, Hold::Answer);
    ASSERT_TRUE(driver->StartGame(GAME_MODE_TV_SHOW));
    ASSERT_TRUE(RunUntilHeld(*driver));
    const size_t from = driver->m_cues.size();
    for (int32_t tick = 0; tick < 90; tick++)
        driver->Step();
    EXPECT_TRUE(CuesSince(*driver, from).empty()) << "nothing before five seconds";
    for (int32_t tick = 0; tick < 60 * 20; tick++)
        driver->Step();
    ASSERT_EQ(Logic()->GetState(), 23);
    std::vector<std::string> chatter = CuesSince(*driver, from);
    ASSERT_GE(chatter.size(), 3u);
    const bool bFirst = chatter[0].rfind("top_prize_", 0) == 0 || chatter[0].rfind("could_have_", 0) == 0;
    EXPECT_TRUE(bFirst) << chatter[0];
    EXPECT_NE(std::find_if(chatter.begin(), chatter.end(),
                           [](const std::string& cue) { return cue.rfind("if_choose_", 0) == 0; }),
              chatter.end());
    EXPECT_NE(std::find(chatter.begin(), chatter.end(), "sleeping"), chatter.end())
        << "after 45 quiet seconds";
    driver->ReleaseHold();
    EXPECT_TRUE(driver->Run());
}

} // namespace
