// Environment cube maps and the refraction texture of one environment context. Maps are custom
// textures of the rasterizer (never released here): a default map at the scene's centre, and a
// fixed pool that reflection regions take on first sight and keep. Region maps are rendered once
// (or loaded from the cache file) and again only when the device lost them or the force keys ask.
#pragma once

#include "anim/Light.h"
#include "core/Box.h"
#include "core/Vector.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBoundedObject;
class CCamera;
class CMaterial;
class CMeshInstance;
class CRenderableInstance;
class CSceneDrawContext;
class CSpacialHeirarchy;
struct COrientation;

// Region types and the render flags they select.
constexpr int32_t REFLECTION_TYPE_SKY = 0;
constexpr int32_t REFLECTION_TYPE_BOX = 1;
constexpr int32_t REFLECTION_TYPE_FULL = 2;
constexpr int32_t REFLECTION_TYPE_CUSTOM = 3;
constexpr uint32_t REFLECTION_RENDER_SCENE = 0x08;   // objects, imposters and terrain
constexpr uint32_t REFLECTION_RENDER_OBJECTS = 0x10; // objects and freshly prepared imposters
constexpr uint32_t REFLECTION_RENDER_SKY = 0x40;

// Update flags of a region; only the flares change what an update does.
constexpr uint32_t REFLECTION_UPDATE_BOX_PROJECTION = 0x1;
constexpr uint32_t REFLECTION_UPDATE_LIGHT_FLARES = 0x2;
constexpr uint32_t REFLECTION_UPDATE_DYNAMICS = 0x4;
constexpr uint32_t REFLECTION_UPDATE_FULL = 0x8;

// An instance's reflection map field: not looked up yet, or inside no region.
constexpr int32_t REFLECTION_NOT_LOOKED_UP = -1;
constexpr int32_t REFLECTION_NO_REGION = -2;

constexpr int32_t REFLECTION_MAP_SIZE = 128;
constexpr uint32_t REFLECTION_CACHE_VERSION = 4;
constexpr uint32_t REFLECTION_CACHE_HEADER_SIZE = 24;
// Direct3D format of the cached faces (X8R8G8B8).
constexpr uint32_t REFLECTION_CACHE_FORMAT = 22;
constexpr int32_t REFLECTION_RECEIVER_IGNORE_TAG = 14;

constexpr int32_t REFRACTION_TYPE_LOCAL = 0;
constexpr int32_t REFRACTION_TYPE_STATIC = 1;
constexpr int32_t REFRACTION_TYPE_WORLD = 2;
constexpr int32_t REFRACTION_TEXTURE_SIZE = 512;
// Hierarchy objects a refraction region draws: renderable and told when visible.
constexpr uint32_t REFRACTION_OBJECT_FLAGS = 0x200 | 0x1000;

struct CReflectionRegion
{
    // The carrier; not owned.
    CMeshInstance* m_instance = nullptr;
    int32_t m_attachIndex = -1;
    uint8_t m_defaultOverride = 0;
    uint8_t m_maskCarrier = 1;
    int32_t m_type = REFLECTION_TYPE_SKY;
    uint32_t m_updateFlags = 0;
    float m_bgBrightness = 1.0f;
    float m_lightBrightness = 1.0f;
    C3DVector m_position;
    CBox m_box = CBox(C3DVector(0, 0, 0), 0.0f);
    int32_t m_mapIndex = -1;
    uint8_t m_dirty = 1;
    std::unique_ptr<CLightReceiver> m_lightReceiver;
};

struct CReflectionMap
{
    int32_t m_ownerRegion = -1;
    int32_t m_customTexture = -1;
    // 0 until first rendered or loaded, 6 afterwards.
    int32_t m_renderCounter = 0;
    float m_weight = 1.0f;
};

