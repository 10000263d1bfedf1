// A light build changes a mesh and its light data together or not at all: a mesh that cannot be saved
// (its folder cannot be written, one of its materials cannot be written) gets its old light data
// back, and XRef objects whose light data cannot all be written keep their mesh and old light data.
// Standard error says what was kept.
#include "LevelTerrainSupport.h"

#include "anim/Light.h"
#include "anim/LightmapManager.h"
#include "core/IOStream.h"
#include "core/MobFile.h"
#include "support/FileCallWatch.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sys/stat.h>

namespace
{

using terraintest::TerrainLevelTest;
using terraintest::XRefObject;
namespace watch = test::watch;

std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The placement keys of the light data a container holds.
std::set<int32_t> LightDataKeys(const std::string& path)
{
    CFileIOStream stream;
    std::vector<MobEntry> entries;
    std::set<int32_t> keys;
    if (ReadMobDirectory(path.c_str(), stream, entries))
        for (const MobEntry& entry : entries)
            keys.insert(entry.type);
    return keys;
}

// Where the 4 x 4 bitmap record of a test material starts its payload: three reserved words,
// version 2, raw pixels, width 4, height 4, 32 bits; npos when it is not there.
size_t FindBitmapPayload(const std::string& bytes)
{
    const char start[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 32, 0, 0, 0};
    return bytes.find(std::string(start, sizeof(start)));
}

// Which file a name stands for: a file replaced by a rename is another file under the same name.
ino_t FileNumber(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class LightBuildSaveTest : public TerrainLevelTest
{
protected:
    void SetUp() override
    {
        TerrainLevelTest::SetUp();
        std::filesystem::create_directories(m_folder / "lm");
        terraintest::WriteBoxMesh(m_ground, CBox(C3DVector(0, 0, 0), C3DVector(8, 8, 1)), nullptr);
        // A material of its own: the data set shares materials alike in every byte between meshes.
        auto crate =
            BuildShadedMesh("Crate", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
        crate->SetMaterials({test::SolidMaterial("CrateBrown", 0xFF806040)});
        ASSERT_TRUE(FinishShadedMesh(*crate, m_crate.c_str()));
    }
    void TearDown() override
    {
        watch::g_watched.clear();
        watch::g_failNext.clear();
        watch::g_failName.clear();
        watch::g_failSkip = 0;
        watch::g_failRename.clear();
        std::error_code error;
        std::filesystem::permissions(m_ground, std::filesystem::perms::owner_all, error);
        RemoveObjects();
        TerrainLevelTest::TearDown();
    }

    // The level afresh (every asset read again): the ground mesh, and two crates placed as XRef
    // objects; light data go to the level's folder lm/.
    CGameLevel& Load()
    {
        RemoveObjects();
        CGameLevel& level =
            NewLevel("NumTerrainMeshes = 1\nTerrainMesh0 = " + m_ground + "\nAuxillaryFolder = lm/\n");
        level.m_levelFolder = "lm/";
        level.LoadTerrain();
        EXPECT_NE(level.m_lightList, nullptr);
        if (level.m_lightList)
            level.m_lightList->SetDefaultLights();
        auto* crate = dynamic_cast<CShadedMesh*>(GetWorldDataSet()->GetAssetByName(m_crate.c_str()));
        EXPECT_NE(crate, nullptr);
        for (const C3DVector& at : {C3DVector(2, 2, 2), C3DVector(6, 2, 2)})
        {
            m_objects.push_back(std::make_unique<XRefObject>(crate, at));
            level.GetOctree()->InsertDynamic(m_objects.back().get());
        }
        return level;
    }
    void RemoveObjects()
    {
        for (auto& object : m_objects)
            if (m_level && m_level->GetOctree())
                m_level->GetOctree()->RemoveObject(object.get());
        m_objects.clear();
    }
    // The ground's material as drawn: its pixels freed once the texture is made, so that a save reads
    // it again from its container.
    void FreeGroundPixels(CGameLevel& level)
    {
        CMaterial* material = level.m_terrainMeshes.at(0)->GetMesh()->GetMaterial(0);
        ASSERT_NE(material, nullptr);
        ASSERT_NE(material->GetPrimaryBitmap(), nullptr);
        material->GetPrimaryBitmap()->FreePixelData();
        ASSERT_EQ(material->GetPrimaryBitmap()->GetPixelData(), nullptr);
    }
    // Files a build left beside its targets.
    std::vector<std::string> LeftBeside() const
    {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder.Path()))
        {
            const std::string name = entry.path().string();
            for (const char* suffix : {".new", ".old", ".writing"})
                if (name.size() > std::strlen(suffix) && name.ends_with(suffix))
                    left.push_back(name);
        }
        return left;
    }

    CLightMapManager m_manager;
    // The build leaves debug copies of its lightmaps in the working folder.
    test::ScopedCurrentFolder m_here{m_folder.Path()};
    const std::string m_ground = m_folder / "ground.mesh";
    const std::string m_crate = m_folder / "crate.mesh";
    const std::string m_groundMaterials = m_folder / "ground_materials.mob";
    const std::string m_groundData = m_folder / "lm/ground_LtMap.mob";
    const std::string m_crateData = m_folder / "lm/crate_LtMap.mob";
    std::vector<std::unique_ptr<XRefObject>> m_objects;
};

TEST_F(LightBuildSaveTest, TheCratesShareOneContainerThatHoldsTheLightDataOfBoth)
{
    CGameLevel& level = Load();
    level.GenerateLightData(1.0f, 64, 0, 1);
    std::set<int32_t> placed;
    for (auto& object : m_objects)
    {
        CFileReference reference;
        object->m_instance.BuildLightmapFileRef(level.m_levelFolder.c_str(), reference);
        EXPECT_EQ(reference.GetPath(), "lm/crate_LtMap.mob");
        placed.insert(reference.GetType());
    }
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(LightDataKeys(m_crateData), placed);
    EXPECT_EQ(LightDataKeys(m_groundData).size(), 1u);
    EXPECT_TRUE(LeftBeside().empty());
}

TEST_F(LightBuildSaveTest, AMeshThatCannotBeSavedKeepsItsOldLightDataAndTheCratesChangeTogether)
{
    const std::string groundKept =
        "CGameWorld: Could not write " + m_ground + "; it and its old light data are left as they were\n";
    std::string materials;
    // Frees the ground's resident pixels and damages its first bitmap record on disk, keeping the
    // old bytes for the mend.
    auto damageGroundBitmap = [&](CGameLevel& level, const std::function<void(std::string&, size_t)>& damage)
    {
        FreeGroundPixels(level);
        materials = ReadBytes(m_groundMaterials);
        std::string damaged = materials;
        const size_t at = FindBitmapPayload(damaged);
        ASSERT_NE(at, std::string::npos);
        damage(damaged, at);
        WriteBytes(m_groundMaterials, damaged);
    };
    struct Case
    {
        const char* what;
        std::function<void(CGameLevel&)> spoil; // after a whole build, before the one that fails
        std::function<void()> mend;
        bool bGround; // the ground keeps its files, else the crates
        std::string said;
    };
    const Case cases[] = {
        {"the ground mesh's folder cannot be written",
         [&](CGameLevel&) { std::filesystem::create_directories(m_ground + ".writing/in the way"); },
         [&] { std::filesystem::remove_all(m_ground + ".writing"); }, true, groundKept},
        {"the ground mesh is read-only and its materials container is not",
         [&](CGameLevel&) { std::filesystem::permissions(m_ground, std::filesystem::perms::owner_read); },
         [&] { std::filesystem::permissions(m_ground, std::filesystem::perms::owner_all); }, true, groundKept},
        {"a material of the ground is gone from its damaged record",
         [&](CGameLevel& level)
         {
             // Packing: no pixels.
             damageGroundBitmap(level, [](std::string& bytes, size_t at) { bytes[at + 15] = char(0x20); });
         },
         [&] { WriteBytes(m_groundMaterials, materials); }, true, groundKept},
        {"a material of the ground overwritten after load",
         [&](CGameLevel& level)
         {
             damageGroundBitmap(level, [](std::string& bytes, size_t at)
                                { std::fill_n(bytes.begin() + ptrdiff_t(at), 32, char(0xA5)); });
         },
         [&] { WriteBytes(m_groundMaterials, materials); }, true, groundKept},
        {"the light data cannot be written at the second crate",
         [&](CGameLevel&)
         {
             watch::g_watched = m_folder / "lm";
             watch::g_failNext = "fsync";
             watch::g_failName = "crate_LtMap.mob.new.writing";
             watch::g_failSkip = 1;
         },
         [&]
         {
             EXPECT_TRUE(watch::g_failNext.empty()) << "the second crate's light data were never written";
             watch::g_watched.clear();
             watch::g_failNext.clear();
             watch::g_failName.clear();
             watch::g_failSkip = 0;
         },
         false,
         "CGameWorld: Could not write lm/crate_LtMap.mob; " + m_crate +
             " and its old light data are left as they were\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CGameLevel& level = Load();
        level.GenerateLightData(1.0f, 64, 0, 1);
        const std::string& keptMesh = c.bGround ? m_ground : m_crate;
        const std::string& keptData = c.bGround ? m_groundData : m_crateData;
        const std::string& otherMesh = c.bGround ? m_crate : m_ground;
        const std::string mesh = ReadBytes(keptMesh);
        const std::string data = ReadBytes(keptData);
        const std::string other = ReadBytes(otherMesh);
        ASSERT_FALSE(mesh.empty());
        ASSERT_FALSE(data.empty());
        const ino_t container = FileNumber(m_groundMaterials);

        c.spoil(level);
        testing::internal::CaptureStderr();
        level.GenerateLightData(0.5f, 64, 0, 1);
        const std::string said = testing::internal::GetCapturedStderr();
        c.mend();

        EXPECT_EQ(said, c.said);
        EXPECT_TRUE(ReadBytes(keptMesh) == mesh) << "the mesh is kept";
        EXPECT_TRUE(ReadBytes(keptData) == data) << "its old light data are kept";
        if (c.bGround)
        {
            EXPECT_EQ(FileNumber(m_groundMaterials), container) << "its materials container was not replaced";
        }
        EXPECT_FALSE(ReadBytes(otherMesh) == other)
            << "the build at another resolution changed the other mesh";
        EXPECT_EQ(LeftBeside(), std::vector<std::string>());
    }
}

// A build whose mesh cannot be saved never leaves its light data under the name the old mesh reads,
// even when the old light data cannot take that name back; the next build deletes nothing it finds
// left over, and a folder where light data go is neither moved nor deleted. One line each says
// where the files are.
TEST_F(LightBuildSaveTest, NoLightDataStayBesideAMeshTheyWereNotMadeForAndNoLeftoverIsDeleted)
{
    const std::string data = "lm/ground_LtMap.mob";
    const std::string old = data + ".old";
    const std::string unsaved = data + ".unsaved";
    struct Case
    {
        const char* what;
        std::function<void()> spoil; // after a whole build, before the one that fails
        std::string said;
        // The files afterwards: the old light data's bytes, and where they are.
        std::function<void(const std::string& oldData)> check;
    };
    const Case cases[] = {
        {"the mesh cannot be saved and the old light data cannot take back their name",
         [&]
         {
             std::filesystem::create_directories(m_ground + ".writing/in the way");
             watch::g_watched = m_folder / "lm";
             watch::g_failRename = "ground_LtMap.mob.old";
         },
         "CGameWorld: Could not write " + m_ground + "; " + m_ground + " is left as it was, its old light data are in " +
             old + " (they could not take back the name " + data + "), and the new ones, made for the mesh that was "
             "not saved, are in " + unsaved + "\n",
         [&](const std::string& oldData)
         {
             EXPECT_TRUE(watch::g_failRename.empty()) << "the old light data never stepped back";
             EXPECT_FALSE(std::filesystem::exists(m_groundData)) << "no light data under the old mesh's name";
             EXPECT_TRUE(ReadBytes(m_folder / old) == oldData) << "the old light data are kept";
             EXPECT_FALSE(ReadBytes(m_folder / unsaved).empty());
             EXPECT_FALSE(ReadBytes(m_folder / unsaved) == oldData);
         }},
        {"old light data an earlier build could not put back",
         [&]
         {
             std::filesystem::rename(m_groundData, m_folder / old);
             WriteBytes(m_groundData, "light data of another build");
         },
         "CGameWorld: Could not write " + data + " (" + old + " holds light data an earlier build could not put "
             "back; move it back to " + data + " or away); " + m_ground + " and its old light data are left as "
             "they were\n",
         [&](const std::string& oldData)
         {
             EXPECT_TRUE(ReadBytes(m_folder / old) == oldData) << "the leftover is not deleted";
             EXPECT_EQ(ReadBytes(m_groundData), "light data of another build");
         }},
        {"a folder holding a file where the light data go",
         [&]
         {
             std::filesystem::remove(m_groundData);
             std::filesystem::create_directories(m_groundData);
             WriteBytes(m_groundData + "/kept.txt", "kept");
         },
         "CGameWorld: Could not write " + data + " (a folder is in its place); " + m_ground +
             " and its old light data are left as they were\n",
         [&](const std::string&)
         {
             EXPECT_EQ(ReadBytes(m_groundData + "/kept.txt"), "kept") << "the folder is not moved or deleted";
             EXPECT_FALSE(std::filesystem::exists(m_folder / old));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_folder / "lm");
        std::filesystem::create_directories(m_folder / "lm");
        CGameLevel& level = Load();
        level.GenerateLightData(1.0f, 64, 0, 1);
        const std::string mesh = ReadBytes(m_ground);
        const std::string oldData = ReadBytes(m_groundData);
        ASSERT_FALSE(oldData.empty());
        const ino_t container = FileNumber(m_groundMaterials);

        c.spoil();
        testing::internal::CaptureStderr();
        level.GenerateLightData(0.5f, 64, 0, 1);
        const std::string said = testing::internal::GetCapturedStderr();
        std::filesystem::remove_all(m_ground + ".writing");

        EXPECT_EQ(said, c.said);
        EXPECT_TRUE(ReadBytes(m_ground) == mesh) << "the mesh is kept";
        EXPECT_EQ(FileNumber(m_groundMaterials), container) << "its materials container was not replaced";
        c.check(oldData);
    }
}

} // namespace
