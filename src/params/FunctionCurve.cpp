/*
 * Evaluates function trees held in packed parameter records and turns preset shapes into control
 * points. EvaluateFunctionNode recurses through branch records down to constants and curves;
 * EvaluateCurve maps the input to a position in the period and SampleControlPoints interpolates
 * there. Evaluation reads neither the curve type nor Period, so ExpandPreset has to run before a
 * preset shows, and WriteText has to run before a changed Period does.
 */
#include "params/FunctionCurve.h"

#include "core/Log.h"
#include "params/EnumParamDef.h"
#include "params/ParamManager.h"
#include "params/VectorParamDef.h"
#include "platform/crt/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t NOISE_SAMPLE_COUNT = 8;
// Scales a draw so that 32767 becomes 1.0.
constexpr float ONE_OVER_RAND_MAXIMUM = 1.0f / 32767.0f;

// Drawn once at start-up, before anything seeds the generator, so they are the same in every run.
struct CNoiseSamples
{
    float m_values[NOISE_SAMPLE_COUNT];
    CNoiseSamples()
    {
        for (float& value : m_values)
            value = float(platform::rand()) * ONE_OVER_RAND_MAXIMUM;
    }
};
const CNoiseSamples s_noise;

struct CurvePreset
{
    // Only the first m_count samples of a row are meaningful; the rest of the array is zero fill.
    // Row 2 uses 3 of its 9 slots.
    uint32_t m_count;
    float m_samples[9];
};

// By curve type; row 0 (CUSTOM) and row 1 (NOISE, from s_noise) hold no samples of their own.
constexpr CurvePreset CURVE_PRESETS[CURVE_TYPE_COUNT] = {
    {0, {}},
    {NOISE_SAMPLE_COUNT, {}},
    {3, {0, 1, 0}},
    {2, {0, 1}},
    {2, {1, 0}},
    {5, {0.5f, 1, 0.5f, 0, 0.5f}},
    {7, {0, 0.3f, 0.7f, 1, 0.7f, 0.3f, 0}},
    {4, {0, 0.3f, 0.7f, 1}},
    {4, {1, 0.7f, 0.3f, 0}},
    {9, {0.5f, 0.8f, 1, 0.8f, 0.5f, 0.2f, 0, 0.2f, 0.5f}},
    {7, {0, 0.5f, 0.9f, 1, 0.9f, 0.5f, 0}},
    {4, {0, 0.5f, 0.9f, 1}},
    {4, {1, 0.9f, 0.5f, 0}},
    {7, {0, 0.1f, 0.5f, 1, 0.5f, 0.1f, 0}},
    {4, {0, 0.1f, 0.5f, 1}},
    {4, {1, 0.5f, 0.1f, 0}},
};

float LoadFloat(const void* data, uint32_t offset)
{
    return LoadParamField<float>(data, offset);
}

} // namespace

// Branches

CFunctionBranchParamDef::CFunctionBranchParamDef() : CMultiParamDef("FunctionBranch")
{
    // AddParam hands out offsets in call order, so the first operand lands at OPERAND1_OFFSET.
    // OPERAND2_OFFSET holds only while "Function" is found here: a null definition adds no bytes,
    // which would put both operands at 0.
    AddParam(::FindParamDef("Function"), "Operand1", nullptr, 0);
    AddParam(::FindParamDef("Function"), "Operand2", nullptr, 0);
}

// Curves

CFunctionCurveParamDef::CFunctionCurveParamDef() : CMultiParamDef("CurveFunction")
{
    // The order and sizes of these members must match the *_OFFSET constants, since evaluation
    // reads the fields by constant and not by name. Inserting a member shifts the ones after it.
    AddParam(::FindParamDef("PreDefinedCurveTypes"), "CurveType", "Choose From A List of Preset Curve Types.",
             0);
    AddParam(::FindParamDef("Number"), "PhaseOffset", "Amount of time to shift the start of the period by.",
             0);
    AddParam(::FindParamDef("Number"), "Period", "Amount of time it takes the function to repeat.", 0);
    AddParam(::FindParamDef("Number"), "OneOverPeriod", nullptr, PARAM_MEMBER_INTERNAL);
    AddParam(::FindParamDef("Number"), "Amplitude", "Scale the output of the function.", 0);
    AddParam(::FindParamDef("Boolean"), "IsPeriodic",
             "Set to TRUE to repeat the function past its period time.", 0);
    AddParam(
        ::FindParamDef("NumberVector"), "ControlPoints",
        "Array of control points. These are stretched across the period of the function, and scaled by the "
        "amplitude to produce the final result.",
        0);
}

