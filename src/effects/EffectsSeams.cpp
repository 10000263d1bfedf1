/*
 * Connects the particle code to function slots in the world and level seams, so callers can use it
 * through those slots. RegisterEffects fills the slots and has to run before one of them is
 * called. A system made by the CreateSystem slot travels as a raw pointer through the other
 * particle slots until Delete frees it.
 */
#include "effects/EffectsSeams.h"

#include "app/WorldSeams.h"
#include "effects/AttachedEffects.h"
#include "effects/ContactEffects.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleMotion.h"
#include "effects/ParticleSystemInstance.h"
#include "level/LevelSeams.h"
#include "level/Weather.h"

namespace
{

// A system whose InitByName fails is freed here and the caller gets null; otherwise the caller
// owns the result and gives it back through the Delete slot.
CParticleSystemInstance* CreateSystem(const char* name, CXFormNode* parent, const CXForm& transform, float rate)
{
    auto* system = new CParticleSystemInstance();
    if (!system->InitByName(name, parent, transform, rate, true))
    {
        delete system;
        return nullptr;
    }
    return system;
}

} // namespace

void RegisterEffects()
{
    CWorldSeams& world = GetWorldSeams();
    world.params.RegisterParticleSchemas = RegisterParticleSchemas;
    world.shutdown.ReleaseParticleSystem = DestroyParticleManager;
    RegisterAttachedEffects();
    SetParticleWindSource([](CWeatherManager* weather) { return weather->GetWindVector(); });

    auto& particles = GetLevelSeams().particles;
    // The manager is looked up at each call instead of being captured here, because it may be
    // absent at either moment.
    particles.CheckReloadKey = []
    {
        if (CParticleManager* manager = GetParticleManager())
            manager->CheckReloadKey();
    };
    particles.CreateSystem = CreateSystem;
    // Ignores null, so the result of a failed CreateSystem can be passed on unchecked.
    particles.Update = [](CParticleSystemInstance* system, float seconds)
    {
        if (system)
            system->Update(seconds);
    };
    particles.Render = [](CParticleSystemInstance* system, CSceneDrawContext* context)
    {
        if (system)
            system->Render(context);
    };
    particles.SetTransform = [](CParticleSystemInstance* system, const CXForm& transform)
    {
        if (system)
            system->SetEmitterTransform(transform);
    };
    particles.Delete = [](CParticleSystemInstance* system) { delete system; };
    particles.SetStrength = [](CParticleSystemInstance* system, float strength)
    {
        if (system)
            system->SetEmissionMultiplier(strength);
    };
    // No member of a definition asks for an offset.
    particles.GetForwardOffset = [](CParticleSystemInstance*) { return 0.0f; };
    particles.SetDetailLevel = [](float level)
    {
        if (CParticleManager* manager = GetParticleManager())
            manager->SetDetailLevel(level);
    };
    RegisterContactEffects();
}
