// The interface manager drawing and picking on OpenGL: a lit user-interface mesh shows its boxes
// where its camera projects them, over what the layers below drew; without the depth clear it is
// depth-tested against them; picks hit any geometry, hidden collision nodes included.
#include "support/GLFixture.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include "UITestTree.h"
#include "anim/AnimSeams.h"
#include "anim/Light.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/VBGeometry.h"
#include "render/SceneDrawContext.h"
#include "ui/UIManager.h"
#include "ui/UIMeshCarrier.h"
#include "ui/UIMovie.h"
#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "media/MovieTestSupport.h"

#include <memory>
#include <string>

using namespace uitest;

namespace
{

// 200 x 150 pixels: with the builder's camera a point (0, y, z) shows at (100 - 10 y, 75 - 10 z).
constexpr uint32_t WIDTH = 200;
constexpr uint32_t HEIGHT = 150;
constexpr uint32_t BACKGROUND = 0xFF202040u;

Pixel At(float y, float z)
{
    return Pixel{int32_t(100.0f - 10.0f * y), int32_t(75.0f - 10.0f * z)};
}

class GLUIManagerTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(WIDTH, HEIGHT));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, WIDTH, HEIGHT), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_rasterizer.EnableCulling(false);
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        GetWorldSeams().scene.Create = [](CSettings*) { return s_context; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
        RegisterAnimation();
        RegisterVBGeometry();
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
    }
    void TearDown() override
    {
        m_manager.reset();
        Release(m_mesh);
        SetWorldDataSet(nullptr);
        m_dataSet.reset();
        m_world.reset();
        SetVBGeometryFactory(m_previousFactory);
        GetWorldSeams() = CWorldSeams{};
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    // Two buttons left and right of the centre and a third whose collision node is hidden.
    void LoadScreen(bool bHasCamera = true)
    {
        UIMeshDesc desc;
        desc.m_hasCamera = bHasCamera;
        desc.m_nodes.push_back(ButtonNode("ANode", "type=button, ID=A", 3));
        desc.m_nodes.push_back(ButtonNode("BNode", "type=button, ID=B", -3));
        UIMeshNode pick = ButtonNode("CNode", "type=button, ID=C", 0, 4);
        pick.m_box = CBox(C3DVector(-0.1f, -0.1f, -0.1f), C3DVector(0.1f, 0.1f, 0.1f));
        desc.m_nodes.push_back(pick);
        UIMeshNode collision;
        collision.m_name = "JOINT_COLLISION_C";
        collision.m_parent = "CNode";
        collision.m_box = CBox(C3DVector(-0.5f, -1.0f, -1.0f), C3DVector(0.5f, 1.0f, 1.0f));
        desc.m_nodes.push_back(collision);
        LoadDesc(desc);
    }
    void LoadDesc(UIMeshDesc& desc)
    {
        // The root's own box in view (too small to show): a root out of view culls its whole tree.
        desc.m_rootBox = CBox(C3DVector(60.0f, -0.01f, 29.99f), C3DVector(60.02f, 0.01f, 30.01f));
        auto mesh = BuildUIMesh(desc);
        const std::string path = m_dir / "screen.mesh";
        ASSERT_TRUE(mesh->SaveToFile(path.c_str()));
        m_manager = std::make_unique<C3DUIManager>();
        m_manager->Load(path.c_str(), true);
        m_mesh = m_manager->GetCarrier(0)->GetRootNode()->GetMesh();
        Paint(*m_mesh);
        // The pool makes the buffers of a newly placed mesh at the next scene, as in the game's
        // first frame.
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.EndScene();
    }
    void Release(CShadedMesh* mesh)
    {
        if (!mesh)
            return;
        m_rasterizer.ReleaseRenderableSource(mesh);
        for (uint32_t i = 0; i < mesh->GetMaterialCount(); ++i)
            if (mesh->GetMaterial(i))
                m_rasterizer.ReleaseMaterialTextures(mesh->GetMaterial(i));
        for (uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
            Release(mesh->GetSubMesh(i));
    }
    // The builder leaves its boxes without material and drawn only with their parent: white ones,
    // each drawn on its own, to see them by.
    static void Paint(CShadedMesh& mesh)
    {
        mesh.SetMaterials({test::SolidMaterial("Screen", 0xFFFFFFFFu, 0)});
        mesh.m_meshFlags |= MESH_FLAG_DRAW_CONTEXT;
        for (uint32_t i = 0; i < mesh.GetSubMeshCount(); ++i)
            Paint(*mesh.GetSubMesh(i));
    }
    // The layers below: the background colour and, optionally, a depth already written near.
    void DrawFrame(bool bNearDepthBelow)
    {
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_context.EndScene();
        if (bNearDepthBelow)
        {
            // A depth clear to the nearest value stands for geometry the layers below drew.
            m_rasterizer.GetDevice().GetDevice()->Clear(0, nullptr, platform::D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
        }
        m_manager->Update(0.0f);
        m_manager->Render(m_context);
    }
    uint32_t Read(Pixel p) { return ReadBackBuffer(m_rasterizer, uint32_t(p.x), uint32_t(p.y)); }
    bool IsBackground(Pixel p) { return test::ColorDifference(Read(p), BACKGROUND) < 8; }

    inline static CSceneDrawContext* s_context = nullptr;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    std::unique_ptr<C3DUIManager> m_manager;
    CShadedMesh* m_mesh = nullptr;
    test::TempDir m_dir;
    VBGeometryFactory m_previousFactory = SetVBGeometryFactory(nullptr);
};

TEST_F(GLUIManagerTest, ALitMeshShowsItsBoxesWhereTheCameraProjectsThem)
{
    LoadScreen();
    ASSERT_NE(m_manager->GetViewport(), nullptr);
    DrawFrame(false);
    // Box A spans y 2.5 to 3.5: pixels 65 to 75 across, 70 to 80 down.
    EXPECT_FALSE(IsBackground(At(3, 0))) << std::hex << Read(At(3, 0));
    EXPECT_FALSE(IsBackground(At(-3, 0))) << std::hex << Read(At(-3, 0));
    EXPECT_TRUE(IsBackground(At(0, 0))) << std::hex << Read(At(0, 0));
    EXPECT_TRUE(IsBackground(At(3, 1))) << std::hex << Read(At(3, 1));
    EXPECT_TRUE(IsBackground(At(4, 0))) << std::hex << Read(At(4, 0));
    // The camera's aspect follows the viewport.
    EXPECT_FLOAT_EQ(m_manager->GetCamera()->GetAspect(), float(WIDTH) / float(HEIGHT));
}

TEST_F(GLUIManagerTest, WithoutTheDepthClearTheMeshIsDepthTestedAgainstTheLayersBelow)
{
    LoadScreen();
    DrawFrame(true);
    EXPECT_FALSE(IsBackground(At(3, 0))) << "the interface clears the depth first";
    m_manager->m_clearDepth = false;
    DrawFrame(true);
    EXPECT_TRUE(IsBackground(At(3, 0))) << std::hex << Read(At(3, 0));
    EXPECT_TRUE(IsBackground(At(-3, 0))) << std::hex << Read(At(-3, 0));
}

TEST_F(GLUIManagerTest, WithoutACameraNothingIsDrawnOrPicked)
{
    LoadScreen(false);
    DrawFrame(false);
    EXPECT_TRUE(IsBackground(At(3, 0)));
    EXPECT_FALSE(m_manager->PickAt(At(3, 0).x, At(3, 0).y));
}

TEST_F(GLUIManagerTest, PicksHitAnyGeometryIncludingHiddenCollisionNodes)
{
    LoadScreen();
    const struct
    {
        float y, z;
        bool hit;
    } cases[] = {
        {3, 0, true},     // box A
        {-3, 0, true},    // box B
        {0, 0, false},    // between them
        {6, 3, false},    // empty corner
        {0.7f, 4, true},  // only the hidden collision box of C is there
        {0, 5.5f, false}, // above it
    };
    for (const auto& c : cases)
    {
        const Pixel p = At(c.y, c.z);
        EXPECT_EQ(m_manager->PickAt(p.x, p.y), c.hit) << c.y << ", " << c.z;
    }
    // The collision box is hidden: it does not show.
    DrawFrame(false);
    EXPECT_TRUE(IsBackground(At(0.7f, 4)));
    EXPECT_FALSE(IsBackground(At(0, 4)));
}

// A movie on the boxes' material "Screen" (named in another case): each frame's colour shows where
// the mesh's white did, and the white comes back with the movie gone. The movie material is unlit.
TEST_F(GLUIManagerTest, AMovieOnANamedMaterialShowsItsFrames)
{
    platform::SetBinkClock(test::MovieClock);
    test::MovieClockNow() = 0;
    CMovieFileCache cache;
    SetMovieFileCache(&cache);
    MovieWriterOptions options;
    options.width = 40;
    options.height = 24;
    options.frameCount = 6;
    const std::string path = m_dir / "screen.bik";
    ASSERT_TRUE(WriteTestMovie(path.c_str(), options));

    UIMeshDesc desc;
    UIMeshNode screen = ButtonNode("ScreenNode", "type=movie, ID=M, material_name=SCREEN", 0);
    screen.m_box = CBox(C3DVector(-0.5f, -3.0f, -2.0f), C3DVector(0.5f, 3.0f, 2.0f));
    desc.m_nodes.push_back(screen);
    LoadDesc(desc);
    auto* widget = dynamic_cast<CUIMovie*>(m_manager->FindElementDeep("M"));
    ASSERT_NE(widget, nullptr);
    widget->AttachNode(widget->GetNode()); // the test painted the mesh after its elements were made
    ASSERT_EQ(widget->GetMaterialIndex(), 0);
    widget->SetMovie(new QZCachedBinkMovie());
    ASSERT_TRUE(widget->OpenMovie(path.c_str()));
    ASSERT_TRUE(widget->GetMovie()->Play(false));

    auto near565 = [](uint32_t got, uint32_t expected)
    {
        for (int shift : {0, 8, 16})
            if (std::abs(int(got >> shift & 0xFF) - int(expected >> shift & 0xFF)) > 10)
                return false;
        return true;
    };
    // The box spans y -3..3, z -2..2: probes at its centre and near its corners.
    const Pixel probes[] = {At(0, 0), At(2.6f, 1.6f), At(-2.6f, -1.6f)};
    // Frame n's colour wherever the box shows, a later frame after the clock moved on.
    std::vector<uint32_t> shown;
    for (uint64_t now : {0u, 120000u})
    {
        test::MovieClockNow() = now;
        DrawFrame(false);
        uint32_t frame = 0;
        while (frame < options.frameCount && !near565(Read(At(0, 0)), GetTestMovieColor(options, frame) & 0xFFFFFF))
            ++frame;
        ASSERT_LT(frame, options.frameCount) << std::hex << Read(At(0, 0));
        shown.push_back(frame);
        for (const Pixel& p : probes)
            EXPECT_TRUE(near565(Read(p), GetTestMovieColor(options, frame) & 0xFFFFFF))
                << "frame " << frame << " at " << p.x << "," << p.y << ": " << std::hex << Read(p);
    }
    ASSERT_LT(shown[0], shown[1]);
    EXPECT_FALSE(IsBackground(At(0, 0)));

    widget->SetMovie(nullptr);
    DrawFrame(false);
    for (const Pixel& p : probes)
    {
        EXPECT_FALSE(IsBackground(p));
        EXPECT_FALSE(near565(Read(p), GetTestMovieColor(options, shown[1]) & 0xFFFFFF)) << p.x << "," << p.y;
    }
    SetMovieFileCache(nullptr);
    platform::SetBinkClock(nullptr);
}

} // namespace
