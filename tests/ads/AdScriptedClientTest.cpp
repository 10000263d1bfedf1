// The advertising manager through every state with a scripted client: ready, pending and failed
// answers, DDS and BMP media written into a temporary folder, the ad installed on every instance,
// impressions under a scripted millisecond clock, and the shut-down.
#include "core/Vector.h"
#include "support/LineRecorder.h"
#include "support/TempDir.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/IOStream.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/AdWrapper.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "platform/win32/Files.h"
#include "platform/winmm/Time.h"
#include "render/SceneDrawContext.h"
#include "scene/Polyhedron.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace
{

// The handles must differ from one another: the status queues share one map keyed by handle, and
// the scripted calls refuse a handle of the wrong kind. The media number ends up in the saved
// file's name, mad_crex_5.tex.
constexpr int32_t ZONE = 100;
constexpr int32_t ELEMENT = 7;
constexpr int32_t CREX = 42;
constexpr int32_t MEDIA_NUMBER = 5;

// What the scripted client answers; each status queue repeats its last answer.
struct Script
{
    std::map<int32_t, std::deque<int32_t>> statuses;
    int32_t mediaType = MMT_MEDIA_DDS;
    // GetBinaryData hands out a pointer into this vector without copying, so a test fills it
    // before the manager starts to tick and leaves it alone afterwards.
    std::vector<uint8_t> media;
    int32_t updateResult = MMT_OK;
    std::vector<MMT_ImpressionRecord> impressions;
    std::vector<std::string> calls;
    int freed = 0;
    // Milliseconds returned by Now. The clock stands still until a test moves it.
    uint32_t now = 1000;
};
// The client table holds plain functions with no context argument, so they reach the running
// test's script through this pointer. It has to stay set until the manager is released, since the
// release still calls DeInitialize and Free.
Script* g_script = nullptr;

int32_t NetUpdate()
{
    g_script->calls.push_back("NetUpdate");
    return MMT_OK;
}
// A handle without a queue gets MMT_ERROR and leaves the status unwritten. The front answer is
// removed only while another one follows, so {pending, ready} answers pending once and then ready
// for good.
int32_t GetStatus(int32_t handle, int32_t* status)
{
    auto& queue = g_script->statuses[handle];
    if (queue.empty())
        return MMT_ERROR;
    *status = queue.front();
    if (queue.size() > 1)
        queue.pop_front();
    return MMT_OK;
}
// "lobby" is the one element this client knows. Any other name, such as "street", is refused and
// its handle is left unwritten.
int32_t GetElement(const char* name, int32_t* handle)
{
    g_script->calls.push_back(std::string("Element ") + name);
    if (std::strcmp(name, "lobby") != 0)
        return MMT_ERROR;
    *handle = ELEMENT;
    return MMT_OK;
}
int32_t GetTargetMedia(int32_t element, int32_t* crex)
{
    g_script->calls.push_back("TargetMedia");
    if (element != ELEMENT)
        return MMT_ERROR;
    *crex = CREX;
    return MMT_OK;
}
int32_t GetTargetMediaAgain(int32_t, int32_t)
{
    g_script->calls.push_back("TargetMediaAgain");
    return MMT_OK;
}
int32_t GetCrex(int32_t crex)
{
    g_script->calls.push_back("Crex");
    return crex == CREX ? MMT_OK : MMT_ERROR;
}
int32_t GetBinaryData(int32_t crex, const uint8_t** data, uint32_t* size)
{
    if (crex != CREX)
        return MMT_ERROR;
    *data = g_script->media.data();
    *size = uint32_t(g_script->media.size());
    return MMT_OK;
}
int32_t GetMediaType(int32_t, int32_t* type)
{
    *type = g_script->mediaType;
    return MMT_OK;
}
int32_t GetMediaNumber(int32_t, int32_t* number)
{
    *number = MEDIA_NUMBER;
    return MMT_OK;
}
int32_t PrepareMedia(int32_t)
{
    g_script->calls.push_back("Prepare");
    return MMT_OK;
}
// The record is copied into the script, so tests can examine it after the call has returned. The
// result is scripted too, which lets a test switch to failing reports halfway through.
int32_t Update(int32_t element, const MMT_ImpressionRecord* record)
{
    EXPECT_EQ(element, ELEMENT);
    g_script->impressions.push_back(*record);
    return g_script->updateResult;
}
int32_t DeInitialize()
{
    g_script->calls.push_back("DeInitialize");
    return MMT_OK;
}
void Free()
{
    ++g_script->freed;
}
uint32_t Now()
{
    return g_script->now;
}

// The entries are matched by position, so their order must follow the members of AdClientTable.
// The last one is the zone handle, not a function.
const AdClientTable SCRIPTED = {NetUpdate,     GetStatus,    GetElement,     GetTargetMedia, GetTargetMediaAgain,
                                GetCrex,       GetBinaryData, GetMediaType,  GetMediaNumber, PrepareMedia,
                                Update,        DeInitialize, Free,           ZONE};

// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void U32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// An 8 x 8 DXT1 texture of one colour (565), in the 112-byte header layout the compressed-texture
// loader reads.
std::vector<uint8_t> SolidDds(uint16_t color565)
{
    // The mark and 27 words make the 112 header bytes, and four blocks of 8 bytes follow, 144 in
    // all.
    std::vector<uint8_t> out = {'D', 'D', 'S', ' '};
    uint32_t words[27] = {};
    words[2] = 8;
    words[3] = 8;
    words[6] = 1;
    words[15] = 0x4;
    // The letters are copied into a word and written out again by U32, which gives back the same
    // four bytes on a little-endian host.
    std::memcpy(&words[16], "dxt1", 4);
    for (uint32_t w : words)
        U32(out, w);
    // An 8 x 8 image has four blocks of 4 x 4 pixels. Each block stores two 16-bit colours, low
    // byte first, and then 32 bits of pixel indices. Both colours are equal and the indices are
    // zero, so the whole block has one colour; 0xF800, pure red, is stored as 00 F8 00 F8.
    for (int block = 0; block < 4; ++block)
    {
        out.push_back(uint8_t(color565));
        out.push_back(uint8_t(color565 >> 8));
        out.push_back(uint8_t(color565));
        out.push_back(uint8_t(color565 >> 8));
        for (int i = 0; i < 4; ++i)
            out.push_back(0);
    }
    return out;
}

// An 8 x 8 24-bit bottom-up bitmap of one colour.
std::vector<uint8_t> SolidBmp(uint8_t r, uint8_t g, uint8_t b)
{
    // The headers take 54 bytes and the pixels 8 * 8 * 3 = 192, so the file size is 246. A row is
    // 24 bytes, already a multiple of four; a width that breaks this would need padding at the end
    // of each row.
    std::vector<uint8_t> out = {'B', 'M'};
    U32(out, 54 + 8 * 8 * 3);
    U32(out, 0);
    U32(out, 54);
    U32(out, 40);
    U32(out, 8);
    U32(out, 8);
    out.push_back(1);
    out.push_back(0);
    out.push_back(24);
    out.push_back(0);
    // Six zero words fill the 40-byte information header, whose fields so far take 16 bytes.
    for (int i = 0; i < 6; ++i)
        U32(out, 0);
    for (int i = 0; i < 64; ++i)
    {
        // Bitmap pixels are stored blue first, so the arguments go out in reverse order.
        out.push_back(b);
        out.push_back(g);
        out.push_back(r);
    }
    return out;
}

// Makes one material and one attach point for each name, in the same order, so slot 0 belongs to
// material 0. All slots share one box and one place, so tests tell them apart by name and index
// only.
std::unique_ptr<CShadedMesh> PanelMesh(std::initializer_list<const char*> names, uint32_t slotFlags)
{
    auto mesh = BuildShadedMesh("Panel", BuildBoxGeometry(CBox(C3DVector(0, -1, -1), C3DVector(0.1f, 1, 1))), 0);
    std::vector<CMaterial*> materials;
    for (size_t i = 0; i < names.size(); ++i)
    {
        CMaterial* material = BuildCheckerMaterial("slot", 8, CColor(0xFF808080u), CColor(0xFF404040u));
        // The advertisement bits are cleared before the wanted ones are set, so the slot carries
        // exactly slotFlags and nothing left over from the checker material.
        material->m_materialFlags = (material->m_materialFlags & ~MASSIVE_AD_MATERIAL_BITS) | slotFlags;
        materials.push_back(material);
    }
    mesh->SetMaterials(materials);
    for (const char* name : names)
    {
        auto point = std::make_unique<CEffectAttachPoint>();
        // The first axis points along -x, towards the camera that See places at x = -10. This is
        // why the impression test can expect a facing value of 1.
        point->m_xform = CXForm(COrientation(C3DVector(-1, 0, 0), C3DVector(0, -1, 0), C3DVector(0, 0, 1)),
                                C3DVector(0, 0, 0));
        auto record = std::make_unique<CMassiveAdConstants>();
        record->m_materialId = 0;
        record->m_box = CBox(C3DVector(0, -1, -1), C3DVector(0.1f, 1, 1));
        record->m_name = name;
        point->AddEntry(std::move(record));
        mesh->AddAttachPoint(std::move(point), false, -1);
    }
    return mesh;
}

// One mesh instance with its attach objects. Creating it enters its slots with the manager, so the
// manager must be made first. The carrier is declared after the instance and is therefore
// destroyed before it, while the instance its objects were created for still exists.
struct Placed
{
    explicit Placed(CShadedMesh* mesh)
    {
        instance.Init(mesh, nullptr, nullptr);
        carrier.CreateAttachObjects(&instance);
    }
    // Gives null when the attach object is not an advertisement. The index is not checked against
    // the number of objects.
    CMassiveAdInstance* Slot(size_t i) { return dynamic_cast<CMassiveAdInstance*>(carrier.m_attachObjects[i].get()); }
    CMeshInstance instance;
    CAttachObjectCarrier carrier;
};

class ScriptedClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_script = &script;
        // The seams are global, so what an earlier test left in them is cleared before the world
        // is initialised.
        GetWorldSeams() = CWorldSeams{};
        RegisterSceneFrustumHooks();
        RegisterImageAssetTypes();
        RegisterMassiveAds();
        world.Init(nullptr, nullptr, nullptr, false);
        world.SetDebugChannel(MASSIVE_AD_DEBUG_CHANNEL);
        SetMillisecondClockSource(Now);
        // Each handle answers pending to its first question and ready from then on, so every
        // waiting step is seen at least once. Tests that don't study the waiting replace these
        // queues.
        script.statuses[ZONE] = {MMT_STATUS_PENDING, MMT_STATUS_READY};
        script.statuses[ELEMENT] = {MMT_STATUS_PENDING, MMT_STATUS_READY};
        script.statuses[CREX] = {MMT_STATUS_PENDING, MMT_STATUS_READY};
    }
    void TearDown() override
    {
        // The manager goes first because its release calls back into the scripted client, which
        // needs g_script. Several tests have released it already, so a second release has to do
        // nothing.
        ReleaseMassiveAdManager();
        SetMillisecondClockSource(nullptr);
        g_script = nullptr;
    }
    // Seen by a camera ten units in front of the panel at the scripted time.
    void See(Placed& placed)
    {
        test::LineRecorder recorder;
        CSceneDrawContext context;
        context.Attach(&recorder, nullptr);
        CCamera camera;
        camera.SetXForm(CXForm(C3DVector(-10, 0, 0)));
        context.SetCamera(camera, nullptr);
        placed.carrier.RenderAttachObjects(context);
    }
    // Ticks until the entry reaches the state (at most limit ticks); the states passed through.
    std::vector<int32_t> RunTo(CMassiveAdManager& manager, const MassiveAdEntry& entry, int32_t state, int limit)
    {
        std::vector<int32_t> seen;
        for (int i = 0; i < limit && entry.m_state != state; ++i)
        {
            manager.Tick(0.05f);
            seen.push_back(entry.m_state);
        }
        return seen;
    }

    Script script;
    test::TempDir dir;
    // Makes the temporary folder the current one, so the manager's relative paths under data/ land
    // inside it. It is built from dir's path, so it must stay declared after dir; that order also
    // ends it before dir is destroyed.
    test::ScopedCurrentFolder folder{dir.Path()};
    CGameWorld world;
};

} // namespace

