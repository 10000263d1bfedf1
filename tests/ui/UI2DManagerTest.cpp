// The 2-D elements and their manager: the state queries of the element slots, the ring of children
// in insertion order, the search for ids in a state that wraps once, and which events, commands and
// updates reach the children.
#include "app/InputEvent.h"
#include "ui/UIManager2D.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Records what reaches it.
class ProbeElement : public CUIElement
{
public:
    // A probe without a log stays silent, because Note and the destructor test the pointer first;
    // tests that only check states can leave it out.
    ProbeElement(int32_t id, std::vector<std::string>* log = nullptr) : m_log(log) { m_id = id; }
    // Logging from the destructor makes ownership and deletion order visible. The log therefore
    // has to outlive the element, so a test that passes one declares it before the manager.
    ~ProbeElement() override
    {
        if (m_log)
            m_log->push_back("deleted " + std::to_string(m_id));
    }
    void Draw(CDrawSurface&, int32_t x, int32_t y) override
    {
        Note("draw " + std::to_string(x) + "," + std::to_string(y));
    }
    void Update(float ms) override { Note("update " + std::to_string(int(ms))); }
    void HandleInput(CInputEvent& event) override { Note("input " + std::to_string(event.m_code)); }
    void HandleInputHook3(int32_t a, int32_t, int32_t) override { Note("hook3 " + std::to_string(a)); }
    void HandleInputHook2(int32_t a, int32_t) override { Note("hook2 " + std::to_string(a)); }

    void Note(const std::string& what)
    {
        if (m_log)
            m_log->push_back(std::to_string(m_id) + " " + what);
    }
    std::vector<std::string>* m_log;
};

TEST(UIElement2D, StateQueriesFollowTheStateTable)
{
    ProbeElement element(7);
    EXPECT_EQ(element.m_state, UI2D_STATE_NORMAL);
    EXPECT_FALSE(element.m_focused);
    // One row for each state value from 0 to 9 with the answers of the four queries. State 6, for
    // example, is selected, down and over at once, while 1, 4 and 9 answer no to all four.
    struct Row
    {
        int32_t state;
        bool inactive, selected, down, over;
    } rows[] = {
        {0, true, false, false, false},  {1, false, false, false, false}, {2, false, false, false, true},
        {3, false, false, true, false},  {4, false, false, false, false}, {5, false, true, true, false},
        {6, false, true, true, true},    {7, true, false, false, false},  {8, true, false, false, false},
        {9, false, false, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.state);
        element.SetState(row.state);
        EXPECT_EQ(element.IsInactive(), row.inactive);
        EXPECT_EQ(element.IsSelected(), row.selected);
        EXPECT_EQ(element.IsDown(), row.down);
        EXPECT_EQ(element.IsOver(), row.over);
        EXPECT_EQ(element.GetIDIfInState(row.state), 7);
        // A single element matches only its exact state: in state 5 it answers 7 when asked for 5
        // but -1 when asked for 6. The wider match, where 5 also accepts 6, belongs to the
        // manager's FindNextIDInState.
        EXPECT_EQ(element.GetIDIfInState(row.state + 1), -1);
    }
}

TEST(UIElement2D, VisibilitySelectionAndCommands)
{
    ProbeElement element(3);
    element.SetState(UI2D_STATE_OVER);
    element.SetVisible(true);
    EXPECT_EQ(element.m_state, UI2D_STATE_OVER) << "a shown element keeps its state";
    element.SetVisible(false);
    EXPECT_EQ(element.m_state, UI2D_STATE_HIDDEN);
    // Hiding overwrote the OVER state, so showing the element again gives NORMAL and not the state
    // it had before.
    element.SetVisible(true);
    EXPECT_EQ(element.m_state, UI2D_STATE_NORMAL);
    element.SetSelected(true);
    EXPECT_EQ(element.m_state, UI2D_STATE_SELECTED);
    element.SetSelected(false);
    EXPECT_EQ(element.m_state, UI2D_STATE_NORMAL);
    // A command carries a target id and a state. The element has id 3, so the command for 4
    // changes nothing and the same command for 3 is applied.
    element.HandleCommand(4, UI2D_STATE_DISABLED);
    EXPECT_EQ(element.m_state, UI2D_STATE_NORMAL) << "another id";
    element.HandleCommand(3, UI2D_STATE_DISABLED);
    EXPECT_EQ(element.m_state, UI2D_STATE_DISABLED);
}

