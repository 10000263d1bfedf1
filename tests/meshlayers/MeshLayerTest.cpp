// Mesh layers without a device: their records, clearing, attaching, the pool's slots and fades,
// strip removal and the vertex limit, copies, and the quads and screen triangles they hand to a
// recording rasterizer on both drawing paths.
#include "mesh/MeshLayer.h"
#include "mesh/MeshSeams.h"

#include "core/Color.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/Octree.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>

namespace
{

// Keeps the quads and screen triangles it is given; transforms itself when told to.
class Recorder : public CRasterizerInterface
{
public:
    // The flag picks which drawing path a layer takes: with true its geometry arrives through
    // AddQuad, with false through DrawScreenTriangles. A test that wants the other path needs a
    // new recorder, which the fixture's Use builds.
    explicit Recorder(bool hardware) : m_hardware(hardware) {}
    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info;
        info.m_width = 640;
        info.m_height = 480;
        return info;
    }
    // There is no surface behind the reported 640 x 480, so nothing can be locked; the tests look
    // at recorded geometry, not pixels.
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    bool HasHardwareTransform() override { return m_hardware; }
    bool BeginScene() override { return true; }
    void EndScene() override {}
    void FlushQuads() override {}
    // The four corners are copied because the tests read them after the draw call has returned.
    // The three vectors grow together, so index q names the same quad in each of them; clear them
    // together when the materials are checked too.
    void AddQuad(const CQuadVertex* vertices, CMaterial* material, CMaterial* secondMaterial) override
    {
        std::array<CQuadVertex, 4> quad;
        std::copy(vertices, vertices + 4, quad.begin());
        m_quads.push_back(quad);
        m_quadMaterials.push_back(material);
        m_secondMaterials.push_back(secondMaterial);
    }
    void DrawScreenTriangles(const CScreenVertex* vertices, int32_t vertexCount, const uint16_t* indices,
                             int32_t triangleCount, CMaterial* material, CMaterial*, float) override
    {
        // Assigning instead of appending keeps only the last batch. Tests therefore check
        // m_batches as well, since a second batch would silently replace the first. The index
        // count is three per triangle, so three triangles give nine.
        m_screenVertices.assign(vertices, vertices + vertexCount);
        m_indices.assign(indices, indices + size_t(triangleCount) * 3);
        m_triangleMaterial = material;
        ++m_batches;
    }

