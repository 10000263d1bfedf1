/*
 * Implements values whose type is chosen at run time, each held as a subtype index plus a pointer
 * to a block that the value owns. The base class creates, frees, shows, switches and serializes
 * that pair, and asks virtual lookups for the count, definitions and names of the subtypes. The
 * derived classes answer from registries installed at run time or, for function nodes, from a
 * fixed table. The registry pointers are static, so all definitions of a kind share one. The old
 * block has to be released while its own index is still stored, and only then may a new pair be
 * written. Serializing recurses through the subtype's definition, with a per-thread counter
 * limiting the depth of reads.
 */
#include "params/PolyParamDef.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "params/MultiParamDef.h"

#include <cstdlib>
#include <strings.h>

// Nesting

static thread_local int32_t t_polyNesting = 0;

// The counter is thread-local, so loads running on different threads do not add to each other's
// depth.
CPolyNestingGuard::CPolyNestingGuard()
{
    ++t_polyNesting;
}

CPolyNestingGuard::~CPolyNestingGuard()
{
    --t_polyNesting;
}

bool CPolyNestingGuard::IsTooDeep(const char* typeName) const
{
    // The count already includes this guard: with a limit of 64, the 64th nested value is accepted
    // and the 65th refused.
    if (t_polyNesting <= MAX_POLY_NESTING)
        return false;
    DebugPrintf("Polymorphic Parameter %s is nested deeper than %d -- aborting load!\n", typeName,
                MAX_POLY_NESTING);
    return true;
}

bool CPolyNestingGuard::IsOutermost() const
{
    // One, not zero, because this guard counted itself when it was constructed.
    return t_polyNesting == 1;
}

// Polymorphic base

void CPolyParamDef::SetValue(void* data, int32_t index, void* subtypeData)
{
    // Overwrites both fields without freeing anything. The caller must first have destroyed the
    // old block or handed it to a new owner, otherwise it leaks.
    StoreParamField(data, index, POLY_INDEX_OFFSET);
    StoreParamField(data, subtypeData, POLY_DATA_OFFSET);
}

// A non-null result guarantees a valid index, a definition and non-null data, so callers pass
// GetData on without testing it again.
CParamDef* CPolyParamDef::GetDataDef(const void* data) const
{
    const int32_t index = GetIndex(data);
    if (!IsSubtypeIndex(index) || !GetData(data))
        return nullptr;
    return GetSubtypeDef(index);
}

const CMultiParamDef* CPolyParamDef::GetRecordDef(const void* data) const
{
    const CParamDef* def = GetDataDef(data);
    return def && def->GetTypeId() == PARAM_TYPE_MULTI ? static_cast<const CMultiParamDef*>(def) : nullptr;
}

// The new block is built first, then the old one is destroyed while the old index is still stored,
// because DestroyInstance picks the definition by that index. Writing the new index earlier would
// tear the old block down with the wrong definition.
void CPolyParamDef::SetSubtype(void* data, int32_t index) const
{
    CParamDef* newDef = IsSubtypeIndex(index) ? GetSubtypeDef(index) : nullptr;
    void* newData = newDef ? newDef->NewInstance() : nullptr;
    DestroyInstance(data);
    SetValue(data, index, newData);
}

void CPolyParamDef::GetSubtypeColor(CColor& out, int32_t) const
{
    out = CColor(40, 40, 40, 255);
}

bool CPolyParamDef::AllowsNull() const
{
    return true;
}

bool CPolyParamDef::ShowsSubtypeGroup() const
{
    return true;
}

const char* CPolyParamDef::GetSubtypeGroup(int32_t) const
{
    return "";
}

// Writes both fields without reading them, so it can run on raw memory; on a live value it would
// leak the block. A function node does not allow null and has six kinds, so it starts as subtype
// 0, "ConstantFunction", with a default "Number" if that definition is found.
void CPolyParamDef::InitInstance(void* data) const
{
    if (AllowsNull() || GetSubtypeCount() == 0)
    {
        SetValue(data, -1, nullptr);
        return;
    }
    CParamDef* def = GetSubtypeDef(0);
    SetValue(data, 0, def ? def->NewInstance() : nullptr);
}

// Needs the index under which the data was created. The pointer field is cleared at the end, so a
// second call returns early instead of freeing the block twice.
void CPolyParamDef::DestroyInstance(void* data) const
{
    void* subtypeData = GetData(data);
    if (!subtypeData)
        return;
    const int32_t index = GetIndex(data);
    CParamDef* def = IsSubtypeIndex(index) ? GetSubtypeDef(index) : nullptr;
    if (def)
        def->DeleteInstance(&subtypeData);
    else
        std::free(subtypeData); // its subtype has left the registry: only the block can be freed
    StoreParamField<void*>(data, nullptr, POLY_DATA_OFFSET);
}