TEST(UIManager2D, ChildrenFormARingInInsertionOrderAndAreOwned)
{
    std::vector<std::string> log;
    {
        // The inner block ends the manager's life before the last check, so that the deletions
        // made by its destructor are in the log by then.
        CUIManager manager;
        EXPECT_EQ(manager.m_state, UI2D_STATE_NORMAL);
        EXPECT_TRUE(manager.m_focused);
        auto* a = new ProbeElement(1, &log);
        auto* b = new ProbeElement(2, &log);
        auto* c = new ProbeElement(3, &log);
        manager.AddElement(a);
        EXPECT_EQ(a->m_next, a) << "one element is its own ring";
        manager.AddElement(b);
        manager.AddElement(c);
        // The repeated child and the null are both ignored: the count stays 3 and b keeps its
        // single place between a and c. A second link for b would break the ring.
        manager.AddElement(b); // already held
        manager.AddElement(nullptr);
        ASSERT_EQ(manager.GetCount(), 3);
        EXPECT_EQ(a->m_next, b);
        EXPECT_EQ(b->m_next, c);
        EXPECT_EQ(c->m_next, a);

        // The probes log only the offsets, so a surface without pixels is enough here.
        CDrawSurface surface(nullptr, 0, 0, 0, 0);
        manager.Draw(surface, 4, 5);
        manager.Update(250.0f);
        EXPECT_EQ(log, (std::vector<std::string>{"1 draw 4,5", "2 draw 4,5", "3 draw 4,5", "1 update 250",
                                                 "2 update 250", "3 update 250"}));
        log.clear();

        // Selection moves along the ring: from the last child to the first.
        c->SetState(UI2D_STATE_SELECTED_OVER);
        // The manager looks for the selected child, and SELECTED_OVER counts as selected. That
        // child, c, drops to NORMAL and its m_next, which is a, becomes SELECTED.
        manager.SelectNext();
        EXPECT_EQ(c->m_state, UI2D_STATE_NORMAL);
        EXPECT_EQ(a->m_state, UI2D_STATE_SELECTED);
        // Called on an element, the same step starts from that element itself and needs no search
        // by the manager.
        a->SelectNext();
        EXPECT_EQ(a->m_state, UI2D_STATE_NORMAL);
        EXPECT_EQ(b->m_state, UI2D_STATE_SELECTED);

        manager.DeleteAll();
        EXPECT_EQ(manager.GetCount(), 0);
        EXPECT_EQ(log, (std::vector<std::string>{"deleted 1", "deleted 2", "deleted 3"}));
        log.clear();
        // The manager can be filled again after DeleteAll. Nothing is logged for this child until
        // the block ends.
        manager.AddElement(new ProbeElement(9, &log));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"deleted 9"})) << "the manager deletes what it holds";
}

TEST(UIManager2D, FindNextIDInStateReturnsEveryMatchInTurnAndWrapsOnce)
{
    CUIManager manager;
    ProbeElement* children[4];
    for (int32_t i = 0; i < 4; ++i)
    {
        children[i] = new ProbeElement(10 + i);
        manager.AddElement(children[i]);
    }
    children[0]->SetState(UI2D_STATE_SELECTED);
    children[1]->SetState(UI2D_STATE_NORMAL);
    children[2]->SetState(UI2D_STATE_SELECTED_OVER); // 5 also accepts 6
    children[3]->SetState(UI2D_STATE_SELECTED);
    // Child 11 is NORMAL and is skipped, so three matches come round in turn: 10, 12, 13, then 10
    // again. Seven calls run past the end of the list twice.
    const int32_t expected[] = {10, 12, 13, 10, 12, 13, 10};
    for (int32_t id : expected)
        EXPECT_EQ(manager.FindNextIDInState(UI2D_STATE_SELECTED), id);
    // The search resumes one past the last match. The seventh call found id 10 at index 0, which
    // leaves 1.
    EXPECT_EQ(manager.m_searchIndex, 1);

    // Only the slot's own state for the others; no match leaves -1 and starts over.
    EXPECT_EQ(manager.GetIDIfInState(UI2D_STATE_SELECTED_OVER), 12);
    // Only the child at index 2 is in this state. The second search starts behind it at index 3,
    // runs off the end and comes back to it from index 0.
    EXPECT_EQ(manager.GetIDIfInState(UI2D_STATE_SELECTED_OVER), 12) << "wrapped once to find it again";
    EXPECT_EQ(manager.GetIDIfInState(UI2D_STATE_DISABLED), -1);
    EXPECT_EQ(manager.m_searchIndex, 0);

    // With no children there is nothing to wrap around, and the search has to end with -1 instead
    // of looping.
    CUIManager empty;
    EXPECT_EQ(empty.FindNextIDInState(UI2D_STATE_SELECTED), -1);
}

