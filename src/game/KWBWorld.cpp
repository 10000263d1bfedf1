#include "game/KWBWorld.h"

#include "app/WorldSeams.h"
#include "core/StringTable.h"
#include "game/ScoreCard.h"
#include "media/SoundMan.h"
#include "platform/crt/Memory.h"
#include "platform/crt/Random.h"
#include "platform/win32/Window.h"
#include "screens/MainScreen.h"
#include "screens/ScreenPattern.h"
#include "ui/UIActionLayer.h"

namespace
{

constexpr const char* MENU_MUSIC_CUE = "main_theme";
constexpr const char* INGAME_MUSIC_CUE = "music_ingame";
constexpr const char* ROLLOVER_CUE = "shell_ui_rollover";
constexpr const char* DOWNCLICK_CUE = "shell_ui_downclick";
constexpr const char* ERROR_MESSAGE = "Error - unable to complete action.";
constexpr const char* HIGH_SCORE_MESSAGE = "Congratulations.  You set the new High Score!";
// The generator cannot be trusted to move on forever; after this many equal draws the next set is taken.
constexpr int32_t MODEL_DRAW_LIMIT = 64;

int32_t DrawModel()
{
    const float r = float(platform::rand()) * (1.0f / 32767.0f);
    return 1 + int32_t(r * 3.999f);
}

} // namespace

CKWBWorldSeams& GetKWBWorldSeams()
{
    static CKWBWorldSeams seams{};
    return seams;
}

CKWBWorld* GetKWBWorld()
{
    return dynamic_cast<CKWBWorld*>(GetGameWorld());
}

void RegisterKWBWorld()
{
    GetWorldSeams().app.CreateGameWorld = [](void* window, void* instance, CSettings* settings) -> CGameWorld*
    {
        auto* world = new CKWBWorld();
        world->Init(window, instance, settings);
        return world;
    };
}

CKWBWorld::CKWBWorld() : m_customPrizes(MakeStandardPrizeTable()) {}

CKWBWorld::~CKWBWorld()
{
    const CKWBWorldSeams& seams = GetKWBWorldSeams();
    if (m_movieFileCache && seams.movies.Destroy)
        seams.movies.Destroy(m_movieFileCache);
    m_movieFileCache = nullptr;
    m_scoreCard.reset();
    std::vector<CPrizeEntry>().swap(m_customPrizes);
    std::vector<int32_t>().swap(m_popupStack);
}

void CKWBWorld::Init(void* window, void* instance, CSettings* settings)
{
    CGameWorld::Init(window, instance, settings, true);
    const CKWBWorldSeams& seams = GetKWBWorldSeams();
    m_stringTable = std::make_unique<CStringTable>();
    if (seams.movies.Create)
        m_movieFileCache = seams.movies.Create(MOVIE_FILE_CACHE_BUDGET);
    if (m_movieFileCache && seams.movies.Trim)
        seams.movies.Trim(m_movieFileCache);
    m_scoreCard = std::make_unique<CScoreCard>();
    m_menuMusic = 1;
    m_gameMode = GAME_MODE_NONE;
}

bool CKWBWorld::Tick(float seconds)
{
    // A layer that closed itself without the world's help is deleted during this tick: forget it now.
    if (m_currentPopup && m_currentPopup->IsClosing())
        m_currentPopup = nullptr;
    if (m_shellBackground && m_shellBackground->IsClosing())
        m_shellBackground = nullptr;
    if (m_gameLogic && m_gameLogic->IsClosing())
        m_gameLogic = nullptr;
    GiveWayForUnshownLayers();
    // The game's layers closed in an earlier tick are deleted during this one.
    const bool bReleaseHeap = m_releaseHeapPending;
    const bool result = CGameWorld::Tick(seconds);
    if (bReleaseHeap)
    {
        platform::ReleaseFreedMemory();
        m_releaseHeapPending = false;
    }
    return result;
}

void CKWBWorld::GiveWayForUnshownLayers()
{
    // Screens changed through ChangeScreen and popups look at their own interface (also one that
    // withdrew, no longer the current popup); the boards of a game, the results and the mini-games are
    // looked at here, once, the tick after they came.
    const std::vector<CGameActionLayer*> layers = GetLayers();
    for (CGameActionLayer* layer : layers)
    {
        auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
        if (!ui || ui->m_uiChecked || ui->IsClosing() || ui->IsWithdrawn() || ui->GetUIPath().empty() ||
            layer == m_currentPopup)
            continue;
        ui->m_uiChecked = true;
        if (IsInterfaceShown(*ui))
            continue;
        // The menu and its background are where every other screen gives way to: they stay.
        if (layer == m_shellBackground || dynamic_cast<CMainScreen*>(layer))
        {
            ReportInterfaceProblem(*ui, "nothing else can be shown there, so the screen stays");
            continue;
        }
        ReportInterfaceProblem(*ui, "the game goes back to the main menu");
        EndGame(nullptr);
        return;
    }
}

