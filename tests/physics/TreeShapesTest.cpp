// Tree containers, patch shapes, soup bowls and their pools: the tree layout, the queries against a
// brute-force loop over the same triangles, the least-recently-used pools and hostile meshes.
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "image/Material.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsSeams.h"
#include "physics/PhysicsWorld.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"
#include "scene/Intersection.h"
#include "support/TempDir.h"
#include "terrain/PatchGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace
{

// Checks collision trees and the pooled shapes under them, mostly by asking one question twice:
// once of the tree and once of a plain loop over copied triangles. The fixture empties the shared
// pools and installs a clock that moves only when a test assigns it, so recency and ages start
// equal in each test. Small builders supply spheres, a height field or a rough mesh; CopyTriangles
// flattens pooled children into Triangle values, and the Compare functions replay seeded random
// queries against both sides. Other tests call Acquire and Release directly and read the pool's
// recency list.
const int32_t kShapeTag = MakeCollisionTag(COLLISION_GROUP_LEVEL_STATIC, 7);
const int32_t kQueryTag = MakeCollisionTag(COLLISION_GROUP_ANY, 900);

float g_clock = 0.0f;
float TestClock()
{
    return g_clock;
}

// Every test starts without pools and on a clock of its own.
class TreeShapes : public ::testing::Test
{
protected:
    // The pools are shared by the whole process, so they are freed first: entries left by another
    // test would change which one is evicted next and what the oldest use is.
    void SetUp() override
    {
        FreeCollisionShapeCaches();
        g_clock = 0.0f;
        SetCollisionCacheClock(TestClock);
    }
    void TearDown() override
    {
        SetCollisionCacheClock(nullptr);
        FreeCollisionShapeCaches();
    }
};

// Puts unit spheres on the x axis 3 apart: child i covers 3i - 1 to 3i + 1, which leaves a gap of
// 1 between neighbours, so a small box or a vertical ray at 3i meets one child alone. The returned
// tree belongs to the caller.
CBSPContainerShape* Spheres(int32_t count)
{
    std::vector<QZCollisionShape*> shapes;
    for (int32_t i = 0; i < count; ++i)
    {
        auto* sphere = new CSphereCollisionShape(C3DVector(float(i) * 3.0f, 0.0f, 0.0f), 1.0f);
        sphere->SetTransform(CXForm());
        shapes.push_back(sphere);
    }
    return new CBSPContainerShape(shapes, count);
}

// Holds a triangle by value, because an evicted pool entry is refilled for another proxy. Pointers
// into 128 entries could not serve as the reference list for a terrain of 256 patches.
struct Triangle
{
    C3DVector c[3];
    C3DVector n;
    CollisionShapeId id;
};

CBox TriangleBox(const Triangle& t)
{
    CBox box;
    box.SetFromTriangle(t.c[0], t.c[1], t.c[2]);
    return box;
}

// Boxes that merely touch overlap: [0, 1] and [1, 2] count on an axis. The test is a negated "both
// hold", so a NaN bound, which fails every comparison, reports no overlap.
bool OverlapsClosed(const CBox& a, const CBox& b)
{
    for (int axis = 0; axis < 3; ++axis)
        if (!(a.m_min[axis] <= b.m_max[axis] && b.m_min[axis] <= a.m_max[axis]))
            return false;
    return true;
}

// The nearest two-sided hit of the segment over every triangle; the largest float for none.
float BruteRay(const std::vector<Triangle>& triangles, const C3DVector& a, const C3DVector& b)
{
    float best = std::numeric_limits<float>::max();
    for (const Triangle& t : triangles)
    {
        // A fresh ray for each triangle, so that a hit recorded for one has no influence on the
        // next; the minimum is taken here instead.
        RayInfo ray;
        ray.m_start = a;
        ray.m_end = b;
        ray.UpdateBounds();
        const CBox box = TriangleBox(t);
        if (ray.IntersectTriangleTwoSided(t.c[0], t.c[1], t.c[2], t.n, 0, &box) && ray.m_hit.m_t <= 1.0f)
            best = std::min(best, ray.m_hit.m_t);
    }
    return best;
}

// Tests each triangle's bounds, not its surface, because that is what the tree is expected to
// report. Owner and sub-id identify a leaf without its address, which in a pool can stand for
// different triangles over time.
std::set<std::pair<void*, int32_t>> BruteBox(const std::vector<Triangle>& triangles, const CBox& box)
{
    std::set<std::pair<void*, int32_t>> out;
    for (const Triangle& t : triangles)
        if (OverlapsClosed(TriangleBox(t), box))
            out.insert({t.id.m_owner, t.id.m_subId});
    return out;
}

// Appends, so one list can be gathered from several containers. It returns void because
// ASSERT_TRUE and FAIL leave with a plain return; they end this copy but not the calling test, so
// callers check the final count.
void CopyTriangles(QZCollisionShape& container, std::vector<Triangle>& out)
{
    auto& base = dynamic_cast<CContainerShapeBase&>(container);
    for (uint32_t i = 0, count = base.GetChildCount(); i < count; ++i)
    {
        QZCollisionShape* child = base.GetChild(i);
        Triangle t;
        if (auto* indexed = dynamic_cast<CIndexedPolygonCollsionShape*>(child))
            ASSERT_TRUE(indexed->GetTriangle(t.c, t.n));
        else if (auto* polygon = dynamic_cast<CPolygonCollsionShape*>(child))
        {
            std::copy(polygon->m_corners, polygon->m_corners + 3, t.c);
            t.n = polygon->m_normal;
        }
        else
            FAIL() << "not a triangle";
        t.id = child->GetId();
        out.push_back(t);
    }
}

// A 16 x 16-patch terrain over a rolling height field.
struct HeightTerrain
{
    explicit HeightTerrain(uint32_t cells)
    {
        const uint32_t size = cells * 2 + 1;
        std::vector<uint32_t> pixels(size * size);
        // The product of sine and cosine stays within -1 to 1, so the values run from 0 to
        // 8,000,000 and fit in 24 bits; the mask cuts nothing off.
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
                pixels[y * size + x] =
                    uint32_t(8000000.0 * (1.0 + std::sin(x * 0.7) * std::cos(y * 0.5)) / 2.0) & 0xFFFFFF;
        // A patch is 4 wide whatever the count: 16 cells span 64 x 64, which the ray comparison
        // covers with a centre of 32 and an extent of 32.
        group.BuildFromHeightfield(CHeightImage{pixels.data(), size, size},
                                   C3DVector(float(cells) * 4.0f, float(cells) * 4.0f, 12.0f), cells, cells,
                                   C3DVector());
    }
    CPatchGroup group;
};

// A rough ground of count triangles over 60 x 60 m, one material that collides.
struct GroundMesh
{
    // side is the number of cells along one edge, each split in two: 24 gives 1,152 triangles, 12
    // gives 288, 4 gives 32 and 2 gives 8. Tests below rely on these counts, since bowls take the
    // faces in runs of 128.
    explicit GroundMesh(uint32_t side)
    {
        std::vector<MeshTriangle> triangles;
        std::mt19937 random(5);
        std::uniform_real_distribution<float> height(0.0f, 3.0f);
        // Heights belong to grid corners, not to triangles, so neighbours meet exactly and no ray
        // can slip through a seam.
        std::vector<float> heights((side + 1) * (side + 1));
        for (float& h : heights)
            h = height(random);
        const float step = 60.0f / float(side);
        const auto p = [&](uint32_t x, uint32_t y) {
            return C3DVector(float(x) * step - 30.0f, float(y) * step - 30.0f, heights[y * (side + 1) + x]);
        };
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x)
            {
                // The halves share the diagonal from p(x + 1, y) to p(x, y + 1), and both run
                // counterclockwise seen from above, so they face the same way.
                MeshTriangle a{{p(x, y), p(x + 1, y), p(x, y + 1)}, {}, {}, 0};
                MeshTriangle b{{p(x + 1, y + 1), p(x, y + 1), p(x + 1, y)}, {}, {}, 0};
                triangles.push_back(a);
                triangles.push_back(b);
            }
        mesh = BuildShadedMesh("Ground", BuildGeometryFromTriangles(triangles, 1), 0);
        FinishShadedMesh(*mesh, nullptr);
        instance.Init(mesh.get(), nullptr, nullptr);
    }
    std::unique_ptr<CShadedMesh> mesh;
    CMeshInstance instance;
};

