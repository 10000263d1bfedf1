// Buttons under the pointer: the state machine as a table, the clips each change plays, the cues,
// and the selection rules of button groups.
#include "UITestTree.h"

#include "support/RecordingSoundMan.h"

#include <gtest/gtest.h>

#include <climits>

using namespace uitest;

namespace
{

// Cues whose names begin with "loop" loop.
class LoopingSoundMan : public test::RecordingSoundMan
{
public:
    // The name test keeps looping under the tests' control: whether a cue loops follows from how
    // SetUp spells it, so a new looping cue needs no other setup than its name.
    bool IsCueLooping(int32_t cueId) override
    {
        // An id without a record gives a null cue, which the return below answers with false, so
        // an unknown cue counts as not looping.
        const Cue* cue = FindCueRecord(cueId);
        // rfind with position 0 can match at index 0 and nowhere else, which makes it a prefix
        // test: "loop_over" passes, while a name with "loop" further along does not.
        return cue && cue->name.rfind("loop", 0) == 0;
    }
};

// Returns the name as a std::string, so the expectations compare text and not pointers. A node
// with no primary sequence gives an empty string, which the parent test uses to show that nothing
// plays.
std::string PrimaryClip(CMeshInstance* node)
{
    const CAnimationSequence* sequence = node->m_animState.GetPrimarySequence();
    return sequence ? std::string(sequence->m_name) : std::string();
}

// The tests build their trees as locals of the test body, so buttons are destroyed before the
// sound manager and input manager held here. DestructionStopsLoopingSounds relies on the same
// order inside a smaller scope.
class ButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters as well as the names: "loop_over" is the fifth name, index 4, and
        // ByNameSettersResolveThroughTheCueLookup expects the cue id built from bank 0 and index
        // 4. Add new names at the end.
        sound.AddBank("ui", {"over", "select", "out", "deselect", "loop_over", "loop_select", "selA", "deselA",
                             "selB", "deselB"});
        // The raw pointer has to be taken before the move, because the unique_ptr is empty
        // afterwards. The input manager then owns the mouse, and the tests keep steering it
        // through the plain pointer.
        auto device = std::make_unique<FakeMouse>();
        mouse = device.get();
        input.SetDevice(INPUT_SLOT_MOUSE, std::move(device));
    }

    // One button "Btn" at the centre with every clip, and a far pixel that hits nothing.
    static UIMeshDesc OneButton(const std::string& text = "type=button, ID=Btn", bool bClips = true)
    {
        UIMeshDesc desc;
        UIMeshNode node = ButtonNode("BtnNode", text, 0, 0);
        // Without clips the button has no idle or transition animation, which sends hiding down
        // another path: see AButtonWithoutClipsHidesItsNodeInStateZero.
        if (bClips)
            node.m_clips = AllButtonClips();
        desc.m_nodes.push_back(node);
        return desc;
    }
    // Assigns four non-looping cues, one for each kind of change. Assigning plays nothing, so
    // calls made after this one log just what the state changes cause.
    void Cues(C3DUIButton* button)
    {
        button->SetOverSound(sound.FindCue("over"), false);
        button->SetSelectSound(sound.FindCue("select"), false);
        EXPECT_TRUE(button->SetOutSoundByName("out"));
        EXPECT_TRUE(button->SetDeselectSoundByName("deselect"));
    }
    // The event at the button (hit) or away from it, with the left button held or not.
    void Send(CInputEvent event, C3DUIElement* target)
    {
        target->HandleInput(event);
    }
    // The flag hit merely picks the pixel: the given one, or the corner pixel (3, 3), in which
    // case the argument at is ignored. It does not promise that the button's box lies under that
    // pixel, a difference the moving-clip test depends on.
    void Pointer(C3DUIElement* target, int32_t code, bool hit, bool held, Pixel at = PixelOf(0, 0))
    {
        // The held state goes to the mouse device and not into the event, so it must be set before
        // the event is sent. The button's answer depends on it: the same move over a normal button
        // gives state 2 with the button up and 3 with it down.
        mouse->m_held = held;
        Send(PointerEvent(code, hit ? at : Pixel{3, 3}), target);
    }

    LoopingSoundMan sound;
    CInputMan input;
    FakeMouse* mouse = nullptr;
};

