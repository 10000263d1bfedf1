// A movie that did not open has no frames and never finishes by itself, so whoever waits for it
// would wait for ever: the movie layer, the screens and the boards count it as finished once it has
// been updated unpaused, and say so once.
#pragma once

class CMovieBase;

struct CMovieEndWatch
{
    // Call after each update of the movie.
    void Update(CMovieBase& movie);
    // Finished, or counted as finished because it did not open.
    bool HasEnded(CMovieBase& movie) const;
    // A new movie in the same place: forget what was counted.
    void Reset() { m_unopenedEnded = false; }

    bool m_unopenedEnded = false;
};
