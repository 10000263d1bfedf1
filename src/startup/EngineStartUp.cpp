// The engine's part of the start-up list; a file of its own, so that level_run links no game code.
#include "startup/StartUp.h"

#include "anim/AnimSeams.h"
#include "app/GameApp.h"
#include "app/InputManager.h"
#include "app/SessionManager.h"
#include "effects/EffectsSeams.h"
#include "image/Material.h"
#include "level/RegisterLevel.h"
#include "media/MediaSeams.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/VBGeometry.h"
#include "params/ParamSeams.h"
#include "physics/PhysicsSeams.h"
#include "render/RenderSeams.h"
#include "scene/Polyhedron.h"
#include "terrain/TerrainSeams.h"
#include "ui/UISeams.h"

// Each call names its subsystem explicitly, which also obliges the linker to bring that
// subsystem's code into the program. Dropping a line can therefore still compile and yet leave the
// seams of that subsystem unfilled, so a new engine subsystem with seams of its own needs its line
// here.
void RegisterEngine()
{
    InstallAppSeams();
    InstallInputSeams();
    RegisterSessionSeams();
    RegisterParamSeams();
    RegisterMediaSeams();
    RegisterSceneFrustumHooks();
    RegisterRenderer();
    RegisterMeshGeometry();
    RegisterVBGeometry();
    RegisterImageAssetTypes();
    RegisterAnimation();
    RegisterPhysics();
    RegisterShadedMeshAssetType();
    RegisterUserInterface();
    RegisterTerrain();
    RegisterEffects();
    RegisterLevel();
}
