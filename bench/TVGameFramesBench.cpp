// The television game's frame times as a player meets them: one whole game per iteration, played by
// a script through the pointer (the own case, every case in turn, every offer refused, the own case
// kept, the popups closed), each frame a world tick and a drawn frame on the fixed 40 ms clock. The
// counters give the worst frame, the mean, and the worst frames of the moments that used to stall:
// the game's start, the Banker's call and the Deal / No Deal panel, each both as wall time and as the
// CPU time of every thread of the process (the software renderer's too), which leaves out the waits
// of a busy machine; and the textures copied to the card during the games. Runs the application on the
// generated sample data (the game's folder of this build) through the screen driver, in a window
// (SDL's offscreen driver without a display) on Mesa's software renderer. The heap counters give the
// live heap (glibc's count of allocated bytes, sampled after every frame): its peak over the games, on
// the menus before the first game, and on the menus after the last.
#include "support/ScreenDriver.h"

#include "game/CaseOpening.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"
#include "screens/CaseSelect.h"
#include "screens/DealBoard.h"
#include "screens/Popups.h"
#include "startup/StartUp.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
// The logic's states: the own case picked, a case to open, the offer answered, keep or trade.
constexpr int32_t STATE_PICK_OWN_CASE = 4;
constexpr int32_t STATE_PICK_CASE = 8;
constexpr int32_t STATE_ANSWER_OFFER = 23;
constexpr int32_t STATE_KEEP_OR_TRADE = 57;

// Ended by the benchmark's teardown, before the platform's statics go at exit.
test::ScreenDriver* g_driver = nullptr;

// The worst frames of the moments that used to stall, in one clock.
struct Moments
{
    double worst = 0.0;
    double start = 0.0;  // the first frames of the game
    double banker = 0.0; // frames while the Banker calls (between the last case of a round and the offer)
    double panel = 0.0;  // the frame the answer panel first shows in each round
};

struct FrameTimes
{
    Moments wall;
    Moments cpu;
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
    g_driver->m_registerMore = RegisterGame;
    if (!g_driver->Start(folder, "DATA/UI/shell/shell_background/shell_background.mesh"))
    {
        delete g_driver;
        g_driver = nullptr;
    }
    return g_driver != nullptr;
}

C3DUIManager* ManagerOf(CGameActionLayer* layer)
{
    auto* ui = dynamic_cast<C3DUIActionLayer*>(layer);
    return ui ? ui->GetUIManager() : nullptr;
}

// One frame, timed.
void Frame(FrameTimes& times, CTVShowLogic* logic)
{
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBegin = ProcessCpuMs();
    g_driver->Step(1, FRAME_MS);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    const double cpuMs = ProcessCpuMs() - cpuBegin;
    const int32_t state = logic && GetKWBWorld()->GetGameLogic() == logic ? logic->GetState() : -1;
    if (ms > times.wall.worst)
    {
        times.wall.worst = ms;
        times.worstState = state;
    }
    times.cpu.worst = std::max(times.cpu.worst, cpuMs);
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

// One whole game; false when it did not start or did not end.
bool PlayGame(FrameTimes& times)
{
    CKWBWorld* world = GetKWBWorld();
    world->StartGame(GAME_MODE_TV_SHOW);
    auto* logic = dynamic_cast<CTVShowLogic*>(world->GetGameLogic());
    if (!logic)
        return false;
    bool bPanelShown = false;
    int32_t previousState = -1;
    for (int32_t frame = 0; frame < MAX_FRAMES && world->GetGameLogic() == logic; ++frame)
    {
        const double totalBefore = times.total;
        const double cpuBefore = times.cpuTotal;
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
        const int32_t state = logic->GetState();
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
        const bool bStart = times.frames <= 30;
        const bool bBanker = state > STATE_PICK_CASE && state < STATE_ANSWER_OFFER;
        const bool bPanel = state == STATE_ANSWER_OFFER && (previousState != STATE_ANSWER_OFFER || !bPanelShown);
        for (auto [moments, spent] : {std::pair{&times.wall, times.total - totalBefore},
                                      std::pair{&times.cpu, times.cpuTotal - cpuBefore}})
        {
            if (bStart)
                moments->start = std::max(moments->start, spent);
            if (bBanker)
                moments->banker = std::max(moments->banker, spent);
            if (bPanel)
                moments->panel = std::max(moments->panel, spent);
        }
        bPanelShown = state == STATE_ANSWER_OFFER;
        previousState = state;
    }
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
    delete g_driver;
    g_driver = nullptr;
}

BENCHMARK(BM_TVGameFrames)->Unit(benchmark::kSecond)->Iterations(1)->Teardown(EndApplication);

} // namespace
