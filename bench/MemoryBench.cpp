/*
 * Times allocating and freeing small fixed-size objects through a pool against plain new and
 * delete, and separately a push and pop of a memory category. Both allocation benchmarks fill a
 * vector with a batch of 1, 64 or 1024 objects and then free them in the same order, so the whole
 * batch is alive at once. They count objects as items, which makes their rates directly
 * comparable.
 */
#include "core/MemoryManager.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace
{
// About the size of an animation control operation.
struct ControlOp
{
    float m_values[14];
};

std::unique_ptr<CPoolMemoryManager> MakePool()
{
    return std::make_unique<CPoolMemoryManager>(std::make_unique<TClassTraits<ControlOp>>(), 64, 32,
                                                MEMORY_CATEGORY_MISC_OBJECTS);
}
} // namespace

static void BM_PoolAllocFree(benchmark::State& state)
{
    // Made once per run, outside the loop, so setting up the pool is not measured.
    auto pool = MakePool();
    std::vector<void*> objects(size_t(state.range(0)));
    for (auto _ : state)
    {
        for (void*& object : objects)
            benchmark::DoNotOptimize(object = pool->Alloc());
        for (void* object : objects)
            pool->Free(object);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PoolAllocFree)->Arg(1)->Arg(64)->Arg(1024);

static void BM_NewDelete(benchmark::State& state)
{
    std::vector<ControlOp*> objects(size_t(state.range(0)));
    for (auto _ : state)
    {
        // Without parentheses the floats stay uninitialized, so no clearing is timed.
        for (ControlOp*& object : objects)
            benchmark::DoNotOptimize(object = new ControlOp);
        for (ControlOp* object : objects)
            delete object;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NewDelete)->Arg(1)->Arg(64)->Arg(1024);

static void BM_PushPopCategory(benchmark::State& state)
{
    CMemoryManager manager;
    for (auto _ : state)
    {
        // Each push is matched by a pop, so nothing piles up over the iterations.
        manager.PushCategory(MEMORY_CATEGORY_MISC_OBJECTS);
        manager.PopCategory();
    }
}
BENCHMARK(BM_PushPopCategory);
