/*
 * Runs a shell game with five cases as a state machine driven by the tick: the million's case
 * opens and closes, neighbouring cases are swapped, the player picks, the result is revealed and
 * after a pause the next round begins. The array of case values is the one record of where the
 * million lies; the clips, the textures and the check of the pick follow from it. SetGameState
 * runs what a state needs on entry, while Tick and ShuffleStep decide when it ends. Interface
 * elements are looked up by name at each use, and a missing one is skipped.
 */
#include "screens/FiveCaseMonty.h"

#include "app/InputEvent.h"
#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "media/MovieBase.h"
#include "media/SoundMan.h"
#include "mesh/MeshInstance.h"
#include "platform/crt/Random.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace
{

constexpr const char* FIVE_CASE_MESH = "data/ui/MiniGames/5CaseMonty/5CaseMonty.mesh";
constexpr const char* BACKGROUND_MOVIE = "data/bink/Background_FallingLights.bik";
constexpr const char* VALUES_MULTITEXTURE = "MULTITEXTURE_Values";
constexpr const char* TITLE = "5-Case Monte";
constexpr int32_t VALUE_FRAME_EMPTY = 0;
constexpr int32_t VALUE_FRAME_MILLION = 1;
// Entry i exchanges positions i + 1 and i + 2, the same pair as m_caseValues[i] and m_caseValues[i
// + 1], so one index selects both the clip and the data swap.
constexpr const char* SWAP_ANIMATIONS[MONTY_CASES - 1] = {"Swap_1_2", "Swap_2_3", "Swap_3_4", "Swap_4_5"};
constexpr const char* PICK_PREFIX = "But_";
constexpr size_t PICK_PREFIX_LENGTH = 4;

constexpr ButtonNameRecord FIVE_CASE_BUTTONS[] = {{"BUT_Quit"}, {"BUT_Retry"}, {"BUT_highscores"}};

int32_t PlayNamedCue(const char* name)
{
    CSoundMan* sound = GetSoundMan();
    // Without a sound manager the result is the "none" handle, which StopHandle and HandleInput
    // both ignore, so callers can store it unchecked.
    return sound ? sound->PlayCue(sound->FindCue(name), SOUND_EMITTER_NONE, 0, 0) : SOUND_HANDLE_NONE;
}

void StopHandle(int32_t handle)
{
    if (CSoundMan* sound = GetSoundMan(); sound && handle != SOUND_HANDLE_NONE)
        sound->StopSound(handle);
}

// No popup on screen and none waiting on the stack; true without the game's world.
bool NoPopups()
{
    const CKWBWorld* world = GetKWBWorld();
    return !world || (!world->GetCurrentPopup() && world->GetPopupDepth() == 0);
}

// The patterns used here pad to two digits: "Case%.2d" with 3 gives "Case03". Text beyond 31
// characters would be cut.
std::string Numbered(const char* pattern, int32_t number)
{
    char text[32];
    std::snprintf(text, sizeof(text), pattern, number);
    return text;
}

} // namespace

std::span<const ButtonNameRecord> GetFiveCaseButtons()
{
    return FIVE_CASE_BUTTONS;
}

int32_t C5CaseMonty::SwapsForRound(int32_t roundsWon)
{
    // The cast drops the fraction: no rounds won gives 12 swaps, one gives 13 (from 13.5), two
    // give 15.
    return int32_t(float(roundsWon) * 1.5f + 12.0f);
}

float C5CaseMonty::SwapSpeedForRound(int32_t roundsWon)
{
    // Starts at 1.0 and flattens out towards 2.9: ten rounds won give 2.9 - 1.9 / 1.5, about 1.63,
    // and twenty give 1.95.
    return 2.9f - 1.9f / (float(roundsWon) * 0.05f + 1.0f);
}

C3DUIButtonGroup* C5CaseMonty::MainGroup()
{
    // Null once the layer is closing, so the methods that start from this group stop touching the
    // interface from then on.
    C3DUIManager* manager = IsClosing() ? nullptr : GetUIManager();
    return manager ? dynamic_cast<C3DUIButtonGroup*>(manager->FindElement("ButG_Main")) : nullptr;
}

CUINode* C5CaseMonty::CaseNode(int32_t position)
{
    C3DUIButtonGroup* group = MainGroup();
    return group ? dynamic_cast<CUINode*>(group->FindElement(Numbered("Case%.2d", position).c_str())) : nullptr;
}

int32_t C5CaseMonty::GetMillionPosition() const
{
    for (int32_t position = 1; position < MONTY_CASES; ++position)
        if (m_caseValues[position - 1] == MONTY_MILLION)
            return position;
    // Position 5 is concluded, not checked. This relies on exactly one entry holding the million,
    // which Activate sets up and the swaps preserve.
    return MONTY_CASES;
}

