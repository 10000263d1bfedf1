// Parameter vectors of 100,000 integers: insert and remove (each reallocates the block) and the
// binary search that sorted vectors answer lookups with.
#include "params/BasicParamDefs.h"
#include "params/VectorParamDef.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace
{

// Times inserting and removing one element in the middle and at the end of a parameter vector, and
// the sorted lookup in it. Each benchmark builds its own IntegerVector ahead of the loop, and an
// insert is paired with a remove, so the next iteration starts from ELEMENT_COUNT again.
constexpr int32_t ELEMENT_COUNT = 100000;

struct IntegerVector
{
    // Declaration order matters: m_def takes the address of m_integer, and m_data is made by
    // m_def.
    CIntegerParamDef m_integer;
    CVectorParamDef m_def{&m_integer};
    void* m_data = m_def.NewInstance();

    // Elements 0, 2, 4, ...: sorted, with a gap between neighbours.
    IntegerVector()
    {
        // Count and pointer are written into the instance directly, which spares the set-up
        // 100,000 InsertElement calls.
        int32_t* elements = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * ELEMENT_COUNT));
        for (int32_t i = 0; i < ELEMENT_COUNT; ++i)
            elements[i] = 2 * i;
        StoreParamField(m_data, uint32_t(ELEMENT_COUNT), VECTOR_COUNT_OFFSET);
        StoreParamField(m_data, elements, VECTOR_ELEMENTS_OFFSET);
    }
    ~IntegerVector() { m_def.DeleteInstance(&m_data); }
};

} // namespace

static void BM_VectorInsertRemoveMiddle(benchmark::State& state)
{
    IntegerVector vector;
    for (auto _ : state)
    {
        vector.m_def.InsertElement(vector.m_data, ELEMENT_COUNT / 2);
        vector.m_def.RemoveElement(vector.m_data, ELEMENT_COUNT / 2);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_VectorInsertRemoveMiddle);

static void BM_VectorAppendRemoveLast(benchmark::State& state)
{
    IntegerVector vector;
    for (auto _ : state)
    {
        // The appended element gets index ELEMENT_COUNT, one past the former last index 99,999, so
        // that index is removed.
        vector.m_def.InsertElement(vector.m_data, -1);
        vector.m_def.RemoveElement(vector.m_data, ELEMENT_COUNT);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_VectorAppendRemoveLast);

static void BM_VectorBinarySearch(benchmark::State& state)
{
    IntegerVector vector;
    int32_t probe = 0;
    for (auto _ : state)
    {
        int32_t low = 0;
        int32_t high = 0;
        benchmark::DoNotOptimize(vector.m_def.SearchSorted(vector.m_data, &probe, low, high));
        benchmark::DoNotOptimize(low);
        // The step is odd and the range even, so probe changes parity each time: 0 is stored, 7919
        // is not, 15838 is.
        probe = (probe + 7919) % (2 * ELEMENT_COUNT); // hits and misses alike
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_VectorBinarySearch);
