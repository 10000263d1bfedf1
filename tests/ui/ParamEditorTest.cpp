// The parameter editor on a widget mesh built by the test: the panel shows a record's members as its
// tree, selecting an item shows its group, title and description and ends the previous edit, closing
// empties the tree; every value editor against its widgets, with the auto-repeat stepping of Integer
// and Number, the Sound list and its preview voice, the vector buttons and the file browser on a
// temporary folder that holds a link back to a folder above.
#include "support/RecordingSoundMan.h"

#include "TreeKit.h"

#include "anim/AnimSeams.h"
#include "app/InputEvent.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/MultiParamDef.h"
#include "params/ParamEditor.h"
#include "params/ParamManager.h"
#include "params/ParamSeams.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "ui/UIActionLayer.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIParamEditorWidgets.h"
#include "ui/UISeams.h"

#include "app/SessionManager.h"

#include <filesystem>
#include <fstream>

using namespace treetest;

namespace
{

// Makes a text field node. The name identifies the node within the mesh and is what a child gives
// as its parent, while the ID in the text is what the editor searches for. IDs may therefore
// repeat in different groups; names are kept distinct.
UIMeshNode Field(const char* name, const char* id, const std::string& parent, int32_t lines = 1)
{
    return FieldNode(name, std::string("type=text_field, ID=") + id + ", num_lines=" + std::to_string(lines),
                     FieldBox(8.0f, float(lines)), parent);
}

// All buttons sit at the same spot. That does no harm here because the tests set button states
// directly and never point at them.
UIMeshNode Button(const char* name, const char* id, const std::string& parent)
{
    return ButtonNode(name, std::string("type=button, ID=") + id, 0.0f, 0.0f, parent);
}

// Makes a container node that other nodes name as their parent. An empty parent puts it at the top
// level. Callers may replace its text to turn it into another kind of control, as the value tree
// and the list box do.
UIMeshNode Group(const char* name, const char* id, const std::string& parent = "")
{
    UIMeshNode node;
    node.m_name = name;
    node.m_parent = parent;
    node.m_texts = {std::string("type=button_group, ID=") + id};
    node.m_box = CBox(C3DVector(-0.3f, -0.1f, -0.1f), C3DVector(-0.25f, 0.1f, 0.1f));
    return node;
}

// The editor's widget mesh: title, description, the value tree and one group per editor name.
UIMeshDesc EditorDesc()
{
    UIMeshDesc desc;
    LookFromFront(desc);
    // Takes the node by value and moves it into the list, so a named node passed in is copied and
    // stays usable.
    auto add = [&](UIMeshNode node) { desc.m_nodes.push_back(std::move(node)); };
    add(Field("TitleNode", "Title", ""));
    add(Field("DescriptionNode", "Description", "", 2));
    UIMeshNode scroll = Group("ValueTreeNode", "ValueTree");
    // Replaces the button group text of the helper, as this container has to be a scrolling tree
    // control. The tree itself is the child added next.
    scroll.m_texts = {"type=scroll_tree_control, ID=ValueTree"};
    add(scroll);
    add(FieldNode("TreeNode", TreeText(5), FieldBox(TREE_WIDTH, TREE_HEIGHT), "ValueTreeNode"));

    add(Group("BoolGroup", "BooleanEdit"));
    add(Field("BoolLabel", "Label", "BoolGroup"));
    add(Button("BoolCheck", "BooleanCheckbox", "BoolGroup"));

    // Integer, Number, the limited number and String all edit through this one group, so each of
    // them has to set up the shared field anew when its edit begins.
    add(Group("SingleGroup", "SingleValue"));
    add(Field("SingleField", "Value", "SingleGroup"));
    add(Button("SingleInc", "IncButton", "SingleGroup"));
    add(Button("SingleDec", "DecButton", "SingleGroup"));

    add(Group("FileGroup", "File"));
    add(Field("FileName", "Filename", "FileGroup"));
    add(Button("FileBrowse", "BrowseButton", "FileGroup"));
    // The menu is a group inside the File group and holds the tree and both buttons. The tests
    // still find them by asking for children of File, so the search has to reach deeper than
    // direct children.
    add(Group("FileMenu", "BrowseMenu", "FileGroup"));
    UIMeshNode browseTree = FieldNode("FileTree", "type=tree_control, ID=BrowseTree, num_lines=5",
                                      FieldBox(TREE_WIDTH, TREE_HEIGHT), "FileMenu");
    add(browseTree);
    add(Button("FileOK", "OKButton", "FileMenu"));
    add(Button("FileCancel", "CancelButton", "FileMenu"));

    add(Group("EnumGroup", "EnumEdit"));
    UIMeshNode list = Group("EnumList", "ListBox", "EnumGroup");
    list.m_texts = {"type=scroll_list_box, ID=ListBox, item_scroll"};
    add(list);
    // Four lines are visible, fewer than the six rows of the sound list, so that list is longer
    // than its field.
    add(Field("EnumListText", "Text", "EnumList", 4));
    add(Field("EnumCurrent", "CurrentValue", "EnumGroup"));
    add(Button("EnumChange", "ChangeButton", "EnumGroup"));
    add(Field("EnumInfo1", "Info1", "EnumGroup"));
    add(Field("EnumInfo2", "Info2", "EnumGroup"));

    add(Group("VectorGroup", "VectorEdit"));
    add(Field("VectorCount", "NumElements", "VectorGroup"));
    add(Field("VectorInsertAt", "InsertPosition", "VectorGroup"));
    add(Field("VectorDeleteAt", "DeletePosition", "VectorGroup"));
    add(Button("VectorInsert", "InsertButton", "VectorGroup"));
    add(Button("VectorDelete", "DeleteButton", "VectorGroup"));
    add(Button("VectorClear", "ClearButton", "VectorGroup"));

    // Both groups hold fields with the same four IDs. The group's name is put in front of the node
    // names to keep those apart, which gives RGBEditEditX and 4DVectorEditEditX.
    for (const char* group : {"RGBEdit", "4DVectorEdit"})
    {
        const std::string prefix = group;
        add(Group((prefix + "Group").c_str(), group));
        for (const char* axis : {"EditX", "EditY", "EditZ", "EditW"})
            add(Field((prefix + axis).c_str(), axis, prefix + "Group"));
    }
    return desc;
}

// A polymorphic type of three subtypes without parameters.
class ShapeParamDef : public CPolyParamDef
{
public:
    ShapeParamDef() : CPolyParamDef(PARAM_TYPE_SCRIPT, "Shape") {}
    int32_t GetSubtypeCount() const override { return 3; }
    // No subtype has a definition, so choosing one changes only the stored index and brings no
    // members into the tree.
    CParamDef* GetSubtypeDef(int32_t) const override { return nullptr; }
    const char* GetSubtypeName(int32_t index) const override
    {
        static const char* names[] = {"Circle", "Square", "Star"};
        // The check keeps the index inside the table. The index -1, which stands for no subtype,
        // comes out as "NULL".
        return IsSubtypeIndex(index) ? names[index] : "NULL";
    }
    int32_t FindSubtype(const char*) const override { return -1; }
    // Gives each subtype a colour of its own that a test can work out: Star has index 2, so its
    // red is 20, or 0x14.
    void GetSubtypeColor(CColor& out, int32_t index) const override { out = CColor(uint8_t(10 * index), 0, 0, 255); }
    // Anything but index 2 is "Round", including -1. That is why the list test expects "Round"
    // even after "NULL" was picked.
    const char* GetSubtypeGroup(int32_t index) const override { return index == 2 ? "Pointy" : "Round"; }
    const char* GetClassNameText() const override { return "class ShapeParamDef"; }
};

// Counts the edits an Integer ends.
class SpyIntegerParamDef : public CIntegerParamDef
{
public:
    void EndEdit(void* data) override
    {
        // Counts first and then lets the real Integer end its edit, so the editor behaves as usual
        // while the test can tell how often an edit ended.
        ++m_ended;
        CIntegerParamDef::EndEdit(data);
    }
    int32_t m_ended = 0;
};

// Holds a record with one member for each kind of editor and a mesh file with the matching
// widgets. A test opens the panel, selects a member with Edit, changes widgets as a user would,
// and then updates either the panel or the definition directly.
class ParamEditorTest : public FieldWorldTest
{
protected:
    void SetUp() override
    {
        FieldWorldTest::SetUp();
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
        RegisterAnimation();
        // The panel and the definitions reach their widgets through this global pointer, so it is
        // set before a test opens a panel and cleared again in TearDown.
        SetParamEditorWidgets(&m_widgets);
        m_meshPath = (std::filesystem::path(m_folder.Path()) / "editor.mesh").string();
        auto mesh = BuildUIMesh(EditorDesc());
        ASSERT_TRUE(mesh->SaveToFile(m_meshPath.c_str()));

        m_enum.AddValue("Red");
        m_enum.AddValue("Green");
        m_enum.AddValue("Blue");
        // The elements are plain Integers and not the counting one, so edits of the list never
        // change the count of ended edits.
        m_integerVector = std::make_unique<CVectorParamDef>(&m_integer);
        // The order of these calls is the order of the rows in the tree: flag is row 0, count row
        // 1 and colour row 5, which some tests rely on.
        m_record.AddParam(&m_flag, "flag", "Whether it is on", 0);
        m_record.AddParam(&m_spy, "count", "How many", 0);
        m_record.AddParam(&m_number, "size", "", 0);
        m_record.AddParam(&m_limited, "share", "A fraction", 0);
        m_record.AddParam(&m_string, "name", "Its name", 0);
        m_record.AddParam(&m_enum, "colour", "The colour", 0);
        m_record.AddParam(m_integerVector.get(), "list", "Some numbers", 0);
        m_record.AddParam(&m_color, "tint", "The tint", 0);
        m_record.AddParam(&m_vector2, "offset", "Offset", 0);
        m_record.AddParam(&m_vector4, "plane", "Plane", 0);
        m_record.AddParam(&m_sound, "cue", "A cue", 0);
        m_record.AddParam(&m_file, "file", "A file", 0);
        m_record.AddParam(&m_shape, "shape", "A shape", 0);
        // The instance is made only after the last member was added, since its memory has to cover
        // all of them.
        m_data = m_record.NewInstance();
    }
    void TearDown() override
    {
        // The panel was opened on the record's data and uses the widgets, so it goes before either
        // of them.
        m_panel.reset();
        m_record.DeleteInstance(&m_data);
        SetParamEditorWidgets(nullptr);
        FieldWorldTest::TearDown();
    }

