// Bodies and collision shapes from meshes: the attach points of a mesh choose its kind of body and
// its "bounds" primitives its shape; a mesh without them collides through its own faces in cached
// runs of 128. The level's static geometry (its terrain meshes and its patch terrain) becomes one
// static body each.
#pragma once

#include "core/Vector.h"
#include "core/XForm.h"
#include "physics/BodyConstants.h"
#include "physics/SimpleBody.h"

#include <cstdint>
#include <vector>

class CBSPContainerShape;
class CCollisionBody;
class CCollisionObject;
class CContainerShape;
class CMaterial;
class CMeshInstance;
class CPatchGroup;
class CRigidBody;
class CSourceDataSet;
class QZCollisionShape;
struct CRigidBodyDesc;

constexpr float SIMULATION_CAPSULE_RADIUS_PAD = 0.001f;
constexpr int32_t SIMULATION_CAPSULE_MIN_SPHERES = 2;
constexpr int32_t SIMULATION_CAPSULE_MAX_SPHERES = 12;

class CSimulation
{
public:
    // The body the mesh's attach points ask for (not yet in the world), with the mesh instance, its
    // transform taken into the mesh and the owner (whose bounds follow); null without a physics
    // world, a shape, or collidable faces.
    static CCollisionBody* CreateBodyFromMesh(CMeshInstance* instance, CCollisionObject* owner,
                                              CSourceDataSet* dataSet);
    // The mesh's "bounds" primitives: null, the one shape, or a container of them.
    static QZCollisionShape* CreateBoundsShape(CMeshInstance* instance);
    // A sphere or capsule attach point as a shape in the mesh's frame; null for any other type.
    static QZCollisionShape* CreatePrimitiveShape(CMeshInstance* instance, uint32_t attachIndex);
    // Spheres of the radius from a to b, 2 to 12 of them.
    static CContainerShape* CreateCapsuleShape(const C3DVector& a, const C3DVector& b, float radius);
    // Runs of 128 faces in face-tree order that hold a collidable face; null for none, the bowl for
    // one, a tree container for several. The padding and name are not used.
    static QZCollisionShape* CullMeshesIntoSoupBowls(const std::vector<CMeshInstance*>& instances,
                                                     float padding = 0.05f, const char* name = nullptr);
    // One patch proxy per patch of the group under a tree container. The padding is not used.
    static CBSPContainerShape* CreateTerrainShape(CPatchGroup* group, float padding = 0.05f);
    // Removes scale and shear from the chain of instances down to this one.
    static void OrthonormalizeMeshChain(CMeshInstance* instance);
    // From the first "simplebody" attach point; false when there is none.
    static bool ReadSimpleBodyConstants(CMeshInstance* instance, CSimpleBodyConstants& out);

    static CRigidBody* CreateRigidBody(const CRigidBodyDesc& desc);
    static QZCollisionShape* CreateSphereShape(const C3DVector& centre, float radius);
    static CContainerShape* CreateContainerShape(const std::vector<QZCollisionShape*>& shapes);
};

// Whether a face of the material collides on an instance that is (or is not) animated: a missing
// material always does; one of kind 1 (material flags bits 12 to 14) does not when it is flagged for
// rendering only (render flag bit 16) or sits on an animated mesh.
bool IsCollidableMaterial(const CMaterial* material, bool bAnimated);

// The level's static geometry. The terrain meshes' faces become a static body in a new collision
// object (null when none of them collides); the patch terrain becomes the terrain body.
CCollisionObject* CreateMeshCollision(const std::vector<CMeshInstance*>& instances);
CCollisionObject* CreatePatchCollision(CPatchGroup* group);
// Removes its body from the world and deletes both; null does nothing.
void DeleteCollisionObject(CCollisionObject* object);
// The body of the patch collision object made last and not yet deleted, else null.
CCollisionBody* GetTerrainCollisionBody();
