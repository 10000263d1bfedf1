// Snapped sampling takes the nearest whole frame of the track's rate, not the frame before: times
// just past the middle of a frame round up.
#include "anim/KeyTracks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

struct SnapCase
{
    float rate;
    float t;
    float frame; // the nearest whole frame
};

// Each time lies past the middle of its frame, where rounding down would give the frame before.
const SnapCase kCases[] = {
    {30.0f, 0.525f, 16.0f}, {30.0f, 0.118f, 4.0f}, {30.0f, 0.1f, 3.0f},  {30.0f, 0.51f, 15.0f},
    {10.0f, 0.26f, 3.0f},   {10.0f, 0.74f, 7.0f},  {25.0f, 0.9f, 23.0f}, {25.0f, 0.07f, 2.0f},
};

TEST(KeySnap, TransformsSampleTheNearestWholeFrame)
{
    for (const SnapCase& c : kCases)
    {
        CNodeKeyTracks tracks;
        tracks.m_rate = c.rate;
        tracks.m_inverseRate = 1.0f / c.rate;
        tracks.m_snap = 1;
        // x equals the time over [0, 1].
        tracks.m_positionKeys = {{0.0f, 1.0f, C3DVector(0, 0, 0)}, {1.0f, 0.0f, C3DVector(1, 0, 0)}};
        CXForm out;
        CKeyInterval interval;
        tracks.SampleTransform(c.t, out, interval);
        EXPECT_NEAR(out.m_position.x, c.frame / c.rate, 1e-5f) << "rate " << c.rate << ", t " << c.t;
    }
}

TEST(KeySnap, ScalarsSampleTheNearestWholeFrame)
{
    for (const SnapCase& c : kCases)
    {
        CNodeKeyTracks tracks;
        tracks.m_rate = c.rate;
        tracks.m_inverseRate = 1.0f / c.rate;
        tracks.m_snap = 1;
        // The value runs from 0 at time 0 to 2 at time 1.
        tracks.m_scalarKeys = {{0.0f, 1.0f, 0.0f, 2.0f}, {1.0f, 0.0f, 2.0f, 2.0f}};
        CKeyInterval interval;
        EXPECT_NEAR(tracks.SampleScalar(c.t, interval), 2.0f * c.frame / c.rate, 1e-5f)
            << "rate " << c.rate << ", t " << c.t;
        tracks.m_snap = 0;
        EXPECT_NEAR(tracks.SampleScalar(c.t, interval), 2.0f * c.t, 1e-5f) << "unsnapped";
    }
}

} // namespace
