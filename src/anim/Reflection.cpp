/*
 * Draws a level's surroundings into cube maps for shiny objects, and a view of chosen objects into
 * a texture for refracting ones. Init supplies the draw context, regions are added for attach
 * points, and AllocateCustomMaps then builds a limited pool of cube textures. Update refreshes the
 * default map, then the refraction texture, then the region maps, which come from a cache file
 * when possible and are rendered otherwise. GetReflectionMap picks the map for an instance and
 * falls back to the default one. The passes borrow the shared draw context and the rasterizer's
 * render target, so they have to hand both back before anything else draws.
 */
#include "anim/Reflection.h"

#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "app/GameWorld.h"
#include "core/Camera.h"
#include "core/Color.h"
#include "core/DebugSwitches.h"
#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "core/Orientation.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "platform/win32/Files.h"
#include "platform/win32/Keyboard.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialHierarchy.h"
#include "scene/SpatialQuery.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace
{

constexpr float REFLECTION_NEAR = 1.0f;
constexpr float REFLECTION_FAR = 1000.0f;
constexpr float FLARE_FAR = 50.0f;
// Ninety degrees in radians. With an aspect of 1, six such views from one point meet edge to edge
// and cover every direction.
constexpr float CUBE_FACE_FIELD_OF_VIEW = 1.5707964f;
// The sky gets only the last twentieth of the depth range, which puts it at the far end although
// it is drawn after the scene.
constexpr float SKY_NEAR_DEPTH = 0.95f;
constexpr float SKY_FAR_DEPTH = 1.0f;
constexpr uint32_t DARKEN_BLEND_OVERRIDE = 0x200000;
constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;
constexpr uint16_t ENUMERATE_ALL_LIGHTS = 0x7FFF;
constexpr uint32_t D3DFMT_R5G6B5_CODE = 23;
constexpr uint32_t GLOW_BLEND_SELECTOR = 0x100000;
constexpr uint32_t GLOW_BLEND_MODE = 0x200;
constexpr uint32_t REFRACTION_BLEND_MODE = 0x100;
constexpr uint32_t REFRACTION_CREATION_FLAGS = 0x80;

// Face table: view direction, left and up of each cube face in Direct3D order.
const C3DVector CUBE_FACES[6][3] = {
    {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {-1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
};

CRasterizerInterface* Rasterizer()
{
    return GetRasterizerInterface();
}

// The current level through the seam; null without one.
CEnvironmentContext* CurrentLevel()
{
    const CAnimSeams& seams = GetAnimSeams();
    return seams.level.GetCurrentLevel ? seams.level.GetCurrentLevel() : nullptr;
}

// False without a level and also when the seam has no sky query installed, so callers need no test
// of their own.
bool LevelHasSky(CEnvironmentContext* level)
{
    const CAnimSeams& seams = GetAnimSeams();
    return level && seams.level.HasSkyMesh && seams.level.HasSkyMesh(level);
}

CRenderablePatchGrid* LevelTerrain(CEnvironmentContext* level)
{
    const CAnimSeams& seams = GetAnimSeams();
    return level && seams.level.GetTerrain ? seams.level.GetTerrain(level) : nullptr;
}

CImposterSet* LevelImposters(CEnvironmentContext* level)
{
    const CAnimSeams& seams = GetAnimSeams();
    return level && seams.level.GetImposterSet ? seams.level.GetImposterSet(level) : nullptr;
}

// Without a game world the time is 0, which still lets terrain and imposters be prepared.
float WorldSeconds()
{
    const CGameWorld* world = GetGameWorld();
    return world ? float(world->GetWorldTime()) : 0.0f;
}

// A new 128 x 128 cube render target of the back buffer's format; -1 without a rasterizer.
int32_t CreateCubeMap()
{
    CRasterizerInterface* rasterizer = Rasterizer();
    if (!rasterizer)
        return -1;
    uint32_t format = rasterizer->GetBackBufferInfo().m_format;
    return rasterizer->CreateCustomTexture(nullptr, format, REFLECTION_MAP_SIZE, REFLECTION_MAP_SIZE, 0, true,
                                           false, false, true, false);
}

// Without a rasterizer the answer is 2, the status on which Update leaves a map alone. Status 1
// makes Update redraw the map.
int32_t TextureStatus(int32_t index)
{
    CRasterizerInterface* rasterizer = Rasterizer();
    return rasterizer ? rasterizer->GetCustomTextureStatusByIndex(index) : 2;
}

// Receivers of the manager: no fading, every enumeration re-evaluates changed lights.
std::unique_ptr<CLightReceiver> NewReceiver(CRenderableInstance* owner)
{
    auto receiver = std::make_unique<CLightReceiver>(owner);
    receiver->m_fadeRate = 0.0f;
    receiver->m_refreshInterval = 0.0f;
    receiver->m_ignoreTag = REFLECTION_RECEIVER_IGNORE_TAG;
    return receiver;
}

// Null for a missing instance or mesh and for an index outside the attach table. The region then
// keeps its default settings.
const char* AttachText(CMeshInstance* instance, int32_t attachIndex)
{
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh || attachIndex < 0 || uint32_t(attachIndex) >= mesh->GetAttachTable().GetCount())
        return nullptr;
    return mesh->GetAttachTable().GetAttachPointText(uint32_t(attachIndex));
}

// The attach point's box, when it is a box attachment.
const CBoxAttachment* BoxAttachment(CMeshInstance* instance, int32_t attachIndex)
{
    CShadedMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh || attachIndex < 0 || uint32_t(attachIndex) >= mesh->GetAttachTable().GetCount())
        return nullptr;
    const CAttachPoint* point = mesh->GetAttachTable().GetAttachPoint(uint32_t(attachIndex));
    if (!point || point->m_attachType != ATTACH_BOX)
        return nullptr;
    // The type tag has been tested already; the dynamic cast still gives null if the object is of
    // another class.
    return dynamic_cast<const CBoxAttachment*>(point);
}

// A property text value compared without case; the value is copied out of the shared buffer.
int32_t ReadType(const char* text, const char* const* names, int32_t count)
{
    const char* value = text ? GetPropertyString(text, "type", false, false, nullptr) : nullptr;
    // A missing type and an unknown one both end as index 0, the first name in the table: "sky"
    // for reflection regions, "local" for refraction regions.
    if (!value)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        if (strcasecmp(value, names[i]) == 0)
            return i;
    return 0;
}

// The unit vector, an approximate length below 0.000001 counting as 1.
C3DVector ApproxNormalized(const C3DVector& v)
{
    // The length is an approximation, so the result is only nearly of unit length. That is enough
    // for placing flares.
    float length = v.ApproxLength();
    if (length < 0.000001f)
        length = 1.0f;
    return v * (1.0f / length);
}

// The renderable instance a hierarchy object stands for (its owner), or null.
CRenderableInstance* OwnerInstance(const CBoundedObject* object)
{
    // The cast is unchecked: it holds only for objects whose owner really is a renderable
    // instance.
    return static_cast<CRenderableInstance*>(object->m_owner);
}

// The draw context's camera and viewport, put back on every way out.
class CSavedCamera
{
public:
    // Take the copy before the first SetCamera. Nothing is restored on destruction, so the
    // function that creates this object has to call Restore itself once its drawing is done.
    explicit CSavedCamera(CSceneDrawContext& context)
        : m_context(context), m_camera(context.GetCamera()), m_viewport(context.GetViewport()),
          m_hadFrustum(context.GetCameraFrustum() != nullptr)
    {
    }
    // A copied camera comes without its view volume: one that existed is built again.
    void Restore()
    {
        // The camera goes first because the view volume is built from the camera that is current.
        m_context.SetCamera(m_camera, &m_viewport);
        if (m_hadFrustum)
            m_context.BuildCameraFrustum();
    }
    const CCamera& Camera() const { return m_camera; }

private:
    CSceneDrawContext& m_context;
    CCamera m_camera;
    CBox m_viewport;
    bool m_hadFrustum;
};

// Starts from a copy of the current camera, so settings not changed here carry over. Orthographic
// mode has to go, since a cube face needs perspective. The orientation is still that of the source
// camera until FaceCamera sets it.
CCamera CubeCamera(const CCamera& from, const C3DVector& position, float farPlane)
{
    CCamera camera = from;
    camera.DisableOrthographic();
    camera.SetNear(REFLECTION_NEAR);
    camera.SetFar(farPlane);
    camera.SetAspect(1.0f);
    camera.SetFieldOfView(CUBE_FACE_FIELD_OF_VIEW);
    CXForm xform = camera.GetXForm();
    xform.m_position = position;
    camera.SetXForm(xform);
    return camera;
}

// Replaces the orientation only; the position given by CubeCamera stays, so all six faces share
// one eye point.
void FaceCamera(CCamera& camera, int face)
{
    CXForm xform = camera.GetXForm();
    CReflectionManager::GetCubeFaceOrientation(xform.m_orientation, face);
    camera.SetXForm(xform);
}

// Plain function for the hierarchy's callback. The listener pointer is the manager that
// ListenToHierarchy passed in, which makes the cast back valid.
void NotifyRemoved(void* listener, CBoundedObject* object)
{
    static_cast<CReflectionManager*>(listener)->OnObjectRemoved(object);
}

// Process-wide working storage of the refraction update.
std::vector<CBoundedObject*>& RefractionObjects()
{
    // One list serves all managers and keeps its capacity between updates. It also keeps the
    // pointers of the last update, which is why OnObjectRemoved has to clean it too.
    static std::vector<CBoundedObject*> objects;
    return objects;
}

std::vector<CMeshInstance*>& RefractionInstances()
{
    // Emptied and refilled by UpdateRefraction before use; the entries mean nothing between
    // updates.
    static std::vector<CMeshInstance*> instances;
    return instances;
}

} // namespace

