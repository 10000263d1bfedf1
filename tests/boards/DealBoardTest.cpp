// The deal board on screen over the sample data: values, offers, answers, the movies of every phase.
#include "BoardTestSupport.h"

#include "app/InputEvent.h"
#include "game/CaseOpening.h"
#include "game/KWBWorld.h"
#include "media/MovieBase.h"
#include "platform/crt/Random.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "support/Pixels.h"
#include "support/TempDir.h"
#include "ui/UIButton.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

namespace
{

using test::BoardScreen;

// Seeds the generator so that its next draw is value.
void NextRand(int32_t value)
{
    for (uint32_t seed = 0;; seed++)
    {
        platform::srand(seed);
        if (platform::rand() == value)
        {
            platform::srand(seed);
            return;
        }
    }
}

std::string Text(C3DUITextField* field)
{
    if (!field)
        return "<none>";
    std::string text;
    for (int32_t i = 0; i < field->GetLineCount(); i++)
        text += std::string(i ? "|" : "") + field->GetLineText(i);
    return text;
}

int32_t Brightness(uint32_t c)
{
    return int32_t((c >> 16) & 0xFF) + int32_t((c >> 8) & 0xFF) + int32_t(c & 0xFF);
}

// How far the colour is from a grey: its largest channel less its smallest.
int32_t Saturation(uint32_t c)
{
    const int32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return std::max({r, g, b}) - std::min({r, g, b});
}

class DealBoardTest : public ::testing::Test
{
protected:
    void SetUp() override { Start(GAME_MODE_TV_SHOW); }

    void Start(int32_t mode)
    {
        m_screen = BoardScreen::Get();
        ASSERT_NE(m_screen, nullptr);
        ASSERT_NE(m_screen->NewGame(mode), nullptr);
        m_board = m_screen->Board();
        m_logic = m_screen->Show();
        ASSERT_NE(m_board, nullptr);
        ASSERT_NE(m_board->m_mainGroup, nullptr) << "the mesh did not load";
        m_board->m_active = true;
        if (m_screen->Cases())
            m_screen->Cases()->m_active = false;
        m_screen->Step(1);
    }

    C3DUIElement* Element(const char* id) const { return m_board->m_mainGroup->FindElement(id); }
    // Opens the cases of the value indices (case c holds value c - 1), lets the board show it, and
    // reads every value's frame colour on screen beside its words, into the gone and the lit ones
    // (the value's node name with the colour).
    void OpenAndReadFrames(std::initializer_list<int32_t> indices, std::vector<std::pair<std::string, uint32_t>>& gone,
                           std::vector<std::pair<std::string, uint32_t>>& lit)
    {
        for (int32_t index : indices)
            ASSERT_EQ(m_logic->OpenCase(index + 1), index);
        m_board->RefreshValueBoard();
        m_screen->Step(20);
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(m_screen->Driver().Capture(pixels, width, height));
        // A frame is 9 x 2 of the screen's 40 x 30; the words fill its middle, its top left corner
        // shows the frame alone.
        const int32_t halfWidth = int32_t(width) * 9 / 80, halfHeight = int32_t(height) / 30;
        for (int32_t i = 0; i < 26; ++i)
        {
            const CPrizeEntry& entry = m_logic->GetPrizeEntry(i);
            const std::string name = CDealBoard::GetValueNodeName(i, entry.m_value);
            int32_t x = 0, y = 0;
            ASSERT_TRUE(test::ScreenPoint(Element(name.c_str()), x, y)) << name;
            const uint32_t pixel = m_screen->Driver().PixelAt(x - halfWidth + 4, y - halfHeight + 3);
            (entry.m_inPlay ? lit : gone).emplace_back(name, pixel);
        }
    }
    // Every gone frame is one neutral grey, darker than every lit frame and unlike each of them.
    static void ExpectGoneFramesGrey(const std::vector<std::pair<std::string, uint32_t>>& gone,
                                     const std::vector<std::pair<std::string, uint32_t>>& lit)
    {
        ASSERT_FALSE(gone.empty());
        ASSERT_FALSE(lit.empty());
        for (const auto& [name, colour] : gone)
        {
            SCOPED_TRACE("gone " + name);
            EXPECT_LE(Saturation(colour), 8) << std::hex << colour;
            EXPECT_LE(test::ColorDifference(colour, gone.front().second), 4) << std::hex << colour;
            for (const auto& [litName, litColour] : lit)
            {
                EXPECT_GT(test::ColorDifference(colour, litColour), 30) << "lit " << litName << std::hex << " "
                                                                         << litColour << " gone " << colour;
                EXPECT_LT(Brightness(colour) + 60, Brightness(litColour)) << "lit " << litName;
            }
        }
    }
    // What shows on a value's frame beside the frame itself: the pixels inside it (clear of its
    // edges) that differ from its colour at its top left corner, which *frame receives. Words differ
    // by far more than the faint edges a faded frame lets through.
    int32_t MarksOnFrame(const std::string& name, uint32_t* frame = nullptr)
    {
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        int32_t x = 0, y = 0;
        if (!m_screen->Driver().Capture(pixels, width, height) ||
            !test::ScreenPoint(Element(name.c_str()), x, y))
            return -1;
        const int32_t halfWidth = int32_t(width) * 9 / 80, halfHeight = int32_t(height) / 30;
        const uint32_t corner = m_screen->Driver().PixelAt(x - halfWidth + 4, y - halfHeight + 3);
        if (frame)
            *frame = corner;
        int32_t marks = 0;
        for (int32_t py = y - halfHeight + 4; py <= y + halfHeight - 4; ++py)
            for (int32_t px = x - halfWidth + 6; px <= x + halfWidth - 6; ++px)
                marks += test::ColorDifference(pixels[size_t(py) * width + size_t(px)], corner) > 24;
        return marks;
    }
    void Select(const char* id) const
    {
        C3DUIElement* button = Element(id);
        ASSERT_NE(button, nullptr) << id;
        button->SetState(UI_STATE_SELECTED);
    }
    bool PointerTaken()
    {
        int32_t x = 0, y = 0;
        EXPECT_TRUE(test::ScreenPoint(Element("1000000"), x, y));
        CInputEvent event;
        event.m_code = 0x7FFFFFFB;
        event.m_x = float(x);
        event.m_y = float(y);
        m_board->HandleInput(event);
        return event.IsConsumed();
    }

