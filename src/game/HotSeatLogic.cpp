/*
 * Runs a series of six games for two players on one logic object by laying a few states of its own
 * over the television show's state machine. SetState handles those states itself and passes the
 * rest to the base class; Tick waits in two of them for sound or picture and then moves on,
 * leaving the others to the base's series tick. The current game number ties the parts together:
 * it selects the helpers, the turn popup, the cues and, through CurrentResult, the result slot
 * handed to the base. Unfinished slots hold -1.0, which the totals skip.
 */
#include "game/HotSeatLogic.h"

#include "app/GameWorld.h"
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

constexpr int32_t STATE_LADIES_INTRO = 1;
constexpr int32_t STATE_EXPLANATION_MOVIES = 2;
constexpr int32_t STATE_EXPLANATION = 3;
constexpr int32_t STATE_OFFER_SHOWN = 21;
constexpr int32_t STATE_OWN_CASE_VALUE = 60;
constexpr int32_t STATE_END = 62;
constexpr double GOOD_DEAL_AMOUNT = 25000.0;

bool IsOddGame(int32_t game)
{
    return game % 2 != 0;
}

} // namespace

CHotSeatLogic::CHotSeatLogic()
{
    for (int32_t game = 0; game < HOT_SEAT_GAMES; game++)
    {
        m_gameResults[game] = -1.0;
        m_bestOffers[game] = 0.0;
    }
}

CHotSeatLogic::~CHotSeatLogic() = default;

// Callers in this file test the pointer for null before they read it. It points into the member
// array, so whoever receives it writes the series result directly.
double* CHotSeatLogic::CurrentResult()
{
    return GameEntry(m_gameResults, HOT_SEAT_GAMES, m_gameNumber);
}

double CHotSeatLogic::GetGameResult(int32_t game) const
{
    const double* result = GameEntry(m_gameResults, HOT_SEAT_GAMES, game);
    return result ? *result : -1.0;
}

double CHotSeatLogic::GetBestOfferOfGame(int32_t game) const
{
    const double* best = GameEntry(m_bestOffers, HOT_SEAT_GAMES, game);
    return best ? *best : 0.0;
}

// A stored 0.0 means no offer yet, so the first amount is taken whatever it is; offers of 5000 and
// then 3000 leave 5000.
void CHotSeatLogic::RecordBestOffer(int32_t game, double amount)
{
    double* best = GameEntry(m_bestOffers, HOT_SEAT_GAMES, game);
    if (best && (*best == 0.0 || *best < amount))
        *best = amount;
}

double CHotSeatLogic::GetPlayerTotal(int32_t player) const
{
    if (player != 1 && player != 2)
        return 0.0;
    double total = 0.0;
    // Game numbers start at 1 and slots at 0: player 2 visits games 2, 4 and 6, which are slots 1,
    // 3 and 5.
    for (int32_t game = player; game <= HOT_SEAT_GAMES; game += 2)
    {
        // Without this test each unfinished game would take 1 off the total.
        if (m_gameResults[game - 1] != -1.0)
            total += m_gameResults[game - 1];
    }
    return total;
}

void CHotSeatLogic::SetPlayerHelpers(int32_t player, const CHelperRecord (&helpers)[HELPERS_PER_PLAYER])
{
    if (player != 1 && player != 2)
        return;
    CHelperRecord* target = player == 1 ? m_player1Helpers : m_player2Helpers;
    for (int32_t i = 0; i < HELPERS_PER_PLAYER; i++)
        target[i] = helpers[i];
}

CHelperRecord CHotSeatLogic::GetHelperInfo(int32_t helper)
{
    // An index outside 0 to 2 gives a default record instead of reading past the array.
    if (helper < 0 || helper >= HELPERS_PER_PLAYER)
        return CHelperRecord();
    return IsOddGame(m_gameNumber) ? m_player1Helpers[helper] : m_player2Helpers[helper];
}

void CHotSeatLogic::PreloadHelperPortraits()
{
    for (const CHelperRecord& helper : m_player1Helpers)
        LoadHelperPortrait(helper);
    for (const CHelperRecord& helper : m_player2Helpers)
        LoadHelperPortrait(helper);
}

