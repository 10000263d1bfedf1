/*
 * Loads whole files in the background and hands them out once complete. Preload builds an entry
 * whose constructor opens and measures the file, allocates the buffer and queues a read; the
 * reader thread fills the buffer and publishes the outcome through Finish. Acquire checks that
 * outcome, waiting if it is still pending, and drops an entry whose read failed. The map finds
 * entries by name and the list orders them by use; between calls an entry is in both or in
 * neither.
 */
#include "media/MovieFileCache.h"

#include "core/Log.h"
#include "core/StringUtils.h"
#include "platform/win32/Files.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <strings.h>
#include <thread>

namespace
{

constexpr uintptr_t MOVIE_BUFFER_ALIGNMENT = 64;

// Not owned: SetMovieFileCache only stores the pointer, and the destructor of that cache clears
// it.
CMovieFileCache* g_movieFileCache = nullptr;
std::atomic<MovieFileReadHook> g_readHook{nullptr};

} // namespace

// One whole-file read, shared by the entry that started it and the reader thread until it is done.
struct CMovieFileRead
{
    enum class Result
    {
        Pending,
        Done,  // bytesRead bytes arrived, then the file ended or the size was reached
        Error, // error holds the errno
    };

    std::string path;
    platform::File file;
    std::shared_ptr<uint8_t[]> buffer; // keeps the bytes alive while the read writes them
    uint8_t* data = nullptr;
    uint32_t size = 0;
    std::atomic<bool> cancelled{false}; // the entry went away before the read began

    std::mutex mutex;
    std::condition_variable finished;
    // Guarded by mutex together with the two fields below; once it leaves Pending the three no
    // longer change.
    Result result = Result::Pending;
    uint32_t bytesRead = 0;
    int error = 0;

    void Finish(Result how, uint32_t got, int errorCode)
    {
        std::lock_guard<std::mutex> lock(mutex);
        result = how;
        bytesRead = got;
        error = errorCode;
        finished.notify_all();
    }
};

// The cache's reader: one thread that performs the queued reads in order.
class CMovieFileCache::CReader
{
public:
    CReader() : m_thread([this] { Run(); }) {}

    // Run still empties the queue after m_stopping is set, and the cancelled reads finish at once
    // with ECANCELED, so the join waits only for a read in progress.
    ~CReader()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            // Reads that have not begun belong to entries nobody can have acquired yet.
            for (const std::shared_ptr<CMovieFileRead>& read : m_queue)
                read->cancelled = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void Queue(std::shared_ptr<CMovieFileRead> read)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(read));
        }
        m_wake.notify_all();
    }

private:
    void Run()
    {
        for (;;)
        {
            std::shared_ptr<CMovieFileRead> read;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                read = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs outside the lock, so that Queue on the main thread does not block behind a slow
            // read.
            Perform(*read);
        }
    }

    static void Perform(CMovieFileRead& read)
    {
        if (read.cancelled)
        {
            read.Finish(CMovieFileRead::Result::Error, 0, ECANCELED);
            return;
        }
        if (MovieFileReadHook hook = g_readHook.load())
            hook(read.path);
        uint32_t got = 0;
        // Cleared first so that a stale value is not reported; a failure that leaves it at 0
        // becomes EIO.
        errno = 0;
        if (!read.file.Read(read.data, read.size, &got))
        {
            const int error = errno != 0 ? errno : EIO;
            read.Finish(CMovieFileRead::Result::Error, got, error);
            return;
        }
        read.Finish(CMovieFileRead::Result::Done, got, 0);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<CMovieFileRead>> m_queue;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the fields above exist
};

// Entries.

