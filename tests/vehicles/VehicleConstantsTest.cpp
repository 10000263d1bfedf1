// The vehicle constant records: defaults, bounded members, the default record derived from a
// vehicle mesh's joints and wheel nodes, the file written once and the vehicle body built from it.
#include "../creatures/CreatureTestWorld.h"

#include "params/ParamText.h"
#include "physics/VehicleConstants.h"

#include <cstring>

using namespace creature_test;

namespace
{

// A named plain node: a wheel node that is no mesh instance.
class NamedNode : public CXFormNode
{
public:
    // The pointer is stored, not the text, so the string has to outlive the node. The tests pass
    // string literals, which do.
    explicit NamedNode(const char* name) : m_name(name) {}
    const char* GetName() const override { return m_name; }

private:
    const char* m_name;
};

// Fixture for reading and deriving vehicle records. Both Derive and Read obtain a raw block from
// the record definition, fill it, decode it into a CVehicleSettings and delete the block before
// returning, so a test only holds the decoded copy. Tests that need the whole path go through
// CSimulation::CreateBodyFromMesh instead.
class VehicleConstants : public CreatureWorld
{
protected:
    // The record derived from a mesh instance, decoded.
    CVehicleSettings Derive(CMeshInstance* instance)
    {
        // NewInstance serves here only to get storage of the right size. DestroyInstance ends the
        // members it built but leaves the memory, and BuildDefaultVehicleConstants then fills that
        // memory itself. DeleteInstance at the end releases both members and memory, so it must
        // come after the decoding.
        CMultiParamDef* def = GetVehicleConstantsDef();
        void* block = def->NewInstance();
        def->DestroyInstance(block);
        BuildDefaultVehicleConstants(block, instance);
        CVehicleSettings settings;
        ReadVehicleConstants(static_cast<const CVehicleConstants*>(block), settings);
        def->DeleteInstance(&block);
        return settings;
    }

    // A record read from the text of its body.
    CVehicleSettings Read(const std::string& body)
    {
        // The block keeps the defaults NewInstance gave it wherever the text names no member, so
        // an empty body yields the default record. The body is what stands between the outer
        // braces: the "VehicleConstants = {" heading of a file is not part of it.
        CMultiParamDef* def = GetVehicleConstantsDef();
        void* block = def->NewInstance();
        def->ReadText(block, body.c_str());
        CVehicleSettings settings;
        ReadVehicleConstants(static_cast<const CVehicleConstants*>(block), settings);
        def->DeleteInstance(&block);
        return settings;
    }

