// Old map streams (versions 0 to 5) written by the tests' own writer: the quadtree of old patches and
// the compact height grid each convert into the regular grid of the surface they were made from;
// the old records' odd encodings, and cut, corrupt and hostile streams.
#include "MapStreamTestUtil.h"
#include "OldMapWriter.h"

#include "core/IOStream.h"
#include "core/Serialize.h"
#include "terrain/LegacyPatches.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mapstream_test;

namespace
{

float Rolling(uint32_t nc, uint32_t nr)
{
    return 0.5f * float((nc * 7 + nr * 13) % 11) - 1.0f;
}

Surface MakeSurface(uint32_t w, uint32_t h)
{
    Surface surface;
    surface.w = w;
    surface.h = h;
    surface.z = Rolling;
    return surface;
}

void ExpectSurface(const CRenderablePatchGrid& grid, const Surface& surface)
{
    const CGridStructureBase* structure = grid.GetGridStructure();
    ASSERT_NE(structure, nullptr);
    ASSERT_EQ(structure->GetWidth(), surface.w);
    ASSERT_EQ(structure->GetHeight(), surface.h);
    ASSERT_EQ(grid.GetSquareCount(), surface.w * surface.h);
    for (uint32_t nr = 0; nr <= 3 * surface.h; ++nr)
        for (uint32_t nc = 0; nc <= 3 * surface.w; ++nc)
        {
            const C3DVector expected = surface.Point(nc, nr), actual = structure->GetControlPoint(nc, nr);
            EXPECT_NEAR(actual.x, expected.x, 1e-4f) << nc << ", " << nr;
            EXPECT_NEAR(actual.y, expected.y, 1e-4f) << nc << ", " << nr;
            EXPECT_NEAR(actual.z, expected.z, 1e-5f) << nc << ", " << nr;
        }
}

// Every renderable and square encoding the old records know.
const std::vector<LeafFormat> kEveryLeafFormat = {
    {6, 4, 0}, {5, 4, 0}, {4, 3, 255}, {3, 3, 0}, {2, 2, 254}, {1, 2, 255},
    {0, 0x81, 0}, {0, 0x80, 0}, {6, 0x01, 0}, {5, 0x00, 0}, {4, 3, 254}, {3, 4, 0}};

std::vector<uint8_t> TypeGridRecord(int32_t width, int32_t height)
{
    CTerrainTypeGrid grid;
    grid.Resize(width, height);
    CMemoryIOStream stream;
    stream.Open(nullptr, true);
    EXPECT_TRUE(grid.Serialize(stream, true));
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

OldStream StreamOfVersion(uint32_t version, int32_t typeGridSide = 2)
{
    OldStream s;
    s.version = version;
    s.typeGrid = TypeGridRecord(typeGridSide, typeGridSide);
    return s;
}

} // namespace

TEST(OldMapTest, TreeStreamsOfEveryVersionConvertToTheSurfaceTheyWereMadeFrom)
{
    const Surface surface = MakeSurface(4, 3);
    for (uint32_t version = 0; version <= 5; ++version)
    {
        SCOPED_TRACE(version);
        auto grid = NewGrid();
        grid->SetDecorationReader(nullptr);
        const OldStream s = StreamOfVersion(version, 1024);
        ASSERT_TRUE(Read(*grid, WriteTreeStream(s, surface, kEveryLeafFormat)));
        ExpectSurface(*grid, surface);
        EXPECT_EQ(grid->m_regularGrid, 0);
        // The lighting flag of streams below version 4 is never trusted.
        EXPECT_EQ(grid->m_lightingBaked, version < 4 ? 0 : 1);
        // Below version 3 a foliage record is always there.
        EXPECT_NE(grid->m_decorationReader, nullptr);
        if (version == 5)
        {
            EXPECT_EQ(grid->m_mappingOrigin.x, 1.0f);
            EXPECT_EQ(grid->m_mappingOrigin.y, 2.0f);
            EXPECT_EQ(grid->m_mapping[0], 0.5f);
            EXPECT_EQ(grid->m_mapping[3], 0.5f);
        }
        else
        {
            EXPECT_EQ(grid->m_mapping[0], 1.0f);
            EXPECT_EQ(grid->m_mappingOrigin.x, 0.0f);
        }

        // Below 4 the type grid starts at 1024 x 1024 and is fitted to the layout; version 4 refits the
        // 1024 x 1024 grid it read, version 5 keeps it.
        CTerrainTypeGrid& types = *grid->GetTypeGrid();
        const int32_t side = version == 5 ? 1024 : 4;
        EXPECT_EQ(types.GetWidth(), side);
        EXPECT_EQ(types.GetHeight(), version == 5 ? 1024 : 3);
        EXPECT_EQ(types.m_mappingMode, 1);
        // Leaves of square versions 3 and 4 carry their grid position; renderable versions below 6
        // their two types (t2 on both layers, then t1 on the first).
        const uint32_t n = surface.w * surface.h;
        for (uint32_t k = 0; k < n; ++k)
        {
            const LeafFormat& f = kEveryLeafFormat[k % kEveryLeafFormat.size()];
            const uint32_t cell = n - 1 - k, column = cell % surface.w, row = cell / surface.w;
            const bool typed = SquareVersion(f.squareByte) >= 3 && f.renderVersion < 6;
            EXPECT_EQ(types.GetCellType(int32_t(column), int32_t(row)), typed ? (column + row) % 3 : 255) << k;
            EXPECT_EQ(types.GetSecondType(int32_t(column), int32_t(row)), typed ? 2 : 255) << k;
        }
    }
}

TEST(OldMapTest, VersionFourRefitsOnlyATypeGridOfTheOldSize)
{
    const Surface surface = MakeSurface(2, 2);
    for (const auto& [width, expected] : {std::pair{1024, 2}, std::pair{5, 5}})
    {
        const OldStream s = StreamOfVersion(4, width);
        auto grid = NewGrid();
        ASSERT_TRUE(Read(*grid, WriteTreeStream(s, surface, {LeafFormat{}})));
        EXPECT_EQ(grid->GetTypeGrid()->GetWidth(), expected);
        EXPECT_EQ(grid->GetTypeGrid()->GetHeight(), expected);
    }
}

TEST(OldMapTest, TheFoliageByteRemovesTheReaderFromVersionThree)
{
    const Surface surface = MakeSurface(2, 1);
    OldStream s = StreamOfVersion(3);
    s.hasFoliage = false;
    auto grid = NewGrid();
    ASSERT_TRUE(Read(*grid, WriteTreeStream(s, surface, {LeafFormat{}})));
    EXPECT_EQ(grid->m_decorationReader, nullptr);
    ExpectSurface(*grid, surface);
}

TEST(OldMapTest, AStreamWithoutAnOldTreeFailsAndLeavesAnEmptyGrid)
{
    OldStream s = StreamOfVersion(5);
    s.hasTree = false;
    auto grid = NewGrid();
    EXPECT_FALSE(Read(*grid, WriteTreeStream(s, MakeSurface(2, 2), {LeafFormat{}})));
    EXPECT_EQ(grid->GetSquareCount(), 0u);
    EXPECT_EQ(grid->CPatchGroup::GetRoot(), nullptr);
}

TEST(OldMapTest, AnEmptyRootWithBothTagsGivesAnEmptyGrid)
{
    auto grid = NewGrid();
    ASSERT_TRUE(Read(*grid, WriteTreeStream(StreamOfVersion(5), MakeSurface(0, 0), {LeafFormat{}})));
    EXPECT_EQ(grid->GetGridStructure()->GetCellCount(), 0u);
    EXPECT_EQ(grid->CPatchGroup::GetRoot(), nullptr);
}

TEST(OldMapTest, CompactGridsConvertToTheSurfaceTheyWereMadeFrom)
{
    // Orientation 4 keeps the compact net's columns along x: the regular net is the compact one.
    Compact compact;
    compact.height = [](uint32_t nc, uint32_t nr) { return uint16_t(nc * 1000 + nr * 37); };
    compact.formats = {{6, 4, 0}, {6, 0x81, 0}, {5, 3, 254}, {4, 2, 255}, {1, 0x01, 0}};
    for (uint32_t version = 2; version <= 5; ++version)
    {
        SCOPED_TRACE(version);
        auto grid = NewGrid();
        ASSERT_TRUE(Read(*grid, WriteCompactStream(StreamOfVersion(version), compact)));
        EXPECT_EQ(grid->m_regularGrid, 1);
        const CGridStructureBase& structure = *grid->GetGridStructure();
        ASSERT_EQ(structure.GetWidth(), 3u);
        ASSERT_EQ(structure.GetHeight(), 2u);
        for (uint32_t nr = 0; nr <= 6; ++nr)
            for (uint32_t nc = 0; nc <= 9; ++nc)
            {
                const C3DVector p = structure.GetControlPoint(nc, nr);
                EXPECT_NEAR(p.x, 5.0f + 6.0f * float(nc) / 9.0f, 1e-4f);
                EXPECT_NEAR(p.y, 6.0f + 4.0f * float(nr) / 6.0f, 1e-4f);
                EXPECT_NEAR(p.z, 1.0f + float(compact.height(nc, nr)), 1e-2f);
            }
        if (version < 5)
        {
            // From the old tree: its box's corner, and cells per unit of its extents.
            EXPECT_NEAR(grid->m_mappingOrigin.x, 5.0f, 1e-5f);
            EXPECT_NEAR(grid->m_mappingOrigin.y, 6.0f, 1e-5f);
            EXPECT_NEAR(grid->m_mapping[0], 3.0f / 6.0f, 1e-6f);
            EXPECT_NEAR(grid->m_mapping[3], 2.0f / 4.0f, 1e-6f);
        }
        // A type grid fitted to the old tree of a regular grid maps spatially.
        if (version < 4)
        {
            EXPECT_EQ(grid->GetTypeGrid()->m_mappingMode, 0);
        }
    }
}

TEST(OldMapTest, EveryOrientationOfACompactCellPlacesItsPoints)
{
    // The compact point (d, e) under regular net point (x, y) for each orientation.
    const auto source = [](uint8_t orientation, int x, int y) -> std::pair<int, int> {
        switch (orientation)
        {
        case 0: return {y, x};
        case 1: case 3: return {3 - x, y};
        case 2: return {3 - y, 3 - x};
        case 4: return {x, y};
        case 5: case 7: return {y, 3 - x};
        default: return {3 - x, 3 - y};
        }
    };
    for (uint8_t orientation = 0; orientation < 8; ++orientation)
    {
        SCOPED_TRACE(int(orientation));
        Compact compact;
        compact.columns = compact.rows = 1;
        compact.orientation = orientation;
        compact.u[0] = 3.0f, compact.u[1] = 0.0f, compact.v[0] = 0.0f, compact.v[1] = 3.0f;
        compact.origin[2] = 0.0f;
        compact.height = [](uint32_t nc, uint32_t nr) { return uint16_t(100 * (nc + 4 * nr) + 7); };
        auto grid = NewGrid();
        ASSERT_TRUE(Read(*grid, WriteCompactStream(StreamOfVersion(5), compact)));
        const CGridStructureBase& structure = *grid->GetGridStructure();
        ASSERT_EQ(structure.GetCellCount(), 1u);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const auto [d, e] = source(orientation, x, y);
                EXPECT_NEAR(structure.GetControlPoint(uint32_t(x), uint32_t(y)).z, float(100 * (d + 4 * e) + 7), 1e-2f)
                    << x << ", " << y;
            }
    }
}