CMovieFileCacheEntry::CMovieFileCacheEntry(CMovieFileCache& cache, const char* path)
    : m_name(path ? path : "")
{
    // Each early return below leaves m_read and m_data null and m_size 0: IsReady then says false
    // without waiting, and Acquire removes the entry.
    auto read = std::make_shared<CMovieFileRead>();
    read->path = m_name;
    if (!read->file.OpenRead(m_name.c_str()))
        return; // size 0, no data
    const int64_t fileSize = read->file.GetSize();
    // Sizes are 32-bit; a file that does not fit is treated as one that cannot be allocated.
    if (fileSize <= 0 || uint64_t(fileSize) > UINT32_MAX - MOVIE_BUFFER_ALIGNMENT)
        return;
    m_size = uint32_t(fileSize);

    // Reaching the next aligned address skips at most 63 bytes, hence the extra 63; the size limit
    // above keeps the sum within 32 bits.
    uint8_t* raw = new (std::nothrow) uint8_t[m_size + MOVIE_BUFFER_ALIGNMENT - 1];
    if (!raw)
    {
        m_size = 0;
        return;
    }
    m_rawBuffer.reset(raw);
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    // An address of 0x1010 leaves 16, so the data starts 48 bytes on, at 0x1040; an aligned
    // address leaves 0, and the outer modulo turns 64 into 0.
    m_data = raw + ((MOVIE_BUFFER_ALIGNMENT - address % MOVIE_BUFFER_ALIGNMENT) % MOVIE_BUFFER_ALIGNMENT);

    // Filled in before Queue, since the reader may start on it at once.
    read->buffer = m_rawBuffer;
    read->data = m_data;
    read->size = m_size;
    m_read = read;
    if (!cache.m_reader)
        cache.m_reader = std::make_unique<CMovieFileCache::CReader>();
    cache.m_reader->Queue(std::move(read));
}

CMovieFileCacheEntry::~CMovieFileCacheEntry()
{
    CloseFile();
}

// m_size is kept, because Acquire must take from m_totalBytes the same amount that Preload added.
void CMovieFileCacheEntry::FreeData()
{
    m_data = nullptr;
    m_rawBuffer.reset();
}

void CMovieFileCacheEntry::CloseFile()
{
    if (m_read)
        m_read->cancelled = true; // a read not yet begun is skipped; one running finishes on its own
    m_read.reset();
}

void CMovieFileCacheEntry::Release()
{
    if (--m_refCount <= 0)
        delete this;
}

// Needs m_read set and finished. The result is read without the lock, as both callers have already
// seen it leave Pending under the mutex. A failure nulls m_data, which is how Acquire tells it
// from a read still pending.
bool CMovieFileCacheEntry::TakeFinishedRead()
{
    const CMovieFileRead::Result result = m_read->result;
    const uint32_t got = m_read->bytesRead;
    const int error = m_read->error;
    if (result == CMovieFileRead::Result::Error)
    {
        DebugPrintf("Random error %d in reading a file.\n", error);
        FreeData();
        CloseFile();
        return false;
    }
    if (got < m_size)
    {
        if (got == 0)
            DebugPrintf("Tried to read %d bytes, ran into an EOF.\n", int32_t(m_size));
        else
            DebugPrintf("Tried to read %d bytes, ran into an EOF after %d bytes.\n", int32_t(m_size),
                        int32_t(got));
        FreeData();
        CloseFile();
        return false;
    }
    CloseFile();
    return true;
}

bool CMovieFileCacheEntry::IsReady()
{
    if (!m_read)
        return m_data != nullptr;
    {
        std::lock_guard<std::mutex> lock(m_read->mutex);
        if (m_read->result == CMovieFileRead::Result::Pending)
            return false;
    }
    // The lock must be gone by now: TakeFinishedRead drops m_read, and the mutex lives inside it.
    return TakeFinishedRead() && m_data != nullptr;
}

void CMovieFileCacheEntry::WaitForRead()
{
    if (!m_read)
        return;
    {
        std::unique_lock<std::mutex> lock(m_read->mutex);
        m_read->finished.wait(lock, [this] { return m_read->result != CMovieFileRead::Result::Pending; });
        if (m_read->result == CMovieFileRead::Result::Done && m_read->bytesRead == m_size)
            return; // complete; the next poll closes it
    }
    TakeFinishedRead();
}

// The cache.

size_t CMovieFileCache::NoCaseHash::operator()(const std::string& key) const
{
    // Must agree with NoCaseEqual: names that differ only in letter case have to hash alike, or
    // one file could get two entries.
    return HashStringNoCase(key.c_str());
}

bool CMovieFileCache::NoCaseEqual::operator()(const std::string& a, const std::string& b) const
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

