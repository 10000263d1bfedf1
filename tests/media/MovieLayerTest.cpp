// The full-screen movie layer: starting and stopping sets, lists that drop what does not open, the
// shared clock, pause, holding the last frames, movies that never open, clearing to black, and sets
// prepared ahead.
#include "MovieTestSupport.h"

#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "media/MovieLayer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

using test::MovieClockNow;

// Movies written by the two-argument Movie differ from the default options in their frame count
// alone, so a test can work out their colours from a fresh MovieWriterOptions.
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
        // The clock advances after the drawing, so the first frame of a set is ticked and drawn at
        // its starting time and each later call finds 40 ms more on the clock.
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
    // Counted once the first set is playing, so the difference below belongs to the two failing
    // calls alone.
    const int32_t flushes = m_rasterizer->m_flushes;
    // A missing first path fails the call even though the second path is good, and the set that
    // was playing is stopped all the same.
    EXPECT_FALSE(layer.PlayMovies(nullptr, path.c_str(), nullptr, false, false, false, false, true));
    EXPECT_TRUE(layer.GetMovies().empty());
    EXPECT_FALSE(layer.IsPlaying());
    EXPECT_FALSE(layer.m_flag);
    EXPECT_EQ(m_rasterizer->m_flushes, flushes + 1) << "deleting movies flushes the texture cache";
    EXPECT_FALSE(layer.PlayMovies(nullptr, nullptr, nullptr, false, false, false, false, true));
    EXPECT_EQ(m_rasterizer->m_flushes, flushes + 1) << "no movie was deleted, so nothing is flushed";
}

TEST_F(MovieLayerTest, ListsDropWhatDoesNotOpenAndRefuseEmptyPaths)
{
    const std::string path = Movie("a.bik", 5);
    CMovieLayer layer;
    EXPECT_TRUE(layer.PlayMovieList({}, false, true, false, false, true)) << "an empty list starts nothing";
    EXPECT_FALSE(layer.IsPlaying());

    // A list leaves out what does not open, so two of three remain. PlayMovies differs: it keeps
    // such a movie in its place. Naming one file twice gives two separate movies.
    EXPECT_TRUE(layer.PlayMovieList({path, m_dir / "missing.bik", path}, false, true, false, false, true));
    EXPECT_EQ(layer.GetMovies().size(), 2u);
    EXPECT_TRUE(layer.IsPlaying());

    // One empty path refuses the whole list, including the good path before it. The two movies
    // from the call above are already gone by then.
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
    // Three ticks of a set of four frames, so it cannot end and be dropped while the loop still
    // reads its movies. Nothing is rendered: Tick alone has to keep the frames in step.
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
    // The last argument is false here, in contrast to the call above, and the call also replaced
    // the three movies by two new ones.
    EXPECT_NE(layer.GetMovies()[0]->GetTimer(), layer.GetMovies()[1]->GetTimer());
}

TEST_F(MovieLayerTest, FinishedSetsAreDroppedUnlessKept)
{
    const std::string path = Movie("a.bik", 2);
    CMovieLayer layer;
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, false, true, false, false, true));
    // Render finishes the movie when it copies the second and last frame, so the layer stops
    // playing before the next Tick. The movie itself is still in the set until that Tick deletes
    // it.
    for (int32_t i = 0; i < 4 && layer.IsPlaying(); i++)
        Frame(layer);
    EXPECT_FALSE(layer.IsPlaying()) << "the copy of the last frame finished it";
    layer.Tick(0.04f);
    EXPECT_TRUE(layer.GetMovies().empty()) << "dropped at the next tick";

    // The flag belongs to the layer and not to a set, so it holds for the PlayMovies call that
    // follows.
    layer.m_keepFinished = true;
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, false, true, false, false, true));
    // Six frames for a movie of two: several ticks pass after the end, any of which would have
    // dropped the set without the flag.
    for (int32_t i = 0; i < 6; i++)
        Frame(layer);
    EXPECT_FALSE(layer.IsPlaying());
    ASSERT_EQ(layer.GetMovies().size(), 1u) << "held on its last frame";
    // The last frame keeps being drawn.
    m_rasterizer->Fill(0x00FF0000);
    bool locked = false;
    layer.Render(m_context.get(), locked);
    // GetTestMovieColor counts frames from 0, so 1 is the last of the two. Finding its colour
    // instead of the red just filled in proves that the held frame was drawn again.
    MovieWriterOptions options;
    EXPECT_EQ(m_rasterizer->Pixel(0, 0), GetTestMovieColor(options, 1) & 0xFFFFFF)
        << "no side data: at (0, 0)";
}

