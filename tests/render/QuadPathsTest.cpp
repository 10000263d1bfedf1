// Sprites, camera-facing quads and quads given by their corners drawn once with hardware transform and
// once without: the hardware path's corners, placed by the world transform the rasterizer was given and
// projected by the draw context, must land on the software path's screen corners with the same texture
// coordinates and colours, and both paths must face the same way.
#include "render/SceneDrawContext.h"

#include "core/Color.h"
#include "image/Material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

class PathRasterizer : public CRasterizerInterface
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
                             int32_t triangleCount, CMaterial*, CMaterial*, float) override
    {
        ++m_screenDraws;
        m_vertices.assign(vertices, vertices + vertexCount);
        m_indices.assign(indices, indices + triangleCount * 3);
    }
    void AddQuad(const CQuadVertex* vertices, CMaterial*, CMaterial*) override
    {
        m_quads.emplace_back(vertices, vertices + 4);
        m_quadWorlds.push_back(m_world);
    }
    // As the Direct3D rasterizer: the colours pass the overbright encoder here.
    void AddQuadCorners(const C3DVector& p0, const C3DVector& p1, const C3DVector& p2, const C3DVector& p3,
                        uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, CMaterial* material,
                        CMaterial* secondMaterial, const float* uv0, const float* uv1, const float* uv2,
                        const float* uv3, const float* uvB0, const float* uvB1, const float* uvB2,
                        const float* uvB3) override
    {
        const C3DVector* points[4] = {&p0, &p1, &p2, &p3};
        const uint32_t colors[4] = {c0, c1, c2, c3};
        const float* first[4] = {uv0, uv1, uv2, uv3};
        const float* second[4] = {uvB0, uvB1, uvB2, uvB3};
        CQuadVertex corners[4];
        for (int k = 0; k < 4; ++k)
        {
            corners[k].m_x = points[k]->x;
            corners[k].m_y = points[k]->y;
            corners[k].m_z = points[k]->z;
            corners[k].m_color = GetOverbrightMode().m_encode(colors[k]);
            corners[k].m_u0 = first[k][0];
            corners[k].m_v0 = first[k][1];
            corners[k].m_u1 = second[k][0];
            corners[k].m_v1 = second[k][1];
        }
        AddQuad(corners, material, secondMaterial);
    }
    // Batched quads are placed by the world transform in force when they are added.
    void SetWorldTransform(const CXForm* transform) override { m_world = transform ? *transform : CXForm(); }
    bool BeginScene() override { return true; }
    void EndScene() override {}

    bool m_hardware = false;
    int m_screenDraws = 0;
    std::vector<CScreenVertex> m_vertices;
    std::vector<uint16_t> m_indices;
    std::vector<std::vector<CQuadVertex>> m_quads;
    std::vector<CXForm> m_quadWorlds;
    CXForm m_world;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// How the hardware quad batcher splits a quad's four corners into triangles.
const uint16_t kBatcherOrder[6] = {0, 1, 2, 0, 2, 3};

