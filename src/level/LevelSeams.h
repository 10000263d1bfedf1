// What the level reaches in the subsystems above it: one table of function pointers, grouped by
// subsystem, filled at start-up by whoever provides the service. Every entry starts null and the
// level checks it before each call, so a level runs with the table empty.
#pragma once

#include <cstdint>
#include <vector>

class BeamInfo;
class CCamera;
class CGameObject;
class CCollisionBody;
class CCollisionObject;
class CContactEffects;
class CGroundDetail;
class CGroundDrawInterface;
class CGroundShadowManager;
class CIOStream;
class CMaterial;
class CMeshInstance;
class CPhysicsWorld;
class CSpacialHeirarchy;
class RayInfo;
struct C3DVector;
struct CBox;
class CParticleSystemInstance;
class CRenderablePatchGrid;
class CSceneDrawContext;
class CShadedMesh;
class CSpatialQueryExpr;
class CXFormNode;
struct CXForm;

// Whether the patch terrain's sections can draw every patch, at the budgets the grid was made with.
struct CPatchSectionFit
{
    uint32_t m_patches = 0;
    uint32_t m_sections = 0;
    uint32_t m_vertexBudget = 0;
    uint32_t m_faceBudget = 0;
    // The fewest sections that draw every patch at these budgets; 0 when no count does (a node the
    // selection never splits is too large for a section).
    uint32_t m_sectionsNeeded = 0;
    // The budgets a section needs for the present sections to draw every patch.
    uint32_t m_verticesNeeded = 0;
    uint32_t m_facesNeeded = 0;
};

struct CLevelSeams
{
    // The terrain the level creates and draws (filled by the terrain); null entries: no drawable
    // terrain.
    struct
    {
        // Selects, textures, tessellates and uploads the sections for the cameras.
        void (*Prepare)(CRenderablePatchGrid* terrain, CSceneDrawContext& context, const std::vector<CCamera>& cameras,
                        CSpatialQueryExpr* visibility, float worldTime) = nullptr;
        // Marks the sections the expression (or, without one, every used section) lets through.
        void (*UpdateVisibility)(CRenderablePatchGrid* terrain, CSpatialQueryExpr* visibility) = nullptr;
        // Draws the terrain instance's sections of pass 3.
        void (*DrawSections)(CRenderablePatchGrid* terrain, CSceneDrawContext& context) = nullptr;
        void (*Delete)(CRenderablePatchGrid* terrain) = nullptr;

        // Loading. A new patch grid with the adjusted construction settings.
        CRenderablePatchGrid* (*Create)(uint32_t sections, uint32_t hdSections, uint32_t maxFaces, uint32_t maxVertices,
                                        uint32_t textureSize, uint32_t hdTextureSize, bool bSpecular,
                                        uint32_t minimumPatches) = nullptr;
        // The map stream; false when a read fails.
        bool (*Serialize)(CRenderablePatchGrid* terrain, CIOStream& stream, bool bWrite) = nullptr;
        // A new decoration reader (bNew) or none.
        void (*SetDecorationReader)(CRenderablePatchGrid* terrain, bool bNew) = nullptr;
        bool (*HasDecorationReader)(CRenderablePatchGrid* terrain) = nullptr;
        // Releases the patches and the grid.
        void (*Clear)(CRenderablePatchGrid* terrain) = nullptr;
        // Builds the patches from the height image of a texture; false when it has no pixels.
        bool (*BuildFromHeightField)(CRenderablePatchGrid* terrain, CMaterial* heights, const C3DVector& dimensions,
                                     int32_t columns, int32_t rows, const C3DVector& origin) = nullptr;
        // Builds the patches over the same grid from the top surface of the mesh's faces, at the
        // mesh's own heights; false when the mesh gives no height over the grid.
        bool (*BuildFromMesh)(CRenderablePatchGrid* terrain, CShadedMesh* mesh, const C3DVector& dimensions,
                              int32_t columns, int32_t rows, const C3DVector& origin) = nullptr;
        void (*SetupTypeGrid)(CRenderablePatchGrid* terrain, bool b2x2Mapping, bool bSpatialMapping,
                              float spatialSize) = nullptr;
        void (*ApplyGroundMap)(CRenderablePatchGrid* terrain, CMaterial& map) = nullptr;
        bool (*LoadLightmaps)(CRenderablePatchGrid* terrain, const char* fileName, int32_t tilesX, int32_t tilesY,
                              int32_t tileSize, bool bGenerate) = nullptr;
        void (*GenerateLightmaps)(CRenderablePatchGrid* terrain, const char* fileName, int32_t tilesX,
                                  int32_t tilesY, int32_t tileSize) = nullptr;
        void (*LoadGroundInfo)(CRenderablePatchGrid* terrain, const char* fileName) = nullptr;
        void (*LoadTextureSets)(CRenderablePatchGrid* terrain, const char* fileName) = nullptr;
        void (*LoadFoliage)(CRenderablePatchGrid* terrain, const char* mapName, const char* iniName) = nullptr;
        bool (*IsLightingBaked)(CRenderablePatchGrid* terrain) = nullptr;
        void (*SetLightingBaked)(CRenderablePatchGrid* terrain, bool bBaked) = nullptr;
        // Lights the ground colours from the level's lights.
        void (*LightGroundColors)(CRenderablePatchGrid* terrain) = nullptr;
        // Runs after the terrain was read from a cache.
        void (*AfterLoad)(CRenderablePatchGrid* terrain) = nullptr;
        void (*GetBox)(CRenderablePatchGrid* terrain, CBox& out) = nullptr;
        // Debug arrows: the patches, a point and normal of one, and those under a world point.
        uint32_t (*GetPatchCount)(CRenderablePatchGrid* terrain) = nullptr;
        void (*EvaluatePatch)(CRenderablePatchGrid* terrain, uint32_t patch, float u, float v, C3DVector& point,
                              C3DVector& normal) = nullptr;
        bool (*GetPointAndNormalAt)(CRenderablePatchGrid* terrain, const C3DVector& at, C3DVector& point,
                                    C3DVector& normal) = nullptr;
        // Whether the sections can draw every patch, and what would let them.
        void (*FitSections)(CRenderablePatchGrid* terrain, CPatchSectionFit& out) = nullptr;
    } terrain;

