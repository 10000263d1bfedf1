// The movie decoder on movies the movie writer makes: sizes, frame counts and rates, every copy
// surface, stepping, wrapping and seeking, pacing on a set clock, the changed box, the sound heard
// through OpenAL Soft's loopback device, and files that are not movies.
#include "SoundTestSupport.h"

#include "media/MovieWriter.h"
#include "platform/bink/Bink.h"
#include "platform/dsound/OpenALBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace platform;

// Time in microseconds as the decoder sees it. It moves only when a test writes to it, so the
// pacing checks hit exact due times whatever the machine's speed.
uint64_t g_now = 0;
uint64_t TestClock()
{
    return g_now;
}

struct Rgba
{
    int r, g, b, a;
};

// Takes a pixel packed as 0xAARRGGBB. The alpha needs no mask, since shifting 32 bits right by 24
// leaves just the top byte: 0x80FF4020 gives r 255, g 64, b 32, a 128.
Rgba Split(uint32_t argb)
{
    return {int(argb >> 16 & 0xFF), int(argb >> 8 & 0xFF), int(argb & 0xFF), int(argb >> 24)};
}

// Studio-range BT.601, as the converter writes it.
void ToYuv(const Rgba& c, int& y, int& u, int& v)
{
    // White comes out as 16 + 219 = 235 and black as 16. The weights of u and of v each sum to
    // zero, so any grey gives exactly 128 for both.
    y = int(std::lround(16.0 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0));
    u = int(std::lround(128.0 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0));
    v = int(std::lround(128.0 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0));
}

// One copy format under test. The bytes are per pixel and set both the pitch and the pixel
// offsets; the YUV formats count 2 because a pair of pixels shares 4 bytes.
struct Surface
{
    uint32_t number;
    uint32_t bytes;
    const char* name;
};

// CheckFrame and the exact-size copy test both walk this table. A new row also needs its own case
// in CheckPixel, because a number without one leaves the result at true.
const Surface SURFACES[] = {
    {BINKSURFACE24, 3, "BGR24"},  {BINKSURFACE32, 4, "BGRX"},       {BINKSURFACE32A, 4, "BGRA"},
    {BINKSURFACE4444, 2, "4444"}, {BINKSURFACE5551, 2, "X1R5G5B5"}, {BINKSURFACE565, 2, "R5G6B5"},
    {BINKSURFACEYUY2, 2, "YUY2"}, {BINKSURFACEUYVY, 2, "UYVY"},
};

// Checks one pixel of a surface against the expected colour; the message names what differs.
// For YUV surfaces the pair's colour is the mean of its two pixels, the right one given as pairPixel.
std::string CheckPixel(const Surface& surface, const uint8_t* row, int32_t x, uint32_t expected,
                       uint32_t pairPixel, bool bAlpha)
{
    const Rgba c = Split(expected);
    const uint8_t* p = row + size_t(x) * surface.bytes;
    // The 16-bit formats are read low byte first. For the wider formats just the first byte is
    // taken, and their cases do not use the word.
    const uint16_t word = uint16_t(p[0] | (surface.bytes == 2 ? p[1] << 8 : 0));
    char text[160] = {};
    // Only the YUV cases allow a tolerance, as their values pass through rounding twice; the RGB
    // cases must match to the bit.
    auto near = [](int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; };
    bool ok = true;
    switch (surface.number)
    {
    // The fourth byte of BGRX is left out of the comparison, so the copy may put anything there.
    case BINKSURFACE24:
    case BINKSURFACE32:
        ok = p[0] == c.b && p[1] == c.g && p[2] == c.r;
        break;
    // A movie without alpha must still deliver opaque pixels, so 0xFF is expected then, whatever
    // alpha the expected colour carries.
    case BINKSURFACE32A:
        ok = p[0] == c.b && p[1] == c.g && p[2] == c.r && p[3] == (bAlpha ? c.a : 0xFF);
        break;
    case BINKSURFACE4444:
        // Each channel keeps its top four bits, with alpha highest: 0xFF8040C0 becomes 0xF84C.
        ok = word ==
             uint16_t(((bAlpha ? c.a : 0xFF) >> 4) << 12 | (c.r >> 4) << 8 | (c.g >> 4) << 4 | c.b >> 4);
        break;
    case BINKSURFACE5551:
        // The top bit carries no colour and is masked off before comparing. Red 255, green 0, blue
        // 8 gives 31 << 10 | 1 = 0x7C01.
        ok = (word & 0x7FFF) == uint16_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3);
        break;
    case BINKSURFACE565:
        // Green keeps six bits here and the others five, so all 16 bits are compared: 0xFF8040
        // becomes 0xF800 | 0x0400 | 0x0008 = 0xFC08.
        ok = word == uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
        break;
    case BINKSURFACEYUY2:
    case BINKSURFACEUYVY:
    {
        int y = 0;
        int u = 0;
        int v = 0;
        ToYuv(c, y, u, v);
        int pairY = 0;
        int pairU = 0;
        int pairV = 0;
        ToYuv(Split(pairPixel), pairY, pairU, pairV);
        // Adding 1 rounds a half upwards: 100 and 103 give 102. Only u and v are averaged over the
        // pair; each pixel keeps its own y.
        u = (u + pairU + 1) / 2;
        v = (v + pairV + 1) / 2;
        const bool yuy2 = surface.number == BINKSURFACEYUY2;
        // Clearing the low bit of x finds the pair's first pixel, where the shared u and v lie:
        // for x = 5 the pair starts at byte 8 while p is at byte 10. In the last column of an odd
        // picture this reads two bytes past the picture's width, so a row must have room for a
        // whole pair.
        const uint8_t* pair = row + size_t(x & ~1) * 2;
        const int gotY = yuy2 ? p[0] : p[1];
        const int gotU = yuy2 ? pair[1] : pair[0];
        const int gotV = yuy2 ? pair[3] : pair[2];
        ok = near(gotY, y, 3) && near(gotU, u, 3) && near(gotV, v, 3);
        break;
    }
    }
    // An empty string means a match, which is what CheckFrame tests for.
    if (ok)
        return {};
    // Bytes the format does not have are printed as 0 instead of being read, so the message for
    // the last pixel of a tight buffer stays inside it.
    std::snprintf(text, sizeof(text), "%s at x %d: bytes %02x %02x %02x %02x, expected 0x%08x", surface.name,
                  x, p[0], p[1], surface.bytes > 2 ? p[2] : 0, surface.bytes > 3 ? p[3] : 0, expected);
    return text;
}

