/*
 * Computes a float from a host object and a typed parameter record, for predicates that either
 * combine others or test the host and the world. Combining predicates hold nested "Predicate"
 * values and send them back through the AI manager, so evaluation recurses through it. GetParamDef
 * names the record layout a predicate reads; composite layouts are built and registered on first
 * request, so the basic types must be registered by then. The offsets used in Evaluate must match
 * the order in which members are added. Missing managers, records or targets give a fixed result,
 * mostly 0, or -1 in the body tests.
 */
#include "level/Predicates.h"

#include "anim/XFormNode.h"
#include "app/GameWorld.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "core/Box.h"
#include "core/Log.h"
#include "core/XForm.h"
#include "level/AIGameObject.h"
#include "level/LevelSeams.h"
#include "mesh/AttachObjects.h"
#include "params/BasicParamDefs.h"
#include "params/FunctionCurve.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "scene/BoundedObject.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace
{

uint8_t* At(void* record, uint32_t offset)
{
    return static_cast<uint8_t*>(record) + offset;
}

// Nested predicate values go through here, so without an AI manager they read as 0, which "Not"
// then turns into 1.
float Evaluate(const void* predicateValue, CAIGameObject* host)
{
    CAIMan* manager = GetAIMan();
    return manager ? manager->EvaluatePredicate(predicateValue, host) : 0.0f;
}

// Whether two records have the same members at the same places.
bool SameLayout(const CMultiParamDef& a, const CMultiParamDef& b)
{
    // Definitions are compared by identity, so two records match only when they use the very same
    // registered member types. Flags, descriptions and defaults are not compared.
    if (a.GetMemberCount() != b.GetMemberCount())
        return false;
    for (int32_t i = 0; i < a.GetMemberCount(); ++i)
    {
        const ParamMember* x = a.GetMember(i);
        const ParamMember* y = b.GetMember(i);
        if (x->m_name != y->m_name || x->m_definition != y->m_definition || x->m_offset != y->m_offset)
            return false;
    }
    return true;
}

// The registered definition of that name, else the one made by make and registered now; null (logged)
// without a manager, when it cannot be made, or when the name is taken by a record of other members,
// whose instances the predicate would misread.
template <typename Make> CParamDef* FindOrRegister(const char* name, Make make)
{
    CParamManager* manager = GetParamManager();
    if (!manager)
        return nullptr;
    // The candidate is built even when the name is already registered, because its layout is what
    // the existing record is checked against. The unique_ptr frees it on every path except a
    // successful registration.
    std::unique_ptr<CMultiParamDef> def = make(*manager);
    if (!def)
    {
        DebugPrintf("Predicates: member types missing, %s not registered!\n", name);
        return nullptr;
    }
    if (CParamDef* existing = manager->FindParamDef(name))
    {
        const auto* record = dynamic_cast<const CMultiParamDef*>(existing);
        if (record && SameLayout(*record, *def))
            return existing;
        DebugPrintf("Predicates: %s is registered with other members, not used!\n", name);
        return nullptr;
    }
    if (!manager->RegisterParamDef(def.get()))
        return nullptr;
    // Ownership is given up only once registration has succeeded; the registered definition must
    // outlive this function, while a refused one is freed by the return above.
    return def.release();
}

// Despite the name, this looks up whatever is registered, "PredicateVector" included. It returns
// null without a manager, and callers pass that null on.
CParamDef* FindBasic(const char* name)
{
    CParamManager* manager = GetParamManager();
    return manager ? manager->FindParamDef(name) : nullptr;
}

// Hands a previous "Predicate" value over to the record's member: the member's own default goes.
bool TakePreviousValue(void* newRecord, uint32_t offset, void* previousValue)
{
    if (!previousValue || !newRecord)
        return false;
    // The default must be destroyed before the copy: afterwards the same bytes hold the previous
    // value, and destroying them would destroy what was just handed over.
    if (CParamDef* predicate = FindBasic("Predicate"))
        predicate->DestroyInstance(At(newRecord, offset));
    // This is a raw byte copy, not a clone, so whatever the value refers to now belongs to the new
    // record. The true result tells the caller that the hand-over took place; the old instance
    // must not be destroyed as well.
    std::memcpy(At(newRecord, offset), previousValue, POLY_INSTANCE_SIZE);
    return true;
}

// The host's body as a bounded object, or null.
CBoundedObject* GetBody(CGameObject* object)
{
    // The cast from the query result is unchecked, so an object must answer this code with a
    // pointer to exactly a CBoundedObject.
    return object ? static_cast<CBoundedObject*>(object->QueryType(HOST_QUERY_BODY)) : nullptr;
}

CXFormNode* GetBodyNode(CGameObject* object)
{
    // The node comes through a hook that may not be installed; callers must handle null even for a
    // host that has a body.
    auto getNode = GetLevelSeams().bodies.GetNode;
    return getNode && object ? getNode(object) : nullptr;
}

// The node's world position, brought up to date first.
C3DVector WorldPosition(CXFormNode* node)
{
    node->UpdateWorldTransform();
    return node->GetWorldXForm().m_position;
}

constexpr double TWO_TO_32 = 4294967296.0;

} // namespace

