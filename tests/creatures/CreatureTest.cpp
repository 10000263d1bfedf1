// The creature object: player controls through scripted input, the animation it hands its biped
// controller, the steering requests of scripts, the ground colour, the factory and spawn, a replayed
// course and constants that are not numbers.
#include "CreatureTestWorld.h"

#include "anim/BipedAnim.h"
#include "anim/Light.h"
#include "core/Geometry.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/MeshSeams.h"
#include "params/ParamText.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <tuple>

using namespace creature_test;

namespace
{

// Keeps whole creatures, where the body tests keep only the body. It also holds the animation
// records it makes, since a creature is given only a pointer to one.
class Creature : public CreatureWorld
{
protected:
    CCreature* Walker(const std::string& text, const C3DVector& at, const C3DVector& heading = {1, 0, 0})
    {
        const std::string path = Constants("walker" + std::to_string(m_count++) + ".cconst", text);
        return Spawn(path, at, heading);
    }

    // A biped record of one level (twist limits 0.5 moving, 0.7 turning) with the two shuffles.
    void* BipedRecord()
    {
        // The turning limit of 0.7 is the one used while standing, and the two sequences carry the
        // names that CreatureStandingTwist returns when it asks for a shuffle.
        return BipedRecord("MixLevels = {\nNumElements = 1\nElem0 = {\nHeaderName = \"stand\"\n"
                           "MaxSpineTwistMoving = 0.5\nMaxSpineTwistTurning = 0.7\nMaxSpineTilt = 1\n"
                           "MaxTorsoBlendSpeed = 10\nMaxBlendAcceleration = 100\n}\n}\n"
                           "CustomSequences = {\nNumElements = 2\nElem0 = {\nSequenceName = \"shuffle_left\"\n}\n"
                           "Elem1 = {\nSequenceName = \"shuffle_right\"\n}\n}\n");
    }
    void* BipedRecord(const char* text)
    {
        CMultiParamDef* def = RegisterBipedAnimSchemas();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_NE(def, nullptr);
        void* record = def->NewInstance();
        def->ReadText(record, text);
        // Remembered so that TearDown can delete it; the caller must not.
        m_records.push_back(record);
        return record;
    }

    void TearDown() override
    {
        // The world goes first, so the records are still there while the creatures that were given
        // them are taken apart.
        CreatureWorld::TearDown();
        for (void* record : m_records)
            if (CMultiParamDef* def = RegisterBipedAnimSchemas())
                def->DeleteInstance(&record);
    }

