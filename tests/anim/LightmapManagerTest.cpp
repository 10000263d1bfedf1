// The lightmap manager: loading a placed mesh's light sets from its container, colour shifts,
// baking with the texture option off, sharing, texture formats, saving and releasing.
#include "anim/LightmapManager.h"

#include "anim/AnimSeams.h"
#include "anim/Light.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/IOStream.h"
#include "core/MobFile.h"
#include "core/SourceDataSet.h"
#include "image/ColorQuantizer.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/TexCoordChannel.h"
#include "platform/d3d9/D3D9Recording.h"
#include "render/D3DDevice.h"
#include "render/D3DRasterizer.h"
#include "render/QZDTexture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

// This matches the texture count Mesh gives channel 2, so three consecutive container entries make
// one light set.
constexpr uint32_t LIGHTMAPS_PER_SET = 3;

// A material of 4 x 4 pixels of one colour, built in the given modulate mode.
std::unique_ptr<CMaterial> Lightmap(uint32_t argb, int builtMode = 0)
{
    // The 16 pixels make one uniform image, so a sample or baked corner anywhere gives the same
    // colour. The masks put red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    auto material = std::make_unique<CMaterial>();
    std::vector<uint32_t> pixels(16, argb);
    material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000u, 0xFF00u, 0xFFu, 0, 0x103, "LightMap", true);
    // The mode travels inside the material's render flags, so it is written with the record and
    // the manager can compare it with the current mode at load. It is OR-ed in to leave the other
    // flag bits as they were.
    material->m_renderFlags |= uint32_t(builtMode) << LIGHTMAP_MODULATE_SHIFT;
    return material;
}

// Serialises an asset exactly as a container entry would hold it. The length is passed explicitly
// because the bytes are binary and may contain zeros.
std::string RecordBytes(CSourceAsset& asset)
{
    CMemoryIOStream stream;
    EXPECT_TRUE(asset.WriteRecord(stream, false, true));
    return std::string(reinterpret_cast<const char*>(stream.GetBuffer()), stream.GetSize());
}

// Writes entries of one placement key into a container.
void WriteEntries(const std::string& path, const std::vector<std::string>& entries, int32_t key,
                  int32_t firstId = 0)
{
    // These arrays run in parallel, one slot per entry. The data pointers borrow from the caller's
    // strings, which must live until the container has been written.
    std::vector<const void*> data;
    std::vector<uint32_t> sizes;
    std::vector<int32_t> ids;
    std::vector<int32_t> types;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        data.push_back(entries[i].data());
        sizes.push_back(uint32_t(entries[i].size()));
        ids.push_back(firstId + int32_t(i));
        // The placement key is stored as the entry's type, so one container can hold light sets
        // for several placements of a mesh, told apart by type.
        types.push_back(key);
    }
    // A failed ASSERT here leaves this helper only; the calling test still runs on.
    ASSERT_TRUE(UpdateMobFile(path.c_str(), uint32_t(entries.size()), data.data(), sizes.data(), ids.data(),
                              nullptr, types.data()));
}

// Colour of entry i: distinct so that the data set keeps every entry apart.
uint32_t EntryColour(size_t i)
{
    // Entry 0 is 0xFF804020 and entry 1 is 0xFF844424. Steps of 4 stay distinct after being
    // halved, and red stays within its byte up to i = 31.
    return 0xFF000000u | uint32_t(0x80 + i * 4) << 16 | uint32_t(0x40 + i * 4) << 8 | uint32_t(0x20 + i * 4);
}

std::vector<std::string> LightmapEntries(size_t count, int builtMode = 0)
{
    std::vector<std::string> entries;
    for (size_t i = 0; i < count; ++i)
        entries.push_back(RecordBytes(*Lightmap(EntryColour(i), builtMode)));
    return entries;
}

uint32_t Texel(const CMaterial* material)
{
    // Alpha is masked off, so comparisons concern the colour channels only.
    return material->GetPrimaryBitmap()->Sample(0.0f, 0.0f, 0, 0) & 0xFFFFFFu;
}

// Each colour channel shifted right (positive) or left (negative), as a lightmap shift does.
uint32_t Shifted(uint32_t rgb, int shift)
{
    // Channels are shifted one by one so that bits cannot leak into a neighbour: 0x804020 by 1
    // gives 0x402010, and 0x201008 by -2 gives 0x804020. Bits pushed above 8 are cut off, not
    // clamped to 0xFF.
    uint32_t out = 0;
    for (int at : {0, 8, 16})
    {
        const uint32_t channel = rgb >> at & 0xFFu;
        out |= ((shift >= 0 ? channel >> shift : channel << -shift) & 0xFFu) << at;
    }
    return out;
}

class LightmapManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterImageAssetTypes();
        SetWorldDataSet(m_dataSet.get());
        // The modulate mode is global state. Mode 1 is the baseline here, so lightmaps built in
        // mode 0 are halved on loading unless a test picks another mode.
        SetLightModulateMode(1);
    }
    void TearDown() override
    {
        // Order matters. Destroying the instances drops their records while the manager and meshes
        // still exist, and the manager goes before the data set so that loaded materials can be
        // handed back to it. Members a test has already reset are simply empty here.
        m_instances.clear();
        m_meshes.clear();
        m_manager.reset();
        // The global pointer is cleared before the fixture's own settings object is destroyed.
        SetSettings(nullptr);
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        SetLightModulateMode(1);
    }

    // A box whose faces use lightmaps 0 to 2 in turn, named as a mesh file of the folder.
    CShadedMesh* Mesh(const char* name = "crate.mesh", uint32_t lightmapCount = LIGHTMAPS_PER_SET)
    {
        // The box always gets channel 2, the lightmap channel. A lightmapCount of 0 leaves the
        // channel in place but with no textures.
        auto geometry = BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)));
        CTexCoordChannel* channel = geometry->CreateChannel(2, TEXCOORD_FORMAT_FLOAT, 2, 3);
        EXPECT_NE(channel, nullptr);
        channel->SetTextureCount(lightmapCount);
        // Faces 0, 1, 2, 3 get textures 0, 1, 2, 0 and so on. The zero test avoids a modulo by
        // zero for a mesh without lightmaps.
        for (uint32_t f = 0; f < channel->GetFaceCount(); ++f)
            channel->GetFace(f).m_texture = uint16_t(lightmapCount ? f % lightmapCount : 0);
        auto mesh = BuildShadedMesh("Crate", std::move(geometry), 0);
        FinishShadedMesh(*mesh, nullptr);
        // The container's path is derived from this name: crate.mesh leads to crate_LtMap.mob in
        // the same folder, which is what Container builds.
        mesh->AddFileRefName((m_dir / name).c_str());
        m_meshes.push_back(std::move(mesh));
        return m_meshes.back().get();
    }
    // Init is where the lightmaps are loaded, so the container has to be written before this call.
    // A null transform gives placement key 0. The returned pointer stays valid when the vector
    // grows, because the vector holds owning pointers and the instance itself does not move.
    CMeshInstance* Place(CShadedMesh* mesh, const CXForm* transform = nullptr)
    {
        m_instances.push_back(std::make_unique<CMeshInstance>());
        m_instances.back()->Init(mesh, transform, nullptr);
        return m_instances.back().get();
    }
    std::string Container(const char* stem = "crate") const
    {
        return m_dir / (std::string(stem) + "_LtMap.mob");
    }
    // Registers settings for tests that need particular options. Tests that skip this call still
    // get their lightmaps as textures.
    void Settings(uint32_t optionFlags, float textureQuality = 1.0f)
    {
        m_settings = std::make_unique<CSettings>();
        m_settings->m_video.m_optionFlags = optionFlags;
        m_settings->m_video.m_textureQuality = textureQuality;
        SetSettings(m_settings.get());
    }

    // Members are built in this order and destroyed in reverse: HOME is set from the folder's
    // path, so the folder must come first, and the environment is restored before the folder goes.
    test::TempDir m_dir;
    test::ScopedEnv m_home{"HOME", m_dir.Path().c_str()};
    std::unique_ptr<CSourceDataSet> m_dataSet = std::make_unique<CSourceDataSet>();
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<CLightMapManager> m_manager = std::make_unique<CLightMapManager>();
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
};

TEST_F(LightmapManagerTest, ManagerIsTheOneTheWorldSeamsMakeAndDelete)
{
    EXPECT_EQ(GetLightMapManager(), m_manager.get());
    // The manager registers itself on construction and unregisters on destruction. The fixture's
    // one goes first so that the seam's Create starts from an empty slot.
    m_manager.reset();
    EXPECT_EQ(GetLightMapManager(), nullptr);
    // A copy of the whole seam table, since RegisterAnimation fills in the global one and later
    // tests must find it as it was.
    const CWorldSeams saved = GetWorldSeams();
    RegisterAnimation();
    ASSERT_NE(GetWorldSeams().lightmaps.Create, nullptr);
    CLightMapManager* made = GetWorldSeams().lightmaps.Create();
    EXPECT_EQ(GetLightMapManager(), made);
    GetWorldSeams().lightmaps.Destroy(made);
    EXPECT_EQ(GetLightMapManager(), nullptr);
    GetWorldSeams() = saved;
}

