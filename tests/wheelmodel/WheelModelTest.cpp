// The vehicle body's wheel model on the buggy of the physics test level: the suspension's rest and
// bounce, the drive's top speed, steering, brakes, grip on slopes, skids, the corrective spin rate,
// replay, hostile steps and constants, and a body without wheels.
#include "WheelWorld.h"

#include "params/VectorParamDef.h"

#include <cfloat>
#include <cstring>

using namespace wheel_test;

namespace
{

constexpr float kRestCompression = 9.8f / 50.0f;
constexpr float kPi = 3.14159265f;

using WheelModel = WheelWorld;

TEST_F(WheelModel, EachSuspensionSettlesAtItsRestCompressionAndTheBounceDies)
{
    CVehicleBody* buggy = BuggyOnFloor(0, -5);
    ASSERT_NE(buggy, nullptr);
    ASSERT_EQ(buggy->GetWheelCount(), 4u);
    float worstAfterTwoSeconds = 0.0f, fastestAfterTwoSeconds = 0.0f;
    for (int step = 0; step < 6 * 60; ++step)
    {
        Drive(buggy, 1);
        if (step < 2 * 60)
            continue;
        fastestAfterTwoSeconds = std::max(fastestAfterTwoSeconds, std::fabs(buggy->GetLinearVelocity().z));
        for (uint32_t i = 0; i < 4; ++i)
            worstAfterTwoSeconds =
                std::max(worstAfterTwoSeconds, std::fabs(buggy->GetWheelCompression(i) - kRestCompression));
    }
    // From 2 s on the chassis barely moves: within a tenth of the rest compression, slower than 10 cm/s.
    EXPECT_LT(worstAfterTwoSeconds, 0.1f * kRestCompression);
    EXPECT_LT(fastestAfterTwoSeconds, 0.1f);
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(buggy->GetWheelCompression(i), kRestCompression, 0.01f * kRestCompression) << i;
        EXPECT_TRUE(buggy->IsWheelInContact(i)) << i;
        EXPECT_EQ(buggy->GetWheelSkid(i), 0.0f) << i;
        const CIntersectionResult* contact = buggy->GetWheelContact(i);
        ASSERT_NE(contact, nullptr);
        EXPECT_NEAR(contact->m_point.z, 0.0f, 1e-4f) << i;
        EXPECT_NEAR(contact->m_normal.z, 1.0f, 1e-5f) << i;
        EXPECT_LT(contact->m_t, 1.0f) << i;
    }
    // Level and still, at the engine's idle.
    EXPECT_NEAR(buggy->GetTransform().m_orientation.m_rows[2].z, 1.0f, 1e-5f);
    EXPECT_LT(buggy->GetLinearVelocity().Length(), 1e-3f);
    EXPECT_EQ(buggy->GetEngineRPM(), 1000.0f);
}

TEST_F(WheelModel, AnEditOfTheLiveRecordReachesTheRunningBuggy)
{
    CVehicleBody* buggy = BuggyOnFloor(0, -5);
    ASSERT_NE(buggy, nullptr);
    ASSERT_NE(buggy->GetVehicleConstants(), nullptr);
    Drive(buggy, 4 * 60);
    ASSERT_NEAR(buggy->GetWheelCompression(0), kRestCompression, 0.05f * kRestCompression);
    // The editor writes the record the body points at: every shock twice as stiff.
    auto* record = reinterpret_cast<uint8_t*>(const_cast<CVehicleConstants*>(buggy->GetVehicleConstants()));
    uint8_t* wheels = CVectorParamDef::GetElements(record + VehicleLayout::WHEELS);
    ASSERT_NE(wheels, nullptr);
    for (uint32_t i = 0; i < buggy->GetWheelCount(); ++i)
        StoreParamField<float>(wheels + size_t(i) * VehicleLayout::WHEEL_SIZE, 100.0f, 52);
    Drive(buggy, 4 * 60);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(buggy->GetWheelCompression(i), 0.5f * kRestCompression, 0.02f * kRestCompression) << i;
    EXPECT_EQ(buggy->GetSettings().m_wheels[0].m_shockStrength, 100.0f);
}

