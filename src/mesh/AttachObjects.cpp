/*
 * Turns effect attach data into live objects in two stages. CEffectAttachPoint first fills its
 * list of records from node text or from a stream, and CreateAttachSourceData makes each record
 * through the factory registered under its type name. Later a carrier walks a mesh instance and
 * its children, asks each record for an object and keeps the results, which it updates, draws and
 * destroys. The factories and the sound-trigger hook are process-wide statics, so they must be set
 * before the first parse, read or walk that needs them; a type without a factory yields no record.
 */
#include "mesh/AttachObjects.h"

#include "app/GameObject.h"
#include "core/Box.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "core/TextTokenizer.h"
#include "anim/BipedAnim.h"
#include "anim/ControlOps.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace
{

// Derived from the name table, so a name added there gets its factory slot without another change
// here.
constexpr uint32_t ATTACH_DATA_TYPE_COUNT =
    sizeof(ATTACH_DATA_TYPE_NAMES) / sizeof(ATTACH_DATA_TYPE_NAMES[0]);
constexpr const char* ATTACH_TEXT_DELIMITERS = "{}=";
constexpr const char* ATTACH_TEXT_COMMENT = "//";
constexpr uint32_t ATTACH_TEXT_TOKEN_BYTES = 256;

// Slot i belongs to ATTACH_DATA_TYPE_NAMES[i].
AttachSourceDataFactory* RegisteredFactories()
{
    // Static storage starts every slot at null, which is how a type whose owner has not registered
    // is told apart.
    static AttachSourceDataFactory factories[ATTACH_DATA_TYPE_COUNT] = {};
    return factories;
}

int32_t FindTypeSlot(const char* typeName)
{
    if (!typeName)
        return -1;
    for (uint32_t i = 0; i < ATTACH_DATA_TYPE_COUNT; ++i)
    {
        if (strcasecmp(typeName, ATTACH_DATA_TYPE_NAMES[i]) == 0)
            return int32_t(i);
    }
    return -1;
}

// The end of the block whose body starts at body (just after its "{"): the "}" that brings the
// depth back to 0, or null when the text ends first.
const char* FindBlockEnd(const char* body)
{
    // Starts at 1 for the "{" already consumed. In "a={b}} c" the depth goes 1, 2, 1, 0 and the
    // second "}" is returned.
    int32_t depth = 1;
    for (const char* p = body; *p; ++p)
    {
        if (*p == '{')
            ++depth;
        else if (*p == '}' && --depth == 0)
            return p;
    }
    return nullptr;
}

// The record of the text's "type" value, parsed from the text; null when the type is absent or
// unknown. The record is kept whatever its own parse answered.
std::unique_ptr<CAttachObjectSourceData> ParseRecord(const char* text, const AttachPointSource* buildNode,
                                                     const CXForm& attachTransform)
{
    const char* type = GetPropertyString(text, "type", false, false, nullptr);
    if (!type)
        return nullptr;
    std::unique_ptr<CAttachObjectSourceData> record = CreateAttachSourceData(type);
    if (record)
        record->ParseText(text, buildNode, attachTransform);
    return record;
}

} // namespace

