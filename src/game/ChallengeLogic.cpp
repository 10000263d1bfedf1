/*
 * Plays a series of television-show games and keeps one result for each. Only the introduction,
 * the own-case result and the results screen are entered here; the remaining states go to the base
 * class. CurrentResult points at the slot of m_gameNumber: an accepted offer is written through
 * it, and the after-deal cues read it back to judge the deal. TickGameResultAnswer and
 * PlayResultCaseCue get the logic and the slot as arguments, so they need no challenge object.
 */
#include "game/ChallengeLogic.h"

#include "game/KWBWorld.h"
#include "media/MovieLayer.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/PreviousOffer.h"
#include "screens/ResultsScreens.h"
#include "ui/UIMovie.h"
#include "ui/UINode.h"

namespace
{

constexpr int32_t STATE_EXPLANATION = 3;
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
    if (!board || !board->IsMovieElementDone(board->m_mainBox) || board->m_dealAnswer == 0 ||
        !logic.IsVoiceCueDone())
        return;
    const int32_t answer = board->m_dealAnswer;
    // Clearing the answer makes it count once; otherwise a later tick could act on it again. Only
    // 1 means accepted.
    board->m_dealAnswer = 0;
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

void PlayResultCaseCue(CTVShowLogic& logic, const double* gameResult)
{
    const double result = gameResult ? *gameResult : GAME_RESULT_NONE;
    CDealBoard* board = logic.GetDealBoard();
    const int32_t index = board ? board->m_revealedValueIndex : -1;
    const int32_t revealed = index >= 0 ? TruncToInt32(logic.GetPrizeEntry(index).m_value) : 0;
    // A result of 50000 with 400 in the case is good; 20000 with 400 is bad, as it is not above
    // 25000. With no revealed value the case counts as 0.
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
    const double* result = GameEntry(m_gameResults, CHALLENGE_GAMES, game);
    return result ? *result : GAME_RESULT_NONE;
}

double* CChallengeLogic::CurrentResult()
{
    return GameEntry(m_gameResults, CHALLENGE_GAMES, m_gameNumber);
}

void CChallengeLogic::SetState(int32_t state)
{
    if (state == m_state || !HasGameLayers())
        return;
    if (state != STATE_EXPLANATION && state != STATE_OWN_CASE_VALUE && state != STATE_END)
    {
        CTVShowLogic::SetState(state);
        return;
    }

    DeactivateLayers();
    // Set before the switch, since PlayStateCue looks at m_state to choose the cue.
    m_state = state;

    switch (state)
    {
    case STATE_EXPLANATION:
        EnterSeriesExplanation();
        PlayStateCue();
        break;
    case STATE_OWN_CASE_VALUE:
        // The cast is valid only when the logic handed to the callback is a CChallengeLogic. With
        // m_state at 60, PlayStateCue goes on to the show's own cue.
        EnterOwnCaseResult(CurrentResult(),
                           [](CTVShowLogic& logic) { static_cast<CChallengeLogic&>(logic).PlayStateCue(); });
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
    if (!HasGameLayers())
        return;
    if (m_state == STATE_EXPLANATION)
    {
        // State 4 is not one of this class's own, so SetState hands the step to the base class.
        if (IsVoiceCueDone())
            SetState(m_state + 1);
    }
    else
        TickSeriesState(seconds, CurrentResult());
}

void CChallengeLogic::PlayAfterDealOfferCue()
{
    const double* result = CurrentResult();
    // Equal amounts count as a bad choice, since the offer must be strictly lower than the result.
    const bool bGood = result && GetLastOffer().m_value < *result;
    PlayCue(bGood ? "after_deal_good_choice" : "after_deal_bad_choice");
}

void CChallengeLogic::PlayAfterDealCaseCue()
{
    PlayResultCaseCue(*this, CurrentResult());
}

void CChallengeLogic::PlayStateCue()
{
    if (m_state == STATE_EXPLANATION)
        PlayCue("challenge_intro");
    else
        CTVShowLogic::PlayStateCue();
}
