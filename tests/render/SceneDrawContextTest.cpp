/*
 * Tests the scene context against a rasterizer that draws nothing and logs each forwarded call as
 * text. One part checks the context's own arithmetic: projecting view-space points and sizes,
 * depth scaling and clip planes moved into view space. The other checks control flow: which
 * rasterizer is current during and after a scene, what is sent on and what is held back. Attach
 * comes first in nearly every test, since without a current rasterizer there is nobody to forward
 * to. Attach itself already makes calls, so counts are taken for specific entries, or the log is
 * cleared beforehand.
 */
#include "render/SceneDrawContext.h"
#include "scene/Polyhedron.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// Records what the context forwards; its back buffer has a configurable size.
class RecordingRasterizer : public CRasterizerInterface
{
public:
    // Supplies the size from which the context builds its viewport when the caller gives none.
    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info;
        info.m_width = m_width;
        info.m_height = m_height;
        return info;
    }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t, CMaterial*, CMaterial*,
                             float) override
    {
    }
    bool BeginScene() override
    {
        m_calls.push_back("BeginScene");
        // Settable so that a test can play a device that refuses to begin a scene.
        return m_beginResult;
    }
    void EndScene() override { m_calls.push_back("EndScene"); }
    void SetCamera(const CCamera&, const CBox& viewport) override
    {
        m_calls.push_back("SetCamera");
        m_viewport = viewport;
    }
    void SetViewport(const CBox& viewport) override
    {
        m_calls.push_back("SetViewport");
        m_viewport = viewport;
    }
    void SetEnvironmentContext(CEnvironmentContext*) override { m_calls.push_back("SetEnvironmentContext"); }
    void Clear(bool, bool, uint32_t) override { m_calls.push_back("Clear"); }
    void SetWorldTransform(const CXForm* transform) override
    {
        // Null gets its own entry, so a reset can be told apart from a matrix that happens to be
        // the identity.
        m_calls.push_back(transform ? "SetWorldTransform" : "SetWorldTransform null");
    }
    void SetClipPlaneMask(uint32_t mask) override
    {
        // The mask is part of the entry, in decimal, so a count finds one exact value: three
        // planes show up as 7.
        m_calls.push_back("SetClipPlaneMask " + std::to_string(mask));
    }
    void SetClipPlane(int32_t index, const C3DVector& point, const C3DVector& normal) override
    {
        m_calls.push_back("SetClipPlane " + std::to_string(index));
        // Points and normals are stored in call order without regard to the index; a test that
        // looks them up by face relies on the planes being sent in face order.
        m_planePoints.push_back(point);
        m_planeNormals.push_back(normal);
    }
    void FlushQuads() override { m_calls.push_back("FlushQuads"); }

    std::vector<C3DVector> m_planePoints;
    std::vector<C3DVector> m_planeNormals;

    // Compares whole entries, not prefixes: counting SetWorldTransform leaves out the null calls.
    size_t Count(const std::string& call) const
    {
        size_t n = 0;
        for (const std::string& c : m_calls)
            n += c == call;
        return n;
    }

    uint32_t m_width = 1024;
    uint32_t m_height = 768;
    bool m_beginResult = true;
    CBox m_viewport;
    std::vector<std::string> m_calls;

private:
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

TEST(SceneDrawContext, ConstructionValues)
{
    CSceneDrawContext context;
    EXPECT_EQ(context.GetFrameNumber(), 1000u);
    EXPECT_FLOAT_EQ(context.GetScreenDrawValue(), 1.0f);
    EXPECT_TRUE(context.IsWorldTransformIdentity());
    EXPECT_EQ(context.GetDefaultRasterizer(), nullptr);
    EXPECT_EQ(context.GetCurrentRasterizer(), nullptr);
    EXPECT_EQ(context.GetEnvironmentContext(), nullptr);
    EXPECT_EQ(context.GetOptions(), 0u);
    EXPECT_EQ(context.GetClipPlaneMask(), 0u);
    EXPECT_FALSE(context.IsInScene());
}

