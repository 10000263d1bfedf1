// The television game's frame times as a player meets them: the game's own start-up and menus, then
// one whole game per iteration, started by the guest setup's Accept and played by a script through
// the pointer (the own case, every case in turn, every offer refused, the own case kept, the popups
// closed), each frame a drawn frame and world ticks on the fixed 40 ms clock. A frame is timed as a
// player sees it, from one present to the next. The counters give the worst frame, the mean, and the
// worst frames of the moments that used to stall: the game's start (from the Accept on), the
// Banker's call and the answer panel (DEAL, NO DEAL), each both as wall time and as the CPU time of
// every thread of the process (the software renderer's too), which leaves out the waits of a busy
// machine; and the textures copied to the card and the flushes of the texture cache during the
// games. Runs the application on the generated sample data (the game's folder of this build) through
// the screen driver, in a window (SDL's offscreen driver without a display) on Mesa's software
// renderer. The heap counters give the live heap (glibc's count of allocated bytes, sampled after
// every frame): its peak over the games, on the menus before the first game, and on the menus after
// the last.
#include "support/ScreenDriver.h"

#include "game/CaseOpening.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"
#include "app/WorldSeams.h"
#include "platform/win32/Process.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/GuestSetup.h"
#include "screens/MainScreen.h"
#include "screens/Popups.h"
#include "startup/StartUp.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <malloc.h>
#include <unistd.h>
#include <string>
#include <utility>

