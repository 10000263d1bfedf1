/*
 * Plays a game of pairs over four boards of growing size: two opened cases with the same pair
 * number leave the board, two different ones close again. Each round is a layer of its own;
 * NextBoard closes the current one and passes round and moves to the next through the constructor,
 * or after the last board records the score and returns to the main menu. m_board holds the pair
 * number at each position, -1 once it is found, and m_pictures turns a pair number into a picture.
 * Tick runs the timers and reads the buttons, but while m_secondPick is set it only waits to close
 * the wrong pair.
 */
#include "screens/MemoryGame.h"

#include "anim/AnimationInfo.h"
#include "app/InputEvent.h"
#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "media/SoundMan.h"
#include "mesh/MeshInstance.h"
#include "platform/crt/Random.h"
#include "screens/MainScreen.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

namespace
{

constexpr const char* PICTURES_MULTITEXTURE = "MULTITEXTURE_Girls";
constexpr const char* CASE_BUTTON_PREFIX = "But_Briefcase_";
// Must equal the length of the prefix above, since CaseOfButton starts reading the number at this
// offset.
constexpr size_t CASE_BUTTON_PREFIX_LENGTH = 14;
constexpr int32_t POINTER_LEFT_DOWN = 0x7FFFFFFF;
// Both steps are prime to every board size, so the probing always finds a free position.
constexpr int32_t DEAL_STEP_SHORT = 17;
constexpr int32_t DEAL_STEP_LONG = 29;
constexpr const char* ROUND_WON_TEXT = "Congratulations, you have advanced to the next round.";
constexpr const char* RUN_WON_TEXT = "Congratulations, you have completed all memory challenges.";

// The board of one round, stored at index round - 1: round 2 uses entry 1 with 28 cases. The
// number of cases has to be even, because dealing splits it into pairs.
struct MemoryBoardKind
{
    int32_t cases;
    const char* mesh;
};
constexpr MemoryBoardKind BOARDS[MEMORY_ROUNDS] = {
    {16, "data/ui/MiniGames/Memory/Memory_16Cases.mesh"},
    {28, "data/ui/MiniGames/Memory/Memory_28Cases.mesh"},
    {42, "data/ui/MiniGames/Memory/Memory_42Cases.mesh"},
    {52, "data/ui/MiniGames/Memory/Memory_52Cases.mesh"},
};

constexpr ButtonNameRecord MEMORY_BUTTONS[] = {{"BUT_Exit"}, {"BUT_Play"}, {"but_highscores"}};

// Without a sound manager the result is SOUND_HANDLE_NONE, which HandleInput checks for before it
// stops a sound.
int32_t PlayNamedCue(const char* name)
{
    CSoundMan* sound = GetSoundMan();
    return sound ? sound->PlayCue(sound->FindCue(name), SOUND_EMITTER_NONE, 0, 0) : SOUND_HANDLE_NONE;
}

// The "%.2d" patterns pad to two digits, so 7 becomes "07" as in the element names. Longer texts
// are cut to fit the buffer.
std::string Numbered(const char* pattern, int32_t number)
{
    char text[40];
    std::snprintf(text, sizeof(text), pattern, number);
    return text;
}

C3DUITextField* FindField(C3DUIButtonGroup* group, const char* id)
{
    return group ? dynamic_cast<C3DUITextField*>(group->FindElement(id)) : nullptr;
}

// Input off, emptied, then the text (nothing for null).
void ShowFieldText(C3DUITextField* field, const char* text)
{
    if (!field)
        return;
    field->SetInputEnabled(false);
    field->ClearLines();
    if (text && *text)
        field->AppendText(text, true);
}

} // namespace

std::span<const ButtonNameRecord> GetMemoryButtons()
{
    return MEMORY_BUTTONS;
}

// A round outside the table has no cases, so the loops over the cases do nothing.
int32_t GetMemoryCaseCount(int32_t round)
{
    return round >= 1 && round <= MEMORY_ROUNDS ? BOARDS[round - 1].cases : 0;
}

const char* GetMemoryMeshPath(int32_t round)
{
    return round >= 1 && round <= MEMORY_ROUNDS ? BOARDS[round - 1].mesh : nullptr;
}

