// What the meshes need of the terrain, which sits above them: the terrain fills the table when it
// registers, tests fill it with fakes. Every entry may be null.
#pragma once

#include <cstdint>

struct C3DVector;
class CPatchGroup;

struct CMeshSeams
{
    struct
    {
        // The surface point and normal of the terrain under a world point; false where there is no
        // patch.
        bool (*GetPointAndNormalAt)(const CPatchGroup& terrain, const C3DVector& point,
                                    C3DVector& groundPoint, C3DVector& groundNormal) = nullptr;
        // The surface point of square `square` at patch parameters u, v (mesh layers on terrain).
        C3DVector (*EvaluatePoint)(const CPatchGroup& terrain, uint32_t square, float u, float v) = nullptr;
        uint32_t (*GetSquareCount)(const CPatchGroup& terrain) = nullptr;
    } terrain;
};

CMeshSeams& GetMeshSeams();