    // The level's contact effects (filled by the effects); null entries: none.
    struct
    {
        // Reads the contact table; null when there is none.
        CContactEffects* (*Create)() = nullptr;
        void (*Update)(CContactEffects* effects, float dt) = nullptr;
        void (*Render)(CContactEffects* effects, CSceneDrawContext& context) = nullptr;
        void (*Delete)(CContactEffects* effects) = nullptr;
    } contactEffects;

    // The level's ground shadows (filled by the terrain); null entries: no ground shadows.
    struct
    {
        CGroundShadowManager* (*Create)() = nullptr;
        // Slot counts per texture edge 2^0 .. 2^9.
        void (*Configure)(CGroundShadowManager* shadows, CSceneDrawContext* context, CSpacialHeirarchy* scene,
                          const int32_t counts[10], float checkDistance) = nullptr;
        // Once per rendered frame, before the scene.
        void (*PrepareShadows)(CGroundShadowManager* shadows) = nullptr;
        // A caster drawn this frame whose textures may need drawing again.
        void (*RefreshCaster)(CGroundShadowManager* shadows, CMeshInstance* caster) = nullptr;
        void (*DrawDebugFrusta)(CGroundShadowManager* shadows) = nullptr;
        void (*Delete)(CGroundShadowManager* shadows) = nullptr;
    } groundShadows;

    // The ground detail (grass) over the patch terrain (filled by the terrain).
    struct
    {
        CGroundDetail* (*Create)(const char* name) = nullptr;
        void (*Prepare)(CGroundDetail* detail, CSceneDrawContext& context, const CCamera& camera,
                        CSpatialQueryExpr* visibility, CRenderablePatchGrid* terrain) = nullptr;
        void (*UpdateVisibility)(CGroundDetail* detail, const CCamera& camera,
                                 CSpatialQueryExpr* visibility) = nullptr;
        // Whether its instance exists (it has sections to show).
        bool (*IsReady)(CGroundDetail* detail) = nullptr;
        // The instance's visibility and opacity and whether it draws in the translucent pass.
        void (*GetDrawState)(CGroundDetail* detail, bool& bVisible, float& opacity, bool& bTranslucent) = nullptr;
        // Draws the sections of the instance.
        void (*Draw)(CGroundDetail* detail, CSceneDrawContext& context) = nullptr;
        void (*DrawDebug)(CGroundDetail* detail, CSceneDrawContext& context) = nullptr;
        void (*Delete)(CGroundDetail* detail) = nullptr;
        // Takes the draw interface off the terrain and deletes it.
        void (*DeleteDrawInterface)(CRenderablePatchGrid* terrain, CGroundDrawInterface* drawInterface) = nullptr;
    } groundDetail;

