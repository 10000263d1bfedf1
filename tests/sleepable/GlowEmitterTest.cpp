// Glow emitters: the key table, a missing texture, the distance and near fades, the occlusion rays
// with their timing and fading, and the screen quads handed to a recording rasterizer.
#include "GlowFixture.h"

#include "core/Color.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "platform/crt/Random.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "scene/Octree.h"

#include <algorithm>

namespace
{

using test::LevelHostWorld;

// Used both for the fake back buffer and for the expected quad sizes, so the two stay in step: an
// angular size of 10 degrees, 0.17453 radians, gives a half-size of 480 * 0.17453 = 83.8 pixels.
constexpr float SCREEN_HEIGHT = 480.0f;

// Keeps the screen rectangles it is given: their bounds, colour and material.
class RectRecorder : public CRasterizerInterface
{
public:
    // HalfSize measures the width only, so a quad of the wrong height shows up only through
    // CentreY.
    struct Rect
    {
        float left, top, right, bottom;
        uint32_t color;
        CMaterial* material;
        float HalfSize() const { return (right - left) * 0.5f; }
        float CentreX() const { return (left + right) * 0.5f; }
        float CentreY() const { return (top + bottom) * 0.5f; }
    };

    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info;
        info.m_width = 640;
        info.m_height = uint32_t(SCREEN_HEIGHT);
        return info;
    }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    bool HasHardwareTransform() override { return false; }
    // Reduces the vertices to their bounding box and ignores the indices. Vertex 0 seeds the box,
    // so count must be at least 1, and its colour stands for the whole quad. One Rect is stored
    // per call, so tests that check the size of m_rects count draw calls; two glows batched into
    // one call would be recorded as one large rectangle.
    void DrawScreenTriangles(const CScreenVertex* vertices, int32_t count, const uint16_t*, int32_t,
                             CMaterial* material, CMaterial*, float) override
    {
        Rect rect{vertices[0].m_x, vertices[0].m_y,       vertices[0].m_x,
                  vertices[0].m_y, vertices[0].m_diffuse, material};
        for (int32_t i = 1; i < count; ++i)
        {
            rect.left = std::min(rect.left, vertices[i].m_x);
            rect.right = std::max(rect.right, vertices[i].m_x);
            rect.top = std::min(rect.top, vertices[i].m_y);
            rect.bottom = std::max(rect.bottom, vertices[i].m_y);
        }
        m_rects.push_back(rect);
    }
    bool BeginScene() override { return true; }
    void EndScene() override {}

    // Grows with each draw call until Frame clears it, so it holds the quads of the latest frame
    // only.
    std::vector<Rect> m_rects;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// What the fake physics ray saw, and whether it hits.
struct RayLog
{
    int calls = 0;
    bool blocked = false;
    C3DVector start, end;
    uint32_t flags = 0;
    // The starting values of tag, bLong and bNearest are the opposite of what the ray test expects
    // (14, true, false), so those checks can't pass unless a ray was really cast.
    int32_t tag = -1;
    bool bLong = false, bNearest = true;
};
// Global so that the fake ray, a lambda without captures, can write to it and the tests can read
// it.
RayLog g_rays;

// Starts a fresh log and puts the fakes into the level seams. Call it after the world is built and
// before the first frame whose rays matter. LevelHostWorld empties the seams when it is destroyed,
// so each test that needs rays must install them again.
void InstallFakeRay()
{
    g_rays = RayLog{};
    auto& physics = GetLevelSeams().physics;
    physics.IntersectRay = [](RayInfo& query, int32_t tag, bool bLong, bool bNearest, CCollisionBody**)
    {
        ++g_rays.calls;
        g_rays.start = query.m_start;
        g_rays.end = query.m_end;
        g_rays.flags = query.m_flags;
        g_rays.tag = tag;
        g_rays.bLong = bLong;
        g_rays.bNearest = bNearest;
        return g_rays.blocked;
    };
    // Puts the group in the low five bits, so for groups below 32 the tag can be split again: the
    // 14 expected by the ray test is index 0 * 32 + group 14.
    physics.MakeCollisionTag = [](int32_t group, int32_t index) { return index * 32 + group; };
}

// The GlowTestBase part is built before the members, so the flare texture and the current folder
// are in place before the world starts, and they outlast it on the way down.
class GlowEmitterTest : public testing::Test, protected test::GlowTestBase
{
protected:
    void SetUp() override
    {
        // The overbright mode lives outside the fixture, so it is set to 0 here for exact colour
        // checks and put back to 1 in TearDown for the tests that follow.
        SetOverbrightMode(0);
        m_context.Attach(&m_recorder, nullptr);
        CCamera camera; // at the origin looking along +x
        camera.SetNear(0.1f);
        m_context.SetCamera(camera, nullptr);
        // HostCamera is a static that keeps its value between tests, so it is overwritten here.
        // The draw context and the level seams then describe the same camera.
        test::HostCamera() = camera;
    }
    void TearDown() override
    {
        m_context.ReplaceRasterizer(nullptr);
        SetOverbrightMode(1);
    }
    // One frame at the world time: the glows given are seen, then drawn.
    void Frame(double time, std::initializer_list<CGlowEmitter*> seen)
    {
        // The order matters: the time is set first, old rectangles are dropped, the glows are
        // marked as seen, and only then does RenderGlows fade and draw. A registered glow left out
        // of the list counts as unseen and falls to visibility 0. An empty list still records the
        // render time.
        m_world.SetWorldTime(time);
        m_recorder.m_rects.clear();
        for (CGlowEmitter* glow : seen)
            glow->OnVisible(m_context);
        CGlowEmitter::RenderGlows(m_context);
    }

