// Movie playback: pacing on a shared clock and on the decoder's own (no renderer), copies into the
// system-memory picture and onto the back buffer of a rasterizer fake, centring by side data, the
// end of a movie, looping, and cached movies playing from the movie file cache.
#include "MovieTestSupport.h"

#include "media/MovieBase.h"
#include "media/MovieFileCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace platform;
using test::MovieClock;
using test::MovieClockNow;

// Writes the low byte first: 320 becomes 40 01 00 00. Negative sizes and offsets arrive here as
// unsigned values, so -1 becomes four FF bytes and is read back as -1.
void AppendU32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out.push_back(char(value >> (8 * i) & 0xFF));
}

// A side-data file: picture size and per-frame offsets, no frame records.
std::string SideData(int32_t width, int32_t height, const std::vector<CMovieOffset>& offsets)
{
    // Version 1, the one that carries the picture size; without it the width and height below
    // would be read as a count and offsets.
    std::string out(1, '\1');
    AppendU32(out, uint32_t(width));
    AppendU32(out, uint32_t(height));
    AppendU32(out, uint32_t(offsets.size()));
    for (const CMovieOffset& offset : offsets)
    {
        AppendU32(out, uint32_t(offset.x));
        AppendU32(out, uint32_t(offset.y));
    }
    // The frame count has to be present even when it is 0, since a file that ends before it is a
    // short one.
    AppendU32(out, 0);
    return out;
}

// Drops the top byte before colours are compared. The picture is XRGB, so that byte holds no
// colour and must not decide a test.
uint32_t Rgb(uint32_t argb)
{
    return argb & 0xFFFFFF;
}

// Pacing needs no renderer.
class MoviePacingTest : public ::testing::Test
{
protected:
    // The decoder takes its time from MovieClockNow, which moves only when a test moves it, so
    // results do not depend on the speed of the machine. The value outlives a single test and is
    // therefore set back to 0 here.
    void SetUp() override
    {
        SetBinkClock(MovieClock);
        MovieClockNow() = 0;
    }
    void TearDown() override { SetBinkClock(nullptr); }

    // The running number gives each movie of a test its own file. A failed write is reported but
    // the path is still returned, so the ASSERT on Open in the caller is what ends the test.
    std::string Movie(const MovieWriterOptions& options)
    {
        const std::string path = m_dir / ("movie" + std::to_string(m_count++) + ".bik");
        EXPECT_TRUE(WriteTestMovie(path.c_str(), options));
        return path;
    }

    test::TempDir m_dir;
    int32_t m_count = 0;
};

TEST_F(MoviePacingTest, ASlavedMovieStandsOnTheFrameDueAtItsMastersTime)
{
    MovieWriterOptions options;
    options.frameCount = 10; // 25 frames a second: frame f from (f - 0.5) / 25 on
    const std::string path = Movie(options);
    struct Case
    {
        float time;
        uint32_t frame;
        bool bDecoded;
    };
    // The frame due is the whole part of time x 25 + 0.5. At 0.019 that is 0.975, so no frame is
    // due and Update decodes nothing, though the current frame already reads 1. At 0.021 it is
    // 1.025, frame 1; at 0.339 it is 8.975, frame 8; at 0.341 it is 9.025, frame 9. At 0.5 it
    // would be 13, which is held at the last frame, 10.
    const Case cases[] = {
        {0.0f, 1, false},  {0.019f, 1, false}, {0.021f, 1, true}, {0.059f, 1, true},
        {0.061f, 2, true}, {0.101f, 3, true},  {0.339f, 8, true}, {0.341f, 9, true},
        {0.379f, 9, true}, {0.381f, 10, true}, {0.5f, 10, true},  {1000.0f, 10, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.time);
        // Master and movie are new for each case, so each time is reached by one jump from the
        // start. The movie only borrows the timer, which is declared first and so outlives it.
        CManualTimer master;
        QZBinkMovie movie;
        ASSERT_TRUE(movie.Open(path.c_str(), false));
        movie.SetTimer(&master, false);
        movie.Play(false);
        master.m_time = c.time;
        // The step passed to Update is the same in all cases while the frame differs: a slaved
        // movie goes by its master's time, not by this argument.
        EXPECT_EQ(movie.Update(0.05f), c.bDecoded);
        EXPECT_EQ(movie.GetCurrentFrame(), c.frame);
        EXPECT_FALSE(movie.IsFinished(0)) << "only a copy finishes a movie";
    }
}

