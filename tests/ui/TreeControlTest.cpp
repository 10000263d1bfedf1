// Tree controls and scroll trees: the keys and layout of Init, inserting, deleting and the selection
// rules, the visible list after expanding and collapsing, the first row and horizontal scroll, the
// glyphs a row draws, picking rows and columns, and the scroll tree's clicks and keys with the bar
// keeping the selection in view.
#include "TreeKit.h"

#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "ui/TextString.h"

#include <climits>

using namespace treetest;

namespace
{

class TreeControlTest : public FieldWorldTest
{
protected:
    C3DUITreeControl* MakeTreeControl(int32_t rows = 5, const std::string& extra = "")
    {
        UIMeshDesc desc;
        LookFromFront(desc);
        desc.m_nodes.push_back(FieldNode("TreeNode", TreeText(rows, extra), FieldBox(TREE_WIDTH, TREE_HEIGHT)));
        Tree& tree = MakeTree(desc);
        return dynamic_cast<C3DUITreeControl*>(tree.m_root.FindElementDeep("Tree"));
    }
    C3DUIScrollTreeControl* MakeScrollTree(int32_t rows = 5)
    {
        Tree& tree = MakeTree(ScrollTreeDesc(rows));
        m_scrollTree = &tree;
        return dynamic_cast<C3DUIScrollTreeControl*>(tree.m_root.FindElementDeep("ScrollTree"));
    }
    // a (b (b1, b2), c), d: b expanded.
    static void FillSample(C3DUITreeControl& tree, std::vector<TreeItem*>& items)
    {
        TreeItem* a = tree.InsertItem(nullptr, "a", nullptr, INT32_MAX);
        TreeItem* b = tree.InsertItem(a, "b", nullptr, INT32_MAX);
        TreeItem* b1 = tree.InsertItem(b, "b1", nullptr, INT32_MAX);
        TreeItem* b2 = tree.InsertItem(b, "b2", nullptr, INT32_MAX);
        TreeItem* c = tree.InsertItem(a, "c", nullptr, INT32_MAX);
        TreeItem* d = tree.InsertItem(nullptr, "d", nullptr, INT32_MAX);
        tree.SetExpanded(a, true);
        tree.SetExpanded(b, true);
        items = {a, b, b1, b2, c, d};
    }
    static void Send(C3DUIElement* element, CInputEvent event) { element->HandleInput(event); }

    Tree* m_scrollTree = nullptr;
};

TEST_F(TreeControlTest, InitReadsTheKeysAndLaysTheBoxOut)
{
    C3DUITreeControl* tree = MakeTreeControl(5, ", highlight_color=<0, 255, 0>, color=<255, 0, 0, 128>, shadow");
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree->GetTypeName(), "Tree Control");
    EXPECT_EQ(tree->GetVisibleRows(), 5);
    EXPECT_FLOAT_EQ(tree->GetLineHeight(), 1.0f);
    EXPECT_FLOAT_EQ(tree->m_indent, TREE_INDENT);
    EXPECT_FLOAT_EQ(tree->m_boxWidth, TREE_WIDTH);
    EXPECT_EQ(tree->m_attachIndex, 0);
    EXPECT_FLOAT_EQ(tree->m_highlightColor[0], 0.0f);
    EXPECT_FLOAT_EQ(tree->m_highlightColor[1], 1.0f);
    EXPECT_FLOAT_EQ(tree->m_highlightAlpha, 1.0f);
    ASSERT_NE(tree->GetTemplate(), nullptr);
    EXPECT_FLOAT_EQ(tree->GetTemplate()->GetColor()[0], 1.0f);
    EXPECT_NEAR(tree->GetTemplate()->GetAlpha(), 128.0f / 255.0f, 1e-6f);
    EXPECT_TRUE(tree->GetTemplate()->IsShadowEnabled());
    EXPECT_TRUE(tree->GetRoot()->m_expanded);
    EXPECT_EQ(tree->GetSelectedIndex(), -1);

