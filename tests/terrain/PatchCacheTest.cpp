// The patch cache: slot order, eviction, invalidation, control-point changes and texture frames.
#include "TerrainTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace terrain_test;

namespace
{

// A group with sections, as the renderable terrain has them.
class SectionedGroup : public CPatchGroup
{
public:
    uint32_t GetSectionCount() const override { return uint32_t(m_sections.size()); }
    bool GetSectionTextureMapping(uint32_t section, CSectionTextureMapping& mapping) const override
    {
        if (!m_inUse[section])
            return false;
        mapping = m_sections[section];
        return true;
    }

    std::vector<CSectionTextureMapping> m_sections;
    std::vector<bool> m_inUse;
};

} // namespace

TEST(PatchCache, FirstMissTakesTheLastSlotAndEvictionFollowsRecency)
{
    auto group = MakeGroup(10, 10, Bumpy);
    CGridStructureBase& grid = *group->GetGridStructure();
    ASSERT_EQ(grid.GetCacheSize(), PATCH_CACHE_SLOTS);
    // A new structure lists its slots 0 to 79 from the front.
    CRegularGridStructure fresh;
    const std::vector<uint32_t> order = fresh.GetRecencyOrder();
    ASSERT_EQ(order.size(), PATCH_CACHE_SLOTS);
    for (uint32_t slot = 0; slot < PATCH_CACHE_SLOTS; ++slot)
        EXPECT_EQ(order[slot], slot);

    // The quadtree build already read patches: start from a cleared cache.
    grid.ClearCache();
    grid.SetCacheSize(PATCH_CACHE_SLOTS + 1);
    grid.SetCacheSize(PATCH_CACHE_SLOTS);
    CPatchCacheEntry* first = group->GetCachedPatch(42);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(grid.GetCellSlot(42), PATCH_CACHE_SLOTS - 1);
    EXPECT_EQ(grid.GetRecencyOrder().front(), PATCH_CACHE_SLOTS - 1);

    // 80 distinct cells fill every slot; the 81st evicts the least recently used, cell 0.
    for (int32_t cell = 0; cell < 80; ++cell)
        ASSERT_NE(group->GetCachedPatch(cell), nullptr);
    const uint8_t slotOfZero = grid.GetCellSlot(0);
    ASSERT_LT(slotOfZero, PATCH_CACHE_SLOTS);
    const CPatchCacheEntry* record = &grid.GetCacheSlot(slotOfZero);
    EXPECT_EQ(record->m_cell, 0);
    ASSERT_NE(group->GetCachedPatch(80), nullptr);
    EXPECT_EQ(grid.GetCellSlot(0), PATCH_CELL_NOT_CACHED);
    EXPECT_EQ(grid.GetCellSlot(80), slotOfZero);
    // A record obtained earlier now describes another cell.
    EXPECT_EQ(record->m_cell, 80);

    // A hit moves its slot to the front without changing anything else.
    const uint8_t slotOfOne = grid.GetCellSlot(1);
    group->GetCachedPatch(1);
    EXPECT_EQ(grid.GetRecencyOrder().front(), slotOfOne);
    EXPECT_EQ(grid.GetCellSlot(1), slotOfOne);
    EXPECT_EQ(grid.GetRecencyOrder().size(), PATCH_CACHE_SLOTS);
}

TEST(PatchCache, InvalidationMovesTheSlotToTheBack)
{
    // 100 cells: the build leaves some of them uncached.
    auto group = MakeGroup(10, 10, Bumpy);
    CGridStructureBase& grid = *group->GetGridStructure();
    group->GetCachedPatch(3);
    const uint8_t slot = grid.GetCellSlot(3);
    group->GetSquareByIndex(3)->InvalidateCachedPatch();
    EXPECT_EQ(grid.GetCellSlot(3), PATCH_CELL_NOT_CACHED);
    EXPECT_EQ(grid.GetCacheSlot(slot).m_cell, -1);
    EXPECT_EQ(grid.GetRecencyOrder().back(), slot);
    // The next miss reuses it.
    int32_t uncached = 0;
    while (grid.GetCellSlot(uncached) != PATCH_CELL_NOT_CACHED || uncached == 3)
        ++uncached;
    group->GetCachedPatch(uncached);
    EXPECT_EQ(grid.GetCellSlot(uncached), slot);
    // Invalidating a cell that is not cached changes nothing.
    const std::vector<uint32_t> before = grid.GetRecencyOrder();
    grid.InvalidateCell(3);
    grid.InvalidateCell(-4);
    grid.InvalidateCell(1000);
    EXPECT_EQ(grid.GetRecencyOrder(), before);
}

TEST(PatchCache, SameSizeKeepsThePatchesAndInvalidCellsGiveNone)
{
    auto group = MakeGroup(2, 2, Bumpy);
    CGridStructureBase& grid = *group->GetGridStructure();
    group->GetCachedPatch(2);
    const uint8_t slot = grid.GetCellSlot(2);
    grid.SetCacheSize(PATCH_CACHE_SLOTS);
    EXPECT_EQ(grid.GetCellSlot(2), slot);
    EXPECT_EQ(group->GetCachedPatch(4), nullptr);
    EXPECT_EQ(group->GetCachedPatch(-1), nullptr);
    grid.SetCacheSize(3);
    EXPECT_EQ(grid.GetCellSlot(2), PATCH_CELL_NOT_CACHED);
    EXPECT_EQ(grid.GetRecencyOrder(), (std::vector<uint32_t>{0, 1, 2}));
    // Without slots nothing can be loaded, and nothing breaks.
    grid.SetCacheSize(0);
    EXPECT_EQ(group->GetCachedPatch(0), nullptr);
    EXPECT_EQ(group->GetSquareByIndex(0)->EvaluatePoint(0.5f, 0.5f).z, 0.0f);
}

