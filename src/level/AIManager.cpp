/*
 * Keeps the registries of predicate and action prototypes that script data refers to by index, and
 * uses them to build and run scripts. The constructor publishes itself as the current manager,
 * registers the spawn parameter types, fills both registries and then hands views of them to the
 * parameter definitions. CreateScript resolves a script reference into a new, configured action,
 * while predicates are evaluated on the shared prototype. The manager also holds the alias table
 * of spawned objects, the cache of level paths and the level script, which is torn down together
 * with those objects. RegisterAIManager connects it to the world through function hooks.
 */
#include "level/AIManager.h"

#include "app/GameWorld.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "core/StringUtils.h"
#include "core/TextTokenizer.h"
#include "image/Material.h"
#include "level/AIGameObject.h"
#include "level/ActionScripts.h"
#include "level/Predicates.h"
#include "level/WorldActions.h"
#include "mesh/DebugDraw.h"
#include "mesh/ShadedMesh.h"
#include "params/EnumParamDef.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "platform/win32/Files.h"
#include "render/RasterizerInterface.h"
#include "scene/Path.h"

#include <cstdio>

namespace
{

// Set by the constructor and cleared by the destructor of the same manager; game objects reach the
// alias table through it.
CAIMan* s_currentManager = nullptr;
const char* (*s_levelFolderQuery)() = nullptr;

const char* LevelFolder()
{
    return s_levelFolderQuery ? s_levelFolderQuery() : nullptr;
}

struct CScopeType
{
    const char* m_name;
    uint8_t m_red, m_green, m_blue, m_alpha;
};

// The position in this table is the scope number, so reordering rows would change the name and
// color shown for registered scopes.
constexpr CScopeType SCOPE_TYPES[] = {
    {"Container", 0, 0, 0, 255},        // 0
    {"World Core", 128, 40, 40, 255},   // 1
    {"World Custom", 80, 20, 20, 255},  // 2
    {"Object Core", 40, 40, 128, 255},  // 3
    {"Object Custom", 20, 20, 80, 255}, // 4
};
constexpr CScopeType SCOPE_UNDEFINED = {"Undefined", 128, 128, 128, 255};

// The registry views pass -1 for a missing record, which ends up at SCOPE_UNDEFINED like any other
// number outside the table.
const CScopeType& FindScope(int32_t scope)
{
    constexpr int32_t count = int32_t(sizeof(SCOPE_TYPES) / sizeof(SCOPE_TYPES[0]));
    return scope >= 0 && scope < count ? SCOPE_TYPES[scope] : SCOPE_UNDEFINED;
}

// One built-in prototype: a predicate or an action factory and its scope.
struct CBuiltInPrototype
{
    // Each row sets one of the two factories and leaves the other null; the constructor tests the
    // predicate one first.
    CAIPredicate* (*m_newPredicate)();
    CAIActionScript* (*m_newAction)();
    int32_t m_scope;
};

template <typename Predicate> CAIPredicate* NewPredicate()
{
    return new Predicate();
}

// Every built-in prototype in construction (and therefore registry) order: the predicates of scope
// 0, the actions of scopes 0, 1 and 3, then the predicates of scope 3. Rows are added as the
// predicate and action classes are built.
const std::vector<CBuiltInPrototype>& GetBuiltInPrototypes()
{
    // Within one scope the row order decides the registry index, and script references select
    // records by that index, so inserting a row shifts the later ones. With all rows registered,
    // the scope 3 actions hold indices 12 to 15 and the scope 3 predicates 9 to 16.
    static const std::vector<CBuiltInPrototype> rows = {
        // Predicates, scope 0: Never, Always, Not, Any, All, Context, Range, Function, Constant.
        {NewPredicate<CNeverPredicate>, nullptr, SCOPE_CONTAINER},
        {NewPredicate<CAlwaysPredicate>, nullptr, SCOPE_CONTAINER},
        {NewPredicate<CNotPredicate>, nullptr, SCOPE_CONTAINER},
        {NewPredicate<CAnyPredicate>, nullptr, SCOPE_CONTAINER},
        {NewPredicate<CAllPredicate>, nullptr, SCOPE_CONTAINER},
        {NewPredicate<CContextPredicate>, nullptr, SCOPE_CONTAINER},
        {NewPredicate<CRangePredicate>, nullptr, SCOPE_CONTAINER},
        {NewPredicate<CFunctionPredicate>, nullptr, SCOPE_CONTAINER},
        {NewPredicate<CConstantPredicate>, nullptr, SCOPE_CONTAINER},
        // Actions, scope 0: Conditional, Action Sequence, Simultaneous Actions, Prioritized Actions,
        // State Machine, Context, Diceroll Action, XRef Action.
        {nullptr, &NewPredicateAction, SCOPE_CONTAINER},
        {nullptr, &NewActionSequence, SCOPE_CONTAINER},
        {nullptr, &NewSimulAction, SCOPE_CONTAINER},
        {nullptr, &NewPriorityList, SCOPE_CONTAINER},
        {nullptr, &NewStateMachineAction, SCOPE_CONTAINER},
        {nullptr, &NewContextAction, SCOPE_CONTAINER},
        {nullptr, &NewDicerollAction, SCOPE_CONTAINER},
        {nullptr, &NewXRefAction, SCOPE_CONTAINER},
        // Actions, scope 1: Spawn, PlayCutScene, FocusCamera, ChangeWeather.
        {nullptr, &NewSpawnAction, SCOPE_WORLD_CORE},
        {nullptr, &NewCutSceneAction, SCOPE_WORLD_CORE},
        {nullptr, &NewFocusCameraAction, SCOPE_WORLD_CORE},
        {nullptr, &NewWeatherAction, SCOPE_WORLD_CORE},
        // Actions, scope 3: Animate, Animate - Scale Speed, Control, SoundCue.
        {nullptr, &NewAnimateAction, SCOPE_OBJECT_CORE},
        {nullptr, &NewScaleAnimationAction, SCOPE_OBJECT_CORE},
        {nullptr, &NewControlAction, SCOPE_OBJECT_CORE},
        {nullptr, &NewSoundCueAction, SCOPE_OBJECT_CORE},
        // Predicates, scope 3: BoundsTrigger, PointDistance, PlaneDistance, PlayerContact,
        // ObjectDistance, ObjectState, Timer, Health.
        {NewPredicate<CBoundsPredicate>, nullptr, SCOPE_OBJECT_CORE},
        {NewPredicate<CPointDistancePredicate>, nullptr, SCOPE_OBJECT_CORE},
        {NewPredicate<CPlaneDistancePredicate>, nullptr, SCOPE_OBJECT_CORE},
        {NewPredicate<CPlayerContactPredicate>, nullptr, SCOPE_OBJECT_CORE},
        {NewPredicate<CObjectDistancePredicate>, nullptr, SCOPE_OBJECT_CORE},
        {NewPredicate<CLocalStatePredicate>, nullptr, SCOPE_OBJECT_CORE},
        {NewPredicate<CTimerPredicate>, nullptr, SCOPE_OBJECT_CORE},
        {NewPredicate<CHealthPredicate>, nullptr, SCOPE_OBJECT_CORE},
    };
    return rows;
}

// Inserts before the first record of a greater scope, so records stay sorted by scope and keep
// their registration order within one.
template <typename Record> void InsertByScope(std::vector<Record>& records, Record record)
{
    auto position = records.begin();
    // With scopes 0, 1, 1, 3 in place, a new record of scope 1 passes the first three and lands at
    // index 3, in front of the 3. Comparing with < would put it before its equals and reverse
    // their order.
    while (position != records.end() && position->m_scope <= record.m_scope)
        ++position;
    records.insert(position, std::move(record));
}

// The record of a registry index, or null: every index outside 0 to size - 1 names none.
template <typename Record> const Record* FindRecord(const std::vector<Record>& records, int32_t index)
{
    return index >= 0 && size_t(index) < records.size() ? &records[size_t(index)] : nullptr;
}

// The registered definition of the name, or def registered under it; null without a manager.
CParamDef* RegisterOrFind(CParamManager* manager, std::unique_ptr<CParamDef> def)
{
    if (!manager || !def)
        return nullptr;
    // An existing definition wins and the new one is destroyed with def, so a later manager reuses
    // types that are already registered. Callers that need a certain class cast the result,
    // because the name may belong to a definition of another class.
    if (CParamDef* existing = manager->FindParamDef(def->GetTypeName()))
        return existing;
    CParamDef* raw = def.get();
    if (!manager->RegisterParamDef(raw))
        return nullptr;
    // Ownership leaves the unique_ptr only after registration succeeded; on failure it still
    // deletes the definition.
    def.release();
    return raw;
}

} // namespace