CReflectionManager::CReflectionManager() = default;

// The hierarchy holds a bare pointer to this manager and would call into freed memory if it stayed
// registered. A hierarchy still attached must therefore be alive at this point.
CReflectionManager::~CReflectionManager()
{
    if (m_spatialHierarchy)
        m_spatialHierarchy->RemoveRemovalListener(this);
}

// Leaves the old hierarchy before joining the new one, so passing the same one twice still leaves
// a single registration. Null just stops listening.
void CReflectionManager::ListenToHierarchy(CSpacialHeirarchy* hierarchy)
{
    if (m_spatialHierarchy)
        m_spatialHierarchy->RemoveRemovalListener(this);
    m_spatialHierarchy = hierarchy;
    if (hierarchy)
        hierarchy->AddRemovalListener(NotifyRemoved, this);
}

// Must come before AllocateCustomMaps, which sets up the glow material given here. No texture is
// created yet. The receiver has no owner instance because it gathers light for the default map,
// not for an object.
void CReflectionManager::Init(CSceneDrawContext* drawContext, CSpacialHeirarchy* hierarchy,
                              CMaterial* glowMaterial, float skyFactor, float lightFactor)
{
    m_drawContext = drawContext;
    ListenToHierarchy(hierarchy);
    m_glowMaterial = glowMaterial;
    m_lightReceiver = NewReceiver(nullptr);
    m_skyFactor = skyFactor;
    m_lightFactor = lightFactor;
    m_defaultMapDirty = 1;
}

// Nothing is drawn here: the dirty mark makes the next Update redraw the default map, once its
// texture is ready for it.
void CReflectionManager::SetDefaultFactors(float skyFactor, float lightFactor)
{
    m_skyFactor = skyFactor;
    m_lightFactor = lightFactor;
    m_defaultMapDirty = 1;
}

