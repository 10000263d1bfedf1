#include "screens/CaseSelect.h"

#include "core/Log.h"
#include "game/CaseOpening.h"
#include "game/ChallengeLogic.h"
#include "game/HeadToHeadLogic.h"
#include "game/HotSeatLogic.h"
#include "game/Prize.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "media/MovieBase.h"
#include "mesh/MeshInstance.h"
#include "screens/ScreenPattern.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <algorithm>
#include <cstdio>

namespace
{

constexpr const char* CASE_IDLE_FALLBACK = "Data/bink/briefcase_select/idle02.bik";
constexpr const char* CASE_BUTTON_PREFIX = "BUT_Briefcase";

// The states in which the logic waits for a pick.
constexpr int32_t PICK_STATES[] = {4, 8, 30, 32, 66, 74, 77};
// The television game's choice of the own case; head to head, a case to open and the last two.
constexpr int32_t STATE_CHOOSE_OWN_CASE = 4;
// After a deal, the two cases played on with.
constexpr int32_t STATE_PLAY_ON_INTRO = 29;
constexpr int32_t STATE_PLAY_ON_FIRST_PICK = 30;
constexpr int32_t STATE_PLAY_ON_SECOND_PICK = 32;
constexpr int32_t STATE_HEAD_TO_HEAD_OPEN = 66;
constexpr int32_t STATE_HEAD_TO_HEAD_LAST_TWO = 74;
constexpr int32_t STATE_HEAD_TO_HEAD_OPEN_ALONE = 77;

std::string Money(double amount)
{
    char text[MONEY_TEXT_SIZE];
    FormatMoney(text, sizeof(text), amount, false);
    return text;
}

// The deal that stands: the challenge and the hot seat keep it as the game's result, the television
// game as its winnings.
std::string DealAmount(CTVShowLogic& show)
{
    if (auto* challenge = dynamic_cast<CChallengeLogic*>(&show))
        return Money(challenge->GetGameResult(challenge->GetGameNumber()));
    if (auto* hotSeat = dynamic_cast<CHotSeatLogic*>(&show))
        return Money(hotSeat->GetGameResult(hotSeat->GetGameNumber()));
    const CPrizeEntry& deal = show.GetWinnings();
    return deal.m_label.empty() ? Money(deal.m_value) : deal.m_label;
}

// "<prefix>0%i" below 10, "<prefix>%i" from 10 on.
std::string Numbered(const char* prefix, int32_t number)
{
    char text[64];
    std::snprintf(text, sizeof(text), number < 10 ? "%s0%i" : "%s%i", prefix, number);
    return text;
}

template <class T> T* FindIn(C3DUIButtonGroup* group, const std::string& id)
{
    return group ? dynamic_cast<T*>(group->FindElement(id.c_str())) : nullptr;
}

} // namespace

CCaseSelect::CCaseSelect()
{
    CKWBWorld* world = GetKWBWorld();
    m_logic = world ? dynamic_cast<CKWBLogic*>(world->GetGameLogic()) : nullptr;
}

std::string CCaseSelect::MakeIdlePath(int32_t outfit, int32_t model, int32_t idle)
{
    char path[160];
    std::snprintf(path, sizeof(path),
                  model < 10 ? "Data/bink/briefcase_select/outfit0%i/model0%i/idle%i.bik"
                             : "Data/bink/briefcase_select/outfit0%i/model%i/idle%i.bik",
                  outfit, model, idle);
    return path;
}

