// The world's frame capture end to end: the frame stepper's capture with MovieCapture on, the
// pictures the rasterizer saves, the media seams and the sound manager's video capture, read back
// by ffprobe and ffmpeg.
#include "SoundTestSupport.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "media/MediaSeams.h"
#include "media/SoundManDX8.h"
#include "media/VideoCapture.h"
#include "platform/win32/Files.h"
#include "platform/win32/Keyboard.h"
#include "platform/winmm/Time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int VK_SNAPSHOT = 0x2C;
constexpr int32_t kWidth = 6;
constexpr int32_t kHeight = 4;

int64_t g_nowMs = 0;
int g_pictures = 0;

std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r"))
    {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

bool HasTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Picture n: blue, green, red of every pixel from n and the pixel's place, top row first.
std::string PicturePixels(int n)
{
    std::string pixels;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
        {
            pixels.push_back(char(uint8_t(20 * n + x)));
            pixels.push_back(char(uint8_t(40 * n + 9 * y)));
            pixels.push_back(char(uint8_t(200 - 30 * n)));
        }
    return pixels;
}

// A 24-bit BMP file of picture n, rows bottom first (each row of 18 bytes padded to 20).
void WritePicture(const std::string& path, int n)
{
    const uint32_t rowBytes = (kWidth * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * kHeight;
    std::vector<uint8_t> file(54 + imageBytes, 0);
    auto put32 = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            file[at + i] = uint8_t(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, kHeight);
    file[26] = 1;
    file[28] = 24;
    put32(34, imageBytes);
    const std::string pixels = PicturePixels(n);
    for (int32_t y = 0; y < kHeight; ++y)
        std::copy_n(pixels.begin() + std::ptrdiff_t(y * kWidth * 3), kWidth * 3,
                    file.begin() + std::ptrdiff_t(54 + (kHeight - 1 - y) * rowBytes));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

class FrameCaptureVideoTest : public test::SoundFixture
{
protected:
    FrameCaptureVideoTest()
    {
        CWorldSeams& seams = GetWorldSeams();
        seams = CWorldSeams{};
        RegisterMediaSeams();
        // A scene context and a rasterizer that "present" by writing the requested picture at once.
        seams.scene.Create = [](CSettings*) { return reinterpret_cast<CSceneDrawContext*>(&g_pictures); };
        seams.rasterizer.GetAttached = [](CSceneDrawContext*)
        { return reinterpret_cast<CRasterizerInterface*>(&g_pictures); };
        seams.rasterizer.RequestScreenshot = [](CRasterizerInterface*, const char* name)
        { WritePicture(platform::ResolvePath(name), g_pictures++); };
        std::filesystem::create_directory(m_dir.Path() + "/c:");
        g_nowMs = 1000;
        g_pictures = 0;
        platform::SetPerformanceCounterSource([] { return g_nowMs * 1000000; });
    }
    ~FrameCaptureVideoTest() override
    {
        CVideoCapture::EndVideoCapture();
        platform::SetPerformanceCounterSource(nullptr);
        MovieCapture = false;
        GetWorldSeams() = CWorldSeams{};
    }
    // A frame 50 ms after the last: the world runs at 20 frames a second.
    void Frame(CGameWorld& world)
    {
        g_nowMs += 50;
        world.StepFrame(50, 32, 500, 500);
    }
    static void Press(int key)
    {
        platform::SetAsyncKeyDown(key, true);
        platform::SetAsyncKeyDown(key, false);
    }
    // The finished videos in the capture folder; bPartLeft tells whether a half-written one is there.
    std::vector<std::string> Videos(bool& bPartLeft)
    {
        std::vector<std::string> videos;
        bPartLeft = false;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() + "/c:"))
        {
            if (entry.path().extension() == ".avi")
                videos.push_back(entry.path().string());
            else if (entry.path().extension() == ".part")
                bPartLeft = true;
        }
        return videos;
    }
    // ffprobe and ffmpeg read the video as the first pictures saved, at 20 frames a second.
    static void ExpectVideoOf(const std::string& video, int frames)
    {
        const std::string info = Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=codec_name,width,height,nb_read_frames,r_frame_rate -of "
                                        "default=noprint_wrappers=1 '" +
                                        video + "'");
        EXPECT_NE(info.find("codec_name=rawvideo"), std::string::npos) << info;
        EXPECT_NE(info.find("width=6\n"), std::string::npos) << info;
        EXPECT_NE(info.find("height=4\n"), std::string::npos) << info;
        EXPECT_NE(info.find("nb_read_frames=" + std::to_string(frames) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("r_frame_rate=20/1\n"), std::string::npos) << info;
        const std::string pixels = Output("ffmpeg -v error -i '" + video + "' -f rawvideo -pix_fmt bgr24 -");
        const size_t frameBytes = size_t(kWidth * kHeight * 3);
        ASSERT_EQ(pixels.size(), size_t(frames) * frameBytes);
        for (int n = 0; n < frames; ++n)
            EXPECT_EQ(pixels.substr(size_t(n) * frameBytes, frameBytes), PicturePixels(n)) << "frame " << n;
    }
};

TEST_F(FrameCaptureVideoTest, APrintScreenCaptureLeavesAVideoOfItsFramesThatTheSecondPressCloses)
{
    if (!HasTool("ffprobe") || !HasTool("ffmpeg"))
        FAIL() << "ffmpeg is not installed (./test installs it)";
    CGameWorld world;
    world.Init(nullptr, nullptr, nullptr, false);
    CSoundManDX8* sound = GetWorldSeams().sound.Create(nullptr, nullptr);
    ASSERT_NE(sound, nullptr);
    world.SetSoundManager(sound);
    for (int i = 0; i < 12; ++i)
        Frame(world);

    MovieCapture = true;
    Press(VK_SNAPSHOT);
    const int frames = 4;
    for (int i = 0; i < frames; ++i)
        Frame(world);
    EXPECT_TRUE(CVideoCapture::IsCapturing());
    Press(VK_SNAPSHOT);
    Frame(world);
    EXPECT_FALSE(CVideoCapture::IsCapturing());
    ASSERT_EQ(g_pictures, frames);

    bool bPartLeft = false;
    const std::vector<std::string> videos = Videos(bPartLeft);
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_FALSE(bPartLeft);
    ExpectVideoOf(videos[0], frames);

    // Frames after the capture add nothing.
    Frame(world);
    EXPECT_FALSE(CVideoCapture::IsCapturing());
    world.SetSoundManager(nullptr);
    GetWorldSeams().sound.Destroy(sound);
}

// Quitting during a capture keeps its video. The world's shutdown takes the picture already saved as
// the last frame and closes the file; a sound manager shut down first closes it with the frames it
// was given.
TEST_F(FrameCaptureVideoTest, ShuttingDownDuringACaptureKeepsTheVideo)
{
    if (!HasTool("ffprobe") || !HasTool("ffmpeg"))
        FAIL() << "ffmpeg is not installed (./test installs it)";
    struct Case
    {
        const char* name;
        bool bWorldGoes; // else the sound manager goes first
        int frames;
    };
    const int stepped = 4;
    const Case cases[] = {
        {"the world shuts down", true, stepped},
        {"the sound manager shuts down", false, stepped - 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir.Path() + "/c:");
        std::filesystem::create_directory(m_dir.Path() + "/c:");
        g_pictures = 0;
        auto world = std::make_unique<CGameWorld>();
        world->Init(nullptr, nullptr, nullptr, false);
        CSoundManDX8* sound = GetWorldSeams().sound.Create(nullptr, nullptr);
        ASSERT_NE(sound, nullptr);
        world->SetSoundManager(sound);
        for (int i = 0; i < 12; ++i)
            Frame(*world);
        MovieCapture = true;
        Press(VK_SNAPSHOT);
        for (int i = 0; i < stepped; ++i)
            Frame(*world);
        EXPECT_TRUE(CVideoCapture::IsCapturing());
        ASSERT_EQ(g_pictures, stepped);

        if (c.bWorldGoes)
            world.reset(); // and its sound manager with it
        else
        {
            world->SetSoundManager(nullptr);
            GetWorldSeams().sound.Destroy(sound);
        }
        EXPECT_FALSE(CVideoCapture::IsCapturing());
        bool bPartLeft = false;
        const std::vector<std::string> videos = Videos(bPartLeft);
        EXPECT_FALSE(bPartLeft) << "no half-written video is left";
        ASSERT_EQ(videos.size(), 1u);
        ExpectVideoOf(videos[0], c.frames);
        world.reset();
    }
}

} // namespace