class BinkTest : public ::testing::Test
{
protected:
    // The clock is set before the test body runs, so each movie the body opens is paced by g_now
    // from the start.
    BinkTest() { SetBinkClock(TestClock); }
    ~BinkTest() override
    {
        // GoogleTest makes a fresh fixture for each test, but g_now is global. Without the reset,
        // the time reached in one test would carry over into the next.
        SetBinkClock(nullptr);
        g_now = 0;
    }

    std::string Write(const std::string& name, const MovieWriterOptions& options)
    {
        // Returns the full path inside the temporary folder. The check is an EXPECT because
        // GoogleTest's ASSERT macros cannot be used in a function that returns a value; after a
        // failed write the caller goes on with the path.
        const std::string path = m_dir / name;
        EXPECT_TRUE(WriteTestMovie(path.c_str(), options));
        return path;
    }

    // Copies the current frame into every surface and compares each pixel (x, y) with the writer's.
    void CheckFrame(HBINK bink, const MovieWriterOptions& options, uint32_t frame)
    {
        // The frame is the writer's index from 0, while the decoder's FrameNum counts from 1, so
        // callers pass one less. The copy-all flag is needed because the whole picture is
        // compared, not just the changed box. A failed ASSERT here leaves only this function, not
        // the calling test.
        for (const Surface& surface : SURFACES)
        {
            SCOPED_TRACE(surface.name);
            // The 12 extra bytes make the pitch differ from the picture's row size (37 pixels of
            // BGR24 take 111 bytes, the pitch is 123), so a copy that ignored the pitch would put
            // later rows in the wrong place.
            const int32_t pitch = int32_t(options.width * surface.bytes + 12); // padded rows
            std::vector<uint8_t> buffer(size_t(pitch) * size_t(options.height), 0xCD);
            ASSERT_EQ(BinkCopyToBuffer(bink, buffer.data(), pitch, uint32_t(options.height), 0, 0,
                                       surface.number | BINKCOPYALL),
                      0);
            // Three mismatches end the comparison for this surface; a wrong conversion would
            // otherwise report every pixel.
            int failures = 0;
            for (int32_t y = 0; y < options.height && failures < 3; ++y)
                for (int32_t x = 0; x < options.width && failures < 3; ++x)
                {
                    // The other pixel of a YUV pair (the last column of an odd picture is doubled).
                    const int32_t other = std::min((x ^ 1), options.width - 1);
                    // For width 37, column 36 has no neighbour: 36 ^ 1 is 37, which is cut back to
                    // 36, so the pixel is paired with itself. Only the YUV surfaces use this
                    // second colour.
                    const std::string problem =
                        CheckPixel(surface, buffer.data() + size_t(y) * size_t(pitch), x,
                                   GetTestMoviePixel(options, frame, x, y),
                                   GetTestMoviePixel(options, frame, other, y), options.alpha);
                    if (!problem.empty())
                    {
                        ADD_FAILURE() << "frame " << frame << " y " << y << ": " << problem;
                        ++failures;
                    }
                }
            // The padding past the picture is never written (YUV pictures end with a whole pair).
            const bool pairs = surface.number == BINKSURFACEYUY2 || surface.number == BINKSURFACEUYVY;
            // Looks at the first byte after the picture in the top row. At width 37 that is byte
            // 111 for BGR24, but byte 76 for YUY2, since 37 is rounded up to 38 pixels of 2 bytes.
            // An even width stays as it is.
            EXPECT_EQ(buffer[size_t(((options.width + (pairs ? 1 : 0)) & ~(pairs ? 1 : 0)) * surface.bytes)],
                      0xCD);
        }
    }

    test::TempDir m_dir;
};

struct MovieCase
{
    const char* name;
    MovieWriterOptions options;
};

