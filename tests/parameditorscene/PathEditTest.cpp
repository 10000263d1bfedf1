// Path editing driven by the keyboard state and the editor's node events: edges from scratch and
// from the selection, moving with a Space chain, linking and unlinking, deleting, saving a ".path"
// that loads back, the list of level paths, and the random route test on a path too small for one.
#include "SceneEditTestSupport.h"

#include "app/SessionManager.h"
#include "core/IOStream.h"
#include "level/AIManager.h"
#include "params/ParamManager.h"
#include "platform/win32/Keyboard.h"
#include "scene/Path.h"
#include "support/TempDir.h"


using namespace scenetest;

namespace
{

// Plays the user of the path editor: a test sets key states, widget states and the camera, sends
// node events, and calls Update to let the edit state machine react. The outcome is read from the
// edit state, the path's nodes and edges, the widgets and the messages gathered in g_messages. The
// states met here are 0 off, 1 editing with nothing selected, 2 a node selected, 3 about to move,
// 4 moving, 5 waiting for a node to link and 6 for one to unlink. Keys, session messages and the
// level folder query are shared by the program, so the fixture puts them back after each test.
std::vector<std::string> g_messages;
// Global because the query lambda captures nothing. It hands out a pointer into this string, so
// the string must not change while the query is installed.
std::string g_levelFolder;
// Only its address is used, as a layer that is not null; the message lambda ignores the layer it
// receives.
int g_layerStandIn = 0;

constexpr int VK_DELETE = 0x2E;

class PathEditTest : public SceneEditFixture
{
protected:
    void SetUp() override
    {
        SceneEditFixture::SetUp();
        m_params.RegisterBasicTypes();
        m_ai = std::make_unique<CAIMan>();
        // The closing slash lets a file name be appended directly: the path "patrol" is saved as
        // patrol.path in m_dir.
        g_levelFolder = m_dir.Path() + "/";
        CAIMan::SetLevelFolderQuery([] { return g_levelFolder.c_str(); });
        m_world->SetAIManager(m_ai.get());
        m_world->Look(C3DVector(0, 0, 1), C3DVector(10, 0, 1));
        g_messages.clear();
        auto& messages = GetSessionSeams().messages;
        // The handlers are copied before two of them are replaced, so TearDown can restore the
        // whole set.
        m_savedMessages = messages;
        messages.GetRegistered = []() { return reinterpret_cast<CGameActionLayer*>(&g_layerStandIn); };
        messages.SetMessage = [](CGameActionLayer*, const char* text, int32_t field)
        {
            // Text sent to other fields is dropped, so Said sees field 0 alone.
            if (field == 0)
                g_messages.push_back(text);
        };
        Group({"ListBox", "PathName", "NewButton", "CurrentNode", "EditMode", "NumNodes", "SaveButton"});
        m_def.SetEditWidgetGroup(m_group.Handle());
        ReleaseKeys();
    }
    void TearDown() override
    {
        // Editing ends first, while the path, the widgets and the message handlers it may use are
        // still in place.
        m_def.EndEdit(&m_value);
        ReleaseKeys();
        GetSessionSeams().messages = m_savedMessages;
        // The world lets go of the manager before the manager is destroyed, so it is not left with
        // a dangling pointer.
        m_world->SetAIManager(nullptr);
        m_ai.reset();
        CAIMan::SetLevelFolderQuery(nullptr);
        SceneEditFixture::TearDown();
    }
    // Key states outlast a test, so they are cleared both before and after it. A test that uses a
    // further key must add it to this list.
    static void ReleaseKeys()
    {
        for (int key : {platform::VK_SPACE, VK_DELETE, platform::VK_ESCAPE, platform::VK_CONTROL, int('S'), int('A'),
                        int('L'), int('U'), int('M')})
        {
            platform::SetAsyncKeyDown(key, false);
            platform::GetAsyncKeyState(key); // forget the press
        }
    }
    void Begin(const char* name)
    {
        // The pointer is borrowed from the AI manager; the fixture does not delete it. A name that
        // is not known yet gets a path, which is how tests start with an empty "patrol".
        m_value = m_ai->GetPath(name);
        m_def.BeginEdit(&m_value);
    }
    // Returns whether m_value now points to another path. Changes to the nodes and edges of the
    // same path return false.
    bool Update() { return m_def.UpdateEdit(&m_value, 0.03f); }
    // One update with the key held, then released.
    bool Tap(int key)
    {
        platform::SetAsyncKeyDown(key, true);
        const bool changed = Update();
        platform::SetAsyncKeyDown(key, false);
        return changed;
    }
    // A pick only marks the node, and the next Update acts on it; a step back changes the state at
    // once, without an Update.
    void Point(int32_t code) { m_def.HandleEditorMessage(&m_value, Event(code)); }
    // The cursor is 2 units ahead of the camera, which looks along +x.
    void CursorAt(const C3DVector& cursor) { m_world->Look(cursor - C3DVector(2, 0, 0), cursor + C3DVector(8, 0, 0)); }
    // Matches a whole message, line end included, among those received since g_messages was last
    // cleared.
    bool Said(const std::string& text) const
    {
        return std::find(g_messages.begin(), g_messages.end(), text) != g_messages.end();
    }
    void StartEditing()
    {
        Select("EditMode");
        Update();
        // A failed assertion leaves only this helper; the calling test carries on.
        ASSERT_EQ(m_def.GetEditState().m_editState, 1);
    }
    C3DVector NodeAt(int32_t i) const { return m_value->GetNode(i)->m_position; }
    // Removed edges stay in the array until compaction, so the array's size would count too many.
    // Edges have a direction: a segment between two nodes counts as 2.
    int32_t LiveEdges() const
    {
        int32_t count = 0;
        for (const CPathEdge& edge : m_value->GetEdges())
            count += edge.IsRemoved() ? 0 : 1;
        return count;
    }

