// A generated room for the lightmap tests and benchmarks: a floor, four walls and a ceiling facing
// inward, a self-lit panel on one wall, and a pillar hung on the root as a sub-mesh.
#pragma once

#include "core/Color.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"

#include <memory>
#include <vector>

namespace test
{

constexpr uint16_t ROOM_WALL_MATERIAL = 0;
constexpr uint16_t ROOM_PANEL_MATERIAL = 1;
constexpr uint32_t ROOM_SELF_LIT_FLAG = 0x200;

// A flat rectangle from origin along a and b in cells x cells quads, its faces turned toward facing.
inline void AppendGrid(std::vector<MeshTriangle>& out, const C3DVector& origin, const C3DVector& a,
                       const C3DVector& b, const C3DVector& facing, int cells, uint16_t material)
{
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i)
        {
            auto at = [&](int di, int dj)
            {
                const float s = float(i + di) / float(cells), t = float(j + dj) / float(cells);
                return C3DVector(origin.x + a.x * s + b.x * t, origin.y + a.y * s + b.y * t,
                                 origin.z + a.z * s + b.z * t);
            };
            const C3DVector p00 = at(0, 0), p10 = at(1, 0), p11 = at(1, 1), p01 = at(0, 1);
            const C3DVector quads[2][3] = {{p00, p10, p11}, {p00, p11, p01}};
            for (const auto& q : quads)
            {
                MeshTriangle t{{q[0], q[1], q[2]}, {facing, facing, facing}, {}, material};
                // Face normals are (p2 - p0) x (p1 - p0).
                const C3DVector n = (q[2] - q[0]).Cross(q[1] - q[0]);
                if (n.x * facing.x + n.y * facing.y + n.z * facing.z < 0.0f)
                    std::swap(t.m_positions[1], t.m_positions[2]);
                out.push_back(t);
            }
        }
}

// The room spans (0, 0, 0) to (side, side, height); the pillar stands at its middle.
inline std::unique_ptr<CShadedMesh> BuildLightmapRoom(float side = 6.0f, float height = 3.0f, int cells = 6)
{
    std::vector<MeshTriangle> t;
    const C3DVector x(side, 0, 0), y(0, side, 0), z(0, 0, height);
    AppendGrid(t, C3DVector(0, 0, 0), x, y, C3DVector(0, 0, 1), cells, ROOM_WALL_MATERIAL);
    AppendGrid(t, C3DVector(0, 0, height), x, y, C3DVector(0, 0, -1), cells, ROOM_WALL_MATERIAL);
    AppendGrid(t, C3DVector(0, 0, 0), x, z, C3DVector(0, 1, 0), cells, ROOM_WALL_MATERIAL);
    AppendGrid(t, C3DVector(0, side, 0), x, z, C3DVector(0, -1, 0), cells, ROOM_WALL_MATERIAL);
    AppendGrid(t, C3DVector(0, 0, 0), y, z, C3DVector(1, 0, 0), cells, ROOM_WALL_MATERIAL);
    AppendGrid(t, C3DVector(side, 0, 0), y, z, C3DVector(-1, 0, 0), cells, ROOM_WALL_MATERIAL);
    // The panel stands a little off the far wall.
    AppendGrid(t, C3DVector(side * 0.4f, side - 0.05f, height * 0.4f), C3DVector(side * 0.2f, 0, 0),
               C3DVector(0, 0, height * 0.2f), C3DVector(0, -1, 0), 1, ROOM_PANEL_MATERIAL);
    auto room = BuildShadedMesh("Room", BuildGeometryFromTriangles(t, 2), 0);
    CMaterial* wall = BuildCheckerMaterial("RoomWall", 8, CColor(200, 200, 200), CColor(220, 220, 220));
    CMaterial* panel = BuildCheckerMaterial("RoomPanel", 8, CColor(255, 255, 255), CColor(255, 255, 255));
    panel->m_materialFlags |= ROOM_SELF_LIT_FLAG;
    room->SetMaterials({wall, panel});

    auto point = std::make_unique<CGenericAttachPoint>();
    point->m_attachType = ATTACH_GENERIC;
    point->m_xform = CXForm(C3DVector(side * 0.5f, side * 0.5f, 0));
    const int32_t attach = room->AddAttachPoint(std::move(point), false, -1);
    auto pillar = BuildShadedMesh(
        "Pillar",
        BuildBoxGeometry(CBox(C3DVector(-0.25f, -0.25f, 0), C3DVector(0.25f, 0.25f, height * 0.6f))), 0);
    room->AddSubMesh(std::move(pillar), uint32_t(attach));
    FinishShadedMesh(*room, nullptr);
    return room;
}

} // namespace test
