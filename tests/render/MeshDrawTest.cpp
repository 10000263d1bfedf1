// Mesh instances drawn through the draw context on the recording device: the LOD choice, the
// hardware path's queuing and sorting of translucent work, the deferred mesh records, the
// rasterizer's sorted-triangle runs and an instance's lights.
#include "support/RecordingFixture.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "core/DebugSwitches.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "platform/win32/Keyboard.h"
#include "render/QZDTexture.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace platform;

namespace
{

// Set in a material's m_renderFlags to have its section treated as translucent; the helpers put it
// on section 1 of the sphere.
constexpr uint32_t TRANSLUCENT = 0x400000;

// Gives the last recorded call that starts with the prefix, or an empty string when there is none.
// It is a free function, so code outside the fixtures, such as RenderStateFloat, can call it.
std::string RecordingTest_Last(const std::string& prefix)
{
    auto calls = GetRecordedCalls(prefix);
    return calls.empty() ? std::string() : calls.back();
}

// Packs a colour into an opaque ARGB word. The clamp comes before the cast, so a channel pushed
// above 1 by the colour scale stays at 255 and does not wrap. The cast truncates: (0.5, 0.25, 0)
// gives 127 and 63, which is 0xFF7F3F00.
uint32_t AmbientWordFor(float red, float green, float blue)
{
    auto channel = [](float v) { return uint32_t(uint8_t(std::clamp(v * 255.0f, 0.0f, 255.0f))); };
    return 0xFF000000u | channel(red) << 16 | channel(green) << 8 | channel(blue);
}

// The Direct3D rasterizer, noting which instances and sections reach the mesh slots.
class NotingRasterizer : public CD3DRasterizer
{
public:
    struct SectionCall
    {
        CRenderableInstance* instance;
        int32_t section;
    };
    // The call is noted before it is passed on, so m_sections holds what was asked for, even where
    // the base class then draws nothing. Tests that need the real draws count the device calls in
    // the log.
    void DrawMeshSection(CRenderableInstance* instance, int32_t section, CMaterial* material) override
    {
        m_sections.push_back({instance, section});
        CD3DRasterizer::DrawMeshSection(instance, section, material);
    }
    // The list is copied, so the tests can still read it after the flush that built it has ended.
    void DrawSortedTriangles(CRenderableInstance* instance, const std::vector<CSortedTriangle>& triangles) override
    {
        m_sorted.push_back({instance, triangles});
        CD3DRasterizer::DrawSortedTriangles(instance, triangles);
    }
    // Clears the notes only. The device log keeps growing, which is why the tests compare its
    // counts with a value taken before the draw.
    void Forget()
    {
        m_sections.clear();
        m_sorted.clear();
    }
    std::vector<SectionCall> m_sections;
    std::vector<std::pair<CRenderableInstance*, std::vector<CSortedTriangle>>> m_sorted;
};

class MeshDrawTest : public RecordingTest
{
protected:
    // The rasterizer has to be initialised before the context is attached to it, and the context
    // attached before it takes the camera. EngineDebug is a global, so it is put into a known
    // state for each test.
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        m_context.Attach(&m_rasterizer, nullptr);
        CCamera camera;
        camera.SetNear(0.1f);
        camera.SetFar(1000.0f);
        m_context.SetCamera(camera, nullptr);
        EngineDebug = false;
    }
    void TearDown() override
    {
        // A test may leave its scene open, and ending it draws the queued work. That has to happen
        // while the instances and meshes the queue refers to still exist.
        if (m_context.IsInScene())
            m_context.EndScene();
        // The key states are global like EngineDebug, so they are released here even when a test
        // stopped halfway at a failed check.
        SetAsyncKeyDown(VK_SHIFT, false);
        SetAsyncKeyDown('3', false);
        EngineDebug = false;
        // Instances go before the meshes they were initialised with, and the rasterizer lets go of
        // each mesh before that mesh is destroyed. The device objects follow, before the base
        // fixture ends.
        m_instances.clear();
        for (auto& mesh : m_meshes)
            m_rasterizer.ReleaseRenderableSource(mesh.get());
        m_meshes.clear();
        m_rasterizer.ReleaseDeviceObjects();
        RecordingTest::TearDown();
    }

    // A mesh whose buffers the pool makes at the next scene, drawn with the plain source shader.
    CShadedMesh* Uploaded(std::unique_ptr<CShadedMesh> mesh, uint32_t sourceFlags)
    {
        // A single entry with the limit FLT_MAX fits every projected size, so the shader does not
        // change with distance, and the list is not empty, which keeps the mesh on the hardware
        // path.
        mesh->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
        mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        mesh->m_flags = sourceFlags;
        // The pool is given the raw pointer before the mesh moves into m_meshes. That is sound
        // because moving a unique_ptr does not move the object it owns.
        m_rasterizer.GetBufferPool().AddBatch({mesh.get()});
        m_meshes.push_back(std::move(mesh));
        return m_meshes.back().get();
    }
    // The sample sphere: section 0 the top half, section 1 the bottom half.
    CShadedMesh* Sphere(uint32_t sourceFlags, bool bottomTranslucent)
    {
        auto mesh = BuildSampleSphereMesh();
        if (bottomTranslucent)
            mesh->GetMaterial(1)->m_renderFlags |= TRANSLUCENT;
        return Uploaded(std::move(mesh), sourceFlags);
    }
    // The camera stands at the origin and looks along +x, so a positive x puts the instance in
    // front of it. The returned pointer stays valid while m_instances grows, since the vector
    // moves only the unique_ptrs; it ends at TearDown.
    CMeshInstance* Place(CShadedMesh* mesh, const C3DVector& position)
    {
        auto instance = std::make_unique<CMeshInstance>();
        CXForm xform(position);
        instance->Init(mesh, &xform, nullptr);
        m_instances.push_back(std::move(instance));
        return m_instances.back().get();
    }
    void Begin()
    {
        // Meshes waiting in the pool get their buffers here, so a mesh has to be uploaded before
        // Begin is called. A failed ASSERT leaves this helper only; the calling test runs on.
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_rasterizer.Forget();
    }
    size_t SectionsDrawnOf(CMeshInstance* instance) const
    {
        size_t n = 0;
        // Each comparison adds 0 or 1, so the result counts section calls by instance address.
        // Both halves of the sample sphere give 2.
        for (auto& call : m_rasterizer.m_sections)
            n += call.instance == instance;
        return n;
    }

    // Members are destroyed in reverse order, so the instances go first, then the meshes, the
    // context and last the rasterizer they all depend on.
    NotingRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
};

TEST_F(MeshDrawTest, APlacedMeshIsUploadedAndDrawnFromTheSharedBuffers)
{
    // This mesh goes in without Uploaded, so neither a shader list nor a batch is set by hand: the
    // checks below see what Place and BeginScene do by themselves.
    m_meshes.push_back(BuildSampleSphereMesh());
    CShadedMesh* mesh = m_meshes.back().get();
    CMeshInstance* instance = Place(mesh, C3DVector(8, 0, 0));
    // Placing the first instance chose the shaders; the buffers are made at the next scene.
    ASSERT_NE(mesh->GetFirstLOD(), nullptr);
    EXPECT_FALSE(m_rasterizer.NeedsSoftwareDraw(mesh));
    // The hardware path keeps no record of vertex colours; SoftwareMeshTest finds one on its
    // instances.
    EXPECT_EQ(instance->GetVertexLighting(), nullptr);
    Begin();
    // A handle of zero or more belongs to a batch that has been made, so BeginScene has replaced
    // the waiting state.
    ASSERT_GE(mesh->GetGeometryBuffer()->m_batchHandle, 0);
    const size_t before = Count("DrawIndexedPrimitive ");
    m_context.DrawMeshInstance(instance);
    // The sphere has two sections, and each one becomes one indexed draw from the shared buffers.
    EXPECT_EQ(SectionsDrawnOf(instance), 2u);
    EXPECT_EQ(Count("DrawIndexedPrimitive ") - before, 2u);
    EXPECT_EQ(m_rasterizer.GetCurrentShader(), instance->m_currentShader);
}

