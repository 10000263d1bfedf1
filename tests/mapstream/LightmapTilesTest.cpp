// Terrain lightmap tiles: generated under a level's light, written to their container and read back,
// named tiles placed by their names, the ground colour under a point, and damaged or unwritable files.
#include "LitWorld.h"
#include "MapStreamTestUtil.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Files.h"
#include "core/IOStream.h"
#include "core/MobFile.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "support/TempDir.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace mapstream_test;

namespace
{

// A flat 8 x 8 terrain of 4 x 4 patches at height 0.
std::unique_ptr<CRenderablePatchGrid> FlatTerrain()
{
    auto grid = NewGrid();
    // Four patches a side need five corner heights a side, so 5 x 5 = 25 values. All of them are
    // zero, which keeps the ground level.
    const uint32_t pixels[25] = {};
    grid->BuildFromHeightfield(CHeightImage{pixels, 5, 5}, C3DVector(8, 8, 1), 4, 4, C3DVector());
    return grid;
}

// Shines down at 0.8 of its colour onto a level floor.
CDirectionalLight* SlantedLight(const C3DVector& color)
{
    // The direction has length 1 (0.36 + 0.64), so its downward part, 0.8, is the cosine against
    // an upright ground normal and the share of the colour that arrives. The side axis is at right
    // angles to it, and the cross product supplies the third axis.
    const C3DVector forward(0.6f, 0.0f, -0.8f), side(0.0f, 1.0f, 0.0f);
    return new CDirectionalLight(color, CXForm(COrientation(forward, side, forward.Cross(side)), C3DVector(0, 0, 50)),
                                 LIGHT_ON, 0, 0, 0, 0);
}

// The colour is laid out as 0xAARRGGBB: 0xFF604000 has red 0x60, green 0x40 and no blue. The
// caller owns the returned material; the tests here pass it on to WriteContainer, which deletes
// it.
CMaterial* SolidTile(uint32_t color, uint32_t size = 8)
{
    std::vector<uint32_t> pixels(size * size, color);
    auto* material = new CMaterial();
    material->CreateFromPixels(pixels.data(), 4, size, size, 0xFF0000u, 0xFF00u, 0xFFu, 0u, 259, "PatchLightMap", true);
    return material;
}

// A container of the materials under the names (an empty name leaves the entry unnamed).
void WriteContainer(const std::string& path, const std::vector<CMaterial*>& materials,
                    const std::vector<std::string>& names)
{
    // One entry, record and data pointer is kept per material, all under the same index, so names
    // must have at least as many elements as materials.
    std::vector<MobEntry> entries(materials.size());
    std::vector<std::vector<uint8_t>> records(materials.size());
    std::vector<const void*> data(materials.size());
    for (size_t k = 0; k < materials.size(); ++k)
    {
        std::snprintf(entries[k].name, sizeof(entries[k].name), "%s", names[k].c_str());
        entries[k].id = int32_t(k);
        CMemoryIOStream memory;
        materials[k]->CSourceAsset::WriteRecord(memory, false, true);
        // The bytes are copied out because the memory stream ends with this pass of the loop,
        // while data[k] has to stay valid until WriteMobDirectory has run after the loop.
        records[k].assign(memory.GetBuffer(), memory.GetBuffer() + memory.GetSize());
        entries[k].size = uint32_t(records[k].size());
        data[k] = records[k].data();
    }
    CFileIOStream stream;
    stream.Open(path.c_str(), true);
    ASSERT_TRUE(WriteMobDirectory(stream, entries.data(), uint32_t(entries.size()), data.data()));
    ASSERT_TRUE(stream.Close());
    // This function takes over the materials: the pointers still held in the caller's vector must
    // not be used after the call.
    for (CMaterial* material : materials)
        delete material;
}

// Compares x and y only; the height range of a tile's box is not checked. The tolerance is for
// edges such as 4.8, which a float cannot hold exactly.
void ExpectBox(const CBox& box, float x0, float y0, float x1, float y1)
{
    EXPECT_NEAR(box.m_min.x, x0, 1e-5f);
    EXPECT_NEAR(box.m_min.y, y0, 1e-5f);
    EXPECT_NEAR(box.m_max.x, x1, 1e-5f);
    EXPECT_NEAR(box.m_max.y, y1, 1e-5f);
}

// Returns the texel as 0xAARRGGBB, which the shifts in the tests rely on. The material must have a
// primary bitmap, as neither pointer is checked here.
uint32_t Texel(const CMaterial* material, int32_t x, int32_t y)
{
    return material->GetPrimaryBitmap()->GetPixelColor(x, y);
}

class LightmapTilesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // As at start-up: bitmaps read through the world's data set need its factories.
        RegisterImageAssetTypes();
        // The mode and the colour scale are shared by the whole process and the ground colour test
        // ends in mode 2, so they are set before each test. The expected numbers below count on
        // mode 1 and a neutral scale.
        SetLightModulateMode(1);
        SetLightColorScale(1.0f, 1.0f, 1.0f);
    }

    test::TempDir m_folder;
};

} // namespace

