// The creature body on the physics test level's ground: acceleration and its speed and slope
// ramps, timed power curves, input ramps, ground selection and its timing, rest, and the mended
// cases (no move states, the history cap, strong drag, the up direction at rest in the air, null
// constants).
#include "CreatureTestWorld.h"

#include "physics/CollisionBody.h"
#include "physics/CollisionShape.h"
#include "support/TempDir.h"

using namespace creature_test;

namespace
{

// Gives each test a creature of its own, spawned from constants text. Most tests step the whole
// world through Step and read the body. The steep contact and contact time tests instead build a
// CCreatureBody by hand, feed it one contact and call PostStep themselves, so that nothing but
// that contact can affect the result.
class CreatureBody : public CreatureWorld
{
protected:
    // Null when the spawn fails, which is why the tests assert on the result before using it. The
    // body belongs to the spawned creature, and the tests do not delete it.
    CCreatureBody* Walker(const std::string& text, const C3DVector& at, const C3DVector& heading = {1, 0, 0})
    {
        // The data set hands back the same record for a repeated name, so a counter in the file
        // name keeps two walkers of one test on separate constants.
        const std::string path = Constants("walker" + std::to_string(m_count++) + ".cconst", text);
        CCreature* creature = Spawn(path, at, heading);
        return creature ? creature->GetCreatureBody() : nullptr;
    }

    // Forward speed along the mesh's heading.
    static float Forward(CCreatureBody* body, const C3DVector& heading = {1, 0, 0})
    {
        // Signed, so backward motion reads negative. The heading has to be of unit length, and a
        // level one leaves the vertical speed out.
        return body->GetVelocity().Dot(heading);
    }

    int m_count = 0;
};

// Drag is zero so that speed follows the power ramp alone: 16 m/s2 up to 4 m/s, then falling
// linearly to nothing at 8 m/s. The expected speeds below are worked out from these three numbers.
const std::string kFlat = CreatureText({{"Power", {{"AccelForce", "16"}, {"MaxSpeedBegin", "4"}, {"MaxSpeedEnd", "8"}}},
                                        {"Friction",
                                         {{"ViscousDragAir", "0"},
                                          {"ViscousDragGroundFront", "0"},
                                          {"ViscousDragGroundSide", "0"}}}});

// Nothing is stepped here, so every value read is what the constructor left behind.
TEST_F(CreatureBody, ConstructionTakesTheInitialStateItsFrictionAndATagOfGroupNine)
{
    CCreatureBody* body = Walker(CreatureText({{"Power", {{"ContactAngleFactorBegin", "0.4"}}}}, "", 1),
                                 C3DVector(0, 0, 0.01f), C3DVector(0, 1, 0));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->m_kind, BODY_KIND_CREATURE);
    EXPECT_EQ(GetCollisionTagGroup(body->GetCollisionTag()), 9);
    // The static friction is derived from the angle at which power begins to fade: 0.5 x tan 0.4 =
    // 0.211. Changing ContactAngleFactorBegin therefore changes the grip as well.
    EXPECT_FLOAT_EQ(body->m_staticFriction, 0.5f * std::tan(0.4f));
    EXPECT_EQ(body->m_slidingFriction, 0.0f);
    EXPECT_EQ(body->m_restitution, 0.0f);
    EXPECT_EQ(body->m_gravityScalar, 2.0f);
    EXPECT_EQ(body->GetMoveState(), 0);
    EXPECT_FALSE(body->IsOnGround());
    // Contact time starts far above the default ContactValidTime of 0.3 s, so a new body does not
    // count as standing before its first real contact, even 1 cm above the floor.
    EXPECT_EQ(body->GetTimeSinceGroundContact(), 10.0f);
    // Heading +y is yaw -pi/2 in the convention of RotateZ, and the mesh shows it.
    EXPECT_NEAR(body->GetYaw(), -1.5707963f, 1e-5f);
    // The rows of the orientation are the mesh's axes in the world: row 0 points forward and row 2
    // up.
    const C3DVector forward = body->m_meshInstance->GetWorldXForm().m_orientation.m_rows[0];
    EXPECT_NEAR(forward.y, 1.0f, 1e-5f);
    EXPECT_NEAR(body->m_meshInstance->GetWorldXForm().m_position.z, 0.01f, 1e-5f);
}