    // Replaces a panel opened earlier in the test. It returns a reference, which rules out an
    // ASSERT macro, so a failed opening is reported but does not stop the test here.
    CParamEditorPanel& OpenPanel()
    {
        m_panel = std::make_unique<CParamEditorPanel>();
        EXPECT_TRUE(m_panel->Open(m_meshPath.c_str(), &m_record, m_data));
        return *m_panel;
    }
    // The item of the record member.
    CParamEditorItem* Item(const char* member)
    {
        // An element of the list member could have the same child index as a member of the record,
        // so the parent has to be the root as well. The result is null when the record has no such
        // item in the tree.
        const int32_t index = m_record.FindMember(member);
        for (const auto& item : m_panel->GetItems())
            if (item->m_parent == m_panel->GetRootItem() && item->m_childIndex == index)
                return item.get();
        return nullptr;
    }
    // Points into the record's instance, so writing there changes the value behind the widgets'
    // back. Tests do that before Edit, which then loads the widgets from it.
    void* Data(const char* member) { return m_record.GetChildData(m_data, m_record.FindMember(member)); }
    // Searches inside one group only, as IDs such as EditX occur in several.
    C3DUIElement* Element(const char* group, const char* id)
    {
        return m_widgets.FindChild(m_panel->FindGroup(group), id);
    }
    C3DUIElement* Panel(const char* id) { return m_widgets.FindPanelElement(m_panel->GetLayer(), id); }
    std::string Text(C3DUIElement* field) { return m_widgets.GetText(field); }
    void SetText(C3DUIElement* field, const char* text) { m_widgets.SetText(field, text); }
    C3DUITreeControl* ValueTree() { return dynamic_cast<C3DUITreeControl*>(m_panel->GetTree()); }
    // Selects the member's item and begins its edit.
    void Edit(const char* member)
    {
        CParamEditorItem* item = Item(member);
        ASSERT_NE(item, nullptr) << member;
        // The tree is moved along with the panel. Update follows the tree's selection, so
        // selecting the item in the panel alone could be undone by the next update.
        m_widgets.SelectTreeItem(m_panel->GetTree(), item->m_treeItem);
        m_panel->SelectItem(item);
    }