TEST_F(MeshDrawTest, ShiftAndThreeDrawTheThirdLODOfInstancesThatHaveOne)
{
    CShadedMesh* mesh = Sphere(0, false);
    Begin();
    // Two roots: one with four LOD entries, one with two.
    CMeshInstance* rich = Place(mesh, C3DVector(10, 0, 0));
    CMeshInstance* poor = Place(mesh, C3DVector(10, 3, 0));
    std::vector<CMeshInstance*> richLODs{rich}, poorLODs{poor};
    for (int i = 0; i < 3; ++i)
        richLODs.push_back(Place(mesh, C3DVector(10, 0, 0)));
    poorLODs.push_back(Place(mesh, C3DVector(10, 3, 0)));
    // The list is emptied first, so that the root is entry 0 and the indices match richLODs,
    // whatever entries placing the instance left there.
    rich->m_lods.clear();
    // The last number of each entry is 0, so the normal choice stays with the root. The forced
    // third LOD is entry 2 and can therefore be told apart by the instance that gets drawn.
    for (size_t i = 0; i < richLODs.size(); ++i)
        rich->m_lods.push_back({richLODs[i], 1000.0f / float(i + 1), 0.0f});
    poor->m_lods.clear();
    for (size_t i = 0; i < poorLODs.size(); ++i)
        poor->m_lods.push_back({poorLODs[i], 1000.0f / float(i + 1), 0.0f});

    struct Case
    {
        bool debug, shift, three;
        CMeshInstance* richDrawn;
    };
    // The first row has everything needed for the forced choice; the others take away one
    // condition each and must fall back to the root.
    const Case cases[] = {
        {true, true, true, richLODs[2]},
        {false, true, true, rich}, // the debug switch is off: the normal choice (thresholds 0)
        {true, false, true, rich}, // no Shift
    };
    for (const Case& c : cases)
    {
        EngineDebug = c.debug;
        SetAsyncKeyDown(VK_SHIFT, c.shift);
        SetAsyncKeyDown('3', c.three);
        m_rasterizer.Forget();
        m_context.DrawMeshInstance(rich);
        m_context.DrawMeshInstance(poor);
        EXPECT_EQ(SectionsDrawnOf(c.richDrawn), 2u) << c.debug << c.shift << c.three;
        // The two-entry instance keeps its own choice.
        EXPECT_EQ(SectionsDrawnOf(poor) + SectionsDrawnOf(poorLODs[1]), 2u);
        // The sum above is 2 and this share is 0, so the root of the shorter list drew both
        // sections even while Shift and 3 were held.
        EXPECT_EQ(SectionsDrawnOf(poorLODs[1]), 0u);
    }
}

