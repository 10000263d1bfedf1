// The built-in predicates evaluated through the AI manager on hosts of the tests' own, which answer
// the body, carrier, contact and creature queries, with the level seams faked.
#include "level/Predicates.h"
#include "anim/XFormNode.h"
#include "app/GameWorld.h"
#include "app/ObjectMessage.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "core/IOStream.h"
#include "core/PropertyText.h"
#include "level/AIGameObject.h"
#include "level/AIManager.h"
#include "level/LevelSeams.h"
#include "level/RegisterLevel.h"
#include "mesh/AttachObjects.h"
#include "params/BasicParamDefs.h"
#include "params/FunctionCurve.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "scene/BoundedObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Backs the faked GetNode seam in the first fixture. It is a function-local static so the seam's
// lambda can reach it without a fixture pointer. Keys and nodes are borrowed pointers to objects
// local to a test, so TearDown empties the map before a later test can meet a stale address.
std::map<CGameObject*, CXFormNode*>& Nodes()
{
    static std::map<CGameObject*, CXFormNode*> nodes;
    return nodes;
}

// Answers a different value for each id the tests use: 0.75 for 7, 1 for 2 and 0 for anything
// else. The fraction shows that a trigger value is passed on without being rounded to true or
// false.
class TestCarrier : public CAttachObjectCarrier
{
public:
    float GetTriggerValue(int32_t id) const override { return id == 7 ? 0.75f : id == 2 ? 1.0f : 0.0f; }
};

// A host answering the queries its test gives it.
class TestHost : public CAIGameObject
{
public:
    // Each answer is switched on by a field, and a query whose field is unset falls through to the
    // base class. A test can therefore remove one ability at a time from the same host. For the
    // contact body and creature queries the host hands back itself.
    void* QueryType(int32_t type) override
    {
        if (type == HOST_QUERY_BODY && m_hasBody)
            return static_cast<CBoundedObject*>(&m_body);
        if (type == HOST_QUERY_CARRIER && m_carrier)
            return m_carrier;
        if (type == HOST_QUERY_CONTACT_BODY && m_hasContactBody)
            return this;
        if (type == HOST_QUERY_CREATURE && m_creature)
            return this;
        return CAIGameObject::QueryType(type);
    }
    // Giving the host a box also turns on its body answer. A host that never had this call behaves
    // as one without a body, which the distance predicates report as -1.
    void SetBox(C3DVector min, C3DVector max)
    {
        m_hasBody = true;
        m_body.m_box = CBox(min, max);
    }

    bool m_hasBody = false;
    CBoundedObject m_body;
    // Borrowed: the host does not delete it, so the carrier has to outlive the evaluations that
    // use it.
    CAttachObjectCarrier* m_carrier = nullptr;
    bool m_hasContactBody = false;
    bool m_creature = false;
};

class PredicatesTest : public testing::Test
{
protected:
    // The order matters. The seams are saved before one is replaced, and the basic types are
    // registered before the AI manager is built, because its predicate records are composed of
    // types such as Number and Boolean. The Predicate definition is looked up last.
    void SetUp() override
    {
        m_savedSeams = GetLevelSeams();
        // A body missing from the table has no node, which is how a test makes a host that has a
        // box but is not placed in the world.
        GetLevelSeams().bodies.GetNode = [](CGameObject* body) -> CXFormNode*
        {
            auto found = Nodes().find(body);
            return found != Nodes().end() ? found->second : nullptr;
        };
        m_params.RegisterBasicTypes();
        RegisterFunctionCurveDefs(m_params);
        m_ai = std::make_unique<CAIMan>();
        m_predicate = static_cast<CPolyParamDef*>(m_params.FindParamDef("Predicate"));
    }
    // Values are deleted through their definition while the AI manager and the param manager both
    // still exist. The AI manager goes next, ahead of the param manager, which lives until the
    // fixture itself is destroyed.
    void TearDown() override
    {
        for (void*& value : m_values)
            m_predicate->DeleteInstance(&value);
        m_ai.reset();
        Nodes().clear();
        GetLevelSeams() = m_savedSeams;
    }

