// The case-selection board on screen over the sample data: names, movies, picks and the input gate.
#include "BoardTestSupport.h"

#include "app/InputEvent.h"
#include "game/CaseOpening.h"
#include "game/KWBWorld.h"
#include "media/MovieBase.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "support/Pixels.h"
#include "support/TempDir.h"
#include "ui/UIButton.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

using test::BoardScreen;

class CaseSelectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_screen = BoardScreen::Get();
        ASSERT_NE(m_screen, nullptr);
        ASSERT_NE(m_screen->NewGame(GAME_MODE_TV_SHOW), nullptr);
        m_cases = m_screen->Cases();
        m_logic = m_screen->Show();
        ASSERT_NE(m_cases, nullptr);
        ASSERT_NE(m_logic, nullptr);
        ASSERT_NE(m_cases->m_mainGroup, nullptr) << "the mesh did not load";
        m_cases->m_active = true;
        m_screen->Step(1);
    }

    C3DUIElement* Element(const char* id) const { return m_cases->m_mainGroup->FindElement(id); }
    // Round 1 waiting for a case to open, the own case 26: case 3's button and its point.
    C3DUIElement* WaitForCaseThree(int32_t& x, int32_t& y)
    {
        m_logic->ChooseOwnCase(26);
        m_logic->SetRound(1);
        m_logic->Force(8);
        m_screen->Step(10);
        C3DUIElement* button = Element("BUT_Briefcase03");
        return test::ScreenPoint(button, x, y) ? button : nullptr;
    }
    void Select(const char* id) const
    {
        C3DUIElement* button = Element(id);
        ASSERT_NE(button, nullptr) << id;
        button->SetState(UI_STATE_SELECTED);
    }
    // A pointer move over case 1's button, through the board's gate: whether the interface took it.
    bool PointerTaken()
    {
        int32_t x = 0, y = 0;
        EXPECT_TRUE(test::ScreenPoint(Element("BUT_Briefcase01"), x, y));
        CInputEvent event;
        event.m_code = 0x7FFFFFFB;
        event.m_x = float(x);
        event.m_y = float(y);
        m_cases->HandleInput(event);
        return event.IsConsumed();
    }

    BoardScreen* m_screen = nullptr;
    CCaseSelect* m_cases = nullptr;
    test::HeldShowLogic* m_logic = nullptr;
};

TEST_F(CaseSelectTest, CasesNineAndTenUseTheirTwoDigitNames)
{
    struct Case
    {
        int32_t number;
        const char* button;
        const char* movie;
        const char* node;
    };
    for (const Case& c : {Case{9, "BUT_Briefcase09", "MOVIE_Girl09", "node_case_09"},
                          Case{10, "BUT_Briefcase10", "MOVIE_Girl10", "node_case_10"}})
    {
        SCOPED_TRACE(c.number);
        ASSERT_NE(m_cases->m_modelMovies[c.number - 1], nullptr);
        EXPECT_EQ(m_cases->m_modelMovies[c.number - 1]->GetID(), c.movie);
        EXPECT_MOVIE(m_cases->m_modelMovies[c.number - 1],
                     CCaseSelect::MakeIdlePath(m_logic->GetModelSet(), GetCaseModel(c.number), 1));
        m_logic->Force(4);
        Select(c.button);
        m_screen->Step(1);
        EXPECT_EQ(m_cases->m_ownCasePick, c.number);
        EXPECT_EQ(Element(c.button)->GetState(), UI_STATE_HIDDEN);
        ASSERT_NE(m_cases->m_yourCaseNode, nullptr);
        EXPECT_EQ(m_cases->m_yourCaseNode->GetID(), c.node);
        EXPECT_EQ(test::PlayingClip(m_cases->m_yourCaseNode), "idle_in");
        // Until the logic clears the node, clicks are dropped.
        EXPECT_FALSE(PointerTaken());
        m_cases->m_yourCaseNode = nullptr;
        m_cases->m_ownCasePick = -1;
    }
}

TEST_F(CaseSelectTest, ModelPathsCarryTwoDigitsAndTheModelSet)
{
    EXPECT_EQ(CCaseSelect::MakeIdlePath(2, 7, 3), "Data/bink/briefcase_select/outfit02/model07/idle3.bik");
    EXPECT_EQ(CCaseSelect::MakeIdlePath(4, 28, 1), "Data/bink/briefcase_select/outfit04/model28/idle1.bik");
    // Case 15 is held by model 7.
    EXPECT_EQ(GetCaseModel(15), 7);
    EXPECT_MOVIE(m_cases->m_modelMovies[14], CCaseSelect::MakeIdlePath(m_logic->GetModelSet(), 7, 1));
}

