// What the meshes need of the terrain, which sits above them: the terrain fills the table when it
// registers, tests fill it with fakes. Every entry may be null.
#pragma once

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
    } terrain;
};

CMeshSeams& GetMeshSeams();
