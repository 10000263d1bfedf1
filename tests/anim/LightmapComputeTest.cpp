// Lightmap computation: texel rectangles and coverage of faces, the light of each mode, the
// resolving of the sums and whole builds of small meshes under real lights.
#include "anim/LightmapCompute.h"

#include "LightTestWorld.h"
#include "LightmapRoom.h"
#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "anim/LightmapManager.h"
#include "anim/LightmapPacker.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "platform/win32/Window.h"
#include "scene/Intersection.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int SIDE = 64;

// A flat square floor facing +Z, cells x cells quads, all of one material.
std::unique_ptr<CShadedMesh> Floor(float side, int cells, uint32_t materialFlags)
{
    std::vector<MeshTriangle> triangles;
    test::AppendGrid(triangles, C3DVector(0, 0, 0), C3DVector(side, 0, 0), C3DVector(0, side, 0),
                     C3DVector(0, 0, 1), cells, 0);
    auto mesh = BuildShadedMesh("Floor", BuildGeometryFromTriangles(triangles, 1), 0);
    CMaterial* material = BuildCheckerMaterial("FloorMaterial", 8, CColor(9, 9, 9), CColor(9, 9, 9));
    material->m_materialFlags |= materialFlags;
    mesh->SetMaterials({material});
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// Scratch arrays of one 64 x 64 lightmap.
struct Scratch
{
    std::vector<float> colours = std::vector<float>(SIDE * SIDE * 3, -1.0f);
    std::vector<float> coverage = std::vector<float>(SIDE * SIDE, -1.0f);
    std::vector<float> wide = std::vector<float>(SIDE * SIDE, -1.0f);
    int32_t rect[4] = {0, 0, 0, 0};

    void Run(CMeshInstance& instance, const C2DVector (&corners)[3], bool bCoverage = true)
    {
        instance.ComputeFaceLightmap(0, colours.data(), SIDE, SIDE, corners, LIGHTMAP_SUBSAMPLES,
                                     bCoverage ? coverage.data() : nullptr, bCoverage ? wide.data() : nullptr,
                                     rect);
    }
    float Coverage(int x, int y) const { return coverage[size_t(x + y * SIDE)]; }
    float Wide(int x, int y) const { return wide[size_t(x + y * SIDE)]; }
    const float* Colour(int x, int y) const { return &colours[3 * size_t(x + y * SIDE)]; }
};

// The shadow caster the physics fake answers segments with.
CMeshInstance* g_shadowCaster = nullptr;
int g_segments = 0;

bool IntersectCaster(CPhysicsWorld*, GenericIntersection& query, void** owner, int32_t ignoreTag, bool, bool)
{
    auto* ray = dynamic_cast<RayInfo*>(&query);
    if (!ray || !g_shadowCaster || ignoreTag != LIGHTMAP_IGNORE_TAG)
        return false;
    ++g_segments;
    const bool hit = g_shadowCaster->IntersectRay(*ray, true);
    if (hit && owner)
        *owner = g_shadowCaster;
    return hit;
}

// Frees what a build leaves with the root; a lightmap manager (there is one when the world's seams
// make it) holds them itself and frees them once it lets go.
void FreeLightmaps(CMeshInstance& root)
{
    if (GetLightMapManager())
    {
        root.ReleaseLightmaps();
        return;
    }
    for (CMaterial* material : root.m_lightmaps)
        delete material;
    root.m_lightmaps.clear();
}

// The pixel (x, y) of a 32-bit lightmap as (red, green, blue, alpha).
std::array<int, 4> Pixel(const CMaterial& material, int x, int y)
{
    const CTextureBitmap* bitmap = material.GetPrimaryBitmap();
    const uint8_t* p = bitmap->GetPixelData() + 4 * (size_t(x) + size_t(y) * bitmap->GetWidth());
    return {p[2], p[1], p[0], p[3]};
}

// One lightmap texture of 8 to 64 texels a side at 8 texels a metre: fine enough to follow a
// light's fall-off and a shadow's edge texel by texel.
void BuildFineLightmap(CMeshInstance& instance)
{
    LightmapPackParams params;
    params.m_maxTextureSize = 64;
    params.m_minTextureSize = 8;
    params.m_metresPerTexel = 0.125f;
    params.m_bSingleTexture = true;
    instance.BuildLightmaps(&params, nullptr);
}

// Face f as its channel-2 lightmap sees it: the lightmap, the corners in its texel space and in
// the world, and the corner weights of a texel-space point.
struct LightmapFace
{
    LightmapFace(const CMeshInstance& instance, const CMeshGeometry& geometry, uint32_t f)
    {
        const CTexCoordChannel* channel = geometry.GetChannel(2);
        lightmap = instance.m_lightmaps[channel->GetFace(f).m_texture];
        const float S = float(lightmap->GetPrimaryBitmap()->GetWidth());
        side = int(S);
        for (uint32_t k = 0; k < 3; ++k)
        {
            const C2DVector uv = channel->GetCornerUV(f, k);
            t[k] = C2DVector(uv.x * S, uv.y * S);
            geometry.GetVertexPosition(geometry.GetFaceVertex(f, k), p[k]);
        }
        det = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y);
    }
    // The weights of corners 1 and 2 at (px, py).
    C2DVector Weights(float px, float py) const
    {
        return {((px - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (py - t[0].y)) / det,
                ((t[1].x - t[0].x) * (py - t[0].y) - (px - t[0].x) * (t[1].y - t[0].y)) / det};
    }
    C3DVector World(const C2DVector& b) const { return p[0] + (p[1] - p[0]) * b.x + (p[2] - p[0]) * b.y; }

    const CMaterial* lightmap = nullptr;
    int side = 0;
    C2DVector t[3];
    C3DVector p[3];
    float det = 0.0f;
};

// The lighting test world, with a window when a test gives it one.
struct BuildWorld : public animtest::LightTestWorld
{
    void SetWindow(void* window) { m_window = window; }
};

class LightmapComputeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetLightColorScale(1, 1, 1);
        SetLightModulateMode(1);
        m_environment.m_lightList = new CLightList(nullptr);
        m_world.DrawContext().SetEnvironmentContext(&m_environment);
    }
    void TearDown() override
    {
        GetAnimSeams() = CAnimSeams();
        g_shadowCaster = nullptr;
        m_world.DrawContext().SetEnvironmentContext(nullptr);
        SetLightModulateMode(1);
    }

    BuildWorld m_world;
    CEnvironmentContext m_environment;
};

} // namespace