void CKWBWorld::StartGame(int32_t mode)
{
    const CKWBWorldSeams& seams = GetKWBWorldSeams();
    m_gameMode = mode;
    CGameActionLayer* logic = nullptr;
    if (mode >= GAME_MODE_TV_SHOW && mode <= GAME_MODE_HEAD_TO_HEAD && seams.logic.CreateLogic)
    {
        // Head to head draws its models before its logic exists.
        if (mode == GAME_MODE_HEAD_TO_HEAD)
            PickRandomModel();
        logic = seams.logic.CreateLogic(mode, m_modelSet);
    }
    // Only a logic made here is added: one already in the stack must not be added twice.
    if (!logic)
    {
        m_gameMode = GAME_MODE_NONE;
        return;
    }
    // The boards the logic makes while it begins take the world's current logic: it must be this one.
    m_gameLogic = logic;
    if (seams.logic.BeginLogic)
        seams.logic.BeginLogic(logic, mode);
    CloseShellBackground();
    AddLayer(m_gameLogic);
    PlayMusic(false, INGAME_MUSIC_CUE);
    m_menuMusic = 0;
}

void CKWBWorld::EndGame(CGameActionLayer* next)
{
    const CWorldSeams& worldSeams = GetWorldSeams();
    const CKWBWorldSeams& seams = GetKWBWorldSeams();

    if (m_gameLogic)
        m_gameLogic->RequestDestroy();
    m_gameLogic = nullptr;
    if (!m_popupStack.empty())
        CloseAllPopups();
    CloseShellBackground();
    RequestCloseAllLayers();
    m_currentPopup = nullptr; // closing with every other layer

    if (m_sceneDrawContext)
    {
        if (worldSeams.scene.FlushTextureCache)
            worldSeams.scene.FlushTextureCache(m_sceneDrawContext);
        if (worldSeams.scene.ReleaseCustomTextures)
            worldSeams.scene.ReleaseCustomTextures(m_sceneDrawContext);
    }
    if (CSoundMan* sound = GetSoundMan())
        sound->StopAll();

    ShowShellBackground(true);
    PlayMusic(true, MENU_MUSIC_CUE);
    m_menuMusic = 1;
    if (!next && seams.screens.CreateMainScreen)
        next = seams.screens.CreateMainScreen(0);
    AddLayer(next);
    m_gameMode = GAME_MODE_NONE;
    // What the game held (its movies above all) goes back to the system once its layers are gone,
    // so that the menus stay near their first size.
    m_releaseHeapPending = true;
}

int32_t CKWBWorld::PickRandomModel()
{
    int32_t model = DrawModel();
    for (int32_t draw = 1; draw < MODEL_DRAW_LIMIT && model == m_previousModel; ++draw)
        model = DrawModel();
    if (model == m_previousModel)
        model = m_previousModel % MODEL_SET_COUNT + 1;
    m_previousModel = model;
    m_modelSet = model;
    return model;
}

CGameActionLayer* CKWBWorld::CreatePopup(int32_t number)
{
    const auto& screens = GetKWBWorldSeams().screens;
    switch (number)
    {
    case 1:
    case 2:
    case 3:
        return screens.CreateHelperPopup ? screens.CreateHelperPopup(number - POPUP_HELPER_1) : nullptr;
    case 4:
    case 5:
    case 6:
    case 7:
        return screens.CreatePlayerTurn ? screens.CreatePlayerTurn(number - POPUP_PLAYER1_TURN) : nullptr;
    case 8:
        return screens.CreateMessagePopup ? screens.CreateMessagePopup(ERROR_MESSAGE, "", 0, 0, 0) : nullptr;
    case 10:
        return screens.CreateAreYouSure ? screens.CreateAreYouSure() : nullptr;
    case 11:
        return screens.CreateMessagePopup ? screens.CreateMessagePopup(HIGH_SCORE_MESSAGE, "", 0, 0, 0)
                                          : nullptr;
    case 12:
        return screens.CreateBankerOffer ? screens.CreateBankerOffer() : nullptr;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    {
        // Popups 13 to 19 show one high-score table each; 15/16 and 17/18 are pairs.
        static const int32_t SCORE_TABLES[] = {2, 1, 0, 0, 3, 3, 4};
        return screens.CreateMiniGameResults ? screens.CreateMiniGameResults(SCORE_TABLES[number - 13], 1)
                                             : nullptr;
    }
    case 20:
        return screens.CreateInitialsPopup
                   ? screens.CreateInitialsPopup(m_pendingInitialsTable, m_pendingInitialsPlace)
                   : nullptr;
    default:
        return nullptr; // 9 is ShowMessage's alone
    }
}

