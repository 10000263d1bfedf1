// Attach objects: things that the attach data of a mesh places on the nodes of its instances
// (effects, triggered sounds) and the carrier that creates, updates, draws and deletes them. The
// kinds of object live above this library; they reach the creation walk through its hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class CAttachObjectCarrier;
class CMeshInstance;
class CSceneDrawContext;
class CXFormNode;
struct CBox;

class CAttachObjectSourceData;

class CAttachObject
{
public:
    CAttachObject() = default;
    virtual ~CAttachObject() = default;
    CAttachObject(const CAttachObject&) = delete;
    CAttachObject& operator=(const CAttachObject&) = delete;

    virtual void Update(float seconds) = 0;
    virtual void Render(CSceneDrawContext& context) = 0;
    // An empty box here.
    virtual void GetBounds(CBox& out);
    virtual void CollectTriggerIds(std::set<int32_t>& /*ids*/) {}
    virtual void Init(CAttachObjectCarrier* /*carrier*/, CXFormNode* /*node*/, int32_t /*attachIndex*/,
                      CAttachObjectSourceData* /*data*/)
    {
    }
    // The particle system it shows, for the particle-system attachment; null for every other kind.
    virtual const char* GetParticleSystemName() const { return nullptr; }
};

// What the creation walk asks of the kinds of attach object; every entry may be null (nothing made).
struct CAttachObjectHooks
{
    // The object for an attach point of type 62 (an effect) of the node, or null.
    CAttachObject* (*CreateEffect)(CAttachObjectCarrier* carrier, CMeshInstance* node, uint32_t attachIndex) =
        nullptr;
    // The sound-trigger group of a node whose mesh holds sound-trigger records, or null.
    CAttachObject* (*CreateSoundTriggerGroup)(CAttachObjectCarrier* carrier, CMeshInstance* node) = nullptr;
};
CAttachObjectHooks& GetAttachObjectHooks();

class CAttachObjectCarrier
{
public:
    CAttachObjectCarrier() = default;
    virtual ~CAttachObjectCarrier();
    CAttachObjectCarrier(const CAttachObjectCarrier&) = delete;
    CAttachObjectCarrier& operator=(const CAttachObjectCarrier&) = delete;

    // 1 for local trigger 0, else 0; game objects answer their own ids.
    virtual float GetTriggerValue(int32_t localTriggerId) const { return localTriggerId == 0 ? 1.0f : 0.0f; }

    // The objects of the instance and of every node of its mesh below it (XRef instances are walked
    // by their own calls).
    void CreateAttachObjects(CMeshInstance* instance);
    void UpdateAttachObjects(float seconds);
    void RenderAttachObjects(CSceneDrawContext& context);
    void DestroyAttachObjects();

    const std::vector<std::unique_ptr<CAttachObject>>& GetAttachObjects() const { return m_attachObjects; }

    std::vector<std::unique_ptr<CAttachObject>> m_attachObjects;
    // While set, sound-trigger groups stop their sounds and do nothing else.
    uint8_t m_stopping = 0;
    // The game object this carrier belongs to, if any; never owned.
    void* m_owner = nullptr;
};
