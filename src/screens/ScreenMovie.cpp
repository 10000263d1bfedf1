/*
 * Keeps a movie's progress as one flag: SetMovie clears it, Tick or ShowLastFrame raises it, and
 * IsMovieElementDone reads it for whoever waits.
 */
#include "screens/ScreenMovie.h"

void CScreenMovie::SetMovie(const char* path, bool bLoop)
{
    m_path = path ? path : "";
    m_loop = bLoop;
    m_finished = false;
}

void CScreenMovie::ShowLastFrame()
{
    if (HasMovie())
        m_finished = true;
}

void CScreenMovie::Tick(float)
{
    if (HasMovie() && !m_paused && !m_loop)
        m_finished = true;
}

bool IsMovieElementDone(const CScreenMovie* element)
{
    if (!element)
        return false;
    return !element->HasMovie() || element->IsFinished();
}
