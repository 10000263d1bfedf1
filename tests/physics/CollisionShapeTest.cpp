// Collision shapes: construction, the contact tests, containers with the first and the nearest hit,
// sweeps, the tag test, the triangles' hit filter on an alpha-textured mesh, debug lines, and
// hostile queries and contact ids.
#include "physics/CollisionShape.h"

#include "core/Camera.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "physics/CollisionTags.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "support/LineRecorder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

// NaN compares unequal even to itself, so a result that may be NaN has to be tested with
// std::isnan and not with an equality.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// A query of group 0 and an index of its own reaches shapes of any tag but that index.
const int32_t kQueryTag = MakeCollisionTag(COLLISION_GROUP_ANY, 1);

// The tolerance is absolute and applies to each component by itself. The text names the table row,
// because many cases share one call site.
void ExpectNear(const C3DVector& a, const C3DVector& b, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

RayInfo Ray(const C3DVector& start, const C3DVector& end, uint32_t flags = 0)
{
    RayInfo ray;
    ray.m_start = start;
    ray.m_end = end;
    // Added to the flags the constructor set, so the defaults of RayInfo survive.
    ray.m_flags |= flags;
    ray.m_ignoredTag = kQueryTag;
    // Must come after both end points are set, because the bounds are computed from them.
    ray.UpdateBounds();
    return ray;
}

// The axes are scaled but the position is not: a scale of 3 at (0, 0, 1) takes the local point (1,
// 0, 0) to (3, 0, 1).
CXForm Scaled(float scale, const C3DVector& position)
{
    CXForm xform(position);
    xform.ScaleAxes(scale, scale, scale, false);
    return xform;
}

// A unit triangle in z = 0 facing +z, owned by nothing.
std::unique_ptr<CPolygonCollsionShape> FloorTriangle(uint8_t edgeFlags = 0)
{
    auto triangle = std::make_unique<CPolygonCollsionShape>();
    // The face index 3 becomes the sub id. A contact test on the free triangle therefore needs the
    // pair {nullptr, 3}, until a container renumbers it as a child.
    triangle->Set(C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0, 0, 1), nullptr, 3,
                  edgeFlags);
    return triangle;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TEST(CollisionShape, TheBaseIsAnEmptyLeaf)
{
    QZCollisionShape shape;
    EXPECT_EQ(shape.m_kind, 255);
    EXPECT_EQ(shape.m_flags, 0);
    EXPECT_EQ(shape.m_passStamp, 0);
    EXPECT_EQ(shape.m_tag, 0);
    EXPECT_EQ(shape.m_box.m_min, C3DVector(0, 0, 0));
    EXPECT_EQ(shape.m_box.m_max, C3DVector(0, 0, 0));
    EXPECT_EQ(shape.m_ownerId, nullptr);
    EXPECT_EQ(shape.m_subId, -1);

    // The ray runs straight through the origin, where the shape's zero-sized box lies, so the miss
    // cannot be put down to the bounds.
    RayInfo ray = Ray(C3DVector(-1, 0, 0), C3DVector(1, 0, 0));
    EXPECT_FALSE(shape.Intersect(ray));
    // Null means there is nothing to sweep, so a caller has to check the result before using it.
    EXPECT_EQ(shape.GetSweepQuery(CXForm()), nullptr);
    CIntersectionResult hit;
    // The shape is given its own id, so the refusal does not come from the id comparison.
    EXPECT_FALSE(shape.ContactTest(C3DVector(0, 0, 0), shape.GetId(), hit));
    shape.SetCollisionTag(77);
    EXPECT_EQ(shape.m_tag, 77);
    // A leaf collects itself whatever the box.
    std::vector<QZCollisionShape*> found;
    shape.CollectShapesInBox(CBox(C3DVector(100, 100, 100), 1.0f), found);
    EXPECT_EQ(found, std::vector<QZCollisionShape*>{&shape});
}

TEST(CollisionShape, LeavesAndContainersAreBuiltWithTheirKindsBoxesAndIds)
{
    CSphereCollisionShape sphere(C3DVector(1, 2, 3), 0.5f);
    EXPECT_EQ(sphere.m_kind, SHAPE_KIND_SPHERE);
    EXPECT_EQ(sphere.m_flags, 0);
    // The box is the centre plus and minus the radius: 1 - 0.5 = 0.5 up to 1 + 0.5 = 1.5 in x, and
    // likewise in y and z.
    EXPECT_EQ(sphere.m_box.m_min, C3DVector(0.5f, 1.5f, 2.5f));
    EXPECT_EQ(sphere.m_box.m_max, C3DVector(1.5f, 2.5f, 3.5f));
    EXPECT_EQ(sphere.m_subId, -1);
    // There is no sweep query after construction; it comes into being with the first call to
    // GetSweepQuery.
    EXPECT_EQ(sphere.m_sweep, nullptr);

    CRenderableInstance plain;
    CMeshInstance mesh;
    struct Case
    {
        CRenderableInstance* m_owner;
        uint8_t m_flags;
    };
    // The flag marks every owner that is not a mesh instance, and having no owner counts as that.
    // Only the third case, a real mesh instance, leaves the flags at 0.
    for (const Case& c : {Case{nullptr, SHAPE_FLAG_NOT_MESH_INSTANCE},
                          Case{&plain, SHAPE_FLAG_NOT_MESH_INSTANCE}, Case{&mesh, 0}})
    {
        CPolygonCollsionShape triangle;
        // The extremes are spread over different corners: the lowest z belongs to the second and
        // the largest y to the third. A box built from one or two corners would fail the checks
        // below.
        triangle.Set(C3DVector(0, 0, 1), C3DVector(2, 0, -1), C3DVector(0, 3, 0), C3DVector(0, 0, 1),
                     c.m_owner, 9, TRIANGLE_EDGE0);
        EXPECT_EQ(triangle.m_kind, SHAPE_KIND_TRIANGLE);
        EXPECT_EQ(triangle.m_flags, c.m_flags);
        EXPECT_EQ(triangle.m_ownerId, static_cast<void*>(c.m_owner));
        EXPECT_EQ(triangle.m_subId, 9);
        EXPECT_EQ(triangle.m_box.m_min, C3DVector(0, 0, -1));
        EXPECT_EQ(triangle.m_box.m_max, C3DVector(2, 3, 1));

        CPolygonArrays arrays;
        arrays.m_points = {C3DVector(0, 0, 1), C3DVector(2, 0, -1), C3DVector(0, 3, 0)};
        arrays.m_normals = {C3DVector(1, 0, 0), C3DVector(0, 0, 1)};
        CIndexedPolygonCollsionShape indexed;
        // Takes the same corners through indices, with the second of the two normals. The arrays
        // are declared before the shape, so they outlive it.
        indexed.Set(&arrays, 0, 1, 2, 1, c.m_owner, 4, 0);
        EXPECT_EQ(indexed.m_kind, SHAPE_KIND_TRIANGLE);
        EXPECT_EQ(indexed.m_flags, c.m_flags);
        EXPECT_EQ(indexed.GetId().m_subId, 4);
        EXPECT_EQ(indexed.m_box.m_min, C3DVector(0, 0, -1));
        EXPECT_EQ(indexed.m_box.m_max, C3DVector(2, 3, 1));
    }

    CContainerShape container;
    EXPECT_EQ(container.m_kind, SHAPE_KIND_CONTAINER);
    EXPECT_EQ(container.m_flags, SHAPE_FLAG_CONTAINER);
    EXPECT_EQ(container.GetChildCount(), 0u);
    // The container takes ownership of its children, which is why the test allocates them with new
    // and deletes none. The raw pointers are kept to look at the children afterwards.
    auto* a = new CSphereCollisionShape(C3DVector(0, 0, 0), 1);
    auto* b = new CSphereCollisionShape(C3DVector(5, 0, 0), 1);
    auto* c = FloorTriangle().release();
    // A null entry is skipped and uses up no index, so b becomes child 1 and not child 2.
    container.AddChildren({a, nullptr, b});
    // A second call continues the numbering where the first one stopped, at 2.
    container.AddChildren({c});
    ASSERT_EQ(container.GetChildCount(), 3u);
    EXPECT_EQ(container.GetChild(0), a);
    EXPECT_EQ(container.GetChild(2), c);
    // An index equal to the child count yields null and does not read past the end.
    EXPECT_EQ(container.GetChild(3), nullptr);
    EXPECT_EQ(a->m_subId, 0);
    EXPECT_EQ(b->m_subId, 1);
    EXPECT_EQ(c->m_subId, 2) << "the face index gives way to the child index";
}

TEST(CollisionShape, AnIndexOutsideTheArraysIsLoggedAndTheTriangleStaysInert)
{
    CPolygonArrays arrays;
    arrays.m_points = {C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0)};
    arrays.m_normals = {C3DVector(0, 0, 1)};
    struct Case
    {
        const CPolygonArrays* m_arrays;
        uint16_t m_points[3];
        uint16_t m_normal;
    };
    // With three points and one normal the valid indices are 0 to 2 and 0. The rows go one past
    // each array, then to the largest 16-bit value, and last pass no arrays at all.
    const Case cases[] = {{&arrays, {0, 1, 3}, 0},
                          {&arrays, {0, 1, 2}, 1},
                          {&arrays, {65535, 1, 2}, 0},
                          {nullptr, {0, 1, 2}, 0}};
    for (const Case& c : cases)
    {
        // A new capture for each row, so a message logged by an earlier row cannot satisfy this
        // one.
        test::LogCapture log;
        CIndexedPolygonCollsionShape triangle;
        triangle.Set(c.m_arrays, c.m_points[0], c.m_points[1], c.m_points[2], c.m_normal, nullptr, 0, 0);
        EXPECT_TRUE(log.Contains("index outside the arrays"));
        // The ray goes through (0.2, 0.2), which lies inside the triangle that valid indices would
        // give. The miss therefore shows that the failed Set left nothing to hit.
        RayInfo ray = Ray(C3DVector(0.2f, 0.2f, 1), C3DVector(0.2f, 0.2f, -1));
        EXPECT_FALSE(triangle.Intersect(ray));
        CIntersectionResult hit;
        EXPECT_FALSE(triangle.ContactTest(C3DVector(0.2f, 0.2f, 0), triangle.GetId(), hit));
    }
}

