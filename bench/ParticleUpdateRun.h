// The particle update benchmarks' common run: a system read from record text, its store filled by
// hand with PARTICLES particles on a 100-wide grid, then one Update of STEP seconds timed. The
// record text must allow PARTICLES live particles and keep them alive for the whole run.
#pragma once

#include "core/Color.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"
#include "params/ParamManager.h"

#include <benchmark/benchmark.h>

constexpr int PARTICLES = 10000;
constexpr float STEP = 1.0f / 30.0f;

// Where particle i starts, in the system and in the plain loops it is measured against.
inline C3DVector GridPosition(int i)
{
    return {float(i % 100), float(i / 100), 0.0f};
}

// Every particle is emitted with the same velocity; `rate` is the system's emit rate.
inline void TimeParticleSystemUpdate(benchmark::State& state, const char* text, float rate,
                                     const C3DVector& velocity)
{
    CParamManager params;
    params.RegisterBasicTypes();
    RegisterParticleSchemas();
    CParticleSystemParamDef* def = GetParticleSystemDef();
    void* block = def->NewInstance();
    def->ReadText(block, text);
    {
        CParticleSystemInstance system;
        CXForm at;
        system.Init(block, nullptr, at, rate, false);
        for (int i = 0; i < PARTICLES; ++i)
        {
            at.m_position = GridPosition(i);
            system.EmitParticle(at, velocity, 1.0f, nullptr, CColor(0xFFFFFFFFu));
        }
        if (system.GetActiveCount() != PARTICLES)
            state.SkipWithError("the store did not fill");
        for (auto _ : state)
        {
            system.Update(STEP);
            benchmark::DoNotOptimize(system.GetParticle(0));
        }
        state.SetItemsProcessed(state.iterations() * PARTICLES);
    }
    def->DeleteInstance(&block);
    DestroyParticleManager();
}
