// The creature constant records: defaults of an empty file, the bounded members, the display form
// of a move state, the text round trip and what the registry holds.
#include "CreatureTestWorld.h"

#include "params/ParamText.h"
#include "physics/CreatureConstants.h"

#include <cstring>

using namespace creature_test;

namespace
{

// Works on the schema as well as on files. Some tests load a record through the data set as the
// game does, while others create a bare block from a definition, read text into it and look at a
// member by its offset.
class CreatureConstants : public CreatureWorld
{
protected:
    // The member definition of a record reached by member names from the move-state record.
    CParamDef* MoveMember(const char* record)
    {
        // MoveStates is a vector whose element definition describes one move state, and the
        // members of that state are records themselves, such as Control or Power. The walk goes
        // from the whole record to the vector, its element and the named member.
        CMultiParamDef* def = GetCreatureConstantsDef();
        auto* vector = dynamic_cast<CVectorParamDef*>(def->GetMember(def->FindMember("MoveStates"))->m_definition);
        auto* move = dynamic_cast<CMultiParamDef*>(vector->GetElementDef());
        return move->GetMember(move->FindMember(record))->m_definition;
    }
};

// The expected numbers are the schema's defaults written out, so changing a default in the schema
// means changing it here too.
TEST_F(CreatureConstants, AnEmptyFileReadsAsTheDefaults)
{
    const std::string path = m_folder.WriteFile("empty.cconst", std::string(1, '\0'));
    const void* record = m_dataSet.GetParameters(path.c_str(), GetCreatureConstantsDef());
    ASSERT_NE(record, nullptr);
    CCreatureConstants constants;
    ASSERT_TRUE(ReadCreatureConstants(record, constants));
    EXPECT_EQ(constants.m_gravityScalar, 2.0f);
    EXPECT_EQ(constants.m_mass, 100.0f);
    EXPECT_FALSE(constants.m_applyRotationsToCollisionBody);
    EXPECT_EQ(constants.m_initialMoveState, 0);
    // An empty file still has one state, named Walk. A file that sets NumElements to 0 has none,
    // so the two are different cases for a reader.
    ASSERT_EQ(constants.m_moveStateCount, 1u);
    EXPECT_STREQ(GetCreatureMoveStateName(record, 0), "Walk");
    CCreatureMoveConstants state;
    ASSERT_TRUE(ReadCreatureMoveConstants(record, 0, state));
    const CCreatureMoveConstants defaults;
    EXPECT_EQ(state.m_inputScalarUpDown.x, defaults.m_inputScalarUpDown.x);
    EXPECT_EQ(state.m_turnSpeedCurve[3], 1.0f);
    EXPECT_EQ(state.m_powerAxisScalar.y, 1.0f);
    EXPECT_EQ(state.m_powerAxisScalar.z, 0.0f);
    EXPECT_EQ(state.m_maxSpeedBegin, 16.0f);
    EXPECT_EQ(state.m_contactAngleFactorEnd, 0.7f);
    EXPECT_EQ(state.m_viscousDragGroundSide, 0.02f);
    EXPECT_EQ(state.m_contactValidTime, 0.3f);
    EXPECT_EQ(state.m_maxGroundAngleThreshold, 0.8f);
    EXPECT_EQ(state.m_rotationalAcceleration.y, 50.0f);
    EXPECT_EQ(state.m_pitchMaxValue, 1.2f);
    EXPECT_EQ(state.m_accelForce, 40.0f);
    EXPECT_EQ(state.m_maxRotationalSpeed.x, 15.0f);
    // A negative duration marks a state with no fixed length, which is why the clamping test below
    // lets negative values through.
    EXPECT_EQ(state.m_duration, -1.0f);
    EXPECT_EQ(state.m_contactOrientType, CREATURE_ORIENT_FORCE_VERTICAL);
    // The same name gives the same record again.
    EXPECT_EQ(m_dataSet.GetParameters(path.c_str(), GetCreatureConstantsDef()), record);
}

TEST_F(CreatureConstants, BoundedMembersClampTheirTextAndDurationKeepsNegativeValues)
{
    struct Case
    {
        const char* m_record;
        const char* m_member;
        const char* m_text;
        float m_expected;
    };
    // Drag, force and times stop at 0 from below, and factors stop at 1 from above. MaxSpeedEnd
    // keeps 1e30 and so has no small upper limit. PitchMaxValue and Duration keep negative values,
    // and 0.25 shows that a value within its bounds is left alone.
    const Case cases[] = {
        {"Friction", "ViscousDragAir", "-3", 0.0f},
        {"Friction", "ContactFrictionFactor", "5", 1.0f},
        {"Friction", "ContactFrictionFactor", "0.25", 0.25f},
        {"Power", "AutoDecelerateFactor", "1.5", 1.0f},
        {"Power", "AccelForce", "-1", 0.0f},
        {"Power", "MaxSpeedEnd", "1e30", 1e30f},
        {"Control", "AirInputScalar", "2", 1.0f},
        {"Control", "AirInputScalar", "-2", 0.0f},
        {"Control", "PitchMaxValue", "-2", -2.0f},
        {"Contact", "ContactValidTime", "-0.5", 0.0f},
        {"Contact", "PrecontactDistanceCheck", "-1", 0.0f},
        {"Transition", "Duration", "-7", -7.0f},
        {"Transition", "Duration", "3", 3.0f},
    };
    for (const Case& c : cases)
    {
        auto* def = dynamic_cast<CMultiParamDef*>(MoveMember(c.m_record));
        ASSERT_NE(def, nullptr) << c.m_record;
        // Each case gets a new block, so a value read for one member cannot leak into the next
        // case.
        void* block = def->NewInstance();
        // Gives a line such as "ViscousDragAir = -3". A record's text is read without its own name
        // or braces around it.
        const std::string text = std::string(c.m_member) + " = " + c.m_text + "\r\n";
        def->ReadText(block, text.c_str());
        const ParamMember* member = def->GetMember(def->FindMember(c.m_member));
        ASSERT_NE(member, nullptr) << c.m_member;
        // Reads the stored float at the member's offset, so the clamp has to happen while the text
        // is read and not later when the constants are copied out.
        EXPECT_EQ(LoadParamField<float>(block, member->m_offset), c.m_expected) << c.m_record << "." << c.m_member;
        def->DeleteInstance(&block);
    }
    // Transition's default marks a state of arbitrary length.
    auto* transition = dynamic_cast<CMultiParamDef*>(MoveMember("Transition"));
    // No text is read into this block, so what it holds is the schema's default and not a clamped
    // value.
    void* block = transition->NewInstance();
    EXPECT_EQ(LoadParamField<float>(block, transition->GetMember(transition->FindMember("Duration"))->m_offset), -1.0f);
    transition->DeleteInstance(&block);
}

// Members are looked up by index here, so inserting or moving one in the schema breaks the test
// even when every name remains.
TEST_F(CreatureConstants, MembersAndDescriptionsStandInTheirOrder)
{
    auto* control = dynamic_cast<CMultiParamDef*>(MoveMember("Control"));
    ASSERT_EQ(control->GetMemberCount(), 10);
    EXPECT_EQ(control->GetMember(0)->m_name, "MoveInputRampRate");
    EXPECT_EQ(control->GetMember(9)->m_name, "TurnSpeedCurve");
    auto* contact = dynamic_cast<CMultiParamDef*>(MoveMember("Contact"));
    ASSERT_EQ(contact->GetMemberCount(), 8);
    // Descriptions are compared letter for letter, spelling included.
    EXPECT_EQ(contact->GetMember(6)->m_description,
              "Allows more accurate snapping to the ground by ratracing reference points in the mesh. "
              "(forward/back, left/right, down)");
    auto* friction = dynamic_cast<CMultiParamDef*>(MoveMember("Friction"));
    EXPECT_EQ(friction->GetMember(3)->m_description,
              "0 -> preserve velocity after contact, 1.0 -> loose all velocity in the contact direction.");
    auto* orient = dynamic_cast<CEnumParamDef*>(contact->GetMember(1)->m_definition);
    ASSERT_NE(orient, nullptr);
    EXPECT_STREQ(orient->GetTypeName(), "OrientType");
    // Four values with No Change last, at index 3. Reordering them changes which name belongs to
    // which index.
    ASSERT_EQ(orient->GetValueCount(), 4);
    EXPECT_STREQ(orient->GetValueName(3), "No Change");
    // Only the whole record is registered; its member records never meet others of their names.
    EXPECT_NE(FindParamDef("CreatureConstants"), nullptr);
    // These names are general enough for another schema to use, so they must stay out of the
    // registry, where a lookup by name could find the wrong record.
    for (const char* name : {"ControlConstants", "PowerConstants", "FrictionConstants", "ContactConstants",
                             "TransitionConstants", "CreatureMoveConstants", "OrientType"})
        EXPECT_EQ(FindParamDef(name), nullptr) << name;
}

// The text goes through a full circle: read into a block, changed in memory, written out by
// WriteParamText, saved, and loaded again through the data set. An error in either the writer or
// the reader shows up in the values at the end.
TEST_F(CreatureConstants, TextRoundTripsAndAMoveStateDisplaysItsName)
{
    CMultiParamDef* def = GetCreatureConstantsDef();
    void* block = def->NewInstance();
    // The last argument asks for two move states, so that InitialMoveState = 1 names one that
    // exists and the second can be renamed apart from the first.
    def->ReadText(block, RecordBody(CreatureText({{"Power", {{"MaxSpeedEnd", "4"}}},
                                                  {"Contact", {{"ContactOrientType", "\"Pitch Contact\""}}}},
                                                 "GravityScalar = 3\r\nInitialMoveState = 1", 2))
                             .c_str());
    const ParamMember* states = def->GetMember(def->FindMember("MoveStates"));
    // The elements lie one after another, MOVE_SIZE bytes each, so one size past the first is the
    // second state.
    uint8_t* second = CVectorParamDef::GetElements(static_cast<uint8_t*>(block) + states->m_offset) +
                      CreatureLayout::MOVE_SIZE;
    // The name is at the very start of a move state, so the element's own address serves as the
    // address of its text.
    CStringParamDef::SetText(second, "Run");
    std::string text;
    WriteParamText(*def, block, text);
    const std::string path = m_folder.WriteFile("run.cconst", text);
    const void* record = m_dataSet.GetParameters(path.c_str(), def);
    ASSERT_NE(record, nullptr);

    CCreatureConstants constants;
    ReadCreatureConstants(record, constants);
    EXPECT_EQ(constants.m_gravityScalar, 3.0f);
    EXPECT_EQ(constants.m_initialMoveState, 1);
    EXPECT_EQ(constants.m_moveStateCount, 2u);
    EXPECT_STREQ(GetCreatureMoveStateName(record, 1), "Run");
    CCreatureMoveConstants state;
    ReadCreatureMoveConstants(record, 1, state);
    // Read from state 1, so the settings must have survived in the second element and not just in
    // the first.
    EXPECT_EQ(state.m_maxSpeedEnd, 4.0f);
    EXPECT_EQ(state.m_contactOrientType, CREATURE_ORIENT_PITCH_CONTACT);

    auto* vector = dynamic_cast<CVectorParamDef*>(states->m_definition);
    std::string display;
    vector->GetElementDef()->WriteDisplayText(second, display);
    EXPECT_EQ(display, "MoveMode: Run");
    // Deleted last, because the display text above is still made from the second state inside this
    // block.
    def->DeleteInstance(&block);
}

// The seam is a chain: registering physics has to keep the function installed before it and call
// that one too. Otherwise the schemas of the earlier systems would be lost.
TEST_F(CreatureConstants, TheWorldsSchemaRegistrationRegistersTheRecordAfterThoseBefore)
{
    bool bEarlier = false;
    static bool* s_flag = nullptr;
    // The lambda captures nothing and reaches the local flag through this static pointer.
    s_flag = &bEarlier;
    GetWorldSeams().params.RegisterEngineSchemas = [] { *s_flag = true; };
    RegisterPhysics();
    GetWorldSeams().params.RegisterEngineSchemas();
    EXPECT_TRUE(bEarlier);
    EXPECT_NE(FindParamDef("CreatureConstants"), nullptr);
}

} // namespace
