/*
 * Tracks whether a movie element is done: SetMovie resets the state, and the first unpaused Tick
 * ends a movie that does not loop.
 */
#include "screens/UIMovie.h"

void CUIMovie::SetMovie(const char* path, bool bLoop)
{
    m_path = path ? path : "";
    m_loop = bLoop;
    m_finished = false;
}

void CUIMovie::ShowLastFrame()
{
    if (HasMovie())
        m_finished = true;
}

void CUIMovie::Tick(float)
{
    if (HasMovie() && !m_paused && !m_loop)
        m_finished = true;
}

bool IsMovieElementDone(const CUIMovie* element)
{
    if (!element)
        return false;
    // An element without a movie counts as done.
    return !element->HasMovie() || element->IsFinished();
}
