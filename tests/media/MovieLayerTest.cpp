// The full-screen movie layer: starting and stopping sets, lists that drop what does not open, the
// shared clock, pause, holding the last frames, movies that never open, and clearing to black.
#include "MovieTestSupport.h"

#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "media/MovieLayer.h"

#include <gtest/gtest.h>

namespace
{

using test::MovieClockNow;

class MovieLayerTest : public test::MovieWorldTest
{
protected:
    std::string Movie(const std::string& name, uint32_t frames)
    {
        MovieWriterOptions options;
        options.frameCount = frames;
        return MovieWorldTest::Movie(name, options);
    }
    // One world frame: the layer's tick, then its drawing.
    void Frame(CMovieLayer& layer)
    {
        layer.Tick(0.04f);
        bool locked = false;
        layer.Render(m_context.get(), locked);
        Advance(0.04);
    }
};

TEST_F(MovieLayerTest, NoFirstPathStopsWhatPlayedAndFails)
{
    const std::string path = Movie("a.bik", 5);
    CMovieLayer layer;
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, false, true, false, false, true));
    EXPECT_TRUE(layer.IsPlaying());
    const int32_t flushes = m_rasterizer->m_flushes;
    EXPECT_FALSE(layer.PlayMovies(nullptr, path.c_str(), nullptr, false, false, false, false, true));
    EXPECT_TRUE(layer.GetMovies().empty());
    EXPECT_FALSE(layer.IsPlaying());
    EXPECT_FALSE(layer.m_flag);
    EXPECT_EQ(m_rasterizer->m_flushes, flushes + 1) << "deleting movies flushes the texture cache";
}

TEST_F(MovieLayerTest, ListsDropWhatDoesNotOpenAndRefuseEmptyPaths)
{
    const std::string path = Movie("a.bik", 5);
    CMovieLayer layer;
    EXPECT_TRUE(layer.PlayMovieList({}, false, true, false, false, true)) << "an empty list starts nothing";
    EXPECT_FALSE(layer.IsPlaying());

    EXPECT_TRUE(layer.PlayMovieList({path, m_dir / "missing.bik", path}, false, true, false, false, true));
    EXPECT_EQ(layer.GetMovies().size(), 2u);
    EXPECT_TRUE(layer.IsPlaying());

    EXPECT_FALSE(layer.PlayMovieList({path, ""}, false, true, false, false, true));
    EXPECT_TRUE(layer.GetMovies().empty()) << "the previous set is stopped first";
}

TEST_F(MovieLayerTest, LayeredMoviesRunOnTheLastMoviesClock)
{
    const std::string a = Movie("a.bik", 4);
    const std::string b = Movie("b.bik", 4);
    const std::string c = Movie("c.bik", 4);
    CMovieLayer layer;
    ASSERT_TRUE(layer.PlayMovies(a.c_str(), b.c_str(), c.c_str(), false, true, false, false, true));
    ASSERT_EQ(layer.GetMovies().size(), 3u);
    CBaseMovieTimer* clock = layer.GetMovies()[2]->GetTimer();
    EXPECT_EQ(layer.GetMovies()[0]->GetTimer(), clock);
    EXPECT_EQ(layer.GetMovies()[1]->GetTimer(), clock);
    for (int32_t i = 0; i < 3; i++)
    {
        layer.Tick(0.04f);
        const uint32_t frame = layer.GetMovies()[2]->GetCurrentFrame();
        EXPECT_EQ(layer.GetMovies()[0]->GetCurrentFrame(), frame) << "frame-locked";
        EXPECT_EQ(layer.GetMovies()[1]->GetCurrentFrame(), frame);
        Advance(0.04);
    }

    // Without sharing each movie keeps its own clock.
    ASSERT_TRUE(layer.PlayMovies(a.c_str(), b.c_str(), nullptr, false, true, false, false, false));
    EXPECT_NE(layer.GetMovies()[0]->GetTimer(), layer.GetMovies()[1]->GetTimer());
}

