/*
 * Turns pointer events into button states and each state change into clips, a parent element's
 * clip and sounds. HandleInput looks up the next state and hands it to SetState, which runs
 * ChangeState with effects; ChangeState starts a transition clip and leaves the idle clip pending
 * until Update sees the transition finished. A group passes input to its children first and then
 * repairs the selection, using the index and ID it remembers from earlier. Sound handles are kept
 * so that looping cues can be stopped when the state moves on or the button is destroyed.
 */
#include "ui/UIButton.h"

#include "anim/AnimationInfo.h"
#include "anim/XFormNode.h"
#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "media/SoundMan.h"
#include "mesh/MeshInstance.h"

#include <cstdlib>

namespace
{

// Indexed by UIClipSet, so the order must follow the enum. ChangeState keeps these pointers in
// m_pendingIdleClip without copying, which works because they are string literals.
const char* const kIdleClips[UI_CLIP_SET_COUNT] = {
    "Hidden_idle", "Disabled_idle", "Normal_idle", "Over_idle", "Selected_idle", "SelectedOver_idle",
};

// Rows: the clip set left; columns: the clip set entered (Hidden, Disabled, Normal, Over, Selected,
// SelectedOver).
const char* const kTransitionClips[UI_CLIP_SET_COUNT][UI_CLIP_SET_COUNT] = {
    {nullptr, "Unhide", "Unhide", "Unhide", "Unhide", "Unhide"},
    {"Hide", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"Hide", nullptr, nullptr, "Normal_Over", "Normal_Selected", "Normal_SelectedOver"},
    {"Hide", nullptr, "Over_Normal", nullptr, "Over_Selected", "Over_SelectedOver"},
    {"Hide", nullptr, "Selected_Normal", "Selected_Over", nullptr, "Selected_SelectedOver"},
    {"Hide", nullptr, "SelectedOver_Normal", "SelectedOver_Over", "SelectedOver_Selected", nullptr},
};

// Clip set of each state 0 to 8 with and without the SelectedOver clips.
const int32_t kStateClipSets[9][2] = {
    {UI_CLIP_SET_HIDDEN, UI_CLIP_SET_HIDDEN},
    {UI_CLIP_SET_NORMAL, UI_CLIP_SET_NORMAL},
    {UI_CLIP_SET_OVER, UI_CLIP_SET_OVER},
    {UI_CLIP_SET_SELECTED_OVER, UI_CLIP_SET_SELECTED},
    {UI_CLIP_SET_OVER, UI_CLIP_SET_OVER},
    {UI_CLIP_SET_SELECTED, UI_CLIP_SET_SELECTED},
    {UI_CLIP_SET_SELECTED_OVER, UI_CLIP_SET_SELECTED},
    {UI_CLIP_SET_DISABLED, UI_CLIP_SET_DISABLED},
    {UI_CLIP_SET_DISABLED, UI_CLIP_SET_DISABLED},
};

// How far a hand's jitter during a click may take the pointer from its press.
constexpr int32_t PRESS_SLOP_PIXELS = 2;

// The pointer state machine for every event but the left-button release: the next state for
// (state, column), columns hit and held, hit and not held, not hit; -1 leaves the state alone.
constexpr int32_t NONE = -1;
// The row is the present state, 0 to 6; the disabled states have no row. Rows 3 and 4, the pressed
// states, react only to the pointer leaving: while it stays on the button they wait for the
// left-button release, which HandleInput treats before it reads this table.
const int32_t kPointerTable[7][3] = {
    {NONE, NONE, NONE},
    {UI_STATE_PRESSED, UI_STATE_OVER, NONE},
    {UI_STATE_PRESSED, NONE, UI_STATE_NORMAL},
    {NONE, NONE, UI_STATE_NORMAL},
    {NONE, NONE, UI_STATE_SELECTED},
    {UI_STATE_SELECTED_PRESSED, UI_STATE_SELECTED_OVER, NONE},
    {UI_STATE_SELECTED_PRESSED, NONE, UI_STATE_SELECTED},
};

// A cue of -1 plays nothing.
int32_t PlayCueIfAny(int32_t cue)
{
    // The handle goes back to the caller, since a looping sound can be stopped only through it.
    return cue == SOUND_CUE_NONE ? SOUND_HANDLE_NONE : PlayUISound(cue);
}

int32_t FindCueByName(const char* name)
{
    // A missing sound manager or a null name ends as "no cue", so the ByName setters return false
    // instead of failing.
    CSoundMan* sound = GetSoundMan();
    return sound && name ? sound->FindCue(name) : SOUND_CUE_NONE;
}

bool IsConsumed(const CInputEvent& event)
{
    // Either mark is enough: the flag on the event itself or the handled mark on its owner, when
    // it has one.
    return (event.m_flags & INPUT_FLAG_CONSUMED) || (event.m_owner && event.m_owner->m_handled);
}

} // namespace

