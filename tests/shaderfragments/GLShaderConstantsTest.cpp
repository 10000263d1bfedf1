// Meshes drawn through linked shaders of the fragment library on OpenGL, with the constants the
// shaders are given per draw, against the same scene on the fixed-function source shader: a
// packed mesh lit by two directional lights and ambient, linear fog at three distances, a texture
// transform that moves the texture by a known offset, and a skinned mesh at its bind pose (and posed,
// against the draw context's own skinning).
#include "ShaderFragmentLibrary.h"
#include "support/Pixels.h"

#include "support/GLFixture.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "core/Color.h"
#include "core/Files.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/DynamicShader.h"
#include "render/SceneDrawContext.h"
#include "support/TempDir.h"

#include <cfloat>
#include <cmath>
#include <memory>

using namespace platform;

namespace
{

constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFF000000u;

CMaterial* PixelMaterial(const char* name, std::vector<uint32_t> pixels, uint32_t size)
{
    auto* material = new CMaterial();
    material->CreateFromPixels(pixels.data(), 4, size, size, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, name,
                               true);
    material->m_opacity = 1.0f;
    return material;
}

class GLShaderConstantsTest : public GLTest
{
protected:
    static constexpr int32_t SOFTWARE = -2;
    void SetUp() override
    {
        GLTest::SetUp();
        m_folder = std::make_unique<test::ScopedCurrentFolder>(m_temp.Path());
        for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
            m_temp.WriteFile(file.name, file.text);
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        ASSERT_NE(GetShaderLinker(), nullptr);
        m_rasterizer.GetTextureCache()->SetCompression(false);
        SetLightColorScale(1, 1, 1);
        m_context.Attach(&m_rasterizer, nullptr);
        CCamera camera;
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        m_context.SetCamera(camera, nullptr);
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_context.SetEnvironmentContext(nullptr);
        m_instances.clear();
        for (auto& mesh : m_meshes)
            m_rasterizer.ReleaseRenderableSource(mesh.get());
        m_meshes.clear();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        UnloadShaderLinker();
        m_folder.reset();
        GLTest::TearDown();
    }

    // The mesh drawn by the fixed source shader, or by the linked shader of the description and kind
    // (its vertices packed by the kind's format).
    CShadedMesh* Keep(std::unique_ptr<CShadedMesh> mesh, const CShaderDescription* linked, int32_t kind)
    {
        CShaderInterface* shader = m_rasterizer.FindShader(SHADER_SOURCE);
        if (kind == SOFTWARE)
        {
            // As a source the shader choice left without a shader: drawn by the context itself.
            mesh->m_shaderLODs.clear();
            mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
            m_meshes.push_back(std::move(mesh));
            return m_meshes.back().get();
        }
        if (linked)
        {
            // One offset for every axis: positions within +-4 and texture coordinates within +-8.
            SourceCompression& c = mesh->m_compression;
            c.m_positionOffset = C3DVector(4, 4, 4);
            c.m_positionScale = C3DVector(0.25f, 0.25f, 0.25f);
            c.m_texOffset = C2DVector(8, 8);
            c.m_texScale = C2DVector(0.125f, 0.125f);
            const float decompression[4] = {255.0f * 4.0f * 0.000030518f, 4.0f, 255.0f * 8.0f * 0.000030518f,
                                            8.0f};
            std::copy(decompression, decompression + 4, c.m_decompression);
            shader = GetOrCreateDynamicShader(m_rasterizer, *linked, {mesh.get()}, kind);
            EXPECT_NE(shader, nullptr);
        }
        mesh->m_shaderLODs = {{shader, FLT_MAX}};
        mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        m_rasterizer.GetBufferPool().AddBatch({mesh.get()});
        m_meshes.push_back(std::move(mesh));
        return m_meshes.back().get();
    }
    static std::unique_ptr<CShadedMesh> Sphere(uint32_t argb)
    {
        auto mesh = BuildShadedMesh("Ball", BuildSphereGeometry(2.0f, 10, 16), 0);
        mesh->SetMaterials({PixelMaterial("Solid", std::vector<uint32_t>(16, argb), 4)});
        FinishShadedMesh(*mesh, nullptr);
        return mesh;
    }
    CMeshInstance* Place(CShadedMesh* mesh, const C3DVector& position, bool lit)
    {
        auto instance = std::make_unique<CMeshInstance>();
        CXForm xform(position);
        instance->Init(mesh, &xform, nullptr);
        if (!lit)
            instance->SetupLightReceivers(false, 0.0f, 0.0f, true);
        m_instances.push_back(std::move(instance));
        return m_instances.back().get();
    }
    // Uploads what was kept: the pool makes the buffers at the next scene.
    void Upload()
    {
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.EndScene();
    }
    std::vector<uint32_t> Frame(CMeshInstance* instance)
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_context.DrawMeshInstance(instance);
        m_context.EndScene();
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                pixels.push_back(ReadBackBuffer(m_rasterizer, x, y));
        return pixels;
    }
    // Pixels both pictures cover, those that differ by more than the tolerance, and the edge pixels
    // only one covers.
    struct Comparison
    {
        size_t covered = 0, differing = 0, edges = 0;
    };
    static Comparison Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance)
    {
        Comparison c;
        for (size_t i = 0; i < a.size(); ++i)
        {
            bool inA = a[i] != BACKGROUND, inB = b[i] != BACKGROUND;
            if (inA != inB)
                ++c.edges;
            else if (inA)
            {
                ++c.covered;
                c.differing += test::ColorDifference(a[i], b[i]) > tolerance;
            }
        }
        return c;
    }

    test::TempDir m_temp;
    std::unique_ptr<test::ScopedCurrentFolder> m_folder;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
};