    CUIParamEditorWidgets m_widgets;
    std::string m_meshPath;
    CBoolParamDef m_flag;
    SpyIntegerParamDef m_spy;
    CIntegerParamDef m_integer;
    CNumberParamDef m_number;
    // The range from 0 to 1 is what the stepping test runs into at both ends.
    CLimitNumberParamDef m_limited{0.0f, 1.0f};
    CStringParamDef m_string;
    CEnumParamDef m_enum{"Colour"};
    std::unique_ptr<CVectorParamDef> m_integerVector;
    CColorParamDef m_color;
    C2DVectorParamDef m_vector2;
    C4DVectorParamDef m_vector4;
    CSoundParamDef m_sound;
    CFileParamDef m_file{"*.txt", "TextFile"};
    ShapeParamDef m_shape;
    CMultiParamDef m_record{"Thing"};
    void* m_data = nullptr;
    std::unique_ptr<CParamEditorPanel> m_panel;
};

TEST_F(ParamEditorTest, TheInterfaceRegistersTheWidgets)
{
    // Cleared first, so that a pointer found afterwards can come only from the registration.
    SetParamEditorWidgets(nullptr);
    RegisterUserInterface();
    EXPECT_NE(GetParamEditorWidgets(), nullptr);
    GetSessionSeams() = CSessionSeams{};
    // Puts the fixture's widgets back in place of the registered ones, for the code that runs
    // after this test.
    SetParamEditorWidgets(&m_widgets);
}

TEST_F(ParamEditorTest, ThePanelShowsTheMembersAndSelectingBeginsAndEndsEdits)
{
    CParamEditorPanel& panel = OpenPanel();
    ASSERT_TRUE(panel.IsOpen());
    ASSERT_NE(ValueTree(), nullptr);
    ASSERT_NE(panel.GetTitle(), nullptr);
    ASSERT_NE(panel.GetDescription(), nullptr);
    const std::vector<std::string> labels = VisibleTexts(*ValueTree());
    // One row for each of the 13 members. The list is empty and the colour and vector members show
    // a single row, so nothing further is visible.
    ASSERT_EQ(labels.size(), 13u);
    EXPECT_EQ(labels[0], "flag: false");
    EXPECT_EQ(labels[1], "count: 0");
    EXPECT_EQ(labels[5], "colour: Red");
    for (const char* group : {"BooleanEdit", "SingleValue", "File", "EnumEdit", "VectorEdit", "RGBEdit", "4DVectorEdit"})
    {
        // Before anything is selected, all editor groups must be there but hidden.
        ASSERT_NE(panel.FindGroup(group), nullptr) << group;
        EXPECT_EQ(panel.FindGroup(group)->GetState(), UI_STATE_HIDDEN) << group;
    }

    // The title comes from the definition and the description from the member. The enumeration
    // gives its own name, "Colour", and the vector builds its name from its element type:
    // "IntegerVector".
    const struct
    {
        const char* member;
        const char* group;
        const char* title;
        const char* description;
    } cases[] = {
        {"count", "SingleValue", "Integer", "How many"},
        {"flag", "BooleanEdit", "Boolean", "Whether it is on"},
        {"size", "SingleValue", "Number", ""},
        {"colour", "EnumEdit", "Colour", "The colour"},
        {"list", "VectorEdit", "IntegerVector", "Some numbers"},
    };
    const char* previousGroup = nullptr;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.member);
        Edit(c.member);
        C3DUIElement* group = panel.FindGroup(c.group);
        EXPECT_EQ(group->GetState(), UI_STATE_NORMAL);
        EXPECT_EQ(panel.GetSelectedItem()->m_def->GetEditWidgetGroup(), group);
        EXPECT_EQ(Text(panel.GetTitle()), c.title);
        EXPECT_EQ(Text(panel.GetDescription()), c.description);
        // Two members in a row could share a group, and it would then rightly stay visible. The
        // check for hidden applies only when the group changes.
        if (previousGroup && std::string(previousGroup) != c.group)
        {
            EXPECT_EQ(panel.FindGroup(previousGroup)->GetState(), UI_STATE_HIDDEN);
        }
        previousGroup = c.group;
    }
    // The Integer's edit ended when the Boolean was selected: its group is forgotten.
    EXPECT_EQ(m_spy.m_ended, 1);
    EXPECT_EQ(m_spy.GetEditWidgetGroup(), nullptr);

    // The tree's selection drives the panel.
    Edit("count");
    C3DUITreeControl* tree = ValueTree();
    // Selects row 0 in the tree without telling the panel. The next update has to notice, end the
    // edit of count and begin that of flag. It reports false because no value changed.
    tree->Select(0);
    EXPECT_FALSE(panel.Update(0.0f));
    EXPECT_EQ(panel.GetSelectedItem(), Item("flag"));
    EXPECT_EQ(m_spy.m_ended, 2);

    // Closing ends the edit, empties the tree and deletes the interface.
    Edit("count");
    panel.Close();
    // The three ended edits are the switch to flag, the switch made through the tree, and the
    // closing.
    EXPECT_EQ(m_spy.m_ended, 3);
    EXPECT_FALSE(panel.IsOpen());
    EXPECT_EQ(panel.GetItems().size(), 0u);
    EXPECT_EQ(panel.GetSelectedItem(), nullptr);
    // Closing a panel that is already closed must be harmless.
    panel.Close();
}