// ---------------------------------------------------------------------------------------------
// Contacts

TEST(CollisionShape, ContactTestsOfSpheresAndTriangles)
{
    CSphereCollisionShape sphere(C3DVector(0, 0, 0), 1.0f);
    auto triangle = FloorTriangle();
    CPolygonArrays arrays;
    arrays.m_points = {C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0)};
    arrays.m_normals = {C3DVector(0, 0, 1)};
    CIndexedPolygonCollsionShape indexed;
    indexed.Set(&arrays, 0, 1, 2, 0, nullptr, 3, 0);

    // A unit vector, so multiplying it by 1.06 gives a point exactly 1.06 from the centre. Each
    // coordinate is then only about 0.61, well within the sphere's box, so the refusal must come
    // from the distance and not from the box.
    const C3DVector diagonal = C3DVector(1, 1, 1) * (1.0f / std::sqrt(3.0f));
    // Also of unit length, but unlike any normal the sphere would compute in these rows. If it
    // appears in the result, it was kept from the input.
    const C3DVector previous(0.6f, 0.0f, 0.8f);
    struct Case
    {
        QZCollisionShape* m_shape;
        C3DVector m_point;
        C3DVector m_previousNormal;
        bool m_touches;
        float m_depth;
        C3DVector m_normal;
        const char* m_why;
    };
    // A point may be up to a small margin outside and still touch: 0.04 passes and 0.06 fails.
    // Outside the surface the depth is held at 0; inside the sphere it is the radius minus the
    // distance, so 0.5 away gives 0.5. For a triangle the previous normal only chooses which way
    // the face normal points, and the depth stays 0.03 either way.
    const Case cases[] = {
        {&sphere, diagonal * 1.04f, previous, true, 0.0f, diagonal, "sphere: 1.04 away"},
        {&sphere, diagonal * 1.06f, previous, false, 0, {}, "sphere: 1.06 away"},
        {&sphere, C3DVector(0, 0.5f, 0), previous, true, 0.5f, C3DVector(0, 1, 0), "sphere: 0.5 away"},
        {&sphere, C3DVector(0, 0, 0), previous, true, 1.0f, previous, "sphere: the centre keeps the normal"},
        {&sphere, C3DVector(kNaN, 0, 0), previous, false, 0, {}, "sphere: NaN point"},
        {&sphere, C3DVector(kInf, 0, 0), previous, false, 0, {}, "sphere: infinite point"},
        {triangle.get(),
         C3DVector(0.2f, 0.2f, 0.06f),
         C3DVector(0, 0, 1),
         false,
         0,
         {},
         "triangle: 0.06 above"},
        {triangle.get(), C3DVector(0.2f, 0.2f, 0.04f), C3DVector(0, 0, 1), true, 0.0f, C3DVector(0, 0, 1),
         "triangle: 0.04 above"},
        {triangle.get(), C3DVector(0.2f, 0.2f, -0.03f), C3DVector(0.3f, 0, 1), true, 0.03f,
         C3DVector(0, 0, 1), "triangle: 0.03 below, previous normal up"},
        {triangle.get(), C3DVector(0.2f, 0.2f, -0.03f), C3DVector(0.3f, 0, -1), true, 0.03f,
         C3DVector(0, 0, -1), "triangle: 0.03 below, previous normal down"},
        {triangle.get(),
         C3DVector(0.8f, 0.8f, 0.0f),
         C3DVector(0, 0, 1),
         false,
         0,
         {},
         "triangle: beside it"},
        {triangle.get(),
         C3DVector(0.2f, kNaN, 0.0f),
         C3DVector(0, 0, 1),
         false,
         0,
         {},
         "triangle: NaN point"},
        {triangle.get(),
         C3DVector(0.2f, 0.2f, -kInf),
         C3DVector(0, 0, 1),
         false,
         0,
         {},
         "triangle: infinite"},
        {&indexed, C3DVector(0.2f, 0.2f, -0.03f), C3DVector(0, 0, -1), true, 0.03f, C3DVector(0, 0, -1),
         "indexed: 0.03 below"},
        {&indexed, C3DVector(0.2f, 0.2f, 0.06f), C3DVector(0, 0, 1), false, 0, {}, "indexed: 0.06 above"},
    };
    for (const Case& c : cases)
    {
        CIntersectionResult hit;
        // The normal is an input as well as an output: it is the contact's previous normal, used
        // for the sphere's centre and for choosing the side of a triangle.
        hit.m_normal = c.m_previousNormal;
        // No contact yields a negative depth in these cases, so a test that forgot to write the
        // depth would be caught.
        hit.m_depth = -7.0f;
        ASSERT_EQ(c.m_shape->ContactTest(c.m_point, c.m_shape->GetId(), hit), c.m_touches) << c.m_why;
        // After a refusal the depth and normal carry no promise, so they are not compared.
        if (!c.m_touches)
            continue;
        EXPECT_NEAR(hit.m_depth, c.m_depth, 1e-5f) << c.m_why;
        ExpectNear(hit.m_normal, c.m_normal, c.m_why);
    }
}

TEST(CollisionShape, ContactsWithForeignOrOutOfRangeIdsFail)
{
    // Serves only as a foreign address; none of the shapes below belongs to it.
    CRenderableInstance owner;
    CSphereCollisionShape sphere(C3DVector(0, 0, 0), 1.0f);
    auto triangle = FloorTriangle();
    CIntersectionResult hit;
    // About 0.28 from the origin and in the plane of the triangle, so the geometry passes for
    // every shape here and the ids alone decide.
    const C3DVector inside(0.2f, 0.2f, 0.0f);
    // The leaf's own ids pass; any other pair fails.
    EXPECT_TRUE(sphere.ContactTest(inside, {nullptr, -1}, hit));
    EXPECT_FALSE(sphere.ContactTest(inside, {nullptr, 0}, hit));
    EXPECT_FALSE(sphere.ContactTest(inside, {&owner, -1}, hit));
    // The face index given to Set is the id that counts; the neighbouring value 2 fails although
    // the point is the same.
    EXPECT_TRUE(triangle->ContactTest(inside, {nullptr, 3}, hit));
    EXPECT_FALSE(triangle->ContactTest(inside, {nullptr, 2}, hit));
    EXPECT_FALSE(triangle->ContactTest(inside, {&owner, 3}, hit));

    // A container answers only for the ids of its own children: owner 0 and a child index.
    CContainerShape container;
    // The two spheres coincide, so a wrong choice of child could not show in the geometry; what is
    // tested is which ids are accepted at all.
    container.AddChildren({new CSphereCollisionShape(C3DVector(0, 0, 0), 1.0f),
                           new CSphereCollisionShape(C3DVector(0, 0, 0), 1.0f)});
    EXPECT_TRUE(container.ContactTest(inside, {nullptr, 0}, hit));
    EXPECT_TRUE(container.ContactTest(inside, {nullptr, 1}, hit));
    // The value -1 suits a free sphere but no child of a container, since adding renumbers them
    // from 0. The extreme integers would expose a range check that overflows or compares with the
    // wrong sign.
    for (int32_t subId : {-1, -2, 2, 3, INT_MIN, INT_MAX})
        EXPECT_FALSE(container.ContactTest(inside, {nullptr, subId}, hit)) << subId;
    EXPECT_FALSE(container.ContactTest(inside, {&owner, 0}, hit));

    // The base of containers asks every child in order, and a nested container its own children.
    CContainerShape outer;
    auto* inner = new CContainerShape();
    inner->AddChildren({new CSphereCollisionShape(C3DVector(0, 0, 0), 1.0f)});
    outer.AddChildren({inner});
    // The same id is used at each level: child 0 of the outer container is the inner one, and its
    // child 0 is the sphere.
    EXPECT_TRUE(outer.ContactTest(inside, {nullptr, 0}, hit));
    EXPECT_FALSE(outer.ContactTest(inside, {nullptr, -1}, hit));
    // The qualified name bypasses the override in CContainerShape and calls the base version. No
    // child has sub id -1 here, so asking each of them finds nothing.
    EXPECT_FALSE(outer.CContainerShapeBase::ContactTest(inside, {nullptr, -1}, hit));
    EXPECT_TRUE(outer.CContainerShapeBase::ContactTest(inside, {nullptr, 0}, hit));
}