CMemoryMiniGame::CMemoryMiniGame(int32_t round, int32_t moves, bool bReplay)
    : m_moves(moves), m_round(round), m_caseCount(GetMemoryCaseCount(round)), m_replay(bReplay)
{
    std::fill(std::begin(m_board), std::end(m_board), -1);
    std::fill(std::begin(m_pictures), std::end(m_pictures), -1);
}

// Looked up at each use and null once the layer is closing, so callers stop touching its elements
// without a check of their own.
C3DUIButtonGroup* CMemoryMiniGame::MainGroup()
{
    C3DUIManager* manager = IsClosing() ? nullptr : GetUIManager();
    return manager ? dynamic_cast<C3DUIButtonGroup*>(manager->FindElement("ButG_Main")) : nullptr;
}

// Positions count from 0 and the element names from 1: position 0 is "Node_01". A position outside
// the board, such as the -1 for no highlight, gives null.
CUINode* CMemoryMiniGame::CaseNode(int32_t position)
{
    C3DUIButtonGroup* group = MainGroup();
    if (!group || position < 0 || position >= m_caseCount)
        return nullptr;
    return dynamic_cast<CUINode*>(group->FindElement(Numbered("Node_%.2d", position + 1).c_str()));
}

// Gives the position from 0, so "But_Briefcase_07" gives 6, and -1 for other buttons. The upper
// end is not checked here; Tick compares it with the number of cases before opening.
int32_t CMemoryMiniGame::CaseOfButton(const std::string& id)
{
    if (id.size() <= CASE_BUTTON_PREFIX_LENGTH ||
        strncasecmp(id.c_str(), CASE_BUTTON_PREFIX, CASE_BUTTON_PREFIX_LENGTH) != 0)
        return -1;
    return std::atoi(id.c_str() + CASE_BUTTON_PREFIX_LENGTH) - 1;
}

void CMemoryMiniGame::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    m_capturePointer = true;
    m_caseCount = GetMemoryCaseCount(m_round);
    if (const char* mesh = GetMemoryMeshPath(m_round))
        LoadUI(mesh);
    if (C3DUIButtonGroup* group = SetUpScreenButtons(*this, MEMORY_BUTTONS))
    {
        CSoundMan* sound = GetSoundMan();
        const int32_t overCue = sound ? sound->FindCue("memory_rollover") : SOUND_CUE_NONE;
        const int32_t selectCue = sound ? sound->FindCue("memory_select") : SOUND_CUE_NONE;
        for (int32_t position = 1; position <= m_caseCount; ++position)
        {
            if (auto* button = dynamic_cast<C3DUIButton*>(
                    group->FindElement(Numbered("But_Briefcase_%.2d", position).c_str())))
            {
                button->SetOverSound(overCue, false);
                button->SetSelectSound(selectCue, false);
            }
        }
        // "Play" starts the whole run again from the first board with no moves: the player is told.
        ShowFieldText(FindField(group, "textfiled_rounds"), m_replay && m_round == 1 ? MEMORY_RESTART_TEXT : nullptr);
        if (auto* notice = dynamic_cast<C3DUIButtonGroup*>(group->FindElement("Butg_notice")))
        {
            ShowFieldText(FindField(notice, "textfield_notice"), nullptr);
            notice->SetState(UI_STATE_HIDDEN);
        }
        // The handle is kept so that a pointer release can cut the intro sound short.
        if (m_round == 1 && !m_replay)
            m_sound = PlayNamedCue("memory_intro");
    }
    // Dealing needs the loaded mesh, because it sets pictures and buttons. The moves text follows,
    // because dealing the first round sets the moves to zero.
    DealBoard();
    UpdateMovesText();
}