// A record subtype is transparent: its members appear directly as children of this value, with no
// level for the record itself. A record with three members gives 3, a plain number gives 1, and a
// value without data gives 0. GetChildDef and GetChildData follow the same scheme and must stay in
// step with it.
int32_t CPolyParamDef::GetChildCount(const void* data) const
{
    const CParamDef* def = GetDataDef(data);
    if (!def)
        return 0;
    if (def->GetTypeId() != PARAM_TYPE_MULTI)
        return 1;
    return static_cast<const CMultiParamDef*>(def)->GetMemberCount();
}

CParamDef* CPolyParamDef::GetChildDef(const void* data, int32_t index) const
{
    CParamDef* def = GetDataDef(data);
    if (!def)
        return nullptr;
    if (def->GetTypeId() == PARAM_TYPE_MULTI)
        return def->GetChildDef(GetData(data), index);
    return index == 0 ? def : nullptr;
}

void* CPolyParamDef::GetChildData(void* data, int32_t index) const
{
    CParamDef* def = GetDataDef(data);
    if (!def)
        return nullptr;
    if (def->GetTypeId() == PARAM_TYPE_MULTI)
        return def->GetChildData(GetData(data), index);
    return index == 0 ? GetData(data) : nullptr;
}

bool CPolyParamDef::IsChildInternal(const void* data, int32_t index) const
{
    const CMultiParamDef* record = GetRecordDef(data);
    return record && record->IsChildInternal(GetData(data), index);
}

// For a subtype that is not a record the index is not checked; the subtype's own description is
// returned whatever it is.
const char* CPolyParamDef::GetChildDescription(const void* data, int32_t index) const
{
    const CParamDef* def = GetDataDef(data);
    if (!def)
        return nullptr;
    if (def->GetTypeId() == PARAM_TYPE_MULTI)
        return def->GetChildDescription(GetData(data), index);
    return def->GetDescription();
}

void CPolyParamDef::WriteChildLabel(const void* data, int32_t index, std::string& out) const
{
    const CMultiParamDef* record = GetRecordDef(data);
    if (record)
        record->WriteChildLabel(GetData(data), index, out);
}

// Only -1 is caught here. Another index that is out of range goes through GetSubtypeName, which
// also gives "NULL", and then finds no record to add.
void CPolyParamDef::WriteDisplayText(const void* data, std::string& out) const
{
    const int32_t index = GetIndex(data);
    if (index == -1)
    {
        out += "NULL";
        return;
    }
    out += GetSubtypeName(index);
    const CMultiParamDef* record = GetRecordDef(data);
    if (record && record->GetMember(record->GetLabelMember()))
    {
        out += ", ";
        record->WriteDisplayText(GetData(data), out);
    }
}

// Without subtype data the base class draws instead, and it receives the whole value rather than
// the subtype's block.
void CPolyParamDef::DrawGizmos(CSceneDrawContext* drawContext, void* data)
{
    CParamDef* def = GetDataDef(data);
    if (def)
        def->DrawGizmos(drawContext, GetData(data));
    else
        CParamDef::DrawGizmos(drawContext, data);
}