TEST_F(LightmapTilesTest, AFlatTerrainUnderOneLightGetsTheLightingTimesTheModulationScale)
{
    auto grid = FlatTerrain();
    CLightList lights(nullptr);
    lights.AddLight(SlantedLight(C3DVector(0.5f, 0.25f, 1.0f)));
    // While this object lives, the level's light list is the one above. It is declared after the
    // list and so destroyed before it, which puts the old list function back while the list still
    // exists.
    LitWorld world(&lights);

    grid->GenerateLightmaps(nullptr, 2, 2, 8);
    ASSERT_EQ(grid->m_lightmapTiles.size(), 4u);
    EXPECT_EQ(grid->m_lightmapsPresent, 1);
    // Tile (1, 0) is entry 1: i across x, j across y.
    ExpectBox(grid->m_lightmapTiles[1].second, 4, 0, 8, 4);
    // Entry 2 is tile (0, 1): with two tiles across, the index is j * 2 + i.
    ExpectBox(grid->m_lightmapTiles[2].second, 0, 4, 4, 8);
    // 0.8 of the colour, times the colour scale 0.5 of modulation mode 1.
    const int expected[3] = {int(0.5f * 0.8f * 0.5f * 255.0f), int(0.25f * 0.8f * 0.5f * 255.0f),
                             int(1.0f * 0.8f * 0.5f * 255.0f)};
    for (const auto& [material, box] : grid->m_lightmapTiles)
    {
        ASSERT_NE(material, nullptr);
        EXPECT_STREQ(material->GetName(), "PatchLightMap");
        EXPECT_EQ(material->m_materialFlags & 0x230000u, 0x230000u);
        EXPECT_NE(material->GetPrimaryBitmap()->GetFlags() & BITMAP_KEEP_PIXELS, 0u);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
            {
                const uint32_t t = Texel(material, x, y);
                EXPECT_EQ(t >> 24, 255u);
                // The expected levels are about 51, 25 and 102. Green works out at 25.5, so a
                // tolerance of one level accepts it rounded either way.
                EXPECT_NEAR(int(t >> 16 & 0xFF), expected[0], 1);
                EXPECT_NEAR(int(t >> 8 & 0xFF), expected[1], 1);
                EXPECT_NEAR(int(t & 0xFF), expected[2], 1);
            }
    }

    // A tile reaching past the terrain: misses are left out of the mean, a texel of misses is black.
    CBox box(C3DVector(5.5f, 0.0f, 0.0f), C3DVector(9.5f, 4.0f, 0.0f));
    // Four texels over 4 units are 1 unit wide each. Column 1 covers 6.5 to 7.5 and lies on the
    // terrain, column 2 covers 7.5 to 8.5 and straddles the edge at 8, and column 3 starts at 8.5,
    // wholly outside. Index 15 is column 3 of the last row.
    uint32_t texels[16];
    grid->ComputeLightmapTile(box, texels, 4);
    EXPECT_NEAR(int(texels[1] & 0xFF), expected[2], 1);
    // Blue has the highest expected level, 102, so a wrong mean shows clearly: if half of the
    // samples missed and were counted as black, this texel would drop to about 51.
    EXPECT_NEAR(int(texels[2] & 0xFF), expected[2], 1);
    EXPECT_EQ(texels[3], 0xFF000000u);
    EXPECT_EQ(texels[15], 0xFF000000u);
}

TEST_F(LightmapTilesTest, WithoutALevelEveryTexelIsWhite)
{
    auto grid = FlatTerrain();
    // The texels start at zero, so the white found below must have been written by the call. No
    // LitWorld is made in this test, which is what leaves it without a level.
    uint32_t texels[4] = {};
    grid->ComputeLightmapTile(grid->CPatchGroup::GetRoot()->m_box, texels, 2);
    for (uint32_t t : texels)
        EXPECT_EQ(t, 0xFFFFFFFFu);
}

