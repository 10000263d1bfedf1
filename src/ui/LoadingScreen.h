// The loading screen: while a level loads the main loop stops, so this task turns the loader's named
// stages (each with the seconds it is expected to take) into a smoothly advancing bar and draws and
// presents frames itself. Threaded, the task manager's shared worker ticks it and it draws about 15
// times a second; unthreaded, it draws once per stage change. DoneLoading ends it: the object is
// deleted then (by the task manager when threaded), so the caller must not touch it afterwards.
#pragma once

#include "core/TaskManager.h"

#include <cstdint>
#include <string>
#include <vector>

class CArtSet;
class CRasterizerInterface;
class CUIActionLayer;
class CUISprite;

// Memory category of the loading screen's layout.
constexpr int32_t LOADING_SCREEN_MEMORY_CATEGORY = 13;
// Longest step the progress model takes, so that a stall does not make the bar jump.
constexpr float LOADING_SCREEN_MAX_STEP = 0.05f;
// Seconds between frames drawn by the tick.
constexpr float LOADING_SCREEN_RENDER_INTERVAL = 0.066f;
// Element ids of the layout's sprites.
constexpr int32_t LOADING_ID_BACKGROUND = 0;
constexpr int32_t LOADING_ID_PROGRESS_BAR = 1;
constexpr int32_t LOADING_ID_SPINNER = 2;
constexpr int32_t LOADING_ID_SLIDESHOW = 3;
constexpr int32_t LOADING_ID_OVERLAY = 6;

struct CLoadingStage
{
    std::string m_name;
    float m_endFraction = 0.0f;    // share of the total expected time up to this stage's end
    float m_expectedTime = 0.0f;   // seconds
    float m_cumulativeTime = 0.0f; // expected seconds up to this stage's end
    float m_finishedAt = 0.0f;     // elapsed seconds when a later stage was entered; 0 until then
};

class CLoadingScreen : public CTaskObject
{
public:
    CLoadingScreen() = default;
    ~CLoadingScreen() override = default;

    // The task manager's pass: one tick.
    void Run(float elapsedSeconds) override { Tick(elapsedSeconds); }

    // The stage-progress model: the stage covers 80 percent of its span in its expected time, then
    // creeps toward its end (reached at five times that, three in the last stage).
    virtual void Tick(float seconds);
    virtual void Render() {}
    virtual void Reserved3() {}
    // Art-set file paths (null: the level's "LoadScreenUI" file); threaded hands the object to the
    // task manager's shared worker.
    virtual void Start(const std::vector<std::string>* artSetPaths, bool threaded)
    {
        (void)artSetPaths;
        (void)threaded;
    }
    virtual void Unload() {}
    // An interval of 0 or less shows the slides by progress instead of by time.
    virtual void SetSlideshow(bool shuffle, float interval);
    virtual void SetCurrentStage(int32_t stage) { (void)stage; }
    virtual void DoneLoading() {}

    float GetProgress() const { return m_progress; }
    int32_t GetCurrentStage() const { return m_currentStage; }
    const std::vector<CLoadingStage>& GetStages() const { return m_stages; }
    const std::vector<int32_t>& GetSlideOrder() const { return m_slideOrder; }
    int32_t GetSlideIndex() const { return m_slideIndex; }
    bool IsThreaded() const { return m_threaded; }
    float GetStageDuration() const { return m_stageDuration; }
    float GetElapsed() const { return m_elapsed; }

protected:
    float m_slideshowInterval = -1.0f;
    std::vector<int32_t> m_slideOrder;
    int32_t m_slideIndex = 0;
    bool m_shuffleSlides = false;
    float m_progress = 0.0f;
    int32_t m_currentStage = 0;
    float m_totalExpected = 0.0f;
    float m_stageStartProgress = 0.0f;
    float m_stageEndProgress = 0.0f;
    float m_stageDuration = 0.0f;
    float m_timeInStage = 0.0f;
    float m_elapsed = 0.0f;
    float m_sinceRender = 0.0f;
    float m_sinceSlide = 0.0f;
    bool m_threaded = false;
    std::vector<CLoadingStage> m_stages;
};

class CLoadingScreen2D : public CLoadingScreen
{
public:
    CLoadingScreen2D();
    ~CLoadingScreen2D() override;

    // The layer's tick, the progress model, the slideshow and the bar; draws when a frame is due.
    void Tick(float seconds) override;
    // Draws the layer and presents, unless the rasterizer's lock is held by someone else.
    void Render() override;
    void Start(const std::vector<std::string>* artSetPaths, bool threaded) override;
    // Deletes the layer with its sprites and every art set.
    void Unload() override;
    void SetCurrentStage(int32_t stage) override;
    // Unloads and deletes the object (the task manager does, when threaded).
    void DoneLoading() override;
    virtual void LoadLayout(const std::vector<std::string>* artSetPaths);

    // Appends a stage; returns the stage count.
    int32_t AddStage(float expectedSeconds, const char* name);

    CUIActionLayer* GetLayer() const { return m_layer; }
    const std::vector<CArtSet*>& GetArtSets() const { return m_artSets; }
    CUISprite* GetBackground() const { return m_background; }
    CUISprite* GetSlideshow() const { return m_slideshow; }
    CUISprite* GetProgressBar() const { return m_progressBar; }
    CUISprite* GetSpinner() const { return m_spinner; }

private:
    void ClipProgressBar();
    void ShowSlide(int32_t slide);
    int32_t SlideFrameCount() const;

    CUIActionLayer* m_layer = nullptr; // owned
    std::vector<CArtSet*> m_artSets;   // owned
    CUISprite* m_background = nullptr; // these four belong to the layer's 2-D manager
    CUISprite* m_slideshow = nullptr;
    CUISprite* m_progressBar = nullptr;
    CUISprite* m_spinner = nullptr;
};
