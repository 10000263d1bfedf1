/*
 * Shows a tree as indented text lines on the front of a box and ties it to scroll bars, mouse and
 * keys. A change to the listed part of the tree goes through RebuildVisibleList, which flattens
 * the open branches into m_visibleItems, renumbers the rows, restores the selection and places the
 * lines. Selection, scrolling, picking and drawing index that list, so a row number is stale after
 * a rebuild. Init has to run before items are inserted, because each line starts as a copy of the
 * template string. The scroll container reads the bars on each update, so they decide the first
 * row.
 */
#include "ui/UITreeControl.h"

#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "ui/TextString.h"
#include "ui/TextureFont.h"
#include "ui/UIScrollBar.h"
#include "ui/UITextField.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Indexed directly by the TreeGlyph value, so the order must match the enum. Boxes take cells half
// the texture wide, links a quarter, and both are half as high as the texture. In each entry the
// starting u is the larger one.
const TreeGlyphRect kTreeGlyphRects[TREE_GLYPH_COUNT] = {
    {0.5f, 0.0f, 0.0f, 0.5f},   // box, expanded
    {0.5f, 0.5f, 0.0f, 1.0f},   // box, collapsed
    {1.0f, 0.0f, 0.75f, 0.5f},  // link of the root's first child
    {0.75f, 0.0f, 0.5f, 0.5f},  // vertical line
    {0.75f, 0.5f, 0.5f, 1.0f},  // link of a middle child
    {1.0f, 0.5f, 0.75f, 1.0f},  // link of a last child
};

namespace
{

// These are the Windows virtual-key numbers; HandleKey compares them with the number that a key
// event carries in m_x.
constexpr int32_t KEY_PAGE_UP = 33;
constexpr int32_t KEY_PAGE_DOWN = 34;
constexpr int32_t KEY_END = 35;
constexpr int32_t KEY_HOME = 36;
constexpr int32_t KEY_LEFT = 37;
constexpr int32_t KEY_UP = 38;
constexpr int32_t KEY_RIGHT = 39;
constexpr int32_t KEY_DOWN = 40;
constexpr int32_t RAW_KEY_CODE = 0;

} // namespace

// ---------------------------------------------------------------------------------------------
// TreeItem

TreeItem::TreeItem() = default;
TreeItem::~TreeItem() = default;

// Walks the parent chain, so the cost grows with the depth. Top-level items get 1, which is why
// glyph columns are the depth minus one.
int32_t TreeItem::GetDepth() const
{
    int32_t depth = 0;
    for (const TreeItem* up = m_parent; up; up = up->m_parent)
        ++depth;
    return depth;
}

// Searches linearly by address. The -1 also covers an item that its parent does not hold.
int32_t TreeItem::IndexInParent() const
{
    if (!m_parent)
        return -1;
    for (size_t i = 0; i < m_parent->m_children.size(); ++i)
        if (m_parent->m_children[i].get() == this)
            return int32_t(i);
    return -1;
}

// The root has no parent and so is not a last child.
bool TreeItem::IsLastChild() const
{
    return m_parent && !m_parent->m_children.empty() && m_parent->m_children.back().get() == this;
}

// ---------------------------------------------------------------------------------------------
// C3DUITreeControl

C3DUITreeControl::C3DUITreeControl()
{
    m_hideWithState = false;
    m_keepsOwnVisibility = false;
    m_root = std::make_unique<TreeItem>();
    // The root is not listed and keeps row -1. Being expanded is what lets InsertItem list the
    // items put directly under it.
    m_root->m_expanded = true;
}

C3DUITreeControl::~C3DUITreeControl()
{
    // The lines go before the template, whose font they share.
    m_visibleItems.clear();
    m_root.reset();
    m_template.reset();
}