TEST_F(LightmapComputeTest, TexelRectangleReachesIntoNeighboursInTheOuterHalf)
{
    struct Case
    {
        C2DVector corners[3];
        int32_t rect[4];
    };
    const Case cases[] = {
        {{{2.5f, 2.5f}, {5.5f, 2.5f}, {2.5f, 5.5f}}, {2, 2, 5, 5}},
        {{{3.2f, 3.2f}, {6.8f, 3.2f}, {3.2f, 6.8f}}, {2, 2, 7, 7}},
        // A minimum of 0.3 steps back only to 0: the step needs a minimum above 1.
        {{{0.3f, 0.3f}, {3.0f, 0.3f}, {0.3f, 3.0f}}, {0, 0, 3, 3}},
        // Beyond the texture: cut to its last texel.
        {{{60.2f, 60.2f}, {70.0f, 60.2f}, {60.2f, 70.0f}}, {59, 59, 63, 63}},
    };
    auto mesh = Floor(1.0f, 1, 0);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    for (const Case& c : cases)
    {
        Scratch scratch;
        scratch.Run(instance, c.corners);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(scratch.rect[i], c.rect[i]) << c.corners[0].x << " " << i;
    }
    // Coordinates that are not numbers give an empty rectangle and touch nothing.
    Scratch scratch;
    const C2DVector bad[3] = {{NAN, 1}, {2, 2}, {3, 1}};
    scratch.Run(instance, bad);
    EXPECT_LT(scratch.rect[2], scratch.rect[0]);
    // So does a face the mesh does not have.
    Scratch missing;
    instance.ComputeFaceLightmap(99, missing.colours.data(), SIDE, SIDE, cases[0].corners, 3,
                                 missing.coverage.data(), missing.wide.data(), missing.rect);
    EXPECT_LT(missing.rect[2], missing.rect[0]);
    EXPECT_EQ(missing.Coverage(3, 3), -1.0f);
}