TEST(SceneDrawContext, AttachAppliesTheCameraToTheWholeBackBuffer)
{
    RecordingRasterizer rasterizer;
    CSceneDrawContext context;
    // With no camera given, the context still sends one to the rasterizer, with a viewport of the
    // full back buffer and a depth range up to 1.
    EXPECT_TRUE(context.Attach(&rasterizer, nullptr));
    EXPECT_EQ(context.GetDefaultRasterizer(), &rasterizer);
    EXPECT_EQ(context.GetCurrentRasterizer(), &rasterizer);
    EXPECT_EQ(context.GetOptions(), 1u);
    EXPECT_EQ(rasterizer.Count("SetEnvironmentContext"), 1u);
    EXPECT_EQ(rasterizer.Count("SetCamera"), 1u);
    EXPECT_FLOAT_EQ(rasterizer.m_viewport.m_max.x, 1024.0f);
    EXPECT_FLOAT_EQ(rasterizer.m_viewport.m_max.y, 768.0f);
    EXPECT_FLOAT_EQ(rasterizer.m_viewport.m_max.z, 1.0f);
    // The option word is 0 after construction and 1 after Attach; turning the sorting off clears
    // that one bit again.
    context.SetSortTranslucentMeshes(false);
    EXPECT_EQ(context.GetOptions(), 0u);
}

TEST(SceneDrawContext, ProjectionOfTheDefaultCameraOn1024x768)
{
    RecordingRasterizer rasterizer;
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);
    CCamera camera;
    // This is 120 degrees. The focal length in pixels is half the width over the tangent of half
    // the angle: 512 / tan(60 degrees) = 512 / 1.732 = 295.6.
    camera.SetFieldOfView(2.0943952f);
    camera.SetAspect(1024.0f / 768.0f);
    camera.SetNear(1.0f);
    camera.SetFar(1001.0f);
    context.SetCamera(camera, nullptr);
    EXPECT_FLOAT_EQ(context.GetCenterX(), 512.0f);
    EXPECT_FLOAT_EQ(context.GetCenterY(), 384.0f);
    EXPECT_FLOAT_EQ(context.GetHalfWidth(), 512.0f);
    // The camera's aspect equals that of the viewport, so pixels come out square.
    EXPECT_FLOAT_EQ(context.GetPixelAspect(), 1.0f);
    EXPECT_NEAR(context.GetFocalLength(), 512.0f / std::tan(1.0471976f), 1e-3);
    EXPECT_NEAR(context.GetFocalLength(), 295.6f, 0.05f);
    EXPECT_FLOAT_EQ(context.GetTexelScale(), 2.0f * context.GetFocalLength());
    EXPECT_FLOAT_EQ(context.GetDepthScale(), 1.0f / 1000.0f);

    const float f = context.GetFocalLength();
    struct Case
    {
        C3DVector view;
        float x, y, depth, rhw;
    };
    // View x is the distance ahead. Depth is (far - far * near / x) / (far - near): at x = 10 that
    // is (1001 - 100.1) / 1000 = 0.9009, and at the far plane exactly 1. Points at or before the
    // near plane are not divided; they get zero coordinates, the smallest normal float as depth
    // and the lowest float as rhw, so a caller can recognize them.
    const Case cases[] = {
        {{10, 0, 0}, 512, 384, (1001.0f - 1001.0f / 10.0f) / 1000.0f, 0.1f},
        {{10, 1, 0}, 512 - f / 10.0f, 384, (1001.0f - 1001.0f / 10.0f) / 1000.0f, 0.1f},        // y is left
        {{10, 0, 2}, 512, 384 - 2.0f * f / 10.0f, (1001.0f - 1001.0f / 10.0f) / 1000.0f, 0.1f}, // z is up
        {{1001, 0, 0}, 512, 384, 1.0f, 1.0f / 1001.0f},
        {{1, 5, 5}, 0, 0, 1.1754944e-38f, -3.4028235e38f},  // on the near plane
        {{-3, 0, 0}, 0, 0, 1.1754944e-38f, -3.4028235e38f}, // behind it
    };
    for (const Case& c : cases)
    {
        C4DVector s;
        context.ProjectToScreen(c.view, s);
        EXPECT_NEAR(s.x, c.x, 1e-3) << c.view.x << "," << c.view.y << "," << c.view.z;
        EXPECT_NEAR(s.y, c.y, 1e-3);
        EXPECT_NEAR(s.z, c.depth, 1e-5);
        EXPECT_FLOAT_EQ(s.w, c.rhw);
    }

    // A point 0.05 units from the eye is measured at 0.1.
    EXPECT_NEAR(context.ProjectSize(C3DVector(0.05f, 0, 0), 1.0f), f / 0.1f, 1e-2);
    // The distance is an estimate without a square root: the largest component plus a quarter of
    // the sum of the others. Here it gives 9, where the true length is about 8.94, and the size
    // becomes 2 * 295.6 / 9 = 65.7 pixels.
    EXPECT_NEAR(context.ProjectSize(C3DVector(0, 8, 4), 2.0f), 2.0f * f / 9.0f, 1e-3); // 8 + (0 + 4) / 4
}