// Each step drops the fraction before the next one: summing 0.5 and 0.5 gives 0, then 0 again, and
// multiplying 1 by 0.9 gives 0. A negative result wraps: 0 plus -1 is stored as 4294967295, and
// adding 1 to that gives 0.
uint32_t AccumulatePredicateValue(uint32_t accumulator, float value, bool bMultiply)
{
    const double result =
        bMultiply ? double(accumulator) * double(value) : double(accumulator) + double(value);
    // A non-finite step sets the whole accumulator to 0, earlier elements included. A sum goes on
    // from 0, while a product stays 0.
    if (!std::isfinite(result))
        return 0;
    // Converting a double outside the target range to uint32_t is undefined in C++, so the value
    // is first brought into 0 to 2^32 - 1. fmod keeps the sign of its first argument, hence the
    // correction for negatives.
    double wrapped = std::fmod(std::trunc(result), TWO_TO_32);
    if (wrapped < 0.0)
        wrapped += TWO_TO_32;
    return uint32_t(wrapped);
}

// ---------------------------------------------------------------------------------------------
// "RangeConst"

CRangeParamDef::CRangeParamDef() : CMultiParamDef("RangeConst")
{
    CParamDef* predicate = FindBasic("Predicate");
    CParamDef* number = FindBasic("Number");
    CParamDef* boolean = FindBasic("Boolean");
    // If a type is missing, no member is added at all, so IsComplete is false and the methods
    // below leave the fixed offsets alone.
    if (!predicate || !number || !boolean)
        return;
    // The order of these calls fixes the packed layout at 0, 12, 16, 20 and 24. Reordering them
    // would break the RANGE_ offsets used by CRangePredicate.
    AddParam(predicate, "Value", "Predicate to test", 0);
    AddParam(number, "MinRange", nullptr, 0);
    AddParam(number, "MaxRange", nullptr, 0);
    AddParam(boolean, "Wrap", "True to wrap the value outside the range", 0);
    AddParam(number, "OneOverDelta", nullptr, PARAM_MEMBER_INTERNAL);
}

void CRangeParamDef::InitInstance(void* data) const
{
    // The base class sets up the members first, the nested predicate included; the range defaults
    // are then written over its plain values.
    CMultiParamDef::InitInstance(data);
    if (!IsComplete())
        return;
    StoreParamField<float>(data, 0.0f, RANGE_MIN_OFFSET);
    StoreParamField<float>(data, 1.0f, RANGE_MAX_OFFSET);
    StoreParamField<int32_t>(data, 0, RANGE_WRAP_OFFSET);
    UpdateOneOverDelta(data);
}

void CRangeParamDef::WriteText(void* data, std::string& out, int32_t indent) const
{
    // The scale is refreshed in the instance itself before writing, so this changes data although
    // the method is const.
    if (IsComplete())
        UpdateOneOverDelta(data);
    CMultiParamDef::WriteText(data, out, indent);
}

void CRangeParamDef::ReadText(void* data, const char* text) const
{
    CMultiParamDef::ReadText(data, text);
    // A text from before the member existed, or one edited by hand, must not leave a stale scale.
    if (IsComplete())
        UpdateOneOverDelta(data);
}

bool CRangeParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    // When writing, the scale is refreshed before the bytes go out; when reading, after they have
    // come in. The second refresh runs even if the read failed, and the result is returned
    // unchanged.
    if (bWrite && IsComplete())
        UpdateOneOverDelta(data);
    const bool bOk = CMultiParamDef::Serialize(data, stream, bWrite);
    if (!bWrite && IsComplete())
        UpdateOneOverDelta(data);
    return bOk;
}

