// The previous offers over their generated meshes: the rows by round, newest first; the custom
// prizes' mesh; nothing changes while the panel is suspended; the telephone rings only while the
// logic waits for the Banker's call.
#include "ResultsTestWorld.h"

#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "screens/PreviousOffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "ui/UIMeshCarrier.h"
#include "ui/UIMovie.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

using test::ResultsTestWorld;
using test::StillShow;

class PreviousOfferTest : public ::testing::Test
{
protected:
    CKWBWorld& World() { return m_world.World(); }

    // A television game (custom prizes in mode 2) with nine recorded offers "$1" to "$9" and its panel.
    CPreviousOffer* Open(int32_t mode = GAME_MODE_TV_SHOW)
    {
        // The game has to run before the panel is built: a panel made without one has no logic, as
        // the last test shows.
        m_logic = m_world.Start<StillShow>(mode);
        if (!m_logic)
            return nullptr;
        // Offer "$i" lands at index i - 1, so the text shown in a row tells which index was read.
        for (int32_t i = 1; i <= 9; i++)
            m_logic->GetRecordedOffers().push_back(CPrizeEntry(double(i), "$" + std::to_string(i)));
        auto* panel = new CPreviousOffer();
        World().AddLayer(panel);
        return panel;
    }

    static std::string Row(const char* pattern, int32_t i)
    {
        char id[32];
        // The pattern must hold exactly one integer conversion. The longest result,
        // "textfield_offer010", has 18 characters and fits the buffer with its terminator.
        std::snprintf(id, sizeof(id), pattern, i);
        return id;
    }
    static int32_t StateOf(CGameActionLayer* layer, const std::string& id)
    {
        C3DUIElement* element = ResultsTestWorld::Find(layer, id.c_str());
        // An element that is not found gives -1, so a wrong id shows up as a failed comparison and
        // not as a null access.
        return element ? element->GetState() : -1;
    }

    ResultsTestWorld m_world;
    StillShow* m_logic = nullptr;
};

TEST_F(PreviousOfferTest, RowsListTheEarlierOffersNewestFirst)
{
    CPreviousOffer* panel = Open();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->m_offersGroup, nullptr);
    ASSERT_NE(panel->m_movieBox, nullptr);
    EXPECT_TRUE(panel->m_clearScreen);
    EXPECT_TRUE(panel->m_capturePointer);

    // In round 1 there is no earlier offer, so the whole group is hidden and not just its rows.
    m_logic->SetRound(1);
    panel->FillOffers();
    EXPECT_EQ(panel->m_offersGroup->GetState(), UI_STATE_HIDDEN);

    // One panel is refilled for each round, showing 1, 4 and then 9 rows, so rows hidden by an
    // earlier fill must come back.
    for (int32_t round : {2, 5, 10})
    {
        SCOPED_TRACE(round);
        m_logic->SetRound(round);
        panel->FillOffers();
        EXPECT_EQ(panel->m_offersGroup->GetState(), UI_STATE_NORMAL);
        for (int32_t i = 1; i <= PREVIOUS_OFFER_ROWS; i++)
        {
            SCOPED_TRACE(i);
            // Row 10 is "textfield_offer010": the number is written as is.
            const std::string field = Row("textfield_offer0%i", i);
            const std::string node = Row("offer0%i", i);
            // In round 5 rows 1 to 4 show $4, $3, $2 and $1, and the rows after them are hidden
            // with empty text.
            const bool shown = i < round;
            EXPECT_EQ(StateOf(panel, field), shown ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
            EXPECT_EQ(StateOf(panel, node), shown ? UI_STATE_NORMAL : UI_STATE_HIDDEN);
            // Row i shows the offer of round n - i (the logic's index n - i - 1).
            EXPECT_EQ(ResultsTestWorld::FieldText(panel, field.c_str()),
                      shown ? "$" + std::to_string(round - i) : std::string());
        }
    }
}

