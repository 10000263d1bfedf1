/*
 * Computes closest points, overlaps, intersections, intercept times and quad coordinates from
 * vectors, keeping no state between calls. The closest-point functions rest on projections onto a
 * line, whose parameter is 0 when the line has almost no length. The triangle and polygon tests
 * ask on which side of an edge the corners lie, with a tolerance given as a length and squared
 * once for the helpers. Quad coordinates take two steps: CalcQuadUVEquations prepares two matrices
 * for a quad, and CalcUVFromPointInQuad then solves them for as many points as needed.
 */
#include "core/Geometry.h"

#include "core/Log.h"
#include "core/Matrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{

// Squared lengths, so a 2-D line shorter than 0.0001 and a 3-D line shorter than 0.001 count as a
// single point.
constexpr float LINE_2D_MIN_LENGTH_SQUARED = 1e-8f;
constexpr float LINE_MIN_LENGTH_SQUARED = 1e-6f;
constexpr float QUAD_ROOT_LOW = -0.1f;
constexpr float QUAD_ROOT_HIGH = 1.1f;
constexpr float QUAD_ROOT_APART = 0.1f;

float Dot2D(const C2DVector& a, const C2DVector& b)
{
    return a.x * b.x + a.y * b.y;
}

float Cross2D(const C2DVector& a, const C2DVector& b)
{
    return a.x * b.y - a.y * b.x;
}

// The inner side of the edge e0-e1: the side its reference corner lies on.
bool EdgeSide(const C2DVector& e0, const C2DVector& e1, const C2DVector& reference)
{
    return Cross2D(e1 - e0, reference - e0) < 0.0f;
}

bool AllInsideEdge(const C2DVector& e0, const C2DVector& e1, const C2DVector& reference,
                   const C2DVector* points, int count, float toleranceSquared)
{
    const bool side = EdgeSide(e0, e1, reference);
    for (int i = 0; i < count; ++i)
        if (!IsPointInsideEdge2D(e0, e1, points[i], side, toleranceSquared))
            return false;
    return true;
}

bool AnyInsideEdge(const C2DVector& e0, const C2DVector& e1, const C2DVector& reference,
                   const C2DVector* points, int count, float toleranceSquared)
{
    const bool side = EdgeSide(e0, e1, reference);
    for (int i = 0; i < count; ++i)
        if (IsPointInsideEdge2D(e0, e1, points[i], side, toleranceSquared))
            return true;
    return false;
}

// True when no edge of t1 has all of t2 on its inner side.
bool NoEdgeHoldsAll(const C2DVector t1[3], const C2DVector t2[3], float toleranceSquared)
{
    // Corner (i + 2) % 3 is the one off the edge, which tells inner from outer in either winding.
    for (int i = 0; i < 3; ++i)
        if (AllInsideEdge(t1[i], t1[(i + 1) % 3], t1[(i + 2) % 3], t2, 3, toleranceSquared))
            return false;
    return true;
}

// True when every point lies on the side of the edge e0-e1 that the sign picks (sign x cross > 0) or
// within the tolerance of the edge's line. The line, not the segment: the edge separates half-planes,
// and a corner in line with the edge beyond its end (every row of a regular grid) only touches.
bool AllOnSideOfEdge(const C2DVector& e0, const C2DVector& e1, const C2DVector points[3], float sign,
                     float toleranceSquared)
{
    for (int k = 0; k < 3; ++k)
    {
        if (sign * Cross2D(e1 - e0, points[k] - e0) > 0.0f)
            continue;
        const C2DVector offset = points[k] - ClosestPointOnLine2D(e0, e1, points[k]);
        if (Dot2D(offset, offset) > toleranceSquared)
            return false;
    }
    return true;
}

// True when some edge of t1 has every corner of t2 on its outer side (away from its own third corner)
// or within the tolerance of it. A flat t1 has no outer side: either side separates.
bool SomeEdgeSeparates(const C2DVector t1[3], const C2DVector t2[3], float toleranceSquared)
{
    for (int i = 0; i < 3; ++i)
    {
        const C2DVector& e0 = t1[i];
        const C2DVector& e1 = t1[(i + 1) % 3];
        // For (0, 0), (1, 0), (0, 1) the first edge gives reference 1, so the inner side has
        // positive cross and t2 is separated when its corners have negative ones, here y below 0.
        // With reference 0 both tests run.
        const float reference = Cross2D(e1 - e0, t1[(i + 2) % 3] - e0);
        if (reference <= 0.0f && AllOnSideOfEdge(e0, e1, t2, 1.0f, toleranceSquared))
            return true;
        if (reference >= 0.0f && AllOnSideOfEdge(e0, e1, t2, -1.0f, toleranceSquared))
            return true;
    }
    return false;
}

