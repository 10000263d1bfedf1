// The modules that feed one particle system from another: "ParticleSpawner" emits particles into a
// target system from every live particle of its own, and "ParticleCollision" keeps a spawn target
// running beside its system (its collision members are kept but apply no response). A target the
// module created is owned by the module's per-system copy: updated, drawn and deleted through it;
// a target that is the system itself or a global system is only referenced.
#pragma once

#include "effects/ParticleModule.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"

#include <cstdint>
#include <vector>

// "ParticleSpawner" member offsets.
namespace particle_spawner
{
constexpr uint32_t SPAWN_SYSTEM_NAME = 0;
constexpr uint32_t SPAWN_RATE = 8;
constexpr uint32_t SPAWN_ON_DEATH = 12;
constexpr uint32_t MAX_SPAWN_COUNT = 16;
constexpr uint32_t NUM_SPAWNED_AT_ONCE = 20;
constexpr uint32_t INHERIT_SPAWN_COUNTER = 24;
constexpr uint32_t TIMING_FUNCTION_RELATIVE_TO_LIFE = 28;
constexpr uint32_t RELATIVE_TO_VELOCITY = 32;
constexpr uint32_t SPAWN_RELATIVE_TO_3D_ORIENTATION = 36;
constexpr uint32_t SPAWN_RATE_MODIFIER = 40;
} // namespace particle_spawner

// "ParticleCollision" member offsets.
namespace particle_collision
{
constexpr uint32_t COLLISION_RADIUS_OVER_SIZE = 0;
constexpr uint32_t COLLIDE_WITH_ALL_TERRAIN = 4;
constexpr uint32_t COLLIDE_WITH_DYNAMICS = 8;
constexpr uint32_t COLLIDE_ONLY_NEARBY_VISIBLE = 12;
constexpr uint32_t BOUNCE_FACTOR = 16;
constexpr uint32_t FRICTION_FACTOR = 20;
constexpr uint32_t LIFE_COST_PER_COLLISION = 24;
constexpr uint32_t SPAWN_COUNT = 28;
constexpr uint32_t SPAWN_INTO_GLOBAL_SYSTEM = 32;
constexpr uint32_t SPAWN_SYSTEM_NAME = 36;
} // namespace particle_collision

// Targets that the modules of one root system (one not itself a target) and of all the systems
// created under it may create; chains of spawners fan out without it.
constexpr uint32_t PARTICLE_MAX_TARGETS_PER_ROOT = 256;

// Called as a system starts binding its modules: a root system opens a fresh budget of targets,
// a target being built keeps its root's. The budget's end is logged once per root definition.
void BeginParticleModuleBinding(const CParticleSystemInstance* system);

class CParticleSpawnerParamDef : public CParticleRecordDef
{
public:
    CParticleSpawnerParamDef();
};

class CParticleCollisionParamDef : public CParticleRecordDef
{
public:
    CParticleCollisionParamDef();
};

class CParticleSpawner : public CParticleModule
{
public:
    ~CParticleSpawner() override;
    const char* GetName() const override { return "ParticleSpawner"; }
    uint32_t GetFlags() const override
    {
        return PARTICLE_MODULE_INIT | PARTICLE_MODULE_UPDATE | PARTICLE_MODULE_RENDER | PARTICLE_MODULE_COPY;
    }
    CParticleModule* CreateInstance() const override { return new CParticleSpawner(); }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_BASE; }
    // The target: this system itself, a new owned system from the named asset, or none.
    void Bind(void* record, CParticleSystemInstance* system) override;
    // The particle's spawn counter starts at 0.
    void InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t index,
                      const CXForm& emitter, const C3DVector& velocity, ParticleTagLink* tags) override;
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    void Render(CParticleSystemInstance* system, void* record, CSceneDrawContext* context) override;
    CParamDef* GetParamDef() override;

    CParticleSystemInstance* GetTarget() const { return m_target; }
    bool OwnsTarget() const { return m_owned; }
    // The counter of a particle record index; 0 past the vector.
    float GetSpawnCounter(int32_t index) const;
    // The emitter transform and initial velocity of particles spawned from this particle record:
    // the emitter at the particle's position, turned to its 3D orientation and/or along its velocity.
    static void ComputeSpawnFrame(const uint8_t* particle, int32_t stride, const CXForm& emitter,
                                  bool bOrient3D, bool bAlongVelocity, CXForm& transform,
                                  C3DVector& velocity);

private:
    void SetCounter(int32_t index, float value);

    bool m_owned = false;
    CParticleSystemInstance* m_target = nullptr;
    std::vector<float> m_spawnCounters; // by particle record index
};

class CParticleCollision : public CParticleModule
{
public:
    ~CParticleCollision() override;
    const char* GetName() const override { return "ParticleCollision"; }
    uint32_t GetFlags() const override
    {
        return PARTICLE_MODULE_UPDATE | PARTICLE_MODULE_RENDER | PARTICLE_MODULE_COPY;
    }
    CParticleModule* CreateInstance() const override { return new CParticleCollision(); }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_VELOCITY; }
    void Bind(void* record, CParticleSystemInstance* system) override;
    // Runs an owned target and moves it to this system's emitter; no collision response.
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    void Render(CParticleSystemInstance* system, void* record, CSceneDrawContext* context) override;
    CParamDef* GetParamDef() override;

    CParticleSystemInstance* GetTarget() const { return m_target; }
    bool OwnsTarget() const { return m_owned; }

private:
    bool m_owned = false;
    CParticleSystemInstance* m_target = nullptr;
};
