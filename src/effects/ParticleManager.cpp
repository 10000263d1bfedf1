/*
 * Keeps one prototype object per particle module and a list of the running systems, and sets up
 * the parameter schemas that describe them. Module records refer to a module by its index in the
 * prototype table, so the order of that table is part of the stored data. Systems enter the list
 * through RegisterSystem and keep the returned node for leaving it. RegisterParticleSchemas
 * creates the manager if needed and gives each prototype its schema, which GetModuleParamDef then
 * hands out. The list does not own the systems.
 */
#include "effects/ParticleManager.h"

#include "app/GameWorld.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "effects/ParticleAppearance.h"
#include "effects/ParticleGenerator.h"
#include "effects/ParticleModule.h"
#include "effects/ParticleMotion.h"
#include "effects/ParticleRenderers.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSpawner.h"
#include "effects/ParticleSystemInstance.h"
#include "params/FunctionCurve.h"
#include "params/ParamManager.h"
#include "platform/win32/Keyboard.h"

#include <strings.h>

namespace
{

CParticleManager* g_particleManager = nullptr;

constexpr int32_t MODULE_NAME_COMPARE = 31;

// The high bit of the key state means the key is down at this moment. The low bits are masked off.
bool KeyHeld(int key)
{
    return (platform::GetAsyncKeyState(key) & 0x8000) != 0;
}

// Takes ownership of the definition: the parameter manager keeps it if it accepts it, and a
// refused one is deleted here. The caller must not use the pointer afterwards.
void RegisterOnce(CParamManager& params, CParamDef* definition)
{
    if (!params.RegisterParamDef(definition))
        delete definition;
}

} // namespace

CParticleManager::CParticleManager()
{
    const ParticleModuleClass* classes = GetParticleModuleClasses();
    // In prototype order: the position is the subtype index stored in module records.
    for (CParticleModule* module : std::initializer_list<CParticleModule*>{
             new CParticleGenerator(), new CInitialMass(), new CParticleBlendFunction(), new CParticleAlphaFunction(),
             new CParticleGrowth(), new C2DParticleRotation(), new C3DParticleRotation(),
             new CParticleSquashAndStretch(), new CPlanarAcceleration(), new CPointAcceleration(),
             new CPoleAcceleration(), new CParticleLinearDrag(), new CParticleWindDrag(), new CParticleCollision(), new CParticleSpawner()})
        m_prototypes.emplace_back(module);
    // Fills any indices between the modules above and the first renderer with table-driven ones,
    // so that the renderers land on their fixed indices. When there is no gap, the loop adds
    // nothing.
    for (int32_t i = int32_t(m_prototypes.size()); i < MODULE_INDEX_STANDARD_RENDERER; ++i)
        m_prototypes.emplace_back(new CTableParticleModule(classes[i]));
    for (CParticleModule* module : std::initializer_list<CParticleModule*>{
             new CStandardSpriteRenderer(), new CFixedDirectionRenderer(), new CDirectedSpriteRenderer(),
             new CMotionBlurRenderer()})
        m_prototypes.emplace_back(module);
}

// Defined here because destroying the prototypes needs the complete CParticleModule type, which
// the header only declares.
CParticleManager::~CParticleManager() = default;

CParticleModule* CParticleManager::GetModulePrototype(int32_t index) const
{
    // The cast turns a negative index into a huge one, so a single comparison rejects both ends:
    // -1 becomes 4294967295.
    return uint32_t(index) < m_prototypes.size() ? m_prototypes[size_t(index)].get() : nullptr;
}

int32_t CParticleManager::FindModule(const char* name) const
{
    // A null name fails the loop condition at once and gives -1.
    for (size_t i = 0; name && i < m_prototypes.size(); ++i)
    {
        if (strncasecmp(m_prototypes[i]->GetName(), name, MODULE_NAME_COMPARE) == 0)
            return int32_t(i);
    }
    return -1;
}

CParticleSystemInstance* CParticleManager::FindGlobalSystem(const char* name) const
{
    for (CParticleSystemInstance* system : m_systems)
    {
        const void* definition = system->GetDefinition();
        // A system may be registered without a definition, so that is tested before its fields are
        // read.
        if (!definition || !name || !GetParticleBool(definition, particle_system::EMITTER + particle_emitter::IS_GLOBAL))
            continue;
        const char* systemName = LoadParamField<const char*>(definition, particle_system::NAME);
        if (systemName && strcasecmp(systemName, name) == 0)
            return system;
    }
    return nullptr;
}

void CParticleManager::SetDetailLevel(float level)
{
    m_detailLevel = level;
    for (CParticleSystemInstance* system : m_systems)
        system->AllocateParticles(level);
}

