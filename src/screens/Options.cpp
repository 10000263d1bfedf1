/*
 * Keeps one settings object and the screen's controls in step. Activating the screen copies the
 * stored volumes and the cursor choice into the controls; ticking copies the controls back into
 * the same object and passes it to the sound manager and the cursor, so a change takes effect
 * before anything is saved. The settings file is written when the player leaves through either
 * button. The button group pointer is null after a failed load and again once closing has begun,
 * so Tick tests it first.
 */
#include "screens/Options.h"

#include "app/GameApp.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "core/Log.h"
#include "game/KWBWorld.h"
#include "media/SoundMan.h"
#include "platform/win32/Files.h"
#include "platform/win32/Process.h"
#include "screens/MainScreen.h"
#include "screens/ScreenPattern.h"
#include "ui/UIButton.h"
#include "ui/MessageLayer.h"
#include "ui/MouseCursor.h"
#include "ui/UIManager.h"
#include "ui/UIScrollBar.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace
{

constexpr const char* OPTIONS_MESH = "DATA/UI/Shell/Options/Options.mesh";
constexpr const char* CHECK_BOX = "CheckBox";
constexpr const char* ROLLOVER_CUE = "memory_rollover";
constexpr const char* CLICK_CUE = "memory_downclick";

enum OptionsButton
{
    BUTTON_UPDATE,
    BUTTON_ACCEPT,
    BUTTON_CHECK_BOX,
};

// The order must match OptionsButton: Tick compares the index FindButtonRecord returns with those
// enumerators.
constexpr ButtonNameRecord OPTIONS_BUTTONS[] = {{"UPDATE"}, {"ACCEPT"}, {"CheckBox"}};

// These are positions in OPTIONS_SLIDERS, so a row added or moved there needs the same change
// here.
enum SliderIndex
{
    SLIDER_VOICE,
    SLIDER_AUDIENCE,
    SLIDER_MUSIC,
    SLIDER_EFFECTS,
};

constexpr OptionsSlider OPTIONS_SLIDERS[] = {
    {"HSCROLLVOICE", &CAudioGameSettings::m_voiceVolume, 3, "zentaro_a"},
    {"HSCROLLAUDIENCE", &CAudioGameSettings::m_audienceVolume, 2, "crowd_cheer"},
    {"HSCROLLMUSIC", &CAudioGameSettings::m_musicVolume, 1, nullptr},
    {"HSCROLLEFFECTS", &CAudioGameSettings::m_effectsVolume, 0, "zoom_to_model"},
};

CAudioGameSettings* GetAudioSettings()
{
    CSettings* settings = GetSettings();
    return settings ? &settings->m_audio : nullptr;
}

void SaveSettings()
{
    if (CSettings* settings = GetSettings(); settings && !settings->Save())
    {
        DebugPrintf("Options: the settings could not be saved\n");
        // The screen has no message of its own for it; unsaid, the changes would look kept.
        if (CMessageManager* messages = CMessageManager::GetRegistered())
            messages->SetMessage(OPTIONS_NOT_SAVED, MESSAGE_FIELD_BOTTOM);
    }
}

C3DScrollBar* FindSlider(C3DUIButtonGroup& group, const OptionsSlider& slider)
{
    // The cast also yields null when the element exists but is no scroll bar; both callers skip
    // such a slider.
    return dynamic_cast<C3DScrollBar*>(group.FindElement(slider.id));
}

} // namespace

std::span<const OptionsSlider> GetOptionsSliders()
{
    return OPTIONS_SLIDERS;
}

std::string GetUpdaterPath()
{
    return platform::ResolvePath(platform::GetCurrentFolder() + "/" + OPTIONS_UPDATER_NAME);
}

// The music slider has no handle of its own, so index 2 gives -1 just as an index past the table
// does.
int32_t COptions::GetTestSound(size_t slider) const
{
    switch (slider)
    {
    case SLIDER_VOICE:
        return m_voiceSound;
    case SLIDER_AUDIENCE:
        return m_audienceSound;
    case SLIDER_EFFECTS:
        return m_effectsSound;
    default:
        return -1;
    }
}

void COptions::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    LoadUI(OPTIONS_MESH);
    m_mainGroup = SetUpScreenButtons(*this, OPTIONS_BUTTONS);
    if (!m_mainGroup)
        return;

    CSoundMan* sound = GetSoundMan();
    const int32_t rollover = sound ? sound->FindCue(ROLLOVER_CUE) : -1;
    const int32_t click = sound ? sound->FindCue(CLICK_CUE) : -1;
    const CAudioGameSettings* audio = GetAudioSettings();
    for (const OptionsSlider& slider : OPTIONS_SLIDERS)
    {
        C3DScrollBar* bar = FindSlider(*m_mainGroup, slider);
        if (!bar)
            continue;
        // The bar starts at the stored volume, so UpdateSliders finds no real difference on the
        // first tick and opening the screen plays no test sound.
        if (audio)
            bar->SetPosition(audio->*slider.value);
        for (const char* id : {"IncButton", "DecButton"})
        {
            if (auto* button = dynamic_cast<C3DUIButton*>(bar->FindElement(id)))
            {
                button->SetOverSound(rollover, false);
                button->SetSelectSound(click, false);
            }
        }
    }
    if (auto* box = dynamic_cast<C3DUIButton*>(m_mainGroup->FindElement(CHECK_BOX)))
        box->ChangeState(audio && audio->m_hardwareCursor ? UI_STATE_SELECTED : UI_STATE_NORMAL, false);
}

