// One world tick with a stack of layers and a burst of input, and object messages packed and
// received through the world's container path.
#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "app/ObjectMessage.h"
#include "app/WorldSeams.h"

#include <benchmark/benchmark.h>

#include <list>

namespace
{

std::list<CInputEventGroup> g_queue;
int g_inputTag;

class BenchLayer : public CGameActionLayer
{
public:
    void HandleInput(CInputEvent& event) override { m_sum += event.m_code; }
    void Tick(float seconds) override { m_time += seconds; }
    int64_t m_sum = 0;
    float m_time = 0.0f;
};

class BenchObject : public CGameObject
{
public:
    BenchObject() { SetFlags(OBJECT_FLAG_IDENTIFIED | OBJECT_FLAG_IN_WORLD_TABLE); }
    bool HandleMessage(int32_t, const uint8_t* message) override
    {
        m_bytes += GetMessageSize(message);
        return true;
    }
    int64_t m_bytes = 0;
};

// Only a scripted input manager; every other service stays null.
void QuietWorldSeams()
{
    CWorldSeams& seams = GetWorldSeams();
    seams = CWorldSeams{};
    seams.input.Create = [](void*, void*, CSettings*, bool) { return reinterpret_cast<CInputMan*>(&g_inputTag); };
    seams.input.CollectEvents = [](CInputMan*, std::vector<CInputEvent>& events) {
        for (CInputEventGroup& group : g_queue)
            events.insert(events.end(), group.m_events.begin(), group.m_events.end());
    };
}

void BM_WorldTick20Layers100Events(benchmark::State& state)
{
    QuietWorldSeams();
    CGameWorld world;
    world.Init(nullptr, nullptr, nullptr, true);
    for (int i = 0; i < 20; ++i)
        world.AddLayer(new BenchLayer());
    for (int i = 0; i < 100; ++i)
    {
        g_queue.emplace_back();
        CInputEvent event;
        event.m_code = i + 1;
        event.m_owner = &g_queue.back();
        g_queue.back().m_events.push_back(event);
    }
    for (auto _ : state)
    {
        for (CInputEventGroup& group : g_queue)
            group.m_handled = false;
        world.Tick(0.033f);
    }
    state.SetItemsProcessed(state.iterations());
    g_queue.clear();
}
BENCHMARK(BM_WorldTick20Layers100Events);

void BM_PackAndReceive100kMessages(benchmark::State& state)
{
    QuietWorldSeams();
    CGameWorld world;
    world.Init(nullptr, nullptr, nullptr, false);
    auto* object = new BenchObject();
    int32_t id = world.RegisterObject(object, -1);
    uint8_t message[16];
    WriteMessageHeader(message, sizeof(message), id, 20);
    for (auto _ : state)
    {
        // Stand-alone packs only what goes to every remote player; pack toward the local
        // receiver directly so the container path is what is measured.
        for (int i = 0; i < 100000; ++i)
            world.PackObjectMessage(DESTINATION_LOCAL, message, true, true);
        world.FlushPackedMessages();
    }
    benchmark::DoNotOptimize(object->m_bytes);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_PackAndReceive100kMessages)->Unit(benchmark::kMillisecond);

} // namespace
