// The vehicle object: class 2 and its spawn step, the driving controls, the steering limit, the
// trigger values, steering toward a point, the corrective actions shared by all vehicles, the skid
// strips it feeds and the engine sound's "RPM".
#include "VehicleTestWorld.h"

#include "core/DebugSwitches.h"
#include "image/Material.h"
#include "level/AIManager.h"
#include "media/SoundTriggers.h"
#include "media/TriggeredSound.h"
#include "mesh/AttachObjects.h"
#include "physics/SkidMarks.h"
#include "platform/win32/Keyboard.h"
#include "render/SceneDrawContext.h"
#include "support/RecordingSoundMan.h"

#include <cmath>
#include <filesystem>

using namespace vehicle_test;

namespace
{

// Records the parameters handed to voices.
class ParameterSoundMan : public test::RecordingSoundMan
{
public:
    struct Parameter
    {
        int32_t handle;
        std::string name;
        float value;
    };
    void SetSoundParameter(int32_t handle, const CSoundParameter* parameter, int32_t) override
    {
        parameters.push_back({handle, parameter && parameter->m_name ? parameter->m_name : "", parameter->m_value});
    }
    std::vector<Parameter> parameters;
};

// An action that counts its debug views and never ends.
class DebugAction : public CAIActionScript
{
public:
    explicit DebugAction(int* views) : m_views(views) {}
    bool Update(float) override { return false; }
    void DrawDebug(CSceneDrawContext*) override { ++*m_views; }
    const char* GetDisplayName() const override { return "Debug"; }

private:
    int* m_views;
};

// An effect point of the mesh carrying a "sound" record of the cue and trigger.
void AddSound(CShadedMesh& mesh, const char* cue, int32_t trigger)
{
    auto record = CreateAttachSourceData("sound");
    ASSERT_NE(record, nullptr);
    const std::string text = std::string("filename = ") + cue + "\r\nlocalTriggerID = " + std::to_string(trigger) + "\r\n";
    record->ParseText(text.c_str(), nullptr, CXForm());
    auto effect = std::make_unique<CEffectAttachPoint>();
    effect->AddEntry(std::move(record));
    mesh.AddAttachPoint(std::move(effect), false, -1);
}

int32_t TriggerOf(const CTriggeredSound* sound)
{
    return sound && sound->GetSourceData() ? sound->GetSourceData()->m_trigger.m_localTriggerId : -1;
}

// The cue a triggered sound would start first.
std::string CueOf(const CTriggeredSound* sound)
{
    return sound && sound->GetSourceData() && sound->GetSourceData()->GetFileCount() > 0
               ? sound->GetSourceData()->m_files[0].m_name
               : "";
}

class Vehicles : public VehicleWorld
{
protected:
    void SetUp() override
    {
        VehicleWorld::SetUp();
        RegisterTriggeredSounds();
    }
    void TearDown() override
    {
        VehicleWorld::TearDown();
        RegisterAttachSourceDataType("sound", nullptr);
    }
};

} // namespace

TEST_F(Vehicles, ClassTwoMakesAVehicleThatItsSpawnStepPlaces)
{
    CVehicle* vehicle = Spawn(BuggyConstants("buggy.vconst"), C3DVector(0, 0, 0.1f));
    ASSERT_NE(vehicle, nullptr);
    EXPECT_STREQ(vehicle->GetName(), "<Vehicle>");
    EXPECT_EQ(vehicle->QueryType(OBJECT_TYPE_VEHICLE), vehicle);
    EXPECT_EQ(vehicle->QueryType(OBJECT_TYPE_BODY), static_cast<CBody*>(vehicle));
    EXPECT_EQ(vehicle->QueryType(OBJECT_TYPE_ATTACH_CARRIER), static_cast<CAttachObjectCarrier*>(vehicle));
    EXPECT_EQ(vehicle->QueryType(OBJECT_TYPE_AI_GAME_OBJECT), static_cast<CAIGameObject*>(vehicle));
    EXPECT_EQ(vehicle->QueryType(8), nullptr);
    CVehicleBody* body = vehicle->GetVehicleBody();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetWheelCount(), 4u);
    // The control interface steers the collision body.
    EXPECT_EQ(vehicle->GetBody(), vehicle->GetCollisionBody());
    EXPECT_EQ(vehicle->GetSkidStripCount(), 4u);
    EXPECT_EQ(vehicle->GetSkidTimer(), 0.0f);
    EXPECT_EQ(vehicle->GetSkidIntensity(), 0.0f);
    EXPECT_EQ(vehicle->GetPreviousSteeringAngle(), 0.0f);

    // A spawn without a mesh fails; a plain body is no vehicle.
    CSpawnRecord record;
    record.m_kind = OBJECT_CLASS_VEHICLE;
    CGameObject* other = GetLevelSeams().bodies.Create(OBJECT_CLASS_VEHICLE);
    m_objects.push_back(other);
    EXPECT_FALSE(GetWorldSeams().level.InitSpawnedObject(other, nullptr, record));
    CBody plain;
    EXPECT_FALSE(GetWorldSeams().level.InitSpawnedObject(&plain, reinterpret_cast<CAsset*>(m_meshes[0].get()), record));
    // An object that never got a mesh ticks and answers as a vehicle without a body.
    CVehicle* empty = AsVehicle(other);
    ASSERT_NE(empty, nullptr);
    Drive(empty);
    Script({{0.0f, VEHICLE_ACTION_FORWARD, 1.0f}});
    Step(3);
    EXPECT_EQ(empty->GetVehicleBody(), nullptr);
    EXPECT_EQ(empty->GetTriggerValue(VEHICLE_TRIGGER_ACCELERATING), 0.0f);
    EXPECT_EQ(empty->GetTurnLimit(), 1.0f);
    empty->SteerTo(C3DVector(10, 0, 0), C3DVector(), 0.0f, 1.0f);
}