// Builds the pool of cube maps and checks the cache file that may fill them. The four fingerprint
// words tie the file to its content: if one differs, the file is deleted and started again. A null
// file name turns caching off.
void CReflectionManager::AllocateCustomMaps(int32_t count, const uint32_t fingerprint[4],
                                            const char* cacheFileName)
{
    if (cacheFileName)
        m_cacheFileName = cacheFileName;
    else
        m_cacheFileName.reset();

    CRasterizerInterface* rasterizer = Rasterizer();
    if (m_glowMaterial)
    {
        m_glowMaterial->m_materialFlags |= GLOW_BLEND_SELECTOR;
        m_glowMaterial->UpdateRenderFlags();
        m_glowMaterial->SetBlendMode(GLOW_BLEND_MODE, 0, 1, true);
        // Clamping without mirroring keeps the glow picture from repeating at the border of a
        // flare quad.
        m_glowMaterial->m_materialFlags |= MATERIAL_CLAMP_U | MATERIAL_CLAMP_V;
        m_glowMaterial->m_materialFlags &= ~(MATERIAL_MIRROR_U | MATERIAL_MIRROR_V);
        CTextureBitmap* bitmap = m_glowMaterial->GetPrimaryBitmap();
        // A bitmap that already has a hardware texture is left as it is, so calling this again
        // does not create a second one.
        if (bitmap && !bitmap->GetHardwareTexture() && rasterizer)
            rasterizer->CreateCustomTexture(bitmap, D3DFMT_R5G6B5_CODE, int32_t(bitmap->GetWidth()),
                                            int32_t(bitmap->GetHeight()), 1, false, true, false, false,
                                            false);
    }

    // With -1 each region gets a map, so the regions must be added first: five regions give five
    // pool maps, plus the default map. With a smaller count, regions that find no free map use the
    // default one.
    if (count == -1)
        count = int32_t(m_regions.size());
    DebugPrintf("CReflectionManager: Allocating %d Custom Reflection Maps!\n", count);

    if (m_cacheFileName)
    {
        const char* name = m_cacheFileName->c_str();
        // A read-only mark would make the delete and the writes below fail. The result is ignored,
        // so a file that does not exist is no problem.
        platform::SetFileAttributesA(name, platform::FILE_ATTRIBUTE_NORMAL);
        const bool bExists = FileExists(name);
        bool bValid = false;
        if (bExists)
        {
            CFileReference header(name, 0, -1);
            uint32_t size = 0;
            char* bytes = header.LoadData(&size);
            // The size has to match exactly before the bytes are read as a header; an empty, cut
            // or longer entry counts as invalid.
            if (bytes && size == REFLECTION_CACHE_HEADER_SIZE)
            {
                uint32_t words[6] = {};
                CMemoryIOStream stream;
                stream.SetBuffer(bytes, int32_t(size), false);
                // The words are version, map count and the four fingerprint words. The count
                // matters because entries in the file are found by map number. The comparisons run
                // only if all six words could be read.
                bValid = SerializeUInt32Sequence(words, 6, stream, false) &&
                         words[0] == REFLECTION_CACHE_VERSION && words[1] == uint32_t(count) &&
                         std::equal(fingerprint, fingerprint + 4, words + 2);
            }
            // Freed only after the stream that read from the buffer has gone out of scope.
            if (bytes)
                FileFreeBuffer(bytes);
        }
        // A file that was not there gets its header too, so the maps saved now are found next time.
        if (!bValid && (!bExists || FileDelete(name)))
        {
            uint32_t words[6] = {REFLECTION_CACHE_VERSION, uint32_t(count), fingerprint[0],
                                 fingerprint[1],           fingerprint[2],  fingerprint[3]};
            CMemoryIOStream stream;
            stream.Open(nullptr, true);
            CFileReference header(name, 0, -1);
            // A failed write is only logged. If no file results, the FileExists test in Update
            // makes it render the maps instead of loading them.
            if (!SerializeUInt32Sequence(words, 6, stream, true) ||
                !header.WriteData(stream.GetBuffer(), stream.GetSize()))
                DebugPrintf("CReflectionManager: could not write the header of '%s'\n", name);
        }
    }

    // The old indices point into the pool that is about to be replaced; -1 makes each region claim
    // a map afresh in Update.
    for (CReflectionRegion& region : m_regions)
        region.m_mapIndex = -1;
    // The default map stands outside the pool, so a fallback exists even with a count of 0.
    m_defaultMap = CreateCubeMap();
    m_maps.clear();
    for (int32_t i = 0; i < count; ++i)
    {
        CReflectionMap map;
        map.m_customTexture = CreateCubeMap();
        m_maps.push_back(map);
    }
}

// Registers a region for an attach point and returns its index. Instances and pool maps refer to
// regions by that index, so the order of the list must not change afterwards.
int32_t CReflectionManager::AddCustomRegion(CMeshInstance* instance, int32_t attachIndex)
{
    static const char* const TYPES[] = {"sky", "box", "full", "custom"};
    const char* text = AttachText(instance, attachIndex);
    CReflectionRegion region;
    region.m_instance = instance;
    region.m_attachIndex = attachIndex;
    if (text)
    {
        // Only regions with this mark are searched when GetReflectionMap looks for the region an
        // instance stands in.
        region.m_defaultOverride = GetPropertyBool(text, "DefaultOverride", false) ? 1 : 0;
        // On unless the text says otherwise: the carrier is left out of its own map, where it
        // could block the view from the region's centre.
        region.m_maskCarrier = GetPropertyBool(text, "MaskCarrier", true) ? 1 : 0;
        // The position in the name table is stored as the type, so the table must keep the order
        // of the REFLECTION_TYPE values.
        region.m_type = ReadType(text, TYPES, 4);
        static const char* const FLAGS[] = {"UpdateBoxProjection", "UpdateLightFlares", "UpdateDynamics",
                                            "UpdateFull"};
        // The place of a name in the table decides its bit: UpdateBoxProjection is 1,
        // UpdateLightFlares 2, UpdateDynamics 4 and UpdateFull 8. Reordering the names would
        // change what Update reads from the flags.
        for (uint32_t bit = 0; bit < 4; ++bit)
            if (GetPropertyBool(text, FLAGS[bit], false))
                region.m_updateFlags |= 1u << bit;
        region.m_bgBrightness = GetPropertyFloat(text, "BGBrightness", 1.0f);
        region.m_lightBrightness = GetPropertyFloat(text, "LightBrightness", 1.0f);
    }
    region.m_lightReceiver = NewReceiver(instance);
    m_regions.push_back(std::move(region));
    return int32_t(m_regions.size()) - 1;
}

