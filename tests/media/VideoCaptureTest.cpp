// Video capture with ffprobe and ffmpeg as the peers that read the AVI files back.
#include "SoundTestSupport.h"

#include "media/SoundManDX8.h"
#include "media/VideoCapture.h"
#include "platform/gdi/Gdi.h"
#include "platform/vfw/AviFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{

using namespace platform;

// Runs a command and returns what it printed on standard output.
std::string Output(const std::string& command)
{
    std::string text;
    // Error output is discarded and the exit status ignored. A pipe that cannot be opened gives an
    // empty string, just like a command that prints nothing, so callers have to check the content.
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r"))
    {
        char buffer[4096];
        size_t got = 0;
        // Appending by count keeps zero bytes, which raw pixel output from ffmpeg can contain.
        while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

bool HasTool(const char* tool)
{
    // The shell's "command -v" exits with 0 when it finds the tool, so the tool itself is not run.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool FileExists(const std::string& path)
{
    return std::ifstream(path).good();
}

// A 24-bit section whose pixel (x, y) (y from the top) has a colour of the frame number.
struct Frame
{
    // Owns the bitmap. The section's memory belongs to that bitmap, so bits is valid only until
    // the destructor deletes it.
    Frame(int32_t width, int32_t height, bool bTopDown) : width(width), height(height)
    {
        BITMAPINFOHEADER info;
        info.biWidth = width;
        // In a DIB header a negative height means the top row comes first in memory; a positive
        // one means the bottom row does.
        info.biHeight = bTopDown ? -height : height;
        info.biBitCount = 24;
        bitmap = CreateDIBSection(info, nullptr, 0, &bits);
        // DIB rows are padded to a multiple of four bytes: 13 pixels take 39 bytes, stored as 40.
        rowBytes = DibRowBytes(width, 24);
        bTop = bTopDown;
    }
    ~Frame() { DeleteObject(bitmap); }

    // Each channel mixes position and frame number differently, so swapped axes, channels or
    // frames show up in a comparison. Frame 1 at (2, 3) gives blue 37, green 137 and red 166.
    // Values wrap modulo 256: red for frame 0 at (12, 6) is 272, stored as 16.
    static void Pixel(int32_t frame, int32_t x, int32_t y, uint8_t out[3])
    {
        out[0] = uint8_t(17 * x + 3 * frame);       // blue
        out[1] = uint8_t(29 * y + 50 * frame);      // green
        out[2] = uint8_t(200 - 40 * frame + x * y); // red
    }
    void Paint(int32_t frame)
    {
        for (int32_t y = 0; y < height; ++y)
        {
            // In a bottom-up section of height 7, picture row 0 is stored as memory row 6. Using
            // rowBytes for the step skips the padding.
            const int32_t row = bTop ? y : height - 1 - y;
            uint8_t* line = static_cast<uint8_t*>(bits) + size_t(row) * rowBytes;
            for (int32_t x = 0; x < width; ++x)
                Pixel(frame, x, y, line + 3 * x);
        }
    }
    // The frame as ffmpeg's bgr24 output gives it: top row first, no padding.
    std::string Expected(int32_t frame) const
    {
        std::string out;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                uint8_t pixel[3];
                Pixel(frame, x, y, pixel);
                out.append(reinterpret_cast<const char*>(pixel), 3);
            }
        return out;
    }

    int32_t width;
    int32_t height;
    bool bTop = false;
    uint32_t rowBytes = 0;
    void* bits = nullptr;
    HBITMAP bitmap = nullptr;
};

class VideoCaptureTest : public ::testing::Test
{
protected:
    // The capture and the write limit are process-wide, so both are reset here even when a failed
    // assertion leaves a test early. This runs before m_dir is destroyed, so the capture ends
    // while its folder object still exists.
    ~VideoCaptureTest() override
    {
        CVideoCapture::EndVideoCapture();
        SetAviWriteLimit(0);
    }

    std::string Probe(const std::string& path, const std::string& entries)
    {
        // -count_frames makes ffprobe decode the stream and count what it read, instead of relying
        // on the header. The output is one key=value pair per line. The path is in single quotes
        // and so must not contain one.
        return Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entries +
                      " -of default=noprint_wrappers=1 '" + path + "'");
    }

    test::TempDir m_dir;
};

TEST_F(VideoCaptureTest, ThreeFramesReadBackByThePeer)
{
    // Missing tools fail this test outright, since the readback is its whole point.
    if (!HasTool("ffprobe") || !HasTool("ffmpeg"))
        FAIL() << "ffmpeg is not installed (./test installs it)";
    struct Case
    {
        int32_t fps;
        bool bTopDown;
        // The 30 fps value matches a frame time cut to whole microseconds: 1000000 / 30 gives
        // 33333. At 25 fps the time is exactly 40000, and the fraction reduces to 25/1.
        const char* rate;
    };
    for (const Case& c : {Case{30, true, "1000000/33333"}, Case{25, false, "25/1"},
                          Case{30, false, "1000000/33333"}, Case{25, true, "25/1"}})
    {
        SCOPED_TRACE(std::to_string(c.fps) + (c.bTopDown ? " top-down" : " bottom-up"));
        // A separate name per case keeps one case from reading back the file of another.
        const std::string path =
            m_dir / ("capture" + std::to_string(c.fps) + (c.bTopDown ? "t" : "b") + ".avi");
        Frame frame(13, 7, c.bTopDown); // odd width: padded rows
        ASSERT_NE(frame.bitmap, nullptr);
        for (int32_t n = 0; n < 3; ++n)
        {
            frame.Paint(n);
            // The same call serves for opening and appending: the first one opens the file and
            // already stores a frame, so the index is 1 after it.
            EXPECT_EQ(CVideoCapture::BeginVideoCapture(path.c_str(), c.fps, frame.bitmap), 1);
            EXPECT_EQ(CVideoCapture::GetFrameIndex(), n + 1);
        }
        // The capture has to be closed before the tools read the file, because the target path is
        // filled in at closing.
        CVideoCapture::EndVideoCapture();
        EXPECT_FALSE(CVideoCapture::IsCapturing());

        const std::string info = Probe(path, "codec_name,width,height,nb_read_frames,r_frame_rate");
        EXPECT_NE(info.find("codec_name=rawvideo"), std::string::npos) << info;
        // The line break in the search text keeps a longer number such as 130 from matching.
        EXPECT_NE(info.find("width=13\n"), std::string::npos) << info;
        EXPECT_NE(info.find("height=7\n"), std::string::npos) << info;
        EXPECT_NE(info.find("nb_read_frames=3\n"), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("r_frame_rate=") + c.rate + "\n"), std::string::npos) << info;

        const std::string pixels = Output("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt bgr24 -");
        // Three frames of 13 * 7 * 3 = 273 bytes make 819. This is an ASSERT because substr below
        // throws if its start lies past the end.
        ASSERT_EQ(pixels.size(), size_t(3 * 13 * 7 * 3));
        for (int32_t n = 0; n < 3; ++n)
            EXPECT_EQ(pixels.substr(size_t(n) * 13 * 7 * 3, 13 * 7 * 3), frame.Expected(n)) << "frame " << n;
    }
}

