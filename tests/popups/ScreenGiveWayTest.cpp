// Every screen, board and popup over a damaged copy of its interface mesh (cut to half its bytes):
// the file is named on standard error and the layer gives way to where it came from. A menu screen
// gives way to the screen that changed to it, a board or a results screen to the main menu, a popup
// to the screen below it; the main menu and its background have nowhere to go and stay. A popup asked
// for again is not named again.
#include "PopupTestWorld.h"

#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "screens/CaseSelect.h"
#include "screens/Credits.h"
#include "screens/DealBoard.h"
#include "screens/FiveCaseMonty.h"
#include "screens/GuestSetup.h"
#include "screens/MainScreen.h"
#include "screens/MemoryGame.h"
#include "screens/ModeSelect.h"
#include "screens/Options.h"
#include "screens/PicturePuzzle.h"
#include "screens/PreviousOffer.h"
#include "screens/PrizeListEditor.h"
#include "screens/PrizeSetEditor.h"
#include "screens/ResultsScreens.h"
#include "screens/ScreenPattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The working folder's "data" as a folder of its own: every entry links to the generated data, the
// interface meshes file by file, so that one of them can be replaced.
void LinkDataFileByFile(const fs::path& data)
{
    const fs::path source = fs::read_symlink(data);
    fs::remove(data);
    fs::create_directory(data);
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        if (entry.path().filename() != "ui")
            fs::create_symlink(entry.path(), data / entry.path().filename());
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source / "ui"))
    {
        const fs::path target = data / entry.path().lexically_relative(source);
        if (entry.is_directory())
            fs::create_directories(target);
        else
            fs::create_symlink(entry.path(), target);
    }
}

// Replaces the link of the data file with a copy of its first half.
void CutToHalf(const fs::path& file)
{
    const fs::path source = fs::read_symlink(file);
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 64u) << source;
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
}

enum class Way
{
    BackToTheScreenBefore, // a menu screen reached through ChangeScreen
    ToTheMainMenu,         // a board, results screen or mini-game's next board added by the game
    PopupCloses,           // a popup
    Stays,                 // the main menu and the shell background
};

struct Case
{
    const char* m_mesh; // under data/, as the generator writes it
    Way m_way;
    std::function<CGameActionLayer*()> m_before; // the screen it came from (BackToTheScreenBefore)
    std::function<CGameActionLayer*()> m_layer;  // the screen or board itself
    std::function<void(CKWBWorld&)> m_popup;     // opens the popup
};

