// The stream records of the patch group and its grid structure: round trips, old and future
// versions, records cut short and hostile sizes.
#include "TerrainTestUtil.h"

#include "core/IOStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace terrain_test;

namespace
{

std::vector<uint8_t> Write(CSaveableElement& element)
{
    CMemoryIOStream stream;
    EXPECT_TRUE(element.Serialize(stream, true));
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

bool Read(CSaveableElement& element, const std::vector<uint8_t>& bytes)
{
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    return element.Serialize(stream, false);
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    std::memcpy(&bytes[at], &value, 4);
}

// Offsets inside a grid structure record without an element id.
constexpr size_t GRID_WIDTH = 2;
constexpr size_t GRID_HEIGHT = 6;
constexpr size_t GRID_HAS_FLAGS = 34;

} // namespace

TEST(PatchRecords, GroupRoundTrip)
{
    auto group = MakeGroup(3, 2, Bumpy, C2DVector(-4.0f, 1.5f), C2DVector(9.0f, 5.0f));
    group->SetMapping(C2DVector(-4.0f, 1.5f), 0.25f, 0.5f, -0.5f, 0.75f);
    group->GetGridStructure()->SetCellFlagFull(4);
    const std::vector<uint8_t> bytes = Write(*group);
    // version, id flags, regular flag, 2 + 4 floats, then the grid: version, id flags, w, h, 6 floats,
    // flags byte and 6 flag bytes, full-points byte, 10 x 7 heights.
    EXPECT_EQ(bytes.size(), 3 + 24 + (2 + 8 + 24 + 1 + 6 + 1 + 70 * 4));

    CPatchGroup copy;
    ASSERT_TRUE(Read(copy, bytes));
    copy.RebuildQuadtree();
    EXPECT_EQ(copy.m_regularGrid, 1);
    EXPECT_EQ(copy.m_mappingOrigin, C2DVector(-4.0f, 1.5f));
    EXPECT_EQ(copy.m_mapping[1], 0.5f);
    EXPECT_EQ(copy.m_mapping[2], -0.5f);
    const CGridStructureBase& grid = *copy.GetGridStructure();
    EXPECT_EQ(grid.GetWidth(), 3u);
    EXPECT_EQ(grid.GetHeight(), 2u);
    EXPECT_TRUE(grid.IsCellFlagFull(4));
    EXPECT_FALSE(grid.IsCellFlagSet(3));
    for (uint32_t row = 0; row < 7; ++row)
        for (uint32_t column = 0; column < 10; ++column)
        {
            const C3DVector a = grid.GetControlPoint(column, row);
            const C3DVector b = group->GetGridStructure()->GetControlPoint(column, row);
            EXPECT_EQ(a.z, b.z);
            EXPECT_FLOAT_EQ(a.x, b.x);
            EXPECT_FLOAT_EQ(a.y, b.y);
        }
    // Written again, the same bytes.
    EXPECT_EQ(Write(copy), bytes);
}

TEST(PatchRecords, EmptyGroupRoundTrip)
{
    CPatchGroup empty;
    const std::vector<uint8_t> bytes = Write(empty);
    auto group = MakeGroup(2, 2, Bumpy);
    ASSERT_TRUE(Read(*group, bytes));
    EXPECT_EQ(group->GetGridStructure()->GetWidth(), 0u);
    EXPECT_EQ(group->m_regularGrid, 0);
    group->RebuildQuadtree();
    EXPECT_EQ(group->GetSquareCount(), 0u);
    EXPECT_EQ(Write(*group), bytes);
    // A group whose structure was deleted writes an empty one.
    group->Clear();
    EXPECT_EQ(Write(*group), bytes);
}

TEST(PatchRecords, FullPointsAndDisabledFlags)
{
    auto group = MakeGroup(1, 1, Bumpy);
    CGridStructureBase& grid = *group->GetGridStructure();
    grid.EnableCellFlags(false);
    grid.m_fullPoints = 1;
    std::vector<uint8_t> bytes = Write(grid);
    // No flag bytes but the enabled byte; 16 points of three floats.
    ASSERT_EQ(bytes.size(), 2 + 8 + 24 + 1 + 1 + 1 + 16 * 12);
    EXPECT_EQ(bytes[GRID_HAS_FLAGS], 0);
    EXPECT_EQ(bytes[GRID_HAS_FLAGS + 1], 0);
    // x and y read are ignored: the lattice follows origin and extent.
    float wild = 1234.0f;
    std::memcpy(&bytes[GRID_HAS_FLAGS + 3 + 12 * 5], &wild, 4);
    CRegularGridStructure copy;
    ASSERT_TRUE(Read(copy, bytes));
    EXPECT_FALSE(copy.HasCellFlags());
    EXPECT_EQ(copy.m_cellFlagsEnabled, 0);
    EXPECT_EQ(copy.m_fullPoints, 1);
    EXPECT_FLOAT_EQ(copy.GetControlPoint(1, 1).x, 1.0f / 3.0f);
    EXPECT_EQ(copy.GetControlPoint(1, 1).z, Bumpy(1, 1));
}

TEST(PatchRecords, VersionsOldAndFuture)
{
    auto group = MakeGroup(1, 1, Bumpy);
    CGridStructureBase& grid = *group->GetGridStructure();
    grid.EnableCellFlags(false);
    const std::vector<uint8_t> bytes = Write(grid);

    // Version 2 skips the element block, reads every other field and fails.
    std::vector<uint8_t> future = bytes;
    future[0] = 2;
    future.erase(future.begin() + 1);
    CRegularGridStructure copy;
    EXPECT_FALSE(Read(copy, future));
    EXPECT_EQ(copy.GetWidth(), 1u);
    EXPECT_EQ(copy.GetControlPoint(3, 3).z, Bumpy(3, 3));

    // Version 0 has no enabled byte after a zero flags byte: flags are taken as enabled.
    std::vector<uint8_t> old = bytes;
    old[0] = 0;
    old.erase(old.begin() + GRID_HAS_FLAGS + 1);
    CRegularGridStructure older;
    EXPECT_TRUE(Read(older, old));
    EXPECT_TRUE(older.HasCellFlags());
    EXPECT_EQ(older.GetControlPoint(2, 1).z, Bumpy(2, 1));

    // A group record of version 1 fails, skips the element block, and still moves fields 3 to 5.
    std::vector<uint8_t> groupBytes = Write(*group);
    groupBytes[0] = 1;
    groupBytes.erase(groupBytes.begin() + 1); // the element block
    CPatchGroup copyGroup;
    EXPECT_FALSE(Read(copyGroup, groupBytes));
    EXPECT_EQ(copyGroup.m_regularGrid, 1);
    EXPECT_EQ(copyGroup.m_mapping[0], 1.0f);
    EXPECT_EQ(copyGroup.GetGridStructure()->GetWidth(), 0u);
}

TEST(PatchRecords, CutAtEveryByteFails)
{
    auto group = MakeGroup(2, 1, Bumpy);
    const std::vector<uint8_t> bytes = Write(*group);
    for (size_t size = 0; size < bytes.size(); ++size)
    {
        CPatchGroup copy;
        EXPECT_FALSE(Read(copy, std::vector<uint8_t>(bytes.begin(), bytes.begin() + size))) << size;
    }
}

TEST(PatchRecords, HostileSizesFailBeforeResizing)
{
    test::LogCapture log;
    struct Case
    {
        uint32_t width, height;
    } cases[] = {{1000, 1000}, {0x10000, 0x10000}, {0xFFFFFFFF, 1}, {0x55555555, 0}, {2, 1},
                 // 3w + 1 = 2^32 on each side: the net's point count, 2^64, wraps to 0.
                 {0x55555555, 0x55555555}};
    // With cell flags the flag bytes alone outgrow the stream; without, only the net's size is left.
    for (bool bFlags : {true, false})
    {
        auto group = MakeGroup(1, 1, Bumpy);
        group->GetGridStructure()->EnableCellFlags(bFlags);
        const std::vector<uint8_t> bytes = Write(*group->GetGridStructure());
        for (const Case& test : cases)
        {
            SCOPED_TRACE(testing::Message() << test.width << " x " << test.height << (bFlags ? " with flags" : ""));
            std::vector<uint8_t> hostile = bytes;
            PutU32(hostile, GRID_WIDTH, test.width);
            PutU32(hostile, GRID_HEIGHT, test.height);
            auto target = MakeGroup(1, 1, Bumpy);
            CGridStructureBase& grid = *target->GetGridStructure();
            EXPECT_FALSE(Read(grid, hostile));
            // Nothing was resized: the old grid is still there.
            EXPECT_EQ(grid.GetWidth(), 1u);
            EXPECT_EQ(grid.GetControlPoint(3, 3).z, Bumpy(3, 3));
        }
    }
    EXPECT_TRUE(log.Contains("more than the stream holds"));
}