// Grey ambient, a warm light from the upper left and a cool one from the right.
void Light(CMeshInstance* instance)
{
    ASSERT_NE(instance->m_lightReceiver, nullptr);
    instance->m_lightReceiver->AddLocalLight(
        new CAmbientLight(C3DVector(0.2f, 0.2f, 0.2f), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
    const C3DVector centre = instance->GetWorldXForm().m_position;
    for (const auto& [direction, colour] :
         {std::pair{C3DVector(1.0f, -0.6f, -0.5f), C3DVector(0.6f, 0.5f, 0.3f)},
          std::pair{C3DVector(0.3f, 1.0f, 0.0f), C3DVector(0.1f, 0.2f, 0.4f)}})
    {
        C3DVector d = direction;
        d.Normalize();
        C3DVector side = C3DVector(0, 0, 1).Cross(d);
        side.Normalize();
        COrientation orientation(d, side, d.Cross(side));
        instance->m_lightReceiver->AddLocalLight(
            new CDirectionalLight(colour, CXForm(orientation, centre - d * 20.0f), LIGHT_ON, 0, 0, 0, 0));
    }
}

TEST_F(GLShaderConstantsTest, APackedMeshLitByTwoDirectionalLightsLooksLikeTheFixedShader)
{
    CShaderDescription d;
    d.m_directionalLights = 2;
    d.m_fogMode = 1;
    CShadedMesh* packed = Keep(Sphere(0xFFFFFFFFu), &d, 2);
    CShadedMesh* plain = Keep(Sphere(0xFFFFFFFFu), nullptr, -1);
    ASSERT_EQ(packed->GetFirstLOD()->GetVertexFormat(), 12);
    Upload();
    CMeshInstance* linked = Place(packed, C3DVector(6, 0, 0), true);
    CMeshInstance* fixed = Place(plain, C3DVector(6, 0, 0), true);
    Light(linked);
    Light(fixed);

    std::vector<uint32_t> a = Frame(linked);
    std::vector<uint32_t> b = Frame(fixed);
    Comparison c = Compare(a, b, 6);
    ASSERT_GT(c.covered, 150u);
    EXPECT_LE(c.edges, c.covered / 10);
    // Positions and normals are quantised: a few pixels may round apart.
    EXPECT_LE(c.differing, c.covered / 50) << "of " << c.covered;
    const uint32_t upperLeft = a[size_t(28) * SIZE + 28], lowerRight = a[size_t(36) * SIZE + 36];
    EXPECT_GT(test::Channel(upperLeft, 16), test::Channel(lowerRight, 16) + 20)
        << std::hex << upperLeft << " " << lowerRight;
}

TEST_F(GLShaderConstantsTest, LinearFogAtThreeDistancesAsTheFixedShader)
{
    CEnvironmentContext environment;
    environment.m_fogState = new CFogState();
    CFogParams params;
    params.m_fogDistance = 16.0f;
    params.m_farClipPlane = 100.0f;
    params.m_fogColor = CColor(0, 255, 0);
    m_context.SetEnvironmentContext(&environment);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.SetFogParams(params);
    m_context.EndScene();

    CShaderDescription d;
    d.m_fogMode = 1;
    CShadedMesh* packed = Keep(Sphere(0xFFFF0000u), &d, 1);
    CShadedMesh* plain = Keep(Sphere(0xFFFF0000u), nullptr, -1);
    Upload();
    for (float distance : {5.0f, 9.0f, 13.0f})
    {
        SCOPED_TRACE(distance);
        std::vector<uint32_t> a = Frame(Place(packed, C3DVector(distance, 0, 0), false));
        std::vector<uint32_t> b = Frame(Place(plain, C3DVector(distance, 0, 0), false));
        const uint32_t centre = a[size_t(32) * SIZE + 32];
        EXPECT_LE(test::ColorDifference(centre, b[size_t(32) * SIZE + 32]), 6)
            << std::hex << centre << " " << b[size_t(32) * SIZE + 32];
        // The nearer the redder: (1 - distance / 16) of the red remains, roughly.
        const float seen = float(test::Channel(centre, 16)) / 255.0f;
        EXPECT_NEAR(seen, 1.0f - (distance - 2.0f) / 16.0f, 0.08f) << std::hex << centre;
        Comparison c = Compare(a, b, 6);
        EXPECT_LE(c.differing, c.covered / 50 + 1) << "of " << c.covered;
    }
    m_context.SetEnvironmentContext(nullptr);
}

TEST_F(GLShaderConstantsTest, ATextureTransformMovesTheTexture)
{
    // Left half red, right half green; a box side faces the camera with the unit square on it.
    std::vector<uint32_t> pixels(64);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            pixels[y * 8 + x] = x < 4 ? 0xFFFF0000u : 0xFF00FF00u;
    auto build = [&]
    {
        auto mesh =
            BuildShadedMesh("Box", BuildBoxGeometry(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1))), 0);
        mesh->SetMaterials({PixelMaterial("Halves", pixels, 8)});
        FinishShadedMesh(*mesh, nullptr);
        return mesh;
    };
    CShaderDescription d;
    d.m_textureTransform = 1;
    d.m_fogMode = 1;
    CShadedMesh* linked = Keep(build(), &d, 1);
    Upload();
    CMeshInstance* instance = Place(linked, C3DVector(3, 0, 0), false);
    std::vector<uint32_t> before = Frame(instance);
    // Half the texture's width along u.
    CXForm shift(C3DVector(0.5f, 0.0f, 0.0f));
    // The instance reads its texture transforms back only once it keeps material slots of its own.
    instance->SetMaterial(0, instance->GetMaterial(0), false);
    instance->SetMaterialTransform(0, shift);
    ASSERT_NE(instance->GetSectionMaterialState(0), nullptr);
    std::vector<uint32_t> after = Frame(instance);
    const size_t left = size_t(32) * SIZE + 27, right = size_t(32) * SIZE + 37;
    size_t drawn = 0;
    for (uint32_t p : before)
        drawn += p != BACKGROUND;
    ASSERT_NE(before[left], BACKGROUND) << drawn << " " << std::hex << before[size_t(32) * SIZE + 32];
    const uint32_t leftBefore = before[left], rightBefore = before[right];
    EXPECT_NE(test::Channel(leftBefore, 16) > 128, test::Channel(rightBefore, 16) > 128)
        << std::hex << leftBefore << " " << rightBefore;
    // The halves change places.
    EXPECT_LE(test::ColorDifference(after[left], rightBefore), 8)
        << std::hex << after[left] << " " << rightBefore;
    EXPECT_LE(test::ColorDifference(after[right], leftBefore), 8)
        << std::hex << after[right] << " " << leftBefore;
}