TEST_F(CreatureBody, ForwardInputReachesMaxSpeedBeginThenFallsOffLinearlyNeverAboveTheEnd)
{
    CCreatureBody* body = Walker(kFlat, C3DVector(-27, 4, 0.01f));
    ASSERT_NE(body, nullptr);
    // The creature starts 1 cm above the floor, and these steps let it land before power is
    // measured.
    Step(20);
    ASSERT_TRUE(body->IsOnGround());
    body->SetMoveInput(C3DVector(1, 0, 0));
    // v / AccelForce = 4 / 16 = 0.25 s.
    Step(15);
    // One step adds 16 / 60 = 0.27 m/s, so the tolerance allows for being about one step early or
    // late.
    EXPECT_NEAR(Forward(body), 4.0f, 0.3f);
    float previous = Forward(body);
    int checked = 0;
    for (int i = 0; i < 300; ++i)
    {
        Step(1);
        const float v = Forward(body);
        EXPECT_LE(v, 8.0f + 1e-3f);
        // The window stays clear of 4, where the ramp begins, and of 8, where the gain per step
        // becomes too small to compare.
        if (previous > 4.5f && previous < 7.5f)
        {
            // Between the two speeds the acceleration is 16 (8 - v) / 4.
            const float expected = 16.0f * (8.0f - previous) / 4.0f * kStep;
            // At 6 m/s, for example, the acceleration is 16 x 2 / 4 = 8 m/s2, a gain of 0.133 m/s
            // in the step. The speed before the step decides the gain.
            EXPECT_NEAR(v - previous, expected, expected * 0.15f + 1e-3f);
            ++checked;
        }
        previous = v;
    }
    // Guards against a loop that passes without comparing anything. Going from 4.5 to 7.5 m/s
    // takes ln(7) / 4 = 0.49 s, about 29 steps.
    EXPECT_GT(checked, 10);
    EXPECT_GT(Forward(body), 7.9f);
}

TEST_F(CreatureBody, DisablingStopsItAndDropsItsInputSoItStandsWhenEnabledAgain)
{
    CCreatureBody* body = Walker(kFlat, C3DVector(-27, 4, 0.01f));
    ASSERT_NE(body, nullptr);
    Step(20);
    body->SetMoveInput(C3DVector(1, 0, 0));
    body->SetTurnInput(0.5f, 0.0f);
    Step(30);
    // Without real motion first, the zero checks below would prove nothing.
    ASSERT_GT(body->GetVelocity().Length(), 1.0f);
    body->SetDisabled(true);
    // The velocity and both inputs are cleared by the call itself, since no step runs in between.
    EXPECT_EQ(body->GetVelocity(), C3DVector());
    EXPECT_EQ(body->GetMoveInput(), C3DVector());
    EXPECT_EQ(body->GetTurnInput()[0], 0.0f);
    EXPECT_EQ(body->GetTurnInput()[1], 0.0f);
    body->SetDisabled(false);
    // The yaw is taken after enabling, so any leftover turn input or turn speed would show as a
    // change over the next 30 steps.
    const float yaw = body->GetYaw();
    Step(30);
    EXPECT_LT(body->GetVelocity().Length(), 0.05f);
    EXPECT_NEAR(body->GetYaw(), yaw, 1e-4f);
}

// The speed limits of 100 and 120 are out of reach, as two seconds at 20 m/s2 give at most 40 m/s.
// Only the curve can hold the creature back.
TEST_F(CreatureBody, ATimedPowerCurveAcceleratesWeaklyAtFirstAndFullyAfterItsDuration)
{
    CCreatureBody* body = Walker(CreatureText({{"Power", {{"AccelForce", "20"}, {"MaxSpeedBegin", "100"}, {"MaxSpeedEnd", "120"}}},
                                               {"Transition", {{"Duration", "2"}, {"PowerScalarCurve", "(0, 0, 1, 1)"}}}}),
                                 C3DVector(-27, 4, 0.01f));
    ASSERT_NE(body, nullptr);
    body->SetMoveInput(C3DVector(1, 0, 0));
    Step(18);
    // Constant full power would give 20 x 0.3 = 6 m/s after these 18 steps.
    EXPECT_LT(Forward(body), 0.2f);
    // Completes 120 steps, the 2 s of Duration, so the gain measured next lies wholly after the
    // curve.
    Step(120 - 18);
    const float at2 = Forward(body);
    Step(15);
    // Full power: 20 m/s2 over a quarter second, well below MaxSpeedBegin.
    EXPECT_NEAR(Forward(body) - at2, 5.0f, 0.5f);
}

