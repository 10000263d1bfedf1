// The motion and appearance modules' records: members, types, defaults and help texts as the editor
// shows them, the schemas' descriptions and class names, one registration each, the prototypes
// matching the class table, and the accelerations' editor gizmos.
#include "ModuleRecordRows.h"
#include "ParticleFixture.h"

#include "core/Camera.h"
#include "effects/ParticleAppearance.h"
#include "effects/ParticleMotion.h"
#include "render/SceneDrawContext.h"
#include "support/LineRecorder.h"

using test::F;
using test::MemberRow;
using test::ParticleFixture;
using test::SchemaRow;
using test::VectorRow;

namespace
{

// Shared by the TimingFunction rows of the three accelerations. The trailing blank is part of the
// text being compared.
constexpr const char* STRENGTH = "Scale the strength of the effect here, either constant, or varying with time. ";

// One row for each member of the schemas in SCHEMAS. Defaults are compared as raw 32-bit words, so
// a number goes through F (1.0 becomes 0x3F800000), while booleans, enum indexes and colors stand
// as plain integers. For a vector the word is only its x, which is why Direction of
// PlanarAcceleration shows 0 here although its z is -4; the vector table in the test below covers
// the rest. The two OneOver defaults are the reciprocals of their partners: 1 / 0.5 = 2 and 1 / 2
// = 0.5.
const MemberRow MEMBERS[] = {
    {"InitialMass", "DefaultMass", "Number", F(1.0f), 0, "Default mass, corresponding to the initial size of the particle."},
    {"InitialMass", "LinkMassToSize", "Boolean", 1, 0,
     "Scale the mass with the size of the particle, given an initial size variance."},
    {"InitialMass", "MinMass", "Number", F(0.5f), 0, "Min mass that can be assigned to the particle."},
    {"InitialMass", "MaxMass", "Number", F(2.0f), 0, "Max mass that can be assigned to the particle."},
    {"InitialMass", "OneOverMinMass", "Number", F(2.0f), PARAM_MEMBER_INTERNAL, ""},
    {"InitialMass", "OneOverMaxMass", "Number", F(0.5f), PARAM_MEMBER_INTERNAL, ""},
    {"InitialMass", "CalculateVelocityAsImpulse", "Boolean", 1, 0,
     "Scale the initial velocity by the mass, so that larger particles start out slower, and smaller particles start "
     "out faster."},
    {"ColorBlendFunction", "BlendColor1", "Color", 0xFFFFFFFFu, 0,
     "Destination color range 1. Final color is a blend between the initial color and the destination color. "},
    {"ColorBlendFunction", "BlendColor2", "Color", 0xFF000000u, 0,
     "Destination color range 2. Final color is a blend between the initial color and the destination color. "},
    {"ColorBlendFunction", "bBlendOverLife", "Boolean", 0, 0,
     "True if function timing is over particle life, or false if using global time. "},
    {"ColorBlendFunction", "Timing", "Function", 0, 0, "Function timing of the blend. "},
    {"GrowthRate", "GrowthType", "GrowthType", 2, 0, "Type of growth function to use. "},
    {"GrowthRate", "Timing", "Function", 0, 0,
     "Timing function of the growth amount. Use a constant value or change over the life of the particle."},
    {"2DRotation", "MinInitialRotationalVelocity", "Number", F(1.0f), 0,
     "Minimum rotational velocity. (radians per second - 6.28 is 1 rotation per second)"},
    {"2DRotation", "MaxInitialRotationalVelocity", "Number", F(1.0f), 0,
     "Maximum rotational velocity. (radians per second - 6.28 is 1 rotation per second)"},
    {"2DRotation", "LinkRotationSpeedToLinearSpeed", "Boolean", 0, 0,
     "Scale rotational velocity with speed. Faster particles rotate more. "},
    {"2DRotation", "RotationalVelocityPerSpeed", "Number", F(0.0f), 0,
     "Ratio of rotational velocity (radians per second) per speed (meters per second)."},
    {"2DRotation", "RotateAnyDirection", "Boolean", 1, 0, "True if the particle can rotate equally either left or right."},
    {"PlanarAcceleration", "Direction", "3DVector", F(0.0f), 0,
     "Direction and scale. (i.e. gravity would be (0,0,-9,8) with relative to emitter FALSE)."},
    {"PlanarAcceleration", "RelativeToEmitter", "Boolean", 0, 0,
     "True to make direction relative to emitter orietation, otherwise it is in world coordinates."},
    {"PlanarAcceleration", "FunctionTimingToLife", "Boolean", 0, 0,
     "True if the timing function operates over each particles lifespan, otherwize, it goes by global time."},
    {"PlanarAcceleration", "CalculateAsForce", "Boolean", 0, 0,
     "True to take particle mass into account. Heaver particles are affected less."},
    {"PlanarAcceleration", "TimingFunction", "Function", 0, 0, STRENGTH},
    {"PointAcceleration", "Location", "3DVector", F(0.0f), 0, "Location that either attracts or repels points."},
    {"PointAcceleration", "RelativeToEmitter", "Boolean", 1, 0,
     "True if relative to emit orientation, or false if in world coordinates."},
    {"PointAcceleration", "FunctionTimingToLife", "Boolean", 0, 0,
     "True if function operates over particle life, or false if function operates on global time."},
    {"PointAcceleration", "CalculateAsForce", "Boolean", 0, 0,
     "True to take mass into account. Heavier particles are affected less. "},
    {"PointAcceleration", "TimingFunction", "Function", 0, 0, STRENGTH},
    {"PoleAcceleration", "Location", "3DVector", F(0.0f), 0, "Location of effect. "},
    {"PoleAcceleration", "Direction", "3DVector", F(0.0f), 0,
     "Direction from the location of effect, defining a line segment in space. Particles will be either attracted or "
     "repelled from the line segment. "},
    {"PoleAcceleration", "RelativeToEmitter", "Boolean", 1, 0,
     "True to use the emitter orientation, otherwise use world space. "},
    {"PoleAcceleration", "FunctionTimingToLife", "Boolean", 0, 0,
     "True to time the function over each particles life, false to time relative to global time. "},
    {"PoleAcceleration", "CalculateAsForce", "Boolean", 0, 0,
     "True to take mass into account. Heavier particles will be affected less. "},
    {"PoleAcceleration", "TimingFunction", "Function", 0, 0, STRENGTH},
    {"LinearDrag", "DragConstant", "Number", F(0.0f), 0, "Negative to approach zero speed, Positive to speed up. "},
    {"WindDrag", "DragConstant", "Number", F(0.0f), 0,
     "Negative to approach windspeed, positive to go away from windspeed."},
    {"WindDrag", "VOffset", "3DVector", F(0.0f), 0, "We will try to match the windspeed plus this vector. "},
};

// The last column is the member count, and it equals the number of rows the schema has in MEMBERS,
// for example 7 for InitialMass. A member added to a schema therefore fails here until the count
// is raised, and it needs a row of its own above to have its default checked.
const SchemaRow SCHEMAS[] = {
    {"InitialMass", "class CInitialMassParamDef",
     "Gives particles physical mass characteristics, which may scale the effect of initial velocity or accelerations. ",
     7},
    {"ColorBlendFunction", "class CParticleBlendFunctionParamDef",
     "Blend the color of the particle over time. If only alpha fading is needed, use the alpha function module.", 4},
    {"GrowthRate", "class CParticleGrowthParamDef", "Change the size of the particle over time.", 2},
    {"2DRotation", "class C2DParticleRotationParamDef", "Add Rotation to a particle.", 5},
    {"PlanarAcceleration", "class CPlanarAccelerationParamDef",
     "Accelerates particles in a uniform direction, like gravity near the surface. ", 5},
    {"PointAcceleration", "class CPointAccelerationParamDef",
     "Accelerates particles toward a point, like gravity in space. ", 5},
    {"PoleAcceleration", "class CPoleAccelerationParamDef",
     "Accelerates particles toward a line segment -- useful for tornado or vortex effects. ", 6},
    {"LinearDrag", "class CLinearDragParamDef",
     "Slow down a particle with viscous drag. Heavier particles will be affected less.", 1},
    {"WindDrag", "class CWindDragParamDef",
     "Enable wind to affect particles using viscous drag. Heavier particles will be affected less.", 2},
};

} // namespace