void C5CaseMonty::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    LoadUI(FIVE_CASE_MESH);
    if (C3DUIButtonGroup* group = SetUpScreenButtons(*this, FIVE_CASE_BUTTONS))
    {
        if (auto* box = dynamic_cast<CUIMovie*>(group->FindElement("Moviebox")))
        {
            auto* movie = new QZCachedBinkMovie();
            if (movie->Open(BACKGROUND_MOVIE, true))
                movie->Play(true);
            // The box gets the movie even when the file did not open; no pointer to it is kept
            // here.
            box->SetMovie(movie);
        }
        if (auto* notice = dynamic_cast<C3DUIButtonGroup*>(group->FindElement("ButG_notice")))
        {
            if (auto* field = dynamic_cast<C3DUITextField*>(notice->FindElement("textfiled_rounds")))
                field->ClearLines();
            notice->SetState(UI_STATE_HIDDEN);
        }
        if (auto* largeCase = dynamic_cast<CUINode*>(group->FindElement("node_largecase")))
        {
            largeCase->SetState(UI_STATE_NORMAL);
            largeCase->QueueClip("open", false, 1.0f, false);
        }
    }
    if (C3DUIManager* manager = GetUIManager())
    {
        const int32_t camera = manager->IndexOfElement("Cam_Main");
        if (camera >= 0)
            manager->SelectCamera(camera);
    }
    if (CKWBWorld* world = GetKWBWorld())
        world->ShowMessage(TITLE, "", 0, true, 1, true, 0);
    m_waitingForStart = true;
    m_introVoice = PlayNamedCue("5_case_intro");
    for (int32_t i = 0; i < MONTY_CASES - 1; ++i)
        m_caseValues[i] = i;
    m_caseValues[MONTY_CASES - 1] = MONTY_MILLION;
    m_roundsWon = 0;
    // Has to come after the values are filled in, since the frames are chosen from them.
    ShowCaseValues();
}

void C5CaseMonty::ShowCaseValues()
{
    C3DUIButtonGroup* group = MainGroup();
    if (!group)
        return;
    for (int32_t position = 1; position <= MONTY_CASES; ++position)
        if (C3DUIElement* display = group->FindElement(Numbered("Value%.2d", position).c_str()))
            display->SetMultitextureIndex(VALUES_MULTITEXTURE, m_caseValues[position - 1] == MONTY_MILLION
                                                                   ? VALUE_FRAME_MILLION
                                                                   : VALUE_FRAME_EMPTY);
}

void C5CaseMonty::SetRoundsText(const char* text)
{
    C3DUIButtonGroup* group = MainGroup();
    auto* field = group ? dynamic_cast<C3DUITextField*>(group->FindElement("textfield_Rounds")) : nullptr;
    if (!field)
        return;
    field->SetInputEnabled(false);
    field->ClearLines();
    if (text && *text)
        field->AppendText(text, true);
}

void C5CaseMonty::NewRound()
{
    // Only placeholders: entering the shuffle state sets the real counts.
    m_swapsLeft = -1;
    m_swapsDone = 0;
    m_timer = MONTY_ROUND_START_SECONDS;
    // Without the main group the old state stays in force.
    if (MainGroup())
        SetGameState(MONTY_STATE_NEW_ROUND);
}

void C5CaseMonty::SetPickButtonsState(int32_t state)
{
    C3DUIButtonGroup* group = MainGroup();
    if (!group)
        return;
    for (int32_t position = 1; position <= MONTY_CASES; ++position)
        if (C3DUIElement* button = group->FindElement(Numbered("But_%.2d", position).c_str()))
            button->SetState(state);
}

void C5CaseMonty::DeselectPickButtons()
{
    C3DUIButtonGroup* group = MainGroup();
    if (!group)
        return;
    for (int32_t position = 1; position <= MONTY_CASES; ++position)
        if (C3DUIElement* button = group->FindElement(Numbered("But_%.2d", position).c_str()))
            button->SetSelected(false);
}