TEST_F(WheelModel, TheBodyTheMeshAndTheWheelNodesFollowTheChassis)
{
    // Held by a collision object: its own spheres lie in the hierarchy its rays search.
    CVehicleBody* buggy = BuggyOnFloor(0, -5, 0.0f, "", true);
    ASSERT_NE(buggy, nullptr);
    ASSERT_NE(buggy->GetOwner(), nullptr);
    Drive(buggy, 120);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(buggy->GetWheelCompression(i), kRestCompression, 0.05f * kRestCompression) << i;
    Drive(buggy, 90, 0.3f, 0.5f);
    const CXForm& body = buggy->GetTransform();
    // The mesh takes the body's pose; the shape is placed there and the owner's bounds follow.
    CMeshInstance* mesh = buggy->m_meshInstance;
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->GetLocalTransform().IsNearlyEqual(body, 0.0f, 0.0f));
    EXPECT_GT((body.m_position - C3DVector(0, -5, 0)).Length(), 2.0f);
    CBox shapeBox;
    buggy->GetShapeBounds(shapeBox);
    EXPECT_TRUE(shapeBox.ContainsPoint(body.TransformPoint(C3DVector(0.8f, 0, 0.6f))));
    EXPECT_TRUE(buggy->GetOwner()->m_box.ContainsPoint(body.TransformPoint(C3DVector(-0.8f, 0, 0.6f))));
    EXPECT_TRUE(buggy->GetOwner()->m_box.ContainsBox(shapeBox));

    // Each wheel's node hangs its centre a radius over its contact, the fronts steered by
    // 0.5 x MaxTurnRadians, the rears straight; all have turned as they rolled.
    mesh->UpdateWorldTransform();
    const float steer = 0.5f * 1.2f;
    for (uint32_t i = 0; i < 4; ++i)
    {
        CXFormNode* node = buggy->GetWheelMesh(i);
        ASSERT_NE(node, nullptr);
        node->UpdateWorldTransform();
        const CXForm& world = node->GetWorldXForm();
        const CIntersectionResult* contact = buggy->GetWheelContact(i);
        const float height = (world.m_position - contact->m_point).Dot(contact->m_normal);
        EXPECT_NEAR(height, PHYSICS_LEVEL_BUGGY_WHEEL_RADIUS, 0.02f) << i;
        const COrientation& local = node->GetLocalTransform().m_orientation;
        // The axle (row 1) turns with the steering only.
        const float angle = std::atan2(-local.m_rows[1].x, local.m_rows[1].y);
        EXPECT_NEAR(angle, i < 2 ? steer : 0.0f, 1e-4f) << i;
        EXPECT_GT(std::fabs(local.m_rows[0].z), 1e-3f) << i;
    }
    EXPECT_GT(buggy->GetEngineRPM(), 1000.0f);
}

TEST_F(WheelModel, FullThrottleStaysUnderTheTopSpeed)
{
    struct Case
    {
        float m_throttle;
        float m_least; // the speed it must reach, m/s
        int32_t m_gear;
    };
    const float top = 200.0f / 3.6f;
    // Reverse runs at the engine's maximum at 0.75 of the top speed.
    const Case cases[] = {{1.0f, 0.9f * top, 3}, {-1.0f, 0.7f * top, -1}};
    for (const Case& c : cases)
    {
        CVehicleBody* buggy =
            MakeBuggy(CXForm(C3DVector(-2400.0f * c.m_throttle, -2000.0f, kPlaneZ + kTouchHeight)));
        ASSERT_NE(buggy, nullptr);
        Drive(buggy, 60);
        float fastest = 0.0f, highestRPM = 0.0f;
        for (int step = 0; step < 40 * 60; ++step)
        {
            Drive(buggy, 1, c.m_throttle);
            fastest = std::max(fastest, std::fabs(ForwardSpeed(buggy)));
            highestRPM = std::max(highestRPM, buggy->GetEngineRPM());
            ASSERT_GT(ForwardSpeed(buggy) * c.m_throttle, -0.5f) << step;
        }
        EXPECT_LT(fastest, top) << c.m_throttle;
        EXPECT_GT(fastest, c.m_least) << c.m_throttle;
        EXPECT_GE(buggy->GetGear(), c.m_gear) << c.m_throttle;
        if (c.m_gear < 0)
        {
            EXPECT_EQ(buggy->GetGear(), -1);
        }
        EXPECT_LE(highestRPM, 6000.0f * 1.05f) << c.m_throttle;
        EXPECT_GT(highestRPM, 4000.0f) << c.m_throttle;
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_TRUE(buggy->IsWheelInContact(i));
    }
}

TEST_F(WheelModel, GearsClimbWithTheEngineAndTheClutchDelaysTheDrive)
{
    struct Case
    {
        const char* m_delay;
        bool m_coastsAfterShift;
    };
    const Case cases[] = {{"0", false}, {"0.5", true}};
    float speedWithoutDelay = 0.0f;
    for (const Case& c : cases)
    {
        CVehicleBody* buggy = MakeBuggy(
            CXForm(C3DVector(-2700.0f, -2600.0f + 100.0f * float(&c - cases), kPlaneZ + kTouchHeight)),
            BuggyConstants({{"ClutchDelayTime", c.m_delay}}));
        ASSERT_NE(buggy, nullptr);
        Drive(buggy, 60);
        int shiftStep = -1;
        float speedAtShift = 0.0f, speedAfter = 0.0f;
        for (int step = 0; step < 6 * 60; ++step)
        {
            const int32_t gear = buggy->GetGear();
            Drive(buggy, 1, 1.0f);
            if (shiftStep < 0 && buggy->GetGear() == gear + 1)
            {
                shiftStep = step;
                speedAtShift = ForwardSpeed(buggy);
                // The shift came as the engine passed its upshift speed.
                EXPECT_GT(buggy->GetEngineRPM(), 3000.0f) << c.m_delay;
            }
            if (shiftStep >= 0 && step == shiftStep + 24)
                speedAfter = ForwardSpeed(buggy);
        }
        ASSERT_GE(shiftStep, 0) << c.m_delay;
        if (c.m_coastsAfterShift)
        {
            // Without drive for the delay the buggy only loses speed.
            EXPECT_LE(speedAfter, speedAtShift) << c.m_delay;
            EXPECT_LT(ForwardSpeed(buggy), speedWithoutDelay - 1.0f);
        }
        else
        {
            EXPECT_GT(speedAfter, speedAtShift + 1.0f) << c.m_delay;
            speedWithoutDelay = ForwardSpeed(buggy);
        }
        EXPECT_GE(buggy->GetGear(), 2) << c.m_delay;
    }
}