    // Rows default to 1 when absent or not above 0; the defaults of the highlight stay.
    const struct
    {
        const char* extra;
        int32_t rows;
    } rows[] = {{"", 1}, {", num_lines=0", 1}, {", num_lines=-4", 1}, {", num_lines=10", 10}};
    for (const auto& c : rows)
    {
        SCOPED_TRACE(c.extra);
        UIMeshDesc desc;
        LookFromFront(desc);
        desc.m_nodes.push_back(FieldNode("TreeNode", std::string("type=tree_control, ID=Tree") + c.extra,
                                         FieldBox(TREE_WIDTH, TREE_HEIGHT)));
        auto* t = dynamic_cast<C3DUITreeControl*>(MakeTree(desc).m_root.FindElementDeep("Tree"));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetVisibleRows(), c.rows);
        EXPECT_FLOAT_EQ(t->GetLineHeight(), TREE_HEIGHT / float(c.rows));
        EXPECT_FLOAT_EQ(t->m_highlightColor[0], 1.0f);
        EXPECT_FLOAT_EQ(t->m_highlightColor[1], 0.0f);
    }

    // Only state 5 is selected; a changed state is stored.
    for (int32_t state = 0; state <= 9; ++state)
    {
        tree->SetState(state);
        EXPECT_EQ(tree->GetState(), state);
        EXPECT_EQ(tree->IsSelected(), state == UI_STATE_SELECTED) << state;
    }
}

