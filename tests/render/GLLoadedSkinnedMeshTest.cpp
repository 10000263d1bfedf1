// A skinned mesh as the game loads it (the sample strip written to a file and read back) drawn by
// the linked shader of the engine's fragment library, whose packed vertices carry compressed
// positions and texture coordinates: it covers what the same strip covers on the fixed shader.
#include "ShaderFragmentLibrary.h"
#include "support/Pixels.h"

#include "support/GLFixture.h"

#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/BufferPool.h"
#include "render/DynamicShader.h"
#include "render/SceneDrawContext.h"
#include "render/Shaders.h"
#include "support/TempDir.h"

#include <cfloat>
#include <memory>
#include <string>

namespace
{

constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFF000000u;

class GLLoadedSkinnedMeshTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        m_folder = std::make_unique<test::ScopedCurrentFolder>(m_temp.Path());
        // The fragment files and the sample strip, as the tools write them.
        for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
            m_temp.WriteFile(file.name, file.text);
        ASSERT_TRUE(BuildSampleSkinnedStripMesh()->SaveToFile((m_temp / "strip.mesh").c_str()));
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        ASSERT_NE(GetShaderLinker(), nullptr);
        m_rasterizer.GetTextureCache()->SetCompression(false);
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
        m_instances.clear();
        if (m_loaded)
            m_rasterizer.ReleaseRenderableSource(m_loaded);
        if (m_reference)
            m_rasterizer.ReleaseRenderableSource(m_reference.get());
        m_reference.reset();
        // Destroyed while it is the world's data set, so that materials release their bitmaps into it.
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        UnloadShaderLinker();
        m_folder.reset();
        GLTest::TearDown();
    }

    CMeshInstance* Place(CShadedMesh* mesh)
    {
        auto instance = std::make_unique<CMeshInstance>();
        // The strip (x 0 to 4 in its plane) turned to face the camera across the view, lifted a
        // little so that no edge runs along a row of pixel centres.
        COrientation facing;
        facing.m_rows[0] = C3DVector(0, 1, 0);
        facing.m_rows[1] = C3DVector(0, 0, -1);
        facing.m_rows[2] = C3DVector(-1, 0, 0);
        CXForm xform(facing, C3DVector(2.5f, -2, 0.0123f));
        instance->Init(mesh, &xform, nullptr);
        instance->SetupLightReceivers(false, 0.0f, 0.0f, true);
        m_instances.push_back(std::move(instance));
        return m_instances.back().get();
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

    test::TempDir m_temp;
    std::unique_ptr<test::ScopedCurrentFolder> m_folder;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    CShadedMesh* m_loaded = nullptr;
    std::unique_ptr<CShadedMesh> m_reference;
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
};

TEST_F(GLLoadedSkinnedMeshTest, ALoadedSkinnedStripIsDrawnByTheLinkedShaderWhereTheFixedShaderDrawsIt)
{
    m_loaded = dynamic_cast<CShadedMesh*>(m_dataSet->GetAssetByName((m_temp / "strip.mesh").c_str()));
    ASSERT_NE(m_loaded, nullptr);
    // Uploaded as the game uploads a mesh: the shader choice, the conversion and the buffer pool.
    m_loaded->Preload(&m_rasterizer);
    ASSERT_NE(m_loaded->GetFirstLOD(), nullptr);
    ASSERT_NE(dynamic_cast<CDynamicShader*>(m_loaded->GetFirstLOD()), nullptr) << "a linked shader";
    ASSERT_EQ(m_loaded->GetFirstLOD()->GetVertexFormat(), 18) << "packed, skinned";
    EXPECT_NE(m_loaded->GetGeometryBuffer()->GetBonePalettes(), nullptr);

    // The same strip built in memory on the fixed source shader (float positions).
    m_reference = BuildSampleSkinnedStripMesh();
    m_reference->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
    m_reference->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
    m_rasterizer.GetBufferPool().AddBatch({m_reference.get()});

    CMeshInstance* loaded = Place(m_loaded);
    CMeshInstance* reference = Place(m_reference.get());
    const std::vector<uint32_t> drawn = Frame(loaded);
    const std::vector<uint32_t> expected = Frame(reference);
    size_t covered = 0, both = 0, onlyOne = 0, differing = 0;
    std::string dump;
    for (uint32_t y = 0; y < SIZE; y += 2, dump += "\n")
        for (uint32_t x = 0; x < SIZE; ++x)
        {
            const size_t i = size_t(y) * SIZE + x;
            const bool inDrawn = drawn[i] != BACKGROUND, inExpected = expected[i] != BACKGROUND;
            dump += inDrawn ? (inExpected ? '#' : 'a') : (inExpected ? 'b' : '.');
        }
    for (size_t i = 0; i < drawn.size(); ++i)
    {
        const bool inDrawn = drawn[i] != BACKGROUND, inExpected = expected[i] != BACKGROUND;
        covered += inExpected;
        both += inDrawn && inExpected;
        onlyOne += inDrawn != inExpected;
        // The texture coordinates are packed too: the checker lies where it lies on the fixed shader.
        differing += inDrawn && inExpected && test::ColorDifference(drawn[i], expected[i]) > 16;
    }
    ASSERT_GT(covered, 150u) << dump;
    EXPECT_GT(both, covered * 9 / 10) << dump;
    EXPECT_LE(onlyOne, covered / 10) << dump;
    EXPECT_LE(differing, covered / 20) << "of " << both;
}

} // namespace