// Fills in what every test chooses and always turns the moving square on. Anything else, such as
// the key frame interval, the background or the tone, keeps the writer's default until the test
// sets it on the result.
MovieWriterOptions Options(int32_t width, int32_t height, uint32_t frames, uint32_t numerator,
                           uint32_t denominator, bool alpha, MovieContainer container)
{
    MovieWriterOptions options;
    options.width = width;
    options.height = height;
    options.frameCount = frames;
    options.rateNumerator = numerator;
    options.rateDenominator = denominator;
    options.alpha = alpha;
    options.container = container;
    options.movingSquare = true;
    return options;
}

TEST_F(BinkTest, EveryFrameInEverySurfaceFromFileAndMemory)
{
    // The odd widths 37 and 33 reach the doubled last column of the YUV surfaces, the single-frame
    // movie wraps at its first step, and the last case has an alpha plane.
    const std::vector<MovieCase> cases = {
        {"37x23 at 25", Options(37, 23, 4, 25, 1, false, MovieContainer::Matroska)},
        {"one frame at 30000/1001", Options(50, 30, 1, 30000, 1001, false, MovieContainer::Nut)},
        {"with alpha", Options(33, 18, 3, 25, 1, true, MovieContainer::Matroska)},
    };
    for (const MovieCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The first five characters of the case name become the file name, for example
        // "37x23.bik".
        const std::string path = Write(std::string(c.name).substr(0, 5) + ".bik", c.options);
        // ReadFile takes a path relative to the temporary folder, so the folder's path and the
        // slash after it are cut off.
        const std::string bytes = m_dir.ReadFile(path.substr(m_dir.Path().size() + 1));
        for (bool bMemory : {false, true})
        {
            SCOPED_TRACE(bMemory ? "from memory" : "from the file");
            // The image only points at the string's data. The string is declared outside this
            // loop, so the pointer stays valid until the movie is closed.
            BINKMEMORYIMAGE image{bytes.data(), bytes.size()};
            HBINK bink = bMemory ? BinkOpen(image, BINKFROMMEMORY) : BinkOpen(path.c_str(), 0);
            ASSERT_NE(bink, nullptr);
            EXPECT_EQ(bink->Width, uint32_t(c.options.width));
            EXPECT_EQ(bink->Height, uint32_t(c.options.height));
            EXPECT_EQ(bink->Frames, c.options.frameCount);
            EXPECT_EQ(bink->FrameNum, 1u);
            EXPECT_EQ(bink->FrameRate, c.options.rateNumerator);
            EXPECT_EQ(bink->FrameRateDiv, c.options.rateDenominator);
            EXPECT_EQ(bink->Paused, 1u);
            BINKFRAMEBUFFERS buffers;
            ASSERT_EQ(BinkGetFrameBuffersInfo(bink, &buffers), 1);
            EXPECT_EQ(buffers.HasAlphaPlane, c.options.alpha ? 1 : 0);
            for (uint32_t n = 0; n < c.options.frameCount; ++n)
            {
                // The decoder counts frames from 1 and the writer from 0, so n + 1 here and n in
                // CheckFrame mean the same picture.
                ASSERT_EQ(bink->FrameNum, n + 1);
                ASSERT_EQ(BinkDoFrame(bink), 0);
                BINKREALTIME realtime;
                BinkGetRealtime(bink, &realtime, 0);
                EXPECT_EQ(realtime.FrameNum, n + 1);
                CheckFrame(bink, c.options, n);
                // Stepping comes after the checks, because they concern the frame just decoded.
                // The step after the last frame is the one that wraps.
                BinkNextFrame(bink);
            }
            // Past the last frame the movie wraps to the first, and the loop count grows.
            EXPECT_EQ(bink->FrameNum, 1u);
            EXPECT_EQ(bink->Loops, 1u);
            ASSERT_EQ(BinkDoFrame(bink), 0);
            CheckFrame(bink, c.options, 0);
            BinkClose(bink);
        }
    }
}

TEST_F(BinkTest, GotoDecodesFromTheKeyFrameBefore)
{
    MovieWriterOptions options = Options(40, 24, 12, 25, 1, false, MovieContainer::Matroska);
    options.keyFrameInterval = 4; // key frames 1, 5, 9
    HBINK bink = BinkOpen(Write("seek.bik", options).c_str(), 0);
    ASSERT_NE(bink, nullptr);
    struct Step
    {
        // The frame asked for, counted from 1, and below it the frame the movie must stand on
        // afterwards.
        uint32_t target;
        uint32_t flags;
        uint32_t lands;
    };
    // A plain goto lands on its target, while a quick one stops at the key frame at or before it:
    // 7 gives 5, 4 gives 1, and 9 is itself a key frame. Targets outside the movie are clamped, 0
    // to 1 and 99 to 12. The order mixes jumps forwards and backwards.
    for (const Step& step :
         {Step{7, 0, 7}, Step{3, 0, 3}, Step{12, 0, 12}, Step{7, BINKGOTOQUICK, 5}, Step{4, BINKGOTOQUICK, 1},
          Step{9, BINKGOTOQUICK, 9}, Step{0, 0, 1}, Step{99, 0, 12}})
    {
        SCOPED_TRACE(step.target);
        BinkGoto(bink, step.target, step.flags);
        EXPECT_EQ(bink->FrameNum, step.lands);
        ASSERT_EQ(BinkDoFrame(bink), 0);
        CheckFrame(bink, options, step.lands - 1);
        // A goto makes the whole picture count as changed.
        ASSERT_EQ(BinkGetRects(bink, 0), 1);
        EXPECT_EQ(bink->FrameRects[0].Width, options.width);
        EXPECT_EQ(bink->FrameRects[0].Height, options.height);
        // Decoding must also carry on correctly from where the goto landed. Frame 12 is left out
        // because the next step would wrap, and index 12 is past the writer's last frame. Below,
        // step.lands serves unchanged as the index from 0 of the following frame.
        if (step.lands < options.frameCount)
        {
            BinkNextFrame(bink);
            ASSERT_EQ(BinkDoFrame(bink), 0);
            CheckFrame(bink, options, step.lands);
        }
    }
    BinkClose(bink);
}

