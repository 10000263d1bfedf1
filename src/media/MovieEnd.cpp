/*
 * Lets a movie without frames count as over: Update latches a flag, which HasEnded combines with
 * the movie's own finish.
 */
#include "media/MovieEnd.h"

#include "core/Log.h"
#include "media/MovieBase.h"

void CMovieEndWatch::Update(CMovieBase& movie)
{
    if (movie.GetFrameCount() != 0)
    {
        m_unopenedEnded = false; // reopened since
        return;
    }
    // While paused nothing is latched, so the count waits.
    if (m_unopenedEnded || movie.IsPaused())
        return;
    DebugPrintf("Movie %s did not open: counted as finished\n", movie.GetName().c_str());
    m_unopenedEnded = true;
}

bool CMovieEndWatch::HasEnded(CMovieBase& movie) const
{
    return movie.IsFinished(0) || m_unopenedEnded;
}
