// Loading the sample level: the world's LoadLevel (Init's steps, with the meshes and the script read
// through the data set, whose unreferenced assets are purged before each load) against reading the
// level's files raw. The difference is what loading adds to reading: parsing, instances, objects,
// the weather, the cut-scene list, the script and the loading screen's bookkeeping.
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "image/Material.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "level/RegisterLevel.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "params/ParamSeams.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace
{

constexpr const char* LEVEL_FILES[] = {
    "data/levels/sample/Sample.level", "data/levels/sample/sky.mesh", "data/levels/sample/intro.mesh",
    "data/levels/sample/logic.script", "data/objects/wind/wind.mesh", "data/levels/sample/patrol.path",
};

std::string ReadBytes(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The sample written into a temporary folder that becomes the current folder.
struct SampleFolder
{
    SampleFolder()
    {
        const std::string command =
            std::string("\"") + SAMPLE_LEVEL_EXECUTABLE + "\" \"" + dir.Path() + "\" > /dev/null";
        ready = std::system(command.c_str()) == 0;
        folder = std::make_unique<test::ScopedCurrentFolder>(dir.Path());
    }
    test::TempDir dir;
    std::unique_ptr<test::ScopedCurrentFolder> folder;
    bool ready = false;
};

void BM_LoadSampleLevel(benchmark::State& state)
{
    SampleFolder sample;
    if (!sample.ready)
    {
        state.SkipWithError("sample_level failed");
        return;
    }
    RegisterMeshGeometry();
    RegisterShadedMeshAssetType();
    RegisterImageAssetTypes();
    RegisterParamSeams();
    RegisterLevel();
    auto world = std::make_unique<CGameWorld>();
    world->Init(nullptr, nullptr, nullptr, false);
    const std::string text = ReadBytes(LEVEL_FILES[0]);
    for (auto _ : state)
    {
        const bool loaded = world->LoadLevel(text.c_str(), 0, true);
        benchmark::DoNotOptimize(loaded);
    }
    world.reset();
    GetWorldSeams() = CWorldSeams{};
    GetLevelSeams() = CLevelSeams{};
}
BENCHMARK(BM_LoadSampleLevel)->Unit(benchmark::kMillisecond);

void BM_ReadSampleFilesRaw(benchmark::State& state)
{
    SampleFolder sample;
    if (!sample.ready)
    {
        state.SkipWithError("sample_level failed");
        return;
    }
    for (auto _ : state)
    {
        size_t bytes = 0;
        for (const char* name : LEVEL_FILES)
            bytes += ReadBytes(name).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadSampleFilesRaw)->Unit(benchmark::kMillisecond);

} // namespace
