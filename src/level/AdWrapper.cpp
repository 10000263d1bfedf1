/*
 * Puts pictures fetched through an ad client library onto mesh attach points and reports back how
 * visibly they are drawn. A record read from a stream or parsed from text creates attach objects,
 * which register with one global manager on Init and leave it in their destructor. The manager
 * groups them by ad name, and each tick moves every group at most one step through a state
 * machine: find the element, request media, download, save a texture, install it. Rendering and
 * ticking meet in three fields of the attach object: Render stores the time, facing and projected
 * size, and the manager later reads them for its report. Instances hold plain pointers to their
 * record, so the record has to outlive them.
 */
#include "level/AdWrapper.h"

#include "app/DebugChannel.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/MobFile.h"
#include "core/PropertyText.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "platform/win32/Files.h"
#include "platform/winmm/Time.h"
#include "render/SceneDrawContext.h"
#include "scene/Polyhedron.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <strings.h>

using namespace platform;

namespace
{
CMassiveAdManager* g_manager = nullptr;
uint32_t g_lastTickTime = 0;
// False until the first tick after a manager is created, so that tick measures zero seconds
// instead of the time since an unrelated earlier value.
bool g_ticked = false;

// Factory given to the attach type registry by RegisterMassiveAds; it hands a plain new object to
// its caller.
CAttachObjectSourceData* NewMassiveAdConstants()
{
    return new CMassiveAdConstants;
}
} // namespace

// ---- the record ----

bool CMassiveAdConstants::Serialize(CIOStream& stream, bool bWrite)
{
    // One routine serves both directions: when writing, the locals carry the current fields out;
    // when reading, they are overwritten. The order here is the record layout: version, material
    // id, six box floats (minimum, then maximum), name. The version is not compared with anything.
    uint32_t version = MASSIVE_AD_VERSION;
    float box[6] = {m_box.m_min.x, m_box.m_min.y, m_box.m_min.z, m_box.m_max.x, m_box.m_max.y, m_box.m_max.z};
    // Read into locals so that a cut record leaves the fields as they were.
    int32_t materialId = m_materialId;
    std::string name = m_name;
    // The chain stops at the first call that fails, so nothing after a short read is attempted.
    const bool ok = SerializeUInt32(version, stream, bWrite) && SerializeUInt32(materialId, stream, bWrite) &&
                    SerializeFloatArray(box, 6, stream, bWrite) && SerializeCString(name, stream, bWrite);
    if (ok && !bWrite)
    {
        m_materialId = materialId;
        m_box.m_min = C3DVector(box[0], box[1], box[2]);
        m_box.m_max = C3DVector(box[3], box[4], box[5]);
        m_name = name;
    }
    return ok;
}

// Null text is parsed as an empty string. Without a build node the box keeps its earlier value,
// and the result is true in every case.
bool CMassiveAdConstants::ParseText(const char* text, const AttachPointSource* buildNode,
                                    const CXForm& /*attachTransform*/)
{
    // Material 0 unless the build node's material reports an identifier.
    m_materialId = buildNode && buildNode->m_materialId >= 0 ? buildNode->m_materialId : 0;
    if (buildNode)
        m_box = buildNode->m_localBox;
    m_name = GetPropertyString(text ? text : "", "name", false, false, "default");
    return true;
}

// The new object keeps a plain pointer to this record, and Init registers it with the manager, if
// there is one, before the caller receives it.
std::unique_ptr<CAttachObject> CMassiveAdConstants::CreateInstance(CAttachObjectCarrier* carrier,
                                                                   CMeshInstance* instance, int32_t attachIndex)
{
    auto object = std::make_unique<CMassiveAdInstance>();
    object->Init(carrier, instance, attachIndex, this);
    return object;
}

// ---- the attach object ----