TEST_F(LightmapManagerTest, WholeLightSetsOfThePlacementKeyLoadAtInit)
{
    struct Case
    {
        size_t entries;
        size_t sets;
    };
    // Only whole sets count: 7 entries give 7 / 3 = 2 sets with the last entry unused, and 2
    // entries give none, so no record is made at all.
    for (const Case& c : {Case{7, 2}, Case{6, 2}, Case{3, 1}, Case{2, 0}, Case{0, 0}})
    {
        SCOPED_TRACE(c.entries);
        // Writing to an existing container adds to it, as the second WriteEntries below relies on.
        // Without the removal, the case with 3 entries would still find entries 3 to 5 of the one
        // before.
        std::remove(Container().c_str());
        if (c.entries)
            WriteEntries(Container(), LightmapEntries(c.entries), 0);
        // Entries of another placement do not count.
        WriteEntries(Container(), LightmapEntries(4), 1234, 100);
        CMeshInstance* instance = Place(Mesh());
        const LightMapMeshEntry* record = m_manager->FindRecord(instance);
        if (c.sets == 0)
        {
            EXPECT_EQ(record, nullptr);
            EXPECT_TRUE(instance->m_lightmaps.empty());
            continue;
        }
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->m_sets.size(), c.sets);
        EXPECT_EQ(record->m_mesh, instance->GetMesh());
        EXPECT_EQ(record->m_references, 1);
        for (size_t s = 0; s < c.sets; ++s)
        {
            // Set s holds entries 3s to 3s + 2. Lightmap 2 of set 1 is therefore entry 5, written
            // as 0x945434 and read back halved as 0x4A2A1A.
            ASSERT_EQ(record->m_sets[s].size(), LIGHTMAPS_PER_SET);
            for (size_t i = 0; i < LIGHTMAPS_PER_SET; ++i)
            {
                ASSERT_NE(record->m_sets[s][i], nullptr);
                // Built in mode 0, loaded in mode 1: halved.
                EXPECT_EQ(Texel(record->m_sets[s][i]), Shifted(EntryColour(s * 3 + i), 1));
            }
        }
        // The instance draws with the first set; further sets stay in the record.
        EXPECT_EQ(instance->m_lightmaps, record->m_sets[0]);
        // A face finds its lightmap by using its channel 2 texture number as an index into the
        // current set.
        const CGeometryBuffer* buffer = instance->GetMesh()->GetGeometryBuffer();
        for (uint32_t f = 0; f < buffer->GetFaceCount(); ++f)
            EXPECT_EQ(instance->GetFaceLightmap(f), record->m_sets[0][size_t(buffer->GetFaceTexture(f, 2))])
                << f;
        // Destroying the instance is enough to remove its record; no explicit release is needed.
        m_instances.clear();
        EXPECT_TRUE(m_manager->GetRecords().empty());
    }
}

// The folder the mesh seam reports as the loaded level's; null: no level.
const char* g_levelFolder = nullptr;

TEST_F(LightmapManagerTest, TheLevelsFolderHoldsTheContainerAndWithoutOneItSitsBesideTheMesh)
{
    // The seams are global, so the whole table is put back at the end of the test.
    const CMeshSeams saved = GetMeshSeams();
    const std::string levelFolder = m_dir / "lm/";
    std::filesystem::create_directories(levelFolder);
    struct Case
    {
        const char* stem;
        bool bSeam;          // the level filled the seam
        const char* folder;  // what it reports
        bool bInLevelFolder; // where the container was written
        bool bLoaded;
    };
    // Stems differ so that no case can pick up a container or loaded material left by another. The
    // last case shows there is no fallback: once a level folder is reported, a container beside
    // the mesh is ignored.
    const Case cases[] = {
        {"noseam", false, nullptr, false, true},
        {"nolevel", true, nullptr, false, true},
        {"nofolder", true, "", false, true},
        {"infolder", true, "lm", true, true},
        {"besideonly", true, "lm", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stem);
        GetMeshSeams().level.GetLevelFolder = nullptr;
        // The lambda captures nothing so that it converts to a plain function pointer, which is
        // why the folder reaches it through a global.
        if (c.bSeam)
            GetMeshSeams().level.GetLevelFolder = []() { return g_levelFolder; };
        // A non-empty folder in the table merely marks the case and is replaced by the real
        // temporary path. Null and the empty string are passed on unchanged, since both must lead
        // back to the mesh's own folder.
        g_levelFolder = c.folder && *c.folder ? levelFolder.c_str() : c.folder;
        const std::string file = std::string(c.stem) + "_LtMap.mob";
        WriteEntries(c.bInLevelFolder ? levelFolder + file : Container(c.stem), LightmapEntries(3), 0);
        CMeshInstance* instance = Place(Mesh((std::string(c.stem) + ".mesh").c_str()));
        EXPECT_EQ(instance->m_lightmaps.size(), c.bLoaded ? LIGHTMAPS_PER_SET : 0u);
        EXPECT_EQ(instance->GetSectionLightmap(0) != nullptr, c.bLoaded);
        EXPECT_EQ(m_manager->FindRecord(instance) != nullptr, c.bLoaded);
    }
    g_levelFolder = nullptr;
    GetMeshSeams() = saved;
}