TEST_F(MovieLayerTest, FinishedSetsAreDroppedUnlessKept)
{
    const std::string path = Movie("a.bik", 2);
    CMovieLayer layer;
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, false, true, false, false, true));
    for (int32_t i = 0; i < 4 && layer.IsPlaying(); i++)
        Frame(layer);
    EXPECT_FALSE(layer.IsPlaying()) << "the copy of the last frame finished it";
    layer.Tick(0.04f);
    EXPECT_TRUE(layer.GetMovies().empty()) << "dropped at the next tick";

    layer.m_keepFinished = true;
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, false, true, false, false, true));
    for (int32_t i = 0; i < 6; i++)
        Frame(layer);
    EXPECT_FALSE(layer.IsPlaying());
    ASSERT_EQ(layer.GetMovies().size(), 1u) << "held on its last frame";
    // The last frame keeps being drawn.
    m_rasterizer->Fill(0x00FF0000);
    bool locked = false;
    layer.Render(m_context.get(), locked);
    MovieWriterOptions options;
    EXPECT_EQ(m_rasterizer->Pixel(0, 0), GetTestMovieColor(options, 1) & 0xFFFFFF)
        << "no side data: at (0, 0)";
}

TEST_F(MovieLayerTest, ALoopingMovieNeverEnds)
{
    const std::string path = Movie("a.bik", 2);
    CMovieLayer layer;
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, true, true, false, false, true));
    for (int32_t i = 0; i < 10; i++)
        Frame(layer);
    EXPECT_TRUE(layer.IsPlaying());
    layer.StopMovies();
    EXPECT_FALSE(layer.IsPlaying());
}

TEST_F(MovieLayerTest, PauseFreezesEveryMovie)
{
    const std::string a = Movie("a.bik", 10);
    const std::string b = Movie("b.bik", 10);
    CMovieLayer layer;
    ASSERT_TRUE(layer.PlayMovies(a.c_str(), b.c_str(), nullptr, false, true, false, false, true));
    Frame(layer);
    Frame(layer);
    layer.SetPaused(true);
    const uint32_t frameA = layer.GetMovies()[0]->GetCurrentFrame();
    const uint32_t frameB = layer.GetMovies()[1]->GetCurrentFrame();
    for (int32_t i = 0; i < 5; i++)
        Frame(layer);
    EXPECT_EQ(layer.GetMovies()[0]->GetCurrentFrame(), frameA);
    EXPECT_EQ(layer.GetMovies()[1]->GetCurrentFrame(), frameB);
    EXPECT_TRUE(layer.GetMovies()[0]->IsPaused());
    layer.SetPaused(false);
    Frame(layer);
    Frame(layer);
    EXPECT_GT(layer.GetMovies()[1]->GetCurrentFrame(), frameB);
}

TEST_F(MovieLayerTest, AMovieThatDoesNotOpenCountsAsFinishedOnceTickedUnpaused)
{
    const std::string missing = m_dir / "missing.bik";
    CMovieLayer layer;
    ASSERT_TRUE(layer.PlayMovies(missing.c_str(), nullptr, nullptr, false, true, false, false, true));
    ASSERT_EQ(layer.GetMovies().size(), 1u) << "kept in the set";
    EXPECT_TRUE(layer.IsPlaying()) << "until the layer's next tick";

    layer.SetPaused(true);
    layer.Tick(0.04f);
    EXPECT_TRUE(layer.IsPlaying()) << "paused: still waiting";

    layer.SetPaused(false);
    test::LogCapture log;
    layer.Tick(0.04f);
    EXPECT_EQ(log.Text(), "Movie " + missing + " did not open: counted as finished\n");
    EXPECT_FALSE(layer.IsPlaying());
    EXPECT_TRUE(layer.GetMovies().empty());

    // Held at the end, it is logged once.
    layer.m_keepFinished = true;
    ASSERT_TRUE(layer.PlayMovies(missing.c_str(), nullptr, nullptr, false, true, false, false, true));
    log.Clear();
    layer.Tick(0.04f);
    layer.Tick(0.04f);
    EXPECT_EQ(log.Text(), "Movie " + missing + " did not open: counted as finished\n");
    EXPECT_FALSE(layer.IsPlaying());
}