void CCaseSelect::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    if (!bActive)
        return;
    m_clearScreen = true;
    m_capturePointer = true;
    LoadUI(CASE_SELECT_MESH);
    C3DUIManager* manager = GetUIManager();
    m_mainGroup = manager ? dynamic_cast<C3DUIButtonGroup*>(manager->FindElement("ButG_Main")) : nullptr;
    if (!m_mainGroup || !m_logic)
        return;
    m_yourCaseGroup = FindIn<C3DUIButtonGroup>(m_mainGroup, "butg_yourcase");
    for (int32_t k = 1; k <= CASE_SELECT_CASES; k++)
        if (C3DUIElement* node = FindIn<C3DUIElement>(m_yourCaseGroup, Numbered("node_case_", k)))
            node->SetState(UI_STATE_HIDDEN);
    LoadCaseMovies();
    m_movieBox = FindIn<CUIMovie>(m_mainGroup, "MovieBox");
    m_casesLeftNode = FindIn<CUINode>(m_mainGroup, "casesleft");
    m_yourCaseLabel = FindIn<CUINode>(m_mainGroup, "YourCase");
    m_statusText = FindIn<C3DUITextField>(m_mainGroup, "textfield_status");
    if (m_statusText)
        m_statusText->ClearLines();
    m_statusShown.clear();
    RefreshCases();
    UpdatePrompts();
}

void CCaseSelect::RequestDestroy()
{
    m_mainGroup = nullptr;
    m_logic = nullptr;
    m_movieBox = nullptr;
    m_casesLeftNode = nullptr;
    m_yourCaseLabel = nullptr;
    m_yourCaseGroup = nullptr;
    m_yourCaseNode = nullptr;
    m_statusText = nullptr;
    // The movies die with the interface.
    for (CUIMovie*& movie : m_modelMovies)
        movie = nullptr;
    m_watches.Clear();
    C3DUIActionLayer::RequestDestroy();
}

int32_t CCaseSelect::GetLogicState() const
{
    return m_logic ? m_logic->GetState() : -1;
}

void CCaseSelect::HandleInput(CInputEvent& event)
{
    // A box the mesh lacks, or whose movie did not open, does not hold the input.
    const bool boxIdle = !m_movieBox || !m_movieBox->GetMovie() ||
                         (m_movieBox->GetMovie()->GetFrameCount() == 0 && m_watches.IsDone(m_movieBox));
    if (!boxIdle || m_yourCaseNode)
        return;
    const int32_t state = GetLogicState();
    for (int32_t pickState : PICK_STATES)
    {
        if (state == pickState)
        {
            C3DUIActionLayer::HandleInput(event);
            return;
        }
    }
}

void CCaseSelect::Tick(float seconds)
{
    C3DUIActionLayer::Tick(seconds);
    if (!m_mainGroup || !m_logic)
        return;
    m_watches.Update(m_movieBox);
    for (CUIMovie* movie : m_modelMovies)
        m_watches.Update(movie);
    TickIdleVariation();
    TickPicks();
    UpdatePrompts();
}

