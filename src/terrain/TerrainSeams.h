// What the subsystems above the terrain hand it, and the terrain's filling of the mesh seams.
#pragma once

#include <cstdint>

struct CTerrainSeams
{
    struct
    {
        // The index of the physics material of that name (filled by RegisterPhysics); while it is
        // empty, as without the physics, every ground type gets 0.
        uint32_t (*GetMaterialIndex)(const char* name) = nullptr;
    } physics;
};

CTerrainSeams& GetTerrainSeams();

// Fills the meshes' terrain seam with the patch group's surface queries, the world's release of the
// blend tile table, the lighting's terrain seam (fixed-view mode, selection reset, preparation for
// the context's camera) and the level's terrain seam.
void RegisterTerrain();

// Fills the level seams' terrain loading entries (patch grid creation, cache stream, builds,
// lighting); RegisterTerrain calls it.
void RegisterLevelTerrain();