namespace
{

// Numbers of the text are floats; out-of-range values saturate instead of overflowing.
int32_t TruncateToInt(float value)
{
    // Converting a NaN or an out-of-range float to an integer is undefined behaviour, so these
    // cases are settled before the cast.
    if (std::isnan(value))
        return 0;
    // 2147483520 is the largest float below 2^31; the next one up no longer fits an int32_t.
    if (value >= 2147483520.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(value);
}

} // namespace

// Starts from a default block, so keys missing from the text give 0 and nothing survives from an
// earlier parse. Null text leaves that default block.
void CAttachTrigger::ParseText(const char* text)
{
    *this = CAttachTrigger();
    if (!text)
        return;
    // A key that is absent or truncates to 0 passes the search on: with "triggerID" 0.5 and
    // "trigger" 7, the id becomes 7.
    for (const char* key : {"globalTriggerID", "triggerID", "trigger"})
    {
        m_globalTriggerId = TruncateToInt(GetPropertyFloat(text, key, 0.0f));
        if (m_globalTriggerId != 0)
            break;
    }
    // Tests for the key instead of a nonzero value, so an explicit "localTriggerID" of 0 still
    // overrides an "eventType" of 5.
    if (PropertyTextHasKey(text, "eventType"))
        m_localTriggerId = TruncateToInt(GetPropertyFloat(text, "eventType", 0.0f));
    if (PropertyTextHasKey(text, "localTriggerID"))
        m_localTriggerId = TruncateToInt(GetPropertyFloat(text, "localTriggerID", 0.0f));
    m_animTriggerId = TruncateToInt(GetPropertyFloat(text, "animTriggerID", 0.0f));
}

// Six words, 24 bytes, whose order is the stored format. The reserved words are carried through so
// that a block read and written again keeps them.
bool CAttachTrigger::Serialize(CIOStream& stream, bool bWrite)
{
    return SerializeUInt32(m_globalTriggerId, stream, bWrite) && SerializeUInt32(m_localTriggerId, stream, bWrite) &&
           SerializeUInt32(m_animTriggerId, stream, bWrite) && SerializeUInt32(m_mode, stream, bWrite) &&
           SerializeUInt32(m_reserved[0], stream, bWrite) && SerializeUInt32(m_reserved[1], stream, bWrite);
}

// Multiplies two factors: the carrier's value for the local trigger and the activity of the
// animation event. A carrier value of 0.5 with an event reporting 1 gives 0.5, and with one
// reporting 0 gives 0. A local trigger without a carrier counts as 0.
float CAttachTrigger::Evaluate(CAttachObjectCarrier* carrier, CMeshInstance* instance) const
{
    float value = 1.0f;
    if (m_localTriggerId != 0)
        value = carrier ? carrier->GetTriggerValue(m_localTriggerId) : 0.0f;
    // Blocks read from a stream can hold another mode; for those the animation event is not
    // consulted.
    if (m_mode != ATTACH_TRIGGER_MODE)
        return value;
    if (value == 0.0f)
        return 0.0f;
    if (m_animTriggerId == 0)
        return value;
    const uint32_t eventId = uint32_t(m_animTriggerId);
    CGameObject* owner = carrier ? carrier->m_owner : nullptr;
    auto getController = GetMeshSeams().physics.GetBipedController;
    if (owner && getController && owner->QueryType(ATTACH_TRIGGER_CREATURE_QUERY))
    {
        if (CBipedAnimController* controller = getController(owner))
        {
            // Once a controller is found its answer is final: without a current sequence the
            // result is 0, and the instance's own animation state is not tried.
            CKeySequenceXForm* sequence = controller->GetCurrentSequenceOp();
            return sequence ? value * sequence->IsEventActive(eventId) : 0.0f;
        }
    }
    // Reached by owners that are no creature or have no controller, and by carriers without an
    // owner. Without an instance no event can be active, hence 0.
    return instance ? value * instance->m_animState.IsPrimarySequenceEventActive(eventId) : 0.0f;
}

bool RegisterAttachSourceDataType(const char* typeName, AttachSourceDataFactory factory)
{
    const int32_t slot = FindTypeSlot(typeName);
    if (slot < 0)
    {
        DebugPrintf("CreateAttachSourceData: '%s' is not an attachment type\n",
                    typeName ? typeName : "(null)");
        return false;
    }
    // A later registration under the same name replaces the earlier factory; records already made
    // are unaffected.
    RegisteredFactories()[slot] = factory;
    return true;
}

std::unique_ptr<CAttachObjectSourceData> CreateAttachSourceData(const char* typeName)
{
    const int32_t slot = FindTypeSlot(typeName);
    if (slot < 0 || !RegisteredFactories()[slot])
        return nullptr;
    // The factory hands over a raw pointer, which is owned from here on.
    return std::unique_ptr<CAttachObjectSourceData>(RegisteredFactories()[slot]());
}

bool SerializeAttachDataEntry(std::unique_ptr<CAttachObjectSourceData>& entry, CIOStream& stream, bool bWrite)
{
    if (bWrite)
    {
        // A record without a type name could never be read back.
        const char* typeName = entry ? entry->GetTypeName() : nullptr;
        if (!typeName || !*typeName)
            return false;
        std::string name = typeName;
        return SerializeCString(name, stream, true) && entry->Serialize(stream, true);
    }
    std::string name;
    if (!SerializeCString(name, stream, false))
        return false;
    // The old record goes before the lookup, so an unknown name leaves the slot null instead of
    // holding a stale record.
    entry.reset();
    entry = CreateAttachSourceData(name.c_str());
    if (!entry)
    {
        DebugPrintf("CEffectAttachPoint: unknown attachment type '%s'\n", name.c_str());
        return false;
    }
    return entry->Serialize(stream, false);
}

CAttachPoint* CreateEffectAttachPoint()
{
    // Gives null instead of throwing when memory runs out; the caller takes ownership.
    return new (std::nothrow) CEffectAttachPoint();
}

void CEffectAttachPoint::ClearEntries()
{
    m_entries.reset();
    m_count = 0;
}

void CEffectAttachPoint::AddEntry(std::unique_ptr<CAttachObjectSourceData> entry)
{
    // The array holds exactly m_count slots, so each call allocates a new one and moves every
    // record across. Pointers to the records stay valid, since only their owners move.
    auto entries = std::make_unique<std::unique_ptr<CAttachObjectSourceData>[]>(m_count + 1);
    for (uint32_t i = 0; i < m_count; ++i)
        entries[i] = std::move(m_entries[i]);
    entries[m_count] = std::move(entry);
    m_entries = std::move(entries);
    ++m_count;
}

bool CEffectAttachPoint::ParseProperties(const char* text, const AttachPointSource& source, uint32_t)
{
    return ParseText(text, &source, m_xform);
}

bool CEffectAttachPoint::ParseText(const char* text, const AttachPointSource* buildNode,
                                   const CXForm& attachTransform)
{
    // Done before the null check, so null text empties the point and still counts as success.
    ClearEntries();
    if (!text)
        return true;
    std::vector<std::unique_ptr<CAttachObjectSourceData>> records;
    // One buffer for every body: a node may hold hundreds of blocks.
    std::string bodyText;
    CTextTokenizer tokenizer(text, ATTACH_TEXT_DELIMITERS, ATTACH_TEXT_COMMENT, ATTACH_TEXT_TOKEN_BYTES);
    for (;;)
    {
        const char* token = tokenizer.NextToken();
        if (token[0] == '\0')
            break;
        // In "attach = { type = sound }" the tokenizer yields "attach", the delimiter "=", then
        // "{", and the body starts right after that. Every other token is skipped until the next
        // "attach".
        if (strcasecmp(token, "attach") != 0)
            continue;
        // "attach" followed by a word is no block: that word is passed over.
        tokenizer.NextToken();
        if (!tokenizer.WasDelimiter())
            continue;
        if (std::strcmp(tokenizer.NextToken(), "{") != 0)
            continue;
        const char* body = tokenizer.GetCursor();
        const char* end = FindBlockEnd(body);
        // An unclosed block ends the scan; the records found before it are kept.
        if (!end)
            break;
        bodyText.assign(body, end);
        if (std::unique_ptr<CAttachObjectSourceData> record =
                ParseRecord(bodyText.c_str(), buildNode, attachTransform))
            records.push_back(std::move(record));
        // Resumes at the closing "}", so an "attach" nested inside a body is not taken as a block
        // of its own.
        tokenizer.SetCursor(end);
    }
    // Also reached when blocks exist but none has a known type; the whole text, blocks included,
    // is then searched for a "type".
    if (records.empty())
    {
        if (std::unique_ptr<CAttachObjectSourceData> record = ParseRecord(text, buildNode, attachTransform))
            records.push_back(std::move(record));
    }
    if (!records.empty())
    {
        m_entries = std::make_unique<std::unique_ptr<CAttachObjectSourceData>[]>(records.size());
        m_count = uint32_t(records.size());
        for (uint32_t i = 0; i < m_count; ++i)
            m_entries[i] = std::move(records[i]);
    }
    return true;
}

bool CEffectAttachPoint::Serialize(CIOStream& stream, bool bWrite, uint32_t)
{
    uint32_t version = EFFECT_ATTACH_VERSION;
    if (!SerializeUInt32(version, stream, bWrite))
        return false;
    if (!bWrite)
    {
        if (version < EFFECT_ATTACH_OLDEST_VERSION)
        {
            DebugPrintf("Error found and old version of the attach Effects, re-export!\n");
            return false;
        }
        if (version > EFFECT_ATTACH_VERSION)
            return false;
        // Cleared only once the version is accepted, so a refused version leaves the present
        // entries alone.
        ClearEntries();
    }

    uint32_t count = m_count;
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    if (!bWrite)
    {
        // Every entry holds at least its name's NUL, and version 1000 a word per entry before them:
        // a count beyond that cannot be real and is refused before anything is allocated.
        const uint64_t bytesPerEntry = version == EFFECT_ATTACH_OLDEST_VERSION ? 5 : 1;
        // With 10 bytes left, version 1000 allows at most 2 entries and version 1001 at most 10.
        // The product is taken in 64 bits so that a huge count cannot wrap past the test.
        if (uint64_t(count) * bytesPerEntry > stream.GetBytesLeft())
        {
            DebugPrintf("CEffectAttachPoint: %u entries cannot fit in the %llu bytes left\n", count,
                        static_cast<unsigned long long>(stream.GetBytesLeft()));
            return false;
        }
        if (count > 0)
        {
            m_entries.reset(new (std::nothrow) std::unique_ptr<CAttachObjectSourceData>[count]);
            if (!m_entries)
                return false;
        }
        // Set before the records are read: the slots start out null, so after a failure part way
        // the remaining ones are null and GetEntry stays within the array.
        m_count = count;
        // The unused words stand together ahead of the first entry, so all of them must be
        // consumed before any name is read.
        if (version == EFFECT_ATTACH_OLDEST_VERSION)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                uint32_t unused = 0;
                if (!SerializeUInt32(unused, stream, false))
                    return false;
            }
        }
    }
    for (uint32_t i = 0; i < m_count; ++i)
    {
        if (!SerializeAttachDataEntry(m_entries[i], stream, bWrite))
            return false;
    }
    return true;
}

