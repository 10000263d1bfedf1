// Lightmaps of a loaded level's meshes: the containers its light build writes into its auxiliary
// folder are the ones its meshes load again, and without that folder they sit beside the mesh.
#include "LevelLoadSupport.h"

#include "anim/LightmapManager.h"
#include "support/Pixels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace levelload;

namespace
{

std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class LevelLightmapTest : public LevelWorldFixture
{
protected:
    void SetUp() override
    {
        LevelWorldFixture::SetUp();
        m_settings.m_video.m_optionFlags |= LIGHTMAP_TEXTURE_OPTION;
        std::filesystem::create_directories(m_dir / "meshes");
        std::filesystem::create_directories(m_dir / "lm");
        auto mesh = BuildShadedMesh("Ground", BuildBoxGeometry(CBox(C3DVector(0, 0, -1), C3DVector(8, 8, 0))), 0);
        mesh->SetMaterials({test::SolidMaterial("GroundGrey", 0xFF808080)});
        ASSERT_TRUE(FinishShadedMesh(*mesh, m_mesh.c_str()));
    }

    // The level with the ground mesh, reloaded from the files (the data set forgets the old mesh).
    CGameLevel* Reload(bool bFolderKey)
    {
        std::string text = "NumTerrainMeshes = 1\nTerrainMesh0 = " + m_mesh + "\n";
        if (bFolderKey)
            text += "AuxillaryFolder = lm/\n";
        if (!m_world->LoadLevel(text.c_str(), 0, true))
            return nullptr;
        auto* level = dynamic_cast<CGameLevel*>(m_world->GetLevel());
        return level && level->m_terrainMeshes.size() == 1 && level->m_terrainMeshes[0] ? level : nullptr;
    }
    CMeshInstance* Ground() const
    {
        return dynamic_cast<CGameLevel*>(m_world->GetLevel())->m_terrainMeshes[0];
    }

    test::ScopedCurrentFolder m_here{m_dir.Path()};
    const std::string m_mesh = m_dir / "meshes/ground.mesh";
    const std::string m_inLevelFolder = m_dir / "lm/ground_LtMap.mob";
    const std::string m_besideMesh = m_dir / "meshes/ground_LtMap.mob";
};

TEST_F(LevelLightmapTest, GeneratedLightDataLoadsBackFromTheLevelsFolderOrBesideTheMesh)
{
    ASSERT_NE(GetLightMapManager(), nullptr);
    CGameLevel* level = Reload(true);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(Ground()->GetSectionLightmap(0), nullptr) << "nothing built yet";
    level->GenerateLightData(1.0f, 64, 0, 1);
    ASSERT_TRUE(std::filesystem::exists(m_inLevelFolder));
    EXPECT_FALSE(std::filesystem::exists(m_besideMesh));

    struct Case
    {
        const char* name;
        bool bFolderKey;
        bool bBesideMesh; // the container moved from the level's folder to the mesh's
        bool bLoaded;
    };
    const Case cases[] = {
        {"the level's folder", true, false, true},
        {"no folder key: beside the mesh", false, true, true},
        {"the level's folder is the one looked in", true, true, false},
        {"no folder key: not in a folder the level does not name", false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string& from = c.bBesideMesh ? m_inLevelFolder : m_besideMesh;
        const std::string& to = c.bBesideMesh ? m_besideMesh : m_inLevelFolder;
        if (std::filesystem::exists(from))
            std::filesystem::rename(from, to);
        ASSERT_NE(Reload(c.bFolderKey), nullptr);
        CMeshInstance* ground = Ground();
        ASSERT_TRUE(ground->GetMesh()->HasChannel(2, true)) << "the build saved the lightmap coordinates";
        EXPECT_EQ(ground->GetSectionLightmap(0) != nullptr, c.bLoaded);
        EXPECT_EQ(GetLightMapManager()->FindRecord(ground) != nullptr, c.bLoaded);
    }
}

// A light build that cannot write a mesh's light data rewrites neither the mesh nor the light data
// it had, and says so on standard error; a folder that is not there is named as such. A mesh saved
// with light-map coordinates whose light data are gone or damaged says so when it loads.
TEST_F(LevelLightmapTest, AMeshIsRewrittenOnlyWithItsLightDataAndMissingLightDataAreSaid)
{
    std::error_code error;
    const std::string here = std::filesystem::current_path(error).string();
    std::filesystem::remove_all(m_dir / "lm");
    const std::string unlit = ReadBytes(m_mesh);
    m_log->Clear();
    CGameLevel* level = Reload(true);
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(m_log->Contains("AuxillaryFolder lm/ is no folder, the octree skeleton is neither read nor written "
                                "and the light build has nowhere to write\n"))
        << m_log->Text();
    testing::internal::CaptureStderr();
    level->GenerateLightData(1.0f, 64, 0, 1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "CGameWorld: Could not write lm/ground_LtMap.mob (no folder lm); " + m_mesh +
                        " and its old light data are left as they were\n");
    EXPECT_TRUE(ReadBytes(m_mesh) == unlit) << "the mesh is not rewritten for light data that are not there";

    // Built once; then a build whose light data cannot replace the old ones keeps both as they are.
    std::filesystem::create_directories(m_dir / "lm");
    level = Reload(true);
    ASSERT_NE(level, nullptr);
    level->GenerateLightData(1.0f, 64, 0, 1);
    const std::string lit = ReadBytes(m_mesh);
    const std::string container = ReadBytes(m_inLevelFolder);
    ASSERT_FALSE(container.empty());
    EXPECT_FALSE(lit == unlit);
    std::filesystem::create_directories(m_dir / "lm/ground_LtMap.mob.new/in the way");
    level = Reload(true);
    ASSERT_NE(level, nullptr);
    testing::internal::CaptureStderr();
    level->GenerateLightData(0.5f, 64, 0, 1);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "CGameWorld: Could not write lm/ground_LtMap.mob; " + m_mesh +
                        " and its old light data are left as they were\n");
    EXPECT_TRUE(ReadBytes(m_mesh) == lit);
    EXPECT_TRUE(ReadBytes(m_inLevelFolder) == container) << "the old light data are kept";
    std::filesystem::remove_all(m_dir / "lm/ground_LtMap.mob.new");

    // The mesh asks for light data that are gone, or damaged: one line naming them, the mesh and
    // the level's folder.
    struct Case
    {
        const char* contents; // null: no file
        const char* kind;
    };
    for (const Case& c : {Case{nullptr, "missing"}, Case{"not light data", "damaged"}})
    {
        SCOPED_TRACE(c.kind);
        std::filesystem::remove(m_inLevelFolder);
        if (c.contents)
            std::ofstream(m_inLevelFolder, std::ios::binary) << c.contents;
        testing::internal::CaptureStderr();
        ASSERT_NE(Reload(true), nullptr);
        said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, std::string("Zentaro: data ") + c.kind + ": \"lm/ground_LtMap.mob\" " +
                            (c.contents ? "could not be read in " : "not found in ") + here +
                            "; it holds the light data of " + m_mesh +
                            ", which has light-map coordinates, in the level's AuxillaryFolder \"lm/\"; the mesh "
                            "draws without its light data.\n");
        EXPECT_EQ(Ground()->GetSectionLightmap(0), nullptr);
    }
}

} // namespace
