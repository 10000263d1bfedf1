// Scroll bars and scroll list boxes: snapping to stop points and posing the knob through its clip,
// the track taken from the clip, dragging with the snap back far off the track, paging while a press
// is held, the step buttons, the show rule, and list boxes scrolling their text field by items and by
// lines with the highlight node following the current line.
#include "TextFieldKit.h"

#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "anim/AnimationInfo.h"
#include "ui/UINode.h"

#include <cmath>
#include <limits>

using namespace fieldtest;
using namespace uitest;

namespace
{

// A bar along Y from -4 to 4 whose knob's clip runs it from one end to the other in one second; the
// buttons sit beyond the ends.
std::vector<UIMeshNode> BarNodes(const std::string& text, const std::string& parent = "",
                                 const char* name = "BarNode")
{
    // The result holds the bar first, then its knob and the two buttons, which name the bar as
    // parent. Child names are built from the bar's name ("VBar" gives "VBarKnob"), so several bars
    // can share one mesh without a clash.
    std::vector<UIMeshNode> nodes;
    UIMeshNode bar;
    bar.m_name = name;
    bar.m_parent = parent;
    bar.m_texts = {text};
    bar.m_box = CBox(C3DVector(-0.1f, -4.0f, -0.5f), C3DVector(0.1f, 4.0f, 0.5f));
    nodes.push_back(bar);
    UIMeshNode knob;
    knob.m_name = std::string(name) + "Knob";
    knob.m_parent = name;
    knob.m_texts = {"type=button, ID=Nub"};
    knob.m_box = CBox(C3DVector(-0.3f, -0.4f, -0.4f), C3DVector(0.3f, 0.4f, 0.4f));
    // Ping-pong timing reaches the last key at the clip's end (a clamped clip holds one frame short).
    knob.m_clips = {UIMeshClip{"SlideMe", C3DVector(0, -4, 0), C3DVector(0, 4, 0), 1.0f, WRAP_PING_PONG}};
    nodes.push_back(knob);
    UIMeshNode inc;
    inc.m_name = std::string(name) + "Inc";
    inc.m_parent = name;
    inc.m_position = C3DVector(0, 5, 0);
    inc.m_texts = {"type=button, ID=IncButton"};
    nodes.push_back(inc);
    // The copy keeps the parent of the other button; name, position and text must all be replaced,
    // or the two buttons would collide.
    UIMeshNode dec = inc;
    dec.m_name = std::string(name) + "Dec";
    dec.m_position = C3DVector(0, -5, 0);
    dec.m_texts = {"type=button, ID=DecButton"};
    nodes.push_back(dec);
    return nodes;
}

class ScrollBarTest : public FieldWorldTest
{
protected:
    // Each call builds a new tree and points m_tree at it, so KnobY and node lookups then refer to
    // the newest bar. The result is null if no element has the ID Bar or if it is of another type,
    // which is why callers assert on it first.
    C3DScrollBar* Bar(const std::string& text)
    {
        UIMeshDesc desc;
        LookFromFront(desc);
        for (UIMeshNode& node : BarNodes(text))
            desc.m_nodes.push_back(node);
        Tree& tree = MakeTree(desc);
        m_tree = &tree;
        return dynamic_cast<C3DScrollBar*>(tree.m_root.FindElementDeep("Bar"));
    }
    // The knob's world position along the track.
    float KnobY() { return m_tree->Node("BarNodeKnob")->GetWorldXForm().m_position.y; }
    // Hands the event straight to the bar and bypasses the rest of the tree. A press code with its
    // sign flipped is the release of the same button.
    static void Send(C3DScrollBar* bar, int32_t code, Pixel at)
    {
        CInputEvent event = PointerEvent(code, at);
        bar->HandleInput(event);
    }

