/*
 * Tests a segment, a sphere swept along a segment, or a list of such queries against boxes,
 * triangles and spheres, leaving the outcome in the query's m_hit. Hit positions m_t are fractions
 * of the segment, 0 at m_start and 1 at m_end. UpdateBounds has to run first, because the sphere,
 * edge and short-beam tests read the stored direction and lengths, while the ray's box and
 * triangle tests work from the two end points. The beam reduces most of its work to ray tests by
 * growing the target or shifting the segment by its radius. The list forwards each test to its
 * members and copies a winning member's record.
 */
#include "scene/Intersection.h"

#include "core/Geometry.h"
#include "core/Orientation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{

// Gives thickness to the bounds of a segment that runs along an axis, whose box would otherwise be
// flat.
constexpr float BOUNDS_PADDING = 0.1f;
// Added to lengths before dividing by them; also the least sine of the angle between beam and edge
// for which the edge test still looks for a crossing.
constexpr float LENGTH_EPSILON = 1e-6f;
constexpr float PARALLEL_AXIS_TOLERANCE = 1e-5f;
constexpr float WEIGHT_SUM_LIMIT = 1.000001f;
constexpr float EDGE_RADIUS_SHARE = 0.95f;

// Range tests are written so that NaN fails them.
bool InUnitRange(float t)
{
    return t >= 0.0f && t <= 1.0f;
}

} // namespace

void RayInfo::UpdateSegment(float padding)
{
    m_bounds = CBox(m_start, m_end);
    m_bounds.Expand(C3DVector(padding, padding, padding));
    m_flags |= INTERSECT_BOUNDS_VALID;

    m_direction = m_end - m_start;
    // The length has to be taken before the vector is scaled below. With equal end points it is 0,
    // the inverse becomes a finite 1e6 and the direction stays a zero vector.
    m_length = m_direction.Length();
    m_inverseLength = 1.0f / (m_length + LENGTH_EPSILON);
    m_direction *= m_inverseLength;
    m_flags |= INTERSECT_DIRECTION_VALID;
}

void RayInfo::UpdateBounds()
{
    UpdateSegment(BOUNDS_PADDING);
}

// Rejects segments that lie wholly beyond one face, answers at once for a start inside, then
// intersects the segment with the planes of the six faces and keeps crossings that fall within the
// face's rectangle.
bool RayInfo::IntersectBox(const CBox& box)
{
    // Both ends beyond the same face rule out any contact. Passing these two loops proves nothing
    // yet: a segment can still slip past a corner.
    for (int axis = 0; axis < 3; ++axis)
        if (m_start[axis] < box.m_min[axis] && m_end[axis] < box.m_min[axis])
            return false;
    for (int axis = 0; axis < 3; ++axis)
        if (m_start[axis] > box.m_max[axis] && m_end[axis] > box.m_max[axis])
            return false;

    // A start inside counts as a hit whatever the flags say. No face was crossed, so the normal is
    // just a fixed unit vector.
    if (box.ContainsPoint(m_start))
    {
        m_hit.m_point = m_start;
        m_hit.m_t = 0.0f;
        m_hit.m_normal = C3DVector(1.0f, 0.0f, 0.0f);
        return true;
    }

    const C3DVector delta = m_end - m_start;
    int crossings = 0;
    C3DVector firstPoint, firstNormal;
    float firstT = 0.0f;
    for (int side = 0; side < 2; ++side)
    {
        const bool maxSide = side == 0;
        for (int axis = 0; axis < 3; ++axis)
        {
            // Skips faces the segment runs nearly parallel to, where the division below would blow
            // up; the negated form skips a NaN delta too.
            if (!(std::fabs(delta[axis]) >= PARALLEL_AXIS_TOLERANCE))
                continue;
            const float face = maxSide ? box.m_max[axis] : box.m_min[axis];
            const float t = (face - m_start[axis]) / delta[axis];
            if (!InUnitRange(t))
                continue;
            const int a1 = (axis + 1) % 3;
            const int a2 = (axis + 2) % 3;
            const C3DVector along = m_start + delta * t;
            C3DVector point;
            // The face's own coordinate is copied rather than computed, so rounding cannot leave
            // the point slightly off the face.
            point[axis] = face;
            point[a1] = along[a1];
            point[a2] = along[a2];
            if (!(point[a1] >= box.m_min[a1] && point[a1] <= box.m_max[a1] && point[a2] >= box.m_min[a2] &&
                  point[a2] <= box.m_max[a2]))
                continue;
            C3DVector normal;
            normal[axis] = maxSide ? -1.0f : 1.0f;
            // The second crossing ends the search and the smaller t of the two is kept. For x
            // running from -1 to 3 through a box from 0 to 2, the max face is found first at t =
            // 0.75, then the min face at 0.25, which wins.
            if (++crossings == 2)
            {
                if (firstT < t)
                {
                    point = firstPoint;
                    normal = firstNormal;
                    m_hit.m_t = firstT;
                }
                else
                    m_hit.m_t = t;
                m_hit.m_point = point;
                m_hit.m_normal = normal;
                return true;
            }
            firstPoint = point;
            firstNormal = normal;
            firstT = t;
        }
    }
    if (crossings == 0)
        return false;
    m_hit.m_point = firstPoint;
    m_hit.m_t = firstT;
    m_hit.m_normal = firstNormal;
    return true;
}

