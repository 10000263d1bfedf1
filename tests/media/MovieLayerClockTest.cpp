// The shared clock of a layered movie set comes from a movie that opened, so a set whose last
// movie is missing still plays and ends.
#include "MovieTestSupport.h"

#include "media/MovieBase.h"
#include "media/MovieLayer.h"

#include <gtest/gtest.h>

namespace
{

class MovieLayerClockTest : public test::MovieWorldTest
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
        // Time moves on after the drawing, so Render shows the frame that this Tick chose, and the
        // next Tick finds the clock 40 ms further.
        layer.Tick(0.04f);
        bool locked = false;
        layer.Render(m_context.get(), locked);
        Advance(0.04);
    }
};

TEST_F(MovieLayerClockTest, AMissingLastMovieLeavesTheClockToTheLastMovieThatOpened)
{
    const std::string a = Movie("a.bik", 3);
    const std::string b = Movie("b.bik", 4);
    const std::string missing = m_dir / "missing.bik";
    struct Case
    {
        const char* name;
        std::string paths[3];
        size_t clock; // the movie whose clock is shared
    };
    // The expected index is that of the last path that exists: a, missing, b gives 2, while a
    // followed by two missing ones falls back to 0.
    const Case cases[] = {
        {"last missing", {a, b, missing}, 1},
        {"middle and last missing", {a, missing, missing}, 0},
        {"middle missing", {a, missing, b}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMovieLayer layer;
        // Keeps the movies in the layer after the end, so their final frames can still be read
        // through the reference taken below.
        layer.m_keepFinished = true;
        ASSERT_TRUE(layer.PlayMovies(c.paths[0].c_str(), c.paths[1].c_str(), c.paths[2].c_str(), false, true,
                                     false, false, true));
        const std::vector<CMovieBase*>& movies = layer.GetMovies();
        // A movie that did not open keeps its place in the set, so the index of a path is also the
        // index of its movie.
        ASSERT_EQ(movies.size(), 3u);
        CBaseMovieTimer* clock = movies[c.clock]->GetTimer();
        ASSERT_NE(clock, nullptr);
        for (size_t i = 0; i < movies.size(); i++)
        {
            // A frame count of 0 marks a movie that did not open, which has no clock or end to
            // compare.
            if (movies[i]->GetFrameCount() != 0)
            {
                EXPECT_EQ(movies[i]->GetTimer(), clock) << i;
            }
        }
        // The longest movie has 4 frames. The limit of 40 turns a set that does not end into a
        // failed check rather than a hang.
        for (int32_t i = 0; i < 40 && layer.IsPlaying(); i++)
            Frame(layer);
        EXPECT_FALSE(layer.IsPlaying()) << "the set ends";
        for (size_t i = 0; i < movies.size(); i++)
            if (movies[i]->GetFrameCount() != 0)
            {
                EXPECT_TRUE(movies[i]->IsFinished(0)) << i;
                EXPECT_EQ(movies[i]->GetCurrentFrame(), movies[i]->GetFrameCount()) << i << " played through";
            }
    }
}

} // namespace