TEST_F(MovieLayerTest, CachedSetsReadTheirFilesFirst)
{
    const std::string path = Movie("a.bik", 3);
    CMovieFileCache cache;
    SetMovieFileCache(&cache);
    CMovieLayer layer;
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, false, true, true, false, true));
    ASSERT_EQ(layer.GetMovies().size(), 1u);
    auto* movie = dynamic_cast<QZCachedBinkMovie*>(layer.GetMovies()[0]);
    ASSERT_NE(movie, nullptr);
    ASSERT_NE(movie->GetMovieEntry(), nullptr);
    EXPECT_EQ(movie->GetMovieEntry()->GetRefCount(), 2) << "the cache's and the movie's";
    layer.StopMovies();
    EXPECT_TRUE(cache.Contains(path.c_str()));
    EXPECT_EQ(cache.GetRecencyList().front()->GetRefCount(), 1);
    SetMovieFileCache(nullptr);
}

TEST_F(MovieLayerTest, ThreeLayeredMoviesDrawBottomFirstInTexturesAndAnAlphaBottomIsNotOpaque)
{
    MovieWriterOptions alpha;
    alpha.alpha = true;
    alpha.frameCount = 3;
    const std::string bottom = MovieWorldTest::Movie("bottom.bik", alpha);
    const std::string middle = Movie("middle.bik", 3);
    const std::string top = Movie("top.bik", 3);
    CMovieLayer layer;
    ASSERT_TRUE(
        layer.PlayMovies(bottom.c_str(), middle.c_str(), top.c_str(), false, true, false, false, true));
    EXPECT_FALSE(layer.m_opaqueBottom) << "the layers below show through the bottom movie";
    m_rasterizer->Fill(0x0000FF00);
    layer.Tick(0.04f); // the top movie publishes its time, the others follow it
    bool locked = false;
    layer.Render(m_context.get(), locked);
    ASSERT_EQ(m_rasterizer->m_drawn.size(), 3u);
    for (size_t i = 0; i < 3; i++)
    {
        SCOPED_TRACE(i);
        ASSERT_NE(layer.GetMovies()[i]->GetMaterial(), nullptr) << "layered movies use textures";
        EXPECT_EQ(m_rasterizer->m_drawn[i].material, layer.GetMovies()[i]->GetMaterial()) << "bottom first";
    }
    EXPECT_EQ(m_rasterizer->m_clears, 0);
    EXPECT_EQ(m_rasterizer->Pixel(0, 0), 0x00FF00u);
}

TEST_F(MovieLayerTest, TheClearToBlackRules)
{
    const std::string path = Movie("a.bik", 3);
    m_dir.WriteFile("a.cda", std::string("\1\x40\0\0\0\x30\0\0\0\0\0\0\0\0\0\0\0", 17));
    CMovieLayer layer;
    bool locked = false;

    // No movie, an opaque bottom and no clear flag: black.
    m_rasterizer->Fill(0x0000FF00);
    layer.Render(m_context.get(), locked);
    EXPECT_EQ(m_rasterizer->Pixel(0, 0), 0u);

    // The bottom movie cannot draw before its first frame: black around nothing.
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, false, true, false, false, true));
    m_rasterizer->Fill(0x0000FF00);
    layer.Render(m_context.get(), locked); // the render decodes frame 1 itself
    const uint32_t colour = GetTestMovieColor(MovieWriterOptions(), 0) & 0xFFFFFF;
    EXPECT_EQ(m_rasterizer->Pixel(80, 60), colour);
    EXPECT_EQ(m_rasterizer->Pixel(0, 0), 0x00FF00u) << "drawn: the layers below show around it";

    // Activated, the layer clears first and the movie draws on black.
    layer.Activate(true);
    EXPECT_TRUE(layer.m_clearScreen);
    m_rasterizer->Fill(0x0000FF00);
    m_rasterizer->UnlockBackBuffer();
    locked = false;
    layer.Render(m_context.get(), locked);
    EXPECT_EQ(m_rasterizer->Pixel(0, 0), 0u);
    EXPECT_EQ(m_rasterizer->Pixel(80, 60), colour);
}

} // namespace