CBox CAttachObject::GetBounds()
{
    return CBox();
}

CAttachObjectHooks& GetAttachObjectHooks()
{
    static CAttachObjectHooks hooks;
    return hooks;
}

CAttachObjectCarrier::~CAttachObjectCarrier()
{
    // By now the derived part of the carrier is already destroyed, so virtual calls from an
    // object's destructor reach the mixin's defaults. A carrier whose objects need more must call
    // DestroyAttachObjects in its own destructor.
    DestroyAttachObjects();
}

CColor CAttachObjectCarrier::GetEmitterColor(CColor& out)
{
    out = CColor(0xFFFFFFFFu);
    return out;
}

void CAttachObjectCarrier::CreateAttachObjects(CMeshInstance* instance)
{
    // Set before the instance check, so a call with a null instance still records the owner. The
    // recursion below sets the same value again.
    m_owner = dynamic_cast<CGameObject*>(this);
    if (!instance)
        return;
    if (CShadedMesh* mesh = instance->GetMesh())
    {
        std::vector<uint32_t> points;
        mesh->GetAttachTable().FindAttachPointsOfType(ATTACH_EFFECT, points);
        for (uint32_t index : points)
            CreateAttachObjectsForPoint(instance, index);
    }
    CreateSoundTriggerGroup(instance);
    for (auto& [child, attachIndex] : instance->m_childEntries)
    {
        if (child)
            CreateAttachObjects(child);
    }
}

