// Starting games through the world's real seams: what the in-game boards see of the new logic while
// it sets them up, and the model set the case selection shows in every game of a set.
#include "ModeGameTest.h"

#include "game/TVShowLogic.h"
#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "ui/UIMovie.h"

namespace
{

class GameStartTest : public test::ModeGameTest
{
protected:
    CTVShowLogic* Logic() { return dynamic_cast<CTVShowLogic*>(World().GetGameLogic()); }

    // The model set in the path of case 1's model movie; the logic's own where the board has no mesh.
    static int32_t LoadedModelSet(CTVShowLogic& show)
    {
        CUIMovie* movie = show.GetCaseSelect()->m_modelMovies[0];
        if (!movie || !movie->GetMovie())
            return show.GetModelSet();
        // A cached movie plays from memory without a name of its own: its cache entry has the path.
        const QZCachedBinkMovie* cached = movie->GetMovie();
        const std::string& name = cached->GetMovieEntry() ? cached->GetMovieEntry()->GetName() : cached->GetName();
        const size_t at = name.find("outfit0");
        return at == std::string::npos ? -1 : name[at + 7] - '0';
    }

    // Plays every game of the mode's set, checking when each game asks for the own case that the case
    // selection loaded the model set that the logic's movies use.
    void CheckModelSetsOfEveryGame(int32_t mode, int32_t games)
    {
        struct Seen
        {
            int32_t game;
            int32_t loaded;
            int32_t used;
        };
        std::vector<Seen> seen;
        test::GameScript script;
        script.ownCase = 26;
        script.openOrder = Range(1, 24);
        // As the guest setup does before a game: the first game's set is a draw the next ones avoid.
        World().PickRandomModel();
        auto driver = std::make_unique<test::HeadlessDriver>(World(), script);
        driver->m_onState = [&seen](CKWBLogic& logic, int32_t state)
        {
            auto* show = dynamic_cast<CTVShowLogic*>(&logic);
            if (state == 4 && show && show->GetCaseSelect())
                seen.push_back({show->GetGameNumber(), LoadedModelSet(*show), show->GetModelSet()});
        };
        ASSERT_TRUE(driver->StartGame(mode));
        EXPECT_TRUE(driver->Run());
        ASSERT_EQ(seen.size(), size_t(games));
        for (size_t i = 0; i < seen.size(); i++)
        {
            SCOPED_TRACE("game " + std::to_string(i + 1));
            EXPECT_EQ(seen[i].game, int32_t(i + 1));
            EXPECT_EQ(seen[i].loaded, seen[i].used);
            EXPECT_GE(seen[i].used, 1);
            EXPECT_LE(seen[i].used, 4);
            if (i > 0)
            {
                EXPECT_NE(seen[i].used, seen[i - 1].used) << "every game takes a new model set";
            }
        }
    }
};

TEST_F(GameStartTest, ACustomPrizeGameShowsTheWorldsTableOnItsValueBoard)
{
    std::vector<CPrizeEntry>& prizes = World().GetCustomPrizes();
    ASSERT_EQ(prizes.size(), 26u);
    for (size_t i = 0; i < prizes.size(); i++)
    {
        const double value = 7.0 * double(i + 1);
        prizes[i] = CPrizeEntry(value, Money(value).c_str());
    }
    const std::vector<CPrizeEntry> table = prizes;

    World().StartGame(GAME_MODE_CUSTOM_PRIZES);
    CTVShowLogic* logic = Logic();
    ASSERT_NE(logic, nullptr);
    ASSERT_EQ(logic->GetValues().size(), 26u);
    for (size_t i = 0; i < 26; i++)
    {
        EXPECT_EQ(logic->GetValues()[i].m_value, table[i].m_value) << i;
        EXPECT_EQ(logic->GetValues()[i].m_label, table[i].m_label) << i;
    }
    // The boards read the new game's logic (what they show of it is checked on screen).
    CDealBoard* board = logic->GetDealBoard();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->m_logic, logic);
    ASSERT_NE(logic->GetCaseSelect(), nullptr);
    EXPECT_EQ(logic->GetCaseSelect()->m_logic, logic);
}

TEST_F(GameStartTest, TheChallengesCaseSelectionShowsEachGamesModels)
{
    CheckModelSetsOfEveryGame(GAME_MODE_CHALLENGE, 5);
}

TEST_F(GameStartTest, TheHotSeatsCaseSelectionShowsEachGamesModels)
{
    CheckModelSetsOfEveryGame(GAME_MODE_HOT_SEAT, 6);
}

} // namespace