TEST_F(Vehicles, AMeshWithoutAVehicleBodyStillDrivesNothingAndHasNoStrips)
{
    m_meshes.push_back(BuildPhysicsCrateMesh());
    CVehicle* vehicle = SpawnMesh(m_meshes.back().get(), C3DVector(0, 0, 2));
    ASSERT_NE(vehicle, nullptr);
    EXPECT_EQ(vehicle->GetVehicleBody(), nullptr);
    EXPECT_EQ(vehicle->GetSkidStripCount(), 0u);
    Drive(vehicle);
    Step(5);
}

TEST_F(Vehicles, AVehicleWithoutWheelsGetsNoSkidStrips)
{
    // A record without wheels (the buggy's wheel nodes are not looked at once the file exists).
    CVehicle* vehicle = Spawn(Constants("nowheels.vconst", "VehicleConstants = {\r\n}\r\n"), C3DVector(0, 0, 0.1f));
    ASSERT_NE(vehicle, nullptr);
    ASSERT_NE(vehicle->GetVehicleBody(), nullptr);
    EXPECT_EQ(vehicle->GetVehicleBody()->GetWheelCount(), 0u);
    EXPECT_EQ(vehicle->GetSkidStripCount(), 0u);
    EXPECT_EQ(vehicle->GetSkidStrip(0), nullptr);
    Drive(vehicle);
    Step(10);
    EXPECT_EQ(vehicle->GetSkidIntensity(), 0.0f);
}

TEST_F(Vehicles, HoldingTheThrottleRampsItAndReleasingDropsItAtOnce)
{
    // A ramp rate of 2 takes half a second to full throttle.
    CVehicle* vehicle = Spawn(BuggyConstants("ramp.vconst", {{"KeyboardThrottleRampRate", "2"}}), C3DVector(0, 0, 0.1f));
    CVehicleBody* body = vehicle->GetVehicleBody();
    Drive(vehicle);
    Script({{0.0f, VEHICLE_ACTION_FORWARD, 1.0f}, {1.0f, VEHICLE_ACTION_FORWARD, 0.0f}});
    Step(15);
    EXPECT_NEAR(body->GetDriveValue(0), 0.5f, 1e-4f);
    EXPECT_EQ(vehicle->GetTriggerValue(VEHICLE_TRIGGER_ACCELERATING), 1.0f);
    Step(15);
    EXPECT_NEAR(body->GetDriveValue(0), 1.0f, 1e-4f);
    Step(10);
    EXPECT_EQ(body->GetDriveValue(0), 1.0f);
    // Released at 1 s: 0 at once.
    Step(21);
    EXPECT_EQ(body->GetDriveValue(0), 0.0f);

    // Back is not a full forward press: -1 at once, no ramp.
    Script({{0.0f, VEHICLE_ACTION_BACK, 1.0f}});
    Step(1);
    EXPECT_EQ(body->GetDriveValue(0), -1.0f);
    EXPECT_EQ(vehicle->GetTriggerValue(VEHICLE_TRIGGER_REVERSING), 1.0f);

    // A half input scale makes a full press 0.5: used as it is.
    vehicle->m_controlScale = 0.5f;
    Script({{0.0f, VEHICLE_ACTION_FORWARD, 1.0f}, {0.0f, VEHICLE_ACTION_LEFT, 1.0f}});
    Step(1);
    EXPECT_EQ(body->GetDriveValue(0), 0.5f);
    // A half steering request leaves the wheels where they are.
    EXPECT_EQ(body->GetDriveValue(1), 0.0f);
    // No input scale: no throttle.
    vehicle->m_controlScale = 0.0f;
    Step(1);
    EXPECT_EQ(body->GetDriveValue(0), 0.0f);

    // Nobody drives: the values stay as they were.
    vehicle->m_controlScale = 1.0f;
    body->SetDriveValues(0.25f, 0.0f);
    Drive(vehicle, false);
    Step(5);
    EXPECT_EQ(body->GetDriveValue(0), 0.25f);
}

