// CMovieFileCache, first form: the world's cache of whole movie files, keyed by path without regard
// to case. It remembers which files were asked for, in order, within a byte budget; the reads and the
// eviction of unheld files come with the cache's full build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t MOVIE_CACHE_DEFAULT_BUDGET = 0x4000000; // 64 MiB
constexpr uint32_t MOVIE_CACHE_GAME_BUDGET = 0x8000000;    // 128 MiB, set by the game's world

class CMovieFileCache
{
public:
    // Makes sure the file is in the cache or being read; a path already known is left alone.
    void Preload(const char* path);
    bool Contains(const char* path) const;
    const std::vector<std::string>& GetPaths() const { return m_paths; }

    void SetBudget(uint32_t budget) { m_budget = budget; }
    uint32_t GetBudget() const { return m_budget; }
    // Evicts what is not held until the cache fits its budget (nothing is held or read yet).
    void Trim() {}

private:
    std::vector<std::string> m_paths; // in the order they were first asked for
    uint32_t m_budget = MOVIE_CACHE_DEFAULT_BUDGET;
};
