// Fixtures for tree controls, scroll trees, drop boxes and cycle controls, on top of the text-field
// kit (camera at (10, 0, 0) looking along -X, +Y to the right: (0, y, z) shows at pixel
// (400 + 40 y, 300 - 40 z) of the 800 x 600 screen). The standard tree box is 8 wide (y -4 to 4) and
// 5 high (z 2.5 to -2.5) with 5 rows: one line high, an indent of 0.65.
#pragma once

#include "TextFieldKit.h"

#include "ui/UITreeControl.h"

#include <string>
#include <vector>

namespace treetest
{

using namespace fieldtest;
using namespace uitest;

constexpr float TREE_WIDTH = 8.0f;
constexpr float TREE_HEIGHT = 5.0f;
constexpr float TREE_INDENT = 0.65f;

inline std::string TreeText(int32_t rows = 5, const std::string& extra = "")
{
    return "type=tree_control, ID=Tree, num_lines=" + std::to_string(rows) + extra;
}

// The middle of a row's line at a column (in indents from the box's left edge).
inline Pixel TreeCell(int32_t row, float column)
{
    return FrontPixel(-0.5f * TREE_WIDTH + (column + 0.5f) * TREE_INDENT, 0.5f * TREE_HEIGHT - (float(row) + 0.5f));
}

// A scroll bar along Y (or Z when vertical) whose knob clip runs the track in one second.
inline std::vector<UIMeshNode> TreeBarNodes(const char* name, const char* id, const std::string& parent,
                                            C3DVector position, bool vertical)
{
    std::vector<UIMeshNode> nodes;
    UIMeshNode bar;
    bar.m_name = name;
    bar.m_parent = parent;
    bar.m_position = position;
    bar.m_texts = {std::string("type=scroll_bar, ID=") + id};
    bar.m_box = vertical ? CBox(C3DVector(-0.1f, -0.2f, -2.5f), C3DVector(0.1f, 0.2f, 2.5f))
                         : CBox(C3DVector(-0.1f, -4.0f, -0.2f), C3DVector(0.1f, 4.0f, 0.2f));
    nodes.push_back(bar);
    UIMeshNode knob;
    knob.m_name = std::string(name) + "Knob";
    knob.m_parent = name;
    knob.m_texts = {"type=button, ID=Nub"};
    knob.m_box = CBox(C3DVector(-0.3f, -0.2f, -0.2f), C3DVector(0.3f, 0.2f, 0.2f));
    const C3DVector from = vertical ? C3DVector(0, 0, 2.5f) : C3DVector(0, -4, 0);
    const C3DVector to = vertical ? C3DVector(0, 0, -2.5f) : C3DVector(0, 4, 0);
    knob.m_clips = {UIMeshClip{"SlideMe", from, to, 1.0f, WRAP_PING_PONG}};
    nodes.push_back(knob);
    return nodes;
}

// A scroll tree: the container node, the tree on a box at x = 0 and the two bars beside it.
inline UIMeshDesc ScrollTreeDesc(int32_t rows = 5)
{
    UIMeshDesc desc;
    LookFromFront(desc);
    UIMeshNode container;
    container.m_name = "ScrollTreeNode";
    container.m_texts = {"type=scroll_tree_control, ID=ScrollTree"};
    container.m_box = CBox(C3DVector(-0.3f, -0.1f, -0.1f), C3DVector(-0.25f, 0.1f, 0.1f));
    desc.m_nodes.push_back(container);
    desc.m_nodes.push_back(FieldNode("TreeNode", TreeText(rows), FieldBox(TREE_WIDTH, TREE_HEIGHT), "ScrollTreeNode"));
    for (UIMeshNode& node : TreeBarNodes("VBarNode", "VScroll", "ScrollTreeNode", C3DVector(0, 6, 0), true))
        desc.m_nodes.push_back(node);
    for (UIMeshNode& node : TreeBarNodes("HBarNode", "HScroll", "ScrollTreeNode", C3DVector(0, 0, -4), false))
        desc.m_nodes.push_back(node);
    return desc;
}

// Texts of the visible list in order.
inline std::vector<std::string> VisibleTexts(const C3DUITreeControl& tree)
{
    std::vector<std::string> texts;
    for (TreeItem* item : tree.GetVisibleItems())
        texts.push_back(item->m_text && item->m_text->GetText() ? item->m_text->GetText() : "");
    return texts;
}

inline const char* ItemText(const TreeItem* item)
{
    return item && item->m_text && item->m_text->GetText() ? item->m_text->GetText() : "";
}

} // namespace treetest