TEST(OldMapTest, VersionZeroCompactGridsCrossTheirAxes)
{
    // Minimum (0, 0, 0), maximum (100, 50, 10): U = (0, 100), V = (50, 0), so compact columns run
    // along y; compact point (d, e) becomes P[4d + e]. Heights 0 and 65535 give the box's floor and top.
    Compact compact;
    compact.version = 0;
    compact.columns = compact.rows = 1;
    compact.height = [](uint32_t nc, uint32_t nr) {
        return nc == 3 && nr == 3 ? uint16_t(65535) : uint16_t(nc * 4000 + nr * 1000);
    };
    auto grid = NewGrid();
    ASSERT_TRUE(Read(*grid, WriteCompactStream(StreamOfVersion(5), compact)));
    const CGridStructureBase& structure = *grid->GetGridStructure();
    EXPECT_NEAR(structure.m_extent.x, 50.0f, 1e-4f);
    EXPECT_NEAR(structure.m_extent.y, 100.0f, 1e-4f);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_NEAR(structure.GetControlPoint(x, y).z, float(compact.height(y, x)) * 10.0f / 65535.0f, 1e-4f);
    EXPECT_NEAR(structure.GetControlPoint(0, 0).z, 0.0f, 1e-6f);
    EXPECT_NEAR(structure.GetControlPoint(3, 3).z, 10.0f, 1e-5f);
}