TEST_F(ButtonTest, PointerTable)
{
    Tree tree(OneButton());
    C3DUIButton* button = tree.Button("Btn");
    ASSERT_NE(button, nullptr);
    EXPECT_STREQ(button->GetTypeName(), "Button");
    // Each row is one starting state and pointer situation with two separate outcomes. The release
    // column starts from the row's own state, not from the state the move led to: {2, true, true,
    // 3, 6} says a move takes 2 to 3, and a release sent straight to state 2 gives 6.
    struct Case
    {
        int32_t state;
        bool hit;
        bool held;
        int32_t moved;    // after a move (or press) event
        int32_t released; // after the left-button release
    };
    // Some rows are easy to misread. A pressed button (3) under the pointer stays pressed on a
    // move even when the mouse reports the button up, as the release event alone completes the
    // click. A release away from an over button leaves it at 2, where a move would take it to 1.
    // States 0, 7 and 8 do not react at all.
    const Case cases[] = {
        {1, true, true, 3, 6},  {1, true, false, 2, 6},  {1, false, false, 1, 1}, {1, false, true, 1, 1},
        {2, true, true, 3, 6},  {2, true, false, 2, 6},  {2, false, false, 1, 2},
        {3, true, true, 3, 6},  {3, true, false, 3, 6},  {3, false, true, 1, 1},
        {4, true, true, 4, 2},  {4, true, false, 4, 2},  {4, false, false, 5, 5},
        {5, true, true, 4, 2},  {5, true, false, 6, 2},  {5, false, false, 5, 5},
        {6, true, true, 4, 2},  {6, true, false, 6, 2},  {6, false, true, 5, 6},
        {0, true, true, 0, 0},  {7, true, true, 7, 7},   {7, true, false, 7, 7},  {8, true, false, 8, 8},
    };
    // All five codes must lead to the same state. A right press or a wheel turn over a normal
    // button with the left button held gives 3 just as a move does, so the held state and the hit
    // decide, not the code.
    const int32_t moves[] = {RAW_MOUSE_MOVE, RAW_MOUSE_LEFT_DOWN, RAW_MOUSE_DRAG, RAW_MOUSE_RIGHT_DOWN,
                             RAW_MOUSE_WHEEL};
    for (const Case& c : cases)
    {
        for (int32_t code : moves)
        {
            // Passing false skips the transition and its sounds and puts the button directly into
            // the starting state, whatever the previous code left behind. Advancing afterwards
            // lets the pose settle before the pointer is tested against it.
            button->ChangeState(c.state, false);
            tree.Advance(1.0f);
            Pointer(button, code, c.hit, c.held);
            EXPECT_EQ(button->m_state, c.moved) << "state " << c.state << " hit " << c.hit << " held " << c.held
                                                << " code " << code;
        }
        // Starts again from the row's state, because the loop above has left the button in the
        // moved state.
        button->ChangeState(c.state, false);
        tree.Advance(1.0f);
        Pointer(button, UI_POINTER_LEFT_UP, c.hit, c.held);
        EXPECT_EQ(button->m_state, c.released) << "release in state " << c.state << " hit " << c.hit;
    }
}

TEST_F(ButtonTest, IgnoresWhatIsNotItsPointerEvent)
{
    Tree tree(OneButton());
    C3DUIButton* button = tree.Button("Btn");
    // Non-pointer codes, consumed events, disabled input.
    for (int32_t code : {0, 78, -78, 94, 0x7FFFFFFA, -0x7FFFFFFA})
    {
        // The pointer is on the button with the left button up, where a pointer event would give
        // the over state. Staying normal can therefore come from the code alone, and the next code
        // again starts from normal.
        Pointer(button, code, true, false);
        EXPECT_EQ(button->m_state, UI_STATE_NORMAL) << code;
    }
    CInputEvent consumed = PointerEvent(RAW_MOUSE_MOVE, PixelOf(0, 0));
    // Consumed wins over always delivered: with both flags set the button still leaves the event
    // alone.
    consumed.m_flags = INPUT_FLAG_CONSUMED | INPUT_FLAG_ALWAYS_DELIVERED;
    button->HandleInput(consumed);
    // An event also counts as used up when the group that owns it has been handled. The owner is
    // set after push_back, on the stored copy, and the group is a local that outlives the call, so
    // the pointer stays valid.
    CInputEventGroup handled;
    handled.m_handled = true;
    handled.m_events.push_back(PointerEvent(RAW_MOUSE_MOVE, PixelOf(0, 0)));
    handled.m_events[0].m_owner = &handled;
    button->HandleInput(handled.m_events[0]);
    EXPECT_EQ(button->m_state, UI_STATE_NORMAL);
    // The same move that would normally give the over state has no effect once input is disabled.
    button->SetInputEnabled(false);
    Pointer(button, RAW_MOUSE_MOVE, true, false);
    EXPECT_EQ(button->m_state, UI_STATE_NORMAL);
}

TEST_F(ButtonTest, TheLowestCodeIsAPointerEventWithoutOverflow)
{
    // |INT32_MIN| does not fit 32 bits; its magnitude still marks a pointer event.
    Tree tree(OneButton());
    // The magnitude here is 2147483648, one more than INT32_MAX, so negating in 32 bits would
    // overflow. The neighbouring test shows that 0x7FFFFFFA, which is 2147483642, is still not a
    // pointer code, so the two tests hold the limit from both sides.
    C3DUIButton* button = tree.Button("Btn");
    Pointer(button, INT32_MIN, true, false);
    EXPECT_EQ(button->m_state, UI_STATE_OVER);
}

TEST_F(ButtonTest, AFullClickSelectsWithTheOverAndSelectCues)
{
    Tree tree(OneButton());
    C3DUIButton* button = tree.Button("Btn");
    Cues(button);
    // The state is recorded after each event because the path counts, not just its end: over,
    // pressed, selected over. Three changes give two cues, so one of them must stay silent.
    std::vector<int32_t> states;
    Pointer(button, RAW_MOUSE_MOVE, true, false);
    states.push_back(button->m_state);
    Pointer(button, RAW_MOUSE_LEFT_DOWN, true, true);
    states.push_back(button->m_state);
    Pointer(button, UI_POINTER_LEFT_UP, true, false);
    states.push_back(button->m_state);
    EXPECT_EQ(states, (std::vector<int32_t>{2, 3, 6}));
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"play over", "play select"}));
    std::vector<std::string> ids;
    tree.m_root.GetSelectedIDs(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"Btn"}));

    // The screen puts it back: leaving the selection plays the deselect cue.
    sound.calls.clear();
    // SetState runs with effects, unlike ChangeState with false, so the deselect cue is heard
    // here. The log was cleared first to keep the click's cues out of the comparison.
    button->SetState(UI_STATE_NORMAL);
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"play deselect"}));
}