TEST_F(CaseSelectTest, AMissingIdleFallsBackAndIsLogged)
{
    // Case 3 is held by model 20; its idle is removed from the game's copy of the data.
    const std::string path = CCaseSelect::MakeIdlePath(m_logic->GetModelSet(), 20, 1);
    std::filesystem::path file = m_screen->Driver().GetWorkFolder();
    file /= "data/bink/briefcase_select";
    char folder[32];
    std::snprintf(folder, sizeof(folder), "outfit0%i/model20/idle1.bik", m_logic->GetModelSet());
    file /= folder;
    ASSERT_TRUE(std::filesystem::remove(file)) << file;
    m_cases->m_modelMovies[2]->SetMovie(nullptr);
    test::EvictUnheldMovies();
    test::LogCapture log;
    m_cases->LoadCaseMovies();
    EXPECT_TRUE(log.Contains("Failed to load movie " + path + "\n")) << log.Text();
    EXPECT_MOVIE(m_cases->m_modelMovies[2], "Data/bink/briefcase_select/idle02.bik");
    EXPECT_EQ(m_cases->m_modelMovies[2]->GetMovie()->GetFrameCount() > 0, true);
}

TEST_F(CaseSelectTest, TwoCasesInOneTickTakeTheFirst)
{
    m_logic->SetRound(1);
    m_logic->Force(8);
    Select("BUT_Briefcase03");
    Select("BUT_Briefcase05");
    m_screen->Step(1);
    EXPECT_EQ(m_cases->m_openPick, 3);
    EXPECT_EQ(Element("BUT_Briefcase05")->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(m_cases->m_ownCasePick, -1);
}

TEST_F(CaseSelectTest, AfterADealTwoPicksAreKeptAndAThirdIsOnlyDisabled)
{
    m_logic->SetRound(3);
    m_logic->Force(30);
    for (const char* id : {"BUT_Briefcase04", "BUT_Briefcase11", "BUT_Briefcase20"})
    {
        Select(id);
        m_screen->Step(1);
        EXPECT_EQ(Element(id)->GetState(), UI_STATE_DISABLED) << id;
    }
    EXPECT_EQ(m_cases->m_firstPick, 4);
    EXPECT_EQ(m_cases->m_secondPick, 11);
    EXPECT_EQ(m_cases->m_openPick, -1);
}

TEST_F(CaseSelectTest, OpenedAndOwnCasesLoseButtonMovieAndIdles)
{
    m_logic->ChooseOwnCase(26);
    m_logic->SetRound(1);
    m_logic->OpenCaseByNumber(1);
    m_cases->RefreshCases();
    for (int32_t k : {1, 26})
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(m_cases->m_modelMovies[k - 1]->GetMovie(), nullptr);
        char id[32];
        std::snprintf(id, sizeof(id), "BUT_Briefcase%02i", k);
        EXPECT_EQ(Element(id)->GetState(), UI_STATE_HIDDEN);
    }
    // Round 1 opens six: one is open, five are left; the label names the own case.
    EXPECT_EQ(test::ShownTexture(m_cases->m_casesLeftNode, "multitexture_casesleft"), "casesleft_5");
    EXPECT_EQ(m_cases->m_yourCaseLabel->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(m_cases->m_yourCaseLabel->GetQueuedClip(), "26");

    // Many ticks of idle variation: only the closed cases get new idles.
    m_logic->Force(8);
    m_screen->Step(60);
    EXPECT_EQ(m_cases->m_modelMovies[0]->GetMovie(), nullptr);
    EXPECT_EQ(m_cases->m_modelMovies[25]->GetMovie(), nullptr);
    EXPECT_NE(m_cases->m_modelMovies[1]->GetMovie(), nullptr);
}

TEST_F(CaseSelectTest, TheGateDropsClicksWhileTheBoxHoldsAMovie)
{
    struct Case
    {
        int32_t state;
        bool taken;
    };
    for (const Case& c : {Case{4, true}, Case{8, true}, Case{66, true}, Case{5, false}, Case{29, false}})
    {
        m_logic->Force(c.state);
        EXPECT_EQ(PointerTaken(), c.taken) << "state " << c.state;
    }
    m_logic->Force(8);
    ASSERT_TRUE(m_cases->PlayMovieInBox(m_cases->m_movieBox, "data/bink/dealboard/cases_bg.bik", true));
    EXPECT_FALSE(PointerTaken()) << "a movie in the box";
    // A movie that does not open holds nothing once it has been updated.
    EXPECT_FALSE(m_cases->PlayMovieInBox(m_cases->m_movieBox, "data/bink/none.bik", false));
    m_screen->Step(1);
    EXPECT_TRUE(m_cases->IsMovieElementDone(m_cases->m_movieBox));
    EXPECT_TRUE(PointerTaken());
    // A mesh without the box plays on.
    m_cases->m_movieBox->SetMovie(new QZCachedBinkMovie());
    CUIMovie* box = m_cases->m_movieBox;
    m_cases->m_movieBox = nullptr;
    EXPECT_TRUE(PointerTaken());
    EXPECT_TRUE(m_cases->IsMovieElementDone(nullptr));
    m_cases->m_movieBox = box;
    box->SetMovie(nullptr);
}

// Every state in which the logic waits for a pick lets clicks through; the states around them do not.
TEST_F(CaseSelectTest, TheGatePassesClicksInEveryPickingState)
{
    for (int32_t state = 0; state <= 80; ++state)
    {
        const bool picking = state == 4 || state == 8 || state == 30 || state == 32 || state == 66 ||
                             state == 74 || state == 77;
        m_logic->Force(state);
        EXPECT_EQ(PointerTaken(), picking) << "state " << state;
    }
}

TEST_F(CaseSelectTest, TheYourCaseLabelHidesBeforeTheFirstRound)
{
    m_logic->ChooseOwnCase(12);
    for (const int32_t round : {1, 0, 2, -1})
    {
        m_logic->SetRound(round);
        m_cases->UpdateYourCaseLabel();
        EXPECT_EQ(m_cases->m_yourCaseLabel->GetState(), round > 0 ? UI_STATE_NORMAL : UI_STATE_HIDDEN)
            << "round " << round;
        if (round > 0)
        {
            EXPECT_EQ(m_cases->m_yourCaseLabel->GetQueuedClip(), "12");
        }
    }
}

// The own case's node plays "idle_out" when a case is opened in state 6, and only then.
TEST_F(CaseSelectTest, OpeningACaseInStateSixPlaysTheOwnCaseOut)
{
    m_logic->SetRound(0);
    m_logic->Force(4);
    Select("BUT_Briefcase05");
    m_screen->Step(1);
    ASSERT_EQ(m_cases->m_ownCasePick, 5);
    CUINode* own = m_cases->m_yourCaseNode;
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(test::PlayingClip(own), "idle_in");

    m_logic->SetRound(1);
    m_logic->Force(8);
    Select("BUT_Briefcase07");
    m_screen->Step(1);
    EXPECT_EQ(m_cases->m_openPick, 7);
    EXPECT_EQ(test::PlayingClip(own), "idle_in");

    // The logic takes the pick and the opened case's button goes; the own case's node stays.
    m_cases->m_openPick = -1;
    Element("BUT_Briefcase07")->SetState(UI_STATE_HIDDEN);
    own->SetState(UI_STATE_HIDDEN);
    m_logic->Force(6);
    Select("BUT_Briefcase08");
    m_screen->Step(1);
    EXPECT_EQ(m_cases->m_openPick, 8);
    EXPECT_EQ(own->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(test::PlayingClip(own), "idle_out");
    m_cases->m_yourCaseNode = nullptr;
}

class HeadToHeadCaseSelectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_screen = BoardScreen::Get();
        ASSERT_NE(m_screen, nullptr);
        ASSERT_NE(m_screen->NewGame(GAME_MODE_HEAD_TO_HEAD), nullptr);
        m_logic = dynamic_cast<test::HeldHeadToHead*>(GetKWBWorld()->GetGameLogic());
        m_cases = m_screen->Cases();
        ASSERT_NE(m_logic, nullptr);
        ASSERT_NE(m_cases, nullptr);
        ASSERT_NE(m_cases->m_mainGroup, nullptr) << "the mesh did not load";
        m_cases->m_active = true;
        m_screen->Step(1);
    }

    BoardScreen* m_screen = nullptr;
    CCaseSelect* m_cases = nullptr;
    test::HeldHeadToHead* m_logic = nullptr;
};

