// A mesh drawn section by section on OpenGL: a pane whose left half is a red section and whose right
// half is a blue one; only the sections reported visible this frame reach the picture.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/VBGeometry.h"
#include "render/SceneDrawContext.h"
#include "scene/MeshSection.h"
#include "scene/Octree.h"

#include <array>
#include <memory>
#include <string>

using namespace platform;

namespace
{

// The window is square and its middle column, 32, is where the two halves of the pane meet.
constexpr uint32_t SIZE = 64;
// Colours are laid out as alpha, red, green, blue from the top byte down, and all three are
// opaque.
constexpr uint32_t BACKGROUND = 0xFF000000u;
constexpr uint32_t RED = 0xFFFF0000u;
constexpr uint32_t BLUE = 0xFF0000FFu;

// The pane at x = 4 facing the camera; y > 0 is the left of the picture (y points left).
std::unique_ptr<CShadedMesh> TwoHalvesMesh()
{
    std::vector<MeshTriangle> triangles;
    // Builds a rectangle from y0 to y1 and z -4 to 4 as two triangles that share the diagonal
    // between corners 0 and 2. The material number on each triangle is what later separates the
    // halves into sections.
    auto half = [&](float y0, float y1, uint16_t material)
    {
        const C3DVector corners[4] = {C3DVector(4, y1, 4), C3DVector(4, y0, 4), C3DVector(4, y0, -4),
                                      C3DVector(4, y1, -4)};
        for (const auto& c : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}})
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
    half(0, 4, 0);
    half(-4, 0, 1);
    auto mesh = BuildShadedMesh("Halves", BuildGeometryFromTriangles(triangles, 2), 0);
    CMaterial* red = test::SolidMaterial("Red", RED);
    CMaterial* blue = test::SolidMaterial("Blue", BLUE);
    // Two-sided materials keep the test independent of the winding of the triangles: a culled half
    // would look like a hidden section.
    red->m_materialFlags |= MATERIAL_TWO_SIDED;
    blue->m_materialFlags |= MATERIAL_TWO_SIDED;
    // The order must match the numbers given to half(): 0 is red on the left, 1 is blue on the
    // right.
    mesh->SetMaterials({red, blue});
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

class GLMeshSectionTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The game draws uploaded meshes from their vertex-buffer form.
        m_previousFactory = SetVBGeometryFactory(nullptr);
        // The previous factory is kept in m_previousFactory because the setting outlives this
        // fixture; TearDown puts it back for the tests that follow.
        RegisterVBGeometry();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_context.Attach(&m_rasterizer, nullptr);
        CCamera camera;
        // The range from 1 to 100 holds the pane at distance 4.
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        m_context.SetCamera(camera, nullptr);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early, possibly with a scene still open, so it is
        // closed before anything is released.
        if (m_context.IsInScene())
            m_context.EndScene();
        // The instance goes before the mesh it was initialised with, and the rasterizer releases
        // what it holds for the mesh while the mesh still exists. The context is detached before
        // the device objects go.
        m_instance.reset();
        if (m_mesh)
            m_rasterizer.ReleaseRenderableSource(m_mesh.get());
        m_mesh.reset();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        SetVBGeometryFactory(m_previousFactory);
        GLTest::TearDown();
    }

    // Members are destroyed in reverse order, so the rasterizer declared first outlives the
    // context, mesh and instance.
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CShadedMesh> m_mesh;
    std::unique_ptr<CMeshInstance> m_instance;
    VBGeometryFactory m_previousFactory = nullptr;
};

TEST_F(GLMeshSectionTest, OnlyTheSectionsReportedVisibleAreDrawn)
{
    m_mesh = TwoHalvesMesh();
    m_instance = std::make_unique<CMeshInstance>();
    m_instance->Init(m_mesh.get(), nullptr, nullptr);
    m_instance->SetupLightReceivers(false, 0.0f, 0.0f, true);
    // The first scene makes the shared buffers of the uploaded mesh.
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.EndScene();
    // These two checks make sure that the uploaded form is what gets drawn below; a software draw
    // could give the same picture without testing it.
    ASSERT_GE(m_mesh->GetGeometryBuffer()->m_batchHandle, 0);
    ASSERT_FALSE(m_rasterizer.NeedsSoftwareDraw(m_mesh.get()));

    COctree octree;
    octree.CreateRoot(CBox(C3DVector(), 64.0f));
    CreateMeshSections(m_instance.get(), &octree);
    ASSERT_EQ(m_instance->m_sections.size(), 2u);
    // The sections are told apart by their material, so the test does not depend on the order in
    // which they were created.
    CMeshSection* red = nullptr;
    CMeshSection* blue = nullptr;
    for (const auto& section : m_instance->m_sections)
        (m_instance->GetSectionMaterial(section->m_sectionIndex) == m_mesh->GetMaterial(0) ? red : blue) =
            section.get();
    ASSERT_TRUE(red && blue);

    struct Case
    {
        const char* name;
        bool redVisible;
        bool blueVisible;
    };
    for (const Case& c : {Case{"red only", true, false}, Case{"blue only", false, true}, Case{"both", true, true},
                          Case{"none", false, false}})
    {
        SCOPED_TRACE(c.name);
        // Each case begins a new scene and so a new frame. Sections reported in the previous case
        // no longer count, which is why "none" shows only background right after "both".
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        // As the level does with the objects its visibility query reports.
        if (c.redVisible)
            red->OnVisible(m_context);
        if (c.blueVisible)
            blue->OnVisible(m_context);
        m_context.DrawMeshInstance(m_instance.get());
        m_context.EndScene();
        // Columns 20 and 44 lie 12 pixels to either side of the seam at 32, well clear of blending
        // or rounding at the edge.
        const uint32_t left = ReadBackBuffer(m_rasterizer, 20, 32);
        const uint32_t right = ReadBackBuffer(m_rasterizer, 44, 32);
        // A hidden half must show the clear colour, so a section drawn without being reported
        // fails too. The allowance of 8 covers small rounding differences in the colour.
        EXPECT_LE(test::ColorDifference(left, c.redVisible ? RED : BACKGROUND), 8) << std::hex << left;
        EXPECT_LE(test::ColorDifference(right, c.blueVisible ? BLUE : BACKGROUND), 8) << std::hex << right;
    }
}

} // namespace