// Changes the value even when writing: an index that is out of range is reset to none first. A
// read that fails on the CRC leaves the old value untouched, while any later failure has already
// discarded it.
bool CPolyParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    // A copy, so that reading a stored CRC does not overwrite the definition's own.
    uint32_t crc = m_crc;
    const bool bCRCTransferred = SerializeUInt32(crc, stream, bWrite);
    if (!bWrite && (!bCRCTransferred || crc != m_crc))
    {
        DebugPrintf("Polymorphic Parameter %s has a CRC mismatch -- aborting load!\n", GetTypeName());
        return false;
    }
    if (!bCRCTransferred)
        return false;

    // Lives until the function returns, so the nested Serialize calls below count on top of it.
    // Writing is counted too, but only reading is refused for depth.
    CPolyNestingGuard nesting;
    if (!bWrite && nesting.IsTooDeep(GetTypeName()))
    {
        DestroyInstance(data);
        SetValue(data, -1, nullptr);
        return false;
    }

    if (bWrite && !IsSubtypeIndex(GetIndex(data)))
    {
        DestroyInstance(data);
        SetValue(data, -1, nullptr);
    }
    if (!bWrite)
    {
        // Reading replaces the value.
        DestroyInstance(data);
        // Set to none before the index is read, so a stream that ends here leaves a valid empty
        // value instead of an old index without its data.
        SetValue(data, -1, nullptr);
    }

    int32_t index = GetIndex(data);
    if (!SerializeUInt32(index, stream, bWrite))
        return false;
    // The test compares as unsigned, so a stored -1 becomes 4294967295 and fails it like any index
    // past the end. The value then stays at the -1 set above.
    if (!IsSubtypeIndex(index))
        return true; // out of range: the value is none

    CParamDef* def = GetSubtypeDef(index);
    if (!bWrite)
    {
        void* subtypeData = nullptr;
        if (def)
        {
            // The block is zeroed rather than filled with defaults, since the read supplies the
            // content. Zeroes matter: a polymorphic member destroys its old data before reading,
            // and must find a null pointer there instead of garbage. Size 0 is raised to 1 because
            // calloc may return null for 0, which would look like a failed allocation below.
            const uint32_t size = def->GetInstanceSize();
            subtypeData = std::calloc(size ? size : 1, 1);
        }
        // Stored before the data is read, so the value already owns the block if the nested read
        // fails and DestroyInstance can release it later.
        SetValue(data, index, subtypeData);
        return !def || (subtypeData && def->Serialize(subtypeData, stream, false));
    }
    // A subtype without a definition consists of the CRC and index alone; the reading branch
    // likewise expects nothing after them.
    if (!def)
        return true;
    if (void* subtypeData = GetData(data))
        return def->Serialize(subtypeData, stream, true);
    // A value whose data was lost (a failed read) still writes a readable default.
    void* defaults = def->NewInstance();
    // The reader expects data after the index of any subtype with a definition, so nothing may be
    // skipped here. A fresh predicate also takes this path, as it starts with index 1 and null
    // data. The defaults are temporary and the value itself keeps its null pointer.
    const bool bOk = defaults && def->Serialize(defaults, stream, true);
    def->DeleteInstance(&defaults);
    return bOk;
}

// Predicate and Script: subtypes from the AI manager's registries

static CAIPrototypeRegistry* s_predicateRegistry = nullptr;
// Both registries are only pointed to, never deleted here, so each must stay alive until it is
// replaced or reset to null.
static CAIPrototypeRegistry* s_scriptRegistry = nullptr;

namespace
{

int32_t GetPrototypeCount(const CAIPrototypeRegistry* registry)
{
    return registry ? registry->GetPrototypeCount() : 0;
}

// One unsigned comparison rejects negative and too large indices. A missing registry counts 0
// prototypes, so no index passes, and the helpers below may use the registry without a null test
// once this is true.
bool IsPrototypeIndex(const CAIPrototypeRegistry* registry, int32_t index)
{
    return uint32_t(index) < uint32_t(GetPrototypeCount(registry));
}

CParamDef* GetPrototypeDef(const CAIPrototypeRegistry* registry, int32_t index)
{
    return IsPrototypeIndex(registry, index) ? registry->GetPrototypeParamDef(index) : nullptr;
}

const char* GetPrototypeName(const CAIPrototypeRegistry* registry, int32_t index)
{
    const char* name = IsPrototypeIndex(registry, index) ? registry->GetPrototypeName(index) : nullptr;
    return name ? name : "NULL";
}

// A null name ends the loop before its first pass and gives -1. When two prototypes share a name,
// the lower index wins.
int32_t FindPrototype(const CAIPrototypeRegistry* registry, const char* name)
{
    const int32_t count = GetPrototypeCount(registry);
    for (int32_t i = 0; name && i < count; ++i)
    {
        const char* prototypeName = registry->GetPrototypeName(i);
        if (prototypeName && strcasecmp(prototypeName, name) == 0)
            return i;
    }
    return -1;
}

// The fallback names the base class explicitly. A virtual call would land in the override that
// called this helper and recurse without end.
void GetPrototypeColor(const CPolyParamDef& def, const CAIPrototypeRegistry* registry, CColor& out, int32_t index)
{
    if (IsPrototypeIndex(registry, index))
        registry->GetPrototypeScopeColor(out, index);
    else
        def.CPolyParamDef::GetSubtypeColor(out, index);
}

const char* GetPrototypeGroup(const CAIPrototypeRegistry* registry, int32_t index)
{
    const char* group = IsPrototypeIndex(registry, index) ? registry->GetPrototypeScopeName(index) : nullptr;
    return group ? group : "";
}

// The new prototype may take the old value into its new record; then the old block belongs to that
// record and must not be freed here, or it would be freed twice.
void SetPrototypeSubtype(const CPolyParamDef& def, const CAIPrototypeRegistry* registry, void* data, int32_t index)
{
    CParamDef* newDef = GetPrototypeDef(registry, index);
    void* newData = newDef ? newDef->NewInstance() : nullptr;
    // A shallow copy of index and pointer: it refers to the same block as the value and does not
    // own a second one.
    uint8_t previous[POLY_INSTANCE_SIZE];
    std::memcpy(previous, data, POLY_INSTANCE_SIZE);
    // Only the index decides, so a predicate with index 1 and null data is still offered to the
    // new prototype.
    const bool bHasPrevious = CPolyParamDef::GetIndex(previous) != -1;
    const bool bTaken =
        IsPrototypeIndex(registry, index) && registry->InitNewParams(index, newData, bHasPrevious ? previous : nullptr);
    // Runs before SetValue because the value still holds the old index and pointer, and after
    // InitNewParams because the prototype may need the old block. An index out of range skips
    // InitNewParams, so the old data is freed here.
    if (!bTaken)
        def.DestroyInstance(data);
    CPolyParamDef::SetValue(data, index, newData);
}

} // namespace