TEST_F(ParamEditorTest, TheManagerOwnsAndClosesThePanel)
{
    CParamManager manager;
    EXPECT_FALSE(manager.IsEditorOpen());
    // Without a panel both calls have nothing to act on and must simply return.
    manager.CloseEditor();
    manager.DrawEditor(nullptr);
    auto owned = std::make_unique<CParamEditorPanel>();
    // The plain pointer is kept before ownership moves to the manager. It can be used until the
    // editor is closed through the seam, which destroys the panel.
    CParamEditorPanel* panel = owned.get();
    manager.SetEditorPanel(std::move(owned));
    EXPECT_EQ(manager.GetEditorPanel(), panel);
    EXPECT_FALSE(manager.IsEditorOpen()) << "a panel that is not open";
    ASSERT_TRUE(panel->Open(m_meshPath.c_str(), &m_record, m_data));
    EXPECT_TRUE(manager.IsEditorOpen());
    // Item 0 is the root, item 1 is flag, and item 2 is count.
    panel->SelectItem(panel->GetItems()[2].get()); // "count"
    EXPECT_EQ(panel->GetSelectedItem()->m_def, &m_spy);
    manager.DrawEditor(nullptr);
    // The world closes the editor through its seam.
    RegisterParamSeams();
    ASSERT_NE(GetWorldSeams().params.CloseEditor, nullptr);
    GetWorldSeams().params.CloseEditor(&manager);
    EXPECT_FALSE(manager.IsEditorOpen());
    EXPECT_EQ(manager.GetEditorPanel(), nullptr);
    // Closing through the manager must end a running edit, just as closing the panel itself does.
    EXPECT_EQ(m_spy.m_ended, 1);
    // A mesh that does not exist leaves a panel closed.
    CParamEditorPanel missing;
    EXPECT_FALSE(missing.Open("missing.mesh", &m_record, m_data));
    EXPECT_FALSE(missing.IsOpen());
}

