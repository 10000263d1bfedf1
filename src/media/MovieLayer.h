// CMovieLayer, first form: the full-screen movie layer of the game. It keeps the set of movies it was
// asked to play, layered or as a list, with the same stop, pause and hold-at-end rules as the full
// layer; no decoder stands behind a movie yet, so each one reaches its end at the layer's next
// unpaused tick.
#pragma once

#include "app/GameObject.h"

#include <cstdint>
#include <string>
#include <vector>

// Options of PlayMovies and PlayMovieList.
constexpr uint32_t MOVIE_FROM_CACHE = 0x1; // play from the world's movie file cache

class CMovieFileCache;

class CMovieLayer : public CGameActionLayer
{
public:
    struct Movie
    {
        std::string m_path;
        bool m_finished = false;
    };

    CMovieLayer() = default;
    ~CMovieLayer() override;

    void Tick(float seconds) override;
    void RequestDestroy() override;

    // Stops what played and plays up to three movies layered; false without a first path.
    bool PlayMovies(const char* path1, const char* path2, const char* path3, uint32_t options);
    // Stops what played and plays the list; false when any path is empty.
    bool PlayMovieList(const std::vector<std::string>& paths, uint32_t options);
    // True while any movie has not finished.
    bool IsPlaying() const;
    void StopMovies();
    void SetPaused(bool paused) { m_paused = paused; }
    bool IsPaused() const { return m_paused; }
    // True when the first movie has reached its end.
    bool IsFirstMovieAtEnd() const;
    // Reopens the first movie with another file and starts it again.
    bool RestartFirstMovie(const char* path);

    const std::vector<Movie>& GetMovies() const { return m_movies; }
    // The cache that cached playback reads from (the world's); none plays cached movies as streamed.
    void SetMovieFileCache(CMovieFileCache* cache) { m_cache = cache; }
    uint32_t GetOptions() const { return m_options; }

    bool m_keepFinished = false; // hold at end: finished movies stay on screen

private:
    void PreloadFromCache(const char* path) const;

    std::vector<Movie> m_movies;
    CMovieFileCache* m_cache = nullptr;
    uint32_t m_options = 0;
    bool m_paused = false;
};