    bool m_hardware;
    std::vector<std::array<CQuadVertex, 4>> m_quads;
    std::vector<CMaterial*> m_quadMaterials;
    std::vector<CMaterial*> m_secondMaterials;
    std::vector<CScreenVertex> m_screenVertices;
    std::vector<uint16_t> m_indices;
    CMaterial* m_triangleMaterial = nullptr;
    int m_batches = 0;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// Builds a layer vertex from loose values. Most tests don't care how u is used as a texture
// coordinate and store the vertex's number in it, which lets them recognise the vertex again in
// the recorded output. The default colour is opaque white, so any alpha below 0xFF comes from the
// fade.
CMeshLayerVertex Vertex(float x, float y, float z, float u, float v = 0.0f, uint32_t color = 0xFFFFFFFFu)
{
    CMeshLayerVertex vertex;
    vertex.m_position = C3DVector(x, y, z);
    vertex.m_u = u;
    vertex.m_v = v;
    vertex.m_color = color;
    return vertex;
}

// A strip of count vertices whose u numbers them, around a circle in the plane x = depth.
void AppendNumberedStrip(CMeshLayer& layer, uint32_t count, float depth = 10.0f, uint32_t face = 0)
{
    // Each step turns by a full circle divided by count: with four vertices the angles are 0, 90,
    // 180 and 270 degrees. All points are distinct and share the same x.
    std::vector<CMeshLayerVertex> vertices;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float angle = float(i) * 6.2831853f / float(count);
        vertices.push_back(Vertex(depth, std::cos(angle), std::sin(angle), float(i)));
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller carries
    // on with a layer that lacks the strip. Call this after Attach, because attaching empties the
    // layer.
    ASSERT_TRUE(layer.AppendStrip(face, vertices.data(), count));
}

// Builds a box reaching from -1 to 1 on each axis, with one grey material. It is given no bone
// table, so a layer attached to an instance of it is not barycentric. The caller owns the mesh and
// must keep it alive as long as instances use it.
std::unique_ptr<CShadedMesh> BoxMesh()
{
    auto mesh = BuildShadedMesh("Box", BuildBoxGeometry(CBox(C3DVector(), 1.0f)), 0);
    mesh->SetMaterials({test::SolidMaterial("Grey", 0xFF808080u, 0)});
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

class MeshLayerTest : public testing::Test
{
protected:
    // Builds a recorder and a context around it for one drawing path. SetUp calls it with true,
    // and a test may call it again with false before drawing; state set on the earlier context is
    // gone afterwards. The camera keeps its default placement with its eye at the origin, which
    // the distance checks rely on.
    void Use(bool hardware)
    {
        m_recorder = std::make_unique<Recorder>(hardware);
        m_context = std::make_unique<CSceneDrawContext>();
        m_context->Attach(m_recorder.get(), nullptr);
        CCamera camera;
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        m_context->SetCamera(camera, nullptr);
    }
    void SetUp() override { Use(true); }
    void TearDown() override
    {
        // The context goes first because it holds a raw pointer to the recorder. The pool is
        // shared by all tests in the process, so it is emptied here to keep layers from leaking
        // into the next test.
        m_context.reset();
        CMeshLayer::ClearPool();
    }
    // Pool counter back at 0 and no pool: as at start-up.
    static void FreshPool()
    {
        // Clearing frees the layers but leaves the counter where earlier tests brought it.
        // Allocating is what moves the counter, so the loop steps it round the ring until it wraps
        // to 0, and the second clear drops the layers made on the way.
        CMeshLayer::ClearPool();
        while (CMeshLayer::GetPoolCounter() != 0)
            CMeshLayer::AllocatePooled();
        CMeshLayer::ClearPool();
    }

    // Owned here, while the context only borrows it. Members are destroyed in reverse order, so
    // being declared before m_context lets it outlive the context.
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<CSceneDrawContext> m_context;
};

// Pins the state of a layer that was never attached. The values that stand for "none" differ: the
// pool slot and the size use -1, the pointers null and the counts 0.
TEST_F(MeshLayerTest, ANewLayerHasItsInitialValues)
{
    CMeshLayer layer;
    EXPECT_EQ(layer.m_flags, 0x80000200u);
    EXPECT_EQ(layer.m_meshTarget, nullptr);
    EXPECT_EQ(layer.m_target, nullptr);
    EXPECT_EQ(layer.m_terrainTarget, nullptr);
    EXPECT_FALSE(layer.m_barycentric);
    EXPECT_EQ(layer.m_passStamp, 0u);
    EXPECT_EQ(layer.m_poolSlot, -1);
    EXPECT_EQ(layer.m_material, nullptr);
    EXPECT_EQ(layer.m_size, -1.0f);
    EXPECT_FALSE(layer.m_ownedByTarget);
    EXPECT_EQ(layer.m_stripCount, 0u);
    EXPECT_EQ(layer.m_stripArray, nullptr);
    EXPECT_EQ(layer.m_vertexCount, 0u);
    EXPECT_EQ(layer.m_vertexArray, nullptr);
    EXPECT_TRUE(layer.PrepareDraw(*m_context));
    // The offsets fix the memory layout. Three floats of position put u at byte 12. In a strip the
    // first and end vertex lie two bytes apart, so they are 16-bit indices, which is why a layer
    // can't hold more than 65535 vertices.
    EXPECT_EQ(offsetof(CMeshLayerVertex, m_u), 12u);
    EXPECT_EQ(offsetof(CMeshLayerVertex, m_color), 24u);
    EXPECT_EQ(offsetof(CMeshLayerStrip, m_firstVertex), 4u);
    EXPECT_EQ(offsetof(CMeshLayerStrip, m_endVertex), 6u);
}

// Checks the ring of 100 slots and the fade by age. The expected factors follow 1 - (1 - d/100)^2,
// where d is how many allocations remain until the slot is reused. With the counter at 10, slot 60
// has d = 50 and 1 - 0.25 = 0.75, slot 9 has d = 99 and 0.9999, slot 11 has d = 1 and 0.0199, and
// slot 10 has d = 0.
TEST_F(MeshLayerTest, ThePoolHandsOutItsSlotsInARingAndFadesThemWithAge)
{
    FreshPool();
    CRenderableInstance target;
    target.SetOpacity(0.8f);
    struct Step
    {
        uint32_t allocations; // before the check
        uint32_t slot;        // layer checked
        uint32_t counter;
        float fade; // x the target's opacity
    };
    // The steps build on each other and can't be reordered: the counter runs 1, then 100 wrapped
    // to 0, then 10. The rows with no allocations look at other slots in that last state.
    const Step steps[] = {
        {1, 0, 1, 0.9999f},  // the newest layer
        {99, 0, 0, 0.0f},    // counter back at 0: slot 0 is next and has faded out
        {10, 60, 10, 0.75f}, // s = m + 50
        {0, 9, 10, 0.9999f},
        {0, 10, 10, 0.0f},
        {0, 11, 10, 0.0199f},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "slot " << step.slot << ", counter " << step.counter);
        for (uint32_t i = 0; i < step.allocations; ++i)
        {
            // The counter is read before allocating, because it names the slot about to be handed
            // out and has moved on once AllocatePooled returns.
            const uint32_t expected = CMeshLayer::GetPoolCounter();
            CMeshLayer* layer = CMeshLayer::AllocatePooled();
            ASSERT_EQ(layer, CMeshLayer::GetPoolLayer(expected));
            EXPECT_EQ(layer->m_poolSlot, int32_t(expected));
            // A layer without a target has a fade of 0 whatever its age, so every layer is
            // attached to make its age show.
            layer->Attach(&target, nullptr, 1.0f);
        }
        EXPECT_EQ(CMeshLayer::GetPoolCounter(), step.counter);
        CMeshLayer* layer = CMeshLayer::GetPoolLayer(step.slot);
        ASSERT_NE(layer, nullptr);
        EXPECT_NEAR(layer->GetFade(), 0.8f * step.fade, 1e-5f);
    }
    // The oldest pool layer is reused next, cleared.
    CMeshLayer* reused = CMeshLayer::AllocatePooled();
    // The counter stood at 10, so slot 10 comes next. Its fade is 0 now because the reuse removed
    // its target, although by age it has become the newest layer.
    EXPECT_EQ(reused->m_poolSlot, 10);
    EXPECT_EQ(reused->m_target, nullptr);
    EXPECT_EQ(reused->GetFade(), 0.0f);
    CMeshLayer::ClearPool();
    EXPECT_EQ(CMeshLayer::GetPoolLayer(0), nullptr);
    EXPECT_EQ(CMeshLayer::GetPoolCounter(), 11u) << "the counter outlives the pool";
    EXPECT_EQ(CMeshLayer::AllocatePooled()->m_poolSlot, 11) << "a new pool, the same counter";
}

// An instance keeps pointers to the layers attached to it, and the pool owns its layers. Freeing
// the pool must therefore take each layer off its instance's list, or the instance would later
// reach into freed memory.
TEST_F(MeshLayerTest, ClearingThePoolDetachesItsLayersFromTheirInstances)
{
    auto mesh = BoxMesh();
    auto instance = std::make_unique<CMeshInstance>();
    instance->Init(mesh.get(), nullptr, nullptr);
    CMeshLayer* pooled = CMeshLayer::AllocatePooled();
    pooled->Attach(instance.get(), nullptr, 1.0f);
    ASSERT_EQ(instance->GetMeshLayers().size(), 1u);
    CMeshLayer::ClearPool();
    EXPECT_TRUE(instance->GetMeshLayers().empty());
    // The instance outlives the pool and is destroyed without touching the freed layer.
    instance.reset();
}

TEST_F(MeshLayerTest, TheTerrainIsKnownThroughItsSeam)
{
    // These are static so that the lambda below can reach them without capturing anything. The
    // grid is an int whose address serves as a recognisable pointer value, and nothing may
    // dereference it.
    static CRenderableInstance* s_ground = nullptr;
    static int s_grid = 0; // stands for the patch grid; never read through
    CRenderableInstance ground, other;
    s_ground = &ground;
    auto& seam = GetMeshSeams().terrain.AsRenderablePatchGrid;
    // The seam is global and is bound by reference, so the old value is copied here and put back
    // on the last line. The checks in between use EXPECT, which doesn't leave the test early and
    // skip the restore.
    const auto saved = seam;
    CMeshLayer layer;
    seam = nullptr;
    layer.Attach(&ground, nullptr, 1.0f);
    EXPECT_EQ(layer.m_terrainTarget, nullptr) << "no terrain registered";
    seam = [](CRenderableInstance* renderable)
    { return renderable == s_ground ? reinterpret_cast<CRenderablePatchGrid*>(&s_grid) : nullptr; };
    layer.Attach(&ground, nullptr, 1.0f);
    EXPECT_EQ(layer.m_terrainTarget, reinterpret_cast<CRenderablePatchGrid*>(&s_grid));
    EXPECT_EQ(layer.m_target, &ground);
    EXPECT_EQ(layer.m_meshTarget, nullptr);
    EXPECT_EQ(layer.m_flags & BOUNDED_NOTIFY_VISIBLE, 0u);
    // The lookup returns null for this target, and Attach must store that null. Otherwise the
    // layer would keep the patch grid of its former target.
    layer.Attach(&other, nullptr, 1.0f);
    EXPECT_EQ(layer.m_terrainTarget, nullptr);
    // Attached to the ground once more so that Clear has a terrain target to remove; the previous
    // step left none.
    layer.Attach(&ground, nullptr, 1.0f);
    layer.Clear();
    EXPECT_EQ(layer.m_terrainTarget, nullptr);
    seam = saved;
}

// Pins the storage threshold on both sides: with 39 entries the vectors keep their capacity for
// reuse, with 40 they give it up. Each strip holds one vertex, so strips and vertices reach the
// threshold together.
TEST_F(MeshLayerTest, ClearKeepsSmallStorageAndReleasesLargeStorage)
{
    CRenderableInstance target;
    for (uint32_t entries : {39u, 40u})
    {
        SCOPED_TRACE(entries);
        CMeshLayer layer;
        layer.Attach(&target, nullptr, 2.5f);
        // Values set by hand after Attach, so the checks at the end can tell whether Clear touches
        // them. The slot number is only a marker, as this layer doesn't come from the pool.
        layer.m_barycentric = true;
        layer.m_poolSlot = 7;
        layer.SetBounds(CBox(C3DVector(1, 2, 3), 4.0f));
        const CMeshLayerVertex one = Vertex(0, 0, 0, 0);
        for (uint32_t i = 0; i < entries; ++i)
            ASSERT_TRUE(layer.AppendStrip(i, &one, 1));
        ASSERT_EQ(layer.m_stripCount, entries);
        ASSERT_EQ(layer.m_vertexCount, entries);
        layer.Clear();
        EXPECT_TRUE(layer.m_strips.empty());
        EXPECT_TRUE(layer.m_vertices.empty());
        const bool kept = entries < 40;
        // A vector that held this many entries has at least that capacity until its storage is
        // released, so capacity tells "emptied but kept" from "freed".
        EXPECT_EQ(layer.m_strips.capacity() >= entries, kept);
        EXPECT_EQ(layer.m_vertices.capacity() >= entries, kept);
        EXPECT_EQ(layer.m_stripCount, 0u);
        EXPECT_EQ(layer.m_stripArray, nullptr);
        EXPECT_EQ(layer.m_vertexCount, 0u);
        EXPECT_EQ(layer.m_vertexArray, nullptr);
        EXPECT_EQ(layer.m_target, nullptr);
        EXPECT_FALSE(layer.m_ownedByTarget);
        // What Clear leaves alone.
        EXPECT_TRUE(layer.m_barycentric);
        EXPECT_EQ(layer.m_poolSlot, 7);
        EXPECT_EQ(layer.m_size, 2.5f);
        // The box is given as a centre and a half size: 1 - 4 = -3.
        EXPECT_EQ(layer.m_box.m_min.x, -3.0f);
    }
}

// Attach edits the material in place, so everything that shares the material sees the change. It
// does so only when the blend mode isn't already 0x200; a material that has that mode keeps its
// alpha reference, sidedness and secondary blend.
TEST_F(MeshLayerTest, AttachSwitchesTheSharedMaterialToAlphaBlendingOnce)
{
    struct Case
    {
        uint32_t renderFlags;
        uint32_t materialFlags;
        uint32_t blend;        // after
        uint32_t alphaReference; // after
        bool twoSided;         // after
    };
    // In the first row 0x340 has blend mode 0x300, which becomes 0x200 and loses the reference
    // 0x40. In the second, 0x240 already has mode 0x200 and keeps its 0x40.
    const Case cases[] = {
        {0x300 | 0x40, 0, 0x200, 0, true}, // switched: reference 0, two-sided
        {0x200 | 0x40, 0, 0x200, 0x40, false}, // already alpha blending: left alone
    };
    CRenderableInstance target;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.renderFlags);
        std::unique_ptr<CMaterial> material(test::SolidMaterial("Decal", 0xFFFF0000u, c.renderFlags));
        // The two-sided bit is removed first, so finding it set afterwards can only be the work of
        // Attach. The secondary blend of 5 is a marker in the same way: it turns to 0 when the
        // material is switched and stays 5 when not.
        material->m_materialFlags = (material->m_materialFlags & ~MATERIAL_TWO_SIDED) | c.materialFlags;
        material->m_secondaryBlend = 5;
        CMeshLayer layer;
        layer.Attach(&target, material.get(), 3.0f);
        EXPECT_EQ(material->m_renderFlags & RENDER_BLEND_MODE, c.blend);
        EXPECT_EQ(material->m_renderFlags & RENDER_ALPHA_REFERENCE, c.alphaReference);
        EXPECT_EQ((material->m_materialFlags & MATERIAL_TWO_SIDED) != 0, c.twoSided);
        EXPECT_EQ(material->m_secondaryBlend, c.twoSided ? 0u : 5u);
        EXPECT_EQ(layer.m_material, material.get());
        EXPECT_EQ(layer.m_size, 3.0f);
    }
}