const char* const OBJECT_CLASS_NAMES[OBJECT_CLASS_COUNT] = {"Body",   "Creature", "Vehicle",
                                                            "Player", "Team",     "Level"};

const char* GetScopeTypeName(int32_t scope)
{
    return FindScope(scope).m_name;
}

void GetScopeTypeColor(CColor& out, int32_t scope)
{
    const CScopeType& type = FindScope(scope);
    out = CColor(type.m_red, type.m_green, type.m_blue, type.m_alpha);
}

CAIMan* GetAIMan()
{
    return s_currentManager;
}

// ---------------------------------------------------------------------------------------------
// Action and predicate bases

bool CAIActionScript::Update(float)
{
    // Reports done at once, so an object whose action keeps this base version deletes it on the
    // first tick.
    return true;
}

void CAIActionScript::Start(CAIGameObject* host)
{
    m_host = host;
}

void CAIActionScript::Suspend() {}

void CAIActionScript::SetParams(void*) {}

void CAIActionScript::DrawDebug(CSceneDrawContext*) {}

// CreateScript passes this null on, so a prototype without an override can be listed in the
// registry but not instantiated.
CAIActionScript* CAIActionScript::CreateInstance() const
{
    return nullptr;
}

CParamDef* CAIActionScript::GetParamDef()
{
    return nullptr;
}