// True when every edge of a has a corner of b on its inner side or within the tolerance.
bool NoSeparatingEdge(const C2DVector* a, int countA, const C2DVector* b, int countB, float toleranceSquared)
{
    // The previous corner stands for the inside of a convex polygon; adding countA keeps its index
    // from going negative at i = 0. A lone corner makes a zero-length edge that counts every point
    // as inside, leaving the decision to the other polygon's edges.
    for (int i = 0; i < countA; ++i)
        if (!AnyInsideEdge(a[i], a[(i + 1) % countA], a[(i + countA - 1) % countA], b, countB,
                           toleranceSquared))
            return false;
    return true;
}

// Both roots of a*r^2 + b*r + c = 0 (the same one twice when a is 0); false when there is none.
bool SolveQuadUV(const C3DVector& x, const COrientation& m, float& rootA, float& rootB)
{
    const float a = x.Dot(m.m_rows[0]);
    const float b = x.Dot(m.m_rows[1]);
    const float c = x.Dot(m.m_rows[2]);
    if (a != 0.0f)
    {
        const float discriminant = b * b - 4.0f * a * c;
        if (discriminant < 0.0f)
            return false;
        const float root = std::sqrt(discriminant);
        // The root whose terms do not cancel, then the other from their product c / a: a nearly
        // vanishing a (a quad with almost parallel sides) keeps both precise. rootA stays the one
        // of -root, rootB the one of +root.
        const float q = -0.5f * (b < 0.0f ? b - root : b + root);
        // q is 0 only when b and c both are, which makes 0 a double root and would leave c / q
        // undefined.
        if (q == 0.0f)
        {
            rootA = rootB = 0.0f;
            return true;
        }
        // For r^2 - 3r + 2 the square root is 1 and q is 2, so large is 2, small is 1, rootA is 1
        // and rootB is 2.
        const float large = q / a;
        const float small = c / q;
        rootA = b < 0.0f ? small : large;
        rootB = b < 0.0f ? large : small;
        return true;
    }
    if (b == 0.0f)
        return false;
    rootA = rootB = -c / b;
    return true;
}

bool BothPlausible(float rootA, float rootB)
{
    return IsInRange(rootA, QUAD_ROOT_LOW, QUAD_ROOT_HIGH) &&
           IsInRange(rootB, QUAD_ROOT_LOW, QUAD_ROOT_HIGH) && std::fabs(rootA - rootB) > QUAD_ROOT_APART;
}

float NearerToMiddle(float rootA, float rootB)
{
    // Roots 0.2 and 0.9 give 0.2, being 0.3 and 0.4 from the middle; a tie gives rootB.
    return std::fabs(rootA - 0.5f) < std::fabs(rootB - 0.5f) ? rootA : rootB;
}

} // namespace

float WrapToRange(float x, float low, float high)
{
    const float range = high - low;
    if (range == 0.0f)
        return low;
    // The number of ranges to add is rounded up: in 0..360, -10 gains one and becomes 350, while
    // 370 loses one below and becomes 10. An x equal to high loses none and stays high.
    if (x < low)
        return x + range * std::ceil((low - x) / range);
    if (x >= high)
        return x - range * std::ceil((x - high) / range);
    return x;
}

bool IsInRange(float value, float bound1, float bound2)
{
    return bound1 <= bound2 ? (value >= bound1 && value <= bound2) : (value >= bound2 && value <= bound1);
}

C3DVector InterpolateTriangle(const C2DVector& uv, const C3DVector& p0, const C3DVector& p1,
                              const C3DVector& p2)
{
    return p0 + (p1 - p0) * uv.x + (p2 - p0) * uv.y;
}