TEST_F(TreeControlTest, InsertsAtAndBeyondTheEnd)
{
    C3DUITreeControl* tree = MakeTreeControl();
    ASSERT_NE(tree, nullptr);
    int marker = 0;
    TreeItem* first = tree->InsertItem(nullptr, "first", &marker, 0);
    EXPECT_EQ(first->m_userData, &marker);
    EXPECT_EQ(first->m_parent, tree->GetRoot());
    EXPECT_EQ(tree->GetSelectedIndex(), 0) << "the first item is selected";
    const struct
    {
        const char* text;
        int32_t position;
        std::vector<std::string> order;
    } cases[] = {
        {"end", 1, {"first", "end"}},
        {"beyond", 99, {"first", "end", "beyond"}},
        {"front", 0, {"front", "first", "end", "beyond"}},
        {"middle", 2, {"front", "first", "middle", "end", "beyond"}},
        {"negative", -1, {"front", "first", "middle", "end", "beyond", "negative"}},
        {"max", INT32_MAX, {"front", "first", "middle", "end", "beyond", "negative", "max"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        tree->InsertItem(nullptr, c.text, nullptr, c.position);
        EXPECT_EQ(VisibleTexts(*tree), c.order);
        // The selection follows its item.
        EXPECT_EQ(tree->GetSelectedItem(), first);
    }
    for (int32_t row = 0; row < tree->GetVisibleCount(); ++row)
        EXPECT_EQ(tree->GetVisibleItems()[size_t(row)]->m_row, row);
    // Lines start at the box's left at their depth and go down one line height a row.
    const CXForm& layout = tree->GetVisibleItems()[1]->m_text->GetLayoutTransform();
    EXPECT_FLOAT_EQ(layout.m_position.x, 0.0f);
    EXPECT_FLOAT_EQ(layout.m_position.y, -4.0f + TREE_INDENT);
    EXPECT_FLOAT_EQ(layout.m_position.z, 1.5f);
    // Content width: the widest line ("negative", 8 characters of half a line) plus one indent.
    EXPECT_FLOAT_EQ(tree->m_contentWidth, 4.0f + TREE_INDENT);
}

TEST_F(TreeControlTest, TheVisibleListFollowsExpandAndCollapse)
{
    C3DUITreeControl* tree = MakeTreeControl();
    ASSERT_NE(tree, nullptr);
    std::vector<TreeItem*> items;
    FillSample(*tree, items);
    TreeItem* a = items[0];
    TreeItem* b = items[1];
    TreeItem* b2 = items[3];
    struct Step
    {
        TreeItem* item;
        bool expanded;
        std::vector<std::string> visible;
    };
    const Step steps[] = {
        {a, true, {"a", "b", "b1", "b2", "c", "d"}},
        {b, false, {"a", "b", "c", "d"}},
        {a, false, {"a", "d"}},
        {b, true, {"a", "d"}},
        {a, true, {"a", "b", "b1", "b2", "c", "d"}},
    };
    for (const Step& s : steps)
    {
        tree->SetExpanded(s.item, s.expanded);
        EXPECT_EQ(VisibleTexts(*tree), s.visible);
    }
    // Hidden items have no row.
    tree->SetExpanded(b, false);
    EXPECT_EQ(b2->m_row, -1);
    EXPECT_EQ(items[4]->m_row, 2);
    tree->SetExpanded(b, true);

    // Collapsing the parent of the selected item selects the parent; its line takes the highlight.
    tree->Select(b2->m_row);
    EXPECT_EQ(tree->GetSelectedItem(), b2);
    EXPECT_FLOAT_EQ(b2->m_text->GetColor()[0], 1.0f);
    EXPECT_FLOAT_EQ(b2->m_text->GetColor()[1], 0.0f);
    tree->SetExpanded(b, false);
    EXPECT_EQ(tree->GetSelectedItem(), b);
    EXPECT_FLOAT_EQ(b->m_text->GetColor()[1], 0.0f);
    EXPECT_FLOAT_EQ(b2->m_text->GetColor()[1], 1.0f) << "the old line gets the template's colour back";
    tree->SetExpanded(a, false);
    EXPECT_EQ(tree->GetSelectedItem(), a);

    // ClearTree leaves an empty, expanded root.
    tree->ClearTree();
    EXPECT_EQ(tree->GetVisibleCount(), 0);
    EXPECT_EQ(tree->GetSelectedItem(), nullptr);
    EXPECT_TRUE(tree->GetRoot()->m_children.empty());
    EXPECT_TRUE(tree->GetRoot()->m_expanded);
}

TEST_F(TreeControlTest, DeleteItemMovesTheSelection)
{
    // Names: the sample's a (b (b1, b2), c), d; "selected" and "deleted" by name.
    const struct
    {
        const char* selected;
        const char* deleted;
        const char* expected; // "" for none
        std::vector<std::string> visible;
    } cases[] = {
        {"b1", "b1", "b", {"a", "b", "b2", "c", "d"}},
        {"d", "d", "a", {"a", "b", "b1", "b2", "c"}},      // last child of the root: previous sibling
        {"a", "a", "d", {"d"}},                            // next sibling
        {"b2", "b", "a", {"a", "c", "d"}},                 // the selection inside the deleted subtree
        {"c", "b1", "c", {"a", "b", "b2", "c", "d"}},      // not selected: the selection stays
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.selected) + " " + c.deleted);
        C3DUITreeControl* tree = MakeTreeControl();
        ASSERT_NE(tree, nullptr);
        std::vector<TreeItem*> items;
        FillSample(*tree, items);
        auto named = [&](const char* name)
        {
            for (TreeItem* item : items)
                if (std::string(ItemText(item)) == name)
                    return item;
            return static_cast<TreeItem*>(nullptr);
        };
        tree->Select(named(c.selected)->m_row);
        tree->DeleteItem(named(c.deleted));
        EXPECT_EQ(VisibleTexts(*tree), c.visible);
        EXPECT_STREQ(ItemText(tree->GetSelectedItem()), c.expected);
    }

    // A single child of the root leaves no selection; deleting the root or nothing is ignored.
    C3DUITreeControl* tree = MakeTreeControl();
    TreeItem* only = tree->InsertItem(nullptr, "only", nullptr, 0);
    tree->InsertItem(only, "child", nullptr, 0);
    tree->DeleteItem(nullptr);
    tree->DeleteItem(tree->GetRoot());
    EXPECT_EQ(tree->GetVisibleCount(), 1);
    tree->DeleteItem(only);
    EXPECT_EQ(tree->GetVisibleCount(), 0);
    EXPECT_EQ(tree->GetSelectedIndex(), -1);
    EXPECT_EQ(tree->GetSelectedItem(), nullptr);

    // The first row is pulled back to the last row.
    for (int i = 0; i < 8; ++i)
        tree->InsertItem(nullptr, "x", nullptr, INT32_MAX);
    tree->SetFirstRow(7);
    EXPECT_EQ(tree->GetFirstRow(), 7);
    tree->DeleteItem(tree->GetRoot()->m_children.back().get());
    tree->DeleteItem(tree->GetRoot()->m_children.back().get());
    EXPECT_EQ(tree->GetFirstRow(), 5);
}