TEST(OldMapTest, VariableLengthIntegers)
{
    CMemoryIOStream out;
    out.Open(nullptr, true);
    uint32_t value = 300;
    ASSERT_TRUE(SerializeVarUInt32(value, out, true));
    ASSERT_EQ(out.GetSize(), 2u);
    EXPECT_EQ(out.GetBuffer()[0], 0xAC);
    EXPECT_EQ(out.GetBuffer()[1], 0x02);
    // Six groups fail the read.
    const uint8_t longer[6] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    CMemoryIOStream in;
    in.SetBuffer(longer, 6, false);
    EXPECT_FALSE(SerializeVarUInt32(value, in, false));
}

TEST(OldMapTest, HostileCountsFailAtOnce)
{
    // A root claiming more leaves than the stream holds: refused right after the count.
    {
        Bytes b;
        WriteHeader(b, StreamOfVersion(2), false);
        const uint32_t header = uint32_t(b.data.size());
        b.U8(0);
        WriteChild(b, false);
        b.U32(60000);
        b.Tag("[LEAFS]");
        auto grid = NewGrid();
        uint32_t consumed = 0;
        EXPECT_FALSE(Read(*grid, b.data, &consumed));
        EXPECT_EQ(consumed, header + 1 + 6 + 4);
    }
    // A compact grid of 65535 x 65535 squares.
    {
        Bytes b;
        WriteHeader(b, StreamOfVersion(2), true);
        b.U8(0);
        WriteChild(b, true);
        b.U8(1), b.U16(65535), b.U16(65535), b.U8(4);
        for (int k = 0; k < 8; ++k)
            b.F32(1.0f);
        const uint32_t before = uint32_t(b.data.size());
        for (int k = 0; k < 64; ++k)
            b.U16(0);
        auto grid = NewGrid();
        uint32_t consumed = 0;
        EXPECT_FALSE(Read(*grid, b.data, &consumed));
        EXPECT_EQ(consumed, before);
    }
    // A leaf claiming four billion decorations.
    {
        Compact compact;
        compact.columns = compact.rows = 1;
        compact.height = [](uint32_t, uint32_t) { return uint16_t(0); };
        std::vector<uint8_t> bytes = WriteCompactStream(StreamOfVersion(2), compact);
        // The single leaf ends with the decoration count (renderable version 6: one 0 byte), then
        // the lighting byte.
        bytes.pop_back();
        bytes.pop_back();
        for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0x0F})
            bytes.push_back(b);
        bytes.push_back(1);
        auto grid = NewGrid();
        EXPECT_FALSE(Read(*grid, bytes));
    }
}