TEST_F(ScriptedClient, DdsMediaThroughEveryState)
{
    script.mediaType = MMT_MEDIA_DDS;
    script.media = SolidDds(0xF800);
    auto mesh = PanelMesh({"lobby", "street"}, 0x200);
    test::LogCapture log;
    CMassiveAdManager* manager = CreateMassiveAdManager(&SCRIPTED);
    auto first = std::make_unique<Placed>(mesh.get());
    auto second = std::make_unique<Placed>(mesh.get());
    // Two instances with two slots each make four slots but only two entries, because slots with
    // the same name share one entry.
    ASSERT_EQ(manager->GetEntries().size(), 2u);
    const MassiveAdEntry& lobby = *manager->GetEntries()[0];
    const MassiveAdEntry& street = *manager->GetEntries()[1];
    EXPECT_EQ(lobby.m_instances.size(), 2u);

    // The zone is pending on the first tick: nothing moves.
    manager->Tick(0.05f);
    EXPECT_EQ(lobby.m_state, 0);
    EXPECT_EQ(street.m_state, 0);
    EXPECT_EQ(script.calls, std::vector<std::string>{"NetUpdate"});

    const std::vector<int32_t> states = RunTo(*manager, lobby, 11, 20);
    // The repeated 1 and 4 are the pending answers of the element and of the execution, each
    // costing one more tick. The zone's pending answer was used up by the first tick above.
    EXPECT_EQ(states, (std::vector<int32_t>{1, 1, 3, 4, 4, 6, 7, 9, 10, 11}));
    // The client refused the name "street", so this entry stops in the failed state with no handle
    // while the lobby entry moves on.
    EXPECT_EQ(street.m_state, 2);
    EXPECT_EQ(street.m_elementHandle, 0);
    EXPECT_EQ(lobby.m_elementHandle, ELEMENT);
    EXPECT_EQ(lobby.m_crexHandle, CREX);
    EXPECT_TRUE(log.Contains("[IE Name = lobby; IE Handle = 7; CREX Handle = 42]\n"));
    EXPECT_TRUE(log.Contains("[IE Name = street; IE Handle = 0; CREX Handle = 0]\n"));
    EXPECT_TRUE(log.Contains("Wrote Ad Media data to file.\n"));

    // The ad texture file was saved and the temporary file is gone.
    EXPECT_TRUE(std::ifstream(dir / "data/engine/textures/massive/mad_crex_5.tex").good());
    EXPECT_FALSE(std::ifstream(dir / "data/engine/textures/massive/temp.dds").good());

    // Installed on both instances at the slot's attach index, with the slot's 0x600 bits.
    ASSERT_NE(lobby.m_material, nullptr);
    EXPECT_EQ(first->instance.GetMaterial(0), lobby.m_material);
    EXPECT_EQ(second->instance.GetMaterial(0), lobby.m_material);
    // The other slot of the same mesh must keep its own material.
    EXPECT_NE(first->instance.GetMaterial(1), lobby.m_material);
    EXPECT_EQ(lobby.m_material->m_materialFlags & MASSIVE_AD_MATERIAL_BITS, 0x200u);
    ASSERT_NE(lobby.m_material->GetPrimaryBitmap(), nullptr);
    EXPECT_EQ(lobby.m_material->GetPrimaryBitmap()->GetWidth(), 8u);

    // A late instance gets the installed ad on registration.
    Placed late(mesh.get());
    EXPECT_EQ(late.instance.GetMaterial(0), lobby.m_material);

    // Impressions: the second instance seen at 1000 ms, the tick 50 ms later.
    script.impressions.clear();
    log.Clear();
    // The sighting is 50 ms old at the tick, recent enough to count as in view. Only the second
    // instance has been drawn, so the reported size must be that of its slot.
    script.now = 1000;
    See(*second);
    script.now = 1050;
    manager->Tick(0.05f);
    ASSERT_EQ(script.impressions.size(), 1u);
    EXPECT_EQ(script.impressions[0].inView, 1);
    EXPECT_GT(script.impressions[0].size, 0);
    EXPECT_EQ(script.impressions[0].size, int32_t(second->Slot(0)->m_projectedSize));
    EXPECT_NEAR(script.impressions[0].facing, 1.0f, 1e-5f);
    EXPECT_TRUE(log.Contains("MMT_UpdateInventoryElement: MMT_UpdateInventoryElement successfully executing...\n"));
    // The same result again logs nothing; a failure does.
    log.Clear();
    manager->Tick(0.05f);
    EXPECT_FALSE(log.Contains("MMT_UpdateInventoryElement"));
    script.updateResult = MMT_ERROR;
    manager->Tick(0.05f);
    EXPECT_TRUE(log.Contains("MMT_UpdateInventoryElement: ERROR. MMT_UpdateInventoryElement execution failing...\n"));
    // Seen too long ago, or no time step: not in view.
    script.now = 1200;
    manager->Tick(0.05f);
    EXPECT_EQ(script.impressions.back().inView, 0);
    // The clock goes back and the panel is drawn again, so the sighting is fresh and only the zero
    // time step can keep it out of view.
    script.now = 1000;
    See(*second);
    manager->Tick(0.0f);
    EXPECT_EQ(script.impressions.back().inView, 0);

    // Shut-down through the world's seam.
    log.Clear();
    // These two instances go before the manager, but the late one is still alive when the manager
    // is released and is destroyed after it.
    first.reset();
    second.reset();
    GetWorldSeams().ads.Release();
    EXPECT_EQ(GetMassiveAdManager(), nullptr);
    EXPECT_EQ(script.calls.back(), "DeInitialize");
    // Free only counts itself and adds nothing to the list of calls, so DeInitialize can be the
    // last call recorded.
    EXPECT_EQ(script.freed, 1);
    EXPECT_TRUE(log.Contains("MMT_DeInitialize: The AdClient library was successfully de-initialized.\n"));
}