TEST_F(WheelModel, AHeldSteerDrivesACircle)
{
    CVehicleBody* buggy = BuggyOnFloor(0, -5);
    ASSERT_NE(buggy, nullptr);
    Drive(buggy, 60);
    // Held steering; the throttle keeps 5 m/s.
    auto cruise = [&](int steps, std::vector<C3DVector>* track)
    {
        for (int i = 0; i < steps; ++i)
        {
            const float throttle = std::clamp((5.0f - ForwardSpeed(buggy)) * 0.5f, 0.0f, 1.0f);
            Drive(buggy, 1, throttle, 0.25f);
            if (track)
                track->push_back(buggy->GetPosition());
        }
    };
    cruise(3 * 60, nullptr);
    // Three laps by the heading's turn.
    std::vector<C3DVector> track;
    float turned = 0.0f;
    C3DVector heading = buggy->GetTransform().m_orientation.m_rows[0];
    int steps = 0;
    while (turned < 3.0f * 2.0f * kPi && steps < 120 * 60)
    {
        cruise(1, &track);
        ++steps;
        const C3DVector next = buggy->GetTransform().m_orientation.m_rows[0];
        turned +=
            std::atan2(heading.x * next.y - heading.y * next.x, heading.x * next.x + heading.y * next.y);
        heading = next;
    }
    ASSERT_GE(turned, 6.0f * kPi) << "the buggy turned left by less than three laps";
    C3DVector centre;
    for (const C3DVector& p : track)
        centre += p;
    centre *= 1.0f / float(track.size());
    float least = FLT_MAX, most = 0.0f, sum = 0.0f;
    for (const C3DVector& p : track)
    {
        const float r = std::hypot(p.x - centre.x, p.y - centre.y);
        least = std::min(least, r);
        most = std::max(most, r);
        sum += r;
    }
    const float mean = sum / float(track.size());
    EXPECT_LT((most - least) / mean, 0.1f) << "radius " << least << " to " << most;
    // Close to the steering geometry's radius: wheelbase / tan(0.25 x MaxTurnRadians).
    EXPECT_NEAR(mean, 2.0f * PHYSICS_LEVEL_BUGGY_WHEEL_X / std::tan(0.3f), 2.0f);
    EXPECT_GT(centre.y, buggy->GetPosition().y - 100.0f);
}

TEST_F(WheelModel, BrakingFromTenMetresASecondStops)
{
    struct Case
    {
        const char* m_name;
        float m_throttle;
        bool m_handbrake;
    };
    const Case cases[] = {{"throttle against the motion", -1.0f, false},
                          {"handbrake", 0.0f, true},
                          {"half throttle against the motion", -0.5f, false}};
    float previousDistance = 0.0f;
    for (const Case& c : cases)
    {
        CVehicleBody* buggy = BuggyOnFloor(-10.0f, 20.0f);
        ASSERT_NE(buggy, nullptr);
        Drive(buggy, 60);
        buggy->SetLinearVelocity(C3DVector(10, 0, 0));
        const float start = buggy->GetPosition().x;
        int steps = 0;
        while (ForwardSpeed(buggy) > 0.05f && steps < 5 * 60)
        {
            Drive(buggy, 1, c.m_throttle, 0.0f, c.m_handbrake);
            ++steps;
        }
        EXPECT_LT(steps, 3 * 60) << c.m_name;
        const float distance = buggy->GetPosition().x - start;
        EXPECT_GT(distance, 1.0f) << c.m_name;
        EXPECT_LT(distance, 12.0f) << c.m_name;
        // Released, it stays where it stopped.
        Drive(buggy, 60);
        EXPECT_LT(buggy->GetLinearVelocity().Length(), 0.1f) << c.m_name;
        // Half the brake takes longer.
        if (c.m_throttle == -0.5f)
        {
            EXPECT_GT(distance, previousDistance);
        }
        previousDistance = distance;
    }
}