TEST_F(PreviousOfferTest, ASuspendedPanelKeepsItsRows)
{
    CPreviousOffer* panel = Open();
    ASSERT_NE(panel, nullptr);
    m_logic->SetRound(3);
    panel->FillOffers();
    panel->Suspend();
    m_logic->SetRound(1);
    // Without the suspension this call would hide the group, since round 1 has no earlier offers.
    // The rows of round 3, $2 and $1, must stay instead.
    panel->FillOffers();
    EXPECT_EQ(panel->m_offersGroup->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(ResultsTestWorld::FieldText(panel, "textfield_offer01"), "$2");
    EXPECT_EQ(ResultsTestWorld::FieldText(panel, "textfield_offer02"), "$1");
    panel->Resume();
    // The same call in the same round now takes effect, which shows that only the suspension held
    // it back.
    panel->FillOffers();
    EXPECT_EQ(panel->m_offersGroup->GetState(), UI_STATE_HIDDEN);
}

TEST_F(PreviousOfferTest, CustomPrizeGamesLoadTheirOwnMesh)
{
    // The television game comes first on purpose of the check below: a mesh shared between names
    // could still carry the custom one from an earlier game.
    for (int32_t mode : {GAME_MODE_TV_SHOW, GAME_MODE_CUSTOM_PRIZES, GAME_MODE_QUANTITY_PRIZE})
    {
        SCOPED_TRACE(mode);
        CPreviousOffer* panel = Open(mode);
        ASSERT_NE(panel, nullptr);
        C3DUIManager* manager = panel->GetUIManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_GT(manager->GetCarrierCount(), 0);
        CUIMeshCarrier* carrier = manager->GetCarrier(0);
        CShadedMesh* mesh = carrier && carrier->GetRootNode() ? carrier->GetRootNode()->GetMesh() : nullptr;
        ASSERT_NE(mesh, nullptr);
        // The two sample meshes are alike: the data set keeps one mesh under every name it was asked by.
        bool bCustomName = false;
        // The names are walked until the first null. They are compared in lower case, so the
        // spelling of the path's letters does not matter.
        for (uint32_t i = 0; mesh->GetFileRefName(i); i++)
            bCustomName = bCustomName || test::Lower(mesh->GetFileRefName(i)).find("previousoffers_customprizes") != std::string::npos;
        EXPECT_EQ(bCustomName, mode != GAME_MODE_TV_SHOW);
        // The game is ended and a tick passes before the next turn starts another one with its own
        // panel.
        World().EndGame(nullptr);
        m_world.Tick();
    }
}

TEST_F(PreviousOfferTest, TheTelephoneRingsOnlyForTheBankersCall)
{
    CPreviousOffer* panel = Open();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->SetMoviePaused(true)) << "no movie yet";
    // Two neighbouring states of the logic are compared: 16 leaves the box without a movie, 17
    // starts the ringing.
    m_logic->Force(16);
    panel->UpdatePhoneRing();
    EXPECT_EQ(panel->m_movieBox->GetMovie(), nullptr);
    // A box with no movie counts as done, so nothing waits for a ring that was never started.
    EXPECT_TRUE(panel->IsMovieElementDone(panel->m_movieBox));

    m_logic->Force(17);
    panel->UpdatePhoneRing();
    QZCachedBinkMovie* movie = panel->m_movieBox->GetMovie();
    ASSERT_NE(movie, nullptr);
    // The name is taken from the cache entry if the movie has one, otherwise from the movie
    // itself.
    const std::string name = movie->GetMovieEntry() ? movie->GetMovieEntry()->GetName() : movie->GetName();
    EXPECT_EQ(test::Lower(name), "data/bink/gamemovies/backgrounds/bankerphonerings.bik");
    EXPECT_FALSE(panel->IsMovieElementDone(panel->m_movieBox));
    // The result tells whether there was a movie to act on, not whether it is now paused, so both
    // calls give true.
    EXPECT_TRUE(panel->SetMoviePaused(true));
    EXPECT_TRUE(panel->SetMoviePaused(false));

    // The logic clears the box once the call comes.
    panel->m_movieBox->SetMovie(nullptr);
    EXPECT_TRUE(panel->IsMovieElementDone(panel->m_movieBox));
}

TEST_F(PreviousOfferTest, OutsideATelevisionGameThePanelStaysEmpty)
{
    // No game is started here, so the panel finds no logic and does not look up its offers group.
    auto* panel = new CPreviousOffer();
    World().AddLayer(panel);
    EXPECT_EQ(panel->m_logic, nullptr);
    EXPECT_NE(panel->GetUIManager(), nullptr) << "the mesh is loaded all the same";
    EXPECT_EQ(panel->m_offersGroup, nullptr);
    // With both pointers null, filling, ringing and the tick must each pass without touching them.
    panel->FillOffers();
    panel->UpdatePhoneRing();
    m_world.Tick();
    EXPECT_TRUE(panel->IsMovieElementDone(panel->m_movieBox));
}

} // namespace