// A mesh instance lists each attached layer once. Attaching again moves the layer to the end
// instead of adding a second entry, and attaching elsewhere or clearing takes it off the list.
TEST_F(MeshLayerTest, AttachJoinsAMeshTargetsListOnceAndMarksTheLayer)
{
    auto mesh = BoxMesh();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CRenderableInstance plain;
    CMeshLayer first, second;
    first.Attach(&instance, nullptr, 1.0f);
    second.Attach(&instance, nullptr, 1.0f);
    first.Attach(&instance, nullptr, 1.0f); // removed, then appended again
    ASSERT_EQ(instance.GetMeshLayers().size(), 2u);
    EXPECT_EQ(instance.GetMeshLayers()[0], &second);
    EXPECT_EQ(instance.GetMeshLayers()[1], &first);
    EXPECT_EQ(first.m_meshTarget, &instance);
    EXPECT_EQ(first.m_target, &instance);
    EXPECT_EQ(first.m_terrainTarget, nullptr);
    EXPECT_FALSE(first.m_barycentric) << "a rigid box";
    // Compared with the initial 0x80000200, the bit 0x1000 has been added for the mesh target. It
    // is gone again below, once the layer moves to a target that isn't a mesh instance.
    EXPECT_EQ(first.m_flags, 0x80001200u);

    first.Attach(&plain, nullptr, 1.0f);
    EXPECT_EQ(first.m_meshTarget, nullptr);
    EXPECT_EQ(first.m_target, &plain);
    EXPECT_EQ(first.m_flags, 0x80000200u);
    ASSERT_EQ(instance.GetMeshLayers().size(), 1u);
    EXPECT_EQ(instance.GetMeshLayers()[0], &second);
    second.Clear();
    EXPECT_TRUE(instance.GetMeshLayers().empty());
    EXPECT_EQ(second.m_meshTarget, nullptr);
}