void CHotSeatLogic::SetState(int32_t state)
{
    // Asking again for the current state does nothing, so a state's cue and set-up are not
    // restarted.
    if (state == m_state || !HasGameLayers())
        return;
    // From game 2 on, a request for state 1 enters 1, then 2, then 3 through nested calls, and
    // only the innermost call does any set-up and reaches SyncLayerMovies.
    const bool bSkipIntro =
        (state == STATE_LADIES_INTRO || state == STATE_EXPLANATION_MOVIES) && m_gameNumber > 1;
    if (!bSkipIntro && state != STATE_EXPLANATION && state != STATE_OFFER_SHOWN &&
        state != STATE_OWN_CASE_VALUE && state != STATE_END)
    {
        CTVShowLogic::SetState(state);
        return;
    }

    DeactivateLayers();
    m_state = state;

    if (bSkipIntro)
    {
        // The introduction movies are shown before the first game only.
        SetState(state + 1);
        return;
    }

    switch (state)
    {
    case STATE_EXPLANATION:
        EnterSeriesExplanation();
        PlayStateCue();
        break;
    case STATE_OFFER_SHOWN:
        m_dealBoard->m_active = true;
        PlayEffectCue("bank_offer_revealed");
        m_dealBoard->ShowOffer(-1);
        PlayStateCue();
        break;
    case STATE_OWN_CASE_VALUE:
        // The callback receives the base type; the cast is what reaches this class's PlayStateCue.
        EnterOwnCaseResult(CurrentResult(),
                           [](CTVShowLogic& logic) { static_cast<CHotSeatLogic&>(logic).PlayStateCue(); });
        break;
    case STATE_END:
        ShowResultsBetweenGames([]() -> CGameActionLayer* { return new CHotSeatResults(); });
        PlayStateCue();
        break;
    default:
        break;
    }
    SyncLayerMovies();
}

void CHotSeatLogic::Tick(float seconds)
{
    if (!HasGameLayers())
        return;
    switch (m_state)
    {
    case STATE_EXPLANATION:
        if (IsVoiceCueDone())
        {
            // State 4 is not one of this class's own, so the base enters it; the popup naming the
            // contestant is opened after that change.
            SetState(m_state + 1);
            if (CKWBWorld* world = GetKWBWorld())
                world->ShowPopup(IsOddGame(m_gameNumber) ? POPUP_PLAYER1_TURN : POPUP_PLAYER2_TURN, true);
        }
        break;
    case STATE_OFFER_SHOWN:
        // Both the board's movie and the voice must have ended, whichever takes longer.
        if (m_dealBoard->IsMovieElementDone(m_dealBoard->m_mainBox) && IsVoiceCueDone())
            SetState(m_state + 1);
        break;
    default:
        TickSeriesState(seconds, CurrentResult());
        break;
    }
}

void CHotSeatLogic::PlayAfterDealOfferCue()
{
    const double* result = CurrentResult();
    // A good choice needs a result that is above the last offer and also above 25000; exactly
    // 25000, or no result slot, plays the bad-choice cue.
    const bool bGood = result && GetLastOffer().m_value<*result&& * result> GOOD_DEAL_AMOUNT;
    PlayCue(bGood ? "after_deal_good_choice" : "after_deal_bad_choice");
}

void CHotSeatLogic::PlayAfterDealCaseCue()
{
    PlayResultCaseCue(*this, CurrentResult());
}

const char* CHotSeatLogic::GetGameIntroCue() const
{
    switch (m_gameNumber)
    {
    case 2:
        return "hot_seat_set1_g2";
    case 3:
        return "hot_seat_set2_g1";
    case 4:
        return "hot_seat_set2_g2";
    case 5:
        return "hot_seat_set3_g1";
    case 6:
        return "hot_seat_set3_g2";
    // Game 1 lands here, as does any number outside 2 to 6.
    default:
        return "Hot_seat_intro";
    }
}

const char* CHotSeatLogic::GetSetOverCue() const
{
    switch (m_gameNumber)
    {
    case 2:
        return "hot_seat_set1_over";
    case 4:
        return "hot_seat_set2_over";
    case 6:
    {
        // The totals are read when the cue is chosen, so the sixth result must already be stored
        // by then.
        const double player1 = GetPlayerTotal(1);
        const double player2 = GetPlayerTotal(2);
        if (player1 > player2)
            return "Hot_seat_win_p1";
        if (player2 > player1)
            return "Hot_seat_win_p2";
        return nullptr; // a tie has no winner
    }
    default:
        return nullptr;
    }
}

void CHotSeatLogic::PlayStateCue()
{
    if (m_state == STATE_EXPLANATION)
        PlayCue(GetGameIntroCue());
    else if (m_state == STATE_END)
    {
        // After odd games there is no set-over cue, nor after a tied sixth, and the end state then
        // stays silent.
        if (const char* cue = GetSetOverCue())
            PlayCue(cue);
    }
    else
        CTVShowLogic::PlayStateCue();
}