TEST_F(ButtonTest, PressAndReleaseOutsideStopsLoopingSoundsAndNeverSelects)
{
    Tree tree(OneButton());
    C3DUIButton* button = tree.Button("Btn");
    button->SetOverSound(sound.FindCue("loop_over"), true);
    EXPECT_TRUE(button->SetOutSoundByName("out"));
    Pointer(button, RAW_MOUSE_MOVE, true, false);
    ASSERT_EQ(sound.calls, (std::vector<std::string>{"play loop_over"}));
    // The handle names this one playing sound, not the cue. It is saved now because the button
    // resets its own copy to -1 once the sound is stopped, and the expected "stop" entry needs the
    // number.
    const int32_t overHandle = button->m_overSound;
    EXPECT_NE(overHandle, -1);
    EXPECT_TRUE(button->m_overCueLoops);
    Pointer(button, RAW_MOUSE_LEFT_DOWN, true, true);
    EXPECT_EQ(button->m_state, UI_STATE_PRESSED);
    // Dragging off while the left button is held already drops the press. The release that follows
    // finds a normal button, which is why nothing gets selected.
    Pointer(button, RAW_MOUSE_DRAG, false, true);
    EXPECT_EQ(button->m_state, UI_STATE_NORMAL);
    Pointer(button, UI_POINTER_LEFT_UP, false, false);
    EXPECT_EQ(button->m_state, UI_STATE_NORMAL);
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"play loop_over", "stop " + std::to_string(overHandle)}))
        << "no out cue on the way to pressed, none from pressed";
    EXPECT_EQ(button->m_overSound, -1);
    std::vector<std::string> ids;
    tree.m_root.GetSelectedIDs(ids);
    EXPECT_TRUE(ids.empty());

    // Leaving the over state away from the button plays the out cue.
    Pointer(button, RAW_MOUSE_MOVE, true, false);
    sound.calls.clear();
    Pointer(button, RAW_MOUSE_MOVE, false, false);
    ASSERT_EQ(sound.calls.size(), 2u);
    // The handle of this second playback was not saved, so just the start of the entry is
    // compared. The order is part of the check: the looping sound stops before the out cue starts.
    EXPECT_EQ(sound.calls[0].rfind("stop ", 0), 0u);
    EXPECT_EQ(sound.calls[1], "play out");
}

TEST_F(ButtonTest, APressItsClipMovesFromUnderThePointerStillClicks)
{
    // Hovering raises the button, pressing drops it below where it began: a press near its top edge
    // is then no longer over it, though the pointer never moved.
    UIMeshDesc desc = OneButton("type=button, ID=Btn", false);
    // Measured from the button's centre, the pointer at height 0.45 sits at 0.35 while the button
    // is raised by 0.1, and at 0.65 once it has dropped by 0.2. The first is on the button, the
    // second is past its edge.
    const C3DVector raised(0, 0, 0.1f), dropped(0, 0, -0.2f);
    // Each clip begins at the offset where the one before it ends, so the button moves without a
    // jump. There are no "SelectedOver" clips, so a press falls back to "Over_Selected" and
    // "Selected_idle", and those carry the drop.
    desc.m_nodes[0].m_clips = {{"Normal_idle", {}, {}, 0.2f}, {"Normal_Over", {}, raised, 0.2f},
                               {"Over_idle", raised, raised, 0.2f}, {"Over_Selected", raised, dropped, 0.2f},
                               {"Selected_idle", dropped, dropped, 0.2f}};
    Tree tree(desc);
    C3DUIButton* button = tree.Button("Btn");
    const Pixel topEdge = PixelOf(0, 0.45f);
    Pointer(button, RAW_MOUSE_MOVE, true, false, topEdge);
    ASSERT_EQ(button->m_state, UI_STATE_OVER);
    tree.Advance(1.0f);
    Pointer(button, RAW_MOUSE_LEFT_DOWN, true, true, topEdge);
    ASSERT_EQ(button->m_state, UI_STATE_PRESSED);
    tree.Advance(1.0f);
    // Guards the setup: if the pressed button still lay under this pixel, the rest would pass
    // without testing anything new.
    ASSERT_FALSE(button->HitTest(topEdge.x, topEdge.y)) << "the pressed button lies below the pointer";
    // This move misses the button's box, yet must not cancel the press, as the pointer has not
    // left the pixel where it went down. Compare the looping-sound test, where a drag to another
    // pixel does cancel it.
    Pointer(button, RAW_MOUSE_MOVE, true, true, topEdge);
    Pointer(button, UI_POINTER_LEFT_UP, true, false, topEdge);
    EXPECT_EQ(button->m_state, UI_STATE_SELECTED_OVER);

    // Pressed the same way and let go elsewhere, it shows its normal look again.
    button->ChangeState(UI_STATE_NORMAL, false);
    tree.Advance(1.0f);
    Pointer(button, RAW_MOUSE_MOVE, true, false, topEdge);
    tree.Advance(1.0f);
    Pointer(button, RAW_MOUSE_LEFT_DOWN, true, true, topEdge);
    tree.Advance(1.0f);
    Pointer(button, UI_POINTER_LEFT_UP, false, false);
    EXPECT_EQ(button->m_state, UI_STATE_NORMAL);
}

