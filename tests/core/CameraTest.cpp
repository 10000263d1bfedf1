/*
 * Exercises a camera that looks along +X with Y to the left and Z up: view volume corners,
 * projection to pixels, matrices, parameter hash and cached frusta. Many expected values are
 * written in camera space and carried to the world by a helper, so one table serves an identity
 * and a turned camera. Matrix results are compared with the direct projection. Frusta are built
 * through installable hooks; a fixture installs fakes that count their calls in a shared global
 * log, and removes them after each test so that other tests run without a builder.
 */
#include "core/Camera.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace
{

// Tangent of half the default field of view of 120 degrees.
constexpr float TAN_60 = 1.7320508f;

void ExpectVector(const C3DVector& actual, const C3DVector& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A camera away from the origin, turned about a tilted axis.
CXForm TurnedXForm()
{
    // The axis lies along no coordinate axis, so a wrong sign or a transposed rotation changes the
    // results. It is normalised first because the rotation is built from a unit axis.
    C3DVector axis(0.3f, -0.4f, 0.85f);
    axis.Normalize();
    COrientation rotation;
    rotation.SetAxisAngle(axis, 0.9f);
    return CXForm(rotation, C3DVector(12, -7, 3));
}

// World point at eye-space coordinates e of the camera.
C3DVector FromEye(const CCamera& camera, const C3DVector& e)
{
    return camera.GetXForm().TransformPoint(e);
}

} // namespace

TEST(Camera, Defaults)
{
    const CCamera camera;
    EXPECT_TRUE(camera.GetXForm().IsIdentity(0));
    EXPECT_FLOAT_EQ(camera.GetNear(), 0.3f);
    EXPECT_FLOAT_EQ(camera.GetFar(), 1000.0f);
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 2.0943952f);
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.3333334f);
    EXPECT_FALSE(camera.IsOrthographic());
    EXPECT_FLOAT_EQ(camera.GetOrthographicWidth(), 100.0f);
    EXPECT_EQ(camera.GetViewportLeft(), 0.0f);
    EXPECT_EQ(camera.GetViewportTop(), 0.0f);
    EXPECT_EQ(camera.GetViewportRight(), 1.0f);
    EXPECT_EQ(camera.GetViewportBottom(), 1.0f);
    EXPECT_FLOAT_EQ(camera.GetTanHalfFieldOfView(), TAN_60);
    EXPECT_FLOAT_EQ(camera.GetSinHalfFieldOfView(), 0.8660254f);
    // The cosine comes from an angle already rounded to float, so it is compared within a small
    // absolute tolerance.
    EXPECT_NEAR(camera.GetCosHalfFieldOfView(), 0.5f, 1e-7f);
    EXPECT_EQ(camera.GetProjectorMatrix(), CMatrix4x4());
    EXPECT_EQ(camera.GetFrustum(), nullptr);
}

TEST(Camera, FieldOfViewKeepsItsTrigonometry)
{
    CCamera camera;
    camera.SetFieldOfView(1.5707964f);
    EXPECT_FLOAT_EQ(camera.GetTanHalfFieldOfView(), 1.0f);
    EXPECT_FLOAT_EQ(camera.GetSinHalfFieldOfView(), 0.70710678f);
    EXPECT_FLOAT_EQ(camera.GetCosHalfFieldOfView(), 0.70710678f);

    // The arguments are a distance and a half extent. 4 and 3 form a 3-4-5 triangle, giving tan
    // 3/4, sin 3/5 and cos 4/5.
    camera.SetFieldOfViewFromExtent(4, 3);
    EXPECT_FLOAT_EQ(camera.GetTanHalfFieldOfView(), 0.75f);
    EXPECT_FLOAT_EQ(camera.GetSinHalfFieldOfView(), 0.6f);
    EXPECT_FLOAT_EQ(camera.GetCosHalfFieldOfView(), 0.8f);
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 2.0f * std::atan(0.75f));
}