    CParamManager m_params;
    std::unique_ptr<CAIMan> m_ai;
    test::TempDir m_dir;
    CPathParamDef m_def;
    // The definition is handed the address of this pointer, so choosing another row in the list
    // replaces it, with null for the row "NULL".
    C3DPath* m_value = nullptr;
    decltype(CSessionSeams::messages) m_savedMessages;
};

TEST_F(PathEditTest, TheListHoldsNullAndTheLevelPaths)
{
    // Made before editing begins, so that the list already holds it when it is first filled.
    m_ai->GetPath("north");
    Begin("patrol");
    EXPECT_EQ(m_group["ListBox"]->m_rows, (std::vector<std::string>{"NULL", "north", "patrol"}));
    // The list scrolls to the row of the current value: "patrol" is row 2, after "NULL" and
    // "north".
    EXPECT_EQ(m_group["ListBox"]->m_scrolledTo, 2);
    EXPECT_EQ(m_group["PathName"]->m_text, "patrol");
    EXPECT_EQ(m_group["NumNodes"]->m_text, "0");
    EXPECT_FALSE(Update());

    // Choosing another row makes it the value.
    m_group["ListBox"]->m_listRow = 1;
    EXPECT_TRUE(Update());
    EXPECT_EQ(m_value, m_ai->GetPath("north"));
    EXPECT_EQ(m_group["PathName"]->m_text, "north");
    m_group["ListBox"]->m_listRow = 0;
    EXPECT_TRUE(Update());
    EXPECT_EQ(m_value, nullptr);
    EXPECT_EQ(m_group["PathName"]->m_text, "NULL");

    // A new name with "NewButton".
    m_group["PathName"]->m_text = "south";
    Select("NewButton");
    EXPECT_TRUE(Update());
    EXPECT_EQ(m_value, m_ai->GetPath("south"));
    EXPECT_FALSE(Selected("NewButton")) << "refreshing switches it off";
    // "NULL" and the three paths "north", "patrol" and "south".
    EXPECT_EQ(m_group["ListBox"]->m_rows.size(), 4u);
}

TEST_F(PathEditTest, AnEdgeFromScratchThenAMoveAndASpaceChain)
{
    Begin("patrol");
    CursorAt(C3DVector(5, 0, 0));
    StartEditing();
    EXPECT_TRUE(Said("Path Editing Mode ON.\n"));
    EXPECT_TRUE(Said("<CTRL-S> save, <L-CLICK> Select, <L-CLICK> cancel, <SPACE> new, <M> move, <L> link, "
                     "<U> unlink, <DEL> delete, <ESC> quit"));
    EXPECT_FALSE(Tap(platform::VK_SPACE));
    EXPECT_TRUE(Said("Creating New Edge From Scratch.\n"));
    ASSERT_EQ(m_value->GetNodeCount(), 2);
    // The edge starts at the cursor and ends 0.5 above it.
    EXPECT_VEC_NEAR(NodeAt(0), C3DVector(5, 0, 0), 0.0f);
    EXPECT_VEC_NEAR(NodeAt(1), C3DVector(5, 0, 0.5f), 0.0f);
    // One edge each way between the two nodes.
    EXPECT_EQ(LiveEdges(), 2);
    EXPECT_EQ(m_def.GetEditState().m_editState, 4);
    EXPECT_EQ(m_group["NumNodes"]->m_text, "2");
    EXPECT_EQ(m_group["CurrentNode"]->m_text, "1");

    // Moving: the end node follows the cursor (no offset from scratch).
    CursorAt(C3DVector(5, 0.3f, 0));
    // The end node goes to the cursor itself, losing the 0.5 it had in z.
    Update();
    EXPECT_VEC_NEAR(NodeAt(1), C3DVector(5, 0.3f, 0), 0.0001f);
    // Space within 0.5 of the anchor adds nothing; beyond it, a further edge.
    platform::SetAsyncKeyDown(platform::VK_SPACE, true);
    // The cursor is 0.3 from the anchor at (5, 0, 0), short of the 0.5 needed.
    Update();
    EXPECT_EQ(m_value->GetNodeCount(), 2);
    CursorAt(C3DVector(5, 2, 0));
    g_messages.clear();
    // Space is still down from before: the chain goes on by distance, with no new press. The
    // cursor is now 2 units from the anchor, so node 1 is left at (5, 2, 0) and node 2 starts 0.5
    // above it.
    Update();
    platform::SetAsyncKeyDown(platform::VK_SPACE, false);
    EXPECT_TRUE(Said("Creating New Edge From Selected.\n"));
    ASSERT_EQ(m_value->GetNodeCount(), 3);
    EXPECT_VEC_NEAR(NodeAt(1), C3DVector(5, 2, 0), 0.0001f);
    EXPECT_VEC_NEAR(NodeAt(2), C3DVector(5, 2, 0.5f), 0.0001f);
    EXPECT_EQ(m_def.GetEditState().m_selectedNode, 2);
    EXPECT_EQ(LiveEdges(), 4);
    // The new end follows with no offset, the anchor moved to the cursor.
    CursorAt(C3DVector(5, 2.2f, 0));
    Update();
    EXPECT_VEC_NEAR(NodeAt(2), C3DVector(5, 2.2f, 0), 0.0001f);
    EXPECT_VEC_NEAR(m_def.GetEditState().m_anchor, C3DVector(5, 2, 0), 0.0001f);
}

TEST_F(PathEditTest, SelectingAnEdgeFromTheSelectionAndAMoveKeepingTheOffset)
{
    Begin("patrol");
    m_value->AddSegment(C3DVector(4, 0, 1), C3DVector(4, 3, 1), nullptr, 0.1f, 0);
    // The view runs from here along +x at y 0 and z 1, straight through node 0.
    CursorAt(C3DVector(3, 0, 1));
    StartEditing();
    // The node nearest the view segment from the cursor: (4, 0, 1).
    Point(PATH_EVENT_PICK_NODE);
    Update();
    EXPECT_TRUE(Said("Selecting Node.\n"));
    EXPECT_EQ(m_def.GetEditState().m_editState, 2);
    EXPECT_EQ(m_def.GetEditState().m_selectedNode, 0);
    EXPECT_EQ(m_value->m_highlightedNode, 0) << "the path draws the selection apart";

    // Space: an edge to 0.5 above the cursor, reusing a node within 0.1.
    m_value->AddNode(C3DVector(3.05f, 0, 1.5f), -1.0f);
    Tap(platform::VK_SPACE);
    EXPECT_TRUE(Said("Creating New Edge From Selected.\n"));
    EXPECT_EQ(m_value->GetNodeCount(), 3) << "the node within 0.1 is reused";
    EXPECT_EQ(m_def.GetEditState().m_selectedNode, 2);
    EXPECT_EQ(m_def.GetEditState().m_editState, 3);
    // Linking from the selection also makes an edge in both directions.
    EXPECT_NE(m_value->FindEdgeTo(0, 2), -1);
    EXPECT_NE(m_value->FindEdgeTo(2, 0), -1);

    // Back to the selection, then M: the node keeps its offset from the cursor.
    Point(PATH_EVENT_STEP_BACK);
    EXPECT_EQ(m_def.GetEditState().m_editState, 2);
    Tap('M');
    EXPECT_TRUE(Said("Moving Node.\n"));
    Update(); // 3: the offset
    EXPECT_EQ(m_def.GetEditState().m_editState, 4);
    CursorAt(C3DVector(3, 1, 2));
    Update();
    // The offset taken when the move began is (3.05, 0, 1.5) - (3, 0, 1) = (0.05, 0, 0.5). Added
    // to the new cursor (3, 1, 2) it gives (3.05, 1, 2.5).
    EXPECT_VEC_NEAR(NodeAt(2), C3DVector(3.05f, 1, 2.5f), 0.0001f);
    // The anchor stays where the cursor was when the move began.
    EXPECT_VEC_NEAR(m_def.GetEditState().m_anchor, C3DVector(3, 0, 1), 0.0001f);

    // Stepping back: 4 to 2, 2 to 1, 1 leaves editing.
    Point(PATH_EVENT_STEP_BACK);
    EXPECT_EQ(m_def.GetEditState().m_editState, 2);
    Point(PATH_EVENT_STEP_BACK);
    EXPECT_EQ(m_def.GetEditState().m_editState, 1);
    EXPECT_EQ(m_def.GetEditState().m_selectedNode, -1);
    Update();
    EXPECT_EQ(m_value->m_highlightedNode, -1) << "the next update takes the selection's end";
    Point(PATH_EVENT_STEP_BACK);
    EXPECT_EQ(m_def.GetEditState().m_editState, 0);
    EXPECT_FALSE(Selected("EditMode"));
    EXPECT_EQ(m_value->m_highlightedNode, -1);
}

TEST_F(PathEditTest, LinkToItselfUnlinkWithoutAnEdgeAndDelete)
{
    Begin("patrol");
    m_value->AddSegment(C3DVector(4, 0, 1), C3DVector(4, 3, 1), nullptr, 0.1f, 0);
    m_value->AddNode(C3DVector(4, -3, 1), -1.0f); // node 2, unlinked
    CursorAt(C3DVector(2, 0, 1));
    StartEditing();
    Point(PATH_EVENT_PICK_NODE);
    Update();
    ASSERT_EQ(m_def.GetEditState().m_selectedNode, 0);

    // The steps build on each other, so each edge count starts from the one before: 2, 2, 3, 2, 0.
    // Linking adds a single edge from the selected node, while unlinking removes the edges in both
    // directions, which is why the last step drops by two.
    const struct
    {
        int key;
        C3DVector pointer; // where the cursor looks from when the node is marked
        const char* message;
        int32_t edges;
    } steps[] = {
        {'L', {2, 0, 1}, "Cannot Build Edge!\n", 2},   // the selected node itself
        {'U', {2, -3, 1}, "Cannot Delete Edge!\n", 2}, // node 2 has no edge from 0
        {'L', {2, -3, 1}, "Building Edge.\n", 3},
        {'U', {2, -3, 1}, "Deleting Edge.\n", 2},
        {'U', {2, 3, 1}, "Deleting Edge.\n", 0},       // the pair to node 1
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.message);
        // The cursor is brought back to node 0 before the key, and moved to the step's own node
        // only after the empty update.
        CursorAt(C3DVector(2, 0, 1));
        Tap(step.key);
        EXPECT_EQ(m_def.GetEditState().m_editState, step.key == 'L' ? 5 : 6);
        g_messages.clear();
        Update();
        EXPECT_TRUE(g_messages.empty()) << "nothing until a node is marked";
        CursorAt(step.pointer);
        Point(PATH_EVENT_PICK_NODE);
        Update();
        EXPECT_TRUE(Said(step.message));
        EXPECT_EQ(LiveEdges(), step.edges);
        EXPECT_EQ(m_def.GetEditState().m_editState, 2);
        // Both success and refusal return to the same selection, so the next step needs no new
        // pick.
        EXPECT_EQ(m_def.GetEditState().m_selectedNode, 0);
    }