// Builds the template string first, then gives it colours, attachment, line height and clipping,
// since later lines are copied from it. Without a box attach point it returns before setting a
// line height, indent or clip box.
void C3DUITreeControl::Init(const char* text, int32_t blockIndex)
{
    C3DUIElement::Init(text, blockIndex);

    std::string value;
    const bool bold = ReadProperty(text, "bold", nullptr);
    const bool italic = ReadProperty(text, "italic", nullptr);
    std::string face = TEXT_FIELD_DEFAULT_FACE;
    if (ReadProperty(text, "Type_Face", &value))
        face = value;
    CGameWorld* world = GetGameWorld();
    CTextureFontCache* fonts = world ? world->GetTextureFontCache() : nullptr;
    CTextureFont* font = fonts ? fonts->GetFontDefaultCharset(face.c_str(), bold, italic) : nullptr;
    m_template = std::make_unique<C3DTextString>(font);

    m_visibleRows = 1;
    // atoi gives 0 for text that is no number, so such a value and a negative one keep the single
    // row. The line height below is divided by this count, which therefore must stay above zero.
    if (ReadProperty(text, "num_lines", &value) && std::atoi(value.c_str()) > 0)
        m_visibleRows = std::atoi(value.c_str());

    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (ReadColor(text, "color", color))
    {
        m_template->SetColor(color[0], color[1], color[2]);
        m_template->SetAlpha(color[3]);
    }
    float highlight[4];
    if (ReadColor(text, "highlight_color", highlight))
    {
        std::copy(highlight, highlight + 3, m_highlightColor);
        m_highlightAlpha = highlight[3];
    }
    float shadow[4];
    if (ReadColor(text, "shadow_color", shadow))
    {
        m_template->SetShadowColor(shadow[0], shadow[1], shadow[2]);
        m_template->SetShadowAlpha(shadow[3]);
    }
    if (ReadProperty(text, "shadow", nullptr))
        m_template->SetShadowEnabled(true);

    m_attachIndex = blockIndex;
    m_attachXForm = CXForm();
    const CShadedMesh* mesh = m_node ? m_node->GetMesh() : nullptr;
    const CAttachPoint* point = nullptr;
    if (mesh && blockIndex >= 0 && uint32_t(blockIndex) < mesh->GetAttachTable().GetCount())
    {
        point = mesh->GetAttachTable().GetAttachPoint(uint32_t(blockIndex));
        m_attachXForm = mesh->GetAttachTable().GetAttachPointXForm(uint32_t(blockIndex));
    }
    m_template->Attach(m_node, &m_attachXForm);

    // The cast of a null point gives null, so a missing mesh, a block index outside the table and
    // an attach point of another kind all end at the same test.
    const auto* box = dynamic_cast<const CBoxAttachment*>(point);
    if (!box || point->m_attachType != ATTACH_BOX)
        return;
    m_box = box->m_box;
    m_boxWidth = m_box.m_max.y - m_box.m_min.y;
    // The rows share the box's Z extent evenly. A box 2 high with 8 rows gives lines of 0.25 and
    // an indent of 0.25 * 0.65 = 0.1625.
    const float lineHeight = (m_box.m_max.z - m_box.m_min.z) / float(m_visibleRows);
    m_template->SetHeight(lineHeight);
    m_indent = lineHeight * TREE_INDENT_PER_LINE_HEIGHT;
    // The edges go in as left, top, right and bottom: Y runs across the face and Z runs up.
    m_template->SetClipBox(m_box.m_min.y, m_box.m_max.z, m_box.m_max.y, m_box.m_min.z);
    m_template->SetClipEnabled(true);

    CSourceDataSet* dataSet = GetWorldDataSet();
    m_linkMaterial = dataSet ? dynamic_cast<CMaterial*>(dataSet->GetAssetByName(TREE_LINK_TEXTURE)) : nullptr;
    if (m_linkMaterial)
    {
        m_linkMaterial->SetBlendMode(TREE_LINK_BLEND_MODE, 0, 0, false);
        m_linkMaterial->m_materialFlags |= TREE_LINK_MATERIAL_FLAGS;
    }
}

