/*
 * Plays a stack of movies, the first at the bottom, and owns them as raw pointers. PlayMovies and
 * PlayMovieList stop what was playing, get each movie from OpenMovie and start the stack in
 * StartMovies; Tick then updates it from the top down, and Render draws it from the bottom up.
 * Movies can be opened ahead of time: PrepareMovies lists them, OpenPreparedMovies opens a few per
 * call, and OpenMovie hands them over when they are played. A movie belongs either to m_movies or
 * to m_prepared, and StopMovies and DropPreparedMovies delete what each still holds.
 */
#include "media/MovieLayer.h"

#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "core/Log.h"
#include "core/Profiler.h"
#include "media/MovieBase.h"
#include "media/MovieEnd.h"
#include "media/MovieFileCache.h"
#include "render/SceneDrawContext.h"

namespace
{

constexpr uint32_t OPAQUE_BLACK = 0xFF000000;
constexpr uint16_t MOVIE_PROFILE_MASK = 2;

// Replaces the built-in movie classes when set. The layer frees its results with delete, so the
// factory must return objects made with new.
CMovieLayer::MovieFactory g_movieFactory = nullptr;

CMovieBase* CreateMovie(bool fromCache)
{
    if (g_movieFactory)
        return g_movieFactory(fromCache);
    if (fromCache)
        return new QZCachedBinkMovie();
    return new QZBinkMovie();
}

// Reads the file now if it was not read yet, and marks it recently used.
void TouchCachedFile(const char* path)
{
    CMovieFileCache* cache = GetMovieFileCache();
    if (!cache || !path)
        return;
    if (CMovieFileCacheEntry* entry = cache->Acquire(path))
        entry->Release();
}

} // namespace

void CMovieLayer::SetMovieFactory(MovieFactory factory)
{
    g_movieFactory = factory;
}

CMovieLayer::CMovieLayer() = default;

CMovieLayer::~CMovieLayer()
{
    StopMovies();
    DropPreparedMovies();
}

void CMovieLayer::Activate(bool bActive)
{
    CUIActionLayer::Activate(bActive);
    m_clearScreen = true;
}

// Falls back to the movie's own state while it has no watch.
bool CMovieLayer::HasEnded(size_t index) const
{
    return index < m_endWatches.size() ? m_endWatches[index].HasEnded(*m_movies[index]) : m_movies[index]->IsFinished(0);
}

// Called right after the movie's Update. The resize keeps one watch per movie, and an added watch
// starts with nothing counted.
void CMovieLayer::CountUnopened(size_t index)
{
    m_endWatches.resize(m_movies.size());
    m_endWatches[index].Update(*m_movies[index]);
}

void CMovieLayer::Tick(float seconds)
{
    CUIActionLayer::Tick(seconds);
    bool bAllFinished = true;
    // Top first: a movie wholly under an opaque one above it is covered.
    m_covers.clear();
    // The test comes before the decrement, so the unsigned index ends after 0 without wrapping.
    for (size_t i = m_movies.size(); i-- > 0;)
    {
        auto* bink = dynamic_cast<QZBinkMovie*>(m_movies[i]);
        CMovieArea anyFrame, everyFrame;
        const bool bHasArea = bink && bink->GetDrawnAreas(anyFrame, everyFrame);
        if (bink)
        {
            // One cover must contain the whole area; two that hide it only between them do not
            // count. SetCovered runs before Update, so the update sees this tick's answer.
            bool bCovered = false;
            for (const CMovieArea& cover : m_covers)
                bCovered = bCovered || (bHasArea && cover.Contains(anyFrame));
            bink->SetCovered(bCovered);
        }
        GetProfiler().BeginSection("Movie::Tick", MOVIE_PROFILE_MASK);
        m_movies[i]->Update(seconds);
        GetProfiler().EndSection("Movie::Tick", MOVIE_PROFILE_MASK);
        CountUnopened(i);
        if (!HasEnded(i))
            bAllFinished = false;
        // A covered movie is not added, as the cover that hides it is already in the list.
        if (bHasArea && bink->IsOpaqueOnShow() && !bink->IsCovered())
            m_covers.push_back(everyFrame);
    }
    // An empty stack leaves bAllFinished true, hence the first test. StopMovies waits until after
    // the loop because it empties the vector being walked.
    if (!m_movies.empty() && bAllFinished && !m_keepFinished)
        StopMovies();
}

void CMovieLayer::RequestDestroy()
{
    // Frees the movies already at the request; the destructor's same two calls then find both
    // lists empty.
    StopMovies();
    DropPreparedMovies();
    CUIActionLayer::RequestDestroy();
}