    std::vector<void*> m_records;
    int m_count = 0;
};

// Other tests derive their numbers from these: a stopping distance of 4 x 4 / (2 x 16) = 0.5 m
// from the end speed and the force, and a braking angle of 0.02 rad from the turn speed of 2.
const std::string kWalk = CreatureText({{"Power", {{"AccelForce", "16"}, {"MaxSpeedBegin", "3"}, {"MaxSpeedEnd", "4"}}},
                                        {"Control", {{"MaxRotationalSpeed", "(2, 1)"}}}});

TEST_F(Creature, TheFactoryAndSpawnMakeACreatureAndTheMeshSeamFindsItsController)
{
    CCreature* creature = Walker(kWalk, C3DVector(0, 0, 0.01f));
    ASSERT_NE(creature, nullptr);
    EXPECT_EQ(creature->QueryType(OBJECT_TYPE_CREATURE), static_cast<void*>(creature));
    EXPECT_NE(creature->QueryType(OBJECT_TYPE_BODY), nullptr);
    EXPECT_STREQ(creature->GetName(), "<Creature>");
    EXPECT_EQ(creature->GetBody(), creature->GetCollisionBody());
    EXPECT_NE(creature->GetCreatureBody(), nullptr);
    EXPECT_EQ(creature->GetMeshInstance()->m_castsShadow, 1);
    // There is no controller until SetAnimation is called, so code that goes through the seam has
    // to expect null.
    EXPECT_EQ(GetMeshSeams().physics.GetBipedController(creature), nullptr);
    creature->SetAnimation(BipedRecord());
    EXPECT_EQ(GetMeshSeams().physics.GetBipedController(creature), creature->GetAnimController());
    EXPECT_NE(creature->GetAnimController(), nullptr);
    EXPECT_EQ(creature->GetControlTime(), double(FLT_MAX));
}

// ApplyPlayerControl is called directly and the inputs are read straight after it, so no step or
// input ramp comes between the device and the result.
TEST_F(Creature, PlayerControlsBecomeMoveAndTurnInput)
{
    struct Case
    {
        const char* m_name;
        std::vector<ScriptedDevice::Entry> m_table;
        float m_scale;
        bool m_bInvert;
        C3DVector m_move;
        float m_yaw;
        float m_pitch;
    };
    // Forward and side together would be (1, 1), of length 1.41. The input is brought back to unit
    // length, (0.707, 0.707), so a diagonal is no faster than a straight line.
    const float h = std::sqrt(0.5f);
    // Each entry is a time, a control and its value. Half forward at half scale gives 0.5 x 0.5 =
    // 0.25, so short inputs are not stretched to full length. Look values from two devices add up:
    // 0.5 + 0.25 = 0.75.
    const std::vector<Case> cases = {
        {"forward and side", {{0, 47, 1}, {0, 49, 1}}, 1.0f, false, {h, h, 0}, 0, 0},
        {"back", {{0, 48, 1}}, 1.0f, false, {-1, 0, 0}, 0, 0},
        {"half forward, scaled", {{0, 47, 0.5f}}, 0.5f, false, {0.25f, 0, 0}, 0, 0},
        {"no control", {{0, 47, 1}, {0, 58, 1}}, 0.0f, false, {0, 0, 0}, 0, 0},
        {"look devices add", {{0, 58, 0.5f}, {0, 62, 0.25f}, {0, 55, 1}}, 1.0f, false, {0, 0, 0}, 0.75f, 1.0f},
        {"negative look", {{0, 57, 0.5f}, {0, 64, 1}}, 1.0f, false, {0, 0, 0}, -0.5f, -1.0f},
        {"second device inverted", {{0, 59, 1}, {0, 55, 0.5f}}, 1.0f, true, {0, 0, 0}, 0, -0.5f},
    };
    for (const Case& c : cases)
    {
        // A new creature for each case, so input left by the case before cannot make this one
        // pass.
        CCreature* creature = Walker(kWalk, C3DVector(0, 0, 0.01f));
        ASSERT_NE(creature, nullptr);
        Script(c.m_table);
        // Set in both directions because the settings outlive the case.
        m_settings.m_audio.m_invertVertical = c.m_bInvert ? 1 : 0;
        creature->m_controlScale = c.m_scale;
        creature->ApplyPlayerControl(kStep, 0);
        const CCreatureBody* body = creature->GetCreatureBody();
        EXPECT_NEAR(body->GetMoveInput().x, c.m_move.x, 1e-5f) << c.m_name;
        EXPECT_NEAR(body->GetMoveInput().y, c.m_move.y, 1e-5f) << c.m_name;
        EXPECT_EQ(body->GetMoveInput().z, 0.0f) << c.m_name;
        EXPECT_NEAR(body->GetTurnInput()[0], c.m_yaw, 1e-5f) << c.m_name;
        EXPECT_NEAR(body->GetTurnInput()[1], c.m_pitch, 1e-5f) << c.m_name;
    }
}

TEST_F(Creature, LookResponseCurvesShapeEachControl)
{
    // The four numbers are the control values of a cubic Bezier curve. Evenly spaced they give the
    // input back: at 0.3 the terms 0.147 + 0.126 + 0.027 add up to 0.3. With only the last one set
    // the result is the cube, 0.5 to the third being 0.125.
    const float linear[4] = {0, 1.0f / 3.0f, 2.0f / 3.0f, 1};
    const float soft[4] = {0, 0, 0, 1};
    EXPECT_NEAR(CreatureLookResponse(linear, 0.3f), 0.3f, 1e-6f);
    // The curve is applied to the size of the input and the sign put back afterwards, so left and
    // right respond alike.
    EXPECT_NEAR(CreatureLookResponse(linear, -0.3f), -0.3f, 1e-6f);
    EXPECT_NEAR(CreatureLookResponse(soft, 0.5f), 0.125f, 1e-6f);
    EXPECT_NEAR(CreatureLookResponse(soft, -0.5f), -0.125f, 1e-6f);
    // Zero and negative zero compare equal, so this checks the value and not its sign.
    EXPECT_EQ(CreatureLookResponse(soft, 0.0f), -0.0f);
}

TEST_F(Creature, WalkSpeedsBelowATenthAreStillAndUpToATwoTenthsEaseIn)
{
    // Between 0.1 and 0.2 the speed is stretched from 0: 0.15 becomes (0.15 - 0.1) x 2 = 0.1. At
    // 0.2 the result is 0.2 again, so there is no jump where the plain range begins, and just
    // under 0.1 it is zero.
    const float cases[][2] = {{0.15f, 0.1f}, {0.05f, 0.0f}, {-0.15f, -0.1f}, {0.0999f, 0.0f},
                              {0.3f, 0.3f},   {-2.0f, -2.0f}, {0.2f, 0.2f}};
    for (const auto& c : cases)
        EXPECT_NEAR(CreatureWalkSpeed(c[0]), c[1], 1e-6f) << c[0];
}

// CreatureStandingTwist keeps its state in the three references passed to it, torso heading, timer
// and twist, so each part of the test resets what it needs before calling again.
TEST_F(Creature, TurningInPlaceTwistsTheSpineThenShufflesAndRecentres)
{
    // The facing turns right by a hundredth of a radian a tick from a torso heading along x.
    C3DVector torso(1, 0, 0);
    float timer = 0.0f;
    float twist = 0.0f;
    float largest = 0.0f;
    const char* shuffle = nullptr;
    float angle = 0.0f;
    // At most 100 ticks, 1.7 s, so the 3 second rule cannot fire here and only the limit of 0.7
    // can bring the shuffle, at about tick 71.
    for (int i = 0; i < 100 && !shuffle; ++i)
    {
        angle += 0.01f;
        const C3DVector facing(std::cos(angle), -std::sin(angle), 0);
        const C3DVector left(std::sin(angle), std::cos(angle), 0);
        shuffle = CreatureStandingTwist(facing, left, 0.7f, kStep, torso, timer, twist);
        if (!shuffle)
        {
            // The torso lies on the left of a facing turned right: a negative twist.
            EXPECT_NEAR(twist, -angle, 1e-4f);
            largest = std::max(largest, std::fabs(twist));
        }
    }
    ASSERT_NE(shuffle, nullptr);
    EXPECT_STREQ(shuffle, "shuffle_left");
    // The twist grows by 0.01 a tick, so the last value before the shuffle is within one such
    // increment of the limit.
    EXPECT_NEAR(largest, 0.7f, 0.011f);
    EXPECT_EQ(twist, 0.0f);
    EXPECT_EQ(timer, 0.0f);
    // The shuffle sets the torso to the facing and clears the twist and the timer, so the next
    // turn starts from the new heading.
    EXPECT_NEAR(torso.x, std::cos(angle), 1e-5f);

    // Turned left by 0.3 (over a quarter of 0.7) and held: a shuffle right once 3 seconds passed.
    torso = C3DVector(1, 0, 0);
    timer = 0.0f;
    const C3DVector facing(std::cos(0.3f), std::sin(0.3f), 0);
    const C3DVector left(-std::sin(0.3f), std::cos(0.3f), 0);
    int ticks = 0;
    // The counter goes up after the call that returns the shuffle as well, so it equals the number
    // of calls made, about 180 for 3 s.
    for (shuffle = nullptr; !shuffle && ticks < 400; ++ticks)
        shuffle = CreatureStandingTwist(facing, left, 0.7f, kStep, torso, timer, twist);
    ASSERT_NE(shuffle, nullptr);
    EXPECT_STREQ(shuffle, "shuffle_right");
    EXPECT_NEAR(float(ticks) * kStep, 3.0f, 3.0f * kStep);
    // A twist under a quarter never shuffles.
    torso = C3DVector(1, 0, 0);
    timer = 0.0f;
    const C3DVector slight(std::cos(0.15f), std::sin(0.15f), 0);
    // A quarter of the limit is 0.175, so a twist of 0.15 stays allowed for the whole 10 s.
    for (int i = 0; i < 600; ++i)
        EXPECT_EQ(CreatureStandingTwist(slight, left, 0.7f, kStep, torso, timer, twist), nullptr);
    EXPECT_NEAR(twist, 0.15f, 1e-4f);
}

TEST_F(Creature, AStandingCreatureWithAControllerHandsItTheTwistTiltAndNoWalkSpeed)
{
    CCreature* creature = Walker(kWalk, C3DVector(0, 0, 0.01f));
    ASSERT_NE(creature, nullptr);
    creature->SetAnimation(BipedRecord());
    Step(30);
    EXPECT_EQ(creature->GetLastWalkSpeed(), 0.0f);
    EXPECT_NEAR(creature->GetLastTilt(), creature->GetCreatureBody()->GetPitch(), 1e-6f);
    // Nothing has turned the creature, yet the timer runs: it counts standing time wherever the
    // mix level allows a twist.
    EXPECT_GT(creature->GetShuffleTimer(), 0.0f);
}

// The move state picks the mix level through the record's map, and the level's own spine limits
// apply from that tick on: standing still, the crouch level's turning limit of 0 allows no twist.
TEST_F(Creature, TheMoveStatePicksTheMixLevelThroughTheMap)
{
    CCreature* creature = Walker(kWalk, C3DVector(0, 0, 0.01f));
    ASSERT_NE(creature, nullptr);
    ASSERT_EQ(creature->GetCreatureBody()->GetMoveState(), 0);
    // The map is indexed by move state and holds mix levels, so Elem0 = 1 sends state 0 to the
    // crouch level.
    creature->SetAnimation(BipedRecord("MixLevels = {\nNumElements = 2\n"
                                       "Elem0 = {\nHeaderName = \"stand\"\nMaxSpineTwistTurning = 0.7\n}\n"
                                       "Elem1 = {\nHeaderName = \"crouch\"\nMaxSpineTwistTurning = 0\n}\n}\n"
                                       "MaxLevelBlendSpeed = 2\n"
                                       "PhysicsStateToBipedLevelMap = {\nNumElements = 1\nElem0 = 1\n}\n"));
    CBipedAnimController* controller = creature->GetAnimController();
    ASSERT_NE(controller, nullptr);
    // SetAnimation alone leaves the first level in place; the map is applied by the next step.
    ASSERT_EQ(controller->m_currentMixLevel, 0u);
    Step(1);
    EXPECT_EQ(controller->m_currentMixLevel, 1u);
    EXPECT_EQ(controller->GetMaxSpineTwistTurning(), 0.0f);
    Step(29);
    EXPECT_EQ(controller->m_currentMixLevel, 1u);
    EXPECT_EQ(creature->GetShuffleTimer(), 0.0f) << "no twist allowed, so no time spent twisted";
}

// The eye is the first camera of the mesh tree whose first value is 1, wherever it sits: here on a
// head below the body, after a camera whose first value is 0.
TEST_F(Creature, TheEyeIsThePrimaryCameraOfAHeadBelowTheBody)
{
    std::unique_ptr<CShadedMesh> mesh = BuildPhysicsWalkerMesh(Constants("eye.cconst", kWalk).c_str());
    auto hook = CreateAttachPoint(ATTACH_STRING);
    hook->m_attachType = ATTACH_STRING;
    hook->m_xform = CXForm(C3DVector(0.1f, 0, 1.5f));
    // The index returned here is what ties the head to the hook when it is added further down.
    const int32_t hookIndex = mesh->AddAttachPoint(std::move(hook), false, -1);
    auto head = BuildShadedMesh("head", BuildBoxGeometry(CBox(C3DVector(), 0.1f)), 0);
    // The first camera is a decoy. Taking whichever comes first would put the eye 3 m above the
    // head and give a field of view of 0.5.
    for (const auto& [primary, fieldOfView, at] : {std::tuple{0u, 0.5f, C3DVector(0, 0, 3)},
                                                   std::tuple{1u, 0.9f, C3DVector(0.2f, 0, 0.1f)}})
    {
        auto camera = std::make_unique<CCameraAttachInfo>();
        camera->m_attachType = ATTACH_CAMERA;
        camera->m_primary = primary;
        camera->m_fieldOfView = fieldOfView;
        camera->m_xform = CXForm(at);
        head->AddAttachPoint(std::move(camera), false, -1);
    }
    // Done while the head is still held here; the pointer is empty once the head has been moved
    // into the body.
    FinishShadedMesh(*head, nullptr);
    mesh->AddSubMesh(std::move(head), uint32_t(hookIndex));
    CCreature* creature = Spawn(std::move(mesh), C3DVector(4, 2, 0.01f));
    ASSERT_NE(creature, nullptr);
    CXForm eye;
    float fieldOfView = 0.0f;
    creature->GetEyeTransform(eye, &fieldOfView);
    // The offsets along the tree add up: hook (0.1, 0, 1.5) and camera (0.2, 0, 0.1) make (0.3, 0,
    // 1.6), which puts the eye at (4.3, 2, 1.61). No step has run, so the creature is still where
    // it was spawned.
    const C3DVector expected = C3DVector(4, 2, 0.01f) + C3DVector(0.3f, 0, 1.6f);
    EXPECT_NEAR(eye.m_position.x, expected.x, 1e-4f);
    EXPECT_NEAR(eye.m_position.y, expected.y, 1e-4f);
    EXPECT_NEAR(eye.m_position.z, expected.z, 1e-4f);
    EXPECT_EQ(fieldOfView, 0.9f);
}

// Moving straight back is half a turn away from the facing. It must come out as a negative speed
// and not as a spine twisted by pi.
TEST_F(Creature, WalkingStraightBackwardGivesANegativeWalkSpeedAndNoTwist)
{
    CCreature* creature = Walker(kWalk, C3DVector(0, 0, 0.01f));
    ASSERT_NE(creature, nullptr);
    creature->SetAnimation(BipedRecord());
    Step(20);
    creature->GetCreatureBody()->SetMoveInput(C3DVector(-1, 0, 0));
    Step(60);
    EXPECT_LT(creature->GetLastWalkSpeed(), -1.0f);
    EXPECT_NEAR(creature->GetLastTwist(), 0.0f, 1e-3f);
}

TEST_F(Creature, TurnTowardTurnsAtFullInputThenStopsOnTheTarget)
{
    CCreature* creature = Walker(kWalk, C3DVector(0, 0, 0.01f));
    ASSERT_NE(creature, nullptr);
    Step(20);
    CCreatureBody* body = creature->GetCreatureBody();
    // The target is a quarter turn to the left. The returned angle is positive, while the yaw
    // falls when turning left, hence the negative input and the minimum below the present yaw.
    const float remaining = creature->TurnToward(C3DVector(0, 1, 0), 0.0f, 1.0f);
    EXPECT_NEAR(remaining, 1.5707963f, 1e-4f);
    // Braking angle 2 x 2 / (2 x 100) = 0.02: far away the input is full, to the left.
    EXPECT_EQ(body->GetTurnInput()[0], -1.0f);
    // The request also sets a bound on the yaw at the target, which a turn at full input cannot
    // run past.
    EXPECT_NEAR(body->GetAngleMinimum()[0], body->GetYaw() - 1.5707963f, 1e-4f);
    float heading = 0.0f;
    // A quarter turn at 2 rad/s takes about 0.8 s, so the 2 s leave time to brake and settle. The
    // request is repeated each step, as it depends on the angle still left.
    for (int i = 0; i < 120; ++i)
    {
        Step(1);
        creature->TurnToward(C3DVector(0, 1, 0), 0.0f, 1.0f);
        const C3DVector f = creature->GetMeshInstance()->GetWorldXForm().m_orientation.m_rows[0];
        heading = std::atan2(f.y, f.x);
        EXPECT_LE(heading, 1.5707963f + 0.01f);
    }
    EXPECT_NEAR(heading, 1.5707963f, 0.01f);
    // Exactly zero on the target, so a script can test for arrival without a tolerance.
    EXPECT_EQ(creature->TurnToward(C3DVector(0, 1, 0), 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(body->GetTurnInput()[0], 0.0f);
    // Within the braking angle the input is proportional.
    creature->TurnToward(C3DVector(std::cos(heading + 0.01f), std::sin(heading + 0.01f), 0), 0.0f, 1.0f);
    // 0.01 rad is half the braking angle, so the input is about half.
    EXPECT_NEAR(body->GetTurnInput()[0], -0.01f / 0.02f, 0.02f);
}

// A meeting at time t needs the target's distance at t to equal speed x t, a quadratic in t. The
// cases cover its shapes: one useful root, none, two, and no square term.
TEST_F(Creature, InterceptTimesTakeTheSmallestPositiveRoot)
{
    float t = 0.0f;
    ASSERT_TRUE(ComputeInterceptTime(C3DVector(10, 0, 0), C3DVector(0, 2, 0), C3DVector(), 4.0f, t));
    // 100 + 4 t2 = 16 t2 gives t2 = 100 / 12 and t = 2.89 s.
    EXPECT_NEAR(t, std::sqrt(100.0f / 12.0f), 1e-4f);
    // The target flees at 5 along the line while the pursuer does 4, so there is no meeting and
    // the result is false.
    EXPECT_FALSE(ComputeInterceptTime(C3DVector(10, 0, 0), C3DVector(5, 0, 0), C3DVector(), 4.0f, t));
    // A slower pursuer ahead of an approaching target: the earlier meeting.
    ASSERT_TRUE(ComputeInterceptTime(C3DVector(10, 0, 0), C3DVector(-5, 0, 0), C3DVector(), 1.0f, t));
    // (10 - 5t)2 = t2 has the roots 10 / 6 and 10 / 4, and the earlier one has to be chosen.
    EXPECT_NEAR(t, 10.0f / 6.0f, 1e-4f);
    ASSERT_TRUE(ComputeInterceptTime(C3DVector(10, 0, 0), C3DVector(-4, 0, 0), C3DVector(), 4.0f, t));
    // With equal speeds the square terms cancel and leave 100 - 80t = 0, so t = 1.25 s. The usual
    // formula would divide by zero here.
    EXPECT_NEAR(t, 10.0f / 8.0f, 1e-4f);
}

// The creature faces along x, so the mesh's frame and the world's agree and the inputs can be
// compared with world directions.
TEST_F(Creature, SteerToLeadsASlowerTargetAndMatchesItNearby)
{
    CCreature* creature = Walker(kWalk, C3DVector(0, 0, 0.01f));
    ASSERT_NE(creature, nullptr);
    Step(20);
    CCreatureBody* body = creature->GetCreatureBody();
    creature->SteerTo(C3DVector(10, 0, 0), C3DVector(0, 2, 0), 0.0f, 1.0f);
    const C3DVector led = body->GetMoveInput();
    // The same meeting time as in the intercept test, since MaxSpeedEnd is 4. The target will then
    // be at (10, 5.77), so the input points along (0.866, 0.5).
    const float t = std::sqrt(100.0f / 12.0f);
    C3DVector aim(10, 2 * t, 0);
    aim.Normalize();
    EXPECT_NEAR(led.x, aim.x, 0.02f);
    EXPECT_NEAR(led.y, aim.y, 0.02f);
    creature->SteerTo(C3DVector(10, 0, 0), C3DVector(), 0.0f, 1.0f);
    EXPECT_NEAR(body->GetMoveInput().x, 1.0f, 1e-4f);
    EXPECT_NEAR(body->GetMoveInput().y, 0.0f, 1e-4f);
    // Inside the stopping distance (16 / 32 = 0.5 m) a still target gives a blend toward rest.
    creature->SteerTo(C3DVector(0.25f, 0, 0), C3DVector(), 0.0f, 1.0f);
    // A quarter metre is half the stopping distance, so the input is half as well.
    EXPECT_NEAR(body->GetMoveInput().x, 0.5f, 0.02f);
    // Beside a target moving at 2 m/s the input matches its motion.
    creature->SteerTo(creature->GetMeshInstance()->GetWorldXForm().m_position, C3DVector(0, 2, 0), 0.0f, 1.0f);
    // The input takes the target's direction at full strength: 2 m/s out of a possible 4 still
    // gives 1.
    EXPECT_NEAR(body->GetMoveInput().y, 1.0f, 1e-4f);
}

TEST_F(Creature, SetMoveDirectionTurnsTheWorldDirectionIntoTheMeshFrame)
{
    CCreature* creature = Walker(kWalk, C3DVector(0, 0, 0.01f), C3DVector(0, 1, 0));
    ASSERT_NE(creature, nullptr);
    // The length of the direction does not count, only the scale does: (0, 3, 0) at 0.5 becomes
    // 0.5 forward for a creature that faces +y.
    creature->SetMoveDirection(C3DVector(0, 3, 0), 0.0f, 0.5f);
    EXPECT_NEAR(creature->GetCreatureBody()->GetMoveInput().x, 0.5f, 1e-5f);
    EXPECT_NEAR(creature->GetCreatureBody()->GetMoveInput().y, 0.0f, 1e-5f);
    // The return value is the angle between the facing, +y, and the way to the target, -x, which
    // is a quarter turn.
    EXPECT_NEAR(creature->MoveToward(C3DVector(-5, 0, 0.01f), 0.0f, 1.0f), 1.5707963f, 1e-3f);
}

TEST_F(Creature, TheGroundColourIsTheFloorFacesColourUnderTheCreature)
{
    // The floor is lit by a lightmap of dark grey, which darkens its texels (times the light
    // modulate factor).
    auto* geometry = dynamic_cast<CMeshGeometry*>(m_groundMesh->GetGeometryBuffer());
    ASSERT_NE(geometry, nullptr);
    // Adds texture coordinates for the lightmap. Every face then gets index 0, the only entry in
    // the list of lightmaps set below.
    CTexCoordChannel* channel = geometry->CreateChannel(2, TEXCOORD_FORMAT_FLOAT, 2, 3);
    ASSERT_NE(channel, nullptr);
    for (uint32_t f = 0; f < channel->GetFaceCount(); ++f)
        channel->GetFace(f).m_texture = 0;
    CMaterial lightmap;
    uint32_t grey[4] = {0xFF202020u, 0xFF202020u, 0xFF202020u, 0xFF202020u};
    lightmap.CreateFromPixels(grey, 4, 2, 2, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0, "dark", true);
    m_groundInstance.m_lightmaps = {&lightmap};

    CCreature* creature = Walker(kWalk, C3DVector(1, 1, 0.5f));
    ASSERT_NE(creature, nullptr);
    CColor colour;
    // In the air there is no ground to sample, so the colour is opaque white.
    EXPECT_EQ(creature->GetGroundColor(colour).m_value, 0xFFFFFFFFu);
    Step(40);
    ASSERT_TRUE(creature->GetCreatureBody()->IsOnGround());
    const CIntersectionResult& hit = creature->GetCreatureBody()->GetGroundHit();
    // Cast to CRenderableInstance first: the owner is kept as an untyped pointer, and the address
    // of a base part can differ from that of the whole object.
    ASSERT_EQ(hit.m_owner, static_cast<void*>(static_cast<CRenderableInstance*>(&m_groundInstance)));
    const uint32_t face = uint32_t(hit.m_subIndex);
    // The lightmap is taken off for a moment to read the plain colour at the very same point, then
    // put back, so the expected colour comes from the surface itself.
    m_groundInstance.m_lightmaps.clear();
    const CColor unlit = m_groundInstance.GetColorAt(face, hit.m_weight1, hit.m_weight2);
    m_groundInstance.m_lightmaps = {&lightmap};
    // 0x20 is 32, so each colour channel is scaled by 32 x the multiplier / 255 and cut to a whole
    // number. Alpha is left as it is.
    const float lit = 0x20 * GetLightModulateState().m_multiplier / 255.0f;
    const CColor expected(uint8_t(unlit.GetRed() * lit), uint8_t(unlit.GetGreen() * lit),
                          uint8_t(unlit.GetBlue() * lit), unlit.GetAlpha());
    // Makes sure the lightmap darkens anything at all; otherwise the equality below would hold
    // without it.
    ASSERT_LT(expected.GetGreen(), unlit.GetGreen());
    EXPECT_EQ(creature->GetGroundColor(colour).m_value, expected.m_value);
    EXPECT_EQ(colour.m_value, expected.m_value);
    CColor emitter;
    EXPECT_EQ(creature->GetEmitterColor(emitter).m_value, expected.m_value);
    // The ground outlives this test's local lightmap, so the pointer to it has to go before the
    // function ends.
    m_groundInstance.m_lightmaps.clear();
}

TEST_F(Creature, AScriptedCourseReplaysBitIdentically)
{
    std::vector<std::vector<C3DVector>> tracks;
    float highest = 0.0f;
    // Both runs use the same world, so anything the first creature left behind in it would show up
    // as a difference in the second.
    for (int run = 0; run < 2; ++run)
    {
        CCreature* creature = Walker(kWalk, OnRamp(0, 0.5f), C3DVector(1, 0, 0));
        ASSERT_NE(creature, nullptr);
        // Forward up the 10 degree ramp, a quarter turn right off its side, then stop.
        Script({{0.0f, 47, 1.0f}, {1.2f, 58, 1.0f}, {2.0f, 58, 0.0f}, {4.0f, 47, 0.0f}});
        std::vector<C3DVector> track;
        for (int i = 0; i < 7 * 60; ++i)
        {
            Step(1);
            track.push_back(creature->GetCreatureBody()->GetTransform().m_position);
            highest = std::max(highest, track.back().z);
        }
        tracks.push_back(track);
        // Taken off the list before it is deleted, so that the fixture does not hold on to a
        // creature that is gone.
        m_objects.erase(std::find(m_objects.begin(), m_objects.end(), static_cast<CGameObject*>(creature)));
        delete creature;
        m_device = nullptr;
    }
    ASSERT_EQ(tracks[0].size(), tracks[1].size());
    // Compares bytes, so a difference in the last bit of any coordinate fails. A tolerance would
    // hide a run that depends on memory or order.
    EXPECT_EQ(0, std::memcmp(tracks[0].data(), tracks[1].data(), tracks[0].size() * sizeof(C3DVector)));
    // Two creatures that stood still would match as well; the height proves that the ramp was
    // climbed.
    EXPECT_GT(highest, 0.5f);
    // It stopped.
    const C3DVector last = tracks[0].back();
    const C3DVector before = tracks[0][tracks[0].size() - 2];
    // Forward is released at 4 s, which leaves 3 s to come to rest. The last step has to move it
    // by less than a centimetre.
    EXPECT_LT((last - before).Length(), 0.01f);
}

TEST_F(Creature, ConstantsThatAreNotNumbersOrHugeOrEmptyGiveNoCrashAndNoNaN)
{
    // Four kinds of bad input: values that are not numbers, values whose products overflow a
    // float, no text at all, and a broken record with a negative count and no closing braces. The
    // second also asks for move state 99, which does not exist.
    const std::vector<std::string> texts = {
        CreatureText({{"Power", {{"AccelForce", "nan"}, {"MaxSpeedEnd", "nan"}, {"MaxSpeedBegin", "nan"}}},
                      {"Control", {{"MaxRotationalSpeed", "(nan, nan)"}, {"TurnSpeedCurve", "(nan, 1, 1, nan)"}}},
                      {"Transition", {{"Duration", "nan"}, {"PowerScalarCurve", "(nan, nan, nan, nan)"}}}},
                     "GravityScalar = nan"),
        CreatureText({{"Power", {{"AccelForce", "1e38"}, {"MaxSpeedEnd", "1e38"}, {"MaxSpeedBegin", "1e38"}}},
                      {"Control", {{"MaxRotationalSpeed", "(1e38, 1e38)"}, {"RotationalAcceleration", "(1e38, 1e38)"}}},
                      {"Friction", {{"ViscousDragAir", "1e38"}, {"ViscousDragGroundFront", "1e38"}}},
                      {"Contact", {{"OrientationBlendBuffer", "1e38"}, {"ContactOrientType", "\"Roll Contact\""},
                                   {"RefPointsRaytraceDist", "(1e38, 1e38, 1e38)"}}}},
                     "GravityScalar = 1e38\r\nInitialMoveState = 99"),
        std::string(),
        std::string("CreatureConstants = {\r\nMoveStates = {\r\nNumElements = -5\r\n"),
    };
    for (size_t i = 0; i < texts.size(); ++i)
    {
        // The creatures stay in the world together, so each one is placed 4 m further along x.
        CCreature* creature = Walker(texts[i], C3DVector(float(i) * 4.0f, 5, 0.5f));
        ASSERT_NE(creature, nullptr) << i;
        CCreatureBody* body = creature->GetCreatureBody();
        ASSERT_NE(body, nullptr) << i;
        body->SetMoveInput(C3DVector(1, 0.5f, 0));
        body->SetTurnInput(1.0f, 1.0f);
        Step(60);
        const C3DVector p = body->GetTransform().m_position;
        const C3DVector v = body->GetVelocity();
        // isfinite refuses infinity as well as NaN, so an overflow fails here too, and not only a
        // NaN passed on from the file.
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << i;
        EXPECT_TRUE(std::isfinite(body->GetYaw()) && std::isfinite(body->GetPitch())) << i;
        const CXForm& mesh = creature->GetMeshInstance()->GetWorldXForm();
        EXPECT_TRUE(std::isfinite(mesh.m_position.x) && std::isfinite(mesh.m_orientation.m_rows[0].x)) << i;
        // Input is cleared so that this creature does not keep driving about while the next ones
        // are tested.
        body->SetMoveInput(C3DVector());
        body->SetTurnInput(0.0f, 0.0f);
    }
}

} // namespace

TEST_F(Creature, WalkingFromTheFloorItClimbsTheLowEndOfTheGentleRamp)
{
    // A negative distance lies in front of the ramp. Only x and y are taken from it, and the
    // height is set to that of the floor.
    const C3DVector start = OnRamp(0, -3.0f);
    CCreature* creature = Walker(kWalk, C3DVector(start.x, start.y, 0.0f), C3DVector(1, 0, 0));
    ASSERT_NE(creature, nullptr);
    Script({{0.5f, 47, 1.0f}});
    const float slope = std::tan(PHYSICS_LEVEL_RAMP_DEGREES[0] * 3.14159265f / 180.0f);
    int onRamp = 0;
    for (int i = 0; i < 200; ++i)
    {
        Step(1);
        const C3DVector p = creature->GetCreatureBody()->GetTransform().m_position;
        // The floor is at 0 up to the foot of the ramp and the slope rises from there, so the
        // larger of the two is the surface under the creature.
        const float ground = std::max(0.0f, (p.x - PHYSICS_LEVEL_RAMP_X) * slope);
        EXPECT_GT(p.z, ground - 0.02f) << "under the ramp at step " << i;
        // Counts the steps spent more than a metre past the foot of the ramp, as the comparison
        // adds 1 or 0.
        onRamp += p.x > PHYSICS_LEVEL_RAMP_X + 1.0f;
    }
    // Input starts at 0.5 s. Covering about 4 m at 3 m/s or more takes under 1.5 s, which leaves
    // some 80 of the 200 steps on the ramp. A creature stuck at the foot would count none.
    EXPECT_GT(onRamp, 60);
}
