// The software path's near-plane clip of triangles and quads: every drawn vertex, in every drawn
// triangle, compared with the clip worked out here from the view-space corners (the new vertices on
// the near plane, their position, texture sets and colours, and the order of the triangles).
#include "render/SceneDrawContext.h"

#include "core/Color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Checks clipping against the near plane by running quads and triangles through a real
// CSceneDrawContext and capturing what reaches this recording rasterizer. Each test sets its
// corners in view space, turns them into world points for the draw call, and builds the expected
// triangles from the same corners with the fixture's Clip. ExpectDrawn then compares both lists
// vertex by vertex, so triangle order and starting vertex matter as much as position. The recorder
// is shared by all the cases of a test, so its vertex list must be cleared before each draw.
class BatchRasterizer : public CRasterizerInterface
{
public:
    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        // The 640 by 480 size matches the aspect ratio the fixture gives its camera; change both
        // together.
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
    // Quads handed over here would bypass the software clip, so they are only counted and the
    // tests require the count to stay at zero.
    void AddQuad(const CQuadVertex*, CMaterial*, CMaterial*) override { ++m_batchedQuads; }
    void DrawScreenTriangles(const CScreenVertex* vertices, int32_t, const uint16_t* indices,
                             int32_t triangleCount, CMaterial*, CMaterial*, float) override
    {
        // Looking each vertex up through its index makes the record independent of how the context
        // shares vertices: a quad drawn from four vertices and six indices is stored as six
        // vertices.
        for (int32_t i = 0; i < triangleCount * 3; ++i)
            m_drawn.push_back(vertices[indices[i]]);
    }
    bool BeginScene() override { return true; }
    void EndScene() override {}

    bool m_hardware = false;
    int m_batchedQuads = 0;
    std::vector<CScreenVertex> m_drawn; // three per triangle, in drawing order
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// What a drawn vertex must hold.
struct Expected
{
    float x, y, z, rhw;
    float u0, v0, u1, v1;
    uint32_t diffuse;
    uint32_t specular;
};

// A corner as the test gives it: view-space position, both texture sets, colour (not yet encoded).
struct Corner
{
    // The x component is the depth in front of the camera; y and z lie across the view.
    C3DVector view;
    float uv0[2];
    float uv1[2];
    uint32_t color;
};

// Interpolates each 8-bit channel by itself and rounds to nearest, so no carry crosses into a
// neighbour. A channel going from 16 to 32 at t = 0.25 gives 20.
uint32_t LerpChannels(uint32_t a, uint32_t b, float t)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const float from = float((a >> shift) & 0xFF), to = float((b >> shift) & 0xFF);
        out |= uint32_t(std::lround(from + (to - from) * t)) << shift;
    }
    return out;
}

// Allows each channel to be off by one, since rounding may differ between the clip and
// LerpChannels. Comparing the packed values would not do: 0x0100 and 0x00FF differ by one as
// integers but by 255 in the lowest channel. The casts to int keep the difference signed.
bool ChannelsNear(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1)
            return false;
    return true;
}

class NearPlaneClipTest : public testing::Test
{
protected:
    // Used both for the camera and for the expected clip, so the two cannot drift apart.
    static constexpr float NEAR = 1.0f;