CMassiveAdInstance::~CMassiveAdInstance()
{
    // Removal reads the ad name through the instance's record, so the record must still exist
    // here. Once the manager has been released the accessor returns null and nothing is done.
    if (CMassiveAdManager* manager = GetMassiveAdManager())
        manager->RemoveInstance(this);
}

void CMassiveAdInstance::Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t attachIndex,
                              CAttachObjectSourceData* data)
{
    // All fields are set before AddInstance, which reads the record, the mesh instance and the
    // attach index and may install a material at once. A record of another type becomes null in
    // the cast, and AddInstance then ignores the object.
    m_carrier = carrier;
    m_instance = instance;
    m_attachIndex = attachIndex;
    m_data = dynamic_cast<CMassiveAdConstants*>(data);
    if (CMassiveAdManager* manager = GetMassiveAdManager())
        manager->AddInstance(this);
}

CBox CMassiveAdInstance::GetBounds()
{
    // The record's box is relative to the attach point, so both the record and the mesh instance
    // are needed to place it in the world; otherwise the base class answers.
    if (!m_data || !m_instance)
        return CAttachObject::GetBounds();
    CXForm world;
    m_instance->GetAttachPointWorldXForm(uint32_t(m_attachIndex), world);
    return m_data->m_box.GetTransformed(world);
}

void CMassiveAdInstance::Render(CSceneDrawContext& context)
{
    // Writing the opacity test as a negated comparison also rejects a NaN. An early return leaves
    // the old measurements in place; UpdateImpression drops them once the time stamp is too old.
    if (!m_data || !m_instance || m_instance->m_hidden || !(m_instance->GetOpacity() > 0.0f))
        return;
    CXForm world;
    m_instance->GetAttachPointWorldXForm(uint32_t(m_attachIndex), world);
    // Stamped before the facing and frustum tests, so a recent time alone does not mean the ad was
    // visible. UpdateImpression also asks for a projected size above zero.
    m_timeLastSeen = timeGetTime();

    const CCamera& camera = context.GetCamera();
    const C3DVector& axis = world.m_orientation.m_rows[0];
    const C3DVector& view = camera.GetXForm().m_orientation.m_rows[0];
    // Negated dot product of the attach point's first axis and the camera's. With unit axes it is
    // 1 when they point in opposite directions, 0.5 at 60 degrees from that, and zero or less when
    // the ad is edge-on or turned away.
    m_facing = -(axis.x * view.x + axis.y * view.y + axis.z * view.z);
    if (!(m_facing > 0.0f))
    {
        m_facing = 0.0f;
        m_projectedSize = 0.0f;
    }
    else
    {
        const CPolyhedron* frustum = context.BuildCameraFrustum();
        float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
        int points = 0;
        // Tests four of the eight box corners: 0, 2, 4 and 6. A corner outside the frustum or
        // without positive screen depth is skipped, so a partly visible ad is measured by its
        // remaining corners.
        for (int corner = 0; corner < 8; corner += 2)
        {
            const C3DVector point = world.TransformPoint(m_data->m_box.GetCornerByIndex(corner));
            if (frustum && !frustum->ContainsPoint(point))
                continue;
            C4DVector screen;
            context.ProjectToScreen(camera.GetXForm().InverseTransformPoint(point), screen);
            if (!(screen.z > 0.0f))
                continue;
            // The first accepted corner starts the rectangle; the zeros it was initialised with
            // would otherwise stretch it to the screen origin.
            if (points++ == 0)
            {
                minX = maxX = screen.x;
                minY = maxY = screen.y;
            }
            else
            {
                minX = std::min(minX, screen.x);
                maxX = std::max(maxX, screen.x);
                minY = std::min(minY, screen.y);
                maxY = std::max(maxY, screen.y);
            }
        }
        // The size is the diagonal of the rectangle around the accepted corners: 30 wide and 40
        // high gives 50. One point spans nothing, so fewer than two points count as zero.
        m_projectedSize = points >= 2 ? std::sqrt((maxX - minX) * (maxX - minX) + (maxY - minY) * (maxY - minY)) : 0.0f;
    }

    const CGameWorld* gameWorld = GetGameWorld();
    if (EngineDebug && gameWorld && gameWorld->GetDebugChannel() == MASSIVE_AD_DEBUG_CHANNEL)
    {
        DebugDrawTransformedBox(context, m_data->m_box, world.GetMatrix(), MASSIVE_AD_BOX_COLOR);
        const C3DVector size = m_data->m_box.m_max - m_data->m_box.m_min;
        // A length of at least 1 keeps the debug arrow visible for a tiny or empty box.
        const float length = std::max(size.Length(), 1.0f);
        DebugDrawArrow(context, world.m_position, axis, length, MASSIVE_AD_ARROW_COLOR);
    }
}