std::string CCaseSelect::MakeStatusLine(CKWBLogic* logic, int32_t picksLeft)
{
    char line[160];
    // Playing on after a deal: the line says the deal stands and what the picks are for, since the
    // cases-left frame alone reads as a round of the game.
    if (auto* show = dynamic_cast<CTVShowLogic*>(logic);
        show && !dynamic_cast<CHeadToHeadLogic*>(logic) && show->GetState() >= STATE_PLAY_ON_INTRO &&
        show->GetState() <= STATE_PLAY_ON_SECOND_PICK)
    {
        const std::string amount = DealAmount(*show);
        const int32_t left = std::clamp(picksLeft, 1, 2);
        std::snprintf(line, sizeof(line), "Deal at %s - open %i %s to see what would have been offered",
                      amount.c_str(), left, left == 1 ? "case" : "cases");
        return line;
    }
    if (auto* challenge = dynamic_cast<CChallengeLogic*>(logic))
    {
        double total = 0.0;
        for (int32_t game = 1; game <= CHALLENGE_GAMES; ++game)
            if (challenge->GetGameResult(game) > 0.0)
                total += challenge->GetGameResult(game);
        const int32_t game = std::min(std::max(challenge->GetGameNumber(), 1), CHALLENGE_GAMES);
        std::snprintf(line, sizeof(line), "Challenge game %i of %i  -  total so far %s", game, CHALLENGE_GAMES,
                      Money(total).c_str());
        return line;
    }
    if (auto* hotSeat = dynamic_cast<CHotSeatLogic*>(logic))
    {
        // Odd games have player 1 as the contestant and player 2 as the Banker.
        const int32_t game = std::min(std::max(hotSeat->GetGameNumber(), 1), HOT_SEAT_GAMES);
        const int32_t contestant = game % 2 != 0 ? 1 : 2;
        std::snprintf(line, sizeof(line), "Game %i of %i: Player %i plays, Player %i is the Banker", game,
                      HOT_SEAT_GAMES, contestant, 3 - contestant);
        return line;
    }
    if (auto* headToHead = dynamic_cast<CHeadToHeadLogic*>(logic))
    {
        // The turn counter: odd turns are player 1's.
        const int32_t player = headToHead->GetRound() % 2 != 0 ? 1 : 2;
        switch (headToHead->GetState())
        {
        case STATE_HEAD_TO_HEAD_OPEN:
            std::snprintf(line, sizeof(line), "Player %i: open a case", player);
            break;
        case STATE_HEAD_TO_HEAD_OPEN_ALONE:
            // The other player has dealt: the one case this player opens is what he wins.
            std::snprintf(line, sizeof(line), "Player %i: open one of the last two cases - it holds your winnings",
                          player);
            break;
        case STATE_HEAD_TO_HEAD_LAST_TWO:
            std::snprintf(line, sizeof(line), "Player %i: take one of the last two cases", player);
            break;
        default:
            std::snprintf(line, sizeof(line), "Player %i's turn", player);
            break;
        }
        return line;
    }
    if (auto* show = dynamic_cast<CTVShowLogic*>(logic); show && show->HasPopupOffer())
    {
        // A customised game is played by two: one opens the cases, the other sets the Banker's
        // offers, as in the hot seat's odd games.
        const int32_t contestant = show->GetGameNumber() % 2 != 0 ? 1 : 2;
        std::snprintf(line, sizeof(line), "Player %i plays, Player %i is the Banker", contestant, 3 - contestant);
        return line;
    }
    return {};
}

void CCaseSelect::UpdatePrompts()
{
    if (!m_mainGroup || !m_logic)
        return;
    // A game begun again from its results screen comes straight to the choice of the own case,
    // with the prompt still hidden from the offer of the game before.
    if (GetLogicState() == STATE_CHOOSE_OWN_CASE && m_casesLeftNode &&
        m_casesLeftNode->GetState() == UI_STATE_HIDDEN && !dynamic_cast<CHeadToHeadLogic*>(m_logic))
    {
        UpdateCasesLeft();
        SetCasesLeftHidden(false);
    }
    // Playing on after a deal: the prompt counts the two cases still to pick, as it counts the
    // cases of a round.
    const int32_t state = GetLogicState();
    if ((state == STATE_PLAY_ON_FIRST_PICK || state == STATE_PLAY_ON_SECOND_PICK) && m_casesLeftNode &&
        dynamic_cast<CTVShowLogic*>(m_logic))
    {
        const int32_t left = (m_firstPick == -1 ? 1 : 0) + (m_secondPick == -1 ? 1 : 0);
        if (left != m_playOnLeftShown || m_casesLeftNode->GetState() == UI_STATE_HIDDEN)
        {
            m_casesLeftNode->SetMultitextureIndex("multitexture_casesleft", left);
            m_playOnLeftShown = left;
        }
        SetCasesLeftHidden(false);
    }
    else
        m_playOnLeftShown = -1;
    if (!m_statusText)
        return;
    const std::string status = MakeStatusLine(m_logic, (m_firstPick == -1 ? 1 : 0) + (m_secondPick == -1 ? 1 : 0));
    if (status == m_statusShown)
        return;
    m_statusShown = status;
    m_statusText->ClearLines();
    if (!status.empty())
        m_statusText->AppendText(status.c_str(), true);
}