TEST_F(Vehicles, SteeringKeysTurnAtTheTurnRateUpToTheLimitAndRecoverAtTheRecoveryRate)
{
    // Limit 0.5 at every speed, 1 per second turning (2 x 0.5) and 2 per second recovering (4 x 0.5).
    CVehicle* vehicle = Spawn(BuggyConstants("steer.vconst", {{"TurnLimiterCurve", "(0.5,0.5,0.5,0.5)"},
                                                              {"KeyboardTurnRate", "2"},
                                                              {"KeyboardTurnRecoveryRate", "4"}}),
                              C3DVector(0, 0, 0.1f));
    CVehicleBody* body = vehicle->GetVehicleBody();
    Drive(vehicle);
    Script({{0.0f, VEHICLE_ACTION_LEFT, 1.0f}, {1.0f, VEHICLE_ACTION_LEFT, 0.0f}, {1.99f, VEHICLE_ACTION_RIGHT, 1.0f}});
    Step(15);
    EXPECT_NEAR(body->GetDriveValue(1), 0.25f, 1e-4f);
    Step(30 + 14);
    EXPECT_FLOAT_EQ(body->GetDriveValue(1), 0.5f);
    // Released at 1 s (the 60th tick): back to 0 in a quarter second, not beyond.
    Step(7);
    EXPECT_NEAR(body->GetDriveValue(1), 0.5f - 2.0f * 7.0f / 60.0f, 1e-4f);
    Step(15);
    EXPECT_EQ(body->GetDriveValue(1), 0.0f);
    Step(38);
    EXPECT_EQ(body->GetDriveValue(1), 0.0f);
    // Right from the 120th tick on: negative, down to -0.5.
    Step(15);
    EXPECT_NEAR(body->GetDriveValue(1), -0.25f, 1e-4f);
    Step(30);
    EXPECT_FLOAT_EQ(body->GetDriveValue(1), -0.5f);

    // A value beyond the limit is first clamped to it, then recovers from there.
    Script({});
    body->SetDriveValues(0.0f, 0.9f);
    Step(1);
    EXPECT_NEAR(body->GetDriveValue(1), 0.5f - 2.0f / 60.0f, 1e-5f);
}

TEST_F(Vehicles, TheTurnLimitFollowsTheCurveFromRestToTopSpeed)
{
    // Top speed 72 km/h is 20 m/s.
    CVehicle* vehicle = Spawn(BuggyConstants("limit.vconst", {{"TurnLimiterCurve", "(1.0,0.8,0.4,0.2)"},
                                                              {"TopSpeedKPH", "72"}}),
                              C3DVector(0, 0, 0.1f));
    CVehicleBody* body = vehicle->GetVehicleBody();
    struct Case
    {
        C3DVector velocity;
        float limit;
    };
    const float curve[4] = {1.0f, 0.8f, 0.4f, 0.2f};
    const Case cases[] = {{C3DVector(), 1.0f},
                          {C3DVector(20, 0, 0), 0.2f},
                          {C3DVector(0, -40, 0), 0.2f},
                          {C3DVector(10, 0, 0), 0.125f + 0.375f * 0.8f + 0.375f * 0.4f + 0.125f * 0.2f}};
    for (const Case& c : cases)
    {
        body->SetLinearVelocity(c.velocity);
        // The speed is the approximate length of the velocity.
        const float s = std::min(c.velocity.ApproxLength() * 3.6f / 72.0f, 1.0f);
        EXPECT_NEAR(vehicle->GetTurnLimit(), VehicleTurnLimiterCurve(curve, s), 1e-6f);
        EXPECT_NEAR(vehicle->GetTurnLimit(), c.limit, 0.02f) << c.velocity.x << " " << c.velocity.y;
    }

    // A top speed of 0: the first value at rest, the last when moving.
    CVehicle* stuck = Spawn(BuggyConstants("stuck.vconst", {{"TurnLimiterCurve", "(1.0,0.8,0.4,0.2)"},
                                                            {"TopSpeedKPH", "0"}}),
                            C3DVector(10, 0, 0.1f));
    EXPECT_EQ(stuck->GetTurnLimit(), 1.0f);
    stuck->GetVehicleBody()->SetLinearVelocity(C3DVector(1, 0, 0));
    EXPECT_FLOAT_EQ(stuck->GetTurnLimit(), 0.2f);
}