// Looks everything up by name, then ties the names to the fixed offsets that the module code uses.
// A member that is moved or inserted without its offset constant being updated shows up here.
TEST_F(ParticleFixture, ModuleRecordsHaveTheirMembersDefaultsAndHelpTexts)
{
    // A fatal assert inside a helper only leaves that helper. The wrapper stops the whole test, so
    // the lookups further down don't run on schemas already known to be missing.
    ASSERT_NO_FATAL_FAILURE(test::ExpectSchemas(SCHEMAS));
    ASSERT_NO_FATAL_FAILURE(test::ExpectMembers(MEMBERS));
    // Vector defaults, and the offsets the modules read.
    const VectorRow vectors[] = {
        {"PlanarAcceleration", planar_acceleration::DIRECTION, {0, 0, -4.0f}},
        {"PointAcceleration", point_acceleration::LOCATION, {0, 0, 0}},
        {"PoleAcceleration", pole_acceleration::LOCATION, {0, 0, 4.0f}},
        {"PoleAcceleration", pole_acceleration::DIRECTION, {0, 0, 0}},
        {"WindDrag", particle_drag::V_OFFSET, {0, 0, 0}},
    };
    // Reads all three components at the offset constants, not at the offsets the schema reports,
    // so it checks the default and the constant together.
    test::ExpectVectorDefaults(vectors);
    auto* pole = dynamic_cast<CMultiParamDef*>(FindParamDef("PoleAcceleration"));
    // The timing function comes after the other members of its record, so its offset also shifts
    // if one of them changes size.
    EXPECT_EQ(pole->GetMember(pole->FindMember("TimingFunction"))->m_offset, pole_acceleration::TIMING_FUNCTION);
    auto* blend = dynamic_cast<CMultiParamDef*>(FindParamDef("ColorBlendFunction"));
    EXPECT_EQ(blend->GetMember(blend->FindMember("Timing"))->m_offset, color_blend::TIMING);
    auto* growth = dynamic_cast<CMultiParamDef*>(FindParamDef("GrowthRate"));
    // Member 0 is GrowthType. The cast gives null if the member is no longer an enum.
    auto* type = dynamic_cast<const CEnumParamDef*>(growth->GetMember(0)->m_definition);
    ASSERT_NE(type, nullptr);
    // The count is asserted first, which keeps the three name lookups below within range.
    ASSERT_EQ(type->GetValueCount(), 3);
    EXPECT_STREQ(type->GetValueName(0), "FixedSize-Meters");
    EXPECT_STREQ(type->GetValueName(1), "GrowthRate-MetersPerSecond");
    // Index 2 is also the default in MEMBERS, so a new GrowthRate record grows by percent per
    // second. Reordering the names would change what the stored indexes mean.
    EXPECT_STREQ(type->GetValueName(2), "GrowthRate-PercentPerSecond");
}