    // The fixture keeps the pointer and deletes the instance in TearDown, so callers must not. The
    // pointer handed out is the instance itself, not the vector's element, so it stays good when
    // the vector grows.
    void* NewValue()
    {
        m_values.push_back(m_predicate->NewInstance());
        return m_values.back();
    }
    // Switches the value in the slot to the named predicate; its record, or null.
    void* Set(void* slot, const char* name)
    {
        const int32_t index = m_ai->FindPredicateIndex(name);
        EXPECT_NE(index, -1) << name;
        m_predicate->SetSubtype(slot, index);
        // The record is fetched only after the switch, since switching gives the slot a new one.
        // It is null for predicates without a record, such as Never or Timer.
        return CPolyParamDef::GetData(slot);
    }
    void SetConstant(void* slot, float value) { StoreParamField<float>(Set(slot, "Constant"), value); }
    // Fills Any or All, whose record is a vector of predicate slots, with one Constant for each
    // number. An empty list leaves a predicate with no children.
    void SetVector(void* slot, const char* name, const std::vector<float>& values)
    {
        void* vector = Set(slot, name);
        auto* def = static_cast<CVectorParamDef*>(m_params.FindParamDef("PredicateVector"));
        for (float value : values)
        {
            // An index of -1 appends, and the call answers the new count, so the new element sits
            // at count - 1: the first insertion gives 1 and slot 0. The slot is looked up after
            // the insertion and not held across the next one.
            const uint32_t count = def->InsertElement(vector, -1);
            SetConstant(def->GetChildData(vector, int32_t(count - 1)), value);
        }
    }
    // Writes the bounds straight into the record and leaves OneOverDelta alone. The scale stays at
    // the 1 a new range starts with until the value is written as text or serialized.
    void SetRange(void* slot, float value, float min, float max, bool wrap)
    {
        void* record = Set(slot, "Range");
        // The tested value is the first member of the record, so the record pointer doubles as the
        // slot of the nested predicate.
        SetConstant(record, value);
        StoreParamField<float>(record, min, RANGE_MIN_OFFSET);
        StoreParamField<float>(record, max, RANGE_MAX_OFFSET);
        StoreParamField<int32_t>(record, wrap ? 1 : 0, RANGE_WRAP_OFFSET);
    }
    // Writing is not free of side effects: it also brings the scale of a range in the given value
    // into line with its bounds. A call can thus change what a later evaluation of the same value
    // yields.
    std::string Text(void* value)
    {
        std::string text;
        m_predicate->WriteText(value, text, 0);
        return text;
    }
    // Makes a second, independent value from the text of the first, owned by the fixture like the
    // others. Since it goes through Text, the source has its range scale updated as well.
    void* ReadBack(void* value)
    {
        // The reader takes a value's body, as the enclosing key's reader hands it over.
        std::string body;
        EXPECT_TRUE(GetPropertyValueText(("value = " + Text(value)).c_str(), "value", body));
        void* copy = NewValue();
        m_predicate->ReadText(copy, body.c_str());
        return copy;
    }
    // Without a host the predicates that need one must fall back to their answer for a missing
    // body, carrier or creature instead of reading through null.
    float Eval(void* value, CAIGameObject* host = nullptr) { return m_ai->EvaluatePredicate(value, host); }

    CLevelSeams m_savedSeams;
    // Declared before m_ai because members are destroyed in reverse order: the definitions outlive
    // the AI manager even where TearDown has not reset it.
    CParamManager m_params;
    std::unique_ptr<CAIMan> m_ai;
    CPolyParamDef* m_predicate = nullptr;
    // Instances owned by the fixture. A value created elsewhere, such as by reading a stream, has
    // to be added here to be deleted.
    std::vector<void*> m_values;
};

// The order is checked as well as the content, because a value selects its predicate by index in
// this list.
TEST_F(PredicatesTest, TheRegistryHoldsTheContainerPredicatesFirstAndTheObjectTestsLast)
{
    const std::vector<std::string> expected = {
        "Never",         "Always",         "Not",         "Any",           "All",           "Context",
        "Range",         "Function",       "Constant",    "BoundsTrigger", "PointDistance", "PlaneDistance",
        "PlayerContact", "ObjectDistance", "ObjectState", "Timer",         "Health"};
    const auto& records = m_ai->GetPredicateRecords();
    // Has to stop the test on a mismatch, since the loop below indexes both expected lists by the
    // position of the record.
    ASSERT_EQ(records.size(), expected.size());
    const std::vector<std::string> recordTypes = {"",
                                                  "",
                                                  "Predicate",
                                                  "PredicateVector",
                                                  "PredicateVector",
                                                  "ContextPredicateConst",
                                                  "RangeConst",
                                                  "FunctionPredicateConst",
                                                  "Number",
                                                  "Box",
                                                  "3DVector",
                                                  "Orientation",
                                                  "",
                                                  "String",
                                                  "Integer",
                                                  "",
                                                  ""};
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ(records[i].m_prototype->GetName(), expected[i]);
        // Never to Constant take positions 0 to 8 and have container scope; BoundsTrigger at 9
        // starts those that ask something of an object.
        EXPECT_EQ(records[i].m_scope, i < 9 ? SCOPE_CONTAINER : SCOPE_OBJECT_CORE) << expected[i];
        // A predicate without parameters has a null definition, which is compared here as an empty
        // type name.
        EXPECT_EQ(records[i].m_paramDef ? records[i].m_paramDef->GetTypeName() : "", recordTypes[i])
            << expected[i];
    }
}

TEST_F(PredicatesTest, TheRecordTypesHaveTheirMembersDescriptionsAndLabels)
{
    auto* range = dynamic_cast<CMultiParamDef*>(m_params.FindParamDef("RangeConst"));
    ASSERT_NE(range, nullptr);
    const char* names[] = {"Value", "MinRange", "MaxRange", "Wrap", "OneOverDelta"};
    const char* types[] = {"Predicate", "Number", "Number", "Boolean", "Number"};
    ASSERT_EQ(range->GetMemberCount(), 5);
    for (int32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(range->GetMember(i)->m_name, names[i]);
        EXPECT_STREQ(range->GetMember(i)->m_definition->GetTypeName(), types[i]);
        // Only the scale, the last member, is marked internal: it is worked out from the two
        // bounds and is not a setting of its own.
        EXPECT_EQ(range->GetMember(i)->m_flags, i == 4 ? PARAM_MEMBER_INTERNAL : 0);
    }
    EXPECT_EQ(range->GetMember(0)->m_description, "Predicate to test");
    EXPECT_EQ(range->GetMember(3)->m_description, "True to wrap the value outside the range");
    EXPECT_EQ(range->GetMember(4)->m_offset, RANGE_ONE_OVER_DELTA_OFFSET);

    auto* context = dynamic_cast<CMultiParamDef*>(m_params.FindParamDef("ContextPredicateConst"));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->GetMember(0)->m_name, "TargetAlias");
    EXPECT_EQ(context->GetMember(1)->m_offset, CONTEXT_PREDICATE_OFFSET);
    EXPECT_EQ(context->GetLabelMember(), 0);
    auto* function = dynamic_cast<CMultiParamDef*>(m_params.FindParamDef("FunctionPredicateConst"));
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->GetMember(0)->m_description, "Input to the function.");
    EXPECT_EQ(function->GetMember(1)->m_offset, FUNCTION_NODE_OFFSET);
    EXPECT_EQ(function->GetLabelMember(), 0);
}