// The player left after the other has dealt opens cases in state 77: the gate passes the click and
// the case is the one to open, not a pick of the phases after a deal.
TEST_F(HeadToHeadCaseSelectTest, ThePlayerLeftOpensCasesInStateSeventySeven)
{
    m_logic->SetRound(3);
    m_logic->Force(77);
    int32_t x = 0, y = 0;
    C3DUIElement* button = m_cases->m_mainGroup->FindElement("BUT_Briefcase06");
    ASSERT_TRUE(test::ScreenPoint(button, x, y));
    CInputEvent event;
    event.m_code = 0x7FFFFFFB;
    event.m_x = float(x);
    event.m_y = float(y);
    m_cases->HandleInput(event);
    EXPECT_TRUE(event.IsConsumed());

    button->SetState(UI_STATE_SELECTED);
    m_screen->Step(1);
    EXPECT_EQ(m_cases->m_openPick, 6);
    EXPECT_EQ(m_cases->m_firstPick, -1);
    EXPECT_NE(button->GetState(), UI_STATE_DISABLED);
    // Head to head shows no your-case label in any round.
    m_cases->UpdateYourCaseLabel();
    EXPECT_EQ(m_cases->m_yourCaseLabel->GetState(), UI_STATE_HIDDEN);
}

// The last pick of the player left after the other has dealt is his winnings: once the case has
// opened, its value stays in sight, highlighted on the board as every opened case is, before the
// verdict covers the board.
TEST_F(HeadToHeadCaseSelectTest, TheLastPickShowsItsValueBeforeTheVerdict)
{
    for (int32_t k = 1; k <= 24; ++k)
        ASSERT_TRUE(m_logic->OpenCaseByNumber(k)) << k;
    m_logic->SetPlayerAmount(1, CPrizeEntry(50000.0, "$50,000"));
    m_logic->SetRound(2);
    m_logic->SetState(77);
    m_logic->m_held = false;
    m_screen->Step(2);
    CDealBoard* board = m_screen->Board();
    ASSERT_NE(board, nullptr);
    ASSERT_NE(board->m_mainValueNode, nullptr);
    // Case c holds value c - 1: case 25 the $750,000.
    m_cases->m_openPick = 25;
    const std::string shown = "value" + CDealBoard::GetValueNodeName(24, 750000.0);
    int32_t framesShown = 0;
    for (int32_t frame = 0; frame < 400 && m_logic->GetState() != 79; ++frame)
    {
        m_screen->Step(1);
        if (m_logic->GetState() == 78 && board->m_mainValueNode->GetState() == UI_STATE_NORMAL &&
            test::ShownTexture(board->m_mainValueNode, "multitexture_values") == shown)
            ++framesShown;
    }
    ASSERT_EQ(m_logic->GetState(), 79);
    EXPECT_EQ(m_logic->GetPlayerAmount(2).m_value, 750000.0);
    // Frames of 40 ms: as long as the highlight of any other opened case.
    EXPECT_GE(float(framesShown) * 0.04f, DEAL_BOARD_HIGHLIGHT_SECONDS) << "the winnings are revealed";
    if (CKWBWorld* world = GetKWBWorld())
        world->CloseAllPopups();
}

