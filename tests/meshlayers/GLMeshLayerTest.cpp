// Mesh layers on OpenGL: a red decal on a grey box drawn by the hardware path (the layer's own quads)
// and by the software path (the context's transformed fans) gives the same picture; a pool layer's
// age shows as its fade; a one-sided darkening layer darkens its face on both paths; the pull
// toward the eye keeps a decal in front of its face; a queued
// translucent instance draws its layers after itself only when its source asks for it.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "anim/Light.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshLayer.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"

#include <cfloat>
#include <memory>

using namespace platform;

namespace
{

constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr float BOX_HALF_SIZE = 3.0f; // its face toward the camera 4 units away
constexpr uint32_t SOURCE_TRANSLUCENT = 0x10;
constexpr uint32_t SOURCE_DRAW_LAYERS_AFTER_QUEUE = 0x8000;

class GLMeshLayerTest : public GLTest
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
        CCamera camera;
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        m_context.SetCamera(camera, nullptr);
        // Alpha in the texture lets the vertex alpha (the fade) blend.
        m_red.reset(test::SolidMaterial("Red", 0xFEFF0000u, 0));
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_layers.clear();
        CMeshLayer::ClearPool();
        m_instances.clear();
        for (auto& mesh : m_meshes)
            m_rasterizer.ReleaseRenderableSource(mesh.get());
        m_meshes.clear();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    // A grey box of half size 3; on the hardware path its buffers are made at the next scene.
    CShadedMesh* GreyBox(bool hardware, uint32_t sourceFlags)
    {
        auto mesh = BuildShadedMesh("Box", BuildBoxGeometry(CBox(C3DVector(), BOX_HALF_SIZE)), 0);
        CMaterial* grey = test::SolidMaterial("Grey", 0xFF808080u, 0);
        grey->UpdateRenderFlags(); // opaque: writes depth
        mesh->SetMaterials({grey});
        FinishShadedMesh(*mesh, nullptr);
        if (hardware)
        {
            mesh->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
            mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
            m_rasterizer.GetBufferPool().AddBatch({mesh.get()});
        }
        else
        {
            mesh->m_shaderLODs.clear();
            mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        }
        mesh->m_flags = sourceFlags;
        m_meshes.push_back(std::move(mesh));
        CShadedMesh* kept = m_meshes.back().get();
        // One empty scene makes the pool's buffers.
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.EndScene();
        EXPECT_EQ(m_rasterizer.NeedsSoftwareDraw(kept), !hardware);
        return kept;
    }
    CMeshInstance* Place(CShadedMesh* mesh)
    {
        auto instance = std::make_unique<CMeshInstance>();
        CXForm xform(C3DVector(7, 0, 0));
        instance->Init(mesh, &xform, nullptr);
        instance->SetupLightReceivers(false, 0.0f, 0.0f, true);
        m_instances.push_back(std::move(instance));
        return m_instances.back().get();
    }
    // A square of half size 1.2 on the box's face toward the camera, `behind` units into the box.
    static void Square(CMeshLayer& layer, float behind)
    {
        const float x = -BOX_HALF_SIZE + behind, h = 1.2f;
        const CMeshLayerVertex corners[4] = {
            {C3DVector(x, -h, -h), 0, 1, 0, 0xFFFFFFFFu},
            {C3DVector(x, h, -h), 1, 1, 0, 0xFFFFFFFFu},
            {C3DVector(x, h, h), 1, 0, 0, 0xFFFFFFFFu},
            {C3DVector(x, -h, h), 0, 0, 0, 0xFFFFFFFFu},
        };
        ASSERT_TRUE(layer.AppendStrip(0, corners, 4));
    }
    CMeshLayer* OwnLayer(CMeshInstance* instance, float behind, CMaterial* material = nullptr)
    {
        m_layers.push_back(std::make_unique<CMeshLayer>());
        CMeshLayer* layer = m_layers.back().get();
        layer->Attach(instance, material ? material : m_red.get(), 0.8f);
        Square(*layer, behind);
        return layer;
    }
    // The software path: the device's transform switched off for the frame, so the context
    // transforms the mesh and the layers itself.
    std::vector<uint32_t> Frame(CMeshInstance* instance, bool software = false)
    {
        m_rasterizer.DisableHardwareTransform(software);
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_context.DrawMeshInstance(instance);
        m_context.EndScene();
        m_rasterizer.DisableHardwareTransform(false);
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                pixels.push_back(ReadBackBuffer(m_rasterizer, x, y));
        return pixels;
    }
    static uint32_t At(const std::vector<uint32_t>& frame, uint32_t x, uint32_t y)
    {
        return frame[size_t(y) * SIZE + x];
    }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CMaterial> m_red;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
    std::vector<std::unique_ptr<CMeshLayer>> m_layers;
};