// A definition that already holds the name but has other members must not be used as the record,
// because the predicate would read its fields at the wrong offsets. The predicate then stays in
// the registry without a record and evaluates to 0.
TEST(PredicateRecordsTest, ARecordNameTakenByOtherMembersIsNotMisread)
{
    CParamManager params;
    params.RegisterBasicTypes();
    auto* impostor = new CMultiParamDef("ContextPredicateConst");
    impostor->AddParam(params.FindParamDef("Number"), "Scale", nullptr, 0);
    // Has to happen before the AI manager is constructed, as that is when the record types are
    // looked up or made.
    ASSERT_TRUE(params.RegisterParamDef(impostor));
    CAIMan ai;
    const int32_t context = ai.FindPredicateIndex("Context");
    ASSERT_NE(context, -1);
    EXPECT_EQ(ai.GetPredicateRecords()[size_t(context)].m_paramDef, nullptr);
    auto* predicate = static_cast<CPolyParamDef*>(params.FindParamDef("Predicate"));
    void* value = predicate->NewInstance();
    predicate->SetSubtype(value, context);
    // The switch itself still works, so evaluation has to cope with a Context value whose record
    // is null.
    EXPECT_EQ(CPolyParamDef::GetData(value), nullptr);
    EXPECT_EQ(ai.EvaluatePredicate(value, nullptr), 0.0f);
    predicate->DeleteInstance(&value);
    // The record types it did make stay registered with the manager.
    EXPECT_NE(params.FindParamDef("RangeConst"), nullptr);
}

// One row of the table below. The builder receives a fresh value to set up, and the name
// identifies the row when it fails.
struct ValueCase
{
    const char* m_name;
    std::function<void(void*)> m_build;
    float m_expected;
};

TEST_F(PredicatesTest, EachPredicateYieldsItsValue)
{
    auto set = [this](void* s, const char* n) { return Set(s, n); };
    auto constant = [this](void* s, float v) { SetConstant(s, v); };
    auto vector = [this](void* s, const char* n, std::vector<float> v) { SetVector(s, n, v); };
    // Ranges are evaluated after being written as text, which fixes their scale.
    auto range = [this](void* s, float v, float lo, float hi, bool wrap)
    {
        // With bounds 10 and 20 the scale is 0.1, so 15 measures 0.5. Wrapped, 25 measures 1.5 and
        // keeps the fraction 0.5, while 5 measures -0.5 and comes round to 0.5. Without wrapping a
        // value outside the bounds yields 0.
        SetRange(s, v, lo, hi, wrap);
        Text(s);
    };
    const std::vector<ValueCase> cases = {
        {"Never", [&](void* s) { set(s, "Never"); }, 0.0f},
        {"Always", [&](void* s) { set(s, "Always"); }, 1.0f},
        {"Not of -1", [&](void* s) { constant(set(s, "Not"), -1.0f); }, 0.0f},
        {"Not of 0", [&](void* s) { constant(set(s, "Not"), 0.0f); }, 1.0f},
        {"Any 0.5 + 0.5",
         [&](void* s) {
             // The running total is cut to a whole number after each child: 0 + 0.5 becomes 0, and
             // so does the second step. Two halves therefore never add up to 1.
             vector(s, "Any", {0.5f, 0.5f});
         },
         0.0f},
        {"Any 1 + 1",
         [&](void* s) {
             vector(s, "Any", {1.0f, 1.0f});
         },
         2.0f},
        {"Any 0 + -1",
         [&](void* s) {
             // The total is an unsigned 32-bit number, so 0 + -1 wraps to 4294967295. As a float
             // both the result and the literal round to 4294967296.
             vector(s, "Any", {0.0f, -1.0f});
         },
         4294967295.0f},
        {"All of nothing", [&](void* s) { vector(s, "All", {}); }, 1.0f},
        {"All 1 * 0.5",
         [&](void* s) {
             // The product starts at 1, which is also why All of nothing is true. Here 1 * 1 stays
             // 1, then 1 * 0.5 is cut to 0.
             vector(s, "All", {1.0f, 0.5f});
         },
         0.0f},
        {"All 3 * -1",
         [&](void* s) {
             // 1 * 3 is 3, and 3 * -1 wraps from -3 to 4294967293. Floats near this size are 256
             // apart, so the comparison shows the wrap but cannot tell the last digits; the
             // accumulator test does that on integers.
             vector(s, "All", {3.0f, -1.0f});
         },
         4294967293.0f},
        {"Range 15 in 10..20", [&](void* s) { range(s, 15.0f, 10.0f, 20.0f, false); }, 0.5f},
        {"Range 25 in 10..20", [&](void* s) { range(s, 25.0f, 10.0f, 20.0f, false); }, 0.0f},
        {"Range 20 in 10..20, the upper bound counts", [&](void* s) { range(s, 20.0f, 10.0f, 20.0f, false); },
         1.0f},
        {"Range 25 in 10..20 wrapped", [&](void* s) { range(s, 25.0f, 10.0f, 20.0f, true); }, 0.5f},
        {"Range 5 in 10..20 wrapped", [&](void* s) { range(s, 5.0f, 10.0f, 20.0f, true); }, 0.5f},
        {"Range with equal bounds", [&](void* s) { range(s, 10.0f, 10.0f, 10.0f, false); }, 0.0f},
        {"Range with equal bounds at 0", [&](void* s) { range(s, 0.0f, 10.0f, 10.0f, false); }, 0.0f},
        {"Constant", [&](void* s) { constant(s, -2.5f); }, -2.5f},
        {"Context, unknown alias",
         [&](void* s)
         {
             void* r = set(s, "Context");
             // No object has this alias, so there is nothing to evaluate the nested predicate on.
             // The nested one is Always, which would yield 1, so a 0 shows that it was not
             // consulted.
             CStringParamDef::SetText(r, "Nobody");
             set(static_cast<uint8_t*>(r) + CONTEXT_PREDICATE_OFFSET, "Always");
         },
         0.0f},
        {"Context, empty alias",
         [&](void* s)
         {
             void* r = set(s, "Context");
             set(static_cast<uint8_t*>(r) + CONTEXT_PREDICATE_OFFSET, "Always");
         },
         0.0f},
        {"PlaneDistance without a body", [&](void* s) { set(s, "PlaneDistance"); }, -1.0f},
        {"BoundsTrigger without a body", [&](void* s) { set(s, "BoundsTrigger"); }, -1.0f},
        {"PointDistance without a body", [&](void* s) { set(s, "PointDistance"); }, -1.0f},
        {"ObjectDistance without a body", [&](void* s) { set(s, "ObjectDistance"); }, -1.0f},
        {"ObjectState without a carrier", [&](void* s) { set(s, "ObjectState"); }, 0.0f},
        {"Health without a host", [&](void* s) { set(s, "Health"); }, 0.0f},
        {"PlayerContact without a host", [&](void* s) { set(s, "PlayerContact"); }, 0.0f},
        {"Timer without a world", [&](void* s) { set(s, "Timer"); }, 0.0f},
    };
    for (const ValueCase& c : cases)
    {
        // Each row gets its own value, because switching a used one could carry its previous
        // predicate into the new record.
        void* value = NewValue();
        c.m_build(value);
        EXPECT_EQ(Eval(value), c.m_expected) << c.m_name;
    }
}