// ---- the manager ----

std::string GetMassiveAdTextureFile(int32_t mediaNumber)
{
    // The media number alone determines the file name. The cache check in Step, the save in
    // WriteMedia and the lookup in InstallMaterial all build the name here, which is how they find
    // the same file.
    char path[128];
    std::snprintf(path, sizeof(path), MASSIVE_AD_TEXTURE_FORMAT, int(mediaNumber));
    return path;
}

CMassiveAdManager::CMassiveAdManager(const AdClientTable* client) : m_client(client)
{
    // The zone handle is copied from the client table, and Tick polls it before any entry moves. A
    // null client is accepted: instances can still register, but Tick does nothing.
    if (client)
        m_zoneHandle = client->zoneHandle;
}

CMassiveAdManager::~CMassiveAdManager() = default;

MassiveAdEntry* CMassiveAdManager::FindEntry(const char* name)
{
    // Names compare without regard to case, so "Poster" and "poster" share one entry.
    // RemoveInstance uses the same comparison and must keep matching this one.
    for (auto& entry : m_entries)
    {
        if (entry->m_data && strcasecmp(entry->m_data->m_name.c_str(), name) == 0)
            return entry.get();
    }
    return nullptr;
}

void CMassiveAdManager::AddInstance(CMassiveAdInstance* instance)
{
    // An instance without a record has no name to be grouped under and is left out.
    if (!instance || !instance->m_data)
        return;
    MassiveAdEntry* entry = FindEntry(instance->m_data->m_name.c_str());
    if (entry)
    {
        // A differing material id only produces the warning; the instance still joins and the
        // entry keeps the record it already had.
        if (entry->m_data->m_materialId != instance->m_data->m_materialId)
            DebugPrintf("MassiveAdConstants: Warning! Ad %s is assigned to more than one material!\n",
                        instance->m_data->m_name.c_str());
        entry->m_instances.push_back(instance);
    }
    else
    {
        // The first instance supplies the entry's record and mesh. The record pointer is borrowed,
        // which is why RemoveInstance replaces it when that instance leaves.
        auto created = std::make_unique<MassiveAdEntry>();
        created->m_data = instance->m_data;
        created->m_mesh = instance->m_instance ? instance->m_instance->GetMesh() : nullptr;
        created->m_instances.push_back(instance);
        entry = created.get();
        m_entries.push_back(std::move(created));
    }
    // An instance that arrives after the ad was installed gets the picture now, since state 10 has
    // already passed. Running over the older instances again is harmless: their slots already hold
    // the ad, so their remembered materials are not overwritten.
    if (entry->m_material)
        InstallMaterial(*entry);
}

