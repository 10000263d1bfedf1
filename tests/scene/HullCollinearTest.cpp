// The 2-D convex hull drops points that lie on a hull edge without being its ends, wherever they lie
// around the lowest point.
#include "scene/Polyhedron.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(HullCollinear, PointsOnHullEdgesAreDropped)
{
    struct Case
    {
        const char* name;
        std::vector<C2DVector> points;
        std::vector<int32_t> hull; // lowest point, the hull clockwise, lowest point again
    };
    const Case cases[] = {
        {"square with the middles of its right and top edges",
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 0.5f}, {0.5f, 1}},
         {0, 3, 2, 1, 0}},
        {"square with a point a quarter up its right edge",
         {{0, 0}, {2, 0}, {2, 0.5f}, {2, 2}, {0, 2}},
         {0, 4, 3, 1, 0}},
        {"triangle with three points on its long side",
         {{0, 0}, {4, 0}, {0, 4}, {2, 2}, {1, 3}, {3, 1}},
         {0, 2, 1, 0}},
        {"triangle with points on every side",
         {{1, 3}, {0, 0}, {3, 1}, {4, 0}, {2, 0}, {0, 4}, {0, 2}, {2, 2}},
         {1, 5, 3, 1}},
        {"hexagon with a point on each of two slanted sides",
         {{1, 0}, {3, 0}, {4, 2}, {3, 4}, {1, 4}, {0, 2}, {3.5f, 1}, {0.5f, 3}},
         {0, 5, 4, 3, 2, 1, 0}},
    };
    for (const Case& c : cases)
    {
        std::vector<int32_t> hull;
        ASSERT_TRUE(ConvexHull2D(c.points.data(), int(c.points.size()), hull)) << c.name;
        EXPECT_EQ(hull, c.hull) << c.name;
    }
}

} // namespace