TEST(Camera, CornersOfTheViewVolume)
{
    CCamera camera;
    // Bit 0 of the corner index selects the right side and bit 1 the bottom. The half width at the
    // near plane is 0.3 * 1.7320508 = 0.5196152, and dividing by the aspect 4/3 gives the half
    // height 0.3897114. Corners are in camera space.
    struct Case
    {
        int corner;
        C3DVector nearCorner, farCorner;
    } cases[] = {
        {0, {0.3f, 0.5196152f, 0.3897114f}, {1000, 1732.0508f, 1299.0381f}},     // top-left
        {1, {0.3f, -0.5196152f, 0.3897114f}, {1000, -1732.0508f, 1299.0381f}},   // top-right
        {2, {0.3f, 0.5196152f, -0.3897114f}, {1000, 1732.0508f, -1299.0381f}},   // bottom-left
        {3, {0.3f, -0.5196152f, -0.3897114f}, {1000, -1732.0508f, -1299.0381f}}, // bottom-right
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.corner);
        ExpectVector(camera.GetNearCorner(c.corner), c.nearCorner, 1e-5f);
        ExpectVector(camera.GetFarCorner(c.corner), c.farCorner, 0.01f);
        ExpectVector(camera.GetCornerAtDistance(c.corner, 1000), c.farCorner, 0.01f);
    }

    // A viewport of the upper-right quarter: its corners lie inside the full cross-section.
    camera.SetViewport(0.5f, 0, 1, 0.5f);
    // The viewport's left edge is now the middle of the full view, hence y 0, while its top edge
    // is still the full half height of 10 * tan / aspect.
    ExpectVector(camera.GetCornerAtDistance(0, 10), C3DVector(10, 0, 10 * TAN_60 / 1.3333334f), 1e-4f);
    ExpectVector(camera.GetCornerAtDistance(3, 10), C3DVector(10, -10 * TAN_60, 0), 1e-4f);

    // Orthographic: width 100 across, 75 high, whatever the distance.
    camera.SetViewport(0, 0, 1, 1);
    camera.EnableOrthographic();
    // Half of 100 is 50 to the left, and 50 / (4/3) = 37.5 up; the distance only sets x.
    ExpectVector(camera.GetCornerAtDistance(0, 5), C3DVector(5, 50, 37.5f), 1e-4f);
    ExpectVector(camera.GetFarCorner(3), C3DVector(1000, -50, -37.5f), 1e-4f);
    camera.SetViewport(0.25f, 0.5f, 0.75f, 1);
    // The right edge at 0.75 is a quarter of the width past the middle, -25, and the top edge at
    // 0.5 is the middle height.
    ExpectVector(camera.GetCornerAtDistance(1, 5), C3DVector(5, -25, 0), 1e-4f);
}

TEST(Camera, ViewVolumePoints)
{
    CCamera camera;
    camera.SetXForm(TurnedXForm());
    // The fractions run near to far, right to left and bottom to top, so all zeros is the near
    // bottom-right corner. Depth is interpolated linearly: 0.3 + 0.5 * 999.7 = 500.15.
    struct Case
    {
        C3DVector fractions, expected;
    } cases[] = {
        {{0, 0, 0}, camera.GetNearCorner(3)},
        {{1, 1, 1}, camera.GetFarCorner(0)},
        {{1, 0, 1}, camera.GetFarCorner(1)},
        {{0.5f, 0.5f, 0.5f}, {500.15f, 0, 0}},
        {{0.5f, 1, 0}, camera.GetCornerAtDistance(2, 500.15f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fractions.x << " " << c.fractions.y << " " << c.fractions.z);
        ExpectVector(camera.GetViewVolumePoint(c.fractions), c.expected, 1e-3f);
        // The world version must be the camera-space point taken through the camera transform,
        // which is why the turned camera is used here.
        ExpectVector(camera.GetWorldViewVolumePoint(c.fractions), FromEye(camera, c.expected), 1e-3f);
    }
}

TEST(Camera, ProjectToScreen)
{
    CCamera camera;
    // Perspective depth is (far - far * near / distance) / (far - near): 0 at the near plane, 1 at
    // the far plane and already about 0.970 at distance 10.
    const float depthAt10 = (1000.0f - 1000.0f * 0.3f / 10.0f) / 999.7f;
    // Both screen axes use the larger half size, 320. In the bottom-right case the point is half
    // the half width to the right and as far down, so x is 320 + 160 = 480 and y is 240 + 160 =
    // 400. Points on or behind the near plane give all zeros, so the near bound is exclusive.
    struct Case
    {
        const char* name;
        C3DVector eye; // in camera space
        C3DVector expected;
    } cases[] = {
        {"centre", {10, 0, 0}, {320, 240, depthAt10}},
        {"left edge", {10, 10 * TAN_60, 0}, {0, 240, depthAt10}},
        {"right edge", {10, -10 * TAN_60, 0}, {640, 240, depthAt10}},
        {"top edge", {10, 0, 10 * TAN_60 * 0.75f}, {320, 0, depthAt10}}, // the wider side scales both axes
        {"bottom-right", {10, -5 * TAN_60, -5 * TAN_60}, {480, 400, depthAt10}},
        {"far plane", {1000, 0, 0}, {320, 240, 1}},
        {"just past the near plane", {0.3001f, 0, 0}, {320, 240, 0.0009997f}},
        {"on the near plane", {0.3f, 5, 5}, {0, 0, 0}},
        {"behind", {-5, 1, 1}, {0, 0, 0}},
    };
    // The screen position depends only on where the point is relative to the camera, so both
    // transforms must give the same table.
    for (const CXForm& xform : {CXForm(), TurnedXForm()})
    {
        camera.SetXForm(xform);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            ExpectVector(camera.ProjectToScreen(FromEye(camera, c.eye), 640, 480), c.expected, 2e-3f);
        }
    }
}