void CFunctionCurveParamDef::InitInstance(void* data) const
{
    // The base call comes first because it gives every member its own type's default, which the
    // stores below then replace. It is also the only step that initialises ControlPoints.
    CMultiParamDef::InitInstance(data);
    StoreParamField<int32_t>(data, CURVE_CUSTOM, CURVE_TYPE_OFFSET);
    StoreParamField<float>(data, 0.0f, PHASE_OFFSET_OFFSET);
    StoreParamField<float>(data, 1.0f, PERIOD_OFFSET);
    StoreParamField<float>(data, 1.0f, ONE_OVER_PERIOD_OFFSET);
    StoreParamField<float>(data, 1.0f, AMPLITUDE_OFFSET);
    StoreParamField<int32_t>(data, 1, IS_PERIODIC_OFFSET);
}

void CFunctionCurveParamDef::WriteText(void* data, std::string& out, int32_t indent) const
{
    const float period = LoadFloat(data, PERIOD_OFFSET);
    float oneOverPeriod = 0.0f;
    // A period of 4 stores 0.25. A period of 0 stores 0, which puts every finite input at position
    // 0, so the curve stays at its first control point times the amplitude.
    if (period != 0.0f)
        oneOverPeriod = 1.0f / period;
    else
        DebugPrintf("HACK to avoid divide by zero\n");
    StoreParamField(data, oneOverPeriod, ONE_OVER_PERIOD_OFFSET);
    CMultiParamDef::WriteText(data, out, indent);
}

// Returns true whenever the record changed, even if only the type was reset to CUSTOM because the
// value named no preset or the samples could not be allocated.
bool CFunctionCurveParamDef::ExpandPreset(void* data) const
{
    const int32_t curveType = LoadParamField<int32_t>(data, CURVE_TYPE_OFFSET);
    if (curveType == CURVE_CUSTOM)
        return false;
    StoreParamField<int32_t>(data, CURVE_CUSTOM, CURVE_TYPE_OFFSET);
    uint32_t count = 0;
    float* samples = nullptr;
    // A value that names no preset leaves the curve's own points as they are.
    if (!GetPresetCurveSamples(curveType, count, samples))
        return true;
    // The old points are released only once the new samples exist, so a failed lookup keeps them.
    // Releasing them must still precede the stores below, which overwrite the only pointer to the
    // old array.
    const ParamMember* member = GetMember(FindMember("ControlPoints"));
    void* points = static_cast<uint8_t*>(data) + CONTROL_POINTS_OFFSET;
    if (member && member->m_definition)
        member->m_definition->DestroyInstance(points);
    StoreParamField(points, count, VECTOR_COUNT_OFFSET);
    // The points record takes over the malloc'd block here, so this method must not free it.
    StoreParamField(points, samples, VECTOR_ELEMENTS_OFFSET);
    return true;
}

void RegisterFunctionCurveDefs(CParamManager& manager)
{
    // Registered first because the constructor of the curve definition looks up
    // "PreDefinedCurveTypes" by name.
    manager.RegisterParamDef(new CFunctionTypeParamDef());
    manager.RegisterParamDef(new CFunctionBranchParamDef());
    manager.RegisterParamDef(new CFunctionCurveParamDef());
}

// Forwards to the definition of the chosen kind. A branch definition inherits the default that
// returns false, so the operands are not visited from here.
bool CFunctionNodeParamDef::ExpandPreset(void* data) const
{
    const int32_t kind = GetIndex(data);
    if (kind == FUNCTION_CONSTANT || kind == -1)
        return false;
    const CParamDef* def = GetDataDef(data);
    return def && def->ExpandPreset(GetData(data));
}

// Evaluation

float SampleControlPoints(const float* values, uint32_t count, float position)
{
    if (!values || count == 0)
        return 0.0f;
    // A single point has no segment and must leave here: count - 2 below would wrap around to a
    // huge index.
    if (position >= 1.0f || count == 1)
        return position >= 1.0f ? values[count - 1] : values[0];
    // The negated test also catches NaN, whose conversion to an unsigned integer below would be
    // undefined.
    if (!(position > 0.0f)) // NaN included
        return values[0];
    // With points 0, 1, 0 and position 0.75, scaled is 1.5, the segment is 1 and the result is 1 +
    // (0 - 1) * 0.5 = 0.5.
    const float scaled = position * float(count - 1);
    // Rounding can carry a position just below 1 onto the last point: stay on the last segment.
    const uint32_t segment = std::min(uint32_t(scaled), count - 2);
    return values[segment] + (values[segment + 1] - values[segment]) * (scaled - float(segment));
}