TEST_F(ButtonTest, PressAndReleaseOnASelectedButtonDeselectsIt)
{
    // The starting state comes from the node's text, and its case does not matter: other tests
    // write "Hidden" and "selected".
    Tree tree(OneButton("type=button, ID=Btn, state=SELECTED"));
    C3DUIButton* button = tree.Button("Btn");
    EXPECT_EQ(button->m_state, UI_STATE_SELECTED);
    EXPECT_TRUE(sound.calls.empty());
    Cues(button);
    Pointer(button, RAW_MOUSE_MOVE, true, false);
    EXPECT_EQ(button->m_state, UI_STATE_SELECTED_OVER);
    Pointer(button, RAW_MOUSE_LEFT_DOWN, true, true);
    EXPECT_EQ(button->m_state, UI_STATE_SELECTED_PRESSED);
    Pointer(button, UI_POINTER_LEFT_UP, true, false);
    // The path is 5, 6, 4, 2. It ends at over and not at normal because the pointer is still on
    // the button when the click deselects it.
    EXPECT_EQ(button->m_state, UI_STATE_OVER);
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"play deselect"})) << "no over cue for a selected button";
}

TEST_F(ButtonTest, ADisabledButtonIgnoresThePointer)
{
    Tree tree(OneButton());
    C3DUIButton* button = tree.Button("Btn");
    button->SetState(UI_STATE_DISABLED);
    for (int32_t code : {RAW_MOUSE_MOVE, RAW_MOUSE_LEFT_DOWN, UI_POINTER_LEFT_UP})
        for (bool held : {false, true})
        {
            // No reset is needed between the six combinations, since each must leave the button
            // disabled for the next one.
            Pointer(button, code, true, held);
            EXPECT_EQ(button->m_state, UI_STATE_DISABLED);
        }
}

TEST_F(ButtonTest, StartsHiddenWithoutSoundAndComesBackThroughItsClips)
{
    Tree tree(OneButton("type=button, ID=Btn, state=Hidden"));
    C3DUIButton* button = tree.Button("Btn");
    CMeshInstance* node = tree.Node("BtnNode");
    EXPECT_EQ(button->m_state, UI_STATE_HIDDEN);
    EXPECT_TRUE(sound.calls.empty());
    EXPECT_EQ(PrimaryClip(node), "Hidden_idle");
    tree.Advance(1.0f);
    // Checks the pose as well as the clip name. ClipStep gives the x offset expected for the named
    // clip, so this shows that the clip really moved the node.
    EXPECT_NEAR(tree.PoseX(node), ClipStep("Hidden_idle"), 1e-4f);

    // Unhiding plays the transition, then the idle clip.
    button->SetState(UI_STATE_NORMAL);
    EXPECT_EQ(PrimaryClip(node), "Unhide");
    // While a transition runs, the name of the idle clip to follow is kept here. An update after
    // the transition's end starts that clip and sets the pointer back to null, as the checks below
    // follow step by step.
    EXPECT_STREQ(button->m_pendingIdleClip, "Normal_idle");
    EXPECT_TRUE(button->m_wasInactive);
    tree.Advance(0.1f);
    EXPECT_EQ(PrimaryClip(node), "Unhide") << "the transition still runs";
    tree.Advance(0.5f);
    EXPECT_EQ(PrimaryClip(node), "Normal_idle");
    EXPECT_EQ(button->m_pendingIdleClip, nullptr);
    tree.Advance(1.0f);
    EXPECT_NEAR(tree.PoseX(node), ClipStep("Normal_idle"), 1e-4f);
    Pointer(button, RAW_MOUSE_MOVE, true, false);
    EXPECT_EQ(button->m_state, UI_STATE_OVER);
}

// A button is drawn while its "Unhide" clip brings it back: it takes the pointer from the start of
// that clip, and a click on it then selects it.
TEST_F(ButtonTest, AButtonComingOutOfHidingTakesItsClick)
{
    Tree tree(OneButton("type=button, ID=Btn, state=Hidden"));
    C3DUIButton* button = tree.Button("Btn");
    CMeshInstance* node = tree.Node("BtnNode");
    tree.Advance(1.0f);
    button->SetState(UI_STATE_NORMAL);
    // Both checks make sure the transition is still running. There must be no Advance between
    // SetState and the clicks, or the test would try an ordinary normal button instead.
    ASSERT_EQ(PrimaryClip(node), "Unhide");
    ASSERT_STREQ(button->m_pendingIdleClip, "Normal_idle");
    Pointer(button, RAW_MOUSE_MOVE, true, false);
    EXPECT_EQ(button->m_state, UI_STATE_OVER);
    Pointer(button, RAW_MOUSE_LEFT_DOWN, true, true);
    EXPECT_EQ(button->m_state, UI_STATE_PRESSED);
    Pointer(button, UI_POINTER_LEFT_UP, true, false);
    EXPECT_TRUE(button->IsSelected());
}