// This is the state of the whole control, which decides whether keys reach the tree. The chosen
// row is m_selectedIndex, and it stays when the control loses this state.
bool C3DUITreeControl::IsSelected() const
{
    return m_state == UI_STATE_SELECTED;
}

void C3DUITreeControl::SetState(int32_t state)
{
    if (state != m_state)
        C3DUIElement::SetState(state);
}

float C3DUITreeControl::GetLineHeight() const
{
    return m_template ? m_template->GetHeight() : 0.0f;
}

// Brings the node's world transform up to date before reading it, then applies the attach point's
// own transform. Without a node only the latter counts.
CXForm C3DUITreeControl::GetAttachWorldXForm() const
{
    CXForm world;
    if (m_node)
    {
        m_node->UpdateWorldTransform();
        world = m_node->GetWorldXForm();
    }
    CXForm placed;
    ConcatenateXForms(world, m_attachXForm, placed);
    return placed;
}

// ---------------------------------------------------------------------------------------------
// Items

void C3DUITreeControl::SetClipOrigin(TreeItem* item) const
{
    if (!item->m_text)
        return;
    // The text of a depth 1 item starts one indent in, leaving column 0 free for its glyphs.
    // RepositionLines uses the same formula, and the two must agree or the text is clipped from
    // another place than it is laid out.
    const float y = m_box.m_min.y + m_indent * float(item->GetDepth()) - m_horizontalScroll;
    item->m_text->SetClipOrigin(y, m_box.m_max.z, false);
}

// The parent's child vector owns the new item, and the caller gets a plain pointer that is good
// until the item or one of its ancestors is deleted or the tree is cleared. A negative position
// appends too.
TreeItem* C3DUITreeControl::InsertItem(TreeItem* parent, const char* text, void* userData, int32_t position)
{
    if (!parent)
        parent = m_root.get();
    auto owned = std::make_unique<TreeItem>();
    TreeItem* item = owned.get();
    item->m_parent = parent;
    if (position < 0 || size_t(position) >= parent->m_children.size())
        parent->m_children.push_back(std::move(owned));
    else
        parent->m_children.insert(parent->m_children.begin() + position, std::move(owned));
    if (m_template)
    {
        item->m_text = std::make_unique<C3DTextString>(*m_template);
        SetClipOrigin(item);
        // The text goes in before the list is rebuilt so that the content width counts it.
        item->m_text->SetText(text);
    }
    item->m_userData = userData;
    // An item under a closed or unlisted parent is not shown, so the list is still right and the
    // rebuild is skipped. The root is tested by itself because its row is -1.
    if (parent->m_expanded && (parent == m_root.get() || parent->m_row >= 0))
        RebuildVisibleList();
    // The first item inserted into an empty tree becomes the selected one this way.
    if (!GetSelectedItem())
        Select(0);
    return item;
}

// Picks the item to select afterwards while the tree is still whole, then drops the pointers into
// the subtree, frees it and rebuilds. A selection outside the subtree is kept.
void C3DUITreeControl::DeleteItem(TreeItem* item)
{
    if (!item || !item->m_parent || item == m_root.get())
        return;
    TreeItem* selected = GetSelectedItem();
    // Whether the selection lies in the subtree that goes away.
    bool selectionGoes = false;
    for (TreeItem* up = selected; up; up = up->m_parent)
        if (up == item)
            selectionGoes = true;
    TreeItem* parent = item->m_parent;
    TreeItem* keep = selected;
    if (selectionGoes)
    {
        keep = nullptr;
        // A lost selection goes to the parent, but the root cannot be selected. For a top-level
        // item it goes to the next sibling, or to the previous one if the item was last: of three,
        // deleting index 0 selects the old index 1, and so does deleting index 2.
        if (parent != m_root.get())
            keep = parent;
        else if (parent->m_children.size() > 1)
        {
            const int32_t index = item->IndexInParent();
            keep = item->IsLastChild() ? parent->m_children[size_t(index - 1)].get()
                                       : parent->m_children[size_t(index + 1)].get();
        }
    }
    // Nothing may point into the subtree while it is freed.
    Select(-1);
    // RebuildVisibleList writes to the items of the old list, so the list has to be empty before
    // the erase frees some of them.
    m_visibleItems.clear();
    const int32_t index = item->IndexInParent();
    parent->m_children.erase(parent->m_children.begin() + index);
    RebuildVisibleList(keep);
    if (!keep)
        Select(-1);
    // The rebuild leaves m_firstRow alone. With 10 rows listed and row 9 on top, deleting a
    // subtree of 4 leaves 6 rows, and the top row becomes 5. An empty list gives -1 here, raised
    // to 0.
    const int32_t last = GetVisibleCount() - 1;
    if (m_firstRow > last)
    {
        m_firstRow = std::max(last, 0);
        RepositionLines();
    }
}

