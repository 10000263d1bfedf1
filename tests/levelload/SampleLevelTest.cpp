// The sample level as the build generates it: the same bytes on every run; loaded headless into a
// world and run for three seconds of 1/30 s frames; and run by level_run on OpenGL, whose first frame
// shows the rooms from the start view, whose debug views and PNG shots show in the shot, which ends
// cleanly on Ctrl+C and SIGTERM, and whose missing-file run fails with a message.
#include "LevelLoadSupport.h"

#include "anim/AnimationInfo.h"
#include "anim/Light.h"
#include "core/AssetRecord.h"
#include "core/IOStream.h"
#include "core/MobFile.h"
#include "level/AIManager.h"
#include "level/ActionScripts.h"
#include "level/AdWrapper.h"
#include "level/CutScene.h"
#include "level/GlowEmitter.h"
#include "level/LevelLayer.h"
#include "level/StaticTerrainAttachment.h"
#include "level/Weather.h"
#include "scene/BezierSpline.h"
#include "scene/ObserverCam.h"
#include "scene/Octree.h"
#include "scene/Path.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <thread>

extern char** environ;

using namespace levelload;

namespace
{

constexpr float FRAME = 1.0f / 30.0f;
constexpr const char* LEVEL_FILE = "data/levels/sample/Sample.level";

std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs a command line in the folder; its exit code, with standard output and error in out.txt (or
// standard error in the file named).
int RunIn(const std::string& folder, const std::string& command, const std::string& errors = "&1")
{
    const std::string line = "cd \"" + folder + "\" && " + command + " > out.txt 2>" + errors;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every file below the folder by its path relative to it, with its bytes.
std::map<std::string, std::string> Files(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = ReadBytes(entry.path());
    return files;
}

// The sample written once for the whole program.
const std::string& SampleFolder()
{
    static test::TempDir dir;
    static bool written = false;
    if (!written)
    {
        written = true;
        EXPECT_EQ(RunIn(dir.Path(), std::string("\"") + SAMPLE_LEVEL_EXECUTABLE + "\" ."), 0)
            << dir.ReadFile("out.txt");
        std::filesystem::remove(dir / "out.txt");
    }
    return dir.Path();
}

TEST(SampleLevelFiles, TwoRunsWriteTheSameBytes)
{
    // Two fresh folders: the shared sample folder gathers what the other tests compile and write.
    test::TempDir one;
    test::TempDir other;
    for (const test::TempDir* dir : {&one, &other})
    {
        ASSERT_EQ(RunIn(dir->Path(), std::string("\"") + SAMPLE_LEVEL_EXECUTABLE + "\" ."), 0)
            << dir->ReadFile("out.txt");
        std::filesystem::remove(*dir / "out.txt");
    }
    const std::map<std::string, std::string> first = Files(one.Path());
    // The script's sound step keeps its cue: the writer knew the name.
    const std::string script = first.count("data/levels/sample/logic.script")
                                   ? first.at("data/levels/sample/logic.script")
                                   : std::string();
    EXPECT_NE(script.find("SoundCue = tick"), std::string::npos) << script;
    EXPECT_EQ(script.find("Invalid Sound"), std::string::npos);
    const std::map<std::string, std::string> second = Files(other.Path());
    for (const char* name :
         {"data/levels/sample/Sample.level", "data/levels/sample/sky.mesh", "data/levels/sample/intro.mesh",
          "data/levels/sample/logic.script", "data/levels/sample/rooms.mesh"})
        EXPECT_TRUE(first.count(name)) << name;
    ASSERT_EQ(first.size(), second.size());
    for (const auto& [name, bytes] : first)
    {
        auto found = second.find(name);
        ASSERT_NE(found, second.end()) << name;
        EXPECT_TRUE(found->second == bytes) << name << " differs";
    }
}

class SampleLevelRunTest : public LevelWorldFixture
{
protected:
    void SetUp() override
    {
        LevelWorldFixture::SetUp();
        m_folder = std::make_unique<test::ScopedCurrentFolder>(SampleFolder());
    }
    void TearDown() override
    {
        LevelWorldFixture::TearDown();
        m_folder.reset();
    }
    std::unique_ptr<test::ScopedCurrentFolder> m_folder;
};

TEST_F(SampleLevelRunTest, TheSampleLoadsAndRunsThreeSeconds)
{
    const std::string text = ReadBytes(LEVEL_FILE);
    ASSERT_FALSE(text.empty());
    CGameLevel* level = Load(text.c_str());
    ASSERT_NE(level, nullptr);
    m_world->AddLayer(new CLevelLayer());

    // The log lines of the loading steps, in order.
    const std::string& log = m_log->Text();
    size_t at = 0;
    for (const char* line : {"CWeatherManager: Loading Wind Controller 'data/objects/wind/wind.mesh'",
                             "Init: Loading Terrain Mesh...\n", "Init: Loading Patch Terrain Mesh...\n",
                             "Init: Adding Lights...\n", "Adding cut scene \"data/levels/sample/intro.mesh\"\n"})
    {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << log;
        at = found + 1;
    }

    EXPECT_EQ(level->m_levelFolder, "data/levels/sample/");
    // The rooms bring their lamp, the ambient light and the sun: no default lights beside them.
    EXPECT_EQ(log.find("Init: Adding Default Lights...\n"), std::string::npos);
    EXPECT_EQ(level->m_lightList->m_lights.size(), 3u);
    ASSERT_NE(level->m_skyMesh, nullptr);
    ASSERT_EQ(level->GetCameras().size(), 1u) << "the default observer camera";
    level->SetActiveCamera(0);

    // The sky's and the rooms' splines and patrol paths sit in the octree; the sky's two slots are level
    // objects.
    std::vector<CBoundedObject*> all;
    level->GetOctree()->CollectAll(&all, 0, true);
    int32_t paths = 0;
    int32_t splines = 0;
    for (CBoundedObject* object : all)
    {
        if (auto* path = dynamic_cast<C3DPath*>(object))
        {
            ++paths;
            EXPECT_GT(path->GetNodeCount(), 0);
            EXPECT_TRUE(path->IsStatic());
        }
        if (auto* spline = dynamic_cast<CBezierSpline*>(object))
        {
            ++splines;
            EXPECT_EQ(spline->m_points.size(), 3u);
            EXPECT_TRUE(spline->IsStatic());
        }
    }
    EXPECT_EQ(paths, 2) << "the sky's and the rooms'";
    EXPECT_EQ(splines, 2);
    std::vector<std::string> slots;
    for (CGameObject* object : level->GetTickedStaticObjects())
        if (auto* attachment = dynamic_cast<CStaticTerrainAttachment*>(object))
            for (const auto& attached : attachment->GetAttachObjects())
                if (auto* slot = dynamic_cast<CMassiveAdInstance*>(attached.get()))
                    slots.push_back(slot->m_data->m_name);
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, (std::vector<std::string>{"north", "south"}));

    // The weather block is the first event; the level script is the conditional on the timer.
    ASSERT_EQ(level->m_weather->GetEventQueue().size(), 1u);
    EXPECT_EQ(level->m_weather->GetEventQueue()[0].m_temperature, 18.0f);
    CAIMan* ai = m_world->GetAIManager();
    ASSERT_NE(ai, nullptr);
    auto* script = dynamic_cast<CPredicateAction*>(ai->GetLevelScript());
    ASSERT_NE(script, nullptr);

    CCutScene* intro = nullptr;
    for (CGameObject* object : level->GetPassiveObjects())
        if (auto* scene = dynamic_cast<CCutScene*>(object))
            intro = scene;
    for (CGameObject* object : level->GetTickedStaticObjects())
        if (auto* scene = dynamic_cast<CCutScene*>(object))
            intro = scene;
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(intro->m_sceneFileName, "data/levels/sample/intro.mesh");

    const CXForm skyAtStart = level->m_skyMesh->GetWorldXForm();
    bool sceneSeen = false;
    for (int32_t frame = 1; frame <= 90; ++frame)
    {
        m_world->Tick(FRAME);
        // The scripts see the world's time of the frame before (it advances after the layers).
        if (frame == 30)
        {
            EXPECT_EQ(script->GetTimesRun(), 0u) << "the timer is not yet above 1";
            EXPECT_FALSE(intro->IsPlaying()) << "the listed scene is over before the script's first second";
            EXPECT_EQ(level->GetActiveCameraIndex(), 0) << "the level camera comes back";
        }
        if (frame == 32)
        {
            EXPECT_EQ(script->GetTimesRun(), 0u) << "its steps run until the script's cut scene ends";
            EXPECT_LT(level->m_weather->GetCurrentState().m_temperature, 18.0f) << "the weather is changing";
        }
        if (frame == 40)
        {
            EXPECT_NE(level->GetActiveCameraIndex(), 0) << "the script's cut scene plays through its own camera";
        }
        // A listed scene plays from its first tick, through the scene's own camera.
        if (frame == 1)
        {
            EXPECT_TRUE(intro->IsPlaying());
        }
        if (intro->IsPlaying())
        {
            sceneSeen = true;
            EXPECT_EQ(level->GetActiveCamera(), intro->m_observerCam);
        }
    }
    EXPECT_TRUE(sceneSeen);
    // The listed scene and the script's keep below the octree's root, as every renderable object.
    EXPECT_FALSE(m_log->Contains("Renderable object added to root!")) << log;
    EXPECT_FALSE(intro->IsPlaying());
    EXPECT_EQ(level->GetActiveCameraIndex(), 0) << "the level camera comes back";
    EXPECT_EQ(script->GetTimesRun(), 1u);
    EXPECT_EQ(level->m_weather->GetCurrentState().m_temperature, -3.0f) << "the script changed the weather";
    const CXForm skyAtEnd = level->m_skyMesh->GetWorldXForm();
    EXPECT_FALSE(skyAtEnd.IsNearlyEqual(skyAtStart, 0.0001f, 0.0001f)) << "\"Idle\" turns the sky";
    EXPECT_NEAR(skyAtEnd.m_position.Length(), 0.0f, 1e-4f) << "about its own centre";
}

// An editor's byte-order mark before the first key: the level loads as without it.
TEST_F(SampleLevelRunTest, TheSampleSavedWithAByteOrderMarkLoadsTheSame)
{
    // The mark right before the first key, AuxillaryFolder (the file's opening comment left out).
    const std::string file = ReadBytes(LEVEL_FILE);
    ASSERT_NE(file.find("AuxillaryFolder"), std::string::npos);
    const std::string text = file.substr(file.find("AuxillaryFolder"));
    CGameLevel* level = Load(("\xEF\xBB\xBF" + text).c_str());
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->m_levelText, text);
    EXPECT_EQ(level->m_levelFolder, "data/levels/sample/") << "the first key, AuxillaryFolder, is read";
    EXPECT_EQ(level->m_terrainMeshes.size(), 1u);
    EXPECT_NE(level->m_skyMesh, nullptr);
}

TEST_F(SampleLevelRunTest, TheRoomsMeshGivesTwoGlowsAndTheScriptedBillboardOnceItIsATerrainMesh)
{
    CGameLevel* level = Load("");
    ASSERT_NE(level, nullptr);
    // What the terrain loading will do with TerrainMesh0: an instance of rooms.mesh as a terrain mesh.
    auto* rooms = dynamic_cast<CShadedMesh*>(
        m_world->GetSourceDataSet()->GetAssetByName("data/levels/sample/rooms.mesh"));
    ASSERT_NE(rooms, nullptr);
    auto* instance = new CMeshInstance();
    instance->Init(rooms, nullptr, nullptr);
    level->m_terrainMeshes.push_back(instance);
    const size_t glowsBefore = CGlowEmitter::GetGlowList().size();
    level->CreateXRefObjects();
    EXPECT_EQ(CGlowEmitter::GetGlowList().size() - glowsBefore, 2u);
    EXPECT_TRUE(FakeBodies().empty()) << "the billboard has an alias: the script walk makes it";
    level->CreateScriptedObjects();
    ASSERT_EQ(FakeBodies().size(), 1u);
    EXPECT_EQ(FakeBodies()[0]->GetAlias(), "billboard");
    ASSERT_NE(FakeBodies()[0]->GetAction(), nullptr);
    EXPECT_EQ(m_world->GetAIManager()->FindByAlias("billboard"), FakeBodies()[0]);
    // The light attach point joins the level's lights.
    const size_t lightsBefore = level->m_lightList->m_lights.size();
    level->AddLights();
    EXPECT_GT(level->m_lightList->m_lights.size(), lightsBefore);
}

// --- level_run on OpenGL ---

// The pixels of a 24-bit bottom-up BMP as 0xRRGGBB, top row first; empty when it is not one.
std::vector<uint32_t> ReadBitmap(const std::string& path, int32_t& width, int32_t& height)
{
    const std::string bytes = ReadBytes(path);
    auto word = [&](size_t at)
    {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return {};
    const uint32_t offset = word(10);
    width = int32_t(word(18));
    height = int32_t(word(22));
    const uint16_t bits = uint16_t(uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8);
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    if (bits != 24 || width <= 0 || height <= 0 || offset + stride * size_t(height) > bytes.size())
        return {};
    std::vector<uint32_t> pixels;
    for (int32_t y = height - 1; y >= 0; --y)
        for (int32_t x = 0; x < width; ++x)
        {
            const size_t at = offset + size_t(y) * stride + size_t(x) * 3;
            pixels.push_back(uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                             uint8_t(bytes[at]));
        }
    return pixels;
}

std::string LevelRun(const std::string& arguments)
{
    return std::string("env HOME=. SDL_VIDEODRIVER=offscreen \"") + LEVEL_RUN_EXECUTABLE + "\" " + arguments;
}

TEST(LevelRunTest, TheFirstFrameOfTheSampleShowsTheRoomsAndTheBillboardAndALevelWithoutSkyIsBlack)
{
    const std::string& folder = SampleFolder();
    struct Case
    {
        const char* level;
        bool sky;
    };
    std::ofstream(folder + "/nosky.level") << "AddDefaultObserverCamera = true\r\n";
    // The in-process runs cache the world box with their own seams installed; level_run builds its own.
    for (const char* cache : {"skeleton.bin", "ground.cache"})
        std::filesystem::remove(folder + "/data/levels/sample/" + cache);
    for (const Case& c : {Case{LEVEL_FILE, true}, Case{"nosky.level", false}})
    {
        SCOPED_TRACE(c.level);
        std::filesystem::remove(folder + "/shot.bmp");
        ASSERT_EQ(RunIn(folder, LevelRun(std::string(c.level) + " 1 shot.bmp")), 0)
            << ReadBytes(folder + "/out.txt");
        EXPECT_NE(ReadBytes(folder + "/out.txt").find("level_run: loaded"), std::string::npos);
        int32_t width = 0;
        int32_t height = 0;
        const std::vector<uint32_t> pixels = ReadBitmap(folder + "/shot.bmp", width, height);
        ASSERT_EQ(pixels.size(), 640u * 480u);
        size_t blue = 0;
        size_t black = 0;
        for (uint32_t pixel : pixels)
        {
            const int32_t r = int32_t(pixel >> 16 & 0xFF);
            const int32_t g = int32_t(pixel >> 8 & 0xFF);
            const int32_t b = int32_t(pixel & 0xFF);
            blue += b > r + 60 && b > g + 30 ? 1 : 0;
            black += r + g + b < 30 ? 1 : 0;
        }
        if (!c.sky)
        {
            EXPECT_EQ(black, pixels.size());
            continue;
        }
        // The start view from the west lawn: sky above, the rooms' west wall in the middle, the
        // billboard in front to the right, the lawn below.
        const auto at = [&](int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; };
        const auto channel = [](uint32_t pixel, int shift) { return int32_t(pixel >> shift & 0xFF); };
        for (int32_t x = 0; x < width; x += 16)
        {
            const uint32_t sky = at(x, 20);
            EXPECT_GT(channel(sky, 0), channel(sky, 16) + 60) << std::hex << sky << " at " << std::dec << x;
        }
        const uint32_t wall = at(200, 330);
        EXPECT_GT(channel(wall, 16), 80) << std::hex << wall;
        EXPECT_LT(std::abs(channel(wall, 16) - channel(wall, 0)), 40) << std::hex << wall << " is grey";
        const uint32_t billboard = at(560, 380);
        EXPECT_GT(channel(billboard, 8), channel(wall, 8)) << std::hex << billboard << " lit, brighter than the wall";
        const uint32_t lawn = at(60, 440);
        EXPECT_GT(channel(lawn, 8), channel(lawn, 16) + 20) << std::hex << lawn << " is green";
        EXPECT_LT(blue, pixels.size() / 2) << "no longer only sky";
    }
}

// Pixels of two pictures of one size that differ by more than a little in some channel.
size_t DifferentPixels(const std::vector<uint32_t>& one, const std::vector<uint32_t>& other)
{
    size_t different = 0;
    for (size_t i = 0; i < std::min(one.size(), other.size()); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs(int32_t(one[i] >> shift & 0xFF) - int32_t(other[i] >> shift & 0xFF)) > 8)
            {
                ++different;
                break;
            }
    return different;
}

// The first frame of the sample with each debug view, beside the plain one: every view draws over it,
// and the collision and octree views differ from each other.
TEST(LevelRunTest, TheDebugViewsShowInTheShotAndUnknownViewsAreRefused)
{
    const std::string& folder = SampleFolder();
    std::map<std::string, std::vector<uint32_t>> shots;
    for (const char* view : {"", "--view 0 ", "--view 3 ", "--view lights ", "--view cull ", "--debug "})
    {
        SCOPED_TRACE(view);
        std::filesystem::remove(folder + "/shot.bmp");
        ASSERT_EQ(RunIn(folder, LevelRun(std::string(view) + LEVEL_FILE + " 1 shot.bmp")), 0)
            << ReadBytes(folder + "/out.txt");
        int32_t width = 0;
        int32_t height = 0;
        shots[view] = ReadBitmap(folder + "/shot.bmp", width, height);
        ASSERT_EQ(shots[view].size(), 640u * 480u);
    }
    const std::vector<uint32_t>& plain = shots[""];
    // The collision objects draw their lines over the frame.
    EXPECT_GT(DifferentPixels(plain, shots["--view 0 "]), 100u) << "the collision view";
    EXPECT_GT(DifferentPixels(plain, shots["--view 3 "]), 1000u) << "the octree nodes";
    EXPECT_GT(DifferentPixels(shots["--view 0 "], shots["--view 3 "]), 100u);
    EXPECT_GT(DifferentPixels(plain, shots["--view lights "]), 0u) << "the lights' shapes";
    EXPECT_LT(DifferentPixels(plain, shots["--debug "]), 100u) << "the switch alone draws no view";
    // The start view frozen for culling: the volumes of its visibility expression are drawn over
    // the same frame (around the opening in the rooms' wall).
    EXPECT_GT(DifferentPixels(plain, shots["--view cull "]), 300u) << "the visibility expression";

    // The rooms' west wall fills the middle of the start view. Their collision draws the faces the
    // queries of the first two seconds (glow rays, the script's steps) took up, over the wall: the
    // rooms have their collision body although the renderer took their mesh up.
    std::map<std::string, std::vector<uint32_t>> later;
    for (const char* view : {"", "--view 0 "})
    {
        SCOPED_TRACE(view);
        std::filesystem::remove(folder + "/shot.bmp");
        ASSERT_EQ(RunIn(folder, LevelRun(std::string(view) + LEVEL_FILE + " 60 shot.bmp")), 0)
            << ReadBytes(folder + "/out.txt");
        int32_t width = 0;
        int32_t height = 0;
        const std::vector<uint32_t> pixels = ReadBitmap(folder + "/shot.bmp", width, height);
        ASSERT_EQ(pixels.size(), 640u * 480u);
        for (size_t y = 200; y < 340; ++y)
            for (size_t x = 130; x < 510; ++x)
                later[view].push_back(pixels[y * 640 + x]);
    }
    EXPECT_GT(DifferentPixels(later[""], later["--view 0 "]), 500u) << "the rooms' collision faces";

    for (const char* refused : {"--view 5", "--view -1", "--view", "--view octree"})
    {
        SCOPED_TRACE(refused);
        EXPECT_EQ(RunIn(folder, LevelRun(std::string(LEVEL_FILE) + " 1 " + refused)), 2);
        EXPECT_NE(ReadBytes(folder + "/out.txt").find("level_run: --view takes 0 to 4, lights or cull"),
                  std::string::npos)
            << ReadBytes(folder + "/out.txt");
    }
}

// A PNG shot holds the frame a BMP shot holds; a name of another kind is refused before the run.
TEST(LevelRunTest, AShotNamedPngIsAPngOfTheFrame)
{
    const std::string& folder = SampleFolder();
    for (const char* name : {"shot.bmp", "shot.png", "decoded.bmp"})
        std::filesystem::remove(folder + "/" + name);
    ASSERT_EQ(RunIn(folder, LevelRun(std::string(LEVEL_FILE) + " 1 shot.bmp")), 0)
        << ReadBytes(folder + "/out.txt");
    ASSERT_EQ(RunIn(folder, LevelRun(std::string(LEVEL_FILE) + " 1 shot.png")), 0)
        << ReadBytes(folder + "/out.txt");
    const std::string png = ReadBytes(folder + "/shot.png");
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_FALSE(std::filesystem::exists(folder + "/shot.png.part.bmp")) << "the bitmap on the way is gone";
    // ImageMagick reads it back as the real peer.
    ASSERT_EQ(RunIn(folder, "convert shot.png -type TrueColor BMP3:decoded.bmp"), 0)
        << ReadBytes(folder + "/out.txt");
    int32_t width = 0;
    int32_t height = 0;
    const std::vector<uint32_t> decoded = ReadBitmap(folder + "/decoded.bmp", width, height);
    const std::vector<uint32_t> bitmap = ReadBitmap(folder + "/shot.bmp", width, height);
    ASSERT_EQ(decoded.size(), 640u * 480u);
    ASSERT_EQ(bitmap.size(), decoded.size());
    EXPECT_LT(DifferentPixels(decoded, bitmap), decoded.size() / 100);

    for (const char* name : {"shot.jpg", "shot.dds", "shot"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(RunIn(folder, LevelRun(std::string(LEVEL_FILE) + " 1 " + name)), 2);
        EXPECT_NE(ReadBytes(folder + "/out.txt")
                      .find(std::string("level_run: the shot ") + name + " must be named .bmp or .png"),
                  std::string::npos)
            << ReadBytes(folder + "/out.txt");
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + name));
    }
}

// Ctrl+C and SIGTERM end a long run before its next frame: no shot, and an exit code that names the
// signal.
TEST(LevelRunTest, InterruptAndTerminateEndTheRunWithoutAShot)
{
    const std::string& folder = SampleFolder();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.emplace_back("HOME=.");
    environment.emplace_back("SDL_VIDEODRIVER=offscreen");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    for (int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signal);
        std::filesystem::remove(folder + "/shot.bmp");
        std::filesystem::remove(folder + "/out.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string program = LEVEL_RUN_EXECUTABLE;
        std::string level = LEVEL_FILE;
        std::string frames = "1000000";
        std::string shot = "shot.bmp";
        char* argv[] = {program.data(), level.data(), frames.data(), shot.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Signalled once the frames run.
        bool bRunning = false;
        for (int wait = 0; wait < 1200 && !bRunning; ++wait)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            bRunning = ReadBytes(folder + "/out.txt").find("level_run: loaded") != std::string::npos;
        }
        EXPECT_TRUE(bRunning) << ReadBytes(folder + "/out.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, signal);
        int status = 0;
        pid_t ended = 0;
        for (int wait = 0; wait < 600 && ended == 0; ++wait)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ended = waitpid(pid, &status, WNOHANG);
        }
        if (ended == 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the run went on after the signal";
        }
        ASSERT_EQ(ended, pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the run";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_NE(
            ReadBytes(folder + "/out.txt").find("level_run: stopped by signal " + std::to_string(signal)),
            std::string::npos)
            << ReadBytes(folder + "/out.txt");
        EXPECT_FALSE(std::filesystem::exists(folder + "/shot.bmp"));
    }
}

// A load that blocks (its keys name pipes no one writes): the first SIGTERM waits for a frame that
// never comes, the second ends the run as the signal does without a handler.
TEST(LevelRunTest, ASecondTerminateEndsARunWhoseLoadBlocks)
{
    const std::string& folder = SampleFolder();
    for (const char* pipe : {"/pipe.mesh", "/pipe.script"})
    {
        std::filesystem::remove(folder + pipe);
        ASSERT_EQ(mkfifo((folder + pipe).c_str(), 0644), 0);
    }
    std::ofstream(folder + "/pipes.level", std::ios::binary)
        << "CutScenes = {\n\tpipe.mesh, 0, 1\n}\nSkyMesh = pipe.mesh\nLogicScript = pipe.script\n";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.emplace_back("HOME=.");
    environment.emplace_back("SDL_VIDEODRIVER=offscreen");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::filesystem::remove(folder + "/out.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = LEVEL_RUN_EXECUTABLE;
    std::string level = "pipes.level";
    std::string frames = "1";
    char* argv[] = {program.data(), level.data(), frames.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The level's lights are added just before its cut scenes are read.
    bool bLoading = false;
    for (int wait = 0; wait < 1200 && !bLoading; ++wait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bLoading = ReadBytes(folder + "/out.txt").find("Init: Adding Lights...") != std::string::npos;
    }
    EXPECT_TRUE(bLoading) << ReadBytes(folder + "/out.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the first signal waits for a frame";
    kill(pid, SIGTERM);
    pid_t ended = 0;
    for (int wait = 0; wait < 600 && ended == 0; ++wait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = waitpid(pid, &status, WNOHANG);
    }
    for (const char* pipe : {"/pipe.mesh", "/pipe.script", "/pipes.level"})
        std::filesystem::remove(folder + pipe);
    if (ended == 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the run went on after the second signal";
    }
    ASSERT_EQ(ended, pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << ReadBytes(folder + "/out.txt");
}

// The script's sound step names the "tick" cue of the effects bank, which the game does not load at
// start-up: the run loads every bank of the folder first, so the compiled script keeps the cue.
TEST(LevelRunTest, TheScriptsSoundCueIsFoundInTheFoldersBanks)
{
    test::TempDir dir;
    for (const char* tool : {SAMPLE_LEVEL_EXECUTABLE, SAMPLE_EFFECTS_EXECUTABLE})
        ASSERT_EQ(RunIn(dir.Path(), std::string("\"") + tool + "\" ."), 0) << dir.ReadFile("out.txt");
    ASSERT_TRUE(std::filesystem::exists(dir / "data/sounds/effects.ini"));
    ASSERT_EQ(RunIn(dir.Path(), LevelRun(std::string(LEVEL_FILE) + " 1")), 0) << dir.ReadFile("out.txt");
    const std::string compiled = ReadBytes(dir / "data/levels/sample/logic.param");
    ASSERT_FALSE(compiled.empty());
    EXPECT_EQ(compiled.find("Invalid Sound"), std::string::npos);
    EXPECT_NE(compiled.find("tick"), std::string::npos);
}

// A missing or damaged terrain mesh, or a damaged ground height image, in a windowed run with the
// sound device open: one line on standard error names the file, whether a message box or the
// level's data line said it first, with nothing from OpenAL Soft and no blank line.
TEST(LevelRunTest, AMissingOrDamagedFileIsOneLineOnStandardError)
{
    // A Targa whose image type is 1 (colour-mapped), which the importer refuses.
    std::string paletted = ReadBytes(SampleFolder() + "/data/levels/sample/ground.tga");
    ASSERT_GT(paletted.size(), 18u);
    paletted[2] = 1;
    struct Case
    {
        const char* file;
        std::optional<std::string> bytes; // none: the file is removed
        bool bLoads;
        std::string line; // the start of the one line naming the file
    };
    const Case cases[] = {
        {"data/levels/sample/rooms.mesh", std::nullopt, false,
         "Zentaro: data missing: \"data/levels/sample/rooms.mesh\" not found in "},
        {"data/levels/sample/rooms.mesh", "not a mesh", false,
         "Zentaro: data damaged: \"data/levels/sample/rooms.mesh\" could not be read in "},
        {"data/levels/sample/ground.tga", paletted, true,
         "MessageBox: data/levels/sample/ground.tga: Targa must be uncompressed true color! (24 or 32 bit)\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        test::TempDir dir;
        std::filesystem::copy(SampleFolder(), dir.Path(), std::filesystem::copy_options::recursive);
        const std::string file = dir / c.file;
        std::filesystem::remove(file);
        // The image is read, not a compiled copy of it.
        std::filesystem::remove(std::filesystem::path(file).replace_extension(".tex"));
        if (c.bytes)
            std::ofstream(file, std::ios::binary) << *c.bytes;
        const int code = RunIn(dir.Path(), LevelRun(std::string(LEVEL_FILE) + " 1"), "err.txt");
        EXPECT_EQ(code == 0, c.bLoads) << code;
        const std::string said = dir.ReadFile("err.txt");
        // The sample folder has no sound banks: their lines are the only others.
        std::vector<std::string> naming;
        for (size_t at = 0; at < said.size();)
        {
            const size_t end = std::min(said.find('\n', at), said.size() - 1);
            const std::string line = said.substr(at, end - at + 1);
            at = end + 1;
            if (line.find(c.file) != std::string::npos)
                naming.push_back(line);
            else
                EXPECT_EQ(line.rfind("Zentaro: data missing: \"data/sounds/", 0), 0u) << "no other line\n" << said;
        }
        ASSERT_EQ(naming.size(), 1u) << said;
        EXPECT_EQ(naming[0].rfind(c.line, 0), 0u) << said;
        EXPECT_EQ(naming[0].back(), '\n');
    }
}

// After a light build of the sample, the ground's and the rooms' light data and the rooms' and the
// sky's materials containers, each missing, cut short or with its first record's bytes changed: one
// line on standard error names the file and the key or mesh that names it, and the frame shows the
// surface as without the file (the light data not drawn white or washed out). The ground's light
// data are written by the light build alone, so missing ones are no fault: a log line, no data line.
TEST(LevelRunTest, DamagedLightDataAndMaterialsAreOneLineAndNotDrawn)
{
    test::TempDir built;
    for (const char* tool : {SAMPLE_LEVEL_EXECUTABLE, SAMPLE_TERRAIN_EXECUTABLE})
        ASSERT_EQ(RunIn(built.Path(), std::string("\"") + tool + "\" ."), 0) << built.ReadFile("out.txt");
    ASSERT_EQ(RunIn(built.Path(), LevelRun("--light-build 1 " + std::string(LEVEL_FILE) + " 1"), "err.txt"), 0)
        << built.ReadFile("err.txt");
    // Everything is read from its own file: compiled copies the runs would write are left out.
    std::filesystem::remove(built / "err.txt");
    std::filesystem::remove(built / "out.txt");

    struct Run
    {
        std::string said;
        std::vector<uint32_t> pixels;
    };
    // One run of the built level with one file changed (none for an empty name).
    const auto run = [&](const std::string& file, const std::function<void(const std::string&)>& change)
    {
        test::TempDir dir;
        std::filesystem::copy(built.Path(), dir.Path(), std::filesystem::copy_options::recursive);
        if (!file.empty())
            change(dir / file);
        Run result;
        EXPECT_EQ(RunIn(dir.Path(), LevelRun(std::string(LEVEL_FILE) + " 1 shot.bmp"), "err.txt"), 0)
            << dir.ReadFile("out.txt") << dir.ReadFile("err.txt");
        result.said = dir.ReadFile("err.txt");
        int32_t width = 0;
        int32_t height = 0;
        result.pixels = ReadBitmap(dir / "shot.bmp", width, height);
        EXPECT_EQ(result.pixels.size(), 640u * 480u);
        return result;
    };
    const auto remove = [](const std::string& path) { ASSERT_TRUE(std::filesystem::remove(path)) << path; };
    const auto cutShort = [](const std::string& path)
    {
        const std::string bytes = ReadBytes(path);
        ASSERT_GT(bytes.size(), 200u);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() * 3 / 5);
    };
    // The version of the first stored record's material, made one no build reads.
    const auto changeBytes = [](const std::string& path)
    {
        std::string bytes = ReadBytes(path);
        CFileIOStream stream;
        std::vector<MobEntry> entries;
        ASSERT_TRUE(ReadMobDirectory(path.c_str(), stream, entries)) << path;
        stream.Close();
        const auto stored = std::find_if(entries.begin(), entries.end(), [](const MobEntry& e) { return e.size; });
        ASSERT_NE(stored, entries.end());
        ASSERT_LT(size_t(stored->offset) + ASSET_RECORD_HEADER_SIZE + 2, bytes.size());
        bytes[stored->offset + ASSET_RECORD_HEADER_SIZE] = char(0xFF);
        bytes[stored->offset + ASSET_RECORD_HEADER_SIZE + 1] = char(0xFF);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };

    struct File
    {
        std::string path;
        std::string names; // what the line says names the file
        bool bMissingIsSaid;
        // Light data are used whole or not at all; a container's materials one by one.
        bool bWhole;
        size_t shown; // pixels that the file changes at least (the ground's light is close to its colours)
    };
    const File files[] = {
        {"data/levels/sample/ground_LtMap.mob", "PatchLightmapFile of data/levels/sample/Sample.level names it", false,
         true, 100},
        {"data/levels/sample/rooms_LtMap.mob", "the light data of data/levels/sample/rooms.mesh", true, true, 1000},
        {"data/levels/sample/rooms_materials.mob",
         "the materials of data/levels/sample/rooms.mesh, which TerrainMesh0 of data/levels/sample/Sample.level "
         "names",
         true, false, 1000},
        {"data/levels/sample/sky_materials.mob",
         "the materials of data/levels/sample/sky.mesh, which SkyMesh of data/levels/sample/Sample.level names", true,
         false, 1000},
    };
    const Run intact = run("", nullptr);
    // The sample folder has no sound banks: their lines are the only others.
    const auto linesNaming = [](const std::string& said, const std::string& file)
    {
        std::vector<std::string> naming;
        for (size_t at = 0; at < said.size();)
        {
            const size_t end = std::min(said.find('\n', at), said.size() - 1);
            const std::string line = said.substr(at, end - at + 1);
            at = end + 1;
            if (line.find(file) != std::string::npos)
                naming.push_back(line);
            else
                EXPECT_EQ(line.rfind("Zentaro: data missing: \"data/sounds/", 0), 0u) << "no other line\n" << said;
        }
        return naming;
    };
    EXPECT_TRUE(linesNaming(intact.said, "data/levels/").empty());
    for (const File& file : files)
    {
        SCOPED_TRACE(file.path);
        const Run missing = run(file.path, remove);
        const std::vector<std::string> missingLines = linesNaming(missing.said, file.path);
        if (file.bMissingIsSaid)
        {
            ASSERT_EQ(missingLines.size(), 1u) << missing.said;
            EXPECT_EQ(missingLines[0].rfind("Zentaro: data missing: \"" + file.path + "\" not found in ", 0), 0u)
                << missingLines[0];
            EXPECT_NE(missingLines[0].find(file.names), std::string::npos) << missingLines[0];
        }
        else
            EXPECT_TRUE(missingLines.empty()) << missing.said;
        EXPECT_GT(DifferentPixels(intact.pixels, missing.pixels), file.shown) << "the file shows in the frame";
        for (const auto& [what, damage] :
             {std::pair<const char*, std::function<void(const std::string&)>>{"cut short", cutShort},
              {"bytes changed", changeBytes}})
        {
            SCOPED_TRACE(what);
            const Run damaged = run(file.path, damage);
            const std::vector<std::string> lines = linesNaming(damaged.said, file.path);
            ASSERT_EQ(lines.size(), 1u) << damaged.said;
            EXPECT_EQ(lines[0].rfind("Zentaro: data damaged: \"" + file.path + "\" could not be read in ", 0), 0u)
                << lines[0];
            EXPECT_NE(lines[0].find(file.names), std::string::npos) << lines[0];
            if (file.bWhole)
            {
                EXPECT_LT(DifferentPixels(damaged.pixels, missing.pixels), 100u) << "drawn as without the file";
                continue;
            }
            // Each material as it read, or as without it: nothing drawn from a record that failed.
            size_t neither = 0;
            for (size_t i = 0; i < damaged.pixels.size(); ++i)
                neither += damaged.pixels[i] != intact.pixels.at(i) && damaged.pixels[i] != missing.pixels.at(i);
            EXPECT_LT(neither, 100u) << "drawn from what did not read";
        }
    }
}

// Runs a command line in the folder as an ordinary user, with standard output in out.txt and
// standard error in err.txt; its exit code. Root writes wherever it likes: as root the command runs
// as the user nobody, to whom the folder is handed over.
int RunAsOrdinaryUserIn(const std::string& folder, const std::string& command)
{
    constexpr uid_t NOBODY = 65534;
    const bool bRoot = geteuid() == 0;
    if (bRoot)
    {
        // Every folder on the way must let nobody through; a temporary folder is its maker's alone.
        for (std::filesystem::path at = folder; at.has_relative_path(); at = at.parent_path())
            if (struct stat info{}; ::stat(at.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0)
                ::chmod(at.c_str(), info.st_mode | S_IXOTH);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            EXPECT_EQ(::lchown(entry.path().c_str(), NOBODY, NOBODY), 0) << entry.path();
        EXPECT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
    }
    const std::string out = folder + "/out.txt";
    const std::string err = folder + "/err.txt";
    const pid_t child = fork();
    if (child == 0)
    {
        const int outFile = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFile < 0 || errFile < 0 || ::dup2(outFile, 1) < 0 || ::dup2(errFile, 2) < 0 ||
            ::chdir(folder.c_str()) != 0)
            _exit(126);
        if (bRoot && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
            _exit(126);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sample level in a read-only folder: everything it would write there (the ground cache, the
// compiled height image and script, the octree skeleton) is one line each on standard error saying
// it is done again on the next load, and the level runs and shows its ground as in a folder that
// takes them.
TEST(LevelRunTest, AReadOnlyLevelFolderSaysEachFileItCannotWriteOnce)
{
    test::TempDir dir;
    for (const char* tool : {SAMPLE_LEVEL_EXECUTABLE, SAMPLE_TERRAIN_EXECUTABLE})
        ASSERT_EQ(RunIn(dir.Path(), std::string("\"") + tool + "\" ."), 0) << dir.ReadFile("out.txt");
    const std::string levelFolder = dir / "data/levels/sample";
    ASSERT_EQ(::chmod(levelFolder.c_str(), 0555), 0);
    // The build tree may lie where nobody cannot reach (a clone under /root): the run takes a copy of
    // level_run and of the leak suppressions the sanitized build names.
    std::filesystem::copy_file(LEVEL_RUN_EXECUTABLE, dir / "level_run");
    std::string environment = "env HOME=. SDL_VIDEODRIVER=offscreen";
    if (const char* lsan = std::getenv("LSAN_OPTIONS"))
    {
        std::string options = lsan;
        const std::string key = "suppressions='";
        if (const size_t at = options.find(key); at != std::string::npos)
        {
            const size_t end = options.find('\'', at + key.size());
            if (end != std::string::npos)
            {
                std::filesystem::copy_file(options.substr(at + key.size(), end - at - key.size()),
                                           dir / "lsan-suppressions.txt");
                options.replace(at, end + 1 - at, "suppressions=lsan-suppressions.txt");
            }
        }
        environment += " LSAN_OPTIONS='" + options + "'";
    }
    const int code = RunAsOrdinaryUserIn(dir.Path(), environment + " ./level_run " + LEVEL_FILE + " 1 shot.bmp");
    ::chmod(levelFolder.c_str(), 0755);
    EXPECT_EQ(code, 0) << dir.ReadFile("out.txt") << dir.ReadFile("err.txt");
    const std::string said = dir.ReadFile("err.txt");
    std::vector<std::string> unsaved;
    for (size_t at = 0; at < said.size();)
    {
        const size_t end = std::min(said.find('\n', at), said.size() - 1);
        const std::string line = said.substr(at, end - at + 1);
        at = end + 1;
        // The sample folder has no sound banks: their lines are the only others.
        if (line.rfind("Zentaro: data missing: \"data/sounds/", 0) == 0)
            continue;
        unsaved.push_back(line);
    }
    std::sort(unsaved.begin(), unsaved.end());
    const std::string start = "Zentaro: data not saved: \"data/levels/sample/";
    const std::string in = "\" could not be written in " + dir.Path() + "; ";
    EXPECT_EQ(unsaved,
              (std::vector<std::string>{
                  start + "ground.cache" + in +
                      "the patch terrain is built from its sources and lit again on the next load.\n",
                  start + "ground.tex" + in +
                      "it is compiled again from \"data/levels/sample/ground.tga\" on the next load.\n",
                  start + "logic.param" + in +
                      "it is compiled again from \"data/levels/sample/logic.script\" on the next load.\n",
                  start + "skeleton.bin" + in + "the octree is built again on the next load.\n",
              }))
        << said;
    for (const char* name : {"ground.cache", "ground.tex", "logic.param", "skeleton.bin"})
        EXPECT_FALSE(std::filesystem::exists(levelFolder + "/" + name)) << name;
    // The lawn below the start view is the ground's, as in a folder that takes the files.
    int32_t width = 0;
    int32_t height = 0;
    const std::vector<uint32_t> pixels = ReadBitmap(dir / "shot.bmp", width, height);
    ASSERT_EQ(pixels.size(), 640u * 480u);
    const uint32_t lawn = pixels[440 * 640 + 60];
    EXPECT_GT(int32_t(lawn >> 8 & 0xFF), int32_t(lawn >> 16 & 0xFF) + 20) << std::hex << lawn << " is green";
}

TEST(LevelRunTest, AMissingLevelFileEndsWithAMessageAndAFailure)
{
    const std::string& folder = SampleFolder();
    // What is no level text at all: a folder, an empty file, text that names no level key.
    std::ofstream(folder + "/empty.level", std::ios::binary);
    {
        std::mt19937 random(171);
        const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \n\t=,{}.;";
        std::string noise(1 << 20, ' ');
        for (char& c : noise)
            c = letters[random() % letters.size()];
        std::ofstream(folder + "/noise.level", std::ios::binary) << noise;
    }
    struct Case
    {
        const char* level;
        const char* line;
    };
    for (const Case& c : {Case{"no/such.level", "level_run: cannot read the level file no/such.level\n"},
                          Case{"data/levels/sample", "level_run: the level file data/levels/sample is a folder, not a "
                                                     "file\n"},
                          Case{"empty.level", "level_run: the level file empty.level is empty\n"},
                          Case{"noise.level", "level_run: the level file noise.level names no level key\n"}})
    {
        SCOPED_TRACE(c.level);
        EXPECT_NE(RunIn(folder, LevelRun(std::string(c.level) + " 1")), 0);
        EXPECT_EQ(ReadBytes(folder + "/out.txt"), c.line);
    }
    EXPECT_NE(RunIn(folder, LevelRun("")), 0) << "no level file named";
    EXPECT_NE(RunIn(folder, LevelRun(std::string(LEVEL_FILE) + " many")), 0) << "no frame count";
}

} // namespace