    // Members are destroyed in reverse order, so the context goes before the recorder it was
    // attached to, and both go before the world.
    LevelHostWorld m_world;
    RectRecorder m_recorder;
    CSceneDrawContext m_context;
};

} // namespace

TEST_F(GlowEmitterTest, KeysAndTheirDefaults)
{
    struct Case
    {
        const char* text;
        float angle, size, maxRange, fadeRange, inverseSpan, minSize;
        uint32_t color;
    };
    // The expected values show the rules. FadeRange defaults to three quarters of MaxRange (100
    // gives 75, 40 gives 30). The inverse span is 1 / (MaxRange - FadeRange), so 1 / (40 - 30) =
    // 0.1, and it is 0 when FadeRange reaches or passes MaxRange, which avoids a division by zero.
    // Missing colour components stay 255, so "0, 255" becomes 0xFF00FFFF.
    const Case cases[] = {
        {"glow = flare.tga", 0, 0, 100, 75, 1.0f / 25, 2, 0xFFFFFFFFu},
        {"glow = flare.tga\nMaxRange = 40", 0, 0, 40, 30, 0.1f, 2, 0xFFFFFFFFu},
        {"glow = flare.tga\nfov = 10\nsize = 0.5\nMaxRange = 40\nFadeRange = 40\nMinSize = 3\nRGBA = 255, 0, "
         "0, 128",
         10 * 0.017453292f, 0.5f, 40, 40, 0, 3, 0x80FF0000u},
        {"glow = flare.tga\nFadeRange = 150", 0, 0, 100, 150, 0, 2, 0xFFFFFFFFu},
        {"glow = flare.tga\nRGBA = 0, 255", 0, 0, 100, 75, 1.0f / 25, 2, 0xFF00FFFFu},
    };
    for (const Case& c : cases)
    {
        auto glow = MakeGlow(c.text);
        EXPECT_FLOAT_EQ(glow->m_angularSize, c.angle) << c.text;
        EXPECT_FLOAT_EQ(glow->m_size, c.size) << c.text;
        EXPECT_FLOAT_EQ(glow->m_maxRange, c.maxRange) << c.text;
        EXPECT_FLOAT_EQ(glow->m_fadeRange, c.fadeRange) << c.text;
        EXPECT_FLOAT_EQ(glow->m_inverseFadeSpan, c.inverseSpan) << c.text;
        EXPECT_FLOAT_EQ(glow->m_minSize, c.minSize) << c.text;
        EXPECT_EQ(glow->m_color.m_value, c.color) << c.text;
        EXPECT_EQ(glow->GetGlowKind(), 0);
    }
}

