// The body constant records: members, defaults, bounds, text round trips and their registration,
// on their own and through the world's engine-schema seam.
#include "physics/BodyConstants.h"

#include "anim/AnimSeams.h"
#include "app/WorldSeams.h"
#include "level/LevelSeams.h"
#include "params/ParamManager.h"
#include "physics/PhysicsSeams.h"
#include "support/TempDir.h"
#include "terrain/TerrainSeams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// The record getters take no manager argument, yet what they register turns up in m_params:
// constructing a CParamManager is enough to make it the one they work on.
class BodyConstantsTest : public testing::Test
{
protected:
    // The record getters return null until the basic types exist, so this has to come before any
    // request.
    void SetUp() override { m_params.RegisterBasicTypes(); }

    // Works because members are four bytes each and lie in index order: member 3 is read from byte
    // 12. The material type is an integer, so its index must not be read through here.
    static float Number(const void* record, int32_t member)
    {
        return LoadParamField<float>(record, 4 * size_t(member));
    }
    // count is the end index, not a number of values: first 1 and count 6 yield the five floats of
    // members 1 to 5, which is how the rigid record's leading integer is skipped.
    static std::vector<float> Numbers(const void* record, int32_t first, int32_t count)
    {
        std::vector<float> out;
        for (int32_t i = first; i < count; ++i)
            out.push_back(Number(record, i));
        return out;
    }

    CParamManager m_params;
};

} // namespace

TEST_F(BodyConstantsTest, TheRigidRecordHasItsMembersAndOwnBoundedNumbers)
{
    CMultiParamDef* def = GetRigidBodyConstantsDef();
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->GetTypeName(), "RigidBodyConstants");
    EXPECT_STREQ(def->GetClassNameText(), "class CRigidBodyConstDef");
    EXPECT_EQ(m_params.FindParamDef("RigidBodyConstants"), def);
    const char* names[] = {"MaterialType", "LinearDamping", "AngularDamping",
                           "MassTotal",    "LockStrength",  "GravityScalar"};
    ASSERT_EQ(def->GetMemberCount(), RIGID_MEMBER_COUNT);
    EXPECT_EQ(def->GetInstanceSize(), 24u);
    for (int32_t i = 0; i < RIGID_MEMBER_COUNT; ++i)
    {
        const ParamMember* member = def->GetMember(i);
        EXPECT_EQ(member->m_name, names[i]);
        EXPECT_EQ(member->m_description, "");
        EXPECT_EQ(member->m_flags, 0);
        EXPECT_EQ(member->m_offset, 4u * uint32_t(i));
        if (i == RIGID_MATERIAL_TYPE)
        {
            // The material type shares the manager's Integer definition and has no bounds, so the
            // number checks below do not apply to it.
            EXPECT_EQ(member->m_definition, m_params.FindParamDef("Integer"));
            continue;
        }
        const auto* bounded = dynamic_cast<const CLimitNumberParamDef*>(member->m_definition);
        ASSERT_NE(bounded, nullptr) << names[i];
        EXPECT_EQ(bounded->GetMinimum(), 0.0f);
        // The upper bound is the largest finite float, so among finite values only negative ones
        // are cut off.
        EXPECT_EQ(bounded->GetMaximum(), 3.4028235e38f);
        EXPECT_STREQ(bounded->GetTypeName(), "Number");
        // Private to the record, never the registered "Number".
        EXPECT_NE(member->m_definition, m_params.FindParamDef("Number"));
    }
}

TEST_F(BodyConstantsTest, TheSimpleRecordUsesTheRegisteredNumber)
{
    CMultiParamDef* def = GetSimpleBodyConstantsDef();
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->GetTypeName(), "SimpleBodyConstants");
    EXPECT_STREQ(def->GetClassNameText(), "class CSimpleBodyConstDef");
    const char* names[] = {"Friction", "Restitution", "Damping", "Mass", "GravityScalar"};
    ASSERT_EQ(def->GetMemberCount(), SIMPLE_MEMBER_COUNT);
    for (int32_t i = 0; i < SIMPLE_MEMBER_COUNT; ++i)
    {
        EXPECT_EQ(def->GetMember(i)->m_name, names[i]);
        // Pointer equality: the members share the manager's own Number definition rather than a
        // bounded one, which is why a negative mass survives a read in the clamping test.
        EXPECT_EQ(def->GetMember(i)->m_definition, m_params.FindParamDef("Number"));
        EXPECT_EQ(def->GetMember(i)->m_description, "");
    }
}