// Searches the regions once and remembers the answer in the instance, so an instance that moves
// later keeps its region until its field is set back to REFLECTION_NOT_LOOKED_UP. The region boxes
// are filled in by Update, so one should have run before the first lookup.
int32_t CReflectionManager::GetReflectionMap(CRenderableInstance& instance)
{
    if (instance.m_reflectionMap == REFLECTION_NOT_LOOKED_UP)
    {
        // Stored before the search, so a miss is remembered as well and the regions are not
        // searched again on each call.
        instance.m_reflectionMap = REFLECTION_NO_REGION;
        for (size_t i = 0; i < m_regions.size(); ++i)
        {
            if (!m_regions[i].m_defaultOverride)
                continue;
            const C3DVector position = instance.GetWorldXForm().m_position;
            if (m_regions[i].m_box.ContainsPoint(position))
            {
                // The first match wins: where boxes overlap, the region added earlier is used.
                instance.m_reflectionMap = int32_t(i);
                break;
            }
        }
    }
    const int32_t regionIndex = instance.m_reflectionMap;
    // Two tests are needed: the instance may have no region, and a region may not have been given
    // a map yet. Either way the default map is returned.
    if (regionIndex >= 0 && size_t(regionIndex) < m_regions.size())
    {
        const int32_t mapIndex = m_regions[size_t(regionIndex)].m_mapIndex;
        if (mapIndex >= 0 && size_t(mapIndex) < m_maps.size())
            return m_maps[size_t(mapIndex)].m_customTexture;
    }
    return m_defaultMap;
}

// Runs on each Update so that box and centre follow a moving carrier. The attachment's box is
// shifted to the point's world position but not turned. If the attach point is not a box, the
// previous values stay.
void CReflectionManager::UpdateRegionBox(CReflectionRegion& region)
{
    const CBoxAttachment* box = BoxAttachment(region.m_instance, region.m_attachIndex);
    if (!box)
        return;
    region.m_instance->GetAttachPointWorldPosition(uint32_t(region.m_attachIndex), region.m_position);
    region.m_box = box->m_box;
    region.m_box.Translate(region.m_position);
}

void CReflectionManager::GetCubeFaceOrientation(COrientation& out, int face)
{
    // Numbers outside 0 to 5 are pulled to the nearest face, so -1 gives face 0 and 7 gives face
    // 5; the table is never read out of bounds.
    face = std::clamp(face, 0, 5);
    for (int row = 0; row < 3; ++row)
        out.m_rows[row] = CUBE_FACES[face][row];
}

// Shift, Control and R together, in debug mode only. The result makes Update redraw the maps and
// pass over the cached copies.
bool CReflectionManager::ForceKeysHeld() const
{
    return EngineDebug && platform::GetAsyncKeyState(platform::VK_SHIFT) &&
           platform::GetAsyncKeyState(platform::VK_CONTROL) && platform::GetAsyncKeyState('R');
}

