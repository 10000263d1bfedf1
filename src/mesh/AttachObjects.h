// Attachment data and attach objects: the records that effect attach points (type 62) keep with a
// mesh, the objects those records create on the instances of the mesh, and the carrier that
// creates, updates, draws and deletes them. The record kinds live above this library and reach the
// factory by registering their type names; the sound-trigger group reaches the walk through a hook.
#pragma once

#include "core/Color.h"
#include "mesh/AttachPoint.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CAttachObject;
class CAttachObjectCarrier;
class CGameObject;
class CIOStream;
class CMeshInstance;
class CSceneDrawContext;
struct CBox;
struct CXForm;

// Version of the effect attach point's record: 1001 is written, 1000 (with a word per entry that
// nothing uses) still read.
constexpr uint32_t EFFECT_ATTACH_VERSION = 1001;
constexpr uint32_t EFFECT_ATTACH_OLDEST_VERSION = 1000;

// One attachment record, created by type name. It holds no data of its own.
class CAttachObjectSourceData
{
public:
    CAttachObjectSourceData() = default;
    virtual ~CAttachObjectSourceData() = default;
    CAttachObjectSourceData(const CAttachObjectSourceData&) = delete;
    CAttachObjectSourceData& operator=(const CAttachObjectSourceData&) = delete;

    // The record's own fields.
    virtual bool Serialize(CIOStream& stream, bool bWrite) = 0;
    // The name the factory creates it under.
    virtual const char* GetTypeName() const = 0;
    // Fills the record from the body of one attach block; the build node (may be null) is what the
    // exported node produced, the attach transform the attach point's local transform.
    virtual bool ParseText(const char* text, const AttachPointSource* buildNode,
                           const CXForm& attachTransform) = 0;
    // The object for this carrier on that attach point of the instance, or null.
    virtual std::unique_ptr<CAttachObject> CreateInstance(CAttachObjectCarrier* carrier,
                                                          CMeshInstance* instance, int32_t attachIndex) = 0;
};

// Mode of every trigger block made from text or by a constructor.
constexpr int32_t ATTACH_TRIGGER_MODE = 1000;
// Host type query that answers a creature, the holder of a biped controller.
constexpr int32_t ATTACH_TRIGGER_CREATURE_QUERY = 8;

// The six-word block every effect record begins with: what switches the effect on and how strongly.
class CAttachTrigger
{
public:
    // Global id ("globalTriggerID", "triggerID", "trigger": the first that is not 0), local id
    // ("eventType", overridden by "localTriggerID") and animation id ("animTriggerID"); mode 1000.
    void ParseText(const char* text);
    bool Serialize(CIOStream& stream, bool bWrite);
    // The carrier's value of the local trigger (1 without one), gated by the animation event.
    float Evaluate(CAttachObjectCarrier* carrier, CMeshInstance* instance) const;

    int32_t m_globalTriggerId = 0;
    int32_t m_localTriggerId = 0;
    int32_t m_animTriggerId = 0;
    int32_t m_mode = ATTACH_TRIGGER_MODE;
    int32_t m_reserved[2] = {0, 0};
};

using AttachSourceDataFactory = CAttachObjectSourceData* (*)();
// The record type names, each registered by the subsystem that owns it.
constexpr const char* ATTACH_DATA_TYPE_NAMES[] = {"text", "sound", "sprite", "particlesystem",
                                                  "advertisement"};
// Gives one of the names above its factory (null removes it); false, logged, for any other name.
bool RegisterAttachSourceDataType(const char* typeName, AttachSourceDataFactory factory);
// A new default record of the type (name compared without case); null for a null name, a name
// outside the table or one whose owner has not registered.
std::unique_ptr<CAttachObjectSourceData> CreateAttachSourceData(const char* typeName);

// One entry of an effect attach point's record: the type name with its NUL, then the record.
// Writing fails at a null entry or one without a type name; reading replaces the slot and fails
// at an unknown name.
bool SerializeAttachDataEntry(std::unique_ptr<CAttachObjectSourceData>& entry, CIOStream& stream,
                              bool bWrite);

// The attach point of type 62: the attachment records of one mesh node, in block order. An entry
// may be null after a failed read.
class CEffectAttachPoint : public CAttachPoint
{
public:
    CEffectAttachPoint() { m_attachType = ATTACH_EFFECT; }