void CMemoryMiniGame::DealBoard()
{
    std::vector<int32_t> remaining;
    for (int32_t i = 0; i < MEMORY_PICTURES; ++i)
        remaining.push_back(i);
    for (int32_t i = 0; i < MEMORY_PICTURES; ++i)
    {
        // Drawing from a shrinking list puts each picture number into m_pictures exactly once, in
        // random order.
        const size_t index = size_t(unsigned(platform::rand()) % unsigned(remaining.size()));
        m_pictures[i] = remaining[index];
        remaining.erase(remaining.begin() + std::ptrdiff_t(index));
    }
    // A run starts at zero here, whatever number of moves NextBoard passed on; later rounds keep
    // counting.
    if (m_round == 1)
        m_moves = 0;
    m_firstPick = -1;
    m_secondPick = -1;
    std::fill(std::begin(m_board), std::end(m_board), -1);

    const int32_t count = std::clamp(m_caseCount, 0, MEMORY_MAX_CASES);
    // Places one copy of the pair from the start, stepping on while the place is taken.
    auto place = [&](int32_t pair, int32_t step, int32_t start) {
        // With 16 cases, start 3 and step 29 the places tried are 3, 0, 13, 10 and so on. A step
        // that shares no factor with the count reaches each place once in count steps, so the
        // bound on the probes is enough.
        int32_t position = start;
        for (int32_t probe = 0; probe <= count && m_board[position] != -1; ++probe)
            position = (position + step) % count;
        if (m_board[position] == -1)
            m_board[position] = pair;
    };
    // 28 cases take 14 pairs, and two copies of each fill the board. With a count of zero the loop
    // does not run, so the remainders below never divide by zero.
    for (int32_t pair = 0; pair < count / 2; ++pair)
    {
        const int32_t firstStep = (platform::rand() & 0x800) ? DEAL_STEP_LONG : DEAL_STEP_SHORT;
        place(pair, firstStep, (platform::rand() >> 7) % count);
        const int32_t secondStep = (platform::rand() & 0x400) ? DEAL_STEP_LONG : DEAL_STEP_SHORT;
        place(pair, secondStep, (platform::rand() >> 9) % count);
    }
    ShowBoardPictures();
    UpdateCaseButtons();
}

void CMemoryMiniGame::UpdateMovesText()
{
    char text[64];
    std::snprintf(text, sizeof(text), "Moves: %i  Round: %i", m_moves, m_round);
    ShowFieldText(FindField(MainGroup(), "textfield_rounds"), text);
}

void CMemoryMiniGame::UpdateCaseButtons()
{
    C3DUIButtonGroup* group = MainGroup();
    if (!group)
        return;
    for (int32_t position = 0; position < m_caseCount; ++position)
    {
        C3DUIElement* button = group->FindElement(Numbered("But_Briefcase_%.2d", position + 1).c_str());
        if (!button)
            continue;
        // The first pick stays disabled while the second is chosen; otherwise the same case could
        // be picked twice and match itself. Once a second pick is set, all cases are disabled
        // until the pair is dealt with.
        if (m_board[position] == -1 || m_secondPick != -1 || position == m_firstPick)
            button->SetState(UI_STATE_DISABLED);
        else
            button->SetSelected(false);
    }
}

void CMemoryMiniGame::ShowBoardPictures()
{
    for (int32_t position = 0; position < m_caseCount; ++position)
    {
        CUINode* node = CaseNode(position);
        if (!node)
            continue;
        const int32_t pair = m_board[position];
        // The picture belongs to the pair and not to the position, so both copies show the same
        // one. The limit keeps a high pair number inside m_pictures.
        if (pair != -1)
            node->SetMultitextureIndex(PICTURES_MULTITEXTURE, m_pictures[std::min(pair, MEMORY_PICTURES - 1)]);
        node->PlayClipByName("Open_Closed", 0.0f, 0.0f, true, 1.0f);
    }
}

void CMemoryMiniGame::OpenCase(int32_t position)
{
    if (position < 0 || position >= m_caseCount)
        return;
    if (CUINode* node = CaseNode(position))
        node->QueueClip("Closed_Open", false, MEMORY_CASE_SPEED, false);
    // The move counts at the second case, so each pair costs one move, right or wrong: 16 cases
    // without a mistake take 8 moves.
    if (m_firstPick == -1)
        m_firstPick = position;
    else if (m_secondPick == -1)
    {
        m_secondPick = position;
        ++m_moves;
    }
}

void CMemoryMiniGame::CloseCase(int32_t position)
{
    if (CUINode* node = CaseNode(position))
        node->QueueClip("Open_Closed", false, MEMORY_CASE_SPEED, false);
    // Clearing the pick is what moves Tick on: with the first gone it closes the second, and with
    // the second gone it reads the buttons again.
    if (m_firstPick == position)
        m_firstPick = -1;
    if (m_secondPick == position)
        m_secondPick = -1;
}