const char* GetUIIdleClip(int32_t clipSet)
{
    return clipSet >= 0 && clipSet < UI_CLIP_SET_COUNT ? kIdleClips[clipSet] : nullptr;
}

int32_t GetUIClipSet(int32_t state, bool bSelectedOverClips)
{
    // A state outside 0 to 8 gives UI_CLIP_SET_NONE, which makes ChangeState leave the pending
    // idle clip and the parent element alone.
    if (state < 0 || state > UI_STATE_DISABLED_OVER)
        return UI_CLIP_SET_NONE;
    return kStateClipSets[state][bSelectedOverClips ? 0 : 1];
}

const char* GetUITransitionClip(int32_t from, int32_t to)
{
    // The check also catches UI_CLIP_SET_NONE (-1), which would index before the table. Example:
    // from Over (3) to SelectedOver (5) gives "Over_SelectedOver"; equal sets give null, and the
    // idle clip then starts without a transition.
    if (from < 0 || from >= UI_CLIP_SET_COUNT || to < 0 || to >= UI_CLIP_SET_COUNT)
        return nullptr;
    return kTransitionClips[from][to];
}

// ---------------------------------------------------------------------------------------------
// C3DUIButton

C3DUIButton::C3DUIButton()
{
    // ChangeState decides about the node itself: it hides the tree only when the mesh has no clip
    // for hiding, so that a "Hide" clip can be seen playing.
    m_hideWithState = false;
}

C3DUIButton::~C3DUIButton()
{
    // The handles live only in this object, so a loop still running after it could no longer be
    // stopped through them.
    StopLoopingSelect();
    StopLoopingOver();
}

void C3DUIButton::StopLoopingOver()
{
    // A sound that does not loop is left to play out. Clearing the handle makes a second call do
    // nothing.
    if (m_overCueLoops && m_overSound != SOUND_HANDLE_NONE)
    {
        StopUISound(m_overSound);
        m_overSound = SOUND_HANDLE_NONE;
    }
}

void C3DUIButton::StopLoopingSelect()
{
    if (m_selectCueLoops && m_selectSound != SOUND_HANDLE_NONE)
    {
        StopUISound(m_selectSound);
        m_selectSound = SOUND_HANDLE_NONE;
    }
}

void C3DUIButton::Init(const char* text, int32_t blockIndex)
{
    C3DUIElement::Init(text, blockIndex);
    std::string value;
    // The starting state is applied without effects, so no cue sounds while an interface loads. On
    // a first Init it also comes before the parent clips are read, so the parent element does not
    // move with it.
    if (ReadProperty(text, "state", &value))
    {
        if (UIEqualIDs(value.c_str(), "selected"))
            ChangeState(UI_STATE_SELECTED, false);
        else if (UIEqualIDs(value.c_str(), "hidden"))
            ChangeState(UI_STATE_HIDDEN, false);
    }
    // There is no key for the disabled set: its slot is not filled here, and a parent then keeps
    // its clip when the button is disabled.
    static const struct
    {
        const char* key;
        int32_t clipSet;
    } kParentKeys[] = {
        {"ParentNormal", UI_CLIP_SET_NORMAL},
        {"ParentHidden", UI_CLIP_SET_HIDDEN},
        {"ParentOver", UI_CLIP_SET_OVER},
        {"ParentSelected", UI_CLIP_SET_SELECTED},
        {"ParentSelectedOver", UI_CLIP_SET_SELECTED_OVER},
    };
    for (const auto& entry : kParentKeys)
        if (ReadProperty(text, entry.key, &value))
            m_parentClips[entry.clipSet] = value;
    // Needs the node attached already. Without "SelectedOver_idle" the second column of
    // kStateClipSets applies, and a selected button under the pointer looks the same as one away
    // from it.
    m_hasSelectedOverClips =
        m_node && m_node->m_animationTable && m_node->m_animationTable->FindSequence("SelectedOver_idle", false);
}

