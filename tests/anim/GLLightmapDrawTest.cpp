// Lightmapped meshes drawn on OpenGL and read back: the sample room lit by the lightmap tool, on
// the hardware path (buffers of the vertex-buffer geometry) and on the software path.
#include "anim/AnimSeams.h"
#include "anim/Light.h"
#include "anim/LightmapManager.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/VBGeometry.h"
#include "render/BufferFormats.h"
#include "support/GLFixture.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

using namespace platform;

namespace
{

constexpr uint32_t SIZE = 64;

int Sum(uint32_t color)
{
    return int(color >> 16 & 0xFF) + int(color >> 8 & 0xFF) + int(color & 0xFF);
}

int RunIn(const std::string& folder, const std::string& command)
{
    const std::string line = "cd \"" + folder + "\" && " + command + " > /dev/null 2>&1";
    return std::system(line.c_str());
}

class GLLightmapDrawTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        SetLightColorScale(1, 1, 1);
        m_context.Attach(&m_rasterizer, nullptr);
        // Above the room looking straight down through its ceiling, which faces the other way.
        CCamera camera;
        camera.SetFieldOfView(1.08f);
        camera.SetNear(0.1f);
        camera.SetFar(100.0f);
        camera.SetAspect(1.0f);
        camera.SetXForm(CXForm(COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0)),
                               C3DVector(3.0f, 3.0f, 8.0f)));
        m_context.SetCamera(camera, nullptr);
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }
    std::vector<uint32_t> Frame(CMeshInstance* instance)
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, 0xFF000000u);
        m_context.DrawMeshInstance(instance);
        m_context.EndScene();
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                pixels.push_back(ReadBackBuffer(m_rasterizer, x, y));
        return pixels;
    }
    // Mean brightness of a 5 x 5 block (the floor's checker averaged out).
    static int Block(const std::vector<uint32_t>& pixels, uint32_t cx, uint32_t cy)
    {
        int total = 0;
        for (uint32_t y = cy - 2; y <= cy + 2; ++y)
            for (uint32_t x = cx - 2; x <= cx + 2; ++x)
                total += Sum(pixels[size_t(y) * SIZE + x]);
        return total / 25;
    }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
};

// A solid true-colour lightmap of the grey level.
std::unique_ptr<CMaterial> GreyLightmap(uint32_t grey)
{
    auto material = std::make_unique<CMaterial>();
    std::vector<uint32_t> pixels(64, 0xFF000000u | grey << 16 | grey << 8 | grey);
    material->CreateFromPixels(pixels.data(), 4, 8, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0x103, "LightMap", true);
    return material;
}

// The sample room with the lightmaps the tool built for it, loaded into a fresh data set.
class GLLightmapRoomTest : public GLLightmapDrawTest
{
protected:
    void SetUp() override
    {
        GLLightmapDrawTest::SetUp();
        ASSERT_EQ(RunIn(m_dir.Path(), std::string("\"") + SAMPLE_MESHES_EXECUTABLE + "\" ."), 0);
        ASSERT_EQ(RunIn(m_dir.Path(), std::string("\"") + LIGHTMAP_BUILD_EXECUTABLE + "\" room.mesh"), 0);
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
    }
    void TearDown() override
    {
        SetVBGeometryFactory(m_previousFactory);
        GLLightmapDrawTest::TearDown();
    }
    // Loads the room, places it, and hands the instance to the check on the path asked for: the
    // hardware path draws the uploaded vertex-buffer geometry, as the game converts it.
    template <class Check> void WithRoom(bool software, Check check)
    {
        SetVBGeometryFactory(software ? nullptr : m_previousFactory);
        if (!software)
            RegisterVBGeometry();
        CSourceDataSet dataSet;
        SetWorldDataSet(&dataSet);
        {
            CLightMapManager manager;
            auto* room = dynamic_cast<CShadedMesh*>(dataSet.GetAssetByName((m_dir / "room.mesh").c_str()));
            ASSERT_NE(room, nullptr);
            if (software)
            {
                // As a source for which no shader was found: never uploaded, drawn by the context.
                room->m_shaderLODs.clear();
                room->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
            }
            {
                CMeshInstance instance;
                instance.Init(room, nullptr, nullptr);
                ASSERT_FALSE(instance.m_lightmaps.empty());
                ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
                m_context.EndScene();
                ASSERT_EQ(m_rasterizer.NeedsSoftwareDraw(room), software);
                check(instance, manager);
            }
            m_rasterizer.ReleaseRenderableSource(room);
        }
    }

    test::TempDir m_dir;
    VBGeometryFactory m_previousFactory = SetVBGeometryFactory(nullptr);
};

TEST_F(GLLightmapRoomTest, TheFloorIsBrighterUnderTheLightInPixels)
{
    for (bool software : {false, true})
    {
        SCOPED_TRACE(software ? "software" : "hardware");
        WithRoom(software,
                 [&](CMeshInstance& instance, CLightMapManager&)
                 {
                     const std::vector<uint32_t> pixels = Frame(&instance);
                     // The floor fills the middle; its corners lie near (14, 14) to (50, 50).
                     const int centre = Block(pixels, 32, 32);
                     for (const auto& [x, y] : {std::pair{18u, 18u}, {46u, 18u}, {18u, 46u}, {46u, 46u}})
                         EXPECT_GT(centre, Block(pixels, x, y) + 60) << x << ", " << y;
                 });
    }
}

TEST_F(GLLightmapRoomTest, TheFloorIsModulatedByItsLightmap)
{
    for (bool software : {false, true})
    {
        SCOPED_TRACE(software ? "software" : "hardware");
        WithRoom(software,
                 [&](CMeshInstance& instance, CLightMapManager& manager)
                 {
                     // Made resident as the manager makes the lightmaps it loads.
                     auto dim = GreyLightmap(32), brighter = GreyLightmap(64);
                     manager.UploadLightmap(dim.get());
                     manager.UploadLightmap(brighter.get());
                     const std::vector<CMaterial*> built = instance.m_lightmaps;
                     auto drawWith = [&](CMaterial* lightmap)
                     {
                         std::fill(instance.m_lightmaps.begin(), instance.m_lightmaps.end(), lightmap);
                         return Frame(&instance);
                     };
                     const std::vector<uint32_t> low = drawWith(dim.get()), high = drawWith(brighter.get());
                     instance.m_lightmaps = built;
                     // Twice the lightmap, twice the floor's colour.
                     EXPECT_GT(Block(low, 32, 32), 60);
                     EXPECT_NEAR(Block(high, 32, 32), 2 * Block(low, 32, 32), 12);
                     // Under an even lightmap the floor still shows its own checker texture.
                     int darkest = 765, brightest = 0;
                     for (uint32_t x = 18; x <= 46; ++x)
                     {
                         darkest = std::min(darkest, Sum(high[26 * SIZE + x]));
                         brightest = std::max(brightest, Sum(high[26 * SIZE + x]));
                     }
                     EXPECT_GT(brightest, darkest + 20);
                 });
    }
}

} // namespace