TEST_F(TreeControlTest, FirstRowAndVisibleItemStayInsideTheList)
{
    C3DUITreeControl* tree = MakeTreeControl();
    ASSERT_NE(tree, nullptr);
    // An empty tree: every row is 0 and there is no item anywhere.
    for (int32_t row : {-5, -1, 0, 3, INT32_MAX})
    {
        tree->SetFirstRow(row);
        EXPECT_EQ(tree->GetFirstRow(), 0) << row;
        EXPECT_EQ(tree->GetVisibleItem(row), nullptr) << row;
    }
    for (int i = 0; i < 4; ++i)
        tree->InsertItem(nullptr, std::to_string(i).c_str(), nullptr, INT32_MAX);
    const struct
    {
        int32_t first, expected;
    } firsts[] = {{2, 2}, {9, 3}, {-3, 0}, {INT32_MAX, 3}, {INT32_MIN, 0}};
    for (const auto& c : firsts)
    {
        tree->SetFirstRow(c.first);
        EXPECT_EQ(tree->GetFirstRow(), c.expected) << c.first;
    }
    tree->SetFirstRow(1);
    const struct
    {
        int32_t row;
        const char* text; // null: none
    } rows[] = {{0, "1"}, {2, "3"}, {3, nullptr}, {-1, "0"}, {-2, nullptr}, {INT32_MAX, nullptr}, {INT32_MIN, nullptr}};
    for (const auto& c : rows)
    {
        TreeItem* item = tree->GetVisibleItem(c.row);
        if (c.text)
        {
            EXPECT_STREQ(ItemText(item), c.text) << c.row;
        }
        else
        {
            EXPECT_EQ(item, nullptr) << c.row;
        }
    }
    // The lines from the first row go down from the top.
    EXPECT_FLOAT_EQ(tree->GetVisibleItems()[1]->m_text->GetLayoutTransform().m_position.z, 2.5f);
    EXPECT_FLOAT_EQ(tree->GetVisibleItems()[3]->m_text->GetLayoutTransform().m_position.z, 0.5f);
}

TEST_F(TreeControlTest, HorizontalScrollShiftsTheLines)
{
    C3DUITreeControl* tree = MakeTreeControl();
    ASSERT_NE(tree, nullptr);
    TreeItem* item = tree->InsertItem(nullptr, "short", nullptr, 0);
    // Content narrower than the box: no scroll.
    tree->SetHorizontalScroll(1.0f);
    EXPECT_FLOAT_EQ(tree->m_horizontalScroll, 0.0f);
    // 20 characters are 10 wide, plus one indent: 2.65 more than the box.
    tree->InsertItem(nullptr, "abcdefghijklmnopqrst", nullptr, 1);
    EXPECT_FLOAT_EQ(tree->m_contentWidth, 10.0f + TREE_INDENT);
    const float fractions[] = {0.5f, 1.0f, 0.0f};
    for (float fraction : fractions)
    {
        tree->SetHorizontalScroll(fraction);
        const float scroll = (10.0f + TREE_INDENT - TREE_WIDTH) * fraction;
        EXPECT_NEAR(tree->m_horizontalScroll, scroll, 1e-5f);
        EXPECT_NEAR(item->m_text->GetLayoutTransform().m_position.y, -4.0f + TREE_INDENT - scroll, 1e-5f);
    }
}