bool CAIActionScript::InitNewParams(void*, void*)
{
    return false;
}

CParamDef* CAIPredicate::GetParamDef()
{
    return nullptr;
}

bool CAIPredicate::InitNewParams(void*, void*)
{
    return false;
}

// ---------------------------------------------------------------------------------------------
// Spawn parameters

uint32_t GetSpawnGizmoColor(int32_t classIndex)
{
    // x -> a x + c applied n times is x -> A x + C; A and C are built by squaring.
    uint32_t multiplier = 1664525u;
    uint32_t increment = 1013904223u;
    uint32_t totalMultiplier = 1u;
    uint32_t totalIncrement = 0u;
    // For index 5, binary 101, the rounds for bits 0 and 2 fold in the one-step and the four-step
    // map. Negative indices count as zero steps.
    for (uint32_t steps = classIndex > 0 ? uint32_t(classIndex) : 0u; steps != 0; steps >>= 1)
    {
        if (steps & 1u)
        {
            totalMultiplier *= multiplier;
            totalIncrement = totalIncrement * multiplier + increment;
        }
        // Applying a x + c twice gives a * a * x + c * (a + 1), so the increment must be updated
        // while multiplier still holds the old a.
        increment *= multiplier + 1u;
        multiplier *= multiplier;
    }
    // The sequence starts at 0xFFFFFFFF, so index 0 gives white. Index 1 gives 1013904223 -
    // 1664525 = 0x3C558D52, and forcing the top byte turns that into 0xFF558D52. The arithmetic
    // relies on unsigned wrap-around at 32 bits.
    return (totalMultiplier * 0xFFFFFFFFu + totalIncrement) | 0xFF000000u;
}

CSpawnParamDef::CSpawnParamDef(CEnumParamDef* classDef) : CMultiParamDef("SpawnParams"), m_classDef(classDef)
{
    // The accessors below find the members by these names, so a name changed here has to be
    // changed there too.
    AddParam(classDef, "CharacterClass", "Character Class Type", 0);
    AddParam(FindParamDef("MeshFile"), "SourceFile", "Mesh File for the character art", 0);
    AddParam(FindParamDef("String"), "Alias", nullptr, 0);
    AddParam(FindParamDef("Orientation"), "SpawnPoint", nullptr, 0);
    AddParam(FindParamDef("Script"), "Behavior", nullptr, 0);
    SetLabelMember(FindMember("Alias"));
}

// Looks the offset up by name on each call instead of relying on a fixed struct layout. A name
// without a member gives 0, which callers cannot tell from a real offset.
uint32_t CSpawnParamDef::MemberOffset(const char* name) const
{
    const ParamMember* member = GetMember(FindMember(name));
    return member ? member->m_offset : 0;
}

int32_t CSpawnParamDef::GetClassIndex(const void* data) const
{
    return LoadParamField<int32_t>(data, MemberOffset("CharacterClass"));
}

const char* CSpawnParamDef::GetSourceFile(const void* data) const
{
    return CStringParamDef::GetText(static_cast<const uint8_t*>(data) + MemberOffset("SourceFile"));
}

const char* CSpawnParamDef::GetAlias(const void* data) const
{
    return CStringParamDef::GetText(static_cast<const uint8_t*>(data) + MemberOffset("Alias"));
}