// The order matters: CompareRays walks the values upwards and starts at LONG_FIRST to leave out
// the two short modes.
enum RayMode
{
    SHORT_FIRST,
    SHORT_NEAREST,
    LONG_FIRST,
    LONG_NEAREST
};

// Fires 300 random segments at the tree and compares hit or miss with BruteRay, and the distance
// too where the nearest hit was asked for. Every third segment is shortened and runs in all four
// modes, the rest in the two long ones: 100 x 4 + 200 x 2 = 800 queries. high is the upper limit
// of the end points' height above centre.
void CompareRays(QZCollisionShape& tree, const std::vector<Triangle>& triangles, const C3DVector& centre, float extent,
                 float high)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> across(-extent, extent);
    std::uniform_real_distribution<float> up(-2.0f, high);
    int hits = 0;
    for (int i = 0; i < 300; ++i)
    {
        const C3DVector a = centre + C3DVector(across(random), across(random), up(random));
        C3DVector b = centre + C3DVector(across(random), across(random), up(random));
        if (i % 3 == 0)
            b = a + (b - a) * 0.05f;
        const float expected = BruteRay(triangles, a, b);
        // Short queries collect every leaf in their box: only short rays use them over proxies.
        for (int mode = i % 3 == 0 ? SHORT_FIRST : LONG_FIRST; mode <= LONG_NEAREST; ++mode)
        {
            RayInfo ray;
            ray.m_start = a;
            ray.m_end = b;
            ray.m_ignoredTag = kQueryTag;
            ray.m_flags |= (mode == LONG_FIRST || mode == LONG_NEAREST ? INTERSECT_LONG : 0u) |
                           (mode == SHORT_NEAREST || mode == LONG_NEAREST ? INTERSECT_NEAREST : 0u);
            ray.UpdateBounds();
            const bool bHit = tree.Intersect(ray) && ray.m_hit.m_t <= 1.0f;
            ASSERT_EQ(bHit, expected <= 1.0f) << "ray " << i << " mode " << mode;
            // A first-hit query may stop at a farther triangle than the nearest, so its distance
            // is not comparable.
            if (bHit && (mode == SHORT_NEAREST || mode == LONG_NEAREST))
            {
                EXPECT_NEAR(ray.m_hit.m_t, expected, 1e-5f) << "ray " << i << " mode " << mode;
            }
            hits += bHit;
        }
    }
    // If all segments missed on both sides, the loop would agree and prove nothing.
    EXPECT_GT(hits, 100);
}

