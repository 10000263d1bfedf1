/*
 * Drives four button menus that lead to guest setup, prize editors, games and back again. Each
 * menu pairs a button table with a text table shifted by one place: the last button is the way
 * back and has no text, while text 0 stands for no button at all. Activating loads the mesh, sets
 * up the buttons and writes the first texts; each tick then refreshes the texts and turns selected
 * button IDs into table positions that choose what comes next. Three menus hold a pointer to their
 * button group and drop it on closing, while the mini-game menu looks the group up again and
 * starts games through a shared table of function pointers.
 */
#include "screens/ModeSelect.h"

#include "app/InputEvent.h"
#include "core/Log.h"
#include "game/KWBWorld.h"
#include "screens/GuestSetup.h"
#include "screens/MainScreen.h"
#include "screens/PrizeListEditor.h"
#include "screens/PrizeSetEditor.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UITextField.h"

#include <iterator>

namespace
{

constexpr const char* SINGLE_PLAYER_MESH = "DATA/UI/Shell/GameModes/GameModes_singleplayers.mesh";
constexpr const char* TWO_PLAYER_MESH = "DATA/UI/Shell/GameModes/GameModes_twoplayers.mesh";
constexpr const char* CUSTOM_GAMES_MESH = "DATA/UI/Shell/GameModes/GameModes_Customizedgames.mesh";
constexpr const char* MINI_GAMES_MESH = "data/ui/shell/GameModes/GameModes_Minigames.mesh";
constexpr const char* DESCRIPTION_FIELD = "textfield_Description";
constexpr const char* TITLE_FIELD = "textfield_title";
constexpr const char* HIGH_SCORES_BUTTON = "but_Highscores";

// The interface's text is single-byte: '\x92' is the typographic apostrophe of its character set.
constexpr ButtonNameRecord SINGLE_PLAYER_BUTTONS[] = {
    {"BUT_TVGAME"}, {"BUT_CHALLENGE"}, {"BUT_HIGHSCORES"}, {"BUT_BACK"},
};
// Text i + 1 belongs to button i: "BUT_CHALLENGE" is button 1 and its text is entry 2. A new
// button needs its text in the matching place, because the assertions further down compare only
// the lengths.
constexpr ModeText SINGLE_PLAYER_TEXTS[] = {
    {"", "Choose from these single-player Zentaro games.  It will be you versus the computer-controlled "
         "Banker.  Who will come out on top?"},
    {"TV Game", "No stunts.  No trivia questions.  This is the game as you see it on TV.  Pit your skill, "
                "luck and courage against the infamous Banker in this single-player game.  See if you can "
                "beat the odds and take home $1,000,000!"},
    {"Challenge", "Play through five rounds of the TV Game mode, accumulating your winnings along the way.  "
                  "Will your grand total be high enough for you to be placed on the list of legendary High "
                  "Scores?"},
    {"High Scores", "Have you won enough money to earn a spot on the Top Ten lists?"},
};

// "BUT_BACK" has to stay last, since FindHoveredMode leaves out the last record, whatever it is.
constexpr ButtonNameRecord TWO_PLAYER_BUTTONS[] = {
    {"BUT_CUSTOMIZEDGAMES"}, {"BUT_HOTSEAT"}, {"BUT_HEADTOHEAD"}, {"BUT_BACK"},
};
constexpr ModeText TWO_PLAYER_TEXTS[] = {
    {"", "Choose from these two-player Zentaro games.  Who will come out with the better deal when you "
         "challenge your friends and family?"},
    {"Customized Games", "Choose customized Zentaro games to create your own prizes. Money isn't everything."},
    {"Hot Seat", "In this two-player game, opponents play six sets of games, taking turns playing as the "
                 "contestant and the Banker.  The winner is the player with the highest total dollar amount "
                 "after all games are played. Are you the better Banker?"},
    {"Head-to-Head", "In this two-player game, both players are contestants and alternate between selecting "
                     "cases and receiving an offer from the Banker.  When one accepts the deal, the other "
                     "continues in an attempt to beat it.  Who will make the better deal?"},
};

constexpr ButtonNameRecord CUSTOM_GAMES_BUTTONS[] = {
    {"BUT_CUSTOMPRIZES"}, {"BUT_QUANTITYPRIZE"}, {"BUT_DURATIONPRIZE"}, {"BUT_BACK"},
};
// A hex escape runs on for as long as hex digits follow. "\x92s" and "\x92ll" end where they
// should because s and l are not hex digits; before a letter from a to f or a digit, the literal
// would have to be split.
constexpr ModeText CUSTOM_GAMES_TEXTS[] = {
    {"", "Now that you are ready to create your own prizes, choose from these three options.  What will you "
         "play for?"},
    {"Custom Prizes", "In this two-player game, you can create all 26 of the prizes!  Pick from one of the "
                      "pre-configured prize sets or customize your own.  One player is the contestant and the "
                      "other the Banker, who wants you to walk away with as little as possible."},
    {"Quantity Prize", "In this two-player game, it\x92s all about the quantity.  With one player as the "
                       "contestant and the other the Banker, you will be playing for one special prize.  The "
                       "twist is you set how low and how high the quantity can be.  You might be playing for "
                       "an allowance or some jellybeans.  Will you get a little or a lot?"},
    {"Duration Prize", "In this two-player game, there is one ultimate prize.  With one player as the "
                       "contestant and the other the Banker, the question is - what will the duration of the "
                       "prize be?  You could be playing for how long to run on a treadmill or the number of "
                       "days you\x92ll wash the dishes!"},
};

// The IDs do not say which game they start; the position does. "BUT_CaseCollector" at 0 is
// MINI_MONTY with the "5-Case Monte" text, and "BUT_10CaseMonty" at 1 is MINI_PUZZLE with the
// "Puzzle Game" text.
constexpr ButtonNameRecord MINI_GAME_BUTTONS[] = {
    {"BUT_CaseCollector"}, {"BUT_10CaseMonty"}, {"BUT_Memory"}, {"BUT_HighScores"}, {"BUT_Back"},
};
constexpr ModeText MINI_GAME_TEXTS[] = {
    {"", "Choose from these Zentaro themed mini-games.  How will you do in your next game of Zentaro?  "
         "You'll find out...right after these mini-games."},
    {"5-Case Monte", "This is Zentaro\x92s version of 3-Card Monte.  One of these five cases contains "
                     "$1,000,000.  Keep your eye on the money as the cases are shuffled.  Simple enough, "
                     "right?  Be warned, it gets faster and faster with each successful pick.  Can you go high "
                     "enough to place in the Top Ten?"},
    {"Puzzle Game", "Welcome to the Puzzle Game!  Slide the pieces back into place and unscramble each "
                    "puzzle with as few moves as possible.  Can you set the record for every puzzle?"},
    {"Memory Challenge", "Open a case to reveal a picture of a model.  Try to find another case with that "
                         "same model\x92s picture. Match all the cases in a set number of moves and advance to "
                         "the next round.  Is your memory good enough for you to make it to the Top Ten "
                         "board?"},
    {"High Scores", "Only the best will end up on the Top Ten lists.  Have you?"},
};

// The lengths match because each button table has one record without a text, the back button, and
// each text table has one entry without a button, the general paragraph. Four buttons here give
// texts 0 to 3, so any index from FindHoveredMode has an entry.
static_assert(std::size(SINGLE_PLAYER_TEXTS) == std::size(SINGLE_PLAYER_BUTTONS));
static_assert(std::size(TWO_PLAYER_TEXTS) == std::size(TWO_PLAYER_BUTTONS));
static_assert(std::size(CUSTOM_GAMES_TEXTS) == std::size(CUSTOM_GAMES_BUTTONS));
static_assert(std::size(MINI_GAME_TEXTS) == std::size(MINI_GAME_BUTTONS));

// Positions in the tables above.
enum
{
    // These values are compared with the result of FindButtonRecord, so their order must follow
    // the button table exactly. They count from 0, one less than the index of the same button's
    // text.
    SINGLE_TV_GAME,
    SINGLE_CHALLENGE,
    SINGLE_HIGH_SCORES,
    SINGLE_BACK
};
enum
{
    TWO_CUSTOMIZED,
    TWO_HOT_SEAT,
    TWO_HEAD_TO_HEAD,
    TWO_BACK
};
enum
{
    CUSTOM_PRIZES,
    CUSTOM_QUANTITY,
    CUSTOM_DURATION,
    CUSTOM_BACK
};
enum
{
    // Reordering MINI_GAME_BUTTONS without these would start the wrong game, with no compile error
    // to show it.
    MINI_MONTY,
    MINI_PUZZLE,
    MINI_MEMORY,
    MINI_HIGH_SCORES,
    MINI_BACK
};

// Gives null when the layer has no manager or when "ButG_Main" is missing or not a button group,
// so callers need a single check.
C3DUIButtonGroup* FindMainGroup(C3DUIActionLayer& layer)
{
    C3DUIManager* manager = layer.GetUIManager();
    return manager ? dynamic_cast<C3DUIButtonGroup*>(manager->FindElement("ButG_Main")) : nullptr;
}

// Empties the group's description field and gives it its visible lines; null when it has none.
C3DUITextField* PrepareDescriptionField(C3DUIButtonGroup* group)
{
    auto* field = group ? dynamic_cast<C3DUITextField*>(group->FindElement(DESCRIPTION_FIELD)) : nullptr;
    if (field)
    {
        field->ResetLines(field->m_maxLines);
        field->SetVisibleLineCount(MODE_DESCRIPTION_LINES);
    }
    return field;
}

// The menu stays open beneath the popup, so its button is put back to normal here; no screen
// change does away with the selected state. This happens even when there is no world to show the
// popup.
void ShowHighScores(C3DUIButtonGroup& group, int32_t popup)
{
    if (CKWBWorld* world = GetKWBWorld())
        world->ShowPopup(popup, true);
    if (C3DUIElement* button = group.FindElement(HIGH_SCORES_BUTTON))
        button->SetState(UI_STATE_NORMAL);
}

} // namespace