// Nobody has dealt: each player gets one of the last two cases, player 1's opening in the high
// display, player 2's in the low one. The line over the displays names each case's owner and what it
// held, and both stay in sight as long as the last pick's value does before the verdict covers them.
// The frame is kept as "last_two_cases.png" beside the test program.
TEST_F(HeadToHeadCaseSelectTest, TheLastTwoCasesNameTheirOwnersBeforeTheVerdict)
{
    for (int32_t k = 1; k <= 24; ++k)
        ASSERT_TRUE(m_logic->OpenCaseByNumber(k)) << k;
    // As after the last offer: the board has let go of the value revealed last.
    ASSERT_NE(m_screen->Board(), nullptr);
    m_screen->Board()->m_revealedValueIndex = -1;
    m_logic->SetRound(2);
    m_logic->SetState(74);
    m_logic->m_held = false;
    m_screen->Step(2);
    CDealBoard* board = m_screen->Board();
    ASSERT_NE(board, nullptr);
    ASSERT_NE(board->m_resultsGroup, nullptr);
    ASSERT_NE(board->m_highValueNode, nullptr);
    ASSERT_NE(board->m_lowValueNode, nullptr);
    C3DUIElement* line = board->m_resultsGroup->FindElement("textfield_finalcases");
    ASSERT_NE(line, nullptr);
    // The turn banner answered, player 2 takes case 25: case 26 is player 1's.
    if (CKWBWorld* world = GetKWBWorld())
        world->CloseAllPopups();
    m_screen->Step(2);
    m_cases->m_openPick = 25;
    std::string shown;
    int32_t framesShown = 0, firstInk = 0, secondInk = 0, emptyBox = -1, openings = 0;
    for (int32_t frame = 0; frame < 400 && m_logic->GetState() != 79; ++frame)
    {
        m_screen->Step(1);
        const bool bBothShown = m_logic->GetState() == 76 && board->m_resultsGroup->GetState() == UI_STATE_NORMAL &&
                                board->m_highValueNode->GetState() == UI_STATE_NORMAL &&
                                board->m_lowValueNode->GetState() == UI_STATE_NORMAL;
        if (!bBothShown)
            continue;
        if (++framesShown == 3)
        {
            shown = test::FirstLine(line);
            // The owners read where their displays lie: player 1's at the left, player 2's beside it.
            int32_t x = 0, y = 0;
            ASSERT_TRUE(test::ScreenPoint(line, x, y));
            firstInk = test::WordPixelsAround(m_screen->Driver(), x - 80, y, 75, 6);
            secondInk = test::WordPixelsAround(m_screen->Driver(), x + 80, y, 75, 6);
            // Two cases, two boxes: the full display, which stands for neither, shows no empty box
            // beside them (the three boxes lie 12 to 28 units across, 21.5 to 25.25 down, 20 pixels
            // a unit), while the two cases' own boxes show their openings.
            emptyBox = test::PixelsInBox(*m_screen, 240, 430, 560, 505,
                                         test::SampleElementColor("Moviebox_Full"), 12);
            for (CUIMovie* box : {board->m_highBox, board->m_lowBox})
                openings += box && box->GetState() == UI_STATE_NORMAL && box->GetMovie();
            EXPECT_TRUE(m_screen->Driver().SavePng(
                (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "last_two_cases.png").string()));
        }
    }
    ASSERT_EQ(m_logic->GetState(), 79);
    EXPECT_EQ(m_cases->m_firstPick, 26);
    EXPECT_EQ(m_cases->m_secondPick, 25);
    const std::string first = m_logic->GetPlayerAmount(1).m_label, second = m_logic->GetPlayerAmount(2).m_label;
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(shown, "Player 1, case 26: " + first + "      Player 2, case 25: " + second);
    EXPECT_GT(firstInk, 30) << "player 1's case is named";
    EXPECT_GT(secondInk, 30) << "player 2's case is named";
    EXPECT_GE(emptyBox, 0);
    EXPECT_LT(emptyBox, 20) << "a third box for no case";
    EXPECT_EQ(openings, 2) << "each case's box shows its opening";
    // Frames of 40 ms: as long as the last pick's value.
    EXPECT_GE(float(framesShown) * 0.04f, DEAL_BOARD_HIGHLIGHT_SECONDS) << "both values can be read";
    if (CKWBWorld* world = GetKWBWorld())
        world->CloseAllPopups();
}