    void SetUp() override
    {
        // A camera turned about an axis off every plane, away from the origin.
        COrientation orientation;
        C3DVector axis(0.2f, 0.5f, -0.8f);
        axis.Normalize();
        orientation.SetAxisAngle(axis, 0.6f);
        m_camera.SetXForm(CXForm(orientation, C3DVector(4.0f, -3.0f, 2.0f)));
        m_camera.SetNear(NEAR);
        m_camera.SetFar(300.0f);
        m_camera.SetAspect(640.0f / 480.0f);
        m_context.Attach(&m_rasterizer, nullptr);
        m_context.SetCamera(m_camera, nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    // Detaches the recorder while it still exists, so the context holds no pointer to it during
    // teardown.
    void TearDown() override { m_context.ReplaceRasterizer(nullptr); }

    // The draw calls take world-space points, so the camera's transform carries the view-space
    // corners out; the context has to bring them back to the same depths.
    C3DVector World(const C3DVector& view) const { return m_camera.GetXForm().TransformPoint(view); }

    // An unclipped corner: projected where it is.
    Expected Plain(const Corner& c) const
    {
        C4DVector s;
        m_context.ProjectToScreen(c.view, s);
        // The projected w is compared with the drawn vertex's m_rhw. The colour is encoded because
        // drawn vertices carry encoded colours.
        return {s.x, s.y, s.z, s.w, c.uv0[0], c.uv0[1], c.uv1[0], c.uv1[1], Encode(c.color), 0xFF000000u};
    }

    // The point on the near plane between corner p (behind) and q, as the clip must make it.
    Expected OnNearPlane(const Corner& p, const Corner& q) const
    {
        // The arguments are not interchangeable: p is at or behind the plane and q strictly in
        // front, so the divisor is always positive and t lies in [0, 1). With depths 0.4 and 4.0,
        // t = 0.6 / 3.6, about 0.167.
        const float t = (NEAR - p.view.x) / (q.view.x - p.view.x);
        const C3DVector X = p.view + (q.view - p.view) * t;
        // Any point on the ray through X projects to the same pixel; twice X lies well in front.
        C4DVector s;
        // Only x and y are taken from this projection; the depth and rhw of a point at twice the
        // distance would be wrong, so they are filled in below from the viewport's minimum z and
        // the near distance.
        m_context.ProjectToScreen(X * 2.0f, s);
        auto lerp = [t](float a, float b) { return a + (b - a) * t; };
        return {s.x,
                s.y,
                m_context.GetViewport().m_min.z,
                1.0f / NEAR,
                lerp(p.uv0[0], q.uv0[0]),
                lerp(p.uv0[1], q.uv0[1]),
                lerp(p.uv1[0], q.uv1[0]),
                lerp(p.uv1[1], q.uv1[1]),
                LerpChannels(Encode(p.color), Encode(q.color), t),
                0xFF000000u};
    }

    static uint32_t Encode(uint32_t color) { return GetOverbrightMode().m_encode(color); }

    // The triangles one input triangle must become, appended in drawing order.
    void Clip(const Corner* corners, int i0, int i1, int i2, std::vector<Expected>& out) const
    {
        const int ids[3] = {i0, i1, i2};
        int behind = 0;
        // A corner exactly on the plane counts as behind. The same comparison picks P below, and
        // the two must stay alike.
        for (int id : ids)
            behind += corners[id].view.x <= NEAR ? 1 : 0;
        if (behind == 0)
        {
            for (int id : ids)
                out.push_back(Plain(corners[id]));
            return;
        }
        // Nothing is appended, so a fully hidden triangle is expected to draw nothing.
        if (behind == 3)
            return;
        // P: the lone vertex (behind when one is behind, in front when two are).
        int p = 0;
        // Exactly one corner passes this test. For depths 0.4, 4.0, 2.5 one is behind, so the
        // corner that is behind matches and p = 0. For 0.4, 0.2, 2.5 two are behind, so the one in
        // front matches and p = 2.
        for (int i = 0; i < 3; ++i)
            if ((corners[ids[i]].view.x <= NEAR) == (behind == 1))
                p = i;
        const Corner& P = corners[ids[p]];
        // Q and R follow P cyclically, which keeps the winding of the input whichever corner is
        // the lone one.
        const Corner& Q = corners[ids[(p + 1) % 3]];
        const Corner& R = corners[ids[(p + 2) % 3]];
        if (behind == 1)
        {
            // Cutting P off leaves the four-sided F, Q, R, G, split along Q-G. Both triangles keep
            // the input's winding, and their order and first vertices are part of what is checked.
            const Expected F = OnNearPlane(P, Q), G = OnNearPlane(P, R);
            out.insert(out.end(), {Plain(R), G, Plain(Q), Plain(Q), G, F});
        }
        else
        {
            // Here Q and R are the corners behind, so they go first in the calls. The small
            // triangle left at P keeps the winding of P, Q, R.
            const Expected F = OnNearPlane(Q, P), G = OnNearPlane(R, P);
            out.insert(out.end(), {G, Plain(P), F});
        }
    }

    void ExpectDrawn(const std::vector<Expected>& expected, const std::string& name)
    {
        const std::vector<CScreenVertex>& drawn = m_rasterizer.m_drawn;
        // A count mismatch ends only this function, which protects the indexing below; the calling
        // test goes on to its next case.
        ASSERT_EQ(drawn.size(), expected.size())
            << name << ": " << drawn.size() / 3 << " triangles drawn, " << expected.size() / 3 << " expected";
        for (size_t i = 0; i < drawn.size(); ++i)
        {
            const CScreenVertex& d = drawn[i];
            const Expected& e = expected[i];
            std::ostringstream where;
            where << name << ", triangle " << i / 3 << " vertex " << i % 3;
            EXPECT_NEAR(d.m_x, e.x, 0.02f) << where.str();
            EXPECT_NEAR(d.m_y, e.y, 0.02f) << where.str();
            EXPECT_NEAR(d.m_z, e.z, 1e-5f) << where.str();
            // The tolerance is relative because rhw shrinks with distance; a fixed one would be
            // looser for far vertices.
            EXPECT_NEAR(d.m_rhw, e.rhw, 1e-5f * std::fabs(e.rhw)) << where.str();
            EXPECT_NEAR(d.m_u0, e.u0, 1e-5f) << where.str();
            EXPECT_NEAR(d.m_v0, e.v0, 1e-5f) << where.str();
            EXPECT_NEAR(d.m_u1, e.u1, 1e-5f) << where.str();
            EXPECT_NEAR(d.m_v1, e.v1, 1e-5f) << where.str();
            EXPECT_TRUE(ChannelsNear(d.m_diffuse, e.diffuse))
                << where.str() << std::hex << ": diffuse " << d.m_diffuse << ", expected " << e.diffuse;
            EXPECT_EQ(d.m_specular, e.specular) << where.str();
            EXPECT_GT(d.m_rhw, 0.0f) << where.str();
        }
    }

    CCamera m_camera;
    BatchRasterizer m_rasterizer;
    CSceneDrawContext m_context;
};

// Depths per corner (near = 1); y and z, texture sets and colours differ at every corner.
struct QuadCase
{
    const char* name;
    float depths[4];
};

// Quads split into corners 0, 1, 3 and 1, 2, 3, so each case clips the two halves differently.
// Corner 0 behind gives 2 + 1 triangles, corner 1 behind gives 2 + 2, corners 0 and 1 behind give
// 1 + 2, and only corner 2 in front gives 0 + 1. Negative depths put a corner behind the eye
// itself, not merely nearer than the plane.
const QuadCase kQuadCases[] = {
    {"all in front", {3.0f, 4.0f, 5.0f, 2.5f}},
    {"corner 0 behind", {0.4f, 4.0f, 5.0f, 2.5f}},
    {"corner 1 behind", {3.0f, 0.3f, 5.0f, 2.5f}},
    {"corner 2 behind", {3.0f, 4.0f, -0.5f, 2.5f}},
    {"corner 3 behind", {3.0f, 4.0f, 5.0f, 0.6f}},
    {"corners 0 and 1 behind", {0.4f, 0.2f, 5.0f, 2.5f}},
    {"corners 1 and 2 behind", {3.0f, 0.5f, 0.1f, 2.5f}},
    {"corners 0 and 3 behind", {0.7f, 4.0f, 5.0f, -1.0f}},
    {"only corner 2 in front", {0.4f, 0.9f, 5.0f, 0.1f}},
    {"all behind", {0.4f, 0.9f, 0.5f, 0.1f}},
};

// Fills four corners, reading one depth for each. Their y and z signs run round the view axis, so
// the corners form a proper quad, and the distinct attributes expose swapped corners or texture
// sets.
void MakeCorners(const float* depths, Corner* corners)
{
    const float yz[4][2] = {{1.3f, 0.8f}, {-1.1f, 0.6f}, {-0.9f, -1.2f}, {1.0f, -0.7f}};
    const float uv0[4][2] = {{0.1f, 0.2f}, {0.9f, 0.15f}, {0.85f, 0.95f}, {0.05f, 0.8f}};
    const float uv1[4][2] = {{2.0f, -1.0f}, {3.5f, -0.5f}, {4.0f, 1.5f}, {1.0f, 2.0f}};
    const uint32_t colors[4] = {0xFF102030u, 0x80F04010u, 0x4020E0A0u, 0xC0608000u};
    for (int i = 0; i < 4; ++i)
        corners[i] = Corner{C3DVector(depths[i], yz[i][0], yz[i][1]),
                            {uv0[i][0], uv0[i][1]},
                            {uv1[i][0], uv1[i][1]},
                            colors[i]};
}

TEST_F(NearPlaneClipTest, SoftwareQuadsFromCorners)
{
    for (const bool hardware : {false, true})
        for (const QuadCase& c : kQuadCases)
        {
            SCOPED_TRACE(hardware ? "hardware rasterizer, not deferrable" : "software rasterizer");
            m_rasterizer.m_hardware = hardware;
            Corner corners[4];
            MakeCorners(c.depths, corners);
            C3DVector world[4];
            uint32_t colors[4];
            float uv0[4][2], uv1[4][2];
            for (int i = 0; i < 4; ++i)
            {
                world[i] = World(corners[i].view);
                // Colours go in unencoded here, while the expected values are encoded once; the
                // context therefore has to do the encoding on this route.
                colors[i] = corners[i].color;
                uv0[i][0] = corners[i].uv0[0];
                uv0[i][1] = corners[i].uv0[1];
                uv1[i][0] = corners[i].uv1[0];
                uv1[i][1] = corners[i].uv1[1];
            }
            std::vector<Expected> expected;
            Clip(corners, 0, 1, 3, expected);
            Clip(corners, 1, 2, 3, expected);
            // The recorder appends, so vertices of the previous case would otherwise be counted in
            // this one.
            m_rasterizer.m_drawn.clear();
            m_context.DrawQuadCorners(world, colors, nullptr, nullptr, uv0, uv1, false);
            ExpectDrawn(expected, c.name);
            // This counter is never reset, so it covers the earlier cases of the test as well.
            EXPECT_EQ(m_rasterizer.m_batchedQuads, 0);
        }
}

TEST_F(NearPlaneClipTest, SoftwareQuadsFromRecords)
{
    // A quad that may not be deferred is clipped here on a rasterizer with hardware transform too.
    for (const bool hardware : {false, true})
        for (const QuadCase& c : kQuadCases)
        {
            SCOPED_TRACE(hardware ? "hardware rasterizer, not deferrable" : "software rasterizer");
            m_rasterizer.m_hardware = hardware;
            Corner corners[4];
            MakeCorners(c.depths, corners);
            CQuadRecord record;
            for (int i = 0; i < 4; ++i)
            {
                CQuadVertex& v = record.m_vertices[i];
                const C3DVector w = World(corners[i].view);
                v.m_x = w.x;
                v.m_y = w.y;
                v.m_z = w.z;
                // A record carries colours that are already encoded, unlike the arrays given to
                // DrawQuadCorners, so encoding happens before the call.
                v.m_color = Encode(corners[i].color);
                v.m_u0 = corners[i].uv0[0];
                v.m_v0 = corners[i].uv0[1];
                v.m_u1 = corners[i].uv1[0];
                v.m_v1 = corners[i].uv1[1];
            }
            std::vector<Expected> expected;
            Clip(corners, 0, 1, 3, expected);
            Clip(corners, 1, 2, 3, expected);
            m_rasterizer.m_drawn.clear();
            // The last argument permits deferral only in the software pass, and neither pass may
            // batch the quad.
            m_context.DrawQuad(record, nullptr, nullptr, !hardware);
            ExpectDrawn(expected, c.name);
            EXPECT_EQ(m_rasterizer.m_batchedQuads, 0);
        }
}

// Covers each choice of lone corner, both behind and in front, plus the two cases where nothing is
// cut or nothing remains.
TEST_F(NearPlaneClipTest, Triangles)
{
    // DrawTriangle gives its corners the coordinates (0, 0), (1, 0), (0, 1) in both sets.
    struct Case
    {
        const char* name;
        float depths[3];
    };
    const Case cases[] = {
        {"in front", {2.0f, 6.0f, 3.5f}},        {"first behind", {0.5f, 6.0f, 3.5f}},
        {"second behind", {2.0f, -1.0f, 3.5f}},  {"third behind", {2.0f, 6.0f, 0.25f}},
        {"first in front", {2.0f, 0.5f, 0.1f}},  {"second in front", {0.3f, 6.0f, 0.8f}},
        {"third in front", {-2.0f, 0.5f, 3.5f}}, {"none in front", {0.3f, 0.5f, 0.8f}},
    };
    const float yz[3][2] = {{1.2f, 0.4f}, {-0.8f, 0.9f}, {0.3f, -1.1f}};
    const float uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    // With one colour at all corners, interpolation must leave it unchanged; blending between
    // different colours is exercised by the quad tests.
    const uint32_t color = 0xC080A0E0u;
    for (const Case& c : cases)
    {
        Corner corners[3];
        for (int i = 0; i < 3; ++i)
            corners[i] = Corner{C3DVector(c.depths[i], yz[i][0], yz[i][1]),
                                {uv[i][0], uv[i][1]},
                                {uv[i][0], uv[i][1]},
                                color};
        std::vector<Expected> expected;
        Clip(corners, 0, 1, 2, expected);
        m_rasterizer.m_drawn.clear();
        m_context.DrawTriangle(World(corners[0].view), World(corners[1].view), World(corners[2].view), color,
                               nullptr);
        ExpectDrawn(expected, c.name);
    }
}

} // namespace
