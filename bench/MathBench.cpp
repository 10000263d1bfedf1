// Per-call cost of the transform and rotation arithmetic that animation and the scene run per node.
#include "core/Quaternion.h"
#include "core/XForm.h"

#include <benchmark/benchmark.h>

namespace
{

CXForm MakeXForm(float angle, const C3DVector& position)
{
    COrientation r;
    // The axis is off all three coordinate axes, so the rotation mixes every component. It is
    // scaled to unit length before it is used for the rotation.
    C3DVector axis(1, -2, 0.5f);
    axis.Normalize();
    r.SetAxisAngle(axis, angle);
    return CXForm(r, position);
}

void BM_XFormConcatenate(benchmark::State& state)
{
    const CXForm parent = MakeXForm(0.7f, C3DVector(1, 2, 3));
    CXForm child = MakeXForm(0.2f, C3DVector(-1, 0, 4));
    for (auto _ : state)
    {
        // The result is the next call's input, so the calls form a dependent chain that cannot be
        // moved out of the loop or overlapped.
        child.SetConcatenation(parent, child);
        benchmark::DoNotOptimize(child);
    }
}
BENCHMARK(BM_XFormConcatenate);

void BM_XFormTransformPoint(benchmark::State& state)
{
    const CXForm x = MakeXForm(0.7f, C3DVector(1, 2, 3));
    C3DVector p(0.5f, -1, 2);
    for (auto _ : state)
    {
        p = x.TransformPoint(p);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_XFormTransformPoint);

void BM_QuaternionSlerp(benchmark::State& state)
{
    CQuaternion a;
    CQuaternion b;
    // Different axes and well separated angles: the quaternions' dot product is cos(0.15) *
    // cos(0.95), about 0.58, so they are neither nearly equal nor opposite.
    a.SetAxisAngle(C3DVector(0, 0, 1), 0.3f);
    b.SetAxisAngle(C3DVector(0, 1, 0), 1.9f);
    CQuaternion out;
    float t = 0.0f;
    for (auto _ : state)
    {
        out.Slerp(a, b, t);
        // Sweeps t through the whole range in about a thousand calls. The test comes before the
        // step, so t can end slightly above 1, by less than 0.001 or so, before it returns to 0.
        t = t < 1.0f ? t + 0.001f : 0.0f;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_QuaternionSlerp);

void BM_InterpolateOrientations(benchmark::State& state)
{
    const CXForm a = MakeXForm(0.3f, C3DVector());
    const CXForm b = MakeXForm(2.1f, C3DVector());
    // Runs once with the flag off and once with it on. Both inputs turn about the same axis, 1.8
    // radians apart.
    const bool keepResidual = state.range(0) != 0;
    COrientation out;
    float t = 0.0f;
    for (auto _ : state)
    {
        InterpolateOrientations(out, a.m_orientation, b.m_orientation, t, keepResidual);
        t = t < 1.0f ? t + 0.001f : 0.0f;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_InterpolateOrientations)->Arg(0)->Arg(1);

} // namespace