TEST_F(TreeControlTest, GlyphsOfEachRow)
{
    C3DUITreeControl* tree = MakeTreeControl();
    ASSERT_NE(tree, nullptr);
    using G = C3DUITreeControl::GlyphPlacement;
    auto glyphs = [&](TreeItem* item)
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const G& g : tree->GetRowGlyphs(item))
            out.emplace_back(g.m_glyph, g.m_column);
        return out;
    };
    using P = std::vector<std::pair<int32_t, int32_t>>;
    // One top-level item: no link glyph.
    TreeItem* a = tree->InsertItem(nullptr, "a", nullptr, INT32_MAX);
    EXPECT_EQ(glyphs(a), P{});
    // Two: the first gets glyph 2, the last glyph 5.
    TreeItem* d = tree->InsertItem(nullptr, "d", nullptr, INT32_MAX);
    EXPECT_EQ(glyphs(a), (P{{TREE_GLYPH_FIRST_LINK, 0}}));
    EXPECT_EQ(glyphs(d), (P{{TREE_GLYPH_LAST_LINK, 0}}));
    TreeItem* m = tree->InsertItem(nullptr, "m", nullptr, 1);
    EXPECT_EQ(glyphs(m), (P{{TREE_GLYPH_MIDDLE_LINK, 0}}));
    // Children: the box glyph in the parent's column; vertical lines for ancestors with later siblings.
    TreeItem* b = tree->InsertItem(a, "b", nullptr, INT32_MAX);
    TreeItem* b1 = tree->InsertItem(b, "b1", nullptr, INT32_MAX);
    TreeItem* c = tree->InsertItem(a, "c", nullptr, INT32_MAX);
    EXPECT_EQ(glyphs(a), (P{{TREE_GLYPH_FIRST_LINK, 0}, {TREE_GLYPH_COLLAPSED, 0}}));
    tree->SetExpanded(a, true);
    EXPECT_EQ(glyphs(a), (P{{TREE_GLYPH_FIRST_LINK, 0}, {TREE_GLYPH_EXPANDED, 0}}));
    EXPECT_EQ(glyphs(b), (P{{TREE_GLYPH_MIDDLE_LINK, 1}, {TREE_GLYPH_COLLAPSED, 1}, {TREE_GLYPH_VERTICAL, 0}}));
    EXPECT_EQ(glyphs(b1), (P{{TREE_GLYPH_LAST_LINK, 2}, {TREE_GLYPH_VERTICAL, 1}, {TREE_GLYPH_VERTICAL, 0}}));
    EXPECT_EQ(glyphs(c), (P{{TREE_GLYPH_LAST_LINK, 1}, {TREE_GLYPH_VERTICAL, 0}}));
    TreeItem* d1 = tree->InsertItem(d, "d1", nullptr, INT32_MAX);
    EXPECT_EQ(glyphs(d1), (P{{TREE_GLYPH_LAST_LINK, 1}})) << "the last top-level item draws no line";
}

TEST_F(TreeControlTest, ClicksSelectAndToggleByColumn)
{
    C3DUIScrollTreeControl* control = MakeScrollTree();
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->GetTypeName(), "Scroll Tree Control");
    ASSERT_NE(control->m_tree, nullptr);
    ASSERT_NE(control->m_verticalBar, nullptr);
    ASSERT_NE(control->m_horizontalBar, nullptr);
    EXPECT_TRUE(control->m_verticalBar->m_trackDrags);
    EXPECT_FALSE(control->m_horizontalBar->m_trackDrags);
    C3DUITreeControl* tree = control->m_tree;
    std::vector<TreeItem*> items;
    FillSample(*tree, items);
    tree->SetExpanded(items[1], false); // a, b, c, d
    tree->Select(3);

    const struct
    {
        const char* name;
        int32_t row;
        float column;
        int32_t selected;     // visible index after the click
        bool bExpanded;       // b's flag after the click
        int32_t treeState;
    } cases[] = {
        {"b's text selects b", 1, 2.0f, 1, false, UI_STATE_SELECTED},
        {"b's glyph column (depth - 1) expands b", 1, 1.0f, 1, true, UI_STATE_SELECTED},
        {"the glyph column again collapses it", 1, 1.0f, 1, false, UI_STATE_SELECTED},
        {"a column left of b's glyphs: nothing", 1, 0.0f, 1, false, UI_STATE_SELECTED},
        {"c's glyph column: no children, nothing", 2, 1.0f, 1, false, UI_STATE_SELECTED},
        {"a's text", 0, 1.0f, 0, false, UI_STATE_SELECTED},
        {"an empty row", 4, 3.0f, 0, false, UI_STATE_SELECTED},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Send(control, PointerEvent(RAW_MOUSE_LEFT_DOWN, TreeCell(c.row, c.column)));
        EXPECT_EQ(tree->GetState(), c.treeState);
        EXPECT_EQ(tree->m_pickedRow, c.row);
        EXPECT_EQ(tree->m_pickedColumn, int32_t(c.column));
        EXPECT_EQ(tree->GetSelectedIndex(), c.selected);
        EXPECT_EQ(items[1]->m_expanded, c.bExpanded);
    }
    // a's glyph column collapses a, whose selected row stays.
    Send(control, PointerEvent(RAW_MOUSE_LEFT_DOWN, TreeCell(0, 0.0f)));
    EXPECT_FALSE(items[0]->m_expanded);
    EXPECT_EQ(VisibleTexts(*tree), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(tree->GetSelectedIndex(), 0);
    // A press beside the tree leaves it normal.
    Send(control, PointerEvent(RAW_MOUSE_LEFT_DOWN, FrontPixel(-7.0f, 0.0f)));
    EXPECT_EQ(tree->GetState(), UI_STATE_NORMAL);
    // An inactive control does nothing more.
    control->SetState(UI_STATE_DISABLED);
    tree->SetState(UI_STATE_NORMAL);
    Send(control, PointerEvent(RAW_MOUSE_LEFT_DOWN, TreeCell(1, 2.0f)));
    EXPECT_EQ(tree->GetState(), UI_STATE_NORMAL);
}

