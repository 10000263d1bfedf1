/*
 * Runs the game world on one shared screen for the board tests, and lets them inspect it and act
 * for the player. The first successful Get starts the driver and puts CreateHeldLogic in place of
 * the world's logic factory, so games begun with NewGame get logics whose held flag the test
 * chooses. Show, Cases and Board ask the world for its current logic on each call instead of
 * keeping pointers across games. The remaining helpers turn elements into screen points, names,
 * colours and pixel counts that tests can compare. The test environment at the end releases the
 * screen and resets the seams.
 */
#include "BoardTestSupport.h"

#include "anim/AnimationInfo.h"
#include "app/GameApp.h"
#include "core/Camera.h"
#include "core/DebugSwitches.h"
#include "game/CaseOpening.h"
#include "game/KWBWorld.h"
#include "game/LogicSeams.h"
#include "image/Material.h"
#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/ScreenSeams.h"
#include "support/Pixels.h"
#include "ui/UIMovie.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace test
{

namespace
{

// Set only after a successful start. ScreenPoint also reads the application through it, so it
// finds no point while this is empty.
std::unique_ptr<BoardScreen> g_screen;
// The factory that was installed before CreateHeldLogic took its place; it still serves the modes
// that have no held logic.
CGameActionLayer* (*g_createLogic)(int32_t mode, int32_t modelSet) = nullptr;
// Carries NewGame's bHeld to CreateHeldLogic, because the factory's signature has no parameter for
// it.
bool g_nextHeld = true;

CGameActionLayer* CreateHeldLogic(int32_t mode, int32_t modelSet)
{
    if (mode == GAME_MODE_HEAD_TO_HEAD)
    {
        auto* logic = new HeldHeadToHead();
        logic->SetModelSet(modelSet);
        logic->m_held = g_nextHeld;
        return logic;
    }
    // The custom modes are tested as a range, both ends included, so this depends on the order of
    // the mode constants: a mode added between the two ends also gets a HeldShowLogic.
    if (mode != GAME_MODE_TV_SHOW && (mode < GAME_MODE_CUSTOM_PRIZES || mode > GAME_MODE_DURATION_PRIZE))
        return g_createLogic ? g_createLogic(mode, modelSet) : nullptr;
    auto* logic = new HeldShowLogic();
    logic->SetModelSet(modelSet);
    const bool bCustom = mode != GAME_MODE_TV_SHOW;
    logic->SetPopupOffer(bCustom);
    logic->SetCustomPrizes(bCustom);
    logic->m_held = g_nextHeld;
    return logic;
}

} // namespace

std::string GameFolder()
{
    // build/<config>/tests/boards/test_boards -> build/<config>/src/main
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    const std::string folder = (exe.parent_path().parent_path().parent_path() / "src" / "main").string();
    EXPECT_TRUE(std::filesystem::exists(folder + "/data"))
        << "no sample data in " << folder << ": build the target game_data";
    return folder;
}

// Returns null when the driver cannot start. The new screen is then dropped and g_screen stays
// empty, so the next call tries again.
BoardScreen* BoardScreen::Get()
{
    if (g_screen)
        return g_screen.get();
    EnableCheats = true; // case c holds value c - 1
    auto screen = std::make_unique<BoardScreen>();
    screen->m_driver = std::make_unique<ScreenDriver>();
    screen->m_driver->m_registerMore = []
    {
        RegisterKWBWorld();
        RegisterLogicSeams();
        RegisterGameScreens();
        // The factory has to be saved before it is replaced. The other way round, g_createLogic
        // would be CreateHeldLogic itself, and a mode it passes on would recurse without end.
        g_createLogic = GetKWBWorldSeams().logic.CreateLogic;
        GetKWBWorldSeams().logic.CreateLogic = CreateHeldLogic;
    };
    if (!screen->m_driver->Start(GameFolder(), "DATA/UI/ingame/Briefcase_select/Briefcase_select.mesh"))
        return nullptr;
    g_screen = std::move(screen);
    return g_screen.get();
}

// The screen goes first, while the seams are still in place; only then are they reset, which also
// removes CreateHeldLogic.
void BoardScreen::Release()
{
    g_screen.reset();
    GetKWBWorldSeams() = CKWBWorldSeams();
    EnableCheats = false;
}

CKWBLogic* BoardScreen::NewGame(int32_t mode, bool bHeld)
{
    CKWBWorld* world = GetKWBWorld();
    if (!world)
        return nullptr;
    // A game still running is ended and given one step before the next one starts.
    if (world->GetGameLogic())
    {
        world->EndGame(nullptr);
        Step(1);
    }
    // Has to be set before StartGame, because CreateHeldLogic reads it when the world asks for the
    // new logic.
    g_nextHeld = bHeld;
    EnableCheats = true; // case c holds value c - 1 (the application's start-up resets the switches)
    world->StartGame(mode);
    Step(1);
    return dynamic_cast<CKWBLogic*>(world->GetGameLogic());
}

// Null in a head-to-head game as well, since that logic is a HeldHeadToHead; use Cases or Board
// where both kinds must work.
HeldShowLogic* BoardScreen::Show() const
{
    CKWBWorld* world = GetKWBWorld();
    return world ? dynamic_cast<HeldShowLogic*>(world->GetGameLogic()) : nullptr;
}

CCaseSelect* BoardScreen::Cases() const
{
    CKWBWorld* world = GetKWBWorld();
    // The show and head-to-head logics are cast to separately, each through its own GetCaseSelect.
    // Board does the same for the deal board.
    if (auto* show = world ? dynamic_cast<CTVShowLogic*>(world->GetGameLogic()) : nullptr)
        return show->GetCaseSelect();
    if (auto* headToHead = world ? dynamic_cast<CHeadToHeadLogic*>(world->GetGameLogic()) : nullptr)
        return headToHead->GetCaseSelect();
    return nullptr;
}

CDealBoard* BoardScreen::Board() const
{
    CKWBWorld* world = GetKWBWorld();
    if (auto* show = world ? dynamic_cast<CTVShowLogic*>(world->GetGameLogic()) : nullptr)
        return show->GetDealBoard();
    if (auto* headToHead = world ? dynamic_cast<CHeadToHeadLogic*>(world->GetGameLogic()) : nullptr)
        return headToHead->GetDealBoard();
    return nullptr;
}

std::string Lower(std::string text)
{
    // The cast to uint8_t matters: std::tolower is undefined for negative values other than EOF,
    // which a plain char above 127 can be.
    for (char& c : text)
        c = char(std::tolower(uint8_t(c)));
    return text;
}

std::string MoviePath(const CUIMovie* box)
{
    QZCachedBinkMovie* movie = box ? box->GetMovie() : nullptr;
    if (!movie)
        return {};
    // The cache entry's name is preferred to the movie's own. Only the case is changed; slashes
    // stay as they are, and SampleMovieColor accepts both kinds.
    return Lower(movie->GetMovieEntry() ? movie->GetMovieEntry()->GetName() : movie->GetName());
}

// Gives the window pixel at the middle of the element. Use x and y only when the result is true: a
// failed hit test returns false after they have been written.
bool ScreenPoint(C3DUIElement* element, int32_t& x, int32_t& y)
{
    CCamera* camera = element ? element->GetCamera() : nullptr;
    // The middle of the element's own face, where a player aims; a box it is hit by may be larger.
    CMeshInstance* node = element ? element->GetNode() : nullptr;
    CWinGameApp* app = g_screen ? g_screen->Driver().GetApp() : nullptr;
    if (!camera || !node || !app)
        return false;
    const CBox box = node->GetExactWorldBounds(false);
    const C3DVector centre = (box.m_min + box.m_max) * 0.5f;
    const float width = float(app->GetWindowWidth());
    const float height = float(app->GetWindowHeight());
    const C3DVector screen = camera->ProjectToScreen(centre, width, height);
    // The right and bottom limits are outside: in a window 800 wide the last column is 799.
    if (screen.z <= 0.0f || screen.x < 0.0f || screen.y < 0.0f || screen.x >= width || screen.y >= height)
        return false;
    x = int32_t(screen.x);
    y = int32_t(screen.y);
    return element->HitTest(x, y);
}

void EvictUnheldMovies()
{
    CMovieFileCache* cache = GetMovieFileCache();
    if (!cache)
        return;
    const uint32_t budget = cache->GetBudget();
    // Trim works against the current budget, so it is set to 0 just for this call and then put
    // back, or later movies would be held to a budget of 0.
    cache->SetBudget(0);
    cache->Trim();
    cache->SetBudget(budget);
}

// Follows the attachment name to its multi-texture entry, then to the material slot and the
// material's name. A gap anywhere on the way gives an empty string.
std::string ShownTexture(C3DUIElement* element, const char* attachment)
{
    CMeshInstance* node = element ? element->GetNode() : nullptr;
    const int32_t entry = node ? node->FindMultiTexture(attachment) : -1;
    if (entry < 0)
        return {};
    auto* pair = node->GetMultiTextureEntry(uint32_t(entry));
    const CMaterial* material =
        pair && pair->first ? node->GetMaterial(pair->first->m_materialSlot) : nullptr;
    return material && material->GetName() ? material->GetName() : std::string();
}

std::string PlayingClip(C3DUIElement* element)
{
    CMeshInstance* node = element ? element->GetNode() : nullptr;
    const CAnimationSequence* sequence = node ? node->m_animState.GetPrimarySequence() : nullptr;
    return sequence ? sequence->m_name : std::string();
}

uint32_t SampleMovieColor(const std::string& moviePath)
{
    // The generator's rule: FNV-1a of the lower-case path with forward slashes, mixed, never black.
    uint32_t hash = 2166136261u;
    for (char c : moviePath)
    {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    hash ^= hash >> 15;
    hash *= 0x2C1B3C6Du;
    hash ^= hash >> 12;
    // Alpha is forced to full, and the last OR sets one bit in each colour channel, so none falls
    // below 16.
    return 0xFF000000u | (hash & 0x00FFFFFFu) | 0x00101010u;
}

uint32_t SampleElementColor(const std::string& id)
{
    // The generator's rule: FNV-1a of the lower-case ID, each channel between 48 and 239.
    uint32_t hash = 2166136261u;
    for (char c : Lower(id))
    {
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    // Scales a hash byte in whole numbers: 0 gives 48, 128 gives 48 + 95 = 143 and 255 gives 239.
    // Red uses the lowest byte, green the next and blue the third.
    auto channel = [&](int shift) { return 48u + ((hash >> shift) & 0xFFu) * 191u / 255u; };
    return 0xFF000000u | (channel(0) << 16) | (channel(8) << 8) | channel(16);
}

uint32_t SampleTextColor(uint32_t face)
{
    return TextColorOn(face);
}

std::string FirstLine(C3DUIElement* element)
{
    auto* field = dynamic_cast<C3DUITextField*>(element);
    return field && field->GetLineCount() > 0 ? field->GetLineText(0) : std::string();
}

// Returns -1 when nothing could be measured, because the element has no usable screen point or the
// capture failed; 0 means that no pixel matched. Tests must keep the two apart.
int32_t PixelsNear(BoardScreen& screen, C3DUIElement* element, int32_t halfWidth, int32_t halfHeight, uint32_t colour,
                   int32_t within)
{
    int32_t x = 0, y = 0;
    if (!ScreenPoint(element, x, y))
        return -1;
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    if (!screen.Driver().Capture(pixels, width, height))
        return -1;
    int32_t count = 0;
    // Both ends count, so a half width of 10 covers 21 columns, fewer where the picture's edge
    // cuts them off. The point is in window pixels and indexes the capture directly, so both need
    // the same size.
    for (int32_t py = std::max(0, y - halfHeight); py <= std::min(int32_t(height) - 1, y + halfHeight); ++py)
        for (int32_t px = std::max(0, x - halfWidth); px <= std::min(int32_t(width) - 1, x + halfWidth); ++px)
            count += ColorDifference(pixels[size_t(py) * width + size_t(px)], colour) < within;
    return count;
}

// Both corners are included and clipped to the picture. A box that is reversed or wholly outside
// counts 0, while a failed capture gives -1.
int32_t PixelsInBox(BoardScreen& screen, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour,
                    int32_t within)
{
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    if (!screen.Driver().Capture(pixels, width, height))
        return -1;
    int32_t count = 0;
    for (int32_t py = std::max(0, y0); py <= std::min(int32_t(height) - 1, y1); ++py)
        for (int32_t px = std::max(0, x0); px <= std::min(int32_t(width) - 1, x1); ++px)
            count += ColorDifference(pixels[size_t(py) * width + size_t(px)], colour) < within;
    return count;
}

// Makes the choice the logic's current state waits for, and only where none is set yet, so it can
// be called on every step without changing an earlier pick.
void PickAsThePlayer(CTVShowLogic& logic)
{
    CCaseSelect* cases = logic.GetCaseSelect();
    CDealBoard* board = logic.GetDealBoard();
    const int32_t state = logic.GetState();
    if (state == 4 && cases->m_ownCasePick == -1)
        cases->m_ownCasePick = 26;
    if (state == 8 && cases->m_openPick == -1)
        for (int32_t k = 1; k <= 25 && cases->m_openPick == -1; ++k)
            if (logic.GetCaseState(k) == CASE_CLOSED)
                cases->m_openPick = k;
    if ((state == 23 || state == 25) && board->m_dealAnswer == 0)
        board->m_dealAnswer = 1;
    if ((state == 30 || state == 32) && cases->m_firstPick == -1)
        cases->m_firstPick = 1;
    // State 32 takes both picks, state 30 just the first. The two numbers differ, so the same case
    // is not chosen twice.
    if (state == 32 && cases->m_secondPick == -1)
        cases->m_secondPick = 2;
}

} // namespace test

namespace
{

// The application ends with the program, after the last test.
class BoardScreenEnvironment : public ::testing::Environment
{
public:
    // Runs after the last test but before static objects are destroyed, so the screen is not left
    // to the destructor of g_screen.
    void TearDown() override { test::BoardScreen::Release(); }
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so it must not be deleted here; the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new BoardScreenEnvironment());

} // namespace