TEST_F(LightmapManagerTest, ColoursShiftFromTheBuildModeToTheCurrentOneOncePerTexture)
{
    struct Case
    {
        int built;
        int current;
        int shift;
        uint32_t colour;
        uint32_t expected;
    };
    // The shift is the current mode minus the build mode. Built in 0 and shown in 2 shifts right
    // by 2, so 0x804020 becomes 0x201008; built in 2 and shown in 0 shifts left by 2 and brings it
    // back.
    for (const Case& c : {Case{0, 1, 1, 0x804020u, 0x402010u}, Case{2, 0, -2, 0x201008u, 0x804020u},
                          Case{1, 1, 0, 0x804020u, 0x804020u}, Case{0, 2, 2, 0x804020u, 0x201008u}})
    {
        SCOPED_TRACE(c.shift);
        SetLightModulateMode(c.current);
        std::vector<std::string> entries;
        // Adding i changes the lowest blue bits, which keeps the three entries distinct for the
        // data set even where the shifted colours coincide.
        for (uint32_t i = 0; i < LIGHTMAPS_PER_SET; ++i)
            entries.push_back(RecordBytes(*Lightmap(0xFF000000u | (c.colour + i), c.built)));
        const std::string stem = "shift" + std::to_string(c.built) + std::to_string(c.current);
        WriteEntries(Container(stem.c_str()), entries, 0);
        test::LogCapture log;
        CShadedMesh* mesh = Mesh((stem + ".mesh").c_str());
        CMeshInstance* first = Place(mesh);
        // A second placement shares the materials and shifts nothing again.
        CMeshInstance* second = Place(mesh);
        ASSERT_EQ(first->m_lightmaps.size(), LIGHTMAPS_PER_SET);
        EXPECT_EQ(first->m_lightmaps, second->m_lightmaps);
        for (uint32_t i = 0; i < LIGHTMAPS_PER_SET; ++i)
            EXPECT_EQ(Texel(first->m_lightmaps[i]), Shifted(c.colour + i, c.shift)) << i;
        EXPECT_EQ(Texel(first->m_lightmaps[0]), c.expected);
        // The exact log line is counted to prove the shift runs once per texture: two placements
        // of three lightmaps log it 3 times, not 6, and a shift of 0 logs nothing.
        const std::string line = "CLightMapManager: Shifting Colors for lightmap texture by " +
                                 std::to_string(c.shift) + " on mesh " + mesh->GetFileRef() + "\n";
        size_t count = 0;
        for (size_t at = log.Text().find(line); at != std::string::npos; at = log.Text().find(line, at + 1))
            ++count;
        EXPECT_EQ(count, c.shift == 0 ? 0u : LIGHTMAPS_PER_SET);
        m_instances.clear();
    }
}

TEST_F(LightmapManagerTest, TexturedOrPixellessLightmapsAreNeitherShiftedNorUploaded)
{
    QZDTexture hardware;
    WriteEntries(Container(),
                 {RecordBytes(*Lightmap(0xFF804020u)), RecordBytes(*Lightmap(0xFF804021u)),
                  RecordBytes(*Lightmap(0xFF102030u))},
                 0);
    CShadedMesh* mesh = Mesh();
    // Registering them first makes the data set hand them out for the container's entries.
    for (int32_t i = 0; i < 2; ++i)
    {
        CFileReference entry(Container().c_str(), i, 0);
        CSourceAsset* loaded = m_dataSet->GetPackedAsset(entry, ASSET_TYPE_MATERIAL);
        ASSERT_NE(loaded, nullptr);
        auto* material = static_cast<CMaterial*>(loaded);
        // Entry 0 now has a hardware texture and entry 1 has no pixels, which are the two reasons
        // to skip a lightmap. Entry 2 is left alone as the control.
        if (i == 0)
            material->GetPrimaryBitmap()->SetHardwareTexture(&hardware);
        else
            material->GetPrimaryBitmap()->FreePixelData();
    }
    test::LogCapture log;
    CMeshInstance* instance = Place(mesh);
    ASSERT_EQ(instance->m_lightmaps.size(), 3u);
    // Entry 0 keeps 0x804020, although going from mode 0 to mode 1 would otherwise have halved it.
    EXPECT_EQ(instance->m_lightmaps[0]->GetPrimaryBitmap()->GetPixelColor(0, 0) & 0xFFFFFFu, 0x804020u);
    EXPECT_EQ(instance->m_lightmaps[1]->GetPrimaryBitmap()->GetPixelData(), nullptr);
    ASSERT_NE(log.Text().find("by 1 on mesh"), std::string::npos);
    // The first and the last match are the same one, so exactly one lightmap was shifted: entry 2,
    // from 0x102030 to 0x081018.
    EXPECT_EQ(log.Text().find("by 1 on mesh"), log.Text().rfind("by 1 on mesh"));
    EXPECT_EQ(Texel(instance->m_lightmaps[2]), 0x081018u);
    // The texture is a local of this test while the material lives on until teardown, so the
    // pointer is taken out before it would dangle.
    instance->m_lightmaps[0]->GetPrimaryBitmap()->SetHardwareTexture(nullptr);
}

TEST_F(LightmapManagerTest, OptionOffBakesCornerColoursAndDropsLightmapsAndChannel)
{
    // Clears just the lightmap texture bit and leaves the other three of the low four options on.
    Settings(15 & ~LIGHTMAP_TEXTURE_OPTION);
    WriteEntries(Container(), LightmapEntries(3), 0);
    CShadedMesh* mesh = Mesh();
    const CGeometryBuffer* buffer = mesh->GetGeometryBuffer();
    // The texture numbers are copied before the placement, because baking removes channel 2 from
    // the mesh and they could not be looked up afterwards.
    std::vector<int32_t> faceTextures;
    for (uint32_t f = 0; f < buffer->GetFaceCount(); ++f)
        faceTextures.push_back(buffer->GetFaceTexture(f, 2));
    CMeshInstance* instance = Place(mesh);
    EXPECT_TRUE(instance->m_lightmaps.empty());
    EXPECT_TRUE(m_manager->GetRecords().empty());
    EXPECT_FALSE(mesh->HasChannel(2, true));
    const CVertexLighting* record = instance->GetVertexLighting();
    ASSERT_NE(record, nullptr);
    // Corner colours are stored three to a face, at f * 3 + corner. Each lightmap has a single
    // colour, so the three corners agree: a face with texture 1 gets 0x844424 halved, 0xFF422212
    // with full alpha.
    for (uint32_t f = 0; f < faceTextures.size(); ++f)
        for (uint32_t corner = 0; corner < 3; ++corner)
            EXPECT_EQ(record->m_cornerColours[f * 3 + corner],
                      0xFF000000u | Shifted(EntryColour(size_t(faceTextures[f])), 1))
                << f;
    // The baked colours stay: no receiver relights them.
    EXPECT_EQ(instance->m_lightReceiver, nullptr);
    EXPECT_EQ(record->m_currentInterval, MESH_LIGHT_FROZEN_INTERVAL);
    // The released lightmaps went back to the data set.
    CFileReference entry(Container().c_str(), 0, 0);
    // Looking the asset up by name finds only what the data set still holds, so null means the
    // bake kept no reference.
    std::string name;
    FormatFileReference(entry, name);
    EXPECT_EQ(m_dataSet->FindAssetByName(name.c_str()), nullptr);
    // The shared mesh has no channel 2 any more: a later placement loads nothing.
    CMeshInstance* later = Place(mesh);
    EXPECT_TRUE(later->m_lightmaps.empty());
    EXPECT_TRUE(m_manager->GetRecords().empty());
}