CMovieFileCache::CMovieFileCache() = default;

CMovieFileCache::~CMovieFileCache()
{
    m_entries.clear();
    std::list<CMovieFileCacheEntry*> entries;
    entries.swap(m_lru);
    for (CMovieFileCacheEntry* entry : entries)
    {
        // A held entry outlives the list, so it must not go on claiming a node in it.
        entry->m_inLru = false;
        entry->Release();
    }
    m_reader.reset();
    if (g_movieFileCache == this)
        g_movieFileCache = nullptr;
}

void CMovieFileCache::Unlink(CMovieFileCacheEntry* entry)
{
    if (entry->m_inLru)
    {
        m_lru.erase(entry->m_lruNode);
        entry->m_inLru = false;
    }
}

void CMovieFileCache::PushFront(CMovieFileCacheEntry* entry)
{
    Unlink(entry);
    m_lru.push_front(entry);
    entry->m_lruNode = m_lru.begin();
    entry->m_inLru = true;
}

bool CMovieFileCache::Contains(const char* path) const
{
    return path && m_entries.count(path) != 0;
}

void CMovieFileCache::Preload(const char* path)
{
    if (!path || m_entries.count(path) != 0)
        return;
    auto* entry = new CMovieFileCacheEntry(*this, path);
    entry->m_refCount = 1;
    m_entries.emplace(entry->m_name, entry);
    PushFront(entry);
    m_totalBytes += entry->m_size;
    // Trim starts at the old end of the list, but it can evict the new entry too if dropping older
    // ones is not enough.
    if (m_totalBytes > m_budget)
        Trim();
}

CMovieFileCacheEntry* CMovieFileCache::Acquire(const char* path)
{
    if (!path)
        return nullptr;
    auto found = m_entries.find(path);
    if (found == m_entries.end())
    {
        Preload(path);
        // Looked up again rather than assumed present, since Preload's Trim may have evicted it
        // already.
        found = m_entries.find(path);
        if (found == m_entries.end())
            return nullptr;
    }
    CMovieFileCacheEntry* entry = found->second;
    if (!entry)
        return nullptr;
    Unlink(entry);

    bool bGood = entry->IsReady() && entry->m_data;
    // Not ready but with data means the read is still pending; a failed read has lost its data.
    if (!bGood && entry->m_data)
    {
        entry->WaitForRead();
        bGood = entry->m_data != nullptr;
    }
    if (bGood)
    {
        entry->m_refCount++;
        PushFront(entry);
        return entry;
    }
    m_entries.erase(found);
    m_totalBytes -= entry->m_size;
    // Last, as dropping the cache's reference can delete the entry.
    entry->Release();
    return nullptr;
}

// Walks from the least recently used end and moves held entries to the front, until the total fits
// or the walk meets its first entry again. With a budget of 100 and, from the back, A held with
// 60, B unheld with 50 and C with 30, the total is 140: A moves to the front, B is evicted, and 90
// fits.
void CMovieFileCache::Trim()
{
    if (m_lru.empty())
        return;
    CMovieFileCacheEntry* stopMark = m_lru.back();
    int32_t visited = 0;
    while (m_totalBytes > m_budget && !m_lru.empty())
    {
        CMovieFileCacheEntry* entry = m_lru.back();
        if (visited > 0 && entry == stopMark)
            break; // every entry left is held
        visited++;
        Unlink(entry);
        if (entry->m_refCount > 1)
        {
            PushFront(entry);
            continue;
        }
        m_totalBytes -= entry->m_size;
        // An evicted mark could not be met again, so the new last entry becomes the mark and the
        // round starts over.
        if (entry == stopMark)
        {
            stopMark = m_lru.empty() ? nullptr : m_lru.back();
            visited = 0;
        }
        // Must precede Release, which deletes the entry and the name used as the key here.
        m_entries.erase(entry->m_name);
        entry->Release();
    }
}

CMovieFileCache* GetMovieFileCache()
{
    return g_movieFileCache;
}

void SetMovieFileCache(CMovieFileCache* cache)
{
    g_movieFileCache = cache;
}

void SetMovieFileReadHook(MovieFileReadHook hook)
{
    g_readHook = hook;
}
