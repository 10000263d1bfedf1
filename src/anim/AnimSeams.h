// What the animation system registers with the engine at start-up: the sizes of its pooled control
// operations, so the world's pools hold them, the sequence table as attach type 63 and the biped
// controller's parameter schemas among the world's engine schemas.
#pragma once

#include <cstdint>
#include <vector>

// Fills the world's animation and lightmap seams, registers the attach type of sequence tables and
// adds the biped schemas to the world's engine schemas.
void RegisterAnimation();
// Bytes one object of the pool needs: the key sequence for pool 0, the auto blend for pool 1, 0
// for other pools.
uint32_t GetAnimPoolObjectSize(int32_t poolIndex);

class CBox;
class CCamera;
class CEnvironmentContext;
class CFogState;
class CGroundShadowManager;
class CImposterSet;
class CMeshInstance;
class CPhysicsWorld;
class CRenderablePatchGrid;
class CSceneDrawContext;
class CWeatherManager;
struct CWindWave;
class GenericIntersection;

// What lighting and the environment need of the physics, the weather, the ground shadows, the level
// and its terrain, which sit above this library. Every entry may be null: no physics means no shadow
// segments, no weather factory means no weather part, no level means no sky, terrain or imposters.
struct CAnimSeams
{
    struct
    {
        CPhysicsWorld* (*GetPhysicsWorld)() = nullptr;
        // Runs the query through the physics world; fills its hit record (the opacity byte is the
        // hit colour's alpha) and the hit object's owner; true on a hit.
        bool (*Intersect)(CPhysicsWorld* world, GenericIntersection& query, void** owner, int32_t ignoreTag,
                          bool bFlag1, bool bFlag2) = nullptr;
    } physics;
    struct
    {
        CWeatherManager* (*Create)(CEnvironmentContext* context) = nullptr;
        void (*Delete)(CWeatherManager* weather) = nullptr;
        // Every update of a 3-D screen and every level tick ticks its weather.
        void (*Tick)(CWeatherManager* weather, float seconds) = nullptr;
        // Applies the current state to the owner's fog; answers its far clip plane.
        float (*ApplyCurrentState)(CWeatherManager* weather) = nullptr;
        void (*RenderPrecipitation)(CWeatherManager* weather, CSceneDrawContext& context) = nullptr;
        float (*GetWindStrength)(CWeatherManager* weather) = nullptr;
        // Its two wave records (CWindWave, anim/Environment.h) as the wave warp reads them.
        const CWindWave* (*GetWaves)(CWeatherManager* weather) = nullptr;
    } weather;
    struct
    {
        void (*Delete)(CGroundShadowManager* shadows) = nullptr;
    } groundShadows;
    // The world's current level (an environment context) with its sky, terrain and imposter set, as
    // the reflection passes draw them. Without a level nothing of it is drawn.
    struct
    {
        CEnvironmentContext* (*GetCurrentLevel)() = nullptr;
        bool (*HasSkyMesh)(CEnvironmentContext* level) = nullptr;
        // The sky mesh within the viewport box (its depths place the sky behind what was drawn).
        void (*RenderSky)(CEnvironmentContext* level, CSceneDrawContext& context,
                          const CBox& viewport) = nullptr;
        void (*RenderTerrain)(CEnvironmentContext* level, CSceneDrawContext& context) = nullptr;
        CRenderablePatchGrid* (*GetTerrain)(CEnvironmentContext* level) = nullptr;
        CImposterSet* (*GetImposterSet)(CEnvironmentContext* level) = nullptr;
        void (*MarkAllImposterSectionsDirty)(CImposterSet* set) = nullptr;
        // Prepares the set for the camera (no query) at the world time in seconds.
        void (*RenderImposters)(CImposterSet* set, CSceneDrawContext& context, const CCamera& camera,
                                float worldTime) = nullptr;
        void (*DrawVisibleImposterObjects)(CImposterSet* set, CSceneDrawContext& context) = nullptr;
        // The set's own instance drawn with section flags 5: the imposters themselves.
        void (*DrawImposters)(CImposterSet* set, CSceneDrawContext& context) = nullptr;
        // What the weather changes of the level: its sky fog state (null: the level fog serves),
        // its sky mesh and its terrain meshes.
        CFogState* (*GetSkyFogState)(CEnvironmentContext* level) = nullptr;
        CMeshInstance* (*GetSkyMesh)(CEnvironmentContext* level) = nullptr;
        void (*GetTerrainMeshes)(CEnvironmentContext* level, std::vector<CMeshInstance*>& out) = nullptr;
    } level;
    // The level's terrain: its pass flag, its patch selection and its preparation for a camera.
    struct
    {
        bool (*GetPassFlag)(CRenderablePatchGrid* terrain) = nullptr;
        void (*SetPassFlag)(CRenderablePatchGrid* terrain, bool bFlag) = nullptr;
        void (*ResetSelection)(CRenderablePatchGrid* terrain) = nullptr;
        // Selects and tessellates the patches the context's current camera sees.
        void (*PrepareForRender)(CRenderablePatchGrid* terrain, CSceneDrawContext& context,
                                 float worldTime) = nullptr;
    } terrain;
};

CAnimSeams& GetAnimSeams();