TEST_F(TreeControlTest, KeysMoveTheSelectionAndTheBarKeepsItInView)
{
    C3DUIScrollTreeControl* control = MakeScrollTree();
    ASSERT_NE(control, nullptr);
    C3DUITreeControl* tree = control->m_tree;
    C3DScrollBar* bar = control->m_verticalBar;
    // Twelve items; the third has a child.
    std::vector<TreeItem*> top;
    for (int i = 0; i < 12; ++i)
        top.push_back(tree->InsertItem(nullptr, std::to_string(i).c_str(), nullptr, INT32_MAX));
    tree->InsertItem(top[2], "child", nullptr, 0);
    control->Update(0.0f);
    EXPECT_EQ(bar->m_stopPoints, 12 - 5 + 1);

    // Keys do nothing while the tree is not selected.
    Send(control, Key(40));
    EXPECT_EQ(tree->GetSelectedIndex(), 0);
    tree->SetState(UI_STATE_SELECTED);

    const struct
    {
        int32_t from;
        int32_t key;
        int32_t selected;
        int32_t firstRow; // after the next Update
    } cases[] = {
        {2, 33, 0, 0},   // Page Up from row 2 with 5 rows: as Home
        {7, 33, 2, 2},   // up by the visible rows
        {0, 34, 5, 1},   // down by the visible rows
        {9, 34, 11, 7},  // at most the last
        {3, 35, 11, 7},  // End
        {8, 36, 0, 0},   // Home
        {4, 38, 3, 3},   // Up
        {0, 38, 0, 0},   // Up at the top
        {4, 40, 5, 4},   // Down: already in view
        {11, 40, 11, 7}, // Down at the bottom
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " key " + std::to_string(c.key));
        // Start with the selection's row at the top of the view.
        bar->SetStopIndex(c.from);
        control->Update(0.0f);
        tree->Select(c.from);
        Send(control, Key(c.key));
        EXPECT_EQ(tree->GetSelectedIndex(), c.selected);
        control->Update(0.0f);
        EXPECT_EQ(tree->GetFirstRow(), c.firstRow);
        EXPECT_GE(c.selected, tree->GetFirstRow());
        EXPECT_LT(c.selected, tree->GetFirstRow() + 5);
    }

    // Right expands and Left collapses the selected item.
    bar->SetStopIndex(0);
    control->Update(0.0f);
    tree->Select(2);
    Send(control, Key(39));
    EXPECT_TRUE(top[2]->m_expanded);
    EXPECT_EQ(tree->GetVisibleCount(), 13);
    Send(control, Key(37));
    EXPECT_FALSE(top[2]->m_expanded);
    EXPECT_EQ(tree->GetSelectedIndex(), 2);
}

TEST_F(TreeControlTest, AnEmptyTreeTakesEveryKey)
{
    C3DUIScrollTreeControl* control = MakeScrollTree();
    ASSERT_NE(control, nullptr);
    C3DUITreeControl* tree = control->m_tree;
    tree->SetState(UI_STATE_SELECTED);
    for (int32_t key = 33; key <= 40; ++key)
    {
        SCOPED_TRACE(key);
        Send(control, Key(key));
        control->Update(0.0f);
        EXPECT_EQ(tree->GetSelectedIndex(), -1);
        EXPECT_EQ(tree->GetSelectedItem(), nullptr);
        EXPECT_EQ(tree->GetFirstRow(), 0);
    }
    // Clicks on the empty rows do nothing either.
    Send(control, PointerEvent(RAW_MOUSE_LEFT_DOWN, TreeCell(0, 0.0f)));
    EXPECT_EQ(tree->GetSelectedItem(), nullptr);
    CSceneDrawContext* context = s_context;
    tree->DrawDebugBounds(context);
}

} // namespace