TEST_F(GLMeshLayerTest, ARedDecalLooksTheSameOnTheHardwareAndTheSoftwarePath)
{
    CMeshInstance* hardware = Place(GreyBox(true, 0));
    CMeshInstance* software = Place(GreyBox(false, 0));
    OwnLayer(hardware, 0.0f);
    OwnLayer(software, 0.0f);
    const std::vector<uint32_t> a = Frame(hardware);
    const std::vector<uint32_t> b = Frame(software, true);

    // The decal's middle is red, the box around it grey, on both paths.
    for (const std::vector<uint32_t>* frame : {&a, &b})
    {
        const uint32_t middle = At(*frame, 32, 32);
        EXPECT_GT(test::Channel(middle, 16), 200) << std::hex << middle;
        EXPECT_LT(test::Channel(middle, 8), 40) << std::hex << middle;
        uint32_t rim = 0;
        for (uint32_t x = 0; x < SIZE && !rim; ++x)
            if (At(*frame, x, 32) != BACKGROUND)
                rim = At(*frame, x + 2, 32);
        EXPECT_GT(test::Channel(rim, 8), 60) << "grey box beside the decal " << std::hex << rim;
        EXPECT_NEAR(test::Channel(rim, 16), test::Channel(rim, 8), 8) << std::hex << rim;
    }
    size_t red = 0, differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const bool redA = test::Channel(a[i], 16) > 200 && test::Channel(a[i], 8) < 60;
        const bool redB = test::Channel(b[i], 16) > 200 && test::Channel(b[i], 8) < 60;
        red += redA;
        differing += redA != redB;
    }
    EXPECT_GT(red, 120u);
    EXPECT_LE(differing, red / 5) << "of " << red;
}

TEST_F(GLMeshLayerTest, ADarkeningLayerDarkensItsFaceOnTheHardwareAndTheSoftwarePath)
{
    // Selector 0x1 multiplies the face by one minus the layer's colour, as a ground shadow does:
    // a mid-grey layer halves the grey box under it and never brightens it.
    std::unique_ptr<CMaterial> darken(test::SolidMaterial("Darken", 0xFF808080u, 0));
    darken->m_materialFlags = (darken->m_materialFlags & ~0x3C0000u) | 0x30001u;
    darken->UpdateRenderFlags();
    darken->SetBlendMode(0x200, 0, 0, false);
    CMeshInstance* hardware = Place(GreyBox(true, 0));
    CMeshInstance* software = Place(GreyBox(false, 0));
    OwnLayer(hardware, 0.0f, darken.get());
    OwnLayer(software, 0.0f, darken.get());
    const std::vector<uint32_t> hardwareFrame = Frame(hardware);
    const std::vector<uint32_t> softwareFrame = Frame(software, true);
    m_layers.clear();
    const std::vector<uint32_t> bareHardware = Frame(hardware);
    const std::vector<uint32_t> bareSoftware = Frame(software, true);

    const struct
    {
        const char* path;
        const std::vector<uint32_t>& bare;
        const std::vector<uint32_t>& layered;
    } cases[] = {{"hardware", bareHardware, hardwareFrame}, {"software", bareSoftware, softwareFrame}};
    for (const auto& c : cases)
    {
        const uint32_t bare = At(c.bare, 32, 32), layered = At(c.layered, 32, 32);
        EXPECT_GT(test::Channel(bare, 8), 90) << c.path << " " << std::hex << bare;
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(test::Channel(layered, shift), test::Channel(bare, shift) / 2, 12)
                << c.path << " " << std::hex << layered << " over " << bare;
        // Away from the square the face keeps its grey.
        for (uint32_t y : {12u, 52u})
            EXPECT_LE(test::ColorDifference(At(c.layered, 32, y), At(c.bare, 32, y)), 6) << c.path << " " << y;
    }
    // Nowhere does the layer brighten what lies under it.
    for (const auto& c : cases)
        for (size_t i = 0; i < c.bare.size(); ++i)
            EXPECT_LE(test::Channel(c.layered[i], 8), test::Channel(c.bare[i], 8) + 2) << c.path << " " << i;
    m_layers.clear();
}

