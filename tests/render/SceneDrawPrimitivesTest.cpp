// The draw context's primitives and deferred queue, through a rasterizer that keeps every call.
#include "render/SceneDrawContext.h"

#include "core/Color.h"
#include "image/Material.h"
#include "render/QZDTexture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// One recorded call, held as copies. The context empties its vertex batch once it has drawn it, so
// pointers into that batch would no longer show what was drawn by the time a test looks.
struct Draw
{
    std::vector<CScreenVertex> vertices;
    std::vector<uint16_t> indices;
    CMaterial* material = nullptr;
};

// Stands in for both kinds of device. m_hardware starts false, and then sprites, polygons and
// beams arrive already transformed through DrawScreenTriangles and lines through DrawLineStrip. A
// test that sets it true receives sprites and beams through AddQuad and lines through AddLine.
// Each route has its own list or counter, so a test can tell which one a primitive took. The lists
// grow until the test clears them.
class KeepingRasterizer : public CRasterizerInterface
{
public:
    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info;
        info.m_width = 640;
        info.m_height = 480;
        return info;
    }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    bool HasHardwareTransform() override { return m_hardware; }
    void DrawScreenTriangles(const CScreenVertex* vertices, int32_t vertexCount, const uint16_t* indices,
                             int32_t triangleCount, CMaterial* material, CMaterial*, float) override
    {
        Draw draw;
        draw.vertices.assign(vertices, vertices + vertexCount);
        // The count is in triangles, not indices: a rectangle of two triangles copies six indices.
        draw.indices.assign(indices, indices + triangleCount * 3);
        draw.material = material;
        m_draws.push_back(draw);
    }
    void DrawLineStrip(const CScreenVertex* vertices, int32_t vertexCount, const uint16_t* indices,
                       int32_t) override
    {
        // The strip is stored with its indices already resolved, one index per vertex, so
        // vertices[0] is the first point of the line wherever it stood in the caller's array. The
        // index list of the record stays empty.
        Draw draw;
        for (int32_t i = 0; i < vertexCount; ++i)
            draw.vertices.push_back(vertices[indices[i]]);
        m_lines.push_back(draw);
    }
    void AddQuad(const CQuadVertex* vertices, CMaterial* material, CMaterial*) override
    {
        // A quad comes without a count because it has four vertices by definition, so exactly four
        // are copied.
        m_quads.emplace_back(vertices, vertices + 4);
        m_quadMaterials.push_back(material);
    }
    void AddLine(const C3DVector&, const C3DVector&, uint32_t, uint32_t) override { ++m_addedLines; }
    void FlushQuads() override { ++m_quadFlushes; }
    void FlushLines() override { ++m_lineFlushes; }
    bool BeginScene() override { return true; }
    void EndScene() override {}

    bool m_hardware = false;
    std::vector<Draw> m_draws;
    std::vector<Draw> m_lines;
    std::vector<std::vector<CQuadVertex>> m_quads;
    std::vector<CMaterial*> m_quadMaterials;
    int m_addedLines = 0;
    int m_quadFlushes = 0;
    int m_lineFlushes = 0;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// A hardware texture that remembers the size asked of it.
class SizeProbe : public QZDTexture
{
public:
    // Keeps the largest request, so a smaller one that follows cannot hide it.
    void SetPriority(float size) override { m_size = std::max(m_size, size); }
    float m_size = 0.0f;
};

// Builds a small opaque white material. The render flags are written after the pixels are in
// place, and they are what the tests vary to steer a primitive to immediate drawing or to the
// deferred queue.
std::unique_ptr<CMaterial> MakeMaterial(uint32_t renderFlags = 0)
{
    auto material = std::make_unique<CMaterial>();
    std::vector<uint32_t> pixels(16, 0xFFFFFFFFu);
    material->CreateFromPixels(pixels.data(), 4, 4, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, "m", true);
    material->m_renderFlags = renderFlags;
    return material;
}