// Finds where the segment meets the triangle's plane from the signed distances of its ends, then
// expresses that point as c0 + w1 * (c1 - c0) + w2 * (c2 - c0) and checks the weights. The caller
// must pass a normal that matches the triangle's plane, since it is not derived here.
bool RayInfo::IntersectTriangle(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                const C3DVector& n, uint32_t triangleFlags, const CBox*)
{
    const float d0 = (m_start - c0).Dot(n);
    const float d1 = (m_end - c0).Dot(n);
    const float approach = d0 - d1;
    // Also refuses an infinite or NaN segment, whose hit point would not be a point.
    if (!(approach > 0.0f && approach <= FLT_MAX))
        return false;
    // With the start 3 in front of the plane and the end 1 behind it, approach is 4 and t is 0.75.
    // A start already behind gives a negative t, which is refused below, after the record has been
    // written.
    const float t = d0 / approach;
    m_hit.m_t = t;
    m_hit.m_point = m_start + (m_end - m_start) * t;
    m_hit.m_normal = n;
    if (!InUnitRange(t))
        return false;

    // Weights in the coordinate plane that drops the normal's dominant axis.
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Dropping the largest normal component leaves the projection with the greatest area, so det
    // stays as far from zero as it can. Ties favour dropping z.
    int u = 0, v = 1;
    if (!(az >= ax && az >= ay))
    {
        if (ax >= ay)
            u = 1, v = 2;
        else
            u = 0, v = 2;
    }
    const C3DVector e1 = c1 - c0;
    const C3DVector e2 = c2 - c0;
    const C3DVector p = m_hit.m_point - c0;
    // Cramer's rule in two dimensions. With e1 = (4, 0), e2 = (0, 2) and p = (1, 1), det is 8, w1
    // is 0.25 and w2 is 0.5. A triangle without area has det 0 and cannot be hit.
    const float det = e1[u] * e2[v] - e1[v] * e2[u];
    if (det == 0.0f)
        return false;
    const float w1 = (p[u] * e2[v] - p[v] * e2[u]) / det;
    const float w2 = (e1[u] * p[v] - e1[v] * p[u]) / det;
    m_hit.m_weight1 = w1;
    m_hit.m_weight2 = w2;

    // The weights may then each reach 1 on their own, which covers the fourth corner c1 + c2 - c0
    // as well: (0.75, 0.75) hits here but fails the sum test below.
    if ((triangleFlags & TRIANGLE_PARALLELOGRAM) && InUnitRange(w1) && InUnitRange(w2))
    {
        m_hit.m_kind = HIT_KIND_FACE;
        return true;
    }
    // The limit lies slightly above 1 so that rounding does not lose points on the edge from c1 to
    // c2.
    if (!(w1 >= 0.0f && w2 >= 0.0f && w1 + w2 <= WEIGHT_SUM_LIMIT))
        return false;
    m_hit.m_kind = HIT_KIND_FACE;
    return true;
}

