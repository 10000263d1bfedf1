// The loaded level: its environment (lights, fog, octree, ground shadows, reflections, weather),
// the three collections of game objects it owns, its cameras, its tick and its render. The level
// owns everything it files; objects from elsewhere that sit in its octree carry the bounded flag
// 0x80000000 and survive its destruction. Main thread only.
#pragma once

#include "anim/Environment.h"
#include "app/GameObject.h"
#include "core/Box.h"
#include "core/Camera.h"
#include "core/SaveableElement.h"
#include "core/Vector.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

class CBoundedObject;
class CCollisionObject;
class CContactEffects;
class CGenericCam;
class CGroundDetail;
class CGroundDrawInterface;
class CImposterSet;
class CIOStream;
class CLoadingScreen2D;
class CMeshInstance;
class COctree;
class CPhysicsWorld;
class CRenderablePatchGrid;
class CSceneDrawContext;
class CShadedMesh;
class CSleepableObjectManager;
class CSpatialQueryExpr;
class CVisibilityNetwork;

// Object flags that decide where AddObject files an object.
constexpr uint32_t LEVEL_OBJECT_DYNAMIC = 0x1;
constexpr uint32_t LEVEL_OBJECT_TICKED = 0x200;
constexpr uint32_t LEVEL_OBJECT_SLEEPABLE = 0x40000;

constexpr int32_t OBJECT_TYPE_LEVEL = 12;
constexpr int32_t OBJECT_CLASS_GAME_LEVEL = 5;
// The debug views Ctrl+Shift+F10 steps through: collision, visible boxes, hierarchy boxes, octree nodes,
// ground detail.
constexpr int32_t LEVEL_DEBUG_VIEWS = 5;

// Trigger id of the weather's wind strength.
constexpr int32_t LEVEL_WIND_TRIGGER_ID = 1000;

// Pass flags of Render.
constexpr uint32_t LEVEL_PASS_PREPARE_SHADOWS = 0x1;
constexpr uint32_t LEVEL_PASS_PREPARE_REFLECTIONS = 0x2;
constexpr uint32_t LEVEL_PASS_PREPARE_TERRAIN = 0x4;
constexpr uint32_t LEVEL_PASS_PREPARE_IMPOSTERS = 0x8;
constexpr uint32_t LEVEL_PASS_FOREGROUND = 0x10;
constexpr uint32_t LEVEL_PASS_TERRAIN = 0x20;
constexpr uint32_t LEVEL_PASS_OBJECTS = 0x40;
constexpr uint32_t LEVEL_PASS_SKY = 0x100;
constexpr uint32_t LEVEL_PASS_PRECIPITATION = 0x200;
constexpr uint32_t LEVEL_PASS_GLOWS = 0x400;
constexpr uint32_t LEVEL_PASS_KEEP_FRAME = 0x800;

constexpr uint16_t LEVEL_TICK_PROFILE_MASK = 2;
constexpr uint16_t LEVEL_RENDER_PROFILE_MASK = 4;

// The dynamic objects by identifier; its iteration order is the map's own.
class CGameObjectTable : public std::unordered_map<int32_t, CGameObject*>
{
};

class CGameLevel : public CEnvironmentContext, public CGameObject, public CSaveableElement
{
public:
    // Makes the environment parts and becomes the draw context's environment.
    CGameLevel();
    ~CGameLevel() override;

