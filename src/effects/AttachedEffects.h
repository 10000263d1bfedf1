// The effect records of mesh nodes and the objects they place on carriers: a line of text in the
// message layer, a sprite fading between two colours and a particle system emitting from the node,
// each switched by the trigger block that begins its record.
#pragma once

#include "core/Color.h"
#include "mesh/AttachObjects.h"

#include <cstdint>
#include <memory>
#include <string>

class CParticleSystemInstance;

// Sprite orientations.
constexpr int32_t SPRITE_ORIENT_CAMERA = 0;
constexpr int32_t SPRITE_ORIENT_BEAM = 1;
constexpr int32_t SPRITE_ORIENT_FIXED = 2;
// The particle system name field, with its NUL.
constexpr uint32_t PARTICLE_EMITTER_NAME_BYTES = 64;

// "text": a line shown in the message layer when triggered, a limited number of times.
class CTriggeredTextConstants : public CAttachObjectSourceData
{
public:
    bool Serialize(CIOStream& stream, bool bWrite) override;
    const char* GetTypeName() const override { return "text"; }
    bool ParseText(const char* text, const AttachPointSource* buildNode, const CXForm& attachTransform) override;
    std::unique_ptr<CAttachObject> CreateInstance(CAttachObjectCarrier* carrier, CMeshInstance* instance,
                                                  int32_t attachIndex) override;

    CAttachTrigger m_trigger;
    // Message line: 0 bottom, 1 centre, 2 top.
    int32_t m_region = 0;
    float m_waitTime = 10.0f;
    int32_t m_maxCount = 1;
    std::string m_text;
};

// "sprite": a quad on the node between the off and the on colour.
class CSpriteEmitterInfo : public CAttachObjectSourceData
{
public:
    bool Serialize(CIOStream& stream, bool bWrite) override;
    const char* GetTypeName() const override { return "sprite"; }
    // Sizes from the node geometry's box in the attach frame, material of face 0 in channel 0.
    bool ParseText(const char* text, const AttachPointSource* buildNode, const CXForm& attachTransform) override;
    std::unique_ptr<CAttachObject> CreateInstance(CAttachObjectCarrier* carrier, CMeshInstance* instance,
                                                  int32_t attachIndex) override;

    CAttachTrigger m_trigger;
    uint32_t m_materialIndex = 0;
    // Half width, half height.
    float m_halfSize[2] = {0.0f, 0.0f};
    float m_depth = 0.0f;
    CColor m_colorOff = CColor(0xFFFFFFFFu);
    CColor m_colorOn = CColor(0xFFFFFFFFu);
    int32_t m_orientType = SPRITE_ORIENT_CAMERA;
};

// "particlesystem": a particle system emitting from the node.
class CParticleEmitterInfo : public CAttachObjectSourceData
{
public:
    CParticleEmitterInfo();
    bool Serialize(CIOStream& stream, bool bWrite) override;
    const char* GetTypeName() const override { return "particlesystem"; }
    bool ParseText(const char* text, const AttachPointSource* buildNode, const CXForm& attachTransform) override;
    std::unique_ptr<CAttachObject> CreateInstance(CAttachObjectCarrier* carrier, CMeshInstance* instance,
                                                  int32_t attachIndex) override;
    // Cut to 63 characters.
    void SetSystemName(const char* name);
    const char* GetSystemName() const { return m_systemName; }

    CAttachTrigger m_trigger;
    // The node's bounding size, the half size of the object's bounds.
    float m_size = 0.0f;
    // Always NUL-terminated, also after reading raw bytes.
    char m_systemName[PARTICLE_EMITTER_NAME_BYTES];
};

// What every effect object keeps of where it was created.
class CAttachEffectObject : public CAttachObject
{
public:
    void Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t attachIndex,
              CAttachObjectSourceData* data) override;

    CAttachObjectSourceData* m_data = nullptr;
    CAttachObjectCarrier* m_carrier = nullptr;
    CMeshInstance* m_instance = nullptr;
    int32_t m_attachIndex = -1;

protected:
    // The attach point's world position; the origin without an instance.
    C3DVector GetWorldPosition() const;
    void AddLocalTrigger(const CAttachTrigger& trigger, std::set<int32_t>& ids) const;
};

class CTriggeredText : public CAttachEffectObject
{
public:
    void Update(float seconds) override;
    void CollectTriggerIds(std::set<int32_t>& ids) override;
    CTriggeredTextConstants* GetRecord() const { return static_cast<CTriggeredTextConstants*>(m_data); }

    int32_t m_shownCount = 0;
    float m_waitTimer = 0.0f;
};

class CAttachSprite : public CAttachEffectObject
{
public:
    void Render(CSceneDrawContext& context) override;
    CBox GetBounds() override;
    void CollectTriggerIds(std::set<int32_t>& ids) override;
    CSpriteEmitterInfo* GetRecord() const { return static_cast<CSpriteEmitterInfo*>(m_data); }
};

class CAttachParticleSystem : public CAttachEffectObject
{
public:
    ~CAttachParticleSystem() override;
    // Loads the named system when needed, or logs that it is missing; creates nothing yet.
    void Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t attachIndex,
              CAttachObjectSourceData* data) override;
    void Update(float seconds) override;
    void Render(CSceneDrawContext& context) override;
    CBox GetBounds() override;
    void CollectTriggerIds(std::set<int32_t>& ids) override;
    const char* GetParticleSystemName() const override;
    CParticleEmitterInfo* GetRecord() const { return static_cast<CParticleEmitterInfo*>(m_data); }

    // Created on the first positive intensity, owned.
    CParticleSystemInstance* m_system = nullptr;
    float m_previousIntensity = 0.0f;
};

// Factories for RegisterAttachSourceDataType.
CAttachObjectSourceData* CreateTriggeredTextConstants();
CAttachObjectSourceData* CreateSpriteEmitterInfo();
CAttachObjectSourceData* CreateParticleEmitterInfo();
// Registers the three record types.
void RegisterAttachedEffects();
