// Unlit content under every light modulation mode: the mode only changes how colours are stored
// (scaled down by 0.5 or 0.25) and brightened back by the texture stage, so a mesh with baked
// vertex colours, a plain mesh and a coloured quad look the same in modes 0, 1 and 2, on the linked
// shaders of the engine's fragment library and on the fixed shaders alike.
#include "ShaderFragmentLibrary.h"
#include "support/GLFixture.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include "anim/Light.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/BufferFormats.h"
#include "render/BufferPool.h"
#include "render/DynamicShader.h"
#include "render/SceneDrawContext.h"
#include "render/Shaders.h"

#include <cfloat>
#include <functional>
#include <memory>
#include <string>

namespace
{

constexpr uint32_t SIZE = 32;
constexpr uint32_t BACKGROUND = 0xFF102030u;
// Bytes that survive the 4x encoding whole, so every mode can show them exactly.
constexpr uint32_t BAKED = 0xFF806040u;
// Drawn by the linked shader made for the mesh instead of a fixed shader.
constexpr int32_t LINKED = -1;

class GLLightModulationTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RegisterImageAssetTypes();
        m_folder = std::make_unique<test::ScopedCurrentFolder>(m_temp.Path());
        for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
            m_temp.WriteFile(file.name, file.text);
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
        for (auto& mesh : m_meshes)
            m_rasterizer.ReleaseRenderableSource(mesh.get());
        m_meshes.clear();
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        UnloadShaderLinker();
        m_folder.reset();
        GLTest::TearDown();
    }

    // A white box whose near face fills the view, with every vertex coloured when asked; uploaded
    // on the given fixed shader or on its linked shader.
    CMeshInstance* MakeWall(bool bVertexColours, int32_t fixedShader)
    {
        std::vector<MeshTriangle> triangles;
        AppendBoxTriangles(CBox(C3DVector(4, -20, -20), C3DVector(6, 20, 20)), 0, triangles);
        std::unique_ptr<CMeshGeometry> geometry = BuildGeometryFromTriangles(triangles, 1);
        if (bVertexColours)
        {
            EXPECT_NE(geometry->CreateChannel(1, TEXCOORD_FORMAT_BYTE, 4, 1), nullptr);
            geometry->Colors().assign(geometry->Positions().size(), CColor(BAKED));
        }
        const std::string name = "wall" + std::to_string(m_meshes.size());
        auto mesh = BuildShadedMesh(name.c_str(), std::move(geometry), 0);
        CMaterial* material = test::SolidMaterial(name.c_str(), 0xFFFFFFFFu, 0);
        material->UpdateRenderFlags();
        mesh->SetMaterials({material});
        FinishShadedMesh(*mesh, nullptr);
        CShaderInterface* shader = m_rasterizer.FindShader(fixedShader);
        if (fixedShader == LINKED)
        {
            // The linked shader the choice makes for the mesh (the game takes it with height fog or
            // waves; the grass always).
            std::vector<CRenderableSource*> sources{mesh.get()};
            FillSourceCompression(mesh.get());
            CShaderDescription description;
            BuildShaderDescription(m_rasterizer, description, sources);
            shader = GetOrCreateDynamicShader(m_rasterizer, description, sources, -1);
            EXPECT_NE(shader, nullptr);
        }
        mesh->m_shaderLODs = {{shader, FLT_MAX}};
        if (shader)
            ConvertSourceGeometry(mesh.get(), GetBufferFormat(shader->GetVertexFormat()));
        mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        m_rasterizer.GetBufferPool().AddBatch({mesh.get()});
        auto instance = std::make_unique<CMeshInstance>();
        instance->Init(mesh.get(), nullptr, nullptr);
        instance->SetupLightReceivers(false, 0.0f, 0.0f, true);
        m_meshes.push_back(std::move(mesh));
        m_instances.push_back(std::move(instance));
        return m_instances.back().get();
    }

    // The colour at the centre of a frame of the draw.
    uint32_t Centre(const std::function<void()>& draw)
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        draw();
        m_context.EndScene();
        return ReadBackBuffer(m_rasterizer, SIZE / 2, SIZE / 2);
    }

    test::TempDir m_temp;
    std::unique_ptr<test::ScopedCurrentFolder> m_folder;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
};

TEST_F(GLLightModulationTest, UnlitContentLooksTheSameInEveryLightModulationMode)
{
    struct RestoreMode
    {
        int mode = GetLightModulateMode();
        ~RestoreMode() { SetLightModulateMode(mode); }
    } restore;
    std::unique_ptr<CMaterial> quadMaterial(test::SolidMaterial("quad", 0xFFFFFFFFu, 0));
    quadMaterial->UpdateRenderFlags();

    struct Path
    {
        const char* name;
        bool bVertexColours;
        int32_t fixedShader; // the fixed shader, LINKED or QUAD
        uint32_t expected;
    };
    constexpr int32_t QUAD = -2;
    const Path paths[] = {
        {"baked vertex colours, linked shader", true, LINKED, BAKED},
        {"baked vertex colours, fixed shader", true, SHADER_SOURCE_VC, BAKED},
        {"plain mesh, linked shader", false, LINKED, 0xFFFFFFFFu},
        {"plain mesh, fixed shader", false, SHADER_SOURCE, 0xFFFFFFFFu},
        {"coloured quad", false, QUAD, BAKED},
    };
    for (int mode : {0, 1, 2})
    {
        // As a level does: the mode first, then the meshes are uploaded with colours stored for it.
        SetLightModulateMode(mode);
        for (const Path& path : paths)
        {
            CMeshInstance* wall =
                path.fixedShader == QUAD ? nullptr : MakeWall(path.bVertexColours, path.fixedShader);
            const uint32_t drawn = Centre(
                [&]()
                {
                    if (wall)
                        m_context.DrawMeshInstance(wall);
                    else
                    {
                        const C3DVector corners[4] = {C3DVector(4, -2, 2), C3DVector(4, 2, 2),
                                                      C3DVector(4, 2, -2), C3DVector(4, -2, -2)};
                        m_rasterizer.EnableCulling(false);
                        m_context.DrawColoredQuad(corners, BAKED, quadMaterial.get(), nullptr, false);
                    }
                });
            for (int shift : {16, 8, 0})
                EXPECT_NEAR(test::Channel(drawn, shift), test::Channel(path.expected, shift), 3)
                    << path.name << ", mode " << mode << ", channel shift " << shift;
        }
    }
}

} // namespace
