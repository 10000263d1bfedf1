// One Update of 10,000 live particles under gravity, linear drag, growth in percent per second and
// a colour blend over life, beside plain array-of-structs and structure-of-arrays loops doing the same
// arithmetic (ageing, integration, the acceleration, the drag factor, the compounded size and the
// colour lerp).
#include "ParticleUpdateRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// Builds the record text of a function with one fixed value. The value is pasted in as it stands,
// so it has to be valid parameter text already.
std::string Function(const char* value)
{
    return std::string("{\r\ntype = \"ConstantFunction\"\r\ndata = ") + value + "\r\n}\r\n";
}

// Long-lived particles: the benchmark never runs long enough for one to die.
std::string System()
{
    // NumElements has to agree with the Elem entries that follow. The constants are repeated in
    // the plain loops: -9.8, -0.5, 0.5, and the blend colour -16776961, which is 0xFF0000FF read
    // as a signed number.
    return "SpawnSettings = {\r\nLifeSpan = 1000000\r\nMaxParticlesHighDetail = 10000\r\n"
           "MaxParticlesLowDetail = 10000\r\n}\r\n"
           "Modules = {\r\nNumElements = 4\r\n"
           "Elem0 = {\r\ntype = \"PlanarAcceleration\"\r\ndata = {\r\nDirection = "
           "(0,0,-9.8)\r\nTimingFunction = " +
           Function("1") +
           "}\r\n}\r\n"
           "Elem1 = {\r\ntype = \"LinearDrag\"\r\ndata = {\r\nDragConstant = -0.5\r\n}\r\n}\r\n"
           "Elem2 = {\r\ntype = \"GrowthRate\"\r\ndata = {\r\nTiming = " +
           Function("0.5") +
           "}\r\n}\r\n"
           "Elem3 = {\r\ntype = \"ColorBlendFunction\"\r\ndata = {\r\nBlendColor1 = -16776961\r\n"
           "BlendColor2 = -16776961\r\nbBlendOverLife = true\r\nTiming = " +
           Function("0.5") + "}\r\n}\r\n}\r\n";
}

void BM_MotionAndAppearanceUpdate(benchmark::State& state)
{
    // The temporary string lives until the call returns, so its c_str stays valid for the whole
    // run. Rate 0 leaves the hand-filled particles as the only ones emitted.
    TimeParticleSystemUpdate(state, System().c_str(), 0.0f, {1.0f, 0.5f, 25.0f});
}
BENCHMARK(BM_MotionAndAppearanceUpdate);

// Everything one particle needs sits together, so a pass that changes only size still steps over
// whole particles in memory.
struct PlainParticle
{
    float life;
    float lifeRate;
    C3DVector position;
    float size;
    CColor color;
    C3DVector velocity;
    CColor start;
    CColor destination;
};

void BM_PlainArrayOfStructs(benchmark::State& state)
{
    std::vector<PlainParticle> particles(PARTICLES);
    // The life rate 1e-6 is one over the LifeSpan of 1000000 in the record text; velocity and
    // colours match the system's as well.
    for (int i = 0; i < PARTICLES; ++i)
        particles[size_t(i)] = {
            1.0f, 1e-6f, GridPosition(i), 0.25f, 0xFFFFFFFFu, {1.0f, 0.5f, 25.0f}, 0xFFFFFFFFu, 0xFF0000FFu};
    const C3DVector gravity(0, 0, -9.8f);
    for (auto _ : state)
    {
        // Each effect gets its own pass over the array, and the order matters: positions move by
        // the old velocity, then gravity and drag change it. In the first step vz goes from 25 to
        // 24.673 by gravity, then to 24.262 by drag.
        for (PlainParticle& p : particles)
        {
            p.life -= STEP * p.lifeRate;
            p.position += p.velocity * STEP;
        }
        for (PlainParticle& p : particles)
            p.velocity += gravity * STEP;
        // The factor is 1 - 0.5 / 30, about 0.9833. The clamp stops a long step from reversing the
        // velocity: anything over 2 seconds would make it negative and gives 0 instead.
        const float drag = std::clamp(1.0f + STEP * -0.5f, 0.0f, 1.0f);
        for (PlainParticle& p : particles)
            p.velocity *= drag;
        // Growth compounds on the current size, so the first step takes 0.25 to about 0.2542 and
        // the next one starts from there.
        for (PlainParticle& p : particles)
            p.size *= 1.0f + STEP * 0.5f;
        for (PlainParticle& p : particles)
        {
            // Blended anew from the two end colours each time, so the result of one step does not
            // feed into the next.
            CColor color = p.destination;
            color.Lerp(p.start, 0.5f);
            p.color = color;
        }
        benchmark::DoNotOptimize(particles.data());
    }
    state.SetItemsProcessed(state.iterations() * PARTICLES);
}
BENCHMARK(BM_PlainArrayOfStructs);

// The same steps in the same order as the array of structs, but each field has its own array, so a
// pass loads only the fields it uses.
void BM_PlainStructureOfArrays(benchmark::State& state)
{
    const size_t count = PARTICLES;
    std::vector<float> life(count, 1.0f), lifeRate(count, 1e-6f), size(count, 0.25f);
    std::vector<float> x(count), y(count), z(count, 0.0f);
    std::vector<float> vx(count, 1.0f), vy(count, 0.5f), vz(count, 25.0f);
    std::vector<CColor> color(count, CColor(0xFFFFFFFFu)), start(count, CColor(0xFFFFFFFFu)),
        destination(count, CColor(0xFF0000FFu));
    // Only x and y come from the grid; z is 0 for each grid point and was filled that way above.
    for (size_t i = 0; i < count; ++i)
    {
        const C3DVector p = GridPosition(int(i));
        x[i] = p.x, y[i] = p.y;
    }
    for (auto _ : state)
    {
        for (size_t i = 0; i < count; ++i)
            life[i] -= STEP * lifeRate[i];
        for (size_t i = 0; i < count; ++i)
            x[i] += vx[i] * STEP, y[i] += vy[i] * STEP, z[i] += vz[i] * STEP;
        // Gravity has no x or y part, so one array is enough here, where the struct version adds a
        // whole vector.
        for (size_t i = 0; i < count; ++i)
            vz[i] += -9.8f * STEP;
        const float drag = std::clamp(1.0f + STEP * -0.5f, 0.0f, 1.0f);
        for (size_t i = 0; i < count; ++i)
            vx[i] *= drag, vy[i] *= drag, vz[i] *= drag;
        for (size_t i = 0; i < count; ++i)
            size[i] *= 1.0f + STEP * 0.5f;
        for (size_t i = 0; i < count; ++i)
        {
            CColor blended = destination[i];
            blended.Lerp(start[i], 0.5f);
            color[i] = blended;
        }
        // Handing the arrays' addresses to the library keeps the compiler from dropping the stores
        // as unused.
        benchmark::DoNotOptimize(life.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::DoNotOptimize(vz.data());
        benchmark::DoNotOptimize(size.data());
        benchmark::DoNotOptimize(color.data());
    }
    // One item is one particle updated once, the same unit as in the other benchmarks here, so the
    // rates compare directly.
    state.SetItemsProcessed(state.iterations() * PARTICLES);
}
BENCHMARK(BM_PlainStructureOfArrays);

} // namespace