TEST_F(WheelModel, ParkedOnASlopeItHoldsOrSlidesByTheTyresGrip)
{
    struct Case
    {
        int m_ramp;
        const char* m_friction; // "" for the default 2
        bool m_slides;
    };
    const Case cases[] = {{0, "0.3", false}, {1, "0.3", true}, {2, "0.3", true}, {2, "", false}};
    for (const Case& c : cases)
    {
        const float slope = PHYSICS_LEVEL_RAMP_DEGREES[c.m_ramp] * kPi / 180.0f;
        const C3DVector surface(PHYSICS_LEVEL_RAMP_X + 4.0f,
                                PHYSICS_LEVEL_RAMP_Y[c.m_ramp] + 0.5f * PHYSICS_LEVEL_RAMP_WIDTH,
                                4.0f * std::tan(slope));
        const COrientation frame = Heading(0.0f, slope);
        const std::string constants =
            *c.m_friction ? BuggyConstants({{"Friction", c.m_friction}}) : BuggyConstants();
        CVehicleBody* buggy = MakeBuggy(CXForm(frame, surface + frame.m_rows[2] * kTouchHeight), constants);
        ASSERT_NE(buggy, nullptr);
        Drive(buggy, 60, 0.0f, 0.0f, true);
        const C3DVector settled = buggy->GetPosition();
        Drive(buggy, 90, 0.0f, 0.0f, true);
        const float downhill = (settled - buggy->GetPosition()).Dot(frame.m_rows[0]);
        if (c.m_slides)
        {
            EXPECT_GT(downhill, 0.5f) << c.m_ramp;
            EXPECT_GT(buggy->GetWheelSkid(0), 0.0f) << c.m_ramp;
        }
        else
        {
            EXPECT_LT(std::fabs(downhill), 0.01f) << c.m_ramp << " " << c.m_friction;
            EXPECT_EQ(buggy->GetWheelSkid(0), 0.0f) << c.m_ramp;
        }
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_TRUE(buggy->IsWheelInContact(i)) << c.m_ramp << " wheel " << i;
    }
}

TEST_F(WheelModel, TheWallStopsTheBuggyInsteadOfCarryingItsWheelsUp)
{
    // Open floor before the +x wall; the wall is no ground for a wheel, so the chassis meets it
    // with its bounds, 0.6 m above the ground, and scrapes on it instead of gliding up it: rolling
    // or driving in at full throttle (the tyres push with up to twice the buggy's weight), it
    // stays on this side, level, and ends on its wheels.
    const float face = PHYSICS_LEVEL_HALF_SIZE - PHYSICS_LEVEL_WALL_THICKNESS;
    struct Case
    {
        float m_speed;
        float m_throttle;
    };
    const Case cases[] = {{3.8f, 0.0f}, {8.0f, 0.0f}, {16.6f, 0.0f},
                          {0.0f, 1.0f}, {3.8f, 1.0f}, {8.0f, 1.0f}, {16.6f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_speed << " m/s, throttle " << c.m_throttle);
        CVehicleBody* buggy = BuggyOnFloor(face - 12.0f, -5.0f - 4.0f * float(m_buggies.size()));
        ASSERT_NE(buggy, nullptr);
        Drive(buggy, 30);
        buggy->SetLinearVelocity(C3DVector(c.m_speed, 0.0f, 0.0f));
        float highest = 0.0f, farthest = 0.0f, leastUp = 1.0f;
        for (int step = 0; step < 8 * 60; ++step)
        {
            Drive(buggy, 1, c.m_throttle);
            highest = std::max(highest, buggy->GetPosition().z);
            farthest = std::max(farthest, buggy->GetPosition().x);
            leastUp = std::min(leastUp, buggy->GetTransform().m_orientation.m_rows[2].z);
        }
        // The front bounds sphere reaches 1.3 m ahead of the chassis' origin.
        EXPECT_LT(farthest, face - 1.0f);
        EXPECT_GT(farthest, face - 1.6f);
        EXPECT_LT(highest, 0.5f);
        EXPECT_GT(leastUp, 0.95f);
        EXPECT_GT(buggy->GetTransform().m_orientation.m_rows[2].z, 0.95f);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_TRUE(buggy->IsWheelInContact(i)) << i;
        ASSERT_TRUE(IsFiniteState(buggy));
    }
}

TEST_F(WheelModel, AnObliqueWallNeitherFlipsNorLiftsTheBuggy)
{
    // Driven at the +x wall at an angle, the chassis tips as its front corner meets the wall, which
    // brings the wall's face near square under the tilted suspension of the front wheel: the fade
    // keeps the wall from taking that wheel's load, so the buggy scrapes along the wall instead of
    // climbing it, rolling over or rearing up.
    const float face = PHYSICS_LEVEL_HALF_SIZE - PHYSICS_LEVEL_WALL_THICKNESS;
    struct Case
    {
        float m_degrees; // heading from the wall's normal
        float m_speed;
        float m_throttle;
    };
    const Case cases[] = {{45.0f, 16.6f, 0.0f}, {45.0f, 16.6f, 1.0f}, {60.0f, 8.0f, 0.0f}, {60.0f, 8.0f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.m_degrees << " degrees, " << c.m_speed << " m/s, throttle "
                                        << c.m_throttle);
        const float yaw = c.m_degrees * kPi / 180.0f;
        // Eight metres from the wall along the heading, meeting it near the -y wall, so that three
        // seconds along it stay clear of the far one. One buggy at a time.
        const float start = 8.0f;
        CVehicleBody* buggy = BuggyOnFloor(face - start * std::cos(yaw), -18.0f - start * std::sin(yaw), yaw);
        ASSERT_NE(buggy, nullptr);
        Drive(buggy, 30);
        buggy->SetLinearVelocity(C3DVector(std::cos(yaw), std::sin(yaw), 0.0f) * c.m_speed);
        float highest = 0.0f, farthest = -FLT_MAX, leastUp = 1.0f;
        for (int step = 0; step < 3 * 60; ++step)
        {
            Drive(buggy, 1, c.m_throttle);
            highest = std::max(highest, buggy->GetPosition().z);
            farthest = std::max(farthest, buggy->GetPosition().x);
            leastUp = std::min(leastUp, buggy->GetTransform().m_orientation.m_rows[2].z);
        }
        EXPECT_LT(farthest, face - 0.5f) << "stays on this side";
        EXPECT_LT(highest, 0.4f) << "not lifted up the wall";
        EXPECT_GT(leastUp, 0.8f) << "neither rolled nor reared";
        EXPECT_GT(buggy->GetTransform().m_orientation.m_rows[2].z, 0.95f);
        ASSERT_TRUE(IsFiniteState(buggy));
        delete m_buggies.back().m_body;
        m_buggies.pop_back();
    }
}