class SceneDrawPrimitivesTest : public testing::Test
{
protected:
    // The context needs its rasterizer and camera before a scene can begin. A near distance of 1
    // keeps the numbers easy: a point cut at the near plane has a reciprocal depth of exactly 1.
    // With this camera x is the depth, y points left and z points up.
    void SetUp() override
    {
        m_context.Attach(&m_rasterizer, nullptr);
        m_camera.SetNear(1.0f);
        m_context.SetCamera(m_camera, nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    void TearDown() override { m_context.ReplaceRasterizer(nullptr); }

    CCamera m_camera;
    KeepingRasterizer m_rasterizer;
    // Declared after the camera and the rasterizer, so it is destroyed before both of the objects
    // it was given.
    CSceneDrawContext m_context;
};

TEST_F(SceneDrawPrimitivesTest, ScreenRectangle)
{
    auto material = MakeMaterial();
    SizeProbe probe;
    // The probe lives on the stack and is destroyed before the material, so it has to be taken off
    // the bitmap again as soon as the drawing is done.
    material->GetPrimaryBitmap()->SetHardwareTexture(&probe);
    m_context.DrawScreenRect(10, 20, 110, 70, 0, 0, 1, 1, material.get(), 0xFFFFFFFFu);
    material->GetPrimaryBitmap()->SetHardwareTexture(nullptr);
    ASSERT_EQ(m_rasterizer.m_draws.size(), 1u);
    const Draw& draw = m_rasterizer.m_draws[0];
    ASSERT_EQ(draw.vertices.size(), 4u);
    // Clockwise on screen from the top left corner: x and y, then the texture coordinates that
    // belong to that corner.
    const float expected[4][4] = {{10, 20, 0, 0}, {110, 20, 1, 0}, {110, 70, 1, 1}, {10, 70, 0, 1}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(draw.vertices[size_t(i)].m_x, expected[i][0]);
        EXPECT_EQ(draw.vertices[size_t(i)].m_y, expected[i][1]);
        EXPECT_EQ(draw.vertices[size_t(i)].m_u0, expected[i][2]);
        EXPECT_EQ(draw.vertices[size_t(i)].m_v0, expected[i][3]);
        EXPECT_EQ(draw.vertices[size_t(i)].m_specular, 0xFF000000u);
    }
    // A fan around the last vertex, built from the far end: 3-1-2 and then 3-0-1.
    EXPECT_EQ(draw.indices, (std::vector<uint16_t>{3, 1, 2, 3, 0, 1}));
    // The size asked of the texture is the longer side on screen: the width is 110 - 10 = 100, the
    // height only 70 - 20 = 50.
    EXPECT_EQ(probe.m_size, 100.0f);
    EXPECT_EQ(m_context.GetScreenVertexCount(), 0u) << "the batch is emptied";
}

TEST_F(SceneDrawPrimitivesTest, PolygonsFansAndTheSixteenBitLimit)
{
    std::vector<CScreenPolygonVertex> polygon(5);
    for (size_t i = 0; i < polygon.size(); ++i)
        polygon[i].m_x = float(i);
    m_context.DrawScreenPolygon(polygon.data(), nullptr, 5, nullptr);
    ASSERT_EQ(m_rasterizer.m_draws.size(), 1u);
    // n vertices give n - 2 triangles, all sharing the last vertex. For five that is three
    // triangles, with the other two corners stepping down from 2-3 to 0-1.
    EXPECT_EQ(m_rasterizer.m_draws[0].indices, (std::vector<uint16_t>{4, 2, 3, 4, 1, 2, 4, 0, 1}));
    m_context.DrawScreenPolygon(polygon.data(), nullptr, 2, nullptr);
    EXPECT_EQ(m_rasterizer.m_draws.size(), 1u) << "two vertices make no triangle";

    // More vertices than 16-bit indices reach: two draws, every triangle still there.
    m_rasterizer.m_draws.clear();
    // 70000 vertices make 69998 triangles, but one draw may hold at most 65535 vertices. The sum
    // over both draws shows that the triangle at the seam is not lost, which a plain cut of the
    // vertex list would do.
    std::vector<CScreenPolygonVertex> big(70000);
    m_context.DrawScreenPolygon(big.data(), nullptr, int32_t(big.size()), nullptr);
    ASSERT_EQ(m_rasterizer.m_draws.size(), 2u);
    size_t triangles = 0;
    for (const Draw& draw : m_rasterizer.m_draws)
    {
        EXPECT_LE(draw.vertices.size(), 65535u);
        triangles += draw.indices.size() / 3;
    }
    EXPECT_EQ(triangles, big.size() - 2);
}

TEST_F(SceneDrawPrimitivesTest, TrianglesAgainstTheNearPlane)
{
    // x is the depth; near is 1.
    struct Case
    {
        float depths[3];
        size_t triangles;
    };
    // Cutting one corner off a triangle leaves four corners and so two triangles. With two corners
    // behind the plane a smaller single triangle remains, and with all three behind nothing is
    // drawn.
    const Case cases[] = {{{5, 5, 5}, 1}, {{0.5f, 5, 5}, 2}, {{0.5f, 0.5f, 5}, 1}, {{0.5f, 0.5f, 0.5f}, 0}};
    for (const Case& c : cases)
    {
        m_rasterizer.m_draws.clear();
        m_context.DrawTriangle(C3DVector(c.depths[0], 1, 0), C3DVector(c.depths[1], -1, 0),
                               C3DVector(c.depths[2], 0, 1), 0xFFFFFFFFu, nullptr);
        // A fully clipped triangle may produce no draw at all, so the empty list has to count as
        // zero before the first entry is read.
        size_t drawn = m_rasterizer.m_draws.empty() ? 0 : m_rasterizer.m_draws[0].indices.size() / 3;
        EXPECT_EQ(drawn, c.triangles) << c.depths[0] << c.depths[1] << c.depths[2];
        for (const Draw& draw : m_rasterizer.m_draws)
            for (uint16_t index : draw.indices)
                EXPECT_GT(draw.vertices[index].m_rhw, 0.0f) << "no vertex behind the camera is drawn";
    }
}

TEST_F(SceneDrawPrimitivesTest, PolygonsClipAgainstManyPlanes)
{
    // A square of four clip vertices at depth 10; 45 planes that keep it whole, then one through it.
    int32_t indices[4];
    // The y and z of the corners, in order around the square. Only z matters to the planes used
    // here, and it runs from -1 to 1.
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i)
    {
        // ClipPolygon works on indices of clip vertices. Each one is allocated, given its position
        // and tied to a screen vertex of its own before it may be clipped.
        indices[i] = m_context.AllocClipVertex();
        m_context.TransformVertex(indices[i], C3DVector(10, corners[i][0], corners[i][1]), 0.0f);
        m_context.GetClipVertex(indices[i]).m_screen = m_context.AllocScreenVertex();
    }
    // The planes lie at z = 50 to 94 with their normals pointing up. The square stays whole, so
    // the side kept is the one the normal points away from.
    for (int i = 0; i < 45; ++i)
        m_context.AddClipPlane(C3DVector(0, 0, 50.0f + float(i)), C3DVector(0, 0, 1));
    int32_t count = 0;
    const int32_t* kept = m_context.ClipPolygon(indices, 4, count);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(count, 4);
    // This plane cuts at z = 0. The two corners at z = -1 stay, and the two edges that cross the
    // plane each add a new vertex on it.
    m_context.AddClipPlane(C3DVector(0, 0, 0), C3DVector(0, 0, 1));
    kept = m_context.ClipPolygon(indices, 4, count);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(count, 4) << "the lower half: two corners and two new ones";
    int below = 0;
    // New vertices are computed on the plane itself, so a small tolerance is allowed above zero.
    // All four must pass: two at -1 and two at about 0.
    for (int32_t i = 0; i < count; ++i)
        below += m_context.GetClipVertex(kept[i]).m_z <= 1e-5f ? 1 : 0;
    EXPECT_EQ(below, 4);
    // Now only z of -5 or less would be kept, and the lowest corner is at -1. An empty result is
    // reported twice over, as a null pointer and as a count of zero.
    m_context.AddClipPlane(C3DVector(0, 0, -5), C3DVector(0, 0, 1));
    EXPECT_EQ(m_context.ClipPolygon(indices, 4, count), nullptr) << "nothing left";
    EXPECT_EQ(count, 0);
    // The planes and the screen vertices were set up by hand and no draw call has used them up, so
    // both are cleared before the scene is left.
    m_context.ClearClipPlanes();
    m_context.FlushTriangles(nullptr, nullptr);
}

TEST_F(SceneDrawPrimitivesTest, SoftwareLineEndsAtTheNearPlane)
{
    // The line starts behind the camera and is cut where x = 1, so its first vertex has a
    // reciprocal depth of 1 / 1 and sits at the front of the viewport's depth range.
    m_context.DrawLine(C3DVector(-5, 0, 0), C3DVector(10, 0, 0), 0xFFFFFFFFu);
    ASSERT_EQ(m_rasterizer.m_lines.size(), 1u);
    EXPECT_EQ(m_rasterizer.m_lines[0].vertices[0].m_rhw, 1.0f) << "1 / near";
    EXPECT_EQ(m_rasterizer.m_lines[0].vertices[0].m_z, m_context.GetViewport().m_min.z);
    m_context.DrawLine(C3DVector(-5, 0, 0), C3DVector(-1, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m_rasterizer.m_lines.size(), 1u) << "both ends behind: nothing";
    // With hardware transform the same line goes to the device's own line batch instead of being
    // turned into a strip.
    m_rasterizer.m_hardware = true;
    m_context.DrawLine(C3DVector(-5, 0, 0), C3DVector(10, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m_rasterizer.m_addedLines, 1);
}

TEST_F(SceneDrawPrimitivesTest, OffsetDepth)
{
    int32_t index = m_context.AllocScreenVertex();
    m_context.GetScreenVertex(index).m_z = 0.5f;
    m_context.OffsetDepth(0.0036f);
    // The depth falls by 0.0018, which is half of the 0.0036 passed in for a vertex at 0.5. The
    // argument is therefore not subtracted as it stands.
    EXPECT_NEAR(m_context.GetScreenVertex(index).m_z, 0.4982f, 1e-6);
    m_context.FlushTriangles(nullptr, nullptr);
}

TEST_F(SceneDrawPrimitivesTest, SpritesQueueOnlyWithTheSortedBlend)
{
    // 0x200 has only one of the two bits in 0x300. Sharing that bit is not enough to be queued:
    // the first sprite is drawn at once, the second waits.
    auto plain = MakeMaterial(0x200);
    auto sorted = MakeMaterial(0x300);
    m_context.DrawSprite(C3DVector(10, 0, 0), 1.0f, plain.get(), 0xFFFFFFFFu);
    EXPECT_EQ(m_rasterizer.m_draws.size(), 1u);
    EXPECT_TRUE(m_context.GetDeferredRecords().empty());
    m_context.DrawSprite(C3DVector(10, 0, 0), 1.0f, sorted.get(), 0xFFFFFFFFu);
    EXPECT_EQ(m_rasterizer.m_draws.size(), 1u);
    ASSERT_EQ(m_context.GetDeferredRecords().size(), 1u);
    EXPECT_EQ(m_context.GetDeferredRecords()[0].m_type, DEFERRED_SCREEN_QUAD);
    // The sort key is the squared distance from the camera: 10 x 10 = 100.
    EXPECT_EQ(m_context.GetDeferredRecords()[0].m_key, 100.0f);
    m_context.EndScene();
    EXPECT_EQ(m_rasterizer.m_draws.size(), 2u) << "drawn at the end of the scene";
    // The four corners of a queued sprite are joined as two triangles that share the edge between
    // corners 1 and 2, unlike the fan used for rectangles and polygons.
    EXPECT_EQ(m_rasterizer.m_draws[1].indices, (std::vector<uint16_t>{0, 2, 1, 1, 2, 3}));
}

TEST_F(SceneDrawPrimitivesTest, TheQueueDrawsFarthestFirst)
{
    auto sorted = MakeMaterial(0x300);
    // The distances are added in an order that is neither ascending nor descending, so neither
    // keeping it nor reversing it would pass. All three lie beyond the near plane at 1.
    for (float distance : {1.5f, 3.0f, 2.0f})
        m_context.DrawSprite(C3DVector(distance, 0, 0), 0.1f, sorted.get(), 0xFFFFFFFFu);
    m_context.FlushDeferred();
    ASSERT_EQ(m_rasterizer.m_draws.size(), 3u);
    // The reciprocal of a vertex's reciprocal depth gives back the distance, which tells which
    // sprite a draw belongs to.
    EXPECT_FLOAT_EQ(1.0f / m_rasterizer.m_draws[0].vertices[0].m_rhw, 3.0f);
    EXPECT_FLOAT_EQ(1.0f / m_rasterizer.m_draws[1].vertices[0].m_rhw, 2.0f);
    EXPECT_FLOAT_EQ(1.0f / m_rasterizer.m_draws[2].vertices[0].m_rhw, 1.5f);
    EXPECT_TRUE(m_context.GetDeferredRecords().empty());
}

TEST_F(SceneDrawPrimitivesTest, GroupsSortAsOneAndAmongThemselvesWhenAsked)
{
    auto sorted = MakeMaterial(0x300);
    for (bool sort : {true, false})
    {
        m_rasterizer.m_draws.clear();
        m_context.DrawSprite(C3DVector(50, 0, 0), 0.1f, sorted.get(), 0xFFFFFFFFu); // far, drawn first
        // The box spans depths 20 to 30, between the lone sprites at 50 and 2, so the whole group
        // must come out between them whether or not its members are sorted.
        m_context.BeginDeferredGroup(CBox(C3DVector(20, -1, -1), C3DVector(30, 1, 1)), sort);
        // The depths climb from 21.0 to 25.4 and then start again at 21.5 and climb to 25.9. They
        // are all different, so a sorted order and the order of adding cannot be confused.
        for (int i = 0; i < 10; ++i)
            m_context.DrawSprite(C3DVector(21.0f + float(i % 5) + 0.1f * float(i), 0, 0), 0.1f, sorted.get(),
                                 0xFFFFFFFFu);
        m_context.EndDeferredGroup();
        m_context.DrawSprite(C3DVector(2, 0, 0), 0.1f, sorted.get(), 0xFFFFFFFFu); // near, drawn last
        m_context.FlushDeferred();
        ASSERT_EQ(m_rasterizer.m_draws.size(), 12u);
        EXPECT_FLOAT_EQ(1.0f / m_rasterizer.m_draws.front().vertices[0].m_rhw, 50.0f);
        EXPECT_FLOAT_EQ(1.0f / m_rasterizer.m_draws.back().vertices[0].m_rhw, 2.0f);
        std::vector<float> members;
        // Draw 0 is the far sprite and draw 11 the near one, which leaves 1 to 10 for the group.
        for (size_t i = 1; i <= 10; ++i)
            members.push_back(1.0f / m_rasterizer.m_draws[i].vertices[0].m_rhw);
        std::vector<float> added;
        for (int i = 0; i < 10; ++i)
            added.push_back(21.0f + float(i % 5) + 0.1f * float(i));
        // A sorted group runs from 25.9 down to 21.0. An unsorted one keeps the order in which its
        // members were added.
        if (sort)
        {
            std::sort(added.begin(), added.end(), std::greater<float>());
        }
        for (size_t i = 0; i < 10; ++i)
            EXPECT_NEAR(members[i], added[i], 1e-3) << sort << " " << i;
    }
}

TEST_F(SceneDrawPrimitivesTest, EmptyAndBrokenQueues)
{
    m_context.FlushDeferred();
    // Even an empty queue passes the flush on to the rasterizer's quad and line batches. The
    // counters run from the start of the fixture, so flushes made while the scene began are
    // included.
    EXPECT_EQ(m_rasterizer.m_quadFlushes, 2);
    EXPECT_EQ(m_rasterizer.m_lineFlushes, 2);

    auto sorted = MakeMaterial(0x300);
    m_context.BeginDeferredGroup(CBox(C3DVector(20, -1, -1), C3DVector(30, 1, 1)), true);
    m_context.DrawSprite(C3DVector(25, 0, 0), 0.1f, sorted.get(), 0xFFFFFFFFu);
    m_context.FlushDeferred();
    EXPECT_TRUE(m_rasterizer.m_draws.empty()) << "a group never closed draws nothing";

    test::LogCapture log;
    // The record is filled in by hand and names vertices 0, 1 and 2 without any having been queued
    // for it. The flush must log this and draw nothing.
    CDeferredRecord& record = m_context.AddDeferredRecord();
    record.m_type = DEFERRED_SCREEN_TRIANGLE;
    record.m_p1 = 0;
    record.m_p2 = 1;
    record.m_p3 = 2;
    m_context.FlushDeferred();
    EXPECT_TRUE(log.Contains("Vertex Buffer not ready yet.\n"));
    EXPECT_TRUE(m_rasterizer.m_draws.empty());
}

TEST_F(SceneDrawPrimitivesTest, HardwareQuadsGoToTheBatcherOrTheQueue)
{
    m_rasterizer.m_hardware = true;
    auto opaque = MakeMaterial(0);
    auto translucent = MakeMaterial(0x400000);
    m_context.DrawSprite(C3DVector(10, 0, 0), 1.0f, opaque.get(), 0xFFFFFFFFu);
    ASSERT_EQ(m_rasterizer.m_quads.size(), 1u);
    // Corners around the centre with the camera's left and up axes.
    const std::vector<CQuadVertex>& quad = m_rasterizer.m_quads[0];
    EXPECT_EQ(quad[0].m_y, 1.0f);
    EXPECT_EQ(quad[0].m_z, -1.0f);
    EXPECT_EQ(quad[2].m_y, -1.0f);
    EXPECT_EQ(quad[2].m_z, 1.0f);
    m_context.DrawSprite(C3DVector(4, 0, 0), 1.0f, translucent.get(), 0xFFFFFFFFu);
    EXPECT_EQ(m_rasterizer.m_quads.size(), 1u);
    ASSERT_EQ(m_context.GetDeferredRecords().size(), 1u);
    EXPECT_EQ(m_context.GetDeferredRecords()[0].m_type, DEFERRED_QUAD);
    // Squared distance again, 4 x 4 = 16, so quads and screen primitives can be sorted by the same
    // measure.
    EXPECT_FLOAT_EQ(m_context.GetDeferredRecords()[0].m_key, 16.0f);
    m_context.FlushDeferred();
    ASSERT_EQ(m_rasterizer.m_quads.size(), 2u) << "queued quads reach the batcher when flushed";
    EXPECT_EQ(m_rasterizer.m_quadMaterials[1], translucent.get());
}

TEST_F(SceneDrawPrimitivesTest, BeamColoursMatchOnBothPaths)
{
    for (bool hardware : {true, false})
    {
        m_rasterizer.m_hardware = hardware;
        m_rasterizer.m_quads.clear();
        m_rasterizer.m_draws.clear();
        // The first colour has its full byte lowest and the second has it in bits 16 to 23. The
        // checks below expect the opposite from the vertices, so red and blue change places on the
        // way to the rasterizer.
        m_context.DrawBeam(C3DVector(5, 0, -1), C3DVector(5, 0, 1), 0.2f, nullptr, 0xFF0000FFu, 0xFFFF0000u,
                           0, 0, 1, 1);
        std::vector<uint32_t> colors;
        if (hardware)
        {
            ASSERT_EQ(m_rasterizer.m_quads.size(), 1u);
            // Vertex colours are stored in the overbright encoding, so they are decoded before the
            // two paths are compared with the same expected values.
            for (const CQuadVertex& v : m_rasterizer.m_quads[0])
                colors.push_back(GetOverbrightMode().m_decode(v.m_color));
        }
        else
        {
            ASSERT_EQ(m_rasterizer.m_draws.size(), 1u);
            for (const CScreenVertex& v : m_rasterizer.m_draws[0].vertices)
                colors.push_back(GetOverbrightMode().m_decode(v.m_diffuse));
        }
        // The software path may hand over more than four vertices, and only the first four are
        // examined.
        ASSERT_GE(colors.size(), 4u);
        // Start corners red, end corners blue (the overbright encoding may lose the lowest bit).
        for (int i = 0; i < 4; ++i)
        {
            uint32_t red = (colors[size_t(i)] >> 16) & 0xFF, blue = colors[size_t(i)] & 0xFF;
            EXPECT_GE(i < 2 ? red : blue, 0xFEu) << hardware << " " << i;
            EXPECT_EQ(i < 2 ? blue : red, 0u) << hardware << " " << i;
        }
    }
}

} // namespace
