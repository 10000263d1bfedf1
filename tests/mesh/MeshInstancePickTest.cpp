// Ray tests of placed mesh trees: visiting order and the nearest flag, hidden instances, alpha
// tests, parts answering through their parent, scaled instances and sampled colours.
#include "mesh/MeshInstance.h"

#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/Intersection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <vector>

namespace
{

constexpr uint32_t QUERY_ALPHA_TEST = 0x8;
constexpr uint32_t QUERY_SAMPLE_COLOUR = 0x10;
constexpr uint32_t QUERY_TWO_SIDED = 0x20;
constexpr uint32_t QUERY_SAMPLE_ALPHA_TEXTURES = 0x80;
constexpr uint32_t QUERY_SKIP_BLENDED = 0x2000;
constexpr uint32_t QUERY_INCLUDE_HIDDEN = 0x4000;

std::unique_ptr<CShadedMesh> BoxMesh(const char* name, uint32_t flags = 0,
                                     const CBox& box = CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)))
{
    auto mesh = BuildShadedMesh(name, BuildBoxGeometry(box), flags);
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

uint32_t AddGeneric(CShadedMesh& mesh, const C3DVector& at)
{
    auto point = CreateAttachPoint(ATTACH_GENERIC);
    point->m_xform = CXForm(at);
    return uint32_t(mesh.AddAttachPoint(std::move(point), false, -1));
}

RayInfo Segment(const C3DVector& start, const C3DVector& end, uint32_t flags)
{
    RayInfo ray;
    ray.m_start = start;
    ray.m_end = end;
    ray.m_flags |= flags;
    ray.UpdateBounds();
    return ray;
}

void ExpectNear(const C3DVector& a, const C3DVector& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

// Unit boxes stacked down z: R (top at z 1) with children C1 (top -2) and C2 (top -11); C1 has G
// (top -5), C2 has H (top -14). A segment from z 10 to -20 meets their tops at t 0.3, 0.4, 0.7,
// 0.5 and 0.8; the tree is tested in the order R, C2, H, C1, G.
struct Stack
{
    std::unique_ptr<CShadedMesh> m_mesh;
    CMeshInstance m_root;

    Stack()
    {
        m_mesh = BoxMesh("R");
        auto c1 = BoxMesh("C1");
        auto c2 = BoxMesh("C2");
        c1->AddSubMesh(BoxMesh("G"), AddGeneric(*c1, C3DVector(0, 0, -3)));
        c2->AddSubMesh(BoxMesh("H"), AddGeneric(*c2, C3DVector(0, 0, -3)));
        m_mesh->AddSubMesh(std::move(c1), AddGeneric(*m_mesh, C3DVector(0, 0, -3)));
        m_mesh->AddSubMesh(std::move(c2), AddGeneric(*m_mesh, C3DVector(0, 0, -12)));
        FinishShadedMesh(*m_mesh, nullptr);
        m_root.Init(m_mesh.get(), nullptr, nullptr);
    }
    CMeshInstance* Find(const char* name) { return m_root.FindInstance(name, false); }
    RayInfo Down(uint32_t flags)
    {
        return Segment(C3DVector(0.5f, 0.5f, 10), C3DVector(0.5f, 0.5f, -20), flags);
    }
};

TEST(MeshInstancePick, TheNearestFlagPicksTheClosestElseTheFirstTested)
{
    Stack stack;
    struct Case
    {
        const char* m_hidden[2];
        uint32_t m_flags;
        const char* m_expected;
        float m_t;
    };
    const Case cases[] = {
        {{nullptr, nullptr}, INTERSECT_NEAREST, "R", 0.3f},
        {{nullptr, nullptr}, 0, "R", 0.3f},
        {{"R", nullptr}, INTERSECT_NEAREST, "C1", 0.4f},
        {{"R", nullptr}, 0, "C2", 0.7f},
        // Depth first: the last child's subtree before the first child.
        {{"R", "C2"}, 0, "H", 0.8f},
        {{"R", "C2"}, INTERSECT_NEAREST, "C1", 0.4f},
    };
    for (const Case& c : cases)
    {
        for (const char* name : {"R", "C1", "C2", "G", "H"})
            stack.Find(name)->SetVisible(true, false);
        for (const char* name : c.m_hidden)
            if (name)
                stack.Find(name)->SetVisible(false, false);
        RayInfo ray = stack.Down(c.m_flags);
        ASSERT_TRUE(stack.m_root.IntersectRay(ray, true)) << c.m_expected;
        EXPECT_EQ(ray.m_hit.m_owner, stack.Find(c.m_expected)) << c.m_expected;
        EXPECT_NEAR(ray.m_hit.m_t, c.m_t, 1e-5f) << c.m_expected;
        EXPECT_NEAR(ray.m_hit.m_point.z, 10.0f - 30.0f * c.m_t, 1e-4f) << "world space";
        ExpectNear(ray.m_hit.m_normal, C3DVector(0, 0, 1));
        EXPECT_GE(ray.m_hit.m_subIndex, 0);
        // The segment is given back.
        ExpectNear(ray.m_start, C3DVector(0.5f, 0.5f, 10));
        ExpectNear(ray.m_end, C3DVector(0.5f, 0.5f, -20));
    }

    // Without the recursive flag only the instance itself is tested.
    stack.Find("R")->SetVisible(false, false);
    RayInfo ray = stack.Down(INTERSECT_NEAREST);
    EXPECT_FALSE(stack.m_root.IntersectRay(ray, false));
    EXPECT_EQ(ray.m_hit.m_t, FLT_MAX);
    EXPECT_EQ(ray.m_hit.m_owner, nullptr);
}

TEST(MeshInstancePick, HiddenAndTransparentInstancesAreTestedOnlyWhenAsked)
{
    Stack stack;
    CMeshInstance* root = &stack.m_root;
    struct Case
    {
        bool m_hidden;
        float m_opacity;
        uint32_t m_flags;
        bool m_rootHit;
    };
    const Case cases[] = {
        {false, 1.0f, 0, true},
        {true, 1.0f, 0, false},
        {true, 1.0f, QUERY_INCLUDE_HIDDEN, true},
        {false, 0.0f, 0, false},
        {false, 0.0f, QUERY_INCLUDE_HIDDEN, true},
        {false, 0.01f, 0, true},
    };
    for (const Case& c : cases)
    {
        root->SetVisible(!c.m_hidden, false);
        root->SetOpacity(c.m_opacity);
        RayInfo ray = stack.Down(INTERSECT_NEAREST | c.m_flags);
        ASSERT_TRUE(root->IntersectRay(ray, true));
        EXPECT_EQ(ray.m_hit.m_owner == root, c.m_rootHit) << c.m_hidden << " " << c.m_opacity;
    }
}

TEST(MeshInstancePick, APartIsTestedWithItsParentsTarget)
{
    auto mesh = BoxMesh("Body");
    // The part's own box lies far off along x; it is placed 3 down.
    mesh->AddSubMesh(BoxMesh("Handle", MESH_FLAG_PART, CBox(C3DVector(5, 0, 0), C3DVector(6, 1, 1))),
                     AddGeneric(*mesh, C3DVector(0, 0, -3)));
    FinishShadedMesh(*mesh, nullptr);
    CMeshInstance body;
    body.Init(mesh.get(), nullptr, nullptr);
    CMeshInstance* handle = body.m_childEntries[0].first;
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->GetRayTestTarget(), &body);

    // The body's geometry answers in the handle's frame: its top at z -2.
    RayInfo ray = Segment(C3DVector(0.5f, 0.5f, 10), C3DVector(0.5f, 0.5f, -20), INTERSECT_NEAREST);
    ASSERT_TRUE(handle->IntersectRay(ray, false));
    EXPECT_EQ(ray.m_hit.m_owner, &body);
    EXPECT_NEAR(ray.m_hit.m_point.z, -2.0f, 1e-4f);
    RayInfo sideways = Segment(C3DVector(5.5f, 0.5f, 10), C3DVector(5.5f, 0.5f, -20), INTERSECT_NEAREST);
    EXPECT_FALSE(handle->IntersectRay(sideways, false)) << "the handle's own box is not tested";

    // Setting the target through a part sets it on the parent.
    CMeshInstance other;
    handle->SetRayTestTarget(&other);
    EXPECT_EQ(body.m_rayTestTarget, &other);
    EXPECT_EQ(handle->m_rayTestTarget, handle);
    EXPECT_EQ(handle->GetRayTestTarget(), &other);
    body.SetRayTestTarget(&body);
    EXPECT_EQ(body.GetRayTestTarget(), &body);
}

TEST(MeshInstancePick, AScaledInstanceGivesAScaledNormal)
{
    auto mesh = BoxMesh("Crate");
    COrientation scaled({2, 0, 0}, {0, 2, 0}, {0, 0, 2});
    const CXForm placement(scaled, C3DVector(1, 1, 0));
    CMeshInstance crate;
    crate.Init(mesh.get(), &placement, nullptr);
    RayInfo ray = Segment(C3DVector(2, 2, 10), C3DVector(2, 2, -20), INTERSECT_NEAREST);
    ASSERT_TRUE(crate.IntersectRay(ray, true));
    EXPECT_NEAR(ray.m_hit.m_t, 8.0f / 30.0f, 1e-5f) << "t is shared by both spaces";
    ExpectNear(ray.m_hit.m_point, C3DVector(2, 2, 2));
    ExpectNear(ray.m_hit.m_normal, C3DVector(0, 0, 2));
}

TEST(MeshInstancePick, AZeroScaleInstanceIsSkipped)
{
    auto mesh = BoxMesh("Flat");
    // Flattened onto z = 0.5: a segment in that plane would pass through its box if the world
    // transform stood in for the inverse.
    COrientation flat({1, 0, 0}, {0, 1, 0}, {0, 0, 0});
    const CXForm placement(flat, C3DVector(0, 0, 0.5f));
    CMeshInstance instance;
    instance.Init(mesh.get(), &placement, nullptr);
    RayInfo ray =
        Segment(C3DVector(-10, 0.5f, 0.5f), C3DVector(10, 0.5f, 0.5f), INTERSECT_NEAREST | QUERY_TWO_SIDED);
    EXPECT_FALSE(instance.IntersectRay(ray, true));
    EXPECT_EQ(ray.m_hit.m_t, FLT_MAX);

    // A flattened child does not keep its parent from being hit.
    Stack stack;
    stack.Find("C1")->SetLocalTransform(placement);
    RayInfo down = stack.Down(INTERSECT_NEAREST);
    ASSERT_TRUE(stack.m_root.IntersectRay(down, true));
    EXPECT_EQ(down.m_hit.m_owner, &stack.m_root);
}

// Geometry from explicit triangles, one material per triangle's index.
std::unique_ptr<CShadedMesh> TriangleMesh(const char* name, const std::vector<MeshTriangle>& triangles,
                                          std::vector<CMaterial*> materials)
{
    auto mesh = BuildShadedMesh(name, BuildGeometryFromTriangles(triangles, uint32_t(materials.size())), 0);
    mesh->SetMaterials(std::move(materials));
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// A unit square in the plane z = height facing +z, its coordinates equal to x and y.
void AppendSquare(std::vector<MeshTriangle>& out, float height, uint16_t material)
{
    const C3DVector p[4] = {{0, 0, height}, {1, 0, height}, {1, 1, height}, {0, 1, height}};
    // Wound so that the face normal, (c2 - c0) x (c1 - c0), points up.
    const int corners[2][3] = {{0, 2, 1}, {0, 3, 2}};
    for (const auto& triangle : corners)
    {
        MeshTriangle t;
        for (int c = 0; c < 3; ++c)
        {
            t.m_positions[c] = p[triangle[c]];
            t.m_normals[c] = C3DVector(0, 0, 1);
            t.m_uvs[c] = C2DVector(p[triangle[c]].x, p[triangle[c]].y);
        }
        t.m_material = material;
        out.push_back(t);
    }
}

TEST(MeshInstancePick, ADegenerateTriangleHasTheFixedNormal)
{
    // Edges of 1e-4: the cross product is far below 1e-6, yet the two-sided test solves it.
    std::vector<MeshTriangle> triangles(1);
    triangles[0].m_positions[0] = C3DVector(0, 0, 0);
    triangles[0].m_positions[1] = C3DVector(1e-4f, 0, 0);
    triangles[0].m_positions[2] = C3DVector(0, 1e-4f, 0);
    for (C3DVector& n : triangles[0].m_normals)
        n = C3DVector(0, 0, 1);
    auto mesh = TriangleMesh("Speck", triangles,
                             {BuildCheckerMaterial("Speck", 4, CColor(1, 2, 3), CColor(4, 5, 6))});
    CMeshInstance speck;
    speck.Init(mesh.get(), nullptr, nullptr);
    RayInfo ray =
        Segment(C3DVector(2e-5f, 2e-5f, 1), C3DVector(1e-5f, 2e-5f, -1), INTERSECT_NEAREST | QUERY_TWO_SIDED);
    ASSERT_TRUE(speck.IntersectRay(ray, false));
    ExpectNear(ray.m_hit.m_normal, C3DVector(1, 0, 0));
    EXPECT_EQ(ray.m_hit.m_subIndex, 0);

    // The one-sided test of the same triangle finds no area in the plane of that normal.
    RayInfo oneSided = Segment(C3DVector(2e-5f, 2e-5f, 1), C3DVector(1e-5f, 2e-5f, -1), INTERSECT_NEAREST);
    EXPECT_FALSE(speck.IntersectRay(oneSided, false));
}

// Segments that graze the faces' edges and corners, end or start on their plane, at small and
// large scales: the placed mesh answers as the plain triangle test of every face does.
TEST(MeshInstancePick, GrazingSegmentsAnswerAsEveryFaceTestedInTurn)
{
    for (const float size : {1e-3f, 1.0f, 1e4f})
    {
        std::vector<MeshTriangle> triangles;
        AppendSquare(triangles, 0.0f, 0);
        for (MeshTriangle& t : triangles)
            for (C3DVector& p : t.m_positions)
                p = p * size;
        auto mesh = TriangleMesh("Square", triangles,
                                 {BuildCheckerMaterial("Square", 4, CColor(1, 2, 3), CColor(4, 5, 6))});
        CMeshInstance square;
        square.Init(mesh.get(), nullptr, nullptr);
        const float above = size * 0.5f;
        const float points[][2] = {{0, 0}, {1, 1}, {1, 0.5f}, {0.5f, 0}, {0.25f, 0.25f}, {1.0000001f, 0.5f},
                                   {-1e-7f, 0.5f}, {0.5f, 1.0000002f}, {0.3f, 0.7f}};
        for (const auto& point : points)
        {
            const float x = point[0] * size, y = point[1] * size;
            // Down through the point, ending on the plane, starting on it, and slanting across it.
            const C3DVector segments[][2] = {{{x, y, above}, {x, y, -above}},
                                             {{x, y, above}, {x, y, 0}},
                                             {{x, y, 0}, {x, y, -above}},
                                             {{x - size, y, above}, {x + size, y, -above}}};
            for (const auto& segment : segments)
            {
                RayInfo expected = Segment(segment[0], segment[1], INTERSECT_NEAREST);
                float nearest = FLT_MAX;
                for (const MeshTriangle& t : triangles)
                    if (expected.IntersectTriangle(t.m_positions[0], t.m_positions[1], t.m_positions[2],
                                                   C3DVector(0, 0, 1), TRIANGLE_ALL, nullptr))
                        nearest = std::min(nearest, expected.m_hit.m_t);
                RayInfo ray = Segment(segment[0], segment[1], INTERSECT_NEAREST);
                SCOPED_TRACE(testing::Message() << "size " << size << " at " << x << ", " << y);
                const bool bHit = square.IntersectRay(ray, false);
                EXPECT_EQ(bHit, nearest <= 1.0f);
                if (bHit)
                {
                    EXPECT_EQ(ray.m_hit.m_t, nearest);
                }
            }
        }
    }
}

// Two squares facing +z: the front one at z 1 with material 0, the back one at z 0 with material 1.
struct Layers
{
    std::unique_ptr<CShadedMesh> m_mesh;
    CMaterial* m_front;
    CMaterial* m_back;
    CMeshInstance m_instance;

    // The front texture: transparent and opaque cells of 4 x 4 texels (the lower left one clear).
    Layers()
    {
        m_front = BuildCheckerMaterial("Front", 16, CColor(255, 0, 0, 0), CColor(0, 255, 0, 255));
        m_front->m_renderFlags = RENDER_HAS_ALPHA | BLEND_MODE_ALPHA_TEST | 128;
        m_back = BuildCheckerMaterial("Back", 16, CColor(0, 0, 200), CColor(0, 0, 100));
        std::vector<MeshTriangle> triangles;
        AppendSquare(triangles, 1.0f, 0);
        AppendSquare(triangles, 0.0f, 1);
        m_mesh = TriangleMesh("Layers", triangles, {m_front, m_back});
        m_instance.Init(m_mesh.get(), nullptr, nullptr);
    }
    // A segment straight down through (x, y).
    RayInfo Down(float x, float y, uint32_t flags)
    {
        return Segment(C3DVector(x, y, 5), C3DVector(x, y, -5), INTERSECT_NEAREST | flags);
    }
    bool HitsFront(float x, float y, uint32_t flags)
    {
        RayInfo ray = Down(x, y, flags);
        EXPECT_TRUE(m_instance.IntersectRay(ray, false));
        return ray.m_hit.m_point.z > 0.5f;
    }
};

TEST(MeshInstancePick, AlphaTestedTexelsLetTheSegmentThrough)
{
    Layers layers;
    // (0.1, 0.1) lies in a clear cell, (0.3, 0.1) in an opaque one.
    struct Case
    {
        float m_x;
        uint32_t m_flags;
        bool m_front;
        const char* m_why;
    };
    const Case cases[] = {
        {0.1f, 0, true, "no alpha test asked"},
        {0.1f, QUERY_ALPHA_TEST, false, "clear texel: through to the back"},
        {0.3f, QUERY_ALPHA_TEST, true, "opaque texel"},
        {0.3f, QUERY_ALPHA_TEST | QUERY_SKIP_BLENDED, true, "not alpha-blended"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layers.HitsFront(c.m_x, 0.1f, c.m_flags), c.m_front) << c.m_why;

    // Without the nearest flag the first accepted face still has to pass the alpha test.
    RayInfo first = Segment(C3DVector(0.1f, 0.1f, 5), C3DVector(0.1f, 0.1f, -5), QUERY_ALPHA_TEST);
    ASSERT_TRUE(layers.m_instance.IntersectRay(first, false));
    EXPECT_NEAR(first.m_hit.m_point.z, 0.0f, 1e-4f);

    // An alpha-blended face is skipped whole under 0x2000, opaque texel or not.
    layers.m_front->m_renderFlags |= RENDER_ALPHA_BLEND;
    EXPECT_FALSE(layers.HitsFront(0.3f, 0.1f, QUERY_ALPHA_TEST | QUERY_SKIP_BLENDED));
    EXPECT_TRUE(layers.HitsFront(0.3f, 0.1f, QUERY_ALPHA_TEST));

    // The opacity blend mode is never alpha-tested.
    layers.m_front->m_renderFlags = RENDER_HAS_ALPHA | BLEND_MODE_OPACITY | 128;
    EXPECT_TRUE(layers.HitsFront(0.1f, 0.1f, QUERY_ALPHA_TEST));
}

TEST(MeshInstancePick, ColoursAreSampledWhenAsked)
{
    Layers layers;
    struct Case
    {
        float m_x;
        float m_y;
        uint32_t m_flags;
        uint32_t m_colour;
        const char* m_why;
    };
    const Case cases[] = {
        {0.3f, 0.1f, 0, 0x11223344u, "nothing asked: the ray's own colour"},
        {0.3f, 0.1f, QUERY_SAMPLE_COLOUR, 0xFF00FF00u, "opaque green texel"},
        {0.1f, 0.1f, QUERY_SAMPLE_COLOUR, 0x00FF0000u, "clear red texel"},
        {0.3f, 0.1f, QUERY_SAMPLE_ALPHA_TEXTURES, 0xFF00FF00u, "a texture with clear texels is sampled"},
        // The back texture has no clear texels: only the alpha becomes 255.
        {0.1f, 0.1f, QUERY_SAMPLE_ALPHA_TEXTURES | QUERY_ALPHA_TEST, 0xFF223344u, "opaque texture"},
        {0.1f, 0.1f, QUERY_SAMPLE_COLOUR | QUERY_ALPHA_TEST, 0xFF0000C8u, "the back's texel"},
    };
    ASSERT_NE(layers.m_front->GetPrimaryBitmap()->GetFlags() & (BITMAP_ALPHA_ZERO | BITMAP_ALPHA_PARTIAL),
              0u);
    ASSERT_EQ(layers.m_back->GetPrimaryBitmap()->GetFlags() & (BITMAP_ALPHA_ZERO | BITMAP_ALPHA_PARTIAL), 0u);
    for (const Case& c : cases)
    {
        RayInfo ray = layers.Down(c.m_x, c.m_y, c.m_flags);
        ray.m_hit.m_color = CColor(0x11223344u);
        ASSERT_TRUE(layers.m_instance.IntersectRay(ray, false)) << c.m_why;
        EXPECT_EQ(ray.m_hit.m_color.m_value, c.m_colour) << c.m_why;
    }
}

TEST(MeshInstancePick, LocalTestsReportTheFaceAndKeepTheHitOfTheQuery)
{
    Layers layers;
    RayInfo ray = layers.Down(0.75f, 0.25f, 0);
    int32_t face = -2;
    ASSERT_TRUE(layers.m_instance.IntersectRayLocal(ray, &face));
    EXPECT_EQ(face, 0) << "the front square's first triangle";
    EXPECT_NEAR(ray.m_hit.m_t, 0.4f, 1e-5f);

    // Upward segments meet only the backs of the one-sided squares.
    RayInfo up = Segment(C3DVector(0.75f, 0.25f, -5), C3DVector(0.75f, 0.25f, 5), INTERSECT_NEAREST);
    face = -2;
    EXPECT_FALSE(layers.m_instance.IntersectRayLocal(up, &face));
    EXPECT_EQ(face, -1);
    EXPECT_EQ(up.m_hit.m_t, FLT_MAX);
    RayInfo upBoth =
        Segment(C3DVector(0.75f, 0.25f, -5), C3DVector(0.75f, 0.25f, 5), INTERSECT_NEAREST | QUERY_TWO_SIDED);
    ASSERT_TRUE(layers.m_instance.IntersectRayLocal(upBoth, nullptr));
    EXPECT_NEAR(upBoth.m_hit.m_t, 0.5f, 1e-5f) << "the back square at z 0 first";
    ExpectNear(upBoth.m_hit.m_normal, C3DVector(0, 0, -1));
    // A two-sided material is hit from behind without the query flag.
    layers.m_back->m_materialFlags |= MATERIAL_TWO_SIDED;
    RayInfo upAgain = Segment(C3DVector(0.75f, 0.25f, -5), C3DVector(0.75f, 0.25f, 5), INTERSECT_NEAREST);
    EXPECT_TRUE(layers.m_instance.IntersectRayLocal(upAgain, nullptr));
}

TEST(MeshInstancePick, EmptyAndBareInstancesAreNeverHit)
{
    auto empty = BuildShadedMesh("Empty", nullptr, 0);
    CMeshInstance instance;
    instance.Init(empty.get(), nullptr, nullptr);
    RayInfo ray = Segment(C3DVector(0, 0, 10), C3DVector(0, 0, -10), INTERSECT_NEAREST | QUERY_SAMPLE_COLOUR);
    EXPECT_FALSE(instance.IntersectRay(ray, true));
    int32_t face = 7;
    EXPECT_FALSE(instance.IntersectRayLocal(ray, &face));
    EXPECT_EQ(face, -1);

    CMeshInstance bare;
    EXPECT_FALSE(bare.IntersectRay(ray, true)) << "no target before initialisation";
    EXPECT_EQ(ray.m_hit.m_t, FLT_MAX);
}

TEST(MeshInstancePick, AMorphingMeshIsTestedInItsFirstKeyFrame)
{
    // Frame 1 lies 6 above frame 0; the weights show frame 1 only.
    auto geometry = std::make_unique<CMeshGeometry>(nullptr, 3, 1, 2, 0);
    const C3DVector frame0[3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    for (uint32_t v = 0; v < 3; ++v)
    {
        geometry->Positions()[v] = frame0[v];
        geometry->Positions()[3 + v] = frame0[v] + C3DVector(0, 0, 6);
        geometry->Faces()[0].m_vertices[v] = uint16_t(v);
    }
    auto mesh = BuildShadedMesh("Blob", std::move(geometry), 0);
    CMeshInstance blob;
    blob.Init(mesh.get(), nullptr, nullptr);
    ASSERT_NE(blob.GetMorphBlock(), nullptr);
    blob.GetMorphBlock()->m_weights[0] = 0.0f;
    blob.GetMorphBlock()->m_weights[1] = 1.0f;
    blob.GetMorphBlock()->m_frames[1] = 1;
    RayInfo ray = Segment(C3DVector(0.2f, 0.2f, 10), C3DVector(0.2f, 0.2f, -10), INTERSECT_NEAREST);
    ASSERT_TRUE(blob.IntersectRay(ray, false));
    EXPECT_NEAR(ray.m_hit.m_point.z, 0.0f, 1e-4f);
}

TEST(MeshInstancePick, ASkinnedMeshIsTestedInItsCurrentPose)
{
    auto mesh = BuildSampleSkinnedStripMesh();
    CMeshInstance strip;
    strip.Init(mesh.get(), nullptr, nullptr);
    ASSERT_EQ(strip.GetSkeletonNodes().size(), 2u);
    auto downAt = [](float x)
    { return Segment(C3DVector(x, 0.5f, 10), C3DVector(x, 0.5f, -10), INTERSECT_NEAREST | QUERY_TWO_SIDED); };
    RayInfo far = downAt(3.5f);
    ASSERT_TRUE(strip.IntersectRay(far, false)) << "the bind pose lies flat";
    EXPECT_NEAR(far.m_hit.m_point.z, 0.0f, 1e-4f);

    // A quarter turn of the second bone about y stands the far half up over x = 2.
    CXForm turn;
    turn.m_orientation.RotateY(1.5707964f);
    strip.GetSkeletonNodes()[1]->SetAnimatedTransform(turn);
    strip.GetSkeletonNodes()[1]->InvalidateWorldTransform();
    RayInfo farAgain = downAt(3.5f);
    EXPECT_FALSE(strip.IntersectRay(farAgain, false));
    RayInfo near = downAt(1.0f);
    ASSERT_TRUE(strip.IntersectRay(near, false));
    EXPECT_NEAR(near.m_hit.m_point.z, 0.0f, 1e-4f);
}

} // namespace
