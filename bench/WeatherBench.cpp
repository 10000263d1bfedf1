// Cost of one weather tick in the middle of a blend (queue, whole-record blend, wind, fog and sky
// fog applied to a level) against the bare fog work it wraps: one CFogParams::Blend of the same
// records and CFogState::SetParams on the level fog and the sky fog.
#include "level/Weather.h"

#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "anim/Fog.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr float FRAME_SECONDS = 1.0f / 60.0f;
// Long enough that no run ever reaches the end of the blend.
constexpr float TRANSITION_SECONDS = 1.0e9f;

CEnvironmentContext* g_level = nullptr;

CWeatherRecord Storm()
{
    CWeatherRecord storm;
    storm.m_forecastTime = 0.0f;
    storm.m_transitionTime = TRANSITION_SECONDS;
    storm.m_fogParams.m_fogDistance = 150.0f;
    storm.m_fogParams.m_fogColor = 0xFF404850u;
    storm.m_fogParams.m_offsetCoefficient = 0.3f;
    storm.m_fogParams.m_useLayeredFog = 1;
    storm.m_fogParams.m_layerTop = 20.0f;
    storm.m_fogParams.m_layerDistance = 60.0f;
    storm.m_skyFogStrength = 0.4f;
    storm.m_temperature = 8.0f;
    storm.m_windOrientation.m_orientation.SetAxisAngle(C3DVector(0, 0, 1), 1.2f);
    return storm;
}

void BM_TickDuringBlend(benchmark::State& bench)
{
    CEnvironmentContext level;
    level.CreateParts(false);
    g_level = &level;
    CAnimSeams& seams = GetAnimSeams();
    seams.level.GetCurrentLevel = []() { return g_level; };
    {
        CWeatherManager weather;
        weather.AddWeatherEvent(Storm(), false);
        weather.Tick(0.0f);
        for (auto _ : bench)
        {
            weather.Tick(FRAME_SECONDS);
            benchmark::DoNotOptimize(weather.GetCurrentState().m_fogParams.m_fogDistance);
        }
    }
    seams.level.GetCurrentLevel = nullptr;
    g_level = nullptr;
}
BENCHMARK(BM_TickDuringBlend);

void BM_PlainFogBlendAndSetParams(benchmark::State& bench)
{
    const CWeatherRecord start;
    const CWeatherRecord storm = Storm();
    CFogState levelFog, skyFog;
    float t = 0.0f;
    for (auto _ : bench)
    {
        t += FRAME_SECONDS / TRANSITION_SECONDS;
        CFogParams fog;
        fog.Blend(start.m_fogParams, storm.m_fogParams, t);
        levelFog.SetParams(fog);
        fog.m_offsetCoefficient = levelFog.GetFogFloor();
        fog.m_useLayeredFog = 0;
        fog.m_fogDistance = SKY_FOG_DISTANCE;
        skyFog.SetParams(fog);
        benchmark::DoNotOptimize(skyFog.GetFogDistance());
    }
}
BENCHMARK(BM_PlainFogBlendAndSetParams);

} // namespace