// Deselecting touches the selected line's text, so it comes before the old root is replaced and
// its whole tree freed. Item pointers held by callers are invalid afterwards.
void C3DUITreeControl::ClearTree()
{
    Select(-1);
    m_visibleItems.clear();
    m_root = std::make_unique<TreeItem>();
    m_root->m_expanded = true;
    m_contentWidth = 0.0f;
    m_firstRow = 0;
}

// Accepts null, which HandleKey passes when nothing is selected. Closing an item leaves the flags
// of its descendants as they are, so opening it again shows the same branches. A selection hidden
// by the closing moves up to the nearest listed ancestor.
void C3DUITreeControl::SetExpanded(TreeItem* item, bool bExpanded)
{
    if (!item || item->m_expanded == bExpanded)
        return;
    item->m_expanded = bExpanded;
    RebuildVisibleList();
}

// Gives the old line the template's colours back before the index changes, because the old item is
// found through that index. For the same reason callers deselect before they alter the list.
void C3DUITreeControl::Select(int32_t index)
{
    if (TreeItem* previous = GetSelectedItem(); previous && previous->m_text && m_template)
    {
        const float* color = m_template->GetColor();
        previous->m_text->SetColor(color[0], color[1], color[2]);
        previous->m_text->SetAlpha(m_template->GetAlpha());
    }
    // Stored unchecked; GetSelectedItem does the range test on each read.
    m_selectedIndex = index;
    if (TreeItem* selected = GetSelectedItem(); selected && selected->m_text)
    {
        selected->m_text->SetColor(m_highlightColor[0], m_highlightColor[1], m_highlightColor[2]);
        selected->m_text->SetAlpha(m_highlightAlpha);
    }
}

TreeItem* C3DUITreeControl::GetSelectedItem() const
{
    if (m_selectedIndex < 0 || m_selectedIndex >= GetVisibleCount())
        return nullptr;
    return m_visibleItems[size_t(m_selectedIndex)];
}

TreeItem* C3DUITreeControl::GetVisibleItem(int32_t row) const
{
    // Added in 64 bits, so a huge row cannot overflow before the range test.
    const int64_t index = int64_t(m_firstRow) + row;
    if (index < 0 || index >= GetVisibleCount())
        return nullptr;
    return m_visibleItems[size_t(index)];
}

// Clamps to the last listed row, not to the last full page: with 5 items, row 9 becomes 4, and
// that item stands alone at the top.
void C3DUITreeControl::SetFirstRow(int32_t row)
{
    // An empty list or a negative row still shows from the top.
    const int32_t first = std::max(std::min(row, GetVisibleCount() - 1), 0);
    if (first == m_firstRow)
        return;
    m_firstRow = first;
    RepositionLines();
}

// The fraction applies to the part that does not fit: content 3 wide in a box 2 wide scrolls by
// 0.5 at a fraction of 0.5. Content that fits does not scroll.
void C3DUITreeControl::SetHorizontalScroll(float fraction)
{
    const float excess = m_contentWidth - m_boxWidth;
    const float scroll = excess > 0.0f ? excess * fraction : 0.0f;
    if (scroll == m_horizontalScroll)
        return;
    m_horizontalScroll = scroll;
    // Goes through the whole list and not just the shown rows, because a row brought in later by
    // SetFirstRow gets a new layout position but no new clip origin.
    for (TreeItem* item : m_visibleItems)
        SetClipOrigin(item);
    RepositionLines();
}