// The spans from these getters view constant arrays with static storage, so they stay valid for
// the whole run and may be kept.
std::span<const ButtonNameRecord> GetSinglePlayerButtons()
{
    return SINGLE_PLAYER_BUTTONS;
}
std::span<const ButtonNameRecord> GetTwoPlayerButtons()
{
    return TWO_PLAYER_BUTTONS;
}
std::span<const ButtonNameRecord> GetCustomGamesButtons()
{
    return CUSTOM_GAMES_BUTTONS;
}
std::span<const ButtonNameRecord> GetMiniGameButtons()
{
    return MINI_GAME_BUTTONS;
}
std::span<const ModeText> GetSinglePlayerTexts()
{
    return SINGLE_PLAYER_TEXTS;
}
std::span<const ModeText> GetTwoPlayerTexts()
{
    return TWO_PLAYER_TEXTS;
}
std::span<const ModeText> GetCustomGamesTexts()
{
    return CUSTOM_GAMES_TEXTS;
}
std::span<const ModeText> GetMiniGameTexts()
{
    return MINI_GAME_TEXTS;
}

// One table shared by the whole program. The empty braces start every pointer as null, and callers
// install a maker by writing through the returned reference. Being a local static, it can be used
// during the start-up of other static objects.
CMiniGameMakers& GetMiniGameMakers()
{
    static CMiniGameMakers makers{};
    return makers;
}