TEST_F(GlowEmitterTest, InitPreparesTheMaterialAndFilesTheGlow)
{
    // Declared before the inner scope so that the octree outlives the glow filed in it.
    COctree octree;
    octree.Reset(CBox(C3DVector(-100, -100, -100), C3DVector(100, 100, 100)));
    CMaterial* material =
        dynamic_cast<CMaterial*>(GetWorldDataSet()->GetAssetByName("data/textures/flare.tga"));
    ASSERT_NE(material, nullptr);
    // Sets two flags that Init must clear. The later mask 0x300001 covers both of them and
    // 0x100000, which must be the only one left.
    material->m_materialFlags |= 0x1 | 0x200000;
    {
        // The scope ends the glow's life before the last check, which shows that its destructor
        // takes it off the glow list.
        CGlowEmitter glow;
        glow.m_flags |= BOUNDED_SECOND_DRAW_FLAG;
        ASSERT_TRUE(glow.Init(nullptr, nullptr, 0, "glow = flare.tga\nsize = 2"));
        EXPECT_EQ(glow.GetMaterial(), material);
        EXPECT_EQ(glow.m_texture, material->GetIndex());
        EXPECT_EQ(material->m_materialFlags & 0x300001, 0x100000u);
        EXPECT_EQ(material->m_renderFlags & RENDER_BLEND_MODE, BLEND_MODE_ALPHA);
        EXPECT_EQ(glow.m_flags & (BOUNDED_RENDERABLE | BOUNDED_SECOND_DRAW_FLAG), BOUNDED_RENDERABLE);
        EXPECT_TRUE(glow.IsInHierarchy());
        EXPECT_TRUE(glow.IsStatic());
        EXPECT_EQ(glow.m_box.m_min, C3DVector(-2, -2, -2));
        EXPECT_EQ(glow.m_box.m_max, C3DVector(2, 2, 2));
        const auto& list = CGlowEmitter::GetGlowList();
        // Counts instead of searching, so a glow registered twice would fail too.
        EXPECT_EQ(std::count(list.begin(), list.end(), &glow), 1);
        EXPECT_TRUE(glow.PrepareDraw(m_context));
    }
    EXPECT_TRUE(CGlowEmitter::GetGlowList().empty());
}

