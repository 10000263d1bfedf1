// The header cache and its file under two threads that encode at once.
#include "media/SoundTestSupport.h"

#include "media/CompressedSound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace
{

class HeaderCacheThreadTest : public test::SoundFixture
{
protected:
    HeaderCacheThreadTest() { ResetHeaderCache(false); }
    ~HeaderCacheThreadTest() override { ResetHeaderCache(false); }
};

TEST_F(HeaderCacheThreadTest, TwoThreadsEncodingAtOnceLeaveAWholeCacheFile)
{
    // Four formats, so four entries; each thread encodes its own files.
    const uint16_t channels[] = {1, 2, 1, 2};
    const uint32_t rates[] = {22050, 22050, 44100, 44100};
    for (int i = 0; i < 4; ++i)
        for (int copy = 0; copy < 3; ++copy)
            m_dir.WriteFile(
                "data/sounds/s" + std::to_string(i) + "_" + std::to_string(copy) + ".wav",
                test::MakeWave(channels[i], rates[i], 16,
                               test::MakeTone16(rates[i], 3000, std::vector<float>(channels[i], 440.0f))));
    auto encode = [](int first)
    {
        for (int copy = 0; copy < 3; ++copy)
            for (int i = first; i < first + 2; ++i)
            {
                COTFOggFile wave;
                const std::string path =
                    "data/sounds/s" + std::to_string(i) + "_" + std::to_string(copy) + ".wav";
                EXPECT_TRUE(wave.LoadWaveOrCompressed(path.c_str(), true));
            }
    };
    std::thread a(encode, 0);
    std::thread b(encode, 2);
    a.join();
    b.join();
    EXPECT_EQ(GetHeaderCacheSize(), 4u);
    // The file on disk is whole and holds every key; every compressed file reads back.
    LoadHeaderCache();
    EXPECT_EQ(GetHeaderCacheSize(), 4u);
    for (int i = 0; i < 4; ++i)
        for (int copy = 0; copy < 3; ++copy)
        {
            COTFOggFile compressed;
            EXPECT_TRUE(compressed.ReadCompressedFile(
                ("data/sounds/s" + std::to_string(i) + "_" + std::to_string(copy) + ".vgg").c_str()));
        }
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "data/sounds"))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

} // namespace