void C3DUITreeControl::RebuildVisibleList()
{
    RebuildVisibleList(GetSelectedItem());
}

// The result is in line heights, so the caller multiplies it by the line height. A missing font or
// text counts as no width.
float C3DUITreeControl::TextWidth(const TreeItem* item) const
{
    // The string's own layout width is shrunk into the clip box: the font gives the full width.
    const CTextureFont* font = m_template ? m_template->GetFont() : nullptr;
    const char* text = item->m_text ? item->m_text->GetText() : nullptr;
    if (!font || !text)
        return 0.0f;
    return font->MeasureText(text, -1, true, false);
}

void C3DUITreeControl::RebuildVisibleList(TreeItem* remembered)
{
    // Must come while the old list still stands, so that the selected line is found and loses its
    // highlight.
    Select(-1);
    // Items that drop out of the list have to read -1, since InsertItem and the selection search
    // below take a row of 0 or more as listed.
    for (TreeItem* item : m_visibleItems)
        item->m_row = -1;
    m_visibleItems.clear();
    m_contentWidth = 0.0f;

    const float lineHeight = GetLineHeight();
    // Depth first with an explicit stack, children in order; only expanded items are entered.
    std::vector<std::pair<TreeItem*, int32_t>> stack;
    // Pushed in reverse so that the first child is popped first. For A with children A1 and A2,
    // followed by B, the list becomes A, A1, A2, B.
    for (auto it = m_root->m_children.rbegin(); it != m_root->m_children.rend(); ++it)
        stack.emplace_back(it->get(), 1);
    while (!stack.empty())
    {
        // The pair is copied out, because the pop destroys the entry and later pushes may move the
        // stack's storage.
        auto [item, depth] = stack.back();
        stack.pop_back();
        item->m_row = GetVisibleCount();
        m_visibleItems.push_back(item);
        const float textWidth = TextWidth(item);
        // A text 6 line heights wide at height 0.25 and depth 2, with an indent of 0.1625, needs
        // 1.5 + 0.325 = 1.825.
        m_contentWidth = std::max(m_contentWidth, textWidth * lineHeight + m_indent * float(depth));
        if (item->m_expanded)
            for (auto it = item->m_children.rbegin(); it != item->m_children.rend(); ++it)
                stack.emplace_back(it->get(), depth + 1);
    }
    m_contentWidth *= GetAttachWorldXForm().m_orientation.m_rows[1].Length();

    // Climbs to the first ancestor that is listed. If there is none, the selection stays empty.
    for (TreeItem* up = remembered; up && up != m_root.get(); up = up->m_parent)
        if (up->m_row >= 0)
        {
            Select(up->m_row);
            break;
        }
    RepositionLines();
}

// With first row 3, 4 visible rows and 5 items this is 4. An empty list gives -1, so loops that
// run up to it do nothing.
int32_t C3DUITreeControl::LastShownRow() const
{
    return std::min(m_firstRow + m_visibleRows - 1, GetVisibleCount() - 1);
}

// Places only the rows now shown, from the top of the box downwards, so it has to follow each
// change of the list, the first row or the horizontal scroll.
void C3DUITreeControl::RepositionLines()
{
    if (!m_template)
        return;
    const float lineHeight = GetLineHeight();
    float z = m_box.m_max.z;
    for (int32_t row = std::max(m_firstRow, 0); row <= LastShownRow(); ++row)
    {
        TreeItem* item = m_visibleItems[size_t(row)];
        if (item->m_text)
        {
            const float y = m_box.m_min.y + m_indent * float(item->GetDepth()) - m_horizontalScroll;
            item->m_text->SetLayoutPosition(m_box.m_max.x, y, z);
        }
        // Moves down even past an item without text, which keeps the later lines level with their
        // glyphs.
        z -= lineHeight;
    }
}