// Solves start + t * segment = c0 + w1 * (c1 - c0) + w2 * (c2 - c0) for t, w1 and w2 in one go.
// The plane normal plays no part in finding the hit, only in the normal that is recorded.
bool RayInfo::IntersectTriangleTwoSided(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                        const C3DVector& n, uint32_t triangleFlags, const CBox*)
{
    // Columns (end - start), (c0 - c1), (c0 - c2); the solver works on column vectors.
    const C3DVector segment = m_end - m_start;
    const C3DVector col1 = c0 - c1;
    const C3DVector col2 = c0 - c2;
    const COrientation system({segment.x, col1.x, col2.x}, {segment.y, col1.y, col2.y},
                              {segment.z, col1.z, col2.z});
    C3DVector solution;
    if (!system.Solve(solution, c0 - m_start))
        return false;
    const float t = solution.x, w1 = solution.y, w2 = solution.z;
    m_hit.m_t = t;
    m_hit.m_weight1 = w1;
    m_hit.m_weight2 = w2;
    // Unlike the one-sided test, this one gives the sum of the weights no slack above 1.
    if (!(InUnitRange(t) && InUnitRange(w1) && InUnitRange(w2)))
        return false;
    if (!(triangleFlags & TRIANGLE_PARALLELOGRAM) && !InUnitRange(w1 + w2))
        return false;
    m_hit.m_point = m_start + segment * t;
    // Turned against the segment, so the recorded normal faces the side the ray came from.
    m_hit.m_normal = segment.Dot(n) < 0.0f ? n : -n;
    m_hit.m_kind = HIT_KIND_FACE;
    return true;
}

// Solves the quadratic for the distance along m_direction, which it treats as a unit vector, so
// the leading coefficient is 1. Only the entry point counts as a hit.
bool RayInfo::IntersectSphere(const C3DVector& centre, float r)
{
    const C3DVector w = m_start - centre;
    const float wSquared = w.LengthSquared();
    if ((m_flags & INTERSECT_START_INSIDE) && wSquared < r * r)
    {
        const float wLength = std::sqrt(wSquared);
        m_hit.m_point = m_start;
        m_hit.m_t = 0.0f;
        m_hit.m_normal = w * (1.0f / (wLength + LENGTH_EPSILON));
        m_hit.m_depth = std::max(r - wLength, 0.0f);
        m_hit.m_kind = HIT_KIND_SPHERE;
        return true;
    }
    // For a sphere of radius 1 centred 5 ahead, b is -10 and the discriminant 100 - 96 = 4, so
    // root is 1, t1 is 4 and t2 is 6.
    const float b = 2.0f * w.Dot(m_direction);
    const float discriminant = b * b - 4.0f * (wSquared - r * r);
    if (!(discriminant >= 0.0f))
        return false;
    const float root = std::sqrt(discriminant) * 0.5f;
    const float t1 = -b * 0.5f - root;
    const float t2 = -b * 0.5f + root;
    // Requiring t1 >= 0 means that a start within the sphere is a miss unless
    // INTERSECT_START_INSIDE caught it above.
    if (!(t2 >= 0.0f && t1 <= m_length && t1 >= 0.0f))
        return false;
    // Without details the hit is placed at t 0, so such hits cannot be ranked by distance, and the
    // point and normal keep their earlier values.
    if (!(m_flags & INTERSECT_DETAILS))
    {
        m_hit.m_t = 0.0f;
        return true;
    }
    // t1 is a distance; the inverse length turns it into a fraction of the segment.
    m_hit.m_t = t1 * m_inverseLength;
    m_hit.m_point = m_start + m_direction * t1;
    m_hit.m_normal = (m_hit.m_point - centre) * (1.0f / r);
    m_hit.m_kind = HIT_KIND_SPHERE;
    return true;
}

// m_radius has to be set before this call, as the stored bounds do not follow later changes to it.
void BeamInfo::UpdateBounds()
{
    UpdateSegment(m_radius + BOUNDS_PADDING);
}

// The grown box keeps square corners, so near an edge or corner it accepts a little more than the
// sphere touches: with radius 1, a centre 0.9 outside on two axes is a hit although it is about
// 1.27 away.
bool BeamInfo::IntersectBox(const CBox& box)
{
    CBox grown = box;
    grown.Expand(C3DVector(m_radius, m_radius, m_radius));
    return RayInfo::IntersectBox(grown);
}

bool BeamInfo::IntersectTriangleTwoSided(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                         const C3DVector& n, uint32_t triangleFlags, const CBox*)
{
    // Picks the side the start lies on, which lets the one-sided test serve both; a start exactly
    // on the plane gets -n.
    const C3DVector facing = (m_start - c0).Dot(n) > 0.0f ? n : -n;
    return IntersectTriangle(c0, c1, c2, facing, triangleFlags, nullptr);
}

