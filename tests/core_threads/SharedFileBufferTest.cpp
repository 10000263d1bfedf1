// The shared small-file buffer with real threads: the thread that claims it keeps it, whatever other
// threads load, free or ask, and a buffer handed to another thread is released, never freed there.
#include "core/Files.h"
#include "core/SourceDataSet.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{

class SharedFileBuffer : public ::testing::Test
{
protected:
    // Freeing the buffer ends its claim, so the next test starts with nobody holding it.
    void TearDown() override { FileFreeStaticBuffer(); }

    template <class Work> static void OnWorker(Work work)
    {
        std::thread worker(work);
        worker.join();
    }

    test::TempDir dir;
};

TEST_F(SharedFileBuffer, AWorkerReleasingTextTheMainThreadLoadedOnlyMarksItFree)
{
    const std::string first = dir.WriteFile("first.ini", "[First]\n");
    const std::string second = dir.WriteFile("second.ini", "[Second]\n");
    uint32_t size = 0;
    char* text = FileLoadCached(first.c_str(), &size);
    ASSERT_NE(text, nullptr);
    ASSERT_FALSE(FileIsStaticBufferFree());

    OnWorker([&] { FileFreeBuffer(text); });

    EXPECT_TRUE(FileIsStaticBufferFree());
    // The buffer is still there and still the main thread's: the next file goes into it.
    char* again = FileLoadCached(second.c_str(), &size);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, text);
    EXPECT_STREQ(again, "[Second]\n");
    FileFreeBuffer(again);
}

TEST_F(SharedFileBuffer, WorkersThatNeverLoadThroughItDoNotClaimIt)
{
    const std::string path = dir.WriteFile("small.txt", "contents");
    OnWorker(
        [&]
        {
            uint32_t size = 0;
            char* heap = FileLoad(path.c_str(), &size);
            ASSERT_NE(heap, nullptr);
            FileFreeBuffer(heap);
            EXPECT_TRUE(FileIsStaticBufferFree()); // nobody holds it yet
            FileFreeStaticBuffer();
        });

    // The main thread claims it by loading: asking twice for the same file hits the shared buffer.
    uint32_t size = 0;
    char* first = FileLoadCached(path.c_str(), &size);
    char* second = FileLoadCached(path.c_str(), &size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    FileFreeBuffer(second);

    // From now on other threads are served from the heap and see the buffer as taken.
    OnWorker(
        [&]
        {
            uint32_t workerSize = 0;
            char* theirs = FileLoadCached(path.c_str(), &workerSize);
            ASSERT_NE(theirs, nullptr);
            EXPECT_NE(theirs, first);
            EXPECT_FALSE(FileIsStaticBufferFree());
            FileFreeBuffer(theirs);
        });
    EXPECT_TRUE(FileIsStaticBufferFree());
}

TEST_F(SharedFileBuffer, TheWorldsDataSetClaimsItForTheThreadThatMakesIt)
{
    const std::string path = dir.WriteFile("small.txt", "contents");
    {
        CSourceDataSet dataSet;
        OnWorker(
            [&]
            {
                uint32_t size = 0;
                char* first = FileLoadCached(path.c_str(), &size);
                char* second = FileLoadCached(path.c_str(), &size);
                ASSERT_NE(first, nullptr);
                EXPECT_NE(first, second) << "a worker gets heap buffers";
                FileFreeBuffer(first);
                FileFreeBuffer(second);
            });
        uint32_t size = 0;
        char* first = FileLoadCached(path.c_str(), &size);
        EXPECT_EQ(FileLoadCached(path.c_str(), &size), first);
        FileFreeBuffer(first);
    }
}

TEST_F(SharedFileBuffer, TextPassedToWorkersAndBackKeepsTheBufferConsistent)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
        paths.push_back(dir.WriteFile("file" + std::to_string(i) + ".txt", "text " + std::to_string(i)));
    char* buffer = nullptr;
    for (int round = 0; round < 50; ++round)
    {
        uint32_t size = 0;
        char* text = FileLoadCached(paths[size_t(round % 4)].c_str(), &size);
        ASSERT_NE(text, nullptr);
        if (!buffer)
            buffer = text;
        EXPECT_EQ(text, buffer);
        EXPECT_EQ(std::string(text), "text " + std::to_string(round % 4));
        // A worker reads its own heap copy while releasing the main thread's text.
        OnWorker(
            [&]
            {
                uint32_t workerSize = 0;
                char* own = FileLoadCached(paths[size_t((round + 1) % 4)].c_str(), &workerSize);
                ASSERT_NE(own, nullptr);
                FileFreeBuffer(text);
                FileFreeBuffer(own);
            });
        EXPECT_TRUE(FileIsStaticBufferFree());
    }
}

} // namespace
