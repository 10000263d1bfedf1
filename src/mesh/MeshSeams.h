// What the meshes need of the level, the terrain and the physics, which sit above them: each fills
// its group when it registers, tests fill them with fakes. Every entry may be null.
#pragma once

#include <cstdint>
#include <vector>

struct C3DVector;
struct CBox;
class CBipedAnimController;
class CCollisionBody;
class CGameObject;
class CPatchGroup;
class CRenderableInstance;
class CRenderablePatchGrid;

// A leaf of a body's collision shape: the renderable it came from (may be null) and its face key
// (a face index of a mesh, or a terrain cell key).
struct CMeshContactEntry
{
    CRenderableInstance* m_renderable = nullptr;
    int32_t m_faceKey = -1;
};

struct CMeshSeams
{
    // The loaded level, whose auxiliary folder holds the lightmap containers its light build wrote.
    struct
    {
        // The level's auxiliary folder with its trailing separator, empty when the level names none;
        // null without a level.
        const char* (*GetLevelFolder)() = nullptr;
    } level;
    struct
    {
        // The surface point and normal of the terrain under a world point; false where there is no
        // patch.
        bool (*GetPointAndNormalAt)(const CPatchGroup& terrain, const C3DVector& point,
                                    C3DVector& groundPoint, C3DVector& groundNormal) = nullptr;
        // The world point of square `square` at patch parameters u, v (mesh layers on terrain); the
        // zero point for a missing square.
        C3DVector (*EvaluatePoint)(const CPatchGroup& terrain, uint32_t square, float u, float v) = nullptr;
        uint32_t (*GetSquareCount)(const CPatchGroup& terrain) = nullptr;
        // The patch grid's squares, which the layers on it evaluate.
        const CPatchGroup* (*GetPatchGroup)(const CRenderablePatchGrid* grid) = nullptr;
        // The renderable as the terrain's patch grid, null when it is something else.
        CRenderablePatchGrid* (*AsRenderablePatchGrid)(CRenderableInstance* renderable) = nullptr;
    } terrain;
    // The physics world's bodies, for layers projected onto what the physics finds.
    struct
    {
        // Appends the bodies in the box whose tags may meet the tag; nothing without a world.
        void (*GetCollidingBodies)(const CBox& box, int32_t tag, std::vector<CCollisionBody*>& out) = nullptr;
        int32_t (*GetBodyKind)(const CCollisionBody* body) = nullptr;
        // The flag byte of the body's shape tree, 0 without one; 0x2 marks trees built from polygons.
        uint8_t (*GetShapeFlags)(const CCollisionBody* body) = nullptr;
        // Appends the leaves of the body's shape in the box whose tags may meet the tag.
        void (*CollectContactShapes)(const CCollisionBody* body, const CBox& box, int32_t tag,
                                     std::vector<CMeshContactEntry>& out) = nullptr;
        // What the body stands for on screen: its mesh instance, or null.
        CRenderableInstance* (*GetBodyRenderable)(const CCollisionBody* body) = nullptr;
        // The level's terrain body, null without one.
        CCollisionBody* (*GetTerrainBody)() = nullptr;
        // The biped controller of a creature host, null when it has none.
        CBipedAnimController* (*GetBipedController)(CGameObject* owner) = nullptr;
    } physics;
};

CMeshSeams& GetMeshSeams();
