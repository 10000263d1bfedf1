/*
 * Runs the screen on which a player fills three guest places before a game starts. One guest is
 * edited at a time in m_edited; AssignGuest copies it into the current place and moves on to an
 * empty one, and SelectPlace brings a stored guest back for editing. Activate finds the elements
 * first, then reads the player's file through the same assign path. Tick turns selected buttons
 * into these calls, and Accept saves the places, starts the game and hands the guests to its
 * logic. In the hot seat, Accept runs twice, once for each player.
 */
#include "screens/GuestSetup.h"

#include "app/InputEvent.h"
#include "core/DebugSwitches.h"
#include "core/Files.h"
#include "core/IniFile.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "game/HotSeatLogic.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "mesh/ShadedMesh.h"
#include "render/RasterizerInterface.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "platform/crt/Random.h"
#include "screens/ScreenPattern.h"
#include "ui/MessageLayer.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{

constexpr const char* GUEST_SETUP_MESH = "DATA/UI/Shell/Portraits/Portraits.mesh";
constexpr const char* PORTRAITS_MULTITEXTURE = "MULTITEXTURE_Portraits";
constexpr const char* MISSING_GUESTS = "Please create all three of your guests.";
constexpr int32_t GUEST_INI_VALUE_SIZE = 64;

const ButtonNameRecord MAIN_BUTTONS[] = {{"BUT_ACCEPT"}, {"BUT_ASSIGN"}, {"BUT_LEFT"},   {"BUT_RIGHT"},
                                         {"BUT_BACK"},   {"BUT_mini01"}, {"BUT_mini02"}, {"BUT_mini03"}};
// Indexed by meaning: male, female.
const ButtonNameRecord GENDER_BUTTONS[] = {{"BUT_MALE"}, {"BUT_FEMALE"}};
// Indexed by personality 0 to 2.
const ButtonNameRecord PERSONALITY_BUTTONS[] = {{"BUT_AGGRESSIVE"}, {"BUT_NEUTRAL"}, {"BUT_PASSIVE"}};
const char* const SMALL_PORTRAIT_BUTTONS[GUEST_PLACES] = {"BUT_MINI01", "BUT_MINI02", "BUT_MINI03"};
// Indexed by place like the list above. Tick matches clicks against this list and AssignGuest
// selects from the other, so both must keep the same order.
const char* const MINI_BUTTONS[GUEST_PLACES] = {"BUT_mini01", "BUT_mini02", "BUT_mini03"};

// The clip of "node_helpers" per game mode 0 to 5; any other mode hides the node.
const char* const HELPERS_CLIPS[] = {"TVGAME", "CHALLENGE", "CUSTOMPRIZES", "QUANTITYPRIZES", "DURATIONPRIZES", "HOTSEAT"};
// Beside the title: whose guests the hot seat's screen takes now, as both players choose on it.
constexpr const char* CHOOSING_PLAYER_FIELD = "textfield_player";

// The debug keys of the model sets 1 to 4.
struct ModelKey
{
    int32_t code;
    int32_t model;
    const char* message;
};
const ModelKey MODEL_KEYS[] = {
    {122, 1, "Blue dress selected.\n"},
    {123, 2, "Red dress selected.\n"},
    {124, 3, "Purple dress selected.\n"},
    {125, 4, "White dress selected.\n"},
};

// The selection markers and the buttons they follow, with the group both live in.
enum class MarkerGroup
{
    Gender,
    Personality,
    SmallPortraits
};
struct MarkerPair
{
    const char* marker;
    const char* button;
    MarkerGroup group;
};
const MarkerPair MARKERS[] = {
    {"MALE_SELECTED", "BUT_MALE", MarkerGroup::Gender},
    {"FEMALE_SELECTED", "BUT_FEMALE", MarkerGroup::Gender},
    {"AGGRESSIVE_SELECTED", "BUT_AGGRESSIVE", MarkerGroup::Personality},
    {"NEUTRAL_SELECTED", "BUT_NEUTRAL", MarkerGroup::Personality},
    {"PASSIVE_SELECTED", "BUT_PASSIVE", MarkerGroup::Personality},
    {"PORTRAIT01_SELECTED", "BUT_MINI01", MarkerGroup::SmallPortraits},
    {"PORTRAIT02_SELECTED", "BUT_MINI02", MarkerGroup::SmallPortraits},
    {"PORTRAIT03_SELECTED", "BUT_MINI03", MarkerGroup::SmallPortraits},
};