TEST(Camera, ProjectToRectOffsetsAndReciprocalDistance)
{
    CCamera camera;
    // The z range of the rectangle is the output depth range: depth 0..1 is mapped onto 0.5..1.5.
    const CBox rect(C3DVector(100, 50, 0.5f), C3DVector(300, 450, 1.5f)); // taller than wide
    const C4DVector centre = camera.ProjectToRect(C3DVector(10, 0, 0), rect);
    EXPECT_FLOAT_EQ(centre.x, 200.0f);
    EXPECT_FLOAT_EQ(centre.y, 250.0f);
    EXPECT_NEAR(centre.z, 0.5f + (1000.0f - 30.0f) / 999.7f, 1e-5f);
    // w is the reciprocal of the distance along the view axis, 1 / 10 here.
    EXPECT_FLOAT_EQ(centre.w, 0.1f);
    // The larger side (400) scales x too: the left edge lands 200 left of the centre.
    const C4DVector left = camera.ProjectToRect(C3DVector(10, 10 * TAN_60, 0), rect);
    // 200 - 400 / 2 = 0, which is left of the rectangle's own edge at 100: the result is not
    // clamped to the rectangle.
    EXPECT_NEAR(left.x, 0.0f, 1e-3f);

    const C4DVector behind = camera.ProjectToRect(C3DVector(-1, 0, 0), rect);
    EXPECT_EQ(behind, C4DVector(0, 0, 0, 0));
}

TEST(Camera, ProjectToScreenOrthographic)
{
    CCamera camera;
    camera.EnableOrthographic();
    // A width of 100 units over 640 pixels is 6.4 pixels per unit, so 10 to the left gives 320 -
    // 64 = 256 and 5 up gives 240 - 32 = 208. Depth is linear in distance here, unlike in
    // perspective.
    struct Case
    {
        C3DVector eye, expected;
        // Orthographic points share one w, the reciprocal of the near distance, whatever their own
        // distance; a rejected point has 0.
        float w;
    } cases[] = {
        {{50, 10, 5}, {256, 208, (50 - 0.3f) / 999.7f}, 1 / 0.3f},
        {{900, -50, 0}, {640, 240, (900 - 0.3f) / 999.7f}, 1 / 0.3f},
        {{0.3f, 0, 0}, {0, 0, 0}, 0},
    };
    for (const Case& c : cases)
    {
        const C4DVector r = camera.ProjectToRect(c.eye, CBox(C3DVector(0, 0, 0), C3DVector(640, 480, 1)));
        ExpectVector(C3DVector(r.x, r.y, r.z), c.expected, 1e-4f);
        EXPECT_FLOAT_EQ(r.w, c.w);
    }
    // With a near distance of 0 there is no reciprocal to take and w is 0, so a zero w can also
    // belong to a point in front of the near plane.
    camera.SetNear(0);
    EXPECT_EQ(camera.ProjectToRect(C3DVector(5, 0, 0), CBox(C3DVector(0, 0, 0), C3DVector(640, 480, 1))).w,
              0.0f);
}

