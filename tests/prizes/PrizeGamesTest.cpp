// A quantity and a duration prize accepted in their editor, the guests assigned, and the game played
// to its results screen by the headless driver (cheats on: case c holds value c - 1), which shows the
// prize's case text that the kept case held.
#include "game/ModeGameTest.h"

#include "app/Settings.h"
#include "screens/GuestSetup.h"
#include "screens/PrizeListEditor.h"
#include "screens/PrizeSetEditor.h"
#include "screens/ResultsScreens.h"
#include "ui/UIActionLayer.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"

#include <gtest/gtest.h>

namespace
{

class PrizeGamesTest : public test::ModeGameTest
{
protected:
    bool Press(CGameActionLayer* layer, const char* id)
    {
        auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
        C3DUIManager* manager = ui ? ui->GetUIManager() : nullptr;
        C3DUIElement* button = manager ? manager->FindElementDeep(id) : nullptr;
        if (!button)
            return false;
        button->SetState(UI_STATE_SELECTED);
        World().Tick(0.05f);
        return true;
    }
};

TEST_F(PrizeGamesTest, QuantityAndDurationPrizesArePlayedToTheirResultsScreen)
{
    struct Case
    {
        int32_t flag;
        int32_t mode;
        const char* kept; // the text of the last case position, which case 26 holds
    };
    for (const Case& c : {Case{0, GAME_MODE_QUANTITY_PRIZE, "52 Jellybeans"},
                          Case{1, GAME_MODE_DURATION_PRIZE, "Foot rub - 01:00:00"}})
    {
        SCOPED_TRACE(c.mode);
        test::GameScript script;
        script.ownCase = 26;
        script.openOrder = Range(1, 24);
        auto driver = std::make_unique<test::HeadlessDriver>(World(), script);

        auto* editor = new CDurationPrizes();
        editor->m_durationFlag = c.flag;
        World().AddLayer(editor);
        ASSERT_NE(editor->m_mainGroup, nullptr);
        ASSERT_TRUE(Press(editor, "BUT_ACCEPT"));
        CGuestSetup* setup = FindLayer<CGuestSetup>();
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(setup->m_gameMode, c.mode);
        for (int32_t i = 0; i < GUEST_PLACES; ++i)
            ASSERT_TRUE(Press(setup, "BUT_ASSIGN"));
        ASSERT_TRUE(Press(setup, "BUT_ACCEPT"));
        ASSERT_NE(World().GetGameLogic(), nullptr);
        EXPECT_EQ(World().GetGameMode(), c.mode);

        ASSERT_TRUE(driver->Run());
        EXPECT_EQ(driver->m_result.winnings.m_label, c.kept);
        auto* results = FindLayer<CTVShowResults>();
        ASSERT_NE(results, nullptr);
        EXPECT_TRUE(results->m_customPrizes);
        EXPECT_EQ(results->m_winnings.m_label, c.kept);
        driver.reset();
        results->RequestDestroy();
        World().Tick(0.05f);
    }
}

} // namespace
