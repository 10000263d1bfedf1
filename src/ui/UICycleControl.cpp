/*
 * Steps a control through a ring of numbered states and plays the matching clips on its node. Init
 * fixes the number of states and the starting one, and clicks then go through Step, which changes
 * m_stateIndex at once and starts a transition. m_pendingIdleClip ties the rest together: while it
 * is set, HandleInput ignores clicks, and Update empties it when the transition has finished and
 * starts the idle clip.
 */
#include "ui/UICycleControl.h"

#include "anim/AnimationInfo.h"
#include "app/InputEvent.h"
#include "core/Log.h"
#include "mesh/MeshInstance.h"
#include "ui/UIButton.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{

// The top bit is set, so the code is negative as a signed 32-bit value: -2147483646.
constexpr int32_t POINTER_RIGHT_UP = int32_t(0x80000002u);

// The precision in the format pads to two digits, so index 3 gives "Idle03" and index 12 "Idle12".
// Longer names are cut to the buffer.
std::string ClipName(const char* format, int32_t index)
{
    char name[CYCLE_CLIP_NAME_CHARS + 1];
    std::snprintf(name, sizeof(name), format, index);
    return name;
}

} // namespace

void C3DCycleControl::Init(const char* text, int32_t blockIndex)
{
    C3DUIElement::Init(text, blockIndex);
    std::string value;
    m_stateCount = 1;
    // Text that is not a number reads as 0 and is raised to 1, so the modulo in the step methods
    // never divides by zero.
    if (ReadProperty(text, "num_states", &value))
        m_stateCount = std::max(std::atoi(value.c_str()), 1);
    if (ReadProperty(text, "default_state", &value))
        m_stateIndex = std::clamp(std::atoi(value.c_str()), 0, m_stateCount - 1);
    else
        m_stateIndex = std::clamp(m_stateIndex, 0, m_stateCount - 1);
    // Only the presence of the key counts; its value is not read.
    m_rightClickBack = ReadProperty(text, "rclickback", nullptr);
    // The node is bound before the keys are read: the default state shows only from here.
    if (m_node)
        ShowState(m_stateIndex);
}

void C3DCycleControl::AttachNode(CMeshInstance* node)
{
    C3DUIElement::AttachNode(node);
    ShowState(m_stateIndex);
}

bool C3DCycleControl::HasClip(const char* name) const
{
    return m_node && m_node->m_animationTable && m_node->m_animationTable->FindSequence(name, false);
}

void C3DCycleControl::ShowState(int32_t index)
{
    if (index < 0 || index >= m_stateCount)
        return;
    m_stateIndex = index;
    const std::string idle = ClipName(CYCLE_IDLE_CLIP, index);
    DebugPrintf("%s\n", idle.c_str());
    if (!m_node || !m_node->m_animationTable)
        return;
    if (PlayClipByName(idle.c_str(), 0.0f, CYCLE_BLEND_SECONDS, true, 1.0f))
        return;
    // Without an idle clip, a transition into this state stands in, started at its full duration
    // so that it shows the pose it arrives at. The forward clip is tried first.
    for (const char* format : {CYCLE_FORWARD_CLIP, CYCLE_BACK_CLIP})
    {
        const std::string name = ClipName(format, index);
        if (const CAnimationSequence* clip = m_node->m_animationTable->FindSequence(name.c_str(), false))
        {
            PlayClip(clip, clip->m_duration, CYCLE_BLEND_SECONDS, true, 1.0f);
            return;
        }
    }
}

// The clip is named after the state being entered, so stepping from 2 to 3 plays "FwdTo03". If it
// is missing, the idle clip starts immediately and nothing is left pending, so clicks stay
// enabled.
void C3DCycleControl::Step(int32_t index, const char* transitionFormat)
{
    m_pendingIdleClip.clear();
    m_stateIndex = index;
    const std::string transition = ClipName(transitionFormat, index);
    DebugPrintf("%s\n", transition.c_str());
    if (!m_node || !m_node->m_animationTable)
        return;
    const std::string idle = ClipName(CYCLE_IDLE_CLIP, index);
    if (PlayClipByName(transition.c_str(), 0.0f, CYCLE_BLEND_SECONDS, true, 1.0f))
        m_pendingIdleClip = idle;
    else
        PlayClipByName(idle.c_str(), 0.0f, CYCLE_BLEND_SECONDS, true, 1.0f);
}

void C3DCycleControl::StepForward()
{
    Step((m_stateIndex + 1) % m_stateCount, CYCLE_FORWARD_CLIP);
}

void C3DCycleControl::StepBack()
{
    // Adding the count first keeps the value from going negative: from state 0 of 4, (0 + 4 - 1) %
    // 4 is 3.
    Step((m_stateIndex + m_stateCount - 1) % m_stateCount, CYCLE_BACK_CLIP);
}

void C3DCycleControl::Update(float /*seconds*/)
{
    if (m_pendingIdleClip.empty() || !m_node || !m_node->m_animState.IsPrimarySequenceFinished())
        return;
    // Copied because the member is cleared before the name is used.
    const std::string clip = m_pendingIdleClip;
    m_pendingIdleClip.clear();
    PlayClipByName(clip.c_str(), 0.0f, CYCLE_BLEND_SECONDS, true, 1.0f);
}

void C3DCycleControl::HandleInput(CInputEvent& event)
{
    if (!m_inputEnabled || IsInactive() || m_state == UI_STATE_DISABLED_OVER || !m_pendingIdleClip.empty())
        return;
    if (event.m_code == UI_POINTER_LEFT_UP)
    {
        if (HitTest(int32_t(event.m_x), int32_t(event.m_y)))
            StepForward();
    }
    else if (m_rightClickBack && event.m_code == POINTER_RIGHT_UP)
    {
        if (HitTest(int32_t(event.m_x), int32_t(event.m_y)))
            StepBack();
    }
}