TEST_F(BinkTest, WaitAndSkipFollowTheClock)
{
    struct Rate
    {
        uint32_t numerator;
        uint32_t denominator;
        uint64_t frameMicros; // the due time of frame 2
    };
    // At 30000/1001 a frame lasts 33366.67 microseconds, cut to 33366; at 25 it is exactly 40000.
    for (const Rate& rate : {Rate{25, 1, 40000}, Rate{30000, 1001, 33366}})
    {
        SCOPED_TRACE(rate.numerator);
        // Starting at 5 seconds instead of 0 shows that due times count from when playing begins,
        // not from the clock's zero.
        g_now = 5000000;
        HBINK bink = BinkOpen(Write("clock.bik", Options(16, 16, 5, rate.numerator, rate.denominator, false,
                                                         MovieContainer::Nut))
                                  .c_str(),
                              0);
        ASSERT_NE(bink, nullptr);
        // A non-zero result from BinkWait means that the frame is not due yet.
        EXPECT_NE(BinkWait(bink), 0); // opened paused
        EXPECT_EQ(BinkPause(bink, 0), 0);
        EXPECT_EQ(BinkWait(bink), 0); // frame 1 is due at once
        ASSERT_EQ(BinkDoFrame(bink), 0);
        EXPECT_EQ(BinkShouldSkip(bink), 0);
        BinkNextFrame(bink);
        EXPECT_NE(BinkWait(bink), 0);
        // One microsecond short of the due time must still wait; the single microsecond added next
        // makes the frame due.
        g_now += rate.frameMicros - 1;
        EXPECT_NE(BinkWait(bink), 0);
        g_now += 1;
        EXPECT_EQ(BinkWait(bink), 0);
        ASSERT_EQ(BinkDoFrame(bink), 0);
        EXPECT_EQ(BinkShouldSkip(bink), 0);
        // Two more frame times later frame 3 is late: frame 2 should be skipped.
        g_now += 2 * rate.frameMicros;
        // The clock now stands three frame times after the start, while the movie is still on
        // frame 2, which was due after one.
        EXPECT_NE(BinkShouldSkip(bink), 0);

        // A pause stops the clock.
        EXPECT_EQ(BinkPause(bink, 1), 1);
        EXPECT_NE(BinkWait(bink), 0);
        EXPECT_EQ(BinkShouldSkip(bink), 0);
        // These ten seconds pass while paused and must not count. After resuming, the movie is
        // exactly as late as before, and FramesTime below is still three frames: 120 ms at 25, and
        // 100098 / 1000 = 100 ms at the other rate.
        g_now += 10000000;
        EXPECT_EQ(BinkPause(bink, 0), 0);
        EXPECT_NE(BinkShouldSkip(bink), 0);
        BINKREALTIME realtime;
        BinkGetRealtime(bink, &realtime, 0);
        EXPECT_EQ(realtime.FramesTime, uint32_t(3 * rate.frameMicros / 1000));

        // A goto puts the clock at the frame's time.
        BinkGoto(bink, 4, 0);
        // Frame 4 is due at once and not late, although the clock was not moved; the frame after
        // it has to wait again.
        EXPECT_EQ(BinkWait(bink), 0);
        EXPECT_EQ(BinkShouldSkip(bink), 0);
        BinkNextFrame(bink);
        EXPECT_NE(BinkWait(bink), 0);
        BinkClose(bink);
    }
}