TEST_F(ButtonTest, EachChangePlaysItsTransitionThenItsIdleClip)
{
    // The from state is entered without effects and the to state with them, so the clip seen right
    // after SetState belongs to this one change.
    struct Case
    {
        int32_t from;
        int32_t to;
        bool selectedOver;
        const char* transition; // null: the idle clip starts at once
        const char* idle;
    };
    // A null transition appears where both states share an idle clip, as 3 to 6 with
    // "SelectedOver_idle" and 4 to 2 with "Over_idle": a pressed button already shows the look its
    // release will give. It also appears on entering 7 from 1 and going back. The two rows for 2
    // to 3 differ only in whether the selected-over clips exist.
    const Case cases[] = {
        {1, 2, true, "Normal_Over", "Over_idle"},
        {2, 3, true, "Over_SelectedOver", "SelectedOver_idle"},
        {2, 3, false, "Over_Selected", "Selected_idle"},
        {3, 6, true, nullptr, "SelectedOver_idle"},
        {6, 4, true, "SelectedOver_Over", "Over_idle"},
        {4, 2, true, nullptr, "Over_idle"},
        {5, 1, true, "Selected_Normal", "Normal_idle"},
        {1, 7, true, nullptr, "Disabled_idle"},
        {7, 1, true, nullptr, "Normal_idle"},
        {7, 0, true, "Hide", "Hidden_idle"},
        {0, 8, true, "Unhide", "Disabled_idle"},
        {6, 1, true, "SelectedOver_Normal", "Normal_idle"},
    };
    for (const Case& c : cases)
    {
        UIMeshDesc desc = OneButton();
        desc.m_nodes[0].m_clips = AllButtonClips(c.selectedOver);
        // A fresh tree for each row, because the set of clips is fixed when the tree is built and
        // differs between rows.
        Tree tree(desc);
        C3DUIButton* button = tree.Button("Btn");
        CMeshInstance* node = tree.Node("BtnNode");
        EXPECT_EQ(button->m_hasSelectedOverClips, c.selectedOver);
        button->ChangeState(c.from, false);
        tree.Advance(1.0f);
        button->SetState(c.to);
        EXPECT_EQ(PrimaryClip(node), c.transition ? c.transition : c.idle) << c.from << " -> " << c.to;
        // Two steps are needed: the first runs past the transition and lets the idle clip take
        // over, the second carries that idle clip on to its pose.
        tree.Advance(0.3f);
        tree.Advance(1.0f);
        EXPECT_EQ(PrimaryClip(node), c.idle) << c.from << " -> " << c.to;
        EXPECT_NEAR(tree.PoseX(node), ClipStep(c.idle), 1e-4f) << c.from << " -> " << c.to;
        // This holds for the row 7 to 0 too: with clips, a hidden button's node keeps its flag
        // clear and "Hidden_idle" does the hiding.
        EXPECT_FALSE(node->m_hidden) << "clips hide the node, not the button";
    }
}

TEST_F(ButtonTest, WithoutEffectsClipsJumpToTheirEndPoses)
{
    Tree tree(OneButton());
    C3DUIButton* button = tree.Button("Btn");
    CMeshInstance* node = tree.Node("BtnNode");
    Cues(button);
    // Without effects the idle clip is primary at once and nothing is left pending, though
    // "Normal_Selected" style transitions would otherwise come first. The previous state is still
    // recorded.
    button->ChangeState(UI_STATE_SELECTED, false);
    EXPECT_TRUE(sound.calls.empty());
    EXPECT_EQ(button->m_pendingIdleClip, nullptr);
    EXPECT_EQ(PrimaryClip(node), "Selected_idle");
    EXPECT_EQ(button->m_previousState, UI_STATE_NORMAL);
    button->ChangeState(UI_STATE_SELECTED, true);
    EXPECT_TRUE(sound.calls.empty()) << "no change, nothing happens";
}

TEST_F(ButtonTest, AButtonWithoutClipsHidesItsNodeInStateZero)
{
    Tree tree(OneButton("type=button, ID=Btn", false));
    C3DUIButton* button = tree.Button("Btn");
    CMeshInstance* node = tree.Node("BtnNode");
    // With no clip to do the hiding, the flags on the node and the button carry it, and leaving
    // state 0 for a disabled state must clear both again.
    button->SetState(UI_STATE_HIDDEN);
    EXPECT_TRUE(node->m_hidden);
    EXPECT_TRUE(button->m_hidden);
    button->SetState(UI_STATE_DISABLED);
    EXPECT_FALSE(node->m_hidden);
    EXPECT_FALSE(button->m_hidden);
    // The pending idle clip of a button without clips clears on the next update.
    tree.Advance(0.0f);
    EXPECT_EQ(button->m_pendingIdleClip, nullptr);
}

TEST_F(ButtonTest, SetSelectedKeepsThePointerOver)
{
    Tree tree(OneButton());
    C3DUIButton* button = tree.Button("Btn");
    struct Case
    {
        int32_t state;
        bool flag;
        int32_t expected;
    };
    // The fake mouse sits at (0, 0), away from the button.
    const Case cases[] = {{1, true, 5}, {2, true, 6}, {6, false, 2}, {5, false, 1}, {3, true, 5},
                          {4, false, 1}, {7, true, 5}, {0, false, 1}, {8, true, 5}};
    for (const Case& c : cases)
    {
        button->ChangeState(c.state, false);
        button->SetSelected(c.flag);
        EXPECT_EQ(button->m_state, c.expected) << c.state << " " << c.flag;
    }
}