void CMassiveAdManager::RemoveInstance(CMassiveAdInstance* instance)
{
    if (instance && instance->m_data)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        {
            MassiveAdEntry& entry = **it;
            if (!entry.m_data || strcasecmp(entry.m_data->m_name.c_str(), instance->m_data->m_name.c_str()) != 0)
                continue;
            auto found = std::find(entry.m_instances.begin(), entry.m_instances.end(), instance);
            // A matching name without this instance in its list leaves the loop and ends at the
            // message below.
            if (found == entry.m_instances.end())
                break;
            entry.m_instances.erase(found);
            // The instance's mesh outlives its slot, and the ad's material may go with the entry.
            RestoreSlotMaterial(entry, *instance);
            if (entry.m_instances.empty())
                m_entries.erase(it);
            // The entry's record may belong to the instance's mesh: the survivor's own takes over.
            else if (entry.m_data == instance->m_data)
                entry.m_data = entry.m_instances.front()->m_data;
            // Returning here matters: after the erase above, both the iterator and the entry
            // reference may be invalid.
            return;
        }
    }
    DebugPrintf("CMassiveAdManager::RemoveInstance -- Error - Instance Not Found!\n");
}

void CMassiveAdManager::LogStep(const MassiveAdEntry& entry, const char* text)
{
    // Passed through "%s" so that a percent sign in the text is not taken as a format.
    DebugChannelPrintf(MASSIVE_AD_DEBUG_CHANNEL, "%s", text);
    DebugChannelPrintf(MASSIVE_AD_DEBUG_CHANNEL, "[IE Name = %s; IE Handle = %d; CREX Handle = %d]\n",
                       entry.m_data ? entry.m_data->m_name.c_str() : "", int(entry.m_elementHandle),
                       int(entry.m_crexHandle));
}

void CMassiveAdManager::Tick(float seconds)
{
    // With no ads registered the client library is not updated either.
    if (m_entries.empty() || !m_client)
        return;
    // The library is updated before its status is read, so the state machines below work with this
    // tick's result.
    m_client->MMT_NetUpdate();
    int32_t status = 0;
    if (m_client->MMT_GetStatus(m_zoneHandle, &status) != MMT_OK)
    {
        DebugPrintf("MMT_GetStatus: ERROR. Failed while getting status of a zone handle.\n");
        return;
    }
    // A pending zone is waited for in silence. Any other status except ready is logged on each
    // tick, and no entry advances until the zone is ready.
    if (status == MMT_STATUS_PENDING)
        return;
    if (status != MMT_STATUS_READY)
    {
        DebugPrintf("MMT_GetZoneHeaders: STATUS. Could not successfully retrieve Zone information.\n");
        return;
    }
    for (auto& entry : m_entries)
    {
        if (!entry->m_instances.empty())
            Step(*entry, seconds);
    }
}

// Returns true only when the handle is ready, leaving the next state to the caller. Pending keeps
// the state, so the same poll repeats next tick. Failure moves to failState and clears the handle;
// it is taken by reference so that the entry's own field is zeroed.
bool CMassiveAdManager::PollStatus(MassiveAdEntry& entry, int32_t& handle, const char* what, int32_t failState)
{
    int32_t status = 0;
    if (m_client->MMT_GetStatus(handle, &status) != MMT_OK)
        status = 0;
    char text[128];
    if (status == MMT_STATUS_READY)
    {
        std::snprintf(text, sizeof(text), "MMT_GetStatus: SUCCESS. %s is ready.\n", what);
        LogStep(entry, text);
        return true;
    }
    if (status == MMT_STATUS_PENDING)
        std::snprintf(text, sizeof(text), "MMT_GetStatus: STATUS. %s is pending.\n", what);
    else
    {
        handle = 0;
        std::snprintf(text, sizeof(text), "MMT_GetStatus: ERROR. %s failed.\n", what);
        entry.m_state = failState;
    }
    LogStep(entry, text);
    return false;
}