    // The steps above left no edge, so there must be one again for the deletion to remove. It
    // joins the existing nodes at these positions, including the selected node 0.
    m_value->AddSegment(C3DVector(4, 0, 1), C3DVector(4, 3, 1), nullptr, 0.1f, 0);
    Tap(VK_DELETE);
    EXPECT_TRUE(Said("Deleting Selected.\n"));
    EXPECT_EQ(LiveEdges(), 0);
    // The deleted node can no longer be selected, so editing goes back to state 1.
    EXPECT_EQ(m_def.GetEditState().m_editState, 1);
}

TEST_F(PathEditTest, CtrlSCompactsAndWritesAPathThatLoadsBack)
{
    Begin("patrol");
    m_value->AddSegment(C3DVector(0, 0, 0), C3DVector(1, 0, 0), nullptr, 0.1f, 0);
    m_value->AddNode(C3DVector(9, 9, 9), -1.0f); // unlinked: compaction drops it
    // StartEditing comes after the nodes are added, and the save below works on the path as it
    // stands then.
    StartEditing();
    test::LogCapture log;
    platform::SetAsyncKeyDown(platform::VK_CONTROL, true);
    platform::SetAsyncKeyDown('S', true);
    Update();
    Update(); // held: saved once
    platform::SetAsyncKeyDown('S', false);
    platform::SetAsyncKeyDown(platform::VK_CONTROL, false);
    EXPECT_TRUE(Said("Saving Path...\n"));
    EXPECT_TRUE(Said("Done Saving...\n"));
    EXPECT_TRUE(log.Contains("Path saved.\n"));
    EXPECT_EQ(std::count(g_messages.begin(), g_messages.end(), std::string("Saving Path...\n")), 1);
    // Compaction changes the path being edited, not just the written file.
    EXPECT_EQ(m_value->GetNodeCount(), 2);

    const std::string bytes = m_dir.ReadFile("patrol.path");
    CMemoryIOStream stream;
    // The stream reads from bytes, which stays in scope until loading is done.
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    C3DPath loaded;
    loaded.Load(stream);
    EXPECT_EQ(loaded.GetNodeCount(), 2);
    EXPECT_EQ(loaded.GetEdgeCount(), 2);
    EXPECT_VEC_NEAR(loaded.GetNode(1)->m_position, C3DVector(1, 0, 0), 0.0f);

    // "SaveButton" saves too, and is reset.
    g_messages.clear();
    Select("SaveButton");
    Update();
    EXPECT_TRUE(Said("Done Saving...\n"));
    EXPECT_FALSE(Selected("SaveButton"));
}