TEST_F(LightmapTilesTest, GeneratedTilesAreWrittenAndReadBackWithTheSameTexels)
{
    auto grid = FlatTerrain();
    CLightList lights(nullptr);
    lights.AddLight(SlantedLight(C3DVector(1.0f, 0.5f, 0.25f)));
    LitWorld world(&lights);
    const std::string file = m_folder / "Terrain_LtMap.mob";
    // The file does not exist yet, and the last argument allows generation: the call builds 3 x 2
    // tiles of 8 x 8 texels and writes them as six entries.
    ASSERT_TRUE(grid->LoadLightmaps(file.c_str(), 3, 2, 8, true));
    ASSERT_EQ(CountMobEntries(file.c_str(), -1), 6u);

    auto read = FlatTerrain();
    // The counts are passed as -1 and generation is off, so the 3 and 2 checked next can only come
    // from the file.
    ASSERT_TRUE(read->LoadLightmaps(file.c_str(), -1, -1, -1, false));
    EXPECT_EQ(read->m_lightmapTilesX, 3);
    EXPECT_EQ(read->m_lightmapTilesY, 2);
    ASSERT_EQ(read->m_lightmapTiles.size(), 6u);
    for (size_t k = 0; k < 6; ++k)
    {
        const auto& [a, boxA] = read->m_lightmapTiles[k];
        const auto& [b, boxB] = grid->m_lightmapTiles[k];
        ExpectBox(boxA, boxB.m_min.x, boxB.m_min.y, boxB.m_max.x, boxB.m_max.y);
        // Tiles read from a file must carry the bit 0x800 on top of the bits that the first test
        // expects of generated tiles.
        EXPECT_EQ(a->m_materialFlags & 0x230800u, 0x230800u);
        ASSERT_NE(a->GetPrimaryBitmap(), nullptr);
        // The texels must match exactly, with no tolerance: a record has to keep a tile's pixels
        // without loss.
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                EXPECT_EQ(Texel(a, x, y), Texel(b, x, y));
    }
}

TEST_F(LightmapTilesTest, NamedEntriesPlaceTheirTilesAndTheFirstNamesTheCounts)
{
    const std::string file = m_folder / "named.mob";
    std::vector<CMaterial*> materials;
    std::vector<std::string> names;
    for (int k = 0; k < 20; ++k)
    {
        // The low byte of each colour is the entry's index, so a texel read back later tells which
        // entry a tile came from.
        materials.push_back(SolidTile(0xFF000000u | uint32_t(k)));
        names.push_back(std::to_string(k % 4) + "," + std::to_string(k / 4) + "/4,5");
    }
    names[0] = "0,0/4,5";
    // By its index entry 7 would be tile 3,1. The name moves it to column 2, row 3, which starts
    // at x = 2 * 2 = 4 and y = 3 * 1.6 = 4.8, so a loader that placed tiles by index would fail.
    names[7] = "2,3/4,5";
    // These counts disagree with the 4,5 of the first entry and must not be used: the tile still
    // starts at x = 2, whereas nine columns would put it at about 0.89.
    names[9] = "1,1/9,9";
    // The largest and smallest 32-bit integers as a position: the file must still load with all
    // its 20 tiles. Where this one ends up is not checked.
    names[11] = "2147483647,-2147483648/4,5";
    WriteContainer(file, materials, names);

    auto grid = FlatTerrain();
    ASSERT_TRUE(grid->LoadLightmaps(file.c_str(), -1, -1, -1, false));
    EXPECT_EQ(grid->m_lightmapTilesX, 4);
    EXPECT_EQ(grid->m_lightmapTilesY, 5);
    ASSERT_EQ(grid->m_lightmapTiles.size(), 20u);
    // 8 x 8 over 4 x 5 tiles of 2 x 1.6.
    ExpectBox(grid->m_lightmapTiles[7].second, 4.0f, 4.8f, 6.0f, 6.4f);
    ExpectBox(grid->m_lightmapTiles[9].second, 2.0f, 1.6f, 4.0f, 3.2f);
    // Its name changes where tile 7 lies, not its place in the list: index 7 still holds the
    // pixels of entry 7.
    EXPECT_EQ(Texel(grid->m_lightmapTiles[7].first, 0, 0) & 0xFF, 7u);
}