// Targets don't own the layers used here. When the instance dies it clears each layer on its list,
// so the layer object stays usable but has no target and no strips.
TEST_F(MeshLayerTest, ADestroyedTargetClearsItsLayersWhichStayAlive)
{
    auto mesh = BoxMesh();
    auto instance = std::make_unique<CMeshInstance>();
    instance->Init(mesh.get(), nullptr, nullptr);
    CMeshLayer layer;
    layer.Attach(instance.get(), nullptr, 1.0f);
    AppendNumberedStrip(layer, 4);
    EXPECT_GT(layer.GetFade(), 0.0f);
    instance.reset();
    EXPECT_EQ(layer.m_target, nullptr);
    EXPECT_EQ(layer.m_meshTarget, nullptr);
    EXPECT_EQ(layer.m_stripCount, 0u);
    EXPECT_EQ(layer.GetFade(), 0.0f) << "no target: nothing to fade, nothing drawn";
    // Both ways in are tried, the layer's own Draw and the context's DrawMeshLayer, since each
    // must cope with a layer that has no target.
    layer.Draw(*m_context);
    m_context->DrawMeshLayer(&layer);
    EXPECT_TRUE(m_recorder->m_quads.empty());
    // A layer never attached reads no target either.
    CMeshLayer detached;
    EXPECT_EQ(detached.GetFade(), 0.0f);
}

// Strips index into one shared vertex array, so removing a strip also removes its vertices and
// shifts the ranges behind it. Here strip 22 covers 4 to 10; with the four vertices before it gone
// it covers 0 to 6, and its u values still run from 4 to 9.
TEST_F(MeshLayerTest, RemovingAStripMovesTheLaterOnesDown)
{
    CMeshLayer layer;
    std::vector<CMeshLayerVertex> vertices;
    for (int i = 0; i < 10; ++i)
        vertices.push_back(Vertex(0, 0, 0, float(i)));
    ASSERT_TRUE(layer.AppendStrip(11, vertices.data(), 4));
    ASSERT_TRUE(layer.AppendStrip(22, vertices.data() + 4, 6));
    layer.RemoveStrip(2); // out of range: nothing
    EXPECT_EQ(layer.m_stripCount, 2u);
    layer.RemoveStrip(0);
    ASSERT_EQ(layer.m_stripCount, 1u);
    ASSERT_EQ(layer.m_vertexCount, 6u);
    // The array pointers mirror the vectors' data and must be refreshed after each change, or
    // drawing would read through an old address. Once the layer is empty they are null, not merely
    // stale.
    EXPECT_EQ(layer.m_stripArray, layer.m_strips.data());
    EXPECT_EQ(layer.m_vertexArray, layer.m_vertices.data());
    EXPECT_EQ(layer.m_strips[0].m_faceKey, 22u);
    EXPECT_EQ(layer.m_strips[0].m_firstVertex, 0);
    EXPECT_EQ(layer.m_strips[0].m_endVertex, 6);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(layer.m_vertexArray[i].m_u, float(i + 4));
    layer.RemoveStrip(0);
    EXPECT_EQ(layer.m_stripCount, 0u);
    EXPECT_EQ(layer.m_vertexCount, 0u);
    EXPECT_EQ(layer.m_vertexArray, nullptr);
}

