/*
 * Checks quaternion conversion, multiplication, normalization and interpolation against known
 * values and against the matrix code. Components are ordered x, y, z, w with w the scalar part, so
 * the identity is (0, 0, 0, 1). Two helpers build quaternions from an axis and angle or from an
 * orientation, and the tests feed these through the operation under test. A quaternion and its
 * negative stand for one rotation, so many results go through ExpectSameRotation, while tests that
 * fix the sign look at the components.
 */
#include "core/Quaternion.h"

#include "core/Orientation.h"

#include "MathExpect.h"

#include <cmath>

namespace
{

// Normalizes a copy of the axis, so tests can pass plain directions such as (1, 2, 3).
CQuaternion FromAxisAngle(const C3DVector& axis, float angle)
{
    C3DVector unit = axis;
    unit.Normalize();
    CQuaternion q;
    q.SetAxisAngle(unit, angle);
    return q;
}

CQuaternion FromOrientation(const COrientation& r)
{
    CQuaternion q;
    q.SetFromOrientation(r);
    return q;
}

} // namespace

TEST(Quaternion, SetFromOrientationTakesEachTraceBranch)
{
    const float h = std::sqrt(0.5f);
    // The trace is 1 + 2cos(angle), which is -1 for a half turn. There w is zero and cannot serve
    // as divisor, so the largest diagonal element has to lead. The turn about X+Y has the diagonal
    // 0, 0, -1, a tie between the first two.
    struct Case
    {
        const char* name;
        COrientation r;
        CQuaternion expected;
    } cases[] = {
        {"identity, positive trace", COrientation(), {0, 0, 0, 1}},
        {"180 about Z, largest diagonal 2", COrientation({-1, 0, 0}, {0, -1, 0}, {0, 0, 1}), {0, 0, 1, 0}},
        {"180 about X, largest diagonal 0", COrientation({1, 0, 0}, {0, -1, 0}, {0, 0, -1}), {1, 0, 0, 0}},
        {"180 about Y, largest diagonal 1", COrientation({-1, 0, 0}, {0, 1, 0}, {0, 0, -1}), {0, 1, 0, 0}},
        {"180 about X+Y", COrientation({0, 1, 0}, {1, 0, 0}, {0, 0, -1}), {h, h, 0, 0}},
        {"90 about Z", AxisAngle(C3DVector(0, 0, 1), 1.5707964f), {0, 0, h, h}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectSameRotation(FromOrientation(c.r), c.expected);
    }
}

TEST(Quaternion, OrientationRoundTripsAndMatchesSetAxisAngle)
{
    // The trace turns negative beyond about 2.09 radians, so the angles 3.0 and 3.1 leave the
    // positive branch while 2.0 stays in it.
    const struct
    {
        C3DVector axis;
        float angle;
    } cases[] = {{{0, 0, 1}, 0.5f}, {{1, 2, 3}, 2.0f}, {{-1, 0.5f, 0.2f}, 3.0f},
                 {{0.3f, -1, 0}, 3.1f}, {{1, 1, 1}, -1.2f}, {{0, 1, 0}, 0.0f}};
    for (const auto& c : cases)
    {
        const CQuaternion q = FromAxisAngle(c.axis, c.angle);
        COrientation r;
        q.GetOrientation(r);
        ExpectNear(r, AxisAngle(c.axis, c.angle)); // quaternions turn like SetAxisAngle
        ExpectSameRotation(FromOrientation(r), q);
    }
}

TEST(Quaternion, GetAxisAngleGivesANonNegativeAngle)
{
    const C3DVector axis = C3DVector(2, -1, 2) * (1.0f / 3.0f);
    // Turning by -1 about the axis equals turning by 1 about its opposite. For 5.0, w is cos(2.5),
    // about -0.80, and the expected angle is about 1.283.
    struct Case
    {
        float angle;
        C3DVector axis;
        float expected;
    } cases[] = {
        {1.0f, axis, 1.0f},
        {-1.0f, -axis, 1.0f},
        {5.0f, -axis, 6.2831855f - 5.0f}, // beyond pi: the shorter way round
    };
    for (const Case& c : cases)
    {
        C3DVector outAxis;
        float outAngle = 0;
        FromAxisAngle(axis, c.angle).GetAxisAngle(outAxis, outAngle);
        EXPECT_NEAR(outAngle, c.expected, 1e-5f);
        ExpectNear(outAxis, c.axis);
    }
    C3DVector outAxis;
    // Starting at -1 shows that the zero was really written. An unclamped w above 1 would make
    // acos return NaN.
    float outAngle = -1;
    CQuaternion(0, 0, 0, 1.0000001f).GetAxisAngle(outAxis, outAngle); // w clamped
    EXPECT_EQ(outAngle, 0.0f);
}

TEST(Quaternion, HamiltonProduct)
{
    const CQuaternion i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0);
    EXPECT_EQ(i * j, k);
    EXPECT_EQ(j * i, CQuaternion(0, 0, -1, 0));
    EXPECT_EQ(MultiplyQuaternions(j, k), i);
    EXPECT_EQ(i * i, CQuaternion(0, 0, 0, -1));

    const CQuaternion q = FromAxisAngle(C3DVector(1, 2, 3), 0.8f);
    ExpectSameRotation(q * q.GetConjugate(), CQuaternion());
    EXPECT_EQ(q.GetConjugate(), CQuaternion(-q.x, -q.y, -q.z, q.w));
    // Two turns about one axis add up.
    ExpectSameRotation(FromAxisAngle(C3DVector(0, 0, 1), 0.3f) * FromAxisAngle(C3DVector(0, 0, 1), 0.4f),
                       FromAxisAngle(C3DVector(0, 0, 1), 0.7f));
}