int32_t FindHoveredMode(C3DUIButtonGroup& group, std::span<const ButtonNameRecord> table)
{
    // Writing i + 1 < size instead of i < size - 1 keeps an empty table from wrapping around to a
    // huge unsigned bound. With the five mini-game records, i runs from 0 to 3 and the back button
    // is left out.
    for (size_t i = 0; i + 1 < table.size(); ++i)
    {
        // A button that the mesh lacks is passed over, and the ones after it keep their numbers,
        // because the result comes from the table position and not from a count of buttons found.
        C3DUIElement* button = group.FindElement(table[i].id);
        // Pressed counts as well as Over, so the text does not fall back to the general paragraph
        // while a button is held down.
        if (button && (button->GetState() == UI_STATE_OVER || button->GetState() == UI_STATE_PRESSED))
            return int32_t(i) + 1;
    }
    return 0;
}

// Works on the change of index alone. The menus start shown at -1, which FindHoveredMode never
// returns, so the first call writes even when nothing is hovered. Moving from no button to
// "BUT_HOTSEAT", position 1 in its table, changes the index from 0 to 2 and writes the "Hot Seat"
// texts once.
void UpdateModeTexts(C3DUIButtonGroup* group, std::span<const ButtonNameRecord> table,
                     std::span<const ModeText> texts, int32_t& shown)
{
    if (!group)
        return;
    const int32_t index = FindHoveredMode(*group, table);
    // The size check covers a text table shorter than its button table; such an index leaves both
    // the old texts and shown as they are.
    if (index == shown || size_t(index) >= texts.size())
        return;
    // Stored before the fields are looked up, so a field that is missing now is not tried again
    // until the hovered button changes.
    shown = index;

    if (auto* description = dynamic_cast<C3DUITextField*>(group->FindElement(DESCRIPTION_FIELD)))
    {
        // The old lines have to go first, since the new text is appended and would otherwise
        // follow the previous button's description.
        description->ResetLines(description->m_maxLines);
        description->SetVisibleLineCount(MODE_DESCRIPTION_LINES);
        description->AppendText(texts[size_t(index)].description, true);
    }
    if (auto* title = dynamic_cast<C3DUITextField*>(group->FindElement(TITLE_FIELD)))
    {
        title->ResetLines(title->m_maxLines);
        // The justification is set and the lines laid out again before the title is appended.
        title->m_justification = TEXT_JUSTIFY_CENTERED;
        title->RelayoutLines(false);
        title->SetVisibleLineCount(1);
        title->AppendText(texts[size_t(index)].title, true);
    }
}