TEST_F(GLMeshLayerTest, APoolLayerFadesWithItsAge)
{
    for (bool hardware : {true, false})
    {
        SCOPED_TRACE(hardware ? "hardware" : "software");
        CMeshInstance* instance = Place(GreyBox(hardware, 0));
        CMeshLayer::ClearPool();
        while (CMeshLayer::GetPoolCounter() != 0)
            CMeshLayer::AllocatePooled();
        CMeshLayer* layer = CMeshLayer::AllocatePooled();
        layer->Attach(instance, m_red.get(), 0.8f);
        Square(*layer, 0.0f);
        struct Step
        {
            uint32_t later; // allocations since the previous step
            float fade;
        };
        // Grey 128 under red at alpha 255 x fade keeps 128 x (1 - fade) of its green.
        const Step steps[] = {{0, 0.9999f}, {49, 0.75f}, {49, 0.0199f}};
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.fade);
            for (uint32_t i = 0; i < step.later; ++i)
                CMeshLayer::AllocatePooled();
            ASSERT_NEAR(layer->GetFade(), step.fade, 1e-4f);
            const uint32_t middle = At(Frame(instance, !hardware), 32, 32);
            EXPECT_NEAR(test::Channel(middle, 8), 128.0f * (1.0f - step.fade * 254.0f / 255.0f), 10.0f)
                << std::hex << middle;
            EXPECT_GE(test::Channel(middle, 16), 120) << std::hex << middle;
        }
        // The next allocation takes it back, cleared: the grey box alone.
        for (uint32_t i = 0; i < 2; ++i) // slot 99, then this one
            CMeshLayer::AllocatePooled();
        EXPECT_EQ(layer->m_target, nullptr);
        const uint32_t middle = At(Frame(instance, !hardware), 32, 32);
        EXPECT_NEAR(test::Channel(middle, 16), test::Channel(middle, 8), 8) << std::hex << middle;
    }
}

TEST_F(GLMeshLayerTest, ThePullTowardTheEyeKeepsADecalInFrontOfItsFace)
{
    struct Case
    {
        bool hardware;
        float behind; // units into the box
        bool shown;
    };
    const Case cases[] = {
        {true, 0.0f, true},   {false, 0.0f, true},   // coplanar: no fighting with the face
        {true, 0.005f, true}, {false, 0.005f, true}, // a little under the face: still in front
        {true, 0.3f, false},  {false, 0.3f, false},  // deep inside: hidden by the face
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.hardware ? "hardware" : "software") << " " << c.behind);
        CMeshInstance* instance = Place(GreyBox(c.hardware, 0));
        OwnLayer(instance, c.behind);
        const std::vector<uint32_t> frame = Frame(instance, !c.hardware);
        size_t red = 0, grey = 0;
        for (uint32_t y = 27; y <= 37; ++y)
            for (uint32_t x = 27; x <= 37; ++x)
            {
                const uint32_t pixel = At(frame, x, y);
                red += test::Channel(pixel, 16) > 200 && test::Channel(pixel, 8) < 60;
                grey += std::abs(test::Channel(pixel, 16) - test::Channel(pixel, 8)) < 10 &&
                        test::Channel(pixel, 8) > 60;
            }
        if (c.shown)
            EXPECT_EQ(red, 121u) << "every pixel of the middle is the decal's";
        else
            EXPECT_EQ(grey, 121u) << "the face covers the decal";
    }
}

TEST_F(GLMeshLayerTest, AQueuedTranslucentInstanceDrawsItsLayersOnlyWhenItsSourceAsks)
{
    struct Case
    {
        uint32_t sourceFlags;
        bool decal;
    };
    const Case cases[] = {
        {SOURCE_TRANSLUCENT | SOURCE_DRAW_LAYERS_AFTER_QUEUE, true},
        {SOURCE_TRANSLUCENT, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.sourceFlags);
        CMeshInstance* instance = Place(GreyBox(true, c.sourceFlags));
        OwnLayer(instance, 0.0f);
        const uint32_t middle = At(Frame(instance), 32, 32);
        if (c.decal)
            EXPECT_LT(test::Channel(middle, 8) + 60, test::Channel(middle, 16)) << std::hex << middle;
        else
            EXPECT_NEAR(test::Channel(middle, 16), test::Channel(middle, 8), 8) << std::hex << middle;
        // Excluding flagged materials at the root keeps the layers away.
        instance->m_excludeFlaggedMaterials = 1;
        const uint32_t excluded = At(Frame(instance), 32, 32);
        EXPECT_NEAR(test::Channel(excluded, 16), test::Channel(excluded, 8), 8) << std::hex << excluded;
    }
}

} // namespace

namespace
{

TEST_F(GLMeshLayerTest, AnInstanceWithoutLayersDrawsThoseOfItsLowDetailInstance)
{
    CShadedMesh* box = GreyBox(true, 0);
    CMeshInstance* drawn = Place(box);
    CMeshInstance* lowDetail = Place(box);
    OwnLayer(lowDetail, 0.0f);
    drawn->m_physicsLOD = lowDetail;
    uint32_t middle = At(Frame(drawn), 32, 32);
    EXPECT_LT(test::Channel(middle, 8) + 60, test::Channel(middle, 16)) << std::hex << middle;
    // With a layer of its own (hidden inside the box), the low-detail one is not drawn.
    OwnLayer(drawn, 0.3f);
    middle = At(Frame(drawn), 32, 32);
    EXPECT_NEAR(test::Channel(middle, 16), test::Channel(middle, 8), 8) << std::hex << middle;
}

} // namespace