TEST(SceneDrawContext, OrthographicProjectionUsesPixelsPerUnit)
{
    RecordingRasterizer rasterizer;
    CSceneDrawContext context;
    context.Attach(&rasterizer, nullptr);
    CCamera camera;
    camera.EnableOrthographic();
    camera.SetOrthographicWidth(100.0f);
    camera.SetAspect(1024.0f / 768.0f);
    camera.SetNear(1.0f);
    camera.SetFar(101.0f);
    CBox viewport(C3DVector(0, 0, 0), C3DVector(1024, 768, 1));
    context.SetCamera(camera, &viewport);
    // The viewport width over the orthographic width: 1024 / 100.
    EXPECT_FLOAT_EQ(context.GetPixelsPerUnit(), 10.24f);
    EXPECT_FLOAT_EQ(context.GetTexelScale(), 20.48f);
    C4DVector s;
    // Ten units left move the point 10 * 10.24 = 102.4 pixels left, and five down move it 51.2
    // pixels down. Depth is linear here, (51 - 1) / (101 - 1) = 0.5, and w stays 1 because nothing
    // is divided by distance.
    context.ProjectToScreen(C3DVector(51, 10, -5), s);
    EXPECT_FLOAT_EQ(s.x, 512.0f - 102.4f);
    EXPECT_FLOAT_EQ(s.y, 384.0f + 51.2f);
    EXPECT_FLOAT_EQ(s.z, 0.5f);
    EXPECT_FLOAT_EQ(s.w, 1.0f);
    // The distance of 500 has no effect: 3 * 10.24 = 30.72.
    EXPECT_FLOAT_EQ(context.ProjectSize(C3DVector(500, 0, 0), 3.0f), 30.72f);
}

TEST(SceneDrawContext, ScenesRestoreTheDefaultRasterizerAndCountFrames)
{
    RecordingRasterizer main, other;
    CSceneDrawContext context;
    context.Attach(&main, nullptr);
    CBox viewport(C3DVector(0, 0, 0), C3DVector(320, 200, 1));

    EXPECT_TRUE(context.BeginScene(&viewport, nullptr, true));
    EXPECT_EQ(context.GetCurrentRasterizer(), &main);
    EXPECT_TRUE(context.IsInScene());
    EXPECT_FLOAT_EQ(main.m_viewport.m_max.x, 320.0f);
    EXPECT_TRUE(context.EndScene());
    EXPECT_EQ(context.GetCurrentRasterizer(), &main);
    EXPECT_FALSE(context.IsInScene());

    // A rasterizer passed to BeginScene is current for that scene alone; EndScene puts the
    // attached one back.
    EXPECT_TRUE(context.BeginScene(nullptr, &other, true));
    EXPECT_EQ(context.GetCurrentRasterizer(), &other);
    EXPECT_EQ(other.Count("BeginScene"), 1u);
    context.EndScene();
    EXPECT_EQ(other.Count("EndScene"), 1u);
    EXPECT_EQ(context.GetCurrentRasterizer(), &main);

    // Stays false for the rest of the test, so the scenes in the loop below fail to begin as well.
    main.m_beginResult = false;
    EXPECT_FALSE(context.BeginScene(nullptr, nullptr, true)) << "a lost device answers through the context";
    context.EndScene();

    for (int n = 0; n < 5; ++n)
    {
        context.BeginScene(nullptr, nullptr, true);
        context.EndScene();
    }
    // Failed scenes count too: two successful ones, the refused one and the five from the loop
    // make 8.
    EXPECT_EQ(context.GetFrameNumber(), 1000u + 8u);
}

