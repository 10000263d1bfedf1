/*
 * Keeps one end watch per movie box, keyed by the box pointer and tied to the movie last seen in
 * it. Update feeds the watches, and IsDone trusts one only while its movie is still the one in the
 * box.
 */
#include "screens/BoardMovies.h"

#include "media/MovieBase.h"
#include "ui/UIMovie.h"

CBoardMovieWatches::Entry* CBoardMovieWatches::Find(const CUIMovie* box)
{
    for (Entry& entry : m_entries)
        if (entry.box == box)
            return &entry;
    return nullptr;
}

const CBoardMovieWatches::Entry* CBoardMovieWatches::Find(const CUIMovie* box) const
{
    for (const Entry& entry : m_entries)
        if (entry.box == box)
            return &entry;
    return nullptr;
}

void CBoardMovieWatches::Update(CUIMovie* box)
{
    if (!box)
        return;
    Entry* entry = Find(box);
    if (!entry)
    {
        m_entries.push_back({box, nullptr, CMovieEndWatch()});
        entry = &m_entries.back();
    }
    CMovieBase* movie = box->GetMovie();
    // A new entry starts with a null movie, so its first movie takes this path as well.
    if (movie != entry->movie)
    {
        entry->movie = movie;
        entry->watch.Reset();
    }
    if (movie)
        entry->watch.Update(*movie);
}

void CBoardMovieWatches::Reset(CUIMovie* box)
{
    if (Entry* entry = Find(box))
    {
        entry->movie = box->GetMovie();
        entry->watch.Reset();
    }
}

bool CBoardMovieWatches::IsDone(const CUIMovie* box) const
{
    CMovieBase* movie = box ? box->GetMovie() : nullptr;
    if (!movie)
        return true;
    const Entry* entry = Find(box);
    if (entry && entry->movie == movie)
        return entry->watch.HasEnded(*movie);
    // The box is unwatched or its movie changed since the last Update, so the movie itself is
    // asked.
    return movie->IsFinished(0);
}
