/*
 * Exercises function curves and the function nodes built from them by reading parameter text into
 * raw instances and then evaluating, writing or expanding those instances. Each test gets its own
 * fixture, whose manager holds the registered definitions; helpers turn text into an instance laid
 * out by those definitions. Two derived states depend on call order. The reciprocal of the period
 * is refreshed when text is written, not when it is read, and a preset affects evaluation only
 * after it has been expanded into control points. The remaining tests pin results at period edges,
 * for non-finite inputs, for absent nodes and for zero divisors.
 */
#include "ParamTestSupport.h"
#include "support/TempDir.h"

#include "params/EnumParamDef.h"
#include "params/FunctionCurve.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "params/VectorParamDef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using test::Instance;

namespace
{

class FunctionCurveTest : public ::testing::Test
{
protected:
    // Both lookups come after the registrations, because they find definitions by name. The
    // static_casts are unchecked, so each name must keep denoting a definition of exactly the type
    // it is cast to here.
    FunctionCurveTest()
    {
        m_manager.RegisterBasicTypes();
        RegisterFunctionCurveDefs(m_manager);
        m_curve = static_cast<CFunctionCurveParamDef*>(m_manager.FindParamDef("CurveFunction"));
        m_function = static_cast<CPolyParamDef*>(m_manager.FindParamDef("Function"));
    }

    // A curve read from the members given, with OneOverPeriod derived as writing does.
    Instance Curve(const char* members)
    {
        // The written text is thrown away; WriteText is called for its side effect on the
        // instance. Without it a curve with Period = 4 would still evaluate with a reciprocal of
        // 1.
        Instance curve(*m_curve);
        m_curve->ReadText(curve.Get(), members);
        std::string text;
        m_curve->WriteText(curve.Get(), text, 0);
        return curve;
    }

    // Takes the node's members without enclosing braces and does not write them back, so a curve
    // inside the node keeps the OneOverPeriod it had after reading.
    Instance Node(const char* text)
    {
        Instance node(*m_function);
        m_function->ReadText(node.Get(), text);
        return node;
    }

    // Copies the points out of the raw record, so the result stays valid after the curve is
    // expanded again or destroyed.
    std::vector<float> ControlPoints(const void* curve) const
    {
        const void* points =
            static_cast<const uint8_t*>(curve) + CFunctionCurveParamDef::CONTROL_POINTS_OFFSET;
        std::vector<float> values(CVectorParamDef::GetCount(points));
        // memcpy must not be given a null pointer even for zero bytes, and data() of an empty
        // vector may be null, hence the guard.
        if (!values.empty())
            std::memcpy(values.data(), CVectorParamDef::GetElements(points), values.size() * sizeof(float));
        return values;
    }

