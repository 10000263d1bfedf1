// One running particle system: binds a "ParticleSystem" definition to an emitter, owns the particle
// store and the module objects, and is updated once per tick and drawn once per frame by its
// owner. Particles live in one byte store of fixed-stride records chained by index into an active
// and a free list, so emission and death move no records; the store only grows toward its maximum.
#pragma once

#include "core/Box.h"
#include "core/Color.h"
#include "core/XForm.h"
#include "effects/ParticleModule.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

class CMaterial;
class CMeshInstance;
class CParticleModule;
class CSceneDrawContext;
class CXFormNode;

// The particle record: one layout shared by every module; a module uses a prefix of it.
constexpr uint32_t PARTICLE_NEXT = 0;
constexpr uint32_t PARTICLE_LIFE = 4;
constexpr uint32_t PARTICLE_LIFE_RATE = 8;
constexpr uint32_t PARTICLE_POSITION = 12;
constexpr uint32_t PARTICLE_SIZE = 24;
constexpr uint32_t PARTICLE_COLOR = 28;
constexpr uint32_t PARTICLE_VELOCITY = 32;
constexpr uint32_t PARTICLE_INVERSE_MASS = 44;
constexpr uint32_t PARTICLE_STRETCH = 48;
constexpr uint32_t PARTICLE_ANGLE = 52;
constexpr uint32_t PARTICLE_SPIN = 56;
constexpr uint32_t PARTICLE_ORIENTATION = 60;
constexpr uint32_t PARTICLE_AXIS = 96;
// Strides from which the fields are present.
constexpr int32_t PARTICLE_STRIDE_BASE = 32;
constexpr int32_t PARTICLE_STRIDE_VELOCITY = 44;
constexpr int32_t PARTICLE_STRIDE_MASS = 48;
constexpr int32_t PARTICLE_STRIDE_STRETCH = 52;
constexpr int32_t PARTICLE_STRIDE_ROTATION = 60;
constexpr int32_t PARTICLE_STRIDE_3D = 108;

// Links a particle into a list owned by the object that emitted it; the renderers draw such a
// particle only in frames whose number equals its stamp. A list head is a link whose next is the
// first particle's link.
struct ParticleTagLink
{
    ParticleTagLink* m_next = nullptr;
    ParticleTagLink* m_prev = nullptr;
    int32_t m_frame = -1;

    void Unlink();
    void InsertAfter(ParticleTagLink* head);
};

class CParticleSystemInstance
{
public:
    CParticleSystemInstance();
    ~CParticleSystemInstance();
    CParticleSystemInstance(const CParticleSystemInstance&) = delete;
    CParticleSystemInstance& operator=(const CParticleSystemInstance&) = delete;

    // Binds the definition (a "ParticleSystem" block) to the emitter; bRegister joins the manager's list.
    void Init(void* definition, CXFormNode* parent, const CXForm& transform, float rate, bool bRegister);
    void InitFromAsset(int32_t assetIndex, CXFormNode* parent, const CXForm& transform, float rate, bool bRegister);
    // False (logged) when the name does not resolve; false too when the definition has no state size.
    bool InitByName(const char* name, CXFormNode* parent, const CXForm& transform, float rate, bool bRegister);
    // One simulation step of dt seconds.
    void Update(float seconds);
    void Render(CSceneDrawContext* context);
    // One particle; its record index, or -1 when none was created.
    int32_t EmitParticle(const CXForm& transform, const C3DVector& velocity, float emitScalar, ParticleTagLink* tags,
                         CColor color);
    // The world box of the particle positions (the emitter position without particles).
    const CBox& GetBounds();
    CXForm GetEmitterWorldXForm() const;
    // Empties the store and recomputes the maximum count and emission rate for the detail level.
    void AllocateParticles(float detailLevel);
    void ClearParticles();
    // Frees store, modules and lists, leaves the manager's list and forgets the definition.
    void Shutdown();
    // The manager is going away: the system is no longer in its list.
    void ForgetRegistration() { m_registered = false; }

    void* GetDefinition() const { return m_definition; }
    int32_t GetAssetIndex() const { return m_assetIndex; }
    int32_t GetStride() const { return m_stride; }
    int32_t GetActiveCount() const { return m_activeCount; }
    int32_t GetMaxCount() const { return m_maxCount; }
    float GetEmissionRate() const { return m_emissionRate; }
    float GetAge() const { return m_age; }
    // Age 0 starts the timing functions over.
    void SetAge(float age) { m_age = age; }
    float GetEmissionMultiplier() const { return m_emissionMultiplier; }
    void SetEmissionMultiplier(float value) { m_emissionMultiplier = value; }
    float GetEmitScalar() const { return m_emitScalar; }
    void SetEmitScalar(float value) { m_emitScalar = value; }
    CColor GetEmitterColor() const { return m_emitterColor; }
    void SetEmitterColor(CColor color) { m_emitterColor = color; }
    ParticleTagLink* GetTagList() const { return m_tagList; }
    void SetTagList(ParticleTagLink* list) { m_tagList = list; }
    const CXForm& GetEmitterTransform() const { return m_emitterTransform; }
    void SetEmitterTransform(const CXForm& transform) { m_emitterTransform = transform; }
    const C3DVector& GetEmitterVelocity() const { return m_emitterVelocity; }
    const C3DVector& GetEmitterPosition() const { return m_emitterPosition; }
    CXFormNode* GetParentNode() const { return m_parentNode; }
    bool IsRegistered() const { return m_registered; }
    const std::vector<CMaterial*>& GetTextureFrames() const { return m_textureFrames; }
    const std::vector<CParticleModule*>& GetModules() const { return m_modules; }
    const std::vector<int32_t>& GetInitList() const { return m_initList; }
    const std::vector<int32_t>& GetUpdateList() const { return m_updateList; }
    const std::vector<int32_t>& GetRenderList() const { return m_renderList; }
    const std::vector<int32_t>& GetGeneratorList() const { return m_generatorList; }
    // The record of the module at a position of the module vector (the lists hold positions), or null.
    void* GetModuleRecord(int32_t element) const;