namespace
{

constexpr int32_t FRAME_MS = 40;
constexpr int32_t MAX_FRAMES = 20000;
// The frames of the game's start, from the Accept's click on.
constexpr int32_t START_FRAMES = 30;
// The logic's states: the own case picked, a case to open, the offer answered, keep or trade.
constexpr int32_t STATE_PICK_OWN_CASE = 4;
constexpr int32_t STATE_PICK_CASE = 8;
constexpr int32_t STATE_ANSWER_OFFER = 23;
constexpr int32_t STATE_KEEP_OR_TRADE = 57;

// Ended by the benchmark's teardown, before the platform's statics go at exit.
test::ScreenDriver* g_driver = nullptr;

// The moments of the last two presents, in wall and CPU time: a player's frame runs from one to the
// next (the ticks after a present and the next frame's drawing).
struct PresentClock
{
    std::chrono::steady_clock::time_point wall{};
    double cpu = 0.0;
};
PresentClock g_lastPresent;
PresentClock g_previousPresent;
void (*g_present)(CSceneDrawContext*) = nullptr;
int32_t g_flushes = 0;

double ProcessCpuMs();

void TimedPresent(CSceneDrawContext* context)
{
    if (g_present)
        g_present(context);
    g_previousPresent = g_lastPresent;
    g_lastPresent = {std::chrono::steady_clock::now(), ProcessCpuMs()};
}


// The worst frames of the moments that used to stall, in one clock.
struct Moments
{
    double worst = 0.0;
    double start = 0.0;  // the first frames of the game
    double banker = 0.0; // frames while the Banker calls (between the last case of a round and the offer)
    double panel = 0.0;  // the frame the answer panel first shows in each round
};

// The moment the frames being run belong to, set by the script before each of its steps.
struct MomentFlags
{
    bool start = false;
    bool banker = false;
    bool panel = false;
};

struct FrameTimes
{
    Moments wall;
    Moments cpu;
    MomentFlags now;
    int32_t worstState = -1;
    double total = 0.0;
    double cpuTotal = 0.0;
    int32_t frames = 0;
    double peakHeapMb = 0.0;
};

// Textures copied to the card so far: a flushed cache copies everything on screen again.
double TextureUploads()
{
    CSceneDrawContext* context = GetKWBWorld()->GetSceneDrawContext();
    auto* rasterizer = context ? dynamic_cast<CD3DRasterizer*>(context->GetDefaultRasterizer()) : nullptr;
    CFixedTextureCache* cache = rasterizer ? rasterizer->GetTextureCache() : nullptr;
    return cache ? double(cache->GetTotalUploads() + cache->GetUploadsThisFrame()) : 0.0;
}

// CPU time used by every thread of the process.
double ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Bytes handed out by the allocator and not yet freed, in both its heap and its mapped blocks.
double LiveHeapMb()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The process's resident memory.
double ResidentMb()
{
    unsigned long pages = 0, resident = 0;
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0.0;
    const int read = std::fscanf(file, "%lu %lu", &pages, &resident);
    std::fclose(file);
    return read == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0.0;
}

bool StartApplication()
{
    if (g_driver)
        return true;
    // build/<config>/bench/bench_TVGameFramesBench -> build/<config>/src/main
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    const std::string folder = (exe.parent_path().parent_path() / "src" / "main").string();
    g_driver = new test::ScreenDriver();
    if (!g_driver->StartGame(folder, RegisterGame))
    {
        delete g_driver;
        g_driver = nullptr;
        return false;
    }
    CWorldSeams& seams = GetWorldSeams();
    g_present = seams.scene.Present;
    seams.scene.Present = TimedPresent;
    // The texture cache's flushes, counted from its log line.
    platform::SetDebugOutputSink(
        [](const char* text)
        {
            if (std::strstr(text, "Flushing All Textures From Hardware!"))
                ++g_flushes;
        });
    return true;
}

C3DUIManager* ManagerOf(CGameActionLayer* layer)
{
    auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
    return ui ? ui->GetUIManager() : nullptr;
}

// One frame, timed from the present before it to its own.
void Frame(FrameTimes& times, CTVShowLogic* logic)
{
    g_driver->Step(1, FRAME_MS);
    const double ms =
        std::chrono::duration<double, std::milli>(g_lastPresent.wall - g_previousPresent.wall).count();
    const double cpuMs = g_lastPresent.cpu - g_previousPresent.cpu;
    const int32_t state = logic && GetKWBWorld()->GetGameLogic() == logic ? logic->GetState() : -1;
    if (ms > times.wall.worst)
    {
        times.wall.worst = ms;
        times.worstState = state;
    }
    times.cpu.worst = std::max(times.cpu.worst, cpuMs);
    for (auto [moments, spent] : {std::pair{&times.wall, ms}, std::pair{&times.cpu, cpuMs}})
    {
        if (times.now.start)
            moments->start = std::max(moments->start, spent);
        if (times.now.banker)
            moments->banker = std::max(moments->banker, spent);
        if (times.now.panel)
            moments->panel = std::max(moments->panel, spent);
    }
    times.total += ms;
    times.cpuTotal += cpuMs;
    ++times.frames;
    times.peakHeapMb = std::max(times.peakHeapMb, LiveHeapMb());
}

// Points at the element of the layer's interface and clicks it, each step a timed frame.
bool Click(FrameTimes& times, CTVShowLogic* logic, CGameActionLayer* layer, const char* id)
{
    C3DUIManager* manager = ManagerOf(layer);
    C3DUIElement* element = manager ? manager->FindElementDeep(id) : nullptr;
    int32_t x = 0, y = 0;
    if (!element || element->GetState() == UI_STATE_HIDDEN || !g_driver->ScreenPointIn(*manager, element, x, y))
        return false;
    g_driver->MoveTo(x, y);
    Frame(times, logic);
    g_driver->Press();
    Frame(times, logic);
    g_driver->Release();
    Frame(times, logic);
    return true;
}

std::string CaseButton(int32_t number)
{
    char id[32];
    std::snprintf(id, sizeof(id), "BUT_Briefcase%02d", number);
    return id;
}

// The topmost layer of the kind, after up to the given frames (untimed: the menus).
template <class T> T* WaitForTop(int32_t frames)
{
    for (int32_t i = 0; i <= frames; ++i)
    {
        const std::vector<CGameActionLayer*> layers = GetKWBWorld()->GetLayers();
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        {
            auto* ui = dynamic_cast<C3DUIActionLayer*>(*it);
            if (!ui || ui->IsClosing() || ui->IsWithdrawn())
                continue;
            if (T* found = dynamic_cast<T*>(*it))
                return found;
            break;
        }
        g_driver->Step(1, FRAME_MS);
    }
    return nullptr;
}

// From the start-up to the television game's guest setup, the intro movies clicked away.
CGuestSetup* OpenGuestSetup(FrameTimes& untimed)
{
    CMainScreen* menu = WaitForTop<CMainScreen>(100);
    for (int32_t clip = 0; menu && clip < 20 && menu->GetIntroMovie(); ++clip)
    {
        g_driver->MoveTo(400, 300);
        g_driver->Press();
        g_driver->Step(1, FRAME_MS);
        g_driver->Release();
        g_driver->Step(2, FRAME_MS);
    }
    g_driver->Step(5, FRAME_MS);
    menu = WaitForTop<CMainScreen>(100);
    if (!menu || !Click(untimed, nullptr, menu, "BUT_SINGLEPLAYER"))
        return nullptr;
    for (int32_t i = 0; i < 100; ++i)
    {
        CGameActionLayer* top = WaitForTop<C3DUIActionLayer>(0);
        if (top && Click(untimed, nullptr, top, "BUT_TVGAME"))
            break;
        g_driver->Step(1, FRAME_MS);
    }
    CGuestSetup* setup = WaitForTop<CGuestSetup>(100);
    if (!setup)
        return nullptr;
    g_driver->Step(5, FRAME_MS);
    for (int32_t place = 0; place < GUEST_PLACES; ++place)
        if (!Click(untimed, nullptr, setup, "BUT_ASSIGN"))
            return nullptr;
    g_driver->Step(1, FRAME_MS);
    return setup;
}

// One whole game from the guest setup's Accept; false when it did not start or did not end.
bool PlayGame(FrameTimes& times)
{
    CKWBWorld* world = GetKWBWorld();
    FrameTimes untimed;
    CGuestSetup* setup = OpenGuestSetup(untimed);
    if (!setup)
        return false;
    // The game's start: the Accept's own frames and the first frames of the game.
    const int32_t firstFrame = times.frames;
    times.now = MomentFlags{true, false, false};
    if (!Click(times, nullptr, setup, "BUT_ACCEPT"))
        return false;
    auto* logic = dynamic_cast<CTVShowLogic*>(world->GetGameLogic());
    if (!logic)
        return false;
    bool bPanelShown = false;
    int32_t previousState = -1;
    for (int32_t frame = 0; frame < MAX_FRAMES && world->GetGameLogic() == logic; ++frame)
    {
        const int32_t state = logic->GetState();
        times.now.start = times.frames - firstFrame < START_FRAMES;
        times.now.banker = state > STATE_PICK_CASE && state < STATE_ANSWER_OFFER;
        times.now.panel = state == STATE_ANSWER_OFFER && (previousState != STATE_ANSWER_OFFER || !bPanelShown);
        if (CGameActionLayer* popup = world->GetCurrentPopup())
        {
            if (auto* initials = dynamic_cast<CInitialsPopup*>(popup))
            {
                g_driver->TypeKey('Z');
                Frame(times, logic);
                Click(times, logic, initials, "but_close");
            }
            else if (!Click(times, logic, popup, "BUT_CLOSE") && !Click(times, logic, popup, "BUT_START"))
                Frame(times, logic);
            continue;
        }
        CCaseSelect* cases = logic->GetCaseSelect();
        CDealBoard* board = logic->GetDealBoard();
        bool bActed = false;
        switch (state)
        {
        case STATE_PICK_OWN_CASE:
            bActed = Click(times, logic, cases, CaseButton(26).c_str());
            break;
        case STATE_PICK_CASE:
            for (int32_t k = 1; k <= 25 && !bActed; ++k)
                if (logic->GetCaseState(k) == CASE_CLOSED)
                    bActed = Click(times, logic, cases, CaseButton(k).c_str());
            break;
        case STATE_ANSWER_OFFER:
            bActed = Click(times, logic, board, "BUT_NODEAL");
            break;
        case STATE_KEEP_OR_TRADE:
            bActed = Click(times, logic, board, "BUT_KEEP");
            break;
        default:
            break;
        }
        if (!bActed)
            Frame(times, logic);
        bPanelShown = state == STATE_ANSWER_OFFER;
        previousState = state;
    }
    times.now = MomentFlags{};
    // Whatever popups the end left open go before the next game.
    for (int32_t i = 0; i < 50 && world->GetCurrentPopup(); ++i)
        if (!Click(times, nullptr, world->GetCurrentPopup(), "BUT_CLOSE") &&
            !Click(times, nullptr, world->GetCurrentPopup(), "but_close"))
            g_driver->Step(1, FRAME_MS);
    return world->GetGameLogic() != logic;
}

void BM_TVGameFrames(benchmark::State& state)
{
    if (!StartApplication())
    {
        state.SkipWithError("the application did not start");
        return;
    }
    FrameTimes times;
    const double uploadsBefore = TextureUploads();
    const int32_t flushesBefore = g_flushes;
    const double menuHeapMb = LiveHeapMb();
    const double menuResidentMb = ResidentMb();
    for (auto _ : state)
    {
        if (!PlayGame(times))
        {
            state.SkipWithError("the game did not run to its end");
            return;
        }
    }
    state.counters["worst_frame_ms"] = times.wall.worst;
    state.counters["worst_frame_state"] = times.worstState;
    state.counters["mean_frame_ms"] = times.frames ? times.total / times.frames : 0.0;
    state.counters["frames"] = times.frames;
    state.counters["start_ms"] = times.wall.start;
    state.counters["banker_ms"] = times.wall.banker;
    state.counters["panel_ms"] = times.wall.panel;
    state.counters["texture_uploads"] = TextureUploads() - uploadsBefore;
    state.counters["texture_flushes"] = g_flushes - flushesBefore;
    state.counters["worst_frame_cpu_ms"] = times.cpu.worst;
    state.counters["mean_frame_cpu_ms"] = times.frames ? times.cpuTotal / times.frames : 0.0;
    state.counters["start_cpu_ms"] = times.cpu.start;
    state.counters["banker_cpu_ms"] = times.cpu.banker;
    state.counters["panel_cpu_ms"] = times.cpu.panel;
    // A few menu frames first, so that what the game closed is gone.
    g_driver->Step(5, FRAME_MS);
    state.counters["menu_heap_mb"] = menuHeapMb;
    state.counters["peak_heap_mb"] = times.peakHeapMb;
    state.counters["after_heap_mb"] = LiveHeapMb();
    state.counters["menu_rss_mb"] = menuResidentMb;
    state.counters["after_rss_mb"] = ResidentMb();
}

void EndApplication(const benchmark::State&)
{
    platform::SetDebugOutputSink(nullptr);
    delete g_driver;
    g_driver = nullptr;
}

BENCHMARK(BM_TVGameFrames)->Unit(benchmark::kSecond)->Iterations(1)->Teardown(EndApplication);

} // namespace