CXForm CSpawnParamDef::GetSpawnPoint(const void* data) const
{
    return LoadParamField<CXForm>(data, MemberOffset("SpawnPoint"));
}

void* CSpawnParamDef::GetBehavior(void* data) const
{
    return static_cast<uint8_t*>(data) + MemberOffset("Behavior");
}

void CSpawnParamDef::InitInstance(void* data) const
{
    CMultiParamDef::InitInstance(data);
    // The base sets up the members first, then the alias text is replaced. RegisterAlias falls
    // back to the same NoName, so unnamed spawns end up as NoName, NoName_1, NoName_2.
    CStringParamDef::SetText(static_cast<uint8_t*>(data) + MemberOffset("Alias"), "NoName");
}

// A record of class Creature with the alias Guard reads Creature.'Guard'; an empty alias leaves
// only the class name.
void CSpawnParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    out += m_classDef ? m_classDef->GetValueName(GetClassIndex(data)) : "INVALID";
    const char* alias = GetAlias(data);
    if (*alias)
        AppendFormat(out, ".'%s'", alias);
}

void CSpawnParamDef::DrawGizmos(CSceneDrawContext* drawContext, void* data)
{
    const int32_t classIndex = GetClassIndex(data);
    // A class of -1 suppresses everything, including the gizmos that the base call at the end
    // would draw.
    if (classIndex == -1 || !drawContext)
        return;
    const uint32_t color = GetSpawnGizmoColor(classIndex);
    const CXForm spawnPoint = GetSpawnPoint(data);
    DebugDrawSphere(*drawContext, CXForm(spawnPoint.m_position), 0.5f, color);
    const char* source = GetSourceFile(data);
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (*source && dataSet)
    {
        // The box appears only when the named asset is a shaded mesh. It uses the full spawn
        // matrix and so shows the orientation, which the sphere, placed by position alone, does
        // not.
        if (auto* mesh = dynamic_cast<CShadedMesh*>(dataSet->GetAssetByName(source)))
            DebugDrawTransformedBox(*drawContext, mesh->m_localBounds, spawnPoint.GetMatrix(), color);
    }
    CMultiParamDef::DrawGizmos(drawContext, data);
}

// ---------------------------------------------------------------------------------------------
// Registry views

int32_t CAIMan::CActionRegistryView::GetPrototypeCount() const
{
    return int32_t(m_manager.m_actions.size());
}

CParamDef* CAIMan::CActionRegistryView::GetPrototypeParamDef(int32_t index) const
{
    const CAIActionRecord* record = FindRecord(m_manager.m_actions, index);
    return record ? record->m_paramDef : nullptr;
}

// The views answer a bad index with placeholders instead of failing: NULL as the name here, and
// for the scope -1, which becomes Undefined and grey.
const char* CAIMan::CActionRegistryView::GetPrototypeName(int32_t index) const
{
    const CAIActionRecord* record = FindRecord(m_manager.m_actions, index);
    return record ? record->m_prototype->GetDisplayName() : "NULL";
}

const char* CAIMan::CActionRegistryView::GetPrototypeScopeName(int32_t index) const
{
    const CAIActionRecord* record = FindRecord(m_manager.m_actions, index);
    return GetScopeTypeName(record ? record->m_scope : -1);
}

void CAIMan::CActionRegistryView::GetPrototypeScopeColor(CColor& out, int32_t index) const
{
    const CAIActionRecord* record = FindRecord(m_manager.m_actions, index);
    GetScopeTypeColor(out, record ? record->m_scope : -1);
}

bool CAIMan::CActionRegistryView::InitNewParams(int32_t index, void* newRecord, void* previousValue) const
{
    const CAIActionRecord* record = FindRecord(m_manager.m_actions, index);
    return record && record->m_prototype->InitNewParams(newRecord, previousValue);
}

int32_t CAIMan::CPredicateRegistryView::GetPrototypeCount() const
{
    return int32_t(m_manager.m_predicates.size());
}

CParamDef* CAIMan::CPredicateRegistryView::GetPrototypeParamDef(int32_t index) const
{
    const CAIPredicateRecord* record = FindRecord(m_manager.m_predicates, index);
    return record ? record->m_paramDef : nullptr;
}

const char* CAIMan::CPredicateRegistryView::GetPrototypeName(int32_t index) const
{
    const CAIPredicateRecord* record = FindRecord(m_manager.m_predicates, index);
    return record ? record->m_prototype->GetName() : "NULL";
}

