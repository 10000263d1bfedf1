/*
 * Turns a schedule of expected stage times into a progress value and shows it as a clipped bar,
 * with slides, in a centred layout. Stages are added first, because Start computes their end
 * fractions, builds the slide order and enters stage 0. Threaded, SetCurrentStage only sets the
 * span and pace, and Tick moves the progress through it and draws. Unthreaded, SetCurrentStage
 * sets the progress and draws by itself. DoneLoading unloads the layout before the object is
 * deleted, and a null layer makes Tick, Render and SetCurrentStage return at once.
 */
#include "ui/LoadingScreen.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/PropertyText.h"
#include "core/ThreadLock.h"
#include "platform/crt/Random.h"
#include "platform/winmm/Time.h"
#include "render/D3DRasterizer.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "ui/ArtSet.h"
#include "ui/UIActionLayer.h"
#include "ui/UIManager2D.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{

// The share of a stage's span covered in its expected time; the rest is the creep.
constexpr float EXPECTED_SHARE = 0.8f;
// Stage durations of overtime that the remaining 20 percent is spread over. At twice the expected
// time the last stage stands at 0.8 + 0.2 * 1 / 2 = 0.9 of its span, another stage at 0.85.
constexpr float CREEP_DIVISOR_LAST = 2.0f;
constexpr float CREEP_DIVISOR = 4.0f;

// Charges what the layout allocates to the loading screen's category for the scope.
class MemoryCategoryScope
{
public:
    MemoryCategoryScope()
    {
        if (CMemoryManager* manager = GetMemoryManager())
            manager->PushCategory(LOADING_SCREEN_MEMORY_CATEGORY);
    }
    ~MemoryCategoryScope()
    {
        if (CMemoryManager* manager = GetMemoryManager())
            manager->PopCategory();
    }
    // Not copyable: a copy's destructor would pop a category that it never pushed.
    MemoryCategoryScope(const MemoryCategoryScope&) = delete;
    MemoryCategoryScope& operator=(const MemoryCategoryScope&) = delete;
};

CSceneDrawContext* WorldContext()
{
    CGameWorld* world = GetGameWorld();
    return world ? world->GetSceneDrawContext() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CLoadingScreen

void CLoadingScreen::Tick(float seconds)
{
    // A step that is not finite counts as 0 and a 0.2 s step as 0.05, so m_elapsed is the model's
    // own time and can lag behind the clock.
    const float dt = std::isfinite(seconds) ? std::clamp(seconds, 0.0f, LOADING_SCREEN_MAX_STEP) : 0.0f;
    m_elapsed += dt;
    m_sinceRender += dt;
    m_sinceSlide += dt;
    m_timeInStage += dt;

    // The 0.001 keeps a stage of zero duration from dividing by zero: a first step of 0.05 gives f
    // = 50, which ends at 1, the end of the span.
    float f = m_timeInStage / (m_stageDuration + 0.001f);
    if (!std::isfinite(f))
        f = 0.0f;
    // Both branches give 0.8 at f = 1, so the bar does not jump when the stage runs over its time.
    if (f < 1.0f)
        f *= EXPECTED_SHARE;
    else
    {
        const bool last = m_stages.empty() || m_currentStage >= int32_t(m_stages.size()) - 1;
        const float d = last ? CREEP_DIVISOR_LAST : CREEP_DIVISOR;
        f = std::min(1.0f, EXPECTED_SHARE + (1.0f - EXPECTED_SHARE) * (f - 1.0f) / d);
    }
    m_progress = m_stageStartProgress + f * (m_stageEndProgress - m_stageStartProgress);
}

// The shuffle flag is read when Start builds the slide order, so it must be set before that; the
// interval is read by each Tick.
void CLoadingScreen::SetSlideshow(bool shuffle, float interval)
{
    m_shuffleSlides = shuffle;
    m_slideshowInterval = interval;
}

// ---------------------------------------------------------------------------------------------
// CLoadingScreen2D

CLoadingScreen2D::CLoadingScreen2D() = default;

// Unload leaves a null layer and an empty list, so nothing is freed twice when it ran before.
CLoadingScreen2D::~CLoadingScreen2D()
{
    // Normally DoneLoading unloaded already; a task manager shutting down deletes it as it is.
    delete m_layer;
    for (CArtSet* artSet : m_artSets)
        delete artSet;
}

// The new stage's index is the returned count minus one. Its end fraction stays 0 until Start
// computes it.
int32_t CLoadingScreen2D::AddStage(float expectedSeconds, const char* name)
{
    CLoadingStage stage;
    stage.m_name = name ? name : "";
    stage.m_expectedTime = expectedSeconds;
    m_stages.push_back(std::move(stage));
    return int32_t(m_stages.size());
}

// The layout comes first because the slide count is taken from its slideshow sprite, and
// SetCurrentStage does nothing without a layer.
void CLoadingScreen2D::Start(const std::vector<std::string>* artSetPaths, bool threaded)
{
    CGameWorld* world = GetGameWorld();
    CTaskManager* tasks = world ? world->GetTaskManager() : nullptr;
    // Without a task manager nobody would tick it: it draws at each stage change instead.
    m_threaded = threaded && tasks;
    LoadLayout(artSetPaths);

    m_totalExpected = 0.0f;
    // Expected times of 2, 3 and 5 s give cumulative times of 2, 5 and 10 and end fractions of
    // 0.2, 0.5 and 1.
    for (CLoadingStage& stage : m_stages)
    {
        m_totalExpected += stage.m_expectedTime;
        stage.m_cumulativeTime = m_totalExpected;
    }
    // With a total of 0 the fractions keep their values instead of being divided by zero.
    if (m_totalExpected > 0.0f)
        for (CLoadingStage& stage : m_stages)
            stage.m_endFraction = stage.m_cumulativeTime / m_totalExpected;

    const int32_t count = SlideFrameCount();
    m_slideOrder.clear();
    for (int32_t i = 0; i < count; ++i)
        m_slideOrder.push_back(i);
    // Entries are only swapped, so each slide stays in the order exactly once.
    if (m_shuffleSlides && count > 0)
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t first = platform::rand();
            const int32_t second = platform::rand();
            std::swap(m_slideOrder[size_t(second % count)], m_slideOrder[size_t(first % count)]);
        }
    m_slideIndex = 0;
    if (count > 0)
        ShowSlide(m_slideOrder[0]);

    SetCurrentStage(0);

    if (m_threaded)
    {
        // From here on the worker draws: the device goes to whichever thread holds the rasterizer's
        // lock for drawing, and comes back to this thread in DoneLoading.
        CSceneDrawContext* context = WorldContext();
        if (auto* d3d = dynamic_cast<CD3DRasterizer*>(context ? context->GetDefaultRasterizer() : nullptr))
            d3d->ReleaseDeviceThread();
        // Handed over last: Tick reads the schedule, slide order and layout, which must be
        // complete by then.
        tasks->AddTask(this, true, false, 0.5f);
    }
}