void C3DUIButton::AttachNode(CMeshInstance* node)
{
    C3DUIElement::AttachNode(node);
    // Written directly and not through ChangeState, so binding a node plays no sound and leaves
    // the parent element and m_previousState untouched.
    m_state = UI_STATE_NORMAL;
    PlayClipByName("Normal_idle", 0.0f, 0.2f, true, 1.0f);
}

void C3DUIButton::SetState(int32_t state)
{
    ChangeState(state, true);
}

void C3DUIButton::SetSelected(bool bSelected)
{
    bool over = IsOverState(m_state);
    // In these states the button does not follow the pointer, so the state cannot tell where it is
    // and the mouse position is tested instead. Example: selecting a disabled button with the
    // pointer on it gives SelectedOver; without an input manager it gives Selected.
    if (m_state == UI_STATE_HIDDEN || m_state == UI_STATE_DISABLED || m_state == UI_STATE_DISABLED_OVER)
    {
        over = false;
        if (CInputMan* input = GetInputMan())
        {
            int32_t x = 0;
            int32_t y = 0;
            input->GetMousePos(x, y);
            over = HitTest(x, y);
        }
    }
    if (bSelected)
        SetState(over ? UI_STATE_SELECTED_OVER : UI_STATE_SELECTED);
    else
        SetState(over ? UI_STATE_OVER : UI_STATE_NORMAL);
}

void C3DUIButton::ChangeState(int32_t state, bool bEffects)
{
    if (state == m_state)
        return;
    // Must be read before the base SetState replaces m_state: the selection cues below compare the
    // old answer with the new one. The same holds for the previous state and fromSet.
    const bool oldSelected = IsSelected();
    m_previousState = m_state;
    m_wasInactive = m_state == UI_STATE_HIDDEN || m_state == UI_STATE_DISABLED;
    // Example: Normal to Pressed goes from set 2 to set 5 and plays "Normal_SelectedOver", so a
    // press already shows the look the click will give. The release to SelectedOver stays in set
    // 5, has no transition and starts the idle clip at once.
    const int32_t fromSet = GetUIClipSet(m_state, m_hasSelectedOverClips);
    const int32_t toSet = GetUIClipSet(state, m_hasSelectedOverClips);
    const char* transition = GetUITransitionClip(fromSet, toSet);
    C3DUIElement::SetState(state);
    if (toSet != UI_CLIP_SET_NONE)
        m_pendingIdleClip = GetUIIdleClip(toSet);

    // The parent element follows with a clip of its own.
    if (!m_parentID.empty() && toSet != UI_CLIP_SET_NONE && !m_parentClips[toSet].empty() && m_container)
    {
        // The search starts at the root manager, so the parent may sit outside this button's own
        // container.
        CBaseUIContainer* root = m_container->GetRootManager();
        CBaseUIContainer* search = root ? root : m_container;
        if (C3DUIElement* parent = search->FindElement(m_parentID.c_str()))
            parent->PlayClipByName(m_parentClips[toSet].c_str(), 0.0f, 0.2f, true, 1.0f);
    }

    CAnimationInfo* table = m_node ? m_node->m_animationTable : nullptr;
    bool foundClip = false;
    if (table)
    {
        bool playedTransition = false;
        if (const CAnimationSequence* clip = transition ? table->FindSequence(transition, false) : nullptr)
        {
            foundClip = true;
            if (bEffects)
            {
                PlayClip(clip, 0.0f, 0.04f, true, 1.0f);
                playedTransition = true;
            }
            else
            {
                // Starts the transition at its end with speed 0, which leaves its final pose in
                // place if the mesh has no idle clip for the new set.
                PlayClip(clip, clip->m_duration, 0.0f, true, 0.0f);
            }
        }
        // Reached without effects or without a transition clip. The pending name is cleared even
        // when the idle clip is not found, so Update has nothing left to start.
        if (!playedTransition && m_pendingIdleClip)
        {
            if (const CAnimationSequence* idle = table->FindSequence(m_pendingIdleClip, false))
            {
                foundClip = true;
                PlayClip(idle, 0.0f, 0.1f, true, 1.0f);
            }
            m_pendingIdleClip = nullptr;
        }
    }
    // With neither a transition nor an idle clip for hiding, nothing in the mesh would make the
    // button vanish, so its node tree is hidden directly.
    if (!foundClip && toSet == UI_CLIP_SET_HIDDEN)
    {
        PlayClipByName("Normal_idle", 0.0f, 0.2f, true, 1.0f);
        HideNodeTree(nullptr);
    }
    else if ((m_hidden || (fromSet == UI_CLIP_SET_HIDDEN && m_node && m_node->m_hidden)) &&
             toSet != UI_CLIP_SET_HIDDEN)
    {
        // A container that hid its tree leaves the buttons' nodes to them when it shows again:
        // a button leaving Hidden shows its node whoever hid it.
        ShowNodeTree(nullptr);
    }

    if (!bEffects)
        return;
    // The pointer rules.
    if (state == UI_STATE_OVER)
    {
        StopLoopingOver();
        // When a click deselects the button it arrives here from a selected state: the over cue
        // stays silent and the deselect cue below answers instead.
        if (!oldSelected)
        {
            m_overSound = PlayCueIfAny(m_overCue);
            // The loop flag is read again from the cue at each play, replacing the value given to
            // SetOverSound.
            m_overCueLoops = IsUISoundLooping(m_overCue);
        }
    }
    else if (m_previousState == UI_STATE_OVER)
    {
        StopLoopingOver();
        // Pressing or selecting also leaves Over, but the pointer has not gone away then, so the
        // out cue is kept for the other changes.
        if (!IsSelected() && state != UI_STATE_PRESSED)
            PlayCueIfAny(m_outCue);
    }
    // The selection rules.
    const bool selected = IsSelected();
    // Only crossing between unselected and selected counts. Moving from Selected to SelectedOver
    // neither restarts nor stops a looping select sound.
    if (selected && !oldSelected)
    {
        StopLoopingSelect();
        m_selectSound = PlayCueIfAny(m_selectCue);
        m_selectCueLoops = IsUISoundLooping(m_selectCue);
    }
    else if (!selected)
    {
        StopLoopingSelect();
        if (oldSelected)
            PlayCueIfAny(m_deselectCue);
    }
}