    // The tree built last by Bar or List; null until one of them has run. A test that calls
    // MakeTree itself leaves this on the earlier tree.
    Tree* m_tree = nullptr;
};

TEST_F(ScrollBarTest, InitAndTheTrackFromTheKnobClip)
{
    C3DScrollBar* bar = Bar("type=scroll_bar, ID=Bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_STREQ(bar->GetTypeName(), "Scroll Bar");
    EXPECT_EQ(bar->m_stopPoints, -1);
    EXPECT_FLOAT_EQ(bar->m_step, 0.1f);
    EXPECT_TRUE(bar->m_trackDrags);
    EXPECT_EQ(bar->m_pageLines, 1);
    // The ends equal the first and last key of the knob's clip, -4 and 4 along Y.
    EXPECT_NEAR(bar->m_trackStart.y, -4.0f, 1e-4f);
    EXPECT_NEAR(bar->m_trackEnd.y, 4.0f, 1e-4f);
    EXPECT_NEAR(KnobY(), -4.0f, 1e-4f) << "posed at position 0";

    struct Case
    {
        const char* text;
        float step;
        int32_t stops;
        bool trackDrags;
        int32_t pageLines;
    };
    // With stop points the step is one gap between stops: 5 stops leave 4 gaps, so 1 / 4 = 0.25.
    // One stop leaves no gap and counts as none (-1) with the default step 0.1, which also
    // replaces a negative step size. The mere presence of page_down_lines turns track dragging
    // off; its number only sets the page, and a missing or negative one gives 1.
    const Case cases[] = {
        {"type=scroll_bar, ID=Bar, step_size=0.25", 0.25f, -1, true, 1},
        {"type=scroll_bar, ID=Bar, step_size=-1", 0.1f, -1, true, 1},
        {"type=scroll_bar, ID=Bar, stop_points=5", 0.25f, 5, true, 1},
        {"type=scroll_bar, ID=Bar, stop_points=1", 0.1f, -1, true, 1},
        {"type=scroll_bar, ID=Bar, page_down_lines", 0.1f, -1, false, 1},
        {"type=scroll_bar, ID=Bar, page_down_lines=3", 0.1f, -1, false, 3},
        {"type=scroll_bar, ID=Bar, page_down_lines=-3", 0.1f, -1, false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        C3DScrollBar* b = Bar(c.text);
        ASSERT_NE(b, nullptr);
        EXPECT_FLOAT_EQ(b->m_step, c.step);
        EXPECT_EQ(b->m_stopPoints, c.stops);
        EXPECT_EQ(b->m_trackDrags, c.trackDrags);
        EXPECT_EQ(b->m_pageLines, c.pageLines);
    }
}

TEST_F(ScrollBarTest, StopPointsSnapThePositionAndPoseTheKnob)
{
    C3DScrollBar* bar = Bar("type=scroll_bar, ID=Bar, stop_points=5");
    ASSERT_NE(bar, nullptr);
    struct Case
    {
        float value, position;
        int32_t index;
    };
    // Five stops scale the position by 4 and round to the nearest index. 0.6 gives 2.4 and stop 2,
    // 0.63 gives 2.52 and stop 3. The pair 0.124 and 0.125 sits on either side of the half: 0.496
    // falls to 0 and 0.5 goes up to 1. Values outside 0 to 1 are clamped, and NaN becomes 0.
    const Case cases[] = {{0.6f, 0.5f, 2},  {0.63f, 0.75f, 3}, {-2.0f, 0.0f, 0},
                          {7.0f, 1.0f, 4},  {0.124f, 0.0f, 0}, {0.125f, 0.25f, 1},
                          {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        bar->SetPosition(c.value);
        EXPECT_FLOAT_EQ(bar->m_position, c.position);
        EXPECT_EQ(bar->GetStopIndex(), c.index);
        // The knob runs 8 units from -4, so position 0.75 puts it at Y = 2.
        EXPECT_NEAR(KnobY(), -4.0f + 8.0f * c.position, 1e-3f);
    }
    bar->SetStopIndex(3);
    EXPECT_FLOAT_EQ(bar->m_position, 0.75f);
    // Fewer stops keep the index on the new scale (here beyond its end).
    bar->SetStopPoints(3);
    // Index 3 survives the change. With three stops the step is 0.5, so index 3 would be 1.5,
    // which is clamped to 1.
    EXPECT_EQ(bar->m_stopPoints, 3);
    EXPECT_FLOAT_EQ(bar->m_step, 0.5f);
    EXPECT_FLOAT_EQ(bar->m_position, 1.0f);
    // A count of 0 makes the bar continuous again and restores the default step; the index then
    // reads 0 although the position is still 1.
    bar->SetStopPoints(0);
    EXPECT_EQ(bar->m_stopPoints, -1);
    EXPECT_FLOAT_EQ(bar->m_step, 0.1f);
    EXPECT_EQ(bar->GetStopIndex(), 0);
    bar->SetStopIndex(1);
    EXPECT_FLOAT_EQ(bar->m_position, 1.0f) << "a continuous bar has no stops to go to";
    bar->SetPosition(0.33f);
    EXPECT_FLOAT_EQ(bar->m_position, 0.33f);
    // A NaN position reads as stop 0.
    bar->m_stopPoints = 5;
    // The field is written directly because SetPosition would turn the NaN into 0 before
    // GetStopIndex could see it.
    bar->m_position = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(bar->GetStopIndex(), 0);
}

TEST_F(ScrollBarTest, DraggingFarOffTheTrackSnapsBackAndResumes)
{
    C3DScrollBar* bar = Bar("type=scroll_bar, ID=Bar");
    ASSERT_NE(bar, nullptr);
    bar->SetPosition(0.5f);
    // The track runs on screen from x 240 to 560 at y 300; the knob is at its middle.
    EXPECT_NEAR(bar->ProjectOnTrack(480, 300, nullptr), 0.75f, 1e-4f);
    // The press lands on the knob, which position 0.5 has put at the middle. It records 0.5 as the
    // place to return to when the pointer strays too far.
    Send(bar, RAW_MOUSE_LEFT_DOWN, FrontPixel(0.0f, 0.0f));
    ASSERT_TRUE(bar->m_held);
    EXPECT_EQ(bar->m_pressMode, SCROLL_PRESS_DRAG);
    EXPECT_FLOAT_EQ(bar->m_dragStartPosition, 0.5f);
    // Pixel 480 is 240 of the track's 320 pixels from its start, hence 0.75.
    bar->ApplyDrag(480, 300, 0.03f);
    EXPECT_NEAR(bar->m_position, 0.75f, 1e-4f);
    // 800 / 6 pixels is the limit.
    bar->ApplyDrag(480, 300 + 140, 0.03f);
    // 140 pixels off the track is beyond the limit of about 133, so the knob returns to the
    // position it had at the press, not to the last dragged one. The drag itself stays alive.
    EXPECT_FLOAT_EQ(bar->m_position, 0.5f);
    EXPECT_NEAR(KnobY(), 0.0f, 1e-3f);
    // 130 pixels is within the limit, so following resumes at once: (320 - 240) / 320 = 0.25.
    bar->ApplyDrag(320, 300 + 130, 0.03f);
    EXPECT_NEAR(bar->m_position, 0.25f, 1e-4f);
    // While held no other event goes anywhere; the release applies the drag once more.
    Send(bar, RAW_MOUSE_MOVE, Pixel{560, 300});
    EXPECT_NEAR(bar->m_position, 0.25f, 1e-4f);
    // The release still moves the knob. Pixel 600 lies past the track's end, (600 - 240) / 320 =
    // 1.125, and is clamped to 1.
    Send(bar, -RAW_MOUSE_LEFT_DOWN, Pixel{600, 300});
    EXPECT_FALSE(bar->m_held);
    EXPECT_FLOAT_EQ(bar->m_position, 1.0f);
    EXPECT_NEAR(KnobY(), 4.0f, 1e-3f);
}

TEST_F(ScrollBarTest, TrackPressesDragWhenTrackDragsIsSet)
{
    C3DScrollBar* bar = Bar("type=scroll_bar, ID=Bar, stop_points=5");
    ASSERT_NE(bar, nullptr);
    // The press is on the bar at Y = 2, well away from the knob at -4. With m_trackDrags set this
    // starts a drag, where a paging bar would page.
    Send(bar, RAW_MOUSE_LEFT_DOWN, FrontPixel(2.0f, 0.0f));
    ASSERT_TRUE(bar->m_held);
    EXPECT_EQ(bar->m_pressMode, SCROLL_PRESS_DRAG);
    EXPECT_FLOAT_EQ(bar->m_position, 0.0f) << "nothing moves at the press";
    bar->ApplyDrag(FrontPixel(2.0f, 0.0f).x, 300, 0.03f);
    // Y = 2 is 6 of 8 units along the track, so the position is 0.75, which is also stop 3 of the
    // five.
    EXPECT_FLOAT_EQ(bar->m_position, 0.75f);
    Send(bar, -RAW_MOUSE_LEFT_DOWN, FrontPixel(2.0f, 0.0f));
    // Off the bar a press goes to the children and holds nothing.
    Send(bar, RAW_MOUSE_LEFT_DOWN, FrontPixel(0.0f, 3.0f));
    EXPECT_FALSE(bar->m_held);
}

TEST_F(ScrollBarTest, HoldingAPressOnTheTrackPagesUntilTheKnobPassesThePointer)
{
    C3DScrollBar* bar = Bar("type=scroll_bar, ID=Bar, page_down_lines=1, step_size=0.1");
    ASSERT_NE(bar, nullptr);
    const Pixel at = FrontPixel(3.0f, 0.0f); // t = 0.875
    Send(bar, RAW_MOUSE_LEFT_DOWN, at);
    ASSERT_TRUE(bar->m_held);
    // The pointer's 0.875 lies beyond the knob's 0, so the direction is up. It is fixed by the
    // press, and the first page is applied without waiting.
    EXPECT_EQ(bar->m_pressMode, SCROLL_PRESS_PAGE_UP);
    EXPECT_NEAR(bar->m_position, 0.1f, 1e-5f) << "one page at the press";
    struct Tick
    {
        float seconds;
        float position;
    };
    // Nothing for 0.3 s, then a page every 0.06 s.
    const Tick ticks[] = {{0.125f, 0.1f}, {0.125f, 0.1f}, {0.0625f, 0.2f}, {0.03125f, 0.2f}, {0.03125f, 0.3f},
                          {0.0625f, 0.4f}, {0.0625f, 0.5f}, {0.0625f, 0.6f},  {0.0625f, 0.7f},  {0.0625f, 0.8f},
                          // The knob passes the pointer and stops.
                          {0.0625f, 0.9f}, {0.0625f, 0.9f}, {0.5f, 0.9f}};
    for (const Tick& tick : ticks)
    {
        bar->ApplyDrag(at.x, at.y, tick.seconds);
        EXPECT_NEAR(bar->m_position, tick.position, 1e-5f);
    }
    Send(bar, -RAW_MOUSE_LEFT_DOWN, at);
    EXPECT_FALSE(bar->m_held);

    // Downward, with the pointer leaving the bar part way: no paging off the bar.
    const Pixel below = FrontPixel(-3.0f, 0.0f); // t = 0.125
    Send(bar, RAW_MOUSE_LEFT_DOWN, below);
    // The knob at 0.9 is beyond the pointer's 0.125, so this press pages the other way, again with
    // one page at once.
    EXPECT_EQ(bar->m_pressMode, SCROLL_PRESS_PAGE_DOWN);
    EXPECT_NEAR(bar->m_position, 0.8f, 1e-5f);
    // A single tick longer than the 0.3 s delay gives just one page.
    bar->ApplyDrag(below.x, below.y, 0.3125f);
    EXPECT_NEAR(bar->m_position, 0.7f, 1e-5f);
    bar->ApplyDrag(below.x, below.y + 60, 0.0625f);
    EXPECT_NEAR(bar->m_position, 0.7f, 1e-5f) << "the pointer is off the bar";
    // No time passes in this call, yet it pages: the 0.0625 s spent off the bar were counted, so
    // the interval is already over when the pointer comes back.
    bar->ApplyDrag(below.x, below.y, 0.0f);
    EXPECT_NEAR(bar->m_position, 0.6f, 1e-5f);
}

TEST_F(ScrollBarTest, StepButtonsMoveOneStepPerClick)
{
    C3DScrollBar* bar = Bar("type=scroll_bar, ID=Bar, stop_points=5");
    ASSERT_NE(bar, nullptr);
    C3DUIElement* inc = bar->FindElement("IncButton");
    C3DUIElement* dec = bar->FindElement("DecButton");
    ASSERT_NE(inc, nullptr);
    ASSERT_NE(dec, nullptr);
    // A click is modelled by the button's selected flag. The bar polls it in Update, moves one
    // step and clears it, so the next Update without a new click leaves the position alone.
    inc->SetSelected(true);
    bar->Update(0.03f);
    EXPECT_FLOAT_EQ(bar->m_position, 0.25f);
    EXPECT_FALSE(inc->IsSelected());
    bar->Update(0.03f);
    EXPECT_FLOAT_EQ(bar->m_position, 0.25f);
    inc->SetSelected(true);
    bar->Update(0.03f);
    dec->SetSelected(true);
    bar->Update(0.03f);
    dec->SetSelected(true);
    bar->Update(0.03f);
    dec->SetSelected(true);
    bar->Update(0.03f);
    // From 0.25 the clicks lead to 0.5, 0.25 and 0; the last decrement finds the bar at its start
    // and stays there.
    EXPECT_FLOAT_EQ(bar->m_position, 0.0f);
}

TEST_F(ScrollBarTest, HidingGoesToTheChildrenHoverStaysWithTheBar)
{
    C3DScrollBar* bar = Bar("type=scroll_bar, ID=Bar");
    ASSERT_NE(bar, nullptr);
    C3DUIElement* knob = bar->FindElement("Nub");
    // Hiding reaches the children as well, and leaving the hidden state has to bring them back.
    // They return to normal, not to the bar's own hover or selected state, so the knob does not
    // light up with the bar.
    bar->SetState(UI_STATE_HIDDEN);
    EXPECT_EQ(knob->GetState(), UI_STATE_HIDDEN);
    EXPECT_FALSE(m_tree->Node("BarNode")->IsVisible());
    bar->SetState(UI_STATE_OVER);
    EXPECT_EQ(bar->GetState(), UI_STATE_OVER);
    EXPECT_EQ(knob->GetState(), UI_STATE_NORMAL);
    EXPECT_TRUE(m_tree->Node("BarNode")->IsVisible());
    bar->SetState(UI_STATE_SELECTED);
    EXPECT_EQ(knob->GetState(), UI_STATE_NORMAL);
}

TEST_F(ScrollBarTest, OnlyTheBarsOwnVisibleGeometryIsTrack)
{
    C3DScrollBar* bar = Bar("type=scroll_bar, ID=Bar");
    ASSERT_NE(bar, nullptr);
    // Y = 2 lies inside the bar's box, away from the knob.
    EXPECT_TRUE(bar->HitTest(FrontPixel(2.0f, 0.0f).x, 300));
    EXPECT_FALSE(bar->HitTest(FrontPixel(5.0f, 0.0f).x, 300)) << "the button is not track";
    // Z = 1 is above the box, which reaches up to 0.5.
    EXPECT_FALSE(bar->HitTest(FrontPixel(2.0f, 1.0f).x, FrontPixel(2.0f, 1.0f).y));

    // A hidden collision node never answers the bar's query.
    UIMeshDesc desc;
    LookFromFront(desc);
    std::vector<UIMeshNode> nodes = BarNodes("type=scroll_bar, ID=Hidden", "", "Other");
    UIMeshNode collision;
    // This child covers the same box as the bar itself. The pixel that hits the first bar gives no
    // hit here, so the bar's own box does not step in for the collision node either.
    collision.m_name = "JOINT_COLLISION_Track";
    collision.m_parent = "Other";
    collision.m_box = CBox(C3DVector(-0.1f, -4.0f, -0.5f), C3DVector(0.1f, 4.0f, 0.5f));
    nodes.push_back(collision);
    for (UIMeshNode& node : nodes)
        desc.m_nodes.push_back(node);
    Tree& tree = MakeTree(desc);
    auto* hidden = dynamic_cast<C3DScrollBar*>(tree.m_root.FindElementDeep("Hidden"));
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->HitTest(FrontPixel(2.0f, 0.0f).x, 300));
}

TEST_F(ScrollBarTest, WithoutACameraTheTrackCannotBeFound)
{
    C3DScrollBar* bar = Bar("type=scroll_bar, ID=Bar");
    ASSERT_NE(bar, nullptr);
    // Projecting a pixel needs the root's camera. Without one the answer is -1, which lies outside
    // the 0 to 1 range of real positions.
    m_tree->m_root.m_camera = nullptr;
    EXPECT_FLOAT_EQ(bar->ProjectOnTrack(400, 300, nullptr), -1.0f);
    bar->SetPosition(0.5f);
    // The held flag is set by hand in place of a press. Pixel 560 would be the track's end, yet
    // the drag must leave 0.5 alone and not take the -1 as a position to clamp to 0.
    bar->m_held = true;
    bar->ApplyDrag(560, 300, 0.1f);
    EXPECT_FLOAT_EQ(bar->m_position, 0.5f);
}

// ---------------------------------------------------------------------------------------------
// List boxes

class ScrollListBoxTest : public ScrollBarTest
{
protected:
    // Builds a list with a text field of four lines in a box 4 high, so one line is one unit, plus
    // a vertical bar, a horizontal bar and a highlight node. Passing false for withText leaves out
    // the field alone. Like Bar, it moves m_tree to the new tree and returns null on a wrong type.
    C3DScrollListBox* List(const std::string& text, bool withText = true)
    {
        UIMeshDesc desc;
        LookFromFront(desc);
        UIMeshNode list;
        list.m_name = "ListNode";
        list.m_texts = {text};
        list.m_box = CBox(C3DVector(-0.5f, -0.01f, -0.01f), C3DVector(-0.49f, 0.01f, 0.01f));
        desc.m_nodes.push_back(list);
        if (withText)
            desc.m_nodes.push_back(
                FieldNode("TextNode", "type=text_field, ID=Text, num_lines=4", FieldBox(8.0f, 4.0f), "ListNode"));
        for (UIMeshNode& node : BarNodes("type=scroll_bar, ID=VScroll", "ListNode", "VBar"))
        {
            // Only the bar node is shifted; its knob and buttons are children and move along with
            // it.
            if (node.m_name == "VBar")
                node.m_position = C3DVector(0.0f, 6.0f, 0.0f);
            desc.m_nodes.push_back(node);
        }
        // The type is written with a space here instead of an underscore and still has to give a
        // scroll bar, which the horizontal test relies on.
        for (UIMeshNode& node : BarNodes("type=scroll bar, ID=HScroll", "ListNode", "HBar"))
        {
            if (node.m_name == "HBar")
                node.m_position = C3DVector(0.0f, 0.0f, -6.0f);
            desc.m_nodes.push_back(node);
        }
        UIMeshNode highlight;
        highlight.m_name = "HighlightNode";
        highlight.m_parent = "ListNode";
        // Z = 1.5 is where the highlight belongs for the top row; each row further down lowers it
        // by 1.
        highlight.m_position = C3DVector(0.0f, 0.0f, 1.5f);
        highlight.m_texts = {"type=node, ID=Highlight"};
        desc.m_nodes.push_back(highlight);
        Tree& tree = MakeTree(desc);
        m_tree = &tree;
        return dynamic_cast<C3DScrollListBox*>(tree.m_root.FindElementDeep("List"));
    }
    static void Fill(C3DUITextField* text, int32_t lines)
    {
        // Breaks go between the items and not after the last one, so the count passed in is the
        // number of lines expected.
        std::string all;
        for (int32_t i = 0; i < lines; ++i)
            all += "item " + std::to_string(i) + (i + 1 < lines ? "\n" : "");
        text->AppendText(all.c_str(), true);
    }
    C3DScrollBar* VBar(C3DScrollListBox* list) { return dynamic_cast<C3DScrollBar*>(list->FindElement("VScroll")); }
    float HighlightZ() { return m_tree->Node("HighlightNode")->GetWorldXForm().m_position.z; }
};

TEST_F(ScrollListBoxTest, ChildrenAreTakenByTheirIDs)
{
    C3DScrollListBox* list = List("type=scroll_list_box, ID=List, scroll_snap");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->GetTypeName(), "Scroll List Box");
    ASSERT_NE(list->GetTextElement(), nullptr);
    EXPECT_EQ(list->GetTextElement()->GetID(), "Text");
    auto* text = dynamic_cast<C3DUITextField*>(list->GetTextElement());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->m_growable);
    C3DScrollBar* bar = VBar(list);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->m_trackDrags) << "snap copied into the bar";
    // A list's vertical bar starts at its end, unlike a bar on its own, which starts at 0.
    EXPECT_FLOAT_EQ(bar->m_position, 1.0f);
    // A page is the field's visible height, num_lines=4.
    EXPECT_EQ(bar->m_pageLines, 4);
    EXPECT_GE(list->m_highlightIndex, 0);
    EXPECT_EQ(list->GetCurrentLine(), 0);
}

