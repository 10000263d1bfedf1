/*
 * Fills the shared seam table and the registries of the level subsystem at start-up, so that the
 * world reaches level functions such as ForgetSleepableObject through function pointers, not
 * direct calls.
 */
#include "level/RegisterLevel.h"

#include "app/WorldSeams.h"
#include "level/AdWrapper.h"
#include "level/AIManager.h"
#include "level/GameLevel.h"
#include "level/ParamEditorScene.h"
#include "level/SleepableObjects.h"
#include "level/Weather.h"
#include "mesh/AttachObjects.h"
#include "mesh/AttachPoint.h"

void RegisterLevel()
{
    RegisterAttachPointType(ATTACH_EFFECT, CreateEffectAttachPoint);
    InstallGameLevelSeams();
    InstallLevelLoadSeams();
    GetWorldSeams().level.ForgetSleepable = ForgetSleepableObject;
    RegisterAIManager();
    RegisterWeather();
    RegisterMassiveAds();
    InstallParamEditorScene();
}