TEST_F(MeshLayerTest, AStripThatWouldPassTheVertexLimitIsRefused)
{
    CMeshLayer layer;
    // Leaves room for exactly three vertices: 65535 - 3 = 65532. A strip of four would reach 65536
    // and is refused whole, while one of three fills the layer to the limit.
    std::vector<CMeshLayerVertex> block(MESH_LAYER_MAX_VERTICES - 3, Vertex(0, 0, 0, 0));
    ASSERT_TRUE(layer.AppendStrip(0, block.data(), uint32_t(block.size())));
    const CMeshLayerVertex four[4] = {Vertex(1, 0, 0, 1), Vertex(1, 0, 0, 2), Vertex(1, 0, 0, 3),
                                      Vertex(1, 0, 0, 4)};
    {
        test::LogCapture log;
        EXPECT_FALSE(layer.AppendStrip(1, four, 4));
        EXPECT_TRUE(log.Contains("CMeshLayer: strip of 4 vertices refused, the layer holds 65532 of 65535"))
            << log.Text();
    }
    EXPECT_EQ(layer.m_stripCount, 1u) << "the layer keeps what it has";
    EXPECT_EQ(layer.m_vertexCount, MESH_LAYER_MAX_VERTICES - 3);
    EXPECT_TRUE(layer.AppendStrip(2, four, 3));
    EXPECT_EQ(layer.m_vertexCount, MESH_LAYER_MAX_VERTICES);
    EXPECT_EQ(layer.m_strips.back().m_firstVertex, 65532);
    // The end index is one past the last vertex, so a full layer ends at 65535, the largest value
    // 16 bits can hold. One more vertex would wrap it to 0.
    EXPECT_EQ(layer.m_strips.back().m_endVertex, 65535);
    EXPECT_FALSE(layer.AppendStrip(3, four, 1));
    // The limit compares the total after appending, so adding nothing to a full layer still
    // passes.
    EXPECT_TRUE(layer.AppendStrip(3, four, 0)) << "an empty strip fits";
}

// A strip is drawn as a fan around its vertex 0, two triangles to a quad. A strip of n points has
// n - 2 triangles; when that is odd, the last quad repeats its final corner. Seven points make
// five triangles, hence two full quads and {0, 5, 6, 6}. Fewer than three points draw nothing.
TEST_F(MeshLayerTest, AFivePointStripIsDrawnAsTwoFanQuads)
{
    CRenderableInstance target;
    target.SetOpacity(0.5f);
    std::unique_ptr<CMaterial> material(test::SolidMaterial("Decal", 0xFFFF0000u, 0x200));
    CMeshLayer layer;
    layer.Attach(&target, material.get(), 1.0f);
    struct Case
    {
        uint32_t points;
        std::vector<std::array<int, 4>> quads; // corners by number
    };
    const Case cases[] = {
        {2, {}},
        {3, {{0, 1, 2, 2}}},
        {4, {{0, 1, 2, 3}}},
        {5, {{0, 1, 2, 3}, {0, 3, 4, 4}}},
        {6, {{0, 1, 2, 3}, {0, 3, 4, 5}}},
        {7, {{0, 1, 2, 3}, {0, 3, 4, 5}, {0, 5, 6, 6}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.points);
        // Attaching again empties the layer, so the strip of the previous case doesn't get drawn
        // along with this one.
        layer.Attach(&target, material.get(), 1.0f);
        std::vector<CMeshLayerVertex> vertices;
        for (uint32_t i = 0; i < c.points; ++i)
            vertices.push_back(Vertex(10, float(i), 0, float(i), 0.5f, 0x80102030u));
        ASSERT_TRUE(layer.AppendStrip(0, vertices.data(), c.points));
        m_recorder->m_quads.clear();
        m_recorder->m_quadMaterials.clear();
        m_recorder->m_secondMaterials.clear();
        m_context->DrawMeshLayer(&layer);
        ASSERT_EQ(m_recorder->m_quads.size(), c.quads.size());
        for (size_t q = 0; q < c.quads.size(); ++q)
        {
            EXPECT_EQ(m_recorder->m_quadMaterials[q], material.get());
            EXPECT_EQ(m_recorder->m_secondMaterials[q], nullptr);
            for (int k = 0; k < 4; ++k)
            {
                const CQuadVertex& v = m_recorder->m_quads[q][size_t(k)];
                EXPECT_EQ(v.m_u0, float(c.quads[q][size_t(k)])) << "quad " << q << " corner " << k;
                EXPECT_EQ(v.m_v0, 0.5f);
                EXPECT_EQ(v.m_u1, 0.0f);
                EXPECT_EQ(v.m_v1, 0.0f);
                // Alpha 0x80 x fade 0.5, through the colour encoder.
                EXPECT_EQ(v.m_color, GetOverbrightMode().m_encode(0x40102030u));
            }
        }
    }
}

TEST_F(MeshLayerTest, PointsMoveTowardTheEyeByTheirNearnessAndTheLayersOffset)
{
    CRenderableInstance target;
    CMeshLayer layer;
    layer.Attach(&target, nullptr, 1.0f);
    const float offset = layer.GetDepthOffset();
    EXPECT_GE(offset, 0.012f);
    EXPECT_LT(offset, 0.013f);
    CMeshLayer other;
    // With different offsets, two layers covering the same surface end up at different depths.
    EXPECT_NE(other.GetDepthOffset(), offset) << "layers differ";
    struct Case
    {
        float distance;
        float lift; // fraction of the way to the eye
    };
    const Case cases[] = {
        {1.0f, 0.942f * 0.075f + offset},
        {10.0f, offset},
        {4.2f, offset}, // past 4.15 units the offset alone
        {2.0f, (1.0f - 4.0f * 0.058f) * 0.075f + offset},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.distance);
        layer.Attach(&target, nullptr, 1.0f);
        const CMeshLayerVertex corners[3] = {Vertex(c.distance, 0, 0, 0), Vertex(c.distance, 0, 0, 1),
                                             Vertex(c.distance, 0, 0, 2)};
        ASSERT_TRUE(layer.AppendStrip(0, corners, 3));
        m_recorder->m_quads.clear();
        layer.Draw(*m_context);
        ASSERT_EQ(m_recorder->m_quads.size(), 1u);
        // The eye is at the origin and the point on the x axis, so the lift simply scales x by 1 -
        // lift and leaves y at 0.
        EXPECT_NEAR(m_recorder->m_quads[0][0].m_x, c.distance * (1.0f - c.lift), 1e-5f);
        EXPECT_NEAR(m_recorder->m_quads[0][0].m_y, 0.0f, 1e-6f);
    }
    // The world transform of the target places the points; the context's own is left as it was.
    layer.Attach(&target, nullptr, 1.0f);
    const CMeshLayerVertex far[3] = {Vertex(10, 0, 0, 0), Vertex(10, 0, 0, 1), Vertex(10, 0, 0, 2)};
    ASSERT_TRUE(layer.AppendStrip(0, far, 3));
    CXForm moved(C3DVector(0, 3, 0));
    // Set after the strip was appended: the points are stored in the target's space and placed
    // when drawn. The point (10, 0, 0) becomes (10, 3, 0), and the lift then scales both
    // coordinates.
    target.SetLocalTransform(moved);
    CXForm contextTransform(C3DVector(100, 0, 0));
    // A transform far away from the target's. If the layer drew with it, x would come out near 109
    // instead of just under 10, and the last check shows that it is in place again afterwards.
    m_context->SetWorldTransform(&contextTransform);
    m_recorder->m_quads.clear();
    layer.Draw(*m_context);
    ASSERT_EQ(m_recorder->m_quads.size(), 1u);
    EXPECT_NEAR(m_recorder->m_quads[0][0].m_x, 10.0f * (1.0f - offset), 1e-4f);
    EXPECT_NEAR(m_recorder->m_quads[0][0].m_y, 3.0f * (1.0f - offset), 1e-4f);
    EXPECT_EQ(m_context->GetWorldTransform().m_position.x, 100.0f);
}