// With bCull set, regions outside the view are skipped. They keep their dirty mark and are
// refreshed on an Update that finds them in view.
void CReflectionManager::Update(bool bCull)
{
    if (!m_drawContext)
        return;
    const bool bForce = ForceKeysHeld();
    CEnvironmentContext* level = CurrentLevel();
    const bool bSky = m_spatialHierarchy && LevelHasSky(level);
    // The default map is taken from the middle of the whole hierarchy, as it has to serve objects
    // anywhere. The camera position is used only when there is no hierarchy or no root.
    C3DVector centre = m_drawContext->GetCamera().GetXForm().m_position;
    if (m_spatialHierarchy)
        if (CBoundedBase* root = m_spatialHierarchy->GetRoot())
            centre = root->m_box.GetCenter();

    bool bChanged = false;
    if (m_lightReceiver)
    {
        m_lightReceiver->SetPosition(centre);
        bChanged = m_lightReceiver->EnumerateLights(ENUMERATE_ALL_LIGHTS, nullptr);
    }

    const int32_t defaultStatus = TextureStatus(m_defaultMap);
    // Status 2 rules out drawing whatever else holds. Otherwise a status of 1, changed lights, new
    // factors or the debug keys each suffice.
    if (defaultStatus != 2 && (defaultStatus == 1 || bChanged || m_defaultMapDirty || bForce))
    {
        if (bSky)
            RenderEnvironmentIntoMap(m_defaultMap, centre, nullptr, REFLECTION_RENDER_SKY, m_skyFactor);
        // With a sky the flares are laid over the picture just drawn. Without one nothing has
        // filled the faces, so the flare pass clears them itself.
        if (m_lightFactor > 0.0f && m_lightReceiver)
            RenderLightFlares(m_defaultMap, centre, *m_lightReceiver, !bSky, m_lightFactor);
        // The high bit says that the key is down at this moment, not merely pressed since the last
        // query.
        if (EngineDebug && (platform::GetAsyncKeyState('R') & 0x8000))
            if (CRasterizerInterface* rasterizer = Rasterizer())
                rasterizer->SaveCustomTextureToTarga(m_defaultMap, "DefaultReflection");
        m_defaultMapDirty = 0;
    }

    UpdateRefraction();

    for (size_t i = 0; i < m_regions.size(); ++i)
    {
        CReflectionRegion& region = m_regions[i];
        UpdateRegionBox(region);
        // The cull test comes before a map is claimed, so a small pool goes to the regions that
        // come into view and not simply to the first ones in the list.
        if (bCull)
        {
            CPolyhedron* frustum = m_drawContext->BuildCameraFrustum();
            if (frustum && frustum->ClassifyBox(region.m_box, false, nullptr) == -1)
                continue;
        }
        if (region.m_mapIndex < 0 || size_t(region.m_mapIndex) >= m_maps.size())
        {
            auto freeMap = std::find_if(m_maps.begin(), m_maps.end(),
                                        [](const CReflectionMap& map) { return map.m_ownerRegion == -1; });
            // The pool is used up: the region goes without a map, and its instances get the
            // default one.
            if (freeMap == m_maps.end())
                continue;
            // Region and map name each other from here on, so later updates skip the search.
            freeMap->m_ownerRegion = int32_t(i);
            region.m_mapIndex = int32_t(freeMap - m_maps.begin());
        }
        const int32_t mapIndex = region.m_mapIndex;
        CReflectionMap& map = m_maps[size_t(mapIndex)];
        const int32_t status = TextureStatus(map.m_customTexture);
        if (status == 2)
            continue;
        // Redraws for the debug keys, a status of 1, a map not rendered yet or a dirty region.
        // Otherwise the picture from an earlier update is kept.
        if (!(bForce || status == 1 || map.m_renderCounter == 0 || region.m_dirty))
            continue;

        CRasterizerInterface* rasterizer = Rasterizer();
        bool bLoaded = false;
        if (m_cacheFileName && !bForce && FileExists(m_cacheFileName->c_str()) && rasterizer)
        {
            // Entry 0 of the file is the header and each map takes six entries after it: map 0
            // starts at entry 1, map 1 at 7, map 2 at 13. The save below must use the same
            // formula.
            CFileReference faces(m_cacheFileName->c_str(), 6 * mapIndex + 1, -1);
            bLoaded = rasterizer->LoadOrSaveCustomTexture(map.m_customTexture, &faces,
                                                          REFLECTION_CACHE_FORMAT, false);
        }
        // Also reached when the cache file exists but loading this map failed, so a partly filled
        // cache is completed map by map.
        if (!bLoaded)
        {
            // Each type adds to the one before: sky alone, then the scene, then the objects flag
            // as well. A custom region asks for none of them.
            RenderEnvironmentIntoMap(
                map.m_customTexture, region.m_position, region.m_maskCarrier ? region.m_instance : nullptr,
                region.m_type == REFLECTION_TYPE_SKY   ? REFLECTION_RENDER_SKY
                : region.m_type == REFLECTION_TYPE_BOX ? REFLECTION_RENDER_SKY | REFLECTION_RENDER_SCENE
                : region.m_type == REFLECTION_TYPE_FULL
                    ? REFLECTION_RENDER_SKY | REFLECTION_RENDER_SCENE | REFLECTION_RENDER_OBJECTS
                    : 0u,
                region.m_bgBrightness);
            if ((region.m_updateFlags & REFLECTION_UPDATE_LIGHT_FLARES) && region.m_lightBrightness > 0.0f &&
                region.m_lightReceiver)
                RenderLightFlares(map.m_customTexture, region.m_position, *region.m_lightReceiver, false,
                                  region.m_lightBrightness);
            // Saved after the flares are drawn, so a map loaded later already contains them.
            if (m_cacheFileName && rasterizer)
            {
                CFileReference faces(m_cacheFileName->c_str(), 6 * mapIndex + 1, -1);
                rasterizer->LoadOrSaveCustomTexture(map.m_customTexture, &faces, REFLECTION_CACHE_FORMAT,
                                                    true);
            }
        }
        // A counter other than 0 marks the map as rendered and stops the test above from asking
        // for it again.
        map.m_renderCounter = 6;
        map.m_weight = 1.0f;
        region.m_dirty = 0;
    }
}