TEST_F(LightmapTilesTest, UnnamedEntriesCoverTheWholeTerrain)
{
    const std::string file = m_folder / "unnamed.mob";
    WriteContainer(file, {SolidTile(0xFF102030u), SolidTile(0xFF405060u)}, {"", ""});
    auto grid = FlatTerrain();
    ASSERT_TRUE(grid->LoadLightmaps(file.c_str(), -1, -1, -1, false));
    ASSERT_EQ(grid->m_lightmapTiles.size(), 2u);
    // With no position to go by, both tiles must be kept and lie one over the other.
    for (const auto& [material, box] : grid->m_lightmapTiles)
        ExpectBox(box, 0, 0, 8, 8);
}

TEST_F(LightmapTilesTest, GeneratingNoTilesDeletesTheFile)
{
    const std::string file = m_folder.WriteFile("old.mob", "old tiles");
    auto grid = FlatTerrain();
    // No tiles across makes the total zero, whatever the count down. The old file's text is not a
    // container; only whether the file still exists matters.
    grid->GenerateLightmaps(file.c_str(), 0, 3, 8);
    EXPECT_TRUE(grid->m_lightmapTiles.empty());
    EXPECT_EQ(grid->m_lightmapsPresent, 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Without a file and without generation nothing loads.
    EXPECT_FALSE(grid->LoadLightmaps(file.c_str(), 2, 2, 8, false));
    EXPECT_FALSE(grid->LoadLightmaps("", 2, 2, 8, true));
}

TEST_F(LightmapTilesTest, TheGroundColourComesFromTheFirstTileHoldingThePoint)
{
    const std::string file = m_folder / "two.mob";
    WriteContainer(file, {SolidTile(0xFF604000u), SolidTile(0xFF000060u)}, {"0,0/2,1", "1,0/2,1"});
    auto grid = FlatTerrain();
    grid->SetupTypeGrid(false, false, 0.0f);
    CTerrainTypeGrid& types = *grid->GetTypeGrid();
    // Corners come two to a cell with both ends included, so a side of four cells runs from 0 to
    // 8.
    for (int32_t j = 0; j <= 8; ++j)
        for (int32_t i = 0; i <= 8; ++i)
            types.SetCorner(i, j, CColor(255, 128, 0, 255));
    // Without tiles the type grid's colour, whose channels run to 2.
    const C3DVector plain = grid->GetGroundColorAt(C3DVector(3.0f, 3.0f, 0.0f));
    EXPECT_NEAR(plain.x, 2.0f, 1e-3f);
    EXPECT_NEAR(plain.y, 2.0f * 128.0f / 255.0f, 1e-3f);

    ASSERT_TRUE(grid->LoadLightmaps(file.c_str(), -1, -1, -1, false));
    // Shared borders belong to the first tile in tile order; a far border to its tile. The texels
    // hold half the light in mode 1, which doubles them back.
    const float border = grid->m_lightmapTiles[0].second.m_max.x, top = grid->m_lightmapTiles[1].second.m_max.y;
    // The edges are read from the boxes instead of being written as 4 and 8, so the cases below
    // hit the borders to the last bit.
    const float right = grid->m_lightmapTiles[1].second.m_max.x;
    // In mode 1 the stored 0x60 = 96 doubles to 192 and 0x40 = 64 doubles to 128.
    const C3DVector first(192.0f / 255.0f, 128.0f / 255.0f, 0.0f), second(0.0f, 0.0f, 192.0f / 255.0f);
    struct Case
    {
        float x, y;
        C3DVector colour;
    } cases[] = {{1.0f, 1.0f, first},  {border, 2.0f, first}, {4.001f, 2.0f, second}, {right, top, second},
                 {0.0f, 0.0f, first},  {8.5f, 2.0f, C3DVector(0, 0, 0)}, {2.0f, -0.1f, C3DVector(0, 0, 0)}};
    // The last two cases lie beside the terrain, at x = 8.5 and y = -0.1. Once tiles are loaded, a
    // point in none of them must give black and not the type grid's colour.
    for (const Case& c : cases)
    {
        const C3DVector colour = grid->GetGroundColorAt(C3DVector(c.x, c.y, 0.0f));
        EXPECT_NEAR(colour.x, c.colour.x, 1e-6f) << c.x << ", " << c.y;
        EXPECT_NEAR(colour.y, c.colour.y, 1e-6f) << c.x << ", " << c.y;
        EXPECT_NEAR(colour.z, c.colour.z, 1e-6f) << c.x << ", " << c.y;
    }

    // Each mode multiplies its own scale back, up to full light.
    const struct
    {
        int mode;
        float red, green;
    } modes[] = {{0, 96.0f / 255.0f, 64.0f / 255.0f}, {1, 192.0f / 255.0f, 128.0f / 255.0f}, {2, 1.0f, 1.0f}};
    // The factors are 1, 2 and 4. In mode 2 red would be 4 * 96 = 384 and green 4 * 64 = 256, both
    // above 255, so both stop at 1.
    for (const auto& m : modes)
    {
        // Only the mode changes and the tiles are not loaded again, so the factor has to be
        // applied when the colour is asked for, not when the texels are read.
        SetLightModulateMode(m.mode);
        const C3DVector colour = grid->GetGroundColorAt(C3DVector(1.0f, 1.0f, 0.0f));
        EXPECT_NEAR(colour.x, m.red, 1e-6f) << "mode " << m.mode;
        EXPECT_NEAR(colour.y, m.green, 1e-6f) << "mode " << m.mode;
        EXPECT_EQ(colour.z, 0.0f) << "mode " << m.mode;
    }
}

TEST_F(LightmapTilesTest, AFailedWriteLeavesTheOldTiles)
{
    auto grid = FlatTerrain();
    const std::string file = m_folder / "kept.mob";
    // This first build succeeds and leaves a container of two entries, which the failed builds
    // below must not touch.
    grid->GenerateLightmaps(file.c_str(), 2, 1, 8);
    const std::string before = m_folder.ReadFile("kept.mob");
    ASSERT_FALSE(before.empty());
    // Where the new file would be written stands a folder: standard error says so once a run.
    std::filesystem::create_directory(file + ".writing");
    testing::internal::CaptureStderr();
    grid->GenerateLightmaps(file.c_str(), 1, 1, 8);
    // The second failure must add no message. As it is reported once a run, a test failing such a
    // write earlier in the same process would use the message up and break the checks below.
    grid->GenerateLightmaps(file.c_str(), 1, 1, 8);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_folder.ReadFile("kept.mob"), before);
    // Two entries are the 2 x 1 build; a 1 x 1 build that got through would have left one.
    EXPECT_EQ(CountMobEntries(file.c_str(), -1), 2u);
    // Searching backwards from position 0 can only match at the very start, so this tests what the
    // message begins with. What follows "in " is left open, and the next check covers the ending.
    EXPECT_EQ(said.rfind("Zentaro: data not saved: \"" + file + "\" could not be written in ", 0), 0u)
        << said;
    EXPECT_NE(
        said.find("; the next load finds the ground's light data as they were before this light build.\n"),
        std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST_F(LightmapTilesTest, DamagedContainersAreNotUsed)
{
    auto grid = FlatTerrain();
    // A directory longer than the file.
    std::string header(8, '\0');
    header[0] = 2;
    // As a little-endian 32-bit number these bytes are 0x000FFFFF = 1048575, while the whole file
    // has 8 + 100 = 108 bytes.
    header[4] = char(0xFF), header[5] = char(0xFF), header[6] = char(0x0F);
    const std::string damaged = m_folder.WriteFile("damaged.mob", header + std::string(100, 'x'));
    EXPECT_FALSE(grid->LoadLightmaps(damaged.c_str(), -1, -1, -1, false));
    EXPECT_TRUE(grid->m_lightmapTiles.empty());

    // An entry whose record is cut: a tile without pixels would be drawn as full light, so the
    // file is not used and the ground keeps the colours it has without light data.
    const std::string file = m_folder / "cut.mob";
    WriteContainer(file, {SolidTile(0xFF808080u), SolidTile(0xFF808080u)}, {"0,0/2,1", "1,0/2,1"});
    const std::string bytes = m_folder.ReadFile("cut.mob");
    // Only the last 100 bytes are lost, yet no tile may be kept, not even one that was read before
    // the damage was met.
    m_folder.WriteFile("cut.mob", bytes.substr(0, bytes.size() - 100));
    EXPECT_FALSE(grid->LoadLightmaps(file.c_str(), -1, -1, -1, false));
    EXPECT_TRUE(grid->m_lightmapTiles.empty());
    EXPECT_EQ(grid->m_lightmapsPresent, 0);
    // The count must be -1, as without tiles; the 2 given by the entry names must not stay behind
    // after the failure.
    EXPECT_EQ(grid->m_lightmapTilesX, -1);
}