    // Level slots, in order.
    virtual bool Init(const char* text, int32_t unused);
    virtual void Render(CSceneDrawContext& context, const CBox& viewBox, uint32_t passFlags);
    virtual void LoadLevelScript();
    virtual void CreateShadowsAndEnvironmentMaps();
    virtual void SetTextureBudgets();
    virtual void CreateGroundDetail(const char* name);
    virtual void AddLights();
    virtual void CreateScriptedObjects();
    virtual void CreateEffectObjects();
    virtual void CreateXRefObjects();
    virtual void WalkXRefAttachPoints(CMeshInstance* instance);
    virtual void WalkEffectAttachPoints(CMeshInstance* instance);
    virtual void WalkScriptAttachPoints(CMeshInstance* instance);
    virtual void CreateObjectFromAttachPoint(CMeshInstance* instance, int32_t index, void* attachPoint);
    virtual void CreateScriptedObjectFromAttachPoint(CMeshInstance* instance, int32_t index, void* attachPoint);
    virtual void CreateFromEffectAttachPoint(CMeshInstance* instance, int32_t index, void* attachPoint);
    virtual void LoadWeather();
    virtual void CreateCharacters();
    virtual void CreateImposters();
    // A patch grid from the level's Patch keys adjusted by the video settings; null without terrain.
    virtual CRenderablePatchGrid* CreatePatchGrid();
    virtual void LoadProceduralTerrain();
    virtual void SetUpTerrainMeshes(bool bWithCollision);
    // Advances the owned animation of the sky mesh and every terrain mesh.
    virtual void AnimateLevelMeshes(float dt);
    virtual void BeginLoadingScreen();
    virtual void SetLoadingProgress(int32_t step);
    virtual void FinishLoading();
    // The sky mesh behind everything: far plane 4 x its radius + 1200, the sky fog, no wireframe.
    virtual void RenderSky(CSceneDrawContext& context, const CBox& viewport);
    virtual void RenderForeground(CSceneDrawContext& context, const CBox& viewport);
    virtual void RenderAfterTerrain(CSceneDrawContext& context);
    virtual void RenderBackground(CSceneDrawContext& context);
    // The wind strength for LEVEL_WIND_TRIGGER_ID, else 0.
    virtual float GetTriggerValue(int32_t id);
    virtual int32_t GetWindTriggerId();

    void* QueryType(int32_t typeNumber) override;
    void Tick(float dt) override;

    // Files the object by its flags; the identifier for a dynamic object, else 0.
    int32_t AddObject(CGameObject* object, int32_t id);
    // The dynamic object, or null when absent or closing.
    CGameObject* GetObject(int32_t id) const;
    void DeleteObject(int32_t id);
    void DeleteAllObjects();
    // Takes ownership; answers the camera's index.
    int32_t AddCamera(CGenericCam* camera);
    // The chosen camera, else the one process-wide default observer camera; never null.
    CGenericCam* GetActiveCamera() const;
    // Stores the index; a camera within range is copied into the world's draw context.
    void SetActiveCamera(int32_t index);
    // A world size at the point as pixels.
    float ScaleForDistance(const C3DVector& point, float value) const;
    // The patch terrain, the terrain meshes and their debug keys.
    void RenderTerrain(CSceneDrawContext& context);
    // Offline light build of the patch terrain, the first terrain mesh and the XRef objects;
    // resolution in metres per sample. Nothing for fewer than one pass.
    void GenerateLightData(float resolution, int32_t textureSize, int32_t flag, int32_t passes);
    // Lightmap tiles of a box at a resolution: ceil(size / resolution / texture size) per axis.
    static void GetLightDataTileCounts(const CBox& box, float resolution, int32_t textureSize, int32_t& tilesX,
                                       int32_t& tilesY);

    // Terrain loading, from m_levelText and m_levelFolder: meshes, world box and octree (with the
    // cached skeleton), physics world and terrain collision, XRef objects, visibility network,
    // patch terrain with its ground cache, and the ground detail.
    void LoadTerrain();
    // Appends the TerrainMesh%d instances; a missing one ends the process after a message box.
    void LoadTerrainMeshes();
    // Union of the terrain meshes' boxes grown by 1, or an exclusive "worldbounds" box; a unit box
    // around the origin without meshes.
    CBox ComputeWorldBounds();
    // The skeleton file in AuxillaryFolder (one separator between them); empty without the key.
    std::string GetSkeletonFileName() const;
    // True when a skeleton with the key was read and applied to the octree.
    bool LoadSkeleton(const uint8_t key[16]);
    void SaveSkeleton(const uint8_t key[16]);
    // The non-empty procedural source files, in cache order.
    void GetProceduralSourceFiles(std::vector<std::string>& out) const;
    // Reading: whether every field was read; bCurrent tells whether the cache matches the present
    // files and text (always true with bKeepCurrent off).
    bool SerializeGroundCacheHeader(CIOStream& stream, bool bWrite, bool& bCurrent, uint8_t identity[16],
                                    bool bKeepCurrent);
    void WriteGroundCache(const char* fileName);
    void LoadProceduralFoliage();
    // Word sums of the terrain meshes' GUIDs.
    void GetTerrainIdentity(uint8_t out[16]) const;
    // The last terrain step of loading: relights the patch terrain when needed and rewrites the
    // ground cache when it was stale or relit.
    void UpdatePatchTerrainLighting();
    // The flags linking the steps of one load; loading clears them first.
    static void ClearGroundCacheFlags();
    static bool IsGroundCacheCurrent();
    static bool IsGroundCacheLoaded();