void COptions::Tick(float seconds)
{
    // A test sound that has ended lets the next move of its slider play another.
    if (CSoundMan* sound = GetSoundMan())
    {
        for (int32_t* handle : {&m_voiceSound, &m_effectsSound, &m_audienceSound})
        {
            if (*handle != -1 && !sound->IsSoundPlaying(*handle))
                *handle = -1;
        }
    }
    if (!m_mainGroup)
        return;
    C3DUIActionLayer::Tick(seconds);

    // The sliders are read before the settings are applied, so a moved volume reaches the sound
    // manager in the same tick.
    UpdateSliders();
    CAudioGameSettings* audio = GetAudioSettings();
    if (CSoundMan* sound = GetSoundMan(); sound && GetSettings())
        sound->ApplyAudioSettings(*GetSettings());
    if (auto* box = m_mainGroup->FindElement(CHECK_BOX); box && audio)
    {
        audio->m_hardwareCursor = IsSelectedState(box->GetState()) ? 1 : 0;
        // The cursor changes as the box does, not at the next start.
        CGameWorld* world = GetGameWorld();
        if (CMouseCursor* cursor = world ? world->GetMouseCursor() : nullptr)
            cursor->SetHardware(audio->m_hardwareCursor != 0);
    }

    for (const std::string& id : CollectSelectedIDs(*m_mainGroup))
    {
        switch (FindButtonRecord(OPTIONS_BUTTONS, id))
        {
        case BUTTON_ACCEPT:
            SaveSettings();
            ChangeScreen(*this, new CMainScreen(false));
            return;
        case BUTTON_UPDATE:
            StartUpdater();
            return;
        default:
            break;
        }
    }
}

void COptions::UpdateSliders()
{
    CAudioGameSettings* audio = GetAudioSettings();
    CSoundMan* sound = GetSoundMan();
    for (size_t i = 0; i < std::size(OPTIONS_SLIDERS); ++i)
    {
        const OptionsSlider& slider = OPTIONS_SLIDERS[i];
        C3DScrollBar* bar = FindSlider(*m_mainGroup, slider);
        if (!bar)
            continue;
        // A slider dragged to 0 is pushed back to 0.01, even when there are no settings to store
        // it in.
        if (bar->m_position < OPTIONS_MIN_VOLUME)
            bar->SetPosition(OPTIONS_MIN_VOLUME);
        if (!audio)
            continue;
        float& value = audio->*slider.value;
        // Without a test cue there is no sound to hold back, so the music volume follows every
        // small movement.
        if (!slider.testCue)
        {
            value = bar->m_position;
            continue;
        }
        // The comparison is with the last stored value, so a slow drag adds up: from 0.50, a move
        // to 0.505 is ignored, but going on to 0.515 is 0.015 away and is stored.
        if (std::fabs(bar->m_position - value) <= OPTIONS_MIN_VOLUME)
            continue;
        value = bar->m_position;
        // Effects is the fallback, which is right only because music was skipped above; another
        // slider with a cue would share this handle.
        int32_t* handle = i == SLIDER_VOICE      ? &m_voiceSound
                          : i == SLIDER_AUDIENCE ? &m_audienceSound
                                                 : &m_effectsSound;
        // One test sound per slider at a time: while the handle is set, a drag changes only the
        // volume, and Tick clears the handle when the sound ends.
        if (*handle == -1 && sound)
            *handle = sound->PlayCue(sound->FindCue(slider.testCue), -1, 0, 0);
    }
}

void COptions::StartUpdater()
{
    // This must come before RequestDestroy, which sets m_mainGroup to null.
    if (C3DUIElement* update = m_mainGroup->FindElement("Update"))
        update->SetState(UI_STATE_OVER);
    SaveSettings();
    RequestDestroy();
    const std::string path = GetUpdaterPath();
    // The path is passed twice, as the program to run and as the first entry of its argument list.
    // On failure errno is copied at once, because later library calls may overwrite it.
    if (!platform::ReplaceProcess(path, {path, OPTIONS_UPDATER_ARGUMENT}))
    {
        // The game still closes, as it would have for the updater: a line says it was no crash.
        const int error = errno;
        char line[DEBUG_PRINTF_BUFFER_SIZE];
        std::snprintf(line, sizeof(line), "Zentaro: the updater \"%s\" could not be started: %s; the game ends.\n",
                      path.c_str(), std::strerror(error));
        SayProblem(line);
    }
    if (CKWBWorld* world = GetKWBWorld())
        world->PostQuit();
}

void COptions::RequestDestroy()
{
    // Cleared before the base class closes the interface, so a later Tick returns at its null
    // check instead of using elements that are going away.
    m_mainGroup = nullptr;
    C3DUIActionLayer::RequestDestroy();
    if (CSoundMan* sound = GetSoundMan())
    {
        for (int32_t* handle : {&m_voiceSound, &m_effectsSound, &m_audienceSound})
        {
            if (*handle != -1)
                sound->StopSound(*handle);
        }
    }
}