bool BeamInfo::IntersectSphere(const C3DVector& centre, float r)
{
    if (!RayInfo::IntersectSphere(centre, r + m_radius))
        return false;
    if (m_flags & INTERSECT_DETAILS)
    {
        // The base test recorded the beam's centre at contact, r + m_radius from the sphere's
        // centre; this moves the point onto the real sphere's surface.
        m_hit.m_point = centre + m_hit.m_normal * r;
        if (m_hit.m_depth > m_radius)
            m_hit.m_depth -= m_radius;
    }
    return true;
}

// Collects candidates in best, since every partial test overwrites m_hit. Comparisons are strict,
// so on equal t the face beats an edge and an edge beats a corner.
bool BeamInfo::IntersectTriangle(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                 const C3DVector& n, uint32_t triangleFlags, const CBox*)
{
    // A miss is recognised at the end by m_t, so a default result has to start out no lower than
    // FLT_MAX.
    CIntersectionResult best;
    if (IntersectFace(c0, c1, c2, n))
        best = m_hit;

    // The smaller radius makes edges and corners count later than the face beside them. Coming
    // straight down with radius 1, the face is met at height 1 and its edge only at 0.95. The edge
    // and corner tests read m_radius, so it must be restored before returning.
    const float radius = m_radius;
    m_radius = EDGE_RADIUS_SHARE * radius;
    const C3DVector corners[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i)
    {
        if (!(triangleFlags & (TRIANGLE_EDGE0 << i)) || !IntersectEdge(corners[i], corners[(i + 1) % 3]) ||
            !(m_hit.m_t < best.m_t))
            continue;
        // The position s along edge i as triangle weights: (s, 0), (1 - s, s), (0, 1 - s).
        const float s = m_hit.m_weight1;
        m_hit.m_weight1 = i == 0 ? s : i == 1 ? 1.0f - s : 0.0f;
        m_hit.m_weight2 = i == 0 ? 0.0f : i == 1 ? s : 1.0f - s;
        best = m_hit;
    }
    for (int j = 0; j < 3; ++j)
    {
        // A corner is a sphere of the reduced radius that the beam's centre line must enter. The
        // qualified call matters: the beam's own version would add the radius again.
        if (!(triangleFlags & (TRIANGLE_CORNER0 << j)) || !RayInfo::IntersectSphere(corners[j], m_radius))
            continue;
        m_hit.m_point = corners[j];
        if (!(m_hit.m_t < best.m_t))
            continue;
        m_hit.m_weight1 = j == 1 ? 1.0f : 0.0f;
        m_hit.m_weight2 = j == 2 ? 1.0f : 0.0f;
        best = m_hit;
    }
    m_hit = best;
    m_radius = radius;
    return best.m_t < FLT_MAX;
}

bool BeamInfo::IntersectFace(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                             const C3DVector& n)
{
    const float R = m_radius;
    const float ds = (m_start - c0).Dot(n);
    // The sphere already overlaps the face at the start. With radius 1 and the centre 0.25 in
    // front of the plane the depth is 0.75; a centre behind the plane gives more than the radius.
    if ((m_flags & INTERSECT_START_INSIDE) && std::fabs(ds) <= R &&
        IsPointOverTriangle(m_start, c0, c1, c2, n))
    {
        m_hit.m_t = 0.0f;
        m_hit.m_point = m_start - n * R;
        m_hit.m_normal = n;
        m_hit.m_depth = R - ds;
        m_hit.m_kind = HIT_KIND_FACE;
        return true;
    }

    // A move shorter than the radius is judged by where it ends, because the shifted ray further
    // down would miss a plane that the sphere already overlaps at the start.
    if (m_length < R)
    {
        const float de = (m_end - c0).Dot(n);
        if (!(std::fabs(de) <= R) || !IsPointOverTriangle(m_end, c0, c1, c2, n))
            return false;
        float t;
        // The fraction at which the centre comes within R of the plane: going from 1.5 to 0.75
        // with R = 1 gives 0.5 / 0.75, about 0.67. The next case mirrors this for a start behind
        // the plane.
        if (ds > R)
            t = std::clamp((ds - R) / (ds - de), 0.0f, 1.0f);
        else if (ds < -R)
            t = std::clamp((ds + R) / (ds - de), 0.0f, 1.0f);
        else if (std::fabs(ds) <= R)
        {
            t = 0.0f;
            m_hit.m_depth = R - ds;
        }
        else
            return false;
        m_hit.m_t = t;
        m_hit.m_normal = n;
        m_hit.m_point = m_start + (m_end - m_start) * t - n * R;
        m_hit.m_kind = HIT_KIND_FACE;
        return true;
    }

    // Moves the segment to the path of the sphere's point nearest the plane, so a plain ray test
    // finds the contact. Direction and lengths are unaffected by the shift, and TRIANGLE_ALL does
    // not contain the parallelogram bit.
    const C3DVector offset = n * R;
    m_start -= offset;
    m_end -= offset;
    const bool hit = RayInfo::IntersectTriangle(c0, c1, c2, n, TRIANGLE_ALL, nullptr);
    m_start += offset;
    m_end += offset;
    return hit;
}