// Collects leaves for 100 upright boxes and compares their ids with BruteBox. A box reaches from z
// = -4 to 6 (centre 1, half height 5) and is at most 2 x size wide; its centre lies within extent
// of the origin on x and y.
void CompareBoxes(QZCollisionShape& tree, const std::vector<Triangle>& triangles, float extent, float size)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> across(-extent, extent);
    std::uniform_real_distribution<float> half(0.1f, size);
    size_t found = 0;
    for (int i = 0; i < 100; ++i)
    {
        const C3DVector centre(across(random), across(random), 1.0f);
        const float h = half(random);
        const CBox box(centre - C3DVector(h, h, 5.0f), centre + C3DVector(h, h, 5.0f));
        std::vector<QZCollisionShape*> leaves;
        tree.CollectShapesInBox(box, leaves);
        std::set<std::pair<void*, int32_t>> got;
        for (QZCollisionShape* leaf : leaves)
            got.insert({leaf->m_ownerId, leaf->m_subId});
        EXPECT_EQ(got.size(), leaves.size()) << "a leaf collected twice";
        EXPECT_EQ(got, BruteBox(triangles, box)) << "box " << i;
        found += got.size();
    }
    EXPECT_GT(found, 100u);
}

// Takes each seventh triangle, puts a point 0.01 above its centroid and asks the tree for that
// triangle by id. The id has to lead to the right leaf, and the id of a triangle half the list
// away must fail at the same point.
void CompareContacts(QZCollisionShape& tree, const std::vector<Triangle>& triangles)
{
    for (size_t i = 0; i < triangles.size(); i += 7)
    {
        const Triangle& t = triangles[i];
        const C3DVector centre = (t.c[0] + t.c[1] + t.c[2]) * (1.0f / 3.0f) + t.n * 0.01f;
        CIntersectionResult hit;
        hit.m_normal = t.n;
        EXPECT_TRUE(tree.ContactTest(centre, t.id, hit)) << "triangle " << i;
        EXPECT_NEAR(hit.m_depth, 0.0f, 1e-6f);
        // Another leaf's ids do not touch here.
        const Triangle& far = triangles[(i + triangles.size() / 2) % triangles.size()];
        EXPECT_FALSE(tree.ContactTest(centre, far.id, hit)) << "triangle " << i;
    }
}

} // namespace

// Depth is the smallest d with 2^d >= children, and both the first leaf slot and the node count
// are 2^d - 1. Nine children need d = 4, so 15 nodes stand above 16 slots; a single child needs no
// node.
TEST_F(TreeShapes, TreeLayoutByChildCount)
{
    struct Case
    {
        int32_t children;
        int32_t depth;
        int32_t leafBase;
        size_t nodes;
    };
    for (const Case& c : {Case{5, 3, 7, 7}, Case{1, 0, 0, 0}, Case{2, 1, 1, 1}, Case{8, 3, 7, 7}, Case{9, 4, 15, 15}})
    {
        std::unique_ptr<CBSPContainerShape> tree(Spheres(c.children));
        EXPECT_EQ(tree->m_kind, SHAPE_KIND_TREE_CONTAINER);
        EXPECT_EQ(tree->m_depth, c.depth) << c.children;
        EXPECT_EQ(tree->m_leafBase, c.leafBase) << c.children;
        EXPECT_EQ(tree->m_nodes.size(), c.nodes) << c.children;
        // The box covers every child.
        for (uint32_t i = 0; i < tree->GetChildCount(); ++i)
            EXPECT_TRUE(tree->m_box.ContainsBox(tree->GetChild(i)->m_box));
    }
    // Five children: the last two nodes of the leaf level both repeat child 4.
    std::unique_ptr<CBSPContainerShape> five(Spheres(5));
    // Child 4 is the sphere at x = 12 and covers 11 to 13. Had node 5 also taken in child 3, its
    // minimum would be 8.
    EXPECT_EQ(five->m_nodes[5].m_min.x, five->GetChild(4)->m_box.m_min.x);
    EXPECT_EQ(five->m_nodes[6].m_max.x, five->GetChild(4)->m_box.m_max.x);
    std::unique_ptr<CBSPContainerShape> one(Spheres(1));
    EXPECT_EQ(one->m_box.m_min.x, one->GetChild(0)->m_box.m_min.x);
    EXPECT_EQ(one->m_box.m_max.z, one->GetChild(0)->m_box.m_max.z);
}