// ---------------------------------------------------------------------------------------------
// Picking and drawing

bool C3DUITreeControl::HitTest(int32_t x, int32_t y)
{
    if (!GetCamera() || !m_node || !m_container)
        return false;
    RayInfo ray;
    if (!m_container->MakePickRay(x, y, ray))
        return false;
    ray.m_flags = RayInfo().m_flags;
    const CXForm placed = GetAttachWorldXForm();
    const C3DVector topLeft = placed.TransformPoint(C3DVector(m_box.m_max.x, m_box.m_min.y, m_box.m_max.z));
    const C3DVector topRight = placed.TransformPoint(C3DVector(m_box.m_max.x, m_box.m_max.y, m_box.m_max.z));
    const C3DVector bottomLeft = placed.TransformPoint(C3DVector(m_box.m_max.x, m_box.m_min.y, m_box.m_min.z));
    // The frame's X axis is perpendicular to the front face. The test below is written so that a
    // NaN length is refused like a zero one, before the division.
    C3DVector normal = placed.m_orientation.m_rows[0];
    const float length = normal.Length();
    if (!(length > 0.0f))
        return false;
    normal = normal * (1.0f / length);
    const bool hit =
        ray.IntersectTriangle(topLeft, topRight, bottomLeft, normal, TRIANGLE_ALL | TRIANGLE_PARALLELOGRAM, nullptr);
    // Stored for a miss too, while the picked row and column keep their values from the last hit.
    m_lastHit = ray.m_hit;
    if (!hit)
        return false;
    // Weight 2 runs down the face: with 8 rows, 0.3 gives 2.4 and so row 2. The very bottom edge
    // gives 8, one too many, which HandleInput filters out.
    m_pickedRow = int32_t(float(m_visibleRows) * m_lastHit.m_weight2);
    // The scroll is added back so that the column counts from the unscrolled left edge. Width 2,
    // weight 0.25, scroll 0.25 and indent 0.5 give 0.75 / 0.5, so column 1: the expand box of a
    // depth 2 item.
    m_pickedColumn = m_indent > 0.0f ? int32_t((m_boxWidth * m_lastHit.m_weight1 + m_horizontalScroll) / m_indent) : 0;
    return true;
}

std::vector<C3DUITreeControl::GlyphPlacement> C3DUITreeControl::GetRowGlyphs(const TreeItem* item) const
{
    std::vector<GlyphPlacement> glyphs;
    if (!item || !item->m_parent)
        return glyphs;
    const int32_t column = item->GetDepth() - 1;
    const TreeItem* root = m_root.get();
    // A single top-level item has nothing to be linked to, so it gets no link.
    if (!(item->m_parent == root && root->m_children.size() == 1))
    {
        if (item->m_parent == root && root->m_children.front().get() == item)
            glyphs.push_back({TREE_GLYPH_FIRST_LINK, column});
        else
            glyphs.push_back({item->IsLastChild() ? TREE_GLYPH_LAST_LINK : TREE_GLYPH_MIDDLE_LINK, column});
    }
    // Added after the link, so that the box is drawn over it.
    if (!item->m_children.empty())
        glyphs.push_back({item->m_expanded ? TREE_GLYPH_EXPANDED : TREE_GLYPH_COLLAPSED, column});
    // Each ancestor with later siblings needs its line carried down past this row. For an item in
    // column 2 the parent's line is in column 1 and the grandparent's in column 0.
    int32_t up = column - 1;
    for (const TreeItem* ancestor = item->m_parent; ancestor && ancestor != root; ancestor = ancestor->m_parent, --up)
        if (!ancestor->IsLastChild())
            glyphs.push_back({TREE_GLYPH_VERTICAL, up});
    return glyphs;
}