TEST_F(LightmapManagerTest, PlacementsShareMaterialsButOwnTheirRecords)
{
    WriteEntries(Container(), LightmapEntries(3), 0);
    CShadedMesh* mesh = Mesh();
    CMeshInstance* first = Place(mesh);
    CMeshInstance* second = Place(mesh);
    ASSERT_EQ(m_manager->GetRecords().size(), 2u);
    EXPECT_EQ(first->m_lightmaps, second->m_lightmaps);
    CMaterial* shared = first->m_lightmaps[0];
    // One reference for each placement's record. Erasing the first instance below must give back
    // just its own.
    EXPECT_EQ(shared->GetRefCount(), 2u);
    m_instances.erase(m_instances.begin());
    ASSERT_EQ(m_manager->GetRecords().size(), 1u);
    EXPECT_EQ(m_manager->GetRecords()[0].m_instance, second);
    EXPECT_EQ(second->m_lightmaps[0], shared);
    EXPECT_EQ(shared->GetRefCount(), 1u);
    // The remaining placement still sees the colour shifted once; releasing the other neither
    // undid nor repeated the shift.
    EXPECT_EQ(Texel(shared), Shifted(EntryColour(0), 1));
    // A placement elsewhere has its own key and finds no entries of it.
    CXForm moved;
    // The key is derived from the transform, so moving the mesh is enough to miss the entries
    // stored under key 0.
    moved.m_position = C3DVector(5, 0, 0);
    CMeshInstance* elsewhere = Place(mesh, &moved);
    EXPECT_TRUE(elsewhere->m_lightmaps.empty());
    m_instances.clear();
    EXPECT_TRUE(m_manager->GetRecords().empty());
}

TEST_F(LightmapManagerTest, BadContainersLoadNothing)
{
    std::string shortEntry = RecordBytes(*Lightmap(0xFF223344u));
    // Half a record starts like a valid material but runs out before its end.
    shortEntry.resize(shortEntry.size() / 2);
    CTextureBitmap bitmap;
    uint32_t pixels[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    bitmap.InitFromPixels(pixels, 4, 2, 2, 0xFF0000u, 0xFF00u, 0xFFu, 0, 0, true);
    // A complete and readable record, but of a bitmap where a material is expected.
    const std::string foreign = RecordBytes(bitmap);
    // A face whose lightmap did not read would be drawn in full light: an entry holding no material,
    // or one cut short (the last: a reader of an entry does not stop at its end), leaves the mesh
    // without light data.
    // The short entry first: the data set keeps what it has read, the foreign record included.
    for (const std::string& bad : {shortEntry, foreign})
    {
        // The bad entry comes last, so two good lightmaps have already been read and must be
        // dropped again: a set is taken whole or not at all.
        WriteEntries(Container(), {RecordBytes(*Lightmap(0xFF804020u)), RecordBytes(*Lightmap(0xFF804020u)), bad},
                     0);
        test::LogCapture log;
        CMeshInstance* instance = Place(Mesh());
        EXPECT_TRUE(instance->m_lightmaps.empty());
        EXPECT_TRUE(m_manager->GetRecords().empty());
        EXPECT_TRUE(log.Contains("CLightMapManager: entry 2 of ")) << log.Text();
        EXPECT_TRUE(log.Contains("_LtMap.mob could not be read; the mesh ")) << log.Text();
        m_instances.clear();
    }

    // Garbage for a container, a missing one, and a mesh without channel 2 or without a file name.
    m_dir.WriteFile("junk_LtMap.mob", "not a container at all");
    EXPECT_TRUE(Place(Mesh("junk.mesh"))->m_lightmaps.empty());
    EXPECT_TRUE(Place(Mesh("missing.mesh"))->m_lightmaps.empty());
    // The container for this name exists by now, so it is the lack of lightmap textures that stops
    // the load, both through Init and through the direct call below.
    CShadedMesh* none = Mesh("crate.mesh", 0);
    CMeshInstance* unlit = Place(none);
    EXPECT_TRUE(unlit->m_lightmaps.empty());
    CFileReference reference(Container().c_str(), 0, 0);
    EXPECT_FALSE(m_manager->LoadMapsForMesh(unlit, reference));
    // This mesh has neither channel 2 nor a file name. It is declared before its instance, so the
    // instance is destroyed first.
    auto plain = BuildShadedMesh("Plain", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    CMeshInstance plainInstance;
    plainInstance.Init(plain.get(), nullptr, nullptr);
    EXPECT_FALSE(m_manager->AttachMaps(&plainInstance, reference));
    EXPECT_TRUE(m_manager->GetRecords().empty());
}

// Built lightmaps are 32-bit materials held by the instance's list only.
std::vector<CMaterial*> BuiltSet(uint32_t base)
{
    // Ownership leaves the smart pointers here: the caller gets raw pointers, which the manager
    // frees once they have been passed to StoreMaps. A base of 0x204060 gives 0x204060, 0x204070
    // and 0x204080.
    std::vector<CMaterial*> set;
    for (uint32_t i = 0; i < LIGHTMAPS_PER_SET; ++i)
    {
        // Only one byte of the last pixel is altered below, so a sample at the origin still
        // returns the colour asked for.
        auto material = Lightmap(0xFF000000u | (base + i * 0x10));
        // Two colours, so the palette has work to do.
        material->GetPrimaryBitmap()->GetPixelAddress(3, 3)[0] = 0x11;
        set.push_back(material.release());
    }
    return set;
}

std::string PythonWithPil()
{
    // Each candidate is tried by importing the library in it, and the first to exit with 0 wins.
    // An empty result tells the caller that none works.
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(python) + " -c 'import PIL.Image' > /dev/null 2>&1").c_str()) == 0)
            return python;
    return {};
}