TEST_F(BinkTest, RectsBoxWhatChangedAndPartialCopiesWriteOnlyThat)
{
    MovieWriterOptions options = Options(64, 48, 4, 25, 1, false, MovieContainer::Matroska);
    // With a still background the square is the only thing that differs between frames, so the
    // changed box can be worked out exactly.
    options.backgroundChanges = false;
    HBINK bink = BinkOpen(Write("square.bik", options).c_str(), 0);
    ASSERT_NE(bink, nullptr);
    ASSERT_EQ(BinkDoFrame(bink), 0);
    ASSERT_EQ(BinkGetRects(bink, 0), 1); // after open: the whole picture
    EXPECT_EQ(bink->FrameRects[0].Left, 0);
    EXPECT_EQ(bink->FrameRects[0].Width, 64);
    EXPECT_EQ(bink->FrameRects[0].Height, 48);

    for (uint32_t n = 1; n < 4; ++n)
    {
        SCOPED_TRACE(n);
        BinkNextFrame(bink);
        ASSERT_EQ(BinkDoFrame(bink), 0);
        // The square moved two pixels right: the union of where it was and where it is.
        const MovieSquare before = GetTestMovieSquare(options, n - 1);
        // The square moves only sideways, so the top and height are its own, and the width runs
        // from its old left edge to its new right edge: its size plus 2.
        const MovieSquare now = GetTestMovieSquare(options, n);
        ASSERT_EQ(BinkGetRects(bink, 0), 1);
        EXPECT_EQ(bink->FrameRects[0].Left, before.x);
        EXPECT_EQ(bink->FrameRects[0].Top, now.y);
        EXPECT_EQ(bink->FrameRects[0].Width, now.x + now.size - before.x);
        EXPECT_EQ(bink->FrameRects[0].Height, now.size);

        // Without the copy-all flag only the box is written.
        std::vector<uint8_t> buffer(64 * 48 * 4, 0x11);
        // The filler 0x11 shows which pixels the copy left alone. The comparison below takes three
        // bytes inside the box, because the fourth byte of BGRX is not defined by the writer's
        // pixel.
        ASSERT_EQ(BinkCopyToBuffer(bink, buffer.data(), 64 * 4, 48, 0, 0, BINKSURFACE32), 0);
        const BINKRECT box = bink->FrameRects[0];
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x)
            {
                const uint8_t* p = buffer.data() + size_t(y) * 256 + size_t(x) * 4;
                const bool inside =
                    x >= box.Left && x < box.Left + box.Width && y >= box.Top && y < box.Top + box.Height;
                const uint32_t pixel = GetTestMoviePixel(options, n, x, y);
                if (inside)
                    ASSERT_EQ(p[0] | p[1] << 8 | p[2] << 16, int(pixel & 0xFFFFFF)) << x << "," << y;
                else
                    ASSERT_EQ(p[0], 0x11) << x << "," << y;
            }
    }
    // After a goto the whole picture counts as changed.
    BinkGoto(bink, 2, 0);
    ASSERT_EQ(BinkDoFrame(bink), 0);
    ASSERT_EQ(BinkGetRects(bink, 0), 1);
    EXPECT_EQ(bink->FrameRects[0].Width, 64);
    BinkClose(bink);
}

TEST_F(BinkTest, CopyToBufferRectPlacesAndClipsTheRectangle)
{
    const MovieWriterOptions options = Options(30, 20, 1, 25, 1, false, MovieContainer::Nut);
    HBINK bink = BinkOpen(Write("rect.bik", options).c_str(), 0);
    ASSERT_NE(bink, nullptr);
    ASSERT_EQ(BinkDoFrame(bink), 0);
    // A 16 x 8 target takes columns 10.. and rows 5.. of the picture at (2, 1), clipped.
    std::vector<uint8_t> buffer(16 * 3 * 8, 0);
    // The rectangle asked for is 20 x 15, but from (2, 1) the target has room for only 14 x 7.
    // Target pixel (2, 1) shows picture pixel (10, 5), and the last one, (15, 7), shows (23, 11).
    ASSERT_EQ(BinkCopyToBufferRect(bink, buffer.data(), 16 * 3, 8, 2, 1, 10, 5, 20, 15,
                                   BINKSURFACE24 | BINKCOPYALL),
              0);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x)
        {
            const uint8_t* p = buffer.data() + size_t(y) * 48 + size_t(x) * 3;
            const int got = p[0] | p[1] << 8 | p[2] << 16;
            // The columns left of the target position and the row above it must keep the zeros the
            // buffer began with.
            if (x < 2 || y < 1)
                EXPECT_EQ(got, 0) << x << "," << y;
            else
                EXPECT_EQ(got, int(GetTestMoviePixel(options, 0, x - 2 + 10, y - 1 + 5) & 0xFFFFFF))
                    << x << "," << y;
        }
    // A target of exactly the picture's size is filled without a byte outside it (ASan watches).
    for (const Surface& surface : SURFACES)
    {
        // No padding is added, so the end of the vector is the end of the picture. The width is
        // even, so the YUV surfaces need no extra half pair.
        std::vector<uint8_t> exact(size_t(30 * 20) * surface.bytes);
        EXPECT_EQ(BinkCopyToBuffer(bink, exact.data(), int32_t(30 * surface.bytes), 20, 0, 0,
                                   surface.number | BINKCOPYALL),
                  0)
            << surface.name;
    }
    // Unknown surfaces and missing targets fail.
    EXPECT_NE(BinkCopyToBuffer(bink, buffer.data(), 48, 8, 0, 0, 2 | BINKCOPYALL), 0);
    EXPECT_NE(BinkCopyToBuffer(bink, nullptr, 48, 8, 0, 0, BINKSURFACE24), 0);
    BinkClose(bink);
}