bool BeamInfo::IntersectEdge(const C3DVector& a, const C3DVector& b)
{
    if (!IntersectCapsule(a, b, m_radius))
        return false;
    // The capsule test leaves the sphere's centre in m_point; stepping back along the normal by
    // the radius gives the point on the edge.
    if (m_flags & INTERSECT_DETAILS)
        m_hit.m_point = m_start + (m_end - m_start) * m_hit.m_t - m_hit.m_normal * m_radius;
    return true;
}

// Finds where the centre line enters the cylinder around a-b. Contact beyond either end is
// refused, so the rounded ends are covered only by the corner spheres in IntersectTriangle.
bool BeamInfo::IntersectCapsule(const C3DVector& a, const C3DVector& b, float r)
{
    if (m_flags & INTERSECT_START_INSIDE)
    {
        const float s = ProjectOntoLine(a, b, m_start);
        const C3DVector w = m_start - (a + (b - a) * s);
        if (InUnitRange(s) && r * r > w.LengthSquared())
        {
            if (!(m_flags & INTERSECT_DETAILS))
                return true;
            const float wLength = w.Length();
            m_hit.m_point = m_start;
            m_hit.m_weight1 = s;
            m_hit.m_t = 0.0f;
            m_hit.m_normal = w * (1.0f / (wLength + LENGTH_EPSILON));
            m_hit.m_depth = std::max(r - wLength, 0.0f);
            m_hit.m_kind = HIT_KIND_EDGE;
            return true;
        }
    }

    C3DVector e = b - a;
    e.Normalize();
    const C3DVector w = m_start - a;
    const C3DVector m = m_direction.Cross(e);
    // The length is the sine of the angle between beam and edge; nearly parallel lines have no
    // usable crossing and count as a miss.
    const float mLength = m.Length();
    if (!(mLength >= LENGTH_EPSILON))
        return false;
    const C3DVector mUnit = m * (1.0f / mLength);
    // The shortest distance between the two infinite lines. Passing the test also keeps the square
    // root below from getting a negative argument.
    const float dist = std::fabs(mUnit.Dot(w));
    if (!(dist <= r))
        return false;

    // tc is the distance along the beam to the closest approach, and th steps back from it to the
    // entry. At right angles with r = 1, dist = 0.6 and tc = 5, the half chord is 0.8 and th is
    // 4.2.
    const float tc = -mUnit.Dot(w.Cross(e)) / mLength;
    C3DVector o = mUnit.Cross(e);
    o.Normalize();
    const float th = tc - std::fabs(std::sqrt(r * r - dist * dist) / o.Dot(m_direction));
    if (!(th >= 0.0f && th <= m_length))
        return false;
    const C3DVector P = m_start + m_direction * th;
    const float s = ProjectOntoLine(a, b, P);
    if (!InUnitRange(s))
        return false;
    // Without details only the answer is given: m_hit, including m_t, is left as it was.
    if (!(m_flags & INTERSECT_DETAILS))
        return true;
    m_hit.m_point = P;
    m_hit.m_t = th * m_inverseLength;
    m_hit.m_weight1 = s;
    C3DVector normal = P - (a + (b - a) * s);
    normal.Normalize();
    m_hit.m_normal = normal;
    m_hit.m_kind = HIT_KIND_EDGE;
    return true;
}

CMultiIntersection::~CMultiIntersection()
{
    Clear(true);
}

