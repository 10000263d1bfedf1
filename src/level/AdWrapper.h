// Advertisement slots: "advertisement" attachment records and the attach objects that measure how
// visible their surface is, and the advertising manager that fetches each named slot's ad through
// the client's entry-point table, installs it as the slot's material and reports impressions.
// Nothing in the game creates the manager: GetMassiveAdManager stays null unless a test creates one.
#pragma once

#include "core/Box.h"
#include "mesh/AttachObjects.h"
#include "platform/adclient/AdClient.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMassiveAdInstance;
class CMaterial;
class CShadedMesh;

constexpr const char* MASSIVE_AD_TYPE_NAME = "advertisement";
constexpr uint32_t MASSIVE_AD_VERSION = 1;
// The world's debug channel of the advertising log and debug shapes.
constexpr int32_t MASSIVE_AD_DEBUG_CHANNEL = 6;
constexpr uint32_t MASSIVE_AD_BOX_COLOR = 0xFF00FF00u;
constexpr uint32_t MASSIVE_AD_ARROW_COLOR = 0xFFFF0000u;
// An instance counts for an impression when seen within this many milliseconds.
constexpr uint32_t MASSIVE_AD_SEEN_WINDOW_MS = 100;
// Material bits an ad takes over from the slot's material when 0x200 is set and 0x400 clear.
constexpr uint32_t MASSIVE_AD_MATERIAL_BITS = 0x600;
constexpr uint32_t MASSIVE_AD_MATERIAL_SET = 0x200;
constexpr const char* MASSIVE_AD_FOLDER = "data\\engine\\textures\\massive\\";
constexpr const char* MASSIVE_AD_TEXTURE_FORMAT = "data/engine/textures/massive/mad_crex_%d.tex";
constexpr const char* MASSIVE_AD_TEMP_DDS = "data/engine/textures/massive/temp.dds";
constexpr const char* MASSIVE_AD_TEMP_BMP = "data/engine/textures/massive/temp.bmp";

// The "advertisement" record: the slot's box in attach-point space, its material and ad name.
class CMassiveAdConstants : public CAttachObjectSourceData
{
public:
    // u32 version (1 written, ignored when read), u32 material id, the box, the name with its NUL.
    bool Serialize(CIOStream& stream, bool bWrite) override;
    const char* GetTypeName() const override { return MASSIVE_AD_TYPE_NAME; }
    // Box from the build node, material 0, name from "name" else "default". Always true.
    bool ParseText(const char* text, const AttachPointSource* buildNode, const CXForm& attachTransform) override;
    std::unique_ptr<CAttachObject> CreateInstance(CAttachObjectCarrier* carrier, CMeshInstance* instance,
                                                  int32_t attachIndex) override;

    int32_t m_materialId = -1;
    CBox m_box;
    std::string m_name;
};

// One slot on one mesh instance: draws nothing but debug shapes, measures its visibility.
class CMassiveAdInstance : public CAttachObject
{
public:
    // Unregisters from the manager when one exists.
    ~CMassiveAdInstance() override;
    // Stores the four arguments; registers with the manager when one exists.
    void Init(CAttachObjectCarrier* carrier, CMeshInstance* instance, int32_t attachIndex,
              CAttachObjectSourceData* data) override;
    // The record's box through the attach point's world transform.
    CBox GetBounds() override;
    // Measures the time last seen, the facing factor and the projected size.
    void Render(CSceneDrawContext& context) override;

    CMassiveAdConstants* m_data = nullptr;
    CAttachObjectCarrier* m_carrier = nullptr;
    int32_t m_attachIndex = -1;
    CMeshInstance* m_instance = nullptr;
    uint32_t m_timeLastSeen = 0;
    float m_facing = 0.0f;
    float m_projectedSize = 0.0f;
    // What the slot showed before the ad: put back before the manager frees the ad's material.
    CMaterial* m_slotMaterial = nullptr;
};

// One named ad: every instance showing it and where its request stands.
struct MassiveAdEntry
{
    CMassiveAdConstants* m_data = nullptr;
    CShadedMesh* m_mesh = nullptr;
    std::vector<CMassiveAdInstance*> m_instances;
    int32_t m_state = 0;
    int32_t m_elementHandle = 0;
    int32_t m_crexHandle = 0;
    int32_t m_lastResult = 1;
    CMaterial* m_material = nullptr;
    // The ad material when this entry made it rather than the data set.
    std::unique_ptr<CMaterial> m_ownedMaterial;
};

class CMassiveAdManager
{
public:
    explicit CMassiveAdManager(const platform::AdClientTable* client);
    ~CMassiveAdManager();
    CMassiveAdManager(const CMassiveAdManager&) = delete;
    CMassiveAdManager& operator=(const CMassiveAdManager&) = delete;

    void AddInstance(CMassiveAdInstance* instance);
    void RemoveInstance(CMassiveAdInstance* instance);
    // Updates the client and advances every entry with instances one step while the zone is ready.
    void Tick(float seconds);
    // De-initialises and frees the client, gives live instances their slot materials back, then
    // clears the entries.
    void Shutdown();

    const std::vector<std::unique_ptr<MassiveAdEntry>>& GetEntries() const { return m_entries; }
    const platform::AdClientTable* GetClient() const { return m_client; }

private:
    MassiveAdEntry* FindEntry(const char* name);
    void Step(MassiveAdEntry& entry, float seconds);
    // True when the media file was written, converted and saved.
    bool WriteMedia(MassiveAdEntry& entry);
    void InstallMaterial(MassiveAdEntry& entry);
    // Gives the instance its slot's own material back when it still shows the entry's ad.
    static void RestoreSlotMaterial(const MassiveAdEntry& entry, CMassiveAdInstance& instance);
    void UpdateImpression(MassiveAdEntry& entry, float seconds);
    void LogStep(const MassiveAdEntry& entry, const char* text);
    // Polls the handle's status: true when ready; pending waits; anything else clears the handle
    // and moves the entry to failState. Each outcome is logged.
    bool PollStatus(MassiveAdEntry& entry, int32_t& handle, const char* what, int32_t failState);

    std::vector<std::unique_ptr<MassiveAdEntry>> m_entries;
    int32_t m_zoneHandle = 0;
    // The client's table; null once freed.
    const platform::AdClientTable* m_client = nullptr;
};

// The ad texture file of a media number.
std::string GetMassiveAdTextureFile(int32_t mediaNumber);

// Null unless CreateMassiveAdManager made one.
CMassiveAdManager* GetMassiveAdManager();
// A manager over the client (tests script their own); fills the world's ads seams.
CMassiveAdManager* CreateMassiveAdManager(const platform::AdClientTable* client);
// Shuts the manager down, deletes it and clears the accessor.
void ReleaseMassiveAdManager();
// The world's ads seams; the manager's tick with the time since its last tick.
void TickMassiveAdManager(CMassiveAdManager* manager);

// Gives the attachment factory the "advertisement" type.
void RegisterMassiveAds();