    BoardScreen* m_screen = nullptr;
    CDealBoard* m_board = nullptr;
    test::HeldShowLogic* m_logic = nullptr;
};

TEST_F(DealBoardTest, TheButtonTableHasTheSevenRecordsInOrder)
{
    const char* ids[] = {"BUT_DEAL",     "BUT_NODEAL", "BUT_HELPER01", "BUT_HELPER02",
                         "BUT_HELPER03", "BUT_TRADE",  "BUT_KEEP"};
    for (int i = 0; i < 7; i++)
        EXPECT_STREQ(DEAL_BOARD_BUTTONS[i].id, ids[i]);
}

TEST_F(DealBoardTest, DeliverOfferFollowsTheStreak)
{
    struct Case
    {
        int32_t streak;
        int32_t draw; // the generator's next value
        const char* movie;
    };
    const Case cases[] = {
        {5, 0, "DeliverOffer_6"},      {9, 0, "DeliverOffer_6"},     {3, 0, "DeliverOffer_4"},
        {4, 0, "DeliverOffer_4"},      {2, 32767, "DeliverOffer_3"}, {0, 16000, "DeliverOffer_2"},
        {-2, 16500, "DeliverOffer_3"}, {-3, 0, "DeliverOffer_1"},    {-4, 0, "DeliverOffer_1"},
        {-5, 0, "DeliverOffer_5"},     {-8, 0, "DeliverOffer_5"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.streak);
        m_logic->SetStreak(c.streak);
        NextRand(c.draw);
        m_board->PlayDeliverOfferMovie();
        EXPECT_MOVIE(m_board->m_mainBox, std::string("data/bink/gamemovies/backgrounds/") + c.movie + ".bik");
    }
}

TEST_F(DealBoardTest, RevealMoviesNameTheCasesWithTwoDigits)
{
    CCaseSelect* cases = m_screen->Cases();
    m_logic->ChooseOwnCase(3);
    struct Case
    {
        int32_t first, second;
        std::function<void(CDealBoard&)> play;
        std::function<CUIMovie*(CDealBoard&)> box;
        const char* path;
    };
    auto high = [](CDealBoard& b) { return b.m_highBox; };
    auto low = [](CDealBoard& b) { return b.m_lowBox; };
    const Case table[] = {
        {7, 12, [](CDealBoard& b) { b.PlayHighOpenMovie(); }, high,
         "data/bink/dealboard/high/high_07_open.bik"},
        {12, 7, [](CDealBoard& b) { b.PlayHighOpenMovie(); }, high,
         "data/bink/dealboard/high/high_12_open.bik"},
        {12, 7, [](CDealBoard& b) { b.PlayHighIntroMovie(); }, high,
         "data/bink/dealboard/high/high_12_intro.bik"},
        {12, 7, [](CDealBoard& b) { b.PlayLowIntroMovie(); }, low,
         "data/bink/dealboard/low/low_07_intro.bik"},
        {12, 25, [](CDealBoard& b) { b.PlayLowOpenMovie(); }, low, "data/bink/dealboard/low/low_25_open.bik"},
    };
    for (const Case& c : table)
    {
        SCOPED_TRACE(c.path);
        cases->m_firstPick = c.first;
        cases->m_secondPick = c.second;
        c.play(*m_board);
        EXPECT_MOVIE(c.box(*m_board), c.path);
        EXPECT_FALSE(m_board->IsMovieElementDone(c.box(*m_board)));
    }
    m_board->PlayFullOpenMovie(m_board->m_fullBox);
    EXPECT_MOVIE(m_board->m_fullBox, "data/bink/dealboard/full/full_03_open.bik");
    // No pick: nothing plays.
    m_board->ClearMovieBox(m_board->m_highBox);
    cases->m_firstPick = -1;
    m_board->PlayHighIntroMovie();
    EXPECT_EQ(m_board->m_highBox->GetMovie(), nullptr);
}

TEST_F(DealBoardTest, ThePhaseTableChoosesTheBoxAndMovie)
{
    m_logic->ChooseOwnCase(26);
    m_screen->Cases()->m_firstPick = 4;
    m_screen->Cases()->m_secondPick = 9;
    m_logic->SetLastOpened(15); // model 7
    m_logic->SetStreak(5);
    const std::string set = std::to_string(m_logic->GetModelSet());
    struct Case
    {
        int32_t state;
        CUIMovie* CDealBoard::*box;
        std::string path; // a prefix for the drawn idles
    };
    const Case table[] = {
        {10, &CDealBoard::m_mainBox, "data/bink/GameMovies/outfit0" + set + "/model07/idle"},
        {11, &CDealBoard::m_mainBox, "data/bink/GameMovies/outfit0" + set + "/model07/girlopencase.bik"},
        {19, &CDealBoard::m_mainBox, "data/bink/gamemovies/backgrounds/DeliverOffer_6.bik"},
        {20, &CDealBoard::m_mainBox, "data/bink/gamemovies/backgrounds/DeliverOffer_6.bik"},
        {28, &CDealBoard::m_highBox, "data/bink/dealboard/high/high_04_intro.bik"},
        {33, &CDealBoard::m_highBox, "data/bink/dealboard/high/high_04_intro.bik"},
        {34, &CDealBoard::m_lowBox, "data/bink/dealboard/low/low_09_intro.bik"},
        {36, &CDealBoard::m_highBox, "data/bink/dealboard/high/high_04_open.bik"},
        {43, &CDealBoard::m_lowBox, "data/bink/dealboard/low/low_09_open.bik"},
        {49, &CDealBoard::m_fullBox, "data/bink/dealboard/full/full_26_intro.bik"},
        {58, &CDealBoard::m_fullBox, "data/bink/dealboard/full/full_26_intro.bik"},
        {51, &CDealBoard::m_fullBox, "data/bink/dealboard/full/full_26_open.bik"},
        {59, &CDealBoard::m_fullBox, "data/bink/dealboard/full/full_26_open.bik"},
        {55, &CDealBoard::m_fullBox, "data/bink/GameMovies/outfit0" + set + "/model28/idle"}, // case 1
        {56, &CDealBoard::m_fullBox, "data/bink/gamemovies/backgrounds/trade_number_26.bik"},
    };
    for (const Case& c : table)
    {
        SCOPED_TRACE(c.state);
        for (CUIMovie* box : {m_board->m_mainBox, m_board->m_highBox, m_board->m_lowBox, m_board->m_fullBox})
            m_board->ClearMovieBox(box);
        m_logic->Force(c.state);
        m_board->PlayPhaseMovie();
        EXPECT_EQ(test::MoviePath(m_board->*c.box).rfind(test::Lower(c.path), 0), 0u)
            << test::MoviePath(m_board->*c.box);
        EXPECT_EQ((m_board->*c.box)->GetState(), UI_STATE_NORMAL);
    }
    for (int32_t state : {9, 12, 21, 35, 57})
    {
        for (CUIMovie* box : {m_board->m_mainBox, m_board->m_highBox, m_board->m_lowBox, m_board->m_fullBox})
            m_board->ClearMovieBox(box);
        m_logic->Force(state);
        m_board->PlayPhaseMovie();
        for (CUIMovie* box : {m_board->m_mainBox, m_board->m_highBox, m_board->m_lowBox, m_board->m_fullBox})
            EXPECT_EQ(box->GetMovie(), nullptr) << "state " << state;
    }
}

TEST_F(DealBoardTest, ModelMoviesFallBackToTheFirstOutfit)
{
    // Case 15 is held by model 7; its movies are removed from the game's copy of the data.
    const std::string set = std::to_string(m_logic->GetModelSet());
    const std::filesystem::path folder = std::filesystem::path(m_screen->Driver().GetWorkFolder()) /
                                         ("data/bink/gamemovies/outfit0" + set) / "model07";
    for (const char* file : {"idle1.bik", "idle2.bik", "girlopencase.bik"})
        ASSERT_TRUE(std::filesystem::remove(folder / file)) << file;
    m_board->ClearMovieBox();
    test::EvictUnheldMovies();
    m_logic->SetLastOpened(15);
    m_board->PlayGirlOpenCaseMovie();
    EXPECT_MOVIE(m_board->m_mainBox, "data/bink/GameMovies/outfit01/girlopencase.bik");
    // n = 1 + trunc(r * 1.99): 0 gives 1, 32767 gives 2.
    NextRand(0);
    m_board->PlayModelIdleMovie();
    EXPECT_MOVIE(m_board->m_mainBox, "data/bink/GameMovies/outfit01/idle.bik");
    NextRand(32767);
    m_board->PlayModelIdleMovie();
    EXPECT_MOVIE(m_board->m_mainBox, "data/bink/GameMovies/outfit01/idle2.bik");
    EXPECT_FALSE(m_board->IsMovieElementDone(m_board->m_mainBox));
    // Before any case is opened, nothing plays.
    m_board->ClearMovieBox();
    m_logic->SetLastOpened(-1);
    m_board->PlayGirlOpenCaseMovie();
    EXPECT_EQ(m_board->m_mainBox->GetMovie(), nullptr);
}

TEST_F(DealBoardTest, AMovieThatDoesNotOpenHoldsNeitherInputNorLogic)
{
    m_logic->Force(23);
    EXPECT_TRUE(PointerTaken());
    ASSERT_TRUE(m_board->PlayMovieInBox(m_board->m_mainBox, "data/bink/dealboard/cases_bg.bik", true));
    EXPECT_FALSE(PointerTaken()) << "the main box plays";
    m_logic->Force(57);
    EXPECT_TRUE(PointerTaken()) << "the keep-or-trade decision takes clicks over the movie";
    m_logic->Force(23);
    m_board->ClearMovieBox();
    ASSERT_TRUE(m_board->PlayMovieInBox(m_board->m_dealButtonBox, "data/bink/dealboard/intro.bik", false));
    EXPECT_TRUE(PointerTaken()) << "the panel's intro in the deal-button box holds no click";
    Select("BUT_NODEAL");
    m_screen->Step(1);
    ASSERT_EQ(m_board->m_dealAnswer, 2);
    EXPECT_FALSE(PointerTaken()) << "the deal-button box plays the answer's clip";
    m_board->m_dealAnswer = 0;
    m_board->ClearMovieBox(m_board->m_dealButtonBox);

    // The Banker's background is missing: the box stays shown and counts as finished.
    test::LogCapture log;
    EXPECT_FALSE(
        m_board->PlayMovieInBox(m_board->m_mainBox, "data/bink/gamemovies/backgrounds/missing.bik", false));
    EXPECT_EQ(m_board->m_mainBox->GetState(), UI_STATE_NORMAL);
    m_screen->Step(1);
    EXPECT_TRUE(m_board->IsMovieElementDone(m_board->m_mainBox));
    EXPECT_TRUE(PointerTaken());
    EXPECT_TRUE(log.Contains("did not open")) << log.Text();

    // A mesh without its boxes plays on.
    CUIMovie* mainBox = m_board->m_mainBox;
    CUIMovie* dealBox = m_board->m_dealButtonBox;
    mainBox->SetMovie(nullptr);
    ASSERT_TRUE(m_board->PlayMovieInBox(dealBox, "data/bink/dealboard/intro.bik", true));
    m_board->m_mainBox = nullptr;
    m_board->m_dealButtonBox = nullptr;
    EXPECT_TRUE(PointerTaken());
    EXPECT_TRUE(m_board->IsMovieElementDone(nullptr));
    EXPECT_FALSE(m_board->PlayMovieInBox(nullptr, "data/bink/dealboard/intro.bik", false));
    m_board->m_mainBox = mainBox;
    m_board->m_dealButtonBox = dealBox;
    m_board->ClearMovieBox(dealBox);
}

TEST_F(DealBoardTest, DealAndAGuestInOneTickAreBothHandledTheLastSetOver)
{
    Select("BUT_DEAL");
    Select("BUT_HELPER02");
    m_screen->Step(1);
    EXPECT_EQ(m_board->m_dealAnswer, 1);
    EXPECT_MOVIE(m_board->m_dealButtonBox, "data/bink/dealboard/deal.bik");
    EXPECT_EQ(GetKWBWorld()->GetTopPopupId(), 2);
    EXPECT_EQ(Element("BUT_HELPER02")->GetState(), UI_STATE_OVER);
    EXPECT_TRUE(Element("BUT_DEAL")->IsSelected());
    GetKWBWorld()->PopupBack();
}

TEST_F(DealBoardTest, TradeEndsTheWalk)
{
    Select("BUT_TRADE");
    Select("BUT_KEEP");
    m_screen->Step(1);
    EXPECT_EQ(m_board->m_tradeAnswer, 1);
    EXPECT_EQ(Element("BUT_TRADE")->GetState(), UI_STATE_OVER);
    EXPECT_TRUE(Element("BUT_KEEP")->IsSelected()) << "not reached";
    Element("BUT_KEEP")->SetState(UI_STATE_NORMAL);
    Select("BUT_NODEAL");
    m_screen->Step(1);
    EXPECT_EQ(m_board->m_dealAnswer, 2);
}

TEST_F(DealBoardTest, AButtonPressedDuringTheHighlightIsHandledAfterTwoSeconds)
{
    m_logic->OpenCase(20); // cheats: value index 19
    ASSERT_EQ(m_board->m_revealedValueIndex, 19);
    m_board->HighlightCurrentCase();
    EXPECT_FLOAT_EQ(m_board->m_highlightTimer, 2.0f);
    Select("BUT_NODEAL");
    m_screen->Step(45); // 1.8 s
    EXPECT_EQ(m_board->m_dealAnswer, 0);
    EXPECT_TRUE(Element("BUT_NODEAL")->IsSelected());
    m_screen->Step(10);
    EXPECT_EQ(m_board->m_dealAnswer, 2);
    // The revealed value's node flashed, then shows it is gone.
    m_board->RefreshValueBoard();
    m_screen->Step(2);
    const CPrizeEntry& entry = m_logic->GetPrizeEntry(19);
    EXPECT_EQ(test::PlayingClip(Element(CDealBoard::GetValueNodeName(19, entry.m_value).c_str())),
              "Selected");
}

TEST_F(DealBoardTest, TheValueBoardOfTheTelevisionGame)
{
    EXPECT_EQ(CDealBoard::GetValueNodeName(0, 0.01), "01");
    EXPECT_EQ(CDealBoard::GetValueNodeName(25, 1000000.0), "1000000");
    EXPECT_EQ(CDealBoard::GetValueNodeName(3, 10.0), "10");
    m_logic->OpenCase(26); // the $1,000,000
    m_board->RefreshValueBoard();
    m_screen->Step(2);
    EXPECT_EQ(test::PlayingClip(Element("1000000")), "Selected");
    EXPECT_EQ(test::PlayingClip(Element("01")), "idle");
    EXPECT_NE(test::ShownTexture(Element("01"), "multitexture_01"), "custom01")
        << "the amounts' texture stays";
    EXPECT_EQ(Text(dynamic_cast<C3DUITextField*>(Element("textField_0"))), "");
    EXPECT_EQ(Text(dynamic_cast<C3DUITextField*>(Element("textField_25_D"))), "");
}

// A gone amount shows a grey frame: a gone $750 and a lit $100 (or a gone $75 and a lit $50) differ by
// more than their words' colour, and a nearly grey lit frame ($5,000, $400,000) gone turns grey too.
TEST_F(DealBoardTest, AGoneAmountsFrameIsGreyUnlikeEveryLitFrame)
{
    std::vector<std::pair<std::string, uint32_t>> gone, lit;
    OpenAndReadFrames({12, 6, 14, 22}, gone, lit);
    EXPECT_TRUE(m_screen->Driver().SavePng("value_board_gone.png"));
    ASSERT_EQ(gone.size(), 4u);
    for (const auto& [name, colour] : lit)
        EXPECT_LT(test::ColorDifference(colour, test::SampleElementColor("amount" + name)), 24)
            << name << " shows its amount's frame";
    ExpectGoneFramesGrey(gone, lit);
    // Its amount is still written on the grey, in faded white: pixels well above the frame's grey.
    int32_t x = 0, y = 0;
    ASSERT_TRUE(test::ScreenPoint(Element("750"), x, y));
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(m_screen->Driver().Capture(pixels, width, height));
    int32_t words = 0;
    for (int32_t py = y - 8; py <= y + 8; ++py)
        for (int32_t px = x - 40; px <= x + 40; ++px)
        {
            const uint32_t pixel = pixels[size_t(py) * width + size_t(px)];
            words += Saturation(pixel) <= 8 && Brightness(pixel) > Brightness(gone.front().second) + 75;
        }
    EXPECT_GT(words, 20) << "the gone amount is written";
}

// A value goes as the game takes it off the board: highlighted as its case opens, at once as the own
// case's value fades, or drawn gone when the board is refreshed. A gone amount keeps its amount on
// its grey frame; a gone custom prize, in a quantity game too, shows the grey frame alone: no
// amount and no name. The boards are kept in "gone_values/".
TEST_F(DealBoardTest, AGoneAmountShowsItsAmountAndAGonePrizeNothing)
{
    enum class Path
    {
        Highlight,
        Fade,
        Refresh
    };
    struct Case
    {
        int32_t mode;
        Path path;
        int32_t index;
        const char* label; // a custom prize's name
    };
    const Case cases[] = {
        {GAME_MODE_TV_SHOW, Path::Highlight, 18, nullptr},
        {GAME_MODE_TV_SHOW, Path::Refresh, 1, nullptr},
        {GAME_MODE_CUSTOM_PRIZES, Path::Highlight, 18, "Mom's pie, 2 slices!"},
        {GAME_MODE_CUSTOM_PRIZES, Path::Fade, 25, "A weekend by the sea"},
        {GAME_MODE_CUSTOM_PRIZES, Path::Refresh, 1, "A cup of tea"},
        {GAME_MODE_QUANTITY_PRIZE, Path::Highlight, 8, "200 sweets"},
    };
    const std::filesystem::path frames =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "gone_values";
    std::filesystem::create_directories(frames);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(int(c.path)) + " " +
                     std::to_string(c.index));
        Start(c.mode);
        const std::string name =
            CDealBoard::GetValueNodeName(c.index, m_logic->GetPrizeEntry(c.index).m_value);
        char id[32];
        std::snprintf(id, sizeof(id), "textField_%i", c.index);
        auto* label = dynamic_cast<C3DUITextField*>(Element(id));
        std::snprintf(id, sizeof(id), "textField_%i_D", c.index);
        auto* shadow = dynamic_cast<C3DUITextField*>(Element(id));
        ASSERT_NE(label, nullptr);
        ASSERT_NE(shadow, nullptr);
        if (c.label)
        {
            auto& values = const_cast<std::vector<CPrizeEntry>&>(m_logic->GetValues());
            values[size_t(c.index)].m_label = c.label;
            m_board->RefreshValueBoard();
            m_screen->Step(3);
            EXPECT_GT(MarksOnFrame(name), 40) << "the prize's name reads while it is in play";
        }
        ASSERT_EQ(m_logic->OpenCase(c.index + 1), c.index);
        m_board->m_revealedValueIndex = c.index;
        if (c.path == Path::Highlight)
            m_board->HighlightCurrentCase();
        else if (c.path == Path::Fade)
            m_board->FadeRevealedValue();
        else
            m_board->RefreshValueBoard();
        m_screen->Step(40);
        m_board->m_highlightTimer = 0.0f;
        m_board->m_revealedValueIndex = -1;
        EXPECT_TRUE(m_screen->Driver().SavePng(
            (frames / (std::to_string(c.mode) + "_" + std::to_string(int(c.path)) + "_" + name + ".png"))
                .string()));
        uint32_t frame = 0;
        const int32_t marks = MarksOnFrame(name, &frame);
        EXPECT_LE(Saturation(frame), 8) << "a grey frame " << std::hex << frame;
        EXPECT_LT(Brightness(frame), Brightness(test::SampleElementColor("amount" + name)))
            << std::hex << frame;
        const std::string shown = test::ShownTexture(Element(name.c_str()), ("multitexture_" + name).c_str());
        if (c.label)
        {
            EXPECT_EQ(shown, "goneprize" + name);
            EXPECT_LE(marks, 2) << "neither an amount nor the name on the frame";
            EXPECT_EQ(Text(label), "");
            EXPECT_EQ(Text(shadow), "");
        }
        else
        {
            EXPECT_EQ(shown, "gone" + name);
            EXPECT_GT(marks, 20) << "the gone amount is written on its frame";
        }
    }
}