// A layer in the octree is drawn only if OnVisible stamped it with the current frame number. A
// layer outside the octree has no search to find it and so always counts as visible.
TEST_F(MeshLayerTest, ALayerInTheHierarchyIsDrawnOnlyInFramesThatFoundIt)
{
    COctree octree;
    octree.CreateRoot(CBox(C3DVector(), 100.0f));
    CRenderableInstance target;
    CMeshLayer layer;
    layer.Attach(&target, nullptr, 1.0f);
    AppendNumberedStrip(layer, 4);
    layer.SetBounds(CBox(C3DVector(10, 0, 0), 1.0f));
    EXPECT_TRUE(layer.IsVisibleThisPass(*m_context)) << "outside the hierarchy: always";
    octree.InsertDynamic(&layer);
    ASSERT_TRUE(layer.IsInHierarchy());

    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        // The middle frame leaves out the callback. The stamp from frame 0 is then out of date, so
        // the layer must stay undrawn, and frame 2 shows that it can come back.
        const bool found = frame != 1;
        ASSERT_TRUE(m_context->BeginScene(nullptr, nullptr, true));
        m_recorder->m_quads.clear();
        EXPECT_FALSE(layer.IsVisibleThisPass(*m_context));
        if (found)
        {
            layer.OnVisible(*m_context); // without a mesh target: drawn at once
            EXPECT_EQ(layer.m_passStamp, m_context->GetFrameNumber());
            EXPECT_EQ(m_recorder->m_quads.size(), 1u);
        }
        // OnVisible has already drawn one quad. Emptying the record separates that draw from the
        // one DrawMeshLayer makes next.
        m_recorder->m_quads.clear();
        m_context->DrawMeshLayer(&layer);
        EXPECT_EQ(m_recorder->m_quads.size(), found ? 1u : 0u);
        m_context->EndScene();
    }

    // With a mesh target the instance draws it: the callback only stamps.
    auto mesh = BoxMesh();
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    layer.Attach(&instance, nullptr, 1.0f);
    EXPECT_FALSE(layer.IsInHierarchy()) << "Attach clears: the layer left the hierarchy";
    AppendNumberedStrip(layer, 4);
    octree.InsertDynamic(&layer);
    m_recorder->m_quads.clear();
    layer.OnVisible(*m_context);
    EXPECT_TRUE(m_recorder->m_quads.empty());
    EXPECT_TRUE(layer.IsVisibleThisPass(*m_context));
    layer.Clear();
    EXPECT_FALSE(layer.IsInHierarchy());
}