void C3DUIButton::HandleInput(CInputEvent& event)
{
    if (!m_inputEnabled || IsInactive() || m_state == UI_STATE_DISABLED_OVER)
        return;
    // A button coming out of hiding is drawn through its clip: it takes the pointer from then on,
    // since a click on a drawn button that does nothing reads as a lost answer.
    if (IsConsumed(event))
        return;
    // The magnitude in 64 bits: negating the lowest 32-bit code is undefined.
    if (std::llabs(int64_t(event.m_code)) < UI_POINTER_CODE_MAGNITUDE)
        return;
    const int32_t x = int32_t(event.m_x), y = int32_t(event.m_y);
    // Example: pressed at x = 100, a pointer at 102 still counts as on the button even if the hit
    // test misses; at 103 the hit test alone decides.
    const bool pressed = m_state == UI_STATE_PRESSED || m_state == UI_STATE_SELECTED_PRESSED;
    // The press clip may move the button from under a pointer that pressed near its edge: a pointer
    // still where it pressed has not left the button.
    const bool hit = HitTest(x, y) || (pressed && std::abs(x - m_pressX) <= PRESS_SLOP_PIXELS &&
                                       std::abs(y - m_pressY) <= PRESS_SLOP_PIXELS);
    CInputMan* input = GetInputMan();
    // Asked of the input manager, not taken from the event. Without a manager the button still
    // reacts to hovering but cannot enter a pressed state through the table.
    const bool held = input && input->IsMouseButtonDown(MOUSE_CODE_LEFT);

    if (event.m_code == UI_POINTER_LEFT_UP)
    {
        if (!hit)
        {
            // A press that does not become a click leaves no pressed look behind.
            if (m_state == UI_STATE_PRESSED)
            {
                StopLoopingOver();
                StopLoopingSelect();
                SetState(UI_STATE_NORMAL);
            }
            else if (m_state == UI_STATE_SELECTED_PRESSED)
                SetState(UI_STATE_SELECTED);
            return;
        }
        // A hit release counts as a click even from Normal or Over, where no press was shown. From
        // a selected state it deselects; a radio group then selects the button again in
        // EnforceSelection.
        if (m_state == UI_STATE_NORMAL || m_state == UI_STATE_OVER || m_state == UI_STATE_PRESSED)
            SetState(UI_STATE_SELECTED_OVER);
        else if (IsSelectedState(m_state))
            SetState(UI_STATE_OVER);
        return;
    }
    // Keeps the index inside the seven rows of kPointerTable.
    if (m_state < 0 || m_state > UI_STATE_SELECTED_OVER)
        return;
    // Example: in Normal, a pointer on the button with the left button up takes column 1 and gives
    // Over; with it held, column 0 gives Pressed, also when the pointer was dragged in.
    const int32_t column = hit ? (held ? 0 : 1) : 2;
    const int32_t next = kPointerTable[m_state][column];
    if (next == NONE)
        return;
    if (m_state == UI_STATE_PRESSED)
    {
        StopLoopingOver();
        StopLoopingSelect();
    }
    // Stored only on entering a pressed state. Further moves on the button give no new state, so
    // the allowance stays measured from the first point and does not creep along with the pointer.
    if (next == UI_STATE_PRESSED || next == UI_STATE_SELECTED_PRESSED)
    {
        m_pressX = x;
        m_pressY = y;
    }
    SetState(next);
}