TEST_F(WheelModel, ASlopeSteeperThanGroundHoldsNoWheelEvenUnderASquareChassis)
{
    // A 60 degree slope on the plane far below, the buggy set square on it (its suspension's up
    // along the slope's normal). Against the suspension the slope is flat, against the world's up
    // it is no ground: no wheel takes it, and the buggy does not stand or drive on it.
    const float slope = 60.0f * kPi / 180.0f;
    const C3DVector foot(100.0f, 0.0f, kPlaneZ);
    const C3DVector along(std::cos(slope), 0.0f, std::sin(slope));
    const C3DVector normal(-std::sin(slope), 0.0f, std::cos(slope));
    auto* shape = new CContainerShape();
    auto* face = new CPolygonCollsionShape();
    face->Set(foot + C3DVector(0, -10, 0), foot + along * 20.0f, foot + C3DVector(0, 10, 0), normal, nullptr, 0, 0);
    shape->AddChildren({face});
    CRigidBodyDesc desc;
    desc.m_kind = 0;
    desc.m_shape = shape;
    CCollisionObject wall;
    wall.SetCollisionBody(new CRigidBody(desc));

    for (const float throttle : {0.0f, 1.0f})
    {
        SCOPED_TRACE(testing::Message() << "throttle " << throttle);
        const C3DVector start = foot + along * 4.0f + normal * kTouchHeight;
        CVehicleBody* buggy = MakeBuggy(CXForm(Heading(0.0f, slope), start));
        ASSERT_NE(buggy, nullptr);
        // Wheel steps on the slope (the plane at its foot, level, is ground).
        int onSlope = 0;
        float highest = start.z;
        for (int step = 0; step < 2 * 60; ++step)
        {
            Drive(buggy, 1, throttle);
            highest = std::max(highest, buggy->GetPosition().z);
            for (uint32_t i = 0; i < 4; ++i)
                onSlope += buggy->IsWheelInContact(i) && buggy->GetWheelContact(i)->m_normal.z < 0.9f ? 1 : 0;
        }
        EXPECT_EQ(onSlope, 0) << "no wheel on the slope";
        EXPECT_LT(highest, start.z + 0.01f) << "not driven up it";
        EXPECT_LT(buggy->GetPosition().z, start.z - 1.0f) << "slid or fell off it";
        ASSERT_TRUE(IsFiniteState(buggy));
        delete m_buggies.back().m_body;
        m_buggies.pop_back();
    }
}

// A wheel takes its whole load on ground up to 0.7 radians (40 degrees) from the world's up, none
// past 0.8 (46 degrees), and a share that fades between. The buggy is set square on each slope, its
// wheels a little compressed: its push along the slope's normal in one step, less gravity's, is the
// suspensions' load times that share, against the load on level ground.
TEST_F(WheelModel, TheGroundShareFadesBetweenFortyAndFortySixDegrees)
{
    enum Share
    {
        FULL,
        PART,
        NONE
    };
    struct Case
    {
        float degrees;
        Share share;
    };
    const Case cases[] = {{0.0f, FULL}, {35.0f, FULL}, {43.0f, PART}, {50.0f, NONE}};
    float level = 0.0f;
    for (size_t n = 0; n < std::size(cases); ++n)
    {
        const Case& c = cases[n];
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees");
        const float slope = c.degrees * kPi / 180.0f;
        const C3DVector foot(100.0f + 40.0f * float(n), 0.0f, kPlaneZ);
        const C3DVector along(std::cos(slope), 0.0f, std::sin(slope));
        const C3DVector normal(-std::sin(slope), 0.0f, std::cos(slope));
        auto* shape = new CContainerShape();
        auto* face = new CPolygonCollsionShape();
        face->Set(foot + C3DVector(0, -10, 0), foot + along * 20.0f, foot + C3DVector(0, 10, 0), normal, nullptr, 0, 0);
        shape->AddChildren({face});
        CRigidBodyDesc desc;
        desc.m_kind = 0;
        desc.m_shape = shape;
        CCollisionObject ground;
        ground.SetCollisionBody(new CRigidBody(desc));

        CVehicleBody* buggy = MakeBuggy(CXForm(Heading(0.0f, slope), foot + along * 8.0f + normal * (kTouchHeight - 0.05f)));
        ASSERT_NE(buggy, nullptr);
        Drive(buggy, 1);
        const float push = buggy->GetLinearVelocity().Dot(normal) + 9.8f * std::cos(slope) * kStep;
        int touching = 0;
        for (uint32_t i = 0; i < 4; ++i)
            touching += buggy->IsWheelInContact(i) ? 1 : 0;
        if (n == 0)
        {
            level = push;
            ASSERT_GT(level, 0.01f);
        }
        switch (c.share)
        {
        case FULL:
            EXPECT_EQ(touching, 4);
            EXPECT_NEAR(push / level, 1.0f, 0.02f);
            break;
        case PART:
            EXPECT_EQ(touching, 4);
            EXPECT_GT(push / level, 0.1f);
            EXPECT_LT(push / level, 0.9f);
            break;
        case NONE:
            EXPECT_EQ(touching, 0);
            EXPECT_NEAR(push / level, 0.0f, 0.02f);
            break;
        }
        delete m_buggies.back().m_body;
        m_buggies.pop_back();
    }
}