TEST_F(LightmapComputeTest, CoverageIsTheClippedAreaBoostedNearCornersAndBorderEdges)
{
    auto mesh = Floor(1.0f, 1, 0x200);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    Scratch scratch;
    const C2DVector corners[3] = {{10.45f, 10.5f}, {20.5f, 10.5f}, {10.45f, 20.5f}};
    scratch.Run(instance, corners);
    EXPECT_EQ(scratch.rect[0], 9);
    EXPECT_EQ(scratch.rect[1], 10);

    struct Case
    {
        int x, y;
        float w0, w1;
    };
    const Case cases[] = {
        // The centre lies 0.05 from corner 0: 0.55 x 0.5 and 1.05 x 1.0, both times 100.
        {10, 10, 27.5f, 105.0f},
        // Inside: the whole texel, the whole 2 x 2 square; no boost.
        {12, 12, 1.0f, 4.0f},
        // On the bottom border next to a horizontal edge through the centres: boosted.
        {13, 10, 50.0f, 200.0f},
        // Left of the face: only the wide square reaches it (0.05 x 1.0), not near any edge.
        {9, 12, 0.0f, 0.1f},
    };
    for (const Case& c : cases)
    {
        EXPECT_NEAR(scratch.Coverage(c.x, c.y), c.w0, 1e-3f) << c.x << "," << c.y;
        EXPECT_NEAR(scratch.Wide(c.x, c.y), c.w1, 1e-3f) << c.x << "," << c.y;
    }
    // Self-lit: white times the modulate mode's scale.
    EXPECT_NEAR(scratch.Colour(12, 12)[0], 0.5f, 1e-6f);
    EXPECT_NEAR(scratch.Colour(9, 12)[1], 0.5f, 1e-6f);
    // A texel outside the rectangle is left as it was.
    EXPECT_EQ(scratch.Coverage(8, 12), -1.0f);
}

TEST_F(LightmapComputeTest, ModesGiveWhiteBlackOrTheLights)
{
    struct Case
    {
        uint32_t flags;
        bool lit;
        float expected; // colour at an inside texel; < 0: the lights, so above 0
    };
    const Case cases[] = {
        {0x200, true, 0.5f},
        {0x600, true, 0.0f},
        // Self-lit and ground normal together are black.
        {0x200 | 0x400, true, 0.0f},
        {0, true, -1.0f},
        {0x400, true, -1.0f},
        // No receiver: white whatever the flags.
        {0x600, false, 0.5f},
    };
    m_environment.m_lightList->AddLight(
        new CPointLight(C3DVector(1, 1, 1), C3DVector(5, 5, 3), LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 50, 50, 2));
    for (const Case& c : cases)
    {
        auto mesh = Floor(10.0f, 1, c.flags);
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        instance.SetupLightReceivers(c.lit, 1e6f, 1e6f, true);
        ASSERT_EQ(instance.m_lightReceiver != nullptr, c.lit);
        Scratch scratch;
        // Face 0's corners at 1 texel per metre.
        C2DVector corners[3];
        for (uint32_t k = 0; k < 3; ++k)
        {
            C3DVector p;
            mesh->GetGeometry()->GetVertexPosition(mesh->GetGeometry()->GetFaceVertex(0, k), p);
            corners[k] = C2DVector(p.x + 10.0f, p.y + 10.0f);
        }
        scratch.Run(instance, corners);
        // A texel wholly inside face 0.
        float inside = 0.0f;
        bool found = false;
        for (int y = scratch.rect[1]; y <= scratch.rect[3] && !found; ++y)
            for (int xx = scratch.rect[0]; xx <= scratch.rect[2] && !found; ++xx)
                if (scratch.Coverage(xx, y) == 1.0f)
                {
                    inside = scratch.Colour(xx, y)[0];
                    found = true;
                }
        ASSERT_TRUE(found) << c.flags;
        if (c.expected < 0.0f)
            EXPECT_GT(inside, 0.01f) << c.flags;
        else
            EXPECT_FLOAT_EQ(inside, c.expected) << c.flags;
    }
}