// Both ends are included: a draw of 32767 gives 1, which the scaling in RandomGuest allows for.
float DrawUnit()
{
    return float(platform::rand()) * (1.0f / 32767.0f);
}

bool IsCanine(int32_t profile)
{
    return profile == GUEST_CANINE_FEMALE || profile == GUEST_CANINE_MALE;
}

CHelperRecord ToHelper(const CGuest& guest)
{
    CHelperRecord helper;
    helper.m_gender = guest.m_gender;
    // A canine portrait overrides the chosen personality only in the record given to the game; the
    // guest itself, and so the saved file, keeps the player's choice.
    helper.m_personality = IsCanine(guest.m_profile) ? GUEST_PERSONALITY_CANINE : guest.m_personality;
    helper.m_portrait = guest.m_profile;
    return helper;
}

void ToHelpers(const CGuest (&guests)[GUEST_PLACES], CHelperRecord (&helpers)[HELPER_COUNT])
{
    // Fills the first GUEST_PLACES records, so HELPER_COUNT must not be smaller.
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
        helpers[i] = ToHelper(guests[i]);
}

// The key's value up to the line's end; the reader stops only at a carriage return.
std::string ReadIniValue(const CIniText& file, const char* section, const char* key)
{
    char value[GUEST_INI_VALUE_SIZE] = {};
    file.GetString(section, key, "", value, sizeof(value));
    value[sizeof(value) - 1] = '\0';
    // With bare line feeds the buffer may hold "true", a line feed and the next key; the cut at
    // the first line end leaves "true".
    return std::string(value, std::strcspn(value, "\r\n"));
}

