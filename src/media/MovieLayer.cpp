#include "media/MovieLayer.h"

#include "media/MovieFileCache.h"

CMovieLayer::~CMovieLayer() = default;

void CMovieLayer::Tick(float)
{
    if (m_movies.empty() || m_paused)
        return;
    for (Movie& movie : m_movies)
        movie.m_finished = true;
    if (!m_keepFinished)
        StopMovies();
}

void CMovieLayer::RequestDestroy()
{
    StopMovies();
    CGameActionLayer::RequestDestroy();
}

void CMovieLayer::PreloadFromCache(const char* path) const
{
    if (m_cache)
        m_cache->Preload(path);
}

bool CMovieLayer::PlayMovies(const char* path1, const char* path2, const char* path3, uint32_t options)
{
    StopMovies();
    m_options = options;
    if (!path1 || !*path1)
        return false;
    for (const char* path : {path1, path2, path3})
    {
        if (!path || !*path)
            continue;
        if (options & MOVIE_FROM_CACHE)
            PreloadFromCache(path);
        m_movies.push_back(Movie{path, false});
    }
    return true;
}

bool CMovieLayer::PlayMovieList(const std::vector<std::string>& paths, uint32_t options)
{
    StopMovies();
    m_options = options;
    for (const std::string& path : paths)
    {
        if (path.empty())
            return false;
    }
    for (const std::string& path : paths)
    {
        if (options & MOVIE_FROM_CACHE)
            PreloadFromCache(path.c_str());
        m_movies.push_back(Movie{path, false});
    }
    return true;
}

bool CMovieLayer::IsPlaying() const
{
    for (const Movie& movie : m_movies)
    {
        if (!movie.m_finished)
            return true;
    }
    return false;
}

void CMovieLayer::StopMovies()
{
    m_movies.clear();
}

bool CMovieLayer::IsFirstMovieAtEnd() const
{
    return !m_movies.empty() && m_movies[0].m_finished;
}

bool CMovieLayer::RestartFirstMovie(const char* path)
{
    if (m_movies.empty() || !path || !*path)
        return false;
    m_movies[0] = Movie{path, false};
    return true;
}
