// A beam whose segment is shorter than its radius against a face: the contact is where the swept
// centre first comes within the radius of the face's plane, from either side, or at once when it
// starts there.
#include "scene/Intersection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

const C3DVector kUp(0, 0, 1);
// A large right triangle in the z = 0 plane facing +z, so that no edge or corner is near.
const C3DVector kC0(-5, -5, 0), kC1(10, -5, 0), kC2(-5, 10, 0);

TEST(ShortBeam, TheContactParameterFromEitherSide)
{
    const float R = 0.2f;
    struct Case
    {
        const char* name;
        float startZ, endZ;
        bool hit;
    };
    const Case cases[] = {
        {"above, ending within reach", 0.3f, 0.15f, true},
        {"above, further", 0.35f, 0.18f, true},
        {"above, ending just within reach", 0.36f, 0.19f, true},
        {"below, ending within reach", -0.3f, -0.12f, true},
        {"below, further", -0.38f, -0.2f, true},
        {"starting within reach above", 0.1f, -0.05f, true},
        {"starting within reach below", -0.15f, 0.02f, true},
        {"ending out of reach", 0.5f, 0.35f, false},
        {"ending out of reach below", -0.5f, -0.33f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BeamInfo beam;
        beam.m_start = C3DVector(0.3f, 0.4f, c.startZ);
        beam.m_end = C3DVector(0.35f, 0.38f, c.endZ);
        beam.m_radius = R;
        beam.UpdateBounds();
        ASSERT_LT(beam.m_length, R) << "a short beam";
        const bool hit = beam.IntersectTriangle(kC0, kC1, kC2, kUp, TRIANGLE_ALL, nullptr);
        ASSERT_EQ(hit, c.hit);
        if (!hit)
            continue;
        // The centre's height along the segment is startZ + (endZ - startZ) t; the contact is where
        // it first reaches +R (coming from above) or -R (from below), or t = 0 when it starts within R.
        double t = 0.0;
        if (c.startZ > R)
            t = (c.startZ - R) / (c.startZ - c.endZ);
        else if (c.startZ < -R)
            t = (-R - c.startZ) / (c.endZ - c.startZ);
        EXPECT_EQ(beam.m_hit.m_kind, HIT_KIND_FACE);
        EXPECT_NEAR(beam.m_hit.m_t, t, 1e-5);
        const C3DVector centre = beam.m_start + (beam.m_end - beam.m_start) * float(t);
        EXPECT_NEAR(beam.m_hit.m_point.x, centre.x, 1e-5f);
        EXPECT_NEAR(beam.m_hit.m_point.y, centre.y, 1e-5f);
        EXPECT_NEAR(beam.m_hit.m_point.z, centre.z - R, 1e-5f);
        EXPECT_EQ(beam.m_hit.m_normal, kUp);
        if (std::fabs(c.startZ) <= R)
        {
            EXPECT_NEAR(beam.m_hit.m_depth, R - c.startZ, 1e-5f);
        }
    }
}

} // namespace