TEST_F(ScrollListBoxTest, ItemScrollBringsTheCurrentLineIntoView)
{
    C3DScrollListBox* list = List("type=scroll_list_box, ID=List, item_scroll");
    ASSERT_NE(list, nullptr);
    auto* text = dynamic_cast<C3DUITextField*>(list->GetTextElement());
    ASSERT_NE(text, nullptr);
    Fill(text, 10);
    EXPECT_EQ(text->GetLineCount(), 10) << "growable";
    list->ScrollToLine(7);
    EXPECT_EQ(list->GetCurrentLine(), 7);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), -4.0f) << "lines 4 to 7 shown";
    C3DScrollBar* bar = VBar(list);
    EXPECT_EQ(bar->m_stopPoints, 10);
    EXPECT_FLOAT_EQ(bar->m_position, 7.0f / 9.0f);
    // The highlight sits on row 3 of the window, three lines below the top.
    EXPECT_TRUE(m_tree->Node("HighlightNode")->IsVisible());
    EXPECT_NEAR(HighlightZ(), 1.5f - 3.0f, 1e-4f);
    // Stable over updates.
    list->Update(0.03f);
    EXPECT_EQ(list->GetCurrentLine(), 7);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), -4.0f);

    // Above the window: the line becomes the top row.
    list->ScrollToLine(1);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), -1.0f);
    EXPECT_FLOAT_EQ(bar->m_position, 1.0f / 9.0f);
    EXPECT_NEAR(HighlightZ(), 1.5f, 1e-4f);

    // The bar picks lines.
    bar->SetPosition(5.0f / 9.0f);
    list->Update(0.03f);
    EXPECT_EQ(list->GetCurrentLine(), 5);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), -2.0f);

    // Lines outside the list are ignored.
    list->ScrollToLine(12);
    EXPECT_EQ(list->GetCurrentLine(), 5);
}