// Unlike Any and All, Not compares its input as it is, without cutting it to a whole number: 1e-30
// and 0.5 count as true and yield 0. Negative zero equals zero and yields 1.
TEST_F(PredicatesTest, NotIsTrueOnlyForExactlyZero)
{
    for (float input : {-1.0f, 0.0f, 1e-30f, 0.5f, -0.0f})
    {
        void* value = NewValue();
        SetConstant(Set(value, "Not"), input);
        EXPECT_EQ(Eval(value), input == 0.0f ? 1.0f : 0.0f) << input;
    }
}

// The last argument chooses between product (true) and sum (false). Checking the unsigned result
// directly keeps the digits that the float answer of a predicate would round away.
TEST_F(PredicatesTest, TheAccumulatorTruncatesWrapsAndIgnoresWhatIsNoNumber)
{
    EXPECT_EQ(AccumulatePredicateValue(0, -1.0f, false), 4294967295u);
    EXPECT_EQ(AccumulatePredicateValue(4294967295u, 1.0f, false), 0u);
    // The product is 8589934590; taking off 4294967296 once leaves 4294967294.
    EXPECT_EQ(AccumulatePredicateValue(4294967295u, 2.0f, true), 4294967294u);
    // Cut towards zero, -1.5 becomes -1 and wraps to 4294967295. Rounding down would have given
    // 4294967294.
    EXPECT_EQ(AccumulatePredicateValue(0, -1.5f, false), 4294967295u);
    // The product is far beyond any integer type, so the expected value is reduced in double,
    // where this multiplication and fmod are exact. A float this large is a multiple of
    // 4294967296, so the remainder is 0.
    EXPECT_EQ(AccumulatePredicateValue(7, 1e30f, true),
              uint32_t(std::fmod(std::trunc(7.0 * 1e30f), 4294967296.0)));
    // A total that is not a finite number becomes 0; the 5 gathered so far is not kept.
    EXPECT_EQ(AccumulatePredicateValue(5, std::nanf(""), false), 0u);
    EXPECT_EQ(AccumulatePredicateValue(5, INFINITY, false), 0u);
    EXPECT_EQ(AccumulatePredicateValue(5, 0.99f, false), 5u);
}

TEST_F(PredicatesTest, ScriptsWrittenAsTextAndReadBackEvaluateAlike)
{
    // All(Not(Never), Range(Function(Constant) ...)) and an Any beside it.
    void* root = NewValue();
    auto* vectorDef = static_cast<CVectorParamDef*>(m_params.FindParamDef("PredicateVector"));
    void* all = Set(root, "All");
    // All three elements are inserted before a slot is taken, so no slot pointer has to survive an
    // insertion.
    vectorDef->InsertElement(all, -1);
    vectorDef->InsertElement(all, -1);
    vectorDef->InsertElement(all, -1);
    // The record of Not is itself a predicate slot, so the outer result can be passed straight on
    // as the inner slot. Not of Never contributes 1 to the product.
    Set(Set(vectorDef->GetChildData(all, 0), "Not"), "Never");
    SetRange(vectorDef->GetChildData(all, 1), 13.0f, 10.0f, 20.0f, true);
    SetVector(vectorDef->GetChildData(all, 2), "Any", {2.0f, 1.0f});
    // 0.3 (the wrapped range, below 1) makes the product 0; written, the scale becomes 0.1.
    const std::string text = Text(root);
    void* copy = ReadBack(root);
    EXPECT_EQ(Text(copy), text);
    EXPECT_EQ(Eval(copy), Eval(root));
    // The two values above both evaluate to 0, which would hide a lost scale. The copy's range is
    // therefore opened and its scale read directly.
    void* range = CPolyParamDef::GetData(vectorDef->GetChildData(CPolyParamDef::GetData(copy), 1));
    EXPECT_FLOAT_EQ(LoadParamField<float>(range, RANGE_ONE_OVER_DELTA_OFFSET), 0.1f);
    EXPECT_NE(text.find("OneOverDelta"), std::string::npos);

    // On its own the range is not cut to a whole number by All, so the scale shows in the result:
    // (13 - 10) * 0.1 is 0.3. The original agrees because ReadBack has written it and so updated
    // its scale.
    void* alone = NewValue();
    SetRange(alone, 13.0f, 10.0f, 20.0f, false);
    void* aloneCopy = ReadBack(alone);
    EXPECT_FLOAT_EQ(Eval(aloneCopy), 0.3f);
    EXPECT_FLOAT_EQ(Eval(alone), 0.3f);
}