// A patch group with nothing built into it gives a tree without children or nodes, so each query
// has to end before it reads node 0.
TEST_F(TreeShapes, AnEmptyTreeHasNoNodesNoBoxAndFindsNothing)
{
    CPatchGroup empty;
    std::unique_ptr<CBSPContainerShape> tree(CSimulation::CreateTerrainShape(&empty));
    EXPECT_EQ(tree->GetChildCount(), 0u);
    EXPECT_EQ(tree->m_depth, 0);
    EXPECT_TRUE(tree->m_nodes.empty());
    EXPECT_EQ(tree->m_box.m_min.x, 0.0f);
    EXPECT_EQ(tree->m_box.m_max.x, 0.0f);
    std::vector<QZCollisionShape*> leaves;
    tree->CollectShapesInBox(CBox(C3DVector(), 100.0f), leaves);
    EXPECT_TRUE(leaves.empty());
    for (uint32_t flags : {0u, INTERSECT_LONG, INTERSECT_LONG | INTERSECT_NEAREST})
    {
        RayInfo ray;
        ray.m_start = C3DVector(0, 0, 10);
        ray.m_end = C3DVector(0, 0, -10);
        ray.m_flags |= flags;
        ray.m_ignoredTag = kQueryTag;
        ray.UpdateBounds();
        EXPECT_FALSE(tree->Intersect(ray));
    }
    CIntersectionResult hit;
    EXPECT_FALSE(tree->ContactTest(C3DVector(), CollisionShapeId{}, hit));
    tree->SetTransform(CXForm());
    EXPECT_TRUE(tree->m_nodes.empty());
}

// Depth is 17 because 2^16 = 65,536 is less than 70,000, so leaf slots start at 131,071. The
// targets include both ends and the children on either side of 65,536, where an index cut to 16
// bits would wrap to another child; the box walk and the ray walk are both checked.
TEST_F(TreeShapes, LevelsOfMoreThan32768NodesKeepTheirIndices)
{
    // 70,000 children: the leaf level's parents hold 65,536 nodes.
    const int32_t count = 70000;
    std::unique_ptr<CBSPContainerShape> tree(Spheres(count));
    EXPECT_EQ(tree->m_depth, 17);
    for (int32_t target : {0, 40000, 65535, 65536, 69999})
    {
        const CBox box(C3DVector(float(target) * 3.0f, 0.0f, 0.0f), 0.5f);
        std::vector<QZCollisionShape*> leaves;
        tree->CollectShapesInBox(box, leaves);
        ASSERT_EQ(leaves.size(), 1u) << target;
        EXPECT_EQ(static_cast<CSphereCollisionShape*>(leaves[0])->m_centre.x, float(target) * 3.0f);

        RayInfo ray;
        // The ray drops from z = 5 to -5 and enters the unit sphere at z = 1, so t = (5 - 1) / 10
        // = 0.4.
        ray.m_start = C3DVector(float(target) * 3.0f, 0.0f, 5.0f);
        ray.m_end = C3DVector(float(target) * 3.0f, 0.0f, -5.0f);
        ray.m_flags |= INTERSECT_LONG | INTERSECT_NEAREST;
        ray.m_ignoredTag = kQueryTag;
        ray.UpdateBounds();
        ASSERT_TRUE(tree->Intersect(ray)) << target;
        EXPECT_NEAR(ray.m_hit.m_t, 0.4f, 1e-4f);
    }
}

// Looks inside one filled patch: 4 x 4 cells of two triangles make 32 children and, since 2^5 =
// 32, a depth of 5, over a shared grid of 5 x 5 points.
TEST_F(TreeShapes, PatchShapeCellsFlagsAndIds)
{
    HeightTerrain terrain(4);
    CCachedPatchShape proxy(&terrain.group, 5);
    proxy.SetCollisionTag(kShapeTag);
    CPatchShape* patch = proxy.Acquire();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->m_triangleCount, 32);
    EXPECT_EQ(patch->GetChildCount(), 32u);
    EXPECT_EQ(patch->m_arrays.m_points.size(), 25u);
    EXPECT_EQ(patch->m_cellOrder.size(), 16u);
    EXPECT_EQ(patch->m_depth, 5);
    EXPECT_EQ(patch->m_patchIndex, 5);
    EXPECT_EQ(patch->m_owner, &proxy);

    const CPatchSquare* square = terrain.group.GetSquareByIndex(5);
    std::set<int32_t> cells;
    for (int32_t h = 0; h < 16; ++h)
    {
        // Triangles are stored in the order of m_cellOrder, not row by row: the pair at 2h and 2h
        // + 1 belongs to the cell named at h, so the grid position has to come from there.
        const int32_t cell = patch->m_cellOrder[size_t(h)];
        cells.insert(cell);
        const int32_t cx = cell % 4, cy = cell / 4;
        const CIndexedPolygonCollsionShape& a = patch->m_triangles[size_t(2 * h)];
        const CIndexedPolygonCollsionShape& b = patch->m_triangles[size_t(2 * h + 1)];
        // Only the first triangle's flags depend on the cell's place: cell 6 (cx 2, cy 1) expects
        // 3, cell 4 in column 0 expects 147, cell 2 in row 0 expects 71 and cell 0 in the corner
        // 247.
        const uint8_t expectedFlags = cy > 0 ? (cx > 0 ? 3 : 147) : (cx > 0 ? 71 : 247);
        EXPECT_EQ(a.m_edgeFlags, expectedFlags) << cx << "," << cy;
        EXPECT_EQ(b.m_edgeFlags, 63);
        // The sub-id has the patch index in its low 16 bits and the triangle number above. Cell 6
        // of patch 5 gives 5 + 65536 x 12 = 786437 and 5 + 65536 x 13 = 851973; the number follows
        // the grid cell, not the storage position.
        EXPECT_EQ(a.m_subId, 5 + 65536 * (2 * (cy * 4 + cx)));
        EXPECT_EQ(b.m_subId, 5 + 65536 * (2 * (cy * 4 + cx) + 1));
        EXPECT_EQ(a.m_tag, kShapeTag);
        // The two triangles start at opposite corners of the cell: for cell 6 these are points 7
        // and 13 of the grid, which is 5 points wide.
        EXPECT_EQ(a.m_points[0], uint16_t(cy * 5 + cx));
        EXPECT_EQ(b.m_points[0], uint16_t((cy + 1) * 5 + cx + 1));
        C3DVector corners[3], normal;
        ASSERT_TRUE(a.GetTriangle(corners, normal));
        const C3DVector expected = square->EvaluatePoint(float(cx) / 4.0f, float(cy) / 4.0f);
        EXPECT_NEAR(corners[0].x, expected.x, 1e-4f);
        EXPECT_NEAR(corners[0].z, expected.z, 1e-4f);
        EXPECT_NEAR(normal.Length(), 1.0f, 1e-4f);
    }
    EXPECT_EQ(cells.size(), 16u);
}