void CMassiveAdManager::Step(MassiveAdEntry& entry, float seconds)
{
    const AdClientTable& client = *m_client;
    // One state is handled per call, so an entry advances at most one step per tick. The full path
    // is 0, 1, 3, 4, 6, 7, 9, 10, 11; media already on disk goes from 4 straight to 10. Failures
    // end in 2, 5 or 8.
    switch (entry.m_state)
    {
    case 0:
        if (client.MMT_GetInventoryElementHandle(entry.m_data->m_name.c_str(), &entry.m_elementHandle) == MMT_OK)
        {
            LogStep(entry, "MMT_GetInventoryElementHandle: SUCCESS.\n");
            entry.m_state = 1;
        }
        else
        {
            entry.m_elementHandle = 0;
            LogStep(entry, "MMT_GetInventoryElementHandle: ERROR.\n");
            entry.m_state = 2;
        }
        break;
    case 1:
        if (PollStatus(entry, entry.m_elementHandle, "Inventory element", 2))
            entry.m_state = 3;
        break;
    // Final state without an element handle: there is nothing to report on, so unlike 5, 8 and 11
    // it does not send impressions.
    case 2:
        break;
    case 3:
    {
        const int32_t result = entry.m_crexHandle != 0
                                   ? client.MMT_GetTargetMediaAgain(entry.m_elementHandle, entry.m_crexHandle)
                                   : client.MMT_GetTargetMedia(entry.m_elementHandle, &entry.m_crexHandle);
        if (result == MMT_OK)
        {
            LogStep(entry, "MMT_GetTargetMedia: SUCCESS.\n");
            entry.m_state = 4;
        }
        else
        {
            entry.m_crexHandle = 0;
            LogStep(entry, "MMT_GetTargetMedia: ERROR.\n");
            entry.m_state = 5;
        }
        break;
    }
    case 4:
        if (PollStatus(entry, entry.m_crexHandle, "Creative execution", 5))
        {
            int32_t mediaNumber = 0;
            // A file already stored under this media number makes the download needless. If the
            // number cannot be read, the entry takes the download path.
            if (client.MMT_GetMediaNumber(entry.m_crexHandle, &mediaNumber) == MMT_OK &&
                AssetExists(GetMassiveAdTextureFile(mediaNumber).c_str()))
            {
                DebugChannelPrintf(MASSIVE_AD_DEBUG_CHANNEL, "Image is already in the Cache!\n");
                entry.m_state = 10;
            }
            else
                entry.m_state = 6;
        }
        break;
    case 6:
        if (client.MMT_GetCrex(entry.m_crexHandle) == MMT_OK)
        {
            LogStep(entry, "MMT_GetCrex: SUCCESS.\n");
            entry.m_state = 7;
        }
        else
        {
            entry.m_crexHandle = 0;
            LogStep(entry, "MMT_GetCrex: ERROR.\n");
            entry.m_state = 8;
        }
        break;
    case 7:
        if (PollStatus(entry, entry.m_crexHandle, "Creative execution media", 8))
            entry.m_state = 9;
        break;
    case 9:
        if (WriteMedia(entry))
            LogStep(entry, "MMT_GetBinaryData: SUCCESS.\n");
        else
            LogStep(entry, "MMT_GetBinaryData: ERROR.\n");
        // State 10 follows a failed write too: InstallMaterial looks for the texture itself and
        // leaves the material null if it finds none, which the next step logs.
        entry.m_state = 10;
        break;
    case 10:
        InstallMaterial(entry);
        LogStep(entry, entry.m_material ? "Ad material installed.\n" : "ERROR. Ad material not found.\n");
        entry.m_state = 11;
        break;
    // Resting states: no media, failed download, or installation attempted. The element handle is
    // still valid in all three, so impressions are reported each tick even when no ad picture is
    // shown.
    case 5:
    case 8:
    case 11:
        UpdateImpression(entry, seconds);
        break;
    default:
        break;
    }
}