TEST_F(BodyConstantsTest, AnEmptyTextGivesTheDefaults)
{
    CMultiParamDef* rigid = GetRigidBodyConstantsDef();
    CMultiParamDef* simple = GetSimpleBodyConstantsDef();
    ASSERT_TRUE(rigid && simple);
    // Three texts that set nothing: empty, one naming a member neither record has, and null. The
    // cast gives the list one element type, since a bare nullptr would not deduce as const char*.
    for (const char* text : {"", "Unknown = 7", static_cast<const char*>(nullptr)})
    {
        void* r = rigid->NewInstance();
        void* s = simple->NewInstance();
        // Garbage first: the read must replace every member.
        std::memset(r, 0x5A, rigid->GetInstanceSize());
        std::memset(s, 0x5A, simple->GetInstanceSize());
        rigid->ReadText(r, text);
        simple->ReadText(s, text);
        EXPECT_EQ(LoadParamField<int32_t>(r), 0);
        EXPECT_EQ(Numbers(r, 1, RIGID_MEMBER_COUNT), (std::vector<float>{0.05f, 0.05f, 100.0f, 0.0f, 1.0f}));
        EXPECT_EQ(Numbers(s, 0, SIMPLE_MEMBER_COUNT), (std::vector<float>{0.2f, 0.5f, 0.05f, 20.0f, 1.0f}));
        rigid->DeleteInstance(&r);
        simple->DeleteInstance(&s);
    }
}

TEST_F(BodyConstantsTest, BoundedMembersClampWhileSimpleMembersKeepTheirValue)
{
    CMultiParamDef* rigid = GetRigidBodyConstantsDef();
    CMultiParamDef* simple = GetSimpleBodyConstantsDef();
    ASSERT_TRUE(rigid && simple);
    void* r = rigid->NewInstance();
    // The entries need not follow member order. The two negative floats are raised to the lower
    // bound 0, while -3 stays because the integer member has no bounds.
    rigid->ReadText(r,
                    "MassTotal = -5\r\nLinearDamping = -1\r\nAngularDamping = 2.5\r\nMaterialType = -3\r\n");
    EXPECT_EQ(Number(r, RIGID_MASS_TOTAL), 0.0f);
    EXPECT_EQ(Number(r, RIGID_LINEAR_DAMPING), 0.0f);
    EXPECT_EQ(Number(r, RIGID_ANGULAR_DAMPING), 2.5f);
    EXPECT_EQ(LoadParamField<int32_t>(r), -3);
    EXPECT_EQ(Number(r, RIGID_GRAVITY_SCALAR), 1.0f);
    // A read starts again from the defaults: linear damping goes from 0 and angular damping from
    // 2.5 back to 0.05, although the text names only the mass.
    rigid->ReadText(r, "MassTotal = 50");
    EXPECT_EQ(Numbers(r, 1, RIGID_MEMBER_COUNT), (std::vector<float>{0.05f, 0.05f, 50.0f, 0.0f, 1.0f}));
    rigid->DeleteInstance(&r);

    void* s = simple->NewInstance();
    simple->ReadText(s, "Mass = -5");
    EXPECT_EQ(Number(s, SIMPLE_MASS), -5.0f);
    EXPECT_EQ(Number(s, SIMPLE_FRICTION), 0.2f);
    simple->DeleteInstance(&s);
}

TEST_F(BodyConstantsTest, WrittenTextReadsBackEqual)
{
    for (CMultiParamDef* def : {GetRigidBodyConstantsDef(), GetSimpleBodyConstantsDef()})
    {
        ASSERT_NE(def, nullptr);
        void* written = def->NewInstance();
        // One text serves both records because names a record lacks are skipped: the rigid one
        // passes over Friction, Mass, Restitution and Damping, the simple one over MaterialType,
        // LinearDamping, MassTotal and LockStrength. Only GravityScalar belongs to both.
        def->ReadText(written, "MaterialType = 10\r\nLinearDamping = 0.25\r\nMassTotal = 7.5\r\n"
                               "LockStrength = 3\r\nGravityScalar = 0.5\r\nFriction = 0.75\r\nMass = -2\r\n"
                               "Restitution = 0.125\r\nDamping = 1.5\r\n");
        // A parameter file: the type name, then the record's block.
        std::string text = def->GetTypeName();
        text += " = ";
        def->WriteText(written, text, 0);
        EXPECT_NE(text.find("GravityScalar = "), std::string::npos) << text;
        void* read = m_params.ReadInstanceText(def, text.c_str(), false);
        ASSERT_NE(read, nullptr) << text;
        // Comparing bytes demands identical bits, not near values. The fractions given above, such
        // as 0.25, 7.5 and 0.125, are exact binary floats, so decimal text can carry them without
        // rounding.
        EXPECT_EQ(std::memcmp(written, read, def->GetInstanceSize()), 0) << text;
        // Not the defaults: every member was read.
        void* defaults = def->NewInstance();
        EXPECT_NE(std::memcmp(defaults, read, def->GetInstanceSize()), 0);
        def->DeleteInstance(&defaults);
        def->DeleteInstance(&written);
        def->DeleteInstance(&read);
    }
}