// ---------------------------------------------------------------------------------------------
// CSinglePlayer

void CSinglePlayer::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    LoadUI(SINGLE_PLAYER_MESH);
    m_mainGroup = SetUpScreenButtons(*this, SINGLE_PLAYER_BUTTONS);
    if (!m_mainGroup)
        return;
    // Emptying the field must come before the first update. The other way round, the text just
    // written would be wiped, and the next update would skip it because the index had not changed.
    m_descriptionField = PrepareDescriptionField(m_mainGroup);
    UpdateModeDescription();
}

void CSinglePlayer::UpdateModeDescription()
{
    UpdateModeTexts(m_mainGroup, SINGLE_PLAYER_BUTTONS, SINGLE_PLAYER_TEXTS, m_shownDescription);
}

void CSinglePlayer::Tick(float seconds)
{
    // The group is null when activation did not find it and again once closing has begun; in both
    // cases even the base class's tick is skipped.
    if (!m_mainGroup)
        return;
    C3DUIActionLayer::Tick(seconds);
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        switch (FindButtonRecord(SINGLE_PLAYER_BUTTONS, id))
        {
        case SINGLE_TV_GAME:
            // Each case that leaves the menu returns at once, so a second selected ID cannot open
            // another screen in the same tick and the closing menu's group is not used again.
            ChangeScreen(*this, new CGuestSetup(GAME_MODE_TV_SHOW, -1));
            return;
        case SINGLE_CHALLENGE:
            ChangeScreen(*this, new CGuestSetup(GAME_MODE_CHALLENGE, -1));
            return;
        case SINGLE_BACK:
            ChangeScreen(*this, new CMainScreen(false));
            return;
        case SINGLE_HIGH_SCORES:
            // The menu remains, so this case breaks instead of returning: the remaining IDs are
            // still handled and the texts are refreshed after the loop.
            ShowHighScores(*m_mainGroup, POPUP_TV_GAME_HIGH_SCORES);
            break;
        default:
            break;
        }
    }
    UpdateModeDescription();
}

