// What the subsystems above the terrain hand it, and the terrain's filling of the mesh seams.
#pragma once

#include <cstdint>

class RayInfo;

struct CTerrainSeams
{
    struct
    {
        // The index of the physics material of that name (filled by RegisterPhysics); while it is
        // empty, as without the physics, every ground type gets 0.
        uint32_t (*GetMaterialIndex)(const char* name) = nullptr;
    } physics;
    // The current level's terrain collision object (filled by the physics).
    struct
    {
        // Casts the ray against it alone, nearest hit: -1 when the level has none, else 1 on a hit
        // (the ray's hit record filled) and 0 on a miss.
        int32_t (*IntersectCollision)(RayInfo& ray) = nullptr;
    } level;
};

CTerrainSeams& GetTerrainSeams();

// Fills the meshes' terrain seam with the patch group's surface queries, the world's release of the
// blend tile table, the lighting's terrain seam (fixed-view mode, selection reset, preparation for
// the context's camera) and the level's terrain seam.
void RegisterTerrain();

// Fills the level seams' terrain loading entries (patch grid creation, cache stream, builds,
// lighting); RegisterTerrain calls it.
void RegisterLevelTerrain();