void CMemoryMiniGame::Highlight(int32_t position)
{
    // Called each tick with the hovered case, so an unchanged one must not start its clip again.
    if (position == m_highlighted)
        return;
    if (CUINode* previous = CaseNode(m_highlighted))
    {
        CMeshInstance* node = previous->GetNode();
        const CAnimationSequence* playing = node ? node->m_animState.GetPrimarySequence() : nullptr;
        // Only the highlight is undone. If it is playing, the closed clip replaces it; if it is
        // just set as the main clip, it is withdrawn. A case playing another clip, such as the
        // opening one, is left alone.
        if (playing && strcasecmp(playing->m_name, "Highlight") == 0)
            previous->PlayClipByName("Open_Closed", 0.0f, 0.0f, true, 1.0f);
        else if (strcasecmp(previous->m_mainClip.c_str(), "Highlight") == 0)
        {
            previous->m_mainClip.clear();
            previous->m_mainSpeed = 1.0f;
        }
    }
    if (position != -1)
        if (CUINode* node = CaseNode(position))
            node->QueueClip("Highlight", false, 1.0f, false);
    m_highlighted = position;
}

void CMemoryMiniGame::ShowRoundWon()
{
    if (C3DUIButtonGroup* group = MainGroup())
        if (auto* notice = dynamic_cast<C3DUIButtonGroup*>(group->FindElement("ButG_Notice")))
        {
            notice->SetState(UI_STATE_NORMAL);
            if (C3DUITextField* field = FindField(notice, "textfield_Notice"))
            {
                field->ClearLines();
                field->AppendText(m_round >= MEMORY_ROUNDS ? RUN_WON_TEXT : ROUND_WON_TEXT, true);
            }
        }
    // Nothing advances here: Tick counts this timer down and then calls NextBoard.
    m_noticeTimer = MEMORY_NOTICE_SECONDS;
    m_sound = PlayNamedCue("puzzle_win");
}

void CMemoryMiniGame::NextBoard(int32_t delta, bool bReplay)
{
    // The notice is hidden before RequestDestroy, because MainGroup gives null once the layer is
    // closing.
    if (C3DUIButtonGroup* group = MainGroup())
        if (C3DUIElement* notice = group->FindElement("butg_notice"))
            notice->SetState(UI_STATE_HIDDEN);
    m_noticeTimer = -1.0f;
    RequestDestroy();
    // Play passes -50, which lands on round 1 from any board: from round 3 it gives -47, raised to
    // 1.
    const int32_t round = std::max(1, m_round + delta);
    CKWBWorld* world = GetKWBWorld();
    if (!world)
        return;
    if (round <= MEMORY_ROUNDS)
    {
        world->AddLayer(new CMemoryMiniGame(round, m_moves, bReplay));
        return;
    }
    world->ShowShellBackground(true);
    world->AddLayer(new CMainScreen(false));
    world->PlayMusic(true, nullptr);
    CScoreCard* card = world->GetScoreCard();
    // The score goes in with empty initials; if it earned a place in the table, the popup below
    // asks for them by that place. Without a card the place is -1 and nothing is asked.
    const int32_t place = card ? card->AddScore(SCORE_TABLE_MEMORY, double(m_moves), "") : -1;
    world->ShowPopup(POPUP_MEMORY_SCORES, true);
    if (place >= 1 && place <= SCORE_TABLE_SIZE)
        world->ShowInitialsPopup(SCORE_TABLE_MEMORY, place, true);
}

void CMemoryMiniGame::SecondCaseOpened()
{
    m_revealTimer = MEMORY_REVEAL_SECONDS;
    if (m_firstPick == -1)
        return;
    if (m_board[m_firstPick] == m_board[m_secondPick])
    {
        PlayNamedCue("memory_correct");
        // A found pair clears both picks at once, so play goes on without the reveal delay, and
        // its cases stay open because no closing clip is queued.
        m_board[m_firstPick] = -1;
        m_board[m_secondPick] = -1;
        m_firstPick = -1;
        m_secondPick = -1;
        // The check runs over the whole array, which works on small boards too, because dealing
        // leaves the positions beyond the board at -1.
        if (std::all_of(std::begin(m_board), std::end(m_board), [](int32_t pair) { return pair == -1; }))
            ShowRoundWon();
    }
    else
        PlayNamedCue("memory_wrong");
}