void C3DUITreeControl::DrawGlyph(CSceneDrawContext& context, const CXForm& placed, int32_t glyph, int32_t column,
                                 int32_t screenRow) const
{
    // A glyph whose left edge has scrolled out of the box is dropped whole, not cut.
    if (float(column) * m_indent < m_horizontalScroll)
        return;
    const float lineHeight = GetLineHeight();
    float x = m_box.m_max.x;
    // Expand boxes are moved half an indent forward, so that they stand in front of the link in
    // the same cell.
    if (glyph == TREE_GLYPH_EXPANDED || glyph == TREE_GLYPH_COLLAPSED)
        x += m_indent * 0.5f;
    const C3DVector centre = placed.TransformPoint(C3DVector(
        x, m_box.m_min.y + (float(column) + 0.5f) * m_indent - m_horizontalScroll,
        m_box.m_max.z - (float(screenRow) + 0.5f) * lineHeight));
    // Half extents along the frame's Y (across) and down its Z.
    const C3DVector across = placed.m_orientation.m_rows[1] * (m_indent * 0.5f);
    const C3DVector down = placed.m_orientation.m_rows[2] * (-lineHeight * 0.5f);
    const TreeGlyphRect& rect = kTreeGlyphRects[glyph];
    context.DrawOrientedQuad(centre, across, down, m_linkMaterial, 0xFFFFFFFFu, rect.m_uFrom, rect.m_vFrom,
                             rect.m_uTo, rect.m_vTo);
}

void C3DUITreeControl::DrawDebugBounds(CSceneDrawContext* context)
{
    if (!context || m_state == UI_STATE_HIDDEN)
        return;
    if (m_node && (m_node->m_hidden || m_node->GetOpacity() <= 0.0f))
        return;
    const CXForm placed = GetAttachWorldXForm();
    for (int32_t row = std::max(m_firstRow, 0); row <= LastShownRow(); ++row)
    {
        TreeItem* item = m_visibleItems[size_t(row)];
        if (item->m_text)
            item->m_text->Render(*context, false);
        // Without a layout the text is still drawn, but glyphs would have no size.
        if (!HasLayout())
            continue;
        for (const GlyphPlacement& glyph : GetRowGlyphs(item))
            DrawGlyph(*context, placed, glyph.m_glyph, glyph.m_column, row - m_firstRow);
    }
    if (IsSelected())
    {
        const uint32_t color =
            C3DTextString::PackColor(m_highlightColor[0], m_highlightColor[1], m_highlightColor[2], m_highlightAlpha);
        DebugDrawTransformedBox(*context, m_box, placed.GetMatrix(), color);
    }
}

// ---------------------------------------------------------------------------------------------
// C3DUIScrollTreeControl

void C3DUIScrollTreeControl::AddElement(C3DUIElement* element)
{
    // The base call also gets a null element; only the lookup by ID needs a real one. A later
    // element with the same ID and a fitting type replaces the earlier one.
    C3DUIContainer::AddElement(element);
    if (!element)
        return;
    const char* id = element->m_id.c_str();
    if (UIEqualIDs(id, "Tree"))
    {
        if (auto* tree = dynamic_cast<C3DUITreeControl*>(element))
            m_tree = tree;
    }
    else if (UIEqualIDs(id, "VScroll"))
    {
        if (auto* bar = dynamic_cast<C3DScrollBar*>(element))
        {
            m_verticalBar = bar;
            bar->m_trackDrags = true;
            bar->SetStopPoints(1);
        }
    }
    else if (UIEqualIDs(id, "HScroll"))
    {
        if (auto* bar = dynamic_cast<C3DScrollBar*>(element))
        {
            m_horizontalBar = bar;
            bar->m_trackDrags = false;
        }
    }
}