// A movie with reordered frames in a subsampled format, written by the ffmpeg tool under a name
// that says nothing about its container, played beside the tool's own decoding of it.
TEST_F(BinkTest, ReorderedYuvMovieMatchesThePeersDecoding)
{
    // A missing tool fails the test instead of skipping it, so the comparison cannot silently drop
    // out of a run.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        FAIL() << "ffmpeg is not installed (./test installs it)";
    const std::string path = m_dir / "peer.dat";
    // The B-frames asked for with -bf 2 make the stored order differ from the order shown. The
    // container has to be named with -f because the .dat ending does not tell it.
    ASSERT_EQ(
        std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=48x32:rate=25 -frames:v 12 -c:v mpeg4 "
                     "-bf 2 -g 5 -q:v 2 -f matroska '" +
                     path + "'")
                        .c_str()),
        0);
    // The tool's pictures, one after another. The bgr0 format has the same byte layout as
    // BINKSURFACE32, so the two can be compared byte by byte. If the pipe cannot be opened this
    // stays empty and the size check below fails.
    std::string reference;
    if (FILE* pipe = popen(("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt bgr0 -").c_str(), "r"))
    {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            reference.append(buffer, got);
        pclose(pipe);
    }
    // 6144 bytes per picture; frame f, counted from 1, starts at (f - 1) * 6144 in the reference.
    constexpr size_t FRAME_BYTES = 48 * 32 * 4;
    ASSERT_EQ(reference.size(), 12 * FRAME_BYTES);

    HBINK bink = BinkOpen(path.c_str(), 0);
    ASSERT_NE(bink, nullptr);
    EXPECT_EQ(bink->Frames, 12u);
    std::vector<uint8_t> picture(FRAME_BYTES);
    // Decodes the current frame itself, so callers only step or seek. The fourth byte of each
    // pixel is padding and is skipped.
    auto check = [&](uint32_t frame)
    {
        SCOPED_TRACE(frame);
        ASSERT_EQ(BinkDoFrame(bink), 0);
        ASSERT_EQ(BinkCopyToBuffer(bink, picture.data(), 48 * 4, 32, 0, 0, BINKSURFACE32 | BINKCOPYALL), 0);
        int worst = 0;
        for (size_t i = 0; i < FRAME_BYTES; ++i)
            if (i % 4 != 3)
                worst = std::max(worst, std::abs(int(picture[i]) -
                                                 int(uint8_t(reference[(frame - 1) * FRAME_BYTES + i]))));
        EXPECT_LE(worst, 6); // the two converters round differently
    };
    for (uint32_t frame = 1; frame <= 12; ++frame)
    {
        check(frame);
        BinkNextFrame(bink);
    }
    // The list must end at 8: the checks after it step once to reach frame 9 and compare it with
    // the frame just decoded.
    for (uint32_t target : {9u, 3u, 12u, 8u})
    {
        BinkGoto(bink, target, 0);
        check(target);
    }
    // Frames 8 and 9 of this source are the same picture: nothing changed, nothing is copied.
    BinkNextFrame(bink);
    ASSERT_EQ(BinkDoFrame(bink), 0);
    EXPECT_EQ(BinkGetRects(bink, 0), 0);
    std::fill(picture.begin(), picture.end(), 0x5A);
    // Without the copy-all flag and with no changed box, the copy still reports success but must
    // leave every 0x5A in place.
    EXPECT_EQ(BinkCopyToBuffer(bink, picture.data(), 48 * 4, 32, 0, 0, BINKSURFACE32), 0);
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0x5A), std::ptrdiff_t(FRAME_BYTES));
    // Frames 4 and 5 differ: the box covers exactly the bytes that differ in the peer's pictures.
    BinkGoto(bink, 4, 0);
    // Frame 4 has to be decoded first, so that the box for frame 5 is measured against it and not
    // against the frame before the goto.
    ASSERT_EQ(BinkDoFrame(bink), 0);
    BinkNextFrame(bink);
    ASSERT_EQ(BinkDoFrame(bink), 0);
    ASSERT_EQ(BinkGetRects(bink, 0), 1);
    const BINKRECT box = bink->FrameRects[0];
    EXPECT_GT(box.Width, 0);
    EXPECT_LE(box.Left + box.Width, 48);
    EXPECT_LE(box.Top + box.Height, 32);
    // Turns a byte offset back into a pixel: byte 200 is pixel 50, so x is 2 and y is 1. The
    // offsets 3 and 4 pictures into the reference are frames 4 and 5.
    for (size_t i = 0; i < FRAME_BYTES; ++i)
    {
        const int x = int(i / 4 % 48);
        const int y = int(i / 4 / 48);
        if (reference[3 * FRAME_BYTES + i] != reference[4 * FRAME_BYTES + i])
        {
            ASSERT_TRUE(x >= box.Left && x < box.Left + box.Width && y >= box.Top && y < box.Top + box.Height)
                << x << "," << y;
        }
    }
    BinkClose(bink);
}

