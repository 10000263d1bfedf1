// The entry point of the game: fills the seams through which the engine reaches the subsystems
// that register themselves, then runs the application's whole life.
#include "anim/AnimSeams.h"
#include "app/GameApp.h"
#include "app/InputManager.h"
#include "app/SessionManager.h"
#include "effects/EffectsSeams.h"
#include "game/KWBWorld.h"
#include "game/LogicSeams.h"
#include "image/Material.h"
#include "level/RegisterLevel.h"
#include "media/MediaSeams.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/VBGeometry.h"
#include "params/ParamSeams.h"
#include "physics/PhysicsSeams.h"
#include "platform/win32/Process.h"
#include "platform/win32/Window.h"
#include "render/RenderSeams.h"
#include "scene/Polyhedron.h"
#include "screens/ScreenSeams.h"
#include "terrain/TerrainSeams.h"
#include "ui/UISeams.h"

int main(int argc, char** argv)
{
    platform::SetCommandLine(argc, argv);

    InstallAppSeams();
    InstallInputSeams();
    RegisterSessionSeams();
    RegisterParamSeams();
    RegisterMediaSeams();
    RegisterKWBWorld();
    RegisterLogicSeams();
    RegisterGameScreens();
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

    return WinMain(nullptr, nullptr, platform::GetCommandLine().c_str(), platform::SW_SHOWNORMAL);
}