C3DVector EnforceMinimumSlope(const C3DVector& v, float slope)
{
    const float horizontalSquared = v.x * v.x + v.y * v.y;
    if (horizontalSquared == 0.0f)
        return v;
    // Compared squared, so no root is needed for a steep enough v and the sign of slope does not
    // matter. With slope 1, (3, 4, 1) has horizontal length 5 and becomes (3, 4, 5).
    if (v.z * v.z / horizontalSquared > slope * slope)
        return v;
    const float z = std::sqrt(horizontalSquared * slope * slope);
    return {v.x, v.y, v.z < 0.0f ? -z : z};
}

float ProjectOntoLine2D(const C2DVector& a, const C2DVector& b, const C2DVector& p)
{
    const C2DVector line = b - a;
    const float lengthSquared = Dot2D(line, line);
    if (lengthSquared < LINE_2D_MIN_LENGTH_SQUARED)
        return 0.0f;
    return Dot2D(line, p - a) / lengthSquared;
}

float ProjectOntoLine(const C3DVector& a, const C3DVector& b, const C3DVector& p)
{
    const C3DVector line = b - a;
    const float lengthSquared = line.LengthSquared();
    if (lengthSquared < LINE_MIN_LENGTH_SQUARED)
        return 0.0f;
    return line.Dot(p - a) / lengthSquared;
}

C2DVector ClosestPointOnLine2D(const C2DVector& a, const C2DVector& b, const C2DVector& p)
{
    return a + (b - a) * ProjectOntoLine2D(a, b, p);
}

C3DVector ClosestPointOnLine(const C3DVector& a, const C3DVector& b, const C3DVector& p)
{
    return a + (b - a) * ProjectOntoLine(a, b, p);
}

C2DVector ClosestPointOnSegment2D(const C2DVector& a, const C2DVector& b, const C2DVector& p)
{
    // Coincident ends give dot product 0 and return a here, so the projection below is not
    // reached.
    if (Dot2D(p - a, b - a) <= 0.0f)
        return a;
    if (Dot2D(p - b, a - b) <= 0.0f)
        return b;
    return ClosestPointOnLine2D(a, b, p);
}

C3DVector ClosestPointOnSegment(const C3DVector& a, const C3DVector& b, const C3DVector& p)
{
    if ((p - a).Dot(b - a) <= 0.0f)
        return a;
    if ((p - b).Dot(a - b) <= 0.0f)
        return b;
    return ClosestPointOnLine(a, b, p);
}

float TriangleArea(const C3DVector& a, const C3DVector& b, const C3DVector& c)
{
    return 0.5f * (a - b).Length() * (c - ClosestPointOnLine(a, b, c)).Length();
}

float AngleBetweenVectors(const C3DVector& a, const C3DVector& b)
{
    const float lengths = a.Length() * b.Length();
    if (lengths == 0.0f)
        return 0.0f;
    // Rounding can push the quotient just past 1, where acos gives NaN.
    return std::acos(Clamp(a.Dot(b) / lengths, -1.0f, 1.0f));
}

float AngleBetweenUnitVectors(const C3DVector& a, const C3DVector& b)
{
    return std::acos(Clamp(a.Dot(b), -1.0f, 1.0f));
}

bool IsPointRightOfLine2D(const C2DVector& a, const C2DVector& b, const C2DVector& p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0.0f;
}

bool IntersectSegments2D(const C2DVector& a1, const C2DVector& b1, const C2DVector& a2, const C2DVector& b2,
                         C2DVector& point, float& t1, float& t2)
{
    const C2DVector d1 = b1 - a1;
    const C2DVector d2 = b2 - a2;
    // t1 * d1 - t2 * d2 = a2 - a1, as columns.
    C2DVector t;
    if (!CMatrix2x2(d1.x, -d2.x, d1.y, -d2.y).Solve(a2 - a1, t))
    {
        t1 = t2 = FLT_MAX;
        return false;
    }
    t1 = t.x;
    t2 = t.y;
    // Written also when the crossing lies outside the segments and the result is false; parallel
    // segments leave it untouched.
    point = a1 + d1 * t1;
    return t1 >= 0.0f && t1 <= 1.0f && t2 >= 0.0f && t2 <= 1.0f;
}