TEST(OldMapTest, NodesNestMoreThanSixtyFourDeepFail)
{
    const auto stream = [](int depth) {
        Bytes b;
        WriteHeader(b, StreamOfVersion(1), false);
        b.U8(0);
        WriteChild(b, false);
        b.U32(1);
        b.Tag("[LEAFS]");
        C3DVector p[16];
        for (int k = 0; k < 16; ++k)
            p[k] = C3DVector(float(k % 4), float(k / 4), 0.0f);
        const uint16_t none[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        WriteLeaf(b, LeafFormat{}, p, 0, 0, none, false, 0, 0);
        b.Tag("{LEAFS}");
        for (int level = 0; level < depth; ++level)
        {
            b.U16(0xFFFE);
            b.U8(0);
            WriteChild(b, false);
            b.U32(level + 1 == depth ? 1 : 0);
        }
        b.U16(0);
        for (int level = 0; level <= depth; ++level)
            b.U16(0xFFFF), b.U16(0xFFFF), b.U16(0xFFFF);
        b.U8(0);
        return b.data;
    };
    auto grid = NewGrid();
    EXPECT_TRUE(Read(*grid, stream(OLD_PATCH_MAX_DEPTH)));
    EXPECT_EQ(grid->GetSquareCount(), 1u);
    EXPECT_FALSE(Read(*grid, stream(OLD_PATCH_MAX_DEPTH + 1)));
    EXPECT_FALSE(Read(*grid, stream(100000)));
}

TEST(OldMapTest, LinksSpreadingFewLeavesOverAVastLayoutFail)
{
    // A staircase of 40 leaves: each leaf's right or lower neighbour is the next, so the layout spans
    // 20 x 20 cells, ten per leaf.
    const int leaves = 40;
    Bytes b;
    WriteHeader(b, StreamOfVersion(1), false);
    b.U8(0);
    WriteChild(b, false);
    b.U32(leaves);
    b.Tag("[LEAFS]");
    C3DVector p[16];
    for (int k = 0; k < leaves; ++k)
    {
        uint16_t links[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        if (k + 1 < leaves)
            links[k % 2 == 0 ? 1 : 2] = uint16_t(k + 1);
        if (k > 0)
            links[k % 2 == 1 ? 3 : 0] = uint16_t(k - 1);
        WriteLeaf(b, LeafFormat{}, p, 0, 0, links, false, 0, 0);
    }
    b.Tag("{LEAFS}");
    b.U16(0), b.U16(0xFFFF), b.U16(0xFFFF), b.U16(0xFFFF);
    b.U8(0);
    auto grid = NewGrid();
    EXPECT_FALSE(Read(*grid, b.data));
    EXPECT_EQ(grid->GetSquareCount(), 0u);
}

TEST(OldMapTest, EveryCutOfATreeStreamFailsAndFlippedBytesAreSurvived)
{
    auto grid = NewGrid();
    ExpectCutsFailAndFlipsAreSurvived(WriteTreeStream(StreamOfVersion(5), MakeSurface(2, 2), kEveryLeafFormat), *grid);
}

TEST(OldMapTest, EveryCutOfAnEarlyTreeStreamFailsAndFlippedBytesAreSurvived)
{
    // Below version 4 every read sizes a 1024 x 1024 type grid first: the header and trailer, whose
    // fields differ from the later versions', are cut at every byte, the leaf between at every 16th.
    auto grid = NewGrid();
    const std::vector<uint8_t> bytes =
        WriteTreeStream(StreamOfVersion(1), MakeSurface(1, 1), {LeafFormat{5, 0x01, 0}});
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 24);
    for (size_t cut = 0; cut < head.size(); ++cut)
        EXPECT_FALSE(Read(*grid, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut))));
    ExpectCutsFailAndFlipsAreSurvived(bytes, *grid, 16);
}

TEST(OldMapTest, EveryCutOfACompactStreamFailsAndFlippedBytesAreSurvived)
{
    auto grid = NewGrid();
    Compact compact;
    compact.columns = 2, compact.rows = 1;
    compact.height = [](uint32_t nc, uint32_t nr) { return uint16_t(nc + nr); };
    compact.formats = {{5, 3, 254}, {6, 0x81, 0}};
    ExpectCutsFailAndFlipsAreSurvived(WriteCompactStream(StreamOfVersion(5), compact), *grid);
}