TEST(CollisionShape, InvisibleOwnersAreTouchedByNothing)
{
    CRenderableInstance owner;
    CPolygonCollsionShape triangle;
    triangle.Set(C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0, 0, 1), &owner, 0,
                 0);
    CIntersectionResult hit;
    // Lies 0.01 above the face, within the contact margin, and stays the same throughout, so only
    // the owner's visibility can change the answer.
    const C3DVector point(0.2f, 0.2f, 0.01f);
    EXPECT_TRUE(triangle.ContactTest(point, triangle.GetId(), hit));
    owner.m_hidden = 1;
    EXPECT_FALSE(triangle.ContactTest(point, triangle.GetId(), hit));
    // Shown again before the opacity is lowered, so that zero opacity is proved to be enough by
    // itself. The triangle is not set again between the checks, so the owner's state is read at
    // the time of the test.
    owner.m_hidden = 0;
    owner.SetOpacity(0.0f);
    EXPECT_FALSE(triangle.ContactTest(point, triangle.GetId(), hit));
}

// ---------------------------------------------------------------------------------------------
// Queries

TEST(CollisionShape, ASphereHitIsMarkedWithItsIds)
{
    CSphereCollisionShape sphere(C3DVector(5, 0, 0), 1.0f);
    // Any address will do as an owner id. Values other than the defaults show that the hit copies
    // the ids from the shape.
    sphere.m_ownerId = &sphere;
    sphere.m_subId = 12;
    RayInfo ray = Ray(C3DVector(0, 0, 0), C3DVector(10, 0, 0));
    ASSERT_TRUE(sphere.Intersect(ray));
    // The surface is met at x = 5 - 1 = 4 on a segment of length 10, so the parameter is 0.4.
    EXPECT_NEAR(ray.m_hit.m_t, 0.4f, 1e-5f);
    EXPECT_EQ(ray.m_hit.m_owner, &sphere);
    EXPECT_EQ(ray.m_hit.m_subIndex, 12);
    RayInfo miss = Ray(C3DVector(0, 3, 0), C3DVector(10, 3, 0));
    EXPECT_FALSE(sphere.Intersect(miss));
}

TEST(CollisionShape, ContainersAnswerTheFirstOrTheNearestChild)
{
    CContainerShape container;
    // The children are deliberately not in order of distance. Without the nearest flag child 0
    // answers at (5 - 1) / 10 = 0.4; with it child 1 answers at (2 - 1) / 10 = 0.1.
    container.AddChildren({new CSphereCollisionShape(C3DVector(5, 0, 0), 1.0f),
                           new CSphereCollisionShape(C3DVector(2, 0, 0), 1.0f),
                           new CSphereCollisionShape(C3DVector(8, 0, 0), 1.0f)});
    struct Case
    {
        uint32_t m_flags;
        int32_t m_child;
        float m_t;
    };
    for (const Case& c : {Case{0, 0, 0.4f}, Case{INTERSECT_NEAREST, 1, 0.1f}})
    {
        RayInfo ray = Ray(C3DVector(0, 0, 0), C3DVector(10, 0, 0), c.m_flags);
        ASSERT_TRUE(container.Intersect(ray));
        EXPECT_EQ(ray.m_hit.m_subIndex, c.m_child);
        // Children without an owner are reported with a null owner, so the child index is the part
        // of the hit that tells them apart.
        EXPECT_EQ(ray.m_hit.m_owner, nullptr);
        EXPECT_NEAR(ray.m_hit.m_t, c.m_t, 1e-5f);
    }
    // The nearest hit is copied back even when a later child missed.
    RayInfo missLast = Ray(C3DVector(0, 0, 0), C3DVector(3.5f, 0, 0), INTERSECT_NEAREST);
    // The segment ends at x = 3.5, before the surfaces at 4 and 7, so children 0 and 2 miss and
    // only the middle one is hit.
    ASSERT_TRUE(container.Intersect(missLast));
    EXPECT_EQ(missLast.m_hit.m_subIndex, 1);
    RayInfo none = Ray(C3DVector(0, 5, 0), C3DVector(10, 5, 0), INTERSECT_NEAREST);
    EXPECT_FALSE(container.Intersect(none));

    // Both starting inside at parameter 0: the deeper contact ranks first under the nearest flag.
    CContainerShape inside;
    // The start lies 0.9 and 0.5 from the centres, which gives depths of 0.1 and 0.5. The
    // parameter is 0 for both, so it cannot separate them.
    inside.AddChildren({new CSphereCollisionShape(C3DVector(0.9f, 0, 0), 1.0f),
                        new CSphereCollisionShape(C3DVector(0.5f, 0, 0), 1.0f)});
    for (const Case& c : {Case{0, 0, 0.0f}, Case{INTERSECT_NEAREST, 1, 0.0f}})
    {
        // Both rows allow a start inside a shape, so the nearest flag is the only thing that
        // differs between them.
        RayInfo ray = Ray(C3DVector(0, 0, 0), C3DVector(0, 0, 3), c.m_flags | INTERSECT_START_INSIDE);
        ASSERT_TRUE(inside.Intersect(ray));
        EXPECT_EQ(ray.m_hit.m_subIndex, c.m_child);
        EXPECT_NEAR(ray.m_hit.m_depth, c.m_child == 0 ? 0.1f : 0.5f, 1e-5f);
    }
}

TEST(CollisionShape, TheTagTestComesFirst)
{
    const int32_t shapeTag = MakeCollisionTag(COLLISION_GROUP_MOVING, 4);
    CSphereCollisionShape sphere(C3DVector(5, 0, 0), 1.0f);
    auto triangle = FloorTriangle();
    CContainerShape container;
    // The pointer is kept because the child's tag is read after the container has been given its
    // own.
    auto* child = new CSphereCollisionShape(C3DVector(5, 0, 0), 1.0f);
    container.AddChildren({child});
    for (QZCollisionShape* shape :
         std::initializer_list<QZCollisionShape*>{&sphere, triangle.get(), &container})
        shape->SetCollisionTag(shapeTag);
    EXPECT_EQ(child->m_tag, shapeTag) << "passed to the children";

    struct Case
    {
        int32_t m_queryTag;
        bool m_hits;
        const char* m_why;
    };
    // The index matters as well as the group: the first two rows use the same group, and only the
    // one with the shape's own index 4 is refused.
    const Case cases[] = {
        {MakeCollisionTag(COLLISION_GROUP_MOVING, 5), true, "9 meets 9"},
        {MakeCollisionTag(COLLISION_GROUP_MOVING, 4), false, "the body's own index"},
        {MakeCollisionTag(COLLISION_GROUP_SHADOW_RAY, 5), false, "13 does not meet 9"},
        {MakeCollisionTag(COLLISION_GROUP_ANY, 5), true, "group 0 meets everything"},
    };
    for (const Case& c : cases)
    {
        RayInfo ray = Ray(C3DVector(0, 0, 0), C3DVector(10, 0, 0));
        // Replaces the tag set by the helper. The bounds do not depend on it, so they need no
        // update.
        ray.m_ignoredTag = c.m_queryTag;
        EXPECT_EQ(sphere.Intersect(ray), c.m_hits) << c.m_why;
        EXPECT_EQ(container.Intersect(ray), c.m_hits) << c.m_why;
        // The triangle lies in z = 0, where the horizontal ray would run within its plane, so it
        // gets a vertical ray of its own.
        RayInfo down = Ray(C3DVector(0.2f, 0.2f, 1), C3DVector(0.2f, 0.2f, -1));
        down.m_ignoredTag = c.m_queryTag;
        EXPECT_EQ(triangle->Intersect(down), c.m_hits) << c.m_why;
    }

    // A container's own tag is tested even when its children would answer.
    container.m_tag = MakeCollisionTag(COLLISION_GROUP_ANY, 9);
    // The container's tag was written straight to the field, so the child still has a tag that
    // this query would accept. The group relation also has a direction: a query of group 0 reached
    // group 9 above, but a query of group 9 does not reach a shape of group 0.
    RayInfo ray = Ray(C3DVector(0, 0, 0), C3DVector(10, 0, 0));
    ray.m_ignoredTag = MakeCollisionTag(COLLISION_GROUP_MOVING, 5);
    EXPECT_FALSE(container.Intersect(ray));
}

