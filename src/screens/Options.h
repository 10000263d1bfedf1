// The options screen: four volume sliders that take effect while they move, each (but music)
// playing a short test sound of its category, the hardware-cursor check box, and the way out to the
// main menu or to the updater.
#pragma once

#include "ui/UIActionLayer.h"

#include <cstdint>
#include <span>
#include <string>

class C3DUIButtonGroup;
class CAudioGameSettings;

// One volume slider: where its value lives in the settings and the cue that tests it.
struct OptionsSlider
{
    const char* id;
    float CAudioGameSettings::*value;
    int32_t category;    // the sound manager's category
    const char* testCue; // null: the playing music is the test
};

// Voice, audience, music, effects: the order in which Tick reads them.
std::span<const OptionsSlider> GetOptionsSliders();

// The updater in the working folder.
constexpr const char* OPTIONS_UPDATER_NAME = "KWBUpdater.exe";
constexpr const char* OPTIONS_UPDATER_ARGUMENT = "--update";
constexpr float OPTIONS_MIN_VOLUME = 0.01f;
// Said on the message layer when the settings file cannot be written.
constexpr const char* OPTIONS_NOT_SAVED = "The options could not be saved.\n";

// "<working folder>/KWBUpdater.exe", of any length, matched without case as every path is.
std::string GetUpdaterPath();

class COptions : public C3DUIActionLayer
{
public:
    COptions() = default;

    void Activate(bool bActive) override;
    void Tick(float seconds) override;
    // Stops the test sounds after the interface is gone.
    void RequestDestroy() override;

    C3DUIButtonGroup* GetMainGroup() const { return m_mainGroup; }
    // The test sound playing for the slider (its index in the slider table), -1 for none.
    int32_t GetTestSound(size_t slider) const;

private:
    void UpdateSliders();
    // Saves, closes and hands over to the updater; the game quits whether or not it started.
    void StartUpdater();

    C3DUIButtonGroup* m_mainGroup = nullptr;
    int32_t m_voiceSound = -1;
    int32_t m_effectsSound = -1;
    int32_t m_audienceSound = -1;
};