TEST_F(PredicatesTest, ARangeReadWithoutItsScaleOrMadeInTheEditorStillMeasures)
{
    // A text without OneOverDelta, and one whose stored scale disagrees with its bounds.
    for (const char* scale : {"", "OneOverDelta = 0\r\n", "OneOverDelta = 7\r\n"})
    {
        const std::string text =
            std::string("type = \"Range\"\r\ndata = {\r\nValue = {\r\ntype = \"Constant\"\r\n"
                        "data = 15\r\n}\r\nMinRange = 10\r\nMaxRange = 20\r\nWrap = false\r\n") +
            scale + "}\r\n";
        void* value = NewValue();
        m_predicate->ReadText(value, text.c_str());
        // The reader works the scale out from the bounds whatever the text says: (15 - 10) * 0.1
        // is 0.5. Trusting the stored 0 or 7 would have turned the 5 into 0 or 35.
        EXPECT_FLOAT_EQ(Eval(value), 0.5f) << scale;
    }
    // The editor switches a value to "Range": the previous value becomes the tested one.
    void* edited = NewValue();
    SetConstant(edited, 0.25f);
    Set(edited, "Range");
    void* record = CPolyParamDef::GetData(edited);
    EXPECT_EQ(LoadParamField<float>(record, RANGE_MIN_OFFSET), 0.0f);
    EXPECT_EQ(LoadParamField<float>(record, RANGE_MAX_OFFSET), 1.0f);
    EXPECT_EQ(LoadParamField<int32_t>(record, RANGE_WRAP_OFFSET), 0);
    // The tested value lies at the start of the record, so reading an index at the record's
    // address gives the index of the nested predicate. With bounds 0 and 1 the range passes its
    // 0.25 through unchanged.
    EXPECT_EQ(CPolyParamDef::GetIndex(record), m_ai->FindPredicateIndex("Constant"));
    EXPECT_FLOAT_EQ(Eval(edited), 0.25f);
}

TEST_F(PredicatesTest, ARangeEditedAndStoredAsBytesComesBackWithItsScale)
{
    void* value = NewValue();
    SetRange(value, 15.0f, 10.0f, 20.0f, false); // bounds changed in place: the scale is still 1
    CParamDef* def = m_predicate;
    CMemoryIOStream out;
    // Writing the bytes updates the scale in the source value too, so the evaluation that follows
    // already sees 0.1 and not the 1 left by SetRange.
    ASSERT_TRUE(m_params.SerializeParameter(out, true, &def, &value));
    EXPECT_FLOAT_EQ(Eval(value), 0.5f);

    CMemoryIOStream in;
    in.SetBuffer(out.GetBuffer(), int32_t(out.GetSize()), true);
    CParamDef* readDef = nullptr;
    void* read = nullptr;
    // Reading finds the definition and creates the instance, filling in both null pointers.
    ASSERT_TRUE(m_params.SerializeParameter(in, false, &readDef, &read));
    ASSERT_EQ(readDef, m_predicate);
    // Hands the instance over to the fixture. The check above comes first because TearDown deletes
    // the values through the Predicate definition and no other.
    m_values.push_back(read);
    EXPECT_FLOAT_EQ(Eval(read), 0.5f);
}

