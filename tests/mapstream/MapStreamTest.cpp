// The current map stream (version 6): the generated sample terrain written and read back field by
// field, in memory and through a bzip2 file; the foliage byte; newer versions; cut and flipped streams.
#include "MapStreamTestUtil.h"
#include "SampleTerrain.h"

#include "core/IOStream.h"
#include "terrain/Foliage.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

using namespace mapstream_test;

namespace
{

// Serializes one element by itself into memory, so two elements can be compared in everything
// their record stores without naming the fields. The parameter is not const because the same
// Serialize also reads.
template <typename T> std::vector<uint8_t> RecordOf(T& element)
{
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    EXPECT_TRUE(element.Serialize(stream, true));
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// Sizes are asserted before the loops because the loops take their limits from one grid and index
// both. A failed ASSERT leaves only this function, and the calling test goes on.
void ExpectSameTerrain(CRenderablePatchGrid& read, CRenderablePatchGrid& source)
{
    const CGridStructureBase& a = *read.GetGridStructure();
    const CGridStructureBase& b = *source.GetGridStructure();
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    EXPECT_EQ(a.m_origin.x, b.m_origin.x);
    EXPECT_EQ(a.m_extent.y, b.m_extent.y);
    // Differences are counted and checked once, so a badly read grid gives one failure instead of
    // one for each point.
    int differing = 0;
    // Patches share their border points, with three steps to a patch: 2 patches a side have 3 * 2
    // + 1 = 7 control points, hence the inclusive limit.
    for (uint32_t nr = 0; nr <= 3 * a.GetHeight(); ++nr)
        for (uint32_t nc = 0; nc <= 3 * a.GetWidth(); ++nc)
            differing += a.GetControlPoint(nc, nr).z != b.GetControlPoint(nc, nr).z ? 1 : 0;
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(read.GetSquareCount(), source.GetSquareCount());
    ASSERT_NE(read.CPatchGroup::GetRoot(), nullptr);
    EXPECT_EQ(read.CPatchGroup::GetRoot()->m_box.m_max.z, source.CPatchGroup::GetRoot()->m_box.m_max.z);
    EXPECT_EQ(read.m_regularGrid, source.m_regularGrid);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(read.m_mapping[k], source.m_mapping[k]);
    EXPECT_EQ(read.m_mappingOrigin.x, source.m_mappingOrigin.x);
    EXPECT_EQ(read.m_lightingBaked, source.m_lightingBaked);

    CTerrainTypeGrid& ta = *read.GetTypeGrid();
    CTerrainTypeGrid& tb = *source.GetTypeGrid();
    ASSERT_EQ(ta.GetWidth(), tb.GetWidth());
    ASSERT_EQ(ta.GetHeight(), tb.GetHeight());
    EXPECT_EQ(ta.m_mappingMode, tb.m_mappingMode);
    differing = 0;
    for (int32_t y = 0; y < ta.GetHeight(); ++y)
        for (int32_t x = 0; x < ta.GetWidth(); ++x)
            differing += ta.GetCellType(x, y) != tb.GetCellType(x, y) || ta.GetSecondType(x, y) != tb.GetSecondType(x, y);
    // Corners lie at half-cell steps with both ends included, so a side has twice the cell count
    // plus one.
    for (int32_t y = 0; y <= 2 * ta.GetHeight(); ++y)
        for (int32_t x = 0; x <= 2 * ta.GetWidth(); ++x)
            differing += ta.GetCorner(x, y).m_value != tb.GetCorner(x, y).m_value;
    EXPECT_EQ(differing, 0);
    // The records also cover the type grid's stored fields that are not compared one by one above.
    EXPECT_EQ(RecordOf(ta), RecordOf(tb));

    // Either both grids have a reader or neither has; this must stop the function, since the block
    // below uses both after testing only the source's.
    ASSERT_EQ(read.m_decorationReader != nullptr, source.m_decorationReader != nullptr);
    if (source.m_decorationReader)
    {
        EXPECT_EQ(read.m_decorationReader->m_entries.size(), source.m_decorationReader->m_entries.size());
        EXPECT_EQ(read.m_decorationReader->m_mapName, source.m_decorationReader->m_mapName);
        EXPECT_EQ(RecordOf(*read.m_decorationReader), RecordOf(*source.m_decorationReader));
    }
}

// A 2 x 2 terrain with two ground types, lit, and a foliage definition of one plant.
std::unique_ptr<CRenderablePatchGrid> SmallTerrain()
{
    auto grid = NewGrid();
    // A 2 x 2 patch terrain has 3 x 3 corner heights. They range from 0 to 16777215, which is 2 to
    // the power of 24 less 1, with small and large values side by side.
    const uint32_t pixels[9] = {0, 100000, 0, 4000000, 8000000, 300, 16777215, 0, 5};
    grid->BuildFromHeightfield(CHeightImage{pixels, 3, 3}, C3DVector(8, 8, 4), 2, 2, C3DVector(1, 2, 3));
    grid->SetupTypeGrid(false, false, 0.0f);
    grid->GetTypeGrid()->SetCellType(1, 0, 1, false, true);
    auto entry = std::make_unique<CTerrainColorEntry>();
    entry->m_color = 0xFF00FF00u;
    entry->m_foliageName = "meadow";
    auto plant = std::make_unique<CTerrainDecorationInfo>();
    plant->m_meshName = "data/objects/bush.mesh";
    plant->m_density = 3.0f;
    entry->m_plants.push_back(std::move(plant));
    // The entry goes into the reader that NewGrid already gave the grid, and its ownership moves
    // along with it.
    grid->m_decorationReader->InsertEntry(std::move(entry));
    grid->m_lightingBaked = 1;
    return grid;
}

} // namespace

class MapStreamTest : public testing::Test
{
protected:
    // When generation fails here, gtest skips the test body, so the tests can use the sample
    // without checking it.
    void SetUp() override { ASSERT_TRUE(m_sample.Generate()); }