// When deleting, each query must have come from new and be listed only once, or it would be freed
// twice.
void CMultiIntersection::Clear(bool bDeleteQueries)
{
    if (bDeleteQueries)
        for (GenericIntersection* query : m_queries)
            delete query;
    m_queries.clear();
}

// Does not update the members themselves. Direction and lengths are taken from the first one
// alone, so they describe the whole list only if the members run alike.
void CMultiIntersection::UpdateBounds()
{
    if (m_queries.empty())
        return;
    const GenericIntersection& first = *m_queries.front();
    m_bounds = first.m_bounds;
    for (size_t i = 1; i < m_queries.size(); ++i)
        m_bounds.AddBox(m_queries[i]->m_bounds);
    m_direction = first.m_direction;
    m_length = first.m_length;
    m_inverseLength = first.m_inverseLength;
    m_flags |= INTERSECT_DIRECTION_VALID | INTERSECT_BOUNDS_VALID;
}

// The members' own flags steer their tests; the list's flags only decide whether the loop stops at
// the first hit. A member with stale bounds may be skipped wrongly.
template <typename Test> bool CMultiIntersection::TestEach(const CBox* shapeBox, Test test)
{
    m_hit.m_t = FLT_MAX;
    for (size_t i = 0; i < m_queries.size(); ++i)
    {
        GenericIntersection& query = *m_queries[i];
        if (shapeBox && !query.m_bounds.Overlaps(*shapeBox))
            continue;
        // The strict comparison keeps the lower index when two members hit at the same t.
        if (!test(query) || !(query.m_hit.m_t < m_hit.m_t))
            continue;
        m_hit = query.m_hit;
        // The index is stored in 16 bits, so it is exact only for the first 65536 members.
        m_hit.m_code = uint16_t(i);
        if (!(m_flags & INTERSECT_NEAREST))
            break;
    }
    return m_hit.m_t < FLT_MAX;
}

bool CMultiIntersection::IntersectBox(const CBox& box)
{
    return TestEach(&box, [&](GenericIntersection& query) { return query.IntersectBox(box); });
}

bool CMultiIntersection::IntersectTriangle(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                           const C3DVector& n, uint32_t triangleFlags,
                                           const CBox* triangleBox)
{
    return TestEach(triangleBox, [&](GenericIntersection& query)
                    { return query.IntersectTriangle(c0, c1, c2, n, triangleFlags, triangleBox); });
}

bool CMultiIntersection::IntersectTriangleTwoSided(const C3DVector& c0, const C3DVector& c1,
                                                   const C3DVector& c2, const C3DVector& n,
                                                   uint32_t triangleFlags, const CBox* triangleBox)
{
    return TestEach(triangleBox, [&](GenericIntersection& query)
                    { return query.IntersectTriangleTwoSided(c0, c1, c2, n, triangleFlags, triangleBox); });
}

bool CMultiIntersection::IntersectSphere(const C3DVector& centre, float radius)
{
    // The box around the sphere serves only to skip members; the members test the real sphere.
    const CBox cube(centre, radius);
    return TestEach(&cube, [&](GenericIntersection& query) { return query.IntersectSphere(centre, radius); });
}

bool IntersectLinePlane(const C3DVector& planePoint, const C3DVector& planeNormal, const C3DVector& linePoint,
                        const C3DVector& lineDirection, C3DVector& out)
{
    // The direction need not be a unit vector, and s may be negative, so points behind linePoint
    // count. Only an exact zero is refused, in which case out stays untouched.
    const float denominator = planeNormal.Dot(lineDirection);
    if (denominator == 0.0f)
        return false;
    const float s = planeNormal.Dot(planePoint - linePoint) / denominator;
    out = linePoint + lineDirection * s;
    return true;
}

// Adds up the squared distance by which the centre lies outside the box on each axis. Being 3 out
// on x and 4 on y gives 25, which a radius of 5 just reaches; a centre inside contributes 0.
bool SphereTouchesBox(const C3DVector& centre, float radius, const CBox& box, int axisCount)
{
    float distanceSquared = 0.0f;
    for (int axis = 0; axis < axisCount && axis < 3; ++axis)
    {
        float outside = 0.0f;
        if (centre[axis] < box.m_min[axis])
            outside = box.m_min[axis] - centre[axis];
        else if (centre[axis] > box.m_max[axis])
            outside = centre[axis] - box.m_max[axis];
        distanceSquared += outside * outside;
    }
    return distanceSquared <= radius * radius;
}
