// Function curves: trees of "Function" nodes (a constant, a curve over one period, or the sum,
// difference, product or quotient of two sub-nodes) evaluated for one scalar input, usually time.
// A curve uses only its own control points; a preset shape takes effect once ExpandPreset has copied
// its samples into them. Evaluation never fails and never reads outside the control points.
#pragma once

#include "params/MultiParamDef.h"
#include "params/PolyParamDef.h"

class CParamManager;

// "FunctionBranch": the two operands of a binary node, Operand1 and Operand2, both "Function".
class CFunctionBranchParamDef : public CMultiParamDef
{
public:
    static constexpr uint32_t OPERAND1_OFFSET = 0;
    static constexpr uint32_t OPERAND2_OFFSET = POLY_INSTANCE_SIZE;

    CFunctionBranchParamDef();
    const char* GetClassNameText() const override { return "class CFunctionBranchParamDef"; }
};

// "CurveFunction": a preset choice, the period and its inverse, amplitude, periodicity and the
// control points stretched across the period.
class CFunctionCurveParamDef : public CMultiParamDef
{
public:
    static constexpr uint32_t CURVE_TYPE_OFFSET = 0;
    static constexpr uint32_t PHASE_OFFSET_OFFSET = 4;
    static constexpr uint32_t PERIOD_OFFSET = 8;
    static constexpr uint32_t ONE_OVER_PERIOD_OFFSET = 12;
    static constexpr uint32_t AMPLITUDE_OFFSET = 16;
    static constexpr uint32_t IS_PERIODIC_OFFSET = 20;
    static constexpr uint32_t CONTROL_POINTS_OFFSET = 24;

    CFunctionCurveParamDef();
    // CUSTOM, phase 0, period 1, amplitude 1, periodic, no control points.
    void InitInstance(void* data) const override;
    // Recomputes OneOverPeriod from Period first: the only place it is derived.
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    // A preset curve becomes CUSTOM with the preset's samples as its control points.
    bool ExpandPreset(void* data) const override;
    // Names the group its graph is drawn in front of; it binds none of its widgets.
    const char* GetEditorName() const override { return "4DVectorEdit"; }
    const char* GetClassNameText() const override { return "class CFunctionCurveParamDef"; }
};

// Registers "PreDefinedCurveTypes", "FunctionBranch" and "CurveFunction", which the "Function"
// kinds look up by name; the basic types must be registered already.
void RegisterFunctionCurveDefs(CParamManager& manager);

// The value of a "Function" node; 0 for a null node, no kind or a kind without its data.
float EvaluateFunctionNode(const void* node, float input);
// Whether the node gives one value whatever its input (a constant, or a node that always gives 0);
// then value is that value. Loops over many inputs evaluate such a node once.
bool IsConstantFunctionNode(const void* node, float& value);
// The value of one "CurveFunction" record; 0 outside the period of a curve that does not repeat.
float EvaluateCurve(const void* curve, float input);
// Piecewise-linear sampling of count (at least 1) control points spread over [0, 1].
float SampleControlPoints(const float* values, uint32_t count, float position);
// A malloc'd copy of the preset's samples (free with free()); false, count 0 and no block for CUSTOM
// or a value that names no preset.
bool GetPresetCurveSamples(int32_t curveType, uint32_t& outCount, float*& outValues);
