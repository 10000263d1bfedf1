// A scroll tree driven from SDL's queue through the world's tick: clicks select a line and expand an
// item by its glyph column, Page Down and End move the selection past the view and the vertical bar
// follows, so the tree scrolls on the next tick.
#include "TreeKit.h"

#include "app/GameObject.h"

#include <climits>

using namespace treetest;

namespace
{

class TreeLayer : public CGameActionLayer
{
public:
    TreeLayer() : m_tree(ScrollTreeDesc()) {}
    void HandleInput(CInputEvent& event) override
    {
        for (int32_t i = 0; i < m_tree.m_root.GetElementCount(); ++i)
            m_tree.m_root.GetElementAt(i)->HandleInput(event);
    }
    void Tick(float seconds) override { m_tree.Advance(seconds); }
    const char* GetName() override { return "tree"; }

    Tree m_tree;
};

class TreeEndToEnd : public InputWorldTest
{
protected:
    void Tap(int virtualKey)
    {
        PressAndRelease(virtualKey);
        Tick(); // the tree follows the bar on the next update
    }
};

TEST_F(TreeEndToEnd, ClicksAndKeysSelectExpandAndPage)
{
    auto* layer = new TreeLayer();
    m_world->AddLayer(layer);
    auto* control = dynamic_cast<C3DUIScrollTreeControl*>(layer->m_tree.m_root.FindElementDeep("ScrollTree"));
    ASSERT_NE(control, nullptr);
    C3DUITreeControl* tree = control->m_tree;
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(control->m_verticalBar, nullptr);
    std::vector<TreeItem*> top;
    for (int i = 0; i < 12; ++i)
        top.push_back(tree->InsertItem(nullptr, ("item" + std::to_string(i)).c_str(), nullptr, INT_MAX));
    tree->InsertItem(top[2], "child", nullptr, 0);
    Tick();

    // A click on the fourth line's text selects it and the tree.
    Click(TreeCell(3, 2.0f));
    EXPECT_EQ(tree->GetState(), UI_STATE_SELECTED);
    EXPECT_EQ(tree->GetSelectedIndex(), 3);
    // A click in the third item's glyph column expands it.
    Click(TreeCell(2, 0.0f));
    EXPECT_TRUE(top[2]->m_expanded);
    EXPECT_EQ(tree->GetVisibleCount(), 13);
    EXPECT_EQ(tree->GetSelectedItem(), top[3]);
    EXPECT_EQ(tree->GetSelectedIndex(), 4);

    // Page Down passes the view: the bar moves and the tree scrolls after it.
    Tap(0x22);
    EXPECT_EQ(tree->GetSelectedIndex(), 9);
    EXPECT_EQ(control->m_verticalBar->m_stopPoints, 13 - 5 + 1);
    EXPECT_EQ(control->m_verticalBar->GetStopIndex(), 5);
    EXPECT_EQ(tree->GetFirstRow(), 5);
    Tap(0x23); // End
    EXPECT_EQ(tree->GetSelectedIndex(), 12);
    EXPECT_EQ(tree->GetFirstRow(), 8);
    Tap(0x26); // Up: still in view
    EXPECT_EQ(tree->GetSelectedIndex(), 11);
    EXPECT_EQ(tree->GetFirstRow(), 8);
    Tap(0x24); // Home
    EXPECT_EQ(tree->GetSelectedIndex(), 0);
    EXPECT_EQ(tree->GetFirstRow(), 0);
    EXPECT_EQ(control->m_verticalBar->GetStopIndex(), 0);
}

} // namespace