TEST_F(ParamEditorTest, IntegerAndNumberStepWhileAButtonIsHeld)
{
    OpenPanel();
    C3DUIElement* field = Element("SingleValue", "Value");
    C3DUIElement* inc = Element("SingleValue", "IncButton");
    C3DUIElement* dec = Element("SingleValue", "DecButton");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(inc, nullptr);
    ASSERT_NE(dec, nullptr);

    // Each frame: the held button (or none), the elapsed time, the field afterwards.
    struct Frame
    {
        C3DUIElement* held;
        float seconds;
        const char* text;
    };
    struct Case
    {
        const char* member;
        const char* start;
        std::vector<Frame> frames;
    };
    // The expected integers follow a step of a tenth, cut towards zero: 26 becomes 28.6 and so 28,
    // and -16 becomes -14.4 and so -14. Where that changes nothing, the step is 1, so 0 goes to
    // -1. Number moves by at least 0.01, and share is held to its range, so 0.95 stops at 1
    // instead of 1.045.
    const Case cases[] = {
        {"count", "20", {{inc, 0.0f, "22"}, {inc, 0.15f, "22"}, {inc, 0.16f, "24"}, {inc, 0.03f, "24"},
                         {inc, 0.03f, "26"}, {inc, 0.06f, "28"}, {nullptr, 0.1f, "28"}, {inc, 0.0f, "30"}}},
        {"count", "-15", {{dec, 0.0f, "-16"}, {nullptr, 0.0f, "-16"}, {inc, 0.0f, "-14"}}},
        {"count", "3", {{dec, 0.0f, "2"}, {nullptr, 0.0f, "2"}, {dec, 0.0f, "1"}, {nullptr, 0.0f, "1"},
                        {dec, 0.0f, "0"}, {nullptr, 0.0f, "0"}, {dec, 0.0f, "-1"}}},
        {"size", "0", {{inc, 0.0f, "0.010"}}},
        {"size", "-3", {{inc, 0.0f, "-2.700"}}},
        {"share", "0.95", {{inc, 0.0f, "1.000"}, {nullptr, 0.0f, "1.000"}, {inc, 0.0f, "1.000"}}},
        {"share", "0.005", {{dec, 0.0f, "0.000"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " from " + c.start);
        // In the first case the press steps at once. Holding for 0.15 s adds nothing, but 0.31 s
        // in total does. After that 0.03 s is too short and 0.06 s is enough. Letting go ends the
        // repeat, so the next press again steps at once.
        Edit(c.member);
        SetText(field, c.start);
        m_panel->Update(0.0f); // the typed value is stored, no button held
        for (const Frame& f : c.frames)
        {
            // The state is set anew in each frame, because a step leaves its button in the over
            // state and it would otherwise no longer count as pressed.
            for (C3DUIElement* button : {inc, dec})
                button->SetState(button == f.held ? UI_STATE_PRESSED : UI_STATE_NORMAL);
            m_panel->Update(f.seconds);
            EXPECT_EQ(Text(field), f.text) << f.seconds;
        }
        if (std::string(c.member) == "count")
        {
            // The stored value and the text must agree after the last step, so stepping may not
            // change the field alone.
            EXPECT_EQ(LoadParamField<int32_t>(Data("count")), std::atoi(Text(field).c_str()));
        }
        else
        {
            EXPECT_FLOAT_EQ(LoadParamField<float>(Data(c.member)), float(std::atof(Text(field).c_str())));
        }
    }
    // A step puts the button over; a selected (latched) button does not step.
    Edit("count");
    SetText(field, "5");
    inc->SetState(UI_STATE_NORMAL);
    dec->SetState(UI_STATE_NORMAL);
    m_panel->Update(0.0f);
    inc->SetState(UI_STATE_PRESSED);
    m_panel->Update(0.0f);
    // A tenth of 5 is less than 1, so the smallest step applies and gives 6.
    EXPECT_EQ(Text(field), "6");
    EXPECT_EQ(inc->GetState(), UI_STATE_OVER);
    inc->SetState(UI_STATE_SELECTED);
    // A whole second would be long enough for several repeats if a latched button counted as held.
    m_panel->Update(1.0f);
    EXPECT_EQ(Text(field), "6");
    // UpdateEdit reports a change only when the value differs from the stored one.
    inc->SetState(UI_STATE_NORMAL);
    // Called on the definition itself, past the panel, to see the result for this one value.
    EXPECT_FALSE(m_spy.UpdateEdit(Data("count"), 0.0f));
    SetText(field, "41");
    EXPECT_TRUE(m_spy.UpdateEdit(Data("count"), 0.0f));
    EXPECT_EQ(LoadParamField<int32_t>(Data("count")), 41);
}

TEST_F(ParamEditorTest, BooleanStringColorAndVectors)
{
    OpenPanel();
    // Boolean.
    Edit("flag");
    C3DUIElement* label = Element("BooleanEdit", "Label");
    C3DUIElement* check = Element("BooleanEdit", "BooleanCheckbox");
    EXPECT_EQ(Text(label), "False");
    EXPECT_EQ(check->GetState(), UI_STATE_NORMAL);
    EXPECT_FALSE(m_panel->Update(0.0f));
    // A checkbox that is selected with the pointer over it counts as checked, not only one in the
    // plain selected state.
    check->SetState(UI_STATE_SELECTED_OVER);
    EXPECT_TRUE(m_panel->Update(0.0f));
    EXPECT_EQ(LoadParamField<int32_t>(Data("flag")), 1);
    EXPECT_EQ(Text(label), "True");
    Edit("count");
    Edit("flag");
    // Leaving and coming back sets the checkbox from the stored value of 1, which gives the plain
    // selected state without the pointer.
    EXPECT_EQ(check->GetState(), UI_STATE_SELECTED);
    EXPECT_EQ(VisibleTexts(*ValueTree())[0], "flag: true") << "the panel relabels a changed value";

    // String.
    CStringParamDef::SetText(Data("name"), "Bob");
    Edit("name");
    C3DUIElement* field = Element("SingleValue", "Value");
    EXPECT_EQ(Text(field), "Bob");
    // The same field served the Integer just before, so beginning the String's edit must have
    // switched numeric input off again.
    EXPECT_FALSE(dynamic_cast<C3DUITextField*>(field)->m_numericInput);
    EXPECT_FALSE(m_string.UpdateEdit(Data("name"), 0.0f));
    SetText(field, "Alice");
    EXPECT_TRUE(m_string.UpdateEdit(Data("name"), 0.0f));
    EXPECT_STREQ(CStringParamDef::GetText(Data("name")), "Alice");

    // Color: the four fields in "%d", combined into 0xAARRGGBB; channels stay within 0..255.
    StoreParamField<uint32_t>(Data("tint"), 0x80102030u);
    Edit("tint");
    const char* axes[] = {"EditX", "EditY", "EditZ", "EditW"};
    // The value 0x80102030 splits into red 0x10, green 0x20, blue 0x30 and alpha 0x80. The fields
    // X, Y, Z and W show them in that order as 16, 32, 48 and 128.
    const char* shown[] = {"16", "32", "48", "128"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Text(Element("RGBEdit", axes[i])), shown[i]);
        EXPECT_TRUE(dynamic_cast<C3DUITextField*>(Element("RGBEdit", axes[i]))->m_numericInput);
    }
    // Nothing was typed yet, so reading the fields back must give the same colour and no change.
    EXPECT_FALSE(m_color.UpdateEdit(Data("tint"), 0.0f));
    SetText(Element("RGBEdit", "EditX"), "255");
    // Beyond the range of a channel: 300 is held to 255. With red at 255 and the other two as
    // before, the result is 0xFFFF2030.
    SetText(Element("RGBEdit", "EditW"), "300");
    EXPECT_TRUE(m_color.UpdateEdit(Data("tint"), 0.0f));
    EXPECT_EQ(LoadParamField<uint32_t>(Data("tint")), 0xFFFF2030u);

    // 2DVector: "%.2f", Z and W without input; read only while a field is selected.
    StoreParamField<float>(Data("offset"), 1.5f, 0);
    // The last argument is an offset in bytes, so 4 is the second float, Y.
    StoreParamField<float>(Data("offset"), -2.25f, 4);
    Edit("offset");
    EXPECT_EQ(Text(Element("4DVectorEdit", "EditX")), "1.50");
    EXPECT_EQ(Text(Element("4DVectorEdit", "EditY")), "-2.25");
    EXPECT_FALSE(Element("4DVectorEdit", "EditZ")->m_inputEnabled);
    EXPECT_FALSE(Element("4DVectorEdit", "EditW")->m_inputEnabled);
    SetText(Element("4DVectorEdit", "EditX"), "7");
    // The text in X has changed, but no field is selected, so the vector is not read from the
    // widgets.
    EXPECT_FALSE(m_vector2.UpdateEdit(Data("offset"), 0.0f));
    Element("4DVectorEdit", "EditX")->SetState(UI_STATE_SELECTED);
    EXPECT_TRUE(m_vector2.UpdateEdit(Data("offset"), 0.0f));
    EXPECT_FLOAT_EQ(LoadParamField<float>(Data("offset"), 0), 7.0f);
    // Only X was typed over; Y is read from its field as well and must come back as the same
    // number.
    EXPECT_FLOAT_EQ(LoadParamField<float>(Data("offset"), 4), -2.25f);
    // 4DVector: every field takes input again.
    Edit("plane");
    // The 2DVector had switched this field off in the group both share, so the 4DVector has to
    // switch it on again.
    EXPECT_TRUE(Element("4DVectorEdit", "EditW")->m_inputEnabled);
    SetText(Element("4DVectorEdit", "EditW"), "3.5");
    Element("4DVectorEdit", "EditW")->SetState(UI_STATE_SELECTED);
    EXPECT_TRUE(m_vector4.UpdateEdit(Data("plane"), 0.0f));
    // W is the fourth float and so lies 12 bytes into the vector.
    EXPECT_FLOAT_EQ(LoadParamField<float>(Data("plane"), 12), 3.5f);
}

TEST_F(ParamEditorTest, VectorButtons)
{
    OpenPanel();
    Edit("list");
    C3DUIElement* count = Element("VectorEdit", "NumElements");
    C3DUIElement* insertAt = Element("VectorEdit", "InsertPosition");
    C3DUIElement* deleteAt = Element("VectorEdit", "DeletePosition");
    C3DUIElement* insert = Element("VectorEdit", "InsertButton");
    C3DUIElement* remove = Element("VectorEdit", "DeleteButton");
    C3DUIElement* clear = Element("VectorEdit", "ClearButton");
    // The starting texts are useful defaults: inserting at -1 appends, and deleting at 0 takes the
    // first element.
    EXPECT_EQ(Text(count), "Num Elements: 0");
    EXPECT_EQ(Text(insertAt), "-1");
    EXPECT_EQ(Text(deleteAt), "0");
    void* list = Data("list");

    // The cases work on one list and build on each other, with counts of 1, 2, 3, 3, 3, 2, 0, 0
    // and 0. Moving a case changes what the later ones expect.
    const struct
    {
        const char* name;
        // Up to two buttons are selected at the same time; null marks an unused place.
        C3DUIElement* selected[2];
        const char* insertPosition;
        const char* deletePosition;
        bool changed;
        uint32_t count;
    } cases[] = {
        {"insert appends", {insert, nullptr}, "-1", "0", true, 1},
        {"insert at 0", {insert, nullptr}, "0", "0", true, 2},
        {"insert beyond", {insert, nullptr}, "9", "0", true, 3},
        {"delete at the count", {remove, nullptr}, "-1", "3", false, 3},
        {"delete below 0", {remove, nullptr}, "-1", "-1", false, 3},
        {"delete at 1", {remove, nullptr}, "-1", "1", true, 2},
        {"delete at the count with clear", {remove, clear}, "-1", "2", true, 0},
        {"clear an empty vector", {clear, nullptr}, "-1", "0", false, 0},
        {"nothing selected", {nullptr, nullptr}, "-1", "0", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetText(insertAt, c.insertPosition);
        SetText(deleteAt, c.deletePosition);
        for (C3DUIElement* button : c.selected)
            if (button)
                button->SetState(UI_STATE_SELECTED);
        // An insert position past the end, 9 with two elements, still adds one. A delete position
        // has to name an existing element: with three elements, 3 and -1 do nothing. With remove
        // and clear both selected and position 2 of two elements, only the clearing takes effect.
        EXPECT_EQ(m_integerVector->UpdateEdit(list, 0.0f), c.changed);
        EXPECT_EQ(CVectorParamDef::GetCount(list), c.count);
        // The buttons go back to normal even when nothing was deleted, so that one press does not
        // act again in the next update.
        for (C3DUIElement* button : c.selected)
        {
            if (button)
            {
                EXPECT_EQ(button->GetState(), UI_STATE_NORMAL) << "reset";
            }
        }
        if (c.changed)
        {
            EXPECT_EQ(Text(count), "Num Elements: " + std::to_string(c.count));
        }
    }
    // Code 95 inserts at 0; other codes do nothing.
    CInputEvent event;
    // The message goes straight to the definition, so the data gains an element while the panel is
    // not told of it.
    event.m_code = 95;
    EXPECT_TRUE(m_integerVector->HandleEditorMessage(list, event));
    EXPECT_EQ(CVectorParamDef::GetCount(list), 1u);
    event.m_code = 45;
    EXPECT_FALSE(m_integerVector->HandleEditorMessage(list, event));
    // Through the panel the tree shows the new element.
    CInputEvent insertKey;
    insertKey.m_code = 95;
    // This is the second element. The panel rebuilds the rows of the list from the data, so the
    // one inserted past it above shows up as well.
    EXPECT_TRUE(m_panel->HandleInput(insertKey));
    EXPECT_EQ(CVectorParamDef::GetCount(list), 2u);
    int32_t children = 0;
    // Counts the items right below the list's own item, one for each element.
    for (const auto& item : m_panel->GetItems())
        children += item->m_parent == Item("list") ? 1 : 0;
    EXPECT_EQ(children, 2);
}

TEST_F(ParamEditorTest, EnumerationAndPolymorphicLists)
{
    OpenPanel();
    C3DUIElement* listBox = Element("EnumEdit", "ListBox");
    C3DUIElement* current = Element("EnumEdit", "CurrentValue");
    C3DUIElement* change = Element("EnumEdit", "ChangeButton");
    ASSERT_NE(listBox, nullptr);
    auto* lines = dynamic_cast<C3DUITextField*>(dynamic_cast<C3DScrollListBox*>(listBox)->GetTextElement());
    ASSERT_NE(lines, nullptr);

    // Written before the edit begins, so the list has to open on row 1 and show "Green".
    StoreParamField<int32_t>(Data("colour"), 1);
    Element("EnumEdit", "Info1")->SetState(UI_STATE_NORMAL);
    // The enumeration has no information to show. Text left by another editor must be wiped when
    // its edit begins, as these fields are shared.
    SetText(Element("EnumEdit", "Info1"), "stale");
    Edit("colour");
    EXPECT_EQ(Lines(*lines), (std::vector<std::string>{"Red", "Green", "Blue"}));
    EXPECT_EQ(m_widgets.GetListRow(listBox), 1);
    EXPECT_EQ(Text(current), "Green");
    EXPECT_EQ(Text(Element("EnumEdit", "Info1")), "");
    EXPECT_EQ(change->GetState(), UI_STATE_NORMAL);
    // Nothing happens until the change button is selected.
    m_widgets.ScrollListToRow(listBox, 2);
    EXPECT_FALSE(m_enum.UpdateEdit(Data("colour"), 0.0f));
    change->SetState(UI_STATE_SELECTED);
    // The press takes over the highlighted row, refreshes the shown value and puts the button back
    // to normal.
    EXPECT_TRUE(m_enum.UpdateEdit(Data("colour"), 0.0f));
    EXPECT_EQ(LoadParamField<int32_t>(Data("colour")), 2);
    EXPECT_EQ(Text(current), "Blue");
    EXPECT_EQ(change->GetState(), UI_STATE_NORMAL);
    change->SetState(UI_STATE_SELECTED);
    EXPECT_FALSE(m_enum.UpdateEdit(Data("colour"), 0.0f)) << "the same row again";

    // Polymorphic: "NULL" first, subtypes coloured; the same subtype chosen again changes nothing.
    Edit("shape");
    // The "NULL" row pushes the subtypes down by one, so row r stands for index r - 1 and row 0
    // for -1.
    EXPECT_EQ(Lines(*lines), (std::vector<std::string>{"NULL", "Circle", "Square", "Star"}));
    EXPECT_EQ(m_widgets.GetListRow(listBox), 0);
    EXPECT_EQ(Text(Element("EnumEdit", "Info1")), "Category:");
    // A new record has no subtype yet: the index is -1, the row is 0 and the current value is left
    // blank.
    EXPECT_EQ(Text(current), "");
    // Star is in row 3 and has a red of 20, which gives 0x140000. The size is checked first, so a
    // list without colours fails the comparison and does not read past the end.
    EXPECT_EQ(lines->m_lineColors.size() > 3 ? lines->m_lineColors[3] : 0u, 0x140000u);
    // Row 3 stores index 2, picking it again reports no change, row 1 stores 0 and row 0 goes back
    // to -1 with an empty name.
    const struct
    {
        int32_t row;
        bool changed;
        int32_t index;
        const char* shown;
        const char* group;
    } picks[] = {{3, true, 2, "Star", "Pointy"}, {3, false, 2, "Star", "Pointy"}, {1, true, 0, "Circle", "Round"},
                 {0, true, -1, "", "Round"}};
    for (const auto& p : picks)
    {
        SCOPED_TRACE(p.row);
        m_widgets.ScrollListToRow(listBox, p.row);
        change->SetState(UI_STATE_SELECTED);
        EXPECT_EQ(m_shape.UpdateEdit(Data("shape"), 0.0f), p.changed);
        EXPECT_EQ(CPolyParamDef::GetIndex(Data("shape")), p.index);
        EXPECT_EQ(Text(current), p.shown);
        EXPECT_EQ(Text(Element("EnumEdit", "Info2")), p.group);
    }
}

TEST_F(ParamEditorTest, SoundListPreviewAndNone)
{
    test::RecordingSoundMan sound;
    sound.AddBank("bank", {"boom", "theme", "wind", "hello", "other"});
    // Each cue gets a different category, since the list colours its rows by category. The first
    // cue keeps the one it was added with, and 7 is a value without a colour of its own.
    sound.banks[0].cues[1].category = SOUND_CATEGORY_MUSIC;
    sound.banks[0].cues[2].category = SOUND_CATEGORY_AMBIENT;
    sound.banks[0].cues[3].category = SOUND_CATEGORY_VOICE;
    sound.banks[0].cues[4].category = 7;
    const int32_t theme = sound.FindCue("theme");
    StoreParamField<int32_t>(Data("cue"), theme);

    OpenPanel();
    C3DUIElement* listBox = Element("EnumEdit", "ListBox");
    C3DUIElement* current = Element("EnumEdit", "CurrentValue");
    C3DUIElement* change = Element("EnumEdit", "ChangeButton");
    auto* lines = dynamic_cast<C3DUITextField*>(dynamic_cast<C3DScrollListBox*>(listBox)->GetTextElement());
    Edit("cue");
    EXPECT_EQ(Lines(*lines), (std::vector<std::string>{"NONE", "boom", "theme", "wind", "hello", "other"}));
    // One colour for each row, with "NONE" in front. "NONE" and the cue of category 7 have 0.
    const uint32_t colors[] = {0, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0x00FFFFu, 0};
    ASSERT_GE(lines->m_lineColors.size(), std::size(colors));
    for (size_t i = 0; i < std::size(colors); ++i)
        EXPECT_EQ(lines->m_lineColors[i], colors[i]) << i;
    // The cue "theme" is the second of the bank, and the "NONE" row before it makes that row 2.
    EXPECT_EQ(m_widgets.GetListRow(listBox), 2);
    EXPECT_EQ(Text(current), "theme");
    EXPECT_TRUE(sound.voices.empty()) << "no preview before the row changes";

    // Moving the highlight previews the row's cue, stopping the previous preview.
    sound.calls.clear();
    m_widgets.ScrollListToRow(listBox, 1);
    // A preview changes no stored value, so the update reports false even though a sound started.
    EXPECT_FALSE(m_sound.UpdateEdit(Data("cue"), 0.0f));
    m_widgets.ScrollListToRow(listBox, 3);
    EXPECT_FALSE(m_sound.UpdateEdit(Data("cue"), 0.0f));
    // Two moves give three calls: the first has nothing to stop, and the second stops "boom"
    // before it plays "wind". That leaves one voice.
    ASSERT_EQ(sound.calls.size(), 3u);
    EXPECT_EQ(sound.calls[0], "play boom");
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the text and leaves the voice's number open.
    EXPECT_EQ(sound.calls[1].rfind("stop ", 0), 0u);
    EXPECT_EQ(sound.calls[2], "play wind");
    EXPECT_EQ(sound.voices.size(), 1u);

    // "NONE" stores -1; the preview stops.
    m_widgets.ScrollListToRow(listBox, 0);
    EXPECT_FALSE(m_sound.UpdateEdit(Data("cue"), 0.0f));
    EXPECT_TRUE(sound.voices.empty());
    change->SetState(UI_STATE_SELECTED);
    EXPECT_TRUE(m_sound.UpdateEdit(Data("cue"), 0.0f));
    EXPECT_EQ(LoadParamField<int32_t>(Data("cue")), -1);
    EXPECT_EQ(Text(current), "Invalid Sound");
    // The row is still "NONE" and -1 is already stored, so a second press is no change.
    change->SetState(UI_STATE_SELECTED);
    EXPECT_FALSE(m_sound.UpdateEdit(Data("cue"), 0.0f));

    // Ending the edit stops the preview voice.
    m_widgets.ScrollListToRow(listBox, 4);
    // Starts the preview of "hello", so that there is a voice for the end of the edit to stop.
    m_sound.UpdateEdit(Data("cue"), 0.0f);
    EXPECT_EQ(sound.voices.size(), 1u);
    Edit("flag");
    EXPECT_TRUE(sound.voices.empty());
}

TEST_F(ParamEditorTest, FileBrowserOnAFolderWithALoopingLink)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(m_folder.Path());
    fs::create_directories(root / "data/sub/deeper");
    fs::create_directories(root / "data/.hidden");
    // Each file checks one rule. The pattern is *.txt, so b.dat must be missing; e.TXT must appear
    // because case is ignored; d.txt lies in a folder that is skipped for its leading dot.
    for (const char* name : {"data/a.txt", "data/b.dat", "data/sub/c.txt", "data/sub/deeper/e.TXT",
                             "data/.hidden/d.txt"})
        std::ofstream(root / name) << "x";
    // The link inside data/sub leads back to data. A search that followed it would go round
    // without end, so the browser has to leave links out.
    fs::create_directory_symlink(root / "data", root / "data/sub/loop");

    OpenPanel();
    C3DUIElement* name = Element("File", "Filename");
    C3DUIElement* browse = Element("File", "BrowseButton");
    C3DUIElement* menu = Element("File", "BrowseMenu");
    C3DUIElement* ok = Element("File", "OKButton");
    C3DUIElement* cancel = Element("File", "CancelButton");
    auto* tree = dynamic_cast<C3DUITreeControl*>(Element("File", "BrowseTree"));
    ASSERT_NE(tree, nullptr);

    // Stored in a different case than the files on disk, to check that the browser still finds the
    // matching item.
    CStringParamDef::SetText(Data("file"), "DATA/SUB/c.txt");
    Edit("file");
    EXPECT_EQ(Text(name), "DATA/SUB/c.txt");
    EXPECT_EQ(browse->GetState(), UI_STATE_NORMAL);
    // Beginning the edit shows only the name and the browse button; the menu and its buttons wait
    // until the browser is opened.
    for (C3DUIElement* hidden : {menu, ok, cancel})
        EXPECT_EQ(hidden->GetState(), UI_STATE_HIDDEN);
    EXPECT_FALSE(m_file.UpdateEdit(Data("file"), 0.0f));

    // Opening fills the tree: files first, then folders without "." ones and without the link.
    browse->SetState(UI_STATE_SELECTED);
    // Opening the browser is not a change of the value, so the update reports false.
    EXPECT_FALSE(m_file.UpdateEdit(Data("file"), 0.0f));
    for (C3DUIElement* shown : {menu, ok, cancel})
        EXPECT_EQ(shown->GetState(), UI_STATE_NORMAL);
    // The test's font folder lies in data/ too; folders come in the file system's order.
    TreeItem* top = tree->GetRoot();
    // The three are a.txt, the folder sub and the font folder. With b.dat or .hidden there would
    // be more.
    ASSERT_EQ(top->m_children.size(), 3u);
    EXPECT_STREQ(ItemText(top->m_children[0].get()), "a.txt");
    // Each item carries its path from the data folder downwards as its user data. This is the text
    // that OK stores.
    EXPECT_STREQ(static_cast<const char*>(top->m_children[0]->m_userData), "data/a.txt");
    TreeItem* sub = nullptr;
    // Found by its name, since its place among the folders is not fixed.
    for (auto& child : top->m_children)
        if (std::string(ItemText(child.get())) == "sub")
            sub = child.get();
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(static_cast<const char*>(sub->m_userData), "data/sub");
    // The file c.txt and the folder deeper; a third child would be the link.
    ASSERT_EQ(sub->m_children.size(), 2u);
    EXPECT_STREQ(ItemText(sub->m_children[0].get()), "c.txt");
    EXPECT_STREQ(ItemText(sub->m_children[1].get()), "deeper");
    ASSERT_EQ(sub->m_children[1]->m_children.size(), 1u);
    EXPECT_STREQ(static_cast<const char*>(sub->m_children[1]->m_children[0]->m_userData), "data/sub/deeper/e.TXT");
    // The value's item (case ignored) is expanded into view and current.
    EXPECT_TRUE(sub->m_expanded);
    EXPECT_STREQ(ItemText(tree->GetSelectedItem()), "c.txt");

    // OK copies the current item's path, closes the browser and frees the paths.
    tree->Select(sub->m_children[1]->m_row);
    // An item has a row to select only while the folders above it are expanded, so deeper is
    // opened before its file is selected.
    tree->SetExpanded(sub->m_children[1].get(), true);
    tree->Select(sub->m_children[1]->m_children[0]->m_row);
    ok->SetState(UI_STATE_SELECTED);
    EXPECT_TRUE(m_file.UpdateEdit(Data("file"), 0.0f));
    EXPECT_STREQ(CStringParamDef::GetText(Data("file")), "data/sub/deeper/e.TXT");
    EXPECT_EQ(Text(name), "data/sub/deeper/e.TXT");
    // Closing empties the tree, because its items point at paths that are released with it.
    EXPECT_EQ(tree->GetVisibleCount(), 0);
    EXPECT_EQ(menu->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(browse->GetState(), UI_STATE_NORMAL);

    // Cancel closes without a change; a name differing only in case is no change.
    browse->SetState(UI_STATE_SELECTED);
    m_file.UpdateEdit(Data("file"), 0.0f);
    cancel->SetState(UI_STATE_SELECTED);
    // The typed name differs from the stored one only in case. One update therefore covers both
    // rules: cancelling stores nothing, and a change of case is not a change.
    SetText(name, "DATA/SUB/DEEPER/E.txt");
    EXPECT_FALSE(m_file.UpdateEdit(Data("file"), 0.0f));
    EXPECT_EQ(tree->GetVisibleCount(), 0);
    // Ending the edit with the browser open frees its paths too.
    browse->SetState(UI_STATE_SELECTED);
    m_file.UpdateEdit(Data("file"), 0.0f);
    // Makes sure the browser really is open and filled, as the check after the switch to flag
    // would otherwise prove nothing.
    EXPECT_GT(tree->GetVisibleCount(), 0);
    Edit("flag");
    EXPECT_EQ(tree->GetVisibleCount(), 0);

    // A folder that cannot be read adds nothing.
    CFileParamDef::FillBrowseTree(tree, "no/such/folder", "*.txt", tree->GetRoot());
    EXPECT_EQ(tree->GetVisibleCount(), 0);
}

} // namespace