TEST_F(WheelModel, AHandbrakeTurnSkidsTheRearWheels)
{
    struct Case
    {
        const char* m_name;
        int m_freeFronts; // front wheels off the handbrake
        bool m_swings;
    };
    // The default record puts every wheel on the handbrake: the buggy slides on locked wheels;
    // with the fronts free it swings round to the left.
    const Case cases[] = {{"every wheel", 0, false}, {"rear wheels", 2, true}};
    float lockedHeading = 0.0f;
    for (const Case& c : cases)
    {
        const std::string constants =
            BuggyConstants(c.m_freeFronts ? std::vector<Change>{{"HandbrakeEnable", "false", c.m_freeFronts}}
                                          : std::vector<Change>{});
        CVehicleBody* buggy = BuggyOnFloor(-5.0f, -24.0f, 0.0f, constants);
        ASSERT_NE(buggy, nullptr);
        Drive(buggy, 60);
        buggy->SetLinearVelocity(C3DVector(12, 0, 0));
        Drive(buggy, 10, 0.0f, 0.3f);
        float rearSkid[2] = {};
        bool bRearContacts = true;
        float heading = 0.0f;
        for (int step = 0; step < 30; ++step)
        {
            Drive(buggy, 1, 0.0f, 1.0f, true);
            for (uint32_t i = 2; i < 4; ++i)
            {
                rearSkid[i - 2] = std::max(rearSkid[i - 2], buggy->GetWheelSkid(i));
                bRearContacts =
                    bRearContacts && buggy->IsWheelInContact(i) && buggy->GetWheelContact(i)->m_t <= 1.0f;
            }
            const C3DVector& forward = buggy->GetTransform().m_orientation.m_rows[0];
            heading = std::atan2(forward.y, forward.x);
        }
        EXPECT_GT(rearSkid[0], 0.1f) << c.m_name;
        EXPECT_GT(rearSkid[1], 0.1f) << c.m_name;
        EXPECT_LE(rearSkid[0], 1.0f) << c.m_name;
        EXPECT_TRUE(bRearContacts) << c.m_name;
        // Locked fronts hold the heading of the turn-in; free fronts steer the slide further round.
        if (c.m_swings)
        {
            EXPECT_GT(heading, lockedHeading + 0.3f) << c.m_name;
        }
        else
        {
            lockedHeading = heading;
            EXPECT_LT(std::fabs(heading), 0.4f) << c.m_name;
        }
    }
}

TEST_F(WheelModel, TheAngularVelocityChangeIsARateAppliedOverOneStep)
{
    // High in the air, nothing but gravity and the damping act.
    CVehicleBody* buggy = MakeBuggy(CXForm(C3DVector(0, 0, 20)));
    ASSERT_NE(buggy, nullptr);
    buggy->AddAngularVelocityChange(C3DVector(0, 0, 3));
    buggy->AddAngularVelocityChange(C3DVector(0, 0, 3));
    buggy->Step(kStep);
    const float damping = 1.0f - 0.05f * kStep;
    EXPECT_NEAR(buggy->GetAngularVelocity().z, 6.0f * kStep * damping, 1e-6f);
    // Cleared once applied; a step that does not advance keeps a pending change.
    buggy->Step(kStep);
    EXPECT_NEAR(buggy->GetAngularVelocity().z, 6.0f * kStep * damping * damping, 1e-6f);
    buggy->AddAngularVelocityChange(C3DVector(1, 0, 0));
    buggy->Step(0.0f);
    EXPECT_EQ(buggy->GetAngularVelocity().x, 0.0f);
    buggy->Step(0.1f);
    EXPECT_NEAR(buggy->GetAngularVelocity().x, 0.1f, 0.01f);
    // A rate that is no number is refused.
    buggy->AddAngularVelocityChange(C3DVector(NAN, 0, 0));
    buggy->Step(kStep);
    EXPECT_TRUE(IsFiniteState(buggy));
    // A positive spin about Z turns the heading to the left.
    EXPECT_GT(buggy->GetTransform().m_orientation.m_rows[0].y, 0.0f);
}

