// First form of the in-game screens' elements: an element that can be hidden through its state, and
// a movie element. No decoder stands behind a movie yet: a set movie plays until the owning layer's
// next tick (or for ever when looping), which is the length the logic waits for.
#pragma once

#include <cstdint>
#include <string>

class CScreenElement
{
public:
    virtual ~CScreenElement() = default;
    // 0 hidden, 1 normal, 2 over, 3 pressed, 5 selected.
    void SetState(int32_t state) { m_state = state; }
    int32_t GetState() const { return m_state; }
    bool IsShown() const { return m_state != 0; }

private:
    int32_t m_state = 1;
};

class CScreenMovie : public CScreenElement
{
public:
    // Replaces the movie; null or an empty path removes it.
    void SetMovie(const char* path, bool bLoop = false);
    // Jumps the movie to its last frame: it counts as finished.
    void ShowLastFrame();
    void SetPaused(bool paused) { m_paused = paused; }
    bool IsPaused() const { return m_paused; }
    // A paused or looping movie goes on; any other set movie reaches its end.
    void Tick(float seconds);
    bool HasMovie() const { return !m_path.empty(); }
    bool IsFinished() const { return m_finished; }
    const std::string& GetMoviePath() const { return m_path; }

private:
    std::string m_path;
    bool m_loop = false;
    bool m_finished = false;
    bool m_paused = false;
};

// True for an element without a movie or whose movie has finished; false for no element.
bool IsMovieElementDone(const CScreenMovie* element);
