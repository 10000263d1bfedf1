// A screen change's hitch: loading each interface mesh of the sample data set into a fresh 3-D
// interface manager (mesh, materials, element tree) against reading the bytes of its two files.
// The meshes are written once into a temporary folder by the sample data's own generator.
#include "SampleData.h"
#include "SampleScreenLayout.h"
#include "support/TempDir.h"

#include "anim/AnimSeams.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "ui/UIManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{

test::TempDir& Folder()
{
    static test::TempDir folder;
    return folder;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(size_t(std::max<std::streamoff>(0, in.tellg())), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

void LoadScreen(benchmark::State& state, const std::string& path)
{
    std::filesystem::current_path(Folder().Path());
    for (auto _ : state)
    {
        auto dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(dataSet.get());
        auto manager = std::make_unique<C3DUIManager>();
        if (manager->Load(path.c_str(), true) != 0 || manager->GetCarrierCount() != 1)
        {
            state.SkipWithError("the mesh did not load");
            break;
        }
        benchmark::DoNotOptimize(manager.get());
        manager.reset();
        dataSet.reset();
        SetWorldDataSet(nullptr);
    }
}

void ReadScreenFiles(benchmark::State& state, const std::string& path)
{
    std::string materials;
    GetMaterialsFileName(path.c_str(), materials);
    const std::string meshFile = Folder() / path;
    const std::string materialsFile = Folder() / materials;
    size_t bytes = 0;
    for (auto _ : state)
    {
        const std::string mesh = ReadAll(meshFile);
        const std::string mob = ReadAll(materialsFile);
        bytes = mesh.size() + mob.size();
        benchmark::DoNotOptimize(mesh.data());
        benchmark::DoNotOptimize(mob.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

} // namespace

int main(int argc, char** argv)
{
    RegisterMeshGeometry();
    RegisterShadedMeshAssetType();
    RegisterImageAssetTypes();
    RegisterAnimation();
    CSampleFolders folders(Folder().Path());
    if (!WriteSampleScreens(folders))
        return 1;
    for (const SampleScreenLayout& layout : GetSampleScreenLayouts())
    {
        // The folder table gave every folder one spelling on disk; the manager is given that path.
        const std::string path = folders.Resolve(layout.m_path);
        const std::string name = std::filesystem::path(path).stem().string();
        benchmark::RegisterBenchmark(("LoadScreen/" + name).c_str(), LoadScreen, path)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("ReadScreenFiles/" + name).c_str(), ReadScreenFiles, path)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
