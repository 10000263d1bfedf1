#include "screens/DealBoard.h"

#include "game/KWBLogic.h"
#include "game/KWBWorld.h"

#include <cstdio>

namespace
{

CKWBLogic* GetLogic()
{
    CKWBWorld* world = GetKWBWorld();
    return world ? dynamic_cast<CKWBLogic*>(world->GetGameLogic()) : nullptr;
}

} // namespace

CDealBoard::CDealBoard(int32_t) {}

void CDealBoard::Tick(float seconds)
{
    if (m_wipeTimer > 0.0f)
        m_wipeTimer -= seconds;
    for (CScreenMovie& box : m_movieBoxes)
        box.Tick(seconds);
}

void CDealBoard::ShowHeadToHeadPanel(int32_t player, double amount)
{
    m_headToHeadPlayer = player;
    m_headToHeadAmount = amount;
    m_headToHeadGroup.SetState(1);
}

void CDealBoard::PlayMovieInBox(int32_t box, const char* file, bool bLoop)
{
    if (CScreenMovie* movie = GetMovieBox(box))
        movie->SetMovie(file, bLoop);
}

void CDealBoard::ClearMovieBox(int32_t box)
{
    if (CScreenMovie* movie = GetMovieBox(box))
        movie->SetMovie(nullptr);
}

// The movie of each phase is chosen by the board's full build; the first form shows none, so the
// logic finds the main box done at once.
void CDealBoard::PlayGirlOpenCaseMovie() {}

void CDealBoard::PlayDeliverOfferMovie() {}

void CDealBoard::PlayPhaseMovie() {}

void CDealBoard::PlayNumberedMovie(int32_t box, const char* prefix, int32_t caseNumber, const char* suffix)
{
    char file[512];
    snprintf(file, sizeof(file), caseNumber < 10 ? "%s_0%i_%s.bik" : "%s_%i_%s.bik", prefix ? prefix : "",
             caseNumber, suffix ? suffix : "");
    PlayMovieInBox(box, file, false);
}

void CDealBoard::HighlightCurrentCase()
{
    m_wipeTimer = DEAL_BOARD_WIPE_TIME;
}

void CDealBoard::ShowCaseValue(int32_t display, double amount)
{
    if (display < 0 || display >= VALUE_DISPLAY_COUNT)
        return;
    CValueDisplay& node = m_valueDisplays[display];
    if (amount != -1.0)
    {
        char text[MONEY_TEXT_SIZE];
        FormatMoney(text, sizeof(text), amount, false);
        node.m_text = text;
        node.m_shown = true;
        return;
    }
    CKWBLogic* logic = GetLogic();
    if (m_currentValueIndex == -1 || !logic)
    {
        node.m_shown = false;
        return;
    }
    node.m_text = logic->GetPrizeEntry(m_currentValueIndex).m_label;
    node.m_shown = true;
}

void CDealBoard::ShowLastOfferText()
{
    m_lastOfferTextShown = true;
}

void CDealBoard::ShowOffer(int32_t argument)
{
    m_offerArgument = argument;
    CKWBLogic* logic = GetLogic();
    if (!logic || logic->GetOfferCount() <= 0)
        return;
    m_offerText = logic->GetOffer(logic->GetOfferCount() - 1).m_label;
}

void CDealBoard::RefreshValueBoard()
{
    CKWBLogic* logic = GetLogic();
    for (int32_t i = 0; i < 26; i++)
        m_boardValueShown[i] =
            logic && i < static_cast<int32_t>(logic->GetValues().size()) && logic->GetValues()[i].m_inPlay;
}

void CDealBoard::SetMovieBoxesPaused(bool paused)
{
    m_movieBoxesPaused = paused;
    for (CScreenMovie& box : m_movieBoxes)
        box.SetPaused(paused);
}

CScreenMovie* CDealBoard::GetMovieBox(int32_t box)
{
    if (box < 0 || box >= MOVIE_BOX_COUNT)
        return nullptr;
    return &m_movieBoxes[box];
}