TEST_F(PredicatesTest, SwitchingTakesThePreviousValueOverOnlyWhereTheTypeHasASlotForIt)
{
    // The offset is where the new record keeps its nested predicate; it is used only for the types
    // that take the previous value over.
    struct Case
    {
        const char* m_name;
        uint32_t m_offset;
        bool m_takes;
    };
    for (const Case& c :
         {Case{"Range", RANGE_VALUE_OFFSET, true}, Case{"Context", CONTEXT_PREDICATE_OFFSET, true},
          Case{"Function", FUNCTION_INPUT_OFFSET, true}, Case{"Not", 0, false}, Case{"Constant", 0, false},
          Case{"Never", 0, false}})
    {
        void* value = NewValue();
        SetRange(value, 0.5f, 0.0f, 2.0f, false); // a previous value that owns nested blocks
        // Kept only to compare addresses. An equal address after the switch shows that the record
        // was moved into the new slot as a whole, nested blocks included, and not copied.
        void* previousRecord = CPolyParamDef::GetData(value);
        Set(value, c.m_name);
        void* record = CPolyParamDef::GetData(value);
        if (c.m_takes)
        {
            EXPECT_EQ(CPolyParamDef::GetIndex(static_cast<uint8_t*>(record) + c.m_offset),
                      m_ai->FindPredicateIndex("Range"))
                << c.m_name;
            EXPECT_EQ(CPolyParamDef::GetData(static_cast<uint8_t*>(record) + c.m_offset), previousRecord)
                << c.m_name;
        }
        const int32_t index = m_ai->FindPredicateIndex(c.m_name);
        EXPECT_EQ(m_ai->GetPredicateRecords()[size_t(index)].m_prototype->InitNewParams(nullptr, nullptr),
                  false);
    }
    // Without a previous value nothing is taken, but a new range is still set up.
    CRangePredicate range;
    // The instance lives in plain bytes owned by the vector, so it needs InitInstance before use
    // and DestroyInstance at the end; the vector frees only the bytes.
    std::vector<uint8_t> block(m_params.FindParamDef("RangeConst")->GetInstanceSize());
    m_params.FindParamDef("RangeConst")->InitInstance(block.data());
    // A maximum other than 1 is planted so that the 1 found afterwards must come from
    // InitNewParams and not from the fresh instance.
    StoreParamField<float>(block.data(), 5.0f, RANGE_MAX_OFFSET);
    // False says that no previous value was taken over. It does not mean that nothing was done, as
    // the bounds and the scale are still set.
    EXPECT_FALSE(range.InitNewParams(block.data(), nullptr));
    EXPECT_EQ(LoadParamField<float>(block.data(), RANGE_MAX_OFFSET), 1.0f);
    EXPECT_EQ(LoadParamField<float>(block.data(), RANGE_ONE_OVER_DELTA_OFFSET), 1.0f);
    m_params.FindParamDef("RangeConst")->DestroyInstance(block.data());
}

TEST_F(PredicatesTest, FunctionAndContextPassTheirValuesOn)
{
    TestHost target;
    target.SetAlias("Target");
    m_ai->RegisterAlias(&target);
    target.SetHealth(0.4f);

    void* context = NewValue();
    void* record = Set(context, "Context");
    // The alias was registered with a capital letter, so this also checks that the lookup ignores
    // case.
    CStringParamDef::SetText(record, "target");
    Set(static_cast<uint8_t*>(record) + CONTEXT_PREDICATE_OFFSET, "Health");
    // The evaluation starts from another host, so the 0.4 can only have come from the object the
    // alias names.
    TestHost other;
    EXPECT_FLOAT_EQ(Eval(context, &other), 0.4f);

    // A constant function node answers its number whatever the input.
    void* function = NewValue();
    void* functionRecord = Set(function, "Function");
    SetConstant(functionRecord, 3.0f);
    auto* node = static_cast<CPolyParamDef*>(m_params.FindParamDef("Function"));
    uint8_t* nodeSlot = static_cast<uint8_t*>(functionRecord) + FUNCTION_NODE_OFFSET;
    node->SetSubtype(nodeSlot, FUNCTION_CONSTANT);
    StoreParamField<float>(CPolyParamDef::GetData(nodeSlot), 6.0f);
    // The first check compares with the function evaluator given the same input, the second with
    // the number itself, so a fault shared by both sides of the first would still show.
    EXPECT_FLOAT_EQ(Eval(function), EvaluateFunctionNode(nodeSlot, 3.0f));
    EXPECT_FLOAT_EQ(Eval(function), 6.0f);
    // The target is a local and is gone before TearDown resets the AI manager, so its alias must
    // not be left behind.
    m_ai->RemoveAlias(&target);
}