TEST_F(MoviePacingTest, ASlavedMovieFollowsItsMasterFrameByFrame)
{
    MovieWriterOptions options;
    options.frameCount = 6;
    const std::string path = Movie(options);
    CManualTimer master;
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), false));
    movie.SetTimer(&master, false);
    movie.Play(false);
    std::vector<uint32_t> frames;
    for (int32_t tick = 0; tick < 8; tick++)
    {
        master.m_time = 0.04f * float(tick) + 0.03f; // between the due times of frames tick + 1 and tick + 2
        movie.Update(0.04f);
        frames.push_back(movie.GetCurrentFrame());
    }
    // Tick 0 is time 0.03, and 0.03 x 25 + 0.5 = 1.25 gives frame 1; tick 5 is 0.23, 6.25, frame
    // 6. Ticks 6 and 7 lie beyond the end and stay on the last frame.
    EXPECT_EQ(frames, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 6, 6}));
}

TEST_F(MoviePacingTest, ALoopingMoviesAbsoluteFrameKeepsGrowing)
{
    MovieWriterOptions options;
    options.frameCount = 4;
    const std::string path = Movie(options);
    CManualTimer master;
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), true));
    movie.SetTimer(&master, false);
    movie.Play(true);
    uint32_t previous = 0;
    for (int32_t tick = 1; tick <= 30; tick++)
    {
        // Times 25 plus 0.5 this is tick + 0.125, just past the moment the frame with the tick's
        // number falls due, so rounding cannot move it to a neighbour.
        master.m_time = 0.04f * float(tick) - 0.015f;
        movie.Update(0.04f);
        // The current frame starts again at 1 on each pass, and the loop count makes up for it.
        // Tick 4 is 4 x 0 + 4 and tick 5 is 4 x 1 + 1. If the count rose earlier or later than the
        // frame wraps, the sum would jump.
        const uint32_t absolute = movie.GetFrameCount() * movie.GetLoopCount() + movie.GetCurrentFrame();
        EXPECT_EQ(absolute, uint32_t(tick)) << "tick " << tick;
        EXPECT_GE(absolute, previous);
        previous = absolute;
    }
    // Tick 30 is 4 x 7 + 2: seven full passes and the second frame of the eighth.
    EXPECT_EQ(movie.GetLoopCount(), 7u);
    EXPECT_FALSE(movie.IsFinished(0));
}

TEST_F(MoviePacingTest, AMovieThatDoesNotOpenDoesNothing)
{
    const std::string notMovie = m_dir.WriteFile("text.bik", "not a movie at all");
    for (const std::string& path : {m_dir / "missing.bik", notMovie})
    {
        SCOPED_TRACE(path);
        QZBinkMovie movie;
        test::LogCapture log;
        // A failed Open still logs the attempt and keeps the name, so the caller can tell which
        // movie is meant.
        EXPECT_FALSE(movie.Open(path.c_str(), false));
        EXPECT_TRUE(log.Contains("Loading Movie File " + path + "...\n"));
        EXPECT_EQ(movie.GetName(), path);
        // Play reports success even with nothing open, so its result does not tell whether there
        // is a movie. The calls below must return false without touching a decoder, a context or a
        // picture.
        EXPECT_TRUE(movie.Play(false));
        EXPECT_FALSE(movie.Update(0.1f));
        EXPECT_FALSE(movie.UpdateTexture());
        EXPECT_FALSE(movie.Render(nullptr, nullptr, nullptr));
        EXPECT_FALSE(movie.IsFinished(0));
        EXPECT_FALSE(movie.GotoFrame(1, false));
        EXPECT_EQ(movie.GetFrameCount(), 0u);
    }
    QZBinkMovie fromMemory;
    const char bytes[] = "movie?";
    EXPECT_FALSE(fromMemory.OpenFromMemory(bytes, false, true, -1)) << "a memory image of unknown size";
    // Here the size is right and the content is not a movie, so the refusal comes from the bytes
    // and not from the size check.
    EXPECT_FALSE(fromMemory.OpenFromMemory(bytes, false, true, int32_t(sizeof(bytes))));
    EXPECT_FALSE(fromMemory.OpenFromMemory(bytes, false, true, -2)) << "a negative size copies nothing";
    // The name is set only by opening a path; a movie opened from memory has none.
    EXPECT_TRUE(fromMemory.GetName().empty());
}

