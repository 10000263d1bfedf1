// Loading a level's terrain (the rooms as terrain mesh over a 64 x 64 metre patch terrain) without its
// caches, as the first load does, against a load that applies the saved octree skeleton and reads
// the ground cache. The difference is what the two caches save every later load.
#include "app/Settings.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/GameLevel.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "terrain/TerrainSeams.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Side of the square height image. 33 samples leave 32 intervals, the same number as
// PatchNumSections in the level text, and put the middle sample at 16.
constexpr uint32_t HEIGHTS = 33;

struct TerrainFolder
{
    TerrainFolder()
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/levelterrain-bench-XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        RegisterTerrain();
        SetSettings(&settings);
        BuildSampleRoomsMesh()->SaveToFile((path + "/rooms.mesh").c_str());
        // An 18-byte TGA header: type 2 is uncompressed true colour, and byte 16 gives 24 bits per
        // pixel. Width and height are 16-bit fields with the low byte first, so setting only bytes
        // 12 and 14 works while HEIGHTS stays below 256.
        std::vector<uint8_t> file(18, 0);
        file[2] = 2, file[12] = HEIGHTS, file[14] = HEIGHTS, file[16] = 24;
        for (uint32_t y = 0; y < HEIGHTS; ++y)
            for (uint32_t x = 0; x < HEIGHTS; ++x)
            {
                // A bowl that is lowest in the middle. Sample (16, 16) gives 0, (24, 16) gives d =
                // 0.5 and a quarter of the range, 4194303, and a corner has d * d = 2, which is
                // clamped to the 24-bit maximum 16777215.
                const double d = std::hypot(double(x) - 16.0, double(y) - 16.0) / 16.0;
                const uint32_t h = uint32_t(16777215.0 * std::min(1.0, d * d));
                // Each height fills one pixel's three bytes, lowest first: 4194303 is 0x3FFFFF and
                // is stored as FF, FF, 3F.
                file.insert(file.end(), {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)});
            }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any load opens it.
        std::ofstream(path + "/heights.tga", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        text = "NumTerrainMeshes = 1\nTerrainMesh0 = " + path + "/rooms.mesh\nAuxillaryFolder = " + path +
               "\nProceduralTerrain = " + path + "/heights.tga\nPatchDimensions = 64, 64, 6\nPatchSize = 16, 16\n" +
               "PatchOrigin = -22, -27, -0.2\nPatchNumSections = 32\nProceduralGroundCache = " + path +
               "/ground.cache\nKeepGroundCacheCurrent = true\n";
    }
    ~TerrainFolder()
    {
        // The global settings pointer refers to a member of this object, so it is cleared before
        // that member is destroyed.
        SetSettings(nullptr);
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    void DropCaches() const
    {
        // With an error_code, removing a file that does not exist is no failure and nothing
        // throws, so this can run on a folder that has no caches yet.
        std::error_code error;
        std::filesystem::remove(path + "/skeleton.bin", error);
        std::filesystem::remove(path + "/ground.cache", error);
    }
    // One load of the terrain steps, in a fresh data set so that every asset is read again.
    void Load() const
    {
        auto dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(dataSet.get());
        CGameLevel::ClearGroundCacheFlags();
        {
            // The inner scope destroys the level while the data set it loaded from still exists.
            CGameLevel level;
            level.m_levelText = text;
            level.m_levelFolder = path + "/";
            level.LoadTerrain();
            level.UpdatePatchTerrainLighting();
            benchmark::DoNotOptimize(level.m_patchTerrain);
        }
        dataSet.reset();
        SetWorldDataSet(nullptr);
    }

    CGameSettings settings;
    std::string path;
    std::string text;
};

void BM_FirstLoadBuildsAndSavesTheCaches(benchmark::State& state)
{
    TerrainFolder folder;
    for (auto _ : state)
    {
        // Deleting the cache files is kept out of the measured time.
        state.PauseTiming();
        folder.DropCaches();
        state.ResumeTiming();
        folder.Load();
    }
}
BENCHMARK(BM_FirstLoadBuildsAndSavesTheCaches)->Unit(benchmark::kMillisecond);

void BM_SecondLoadAppliesSkeletonAndGroundCache(benchmark::State& state)
{
    TerrainFolder folder;
    // One untimed load writes the caches, so the timed loads all start with them in place.
    folder.DropCaches();
    folder.Load();
    for (auto _ : state)
        folder.Load();
}
BENCHMARK(BM_SecondLoadAppliesSkeletonAndGroundCache)->Unit(benchmark::kMillisecond);

} // namespace