void CMemoryMiniGame::Tick(float seconds)
{
    CKWBWorld* world = GetKWBWorld();
    // A pending deal waits until no popup is open, and the tick that deals does nothing else.
    if (m_dealPending && !(world && world->GetCurrentPopup()))
    {
        DealBoard();
        m_dealPending = false;
        return;
    }
    C3DUIActionLayer::Tick(seconds);
    C3DUIButtonGroup* group = MainGroup();
    if (m_noticeTimer > 0.0f && group)
    {
        m_noticeTimer -= seconds;
        if (m_noticeTimer <= 0.0f)
        {
            NextBoard(+1, false);
            return;
        }
    }

    if (m_secondPick != -1)
    {
        // A wrong pair: the first case closes after the reveal, the second a moment later.
        Highlight(-1);
        m_revealTimer -= seconds;
        if (m_revealTimer <= 0.0f)
        {
            // Closing the first case clears its pick and sets the shorter timer; when that runs
            // out, the other branch closes the second. The buttons are updated only after that,
            // since they stay disabled while a second pick is set.
            if (m_firstPick != -1)
            {
                CloseCase(m_firstPick);
                m_revealTimer = MEMORY_SECOND_CLOSE_SECONDS;
            }
            else
            {
                CloseCase(m_secondPick);
                UpdateCaseButtons();
            }
        }
        return;
    }
    if (!group)
        return;

    const std::string hovered = group->GetHoveredID();
    const int32_t hoveredCase = CaseOfButton(hovered);
    Highlight(hoveredCase >= 0 ? hoveredCase : -1);
    for (const std::string& id : CollectSelectedIDs(*group))
    {
        if (IsButtonID(id, "But_Exit"))
        {
            if (world)
                world->EndGame(nullptr);
            // EndGame may already have closed this layer, so it is closed here only if it has not.
            if (!IsClosing())
                RequestDestroy();
            return;
        }
        if (IsButtonID(id, "BUT_Highscores"))
        {
            if (world)
                world->ShowPopup(POPUP_MEMORY_SCORES, true);
            if (C3DUIElement* button = group->FindElement(id.c_str()))
                button->SetState(UI_STATE_NORMAL);
            return;
        }
        if (IsButtonID(id, "BUT_Play"))
        {
            NextBoard(-50, true);
            return;
        }
        const int32_t position = CaseOfButton(id);
        if (position < 0 || position >= m_caseCount)
            continue;
        // Remembered before opening, so that the comparison runs only for the pick that completes
        // a pair.
        const bool bHadSecond = m_secondPick != -1;
        // The restart notice has been read once the player plays on.
        if (m_replay && m_round == 1 && m_moves == 0 && m_firstPick == -1)
            ShowFieldText(FindField(MainGroup(), "textfiled_rounds"), nullptr);
        OpenCase(position);
        if (!bHadSecond && m_secondPick != -1)
            SecondCaseOpened();
        // Comes after the comparison: a match has cleared the picks by then, and the remaining
        // cases become available again at once.
        UpdateCaseButtons();
        UpdateMovesText();
    }
}

void CMemoryMiniGame::HandleInput(CInputEvent& event)
{
    const CKWBWorld* world = GetKWBWorld();
    if ((world && world->GetCurrentPopup()) || event.IsConsumed())
        return;
    if (m_noticeTimer > 0.0f)
    {
        // A release only shortens the notice; the next board still comes from Tick when the timer
        // runs out.
        if (event.m_code == UI_POINTER_LEFT_UP)
            m_noticeTimer = MEMORY_NOTICE_SKIP_SECONDS;
        return;
    }
    C3DUIActionLayer::HandleInput(event);
    // A press ends the wait for a wrong pair: the next tick finds the timer at zero and closes the
    // case whose turn it is.
    if (event.m_code == POINTER_LEFT_DOWN && m_revealTimer > 0.0f)
        m_revealTimer = 0.0f;
    CSoundMan* sound = GetSoundMan();
    if (event.m_code == UI_POINTER_LEFT_UP && sound && m_sound != SOUND_HANDLE_NONE && sound->IsSoundPlaying(m_sound))
        sound->StopSound(m_sound);
}