TEST_F(Vehicles, TriggerValuesFollowThrottleHandbrakeAndSkid)
{
    CVehicle* vehicle = Spawn(BuggyConstants("triggers.vconst"), C3DVector(0, 0, 0.1f));
    CVehicleBody* body = vehicle->GetVehicleBody();
    struct Case
    {
        float throttle;
        bool bHandbrake;
        float values[7]; // ids 41, 42, 43, 44, 48, 0, 7
    };
    const Case cases[] = {
        {0.0f, false, {1, 0, 0, 0, 0, 1, 0}},
        {0.5f, false, {1, 1, 0, 0, 0, 1, 0}},
        {0.5f, true, {1, 1, 0, 1, 0, 1, 0}},
        // Reversing reads as braking even without the handbrake.
        {-0.3f, false, {1, 0, 1, 1, 0, 1, 0}},
        {0.0f, true, {1, 0, 0, 1, 0, 1, 0}},
    };
    const int32_t ids[7] = {41, 42, 43, 44, 48, 0, 7};
    for (const Case& c : cases)
    {
        body->SetDriveValues(c.throttle, 0.3f);
        body->SetDriveFlag(c.bHandbrake);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(vehicle->GetTriggerValue(ids[i]), c.values[i]) << c.throttle << " " << c.bHandbrake << " id "
                                                                    << ids[i];
    }
}