TEST_F(ScrollListBoxTest, LineScrollMapsTheBarToTheOffsetBothWays)
{
    C3DScrollListBox* list = List("type=scroll_list_box, ID=List");
    ASSERT_NE(list, nullptr);
    auto* text = dynamic_cast<C3DUITextField*>(list->GetTextElement());
    C3DScrollBar* bar = VBar(list);
    ASSERT_TRUE(text && bar);
    Fill(text, 10);
    list->Update(0.03f);
    // Line scrolling has one stop per possible top line: with 4 of 10 lines visible these are 0 to
    // 6, seven in all. Offset and position are tied by offset = -6 * position, so 0.5 gives -3.
    EXPECT_EQ(bar->m_stopPoints, 7);
    // The bar starts at 1: the last lines are shown.
    bar->SetPosition(1.0f);
    list->Update(0.03f);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), -6.0f);
    bar->SetPosition(0.0f);
    list->Update(0.03f);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), 0.0f);
    bar->SetPosition(0.5f);
    list->Update(0.03f);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), -3.0f);
    // The current line below the window moves the bar, and the offset with it.
    text->SetCurrentLine(8);
    list->Update(0.03f);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), -5.0f);
    EXPECT_FLOAT_EQ(bar->m_position, 5.0f / 6.0f);
    // A second update without a change must not move anything: bar and offset already agree.
    list->Update(0.03f);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), -5.0f);
    // Above it too.
    text->SetCurrentLine(2);
    list->Update(0.03f);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), -2.0f);
    EXPECT_FLOAT_EQ(bar->m_position, 2.0f / 6.0f);
    // A current line scrolled out of the window by the bar hides the highlight.
    bar->SetPosition(1.0f);
    list->Update(0.03f);
    EXPECT_FLOAT_EQ(text->GetScrollOffset(), -6.0f);
    EXPECT_FALSE(m_tree->Node("HighlightNode")->IsVisible());
}