// Each sprite is taken from the first art set that can create it, so the order of the paths
// decides between sets with the same sprite name.
void CLoadingScreen2D::LoadLayout(const std::vector<std::string>* artSetPaths)
{
    MemoryCategoryScope category;
    const auto load = [this](const char* path)
    {
        if (!path || !*path || !FileExists(path))
            return;
        auto* artSet = new CArtSet();
        // Only sets that loaded enter m_artSets; a missing or unreadable file just leaves its
        // sprites out.
        if (artSet->LoadFile(path, false))
            m_artSets.push_back(artSet);
        else
            delete artSet;
    };
    if (artSetPaths)
    {
        for (const std::string& path : *artSetPaths)
            load(path.c_str());
    }
    else
    {
        CGameWorld* world = GetGameWorld();
        const CWorldSeams& seams = GetWorldSeams();
        const char* text = world && world->GetLevel() && seams.level.GetLevelText
                               ? seams.level.GetLevelText(world->GetLevel())
                               : nullptr;
        if (text)
            load(GetPropertyString(text, "LoadScreenUI", false, false, nullptr));
    }

    // Created even when no art set loaded, since the other methods take a null layer to mean that
    // there is nothing to run.
    m_layer = new CUIActionLayer();
    m_layer->m_clearScreen = true;

    const auto find = [this](const char* name) -> CArtSprite*
    {
        for (CArtSet* artSet : m_artSets)
            if (CArtSprite* sprite = artSet->CreateSprite(name))
                return sprite;
        return nullptr;
    };
    CArtSprite* background = find("BACKGROUND");
    int32_t offsetX = 0, offsetY = 0;
    if (background)
    {
        CGameWorld* world = GetGameWorld();
        const int32_t width = world ? world->GetScreenWidth() : 0;
        const int32_t height = world ? world->GetScreenHeight() : 0;
        // All elements share the background's offset, so they keep their places relative to it: an
        // 800 wide background on a 1024 wide screen gives 112. Without a background the offset is
        // 0.
        offsetX = (width - background->GetFrameWidth()) / 2;
        offsetY = (height - background->GetFrameHeight()) / 2;
    }
    CArtSprite* slideshow = find("SLIDESHOW");
    // Dropped here, a slideshow without frames gets no element and SlideFrameCount reports 0.
    if (slideshow && slideshow->GetFrameCount() < 1)
        slideshow = nullptr;

    // Table order is drawing order.
    const std::pair<CArtSprite*, int32_t> table[] = {
        {background, LOADING_ID_BACKGROUND},     {slideshow, LOADING_ID_SLIDESHOW},
        {find("PROGRESS_BAR"), LOADING_ID_PROGRESS_BAR}, {find("SPINNER"), LOADING_ID_SPINNER},
        {find("OVERLAY"), LOADING_ID_OVERLAY},
    };
    CUIManager* manager = m_layer->Get2DUIManager();
    for (const auto& [sprite, id] : table)
    {
        if (!sprite)
            continue;
        sprite->m_positionX = 0.0f;
        sprite->m_positionY = 0.0f;
        auto* element = new CUISprite(id, sprite, offsetX, offsetY);
        manager->AddElement(element);
        switch (id)
        {
        case LOADING_ID_BACKGROUND: m_background = element; break;
        case LOADING_ID_SLIDESHOW: m_slideshow = element; break;
        case LOADING_ID_PROGRESS_BAR: m_progressBar = element; break;
        case LOADING_ID_SPINNER: m_spinner = element; break;
        // The overlay is only drawn; no method here changes it later, so no pointer to it is kept.
        default: break;
        }
    }
}

