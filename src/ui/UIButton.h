// Buttons walk the element states under the pointer and show each through clips of their node (an
// idle clip per clip set, a transition clip per change), let a parent element follow with clips of
// its own and play four cues. Screens poll the selected IDs; they never receive clicks. A button
// group keeps one (radio) or at most one (single) of its buttons selected.
#pragma once

#include "ui/UIContainer.h"

#include <cstdint>
#include <string>

// The six ways a button shows its state.
enum UIClipSet : int32_t
{
    UI_CLIP_SET_NONE = -1,
    UI_CLIP_SET_HIDDEN = 0,
    UI_CLIP_SET_DISABLED = 1,
    UI_CLIP_SET_NORMAL = 2,
    UI_CLIP_SET_OVER = 3,
    UI_CLIP_SET_SELECTED = 4,
    UI_CLIP_SET_SELECTED_OVER = 5,
    UI_CLIP_SET_COUNT = 6,
};

// The idle clip of a clip set.
const char* GetUIIdleClip(int32_t clipSet);
// The clip set of a state; bSelectedOverClips tells whether the mesh has "SelectedOver_idle".
int32_t GetUIClipSet(int32_t state, bool bSelectedOverClips);
// The transition clip between two clip sets, or null.
const char* GetUITransitionClip(int32_t from, int32_t to);

// Pointer codes at or above this magnitude are pointer events.
constexpr int64_t UI_POINTER_CODE_MAGNITUDE = 0x7FFFFFFB;
constexpr int32_t UI_POINTER_LEFT_UP = int32_t(0x80000001u);

class C3DUIButton : public C3DUIElement
{
public:
    C3DUIButton();
    // Stops the looping select and over sounds.
    ~C3DUIButton() override;

    const char* GetTypeName() const override { return "Button"; }
    // The element keys, "state" (selected or hidden) and the parent clips.
    void Init(const char* text, int32_t blockIndex) override;
    // The element binding, then state 1 with "Normal_idle" playing.
    void AttachNode(CMeshInstance* node) override;
    // ChangeState with effects.
    void SetState(int32_t state) override;
    // 6 or 5 when selecting, 2 or 1 otherwise, the first when the pointer is over the button.
    void SetSelected(bool bSelected) override;
    // The pointer state machine.
    void HandleInput(CInputEvent& event) override;
    // Starts the pending idle clip once the transition has finished.
    void Update(float seconds) override;

    // Without effects no sound plays and clips jump to their end poses.
    void ChangeState(int32_t state, bool bEffects);
    void SetSelectSound(int32_t cue, bool bLoops);
    void SetOverSound(int32_t cue, bool bLoops);
    // Names resolve through the sound manager's cue lookup; false (cue -1) when they do not.
    bool SetSelectSoundByName(const char* name, bool bLoops);
    bool SetOverSoundByName(const char* name, bool bLoops);
    bool SetOutSoundByName(const char* name);
    bool SetDeselectSoundByName(const char* name);

    bool m_selectCueLoops = false;
    int32_t m_selectCue = -1;
    int32_t m_selectSound = -1;
    bool m_overCueLoops = false;
    int32_t m_overCue = -1;
    int32_t m_overSound = -1;
    int32_t m_outCue = -1;
    int32_t m_deselectCue = -1;
    // Null when no idle clip waits for the transition to end.
    const char* m_pendingIdleClip = nullptr;
    std::string m_parentClips[UI_CLIP_SET_COUNT];
    int32_t m_previousState = UI_STATE_NORMAL;
    bool m_wasInactive = false;
    bool m_hasSelectedOverClips = true;
    // Where the pointer pressed the button last; far off screen before any press.
    int32_t m_pressX = -(1 << 20);
    int32_t m_pressY = -(1 << 20);

private:
    void StopLoopingOver();
    void StopLoopingSelect();
};

class C3DUIButtonGroup : public C3DUIContainer
{
public:
    C3DUIButtonGroup();

    const char* GetTypeName() const override { return "Button Group"; }
    // The element keys, "style" (radio or single) and "opaque".
    void Init(const char* text, int32_t blockIndex) override;
    void HandleInput(CInputEvent& event) override;
    void Update(float seconds) override;
    void AddElement(C3DUIElement* element) override;

    // Applies the style's rule; the newly selected button wins over the one selected before.
    int32_t EnforceSelection();
    // The button with the ID selected, every other button normal; an empty ID clears them all.
    void SelectButton(const char* id, bool bEffects);
    // The ID of the child selected last, or empty.
    std::string GetSelectedButtonID() const;

    bool m_keepOne = false;
    bool m_atMostOne = false;
    int32_t m_lastIndex = -1;
    std::string m_lastID;

private:
    // Whether the pointer is over the element now.
    static bool IsMouseOver(C3DUIElement* element);
};