const Case CASES[] = {
    {"ui/Shell/GameModes/GameModes_singleplayers.mesh", Way::BackToTheScreenBefore,
     [] { return new CMainScreen(false); }, [] { return new CSinglePlayer(); }, {}},
    {"ui/Shell/GameModes/GameModes_twoplayers.mesh", Way::BackToTheScreenBefore,
     [] { return new CMainScreen(false); }, [] { return new CTwoPlayer(); }, {}},
    {"ui/Shell/GameModes/GameModes_Minigames.mesh", Way::BackToTheScreenBefore,
     [] { return new CMainScreen(false); }, [] { return new CMiniGameSelect(); }, {}},
    {"ui/Shell/GameModes/GameModes_Customizedgames.mesh", Way::BackToTheScreenBefore,
     [] { return new CTwoPlayer(); }, [] { return new CCustomGames(); }, {}},
    {"ui/Shell/Options/Options.mesh", Way::BackToTheScreenBefore, [] { return new CMainScreen(false); },
     [] { return new COptions(); }, {}},
    {"ui/Shell/Credits/Credits.mesh", Way::BackToTheScreenBefore, [] { return new CMainScreen(false); },
     [] { return new CCredits(); }, {}},
    {"ui/Shell/Portraits/Portraits.mesh", Way::BackToTheScreenBefore, [] { return new CSinglePlayer(); },
     [] { return new CGuestSetup(GAME_MODE_TV_SHOW, -1); }, {}},
    {"ui/Shell/customprizes/customprizes.mesh", Way::BackToTheScreenBefore, [] { return new CCustomGames(); },
     [] { return new CCustomPrizes(); }, {}},
    {"ui/Shell/customprizes/customprizes.mesh", Way::BackToTheScreenBefore, [] { return new CCustomGames(); },
     [] { return new CDurationPrizes(); }, {}},
    {"ui/minigames/5CaseMonty/5CaseMonty.mesh", Way::BackToTheScreenBefore,
     [] { return new CMiniGameSelect(); }, [] { return new C5CaseMonty(); }, {}},
    {"ui/minigames/Puzzle/Puzzle.mesh", Way::BackToTheScreenBefore, [] { return new CMiniGameSelect(); },
     [] { return new CPicturePuzzle(); }, {}},
    {"ui/minigames/Memory/Memory_16Cases.mesh", Way::BackToTheScreenBefore,
     [] { return new CMiniGameSelect(); }, [] { return new CMemoryMiniGame(1, 0, false); }, {}},
    {"ui/minigames/Memory/Memory_28Cases.mesh", Way::ToTheMainMenu, {},
     [] { return new CMemoryMiniGame(2, 0, false); }, {}},
    {"ui/ingame/Briefcase_select/Briefcase_select.mesh", Way::ToTheMainMenu, {},
     [] { return new CCaseSelect(); }, {}},
    {"ui/ingame/dealboard/dealboard.mesh", Way::ToTheMainMenu, {}, [] { return new CDealBoard(-1); }, {}},
    {"ui/ingame/previousoffers/previousoffers.mesh", Way::ToTheMainMenu, {},
     [] { return new CPreviousOffer(); }, {}},
    {"ui/Shell/Results/Results.mesh", Way::ToTheMainMenu, {}, [] { return new CChallengeResults(); }, {}},
    {"ui/Shell/results_headtohead/results_headtohead.mesh", Way::ToTheMainMenu, {},
     [] { return new CHotSeatResults(); }, {}},
    {"ui/Shell/Results_singlegame/Results_singlegame.mesh", Way::ToTheMainMenu, {},
     [] { return new CTVShowResults(CPrizeEntry(), false); }, {}},
    {"ui/popup/AREYOUSURE/AreYouSure.mesh", Way::PopupCloses, {}, {},
     [](CKWBWorld& world) { world.ShowPopup(POPUP_ARE_YOU_SURE, false); }},
    {"ui/popup/BANKEROFFER_POPUP/BankerOffer_Popup.mesh", Way::PopupCloses, {}, {},
     [](CKWBWorld& world) { world.ShowPopup(POPUP_BANKER_OFFER, false); }},
    {"ui/popup/PLAYERTURN_POPUP/PlayerTurn_Popup.mesh", Way::PopupCloses, {}, {},
     [](CKWBWorld& world) { world.ShowPopup(POPUP_PLAYER1_TURN, false); }},
    {"ui/popup/MESSAGE_POPUP/Message_Popup.mesh", Way::PopupCloses, {}, {},
     [](CKWBWorld& world) { world.ShowMessage("A message", "", 0, false, 0, false, 1); }},
    {"ui/popup/MESSAGE_POPUP_LARGE/Message_Popup_Large.mesh", Way::PopupCloses, {}, {},
     [](CKWBWorld& world) { world.ShowMessage("A message", "A title", 1, false, 0, false, 1); }},
    {"ui/popup/MESSAGE_POPUP_TITLE/Message_Popup_Title.mesh", Way::PopupCloses, {}, {},
     [](CKWBWorld& world) { world.ShowMessage("5-Case Monte", "", 0, false, 1, true, 0); }},
    {"ui/popup/INITIALS_POPUP/INITIALS_POPUP.MESH", Way::PopupCloses, {}, {},
     [](CKWBWorld& world) { world.ShowInitialsPopup(SCORE_TABLE_MONTE, 1, false); }},
    {"ui/minigames/results_popup/Results_Popup.MESH", Way::PopupCloses, {}, {},
     [](CKWBWorld& world) { world.ShowPopup(POPUP_MONTE_SCORES, false); }},
    {"ui/Shell/MainScreen/MainScreen.mesh", Way::Stays, {}, [] { return new CMainScreen(false); }, {}},
};

