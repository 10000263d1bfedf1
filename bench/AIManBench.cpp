// Alias registration: 10,000 objects registered under one alias, where each "%s_%d" retry walks the
// names already taken (quadratic by design), against 10,000 distinct names put into a plain
// std::unordered_map.
#include <benchmark/benchmark.h>

#include "level/AIGameObject.h"
#include "level/AIManager.h"
#include "params/ParamManager.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

// Both benchmarks use this count, so their items-per-second figures can be compared. The first
// makes a fresh manager and its objects with the clock stopped and times the RegisterAlias calls
// alone. The second has its strings ready beforehand and times building, filling and destroying
// one map per iteration.
constexpr int OBJECT_COUNT = 10000;

void BM_RegisterAliasSameName(benchmark::State& state)
{
    CParamManager params;
    params.RegisterBasicTypes();
    for (auto _ : state)
    {
        state.PauseTiming();
        // A fresh manager per iteration starts with no names taken; reusing one would make the
        // retry walk longer from iteration to iteration.
        auto manager = std::make_unique<CAIMan>();
        std::vector<std::unique_ptr<CAIGameObject>> objects;
        objects.reserve(OBJECT_COUNT);
        for (int i = 0; i < OBJECT_COUNT; ++i)
        {
            objects.push_back(std::make_unique<CAIGameObject>());
            objects.back()->SetAlias("Guard");
        }
        state.ResumeTiming();
        for (auto& object : objects)
            benchmark::DoNotOptimize(manager->RegisterAlias(object.get()));
        // Teardown stays off the clock, and the objects go before the manager they were registered
        // with.
        state.PauseTiming();
        objects.clear();
        manager.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * OBJECT_COUNT);
}
BENCHMARK(BM_RegisterAliasSameName)->Unit(benchmark::kMillisecond);

void BM_DistinctNamesUnorderedMap(benchmark::State& state)
{
    std::vector<std::string> names;
    for (int i = 0; i < OBJECT_COUNT; ++i)
        names.push_back("Guard_" + std::to_string(i));
    std::vector<int> objects(OBJECT_COUNT);
    for (auto _ : state)
    {
        // Declared inside the timed loop without a reserve, so rehashing and destruction count
        // towards the result.
        std::unordered_map<std::string, int*> table;
        for (int i = 0; i < OBJECT_COUNT; ++i)
            benchmark::DoNotOptimize(table.emplace(names[size_t(i)], &objects[size_t(i)]).second);
    }
    state.SetItemsProcessed(state.iterations() * OBJECT_COUNT);
}
BENCHMARK(BM_DistinctNamesUnorderedMap)->Unit(benchmark::kMillisecond);

} // namespace