// Copies are full layers of their own: they hold the same target and material, join the instance's
// list and own their vertices. Only the place in the octree is not copied, because the tree knows
// objects by address and has never seen the copy.
TEST_F(MeshLayerTest, CopiesTakeEveryFieldButNoPlaceInTheHierarchy)
{
    COctree octree;
    octree.CreateRoot(CBox(C3DVector(), 100.0f));
    auto mesh = BoxMesh();
    auto instance = std::make_unique<CMeshInstance>();
    instance->Init(mesh.get(), nullptr, nullptr);
    std::unique_ptr<CMaterial> material(test::SolidMaterial("Decal", 0xFFFF0000u, 0x200));
    auto original = std::make_unique<CMeshLayer>();
    original->Attach(instance.get(), material.get(), 4.0f);
    AppendNumberedStrip(*original, 5, 10.0f, 3);
    // A marker value that no scene in this test produces, so finding 77 in a copy proves the field
    // was copied.
    original->m_passStamp = 77;
    original->SetBounds(CBox(C3DVector(5, 0, 0), 1.0f));
    octree.InsertDynamic(original.get());
    ASSERT_TRUE(original->IsInHierarchy());

    CMeshLayer copy(*original);
    CMeshLayer assigned;
    // The target of the assignment gets a place in the octree first, to show that assigning gives
    // up that place as well as not taking over the original's.
    octree.InsertDynamic(&assigned);
    assigned = *original;
    for (CMeshLayer* layer : {&copy, &assigned})
    {
        EXPECT_FALSE(layer->IsInHierarchy());
        // The membership list may not have been created at all, so both a null pointer and an
        // empty list are accepted.
        EXPECT_TRUE(!layer->m_memberships || layer->m_memberships->empty());
        EXPECT_EQ(layer->m_flags, original->m_flags & ~BOUNDED_IN_HIERARCHY);
        EXPECT_EQ(layer->m_box.m_min.x, 4.0f);
        EXPECT_EQ(layer->m_meshTarget, instance.get());
        EXPECT_EQ(layer->m_material, material.get());
        EXPECT_EQ(layer->m_size, 4.0f);
        EXPECT_EQ(layer->m_passStamp, 77u);
        ASSERT_EQ(layer->m_stripCount, 1u);
        ASSERT_EQ(layer->m_vertexCount, 5u);
        EXPECT_NE(layer->m_vertexArray, original->m_vertexArray) << "its own storage";
        // A plain memberwise copy would leave this pointer on the original's storage, which goes
        // away when the original is destroyed below.
        EXPECT_EQ(layer->m_vertexArray, layer->m_vertices.data());
        EXPECT_EQ(layer->m_strips[0].m_faceKey, 3u);
        EXPECT_EQ(layer->m_vertexArray[4].m_u, 4.0f);
    }
    // The original, the copy and the assigned layer. Each must be listed, because the instance
    // clears just the layers on its list when it dies; an unlisted copy would keep a dangling
    // target.
    EXPECT_EQ(instance->GetMeshLayers().size(), 3u);
    // The original leaves the hierarchy when it dies; the copies do not touch it.
    original.reset();
    EXPECT_EQ(instance->GetMeshLayers().size(), 2u);
    instance.reset();
    EXPECT_EQ(copy.m_meshTarget, nullptr);
    EXPECT_EQ(assigned.m_meshTarget, nullptr);
    std::vector<CBoundedObject*> all;
    octree.CollectAll(&all, 0, true);
    // Nothing may be left in the tree: neither the destroyed original nor the old entry of the
    // assigned layer.
    EXPECT_TRUE(all.empty());
}

// A layer on a skinned mesh stores edge weights instead of positions, and takes its strip's key as
// the face they refer to. Drawing works the point out from the face's current corners, so it moves
// with the bones. The test compares the drawn point with the same sum done by hand, before and
// after a bone turns.
TEST_F(MeshLayerTest, ABarycentricLayerFollowsABentBone)
{
    SkinnedStrip skinned = BuildSkinnedStrip(4); // x 0..4, y 0..1; the second bone at x = 2
    auto mesh = BuildShadedMesh("Strip", std::move(skinned.m_geometry), 0);
    // The bone table is what makes this mesh skinned; the box mesh of the other tests has none and
    // its layers stay rigid.
    mesh->SetBoneTable(std::make_unique<CMeshSkeleton>(std::move(skinned.m_skeleton)));
    FinishShadedMesh(*mesh, nullptr);
    CMeshInstance instance;
    CXForm placed(C3DVector(20, 0, 0));
    instance.Init(mesh.get(), &placed, nullptr);
    ASSERT_EQ(instance.GetSkeletonNodes().size(), 2u);

    CMeshLayer layer;
    layer.Attach(&instance, nullptr, 1.0f);
    ASSERT_TRUE(layer.m_barycentric);
    // A point a quarter along two edges of a face of the last quad (x 3..4), which the second bone
    // moves alone.
    const CGeometryBuffer* geometry = mesh->GetGeometryBuffer();
    // The face count serves as "not found yet". The loop stops at the first face whose three
    // corners all have x of at least 3, and the assertion after it fails if there was none.
    uint32_t face = geometry->GetFaceCount();
    for (uint32_t f = 0; f < geometry->GetFaceCount() && face == geometry->GetFaceCount(); ++f)
    {
        bool last = true;
        for (uint32_t c = 0; c < 3; ++c)
        {
            C3DVector p;
            geometry->GetVertexPosition(geometry->GetFaceVertex(f, c), p);
            last = last && p.x >= 3.0f;
        }
        if (last)
            face = f;
    }
    ASSERT_LT(face, geometry->GetFaceCount());
    // All three vertices carry the weights 0.25 and 0.25 and differ only in u. They land on one
    // point, so reading the first corner of the quad is enough.
    CMeshLayerVertex corners[3] = {Vertex(0.25f, 0.25f, 0, 0), Vertex(0.25f, 0.25f, 0, 1),
                                   Vertex(0.25f, 0.25f, 0, 2)};
    ASSERT_TRUE(layer.AppendStrip(face, corners, 3));
    const float offset = layer.GetDepthOffset();
    const C3DVector eye = m_context->GetCamera().GetXForm().m_position;
    auto drawn = [&]()
    {
        m_recorder->m_quads.clear();
        layer.Draw(*m_context);
        EXPECT_EQ(m_recorder->m_quads.size(), 1u);
        // EXPECT doesn't stop on failure, and ASSERT can't be used in a lambda that returns a
        // value. With at(), a missing quad throws and fails the test instead of reading past the
        // end.
        const CQuadVertex& v = m_recorder->m_quads.at(0)[0];
        // Undo the lift toward the eye (far away: the offset alone).
        const C3DVector lifted(v.m_x, v.m_y, v.m_z);
        // The lift gives p (1 - offset) + eye x offset; this solves it for p.
        return (lifted - eye * offset) * (1.0f / (1.0f - offset));
    };
    auto expected = [&]()
    {
        C3DVector p[3];
        for (uint32_t c = 0; c < 3; ++c)
            instance.GetVertexFetch()->GetCornerPosition(face, c, p[c]);
        // The corners come from the instance's vertex fetch, already bent but still in mesh space,
        // so the instance's placement is applied last. The weights run along the edges from corner
        // 0 to corner 1 and from corner 0 to corner 2.
        return placed.TransformPoint(p[0] + (p[1] - p[0]) * 0.25f + (p[2] - p[0]) * 0.25f);
    };
    const C3DVector straight = drawn();
    const C3DVector before = expected();
    EXPECT_NEAR(straight.x, before.x, 1e-3f);
    EXPECT_NEAR(straight.y, before.y, 1e-3f);
    EXPECT_GT(straight.x, 23.0f) << "on the last quad";

    // A half turn of the second bone about z at x = 2 takes x to 4 - x and y to -y.
    CXForm turn;
    turn.m_orientation.RotateZ(float(M_PI));
    instance.GetSkeletonNodes()[1]->SetAnimatedTransform(turn);
    instance.GetSkeletonNodes()[1]->InvalidateWorldTransform();
    const C3DVector bent = drawn();
    const C3DVector after = expected();
    EXPECT_NEAR(bent.x, after.x, 1e-3f);
    EXPECT_NEAR(bent.y, after.y, 1e-3f);
    // Taking away the placement of 20 gives mesh coordinates. A point at 3.25, for example, would
    // go to 0.75, so in the world from 23.25 to 20.75.
    EXPECT_NEAR(bent.x - 20.0f, 4.0f - (straight.x - 20.0f), 1e-3f);
    EXPECT_NEAR(bent.y, -straight.y, 1e-3f);
}

