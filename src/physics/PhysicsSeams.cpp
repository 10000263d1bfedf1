#include "physics/PhysicsSeams.h"

#include "app/WorldSeams.h"
#include "physics/BodyConstants.h"
#include "physics/PhysicsMaterial.h"
#include "terrain/TerrainSeams.h"

namespace
{

// Engine schemas registered before this library's stay registered.
void (*PreviousEngineSchemas)() = nullptr;

void RegisterEngineSchemas()
{
    if (PreviousEngineSchemas)
        PreviousEngineSchemas();
    GetRigidBodyConstantsDef();
    GetSimpleBodyConstantsDef();
}

} // namespace

void RegisterPhysics()
{
    GetTerrainSeams().physics.GetMaterialIndex = GetPhysicsMaterialIndex;
    auto& params = GetWorldSeams().params;
    if (params.RegisterEngineSchemas != RegisterEngineSchemas)
    {
        PreviousEngineSchemas = params.RegisterEngineSchemas;
        params.RegisterEngineSchemas = RegisterEngineSchemas;
    }
}
