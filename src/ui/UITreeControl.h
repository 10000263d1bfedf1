// Tree controls: a tree of text lines in the front face (maximum X) of a box attach point, one line per
// listed item, indented by depth, with link and expand/collapse glyphs from a small link texture. Items
// own their children; the control owns the invisible root. The visible list holds only items whose
// ancestors are all expanded, and every row index the control hands out refers to that list.
#pragma once

#include "core/Box.h"
#include "core/IntersectionResult.h"
#include "core/XForm.h"
#include "ui/UIContainer.h"

#include <cstdint>
#include <memory>
#include <vector>

class C3DScrollBar;
class C3DTextString;
class CMaterial;

constexpr const char* TREE_LINK_TEXTURE = "data/engine/textures/treelinks.tga";
constexpr uint32_t TREE_LINK_BLEND_MODE = 0x300;
constexpr uint32_t TREE_LINK_MATERIAL_FLAGS = 0x30000;
constexpr float TREE_INDENT_PER_LINE_HEIGHT = 0.65f;

// The glyphs of the link texture.
enum TreeGlyph : int32_t
{
    TREE_GLYPH_EXPANDED = 0,
    TREE_GLYPH_COLLAPSED = 1,
    TREE_GLYPH_FIRST_LINK = 2,
    TREE_GLYPH_VERTICAL = 3,
    TREE_GLYPH_MIDDLE_LINK = 4,
    TREE_GLYPH_LAST_LINK = 5,
    TREE_GLYPH_COUNT = 6,
};

// Texture rectangle of a glyph: u from, v from, u to, v to.
struct TreeGlyphRect
{
    float m_uFrom;
    float m_vFrom;
    float m_uTo;
    float m_vTo;
};
extern const TreeGlyphRect kTreeGlyphRects[TREE_GLYPH_COUNT];

struct TreeItem
{
    TreeItem();
    ~TreeItem();
    TreeItem(const TreeItem&) = delete;
    TreeItem& operator=(const TreeItem&) = delete;

    // Number of ancestors: 0 for the root.
    int32_t GetDepth() const;
    // Index among the parent's children; -1 for the root.
    int32_t IndexInParent() const;
    bool IsLastChild() const;

    TreeItem* m_parent = nullptr;
    std::vector<std::unique_ptr<TreeItem>> m_children;
    int32_t m_row = -1;
    bool m_expanded = false;
    void* m_userData = nullptr;
    std::unique_ptr<C3DTextString> m_text;
};

class C3DUITreeControl : public C3DUIElement
{
public:
    C3DUITreeControl();
    ~C3DUITreeControl() override;

    const char* GetTypeName() const override { return "Tree Control"; }
    void Init(const char* text, int32_t blockIndex) override;
    // Only state 5 counts as selected.
    bool IsSelected() const override;
    // Picks the front face; keeps the hit, the picked row and column.
    bool HitTest(int32_t x, int32_t y) override;
    void SetState(int32_t state) override;
    // Draws the lines and glyphs (the manager calls it after the meshes).
    void DrawDebugBounds(CSceneDrawContext* context) override;
    void Update(float) override {}
    void HandleInput(CInputEvent&) override {}

    // A new item under the parent (null: the root) at the position, or at the end when the position
    // lies at or beyond the child count.
    TreeItem* InsertItem(TreeItem* parent, const char* text, void* userData, int32_t position);
    // Deletes the item with its subtree; the root is never deleted (ClearTree empties the tree).
    void DeleteItem(TreeItem* item);
    void ClearTree();
    void SetExpanded(TreeItem* item, bool bExpanded);
    // The index into the visible list; -1 or any index outside it selects nothing.
    void Select(int32_t index);
    TreeItem* GetSelectedItem() const;
    // The visible item at first row + row; null outside the list.
    TreeItem* GetVisibleItem(int32_t row) const;
    void SetFirstRow(int32_t row);
    void SetHorizontalScroll(float fraction);
    // Rebuilds the visible list from the expanded part of the tree.
    void RebuildVisibleList();

    TreeItem* GetRoot() const { return m_root.get(); }
    int32_t GetVisibleCount() const { return int32_t(m_visibleItems.size()); }
    const std::vector<TreeItem*>& GetVisibleItems() const { return m_visibleItems; }
    int32_t GetSelectedIndex() const { return m_selectedIndex; }
    int32_t GetVisibleRows() const { return m_visibleRows; }
    int32_t GetFirstRow() const { return m_firstRow; }
    float GetLineHeight() const;
    C3DTextString* GetTemplate() const { return m_template.get(); }
    CMaterial* GetLinkMaterial() const { return m_linkMaterial; }
    // The attach point's world transform.
    CXForm GetAttachWorldXForm() const;
    // The glyphs a shown row draws, with their columns, in drawing order (row relative to the list).
    struct GlyphPlacement
    {
        int32_t m_glyph;
        int32_t m_column;
    };
    std::vector<GlyphPlacement> GetRowGlyphs(const TreeItem* item) const;

    CMaterial* m_linkMaterial = nullptr;
    CBox m_box;
    CXForm m_attachXForm;
    int32_t m_attachIndex = -1;
    CIntersectionResult m_lastHit;
    int32_t m_pickedRow = 0;
    int32_t m_pickedColumn = 0;
    float m_highlightColor[3] = {1.0f, 0.0f, 0.0f};
    float m_highlightAlpha = 1.0f;
    int32_t m_selectedIndex = -1;
    std::unique_ptr<TreeItem> m_root;
    std::vector<TreeItem*> m_visibleItems;
    std::unique_ptr<C3DTextString> m_template;
    float m_indent = 0.0f;
    int32_t m_visibleRows = 0;
    int32_t m_firstRow = 0;
    float m_horizontalScroll = 0.0f;
    float m_contentWidth = 0.0f;
    float m_boxWidth = 0.0f;

private:
    // Rebuild with a chosen item to keep selected (it or its nearest listed ancestor).
    void RebuildVisibleList(TreeItem* remembered);
    void RepositionLines();
    // The item's text width in line heights.
    float TextWidth(const TreeItem* item) const;
    void SetClipOrigin(TreeItem* item) const;
    // The last visible-list index shown.
    int32_t LastShownRow() const;
    void DrawGlyph(CSceneDrawContext& context, const CXForm& placed, int32_t glyph, int32_t column,
                   int32_t screenRow) const;
    bool HasLayout() const { return m_template && m_visibleRows > 0 && m_indent > 0.0f; }
};

class C3DUIScrollTreeControl : public C3DUIContainer
{
public:
    const char* GetTypeName() const override { return "Scroll Tree Control"; }
    void Init(const char* text, int32_t blockIndex) override { C3DUIContainer::Init(text, blockIndex); }
    void Update(float seconds) override;
    void HandleInput(CInputEvent& event) override;
    void AddElement(C3DUIElement* element) override;

    C3DUITreeControl* m_tree = nullptr;
    C3DScrollBar* m_verticalBar = nullptr;
    C3DScrollBar* m_horizontalBar = nullptr;

private:
    void HandleKey(int32_t key);
    void KeepSelectionInView();
};