TEST_F(MoviePacingTest, LengthTimeAndGotoTime)
{
    MovieWriterOptions options;
    options.frameCount = 10;
    const std::string path = Movie(options);
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), false));
    // Ten frames at 25 a second.
    EXPECT_NEAR(movie.GetLength(), 0.4f, 1e-6f);
    // (0.21 + 0.02) x 25 = 5.75, of which the whole part is taken.
    EXPECT_TRUE(movie.GotoTime(0.21f, true)); // frame 5 by (t + half a frame) x rate, the key frame there
    EXPECT_EQ(movie.GetCurrentFrame(), 5u);
    // The time is the current frame over the rate, 5 / 25, and not the 0.21 that was asked for.
    EXPECT_NEAR(movie.GetTime(), 0.2f, 1e-6f);
    EXPECT_FALSE(movie.GotoFrame(11, true)) << "beyond the last frame";
}

TEST_F(MoviePacingTest, TheTimerIsOwnedOrShared)
{
    QZBinkMovie movie;
    auto* shared = new CManualTimer();
    // With false the movie only borrows the timer, so the test keeps ownership and deletes it
    // further down. With true the movie takes it over and the caller must not delete it.
    movie.SetTimer(shared, false);
    EXPECT_EQ(movie.GetTimer(), shared);
    movie.SetTimer(new CManualTimer(), true); // the shared one is not deleted
    // Writing and reading through the old pointer touches the timer after it was replaced, which
    // would be a use after free if the movie had deleted it.
    shared->m_time = 1.0f;
    EXPECT_EQ(shared->GetTime(), 1.0f);
    delete shared;
    // The movie already owns this timer. Deleting the old one before storing the new would leave
    // it holding a freed pointer, so setting the same timer has to be recognised.
    movie.SetTimer(movie.GetTimer(), true); // the same timer again: kept
    EXPECT_NE(movie.GetTimer(), nullptr);
}

// Copies and drawing in surface mode.
class MovieSurfaceTest : public test::MovieWorldTest
{
};

TEST_F(MovieSurfaceTest, EachCopyHoldsItsFramesColourInTheBackBuffersFormat)
{
    MovieWriterOptions options;
    options.frameCount = 5;
    const std::string path = Movie("colours.bik", options);
    QZBinkMovie movie;
    test::LogCapture log;
    ASSERT_TRUE(movie.Open(path.c_str(), false));
    EXPECT_TRUE(log.Contains("Using XRGB Texture\n"));
    EXPECT_EQ(movie.GetSurfaceType(), BINKSURFACE32);
    const CLockedSurfaceInfo* frame = movie.GetFrameBuffer();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->m_width, 64u);
    // 64 pixels of four bytes each, with no padding at the end of a row. Other tests index the
    // picture as y * 64 + x and depend on that.
    EXPECT_EQ(frame->m_pitch, 256u);
    EXPECT_EQ(movie.GetMaterial(), nullptr);

    movie.Play(false);
    // The order in each round matters: Update decodes the frame that is due, UpdateTexture copies
    // it into the picture, and only then does the clock move on by one frame, 0.04 seconds. n
    // counts from 0, like GetFrameIndex, while GetCurrentFrame counts from 1.
    for (uint32_t n = 0; n < 5; n++)
    {
        SCOPED_TRACE(n);
        movie.Update(0.04f);
        ASSERT_TRUE(movie.UpdateTexture());
        const uint32_t pixel = *reinterpret_cast<const uint32_t*>(frame->m_bits);
        EXPECT_EQ(Rgb(pixel), Rgb(GetTestMovieColor(options, n)));
        EXPECT_EQ(movie.GetFrameIndex(), n);
        // The movie finishes with the copy of its last frame, not when that frame is decoded or
        // when its time has run out.
        EXPECT_EQ(movie.IsFinished(0), n == 4);
        Advance(0.04);
    }
    EXPECT_FALSE(movie.UpdateTexture()) << "nothing new after the end";
}