    CParamManager m_manager;
    // Both pointers are borrowed from m_manager and are not freed here. Instances are locals of
    // the test bodies, so they are gone before the fixture and its definitions are destroyed.
    CFunctionCurveParamDef* m_curve = nullptr;
    CPolyParamDef* m_function = nullptr;
};

// A triangle that rises from 0 to 2 at mid-period and falls back to 0. The trailing space lets
// callers append further members directly.
constexpr const char* SPIKE =
    "ControlPoints = { NumElements = 3 Elem0 = 0 Elem1 = 1 Elem2 = 0 } Amplitude = 2 ";

TEST_F(FunctionCurveTest, RecordLayoutMatchesTheMemberOffsets)
{
    // Listed in member order, since the loop compares entry i with member i. Swapping two members
    // in the definition therefore fails even if the set of offsets stays the same.
    const uint32_t offsets[] = {
        CFunctionCurveParamDef::CURVE_TYPE_OFFSET,    CFunctionCurveParamDef::PHASE_OFFSET_OFFSET,
        CFunctionCurveParamDef::PERIOD_OFFSET,        CFunctionCurveParamDef::ONE_OVER_PERIOD_OFFSET,
        CFunctionCurveParamDef::AMPLITUDE_OFFSET,     CFunctionCurveParamDef::IS_PERIODIC_OFFSET,
        CFunctionCurveParamDef::CONTROL_POINTS_OFFSET};
    // Asserted rather than expected, because the loop below dereferences members 0 to 6.
    ASSERT_EQ(m_curve->GetMemberCount(), 7);
    for (int32_t i = 0; i < 7; ++i)
    {
        ASSERT_NE(m_curve->GetMember(i)->m_definition, nullptr) << i;
        EXPECT_EQ(m_curve->GetMember(i)->m_offset, offsets[i]) << i;
    }
    // Member 3 is OneOverPeriod, a derived value, which is why it is flagged internal.
    EXPECT_TRUE(m_curve->IsChildInternal(nullptr, 3));
    EXPECT_STREQ(m_curve->GetChildDescription(nullptr, 0), "Choose From A List of Preset Curve Types.");
    const CMultiParamDef* branch = static_cast<CMultiParamDef*>(m_manager.FindParamDef("FunctionBranch"));
    EXPECT_EQ(branch->GetMember(1)->m_offset, CFunctionBranchParamDef::OPERAND2_OFFSET);
    EXPECT_STREQ(branch->GetChildDescription(nullptr, 1), "");

    // The expected text pins the defaults other tests lean on: a curve is CUSTOM and periodic,
    // with period and amplitude 1 and no control points.
    Instance curve(*m_curve);
    EXPECT_EQ(curve.Text(),
              "{\r\n\tCurveType = CUSTOM\r\n\tPhaseOffset = 0.00000000\r\n\tPeriod = 1.00000000\r\n"
              "\tOneOverPeriod = 1.00000000\r\n\tAmplitude = 1.00000000\r\n\tIsPeriodic = true\r\n"
              "\tControlPoints = {\r\n\t\tNumElements = 0\r\n\t}\r\n}");
}

TEST_F(FunctionCurveTest, CurveValuesAcrossAndOutsideThePeriod)
{
    struct Case
    {
        // Appended to SPIKE, so each case states only what differs from the defaults.
        const char* m_extra;
        float m_input;
        float m_value;
    };
    // At 0.25 the three points put the position at 0.25 * 2 = 0.5, halfway between 0 and 1, and
    // amplitude 2 turns 0.5 into 1. A periodic curve wraps -0.25 to 0.75, which lies halfway down
    // the other side and also gives 1; a non-periodic one gives 0 outside its period. With Period
    // = 4, input 1 becomes 0.25 of a period.
    const Case cases[] = {
        {"IsPeriodic = false", 0.25f, 1.0f},
        {"IsPeriodic = false", 0.5f, 2.0f},
        {"IsPeriodic = false", 1.5f, 0.0f},
        {"IsPeriodic = false", -0.25f, 0.0f},
        {"IsPeriodic = false", 1.0f, 0.0f}, // the last point
        {"IsPeriodic = true", 1.25f, 1.0f},
        {"IsPeriodic = true", -0.25f, 1.0f},
        {"IsPeriodic = true PhaseOffset = 0.25", 0.5f, 1.0f},
        {"IsPeriodic = false Period = 4", 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_extra) + " at " + std::to_string(c.m_input));
        Instance curve = Curve((std::string(SPIKE) + c.m_extra).c_str());
        EXPECT_NEAR(EvaluateCurve(curve.Get(), c.m_input), c.m_value, 1e-6f);
    }

    // A single point leaves nothing to interpolate, so it holds for the whole period: 0.4 * 3 =
    // 1.2. With no points at all the result is the amplitude alone.
    Instance single = Curve("ControlPoints = { NumElements = 1 Elem0 = 0.4 } Amplitude = 3");
    for (float u : {0.0f, 0.3f, 0.99f, 1.0f})
        EXPECT_NEAR(EvaluateCurve(single.Get(), u), 1.2f, 1e-6f) << u;
    Instance empty = Curve("Amplitude = 5");
    EXPECT_FLOAT_EQ(EvaluateCurve(empty.Get(), 0.5f), 5.0f);
}