TEST_F(ParticleFixture, PrototypesMatchTheClassTableAndFindTheirSchemasOnce)
{
    CParticleManager* manager = GetParticleManager();
    // The position in this list is the index in the class table, so the order matters. Names may
    // repeat: 2DRotation stands at 5 and 6 and Function at 3 and 7, since two modules can share
    // one schema.
    const char* schemas[] = {"VolumeGenerator",    "InitialMass",        "ColorBlendFunction", "Function",
                             "GrowthRate",         "2DRotation",         "2DRotation",         "Function",
                             "PlanarAcceleration", "PointAcceleration",  "PoleAcceleration",   "LinearDrag",
                             "WindDrag"};
    // The bound is the length of the list above, and the two have to change together.
    for (int32_t i = 0; i < 13; ++i)
    {
        ASSERT_NO_FATAL_FAILURE(test::ExpectPrototypeMatchesClass(i, FindParamDef(schemas[i])));
        // Found again, not created a second time.
        SCOPED_TRACE(GetParticleModuleClasses()[i].m_name);
        // The count is taken just before the lookup. A prototype that registered its schema again
        // instead of finding it would raise the number.
        const uint32_t count = m_params.GetDefinitionCount();
        EXPECT_EQ(manager->GetModulePrototype(i)->GetParamDef(), FindParamDef(schemas[i]));
        EXPECT_EQ(m_params.GetDefinitionCount(), count);
    }
}