TEST(CollisionShape, ContainersFollowTheirChildren)
{
    CRenderableInstance plain;
    CContainerShape outer;
    auto* inner = new CContainerShape();
    auto* far = new CSphereCollisionShape(C3DVector(10, 0, 0), 1.0f);
    auto* triangle = new CPolygonCollsionShape();
    // The plain owner gives the triangle the flag for not belonging to a mesh instance. The
    // spheres have no such flag, so the flags checked on both containers can only come from this
    // leaf.
    triangle->Set(C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0, 0, 1), &plain, 0,
                  0);
    inner->AddChildren({far, triangle});
    auto* near = new CSphereCollisionShape(C3DVector(0, 0, 0), 0.5f);
    outer.AddChildren({near, inner});

    // Moving the outer container moves the spheres at both levels and rebuilds the boxes from the
    // inside out. The inner box joins the far sphere, now 9 to 11 in x and 1 to 3 in z, with the
    // unmoved triangle at z = 0. The near sphere then extends the outer box to x = -0.5.
    outer.SetTransform(CXForm(C3DVector(0, 0, 2)));
    EXPECT_EQ(near->m_centre, C3DVector(0, 0, 2));
    EXPECT_EQ(far->m_centre, C3DVector(10, 0, 2));
    EXPECT_EQ(triangle->m_corners[1], C3DVector(1, 0, 0)) << "triangles stay in world space";
    EXPECT_EQ(inner->m_box.m_min, C3DVector(0, -1, 0));
    EXPECT_EQ(inner->m_box.m_max, C3DVector(11, 1, 3));
    EXPECT_EQ(outer.m_box.m_min, C3DVector(-0.5f, -1, 0));
    EXPECT_EQ(outer.m_box.m_max, C3DVector(11, 1, 3));
    EXPECT_EQ(inner->m_flags, SHAPE_FLAG_CONTAINER | SHAPE_FLAG_NOT_MESH_INSTANCE);
    EXPECT_EQ(outer.m_flags, SHAPE_FLAG_CONTAINER | SHAPE_FLAG_NOT_MESH_INSTANCE);

    CContainerShape empty;
    // Starts from a box that is not zero, so the check shows that transforming a container without
    // children resets it.
    empty.m_box = CBox(C3DVector(1, 1, 1), 1.0f);
    empty.SetTransform(CXForm(C3DVector(5, 5, 5)));
    EXPECT_EQ(empty.m_box.m_min, C3DVector(0, 0, 0));
    EXPECT_EQ(empty.m_box.m_max, C3DVector(0, 0, 0));

    // Leaves in the box, through nested containers; touching counts.
    struct Case
    {
        CBox m_box;
        std::vector<QZCollisionShape*> m_leaves;
    };
    // The leaves come in child order, descending into a nested container where it stands. The
    // fourth row is a single point at a corner of the near sphere's box: it is about 0.71 from the
    // centre while the radius is 0.5, so boxes are compared and not the spheres themselves.
    const Case cases[] = {
        {CBox(C3DVector(-5, -5, -5), C3DVector(20, 5, 5)), {near, far, triangle}},
        {CBox(C3DVector(9, -1, 1), C3DVector(9.5f, 1, 1.5f)), {far}},
        {CBox(C3DVector(0.5f, 0, 0), C3DVector(0.75f, 0, 0)), {triangle}},
        {CBox(C3DVector(-0.5f, 0, 2.5f), C3DVector(-0.5f, 0, 2.5f)), {near}},
        {CBox(C3DVector(50, 50, 50), 1.0f), {}},
    };
    for (const Case& c : cases)
    {
        std::vector<QZCollisionShape*> found;
        outer.CollectShapesInBox(c.m_box, found);
        // Comparing the vectors checks the order as well as the membership.
        EXPECT_EQ(found, c.m_leaves);
    }
}

// ---------------------------------------------------------------------------------------------
// Sweeps

TEST(CollisionShape, ASphereSweepsAsABeamAndKeepsItsRadiusOnceSwept)
{
    CSphereCollisionShape sphere(C3DVector(1, 0, 0), 1.0f);
    // The transform applies to the local centre and the local radius: (1, 0, 0) becomes (2, 0, 0)
    // and the radius 1 becomes 2.
    sphere.SetTransform(Scaled(2.0f, C3DVector(0, 0, 0)));
    EXPECT_EQ(sphere.m_centre, C3DVector(2, 0, 0));
    EXPECT_NEAR(sphere.m_radius, 2.0f, 1e-6f) << "the scale counts before the first sweep";

    // The sweep runs from where the sphere is now to where the target would put it. The sphere
    // keeps the query, so the caller must not delete it.
    GenericIntersection* query = sphere.GetSweepQuery(Scaled(2.0f, C3DVector(0, 5, 0)));
    auto* beam = dynamic_cast<BeamInfo*>(query);
    ASSERT_NE(beam, nullptr);
    // The mask limits the comparison to these six flags. Four must be set, while the long and
    // alpha-test flags must be clear.
    EXPECT_EQ(beam->m_flags & (INTERSECT_LONG | INTERSECT_NEAREST | INTERSECT_ALPHA_TEST |
                               INTERSECT_START_INSIDE | INTERSECT_DETAILS | INTERSECT_BOUNDS_VALID),
              INTERSECT_NEAREST | INTERSECT_START_INSIDE | INTERSECT_DETAILS | INTERSECT_BOUNDS_VALID);
    EXPECT_EQ(beam->m_start, C3DVector(2, 0, 0));
    EXPECT_EQ(beam->m_end, C3DVector(2, 5, 0)) << "the target applied to the local centre";
    EXPECT_NEAR(beam->m_radius, 2.0f, 1e-6f);
    EXPECT_NEAR(beam->m_length, 5.0f, 1e-5f) << "bounds updated";

    // Scaled after the first sweep: the radius stays, the centre moves.
    sphere.SetTransform(Scaled(3.0f, C3DVector(0, 0, 1)));
    // The scale of 3 takes the local centre to x = 3 and the position adds 1 in z. Without the
    // earlier sweep the radius would have become 3 as well.
    EXPECT_EQ(sphere.m_centre, C3DVector(3, 0, 1));
    EXPECT_NEAR(sphere.m_radius, 2.0f, 1e-6f);
    // The same beam, refilled; flags set again by the caller stay as they are.
    beam->m_flags |= INTERSECT_LONG;
    // The beam starts at the current centre, but its end is computed from the local centre (1, 0,
    // 0), so a target without scaling ends at (1, 0, 4) and not at (3, 0, 5).
    EXPECT_EQ(sphere.GetSweepQuery(CXForm(C3DVector(0, 0, 4))), beam);
    EXPECT_EQ(beam->m_start, C3DVector(3, 0, 1));
    EXPECT_EQ(beam->m_end, C3DVector(1, 0, 4));
    // The flags are therefore set up when the beam is created and not on each refill; a caller's
    // change lasts until the caller undoes it.
    EXPECT_NE(beam->m_flags & INTERSECT_LONG, 0u);

    // A zero local radius stays zero; its contact needs a point within the margin.
    CSphereCollisionShape point(C3DVector(0, 0, 0), 0.0f);
    point.SetTransform(Scaled(5.0f, C3DVector(0, 0, 0)));
    EXPECT_EQ(point.m_radius, 0.0f);
    CIntersectionResult hit;
    // The margin is added to the radius, so a sphere of radius 0 still touches a point 0.04 away
    // but not one 0.06 away.
    EXPECT_TRUE(point.ContactTest(C3DVector(0.04f, 0, 0), point.GetId(), hit));
    EXPECT_FALSE(point.ContactTest(C3DVector(0.06f, 0, 0), point.GetId(), hit));
}