    // Records by index; the first of the active list, then each record's next.
    uint8_t* GetParticle(int32_t index) { return m_store.data() + size_t(index) * size_t(m_stride); }
    int32_t GetActiveHead() const { return m_activeHead; }
    int32_t GetFreeHead() const { return m_freeHead; }
    static int32_t GetNext(const uint8_t* particle)
    {
        int32_t next;
        std::memcpy(&next, particle + PARTICLE_NEXT, sizeof next);
        return next;
    }
    const std::vector<ParticleTagLink>& GetTagLinks() const { return m_tagLinks; }

private:
    void ComputeEmitterPosition();
    void BuildModules();
    void BuildTextureFrames();
    void RemoveFromList(int32_t previous, int32_t index);
    void AgeParticles(float seconds);
    size_t AgeParticlesAndRunModules(float seconds);
    void BeginRunModules(size_t first, float seconds);
    void RunModulesOver(uint8_t* first, int32_t firstIndex, int32_t count);
    void UpdateModules(float seconds, size_t done);

    void* m_definition = nullptr;
    int32_t m_assetIndex = -1;
    std::vector<CMaterial*> m_textureFrames;
    bool m_registered = false;
    std::list<CParticleSystemInstance*>::iterator m_registeredNode;
    CXForm m_emitterTransform;
    C3DVector m_emitterVelocity;
    C3DVector m_emitterPosition;
    CMeshInstance* m_parentMesh = nullptr;
    CXFormNode* m_parentNode = nullptr;
    float m_emissionMultiplier = 1.0f;
    float m_emitScalar = 1.0f;
    CColor m_emitterColor = CColor(0xFFFFFFFFu);
    ParticleTagLink* m_tagList = nullptr;
    CBox m_bounds;
    std::vector<uint8_t> m_store;
    std::vector<ParticleTagLink> m_tagLinks;
    bool m_boundsDirty = true;
    int32_t m_freeHead = -1;
    int32_t m_activeHead = -1;
    int32_t m_activeCount = 0;
    int32_t m_maxCount = 0;
    float m_emissionRate = 0.0f;
    float m_age = 0.0f;
    int32_t m_stride = 0; // the definition's state size, read at Init
    std::vector<CParticleModule*> m_modules;
    std::vector<bool> m_ownedModules;
    std::vector<int32_t> m_elementOfModule; // module-list element of each module
    std::vector<int32_t> m_initList;
    std::vector<int32_t> m_updateList;
    std::vector<int32_t> m_renderList;
    std::vector<int32_t> m_generatorList;
    struct RunModule
    {
        CParticleModule* m_module;
        void* m_record;
        ParticleRunState m_state;
    };
    std::vector<RunModule> m_runModules; // kept to reuse its storage from tick to tick
};

// Calls f(first, firstIndex, count) for the live particles in list order, in stretches of at most
// maxCount records lying one below the other in the store: first, first - stride, ..., with indices
// firstIndex, firstIndex - 1, ...; f may change the records but not the lists.
template <typename F> void ForEachParticleRun(CParticleSystemInstance& system, int32_t maxCount, F&& f)
{
    const ptrdiff_t stride = system.GetStride();
    for (int32_t index = system.GetActiveHead(); index >= 0;)
    {
        uint8_t* first = system.GetParticle(index);
        const uint8_t* last = first;
        int32_t count = 1;
        int32_t next = CParticleSystemInstance::GetNext(last);
        while (count < maxCount && next >= 0 && next == index - count)
        {
            last -= stride;
            ++count;
            next = CParticleSystemInstance::GetNext(last);
        }
        f(first, index, count);
        index = next;
    }
}

// A module's whole update as the shared walk would run it, once BeginRunUpdate readied state.
inline void RunOverParticles(CParticleModule& module, CParticleSystemInstance& system, void* record,
                             const ParticleRunState& state)
{
    ForEachParticleRun(system, INT32_MAX, [&](uint8_t* first, int32_t firstIndex, int32_t count)
                       { module.UpdateRun(&system, record, state, first, firstIndex, count); });
}

// Calls f(particle, index) for every live particle, newest first; f may change the record but not
// the lists.
template <typename F> void ForEachParticle(CParticleSystemInstance& system, F&& f)
{
    int32_t index = system.GetActiveHead();
    if (index < 0)
        return;
    const ptrdiff_t stride = system.GetStride();
    uint8_t* particle = system.GetParticle(index);
    for (;;)
    {
        const int32_t next = CParticleSystemInstance::GetNext(particle);
        f(particle, index);
        if (next < 0)
            return;
        // Particles emitted one after another sit in falling store order. Stepping down a record
        // when the link says so lets the processor run ahead on the predicted branch instead of
        // waiting for each link to load before it can address the next record.
        particle = next == index - 1 ? particle - stride : system.GetParticle(next);
        index = next;
    }
}