int32_t CLoadingScreen2D::SlideFrameCount() const
{
    // Callers test for 0 before they index the slide order or take a remainder by the count.
    return m_slideshow && m_slideshow->m_sprite ? m_slideshow->m_sprite->GetFrameCount() : 0;
}

void CLoadingScreen2D::ShowSlide(int32_t slide)
{
    if (m_slideshow && m_slideshow->m_sprite)
    {
        // The slides change only here, never by the sprite's own animation.
        m_slideshow->m_sprite->m_animating = 0;
        m_slideshow->m_sprite->SetFrame(slide);
    }
}

void CLoadingScreen2D::ClipProgressBar()
{
    if (!m_progressBar || !m_progressBar->m_sprite)
        return;
    CArtSprite* sprite = m_progressBar->m_sprite;
    CArtRect frame;
    sprite->GetScreenRect(frame);
    // The rectangle's corners are inclusive. With x0 = 100 and x1 = 299 the width is 200, and a
    // progress of 0.25 clips at 100 + 50 - 1 = 149. At 0 the right edge is 99, left of x0, so no
    // column shows.
    const int32_t width = frame.x1 - frame.x0 + 1;
    const float progress = std::clamp(std::isfinite(m_progress) ? m_progress : 0.0f, 0.0f, 1.0f);
    // The clip's right column is inclusive: int(width x progress) columns show.
    sprite->m_clip = CArtRect{frame.x0, frame.y0, frame.x0 + int32_t(float(width) * progress) - 1, frame.y1};
}

void CLoadingScreen2D::Tick(float seconds)
{
    if (!m_layer)
        return;
    // The layer ticks before the slide and the clip are set, so those two have the last word on
    // what Render draws.
    m_layer->Tick(seconds);
    CLoadingScreen::Tick(seconds);

    const int32_t frames = SlideFrameCount();
    const int32_t slides = std::min(frames, int32_t(m_slideOrder.size()));
    if (slides > 0)
    {
        if (m_slideshowInterval > 0.0f)
        {
            if (m_sinceSlide > m_slideshowInterval)
            {
                m_sinceSlide = 0.0f;
                // Wraps to the first slide after the last, so a timed show repeats for as long as
                // loading takes.
                m_slideIndex = (m_slideIndex + 1) % slides;
            }
        }
        else
        {
            // With 5 frames a progress of 0.5 gives slide 2, and 1.0 would give 5 but is capped at
            // 4. The maximum with the current index keeps the show from stepping back.
            const int32_t byProgress = std::min(frames - 1, int32_t(float(frames) * std::clamp(m_progress, 0.0f, 1.0f)));
            m_slideIndex = std::min(std::max(m_slideIndex, byProgress), slides - 1);
        }
        ShowSlide(m_slideOrder[size_t(m_slideIndex)]);
    }
    ClipProgressBar();
    // m_sinceRender is reset only once Render has the lock and the device, so a skipped frame is
    // tried again at the next tick.
    if (m_sinceRender > LOADING_SCREEN_RENDER_INTERVAL)
        Render();
}