TEST_F(LightmapManagerTest, SavedSetsArePalettizedEntriesWithTrueColourDebugCopies)
{
    // Saving writes the LMDebug_ copies to the current folder, so the test moves into its
    // temporary one first.
    test::ScopedCurrentFolder here(m_dir.Path());
    CShadedMesh* mesh = Mesh();
    CMeshInstance* instance = Place(mesh);
    std::vector<uint32_t> colours;
    for (uint32_t s = 0; s < 2; ++s)
    {
        // The instance's list is simply overwritten in the second round; the first set is already
        // held by the record and the pending list. The bases are 0x204060 and 0x504060.
        instance->m_lightmaps = BuiltSet(0x204060u + s * 0x300000u);
        for (uint32_t i = 0; i < LIGHTMAPS_PER_SET; ++i)
            colours.push_back(0x204060u + s * 0x300000u + i * 0x10);
        // Storing twice for one instance adds a second set to its record instead of making a new
        // record, and queues three more lightmaps for saving.
        m_manager->StoreMaps(instance);
    }
    ASSERT_EQ(m_manager->GetRecords().size(), 1u);
    EXPECT_EQ(m_manager->GetRecords()[0].m_sets.size(), 2u);
    ASSERT_EQ(m_manager->GetPendingLightmaps().size(), 6u);
    CFileReference reference;
    // The path the manager's callers would use must be the one loading looks for.
    instance->BuildLightmapFileRef(nullptr, reference);
    EXPECT_EQ(reference.GetPath(), Container());
    ASSERT_TRUE(m_manager->SaveMaps(instance, reference));
    EXPECT_TRUE(m_manager->GetPendingLightmaps().empty());

    EXPECT_EQ(CountMobEntries(Container().c_str(), 0), 6u);
    for (int32_t i = 0; i < 6; ++i)
    {
        // Entries are read straight from the container, not through the data set, so the check
        // covers what was really written.
        CFileReference entry(Container().c_str(), i, 0);
        CFileIOStream stream;
        ASSERT_TRUE(entry.OpenStream(stream));
        CMaterial read;
        ASSERT_TRUE(read.CSourceAsset::ReadRecord(stream)) << i;
        const CTextureBitmap* bitmap = read.GetPrimaryBitmap();
        ASSERT_NE(bitmap, nullptr);
        // Each image has just two colours, so the palette can hold them exactly and the sampled
        // colour must match without any rounding.
        EXPECT_TRUE(bitmap->GetFlags() & BITMAP_PALETTIZED) << i;
        EXPECT_LE(bitmap->GetPaletteCount(), 256u);
        EXPECT_EQ(bitmap->Sample(0.0f, 0.0f, 0, 0) & 0xFFFFFFu, colours[size_t(i)]) << i;
    }

    const std::string python = PythonWithPil();
    if (python.empty())
        FAIL() << "python3 with PIL is missing (./test installs it)";
    // Colours go to the script as decimal numbers with a comma after each, 0x204060 being 2113632.
    // The script skips the empty piece after the last comma.
    std::string expected;
    for (uint32_t colour : colours)
        expected += std::to_string(colour) + ",";
    // The debug copies are read by an independent decoder. The exit code names the failure: 10 + i
    // for a wrong pixel mode or an image that is not square, 20 + i for a wrong colour in copy i.
    const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
expected = [int(v) for v in sys.argv[2].split(',') if v]
for i, colour in enumerate(expected):
    image = Image.open('%s/LMDebug_%d.tga' % (d, i))
    if image.mode not in ('RGB', 'RGBA') or image.size[0] != image.size[1]:
        sys.exit(10 + i)
    r, g, b = image.convert('RGB').getpixel((0, 0))
    if (r << 16 | g << 8 | b) != colour:
        sys.exit(20 + i)
)";
    const std::string path = m_dir.WriteFile("peer.py", script);
    EXPECT_EQ(std::system((python + " '" + path + "' '" + m_dir.Path() + "' '" + expected + "'").c_str()), 0);

    // Saving again with nothing pending leaves the container as it was; the record still holds the
    // built lightmaps until the instance goes.
    EXPECT_TRUE(m_manager->SaveMaps(instance, reference));
    EXPECT_EQ(CountMobEntries(Container().c_str(), 0), 6u);
    // Lightmap 2 of set 1 is the sixth one built, 0x504080. Saving palettizes what goes to the
    // file, yet this one still samples to its full colour.
    EXPECT_EQ(Texel(m_manager->GetRecords()[0].m_sets[1][2]), colours[5]);
    m_instances.clear();
    EXPECT_TRUE(m_manager->GetRecords().empty());
}