// The pointers are dropped before the base class begins to close the layer, so a tick that still
// arrives stops at its first check instead of reaching into the group.
void CSinglePlayer::RequestDestroy()
{
    m_mainGroup = nullptr;
    m_descriptionField = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// CTwoPlayer

void CTwoPlayer::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    LoadUI(TWO_PLAYER_MESH);
    m_mainGroup = SetUpScreenButtons(*this, TWO_PLAYER_BUTTONS);
    if (!m_mainGroup)
        return;
    m_descriptionField = PrepareDescriptionField(m_mainGroup);
    UpdateModeDescription();
}

void CTwoPlayer::UpdateModeDescription()
{
    UpdateModeTexts(m_mainGroup, TWO_PLAYER_BUTTONS, TWO_PLAYER_TEXTS, m_shownDescription);
}

void CTwoPlayer::Tick(float seconds)
{
    if (!m_mainGroup)
        return;
    C3DUIActionLayer::Tick(seconds);
    // Runs before the selections are handled, because most cases below return from the function
    // and would skip an update placed after the loop.
    UpdateModeDescription();
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        switch (FindButtonRecord(TWO_PLAYER_BUTTONS, id))
        {
        case TWO_CUSTOMIZED:
            ChangeScreen(*this, new CCustomGames());
            return;
        case TWO_HOT_SEAT:
            ChangeScreen(*this, new CGuestSetup(GAME_MODE_HOT_SEAT, 1));
            return;
        case TWO_HEAD_TO_HEAD:
            // Head-to-head has no setup screen in between: the menu asks to close and the world
            // starts the game directly. From here on m_mainGroup is null, so the return that
            // follows must stay.
            RequestDestroy();
            if (CKWBWorld* world = GetKWBWorld())
                world->StartGame(GAME_MODE_HEAD_TO_HEAD);
            return;
        case TWO_BACK:
            ChangeScreen(*this, new CMainScreen(false));
            return;
        default:
            break;
        }
    }
}

void CTwoPlayer::RequestDestroy()
{
    m_mainGroup = nullptr;
    m_descriptionField = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// CCustomGames

void CCustomGames::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    LoadUI(CUSTOM_GAMES_MESH);
    m_mainGroup = SetUpScreenButtons(*this, CUSTOM_GAMES_BUTTONS);
    if (!m_mainGroup)
        return;
    // Records the index as it is before the focus moves, normally 0. The update at the end of this
    // method depends on the focus changing that index.
    UpdateModeDescription();
    m_mainGroup->FocusElement(CUSTOM_GAMES_BUTTONS[CUSTOM_PRIZES].id);
    // This wipes what the first update wrote. The focus on the custom prizes moves the index from
    // 0 to 1, so the next update sees a change and fills the field again; with an unchanged index
    // it would write nothing.
    m_descriptionField = PrepareDescriptionField(m_mainGroup);
    UpdateModeDescription();
}

void CCustomGames::UpdateModeDescription()
{
    UpdateModeTexts(m_mainGroup, CUSTOM_GAMES_BUTTONS, CUSTOM_GAMES_TEXTS, m_shownDescription);
}

void CCustomGames::Tick(float seconds)
{
    if (!m_mainGroup)
        return;
    C3DUIActionLayer::Tick(seconds);
    UpdateModeDescription();
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        switch (FindButtonRecord(CUSTOM_GAMES_BUTTONS, id))
        {
        case CUSTOM_PRIZES:
            ChangeScreen(*this, new CCustomPrizes());
            return;
        case CUSTOM_QUANTITY:
        case CUSTOM_DURATION:
        {
            // The flag picks the prize list before the editor activates.
            auto* editor = new CDurationPrizes();
            // Quantity and duration share one editor and differ only in this flag:
            // "BUT_DURATIONPRIZE" is position 2, equal to CUSTOM_DURATION, and gives 1, while
            // "BUT_QUANTITYPRIZE" at position 1 gives 0.
            editor->m_durationFlag = FindButtonRecord(CUSTOM_GAMES_BUTTONS, id) == CUSTOM_DURATION ? 1 : 0;
            ChangeScreen(*this, editor);
            return;
        }
        case CUSTOM_BACK:
            ChangeScreen(*this, new CTwoPlayer());
            return;
        default:
            break;
        }
    }
}