// Storing the reciprocal turns the division in CRangePredicate::Evaluate into a multiplication:
// bounds 10 and 20 store 0.1. Equal bounds store 0 instead of infinity. Code that changes a bound
// must call this again.
void CRangeParamDef::UpdateOneOverDelta(void* data)
{
    const float delta =
        LoadParamField<float>(data, RANGE_MAX_OFFSET) - LoadParamField<float>(data, RANGE_MIN_OFFSET);
    StoreParamField<float>(data, delta == 0.0f ? 0.0f : 1.0f / delta, RANGE_ONE_OVER_DELTA_OFFSET);
}

// ---------------------------------------------------------------------------------------------
// Logic

float CNeverPredicate::Evaluate(CAIGameObject*, void*)
{
    return 0.0f;
}

float CAlwaysPredicate::Evaluate(CAIGameObject*, void*)
{
    return 1.0f;
}

float CNotPredicate::Evaluate(CAIGameObject* host, void* record)
{
    // The global qualifier is needed because the plain name would find this member function
    // instead of the helper above. Only an exact 0 becomes 1, so the -1 of a body test without a
    // body becomes 0.
    return ::Evaluate(record, host) == 0.0f ? 1.0f : 0.0f;
}

CParamDef* CNotPredicate::GetParamDef()
{
    return FindBasic("Predicate");
}

namespace
{

float Accumulate(CAIGameObject* host, const void* record, bool bMultiply)
{
    // The start value is also the result for a null record or an empty vector: 0 for a sum, 1 for
    // a product.
    uint32_t accumulator = bMultiply ? 1u : 0u;
    if (record)
    {
        const uint32_t count = CVectorParamDef::GetCount(record);
        const uint8_t* elements = CVectorParamDef::GetElements(record);
        // There is no early exit: every element is evaluated even after a product has reached 0.
        // The index is widened so that the byte offset is not computed in 32 bits.
        for (uint32_t i = 0; elements && i < count; ++i)
            accumulator = AccumulatePredicateValue(
                accumulator, Evaluate(elements + size_t(i) * POLY_INSTANCE_SIZE, host), bMultiply);
    }
    return float(accumulator);
}

} // namespace

float CAnyPredicate::Evaluate(CAIGameObject* host, void* record)
{
    return Accumulate(host, record, false);
}

CParamDef* CAnyPredicate::GetParamDef()
{
    return FindBasic("PredicateVector");
}

float CAllPredicate::Evaluate(CAIGameObject* host, void* record)
{
    return Accumulate(host, record, true);
}

CParamDef* CAllPredicate::GetParamDef()
{
    return FindBasic("PredicateVector");
}

// The evaluating host is ignored: the nested predicate runs with the object found by alias as its
// host. An empty or unknown alias gives 0, the same as a nested predicate that is 0.
float CContextPredicate::Evaluate(CAIGameObject*, void* record)
{
    CAIMan* manager = GetAIMan();
    if (!record || !manager)
        return 0.0f;
    const char* alias = CStringParamDef::GetText(At(record, CONTEXT_ALIAS_OFFSET));
    if (!alias || !*alias)
        return 0.0f;
    CAIGameObject* target = manager->FindByAlias(alias);
    return target ? manager->EvaluatePredicate(At(record, CONTEXT_PREDICATE_OFFSET), target) : 0.0f;
}

CParamDef* CContextPredicate::GetParamDef()
{
    return FindOrRegister(
        "ContextPredicateConst",
        [](CParamManager& manager) -> std::unique_ptr<CMultiParamDef>
        {
            CParamDef* text = manager.FindParamDef("String");
            CParamDef* predicate = manager.FindParamDef("Predicate");
            if (!text || !predicate)
                return nullptr;
            // The alias must be added first, since CONTEXT_PREDICATE_OFFSET assumes that exactly
            // one pointer-sized string precedes the predicate.
            auto def = std::make_unique<CMultiParamDef>("ContextPredicateConst");
            def->AddParam(text, "TargetAlias",
                          "Target Host to test the predicate against -- false if it does not exist.", 0);
            def->AddParam(predicate, "Predicate", "Test to run on the target", 0);
            def->SetLabelMember(0);
            return def;
        });
}

bool CContextPredicate::InitNewParams(void* newRecord, void* previousValue)
{
    return TakePreviousValue(newRecord, CONTEXT_PREDICATE_OFFSET, previousValue);
}