TEST_F(CreatureBody, ARampRateOfTwoReachesTheFullInputAfterHalfASecond)
{
    CCreatureBody* body =
        Walker(CreatureText({{"Control", {{"MoveInputRampRate", "(2, 0, 0)"}, {"InputScalarForwardBack", "(0.8, 1)"}}}}),
               C3DVector(0, 0, 0.01f));
    ASSERT_NE(body, nullptr);
    body->SetMoveInput(C3DVector(1, 0, 0));
    Step(15);
    // 2 per second over 15 steps of 1/60 s gives 0.5. The forward scale of 0.8 does not slow the
    // ramp, it only sets where the ramp ends.
    EXPECT_NEAR(body->GetRampedInput().x, 0.5f, 0.02f);
    Step(15);
    // An unscaled ramp would read 1.0 by now. The first value of InputScalarForwardBack stops it
    // at 0.8, and the next 30 steps show that it holds there.
    EXPECT_NEAR(body->GetRampedInput().x, 0.8f, 1e-5f);
    Step(30);
    EXPECT_NEAR(body->GetRampedInput().x, 0.8f, 1e-5f);
    // Backward input ramps down to the negative scale.
    body->SetMoveInput(C3DVector(-1, 0, 0));
    // From 0.8 down to -1 is 1.8, which takes 0.9 s or 54 steps at this rate, so 60 are enough.
    Step(60);
    EXPECT_NEAR(body->GetRampedInput().x, -1.0f, 1e-5f);
}

TEST_F(CreatureBody, SlopesGivePowerUpToTheirBeginAndNoneBeyondTheirEndSoTheCreatureSlides)
{
    // The 10 degree ramp climbed at full power.
    const C3DVector start = OnRamp(0, 1.0f);
    CCreatureBody* climber = Walker(kFlat, start);
    ASSERT_NE(climber, nullptr);
    Step(10);
    climber->SetMoveInput(C3DVector(1, 0, 0));
    Step(45);
    const C3DVector p = climber->GetTransform().m_position;
    // At 16 m/s2 the creature needs 0.25 s and 0.5 m to reach 4 m/s, then covers at least 2 m in
    // the remaining half second. A loss of power on the slope would leave it short.
    EXPECT_GT(p.x, start.x + 2.0f);
    // The height has to follow the ramp, 0.176 m for each metre along x, so a creature that sank
    // into it or left it would fail.
    EXPECT_NEAR(p.z, (p.x - PHYSICS_LEVEL_RAMP_X) * std::tan(10.0f * 3.14159265f / 180.0f), 0.1f);
    EXPECT_NEAR(climber->GetContactAngle(), 10.0f * 3.14159265f / 180.0f, 0.02f);
    // Full power: the speed along the slope reaches the flat ground's MaxSpeedBegin.
    EXPECT_GT(climber->GetVelocity().Length(), 3.5f);

    // The 35 degree ramp beyond the end of power: pushing uphill, the creature slides down.
    const float x = -16.0f;
    // The height of the ramp's surface at x plus 5 cm, so the creature starts just above the slope
    // and not inside it.
    const float z = (x - PHYSICS_LEVEL_RAMP_X) * std::tan(35.0f * 3.14159265f / 180.0f) + 0.05f;
    // 35 degrees is 0.611 rad, past the end of power at 0.5. The static friction is 0.5 x tan 0.3
    // = 0.15, far below the slope's tan 35 = 0.70, so it cannot hold the creature either.
    CCreatureBody* slider =
        Walker(CreatureText({{"Power", {{"ContactAngleFactorBegin", "0.3"}, {"ContactAngleFactorEnd", "0.5"}}}}),
               C3DVector(x, -2.0f, z));
    ASSERT_NE(slider, nullptr);
    Step(5);
    slider->SetMoveInput(C3DVector(1, 0, 0));
    Step(60);
    EXPECT_LT(slider->GetTransform().m_position.x, x - 0.5f);
    EXPECT_LT(slider->GetVelocity().x, 0.0f);
}