TEST_F(PathEditTest, CtrlAOnAPathWithFewerThanTwoNodesAsksNothing)
{
    Begin("patrol");
    StartEditing();
    // Checks a path with no node and then with one; the node is added after the check, so the loop
    // ends with two.
    for (int nodes = 0; nodes < 2; ++nodes)
    {
        SCOPED_TRACE(nodes);
        // A new capture for each pass, so a message from one pass cannot answer for another.
        test::LogCapture log;
        platform::SetAsyncKeyDown(platform::VK_CONTROL, true);
        platform::SetAsyncKeyDown('A', true);
        Update();
        platform::SetAsyncKeyDown('A', false);
        platform::SetAsyncKeyDown(platform::VK_CONTROL, false);
        EXPECT_FALSE(log.Contains("Path test")) << "no route is asked";
        m_value->AddNode(C3DVector(float(nodes), 0, 0), -1.0f);
    }
    // Links the two nodes at the positions the loop used, so the test also shows that the same
    // keys do ask for a route once there is one.
    m_value->AddSegment(C3DVector(0, 0, 0), C3DVector(1, 0, 0), nullptr, 0.1f, 0);
    test::LogCapture log;
    platform::SetAsyncKeyDown(platform::VK_CONTROL, true);
    platform::SetAsyncKeyDown('A', true);
    Update();
    platform::SetAsyncKeyDown('A', false);
    platform::SetAsyncKeyDown(platform::VK_CONTROL, false);
    EXPECT_TRUE(log.Contains("Path test")) << "two nodes: a route is asked";
}

