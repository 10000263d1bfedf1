// Source meshes: loading a 50,000-face mesh file against reading its bytes raw, and building the
// face tree of that mesh.
#include "core/Files.h"
#include "image/Material.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// 2 x 200 x 125 = 50,000 faces, one material, saved once with its face tree and materials into a
// folder removed at exit.
struct BenchFile
{
    // Mesh geometry is registered before anything is built. The sphere's 126 rings enclose 125
    // bands of 200 quads, two faces each, which gives the count that BM_GetFaceBSP reports.
    BenchFile()
    {
        RegisterMeshGeometry();
        // The process id in the name keeps two runs at the same time from writing to, or deleting,
        // each other's folder.
        m_folder =
            std::filesystem::temp_directory_path() / ("zentaro-mesh-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        m_path = (m_folder / "sphere.mesh").string();
        auto mesh = BuildShadedMesh("Sphere", BuildSphereGeometry(1.0f, 126, 200), 0);
        mesh->SetMaterials({BuildCheckerMaterial("Checker", 64, CColor(255, 0, 0), CColor(0, 0, 255))});
        mesh->RecomputeBounds();
        mesh->ComputeTextureCoverage();
        mesh->SaveToFile(m_path.c_str());
    }
    ~BenchFile() { std::filesystem::remove_all(m_folder); }

    std::filesystem::path m_folder;
    std::string m_path;
};

const std::string& MeshFile()
{
    // Built on the first call and kept until exit, so whichever benchmark runs first writes the
    // file, before its timed loop begins.
    static const BenchFile file;
    return file.m_path;
}

void BM_LoadMeshFile(benchmark::State& state)
{
    const std::string& path = MeshFile();
    for (auto _ : state)
    {
        // A new mesh in each iteration makes every load start from an empty object; its
        // destruction is timed too.
        CShadedMesh mesh;
        benchmark::DoNotOptimize(mesh.LoadFromFile(path.c_str()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FileGetSize(path.c_str())));
}
BENCHMARK(BM_LoadMeshFile)->Unit(benchmark::kMillisecond);

void BM_ReadMeshFileRaw(benchmark::State& state)
{
    const std::string& path = MeshFile();
    for (auto _ : state)
    {
        std::ifstream in(path, std::ios::binary);
        // The buffer is allocated and zero-filled in each iteration, so the raw figure includes
        // that and the size lookup as well as the read.
        std::vector<char> bytes(FileGetSize(path.c_str()));
        in.read(bytes.data(), std::streamsize(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FileGetSize(path.c_str())));
}
BENCHMARK(BM_ReadMeshFileRaw)->Unit(benchmark::kMillisecond);

void BM_GetFaceBSP(benchmark::State& state)
{
    CShadedMesh mesh;
    mesh.LoadFromFile(MeshFile().c_str());
    for (auto _ : state)
    {
        // Discarding the tree first makes the next call build it again instead of returning the
        // one it already has.
        mesh.FreeFaceBSP();
        benchmark::DoNotOptimize(mesh.GetFaceBSP());
    }
    // The number is written out by hand and must follow the sphere's dimensions in BenchFile.
    state.SetItemsProcessed(int64_t(state.iterations()) * 50000);
}
BENCHMARK(BM_GetFaceBSP)->Unit(benchmark::kMillisecond);

} // namespace