TEST_F(LightmapComputeTest, NearlyCoincidingTexelCornersAddOnlyCoverage)
{
    auto mesh = Floor(1.0f, 1, 0x200);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    Scratch scratch;
    const C2DVector corners[3] = {{5.5f, 5.5f}, {5.500005f, 5.500005f}, {9.5f, 5.5f}};
    scratch.Run(instance, corners);
    bool covered = false;
    for (int y = scratch.rect[1]; y <= scratch.rect[3]; ++y)
        for (int x = scratch.rect[0]; x <= scratch.rect[2]; ++x)
        {
            covered = covered || scratch.Wide(x, y) > 0.0f;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(scratch.Colour(x, y)[i], 0.0f);
        }
    EXPECT_TRUE(covered);
}

TEST_F(LightmapComputeTest, ResolveTakesDirectThenWideCoverageElseBlack)
{
    CLightmapSampleGrid grid(2);
    grid.m_coverageSum[0] = 2.0f;
    grid.m_colourSum[0] = 2.0f;
    grid.m_colourSum[1] = 1.0f;
    grid.m_colourSum[2] = 0.5f;
    grid.m_wideCoverageSum[0] = 100.0f;
    grid.m_wideCoverageSum[1] = 0.5f;
    grid.m_wideColourSum[3] = 0.25f;
    grid.m_wideColourSum[4] = 0.5f;
    grid.m_wideColourSum[5] = 0.125f;
    grid.m_coverageSum[2] = 1e-7f;
    std::vector<uint8_t> pixels(16, 7);
    grid.Resolve(pixels.data());
    // Memory order blue, green, red, alpha.
    const std::vector<uint8_t> expected = {63, 127, 255, 255, 63, 255, 127, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    EXPECT_EQ(pixels, expected);
}

TEST_F(LightmapComputeTest, LightmapMaterialRecordsTheModulateMode)
{
    for (int mode : {0, 1, 2})
    {
        SetLightModulateMode(mode);
        std::unique_ptr<CMaterial> material(CreateLightmapMaterial(16));
        EXPECT_STREQ(material->GetName(), "LightMap");
        EXPECT_EQ((material->m_renderFlags & LIGHTMAP_MODULATE_MASK) >> LIGHTMAP_MODULATE_SHIFT,
                  uint32_t(mode));
        ASSERT_NE(material->GetPrimaryBitmap(), nullptr);
        EXPECT_EQ(material->GetPrimaryBitmap()->GetWidth(), 16u);
        EXPECT_EQ(Pixel(*material, 3, 5), (std::array<int, 4>{255, 255, 255, 255}));
    }
}

TEST_F(LightmapComputeTest, SelfLitFloorIs127InModeOne)
{
    auto mesh = Floor(2.0f, 2, 0x200);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    LightmapPackParams params;
    params.m_maxTextureSize = 32;
    params.m_minTextureSize = 8;
    params.m_metresPerTexel = 0.5f;
    params.m_bSingleTexture = true;
    test::LogCapture log;
    instance.BuildLightmaps(&params, nullptr);

    EXPECT_TRUE(log.Contains("Unwrapping Mesh UVs...\n"));
    ASSERT_EQ(instance.m_lightmaps.size(), 1u);
    const CMaterial& lightmap = *instance.m_lightmaps[0];
    // Self-lit faces take fixed 2 x 2 charts: their texels are 127, the rest stays black.
    int lit = 0;
    const int side = int(lightmap.GetPrimaryBitmap()->GetWidth());
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            const auto p = Pixel(lightmap, x, y);
            EXPECT_EQ(p[3], 255);
            if (p[0] != 0)
            {
                EXPECT_EQ(p, (std::array<int, 4>{127, 127, 127, 255})) << x << "," << y;
                ++lit;
            }
        }
    // One chart: the self-lit list floods into one, fixed at 2 x 2.
    EXPECT_EQ(lit, 4);
    EXPECT_NE(instance.m_lightReceiver, nullptr);
    EXPECT_EQ(instance.m_lightReceiver->m_refreshInterval, 0.0f);
    EXPECT_EQ(instance.m_lightReceiver->m_fadeRate, 0.0f);
    EXPECT_EQ(instance.m_lightReceiver->m_fourShadowSegments, 1);
    EXPECT_EQ(instance.m_lightReceiver->m_ignoreTag, 15);
    FreeLightmaps(instance);
}