// Draws the six faces of a cube map as seen from a point. The flags choose the parts, leaveOut
// names an instance not to draw, and a brightness below 1 darkens the result. All state changed on
// the way is put back after the loop, also when the loop breaks off early.
void CReflectionManager::RenderEnvironmentIntoMap(int32_t map, const C3DVector& position,
                                                  CMeshInstance* leaveOut, uint32_t flags, float brightness)
{
    if (!m_drawContext)
        return;
    CSceneDrawContext& context = *m_drawContext;
    CRasterizerInterface* rasterizer = Rasterizer();
    const CAnimSeams& seams = GetAnimSeams();
    CEnvironmentContext* level = CurrentLevel();
    CRenderablePatchGrid* terrain = LevelTerrain(level);
    CImposterSet* imposters = LevelImposters(level);
    const bool bSky = LevelHasSky(level);
    // Either flag brings in the hierarchy's objects and the imposters. Beyond that, terrain needs
    // the scene flag, and only the objects flag has the imposters rendered again for this
    // viewpoint.
    const bool bObjects = (flags & (REFLECTION_RENDER_SCENE | REFLECTION_RENDER_OBJECTS)) != 0;
    const float now = WorldSeconds();

    CSavedCamera saved(context);
    CCamera camera = CubeCamera(saved.Camera(), position, REFLECTION_FAR);

    bool bTerrainPass = false;
    if (flags & REFLECTION_RENDER_SCENE)
    {
        const char* meshName = "No Mesh";
        const char* jointName = "No Joint";
        if (leaveOut)
        {
            CMeshInstance* root = leaveOut->GetRootInstance() ? leaveOut->GetRootInstance() : leaveOut;
            const char* file = root->GetMesh() ? root->GetMesh()->GetFileRef() : nullptr;
            meshName = file ? file : "";
            jointName = leaveOut->GetName() ? leaveOut->GetName() : "";
        }
        DebugPrintf("CReflectionManager: Rendering Environment into Map #%d for mesh %s - %s\n", map,
                    meshName, jointName);
        if (terrain)
        {
            // The flag is kept so that the terrain can go back to its earlier state after the last
            // face. Selection and preparation happen once for all six faces, from the cube's
            // centre.
            bTerrainPass = seams.terrain.GetPassFlag ? seams.terrain.GetPassFlag(terrain) : false;
            if (seams.terrain.ResetSelection)
                seams.terrain.ResetSelection(terrain);
            if (seams.terrain.SetPassFlag)
                seams.terrain.SetPassFlag(terrain, true);
            if (seams.terrain.PrepareForRender)
            {
                context.SetCamera(camera, nullptr);
                seams.terrain.PrepareForRender(terrain, context, now);
            }
        }
    }
    if ((flags & REFLECTION_RENDER_OBJECTS) && imposters)
    {
        // The imposter pictures were made for another viewpoint, so they are marked stale and
        // rendered for this one. The same marking at the end makes them fit the normal camera
        // again.
        if (seams.level.MarkAllImposterSectionsDirty)
            seams.level.MarkAllImposterSectionsDirty(imposters);
        if (seams.level.RenderImposters)
            seams.level.RenderImposters(imposters, context, camera, now);
    }

    // The imposter set stands for its members in the map as it does on screen.
    context.SetReflectionPass(true);
    context.SetSkipImposterMembers(true);
    std::vector<CBoundedObject*> objects;
    for (int face = 0; face < 6; ++face)
    {
        FaceCamera(camera, face);
        context.SetCamera(camera, nullptr);
        objects.clear();
        if (bObjects && m_spatialHierarchy)
            if (CPolyhedron* frustum = context.BuildCameraFrustum())
            {
                CSpatialQueryExpr query;
                // Everything that is not fully outside the face's view is taken. An object across
                // a cube edge is drawn into both faces, which keeps the seam closed.
                query.Set(SPATIAL_QUERY_NOT_OUTSIDE, nullptr, nullptr, frustum, 0);
                m_spatialHierarchy->CollectByQuery(query, &objects, BOUNDED_RENDERABLE);
            }
        // Leaves only the loop: the clean-up below must still run, because the camera and the pass
        // switches have been changed by now.
        if (!rasterizer || !rasterizer->SwitchRenderTarget(nullptr, map, face, true))
            break;
        if (!context.BeginScene(nullptr, nullptr, true))
        {
            context.EndScene();
            continue;
        }
        // Colour is cleared only when the level has no sky. With one, the sky is relied on to fill
        // the background.
        context.Clear(true, !bSky, OPAQUE_BLACK);
        ClearRegisteredInstanceTables();
        if (bObjects)
        {
            for (CBoundedObject* object : objects)
                if (!leaveOut || OwnerInstance(object) != static_cast<CRenderableInstance*>(leaveOut))
                    object->OnVisible(context);
            if (imposters)
            {
                // The set's near members are drawn as meshes, by the set itself.
                context.SetReflectionPass(false);
                context.SetSkipImposterMembers(false);
                if (seams.level.DrawVisibleImposterObjects)
                    seams.level.DrawVisibleImposterObjects(imposters, context);
                context.SetReflectionPass(true);
                context.SetSkipImposterMembers(true);
                if (seams.level.DrawImposters)
                    seams.level.DrawImposters(imposters, context);
            }
            if ((flags & REFLECTION_RENDER_SCENE) && level && seams.level.RenderTerrain)
                seams.level.RenderTerrain(level, context);
        }
        // Deferred draws go out before the sky, while the scene's own viewport still applies.
        context.FlushDeferred();
        if ((flags & REFLECTION_RENDER_SKY) && level && seams.level.RenderSky)
        {
            CBox viewport = context.GetViewport();
            viewport.m_min.z = SKY_NEAR_DEPTH;
            viewport.m_max.z = SKY_FAR_DEPTH;
            seams.level.RenderSky(level, context, viewport);
        }
        if (brightness < 1.0f)
        {
            const CXForm& eye = camera.GetXForm();
            // With the near plane at 1 the sprite lies 1.2 in front of the eye, just beyond the
            // near plane. A 90 degree view reaches 1.2 to each side there, and the sprite's size
            // is 1.5.
            const C3DVector centre = eye.m_position + eye.m_orientation.m_rows[0] * (camera.GetNear() * 1.2f);
            // A brightness of 0.5 gives 127.5, cut to 127, so the sprite colour is 0xFF7F7F7F.
            const uint32_t grey = uint32_t(int32_t(brightness * 255.0f)) & 0xFF;
            rasterizer->SetBlendModeOverride(int32_t(DARKEN_BLEND_OVERRIDE));
            context.DrawSprite(centre, camera.GetNear() * 1.5f, nullptr,
                               OPAQUE_BLACK | grey << 16 | grey << 8 | grey);
            // Sprites are queued, so they have to be flushed while the blend override is in force.
            // Resetting it first would draw the grey square with the normal blend.
            context.FlushQuads();
            context.FlushDeferred();
            rasterizer->SetBlendModeOverride(-1);
        }
        context.EndScene();
    }

    context.SetReflectionPass(false);
    context.SetSkipImposterMembers(false);
    if (rasterizer)
        rasterizer->SwitchRenderTarget(nullptr, -1, 0, false);
    saved.Restore();
    if ((flags & REFLECTION_RENDER_SCENE) && terrain)
    {
        // The terrain's selection was made for the cube's centre; resetting it keeps that choice
        // out of the next normal view.
        if (seams.terrain.SetPassFlag)
            seams.terrain.SetPassFlag(terrain, bTerrainPass);
        if (seams.terrain.ResetSelection)
            seams.terrain.ResetSelection(terrain);
    }
    if ((flags & REFLECTION_RENDER_OBJECTS) && imposters && seams.level.MarkAllImposterSectionsDirty)
        seams.level.MarkAllImposterSectionsDirty(imposters);
    if (flags & REFLECTION_RENDER_SCENE)
        DebugPrintf("CReflectionManager: Done Rendering Environment into Map #%d\n", map);
}