TEST_F(LightmapManagerTest, BuiltLightmapsAreFreedOnceWhicheverLetsGoLast)
{
    CMeshInstance* instance = Place(Mesh());
    instance->m_lightmaps = BuiltSet(0x101010u);
    // From here both the record and the pending list hold the lightmaps, and whichever lets go
    // last has to free them.
    m_manager->StoreMaps(instance);
    // The instance goes first: the pending list still needs them for the save.
    m_instances.clear();
    ASSERT_EQ(m_manager->GetPendingLightmaps().size(), 3u);
    EXPECT_EQ(Texel(m_manager->GetPendingLightmaps()[0]), 0x101010u);
    CFileReference reference(Container().c_str(), 0, 0);
    test::ScopedCurrentFolder here(m_dir.Path());
    // No instance is needed to save: the pending list supplies the lightmaps and the reference
    // says where they go. Emptying the list drops the last hold on them.
    EXPECT_TRUE(m_manager->SaveMaps(nullptr, reference));
    EXPECT_TRUE(m_manager->GetPendingLightmaps().empty());

    // Never saved: the manager frees them when it goes.
    CMeshInstance* other = Place(Mesh("other.mesh"));
    other->m_lightmaps = BuiltSet(0x202020u);
    m_manager->StoreMaps(other);
    // The reverse order: the record lets go first while the lightmaps are still pending.
    m_manager->ReleaseMaps(other);
    EXPECT_TRUE(other->m_lightmaps.empty());
    // Nothing can be checked after this; a double free would show as a crash or in a memory
    // checker.
    m_manager.reset();
}

TEST_F(LightmapManagerTest, ClearLetsGoOfEveryRecord)
{
    WriteEntries(Container(), LightmapEntries(3), 0);
    CMeshInstance* loaded = Place(Mesh());
    CMaterial* shared = loaded->m_lightmaps[0];
    CMeshInstance* built = Place(Mesh("built.mesh"));
    built->m_lightmaps = BuiltSet(0x303030u);
    m_manager->StoreMaps(built);
    CFileReference reference(Container("built").c_str(), 0, 0);
    test::ScopedCurrentFolder here(m_dir.Path());
    // Saving empties the pending list, which leaves the record as the sole holder of the built
    // lightmaps when Clear runs.
    m_manager->SaveMaps(built, reference);
    EXPECT_EQ(shared->GetRefCount(), 1u);
    m_manager->Clear();
    EXPECT_TRUE(m_manager->GetRecords().empty());
    // Clear also empties the lists of instances that are still alive, so they keep no pointers to
    // lightmaps that are gone. For the same reason the test does not touch shared after this point
    // and asks by name instead.
    EXPECT_TRUE(loaded->m_lightmaps.empty());
    EXPECT_TRUE(built->m_lightmaps.empty());
    // The loaded lightmap went back to the data set, which unloaded it.
    std::string name;
    CFileReference entry(Container().c_str(), 0, 0);
    FormatFileReference(entry, name);
    EXPECT_EQ(m_dataSet->FindAssetByName(name.c_str()), nullptr);
}

TEST_F(LightmapManagerTest, RecordsOutliveTheDataSetAndAreFreedOnce)
{
    WriteEntries(Container(), LightmapEntries(3), 0);
    CShadedMesh* mesh = Mesh();
    Place(mesh);
    // Two records now share three materials, so freeing them per record without regard to sharing
    // would free each twice.
    Place(mesh);
    // The world deletes its data set before the manager: the lightmaps stay with the records.
    m_dataSet.reset();
    SetWorldDataSet(nullptr);
    m_manager->Clear();
    EXPECT_TRUE(m_manager->GetRecords().empty());
}

