#include "screens/ResultsScreens.h"

#include "game/KWBWorld.h"
#include "game/ScoreCard.h"

namespace
{

// The first state of a later challenge game: the choice of the own case.
constexpr int32_t STATE_CHOOSE_CASE = 4;

std::string MoneyWithCents(double amount)
{
    char text[MONEY_TEXT_SIZE];
    return FormatMoney(text, sizeof(text), amount, true);
}

} // namespace

// The challenge.

void CChallengeResults::Activate(bool bActive)
{
    CGameActionLayer::Activate(bActive);
    CKWBWorld* world = GetKWBWorld();
    m_logic = world ? dynamic_cast<CChallengeLogic*>(world->GetGameLogic()) : nullptr;
    if (!m_logic)
        return;
    m_nextGameShown = m_logic->GetGameNumber() <= 4;
    m_total = 0.0;
    for (int32_t game = 1; game <= CHALLENGE_GAMES; game++)
    {
        const double result = m_logic->GetGameResult(game);
        m_results[game - 1] = result;
        m_resultTexts[game - 1] = result == GAME_RESULT_NONE ? std::string() : MoneyWithCents(result);
        if (result > 0.0)
            m_total += result;
    }
    m_totalText = MoneyWithCents(m_total);
    const CScoreCard* card = world->GetScoreCard();
    m_highScoreText = MoneyWithCents(card ? card->GetTopScore(SCORE_TABLE_CHALLENGE) : 0.0);
    m_logic->SetCurrentMusic("main_theme");
}

void CChallengeResults::Tick(float)
{
    CKWBWorld* world = GetKWBWorld();
    if (!world || !m_finishing || world->GetCurrentPopup() || world->GetPopupDepth() > 0)
        return;
    world->CloseShellBackground();
    world->EndGame(nullptr); // closes this screen with every other layer
    if (CScoreCard* card = world->GetScoreCard())
        card->Save(true);
    m_logic = nullptr;
    m_finishing = false;
}

void CChallengeResults::PressNextGame()
{
    CKWBWorld* world = GetKWBWorld();
    if (!world || !m_logic || m_finishing)
        return;
    world->CloseShellBackground();
    m_logic->SetGameNumber(m_logic->GetGameNumber() + 1);
    if (m_logic->GetGameNumber() > CHALLENGE_GAMES)
    {
        Finish();
        return;
    }
    m_logic->BeginGame();
    m_logic->SetState(STATE_CHOOSE_CASE);
    if (CScoreCard* card = world->GetScoreCard())
        card->Save(true);
    RequestDestroy();
}

void CChallengeResults::PressMainMenu()
{
    if (m_logic && !m_finishing)
        Finish();
}

void CChallengeResults::Finish()
{
    CKWBWorld* world = GetKWBWorld();
    m_finishing = true;
    CScoreCard* card = world ? world->GetScoreCard() : nullptr;
    if (!card)
        return;
    const int32_t place = card->AddScore(SCORE_TABLE_CHALLENGE, m_total, "");
    if (m_logic->GetGameNumber() > 4 && place >= 1 && place <= SCORE_TABLE_SIZE)
    {
        world->ShowPopup(POPUP_CHALLENGE_SCORES, true);
        world->ShowInitialsPopup(SCORE_TABLE_CHALLENGE, place, true);
    }
}

// The hot seat.

void CHotSeatResults::Activate(bool bActive)
{
    CGameActionLayer::Activate(bActive);
    CKWBWorld* world = GetKWBWorld();
    m_logic = world ? dynamic_cast<CHotSeatLogic*>(world->GetGameLogic()) : nullptr;
    if (!m_logic)
        return;
    m_nextRoundShown = m_logic->GetGameNumber() < HOT_SEAT_GAMES;
    for (int32_t game = 1; game <= HOT_SEAT_GAMES; game++)
    {
        const double result = m_logic->GetGameResult(game);
        std::string& contestant = game % 2 != 0 ? m_player1Texts[game - 1] : m_player2Texts[game - 1];
        std::string& banker = game % 2 != 0 ? m_player2Texts[game - 1] : m_player1Texts[game - 1];
        contestant = result == -1.0 ? std::string() : MoneyWithCents(result);
        banker = result == -1.0 ? std::string() : MoneyWithCents(m_logic->GetBestOfferOfGame(game));
    }
    m_player1TotalText = MoneyWithCents(m_logic->GetPlayerTotal(1));
    m_player2TotalText = MoneyWithCents(m_logic->GetPlayerTotal(2));
}

void CHotSeatResults::Tick(float)
{
    if (!m_logic || m_leadCueChecked || !m_logic->IsVoiceCueDone())
        return;
    m_leadCueChecked = true;
    const int32_t game = m_logic->GetGameNumber();
    if (game != 2 && game != 4)
        return;
    const double player1 = m_logic->GetPlayerTotal(1);
    const double player2 = m_logic->GetPlayerTotal(2);
    if (player1 > player2)
        m_logic->PlayCue("Hot_seat_lead_p1");
    else if (player2 > player1)
        m_logic->PlayCue("Hot_seat_lead_p2");
}

void CHotSeatResults::PressNextRound()
{
    CKWBWorld* world = GetKWBWorld();
    if (!world || !m_logic || m_logic->GetGameNumber() >= HOT_SEAT_GAMES)
        return;
    world->CloseShellBackground();
    m_logic->SetGameNumber(m_logic->GetGameNumber() + 1);
    m_logic->BeginGame();
    RequestDestroy();
}

void CHotSeatResults::PressQuit()
{
    CKWBWorld* world = GetKWBWorld();
    if (!world)
        return;
    world->EndGame(new CMainScreen(0)); // closes this screen with every other layer
    m_logic = nullptr;
}
