// Projected textures on OpenGL: a shadow projected straight down from a camera (near colour clear,
// far colour opaque black) darkens a grey floor inside the projector's square footprint and leaves
// every pixel outside it as the floor alone draws it.
#include "support/FloorView.h"
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "anim/Light.h"
#include "core/Camera.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshLayer.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"

#include <cfloat>
#include <cmath>
#include <memory>

using namespace platform;

namespace
{

constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFF0000FFu;
constexpr float VIEW_HEIGHT = 12.0f; // the eye above the floor, seeing 12 units to each side
constexpr float PROJECTOR_HEIGHT = 10.0f;
constexpr float PROJECTOR_FIELD = 0.7f;

class GLProjectionTest : public GLTest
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
        m_context.SetCamera(test::LookingDown(C3DVector(0, 0, VIEW_HEIGHT), 1.5707964f), nullptr);
        m_white.reset(test::SolidMaterial("White", 0xFFFFFFFFu, 0));

        m_floorContacts.Install();
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        for (CMeshLayer* layer : m_layers)
            delete layer;
        m_layers.clear();
        m_floor.reset();
        if (m_mesh)
            m_rasterizer.ReleaseRenderableSource(m_mesh.get());
        m_mesh.reset();
        m_floorContacts.Restore();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    // A grey slab 20 x 20 whose top is the plane z = 0, drawn by the hardware path.
    void MakeFloor()
    {
        std::vector<MeshTriangle> triangles;
        AppendBoxTriangles(CBox(C3DVector(-10, -10, -0.5f), C3DVector(10, 10, 0)), 0, triangles);
        auto mesh = BuildShadedMesh("Floor", BuildGeometryFromTriangles(triangles, 1), 0);
        CMaterial* grey = test::SolidMaterial("Grey", 0xFF808080u, 0);
        grey->UpdateRenderFlags(); // opaque: writes depth
        mesh->SetMaterials({grey});
        FinishShadedMesh(*mesh, nullptr);
        mesh->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
        mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        m_rasterizer.GetBufferPool().AddBatch({mesh.get()});
        m_mesh = std::move(mesh);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.EndScene();
        m_floor = std::make_unique<CMeshInstance>();
        m_floor->Init(m_mesh.get(), nullptr, nullptr);
        m_floor->SetupLightReceivers(false, 0.0f, 0.0f, true);
        // The floor's one body: every face of it reported as a contact.
        test::FloorContactSeams::SetFloor(m_floor.get(), m_mesh->GetGeometryBuffer()->GetFaceCount());
    }
    std::vector<uint32_t> Frame()
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_context.DrawMeshInstance(m_floor.get());
        m_context.EndScene();
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                pixels.push_back(ReadBackBuffer(m_rasterizer, x, y));
        return pixels;
    }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    test::FloorContactSeams m_floorContacts;
    std::unique_ptr<CMaterial> m_white;
    std::unique_ptr<CShadedMesh> m_mesh;
    std::unique_ptr<CMeshInstance> m_floor;
    std::vector<CMeshLayer*> m_layers;
};

TEST_F(GLProjectionTest, AProjectedShadowDarkensTheFloorOnlyInsideTheProjectorsFrustum)
{
    MakeFloor();
    const std::vector<uint32_t> plain = Frame();
    const uint32_t grey = plain[size_t(SIZE / 2) * SIZE + SIZE / 2];
    ASSERT_GT(test::Channel(grey, 8), 90) << std::hex << grey;

    const float reach = PROJECTOR_HEIGHT * std::tan(0.5f * PROJECTOR_FIELD); // half the footprint
    const float pixel = 2.0f * VIEW_HEIGHT / float(SIZE);
    struct Case
    {
        float x, y; // the projector above this floor point
    };
    const Case cases[] = {{0.0f, 0.0f}, {4.0f, -2.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        const CCamera projector = test::LookingDown(C3DVector(c.x, c.y, PROJECTOR_HEIGHT), PROJECTOR_FIELD);
        CMeshLayer::BuildProjectedLayers(projector, 16, m_white.get(), 0x00000000u, 0xFF000000u, &m_layers, false,
                                         false);
        ASSERT_EQ(m_layers.size(), 1u);
        ASSERT_FALSE(m_layers[0]->m_strips.empty());
        const std::vector<uint32_t> shadowed = Frame();

        // The frame's pixel centres back on the floor, found from where the floor's own picture
        // lies: the footprint's pixels are those whose floor point is inside by a pixel's margin.
        size_t inside = 0, outside = 0;
        for (uint32_t py = 0; py < SIZE; ++py)
            for (uint32_t px = 0; px < SIZE; ++px)
            {
                const size_t i = size_t(py) * SIZE + px;
                // Screen right is world -y (left is +y), screen down is world -x (up is +x).
                float wx, wy;
                test::WorldOfPixel(px, py, SIZE, VIEW_HEIGHT, wx, wy);
                const float dx = std::abs(wx - c.x), dy = std::abs(wy - c.y);
                if (dx < reach - pixel && dy < reach - pixel)
                {
                    ++inside;
                    EXPECT_LT(test::Channel(shadowed[i], 8), 30) << px << ", " << py << " " << std::hex << shadowed[i];
                }
                else if (dx > reach + pixel || dy > reach + pixel)
                {
                    ++outside;
                    EXPECT_LE(test::ColorDifference(shadowed[i], plain[i]), 6)
                        << px << ", " << py << " " << std::hex << shadowed[i];
                }
            }
        EXPECT_GT(inside, 100u);
        EXPECT_GT(outside, 1000u);
    }
}

} // namespace
