// What the animation system registers with the engine at start-up: the sizes of its pooled control
// operations, so the world's pools hold them, the sequence table as attach type 63 and the biped
// controller's parameter schemas among the world's engine schemas.
#pragma once

#include <cstdint>

// Fills the world's animation and lightmap seams, registers the attach type of sequence tables and
// adds the biped schemas to the world's engine schemas.
void RegisterAnimation();
// Bytes one object of the pool needs: the key sequence for pool 0, the auto blend for pool 1, 0
// for other pools.
uint32_t GetAnimPoolObjectSize(int32_t poolIndex);

class CEnvironmentContext;
class CGroundShadowManager;
class CPhysicsWorld;
class CWeatherManager;
class GenericIntersection;

// What lighting and the environment need of the physics, the weather and the ground shadows, which
// sit above this library. Every entry may be null: no physics means no shadow segments, no weather
// factory means no weather part.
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
    } weather;
    struct
    {
        void (*Delete)(CGroundShadowManager* shadows) = nullptr;
    } groundShadows;
};

CAnimSeams& GetAnimSeams();