// Twice the signed screen area of a triangle (y downward): its sign is the facing.
float Winding(float ax, float ay, float bx, float by, float cx, float cy)
{
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// The world transform of the quads given by their corners: moved, turned and scaled by 1.5.
const CXForm& World()
{
    static const CXForm world = []
    {
        COrientation turn;
        C3DVector axis(-0.5f, 0.2f, 0.7f);
        axis.Normalize();
        turn.SetAxisAngle(axis, 1.1f);
        CXForm xform(turn, C3DVector(-4.0f, 6.0f, 2.0f));
        xform.ScaleAxes(1.5f, 1.5f, 1.5f, false);
        return xform;
    }();
    return world;
}

// Four corners round a quad ahead of the camera, as points of the world transform's space.
void LocalCorners(const CSceneDrawContext& context, C3DVector out[4])
{
    const CXForm& eye = context.GetCamera().GetXForm();
    const C3DVector centre = eye.m_position + eye.m_orientation.m_rows[0] * 11.0f +
                             eye.m_orientation.m_rows[1] * 0.8f - eye.m_orientation.m_rows[2] * 0.4f;
    // Two edges with a depth part, so the corners lie at different depths.
    const C3DVector a = eye.m_orientation.m_rows[1] * 1.3f + eye.m_orientation.m_rows[0] * 0.6f;
    const C3DVector b = eye.m_orientation.m_rows[2] * 0.9f - eye.m_orientation.m_rows[0] * 0.3f;
    const C3DVector world[4] = {centre + a - b, centre - a - b, centre - a + b, centre + a + b};
    for (int i = 0; i < 4; ++i)
        out[i] = World().InverseTransformPoint(world[i]);
}

const uint32_t kCornerColours[4] = {0xFF102030u, 0x80405060u, 0xFF708090u, 0x40A0B0C0u};
const float kCornerUV[4][2] = {{0.1f, 0.2f}, {0.9f, 0.25f}, {0.85f, 0.75f}, {0.15f, 0.8f}};
const float kCornerUV1[4][2] = {{0.5f, 0.0f}, {1.0f, 0.5f}, {0.5f, 1.0f}, {0.0f, 0.5f}};

struct QuadCase
{
    std::string name;
    std::function<void(CSceneDrawContext&)> draw;
    // A quad given by its corners, drawn under a world transform that moves, turns and scales it: its
    // software path keeps the corners' order.
    bool placed = false;
};

void PrintTo(const QuadCase& c, std::ostream* out)
{
    *out << c.name;
}

class QuadPathsTest : public testing::TestWithParam<QuadCase>
{
protected:
    void SetUp() override
    {
        // A camera turned off every axis, away from the origin, with square pixels on 640 x 480.
        COrientation orientation;
        C3DVector axis(0.3f, -0.4f, 0.866f);
        axis.Normalize();
        orientation.SetAxisAngle(axis, 0.7f);
        ASSERT_TRUE(orientation.IsOrthonormal(1e-5f));
        m_camera.SetXForm(CXForm(orientation, C3DVector(3.0f, -2.0f, 1.5f)));
        m_camera.SetNear(1.0f);
        m_camera.SetFar(500.0f);
        m_camera.SetAspect(640.0f / 480.0f);
        m_context.Attach(&m_rasterizer, nullptr);
        m_context.SetCamera(m_camera, nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    void TearDown() override { m_context.ReplaceRasterizer(nullptr); }

    CCamera m_camera;
    PathRasterizer m_rasterizer;
    CSceneDrawContext m_context;
};

TEST_P(QuadPathsTest, BothPathsAgreeThroughProjection)
{
    const QuadCase& c = GetParam();

    if (c.placed)
    {
        m_context.SetWorldTransform(&World());
        ASSERT_FALSE(m_context.IsWorldTransformIdentity());
    }
    m_rasterizer.m_hardware = true;
    c.draw(m_context);
    ASSERT_EQ(m_rasterizer.m_quads.size(), 1u) << "the hardware path hands one quad to the batcher";
    EXPECT_EQ(m_rasterizer.m_screenDraws, 0);
    const std::vector<CQuadVertex> quad = m_rasterizer.m_quads[0];
    const CXForm world = m_rasterizer.m_quadWorlds[0];

    m_rasterizer.m_hardware = false;
    c.draw(m_context);
    EXPECT_EQ(m_rasterizer.m_quads.size(), 1u) << "the software path hands no quad over";
    ASSERT_EQ(m_rasterizer.m_screenDraws, 1);
    const std::vector<CScreenVertex>& screen = m_rasterizer.m_vertices;
    ASSERT_EQ(screen.size(), 4u);
    // The software path writes sprites row by row, so their triangles are (3, 2, 1) and (0, 1, 2); a
    // quad given by its corners keeps them in order, as triangles (0, 1, 3) and (1, 2, 3).
    EXPECT_EQ(m_rasterizer.m_indices, (c.placed ? std::vector<uint16_t>{0, 1, 3, 1, 2, 3}
                                                : std::vector<uint16_t>{3, 2, 1, 0, 1, 2}));

    // Project the hardware corners through the rasterizer's world transform and the context, then pair
    // each with a software corner.
    C4DVector projected[4];
    for (int i = 0; i < 4; ++i)
    {
        C3DVector view = m_camera.GetXForm().InverseTransformPoint(world.TransformPoint(
            C3DVector(quad[size_t(i)].m_x, quad[size_t(i)].m_y, quad[size_t(i)].m_z)));
        m_context.ProjectToScreen(view, projected[i]);
        ASSERT_GT(projected[i].w, 0.0f) << c.name << " corner " << i << " in front of the camera";
    }
    int match[4] = {-1, -1, -1, -1};
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
            if (std::fabs(projected[i].x - screen[size_t(j)].m_x) < 0.02f &&
                std::fabs(projected[i].y - screen[size_t(j)].m_y) < 0.02f)
            {
                EXPECT_EQ(match[i], -1) << c.name << ": two software corners at hardware corner " << i;
                match[i] = j;
            }
        ASSERT_NE(match[i], -1) << c.name << ": hardware corner " << i << " projects to (" << projected[i].x
                                << ", " << projected[i].y << "), on no software corner";
        const CScreenVertex& s = screen[size_t(match[i])];
        const CQuadVertex& h = quad[size_t(i)];
        EXPECT_EQ(s.m_u0, h.m_u0) << c.name << " corner " << i;
        EXPECT_EQ(s.m_v0, h.m_v0) << c.name << " corner " << i;
        EXPECT_EQ(s.m_diffuse, h.m_color) << c.name << " corner " << i;
        EXPECT_NEAR(s.m_rhw, projected[i].w, 1e-5f * projected[i].w) << c.name << " corner " << i;
        EXPECT_NEAR(s.m_z, projected[i].z, 1e-4f) << c.name << " corner " << i;
    }
    // Sprites: hardware corners 0 and 1 are the software's 0 and 1; 2 and 3 trade places (the hardware
    // path runs round the quad, the software path row by row). Quads by corners: the same order.
    EXPECT_EQ(std::vector<int>(match, match + 4),
              (c.placed ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 1, 3, 2}))
        << c.name;

    // Every triangle of both paths faces the same way on screen.
    float first = 0.0f;
    for (int t = 0; t < 2; ++t)
    {
        const uint16_t* k = kBatcherOrder + t * 3;
        float hardware = Winding(projected[k[0]].x, projected[k[0]].y, projected[k[1]].x, projected[k[1]].y,
                                 projected[k[2]].x, projected[k[2]].y);
        const uint16_t* n = m_rasterizer.m_indices.data() + t * 3;
        float software = Winding(screen[n[0]].m_x, screen[n[0]].m_y, screen[n[1]].m_x, screen[n[1]].m_y,
                                 screen[n[2]].m_x, screen[n[2]].m_y);
        if (t == 0)
            first = hardware;
        EXPECT_NE(first, 0.0f) << c.name;
        EXPECT_GT(hardware * first, 0.0f) << c.name << " hardware triangle " << t;
        EXPECT_GT(software * first, 0.0f) << c.name << " software triangle " << t;
    }
}

const QuadCase kQuadCases[] = {
    {"Sprite",
     [](CSceneDrawContext& context)
     {
         const CXForm& eye = context.GetCamera().GetXForm();
         C3DVector centre = eye.m_position + eye.m_orientation.m_rows[0] * 12.0f +
                            eye.m_orientation.m_rows[1] * 1.5f - eye.m_orientation.m_rows[2] * 0.75f;
         context.DrawSprite(centre, 0.8f, nullptr, 0xFF40A0C0u);
     }},
    {"RotatedSprite",
     [](CSceneDrawContext& context)
     {
         const CXForm& eye = context.GetCamera().GetXForm();
         C3DVector centre = eye.m_position + eye.m_orientation.m_rows[0] * 9.0f -
                            eye.m_orientation.m_rows[1] * 1.0f + eye.m_orientation.m_rows[2] * 0.5f;
         context.DrawRotatedSprite(centre, C2DVector(0.9f, 0.3f), C2DVector(-0.2f, 0.6f), nullptr,
                                   0xC0FF8020u);
     }},
    {"ScreenAlignedQuad",
     [](CSceneDrawContext& context)
     {
         const CXForm& eye = context.GetCamera().GetXForm();
         C3DVector centre = eye.m_position + eye.m_orientation.m_rows[0] * 15.0f +
                            eye.m_orientation.m_rows[1] * 2.0f + eye.m_orientation.m_rows[2] * 1.0f;
         // Half axes with a depth part, so the corners lie at different depths.
         context.DrawScreenAlignedQuad(centre, C3DVector(0.5f, 1.2f, 0.2f), C3DVector(-0.4f, 0.1f, 0.9f),
                                       nullptr, 0xFFFFFFFFu);
     }},
    {"ScreenAlignedQuadUV",
     [](CSceneDrawContext& context)
     {
         const CXForm& eye = context.GetCamera().GetXForm();
         C3DVector centre = eye.m_position + eye.m_orientation.m_rows[0] * 6.0f;
         context.DrawScreenAlignedQuadUV(centre, C3DVector(0.3f, 0.7f, -0.1f), C3DVector(0.2f, 0.0f, 0.5f),
                                         nullptr, 0.25f, 0.125f, 0.75f, 0.5f, 0x80102030u);
     }},
    {"OrientedQuad",
     [](CSceneDrawContext& context)
     {
         const CXForm& eye = context.GetCamera().GetXForm();
         C3DVector centre =
             eye.m_position + eye.m_orientation.m_rows[0] * 10.0f + eye.m_orientation.m_rows[2] * -1.0f;
         // World axes, not tied to the camera.
         context.DrawOrientedQuad(centre, C3DVector(1.0f, 0.5f, 0.0f), C3DVector(0.0f, 0.3f, 1.1f), nullptr,
                                  0xFF00FF00u, 0.1f, 0.2f, 0.9f, 0.7f);
     }},
    {"QuadRecordInWorldTransform",
     [](CSceneDrawContext& context)
     {
         C3DVector corners[4];
         LocalCorners(context, corners);
         CQuadRecord record;
         for (int i = 0; i < 4; ++i)
         {
             CQuadVertex& v = record.m_vertices[i];
             v.m_x = corners[i].x;
             v.m_y = corners[i].y;
             v.m_z = corners[i].z;
             v.m_color = GetOverbrightMode().m_encode(kCornerColours[i]);
             v.m_u0 = kCornerUV[i][0];
             v.m_v0 = kCornerUV[i][1];
             v.m_u1 = kCornerUV1[i][0];
             v.m_v1 = kCornerUV1[i][1];
         }
         context.DrawQuad(record, nullptr, nullptr, true);
     },
     true},
    {"QuadCornersInWorldTransform",
     [](CSceneDrawContext& context)
     {
         C3DVector corners[4];
         LocalCorners(context, corners);
         context.DrawQuadCorners(corners, kCornerColours, nullptr, nullptr, kCornerUV, kCornerUV1, true);
     },
     true},
    {"QuadCornersUVInWorldTransform",
     [](CSceneDrawContext& context)
     {
         C3DVector corners[4];
         LocalCorners(context, corners);
         context.DrawQuadCornersUV(corners, kCornerColours, nullptr, nullptr, kCornerUV, true);
     },
     true},
    {"ColoredQuadUVInWorldTransform",
     [](CSceneDrawContext& context)
     {
         C3DVector corners[4];
         LocalCorners(context, corners);
         context.DrawColoredQuadUV(corners, 0xC0FF4020u, nullptr, nullptr, kCornerUV, true);
     },
     true},
    {"ColoredQuadInWorldTransform",
     [](CSceneDrawContext& context)
     {
         C3DVector corners[4];
         LocalCorners(context, corners);
         context.DrawColoredQuad(corners, 0xFFFF0000u, nullptr, nullptr, true);
     },
     true},
    {"GradientQuadInWorldTransform",
     [](CSceneDrawContext& context)
     {
         C3DVector corners[4];
         LocalCorners(context, corners);
         context.DrawGradientQuad(corners, kCornerColours, nullptr, nullptr, true);
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Quads, QuadPathsTest, testing::ValuesIn(kQuadCases),
                         [](const testing::TestParamInfo<QuadCase>& info) { return info.param.name; });

} // namespace
