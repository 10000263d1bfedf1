// The game show's world: the engine world plus the game mode and the running logic layer, the popup
// stack through which every popup is opened by number, the customised prize table, the model set of
// the next game, the menu music and background, the score card and the movie file cache. Screens,
// popups, logic layers and the movie cache live in other libraries; the world makes them through the
// seams of CKWBWorldSeams, and while a seam is empty nothing is made.
#pragma once

#include "app/GameWorld.h"
#include "game/Prize.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMovieFileCache;
class CScoreCard;

// Game modes; the world keeps its own word for them (the engine's mode word stays the network mode).
constexpr int32_t GAME_MODE_TV_SHOW = 0;
constexpr int32_t GAME_MODE_CHALLENGE = 1;
constexpr int32_t GAME_MODE_CUSTOM_PRIZES = 2;
constexpr int32_t GAME_MODE_QUANTITY_PRIZE = 3;
constexpr int32_t GAME_MODE_DURATION_PRIZE = 4;
constexpr int32_t GAME_MODE_HOT_SEAT = 5;
constexpr int32_t GAME_MODE_HEAD_TO_HEAD = 6;
constexpr int32_t GAME_MODE_NONE = 7; // the front end

// Popup numbers of CKWBWorld::ShowPopup.
constexpr int32_t POPUP_NONE = 0;
constexpr int32_t POPUP_HELPER_1 = 1; // 2 and 3: helpers 2 and 3
constexpr int32_t POPUP_HELPER_3 = 3;
constexpr int32_t POPUP_PLAYER1_TURN = 4;
constexpr int32_t POPUP_PLAYER2_TURN = 5;
constexpr int32_t POPUP_PLAYER1_BANKER = 6;
constexpr int32_t POPUP_PLAYER2_BANKER = 7;
constexpr int32_t POPUP_ERROR = 8;
constexpr int32_t POPUP_MESSAGE = 9; // only ShowMessage opens it
constexpr int32_t POPUP_ARE_YOU_SURE = 10;
constexpr int32_t POPUP_NEW_HIGH_SCORE = 11;
constexpr int32_t POPUP_BANKER_OFFER = 12;
constexpr int32_t POPUP_MONTE_SCORES = 13;
constexpr int32_t POPUP_MEMORY_SCORES = 14;
constexpr int32_t POPUP_PUZZLE_SCORES = 15;  // and 16
constexpr int32_t POPUP_TV_GAME_SCORES = 17; // and 18
constexpr int32_t POPUP_CHALLENGE_SCORES = 19;
constexpr int32_t POPUP_INITIALS = 20;

constexpr int32_t MODEL_SET_COUNT = 4;
constexpr uint32_t MOVIE_FILE_CACHE_BUDGET = 0x8000000; // 128 MiB

// How the game's world makes what lives in other libraries. Every entry starts null; each Create
// returns a new layer that the world adds to its stack (which then owns it), or null.
struct CKWBWorldSeams
{
    // The screens and popups, filled by the game screens at start-up.
    struct
    {
        CGameActionLayer* (*CreateHelperPopup)(int32_t helper);
        // 0 player 1's turn, 1 player 2's turn, 2 player 1 is the Banker, 3 player 2 is the Banker.
        CGameActionLayer* (*CreatePlayerTurn)(int32_t variant);
        CGameActionLayer* (*CreateMessagePopup)(const char* message, const char* title, int32_t large,
                                                int32_t startButton, int32_t centred);
        CGameActionLayer* (*CreateTitlePopup)(const char* title);
        CGameActionLayer* (*CreateAreYouSure)();
        CGameActionLayer* (*CreateBankerOffer)();
        CGameActionLayer* (*CreateMiniGameResults)(int32_t table, int32_t fromGame);
        CGameActionLayer* (*CreateInitialsPopup)(int32_t table, int32_t place);
        CGameActionLayer* (*CreateMainScreen)(int32_t argument);
        CGameActionLayer* (*CreateShellBackground)();
    } screens;

    // The logic layer of game mode 0 to 6: created with the model set and given the mode's flags,
    // then started (its BeginGame and the mode's own set-up) once the world holds it as its logic;
    // not yet added to the world.
    struct
    {
        CGameActionLayer* (*CreateLogic)(int32_t mode, int32_t modelSet);
        void (*BeginLogic)(CGameActionLayer* logic, int32_t mode);
    } logic;

    // The movie file cache (sound and video).
    struct
    {
        CMovieFileCache* (*Create)(uint32_t byteBudget);
        void (*Trim)(CMovieFileCache* cache);
        void (*Destroy)(CMovieFileCache* cache);
    } movies;
};

// The process-wide table; assign a default-constructed table to empty it.
CKWBWorldSeams& GetKWBWorldSeams();