bool IsOpen(CKWBWorld& world, const CGameActionLayer* layer)
{
    const std::vector<CGameActionLayer*>& layers = world.GetLayers();
    return std::find(layers.begin(), layers.end(), layer) != layers.end() && !layer->IsClosing();
}

template <class T> bool HasOpen(CKWBWorld& world)
{
    for (CGameActionLayer* layer : world.GetLayers())
        if (dynamic_cast<T*>(layer) && !layer->IsClosing())
            return true;
    return false;
}

TEST(ScreenGiveWayTest, EachDamagedInterfaceMeshIsNamedAndItsLayerGivesWay)
{
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.m_mesh);
        test::PopupTestWorld world;
        const fs::path data = world.Folder().Path() + "/data";
        LinkDataFileByFile(data);
        CutToHalf(data / c.m_mesh);
        CKWBWorld& game = world.World();

        testing::internal::CaptureStderr();
        CGameActionLayer* before = nullptr;
        CGameActionLayer* layer = nullptr;
        switch (c.m_way)
        {
        case Way::BackToTheScreenBefore:
            before = c.m_before();
            game.AddLayer(before);
            world.Tick(2);
            layer = c.m_layer();
            EXPECT_FALSE(ChangeScreen(*before, layer));
            break;
        case Way::ToTheMainMenu:
        case Way::Stays:
            layer = c.m_layer();
            game.AddLayer(layer);
            break;
        case Way::PopupCloses:
            c.m_popup(game);
            layer = game.GetCurrentPopup();
            EXPECT_NE(layer, nullptr);
            break;
        }
        world.Tick(3);
        const std::string error = testing::internal::GetCapturedStderr();

        // One line naming the file, as the screen asked for it.
        const std::string file = Lower(fs::path(c.m_mesh).filename().string());
        const std::string line = Lower(error);
        const size_t at = line.find("zentaro: data damaged: \"");
        ASSERT_NE(at, std::string::npos) << error;
        const size_t end = line.find('\n', at);
        EXPECT_NE(line.substr(at, end - at).find(file + "\" could not be read in "), std::string::npos) << error;

        switch (c.m_way)
        {
        case Way::BackToTheScreenBefore:
            EXPECT_TRUE(IsOpen(game, before)) << "the screen before stays";
            EXPECT_EQ(game.GetCurrentPopup(), nullptr);
            EXPECT_EQ(game.GetPopupDepth(), 0);
            break;
        case Way::ToTheMainMenu:
            EXPECT_TRUE(HasOpen<CMainScreen>(game)) << "the main menu came";
            break;
        case Way::PopupCloses:
            EXPECT_EQ(game.GetCurrentPopup(), nullptr);
            EXPECT_EQ(game.GetPopupDepth(), 0);
            break;
        case Way::Stays:
            EXPECT_TRUE(IsOpen(game, layer));
            break;
        }
        if (c.m_way != Way::Stays)
        {
            for (CGameActionLayer* open : game.GetLayers())
                EXPECT_TRUE(open != layer || open->IsClosing()) << "the damaged layer goes";
        }

        // A popup asked for again (the turn banner is, every turn) gives way again without a second line.
        if (c.m_way == Way::PopupCloses)
        {
            testing::internal::CaptureStderr();
            c.m_popup(game);
            world.Tick(3);
            const std::string again = testing::internal::GetCapturedStderr();
            EXPECT_EQ(Lower(again).find("zentaro: data"), std::string::npos) << again;
            EXPECT_EQ(game.GetCurrentPopup(), nullptr);
            EXPECT_EQ(game.GetPopupDepth(), 0);
        }
    }
}

} // namespace