    // Loading steps outside the slot table (LevelLoad.cpp).
    void LoadCutScenes();
    void LoadSkyMesh();
    // Replaces the sky instance by one of the mesh playing "Idle".
    void SetSkyMesh(CShadedMesh* mesh);
    void AddDefaultObserverCamera();
    // Level folder + "AssetDatabase.qzb".
    std::string GetAssetDatabasePath() const;
    // One glow per "glow=" string attach point of the instance and of its children, depth-first.
    void CreateGlowEmitters(CMeshInstance* instance);

    // The level file for the lines that speak of the level, or "<level text>" when none was given.
    std::string GetLevelFileName() const;
    // One log line about the level: "CGameLevel: <level file>: " and the formatted text.
    void LevelPrintf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // The data-problem line (standard error and the log) for a file that a key of the level names
    // and that is missing or cannot be read; outcome says what the level does without it.
    void ReportKeyFile(const char* key, const char* file, const char* outcome) const;
    // One data line for a mesh named by the key whose materials container did not give all its
    // materials (missing, cut short or damaged).
    void ReportUnreadMaterials(const char* key, const CShadedMesh& mesh) const;

    COctree* GetOctree() const;
    CGameObjectTable& GetDynamicObjects() { return m_dynamicObjects; }
    const std::list<CGameObject*>& GetTickedStaticObjects() const { return m_tickedStaticObjects; }
    const std::list<CGameObject*>& GetPassiveObjects() const { return m_passiveObjects; }
    const std::vector<CGenericCam*>& GetCameras() const { return m_cameras; }
    int32_t GetActiveCameraIndex() const { return m_activeCamera; }
    float GetLevelTime() const { return m_levelTime; }
    const std::string& GetLevelText() const { return m_levelText; }
    const CBox& GetCurrentViewBox() const { return m_currentViewBox; }
    float GetScreenSizeFactor() const { return m_screenSizeFactor; }
    bool IsCullCameraEnabled() const { return m_cullCameraEnabled; }
    // Freezes the culling camera at the view, as F8 does with the engine debug switch; null lets
    // culling follow the drawn camera again.
    void SetCullCamera(const CCamera* frozen);
    int32_t GetDebugDrawMode() const { return m_debugDrawMode; }
    bool IsDebugDrawOn() const { return m_debugDraw; }
    // Picks the debug view Ctrl+Shift+F10 steps through (0 to LEVEL_DEBUG_VIEWS - 1; any other value
    // turns the views off). They are drawn only while the engine debug switch is on.
    void SetDebugDrawMode(int32_t mode);
    // The lights' view that Ctrl+Shift+F9 toggles.
    void SetLightingDebug(bool bOn) { m_lightingDebug = bOn; }
    bool IsLightingDebugOn() const { return m_lightingDebug; }
    // The draw list of the last render, in drawing order.
    const std::vector<CBoundedObject*>& GetDrawList() const { return m_drawList; }