// The contact is a vertical wall, whose normal is pi/2 = 1.571 rad from up. A
// MaxBlendTransitionAngle of 2 covers that turn and the wall is ground at once; with 0 only
// standing still for long enough lets it through.
TEST_F(CreatureBody, ASteepContactIsGroundOnlyAfterAQuarterSecondStillOrWhenItContinuesTheGround)
{
    struct Case
    {
        const char* m_name;
        const char* m_blendAngle;
        bool m_bMoving;
        int m_refusedSteps; // steps that must not take it
        bool m_bTakenAfter40;
    };
    // A quarter second is 15 steps. The standing case must refuse 16 and may take the wall
    // anywhere from step 17 to 40; the walking case must refuse all 40.
    const Case cases[] = {
        {"standing", "0", false, 16, true},
        {"walking", "0", true, 40, false},
        {"smooth", "2", true, 0, true},
    };
    CMultiParamDef* def = GetCreatureConstantsDef();
    for (const Case& c : cases)
    {
        void* record = def->NewInstance();
        def->ReadText(record, RecordBody(CreatureText({{"Contact", {{"MaxBlendTransitionAngle", c.m_blendAngle}}}})).c_str());
        CCreatureBodyDesc desc;
        desc.m_constants = record;
        desc.m_initialTransform = CXForm(C3DVector(40, 40, 40));
        desc.m_shape = CSimulation::CreateSphereShape(C3DVector(), 0.4f);
        {
            // The inner scope ends the body before its record is deleted, so it cannot outlive the
            // constants it was built from.
            CCreatureBody body(desc);
            CIntersectionResult wall;
            wall.m_normal = C3DVector(-1, 0, 0);
            // The sphere has a radius of 0.4 around x = 40, so this point is on its surface, with
            // the normal facing back at the body.
            wall.m_point = C3DVector(40.4f, 40, 40);
            // Added once: PostStep leaves the contact in place, so each of the 40 steps sees the
            // same wall.
            body.AddContact(m_ground->GetCollisionBody(), wall);
            for (int i = 1; i <= 40; ++i)
            {
                // Slides the shape along the wall by 5 cm a step, which is 3 m/s, while the
                // contact stays as it is. This is what keeps the body from counting as still.
                if (c.m_bMoving)
                    body.PlaceShape(CXForm(C3DVector(40, 40 + 0.05f * float(i), 40)));
                body.PostStep(kStep, C3DVector());
                if (i <= c.m_refusedSteps)
                {
                    EXPECT_FALSE(body.IsOnGround()) << c.m_name << " step " << i;
                }
            }
            EXPECT_EQ(body.IsOnGround(), c.m_bTakenAfter40) << c.m_name;
        }
        def->DeleteInstance(&record);
    }
}

TEST_F(CreatureBody, GroundStaysValidForContactValidTimeAfterTheLastContact)
{
    CMultiParamDef* def = GetCreatureConstantsDef();
    // No text is read into the record, so the default ContactValidTime of 0.3 s applies, which is
    // 18 steps.
    void* record = def->NewInstance();
    CCreatureBodyDesc desc;
    desc.m_constants = record;
    desc.m_initialTransform = CXForm(C3DVector(40, 40, 40));
    desc.m_shape = CSimulation::CreateSphereShape(C3DVector(), 0.4f);
    {
        CCreatureBody body(desc);
        CIntersectionResult floor;
        floor.m_normal = C3DVector(0, 0, 1);
        floor.m_point = C3DVector(40, 40, 39.6f);
        body.AddContact(m_ground->GetCollisionBody(), floor);
        body.PostStep(kStep, C3DVector());
        ASSERT_TRUE(body.IsOnGround());
        // Over the ledge: no contacts any more.
        body.m_contacts.clear();
        // 17 steps are 0.283 s, still within the limit, and three more make 0.333 s. The steps
        // right at 0.3 s are left unchecked, where rounding would decide.
        for (int i = 1; i <= 17; ++i)
            body.PostStep(kStep, C3DVector());
        EXPECT_TRUE(body.IsOnGround());
        for (int i = 0; i < 3; ++i)
            body.PostStep(kStep, C3DVector());
        EXPECT_FALSE(body.IsOnGround());
        // Losing the ground also resets the time spent on it, so the next landing counts from
        // zero.
        EXPECT_EQ(body.GetTimeOnGround(), 0.0f);
    }
    def->DeleteInstance(&record);
}

TEST_F(CreatureBody, AtRestWithoutInputTheStepDoesNoMovementWork)
{
    CCreatureBody* body = Walker(kFlat, C3DVector(0, 0, 0.01f));
    ASSERT_NE(body, nullptr);
    // Waits up to 10 s for the body to fall asleep. The assertion after the loop tells sleep from
    // a timeout.
    for (int i = 0; i < 600 && body->IsActive(); ++i)
        Step(1);
    ASSERT_FALSE(body->IsActive());
    Step(1);
    const float timeInState = body->GetTimeInState();
    const C3DVector position = body->GetTransform().m_position;
    Step(30);
    // Compared exactly: a sleeping body does not even advance its time in the state, so any work
    // at all would show here.
    EXPECT_EQ(body->GetTimeInState(), timeInState);
    EXPECT_EQ(body->GetTransform().m_position, position);
    // Input wakes it.
    body->SetMoveInput(C3DVector(1, 0, 0));
    Step(10);
    EXPECT_GT(body->GetTimeInState(), timeInState);
    // Ten steps at 16 m/s2 give up to 2.7 m/s, which leaves room for the wake-up and for taking up
    // the ground again.
    EXPECT_GT(Forward(body), 1.0f);
}