TEST_F(MeshDrawTest, AnInstanceBelowItsMinimumScreenSizeDrawsAndLogsNothing)
{
    CShadedMesh* mesh = Sphere(0, false);
    Begin();
    CMeshInstance* instance = Place(mesh, C3DVector(500, 0, 0));
    test::LogCapture log;
    // At 500 units the sphere's projected size is below the 100 pixels asked for, while the same
    // setting at 5 units lets it through.
    instance->SetCullPixelSize(100.0f, true);
    m_context.DrawMeshInstance(instance);
    EXPECT_TRUE(m_rasterizer.m_sections.empty());
    EXPECT_TRUE(m_context.GetDeferredRecords().empty());
    EXPECT_EQ(log.Text(), "");

    // Near enough it is drawn, still without a word.
    CMeshInstance* near = Place(mesh, C3DVector(5, 0, 0));
    near->SetCullPixelSize(100.0f, true);
    m_context.DrawMeshInstance(near);
    EXPECT_EQ(SectionsDrawnOf(near), 2u);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(MeshDrawTest, TheRefreshIntervalFollowsTheProjectedRadius)
{
    CShadedMesh* mesh = Sphere(0, false);
    Begin();
    CMeshInstance* probe = Place(mesh, C3DVector(10, 0, 0));
    // The distance at which the sphere's radius covers the given pixels.
    const float focal = m_context.GetFocalLength();
    // The projected radius is focal length x radius / distance. Solved for the distance, focal x
    // radius / pixels puts an instance where it covers the pixels a row asks for.
    const float radius = mesh->GetTotalRadius();
    struct Case
    {
        float nearInterval, farInterval;
        float pixels;
        float interval;
    };
    // The interval moves linearly from near at 200 pixels to far at 5; the first rows use the range
    // an instance gets when it is placed (0.05 to 1 second).
    const Case cases[] = {
        {0.05f, 1.0f, 200.0f, 0.05f}, {0.05f, 1.0f, 102.5f, 0.525f}, {0.05f, 1.0f, 5.0f, 1.0f},
        {2.0f, 11.0f, 400.0f, 2.0f},  {2.0f, 11.0f, 201.0f, 2.0f},   {2.0f, 11.0f, 102.5f, 6.5f},
        {2.0f, 11.0f, 4.5f, 11.0f},   {2.0f, 11.0f, 2.0f, 11.0f},
    };
    for (const Case& c : cases)
    {
        CMeshInstance* instance = Place(mesh, C3DVector(focal * radius / c.pixels, 0, 0));
        // The interval is kept in the vertex lighting record, so the instance needs one before the
        // receivers are set up, although its mesh takes the hardware path.
        instance->SetVertexLighting(true);
        instance->SetupLightReceivers(true, c.nearInterval, c.farInterval, true);
        ASSERT_NE(instance->m_lightReceiver, nullptr);
        // Choosing the LOD is also the step that works out the projected radius and the interval,
        // so it has to run before the two checks below.
        ASSERT_EQ(m_context.SelectMeshLOD(instance), instance);
        // The receiver's sample point stands a little off the mesh's centre: half a percent of the
        // radius moves the interval by at most that much of the span.
        EXPECT_NEAR(m_context.GetProjectedRadius(instance), c.pixels, c.pixels * 5e-3f);
        // At 200 pixels half a percent is 1 pixel, or 1/195 = 0.0051 of the interval's span, which
        // the tolerance of 0.006 just covers. Smaller sizes shift it by less.
        EXPECT_NEAR(instance->GetVertexLighting()->m_currentInterval, c.interval,
                    (c.farInterval - c.nearInterval) * 6e-3f)
            << c.nearInterval << "-" << c.farInterval << " at " << c.pixels;
    }
    (void)probe;
}

TEST_F(MeshDrawTest, TheShaderListIsWalkedByProjectedRadius)
{
    CShadedMesh* mesh = Sphere(0, false);
    CShaderInterface* full = m_rasterizer.FindShader(SHADER_SOURCE);
    CShaderInterface* middle = m_rasterizer.FindShader(SHADER_SOURCE_VC);
    CShaderInterface* small = m_rasterizer.FindShader(SHADER_SOURCE_LIGHTMAPS);
    Begin();
    // An entry takes over once the projected radius drops below its limit, so the limits have to
    // fall along the list. 30 pixels is under 40 but not under 15 and gives middle; 10 is under
    // both and gives small.
    mesh->m_shaderLODs = {{full, FLT_MAX}, {middle, 40.0f}, {small, 15.0f}};
    const float focal = m_context.GetFocalLength();
    const float radius = mesh->GetTotalRadius();
    struct Case
    {
        float pixels;
        CShaderInterface* shader;
    };
    const Case cases[] = {{300.0f, full}, {30.0f, middle}, {10.0f, small}};
    for (const Case& c : cases)
    {
        CMeshInstance* instance = Place(mesh, C3DVector(focal * radius / c.pixels, 0, 0));
        ASSERT_EQ(m_context.SelectMeshLOD(instance), instance);
        EXPECT_EQ(instance->m_currentShader, c.shader) << c.pixels;
    }
    // A part takes its root's shader whatever its size.
    CMeshInstance* root = Place(mesh, C3DVector(5, 0, 0));
    // The root's shader is written by hand, not chosen by size, so finding the same one in the
    // child shows that it was taken from the root.
    root->m_currentShader = small;
    auto partMesh = BuildSampleSphereMesh();
    // The part flag is set before the instance is made from this mesh. Without it the child would
    // walk its own shader list.
    partMesh->m_meshFlags |= MESH_FLAG_PART;
    CShadedMesh* part = Uploaded(std::move(partMesh), 0);
    part->m_shaderLODs = mesh->m_shaderLODs;
    auto* child = new CMeshInstance();
    child->Init(part, nullptr, root);
    root->m_childEntries.push_back({child, 0});
    m_context.SelectMeshLOD(child);
    EXPECT_EQ(child->m_currentShader, small);
    // Both lists go back to the single entry that Uploaded gives, before TearDown ends the scene.
    mesh->m_shaderLODs = {{full, FLT_MAX}};
    part->m_shaderLODs = {{full, FLT_MAX}};
}

TEST_F(MeshDrawTest, InvalidLODChoicesAreLoggedAndDrawNothing)
{
    CShadedMesh* mesh = Sphere(0, false);
    Begin();
    CMeshInstance* instance = Place(mesh, C3DVector(10, 0, 0));
    // This instance is not given a mesh by Init, which is the state the first message reports.
    CMeshInstance empty;
    // The last number of the second entry is tiny but not 0, and that is enough for the walk to
    // move on from the root to the broken entry. With 0, as in the Shift and 3 test, it would stay
    // with the root.
    instance->m_lods = {{instance, 1000.0f, 0.0f}, {&empty, 10.0f, 1e-30f}};
    test::LogCapture log;
    EXPECT_EQ(m_context.SelectMeshLOD(instance), nullptr);
    EXPECT_TRUE(log.Contains("Invalid LOD Source Mesh in DrawMesh.  \n"));
    instance->m_lods = {{instance, 1000.0f, 0.0f}, {nullptr, 10.0f, 1e-30f}};
    log.Clear();
    EXPECT_EQ(m_context.SelectMeshLOD(instance), nullptr);
    EXPECT_TRUE(log.Contains("Invalid LOD Mesh Instance in DrawMesh.  \n"));
    // The instance outlives the test body, so it gets back a list with itself as the only entry
    // before TearDown runs.
    instance->m_lods = {{instance, 1000.0f, 0.0f}};
}

TEST_F(MeshDrawTest, TranslucentInstancesAreQueuedAndFinishedAtTheFlush)
{
    struct Case
    {
        const char* name;
        uint32_t sourceFlags;
        float opacity;
        size_t sectionsAtOnce;
        size_t sectionsAtFlush;
        size_t sortedAtFlush; // DrawSortedTriangles calls
    };
    const Case cases[] = {
        // Flags 21 queue only; the flush draws with flags 3: the opaque half and the sorted half.
        {"translucent", 0x10, 1.0f, 0, 1, 1},
        // Flags 5 draw the opaque half at once; the flush draws with flags 2: the sorted half only.
        {"translucent, opaque at once", 0x10 | 0x2000, 1.0f, 1, 0, 1},
        // Fading: queued whole, every section drawn directly at the flush, nothing sorted.
        {"fading", 0, 0.5f, 0, 2, 0},
        // Fading but marked never to sort for fading: drawn at once, nothing queued.
        {"fading, no sort", 0x20, 0.5f, 2, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only the rows at full opacity get a translucent bottom half. In the fading rows both
        // materials are opaque, so whatever is queued there comes from the instance's opacity
        // alone.
        CShadedMesh* mesh = Sphere(c.sourceFlags, c.opacity == 1.0f);
        Begin();
        CMeshInstance* instance = Place(mesh, C3DVector(8, 0, 0));
        instance->SetOpacity(c.opacity);
        m_context.DrawMeshInstance(instance);
        EXPECT_EQ(m_rasterizer.m_sections.size(), c.sectionsAtOnce);
        EXPECT_TRUE(m_rasterizer.m_sorted.empty());
        // An instance is queued when the row expects work at the flush: the first row has 1 + 1
        // and needs one record, the last has 0 + 0 and must leave the queue empty.
        const bool queued = c.sectionsAtFlush + c.sortedAtFlush > 0;
        ASSERT_EQ(m_context.GetDeferredRecords().size(), queued ? 1u : 0u);
        if (queued)
        {
            EXPECT_EQ(m_context.GetDeferredRecords()[0].m_type, DEFERRED_MESH_INSTANCE);
        }
        // Drops the calls made at once, so that what is counted after EndScene comes from the
        // flush alone.
        m_rasterizer.Forget();
        m_context.EndScene();
        EXPECT_EQ(m_rasterizer.m_sections.size(), c.sectionsAtFlush);
        ASSERT_EQ(m_rasterizer.m_sorted.size(), c.sortedAtFlush);
        if (c.sortedAtFlush)
        {
            // Every triangle of the translucent half, farthest first.
            const auto& list = m_rasterizer.m_sorted[0].second;
            EXPECT_EQ(list.size(), mesh->GetGeometryBuffer()->GetSectionFaceCount(1));
            // Equal keys are allowed, since two triangles may lie at the same distance; only a key
            // larger than the one before it breaks the order.
            for (size_t i = 1; i < list.size(); ++i)
                EXPECT_GE(list[i - 1].m_key, list[i].m_key);
            for (const CSortedTriangle& entry : list)
                EXPECT_EQ(entry.m_section, 1);
        }
    }
}

TEST_F(MeshDrawTest, RunsOfQueuedTrianglesOfOneInstanceAndMaskAreDrawnTogether)
{
    // Five translucent triangles far away, one near: queued one by one (source flag 0x4000).
    auto strip = [](int count)
    {
        std::vector<MeshTriangle> triangles;
        for (int i = 0; i < count; ++i)
        {
            MeshTriangle t;
            float y = float(i);
            t.m_positions[0] = C3DVector(0, y, 0);
            t.m_positions[2] = C3DVector(0, y + 1, 0);
            t.m_positions[1] = C3DVector(0, y, 1);
            // The strip stands in the plane x = 0 and its normals point along -x, back toward the
            // camera, so it is seen from the front wherever Place puts it on +x.
            for (auto& n : t.m_normals)
                n = C3DVector(-1, 0, 0);
            triangles.push_back(t);
        }
        auto mesh = BuildShadedMesh("Strip", BuildGeometryFromTriangles(triangles, 1), 0);
        CMaterial* material = BuildCheckerMaterial("Glass", 8, CColor(255, 0, 0), CColor(0, 0, 255));
        material->m_renderFlags |= TRANSLUCENT;
        mesh->SetMaterials({material});
        FinishShadedMesh(*mesh, nullptr);
        return mesh;
    };
    // Flag 0x4000 splits the instance into one record per triangle, where the sphere with 0x10
    // alone was queued as a single record.
    CShadedMesh* five = Uploaded(strip(5), 0x10 | 0x4000);
    CShadedMesh* one = Uploaded(strip(1), 0x10 | 0x4000);
    Begin();
    CMeshInstance* far = Place(five, C3DVector(50, -2, 0));
    CMeshInstance* near = Place(one, C3DVector(10, 0, 0));
    m_context.DrawMeshInstance(far);
    m_context.DrawMeshInstance(near);
    // Five triangles and one make six records, each to be sorted by its own distance.
    ASSERT_EQ(m_context.GetDeferredRecords().size(), 6u);
    for (const CDeferredRecord& record : m_context.GetDeferredRecords())
        EXPECT_EQ(record.m_type, DEFERRED_MESH_TRIANGLE);
    EXPECT_TRUE(m_rasterizer.m_sorted.empty());
    m_context.EndScene();
    // The five at about 50 units sort before the one at about 10, so the six records form two
    // unbroken runs, and each run becomes one call. A change of instance ends a run.
    ASSERT_EQ(m_rasterizer.m_sorted.size(), 2u);
    EXPECT_EQ(m_rasterizer.m_sorted[0].first, far);
    EXPECT_EQ(m_rasterizer.m_sorted[0].second.size(), 5u);
    EXPECT_EQ(m_rasterizer.m_sorted[1].first, near);
    EXPECT_EQ(m_rasterizer.m_sorted[1].second.size(), 1u);
}

TEST_F(MeshDrawTest, SortedTrianglesDrawOneRunPerChangeOfSection)
{
    CShadedMesh* mesh = Sphere(0x10, true);
    Begin();
    CMeshInstance* instance = Place(mesh, C3DVector(8, 0, 0));
    size_t before = Count("DrawIndexedPrimitive");
    // Each entry is section, triangle and key. The sections read 0 0 1 0 1 1, which makes four
    // runs. The triangles of one section must not be merged across another section, or the order
    // from far to near would be lost.
    std::vector<CSortedTriangle> list{{0, 0, 5}, {0, 1, 4}, {1, 0, 3}, {0, 2, 2}, {1, 1, 1}, {1, 2, 0}};
    m_rasterizer.DrawSortedTriangles(instance, list);
    EXPECT_EQ(Count("DrawIndexedPrimitive") - before, 4u);
    // The last run is (1, 1), (1, 2): the geometry's corners moved by the source's vertex base.
    const CGeometryBuffer& geometry = *mesh->GetGeometryBuffer();
    std::vector<uint16_t> expected;
    for (uint32_t t : {1u, 2u})
    {
        uint16_t corners[3];
        // The corners come back as the geometry numbers them. In the shared buffer its vertices
        // start at m_firstVertex, so that offset is added to each index.
        geometry.GetFaceVertices(geometry.GetSectionFirstFace(1) + t, corners);
        for (uint16_t corner : corners)
            expected.push_back(uint16_t(corner + geometry.m_firstVertex));
    }
    EXPECT_EQ(GetLastDrawnIndices(), expected);
    unsigned type = 0, minimum = 0, vertices = 0, start = 0, primitives = 0;
    int base = -1;
    // All six numbers have to be read, or the comparisons below would run on the zeros set above.
    ASSERT_EQ(std::sscanf(Last("DrawIndexedPrimitive").c_str(), "DrawIndexedPrimitive %u %d %u %u %u %u",
                          &type, &base, &minimum, &vertices, &start, &primitives),
              6);
    const auto [lowest, highest] = std::minmax_element(expected.begin(), expected.end());
    // The base is 0 because the indices already contain the offset of the mesh's vertices; a base
    // as well would add it twice.
    EXPECT_EQ(base, 0);
    EXPECT_EQ(minimum, *lowest);
    // This is the width of the index range, not the number of different corners: indices from 10
    // to 14 give 5 even if 12 is not used.
    EXPECT_EQ(vertices, unsigned(*highest - *lowest + 1));
    EXPECT_EQ(primitives, 2u);
    // An empty list draws nothing; outside a scene nothing is drawn either.
    before = Count("DrawIndexedPrimitive");
    m_rasterizer.DrawSortedTriangles(instance, {});
    m_context.EndScene();
    // The scene has ended, so the list that made four draws above must now make none.
    m_rasterizer.DrawSortedTriangles(instance, list);
    m_rasterizer.DrawMeshSection(instance, 0, nullptr);
    EXPECT_EQ(Count("DrawIndexedPrimitive"), before);
}

TEST_F(MeshDrawTest, PartOfASectionIsDrawnFromTheSharedBuffers)
{
    CShadedMesh* mesh = Sphere(0, false);
    Begin();
    CMeshInstance* instance = Place(mesh, C3DVector(8, 0, 0));
    const CGeometryBuffer& geometry = *mesh->GetGeometryBuffer();
    // Builds the log line a draw should leave: type 4 is a triangle list, then base, lowest
    // vertex, vertex count, start index and triangle count. The start is counted in indices, so
    // skipping 2 triangles adds 6. The vertex range is the whole section's, even when part of it
    // is drawn.
    auto expect = [&](uint32_t section, uint32_t first, uint32_t count)
    {
        char line[128];
        std::snprintf(line, sizeof(line), "DrawIndexedPrimitive 4 0 %u %u %u %u",
                      geometry.GetSectionFirstVertex(section) + geometry.m_firstVertex,
                      geometry.GetSectionVertexCount(section),
                      (geometry.GetSectionFirstFace(section) + geometry.m_firstFace + first) * 3, count);
        return std::string(line);
    };
    m_rasterizer.DrawMeshSectionTriangles(instance, 1, 2, 3);
    EXPECT_EQ(Last("DrawIndexedPrimitive"), expect(1, 2, 3));
    m_rasterizer.DrawMeshSection(instance, 0, mesh->GetMaterial(0));
    EXPECT_EQ(Last("DrawIndexedPrimitive"), expect(0, 0, geometry.GetSectionFaceCount(0)));
    // A count past the section's end stops at its last triangle; none, or a bad section, draws nothing.
    const uint32_t faces = geometry.GetSectionFaceCount(1);
    // Starting at the last triangle and asking for 10 leaves room for one, so the count is cut to
    // 1.
    m_rasterizer.DrawMeshSectionTriangles(instance, 1, int32_t(faces) - 1, 10);
    EXPECT_EQ(Last("DrawIndexedPrimitive"), expect(1, faces - 1, 1));
    const size_t before = Count("DrawIndexedPrimitive");
    m_rasterizer.DrawMeshSectionTriangles(instance, 1, 0, 0);
    // The sphere has sections 0 and 1, so 7 lies above the range and the -1 below it under the
    // range.
    m_rasterizer.DrawMeshSectionTriangles(instance, 7, 0, 1);
    m_rasterizer.DrawMeshSection(instance, -1, nullptr);
    EXPECT_EQ(Count("DrawIndexedPrimitive"), before);
}

TEST_F(MeshDrawTest, BindingAnInstanceTakesItsMirrorAndLoadsItsConstantsOnce)
{
    CShadedMesh* mesh = Sphere(0, false);
    Begin();
    CMeshInstance* instance = Place(mesh, C3DVector(8, 0, 0));
    // BindInstance works with the shader the instance holds. No draw has chosen one yet, so it is
    // set by hand.
    instance->m_currentShader = mesh->GetFirstLOD();
    // SetMaterial is sent when the constants are loaded, so its count shows whether a bind loaded
    // them or found them already in place.
    size_t materials = Count("SetMaterial ");
    m_rasterizer.BindInstance(instance);
    EXPECT_EQ(m_rasterizer.GetBoundInstance(), instance);
    EXPECT_EQ(Count("SetMaterial "), materials + 1);
    m_rasterizer.BindInstance(instance);
    EXPECT_EQ(Count("SetMaterial "), materials + 1);
    // A new random seed is a new key: the constants are loaded again.
    instance->NextRandom();
    m_rasterizer.BindInstance(instance);
    EXPECT_EQ(Count("SetMaterial "), materials + 2);

    // A mirrored instance flips the culling of its non-two-sided materials.
    CMaterial* plain = mesh->GetMaterial(1);
    // A two-sided material switches culling off and would hide the change of winding.
    plain->m_materialFlags &= ~MATERIAL_TWO_SIDED;
    // Render state 22 is the cull mode; its value 2 culls clockwise faces and 3 counter-clockwise
    // ones.
    auto cullMode = [] { return Last("SetRenderState 22 "); };
    m_rasterizer.SetStageMaterial(0, plain);
    EXPECT_EQ(cullMode(), "SetRenderState 22 3"); // counter-clockwise
    // This instance is kept out of m_instances so that it can be destroyed inside the test.
    auto mirrored = std::make_unique<CMeshInstance>();
    CXForm flip(COrientation(C3DVector(1, 0, 0), C3DVector(0, -1, 0), C3DVector(0, 0, 1)),
                C3DVector(8, 0, 0));
    mirrored->Init(mesh, &flip, nullptr);
    mirrored->m_currentShader = mesh->GetFirstLOD();
    m_rasterizer.BindInstance(mirrored.get());
    m_rasterizer.SetStageMaterial(0, plain);
    EXPECT_EQ(cullMode(), "SetRenderState 22 2"); // clockwise
    // The rasterizer remembers the bound instance, so another one is bound before the mirrored one
    // is destroyed.
    m_rasterizer.BindInstance(instance);
    mirrored.reset();

    // The cut-out flag of the bound instance turns depth writes on for any material.
    CMaterial* material = mesh->GetMaterial(0);
    // With this bit clear and the instance's flag at 0 the material ends without depth writes, as
    // the last check shows. The depth writes seen in between therefore come from the instance.
    material->m_renderFlags &= ~0x800000u;
    instance->m_excludeFlaggedMaterials = 1;
    // The new seed makes the next bind load the constants again; with the old key the bind could
    // be passed over as already done.
    instance->NextRandom();
    m_rasterizer.BindInstance(instance);
    m_rasterizer.SetStageMaterial(0, material);
    EXPECT_TRUE(m_rasterizer.IsDepthWriteActual());
    instance->m_excludeFlaggedMaterials = 0;
    instance->NextRandom();
    m_rasterizer.BindInstance(instance);
    m_rasterizer.SetStageMaterial(0, material);
    EXPECT_FALSE(m_rasterizer.IsDepthWriteActual());
}

TEST_F(MeshDrawTest, HiddenOrTransparentInstancesStillDrawTheirChildren)
{
    CShadedMesh* parentMesh = Sphere(0, false);
    auto childSource = BuildSampleSphereMesh();
    // This flag marks the child as drawn together with its parent. The lonely child's mesh goes
    // without it, which is the one difference between the two.
    childSource->m_meshFlags |= MESH_FLAG_DRAW_CONTEXT;
    CShadedMesh* childMesh = Uploaded(std::move(childSource), 0);
    auto lonelySource = BuildSampleSphereMesh();
    CShadedMesh* lonelyMesh = Uploaded(std::move(lonelySource), 0);
    Begin();
    CMeshInstance* parent = Place(parentMesh, C3DVector(8, 0, 0));
    auto* child = new CMeshInstance();
    CXForm at(C3DVector(0, 1, 0));
    child->Init(childMesh, &at, parent);
    parent->m_childEntries.push_back({child, 0});
    auto* lonely = new CMeshInstance();
    lonely->Init(lonelyMesh, &at, parent);
    parent->m_childEntries.push_back({lonely, 0});

    // Pass 0 is the visible parent, pass 1 hides it and pass 2 gives it opacity 0. The child has
    // its own opacity, so it is expected in all three.
    for (int pass = 0; pass < 3; ++pass)
    {
        parent->m_hidden = pass == 1 ? 1 : 0;
        parent->SetOpacity(pass == 2 ? 0.0f : 1.0f);
        m_rasterizer.Forget();
        m_context.DrawMeshInstance(parent);
        EXPECT_EQ(SectionsDrawnOf(parent), pass == 0 ? 2u : 0u) << pass;
        EXPECT_EQ(SectionsDrawnOf(child), 2u) << pass;
        // A child without the drawn-with-parent flag is drawn by its own caller.
        EXPECT_EQ(SectionsDrawnOf(lonely), 0u) << pass;
    }
    // In a reflection pass an instance that owns a reflection slot is skipped, children and all; one
    // not looked up yet (-1) or found in no region (-2) is drawn like any other.
    parent->m_hidden = 0;
    parent->SetOpacity(1.0f);
    // Zero and above are real slots, so 0 must already count as owning one. A test for non-zero
    // would get both 0 and the negative values wrong.
    const struct
    {
        int32_t reflectionMap;
        bool drawn;
    } cases[] = {{-1, true}, {-2, true}, {0, false}, {3, false}};
    m_context.SetReflectionPass(true);
    for (const auto& c : cases)
    {
        parent->m_reflectionMap = c.reflectionMap;
        m_rasterizer.Forget();
        m_context.DrawMeshInstance(parent);
        EXPECT_EQ(SectionsDrawnOf(parent), c.drawn ? 2u : 0u) << c.reflectionMap;
        EXPECT_EQ(SectionsDrawnOf(child), c.drawn ? 2u : 0u) << c.reflectionMap;
    }
    m_context.SetReflectionPass(false);
}

TEST_F(MeshDrawTest, TexturesAreToldTheirSizeOncePerCacheFrame)
{
    CShadedMesh* mesh = Sphere(0, false);
    Begin();
    CMeshInstance* instance = Place(mesh, C3DVector(8, 0, 0));
    const int32_t frame = m_rasterizer.GetTextureCacheFrame();
    // A stamp equal to the current cache frame means the sizes were already requested. The root is
    // stamped too, so the outcome is the same whichever of the two is consulted.
    instance->m_textureRequestStamp = frame;
    instance->GetRootInstance()->m_textureRequestStamp = frame;
    m_context.RequestMeshTextureSizes(instance);
    CTextureBitmap* bitmap = mesh->GetMaterial(0)->GetPrimaryBitmap();
    EXPECT_TRUE(!bitmap->GetHardwareTexture() || bitmap->GetHardwareTexture()->GetRequestedSize() == 0.0f);
    // One frame back makes the stamp stale, and the same call now has to pass a size on.
    instance->m_textureRequestStamp = frame - 1;
    instance->GetRootInstance()->m_textureRequestStamp = frame - 1;
    m_context.RequestMeshTextureSizes(instance);
    ASSERT_NE(bitmap->GetHardwareTexture(), nullptr);
    EXPECT_GT(bitmap->GetHardwareTexture()->GetRequestedSize(), 0.0f);
}

// A device texture that keeps the sizes asked of it.
class NotedTexture : public QZDTexture
{
public:
    // The request is only noted and not passed to the base class, so the test reads exactly the
    // sizes asked for, in their order.
    void SetPriority(float size) override { m_requests.push_back(size); }
    std::vector<float> m_requests;
};

TEST_F(MeshDrawTest, TextureDetailFollowsTheNearestVertexOfTheBatch)
{
    CShadedMesh* mesh = Sphere(0, false);
    Begin();
    CTextureBitmap* bitmap = mesh->GetMaterial(0)->GetPrimaryBitmap();
    NotedTexture texture;
    bitmap->SetHardwareTexture(&texture);
    // rhw is 1 / depth, so the largest value is the nearest vertex: 0.05 is 20 units away, 0.01 is
    // 100. The first update takes 0.05 over its minimum of 0.001; the second takes its minimum of
    // 0.5, since that is larger than all three.
    for (float rhw : {0.01f, 0.05f, 0.02f})
        m_context.GetScreenVertex(m_context.AllocScreenVertex()).m_rhw = rhw;
    m_context.UpdateTextureDetail(mesh->GetMaterial(0), 2.0f, 0.001f);
    // The minimum rhw counts when every vertex is farther.
    m_context.UpdateTextureDetail(mesh->GetMaterial(0), 2.0f, 0.5f);
    const float ts = m_context.GetTexelScale();
    ASSERT_EQ(texture.m_requests.size(), 2u);
    EXPECT_FLOAT_EQ(texture.m_requests[0], 0.05f * ts * 2.0f);
    EXPECT_FLOAT_EQ(texture.m_requests[1], 0.5f * ts * 2.0f);
    // Ends the batch made by hand, so its vertices play no part in the requests that follow.
    m_context.FlushTriangles(nullptr, nullptr);

    // A mesh's textures are told their size once per texture-cache frame.
    CMeshInstance* instance = Place(mesh, C3DVector(8, 0, 0));
    m_context.RequestMeshTextureSizes(instance);
    const size_t once = texture.m_requests.size();
    // Two requests were already noted by the updates above, so the mesh must have added at least
    // one.
    EXPECT_GT(once, 2u);
    m_context.RequestMeshTextureSizes(instance);
    EXPECT_EQ(texture.m_requests.size(), once);
    // The texture is a local of this test while the bitmap belongs to a mesh that lives until
    // TearDown, so the bitmap has to let go of it here.
    bitmap->SetHardwareTexture(nullptr);
}

// The software path on the recording device: the sphere has no shader list.
class SoftwareMeshTest : public MeshDrawTest
{
protected:
    CMeshInstance* SoftwareSphere(bool bottomTranslucent)
    {
        auto mesh = BuildSampleSphereMesh();
        if (bottomTranslucent)
            mesh->GetMaterial(1)->m_renderFlags |= TRANSLUCENT;
        // Two-sided materials are not culled, so the flag is cleared on both halves to let the
        // tests count front faces.
        for (uint32_t i = 0; i < 2; ++i)
            mesh->GetMaterial(i)->m_materialFlags &= ~MATERIAL_TWO_SIDED;
        // Back faces are culled only for a mesh that keeps its face normals.
        mesh->GetGeometry()->ComputeFaceNormals();
        // As a source for which the shader choice found nothing: waiting, without a shader.
        mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        m_meshes.push_back(std::move(mesh));
        Begin();
        CMeshInstance* instance = Place(m_meshes.back().get(), C3DVector(8, 0, 0));
        // This is an EXPECT because an ASSERT returns without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(m_rasterizer.NeedsSoftwareDraw(m_meshes.back().get()));
        return instance;
    }
    // The counter keeps running across draws, so tests take it before and after a draw and use the
    // difference.
    uint32_t Polygons() { return m_rasterizer.GetFrameStats()[0]; }
};

TEST_F(SoftwareMeshTest, RunsOfOneMaterialAreDrawnOrQueuedAsScreenTriangles)
{
    CMeshInstance* instance = SoftwareSphere(true);
    const uint32_t before = Polygons();
    const size_t draws = Count("DrawIndexedPrimitiveUP");
    m_context.DrawMeshInstance(instance);
    // The top half drawn at once (culled to the faces that look at the camera), the bottom queued.
    EXPECT_EQ(Count("DrawIndexedPrimitiveUP"), draws + 1);
    const uint32_t top = Polygons() - before;
    const uint32_t topFaces = instance->GetMesh()->GetGeometryBuffer()->GetSectionFaceCount(0);
    EXPECT_GT(top, 0u);
    EXPECT_LT(top, topFaces);
    const auto& records = m_context.GetDeferredRecords();
    ASSERT_FALSE(records.empty());
    auto& vertices = m_context.GetDeferredScreenVertices();
    for (const CDeferredRecord& record : records)
    {
        ASSERT_EQ(record.m_type, DEFERRED_SCREEN_TRIANGLE);
        // The key is the square of the depth belonging to the mean rhw. With all three corners at
        // depth 8 the mean is about 0.125 and the key about 64, so farther triangles get larger
        // keys.
        const float mean =
            (vertices[record.m_p1].m_rhw + vertices[record.m_p2].m_rhw + vertices[record.m_p3].m_rhw) *
            0.3333f;
        EXPECT_FLOAT_EQ(record.m_key, (1.0f / mean) * (1.0f / mean));
    }
    // records refers to the live queue, so its size is taken before EndScene works it off.
    const size_t queued = records.size();
    m_context.EndScene();
    // Queued triangles are drawn one by one: one call for the top half, then one for each record.
    EXPECT_EQ(Count("DrawIndexedPrimitiveUP"), draws + 1 + queued);
}

TEST_F(SoftwareMeshTest, HiddenAndFullyTransparentMaterialsAreSkippedAndCullingFollowsTheSwitch)
{
    CMeshInstance* instance = SoftwareSphere(false);
    const uint32_t faces = instance->GetMesh()->GetGeometryBuffer()->GetFaceCount();
    uint32_t before = Polygons();
    m_context.DrawMeshInstance(instance);
    const uint32_t culled = Polygons() - before;
    EXPECT_LT(culled, faces);
    // With culling off every face counts, so the polygon count must match the geometry's face
    // count exactly.
    m_rasterizer.EnableCulling(false);
    before = Polygons();
    m_context.DrawMeshInstance(instance);
    EXPECT_EQ(Polygons() - before, faces);
    m_rasterizer.EnableCulling(true);

    CMaterial* top = instance->GetMesh()->GetMaterial(0);
    CMaterial* bottom = instance->GetMesh()->GetMaterial(1);
    // With the top half hidden, what is left is the bottom half's front faces: fewer than both
    // halves gave, but not none.
    top->m_materialFlags |= MATERIAL_HIDDEN;
    before = Polygons();
    m_context.DrawMeshInstance(instance);
    const uint32_t bottomOnly = Polygons() - before;
    EXPECT_LT(bottomOnly, culled);
    EXPECT_GT(bottomOnly, 0u);
    bottom->GetPrimaryBitmap()->SetFlags(bottom->GetPrimaryBitmap()->GetFlags() | BITMAP_ALL_ALPHA_ZERO);
    before = Polygons();
    m_context.DrawMeshInstance(instance);
    EXPECT_EQ(Polygons() - before, 0u);
    top->m_materialFlags &= ~MATERIAL_HIDDEN;
}

TEST_F(SoftwareMeshTest, UserClipPlanesCutTheTrianglesOfTheSoftwarePath)
{
    CMeshInstance* instance = SoftwareSphere(false);
    // With culling off, both counts cover all faces, and the difference between them comes from
    // the clip plane alone.
    m_rasterizer.EnableCulling(false);
    uint32_t before = Polygons();
    m_context.DrawMeshInstance(instance);
    const uint32_t whole = Polygons() - before;
    // Keep what lies left of the plane through the sphere's centre (points with n.p + d < 0).
    m_context.AddClipPlane(C3DVector(8, 0, 0), C3DVector(0, -1, 0));
    // The plane passes through (8, 0, 0) with the normal (0, -1, 0), so d is 0. A point at y = 1
    // gives -1 and is kept; one at y = -1 gives 1 and is cut away.
    m_context.EnableClipPlanes(true);
    before = Polygons();
    const size_t draws = Count("DrawIndexedPrimitiveUP");
    m_context.DrawMeshInstance(instance);
    const uint32_t cut = Polygons() - before;
    // About half is left, cut polygons becoming fans of a few triangles.
    EXPECT_GT(cut, whole / 3);
    EXPECT_LT(cut, whole * 3 / 4);
    // Clipping changes the triangles inside a batch but not the number of batches: still one for
    // each section.
    EXPECT_EQ(Count("DrawIndexedPrimitiveUP"), draws + 2);
    // Every corner drawn lies on the kept side: the right half of the screen stays empty.
    const auto& bytes = GetLastDrawnVertices();
    for (uint16_t index : GetLastDrawnIndices())
    {
        // The index is checked against the recorded bytes first, so the copy below cannot read
        // past their end.
        ASSERT_LE((size_t(index) + 1) * sizeof(CScreenVertex), bytes.size());
        CScreenVertex v;
        std::memcpy(&v, bytes.data() + size_t(index) * sizeof(CScreenVertex), sizeof(v));
        EXPECT_LE(v.m_x, m_context.GetCenterX() + 0.5f);
    }
    // Clip planes are kept in the context, so they are taken out again together with the culling
    // switch.
    m_context.ClearClipPlanes();
    m_rasterizer.EnableCulling(true);
}

TEST_F(SoftwareMeshTest, PartialRenderingDrawsTheActiveFacesOfEachSection)
{
    CMeshInstance* instance = SoftwareSphere(false);
    CMeshGeometry* geometry = instance->GetMesh()->GetGeometry();
    // Active faces are listed per face group, so the groups have to exist before AddActiveFace is
    // called.
    geometry->BuildFaceGroups();
    const CFaceGroups* groups = geometry->GetFaceGroups();
    ASSERT_NE(groups, nullptr);
    // A culled face would be missing from the count, so with culling off the polygons drawn must
    // equal the faces made active.
    m_rasterizer.EnableCulling(false);
    instance->SetPartialRender(true);
    // The visible faces: those of the top half (section 0) on the left of the view, those of the
    // bottom half (section 1) on its right.
    uint32_t active[2] = {0, 0};
    bool groupIsNotSection = false;
    for (uint32_t s = 0; s < 2; ++s)
        for (uint32_t n = 0; n < geometry->GetSectionFaceCount(s); ++n)
        {
            C3DVector centroid;
            geometry->GetSectionFaceCentroid(s, n, centroid);
            // Left of the view is +y, so the top half keeps centroids from 0.1 upward and the
            // bottom half those down to -0.1. The margin leaves out faces around the middle line.
            if (s == 0 ? centroid.y < 0.1f : centroid.y > -0.1f)
                continue;
            const uint32_t face = geometry->GetSectionFirstFace(s) + n;
            instance->AddActiveFace(face);
            ++active[s];
            // Becomes true as soon as one chosen face has a group number other than its section
            // number. Without such a face, code that confused the two would still pass.
            groupIsNotSection = groupIsNotSection || groups->GetFaceGroup(face) != s;
        }
    ASSERT_GT(active[0], 0u);
    ASSERT_GT(active[1], 0u);
    ASSERT_TRUE(groupIsNotSection) << "the lists are kept per face group, not per section";

    uint32_t before = Polygons();
    const size_t draws = Count("DrawIndexedPrimitiveUP");
    m_context.DrawMeshInstance(instance);
    // Exactly the chosen faces of both sections are drawn; looking lists up by the wrong number
    // would lose some or add others.
    EXPECT_EQ(Polygons() - before, active[0] + active[1]);
    ASSERT_EQ(Count("DrawIndexedPrimitiveUP"), draws + 2);
    // The last batch is the bottom half's: its active faces only, every corner right of the centre.
    EXPECT_EQ(GetLastDrawnIndices().size(), size_t(active[1]) * 3);
    const auto& bytes = GetLastDrawnVertices();
    for (uint16_t index : GetLastDrawnIndices())
    {
        // The recorded vertices are raw bytes, so each one is bounds-checked and then copied into
        // a CScreenVertex before its fields are read.
        ASSERT_LE((size_t(index) + 1) * sizeof(CScreenVertex), bytes.size());
        CScreenVertex v;
        std::memcpy(&v, bytes.data() + size_t(index) * sizeof(CScreenVertex), sizeof(v));
        EXPECT_GT(v.m_x, m_context.GetCenterX() - 0.5f);
    }

    // Cleared before the next render, the lists draw nothing.
    ClearRegisteredInstanceTables();
    before = Polygons();
    m_context.DrawMeshInstance(instance);
    EXPECT_EQ(Polygons() - before, 0u);
    // Without partial rendering the whole sphere is drawn again.
    instance->SetPartialRender(false);
    before = Polygons();
    m_context.DrawMeshInstance(instance);
    // The lists are still empty at this point, so the full face count shows that they are ignored
    // once partial rendering is off.
    EXPECT_EQ(Polygons() - before, geometry->GetFaceCount());
    m_rasterizer.EnableCulling(true);
}

TEST_F(SoftwareMeshTest, SkinnedMeshesAreCulledAfterTheirVerticesAreTransformed)
{
    // The strip lies in the x-y plane facing +z: seen from above it shows, from below it is culled.
    auto mesh = BuildSampleSkinnedStripMesh();
    mesh->GetMaterial(0)->m_materialFlags &= ~MATERIAL_TWO_SIDED;
    // Face normals are needed for culling, and the last part of the test also reads the first of
    // them.
    mesh->GetGeometry()->ComputeFaceNormals();
    mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
    m_meshes.push_back(std::move(mesh));
    CShadedMesh* strip = m_meshes.back().get();
    const uint32_t faces = strip->GetGeometryBuffer()->GetFaceCount();
    Begin();
    uint32_t drawn[2] = {};
    for (int side = 0; side < 2; ++side)
    {
        // Camera at the origin looking along +x; the strip below or above the eye, tilted toward it.
        COrientation tilt;
        tilt.SetIdentity();
        tilt.RotateY(side == 0 ? 0.6f : -0.6f);
        // z is -2 for the first strip, below the eye, and +2 for the second, above it; the tilt
        // changes sign with it.
        CXForm xform(tilt, C3DVector(6, -2, side == 0 ? -2.0f : 2.0f));
        auto* instance = Place(strip, C3DVector());
        instance->SetLocalTransform(xform);
        // Skeleton nodes show that this instance really is skinned, the case where culling has to
        // wait for the transformed vertices.
        ASSERT_FALSE(instance->GetSkeletonNodes().empty());
        const uint32_t before = Polygons();
        m_context.DrawMeshInstance(instance);
        drawn[side] = Polygons() - before;
    }
    // One side shows every face, the other none: the side the face normals look at.
    COrientation tilt;
    tilt.SetIdentity();
    tilt.RotateY(0.6f);
    const C3DVector normal = tilt.RotateVector(strip->GetGeometry()->FaceNormals()[0]);
    // The eye is at the origin, so (6, -2, -2) is also the view direction to the strip. A normal
    // pointing back against it has a negative product: an untilted (0, 0, 1) gives -2 and faces
    // the eye.
    const bool firstFacesEye = normal.Dot(C3DVector(6, -2, -2)) < 0.0f;
    EXPECT_EQ(drawn[0], firstFacesEye ? faces : 0u);
    EXPECT_EQ(drawn[1], firstFacesEye ? 0u : faces);
}

TEST_F(SoftwareMeshTest, VerticesAreLitOnceUntilTheirIntervalHasPassed)
{
    CMeshInstance* instance = SoftwareSphere(false);
    CVertexLighting* record = instance->GetVertexLighting();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(instance->m_lightReceiver, nullptr);
    instance->m_lightReceiver->AddLocalLight(
        new CAmbientLight(C3DVector(0.5f, 0.25f, 0.0f), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
    // With both ends at 5 seconds the interval does not depend on distance, and the second draw
    // falls well within it.
    instance->SetLightRefreshRange(5.0f, 5.0f, true);
    m_context.DrawMeshInstance(instance);
    // Lit normals took the ambient colour through the colour scale, with the opacity as alpha.
    const float scale = GetOverbrightMode().m_colorScale;
    const uint32_t expected = AmbientWordFor(0.5f * scale, 0.25f * scale, 0.0f);
    size_t lit = 0;
    // A stamp of 0 is counted as lit. One is enough for the check, so the test does not depend on
    // how many normals the visible faces use.
    for (float time : record->m_normalLightTimes)
        lit += time == 0.0f;
    EXPECT_GT(lit, 0u);
    size_t matching = 0;
    for (uint32_t colour : record->m_cornerColours)
        matching += colour == expected;
    EXPECT_GT(matching, 0u);
    // Within the interval nothing is lit again: a changed colour stays as it is.
    std::fill(record->m_cornerColours.begin(), record->m_cornerColours.end(), 0xFF102030u);
    m_context.DrawMeshInstance(instance);
    // The filler colour matches no lighting result here, so a single corner that was lit again
    // would show up.
    for (uint32_t colour : record->m_cornerColours)
        ASSERT_EQ(colour, 0xFF102030u);
}

// --- Fog ---

float RenderStateFloat(uint32_t state)
{
    // Direct3D takes float states as the bits of a 32-bit word, so the log shows 1.0 as
    // 1065353216. The last word of the line is parsed as an integer and its bits are copied back
    // into a float. -1 means the state was not sent.
    std::string line = RecordingTest_Last("SetRenderState " + std::to_string(state) + " ");
    if (line.empty())
        return -1.0f;
    uint32_t bits = uint32_t(std::stoul(line.substr(line.rfind(' ') + 1)));
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

class MeshFogTest : public MeshDrawTest
{
protected:
    void SetUp() override
    {
        MeshDrawTest::SetUp();
        m_environment.m_fogState = new CFogState();
        m_context.SetEnvironmentContext(&m_environment);
    }
    void TearDown() override
    {
        // m_environment belongs to this class and is destroyed before the base fixture's context,
        // and the base TearDown may still end a scene, so the context is detached first.
        m_context.SetEnvironmentContext(nullptr);
        MeshDrawTest::TearDown();
    }
    CFogState& Fog() { return *m_environment.m_fogState; }
    CEnvironmentContext m_environment;
};

TEST_F(MeshFogTest, ClipVerticesCarryTheFogVisibilityOfTheirDistance)
{
    CFogParams params;
    params.m_fogDistance = 40.0f;
    params.m_farClipPlane = 100.0f;
    params.m_fogColor = CColor(10, 20, 30);
    Begin();
    EXPECT_EQ(m_context.SetFogParams(params), &m_environment);
    // Render state 34 is the fog colour. The expected value is the colour the fog state holds, not
    // the parameter passed in.
    EXPECT_EQ(Last("SetRenderState 34 "),
              "SetRenderState 34 " + std::to_string(Fog().GetCurrentFogColor().m_value));
    // Three distances lie inside the fog distance of 40 and one beyond it, so the far end of the
    // fog is covered too.
    for (float distance : {5.0f, 20.0f, 39.0f, 60.0f})
    {
        int32_t clip = m_context.AllocClipVertex();
        m_context.TransformVertex(clip, C3DVector(distance, 1.0f, 0.0f), 1.0f);
        const CClipVertex& v = m_context.GetClipVertex(clip);
        // ApproxLength is used to match the vertex path; an exact length could truncate to a
        // neighbouring byte.
        float visibility = Fog().GetVisibility(1.0f, C3DVector(distance, 1.0f, 0.0f).ApproxLength());
        // The visibility goes into the top byte, truncated: 0.5 becomes 127 and the word
        // 0x7F000000.
        EXPECT_EQ(v.m_fog, uint32_t(int32_t(visibility * 255.0f)) << 24) << distance;
    }
    // A sprite drawn by the context takes the visibility at its centre.
    m_rasterizer.DisableHardwareTransform(true);
    auto* material = BuildCheckerMaterial("Spark", 8, CColor(255, 255, 255), CColor(255, 255, 255));
    // The three bits of 0x700 hold the blend kind, so they are cleared before 0x300 is put in.
    material->m_renderFlags = (material->m_renderFlags & ~0x700u) | 0x300;
    m_context.DrawSprite(C3DVector(30, 0, 0), 1.0f, material, 0xFFFFFFFFu);
    ASSERT_EQ(m_context.GetDeferredScreenVertices().size(), 4u);
    EXPECT_EQ(m_context.GetDeferredScreenVertices()[0].m_specular >> 24,
              uint32_t(int32_t(Fog().GetVisibilityAt(C3DVector(30, 0, 0)) * 255.0f)));
    // The queued sprite is dropped before its material is deleted below; a later flush would
    // otherwise draw with a material that is gone.
    m_context.ResetDeferred();
    m_rasterizer.DisableHardwareTransform(false);
    delete material;
}

TEST_F(MeshFogTest, SourceShadersSetLinearFogFromTheFogState)
{
    CShadedMesh* mesh = Sphere(0, false);
    Begin();
    CMeshInstance* instance = Place(mesh, C3DVector(20, 0, 0));
    instance->m_currentShader = mesh->GetFirstLOD();
    // Without fog both distances are far away.
    m_rasterizer.BindInstance(instance);
    // States 36 and 37 are the start and end of linear fog.
    EXPECT_EQ(RenderStateFloat(36), 1000000.0f);
    EXPECT_EQ(RenderStateFloat(37), 1000000.0f);

    CFogParams params;
    params.m_fogDistance = 50.0f;
    params.m_farClipPlane = 100.0f;
    params.m_offsetCoefficient = 0.25f;
    m_context.SetFogParams(params);
    // The fog distances are sent when the constants are loaded, so the key has to change after the
    // new fog parameters.
    instance->NextRandom();
    m_rasterizer.BindInstance(instance);
    const float d = Fog().GetFogFloor();
    ASSERT_GT(d, 0.0f);
    EXPECT_FLOAT_EQ(RenderStateFloat(37), Fog().GetFogDistance());
    // Linear fog is (end - z) / (end - start). With this start the visibility at the camera is 1 -
    // d: for d = 0.25 and an end of 50 the start is -16.67, and 50 / 66.67 = 0.75. A d of 1 would
    // divide by zero.
    EXPECT_FLOAT_EQ(RenderStateFloat(36), -(d * Fog().GetFogDistance() / (1.0f - d)));

    // Height fog: the end moves with the height factor of the instance's centre.
    params.m_useLayeredFog = 1;
    params.m_layerBottom = -10.0f;
    params.m_layerTop = 10.0f;
    // Without an offset the fog starts at the camera, which is the 0 checked for state 36 below.
    params.m_offsetCoefficient = 0.0f;
    m_context.SetFogParams(params);
    instance->NextRandom();
    m_rasterizer.BindInstance(instance);
    const C3DVector centre = instance->GetWorldXForm().TransformPoint(mesh->m_centre);
    const float h = Fog().GetHeightFactor(centre);
    // With the start at 0 the visibility at the centre is 1 - length / end, which comes to h -
    // 0.001. For a length of 20 and h = 0.5 the end is 39.92 and the visibility 0.499. The 0.001
    // keeps the divisor above 0 when h is 1.
    EXPECT_FLOAT_EQ(RenderStateFloat(37), centre.Length() / (1.0f - h + 0.001f));
    EXPECT_EQ(RenderStateFloat(36), 0.0f);
}

// --- Lights ---

class InstanceLightsTest : public MeshDrawTest
{
protected:
    CMeshInstance* LitInstance()
    {
        CShadedMesh* mesh = Sphere(0, false);
        Begin();
        CMeshInstance* instance = Place(mesh, C3DVector(0, 0, 0));
        // The receiver is remembered for Directional and Point, so LitInstance has to run before
        // either of them.
        m_receiver = instance->m_lightReceiver;
        EXPECT_NE(m_receiver, nullptr);
        return instance;
    }
    CLight* Directional(const C3DVector& color)
    {
        // From behind the origin along +x.
        auto* light = new CDirectionalLight(color, CXForm(C3DVector(-10, 0, 0)), LIGHT_ON, 0, 0, 0, 0);
        m_receiver->AddLocalLight(light);
        return light;
    }
    CPointLight* Point(uint32_t falloff)
    {
        auto* light = new CPointLight(C3DVector(0.5f, 0.5f, 0.5f), C3DVector(2, 0, 0), LIGHT_ON, 100.0f,
                                      50.0f, falloff);
        m_receiver->AddLocalLight(light);
        return light;
    }
    static uint32_t Ambient()
    {
        // State 139 is the ambient colour and the prefix is 19 characters long, so the number
        // starts at 19. The filler for a missing line differs from 0, which is a valid result:
        // black.
        std::string line = Last("SetRenderState 139 ");
        return line.empty() ? 0xDEADBEEFu : uint32_t(std::stoul(line.substr(19)));
    }
    CLightReceiver* m_receiver = nullptr; // the instance's own
};

TEST_F(InstanceLightsTest, LightsBeyondTheDeviceMaximumJoinTheAmbientColour)
{
    SetLightColorScale(1, 1, 1);
    CMeshInstance* instance = LitInstance();
    // The limit is lowered on the device itself and has to be in place before SetupLights reads
    // it.
    m_rasterizer.GetDevice().GetCaps().MaxActiveLights = 2;
    Directional(C3DVector(0.25f, 0, 0));
    Directional(C3DVector(0, 0.25f, 0));
    Directional(C3DVector(0, 0, 0.25f));
    Directional(C3DVector(0.25f, 0.25f, 0.25f));
    const float scale = GetOverbrightMode().m_colorScale;

    m_rasterizer.SetupLights(instance, 0);
    EXPECT_EQ(Count("SetLight "), 2u);
    EXPECT_EQ(Count("LightEnable 0 1"), 1u);
    EXPECT_EQ(Count("LightEnable 1 1"), 1u);
    EXPECT_EQ(Count("LightEnable 2"), 0u);
    // Which two became hardware lights follows the receiver's order; the other two are ambient.
    float sum[3] = {0.5f, 0.5f, 0.5f}; // all four lights together
    for (const std::string& line : GetRecordedCalls("SetLight "))
    {
        float r, g, b;
        ASSERT_EQ(std::sscanf(line.c_str() + line.find("diffuse=") + 8, "%g,%g,%g", &r, &g, &b), 3);
        // The recorded diffuse colour already went through the colour scale, so it is divided out
        // to subtract in the lights' own units.
        sum[0] -= r / scale;
        sum[1] -= g / scale;
        sum[2] -= b / scale;
    }
    EXPECT_EQ(Ambient(), AmbientWordFor(sum[0] * scale, sum[1] * scale, sum[2] * scale));

    // Ambient only: white through the colour scale, and the two lights switched off again.
    m_rasterizer.SetupLights(instance, LIGHT_FLAGS_AMBIENT_ONLY);
    EXPECT_EQ(Count("LightEnable 0 0"), 1u);
    EXPECT_EQ(Count("LightEnable 1 0"), 1u);
    EXPECT_EQ(Ambient(), AmbientWordFor(scale, scale, scale));
    // No lights at all: black.
    m_rasterizer.SetupLights(instance, LIGHT_FLAGS_NONE);
    // The whole word is 0, alpha included, unlike the words AmbientWordFor makes.
    EXPECT_EQ(Ambient(), 0u);
    // Without a receiver the instance gets the white ambient light.
    instance->m_lightReceiver = nullptr;
    m_rasterizer.SetupLights(instance, 0);
    EXPECT_EQ(Ambient(), AmbientWordFor(scale, scale, scale));
    // The instance gets its own receiver back before it is destroyed.
    instance->m_lightReceiver = m_receiver;
}

TEST_F(InstanceLightsTest, AmbientLightsAndLightsWithoutASlotAddToTheAmbientColour)
{
    SetLightColorScale(1, 1, 1);
    CMeshInstance* instance = LitInstance();
    m_receiver->AddLocalLight(
        new CAmbientLight(C3DVector(0.2f, 0.1f, 0.0f), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
    // A directional light without an orientation cannot become a hardware light, so its full
    // colour goes to the ambient sum.
    auto* flagged = new CDirectionalLight(C3DVector(0.0f, 0.1f, 0.3f), CXForm(C3DVector(-10, 0, 0)),
                                          LIGHT_ON | LIGHT_NO_ORIENTATION, 0, 0, 0, 0);
    m_receiver->AddLocalLight(flagged);
    const float scale = GetOverbrightMode().m_colorScale;
    m_rasterizer.SetupLights(instance, 0);
    EXPECT_EQ(Count("SetLight "), 0u);
    // The two lights add up per channel: 0.2 + 0, 0.1 + 0.1 and 0 + 0.3.
    EXPECT_EQ(Ambient(), AmbientWordFor(0.2f * scale, 0.2f * scale, 0.3f * scale));
}

TEST_F(InstanceLightsTest, PointLightsAttenuateByTheirFalloffKind)
{
    SetLightColorScale(1, 1, 1);
    CMeshInstance* instance = LitInstance();
    Point(LIGHT_FALLOFF_LINEAR);
    Point(LIGHT_FALLOFF_INVERSE);
    Point(LIGHT_FALLOFF_INVERSE_SQUARE);
    Directional(C3DVector(0.1f, 0.1f, 0.1f));
    m_rasterizer.SetupLights(instance, 0);
    auto lights = GetRecordedCalls("SetLight ");
    ASSERT_EQ(lights.size(), 4u);
    // Counts the lines that hold a fragment. The order in which the lights took their slots is
    // left open, so the checks do not go by index.
    auto has = [&](const std::string& fragment)
    {
        size_t n = 0;
        for (const std::string& line : lights)
            n += line.find(fragment) != std::string::npos;
        return n;
    };
    // Kind 1 constant, 2 linear, 3 quadratic; the directional light keeps no attenuation.
    EXPECT_EQ(has("type=1 att=1,0,0 range="), 1u);
    // Type 1 is a point light and type 3 a directional one. Direct3D divides the light by a0 + a1
    // x distance + a2 x distance squared: at distance 2 the three kinds leave 1, 1/2 and 1/4.
    EXPECT_EQ(has("type=1 att=0,1,0 range="), 1u);
    EXPECT_EQ(has("type=1 att=0,0,1 range="), 1u);
    EXPECT_EQ(has("type=3 att=0,0,0"), 1u);
}

TEST_F(InstanceLightsTest, EachSectionLightsTheWayItsMaterialAsks)
{
    SetLightColorScale(1, 1, 1);
    CMeshInstance* instance = LitInstance();
    Directional(C3DVector(0.5f, 0.5f, 0.5f));
    CMaterial* unlit = instance->GetMesh()->GetMaterial(0);
    CMaterial* lit = instance->GetMesh()->GetMaterial(1);
    unlit->m_materialFlags |= 0x200;
    // Both bits of 0x600 are cleared, so that this section asks for normal lighting whatever the
    // sample material came with.
    lit->m_materialFlags &= ~0x600u;
    const float scale = GetOverbrightMode().m_colorScale;
    instance->m_currentShader = m_rasterizer.FindShader(SHADER_SOURCE);
    // The object's lights follow its first material: ambient only.
    m_rasterizer.DrawMeshSection(instance, 0, unlit);
    EXPECT_EQ(Count("SetLight "), 0u);
    EXPECT_EQ(Ambient(), AmbientWordFor(scale, scale, scale));
    // The second section's material asks for lights.
    m_rasterizer.DrawMeshSection(instance, 1, lit);
    // The count runs from the start of the test, so 1 means that the light was sent for this
    // section and not for the unlit one before it.
    EXPECT_EQ(Count("SetLight "), 1u);
    EXPECT_EQ(Count("LightEnable 0 1"), 1u);
    // Back to the unlit one: the light is switched off again.
    m_rasterizer.DrawMeshSection(instance, 0, unlit);
    // The lights are set up again whenever the section's needs change. Without that the first
    // section would now keep the second one's light.
    EXPECT_EQ(Count("LightEnable 0 0"), 1u);
    EXPECT_EQ(Ambient(), AmbientWordFor(scale, scale, scale));
    unlit->m_materialFlags &= ~0x200u;
}

} // namespace