const char* CAIMan::CPredicateRegistryView::GetPrototypeScopeName(int32_t index) const
{
    const CAIPredicateRecord* record = FindRecord(m_manager.m_predicates, index);
    return GetScopeTypeName(record ? record->m_scope : -1);
}

void CAIMan::CPredicateRegistryView::GetPrototypeScopeColor(CColor& out, int32_t index) const
{
    const CAIPredicateRecord* record = FindRecord(m_manager.m_predicates, index);
    GetScopeTypeColor(out, record ? record->m_scope : -1);
}

bool CAIMan::CPredicateRegistryView::InitNewParams(int32_t index, void* newRecord, void* previousValue) const
{
    const CAIPredicateRecord* record = FindRecord(m_manager.m_predicates, index);
    return record && record->m_prototype->InitNewParams(newRecord, previousValue);
}

// ---------------------------------------------------------------------------------------------
// CAIMan

size_t CAIMan::NoCaseHash::operator()(const std::string& name) const
{
    // Must agree with NoCaseEqual: names that differ only in case have to hash alike, or a lookup
    // of guard would miss Guard.
    return HashStringNoCase(name.c_str());
}

bool CAIMan::NoCaseEqual::operator()(const std::string& a, const std::string& b) const
{
    return EqualsNoCase(a.c_str(), b.c_str());
}

CAIMan::CAIMan()
{
    // Published before anything is registered, so code run while the prototypes are constructed
    // can already reach the manager through GetAIMan.
    s_currentManager = this;
    // RegisterAction and RegisterPredicate read each prototype's parameter definition once and
    // keep the pointer, so the spawn types are set up before the loop.
    RegisterSpawnTypes();
    for (const CBuiltInPrototype& row : GetBuiltInPrototypes())
    {
        if (row.m_newPredicate)
        {
            CAIPredicate* prototype = row.m_newPredicate();
            if (!RegisterPredicate(prototype, row.m_scope))
                delete prototype;
        }
        else if (row.m_newAction)
        {
            CAIActionScript* prototype = row.m_newAction();
            if (!RegisterAction(prototype, row.m_scope))
                delete prototype;
        }
    }
    CScriptParamDef::SetRegistry(&m_actionView);
    CPredicateParamDef::SetRegistry(&m_predicateView);
    CPathParamDef::SetPathSource(this);
}

CAIMan::~CAIMan()
{
    DestroyPaths();
    // Runs while the global still points here: RequestDestroy on each object finds the manager
    // through GetAIMan in order to leave the table.
    DestroySpawnedObjects();
    // If a newer manager has taken over the globals, its registries must stay connected, so this
    // one leaves them alone. Otherwise the views have to be withdrawn, since they refer to the
    // members of this manager.
    if (s_currentManager == this)
    {
        CScriptParamDef::SetRegistry(nullptr);
        CPredicateParamDef::SetRegistry(nullptr);
        CPathParamDef::SetPathSource(nullptr);
        s_currentManager = nullptr;
    }
    m_actions.clear();
    m_predicates.clear();
}

void CAIMan::RegisterSpawnTypes()
{
    CParamManager* manager = GetParamManager();
    if (!manager)
    {
        DebugPrintf("CAIMan: no parameter manager, spawn parameters not registered!\n");
        return;
    }
    // The CSpawnParamDef constructor looks up these four types, so all of them must exist before
    // it is built. If one is missing, neither the class enumeration nor the spawn type is
    // registered here.
    for (const char* type : {"MeshFile", "String", "Orientation", "Script"})
    {
        if (!manager->FindParamDef(type))
        {
            DebugPrintf("CAIMan: parameter type %s missing, spawn parameters not registered!\n", type);
            return;
        }
    }
    auto classes = std::make_unique<CEnumParamDef>("Class");
    for (const char* name : OBJECT_CLASS_NAMES)
        classes->AddValue(name);
    auto* classDef = dynamic_cast<CEnumParamDef*>(RegisterOrFind(manager, std::move(classes)));
    if (!classDef)
        return;
    m_spawnParamDef =
        dynamic_cast<CSpawnParamDef*>(RegisterOrFind(manager, std::make_unique<CSpawnParamDef>(classDef)));
    // The vector type is built around the spawn definition, so it can only follow once that
    // definition is known.
    if (m_spawnParamDef)
        RegisterOrFind(manager, std::make_unique<CVectorParamDef>(m_spawnParamDef));
}

