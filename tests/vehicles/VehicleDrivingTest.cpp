// The vehicle driving its wheel model: the corrective actions righting a buggy, the skid marks a
// handbrake turn lays and the engine's RPM heard through the sound manager.
#include "VehicleTestWorld.h"

#include "media/SoundTriggers.h"
#include "media/TriggeredSound.h"
#include "mesh/AttachObjects.h"
#include "mesh/MeshLayer.h"
#include "physics/SkidMarks.h"
#include "support/RecordingSoundMan.h"

#include <functional>

using namespace vehicle_test;

namespace
{

// Records the "RPM" values handed to voices.
class RPMSoundMan : public test::RecordingSoundMan
{
public:
    void SetSoundParameter(int32_t, const CSoundParameter* parameter, int32_t) override
    {
        if (parameter && parameter->m_name && std::string(parameter->m_name) == VEHICLE_RPM_PARAMETER)
            values.push_back(parameter->m_value);
    }
    std::vector<float> values;
};

// Open floor, clear of the ramps, steps and walls, along +x.
const C3DVector kStart(-10.0f, 0.0f, 0.1f);

class Driving : public VehicleWorld
{
protected:
    static bool IsUpright(CVehicle* vehicle)
    {
        return Up(vehicle).z > VEHICLE_FLIP_UPRIGHT_DOT &&
               vehicle->GetVehicleBody()->GetAngularVelocity().ApproxLength() < VEHICLE_FLIP_STILL_SPIN;
    }
    // Ticks until the vehicle is upright and still, at most the seconds; the time it took or -1.
    float TimeToUpright(CVehicle* vehicle, float seconds, const std::function<void()>& beforeTick = {})
    {
        for (int n = 1; n <= int(seconds / kStep); ++n)
        {
            if (beforeTick)
                beforeTick();
            Step(1);
            if (IsUpright(vehicle))
                return float(n) * kStep;
        }
        return -1.0f;
    }
};

} // namespace

// Upside down its chassis stands 1.1 high with no wheel on the ground: the airborne correction
// joins the flip-over once a driver is in.
TEST_F(Driving, AnUpturnedBuggyStaysSoUntilItsDriverRightsIt)
{
    CVehicle* vehicle = Spawn(BuggyConstants("upturned.vconst"), C3DVector(0, 0, kUpsideDownHeight), true);
    // Nobody drives: it lies on its roof.
    Step(180);
    EXPECT_LT(Up(vehicle).z, -0.9f);
    // Its driver presses the flip control: upright and still within 3 s, and it stays on its wheels.
    Drive(vehicle);
    Script({{0.0f, VEHICLE_ACTION_FLIP, 1.0f}});
    EXPECT_GT(TimeToUpright(vehicle, 3.0f), 0.0f);
    Step(60);
    EXPECT_GT(Up(vehicle).z, 0.99f);
}

TEST_F(Driving, TheFlipOverAloneRightsAnUpturnedBuggyWithinThreeSeconds)
{
    // The flip-over action applied to an undriven buggy each tick, without the airborne correction.
    CVehicle* vehicle = Spawn(BuggyConstants("flipalone.vconst"), C3DVector(0, 0, kUpsideDownHeight), true);
    Step(30);
    ASSERT_LT(Up(vehicle).z, -0.9f);
    CVehicleFlipOverOnCommandAction flip(vehicle->GetVehicleBody());
    Script({{0.0f, VEHICLE_ACTION_FLIP, 1.0f}});
    EXPECT_GT(TimeToUpright(vehicle, 3.0f, [&flip]() { flip.Apply(); }), 0.0f);
    // Pressed while driving faster than sqrt(0.2): nothing starts.
    CVehicle* moving = Spawn(BuggyConstants("flipmoving.vconst"), C3DVector(8, 0, kUpsideDownHeight), true);
    Step(30);
    CVehicleFlipOverOnCommandAction late(moving->GetVehicleBody());
    moving->GetVehicleBody()->SetLinearVelocity(C3DVector(0.5f, 0, 0));
    EXPECT_FALSE(late.ShouldApply());
}