    // The data size plays no part: the record tells its own length.
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    // ParseText with this attach point's transform.
    bool ParseProperties(const char* text, const AttachPointSource& source, uint32_t extra) override;
    // Replaces the entries with those of the node text's "attach = { ... }" blocks, or with the
    // one record of the whole text when no block gives one. Always true.
    bool ParseText(const char* text, const AttachPointSource* buildNode, const CXForm& attachTransform);
    void ClearEntries();

    uint32_t GetEntryCount() const { return m_count; }
    CAttachObjectSourceData* GetEntry(uint32_t index) const
    {
        return index < m_count ? m_entries[index].get() : nullptr;
    }
    // Takes the record as the last entry (tools and tests build records this way).
    void AddEntry(std::unique_ptr<CAttachObjectSourceData> entry);

private:
    // Exactly m_count slots.
    std::unique_ptr<std::unique_ptr<CAttachObjectSourceData>[]> m_entries;
    uint32_t m_count = 0;
};

// For RegisterAttachPointType.
CAttachPoint* CreateEffectAttachPoint();

// An object that attachment data placed on a mesh instance. It holds no data of its own.
class CAttachObject
{
public:
    CAttachObject() = default;
    virtual ~CAttachObject() = default;
    CAttachObject(const CAttachObject&) = delete;
    CAttachObject& operator=(const CAttachObject&) = delete;

    virtual void Update(float /*seconds*/) {}
    virtual void Render(CSceneDrawContext& /*context*/) {}
    // The world box; a zero box at the origin here.
    virtual CBox GetBounds();
    // Adds the local trigger ids the object reacts to.
    virtual void CollectTriggerIds(std::set<int32_t>& /*ids*/) {}
    // Binds the object to its carrier, instance, attach point (-1 for none) and record.
    virtual void Init(CAttachObjectCarrier* /*carrier*/, CMeshInstance* /*instance*/, int32_t /*attachIndex*/,
                      CAttachObjectSourceData* /*data*/)
    {
    }
    // The particle system it shows, for the particle-system attachment; null for every other kind.
    virtual const char* GetParticleSystemName() const { return nullptr; }
};

// What the creation walk asks of subsystems above it; null entries make nothing.
struct CAttachObjectHooks
{
    // The sound-trigger group of an instance whose mesh holds sound-trigger entries: made, bound
    // with Init (attach index -1, no record) and given one trigger per entry in list order; or null.
    std::unique_ptr<CAttachObject> (*CreateSoundTriggerGroup)(CAttachObjectCarrier* carrier,
                                                              CMeshInstance* instance) = nullptr;
};
CAttachObjectHooks& GetAttachObjectHooks();

// Mixin of every object that carries attach objects; it owns them.
class CAttachObjectCarrier
{
public:
    CAttachObjectCarrier() = default;
    // Destroys the attach objects.
    virtual ~CAttachObjectCarrier();
    CAttachObjectCarrier(const CAttachObjectCarrier&) = delete;
    CAttachObjectCarrier& operator=(const CAttachObjectCarrier&) = delete;

    // 1 for local trigger 0, else 0; carriers with triggers of their own answer them.
    virtual float GetTriggerValue(int32_t localTriggerId) const { return localTriggerId == 0 ? 1.0f : 0.0f; }
    // The colour of the carrier's attached effects, written to out and returned; opaque white here.
    virtual CColor GetEmitterColor(CColor& out);

    // Sets the owner, then per instance of the tree: its effect points in attach-point order, its
    // sound-trigger group, then its children depth-first (XRef instances take their own calls).
    void CreateAttachObjects(CMeshInstance* instance);
    // The objects of every entry of one effect point, appended; the owner is left alone.
    void CreateAttachObjectsForPoint(CMeshInstance* instance, uint32_t attachIndex);
    // Through the hook, when the instance's mesh holds sound-trigger entries.
    void CreateSoundTriggerGroup(CMeshInstance* instance);
    void UpdateAttachObjects(float seconds);
    // Render of each object in vector order.
    void RenderAttachObjects(CSceneDrawContext& context);
    void DestroyAttachObjects();

    const std::vector<std::unique_ptr<CAttachObject>>& GetAttachObjects() const { return m_attachObjects; }

    std::vector<std::unique_ptr<CAttachObject>> m_attachObjects;
    // While set, the attach objects end their effects (sound-trigger groups stop their sounds).
    uint8_t m_stopping = 0;
    // The carrier seen as its game object, set by CreateAttachObjects; null for carriers that are
    // not game objects. Never owned.
    CGameObject* m_owner = nullptr;
};