void C3DUIButton::Update(float /*seconds*/)
{
    if (!m_pendingIdleClip)
        return;
    // Starting the idle clip earlier would cut the transition off. Without a node there is nothing
    // to wait for.
    if (m_node && !m_node->m_animState.IsPrimarySequenceFinished())
        return;
    const char* clip = m_pendingIdleClip;
    m_pendingIdleClip = nullptr;
    PlayClipByName(clip, 0.0f, 0.2f, true, 1.0f);
}

void C3DUIButton::SetSelectSound(int32_t cue, bool bLoops)
{
    m_selectCue = cue;
    m_selectCueLoops = bLoops;
}

void C3DUIButton::SetOverSound(int32_t cue, bool bLoops)
{
    m_overCue = cue;
    m_overCueLoops = bLoops;
}

bool C3DUIButton::SetSelectSoundByName(const char* name, bool bLoops)
{
    // A name that does not resolve also removes the cue set before, since the result is stored
    // either way.
    SetSelectSound(FindCueByName(name), bLoops);
    return m_selectCue != SOUND_CUE_NONE;
}

bool C3DUIButton::SetOverSoundByName(const char* name, bool bLoops)
{
    SetOverSound(FindCueByName(name), bLoops);
    return m_overCue != SOUND_CUE_NONE;
}

bool C3DUIButton::SetOutSoundByName(const char* name)
{
    m_outCue = FindCueByName(name);
    return m_outCue != SOUND_CUE_NONE;
}

bool C3DUIButton::SetDeselectSoundByName(const char* name)
{
    m_deselectCue = FindCueByName(name);
    return m_deselectCue != SOUND_CUE_NONE;
}

// ---------------------------------------------------------------------------------------------
// C3DUIButtonGroup

C3DUIButtonGroup::C3DUIButtonGroup()
{
    m_transparent = true;
}

void C3DUIButtonGroup::Init(const char* text, int32_t blockIndex)
{
    C3DUIElement::Init(text, blockIndex);
    std::string style;
    if (ReadProperty(text, "style", &style))
    {
        // Radio needs both rules: never none once a button was chosen, and never two. With any
        // other style both flags keep their values, false by default, and EnforceSelection does
        // nothing.
        if (UIEqualIDs(style.c_str(), "radio"))
        {
            m_keepOne = true;
            m_atMostOne = true;
        }
        else if (UIEqualIDs(style.c_str(), "single"))
        {
            m_atMostOne = true;
        }
    }
    // Only the presence of the key counts; its value is not read.
    m_transparent = !ReadProperty(text, "opaque", nullptr);
}

bool C3DUIButtonGroup::IsMouseOver(C3DUIElement* element)
{
    CInputMan* input = GetInputMan();
    if (!input || !element)
        return false;
    int32_t x = 0;
    int32_t y = 0;
    input->GetMousePos(x, y);
    return element->HitTest(x, y);
}

