// Builders of mesh geometry for tests, tools and the sample data: triangles given corner by corner
// become a geometry with shared vertices, a normal list, channel 0 and computed normals.
#pragma once

#include "core/Box.h"
#include "core/Vector.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshGeometry.h"
#include "mesh/SkinWeights.h"

#include <memory>
#include <span>

struct MeshTriangle
{
    C3DVector m_positions[3];
    // Unit normals per corner.
    C3DVector m_normals[3];
    // Channel-0 coordinates per corner.
    C2DVector m_uvs[3];
    uint16_t m_material = 0;
};

// Corners with equal positions share a vertex, equal normal codes share a normal entry and equal
// coordinates share a channel-0 entry. Face normals and vertex normal codes are computed; channel 0's
// texture count is the material count. Null for more than MESH_VERTEX_LIMIT distinct positions.
std::unique_ptr<CMeshGeometry> BuildGeometryFromTriangles(std::span<const MeshTriangle> triangles,
                                                          uint32_t materialCount);
// Twelve triangles facing outward, two per side, each side with the coordinates of a unit square.
std::unique_ptr<CMeshGeometry> BuildBoxGeometry(const CBox& box, uint16_t material = 0);
// A latitude-longitude sphere about the origin: 2 x segments x (rings - 1) triangles facing outward
// (rings >= 2, segments >= 3).
std::unique_ptr<CMeshGeometry> BuildSphereGeometry(float radius, uint32_t rings, uint32_t segments,
                                                   uint16_t material = 0);
// The triangles of those shapes, for callers that combine them.
void AppendBoxTriangles(const CBox& box, uint16_t material, std::vector<MeshTriangle>& out);
void AppendSphereTriangles(const C3DVector& centre, float radius, uint32_t rings, uint32_t segments,
                           uint16_t material, std::vector<MeshTriangle>& out);

struct SkinnedStrip
{
    std::unique_ptr<CMeshGeometry> m_geometry;
    CMeshSkeleton m_skeleton;
};
// A flat strip of 2 x quads triangles along x from 0 to quads, skinned to two bones: "Bone01" at
// the origin and its child "Bone02" at the middle. Vertices before the middle follow bone 0, those
// after it bone 1, those on it both by half. The skeleton has its inverse bind transforms.
SkinnedStrip BuildSkinnedStrip(uint32_t quads);
struct SkinnedBoneSpec
{
    const char* m_name = "";
    // An earlier bone, or -1 for a root.
    int32_t m_parent = -1;
    // The bone's bind position relative to its parent.
    C3DVector m_offset;
};
// A skinned mesh of one quad (0.1 on a side, facing +z) about each bone's bind position, every
// vertex following its nearest bone wholly. Bone i is named by its spec and keyed i + 1; the
// skeleton has its inverse bind transforms. Bones must stand at least 0.2 apart; no bones give an
// empty result.
SkinnedStrip BuildSkinnedBones(std::span<const SkinnedBoneSpec> bones);
// One attach point of every type the table stores by itself (all but 62 and 63), filled with
// recognisable values, in ascending type order.
std::unique_ptr<CAttachTable> BuildSampleAttachTable();