TEST_F(CreatureBody, AFileWithoutMoveStatesMovesByOneStateOfDefaults)
{
    CCreatureBody* body = Walker("CreatureConstants = {\r\nMoveStates = {\r\nNumElements = 0\r\n}\r\n}\r\n",
                                 C3DVector(0, 0, 0.01f));
    ASSERT_NE(body, nullptr);
    // The count stays 0 while the body still gets usable state constants, so the count must not be
    // taken as proof that a state can be read from the record.
    EXPECT_EQ(body->GetConstants().m_moveStateCount, 0u);
    EXPECT_EQ(body->GetMoveStateConstants().m_accelForce, 40.0f);
    Step(10);
    body->SetMoveInput(C3DVector(1, 0, 0));
    Step(15);
    EXPECT_GT(Forward(body), 5.0f);
}

TEST_F(CreatureBody, TheNormalHistoryIsCappedAt256Samples)
{
    // The capture has to exist before the creature, because the message about the buffer may come
    // as early as its construction.
    test::LogCapture log;
    CCreatureBody* body =
        Walker(CreatureText({{"Contact", {{"ContactOrientType", "\"Pitch Contact\""}, {"OrientationBlendBuffer", "1e30"}}}}),
               C3DVector(0, 0, 0.01f));
    ASSERT_NE(body, nullptr);
    body->SetMoveInput(C3DVector(1, 0, 0));
    Step(20);
    // Only 20 steps have run, yet the history already holds the full cap, so it does not grow by
    // one sample a step. The buffer of 1e30 s asks for far more samples than could be stored.
    EXPECT_EQ(body->GetNormalHistorySize(), CREATURE_MAX_NORMAL_SAMPLES);
    EXPECT_TRUE(log.Contains("OrientationBlendBuffer"));
    // A buffer of 0.1 s at 60 steps a second keeps 6 samples.
    CCreatureBody* small =
        Walker(CreatureText({{"Contact", {{"ContactOrientType", "\"Pitch Contact\""}, {"OrientationBlendBuffer", "0.1"}}}}),
               C3DVector(4, 0, 0.01f));
    small->SetMoveInput(C3DVector(1, 0, 0));
    Step(20);
    EXPECT_EQ(small->GetNormalHistorySize(), 6u);
    const C3DVector up = small->m_meshInstance->GetWorldXForm().m_orientation.m_rows[2];
    EXPECT_NEAR(up.z, 1.0f, 1e-3f);
}

// The drag per step is 1000 / 60 = 16.7. Applied as v x (1 - 16.7) it would turn 5 m/s into -78
// m/s, and the speed would grow with each step. Limiting the loss to the whole velocity gives
// exactly zero.
TEST_F(CreatureBody, DragAboveOnePerStepStopsTheVelocityInsteadOfReversingIt)
{
    CCreatureBody* body = Walker(CreatureText({{"Friction", {{"ViscousDragAir", "1000"}}}}), C3DVector(0, 0, 20));
    ASSERT_NE(body, nullptr);
    body->SetVelocity(C3DVector(5, 0, 0));
    Step(1);
    EXPECT_EQ(body->GetVelocity().x, 0.0f);
    EXPECT_TRUE(std::isfinite(body->GetVelocity().z));
    EXPECT_LE(std::fabs(body->GetVelocity().z), 1.0f);
}

