// The movie file cache on its reader thread: one entry per path in any case, the budget and the
// recency list, held entries, reads that are still running, short and missing files, and entries
// that outlive the cache.
#include "support/TempDir.h"

#include "media/MovieFileCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{

// Holds the reader at the start of each read until the test lets it go.
struct ReaderGate
{
    // Guards bClosed and arrived. The one condition variable serves both directions, the test
    // waiting for the reader and the reader waiting for the test, which is why the wakeups use
    // notify_all.
    std::mutex mutex;
    std::condition_variable changed;
    bool bClosed = false;
    int32_t arrived = 0;

    static ReaderGate& Get()
    {
        static ReaderGate gate;
        return gate;
    }
    // Runs as a read starts. It counts the arrival before it waits, so once WaitForArrivals
    // returns, a read is known to be in progress. The wait gives up the mutex, which lets Open and
    // WaitForArrivals take it meanwhile.
    static void Hook(const std::string&)
    {
        ReaderGate& gate = Get();
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.arrived++;
        gate.changed.notify_all();
        gate.changed.wait(lock, [&] { return !gate.bClosed; });
    }
    // Call it before the Preload to be held up: the count starts again at zero, so arrivals from
    // an earlier use do not satisfy the next wait.
    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        bClosed = true;
        arrived = 0;
        SetMovieFileReadHook(Hook);
    }
    // The hook stays installed, but with bClosed false later reads pass straight through it.
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        bClosed = false;
        changed.notify_all();
    }
    // There is no time limit, so waiting for more reads than can arrive hangs the test. With the
    // gate closed, a single reader thread gets no further than one.
    void WaitForArrivals(int32_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return arrived >= count; });
    }
};

class MovieFileCacheTest : public ::testing::Test
{
protected:
    // A failed ASSERT can leave a test early with the gate still closed. Opening it first releases
    // a reader blocked in the hook; removing the hook alone would not wake it.
    ~MovieFileCacheTest() override
    {
        ReaderGate::Get().Open();
        SetMovieFileReadHook(nullptr);
    }

    // A file of size bytes, byte i = (i * 7 + seed) & 0xFF.
    std::string WriteFile(const std::string& name, uint32_t size, uint8_t seed = 0)
    {
        return m_dir.WriteFile(name, Bytes(size, seed));
    }
    static std::string Bytes(uint32_t size, uint8_t seed)
    {
        std::string bytes(size, '\0');
        for (uint32_t i = 0; i < size; i++)
            bytes[i] = char((i * 7 + seed) & 0xFF);
        return bytes;
    }
    // The size is compared before memcmp, so a short entry is never read past its end. The seed
    // tells one file's bytes from another's.
    static bool HoldsBytes(const CMovieFileCacheEntry* entry, uint32_t size, uint8_t seed)
    {
        return entry && entry->GetData() && entry->GetSize() == size &&
               std::memcmp(entry->GetData(), Bytes(size, seed).data(), size) == 0;
    }
    // Names without their directory, most recent first. A name with no slash comes out whole,
    // since npos + 1 is 0.
    static std::vector<std::string> Order(const CMovieFileCache& cache)
    {
        std::vector<std::string> names;
        for (const CMovieFileCacheEntry* entry : cache.GetRecencyList())
            names.push_back(entry->GetName().substr(entry->GetName().rfind('/') + 1));
        return names;
    }

    test::TempDir m_dir;
};

TEST_F(MovieFileCacheTest, OneEntryForAPathInAnyCaseWithAlignedBytes)
{
    const std::string path = WriteFile("Movies/Intro.bik", 1000, 3);
    CMovieFileCache cache;
    cache.Preload(path.c_str());
    // Just the part below the temporary directory changes case.
    std::string upper = m_dir.Path() + "/MOVIES/INTRO.BIK";
    cache.Preload(upper.c_str());
    EXPECT_EQ(cache.GetRecencyList().size(), 1u);
    EXPECT_EQ(cache.GetTotalBytes(), 1000u);

    CMovieFileCacheEntry* entry = cache.Acquire(upper.c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetName(), path) << "the entry keeps the name it was preloaded under";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry->GetData()) % 64, 0u);
    EXPECT_TRUE(HoldsBytes(entry, 1000, 3));
    // One reference is the cache's own and one came from Acquire. Release gives back the second,
    // so the entry stays in the list.
    EXPECT_EQ(entry->GetRefCount(), 2);
    entry->Release();
    EXPECT_EQ(cache.GetRecencyList().size(), 1u);
}