void C5CaseMonty::SetGameState(int32_t state)
{
    m_gameState = state;
    switch (state)
    {
    case MONTY_STATE_NEW_ROUND:
    case MONTY_STATE_REVEAL:
    {
        char roundText[32];
        std::snprintf(roundText, sizeof(roundText), "Round %d", m_roundsWon + 1);
        if (MainGroup())
        {
            // The million's case opens once: a new round after a reveal finds it open already. Its
            // idle clip must not replace "Open" once that has ended.
            if (!m_largeCaseOpen)
            {
                if (CUINode* node = CaseNode(GetMillionPosition()))
                {
                    node->QueueClip("Open", false, 1.0f, false);
                    node->m_keepIdle = false;
                }
                m_largeCaseOpen = true;
            }
            SetPickButtonsState(UI_STATE_HIDDEN);
        }
        // The reveal leaves the text alone, so "Game Over" stays readable until the next round
        // begins. With two rounds won the text is "Round 3".
        if (state == MONTY_STATE_NEW_ROUND)
            SetRoundsText(roundText);
        break;
    }
    case MONTY_STATE_SHUFFLE:
        m_swapsLeft = SwapsForRound(m_roundsWon);
        m_swapsDone = 0;
        m_shuffleSound = PlayNamedCue("5_case_shuffle");
        break;
    case MONTY_STATE_PICK:
        StopHandle(m_shuffleSound);
        // Clears clicks made during the shuffle. Tick collects the selected buttons after its
        // state switch, so otherwise such a click could count as a pick in this same tick.
        DeselectPickButtons();
        break;
    case MONTY_STATE_PAUSE:
        m_timer = MONTY_PAUSE_SECONDS;
        break;
    default:
        break;
    }
}

void C5CaseMonty::ShuffleStep()
{
    C3DUIButtonGroup* group = MainGroup();
    CMeshInstance* groupNode = group ? group->GetNode() : nullptr;
    if (!group)
    {
        SetGameState(MONTY_STATE_PICK);
        return;
    }
    // A swap starts only after the previous clip has ended. Without a node there is nothing to
    // wait for and each tick makes one swap.
    if (groupNode && !groupNode->m_animState.IsPrimarySequenceFinished())
        return;
    // Tested after the wait above, so the last swap is seen to its end before picks count.
    if (m_swapsLeft <= 0)
    {
        SetGameState(MONTY_STATE_PICK);
        if (groupNode)
            groupNode->SetAnimation("Idle", false, 1.0f, 0.0f, 0.0f);
        return;
    }
    --m_swapsLeft;
    // Two bits of the random number give an index from 0 to 3, one for each neighbouring pair.
    int32_t swap = (platform::rand() >> 9) & 3;
    if (m_swapsDone < MONTY_FORCED_SWAPS)
    {
        // The first swaps mostly move the million, so that it cannot simply be followed by staying put.
        const float draw = float(platform::rand()) / float(platform::RAND_MAXIMUM);
        // The threshold is -0.2 and 0 for the first two swaps, so they always move the million; it
        // then climbs from 0.2 to 0.8 for the sixth, where about one draw in five forces it. From
        // position 3 the index becomes 1 or 2, moving the million to 2 or 4. At the ends the clamp
        // leaves one choice: 0 from position 1, 3 from position 5.
        if (draw >= float(m_swapsDone - 1) * 0.2f)
            swap = std::clamp(GetMillionPosition() - 2 + ((platform::rand() >> 9) & 1), 0, MONTY_CASES - 2);
    }
    ++m_swapsDone;
    if (groupNode)
        groupNode->SetAnimation(SWAP_ANIMATIONS[swap], true, SwapSpeedForRound(m_roundsWon), 0.0f, 0.0f);
    // The values change as the clip starts, not when it ends, so GetMillionPosition already gives
    // the new place for the next swap.
    std::swap(m_caseValues[swap], m_caseValues[swap + 1]);
    ShowCaseValues();
}

void C5CaseMonty::Pick(int32_t position)
{
    if (position == GetMillionPosition())
    {
        ++m_roundsWon;
        PlayNamedCue("5_case_correct");
    }
    else
    {
        // A single round won is no achievement: it scores nothing.
        const double score = m_roundsWon == 1 ? 0.0 : double(m_roundsWon);
        CKWBWorld* world = GetKWBWorld();
        CScoreCard* card = world ? world->GetScoreCard() : nullptr;
        // The score is taken before the rounds are reset. Without a score card the place is -1,
        // which fails the range test below, so no popup appears.
        const int32_t place = card ? card->AddScore(SCORE_TABLE_MONTE, score, "") : -1;
        m_roundsWon = 0;
        PlayNamedCue("5_case_wrong");
        SetRoundsText("Game Over");
        if (world && place >= 1 && place <= SCORE_TABLE_SIZE)
        {
            world->ShowPopup(POPUP_MONTE_SCORES, true);
            world->ShowInitialsPopup(SCORE_TABLE_MONTE, place, true);
        }
    }
    // Right or wrong, the reveal opens the million's case, not the one picked.
    SetGameState(MONTY_STATE_REVEAL);
}