TEST_F(MovieSurfaceTest, OneFrameFinishesAtTheFirstCopyAndPlayDoesNotRewind)
{
    MovieWriterOptions options;
    options.frameCount = 1;
    const std::string single = Movie("single.bik", options);
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(single.c_str(), false));
    movie.Play(false);
    EXPECT_FALSE(movie.IsFinished(0));
    // No Update came before this copy: Play followed by UpdateTexture is enough to show the first
    // frame.
    EXPECT_TRUE(movie.UpdateTexture());
    EXPECT_TRUE(movie.IsFinished(0));

    options.frameCount = 3;
    const std::string three = Movie("three.bik", options);
    // Opens a second movie in the same object, which replaces the first; the finished state must
    // not carry over.
    ASSERT_TRUE(movie.Open(three.c_str(), false));
    movie.Play(false);
    for (int32_t i = 0; i < 3; i++)
    {
        movie.Update(0.04f);
        movie.UpdateTexture();
        Advance(0.04);
    }
    ASSERT_TRUE(movie.IsFinished(0));
    // Play clears the finished state but leaves the position alone. The movie stands on frame 3,
    // so one more update and copy finish it again. To start over, a caller has to use GotoFrame.
    movie.Play(false);
    EXPECT_FALSE(movie.IsFinished(0));
    EXPECT_EQ(movie.GetCurrentFrame(), 3u) << "no rewind";
    movie.Update(0.04f);
    EXPECT_TRUE(movie.UpdateTexture());
    EXPECT_TRUE(movie.IsFinished(0));
    EXPECT_EQ(movie.GetCurrentFrame(), 3u);

    EXPECT_TRUE(movie.GotoFrame(0, true));
    EXPECT_EQ(movie.GetCurrentFrame(), 1u) << "frame 0 is frame 1";
    // Without quick the frame is decoded and shown at once (and the decoder steps past it).
    EXPECT_TRUE(movie.GotoFrame(0, false));
    // GotoFrame did the copy itself, since no UpdateTexture was called, and the picture already
    // holds the first colour. The index names the frame shown, which can differ from the frame the
    // decoder stands on.
    EXPECT_EQ(movie.GetFrameIndex(), 0u);
    EXPECT_EQ(Rgb(*static_cast<const uint32_t*>(movie.GetFrameBuffer()->m_bits)),
              Rgb(GetTestMovieColor(options, 0)));
}

TEST_F(MovieSurfaceTest, ALoopingMovieNeverFinishes)
{
    MovieWriterOptions options;
    options.frameCount = 2;
    const std::string path = Movie("loop.bik", options);
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), false));
    movie.Play(true);
    for (int32_t i = 0; i < 9; i++)
    {
        movie.Update(0.04f);
        EXPECT_TRUE(movie.UpdateTexture());
        EXPECT_FALSE(movie.IsFinished(0));
        Advance(0.04);
    }
    // Nine copies of a two-frame movie are four full passes and the first frame of the fifth.
    EXPECT_EQ(movie.GetLoopCount(), 4u);
}

TEST_F(MovieSurfaceTest, TheMovingSquareCopiesOnlyItsBox)
{
    MovieWriterOptions options;
    options.frameCount = 4;
    options.movingSquare = true;
    // With a still background only the square differs from frame to frame, so the second copy has
    // little to write.
    options.backgroundChanges = false;
    const std::string path = Movie("square.bik", options);
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), false));
    movie.Play(false);
    movie.Update(0.04f);
    ASSERT_TRUE(movie.UpdateTexture());
    // Writes straight into the movie's own picture, the one UpdateTexture copies into, so a pixel
    // that still has the mark was not copied.
    auto* bits = static_cast<uint32_t*>(movie.GetFrameBuffer()->m_bits);
    std::fill(bits, bits + 64 * 48, 0x00123456u); // a mark the next copy leaves outside the box

    Advance(0.04);
    movie.Update(0.04f);
    ASSERT_TRUE(movie.UpdateTexture());
    // Both places of the square count: the new one must show the square, and the old one must get
    // its background back. Copying only the new box would leave a trail.
    const MovieSquare before = GetTestMovieSquare(options, 0);
    const MovieSquare after = GetTestMovieSquare(options, 1);
    int32_t marked = 0;
    for (int32_t y = 0; y < 48; y++)
    {
        for (int32_t x = 0; x < 64; x++)
        {
            auto inside = [x, y](const MovieSquare& s)
            { return x >= s.x && x < s.x + s.size && y >= s.y && y < s.y + s.size; };
            const uint32_t pixel = bits[y * 64 + x];
            if (inside(before) || inside(after))
                EXPECT_EQ(Rgb(pixel), Rgb(GetTestMoviePixel(options, 1, x, y))) << x << "," << y;
            else if (Rgb(pixel) == 0x123456u)
                marked++;
        }
    }
    // Pixels near the boxes may be copied as well, so the test does not ask for the mark on each
    // pixel outside. More than half of the picture, over 1536 of 3072 pixels, has to keep it.
    EXPECT_GT(marked, 64 * 48 / 2) << "the background was not copied again";
}