// Without hardware transform the layer projects its points itself and hands over one indexed
// batch. A strip becomes a fan, and unlike on the quad path the second texture coordinates repeat
// the first instead of being 0.
TEST_F(MeshLayerTest, TheSoftwarePathBuildsOffsetFansAndFlushesThemWithTheLayersMaterial)
{
    // Replaces the hardware recorder and context from SetUp; this has to come before anything is
    // drawn.
    Use(false);
    CRenderableInstance target;
    target.SetOpacity(0.5f);
    std::unique_ptr<CMaterial> material(test::SolidMaterial("Decal", 0xFFFF0000u, 0x200));
    CMeshLayer layer;
    layer.Attach(&target, material.get(), 1.0f);
    std::vector<CMeshLayerVertex> vertices;
    for (int i = 0; i < 5; ++i)
    {
        const float angle = float(i) * 6.2831853f / 5.0f;
        vertices.push_back(Vertex(10, std::cos(angle), std::sin(angle), float(i), float(i) * 0.1f, 0xFF336699u));
    }
    ASSERT_TRUE(layer.AppendStrip(0, vertices.data(), 5));
    const CMeshLayerVertex two[2] = {Vertex(10, 0, 0, 9), Vertex(10, 1, 0, 9)};
    ASSERT_TRUE(layer.AppendStrip(0, two, 2)); // too few: nothing

    m_context->DrawMeshLayer(&layer);
    ASSERT_EQ(m_recorder->m_batches, 1);
    EXPECT_EQ(m_recorder->m_triangleMaterial, material.get());
    ASSERT_EQ(m_recorder->m_indices.size(), 9u) << "a fan of three triangles";
    // Five and not seven: the strip of two points adds no screen vertices either, only the first
    // strip does.
    ASSERT_EQ(m_recorder->m_screenVertices.size(), 5u);
    // Every vertex as the hardware path would see it, its depth pulled toward the eye.
    C4DVector screen;
    // Vertex 0 lies at angle 0, which is (10, 1, 0). The target has no transform of its own, so
    // that is its world position as well.
    m_context->ProjectToScreen(C3DVector(10, 1, 0), screen);
    const CScreenVertex& first = m_recorder->m_screenVertices[0];
    EXPECT_NEAR(first.m_x, screen.x, 1e-3f);
    // The pull shrinks with depth: at a screen depth of 0.9 it is 0.0036 x 0.1 = 0.00036, and at
    // the far end, depth 1, it is 0.
    EXPECT_NEAR(first.m_z, screen.z - 0.0036f * (1.0f - screen.z), 1e-6f);
    EXPECT_EQ(first.m_u0, first.m_u1);
    EXPECT_EQ(first.m_v0, first.m_v1);
    // Half of 0xFF is 127.5, which is cut down to 0x7F and not rounded up to 0x80.
    EXPECT_EQ(first.m_diffuse, GetOverbrightMode().m_encode(0x7F336699u));
    for (uint32_t t = 0; t < 3; ++t)
    {
        EXPECT_EQ(m_recorder->m_indices[t * 3], 0);
        EXPECT_EQ(m_recorder->m_indices[t * 3 + 1], t + 1);
        EXPECT_EQ(m_recorder->m_indices[t * 3 + 2], t + 2);
    }

    // Faded out, or not found this pass: nothing.
    m_recorder->m_batches = 0;
    // The strips are still there, but with an opacity of 0 the fade is 0, and the layer must not
    // send even an empty batch.
    target.SetOpacity(0.0f);
    m_context->DrawMeshLayer(&layer);
    EXPECT_EQ(m_recorder->m_batches, 0);
}

} // namespace