// Saves the downloaded picture as the texture file named after its media number. The data goes
// through a temporary DDS or BMP file because the material loaders read from a file. True means
// the texture was saved and the entry owns the material; on false the entry's material is
// unchanged. Installing it is left to InstallMaterial.
bool CMassiveAdManager::WriteMedia(MassiveAdEntry& entry)
{
    const AdClientTable& client = *m_client;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int32_t mediaType = 0;
    int32_t mediaNumber = 0;
    if (client.MMT_GetBinaryData(entry.m_crexHandle, &data, &size) != MMT_OK || !data ||
        client.MMT_GetMediaType(entry.m_crexHandle, &mediaType) != MMT_OK ||
        client.MMT_GetMediaNumber(entry.m_crexHandle, &mediaNumber) != MMT_OK)
        return false;
    const char* tempFile = mediaType == MMT_MEDIA_DDS ? MASSIVE_AD_TEMP_DDS
                           : mediaType == MMT_MEDIA_BMP ? MASSIVE_AD_TEMP_BMP
                                                        : nullptr;
    // Media that is neither DDS nor BMP has no loader here and is refused before any folder or
    // file is created.
    if (!tempFile)
        return false;

    // One level at a time: the folder and the ones above it may all be missing.
    const std::string folder = MASSIVE_AD_FOLDER;
    // Creates the path up to each backslash in turn: "a\b\" gives "a", then "a\b". Text after the
    // last backslash would not be created, so the folder constant has to end with one.
    for (size_t at = folder.find('\\'); at != std::string::npos; at = folder.find('\\', at + 1))
        CreateFolder(folder.substr(0, at).c_str());
    client.MMT_PrepareMedia(entry.m_crexHandle);

    FILE* file = OpenCFile(tempFile, "wb");
    if (!file)
    {
        DebugPrintf("ERROR: Could not open file to write to.\n");
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    // Closing flushes buffered bytes and can fail on a full disk even when fwrite reported
    // success, so both results count.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        DebugPrintf("ERROR: Could not open file to write to.\n");
        DeleteFile(tempFile);
        return false;
    }

    auto material = std::make_unique<CMaterial>();
    CFileReference reference(tempFile, -1, -1);
    bool loaded = false;
    if (mediaType == MMT_MEDIA_DDS)
        loaded = material->LoadCompressedTexture(reference);
    else
    {
        loaded = material->LoadBitmapFile(reference, 0);
        const CGameWorld* world = GetGameWorld();
        CSceneDrawContext* context = world ? world->GetSceneDrawContext() : nullptr;
        // A bitmap is converted to DXT3 before it is saved. Without a world or draw context the
        // conversion is called with a null rasterizer.
        if (loaded && material->GetPrimaryBitmap())
            material->GetPrimaryBitmap()->ConvertToDXT3(context ? context->GetDefaultRasterizer() : nullptr);
    }
    DebugPrintf("Wrote Ad Media data to file.\n");
    // Deleted before the load result is checked, so that neither outcome leaves the temporary file
    // behind.
    DeleteFile(tempFile);
    if (!loaded)
        return false;
    const std::string textureFile = GetMassiveAdTextureFile(mediaNumber);
    if (!material->WriteFile(textureFile.c_str()))
    {
        DebugPrintf("Error Saving crex texture to File %s!\n", textureFile.c_str());
        return false;
    }
    // Ownership passes to the entry only after the file was written; on the earlier returns the
    // local pointer frees the material.
    entry.m_ownedMaterial = std::move(material);
    return true;
}