// Paints a glow for each light, seen from the position, onto the six faces. The glows sit about 10
// units away, well inside the far plane of 50, so only a light's direction counts and not its
// distance. Unless bClearColor is set, they are added to what the faces already show.
void CReflectionManager::RenderLightFlares(int32_t map, const C3DVector& position, CLightReceiver& receiver,
                                           bool bClearColor, float brightness)
{
    if (!m_drawContext)
        return;
    CSceneDrawContext& context = *m_drawContext;
    CRasterizerInterface* rasterizer = Rasterizer();
    CSavedCamera saved(context);
    CCamera camera = CubeCamera(saved.Camera(), position, FLARE_FAR);

    receiver.SetPosition(position);
    receiver.EnumerateLights(ENUMERATE_ALL_LIGHTS, nullptr);
    // This refers to a list shared by all receivers, filled by the enumeration just above. Another
    // enumeration before the loop ends would change it.
    const std::vector<CLight*>& lights = GetEnumeratedLights();

    for (int face = 0; face < 6; ++face)
    {
        if (!rasterizer || !rasterizer->SwitchRenderTarget(nullptr, map, face, true))
            break;
        FaceCamera(camera, face);
        context.SetCamera(camera, nullptr);
        if (!context.BeginScene(nullptr, nullptr, true))
        {
            context.EndScene();
            continue;
        }
        context.Clear(true, bClearColor, OPAQUE_BLACK);
        for (CLight* light : lights)
        {
            // Ambient light comes from no direction, so there is no place for its glow; a light of
            // zero intensity has nothing to show.
            if (light->m_intensity == 0.0f || light->m_kind == LIGHT_AMBIENT)
                continue;
            const CXForm& lightXForm = light->GetWorldXForm();
            C3DVector flare;
            // A directional light has no useful position, so its glow is placed against the
            // direction it shines in. For other lights the direction to the light is used: one 50
            // units away along x gets its glow about 10 units along x.
            if (light->m_kind == LIGHT_DIRECTIONAL)
                flare = position - lightXForm.m_orientation.m_rows[0] * 10.0f;
            else
                flare = position - ApproxNormalized(position - lightXForm.m_position) * 10.0f;
            const float scale = light->m_intensity * brightness;
            // Brighter lights get larger glows. A colour of length 1 with intensity 1 and
            // brightness 0.5 gives 0.5 * 4.75 + 0.25 = 2.625, which is half the side of the quad.
            const float size = light->m_color.ApproxLength() * scale * 4.75f + 0.25f;
            CColor color;
            color.SetFromVector(light->m_color * scale);

            // Builds a quad that faces the cube's centre: r is level and at right angles to the
            // view direction d, and v is at right angles to both. For d = (1, 0, 0), r is (0, 1,
            // 0) and v is (0, 0, 1).
            const C3DVector d = ApproxNormalized(flare - position);
            const C3DVector r = ApproxNormalized(C3DVector(-d.y, d.x, 0.0f));
            const C3DVector v = d.Cross(r);
            const C3DVector corners[4] = {flare - r * size + v * size, flare + r * size + v * size,
                                          flare + r * size - v * size, flare - r * size - v * size};
            context.DrawColoredQuad(corners, color.m_value, m_glowMaterial, nullptr, true);
        }
        context.EndScene();
    }
    if (rasterizer)
        rasterizer->SwitchRenderTarget(nullptr, -1, 0, false);
    saved.Restore();
}

// Registers a region and returns its index. The first call also creates the one texture that all
// refraction regions share; until then UpdateRefraction has nothing to do.
int32_t CReflectionManager::AddRefractionRegion(CMeshInstance* instance, int32_t attachIndex)
{
    static const char* const TYPES[] = {"local", "static", "world"};
    const char* text = AttachText(instance, attachIndex);
    CRefractionRegion region;
    region.m_instance = instance;
    region.m_attachIndex = attachIndex;
    if (text)
    {
        region.m_type = ReadType(text, TYPES, 3);
        region.m_edgeFactor = GetPropertyFloat(text, "edgeFactor", 0.1f);
        region.m_eyeFactor = GetPropertyFloat(text, "eyeFactor", 0.7f);
    }
    m_refractionRegions.push_back(std::move(region));

    if (!m_refractionMaterial)
    {
        CRasterizerInterface* rasterizer = Rasterizer();
        // The texture takes the pixel layout of the back buffer. Without a rasterizer the default
        // values of the struct are used and no hardware texture is made.
        CLockedSurfaceInfo back = rasterizer ? rasterizer->GetBackBufferInfo() : CLockedSurfaceInfo();
        m_refractionMaterial = std::make_unique<CMaterial>();
        m_refractionMaterial->CreateFromPixels(nullptr, back.m_bytesPerPixel, REFRACTION_TEXTURE_SIZE,
                                               REFRACTION_TEXTURE_SIZE, back.m_redMask, back.m_greenMask,
                                               back.m_blueMask, back.m_alphaMask, REFRACTION_CREATION_FLAGS,
                                               "Refraction Texture", true);
        m_refractionMaterial->SetBlendMode(REFRACTION_BLEND_MODE, 0, 0, true);
        // Mirroring makes a lookup pushed past the edge return nearby picture content, where
        // wrapping would bring in the opposite side.
        m_refractionMaterial->m_materialFlags |= MATERIAL_MIRROR_U | MATERIAL_MIRROR_V;
        m_refractionMaterial->UpdateRenderFlags();
        if (rasterizer)
            rasterizer->CreateCustomTexture(m_refractionMaterial->GetPrimaryBitmap(), back.m_format,
                                            REFRACTION_TEXTURE_SIZE, REFRACTION_TEXTURE_SIZE, 0, true, false,
                                            true, false, false);
    }
    return int32_t(m_refractionRegions.size()) - 1;
}