TEST_F(CreatureBody, OnASpinningPlatformItTurnsWithTheGroundWithoutTurnInput)
{
    // A placed body with a square top at 0.5 m, spinning about the creature's own vertical axis, so
    // the ground under its feet turns but does not carry it away; the turn speed follows the spin
    // within one step (RotationalAcceleration 100).
    const C3DVector centre(10.0f, 15.0f, 0.5f);
    // Two triangles sharing the diagonal from corner 0 to corner 2 form the 6 m square, both with
    // their normals up.
    auto* top = new CContainerShape();
    const C3DVector corners[4] = {centre + C3DVector(-3, -3, 0), centre + C3DVector(3, -3, 0),
                                  centre + C3DVector(3, 3, 0), centre + C3DVector(-3, 3, 0)};
    auto* first = new CPolygonCollsionShape();
    first->Set(corners[0], corners[1], corners[2], C3DVector(0, 0, 1), nullptr, 0, 0);
    auto* second = new CPolygonCollsionShape();
    second->Set(corners[0], corners[2], corners[3], C3DVector(0, 0, 1), nullptr, 0, 1);
    top->AddChildren({first, second});
    CRigidBodyDesc desc;
    desc.m_kind = 2;
    desc.m_initialTransform = CXForm(centre);
    desc.m_shape = top;
    CCollisionObject platform;
    platform.SetCollisionBody(new CRigidBody(desc));
    auto* spinning = static_cast<CRigidBody*>(platform.GetCollisionBody());
    // Confirms that kind 2 in the description yields a placed body, which the rest of the test
    // relies on.
    ASSERT_EQ(spinning->m_kind, BODY_KIND_PLACED);

    CCreatureBody* body = Walker(kFlat, centre + C3DVector(0, 0, 0.01f));
    ASSERT_NE(body, nullptr);
    Step(20);
    ASSERT_TRUE(body->IsOnGround());
    // Counter-clockwise seen from above is a falling yaw (RotateZ's convention).
    for (const float spin : {1.0f, -0.5f, 0.0f})
    {
        SCOPED_TRACE(spin);
        spinning->SetAngularVelocity(C3DVector(0, 0, spin));
        // A kinetic ground wakes what stands on it; this placed one is spun by hand.
        body->WakeFor(2.0f);
        const float yaw = body->GetYaw();
        Step(60);
        EXPECT_TRUE(body->IsOnGround());
        // 60 steps are one second, so the yaw changes by the spin itself with its sign turned: a
        // spin of 1 gives -1 rad.
        EXPECT_NEAR(body->GetYaw() - yaw, -spin, 0.05f);
    }
}

TEST_F(CreatureBody, InTheAirAtRestTheMeshKeepsItsUpAxis)
{
    // These three modes are tried in the air, where there is no contact normal to orient by. The
    // heading is +y, so row 0 has to keep y = 1 while row 2 stays upright.
    for (const char* orient : {"\"Pitch Contact\"", "\"Roll Contact\"", "\"Force Vertical\""})
    {
        CCreatureBody* body =
            Walker(CreatureText({{"Contact", {{"ContactOrientType", orient}}}}), C3DVector(0, 0, 20), C3DVector(0, 1, 0));
        ASSERT_NE(body, nullptr);
        Step(10);
        const COrientation& orientation = body->m_meshInstance->GetWorldXForm().m_orientation;
        EXPECT_NEAR(orientation.m_rows[2].z, 1.0f, 1e-4f) << orient;
        EXPECT_NEAR(orientation.m_rows[0].y, 1.0f, 1e-4f) << orient;
    }
}

TEST_F(CreatureBody, ConstantsThatCanBeNeitherWrittenNorReadGiveNoBody)
{
    test::LogCapture log;
    // On Linux /proc accepts no new folders, so the file can neither be found nor created there.
    auto mesh = BuildPhysicsWalkerMesh("/proc/no_such_folder/walker.cconst");
    CMeshInstance* instance = new CMeshInstance();
    instance->Init(mesh.get(), nullptr, nullptr);
    EXPECT_EQ(CSimulation::CreateBodyFromMesh(instance, nullptr, &m_dataSet), nullptr);
    EXPECT_TRUE(log.Contains("No creature constants"));
    // No body or creature took the instance, so the test deletes it, and does so before the mesh
    // it was initialised with goes out of scope.
    delete instance;
}

TEST_F(CreatureBody, AMissingFileIsCreatedAsOneZeroByteBesideTheMeshAndReadsAsTheDefaults)
{
    const std::string path = m_folder / "created.cconst";
    // Calls Spawn directly, because Walker would write the file first.
    CCreature* creature = Spawn(path, C3DVector(0, 0, 0.01f));
    ASSERT_NE(creature, nullptr);
    ASSERT_NE(creature->GetCreatureBody(), nullptr);
    // The length is given explicitly: a plain "\0" literal would convert to an empty string and
    // not to one zero byte.
    EXPECT_EQ(m_folder.ReadFile("created.cconst"), std::string(1, '\0'));
    EXPECT_EQ(creature->GetCreatureBody()->GetConstants().m_gravityScalar, 2.0f);
}

} // namespace
