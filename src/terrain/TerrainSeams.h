// What the subsystems above the terrain hand it, and the terrain's filling of the mesh seams.
#pragma once

struct CTerrainSeams
{
};

CTerrainSeams& GetTerrainSeams();

// Fills the meshes' terrain seam with the patch group's surface queries and the world's release
// of the blend tile table.
void RegisterTerrain();