// A decimal number as the profile reader takes it: leading digits, 0 for none; false when it does
// not fit 32 bits.
bool ParseIniInt(const std::string& text, int32_t& value)
{
    // strtoll does not reset errno on success, so an old ERANGE would otherwise reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // "7abc" gives 7 and an empty text 0, while 3000000000 is refused and leaves value unchanged.
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return false;
    value = int32_t(number);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Guest files

bool GetGuestFilePath(int32_t player, std::string& path)
{
    // The path is completed even when the folder is unknown, so callers must test the result
    // before using it.
    const bool known = GetUserDataFolder(path);
    path += "data/";
    // Any player but 2 maps to the first file, which matters for the 3 that Accept sets at the
    // end.
    path += player == 2 ? "helpers2.ini" : "helpers1.ini";
    return known;
}

std::string FormatGuestFile(const CGuest (&guests)[GUEST_PLACES])
{
    // The section and key names must stay in step with ReadGuest, which looks them up again.
    std::string text;
    char line[64];
    for (int32_t i = 0; i < GUEST_PLACES; ++i)
    {
        // CR LF written out: the files keep the line ends of their text-mode origin.
        std::snprintf(line, sizeof(line), "[Guest%d]\r\n", i + 1);
        text += line;
        text += guests[i].m_gender ? "Male=true\r\n" : "Male=false\r\n";
        std::snprintf(line, sizeof(line), "Personality=%d\r\n", guests[i].m_personality);
        text += line;
        std::snprintf(line, sizeof(line), "Profile=%d\r\n", guests[i].m_profile);
        text += line;
    }
    return text;
}

CGuest ReadGuest(const CIniText& file, const char* path, int32_t number)
{
    char section[16];
    std::snprintf(section, sizeof(section), "Guest%d", number);
    CGuest guest;
    // Anything but exactly "true", a missing key included, reads as female.
    guest.m_gender = ReadIniValue(file, section, "Male") == "true" ? 1 : 0;
    int32_t personality = 0;
    int32_t profile = 0;
    const bool personalityRead = ParseIniInt(ReadIniValue(file, section, "Personality"), personality);
    const bool profileRead = ParseIniInt(ReadIniValue(file, section, "Profile"), profile);
    // GUEST_EMPTY itself is accepted as a personality. One bad number discards the whole guest,
    // its gender too, so no half-read guest reaches a place.
    if (!personalityRead || !profileRead || personality < 0 || personality > GUEST_EMPTY || profile < 0 ||
        profile > GUEST_LAST_PROFILE)
    {
        DebugPrintf("Guest file '%s': guest %d is out of range; its place stays empty.\n", path, number);
        return CGuest();
    }
    guest.m_personality = personality;
    guest.m_profile = profile;
    return guest;
}

CGuestSetupMenus& GetGuestSetupMenus()
{
    // One shared table whose entries start as null; GoBack copes with entries nobody has set.
    static CGuestSetupMenus menus{};
    return menus;
}

// ---------------------------------------------------------------------------------------------
// CGuestSetup

CGuestSetup::CGuestSetup(int32_t gameMode, int32_t player) : m_gameMode(gameMode), m_player(player)
{
    if (CKWBWorld* world = GetKWBWorld())
        world->PickRandomModel();
}

void CGuestSetup::EmptyPlaces()
{
    for (CGuest& guest : m_guests)
        guest = CGuest();
}

void CGuestSetup::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    LoadUI(GUEST_SETUP_MESH);
    m_mainGroup = SetUpScreenButtons(*this, MAIN_BUTTONS);
    if (m_mainGroup)
    {
        m_acceptButton = dynamic_cast<C3DUIButton*>(m_mainGroup->FindElement("BUT_ACCEPT"));
        // Hidden until AssignGuest finds no other place empty.
        if (m_acceptButton)
            m_acceptButton->ChangeState(UI_STATE_HIDDEN, false);
        m_genderGroup = dynamic_cast<C3DUIButtonGroup*>(m_mainGroup->FindElement("ButG_Gender"));
        if (m_genderGroup)
            SetUpButtonSounds(*m_genderGroup, GENDER_BUTTONS);
        m_personalityGroup = dynamic_cast<C3DUIButtonGroup*>(m_mainGroup->FindElement("ButG_Personality"));
        if (m_personalityGroup)
            SetUpButtonSounds(*m_personalityGroup, PERSONALITY_BUTTONS);
        m_smallPortraitGroup = dynamic_cast<C3DUIButtonGroup*>(m_mainGroup->FindElement("butg_smallportraits"));
        if (m_smallPortraitGroup)
            m_smallPortraitGroup->SelectButton("but_mini01", false);
        if (auto* helpers = dynamic_cast<CUINode*>(m_mainGroup->FindElement("node_helpers")))
        {
            // Guards the clip table: mode 5 plays "HOTSEAT", while 6 or -1 hides the node.
            if (m_gameMode >= 0 && m_gameMode < int32_t(std::size(HELPERS_CLIPS)))
            {
                helpers->SetState(UI_STATE_NORMAL);
                helpers->QueueClip(HELPERS_CLIPS[m_gameMode], true, 1.0f, false);
            }
            else
                helpers->SetState(UI_STATE_HIDDEN);
        }
        ShowChoosingPlayer();
        // The places must be empty before LoadGuests, as AssignGuest moves on by looking for empty
        // ones. The random guest gives the editor something to show when there is no file.
        EmptyPlaces();
        RandomGuest();
        LoadGuests();
        Refresh();
        UpdateMarkers();
    }
    if (m_gameMode == GAME_MODE_HOT_SEAT)
    {
        if (CKWBWorld* world = GetKWBWorld())
            world->ShowPopup(POPUP_PLAYER1_TURN, true);
    }
}

void CGuestSetup::ShowChoosingPlayer()
{
    // Safe to call without a main group or field; Accept calls it again once the turn passes to
    // player 2.
    auto* field = m_mainGroup ? dynamic_cast<C3DUITextField*>(m_mainGroup->FindElement(CHOOSING_PLAYER_FIELD)) : nullptr;
    if (!field)
        return;
    field->ClearLines();
    // A text field keeps its box when hidden: the box goes too, or an empty label would show.
    if (m_gameMode != GAME_MODE_HOT_SEAT || (m_player != 1 && m_player != 2))
    {
        field->SetState(UI_STATE_HIDDEN);
        field->HideNodeTree(nullptr);
        return;
    }
    char line[32];
    std::snprintf(line, sizeof(line), "Player %i chooses", int(m_player));
    field->SetState(UI_STATE_NORMAL);
    field->ShowNodeTree(nullptr);
    field->AppendText(line, true);
}