TEST_F(FunctionCurveTest, InputsAtTheEdgesStayInsideTheControlPoints)
{
    // None of these points is 0, so a result of 0 for NaN or infinity cannot come from a sample;
    // it shows that the input was rejected.
    Instance curve =
        Curve("ControlPoints = { NumElements = 3 Elem0 = 1 Elem1 = 2 Elem2 = 3 } IsPeriodic = false");
    // The largest float below 1 falls in the final segment, where interpolation has to use the
    // last point and nothing beyond it.
    const float justBelowOne = std::nextafter(1.0f, 0.0f);
    EXPECT_NEAR(EvaluateCurve(curve.Get(), justBelowOne), 3.0f, 1e-5f);
    EXPECT_EQ(EvaluateCurve(curve.Get(), std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(EvaluateCurve(curve.Get(), std::numeric_limits<float>::infinity()), 0.0f);
    // IsPeriodic is left at its default of true, so infinity takes the wrapping path here, unlike
    // the curve above.
    Instance periodic = Curve("ControlPoints = { NumElements = 2 Elem0 = 1 Elem1 = 2 }");
    EXPECT_EQ(EvaluateCurve(periodic.Get(), std::numeric_limits<float>::infinity()), 0.0f);

    // Each value is ten times its index, so a result shows directly which position was sampled:
    // 0.5 over seven points is position 3, hence 30.
    const float points[] = {0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f};
    // For counts below 7 the array continues past the count, so reading too far would give a wrong
    // value rather than depend on stray memory.
    for (uint32_t count = 2; count <= 7; ++count)
    {
        EXPECT_NEAR(SampleControlPoints(points, count, justBelowOne), points[count - 1], 1e-3f) << count;
        EXPECT_EQ(SampleControlPoints(points, count, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    }
    EXPECT_FLOAT_EQ(SampleControlPoints(points, 7, 0.5f), 30.0f);
    EXPECT_FLOAT_EQ(SampleControlPoints(points, 1, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(SampleControlPoints(nullptr, 0, 0.5f), 0.0f);
}

TEST_F(FunctionCurveTest, NodeKindsEvaluate)
{
    const char* constant2 = "{ type = \"ConstantFunction\" data = 2 }";
    const char* constant8 = "{ type = \"ConstantFunction\" data = 8 }";
    // Operand1 is 8 and Operand2 is 2, so the four operations give four different results. Swapped
    // operands would show up as -6 for the subtraction and 0.25 for the division.
    auto branch = [&](const char* kind)
    {
        return std::string("type = \"") + kind + "\" data = { Operand1 = " + constant8 +
               " Operand2 = " + constant2 + " }";
    };
    struct Case
    {
        std::string m_text;
        float m_value;
        // Whether the value is the same for every input, so loops may evaluate it once.
        bool m_constant;
    };
    // Branches are expected to report false even though both operands are constants: the check
    // does not look into operands. A NULL node counts as a constant 0.
    const Case cases[] = {
        {"type = \"ConstantFunction\" data = -1.5", -1.5f, true},
        {std::string("type = \"CurveFunction\" data = { ") + SPIKE + " IsPeriodic = false }", 2.0f, false},
        {branch("Add2Functions"), 10.0f, false},
        {branch("Subtract2Functions"), 6.0f, false},
        {branch("Multiply2Functions"), 16.0f, false},
        {branch("Divide2Functions"), 4.0f, false},
        {"type = \"NULL\"", 0.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_text);
        Instance node = Node(c.m_text.c_str());
        // The curve's OneOverPeriod is 1 by default, so text read without writing evaluates too.
        EXPECT_FLOAT_EQ(EvaluateFunctionNode(node.Get(), 0.5f), c.m_value);
        // 99 is no case's result, so it reveals whether the output was written. It must stay
        // untouched when the node is not constant.
        float value = 99.0f;
        EXPECT_EQ(IsConstantFunctionNode(node.Get(), value), c.m_constant);
        EXPECT_EQ(value, c.m_constant ? c.m_value : 99.0f);
    }
    EXPECT_EQ(EvaluateFunctionNode(nullptr, 1.0f), 0.0f);
    float value = 99.0f;
    EXPECT_TRUE(IsConstantFunctionNode(nullptr, value));
    EXPECT_EQ(value, 0.0f);
    // Builds a node whose kind is an addition but whose data pointer is null. The default content
    // is destroyed first, then the kind is set without data. Such a node evaluates to 0 and,
    // unlike an ordinary addition, counts as constant.
    Instance noData(*m_function);
    m_function->DestroyInstance(noData.Get());
    CPolyParamDef::SetValue(noData.Get(), FUNCTION_ADD, nullptr);
    EXPECT_EQ(EvaluateFunctionNode(noData.Get(), 1.0f), 0.0f);
    value = 99.0f;
    EXPECT_TRUE(IsConstantFunctionNode(noData.Get(), value));
    EXPECT_EQ(value, 0.0f);
    Instance defaults(*m_function); // kind 0 holding 0
    EXPECT_EQ(CPolyParamDef::GetIndex(defaults.Get()), FUNCTION_CONSTANT);
    EXPECT_EQ(EvaluateFunctionNode(defaults.Get(), 1.0f), 0.0f);
}

TEST_F(FunctionCurveTest, DivisionByZeroReturnsTheDividendAndLogsEachTime)
{
    Instance node =
        Node("type = \"Divide2Functions\" data = { Operand1 = { type = \"ConstantFunction\" data = 3 } "
             "Operand2 = { type = \"ConstantFunction\" data = 0 } }");
    // Capturing starts after the node has been read, so the exact comparison below covers only
    // what the two evaluations log.
    test::LogCapture log;
    EXPECT_FLOAT_EQ(EvaluateFunctionNode(node.Get(), 0.0f), 3.0f);
    EXPECT_FLOAT_EQ(EvaluateFunctionNode(node.Get(), 1.0f), 3.0f);
    EXPECT_EQ(log.Text(), "Divide by zero avoided by hack.\nDivide by zero avoided by hack.\n");
}

TEST_F(FunctionCurveTest, OneOverPeriodIsDerivedOnlyWhenTextIsWritten)
{
    Instance curve(*m_curve);
    // Reads directly instead of through Curve(), which would write the text and so hide the stale
    // reciprocal this test is about.
    m_curve->ReadText(curve.Get(), std::string(std::string(SPIKE) + "Period = 2 IsPeriodic = false").c_str());
    EXPECT_FLOAT_EQ(curve.Field<float>(CFunctionCurveParamDef::ONE_OVER_PERIOD_OFFSET), 1.0f);
    EXPECT_FLOAT_EQ(EvaluateCurve(curve.Get(), 0.5f), 2.0f); // still one period per unit
    std::string text;
    // Writing changes the instance as well as producing text: the reciprocal becomes 1 / 2. Input
    // 0.5 then lands at 0.25 of the period, and the value drops from 2 to 1.
    WriteParamText(*m_curve, curve.Get(), text);
    EXPECT_FLOAT_EQ(curve.Field<float>(CFunctionCurveParamDef::ONE_OVER_PERIOD_OFFSET), 0.5f);
    EXPECT_NE(text.find("\tOneOverPeriod = 0.50000000\r\n"), std::string::npos);
    EXPECT_FLOAT_EQ(EvaluateCurve(curve.Get(), 0.5f), 1.0f);

    // Period 0: OneOverPeriod 0, so every input gives the first point times the amplitude.
    test::LogCapture log;
    Instance flat =
        Curve("ControlPoints = { NumElements = 2 Elem0 = 0.5 Elem1 = 1 } Period = 0 Amplitude = 4");
    EXPECT_TRUE(log.Contains("HACK to avoid divide by zero"));
    EXPECT_FLOAT_EQ(flat.Field<float>(CFunctionCurveParamDef::ONE_OVER_PERIOD_OFFSET), 0.0f);
    for (float x : {-3.0f, 0.0f, 0.7f, 12.0f})
        EXPECT_FLOAT_EQ(EvaluateCurve(flat.Get(), x), 2.0f) << x;
}

TEST_F(FunctionCurveTest, PresetsExpandIntoControlPoints)
{
    // A value that is the rest of its line needs a line of its own.
    Instance curve = Curve("CurveType = SMOOTH_RISE\nControlPoints = { NumElements = 1 Elem0 = 9 }");
    EXPECT_FLOAT_EQ(EvaluateCurve(curve.Get(), 0.5f), 9.0f); // presets act only once expanded
    // The return value tells whether anything was expanded. The first call replaces the single
    // point and sets the type to CUSTOM, so the second call finds no preset and leaves the four
    // points alone.
    EXPECT_TRUE(m_curve->ExpandPreset(curve.Get()));
    EXPECT_EQ(curve.Field<int32_t>(CFunctionCurveParamDef::CURVE_TYPE_OFFSET), CURVE_CUSTOM);
    EXPECT_EQ(ControlPoints(curve.Get()), (std::vector<float>{0.0f, 0.3f, 0.7f, 1.0f}));
    EXPECT_FALSE(m_curve->ExpandPreset(curve.Get()));
    EXPECT_EQ(ControlPoints(curve.Get()).size(), 4u);

    // An undefined preset name reads as -1: expanding makes the curve CUSTOM and keeps its points.
    Instance undefined = Curve("CurveType = WOBBLE\nControlPoints = { NumElements = 1 Elem0 = 9 }");
    EXPECT_EQ(undefined.Field<int32_t>(CFunctionCurveParamDef::CURVE_TYPE_OFFSET), -1);
    EXPECT_TRUE(m_curve->ExpandPreset(undefined.Get()));
    EXPECT_EQ(ControlPoints(undefined.Get()), std::vector<float>{9.0f});
}

TEST_F(FunctionCurveTest, PresetSampleTable)
{
    const CEnumParamDef& types = *static_cast<CEnumParamDef*>(m_manager.FindParamDef("PreDefinedCurveTypes"));
    struct Case
    {
        const char* m_name;
        std::vector<float> m_samples;
    };
    // The generator's first values after start-up (seed 1), divided by 32767.
    std::vector<float> noise;
    // Samples are compared for exact equality below, so the scaling is done in float by
    // multiplying with the reciprocal; dividing could round differently.
    for (int value : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358})
        noise.push_back(float(value) * (1.0f / 32767.0f));
    const Case cases[] = {
        {"NOISE", noise},
        {"LINEAR_SPIKE", {0, 1, 0}},
        {"LINEAR_RISE", {0, 1}},
        {"LINEAR_FALL", {1, 0}},
        {"LINEAR_WAVE", {0.5f, 1, 0.5f, 0, 0.5f}},
        {"SMOOTH_SPIKE", {0, 0.3f, 0.7f, 1, 0.7f, 0.3f, 0}},
        {"SMOOTH_RISE", {0, 0.3f, 0.7f, 1}},
        {"SMOOTH_FALL", {1, 0.7f, 0.3f, 0}},
        {"SMOOTH_WAVE", {0.5f, 0.8f, 1, 0.8f, 0.5f, 0.2f, 0, 0.2f, 0.5f}},
        {"FAST_SPIKE", {0, 0.5f, 0.9f, 1, 0.9f, 0.5f, 0}},
        {"FAST_RISE", {0, 0.5f, 0.9f, 1}},
        {"FAST_FALL", {1, 0.9f, 0.5f, 0}},
        {"SLOW_SPIKE", {0, 0.1f, 0.5f, 1, 0.5f, 0.1f, 0}},
        {"SLOW_RISE", {0, 0.1f, 0.5f, 1}},
        {"SLOW_FALL", {1, 0.5f, 0.1f, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        uint32_t count = 0;
        float* values = nullptr;
        // On success the function hands over a buffer of count floats that the caller releases
        // with std::free, so it must not be freed with delete.
        ASSERT_TRUE(GetPresetCurveSamples(types.FindValue(c.m_name), count, values));
        EXPECT_EQ(std::vector<float>(values, values + count), c.m_samples);
        std::free(values);
    }
    for (int32_t type : {int32_t(CURVE_CUSTOM), -1, int32_t(CURVE_TYPE_COUNT)})
    {
        // The outputs start with a nonzero count and a non-null pointer that must not be
        // dereferenced, to prove that a failed lookup resets both. The types tried are CUSTOM, the
        // undefined -1 and the first value past the enumeration.
        uint32_t count = 7;
        float* values = reinterpret_cast<float*>(1);
        EXPECT_FALSE(GetPresetCurveSamples(type, count, values));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(values, nullptr);
    }
}

TEST_F(FunctionCurveTest, NodesExpandOnlyTheirCurve)
{
    // The node passes the request on to the curve it holds, so the points appear in the node's
    // data and not in the node record itself.
    Instance curveNode = Node("type = \"CurveFunction\" data = {\nCurveType = LINEAR_FALL\n}");
    EXPECT_TRUE(m_function->ExpandPreset(curveNode.Get()));
    EXPECT_EQ(ControlPoints(CPolyParamDef::GetData(curveNode.Get())), (std::vector<float>{1.0f, 0.0f}));

    Instance constant = Node("type = \"ConstantFunction\" data = 1");
    EXPECT_FALSE(m_function->ExpandPreset(constant.Get()));
    Instance none = Node("type = \"NULL\"");
    EXPECT_FALSE(m_function->ExpandPreset(none.Get()));
    // The preset sits one level down, in Operand1, yet the call returns false. Code that wants a
    // whole tree expanded has to visit the operands itself.
    Instance branch = Node("type = \"Add2Functions\" data = { Operand1 = { type = \"CurveFunction\" "
                           "data = {\nCurveType = LINEAR_FALL\n} } }");
    EXPECT_FALSE(m_function->ExpandPreset(branch.Get())); // operands are not expanded
}

} // namespace