TEST_F(MovieSurfaceTest, RenderCentresBySideDataAndLeavesTheRestAlone)
{
    MovieWriterOptions options;
    options.frameCount = 3;
    const std::string path = Movie("centred.bik", options);
    // The side data is found by name: it must lie beside the movie and differ only in its
    // extension.
    m_dir.WriteFile("centred.cda", SideData(64, 48, {}));
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), false));
    // A colour to recognise untouched pixels by, as Render must write nothing outside the picture.
    m_rasterizer->Fill(0x00FF00FF);
    bool locked = false;
    EXPECT_FALSE(movie.Render(m_context.get(), &locked, nullptr)) << "nothing before Play";
    movie.Play(false);
    movie.Update(0.04f);
    ASSERT_TRUE(movie.Render(m_context.get(), &locked, nullptr));
    EXPECT_TRUE(locked) << "the back buffer stays locked for the caller";
    EXPECT_TRUE(m_rasterizer->m_backBufferLocked);
    const uint32_t colour = Rgb(GetTestMovieColor(options, 0));
    // 160 x 120 back buffer: the picture from (48, 36) to (111, 83).
    EXPECT_EQ(m_rasterizer->Pixel(48, 36), colour);
    // The left edge is (160 - 64) / 2 = 48 and the top (120 - 48) / 2 = 36, so the last pixel is
    // (48 + 63, 36 + 47).
    EXPECT_EQ(m_rasterizer->Pixel(111, 83), colour);
    EXPECT_EQ(m_rasterizer->Pixel(47, 36), 0xFF00FFu);
    EXPECT_EQ(m_rasterizer->Pixel(112, 83), 0xFF00FFu);
    EXPECT_EQ(m_rasterizer->Pixel(48, 84), 0xFF00FFu);

    // The next render unlocks the held lock first.
    const int32_t unlocks = m_rasterizer->m_unlocks;
    // The flag goes in as true from the render before, which tells the movie that a lock is held.
    // The count rises by exactly one: the old lock is released, and the new one stays for the
    // caller.
    ASSERT_TRUE(movie.Render(m_context.get(), &locked, nullptr));
    EXPECT_EQ(m_rasterizer->m_unlocks, unlocks + 1);
    EXPECT_TRUE(locked);

    // A back buffer that cannot be locked draws nothing.
    m_rasterizer->m_refuseBackBufferLock = true;
    EXPECT_FALSE(movie.Render(m_context.get(), &locked, nullptr));
    // The flag must go back to false on failure, or the caller would unlock a buffer that is not
    // locked.
    EXPECT_FALSE(locked);
}