TEST_F(DealBoardTest, ShowCaseValueOfTheRevealedValue)
{
    m_board->m_revealedValueIndex = -1;
    m_board->ShowCaseValue();
    EXPECT_EQ(m_board->m_mainValueNode->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(Text(m_board->m_mainValueText), "");

    m_logic->OpenCase(7); // $75
    m_board->ShowCaseValue();
    EXPECT_EQ(m_board->m_mainValueNode->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(test::ShownTexture(m_board->m_mainValueNode, "multitexture_values"), "value75");
    EXPECT_EQ(m_board->m_mainValueText->GetState(), UI_STATE_HIDDEN);
    // An amount of 0 is the cent, "01".
    m_board->ShowCaseValue(m_board->m_mainValueNode, m_board->m_mainValueText, 0);
    EXPECT_EQ(test::ShownTexture(m_board->m_mainValueNode, "multitexture_values"), "value01");
    // A display the mesh lacks is skipped, never the main one.
    m_board->ShowCaseValue(nullptr, nullptr, 1000000);
    EXPECT_EQ(test::ShownTexture(m_board->m_mainValueNode, "multitexture_values"), "value01");
}

TEST_F(DealBoardTest, TheAnswerPanelDrawsItsButtonsAndNoHeadToHeadPanel)
{
    // What the board shows where the panel lies while the panel is hidden.
    m_board->ShowDealPanel(false);
    m_screen->Step(2);
    std::vector<uint32_t> without, with;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(m_screen->Driver().Capture(without, width, height));

    // Shown twice, as the game does from one offer to the next.
    for (int32_t offer = 0; offer < 2; ++offer)
    {
        SCOPED_TRACE(offer);
        m_board->ShowHelperButtons(true);
        m_board->ShowDealPanel(true);
        m_screen->Step(2);
        ASSERT_TRUE(m_screen->Driver().Capture(with, width, height));
        for (const char* id : {"BUT_DEAL", "BUT_NODEAL", "BUT_HELPER01", "BUT_HELPER02", "BUT_HELPER03"})
        {
            int32_t x = 0, y = 0;
            ASSERT_TRUE(test::ScreenPoint(Element(id), x, y)) << id;
            // Most of a grid of points over the face, caption and all, change: the caption's black
            // strokes differ from the dark grey board behind them by 24.
            int32_t changed = 0;
            for (int32_t dy : {-12, -6, 0, 6, 12})
                for (int32_t dx : {-20, 0, 20})
                {
                    const size_t at = size_t(y + dy) * width + size_t(x + dx);
                    changed += test::ColorDifference(with[at], without[at]) > 16;
                }
            EXPECT_GE(changed, 8) << id << " is drawn";
        }
        for (const char* id : {"HeadToHead", "textfield_headtohead"})
        {
            int32_t x = 0, y = 0;
            ASSERT_TRUE(test::ScreenPoint(Element(id), x, y)) << id;
            const size_t at = size_t(y) * width + size_t(x);
            EXPECT_LT(test::ColorDifference(with[at], without[at]), 8) << id << " stays hidden";
        }
        EXPECT_EQ(m_board->m_headToHeadGroup->GetState(), UI_STATE_HIDDEN);
        m_board->ShowResultsPanel(true);
        m_screen->Step(1);
    }
}

TEST_F(DealBoardTest, ShowOfferOfTheTelevisionGame)
{
    m_logic->SetRound(2);
    m_logic->GetRecordedOffers() = {CPrizeEntry(12000, "$12,000"), CPrizeEntry(31000, "$31,000"),
                                    CPrizeEntry(52000, "$52,000")};
    m_board->ShowOffer(-1);
    EXPECT_EQ(Text(m_board->m_offerText), "$31,000");
    EXPECT_EQ(m_board->m_offerBar->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(m_board->m_offerBar->m_leadInClip, "idle_over");
    EXPECT_EQ(m_board->m_offerBar->GetQueuedClip(), "over");
    m_board->ShowOffer(0);
    EXPECT_EQ(Text(m_board->m_offerText), "$52,000");

    m_board->ShowOfferBar(false);
    EXPECT_EQ(m_board->m_offerBar->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(m_board->m_offerText->GetState(), UI_STATE_HIDDEN);

    m_board->ShowTradePanel(true);
    EXPECT_EQ(m_board->m_tradeGroup->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(m_board->m_centerGroup->GetState(), UI_STATE_HIDDEN);
    m_board->ShowDealPanel(true);
    EXPECT_EQ(m_board->m_tradeGroup->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(m_board->m_centerGroup->GetState(), UI_STATE_NORMAL);
    m_board->ShowResultsPanel(true);
    EXPECT_EQ(m_board->m_resultsGroup->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(m_board->m_centerGroup->GetState(), UI_STATE_HIDDEN);
    m_board->ShowLastOfferText();
    EXPECT_EQ(
        Text(dynamic_cast<C3DUITextField*>(m_board->m_resultsGroup->FindElement("textfield_youroffer"))),
        "$31,000");
    m_board->SetOfferBarHidden(false);
    EXPECT_EQ(Text(m_board->m_offerText), "$52,000");
    EXPECT_EQ(m_board->m_offerBar->GetState(), UI_STATE_NORMAL);
    m_board->SetOfferBarHidden(true);
    EXPECT_EQ(m_board->m_offerBar->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(Text(m_board->m_offerText), "");

    // On screen: the offer bar with its text, and the trade panel.
    m_board->ShowOffer(0);
    m_board->ShowTradePanel(true);
    m_screen->Step(2);
    EXPECT_TRUE(m_screen->Driver().SavePng("deal_board_offer.png"));
    for (C3DUIElement* element : {static_cast<C3DUIElement*>(m_board->m_offerBar), Element("BUT_TRADE")})
    {
        int32_t x = 0, y = 0;
        ASSERT_TRUE(test::ScreenPoint(element, x, y)) << element->GetID();
        EXPECT_NE(m_screen->Driver().PixelAt(x, y) & 0xFFFFFF, 0u) << element->GetID() << " is drawn";
    }
}

// The caption of the results panel after a deal: which choice the player is making, or none.
// After a deal the results panel's bar shows the accepted amount under a caption that says what it
// is; the caption goes with the bar.
TEST_F(DealBoardTest, TheDealsAmountIsLabelledOnItsBar)
{
    m_logic->SetRound(2);
    m_logic->GetRecordedOffers() = {CPrizeEntry(12000, "$12,000"), CPrizeEntry(32000, "$32,000")};
    C3DUIElement* caption = m_board->m_resultsGroup->FindElement("textfield_yourdealtitle");
    ASSERT_NE(caption, nullptr) << "the bar has its caption";
    EXPECT_EQ(test::FirstLine(caption), "Your deal:");
    C3DUIElement* amount = m_board->m_resultsGroup->FindElement("textfield_youroffer");
    ASSERT_NE(amount, nullptr);

    m_board->ShowResultsPanel(true);
    m_board->SetYourOfferHidden(false);
    m_board->ShowLastOfferText();
    m_screen->Step(2);
    EXPECT_EQ(test::FirstLine(amount), "$32,000");
    int32_t x = 0, y = 0;
    ASSERT_TRUE(test::ScreenPoint(caption, x, y));
    // The caption's strokes: pixels of the box that stand out from its face (small words are drawn
    // smoothed, never in full ink).
    auto strokes = [&]()
    {
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        EXPECT_TRUE(m_screen->Driver().Capture(pixels, width, height));
        const uint32_t face = test::DominantColor(pixels, width, height, x - 50, y - 6, x + 50, y + 6);
        int32_t count = 0;
        for (int32_t dy = -6; dy <= 6; ++dy)
            for (int32_t dx = -50; dx <= 50; ++dx)
                count += test::ContrastRatio(pixels[size_t(y + dy) * width + size_t(x + dx)], face) > 2.5;
        return count;
    };
    EXPECT_GT(strokes(), 30) << "the caption is read";
    int32_t amountX = 0, amountY = 0;
    ASSERT_TRUE(test::ScreenPoint(amount, amountX, amountY));
    EXPECT_GT(amountX, x) << "the amount follows its caption";
    EXPECT_NEAR(amountY, y, 4) << "on the same bar";

    m_board->SetYourOfferHidden(true);
    m_screen->Step(2);
    EXPECT_LT(strokes(), 3) << "the caption hides with its bar";
    m_board->ShowResultsPanel(false);
}

TEST_F(DealBoardTest, ShowChoiceInfoCaptionsTheFirstAndSecondChoice)
{
    CUINode* info = dynamic_cast<CUINode*>(m_board->m_resultsGroup->FindElement("info"));
    ASSERT_NE(info, nullptr);
    struct Case
    {
        int32_t state;
        int32_t shownState; // UI_STATE_NORMAL: the state is left as it was
        const char* clip;   // the clip switched to; null: none is queued
    } cases[] = {
        {35, UI_STATE_NORMAL, "1stchoice"}, {42, UI_STATE_NORMAL, "2ndchoice"}, {49, UI_STATE_HIDDEN, "yourcase"},
        {56, UI_STATE_HIDDEN, "yourcase"},  {36, UI_STATE_HIDDEN, nullptr},     {41, UI_STATE_HIDDEN, nullptr},
        {8, UI_STATE_HIDDEN, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        info->SetState(UI_STATE_NORMAL);
        info->QueueClip("idle", true, 1.0f, false);
        m_logic->Force(c.state);
        m_board->ShowChoiceInfo();
        EXPECT_EQ(info->GetState(), c.shownState);
        EXPECT_EQ(info->GetQueuedClip(), c.clip ? c.clip : "idle");
    }
    // The caption changes at once, not when the caption before it has run its course.
    m_board->ShowResultsPanel(true);
    for (const char* clip : {"1stchoice", "2ndchoice"})
    {
        SCOPED_TRACE(clip);
        info->SetState(UI_STATE_NORMAL);
        info->QueueClip(nullptr, false, 1.0f, false);
        info->PlayClipByName("yourcase", 0.0f, 0.0f, true, 1.0f);
        m_screen->Step(1);
        ASSERT_EQ(test::PlayingClip(info), "yourcase");
        m_logic->Force(clip[0] == '1' ? 35 : 42);
        m_board->ShowChoiceInfo();
        m_screen->Step(1);
        EXPECT_EQ(test::PlayingClip(info), clip);
    }
}

// DEAL and NO DEAL start in Over when the panel appears under the pointer, so the first move does
// not flicker them; elsewhere they start Normal.
TEST_F(DealBoardTest, DealButtonsStartOverWhenUnderThePointer)
{
    m_board->ShowDealPanel(true);
    m_screen->Step(1);
    int32_t points[2][2] = {};
    const char* ids[2] = {"BUT_DEAL", "BUT_NODEAL"};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(test::ScreenPoint(Element(ids[i]), points[i][0], points[i][1])) << ids[i];
    struct Case
    {
        int32_t x, y;
        int32_t deal, noDeal;
    } cases[] = {
        {points[0][0], points[0][1], UI_STATE_OVER, UI_STATE_NORMAL},
        {points[1][0], points[1][1], UI_STATE_NORMAL, UI_STATE_OVER},
        {2, 2, UI_STATE_NORMAL, UI_STATE_NORMAL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        m_board->ShowDealPanel(false);
        ASSERT_TRUE(m_screen->Driver().MoveTo(c.x, c.y));
        m_screen->Step(1);
        // Whatever the pointer's move did to them, the panel decides their state as it appears.
        Element("BUT_DEAL")->SetState(UI_STATE_SELECTED);
        Element("BUT_NODEAL")->SetState(UI_STATE_DISABLED);
        m_board->ShowDealPanel(true);
        EXPECT_EQ(Element("BUT_DEAL")->GetState(), c.deal);
        EXPECT_EQ(Element("BUT_NODEAL")->GetState(), c.noDeal);
    }
}

// The deal panel's box shows the panel's intro while the player decides, then the clip of the answer
// given, and each stays on its last frame: each says something there, in words that read on the
// clip's own colour. The frames are kept in "deal_panel/".
TEST_F(DealBoardTest, TheDealPanelsBoxSaysWhatItShows)
{
    struct Case
    {
        const char* path;
        const char* button; // null: the panel's intro, as the logic plays it
    };
    const Case cases[] = {{"data/bink/dealboard/intro.bik", nullptr},
                          {"data/bink/dealboard/deal.bik", "BUT_DEAL"},
                          {"data/bink/dealboard/nodeal.bik", "BUT_NODEAL"}};
    const std::filesystem::path frames =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "deal_panel";
    std::filesystem::create_directories(frames);
    CUIMovie* box = m_board->m_dealButtonBox;
    ASSERT_NE(box, nullptr);
    m_logic->Force(23);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        m_board->ShowDealPanel(true);
        if (c.button)
            Select(c.button);
        else
            ASSERT_TRUE(m_board->PlayMovieInBox(box, c.path, false));
        m_screen->Step(1);
        EXPECT_MOVIE(box, c.path);
        for (int32_t frame = 0; frame < 200 && !m_board->IsMovieElementDone(box); ++frame)
            m_screen->Step(1);
        ASSERT_TRUE(m_board->IsMovieElementDone(box));
        m_screen->Step(2);
        const std::string name = std::filesystem::path(c.path).stem().string();
        EXPECT_TRUE(m_screen->Driver().SavePng((frames / (name + ".png")).string()));
        int32_t x = 0, y = 0;
        ASSERT_TRUE(test::ScreenPoint(box, x, y));
        uint32_t face = 0;
        EXPECT_GT(test::WordPixelsAround(m_screen->Driver(), x, y, 70, 14, &face), 60) << "words are read";
        EXPECT_LT(test::ColorDifference(face, test::SampleMovieColor(c.path)), 12) << "on the clip's colour";
        m_board->m_dealAnswer = 0;
    }
    m_board->ClearMovieBox(box);
    m_board->ShowDealPanel(false);
}

// The answer panel comes with its intro clip in the deal-button box. DEAL and NO DEAL are drawn from
// the panel's first frame, so a click on them at once, or a moment later, is the answer; each row
// clicks a button that long after the frame that first shows the panel and records the answer.
struct PanelClick
{
    const char* name;
    const char* button;
    int32_t frames; // frames of 40 ms after the panel's first frame
    int32_t answer;
};

class DealPanelClickTest : public DealBoardTest, public ::testing::WithParamInterface<PanelClick>
{
};

TEST_P(DealPanelClickTest, TheClickIsTheAnswer)
{
    const PanelClick& c = GetParam();
    // Where the button lies, the pointer waiting there before the panel comes.
    m_board->ShowDealPanel(true);
    m_screen->Step(1);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(test::ScreenPoint(Element(c.button), x, y));
    m_board->ShowDealPanel(false);
    m_logic->Force(22);
    test::ScreenDriver& driver = m_screen->Driver();
    driver.MoveTo(x, y);
    m_screen->Step(2);

    // As the game asks: the panel shows with its intro.
    m_logic->SetState(23);
    m_screen->Step(1);
    ASSERT_EQ(m_board->m_centerGroup->GetState(), UI_STATE_NORMAL);
    m_screen->Step(c.frames);
    ASSERT_FALSE(m_board->IsMovieElementDone(m_board->m_dealButtonBox)) << "the intro still plays";
    EXPECT_MOVIE(m_board->m_dealButtonBox, "data/bink/dealboard/intro.bik");
    driver.DuringNextDraw(
        [&driver]()
        {
            driver.Press();
            driver.Release();
        });
    m_screen->Step(3);
    EXPECT_EQ(m_board->m_dealAnswer, c.answer);
    m_board->m_dealAnswer = 0;
    m_board->ClearMovieBox(m_board->m_dealButtonBox);
    m_logic->Force(22);
}

INSTANTIATE_TEST_SUITE_P(Delays, DealPanelClickTest,
                         ::testing::Values(PanelClick{"NoDealAtOnce", "BUT_NODEAL", 0, 2},
                                           PanelClick{"NoDealAfterATenth", "BUT_NODEAL", 2, 2},
                                           PanelClick{"NoDealAfterThreeTenths", "BUT_NODEAL", 7, 2},
                                           PanelClick{"DealAtOnce", "BUT_DEAL", 0, 1}),
                         [](const ::testing::TestParamInfo<PanelClick>& info) { return info.param.name; });

class CustomDealBoardTest : public DealBoardTest
{
protected:
    void SetUp() override { Start(GAME_MODE_CUSTOM_PRIZES); }
};

TEST_F(CustomDealBoardTest, TheValueBoardShowsTheLabelsOnTheSecondTexture)
{
    std::vector<CPrizeEntry>& values = const_cast<std::vector<CPrizeEntry>&>(m_logic->GetValues());
    ASSERT_EQ(values.size(), 26u);
    values[0].m_label = "A kitten";
    values[25].m_label = "A castle";
    m_board->RefreshValueBoard();
    for (int32_t i : {0, 25})
    {
        SCOPED_TRACE(i);
        const std::string name = CDealBoard::GetValueNodeName(i, values[i].m_value);
        C3DUIElement* node = Element(name.c_str());
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(test::ShownTexture(node, ("multitexture_" + name).c_str()), "custom" + name);
        char id[32];
        std::snprintf(id, sizeof(id), "textField_%i", i);
        EXPECT_EQ(Text(dynamic_cast<C3DUITextField*>(Element(id))), values[i].m_label);
        std::snprintf(id, sizeof(id), "textField_%i_D", i);
        EXPECT_EQ(Text(dynamic_cast<C3DUITextField*>(Element(id))), values[i].m_label);
    }
}

TEST_F(CustomDealBoardTest, CaseValuesAreGreyCasesWithTheLabel)
{
    m_logic->OpenCase(26);
    m_board->ShowCaseValue();
    EXPECT_EQ(test::ShownTexture(m_board->m_mainValueNode, "multitexture_values"), "CaseGray");
    EXPECT_EQ(m_board->m_mainValueNode->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(m_board->m_mainValueText->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(Text(m_board->m_mainValueText), m_logic->GetPrizeEntry(25).m_label);
    // The label is written across the grey case, where it reads.
    m_screen->Step(2);
    EXPECT_TRUE(m_screen->Driver().SavePng("custom_case_value.png"));
    int32_t x = 0, y = 0;
    ASSERT_TRUE(test::ScreenPoint(m_board->m_mainValueNode, x, y));
    EXPECT_GT(test::WordPixelsAround(m_screen->Driver(), x, y, 70, 14), 60) << "the label reads on the case";

    // Offers show the prize nearest in value.
    m_logic->SetRound(1);
    m_logic->GetRecordedOffers() = {CPrizeEntry(m_logic->GetPrizeEntry(10).m_value + 1.0, "odd")};
    m_board->ShowOffer(-1);
    EXPECT_EQ(Text(m_board->m_offerText), m_logic->GetPrizeEntry(10).m_label);
}

// A gone custom prize shows the same grey frame as a gone amount, without the amount.
TEST_F(CustomDealBoardTest, AGonePrizesFrameIsTheSameGrey)
{
    std::vector<std::pair<std::string, uint32_t>> gone, lit;
    OpenAndReadFrames({12, 6, 14, 22}, gone, lit);
    EXPECT_TRUE(m_screen->Driver().SavePng("value_board_custom_gone.png"));
    for (const auto& [name, colour] : lit)
        EXPECT_EQ(test::ShownTexture(Element(name.c_str()), ("multitexture_" + name).c_str()), "custom" + name);
    for (const auto& [name, colour] : gone)
        EXPECT_EQ(test::ShownTexture(Element(name.c_str()), ("multitexture_" + name).c_str()),
                  "goneprize" + name);
    ExpectGoneFramesGrey(gone, lit);
}

// The "your offer" bar of a custom-prize game names the prize nearest the offer, not an amount.
TEST_F(CustomDealBoardTest, TheYourOfferBarShowsTheNearestPrize)
{
    m_logic->SetRound(2);
    const CPrizeEntry prize = m_logic->GetPrizeEntry(10);
    m_logic->GetRecordedOffers() = {CPrizeEntry(1.0, "$1"), CPrizeEntry(prize.m_value + 1.0, "$odd")};
    m_board->SetOfferBarHidden(false);
    C3DUIElement* yourOffer = m_board->m_resultsGroup->FindElement("YourOffer");
    ASSERT_NE(yourOffer, nullptr);
    EXPECT_EQ(yourOffer->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(Text(m_board->m_offerText), prize.m_label);
    EXPECT_NE(prize.m_label, "$odd");
}

class HeadToHeadBoardTest : public DealBoardTest
{
protected:
    void SetUp() override { Start(GAME_MODE_HEAD_TO_HEAD); }
};

// The bar shows again for the next opener's offer: until that offer comes it holds no amount, not
// the offer made to the player before.
TEST_F(HeadToHeadBoardTest, TheOfferBarComesBackEmptyUntilTheNextOffer)
{
    auto* logic = dynamic_cast<test::HeldHeadToHead*>(GetKWBWorld()->GetGameLogic());
    ASSERT_NE(logic, nullptr);
    logic->GetRecordedOffers() = {CPrizeEntry(5000, "$5,000")};
    m_board->ShowOffer(-1);
    m_screen->Step(2);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(test::ScreenPoint(m_board->m_offerText, x, y));
    ASSERT_GT(test::WordPixelsAround(m_screen->Driver(), x, y, 60, 8), 20) << "the offer is read";

    m_board->ShowOfferBar(false);
    m_screen->Step(2);
    m_board->ShowOfferBar(true);
    m_screen->Step(2);
    EXPECT_EQ(Text(m_board->m_offerText), "");
    ASSERT_TRUE(test::ScreenPoint(m_board->m_offerText, x, y));
    EXPECT_LT(test::WordPixelsAround(m_screen->Driver(), x, y, 60, 8), 5) << "no amount on the bar";
    logic->GetRecordedOffers().push_back(CPrizeEntry(10000, "$10,000"));
    m_board->ShowOffer(-1);
    EXPECT_EQ(Text(m_board->m_offerText), "$10,000");
}

TEST_F(HeadToHeadBoardTest, ItsOwnOfferAndThePlayerPanel)
{
    auto* logic = dynamic_cast<test::HeldHeadToHead*>(GetKWBWorld()->GetGameLogic());
    ASSERT_NE(logic, nullptr);
    logic->GetRecordedOffers() = {CPrizeEntry(1000, "$1,000"), CPrizeEntry(2000, "$2,000")};
    m_board->ShowOffer(-1);
    EXPECT_EQ(Text(m_board->m_offerText), "$2,000");

    m_board->ShowDealPanel(false);
    m_screen->Step(2);
    std::vector<uint32_t> without, with;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(m_screen->Driver().Capture(without, width, height));
    // As the head-to-head game shows it: the answer panel, then the player's panel in it.
    m_board->ShowDealPanel(true);
    m_board->ShowHeadToHeadPanel(2, 125000.0);
    EXPECT_EQ(m_board->m_headToHeadGroup->GetState(), UI_STATE_NORMAL);
    C3DUIElement* node = m_board->m_headToHeadGroup->FindElement("HeadToHead");
    m_screen->Step(2);
    ASSERT_TRUE(m_screen->Driver().Capture(with, width, height));
    int32_t x = 0, y = 0;
    ASSERT_TRUE(test::ScreenPoint(node, x, y));
    EXPECT_GT(test::ColorDifference(with[size_t(y) * width + size_t(x)], without[size_t(y) * width + size_t(x)]), 40)
        << "the player's panel is drawn";
    EXPECT_EQ(test::ShownTexture(node, "multitexture_headtohead"), "headtohead_player2");
    EXPECT_EQ(
        Text(dynamic_cast<C3DUITextField*>(m_board->m_headToHeadGroup->FindElement("textfield_headtohead"))),
        "$125,000");
    // The cases-left counter is not shown in head to head.
    m_screen->Cases()->UpdateCasesLeft();
    EXPECT_EQ(m_screen->Cases()->m_casesLeftNode->GetState(), UI_STATE_HIDDEN);
}

} // namespace