TEST_F(BinkTest, BadInputFailsWithALogLine)
{
    MovieWriterOptions options = Options(32, 16, 30, 25, 1, false, MovieContainer::Matroska);
    options.toneFrequency = 500.0f;
    const std::string good = m_dir.ReadFile(Write("good.bik", options).substr(m_dir.Path().size() + 1));
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(20000, '\0');
    for (char& byte : noise)
        byte = char(random());
    m_dir.WriteFile("noise.bik", noise);
    m_dir.WriteFile("empty.bik", "");
    // Keeps the first six tenths of a good movie: the beginning is valid but the content stops
    // early.
    m_dir.WriteFile("cut.bik", good.substr(0, good.size() * 6 / 10));
    m_dir.WriteFile("header.bik", good.substr(0, 200));
    // Lists that name other files are never followed.
    m_dir.WriteFile("list.bik", "ffconcat version 1.0\nfile '" + (m_dir / "good.bik") + "'\n");
    m_dir.WriteFile("playlist.bik", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.2,\n" +
                                        (m_dir / "good.bik") + "\n#EXT-X-ENDLIST\n");

    // The name absent.bik is never written, which covers a file that does not exist.
    for (const char* name :
         {"noise.bik", "empty.bik", "cut.bik", "header.bik", "absent.bik", "list.bik", "playlist.bik"})
    {
        SCOPED_TRACE(name);
        // Each name gets its own capture, so a log line from an earlier file cannot satisfy the
        // check for this one.
        test::LogCapture log;
        EXPECT_EQ(BinkOpen((m_dir / name).c_str(), 0), nullptr);
        EXPECT_TRUE(log.Contains("BinkOpen: ")) << log.Text();
    }
    struct Image
    {
        const char* name;
        BINKMEMORYIMAGE image;
        uint32_t flags;
    };
    // Three of these use the good movie's bytes, so the stated size or the missing flag alone must
    // make the open fail.
    for (const Image& c :
         {Image{"shorter than its content", {good.data(), good.size() * 6 / 10}, BINKFROMMEMORY},
          Image{"noise", {noise.data(), noise.size()}, BINKFROMMEMORY},
          Image{"no size", {good.data(), 0}, BINKFROMMEMORY},
          Image{"without the memory flag", {good.data(), good.size()}, 0}})
    {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_EQ(BinkOpen(c.image, c.flags), nullptr);
        EXPECT_TRUE(log.Contains("BinkOpen: ")) << log.Text();
    }
    // The same bytes with their full size and the memory flag do open, which shows that the
    // failures above come from what was changed.
    BINKMEMORYIMAGE whole{good.data(), good.size()};
    HBINK bink = BinkOpen(whole, BINKFROMMEMORY);
    ASSERT_NE(bink, nullptr);
    EXPECT_EQ(bink->Frames, 30u);
    BinkClose(bink);
    // The cast picks the form of BinkOpen that takes a path, here without one.
    EXPECT_EQ(BinkOpen(static_cast<const char*>(nullptr), 0), nullptr);
}

TEST_F(BinkTest, TheToneIsHeardAtTheSetVolume)
{
    constexpr uint32_t RATE = 44100;
    // The order matters: the backend is in place before the device is created, and the device is
    // given to the movie player before the movie is opened.
    auto backend = CreateOpenALLoopbackBackend(RATE);
    SetDirectSoundBackend(backend);
    IDirectSound8* device = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
    EXPECT_EQ(BinkSetSoundSystem(BinkOpenDirectSound, reinterpret_cast<uintptr_t>(device)), 1);

    MovieWriterOptions options = Options(16, 16, 100, 25, 1, false, MovieContainer::Matroska); // 4 s
    options.toneFrequency = 1000.0f;
    options.toneAmplitude = 0.5f;
    // Half the rate of the output, so the sound also has to be resampled without changing its
    // pitch.
    options.sampleRate = 22050;
    HBINK bink = BinkOpen(Write("tone.bik", options).c_str(), 0);
    ASSERT_NE(bink, nullptr);

    std::vector<float> samples(2 * 8192);
    // Returns the loudness (root mean square) of the left and right samples added together and, if
    // asked, the frequency. Each call moves the sound on by 2048 + 8192 sample pairs, about 0.23
    // s, so the three calls made while playing fit well inside the 4 s movie.
    auto measure = [&](double* frequency)
    {
        // This part is overwritten by the next render and never measured, so what is left of the
        // previous volume or pause state does not count.
        RenderOpenALLoopback(*backend, std::span(samples).first(2 * 2048)); // settle
        RenderOpenALLoopback(*backend, samples);
        double sum = 0.0;
        int crossings = 0;
        for (size_t i = 0; i < samples.size(); i += 2)
        {
            const double mono = double(samples[i]) + samples[i + 1];
            sum += mono * mono;
            // Counts sign changes between neighbouring sample pairs; the first pair has no
            // predecessor and is skipped.
            if (i >= 2 && (samples[i - 2] + samples[i - 1] < 0.0f) != (mono < 0.0))
                ++crossings;
        }
        // A tone crosses zero twice per cycle. At 1000 Hz about 371 crossings in 0.1858 s give
        // about 999 Hz, and one crossing more or less shifts that by under 3 Hz, well within the
        // 20 allowed.
        if (frequency)
            *frequency = crossings / 2.0 / (8192.0 / RATE);
        return std::sqrt(sum / 8192.0);
    };

    EXPECT_LT(measure(nullptr), 1e-4); // opened paused: silent
    BinkSetVolume(bink, 0, BINK_FULL_VOLUME);
    BinkPause(bink, 0);
    double frequency = 0.0;
    const double full = measure(&frequency);
    EXPECT_GT(full, 0.05);
    EXPECT_NEAR(frequency, 1000.0, 20.0);
    BinkSetVolume(bink, 0, BINK_FULL_VOLUME / 2);
    // Compared with the loudness at full volume, so the gain of the mixer itself drops out.
    EXPECT_NEAR(measure(nullptr) / full, 0.5, 0.05);
    BinkSetVolume(bink, 0, 0);
    EXPECT_LT(measure(nullptr), 1e-3);
    // Full volume is restored before the pause, so the silence measured next comes from the pause
    // and not from the volume.
    BinkSetVolume(bink, 0, BINK_FULL_VOLUME);
    BinkPause(bink, 1);
    EXPECT_LT(measure(nullptr), 1e-4);
    EXPECT_EQ(BinkService(bink), 0);

    // Taken down in reverse order: the movie goes before the device it plays on, and the device
    // before its backend.
    BinkClose(bink);
    BinkSetSoundSystem(BinkOpenDirectSound, 0);
    device->Release();
    SetDirectSoundBackend(nullptr);
}

} // namespace