    // A buggy whose joints are only those listed (its wheel meshes stay).
    std::unique_ptr<CShadedMesh> BuggyWithJoints(std::initializer_list<int> keep,
                                                 const std::string& constants = "")
    {
        // Without a path the mesh names a plain "buggy.vconst". That is enough for the tests that
        // call Derive, which takes the record from the instance and is not given the path.
        auto mesh = BuildPhysicsBuggyMesh(constants.empty() ? "buggy.vconst" : constants.c_str());
        for (uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
        {
            CShadedMesh* sub = mesh->GetSubMesh(i);
            const char* name = sub ? sub->GetName() : nullptr;
            // 12 is the length of "JOINT_Wheel_", so the text from name + 12 on is the joint's
            // number: "JOINT_Wheel_3" gives 3. Null sub-meshes, unnamed ones and the wheel meshes
            // themselves are passed over.
            if (!name || std::strncmp(name, "JOINT_Wheel_", 12) != 0)
                continue;
            bool kept = false;
            for (int k : keep)
                kept = kept || std::atoi(name + 12) == k;
            // The joint stays in the mesh but gets no node when an instance is initialised, so the
            // flag must be set before Init. An empty keep list drops every joint.
            if (!kept)
                sub->m_meshFlags |= MESH_FLAG_NO_INSTANCE;
        }
        return mesh;
    }
};

// Reads an empty body, so every value checked is one the definition supplies by itself. The gears
// are compared with those of a default-constructed CVehicleSettings, which keeps the two sets of
// defaults in step.
TEST_F(VehicleConstants, TheDefaultsOfAnEmptyRecord)
{
    const CVehicleSettings settings = Read("");
    const CVehicleSettings expected;
    EXPECT_EQ(settings.m_chassis.m_massTotal, 750.0f);
    EXPECT_EQ(settings.m_chassis.m_linearDamping, 0.05f);
    EXPECT_EQ(settings.m_chassis.m_gravityScalar, 1.0f);
    EXPECT_EQ(settings.m_maxTurnRadians, 1.2f);
    EXPECT_EQ(settings.m_turnLimiterCurve[3], 1.0f);
    EXPECT_EQ(settings.m_keyboardTurnRecoveryRate, 2.0f);
    EXPECT_EQ(settings.m_joyInitialTurnRampSlope, 0.6f);
    EXPECT_EQ(settings.m_joyInitialTRSInputLevel, 0.5f);
    EXPECT_EQ(settings.m_torque, 800.0f);
    EXPECT_EQ(settings.m_minRPM, 1000.0f);
    EXPECT_EQ(settings.m_optRPM, 4000.0f);
    EXPECT_EQ(settings.m_maxRPM, 6000.0f);
    EXPECT_EQ(settings.m_torqueFactorAtMaxRPM, 1.0f);
    EXPECT_EQ(settings.m_resistanceFactorAtOptRPM, 0.0f);
    EXPECT_EQ(settings.m_downshiftRPM, 3000.0f);
    EXPECT_EQ(settings.m_upshiftRPM, 5000.0f);
    EXPECT_EQ(settings.m_topSpeedKPH, 200.0f);
    EXPECT_EQ(settings.m_reverseGearRatio, 0.75f);
    EXPECT_EQ(settings.m_gears, expected.m_gears);
    EXPECT_TRUE(settings.m_wheels.empty());
}

TEST_F(VehicleConstants, MembersDescriptionsAndTheRegistry)
{
    CMultiParamDef* def = GetVehicleConstantsDef();
    ASSERT_NE(def, nullptr);
    // The helpers cast the raw block to CVehicleConstants, so the size the definition allocates
    // has to agree with the fixed layout.
    EXPECT_EQ(def->GetInstanceSize(), VehicleLayout::VEHICLE_SIZE);
    const char* members[] = {"ChassisBody", "ControlConstants", "EngineConstants", "TransmissionConstants",
                             "Wheels"};
    // Member order matters as well as the count: the checks below reach each nested definition by
    // its index, such as 3 for the transmission and 4 for the wheels.
    ASSERT_EQ(def->GetMemberCount(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(def->GetMember(i)->m_name, members[i]);
        EXPECT_EQ(def->GetMember(i)->m_description, "");
    }
    // Compares pointers: the chassis member uses the registered definition itself, not an equal
    // copy.
    EXPECT_EQ(def->GetMember(0)->m_definition, FindParamDef("RigidBodyConstants"));
    auto* wheels = dynamic_cast<CVectorParamDef*>(def->GetMember(4)->m_definition);
    ASSERT_NE(wheels, nullptr);
    EXPECT_STREQ(wheels->GetTypeName(), "WheelConstantsVector");
    auto* wheel = dynamic_cast<CMultiParamDef*>(wheels->GetElementDef());
    ASSERT_EQ(wheel->GetMemberCount(), 16);
    EXPECT_EQ(wheel->GetInstanceSize(), VehicleLayout::WHEEL_SIZE);
    EXPECT_EQ(wheel->GetMember(15)->m_name, "SteerDirectionMultiplier");
    EXPECT_EQ(wheel->GetMember(6)->m_description, "Position of the top of the wheel at its highest point. "
                                                  "Must be inside the chassis. This is specified "
                                                  "in chassis coordinates. ");
    auto* transmission = dynamic_cast<CMultiParamDef*>(def->GetMember(3)->m_definition);
    ASSERT_EQ(transmission->GetMemberCount(), 6);
    EXPECT_EQ(transmission->GetMember(5)->m_definition, FindParamDef("NumberVector"));
    auto* control = dynamic_cast<CMultiParamDef*>(def->GetMember(1)->m_definition);
    EXPECT_EQ(control->GetMember(5)->m_description, "");
    // Only the whole record is registered; the creature's "ControlConstants" never meets this one.
    EXPECT_EQ(FindParamDef("VehicleConstants"), def);
    for (const char* name :
         {"WheelConstants", "EngineConstants", "TransmissionConstants", "ControlConstants"})
        EXPECT_EQ(FindParamDef(name), nullptr) << name;
}

// Feeds one out-of-range or unusual value per case through the text reader and checks what arrives
// in the decoded settings.
TEST_F(VehicleConstants, BoundedMembersClampTheirText)
{
    // Opens two braces, the vector's and its first element's, so each wheel case has to end with
    // two closing ones.
    const std::string wheel = "Wheels = {\r\nNumElements = 1\r\nElem0 = {\r\n";
    struct Case
    {
        std::string m_text;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        float (*m_get)(const CVehicleSettings&);
        float m_expected;
    };
    // Some cases are clamped and some show that a member has no such bound. Drag 5 becomes 1 and
    // Radius -2 becomes 0, while AxleNumber -3, MassTotal 10 and a gear of 3 pass unchanged. The
    // gear getter returns -1 unless there is exactly one gear, so a wrong count cannot pass as 3.
    const Case cases[] = {
        // The description names -1, but the minimum is 0.
        {wheel + "SteerDirectionMultiplier = -1\r\n}\r\n}",
         [](const CVehicleSettings& s) { return s.m_wheels.at(0).m_steerDirectionMultiplier; }, 0.0f},
        {wheel + "Drag = 5\r\n}\r\n}", [](const CVehicleSettings& s) { return s.m_wheels.at(0).m_drag; },
         1.0f},
        {wheel + "Radius = -2\r\n}\r\n}", [](const CVehicleSettings& s) { return s.m_wheels.at(0).m_radius; },
         0.0f},
        {wheel + "AxleNumber = -3\r\n}\r\n}",
         [](const CVehicleSettings& s) { return float(s.m_wheels.at(0).m_axleNumber); }, -3.0f},
        {"EngineConstants = {\r\nTorqueFactorAtMinRPM = 2\r\n}",
         [](const CVehicleSettings& s) { return s.m_torqueFactorAtMinRPM; }, 1.0f},
        {"EngineConstants = {\r\nMaxRPM = -6000\r\n}", [](const CVehicleSettings& s) { return s.m_maxRPM; },
         0.0f},
        {"ControlConstants = {\r\nMaxTurnRadians = -1\r\n}",
         [](const CVehicleSettings& s) { return s.m_maxTurnRadians; }, 0.0f},
        {"ChassisBody = {\r\nMassTotal = 10\r\n}",
         [](const CVehicleSettings& s) { return s.m_chassis.m_massTotal; }, 10.0f},
        {"TransmissionConstants = {\r\nGears = {\r\nNumElements = 1\r\nElem0 = 3\r\n}\r\n}",
         [](const CVehicleSettings& s) { return s.m_gears.size() == 1 ? s.m_gears[0] : -1.0f; }, 3.0f},
    };
    for (const Case& c : cases)
    {
        const CVehicleSettings settings = Read(c.m_text);
        EXPECT_EQ(c.m_get(settings), c.m_expected) << c.m_text;
    }
    // The wheel's other members keep their defaults.
    const CVehicleSettings one = Read(cases[0].m_text);
    ASSERT_EQ(one.m_wheels.size(), 1u);
    EXPECT_EQ(one.m_wheels[0].m_radius, 0.4f);
    EXPECT_EQ(one.m_wheels[0].m_maxBrakingTorque, 1200.0f);
    EXPECT_TRUE(one.m_wheels[0].m_handbrakeEnable);
    EXPECT_EQ(one.m_wheels[0].m_suspensionDirection.z, -1.0f);
}

// Derives the record from the complete buggy and checks each wheel against its joint's place:
// wheels 0 and 1 share axle 0 at the front and steer, wheels 2 and 3 share axle 1 at the rear and
// do not.
TEST_F(VehicleConstants, FourJointsGiveFourWheelsInPairsFromTheirMeshes)
{
    // Declared before the instance so that it is destroyed after it; the instance is initialised
    // from a bare pointer to this mesh.
    auto mesh = BuildPhysicsBuggyMesh();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    const CVehicleSettings settings = Derive(&instance);
    ASSERT_EQ(settings.m_wheels.size(), 4u);
    EXPECT_EQ(settings.m_chassis.m_massTotal, 750.0f);
    // Expected values by wheel index. Wheel 2, for example, is on axle 1, does not steer, and sits
    // at negative x and positive y.
    const int axles[] = {0, 0, 1, 1};
    const float steer[] = {1, 1, 0, 0};
    const float xs[] = {1, 1, -1, -1};
    const float ys[] = {1, -1, 1, -1};
    for (int j = 0; j < 4; ++j)
    {
        const CWheelConstants& w = settings.m_wheels[size_t(j)];
        EXPECT_EQ(w.m_axleNumber, axles[j]) << j;
        EXPECT_EQ(w.m_steerDirectionMultiplier, steer[j]) << j;
        // The engine's torque is shared out equally, 1 / 4 per wheel. A quarter is exact in a
        // float, so plain equality works.
        EXPECT_EQ(w.m_engineTorqueScalar, 0.25f) << j;
        EXPECT_FLOAT_EQ(w.m_radius, PHYSICS_LEVEL_BUGGY_WHEEL_RADIUS) << j;
        EXPECT_FLOAT_EQ(w.m_width, 0.2f) << j;
        EXPECT_FLOAT_EQ(w.m_chassisAttachPoint.x, xs[j] * PHYSICS_LEVEL_BUGGY_WHEEL_X) << j;
        EXPECT_FLOAT_EQ(w.m_chassisAttachPoint.y, ys[j] * PHYSICS_LEVEL_BUGGY_WHEEL_Y) << j;
        // The attach point lies above the wheel's centre by 0.3 of its radius; x and y are taken
        // over as they are.
        EXPECT_FLOAT_EQ(w.m_chassisAttachPoint.z, PHYSICS_LEVEL_BUGGY_WHEEL_Z + 0.3f * w.m_radius) << j;
        EXPECT_EQ(w.m_suspensionDirection.z, -1.0f);
        EXPECT_EQ(w.m_friction, 2.0f);
    }
}

TEST_F(VehicleConstants, CountingStopsAtTheFirstMissingJoint)
{
    struct Case
    {
        // An initializer_list does not own its numbers. Brace-initialising the local table gives
        // the backing arrays the same lifetime as cases, so the lists must not be kept beyond it.
        std::initializer_list<int> m_joints;
        size_t m_wheels;
    };
    // Joints are counted from 0 up to the first gap. With {0, 1, 3} joint 2 is missing, so two
    // wheels result and joint 3 is ignored; with {1, 2, 3} the count ends at once with none.
    const Case cases[] = {{{0, 1, 3}, 2}, {{1, 2, 3}, 0}, {{0}, 1}, {{0, 1, 2}, 3}};
    for (const Case& c : cases)
    {
        auto mesh = BuggyWithJoints(c.m_joints);
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        const CVehicleSettings settings = Derive(&instance);
        ASSERT_EQ(settings.m_wheels.size(), c.m_wheels);
        // Each wheel gets an equal share, so three wheels get 1/3 each. With no wheels the body
        // never runs and 1 / 0 is not evaluated.
        for (const CWheelConstants& w : settings.m_wheels)
            EXPECT_FLOAT_EQ(w.m_engineTorqueScalar, 1.0f / float(c.m_wheels));
    }
}

TEST_F(VehicleConstants, AWheelNodeThatIsNoMeshKeepsTheDefaultSizeButGivesTheAttachPoint)
{
    // Joints and wheel nodes are plain nodes; a joint is itself a wheel node.
    auto mesh = BuggyWithJoints({});
    // Leaves the instance without nodes for any of the buggy's sub-meshes, so the only wheel
    // joints it has are the two plain nodes added below.
    for (uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
        mesh->GetSubMesh(i)->m_meshFlags |= MESH_FLAG_NO_INSTANCE;
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    NamedNode joint0("JOINT_Wheel_0");
    NamedNode joint1("JOINT_Wheel_1");
    instance.AddChild(&joint0, nullptr);
    instance.AddChild(&joint1, nullptr);
    joint0.SetLocalTransform(CXForm(C3DVector(2, 1, 0.5f)));
    joint1.SetLocalTransform(CXForm(C3DVector(2, -1, 0.5f)));
    const CVehicleSettings settings = Derive(&instance);
    ASSERT_EQ(settings.m_wheels.size(), 2u);
    // A plain node has no mesh to measure, so radius and width stay at the record's defaults.
    EXPECT_EQ(settings.m_wheels[0].m_radius, 0.4f);
    EXPECT_EQ(settings.m_wheels[0].m_width, 0.2f);
    EXPECT_FLOAT_EQ(settings.m_wheels[0].m_chassisAttachPoint.x, 2.0f);
    EXPECT_FLOAT_EQ(settings.m_wheels[1].m_chassisAttachPoint.y, -1.0f);
    // The lift uses the default radius: 0.5 + 0.3 x 0.4 = 0.62.
    EXPECT_FLOAT_EQ(settings.m_wheels[1].m_chassisAttachPoint.z, 0.5f + 0.3f * 0.4f);
    // The nodes are locals declared after the instance and are destroyed before it, so they are
    // taken out first; otherwise the instance would still have children that no longer exist.
    instance.RemoveChild(&joint0);
    instance.RemoveChild(&joint1);
}

// Follows one constants file through two loads. The first finds no file, derives the record from
// the mesh and writes it; the second has a mesh that would derive a different record, which shows
// where its values came from.
TEST_F(VehicleConstants, AMissingFileIsWrittenFromTheMeshOnceAndTheBodyHasItsWheels)
{
    const std::string path = m_folder / "buggy.vconst";
    auto mesh = BuildPhysicsBuggyMesh(path.c_str());
    auto* instance = new CMeshInstance();
    instance->Init(mesh.get(), nullptr, nullptr);
    CCollisionBody* body = CSimulation::CreateBodyFromMesh(instance, nullptr, &m_dataSet);
    auto* vehicle = dynamic_cast<CVehicleBody*>(body);
    ASSERT_NE(vehicle, nullptr);
    EXPECT_EQ(vehicle->m_kind, BODY_KIND_VEHICLE);
    ASSERT_EQ(vehicle->GetWheelCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        ASSERT_NE(vehicle->GetWheelMesh(i), nullptr);
        // Wheel i of the record is tied to the node named "Wheel_i", so the record's order and the
        // node names have to agree.
        EXPECT_STREQ(vehicle->GetWheelMesh(i)->GetName(), ("Wheel_" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(vehicle->GetResponseFactor(), 1.0f);
    CVehicleSettings settings;
    ASSERT_TRUE(ReadVehicleConstants(vehicle->GetVehicleConstants(), settings));
    EXPECT_EQ(settings.m_chassis.m_massTotal, 750.0f);

    // The file holds the record's text form and its terminating zero.
    const std::string written = m_folder.ReadFile("buggy.vconst");
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\0');
    // rfind with position 0 only tries the start of the text, so this checks that the file begins
    // with the heading.
    EXPECT_EQ(written.rfind("VehicleConstants = {", 0), 0u);
    EXPECT_NE(written.find("NumElements = 4"), std::string::npos);
    // The body does not own its mesh instance: the test deletes the instance itself, after the
    // body.
    delete body;

    // A later load reads the file and no longer looks at the wheel joints.
    auto fewer = BuggyWithJoints({0}, path);
    auto* second = new CMeshInstance();
    second->Init(fewer.get(), nullptr, nullptr);
    // A data set the first load never used, so the record cannot be one that load left in
    // m_dataSet.
    CSourceDataSet fresh;
    CCollisionBody* again = CSimulation::CreateBodyFromMesh(second, nullptr, &fresh);
    ASSERT_NE(dynamic_cast<CVehicleBody*>(again), nullptr);
    EXPECT_EQ(static_cast<CVehicleBody*>(again)->GetWheelCount(), 4u);
    EXPECT_EQ(m_folder.ReadFile("buggy.vconst"), written);
    delete again;
    delete second;
    delete instance;
}

// Two ways to get no body at all, each with its own log capture so that a message from one cannot
// satisfy the other. The mesh instance remains the test's to delete after a failure.
TEST_F(VehicleConstants, UnreadableConstantsOrNoBoundsGiveNoBody)
{
    {
        test::LogCapture log;
        // A folder that does not exist under /proc and cannot be created there, so the file can be
        // neither read nor written with defaults.
        auto mesh = BuildPhysicsBuggyMesh("/proc/no_such_folder/buggy.vconst");
        auto* instance = new CMeshInstance();
        instance->Init(mesh.get(), nullptr, nullptr);
        EXPECT_EQ(CSimulation::CreateBodyFromMesh(instance, nullptr, &m_dataSet), nullptr);
        EXPECT_TRUE(log.Contains("No vehicle constants"));
        delete instance;
    }
    {
        test::LogCapture log;
        auto mesh = BuildPhysicsBuggyMesh((m_folder / "bare.vconst").c_str());
        // Renaming every "bounds" text leaves the mesh without a collision shape. This is done
        // before Init and CreateBodyFromMesh see the mesh. Attach points of other types fail the
        // cast and are skipped. The path is in the writable test folder, so the constants are not
        // what fails.
        CAttachTable& table = mesh->GetAttachTable();
        for (uint32_t i = 0; i < table.GetCount(); ++i)
            if (auto* point = dynamic_cast<CStringAttach*>(table.GetAttachPoint(i));
                point && point->m_text == "bounds")
                point->m_text = "decor";
        auto* instance = new CMeshInstance();
        instance->Init(mesh.get(), nullptr, nullptr);
        EXPECT_EQ(CSimulation::CreateBodyFromMesh(instance, nullptr, &m_dataSet), nullptr);
        EXPECT_TRUE(log.Contains("Error: No Collision Shape Specified"));
        delete instance;
    }
}

// Unlike a file that cannot be opened, one with damaged contents still gives a vehicle body, built
// from whatever the reader accepted.
TEST_F(VehicleConstants, TruncatedAndCorruptFilesGiveABodyOfWhatCouldBeRead)
{
    struct Case
    {
        const char* m_name;
        // A std::string rather than a C string because the junk case contains a zero byte, which
        // has to reach the file.
        std::string m_bytes;
        uint32_t m_wheels;
        float m_mass;
    };
    // A record cut off inside its braces reads as the defaults.
    const Case cases[] = {
        {"truncated.vconst",
         "VehicleConstants = {\r\nChassisBody = {\r\nMassTotal = 90\r\n}\r\nWheels = {\r\nNumElements = "
         "2\r\nElem0 = {\r\nRad",
         0, 750.0f},
        {"junk.vconst", std::string("\x01\xff\x7f{{{}}}=\0\x80 = = {", 16), 0, 750.0f},
        {"nan.vconst", "VehicleConstants = {\r\nChassisBody = {\r\nMassTotal = nan\r\n}\r\n}\r\n", 0, 0.0f},
        {"negative.vconst", "VehicleConstants = {\r\nWheels = {\r\nNumElements = -5\r\n}\r\n}\r\n", 0,
         750.0f},
    };
    for (const Case& c : cases)
    {
        const std::string path = m_folder.WriteFile(c.m_name, c.m_bytes);
        auto mesh = BuildPhysicsBuggyMesh(path.c_str());
        auto* instance = new CMeshInstance();
        instance->Init(mesh.get(), nullptr, nullptr);
        CCollisionBody* body = CSimulation::CreateBodyFromMesh(instance, nullptr, &m_dataSet);
        auto* vehicle = dynamic_cast<CVehicleBody*>(body);
        // Stops the test here if no body was made, as everything below dereferences it.
        ASSERT_NE(vehicle, nullptr) << c.m_name;
        // A negative element count reads as an empty vector: NumElements = -5 gives 0 wheels.
        EXPECT_EQ(vehicle->GetWheelCount(), c.m_wheels) << c.m_name;
        CVehicleSettings settings;
        ReadVehicleConstants(vehicle->GetVehicleConstants(), settings);
        // The truncated file has a complete MassTotal = 90, yet the mass is the default 750,
        // because a record without its closing braces is dropped whole. In the nan case the record
        // is well formed and only the value is bad, so the mass becomes 0 and not the default.
        EXPECT_EQ(settings.m_chassis.m_massTotal, c.m_mass) << c.m_name;
        for (const CWheelConstants& w : settings.m_wheels)
            EXPECT_TRUE(std::isfinite(w.m_radius));
        // An existing file, however bad, is never rewritten.
        EXPECT_EQ(m_folder.ReadFile(c.m_name), c.m_bytes) << c.m_name;
        delete body;
        delete instance;
    }
}

} // namespace