TEST(Camera, ProjectionMatrixElements)
{
    CCamera camera;
    camera.SetNear(1);
    camera.SetFar(101);
    camera.SetFieldOfView(1.5707964f); // tan 1
    camera.SetAspect(2);
    CMatrix4x4 expected;
    // Cleared first so that the five elements set below are the only nonzero ones.
    for (float& e : expected.m_elements)
        e = 0;
    expected.At(0, 0) = 1;
    expected.At(1, 1) = 2;
    // The matrix multiplies row vectors: depth z becomes 1.01 * z - 1.01 and w becomes z. After
    // the divide, z 1 gives 0 and z 101 gives (102.01 - 1.01) / 101 = 1.
    expected.At(2, 2) = 1.01f;
    expected.At(2, 3) = 1;
    expected.At(3, 2) = -1.01f;
    const CMatrix4x4 m = camera.GetProjectionMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m_elements[i], expected.m_elements[i], 1e-6f) << i;

    camera.EnableOrthographic();
    camera.SetOrthographicWidth(50);
    // The point is in device axes, x right, y up, z forward. Half the width is 25, so x is 1; half
    // the height is 12.5, so y is 5 / 12.5 = 0.4; depth is (51 - 1) / 100 = 0.5.
    const C4DVector o = TransformHomogeneous(camera.GetProjectionMatrix(), C3DVector(25, 5, 51));
    ExpectVector(C3DVector(o.x, o.y, o.z), C3DVector(1, 0.4f, 0.5f), 1e-6f);
    EXPECT_FLOAT_EQ(o.w, 1.0f);
}

// The view, device-axis and projection matrices give the same picture as ProjectToScreen when the
// screen has the camera's aspect.
TEST(Camera, MatricesAgreeWithProjectToScreen)
{
    for (bool orthographic : {false, true})
    {
        CCamera camera;
        camera.SetXForm(TurnedXForm());
        camera.SetOrthographic(orthographic);
        const CMatrix4x4 view = camera.GetDeviceViewMatrix();
        CMatrix4x4 viewProjection;
        // The first argument receives the product. View stands on the left because points are row
        // vectors and must pass through it before the projection.
        view.Multiply(viewProjection, camera.GetProjectionMatrix());
        // Every point lies beyond the near plane; at or behind it ProjectToScreen returns zeros
        // and could not match the matrices.
        const C3DVector eyes[] = {{10, 0, 0}, {20, 4, -3}, {5, -2, 2}, {700, 300, 100}};
        for (const C3DVector& eye : eyes)
        {
            SCOPED_TRACE(testing::Message() << orthographic << ": " << eye.x << " " << eye.y << " " << eye.z);
            const C3DVector world = FromEye(camera, eye);
            const C4DVector clip = TransformHomogeneous(viewProjection, world);
            // Clip coordinates run -1..1 with y up, so x maps to 0..640 directly and y is flipped
            // for a screen whose rows count downwards.
            const C3DVector fromMatrix((clip.x / clip.w + 1) * 320, (1 - clip.y / clip.w) * 240,
                                       clip.z / clip.w);
            ExpectVector(camera.ProjectToScreen(world, 640, 480), fromMatrix, 1e-3f);
        }
    }
}

TEST(Camera, ViewMatrices)
{
    CCamera camera;
    camera.SetXForm(TurnedXForm());
    const C3DVector eye(3, -4, 5);
    const C3DVector world = FromEye(camera, eye);

    // The view matrix undoes the camera transform, so it must recover the point FromEye started
    // from.
    const C4DVector inEye = TransformHomogeneous(camera.GetViewMatrix(), world);
    ExpectVector(C3DVector(inEye.x, inEye.y, inEye.z), eye, 1e-4f);
    // Device axes: x right (-Y), y up (Z), z forward (X).
    const C4DVector inDevice = TransformHomogeneous(camera.GetDeviceViewMatrix(), world);
    ExpectVector(C3DVector(inDevice.x, inDevice.y, inDevice.z), C3DVector(4, 5, 3), 1e-4f);
    EXPECT_FLOAT_EQ(inDevice.w, 1.0f);

    // A singular transform is handed back as it is.
    CXForm flat;
    // A zero row leaves the rotation without an inverse.
    flat.m_orientation.m_rows[2] = C3DVector(0, 0, 0);
    flat.m_position = C3DVector(1, 2, 3);
    camera.SetXForm(flat);
    EXPECT_EQ(camera.GetViewMatrix(), flat.GetMatrix());
}