TEST_F(ButtonTest, ByNameSettersResolveThroughTheCueLookup)
{
    Tree tree(OneButton());
    C3DUIButton* button = tree.Button("Btn");
    EXPECT_TRUE(button->SetSelectSoundByName("select", true));
    EXPECT_EQ(button->m_selectCue, sound.FindCue("select"));
    // The flag is the caller's argument: the name "select" does not begin with "loop", so the
    // sound manager itself would report a cue that does not loop.
    EXPECT_TRUE(button->m_selectCueLoops);
    EXPECT_TRUE(button->SetOverSoundByName("loop_over", false));
    EXPECT_EQ(button->m_overCue, MakeCueId(0, 4));
    // A failed lookup does more than return false. It also clears the cue set two lines earlier to
    // -1, so the old sound cannot play on. A null name counts as a failed lookup.
    EXPECT_FALSE(button->SetOverSoundByName("nothing", false));
    EXPECT_EQ(button->m_overCue, -1);
    EXPECT_FALSE(button->SetOutSoundByName(nullptr));
    EXPECT_EQ(button->m_outCue, -1);
    EXPECT_FALSE(button->SetDeselectSoundByName("missing"));
    EXPECT_EQ(button->m_deselectCue, -1);
}

TEST_F(ButtonTest, DestructionStopsLoopingSounds)
{
    int32_t handle = -1;
    {
        // The inner scope destroys the tree while the sound manager is still alive. The handle is
        // declared outside because the button is gone when it is checked.
        Tree tree(OneButton());
        C3DUIButton* button = tree.Button("Btn");
        button->SetSelectSound(sound.FindCue("loop_select"), true);
        button->SetState(UI_STATE_SELECTED);
        handle = button->m_selectSound;
        ASSERT_NE(handle, -1);
        ASSERT_TRUE(sound.IsSoundPlaying(handle));
    }
    EXPECT_FALSE(sound.IsSoundPlaying(handle));
    EXPECT_EQ(sound.calls.back(), "stop " + std::to_string(handle));
}

TEST_F(ButtonTest, TheParentElementFollowsWithItsClip)
{
    UIMeshDesc desc;
    UIMeshNode panel;
    panel.m_name = "PanelNode";
    panel.m_position = C3DVector(0, 0, 3);
    panel.m_texts = {"type=button group, ID=Panel, opaque"};
    // The clip starts and ends at x 0.5, so the node stands there for the clip's whole length,
    // clearly apart from its rest position at x 0.
    panel.m_clips = {UIMeshClip{"PanelGlow", C3DVector(0.5f, 0, 0), C3DVector(0.5f, 0, 0), 0.2f, 0}};
    desc.m_nodes.push_back(panel);
    desc.m_nodes.push_back(ButtonNode("BtnNode", "type=button, ID=Btn, ParentID=panel, ParentOver=PanelGlow, "
                                                 "ParentSelected=Missing",
                                      0, -3, "PanelNode"));
    Tree tree(desc);
    // The panel is opaque, so the button has to be fetched with the deep search. The text names
    // its parent "panel" while the ID is "Panel", so parents are matched without regard to case.
    auto* button = dynamic_cast<C3DUIButton*>(tree.m_root.FindElementDeep("Btn"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->m_parentClips[UI_CLIP_SET_OVER], "PanelGlow");
    CMeshInstance* panelNode = tree.Node("PanelNode");
    EXPECT_EQ(PrimaryClip(panelNode), "");
    // "ParentSelected" names a clip the panel does not have. The button must still change state,
    // and the panel must stay without a clip until the over state asks for "PanelGlow".
    button->SetState(UI_STATE_SELECTED);
    EXPECT_EQ(PrimaryClip(panelNode), "") << "an unknown parent clip plays nothing";
    button->SetState(UI_STATE_OVER);
    EXPECT_EQ(PrimaryClip(panelNode), "PanelGlow");
    tree.Advance(1.0f);
    EXPECT_NEAR(tree.PoseX(panelNode), 0.5f, 1e-4f);
}

// A group with buttons A and B side by side.
UIMeshDesc GroupDesc(const char* style, const char* aState = "")
{
    UIMeshDesc desc;
    UIMeshNode group;
    group.m_name = "GroupNode";
    group.m_texts = {std::string("type=button group, ID=Group, style=") + style};
    // The group's own box is small and lies near height 5, far from the buttons at height 0, so a
    // pointer on a button does not also hit the group's mesh.
    group.m_box = CBox(C3DVector(-0.1f, -0.1f, 4.9f), C3DVector(0.1f, 0.1f, 5.1f));
    desc.m_nodes.push_back(group);
    // A comes before B in the list, which gives them the indices 0 and 1 that the tests compare
    // with m_lastIndex.
    desc.m_nodes.push_back(ButtonNode("ANode", std::string("type=button, ID=A, ") + aState, 2, 0, "GroupNode"));
    desc.m_nodes.push_back(ButtonNode("BNode", "type=button, ID=B", -2, 0, "GroupNode"));
    return desc;
}

class ButtonGroupTest : public ButtonTest
{
protected:
    // The events go to the group and not to a button, so the group can pass them on and then apply
    // its selection rule. The leading move also tells the previously clicked button that the
    // pointer has left it.
    void Click(C3DUIElement* group, Pixel at)
    {
        Pointer(group, RAW_MOUSE_MOVE, true, false, at);
        Pointer(group, RAW_MOUSE_LEFT_DOWN, true, true, at);
        Pointer(group, UI_POINTER_LEFT_UP, true, false, at);
    }
    // The cue names end in the button's ID, so the sound log shows which button changed and in
    // what order. Call it after the tree is built; the initial selection then stays silent.
    void GroupCues(Tree& tree)
    {
        for (const char* id : {"A", "B"})
        {
            C3DUIButton* button = tree.Button(id);
            EXPECT_TRUE(button->SetSelectSoundByName((std::string("sel") + id).c_str(), false));
            EXPECT_TRUE(button->SetDeselectSoundByName((std::string("desel") + id).c_str()));
        }
    }
};

TEST_F(ButtonGroupTest, RadioKeepsExactlyOneAndTheNewlySelectedWins)
{
    Tree tree(GroupDesc("Radio", "state=selected"));
    auto* group = dynamic_cast<C3DUIButtonGroup*>(tree.m_root.FindElement("Group"));
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->m_keepOne);
    EXPECT_TRUE(group->m_atMostOne);
    EXPECT_EQ(group->m_lastIndex, 0);
    EXPECT_EQ(group->GetSelectedButtonID(), "A");
    GroupCues(tree);
    C3DUIButton* a = tree.Button("A");
    C3DUIButton* b = tree.Button("B");

    // B lies at x -2. It is selected first and A is deselected afterwards, as the order of the two
    // cues shows, so the group is never without a selection in between.
    Click(group, PixelOf(-2, 0));
    EXPECT_EQ(b->m_state, UI_STATE_SELECTED_OVER);
    EXPECT_EQ(a->m_state, UI_STATE_NORMAL);
    EXPECT_EQ(group->m_lastIndex, 1);
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"play selB", "play deselA"}));
    std::vector<std::string> ids;
    tree.m_root.GetSelectedIDs(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"B"})) << "a transparent group shows its buttons";

    // Clicking B again deselects it, and the group selects it again.
    sound.calls.clear();
    Click(group, PixelOf(-2, 0));
    // The release first deselects B, then the group selects it again. It ends in plain selected,
    // not selected over, even though the pointer is still on it.
    EXPECT_EQ(b->m_state, UI_STATE_SELECTED);
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"play deselB", "play selB"}));
    group->Update(0.0f);
    EXPECT_EQ(group->m_lastID, "B");
}