namespace
{

// Puts a line recorder where the rasterizer would be, so that a gizmo's output can be read back as
// a list of end points and colors.
class ModuleGizmoTest : public ParticleFixture
{
protected:
    void SetUp() override
    {
        ParticleFixture::SetUp();
        // The recorder has to be attached before the scene begins, as the drawing calls end up
        // there.
        m_context.Attach(&m_recorder, nullptr);
        m_context.SetCamera(CCamera(), nullptr);
        // A fatal failure in SetUp keeps the test body from running, so no test draws into a scene
        // that never began.
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    void TearDown() override
    {
        // The recorder is a member of this fixture, so it is taken out of the context before
        // anything is torn down. The base class goes last, the reverse of SetUp.
        m_context.ReplaceRasterizer(nullptr);
        ParticleFixture::TearDown();
    }
    // Draws one record and returns only the lines that this call added. The recorder keeps
    // collecting over the whole test, so the size noted before drawing marks where the new lines
    // start.
    std::vector<test::Line> Draw(const char* schemaName, const char* text, const CXForm& frame)
    {
        CParamDef* schema = FindParamDef(schemaName);
        void* record = schema->NewInstance();
        // The text is read over a record that already holds its defaults, so members it doesn't
        // name keep them. The tests below use this to reach the default of RelativeToEmitter.
        schema->ReadText(record, text);
        // The frame plays the part of the edited object's placement; the gizmo gets it through the
        // context, not as an argument.
        m_context.SetWorldTransform(&frame);
        const size_t before = m_recorder.m_lines.size();
        schema->DrawGizmos(&m_context, record);
        schema->DeleteInstance(&record);
        // The result is a copy, so it stays valid when a later call makes the recorder's vector
        // grow.
        return std::vector<test::Line>(m_recorder.m_lines.begin() + std::ptrdiff_t(before), m_recorder.m_lines.end());
    }

    // Declared before the context and therefore destroyed after it.
    test::LineRecorder m_recorder;
    CSceneDrawContext m_context;
};

// The tolerance is needed because the quarter turn is only a rounded float: its cosine is close to
// zero but not exactly zero.
void ExpectPoint(const C3DVector& actual, const C3DVector& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

// The three lines of a marker of size 1 about the centre.
void ExpectMarker(const std::vector<test::Line>& lines, size_t first, const C3DVector& centre)
{
    // Keeps the indexing below within the vector. The assert leaves only this helper, and the
    // calling test goes on.
    ASSERT_GE(lines.size(), first + 3);
    for (int axis = 0; axis < 3; ++axis)
    {
        // Only one component is set, so the offset relies on a new vector being zero. For the
        // centre (10,0,1) and axis 0 the line runs from (9.5,0,1) to (10.5,0,1); the axes come in
        // the order x, y, z.
        C3DVector d;
        d[axis] = 0.5f;
        ExpectPoint(lines[first + size_t(axis)].from, centre - d);
        ExpectPoint(lines[first + size_t(axis)].to, centre + d);
    }
}

} // namespace

// The frame is both turned and moved, so each expected point shows which of the two was applied.
// Each acceleration is drawn with settings that tell the cases apart.
TEST_F(ModuleGizmoTest, AccelerationsDrawInTheFrameOfTheEditedObject)
{
    CXForm frame;
    frame.SetIdentity();
    // A quarter turn about z, which carries the x axis onto the y axis line.
    frame.m_orientation.SetAxisAngle({0, 0, 1}, 1.5707964f);
    frame.m_position = {10, 0, 0};
    // Taken from the same rotation instead of being written as numbers, so the expectations don't
    // depend on which way a positive angle turns.
    const C3DVector turnedX = frame.m_orientation.RotateVector({1, 0, 0});

    // Planar: the shaft from the object along the direction (turned only when relative), then two barbs.
    std::vector<test::Line> lines = Draw("PlanarAcceleration", "Direction = (2,0,0)\r\n", frame);
    ASSERT_EQ(lines.size(), 3u);
    ExpectPoint(lines[0].from, {10, 0, 0});
    // RelativeToEmitter is false by default here, so the direction isn't turned, yet it still
    // starts at the object: (10,0,0) + (2,0,0) = (12,0,0).
    ExpectPoint(lines[0].to, {12, 0, 0});
    lines = Draw("PlanarAcceleration", "Direction = (2,0,0)\r\nRelativeToEmitter = true\r\n", frame);
    ASSERT_EQ(lines.size(), 3u);
    // Now the direction turns with the frame and keeps its length of 2.
    ExpectPoint(lines[0].to, C3DVector(10, 0, 0) + turnedX * 2.0f);
    // The first barb starts at the tip of the shaft, so it has to follow the turned end.
    ExpectPoint(lines[1].from, lines[0].to);

    // Point: a marker at the location, carried by the frame by default.
    lines = Draw("PointAcceleration", "Location = (1,0,0)\r\n", frame);
    ASSERT_EQ(lines.size(), 3u);
    // The location is turned first and then moved by the frame's position.
    ExpectMarker(lines, 0, C3DVector(10, 0, 0) + turnedX);
    lines = Draw("PointAcceleration", "Location = (1,0,0)\r\nRelativeToEmitter = false\r\n", frame);
    // With the flag off the location is a world position, so the frame's shift of 10 is dropped as
    // well. This differs from the planar case, which keeps the object as its starting point.
    ExpectMarker(lines, 0, {1, 0, 0});

    // Pole: the line and a marker at each end.
    lines = Draw("PoleAcceleration", "Location = (0,0,1)\r\nDirection = (0,0,3)\r\n", frame);
    // One line for the pole plus three for each of the two markers.
    ASSERT_EQ(lines.size(), 7u);
    ExpectPoint(lines[0].from, {10, 0, 1});
    // Direction is an offset from the location, not a second point, so the far end has z = 1 + 3 =
    // 4. Both vectors lie along the turning axis, which leaves only the frame's shift of 10 in x
    // to be seen.
    ExpectPoint(lines[0].to, {10, 0, 4});
    ExpectMarker(lines, 1, {10, 0, 1});
    ExpectMarker(lines, 4, {10, 0, 4});
    // A color of 0 would have no alpha either, so every line must carry some other value.
    for (const test::Line& line : lines)
        EXPECT_NE(line.color, 0u);

    // Nothing to draw without a context or a record.
    FindParamDef("PoleAcceleration")->DrawGizmos(nullptr, nullptr);
}