void CCaseSelect::TickIdleVariation()
{
    for (int32_t k = 1; k <= CASE_SELECT_CASES; k++)
    {
        CUIMovie* movie = m_modelMovies[k - 1];
        if (!movie || m_logic->GetCaseState(k) != CASE_CLOSED || !IsMovieElementDone(movie))
            continue;
        if (RandomUnit() >= CASE_IDLE_VARIATION_CHANCE)
            continue;
        const int32_t idle = RandomOneTo(3);
        PlayMovieInBox(movie, MakeIdlePath(m_logic->GetModelSet(), GetCaseModel(k), idle).c_str(), false);
    }
}

void CCaseSelect::TickPicks()
{
    int32_t picked = -1;
    C3DUIElement* button = nullptr;
    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        if (picked == -1)
        {
            for (int32_t k = 1; k <= CASE_SELECT_CASES; k++)
            {
                const std::string name = Numbered(CASE_BUTTON_PREFIX, k);
                if (IsButtonID(id, name))
                {
                    picked = k;
                    button = m_mainGroup->FindElement(name.c_str());
                    break;
                }
            }
            if (picked != -1)
                continue;
        }
        // Only one pick counts per tick: the other case buttons go back to Normal.
        if (picked != -1 && IsButtonID(std::string_view(id).substr(0, 13), CASE_BUTTON_PREFIX))
            m_mainGroup->SetStateByID(id.c_str(), UI_STATE_NORMAL);
    }
    if (picked == -1)
        return;

    const int32_t state = GetLogicState();
    if (state > 28 && state != 66 && state != 74 && state != 77)
    {
        // After a deal: the two picks side by side; a third is not stored.
        if (m_firstPick == -1)
            m_firstPick = picked;
        else if (m_secondPick == -1)
            m_secondPick = picked;
        if (button)
            button->SetState(UI_STATE_DISABLED);
    }
    else if (m_logic->GetRound() == 0)
    {
        if (button)
            button->SetState(UI_STATE_HIDDEN);
        m_ownCasePick = picked;
        PlayYourCaseIdleIn();
    }
    else
    {
        m_openPick = picked;
        if (GetLogicState() == 6)
            PlayYourCaseIdleOut();
    }
}

void CCaseSelect::RefreshCases()
{
    if (!m_mainGroup || !m_logic)
        return;
    for (int32_t k = 1; k <= CASE_SELECT_CASES; k++)
    {
        if (m_logic->GetCaseState(k) == CASE_CLOSED)
            continue;
        if (C3DUIElement* button = FindIn<C3DUIElement>(m_mainGroup, Numbered(CASE_BUTTON_PREFIX, k)))
        {
            button->SetState(UI_STATE_HIDDEN);
            // Gone at once, not through its hiding clip: the board often gives the screen away in
            // the same tick, and a clip moves only while the board ticks, so the box would show
            // in the first frame the board comes back with.
            button->HideNodeTree(nullptr);
        }
        if (CUIMovie* movie = m_modelMovies[k - 1])
            movie->SetMovie(nullptr);
    }
    UpdateCasesLeft();
    UpdateYourCaseLabel();
}

void CCaseSelect::UpdateCasesLeft()
{
    if (!m_casesLeftNode || !m_logic)
        return;
    if (dynamic_cast<CHeadToHeadLogic*>(m_logic))
    {
        m_casesLeftNode->SetState(UI_STATE_HIDDEN);
        return;
    }
    auto* show = dynamic_cast<CTVShowLogic*>(m_logic);
    if (!show)
        return;
    const int32_t round = show->GetRound();
    const int32_t left = round == 0 ? 0 : show->GetCasesInRound(round) - show->GetCasesOpenedThisRound();
    m_casesLeftNode->SetMultitextureIndex("multitexture_casesleft", left);
}

void CCaseSelect::UpdateYourCaseLabel()
{
    if (!m_yourCaseLabel || !m_logic)
        return;
    auto* show = dynamic_cast<CTVShowLogic*>(m_logic);
    if (dynamic_cast<CHeadToHeadLogic*>(m_logic) || !show || show->GetRound() <= 0)
    {
        m_yourCaseLabel->SetState(UI_STATE_HIDDEN);
        return;
    }
    m_yourCaseLabel->SetState(UI_STATE_NORMAL);
    m_yourCaseLabel->QueueClip(Numbered("", show->GetOwnCase()).c_str(), false, 1.0f, false);
}