TEST_F(VideoCaptureTest, BelowOneFramePerSecondIsRefused)
{
    Frame frame(4, 4, false);
    const std::string path = m_dir / "slow.avi";
    for (int32_t fps : {0, -5})
    {
        // A fresh log for each rate, so the message of the first refusal cannot satisfy the check
        // for the second.
        test::LogCapture log;
        EXPECT_EQ(CVideoCapture::BeginVideoCapture(path.c_str(), fps, frame.bitmap), 0);
        EXPECT_TRUE(log.Contains("frames per second")) << log.Text();
        EXPECT_FALSE(CVideoCapture::IsCapturing());
    }
    // The refusal must come before any file is created.
    EXPECT_FALSE(FileExists(path));
}

TEST_F(VideoCaptureTest, FailedOpenLeavesNoCaptureAndTheNextCallStartsAfresh)
{
    Frame frame(8, 2, false);
    frame.Paint(0);
    // The parent folder does not exist, so the open itself fails even though the frame is valid.
    EXPECT_EQ(CVideoCapture::BeginVideoCapture((m_dir / "missing/folder/x.avi").c_str(), 30, frame.bitmap),
              0);
    EXPECT_FALSE(CVideoCapture::IsCapturing());
    EXPECT_EQ(CVideoCapture::BeginVideoCapture((m_dir / "x.avi").c_str(), 30, nullptr), 0); // no section
    EXPECT_FALSE(CVideoCapture::IsCapturing());

    const std::string path = m_dir / "good.avi";
    EXPECT_EQ(CVideoCapture::BeginVideoCapture(path.c_str(), 30, frame.bitmap), 1);
    EXPECT_TRUE(CVideoCapture::IsCapturing());
    // An index of 1 shows that the two failed attempts left no count behind.
    EXPECT_EQ(CVideoCapture::GetFrameIndex(), 1);
    CVideoCapture::EndVideoCapture();
    EXPECT_TRUE(FileExists(path));
    // No ".part" file may remain beside the finished one.
    EXPECT_FALSE(FileExists(path + ".part"));
}