void CGuestSetup::RequestDestroy()
{
    // Tick takes a null main group as the sign that the screen is gone, so the pointers are
    // dropped before the base class tears the interface down.
    m_mainGroup = nullptr;
    m_genderGroup = nullptr;
    m_personalityGroup = nullptr;
    m_smallPortraitGroup = nullptr;
    m_acceptButton = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

void CGuestSetup::RandomGuest()
{
    int32_t profile = 0;
    // A draw of 0 gives 1 and a draw of 1 gives 58.99, cut to 58, so portrait 0 is never drawn.
    // Portrait 10 and the two canine ones are drawn again.
    do
        profile = int32_t(DrawUnit() * 57.99f + 1.0f);
    while (profile == 10 || profile == GUEST_CANINE_FEMALE || profile == GUEST_CANINE_MALE);
    m_edited.m_profile = profile;
    // The portrait number decides the gender: numbers up to GUEST_LAST_FEMALE are female, stored
    // as 0.
    m_edited.m_gender = profile > GUEST_LAST_FEMALE ? 1 : 0;
    // With even draws about 34% of guests get personality 0. The rest take a second draw: 0.66 *
    // 0.33, about 22%, get 2, and about 44% get 1.
    if (DrawUnit() > 0.66f)
        m_edited.m_personality = 0;
    else
        m_edited.m_personality = DrawUnit() < 0.33f ? 2 : 1;
}

void CGuestSetup::LoadGuests()
{
    std::string path;
    if (!GetGuestFilePath(m_player, path))
    {
        DebugPrintf("Guest setup: no documents folder; the guests are neither read nor saved.\n");
        return;
    }
    std::string folder;
    GetUserDataFolder(folder);
    folder += "data/";
    // Made even when there is no file to read yet, so that SaveGuests finds the folder.
    CreatePathDirectories(folder.c_str());
    if (!FileExists(path.c_str()))
        return;
    // One read for the nine keys; a file that cannot be read leaves the places empty, as a missing one.
    CIniText file;
    if (!file.Load(path.c_str()))
        return;
    for (int32_t number = 1; number <= GUEST_PLACES; ++number)
    {
        // Loading goes through the editor: each guest is assigned as if by hand, which also moves
        // the current place and can show the accept button. The last guest read stays in the
        // editor.
        m_edited = ReadGuest(file, path.c_str(), number);
        AssignGuest();
    }
}

void CGuestSetup::SaveGuests()
{
    std::string path;
    // Without a user folder nothing is written; LoadGuests has already logged that.
    if (!GetGuestFilePath(m_player, path))
        return;
    const std::string text = FormatGuestFile(m_guests);
    // Written beside the file and renamed over it: the old guests stay when the write fails.
    if (!FileWrite(path.c_str(), text.data(), uint32_t(text.size()), 0, false, true))
    {
        DebugPrintf("Guest setup: the guests could not be saved to '%s'.\n", path.c_str());
        SayPlayerFileNotSaved(path.c_str(), GUESTS_NOT_SAVED, "the guests chosen are lost when the game ends");
        return;
    }
    // A later save that works withdraws the notice an earlier failure raised for this file.
    ForgetPlayerFileNotSaved(path.c_str());
}

void CGuestSetup::UpdateMiniPortraits()
{
    if (!m_mainGroup)
        return;
    for (int32_t place = 1; place <= GUEST_PLACES; ++place)
    {
        char id[32];
        std::snprintf(id, sizeof(id), "MiniPortrait0%i", place);
        C3DUIElement* node = m_mainGroup->FindElement(id);
        if (!node)
            continue;
        // Element names count from 1 and the array from 0: "MiniPortrait01" shows m_guests[0].
        const CGuest& guest = m_guests[place - 1];
        if (guest.IsEmpty())
        {
            node->SetState(UI_STATE_HIDDEN);
            continue;
        }
        node->SetState(UI_STATE_NORMAL);
        node->SetMultitextureIndex(PORTRAITS_MULTITEXTURE, guest.m_profile);
    }
}

void CGuestSetup::UpdatePortrait()
{
    if (C3DUIElement* portrait = m_mainGroup ? m_mainGroup->FindElement("Portrait") : nullptr)
        portrait->SetMultitextureIndex(PORTRAITS_MULTITEXTURE, m_edited.m_profile);
}

void CGuestSetup::Refresh()
{
    UpdateMiniPortraits();
    UpdatePortrait();
    if (m_genderGroup)
        m_genderGroup->SelectButton(m_edited.m_gender ? "BUT_MALE" : "BUT_FEMALE", false);
    if (m_personalityGroup)
    {
        // Any personality other than 0 or 1 shows as passive, which keeps the index inside the
        // three-entry table.
        const int32_t personality = m_edited.m_personality == 0 || m_edited.m_personality == 1 ? m_edited.m_personality : 2;
        m_personalityGroup->SelectButton(PERSONALITY_BUTTONS[personality].id, false);
    }
    // Tick compares against this to tell whether a clicked place is already being shown.
    m_shownPlace = m_currentPlace;
}

void CGuestSetup::ToggleGender()
{
    if (m_edited.m_gender)
    {
        // The two genders' portraits pair up at a fixed distance: female 3 becomes male
        // GUEST_LAST_FEMALE + 4, and this takes it back to 3. The clamp keeps an odd number inside
        // the female range.
        m_edited.m_profile = std::clamp(m_edited.m_profile - (GUEST_LAST_FEMALE + 1), 0, GUEST_LAST_FEMALE);
        m_edited.m_gender = 0;
        return;
    }
    // 58 is the last portrait there is.
    m_edited.m_profile = m_edited.m_profile < 0 ? GUEST_LAST_FEMALE + 1
                                                : std::min(m_edited.m_profile + GUEST_LAST_FEMALE + 1, GUEST_LAST_PROFILE);
    m_edited.m_gender = 1;
}

void CGuestSetup::StepProfile(int32_t step)
{
    step = std::clamp(step, -1, 1);
    // Stepping wraps within the edited gender: left from the first portrait goes to the last.
    // Unlike RandomGuest it leaves out no number, so portraits never drawn at random can be
    // reached here.
    const int32_t first = m_edited.m_gender ? GUEST_LAST_FEMALE + 1 : 0;
    const int32_t last = m_edited.m_gender ? GUEST_LAST_PROFILE : GUEST_LAST_FEMALE;
    int32_t profile = m_edited.m_profile + step;
    if (profile < first)
        profile = last;
    else if (profile > last)
        profile = first;
    m_edited.m_profile = profile;
    Refresh();
}

void CGuestSetup::AssignGuest()
{
    if (m_currentPlace < 0 || m_currentPlace >= GUEST_PLACES)
        m_currentPlace = 0;
    m_guests[m_currentPlace] = m_edited;
    // Refreshed before the current place moves on, so m_shownPlace keeps the place just filled and
    // a click on the next one counts as a change.
    Refresh();
    // Searches the other places in a circle: from place 1 it tries 2, then 0. The first empty one
    // becomes current, and the accept button is shown only when neither is empty.
    for (int32_t step = 1; step < GUEST_PLACES; ++step)
    {
        const int32_t place = (m_currentPlace + step) % GUEST_PLACES;
        if (!m_guests[place].IsEmpty())
            continue;
        m_currentPlace = place;
        if (m_smallPortraitGroup)
            m_smallPortraitGroup->SelectButton(SMALL_PORTRAIT_BUTTONS[place], false);
        return;
    }
    if (m_acceptButton)
        m_acceptButton->ChangeState(UI_STATE_NORMAL, false);
}

void CGuestSetup::SelectPlace(int32_t place)
{
    if (place < 0 || place >= GUEST_PLACES)
        return;
    // The random guest exists only in the editor; the place stays empty until AssignGuest stores
    // it.
    if (m_guests[place].IsEmpty())
        RandomGuest();
    else
        m_edited = m_guests[place];
    Refresh();
}

void CGuestSetup::UpdateMarkers()
{
    for (const MarkerPair& pair : MARKERS)
    {
        C3DUIButtonGroup* group = pair.group == MarkerGroup::Gender        ? m_genderGroup
                                  : pair.group == MarkerGroup::Personality ? m_personalityGroup
                                                                           : m_smallPortraitGroup;
        if (!group)
            continue;
        auto* marker = dynamic_cast<CUINode*>(group->FindElement(pair.marker));
        auto* button = dynamic_cast<C3DUIButton*>(group->FindElement(pair.button));
        if (!marker || !button)
            continue;
        const int32_t state = button->GetState();
        // The queued clip is compared first so that repeated calls do not queue the same clip
        // again. A disabled button leaves its marker as it was.
        if (state == UI_STATE_SELECTED || state == UI_STATE_SELECTED_OVER)
        {
            if (marker->GetQueuedClip() != "showing")
                marker->QueueClip("showing", false, 1.0f, false);
        }
        else if (state != UI_STATE_DISABLED && marker->GetQueuedClip() != "idle")
            marker->QueueClip("idle", true, 1.0f, false);
    }
}

void CGuestSetup::Accept()
{
    CKWBWorld* world = GetKWBWorld();
    // All three places are checked here whatever the accept button shows, and one empty place
    // stops the start with a message.
    for (const CGuest& guest : m_guests)
    {
        if (guest.IsEmpty())
        {
            if (world)
                world->ShowMessage(MISSING_GUESTS, "", 0, true, 0, false, 0);
            return;
        }
    }

    if (m_gameMode == GAME_MODE_HOT_SEAT && m_player == 1)
    {
        // Saved before m_player changes, since the player number picks the file.
        SaveGuests();
        m_player = 2;
        ShowChoosingPlayer();
        // Player 1's guests are kept here before the places are emptied; the second Accept hands
        // them to the game.
        std::copy(std::begin(m_guests), std::end(m_guests), std::begin(m_firstPlayerGuests));
        // Must come before LoadGuests, which shows the button again if player 2's file fills the
        // places.
        if (m_acceptButton)
            m_acceptButton->ChangeState(UI_STATE_HIDDEN, false);
        if (m_smallPortraitGroup)
            m_smallPortraitGroup->SelectButton("BUT_mini01", false);
        EmptyPlaces();
        RandomGuest();
        // LoadGuests assigns from the current place on, so it has to start at 0 for file order and
        // place order to agree.
        m_currentPlace = 0;
        LoadGuests();
        Refresh();
        UpdateMarkers();
        if (world)
            world->ShowPopup(POPUP_PLAYER2_TURN, true);
        return;
    }

    SaveGuests();
    CHelperRecord helpers[HELPER_COUNT];
    ToHelpers(m_guests, helpers);
    if (m_gameMode == GAME_MODE_HOT_SEAT)
    {
        // Neither player is choosing any more. Set after SaveGuests, because 3 would select player
        // 1's file.
        m_player = 3;
        if (world)
            world->StartGame(GAME_MODE_HOT_SEAT);
        CHelperRecord first[HELPER_COUNT];
        ToHelpers(m_firstPlayerGuests, first);
        // The logic is asked for only after StartGame, so that the guests go to the game just
        // started.
        if (auto* hotSeat = world ? dynamic_cast<CHotSeatLogic*>(world->GetGameLogic()) : nullptr)
        {
            hotSeat->SetPlayerHelpers(1, first);
            hotSeat->SetPlayerHelpers(2, helpers);
        }
    }
    else
    {
        if (world)
            world->StartGame(m_gameMode);
        if (auto* show = world ? dynamic_cast<CTVShowLogic*>(world->GetGameLogic()) : nullptr)
            show->SetHelpers(helpers);
    }
    // Runs after the guests have been handed over, for both kinds of game.
    if (auto* show = world ? dynamic_cast<CTVShowLogic*>(world->GetGameLogic()) : nullptr)
        show->PreloadHelperPortraits();
    RequestDestroy();
}

void CGuestSetup::GoBack()
{
    const CGuestSetupMenus& menus = GetGuestSetupMenus();
    CGameActionLayer* (*make)() = nullptr;
    if (m_gameMode == GAME_MODE_TV_SHOW || m_gameMode == GAME_MODE_CHALLENGE)
        make = menus.CreateSinglePlayer;
    else if (m_gameMode == GAME_MODE_HOT_SEAT)
        make = menus.CreateTwoPlayer;
    else if (m_gameMode >= GAME_MODE_CUSTOM_PRIZES && m_gameMode <= GAME_MODE_DURATION_PRIZE)
        make = menus.CreateCustomGames;
    // Both a missing menu function and one that returns null lead to the main screen.
    CGameActionLayer* next = make ? make() : nullptr;
    if (!next)
    {
        const auto& screens = GetKWBWorldSeams().screens;
        next = screens.CreateMainScreen ? screens.CreateMainScreen(0) : nullptr;
    }
    ChangeScreen(*this, next);
}

bool CGuestSetup::PrepareGameStep()
{
    static constexpr const char* BOARD_MESHES[] = {CASE_SELECT_MESH, DEAL_BOARD_MESH};
    constexpr int32_t STEPS = 2 * int32_t(std::size(BOARD_MESHES));
    CSourceDataSet* dataSet = GetWorldDataSet();
    // Without a data set the counter stays put, so the step is tried again on a later call.
    if (m_preparedSteps >= STEPS || !dataSet)
        return false;
    // Tick takes one step a frame to spread the loading: 0 fetches the case select mesh, 1
    // preloads it, 2 fetches the deal board and 3 preloads it. A mesh that is not found still uses
    // up its steps.
    const int32_t step = m_preparedSteps++;
    auto* mesh = dynamic_cast<CShadedMesh*>(dataSet->GetAssetByName(BOARD_MESHES[step / 2]));
    // A board's textures are copied for the renderer as its first instance would.
    if (mesh && step % 2 == 1)
        mesh->Preload(GetRasterizerInterface());
    return true;
}

void CGuestSetup::Tick(float seconds)
{
    if (!m_mainGroup)
        return;
    C3DUIActionLayer::Tick(seconds);
    PrepareGameStep();

    C3DUIButton* repeat = nullptr; // the last of assign, left and right acted on
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (IsButtonID(id, "BUT_ACCEPT"))
        {
            // Taken out of the selected state before Accept runs, because Accept may hide the
            // button or drop the pointer; afterwards this would undo the hiding.
            if (m_acceptButton)
                m_acceptButton->SetState(UI_STATE_OVER);
            Accept();
            break;
        }
        if (IsButtonID(id, "BUT_BACK"))
        {
            // The screen is being replaced, so nothing of it may be touched after this call.
            GoBack();
            return;
        }
        if (IsButtonID(id, "BUT_ASSIGN") || IsButtonID(id, "BUT_LEFT") || IsButtonID(id, "BUT_RIGHT"))
        {
            if (IsButtonID(id, "BUT_ASSIGN"))
                AssignGuest();
            else
                StepProfile(IsButtonID(id, "BUT_LEFT") ? -1 : 1);
            repeat = dynamic_cast<C3DUIButton*>(m_mainGroup->FindElement(id.c_str()));
            continue;
        }
        const int32_t gender = FindButtonRecord(GENDER_BUTTONS, id);
        if (gender >= 0)
        {
            // The table has male at 0 while m_gender stores male as 1, so the index is turned
            // round.
            const uint8_t wanted = gender == 0 ? 1 : 0;
            // ToggleGender flips whatever is set, so calling it for the gender already chosen
            // would switch to the other one.
            if (m_edited.m_gender != wanted)
            {
                ToggleGender();
                if (m_genderGroup)
                    m_genderGroup->SelectButton(GENDER_BUTTONS[gender].id, true);
                UpdatePortrait();
                UpdateMarkers();
            }
            continue;
        }
        const int32_t personality = FindButtonRecord(PERSONALITY_BUTTONS, id);
        if (personality >= 0)
        {
            if (m_edited.m_personality != personality)
            {
                // Changes the edited guest only; the stored place keeps its old personality until
                // the guest is assigned.
                m_edited.m_personality = personality;
                if (m_personalityGroup)
                    m_personalityGroup->SelectButton(PERSONALITY_BUTTONS[personality].id, true);
                UpdateMarkers();
            }
            continue;
        }
        for (int32_t place = 0; place < GUEST_PLACES; ++place)
        {
            if (!IsButtonID(id, MINI_BUTTONS[place]))
                continue;
            m_currentPlace = place;
            // Clicking the place already shown does nothing more, so changes not yet assigned are
            // kept.
            if (m_currentPlace != m_shownPlace)
            {
                SelectPlace(place);
                if (m_smallPortraitGroup)
                    m_smallPortraitGroup->SelectButton(MINI_BUTTONS[place], true);
                m_shownPlace = m_currentPlace;
                UpdateMarkers();
            }
        }
    }
    // Leaving the selected state lets the same button be pressed again. The group is tested
    // because Accept, handled later in the same loop, may have closed the screen and with it this
    // button.
    if (repeat && m_mainGroup)
        repeat->SetState(UI_STATE_OVER);
}

void CGuestSetup::HandleInput(CInputEvent& event)
{
    C3DUIActionLayer::HandleInput(event);
    // The model keys work only with all four switches on; the base class has handled the event by
    // then in either case.
    if (!(EngineDebug && GameDebug && EnableCheats && MovieCapture))
        return;
    for (const ModelKey& key : MODEL_KEYS)
    {
        if (event.m_code != key.code)
            continue;
        if (CKWBWorld* world = GetKWBWorld())
            world->SetModelSet(key.model);
        if (CMessageManager* messages = CMessageManager::GetRegistered())
            messages->SetMessage(key.message, MESSAGE_FIELD_BOTTOM);
        return;
    }
}