// Returns false for null or for a display name already registered, ignoring case, and the caller
// then still owns the prototype. On true the registry owns it.
bool CAIMan::RegisterAction(CAIActionScript* prototype, int32_t scope)
{
    if (!prototype || FindActionIndex(prototype->GetDisplayName()) != -1)
        return false;
    CAIActionRecord record;
    record.m_scope = scope;
    record.m_paramDef = prototype->GetParamDef();
    record.m_prototype.reset(prototype);
    InsertByScope(m_actions, std::move(record));
    return true;
}

bool CAIMan::RegisterPredicate(CAIPredicate* prototype, int32_t scope)
{
    if (!prototype || FindPredicateIndex(prototype->GetName()) != -1)
        return false;
    CAIPredicateRecord record;
    record.m_scope = scope;
    record.m_paramDef = prototype->GetParamDef();
    record.m_prototype.reset(prototype);
    InsertByScope(m_predicates, std::move(record));
    return true;
}

int32_t CAIMan::FindActionIndex(const char* displayName) const
{
    for (size_t i = 0; i < m_actions.size(); ++i)
        if (EqualsNoCase(m_actions[i].m_prototype->GetDisplayName(), displayName))
            return int32_t(i);
    return -1;
}

int32_t CAIMan::FindPredicateIndex(const char* name) const
{
    for (size_t i = 0; i < m_predicates.size(); ++i)
        if (EqualsNoCase(m_predicates[i].m_prototype->GetName(), name))
            return int32_t(i);
    return -1;
}

// The caller owns the returned action, which is configured but not yet started. Null comes back
// for a null reference, an index outside the registry or a prototype whose CreateInstance gives
// null.
CAIActionScript* CAIMan::CreateScript(const void* scriptReference)
{
    if (!scriptReference)
        return nullptr;
    const CAIActionRecord* record = FindRecord(m_actions, CPolyParamDef::GetIndex(scriptReference));
    if (!record)
        return nullptr;
    CAIActionScript* action = record->m_prototype->CreateInstance();
    if (action)
        action->SetParams(CPolyParamDef::GetData(scriptReference));
    return action;
}

float CAIMan::EvaluatePredicate(const void* predicateReference, CAIGameObject* host)
{
    if (!predicateReference)
        return 0.0f;
    const CAIPredicateRecord* record = FindRecord(m_predicates, CPolyParamDef::GetIndex(predicateReference));
    // Evaluate runs on the registered prototype itself, so anything it stored in the object would
    // be shared by all scripts that use the predicate; the data of one use comes from the
    // reference. A missing record counts as 0.
    return record ? record->m_prototype->Evaluate(host, CPolyParamDef::GetData(predicateReference)) : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Aliases

bool CAIMan::RegisterAlias(CAIGameObject* object)
{
    if (!object)
        return false;
    // RemoveAlias answers false for an empty alias, so SetAlias does not call back into this
    // method.
    if (object->m_alias.empty())
        object->SetAlias("NoName");
    auto existing = m_aliases.find(object->m_alias);
    // Without this test a second registration would collide with the object's own entry and rename
    // it, say from Guard to Guard_1, leaving the old entry behind.
    if (existing != m_aliases.end() && existing->second == object)
        return false;
    const std::string baseName = object->m_alias;
    int32_t counter = 0;
    // If Guard and Guard_1 are taken, the failed insertions rename the object to Guard_1 and then
    // to Guard_2, which goes in. The suffix is added to baseName each time, so numbers do not pile
    // up as Guard_1_2.
    while (!m_aliases.try_emplace(object->m_alias, object).second)
    {
        ++counter;
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), "_%d", counter);
        object->m_alias = baseName + suffix;
    }
    // True means that the object was renamed, not merely that it was registered.
    return counter != 0;
}

CAIGameObject* CAIMan::FindByAlias(const char* name) const
{
    if (!name)
        return nullptr;
    auto found = m_aliases.find(name);
    return found != m_aliases.end() ? found->second : nullptr;
}