// There are 256 patches for a pool of 128, so filling them all for the reference list already
// recycles entries. That is why the triangles of a child are copied before the next child is
// acquired.
TEST_F(TreeShapes, TerrainQueriesMatchBruteForce)
{
    HeightTerrain terrain(16);
    std::unique_ptr<CBSPContainerShape> tree(CSimulation::CreateTerrainShape(&terrain.group));
    tree->SetCollisionTag(kShapeTag);
    ASSERT_EQ(tree->GetChildCount(), 256u);
    std::vector<Triangle> triangles;
    for (uint32_t i = 0; i < tree->GetChildCount(); ++i)
        CopyTriangles(*static_cast<CCachedPatchShape*>(tree->GetChild(i))->Acquire(), triangles);
    ASSERT_EQ(triangles.size(), 256u * 32u);
    CompareRays(*tree, triangles, C3DVector(32, 32, 0), 32.0f, 12.0f);
    CompareBoxes(*tree, triangles, 64.0f, 6.0f); // half of them off the terrain
    CompareContacts(*tree, triangles);
}

// The same comparison for a triangle mesh. Its faces are cut into runs of 128, each behind a proxy
// that hands out its polygons through Acquire.
TEST_F(TreeShapes, MeshBowlQueriesMatchBruteForce)
{
    GroundMesh ground(24); // 1,152 faces: nine runs
    std::unique_ptr<QZCollisionShape> tree(CSimulation::CullMeshesIntoSoupBowls({&ground.instance}));
    ASSERT_NE(tree, nullptr);
    tree->SetCollisionTag(kShapeTag);
    auto* container = dynamic_cast<CBSPContainerShape*>(tree.get());
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->GetChildCount(), 9u);
    std::vector<Triangle> triangles;
    for (uint32_t i = 0; i < container->GetChildCount(); ++i)
        CopyTriangles(*static_cast<CCachedPolygonSoupBowl*>(container->GetChild(i))->Acquire(), triangles);
    ASSERT_EQ(triangles.size(), 1152u);
    CompareRays(*tree, triangles, C3DVector(), 30.0f, 6.0f);
    CompareBoxes(*tree, triangles, 30.0f, 4.0f);
    CompareContacts(*tree, triangles);
}

// The clock stays at 0 throughout, so the victim has to come from the recency list and not from
// comparing time stamps. The front of that list is the latest use, the back the next victim.
TEST_F(TreeShapes, PatchPoolEvictsTheLeastRecentlyUsed)
{
    HeightTerrain terrain(12); // 144 patches
    std::vector<std::unique_ptr<CCachedPatchShape>> proxies;
    for (int32_t i = 0; i < 144; ++i)
        proxies.push_back(std::make_unique<CCachedPatchShape>(&terrain.group, i));
    ASSERT_EQ(GetPatchCacheRecency().size(), 128u);
    for (int32_t i = 0; i < 128; ++i)
        proxies[size_t(i)]->Acquire();
    CPatchShape* firstEntry = GetPatchCacheEntry(proxies[0]->m_poolIndex);
    ASSERT_NE(firstEntry, nullptr);
    // The 129th evicts the first.
    proxies[128]->Acquire();
    EXPECT_EQ(proxies[0]->m_poolIndex, -1);
    EXPECT_EQ(firstEntry->m_owner, proxies[128].get());
    EXPECT_EQ(firstEntry->m_patchIndex, 128);
    // Asking again refills it, from the next oldest.
    CPatchShape* again = proxies[0]->Acquire();
    EXPECT_EQ(again->m_patchIndex, 0);
    EXPECT_EQ(proxies[1]->m_poolIndex, -1);
    EXPECT_EQ(GetPatchCacheRecency().front(), proxies[0]->m_poolIndex);
}

