// The deferred queue's runs of mesh-triangle records: a run is drawn as one sorted list only while
// the instance and the clip-plane mask stay the same, and each list is drawn under its records' mask.
#include "support/RecordingFixture.h"

#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"

#include <cfloat>
#include <map>
#include <memory>
#include <set>
#include <utility>

using namespace platform;

namespace
{

constexpr uint32_t TRANSLUCENT = 0x400000;
// Source flags: translucent, queued triangle by triangle.
constexpr uint32_t QUEUE_TRIANGLES = 0x10 | 0x4000;

// Notes each sorted list with the clip-plane mask in force when it is drawn.
class MaskNotingRasterizer : public CD3DRasterizer
{
public:
    struct Run
    {
        CRenderableInstance* instance;
        uint32_t mask;
        std::vector<CSortedTriangle> triangles;
    };
    void SetClipPlaneMask(uint32_t mask) override
    {
        m_mask = mask;
        CD3DRasterizer::SetClipPlaneMask(mask);
    }
    void DrawSortedTriangles(CRenderableInstance* instance,
                             const std::vector<CSortedTriangle>& triangles) override
    {
        m_runs.push_back({instance, m_mask, triangles});
        CD3DRasterizer::DrawSortedTriangles(instance, triangles);
    }
    uint32_t m_mask = 0;
    std::vector<Run> m_runs;
};

class DeferredMeshRunsTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        m_context.Attach(&m_rasterizer, nullptr);
        CCamera camera;
        camera.SetNear(0.1f);
        camera.SetFar(1000.0f);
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
        m_rasterizer.ReleaseDeviceObjects();
        RecordingTest::TearDown();
    }

    // A strip of count translucent triangles facing the camera, uploaded at the next scene.
    CShadedMesh* Strip(int count)
    {
        std::vector<MeshTriangle> triangles;
        for (int i = 0; i < count; ++i)
        {
            MeshTriangle t;
            const float y = float(i);
            t.m_positions[0] = C3DVector(0, y, 0);
            t.m_positions[2] = C3DVector(0, y + 1, 0);
            t.m_positions[1] = C3DVector(0, y, 1);
            for (auto& n : t.m_normals)
                n = C3DVector(-1, 0, 0);
            triangles.push_back(t);
        }
        auto mesh = BuildShadedMesh("Strip", BuildGeometryFromTriangles(triangles, 1), 0);
        CMaterial* material = BuildCheckerMaterial("Glass", 8, CColor(255, 0, 0), CColor(0, 0, 255));
        material->m_renderFlags |= TRANSLUCENT;
        mesh->SetMaterials({material});
        FinishShadedMesh(*mesh, nullptr);
        mesh->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
        mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        mesh->m_flags = QUEUE_TRIANGLES;
        m_rasterizer.GetBufferPool().AddBatch({mesh.get()});
        m_meshes.push_back(std::move(mesh));
        return m_meshes.back().get();
    }
    CMeshInstance* Place(CShadedMesh* mesh, const C3DVector& position)
    {
        auto instance = std::make_unique<CMeshInstance>();
        CXForm xform(position);
        instance->Init(mesh, &xform, nullptr);
        m_instances.push_back(std::move(instance));
        return m_instances.back().get();
    }

    MaskNotingRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
};

TEST_F(DeferredMeshRunsTest, RecordsUnderAnotherMaskStartANewRun)
{
    // One instance queued under several masks in turn: its records sort by distance, so records of
    // different masks meet in the queue, yet no list may mix them.
    struct Case
    {
        const char* name;
        std::vector<uint32_t> masks;
    };
    const Case cases[] = {
        {"one mask", {0x3}},
        {"two masks", {0x0, 0x1}},
        {"three masks", {0x1, 0x6, 0x0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_rasterizer.m_runs.clear();
        CShadedMesh* strip = Strip(4);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        CMeshInstance* instance = Place(strip, C3DVector(40, -2, 0));
        for (uint32_t mask : c.masks)
        {
            m_context.SetClipPlaneMask(mask);
            m_context.DrawMeshInstance(instance);
        }
        m_context.SetClipPlaneMask(0);
        ASSERT_EQ(m_context.GetDeferredRecords().size(), 4 * c.masks.size());
        for (const CDeferredRecord& record : m_context.GetDeferredRecords())
            ASSERT_EQ(record.m_type, DEFERRED_MESH_TRIANGLE);
        EXPECT_TRUE(m_rasterizer.m_runs.empty());
        m_context.EndScene();

        std::map<uint32_t, size_t> drawnUnder;
        for (const MaskNotingRasterizer::Run& run : m_rasterizer.m_runs)
        {
            EXPECT_EQ(run.instance, instance);
            // A list of one mask holds each triangle of the strip at most once.
            std::set<std::pair<int32_t, int32_t>> seen;
            for (const CSortedTriangle& t : run.triangles)
                EXPECT_TRUE(seen.insert({t.m_section, t.m_triangle}).second)
                    << "triangle " << t.m_triangle << " twice in one list under mask " << run.mask;
            drawnUnder[run.mask] += run.triangles.size();
        }
        std::map<uint32_t, size_t> queuedUnder;
        for (uint32_t mask : c.masks)
            queuedUnder[mask] += 4;
        EXPECT_EQ(drawnUnder, queuedUnder) << "every triangle is drawn under the mask it was queued with";
        EXPECT_EQ(m_context.GetClipPlaneMask(), 0u) << "the mask in force before the flush comes back";
    }
}

} // namespace