bool CAIMan::RemoveAlias(CAIGameObject* object)
{
    if (!object || object->m_alias.empty())
        return false;
    auto found = m_aliases.find(object->m_alias);
    // Another object may hold the same name; only the object's own entry goes.
    if (found == m_aliases.end() || found->second != object)
        return false;
    m_aliases.erase(found);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Paths

void CAIMan::SetLevelFolderQuery(const char* (*query)())
{
    s_levelFolderQuery = query;
}

C3DPath* CAIMan::GetPath(const char* name)
{
    if (!name)
        return nullptr;
    CTextTokenizer tokenizer(name, ".", "//", 256);
    // Only the first token names the path; the extension is appended below when the file name is
    // built.
    const std::string pathName = tokenizer.NextToken();
    if (pathName.empty() || tokenizer.WasDelimiter() || EqualsNoCase(pathName.c_str(), "NULL"))
        return nullptr;
    // Checked before the cache, so without a level folder even a path already loaded is not
    // returned.
    const char* folder = LevelFolder();
    if (!folder)
        return nullptr;
    for (const auto& path : m_paths)
        if (EqualsNoCase(path->m_name.c_str(), pathName.c_str()))
            return path.get();

    // A missing file still yields a path, empty and cached under the name, so later calls return
    // the same object and SavePath can write it out. The folder is joined without a separator and
    // must bring its own.
    auto path = std::make_unique<C3DPath>();
    const std::string file = std::string(folder) + pathName + ".path";
    if (FileExists(file.c_str()))
    {
        CFileIOStream stream;
        stream.Open(file.c_str(), false);
        if (stream.IsOpen())
        {
            path->Load(stream);
            stream.Close();
        }
    }
    // Set after Load, so the requested name holds whatever Load did to the object; the cache
    // search above depends on it.
    path->m_name = pathName;
    // The list holds owning pointers, so the raw pointers handed out survive its growth. They
    // become invalid with DestroyPaths.
    m_paths.push_back(std::move(path));
    return m_paths.back().get();
}

const char* CAIMan::GetPathName(const C3DPath* path) const
{
    return path ? path->m_name.c_str() : nullptr;
}

bool CAIMan::SavePath(C3DPath* path)
{
    if (!path)
        return false;
    const char* folder = LevelFolder();
    if (!folder)
    {
        DebugPrintf("CAIMan::SavePath -- no level loaded, path %s not saved!\n", path->m_name.c_str());
        return false;
    }
    const std::string target = std::string(folder) + path->m_name + ".path";
    // The data goes to a second file first and replaces the target only when complete, so a failed
    // write leaves the existing path file as it was.
    const std::string written = target + ".new";
    CFileIOStream stream;
    stream.Open(written.c_str(), true);
    if (!stream.IsOpen())
    {
        DebugPrintf("CAIMan::SavePath -- cannot write %s!\n", written.c_str());
        return false;
    }
    bool ok = path->Save(stream);
    // Close stands first so that it runs even after a failed Save; with the operands swapped the
    // file would still be open when it is deleted below.
    ok = stream.Close() && ok;
    if (!ok || !platform::ReplaceWithFileBeside(written.c_str(), target.c_str()))
    {
        DebugPrintf("CAIMan::SavePath -- path %s not saved!\n", target.c_str());
        platform::DeleteFile(written.c_str());
        return false;
    }
    return true;
}

int32_t CAIMan::FindPathIndex(const C3DPath* path) const
{
    for (size_t i = 0; i < m_paths.size(); ++i)
        if (m_paths[i].get() == path)
            return int32_t(i);
    return -1;
}

void CAIMan::DestroyPaths()
{
    m_paths.clear();
}

// ---------------------------------------------------------------------------------------------
// The level script

void CAIMan::SetLevelScriptName(const char* name)
{
    // This also drops the running level script, and the new name takes effect with the next
    // StartLevelScript. Null keeps the old name; with an empty one the next start only cleans up.
    DestroySpawnedObjects();
    if (name)
        m_levelScriptName = name;
}

void CAIMan::StartLevelScript()
{
    DestroySpawnedObjects();
    CSourceDataSet* dataSet = GetWorldDataSet();
    CParamDef* scriptDef = FindParamDef("Script");
    if (!dataSet || !scriptDef || m_levelScriptName.empty())
        return;
    void* asset = dataSet->GetParameters(m_levelScriptName.c_str(), scriptDef);
    if (!asset)
        return;
    // Kept even if no action can be created from it, because PreloadScriptAssets walks the asset
    // and not the action.
    m_levelScriptAsset = asset;
    m_levelScript.reset(CreateScript(asset));
    // The level script belongs to no object, so its action has to cope with a null host.
    if (m_levelScript)
        m_levelScript->Start(nullptr);
}

void CAIMan::PreloadScriptAssets(CRasterizerInterface* rasterizer)
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    CParamDef* scriptDef = FindParamDef("Script");
    // There is nothing to walk until StartLevelScript has stored the asset, so preloading has to
    // come after it.
    if (!m_levelScriptAsset || !dataSet || !scriptDef)
        return;
    for (const char* type : {"MeshFile", "TGAFile", "ScriptFile", "File"})
    {
        const CParamDef* wanted = FindParamDef(type);
        if (!wanted)
            continue;
        std::vector<void*> values;
        scriptDef->CollectInstances(m_levelScriptAsset, wanted, values);
        for (void* value : values)
        {
            const char* name = CStringParamDef::GetText(value);
            CSourceAsset* asset = *name ? dataSet->GetAssetByName(name) : nullptr;
            // The asset has been requested by name at this point, so a null rasterizer skips only
            // the preparation for rendering and not the lookups.
            if (!asset || !rasterizer)
                continue;
            if (auto* mesh = dynamic_cast<CShadedMesh*>(asset))
                mesh->Preload(rasterizer);
            else if (auto* material = dynamic_cast<CMaterial*>(asset))
                rasterizer->LoadMaterialTextures(material);
        }
    }
}