TEST(Camera, ProjectorMatrixMapsTheViewToTextureCoordinates)
{
    CCamera camera;
    camera.SetXForm(TurnedXForm());
    camera.SetNear(1);
    camera.SetFar(101);
    // u grows to the right and v grows upwards, both 0.5 on the view axis. In the last case the
    // point is 5 to the left of a half width of 20, in units of the tangent, so u is 0.5 - 5 / 40
    // = 0.375. Depth is (1 - near / distance) * far / (far - near).
    struct Case
    {
        C3DVector eye, expected; // expected: u, v, depth after the divide by w
    } cases[] = {
        {{10, 0, 0}, {0.5f, 0.5f, (1 - 0.1f) * 1.01f}},
        {{1, 0, 0}, {0.5f, 0.5f, 0}},
        {{101, 0, 0}, {0.5f, 0.5f, 1}},
        {{10, -10 * TAN_60, 0}, {1, 0.5f, (1 - 0.1f) * 1.01f}}, // right edge
        {{10, 0, 10 * TAN_60}, {0.5f, 1, (1 - 0.1f) * 1.01f}},  // top: no aspect factor, no flip
        {{20, 5 * TAN_60, -5 * TAN_60}, {0.375f, 0.375f, (1 - 0.05f) * 1.01f}},
    };
    const CMatrix4x4 projector = camera.CalcProjectorMatrix();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.eye.x << " " << c.eye.y << " " << c.eye.z);
        const C4DVector t = TransformHomogeneous(projector, FromEye(camera, c.eye));
        ExpectVector(C3DVector(t.x / t.w, t.y / t.w, t.z / t.w), c.expected, 1e-4f);
    }

    camera.EnableOrthographic();
    camera.SetOrthographicWidth(40);
    // In orthographic mode the aspect does enter v: u is 0.5 + 20 / 40 = 1, while v is 0.5 + 5 *
    // (4/3) / 40, about 0.667.
    const C4DVector o =
        TransformHomogeneous(camera.CalcProjectorMatrix(), FromEye(camera, C3DVector(51, -20, 5)));
    ExpectVector(C3DVector(o.x / o.w, o.y / o.w, o.z / o.w), C3DVector(1, 0.5f + 5 * 1.3333334f / 40, 0.5f),
                 1e-4f);

    EXPECT_EQ(camera.GetProjectorMatrix(), CMatrix4x4()); // cached only on request
    camera.UpdateProjectorMatrix();
    EXPECT_EQ(camera.GetProjectorMatrix(), camera.CalcProjectorMatrix());
    // A copy takes the cached projector matrix along, unlike the frusta, which stay behind.
    EXPECT_EQ(CCamera(camera).GetProjectorMatrix(), camera.CalcProjectorMatrix());
}

TEST(Camera, ParameterHashCoversTheProjectionButNotTheViewport)
{
    const CCamera reference;
    const uint32_t hash = reference.GetParameterHash();
    EXPECT_EQ(CCamera().GetParameterHash(), hash);

    // Each change is applied to a fresh default camera, so a differing hash can only come from
    // that one change.
    struct Change
    {
        const char* name;
        void (*apply)(CCamera&);
        bool changesHash;
    } changes[] = {
        {"position", [](CCamera& c) { c.SetXForm(CXForm(C3DVector(0, 0, 0.5f))); }, true},
        {"row 0",
         [](CCamera& c)
         {
             CXForm x;
             // Only one element of the rotation is altered, so the hash must really read this row;
             // the result need not be a proper rotation.
             x.m_orientation.m_rows[0].y = 0.01f;
             c.SetXForm(x);
         },
         true},
        {"row 2",
         [](CCamera& c)
         {
             CXForm x;
             x.m_orientation.m_rows[2].z = 0.99f;
             c.SetXForm(x);
         },
         true},
        {"near", [](CCamera& c) { c.SetNear(0.5f); }, true},
        {"far", [](CCamera& c) { c.SetFar(999); }, true},
        {"field of view", [](CCamera& c) { c.SetFieldOfView(1); }, true},
        {"aspect", [](CCamera& c) { c.SetAspect(1.7777778f); }, true},
        {"orthographic width", [](CCamera& c) { c.SetOrthographicWidth(99); }, true},
        {"orthographic", [](CCamera& c) { c.EnableOrthographic(); }, true},
        {"viewport", [](CCamera& c) { c.SetViewport(0.1f, 0.2f, 0.6f, 0.7f); }, false},
        {"projector matrix",
         [](CCamera& c)
         {
             // The projector is cached for a turned camera and the default transform is then put
             // back, leaving the cached matrix as the only difference from the reference.
             c.SetXForm(TurnedXForm());
             c.UpdateProjectorMatrix();
             c.SetXForm(CXForm());
         },
         false},
    };
    for (const Change& change : changes)
    {
        CCamera camera;
        change.apply(camera);
        EXPECT_EQ(camera.GetParameterHash() != hash, change.changesHash) << change.name;
    }
}