class CKWBWorld : public CGameWorld
{
public:
    // The customised prize table holds the standard 26 entries; model set 1; nothing else exists yet.
    CKWBWorld();
    ~CKWBWorld() override;

    // The engine world with input, then the string table, the movie file cache and the score card
    // (which loads itself); menu music chosen, no game running.
    void Init(void* window, void* instance, CSettings* settings);
    bool Tick(float seconds) override;

    // Games.
    // Creates and starts the mode's logic and adds it on top; a mode without logic leaves mode 7.
    void StartGame(int32_t mode);
    // Closes the logic, the popups, the background and every layer but the message layer, then adds
    // next (a new main menu when null) over a new background with the menu music.
    void EndGame(CGameActionLayer* next);
    CGameActionLayer* GetGameLogic() const { return m_gameLogic; }
    int32_t GetGameMode() const { return m_gameMode; }
    // A model set 1 to 4, never the one the previous call gave; also stored as the world's model set.
    int32_t PickRandomModel();
    int32_t GetModelSet() const { return m_modelSet; }
    void SetModelSet(int32_t modelSet) { m_modelSet = modelSet; }

    // Popups. Opening one closes the one on screen; keepStack keeps the numbers below it.
    void ShowPopup(int32_t number, bool keepStack);
    // Closes the popup on screen and opens again the one whose number is then on top of the stack.
    void PopupBack();
    void CloseAllPopups();
    int32_t GetTopPopupId() const { return m_popupStack.empty() ? POPUP_NONE : m_popupStack.back(); }
    int32_t GetPopupDepth() const { return int32_t(m_popupStack.size()); }
    // The popup on screen, or null.
    CGameActionLayer* GetCurrentPopup() const { return m_currentPopup; }
    // A text popup (number 9): a title popup with asTitle, else a message popup; nothing for no text.
    void ShowMessage(const char* message, const char* title, int32_t large, bool keepStack,
                     int32_t startButton, bool asTitle, int32_t centred);
    // Place 1 to 10 only.
    void ShowInitialsPopup(int32_t table, int32_t place, bool keepStack);
    // What popup 20 asks initials for; both reset to -1 once it is made.
    void SetPendingInitials(int32_t table, int32_t place);
    int32_t GetPendingInitialsTable() const { return m_pendingInitialsTable; }
    int32_t GetPendingInitialsPlace() const { return m_pendingInitialsPlace; }

    // Sound and music.
    // The cue of the button sounds: kinds 0 and 2 rollover, 1 and 3 click; -1 for others or without
    // a sound manager. Plays nothing.
    int32_t GetUISoundCue(int32_t kind) const;
    // Plays cueName, or the menu or in-game music when it is null or empty.
    void PlayMusic(bool bMenu, const char* cueName);
    bool IsMenuMusic() const { return m_menuMusic != 0; }
    // True from EndGame until the tick that deleted the game's layers has given their memory back.
    bool IsHeapReleasePending() const { return m_releaseHeapPending; }

    // The menu background.
    void ShowShellBackground(bool bOnTop);
    void CloseShellBackground();
    CGameActionLayer* GetShellBackground() const { return m_shellBackground; }

    void PostQuit();

    std::vector<CPrizeEntry>& GetCustomPrizes() { return m_customPrizes; }
    CScoreCard* GetScoreCard() const { return m_scoreCard.get(); }
    CMovieFileCache* GetMovieFileCache() const { return m_movieFileCache; }

private:
    // A 3-D interface layer that came outside a screen change and cannot show is said on standard
    // error and gives way: the game ends to the main menu (the menu itself stays).
    void GiveWayForUnshownLayers();

    // Asks the popup on screen to close and forgets it.
    void ClosePopupLayer();
    CGameActionLayer* CreatePopup(int32_t number);

    std::unique_ptr<CScoreCard> m_scoreCard;
    CMovieFileCache* m_movieFileCache = nullptr;
    CGameActionLayer* m_gameLogic = nullptr;
    CGameActionLayer* m_currentPopup = nullptr;
    std::vector<int32_t> m_popupStack;
    int32_t m_menuMusic = 0;
    bool m_releaseHeapPending = false; // an ended game's memory goes back after its layers
    CGameActionLayer* m_shellBackground = nullptr;
    std::vector<CPrizeEntry> m_customPrizes;
    int32_t m_modelSet = 1;
    int32_t m_pendingInitialsTable = -1;
    int32_t m_pendingInitialsPlace = -1;
    int32_t m_gameMode = GAME_MODE_NONE;
    int32_t m_previousModel = 0; // the last draw of PickRandomModel; 0 before the first
};

// The world singleton as the game's world, or null when the world is not one.
CKWBWorld* GetKWBWorld();
// Makes the application create and initialise the show's world instead of the engine's.
void RegisterKWBWorld();