TEST_F(LightmapComputeTest, ProgressEvery128FacesAlsoInTheWindowTitle)
{
    test::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    platform::WNDCLASSA windowClass;
    windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
    windowClass.lpszClassName = "LightmapProgress";
    platform::RegisterClassA(windowClass);
    void* window = platform::CreateWindowExA(0, "LightmapProgress", "Build", platform::WS_POPUP, 0, 0, 64, 48,
                                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    m_world.SetWindow(window);

    // 25 x 20 quads: 1000 faces.
    std::vector<MeshTriangle> many;
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 25; ++i)
            test::AppendGrid(many, C3DVector(float(i) * 0.5f, float(j) * 0.5f, 0), C3DVector(0.5f, 0, 0),
                             C3DVector(0, 0.5f, 0), C3DVector(0, 0, 1), 1, 0);
    auto ground = BuildShadedMesh("Ground", BuildGeometryFromTriangles(many, 1), 0);
    FinishShadedMesh(*ground, nullptr);
    ASSERT_EQ(ground->GetGeometry()->GetFaceCount(), 1000u);
    CMeshInstance instance;
    instance.Init(ground.get(), nullptr, nullptr);
    LightmapPackParams params;
    params.m_maxTextureSize = 64;
    params.m_metresPerTexel = 0.25f;
    test::LogCapture log;
    instance.BuildLightmaps(&params, nullptr);

    for (int count : {127, 255, 383, 511, 639, 767, 895})
        EXPECT_TRUE(log.Contains("Now processing " + std::to_string(count) + "//1000. \n")) << count;
    EXPECT_FALSE(log.Contains("Now processing 1023"));
    EXPECT_FALSE(log.Contains("Now processing 128/"));
    EXPECT_EQ(platform::GetWindowText(window), "Now processing 895//1000. \n");
    m_world.SetWindow(nullptr);
    platform::DestroyWindow(window);
    FreeLightmaps(instance);
}