    // Particle systems: the level's debug check, the weather's precipitation systems and the
    // particle detail applied when a level loads.
    struct
    {
        // Every level tick: the particle reload key.
        void (*CheckReloadKey)() = nullptr;
        // A registered system initialised from the named asset, or null when it does not resolve.
        CParticleSystemInstance* (*CreateSystem)(const char* name, CXFormNode* parent, const CXForm& transform,
                                                 float rate) = nullptr;
        void (*Update)(CParticleSystemInstance* system, float seconds) = nullptr;
        void (*Render)(CParticleSystemInstance* system, CSceneDrawContext* context) = nullptr;
        // The emitter transform, local to the system's parent.
        void (*SetTransform)(CParticleSystemInstance* system, const CXForm& transform) = nullptr;
        void (*Delete)(CParticleSystemInstance* system) = nullptr;
        // The emission multiplier (the owner's intensity).
        void (*SetStrength)(CParticleSystemInstance* system, float strength) = nullptr;
        // How far ahead of the camera the owner places the emitter.
        float (*GetForwardOffset)(CParticleSystemInstance* system) = nullptr;
        // Level loading's first step hands the settings' detail level over.
        void (*SetDetailLevel)(float level) = nullptr;
    } particles;

    // The physics world (filled by the physics); null entries: no physics.
    struct
    {
        // Queries through the current physics world with the tag ignored, long and nearest as
        // asked; true on a hit, with the hit body in *body when given. False without a world.
        bool (*IntersectRay)(RayInfo& query, int32_t tag, bool bLong, bool bNearest, CCollisionBody** body) = nullptr;
        bool (*IntersectBeam)(BeamInfo& query, int32_t tag, bool bLong, bool bNearest,
                              CCollisionBody** body) = nullptr;
        // index x 32 + group.
        int32_t (*MakeCollisionTag)(int32_t group, int32_t index) = nullptr;
        // The body's velocity by its kind; zero for null.
        void (*GetBodyVelocity)(const CCollisionBody* body, C3DVector& out) = nullptr;
        // One step of the world (the level calls it only for dt above 0).
        void (*Update)(CPhysicsWorld* world, float dt) = nullptr;
        void (*Destroy)(CPhysicsWorld* world) = nullptr;
        // The collision caches time their entries by the level's accumulated seconds, read through
        // the pointer while it is installed; null gives them the world's time again.
        void (*SetCacheClock)(const float* levelTime) = nullptr;
        // The level's terrain collision objects go with the level.
        void (*DeleteCollisionObject)(CCollisionObject* object) = nullptr;
        // The collision object's body drawn as lines in the colour (the terrain's debug view).
        void (*DrawCollisionObject)(CCollisionObject* object, CSceneDrawContext& context, uint32_t colour) = nullptr;
        // The level's world: its bounds, gravity and spatial hierarchy.
        CPhysicsWorld* (*CreateWorld)(const CBox& bounds, const C3DVector& gravity,
                                      CSpacialHeirarchy* hierarchy) = nullptr;
        // One static body over the faces of every instance (terrain meshes in order), added to the
        // world; null when nothing could be made.
        CCollisionObject* (*CreateMeshCollision)(CPhysicsWorld* world,
                                                 const std::vector<CMeshInstance*>& instances) = nullptr;
        // One static body over the patch terrain's surface, added to the world.
        CCollisionObject* (*CreatePatchCollision)(CPhysicsWorld* world, CRenderablePatchGrid* terrain) = nullptr;
        // Whether the player's avatar's collision body touches the host body's root collision body
        // (attached bodies followed to their root).
        bool (*IsInContact)(CGameObject* avatar, CGameObject* host) = nullptr;
    } physics;

    // Bodies, creatures and vehicles, the object classes 0 to 2 (filled by the physics); null
    // entries: those classes create nothing and bodies have no known position.
    struct
    {
        // A new object of class 0 (body), 1 (creature) or 2 (vehicle); null for any other class.
        CGameObject* (*Create)(int32_t classNumber) = nullptr;
        // The body's world position; false, out untouched, for null.
        bool (*GetBodyPosition)(const CCollisionBody* body, C3DVector& out) = nullptr;
        // Gives a body made by Create its mesh instance, with the attach point's text; with
        // createPhysics its collision too. False when the object is no body or the mesh is unusable.
        bool (*AttachMeshInstance)(CGameObject* body, CMeshInstance* instance, const char* text,
                                   bool createPhysics) = nullptr;
        // The transform node of a body (its mesh instance); null for none or no body.
        CXFormNode* (*GetNode)(CGameObject* body) = nullptr;
    } bodies;
};

CLevelSeams& GetLevelSeams();