TEST_F(CaseSelectTest, EachCaseShowsItsModelsMovieColour)
{
    m_screen->Step(1);
    // A case whose idle ran out in the last tick may show its old movie's last frame.
    std::string before[26];
    for (int32_t k = 1; k <= 26; k++)
        before[k - 1] = test::MoviePath(m_cases->m_modelMovies[k - 1]);
    m_screen->Step(1);
    auto near = [](uint32_t p, uint32_t expected)
    {
        return std::abs(int32_t(p >> 16 & 0xFF) - int32_t(expected >> 16 & 0xFF)) <= 12 &&
               std::abs(int32_t(p >> 8 & 0xFF) - int32_t(expected >> 8 & 0xFF)) <= 12 &&
               std::abs(int32_t(p & 0xFF) - int32_t(expected & 0xFF)) <= 12;
    };
    for (int32_t k = 1; k <= 26; k++)
    {
        SCOPED_TRACE(k);
        CUIMovie* movie = m_cases->m_modelMovies[k - 1];
        ASSERT_NE(movie, nullptr);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(test::ScreenPoint(movie, x, y));
        const uint32_t expected = test::SampleMovieColor(test::MoviePath(movie));
        const uint32_t previous = test::SampleMovieColor(before[k - 1]);
        // The moving mark may cover the middle: look around it.
        bool found = false;
        for (int32_t dy = -6; dy <= 6 && !found; dy += 3)
            for (int32_t dx = -10; dx <= 10 && !found; dx += 5)
            {
                const uint32_t p = m_screen->Driver().PixelAt(x + dx, y + dy);
                found = near(p, expected) || near(p, previous);
            }
        EXPECT_TRUE(found) << std::hex << "seen " << m_screen->Driver().PixelAt(x, y) << " expected "
                           << expected;
    }
    EXPECT_TRUE(m_screen->Driver().SavePng("case_select.png"));
}

} // namespace