void C5CaseMonty::Tick(float seconds)
{
    if (m_waitingForStart && NoPopups())
    {
        m_roundsWon = 0;
        NewRound();
        m_waitingForStart = false;
        return;
    }
    C3DUIActionLayer::Tick(seconds);
    // One timer serves the new round, the reveal and the pause, and it runs on in the other states
    // too.
    m_timer -= seconds;

    switch (m_gameState)
    {
    case MONTY_STATE_NEW_ROUND:
        if (m_timer <= 0.0f)
        {
            if (m_largeCaseOpen)
            {
                // The million has not moved since its case was opened, so this finds the same
                // case.
                if (CUINode* node = CaseNode(GetMillionPosition()))
                    node->QueueClip("Close", false, 1.0f, false);
                m_largeCaseOpen = false;
            }
            SetGameState(MONTY_STATE_CLOSING);
        }
        break;
    case MONTY_STATE_CLOSING:
    {
        CUINode* node = MainGroup() ? CaseNode(GetMillionPosition()) : nullptr;
        // Without a case node to watch, the shuffle starts at once.
        if (!node || !node->GetNode() || node->GetNode()->m_animState.IsPrimarySequenceFinished())
            SetGameState(MONTY_STATE_SHUFFLE);
        break;
    }
    case MONTY_STATE_SHUFFLE:
        ShuffleStep();
        break;
    case MONTY_STATE_REVEAL:
        // Entering the reveal sets no timer. The round's timer had to run out before the case
        // closed, so this passes on the next tick and the visible delay comes from the pause.
        if (m_timer <= 0.0f)
            SetGameState(MONTY_STATE_PAUSE);
        break;
    case MONTY_STATE_PAUSE:
        // The score popups hold back the next round. The timer keeps running behind them, so the
        // round starts on the first tick after they are gone.
        if (m_timer < 0.0f && NoPopups())
        {
            PlayNamedCue("5_case_move_on");
            NewRound();
        }
        break;
    default:
        break;
    }

    C3DUIButtonGroup* group = MainGroup();
    if (!group)
        return;
    for (const std::string& id : CollectSelectedIDs(*group))
    {
        // The named buttons also begin with "But_": each ID takes the first rule it matches.
        C3DUIElement* button = group->FindElement(id.c_str());
        if (IsButtonID(id, "But_Quit"))
        {
            CKWBWorld* world = GetKWBWorld();
            if (world)
            {
                world->EndGame(nullptr);
                if (CScoreCard* card = world->GetScoreCard())
                    card->Save(true);
            }
            if (!IsClosing())
                RequestDestroy();
            // The layer is closing, so the remaining selected buttons are dropped.
            return;
        }
        if (IsButtonID(id, "BUT_Highscores"))
        {
            if (CKWBWorld* world = GetKWBWorld())
                world->ShowPopup(POPUP_MONTE_SCORES, true);
            if (button)
                button->SetState(UI_STATE_NORMAL);
            return;
        }
        if (IsButtonID(id, "BUT_Retry"))
        {
            // Works in any state and abandons the run without recording a score; the next text is
            // "Round 1" again.
            m_roundsWon = 0;
            m_swapsLeft = -1;
            m_swapsDone = 0;
            m_timer = MONTY_ROUND_START_SECONDS;
            SetGameState(MONTY_STATE_NEW_ROUND);
            if (button)
                button->SetSelected(false);
            continue;
        }
        if (id.size() >= PICK_PREFIX_LENGTH && strncasecmp(id.c_str(), PICK_PREFIX, PICK_PREFIX_LENGTH) == 0)
        {
            // The digits after the prefix are the position: "But_03" gives 3.
            const int32_t position = std::atoi(id.c_str() + PICK_PREFIX_LENGTH);
            // Deselected in every state, so a click outside the pick state is used up instead of
            // counting later.
            if (button)
                button->SetSelected(false);
            if (m_gameState == MONTY_STATE_PICK)
                Pick(position);
        }
    }
}

void C5CaseMonty::HandleInput(CInputEvent& event)
{
    const CKWBWorld* world = GetKWBWorld();
    if ((world && world->GetCurrentPopup()) || event.IsConsumed())
        return;
    // The base class handles the event first, so one release can both work a button and silence
    // the voice.
    C3DUIActionLayer::HandleInput(event);
    CSoundMan* sound = GetSoundMan();
    if (event.m_code == UI_POINTER_LEFT_UP && sound && m_introVoice != SOUND_HANDLE_NONE &&
        sound->IsSoundPlaying(m_introVoice))
    {
        sound->StopSound(m_introVoice);
        // Forgetting the handle keeps later releases from asking about a voice already stopped.
        m_introVoice = SOUND_HANDLE_NONE;
    }
}