TEST_F(Vehicles, SteeringTowardAPoint)
{
    CVehicle* vehicle = Spawn(BuggyConstants("ai.vconst"), C3DVector(0, 0, 0.1f));
    CVehicleBody* body = vehicle->GetVehicleBody();
    const float maximum = 1.2f;
    struct Case
    {
        const char* name;
        C3DVector target;
        C3DVector velocity;
        float throttle;
        float steering;
        bool bHandbrake;
    };
    const Case cases[] = {
        {"straight ahead", C3DVector(20, 0, 0.1f), C3DVector(), 0.8f, 0.0f, false},
        {"arrived", C3DVector(1.5f, 0.5f, 0.1f), C3DVector(), 0.0f, 0.0f, true},
        // Beyond the lock at rest: back up with the wheels turned the other way.
        {"to the left at rest", C3DVector(0, 20, 0.1f), C3DVector(), -0.8f, -1.0f, false},
        {"to the right at rest", C3DVector(0, -20, 0.1f), C3DVector(), -0.8f, 1.0f, false},
        // Moving forward: full lock into the turn with the handbrake.
        {"to the left moving", C3DVector(0, 20, 0.1f), C3DVector(5, 0, 0), 0.8f, 1.0f, true},
        // Behind: reverse with full lock, whichever side.
        {"behind left", C3DVector(-20, 1, 0.1f), C3DVector(), -0.8f, 1.0f, false},
        {"behind right", C3DVector(-20, -1, 0.1f), C3DVector(), -0.8f, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        body->SetLinearVelocity(c.velocity);
        body->SetDriveFlag(!c.bHandbrake);
        vehicle->SteerTo(c.target, C3DVector(), 0.0f, 0.8f);
        EXPECT_FLOAT_EQ(body->GetDriveValue(0), c.throttle) << c.name;
        EXPECT_NEAR(body->GetDriveValue(1), c.steering, 1e-6f) << c.name;
        EXPECT_EQ(body->GetDriveFlag(), c.bHandbrake) << c.name;
    }

    // A small angle at rest steers toward the target by the angle over the lock; the input scale
    // scales throttle and steering.
    body->SetLinearVelocity(C3DVector());
    vehicle->m_controlScale = 0.5f;
    const C3DVector target(20, 20 * std::tan(0.3f), 0.1f);
    vehicle->SteerTo(target, C3DVector(), 0.0f, 1.0f);
    EXPECT_NEAR(vehicle->GetPreviousSteeringAngle(), 0.3f, 1e-5f);
    EXPECT_FLOAT_EQ(body->GetDriveValue(0), 0.5f);
    EXPECT_NEAR(body->GetDriveValue(1), 0.3f / maximum * 0.5f, 1e-5f);
    // Moving at 10 m/s with the angle unchanged: the gain grows by the speed; the angle rate is 0.
    // Axis-aligned velocities have exact approximate lengths.
    body->SetLinearVelocity(C3DVector(10, 0, 0));
    vehicle->SteerTo(target, C3DVector(), 0.0f, 1.0f);
    EXPECT_NEAR(body->GetDriveValue(1), (10 * 0.025f * 0.8f + 1) * 0.3f / maximum * 0.5f, 1e-5f);
    // The angle rate adds in by the world's tick rate: the angle from 0.3 to 0.35 in one tick.
    const C3DVector turned(20, 20 * std::tan(0.35f), 0.1f);
    vehicle->SteerTo(turned, C3DVector(), 0.0f, 1.0f);
    const float steer = (10 * 0.025f * 0.8f + 1) * 0.35f + 10 * 0.025f * 0.3f * 0.05f * 60.0f;
    EXPECT_NEAR(body->GetDriveValue(1), steer / maximum * 0.5f, 1e-4f);
}

TEST_F(Vehicles, SteeringWithNoLockKeepsTheWheelsStraightInsteadOfNaN)
{
    CVehicle* vehicle = Spawn(BuggyConstants("nolock.vconst", {{"MaxTurnRadians", "0"}}), C3DVector(0, 0, 0.1f));
    CVehicleBody* body = vehicle->GetVehicleBody();
    for (const C3DVector& target : {C3DVector(20, 5, 0.1f), C3DVector(-20, 1, 0.1f), C3DVector(1, 0, 0.1f)})
    {
        body->SetDriveValues(0.0f, 0.7f);
        vehicle->SteerTo(target, C3DVector(), 0.0f, 1.0f);
        EXPECT_EQ(body->GetDriveValue(1), 0.0f) << target.x << " " << target.y;
    }
}

TEST_F(Vehicles, TheFlipStartsOnlyBelowTheSquareRootOfPointTwoAndLastsUntilUprightAndStill)
{
    CVehicle* vehicle = Spawn(BuggyConstants("flip.vconst"), C3DVector(0, 0, kUpsideDownHeight), true);
    CVehicleBody* body = vehicle->GetVehicleBody();
    Drive(vehicle);
    // The first driven tick makes the shared actions; they act from the next one on.
    EXPECT_EQ(CVehicle::GetFlipOverCorrection(), nullptr);
    Step(1);
    CVehicleFlipOverOnCommandAction* flip = CVehicle::GetFlipOverCorrection();
    ASSERT_NE(flip, nullptr);
    ASSERT_NE(CVehicle::GetAirbornCorrection(), nullptr);
    EXPECT_EQ(flip->GetBody(), body);
    EXPECT_EQ(flip->GetBodyCount(), 1);
    EXPECT_EQ(flip->GetCorrectionTime(), 0.5f);
    EXPECT_EQ(CVehicle::GetAirbornCorrection()->GetCorrectionTime(), 0.1f);
    EXPECT_EQ(flip->GetTargetUp().z, 1.0f);

    const CXForm upsideDown = body->GetTransform();
    const CXForm upright(body->GetTransform().m_position);
    Script({{0.0f, VEHICLE_ACTION_FLIP, 1.0f}});
    m_device->Sample(kStep);
    struct Case
    {
        const char* name;
        C3DVector velocity;
        bool bFlipping;
    };
    // sqrt(0.2) = 0.4472.
    const Case starts[] = {{"too fast", C3DVector(0.3f, 0.35f, 0), false},
                           {"just too fast", C3DVector(0, 0, 0.448f), false},
                           {"just slow enough", C3DVector(0.447f, 0, 0), true}};
    for (const Case& c : starts)
    {
        body->SetTransform(upsideDown);
        body->SetLinearVelocity(c.velocity);
        EXPECT_EQ(flip->ShouldApply(), c.bFlipping) << c.name;
    }
    // Flipping: the control no longer matters; upside down, or upright but turning, goes on.
    Script({});
    body->SetLinearVelocity(C3DVector(3, 0, 0));
    EXPECT_TRUE(flip->ShouldApply());
    body->SetTransform(upright);
    body->SetAngularVelocity(C3DVector(0.2f, 0, 0));
    EXPECT_TRUE(flip->ShouldApply());
    body->SetAngularVelocity(C3DVector(0.05f, 0, 0));
    EXPECT_FALSE(flip->ShouldApply());
    EXPECT_FALSE(flip->IsFlipping());
    // Nearly upright (the up axis 30 degrees over, dot 0.866) is not upright enough.
    Script({{0.0f, VEHICLE_ACTION_FLIP, 1.0f}});
    m_device->Sample(kStep);
    body->SetLinearVelocity(C3DVector());
    EXPECT_TRUE(flip->ShouldApply());
    CXForm tilted(upright.m_position);
    tilted.m_orientation = COrientation(C3DVector(1, 0, 0), C3DVector(0, 0.866025f, 0.5f), C3DVector(0, -0.5f, 0.866025f));
    body->SetTransform(tilted);
    body->SetAngularVelocity(C3DVector());
    EXPECT_TRUE(flip->ShouldApply());
}

TEST_F(Vehicles, TheAirborneCorrectionActsFromAHeightOfOneWithNoWheelOnTheGround)
{
    CVehicle* vehicle = Spawn(BuggyConstants("air.vconst"), C3DVector(0, 0, 5));
    CVehicleBody* body = vehicle->GetVehicleBody();
    Drive(vehicle);
    Step(1);
    CVehicleAirbornCorrectionAction* air = CVehicle::GetAirbornCorrection();
    ASSERT_NE(air, nullptr);
    for (float z : {5.0f, 1.0f})
    {
        body->SetTransform(CXForm(C3DVector(0, 0, z)));
        EXPECT_TRUE(air->ShouldApply()) << z;
    }
    body->SetTransform(CXForm(C3DVector(0, 0, 0.999f)));
    EXPECT_FALSE(air->ShouldApply());
}

TEST_F(Vehicles, TheSharedActionsCorrectTheVehicleThatTicks)
{
    CVehicle* first = Spawn(BuggyConstants("first.vconst"), C3DVector(0, 0, kUpsideDownHeight), true);
    CVehicle* second = Spawn(BuggyConstants("second.vconst"), C3DVector(8, 0, kUpsideDownHeight), true);
    Drive(first);
    Step(2);
    ASSERT_NE(CVehicle::GetFlipOverCorrection(), nullptr);
    EXPECT_EQ(CVehicle::GetFlipOverCorrection()->GetBody(), first->GetVehicleBody());
    // Only the second is driven now: both actions work on its body.
    Drive(first, false);
    Drive(second);
    Script({{0.0f, VEHICLE_ACTION_FLIP, 1.0f}});
    Step(1);
    EXPECT_EQ(CVehicle::GetFlipOverCorrection()->GetBody(), second->GetVehicleBody());
    EXPECT_EQ(CVehicle::GetAirbornCorrection()->GetBody(), second->GetVehicleBody());
    EXPECT_TRUE(CVehicle::GetFlipOverCorrection()->IsFlipping());
}

TEST_F(Vehicles, DeletingAnyVehicleDeletesTheSharedActionsAndTheNextTickMakesThemAgain)
{
    CVehicle* driven = Spawn(BuggyConstants("driven.vconst"), C3DVector(0, 0, 0.1f));
    CVehicle* parked = Spawn(BuggyConstants("parked.vconst"), C3DVector(8, 0, 0.1f));
    Drive(driven);
    Step(2);
    ASSERT_NE(CVehicle::GetFlipOverCorrection(), nullptr);
    Delete(parked);
    EXPECT_EQ(CVehicle::GetFlipOverCorrection(), nullptr);
    EXPECT_EQ(CVehicle::GetAirbornCorrection(), nullptr);
    Step(1);
    ASSERT_NE(CVehicle::GetFlipOverCorrection(), nullptr);
    EXPECT_EQ(CVehicle::GetFlipOverCorrection()->GetBody(), driven->GetVehicleBody());
    EXPECT_FALSE(CVehicle::GetFlipOverCorrection()->IsFlipping());
    // Ticks without a driver make nothing.
    Delete(driven);
    CVehicle* idle = Spawn(BuggyConstants("idle.vconst"), C3DVector(0, 0, 0.1f));
    Step(3);
    EXPECT_EQ(CVehicle::GetFlipOverCorrection(), nullptr);
    (void)idle;
}

TEST_F(Vehicles, OneSkidUpdatePerStepOfTheStripsAndTheStripsCrossSection)
{
    CVehicle* vehicle = Spawn(BuggyConstants("skid.vconst", {{"Width", "0.3"}}), C3DVector(0, 0, 0.1f));
    ASSERT_EQ(vehicle->GetSkidStripCount(), 4u);
    // One second of 1/60 s ticks: 15 updates of 0.066 s, whether or not anyone drives.
    Step(60);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(vehicle->GetSkidStrip(i)->GetUpdateCount(), 15u) << i;
    EXPECT_NEAR(vehicle->GetSkidTimer(), 1.0f - 15 * 0.066f, 1e-4f);
    // A long tick makes one update; the time left over makes one per tick after it.
    vehicle->Tick(0.2f);
    EXPECT_EQ(vehicle->GetSkidStrip(0)->GetUpdateCount(), 16u);
    EXPECT_NEAR(vehicle->GetSkidTimer(), 1.2f - 16 * 0.066f, 1e-4f);
    for (uint32_t count : {17u, 18u, 18u})
    {
        vehicle->Tick(0.0f);
        EXPECT_EQ(vehicle->GetSkidStrip(0)->GetUpdateCount(), count);
    }
    EXPECT_NEAR(vehicle->GetSkidTimer(), 1.2f - 18 * 0.066f, 1e-4f);

    // The cross-section spans the wheel's width on both sides: an update on the ground lays
    // edges 2 x 0.3 apart across the direction of travel.
    CSkidMarkStrip* strip = vehicle->GetSkidStrip(2);
    strip->Update(0.066f, true, CXForm(C3DVector(3, 4, 0)), C3DVector(2, 0, 0));
    EXPECT_NEAR((strip->GetLastLeft() - strip->GetLastRight()).Length(), 0.6f, 1e-5f);
    EXPECT_NEAR(strip->GetLastLeft().y, 4.3f, 1e-5f);
}

TEST_F(Vehicles, TheSkidMaterialIsTheDataSetsTextureOrNone)
{
    RegisterImageAssetTypes();
    // Without the texture: strips without a material.
    {
        CVehicle* vehicle = Spawn(BuggyConstants("bare.vconst"), C3DVector(0, 0, 0.1f));
        EXPECT_EQ(vehicle->GetSkidStripCount(), 4u);
        Step(10);
    }
    // With it in the game folder: the strips' material gets clamped coordinates and alpha blending.
    std::filesystem::create_directories(m_folder / "data/textures");
    const std::vector<uint8_t> tread = EncodePhysicsSkidMarkTexture();
    m_folder.WriteFile("data/textures/skidmarks.tga", std::string(tread.begin(), tread.end()));
    CVehicle* vehicle = nullptr;
    CMaterial* material = nullptr;
    {
        test::ScopedCurrentFolder here(m_folder.Path());
        vehicle = Spawn(BuggyConstants("textured.vconst"), C3DVector(8, 0, 0.1f));
        material = dynamic_cast<CMaterial*>(m_dataSet.GetAssetByName(VEHICLE_SKID_MATERIAL));
    }
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->m_materialFlags & 0x30000u, 0x30000u);
    EXPECT_EQ(vehicle->GetSkidStripCount(), 4u);
}