// Finds the ad's material if the entry has none yet, then puts it in the slot of each instance.
// The sources are tried in order: the world's data set, the material kept by WriteMedia, the saved
// file. The entry's material pointer does not own; it may point into the data set or at the
// entry's owned material. If nothing is found the slots stay untouched.
void CMassiveAdManager::InstallMaterial(MassiveAdEntry& entry)
{
    if (!entry.m_material)
    {
        int32_t mediaNumber = 0;
        if (m_client && entry.m_crexHandle != 0 &&
            m_client->MMT_GetMediaNumber(entry.m_crexHandle, &mediaNumber) == MMT_OK)
        {
            const std::string textureFile = GetMassiveAdTextureFile(mediaNumber);
            // The cast yields null for an asset that is not a material, and the next source is
            // then tried.
            if (CSourceDataSet* dataSet = GetWorldDataSet())
                entry.m_material = dynamic_cast<CMaterial*>(dataSet->GetAssetByName(textureFile.c_str()));
            if (!entry.m_material && entry.m_ownedMaterial)
                entry.m_material = entry.m_ownedMaterial.get();
            // Without a data set the saved file is read back privately.
            if (!entry.m_material && AssetExists(textureFile.c_str()))
            {
                auto material = std::make_unique<CMaterial>();
                CFileIOStream stream;
                stream.Open(textureFile.c_str(), false);
                if (stream.IsOpen() && material->ReadRecordPrivate(stream, 1))
                {
                    entry.m_ownedMaterial = std::move(material);
                    entry.m_material = entry.m_ownedMaterial.get();
                }
            }
        }
        if (!entry.m_material)
            return;
    }
    CMaterial* ad = entry.m_material;
    for (CMassiveAdInstance* instance : entry.m_instances)
    {
        if (!instance->m_instance || instance->m_attachIndex < 0)
            continue;
        const uint32_t index = uint32_t(instance->m_attachIndex);
        CMaterial* slot = instance->m_instance->GetMaterial(index);
        // When the replaced material has exactly the set pattern in these bits, the ad takes it
        // over and keeps its other flags. One ad material serves all instances, so a single such
        // slot changes it for all of them.
        if (slot && (slot->m_materialFlags & MASSIVE_AD_MATERIAL_BITS) == MASSIVE_AD_MATERIAL_SET)
            ad->m_materialFlags = (ad->m_materialFlags & ~MASSIVE_AD_MATERIAL_BITS) | MASSIVE_AD_MATERIAL_SET;
        // Remembers the original for RestoreSlotMaterial. On a repeated install the slot already
        // holds the ad; storing that would lose the original.
        if (slot != ad)
            instance->m_slotMaterial = slot;
        instance->m_instance->SetMaterial(index, ad, false);
    }
}

void CMassiveAdManager::RestoreSlotMaterial(const MassiveAdEntry& entry, CMassiveAdInstance& instance)
{
    if (!entry.m_material || !instance.m_instance || instance.m_attachIndex < 0)
        return;
    const uint32_t index = uint32_t(instance.m_attachIndex);
    // Puts the original back only if the slot still shows the ad, so a material set by other code
    // in the meantime stays.
    if (instance.m_instance->GetMaterial(index) == entry.m_material)
        instance.m_instance->SetMaterial(index, instance.m_slotMaterial, false);
    instance.m_slotMaterial = nullptr;
}

// Reports one instance per entry to the client: the recently drawn one with the largest product of
// projected size and facing. If none qualifies, a record with zero size and not in view is still
// sent.
void CMassiveAdManager::UpdateImpression(MassiveAdEntry& entry, float seconds)
{
    const uint32_t now = timeGetTime();
    const CMassiveAdInstance* chosen = nullptr;
    float best = 0.0f;
    // A tick of zero length, such as the first one, chooses no instance and so reports the ad as
    // not in view.
    if (seconds > 0.0f)
    {
        for (const CMassiveAdInstance* instance : entry.m_instances)
        {
            // Unsigned subtraction gives the right age even when the millisecond clock wraps past
            // zero between drawing and now.
            if (now - instance->m_timeLastSeen > MASSIVE_AD_SEEN_WINDOW_MS || !(instance->m_projectedSize > 0.0f))
                continue;
            // Facing weighs the size: 200 at a facing of 0.25 scores 50 and loses to 80 seen
            // head-on, which scores 80. On a tie the earlier instance stays.
            const float product = instance->m_projectedSize * instance->m_facing;
            if (!chosen || product > best)
            {
                chosen = instance;
                best = product;
            }
        }
    }
    MMT_ImpressionRecord record;
    record.inView = chosen && best > 0.0f ? 1 : 0;
    if (const CGameWorld* world = GetGameWorld())
    {
        record.screenWidth = world->GetScreenWidth();
        record.screenHeight = world->GetScreenHeight();
    }
    // The fraction is cut off, so a size of 50.9 is reported as 50.
    record.size = chosen ? int32_t(chosen->m_projectedSize) : 0;
    record.facing = chosen ? chosen->m_facing : 0.0f;
    const int32_t result = m_client->MMT_UpdateInventoryElement(entry.m_elementHandle, &record);
    // Logged only when the result differs from the last one; otherwise a lasting state would print
    // a line every tick.
    if (result != entry.m_lastResult)
    {
        if (result == MMT_OK)
            DebugPrintf("MMT_UpdateInventoryElement: MMT_UpdateInventoryElement successfully executing...\n");
        else
            DebugPrintf("MMT_UpdateInventoryElement: ERROR. MMT_UpdateInventoryElement execution failing...\n");
    }
    entry.m_lastResult = result;
}