TEST(CollisionShape, AContainerSweepsItsChildrenUnderOneMultipleQuery)
{
    CContainerShape outer;
    auto* a = new CSphereCollisionShape(C3DVector(0, 0, 0), 1.0f);
    auto* inner = new CContainerShape();
    auto* b = new CSphereCollisionShape(C3DVector(4, 0, 0), 0.5f);
    // Triangles have no sweep query, so one is put at each level to show that it is left out and
    // not added as a null entry.
    inner->AddChildren({b, FloorTriangle().release()});
    outer.AddChildren({a, FloorTriangle().release(), inner});

    // Repeating the call shows that the lists are emptied before they are filled: appending would
    // give four queries in the second round.
    for (int round = 0; round < 3; ++round)
    {
        // The target differs in each round, so beams left over from the previous round would end
        // at the wrong y.
        const CXForm target(C3DVector(0, float(round + 1), 0));
        auto* multi = dynamic_cast<CMultiIntersection*>(outer.GetSweepQuery(target));
        ASSERT_NE(multi, nullptr);
        EXPECT_EQ(multi->m_flags & (INTERSECT_LONG | INTERSECT_NEAREST | INTERSECT_ALPHA_TEST |
                                    INTERSECT_START_INSIDE),
                  INTERSECT_NEAREST | INTERSECT_START_INSIDE);
        // Refilled, not appended to: the sphere's beam and the inner container's own query.
        ASSERT_EQ(multi->m_queries.size(), 2u) << "round " << round;
        // The multiple query refers to the very objects the children hold; it makes no copies.
        // Refilling a child's query therefore changes what the parent sees.
        EXPECT_EQ(multi->m_queries[0], a->m_sweep.get());
        EXPECT_EQ(multi->m_queries[1], inner->m_sweep.get());
        ASSERT_EQ(inner->m_sweep->m_queries.size(), 1u);
        EXPECT_EQ(inner->m_sweep->m_queries[0], b->m_sweep.get());
        // The target reaches leaves at any depth: the local centre (4, 0, 0) is moved by round + 1
        // in y.
        EXPECT_EQ(b->m_sweep->m_end, C3DVector(4, float(round + 1), 0));
        // The bounds join the children's.
        EXPECT_TRUE(multi->m_bounds.ContainsBox(b->m_sweep->m_bounds));
        EXPECT_TRUE(multi->m_bounds.ContainsBox(a->m_sweep->m_bounds));
    }
    // Destroying the container leaves the children's queries to them (no double delete).
}

// ---------------------------------------------------------------------------------------------
// Triangles and their hit filter

namespace
{

// Two unit squares facing +z of one mesh: z 1 with an alpha-tested checker whose cells are alpha
// 127 and 128 (threshold 128; the cell at (0.1, 0.1) is 127, the one at (0.3, 0.1) 128), and z 0
// with an opaque checker.
struct AlphaMesh
{
    // Declared before the instance and the faces, so it is destroyed after them. The faces store
    // the address of m_instance, so an object of this type must stay where it was built.
    std::unique_ptr<CShadedMesh> m_mesh;
    // Kept so that tests can change the flags of a material after the mesh is built; the hit
    // filter reads them at each query.
    CMaterial* m_front;
    CMaterial* m_back;
    CMeshInstance m_instance;
    std::vector<std::unique_ptr<CPolygonCollsionShape>> m_faces;

    // Lightmapped: every face also has lightmap coordinates, in lightmap 0.
    explicit AlphaMesh(bool bLightmapped = false)
    {
        m_front = BuildCheckerMaterial("Front", 16, CColor(255, 0, 0, 127), CColor(0, 255, 0, 128));
        // The low bits of the render flags carry the alpha threshold. With 128, the two cell
        // colours fall on either side of it by a single step.
        m_front->m_renderFlags = RENDER_HAS_ALPHA | BLEND_MODE_ALPHA_TEST | 128;
        m_back = BuildCheckerMaterial("Back", 16, CColor(0, 0, 200), CColor(0, 0, 100));
        std::vector<MeshTriangle> triangles;
        // The material indices 0 and 1 refer to the order in SetMaterials below. The upper square
        // must also come first, because Down returns the first face that is hit.
        AppendSquare(triangles, 1.0f, 0);
        AppendSquare(triangles, 0.0f, 1);
        auto built = BuildGeometryFromTriangles(triangles, 2);
        // The channel has to be added before the geometry is moved into the mesh. A channel that
        // could not be created is passed over here, so a test that needs it must check for it.
        if (bLightmapped)
            if (CTexCoordChannel* channel = built->CreateChannel(2, TEXCOORD_FORMAT_FLOAT, 2, 1))
                for (uint32_t f = 0; f < channel->GetFaceCount(); ++f)
                    channel->GetFace(f).m_texture = 0;
        m_mesh = BuildShadedMesh("Layers", std::move(built), 0);
        m_mesh->SetMaterials({m_front, m_back});
        FinishShadedMesh(*m_mesh, nullptr);
        m_instance.Init(m_mesh.get(), nullptr, nullptr);
        // One triangle shape per face, with the face's own corner order.
        const CGeometryBuffer* geometry = m_mesh->GetGeometryBuffer();
        // The geometry is read back from the mesh, because the local pointer was emptied by the
        // move.
        for (uint32_t f = 0; f < geometry->GetFaceCount(); ++f)
        {
            C3DVector c[3];
            for (uint32_t k = 0; k < 3; ++k)
                geometry->GetVertexPosition(geometry->GetFaceVertex(f, k), c[k]);
            auto shape = std::make_unique<CPolygonCollsionShape>();
            // The sub id is the face's index in the mesh, which links a hit on this shape to the
            // material and texture coordinates of that face.
            shape->Set(c[0], c[1], c[2], C3DVector(0, 0, 1), &m_instance, int32_t(f), TRIANGLE_ALL);
            m_faces.push_back(std::move(shape));
        }
    }

    static void AppendSquare(std::vector<MeshTriangle>& out, float height, uint16_t material)
    {
        const C3DVector p[4] = {{0, 0, height}, {1, 0, height}, {1, 1, height}, {0, 1, height}};
        // Two triangles share the diagonal from corner 0 to corner 2. Seen from above their
        // corners run clockwise, so the upward normal is stated explicitly and not derived from
        // the order.
        const int corners[2][3] = {{0, 2, 1}, {0, 3, 2}};
        for (const auto& triangle : corners)
        {
            MeshTriangle t;
            for (int c = 0; c < 3; ++c)
            {
                t.m_positions[c] = p[triangle[c]];
                t.m_normals[c] = C3DVector(0, 0, 1);
                // The texture coordinates equal x and y, so a ray at (0.3, 0.1) samples the texel
                // at exactly those coordinates.
                t.m_uvs[c] = C2DVector(p[triangle[c]].x, p[triangle[c]].y);
            }
            t.m_material = material;
            out.push_back(t);
        }
    }

    // The height of the first face hit straight down through (x, y) (or NaN), with the hit.
    float Down(float x, float y, uint32_t flags, CIntersectionResult* out = nullptr)
    {
        // The faces are asked in stored order and the first hit wins. Nothing is sorted by height,
        // so the upper square answers first and the lower one is reached only when the filter lets
        // the ray through.
        for (const auto& face : m_faces)
        {
            RayInfo ray = Ray(C3DVector(x, y, 5), C3DVector(x, y, -5), flags);
            // A recognisable colour that no case expects, so a hit whose colour was never written
            // would be noticed.
            ray.m_hit.m_color = CColor(0x11223344u);
            if (!face->Intersect(ray))
                continue;
            if (out)
                *out = ray.m_hit;
            return ray.m_hit.m_point.z;
        }
        // NaN fails every float comparison, so a ray that unexpectedly hits nothing fails the
        // height checks without a test of its own.
        return kNaN;
    }
};

} // namespace