namespace
{

// Stand-in for the scene code's polyhedron: records what the camera looked like when built.
struct FakePolyhedron
{
    int builds = 0;
    bool flag = false;
    // Copied during the build, because the wide frustum changes these camera values only for the
    // length of that call.
    float tanHalf = 0;
    float orthographicWidth = 0;
};

// Totals over all fake polyhedra of a test, next to the per-object count in FakePolyhedron; result
// is the answer the build hook returns.
struct FrustumLog
{
    int created = 0;
    int destroyed = 0;
    int builds = 0;
    bool result = true;
};
// The hook lambdas capture nothing, so they share their state with the tests through this global.
FrustumLog g_log;

// Valid only for pointers made by the create hook below, which really are FakePolyhedron objects.
// Deleting must go through this cast too, so that the type that was allocated is the type
// destroyed.
FakePolyhedron* Fake(CPolyhedron* polyhedron)
{
    return reinterpret_cast<FakePolyhedron*>(polyhedron);
}

// The hooks stand in the order create, destroy, build. Build works on an existing object, so
// creations and builds can be counted apart.
const CFrustumHooks FAKE_HOOKS = {
    []() -> CPolyhedron*
    {
        ++g_log.created;
        return reinterpret_cast<CPolyhedron*>(new FakePolyhedron);
    },
    [](CPolyhedron* polyhedron)
    {
        ++g_log.destroyed;
        delete Fake(polyhedron);
    },
    [](CPolyhedron* polyhedron, const CCamera& camera, bool flag)
    {
        ++g_log.builds;
        FakePolyhedron* fake = Fake(polyhedron);
        ++fake->builds;
        fake->flag = flag;
        fake->tanHalf = camera.GetTanHalfFieldOfView();
        fake->orthographicWidth = camera.GetOrthographicWidth();
        return g_log.result;
    },
};

class CameraFrustum : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log is reset before the hooks go in, so each test counts from zero.
        g_log = FrustumLog();
        SetFrustumHooks(FAKE_HOOKS);
    }
    void TearDown() override
    {
        // Cameras local to a test body are destroyed before this runs, so the balance below
        // includes what their destructors free. Removing the hooks also keeps the fakes out of
        // tests that expect no builder.
        SetFrustumHooks(CFrustumHooks());
        EXPECT_EQ(g_log.created, g_log.destroyed); // every polyhedron freed
    }
};

} // namespace

TEST(Camera, NoFrustumWithoutTheSceneBuilder)
{
    CCamera camera;
    EXPECT_FALSE(camera.BuildFrustum(false));
    EXPECT_EQ(camera.GetFrustum(), nullptr);
    EXPECT_EQ(camera.GetWideFrustum(), nullptr);
    // Freeing with nothing built must be harmless.
    camera.FreeFrustum();
}

TEST_F(CameraFrustum, BuildFrustumPassesTheFlagAndTheBuildersAnswer)
{
    CCamera camera;
    ASSERT_TRUE(camera.BuildFrustum(false));
    ASSERT_NE(camera.GetFrustum(), nullptr);
    EXPECT_FALSE(Fake(camera.GetFrustum())->flag);
    EXPECT_FLOAT_EQ(Fake(camera.GetFrustum())->tanHalf, TAN_60);

    // A second build replaces the polyhedron with a new one, unlike the wide frustum, which is
    // rebuilt in place.
    ASSERT_TRUE(camera.BuildFrustum(true));
    EXPECT_TRUE(Fake(camera.GetFrustum())->flag);
    EXPECT_EQ(g_log.destroyed, 1); // the old one went

    camera.EnableOrthographic();
    camera.BuildFrustum(false);
    EXPECT_TRUE(Fake(camera.GetFrustum())->flag); // an orthographic camera sets it

    g_log.result = false;
    EXPECT_FALSE(camera.BuildFrustum(false));
    EXPECT_NE(camera.GetFrustum(), nullptr); // kept, as the builder left it

    camera.FreeFrustum();
    EXPECT_EQ(camera.GetFrustum(), nullptr);
    EXPECT_EQ(g_log.destroyed, g_log.created);
}