void CLoadingScreen2D::Render()
{
    CSceneDrawContext* context = WorldContext();
    CRasterizerInterface* rasterizer = context ? context->GetDefaultRasterizer() : nullptr;
    if (!m_layer || !rasterizer)
        return;
    // The loader's own rendering work must never wait for a loading-screen frame.
    CBaseQZThreadLock* lock = rasterizer->GetThreadLock();
    if (lock && lock->IsLocked())
        return;
    if (lock)
        lock->Lock(false);
    auto* d3d = dynamic_cast<CD3DRasterizer*>(rasterizer);
    // On failure the lock just taken must be given back before leaving, or it would stay held.
    if (m_threaded && d3d && !d3d->AcquireDeviceThread())
    {
        if (lock)
            lock->Unlock();
        return;
    }
    // No return lies between this call and the one that enables scene work again, so the switch is
    // restored before the lock is released.
    rasterizer->SetSceneWorkEnabled(false);
    m_sinceRender = 0.0f;

    bool backBufferLocked = false;
    m_layer->Render(context, backBufferLocked);
    // The layer reports through the flag that it left the back buffer locked; it has to be
    // unlocked before Present.
    if (backBufferLocked)
        rasterizer->UnlockBackBuffer();
    rasterizer->Present();

    rasterizer->SetSceneWorkEnabled(true);
    if (m_threaded && d3d)
        d3d->ReleaseDeviceThread();
    if (lock)
        lock->Unlock();
}

void CLoadingScreen2D::SetCurrentStage(int32_t stage)
{
    if (m_stages.empty() || !m_layer)
        return;
    const int32_t last = int32_t(m_stages.size()) - 1;
    // Stages never go back and stop at the last one: with 4 stages and the current one 2, a
    // request for 1 gives 2 and one for 9 gives 3.
    const int32_t n = stage < m_currentStage ? m_currentStage : std::min(stage, last);
    DebugPrintf("CLoadingScreen::SetCurrentStage() - stage %d, time %d\n", n, int32_t(platform::timeGetTime()));

    if (m_threaded)
    {
        // The span, pace and stage index change together under the task lock, because the worker's
        // Tick reads them together.
        LockTask(true);
        m_timeInStage = 0.0f;
        // Skipped stages are stamped with the same time; a stage stamped earlier keeps its own.
        for (int32_t i = 0; i < n; ++i)
            if (m_stages[size_t(i)].m_finishedAt == 0.0f)
                m_stages[size_t(i)].m_finishedAt = m_elapsed;
        m_currentStage = n;
        // The new span starts where the bar stands, so a stage that ends early does not make it
        // jump ahead.
        m_stageStartProgress = m_progress;
        m_stageEndProgress = m_stages[size_t(n)].m_endFraction;
        const float expected = m_stages[size_t(n)].m_expectedTime;
        // If the earlier stages expected 2 s but took 4, a stage expected to take 3 s is given 3 /
        // 2 * 4 = 6 s.
        const float before = n > 0 ? m_stages[size_t(n - 1)].m_cumulativeTime : 0.0f;
        // Scaled by the pace so far; when the earlier stages expected nothing there is no pace.
        m_stageDuration = n > 0 && before > 0.0f ? expected / before * m_elapsed : expected;
        UnlockTask();
        return;
    }

    m_currentStage = n;
    // No tick moves the bar here, so it shows the finished stages only: with end fractions of 0.2,
    // 0.5 and 1, entering stage 2 shows 0.5.
    m_progress = n > 0 ? m_stages[size_t(n - 1)].m_endFraction : 0.0f;
    const int32_t slides = std::min(SlideFrameCount(), int32_t(m_slideOrder.size()));
    if (slides > 0)
        ShowSlide(m_slideOrder[size_t(n % slides)]);
    ClipProgressBar();
    Render();
}

void CLoadingScreen2D::Unload()
{
    MemoryCategoryScope category;
    // These point to elements that go with the layer, so they are cleared along with it.
    m_background = m_slideshow = m_progressBar = m_spinner = nullptr;
    // The layer's elements point into the art sets' sprites: the layer goes first.
    delete m_layer;
    m_layer = nullptr;
    for (CArtSet* artSet : m_artSets)
        delete artSet;
    m_artSets.clear();
}

void CLoadingScreen2D::DoneLoading()
{
    // Unloading under the task lock keeps the layout from changing during other work done under
    // it; a Tick that still comes afterwards finds no layer and returns.
    LockTask(true);
    Unload();
    DebugPrintf("CLoadingScreen::DoneLoading() - time %d\n", int32_t(platform::timeGetTime()));
    UnlockTask();

    if (!m_threaded)
    {
        // The object must have been created with new, and no member may be used after this.
        delete this;
        return;
    }
    CGameWorld* world = GetGameWorld();
    CTaskManager* tasks = world ? world->GetTaskManager() : nullptr;
    CSceneDrawContext* context = WorldContext();
    auto* d3d = dynamic_cast<CD3DRasterizer*>(context ? context->GetDefaultRasterizer() : nullptr);
    // Copied out while the object still exists; the code below uses only locals.
    const int32_t id = m_id;
    // The worker deletes the object: nothing of it may be touched after this.
    if (tasks)
        tasks->RemoveTask(id, true);
    if (d3d)
        d3d->AcquireDeviceThread();
}