TEST(PatchCache, PatchBoxAndRadius)
{
    auto group = MakeGroup(1, 1, [](uint32_t c, uint32_t r) { return float(c * r); });
    const CPatchCacheEntry* patch = group->GetCachedPatch(0);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->m_box.m_min.z, 0.0f);
    EXPECT_EQ(patch->m_box.m_max.z, 9.0f);
    EXPECT_FLOAT_EQ(patch->m_radius, 0.5f * std::sqrt(1.0f + 1.0f + 81.0f));
}

// Every cell whose patch holds a changed net point sees the change: for each point of the middle
// cell of a 3 x 3 grid, all nine cells are cached first, then each is evaluated where it holds the
// point.
TEST(PatchCache, SetControlPointInvalidatesEveryCellSharingThePoint)
{
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(testing::Message() << "point " << i << ", " << j);
            auto group = MakeGroup(3, 3, Bumpy);
            CGridStructureBase& grid = *group->GetGridStructure();
            for (int32_t cell = 0; cell < 9; ++cell)
                group->GetCachedPatch(cell);
            const int32_t netColumn = 3 + i, netRow = 3 + j;
            C3DVector moved = grid.GetControlPoint(uint32_t(netColumn), uint32_t(netRow));
            moved.z = 50.0f;
            grid.SetControlPoint(4, j, i, moved);
            for (int32_t row = 0; row < 3; ++row)
                for (int32_t column = 0; column < 3; ++column)
                {
                    const int32_t li = netColumn - 3 * column, lj = netRow - 3 * row;
                    if (li < 0 || li > 3 || lj < 0 || lj > 3)
                        continue;
                    const CPatchCacheEntry* patch = group->GetCachedPatch(column + 3 * row);
                    EXPECT_EQ(patch->m_points[4 * lj + li].z, 50.0f) << "cell " << column << ", " << row;
                }
        }
}

TEST(PatchCache, TextureFramesFromTheSections)
{
    auto group = std::make_unique<SectionedGroup>();
    CGridStructureBase& grid = *group->GetGridStructure();
    grid.m_origin = C3DVector(0, 0, 0);
    grid.m_extent = C3DVector(4, 2, 1);
    grid.Resize(2, 1);
    group->RebuildQuadtree();
    group->m_sections = {{C2DVector(1, 0), C2DVector(2, 0), C2DVector(0, 4)},
                         {C2DVector(0, 0), C2DVector(1, 1), C2DVector(2, 2)},
                         {C2DVector(), C2DVector(1, 0), C2DVector(0, 1)}};
    group->m_inUse = {true, true, false};

    // Section 0: s = (x - 1) / 2, t = y / 4. The build cached the patches before any section
    // was set: a changed section takes effect after invalidation.
    group->GetSquareByIndex(0)->m_sectionIndex = 0;
    group->GetSquareByIndex(0)->InvalidateCachedPatch();
    const CPatchCacheEntry* patch = group->GetCachedPatch(0);
    const C2DVector expected[6] = {{-0.5f, 0.0f}, {1.0f, 0.0f}, {0.0f, 0.5f},
                                   {0.5f, 0.5f},  {-1.0f, 0.0f}, {0.0f, -0.5f}};
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_FLOAT_EQ(patch->m_textureFrame[k].x, expected[k].x) << k;
        EXPECT_FLOAT_EQ(patch->m_textureFrame[k].y, expected[k].y) << k;
    }
    // Parallel axes: zeros.
    group->GetSquareByIndex(1)->m_sectionIndex = 1;
    group->GetSquareByIndex(1)->InvalidateCachedPatch();
    patch = group->GetCachedPatch(1);
    for (const C2DVector& t : patch->m_textureFrame)
        EXPECT_EQ(t, C2DVector());
    // A section out of range: zeros; a section not in use keeps the slot's old frame.
    const uint8_t slot = grid.GetCellSlot(0);
    group->GetSquareByIndex(0)->m_sectionIndex = 2;
    group->GetSquareByIndex(0)->InvalidateCachedPatch();
    patch = group->GetCachedPatch(0);
    EXPECT_EQ(grid.GetCellSlot(0), slot);
    EXPECT_FLOAT_EQ(patch->m_textureFrame[0].x, -0.5f);
    group->GetSquareByIndex(0)->m_sectionIndex = 7;
    group->GetSquareByIndex(0)->InvalidateCachedPatch();
    patch = group->GetCachedPatch(0);
    EXPECT_EQ(patch->m_textureFrame[0], C2DVector());
    // A plain group has no sections: zeros.
    auto plain = MakeGroup(1, 1, Bumpy);
    plain->GetSquareByIndex(0)->m_sectionIndex = 0;
    plain->GetSquareByIndex(0)->InvalidateCachedPatch();
    EXPECT_EQ(plain->GetCachedPatch(0)->m_textureFrame[3], C2DVector());
}