void CKWBWorld::ClosePopupLayer()
{
    // A withdrawn popup closes itself once its picture is off the screen and its double click over.
    const auto* withdrawn = dynamic_cast<const C3DUIActionLayer*>(m_currentPopup);
    if (m_currentPopup && !(withdrawn && withdrawn->IsWithdrawn()))
        m_currentPopup->RequestDestroy();
    m_currentPopup = nullptr;
}

void CKWBWorld::ShowPopup(int32_t number, bool keepStack)
{
    if (number == POPUP_NONE || number == GetTopPopupId())
        return;
    ClosePopupLayer();
    if (!keepStack)
        m_popupStack.clear();
    CGameActionLayer* popup = CreatePopup(number);
    if (number == POPUP_INITIALS)
        SetPendingInitials(-1, -1);
    if (!popup)
        return;
    m_popupStack.push_back(number);
    m_currentPopup = popup;
    AddLayer(popup);
}

void CKWBWorld::PopupBack()
{
    ClosePopupLayer();
    if (m_popupStack.empty())
        return;
    m_popupStack.pop_back();
    if (m_popupStack.empty())
        return;
    // ShowPopup pushes the number again.
    const int32_t number = m_popupStack.back();
    m_popupStack.pop_back();
    ShowPopup(number, true);
}

void CKWBWorld::CloseAllPopups()
{
    ClosePopupLayer();
    m_popupStack.clear();
}

void CKWBWorld::ShowMessage(const char* message, const char* title, int32_t large, bool keepStack,
                            int32_t startButton, bool asTitle, int32_t centred)
{
    if (!message || !*message)
        return;
    const auto& screens = GetKWBWorldSeams().screens;
    ClosePopupLayer();
    if (!keepStack)
        std::vector<int32_t>().swap(m_popupStack);
    CGameActionLayer* popup = nullptr;
    if (asTitle)
        popup = screens.CreateTitlePopup ? screens.CreateTitlePopup(message) : nullptr;
    else if (screens.CreateMessagePopup)
        popup = screens.CreateMessagePopup(message, title ? title : "", large, startButton, centred);
    if (!popup)
        return;
    m_currentPopup = popup;
    AddLayer(popup);
    m_popupStack.push_back(POPUP_MESSAGE);
}

void CKWBWorld::ShowInitialsPopup(int32_t table, int32_t place, bool keepStack)
{
    if (place < 1 || place > 10)
        return;
    const auto& screens = GetKWBWorldSeams().screens;
    ClosePopupLayer();
    if (!keepStack)
        m_popupStack.clear();
    CGameActionLayer* popup =
        screens.CreateInitialsPopup ? screens.CreateInitialsPopup(table, place) : nullptr;
    if (!popup)
        return;
    m_currentPopup = popup;
    AddLayer(popup);
    m_popupStack.push_back(POPUP_INITIALS);
}

void CKWBWorld::SetPendingInitials(int32_t table, int32_t place)
{
    m_pendingInitialsTable = table;
    m_pendingInitialsPlace = place;
}

int32_t CKWBWorld::GetUISoundCue(int32_t kind) const
{
    CSoundMan* sound = GetSoundMan();
    if (!sound)
        return SOUND_CUE_NONE;
    switch (kind)
    {
    case 0:
    case 2:
        return sound->FindCue(ROLLOVER_CUE);
    case 1:
    case 3:
        return sound->FindCue(DOWNCLICK_CUE);
    default:
        return SOUND_CUE_NONE;
    }
}

void CKWBWorld::PlayMusic(bool bMenu, const char* cueName)
{
    CSoundMan* sound = GetSoundMan();
    if (!sound)
        return;
    if (!cueName || !*cueName)
        cueName = bMenu ? MENU_MUSIC_CUE : INGAME_MUSIC_CUE;
    // The old music is left to the manager: cues of one layer cross-fade.
    sound->PlayCue(sound->FindCue(cueName), SOUND_EMITTER_NONE, 0, 0);
    m_menuMusic = bMenu ? 1 : 0;
}

void CKWBWorld::ShowShellBackground(bool bOnTop)
{
    const auto& screens = GetKWBWorldSeams().screens;
    if (m_shellBackground || !screens.CreateShellBackground)
        return;
    m_shellBackground = screens.CreateShellBackground();
    if (!m_shellBackground)
        return;
    if (bOnTop)
        AddLayer(m_shellBackground);
    else
        InsertLayerBelow(m_shellBackground);
}

void CKWBWorld::CloseShellBackground()
{
    if (m_shellBackground)
        m_shellBackground->RequestDestroy();
    m_shellBackground = nullptr;
}

void CKWBWorld::PostQuit()
{
    platform::PostQuitMessage(0);
}
