// The reflection stage of the fixed source shaders on the recording device: a reflective material's
// own cube map, else the cube map the environment's reflection manager keeps for the instance.
#include "support/RecordingFixture.h"

#include "anim/Environment.h"
#include "anim/Reflection.h"
#include "image/MaterialTestSupport.h"
#include "image/TextureBitmap.h"
#include "mesh/MeshInstance.h"
#include "render/Shaders.h"
#include "render/TextureCache.h"

#include <string>

using namespace materialtest;

namespace
{

constexpr uint32_t REFLECTIVE = 0x1000000;

class SourceReflectionTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        Config().renderTargetTextureFormats.push_back(platform::D3DFMT_X8R8G8B8);
        m_settings.m_video.m_optionFlags |= 2;
        SetSettings(&m_settings);
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        m_shader = dynamic_cast<CSourceVertexShader*>(m_rasterizer.FindShader(SHADER_SOURCE));
        ASSERT_NE(m_shader, nullptr);
        m_shader->Apply();
        ASSERT_TRUE(m_shader->IsReflecting());
        m_rasterizer.SetEnvironmentContext(&m_environment);
        m_reflective.m_renderFlags = REFLECTIVE;
    }
    void TearDown() override
    {
        m_rasterizer.SetEnvironmentContext(nullptr);
        m_environment.DestroyParts();
        m_rasterizer.ReleaseDeviceObjects();
        SetSettings(nullptr);
        RecordingTest::TearDown();
    }

    // A 128 x 128 cube render target, as the reflection manager makes its maps.
    int32_t CubeTarget()
    {
        return m_rasterizer.CreateCustomTexture(nullptr, platform::D3DFMT_X8R8G8B8, 128, 128, 0, true, false,
                                                false, true, false);
    }
    // The recording device's number for a texture, read back by binding it to a spare stage.
    std::string Bound(platform::IDirect3DBaseTexture9* texture)
    {
        m_rasterizer.GetDevice().GetDevice()->SetTexture(15, texture);
        std::string call = Last("SetTexture 15 ");
        return "SetTexture 1" + call.substr(std::string("SetTexture 15").size());
    }
    std::string MapTexture(int32_t map)
    {
        platform::IDirect3DBaseTexture9* texture = m_rasterizer.GetTextureCache()->GetCustomTexture(map);
        EXPECT_NE(texture, nullptr);
        return Bound(texture);
    }
    // What the section state binds on the stage after the material's own.
    std::string ReflectionStage(CMaterial* material)
    {
        m_rasterizer.SetStageMaterial(1, nullptr);
        platform::GetRecordingLog().clear();
        m_shader->SetSectionState(&m_instance, 0, material);
        return Last("SetTexture 1 ");
    }
    CReflectionManager& Manager()
    {
        if (!m_environment.m_reflectionManager)
            m_environment.m_reflectionManager = new CReflectionManager();
        return *m_environment.m_reflectionManager;
    }

    CGameSettings m_settings;
    CD3DRasterizer m_rasterizer;
    CSourceVertexShader* m_shader = nullptr;
    CEnvironmentContext m_environment;
    CMeshInstance m_instance;
    CMaterial m_reflective;
};

TEST_F(SourceReflectionTest, AMaterialWithoutACubeMapTakesTheInstancesMapFromTheEnvironment)
{
    const std::string none = "SetTexture 1 #0";
    EXPECT_EQ(ReflectionStage(&m_reflective), none) << "no reflection manager";

    CReflectionManager& manager = Manager();
    EXPECT_EQ(ReflectionStage(&m_reflective), none) << "the manager has no default map yet";

    manager.m_defaultMap = CubeTarget();
    const int32_t regionMap = CubeTarget();
    ASSERT_GE(manager.m_defaultMap, 0);
    ASSERT_GE(regionMap, 0);
    // Outside every region: the default map.
    m_instance.m_reflectionMap = REFLECTION_NO_REGION;
    EXPECT_EQ(ReflectionStage(&m_reflective), MapTexture(manager.m_defaultMap));

    // Inside a region that holds a map: that map.
    manager.m_maps.push_back(CReflectionMap{0, regionMap, 6, 1.0f});
    manager.m_regions.emplace_back();
    manager.m_regions[0].m_mapIndex = 0;
    m_instance.m_reflectionMap = 0;
    EXPECT_EQ(ReflectionStage(&m_reflective), MapTexture(regionMap));
    EXPECT_NE(MapTexture(regionMap), MapTexture(manager.m_defaultMap));

    // A region still without a map falls back to the default map.
    manager.m_regions[0].m_mapIndex = -1;
    EXPECT_EQ(ReflectionStage(&m_reflective), MapTexture(manager.m_defaultMap));

    // Materials that do not reflect take no reflection stage.
    CMaterial dull;
    EXPECT_EQ(ReflectionStage(&dull), none);
}

TEST_F(SourceReflectionTest, AMaterialsOwnCubeMapWinsOverTheEnvironments)
{
    Manager().m_defaultMap = CubeTarget();
    m_instance.m_reflectionMap = REFLECTION_NO_REGION;

    // A material record with six cube faces.
    Bytes b;
    b.U16(MATERIAL_VERSION).U32(0).U32(1);
    for (uint32_t face = 0; face < 6; ++face)
    {
        auto solid = SolidMaterial(4, 4, 0xFF000000u | (face + 1) * 0x202020u);
        b.Raw(Written([&](CIOStream& s) { return solid->GetPrimaryBitmap()->WriteRecord(s, false, true); }));
    }
    b.Text("chrome", MATERIAL_NAME_SIZE).U32(0).U32(0).F32(0).U32(0).F32(1.0f).U32(0).U32(0);
    auto primary = SolidMaterial(4, 4, 0xFF808080u);
    b.Raw(Written([&](CIOStream& s) { return primary->GetPrimaryBitmap()->WriteRecord(s, false, true); }));
    CMaterial chrome;
    ASSERT_TRUE(chrome.ReadRecordPrivate(*Reader(b.data), 1));
    ASSERT_NE(chrome.GetCubemap(), nullptr);
    chrome.m_renderFlags |= REFLECTIVE;
    const int32_t own = m_rasterizer.CreateCustomTextureFor(chrome.GetCubemap(), platform::D3DFMT_X8R8G8B8, 4,
                                                            4, 1, false, false, false, true, false);
    ASSERT_GE(own, 0);

    EXPECT_EQ(ReflectionStage(&chrome), MapTexture(own));
    EXPECT_NE(MapTexture(own), MapTexture(Manager().m_defaultMap));
}

} // namespace