TEST_F(ScriptedClient, BmpMediaAndTheSlotBitsRule)
{
    script.mediaType = MMT_MEDIA_BMP;
    script.media = SolidBmp(0, 0, 255);
    // The slot has both bits: the ad keeps its own.
    auto mesh = PanelMesh({"lobby"}, 0x600);
    CMassiveAdManager* manager = CreateMassiveAdManager(&SCRIPTED);
    Placed placed(mesh.get());
    const MassiveAdEntry& lobby = *manager->GetEntries()[0];
    RunTo(*manager, lobby, 11, 20);
    ASSERT_EQ(lobby.m_state, 11);
    ASSERT_NE(lobby.m_material, nullptr);
    EXPECT_EQ(placed.instance.GetMaterial(0), lobby.m_material);
    EXPECT_EQ(lobby.m_material->m_materialFlags & MASSIVE_AD_MATERIAL_BITS, 0u);
    // The bitmap was made with red 0, green 0 and blue 255, so a sample of 0x0000FF shows that the
    // channels were not swapped on the way. The mask drops the top byte, which is not under test.
    EXPECT_EQ(lobby.m_material->SampleTexture(0.5f, 0.5f, 0) & 0xFFFFFF, 0x0000FFu);
    EXPECT_TRUE(std::ifstream(dir / "data/engine/textures/massive/mad_crex_5.tex").good());
}

