// Free geometry functions over vectors, planes and orientations: periodic wrapping, closest points,
// angles, areas, point-in-triangle and 2-D overlap tests with tolerances, segment intersection, an
// intercept-time solver and quad coordinates. None keeps state; all are single-precision.
#pragma once

#include "core/Box.h"
#include "core/Orientation.h"
#include "core/Vector.h"

// x wrapped periodically into the closed range [low, high]: high and whole ranges above it give
// high, whole ranges below low give low. An empty range (low == high) gives low.
float WrapToRange(float x, float low, float high);
// True when value lies between the bounds, bounds included, in either order.
bool IsInRange(float value, float bound1, float bound2);

// p0 + u * (p1 - p0) + v * (p2 - p0).
C3DVector InterpolateTriangle(const C2DVector& uv, const C3DVector& p0, const C3DVector& p1,
                              const C3DVector& p2);
// Raises or lowers z so that v climbs at least slope per unit of horizontal length, keeping z's
// sign (0 counts as upward); a vertical or zero v is left alone.
C3DVector EnforceMinimumSlope(const C3DVector& v, float slope);

// Parameter t of p's projection on the line a + t * (b - a); 0 when a and b (nearly) coincide.
float ProjectOntoLine2D(const C2DVector& a, const C2DVector& b, const C2DVector& p);
float ProjectOntoLine(const C3DVector& a, const C3DVector& b, const C3DVector& p);
C2DVector ClosestPointOnLine2D(const C2DVector& a, const C2DVector& b, const C2DVector& p);
C3DVector ClosestPointOnLine(const C3DVector& a, const C3DVector& b, const C3DVector& p);
// Beyond an end the end itself, exactly.
C2DVector ClosestPointOnSegment2D(const C2DVector& a, const C2DVector& b, const C2DVector& p);
C3DVector ClosestPointOnSegment(const C3DVector& a, const C3DVector& b, const C3DVector& p);

float TriangleArea(const C3DVector& a, const C3DVector& b, const C3DVector& c);
// Radians 0..pi; 0 when either vector is zero.
float AngleBetweenVectors(const C3DVector& a, const C3DVector& b);
float AngleBetweenUnitVectors(const C3DVector& a, const C3DVector& b);
// When a pursuer leaving from its position at the speed meets a target moving from its point at
// its velocity: the smallest root t above 0 of |target + velocity t - pursuer| = speed t. A faster
// pursuer gives roots of opposite signs, so the smaller root alone would never be the answer.
bool ComputeInterceptTime(const C3DVector& target, const C3DVector& velocity, const C3DVector& pursuer, float speed,
                          float& t);

// True when p lies to the right of the line from a toward b (y up).
bool IsPointRightOfLine2D(const C2DVector& a, const C2DVector& b, const C2DVector& p);
// Solves a1 + t1 * (b1 - a1) = a2 + t2 * (b2 - a2); point lies on the first segment. Parallel
// segments answer false with both parameters at the largest float; otherwise true only when both
// parameters lie in 0..1.
bool IntersectSegments2D(const C2DVector& a1, const C2DVector& b1, const C2DVector& a2, const C2DVector& b2,
                         C2DVector& point, float& t1, float& t2);

// True when the line through p along dir meets the triangle, edges included.
bool IsPointOverTriangle(const C3DVector& p, const C3DVector& a, const C3DVector& b, const C3DVector& c,
                         const C3DVector& dir);
C3DVector ClosestPointOnTriangle(const C3DVector& p, const C3DVector& a, const C3DVector& b,
                                 const C3DVector& c, const C3DVector& unitNormal);

// Earliest t > 0 at which a point moving from start with the velocity is speed * t from origin
// (a projectile fired from origin at time 0 meets it). False when there is none, and when the two
// speeds are equal; t is written only on success.
bool CalcInterceptTime(const C3DVector& start, const C3DVector& velocity, const C3DVector& origin,
                       float speed, float& t);

// M with (u, v, 1) * M = position at the triangle's three corners.
COrientation CalcUVToPositionMatrix(const C2DVector& uv0, const C3DVector& p0, const C2DVector& uv1,
                                    const C3DVector& p1, const C2DVector& uv2, const C3DVector& p2);
// (q - a) times it gives q's coordinates along b - a, c - a and the normal (c - a) x (b - a).
COrientation CalcTriangleInverseBasis(const C3DVector& a, const C3DVector& b, const C3DVector& c);

// True when p is on the given side of the line a-b (side = cross(b - a, p - a) < 0), or within the
// tolerance of the line.
bool IsPointInsideEdge2D(const C2DVector& a, const C2DVector& b, const C2DVector& p, bool side,
                         float toleranceSquared);
// True only when every edge of each triangle has a corner of the other strictly outside it, beyond
// the tolerance (so triangles that share an edge or touch within the tolerance do not cross).
bool TrianglesCross2D(const C2DVector t1[3], const C2DVector t2[3], float tolerance);
// False when some edge of either triangle has all three corners of the other on its outer side
// (away from its own third corner) or within the tolerance of the edge's line: triangles that only
// share an edge or touch within the tolerance do not overlap; a contained, coincident or folded-over
// triangle does.
bool TrianglesOverlap2D(const C2DVector a[3], const C2DVector b[3], float tolerance);
// Separating-edge test of two convex polygons of any winding; touching within the tolerance
// overlaps. False when either has no corners.
bool ConvexPolygonsOverlap2D(const C2DVector* a, int countA, const C2DVector* b, int countB, float tolerance);

// Coefficients of the quadratics whose roots are a point's u (m1) and v (m2) in the quad whose
// corners are (u, v) = Q2 (0, 0), Q3 (1, 0), Q1 (0, 1), Q0 (1, 1). For a 2-D quad give the corners
// third component 1.
void CalcQuadUVEquations(const C3DVector quad[4], COrientation& m1, COrientation& m2);
// (u, v) of x from the equations above, of two roots the one nearer 0.5; false, uv untouched, when
// an equation has no root.
bool CalcUVFromPointInQuad(const C3DVector& x, const COrientation& m1, const COrientation& m2, C2DVector& uv);