void CCaseSelect::SetCasesLeftHidden(bool hidden)
{
    if (!m_casesLeftNode)
        return;
    const int32_t state = hidden ? UI_STATE_HIDDEN : UI_STATE_NORMAL;
    if (m_casesLeftNode->GetState() != state)
        m_casesLeftNode->SetState(state);
}

void CCaseSelect::SetMoviesPaused(bool paused)
{
    if (m_movieBox)
        m_movieBox->SetMoviePaused(paused);
    for (CUIMovie* movie : m_modelMovies)
        if (movie)
            movie->SetMoviePaused(paused);
}

void CCaseSelect::PlayYourCaseIdleIn()
{
    if (!m_yourCaseGroup || m_ownCasePick == -1)
        return;
    m_yourCaseNode = FindIn<CUINode>(m_yourCaseGroup, Numbered("node_case_", m_ownCasePick));
    if (!m_yourCaseNode)
        return;
    m_yourCaseNode->SetState(UI_STATE_NORMAL);
    m_yourCaseNode->PlayClipByName("idle_in", 0.0f, 0.0f, true, 1.0f);
}

void CCaseSelect::PlayYourCaseIdleOut()
{
    if (!m_yourCaseNode || m_ownCasePick == -1)
        return;
    m_yourCaseNode->SetState(UI_STATE_NORMAL);
    m_yourCaseNode->PlayClipByName("idle_out", 0.0f, 0.0f, true, 1.0f);
}

bool CCaseSelect::IsYourCaseAnimDone() const
{
    // Without a node there is nothing to wait for; waiting would hold the game for ever.
    if (!m_yourCaseNode)
        return true;
    CMeshInstance* node = m_yourCaseNode->GetNode();
    return !node || node->m_animState.IsPrimarySequenceFinished();
}

void CCaseSelect::LoadCaseMovies()
{
    if (!m_mainGroup || !m_logic)
        return;
    CKWBWorld* world = GetKWBWorld();
    const int32_t overCue = world ? world->GetUISoundCue(0) : -1;
    const int32_t clickCue = world ? world->GetUISoundCue(1) : -1;
    for (int32_t k = 1; k <= CASE_SELECT_CASES; k++)
    {
        if (auto* button = FindIn<C3DUIButton>(m_mainGroup, Numbered(CASE_BUTTON_PREFIX, k)))
        {
            button->SetOverSound(overCue, false);
            button->SetSelectSound(clickCue, false);
            button->SetState(UI_STATE_NORMAL);
        }
        CUIMovie* element = FindIn<CUIMovie>(m_mainGroup, Numbered("MOVIE_Girl", k));
        m_modelMovies[k - 1] = element;
        if (!element)
            continue;
        auto* movie = new QZCachedBinkMovie();
        const std::string path = MakeIdlePath(m_logic->GetModelSet(), GetCaseModel(k), 1);
        if (!movie->Open(path.c_str(), true))
        {
            DebugPrintf("Failed to load movie %s\n", path.c_str());
            movie->Open(CASE_IDLE_FALLBACK, true);
        }
        movie->Play(false);
        element->SetMovie(movie);
        m_watches.Reset(element);
    }
}

bool CCaseSelect::PlayMovieInBox(CUIMovie* element, const char* path, bool bLoop)
{
    if (!element)
        return false;
    element->SetState(UI_STATE_NORMAL);
    if (!element->GetMovie())
        element->SetMovie(new QZCachedBinkMovie());
    m_watches.Reset(element);
    if (!element->OpenMovie(path))
        return false;
    element->GetMovie()->Play(bLoop);
    return true;
}

bool CCaseSelect::IsMovieElementDone(const CUIMovie* element) const
{
    return m_watches.IsDone(element);
}