TEST(CollisionShape, AnAlphaTestedRayPassesTexelsBelowTheThreshold)
{
    AlphaMesh layers;
    // Two squares of two triangles each. Fewer faces would make some of the heights below come out
    // as misses.
    ASSERT_EQ(layers.m_faces.size(), 4u);
    struct Case
    {
        float m_x;
        uint32_t m_flags;
        float m_z;
        const char* m_why;
    };
    // y stays at 0.1 and x chooses the cell: 0.1 and 0.6 fall on alpha 127, while 0.3 falls on
    // alpha 128. The comparison includes the threshold itself, so 128 is a hit.
    const Case cases[] = {
        {0.1f, 0, 1.0f, "no alpha test: alpha 127 is hit"},
        {0.1f, INTERSECT_ALPHA_TEST, 0.0f, "alpha 127 below 128: through to the back"},
        {0.3f, INTERSECT_ALPHA_TEST, 1.0f, "alpha 128 at the threshold"},
        {0.6f, INTERSECT_ALPHA_TEST, 0.0f, "(0.6, 0.1): alpha 127 again"},
    };
    for (const Case& c : cases)
    {
        CIntersectionResult hit;
        EXPECT_FLOAT_EQ(layers.Down(c.m_x, 0.1f, c.m_flags, &hit), c.m_z) << c.m_why;
        // The inner cast comes first because the shape was given a CRenderableInstance pointer.
        // Converting the mesh instance straight to void could give a different address.
        EXPECT_EQ(hit.m_owner, static_cast<void*>(static_cast<CRenderableInstance*>(&layers.m_instance)));
        EXPECT_EQ(hit.m_color.GetAlpha(), 255) << c.m_why << ": opaque faces report alpha 255";
    }

    // The opacity blend mode makes every texel count as opaque; so does material flag 0x4000.
    layers.m_front->m_renderFlags = RENDER_HAS_ALPHA | BLEND_MODE_OPACITY | 128;
    // This is the texel with alpha 127 that the same query passed through in the table above.
    EXPECT_FLOAT_EQ(layers.Down(0.1f, 0.1f, INTERSECT_ALPHA_TEST), 1.0f);
    // The alpha-test mode is put back so that the material flag is tested by itself.
    layers.m_front->m_renderFlags = RENDER_HAS_ALPHA | BLEND_MODE_ALPHA_TEST | 128;
    layers.m_front->m_materialFlags |= 0x4000;
    EXPECT_FLOAT_EQ(layers.Down(0.1f, 0.1f, INTERSECT_ALPHA_TEST), 1.0f);
    layers.m_front->m_materialFlags &= ~0x4000u;
    // Without alpha in the render flags the white colour passes any threshold.
    layers.m_front->m_renderFlags = BLEND_MODE_ALPHA_TEST | 255;
    // The threshold is now 255, the highest there is, so the texel's own 127 would fail. The hit
    // shows that without the alpha flag the face counts as fully opaque.
    EXPECT_FLOAT_EQ(layers.Down(0.1f, 0.1f, INTERSECT_ALPHA_TEST), 1.0f);
}

TEST(CollisionShape, TheHitFilterSkipsTranslucentFacesAndReportsColours)
{
    AlphaMesh layers;
    struct Case
    {
        uint32_t m_renderFlags;
        float m_x;
        uint32_t m_flags;
        float m_z;
        uint32_t m_colour;
        const char* m_why;
    };
    const uint32_t alphaTested = RENDER_HAS_ALPHA | BLEND_MODE_ALPHA_TEST | 128;
    // The blended mode carries a threshold of 0. What makes the face translucent to the filter is
    // the blend flags, not a low texel alpha.
    const uint32_t translucent = RENDER_HAS_ALPHA | RENDER_ALPHA_BLEND | BLEND_MODE_ALPHA | 0;
    // Colours are written as alpha, red, green, blue. An alpha-tested face reports its texel with
    // alpha 255, while a translucent one keeps the texel's alpha: 127 gives 0x7F. The skip flag
    // works only beside a flag that makes the filter look up the material; alone it leaves the
    // face solid.
    const Case cases[] = {
        {alphaTested, 0.3f, 0, 1.0f, 0xFFFFFFFFu, "nothing asked: white"},
        {alphaTested, 0.3f, INTERSECT_SAMPLE_COLOUR, 1.0f, 0xFF00FF00u,
         "the sampled texel, made opaque"},
        {alphaTested, 0.1f, INTERSECT_SAMPLE_COLOUR, 1.0f, 0xFFFF0000u, "the red texel, made opaque"},
        {alphaTested, 0.3f, INTERSECT_SAMPLE_ALPHA_TEXTURES, 1.0f, 0xFF00FF00u,
         "alpha texture sampled"},
        {translucent, 0.1f, INTERSECT_SAMPLE_COLOUR, 1.0f, 0x7FFF0000u, "translucent keeps its alpha"},
        {translucent, 0.1f, INTERSECT_SAMPLE_ALPHA_TEXTURES, 1.0f, 0x7FFF0000u, "material asked"},
        {translucent, 0.1f, INTERSECT_SKIP_BLENDED_ALPHA_TESTS, 1.0f, 0xFFFFFFFFu,
         "no material asked: not known translucent"},
        {translucent, 0.1f, INTERSECT_SKIP_BLENDED_ALPHA_TESTS | INTERSECT_ALPHA_TEST, 0.0f, 0xFFFFFFFFu,
         "translucent face skipped; the back has no alpha to sample"},
        {translucent, 0.3f, INTERSECT_SKIP_BLENDED_ALPHA_TESTS | INTERSECT_SAMPLE_COLOUR, 0.0f,
         0xFF000064u, "translucent face skipped, the back's texel"},
    };
    for (const Case& c : cases)
    {
        // Only the upper material changes from row to row; the lower square stays opaque and
        // catches whatever passes through.
        layers.m_front->m_renderFlags = c.m_renderFlags;
        CIntersectionResult hit;
        EXPECT_FLOAT_EQ(layers.Down(c.m_x, 0.1f, c.m_flags, &hit), c.m_z) << c.m_why;
        EXPECT_EQ(hit.m_color.m_value, c.m_colour) << c.m_why;
    }

    // A face without material reports white; so does a triangle that belongs to no mesh.
    CPolygonCollsionShape orphan;
    orphan.Set(C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0, 0, 1), nullptr, 0, 0);
    // Sampling and the alpha test are both requested although there is no mesh to sample, so the
    // filter has to manage without an owner.
    RayInfo ray = Ray(C3DVector(0.2f, 0.2f, 1), C3DVector(0.2f, 0.2f, -1),
                      INTERSECT_SAMPLE_COLOUR | INTERSECT_ALPHA_TEST);
    // Starts at zero so that the white reported below must have been written by the filter.
    ray.m_hit.m_color = CColor(0u);
    ASSERT_TRUE(orphan.Intersect(ray));
    EXPECT_EQ(ray.m_hit.m_color.m_value, 0xFFFFFFFFu);
    EXPECT_EQ(ray.m_hit.m_owner, nullptr);
    EXPECT_EQ(ray.m_hit.m_subIndex, 0);
}

TEST(CollisionShape, TheHitFilterReadsTheSourceTexelNotTheLitInstanceColour)
{
    // A dim, half-transparent lightmap on every face: lit, the threshold texel would fall to alpha
    // 64 and the sampled colours would darken.
    AlphaMesh layers(true);
    // The helper continues without the channel if it cannot be created, and the faces would then
    // be unlit and prove nothing.
    ASSERT_TRUE(layers.m_mesh->GetGeometryBuffer()->HasChannel(2));
    // Each pixel has alpha 128, about one half, and dark colour parts. Multiplied into the texel's
    // alpha of 128 it gives roughly 64, well below the threshold.
    uint32_t pixels[4] = {0x80402010u, 0x80402010u, 0x80402010u, 0x80402010u};
    CMaterial lightmap;
    lightmap.CreateFromPixels(pixels, 4, 2, 2, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0, "lightmap", true);
    layers.m_instance.m_lightmaps = {&lightmap};
    ASSERT_EQ(layers.m_instance.GetFaceLightmap(0), &lightmap);
    // Confirms the premise: the instance's own sampling returns something other than the plain
    // texel, so a filter that used it would fail the rows below.
    ASSERT_NE(layers.m_instance.SampleFaceColour(0, 0.1f, 0.1f, true), 0xFF00FF00u) << "the instance is lit";

    const uint32_t translucent = RENDER_HAS_ALPHA | RENDER_ALPHA_BLEND | BLEND_MODE_ALPHA | 0;
    struct Case
    {
        uint32_t m_renderFlags;
        float m_x;
        uint32_t m_flags;
        float m_z;
        uint32_t m_colour;
        const char* m_why;
    };
    // The first three rows read the upper material's flags while the table is being built. That
    // happens before the loop starts to overwrite them, so these rows keep the original
    // alpha-tested setting.
    const Case cases[] = {
        {layers.m_front->m_renderFlags, 0.3f, INTERSECT_ALPHA_TEST, 1.0f, 0xFFFFFFFFu,
         "alpha 128 still meets the threshold"},
        {layers.m_front->m_renderFlags, 0.1f, INTERSECT_ALPHA_TEST, 0.0f, 0xFFFFFFFFu, "alpha 127 still fails it"},
        {layers.m_front->m_renderFlags, 0.3f, INTERSECT_SAMPLE_COLOUR, 1.0f, 0xFF00FF00u, "the green texel"},
        {translucent, 0.1f, INTERSECT_SAMPLE_COLOUR, 1.0f, 0x7FFF0000u, "the red texel with its own alpha"},
        {translucent, 0.3f, INTERSECT_SKIP_BLENDED_ALPHA_TESTS | INTERSECT_SAMPLE_COLOUR, 0.0f, 0xFF000064u,
         "the back's texel"},
    };
    for (const Case& c : cases)
    {
        layers.m_front->m_renderFlags = c.m_renderFlags;
        CIntersectionResult hit;
        EXPECT_FLOAT_EQ(layers.Down(c.m_x, 0.1f, c.m_flags, &hit), c.m_z) << c.m_why;
        // Rows that only test alpha are judged by the height they reach; the sampled colour
        // matters where it was requested.
        if (c.m_flags & INTERSECT_SAMPLE_COLOUR)
        {
            EXPECT_EQ(hit.m_color.m_value, c.m_colour) << c.m_why;
        }
    }
}