    SampleTerrain m_sample;
};

TEST_F(MapStreamTest, TheGeneratedTerrainReadsBackFieldByField)
{
    auto source = m_sample.Build();
    // Without foliage entries and type cells the comparisons below would hold for empty data and
    // prove nothing.
    ASSERT_GT(source->m_decorationReader->m_entries.size(), 0u);
    ASSERT_GT(source->GetTypeGrid()->GetWidth(), 0);
    const std::vector<uint8_t> bytes = Write(*source);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], 6);

    auto read = NewGrid();
    ASSERT_TRUE(Read(*read, bytes));
    ExpectSameTerrain(*read, *source);
    // Writing the read grid again must give the same bytes, which also catches a stored value that
    // was lost on reading but is not compared above.
    EXPECT_EQ(Write(*read), bytes);
    // The surface answers queries as before.
    const C3DVector probe(17.3f, 40.1f, 0.0f);
    EXPECT_EQ(read->GetPointAt(probe).z, source->GetPointAt(probe).z);
}

TEST_F(MapStreamTest, TheGeneratedTerrainReadsBackFromABzip2File)
{
    auto source = m_sample.Build();
    const std::string file = m_sample.m_folder / "ground.cache";
    CBZ2IOStream out;
    out.Open(file.c_str(), true);
    ASSERT_TRUE(source->Serialize(out, true));
    // The file has to be closed before it is read: bzip2 gathers data into blocks, and the last
    // block and the end mark are written only when the stream is finished.
    ASSERT_TRUE(out.Close());

    auto read = NewGrid();
    CBZ2IOStream in;
    in.Open(file.c_str(), false);
    ASSERT_TRUE(read->Serialize(in, false));
    in.Close();
    ExpectSameTerrain(*read, *source);
}

TEST_F(MapStreamTest, TheFoliageByteCreatesOrRemovesTheReader)
{
    auto source = m_sample.Build();
    // With a reader: the reading grid gets one even without one of its own.
    auto withReader = NewGrid();
    // NewGrid supplies a reader of its own; it is removed so that the one found after reading can
    // only come from the stream.
    withReader->SetDecorationReader(nullptr);
    ASSERT_TRUE(Read(*withReader, Write(*source)));
    ASSERT_NE(withReader->m_decorationReader, nullptr);
    EXPECT_EQ(RecordOf(*withReader->m_decorationReader), RecordOf(*source->m_decorationReader));

    // Without one: the reading grid's own reader goes.
    source->SetDecorationReader(nullptr);
    auto withoutReader = NewGrid();
    // Makes sure there is a reader to lose, as the null check after reading would otherwise show
    // nothing.
    ASSERT_NE(withoutReader->m_decorationReader, nullptr);
    ASSERT_TRUE(Read(*withoutReader, Write(*source)));
    EXPECT_EQ(withoutReader->m_decorationReader, nullptr);
    ExpectSameTerrain(*withoutReader, *source);
}

TEST(MapStreamVersionTest, ANewerVersionFailsAfterThePatchGroupRecord)
{
    auto source = SmallTerrain();
    std::vector<uint8_t> bytes = Write(*source);
    // The first byte is the version, so this raises it from 6 to 7 and leaves the rest of the
    // stream intact.
    bytes[0] = 7;
    auto read = NewGrid();
    uint32_t consumed = 0;
    EXPECT_FALSE(Read(*read, bytes, &consumed));
    CMemoryIOStream groupOnly;
    groupOnly.Open(nullptr, true);
    // The qualified call writes the patch group part alone, which gives the length of that record.
    source->CPatchGroup::Serialize(groupOnly, true);
    // One version byte plus the group record: the reader takes in that much before it refuses the
    // version, and nothing after it.
    EXPECT_EQ(consumed, 1 + groupOnly.GetSize());
}

TEST(MapStreamVersionTest, ASmallTerrainReadsBackAndSurvivesEveryCutAndFlip)
{
    auto source = SmallTerrain();
    const std::vector<uint8_t> bytes = Write(*source);
    auto read = NewGrid();
    ASSERT_TRUE(Read(*read, bytes));
    ExpectSameTerrain(*read, *source);
    // The grid handed over already holds a terrain, and the same grid is read into and compared
    // again below, so anything a failed read left behind would show there.
    ExpectCutsFailAndFlipsAreSurvived(bytes, *read);
    // The grid is usable again after all of them.
    ASSERT_TRUE(Read(*read, bytes));
    ExpectSameTerrain(*read, *source);
}
