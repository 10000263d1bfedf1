// A reflective mesh drawn on OpenGL with the fixed source shader: without a cube map of its own it
// shows the region map the environment's reflection manager rendered around it.
#include "anim/Reflection.h"

#include "LightTestWorld.h"
#include "ReflectionTestUtil.h"
#include "app/Settings.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "render/BufferPool.h"
#include "support/GLFixture.h"
#include "render/TextureCache.h"
#include "scene/FakeSpatialHierarchy.h"
#include "scene/Polyhedron.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

using namespace reflecttest;

namespace
{

constexpr uint32_t SIZE = 64;
constexpr uint32_t BLACK = 0xFF000000u;
constexpr uint32_t REFLECTIVE = 0x1000000;
const uint32_t FINGERPRINT[4] = {1, 2, 3, 4};
// The boxes around the sphere along +X, -X, +Y, -Y, +Z and -Z.
const C3DVector DIRECTIONS[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
const uint32_t COLORS[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFFFF00FFu, 0xFF00FFFFu};

bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

class GLEnvironmentReflectionTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_settings.m_video.m_optionFlags |= 2;
        SetSettings(&m_settings);
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        SetOverbrightMode(0);
        SetLightColorScale(1, 1, 1);
        RegisterSceneFrustumHooks();
        Context().Attach(&m_rasterizer, nullptr);
        CCamera camera;
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        Context().SetCamera(camera, nullptr);
        InstallLevel(&m_level);
        m_environment.m_lightList = new CLightList(nullptr);
        Context().SetEnvironmentContext(&m_environment);
    }
    void TearDown() override
    {
        if (Context().IsInScene())
            Context().EndScene();
        Context().SetEnvironmentContext(nullptr);
        m_environment.DestroyParts();
        m_sphere.reset();
        if (m_mesh)
            m_rasterizer.ReleaseRenderableSource(m_mesh.get());
        m_mesh.reset();
        GetAnimSeams() = CAnimSeams();
        CurrentFakeLevel() = nullptr;
        SetOverbrightMode(1);
        Context().ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        SetSettings(nullptr);
        GLTest::TearDown();
    }
    CSceneDrawContext& Context() { return m_world.DrawContext(); }

    // A black reflective sphere at the point, drawn by the plain source shader: what it shows is its
    // reflection alone.
    CMeshInstance* Sphere(const C3DVector& at)
    {
        m_mesh = BuildShadedMesh("Ball", BuildSphereGeometry(2.0f, 16, 24), 0);
        auto* material = new CMaterial();
        std::vector<uint32_t> pixels(16, BLACK);
        material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "Chrome",
                                   true);
        material->m_renderFlags = REFLECTIVE;
        material->m_opacity = 1.0f;
        m_mesh->SetMaterials({material});
        FinishShadedMesh(*m_mesh, nullptr);
        m_mesh->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
        m_mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        m_rasterizer.GetBufferPool().AddBatch({m_mesh.get()});
        m_sphere = std::make_unique<CMeshInstance>();
        CXForm xform(at);
        m_sphere->Init(m_mesh.get(), &xform, nullptr);
        return m_sphere.get();
    }
    std::vector<uint32_t> Frame(CMeshInstance* instance)
    {
        EXPECT_TRUE(Context().BeginScene(nullptr, nullptr, true));
        Context().Clear(true, true, BLACK);
        Context().DrawMeshInstance(instance);
        Context().EndScene();
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                pixels.push_back(ReadBackBuffer(m_rasterizer, x, y));
        return pixels;
    }

    CGameSettings m_settings;
    animtest::LightTestWorld m_world;
    CD3DRasterizer m_rasterizer;
    test::FakeSpatialHierarchy m_hierarchy;
    FakeLevel m_level;
    CEnvironmentContext m_environment;
    std::unique_ptr<CShadedMesh> m_mesh;
    std::unique_ptr<CMeshInstance> m_sphere;
};

TEST_F(GLEnvironmentReflectionTest, ASphereInARegionShowsTheBoxesAroundIt)
{
    const C3DVector at(8, 0, 0);
    std::vector<std::unique_ptr<ColouredBox>> boxes;
    for (int i = 0; i < 6; ++i)
    {
        boxes.push_back(std::make_unique<ColouredBox>(CBox(at + DIRECTIONS[i] * 6.0f, 3.0f), COLORS[i]));
        m_hierarchy.InsertObject(boxes.back().get(), false);
    }
    CMeshInstance* sphere = Sphere(at);
    // Without a reflection manager the sphere stays black.
    std::vector<uint32_t> before = Frame(sphere);
    size_t lit = 0;
    for (uint32_t pixel : before)
        lit += !Near(pixel, BLACK, 8);
    EXPECT_EQ(lit, 0u);

    Carrier carrier("Mirror", at, "reflection type=box DefaultOverride=true");
    m_environment.m_reflectionManager = new CReflectionManager();
    CReflectionManager& manager = *m_environment.m_reflectionManager;
    manager.Init(&Context(), &m_hierarchy, nullptr, 0.0f, 0.0f);
    manager.AddCustomRegion(&carrier.m_instance, carrier.m_attach);
    manager.AllocateCustomMaps(1, FINGERPRINT, nullptr);
    manager.Update(false);
    ASSERT_EQ(manager.m_regions[0].m_mapIndex, 0);

    std::vector<uint32_t> after = Frame(sphere);
    EXPECT_EQ(sphere->m_reflectionMap, 0) << "the sphere lies in the region's box";
    // Seen along +X with +Z up, the sphere mirrors the box above it (+Z) in its upper half, the one
    // below (-Z) in its lower half, the one to the left (+Y) in its left half, the one to the right
    // (-Y) in its right half and the box behind the camera (-X) between them.
    auto seen = [&](uint32_t color, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
    {
        size_t n = 0;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                n += Near(after[size_t(y) * SIZE + x], color, 24);
        return n;
    };
    const uint32_t half = SIZE / 2;
    EXPECT_GT(seen(COLORS[4], 0, SIZE, 0, half), 0u) << "above";
    EXPECT_EQ(seen(COLORS[4], 0, SIZE, half, SIZE), 0u);
    EXPECT_GT(seen(COLORS[5], 0, SIZE, half, SIZE), 0u) << "below";
    EXPECT_EQ(seen(COLORS[5], 0, SIZE, 0, half), 0u);
    EXPECT_GT(seen(COLORS[2], 0, half, 0, SIZE), 0u) << "left";
    EXPECT_EQ(seen(COLORS[2], half, SIZE, 0, SIZE), 0u);
    EXPECT_GT(seen(COLORS[3], half, SIZE, 0, SIZE), 0u) << "right";
    EXPECT_GT(seen(COLORS[1], 0, SIZE, 0, SIZE), 0u) << "behind";
}

} // namespace