TEST(CollisionShape, InvisibleOwnersAreHitOnlyWhenTheQueryIncludesThem)
{
    AlphaMesh layers;
    struct Case
    {
        bool m_hidden;
        float m_opacity;
        uint32_t m_flags;
        bool m_hits;
    };
    // Being hidden and having zero opacity each exclude the face, and the one query flag overrides
    // both.
    const Case cases[] = {
        {false, 1.0f, 0, true},
        {true, 1.0f, 0, false},
        {false, 0.0f, 0, false},
        {true, 1.0f, INTERSECT_INCLUDE_HIDDEN, true},
        {false, 0.0f, INTERSECT_INCLUDE_HIDDEN, true},
    };
    for (const Case& c : cases)
    {
        // Both properties are set in every row, so nothing carries over from the row before.
        layers.m_instance.m_hidden = c.m_hidden ? 1 : 0;
        layers.m_instance.SetOpacity(c.m_opacity);
        // Down returns NaN when none of the four faces is hit, so a number means a hit at some
        // height.
        EXPECT_EQ(!std::isnan(layers.Down(0.3f, 0.1f, c.m_flags)), c.m_hits)
            << c.m_hidden << " " << c.m_opacity << " " << c.m_flags;
    }
}

TEST(CollisionShape, IndexedTrianglesShareTheFilterAndHitWithTheirEdgeFlags)
{
    CPolygonArrays arrays;
    arrays.m_points = {C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0)};
    arrays.m_normals = {C3DVector(0, 0, 1)};
    CRenderableInstance owner;
    CIndexedPolygonCollsionShape triangle;
    triangle.Set(&arrays, 0, 1, 2, 0, &owner, 6, TRIANGLE_EDGE0);
    // The ray comes from below, against the back of a face whose normal is +z. It must still hit,
    // and the reported normal is turned toward the start.
    RayInfo ray = Ray(C3DVector(0.2f, 0.2f, -1), C3DVector(0.2f, 0.2f, 1));
    ASSERT_TRUE(triangle.Intersect(ray));
    // The face lies at z = 0, halfway between -1 and 1.
    EXPECT_NEAR(ray.m_hit.m_t, 0.5f, 1e-5f);
    ExpectNear(ray.m_hit.m_normal, C3DVector(0, 0, -1), "turned toward the start");
    EXPECT_EQ(ray.m_hit.m_owner, static_cast<void*>(&owner));
    EXPECT_EQ(ray.m_hit.m_subIndex, 6);
    owner.m_hidden = 1;
    // A new ray, because the first one already carries a hit.
    RayInfo again = Ray(C3DVector(0.2f, 0.2f, -1), C3DVector(0.2f, 0.2f, 1));
    EXPECT_FALSE(triangle.Intersect(again));

    // A beam grazing the flagged edge (corner 0 to 1) hits it; the unflagged edge 1 to 2 is not tested.
    CIndexedPolygonCollsionShape flagged;
    flagged.Set(&arrays, 0, 1, 2, 0, nullptr, 0, TRIANGLE_EDGE0);
    BeamInfo beam;
    beam.m_radius = 0.2f;
    beam.m_ignoredTag = kQueryTag;
    // The axis passes 0.1 outside the edge along y = 0, less than the radius of 0.2, so the beam
    // touches the triangle only through that edge.
    beam.m_start = C3DVector(0.5f, -0.1f, 1);
    beam.m_end = C3DVector(0.5f, -0.1f, -1);
    beam.UpdateBounds();
    EXPECT_TRUE(flagged.Intersect(beam));
    BeamInfo diagonal;
    diagonal.m_radius = 0.2f;
    diagonal.m_ignoredTag = kQueryTag;
    // The axis is outside, since 0.6 + 0.6 exceeds 1, and about 0.14 from the slanted edge. That
    // is within the radius, so the beam would hit if this edge were flagged.
    diagonal.m_start = C3DVector(0.6f, 0.6f, 1);
    diagonal.m_end = C3DVector(0.6f, 0.6f, -1);
    diagonal.UpdateBounds();
    EXPECT_FALSE(flagged.Intersect(diagonal));
}

// ---------------------------------------------------------------------------------------------
// Hostile queries

