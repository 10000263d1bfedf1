// The generated sample terrain (the sample terrain tool run into a temporary folder): its 64 x 64
// patches from the height image, ground types from its ground map and its foliage definition.
#pragma once

#include "MapStreamTestUtil.h"

#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "support/TempDir.h"
#include "terrain/Foliage.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mapstream_test
{

constexpr int SAMPLE_CELLS = 64;
constexpr int SAMPLE_HEIGHTS = 65;

class SampleTerrain
{
public:
    // Runs the tool and makes the folder current; false when the tool or its files fail.
    bool Generate()
    {
        const std::string command =
            std::string("'") + SAMPLE_TERRAIN_EXECUTABLE + "' '" + m_folder.Path() + "' > /dev/null";
        if (std::system(command.c_str()) != 0)
            return false;
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.Path());
        RegisterImageAssetTypes();
        SetWorldDataSet(&m_dataSet);
        // The file keeps the bottom row first.
        const std::string file = m_folder.ReadFile("data/terrain/heights.tga");
        if (file.size() != 18u + 3u * SAMPLE_HEIGHTS * SAMPLE_HEIGHTS)
            return false;
        m_heights.resize(size_t(SAMPLE_HEIGHTS) * SAMPLE_HEIGHTS);
        for (int y = 0; y < SAMPLE_HEIGHTS; ++y)
            for (int x = 0; x < SAMPLE_HEIGHTS; ++x)
            {
                const size_t at = 18 + 3 * (size_t(SAMPLE_HEIGHTS - 1 - y) * SAMPLE_HEIGHTS + x);
                m_heights[size_t(y) * SAMPLE_HEIGHTS + x] = uint32_t(uint8_t(file[at])) |
                                                            uint32_t(uint8_t(file[at + 1])) << 8 |
                                                            uint32_t(uint8_t(file[at + 2])) << 16;
            }
        return true;
    }
    ~SampleTerrain()
    {
        SetWorldDataSet(nullptr);
        if (!m_previous.empty())
            std::filesystem::current_path(m_previous);
    }

    // The terrain with its ground types, foliage definition and light colours.
    std::unique_ptr<CRenderablePatchGrid> Build(const CPatchGridSettings& settings = SmallSettings())
    {
        auto grid = std::make_unique<CRenderablePatchGrid>(settings);
        grid->BuildFromHeightfield(CHeightImage{m_heights.data(), SAMPLE_HEIGHTS, SAMPLE_HEIGHTS},
                                   C3DVector(64, 64, 10), SAMPLE_CELLS, SAMPLE_CELLS, C3DVector());
        grid->SetupTypeGrid(false, false, 0.0f);
        CTerrainTypeGrid& types = *grid->GetTypeGrid();
        types.LoadGroundInfo("data/terrain/groundinfo.ini", true);
        if (auto* map = dynamic_cast<CMaterial*>(m_dataSet.GetAssetByName("data/terrain/groundmap.tga")))
            types.ApplyGroundMap(*map);
        for (int32_t j = 0; j <= 2 * SAMPLE_CELLS; ++j)
            for (int32_t i = 0; i <= 2 * SAMPLE_CELLS; ++i)
                types.SetCorner(i, j, CColor(uint8_t(64 + i), uint8_t(128 + j / 2), uint8_t(i ^ j), 255));
        grid->m_decorationReader->Load("data/terrain/foliage.ini", "data/terrain/foliagemap.tga");
        grid->m_lightingBaked = 1;
        return grid;
    }

    test::TempDir m_folder;
    std::filesystem::path m_previous;
    CSourceDataSet m_dataSet;
    std::vector<uint32_t> m_heights;
};

} // namespace mapstream_test