TEST_F(MovieFileCacheTest, MissingAndEmptyFilesGiveNullAndLeaveNoEntry)
{
    const std::string empty = m_dir.WriteFile("empty.bik", "");
    CMovieFileCache cache;
    const std::string missing = m_dir / "missing.bik";
    cache.Preload(missing.c_str());
    EXPECT_TRUE(cache.Contains(missing.c_str())) << "kept until the first Acquire";
    // The missing file was preloaded above and the empty one was not, so the loop covers a failed
    // entry already in the cache and one that Acquire has to start itself.
    for (const std::string& path : {missing, empty})
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(cache.Acquire(path.c_str()), nullptr);
        EXPECT_FALSE(cache.Contains(path.c_str()));
    }
    EXPECT_TRUE(cache.GetRecencyList().empty());
    EXPECT_EQ(cache.GetTotalBytes(), 0u);
    EXPECT_EQ(cache.Acquire(nullptr), nullptr);
}

TEST_F(MovieFileCacheTest, LeastRecentlyUsedGoFirstAndAcquireMakesRecent)
{
    CMovieFileCache cache;
    // Exactly three files of 100 bytes fit, so the fourth forces one out.
    cache.SetBudget(300);
    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c"})
    {
        paths.push_back(WriteFile(name, 100));
        cache.Preload(paths.back().c_str());
    }
    EXPECT_EQ(Order(cache), (std::vector<std::string>{"c", "b", "a"}));
    cache.Acquire(paths[0].c_str())->Release(); // a becomes the most recent
    EXPECT_EQ(Order(cache), (std::vector<std::string>{"a", "c", "b"}));

    paths.push_back(WriteFile("d", 100));
    cache.Preload(paths.back().c_str());
    // With d the total reaches 400, and b goes because it is at the back. Without the Acquire
    // above, a would have gone.
    EXPECT_EQ(Order(cache), (std::vector<std::string>{"d", "a", "c"}));
    EXPECT_EQ(cache.GetTotalBytes(), 300u);
}

TEST_F(MovieFileCacheTest, AFileLargerThanTheBudgetEvictsEverythingUnheldItselfIncluded)
{
    CMovieFileCache cache;
    // held and free fit together at 200 bytes. Adding big makes 600, and since held has a
    // reference outside the cache, both others must go to get down to 100.
    cache.SetBudget(250);
    const std::string held = WriteFile("held", 100, 1);
    const std::string free = WriteFile("free", 100, 2);
    const std::string big = WriteFile("big", 400, 3);
    CMovieFileCacheEntry* entry = cache.Acquire(held.c_str());
    ASSERT_NE(entry, nullptr);
    cache.Preload(free.c_str());
    cache.Preload(big.c_str());
    EXPECT_EQ(Order(cache), std::vector<std::string>{"held"});
    EXPECT_EQ(cache.GetTotalBytes(), 100u);
    EXPECT_EQ(cache.Acquire(big.c_str()), nullptr) << "preloaded again and evicted at once";
    EXPECT_TRUE(HoldsBytes(entry, 100, 1));
    entry->Release();
}

