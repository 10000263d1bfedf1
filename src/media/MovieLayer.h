// CMovieLayer: the full-screen movie layer of the game. It plays one movie or several drawn on top of
// each other (the first at the bottom), optionally kept in step by the last movie's clock, and
// reports when they have all finished. It never closes itself: finished movies are stopped and
// deleted unless the caller keeps them on screen. The movies belong to the layer, and so do the
// movies prepared ahead of a set: opened a few at a time before the set plays, so that starting a
// set of many movies opens none of them on the spot.
#pragma once

#include "media/MovieEnd.h"
#include "ui/UIActionLayer.h"

#include <cstdint>
#include <string>
#include <vector>

class CMovieBase;
struct CMovieArea;

class CMovieLayer : public CUIActionLayer
{
public:
    CMovieLayer();
    ~CMovieLayer() override;

    // Sets the clear-screen flag: the target is cleared to black before the movies draw.
    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    // Stops the movies, then closes as every UI layer does.
    void RequestDestroy() override;
    void Render(CSceneDrawContext* context, bool& backBufferLocked) override;
    void HandleInput(CInputEvent& event) override;

    // Stops what played and plays up to three movies layered (a movie that does not open stays in
    // the set); false without a first path.
    bool PlayMovies(const char* path1, const char* path2, const char* path3, bool loop, bool flag,
                    bool fromCache, bool forceTexture, bool shareTimer);
    // Stops what played and plays the list in texture mode, dropping movies that do not open; false
    // when a path is empty.
    bool PlayMovieList(std::vector<std::string> paths, bool loop, bool flag, bool fromCache,
                       bool forceTexture, bool shareTimer);
    // With shareTimer every earlier movie runs on the last movie's clock.
    bool StartMovies(bool loop, bool shareTimer);
    // True while some movie has not finished.
    bool IsPlaying() const;
    void SetPaused(bool paused);
    // Stops and deletes every movie.
    void StopMovies();

    // The paths of a set about to play, opened ahead by OpenPreparedMovies; PlayMovies and
    // PlayMovieList take the prepared movie of a path (same path, cache use and mode) instead of
    // opening it. Prepared movies of earlier calls that are not among these paths are deleted.
    void PrepareMovies(const std::vector<std::string>& paths, bool fromCache, bool textureMode);
    // Opens up to count prepared movies that are not open yet; true while some are left to open.
    bool OpenPreparedMovies(size_t count);
    // Deletes every prepared movie.
    void DropPreparedMovies();
    size_t GetPreparedCount() const { return m_prepared.size(); }

    const std::vector<CMovieBase*>& GetMovies() const { return m_movies; }

    bool m_flag = true;          // stored by PlayMovies and PlayMovieList, read by nobody
    bool m_opaqueBottom = true;  // the bottom movie has no alpha: black wherever it cannot draw
    bool m_keepFinished = false; // finished movies stay on screen instead of being deleted

    // Tests: how the layer makes its movies (null restores the movie classes).
    using MovieFactory = CMovieBase* (*)(bool fromCache);
    static void SetMovieFactory(MovieFactory factory);

private:
    struct PreparedMovie
    {
        std::string path;
        bool fromCache = false;
        bool textureMode = false;
        bool opened = false;   // Open has run
        bool openedOk = false; // and succeeded
        CMovieBase* movie = nullptr;

        bool IsFor(const std::string& wanted, bool wantedFromCache, bool wantedTextureMode) const
        {
            return path == wanted && fromCache == wantedFromCache && textureMode == wantedTextureMode;
        }
    };

    // The movie of the path opened as asked: the prepared one when there is one, else a new one.
    CMovieBase* OpenMovie(const std::string& path, bool fromCache, bool textureMode, bool& opened);
    // A movie that did not open counts as finished once it has been ticked unpaused.
    bool HasEnded(size_t index) const;
    void CountUnopened(size_t index);

    std::vector<CMovieBase*> m_movies; // drawing order, bottom first
    std::vector<CMovieEndWatch> m_endWatches;
    std::vector<PreparedMovie> m_prepared; // in the order asked for
    std::vector<CMovieArea> m_covers;      // this tick's opaque pictures, kept for their memory
};