// Release moves the entry to the back of the recency list and sets its last use to 0, so it is
// taken ahead of entries that were never filled. Those count with 0 as well, which keeps the
// oldest use at 0 even after c has stamped its entry with 3.
TEST_F(TreeShapes, AReleasedEntryIsReusedNext)
{
    HeightTerrain terrain(4);
    CCachedPatchShape a(&terrain.group, 0), b(&terrain.group, 1), c(&terrain.group, 2);
    g_clock = 3.0f;
    a.Acquire();
    b.Acquire();
    const int32_t released = a.m_poolIndex;
    a.Release();
    EXPECT_EQ(a.m_poolIndex, -1);
    EXPECT_EQ(GetPatchCacheRecency().back(), released);
    EXPECT_EQ(GetPatchCacheEntry(released)->m_lastUse, 0.0f);
    EXPECT_EQ(GetPatchCacheEntry(released)->m_owner, nullptr);
    EXPECT_EQ(GetPatchCacheEntry(released)->m_patchIndex, -1);
    c.Acquire();
    EXPECT_EQ(c.m_poolIndex, released);
    EXPECT_EQ(GetPatchCacheOldestUse(), 0.0f);
    EXPECT_EQ(GetPatchCacheEntry(c.m_poolIndex)->m_lastUse, 3.0f);
}

// The value 42.5 must not show up: with no pool the result is the game world's time, or 0 when
// there is no game world.
TEST_F(TreeShapes, OldestUseIsTheWorldClockWithoutAPool)
{
    g_clock = 42.5f;
    const float world = GetGameWorld() ? float(GetGameWorld()->GetWorldTime()) : 0.0f;
    EXPECT_EQ(GetPatchCacheOldestUse(), world);
    EXPECT_EQ(GetSoupCacheOldestUse(), world);
}

// RegisterPhysics fills function pointers in a global table, which is cleared again at the end.
// With a pool in place, an age is the caches' clock minus that pool's oldest use.
TEST_F(TreeShapes, TheDebugDisplaySeesTheCachesAges)
{
    RegisterPhysics();
    auto& seams = GetWorldSeams().physics;
    ASSERT_NE(seams.GetPatchCacheAge, nullptr);
    ASSERT_NE(seams.GetSoupCacheAge, nullptr);
    CGameWorld world;
    double age = -1.0;
    EXPECT_TRUE(seams.GetSoupCacheAge(world, age));
    EXPECT_EQ(age, 0.0) << "no pool yet";
    HeightTerrain terrain(12);
    std::vector<std::unique_ptr<CCachedPatchShape>> proxies;
    // 130 patches go through 128 entries: the first two, used at 20 and 21, are evicted, which
    // leaves 22 as the oldest use. The clock is set before Acquire because Acquire stamps the
    // entry.
    for (int32_t i = 0; i < 130; ++i)
    {
        proxies.push_back(std::make_unique<CCachedPatchShape>(&terrain.group, i));
        g_clock = 20.0f + float(i);
        proxies.back()->Acquire();
    }
    // Entries last used at 22 .. 149 by the caches' clock, whatever the world's time: the oldest
    // is 127 seconds old at 149 and 128 at 150.
    EXPECT_TRUE(seams.GetPatchCacheAge(world, age));
    EXPECT_EQ(age, 127.0);
    // A soup bowl used at 145: each cache's age is its own oldest use (the soup's entries not used
    // yet count from 0).
    GroundMesh ground(4);
    CCachedPolygonSoupBowl bowl(&ground.instance, 0, SOUP_BOWL_RUN);
    g_clock = 145.0f;
    ASSERT_NE(bowl.Acquire(), nullptr);
    g_clock = 150.0f;
    EXPECT_TRUE(seams.GetPatchCacheAge(world, age));
    EXPECT_EQ(age, 128.0);
    EXPECT_TRUE(seams.GetSoupCacheAge(world, age));
    EXPECT_EQ(age, 150.0);
    seams = {};
}

