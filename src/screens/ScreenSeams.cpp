/*
 * Connects the game's world to the concrete screen classes without the world having to know them.
 * RegisterGameScreens stores small maker functions in four shared tables: the application's first
 * screen, the world's screens and popups, the guest setup's menus and the mini-games. Nothing is
 * built during registration; a screen comes into being when some later code calls its maker. Each
 * maker returns a newly allocated layer as a CGameActionLayer pointer and keeps no copy of it.
 */
#include "screens/ScreenSeams.h"

#include "app/WorldSeams.h"
#include "game/KWBWorld.h"
#include "screens/BankerOffer.h"
#include "screens/FiveCaseMonty.h"
#include "screens/GuestAdvice.h"
#include "screens/GuestSetup.h"
#include "screens/HighScores.h"
#include "screens/MainScreen.h"
#include "screens/MemoryGame.h"
#include "screens/ModeSelect.h"
#include "screens/PicturePuzzle.h"
#include "screens/Popups.h"
#include "screens/ResultsScreens.h"

// Plain assignments, so running it again just stores the same makers once more.
void RegisterGameScreens()
{
    // The game opens on the main menu with its intro.
    GetWorldSeams().app.CreateFirstScreen = []() -> CGameActionLayer* { return new CMainScreen(true); };
    // Held by reference, because makers assigned to a copy would never reach the world.
    auto& screens = GetKWBWorldSeams().screens;
    screens.CreateHelperPopup = [](int32_t helper) -> CGameActionLayer* { return new CHelperPopup(helper); };
    screens.CreatePlayerTurn = [](int32_t variant) -> CGameActionLayer* { return new CPlayerTurn(variant); };
    screens.CreateMessagePopup = [](const char* message, const char* title, int32_t large,
                                    int32_t startButton, int32_t centred) -> CGameActionLayer*
    { return new CMessagePopup(message, title, large, startButton, centred); };
    screens.CreateTitlePopup = [](const char* title) -> CGameActionLayer* { return new CTitlePopup(title); };
    screens.CreateAreYouSure = []() -> CGameActionLayer* { return new CAreYouSure(); };
    screens.CreateBankerOffer = []() -> CGameActionLayer* { return new CBankerOffer(); };
    screens.CreateMiniGameResults = [](int32_t table, int32_t fromGame) -> CGameActionLayer*
    { return new CMiniGameResults(table, fromGame); };
    screens.CreateInitialsPopup = [](int32_t table, int32_t place) -> CGameActionLayer*
    { return new CInitialsPopup(table, place); };
    // The seam passes the flag as an integer, so 0 skips the intro and every other value plays it.
    screens.CreateMainScreen = [](int32_t playIntro) -> CGameActionLayer*
    { return new CMainScreen(playIntro != 0); };
    screens.CreateShellBackground = []() -> CGameActionLayer* { return new CShellBackground(); };
    // The guest setup goes back to the menu it came from.
    CGuestSetupMenus& menus = GetGuestSetupMenus();
    // These makers take no arguments, so the setup can return to a menu without knowing how it was
    // first opened.
    menus.CreateSinglePlayer = []() -> CGameActionLayer* { return new CSinglePlayer(); };
    menus.CreateTwoPlayer = []() -> CGameActionLayer* { return new CTwoPlayer(); };
    menus.CreateCustomGames = []() -> CGameActionLayer* { return new CCustomGames(); };
    // The mini-game menu starts the three mini-games.
    CMiniGameMakers& miniGames = GetMiniGameMakers();
    miniGames.CreateFiveCaseMonty = []() -> CGameActionLayer* { return new C5CaseMonty(); };
    miniGames.CreatePicturePuzzle = []() -> CGameActionLayer* { return new CPicturePuzzle(); };
    // Round, moves and the replay flag go through unchanged, so the caller carries the progress
    // from one round to the next.
    miniGames.CreateMemoryGame = [](int32_t round, int32_t moves, bool bReplay) -> CGameActionLayer*
    { return new CMemoryMiniGame(round, moves, bReplay); };
}