TEST(Quaternion, NormalizeAndIdentity)
{
    CQuaternion q(0, 3, 0, 4);
    q.Normalize();
    EXPECT_EQ(q, CQuaternion(0, 0.6f, 0, 0.8f));
    // Too short to be scaled up, which would give (0, 0, 1, 0). The result is a half turn about X,
    // not the identity.
    CQuaternion tiny(0, 0, 1e-7f, 0);
    tiny.Normalize();
    EXPECT_EQ(tiny, CQuaternion(1, 0, 0, 0));
    q.SetIdentity();
    EXPECT_EQ(q, CQuaternion(0, 0, 0, 1));
}

TEST(Quaternion, SlerpFollowsTheShorterArc)
{
    const CQuaternion a = FromAxisAngle(C3DVector(0, 0, 1), 0.2f);
    const CQuaternion b = FromAxisAngle(C3DVector(0, 0, 1), 1.8f);
    CQuaternion q;
    q.Slerp(a, b, 0.0f);
    ExpectSameRotation(q, a);
    q.Slerp(a, b, 1.0f);
    ExpectSameRotation(q, b);
    q.Slerp(a, b, 0.5f);
    ExpectSameRotation(q, FromAxisAngle(C3DVector(0, 0, 1), 1.0f));

    // a and -a are one rotation: the result is a, not a blend through zero.
    const CQuaternion minusA(-a.x, -a.y, -a.z, -a.w);
    // Comparing components also pins the sign: the result follows the first argument.
    q.Slerp(a, minusA, 0.5f);
    EXPECT_NEAR(q.z, a.z, 1e-6f);
    EXPECT_NEAR(q.w, a.w, 1e-6f);

    // The stored sign of b does not matter either.
    const CQuaternion minusB(-b.x, -b.y, -b.z, -b.w);
    q.Slerp(a, minusB, 0.5f);
    ExpectSameRotation(q, FromAxisAngle(C3DVector(0, 0, 1), 1.0f));

    // Nearly equal: linear weights, still a unit result.
    const CQuaternion c = FromAxisAngle(C3DVector(0, 0, 1), 0.2001f);
    q.Slerp(a, c, 0.5f);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
    ExpectSameRotation(q, FromAxisAngle(C3DVector(0, 0, 1), 0.20005f));

    // The receiver may be an argument.
    q = a;
    // Writing a component before both inputs are read would blend with half-updated values.
    q.Slerp(q, b, 0.5f);
    ExpectSameRotation(q, FromAxisAngle(C3DVector(0, 0, 1), 1.0f));
}
