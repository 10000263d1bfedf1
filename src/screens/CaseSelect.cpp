#include "screens/CaseSelect.h"

#include "game/KWBLogic.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"

CCaseSelect::CCaseSelect()
{
    for (bool& shown : m_caseShown)
        shown = true;
}

void CCaseSelect::Tick(float seconds)
{
    if (!m_moviesPaused)
        m_yourCaseAnimPlaying = false;
    m_movie.Tick(seconds);
}

void CCaseSelect::Activate(bool bActive)
{
    CGameActionLayer::Activate(bActive);
    if (!bActive)
        return;
    LoadCaseMovies();
    RefreshCases();
}

void CCaseSelect::RefreshCases()
{
    CKWBWorld* world = GetKWBWorld();
    CKWBLogic* logic = world ? dynamic_cast<CKWBLogic*>(world->GetGameLogic()) : nullptr;
    if (!logic)
        return;
    m_casesLeft = 0;
    for (int32_t i = 0; i < 26; i++)
    {
        const int32_t state = logic->GetCaseState(i + 1);
        m_caseShown[i] = state != CASE_OPENED;
        m_casesLeft += state == CASE_CLOSED ? 1 : 0;
    }
    if (CTVShowLogic* show = dynamic_cast<CTVShowLogic*>(logic))
        m_yourCaseLabel = show->GetOwnCase();
}

void CCaseSelect::LoadCaseMovies()
{
    CKWBWorld* world = GetKWBWorld();
    CKWBLogic* logic = world ? dynamic_cast<CKWBLogic*>(world->GetGameLogic()) : nullptr;
    m_loadedModelSet = logic ? logic->GetModelSet() : world ? world->GetModelSet() : 1;
}

void CCaseSelect::PlayYourCaseIdleOut()
{
    m_yourCaseAnimPlaying = true;
}

void CCaseSelect::SetMoviesPaused(bool paused)
{
    m_moviesPaused = paused;
    m_movie.SetPaused(paused);
}
