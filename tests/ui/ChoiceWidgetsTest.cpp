// Drop boxes and cycle controls: the list opening with its button and taking input first, Escape
// restoring the line chosen before, a click on a line choosing it and closing the list, a click
// outside closing it unchanged, showing and hiding; the cycle control's steps with and without
// transition clips, clicks ignored while a transition runs, right clicks back and the fallbacks of
// showing a state.
#include "TreeKit.h"

#include "anim/AnimationInfo.h"
#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "ui/UIButton.h"
#include "ui/UICycleControl.h"
#include "ui/UIDropBox.h"

using namespace treetest;

namespace
{

constexpr int32_t POINTER_RIGHT_UP = int32_t(0x80000002u);

// The drop box: its own node far up left, the label and the button on top, the list below.
UIMeshDesc DropBoxDesc()
{
    UIMeshDesc desc;
    LookFromFront(desc);
    UIMeshNode drop;
    drop.m_name = "DropNode";
    drop.m_position = C3DVector(0, -8, 6);
    drop.m_texts = {"type=drop_box, ID=Drop"};
    drop.m_box = CBox(C3DVector(-0.1f, -0.1f, -0.1f), C3DVector(0.1f, 0.1f, 0.1f));
    desc.m_nodes.push_back(drop);
    UIMeshNode label = FieldNode("LabelNode", "type=text_field, ID=Label, num_lines=1", FieldBox(6, 1), "DropNode");
    label.m_position = C3DVector(0, 8, -3);
    desc.m_nodes.push_back(label);
    desc.m_nodes.push_back(ButtonNode("ButtonNode", "type=button, ID=Button", 12.0f, -3.0f, "DropNode"));
    UIMeshNode list;
    list.m_name = "ListNode";
    list.m_parent = "DropNode";
    list.m_position = C3DVector(0, 8, -6);
    list.m_texts = {"type=scroll_list_box, ID=Scroll Box, item_scroll"};
    list.m_box = CBox(C3DVector(-0.3f, -0.1f, -0.1f), C3DVector(-0.25f, 0.1f, 0.1f));
    desc.m_nodes.push_back(list);
    desc.m_nodes.push_back(FieldNode("ListTextNode",
                                     "type=text_field, ID=Text, num_lines=3, default_text=\"one\ntwo\nthree\"",
                                     FieldBox(6, 3), "ListNode"));
    return desc;
}

// World points: the label at (0, 0, 3), the button at (0, 4, 3), list line k at (0, 0, 1 - k).
const Pixel BUTTON = FrontPixel(4.0f, 3.0f);
Pixel ListLine(int32_t k)
{
    return FrontPixel(0.0f, 1.0f - float(k));
}
const Pixel OUTSIDE = FrontPixel(7.0f, -5.0f);

class ChoiceWidgetsTest : public FieldWorldTest
{
protected:
    C3DDropBox* MakeDropBox()
    {
        Tree& tree = MakeTree(DropBoxDesc());
        return dynamic_cast<C3DDropBox*>(tree.m_root.FindElementDeep("Drop"));
    }
    static void Send(C3DUIElement* element, CInputEvent event) { element->HandleInput(event); }
    static std::string LabelText(C3DDropBox* drop)
    {
        return drop->GetLabel() && drop->GetLabel()->GetLineCount() > 0 ? drop->GetLabel()->GetLineText(0) : "?";
    }
    // Clicks the button and lets the box follow.
    static void ClickButton(C3DDropBox* drop)
    {
        Send(drop, PointerEvent(UI_POINTER_LEFT_UP, BUTTON));
        drop->Update(0.0f);
    }
};

TEST_F(ChoiceWidgetsTest, DropBoxOpensChoosesAndCloses)
{
    C3DDropBox* drop = MakeDropBox();
    ASSERT_NE(drop, nullptr);
    EXPECT_STREQ(drop->GetTypeName(), "Drop Box");
    ASSERT_NE(drop->GetScrollBox(), nullptr);
    ASSERT_NE(drop->GetButton(), nullptr);
    ASSERT_NE(drop->GetLabel(), nullptr);
    EXPECT_EQ(drop->GetScrollBox()->GetState(), UI_STATE_HIDDEN) << "the list starts hidden";
    EXPECT_FALSE(drop->IsOpen());

    // The button opens the list, which then takes input first.
    ClickButton(drop);
    EXPECT_TRUE(drop->IsOpen());
    EXPECT_TRUE(drop->m_inputFirst);
    EXPECT_EQ(drop->GetScrollBox()->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(drop->m_savedLine, -1);

    // A press on line "two" chooses it; the pointer event over the box is consumed.
    CInputEventGroup group;
    group.m_events.push_back(PointerEvent(RAW_MOUSE_LEFT_DOWN, ListLine(1)));
    group.m_events.back().m_owner = &group;
    drop->HandleInput(group.m_events.back());
    EXPECT_TRUE(group.m_events.back().IsConsumed());
    EXPECT_TRUE(group.m_handled);
    EXPECT_EQ(drop->m_chosenLine, 1);
    EXPECT_EQ(LabelText(drop), "two");
    EXPECT_FALSE(drop->GetButton()->IsSelected());
    drop->Update(0.0f);
    EXPECT_FALSE(drop->IsOpen());
    EXPECT_FALSE(drop->m_inputFirst);
    EXPECT_EQ(drop->GetScrollBox()->GetState(), UI_STATE_HIDDEN);

    // Escape restores the line chosen when the list opened.
    ClickButton(drop);
    ASSERT_TRUE(drop->IsOpen());
    EXPECT_EQ(drop->m_savedLine, 1);
    drop->GetScrollBox()->ScrollToLine(2);
    Send(drop, Key(27));
    EXPECT_EQ(drop->m_chosenLine, 1);
    EXPECT_EQ(drop->GetScrollBox()->GetCurrentLine(), 1);
    EXPECT_EQ(LabelText(drop), "two");
    drop->Update(0.0f);
    EXPECT_FALSE(drop->IsOpen());

    // A click outside closes the list without a change; the event is not consumed.
    ClickButton(drop);
    ASSERT_TRUE(drop->IsOpen());
    CInputEvent outside = PointerEvent(UI_POINTER_LEFT_UP, OUTSIDE);
    drop->HandleInput(outside);
    EXPECT_FALSE(outside.IsConsumed());
    drop->Update(0.0f);
    EXPECT_FALSE(drop->IsOpen());
    EXPECT_EQ(LabelText(drop), "two");
    EXPECT_EQ(drop->m_chosenLine, 1);

    // Events while closed do nothing of the box's own.
    CInputEvent closed = PointerEvent(RAW_MOUSE_LEFT_DOWN, ListLine(0));
    drop->HandleInput(closed);
    EXPECT_EQ(drop->m_chosenLine, 1);
}

TEST_F(ChoiceWidgetsTest, DropBoxEscapeWithoutASavedLineEmptiesTheLabel)
{
    C3DDropBox* drop = MakeDropBox();
    ASSERT_NE(drop, nullptr);
    ClickButton(drop);
    drop->GetScrollBox()->ScrollToLine(2);
    Send(drop, Key(27));
    EXPECT_EQ(drop->m_chosenLine, -1);
    EXPECT_EQ(LabelText(drop), "");
}

TEST_F(ChoiceWidgetsTest, HidingTheDropBoxClosesItsList)
{
    C3DDropBox* drop = MakeDropBox();
    ASSERT_NE(drop, nullptr);
    ClickButton(drop);
    ASSERT_TRUE(drop->IsOpen());
    drop->SetState(UI_STATE_HIDDEN);
    EXPECT_FALSE(drop->IsOpen());
    EXPECT_FALSE(drop->m_inputFirst);
    EXPECT_EQ(drop->GetScrollBox()->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(drop->GetButton()->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(drop->GetLabel()->GetState(), UI_STATE_HIDDEN);
    drop->SetState(UI_STATE_NORMAL);
    EXPECT_EQ(drop->GetButton()->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(drop->GetLabel()->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(drop->GetScrollBox()->GetState(), UI_STATE_HIDDEN);
    // A change between shown states leaves the children alone.
    drop->GetButton()->SetState(UI_STATE_OVER);
    drop->SetState(UI_STATE_OVER);
    EXPECT_EQ(drop->GetButton()->GetState(), UI_STATE_OVER);
}

// ---------------------------------------------------------------------------------------------
// Cycle controls

// The clips of a cycle control with each clip posing the node at its own x.
std::vector<UIMeshClip> CycleClips(const std::vector<std::string>& names)
{
    std::vector<UIMeshClip> clips;
    float x = 0.0f;
    for (const std::string& name : names)
    {
        x += 0.01f;
        clips.push_back(UIMeshClip{name, C3DVector(x, 0, 0), C3DVector(x, 0, 0), 0.2f, 0});
    }
    return clips;
}

const std::vector<std::string> kAllClips = {"Idle00",  "Idle01",  "Idle02",   "FwdTo00", "FwdTo01",
                                            "FwdTo02", "BackTo00", "BackTo01", "BackTo02"};

class CycleControlTest : public ChoiceWidgetsTest
{
protected:
    C3DCycleControl* MakeCycle(const std::string& text, const std::vector<std::string>& clips)
    {
        UIMeshDesc desc;
        LookFromFront(desc);
        UIMeshNode node = ButtonNode("CycleNode", text, 0.0f);
        node.m_clips = CycleClips(clips);
        desc.m_nodes.push_back(node);
        m_tree = &MakeTree(desc);
        return dynamic_cast<C3DCycleControl*>(m_tree->m_root.FindElementDeep("Cycle"));
    }
    std::string Playing(C3DCycleControl* cycle)
    {
        const CAnimationSequence* clip = cycle->GetNode()->m_animState.GetPrimarySequence();
        return clip ? clip->m_name : "";
    }
    void Advance(C3DCycleControl*, float seconds) { m_tree->Advance(seconds); }
    static void Click(C3DCycleControl* cycle, int32_t code)
    {
        CInputEvent event = PointerEvent(code, FrontPixel(0.0f, 0.0f));
        cycle->HandleInput(event);
        EXPECT_FALSE(event.IsConsumed());
    }

    Tree* m_tree = nullptr;
};

TEST_F(CycleControlTest, StepsThroughTheStatesWithTransitions)
{
    C3DCycleControl* cycle = MakeCycle("type=cycle_control, ID=Cycle, num_states=3", kAllClips);
    ASSERT_NE(cycle, nullptr);
    EXPECT_STREQ(cycle->GetTypeName(), "Cycle Control");
    EXPECT_EQ(cycle->m_stateCount, 3);
    EXPECT_FALSE(cycle->m_rightClickBack);
    EXPECT_EQ(Playing(cycle), "Idle00");

    const struct
    {
        int32_t state;
        const char* transition;
        const char* idle;
    } steps[] = {{1, "FwdTo01", "Idle01"}, {2, "FwdTo02", "Idle02"}, {0, "FwdTo00", "Idle00"}};
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.state);
        Click(cycle, UI_POINTER_LEFT_UP);
        EXPECT_EQ(cycle->m_stateIndex, s.state);
        EXPECT_EQ(Playing(cycle), s.transition);
        EXPECT_EQ(cycle->m_pendingIdleClip, s.idle);
        // Clicks while the transition runs are ignored.
        Click(cycle, UI_POINTER_LEFT_UP);
        EXPECT_EQ(cycle->m_stateIndex, s.state);
        Advance(cycle, 0.1f);
        EXPECT_EQ(Playing(cycle), s.transition);
        Advance(cycle, 0.3f);
        EXPECT_EQ(Playing(cycle), s.idle);
        EXPECT_TRUE(cycle->m_pendingIdleClip.empty());
    }
    // A right click does not step back without "rclickback"; a click beside the control does not step.
    Click(cycle, POINTER_RIGHT_UP);
    EXPECT_EQ(cycle->m_stateIndex, 0);
    CInputEvent beside = PointerEvent(UI_POINTER_LEFT_UP, FrontPixel(5.0f, 5.0f));
    cycle->HandleInput(beside);
    EXPECT_EQ(cycle->m_stateIndex, 0);
    // Inactive, disabled-over or input disabled: ignored.
    for (int32_t state : {UI_STATE_HIDDEN, UI_STATE_DISABLED, UI_STATE_DISABLED_OVER})
    {
        cycle->SetState(state);
        Click(cycle, UI_POINTER_LEFT_UP);
        EXPECT_EQ(cycle->m_stateIndex, 0) << state;
    }
    cycle->SetState(UI_STATE_NORMAL);
    cycle->SetInputEnabled(false);
    Click(cycle, UI_POINTER_LEFT_UP);
    EXPECT_EQ(cycle->m_stateIndex, 0);
}

TEST_F(CycleControlTest, RightClickStepsBack)
{
    C3DCycleControl* cycle = MakeCycle("type=cycle_control, ID=Cycle, num_states=3, rclickback", kAllClips);
    ASSERT_NE(cycle, nullptr);
    EXPECT_TRUE(cycle->m_rightClickBack);
    Click(cycle, POINTER_RIGHT_UP);
    EXPECT_EQ(cycle->m_stateIndex, 2);
    EXPECT_EQ(Playing(cycle), "BackTo02");
    EXPECT_EQ(cycle->m_pendingIdleClip, "Idle02");
}

TEST_F(CycleControlTest, OnlyIdleClipsSwitchWithoutTransitions)
{
    C3DCycleControl* cycle =
        MakeCycle("type=cycle_control, ID=Cycle, num_states=3, rclickback", {"Idle00", "Idle01", "Idle02"});
    ASSERT_NE(cycle, nullptr);
    const struct
    {
        int32_t code;
        int32_t state;
    } clicks[] = {{UI_POINTER_LEFT_UP, 1}, {UI_POINTER_LEFT_UP, 2}, {UI_POINTER_LEFT_UP, 0}, {POINTER_RIGHT_UP, 2}};
    for (const auto& c : clicks)
    {
        Click(cycle, c.code);
        EXPECT_EQ(cycle->m_stateIndex, c.state);
        EXPECT_EQ(Playing(cycle), "Idle0" + std::to_string(c.state));
        EXPECT_TRUE(cycle->m_pendingIdleClip.empty());
    }
}

TEST_F(CycleControlTest, ShowStateAndTheKeys)
{
    // Missing idle clips fall back to the transitions posed at their end; none plays nothing.
    C3DCycleControl* cycle = MakeCycle("type=cycle_control, ID=Cycle, num_states=4", {"Idle00", "FwdTo01", "BackTo02"});
    ASSERT_NE(cycle, nullptr);
    const struct
    {
        int32_t index;
        int32_t state;
        const char* playing;
        bool atEnd;
    } cases[] = {
        {1, 1, "FwdTo01", true}, {2, 2, "BackTo02", true}, {0, 0, "Idle00", false},
        {3, 3, "Idle00", false}, {4, 3, "Idle00", false}, {-1, 3, "Idle00", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        cycle->ShowState(c.index);
        EXPECT_EQ(cycle->m_stateIndex, c.state);
        EXPECT_EQ(Playing(cycle), c.playing);
        if (c.atEnd)
        {
            EXPECT_NEAR(cycle->GetNode()->m_animState.GetPrimarySequenceTime(), 0.2f, 1e-3f);
        }
    }

    const struct
    {
        const char* text;
        int32_t count;
        int32_t state;
        const char* playing;
    } keys[] = {
        {"type=cycle_control, ID=Cycle, num_states=3, default_state=2", 3, 2, "Idle02"},
        {"type=cycle_control, ID=Cycle, num_states=3, default_state=7", 3, 2, "Idle02"},
        {"type=cycle_control, ID=Cycle, num_states=3, default_state=-2", 3, 0, "Idle00"},
        {"type=cycle_control, ID=Cycle, num_states=0", 1, 0, "Idle00"},
        {"type=cycle_control, ID=Cycle", 1, 0, "Idle00"},
    };
    for (const auto& k : keys)
    {
        SCOPED_TRACE(k.text);
        C3DCycleControl* c = MakeCycle(k.text, kAllClips);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->m_stateCount, k.count);
        EXPECT_EQ(c->m_stateIndex, k.state);
        EXPECT_EQ(Playing(c), k.playing);
    }
    // One state steps to itself.
    C3DCycleControl* one = MakeCycle("type=cycle_control, ID=Cycle", {"Idle00"});
    Click(one, UI_POINTER_LEFT_UP);
    EXPECT_EQ(one->m_stateIndex, 0);
}

} // namespace