// The base runs first, so the children have had their update before the bar positions are read.
void C3DUIScrollTreeControl::Update(float seconds)
{
    C3DUIContainer::Update(seconds);
    if (!m_tree)
        return;
    if (m_verticalBar)
    {
        // One stop for each possible first row: 20 items in 8 rows give 13 stops, 0 to 12. A tree
        // that fits gets a single stop.
        const int32_t stops = std::max(m_tree->GetVisibleCount() - m_tree->GetVisibleRows(), 0) + 1;
        if (m_verticalBar->m_stopPoints != stops)
            m_verticalBar->SetStopPoints(stops);
        // A first row set directly on the tree lasts only until this line when there is a vertical
        // bar.
        m_tree->SetFirstRow(m_verticalBar->GetStopIndex());
    }
    if (m_horizontalBar)
        m_tree->SetHorizontalScroll(m_horizontalBar->m_position);
}

void C3DUIScrollTreeControl::HandleInput(CInputEvent& event)
{
    C3DUIContainer::HandleInput(event);
    if (!m_tree || IsInactive())
        return;
    if (event.m_code == RAW_MOUSE_LEFT_DOWN)
    {
        // A click beside the tree takes the selected state away, and with it the keys. The picked
        // row below is then left from an earlier hit, hence the IsSelected test.
        m_tree->SetState(m_tree->HitTest(int32_t(event.m_x), int32_t(event.m_y)) ? UI_STATE_SELECTED
                                                                                 : UI_STATE_NORMAL);
        const int32_t row = m_tree->m_pickedRow;
        if (m_tree->IsSelected() && row >= 0 && row < m_tree->GetVisibleRows())
            if (TreeItem* item = m_tree->GetVisibleItem(row))
            {
                const int32_t depth = item->GetDepth();
                // For a depth 2 item, columns from 2 on are text and select the row, column 1 is
                // the expand box, and column 0 holds only an ancestor's line and does nothing.
                if (m_tree->m_pickedColumn >= depth)
                    m_tree->Select(item->m_row);
                else if (m_tree->m_pickedColumn == depth - 1 && !item->m_children.empty())
                    m_tree->SetExpanded(item, !item->m_expanded);
            }
    }
    if (event.m_code == RAW_KEY_CODE && m_tree->IsSelected())
    {
        HandleKey(int32_t(event.m_x));
        KeepSelectionInView();
    }
}

void C3DUIScrollTreeControl::HandleKey(int32_t key)
{
    C3DUITreeControl& tree = *m_tree;
    const int32_t count = tree.GetVisibleCount();
    const int32_t selected = tree.GetSelectedIndex();
    const int32_t rows = tree.GetVisibleRows();
    // An empty tree has nothing to select: every key leaves the selection at none.
    const int32_t first = count > 0 ? 0 : -1;
    switch (key)
    {
    case KEY_PAGE_UP:
        // From row 3 with 8 rows the result would be -5, so the first item is taken.
        tree.Select(selected - rows < 0 ? first : selected - rows);
        break;
    case KEY_PAGE_DOWN:
        // On an empty tree the count minus one is -1, which selects nothing.
        tree.Select(std::min(selected + rows, count - 1));
        break;
    case KEY_END:
        tree.Select(count - 1);
        break;
    case KEY_HOME:
        tree.Select(first);
        break;
    case KEY_LEFT:
        tree.SetExpanded(tree.GetSelectedItem(), false);
        break;
    case KEY_UP:
        if (selected > 0)
            tree.Select(std::min(selected, count) - 1);
        break;
    case KEY_RIGHT:
        tree.SetExpanded(tree.GetSelectedItem(), true);
        break;
    case KEY_DOWN:
        if (selected < count - 1)
            tree.Select(selected + 1);
        break;
    default:
        break;
    }
}

// Moves the bar and not the tree; Update passes the new stop on. With 8 rows from row 0, selecting
// row 10 asks for stop 3, which makes row 10 the last one shown.
void C3DUIScrollTreeControl::KeepSelectionInView()
{
    if (!m_verticalBar)
        return;
    const int32_t selected = m_tree->GetSelectedIndex();
    const int32_t first = m_tree->GetFirstRow();
    const int32_t rows = m_tree->GetVisibleRows();
    if (selected >= first + rows)
        m_verticalBar->SetStopIndex(selected - rows + 1);
    else if (selected < first)
        m_verticalBar->SetStopIndex(selected);
}