TEST_F(CameraFrustum, WideFrustumIsBuiltWithTwiceTheExtentAndCached)
{
    CCamera camera;
    camera.EnableOrthographic();
    camera.SetOrthographicWidth(30);
    camera.SetFieldOfView(1.3f);
    // A snapshot of the parameters for exact comparison later. Copies carry no frusta, so it adds
    // nothing to the creation count.
    const CCamera before = camera;

    CPolyhedron* wide = camera.GetWideFrustum();
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(Fake(wide)->builds, 1);
    EXPECT_TRUE(Fake(wide)->flag);
    // The tangent is doubled, not the angle: half of 1.3 is 0.65, so the builder sees 2 *
    // tan(0.65).
    EXPECT_FLOAT_EQ(Fake(wide)->tanHalf, 2 * std::tan(0.65f));
    EXPECT_FLOAT_EQ(Fake(wide)->orthographicWidth, 60);

    // Restored exactly.
    EXPECT_EQ(camera.GetFieldOfView(), before.GetFieldOfView());
    EXPECT_EQ(camera.GetTanHalfFieldOfView(), before.GetTanHalfFieldOfView());
    EXPECT_EQ(camera.GetSinHalfFieldOfView(), before.GetSinHalfFieldOfView());
    EXPECT_EQ(camera.GetCosHalfFieldOfView(), before.GetCosHalfFieldOfView());
    EXPECT_EQ(camera.GetOrthographicWidth(), 30);
    EXPECT_EQ(camera.GetParameterHash(), before.GetParameterHash());

    EXPECT_EQ(camera.GetWideFrustum(), wide);
    EXPECT_EQ(Fake(wide)->builds, 1); // nothing changed: no rebuild

    camera.SetViewport(0.2f, 0.2f, 0.8f, 0.8f);
    camera.GetWideFrustum();
    EXPECT_EQ(Fake(wide)->builds, 1); // the viewport is not part of it

    // The far distance is part of the parameter hash, so the cached frustum is stale and is built
    // again inside the same object: two builds, one creation.
    camera.SetFar(500);
    EXPECT_EQ(camera.GetWideFrustum(), wide);
    EXPECT_EQ(Fake(wide)->builds, 2);
    EXPECT_EQ(g_log.created, 1);
    EXPECT_EQ(camera.GetFrustum(), nullptr); // the other frustum is separate
}

TEST_F(CameraFrustum, CopiesCarryNoFrusta)
{
    CCamera camera;
    camera.SetXForm(TurnedXForm());
    camera.BuildFrustum(false);
    CPolyhedron* wide = camera.GetWideFrustum();

    CCamera copy(camera);
    EXPECT_EQ(copy.GetFrustum(), nullptr);
    EXPECT_EQ(copy.GetParameterHash(), camera.GetParameterHash());
    CPolyhedron* copyWide = copy.GetWideFrustum(); // its own, built afresh
    ASSERT_NE(copyWide, nullptr);
    EXPECT_NE(copyWide, wide);
    EXPECT_EQ(Fake(copyWide)->builds, 1);

    CCamera assigned;
    // Both frusta are built first, so that the assignment has two old polyhedra to free.
    assigned.BuildFrustum(false);
    assigned.GetWideFrustum();
    const int destroyedBefore = g_log.destroyed;
    assigned = camera;
    EXPECT_EQ(g_log.destroyed, destroyedBefore + 2); // its old frusta described the old parameters
    EXPECT_EQ(assigned.GetFrustum(), nullptr);
    EXPECT_TRUE(assigned.GetXForm().IsNearlyEqual(camera.GetXForm(), 0, 0));

    assigned = assigned; // self-assignment keeps everything
    EXPECT_TRUE(assigned.GetXForm().IsNearlyEqual(camera.GetXForm(), 0, 0));
    // Copying and assigning from this camera neither took nor freed its own cached polyhedron.
    EXPECT_EQ(camera.GetWideFrustum(), wide);
}