TEST_F(GLShaderConstantsTest, ASkinnedMeshAtItsBindPoseLooksLikeTheUnskinnedOneAndPosedLikeTheCpuSkinning)
{
    CShaderDescription d;
    d.m_bones = 2;
    d.m_fogMode = 1;
    auto skinnedMesh = BuildSampleSkinnedStripMesh();
    skinnedMesh->m_hasSkinData = true;
    CShadedMesh* skinned = Keep(std::move(skinnedMesh), &d, 3);
    CShadedMesh* plain = Keep(BuildSampleSkinnedStripMesh(), nullptr, -1);
    ASSERT_EQ(skinned->GetFirstLOD()->GetVertexFormat(), 18);
    ASSERT_NE(skinned->GetGeometryBuffer()->GetBonePalettes(), nullptr);
    Upload();
    // The strip (x 0 to 4 in its plane) turned to face the camera across the view.
    COrientation facing;
    facing.m_rows[0] = C3DVector(0, 1, 0);
    facing.m_rows[1] = C3DVector(0, 0, -1);
    facing.m_rows[2] = C3DVector(-1, 0, 0);
    // Lifted a little so that no edge runs along a row of pixel centres.
    const CXForm xform(facing, C3DVector(2.5f, -2, 0.0123f));
    CMeshInstance* a = Place(skinned, C3DVector(), false);
    CMeshInstance* b = Place(plain, C3DVector(), false);
    a->SetLocalTransform(xform);
    b->SetLocalTransform(xform);
    ASSERT_FALSE(a->GetSkeletonNodes().empty());
    std::vector<uint32_t> pa = Frame(a), pb = Frame(b);
    Comparison c = Compare(pa, pb, 8);
    std::string dump;
    for (uint32_t y = 0; y < SIZE; y += 2, dump += "\n")
        for (uint32_t x = 0; x < SIZE; ++x)
            dump += pa[y * SIZE + x] != BACKGROUND ? (pb[y * SIZE + x] != BACKGROUND ? '#' : 'a')
                                                   : (pb[y * SIZE + x] != BACKGROUND ? 'b' : '.');
    ASSERT_GT(c.covered, 150u) << c.edges << "\n" << dump;
    EXPECT_LE(c.edges, c.covered / 10) << dump;
    EXPECT_LE(c.differing, c.covered / 50) << "of " << c.covered;

    // The second bone turned a quarter about the strip's normal: the linked shader's bones against
    // the context's own skinning of the same mesh.
    CShadedMesh* software = Keep(BuildSampleSkinnedStripMesh(), nullptr, SOFTWARE);
    Upload();
    CMeshInstance* reference = Place(software, C3DVector(), false);
    reference->SetLocalTransform(xform);
    COrientation turn;
    turn.m_rows[0] = C3DVector(0, 1, 0);
    turn.m_rows[1] = C3DVector(-1, 0, 0);
    turn.m_rows[2] = C3DVector(0, 0, 1);
    for (CMeshInstance* instance : {a, reference})
    {
        ASSERT_GE(instance->GetSkeletonNodes().size(), 2u);
        instance->GetSkeletonNodes()[1]->SetAnimatedTransform(CXForm(turn, C3DVector()));
        instance->NextRandom();
    }
    std::vector<uint32_t> posed = Frame(a), skinnedOnCpu = Frame(reference);
    Comparison p = Compare(posed, skinnedOnCpu, 255);
    Comparison moved = Compare(posed, pa, 255);
    EXPECT_GT(p.covered, 100u);
    EXPECT_LE(p.edges, p.covered / 8) << p.edges << " of " << p.covered;
    EXPECT_GT(moved.edges, 20u) << "the pose moves the strip";
}

} // namespace
