// The process-wide particle manager: one prototype of every module class (the table through which
// a module record's subtype index becomes code), the running systems that registered themselves,
// the detail level, and the debug reload of every system from disk. Exists from the particle
// schemas' registration until the world shuts down.
#pragma once

#include "params/PolyParamDef.h"

#include <list>
#include <memory>
#include <vector>

class CParticleModule;
class CParticleSystemInstance;

class CParticleManager : public CParticleModuleRegistry
{
public:
    CParticleManager();
    ~CParticleManager() override;

    // Null when the index is out of range.
    CParticleModule* GetModulePrototype(int32_t index) const;
    // First module whose name matches in at most 31 characters, case ignored; -1 for none.
    int32_t FindModule(const char* name) const;
    // The first registered global system of that name (case ignored), or null.
    CParticleSystemInstance* FindGlobalSystem(const char* name) const;
    // Stores the level and reallocates every registered system's store with it.
    void SetDetailLevel(float level);
    float GetDetailLevel() const { return m_detailLevel; }
    // Shuts every registered system with an asset down, reloads the particle assets from their files
    // and initialises the systems again by name.
    void ReloadAll();
    // ReloadAll while the engine's debug switch is on and Ctrl, Shift and R are held.
    void CheckReloadKey();

    // The list node is kept by the system, so leaving the list takes no search.
    std::list<CParticleSystemInstance*>::iterator RegisterSystem(CParticleSystemInstance* system);
    void UnregisterSystem(std::list<CParticleSystemInstance*>::iterator node);
    const std::list<CParticleSystemInstance*>& GetRegisteredSystems() const { return m_systems; }

    // The registry "ParticleMod" enumerates.
    int32_t GetModuleCount() const override { return int32_t(m_prototypes.size()); }
    CParamDef* GetModuleParamDef(int32_t index) const override;
    const char* GetModuleName(int32_t index) const override;
    uint32_t GetModuleFlags(int32_t index) const override;

private:
    std::vector<std::unique_ptr<CParticleModule>> m_prototypes;
    std::list<CParticleSystemInstance*> m_systems;
    float m_detailLevel = 1.0f;
};

// The manager, created on first use.
CParticleManager* GetParticleManager();
// Deletes the manager (its prototypes and list nodes; the running systems are not touched).
void DestroyParticleManager();
// Registers "Boundary", "Material", "ParticleSystem", every module schema and, when they are not
// registered yet, the function-curve types; creates the manager when needed.
void RegisterParticleSchemas();