bool IsPointOverTriangle(const C3DVector& p, const C3DVector& a, const C3DVector& b, const C3DVector& c,
                         const C3DVector& dir)
{
    // Each value tells on which side of the plane through one edge along dir the point lies. Equal
    // signs mean inside, and accepting both signs makes the winding and the direction of dir
    // irrelevant; 0 on an edge fits either.
    const float s1 = (b - a).Cross(dir).Dot(p - a);
    const float s2 = (c - b).Cross(dir).Dot(p - b);
    const float s3 = (a - c).Cross(dir).Dot(p - c);
    return (s1 >= 0.0f && s2 >= 0.0f && s3 >= 0.0f) || (s1 <= 0.0f && s2 <= 0.0f && s3 <= 0.0f);
}

C3DVector ClosestPointOnTriangle(const C3DVector& p, const C3DVector& a, const C3DVector& b,
                                 const C3DVector& c, const C3DVector& unitNormal)
{
    // Over the triangle the nearest point is the foot of the perpendicular, which needs a normal
    // of length 1; otherwise it lies on an edge.
    if (IsPointOverTriangle(p, a, b, c, unitNormal))
        return p - unitNormal * (p - a).Dot(unitNormal);
    const C3DVector onEdges[2] = {ClosestPointOnSegment(b, c, p), ClosestPointOnSegment(c, a, p)};
    C3DVector best = ClosestPointOnSegment(a, b, p);
    float bestDistanceSquared = (p - best).LengthSquared();
    for (const C3DVector& candidate : onEdges)
    {
        const float distanceSquared = (p - candidate).LengthSquared();
        if (distanceSquared < bestDistanceSquared)
        {
            best = candidate;
            bestDistanceSquared = distanceSquared;
        }
    }
    return best;
}

bool CalcInterceptTime(const C3DVector& start, const C3DVector& velocity, const C3DVector& origin,
                       float speed, float& t)
{
    const C3DVector offset = start - origin;
    const float a = velocity.Dot(velocity) - speed * speed;
    const float b = 2.0f * offset.Dot(velocity);
    const float c = offset.LengthSquared();
    const float discriminant = b * b - 4.0f * a * c;
    // Equal speeds leave no quadratic to solve.
    if (a == 0.0f || discriminant < 0.0f)
        return false;
    // c is never negative, so with a below 0 the roots do not share a sign and dividing by the
    // negative a makes this the positive one; with a above 0 it is the smaller. A target at rest
    // 10 away and speed 5 give a = -25, b = 0, c = 100 and time -100 / -50 = 2.
    const float time = (-b - std::sqrt(discriminant)) / (2.0f * a);
    if (!(time > 0.0f))
        return false;
    t = time;
    return true;
}

COrientation CalcUVToPositionMatrix(const C2DVector& uv0, const C3DVector& p0, const C2DVector& uv1,
                                    const C3DVector& p1, const C2DVector& uv2, const C3DVector& p2)
{
    // One row per corner, so uv times M equals the three positions and M is the inverse of uv
    // times them. The three uv points must not lie on one line, or no inverse exists.
    COrientation uv(C3DVector(uv0.x, uv0.y, 1.0f), C3DVector(uv1.x, uv1.y, 1.0f),
                    C3DVector(uv2.x, uv2.y, 1.0f));
    uv.InvertGeneral(0.0);
    COrientation result;
    uv.Multiply(COrientation(p0, p1, p2), result);
    return result;
}

COrientation CalcTriangleInverseBasis(const C3DVector& a, const C3DVector& b, const C3DVector& c)
{
    const C3DVector edge1 = b - a;
    const C3DVector edge2 = c - a;
    // The normal is left at its own length, twice the triangle's area, so the third coordinate
    // counts in units of that length.
    COrientation basis(edge1, edge2, edge2.Cross(edge1));
    basis.InvertGeneral(0.0);
    return basis;
}

bool IsPointInsideEdge2D(const C2DVector& a, const C2DVector& b, const C2DVector& p, bool side,
                         float toleranceSquared)
{
    if ((Cross2D(b - a, p - a) < 0.0f) == side)
        return true;
    const C2DVector offset = p - ClosestPointOnLine2D(a, b, p);
    return Dot2D(offset, offset) < toleranceSquared;
}