void CMassiveAdManager::Shutdown()
{
    // A manager without a client, or one already shut down, returns here with its entries
    // untouched.
    if (!m_client)
        return;
    if (m_client->MMT_DeInitialize() == MMT_OK)
        DebugPrintf("MMT_DeInitialize: The AdClient library was successfully de-initialized.\n");
    else
        DebugPrintf("MMT_DeInitialize: ERROR.  The AdClient library failed to de-initialize.\n");
    if (m_client->FreeLibrary)
        m_client->FreeLibrary();
    // Cleared once the library is released, so that a later Tick or InstallMaterial cannot call
    // through the table.
    m_client = nullptr;
    // Slots are restored before the entries are cleared, because an entry may own the very
    // material the slots point to.
    for (auto& entry : m_entries)
        for (CMassiveAdInstance* instance : entry->m_instances)
            RestoreSlotMaterial(*entry, *instance);
    m_entries.clear();
}

// ---- the accessor and the world's seams ----

CMassiveAdManager* GetMassiveAdManager()
{
    return g_manager;
}

// Replaces any existing manager, and the old one gives its slots back first. Instances registered
// with the old manager are not carried over to the new one.
CMassiveAdManager* CreateMassiveAdManager(const AdClientTable* client)
{
    ReleaseMassiveAdManager();
    g_manager = new CMassiveAdManager(client);
    g_ticked = false;
    CWorldSeams& seams = GetWorldSeams();
    // These hooks stay in place after a release. That works because the getter then returns null
    // and the tick and release functions accept having no manager.
    seams.ads.Get = GetMassiveAdManager;
    seams.ads.Tick = TickMassiveAdManager;
    seams.ads.Release = ReleaseMassiveAdManager;
    return g_manager;
}

void ReleaseMassiveAdManager()
{
    if (!g_manager)
        return;
    // Instances still alive unregister through the accessor: clear it before they can.
    CMassiveAdManager* manager = g_manager;
    manager->Shutdown();
    g_manager = nullptr;
    delete manager;
}

void TickMassiveAdManager(CMassiveAdManager* manager)
{
    if (!manager)
        return;
    const uint32_t now = timeGetTime();
    // Milliseconds become seconds: a gap of 16 gives 0.016. The subtraction is done in unsigned
    // integers before the conversion, so a clock wrap does no harm and no precision is lost on
    // large tick counts.
    const float seconds = g_ticked ? float(now - g_lastTickTime) * 0.001f : 0.0f;
    g_lastTickTime = now;
    g_ticked = true;
    manager->Tick(seconds);
}

// Must run before records of this type are created by name, since it ties the type name to the
// factory.
void RegisterMassiveAds()
{
    RegisterAttachSourceDataType(MASSIVE_AD_TYPE_NAME, NewMassiveAdConstants);
}
