// Builders of whole source meshes for tests, tools and the sample data: a mesh from a geometry,
// materials from generated pixels, sub-meshes on attach points, and the finishing steps a mesh goes
// through before it is saved.
#pragma once

#include "anim/AnimationInfo.h"
#include "core/Color.h"
#include "mesh/ShadedMesh.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMaterial;

// A size x size checkerboard of two colours (cells of size / 4 texels) in a new, unregistered material.
CMaterial* BuildCheckerMaterial(const char* name, uint32_t size, CColor first, CColor second);
// A root mesh owning the geometry; its texture count is the geometry's channel-0 texture count.
std::unique_ptr<CShadedMesh> BuildShadedMesh(const char* name, std::unique_ptr<CMeshGeometry> geometry,
                                             uint32_t meshFlags);
// Bounds of every mesh of the tree, element order (islands only for a "worldbounds" box), texture
// coverage and material flags; then, when a path is given, the mesh file and its materials.
bool FinishShadedMesh(CShadedMesh& root, const char* path);

// The sample meshes, finished but not saved.
// A unit box with one checker material.
std::unique_ptr<CShadedMesh> BuildSampleBoxMesh();
// A sphere of radius 2 (8 rings, 12 segments) with two materials, one per hemisphere.
std::unique_ptr<CShadedMesh> BuildSampleSphereMesh();
// The two-bone skinned strip of four quads with its bone table.
std::unique_ptr<CShadedMesh> BuildSampleSkinnedStripMesh();
// A box carrying the sample attach table and, as a part on its pixel-size attach point, a small
// box sub-mesh; the cross-reference names the given mesh file.
std::unique_ptr<CShadedMesh> BuildSampleAttachMesh(const char* crossReference);
// A room for lightmap builds: floor, four walls and ceiling of the box (0, 0, 0) to (6, 6, 3) facing
// inward, a self-lit panel standing off one wall, and a point light attach point under the ceiling.
std::unique_ptr<CShadedMesh> BuildSampleRoomMesh();
// The visibility sample level, 2 rooms along x: ground, room 1 (inside (0, 0, 0) to (10, 10, 4))
// with a window in its west wall and a pillar, a door in the wall to room 2 (inside (10.4, 0, 0) to
// (20.4, 10, 4)), and a cupboard in room 2 opening to the south; walls 0.4 thick under one roof.
// Convex attach points name the three rooms' regions, the door, window and cupboard portals and
// the pillar's occluder; a GUID attach point gives the level its identity.
std::unique_ptr<CShadedMesh> BuildSampleRoomsMesh();

// A sequence table of one clip named name, seconds long at rate frames a second, wrapping as wrap
// (WRAP_LOOP, WRAP_CLAMP), as an attach point for a mesh.
std::unique_ptr<CAnimationInfo> BuildClipTable(const char* name, float seconds, float rate, uint32_t wrap);
