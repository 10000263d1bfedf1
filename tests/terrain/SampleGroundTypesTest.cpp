// The sample terrain's ground types as the tool writes them: the ground info file gives three types
// with their textures and masks, and the ground map paints the patches of the sample terrain.
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "support/TempDir.h"
#include "terrain/GroundTypes.h"
#include "terrain/TerrainSeams.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

// Runs the sample terrain tool as a process and loads what it wrote through the real ground type
// code. The tool runs twice, into two folders, to show that its files are identical from run to
// run. The ground info then fills the type grid's list of types, and the ground map's colours are
// matched against those types to give each cell an index into that list. The working directory,
// the world data set and the terrain seams are process-wide, so they are switched before loading
// and put back at the end.
TEST(SampleGroundTypes, GroundInfoAndGroundMapLoad)
{
    RegisterImageAssetTypes();
    test::TempDir folder;
    const std::string command = std::string("'") + SAMPLE_TERRAIN_EXECUTABLE + "' '" + folder.Path() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    test::TempDir again;
    ASSERT_EQ(std::system((std::string("'") + SAMPLE_TERRAIN_EXECUTABLE + "' '" + again.Path() + "' > /dev/null").c_str()), 0);
    for (const char* name : {"grass.tga", "rock.tga", "sand.tga", "mask_corner.tga", "mask_invcorner.tga",
                             "mask_edge.tga", "mask_doublecorner.tga", "mask_doubleinvcorner.tga", "mask_full.tga",
                             "groundmap.tga", "groundinfo.ini", "GroundMappings.ini"})
    {
        const std::string bytes = folder.ReadFile(std::string("data/terrain/") + name);
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes, again.ReadFile(std::string("data/terrain/") + name)) << name;
    }
    // The file names the assets relative to the game folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    // The loads below use paths such as data/terrain/groundinfo.ini, which resolve only from
    // inside the tool's output folder.
    std::filesystem::current_path(folder.Path());
    const CTerrainSeams savedSeams = GetTerrainSeams();
    // Stands in for the physics material lookup. Unknown names give 0, a value no type expects, so
    // a wrong material name in the ground info shows up as a mismatch in the material check.
    GetTerrainSeams().physics.GetMaterialIndex = [](const char* name) -> uint32_t {
        static const std::map<std::string, uint32_t> table = {{"SAND", 5}, {"GRASS", 7}, {"GRANITE", 2}};
        const auto found = table.find(name);
        return found == table.end() ? 0u : found->second;
    };
    {
        // Declared before the grid so that it is destroyed after it: the grid's types use
        // materials whose assets are loaded while this set is the world's.
        CSourceDataSet dataSet;
        SetWorldDataSet(&dataSet);
        CTerrainTypeGrid grid;
        grid.Resize(64, 64);
        test::LogCapture log;
        grid.LoadGroundInfo("data/terrain/groundinfo.ini", true);
        ASSERT_EQ(grid.m_groundTypes.size(), 3u);
        struct Expected
        {
            const char* name;
            uint32_t color;
            int32_t material;
        };
        // In the order of the file, which is also the index that GetCellType returns: 0 sand, 1
        // grass, 2 rock. Rock's material 2 is the table's GRANITE.
        const Expected expected[] = {{"Sand", 0xFFE6C878u, 5}, {"Grass", 0xFF28A028u, 7}, {"Rock", 0xFF808080u, 2}};
        for (size_t t = 0; t < 3; ++t)
        {
            const GroundTypeInfo& type = *grid.m_groundTypes[t];
            EXPECT_EQ(type.m_name, expected[t].name);
            EXPECT_EQ(type.m_mapColor, expected[t].color);
            EXPECT_EQ(type.m_materialType, expected[t].material);
            ASSERT_EQ(type.m_groundTextures.size(), 1u) << expected[t].name;
            ASSERT_NE(type.m_groundMaterial, nullptr);
            EXPECT_EQ(type.m_groundTextures[0].m_material, type.m_groundMaterial.get());
            // Each kind of mask must have exactly one entry for each type.
            for (const auto& list : type.m_masks)
                EXPECT_EQ(list.size(), 1u) << expected[t].name;
            ASSERT_NE(type.m_maskMaterial, nullptr);
        }
        EXPECT_FALSE(log.Contains("no full mask")) << log.Text();
        // The three textures have distinct mean colours: sample the centres of their copies.
        const uint32_t sand = grid.m_groundTypes[0]->m_groundMaterial->SampleTexture(0.5f, 0.5f, 0);
        const uint32_t grass = grid.m_groundTypes[1]->m_groundMaterial->SampleTexture(0.5f, 0.5f, 0);
        // Shifts bind tighter than the mask, so these compare bits 16 to 23 (red), and the next
        // line sets green, bits 8 to 15, against red. Sand is redder than grass, and grass is
        // greener than it is red.
        EXPECT_GT(sand >> 16 & 0xFF, grass >> 16 & 0xFF);
        EXPECT_GT(grass >> 8 & 0xFF, grass >> 16 & 0xFF);

        auto* map = dynamic_cast<CMaterial*>(dataSet.GetAssetByName("data/terrain/groundmap.tga"));
        ASSERT_NE(map, nullptr);
        grid.ApplyGroundMap(*map);
        EXPECT_FALSE(log.Contains("No ground type found")) << log.Text();
        EXPECT_EQ(grid.GetCellType(24, 24), 2); // the hill top: rock
        EXPECT_EQ(grid.GetCellType(2, 60), 0);  // the plain: sand
        EXPECT_EQ(grid.GetCellType(60, 2), 0);
        EXPECT_EQ(grid.GetCellType(36, 24), 1); // the hill's foot: grass
        EXPECT_EQ(grid.GetCellType(48, 32), 1); // the ridge: grass
        // Cells outside the three types are not counted, so a total of 64 x 64 = 4096 proves that
        // the map gave every cell a type.
        int counts[3] = {0, 0, 0};
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
                if (grid.GetCellType(x, y) < 3)
                    ++counts[grid.GetCellType(x, y)];
        EXPECT_EQ(counts[0] + counts[1] + counts[2], 64 * 64);
        EXPECT_GT(counts[0], counts[1]);
        EXPECT_GT(counts[1], counts[2]);
        EXPECT_GT(counts[2], 0);
        // Lets go of the types' materials first, while the map and the data set are still alive.
        grid.m_groundTypes.clear();
        dataSet.ReleaseAsset(map, true);
    }
    // The data set ended with the block above, so the global pointer to it must not stay set.
    SetWorldDataSet(nullptr);
    GetTerrainSeams() = savedSeams;
    std::filesystem::current_path(previous);
}
