// The cycle control: a fixed number of states stepped through on each click, each shown by numbered
// clips of the control's node ("Idle%.2d", reached through "FwdTo%.2d" or "BackTo%.2d"). While a
// transition runs, its idle clip waits and clicks are ignored. Screens read and set the state index.
#pragma once

#include "ui/UIElement.h"

#include <cstdint>
#include <string>

constexpr const char* CYCLE_IDLE_CLIP = "Idle%.2d";
constexpr const char* CYCLE_FORWARD_CLIP = "FwdTo%.2d";
constexpr const char* CYCLE_BACK_CLIP = "BackTo%.2d";
constexpr float CYCLE_BLEND_SECONDS = 0.2f;
constexpr size_t CYCLE_CLIP_NAME_CHARS = 31;

class C3DCycleControl : public C3DUIElement
{
public:
    const char* GetTypeName() const override { return "Cycle Control"; }
    // The element keys, "num_states", "default_state" and "rclickback".
    void Init(const char* text, int32_t blockIndex) override;
    // Binds the node, then shows the current state.
    void AttachNode(CMeshInstance* node) override;
    // Starts the pending idle clip once the transition has finished.
    void Update(float seconds) override;
    // Left release over the control steps forward, right release (with "rclickback") back.
    void HandleInput(CInputEvent& event) override;

    void StepForward();
    void StepBack();
    // Jumps to the state without a transition; ignored outside the states.
    void ShowState(int32_t index);

    std::string m_pendingIdleClip;
    int32_t m_stateIndex = 0;
    int32_t m_stateCount = 1;
    bool m_rightClickBack = false;

private:
    void Step(int32_t index, const char* transitionFormat);
    bool HasClip(const char* name) const;
};
