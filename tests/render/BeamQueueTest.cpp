// A beam is queued and fogged the same way with and without hardware transform: a sorted-blend
// beam waits for the end of the scene, and without hardware transform its corners carry the fog
// visibility like every other camera-facing quad.
#include "render/SceneDrawContext.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "core/Color.h"
#include "image/Material.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

class BeamRasterizer : public CRasterizerInterface
{
public:
    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info;
        info.m_width = 640;
        info.m_height = 480;
        return info;
    }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    bool HasHardwareTransform() override { return m_hardware; }
    void DrawScreenTriangles(const CScreenVertex* vertices, int32_t vertexCount, const uint16_t*,
                             int32_t, CMaterial*, CMaterial*, float) override
    {
        m_draws.emplace_back(vertices, vertices + vertexCount);
    }
    void AddQuad(const CQuadVertex* vertices, CMaterial*, CMaterial*) override
    {
        m_quads.emplace_back(vertices, vertices + 4);
    }
    bool BeginScene() override { return true; }
    void EndScene() override {}

    bool m_hardware = false;
    std::vector<std::vector<CScreenVertex>> m_draws;
    std::vector<std::vector<CQuadVertex>> m_quads;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

class BeamQueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_environment.m_fogState = new CFogState();
        CFogParams params;
        params.m_fogDistance = 10.0f;
        m_environment.m_fogState->SetParams(params);
        m_context.Attach(&m_rasterizer, &m_environment);
        m_camera.SetNear(1.0f);
        m_context.SetCamera(m_camera, nullptr);
    }
    void TearDown() override { m_context.ReplaceRasterizer(nullptr); }

    static std::unique_ptr<CMaterial> MakeMaterial(uint32_t renderFlags)
    {
        auto material = std::make_unique<CMaterial>();
        std::vector<uint32_t> pixels(16, 0xFFFFFFFFu);
        material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "beam",
                                   true);
        material->m_renderFlags = renderFlags;
        return material;
    }

    // The specular alpha of a corner at that view-space offset from the camera (the sign of the
    // sideways parts does not change its distance).
    void ExpectFogAlpha(const CScreenVertex& corner, const C3DVector& view) const
    {
        const float visibility = m_environment.m_fogState->GetVisibility(1.0f, view.ApproxLength());
        ASSERT_GT(visibility, 0.1f);
        ASSERT_LT(visibility, 0.9f);
        EXPECT_NEAR(double(corner.m_specular >> 24), double(visibility * 255.0f), 1.0);
        EXPECT_EQ(corner.m_specular & 0xFFFFFFu, 0u);
    }

    CCamera m_camera;
    CEnvironmentContext m_environment;
    BeamRasterizer m_rasterizer;
    CSceneDrawContext m_context;
};

TEST_F(BeamQueueTest, ASortedBlendBeamIsQueuedOnBothPathsAndFoggedWithoutHardwareTransform)
{
    // Translucent, with the sorted blend.
    auto material = MakeMaterial(0x400000 | 0x300);
    for (bool hardware : {true, false})
    {
        SCOPED_TRACE(hardware ? "hardware transform" : "software transform");
        m_rasterizer.m_hardware = hardware;
        m_rasterizer.m_draws.clear();
        m_rasterizer.m_quads.clear();
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        // Five units in front of the camera, across the view.
        m_context.DrawBeam(C3DVector(5, 0, -1), C3DVector(5, 0, 1), 0.2f, material.get(), 0xFF0000FFu,
                           0xFFFF0000u, 0, 0, 1, 1);
        EXPECT_TRUE(m_rasterizer.m_draws.empty()) << "not drawn at once";
        EXPECT_TRUE(m_rasterizer.m_quads.empty()) << "not drawn at once";
        ASSERT_EQ(m_context.GetDeferredRecords().size(), 1u);
        EXPECT_EQ(m_context.GetDeferredRecords()[0].m_type, hardware ? DEFERRED_QUAD : DEFERRED_SCREEN_QUAD);
        m_context.EndScene();
        if (hardware)
        {
            // The hardware quad is fogged by its shader from the position.
            ASSERT_EQ(m_rasterizer.m_quads.size(), 1u);
            continue;
        }
        ASSERT_EQ(m_rasterizer.m_draws.size(), 1u) << "drawn at the end of the scene";
        const std::vector<CScreenVertex>& corners = m_rasterizer.m_draws[0];
        ASSERT_EQ(corners.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            // About 5.3 units away by the approximate length with fog ending at 10.
            ExpectFogAlpha(corners[i], C3DVector(5.0f, 0.2f, 1.0f));
            // Start corners red, end corners blue (the overbright encoding may lose the lowest bit).
            const uint32_t color = GetOverbrightMode().m_decode(corners[i].m_diffuse);
            const uint32_t red = (color >> 16) & 0xFF, blue = color & 0xFF;
            EXPECT_GE(i < 2 ? red : blue, 0xFEu) << i;
            EXPECT_EQ(i < 2 ? blue : red, 0u) << i;
        }
    }
}

TEST_F(BeamQueueTest, AnUnsortedBeamWithoutHardwareTransformIsDrawnAtOnceAndFogged)
{
    auto material = MakeMaterial(0x200);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.DrawBeam(C3DVector(8, 0, -1), C3DVector(8, 0, 1), 0.2f, material.get(), 0xFFFFFFFFu,
                       0xFFFFFFFFu, 0, 0, 1, 1);
    EXPECT_TRUE(m_context.GetDeferredRecords().empty());
    ASSERT_EQ(m_rasterizer.m_draws.size(), 1u);
    ASSERT_EQ(m_rasterizer.m_draws[0].size(), 4u);
    for (const CScreenVertex& v : m_rasterizer.m_draws[0])
    {
        ExpectFogAlpha(v, C3DVector(8.0f, 0.2f, 1.0f));
    }
    m_context.EndScene();
}

} // namespace
