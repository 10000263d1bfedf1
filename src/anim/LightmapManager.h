// The one keeper of lightmaps: it loads a placed mesh's lightmaps from its "_LtMap.mob" container
// (one material per lightmap index and light set), hands them to the renderer or bakes them into
// corner colours, collects what a lightmap build makes and writes it back, palettized.
// Ownership: loaded lightmaps belong to the data set (each record holds one reference); built ones
// are freed once neither a record nor the pending list holds them.
#pragma once

#include "anim/LightmapCompute.h"

#include <cstdint>
#include <vector>

class CFileReference;
class CMaterial;
class CMeshInstance;
class CShadedMesh;

// Video option bit: lightmaps as textures rather than baked into corner colours.
constexpr uint32_t LIGHTMAP_TEXTURE_OPTION = 0x1;
constexpr uint16_t LIGHTMAP_PROFILE_MASK = 0x108;
constexpr const char* LIGHTMAP_DEBUG_NAME = "LMDebug_%d.tga";

// The lightmaps of one root instance: every light set loaded or built for it.
struct LightMapMeshEntry
{
    CShadedMesh* m_mesh = nullptr;
    CMeshInstance* m_instance = nullptr;
    // Set s, position i: lightmap i of light set s (null where an entry could not be read).
    std::vector<std::vector<CMaterial*>> m_sets;
    int32_t m_references = 1;
};

class CLightMapManager
{
public:
    // Becomes the manager GetLightMapManager returns.
    CLightMapManager();
    // Frees what the records and the pending list still hold.
    ~CLightMapManager();
    CLightMapManager(const CLightMapManager&) = delete;
    CLightMapManager& operator=(const CLightMapManager&) = delete;

    // Loads the root instance's lightmaps; with the lightmap-texture option off, bakes them into the
    // tree's corner colours, drops them and the mesh's channel 2. False when nothing was loaded.
    bool AttachMaps(CMeshInstance* instance, CFileReference& reference);
    // Reads every full light set of the placement key; the instance's list becomes set 0.
    bool LoadMapsForMesh(CMeshInstance* instance, CFileReference& reference);
    // Lets go of the instance's record and empties the root's lightmap lists.
    void ReleaseMaps(CMeshInstance* instance);
    // After a build: the instance's lightmaps become a light set of its record and are pending.
    void StoreMaps(CMeshInstance* instance);
    // Writes the pending lightmaps (debug Targa copies, then palettized into the container from the
    // reference's entry index on). False when the container could not be written.
    bool SaveMaps(CMeshInstance* instance, CFileReference& reference);
    // Asks the rasterizer for a texture of the lightmap in the first format the device takes.
    void UploadLightmap(CMaterial* material);
    // Frees every record and what it holds.
    void Clear();

    const std::vector<LightMapMeshEntry>& GetRecords() const { return m_records; }
    const std::vector<CMaterial*>& GetPendingLightmaps() const { return m_pending; }
    // The instance's record, or null.
    const LightMapMeshEntry* FindRecord(const CMeshInstance* instance) const;

private:
    // Gives back one record's hold on its materials.
    void LetGo(LightMapMeshEntry& record);
    // Deletes a built lightmap that no record and no pending slot holds any more.
    void FreeIfUnheld(CMaterial* material);
    bool IsHeld(const CMaterial* material) const;

    std::vector<LightMapMeshEntry> m_records;
    std::vector<CMaterial*> m_pending;
};

// The manager, or null when none exists.
CLightMapManager* GetLightMapManager();
// The lightmap-texture option of the video settings (on without settings).
bool IsLightmapTextureOptionOn();