// Asking for 144 patches in a fixed order over 128 entries makes a least-recently-used pool miss
// on each request, since a patch has been dropped by the time its turn comes again.
TEST_F(TreeShapes, ThrashingWarnsOncePerInterval)
{
    HeightTerrain terrain(12);
    std::vector<std::unique_ptr<CCachedPatchShape>> proxies;
    for (int32_t i = 0; i < 144; ++i)
        proxies.push_back(std::make_unique<CCachedPatchShape>(&terrain.group, i));
    test::LogCapture log;
    // Before 10 s nothing is reported, however fresh the victims.
    g_clock = 9.9f;
    for (auto& proxy : proxies)
        proxy->Acquire();
    EXPECT_FALSE(log.Contains("Warning"));
    // After it, evicting entries used this frame is counted and reported.
    g_clock = 10.5f;
    for (auto& proxy : proxies)
        proxy->Acquire();
    for (auto& proxy : proxies)
        proxy->Acquire();
    EXPECT_TRUE(log.Contains(
        "CCachedPatchShape: (1 hits) Warning, Dumping recently used entries, perhaps time to grow cache!\n"))
        << log.Text();
    // One line per 0.05 s of clock.
    size_t lines = 0;
    for (size_t at = log.Text().find("Warning"); at != std::string::npos; at = log.Text().find("Warning", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

// A row gives a material's two flag words and the group in the bowl's tag, then the group expected
// on the face. All three can matter: the flags of the first row turn group 1 into 7 but leave 9 as
// it is, and without the render flag group 2 becomes 6. The tag's second part, 33, has to come
// through unchanged.
TEST_F(TreeShapes, BowlGroupsFromMaterials)
{
    struct Case
    {
        uint32_t materialFlags;
        uint32_t renderFlags;
        int32_t bowlGroup;
        int32_t expected;
    };
    const Case cases[] = {
        {0x800000u, 0x10000u, 1, 7}, {0x800000u, 0x10000u, 9, 9}, {0x800000u, 0, 2, 6},
        {0x1000u, 0, 10, 8},         {0x1000u, 0x10000u, 1, 20},  {0x4000u, 0, 1, 4},
        {0x4000u, 0x10000u, 1, 5},   {0, 0, 1, 1},                {0, 0x10000u, 1, 3},
    };
    for (const Case& c : cases)
    {
        FreeCollisionShapeCaches();
        auto* material = new CMaterial();
        material->m_materialFlags = c.materialFlags;
        material->m_renderFlags = c.renderFlags;
        std::vector<MeshTriangle> triangles(1);
        triangles[0].m_positions[1] = C3DVector(1, 0, 0);
        triangles[0].m_positions[2] = C3DVector(0, 1, 0);
        auto mesh = BuildShadedMesh("Face", BuildGeometryFromTriangles(triangles, 1), 0);
        mesh->SetMaterials({material});
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        CCachedPolygonSoupBowl bowl(&instance, 0, SOUP_BOWL_RUN);
        bowl.SetCollisionTag(MakeCollisionTag(c.bowlGroup, 33));
        CPolygonSoupBowl* entry = bowl.Acquire();
        ASSERT_EQ(entry->GetChildCount(), 1u);
        EXPECT_EQ(entry->GetChild(0)->m_tag, MakeCollisionTag(c.expected, 33))
            << c.materialFlags << " " << c.renderFlags << " " << c.bowlGroup;
    }
}

// m_order lists faces by their position in the face tree, and m_rank gives a face's position. This
// bowl covers positions 128 to 255, so its child 5 must have rank 128 + 5 = 133, while the sub-id
// is the face's number in the mesh.
TEST_F(TreeShapes, BowlContactsNameTheirRun)
{
    GroundMesh ground(12); // 288 faces: runs at 0, 128 and 256
    CFaceBSP* tree = ground.mesh->GetFaceBSP();
    ASSERT_NE(tree, nullptr);
    CCachedPolygonSoupBowl second(&ground.instance, 128, SOUP_BOWL_RUN);
    second.SetCollisionTag(kShapeTag);
    CPolygonSoupBowl* entry = second.Acquire();
    ASSERT_EQ(entry->GetChildCount(), 128u);
    auto* polygon = static_cast<CPolygonCollsionShape*>(entry->GetChild(5));
    const C3DVector centre = (polygon->m_corners[0] + polygon->m_corners[1] + polygon->m_corners[2]) * (1.0f / 3.0f);
    CIntersectionResult hit;
    hit.m_normal = polygon->m_normal;
    EXPECT_TRUE(second.ContactTest(centre, polygon->GetId(), hit));
    EXPECT_EQ(int32_t(tree->m_rank[size_t(polygon->m_subId)]), 133);
    // A face of another run, a face past the face count and another owner all fail untouched.
    second.Release();
    // The id alone has to be enough to refuse these: a pool index still at -1 shows that no entry
    // was taken. The list holds a face of the first run, the face count itself, a far larger
    // number and a negative one.
    for (int32_t face : {int32_t(tree->m_order[3]), 288, 1 << 20, -1})
    {
        EXPECT_FALSE(second.ContactTest(centre, CollisionShapeId{&ground.instance, face}, hit)) << face;
        EXPECT_EQ(second.m_poolIndex, -1) << face;
    }
    EXPECT_FALSE(second.ContactTest(centre, CollisionShapeId{nullptr, polygon->m_subId}, hit));
    EXPECT_EQ(second.m_poolIndex, -1);
}

// Visibility is looked up at query time: the same ray misses while the instance is hidden and hits
// once it is shown, with no change to the bowl. The final hit also proves that the ray was aimed
// at the ground.
TEST_F(TreeShapes, HiddenMeshBowlsAnswerOnlyQueriesThatIncludeThem)
{
    GroundMesh ground(4);
    CCachedPolygonSoupBowl bowl(&ground.instance, 0, SOUP_BOWL_RUN);
    bowl.SetCollisionTag(kShapeTag);
    ground.instance.SetVisible(false, false);
    RayInfo ray;
    ray.m_start = C3DVector(1, 1, 20);
    ray.m_end = C3DVector(1, 1, -20);
    ray.m_ignoredTag = kQueryTag;
    ray.UpdateBounds();
    EXPECT_FALSE(bowl.Intersect(ray));
    std::vector<QZCollisionShape*> leaves;
    bowl.CollectShapesInBox(CBox(C3DVector(), 100.0f), leaves);
    EXPECT_TRUE(leaves.empty());
    ground.instance.SetVisible(true, false);
    EXPECT_TRUE(bowl.Intersect(ray));
}

TEST_F(TreeShapes, HostileMeshes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // No faces: nothing to cull, and a bowl over it holds nothing.
    {
        auto mesh = BuildShadedMesh("Empty", std::make_unique<CMeshGeometry>(), 0);
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        test::LogCapture log;
        EXPECT_EQ(CSimulation::CullMeshesIntoSoupBowls({&instance}), nullptr);
        EXPECT_TRUE(log.Contains("CSimulation: Culling Mesh , Node Empty from Collision Database!\n")) << log.Text();
        CCachedPolygonSoupBowl bowl(&instance, 0, SOUP_BOWL_RUN);
        EXPECT_EQ(bowl.GetChildCount(), 0u);
    }
    // NaN corners and no materials: every face still a polygon, none of them hit or crash.
    {
        GroundMesh ground(2);
        ground.mesh->GetGeometry()->Positions()[0] = C3DVector(nan, nan, nan);
        std::unique_ptr<QZCollisionShape> tree(CSimulation::CullMeshesIntoSoupBowls({&ground.instance}));
        ASSERT_NE(tree, nullptr);
        tree->SetCollisionTag(kShapeTag);
        RayInfo ray;
        ray.m_start = C3DVector(20, 20, 20);
        ray.m_end = C3DVector(20, 20, -20);
        ray.m_flags |= INTERSECT_LONG | INTERSECT_NEAREST;
        ray.m_ignoredTag = kQueryTag;
        ray.UpdateBounds();
        // The result is not checked, only that the query returns.
        tree->Intersect(ray);
        std::vector<QZCollisionShape*> leaves;
        tree->CollectShapesInBox(CBox(C3DVector(), 100.0f), leaves);
        EXPECT_LE(leaves.size(), 8u);
    }
    // A face tree shorter than the mesh: the bowl stops at its end.
    {
        GroundMesh ground(12);
        CFaceBSP* tree = ground.mesh->GetFaceBSP();
        // The mesh has 288 faces, but the order now ends at 200 and the ranks at 100. The run at
        // 128 is left with 200 - 128 = 72 faces, the run at 256 with none, and culling makes two
        // runs instead of three.
        tree->m_order.resize(200);
        tree->m_rank.resize(100);
        test::LogCapture log;
        CCachedPolygonSoupBowl bowl(&ground.instance, 128, SOUP_BOWL_RUN);
        EXPECT_EQ(bowl.GetChildCount(), 72u);
        CCachedPolygonSoupBowl past(&ground.instance, 256, SOUP_BOWL_RUN);
        EXPECT_EQ(past.GetChildCount(), 0u);
        CIntersectionResult hit;
        // Face 150 exists in the mesh but lies past the 100 ranks, so the lookup has to be
        // refused, not read.
        EXPECT_FALSE(past.ContactTest(C3DVector(), CollisionShapeId{&ground.instance, 150}, hit));
        std::unique_ptr<QZCollisionShape> culled(CSimulation::CullMeshesIntoSoupBowls({&ground.instance}));
        auto* container = dynamic_cast<CBSPContainerShape*>(culled.get());
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->GetChildCount(), 2u);
    }
}

// A query in the outer tree opens queries in the patches' own trees, so a second traversal stack
// is needed while the first is in use. Stacks are reused afterwards: three rounds through all 16
// patches leave the count at two.
TEST_F(TreeShapes, NestedTreesTakeStacksOfTheirOwnAndGrowOnlyWhenBusy)
{
    HeightTerrain terrain(4);
    std::unique_ptr<CBSPContainerShape> tree(CSimulation::CreateTerrainShape(&terrain.group));
    tree->SetCollisionTag(kShapeTag);
    for (int i = 0; i < 3; ++i)
    {
        std::vector<QZCollisionShape*> leaves;
        tree->CollectShapesInBox(tree->m_box, leaves);
        EXPECT_EQ(leaves.size(), 16u * 32u);
    }
    size_t counts[3];
    GetTraversalStackCounts(counts);
    // The terrain's tree and a patch's tree were busy at the same time: two, however many queries.
    EXPECT_EQ(counts[0], 2u);
}

// Destroying the world frees the pools even while proxies exist. Their pool index has to fall back
// to -1, or the next Acquire would look for an entry that is gone.
TEST_F(TreeShapes, TheWorldFreesThePools)
{
    HeightTerrain terrain(4);
    CPhysicsWorld* world = CreatePhysicsWorld(nullptr);
    ASSERT_NE(world, nullptr);
    auto proxy = std::make_unique<CCachedPatchShape>(&terrain.group, 3);
    proxy->Acquire();
    EXPECT_FALSE(GetPatchCacheRecency().empty());
    DestroyPhysicsWorld(world);
    EXPECT_TRUE(GetPatchCacheRecency().empty());
    EXPECT_EQ(proxy->m_poolIndex, -1);
    // The proxy outlives the pool; its next query makes a new one.
    EXPECT_EQ(proxy->Acquire()->m_patchIndex, 3);
    proxy.reset();
}
