// One Update of a particle system holding 10,000 live particles (a volume generator only, so the
// store is full and nothing else runs) beside a plain array-of-structs loop doing the same ageing
// and integration.
#include "ParticleUpdateRun.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

// Long-lived particles: the benchmark never runs long enough for one to die.
constexpr const char* SYSTEM =
    "SpawnSettings = {\r\nLifeSpan = 1000000\r\nMaxParticlesHighDetail = 10000\r\n"
    "MaxParticlesLowDetail = 10000\r\n}\r\n"
    "Modules = {\r\nNumElements = 1\r\nElem0 = {\r\ntype = \"VolumeGenerator\"\r\n"
    "data = {\r\nTiming = {\r\ntype = \"ConstantFunction\"\r\ndata = 1\r\n}\r\n}\r\n}\r\n}\r\n";

void BM_ParticleSystemUpdate(benchmark::State& state)
{
    TimeParticleSystemUpdate(state, SYSTEM, 1.0f, {1.0f, 0.5f, 0.25f});
}
BENCHMARK(BM_ParticleSystemUpdate);

struct PlainParticle
{
    float life;
    float lifeRate;
    C3DVector position;
    C3DVector velocity;
};

void BM_PlainArrayUpdate(benchmark::State& state)
{
    std::vector<PlainParticle> particles(PARTICLES);
    for (int i = 0; i < PARTICLES; ++i)
        particles[size_t(i)] = {1.0f, 1e-6f, GridPosition(i), {1.0f, 0.5f, 0.25f}};
    for (auto _ : state)
    {
        for (size_t i = 0; i < particles.size();)
        {
            PlainParticle& p = particles[i];
            p.life -= STEP * p.lifeRate;
            if (p.life <= 0.0f)
            {
                p = particles.back();
                particles.pop_back();
                continue;
            }
            p.position += p.velocity * STEP;
            ++i;
        }
        benchmark::DoNotOptimize(particles.data());
    }
    state.SetItemsProcessed(state.iterations() * PARTICLES);
}
BENCHMARK(BM_PlainArrayUpdate);

} // namespace