void CAIMan::Tick(float seconds)
{
    // The level script runs on when it reports done: only the next level script ends it.
    if (m_levelScript)
        m_levelScript->Update(seconds);
}

void CAIMan::DrawScripts(CSceneDrawContext* context)
{
    CParamManager* manager = GetParamManager();
    // Drawn only while the editor is closed; a missing parameter manager counts as closed.
    if (m_levelScript && !(manager && manager->IsEditorOpen()))
        m_levelScript->DrawDebug(context);
}

void CAIMan::DestroySpawnedObjects()
{
    CGameWorld* world = GetGameWorld();
    // One object at a time from the table itself: destroying one may take others with it, and
    // those leave the table as they go.
    while (!m_aliases.empty())
    {
        auto first = m_aliases.begin();
        CAIGameObject* object = first->second;
        object->RequestDestroy();
        // RequestDestroy may have changed the table, so the old iterator cannot be used again. If
        // the object is still in front, it is erased here, or the loop would keep meeting it.
        first = m_aliases.begin();
        if (first != m_aliases.end() && first->second == object)
            m_aliases.erase(first);
        // The id is read after RequestDestroy, which therefore has to leave the object itself
        // alive.
        if (world)
            world->DestroyObjectById(object->GetId());
    }
    m_aliases.clear();
    // The script is deleted, while its asset came from the data set and is only forgotten.
    m_levelScript.reset();
    m_levelScriptAsset = nullptr;
}

void CAIMan::TakeSpawnedObject(CGameObject* object, const CSpawnRecord& record)
{
    CAIGameObject* ai = AsAIGameObject(object);
    if (!ai)
        return;
    ai->SetAlias(record.m_aliasName.c_str());
    // Registered before the behavior starts, so Start already sees the final alias: a second Guard
    // is Guard_1 by then. If no action can be created, the object keeps the one it has.
    RegisterAlias(ai);
    if (CAIActionScript* action = CreateScript(record.m_behavior))
        ai->SetAction(action, true);
}

void CAIMan::Reset()
{
    DestroySpawnedObjects();
    DestroyPaths();
}

// ---------------------------------------------------------------------------------------------
// Start-up wiring

void RegisterAIManager()
{
    CWorldSeams& world = GetWorldSeams();
    // The hooks capture no manager and get one as an argument on each call, so they need not be
    // set again when a manager is destroyed and another created.
    world.ai.Create = []() { return new CAIMan(); };
    world.ai.Destroy = [](CAIMan* manager) { delete manager; };
    world.ai.Reset = [](CAIMan* manager) { manager->Reset(); };
    // The level's tick and render drive the level script.
    world.ai.Tick = [](CAIMan* manager, float dt) { manager->Tick(dt); };
    world.ai.DrawDebug = [](CAIMan* manager, CSceneDrawContext* context) { manager->DrawScripts(context); };
    world.ai.TakeSpawnedObject = [](CAIMan* manager, CGameObject* object, const CSpawnRecord& record)
    { manager->TakeSpawnedObject(object, record); };
    world.level.CreateGameObjectByClass = CreateGameObjectByClass;
    GetSessionSeams().level.GetHealth = [](CGameObject* avatar, float& health)
    {
        // For an object that is not an AI object, health is left untouched and the false result
        // tells the caller so.
        const CAIGameObject* ai = AsAIGameObject(avatar);
        if (ai)
            health = ai->GetHealth();
        return ai != nullptr;
    };
}