void CPredicateParamDef::SetRegistry(CAIPrototypeRegistry* registry)
{
    s_predicateRegistry = registry;
}

int32_t CPredicateParamDef::GetSubtypeCount() const
{
    return GetPrototypeCount(s_predicateRegistry);
}

CParamDef* CPredicateParamDef::GetSubtypeDef(int32_t index) const
{
    return GetPrototypeDef(s_predicateRegistry, index);
}

const char* CPredicateParamDef::GetSubtypeName(int32_t index) const
{
    return GetPrototypeName(s_predicateRegistry, index);
}

int32_t CPredicateParamDef::FindSubtype(const char* name) const
{
    return FindPrototype(s_predicateRegistry, name);
}

void CPredicateParamDef::SetSubtype(void* data, int32_t index) const
{
    SetPrototypeSubtype(*this, s_predicateRegistry, data, index);
}

void CPredicateParamDef::GetSubtypeColor(CColor& out, int32_t index) const
{
    GetPrototypeColor(*this, s_predicateRegistry, out, index);
}

const char* CPredicateParamDef::GetSubtypeGroup(int32_t index) const
{
    return GetPrototypeGroup(s_predicateRegistry, index);
}

// Does not consult the registry, so it works before one is installed. It allocates nothing, so the
// value has no children until SetSubtype or a read gives it data.
void CPredicateParamDef::InitInstance(void* data) const
{
    SetValue(data, 1, nullptr);
}

// The replacement of -1 applies to text only: a byte read that meets an index out of range leaves
// a predicate at -1.
void CPredicateParamDef::ReadText(void* data, const char* text) const
{
    CPolyParamDef::ReadText(data, text);
    if (GetIndex(data) == -1)
    {
        DestroyInstance(data);
        SetValue(data, 0, nullptr);
    }
}

void CScriptParamDef::SetRegistry(CAIPrototypeRegistry* registry)
{
    s_scriptRegistry = registry;
}

int32_t CScriptParamDef::GetSubtypeCount() const
{
    return GetPrototypeCount(s_scriptRegistry);
}

CParamDef* CScriptParamDef::GetSubtypeDef(int32_t index) const
{
    return GetPrototypeDef(s_scriptRegistry, index);
}

const char* CScriptParamDef::GetSubtypeName(int32_t index) const
{
    return GetPrototypeName(s_scriptRegistry, index);
}

int32_t CScriptParamDef::FindSubtype(const char* name) const
{
    return FindPrototype(s_scriptRegistry, name);
}

void CScriptParamDef::SetSubtype(void* data, int32_t index) const
{
    SetPrototypeSubtype(*this, s_scriptRegistry, data, index);
}

void CScriptParamDef::GetSubtypeColor(CColor& out, int32_t index) const
{
    GetPrototypeColor(*this, s_scriptRegistry, out, index);
}

const char* CScriptParamDef::GetSubtypeGroup(int32_t index) const
{
    return GetPrototypeGroup(s_scriptRegistry, index);
}

// ParticleMod

static CParticleModuleRegistry* s_moduleRegistry = nullptr;

void CParticleModParamDef::SetRegistry(CParticleModuleRegistry* registry)
{
    s_moduleRegistry = registry;
}