float EvaluateCurve(const void* curve, float input)
{
    if (!curve)
        return 0.0f;
    // With phase 1 and a stored inverse of 0.5, input 4 gives u = 1.5. A periodic curve wraps that
    // to 0.5; one that does not repeat returns 0.
    float u = (input - LoadFloat(curve, CFunctionCurveParamDef::PHASE_OFFSET_OFFSET)) *
              LoadFloat(curve, CFunctionCurveParamDef::ONE_OVER_PERIOD_OFFSET);
    // Subtracting the floor wraps negative positions forwards too: -0.25 becomes 0.75. A tiny
    // negative value can round up to exactly 1, which the range test below accepts.
    if (LoadParamField<int32_t>(curve, CFunctionCurveParamDef::IS_PERIODIC_OFFSET))
        u -= std::floor(u);
    if (!(u >= 0.0f && u <= 1.0f)) // outside the period, or NaN
        return 0.0f;
    const float amplitude = LoadFloat(curve, CFunctionCurveParamDef::AMPLITUDE_OFFSET);
    const void* points = static_cast<const uint8_t*>(curve) + CFunctionCurveParamDef::CONTROL_POINTS_OFFSET;
    const uint32_t count = CVectorParamDef::GetCount(points);
    const float* values = reinterpret_cast<const float*>(CVectorParamDef::GetElements(points));
    // Without control points the curve acts as a constant shape of 1, but only after the period
    // test, so a curve that does not repeat still gives 0 outside its period.
    if (count == 0 || !values)
        return amplitude;
    return amplitude * SampleControlPoints(values, count, u);
}

float EvaluateFunctionNode(const void* node, float input)
{
    if (!node)
        return 0.0f;
    const int32_t kind = CPolyParamDef::GetIndex(node);
    const void* data = CPolyParamDef::GetData(node);
    if (!data)
        return 0.0f;
    switch (kind)
    {
    case FUNCTION_CONSTANT:
        return LoadFloat(data, 0);
    case FUNCTION_CURVE:
        return EvaluateCurve(data, input);
    default:
        break;
    }
    // Must stand before the data is read as two operands, because the data of an unknown kind need
    // not have that layout. The test relies on the four arithmetic kinds being consecutive.
    if (kind < FUNCTION_ADD || kind > FUNCTION_DIVIDE)
        return 0.0f;
    const uint8_t* branch = static_cast<const uint8_t*>(data);
    // Operands are whole nodes embedded in the branch record, not pointers to nodes, and both
    // receive the same input.
    const float operand1 = EvaluateFunctionNode(branch + CFunctionBranchParamDef::OPERAND1_OFFSET, input);
    const float operand2 = EvaluateFunctionNode(branch + CFunctionBranchParamDef::OPERAND2_OFFSET, input);
    switch (kind)
    {
    case FUNCTION_ADD:
        return operand1 + operand2;
    case FUNCTION_SUBTRACT:
        return operand1 - operand2;
    case FUNCTION_MULTIPLY:
        return operand1 * operand2;
    default:
        // A zero divisor acts like 1, so 6 / 0 gives 6 and no infinity travels up the tree.
        if (operand2 != 0.0f)
            return operand1 / operand2;
        DebugPrintf("Divide by zero avoided by hack.\n");
        return operand1;
    }
}

// The conditions mirror the input-independent exits of EvaluateFunctionNode, so a new kind has to
// be handled in both. Arithmetic nodes are not looked into: the sum of two constants still reports
// false.
bool IsConstantFunctionNode(const void* node, float& value)
{
    const int32_t kind = node ? CPolyParamDef::GetIndex(node) : FUNCTION_CONSTANT;
    const bool constant = !node || !CPolyParamDef::GetData(node) || kind == FUNCTION_CONSTANT ||
                          (kind != FUNCTION_CURVE && (kind < FUNCTION_ADD || kind > FUNCTION_DIVIDE));
    // Any input would do, as these nodes ignore it. When the result is false, value is left
    // untouched.
    if (constant)
        value = EvaluateFunctionNode(node, 0.0f);
    return constant;
}

bool GetPresetCurveSamples(int32_t curveType, uint32_t& outCount, float*& outValues)
{
    outCount = 0;
    outValues = nullptr;
    // Both bounds are checked before the value indexes the table, since it comes straight from a
    // record.
    if (curveType <= CURVE_CUSTOM || curveType >= CURVE_TYPE_COUNT)
        return false;
    const CurvePreset& preset = CURVE_PRESETS[curveType];
    // The NOISE row supplies only the count; copying its own array would give a flat line of
    // zeros.
    const float* samples = curveType == CURVE_NOISE ? s_noise.m_values : preset.m_samples;
    outValues = static_cast<float*>(std::malloc(preset.m_count * sizeof(float)));
    if (!outValues)
        return false;
    std::memcpy(outValues, samples, preset.m_count * sizeof(float));
    // Set only after the copy succeeded, so a failed allocation never leaves a count without a
    // block.
    outCount = preset.m_count;
    return true;
}