TEST_F(ScrollListBoxTest, WithoutATextChildNothingHappens)
{
    C3DScrollListBox* list = List("type=scroll_list_box, ID=List, item_scroll", false);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetTextElement(), nullptr);
    EXPECT_EQ(list->GetCurrentLine(), -1);
    C3DScrollBar* bar = VBar(list);
    ASSERT_NE(bar, nullptr);
    // Both values are taken before the calls, so the position checked at the end is the bar's
    // starting value and not the 0.3 set below.
    const float position = bar->m_position;
    const float highlightZ = HighlightZ();
    list->ScrollToLine(3);
    bar->SetPosition(0.3f);
    list->Update(0.03f);
    // The remembered position stays at -1, so the update did not take up the bar's 0.3.
    EXPECT_FLOAT_EQ(list->m_lastVerticalPosition, -1.0f);
    EXPECT_FLOAT_EQ(HighlightZ(), highlightZ);
    EXPECT_FLOAT_EQ(position, 1.0f);
}

TEST_F(ScrollListBoxTest, TheHorizontalBarScrollsTheText)
{
    C3DScrollListBox* list = List("type=scroll_list_box, ID=List, scroll_snap");
    ASSERT_NE(list, nullptr);
    auto* text = dynamic_cast<C3DUITextField*>(list->GetTextElement());
    auto* bar = dynamic_cast<C3DScrollBar*>(list->FindElement("HScroll"));
    ASSERT_TRUE(text && bar);
    EXPECT_TRUE(bar->m_trackDrags);
    EXPECT_FLOAT_EQ(list->m_lastHorizontalPosition, 0.0f);
    // 20 characters, 10 wide, in the box 8 wide: the bar's end shows the line's right end.
    text->AppendText("abcdefghijklmnopqrst", true);
    bar->SetPosition(1.0f);
    list->Update(0.03f);
    // The text gets the bar's position as a fraction, not as a distance. The hidden part is 10 - 8
    // = 2 wide, so at 1 the line's left edge has moved by 2.
    EXPECT_FLOAT_EQ(text->GetHorizontalScroll(), 1.0f);
    EXPECT_FLOAT_EQ(text->GetLineLeft(text->GetLineCount() - 1), -2.0f);
    bar->SetPosition(0.25f);
    CInputEvent event = PointerEvent(RAW_MOUSE_MOVE, Pixel{3, 3});
    // Handling an input event also carries the bar's position over to the text; no Update is
    // needed in between.
    list->HandleInput(event);
    EXPECT_FLOAT_EQ(text->GetHorizontalScroll(), 0.25f);
}

} // namespace