TEST_F(WheelModel, TheFlipRateRightsAnUpturnedBuggy)
{
    struct Case
    {
        bool m_flip;
    };
    for (const Case c : {Case{true}, Case{false}})
    {
        // On its roof: resting on its two spheres.
        const COrientation upturned(C3DVector(1, 0, 0), C3DVector(0, -1, 0), C3DVector(0, 0, -1));
        CVehicleBody* buggy = MakeBuggy(CXForm(upturned, C3DVector(0, -5 + 12.0f * float(c.m_flip), 1.15f)));
        ASSERT_NE(buggy, nullptr);
        Drive(buggy, 60);
        ASSERT_LT(buggy->GetTransform().m_orientation.m_rows[2].z, -0.99f);
        EXPECT_GT(buggy->GetPosition().z, 1.0f);
        int upright = -1;
        for (int step = 0; step < 3 * 60; ++step)
        {
            if (c.m_flip)
            {
                // What the flip control hands over each tick: the spin cancelled and the turn to
                // upright, each over half a second.
                const float time = 0.5f;
                const COrientation& rows = buggy->GetTransform().m_orientation;
                C3DVector axis = rows.m_rows[2].Cross(C3DVector(0, 0, 1));
                const float angle = std::acos(std::clamp(rows.m_rows[2].z, -1.0f, 1.0f));
                if (axis.Length() < 0.001f)
                    axis = rows.m_rows[0];
                axis.Normalize();
                buggy->AddAngularVelocityChange(buggy->GetAngularVelocity() * (-1.0f / time));
                buggy->AddAngularVelocityChange(axis * (angle / time));
            }
            Drive(buggy, 1);
            if (upright < 0 && buggy->GetTransform().m_orientation.m_rows[2].z > 0.9f)
                upright = step;
        }
        if (!c.m_flip)
        {
            EXPECT_EQ(upright, -1);
            EXPECT_LT(buggy->GetTransform().m_orientation.m_rows[2].z, -0.99f);
            continue;
        }
        EXPECT_GE(upright, 0) << "not upright within 3 s";
        Drive(buggy, 120);
        EXPECT_GT(buggy->GetTransform().m_orientation.m_rows[2].z, 0.99f);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_TRUE(buggy->IsWheelInContact(i)) << i;
    }
}

TEST_F(WheelModel, RunsReplayBitIdentically)
{
    struct Snapshot
    {
        C3DVector m_position, m_velocity, m_spin;
        CQuaternion m_orientation;
        float m_rpm;
        float m_skid[4];
        float m_compression[4];
    };
    auto run = [&](float y)
    {
        std::vector<Snapshot> out;
        CVehicleBody* buggy = BuggyOnFloor(0.0f, y);
        // Throttle, a turn, a handbrake slide, reverse.
        const struct
        {
            int m_steps;
            float m_throttle, m_steering;
            bool m_handbrake;
        } script[] = {{60, 0, 0, false}, {90, 1, 0, false},     {60, 0.6f, 0.7f, false},
                      {30, 0, -1, true}, {60, -1, 0.2f, false}, {40, -1, 0, false}};
        for (const auto& part : script)
            for (int i = 0; i < part.m_steps; ++i)
            {
                Drive(buggy, 1, part.m_throttle, part.m_steering, part.m_handbrake);
                Snapshot s{buggy->GetPosition(),
                           buggy->GetLinearVelocity(),
                           buggy->GetAngularVelocity(),
                           buggy->GetOrientation(),
                           buggy->GetEngineRPM(),
                           {},
                           {}};
                for (uint32_t w = 0; w < 4; ++w)
                {
                    s.m_skid[w] = buggy->GetWheelSkid(w);
                    s.m_compression[w] = buggy->GetWheelCompression(w);
                }
                out.push_back(s);
            }
        return out;
    };
    const std::vector<Snapshot> first = run(-5.0f);
    const std::vector<Snapshot> second = run(-5.0f);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(std::memcmp(&first[i], &second[i], sizeof(Snapshot)), 0) << "step " << i;
    // The script really drove: the buggy moved and skidded.
    EXPECT_GT((first.back().m_position - first.front().m_position).Length(), 5.0f);
    float skid = 0.0f;
    for (const Snapshot& s : first)
        skid = std::max(skid, s.m_skid[2]);
    EXPECT_GT(skid, 0.0f);
}

