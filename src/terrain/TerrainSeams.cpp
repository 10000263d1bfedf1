#include "terrain/TerrainSeams.h"

#include "app/WorldSeams.h"
#include "mesh/MeshSeams.h"
#include "terrain/BlendTiles.h"
#include "terrain/PatchGroup.h"

namespace
{

bool GetPointAndNormalAt(const CPatchGroup& terrain, const C3DVector& point, C3DVector& groundPoint,
                         C3DVector& groundNormal)
{
    return terrain.GetPointAndNormalAt(point, groundPoint, groundNormal);
}

C3DVector EvaluatePoint(const CPatchGroup& terrain, uint32_t square, float u, float v)
{
    const CPatchSquare* patch = terrain.GetSquareByIndex(square);
    return patch ? patch->EvaluatePoint(u, v) : C3DVector();
}

uint32_t GetSquareCount(const CPatchGroup& terrain)
{
    return terrain.GetSquareCount();
}

} // namespace

CTerrainSeams& GetTerrainSeams()
{
    static CTerrainSeams seams;
    return seams;
}

void RegisterTerrain()
{
    CMeshSeams& seams = GetMeshSeams();
    seams.terrain.GetPointAndNormalAt = GetPointAndNormalAt;
    seams.terrain.EvaluatePoint = EvaluatePoint;
    seams.terrain.GetSquareCount = GetSquareCount;
    // The world frees the blend tile table when it is destroyed; the next ground type rebuilds it.
    GetWorldSeams().shutdown.ReleaseTerrainBlendAtlas = FreeBlendTileTable;
}
