/*
 * Checks the convex polyhedron code by comparing its answers with slower, simpler computations.
 * Volumes are built from points, a camera or an occluder, then grown, clipped, intersected or
 * asked to classify boxes, spheres and points. ExpectValidConvex rechecks the topology and
 * geometry of a result, while Disjoint, BoxInside and AFaceSeparates give reference answers for
 * boxes. Classifying boxes builds a polyhedron's outlines on first need and stores them in it, so
 * those checks take a non-const polyhedron, and some use copies to leave the original without
 * outlines. Random tests use fixed seeds, and several end by counting how often each kind of
 * result came up, so that they cannot pass on trivial input.
 */
#include "scene/Polyhedron.h"

#include "core/Camera.h"
#include "core/Geometry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace
{

// The test's own check, independent of Update: closed 2-manifold with Euler characteristic 2,
// planar convex faces, every vertex behind every face plane, and the centroid strictly inside.
void ExpectValidConvex(const CPolyhedron& p, float tolerance = 1e-4f)
{
    // The ASSERT macros return from this helper only, so the calling test goes on after a failure
    // here. The first one guards the rest: without faces, the checks below would mean nothing.
    ASSERT_FALSE(p.m_faces.empty());
    size_t liveHalfEdges = 0;
    for (const CPolyHalfEdge& h : p.m_halfEdges)
    {
        // A half-edge without a face is one left over from editing. It has to be ruled out before
        // the Euler count below, which takes two half-edges for one edge.
        ASSERT_NE(h.m_face, POLY_NONE) << "a finished polyhedron holds no dead half-edge";
        ++liveHalfEdges;
    }
    // Vertices minus edges plus faces is 2 for a closed surface without holes. A cube has 8
    // vertices, 24 half-edges and so 12 edges, and 6 faces: 8 - 12 + 6 = 2.
    const int euler = int(p.m_vertices.size()) - int(liveHalfEdges / 2) + int(p.m_faces.size());
    EXPECT_EQ(liveHalfEdges % 2, 0u);
    EXPECT_EQ(euler, 2);
    // Rounding errors grow with the coordinates, so the tolerances below are multiplied by the
    // size of the bounds. The floor of 1 keeps them from shrinking towards zero for small volumes.
    const float scale = std::max(1.0f, p.m_bounds.GetSize().ApproxLength());
    for (size_t f = 0; f < p.m_faces.size(); ++f)
    {
        SCOPED_TRACE(f);
        const CPolyFace& face = p.m_faces[f];
        EXPECT_NEAR(face.m_normal.Length(), 1.0f, 1e-4f);
        // The loop lies in the face's plane and turns the same way at every corner.
        std::vector<C3DVector> corners;
        // Walks the face's loop through m_next until it is back at the start. A damaged chain
        // might never come back, so the walk is stopped once it has collected more corners than
        // there are half-edges at all.
        uint16_t h = face.m_firstHalfEdge;
        do
        {
            corners.push_back(p.m_vertices[p.m_halfEdges[h].m_vertex].m_position);
            h = p.m_halfEdges[h].m_next;
            ASSERT_LE(corners.size(), p.m_halfEdges.size());
        } while (h != face.m_firstHalfEdge);
        ASSERT_GE(corners.size(), 3u);
        for (size_t i = 0; i < corners.size(); ++i)
        {
            EXPECT_NEAR(DistanceToPlane(corners[i], face.m_plane), 0.0f, tolerance * scale);
            const C3DVector& a = corners[i];
            const C3DVector& b = corners[(i + 1) % corners.size()];
            // Three corners in a row, wrapping at the end of the loop. For a face with normal +z
            // and corners a (0, 0), b (0, 1), c (1, 1), the product below is (1, 1, 0) x (0, 1, 0)
            // = (0, 0, 1), along the normal. It is an area, not a length, hence the tolerance
            // times the scale squared. Three corners on one line give zero and pass.
            const C3DVector& c = corners[(i + 2) % corners.size()];
            // Clockwise seen from outside: (c - a) x (b - a) points along the normal.
            EXPECT_GE((c - a).Cross(b - a).Dot(face.m_normal), -tolerance * scale * scale);
        }
        for (const CPolyVertex& v : p.m_vertices)
            EXPECT_LE(DistanceToPlane(v.m_position, face.m_plane), tolerance * scale);
        // No tolerance here: a flat body, or one with a face turned inwards, would have its
        // centroid on or in front of some plane.
        EXPECT_LT(DistanceToPlane(p.m_centroid, face.m_plane), 0.0f);
    }
}

// The corners of a prism of the given number of sides around a tilted axis, radius 4, from 3 behind
// the origin to 2.5 ahead of it.
std::vector<C3DVector> TiltedPrism(const C3DVector& direction, int sides)
{
    const C3DVector axis = direction * (1.0f / direction.Length());
    // The cross product with the z axis gives a first direction across the prism. It is zero for a
    // direction along z, which cannot be normalized, so callers must pass a tilted one.
    C3DVector side = axis.Cross(C3DVector(0, 0, 1));
    side = side * (1.0f / side.Length());
    const C3DVector other = axis.Cross(side);
    std::vector<C3DVector> prism;
    for (int i = 0; i < sides; ++i)
    {
        // Spreads the corners evenly around the axis. Each step adds one point at either end, so
        // 12 sides give 24 points, which the caller turns into a hull.
        const float angle = 6.2831853f * float(i) / float(sides);
        const C3DVector rim = side * (4 * std::cos(angle)) + other * (4 * std::sin(angle));
        prism.push_back(rim - axis * 3.0f);
        prism.push_back(rim + axis * 2.5f);
    }
    return prism;
}

// One of the eight halves-by-halves of a box, as a tree node's children.
CBox Octant(const CBox& box, int child)
{
    // Bits 0, 1 and 2 of the child number pick the upper half along x, y and z: child 5, binary
    // 101, is the upper half in x and z and the lower in y. The maximum is the minimum plus half
    // the size rather than the box's own maximum, so rounding can put it slightly beyond the box.
    // Callers that rely on containment have to check it.
    const C3DVector half = box.GetSize() * 0.5f;
    CBox part;
    for (int axis = 0; axis < 3; ++axis)
    {
        part.m_min[axis] = box.m_min[axis] + ((child >> axis) & 1 ? half[axis] : 0.0f);
        part.m_max[axis] = part.m_min[axis] + half[axis];
    }
    return part;
}

// The bits of the index choose the sign on each axis: corner 0 is the minimum, corner 7 the
// maximum. The first argument is half the side, so the default cube runs from -1 to 1.
std::vector<C3DVector> CubeCorners(float half = 1.0f, const C3DVector& centre = {})
{
    std::vector<C3DVector> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back(centre +
                          C3DVector(i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half));
    return corners;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed build is
// recorded, but the caller still gets the polyhedron and continues.
CPolyhedron Cube(float half = 1.0f, const C3DVector& centre = {})
{
    CPolyhedron cube;
    const std::vector<C3DVector> corners = CubeCorners(half, centre);
    EXPECT_TRUE(cube.SetFromPoints(corners.data(), int(corners.size())));
    return cube;
}

// Six faces of four corners make 24 half-edges, so the counts also show that no face was left
// split into triangles. The bounds can be compared exactly because hull vertices are input points,
// and 1 and -1 have exact float values.
TEST(Polyhedron, CubeFromItsCornersHasSixQuadFaces)
{
    const CPolyhedron cube = Cube();
    ExpectValidConvex(cube);
    EXPECT_EQ(cube.m_faces.size(), 6u);
    EXPECT_EQ(cube.m_vertices.size(), 8u);
    EXPECT_EQ(cube.m_halfEdges.size(), 24u);
    EXPECT_EQ(cube.m_bounds.m_min.x, -1.0f);
    EXPECT_EQ(cube.m_bounds.m_max.z, 1.0f);
    EXPECT_TRUE(cube.ContainsPoint({0.5f, -0.5f, 0.9f}));
    EXPECT_FALSE(cube.ContainsPoint({1.01f, 0, 0}));
}

// Builds hulls from three kinds of points: scattered in a volume, where most end up inside; on a
// sphere, where nearly all are corners; and on a grid, full of coplanar and collinear points. The
// order in which a call's arguments draw from the engine is up to the compiler, so the checks must
// hold for whatever cloud comes out.
TEST(Polyhedron, HullsOfRandomClouds)
{
    std::mt19937 engine(42);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::normal_distribution<float> gauss;
    struct Cloud
    {
        const char* name;
        std::vector<C3DVector> points;
    };
    std::vector<Cloud> clouds(3);
    clouds[0].name = "in a cube";
    clouds[1].name = "on a sphere";
    clouds[2].name = "grid on a cube's surface";
    for (int i = 0; i < 300; ++i)
        clouds[0].points.emplace_back(unit(engine) * 3, unit(engine) * 2, unit(engine) + 5);
    for (int i = 0; i < 200; ++i)
    {
        // Normalizing three normally distributed numbers gives a direction without preference for
        // any axis. Scaling it puts the point on a sphere of radius 10.
        C3DVector v(gauss(engine), gauss(engine), gauss(engine));
        v.Normalize();
        clouds[1].points.push_back(v * 10.0f);
    }
    // Keeps the surface points of a 5 x 5 x 5 grid: 125 less the 27 inner ones, 98 in all.
    for (int x = 0; x <= 4; ++x)
        for (int y = 0; y <= 4; ++y)
            for (int z = 0; z <= 4; ++z)
                if (x == 0 || x == 4 || y == 0 || y == 4 || z == 0 || z == 4)
                    clouds[2].points.emplace_back(float(x), float(y), float(z));
    // In the order they were made, the first 25 points share the plane x = 0. Shuffling mixes the
    // sides, so that hull building meets coplanar points at varying stages.
    std::shuffle(clouds[2].points.begin(), clouds[2].points.end(), engine);

    for (const Cloud& cloud : clouds)
    {
        SCOPED_TRACE(cloud.name);
        CPolyhedron hull;
        ASSERT_TRUE(hull.SetFromPoints(cloud.points.data(), int(cloud.points.size())));
        ExpectValidConvex(hull);
        for (const C3DVector& point : cloud.points)
            EXPECT_LE(hull.GetMaxPlaneDistance(point), 1e-4f);
        // The search compares positions exactly: a hull may only pick from the points it was
        // given, not move or merge them into new ones.
        for (const CPolyVertex& vertex : hull.m_vertices)
            EXPECT_NE(std::find(cloud.points.begin(), cloud.points.end(), vertex.m_position),
                      cloud.points.end());
    }
    CPolyhedron grid;
    grid.SetFromPoints(clouds[2].points.data(), int(clouds[2].points.size()));
    EXPECT_EQ(grid.m_faces.size(), 6u) << "coplanar faces are kept whole";
}

// Point sets without volume must be refused and leave no faces behind. The same polyhedron is
// reused from case to case, so a failed build must not spoil the next one.
TEST(Polyhedron, CoplanarAndDegeneratePointSets)
{
    const C3DVector flat[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 3, 0}, {-1, 5, 0}};
    CPolyhedron p;
    EXPECT_FALSE(p.SetFromPoints(flat, 6));
    EXPECT_TRUE(p.m_faces.empty());
    EXPECT_FALSE(p.SetFromPoints(flat, 3)) << "fewer than four";

    // The third candidate lies on the line through the first two: it must be skipped.
    const C3DVector lineFirst[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The hull's corners are (0, 0, 0), (2, 0, 0), (0, 1, 0) and (0, 0, 1). The point (1, 0, 0)
    // lies on an edge between two of them, so four faces remain.
    ASSERT_TRUE(p.SetFromPoints(lineFirst, 5));
    ExpectValidConvex(p);
    EXPECT_EQ(p.m_faces.size(), 4u);

    const C3DVector collinear[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    EXPECT_FALSE(p.SetFromPoints(collinear, 5));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const C3DVector hostile[] = {{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {nan, nan, nan}};
    // Either answer is accepted for coordinates that are not numbers. What is required is that the
    // call returns, and that a polyhedron reported as built passes the full check. The infinite
    // case below is treated alike.
    if (p.SetFromPoints(hostile, 5))
        ExpectValidConvex(p);
    const float inf = std::numeric_limits<float>::infinity();
    const C3DVector infinite[] = {{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    if (p.SetFromPoints(infinite, 5))
        ExpectValidConvex(p);
}

TEST(Polyhedron, AddingASquaresFourthCornerExtendsTheCoplanarFace)
{
    // A tetrahedron whose bottom face covers three corners of the unit square.
    const C3DVector points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3f, 0.3f, 1}};
    CPolyhedron p;
    ASSERT_TRUE(p.SetFromPoints(points, 4));
    // The new corner lies in the plane of the bottom triangle. That face has to grow to a quad
    // instead of getting a second triangle beside it, which gives one quad and four triangles on
    // five vertices.
    ASSERT_TRUE(p.AddHullPoint({1, 1, 0}));
    ExpectValidConvex(p);
    EXPECT_EQ(p.m_vertices.size(), 5u);
    int quads = 0;
    for (const CPolyFace& face : p.m_faces)
    {
        int corners = 0;
        uint16_t h = face.m_firstHalfEdge;
        do
        {
            ++corners;
            h = p.m_halfEdges[h].m_next;
        } while (h != face.m_firstHalfEdge);
        if (corners == 4)
        {
            ++quads;
            EXPECT_NEAR(face.m_normal.z, -1.0f, 1e-6f);
        }
    }
    EXPECT_EQ(quads, 1);
    EXPECT_EQ(p.m_faces.size(), 5u) << "a square pyramid";

    // Inside or on the hull: false and unchanged.
    const size_t faces = p.m_faces.size();
    // At height 0.2 the pyramid spans 0.06 to 0.86 in x and y, so the first point is inside. The
    // second lies in the bottom face. Neither may change the hull.
    EXPECT_FALSE(p.AddHullPoint({0.4f, 0.4f, 0.2f}));
    EXPECT_FALSE(p.AddHullPoint({0.5f, 0.5f, 0}));
    EXPECT_EQ(p.m_faces.size(), faces);

    test::LogCapture log;
    CPolyhedron empty;
    EXPECT_FALSE(empty.AddHullPoint({1, 2, 3}));
    EXPECT_TRUE(log.Contains("CPolyhedron: Need at least a tetrahedroid in order to expand!\n"));
}

// Declared here because the next test needs it ahead of its definition among the reference checks.
bool BoxInside(const CPolyhedron& p, const CBox& box);

// Outlines are kept from one classification to the next, so a change of shape must discard them.
// The box is outside the first hull and inside the grown one; outlines left from the first would
// still report it as outside.
TEST(Polyhedron, GrowingDropsTheOutlinesOfTheSmallerHull)
{
    // A box just beyond the tetrahedron's edge from (2, 0, 0) to (0, 2, 0): only an outline
    // separates it.
    const C3DVector points[] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
    CPolyhedron p;
    ASSERT_TRUE(p.SetFromPoints(points, 4));
    // The slanted face is x + y + z = 2. The box's lowest sum is 1.008 + 1.008 - 0.092 = 1.924, so
    // that face does not separate it, and its top at 0.008 reaches above the bottom face. Seen
    // along z, though, its lowest x + y is 2.016, beyond the edge's outline at 2.
    const CBox beyondEdge({1.008f, 1.008f, -0.092f}, {1.108f, 1.108f, 0.008f});
    EXPECT_EQ(p.ClassifyBox(beyondEdge, false, nullptr), -1);
    // Makes sure that outlines exist before the hull grows. Without them the test would have
    // nothing stale to detect.
    ASSERT_FALSE(p.m_outlines[0].empty());
    ASSERT_TRUE(p.AddHullPoint({4, 4, -4}));
    ASSERT_TRUE(BoxInside(p, beyondEdge));
    EXPECT_EQ(p.ClassifyBox(beyondEdge, false, nullptr), 1);
}

// Separating-axis reference in double: are the box and the polyhedron disjoint?
bool Disjoint(const CPolyhedron& p, const CBox& box)
{
    // Two convex bodies are apart exactly when their projections on some axis are apart, and for
    // polyhedra a finite list of axes is enough: the face normals of both and the cross products
    // of their edges. A box has only three edge directions, the same as its face normals.
    std::vector<C3DVector> axes;
    for (const CPolyFace& face : p.m_faces)
        axes.push_back(face.m_normal);
    const C3DVector boxAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const C3DVector& axis : boxAxes)
        axes.push_back(axis);
    for (size_t h = 0; h < p.m_halfEdges.size(); ++h)
    {
        const C3DVector edge = p.m_vertices[p.m_halfEdges[p.m_halfEdges[h].m_next].m_vertex].m_position -
                               p.m_vertices[p.m_halfEdges[h].m_vertex].m_position;
        for (const C3DVector& axis : boxAxes)
            axes.push_back(edge.Cross(axis));
    }
    for (const C3DVector& axis : axes)
    {
        const double ax = axis.x, ay = axis.y, az = axis.z;
        // An edge parallel to a box axis gives a cross product near zero. Everything projects to
        // about the same value on it, so it can tell nothing.
        if (ax * ax + ay * ay + az * az < 1e-12)
            continue;
        double pMin = 1e300, pMax = -1e300, bMin = 1e300, bMax = -1e300;
        for (const CPolyVertex& v : p.m_vertices)
        {
            const double d = ax * v.m_position.x + ay * v.m_position.y + az * v.m_position.z;
            pMin = std::min(pMin, d);
            pMax = std::max(pMax, d);
        }
        for (int c = 0; c < 8; ++c)
        {
            const C3DVector corner = box.GetCornerByIndex(c);
            const double d = ax * corner.x + ay * corner.y + az * corner.z;
            bMin = std::min(bMin, d);
            bMax = std::max(bMax, d);
        }
        // A gap has to exceed a tiny margin, so bodies that merely touch do not count as disjoint.
        if (bMin > pMax + 1e-9 || pMin > bMax + 1e-9)
            return true;
    }
    return false;
}

// True when all eight corners are strictly behind every face plane. A corner on a plane gives 0
// and makes it false, which matches the full mode of ClassifyBox; quick mode takes a box touching
// from inside as inside.
bool BoxInside(const CPolyhedron& p, const CBox& box)
{
    for (int c = 0; c < 8; ++c)
        for (const CPolyFace& face : p.m_faces)
        {
            const C3DVector corner = box.GetCornerByIndex(c);
            const double d = double(face.m_plane.m_normal.x) * corner.x +
                             double(face.m_plane.m_normal.y) * corner.y +
                             double(face.m_plane.m_normal.z) * corner.z + face.m_plane.m_d;
            if (d >= 0)
                return false;
        }
    return true;
}

// True when one face alone has the whole box in front of it. The margin leaves out boxes so close
// to a plane that rounding could decide the answer, since the tests demand a result of -1 whenever
// this is true.
bool AFaceSeparates(const CPolyhedron& p, const CBox& box)
{
    for (const CPolyFace& face : p.m_faces)
    {
        bool allOutside = true;
        for (int c = 0; c < 8 && allOutside; ++c)
            allOutside = DistanceToPlane(box.GetCornerByIndex(c), face.m_plane) > 1e-5f;
        if (allOutside)
            return true;
    }
    return false;
}

// States what each answer promises. Outside (-1) must be true, but a disjoint box may still be
// reported as crossing (0), unless a single face separates it. Inside (1) must match the reference
// both ways.
TEST(Polyhedron, ClassifyBoxAgainstASeparatingAxisReference)
{
    std::mt19937 engine(9);
    std::uniform_real_distribution<float> unit(-1, 1), size(0.05f, 1.5f);
    std::normal_distribution<float> gauss;
    int counts[3] = {};
    for (int volume = 0; volume < 20; ++volume)
    {
        std::vector<C3DVector> points;
        for (int i = 0; i < 12; ++i)
        {
            C3DVector v(gauss(engine), gauss(engine), gauss(engine) * 0.5f);
            v.Normalize();
            points.push_back(v * 3.0f);
        }
        CPolyhedron p;
        ASSERT_TRUE(p.SetFromPoints(points.data(), int(points.size())));
        for (int i = 0; i < 400; ++i)
        {
            const C3DVector corner(unit(engine) * 5, unit(engine) * 5, unit(engine) * 4);
            const CBox box(corner, corner + C3DVector(size(engine), size(engine), size(engine)));
            const bool disjoint = Disjoint(p, box);
            const bool inside = BoxInside(p, box);
            const int result = p.ClassifyBox(box, false, nullptr);
            // Shifts the answers -1, 0 and 1 to the indices 0, 1 and 2.
            ++counts[result + 1];
            SCOPED_TRACE(i);
            EXPECT_TRUE(result != -1 || disjoint);
            EXPECT_EQ(result == 1, inside);
            EXPECT_TRUE(!AFaceSeparates(p, box) || result == -1);

            // Quick mode may call more boxes crossing: the one thing required of its -1 is that
            // the box misses the bounds. Comparing its 1 with BoxInside works because random boxes
            // hardly ever touch a face exactly, the case where the two differ.
            const int quick = p.ClassifyBox(box, true, nullptr);
            EXPECT_EQ(quick == 1, inside);
            EXPECT_TRUE(quick != -1 || !box.Overlaps(p.m_bounds));

            // A hint never changes the answer.
            uint8_t hint = uint8_t(i % 7 == 0 ? POLY_NO_HINT : i % p.GetFaceCount());
            // Runs twice on the same hint: first from an arbitrary face or none, then from
            // whatever the first call left there.
            EXPECT_EQ(p.ClassifyBox(box, false, &hint), result);
            EXPECT_EQ(p.ClassifyBox(box, false, &hint), result);
        }
    }
    // Of the 8000 boxes, each answer must come up more than 100 times, or the conditions above
    // would be met without testing much.
    EXPECT_GT(counts[0], 100);
    EXPECT_GT(counts[1], 100);
    EXPECT_GT(counts[2], 100);
}

// Boxes within boxes, down a few halvings as tree nodes are made, and boxes within those: told
// what the enclosing box passed, the answer and the hint are ClassifyBox's, in both modes; many
// boxes near the volume's faces and edges, many of them passing a good share of faces and lines.
TEST(Polyhedron, ClassifyBoxWithinAnswersAsClassifyBox)
{
    std::mt19937 engine(21);
    std::uniform_real_distribution<float> unit(0, 1);
    std::normal_distribution<float> gauss;
    int skipped = 0, compared = 0;
    for (int volume = 0; volume < 12; ++volume)
    {
        std::vector<C3DVector> points;
        for (int i = 0; i < 10; ++i)
        {
            C3DVector v(gauss(engine), gauss(engine), gauss(engine) * 0.6f);
            v.Normalize();
            points.push_back(v * 3.0f);
        }
        CPolyhedron p;
        ASSERT_TRUE(p.SetFromPoints(points.data(), int(points.size())));
        // Pairs of (box, what boxes within it may skip), halving as a tree does.
        std::vector<std::pair<CBox, uint64_t>> open = {{CBox({-4, -4, -4}, {4, 4, 4}), 0}};
        // Works as a stack, so the halving goes depth first. Each entry carries the mask its
        // parent box wrote, as it would be handed down in a tree.
        while (!open.empty())
        {
            const auto [box, passed] = open.back();
            open.pop_back();
            uint64_t inside = 0;
            uint8_t hint = uint8_t(compared % 5 == 0 ? POLY_NO_HINT : compared % p.GetFaceCount());
            uint8_t expectedHint = hint;
            // ClassifyBox starts from a copy of the same hint and knows nothing of the parent. The
            // call below may skip what the mask marks as passed, yet has to return the same answer
            // and leave the same hint.
            const int expected = p.ClassifyBox(box, false, &expectedHint);
            ASSERT_EQ(p.ClassifyBoxWithin(box, false, &hint, passed, &inside), expected);
            ASSERT_EQ(hint, expectedHint);
            ++compared;
            skipped += std::popcount(inside);
            // Boxes inside this one, not along its halves.
            for (int i = 0; i < 4; ++i)
            {
                C3DVector a(unit(engine), unit(engine), unit(engine)), b(unit(engine), unit(engine), unit(engine));
                // Starts as a single point and grows to take in a second, so the two random points
                // need not be in order on any axis.
                const CBox within(box.GetPointAtFractions(a), box.GetPointAtFractions(a));
                CBox grown = within;
                grown.AddPoint(box.GetPointAtFractions(b));
                for (int axis = 0; axis < 3; ++axis)
                {
                    // Rounding may place a point just outside the box it was computed in. The mask
                    // only speaks for boxes within that box, so the result is cut back to its
                    // limits.
                    grown.m_min[axis] = std::max(grown.m_min[axis], box.m_min[axis]);
                    grown.m_max[axis] = std::min(grown.m_max[axis], box.m_max[axis]);
                }
                for (const bool quick : {false, true})
                {
                    uint8_t h1 = POLY_NO_HINT, h2 = POLY_NO_HINT;
                    EXPECT_EQ(p.ClassifyBoxWithin(grown, quick, &h1, inside, nullptr),
                              p.ClassifyBox(grown, quick, &h2));
                    EXPECT_EQ(h1, h2);
                }
            }
            // Only crossing boxes are split. The first box is 8 wide and halves to 4, 2, 1, 0.5
            // and 0.25, which is below the limit, so the descent ends after five halvings.
            if (expected != 0 || box.GetSize().x < 0.3f)
                continue;
            for (int child = 0; child < 8; ++child)
            {
                const CBox part = Octant(box, child);
                // Octant may overshoot the parent by a rounding step. Such a child gets an empty
                // mask and has nothing skipped, because the parent's result does not cover it.
                open.push_back({part, part.m_min.x >= box.m_min.x && part.m_min.y >= box.m_min.y &&
                                              part.m_min.z >= box.m_min.z && part.m_max.x <= box.m_max.x &&
                                              part.m_max.y <= box.m_max.y && part.m_max.z <= box.m_max.z
                                          ? inside
                                          : 0});
            }
        }
    }
    EXPECT_GT(compared, 2000);
    // Requires more than one mask bit per box on average. With masks that stayed empty, both calls
    // would do the same work and agree trivially.
    EXPECT_GT(skipped, compared);
}

// Both ways of classifying one box, from the same hint, mask and mode: answer, hint and mask alike.
void ExpectClassifierAgrees(CPolyBoxClassifier& classifier, CPolyhedron& reference, const CBox& box,
                            uint64_t passed)
{
    // Tries both modes, every kind of starting hint, and a mask asked for or not. A cube's six
    // faces give nine starts, from -2 to 6, so 2 x 9 x 2 = 36 comparisons for one box.
    const int faces = reference.GetFaceCount();
    for (const bool quick : {false, true})
        for (int start = -2; start <= faces; ++start)
            for (const bool bMask : {false, true})
            {
                // -2: no hint; -1: none held; faces: out of range.
                uint8_t hint = uint8_t(start == -1 ? POLY_NO_HINT : start == faces ? 200 : std::max(start, 0));
                uint8_t expectedHint = hint;
                // Both masks start from the same non-zero pattern, so the comparison also shows a
                // case where one way writes the mask and the other leaves it alone.
                uint64_t mask = 0x5A5A5A5A5A5A5A5Aull, expectedMask = mask;
                uint8_t* const hintAt = start == -2 ? nullptr : &hint;
                uint8_t* const expectedHintAt = start == -2 ? nullptr : &expectedHint;
                const int expected = reference.ClassifyBoxWithin(box, quick, expectedHintAt, passed,
                                                                 bMask ? &expectedMask : nullptr);
                ASSERT_EQ(classifier.ClassifyWithin(box, quick, hintAt, passed, bMask ? &mask : nullptr), expected)
                    << "quick " << quick << " hint " << start << " passed " << std::hex << passed;
                ASSERT_EQ(hint, expectedHint);
                ASSERT_EQ(mask, expectedMask);
            }
}

// Boxes that sit awkwardly against the volume: corners on its vertices and faces, flat, tiny, huge,
// infinite and not a number, its bounds themselves, and a tree's halving boxes with what each may
// skip.
std::vector<std::pair<CBox, uint64_t>> AwkwardBoxes(CPolyhedron& p, std::mt19937& engine)
{
    std::uniform_real_distribution<float> unit(0, 1);
    const CBox bounds = p.m_bounds;
    const C3DVector size = bounds.GetSize();
    std::vector<CBox> boxes;
    for (const CPolyVertex& vertex : p.m_vertices)
    {
        const C3DVector v = vertex.m_position;
        const C3DVector step(size.x * unit(engine), size.y * unit(engine), size.z * unit(engine));
        // Each vertex gets a box of no size on it, boxes with a corner on it reaching either way,
        // and boxes around it. Distances of zero to several planes at once are where two ways of
        // comparing most easily part.
        boxes.push_back(CBox(v, v));
        boxes.push_back(CBox(v, v + step));
        boxes.push_back(CBox(v - step, v));
        boxes.push_back(CBox(v - step * 0.25f, v + step * 0.25f));
        boxes.push_back(CBox(v, v + C3DVector(1e-6f, 1e-6f, 1e-6f)));
        CBox flat(v - step, v + step);
        flat.m_max[int(engine() % 3)] = flat.m_min[int(engine() % 3)] = v[int(engine() % 3)];
        boxes.push_back(flat);
    }
    for (int i = 0; i < 150; ++i)
    {
        C3DVector a, b;
        for (int axis = 0; axis < 3; ++axis)
        {
            // The lower corner falls between 0.3 of the size before the bounds and 0.3 past them.
            // Every third box is at most a twentieth of the bounds on each axis, the others up to
            // 0.6.
            a[axis] = bounds.m_min[axis] + size[axis] * (unit(engine) * 1.6f - 0.3f);
            b[axis] = a[axis] + size[axis] * unit(engine) * (i % 3 == 0 ? 0.05f : 0.6f);
        }
        CBox box(a, b);
        if (i % 7 == 0)
            box.m_max[i % 3] = box.m_min[i % 3];
        if (i % 11 == 0)
            box.m_min[i % 3] = bounds.m_max[i % 3]; // on a side of the bounds
        boxes.push_back(box);
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    boxes.push_back(bounds);
    boxes.push_back(CBox(bounds.m_min, bounds.GetCenter()));
    boxes.push_back(CBox(C3DVector(-1e30f, -1e30f, -1e30f), C3DVector(1e30f, 1e30f, 1e30f)));
    boxes.push_back(CBox(C3DVector(-1e30f, -1e30f, bounds.m_min.z), C3DVector(1e30f, 1e30f, bounds.m_min.z)));
    // Infinity times a zero normal component is not a number, and ordered comparisons with that
    // are false. For such boxes the two ways agree only if they treat a false comparison alike, so
    // the answer itself matters less here than its being the same.
    boxes.push_back(CBox(C3DVector(-inf, -inf, -inf), C3DVector(inf, inf, inf)));
    boxes.push_back(CBox(C3DVector(-inf, bounds.m_min.y, bounds.m_min.z), bounds.GetCenter()));
    boxes.push_back(CBox(bounds.GetCenter(), C3DVector(inf, bounds.GetCenter().y, bounds.GetCenter().z)));
    boxes.push_back(CBox(C3DVector(nan, bounds.m_min.y, bounds.m_min.z), bounds.m_max));
    boxes.push_back(CBox(bounds.m_min, C3DVector(bounds.m_max.x, bounds.m_max.y, nan)));
    boxes.push_back(CBox(C3DVector(nan, nan, nan), C3DVector(nan, nan, nan)));
    // Just beyond the middle of each outline line, long along the third axis: across the faces
    // beside the edge, so the line alone separates.
    CPolyhedron lined = p;
    // Built on a copy, so the polyhedron passed in keeps its outlines unbuilt until a box of the
    // comparison first needs them.
    lined.BuildOutlines();
    for (int projection = 0; projection < 3; ++projection)
        for (const COutlineLine& line : lined.m_outlines[projection])
        {
            // Projection 0 looks at x and y with z as the third axis, 1 at y and z, and 2 at z and
            // x.
            const int u = projection, v = (projection + 1) % 3, w = (projection + 2) % 3;
            // The line's normal need not have length 1, so distances are divided by its length.
            const float length = std::sqrt(line.m_nx * line.m_nx + line.m_ny * line.m_ny);
            const float nu = line.m_nx / length, nv = line.m_ny / length;
            // The line's point nearest the bounds' centre, then outwards.
            const C3DVector centre = bounds.GetCenter();
            const float at = line.m_nx * centre[u] + line.m_ny * centre[v] + line.m_k;
            const float reach = std::max(size[u], size[v]) * 1e-3f;
            // Goes from the centre to the nearest point of the line, then two reaches further out.
            // With normal (2, 0), k = -2 and the centre at 0, the value there is -2 and the length
            // 2, so the point is 1 + 2 reaches, and the box spans 1 + 1 to 1 + 3 reaches. For
            // slanted lines too the box stays beyond, as its corner comes back by at most 1.42
            // reaches.
            const float pu = centre[u] - nu * at / length + nu * reach * 2;
            const float pv = centre[v] - nv * at / length + nv * reach * 2;
            CBox box;
            box.m_min[u] = pu - reach;
            box.m_max[u] = pu + reach;
            box.m_min[v] = pv - reach;
            box.m_max[v] = pv + reach;
            // Extends the box by the full size of the bounds at both ends, three sizes in all, so
            // that it passes right along the volume.
            box.m_min[w] = bounds.m_min[w] - size[w];
            box.m_max[w] = bounds.m_max[w] + size[w];
            boxes.push_back(box);
        }
    std::vector<std::pair<CBox, uint64_t>> out;
    for (const CBox& box : boxes)
        out.push_back({box, 0});
    // Halving a cube around the volume: node borders, and the masks a tree hands down.
    CPolyhedron scratch = p;
    // This is half the width of the starting cube, which is therefore 1.2 times the volume's
    // largest extent and has the volume well inside it.
    const float side = std::max({size.x, size.y, size.z}) * 0.6f;
    std::vector<std::pair<CBox, uint64_t>> open = {
        {CBox(bounds.GetCenter() - C3DVector(side, side, side), bounds.GetCenter() + C3DVector(side, side, side)), 0}};
    // The limit counts the boxes added before as well, and it bounds the running time, since each
    // box is compared many times over.
    while (!open.empty() && out.size() < 1500)
    {
        const auto [box, passed] = open.back();
        open.pop_back();
        out.push_back({box, passed});
        uint64_t inside = 0;
        if (scratch.ClassifyBoxWithin(box, false, nullptr, passed, &inside) != 0 || box.GetSize().x < side / 20)
            continue;
        // Children take the parent's mask without the containment check used in the test above.
        // Here both ways get the same mask and only have to agree with each other, so it need not
        // be true of the child.
        for (int child = 0; child < 8; ++child)
            open.push_back({Octant(box, child), inside});
    }
    return out;
}

// The classifier is prepared from one polyhedron and compared with ClassifyBoxWithin on a second
// one built from the same points. The volumes are chosen to reach different paths: few or many
// faces, short or long outlines, and more lines than the masks have bits for.
TEST(Polyhedron, TheBoxClassifierAnswersAsClassifyBoxWithin)
{
    std::mt19937 engine(77);
    std::normal_distribution<float> gauss;
    // A cube (planes along the axes, exact touches), a camera's view, a pyramid whose outline along z
    // has more lines than the vectors hold, and a rounder hull of several face groups.
    std::vector<std::vector<C3DVector>> volumes = {CubeCorners(1.0f, C3DVector(3, -2, 0.5f))};
    {
        // The right vector is perpendicular to the forward one, as 1 x 0.8 - 0.8 x 1 = 0, so the
        // eight corners form a regular view. Its ends at distances 1 and 700 bring very small and
        // very large faces together.
        const C3DVector eye(60, 80, 20);
        const C3DVector forward = C3DVector(1, 0.8f, -0.05f) * (1.0f / C3DVector(1, 0.8f, -0.05f).Length());
        const C3DVector right = C3DVector(0.8f, -1, 0) * (1.0f / C3DVector(0.8f, -1, 0).Length());
        const C3DVector up = right.Cross(forward);
        std::vector<C3DVector> points;
        for (const float distance : {1.0f, 700.0f})
            for (const float u : {-1.0f, 1.0f})
                for (const float v : {-1.0f, 1.0f})
                    points.push_back(eye + forward * distance + right * (u * distance) + up * (v * distance * 0.577f));
        volumes.push_back(points);
    }
    {
        // The base has 17 corners and the tip lies above its inside, so the outline seen along z
        // has 17 lines, one more than the 16 that the count of long outlines below allows.
        std::vector<C3DVector> pyramid = {C3DVector(0.5f, -0.25f, 6)};
        for (int i = 0; i < 17; ++i)
        {
            const float angle = 6.2831853f * float(i) / 17.0f;
            pyramid.push_back(C3DVector(5 * std::cos(angle), 5 * std::sin(angle), -2));
        }
        volumes.push_back(pyramid);
    }
    // Tilted, so every projection's outline takes most of its corners: more lines than masks.
    volumes.push_back(TiltedPrism(C3DVector(1, 0.9f, 1.1f), 12));
    // Outlines short enough for the vectors, yet more lines in all than the masks hold.
    volumes.push_back(TiltedPrism(C3DVector(1, 0.8f, 1.2f), 7));
    {
        std::vector<C3DVector> round;
        for (int i = 0; i < 14; ++i)
        {
            C3DVector v(gauss(engine), gauss(engine), gauss(engine) * 0.7f);
            v.Normalize();
            round.push_back(v * 4.0f);
        }
        volumes.push_back(round);
    }
    int groupsOfFaces = 0, longOutlines = 0, unmaskedLines = 0, unmaskedVectorLines = 0;
    for (size_t i = 0; i < volumes.size(); ++i)
    {
        SCOPED_TRACE(::testing::Message() << "volume " << i);
        // Both fresh: the outlines are built when a box first reaches them, by either way.
        CPolyhedron subject, reference;
        // Two separate polyhedra, so that outlines built by one way cannot serve the other.
        ASSERT_TRUE(subject.SetFromPoints(volumes[i].data(), int(volumes[i].size())));
        ASSERT_TRUE(reference.SetFromPoints(volumes[i].data(), int(volumes[i].size())));
        ASSERT_LE(subject.GetFaceCount(), int(POLY_PASSED_FACES));
        CPolyBoxClassifier classifier;
        ASSERT_TRUE(classifier.Prepare(subject));
        groupsOfFaces += subject.GetFaceCount() > 8;
        const std::vector<std::pair<CBox, uint64_t>> boxes = AwkwardBoxes(reference, engine);
        for (size_t b = 0; b < boxes.size(); ++b)
        {
            const auto& [box, passed] = boxes[b];
            SCOPED_TRACE(::testing::Message() << "box " << b);
            // The helper's ASSERTs end only the helper. This wrapper ends the test too, instead of
            // repeating a failure for every remaining box.
            ASSERT_NO_FATAL_FAILURE(ExpectClassifierAgrees(classifier, reference, box, passed));
            // Every line with a bit passed, no face: only lines past the masks are left to separate.
            ASSERT_NO_FATAL_FAILURE(
                ExpectClassifierAgrees(classifier, reference, box, ~uint64_t(0) << POLY_PASSED_FACES));
            if (b % 8 == 0)
            {
                // Random masks claim passes that may not be true of the box. The answers may then
                // be wrong, but they must be wrong in the same way.
                const uint64_t any = (uint64_t(engine()) << 32) | engine();
                ASSERT_NO_FATAL_FAILURE(ExpectClassifierAgrees(classifier, reference, box, any));
                ASSERT_NO_FATAL_FAILURE(ExpectClassifierAgrees(classifier, reference, box, ~uint64_t(0)));
            }
        }
        size_t lines = 0;
        bool bLong = false;
        for (int projection = 0; projection < 3; ++projection)
        {
            // By now some box has reached the outlines, so both polyhedra must have built them,
            // and with the same number of lines.
            lines += reference.m_outlines[projection].size();
            ASSERT_FALSE(reference.m_outlines[projection].empty());
            EXPECT_EQ(subject.m_outlines[projection].size(), reference.m_outlines[projection].size());
            bLong |= reference.m_outlines[projection].size() > 16;
        }
        longOutlines += bLong;
        unmaskedLines += lines > POLY_PASSED_LINES;
        unmaskedVectorLines += !bLong && lines > POLY_PASSED_LINES;
    }
    // Guards the choice of volumes: if a change in hull building or in the limits left one of
    // these paths without a volume, the comparisons would still pass but no longer cover it.
    EXPECT_GE(groupsOfFaces, 2);
    EXPECT_GE(longOutlines, 1);
    EXPECT_GE(unmaskedLines, 1);
    EXPECT_GE(unmaskedVectorLines, 1);

    // Beyond what the masks hold, and without faces: the polyhedron classifies itself.
    std::vector<C3DVector> many;
    // A hull of n points with only triangles has 2n - 4 faces, so 40 points on a sphere give about
    // 76.
    for (int i = 0; i < 40; ++i)
    {
        C3DVector v(gauss(engine), gauss(engine), gauss(engine));
        v.Normalize();
        many.push_back(v);
    }
    CPolyhedron large, empty;
    ASSERT_TRUE(large.SetFromPoints(many.data(), int(many.size())));
    ASSERT_GT(large.GetFaceCount(), int(POLY_PASSED_FACES));
    CPolyBoxClassifier classifier;
    // Prepare reports that it cannot serve such a polyhedron, and the caller has to use the
    // polyhedron's own methods.
    EXPECT_FALSE(classifier.Prepare(large));
    EXPECT_FALSE(classifier.Prepare(empty));
}

TEST(Polyhedron, ClassifyBoxCases)
{
    CPolyhedron cube = Cube();
    // Touching a face from inside: crossing, but inside in quick mode.
    const CBox touching({0, 0, 0}, {1, 0.5f, 0.5f});
    EXPECT_EQ(cube.ClassifyBox(touching, false, nullptr), 0);
    EXPECT_EQ(cube.ClassifyBox(touching, true, nullptr), 1);
    // Containing the whole bounds.
    EXPECT_EQ(cube.ClassifyBox(CBox({-5, -5, -5}, {5, 5, 5}), false, nullptr), 0);

    // Beyond an edge of a tetrahedron: no face plane separates, an outline does.
    const C3DVector points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    CPolyhedron tetra;
    ASSERT_TRUE(tetra.SetFromPoints(points, 4));
    // The lowest x + y + z is 0.6 + 0.6 - 0.2 = 1, on the slanted face and not beyond it, and the
    // top at 0.1 is above the bottom face. Seen along z, the lowest x + y is 1.2, past the edge at
    // 1.
    const CBox beyondEdge({0.6f, 0.6f, -0.2f}, {0.7f, 0.7f, 0.1f});
    ASSERT_FALSE(AFaceSeparates(tetra, beyondEdge));
    EXPECT_EQ(tetra.ClassifyBox(beyondEdge, false, nullptr), -1);

    // Hints: a separating face is remembered; one at or above the face count is ignored and left.
    uint8_t hint = POLY_NO_HINT;
    const CBox outside({0.6f, 0.6f, 0.6f}, {0.9f, 0.9f, 0.9f});
    EXPECT_EQ(tetra.ClassifyBox(outside, false, &hint), -1);
    ASSERT_LT(hint, tetra.GetFaceCount());
    // m_innerCorner picks the box corner that lies furthest behind the face. When even this one is
    // in front of the plane, the whole box is, so a remembered face can be tested with a single
    // corner.
    EXPECT_GT(DistanceToPlane(outside.GetCornerByIndex(tetra.m_faces[hint].m_innerCorner),
                              tetra.m_faces[hint].m_plane),
              0.0f);
    EXPECT_EQ(tetra.ClassifyBox(outside, false, &hint), -1);
    uint8_t beyond = 200;
    EXPECT_EQ(cube.ClassifyBox(CBox({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}), false, &beyond), 1);
    EXPECT_EQ(beyond, 200);
    // A hint that separates nothing is emptied.
    uint8_t stale = 0;
    EXPECT_EQ(cube.ClassifyBox(CBox({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}), false, &stale), 1);
    EXPECT_EQ(stale, POLY_NO_HINT);

    EXPECT_EQ(cube.GetCrossedFaceMask(CBox({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f})), 0u);
    EXPECT_EQ(cube.GetCrossedFaceMask(touching), 0u) << "touching from inside crosses nothing";
    // The box runs from 0.5 to 1.5 in x and stays within the cube in y and z, so it crosses one
    // face only. Bits stand for face indices, and the position of the lone bit leads back to the
    // face.
    const uint32_t crossed = cube.GetCrossedFaceMask(CBox({0.5f, 0, 0}, {1.5f, 0.5f, 0.5f}));
    ASSERT_EQ(std::popcount(crossed), 1);
    EXPECT_EQ(cube.m_faces[std::countr_zero(crossed)].m_normal.x, 1.0f);

    CPolyhedron empty;
    // Without faces there is no plane to be in front of, so points and spheres count as inside and
    // the largest plane distance keeps its lowest start value. Boxes are the exception: they are
    // reported as crossing, not inside.
    EXPECT_EQ(empty.ClassifyBox(touching, false, nullptr), 0);
    EXPECT_TRUE(empty.ContainsPoint({100, 0, 0}));
    EXPECT_EQ(empty.ClassifySphere({100, 0, 0}, 1), 1);
    EXPECT_EQ(empty.GetMaxPlaneDistance({0, 0, 0}), -FLT_MAX);
}

TEST(Polyhedron, OutlinesOfManyVerticesLogAndStillWork)
{
    // Points on a circle, alternating between top and bottom, so that all 40 are corners of the
    // hull.
    std::vector<C3DVector> points;
    for (int i = 0; i < 40; ++i)
    {
        const float a = float(i) * 6.2831853f / 40;
        points.emplace_back(std::cos(a), std::sin(a), i % 2 ? 1.0f : -1.0f);
    }
    CPolyhedron p;
    ASSERT_TRUE(p.SetFromPoints(points.data(), int(points.size())));
    // Outlines are built by the first classification and the message comes with it, so the capture
    // has to start before that call. The answer must still be right: the box's near edge is 0.71
    // from the axis, inside the circle, and its far edge outside.
    test::LogCapture log;
    EXPECT_EQ(p.ClassifyBox(CBox({0.5f, 0.5f, -0.5f}, {1.5f, 1.5f, 0.5f}), false, nullptr), 0);
    EXPECT_TRUE(log.Contains("CPolyhedron: Bad Number of Vertices - 40\n"));
}

TEST(Polyhedron, SpheresAndClosestPoints)
{
    const CPolyhedron cube = Cube();
    EXPECT_EQ(cube.ClassifySphere({0, 0, 0}, 0.5f), 1);
    // The sphere reaches from 0.3 to 1.3 in x, across the face at 1. The next one starts at 1.5
    // and is clear of it.
    EXPECT_EQ(cube.ClassifySphere({0.8f, 0, 0}, 0.5f), 0);
    EXPECT_EQ(cube.ClassifySphere({2, 0, 0}, 0.5f), -1);
    // The second argument is a margin that vertices must keep from the faces: 2 - 1 = 1 is enough
    // for 0.5, while 1.2 - 1 = 0.2 is not.
    EXPECT_TRUE(Cube(2).ContainsVerticesOf(cube, 0.5f));
    EXPECT_FALSE(Cube(1.2f).ContainsVerticesOf(cube, 0.5f));

    std::mt19937 engine(5);
    std::uniform_real_distribution<float> unit(-4, 4);
    for (int i = 0; i < 300; ++i)
    {
        const C3DVector p(unit(engine), unit(engine), unit(engine));
        // Skips points inside the cube or barely outside. Inside, GetClosestPoint returns the
        // origin, which clamping does not.
        if (cube.GetMaxPlaneDistance(p) <= 0.01f)
            continue;
        // Brute force for the box [-1, 1]^3.
        const C3DVector clamped(std::clamp(p.x, -1.0f, 1.0f), std::clamp(p.y, -1.0f, 1.0f),
                                std::clamp(p.z, -1.0f, 1.0f));
        const C3DVector closest = cube.GetClosestPoint(p);
        EXPECT_NEAR(closest.x, clamped.x, 1e-4f) << i;
        EXPECT_NEAR(closest.y, clamped.y, 1e-4f) << i;
        EXPECT_NEAR(closest.z, clamped.z, 1e-4f) << i;
        EXPECT_NEAR(cube.GetDistance(p), (clamped - p).Length(), 1e-4f);
    }
    // Behind every face: (0, 0, 0).
    const C3DVector inside = Cube(1, {5, 5, 5}).GetClosestPoint({5.2f, 5, 5});
    // The cube is centred away from the origin, so returning the origin can be told from returning
    // the point itself, whose x is 5.2.
    EXPECT_EQ(inside.x, 0.0f);
}

TEST(Polyhedron, CameraVolumesThroughTheCameraHooks)
{
    // BuildFrustum works through the hooks registered here, so this has to come before the first
    // build.
    RegisterSceneFrustumHooks();
    CCamera camera;
    // A right angle of view makes the half width equal to the distance ahead. With the eye at x =
    // 5, the point (12, 3) is 7 ahead and 3 aside, inside; (8, 4) is 3 ahead and 4 aside, outside.
    camera.SetFieldOfView(1.5707964f);
    camera.SetNear(1);
    camera.SetFar(10);
    camera.SetXForm(CXForm(C3DVector(5, 0, 2)));

    ASSERT_TRUE(camera.BuildFrustum(false));
    CPolyhedron* pyramid = camera.GetFrustum();
    ASSERT_NE(pyramid, nullptr);
    ExpectValidConvex(*pyramid);
    // The pyramid runs to the eye itself and has no near face: four sides and the far one. The
    // other form cuts off the near part and has six faces.
    EXPECT_EQ(pyramid->m_faces.size(), 5u);
    EXPECT_TRUE(pyramid->ContainsPoint({5.5f, 0, 2})) << "nearer than the near distance";
    EXPECT_TRUE(pyramid->ContainsPoint({12, 3, 2}));
    EXPECT_FALSE(pyramid->ContainsPoint({16, 0, 2})) << "past the far plane";
    EXPECT_FALSE(pyramid->ContainsPoint({8, 4, 2})) << "beside";
    EXPECT_FALSE(pyramid->ContainsPoint({4, 0, 2})) << "behind the eye";

    ASSERT_TRUE(camera.BuildFrustum(true));
    CPolyhedron* box = camera.GetFrustum();
    ExpectValidConvex(*box);
    EXPECT_EQ(box->m_faces.size(), 6u);
    EXPECT_FALSE(box->ContainsPoint({5.5f, 0, 2}));
    EXPECT_TRUE(box->ContainsPoint({12, 3, 2}));
    // Face order: top, right, bottom, left, near, far.
    EXPECT_GT(box->m_faces[0].m_normal.z, 0.5f);
    EXPECT_LT(box->m_faces[1].m_normal.y, -0.5f);
    EXPECT_LT(box->m_faces[2].m_normal.z, -0.5f);
    EXPECT_GT(box->m_faces[3].m_normal.y, 0.5f);
    EXPECT_FLOAT_EQ(box->m_faces[4].m_normal.x, -1.0f);
    EXPECT_FLOAT_EQ(box->m_faces[5].m_normal.x, 1.0f);

    // A mirrored camera: the left axis flipped.
    CXForm mirrored(C3DVector(5, 0, 2));
    // Flipping one axis turns a right-handed frame into a left-handed one. Loops laid out by the
    // camera's axes would then run the wrong way round, which ExpectValidConvex would show as
    // inward faces.
    mirrored.m_orientation.m_rows[1] = C3DVector(0, -1, 0);
    camera.SetXForm(mirrored);
    for (bool boxForm : {false, true})
    {
        SCOPED_TRACE(boxForm);
        ASSERT_TRUE(camera.BuildFrustum(boxForm));
        ExpectValidConvex(*camera.GetFrustum());
        EXPECT_TRUE(camera.GetFrustum()->ContainsPoint({12, 3, 2}));
        EXPECT_FALSE(camera.GetFrustum()->ContainsPoint({8, 4, 2}));
    }
    EXPECT_GT(camera.GetFrustum()->m_faces[1].m_normal.y, 0.5f) << "right still faces the camera's -Y";

    // Orthographic: always the box, with the exact axes.
    camera.SetXForm(CXForm(C3DVector(0, 0, 0)));
    camera.EnableOrthographic();
    // Width 4 allows y from -2 to 2, and an aspect of 2 halves that to -1 to 1 in z. The pyramid
    // is asked for, but parallel sides do not meet in an eye point, so six faces come back.
    camera.SetOrthographicWidth(4);
    camera.SetAspect(2);
    ASSERT_TRUE(camera.BuildFrustum(false));
    CPolyhedron* ortho = camera.GetFrustum();
    ExpectValidConvex(*ortho);
    EXPECT_EQ(ortho->m_faces.size(), 6u);
    EXPECT_EQ(ortho->m_faces[0].m_normal.z, 1.0f);
    EXPECT_TRUE(ortho->ContainsPoint({5, 1.9f, 0.9f}));
    EXPECT_FALSE(ortho->ContainsPoint({5, 2.1f, 0}));

    // The wide frustum has twice the extent.
    camera.DisableOrthographic();
    // At 5 ahead the normal frustum reaches 5 to the side and the wide one 10, so a point 9 aside
    // is in the wide one alone.
    CPolyhedron* wide = camera.GetWideFrustum();
    ASSERT_NE(wide, nullptr);
    ExpectValidConvex(*wide);
    EXPECT_TRUE(wide->ContainsPoint({5, 9, 0}));
    ASSERT_TRUE(camera.BuildFrustum(false));
    EXPECT_FALSE(camera.GetFrustum()->ContainsPoint({5, 9, 0}));
}

TEST(Polyhedron, OcclusionBehindACube)
{
    const CPolyhedron cube = Cube(1, {10, 0, 0});
    CCamera camera;
    camera.SetFar(100);
    camera.SetXForm(CXForm(C3DVector(0, 0, 0)));
    CPolyhedron hidden;
    // The volume is what the cube hides from the eye. The front face is 9 away with a half width
    // of 1, so at x = 20 the shadow is about 2.2 wide to each side: a point 5 aside is visible.
    ASSERT_TRUE(hidden.BuildOcclusionVolume(camera, cube));
    ExpectValidConvex(hidden);
    EXPECT_TRUE(hidden.ContainsPoint({20, 0, 0})) << "behind";
    EXPECT_TRUE(hidden.ContainsPoint({30, 1.5f, 1.5f})) << "behind, in the widening shadow";
    EXPECT_FALSE(hidden.ContainsPoint({20, 5, 0})) << "beside";
    EXPECT_FALSE(hidden.ContainsPoint({5, 0, 0})) << "in front";
    EXPECT_LE(hidden.m_bounds.m_max.x, 5000.0f + 1.0f) << "the far cap is capped";

    // From a diagonal: three faces face the eye.
    camera.SetXForm(CXForm(C3DVector(0, 5, 5)));
    ASSERT_TRUE(hidden.BuildOcclusionVolume(camera, cube));
    ExpectValidConvex(hidden);
    EXPECT_TRUE(
        hidden.ContainsPoint(C3DVector(10, 0, 0) + (C3DVector(10, 0, 0) - C3DVector(0, 5, 5)) * 0.5f));

    test::LogCapture log;
    // The eye is 0.05 in front of the face at x = 9, too close for a usable volume. The polyhedron
    // still holds the previous result, so the test also shows that a refusal empties it.
    camera.SetXForm(CXForm(C3DVector(8.95f, 0, 0)));
    EXPECT_FALSE(hidden.BuildOcclusionVolume(camera, cube));
    EXPECT_TRUE(hidden.m_faces.empty());
    EXPECT_TRUE(log.Contains("CPolyhyedron: Disabling Occluder - Camera is Too Close!\n"));

    CPolyhedron none;
    EXPECT_FALSE(hidden.BuildOcclusionVolume(camera, none));
}

// Follows m_next round the face and has no limit of its own, so the loop must be closed. Call it
// on a polyhedron that has passed ExpectValidConvex.
int LoopLength(const CPolyhedron& p, int face)
{
    int n = 0;
    uint16_t h = p.m_faces[face].m_firstHalfEdge;
    do
    {
        ++n;
        h = p.m_halfEdges[h].m_next;
    } while (h != p.m_faces[face].m_firstHalfEdge);
    return n;
}

TEST(Polyhedron, ClipCases)
{
    const float tolerance = 1e-5f;
    CPolyhedron cube = Cube();
    CPlane plane;
    // Clipping removes what is in front of the plane and keeps what is behind. The cube loses the
    // part past x = 0.25 and keeps its number of faces, because the cut replaces the old face at x
    // = 1.
    plane.SetFromPointNormal({0.25f, 0, 0}, {1, 0, 0});
    ASSERT_TRUE(cube.ClipByPlane(plane, tolerance));
    ExpectValidConvex(cube);
    EXPECT_EQ(cube.m_faces.size(), 6u);
    EXPECT_EQ(cube.m_vertices.size(), 8u);
    EXPECT_FLOAT_EQ(cube.m_bounds.m_max.x, 0.25f);
    EXPECT_EQ(cube.m_faces.back().m_normal.x, 1.0f) << "the cut face has the plane's normal";

    // Touching only at a vertex or along an edge, the body behind: unchanged.
    for (const C3DVector& normal : {C3DVector(1, 1, 1), C3DVector(1, 1, 0)})
    {
        CPolyhedron p = Cube();
        C3DVector n = normal;
        n.Normalize();
        // The corner or edge lies on the plane within the tolerance and nothing is in front. No
        // face of no area may be added there, so the counts stay as they were.
        ASSERT_TRUE(p.ClipByPointNormal({1, 1, 1}, n, tolerance));
        EXPECT_EQ(p.m_faces.size(), 6u);
        EXPECT_EQ(p.m_vertices.size(), 8u);
    }
    // A plane through a whole face.
    CPolyhedron p = Cube();
    ASSERT_TRUE(p.ClipByPointNormal({1, 0, 0}, {1, 0, 0}, tolerance));
    EXPECT_EQ(p.m_faces.size(), 6u);
    // The same plane turned round has the whole cube in front of it or on it. Only a flat face
    // would remain, which is not a volume, so the result is false and empty.
    EXPECT_FALSE(p.ClipByPointNormal({1, 0, 0}, {-1, 0, 0}, tolerance));
    EXPECT_TRUE(p.m_faces.empty());

    // Cutting a corner off: a triangle appears.
    p = Cube();
    C3DVector n(1, 1, 1);
    n.Normalize();
    // The plane is x + y + z = 2.5. The corner (1, 1, 1) has the sum 3 and is cut off; its
    // neighbours have 1 and stay. Three edges are cut, and the new triangle is the last face,
    // index 6.
    ASSERT_TRUE(p.ClipByPointNormal({0.5f, 1, 1}, n, tolerance));
    ExpectValidConvex(p);
    EXPECT_EQ(p.m_faces.size(), 7u);
    EXPECT_EQ(LoopLength(p, 6), 3);

    // Through a vertex and across: the cut passes an existing vertex.
    p = Cube();
    C3DVector diagonal(1, 1, 0);
    diagonal.Normalize();
    // The plane x + y = 0 contains two upright edges of the cube. Their vertices must be reused
    // for the cut instead of being doubled, leaving two triangles and three quads.
    ASSERT_TRUE(p.ClipByPointNormal({0, 0, 0}, diagonal, tolerance));
    ExpectValidConvex(p);
    EXPECT_EQ(p.m_faces.size(), 5u) << "a triangular prism";

    // Disjoint intersection.
    CPolyhedron result;
    EXPECT_FALSE(result.SetIntersection(Cube(), Cube(1, {5, 0, 0})));
    EXPECT_TRUE(result.m_faces.empty());
}

TEST(Polyhedron, RandomClipsKeepTheRightVertices)
{
    std::mt19937 engine(77);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::normal_distribution<float> gauss;
    int cuts = 0;
    for (int i = 0; i < 200; ++i)
    {
        std::vector<C3DVector> points;
        for (int k = 0; k < 15; ++k)
            points.emplace_back(unit(engine) * 2, unit(engine), unit(engine));
        CPolyhedron p;
        ASSERT_TRUE(p.SetFromPoints(points.data(), int(points.size())));
        // The copy keeps the shape before the cut, from which the expected vertices are worked
        // out.
        CPolyhedron before = p;
        C3DVector normal(gauss(engine), gauss(engine), gauss(engine));
        normal.Normalize();
        CPlane plane;
        plane.SetFromPointNormal(C3DVector(unit(engine), unit(engine), unit(engine)) * 0.5f, normal);
        SCOPED_TRACE(i);
        const bool kept = p.ClipByPlane(plane, 1e-6f);
        // Expected vertices: the kept ones and one crossing per edge that crosses.
        std::vector<C3DVector> expected;
        for (const CPolyVertex& v : before.m_vertices)
            if (DistanceToPlane(v.m_position, plane) <= 0.0f)
                expected.push_back(v.m_position);
        for (size_t h = 0; h < before.m_halfEdges.size(); ++h)
        {
            const CPolyHalfEdge& e = before.m_halfEdges[h];
            // Each edge is stored as two half-edges. Skipping the one with the higher index counts
            // its crossing once.
            if (e.m_twin < h)
                continue;
            const C3DVector a = before.m_vertices[e.m_vertex].m_position;
            const C3DVector b = before.m_vertices[before.m_halfEdges[e.m_next].m_vertex].m_position;
            // The signed distances at the two ends give the crossing. With -1 and 3 the fraction
            // is -1 / (-1 - 3) = 0.25, a quarter of the way from a.
            const float sa = DistanceToPlane(a, plane), sb = DistanceToPlane(b, plane);
            if ((sa < 0 && sb > 0) || (sa > 0 && sb < 0))
                expected.push_back(a + (b - a) * (sa / (sa - sb)));
        }
        if (!kept)
        {
            EXPECT_TRUE(p.m_faces.empty());
            // A clip may be refused only when too little is left: a solid needs at least four
            // vertices.
            EXPECT_LE(expected.size(), 3u) << "only a sliver or nothing could be left";
            continue;
        }
        ++cuts;
        ExpectValidConvex(p);
        // Equal counts together with the search below show that no expected vertex is missing or
        // doubled, apart from ones closer together than the search distance.
        EXPECT_EQ(p.m_vertices.size(), expected.size());
        for (const CPolyVertex& v : p.m_vertices)
        {
            bool found = false;
            for (const C3DVector& e : expected)
                found = found || (v.m_position - e).Length() < 1e-5f;
            EXPECT_TRUE(found);
        }
    }
    EXPECT_GT(cuts, 100);
}

TEST(Polyhedron, IntersectionsAndAliasing)
{
    std::mt19937 engine(3);
    std::uniform_real_distribution<float> unit(-2, 2);
    const CPolyhedron a = Cube(1);
    const C3DVector tetra[] = {{0, 0, -1.5f}, {2, 0, 0.5f}, {-1, 1.7f, 0.5f}, {-1, -1.7f, 0.5f}};
    CPolyhedron b;
    ASSERT_TRUE(b.SetFromPoints(tetra, 4));
    CPolyhedron both;
    ASSERT_TRUE(both.SetIntersection(a, b));
    ExpectValidConvex(both);
    for (int i = 0; i < 2000; ++i)
    {
        const C3DVector p(unit(engine), unit(engine), unit(engine));
        // Close to a surface, rounding can put a point on either side, so only points at a clear
        // distance from both are compared.
        if (std::fabs(a.GetMaxPlaneDistance(p)) < 1e-3f || std::fabs(b.GetMaxPlaneDistance(p)) < 1e-3f)
            continue;
        EXPECT_EQ(both.ContainsPoint(p), a.ContainsPoint(p) && b.ContainsPoint(p)) << i;
    }

    // Self-assignment and aliased operands.
    CPolyhedron self = Cube();
    self = *&self;
    EXPECT_EQ(self.m_faces.size(), 6u);
    // The result is also both operands, so it must not be cleared or overwritten while they are
    // still being read. Below, it is the second operand only.
    ASSERT_TRUE(self.SetIntersection(self, self));
    EXPECT_EQ(self.m_faces.size(), 6u);
    CPolyhedron c = Cube(1, {1, 0, 0});
    ASSERT_TRUE(c.SetIntersection(a, c));
    ExpectValidConvex(c);
    // The second cube runs from 0 to 2 in x and the first from -1 to 1, so 0 to 1 is common to
    // both.
    EXPECT_FLOAT_EQ(c.m_bounds.m_min.x, 0.0f);
    EXPECT_FLOAT_EQ(c.m_bounds.m_max.x, 1.0f);
}

// ClipPolygonByPlanes appends new points to the caller's list and returns the clipped loop as
// indices into it. The original points stay in place, so indices below the old size are old
// corners.
TEST(Polyhedron, PolygonClipping)
{
    // One corner exactly on the plane, the others behind: that corner twice, appended as crossings.
    std::vector<C3DVector> triangle{{0, 0, 0}, {-1, 1, 0}, {-1, -1, 0}};
    std::vector<CPlane> planes(1);
    planes[0].SetFromPointNormal({0, 0, 0}, {1, 0, 0});
    const std::vector<int32_t> indices = ClipPolygonByPlanes(triangle, planes);
    // The loop holds the two corners behind the plane, 1 and 2, and two new points at 3 and 4,
    // both at the position of corner 0.
    ASSERT_EQ(indices.size(), 4u);
    EXPECT_EQ(triangle.size(), 5u);
    int cornerCopies = 0;
    for (int32_t i : indices)
        cornerCopies += i >= 3 && triangle[i] == C3DVector(0, 0, 0);
    EXPECT_EQ(cornerCopies, 2);

    std::vector<C3DVector> front{{1, 0, 0}, {2, 1, 0}, {2, -1, 0}};
    EXPECT_TRUE(ClipPolygonByPlanes(front, planes).empty());
    // Lying in the plane: clipped away.
    std::vector<C3DVector> inPlane{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_TRUE(ClipPolygonByPlanes(inPlane, planes).empty());

    // A plane and its negation split the area.
    const auto area = [](const std::vector<C3DVector>& points, const std::vector<int32_t>& list)
    {
        // Sums the cross products of a fan of triangles from the first point; half the length is
        // the area. Points that coincide add nothing, and an empty loop gives 0.
        C3DVector sum;
        for (size_t i = 1; i + 1 < list.size(); ++i)
            sum += (points[list[i]] - points[list[0]]).Cross(points[list[i + 1]] - points[list[0]]);
        return sum.Length() * 0.5f;
    };
    std::vector<C3DVector> square{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    CPlane cut;
    C3DVector n(1, 0.3f, 0);
    n.Normalize();
    cut.SetFromPointNormal({0.2f, 0, 0}, n);
    std::vector<CPlane> one{cut};
    std::vector<C3DVector> left = square;
    // The clip appends to the same vector that is passed for the points. This works in either
    // order of evaluation because the lambda takes it by reference and reads it after both
    // arguments are done.
    const float leftArea = area(left, ClipPolygonByPlanes(left, one));
    // Negating both the normal and the distance term keeps the plane and swaps its sides. The two
    // parts must then add up to the square's area of 2 x 2 = 4.
    one[0].m_normal = -cut.m_normal;
    one[0].m_d = -cut.m_d;
    std::vector<C3DVector> right = square;
    const float rightArea = area(right, ClipPolygonByPlanes(right, one));
    EXPECT_NEAR(leftArea + rightArea, 4.0f, 1e-5f);

    // By a polyhedron's faces.
    const CPolyhedron cube = Cube();
    std::vector<C3DVector> big{{-3, -3, 0.5f}, {3, -3, 0.5f}, {3, 3, 0.5f}, {-3, 3, 0.5f}};
    // The 6 x 6 square at height 0.5 is cut down to the cube's cross-section, 2 x 2.
    EXPECT_NEAR(area(big, cube.ClipPolygon(big)), 4.0f, 1e-4f);

    EXPECT_TRUE(IsPointInFrontOfAnyPlane({1, 0, 0}, planes));
    EXPECT_FALSE(IsPointInFrontOfAnyPlane({0, 0, 0}, planes));
}

TEST(Polyhedron, IndexOverflowStopsTheBuild)
{
    test::LogCapture log;
    CPolyhedron p = Cube();
    // With this many vertices, the next index would be POLY_NONE itself, which marks the absence
    // of an element. Growing must stop there and empty the polyhedron.
    p.m_vertices.resize(POLY_NONE, CPolyVertex{{0, 0, 0}, -1});
    EXPECT_FALSE(p.AddHullPoint({5, 5, 5}));
    EXPECT_TRUE(p.m_faces.empty());
    EXPECT_TRUE(log.Contains("CPolyhedron: Too many elements for 16-bit indices!\n"));

    p = Cube();
    // Leaves two free indices below POLY_NONE, fewer than a cut across the middle needs. Update is
    // checked first, to show that the filled-up polyhedron is still accepted and that the refusal
    // comes from the clip.
    p.m_halfEdges.resize(POLY_NONE - 2);
    ASSERT_TRUE(p.Update());
    EXPECT_FALSE(p.ClipByPointNormal({0, 0, 0}, {1, 0, 0}, 1e-6f));
    EXPECT_TRUE(p.m_faces.empty());
}

TEST(Polyhedron, UpdateRejectsBrokenTopology)
{
    // Each case damages a fresh copy in one place, so that a refusal can be traced to it: a
    // half-edge without a twin, a loop led off into another face, and a vertex pointing to a
    // half-edge that starts elsewhere.
    CPolyhedron p = Cube();
    ASSERT_TRUE(p.Update());
    CPolyhedron broken = p;
    broken.m_halfEdges[0].m_twin = POLY_NONE;
    EXPECT_FALSE(broken.Update());
    broken = p;
    broken.m_halfEdges[3].m_next = broken.m_halfEdges[3].m_twin;
    EXPECT_FALSE(broken.Update());
    broken = p;
    broken.m_vertices[0].m_halfEdge = broken.m_halfEdges[broken.m_vertices[0].m_halfEdge].m_next;
    EXPECT_FALSE(broken.Update());
}

// Points that span no area must be refused, whether they lie on a line or all coincide.
TEST(ConvexHull2D, Cases)
{
    std::vector<int32_t> hull;
    const C2DVector collinear[] = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_FALSE(ConvexHull2D(collinear, 3, hull));
    EXPECT_TRUE(hull.empty());
    const C2DVector same[] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    EXPECT_FALSE(ConvexHull2D(same, 4, hull));

    const C2DVector square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}, {0.5f, 0}};
    // Of the six points, 4 is inside and 5 lies on the side from 0 to 1, so neither is a corner.
    // The first index is repeated at the end, which makes a hull of four corners five entries
    // long.
    ASSERT_TRUE(ConvexHull2D(square, 6, hull));
    // Pivot, the hull clockwise, pivot again.
    EXPECT_EQ(hull, (std::vector<int32_t>{0, 3, 2, 1, 0}));
}

} // namespace