bool TrianglesCross2D(const C2DVector t1[3], const C2DVector t2[3], float tolerance)
{
    const float toleranceSquared = tolerance * tolerance;
    // A triangle wholly inside the other does not cross it, since an outer edge holds all its
    // corners; TrianglesOverlap2D counts that case.
    return NoEdgeHoldsAll(t1, t2, toleranceSquared) && NoEdgeHoldsAll(t2, t1, toleranceSquared);
}

bool TrianglesOverlap2D(const C2DVector a[3], const C2DVector b[3], float tolerance)
{
    const float toleranceSquared = tolerance * tolerance;
    return !SomeEdgeSeparates(a, b, toleranceSquared) && !SomeEdgeSeparates(b, a, toleranceSquared);
}

bool ConvexPolygonsOverlap2D(const C2DVector* a, int countA, const C2DVector* b, int countB, float tolerance)
{
    if (!a || !b || countA <= 0 || countB <= 0)
        return false;
    const float toleranceSquared = tolerance * tolerance;
    // Both directions are needed, because the separating edge may belong to either polygon.
    return NoSeparatingEdge(a, countA, b, countB, toleranceSquared) &&
           NoSeparatingEdge(b, countB, a, countA, toleranceSquared);
}

void CalcQuadUVEquations(const C3DVector quad[4], COrientation& m1, COrientation& m2)
{
    // At a given u the quad has a line from quad[1] + u * a to quad[2] + u * b, and x lies on it
    // when its dot product with the cross product of those two points is 0. Multiplying out gives
    // the rows for u^2, u and the constant. In the unit square a point (0.3, y, 1) gets 0, -1 and
    // 0.3, so u is 0.3.
    const C3DVector a = quad[0] - quad[1];
    const C3DVector b = quad[3] - quad[2];
    m1 = COrientation(a.Cross(b), quad[1].Cross(b) + a.Cross(quad[2]), quad[1].Cross(quad[2]));
    const C3DVector a2 = quad[0] - quad[3];
    const C3DVector b2 = quad[1] - quad[2];
    m2 = COrientation(a2.Cross(b2), quad[3].Cross(b2) + a2.Cross(quad[2]), quad[3].Cross(quad[2]));
}

bool CalcUVFromPointInQuad(const C3DVector& x, const COrientation& m1, const COrientation& m2, C2DVector& uv)
{
    float ua, ub, va, vb;
    if (!SolveQuadUV(x, m1, ua, ub) || !SolveQuadUV(x, m2, va, vb))
        return false;
    if (BothPlausible(ua, ub) || BothPlausible(va, vb))
        DebugPrintf(
            "CalcUVFromPointInQuad: Warning multiple possible solutions: (u - %f or %f), (v - %f or %f)\n",
            double(ub), double(ua), double(vb), double(va));
    uv = C2DVector(NearerToMiddle(ua, ub), NearerToMiddle(va, vb));
    return true;
}

bool ComputeInterceptTime(const C3DVector& target, const C3DVector& velocity, const C3DVector& pursuer, float speed,
                          float& t)
{
    const C3DVector d = target - pursuer;
    const double a = double(velocity.Dot(velocity)) - double(speed) * double(speed);
    const double b = 2.0 * double(d.Dot(velocity));
    const double c = double(d.Dot(d));
    double best = -1.0;
    // Near 0 the division by 2a would blow up. With both speeds 5 and the target 10 away coming
    // straight on, b is -100, c is 100 and the time is 1. A b of 0 leaves best at -1, refused
    // below.
    if (std::fabs(a) < 1e-9)
    {
        // Equal speeds: one root of the linear equation.
        if (b != 0.0)
            best = -c / b;
    }
    else
    {
        const double discriminant = b * b - 4.0 * a * c;
        if (discriminant < 0.0)
            return false;
        const double root = std::sqrt(discriminant);
        const double t0 = (-b - root) / (2.0 * a);
        const double t1 = (-b + root) / (2.0 * a);
        // A negative a swaps the order of t0 and t1, so they are sorted before the smallest
        // positive one is picked.
        const double low = std::min(t0, t1);
        const double high = std::max(t0, t1);
        best = low > 0.0 ? low : high;
    }
    if (!(best > 0.0) || !std::isfinite(best))
        return false;
    t = float(best);
    return true;
}