TEST_F(ScriptedClient, ACachedImageSkipsTheDownload)
{
    script.mediaType = MMT_MEDIA_DDS;
    script.media = SolidDds(0x001F);
    auto mesh = PanelMesh({"lobby"}, 0);
    {
        CMassiveAdManager* manager = CreateMassiveAdManager(&SCRIPTED);
        Placed placed(mesh.get());
        RunTo(*manager, *manager->GetEntries()[0], 11, 20);
        // The first manager has to be gone before the second is created. The second one then
        // starts with new entries, and only the image of the first run is left to be found.
        ReleaseMassiveAdManager();
    }
    // The first run used up the pending answers. With ready alone in each queue no state repeats,
    // and the list of states below is the shortest path.
    script.statuses[ZONE] = {MMT_STATUS_READY};
    script.statuses[ELEMENT] = {MMT_STATUS_READY};
    script.statuses[CREX] = {MMT_STATUS_READY};
    script.calls.clear();
    test::LogCapture log;
    CMassiveAdManager* manager = CreateMassiveAdManager(&SCRIPTED);
    Placed placed(mesh.get());
    const MassiveAdEntry& lobby = *manager->GetEntries()[0];
    // Compared with a full download, states 6, 7 and 9 are missing: the entry goes from 4 straight
    // to 10. The client is never asked to fetch the execution, which the count of "Crex" calls
    // confirms.
    EXPECT_EQ(RunTo(*manager, lobby, 11, 20), (std::vector<int32_t>{1, 3, 4, 10, 11}));
    EXPECT_TRUE(log.Contains("Image is already in the Cache!\n"));
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "Crex"), 0);
    ASSERT_NE(lobby.m_material, nullptr);
    EXPECT_EQ(placed.instance.GetMaterial(0), lobby.m_material);
}