TEST_F(WheelModel, StepsOfNoLengthOrNoNumberLeaveItFinite)
{
    struct Case
    {
        float m_dt;
        bool m_moves;
    };
    const Case cases[] = {{0.0f, false}, {-kStep, false}, {NAN, false}, {INFINITY, false}, {-INFINITY, false},
                          {1e-9f, true}, {1e-45f, true},  {1e6f, true}, {FLT_MAX, true},   {0.5f, true}};
    for (const Case& c : cases)
    {
        CVehicleBody* buggy = BuggyOnFloor(0.0f, -5.0f);
        ASSERT_NE(buggy, nullptr);
        Drive(buggy, 30, 0.5f, 0.3f);
        const CXForm before = buggy->GetTransform();
        const C3DVector velocity = buggy->GetLinearVelocity();
        for (int i = 0; i < 10; ++i)
            buggy->Step(c.m_dt);
        EXPECT_TRUE(IsFiniteState(buggy)) << c.m_dt;
        if (!c.m_moves)
        {
            EXPECT_EQ(std::memcmp(&before, &buggy->GetTransform(), sizeof(CXForm)), 0) << c.m_dt;
            EXPECT_EQ(std::memcmp(&velocity, &buggy->GetLinearVelocity(), sizeof(C3DVector)), 0) << c.m_dt;
        }
        // Still on its wheels above the floor.
        EXPECT_GT(buggy->GetPosition().z, -0.2f) << c.m_dt;
        EXPECT_GT(buggy->GetTransform().m_orientation.m_rows[2].z, 0.9f) << c.m_dt;
        for (uint32_t i = 0; i < 4; ++i)
        {
            EXPECT_TRUE(std::isfinite(buggy->GetWheelSkid(i)));
            EXPECT_TRUE(std::isfinite(buggy->GetWheelCompression(i)));
        }
        EXPECT_TRUE(std::isfinite(buggy->GetEngineRPM()));
    }
    // A disabled body is not stepped.
    CVehicleBody* buggy = BuggyOnFloor(0.0f, -5.0f);
    ASSERT_NE(buggy, nullptr);
    buggy->SetDisabled(true);
    Drive(buggy, 30, 1.0f);
    EXPECT_EQ(buggy->GetPosition().z, kTouchHeight);
    EXPECT_EQ(buggy->GetEngineRPM(), 0.0f);
}

TEST_F(WheelModel, ConstantsAtTheirLimitsLeaveItFinite)
{
    const std::vector<std::vector<Change>> cases = {
        {{"ShockStrength", "3.4e38"}},
        {{"Torque", "3.4e38"}, {"MaxRPM", "3.4e38"}},
        {{"MassTotal", "0"}},
        {{"MassTotal", "3.4e38"}},
        {{"Radius", "0"}, {"MaxExtension", "0"}},
        {{"MaxExtension", "3.4e38"}, {"Radius", "3.4e38"}},
        {{"SuspensionDirection", "(0.00,0.00,0.00)"}, {"ChassisAttachPoint", "(3e38,3e38,3e38)"}},
        {{"Mass", "0"}, {"Friction", "3.4e38"}},
        {{"DampingCompression", "3.4e38"}, {"DampingExtension", "3.4e38"}},
        {{"MinRPM", "0"}, {"OptRPM", "0"}, {"MaxRPM", "0"}, {"TopSpeedKPH", "0"}},
        {{"NumElements", "0"}},
        {{"ReverseGearRatio", "0"}, {"MaxTurnRadians", "3.4e38"}},
    };
    for (const auto& changes : cases)
    {
        test::LogCapture log;
        CVehicleBody* buggy = BuggyOnFloor(0.0f, -5.0f, 0.0f, BuggyConstants(changes));
        ASSERT_NE(buggy, nullptr) << changes.front().m_member;
        Drive(buggy, 60, 1.0f, 1.0f);
        Drive(buggy, 60, -1.0f, -1.0f, true);
        EXPECT_TRUE(IsFiniteState(buggy)) << changes.front().m_member;
        EXPECT_TRUE(std::isfinite(buggy->GetEngineRPM())) << changes.front().m_member;
        for (uint32_t i = 0; i < buggy->GetWheelCount(); ++i)
        {
            const float skid = buggy->GetWheelSkid(i);
            EXPECT_TRUE(skid >= 0.0f && skid <= 1.0f) << changes.front().m_member;
        }
    }
}

TEST_F(WheelModel, ABodyWithoutWheelsFallsOntoTheFloor)
{
    // The buggy's chassis with no wheel records rests on its spheres; a bare sphere rests on itself.
    CVehicleBody* chassis = MakeBuggy(CXForm(C3DVector(0, -5, 3)), BuggyConstants({{"NumElements", "0"}}));
    ASSERT_NE(chassis, nullptr);
    ASSERT_EQ(chassis->GetWheelCount(), 0u);

    CVehicleBodyDesc desc;
    desc.m_rigid.m_kind = 2;
    desc.m_rigid.m_shape = new CSphereCollisionShape(C3DVector(), 0.5f);
    desc.m_rigid.m_initialTransform = CXForm(C3DVector(6, -5, 3));
    auto sphere = std::make_unique<CVehicleBody>(desc);

    struct Case
    {
        CVehicleBody* m_body;
        float m_restZ;
    };
    const Case cases[] = {{chassis, -0.1f}, {sphere.get(), 0.5f}};
    for (const Case& c : cases)
    {
        bool bFell = false;
        for (int step = 0; step < 3 * 60; ++step)
        {
            Drive(c.m_body, 1, 1.0f, 1.0f);
            bFell = bFell || c.m_body->GetLinearVelocity().z < -5.0f;
        }
        EXPECT_TRUE(bFell);
        EXPECT_NEAR(c.m_body->GetPosition().z, c.m_restZ, 0.01f);
        EXPECT_LT(c.m_body->GetLinearVelocity().Length(), 0.05f);
        EXPECT_FALSE(c.m_body->IsWheelInContact(0));
        EXPECT_EQ(c.m_body->GetWheelSkid(0), 0.0f);
    }
}

} // namespace
