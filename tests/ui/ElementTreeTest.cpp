// The element tree: what the factory makes of a mesh's property text, the lookups and selection
// queries the screens use, keyboard navigation and the pick ray.
#include "UITestTree.h"

#include "core/DebugSwitches.h"
#include "support/RecordingSoundMan.h"

#include <gtest/gtest.h>

#include <memory>

using namespace uitest;

namespace
{

// Lists the direct children in container order without entering nested containers, so a comparison
// checks which elements exist and their order at once.
std::vector<std::string> ChildIDs(const CBaseUIContainer& container)
{
    std::vector<std::string> ids;
    for (int32_t i = 0; i < container.GetElementCount(); ++i)
        ids.push_back(container.GetElementAt(i)->m_id);
    return ids;
}

// A radio group Menu (Play, Quit), an opaque group Panel (Inner), a node with several blocks, a
// node of unknown type and two buttons that share an ID.
UIMeshDesc FactoryDesc()
{
    // Node names differ from element IDs (PlayNode and Play), so a lookup that mixes the two up
    // fails. The last argument of ButtonNode names the parent node, which has to match the group's
    // m_name and not its ID.
    UIMeshDesc desc;
    UIMeshNode menu;
    menu.m_name = "MenuNode";
    menu.m_position = C3DVector(0, 0, 4);
    // The groups spell their type as button_group and BUTTON GROUP; both must be recognised.
    // Without the word opaque a group is transparent to lookups.
    menu.m_texts = {"type=button_group, ID=Menu"};
    desc.m_nodes.push_back(menu);
    desc.m_nodes.push_back(ButtonNode("PlayNode", "type=button, ID=Play", -2, 0, "MenuNode"));
    desc.m_nodes.push_back(ButtonNode("QuitNode", "type=Button, ID=Quit", 2, 0, "MenuNode"));
    UIMeshNode panel;
    panel.m_name = "PanelNode";
    panel.m_position = C3DVector(0, 0, -4);
    panel.m_texts = {"type=BUTTON GROUP, ID=Panel, opaque"};
    desc.m_nodes.push_back(panel);
    desc.m_nodes.push_back(ButtonNode("InnerNode", "type=button, ID=Inner", 0, 0, "PanelNode"));
    UIMeshNode multi;
    multi.m_name = "MultiNode";
    multi.m_position = C3DVector(0, 4, 0);
    multi.m_multiTextures = {"Face"};
    // The multi-texture counts as block 0, so these texts are blocks 1 to 4: NoType 1, Field 2,
    // Two 3, Three 4. Two is the node's one control, and Three is dropped because a node makes at
    // most one.
    multi.m_texts = {"ID=NoType", "type=text_field, ID=Field", "type=button, ID=Two", "type=button, ID=Three"};
    desc.m_nodes.push_back(multi);
    desc.m_nodes.push_back(ButtonNode("UfoNode", "type=spaceship, ID=Ufo", -4));
    // Two IDs that differ in case: lookups ignore case and match both, while the exact spelling in
    // a result tells which of them was found.
    desc.m_nodes.push_back(ButtonNode("TwinA", "type=button, ID=Twin", 6));
    desc.m_nodes.push_back(ButtonNode("TwinB", "type=button, ID=twin", -6));
    return desc;
}

TEST(ElementFactory, BuildsOneControlPerNodeInTreeOrder)
{
    // Six elements sit directly under the root. Play, Quit and Inner belong to their groups, Three
    // loses to Two, and the unknown type makes nothing.
    Tree tree(FactoryDesc());
    // The node with a text field block and button blocks: the button first, then the text field.
    EXPECT_EQ(ChildIDs(tree.m_root), (std::vector<std::string>{"Menu", "Panel", "Two", "Field", "Twin", "twin"}));
    EXPECT_STREQ(tree.m_root.GetElementAt(3)->GetTypeName(), "Text Field");
    // The lower-case name checks that lookups ignore case.
    auto* menu = dynamic_cast<C3DUIButtonGroup*>(tree.m_root.FindElement("menu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_STREQ(menu->GetTypeName(), "Button Group");
    EXPECT_EQ(ChildIDs(*menu), (std::vector<std::string>{"Play", "Quit"}));
    EXPECT_TRUE(menu->m_transparent);
    auto* panel = dynamic_cast<C3DUIButtonGroup*>(tree.m_root.FindElement("Panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->m_transparent);

    // Bindings: node, owner, containers up to the root.
    C3DUIElement* play = tree.m_root.FindElement("PLAY");
    ASSERT_NE(play, nullptr);
    EXPECT_STREQ(play->GetTypeName(), "Button");
    EXPECT_EQ(play->GetNode(), tree.Node("PlayNode"));
    EXPECT_EQ(play->GetCollisionNode(), tree.Node("PlayNode"));
    // The owner is the mesh carrier and the container is the enclosing group; they are separate
    // links and must not be swapped.
    EXPECT_EQ(play->GetOwner(), &tree.m_carrier);
    EXPECT_EQ(play->GetContainer(), menu);
    EXPECT_EQ(menu->GetParentContainer(), &tree.m_root);
    EXPECT_EQ(play->GetCamera(), &tree.m_camera);
    // From Menu, nested one level down, the manager is found as the root at the top of the
    // container chain.
    EXPECT_EQ(menu->GetRootManager(), &tree.m_root);
    EXPECT_EQ(tree.m_root.m_carriers, (std::vector<CUIMeshCarrier*>{&tree.m_carrier}));

    // The node with several blocks: the first control block wins; the multi-texture keeps index 0.
    int32_t block = -2;
    // block starts at -2, which no outcome here produces, so a call that forgot to write it would
    // be noticed. The result is a new element apart from the one already in the tree, and this
    // test has to delete it.
    C3DUIElement* control = tree.m_root.CreateControlForNode(&tree.m_carrier, tree.Node("MultiNode"), block);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(block, 3);
    EXPECT_EQ(control->m_id, "Two");
    delete control;
    EXPECT_EQ(tree.m_root.CreateControlForNode(&tree.m_carrier, tree.Node("UfoNode"), block), nullptr);
    // A node without a usable control block gives null and sets block to -1.
    EXPECT_EQ(block, -1);
    EXPECT_EQ(tree.m_root.CreateControlForNode(&tree.m_carrier, nullptr, block), nullptr);
    EXPECT_EQ(tree.m_root.FindElementDeep("Ufo"), nullptr) << "unknown types are ignored";
}

// "node" is a control: a node makes at most one, whichever control block comes first, and the
// elements of its other blocks follow it.
TEST(ElementFactory, ANodeBlockIsTheNodesOneControl)
{
    // These nodes have no multi-texture, so block numbers start at 0 with the first text. In the
    // last case the text field is block 0 and the node block 1: the control N comes first in the
    // root, F follows, and the later button is dropped.
    const struct
    {
        std::vector<std::string> blocks;
        int32_t controlBlock;
        const char* controlType;
        std::vector<std::string> ids; // what the root holds
    } cases[] = {
        {{"type=node, ID=N", "type=button, ID=B"}, 0, "Node", {"N"}},
        {{"type=node, ID=N1", "type=node, ID=N2"}, 0, "Node", {"N1"}},
        {{"type=button, ID=B", "type=node, ID=N"}, 0, "Button", {"B"}},
        {{"type=text_field, ID=F", "type=Node, ID=N", "type=button, ID=B"}, 1, "Node", {"N", "F"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.blocks.front() + " / " + c.blocks[1]);
        UIMeshDesc desc;
        UIMeshNode node;
        node.m_name = "Blocks";
        node.m_texts = c.blocks;
        desc.m_nodes.push_back(node);
        Tree tree(desc);
        EXPECT_EQ(ChildIDs(tree.m_root), c.ids);
        // Preset to a value that is not a valid result, so the check proves the call wrote it.
        int32_t block = -2;
        // This is a second control for the same node, built outside the root's child list, so the
        // unique_ptr has to free it.
        std::unique_ptr<C3DUIElement> control(
            tree.m_root.CreateControlForNode(&tree.m_carrier, tree.Node("Blocks"), block));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(block, c.controlBlock);
        EXPECT_STREQ(control->GetTypeName(), c.controlType);
        EXPECT_EQ(control->GetNode(), tree.Node("Blocks"));
    }
}

TEST(ElementFactory, LookupsRespectOpaqueContainers)
{
    Tree tree(FactoryDesc());
    TestRoot& root = tree.m_root;
    // Inner sits in the opaque Panel: the plain lookup stops at the group, and the deep one goes
    // in.
    EXPECT_EQ(root.FindElement("Inner"), nullptr);
    ASSERT_NE(root.FindElementDeep("inner"), nullptr);
    EXPECT_EQ(root.FindElementDeep("inner")->m_id, "Inner");
    EXPECT_NE(root.FindElement("quit"), nullptr);
    // A null ID finds nothing in either lookup.
    EXPECT_EQ(root.FindElement(nullptr), nullptr);
    EXPECT_EQ(root.FindElementDeep(nullptr), nullptr);
    EXPECT_EQ(root.FindElement("Nobody"), nullptr);

    EXPECT_EQ(root.IndexOfElement("PANEL"), 1);
    EXPECT_EQ(root.IndexOfElement("Play"), -1) << "direct children only";
    EXPECT_EQ(root.IndexOfElement(nullptr), -1);
    // Six children give the valid indexes 0 to 5; -1 and 6 test the first value beyond each end
    // and give null.
    EXPECT_EQ(root.GetElementAt(-1), nullptr);
    EXPECT_EQ(root.GetElementAt(6), nullptr);
    EXPECT_EQ(root.GetElementAt(5)->m_id, "twin");
    // An ID that no element has counts as not selected.
    EXPECT_FALSE(root.IsElementSelected("Nobody"));
}

TEST(ElementFactory, SetStateByIDChangesEveryMatchAndDescends)
{
    Tree tree(FactoryDesc());
    TestRoot& root = tree.m_root;
    // Both twins, at indexes 4 and 5, must change: the search does not stop at the first match.
    root.SetStateByID("TWIN", UI_STATE_DISABLED);
    EXPECT_EQ(root.GetElementAt(4)->m_state, UI_STATE_DISABLED);
    EXPECT_EQ(root.GetElementAt(5)->m_state, UI_STATE_DISABLED);
    // Quit is a child of the transparent Menu, so the call has to descend to reach it.
    root.SetStateByID("quit", UI_STATE_DISABLED);
    EXPECT_EQ(root.FindElement("Quit")->m_state, UI_STATE_DISABLED);
    root.SetStateByID("inner", UI_STATE_DISABLED);
    EXPECT_EQ(root.FindElementDeep("Inner")->m_state, UI_STATE_NORMAL) << "opaque groups are not entered";
    // A null ID must match nothing; it must not act as a wildcard for all elements.
    root.SetStateByID(nullptr, UI_STATE_DISABLED);
    EXPECT_EQ(root.FindElement("Play")->m_state, UI_STATE_NORMAL);
}

TEST(ElementFactory, SetStateByIDDescendsIntoAMatchingTransparentContainer)
{
    UIMeshDesc desc;
    // The group and its child share an ID, so a call that ended its work at the group's own match
    // would leave the button enabled.
    UIMeshNode group;
    group.m_name = "G";
    group.m_texts = {"type=button group, ID=Same"};
    desc.m_nodes.push_back(group);
    desc.m_nodes.push_back(ButtonNode("B", "type=button, ID=Same", 1, 0, "G"));
    Tree tree(desc);
    tree.m_root.SetStateByID("same", UI_STATE_DISABLED);
    // Taken by index, because a lookup by the shared ID would leave open which of the two elements
    // is meant.
    auto* g = dynamic_cast<C3DUIButtonGroup*>(tree.m_root.GetElementAt(0));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->m_state, UI_STATE_DISABLED);
    EXPECT_EQ(g->GetElementAt(0)->m_state, UI_STATE_DISABLED);
}

TEST(ElementFactory, SelectionQueriesWalkTransparentContainersInOrder)
{
    test::RecordingSoundMan sound;
    Tree tree(FactoryDesc());
    TestRoot& root = tree.m_root;
    std::vector<std::string> ids;
    root.GetSelectedIDs(ids);
    EXPECT_TRUE(ids.empty());
    // With nothing selected or hovered, the queries that return an ID give an empty string.
    EXPECT_EQ(root.GetSelectedID(), "");
    EXPECT_EQ(root.GetFirstSelectedID(), "");
    EXPECT_EQ(root.GetHoveredID(), "");

    // The four states separate the queries: Quit is selected inside a transparent group, Inner
    // inside an opaque one, the second twin is selected and hovered at the top level, and Two is
    // just hovered.
    root.FindElement("Quit")->SetState(UI_STATE_SELECTED);
    root.FindElementDeep("Inner")->SetState(UI_STATE_SELECTED);
    root.GetElementAt(5)->SetState(UI_STATE_SELECTED_OVER);
    root.GetElementAt(2)->SetState(UI_STATE_OVER);
    ids.clear();
    root.GetSelectedIDs(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"Quit", "twin"})) << "opaque Panel hides Inner";
    std::vector<C3DUIElement*> elements;
    root.GetSelectedElements(elements);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0], root.FindElement("Quit"));
    // GetSelectedID enters Menu, which comes first, and finds Quit. GetFirstSelectedID does not
    // enter groups, so its first hit is the twin at index 5.
    EXPECT_EQ(root.GetSelectedID(), "Quit");
    EXPECT_EQ(root.GetFirstSelectedID(), "twin") << "direct children only";
    // The ID leads to the twin at index 4, which is not selected; the selected one at index 5 is
    // not consulted.
    EXPECT_TRUE(root.IsElementSelected("TWIN") == false) << "the first child with the ID decides";
    // Two, at index 2, comes before the selected-over twin at index 5, so it answers first.
    EXPECT_EQ(root.GetHoveredID(), "Two");
    EXPECT_EQ(root.GetIDInState(UI_STATE_SELECTED_OVER), "twin");
    // The state has to match exactly: a selected-over element does not answer a query for plain
    // selected, and the reverse holds too.
    EXPECT_EQ(root.GetIDInState(UI_STATE_SELECTED), "Quit");
    EXPECT_EQ(root.GetIDInState(UI_STATE_DISABLED), "");

    // A selected transparent container reports a selected child or nothing, never its own ID.
    C3DUIElement* menu = root.FindElement("Menu");
    // The qualified call runs the base version, so just the group's own state changes and Quit
    // stays selected for the next check.
    menu->C3DUIElement::SetState(UI_STATE_SELECTED_OVER);
    EXPECT_EQ(root.GetSelectedID(), "Quit");
    root.FindElement("Quit")->SetState(UI_STATE_NORMAL);
    EXPECT_EQ(root.GetSelectedID(), "twin") << "the empty result of Menu lets the search go on";
    // A hovered transparent container answers before its children.
    root.FindElement("Play")->SetState(UI_STATE_OVER);
    // Menu is still selected-over, which counts as hovered, so its own ID comes back and not
    // Play's.
    EXPECT_EQ(root.GetHoveredID(), "Menu");
    elements.clear();
    root.GetSelectedElements(elements);
    // The element list includes the selected container itself, unlike GetSelectedID, which reports
    // a child in its place.
    EXPECT_EQ(elements.front(), menu);
}

// A group of five buttons linked top to bottom: A, B (disabled), C, D (hidden), E (disabled), with
// E's Down pointing back at D.
UIMeshDesc NavigationDesc()
{
    // The links are IDs inside the property texts. A names a Right neighbour that does not exist
    // and has no Left or Up at all, which gives the walk both kinds of dead end.
    UIMeshDesc desc;
    UIMeshNode group;
    group.m_name = "Nav";
    group.m_texts = {"type=button group, ID=Nav"};
    desc.m_nodes.push_back(group);
    desc.m_nodes.push_back(ButtonNode("A", "type=button, ID=A, Down=B, Right=Missing", 4, 0, "Nav"));
    desc.m_nodes.push_back(ButtonNode("B", "type=button, ID=B, Up=A, Down=C", 2, 0, "Nav"));
    desc.m_nodes.push_back(ButtonNode("C", "type=button, ID=C, Up=B, Down=D", 0, 0, "Nav"));
    desc.m_nodes.push_back(ButtonNode("D", "type=button, ID=D, Up=C, Down=E", -2, 0, "Nav"));
    // E points Down to D, so two skipped elements form a ring. Without a check for places already
    // visited, a walk into it would never end.
    desc.m_nodes.push_back(ButtonNode("E", "type=button, ID=E, Up=D, Down=D", -4, 0, "Nav"));
    return desc;
}

TEST(Navigation, SkipsDisabledAndHiddenElementsAndStopsOnALoop)
{
    test::RecordingSoundMan sound;
    Tree tree(NavigationDesc());
    auto* nav = dynamic_cast<C3DUIContainer*>(tree.m_root.FindElement("Nav"));
    ASSERT_NE(nav, nullptr);
    C3DUIElement* a = nav->FindElement("A");
    C3DUIElement* b = nav->FindElement("B");
    C3DUIElement* c = nav->FindElement("C");
    C3DUIElement* d = nav->FindElement("D");
    C3DUIElement* e = nav->FindElement("E");
    // The states are set before any focus exists, so the walks below meet B, D and E as elements
    // to pass over.
    b->SetState(UI_STATE_DISABLED);
    d->SetState(UI_STATE_HIDDEN);
    e->SetState(UI_STATE_DISABLED);

    // Code 94 without a focus does nothing; neither do the moves.
    CInputEvent select = KeyEvent(UI_NAVIGATE_SELECT);
    nav->HandleInput(select);
    CInputEvent down = KeyEvent(UI_NAVIGATE_DOWN);
    nav->HandleInput(down);
    EXPECT_EQ(a->m_state, UI_STATE_NORMAL);
    EXPECT_EQ(nav->m_focusID, "");

    // The focus keeps the text it was given: "a" here, not the element's own "A". After a move it
    // holds the text of the link that was followed, so comparisons with IDs must ignore case.
    nav->FocusElement("a");
    EXPECT_EQ(a->m_state, UI_STATE_OVER);
    EXPECT_EQ(nav->m_focusID, "a");
    // A's Down names B, which is disabled, so the walk goes on with B's own Down and ends at C.
    nav->HandleInput(down);
    EXPECT_EQ(nav->m_focusID, "C");
    EXPECT_EQ(c->m_state, UI_STATE_OVER);
    EXPECT_EQ(a->m_state, UI_STATE_NORMAL);
    EXPECT_EQ(b->m_state, UI_STATE_DISABLED) << "a skipped element is left alone";

    // Down from C: D hidden, E disabled, E's Down is D again: the walk ends without a move.
    CInputEvent down2 = KeyEvent(UI_NAVIGATE_DOWN_2);
    nav->HandleInput(down2);
    EXPECT_EQ(nav->m_focusID, "C");
    EXPECT_EQ(c->m_state, UI_STATE_OVER);

    CInputEvent up = KeyEvent(UI_NAVIGATE_UP_2);
    // Up from C passes over the disabled B and follows B's Up to A.
    nav->HandleInput(up);
    EXPECT_EQ(nav->m_focusID, "A");

    // Toggle: over becomes selected-over and back.
    nav->HandleInput(select);
    EXPECT_EQ(a->m_state, UI_STATE_SELECTED_OVER);
    nav->HandleInput(select);
    EXPECT_EQ(a->m_state, UI_STATE_OVER);

    // A link to an unknown element and a missing link stop the walk.
    CInputEvent right = KeyEvent(UI_NAVIGATE_RIGHT);
    // Right names an unknown ID and Left is absent; in both cases the focus stays on A.
    nav->HandleInput(right);
    CInputEvent left = KeyEvent(UI_NAVIGATE_LEFT);
    nav->HandleInput(left);
    EXPECT_EQ(nav->m_focusID, "A");

    // Focus moves keep selection: selected-over leaves as selected, selected enters as selected-over.
    a->SetState(UI_STATE_SELECTED_OVER);
    c->SetState(UI_STATE_SELECTED);
    nav->FocusElement("C");
    EXPECT_EQ(a->m_state, UI_STATE_SELECTED);
    EXPECT_EQ(c->m_state, UI_STATE_SELECTED_OVER);
    // An unknown ID must not clear the focus: C keeps it.
    nav->FocusElement("Nobody");
    EXPECT_EQ(nav->m_focusID, "C");
}

// Down from A names B: B is passed over in the states 0, 7 and 8 only, and C gets the focus then.
TEST(Navigation, PassesOverHiddenDisabledAndDisabledOverElementsOnly)
{
    // Walks through the whole range of states. Each round builds a new tree, so no state or focus
    // carries over from the round before.
    for (int32_t state = UI_STATE_HIDDEN; state <= UI_STATE_ENTERED; ++state)
    {
        SCOPED_TRACE(state);
        test::RecordingSoundMan sound;
        Tree tree(NavigationDesc());
        auto* nav = dynamic_cast<C3DUIContainer*>(tree.m_root.FindElement("Nav"));
        ASSERT_NE(nav, nullptr);
        C3DUIElement* b = nav->FindElement("B");
        // The focus is on A before B gets its state, so B is the first element the walk meets.
        nav->FocusElement("A");
        b->SetState(state);
        CInputEvent down = KeyEvent(UI_NAVIGATE_DOWN);
        nav->HandleInput(down);
        // If B is passed over, its own Down leads to C; otherwise B takes the focus.
        const bool skipped = state == UI_STATE_HIDDEN || state == UI_STATE_DISABLED || state == UI_STATE_DISABLED_OVER;
        EXPECT_EQ(nav->m_focusID, skipped ? "C" : "B");
        if (skipped)
        {
            EXPECT_EQ(b->m_state, state) << "a skipped element is left alone";
        }
    }
}

TEST(Navigation, RunsWhetherOrNotAChildConsumedTheEvent)
{
    test::RecordingSoundMan sound;
    Tree tree(NavigationDesc());
    auto* nav = dynamic_cast<C3DUIContainer*>(tree.m_root.FindElement("Nav"));
    nav->FocusElement("C");
    CInputEventGroup group;
    group.m_events.push_back(KeyEvent(UI_NAVIGATE_UP));
    // The event points back to its group, so the handled mark set on the group applies to it. The
    // pointer is set after push_back, on the stored event.
    group.m_events[0].m_owner = &group;
    group.m_handled = true;
    nav->HandleInput(group.m_events[0]);
    // Nothing is disabled in this tree, so Up from C lands on B, although the event was already
    // handled.
    EXPECT_EQ(nav->m_focusID, "B");
}

// Elements that record the events they see and consume some.
class ProbeElement : public C3DUIElement
{
public:
    // The probes keep a reference to the caller's list, which therefore has to outlive them. The
    // test declares the log before the container for that reason.
    ProbeElement(std::string name, std::vector<std::string>& log, bool consume)
        : m_name(std::move(name)), m_log(log), m_consume(consume)
    {
    }
    // Logs before consuming, so a probe that consumes the event still appears in the list.
    void HandleInput(CInputEvent& event) override
    {
        m_log.push_back(m_name);
        if (m_consume)
            event.Consume();
    }
    std::string m_name;
    std::vector<std::string>& m_log;
    bool m_consume;
};

// Delivery runs in two passes: children with m_inputFirst in child order, then the rest in child
// order. With the second of three children marked, the order is 1, 0, 2.
TEST(ContainerInput, InputFirstChildrenFirstUntilConsumed)
{
    struct Case
    {
        const char* name;
        // Per child: input-first, consumes.
        std::vector<std::pair<bool, bool>> children;
        uint8_t flags;
        std::vector<std::string> expected;
    };
    // In the second case child 2 is input-first as well, yet it sees nothing once child 1 consumes
    // the event. In the fifth an input-first child does see an event consumed beforehand. So the
    // first pass looks for consumption after a delivery, while the second pass looks before it.
    // The always-delivered flag overrides both checks.
    const Case cases[] = {
        {"nobody consumes", {{false, false}, {true, false}, {false, false}}, 0, {"1", "0", "2"}},
        {"first-input child consumes", {{false, false}, {true, true}, {true, false}}, 0, {"1"}},
        {"other child consumes", {{false, true}, {false, false}}, 0, {"0"}},
        {"always delivered passes", {{false, true}, {true, true}, {false, false}}, INPUT_FLAG_ALWAYS_DELIVERED,
         {"1", "0", "2"}},
        {"consumed before: input-first still sees it", {{false, false}, {true, false}}, INPUT_FLAG_CONSUMED, {"1"}},
        {"consumed before: others do not", {{false, false}}, INPUT_FLAG_CONSUMED, {}},
    };
    for (const Case& c : cases)
    {
        // A new log and container for each case keep the recorded orders apart.
        std::vector<std::string> log;
        C3DUIContainer container;
        for (size_t i = 0; i < c.children.size(); ++i)
        {
            auto* probe = new ProbeElement(std::to_string(i), log, c.children[i].second);
            // Marks which pass the child belongs to; its index in the table is also its name in
            // the log.
            probe->m_inputFirst = c.children[i].first;
            container.AddElement(probe);
        }
        CInputEvent event = KeyEvent(5);
        event.m_flags = c.flags;
        container.HandleInput(event);
        EXPECT_EQ(log, c.expected) << c.name;
    }
}

TEST(ContainerState, HidingAndShowingLeavesChildNodesToTheirElements)
{
    test::RecordingSoundMan sound;
    // G gets three kinds of child node: B with an element of its own, Plain without property text
    // and so without an element, and a collision node. Hiding and showing treats them differently.
    UIMeshDesc desc;
    UIMeshNode group;
    group.m_name = "G";
    group.m_texts = {"type=button group, ID=G"};
    desc.m_nodes.push_back(group);
    desc.m_nodes.push_back(ButtonNode("B", "type=button, ID=B", 1, 0, "G"));
    UIMeshNode plain;
    plain.m_name = "Plain";
    plain.m_parent = "G";
    desc.m_nodes.push_back(plain);
    UIMeshNode collision;
    collision.m_name = "JOINT_COLLISION_G";
    collision.m_parent = "G";
    desc.m_nodes.push_back(collision);
    Tree tree(desc);
    C3DUIElement* g = tree.m_root.FindElement("G");
    CMeshInstance* bNode = tree.Node("B");
    // The name prefix makes this node the group's pick shape in place of G itself.
    EXPECT_EQ(g->GetCollisionNode(), tree.Node("JOINT_COLLISION_G"));
    g->SetState(UI_STATE_HIDDEN);
    EXPECT_TRUE(g->m_hidden);
    EXPECT_TRUE(tree.Node("G")->m_hidden);
    // Plain has no element of its own, so the group has to hide it, and show it again below.
    EXPECT_TRUE(tree.Node("Plain")->m_hidden);
    EXPECT_TRUE(bNode->m_hidden);
    EXPECT_EQ(tree.m_root.FindElement("B")->m_state, UI_STATE_HIDDEN) << "children take the state first";
    g->SetState(UI_STATE_NORMAL);
    EXPECT_FALSE(g->m_hidden);
    EXPECT_FALSE(tree.Node("G")->m_hidden);
    EXPECT_FALSE(tree.Node("Plain")->m_hidden);
    // Showing the group skips the collision node, which serves for picking and must stay
    // invisible.
    EXPECT_TRUE(tree.Node("JOINT_COLLISION_G")->m_hidden);
    EXPECT_FALSE(bNode->m_hidden) << "the button shows itself when it leaves state 0";
}

TEST(Picking, TheCentreRayRunsAlongTheCameraToTheFarPlane)
{
    UIMeshDesc desc;
    Tree tree(desc);
    RayInfo ray;
    // The nearest flag goes in so that the test can see it removed; the details flag must survive.
    ray.m_flags = INTERSECT_NEAREST | INTERSECT_DETAILS;
    // The pixel (400, 300) is the centre of the 800 x 600 viewport, so the ray has no sideways
    // part. It starts at x = -10 and covers 100 units, ending at 90.
    ASSERT_TRUE(tree.m_root.MakePickRay(400, 300, ray));
    EXPECT_FLOAT_EQ(ray.m_start.x, -10.0f);
    EXPECT_FLOAT_EQ(ray.m_end.x, 90.0f);
    EXPECT_NEAR(ray.m_end.y, 0.0f, 1e-4f);
    EXPECT_NEAR(ray.m_end.z, 0.0f, 1e-4f);
    // The query's own state bits aside.
    const uint32_t state = INTERSECT_DIRECTION_VALID | INTERSECT_BOUNDS_VALID;
    // MakePickRay drops the nearest flag, keeps the details flag and adds the bits for hidden
    // nodes and for UI picking. Hidden nodes have to be included because collision nodes are
    // always hidden.
    EXPECT_EQ(ray.m_flags & ~state, INTERSECT_DETAILS | INTERSECT_INCLUDE_HIDDEN | INTERSECT_UI_PICK);
    EXPECT_EQ(ray.m_flags & ~state, 0x4404u);

    // Without a camera: the unit ray along x, flags still set, false.
    tree.m_root.m_camera = nullptr;
    RayInfo none;
    none.m_flags = INTERSECT_NEAREST;
    // The call reports failure but still leaves a defined ray and the UI flags behind. The value
    // differs from the one above by 0x400, the details bit that was not passed in here.
    EXPECT_FALSE(tree.m_root.MakePickRay(400, 300, none));
    EXPECT_EQ(none.m_end.x, 1.0f);
    EXPECT_EQ(none.m_flags & ~state, 0x4004u);
}

TEST(Picking, ViewportCornersUseTheWidthForBothAxes)
{
    UIMeshDesc desc;
    Tree tree(desc);
    struct Case
    {
        CBox viewport;
        int32_t x, y;
        float u, v;
    };
    // Both axes are divided by the width: u = (2 * (x - left) - width) / width and v = (2 * (y -
    // top) - height) / width. Pixel (0, 0) of 800 x 600 gives v = -600 / 800 = -0.75. In the 200 x
    // 400 viewport y = 450 gives (800 - 400) / 200 = 2. A viewport of zero width gives 0 for both,
    // with no division.
    const Case cases[] = {
        {CBox(C3DVector(0, 0, 0), C3DVector(800, 600, 1)), 0, 0, -1.0f, -0.75f},
        {CBox(C3DVector(0, 0, 0), C3DVector(800, 600, 1)), 800, 600, 1.0f, 0.75f},
        {CBox(C3DVector(100, 50, 0), C3DVector(300, 450, 1)), 100, 450, -1.0f, 2.0f},
        {CBox(C3DVector(100, 50, 0), C3DVector(100, 450, 1)), 7, 9, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        tree.m_root.m_viewport = c.viewport;
        // Values that none of the cases expects, so an output left unwritten is noticed.
        float u = 5, v = 5;
        tree.m_root.ScreenToViewport(c.x, c.y, u, v);
        EXPECT_FLOAT_EQ(u, c.u);
        EXPECT_FLOAT_EQ(v, c.v);
    }
    // The corner ray leaves at the view's edge: u = -1, v = -0.75 with tan(45 degrees) = 1.
    tree.m_root.m_viewport = cases[0].viewport;
    RayInfo ray;
    // The view is 100 units deep, so u = -1 becomes y = 100 and v = -0.75 becomes z = 75: both
    // axes change sign on the way from the screen to the world.
    ASSERT_TRUE(tree.m_root.MakePickRay(0, 0, ray));
    EXPECT_NEAR(ray.m_end.y, 100.0f, 1e-3f);
    EXPECT_NEAR(ray.m_end.z, 75.0f, 1e-3f);

    // Without a viewport the normalised screen point is used (no screen here: 0 x 0).
    tree.m_root.m_hasViewport = false;
    float u = 5, v = 5;
    tree.m_root.ScreenToViewport(0, 0, u, v);
    // Other start values than u and v have, so equal results mean that both calls wrote their
    // outputs.
    float nu = 7, nv = 7;
    NormalizeScreenPoint(0, 0, nu, nv);
    EXPECT_EQ(u, nu);
    EXPECT_EQ(v, nv);
}

TEST(Picking, ACollisionChildIsPickedAndNeverShown)
{
    test::RecordingSoundMan sound;
    UIMeshDesc desc;
    UIMeshNode button = ButtonNode("Btn", "type=button, ID=Btn", 0, 0);
    desc.m_nodes.push_back(button);
    UIMeshNode collision;
    collision.m_name = "joint_collision_box";
    collision.m_parent = "Btn";
    // Moved 3 units along y from the button, so the collision shape and the button's own faces lie
    // under different pixels.
    collision.m_position = C3DVector(0, 3, 0);
    desc.m_nodes.push_back(collision);
    // A collision node under a typed child belongs to that child.
    desc.m_nodes.push_back(ButtonNode("Other", "type=button, ID=Other", -3, 0, "Btn"));
    // This node lies below Btn too, but under Other, which has an element of its own. The search
    // for Btn's collision node must not take it.
    UIMeshNode otherCollision;
    otherCollision.m_name = "JOINT_COLLISION_OTHER";
    otherCollision.m_parent = "Other";
    desc.m_nodes.push_back(otherCollision);
    Tree tree(desc);

    C3DUIElement* element = tree.m_root.FindElement("Btn");
    ASSERT_NE(element, nullptr);
    CMeshInstance* collisionNode = tree.Node("joint_collision_box");
    // The lower-case name shows that the collision prefix is recognised whatever its case.
    EXPECT_EQ(element->GetCollisionNode(), collisionNode);
    EXPECT_TRUE(collisionNode->m_hidden);
    EXPECT_FALSE(tree.Node("Btn")->m_hidden);
    EXPECT_EQ(tree.m_root.FindElement("Other")->GetCollisionNode(), tree.Node("JOINT_COLLISION_OTHER"));

    const Pixel onCollision = PixelOf(3, 0);
    const Pixel onNode = PixelOf(0, 0);
    // The collision node is hidden and is still hit, which relies on the pick ray including hidden
    // nodes.
    EXPECT_TRUE(element->HitTest(onCollision.x, onCollision.y));
    EXPECT_FALSE(element->HitTest(onNode.x, onNode.y)) << "the node's own faces are not the pick shape";
    EXPECT_FALSE(element->HitTest(5, 5));

    for (int32_t state : {UI_STATE_HIDDEN, UI_STATE_NORMAL, UI_STATE_DISABLED, UI_STATE_SELECTED})
    {
        // The pick shape must neither appear nor stop working when the state changes. HitTest does
        // not look at the state: even a hidden button reports a hit, so a caller that cares has to
        // check the state itself.
        element->SetState(state);
        EXPECT_TRUE(collisionNode->m_hidden) << "state " << state;
        EXPECT_TRUE(element->HitTest(onCollision.x, onCollision.y)) << "state " << state;
    }
    // A plain element hides with state 0 and shows again, leaving the collision node hidden.
    auto* plain = new C3DUIElement();
    // A second element on the same node, this time of the base class, so the base version of
    // SetState is tested without the button's own handling.
    plain->AttachNode(tree.Node("Btn"));
    tree.m_root.AddElement(plain);
    plain->SetState(UI_STATE_HIDDEN);
    EXPECT_TRUE(tree.Node("Btn")->m_hidden);
    EXPECT_TRUE(plain->m_hidden);
    plain->SetState(UI_STATE_NORMAL);
    EXPECT_FALSE(tree.Node("Btn")->m_hidden);
    EXPECT_TRUE(collisionNode->m_hidden);
}

TEST(ElementBase, InitPredicatesAndClipsTolerateMissingPieces)
{
    C3DUIElement element;
    EXPECT_STREQ(element.GetTypeName(), "Generic Control");
    // The parser reads key=value pairs; each link gets a different letter, so a swapped pair would
    // change the joined string below.
    element.Init("ID=Play, ParentID=Menu, Up=U, Down=D, Left=L, Right=R", 0);
    EXPECT_EQ(element.GetID(), "Play");
    EXPECT_EQ(element.m_parentID, "Menu");
    EXPECT_EQ(element.m_up + element.m_down + element.m_left + element.m_right, "UDLR");
    element.Init("ParentID=Other", 0);
    // ID is treated differently from the links: a text without it clears the old ID, while missing
    // link keys leave the links as they were.
    EXPECT_EQ(element.m_id, "");
    EXPECT_EQ(element.m_up, "U") << "absent keys keep their links";

    struct StateCase
    {
        int32_t state;
        bool selected, down, inactive;
    };
    // Selected covers 4, 5 and 6, down covers 3, 5 and 6, and inactive covers 0 and 7. State 8 is
    // not inactive here, although keyboard navigation passes over it, so the two rules are not
    // interchangeable.
    const StateCase states[] = {
        {0, false, false, true},  {1, false, false, false}, {2, false, false, false},
        {3, false, true, false},  {4, true, false, false},  {5, true, true, false},
        {6, true, true, false},   {7, false, false, true},  {8, false, false, false},
        {9, false, false, false},
    };
    for (const StateCase& s : states)
    {
        // Written directly and not through SetState, so the predicates are tested without the
        // effects of a state change.
        element.m_state = s.state;
        EXPECT_EQ(element.IsSelected(), s.selected) << s.state;
        EXPECT_EQ(element.IsDown(), s.down) << s.state;
        EXPECT_EQ(element.IsInactive(), s.inactive) << s.state;
    }
    // The last table row left state 9. SetSelected sets plain selected or plain normal and does
    // not restore an earlier state.
    element.SetSelected(true);
    EXPECT_EQ(element.m_state, UI_STATE_SELECTED);
    EXPECT_FALSE(element.m_hidden);
    element.SetSelected(false);
    EXPECT_EQ(element.m_state, UI_STATE_NORMAL);

    // Nothing bound: no clip, no pick, no box.
    EXPECT_FALSE(element.PlayClipByName("Normal_idle", 0, 0, true, 1));
    EXPECT_FALSE(element.HitTest(1, 1));
    EXPECT_EQ(element.GetCamera(), nullptr);
    // With no node attached this and the next call have nothing to act on; reaching the checks
    // below is the test.
    element.SetMultitextureIndex("Face", 1);
    element.DrawDebugBounds(nullptr);
    element.SetState(UI_STATE_HIDDEN);
    // m_hidden follows the node's visibility and not the state alone: without a node it stays
    // false even in the hidden state.
    EXPECT_FALSE(element.m_hidden) << "no node to hide";
}

TEST(ElementBase, SoundFunctionsWithoutAndWithASoundManager)
{
    // Runs before any sound manager exists: playing gives -1, nothing loops, and stopping an
    // unknown handle does nothing.
    EXPECT_EQ(PlayUISound(0), -1);
    EXPECT_FALSE(IsUISoundLooping(0));
    StopUISound(3);
    // From this declaration on the sound functions reach the recorder, so its list starts with the
    // calls below.
    test::RecordingSoundMan sound;
    sound.AddBank("ui", {"click"});
    const int32_t handle = PlayUISound(sound.FindCue("click"));
    EXPECT_NE(handle, -1);
    StopUISound(handle);
    // The handle from PlayUISound must come back unchanged in the stop call; the earlier stop of 3
    // is not in the list.
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"play click", "stop " + std::to_string(handle)}));
}

} // namespace
