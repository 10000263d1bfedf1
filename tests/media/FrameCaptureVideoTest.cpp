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

#include <algorithm>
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
std::string g_lastPicture; // the name the last picture was asked for under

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
        {
            g_lastPicture = name;
            WritePicture(platform::ResolvePath(name), g_pictures++);
        };
        std::filesystem::create_directory(m_dir.Path() + "/c:");
        g_nowMs = 1000;
        g_pictures = 0;
        platform::SetPerformanceCounterSource([] { return g_nowMs * 1000000; });
    }
    ~FrameCaptureVideoTest() override
    {
        platform::SetWriteRoom(-1);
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

// A frame the capture cannot write ends the capture: the video so far stays whole under its name,
// one line on standard error says so, and no later capture writes over it, in the same run or a
// later one (whose pictures are numbered from 1 again). The capture folder is made when missing.
TEST_F(FrameCaptureVideoTest, AFailedFrameEndsTheCaptureAndKeepsItsVideo)
{
    if (!HasTool("ffprobe") || !HasTool("ffmpeg"))
        FAIL() << "ffmpeg is not installed (./test installs it)";
    enum Situation
    {
        FRAME_FAILS,
        NO_FOLDER,
        NAME_TAKEN, // an earlier run's video has the name of this one's first picture
    };
    struct Case
    {
        const char* name;
        Situation situation;
        int frames; // in the first video
    };
    const int taken = 6;
    const Case cases[] = {
        {"a frame fails to be written, then room again", FRAME_FAILS, taken},
        {"no folder", NO_FOLDER, 4},
        {"the name is taken", NAME_TAKEN, 4},
    };
    CGameWorld world;
    world.Init(nullptr, nullptr, nullptr, false);
    CSoundManDX8* sound = GetWorldSeams().sound.Create(nullptr, nullptr);
    ASSERT_NE(sound, nullptr);
    world.SetSoundManager(sound);
    for (int i = 0; i < 12; ++i)
        Frame(world);
    MovieCapture = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = m_dir.Path() + "/c:";
        std::filesystem::remove_all(folder);
        if (c.situation != NO_FOLDER)
            std::filesystem::create_directory(folder);
        std::string earlier;
        if (c.situation == NAME_TAKEN)
        {
            // The next capture's first picture is numbered one past the last.
            const int next = std::atoi(g_lastPicture.c_str() + 6) + 1;
            char name[32];
            std::snprintf(name, sizeof(name), "/Scr%05i.avi", next);
            earlier = folder + name;
            std::ofstream(earlier) << "an earlier run's video";
        }
        g_pictures = 0;
        testing::internal::CaptureStderr();
        Press(VK_SNAPSHOT);
        if (c.situation == FRAME_FAILS)
        {
            for (int i = 0; i < 50 && CVideoCapture::GetFrameIndex() < taken; ++i)
                Frame(world);
            ASSERT_EQ(CVideoCapture::GetFrameIndex(), taken);
            platform::SetWriteRoom(10); // the disk fills up
            for (int i = 0; i < 3; ++i)
                Frame(world);
            EXPECT_FALSE(CVideoCapture::IsCapturing());
            platform::SetWriteRoom(-1); // room again
            for (int i = 0; i < 3; ++i)
                Frame(world);
            EXPECT_EQ(g_pictures, taken + 1) << "the capture ended with the frame that failed";
        }
        else
        {
            for (int i = 0; i < c.frames; ++i)
                Frame(world);
            Press(VK_SNAPSHOT);
            Frame(world);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(CVideoCapture::IsCapturing());

        bool bPartLeft = false;
        std::vector<std::string> videos = Videos(bPartLeft);
        EXPECT_FALSE(bPartLeft);
        if (c.situation == NAME_TAKEN)
        {
            std::string text;
            std::getline(std::ifstream(earlier), text);
            EXPECT_EQ(text, "an earlier run's video");
            videos.erase(std::remove(videos.begin(), videos.end(), earlier), videos.end());
        }
        ASSERT_EQ(videos.size(), 1u);
        ExpectVideoOf(videos[0], c.frames);
        if (c.situation != FRAME_FAILS)
        {
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("Zentaro: capture ended: "), std::string::npos) << said;
        EXPECT_NE(said.find("frame 7 could not be written (No space left on device)"), std::string::npos) << said;
        EXPECT_NE(said.find(videos[0]), std::string::npos) << said;

        // A later capture makes a video of its own beside the first.
        const std::string first = videos[0];
        g_pictures = 0;
        Press(VK_SNAPSHOT);
        for (int i = 0; i < 3; ++i)
            Frame(world);
        Press(VK_SNAPSHOT);
        Frame(world);
        videos = Videos(bPartLeft);
        ASSERT_EQ(videos.size(), 2u);
        ExpectVideoOf(first, taken);
        ExpectVideoOf(videos[0] == first ? videos[1] : videos[0], 3);
    }
    world.SetSoundManager(nullptr);
    GetWorldSeams().sound.Destroy(sound);
}

// A program ended from outside during a capture (its display gone) keeps the video as a closed
// window does: the exit ends the capture first.
TEST_F(FrameCaptureVideoTest, ExitingDuringACaptureKeepsTheVideo)
{
    if (!HasTool("ffprobe") || !HasTool("ffmpeg"))
        FAIL() << "ffmpeg is not installed (./test installs it)";
    const int stepped = 4;
    EXPECT_EXIT(
        {
            auto* world = new CGameWorld();
            world->Init(nullptr, nullptr, nullptr, false);
            world->SetSoundManager(GetWorldSeams().sound.Create(nullptr, nullptr));
            for (int i = 0; i < 12; ++i)
                Frame(*world);
            MovieCapture = true;
            Press(VK_SNAPSHOT);
            for (int i = 0; i < stepped; ++i)
                Frame(*world);
            std::exit(CVideoCapture::IsCapturing() ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
    bool bPartLeft = false;
    const std::vector<std::string> videos = Videos(bPartLeft);
    EXPECT_FALSE(bPartLeft) << "no half-written video is left";
    ASSERT_EQ(videos.size(), 1u);
    ExpectVideoOf(videos[0], stepped);
}

} // namespace