TEST_F(BodyConstantsTest, ASecondRequestReturnsTheFirstDefinition)
{
    test::LogCapture log;
    CMultiParamDef* rigid = GetRigidBodyConstantsDef();
    CMultiParamDef* simple = GetSimpleBodyConstantsDef();
    // Taken after the first requests, since those are what add the definitions.
    const uint32_t count = m_params.GetDefinitionCount();
    EXPECT_EQ(GetRigidBodyConstantsDef(), rigid);
    EXPECT_EQ(GetSimpleBodyConstantsDef(), simple);
    EXPECT_EQ(m_params.GetDefinitionCount(), count);
    EXPECT_EQ(log.Text(), "");
}

TEST(BodyConstantsRegistration, NothingIsRegisteredBeforeTheBasicTypes)
{
    EXPECT_EQ(GetRigidBodyConstantsDef(), nullptr) << "no manager";
    CParamManager bare;
    EXPECT_EQ(GetRigidBodyConstantsDef(), nullptr);
    EXPECT_EQ(GetSimpleBodyConstantsDef(), nullptr);
    EXPECT_EQ(bare.GetDefinitionCount(), 0u);
    bare.RegisterBasicTypes();
    // The same getters succeed once the types exist, so an earlier null result is not remembered.
    EXPECT_NE(GetRigidBodyConstantsDef(), nullptr);
    EXPECT_NE(GetSimpleBodyConstantsDef(), nullptr);
}

namespace
{
// A plain function pointer carries no state, so the calls are counted in a variable shared by the
// tests; each resets it before running the seam.
int s_earlierSchemaCalls = 0;
void EarlierSchemas()
{
    ++s_earlierSchemaCalls;
}
} // namespace

TEST(BodyConstantsRegistration, TheWorldSeamChainsTheSchemasAfterEarlierOnes)
{
    auto& seam = GetWorldSeams().params.RegisterEngineSchemas;
    void (*const saved)() = seam;
    seam = EarlierSchemas;
    RegisterPhysics();
    // Registering again does not chain the library to itself.
    RegisterPhysics();
    ASSERT_NE(seam, EarlierSchemas);

    CParamManager world;
    world.RegisterBasicTypes();
    s_earlierSchemaCalls = 0;
    test::LogCapture log;
    // One call must reach both the function that was installed first and the physics schemas. A
    // library chained to itself would run its schemas again or never return.
    seam();
    EXPECT_EQ(s_earlierSchemaCalls, 1);
    EXPECT_NE(world.FindParamDef("RigidBodyConstants"), nullptr);
    EXPECT_NE(world.FindParamDef("SimpleBodyConstants"), nullptr);
    const uint32_t count = world.GetDefinitionCount();
    // A second run calls the earlier function again but adds no definitions, because the getters
    // hand back what is already registered.
    seam();
    EXPECT_EQ(s_earlierSchemaCalls, 2);
    EXPECT_EQ(world.GetDefinitionCount(), count);
    EXPECT_EQ(log.Text().find("Already Used!"), std::string::npos) << log.Text();
    seam = saved;
}

// Test after test, a process registers the libraries in turn more than once: the seam still runs
// every library's schemas, and whoever came first, once each, and returns.
TEST(BodyConstantsRegistration, TerrainAndPhysicsRegisteredInTurnTwiceRunOnceEach)
{
    // Registering libraries can fill more than the params seam, so all three seam tables are
    // copied whole and put back at the end.
    const CWorldSeams savedWorld = GetWorldSeams();
    const CLevelSeams savedLevel = GetLevelSeams();
    const CAnimSeams savedAnim = GetAnimSeams();
    auto& seam = GetWorldSeams().params.RegisterEngineSchemas;
    seam = EarlierSchemas;
    RegisterTerrain();
    RegisterPhysics();
    // The hard case: by now physics is at the front of the seam, not terrain, so comparing only
    // the front pointer would link terrain in again and make the chain terrain, physics, terrain,
    // a loop.
    RegisterTerrain();
    RegisterPhysics();

    CParamManager world;
    world.RegisterBasicTypes();
    s_earlierSchemaCalls = 0;
    test::LogCapture log;
    seam();
    EXPECT_EQ(s_earlierSchemaCalls, 1);
    EXPECT_NE(world.FindParamDef("GroundDetailConst"), nullptr);
    EXPECT_NE(world.FindParamDef("RigidBodyConstants"), nullptr);
    EXPECT_NE(world.FindParamDef("VehicleConstants"), nullptr);
    EXPECT_EQ(log.Text().find("Already Used!"), std::string::npos) << log.Text();
    GetWorldSeams() = savedWorld;
    GetLevelSeams() = savedLevel;
    GetAnimSeams() = savedAnim;
}