TEST_F(MovieFileCacheTest, WithEveryEntryHeldTrimRotatesEachOnceAndEnds)
{
    CMovieFileCache cache;
    std::vector<CMovieFileCacheEntry*> held;
    for (const char* name : {"a", "b", "c"})
    {
        const std::string path = WriteFile(name, 100);
        held.push_back(cache.Acquire(path.c_str()));
        ASSERT_NE(held.back(), nullptr);
    }
    const std::vector<std::string> before = Order(cache);
    cache.SetBudget(10);
    cache.Trim();
    // From c, b, a the back entry moves to the front three times, which restores the order. Trim
    // has to stop after one pass even though 300 bytes are still over the budget of 10, or it
    // would loop forever.
    EXPECT_EQ(Order(cache), before) << "each rotated to the front once";
    EXPECT_EQ(cache.GetTotalBytes(), 300u);

    // One let go: only it leaves, the others are rotated past.
    held[1]->Release();
    // From c, b, a: a is held and goes to the front (a, c, b), b is free and leaves (a, c), then c
    // is held and goes to the front (c, a).
    cache.Trim();
    EXPECT_EQ(Order(cache), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(cache.GetTotalBytes(), 200u);
    held[0]->Release();
    held[2]->Release();
    cache.Trim();
    EXPECT_TRUE(cache.GetRecencyList().empty());
    EXPECT_EQ(cache.GetTotalBytes(), 0u);
}

TEST_F(MovieFileCacheTest, PreloadDoesNotWaitAndAcquireWaitsForTheRead)
{
    const std::string path = WriteFile("slow.bik", 4096, 9);
    CMovieFileCache cache;
    ReaderGate& gate = ReaderGate::Get();
    gate.Close();
    cache.Preload(path.c_str()); // returns with the reader held at the start of the read
    // Without this wait the checks below could run before the reader has started on the file.
    gate.WaitForArrivals(1);
    ASSERT_EQ(cache.GetRecencyList().size(), 1u);
    // A plain pointer with no reference of its own; the cache's reference keeps the entry alive
    // until Acquire adds one.
    CMovieFileCacheEntry* pending = cache.GetRecencyList().front();
    EXPECT_FALSE(pending->IsReady());
    EXPECT_TRUE(pending->IsFileOpen());

    // Acquire blocks this thread until the read ends, so another thread has to open the gate. The
    // delay makes it likely that Acquire is already waiting, but the result does not depend on it.
    std::thread opener(
        [&]
        {
            // Let Acquire start waiting; it must return complete data whenever the read ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            gate.Open();
        });
    CMovieFileCacheEntry* entry = cache.Acquire(path.c_str());
    opener.join();
    // Acquire joins the read in progress instead of making a second entry.
    ASSERT_EQ(entry, pending);
    EXPECT_TRUE(HoldsBytes(entry, 4096, 9));
    EXPECT_TRUE(entry->IsReady());
    EXPECT_FALSE(entry->IsFileOpen());
    entry->Release();
}

TEST_F(MovieFileCacheTest, AFileCutWhileItIsReadIsLoggedAndDropped)
{
    struct Case
    {
        uint32_t cutTo;
        const char* log;
    };
    for (const Case& c : {Case{600, "Tried to read 1000 bytes, ran into an EOF after 600 bytes.\n"},
                          Case{0, "Tried to read 1000 bytes, ran into an EOF.\n"}})
    {
        SCOPED_TRACE(c.cutTo);
        // Written anew for each case, since the case before cut the same file.
        const std::string path = WriteFile("cut.bik", 1000);
        CMovieFileCache cache;
        ReaderGate& gate = ReaderGate::Get();
        gate.Close();
        cache.Preload(path.c_str());
        gate.WaitForArrivals(1);
        // The reader is stopped in the hook with 1000 already taken as the size to read, so the
        // cut shows up as an early end of file. Cutting before the Preload would just make a
        // smaller file.
        ASSERT_EQ(truncate(path.c_str(), c.cutTo), 0);
        gate.Open();
        test::LogCapture log;
        EXPECT_EQ(cache.Acquire(path.c_str()), nullptr);
        EXPECT_EQ(log.Text(), c.log);
        EXPECT_FALSE(cache.Contains(path.c_str()));
        EXPECT_EQ(cache.GetTotalBytes(), 0u);
    }
}

TEST_F(MovieFileCacheTest, AHeldEntryOutlivesTheCache)
{
    const std::string path = WriteFile("kept.bik", 2000, 5);
    auto cache = std::make_unique<CMovieFileCache>();
    CMovieFileCacheEntry* entry = cache->Acquire(path.c_str());
    ASSERT_NE(entry, nullptr);
    cache.reset();
    EXPECT_TRUE(HoldsBytes(entry, 2000, 5));
    // The cache gave up its reference when it went, so the count falls from 2 to 1 and the Release
    // below is the last one.
    EXPECT_EQ(entry->GetRefCount(), 1);
    entry->Release();
}

TEST_F(MovieFileCacheTest, ACacheGoesWithReadsStillQueued)
{
    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c"})
        paths.push_back(WriteFile(name, 300));
    ReaderGate& gate = ReaderGate::Get();
    {
        CMovieFileCache cache;
        gate.Close();
        for (const std::string& path : paths)
            cache.Preload(path.c_str());
        // One read is now stopped in the hook, and the other two wait behind it.
        gate.WaitForArrivals(1);
        std::thread opener(
            [&]
            {
                // Gives Trim time to drop the entries while the first read is still held.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                gate.Open();
            });
        // The first read finishes into its buffer after its entry is gone; the others never start.
        cache.SetBudget(0);
        cache.Trim();
        EXPECT_TRUE(cache.GetRecencyList().empty());
        // Joined before the cache goes out of scope, so the gate is open by the time its
        // destructor runs.
        opener.join();
    }
    // Apart from the empty list, the test passes by getting here without a crash or a hang.
    SUCCEED();
}

TEST(MovieFileCacheWorld, TheWorldsCacheIsTheOneSetUntilItGoes)
{
    EXPECT_EQ(GetMovieFileCache(), nullptr);
    {
        CMovieFileCache cache;
        SetMovieFileCache(&cache);
        EXPECT_EQ(GetMovieFileCache(), &cache);
    }
    // Nothing here sets the pointer back to null, so the cache's destructor has to do it.
    EXPECT_EQ(GetMovieFileCache(), nullptr);
}

} // namespace