TEST_F(ButtonGroupTest, SingleAllowsNoneAndAtMostOne)
{
    Tree tree(GroupDesc("SINGLE"));
    auto* group = dynamic_cast<C3DUIButtonGroup*>(tree.m_root.FindElement("Group"));
    EXPECT_FALSE(group->m_keepOne);
    EXPECT_TRUE(group->m_atMostOne);
    EXPECT_EQ(group->m_lastIndex, -1);
    C3DUIButton* a = tree.Button("A");
    C3DUIButton* b = tree.Button("B");
    Click(group, PixelOf(2, 0));
    EXPECT_EQ(a->m_state, UI_STATE_SELECTED_OVER);
    Click(group, PixelOf(-2, 0));
    EXPECT_EQ(b->m_state, UI_STATE_SELECTED_OVER);
    EXPECT_EQ(a->m_state, UI_STATE_NORMAL);
    // A second click on B leaves nothing selected, which this style accepts; the radio test above
    // gets its button back at the same point.
    Click(group, PixelOf(-2, 0));
    EXPECT_EQ(b->m_state, UI_STATE_OVER);
    std::vector<std::string> ids;
    tree.m_root.GetSelectedIDs(ids);
    EXPECT_TRUE(ids.empty());

    // Without a style nothing is enforced.
    Tree free(GroupDesc("checkbox"));
    auto* loose = dynamic_cast<C3DUIButtonGroup*>(free.m_root.FindElement("Group"));
    free.Button("A")->SetState(UI_STATE_SELECTED);
    free.Button("B")->SetState(UI_STATE_SELECTED);
    // The value -1 means that no index is being enforced, and both buttons keep their selection.
    EXPECT_EQ(loose->EnforceSelection(), -1);
    EXPECT_TRUE(free.Button("A")->IsSelected());
}