    // Environment parts beyond the base's.
    CFogState* m_skyFog = nullptr;
    CContactEffects* m_contactEffects = nullptr;
    CVisibilityNetwork* m_visibilityNetwork = nullptr;
    // Created by the level's loading; null: every dynamic object is ticked.
    CSleepableObjectManager* m_sleepableObjects = nullptr;
    CRenderablePatchGrid* m_patchTerrain = nullptr;
    CImposterSet* m_imposterSet = nullptr;
    CGroundDetail* m_groundDetail = nullptr;
    std::vector<CMeshInstance*> m_terrainMeshes;
    CMeshInstance* m_skyMesh = nullptr;
    std::string m_levelFolder;
    std::string m_levelText;
    // The file the level text came from (SetNextLevelFileName); empty when unknown.
    std::string m_levelFileName;
    float m_nearSliceFraction = 0.05f;
    float m_farSliceFraction = 0.05f;
    bool m_renderSkyFirst = false;
    CPhysicsWorld* m_physicsWorld = nullptr;
    CCollisionObject* m_terrainMeshCollision = nullptr;
    CCollisionObject* m_patchTerrainCollision = nullptr;
    CGroundDrawInterface* m_groundDetailDrawInterface = nullptr;
    CLoadingScreen2D* m_loadingScreen = nullptr;
    // The terrain's wireframe debug view; the sky is drawn solid while it is on.
    bool m_wireframeView = false;
    // "Script" records parsed from Behavior blocks: the actions they parameterise do not own them,
    // so the level frees them after its objects.
    std::vector<void*> m_scriptRecords;

private:
    // Pulls an object out of the octree when it is a bounded object inside it.
    void RemoveFromOctree(CGameObject* object);
    void InsertIntoOctree(CGameObject* object, bool bOnlyWhenOutside);
    // Render steps that read better on their own.
    void SortDrawList(const CCamera& camera);
    void ReportDrawList(const CCamera& camera);
    void HandleDebugKeys();
    void DrawDebugViews(CSceneDrawContext& context);
    // Loading steps that read better on their own (LevelLoad.cpp).
    void ApplyLevelSwitches();
    void WalkAttachPoints(CMeshInstance* instance, int32_t walk);
    // A body of the attach point's XRef child instance with its text and UsePhysics; null when
    // there is no child or no body.
    CGameObject* CreateXRefBody(CMeshInstance* instance, uint32_t index, const char* text, CMeshInstance*& child);
    void* ParseBehavior(const char* text);
    void FreeScriptRecords();
    void DrawTerrainMeshDebug(CSceneDrawContext& context, CMeshInstance* mesh);

    std::list<CGameObject*> m_tickedStaticObjects;
    std::list<CGameObject*> m_passiveObjects;
    CGameObjectTable m_dynamicObjects;
    std::vector<CGenericCam*> m_cameras;
    int32_t m_activeCamera = -1;
    float m_levelTime = 0.0f;
    // The collision caches read m_levelTime while the level's physics world exists.
    bool m_bCacheClockInstalled = false;
    CBox m_currentViewBox;
    float m_screenSizeFactor = 0.0f;
    std::vector<CBoundedObject*> m_drawList;
    // The context the level last drew through (it became that context's environment).
    CSceneDrawContext* m_drawContext = nullptr;

    // Debug state of the render.
    bool m_cullCameraEnabled = false;
    CCamera m_cullCamera;
    CCamera m_clipCamera;
    bool m_debugDraw = false;
    int32_t m_debugDrawMode = -1;
    bool m_lightingDebug = false;
};

// A level key's number truncated toward zero: a value beyond the integers saturates and one that
// is no number counts as 0, so a hostile text never reaches an undefined conversion.
int32_t SaturatingInteger(float value);
int32_t GetPropertyInteger(const char* text, const char* key, int32_t defaultValue);
// Whether a key's value reads as a number at all (a word reads as 0 and "nan" is none).
bool IsNumberText(const std::string& text);
// Whether the text names any key a level reads (outside "//" comments): a text naming none is no
// level at all.
bool NamesAnyLevelKey(const char* text);

// The process-wide XRef switch (initially on): whether XRef attach points create objects. Only a
// level that carries LoadXRefs or LoadTerrainXRefs changes it, so it outlives the level.
bool IsXRefLoadingEnabled();
void SetXRefLoadingEnabled(bool enabled);

// The file the next level text comes from: the next level's Init takes it (and clears it), so that
// the lines about that level name its file.
void SetNextLevelFileName(const char* name);

// Fills the world's load seam: the world's new level runs Init with the level text.
void InstallLevelLoadSeams();

// Fills the world's, the session's and the animation's level seams with the level's operations,
// creating class 5 through CreateGameLevelObject.
void InstallGameLevelSeams();
// A new level as the world's factory makes it for class 5.
CGameObject* CreateGameLevelObject();