void CMovieLayer::Render(CSceneDrawContext* context, bool& backBufferLocked)
{
    if (m_clearScreen && context)
        context->Clear(false, true, OPAQUE_BLACK);
    bool bFirstDrawn = false;
    for (size_t i = 0; i < m_movies.size(); i++)
    {
        const bool bDrawn = m_movies[i]->Render(context, &backBufferLocked, nullptr);
        if (i == 0)
            bFirstDrawn = bDrawn;
    }
    if (!bFirstDrawn && m_opaqueBottom && !m_clearScreen && context)
        context->Clear(false, true, OPAQUE_BLACK);
}

void CMovieLayer::HandleInput(CInputEvent& event)
{
    if ((event.m_flags & INPUT_FLAG_CONSUMED) || (event.m_owner && event.m_owner->m_handled))
        return;
    CUIActionLayer::HandleInput(event);
}

bool CMovieLayer::PlayMovies(const char* path1, const char* path2, const char* path3, bool loop, bool flag,
                             bool fromCache, bool forceTexture, bool shareTimer)
{
    StopMovies();
    m_flag = flag;
    if (!path1)
        return false;
    m_opaqueBottom = true;
    const char* paths[] = {path1, path2, path3};
    if (fromCache)
    {
        for (const char* path : paths)
            TouchCachedFile(path);
    }
    // Layered movies always draw through textures.
    const bool textureMode = forceTexture || path2 || path3;
    for (const char* path : paths)
    {
        if (!path)
            continue;
        // The result is not used here: a movie that failed to open keeps its place in the stack,
        // and its watch ends it at the first unpaused tick.
        bool bOpened = false;
        m_movies.push_back(OpenMovie(path, fromCache, textureMode, bOpened));
    }
    return StartMovies(loop, shareTimer);
}

bool CMovieLayer::PlayMovieList(std::vector<std::string> paths, bool loop, bool flag, bool fromCache,
                                bool forceTexture, bool shareTimer)
{
    StopMovies();
    m_flag = flag;
    for (const std::string& path : paths)
    {
        // Checked before anything is opened, but after StopMovies, so a refused list leaves the
        // layer with no movies.
        if (path.empty())
            return false;
    }
    m_opaqueBottom = true;
    // A list of one path also gets texture mode, unlike PlayMovies with only path1.
    const bool textureMode = forceTexture || !paths.empty();
    if (fromCache)
    {
        for (const std::string& path : paths)
            TouchCachedFile(path.c_str());
    }
    for (const std::string& path : paths)
    {
        bool bOpened = false;
        CMovieBase* movie = OpenMovie(path, fromCache, textureMode, bOpened);
        // Unlike in PlayMovies, a movie that failed to open is left out, so the stack can end up
        // empty and the call still returns true.
        if (bOpened)
            m_movies.push_back(movie);
        else
            delete movie;
    }
    return StartMovies(loop, shareTimer);
}

bool CMovieLayer::StartMovies(bool loop, bool shareTimer)
{
    m_endWatches.assign(m_movies.size(), CMovieEndWatch());
    if (shareTimer && m_movies.size() > 1)
    {
        // The clock is the last movie's that opened: a movie that did not open never runs its
        // clock, and movies waiting on it would never end.
        size_t owner = m_movies.size() - 1;
        // With frame counts 100, 0 and 0 the owner goes from 2 to 0, and movies 2 and 1 take the
        // clock of movie 0. If none opened, it also stops at 0.
        while (owner > 0 && m_movies[owner]->GetFrameCount() == 0)
            --owner;
        CBaseMovieTimer* clock = m_movies[owner]->GetTimer();
        for (size_t i = m_movies.size(); i-- > 0;)
            if (i != owner)
                m_movies[i]->SetTimer(clock, false);
    }
    if (!m_movies.empty())
    {
        if (auto* bottom = dynamic_cast<QZBinkMovie*>(m_movies.front()))
            m_opaqueBottom = !bottom->HasAlpha();
    }
    // Started only after the clocks are shared.
    for (CMovieBase* movie : m_movies)
        movie->Play(loop);
    return true;
}

// A movie that did not open still counts as playing until a tick has updated it unpaused.
bool CMovieLayer::IsPlaying() const
{
    for (size_t i = 0; i < m_movies.size(); i++)
    {
        if (!HasEnded(i))
            return true;
    }
    return false;
}

// Reaches only the movies in the stack now; the layer keeps no paused state for those started
// later.
void CMovieLayer::SetPaused(bool paused)
{
    for (CMovieBase* movie : m_movies)
        movie->SetPaused(paused);
}