TEST_F(LightmapComputeTest, FloorUnderAPointLightMatchesTheLightAtTexelCentres)
{
    auto* light = new CPointLight(C3DVector(1, 1, 1), C3DVector(2, 2, 1.5f), LIGHT_ON | LIGHT_EXPLICIT_EXTENT,
                                  20, 20, 2);
    m_environment.m_lightList->AddLight(light);
    auto mesh = Floor(4.0f, 4, 0);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    BuildFineLightmap(instance);
    ASSERT_FALSE(instance.m_lightmaps.empty());

    const CMeshGeometry* geometry = mesh->GetGeometry();
    ASSERT_NE(geometry->GetChannel(2), nullptr);
    int checked = 0;
    for (uint32_t f = 0; f < geometry->GetFaceCount(); ++f)
    {
        const LightmapFace face(instance, *geometry, f);
        // The mesh's own normals: codes of a table, a little off the exact (0, 0, 1).
        C3DVector n[3];
        for (uint32_t k = 0; k < 3; ++k)
            geometry->GetNormal(geometry->GetFaceCornerNormal(f, k), n[k]);
        ASSERT_NE(face.det, 0.0f);
        for (int y = 0; y < face.side; ++y)
            for (int x = 0; x < face.side; ++x)
            {
                // Texels whose whole square lies inside this face.
                bool inside = true;
                C2DVector b;
                for (int corner = 0; corner < 5 && inside; ++corner)
                {
                    const float px = float(x) + (corner == 4 ? 0.5f : float(corner & 1));
                    const float py = float(y) + (corner == 4 ? 0.5f : float(corner >> 1));
                    b = face.Weights(px, py);
                    inside = b.x >= -1e-4f && b.y >= -1e-4f && b.x + b.y <= 1.0f + 1e-4f;
                }
                if (!inside)
                    continue;
                const C3DVector world = face.World(b);
                C3DVector normal = n[0] + (n[1] - n[0]) * b.x + (n[2] - n[0]) * b.y;
                normal = normal * (1.0f / normal.Length());
                light->m_intensity = 1.0f;
                C3DVector expected;
                light->GetLightingAt(expected, normal, world, light->GetWorldXForm());
                const float want = std::min(expected.x * 0.5f, 1.0f) * 255.0f;
                const auto pixel = Pixel(*face.lightmap, x, y);
                // Truncated to a byte, and a 3 x 3 average over the texel against its centre.
                EXPECT_LE(float(pixel[0]), want + 0.1f) << x << "," << y;
                EXPECT_GE(float(pixel[0]), want - 1.1f) << x << "," << y;
                EXPECT_EQ(pixel[0], pixel[1]);
                ++checked;
            }
    }
    EXPECT_GT(checked, 100);
    FreeLightmaps(instance);
}

TEST_F(LightmapComputeTest, GroundNormalModeLightsWithTheInstancesGroundNormal)
{
    m_environment.m_lightList->AddLight(new CPointLight(C3DVector(1, 1, 1), C3DVector(2, 2, 1.5f),
                                                        LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 20, 20, 2));
    struct Case
    {
        C3DVector groundNormal;
        bool lit;
    };
    // Facing the light, and facing away from it (the floor's own normals face it either way).
    for (const Case& c : {Case{C3DVector(0, 0, 1), true}, Case{C3DVector(0, 0, -1), false}})
    {
        auto mesh = Floor(4.0f, 1, 0x400);
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        instance.SetGroundNormal(c.groundNormal, true);
        LightmapPackParams params;
        params.m_maxTextureSize = 32;
        params.m_metresPerTexel = 0.25f;
        params.m_bSingleTexture = true;
        instance.BuildLightmaps(&params, nullptr);
        ASSERT_EQ(instance.m_lightmaps.size(), 1u);
        int brightest = 0;
        const int side = int(instance.m_lightmaps[0]->GetPrimaryBitmap()->GetWidth());
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                brightest = std::max(brightest, Pixel(*instance.m_lightmaps[0], x, y)[0]);
        if (c.lit)
            EXPECT_GT(brightest, 40);
        else
            EXPECT_EQ(brightest, 0);
        FreeLightmaps(instance);
    }
}

TEST_F(LightmapComputeTest, OnlyARootWithChannelTwoIsBuilt)
{
    auto room = test::BuildLightmapRoom();
    CMeshInstance instance;
    instance.Init(room.get(), nullptr, nullptr);
    // No channel 2 and no parameters to make one.
    instance.BuildLightmaps(nullptr, nullptr);
    EXPECT_TRUE(instance.m_lightmaps.empty());
    // A child instance is not a root.
    ASSERT_FALSE(instance.m_childEntries.empty());
    CMeshInstance* pillar = instance.m_childEntries[0].first;
    LightmapPackParams params;
    test::LogCapture log;
    pillar->BuildLightmaps(&params, nullptr);
    EXPECT_FALSE(log.Contains("Unwrapping Mesh UVs"));
    EXPECT_FALSE(room->HasChannel(2, true));
    EXPECT_TRUE(pillar->m_lightmaps.empty());
}