TEST_F(PredicatesTest, DistancesFollowAMovedNode)
{
    TestHost host;
    host.SetBox({0, 0, 0}, {2, 2, 2});
    CXFormNode node;
    Nodes()[&host] = &node;
    node.SetLocalTransform(CXForm(C3DVector{3.0f, 4.0f, 0.0f}));
    // Asking for the world transform here makes the node work it out once, so that the move below
    // leaves an outdated result for the predicate to stumble over.
    EXPECT_EQ(node.GetWorldXForm().m_position.x, 3.0f);
    node.SetLocalTransform(CXForm(C3DVector{1.0f, 2.0f, 2.0f})); // moved: the world transform is stale

    void* point = NewValue();
    StoreParamField<C3DVector>(Set(point, "PointDistance"), C3DVector{1.0f, 5.0f, 6.0f});
    // From the moved node at (1, 2, 2) to (1, 5, 6) the difference is (0, 3, 4), so the distance
    // is 5. The old position (3, 4, 0) would give about 6.4.
    EXPECT_FLOAT_EQ(Eval(point, &host), 5.0f);

    // A plane through (0, 0, 1) facing +z: the node lies 1 in front; facing -z it lies behind.
    void* plane = NewValue();
    CXForm orientation(COrientation({0, 0, 1}, {0, 1, 0}, {-1, 0, 0}), C3DVector{0, 0, 1});
    StoreParamField<CXForm>(Set(plane, "PlaneDistance"), orientation);
    EXPECT_FLOAT_EQ(Eval(plane, &host), 1.0f);
    // The first row of the orientation is the plane's normal, so turning that row alone flips the
    // side the plane faces.
    orientation.m_orientation.m_rows[0] = {0, 0, -1};
    StoreParamField<CXForm>(CPolyParamDef::GetData(plane), orientation);
    // The signed distance is -1 here, and it is raised to 0. That keeps -1 free to mean that there
    // is no placed body.
    EXPECT_EQ(Eval(plane, &host), 0.0f);

    // Without a node the body does not count as placed.
    TestHost unplaced;
    unplaced.SetBox({0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(Eval(point, &unplaced), -1.0f);
    EXPECT_EQ(Eval(plane, &unplaced), -1.0f);

    // Object distance: between nodes when both have one, else between box centres.
    TestHost other;
    other.SetAlias("Other");
    m_ai->RegisterAlias(&other);
    other.SetBox({10, 0, 0}, {12, 2, 2});
    void* distance = NewValue();
    CStringParamDef::SetText(Set(distance, "ObjectDistance"), "Other");
    EXPECT_FLOAT_EQ(Eval(distance, &host), 10.0f); // centres (1,1,1) and (11,1,1)
    CXFormNode otherNode;
    otherNode.SetLocalTransform(CXForm(C3DVector{4.0f, 6.0f, 2.0f}));
    Nodes()[&other] = &otherNode;
    // The nodes at (1, 2, 2) and (4, 6, 2) differ by (3, 4, 0), which gives 5. The boxes have not
    // changed, so the nodes take precedence as soon as both objects have one.
    EXPECT_FLOAT_EQ(Eval(distance, &host), 5.0f);
    CStringParamDef::SetText(CPolyParamDef::GetData(distance), "Nobody");
    EXPECT_EQ(Eval(distance, &host), -1.0f);
    CStringParamDef::SetText(CPolyParamDef::GetData(distance), "");
    EXPECT_EQ(Eval(distance, &host), -1.0f);
    TestHost bodiless;
    bodiless.SetAlias("Ghost");
    m_ai->RegisterAlias(&bodiless);
    // Here the alias does resolve, but to an object without a body, which gives the same -1 as an
    // unknown or empty alias.
    CStringParamDef::SetText(CPolyParamDef::GetData(distance), "Ghost");
    EXPECT_EQ(Eval(distance, &host), -1.0f);
    // Both objects are locals of this test, so they leave the alias table before they go out of
    // scope.
    m_ai->RemoveAlias(&other);
    m_ai->RemoveAlias(&bodiless);
}

TEST_F(PredicatesTest, BoundsTriggerCountsTouchingBoxes)
{
    TestHost host;
    host.SetBox({0, 0, 0}, {1, 1, 1});
    struct Case
    {
        CBox m_box;
        float m_expected;
    };
    void* value = NewValue();
    void* record = Set(value, "BoundsTrigger");
    // Sharing only the face at x = 1 counts as touching, while a gap of 0.001 does not. A box that
    // encloses the host's counts as well, and the last one overlaps in x and y but ends below it
    // in z, so one separated axis is enough for 0.
    for (const Case& c :
         {Case{CBox({0.5f, 0.5f, 0.5f}, {3, 3, 3}), 1.0f}, Case{CBox({1, 0, 0}, {2, 1, 1}), 1.0f},
          Case{CBox({1.001f, 0, 0}, {2, 1, 1}), 0.0f}, Case{CBox({-5, -5, -5}, {5, 5, 5}), 1.0f},
          Case{CBox({0, 0, -2}, {1, 1, -1.5f}), 0.0f}})
    {
        StoreParamField<CBox>(record, c.m_box);
        EXPECT_EQ(Eval(value, &host), c.m_expected) << c.m_box.m_min.x;
    }
}

TEST_F(PredicatesTest, ObjectStateAsksTheCarrierForTheTrigger)
{
    TestCarrier carrier;
    TestHost host;
    void* value = NewValue();
    void* record = Set(value, "ObjectState");
    StoreParamField<int32_t>(record, 7);
    // The trigger id is already set, so this 0 comes from the missing carrier and not from an
    // unknown trigger.
    EXPECT_EQ(Eval(value, &host), 0.0f);
    host.m_carrier = &carrier;
    EXPECT_EQ(Eval(value, &host), 0.75f);
    StoreParamField<int32_t>(record, 2);
    EXPECT_EQ(Eval(value, &host), 1.0f);
    StoreParamField<int32_t>(record, 0);
    EXPECT_EQ(Eval(value, &host), 0.0f);
}

TEST_F(PredicatesTest, HealthIsTheHostsAndPlayerContactNeedsAContactBodyAndAPlayer)
{
    TestHost host;
    host.SetHealth(0.25f);
    void* health = NewValue();
    Set(health, "Health");
    EXPECT_EQ(Eval(health, &host), 0.25f);

    // No session here: whatever the contact seam says, there is no player to touch.
    GetLevelSeams().physics.IsInContact = [](CGameObject*, CGameObject*) { return true; };
    void* contact = NewValue();
    Set(contact, "PlayerContact");
    host.m_hasContactBody = true;
    EXPECT_EQ(Eval(contact, &host), 0.0f);
    // Takes the contact body away as well: the answer must stay 0 when both conditions are
    // missing.
    host.m_hasContactBody = false;
    EXPECT_EQ(Eval(contact, &host), 0.0f);
}

} // namespace

namespace
{

// A headless world with a session: its manager, its clock and its local players.
class WorldPredicatesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Only the level seams are saved and put back. The world and session seams are reset to
        // their defaults here and again in TearDown, before the registrations fill them in.
        m_savedLevel = GetLevelSeams();
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        RegisterLevel();
        RegisterSessionSeams();
        // Installed after the registrations, so they cannot overwrite it, and before the world is
        // created. The world then gets a manager with the basic and function types in it, and
        // Destroy is its matching delete.
        GetWorldSeams().params.Create = []()
        {
            auto* manager = new CParamManager();
            manager->RegisterBasicTypes();
            RegisterFunctionCurveDefs(*manager);
            return manager;
        };
        GetWorldSeams().params.Destroy = [](CParamManager* manager) { delete manager; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        m_ai = m_world->GetAIManager();
        ASSERT_NE(m_ai, nullptr);
        m_predicate = static_cast<CPolyParamDef*>(FindParamDef("Predicate"));
        ASSERT_NE(m_predicate, nullptr);
    }
    // The values go while the world and its definitions still exist, and the world goes while its
    // seams are still installed, since its param manager is released through one of them. If SetUp
    // stopped early the list of values is empty, so the null definition is not used.
    void TearDown() override
    {
        for (void*& value : m_values)
            m_predicate->DeleteInstance(&value);
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        GetLevelSeams() = m_savedLevel;
        Contacts().clear();
    }
    // Suits predicates that need no parameters, as the record is left as created. Each call makes
    // a new value that is kept until TearDown.
    float Evaluate(const char* name, CAIGameObject* host)
    {
        m_values.push_back(m_predicate->NewInstance());
        m_predicate->SetSubtype(m_values.back(), m_ai->FindPredicateIndex(name));
        return m_ai->EvaluatePredicate(m_values.back(), host);
    }
    // Who touches whom: pairs of an avatar and the root body it touches.
    static std::vector<std::pair<CGameObject*, CGameObject*>>& Contacts()
    {
        // Static so that the contact seam's lambda can read it without the fixture. It holds
        // borrowed pointers, which TearDown drops after the world is gone.
        static std::vector<std::pair<CGameObject*, CGameObject*>> contacts;
        return contacts;
    }
    // The session's local player 0, as a server announces it.
    CPlayer* AddLocalPlayer()
    {
        auto* player = new CPlayer();
        // The player needs its id before the announcement, because the message names the player by
        // that id alone.
        const int32_t id = m_world->AssignObjectId(player, -1);
        EXPECT_NE(id, 0);
        // Seven bytes of header followed by the four bytes of the id, which is why the id is
        // written at offset 7.
        uint8_t message[11];
        WriteMessageHeader(message, sizeof(message), 0, SESSION_MSG_NEW_PLAYER);
        WriteMessageInt32(message + 7, id);
        EXPECT_TRUE(m_world->GetSession()->HandleMessage(0, message));
        return player;
    }

    CLevelSeams m_savedLevel;
    std::unique_ptr<CGameWorld> m_world;
    CAIMan* m_ai = nullptr;
    CPolyParamDef* m_predicate = nullptr;
    std::vector<void*> m_values;
};

// The three steps add up to 0.875 and can each be held exactly in binary. No session is started,
// so the clock runs on the ticks of the world alone.
TEST_F(WorldPredicatesTest, TimerIsTheSumOfTheTicks)
{
    EXPECT_EQ(Evaluate("Timer", nullptr), 0.0f);
    for (float seconds : {0.25f, 0.5f, 0.125f})
        m_world->Tick(seconds);
    EXPECT_FLOAT_EQ(Evaluate("Timer", nullptr), 0.875f);
}

TEST_F(WorldPredicatesTest, PlayerContactNeedsPlayerZerosCreatureTouchingTheHostsBody)
{
    // Answers true only for the exact pair in the given order, avatar first, so the predicate must
    // also pass its arguments the right way round.
    GetLevelSeams().physics.IsInContact = [](CGameObject* avatar, CGameObject* host)
    {
        for (const auto& [toucher, touched] : Contacts())
            if (toucher == avatar && touched == host)
                return true;
        return false;
    };
    ASSERT_NE(m_world->StartSession(WORLD_MODE_STANDALONE), nullptr);
    auto* host = new TestHost();
    host->m_hasContactBody = true;
    host->SetFlags(OBJECT_FLAG_IDENTIFIED | OBJECT_FLAG_IN_WORLD_TABLE); // the world's table owns it
    m_world->AssignObjectId(host, -1);
    auto* avatar = new TestHost();
    avatar->m_creature = true;
    avatar->SetFlags(OBJECT_FLAG_IDENTIFIED | OBJECT_FLAG_IN_WORLD_TABLE);
    const int32_t avatarId = m_world->AssignObjectId(avatar, -1);
    // The contact exists from the start, so each 0 until the avatar is chosen comes from the
    // condition named in its message and not from a lack of contact.
    Contacts().push_back({avatar, host});

    EXPECT_EQ(Evaluate("PlayerContact", host), 0.0f) << "no player 0";
    CPlayer* player = AddLocalPlayer();
    ASSERT_EQ(m_world->GetSession()->GetPlayer(0), player);
    EXPECT_EQ(Evaluate("PlayerContact", host), 0.0f) << "no avatar";
    ASSERT_EQ(player->AddAvatar(avatarId), 0);
    // Adding an avatar answers its slot, here 0; the slot is then made current before the
    // predicate is expected to see the avatar.
    player->SetCurrentAvatar(0);
    ASSERT_EQ(player->GetCurrentAvatar(), avatar);
    EXPECT_EQ(Evaluate("PlayerContact", host), 1.0f);

    // From here on one condition at a time is taken away from a state known to yield 1, and put
    // back before the next, so each 0 has a single cause.
    avatar->m_creature = false;
    EXPECT_EQ(Evaluate("PlayerContact", host), 0.0f) << "the avatar is no creature";
    avatar->m_creature = true;
    host->m_hasContactBody = false;
    EXPECT_EQ(Evaluate("PlayerContact", host), 0.0f) << "the host has no collision body";
    host->m_hasContactBody = true;
    Contacts().clear();
    // The avatar is still in contact, only not with the host. This tells a test for contact with
    // this host from a test for any contact at all.
    Contacts().push_back({avatar, avatar});
    EXPECT_EQ(Evaluate("PlayerContact", host), 0.0f) << "touching something else";
}

} // namespace
