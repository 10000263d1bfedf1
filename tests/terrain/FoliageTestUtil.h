// The foliage tests' fixture: the sample terrain content written into a temporary game folder (its
// plant meshes, foliage INI and map), the world data set over it, and the level seams answering
// with the test's environment and terrain.
#pragma once

#include "TerrainDrawUtil.h"

#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "support/TempDir.h"
#include "terrain/Decorations.h"
#include "terrain/Foliage.h"
#include "terrain/GroundDraw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace terrain_test
{

struct FoliageLevel
{
    static inline CEnvironmentContext* s_level = nullptr;
    static inline CRenderablePatchGrid* s_terrain = nullptr;
    static CEnvironmentContext* GetLevel() { return s_level; }
    static CRenderablePatchGrid* GetTerrain(CEnvironmentContext*) { return s_terrain; }
};

class FoliageFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string command =
            std::string("'") + SAMPLE_TERRAIN_EXECUTABLE + "' '" + m_folder.Path() + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.Path());
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        m_data = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_data.get());
        m_seams = GetAnimSeams().level;
        GetAnimSeams().level.GetCurrentLevel = FoliageLevel::GetLevel;
        GetAnimSeams().level.GetTerrain = FoliageLevel::GetTerrain;
        FoliageLevel::s_level = &m_level;
        g_foliageGlobalSizeScalar = g_foliageGlobalDensityScalar = 1.0f;
    }
    void TearDown() override
    {
        m_grid.reset();
        FoliageLevel::s_level = nullptr;
        FoliageLevel::s_terrain = nullptr;
        GetAnimSeams().level = m_seams;
        m_maps.clear();
        // Released while it is the world's data set, so the meshes hand their materials back to it.
        m_data.reset();
        SetWorldDataSet(nullptr);
        std::filesystem::current_path(m_previous);
    }

    // A w x h terrain of square cells of the given size.
    CRenderablePatchGrid& MakeTerrain(uint32_t w, uint32_t h, float cellSize, const NetHeight& height = Flat)
    {
        m_grid = MakeGrid(w, h, height, GridSettings(4), cellSize);
        FoliageLevel::s_terrain = m_grid.get();
        return *m_grid;
    }

    // Lines end in CR LF, as the INI reader expects.
    std::string WriteIni(const std::string& name, const std::string& text)
    {
        std::string crlf;
        for (char c : text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return m_folder.WriteFile(name, crlf);
    }

    // A map whose pixel (x, y) is colour(x, y), 0xAARRGGBB.
    CMaterial* MakeMap(uint32_t w, uint32_t h, const std::function<uint32_t(uint32_t, uint32_t)>& colour)
    {
        std::vector<uint32_t> pixels(size_t(w) * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                pixels[size_t(y) * w + x] = colour(x, y);
        auto material = std::make_unique<CMaterial>();
        material->CreateFromPixels(pixels.data(), 4, w, h, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0, "map",
                                   true);
        m_maps.push_back(std::move(material));
        return m_maps.back().get();
    }

    // Every decoration of every patch.
    std::vector<CTerrainDecoration*> Decorations() const
    {
        std::vector<CTerrainDecoration*> out;
        for (CPatchRenderInfo& info : m_grid->m_renderInfo)
            for (uint32_t i = 0; i < info.m_decorations.GetCount(); ++i)
                if (info.m_decorations[i].m_meshInstance)
                    out.push_back(&info.m_decorations[i]);
        return out;
    }

    TerrainRasterizer m_rasterizer;
    test::TempDir m_folder;
    std::filesystem::path m_previous;
    std::unique_ptr<CSourceDataSet> m_data;
    CEnvironmentContext m_level;
    decltype(CAnimSeams::level) m_seams;
    std::vector<std::unique_ptr<CMaterial>> m_maps;
    std::unique_ptr<CRenderablePatchGrid> m_grid;
};

} // namespace terrain_test