// The pointer was over a case when the board gave the screen away and moved off while another
// screen had it: back on screen, the case shows its normal look, not a stale hover.
TEST_F(CaseSelectTest, AHoverLookDoesNotOutliveAScreenChange)
{
    int32_t x = 0, y = 0;
    C3DUIElement* button = WaitForCaseThree(x, y);
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->GetState(), UI_STATE_NORMAL);
    const uint32_t normal = m_screen->Driver().PixelAt(x, y);
    ASSERT_TRUE(m_screen->Driver().MoveTo(x, y));
    m_screen->Step(10);
    ASSERT_EQ(button->GetState(), UI_STATE_OVER);
    ASSERT_GT(test::ColorDifference(m_screen->Driver().PixelAt(x, y), normal), 40) << "the hover look shows";

    m_cases->m_active = false;
    m_screen->Board()->m_active = true;
    ASSERT_TRUE(m_screen->Driver().MoveTo(2, 2));
    m_screen->Step(5);
    m_screen->Board()->m_active = false;
    m_cases->m_active = true;
    m_screen->Step(10);
    EXPECT_EQ(button->GetState(), UI_STATE_NORMAL);
    EXPECT_LT(test::ColorDifference(m_screen->Driver().PixelAt(x, y), normal), 24)
        << std::hex << m_screen->Driver().PixelAt(x, y) << " against " << normal;
}

// A case opened in state 9 goes as the board gives the screen away: the logic hides its button and
// hands over to the deal board in one tick, so the board never ticks the button's hiding clip on.
// The first frame drawn when the logic brings the board back (13 to 14) shows no number box there.
TEST_F(CaseSelectTest, AnOpenedCaseIsGoneInTheFirstFrameTheBoardComesBackWith)
{
    int32_t x = 0, y = 0;
    C3DUIElement* button = WaitForCaseThree(x, y);
    ASSERT_NE(button, nullptr);
    x -= 20; // the box's face beside its number
    const uint32_t shown = m_screen->Driver().PixelAt(x, y);

    // The pick, as the board passes it on; the logic opens the case and the deal board takes over.
    ASSERT_TRUE(m_logic->OpenCaseByNumber(3));
    m_logic->Force(9);
    m_logic->m_held = false;
    m_screen->Step(1);
    m_logic->m_held = true;
    ASSERT_FALSE(m_cases->m_active);
    ASSERT_TRUE(m_screen->Board()->m_active);
    ASSERT_EQ(button->GetState(), UI_STATE_HIDDEN);
    m_screen->Step(5);

    m_logic->Force(13);
    m_screen->Board()->m_highlightTimer = 0.0f;
    m_logic->m_held = false;
    m_screen->Step(1);
    m_logic->m_held = true;
    ASSERT_EQ(m_logic->GetState(), 14);
    ASSERT_TRUE(m_cases->m_active);
    // A frame is drawn before its ticks: this one is the first the board is back in.
    m_screen->Step(1);
    const uint32_t first = m_screen->Driver().PixelAt(x, y);
    m_screen->Step(10);
    const uint32_t settled = m_screen->Driver().PixelAt(x, y);
    ASSERT_GT(test::ColorDifference(settled, shown), 40) << "the opened case's box is gone once settled";
    EXPECT_LT(test::ColorDifference(first, settled), 24)
        << std::hex << "first frame " << first << ", settled " << settled << ", box " << shown;
}