struct CRefractionRegion
{
    CMeshInstance* m_instance = nullptr;
    int32_t m_attachIndex = -1;
    CBox m_box = CBox(C3DVector(0, 0, 0), 0.0f);
    int32_t m_type = REFRACTION_TYPE_LOCAL;
    float m_edgeFactor = 0.1f;
    float m_eyeFactor = 0.7f;
    // Filled from the hierarchy the first time the box is in view; objects are not owned and leave
    // the cache when they leave the hierarchy.
    std::vector<CBoundedObject*> m_objectCache;
};

class CReflectionManager
{
public:
    // Everything empty or null, no default map.
    CReflectionManager();
    ~CReflectionManager();
    CReflectionManager(const CReflectionManager&) = delete;
    CReflectionManager& operator=(const CReflectionManager&) = delete;

    // Everything is drawn through the draw context; the hierarchy (null without a level) supplies the
    // objects and the default map's centre. The default map is dirty afterwards.
    void Init(CSceneDrawContext* drawContext, CSpacialHeirarchy* hierarchy, CMaterial* glowMaterial,
              float skyFactor, float lightFactor);
    void SetDefaultFactors(float skyFactor, float lightFactor);
    // A count of -1 means one map per region so far. With a cache file, a header that does not match
    // (version 4, the count, the fingerprint) starts the file over.
    void AllocateCustomMaps(int32_t count, const uint32_t fingerprint[4], const char* cacheFileName);
    // Reads the region's settings from the attach point's property text; returns its index.
    int32_t AddCustomRegion(CMeshInstance* instance, int32_t attachIndex);
    // The cube map to bind for the instance: its region's map, else the default map.
    int32_t GetReflectionMap(CRenderableInstance& instance);
    // Once per rendered frame: the default map, the refraction texture, then the region maps.
    void Update(bool bCull);
    void RenderEnvironmentIntoMap(int32_t map, const C3DVector& position, CMeshInstance* leaveOut,
                                  uint32_t flags, float brightness);
    void RenderLightFlares(int32_t map, const C3DVector& position, CLightReceiver& receiver, bool bClearColor,
                           float brightness);
    // Rows: view direction, left (view x up), up; in Direct3D cube-face order.
    static void GetCubeFaceOrientation(COrientation& out, int face);
    void UpdateRegionBox(CReflectionRegion& region);

    // Refraction: regions, the texture drawn from the current camera, and its update.
    int32_t AddRefractionRegion(CMeshInstance* instance, int32_t attachIndex);
    // Null when the index is not below the count.
    CRefractionRegion* GetRefractionRegion(uint32_t index);
    void UpdateRefractionBox(CRefractionRegion& region);
    void UpdateRefraction();

    // The hierarchy's notice that an object left it: it leaves every object cache.
    void OnObjectRemoved(CBoundedObject* object);

    CSceneDrawContext* m_drawContext = nullptr;
    CSpacialHeirarchy* m_spatialHierarchy = nullptr;
    CMaterial* m_glowMaterial = nullptr;
    int32_t m_defaultMap = -1;
    float m_skyFactor = 0.0f;
    float m_lightFactor = 0.0f;
    uint8_t m_defaultMapDirty = 0;
    std::optional<std::string> m_cacheFileName;
    std::vector<CReflectionRegion> m_regions;
    std::vector<CReflectionMap> m_maps;
    std::unique_ptr<CLightReceiver> m_lightReceiver;
    std::vector<CRefractionRegion> m_refractionRegions;
    std::unique_ptr<CMaterial> m_refractionMaterial;

private:
    bool ForceKeysHeld() const;
    void ListenToHierarchy(CSpacialHeirarchy* hierarchy);
};

// What the renderer's shaders ask of the current environment when they draw an instance: the cube
// map to bind (-1 without a reflection manager) and the refraction region of the instance's
// refraction index with the texture to bind (null without one).
int32_t GetEnvironmentReflectionMap(const CEnvironmentContext* environment, CRenderableInstance& instance);
const CRefractionRegion* GetEnvironmentRefractionRegion(const CEnvironmentContext* environment,
                                                        uint32_t index);
CMaterial* GetEnvironmentRefractionTexture(const CEnvironmentContext* environment);