TEST_F(Vehicles, TheEngineSoundIsTheLastObjectOnTriggerFortyOne)
{
    ParameterSoundMan sound;
    sound.AddBank("effects", {"hum", "tick", "growl"});
    CShadedMesh* mesh = Keep(BuildPhysicsBuggyMesh(BuggyConstants("engine.vconst").c_str()));
    AddSound(*mesh, "growl", 41);
    AddSound(*mesh, "tick", 42);
    CVehicle* vehicle = SpawnMesh(mesh, C3DVector(0, 0, 0.1f));
    ASSERT_NE(vehicle->GetEngineSound(), nullptr);
    EXPECT_EQ(TriggerOf(vehicle->GetEngineSound()), 41);
    EXPECT_EQ(CueOf(vehicle->GetEngineSound()), "growl");

    // The sample buggy's own engine, alone: the hum.
    CVehicle* sample = Spawn(BuggyConstants("sample.vconst"), C3DVector(8, 0, 0.1f));
    EXPECT_EQ(CueOf(sample->GetEngineSound()), "hum");
    EXPECT_EQ(TriggerOf(sample->GetEngineSound()), 41);
}

TEST_F(Vehicles, WithoutAnEngineSoundNoRPMIsSet)
{
    ParameterSoundMan sound;
    sound.AddBank("effects", {"hum", "tick"});
    // The "sound" record type is not there when the mesh is built: no engine on it.
    RegisterAttachSourceDataType("sound", nullptr);
    CShadedMesh* mesh = Keep(BuildPhysicsBuggyMesh(BuggyConstants("silent.vconst").c_str()));
    RegisterTriggeredSounds();
    AddSound(*mesh, "tick", 42);
    CVehicle* vehicle = SpawnMesh(mesh, C3DVector(0, 0, 0.1f));
    EXPECT_EQ(vehicle->GetEngineSound(), nullptr);
    Drive(vehicle);
    Step(10);
    EXPECT_TRUE(sound.parameters.empty());
}

