// A movie frame that cannot be decoded, in texture mode, is not a fault of the texture memory: safe
// mode stays off, the settings are not saved, the texture cache is kept, and the movie still runs
// to its end.
#include "MovieTestSupport.h"

#include "app/Settings.h"
#include "media/MovieBase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{

using test::MovieClockNow;

class MovieDecodeFailureTest : public test::MovieWorldTest
{
protected:
    void SetUp() override
    {
        MovieWorldTest::SetUp();
        m_home = std::make_unique<test::ScopedEnv>("HOME", m_dir.Path().c_str());
        SetSettings(&m_settings);
    }
    void TearDown() override
    {
        SetSettings(nullptr);
        m_home.reset();
        MovieWorldTest::TearDown();
    }

    CGameSettings m_settings;
    std::unique_ptr<test::ScopedEnv> m_home;
};

TEST_F(MovieDecodeFailureTest, FramesThatDoNotDecodeLeaveSafeModeOffAndTheMovieStillEnds)
{
    // With its sound the movie is larger than what the decoder reads ahead, so the later frames
    // are read from the image only when they are due.
    MovieWriterOptions options;
    options.frameCount = 40;
    options.toneFrequency = 440.0f;
    options.sampleRate = 44100;
    const std::string path = Movie("broken.bik", options);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(image.size(), 100000u);

    QZBinkMovie movie;
    // The image is read in place, not copied.
    ASSERT_TRUE(movie.OpenFromMemory(image.data(), true, false, int32_t(image.size())));
    ASSERT_NE(movie.GetMaterial(), nullptr);
    ASSERT_EQ(movie.GetFrameCount(), 40u);
    // The second half of the file is lost after the open: those frames no longer decode.
    std::fill(image.begin() + std::ptrdiff_t(image.size() / 2), image.end(), '\0');
    std::string settingsPath;
    ASSERT_TRUE(m_settings.GetFilePath(settingsPath));

    test::LogCapture log;
    movie.Play(false);
    const int32_t flushes = m_rasterizer->m_flushes;
    int32_t copies = 0;
    for (int32_t i = 0; i < 200 && !movie.IsFinished(0); i++)
    {
        movie.Update(0.04f);
        copies += movie.UpdateTexture() ? 1 : 0;
        MovieClockNow() += 40000;
    }
    EXPECT_GT(copies, 5) << "the first half is shown";
    EXPECT_LT(copies, 40);
    EXPECT_TRUE(movie.IsFinished(0)) << "the movie ends";
    EXPECT_EQ(movie.GetCurrentFrame(), 40u);
    EXPECT_FALSE(log.Contains("Error accessing dynamic texture memory!")) << log.Text();
    EXPECT_TRUE(log.Contains("could not be decoded")) << log.Text();
    EXPECT_EQ(m_settings.m_video.m_safeMode, 0);
    EXPECT_FALSE(std::filesystem::exists(settingsPath)) << "the settings were not saved";
    EXPECT_EQ(m_rasterizer->m_flushes, flushes) << "the texture cache is kept";
    EXPECT_EQ(m_rasterizer->m_textureLocks.size(), size_t(m_rasterizer->m_textureUnlocks))
        << "every lock is unlocked";
}

TEST_F(MovieDecodeFailureTest, ATextureFaultTurnsOnSafeModeOnceAndTheMovieStillEnds)
{
    MovieWriterOptions options;
    options.frameCount = 4;
    const std::string path = Movie("fault.bik", options);
    // The device holds another format than any the movie can copy into: every copy faults.
    m_rasterizer->m_reportedFormat = platform::D3DFMT_A8;
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), true));
    std::string settingsPath;
    ASSERT_TRUE(m_settings.GetFilePath(settingsPath));
    movie.Play(false);
    test::LogCapture log;
    const int32_t flushes = m_rasterizer->m_flushes;
    int32_t faults = 0;
    for (int32_t i = 0; i < 20 && !movie.IsFinished(0); i++)
    {
        movie.Update(0.04f);
        EXPECT_FALSE(movie.UpdateTexture());
        faults = m_rasterizer->m_flushes - flushes;
        if (i == 0)
        {
            EXPECT_EQ(m_settings.m_video.m_safeMode, 1);
            EXPECT_TRUE(std::filesystem::remove(settingsPath)) << "saved when safe mode was turned on";
        }
        MovieClockNow() += 40000;
    }
    EXPECT_TRUE(movie.IsFinished(0)) << "the movie ends";
    EXPECT_GE(faults, 4) << "every faulting copy flushes the texture cache";
    EXPECT_FALSE(std::filesystem::exists(settingsPath)) << "not saved again while safe mode is on";
    EXPECT_TRUE(log.Contains("Error accessing dynamic texture memory!\n"));
    EXPECT_FALSE(log.Contains("could not be decoded"));
    EXPECT_EQ(m_rasterizer->m_textureLocks.size(), size_t(m_rasterizer->m_textureUnlocks));
}

} // namespace