void CParticleManager::ReloadAll()
{
    // What is needed to start a system again, copied before Shutdown. The name is an own string,
    // so it does not depend on the data set's memory during the reload.
    struct Reloaded
    {
        CParticleSystemInstance* system;
        std::string name;
        CXFormNode* parent;
        CXForm transform;
        float multiplier;
    };
    CSourceDataSet* dataSet = GetWorldDataSet();
    std::vector<Reloaded> systems;
    for (CParticleSystemInstance* system : m_systems)
    {
        // Systems without an asset index have no file to reload from and keep running untouched.
        if (system->GetAssetIndex() < 0)
            continue;
        const char* name = dataSet ? dataSet->GetAssetFileRef(system->GetAssetIndex()) : nullptr;
        systems.push_back({system, name ? name : "", system->GetParentNode(), system->GetEmitterTransform(),
                           system->GetEmissionMultiplier()});
    }
    // All the systems are shut down before the assets are reloaded, so none of them runs on a
    // definition while it is being replaced. Walking the copied entries also keeps the loop
    // independent of changes to m_systems.
    for (const Reloaded& entry : systems)
        entry.system->Shutdown();
    if (dataSet)
        dataSet->ReloadParameterAssets(GetParticleSystemDef());
    for (const Reloaded& entry : systems)
        entry.system->InitByName(entry.name.c_str(), entry.parent, entry.transform, entry.multiplier, true);
}

void CParticleManager::CheckReloadKey()
{
    // The debug switch is tested first, so no key is polled while it is off.
    if (EngineDebug && KeyHeld(platform::VK_CONTROL) && KeyHeld(platform::VK_SHIFT) && KeyHeld('R'))
        ReloadAll();
}

std::list<CParticleSystemInstance*>::iterator CParticleManager::RegisterSystem(CParticleSystemInstance* system)
{
    // List iterators stay valid while other nodes come and go, so a system can hold this one until
    // it unregisters. It must be erased only once.
    return m_systems.insert(m_systems.end(), system);
}

void CParticleManager::UnregisterSystem(std::list<CParticleSystemInstance*>::iterator node)
{
    m_systems.erase(node);
}

CParamDef* CParticleManager::GetModuleParamDef(int32_t index) const
{
    CParticleModule* prototype = GetModulePrototype(index);
    return prototype ? prototype->GetSchema() : nullptr;
}

const char* CParticleManager::GetModuleName(int32_t index) const
{
    CParticleModule* prototype = GetModulePrototype(index);
    return prototype ? prototype->GetName() : nullptr;
}

uint32_t CParticleManager::GetModuleFlags(int32_t index) const
{
    CParticleModule* prototype = GetModulePrototype(index);
    return prototype ? prototype->GetFlags() : 0;
}

CParticleManager* GetParticleManager()
{
    if (!g_particleManager)
    {
        // A failed allocation gives null instead of throwing, so callers must test the result. The
        // next call tries again.
        g_particleManager = new (std::nothrow) CParticleManager();
        if (g_particleManager)
            CParticleModParamDef::SetRegistry(g_particleManager);
    }
    return g_particleManager;
}

void DestroyParticleManager()
{
    if (!g_particleManager)
        return;
    // The registry pointer is cleared before the manager goes, so the module schema is not left
    // pointing at a deleted object.
    CParticleModParamDef::SetRegistry(nullptr);
    // Systems still registered keep running unregistered.
    for (CParticleSystemInstance* system : g_particleManager->GetRegisteredSystems())
        system->ForgetRegistration();
    delete g_particleManager;
    g_particleManager = nullptr;
}

void RegisterParticleSchemas()
{
    CParticleManager* manager = GetParticleManager();
    CParamManager* params = GetParamManager();
    if (!manager || !params)
        return;
    // "Boundary" has to come before the module loop, because the generator's GetParamDef returns
    // null without it.
    RegisterOnce(*params, CreateBoundaryEnum());
    RegisterOnce(*params, CreateMaterialEnum());
    // The record looks its member types up, so it is built once they are registered.
    RegisterOnce(*params, new CParticleSystemParamDef());
    for (int32_t i = 0; i < manager->GetModuleCount(); ++i)
    {
        CParticleModule* prototype = manager->GetModulePrototype(i);
        // Stored on the prototype so that later lookups by index need no search by name. It may be
        // null if the module could not supply one.
        prototype->SetSchema(prototype->GetParamDef());
    }
    // The parameter manager's creation may have registered the curve types already.
    if (!params->FindParamDef("PreDefinedCurveTypes") && !params->FindParamDef("CurveFunction") &&
        !params->FindParamDef("FunctionBranch"))
        RegisterFunctionCurveDefs(*params);
}