void CCustomGames::RequestDestroy()
{
    m_mainGroup = nullptr;
    m_descriptionField = nullptr;
    C3DUIActionLayer::RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// CMiniGameSelect

void CMiniGameSelect::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    m_capturePointer = true;
    LoadUI(MINI_GAMES_MESH);
    // Forces the next update to write, whatever index was shown before.
    m_shownDescription = -1;
    UpdateModeDescription();
    SetUpScreenButtons(*this, MINI_GAME_BUTTONS);
    // Writes only if setting up the buttons has changed which one is hovered; otherwise the texts
    // from the first update stand.
    UpdateModeDescription();
}

void CMiniGameSelect::UpdateModeDescription()
{
    UpdateModeTexts(FindMainGroup(*this), MINI_GAME_BUTTONS, MINI_GAME_TEXTS, m_shownDescription);
}

// Checks that the game can be made before touching anything, then switches the music, creates the
// layer and tries to show it. The shell background closes only after the change has succeeded, so
// a failed start leaves the menu complete.
void CMiniGameSelect::StartMiniGame(const std::string& buttonID, int32_t button)
{
    const CMiniGameMakers& makers = GetMiniGameMakers();
    CKWBWorld* world = GetKWBWorld();
    // Any button other than the three games gives false, which is why the default branch of the
    // switch below can only mean the memory game.
    const bool bMade = button == MINI_PUZZLE   ? makers.CreatePicturePuzzle != nullptr
                       : button == MINI_MONTY  ? makers.CreateFiveCaseMonty != nullptr
                       : button == MINI_MEMORY ? makers.CreateMemoryGame != nullptr
                                               : false;
    // A missing world is reported in the same way as a missing maker, and no music has been
    // changed at this point.
    if (!bMade || !world)
    {
        if (C3DUIButtonGroup* group = FindMainGroup(*this))
            ReportMissingScreen(*group, buttonID, "mini-game");
        return;
    }
    CGameActionLayer* game = nullptr;
    switch (button)
    {
    case MINI_PUZZLE:
        world->PlayMusic(false, "puzzle_music");
        game = makers.CreatePicturePuzzle();
        break;
    case MINI_MONTY:
        world->PlayMusic(false, "monty_music");
        game = makers.CreateFiveCaseMonty();
        break;
    default:
        world->PlayMusic(false, "memory_music");
        // A fresh run: round 1, no moves carried over, and not a replay.
        game = makers.CreateMemoryGame(1, 0, false);
        break;
    }
    // A game that cannot show gives way: the menu stays, with its own music again.
    if (ChangeScreen(*this, game))
        world->CloseShellBackground();
    else
        world->PlayMusic(true, nullptr);
}

void CMiniGameSelect::Tick(float seconds)
{
    C3DUIActionLayer::Tick(seconds);
    C3DUIButtonGroup* group = FindMainGroup(*this);
    // No group pointer is kept that closing could clear, so IsClosing does the job that the null
    // group does in the other menus. Without it, a selection could be handled again while the
    // layer is on its way out.
    if (!group || IsClosing())
        return;
    UpdateModeDescription();
    for (const std::string& id : CollectSelectedIDs(*group))
    {
        const int32_t button = FindButtonRecord(MINI_GAME_BUTTONS, id);
        switch (button)
        {
        case MINI_PUZZLE:
        case MINI_MONTY:
        case MINI_MEMORY:
            StartMiniGame(id, button);
            return;
        case MINI_BACK:
            if (CGameWorld* world = GetGameWorld())
                world->AddLayer(new CMainScreen(false));
            // The main menu is added first and this layer closes afterwards; the close is
            // requested even when there is no world to add to.
            RequestDestroy();
            return;
        case MINI_HIGH_SCORES:
            ShowHighScores(*group, POPUP_PUZZLE_HIGH_SCORES);
            return;
        default:
            break;
        }
    }
}

void CMiniGameSelect::HandleInput(CInputEvent& event)
{
    if (event.IsConsumed())
        return;
    C3DUIActionLayer::HandleInput(event);
}