float CRangePredicate::Evaluate(CAIGameObject* host, void* record)
{
    if (!record)
        return 0.0f;
    const float value = ::Evaluate(At(record, RANGE_VALUE_OFFSET), host);
    // Maps MinRange to 0 and MaxRange to 1. With bounds 10 and 20, a value of 15 gives 5 * 0.1 =
    // 0.5. Reversed bounds work too, as both factors change sign; equal bounds give 0 for any
    // finite value.
    const float x = (value - LoadParamField<float>(record, RANGE_MIN_OFFSET)) *
                    LoadParamField<float>(record, RANGE_ONE_OVER_DELTA_OFFSET);
    if (LoadParamField<int32_t>(record, RANGE_WRAP_OFFSET) != 0)
    {
        // Keeps the fractional part: 1.5 becomes 0.5 and -0.25 becomes 0.75. Exactly 1 wraps to 0,
        // whereas without Wrap it stays 1. An infinite x gives NaN here, which the next line turns
        // into 0.
        const float wrapped = x - std::floor(x);
        return std::isfinite(wrapped) ? wrapped : 0.0f;
    }
    // Out of range gives 0, and so does a value exactly at MinRange, so the two cannot be told
    // apart from the result. NaN fails both comparisons and also gives 0.
    return x >= 0.0f && x <= 1.0f ? x : 0.0f;
}

CParamDef* CRangePredicate::GetParamDef()
{
    return FindOrRegister("RangeConst",
                          [](CParamManager&) -> std::unique_ptr<CMultiParamDef>
                          {
                              // The derived class is needed here, since its overrides keep
                              // OneOverDelta in step with the bounds. Its constructor looks up the
                              // member types itself, so the manager argument goes unused.
                              auto def = std::make_unique<CRangeParamDef>();
                              if (!def->IsComplete())
                                  return nullptr;
                              return def;
                          });
}

bool CRangePredicate::InitNewParams(void* newRecord, void* previousValue)
{
    // The bounds are set whether or not there is a previous value to take over; the return value
    // reports only the take-over.
    if (newRecord)
    {
        StoreParamField<int32_t>(newRecord, 0, RANGE_WRAP_OFFSET);
        StoreParamField<float>(newRecord, 0.0f, RANGE_MIN_OFFSET);
        StoreParamField<float>(newRecord, 1.0f, RANGE_MAX_OFFSET);
        // A record made in the editor is evaluated before it is ever written as text.
        CRangeParamDef::UpdateOneOverDelta(newRecord);
    }
    return TakePreviousValue(newRecord, RANGE_VALUE_OFFSET, previousValue);
}

float CFunctionPredicate::Evaluate(CAIGameObject* host, void* record)
{
    if (!record)
        return 0.0f;
    // The nested predicate is evaluated on the same host, and its result becomes the argument of
    // the function stored behind it in the record.
    return EvaluateFunctionNode(At(record, FUNCTION_NODE_OFFSET),
                                ::Evaluate(At(record, FUNCTION_INPUT_OFFSET), host));
}

CParamDef* CFunctionPredicate::GetParamDef()
{
    return FindOrRegister("FunctionPredicateConst",
                          [](CParamManager& manager) -> std::unique_ptr<CMultiParamDef>
                          {
                              CParamDef* predicate = manager.FindParamDef("Predicate");
                              CParamDef* function = manager.FindParamDef("Function");
                              if (!predicate || !function)
                                  return nullptr;
                              // Input comes first because FUNCTION_NODE_OFFSET places the function
                              // right after a 12-byte predicate value.
                              auto def = std::make_unique<CMultiParamDef>("FunctionPredicateConst");
                              def->AddParam(predicate, "Input", "Input to the function.", 0);
                              def->AddParam(function, "Function", "Function to run.", 0);
                              def->SetLabelMember(0);
                              return def;
                          });
}

bool CFunctionPredicate::InitNewParams(void* newRecord, void* previousValue)
{
    return TakePreviousValue(newRecord, FUNCTION_INPUT_OFFSET, previousValue);
}

float CConstantPredicate::Evaluate(CAIGameObject*, void* record)
{
    return record ? LoadParamField<float>(record) : 0.0f;
}

CParamDef* CConstantPredicate::GetParamDef()
{
    return FindBasic("Number");
}

// ---------------------------------------------------------------------------------------------
// Host tests

float CBoundsPredicate::Evaluate(CAIGameObject* host, void* record)
{
    const CBoundedObject* body = GetBody(host);
    // -1 marks a host without a body, as distinct from 0 for a box that is not touched. It is
    // still non-zero, which matters to predicates that combine this result.
    if (!body)
        return -1.0f;
    if (!record)
        return 0.0f;
    const CBox box = LoadParamField<CBox>(record);
    return box.Overlaps(body->m_box) ? 1.0f : 0.0f;
}

CParamDef* CBoundsPredicate::GetParamDef()
{
    return FindBasic("Box");
}