TEST(UIManager2D, PointerEventsReachEveryChildOthersOnlyWhileFocused)
{
    std::vector<std::string> log;
    CUIManager manager;
    manager.AddElement(new ProbeElement(1, &log));
    manager.AddElement(new ProbeElement(2, &log));
    // Each call sends a fresh event with only its code set, so nothing done to one event carries
    // over to the next.
    const auto send = [&](int32_t code)
    {
        CInputEvent event;
        event.m_code = code;
        manager.HandleInput(event);
    };
    const int32_t drag = UI2D_CODE_DRAG, move = UI2D_CODE_MOVE, down = UI2D_CODE_LEFT_DOWN, key = 0;

    send(key);
    send(down);
    // Two events reach two children each, which makes four lines.
    EXPECT_EQ(log.size(), 4u) << "focused: everything";
    log.clear();

    manager.SetFocused(false); // goes to the children; the manager keeps its own focus word
    // SetFocused passed the value to the children only, so the manager's own word is cleared by
    // hand. It is this word that decides what HandleInput lets through.
    manager.m_focused = false;
    send(key);
    send(down);
    send(drag);
    send(move);
    // Of the four events only drag and move pass without focus. The press is dropped like the key,
    // although it comes from the mouse too.
    EXPECT_EQ(log, (std::vector<std::string>{"1 input " + std::to_string(drag), "2 input " + std::to_string(drag),
                                             "1 input " + std::to_string(move), "2 input " + std::to_string(move)}));
    log.clear();
    manager.HandleInputHook3(5, 0, 0);
    manager.HandleInputHook2(6, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"1 hook3 5", "2 hook3 5"})) << "the second hook needs focus";
    log.clear();

    // Focus is given back first, so that the input switch alone can be what holds the events back
    // below.
    manager.m_focused = true;
    manager.SetInputDisabled(true);
    EXPECT_FALSE(manager.m_inputEnabled);
    // Drag passed without focus above, but the input switch stops it as well, and the third hook
    // with it.
    send(drag);
    send(key);
    manager.HandleInputHook3(5, 0, 0);
    manager.HandleInputHook2(6, 0);
    EXPECT_TRUE(log.empty()) << "nothing while input is disabled";
    manager.SetInputDisabled(false);
    manager.HandleInputHook2(6, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"1 hook2 6", "2 hook2 6"}));
}

TEST(UIManager2D, FocusCommandsAndStateResetsGoToTheChildren)
{
    CUIManager manager;
    auto* a = new ProbeElement(1);
    auto* b = new ProbeElement(2);
    auto* c = new ProbeElement(3);
    auto* d = new ProbeElement(4);
    for (CUIElement* e : {static_cast<CUIElement*>(a), static_cast<CUIElement*>(b), static_cast<CUIElement*>(c),
                          static_cast<CUIElement*>(d)})
        manager.AddElement(e);
    manager.SetFocused(true);
    EXPECT_TRUE(a->m_focused && b->m_focused && c->m_focused && d->m_focused);

    manager.HandleCommand(2, UI2D_STATE_SELECTED);
    EXPECT_EQ(b->m_state, UI2D_STATE_SELECTED);
    // The children keep the focus they were given above. Clearing the manager's own word is enough
    // to stop the command for c.
    manager.m_focused = false;
    manager.HandleCommand(3, UI2D_STATE_SELECTED);
    EXPECT_EQ(c->m_state, UI2D_STATE_NORMAL) << "commands pass only while the manager is focused";

    a->SetState(UI2D_STATE_HIDDEN);
    c->SetState(UI2D_STATE_DISABLED);
    d->SetState(UI2D_STATE_DISABLED_OVER);
    // The reset leaves HIDDEN and DISABLED alone and returns the other states tried here to
    // NORMAL, DISABLED_OVER included. A disabled child under the pointer is therefore enabled by
    // it.
    manager.ResetChildStates();
    EXPECT_EQ(a->m_state, UI2D_STATE_HIDDEN);
    EXPECT_EQ(b->m_state, UI2D_STATE_NORMAL);
    EXPECT_EQ(c->m_state, UI2D_STATE_DISABLED);
    EXPECT_EQ(d->m_state, UI2D_STATE_NORMAL);
}

} // namespace