TEST(SceneDrawContext, ASceneWithoutRasterizerForwardsNothing)
{
    RecordingRasterizer main;
    CSceneDrawContext context;
    context.Attach(&main, nullptr);
    // Attach has already logged calls; without this the check for an empty log would fail.
    main.m_calls.clear();
    // The last argument being false wins over the rasterizer passed in: the current one is null
    // until EndScene restores the default.
    EXPECT_TRUE(context.BeginScene(nullptr, &main, false));
    EXPECT_EQ(context.GetCurrentRasterizer(), nullptr);
    context.Clear(true, true, 0xFF000000);
    context.FlushQuads();
    CXForm moved(C3DVector(1, 2, 3));
    context.SetWorldTransform(&moved);
    context.AddClipPlane(C3DVector(0, 0, 0), C3DVector(1, 0, 0));
    context.EnableClipPlanes(true);
    context.SetDepthRange(0.0f, 0.5f);
    context.EndScene();
    EXPECT_TRUE(main.m_calls.empty()) << main.m_calls.front();
    EXPECT_FALSE(context.IsWorldTransformIdentity());
    // One plane was added, so the mask has bit 0 set although no rasterizer heard of it.
    EXPECT_EQ(context.GetClipPlaneMask(), 1u) << "the context keeps its own state";
    EXPECT_EQ(context.GetCurrentRasterizer(), &main);
}

TEST(SceneDrawContext, WorldTransformForwardsAndTracksIdentity)
{
    RecordingRasterizer main;
    CSceneDrawContext context;
    context.Attach(&main, nullptr);
    CXForm moved(C3DVector(1, 2, 3));
    context.SetWorldTransform(&moved);
    EXPECT_FALSE(context.IsWorldTransformIdentity());
    EXPECT_FLOAT_EQ(context.GetWorldTransform().m_position.z, 3.0f);
    // An identity matrix passed explicitly must be recognized by its values, not just by a null
    // pointer.
    CXForm identity;
    context.SetWorldTransform(&identity);
    EXPECT_TRUE(context.IsWorldTransformIdentity());
    context.SetWorldTransform(&moved);
    // Null resets the stored transform as well as the flag, so no part of the earlier translation
    // remains.
    context.SetWorldTransform(nullptr);
    EXPECT_TRUE(context.IsWorldTransformIdentity());
    EXPECT_FLOAT_EQ(context.GetWorldTransform().m_position.x, 0.0f);
    EXPECT_EQ(main.Count("SetWorldTransform null"), 1u);
    // The moved transform twice and the explicit identity once; the null call is counted under its
    // own entry.
    EXPECT_EQ(main.Count("SetWorldTransform"), 3u);
}