// Null for an index out of range. The pointer is good only until the next AddRefractionRegion,
// which may move the list in memory.
CRefractionRegion* CReflectionManager::GetRefractionRegion(uint32_t index)
{
    return index < m_refractionRegions.size() ? &m_refractionRegions[index] : nullptr;
}

void CReflectionManager::UpdateRefractionBox(CRefractionRegion& region)
{
    const CBoxAttachment* box = BoxAttachment(region.m_instance, region.m_attachIndex);
    if (!box)
        return;
    C3DVector position;
    region.m_instance->GetAttachPointWorldPosition(uint32_t(region.m_attachIndex), position);
    region.m_box = box->m_box;
    region.m_box.Translate(position);
}

// Redraws the shared refraction texture with the current camera. Local regions contribute mesh
// instances found under their carrier, the other types contribute the objects inside their box. It
// needs a view volume that is already built and leaves the texture unchanged without one.
void CReflectionManager::UpdateRefraction()
{
    if (!m_refractionMaterial || !m_drawContext)
        return;
    CSceneDrawContext& context = *m_drawContext;
    CPolyhedron* frustum = context.GetCameraFrustum();
    if (!frustum)
        return;
    std::vector<CBoundedObject*>& objects = RefractionObjects();
    std::vector<CMeshInstance*>& instances = RefractionInstances();
    objects.clear();
    instances.clear();

    for (CRefractionRegion& region : m_refractionRegions)
    {
        // Local regions use no box, so they are neither culled nor cached.
        if (region.m_type == REFRACTION_TYPE_LOCAL)
        {
            if (region.m_instance)
                region.m_instance->FindInstances("refraction", instances, true);
            continue;
        }
        UpdateRefractionBox(region);
        if (frustum->ClassifyBox(region.m_box, false, nullptr) == -1)
            continue;
        // The box is searched only while the cache is empty, so objects that enter it later are
        // not picked up once something has been found. A search that found nothing is repeated on
        // the next visible update.
        if (region.m_objectCache.empty() && m_spatialHierarchy)
            m_spatialHierarchy->CollectInBox(region.m_box, &region.m_objectCache, REFRACTION_OBJECT_FLAGS, 0);
        // Regions may overlap; the search in the list keeps an object from being drawn twice.
        for (CBoundedObject* object : region.m_objectCache)
            if (std::find(objects.begin(), objects.end(), object) == objects.end())
                objects.push_back(object);
    }

    CRasterizerInterface* rasterizer = Rasterizer();
    if (!rasterizer || !rasterizer->SwitchRenderTarget(m_refractionMaterial.get(), 0, -1, true))
        return;
    if (context.BeginScene(nullptr, nullptr, true))
    {
        context.Clear(true, true, OPAQUE_BLACK);
        ClearRegisteredInstanceTables();
        bool bDrawn = false;
        for (CBoundedObject* object : objects)
        {
            const CRenderableInstance* owner = OwnerInstance(object);
            const CRenderableSource* source = owner ? owner->GetSource() : nullptr;
            // Refracting objects use this very texture as their source, so they must not be drawn
            // into it.
            if (source && (source->m_flags & SOURCE_FLAG_REFRACTION))
                continue;
            object->OnVisible(context);
            bDrawn = true;
        }
        CEnvironmentContext* level = CurrentLevel();
        const CAnimSeams& seams = GetAnimSeams();
        // Terrain is added only if at least one object was drawn; instances of local regions alone
        // do not bring it in.
        if (bDrawn && level && seams.level.RenderTerrain)
            seams.level.RenderTerrain(level, context);
        // A sectioned instance draws only the sections stamped for this scene: stamp them all.
        for (CMeshInstance* instance : instances)
        {
            if (!instance->m_sections.empty())
                instance->MarkSectionsForPass(context, true, true);
            context.DrawMeshInstance(instance);
        }
        context.FlushDeferred();
    }
    context.EndScene();
    // The scene began with a copy of the camera, which has no view volume.
    context.BuildCameraFrustum();
    if (EngineDebug && platform::GetAsyncKeyState('T'))
        rasterizer->SaveTextureToTarga(m_refractionMaterial->GetPrimaryBitmap(), "Refraction.tga");
    // Index -1: custom index 0 with face -1 would name face -1 of cube 0 and keep this target.
    rasterizer->SwitchRenderTarget(nullptr, -1, -1, false);
}

// Called through NotifyRemoved when an object leaves the hierarchy. The caches hold bare pointers
// and are not refilled while they have entries, so a removed object must be erased from each of
// them.
void CReflectionManager::OnObjectRemoved(CBoundedObject* object)
{
    for (CRefractionRegion& region : m_refractionRegions)
        std::erase(region.m_objectCache, object);
    std::erase(RefractionObjects(), object);
}

// Gives -1 without an environment or manager, the same value CreateCubeMap uses for no texture.
int32_t GetEnvironmentReflectionMap(const CEnvironmentContext* environment, CRenderableInstance& instance)
{
    CReflectionManager* manager = environment ? environment->m_reflectionManager : nullptr;
    return manager ? manager->GetReflectionMap(instance) : -1;
}

const CRefractionRegion* GetEnvironmentRefractionRegion(const CEnvironmentContext* environment,
                                                        uint32_t index)
{
    CReflectionManager* manager = environment ? environment->m_reflectionManager : nullptr;
    return manager ? manager->GetRefractionRegion(index) : nullptr;
}

// Null until the first refraction region has been added. The manager keeps ownership, so the
// pointer must not be deleted or kept beyond the manager's life.
CMaterial* GetEnvironmentRefractionTexture(const CEnvironmentContext* environment)
{
    CReflectionManager* manager = environment ? environment->m_reflectionManager : nullptr;
    return manager ? manager->m_refractionMaterial.get() : nullptr;
}
