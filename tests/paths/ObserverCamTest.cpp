/*
 * Checks how the observer camera moves, turns, follows and zooms by running it for a few frames
 * and comparing its public state with values worked out by hand. Tests call Init first, because it
 * makes the camera active and resets speed, zoom, velocity and the maximum angle, then step it
 * with UpdateControl or send key codes to HandleControlInput. Axis input comes from a scripted
 * controller, and targets are plain nodes or a mesh instance with a chosen bounding radius. The
 * look transform and the target node are separate arguments to UpdateControl, so a test can pass
 * either one alone.
 */
#include "scene/ObserverCam.h"

#include "anim/XFormNode.h"
#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "core/XForm.h"
#include "mesh/RenderableInstance.h"
#include "mesh/RenderableSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace
{

constexpr float PI = 3.14159265358979f;

// A controller whose axes hold the values the test sets; it records every query.
class ScriptedController : public CControlInterface
{
public:
    // Events play no part here: the tests that need one pass it straight to HandleControlInput.
    void CollectEvents(std::vector<CInputEvent>&) override {}
    void ClearEvents() override {}
    float GetActionValue(int32_t action, int32_t player, uint32_t deviceMask) override
    {
        // Recorded before the lookup, so queries for axes the test left unset are checked as well.
        m_queries.push_back({action, player, deviceMask});
        auto it = m_axes.find(action);
        // An axis missing from the map reads as 0, meaning no deflection, so a test lists just the
        // axes it needs.
        return it == m_axes.end() ? 0.0f : it->second;
    }

    struct Query
    {
        int32_t action, player;
        uint32_t mask;
    };
    std::map<int32_t, float> m_axes;
    std::vector<Query> m_queries;
};

const float IDENTITY_ROWS[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Starts the camera unrotated: row 0 (forward) is +x, row 1 (left) is +y and row 2 (up) is +z. The
// expected vectors in the tests below rely on these axes.
void InitAt(CObserverCam& cam, const C3DVector& position, int32_t mode, float damping)
{
    const float p[3] = {position.x, position.y, position.z};
    cam.Init(IDENTITY_ROWS, p, mode, damping, 0);
}

void ExpectVector(const C3DVector& v, const C3DVector& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(v.x, expected.x, tolerance);
    EXPECT_NEAR(v.y, expected.y, tolerance);
    EXPECT_NEAR(v.z, expected.z, tolerance);
}

// The camera stores the tangent, sine and cosine of half its field of view. Recomputing them from
// the angle shows whether they were refreshed along with it.
void ExpectCachedHalfAngle(const CCamera& camera)
{
    const float half = camera.GetFieldOfView() * 0.5f;
    EXPECT_NEAR(camera.GetTanHalfFieldOfView(), std::tan(half), 1e-5f);
    EXPECT_NEAR(camera.GetSinHalfFieldOfView(), std::sin(half), 1e-5f);
    EXPECT_NEAR(camera.GetCosHalfFieldOfView(), std::cos(half), 1e-5f);
}

// A mesh instance node whose source has the bounding radius, placed at the point.
struct TargetMesh
{
    explicit TargetMesh(float radius, const C3DVector& at)
    {
        source.m_boundingRadius = radius;
        instance.SetSource(&source);
        instance.SetLocalTransform(CXForm(at));
    }
    CRenderableSource source;
    CRenderableInstance instance;
};

} // namespace

TEST(ObserverCam, ConstructionAndInit)
{
    CObserverCam cam;
    EXPECT_FLOAT_EQ(cam.m_camera.GetFieldOfView(), PI / 2);
    // Half of the 90 degree default is 45 degrees, so the tangent is 1 and the sine is the square
    // root of one half.
    EXPECT_FLOAT_EQ(cam.m_camera.GetTanHalfFieldOfView(), 1.0f);
    EXPECT_FLOAT_EQ(cam.m_camera.GetSinHalfFieldOfView(), std::sqrt(0.5f));
    EXPECT_EQ(cam.m_maxAngle, 1.5707964f);
    EXPECT_EQ(cam.m_minAngle, 0.3926991f);
    EXPECT_FLOAT_EQ(cam.m_inverseAngleRange, 1.0f / (1.5707964f - 0.3926991f));
    EXPECT_EQ(cam.m_extraValue, 0);
    EXPECT_FALSE(cam.m_active);
    EXPECT_EQ(cam.GetControlData(), nullptr);

    // A quarter turn about z. Its row 1 is {-1, 0, 0}, while the transposed matrix would have {1,
    // 0, 0} there, so the check on that row also catches swapped rows and columns.
    const float rows[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    const float position[3] = {1, 2, 3};
    // Velocity and maximum angle are moved off their defaults before Init so that the checks below
    // can see them being reset.
    cam.m_velocity = C3DVector(5, 5, 5);
    cam.SetMaxAngle(1.0f);
    cam.Init(rows, position, 2, 0.9f, 42);
    EXPECT_TRUE(cam.m_active);
    EXPECT_EQ(cam.m_mode, 2);
    EXPECT_EQ(cam.m_damping, 0.9f);
    EXPECT_EQ(cam.m_extraValue, 42);
    EXPECT_EQ(cam.m_speed, 30.0f);
    EXPECT_EQ(cam.m_zoom, 1.0f);
    EXPECT_EQ(cam.m_zoomRate, 1.0f);
    EXPECT_EQ(cam.m_maxAngle, 1.5707964f);
    ExpectVector(cam.m_velocity, {0, 0, 0});
    ExpectVector(cam.m_camera.GetXForm().m_orientation.m_rows[1], {-1, 0, 0});
    ExpectVector(cam.m_camera.GetXForm().m_position, {1, 2, 3});

    cam.SetMinAngle(0.5f);
    EXPECT_FLOAT_EQ(cam.m_inverseAngleRange, 1.0f / (1.5707964f - 0.5f));
    // The maximum now equals the minimum, so the range is zero. The inverse is expected to be 0 in
    // that case, not the result of a division by zero.
    cam.SetMaxAngle(0.5f);
    EXPECT_EQ(cam.m_inverseAngleRange, 0.0f);
}

TEST(ObserverCam, DampedDriftWithoutController)
{
    CObserverCam cam;
    // A frame scales velocity by (1 - dt) and by the damping: 10 x 0.5 x 0.975 = 4.875. The
    // position then moves by the new velocity, 0.5 x 4.875 = 2.4375.
    InitAt(cam, {0, 0, 0}, OBSERVER_MODE_FREE, 0.975f);
    cam.m_velocity = C3DVector(10, 0, 0);
    cam.UpdateControl(nullptr, 0.5f, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(cam.m_velocity.x, 4.875f);
    EXPECT_FLOAT_EQ(cam.m_camera.GetXForm().m_position.x, 2.4375f);
    // Still looking along its forward row, and still drifting.
    ExpectVector(cam.m_camera.GetXForm().m_orientation.m_rows[0], {1, 0, 0});
    cam.UpdateControl(nullptr, 0.5f, nullptr, nullptr, nullptr, nullptr);
    // The second frame scales the velocity by 0.5 x 0.975 = 0.4875 again before moving.
    EXPECT_FLOAT_EQ(cam.m_camera.GetXForm().m_position.x, 2.4375f + 0.5f * 4.875f * 0.4875f);
    // In free mode the field of view sits at the maximum angle.
    EXPECT_EQ(cam.m_camera.GetFieldOfView(), cam.m_maxAngle);

    // Inactive: nothing moves.
    cam.m_active = false;
    cam.UpdateControl(nullptr, 0.5f, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(cam.m_camera.GetXForm().m_position.x, 2.4375f + 0.5f * 4.875f * 0.4875f);
}

TEST(ObserverCam, SpeedStaysWithinItsLimits)
{
    struct Case
    {
        int32_t axis;
        float limit;
    };
    for (const Case& c : {Case{OBSERVER_AXIS_FASTER, 900.0f}, Case{OBSERVER_AXIS_SLOWER, 3.0f}})
    {
        CObserverCam cam;
        InitAt(cam, {0, 0, 0}, OBSERVER_MODE_FREE, 0.975f);
        ScriptedController controller;
        controller.m_axes[c.axis] = 1.0f;
        cam.UpdateControl(nullptr, 0.1f, &controller, nullptr, nullptr, nullptr);
        // One frame of 0.1 s at full deflection changes the starting speed of 30 by 3, up or down.
        EXPECT_FLOAT_EQ(cam.m_speed, c.axis == OBSERVER_AXIS_FASTER ? 33.0f : 27.0f);
        // Far more frames than are needed to reach either limit. The comparison after the loop is
        // exact because the speed must stop on the limit itself.
        for (int i = 0; i < 500; ++i)
            cam.UpdateControl(nullptr, 0.1f, &controller, nullptr, nullptr, nullptr);
        EXPECT_EQ(cam.m_speed, c.limit);
    }
}

TEST(ObserverCam, ScriptedTurnsAndMoves)
{
    // One frame of 0.1 s at full deflection: 0.8 rad turns, thrust 0.1 * 30 = 3 along the row, then
    // velocity x (1 - 0.1) x 1 and a move of 0.1 x velocity.
    const float a = 0.8f;
    const float c = std::cos(a), s = std::sin(a);
    struct Case
    {
        const char* name;
        std::map<int32_t, float> axes;
        // Expected orientation rows after the frame; velocity is the expected value after damping.
        C3DVector forward, left, up;
        C3DVector velocity;
    };
    const Case cases[] = {
        {"turn right", {{OBSERVER_AXIS_TURN_RIGHT, 1.0f}}, {c, -s, 0}, {s, c, 0}, {0, 0, 1}, {0, 0, 0}},
        {"turn left", {{OBSERVER_AXIS_TURN_LEFT, 1.0f}}, {c, s, 0}, {-s, c, 0}, {0, 0, 1}, {0, 0, 0}},
        {"both turns cancel",
         {{OBSERVER_AXIS_TURN_LEFT, 1.0f}, {OBSERVER_AXIS_TURN_RIGHT, 1.0f}},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         {0, 0, 0}},
        {"look up", {{OBSERVER_AXIS_LOOK_UP, 1.0f}}, {c, 0, s}, {0, 1, 0}, {-s, 0, c}, {0, 0, 0}},
        {"turn right and move forward",
         {{OBSERVER_AXIS_TURN_RIGHT, 1.0f}, {OBSERVER_AXIS_FORWARD, 1.0f}},
         {c, -s, 0},
         {s, c, 0},
         {0, 0, 1},
         C3DVector(c, -s, 0) * 2.7f},
        {"back at half", {{OBSERVER_AXIS_BACK, 0.5f}}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1.35f, 0, 0}},
        {"left and right",
         {{OBSERVER_AXIS_LEFT, 1.0f}, {OBSERVER_AXIS_RIGHT, 0.25f}},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         {0, 2.025f, 0}},
        {"up and down",
         {{OBSERVER_AXIS_UP, 0.5f}, {OBSERVER_AXIS_DOWN, 1.0f}},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         {0, 0, -1.35f}},
    };
    // Opposing axes subtract before scaling. Left 1 and right 0.25 leave 0.75, so the velocity is
    // 0.75 x 3 x 0.9 = 2.025 along the left row. In the combined case the thrust follows the
    // already turned forward row, so turning has to come before moving.
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        CObserverCam cam;
        InitAt(cam, {5, 5, 5}, OBSERVER_MODE_FREE, 1.0f);
        ScriptedController controller;
        controller.m_axes = k.axes;
        cam.UpdateControl(nullptr, 0.1f, &controller, nullptr, nullptr, nullptr);
        const CXForm& x = cam.m_camera.GetXForm();
        ExpectVector(x.m_orientation.m_rows[0], k.forward);
        ExpectVector(x.m_orientation.m_rows[1], k.left);
        ExpectVector(x.m_orientation.m_rows[2], k.up);
        ExpectVector(cam.m_velocity, k.velocity, 1e-4f);
        ExpectVector(x.m_position, C3DVector(5, 5, 5) + k.velocity * 0.1f, 1e-4f);
        // Look axes on every device but slot 1, move axes on all, for any player.
        for (const ScriptedController::Query& q : controller.m_queries)
        {
            EXPECT_EQ(q.player, -1);
            // Relies on the look and turn axes having the lowest action numbers, up to
            // OBSERVER_AXIS_TURN_RIGHT. Their mask has bit 1 cleared.
            EXPECT_EQ(q.mask, q.action <= OBSERVER_AXIS_TURN_RIGHT ? 0xFFFFFFFDu : 0xFFFFFFFFu) << q.action;
        }
    }
}

TEST(ObserverCam, ControlsZoomRateAndModeCycle)
{
    CObserverCam cam;
    InitAt(cam, {0, 0, 0}, OBSERVER_MODE_FREE, 1.0f);
    struct Step
    {
        int32_t code;
        float zoomRate;
        int32_t mode;
    };
    // The steps run in order on one camera, so each expectation builds on the one before. A
    // negative code is the release of that key: releasing 29 or 30 brings the rate back to 1,
    // while releasing 32 changes nothing. Code 31 leaves the rate as it was, and the fourth press
    // of 32 wraps the mode from 3 to 0.
    const Step steps[] = {
        {29, 1.0f / 1.02f, 0}, {-29, 1.0f, 0}, {30, 1.02f, 0}, {31, 1.02f, 0}, {-30, 1.0f, 0},
        {32, 1.0f, 1},         {32, 1.0f, 2},  {32, 1.0f, 3},  {-32, 1.0f, 3}, {32, 1.0f, 0},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.code);
        // Set away from 1 before every step so that the zoom reset done by code 32 is visible, and
        // so is its absence for the other codes.
        cam.m_zoom = 5.0f;
        CInputEvent event;
        event.m_code = step.code;
        cam.HandleControlInput(event);
        EXPECT_FLOAT_EQ(cam.m_zoomRate, step.zoomRate);
        EXPECT_EQ(cam.m_mode, step.mode);
        EXPECT_EQ(cam.m_zoom, step.code == 32 ? 1.0f : 5.0f);
    }
    // Through the control-input base as the world routes it.
    CControllableObject& controllable = cam;
    CInputEvent event;
    event.m_code = 32;
    controllable.HandleControlInput(event);
    EXPECT_EQ(cam.m_mode, 1);
}

TEST(ObserverCam, FollowKeepsTheOffset)
{
    CObserverCam cam;
    InitAt(cam, {10, 0, 0}, OBSERVER_MODE_FREE, 1.0f);
    CXFormNode target;
    target.SetLocalTransform(CXForm(C3DVector(4, 0, 0)));
    // A frame in free mode with a target records the offset that follow mode will hold: 10 - 4 = 6
    // along x.
    cam.UpdateControl(nullptr, 0.1f, nullptr, nullptr, &target, nullptr);
    ExpectVector(cam.m_targetOffset, {6, 0, 0});
    cam.m_mode = OBSERVER_MODE_FOLLOW;
    target.SetLocalTransform(CXForm(C3DVector(4, 3, 1)));
    const CXForm look(C3DVector(4, 3, 1));
    cam.UpdateControl(&look, 0.1f, nullptr, nullptr, &target, nullptr);
    // The target's new position plus the stored offset: (4, 3, 1) + (6, 0, 0).
    ExpectVector(cam.m_camera.GetXForm().m_position, {10, 3, 1});
    ExpectVector(cam.m_targetOffset, {6, 0, 0});
    // Turned toward the look target from where the camera stood before it followed.
    const float n = std::sqrt(36.0f + 9.0f + 1.0f);
    // From the old position (10, 0, 0) to the look target (4, 3, 1) is (-6, 3, 1). Aiming after
    // the move would give (-1, 0, 0) instead, so this check fixes the order of the two steps.
    ExpectVector(cam.m_camera.GetXForm().m_orientation.m_rows[0], {-6 / n, 3 / n, 1 / n});
}

TEST(ObserverCam, ZoomInsideAndAtBothLimits)
{
    // Camera at the origin, target 10 ahead (approximate length 10).
    struct Case
    {
        const char* name;
        float radius;
        float zoomRate;
        int frames;
        float expected; // < 0: 2 atan(radius * zoom / 10)
    };
    // At zoom 1, radius 3 gives 2 atan(0.3), about 0.58, which lies between the limits. Radius 20
    // gives about 2.21 and is cut to the maximum; radius 0.5 gives about 0.10 and is raised to the
    // minimum.
    const Case cases[] = {
        {"inside", 3.0f, 1.0f, 1, -1},
        {"inside, zooming out", 3.0f, 1.02f, 5, -1},
        {"too wide: the maximum", 20.0f, 1.0f, 1, 1.5707964f},
        {"too narrow: the minimum", 0.5f, 1.0f, 1, 0.3926991f},
        {"zoomed in past the minimum", 3.0f, 1.0f / 1.02f, 200, 0.3926991f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CObserverCam cam;
        InitAt(cam, {0, 0, 0}, OBSERVER_MODE_ZOOM, 1.0f);
        cam.m_zoomRate = c.zoomRate;
        TargetMesh target(c.radius, {10, 0, 0});
        const CXForm look(C3DVector(10, 0, 0));
        for (int i = 0; i < c.frames; ++i)
            cam.UpdateControl(&look, 0.1f, nullptr, nullptr, &target.instance, nullptr);
        // The rate is applied once per frame, before the angle is computed, so the first frame
        // already uses it. The zoom itself is not held back when the angle hits a limit: after 200
        // frames it is near 0.019 while the angle stays at the minimum.
        const float zoom = std::pow(c.zoomRate, float(c.frames));
        EXPECT_NEAR(cam.m_zoom, zoom, 1e-4f);
        const float expected = c.expected >= 0 ? c.expected : 2.0f * std::atan(c.radius * zoom / 10.0f);
        EXPECT_NEAR(cam.m_camera.GetFieldOfView(), expected, 1e-5f);
        ExpectCachedHalfAngle(cam.m_camera);
    }
}

TEST(ObserverCam, ZoomOnATargetAtTheEyeUsesTheMaximum)
{
    CObserverCam cam;
    InitAt(cam, {2, 2, 2}, OBSERVER_MODE_ZOOM, 1.0f);
    // Must come after Init, which would put the maximum back to its default. The unusual value 1.2
    // shows that the fallback reads the current maximum and not a constant.
    cam.SetMaxAngle(1.2f);
    // The target sits exactly at the camera, so the distance is zero and no angle can be derived
    // from radius over distance.
    TargetMesh target(1.0f, {2, 2, 2});
    const CXForm look(C3DVector(2, 2, 2));
    cam.UpdateControl(&look, 0.1f, nullptr, nullptr, &target.instance, nullptr);
    EXPECT_FLOAT_EQ(cam.m_camera.GetFieldOfView(), 1.2f);
    ExpectCachedHalfAngle(cam.m_camera);
    // Without a target node, mode 3 also falls back to the maximum.
    cam.UpdateControl(&look, 0.1f, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(cam.m_camera.GetFieldOfView(), 1.2f);
}