TEST(SceneDrawContext, ClipPlaneMasksAreSentOnlyOnChange)
{
    RecordingRasterizer main;
    CSceneDrawContext context;
    context.Attach(&main, nullptr);
    for (int i = 0; i < 3; ++i)
        context.AddClipPlane(C3DVector(float(i), 0, 0), C3DVector(0, 0, 1));
    // Three planes give the mask (1 << 3) - 1 = 7. The repeated call leaves the mask as it is and
    // must send nothing.
    context.EnableClipPlanes(true);
    context.EnableClipPlanes(true);
    EXPECT_EQ(main.Count("SetClipPlaneMask 7"), 1u);
    context.EnableClipPlanes(false);
    EXPECT_EQ(main.Count("SetClipPlaneMask 0"), 1u);
    // The mask is already 0 after disabling, so the setter stays silent too.
    context.SetClipPlaneMask(0);
    EXPECT_EQ(main.Count("SetClipPlaneMask 0"), 1u);
    context.ClearClipPlanes();
    EXPECT_EQ(main.Count("SetClipPlaneMask 0"), 2u) << "clearing always tells the rasterizer";
    EXPECT_TRUE(context.GetClipPlanes().empty());

    // From 32 planes on every bit is set (a shift by 32 or more would be undefined).
    for (int planes = 0; planes < 40; ++planes)
        context.AddClipPlane(C3DVector(0, 0, 0), C3DVector(0, 0, 1));
    // The earlier planes were cleared, so the list holds exactly 40, more than the 32 bits of the
    // mask can name.
    context.EnableClipPlanes(true);
    EXPECT_EQ(context.GetClipPlaneMask(), 0xFFFFFFFFu);
    EXPECT_EQ(main.Count("SetClipPlaneMask 4294967295"), 1u);
}

