#include "game/ChallengeLogic.h"

#include "game/KWBWorld.h"
#include "media/MovieLayer.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/PreviousOffer.h"
#include "screens/ResultsScreens.h"

namespace
{

constexpr int32_t STATE_EXPLANATION = 3;
constexpr int32_t STATE_ANSWER = 25;
constexpr int32_t STATE_REFUSED = 26;
constexpr int32_t STATE_DEAL = 28;
constexpr int32_t STATE_OWN_CASE_VALUE = 60;
constexpr int32_t STATE_END = 62;
// A deal is a good choice only when it brought more than this.
constexpr double GOOD_DEAL_AMOUNT = 25000.0;

} // namespace

void TickGameResultAnswer(CTVShowLogic& logic, double* result)
{
    CDealBoard* board = logic.GetDealBoard();
    if (!board || !IsMovieElementDone(board->GetMovieBox(MOVIE_BOX_MAIN)) || board->m_answer == 0 ||
        !logic.IsVoiceCueDone())
        return;
    const int32_t answer = board->m_answer;
    board->m_answer = 0;
    if (answer != 1)
    {
        logic.SetState(STATE_REFUSED);
        return;
    }
    // The offer accepted is the one shown in state 21, the newest recorded: the offer of this round.
    if (result)
        *result = logic.GetOffer(logic.GetOfferCount() - 1).m_value;
    logic.SetState(STATE_DEAL);
    logic.SetCurrentMusic("deal_music");
}

void PlayResultCaseCue(CTVShowLogic& logic, double result)
{
    CDealBoard* board = logic.GetDealBoard();
    const int32_t index = board ? board->m_currentValueIndex : -1;
    const int32_t revealed = index >= 0 ? TruncToInt32(logic.GetPrizeEntry(index).m_value) : 0;
    const bool bGood = revealed <= result && result > GOOD_DEAL_AMOUNT;
    logic.PlayCue(bGood ? "after_deal_good_choice" : "after_deal_bad_choice");
}

CChallengeLogic::CChallengeLogic()
{
    for (double& result : m_gameResults)
        result = GAME_RESULT_NONE;
}

CChallengeLogic::~CChallengeLogic() = default;

double CChallengeLogic::GetGameResult(int32_t game) const
{
    if (game < 1 || game > CHALLENGE_GAMES)
        return GAME_RESULT_NONE;
    return m_gameResults[game - 1];
}

double* CChallengeLogic::CurrentResult()
{
    if (m_gameNumber < 1 || m_gameNumber > CHALLENGE_GAMES)
        return nullptr;
    return &m_gameResults[m_gameNumber - 1];
}

void CChallengeLogic::SetState(int32_t state)
{
    if (state == m_state || !m_movieLayer || !m_caseSelect || !m_dealBoard)
        return;
    if (state != STATE_EXPLANATION && state != STATE_OWN_CASE_VALUE && state != STATE_END)
    {
        CTVShowLogic::SetState(state);
        return;
    }

    DeactivateLayers();
    m_state = state;

    switch (state)
    {
    case STATE_EXPLANATION:
        m_caseSelect->m_active = true;
        SetCurrentMusic("cases");
        m_caseSelect->RefreshCases();
        PlayStateCue();
        break;
    case STATE_OWN_CASE_VALUE:
        // The own case's value is the game's result; the winnings are left alone.
        RecordOwnCaseResult(CurrentResult());
        PlayStateCue();
        m_dealBoard->m_currentValueIndex = -1;
        m_dealBoard->m_active = true;
        break;
    case STATE_END:
        ShowResultsBetweenGames([]() -> CGameActionLayer* { return new CChallengeResults(); });
        break;
    default:
        break;
    }
    SyncLayerMovies();
}

void CChallengeLogic::Tick(float seconds)
{
    if (!m_movieLayer || !m_caseSelect || !m_dealBoard)
        return;
    switch (m_state)
    {
    case STATE_EXPLANATION:
        if (IsVoiceCueDone())
            SetState(m_state + 1);
        break;
    case STATE_ANSWER:
        TickGameResultAnswer(*this, CurrentResult());
        break;
    case STATE_END:
        break; // the results screen has the game
    default:
        CTVShowLogic::Tick(seconds);
        break;
    }
}

void CChallengeLogic::PlayAfterDealOfferCue()
{
    const double* result = CurrentResult();
    const bool bGood = result && GetLastOffer().m_value < *result;
    PlayCue(bGood ? "after_deal_good_choice" : "after_deal_bad_choice");
}

void CChallengeLogic::PlayAfterDealCaseCue()
{
    const double* result = CurrentResult();
    PlayResultCaseCue(*this, result ? *result : GAME_RESULT_NONE);
}

void CChallengeLogic::PlayStateCue()
{
    if (m_state == STATE_EXPLANATION)
        PlayCue("challenge_intro");
    else
        CTVShowLogic::PlayStateCue();
}