int32_t CParticleModParamDef::GetSubtypeCount() const
{
    return s_moduleRegistry ? s_moduleRegistry->GetModuleCount() : 0;
}

// IsSubtypeIndex is false for every index while no registry is installed, because the count is
// then 0; that keeps the null pointer from being used here and in the methods below.
CParamDef* CParticleModParamDef::GetSubtypeDef(int32_t index) const
{
    return IsSubtypeIndex(index) ? s_moduleRegistry->GetModuleParamDef(index) : nullptr;
}

const char* CParticleModParamDef::GetSubtypeName(int32_t index) const
{
    const char* name = IsSubtypeIndex(index) ? s_moduleRegistry->GetModuleName(index) : nullptr;
    return name ? name : "NULL";
}

int32_t CParticleModParamDef::FindSubtype(const char* name) const
{
    const int32_t count = GetSubtypeCount();
    for (int32_t i = 0; name && i < count; ++i)
    {
        const char* moduleName = s_moduleRegistry->GetModuleName(i);
        // Shorter names must still match in full, since the comparison includes the terminator:
        // "Spark" does not find "Sparks". Modules that differ only after character 31 cannot be
        // told apart, and the first one is returned.
        if (moduleName && strncasecmp(moduleName, name, 31) == 0)
            return i;
    }
    return -1;
}

namespace
{

struct ModuleGroup
{
    uint32_t m_flag; // 0 matches every module
    const char* m_name;
    CColor m_color;
};

// The first row whose flag the module has.
constexpr ModuleGroup MODULE_GROUPS[] = {
    {CParticleModuleRegistry::MODULE_GENERATOR, "Generator", CColor(128, 0, 0, 255)},
    {CParticleModuleRegistry::MODULE_RENDERER, "Renderer", CColor(0, 128, 0, 255)},
    {0, "Modifier", CColor(0, 0, 128, 255)},
};

// Row order decides. Flags 12 hold both 8 and 4 and give "Generator", because that row is tested
// first; flags 4 give "Renderer". Flags 3 reach the last row, where masking with 0 gives 0 and
// matches anything, so that row has to stay last.
const ModuleGroup& GetModuleGroup(uint32_t flags)
{
    for (const ModuleGroup& group : MODULE_GROUPS)
    {
        if ((flags & group.m_flag) == group.m_flag)
            return group;
    }
    return MODULE_GROUPS[2];
}

} // namespace

void CParticleModParamDef::GetSubtypeColor(CColor& out, int32_t index) const
{
    if (IsSubtypeIndex(index))
        out = GetModuleGroup(s_moduleRegistry->GetModuleFlags(index)).m_color;
    else
        CPolyParamDef::GetSubtypeColor(out, index);
}

const char* CParticleModParamDef::GetSubtypeGroup(int32_t index) const
{
    return IsSubtypeIndex(index) ? GetModuleGroup(s_moduleRegistry->GetModuleFlags(index)).m_name : "";
}

// Function nodes

namespace
{

struct FunctionKind
{
    const char* m_name;
    const char* m_dataTypeName;
};

// The position in the table is the subtype index, so the rows must follow the order of the
// FUNCTION_ constants; index 3 is FUNCTION_SUBTRACT. Serialized values store that index, so moving
// a row would change their meaning. The four operators share one data definition and differ only
// by index.
constexpr FunctionKind FUNCTION_KINDS[FUNCTION_KIND_COUNT] = {
    {"ConstantFunction", "Number"},       {"CurveFunction", "CurveFunction"},
    {"Add2Functions", "FunctionBranch"},  {"Subtract2Functions", "FunctionBranch"},
    {"Multiply2Functions", "FunctionBranch"}, {"Divide2Functions", "FunctionBranch"},
};

} // namespace

CParamDef* CFunctionNodeParamDef::GetSubtypeDef(int32_t index) const
{
    return IsSubtypeIndex(index) ? FindParamDef(FUNCTION_KINDS[index].m_dataTypeName) : nullptr;
}

const char* CFunctionNodeParamDef::GetSubtypeName(int32_t index) const
{
    return IsSubtypeIndex(index) ? FUNCTION_KINDS[index].m_name : "NULL";
}

// Matches the kind's name, not that of its data type: "add2functions" gives 2, while "Number"
// gives -1.
int32_t CFunctionNodeParamDef::FindSubtype(const char* name) const
{
    for (int32_t i = 0; name && i < FUNCTION_KIND_COUNT; ++i)
    {
        if (strcasecmp(FUNCTION_KINDS[i].m_name, name) == 0)
            return i;
    }
    return -1;
}