TEST_F(PathEditTest, EscapeAndEditModeOffLeaveEditingAndWithoutAPathNothingStarts)
{
    Begin("patrol");
    StartEditing();
    // Escape also switches the widget off; if it stayed on, the next Update could start editing
    // again.
    Tap(platform::VK_ESCAPE);
    EXPECT_EQ(m_def.GetEditState().m_editState, 0);
    EXPECT_FALSE(Selected("EditMode"));
    StartEditing();
    // The other way out: the widget is switched off directly and the next Update notices.
    m_group["EditMode"]->m_state = PARAM_WIDGET_NORMAL;
    Update();
    EXPECT_EQ(m_def.GetEditState().m_editState, 0);

    m_group["ListBox"]->m_listRow = 0;
    Update();
    // The checks below are only meaningful with a null path, so the test stops if the row was not
    // taken.
    ASSERT_EQ(m_value, nullptr);
    Select("EditMode");
    EXPECT_FALSE(Update());
    EXPECT_EQ(m_def.GetEditState().m_editState, 0);
    Point(PATH_EVENT_PICK_NODE); // nothing to mark
    EXPECT_EQ(m_def.GetEditState().m_nodeUnderPointer, -1);
}

// The sample level's patrol path, opened from the level folder and edited.
int RunSampleLevel(const std::string& folder, const test::TempDir& streams)
{
    // Returns the program's exit status; its output is kept in streams, from which the caller
    // shows error.txt on failure.
    return test::RunProgram(SAMPLE_LEVEL_EXECUTABLE, {folder}, streams);
}