TEST_F(MovieLayerTest, ALoopingMovieNeverEnds)
{
    const std::string path = Movie("a.bik", 2);
    CMovieLayer layer;
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, true, true, false, false, true));
    // Ten frames are five times the length of the movie, so it must have started over. It then
    // takes StopMovies to end it.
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
    // Frame keeps advancing the clock, here by 200 ms or five pictures, so it is the pause that
    // holds the frames and not a clock standing still.
    for (int32_t i = 0; i < 5; i++)
        Frame(layer);
    EXPECT_EQ(layer.GetMovies()[0]->GetCurrentFrame(), frameA);
    EXPECT_EQ(layer.GetMovies()[1]->GetCurrentFrame(), frameB);
    EXPECT_TRUE(layer.GetMovies()[0]->IsPaused());
    // The movies have ten frames, enough for playback to go on for two more after the pause
    // without reaching the end.
    layer.SetPaused(false);
    Frame(layer);
    Frame(layer);
    EXPECT_GT(layer.GetMovies()[1]->GetCurrentFrame(), frameB);
}

TEST_F(MovieLayerTest, AMovieThatDoesNotOpenCountsAsFinishedOnceTickedUnpaused)
{
    const std::string missing = m_dir / "missing.bik";
    CMovieLayer layer;
    // Starting succeeds although the file is missing. The failure shows later, when a Tick counts
    // the movie as finished, so code waiting for the set to end is not left waiting.
    ASSERT_TRUE(layer.PlayMovies(missing.c_str(), nullptr, nullptr, false, true, false, false, true));
    ASSERT_EQ(layer.GetMovies().size(), 1u) << "kept in the set";
    EXPECT_TRUE(layer.IsPlaying()) << "until the layer's next tick";

    // Without the pause this Tick would already count the movie as finished.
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
    // The set now stays in the layer, so the second Tick meets the same unopened movie again.
    // Comparing the whole log text catches a second line.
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
    // The cache is global and has to be set before the set starts. The third flag after the paths,
    // true in this call, asks for movies read through it.
    SetMovieFileCache(&cache);
    CMovieLayer layer;
    ASSERT_TRUE(layer.PlayMovies(path.c_str(), nullptr, nullptr, false, true, true, false, true));
    ASSERT_EQ(layer.GetMovies().size(), 1u);
    auto* movie = dynamic_cast<QZCachedBinkMovie*>(layer.GetMovies()[0]);
    ASSERT_NE(movie, nullptr);
    ASSERT_NE(movie->GetMovieEntry(), nullptr);
    EXPECT_EQ(movie->GetMovieEntry()->GetRefCount(), 2) << "the cache's and the movie's";
    // Stopping gives back the movie's reference and leaves the cache's own, so the file stays in
    // memory for the next set.
    layer.StopMovies();
    EXPECT_TRUE(cache.Contains(path.c_str()));
    EXPECT_EQ(cache.GetRecencyList().front()->GetRefCount(), 1);
    // The cache is a local object, so the global pointer must be cleared before it goes out of
    // scope.
    SetMovieFileCache(nullptr);
}