TEST_F(MovieSurfaceTest, ANegativeSideDataSizeDrawsAtTheOriginPlusTheFramesOffset)
{
    MovieWriterOptions options;
    options.frameCount = 3;
    const std::string path = Movie("placed.bik", options);
    // A negative width alone turns centring off, though the height is a usable 48. The offsets
    // belong to the frames in order, the first to frame 1.
    m_dir.WriteFile("placed.cda", SideData(-1, 48, {{10, 5}, {-8, -4}}));
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), false));
    movie.Play(false);
    bool locked = false;

    m_rasterizer->Fill(0);
    movie.Update(0.04f);
    ASSERT_TRUE(movie.Render(m_context.get(), &locked, nullptr));
    const uint32_t first = Rgb(GetTestMovieColor(options, 0));
    EXPECT_EQ(m_rasterizer->Pixel(10, 5), first);
    // The last pixel is (10 + 63, 5 + 47); one column further the back buffer must be untouched.
    EXPECT_EQ(m_rasterizer->Pixel(73, 52), first);
    EXPECT_EQ(m_rasterizer->Pixel(9, 5), 0u);
    EXPECT_EQ(m_rasterizer->Pixel(74, 52), 0u);

    // Frame 2 at (-8, -4): its first 8 columns and 4 rows fall off the back buffer.
    m_rasterizer->Fill(0);
    Advance(0.04);
    movie.Update(0.04f);
    ASSERT_TRUE(movie.Render(m_context.get(), &locked, nullptr));
    const uint32_t second = Rgb(GetTestMovieColor(options, 1));
    EXPECT_EQ(m_rasterizer->Pixel(0, 0), second);
    // The picture ends at -8 + 63 = 55 and -4 + 47 = 43. Pixel (0, 0) therefore shows column 8 of
    // row 4 in the picture, and clipping must move the source start along with the target.
    EXPECT_EQ(m_rasterizer->Pixel(55, 43), second);
    EXPECT_EQ(m_rasterizer->Pixel(56, 43), 0u);
    EXPECT_EQ(m_rasterizer->Pixel(55, 44), 0u);

    // A given position gets the offset too; a movie without side data (from memory) is centred.
    m_rasterizer->Fill(0);
    const CScreenPoint at{100, 50};
    ASSERT_TRUE(movie.Render(m_context.get(), &locked, &at));
    // No Update came between, so this is still frame 2 with its offset: 100 - 8 = 92 and 50 - 4 =
    // 46.
    EXPECT_EQ(m_rasterizer->Pixel(92, 46), second);
    EXPECT_EQ(m_rasterizer->Pixel(91, 46), 0u);
}

TEST_F(MovieSurfaceTest, AFinishedMastersClockRunsOnAndALongerSlavePlaysOn)
{
    MovieWriterOptions shortOptions;
    shortOptions.frameCount = 2;
    MovieWriterOptions longOptions;
    longOptions.frameCount = 6;
    const std::string shortPath = Movie("short.bik", shortOptions);
    const std::string longPath = Movie("long.bik", longOptions);
    QZBinkMovie slave;
    QZBinkMovie master;
    ASSERT_TRUE(slave.Open(longPath.c_str(), false));
    ASSERT_TRUE(master.Open(shortPath.c_str(), false));
    // The slave runs on the timer the master owns. Passing false is essential, as two owners would
    // both delete it.
    slave.SetTimer(master.GetTimer(), false);
    master.Play(false);
    slave.Play(false);
    // Twelve ticks of 0.04 make 0.48 seconds, twice the slave's length and six times the master's.
    for (int32_t tick = 0; tick < 12; tick++)
    {
        // The master first, as the layer ticks from the last movie to the first.
        master.Update(0.04f);
        slave.Update(0.04f);
        master.UpdateTexture();
        slave.UpdateTexture();
        Advance(0.04);
    }
    EXPECT_TRUE(master.IsFinished(0));
    EXPECT_TRUE(slave.IsFinished(0)) << "the slave reached its own last frame";
    EXPECT_EQ(slave.GetCurrentFrame(), 6u);
    // The master's own movie ends at 2 / 25 = 0.08. If its clock stopped there, the slave would
    // never reach frame 6, which is due from 5.5 / 25 = 0.22 on.
    EXPECT_GT(master.GetTimer()->GetTime(), 6.0f / 25.0f);
}

TEST_F(MovieSurfaceTest, ASelfPacedMovieSkipsAtMostEightFramesAnUpdate)
{
    MovieWriterOptions options;
    options.frameCount = 40;
    const std::string path = Movie("skips.bik", options);
    QZBinkMovie movie;
    ASSERT_TRUE(movie.Open(path.c_str(), false));
    movie.Play(false);
    EXPECT_TRUE(movie.Update(0.0f));
    EXPECT_EQ(movie.GetCurrentFrame(), 1u);
    EXPECT_TRUE(movie.UpdateTexture()); // shows frame 1 and steps to frame 2
    EXPECT_FALSE(movie.Update(0.0f)) << "frame 2 is not due yet";

    // The clock counts microseconds: 800000 are 0.8 seconds, and at 25 frames a second that is 20
    // frames.
    MovieClockNow() += 800000; // 20 frames behind
    EXPECT_TRUE(movie.Update(0.8f));
    // The movie stood on frame 2 and moves by the limit of 8, not by the 20 it is behind. The
    // limit bounds the decoding one update can cause after a long stall.
    EXPECT_EQ(movie.GetCurrentFrame(), 2u + 8u);
    // The own clock publishes the absolute frame time.
    EXPECT_NEAR(movie.GetTimer()->GetTime(), 10.0f / 25.0f, 1e-5f);
    // Copying frame 10 steps the decoder to 11, and the next update skips eight again, to 19. The
    // delay is worked off over several updates, with a frame shown at each.
    EXPECT_TRUE(movie.UpdateTexture());
    EXPECT_TRUE(movie.Update(0.0f));
    EXPECT_EQ(movie.GetCurrentFrame(), 11u + 8u);
}

