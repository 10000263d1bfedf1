// The world's cache of whole movie files, read into 64-byte aligned buffers by a reader thread of
// the cache so that Preload never blocks, and kept, least recently used first out, within a byte
// budget. Entries are shared by reference count: the cache holds one, every movie that plays a file
// holds one more, and a held entry outlives its eviction. All calls come from the main thread; the
// reader thread touches only the read it was handed.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

constexpr uint32_t MOVIE_CACHE_DEFAULT_BUDGET = 0x4000000; // 64 MiB
constexpr uint32_t MOVIE_CACHE_GAME_BUDGET = 0x8000000;    // 128 MiB, set by the game's world

class CMovieFileCache;
struct CMovieFileRead;

// One cached file.
class CMovieFileCacheEntry
{
public:
    CMovieFileCacheEntry(const CMovieFileCacheEntry&) = delete;
    CMovieFileCacheEntry& operator=(const CMovieFileCacheEntry&) = delete;

    // Drops one reference; the last one frees the entry (a read still running finishes into a
    // buffer that lives on until it is done).
    void Release();
    // Non-blocking: whether the whole file has arrived; a finished read is closed here and its
    // failure logged.
    bool IsReady();
    // Blocks until the read has finished (the file stays open until the next poll).
    void WaitForRead();

    const std::string& GetName() const { return m_name; }
    // The file's bytes, aligned to 64; null when the file was not read.
    const uint8_t* GetData() const { return m_data; }
    uint32_t GetSize() const { return m_size; }
    int32_t GetRefCount() const { return m_refCount; }
    // True while the read has not been seen to finish.
    bool IsFileOpen() const { return m_read != nullptr; }

private:
    friend class CMovieFileCache;

    // Opens the file and hands its read to the cache's reader.
    CMovieFileCacheEntry(CMovieFileCache& cache, const char* path);
    ~CMovieFileCacheEntry();
    void FreeData();
    void CloseFile();
    // A finished read: logs its failure, frees short data, closes; true when every byte arrived.
    bool TakeFinishedRead();

    std::string m_name;
    std::shared_ptr<uint8_t[]> m_rawBuffer; // size + 63 bytes, shared with the read while it runs
    uint8_t* m_data = nullptr;
    int32_t m_refCount = 0;
    uint32_t m_size = 0;
    std::shared_ptr<CMovieFileRead> m_read; // the running read; null once closed
    std::list<CMovieFileCacheEntry*>::iterator m_lruNode;
    bool m_inLru = false;
};

class CMovieFileCache
{
public:
    CMovieFileCache();
    // Entries still held by a movie survive until it releases them.
    ~CMovieFileCache();
    CMovieFileCache(const CMovieFileCache&) = delete;
    CMovieFileCache& operator=(const CMovieFileCache&) = delete;

    // Makes sure the file is in the cache or being read; never waits for the read.
    void Preload(const char* path);
    // The entry with its read complete and one reference for the caller (give it back with
    // Release), or null when the file cannot be read; waits for a read still running.
    CMovieFileCacheEntry* Acquire(const char* path);
    // Evicts unheld entries, least recently used first, until the cache fits its budget or only
    // held entries are left.
    void Trim();

    void SetBudget(uint32_t budget) { m_budget = budget; }
    uint32_t GetBudget() const { return m_budget; }
    uint32_t GetTotalBytes() const { return m_totalBytes; }
    // Whether an entry for the path (in any letter case) is in the cache.
    bool Contains(const char* path) const;
    // The entries from the most recently used on.
    const std::list<CMovieFileCacheEntry*>& GetRecencyList() const { return m_lru; }

    class CReader;

private:
    friend class CMovieFileCacheEntry;

    struct NoCaseHash
    {
        size_t operator()(const std::string& key) const;
    };
    struct NoCaseEqual
    {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    void Unlink(CMovieFileCacheEntry* entry);
    void PushFront(CMovieFileCacheEntry* entry);

    std::unordered_map<std::string, CMovieFileCacheEntry*, NoCaseHash, NoCaseEqual> m_entries;
    std::list<CMovieFileCacheEntry*> m_lru; // most recently used first
    uint32_t m_totalBytes = 0;
    uint32_t m_budget = MOVIE_CACHE_DEFAULT_BUDGET;
    std::unique_ptr<CReader> m_reader; // started by the first read
};

// The world's cache, which cached movies and the movie layer use; null while there is none.
CMovieFileCache* GetMovieFileCache();
void SetMovieFileCache(CMovieFileCache* cache);

// Tests: called on the reader thread with the path before each read starts, so that a test can
// hold the reader. Null for none.
using MovieFileReadHook = void (*)(const std::string& path);
void SetMovieFileReadHook(MovieFileReadHook hook);