TEST_F(Vehicles, TheEngineSoundsPlayingVoiceGetsTheRPMFraction)
{
    ParameterSoundMan sound;
    sound.AddBank("effects", {"hum"});
    CVehicle* vehicle = Spawn(BuggyConstants("rpm.vconst"), C3DVector(0, 0, 0.1f));
    ASSERT_NE(vehicle->GetEngineSound(), nullptr);
    // The first tick starts the voice (trigger 41 is always on); from the second on it gets "RPM".
    Step(1);
    EXPECT_TRUE(sound.parameters.empty());
    const int32_t handle = vehicle->GetEngineSound()->GetHandle();
    ASSERT_NE(handle, SOUND_HANDLE_NONE);
    Step(2);
    ASSERT_EQ(sound.parameters.size(), 2u);
    for (const auto& parameter : sound.parameters)
    {
        EXPECT_EQ(parameter.handle, handle);
        EXPECT_EQ(parameter.name, "RPM");
        EXPECT_GE(parameter.value, 0.0f);
        EXPECT_LE(parameter.value, 1.0f);
    }
    // A voice that has ended gets nothing.
    sound.StopSound(handle);
    sound.parameters.clear();
    Step(1);
    EXPECT_TRUE(sound.parameters.empty());
}

TEST_F(Vehicles, AnEngineWhoseMinAndMaxRPMAreEqualSetsRPMZeroNotNaN)
{
    ParameterSoundMan sound;
    sound.AddBank("effects", {"hum"});
    CVehicle* vehicle = Spawn(BuggyConstants("flat.vconst", {{"MinRPM", "0"}, {"MaxRPM", "0"}}), C3DVector(0, 0, 0.1f));
    ASSERT_NE(vehicle->GetEngineSound(), nullptr);
    Step(3);
    ASSERT_FALSE(sound.parameters.empty());
    for (const auto& parameter : sound.parameters)
        EXPECT_EQ(parameter.value, 0.0f);
}

