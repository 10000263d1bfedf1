// Name lookups among many registered assets, and loading a database of 10,000 records, compressed
// and plain.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/AssetRecord.h"
#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"

namespace
{

// A minimal asset, whose content is one string, stands behind both benchmarks. The lookup
// benchmark registers many such assets in a data set and searches them by name. The load benchmark
// writes a database of them through WriteRecord, registers a factory for their type so that the
// loader can create them again, and reads the file into a fresh data set per iteration.
class CBenchAsset : public CSourceAsset
{
public:
    explicit CBenchAsset(std::string bytes = {}) : CSourceAsset(ASSET_TYPE_MATERIAL), m_bytes(std::move(bytes)) {}
    bool Serialize(CIOStream& stream, bool bWrite) override { return SerializeString(m_bytes, stream, bWrite); }
    std::string m_bytes;
};

std::string AssetName(int i)
{
    // The index makes the name unique while the folders repeat every 97: i = 100 gives
    // set_003/Texture_00100.tga.
    char name[64];
    std::snprintf(name, sizeof(name), "data/textures/set_%03d/Texture_%05d.tga", i % 97, i);
    return name;
}

void BM_GetAssetByName(benchmark::State& state)
{
    const int count = int(state.range(0));
    CSourceDataSet dataSet;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
    {
        names.push_back(AssetName(i));
        auto* asset = new CBenchAsset();
        // The asset gets its name before it is handed to the set, which is later searched by that
        // name.
        asset->AddFileRefName(names.back().c_str());
        dataSet.SetHashID(asset, false);
    }
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(dataSet.GetAssetByName(names[i].c_str()));
        // 7919 shares no factor with 10,000, so the walk 0, 7919, 5838 and so on visits all names
        // before repeating, in an order that jumps about the table.
        i = (i + 7919) % names.size();
    }
}
BENCHMARK(BM_GetAssetByName)->Arg(10000);

// A database of count records, each a distinct 64-byte payload under one name.
std::string WriteDatabase(bool bCompressed, int count)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              (bCompressed ? "bench_AssetDatabase.qzb" : "bench_AssetDatabase_plain.qzb"))
                                 .string();
    // The whole body is built in memory first, so the compressed and plain files hold the same
    // bytes: tag, word, record count, then the records.
    CMemoryIOStream body;
    std::string tag = ASSET_DATABASE_TAG;
    uint32_t word = 0, records = uint32_t(count);
    SerializeString(tag, body, true);
    SerializeUInt32(word, body, true);
    SerializeUInt32(records, body, true);
    for (int i = 0; i < count; ++i)
    {
        // The index after the 60 letters makes the payloads distinct, 61 to 64 bytes long for
        // 10,000 records.
        CBenchAsset asset(std::string(60, 'p') + std::to_string(i));
        asset.AddFileRefName(AssetName(i).c_str());
        asset.WriteRecord(body, true, true);
    }
    if (bCompressed)
    {
        CBZ2IOStream stream;
        stream.Open(path.c_str(), true);
        stream.Write(body.GetBuffer(), 1, body.GetSize());
        // Closed before the path is returned, so the reader finds a finished file.
        stream.Close();
    }
    else
    {
        FileWrite(path.c_str(), body.GetBuffer(), body.GetSize());
    }
    return path;
}

void BM_LoadObjectSet(benchmark::State& state)
{
    // Needed before the load, which has to create objects of this type; the lambda casts so that
    // it returns the base pointer.
    RegisterAssetType(ASSET_TYPE_MATERIAL, [] { return static_cast<CSourceAsset*>(new CBenchAsset()); });
    const std::string path = WriteDatabase(state.range(1) != 0, int(state.range(0)));
    for (auto _ : state)
    {
        // A new set per iteration, so no record is already present when the load starts.
        CSourceDataSet dataSet;
        benchmark::DoNotOptimize(dataSet.LoadObjectSet(path.c_str()));
        state.PauseTiming(); // the clean-up is not part of the load
        dataSet.UnloadUnreferenced(nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::filesystem::remove(path);
    // Takes the factory out again, so it does not stay registered after this benchmark.
    RegisterAssetType(ASSET_TYPE_MATERIAL, nullptr);
}
BENCHMARK(BM_LoadObjectSet)->Args({10000, 1})->Args({10000, 0})->ArgNames({"records", "bzip2"})
    ->Unit(benchmark::kMillisecond);

} // namespace