TEST_F(PathEditTest, TheSamplePatrolPathLosesANodesEdgesAndSavesBack)
{
    test::TempDir sample, streams;
    ASSERT_EQ(RunSampleLevel(sample.Path(), streams), 0) << streams.ReadFile("error.txt");
    // The file must be in the level folder before Begin, since that is where the path is opened
    // from.
    m_dir.WriteFile("patrol.path", sample.ReadFile("data/levels/sample/patrol.path"));
    Begin("patrol");
    ASSERT_GT(m_value->GetNodeCount(), 2);
    const int32_t nodes = m_value->GetNodeCount();
    EXPECT_EQ(m_group["NumNodes"]->m_text, std::to_string(nodes));
    const C3DVector target = m_value->GetNode(0)->m_position;
    // One unit before node 0, so that it lies ahead of the cursor on the view line.
    CursorAt(target - C3DVector(1, 0, 0));
    StartEditing();
    Point(PATH_EVENT_PICK_NODE);
    Update();
    ASSERT_EQ(m_def.GetEditState().m_editState, 2);
    // The pick may prefer another node close to the view line, so the chosen index is read back
    // instead of being taken as 0.
    const int32_t selected = m_def.GetEditState().m_selectedNode;
    // The node nearest the view line from the cursor, within 3 units of it.
    const C3DVector offLine = m_value->GetNode(selected)->m_position - target;
    // The view runs along x, so the distance from its line is made of y and z only.
    EXPECT_LE(std::sqrt(offLine.y * offLine.y + offLine.z * offLine.z), 3.0f);
    Tap(VK_DELETE);
    // -1 marks a node without edges. The node itself is still in the array until the save compacts
    // it.
    EXPECT_EQ(m_value->GetNode(selected)->m_firstEdge, -1);
    Select("SaveButton");
    Update();
    const std::string bytes = m_dir.ReadFile("patrol.path");
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    C3DPath loaded;
    loaded.Load(stream);
    // Equal because the save compacted the path in memory as well, so both have lost the same
    // nodes.
    EXPECT_EQ(loaded.GetNodeCount(), m_value->GetNodeCount());
    EXPECT_LT(loaded.GetNodeCount(), nodes) << "the unlinked node was compacted away";
}

} // namespace