TEST(CollisionShape, HostileQueriesNeverHitWithAParameterThatIsNotANumber)
{
    CRenderableInstance owner;
    CPolygonArrays arrays;
    // The fourth point lies in the middle of the slanted edge and is used twice by one shape below
    // to make a triangle without area. The second normal is NaN, although its index is valid.
    arrays.m_points = {C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0), C3DVector(0.5f, 0.5f, 0)};
    arrays.m_normals = {C3DVector(0, 0, 1), C3DVector(kNaN, 0, 0)};

    std::vector<std::unique_ptr<QZCollisionShape>> shapes;
    auto sphere = [](const C3DVector& c, float r) { return new CSphereCollisionShape(c, r); };
    auto triangle = [&](const C3DVector& a, const C3DVector& b, const C3DVector& c)
    {
        auto* shape = new CPolygonCollsionShape();
        shape->Set(a, b, c, C3DVector(0, 0, 1), &owner, 0, TRIANGLE_ALL);
        return shape;
    };
    auto indexed = [&](uint16_t a, uint16_t b, uint16_t c, uint16_t n)
    {
        auto* shape = new CIndexedPolygonCollsionShape();
        shape->Set(&arrays, a, b, c, n, nullptr, 1, TRIANGLE_ALL);
        return shape;
    };
    // Builds a new set on each call, because a container takes ownership of its children and the
    // same leaves cannot be shared between two of them.
    auto leaves = [&]() -> std::vector<QZCollisionShape*>
    {
        return {sphere(C3DVector(0, 0, 0), 1.0f),
                sphere(C3DVector(0, 0, 0), 0.0f),
                sphere(C3DVector(kNaN, 0, 0), 1.0f),
                sphere(C3DVector(0, 0, 0), kInf),
                triangle(C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0)),
                triangle(C3DVector(0, 0, 0), C3DVector(0, 0, 0), C3DVector(0, 0, 0)),
                triangle(C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(2, 0, 0)),
                triangle(C3DVector(kNaN, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0)),
                indexed(0, 1, 2, 0),
                indexed(0, 3, 3, 0),
                indexed(0, 1, 2, 1)};
    };
    // The free leaves are owned by the vector, while those inside containers belong to the
    // containers. In all there are eleven leaves and two containers to query.
    for (QZCollisionShape* leaf : leaves())
        shapes.emplace_back(leaf);
    auto* flat = new CContainerShape();
    flat->AddChildren(leaves());
    shapes.emplace_back(flat);
    auto* nested = new CContainerShape();
    auto* inner = new CContainerShape();
    inner->AddChildren(leaves());
    // Places the same hostile leaves one level down, next to an ordinary sphere, so results also
    // pass through two containers.
    nested->AddChildren({inner, sphere(C3DVector(3, 0, 0), 1.0f)});
    shapes.emplace_back(nested);

    // The values of 1e30 are finite, but their squares exceed the range of a float, so lengths can
    // overflow even without an infinite input. Pairing a point with itself also gives a segment of
    // length zero.
    const C3DVector points[] = {C3DVector(0.2f, 0.2f, 2),      C3DVector(0.2f, 0.2f, -2),
                                C3DVector(kNaN, 0, 0),         C3DVector(0, kInf, 0),
                                C3DVector(-kInf, 0, 0),        C3DVector(-1e30f, 0.2f, 0.1f),
                                C3DVector(1e30f, 0.2f, -0.1f), C3DVector(0.1f, 0.1f, 0)};
    // Every pair of points as a segment, through every kind of query.
    std::vector<std::function<GenericIntersection*(const C3DVector&, const C3DVector&)>> makers = {
        [](const C3DVector& a, const C3DVector& b)
        {
            // The makers set only what distinguishes the query; flags, tag and bounds are added in
            // the loop.
            auto* ray = new RayInfo();
            ray->m_start = a;
            ray->m_end = b;
            return ray;
        },
        [](const C3DVector& a, const C3DVector& b)
        {
            auto* beam = new BeamInfo();
            beam->m_start = a;
            beam->m_end = b;
            beam->m_radius = 0.3f;
            return beam;
        },
        [](const C3DVector& a, const C3DVector& b)
        {
            // Sets no radius, so the beam is tested with its default one.
            auto* beam = new BeamInfo();
            beam->m_start = a;
            beam->m_end = b;
            return beam;
        },
        [](const C3DVector& a, const C3DVector& b)
        {
            auto* multi = new CMultiIntersection();
            for (GenericIntersection* sub : {static_cast<GenericIntersection*>(new RayInfo()),
                                             static_cast<GenericIntersection*>(new BeamInfo())})
            {
                // Both kinds have their ends set through a RayInfo pointer, which relies on
                // BeamInfo being derived from it.
                auto* segment = static_cast<RayInfo*>(sub);
                segment->m_start = a;
                segment->m_end = b;
                // Each part needs its bounds before the multiple query computes its own, because
                // those are the union of the parts' bounds.
                sub->UpdateBounds();
                multi->Add(sub);
            }
            return multi;
        },
    };
    const uint32_t flagSets[] = {0, INTERSECT_NEAREST, INTERSECT_NEAREST | INTERSECT_START_INSIDE,
                                 INTERSECT_START_INSIDE | INTERSECT_ALPHA_TEST |
                                     INTERSECT_SAMPLE_COLOUR};
    // Counts the hits so that the test cannot pass merely because nothing was ever hit.
    int hits = 0;
    for (const auto& shape : shapes)
        for (const C3DVector& a : points)
            for (const C3DVector& b : points)
                for (const auto& make : makers)
                    for (uint32_t flags : flagSets)
                    {
                        // Each combination gets a new query, so a hit or a flag from one cannot
                        // leak into the next.
                        std::unique_ptr<GenericIntersection> query(make(a, b));
                        query->m_flags |= flags;
                        query->m_ignoredTag = kQueryTag;
                        // Setting the flags on the multiple query does not change its parts, so
                        // they are given the same flags here.
                        if (auto* multi = dynamic_cast<CMultiIntersection*>(query.get()))
                            for (GenericIntersection* sub : multi->m_queries)
                                sub->m_flags |= flags;
                        // The makers for rays and beams leave the bounds uncomputed, so this must
                        // come before the query is used.
                        query->UpdateBounds();
                        if (!shape->Intersect(*query))
                            continue;
                        ++hits;
                        // A hit on a hostile shape is allowed; what is ruled out is a parameter of
                        // NaN, which would break any comparison that looks for the nearest hit.
                        EXPECT_FALSE(std::isnan(query->m_hit.m_t))
                            << "kind " << int(shape->m_kind) << " query " << query->m_kind;
                    }
    EXPECT_GT(hits, 0) << "the ordinary segments among them hit";

    // Contacts at hostile points fail, whatever the leaf.
    for (const auto& shape : shapes)
        for (const C3DVector& p : {C3DVector(kNaN, 0, 0), C3DVector(0, kInf, 0), C3DVector(0, 0, -kInf)})
        {
            CIntersectionResult hit;
            EXPECT_FALSE(shape->ContactTest(p, shape->GetId(), hit)) << "kind " << int(shape->m_kind);
            // A container refuses its own id of -1 whatever the point. The ids 0 to 2 reach real
            // children, so the hostile point itself is tested there too, including against the
            // sphere of infinite radius.
            for (int32_t sub = 0; sub < 3; ++sub)
                EXPECT_FALSE(shape->ContactTest(p, {nullptr, sub}, hit)) << "kind " << int(shape->m_kind);
        }

    // Transforms that are not numbers leave nothing to crash on either.
    for (const auto& shape : shapes)
    {
        // This part comes last because it leaves the spheres with positions that are not numbers,
        // which would spoil the checks above.
        CXForm broken(C3DVector(kNaN, 0, 0));
        shape->SetTransform(broken);
        // Triangles return no sweep query, so the result has to be checked before it is used.
        if (GenericIntersection* sweep = shape->GetSweepQuery(broken))
        {
            EXPECT_FALSE(shape->Intersect(*sweep) && std::isnan(sweep->m_hit.m_t));
        }
        std::vector<QZCollisionShape*> found;
        // The list is not examined: which leaves count as inside is left open, and the call only
        // has to return.
        shape->CollectShapesInBox(CBox(C3DVector(0, 0, 0), 1e30f), found);
    }
}

// ---------------------------------------------------------------------------------------------
// Debug drawing

namespace
{

using test::Line;
using test::LineRecorder;

// Records the lines a shape draws instead of rendering them. The recorder is declared before the
// context that points to it, so it is destroyed later.
class ShapeDebugDrawTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_context.Attach(&m_recorder, nullptr);
        m_context.SetCamera(CCamera(), nullptr);
        // The recorder and the camera have to be in place before the scene begins. The assertion
        // stops a test whose scene did not start, so an empty list of lines is not mistaken for a
        // drawing error.
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    // Takes the recorder away from the context before either of them is destroyed.
    void TearDown() override { m_context.ReplaceRasterizer(nullptr); }

    LineRecorder m_recorder;
    CSceneDrawContext m_context;
};

} // namespace

TEST_F(ShapeDebugDrawTest, ShapesDrawTheirLines)
{
    constexpr uint32_t colour = 0xFF123456u;
    auto* sphere = new CSphereCollisionShape(C3DVector(5, 0, 0), 2.0f);
    // Shifting the flag of the first edge by one selects the second, from corner 1 to corner 2.
    auto* triangle = FloorTriangle(TRIANGLE_EDGE0 << 1).release();
    CContainerShape container;
    // The triangle sits one level deeper than the sphere, so its lines appear only if drawing
    // descends into nested containers.
    auto* inner = new CContainerShape();
    inner->AddChildren({triangle});
    container.AddChildren({sphere, inner});
    container.DebugDraw(m_context, colour);

    const std::vector<Line>& lines = m_recorder.m_lines;
    // The sphere: three circles of eight segments in the colour, on the sphere.
    ASSERT_EQ(lines.size(), 24u + 3u + 1u);
    // The sphere was added first, so its 3 * 8 = 24 lines come before those of the triangle.
    for (size_t i = 0; i < 24; ++i)
    {
        EXPECT_EQ(lines[i].color, colour);
        EXPECT_NEAR((lines[i].from - C3DVector(5, 0, 0)).Length(), 2.0f, 1e-4f);
    }
    // The triangle: its edges 0.05 up in green, then the flagged edge (corner 1 to 2) 0.08 up in blue.
    const C3DVector c[3] = {C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0)};
    for (size_t i = 0; i < 3; ++i)
    {
        // The triangle ignores the colour passed to DebugDraw and uses fixed ones. Its lines are
        // raised along the normal, which is +z here.
        const Line& line = lines[24 + i];
        EXPECT_EQ(line.color, 0xFF00FF00u);
        ExpectNear(line.from, c[i] + C3DVector(0, 0, 0.05f), "edge start");
        // The remainder closes the outline: the third edge runs from corner 2 back to corner 0.
        ExpectNear(line.to, c[(i + 1) % 3] + C3DVector(0, 0, 0.05f), "edge end");
    }
    // Index 27 is the last line, after 24 for the sphere and 3 for the outline.
    EXPECT_EQ(lines[27].color, 0xFF0000FFu);
    ExpectNear(lines[27].from, c[1] + C3DVector(0, 0, 0.08f), "flagged edge start");
    ExpectNear(lines[27].to, c[2] + C3DVector(0, 0, 0.08f), "flagged edge end");
}