TEST(VehicleRPM, TheFractionOfTheRangeClampedAndZeroForAnEmptyRange)
{
    struct Case
    {
        float rpm, minRPM, maxRPM, fraction;
    };
    const Case cases[] = {{3500, 1000, 6000, 0.5f}, {1000, 1000, 6000, 0.0f}, {500, 1000, 6000, 0.0f},
                          {7000, 1000, 6000, 1.0f}, {3000, 3000, 3000, 0.0f}, {0, 0, 0, 0.0f},
                          {5000, 3000, 3000, 0.0f}, {NAN, 1000, 6000, 0.0f}};
    for (const Case& c : cases)
        EXPECT_EQ(VehicleRPMFraction(c.rpm, c.minRPM, c.maxRPM), c.fraction) << c.rpm << " " << c.minRPM << " "
                                                                               << c.maxRPM;
}

TEST(VehicleRender, TheActionsDebugViewOnlyWhilePIsHeld)
{
    CSceneDrawContext context;
    CVehicle vehicle;
    int views = 0;
    vehicle.Render(context);
    vehicle.SetAction(new DebugAction(&views), true);
    platform::SetAsyncKeyDown('P', false);
    vehicle.Render(context);
    EXPECT_EQ(views, 0);
    platform::SetAsyncKeyDown('P', true);
    vehicle.Render(context);
    vehicle.Render(context);
    EXPECT_EQ(views, 2);
    platform::SetAsyncKeyDown('P', false);
    vehicle.Render(context);
    EXPECT_EQ(views, 2);
}