TEST_F(MovieLayerTest, ThreeLayeredMoviesDrawBottomFirstInTexturesAndAnAlphaBottomIsNotOpaque)
{
    MovieWriterOptions alpha;
    alpha.alpha = true;
    alpha.frameCount = 3;
    const std::string bottom = MovieWorldTest::Movie("bottom.bik", alpha);
    // With alpha all three show: an opaque one would hide those under it.
    const std::string middle = MovieWorldTest::Movie("middle.bik", alpha);
    const std::string top = MovieWorldTest::Movie("top.bik", alpha);
    CMovieLayer layer;
    ASSERT_TRUE(
        layer.PlayMovies(bottom.c_str(), middle.c_str(), top.c_str(), false, true, false, false, true));
    EXPECT_FALSE(layer.m_opaqueBottom) << "the layers below show through the bottom movie";
    // The draws of textured movies are recorded in m_drawn rather than painted. The green pixel at
    // the end therefore shows that the layer did not clear the screen.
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

// Side data for a 64 x 48 picture: the offset of each frame, x only.
std::string SideData(const std::vector<int32_t>& offsetsX)
{
    // The layout is a version byte, the picture's width and height, the number of offsets, an x
    // and y for each, and the number of frame records. That makes 17 bytes plus 8 per offset, so
    // four offsets give 49.
    std::string bytes;
    auto put = [&bytes](uint32_t value) {
        // Lowest byte first, whatever the machine's own order: 64 becomes 40 00 00 00 in hex. A
        // negative offset cast to unsigned keeps its bit pattern.
        for (int32_t i = 0; i < 4; i++)
            bytes += char(value >> (8 * i));
    };
    bytes += '\1';
    put(64);
    put(48);
    put(uint32_t(offsetsX.size()));
    for (int32_t x : offsetsX)
    {
        put(uint32_t(x));
        put(0);
    }
    put(0); // no frame records
    return bytes;
}

TEST_F(MovieLayerTest, AMovieWhollyUnderAnOpaqueOneKeepsTimeButIsNeitherDecodedNorDrawn)
{
    struct Case
    {
        const char* what;
        bool topAlpha;
        int32_t topWidth;
        std::vector<int32_t> topOffsets; // none: no side data
        bool bottomShows;
    };
    // The bottom movie is hidden if the top one is opaque, covers its whole width and stays in
    // place. A shift of 8 pixels in one frame is enough to show the bottom in all four, so cover
    // is decided for the whole movie and not frame by frame.
    const Case cases[] = {
        {"an opaque top of the same size", false, 64, {}, false},
        {"a top with alpha", true, 64, {}, true},
        {"a narrower top", false, 56, {}, true},
        {"a top its side data moves in one frame", false, 64, {0, 0, 8, 0}, true},
        {"a top its side data never moves", false, 64, {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MovieWriterOptions options;
        options.frameCount = 4;
        const std::string bottom = MovieWorldTest::Movie("bottom.bik", options);
        // Changed after the bottom movie is written, which therefore stays opaque and 64 wide. A
        // top of 56 leaves 8 columns of it in view.
        options.alpha = c.topAlpha;
        options.width = c.topWidth;
        const std::string top = MovieWorldTest::Movie("top.bik", options);
        if (!c.topOffsets.empty())
        {
            m_dir.WriteFile("top.cda", SideData(c.topOffsets));
            // The bottom gets side data with offsets of zero too, so both pictures are placed by
            // the same rule and only the top's offsets make a difference.
            m_dir.WriteFile("bottom.cda", SideData({0, 0, 0, 0}));
        }
        CMovieLayer layer;
        ASSERT_TRUE(layer.PlayMovies(bottom.c_str(), top.c_str(), nullptr, false, true, false, false, true));
        auto* under = dynamic_cast<QZBinkMovie*>(layer.GetMovies()[0]);
        ASSERT_NE(under, nullptr);
        int32_t frames = 0;
        for (; frames < 10 && layer.IsPlaying(); frames++)
        {
            m_rasterizer->m_drawn.clear();
            Frame(layer);
            size_t drawn = 0;
            // The top movie is drawn as well, so the draws are told apart by their material
            // instead of by their number.
            for (const auto& triangles : m_rasterizer->m_drawn)
                drawn += triangles.material == under->GetMaterial() ? 1 : 0;
            EXPECT_EQ(drawn, c.bottomShows ? 1u : 0u) << "frame " << frames;
            EXPECT_EQ(under->GetCurrentFrame(), layer.GetMovies()[1]->GetCurrentFrame()) << "frame " << frames;
        }
        EXPECT_EQ(frames, 4) << "the set ends with its last frame either way";
        // GetCurrentFrame follows the clock and advances for a hidden movie too. The decoder's own
        // frame number tells whether pictures were really decoded.
        platform::BINKREALTIME realtime;
        platform::BinkGetRealtime(under->GetDecoder(), &realtime, 0);
        const auto* texture = test::FakeMovieRasterizer::Of(under->GetMaterial()->GetPrimaryBitmap());
        ASSERT_NE(texture, nullptr);
        if (c.bottomShows)
        {
            EXPECT_EQ(realtime.FrameNum, 4u) << "the last frame decoded";
        }
        else
        {
            EXPECT_LE(realtime.FrameNum, 1u) << "at most the first, before the top showed";
            EXPECT_LE(texture->statusQueries, 1) << "nor is its texture asked after";
        }
        // The next case writes movies under the same names, and side data left behind would place
        // them. Removing a file that does not exist is no error here.
        std::filesystem::remove(m_dir / "top.cda");
        std::filesystem::remove(m_dir / "bottom.cda");
    }
}

TEST_F(MovieLayerTest, AMovieUncoveredShowsThePictureOnShowAsOneNeverCoveredDoes)
{
    MovieWriterOptions options;
    options.frameCount = 8;
    options.movingSquare = true;
    options.rateNumerator = 10; // a picture every 2.5 ticks: uncovered between two of them
    QZBinkMovie seen;
    QZBinkMovie hidden;
    ASSERT_TRUE(seen.Open(MovieWorldTest::Movie("seen.bik", options).c_str(), true));
    ASSERT_TRUE(hidden.Open(MovieWorldTest::Movie("hidden.bik", options).c_str(), true));
    seen.Play(false);
    hidden.Play(false);
    // Returns a copy of the bytes, so beforeCover keeps the old picture when the texture changes
    // later.
    auto texture = [](QZBinkMovie& movie) {
        return test::FakeMovieRasterizer::Of(movie.GetMaterial()->GetPrimaryBitmap())->bytes;
    };
    std::vector<uint8_t> beforeCover;
    for (int32_t frame = 0; frame < 10; frame++)
    {
        SCOPED_TRACE(frame);
        // Covered for ticks 2 to 5, at 80 to 200 ms. With a picture every 100 ms the hidden movie
        // misses those due at 100 and 200 ms, and is uncovered at 240 ms. It must then show the
        // picture from 200 ms at once and not wait for the one at 300.
        const bool bCovered = frame >= 2 && frame < 6;
        hidden.SetCovered(bCovered);
        bool locked = false;
        for (QZBinkMovie* movie : {&seen, &hidden})
        {
            movie->Update(0.04f);
            movie->Render(m_context.get(), &locked, nullptr);
        }
        EXPECT_EQ(hidden.GetCurrentFrame(), seen.GetCurrentFrame());
        if (bCovered)
        {
            EXPECT_EQ(texture(hidden), beforeCover) << "not copied while covered";
        }
        else
        {
            EXPECT_EQ(texture(hidden), texture(seen));
            EXPECT_EQ(hidden.GetFrameIndex(), seen.GetFrameIndex());
            // Last taken on tick 1, just before the cover, and compared on each covered tick.
            beforeCover = texture(hidden);
        }
        Advance(0.04);
    }
}

TEST_F(MovieLayerTest, TheClearToBlackRules)
{
    const std::string path = Movie("a.bik", 3);
    // The length is given because the literal contains zero bytes, at the first of which the
    // string would otherwise end. It holds a 64 x 48 picture size and no offsets, which centres
    // the movie and leaves the corner pixel outside it.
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
    // A movie drawn straight to the back buffer leaves it locked, so it is unlocked and the flag
    // reset before the layer renders again.
    m_rasterizer->UnlockBackBuffer();
    locked = false;
    layer.Render(m_context.get(), locked);
    EXPECT_EQ(m_rasterizer->Pixel(0, 0), 0u);
    EXPECT_EQ(m_rasterizer->Pixel(80, 60), colour);
}

// What a list shows frame by frame: each movie's frame and texture, what was drawn, whether it plays.
struct ListFrame
{
    std::vector<uint32_t> frames;
    std::vector<std::vector<uint8_t>> textures;
    size_t drawn = 0;
    bool playing = false;
    // Compares all four members, the textures byte by byte, so two whole runs can be matched with
    // one comparison of their vectors.
    bool operator==(const ListFrame&) const = default;
};

// Counts the movies alive, to see the layer delete what it prepared.
struct CountedMovie : QZBinkMovie
{
    // The count is static and shared by all tests, so each one has to end with every movie deleted
    // for the next to start from 0.
    CountedMovie() { ++s_alive; }
    ~CountedMovie() override { --s_alive; }
    inline static int32_t s_alive = 0;
};

class PreparedMovieLayerTest : public MovieLayerTest
{
protected:
    void TearDown() override
    {
        // The factory is static and would otherwise go on making movies for the layers of later
        // tests.
        CMovieLayer::SetMovieFactory(nullptr);
        MovieLayerTest::TearDown();
    }
    std::string Coloured(const std::string& name, uint32_t frames, uint32_t colour)
    {
        MovieWriterOptions options;
        options.frameCount = frames;
        // The moving square makes the pictures of one movie differ, so a texture left one frame
        // behind shows up in the comparison.
        options.movingSquare = true;
        options.baseColor = colour;
        return MovieWorldTest::Movie(name, options);
    }
    // Plays the list to its end (at most 40 frames) and answers what each frame showed.
    std::vector<ListFrame> Play(CMovieLayer& layer, const std::vector<std::string>& paths)
    {
        std::vector<ListFrame> shown;
        EXPECT_TRUE(layer.PlayMovieList(paths, false, true, false, false, true));
        for (int32_t i = 0; i < 40 && layer.IsPlaying(); i++)
        {
            m_rasterizer->m_drawn.clear();
            Frame(layer);
            ListFrame frame;
            for (CMovieBase* movie : layer.GetMovies())
            {
                frame.frames.push_back(movie->GetCurrentFrame());
                // A covered movie's texture is not on screen, and not kept up to date.
                const auto* bink = dynamic_cast<QZBinkMovie*>(movie);
                // With no material, or for a covered movie, the lookup gets null and an empty
                // vector is stored. Two runs then match on such a movie if both leave it covered.
                const auto* texture = test::FakeMovieRasterizer::Of(
                    movie->GetMaterial() && !(bink && bink->IsCovered()) ? movie->GetMaterial()->GetPrimaryBitmap()
                                                                        : nullptr);
                frame.textures.push_back(texture ? texture->bytes : std::vector<uint8_t>());
            }
            frame.drawn = m_rasterizer->m_drawn.size();
            frame.playing = layer.IsPlaying();
            shown.push_back(frame);
        }
        return shown;
    }
};

TEST_F(PreparedMovieLayerTest, APreparedListShowsTheSameFramesAndEndsWhenOneOpenedOnTheSpotDoes)
{
    // The three lengths differ, so the end of the set depends on how the movies share their time,
    // and a prepared set that ended by another rule would give a different number of frames.
    const std::vector<std::string> paths{Coloured("a.bik", 4, 0xFF2040A0), Coloured("b.bik", 6, 0xFF60C020),
                                         Coloured("c.bik", 5, 0xFFE08010)};
    std::vector<ListFrame> onTheSpot;
    {
        CMovieLayer layer;
        onTheSpot = Play(layer, paths);
    }
    ASSERT_GT(onTheSpot.size(), 3u);
    EXPECT_FALSE(onTheSpot.back().playing);

    CMovieLayer layer;
    layer.PrepareMovies(paths, false, true);
    // Opens at most two of the three and answers whether some are left. The second call opens the
    // last one and answers false.
    EXPECT_TRUE(layer.OpenPreparedMovies(2)) << "one left to open";
    EXPECT_FALSE(layer.OpenPreparedMovies(2));
    // That is more than 37 frames of 40 ms, longer than any of these movies. Playback has to count
    // from PlayMovieList: a clock running since the opening would skip to the end.
    Advance(1.5); // the set waits a while before it plays
    // Capturing starts here, so that openings during the preparation do not count.
    test::LogCapture log;
    const std::vector<ListFrame> prepared = Play(layer, paths);
    EXPECT_FALSE(log.Contains("Loading Movie File")) << "nothing opened on the spot: " << log.Text();
    EXPECT_EQ(layer.GetPreparedCount(), 0u) << "all taken";
    EXPECT_TRUE(prepared == onTheSpot) << "frames " << prepared.size() << " against " << onTheSpot.size();
}

TEST_F(PreparedMovieLayerTest, PreparedMoviesNobodyAsksForAreDeleted)
{
    CMovieLayer::SetMovieFactory([](bool) -> CMovieBase* { return new CountedMovie(); });
    const std::string a = Coloured("a.bik", 3, 0xFF2040A0);
    const std::string b = Coloured("b.bik", 3, 0xFF60C020);
    {
        CMovieLayer layer;
        layer.PrepareMovies({a, b}, false, true);
        layer.OpenPreparedMovies(2);
        EXPECT_EQ(CountedMovie::s_alive, 2);
        // A new list replaces the old one: what is no longer on it is deleted, and what is on both
        // stays open.
        layer.PrepareMovies({b}, false, true);
        EXPECT_EQ(CountedMovie::s_alive, 1) << "a is no longer wanted";
        EXPECT_EQ(layer.GetPreparedCount(), 1u);
        EXPECT_FALSE(layer.OpenPreparedMovies(1)) << "b stayed open";

        // A set of other movies leaves the prepared ones alone; the layer's end deletes them.
        ASSERT_TRUE(layer.PlayMovieList({a}, false, true, false, false, true));
        // The prepared b and the a now playing. Playing a did not use up or delete b.
        EXPECT_EQ(CountedMovie::s_alive, 2);
        // The last argument must match as well: b was prepared with true and is deleted. The one
        // movie left is the a that is playing, which does not count as prepared.
        layer.PrepareMovies({a, b}, false, false);
        EXPECT_EQ(CountedMovie::s_alive, 1) << "prepared for textures, not asked for in surface mode";
        layer.OpenPreparedMovies(1);
        EXPECT_EQ(CountedMovie::s_alive, 2);
    }
    EXPECT_EQ(CountedMovie::s_alive, 0);

    CMovieLayer layer;
    layer.PrepareMovies({a}, false, true);
    layer.OpenPreparedMovies(1);
    // The layer object still exists here, so it is the request and not the destructor that deletes
    // the prepared movie.
    layer.RequestDestroy();
    EXPECT_EQ(CountedMovie::s_alive, 0) << "closing the layer drops them";
}

TEST_F(PreparedMovieLayerTest, ADamagedPreparedMovieIsLoggedOnceAndTheListPlaysTheRest)
{
    const std::string a = Coloured("a.bik", 3, 0xFF2040A0);
    const std::string c = Coloured("c.bik", 3, 0xFFE08010);
    const std::string good = m_dir.ReadFile("a.bik");
    // The first six tenths of a good file: a valid beginning with the rest cut off, which fails
    // when it is opened.
    const std::string damaged = m_dir.WriteFile("damaged.bik", good.substr(0, good.size() * 6 / 10));
    CMovieLayer layer;
    layer.PrepareMovies({a, damaged, c}, false, true);
    test::LogCapture log;
    // False means that nothing is left to try, not that all three opened: the damaged one has had
    // its attempt.
    EXPECT_FALSE(layer.OpenPreparedMovies(3));
    EXPECT_TRUE(log.Contains("BinkOpen: " + damaged)) << log.Text();
    log.Clear();
    // The list still names the damaged movie. The layer has to remember the failure to drop it
    // without opening the file again.
    const std::vector<ListFrame> shown = Play(layer, {a, damaged, c});
    EXPECT_FALSE(log.Contains("BinkOpen")) << "not opened a second time: " << log.Text();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().frames.size(), 2u) << "the damaged movie is dropped";
    EXPECT_FALSE(shown.back().playing) << "the rest plays to its end";
    EXPECT_EQ(shown.back().frames, (std::vector<uint32_t>{3, 3}));
}

} // namespace

TEST_F(MovieLayerTest, AMovieHoldsItsPicturesOnlyWhileItShowsThem)
{
    MovieWriterOptions options;
    options.frameCount = 4;
    options.movingSquare = true;
    QZBinkMovie seen; // never covered: what the other must show
    QZBinkMovie movie;
    ASSERT_TRUE(seen.Open(MovieWorldTest::Movie("seen.bik", options).c_str(), true));
    ASSERT_TRUE(movie.Open(MovieWorldTest::Movie("held.bik", options).c_str(), true));
    EXPECT_FALSE(platform::BinkHoldsPictures(movie.GetDecoder())) << "opened ahead, not playing";
    // Readying the texture ahead of time must not make the decoder keep its pictures, or sets
    // waiting to play would hold that memory.
    EXPECT_TRUE(movie.ReadyTexture());
    EXPECT_FALSE(platform::BinkHoldsPictures(movie.GetDecoder())) << "its texture readied";
    seen.Play(false);
    movie.Play(false);
    // Returns a reference, unlike a copy of the bytes, because the loop below changes the
    // texture's state to imitate its loss.
    auto texture = [](QZBinkMovie& m) -> test::FakeMovieRasterizer::Texture&
    { return *test::FakeMovieRasterizer::Of(m.GetMaterial()->GetPrimaryBitmap()); };

    struct Tick
    {
        const char* name;
        bool bCovered;
        bool bLost; // the texture is lost before the tick (a device reset or a flush)
        bool bHolds;
    };
    // The rows build on each other and must stay in order: the first four play the four frames,
    // the last comes after the end. Pictures are held only between showing a frame and being
    // covered or finished.
    const Tick ticks[] = {
        {"the first frame", false, false, true},
        {"covered", true, false, false},
        {"shown again", false, false, true},
        {"the last frame: ended", false, false, false},
        {"ended, its texture lost and copied again", false, true, false},
    };
    for (const Tick& tick : ticks)
    {
        SCOPED_TRACE(tick.name);
        movie.SetCovered(tick.bCovered);
        if (tick.bLost)
        {
            // The bytes are zeroed along with the status, so matching the other movie's texture
            // afterwards proves that the picture was copied again. The decoder must then let its
            // pictures go once more.
            texture(movie).status = 2;
            texture(movie).bytes.assign(texture(movie).bytes.size(), 0);
        }
        bool locked = false;
        for (QZBinkMovie* m : {&seen, &movie})
        {
            m->Update(0.04f);
            m->Render(m_context.get(), &locked, nullptr);
        }
        // Checked after Update and Render, since a covered or finished movie may give its pictures
        // up in either.
        EXPECT_EQ(platform::BinkHoldsPictures(movie.GetDecoder()), tick.bHolds);
        if (!tick.bCovered)
        {
            EXPECT_EQ(texture(movie).bytes, texture(seen).bytes);
        }
        Advance(0.04);
    }
    EXPECT_TRUE(movie.IsFinished(0));
}
