// The built-in predicates: the logic that combines other predicates (scope 0) and the tests of a
// host object's body, state, health and the world's time (scope 3). Each is a stateless prototype
// that the AI manager creates once and evaluates through "Predicate" values.
#pragma once

#include "level/AIManager.h"
#include "params/MultiParamDef.h"

#include <cstdint>

// What the host answers to CGameObject::QueryType for the body tests (bodies answer them).
constexpr int32_t HOST_QUERY_CARRIER = 3;      // a CAttachObjectCarrier
constexpr int32_t HOST_QUERY_CONTACT_BODY = 4; // its body for contacts (non-null: it has a collision body)
constexpr int32_t HOST_QUERY_BODY = 6;         // a CBoundedObject whose box is the world bounds
constexpr int32_t HOST_QUERY_CREATURE = 8;     // non-null for creatures

// "RangeConst": Value, MinRange, MaxRange, Wrap and the internal OneOverDelta, packed in that order.
constexpr uint32_t RANGE_VALUE_OFFSET = 0;
constexpr uint32_t RANGE_MIN_OFFSET = 12;
constexpr uint32_t RANGE_MAX_OFFSET = 16;
constexpr uint32_t RANGE_WRAP_OFFSET = 20;
constexpr uint32_t RANGE_ONE_OVER_DELTA_OFFSET = 24;
// "ContextPredicateConst": TargetAlias, then Predicate.
constexpr uint32_t CONTEXT_ALIAS_OFFSET = 0;
constexpr uint32_t CONTEXT_PREDICATE_OFFSET = sizeof(char*);
// "FunctionPredicateConst": Input, then Function.
constexpr uint32_t FUNCTION_INPUT_OFFSET = 0;
constexpr uint32_t FUNCTION_NODE_OFFSET = 12;

// The "RangeConst" record. OneOverDelta is derived from the bounds whenever a record is set up,
// read or written, so a record never evaluates with a stale or missing scale.
class CRangeParamDef : public CMultiParamDef
{
public:
    // Members from the registered "Predicate", "Number" and "Boolean"; check IsComplete.
    CRangeParamDef();
    bool IsComplete() const { return m_members.size() == 5; }

    // MinRange 0, MaxRange 1, Wrap false, OneOverDelta 1.
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    // Bytes, too, carry a scale that matches the bounds both ways.
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetClassNameText() const override { return "class CRangeParamDef"; }

    // 1 / (MaxRange - MinRange), or 0 when they are equal.
    static void UpdateOneOverDelta(void* data);
};

// The built-in predicate classes.
class CNeverPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Never"; }
    float Evaluate(CAIGameObject* host, void* record) override;
};

class CAlwaysPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Always"; }
    float Evaluate(CAIGameObject* host, void* record) override;
};

class CNotPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Not"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
};

class CAnyPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Any"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
};

class CAllPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "All"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
};

class CContextPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Context"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
    bool InitNewParams(void* newRecord, void* previousValue) override;
};

class CRangePredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Range"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
    bool InitNewParams(void* newRecord, void* previousValue) override;
};

class CFunctionPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Function"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
    bool InitNewParams(void* newRecord, void* previousValue) override;
};

class CConstantPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Constant"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
};

class CBoundsPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "BoundsTrigger"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
};

class CPointDistancePredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "PointDistance"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
};

class CPlaneDistancePredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "PlaneDistance"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
};

class CPlayerContactPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "PlayerContact"; }
    float Evaluate(CAIGameObject* host, void* record) override;
};

class CObjectDistancePredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "ObjectDistance"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    CParamDef* GetParamDef() override;
};

class CLocalStatePredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "ObjectState"; }
    float Evaluate(CAIGameObject* host, void* record) override;
    // "LocalEventState" when registered, else "Integer".
    CParamDef* GetParamDef() override;
};

class CTimerPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Timer"; }
    float Evaluate(CAIGameObject* host, void* record) override;
};

class CHealthPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Health"; }
    float Evaluate(CAIGameObject* host, void* record) override;
};

// Sums ("Any", from 0) or multiplies ("All", from 1) values into an unsigned 32-bit accumulator:
// each step truncated toward zero and reduced modulo 2^32; NaN and infinities count 0.
uint32_t AccumulatePredicateValue(uint32_t accumulator, float value, bool bMultiply);