// Texture requests through the renderer's recording device.
class LightmapUploadTest : public LightmapManagerTest
{
protected:
    void SetUp() override
    {
        LightmapManagerTest::SetUp();
        platform::ResetRecording();
        // The factory has to be replaced before Start creates the rasterizer, so that the
        // recording device is used.
        m_previousFactory = platform::SetDirect3DFactory(platform::CreateRecordingDirect3D);
    }
    void TearDown() override
    {
        // The rasterizer goes before the Direct3D object it was created from, and the real factory
        // returns only after both are gone.
        m_rasterizer.reset();
        ReleaseDirect3D();
        platform::SetDirect3DFactory(m_previousFactory);
        platform::ResetRecording();
        LightmapManagerTest::TearDown();
    }
    void Start(int32_t bits)
    {
        CVideoSettings video;
        video.m_fullScreen = 1;
        video.m_width = 640;
        video.m_height = 480;
        video.m_colourDepth = bits;
        m_rasterizer = std::make_unique<CD3DRasterizer>();
        ASSERT_TRUE(m_rasterizer->Init(nullptr, video, false, true));
        // Every format refused, so each request shows its whole list.
        platform::GetRecordingConfig().textureFormats.clear();
        // Drops the calls made by Init, which would otherwise show up in the first Offered.
        platform::GetRecordingLog().clear();
    }
    // The formats of the texture checks since the last call.
    static std::vector<uint32_t> Offered()
    {
        // Reading also empties the log, so a second call reports only what was requested in
        // between.
        std::vector<uint32_t> formats;
        for (const std::string& call : platform::GetRecordedCalls("CheckDeviceFormat"))
        {
            // "CheckDeviceFormat adapter display usage=0 type=3 format"
            if (call.find("usage=0 type=3 ") == std::string::npos)
                continue;
            // The format is the number after the last space, so a call ending in " 23" yields 23.
            // The order of the calls is kept, because the order of preference is part of what the
            // tests check.
            formats.push_back(uint32_t(std::stoul(call.substr(call.rfind(' ') + 1))));
        }
        platform::GetRecordingLog().clear();
        return formats;
    }

    platform::Direct3DFactory m_previousFactory = nullptr;
    std::unique_ptr<CD3DRasterizer> m_rasterizer;
};

TEST_F(LightmapUploadTest, FormatListFollowsPaletteQualityAndBackBuffer)
{
    struct Case
    {
        int32_t bits;
        float quality;
        bool palettized;
        std::vector<uint32_t> formats;
    };
    // The numbers are Direct3D 9 formats: 41 is the 8-bit palette format, 20 and 21 are true
    // colour and the others 16-bit. A palettized bitmap puts 41 in front, while a quality below 1
    // or a 16-bit back buffer removes 20 and 21.
    const std::vector<Case> cases = {
        {32, 1.0f, false, {20, 21, 23, 24, 30}},
        {32, 1.0f, true, {41, 20, 21, 23, 24, 30}},
        {32, 0.9f, true, {41, 23, 24, 30}},
        {16, 1.0f, false, {23, 24, 30}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bits * 10 + int(c.quality * 10));
        Start(c.bits);
        Settings(15, c.quality);
        auto material = Lightmap(0xFF808080u);
        if (c.palettized)
        {
            std::vector<uint32_t> colours{0xFF808080u};
            // A palette of one colour is enough, since it is the palettized flag that changes the
            // list.
            material->GetPrimaryBitmap()->ConvertToPalettized(CQuantizedPalette(colours));
            ASSERT_TRUE(material->GetPrimaryBitmap()->GetFlags() & BITMAP_PALETTIZED);
        }
        m_manager->UploadLightmap(material.get());
        EXPECT_EQ(Offered(), c.formats);
        EXPECT_EQ(material->GetPrimaryBitmap()->GetHardwareTexture(), nullptr);
        // The colour depth is fixed when the rasterizer is initialised, so every case needs a new
        // one.
        m_rasterizer.reset();
        ReleaseDirect3D();
    }
}

TEST_F(LightmapUploadTest, AcceptedFormatGivesTheTextureAndLaterRequestsNothing)
{
    Start(32);
    // With only this format (23) accepted, the search goes through 20 and 21 and stops there; 24
    // and 30 are not asked for.
    platform::GetRecordingConfig().textureFormats = {platform::D3DFMT_R5G6B5};
    auto material = Lightmap(0xFF808080u);
    m_manager->UploadLightmap(material.get());
    EXPECT_EQ(Offered(), (std::vector<uint32_t>{20, 21, 23}));
    EXPECT_NE(material->GetPrimaryBitmap()->GetHardwareTexture(), nullptr);
    // The bitmap already has its texture, so the second request returns before any format check.
    m_manager->UploadLightmap(material.get());
    EXPECT_TRUE(Offered().empty());
    // A null material and one without a bitmap are both accepted and cause no device calls.
    m_manager->UploadLightmap(nullptr);
    CMaterial empty;
    m_manager->UploadLightmap(&empty);
    EXPECT_TRUE(Offered().empty());
    material.reset();
}

TEST_F(LightmapUploadTest, LoadedAndStoredLightmapsAreUploadedWithTheOptionOn)
{
    Start(32);
    WriteEntries(Container(), LightmapEntries(3), 0);
    CMeshInstance* instance = Place(Mesh());
    ASSERT_EQ(instance->m_lightmaps.size(), 3u);
    // Three lightmaps with five formats each, all refused, give 15 checks.
    EXPECT_EQ(Offered().size(), 3u * 5u);
    // The loaded lightmaps are still held by the record, so overwriting the list loses nothing.
    instance->m_lightmaps = BuiltSet(0x404040u);
    m_manager->StoreMaps(instance);
    EXPECT_EQ(Offered().size(), 3u * 5u);
    // Let go here, while the device still exists: this fixture's TearDown destroys the rasterizer
    // before the base class gets to the instances and the manager.
    m_instances.clear();
    m_manager.reset();
}

} // namespace