TEST_F(GlowEmitterTest, InitPlacesTheGlowAtTheAttachPointsWorldTransform)
{
    auto mesh = BuildShadedMesh("Lamp", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    auto point = CreateAttachPoint(ATTACH_STRING);
    point->m_xform = CXForm(C3DVector(0, 1, 2));
    // The returned index is what Init takes to find the attach point. Its local place (0, 1, 2)
    // under an instance at (10, 0, 0) gives (10, 1, 2), and size 0.5 spreads the box by 0.5 each
    // way.
    const int32_t attachIndex = mesh->AddAttachPoint(std::move(point), false, -1);
    ASSERT_GE(attachIndex, 0);
    FinishShadedMesh(*mesh, nullptr);
    {
        CMeshInstance instance;
        const CXForm at(C3DVector(10, 0, 0));
        instance.Init(mesh.get(), &at, nullptr);
        CGlowEmitter glow;
        ASSERT_TRUE(glow.Init(nullptr, &instance, uint32_t(attachIndex), "glow = flare.tga\nsize = 0.5"));
        EXPECT_EQ(glow.m_transform.m_position, C3DVector(10, 1, 2));
        EXPECT_EQ(glow.m_box.m_min, C3DVector(9.5f, 0.5f, 1.5f));
        EXPECT_EQ(glow.m_box.m_max, C3DVector(10.5f, 1.5f, 2.5f));
    }
}

TEST_F(GlowEmitterTest, AMissingTextureLeavesTheGlowUnregistered)
{
    COctree octree;
    octree.Reset(CBox(C3DVector(-100, -100, -100), C3DVector(100, 100, 100)));
    test::LogCapture log;
    CGlowEmitter glow;
    EXPECT_FALSE(glow.Init(nullptr, nullptr, 0, "glow = missing.tga\nsize = 1"));
    EXPECT_TRUE(log.Contains("CGlowEmitter::Init Texture data/textures/missing.tga Not Found!\n"));
    EXPECT_FALSE(glow.IsInHierarchy());
    EXPECT_TRUE(CGlowEmitter::GetGlowList().empty());
    EXPECT_EQ(glow.m_texture, -1);
    // No glow key: nothing at all, not even the reset of the render time.
    Frame(5.0, {});
    // Drops the missing-texture message so that the empty-log check covers only the next Init.
    log.Clear();
    EXPECT_FALSE(glow.Init(nullptr, nullptr, 0, "size = 1\nfov = 3"));
    EXPECT_EQ(log.Text(), "");
    // An Init that gets as far as a valid glow sets this time back to 0, so the surviving 5.0
    // proves that Init returned before the reset.
    EXPECT_EQ(CGlowEmitter::GetPreviousRenderTime(), 5.0);
    EXPECT_FALSE(glow.Init(nullptr, nullptr, 0, nullptr));
}

TEST_F(GlowEmitterTest, DistanceFade)
{
    struct Case
    {
        float distance;
        // Both fades are linear and rounded: at 0.375 the near fade is (0.375 - 0.25) / 0.25 =
        // 0.5, so 127.5 becomes 128; at 99 the far fade is (100 - 99) / 25 = 0.04, so 10.2 becomes
        // 10.
        uint32_t alpha;
    };
    // Default ranges: fade from 75 to 100; near fade from 0.25 to 0.5.
    const Case cases[] = {{0.2f, 0}, {0.25f, 0}, {0.375f, 128}, {0.5f, 255},
                          {1, 255},  {75, 255},  {87.5f, 128},  {99, 10}};
    for (const Case& c : cases)
    {
        // Each pass makes a new glow and destroys the last one, so one glow is listed at a time.
        // Init also resets the render time, which lets a single frame at 10.0 fade it fully in.
        auto glow = MakeGlow("glow = flare.tga\nRGBA = 255, 255, 255, 255", C3DVector(c.distance, 0, 0));
        Frame(10.0, {glow.get()});
        // A quad is expected even where the alpha is 0: the distance fade changes only the colour,
        // while a visibility of 0 drops the quad.
        ASSERT_EQ(m_recorder.m_rects.size(), 1u) << c.distance;
        EXPECT_EQ(m_recorder.m_rects[0].color >> 24, c.alpha) << c.distance;
        EXPECT_EQ(m_recorder.m_rects[0].color & 0xFFFFFF, 0xFFFFFFu) << c.distance;
    }
}

TEST_F(GlowEmitterTest, AFadeRangeAtTheMaximumRangeHasNoDistanceFade)
{
    InstallFakeRay();
    auto glow = MakeGlow("glow = flare.tga\nMaxRange = 50\nFadeRange = 50", C3DVector(49.9f, 0, 0));
    Frame(10.0, {glow.get()});
    ASSERT_EQ(m_recorder.m_rects.size(), 1u);
    EXPECT_EQ(m_recorder.m_rects[0].color >> 24, 255u);
    // Beyond the maximum range the occlusion test hides it, without casting a ray.
    glow->m_transform.m_position = C3DVector(50.1f, 0, 0);
    const int rays = g_rays.calls;
    // One second later a new occlusion test is due, so an unchanged ray count means the range
    // check came first. The same second is long enough for the whole fade-out.
    Frame(11.0, {glow.get()});
    EXPECT_EQ(g_rays.calls, rays);
    EXPECT_EQ(glow->m_visibility, 0.0f);
    EXPECT_TRUE(m_recorder.m_rects.empty());
}

TEST_F(GlowEmitterTest, TheFirstRenderAfterInitFadesFullyIn)
{
    m_world.SetWorldTime(3.0);
    CGlowEmitter::RenderGlows(m_context); // a previous level's frame
    auto glow = MakeGlow("glow = flare.tga", C3DVector(10, 0, 0));
    EXPECT_EQ(CGlowEmitter::GetPreviousRenderTime(), 0.0);
    // With the render time reset to 0 the step is 3.02 s, enough to fade fully in. Had the 3.0 of
    // the earlier frame remained, 0.02 s at 6 per second would give only 0.12.
    Frame(3.02, {glow.get()});
    EXPECT_EQ(glow->m_visibility, 1.0f);
    ASSERT_EQ(m_recorder.m_rects.size(), 1u);
}

TEST_F(GlowEmitterTest, ABlockedRayFadesTheGlowOutAtSixPerSecond)
{
    InstallFakeRay();
    auto glow = MakeGlow("glow = flare.tga\nsize = 1", C3DVector(10, 0, 0));
    Frame(10.0, {glow.get()});
    ASSERT_EQ(g_rays.calls, 1);
    EXPECT_EQ(glow->m_visibility, 1.0f);
    // The ray: from the camera toward the centre, stopping size short, long, not nearest, tag 14.
    EXPECT_EQ(g_rays.start, C3DVector(0, 0, 0));
    EXPECT_NEAR(g_rays.end.x, 9.0f, 1e-5f);
    EXPECT_EQ(g_rays.flags & 0x2009u, 0x2009u);
    EXPECT_EQ(g_rays.tag, 14);
    EXPECT_TRUE(g_rays.bLong);
    EXPECT_FALSE(g_rays.bNearest);

    g_rays.blocked = true;
    double time = 10.0;
    // Frames of 1/30 s: the next ray comes 0.35 to 0.385 s later; from then on 0.2 per frame.
    while (g_rays.calls == 1)
    {
        time += 1.0 / 30.0;
        Frame(time, {glow.get()});
        // Ends the loop if no second ray is ever cast; otherwise it would run forever.
        ASSERT_LT(time, 10.5);
    }
    EXPECT_GE(time, 10.35);
    // The frame that casts the blocked ray already fades by 0.2, so the first value kept is 0.8.
    // The sixth expected value checks that the visibility stops at 0.
    std::vector<float> seen = {glow->m_visibility};
    for (int i = 0; i < 5; ++i)
    {
        time += 1.0 / 30.0;
        Frame(time, {glow.get()});
        seen.push_back(glow->m_visibility);
    }
    const float expected[] = {0.8f, 0.6f, 0.4f, 0.2f, 0.0f, 0.0f};
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR(seen[i], expected[i], 1e-4f) << i;
    EXPECT_TRUE(m_recorder.m_rects.empty());
}

TEST_F(GlowEmitterTest, OcclusionTestTimesFollowTheRandomSequence)
{
    InstallFakeRay();
    auto glow = MakeGlow("glow = flare.tga", C3DVector(10, 0, 0));
    const uint32_t seed = 1234;
    // Seeded after MakeGlow, so random numbers drawn while the glow is made can't shift the
    // sequence. The replay below matches only if each ray test draws exactly one number.
    platform::srand(seed);
    std::vector<double> rayTimes;
    for (int frame = 0; frame <= 300; ++frame)
    {
        const double time = 20.0 + frame * 0.01;
        const int before = g_rays.calls;
        Frame(time, {glow.get()});
        if (g_rays.calls != before)
            rayTimes.push_back(time);
    }
    // The same sequence replayed: a test at the first frame at or after next + 0.35.
    platform::srand(seed);
    std::vector<double> expected;
    // Starting at 0 makes the first frame, at 20.0, cast a ray at once.
    double next = 0.0;
    for (int frame = 0; frame <= 300; ++frame)
    {
        const double time = 20.0 + frame * 0.01;
        // The trip through float matters: near 20 neighbouring floats are about 2e-6 apart, enough
        // to move a test to another frame when the sum falls close to a frame time.
        if (time >= double(float(next)) + 0.35)
        {
            expected.push_back(time);
            // Adds 0 to 0.035 s, so with the fixed 0.35 the wait is 0.35 to 0.385 s.
            next = time + double(platform::rand()) / 32767.0 * 0.035;
        }
    }
    EXPECT_EQ(rayTimes, expected);
    EXPECT_GE(rayTimes.size(), 7u);
    for (size_t i = 1; i < rayTimes.size(); ++i)
    {
        EXPECT_GE(rayTimes[i] - rayTimes[i - 1], 0.35 - 1e-9);
        // The upper bound allows one extra frame of 0.01 s, since a ray can only be cast when a
        // frame is drawn; 1e-9 absorbs rounding.
        EXPECT_LE(rayTimes[i] - rayTimes[i - 1], 0.385 + 0.01 + 1e-9);
    }
}

TEST_F(GlowEmitterTest, WithoutPhysicsAGlowIsNeverOccluded)
{
    auto glow = MakeGlow("glow = flare.tga", C3DVector(30, 0, 0));
    for (int frame = 0; frame < 100; ++frame)
    {
        // The frames span 4.95 s, long enough for many occlusion tests to fall due, and
        // InstallFakeRay is not called here.
        Frame(1.0 + frame * 0.05, {glow.get()});
        EXPECT_EQ(glow->m_visibility, 1.0f) << frame;
    }
}

TEST_F(GlowEmitterTest, UnseenAndBehindTheNearPlaneGlowsAreNotDrawn)
{
    auto ahead = MakeGlow("glow = flare.tga", C3DVector(10, 0, 0));
    auto behind = MakeGlow("glow = flare.tga", C3DVector(-10, 0, 0));
    // In front of the camera but nearer than the near distance of 0.1 set in SetUp.
    auto atNear = MakeGlow("glow = flare.tga", C3DVector(0.05f, 0, 0));
    Frame(10.0, {ahead.get(), behind.get(), atNear.get()});
    EXPECT_EQ(m_recorder.m_rects.size(), 1u);
    EXPECT_EQ(behind->m_visibility, 0.0f);
    EXPECT_EQ(atNear->m_visibility, 0.0f);
    EXPECT_EQ(ahead->m_visibility, 1.0f);
    // Not seen this frame: visibility 0 at once.
    Frame(10.1, {});
    EXPECT_TRUE(m_recorder.m_rects.empty());
    EXPECT_EQ(ahead->m_visibility, 0.0f);
}

TEST_F(GlowEmitterTest, QuadSizeAndPlace)
{
    struct Case
    {
        const char* text;
        C3DVector at;
        bool byAngle; // the angular size wins over the projected minimum size
    };
    const Case cases[] = {
        {"glow = flare.tga\nfov = 10", C3DVector(10, 0, 0), true},
        {"glow = flare.tga\nfov = 0.1\nMinSize = 4", C3DVector(10, 2, 1), false},
        {"glow = flare.tga\nMinSize = 4", C3DVector(40, -3, 2), false},
    };
    for (const Case& c : cases)
    {
        auto glow = MakeGlow(c.text, c.at);
        Frame(10.0, {glow.get()});
        ASSERT_EQ(m_recorder.m_rects.size(), 1u) << c.text;
        const auto& rect = m_recorder.m_rects[0];
        // The angular half-size does not depend on distance, while the minimum shrinks as the glow
        // moves away; the larger one wins.
        const float byAngle = SCREEN_HEIGHT * glow->m_angularSize;
        const float byMinimum = 0.5f * m_context.ProjectSize(c.at, glow->m_minSize);
        EXPECT_NEAR(rect.HalfSize(), std::max(byAngle, byMinimum), 1e-3f) << c.text;
        // Checks the table itself, so that a change to the numbers can't leave one of the two size
        // rules untested.
        EXPECT_EQ(byAngle > byMinimum, c.byAngle) << c.text;
        C4DVector screen;
        m_context.ProjectToScreen(C3DVector(c.at.x, c.at.y, c.at.z), screen);
        EXPECT_NEAR(rect.CentreX(), screen.x, 1e-3f) << c.text;
        EXPECT_NEAR(rect.CentreY(), screen.y, 1e-3f) << c.text;
        EXPECT_EQ(rect.material, glow->GetMaterial());
    }
    // Fading in over 1/12 s from nothing: half the size and half the alpha.
    auto glow = MakeGlow("glow = flare.tga\nfov = 10\nRGBA = 0, 0, 255, 200", C3DVector(10, 0, 0));
    Frame(10.0, {glow.get()});
    Frame(10.5, {}); // unseen: back to 0
    // 1/12 s at 6 per second gives a visibility of 0.5. Alpha 200 then becomes 100, which is 0x64,
    // and the blue stays at 255.
    Frame(10.5 + 1.0 / 12.0, {glow.get()});
    ASSERT_EQ(m_recorder.m_rects.size(), 1u);
    EXPECT_NEAR(glow->m_visibility, 0.5f, 1e-4f);
    EXPECT_NEAR(m_recorder.m_rects[0].HalfSize(), 0.5f * SCREEN_HEIGHT * glow->m_angularSize, 1e-3f);
    EXPECT_EQ(m_recorder.m_rects[0].color, 0x640000FFu);
}

TEST_F(GlowEmitterTest, TimeGoingBackDoesNotPushTheVisibilityPastItsRange)
{
    auto glow = MakeGlow("glow = flare.tga", C3DVector(10, 0, 0));
    Frame(100.0, {glow.get()});
    ASSERT_EQ(glow->m_visibility, 1.0f);
    // A new session starts the world time at 0 again.
    Frame(1.0, {glow.get()});
    EXPECT_EQ(glow->m_visibility, 1.0f);
    ASSERT_EQ(m_recorder.m_rects.size(), 1u);
    EXPECT_EQ(m_recorder.m_rects[0].color >> 24, 255u);
}