TEST_F(BinkTest, FreedPicturesAreDecodedAgainWhenNextNeeded)
{
    MovieWriterOptions options = Options(40, 24, 12, 25, 1, false, MovieContainer::Matroska);
    options.keyFrameInterval = 4; // key frames 1, 5, 9: frame 7 comes back from frame 5
    HBINK bink = BinkOpen(Write("free.bik", options).c_str(), 0);
    ASSERT_NE(bink, nullptr);
    EXPECT_TRUE(BinkHoldsPictures(bink)) << "the first frame decoded at the open";
    BinkFreePictures(bink);
    EXPECT_FALSE(BinkHoldsPictures(bink));
    BINKREALTIME realtime;
    BinkGetRealtime(bink, &realtime, 0);
    EXPECT_EQ(realtime.FrameNum, 1u) << "still the frame decoded";

    // Where the pictures go, and which call brings them back.
    enum class Then
    {
        DoFrame, // the frame on hand
        Copy,    // copied without a new decode
        Rects,   // the changed box, asked for without a new decode
        Next,    // the next frame decoded
        Goto,    // another frame decoded
    };
    struct Step
    {
        const char* name;
        Then then;
        uint32_t frame; // the frame then on show, 1-based
    };
    // The steps depend on each other, since each starts from the frame the previous one left. That
    // is why the copy and rects entries repeat the frame number before them.
    const Step steps[] = {
        {"the first frame", Then::DoFrame, 1}, {"the next", Then::Next, 2},   {"copied", Then::Copy, 2},
        {"rects", Then::Rects, 2},             {"goto 7", Then::Goto, 7},     {"the next", Then::Next, 8},
        {"copied at 8", Then::Copy, 8},        {"the last", Then::Next, 12},  {"wrapped", Then::Next, 1},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        BinkFreePictures(bink);
        switch (step.then)
        {
        case Then::DoFrame:
            ASSERT_EQ(BinkDoFrame(bink), 0);
            break;
        case Then::Copy:
            // Nothing is called here on purpose: the first copy inside CheckFrame has to bring the
            // pictures back. The check after the switch therefore makes an exception for this
            // case.
            break;
        case Then::Rects:
            // Nothing before it is at hand: the whole picture counts as changed.
            ASSERT_EQ(BinkGetRects(bink, 0), 1);
            EXPECT_EQ(bink->FrameRects[0].Width, options.width);
            EXPECT_EQ(bink->FrameRects[0].Height, options.height);
            break;
        case Then::Next:
            // Steps over frames without decoding them: from 8 to 12 takes four calls and a single
            // decode, and from 12 to 1 one call that wraps.
            while (bink->FrameNum != step.frame)
                BinkNextFrame(bink);
            ASSERT_EQ(BinkDoFrame(bink), 0);
            break;
        case Then::Goto:
            BinkGoto(bink, step.frame, 0);
            ASSERT_EQ(BinkDoFrame(bink), 0);
            break;
        }
        EXPECT_TRUE(BinkHoldsPictures(bink) || step.then == Then::Copy);
        BinkGetRealtime(bink, &realtime, 0);
        EXPECT_EQ(realtime.FrameNum, step.frame);
        // Compares the picture in every surface, so a frame rebuilt from the wrong key frame would
        // show here.
        CheckFrame(bink, options, step.frame - 1);
        EXPECT_TRUE(BinkHoldsPictures(bink));
    }
    // Closing must also work while no pictures are held, and both picture calls must accept a null
    // movie.
    BinkFreePictures(bink);
    BinkClose(bink);
    BinkFreePictures(nullptr);
    EXPECT_FALSE(BinkHoldsPictures(nullptr));
}
