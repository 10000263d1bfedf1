// Mesh instances drawn through the draw context on OpenGL: the hardware path (shared buffers, the
// fixed-function lights of the instance) against the software path (the context's own lighting),
// translucent sections sorted back to front, and fog at a distance.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "core/Color.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"

#include <cfloat>
#include <cmath>
#include <memory>

using namespace platform;

namespace
{

// Draws lit balls and translucent panes and judges them by the pixels read back. Keep takes
// ownership of a mesh and settles which route it is drawn by, Place makes an instance of it, and
// Frame draws that one instance on a cleared screen. Keep has to come before Place, because
// placing the first instance can itself set off the shader choice and the upload. Queued meshes
// get their buffers when a scene begins, which is why the tests run empty scenes.
constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFF000000u;

class GLMeshDrawTest : public GLTest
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
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        // Dropped first because a test may have lent the context a local environment. After that
        // the instances go before the meshes they point at.
        m_context.SetEnvironmentContext(nullptr);
        m_instances.clear();
        for (auto& mesh : m_meshes)
            m_rasterizer.ReleaseRenderableSource(mesh.get());
        m_meshes.clear();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    enum class Path
    {
        Chosen,   // the rasterizer chooses the shader when the first instance is placed
        ByHand,   // the plain source shader, set here
        Software, // as a source whose shader choice found none: no buffers, drawn by the context
    };
    // Path::Chosen leaves the shader and buffers alone for the rasterizer to settle. The returned
    // pointer stays valid while m_meshes grows, because the vector moves only the owning pointers,
    // not the meshes.
    CShadedMesh* Keep(std::unique_ptr<CShadedMesh> mesh, Path path, uint32_t sourceFlags)
    {
        if (path == Path::ByHand)
        {
            mesh->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
            mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
            m_rasterizer.GetBufferPool().AddBatch({mesh.get()});
        }
        else if (path == Path::Software)
        {
            // With no shader and no place in the pool's queue, the mesh gets no buffers. The first
            // test checks that NeedsSoftwareDraw then answers true.
            mesh->m_shaderLODs.clear();
            mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        }
        // Replaces the flags instead of adding to them, so the caller passes the whole value.
        mesh->m_flags = sourceFlags;
        m_meshes.push_back(std::move(mesh));
        return m_meshes.back().get();
    }
    std::unique_ptr<CShadedMesh> WhiteSphere()
    {
        // White, so the pixels show the light's own colour. Each call builds a separate mesh,
        // since Keep gives the two routes different shaders and buffers.
        auto mesh = BuildShadedMesh("Ball", BuildSphereGeometry(2.0f, 10, 16), 0);
        mesh->SetMaterials({test::SolidMaterial("White", 0xFFFFFFFFu, 0)});
        FinishShadedMesh(*mesh, nullptr);
        return mesh;
    }
    CMeshInstance* Place(CShadedMesh* mesh, const C3DVector& position)
    {
        auto instance = std::make_unique<CMeshInstance>();
        CXForm xform(position);
        instance->Init(mesh, &xform, nullptr);
        m_instances.push_back(std::move(instance));
        return m_instances.back().get();
    }
    // Ambient grey and a directional light from the upper left, in the instance's own receiver.
    static void Light(CMeshInstance* instance)
    {
        ASSERT_NE(instance->m_lightReceiver, nullptr);
        // Red peaks at 0.2 + 0.7 = 0.9 with the light below, under 1, so clamping cannot hide a
        // difference between the routes.
        instance->m_lightReceiver->AddLocalLight(
            new CAmbientLight(C3DVector(0.2f, 0.2f, 0.2f), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
        C3DVector direction(1.0f, -0.6f, -0.5f);
        direction.Normalize();
        // Builds right-angled axes around the direction: (0, 0, 1) crossed with (a, b, c) gives
        // the level vector (-b, a, 0), and one more cross product gives the third axis. A vertical
        // direction would make the side vector zero.
        C3DVector side = C3DVector(0, 0, 1).Cross(direction);
        side.Normalize();
        COrientation orientation(direction, side, direction.Cross(side));
        // The light stands 20 units back along its own direction, so it points at the instance
        // wherever Place put it.
        const C3DVector centre = instance->GetWorldXForm().m_position;
        instance->m_lightReceiver->AddLocalLight(
            new CDirectionalLight(C3DVector(0.7f, 0.6f, 0.5f),
                                  CXForm(orientation, centre - direction * 20.0f), LIGHT_ON, 0, 0, 0, 0));
    }
    std::vector<uint32_t> Frame(CMeshInstance* instance)
    {
        // Only the given instance is drawn, whatever else m_instances holds. The picture stays in
        // the back buffer, so a test may ignore the result and use Pixel instead.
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
    uint32_t Pixel(uint32_t x, uint32_t y) { return ReadBackBuffer(m_rasterizer, x, y); }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
};

TEST_F(GLMeshDrawTest, ALitMeshLooksTheSameOnTheHardwareAndTheSoftwarePath)
{
    // The first instance uploads its mesh; the pool makes the buffers at the next scene.
    CShadedMesh* pooled = Keep(WhiteSphere(), Path::Chosen, 0);
    CShadedMesh* plain = Keep(WhiteSphere(), Path::Software, 0);
    CMeshInstance* hardware = Place(pooled, C3DVector(6, 0, 0));
    CMeshInstance* software = Place(plain, C3DVector(6, 0, 0));
    ASSERT_NE(pooled->GetFirstLOD(), nullptr);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.EndScene();
    // These checks prove that the two balls take different routes; on the same route they would
    // agree without showing anything.
    ASSERT_GE(pooled->GetGeometryBuffer()->m_batchHandle, 0);
    ASSERT_FALSE(m_rasterizer.NeedsSoftwareDraw(pooled));
    ASSERT_TRUE(m_rasterizer.NeedsSoftwareDraw(plain));
    ASSERT_NE(software->GetVertexLighting(), nullptr);
    Light(hardware);
    Light(software);

    std::vector<uint32_t> a = Frame(hardware);
    std::vector<uint32_t> b = Frame(software);
    size_t covered = 0, differing = 0, edges = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        bool inA = a[i] != BACKGROUND, inB = b[i] != BACKGROUND;
        // Pixels covered in one frame only lie outside the colour comparison and have their own
        // limit, so a small shift of the outline is not taken for a lighting error.
        if (inA != inB)
        {
            ++edges;
            continue;
        }
        if (!inA)
            continue;
        ++covered;
        differing += test::ColorDifference(a[i], b[i]) > 10;
    }
    // Full counts for the failure message, since covered leaves out pixels seen in one frame only.
    size_t inA = 0, inB = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        inA += a[i] != BACKGROUND;
        inB += b[i] != BACKGROUND;
    }
    ASSERT_GT(covered, 150u) << inA << " " << inB;
    // At the smallest count that gets here, 151, whole-number division allows 15 edge pixels and 3
    // differing ones.
    EXPECT_LE(edges, covered / 10);
    EXPECT_LE(differing, covered / 50) << "of " << covered;
    // Lit from the upper left: that side is brighter than the lower right.
    const uint32_t upperLeft = a[size_t(28) * SIZE + 28], lowerRight = a[size_t(36) * SIZE + 36];
    EXPECT_GT(test::Channel(upperLeft, 16), test::Channel(lowerRight, 16) + 30)
        << std::hex << upperLeft << " " << lowerRight;
    EXPECT_GT(test::Channel(upperLeft, 16), test::Channel(upperLeft, 0)) << "the light is warm";
}

TEST_F(GLMeshDrawTest, TranslucentSectionsAreSortedBackToFront)
{
    // A red pane behind a blue one, both half transparent, in one mesh; listed nearest first.
    std::vector<MeshTriangle> triangles;
    // Adds a 4 by 4 square at depth x, facing the camera, as two triangles sharing the diagonal
    // from corner 0 to corner 2.
    auto pane = [&](float x, uint16_t material)
    {
        const C3DVector corners[4] = {C3DVector(x, 2, 2), C3DVector(x, -2, 2), C3DVector(x, -2, -2),
                                      C3DVector(x, 2, -2)};
        const int corner[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& c : corner)
        {
            MeshTriangle t;
            for (int k = 0; k < 3; ++k)
            {
                t.m_positions[k] = corners[c[k]];
                t.m_normals[k] = C3DVector(-1, 0, 0);
            }
            t.m_material = material;
            triangles.push_back(t);
        }
    };
    // With the instance at x = 8, blue stands at 7 and red at 10. The material numbers must match
    // the order given to SetMaterials.
    pane(-1.0f, 0);
    pane(2.0f, 1);
    auto mesh = BuildShadedMesh("Panes", BuildGeometryFromTriangles(triangles, 2), 0);
    const uint32_t translucent = 0x400000 | 0x200000 | 0x100000;
    CMaterial* blue = test::SolidMaterial("Blue", 0x800000FFu, translucent);
    CMaterial* red = test::SolidMaterial("Red", 0x80FF0000u, translucent);
    // Two-sided, so the result does not hang on the winding of the corners.
    blue->m_materialFlags |= MATERIAL_TWO_SIDED;
    red->m_materialFlags |= MATERIAL_TWO_SIDED;
    mesh->SetMaterials({blue, red});
    FinishShadedMesh(*mesh, nullptr);
    CShadedMesh* panes = Keep(std::move(mesh), Path::ByHand, 0x10);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.EndScene();
    CMeshInstance* instance = Place(panes, C3DVector(8, 0, 0));
    instance->SetupLightReceivers(false, 0.0f, 0.0f, true);
    Frame(instance);
    // Red over black at alpha 128/255, then blue over that.
    const float a = 128.0f / 255.0f;
    // Red over black gives 128, and blue over that leaves 128 * 127 / 255, about 64, with blue
    // itself at 128. Blended in list order the two values would swap, far outside the tolerance of
    // 4.
    const int redChannel = int(std::lround(255.0f * a * (1.0f - a)));
    const int blueChannel = int(std::lround(255.0f * a));
    const uint32_t centre = Pixel(32, 32);
    EXPECT_NEAR(test::Channel(centre, 16), redChannel, 4) << std::hex << centre;
    EXPECT_NEAR(test::Channel(centre, 0), blueChannel, 4) << std::hex << centre;
}

TEST_F(GLMeshDrawTest, FogTakesOverAtADistanceOnBothPaths)
{
    CEnvironmentContext environment;
    environment.m_fogState = new CFogState();
    CFogParams params;
    params.m_fogDistance = 12.0f;
    params.m_farClipPlane = 100.0f;
    // Green fog over a white ball keeps the green channel high and takes the red away, so red
    // shows how much of the ball is left.
    params.m_fogColor = CColor(0, 255, 0);
    m_context.SetEnvironmentContext(&environment);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.SetFogParams(params);
    m_context.EndScene();

    CShadedMesh* pooled = Keep(WhiteSphere(), Path::ByHand, 0);
    CShadedMesh* plain = Keep(WhiteSphere(), Path::Software, 0);
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.EndScene();
    struct Case
    {
        CShadedMesh* mesh;
        float distance;
        bool fogged;
    };
    // A distance of 11 is just short of the fog distance of 12, and 4 is well before it. Each mesh
    // is used at both, so the result has to follow the distance and not the mesh.
    const Case cases[] = {
        {pooled, 11.0f, true}, {plain, 11.0f, true}, {pooled, 4.0f, false}, {plain, 4.0f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mesh == pooled ? "hardware" : "software") + (c.fogged ? " far" : " near"));
        CMeshInstance* instance = Place(c.mesh, C3DVector(c.distance, 0, 0));
        instance->SetupLightReceivers(false, 0.0f, 0.0f, true);
        Frame(instance);
        const uint32_t centre = Pixel(32, 32);
        ASSERT_NE(centre, BACKGROUND);
        if (c.fogged)
        {
            EXPECT_GT(test::Channel(centre, 8), 200) << std::hex << centre;
            EXPECT_LT(test::Channel(centre, 16), 90) << std::hex << centre;
        }
        else
        {
            // Some fog is tolerated up close: with green at 255, red must exceed 135.
            EXPECT_GT(test::Channel(centre, 16), test::Channel(centre, 8) - 120) << std::hex << centre;
            EXPECT_GT(test::Channel(centre, 16), 120) << std::hex << centre;
        }
    }
    // The environment is a local of this test, so the context must let go of it before it is
    // destroyed.
    m_context.SetEnvironmentContext(nullptr);
}

} // namespace
