// Light enumeration: 1,000 receivers under 50 point lights, once when nothing moved (the stamps skip
// every evaluation) and once as a first enumeration that links and evaluates every light.
#include "anim/LightKinds.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

constexpr int RECEIVER_COUNT = 1000;
constexpr int LIGHT_COUNT = 50;

struct LightScene
{
    LightScene()
    {
        // Lights stand in a 10 by 5 grid, 10 units apart at height 5: light 37 is at (70, 30, 5).
        for (int i = 0; i < LIGHT_COUNT; ++i)
            m_list.AddLight(new CPointLight(C3DVector(1, 1, 1),
                                            C3DVector(float(i % 10) * 10.0f, float(i / 10) * 10.0f, 5),
                                            LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 500.0f, 50.0f, 2));
    }
    std::vector<std::unique_ptr<CLightReceiver>> MakeReceivers()
    {
        std::vector<std::unique_ptr<CLightReceiver>> receivers;
        for (int i = 0; i < RECEIVER_COUNT; ++i)
        {
            receivers.push_back(std::make_unique<CLightReceiver>(nullptr));
            receivers.back()->m_useEnvironmentLights = 0;
            receivers.back()->AttachList(&m_list);
            // Receivers stand in a 40 by 25 grid with a spacing of 2.5, from (0, 0) to (97.5, 60)
            // for receiver 999, so they spread over the whole light grid.
            receivers.back()->SetPosition(C3DVector(float(i % 40) * 2.5f, float(i / 40) * 2.5f, 0));
        }
        return receivers;
    }
    // Receivers are attached to this list by address. Both benchmarks declare the scene before the
    // receivers, so the receivers are destroyed first.
    CLightList m_list{nullptr};
};

void BM_EnumerateNothingMoved(benchmark::State& state)
{
    LightScene scene;
    auto receivers = scene.MakeReceivers();
    // The untimed first pass does the linking and evaluating, which leaves only the repeat
    // enumeration in the loop.
    for (auto& receiver : receivers)
        receiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    for (auto _ : state)
        for (auto& receiver : receivers)
            benchmark::DoNotOptimize(receiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr));
    state.SetItemsProcessed(state.iterations() * RECEIVER_COUNT);
}
BENCHMARK(BM_EnumerateNothingMoved);

void BM_EnumerateFirstTime(benchmark::State& state)
{
    LightScene scene;
    for (auto _ : state)
    {
        state.PauseTiming();
        // A receiver can be enumerated for the first time only once, so each iteration needs a new
        // set, made with the timer stopped.
        auto receivers = scene.MakeReceivers();
        state.ResumeTiming();
        for (auto& receiver : receivers)
            benchmark::DoNotOptimize(receiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr));
        state.PauseTiming();
        // Cleared by hand while paused; otherwise the vector would destroy the thousand receivers
        // at the end of the loop body, with the timer running.
        receivers.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * RECEIVER_COUNT);
}
BENCHMARK(BM_EnumerateFirstTime);

} // namespace
