// The sample level's billboard: written by the level tool, read back with its two ad slots.
#include "support/TempDir.h"

#include "image/Material.h"
#include "level/AdWrapper.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(BillboardSample, CarriesTheLobbyAndStreetSlots)
{
    test::TempDir dir;
    // The paths are quoted because they may contain spaces. Both output streams go to out.txt, so
    // a failing run can show the tool's own messages in the assertion.
    const std::string command =
        std::string("\"") + SAMPLE_LEVEL_EXECUTABLE + "\" \"" + dir.Path() + "\" > \"" + (dir / "out.txt") + "\" 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.ReadFile("out.txt");
    EXPECT_NE(dir.ReadFile("out.txt").find("billboard.mesh"), std::string::npos);

    // The types are registered before the load, because the mesh file's materials, attach points
    // and advertisement records are created through these registrations.
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    RegisterAttachPointType(ATTACH_EFFECT, CreateEffectAttachPoint);
    RegisterMassiveAds();
    CShadedMesh mesh;
    ASSERT_TRUE(mesh.LoadFromFile((dir / "data/levels/sample/billboard.mesh").c_str()));

    CMeshInstance instance;
    instance.Init(&mesh, nullptr, nullptr);
    CAttachObjectCarrier carrier;
    carrier.CreateAttachObjects(&instance);
    ASSERT_EQ(carrier.m_attachObjects.size(), 2u);
    const char* names[] = {"lobby", "street"};
    for (int i = 0; i < 2; ++i)
    {
        auto* slot = dynamic_cast<CMassiveAdInstance*>(carrier.m_attachObjects[size_t(i)].get());
        ASSERT_NE(slot, nullptr);
        ASSERT_NE(slot->m_data, nullptr);
        EXPECT_EQ(slot->m_data->m_name, names[i]);
        // The slot's own attach index picks the material, not its position in the carrier's list.
        const CMaterial* material = instance.GetMaterial(uint32_t(slot->m_attachIndex));
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->m_materialFlags & MASSIVE_AD_MATERIAL_BITS, MASSIVE_AD_MATERIAL_SET);
        // The slot faces -x, one on each half of the panel.
        const CBox box = slot->GetBounds();
        // No part of the slot lies beyond x = 0, so its depth extends towards -x.
        EXPECT_NEAR(box.m_max.x, 0.0f, 1e-4f);
        // The middle of the y range tells the halves apart: bounds from 0 to 2, for example, give
        // 1, the lobby's side, and those from -2 to 0 give -1.
        EXPECT_NEAR((box.m_min.y + box.m_max.y) * 0.5f, i == 0 ? 1.0f : -1.0f, 1e-4f);
    }
}