TEST_F(Driving, ASecondVehiclesFlipTurnsTheSecondNotTheFirst)
{
    CVehicle* first = Spawn(BuggyConstants("first.vconst"), C3DVector(-6, 0, kUpsideDownHeight), true);
    CVehicle* second = Spawn(BuggyConstants("second.vconst"), C3DVector(6, 0, kUpsideDownHeight), true);
    // The first's driver makes the shared actions, then gets out.
    Drive(first);
    Step(1);
    Drive(first, false);
    Step(30);
    ASSERT_LT(Up(first).z, -0.9f);
    ASSERT_LT(Up(second).z, -0.9f);
    Drive(second);
    Script({{0.0f, VEHICLE_ACTION_FLIP, 1.0f}});
    EXPECT_GT(TimeToUpright(second, 3.0f), 0.0f);
    EXPECT_LT(Up(first).z, -0.9f);
}

TEST_F(Driving, AHandbrakeTurnLaysSkidMarksFromTheLockedWheels)
{
    CVehicle* vehicle = Spawn(BuggyConstants("turn.vconst"), kStart);
    Step(30);
    Drive(vehicle);
    // Full throttle for a second, then the handbrake with the wheels turned left.
    Script({{0.0f, VEHICLE_ACTION_FORWARD, 1.0f},
            {0.99f, VEHICLE_ACTION_FORWARD, 0.0f},
            {0.99f, VEHICLE_ACTION_HANDBRAKE, 1.0f},
            {0.99f, VEHICLE_ACTION_LEFT, 1.0f}});
    Step(60);
    ASSERT_GT(vehicle->GetVehicleBody()->GetLinearVelocity().Length(), 5.0f);
    float highest = 0.0f;
    int32_t longestRun[4] = {};
    for (int n = 0; n < 60; ++n)
    {
        Step(1);
        highest = std::max(highest, vehicle->GetSkidIntensity());
        EXPECT_EQ(vehicle->GetTriggerValue(VEHICLE_TRIGGER_SKIDDING), vehicle->GetSkidIntensity());
        EXPECT_EQ(vehicle->GetTriggerValue(VEHICLE_TRIGGER_BRAKING), 1.0f);
        for (uint32_t i = 0; i < 4; ++i)
            longestRun[i] = std::max(longestRun[i], vehicle->GetSkidStrip(i)->GetRunLength());
    }
    EXPECT_GT(highest, 0.5f);
    // Every wheel locked and skidded on the floor over several updates, and its decals lie there.
    for (uint32_t i = 0; i < 4; ++i)
    {
        CSkidMarkStrip* strip = vehicle->GetSkidStrip(i);
        EXPECT_GE(longestRun[i], 3) << i;
        ASSERT_FALSE(strip->GetLayers().empty()) << i;
        EXPECT_EQ(strip->GetLayers()[0]->m_target, static_cast<CRenderableInstance*>(&m_groundInstance)) << i;
    }
    // Stopped: nothing skids; the marks stay a while and are gone 7 s later.
    EXPECT_LT(vehicle->GetVehicleBody()->GetLinearVelocity().Length(), 0.5f);
    EXPECT_EQ(vehicle->GetSkidIntensity(), 0.0f);
    Step(420);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(vehicle->GetSkidStrip(i)->GetLayers().empty()) << i;
}

TEST_F(Driving, TheEngineSoundFollowsTheRPMFromMinToMax)
{
    RegisterTriggeredSounds();
    RPMSoundMan sound;
    sound.AddBank("effects", {PHYSICS_LEVEL_BUGGY_ENGINE_CUE});
    CVehicle* vehicle = Spawn(BuggyConstants("engine.vconst"), kStart);
    ASSERT_NE(vehicle->GetEngineSound(), nullptr);
    Step(30);
    ASSERT_FALSE(sound.values.empty());
    // Idling at MinRPM: 0.
    EXPECT_EQ(sound.values.back(), 0.0f);
    Drive(vehicle);
    Script({{0.0f, VEHICLE_ACTION_FORWARD, 1.0f}});
    sound.values.clear();
    Step(60);
    ASSERT_EQ(sound.values.size(), 60u);
    float highest = 0.0f;
    for (float value : sound.values)
    {
        EXPECT_GE(value, 0.0f);
        EXPECT_LE(value, 1.0f);
        highest = std::max(highest, value);
    }
    const CVehicleBody* body = vehicle->GetVehicleBody();
    EXPECT_GT(highest, 0.3f);
    EXPECT_NEAR(sound.values.back(), (body->GetEngineRPM() - 1000.0f) / 5000.0f, 0.05f);
    RegisterAttachSourceDataType("sound", nullptr);
}