TEST_F(ButtonGroupTest, EnforceSelectionLeavesTheEarliestOfSeveralNewOnes)
{
    UIMeshDesc desc = GroupDesc("single", "state=selected");
    // Indices follow the order of the nodes, not their place on screen: C gets 2 and D gets 3,
    // though C is at x -4 and D at x 4.
    desc.m_nodes.push_back(ButtonNode("CNode", "type=button, ID=C", -4, 0, "GroupNode"));
    desc.m_nodes.push_back(ButtonNode("DNode", "type=button, ID=D", 4, 0, "GroupNode"));
    Tree tree(desc);
    auto* group = dynamic_cast<C3DUIButtonGroup*>(tree.m_root.FindElement("Group"));
    ASSERT_EQ(group->m_lastIndex, 0);
    // Behind the group's back C and D become selected too: the rule keeps C (the first one after
    // the old selection) and deselects A (the old one) and D.
    tree.Button("C")->ChangeState(UI_STATE_SELECTED, false);
    tree.Button("D")->ChangeState(UI_STATE_SELECTED, false);
    // The old index is 0 and the newly selected ones are 2 and 3. The search goes on from the old
    // one and meets 2 first, so C stays.
    EXPECT_EQ(group->EnforceSelection(), 2);
    EXPECT_EQ(tree.Button("A")->m_state, UI_STATE_NORMAL);
    EXPECT_EQ(tree.Button("C")->m_state, UI_STATE_SELECTED);
    EXPECT_EQ(tree.Button("D")->m_state, UI_STATE_NORMAL);
    EXPECT_EQ(group->m_lastIndex, 2);
}

TEST_F(ButtonGroupTest, RadioUpdateSelectsTheLastIDAgain)
{
    Tree tree(GroupDesc("radio"));
    auto* group = dynamic_cast<C3DUIButtonGroup*>(tree.m_root.FindElement("Group"));
    GroupCues(tree);
    group->SelectButton("b", false);
    EXPECT_EQ(tree.Button("B")->m_state, UI_STATE_SELECTED);
    EXPECT_TRUE(sound.calls.empty());
    // The index is set by hand so that the next Update finds B selected and stores its ID. That ID
    // is what a later Update falls back on when the index is lost.
    group->m_lastIndex = 1;
    group->Update(0.0f);
    EXPECT_EQ(group->m_lastID, "B");

    // As after a rebuild: no last index, every button normal.
    group->SelectButton(nullptr, false);
    EXPECT_EQ(tree.Button("A")->m_state, UI_STATE_NORMAL);
    EXPECT_EQ(tree.Button("B")->m_state, UI_STATE_NORMAL);
    group->m_lastIndex = -1;
    group->Update(0.0f);
    EXPECT_EQ(tree.Button("B")->m_state, UI_STATE_SELECTED);
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"play selB"}));

    // A disabled child keeps the rule from firing.
    group->SelectButton("", false);
    tree.Button("A")->ChangeState(UI_STATE_DISABLED, false);
    sound.calls.clear();
    group->Update(0.0f);
    EXPECT_EQ(tree.Button("B")->m_state, UI_STATE_NORMAL);
    EXPECT_TRUE(sound.calls.empty());
}

// With nothing selected, a radio group selects its last button again only while every child is
// normal or under the pointer.
TEST_F(ButtonGroupTest, RadioReselectsOnlyWhenEveryChildIsNormalOrOver)
{
    for (int32_t state = UI_STATE_HIDDEN; state <= UI_STATE_ENTERED; ++state)
    {
        if (state == UI_STATE_SELECTED_PRESSED || state == UI_STATE_SELECTED || state == UI_STATE_SELECTED_OVER)
            continue; // a selected child leaves nothing to restore
        // Adds the state to any failure message in this round, since the checks below do not name
        // it.
        SCOPED_TRACE(state);
        Tree tree(GroupDesc("radio"));
        auto* group = dynamic_cast<C3DUIButtonGroup*>(tree.m_root.FindElement("Group"));
        ASSERT_NE(group, nullptr);
        group->SelectButton("B", false);
        group->m_lastIndex = 1;
        group->Update(0.0f);
        ASSERT_EQ(group->m_lastID, "B");
        // As after a rebuild: no selected index, every button normal but one.
        group->SelectButton(nullptr, false);
        group->m_lastIndex = -1;
        // A is given the state under test while B, the button to restore, stays normal. For a
        // pressed A the group must wait, as that click may still select A.
        tree.Button("A")->ChangeState(state, false);
        group->Update(0.0f);
        const bool idle = state == UI_STATE_NORMAL || state == UI_STATE_OVER;
        EXPECT_EQ(tree.Button("B")->m_state, idle ? UI_STATE_SELECTED : UI_STATE_NORMAL);
    }
}

TEST_F(ButtonGroupTest, AnOpaqueGroupHidesItsButtonsFromTheScreen)
{
    UIMeshDesc desc = GroupDesc("radio");
    // The attribute is added to the text of node 0, the group itself, before the tree is built
    // from it.
    desc.m_nodes[0].m_texts[0] += ", opaque";
    Tree tree(desc);
    auto* group = dynamic_cast<C3DUIButtonGroup*>(tree.m_root.FindElement("Group"));
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->m_transparent);
    // The root's search does not look into an opaque group, while the group's own search still
    // finds A. The second tree, without the attribute, shows that the root does find A otherwise.
    EXPECT_EQ(tree.m_root.FindElement("A"), nullptr);
    EXPECT_NE(group->FindElement("A"), nullptr);
    Tree open(GroupDesc("radio"));
    EXPECT_NE(open.m_root.FindElement("A"), nullptr);

    // An inactive group passes no input on.
    group->C3DUIElement::SetState(UI_STATE_DISABLED);
    Pointer(group, RAW_MOUSE_MOVE, true, false, PixelOf(2, 0));
    EXPECT_EQ(tree.Button("A")->m_state, UI_STATE_NORMAL);
}

} // namespace
