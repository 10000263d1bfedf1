// Lightmaps of a loaded level's meshes: the containers its light build writes into its auxiliary
// folder are the ones its meshes load again, and without that folder they sit beside the mesh.
#include "LevelLoadSupport.h"

#include "anim/LightmapManager.h"
#include "support/Pixels.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace levelload;

namespace
{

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

} // namespace