void CAttachObjectCarrier::CreateAttachObjectsForPoint(CMeshInstance* instance, uint32_t attachIndex)
{
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh || attachIndex >= mesh->GetAttachTable().GetCount())
        return;
    // The cast decides, not the type number: a point of another class makes nothing, even when its
    // index was passed in directly.
    auto* point = dynamic_cast<CEffectAttachPoint*>(mesh->GetAttachTable().GetAttachPoint(attachIndex));
    if (!point)
        return;
    for (uint32_t i = 0; i < point->GetEntryCount(); ++i)
    {
        CAttachObjectSourceData* entry = point->GetEntry(i);
        if (!entry)
            continue;
        // A record may decline by returning null, so the object list can be shorter than the entry
        // list and their indices do not correspond.
        if (std::unique_ptr<CAttachObject> object =
                entry->CreateInstance(this, instance, int32_t(attachIndex)))
            m_attachObjects.push_back(std::move(object));
    }
}

void CAttachObjectCarrier::CreateSoundTriggerGroup(CMeshInstance* instance)
{
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    const CAttachObjectHooks& hooks = GetAttachObjectHooks();
    if (!mesh || mesh->SoundTriggers().empty() || !hooks.CreateSoundTriggerGroup)
        return;
    if (std::unique_ptr<CAttachObject> group = hooks.CreateSoundTriggerGroup(this, instance))
        m_attachObjects.push_back(std::move(group));
}

void CAttachObjectCarrier::UpdateAttachObjects(float seconds)
{
    // An Update must not add or remove attach objects on this carrier, as that would invalidate
    // the iteration; the same holds for Render.
    for (auto& object : m_attachObjects)
    {
        if (object)
            object->Update(seconds);
    }
}

void CAttachObjectCarrier::RenderAttachObjects(CSceneDrawContext& context)
{
    for (auto& object : m_attachObjects)
    {
        if (object)
            object->Render(context);
    }
}

void CAttachObjectCarrier::DestroyAttachObjects()
{
    // Moved out first: an object's destructor may still look at the carrier.
    std::vector<std::unique_ptr<CAttachObject>> objects;
    objects.swap(m_attachObjects);
    objects.clear();
}