float CPointDistancePredicate::Evaluate(CAIGameObject* host, void* record)
{
    // Both the body and its node are required; lacking either gives -1, a value no real distance
    // can take. Without a record, the distance is measured from a default vector.
    CXFormNode* node = GetBody(host) ? GetBodyNode(host) : nullptr;
    if (!node)
        return -1.0f;
    const C3DVector point = record ? LoadParamField<C3DVector>(record) : C3DVector{};
    return (WorldPosition(node) - point).Length();
}

CParamDef* CPointDistancePredicate::GetParamDef()
{
    return FindBasic("3DVector");
}

float CPlaneDistancePredicate::Evaluate(CAIGameObject* host, void* record)
{
    CXFormNode* node = GetBody(host) ? GetBodyNode(host) : nullptr;
    if (!node)
        return -1.0f;
    const CXForm plane = record ? LoadParamField<CXForm>(record) : CXForm{};
    // Projects the offset from the plane's position onto row 0 of its orientation, which acts as
    // the normal; the result is a true distance only if that row has unit length. With the plane
    // at x = 2 facing +x, a host at x = 5 gives 3, and one at x = 0 gives -2, returned as 0.
    const float d = (WorldPosition(node) - plane.m_position).Dot(plane.m_orientation.m_rows[0]);
    return d >= 0.0f ? d : 0.0f;
}

CParamDef* CPlaneDistancePredicate::GetParamDef()
{
    return FindBasic("Orientation");
}

float CPlayerContactPredicate::Evaluate(CAIGameObject* host, void*)
{
    if (!host || !host->QueryType(HOST_QUERY_CONTACT_BODY))
        return 0.0f;
    // Only player 0 is considered, and only while its current avatar is a creature. Without the
    // physics hook, the answer is 0.
    CSessionManager* session = GetSession();
    CPlayer* player = session ? session->GetPlayer(0) : nullptr;
    CGameObject* avatar = player ? player->GetCurrentAvatar() : nullptr;
    if (!avatar || !avatar->QueryType(HOST_QUERY_CREATURE))
        return 0.0f;
    auto isInContact = GetLevelSeams().physics.IsInContact;
    return isInContact && isInContact(avatar, host) ? 1.0f : 0.0f;
}

float CObjectDistancePredicate::Evaluate(CAIGameObject* host, void* record)
{
    const CBoundedObject* body = GetBody(host);
    CAIMan* manager = GetAIMan();
    if (!body || !record || !manager)
        return -1.0f;
    const char* alias = CStringParamDef::GetText(record);
    if (!alias || !*alias)
        return -1.0f;
    CAIGameObject* other = manager->FindByAlias(alias);
    // GetBody accepts null, so an unknown alias and a target without a body both end in the -1
    // below.
    const CBoundedObject* otherBody = GetBody(other);
    if (!otherBody)
        return -1.0f;
    CXFormNode* node = GetBodyNode(host);
    CXFormNode* otherNode = GetBodyNode(other);
    // Node positions are used only when both objects have a node. Otherwise both sides fall back
    // to box centres, so that a node position is never measured against a box centre.
    if (node && otherNode)
        return (WorldPosition(node) - WorldPosition(otherNode)).Length();
    return (body->m_box.GetCenter() - otherBody->m_box.GetCenter()).Length();
}

CParamDef* CObjectDistancePredicate::GetParamDef()
{
    return FindBasic("String");
}

float CLocalStatePredicate::Evaluate(CAIGameObject* host, void* record)
{
    const auto* carrier =
        host ? static_cast<CAttachObjectCarrier*>(host->QueryType(HOST_QUERY_CARRIER)) : nullptr;
    if (!carrier || !record)
        return 0.0f;
    // The record is a single int32 passed to the carrier as it stands, so either definition
    // returned by GetParamDef must store its value in that form.
    return carrier->GetTriggerValue(LoadParamField<int32_t>(record));
}

CParamDef* CLocalStatePredicate::GetParamDef()
{
    if (CParamDef* eventState = FindBasic("LocalEventState"))
        return eventState;
    return FindBasic("Integer");
}

float CTimerPredicate::Evaluate(CAIGameObject*, void*)
{
    CGameWorld* world = GetGameWorld();
    // The host plays no part, so all hosts see the same time. Without a world the result is 0.
    return world ? float(world->GetWorldTime()) : 0.0f;
}

float CHealthPredicate::Evaluate(CAIGameObject* host, void*)
{
    // Health is returned as the host reports it, with no scaling to 0..1; a null host reads the
    // same as one with zero health.
    return host ? host->GetHealth() : 0.0f;
}
