// For GL tests that look straight down at a floor and lay mesh layers on it: the downward camera
// (screen up is +x, screen left is +y), the floor point under a pixel of such a view, and a physics
// stand-in for the mesh seams that reports one body, the floor, with every face a contact.
#pragma once

#include "core/Camera.h"
#include "mesh/MeshSeams.h"

#include <cstdint>
#include <vector>

namespace test
{

// A camera at the eye looking down -z; its projector matrix is ready for projected layers.
inline CCamera LookingDown(const C3DVector& eye, float fieldOfView)
{
    CCamera camera;
    CXForm xform;
    xform.m_orientation.m_rows[0] = C3DVector(0, 0, -1);
    xform.m_orientation.m_rows[1] = C3DVector(0, 1, 0);
    xform.m_orientation.m_rows[2] = C3DVector(1, 0, 0);
    xform.m_position = eye;
    camera.SetXForm(xform);
    camera.SetNear(1.0f);
    camera.SetFar(100.0f);
    camera.SetFieldOfView(fieldOfView);
    camera.SetAspect(1.0f);
    camera.UpdateProjectorMatrix();
    return camera;
}

// The floor point under the centre of pixel (px, py) of a size x size frame seen with a 90 degree
// view from viewHeight above the origin (viewHeight units to each side).
inline void WorldOfPixel(uint32_t px, uint32_t py, uint32_t size, float viewHeight, float& wx, float& wy)
{
    const float pixel = 2.0f * viewHeight / float(size);
    wy = -((float(px) + 0.5f) * pixel - viewHeight);
    wx = -((float(py) + 0.5f) * pixel - viewHeight);
}

// The seams are plain function pointers, so the floor they report is held here.
class FloorContactSeams
{
public:
    // Saves the mesh seams and fills their physics: every query meets the floor's one body.
    void Install()
    {
        m_saved = GetMeshSeams();
        CMeshSeams& seams = GetMeshSeams();
        seams.physics.GetCollidingBodies = [](const CBox&, int32_t, std::vector<CCollisionBody*>& out)
        { out.push_back(reinterpret_cast<CCollisionBody*>(&s_body)); };
        seams.physics.GetBodyKind = [](const CCollisionBody*) { return 1; };
        seams.physics.GetShapeFlags = [](const CCollisionBody*) -> uint8_t { return 0x2; };
        seams.physics.CollectContactShapes =
            [](const CCollisionBody*, const CBox&, int32_t, std::vector<CMeshContactEntry>& out)
        {
            for (uint32_t face = 0; face < s_floorFaces; ++face)
                out.push_back({s_floor, int32_t(face)});
        };
        seams.physics.GetBodyRenderable = [](const CCollisionBody*) { return s_floor; };
        seams.physics.GetTerrainBody = []() -> CCollisionBody* { return nullptr; };
    }
    // The seams Install found, and no floor.
    void Restore()
    {
        GetMeshSeams() = m_saved;
        s_floor = nullptr;
    }
    // The renderable whose faces the body reports as contacts.
    static void SetFloor(CRenderableInstance* floor, uint32_t faceCount)
    {
        s_floor = floor;
        s_floorFaces = faceCount;
    }

private:
    CMeshSeams m_saved;
    static inline CRenderableInstance* s_floor = nullptr;
    static inline uint32_t s_floorFaces = 0;
    static inline int s_body = 0;
};

} // namespace test