TEST_F(LightmapComputeTest, LightingTreeOfAnotherShapeLightsTheRestItself)
{
    m_environment.m_lightList->AddLight(new CPointLight(C3DVector(1, 1, 1), C3DVector(3, 3, 2.5f),
                                                        LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 20, 20, 2));
    auto room = test::BuildLightmapRoom();
    CMeshInstance instance;
    instance.Init(room.get(), nullptr, nullptr);
    // The lighting instance has no pillar.
    auto floor = Floor(6.0f, 1, 0);
    CMeshInstance lighting;
    lighting.Init(floor.get(), nullptr, nullptr);
    LightmapPackParams params;
    params.m_maxTextureSize = 64;
    params.m_metresPerTexel = 0.25f;
    test::LogCapture log;
    instance.BuildLightmaps(&params, &lighting);

    const std::string warning = "Warning! The lighting instance's tree differs";
    const size_t first = log.Text().find(warning);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.Text().find(warning, first + 1), std::string::npos);
    EXPECT_FALSE(instance.m_lightmaps.empty());
    // The ray-test targets are back with their state owners.
    EXPECT_EQ(lighting.m_rayTestTarget, lighting.GetStateOwner());
    CMeshInstance* pillar = instance.m_childEntries[0].first;
    EXPECT_EQ(pillar->m_rayTestTarget, pillar->GetStateOwner());
    FreeLightmaps(instance);
}

TEST_F(LightmapComputeTest, CompressionReplacesTheLightmapsAndRemapsChannelTwo)
{
    m_environment.m_lightList->AddLight(new CPointLight(C3DVector(1, 1, 1), C3DVector(3, 3, 2.5f),
                                                        LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 20, 20, 2));
    auto room = test::BuildLightmapRoom();
    CMeshInstance instance;
    instance.Init(room.get(), nullptr, nullptr);
    LightmapPackParams params;
    params.m_maxTextureSize = 64;
    params.m_minTextureSize = 16;
    params.m_metresPerTexel = 0.25f;
    params.m_bCompress = true;
    instance.BuildLightmaps(&params, nullptr);

    ASSERT_FALSE(instance.m_lightmaps.empty());
    const uint32_t count = uint32_t(instance.m_lightmaps.size());
    for (const CShadedMesh* mesh : std::vector<const CShadedMesh*>{room.get(), room->GetSubMesh(0)})
    {
        const CTexCoordChannel* channel = mesh->GetGeometry()->GetChannel(2);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->GetTextureCount(), count);
        for (uint32_t f = 0; f < channel->GetFaceCount(); ++f)
        {
            EXPECT_LT(channel->GetFace(f).m_texture, count);
            for (uint32_t k = 0; k < 3; ++k)
            {
                const C2DVector uv = channel->GetCornerUV(f, k);
                EXPECT_GE(uv.x, 0.0f);
                EXPECT_LE(uv.x, 1.0f);
                EXPECT_GE(uv.y, 0.0f);
                EXPECT_LE(uv.y, 1.0f);
            }
        }
    }
    for (const CMaterial* lightmap : instance.m_lightmaps)
    {
        const uint32_t side = lightmap->GetPrimaryBitmap()->GetWidth();
        EXPECT_EQ(side & (side - 1), 0u);
        EXPECT_LE(side, 64u);
    }
    FreeLightmaps(instance);
}