int32_t C3DUIButtonGroup::EnforceSelection()
{
    // Returns the index of the selected child, or -1 when none is selected or the style sets no
    // rule.
    if (!m_keepOne && !m_atMostOne)
        return -1;
    int32_t selectedCount = 0;
    int32_t result = -1;
    for (size_t i = 0; i < m_elements.size(); ++i)
        if (m_elements[i] && m_elements[i]->IsSelected())
        {
            ++selectedCount;
            result = int32_t(i);
        }
    if (m_keepOne && selectedCount == 0)
    {
        // Example: in a radio group the user clicks the selected button 2 off. No child is
        // selected now, so 2 is set again, to SelectedOver because the pointer is still on it.
        if (C3DUIElement* last = GetElementAt(m_lastIndex))
        {
            last->SetState(IsMouseOver(last) ? UI_STATE_SELECTED_OVER : UI_STATE_SELECTED);
            result = m_lastIndex;
        }
    }
    else if (m_atMostOne && selectedCount > 1)
    {
        // Example: child 0 was selected last and 2 is clicked. 0 equals m_lastIndex and is
        // cleared, 2 becomes the result and the new m_lastIndex. Were 1 and 2 both new, the lower
        // index would win. Inactive children are passed over.
        result = -1;
        for (size_t i = 0; i < m_elements.size(); ++i)
        {
            C3DUIElement* element = m_elements[i].get();
            if (!element || element->IsInactive() || !element->IsSelected())
                continue;
            if (int32_t(i) != m_lastIndex && result < 0)
            {
                result = int32_t(i);
                continue;
            }
            element->SetState(IsMouseOver(element) ? UI_STATE_OVER : UI_STATE_NORMAL);
        }
    }
    // With no selection the old index stays, which is what lets the radio rule restore that
    // button.
    if (result >= 0)
        m_lastIndex = result;
    return result;
}

void C3DUIButtonGroup::HandleInput(CInputEvent& event)
{
    if (IsInactive())
        return;
    // The children must change state first; the rule then sees both the old and the newly clicked
    // button selected and can drop the old one.
    C3DUIContainer::HandleInput(event);
    EnforceSelection();
}

void C3DUIButtonGroup::AddElement(C3DUIElement* element)
{
    C3DUIContainer::AddElement(element);
    // A child added already selected takes over from the one selected before, as a click would.
    EnforceSelection();
}

void C3DUIButtonGroup::Update(float seconds)
{
    if (!IsInactive())
        C3DUIContainer::Update(seconds);
    if (m_keepOne && GetSelectedButtonID().empty())
    {
        // A child that is pressed, hidden, disabled or selected holds the reselection back, so a
        // click in progress is not overwritten.
        bool allIdle = true;
        for (auto& element : m_elements)
            if (element && element->m_state != UI_STATE_NORMAL && element->m_state != UI_STATE_OVER)
                allIdle = false;
        if (allIdle)
            SelectButton(m_lastID.c_str(), true);
    }
    // The ID is kept beside the index so that the button can still be named when the index no
    // longer leads to a child.
    const std::string id = GetSelectedButtonID();
    if (!id.empty() && !UIEqualIDs(id.c_str(), m_lastID.c_str()))
        m_lastID = id;
}

void C3DUIButtonGroup::SelectButton(const char* id, bool bEffects)
{
    const bool any = id && *id;
    for (auto& element : m_elements)
    {
        C3DUIButton* button = dynamic_cast<C3DUIButton*>(element.get());
        if (!button)
            continue;
        // Hidden and disabled buttons are set too, so they return to Normal or Selected.
        // m_lastIndex is not touched here; the next EnforceSelection brings it up to date in a
        // group that has a style.
        button->ChangeState(any && UIEqualIDs(button->m_id.c_str(), id) ? UI_STATE_SELECTED : UI_STATE_NORMAL,
                            bEffects);
    }
}

std::string C3DUIButtonGroup::GetSelectedButtonID() const
{
    // Reads the remembered index, not the present states: in a single group it still names a
    // button that has since been clicked off.
    const C3DUIElement* element = GetElementAt(m_lastIndex);
    return element ? element->m_id : std::string();
}
