// Ticking a tree of 1,000 actions to completion: a simultaneous action of 10 sequences, each of 10
// simultaneous actions of 8 leaves (100 composites, 800 leaves and the root, made from their records
// each run), against plain virtual calls over 1,000 C++ objects done after the same updates.
#include <benchmark/benchmark.h>

#include "level/AIManager.h"
#include "level/ActionScripts.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"

#include <memory>
#include <vector>

namespace
{

constexpr int SEQUENCES = 10;
constexpr int GROUPS = 10;
constexpr int LEAVES = 8;
constexpr int LEAF_UPDATES = 4; // each leaf is done after this many updates of its own

// A leaf done after a few updates.
class LeafAction : public CAIActionScript
{
public:
    bool Update(float) override { return ++m_updates >= LEAF_UPDATES; }
    const char* GetDisplayName() const override { return "Leaf"; }
    CAIActionScript* CreateInstance() const override { return new LeafAction(); }
    int m_updates = 0;
};

class PlainBase
{
public:
    virtual ~PlainBase() = default;
    virtual bool Update(float seconds) = 0;
};

class PlainLeaf : public PlainBase
{
public:
    bool Update(float) override { return ++m_updates >= LEAF_UPDATES; }
    int m_updates = 0;
};

CPolyParamDef* ScriptDef()
{
    return static_cast<CPolyParamDef*>(FindParamDef("Script"));
}

// Appends count default elements to the vector record of the value and switches each to index.
void Fill(void* scriptValue, int count, int32_t index)
{
    void* vector = CPolyParamDef::GetData(scriptValue);
    auto* def = static_cast<CVectorParamDef*>(FindParamDef("ScriptVector"));
    for (int i = 0; i < count; ++i)
    {
        const uint32_t size = def->InsertElement(vector, -1);
        ScriptDef()->SetSubtype(CVectorParamDef::GetElements(vector) + size_t(size - 1) * POLY_INSTANCE_SIZE,
                                index);
    }
}

void BM_CompositeTreeToCompletion(benchmark::State& state)
{
    CParamManager params;
    params.RegisterBasicTypes();
    CAIMan manager;
    manager.RegisterAction(new LeafAction(), SCOPE_OBJECT_CORE);
    const int32_t simul = manager.FindActionIndex("Simultaneous Actions");
    const int32_t sequence = manager.FindActionIndex("Action Sequence");
    const int32_t leaf = manager.FindActionIndex("Leaf");

    void* root = ScriptDef()->NewInstance();
    ScriptDef()->SetSubtype(root, simul);
    Fill(root, SEQUENCES, sequence);
    for (int s = 0; s < SEQUENCES; ++s)
    {
        uint8_t* sequenceValue =
            CVectorParamDef::GetElements(CPolyParamDef::GetData(root)) + s * POLY_INSTANCE_SIZE;
        Fill(sequenceValue, GROUPS, simul);
        for (int g = 0; g < GROUPS; ++g)
            Fill(CVectorParamDef::GetElements(CPolyParamDef::GetData(sequenceValue)) + g * POLY_INSTANCE_SIZE,
                 LEAVES, leaf);
    }

    int ticks = 0;
    for (auto _ : state)
    {
        std::unique_ptr<CAIActionScript> action(manager.CreateScript(root));
        action->Start(nullptr);
        ticks = 0;
        while (!action->Update(0.1f))
            ++ticks;
        benchmark::DoNotOptimize(ticks);
    }
    state.counters["ticks"] = ticks + 1;
    state.SetItemsProcessed(state.iterations() * (1 + SEQUENCES * (1 + GROUPS * (1 + LEAVES))));
    ScriptDef()->DeleteInstance(&root);
}
BENCHMARK(BM_CompositeTreeToCompletion)->Unit(benchmark::kMicrosecond);

// The same leaf updates, made and run over one flat array of objects.
void BM_PlainVirtualCalls(benchmark::State& state)
{
    constexpr int COUNT = 1 + SEQUENCES * (1 + GROUPS * (1 + LEAVES));
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<PlainBase>> objects;
        objects.reserve(COUNT);
        for (int i = 0; i < COUNT; ++i)
            objects.push_back(std::make_unique<PlainLeaf>());
        bool bDone = false;
        while (!bDone)
        {
            bDone = true;
            for (auto& object : objects)
                if (object && object->Update(0.1f))
                    object.reset();
                else if (object)
                    bDone = false;
        }
        benchmark::DoNotOptimize(objects.data());
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_PlainVirtualCalls)->Unit(benchmark::kMicrosecond);

} // namespace