// Cached movies.
TEST_F(MovieSurfaceTest, ACachedMoviePlaysFromTheCacheAndKeepsItsBytesAfterTheCacheLetsGo)
{
    MovieWriterOptions options;
    options.frameCount = 3;
    const std::string path = Movie("cached.bik", options);
    // A size of -1 puts the picture at its frame offset, so pixel (4, 2) below shows that the
    // cached side data was used.
    m_dir.WriteFile("cached.cda", SideData(-1, -1, {{4, 2}}));
    auto cache = std::make_unique<CMovieFileCache>();
    SetMovieFileCache(cache.get());
    auto movie = std::make_unique<QZCachedBinkMovie>();
    ASSERT_TRUE(movie->Open(path.c_str(), false));
    EXPECT_TRUE(movie->GetName().empty()) << "opened from memory";
    ASSERT_NE(movie->GetMovieEntry(), nullptr);
    ASSERT_NE(movie->GetSideDataEntry(), nullptr);
    ASSERT_NE(movie->GetSideData(), nullptr);
    EXPECT_EQ(movie->GetSideData()->offsetCount, 1u);
    // One reference is held by the cache and one by the movie.
    EXPECT_EQ(movie->GetMovieEntry()->GetRefCount(), 2);

    // From here on the movie holds the last reference to its bytes. The decoder reads from them
    // while playing, so the entries have to live until the movie is gone.
    cache.reset(); // the entries survive in the movie
    movie->Play(false);
    movie->Update(0.04f);
    bool locked = false;
    m_rasterizer->Fill(0);
    ASSERT_TRUE(movie->Render(m_context.get(), &locked, nullptr));
    EXPECT_EQ(m_rasterizer->Pixel(4, 2), Rgb(GetTestMovieColor(options, 0)));
    movie.reset();

    // Without a cache, or a file that is not there, nothing opens.
    QZCachedBinkMovie other;
    // Nothing here sets the cache back to null, so the destroyed cache must no longer be the
    // registered one when this Open runs.
    EXPECT_FALSE(other.Open(path.c_str(), false));
    CMovieFileCache second;
    SetMovieFileCache(&second);
    EXPECT_FALSE(other.Open((m_dir / "missing.bik").c_str(), false));
    // A file that cannot be read leaves nothing counted in the cache.
    EXPECT_EQ(second.GetTotalBytes(), 0u);
}

TEST_F(MovieSurfaceTest, ACachedMovieReadsNoFurtherThanItsEntry)
{
    MovieWriterOptions options;
    options.frameCount = 6;
    const std::string whole = Movie("whole.bik", options);
    const std::string bytes = m_dir.ReadFile("whole.bik");
    for (size_t cut : {bytes.size() / 2, size_t(100), size_t(1)})
    {
        SCOPED_TRACE(cut);
        // The cut is part of the name, so each length has its own file.
        const std::string path = m_dir.WriteFile("cut" + std::to_string(cut) + ".bik", bytes.substr(0, cut));
        CMovieFileCache cache;
        SetMovieFileCache(&cache);
        QZCachedBinkMovie movie;
        // Open may succeed or fail for a cut movie, and the test accepts both. If it opens, eight
        // rounds go past the six frames, so playback runs into the missing data.
        if (movie.Open(path.c_str(), false))
        {
            movie.Play(false);
            for (int32_t i = 0; i < 8; i++)
            {
                movie.Update(0.04f);
                movie.UpdateTexture();
                Advance(0.04);
            }
        }
        // The cache is a local of this round, so it is unregistered before it goes out of scope.
        // The movie was declared after it and is destroyed first.
        SetMovieFileCache(nullptr);
    }
    // No picture is checked. What the test can catch is a read beyond the entry, and that shows up
    // reliably only when the tests run with the address sanitizer.
    SUCCEED() << "clean under ASan";
}

} // namespace