TEST_F(ScriptedClient, FailedAnswersClearTheirHandles)
{
    struct Case
    {
        const char* name;
        int32_t elementStatus;
        int32_t crexStatus;
        int32_t failedState;
        // Whether the element handle outlives the failure. It does when only the execution is
        // missing, because the element itself was found.
        bool elementKept;
    } cases[] = {
        {"element not found", MMT_STATUS_NOT_FOUND, MMT_STATUS_READY, 2, false},
        {"execution not found", MMT_STATUS_READY, MMT_STATUS_NOT_FOUND, 5, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        script.statuses[ZONE] = {MMT_STATUS_READY};
        script.statuses[ELEMENT] = {c.elementStatus};
        script.statuses[CREX] = {c.crexStatus};
        script.impressions.clear();
        auto mesh = PanelMesh({"lobby"}, 0);
        CMassiveAdManager* manager = CreateMassiveAdManager(&SCRIPTED);
        Placed placed(mesh.get());
        const MassiveAdEntry& lobby = *manager->GetEntries()[0];
        RunTo(*manager, lobby, c.failedState, 10);
        EXPECT_EQ(lobby.m_state, c.failedState);
        EXPECT_EQ(lobby.m_crexHandle, 0);
        EXPECT_EQ(lobby.m_elementHandle != 0, c.elementKept);
        // A failed media state still reports impressions; a failed element does not.
        manager->Tick(0.05f);
        EXPECT_EQ(lobby.m_state, c.failedState);
        EXPECT_EQ(script.impressions.empty(), c.failedState == 2);
        // Neither failure gets as far as the download, so not even the folder for the media may
        // have been made.
        EXPECT_FALSE(IsFolder("data"));
        // Each round needs a manager of its own. The placed panel is still alive here and is
        // destroyed after the manager, at the end of the round.
        ReleaseMassiveAdManager();
    }
}

TEST_F(ScriptedClient, AnUnwritableFolderIsReported)
{
    script.statuses[ZONE] = {MMT_STATUS_READY};
    script.statuses[ELEMENT] = {MMT_STATUS_READY};
    script.statuses[CREX] = {MMT_STATUS_READY};
    script.media = SolidDds(0xF800);
    // A file where the folder should be: the temporary file cannot be created.
    dir.WriteFile("data/engine/textures/massive", "not a folder");
    auto mesh = PanelMesh({"lobby"}, 0);
    test::LogCapture log;
    CMassiveAdManager* manager = CreateMassiveAdManager(&SCRIPTED);
    Placed placed(mesh.get());
    const MassiveAdEntry& lobby = *manager->GetEntries()[0];
    RunTo(*manager, lobby, 11, 20);
    // The entry reaches the final state even though no image could be saved. State 11 alone
    // therefore does not mean that an ad is shown; the entry's material has to be checked as well.
    EXPECT_EQ(lobby.m_state, 11);
    EXPECT_TRUE(log.Contains("ERROR: Could not open file to write to.\n"));
    EXPECT_EQ(lobby.m_material, nullptr);
    EXPECT_NE(placed.instance.GetMaterial(0), nullptr);
}

TEST_F(ScriptedClient, NoInstanceKeepsAnAdMaterialTheManagerFrees)
{
    script.statuses[ZONE] = {MMT_STATUS_READY};
    script.statuses[ELEMENT] = {MMT_STATUS_READY};
    script.statuses[CREX] = {MMT_STATUS_READY};
    script.media = SolidDds(0xF800);
    auto mesh = PanelMesh({"lobby"}, 0x200);
    // Taken before any ad is installed, so it can be compared with what the instances show once
    // the ad has gone.
    CMaterial* slot = mesh->GetMaterial(0);
    // Without a data set the manager owns the ad's material and frees it with its entry.
    CSourceDataSet* dataSet = GetWorldDataSet();
    // The data set is global, so the old one is remembered here and put back at the end of the
    // test.
    SetWorldDataSet(nullptr);
    struct Case
    {
        const char* name;
        bool viaShutdown; // else the last slot of the ad goes first
    } cases[] = {{"shut-down with live instances", true}, {"the ad's last slot removed", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMassiveAdManager* manager = CreateMassiveAdManager(&SCRIPTED);
        auto first = std::make_unique<Placed>(mesh.get());
        auto second = std::make_unique<Placed>(mesh.get());
        const MassiveAdEntry& lobby = *manager->GetEntries()[0];
        RunTo(*manager, lobby, 11, 20);
        ASSERT_NE(lobby.m_material, nullptr);
        ASSERT_EQ(first->instance.GetMaterial(0), lobby.m_material);
        if (c.viaShutdown)
            ReleaseMassiveAdManager();
        else
        {
            // The entry lives as long as one slot still uses it. After the first carrier lets go,
            // the second keeps it alive and lobby can still be read; once the second lets go, the
            // entry is gone and lobby must not be used any more.
            first->carrier.DestroyAttachObjects();
            // The slot that went shows its own material; the other one still shows the ad.
            EXPECT_EQ(first->instance.GetMaterial(0), slot);
            EXPECT_EQ(second->instance.GetMaterial(0), lobby.m_material);
            second->carrier.DestroyAttachObjects();
            EXPECT_TRUE(manager->GetEntries().empty());
        }
        // The slots show their own material again; reading it is safe under the address checker.
        for (Placed* placed : {first.get(), second.get()})
        {
            ASSERT_EQ(placed->instance.GetMaterial(0), slot);
            EXPECT_EQ(placed->instance.GetMaterial(0)->m_materialFlags & MASSIVE_AD_MATERIAL_BITS, 0x200u);
        }
        first.reset();
        second.reset();
        // After the shut-down case the manager is already gone and this does nothing. In the other
        // case it is still there, without entries, and has to go before the next round or the next
        // test.
        ReleaseMassiveAdManager();
    }
    SetWorldDataSet(dataSet);
}