TEST(SceneDrawContext, ClipPlanesFromPolyhedra)
{
    // A cube of half-size 1 and a taller box with the same face order.
    const auto box = [](float halfHeight)
    {
        std::vector<C3DVector> corners;
        // The three low bits of i pick the signs of x, y and z: i = 5 gives (1, -1, halfHeight).
        // All eight combinations are the corners of the box.
        for (int i = 0; i < 8; ++i)
            corners.emplace_back(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f,
                                 i & 4 ? halfHeight : -halfHeight);
        CPolyhedron p;
        EXPECT_TRUE(p.SetFromPoints(corners.data(), 8));
        return p;
    };
    const CPolyhedron cube = box(1), tall = box(3);
    RecordingRasterizer main;
    CSceneDrawContext context;
    context.Attach(&main, nullptr);

    // Without a second polyhedron the rasterizer gets the planes of the first, one call for each
    // face and with the face's own index.
    context.SetClipPlanes(cube, nullptr);
    ASSERT_EQ(context.GetClipPlanes().size(), 6u);
    ASSERT_EQ(main.m_planePoints.size(), 6u);
    for (int face = 0; face < 6; ++face)
    {
        EXPECT_EQ(main.Count("SetClipPlane " + std::to_string(face)), 1u);
        EXPECT_EQ(main.m_planeNormals[face].x, cube.m_faces[face].m_normal.x);
        EXPECT_EQ(main.m_planePoints[face].z, cube.GetFacePoint(face).z);
    }
    context.EnableClipPlanes(true);
    EXPECT_EQ(main.Count("SetClipPlaneMask 63"), 1u);

    // The rasterizer's planes from b, the software planes from a.
    main.m_planePoints.clear();
    main.m_planeNormals.clear();
    // The two boxes differ only in height, so the z of the face points shows which one reached the
    // rasterizer.
    context.SetClipPlanes(cube, &tall);
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(main.m_planePoints[face].z, tall.GetFacePoint(face).z);

    // A b with more faces than a uses as many as a has, with a log line.
    const C3DVector tetraPoints[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    CPolyhedron tetra;
    ASSERT_TRUE(tetra.SetFromPoints(tetraPoints, 4));
    // Must exist before the call below in order to catch its message.
    test::LogCapture log;
    main.m_planePoints.clear();
    // The tetrahedron has 4 faces and the cube 6. The smaller count limits both lists, so software
    // and rasterizer planes keep matching by index.
    context.SetClipPlanes(tetra, &cube);
    EXPECT_EQ(context.GetClipPlanes().size(), 4u);
    EXPECT_EQ(main.m_planePoints.size(), 4u);
    EXPECT_TRUE(
        log.Contains("CSceneDrawContext::SetClipPlanes - 6 rasterizer planes for 4 faces, using 4\n"));
}

TEST(SceneDrawContext, ClipPlanesAreKeptInViewSpace)
{
    RecordingRasterizer main;
    CSceneDrawContext context;
    context.Attach(&main, nullptr);
    CCamera camera;
    // Eye at (10, 0, 0) looking along world -Y: view X = world -Y, view Y (left) = world +X.
    COrientation turned;
    // The rows hold the view axes in world coordinates: forward, left and up.
    turned.m_rows[0] = C3DVector(0, -1, 0);
    turned.m_rows[1] = C3DVector(1, 0, 0);
    turned.m_rows[2] = C3DVector(0, 0, 1);
    camera.SetXForm(CXForm(turned, C3DVector(10, 0, 0)));
    // Has to come before the plane is added, since the plane is converted with the camera set at
    // that time.
    context.SetCamera(camera, nullptr);
    // Relative to the eye the point is (0, -5, 0), which is 5 along view x. The normal becomes (1,
    // 0, 0), and m_d is minus the dot product of the two, -5.
    context.AddClipPlane(C3DVector(10, -5, 0), C3DVector(0, -1, 0));
    ASSERT_EQ(context.GetClipPlanes().size(), 1u);
    const CPlane& plane = context.GetClipPlanes()[0];
    EXPECT_NEAR(plane.m_normal.x, 1.0f, 1e-6);
    EXPECT_NEAR(plane.m_normal.y, 0.0f, 1e-6);
    EXPECT_NEAR(plane.m_d, -5.0f, 1e-5) << "the plane lies 5 units in front of the eye";
}

TEST(SceneDrawContext, ReplaceRasterizerActsOnlyWithACurrentOne)
{
    RecordingRasterizer first, second;
    CSceneDrawContext context;
    // Ignored, because nothing has been attached yet.
    context.ReplaceRasterizer(&first);
    EXPECT_EQ(context.GetDefaultRasterizer(), nullptr);
    context.Attach(&first, nullptr);
    context.ReplaceRasterizer(&second);
    EXPECT_EQ(context.GetDefaultRasterizer(), &second);
    EXPECT_EQ(context.GetCurrentRasterizer(), &second);
    EXPECT_EQ(second.Count("SetEnvironmentContext"), 1u);
    // Null is accepted and empties both pointers, which brings the context back to the state where
    // replacing does nothing; the next call shows this.
    context.ReplaceRasterizer(nullptr);
    EXPECT_EQ(context.GetDefaultRasterizer(), nullptr);
    EXPECT_EQ(context.GetCurrentRasterizer(), nullptr);
    context.ReplaceRasterizer(&first);
    EXPECT_EQ(context.GetDefaultRasterizer(), nullptr) << "no current rasterizer: nothing changes";
}

TEST(SceneDrawContext, DepthRangeRescalesAndResendsTheViewport)
{
    RecordingRasterizer main;
    CSceneDrawContext context;
    context.Attach(&main, nullptr);
    CCamera camera;
    camera.SetNear(1.0f);
    camera.SetFar(11.0f);
    context.SetCamera(camera, nullptr);
    context.SetDepthRange(0.5f, 1.0f);
    // The depth range is spread over the distance between the planes: (1.0 - 0.5) / (11 - 1) =
    // 0.05.
    EXPECT_FLOAT_EQ(context.GetDepthScale(), 0.05f);
    // A single call shows that setting the camera did not go through SetViewport; the new range
    // alone caused it.
    EXPECT_EQ(main.Count("SetViewport"), 1u);
    EXPECT_FLOAT_EQ(main.m_viewport.m_min.z, 0.5f);
    C4DVector s;
    // At the far plane the depth is 0.5 + (11 - 11 * 1 / 11) * 0.05 = 1, the upper end of the
    // range.
    context.ProjectToScreen(C3DVector(11, 0, 0), s);
    EXPECT_FLOAT_EQ(s.z, 1.0f);
}

} // namespace