TEST_F(VideoCaptureTest, FailedFrameWriteEndsTheCaptureAndKeepsTheFramesBefore)
{
    Frame frame(16, 16, true);
    const std::string path = m_dir / "cut.avi";
    frame.Paint(0);
    // Room for the headers, two frames and their index.
    SetAviWriteLimit(400 + 2 * (16 * 16 * 3 + 8) + 3 * 16);
    // The limit is 400 + 2 * 776 + 48 = 2000 bytes, where 776 is a 768-byte frame plus its 8-byte
    // chunk header. Three frames alone would need 2328, so the third write must fail.
    EXPECT_EQ(CVideoCapture::BeginVideoCapture(path.c_str(), 25, frame.bitmap), 1);
    EXPECT_EQ(CVideoCapture::BeginVideoCapture(path.c_str(), 25, frame.bitmap), 1);
    EXPECT_TRUE(CVideoCapture::IsCapturing());
    // The return value is still 1 here; the failed write shows only in IsCapturing turning false.
    EXPECT_EQ(CVideoCapture::BeginVideoCapture(path.c_str(), 25, frame.bitmap), 1); // appended, failed
    EXPECT_FALSE(CVideoCapture::IsCapturing());
    // Lifted so that the second capture below can fail only because of the frame size.
    SetAviWriteLimit(0);
    if (HasTool("ffprobe"))
    {
        EXPECT_NE(Probe(path, "nb_read_frames").find("nb_read_frames=2\n"), std::string::npos);
    }

    // A frame of another size cannot be appended either.
    Frame other(8, 8, true);
    EXPECT_EQ(CVideoCapture::BeginVideoCapture(path.c_str(), 25, frame.bitmap), 1);
    // Called directly to offer an 8 by 8 frame to an open 16 by 16 capture; the mismatch ends that
    // capture.
    CVideoCapture::AddCaptureFrame(other.bitmap);
    EXPECT_FALSE(CVideoCapture::IsCapturing());
}

TEST_F(VideoCaptureTest, AnExistingFileIsReplacedOnlyWhenTheCaptureCloses)
{
    const std::string path = m_dir.WriteFile("old.avi", "previous contents");
    Frame frame(4, 4, false);
    EXPECT_EQ(CVideoCapture::BeginVideoCapture(path.c_str(), 30, frame.bitmap), 1);
    // While the capture runs, the old contents must still be readable under the target name.
    EXPECT_EQ(m_dir.ReadFile("old.avi"), "previous contents");
    CVideoCapture::EndVideoCapture();
    EXPECT_EQ(m_dir.ReadFile("old.avi").substr(0, 4), "RIFF");
}

class SoundManCaptureTest : public test::SoundFixture
{
};

TEST_F(SoundManCaptureTest, TheSoundManagerDrivesTheCapture)
{
    // A bank without cues is enough, as capturing plays no sound.
    WriteBank("Default", {});
    CSoundManDX8 manager(nullptr, nullptr);
    Frame frame(6, 3, false);
    const std::string path = m_dir / "sound.avi";
    EXPECT_EQ(manager.BeginVideoCapture(path.c_str(), 30, frame.bitmap), 1);
    EXPECT_EQ(manager.BeginVideoCapture(path.c_str(), 30, frame.bitmap), 1);
    // The manager's calls reach the same process-wide capture, so its static index counts both
    // frames.
    EXPECT_EQ(CVideoCapture::GetFrameIndex(), 2);
    manager.EndVideoCapture();
    EXPECT_FALSE(CVideoCapture::IsCapturing());
    // The form type follows "RIFF" and the 4-byte size, hence offset 8.
    EXPECT_EQ(m_dir.ReadFile("sound.avi").substr(8, 4), "AVI ");
}

} // namespace