void CMovieLayer::StopMovies()
{
    // A deleted movie gives its own texture back to the rasterizer; the flush then returns the
    // movie textures' memory held by the cache at once.
    bool bDeleted = false;
    for (CMovieBase*& movie : m_movies)
    {
        movie->Stop();
        delete movie;
        movie = nullptr;
        bDeleted = true;
    }
    // Skipped when nothing was deleted, so that stopping an empty layer does not flush the texture
    // cache.
    if (bDeleted)
    {
        CGameWorld* world = GetGameWorld();
        CSceneDrawContext* context = world ? world->GetSceneDrawContext() : nullptr;
        if (CRasterizerInterface* rasterizer = context ? context->GetDefaultRasterizer() : nullptr)
            rasterizer->FlushTextureCache();
    }
    m_movies = std::vector<CMovieBase*>();
    m_endWatches.clear();
}

// Returns a movie the caller owns, even when opened is false. A matching prepared movie is used up
// by the call, so a path played twice needs two prepared ones; a prepared open that failed is
// passed on as failed and not tried again.
CMovieBase* CMovieLayer::OpenMovie(const std::string& path, bool fromCache, bool textureMode, bool& opened)
{
    for (size_t i = 0; i < m_prepared.size(); i++)
    {
        PreparedMovie& prepared = m_prepared[i];
        if (!prepared.IsFor(path, fromCache, textureMode))
            continue;
        if (!prepared.opened)
        {
            // Not reached yet: opened now like any other.
            m_prepared.erase(m_prepared.begin() + ptrdiff_t(i));
            break;
        }
        // Both values are copied out before the erase, which invalidates the reference. Leaving
        // the entry in place would let DropPreparedMovies delete a movie that is playing.
        CMovieBase* movie = prepared.movie;
        opened = prepared.openedOk;
        m_prepared.erase(m_prepared.begin() + ptrdiff_t(i));
        return movie;
    }
    CMovieBase* movie = CreateMovie(fromCache);
    opened = movie->Open(path.c_str(), textureMode);
    return movie;
}

// Replaces the prepared list but keeps what matches. With A and B prepared and B and C wanted, B
// moves over with its open movie, C is added unopened and A is dropped.
void CMovieLayer::PrepareMovies(const std::vector<std::string>& paths, bool fromCache, bool textureMode)
{
    std::vector<PreparedMovie> kept;
    kept.reserve(paths.size());
    for (const std::string& path : paths)
    {
        if (path.empty())
            continue;
        PreparedMovie wanted;
        wanted.path = path;
        wanted.fromCache = fromCache;
        wanted.textureMode = textureMode;
        for (size_t i = 0; i < m_prepared.size(); i++)
        {
            const PreparedMovie& old = m_prepared[i];
            if (old.IsFor(path, fromCache, textureMode))
            {
                // Copying the entry and erasing the old one hands the movie pointer over, so that
                // only one list owns it.
                wanted = old;
                m_prepared.erase(m_prepared.begin() + ptrdiff_t(i));
                break;
            }
        }
        kept.push_back(wanted);
    }
    // The files are read meanwhile, so that the opens do not wait for them.
    if (CMovieFileCache* cache = fromCache ? GetMovieFileCache() : nullptr)
        for (const PreparedMovie& prepared : kept)
            if (!prepared.opened)
                cache->Preload(prepared.path.c_str());
    // Only entries no longer wanted are left in m_prepared here.
    DropPreparedMovies();
    m_prepared = std::move(kept);
}

// Opens at most count movies and returns whether some remain. With three unopened and a count of
// 2, the third finds count at 0 and the result is true; a count of 0 only asks.
bool CMovieLayer::OpenPreparedMovies(size_t count)
{
    bool bLeft = false;
    for (PreparedMovie& prepared : m_prepared)
    {
        if (prepared.opened)
            continue;
        if (count == 0)
        {
            bLeft = true;
            break;
        }
        prepared.movie = CreateMovie(prepared.fromCache);
        prepared.openedOk = prepared.movie->Open(prepared.path.c_str(), prepared.textureMode);
        // Set after a failed open too, so that later calls do not try it again or report it as
        // left.
        prepared.opened = true;
        if (auto* bink = dynamic_cast<QZBinkMovie*>(prepared.movie); bink && prepared.openedOk)
            bink->ReadyTexture();
        --count;
    }
    return bLeft;
}

void CMovieLayer::DropPreparedMovies()
{
    for (PreparedMovie& prepared : m_prepared)
    {
        // Entries not yet opened have no movie.
        if (!prepared.movie)
            continue;
        prepared.movie->Stop();
        delete prepared.movie;
        prepared.movie = nullptr;
    }
    m_prepared.clear();
}
