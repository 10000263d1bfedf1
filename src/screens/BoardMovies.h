// The movie boxes of the in-game boards. A box's movie counts as done once it has run out, or once it
// has been updated unpaused without having opened (CMovieEndWatch), so a file that is missing holds
// neither the board's input nor the logic. A box the mesh does not have counts as done as well.
#pragma once

#include "media/MovieEnd.h"

#include <vector>

class CMovieBase;
class CUIMovie;

class CBoardMovieWatches
{
public:
    // After the interface's update: each box's watch looks at the movie the box holds now.
    void Update(CUIMovie* box);
    // The box has just been given a new file: what was counted belongs to the old one.
    void Reset(CUIMovie* box);
    // True for no box, a box without a movie, or one whose movie has ended or did not open.
    bool IsDone(const CUIMovie* box) const;
    void Clear() { m_entries.clear(); }

private:
    struct Entry
    {
        const CUIMovie* box;
        const CMovieBase* movie;
        CMovieEndWatch watch;
    };
    Entry* Find(const CUIMovie* box);
    const Entry* Find(const CUIMovie* box) const;

    std::vector<Entry> m_entries;
};