TEST_F(LightmapComputeTest, PillarShadowsTheFloorThroughThePhysicsSeam)
{
    // A pillar beside a point light: the floor behind it, away from the light, is dark; the floor
    // on the light's side keeps the light's own value.
    auto* light = new CPointLight(C3DVector(1, 1, 1), C3DVector(2, 2, 1.5f),
                                  LIGHT_ON | LIGHT_EXPLICIT_EXTENT | LIGHT_CASTS_SHADOWS, 20, 20, 2);
    m_environment.m_lightList->AddLight(light);
    auto pillarMesh = BuildShadedMesh(
        "Pillar", BuildBoxGeometry(CBox(C3DVector(2.8f, 1.8f, 0), C3DVector(3.2f, 2.2f, 2))), 0);
    FinishShadedMesh(*pillarMesh, nullptr);
    CMeshInstance pillar;
    pillar.Init(pillarMesh.get(), nullptr, nullptr);
    g_shadowCaster = &pillar;
    g_segments = 0;
    static int physics = 0;
    GetAnimSeams().physics.GetPhysicsWorld = [] { return reinterpret_cast<CPhysicsWorld*>(&physics); };
    GetAnimSeams().physics.Intersect = IntersectCaster;

    auto mesh = Floor(4.0f, 4, 0);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    BuildFineLightmap(instance);
    ASSERT_FALSE(instance.m_lightmaps.empty());
    EXPECT_GT(g_segments, 0);

    const CMeshGeometry* geometry = mesh->GetGeometry();
    int dark = 0, lit = 0;
    for (uint32_t f = 0; f < geometry->GetFaceCount(); ++f)
    {
        const LightmapFace face(instance, *geometry, f);
        for (int y = 0; y < face.side; ++y)
            for (int x = 0; x < face.side; ++x)
            {
                const C2DVector b = face.Weights(float(x) + 0.5f, float(y) + 0.5f);
                if (b.x < 0.02f || b.y < 0.02f || b.x + b.y > 0.98f)
                    continue;
                const C3DVector world = face.World(b);
                const int value = Pixel(*face.lightmap, x, y)[0];
                if (world.x > 3.4f && std::fabs(world.y - 2.0f) < 0.15f)
                {
                    EXPECT_EQ(value, 0) << world.x << "," << world.y;
                    ++dark;
                }
                else if (world.x < 2.5f)
                {
                    EXPECT_GT(value, 10) << world.x << "," << world.y;
                    ++lit;
                }
            }
    }
    EXPECT_GT(dark, 2);
    EXPECT_GT(lit, 100);
    FreeLightmaps(instance);
}

TEST_F(LightmapComputeTest, DamagedCoordinatesAskForNoTextureBeyondTheLimits)
{
    // Channel 2 read from a file: negative coordinates read back as a negative side.
    auto mesh = Floor(1.0f, 1, 0x200);
    mesh->CreateTextureChannel(2, TEXCOORD_FORMAT_FLOAT, 2, true);
    CTexCoordChannel* channel = mesh->GetGeometry()->GetChannel(2);
    channel->SetTextureCount(1);
    for (uint32_t e = 0; e < channel->GetEntryCount(); ++e)
        channel->SetEntryUV(e, C2DVector(-0.5f, -0.5f));
    for (uint32_t f = 0; f < channel->GetFaceCount(); ++f)
        channel->GetFace(f).m_texture = 0;
    ASSERT_LT(mesh->GetLightmapSize(0), 1);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    test::LogCapture log;
    instance.BuildLightmaps(nullptr, nullptr);
    EXPECT_TRUE(log.Contains("Warning! Lightmap side -1 read from the coordinates, using 1"));
    ASSERT_EQ(instance.m_lightmaps.size(), 1u);
    // A texture of one texel asked for; the bitmap takes its smallest size, and the whole of it is
    // resolved: all texels black, the face's coordinates lying outside it.
    const CMaterial& lightmap = *instance.m_lightmaps[0];
    const int side = int(lightmap.GetPrimaryBitmap()->GetWidth());
    EXPECT_LE(side, 8);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            EXPECT_EQ(Pixel(lightmap, x, y), (std::array<int, 4>{0, 0, 0, 255})) << x << "," << y;
    FreeLightmaps(instance);
}
