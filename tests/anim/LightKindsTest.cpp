/*
 * Checks how the light kinds derive ranges, angles and bounds, how they turn a point into an
 * intensity and a lit colour, and how a light description is read, written and made into a light.
 * The fixture puts a scripted ray test behind the physics seam, so shadow results depend on the
 * opacities a test lists. IntensityAt passes no physics world by default, which keeps shadows out
 * of the plain range tests. Lighting calls use the intensity stored on the light, so a test
 * evaluates it first or sets m_intensity by hand.
 */
#include "anim/LightKinds.h"
#include "anim/AnimSeams.h"
#include "core/IOStream.h"
#include "mesh/AttachPoint.h"
#include "scene/Intersection.h"
#include "support/TempDir.h"

#include "AnimTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using animtest::ByteBuilder;
using animtest::Bytes;
using animtest::Reader;

// Fake physics: a scripted sequence of hits, each with its opacity byte.
struct FakePhysics
{
    std::vector<int> m_opacities; // -1 ends the hits
    // Index of the next scripted hit. It carries on from one segment to the next, and across
    // lights too, until a test assigns a new FakePhysics.
    size_t m_next = 0;
    int m_calls = 0;
    // Flags, start point and tag hold the latest call only, so a test that wants to see the first
    // segment has to end the trace there.
    uint32_t m_lastFlags = 0;
    C3DVector m_lastStart;
    int32_t m_lastTag = -1;
};
FakePhysics g_physics;
// Only a non-null pointer is needed to switch tracing on; FakeIntersect leaves its world argument
// unnamed and reads g_physics directly.
CPhysicsWorld* const FAKE_WORLD = reinterpret_cast<CPhysicsWorld*>(&g_physics);

// Stands in for the ray test: it records the query, then takes one opacity from the script and
// reports it as a hit. The cast to RayInfo holds only for ray queries, the one kind these tests
// cause.
bool FakeIntersect(CPhysicsWorld*, GenericIntersection& query, void** owner, int32_t tag, bool, bool)
{
    ++g_physics.m_calls;
    g_physics.m_lastFlags = query.m_flags;
    g_physics.m_lastTag = tag;
    g_physics.m_lastStart = static_cast<RayInfo&>(query).m_start;
    // An exhausted script and a negative entry both mean a free path. The negative entry is not
    // consumed, so further calls keep returning no hit.
    if (g_physics.m_next >= g_physics.m_opacities.size() || g_physics.m_opacities[g_physics.m_next] < 0)
        return false;
    const int opacity = g_physics.m_opacities[g_physics.m_next++];
    auto& ray = static_cast<RayInfo&>(query);
    // The hit lies a quarter of the way along the segment: from z = 0 to z = 10 it is at z = 2.5.
    // A following segment therefore starts at a place the test can work out.
    query.m_hit.m_point = ray.m_start + (ray.m_end - ray.m_start) * 0.25f;
    query.m_hit.m_t = 0.25f;
    query.m_hit.m_color.SetAlpha(uint8_t(opacity));
    *owner = nullptr;
    return true;
}

class LightKindsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The seams and the colour scale are process-wide, so each test starts from a fresh
        // script, the fake ray test and a scale of 1, which leaves colours as given.
        g_physics = FakePhysics();
        GetAnimSeams().physics.Intersect = FakeIntersect;
        GetAnimSeams().physics.GetPhysicsWorld = [] { return FAKE_WORLD; };
        SetLightColorScale(1, 1, 1);
    }
    // Assigning a default CAnimSeams puts the real hooks back, so no later test calls into this
    // fake.
    void TearDown() override { GetAnimSeams() = CAnimSeams(); }
};

// Evaluates the light at its own world transform with tag 0. A null world means no shadow
// segments; four is handed on to choose the longer trace through translucent hits.
float IntensityAt(CLight& light, const C3DVector& point, CPhysicsWorld* world = nullptr, bool four = false)
{
    return light.ComputeIntensityAt(point, world, light.GetWorldXForm(), four, 0);
}

TEST_F(LightKindsTest, PointRangesFollowFlagsAndColour)
{
    // Without LIGHT_EXPLICIT_EXTENT the 50 and 1 passed here are ignored: the range is ten times
    // the largest colour component, 10 * 0.5 = 5, and the inner range equals it, so there is no
    // fade band.
    CPointLight fromColour(C3DVector(0.2f, 0.5f, 0.3f), C3DVector(), LIGHT_ON, 50.0f, 1.0f, 2);
    EXPECT_FLOAT_EQ(fromColour.m_range, 5.0f);
    EXPECT_FLOAT_EQ(fromColour.m_innerRange, 5.0f);
    EXPECT_FLOAT_EQ(IntensityAt(fromColour, C3DVector(4.9f, 0, 0)), 1.0f);
    EXPECT_FLOAT_EQ(IntensityAt(fromColour, C3DVector(0, 5.1f, 0)), 0.0f);

    CPointLight banded(C3DVector(1, 1, 1), C3DVector(), LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 10.0f, 4.0f, 2);
    // Between the inner and outer range the intensity falls linearly: (10 - 7) / (10 - 4) = 0.5.
    EXPECT_NEAR(IntensityAt(banded, C3DVector(0, 7, 0)), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(IntensityAt(banded, C3DVector(0, 3, 0)), 1.0f);
    EXPECT_FLOAT_EQ(IntensityAt(banded, C3DVector(0, 10.5f, 0)), 0.0f);
    EXPECT_FLOAT_EQ(banded.m_intensity, 0.0f);

    // An explicit range of 0 falls back to the colour rule: 10 * 0.7 = 7.
    CPointLight zeroRange(C3DVector(0.3f, 0.7f, 0.1f), C3DVector(), LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 0.0f,
                          1.0f, 2);
    EXPECT_FLOAT_EQ(zeroRange.m_range, 7.0f);

    // Cube range: a corner of the cube is inside, the same distance along an axis is outside.
    CPointLight cube(C3DVector(1, 1, 1), C3DVector(), LIGHT_ON | LIGHT_EXPLICIT_EXTENT | LIGHT_BOX_RANGE,
                     10.0f, 10.0f, 2);
    // The corner is about 15.6 away, beyond the range of 10, yet each axis offset is only 9; a
    // cube range compares the axes one by one.
    EXPECT_FLOAT_EQ(IntensityAt(cube, C3DVector(9, 9, 9)), 1.0f);
    EXPECT_FLOAT_EQ(IntensityAt(cube, C3DVector(10.5f, 0, 0)), 0.0f);

    CPointLight defaults;
    EXPECT_FLOAT_EQ(defaults.m_range, 100.0f);
    EXPECT_EQ(defaults.m_falloffMode, 2u);
    EXPECT_EQ(defaults.m_flags & (BOUNDED_LIGHT | BOUNDED_LIGHT_KIND), BOUNDED_LIGHT | BOUNDED_LIGHT_KIND);
    EXPECT_STREQ(defaults.GetTypeName(), "Light_POINT");
}

TEST_F(LightKindsTest, DirectionalExtentsAndBeams)
{
    // The four numbers are length, inner length, half width and inner half width. Without
    // LIGHT_EXPLICIT_EXTENT they give way to 8000 for both length and half width.
    CDirectionalLight wide(C3DVector(1, 1, 1), CXForm(), LIGHT_ON, 10, 5, 3, 2);
    EXPECT_FLOAT_EQ(wide.m_length, 8000.0f);
    EXPECT_FLOAT_EQ(wide.m_halfWidth, 8000.0f);
    EXPECT_FLOAT_EQ(IntensityAt(wide, C3DVector(7999, 7000, 0)), 1.0f);

    // Inner extents may not exceed the outer ones: 50 is cut to the length 10, and 9 to the half
    // width 4.
    CDirectionalLight clamped(C3DVector(1, 1, 1), CXForm(), LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 10, 50, 4, 9);
    EXPECT_FLOAT_EQ(clamped.m_innerLength, 10.0f);
    EXPECT_FLOAT_EQ(clamped.m_innerHalfWidth, 4.0f);

    const uint32_t flags = LIGHT_ON | LIGHT_EXPLICIT_EXTENT;
    CDirectionalLight cylinder(C3DVector(1, 1, 1), CXForm(), flags, 10, 5, 4, 2);
    CDirectionalLight box(C3DVector(1, 1, 1), CXForm(), flags | LIGHT_BOX_RANGE, 10, 5, 4, 2);
    // The beam runs along +X from the light. A point 3 behind the start is dark for the cylinder,
    // but the box range reaches to both sides of the light.
    EXPECT_FLOAT_EQ(IntensityAt(cylinder, C3DVector(-3, 1, 0)), 0.0f);
    EXPECT_FLOAT_EQ(IntensityAt(box, C3DVector(-3, 1, 0)), 1.0f);
    // Width band: half way between inner 2 and outer 4; length band: 7.5 of 5..10.
    EXPECT_NEAR(IntensityAt(cylinder, C3DVector(1, 3, 0)), 0.5f, 1e-6f);
    // On the axis the width band plays no part, so only the length counts: (10 - 7.5) / (10 - 5) =
    // 0.5.
    EXPECT_NEAR(IntensityAt(cylinder, C3DVector(7.5f, 0, 0)), 0.5f, 1e-6f);
    // The cylinder measures the distance from its axis: sqrt(9 + 9) is about 4.24, outside the
    // half width of 4, though neither offset alone is.
    EXPECT_FLOAT_EQ(IntensityAt(cylinder, C3DVector(1, 3, 3)), 0.0f);
    // The box takes each axis by itself: (4 - 3.5) / (4 - 2) = 0.25. The two equal bands are not
    // multiplied, which would give 0.0625.
    EXPECT_FLOAT_EQ(IntensityAt(box, C3DVector(1, 3.5f, 3.5f)), 0.25f);
}

TEST_F(LightKindsTest, SpotClampsAnglesAndRanges)
{
    struct Case
    {
        // Full cone angles in degrees, as passed in and as expected after clamping.
        float outer, inner, expectOuter, expectInner;
    };
    // The outer angle is kept within 1 to 179 degrees and the inner one within 0 to the outer, so
    // 60 inside a 40 degree cone becomes 40 and -5 becomes 0.
    const Case cases[] = {{200, 10, 179, 10}, {0.5f, 0, 1, 0}, {40, 60, 40, 40}, {60, -5, 60, 0}};
    for (const Case& c : cases)
    {
        CSpotLight spot;
        spot.SetUp(C3DVector(1, 1, 1), CXForm(), 10, 20, c.outer, c.inner, 2, LIGHT_ON);
        // The light stores half angles in radians, and 0.008726646 is pi / 360: 179 degrees become
        // about 1.562.
        EXPECT_FLOAT_EQ(spot.m_outerHalfAngle, c.expectOuter * 0.008726646f) << c.outer;
        EXPECT_FLOAT_EQ(spot.m_innerHalfAngle, c.expectInner * 0.008726646f) << c.inner;
        // The inner range of 20 is cut to the range of 10.
        EXPECT_FLOAT_EQ(spot.m_innerRange, 10.0f);
        EXPECT_FLOAT_EQ(spot.m_intensity, 1.0f);
        EXPECT_EQ(spot.m_kind, LIGHT_SPOT);
    }
    CSpotLight spot;
    // Range 10 with inner range 5, and half angles of 45 and 15 degrees; the checks below move
    // through one band at a time.
    spot.SetUp(C3DVector(1, 1, 1), CXForm(), 10, 5, 90, 30, 2, LIGHT_ON);
    EXPECT_FLOAT_EQ(IntensityAt(spot, C3DVector(4, 0, 0)), 1.0f);
    // 30 degrees off axis: half way through the angle band 15..45.
    EXPECT_NEAR(IntensityAt(spot, C3DVector(std::cos(0.5235988f), std::sin(0.5235988f), 0) * 2), 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(IntensityAt(spot, C3DVector(0, 3, 0)), 0.0f);
    EXPECT_FLOAT_EQ(IntensityAt(spot, C3DVector(-3, 0, 0)), 0.0f);
    EXPECT_NEAR(IntensityAt(spot, C3DVector(7.5f, 0, 0)), 0.5f, 1e-5f);
    // At the apex the angle is 0: fully lit, not NaN.
    EXPECT_FLOAT_EQ(IntensityAt(spot, C3DVector()), 1.0f);
    // The bounds cover the cone ahead of the apex, not a full sphere around it, so they reach out
    // along +X and hardly go below zero.
    EXPECT_GT(spot.m_box.m_max.x, 9.0f);
    EXPECT_LT(spot.m_box.m_min.x, 0.001f);
}

TEST_F(LightKindsTest, LightingFalloffsAndFacing)
{
    struct Case
    {
        uint32_t mode;
        C3DVector point;
        float expected;
    };
    // All points lie straight below the light and face it, so the cosine is 1 and the falloff
    // alone shows. At distance 2, mode 2 gives 1 / 2 and mode 3 gives 1 / 4; modes 0, 1 and 7 do
    // not weaken with distance.
    const Case cases[] = {
        {1, C3DVector(0, 0, -2), 1.0f}, {2, C3DVector(0, 0, -2), 0.5f}, {3, C3DVector(0, 0, -2), 0.25f},
        {7, C3DVector(0, 0, -2), 1.0f}, {0, C3DVector(0, 0, -4), 1.0f},
    };
    for (const Case& c : cases)
    {
        CPointLight light(C3DVector(1, 1, 1), C3DVector(), LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 100, 100,
                          c.mode);
        // GetLightingAt does not evaluate the range itself but scales by m_intensity, which has to
        // be set because ComputeIntensityAt is not called here.
        light.m_intensity = 1.0f;
        C3DVector out;
        light.GetLightingAt(out, C3DVector(0, 0, 1), c.point, light.GetWorldXForm());
        EXPECT_NEAR(out.x, c.expected, 1e-6f) << "mode " << c.mode;
    }
    CPointLight point(C3DVector(1, 1, 1), C3DVector(), LIGHT_ON, 100, 100, 2);
    point.m_intensity = 1.0f;
    // Starts away from zero to show that the result is overwritten, even when the surface faces
    // away and gets no light.
    C3DVector out(9, 9, 9);
    point.GetLightingAt(out, C3DVector(0, 0, -1), C3DVector(0, 0, -2), point.GetWorldXForm());
    EXPECT_EQ(out, C3DVector());
    // A surface point at the light itself lights nothing rather than NaN.
    point.GetLightingAt(out, C3DVector(0, 0, 1), C3DVector(), point.GetWorldXForm());
    EXPECT_EQ(out, C3DVector());
    point.m_lightFlags = 0;
    point.GetLightingAt(out, C3DVector(0, 0, 1), C3DVector(0, 0, -2), point.GetWorldXForm());
    EXPECT_EQ(out, C3DVector());

    CDirectionalLight sun(C3DVector(2, 2, 2), CXForm(), LIGHT_ON, 1, 1, 1, 1);
    sun.m_intensity = 0.5f;
    // The sun shines along +X, so a normal of -X faces it fully: colour 2 * intensity 0.5 * cosine
    // 1 = 1. The opposite normal gets nothing until LIGHT_NO_ORIENTATION drops the facing test.
    sun.GetLightingAt(out, C3DVector(-1, 0, 0), C3DVector(), sun.GetWorldXForm());
    EXPECT_FLOAT_EQ(out.x, 1.0f);
    sun.GetLightingAt(out, C3DVector(1, 0, 0), C3DVector(), sun.GetWorldXForm());
    EXPECT_EQ(out, C3DVector());
    sun.m_lightFlags |= LIGHT_NO_ORIENTATION;
    sun.GetLightingAt(out, C3DVector(1, 0, 0), C3DVector(), sun.GetWorldXForm());
    EXPECT_FLOAT_EQ(out.x, 1.0f);

    CAmbientLight ambient(C3DVector(0.5f, 0.25f, 1), CBox(C3DVector(), 1.0f), LIGHT_ON, 0);
    // The evaluation stores 0 on the light for a point outside the box, and the next lighting call
    // uses it. The later point (1, 1, 1) is on the box edge and counts as inside.
    EXPECT_FLOAT_EQ(IntensityAt(ambient, C3DVector(2, 0, 0)), 0.0f);
    ambient.GetLightingAt(out, C3DVector(), C3DVector(), CXForm());
    EXPECT_EQ(out, C3DVector());
    EXPECT_FLOAT_EQ(IntensityAt(ambient, C3DVector(1, 1, 1)), 1.0f);
    ambient.GetLightingAt(out, C3DVector(), C3DVector(), CXForm());
    EXPECT_EQ(out, C3DVector(0.5f, 0.25f, 1));
}

TEST_F(LightKindsTest, ShadowSegmentsThroughTranslucentHits)
{
    struct Case
    {
        std::vector<int> hits;
        bool four;
        float expected;
    };
    // Light left after a hit of opacity 128: 1 - 128 / 255, about 0.498.
    const float t128 = 1.0f - 128 * 0.003921569f;
    // The short trace lets light through one translucent hit, and a second blocks it however
    // faint. With four set, three hits pass, leaving about 0.498 cubed = 0.124, and the fourth
    // blocks. Opacity 255 blocks at once.
    const Case cases[] = {
        {{}, false, 1.0f},
        {{128}, false, t128},
        {{128, 10}, false, 0.0f},
        {{255}, false, 0.0f},
        {{128, 128, 128}, true, t128 * t128 * t128},
        {{128, 128, 128, 1}, true, 0.0f},
    };
    for (const Case& c : cases)
    {
        const uint32_t flags = LIGHT_ON | LIGHT_EXPLICIT_EXTENT | LIGHT_CASTS_SHADOWS;
        CPointLight light(C3DVector(1, 1, 1), C3DVector(0, 0, 10), flags, 100, 100, 2);
        // A fresh script per case, since m_next would otherwise still point past the hits of the
        // case before.
        g_physics = FakePhysics();
        g_physics.m_opacities = c.hits;
        EXPECT_NEAR(light.ComputeIntensityAt(C3DVector(), FAKE_WORLD, light.GetWorldXForm(), c.four, 7),
                    c.expected, 1e-5f);
        EXPECT_EQ(g_physics.m_lastTag, 7);
        // Within the mask, bit 0x4 is the only difference between the long and the short trace.
        EXPECT_EQ(g_physics.m_lastFlags & 0xAC, c.four ? 0xACu : 0xA8u);
    }
    // The first segment starts 0.005 toward the light; no physics or flag 0x400 traces nothing.
    CPointLight light(C3DVector(1, 1, 1), C3DVector(0, 0, 10), LIGHT_ON | LIGHT_CASTS_SHADOWS, 100, 100, 2);
    g_physics = FakePhysics();
    // Ends the trace on its first call, so m_lastStart is the start of the first segment.
    g_physics.m_opacities = {-1};
    IntensityAt(light, C3DVector(), FAKE_WORLD);
    EXPECT_NEAR(g_physics.m_lastStart.z, 0.005f, 1e-6f);
    g_physics = FakePhysics();
    g_physics.m_opacities = {255};
    EXPECT_FLOAT_EQ(IntensityAt(light, C3DVector(), nullptr), 1.0f);
    light.m_lightFlags |= LIGHT_NO_SHADOW_SEGMENTS;
    EXPECT_FLOAT_EQ(IntensityAt(light, C3DVector(), FAKE_WORLD), 1.0f);
    EXPECT_EQ(g_physics.m_calls, 0);

    // A directional segment runs back to the light's start plane.
    CDirectionalLight sun(C3DVector(1, 1, 1), CXForm(), LIGHT_ON | LIGHT_CASTS_SHADOWS, 1, 1, 1, 1);
    // The two evaluations above made no calls, so m_next is still 0 and the new script is read
    // from its beginning.
    g_physics.m_opacities = {128};
    EXPECT_NEAR(IntensityAt(sun, C3DVector(50, 0, 0), FAKE_WORLD), t128, 1e-5f);
    // The first segment starts at 49.995 and is hit a quarter of the way to x = 0, at about
    // 37.496. The second starts another 0.005 nearer the light.
    EXPECT_NEAR(g_physics.m_lastStart.x, (50 - 0.005f) * 0.75f - 0.005f, 1e-4f);
}

// A serialized description of thirty 4-byte values, 120 bytes, in stream order. Neighbouring
// fields mostly differ, so a swapped pair shows up in the field checks or in the round trip.
Bytes DescriptionBytes()
{
    ByteBuilder b;
    b.U32(3).U32(0x845).Floats({0.5f, 0.25f, 1.0f});
    b.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9});
    b.U32(0).F32(12).Floats({-1, -2, -3, 1, 2, 3}).U32(3).F32(4).F32(45).F32(20).F32(2.5f);
    return b.m_bytes;
}

TEST_F(LightKindsTest, DescriptionRoundTripsByteForByte)
{
    const Bytes bytes = DescriptionBytes();
    ASSERT_EQ(bytes.size(), LIGHT_DESCRIPTION_BYTES);
    Reader reader(bytes);
    CLightDescription description;
    ASSERT_TRUE(description.Serialize(reader.m_stream, false));
    EXPECT_EQ(description.m_kind, 3u);
    EXPECT_EQ(description.m_flags, 0x845u);
    EXPECT_FLOAT_EQ(description.m_xform.m_position.y, 8.0f);
    EXPECT_FLOAT_EQ(description.m_range, 12.0f);
    EXPECT_FLOAT_EQ(description.m_regionBox.m_min.z, -3.0f);
    EXPECT_EQ(description.m_falloffMode, 3u);
    EXPECT_FLOAT_EQ(description.m_priority, 2.5f);

    CMemoryIOStream out;
    out.Open(nullptr, true);
    ASSERT_TRUE(description.Serialize(out, true));
    EXPECT_EQ(animtest::Held(out), bytes);

    CLightDescription defaults;
    EXPECT_FLOAT_EQ(defaults.m_range, 100000.0f);
    EXPECT_FLOAT_EQ(defaults.m_regionBox.m_max.x, 100000.0f);
    EXPECT_EQ(defaults.m_falloffMode, 2u);
    EXPECT_FLOAT_EQ(defaults.m_priority, 1.0f);
}

TEST_F(LightKindsTest, CutDescriptionsFailAndMakeNoLight)
{
    const Bytes bytes = DescriptionBytes();
    // Steps of 2 also cut in the middle of a 4-byte value. The full length is left out, as it
    // reads successfully.
    for (size_t cut = 0; cut < bytes.size(); cut += 2)
    {
        Reader reader(bytes, cut);
        CLightDescription description;
        EXPECT_FALSE(description.Serialize(reader.m_stream, false)) << cut;
        // With fewer than 4 bytes even the kind is incomplete, and it has to keep its default of
        // 0.
        if (cut < 4)
        {
            EXPECT_EQ(description.m_kind, 0u);
        }
        // The first reader's stream has already been read from, so the factory gets its own.
        Reader again(bytes, cut);
        test::LogCapture log;
        EXPECT_EQ(CreateLightFromData(again.m_stream, CXForm()), nullptr) << cut;
        EXPECT_TRUE(log.Contains("light description could not be read")) << cut;
    }
}

TEST_F(LightKindsTest, FactoryPlacesLightsAtTheAttachTransform)
{
    CLightDescription description;
    description.m_kind = LIGHT_AMBIENT;
    description.m_color[0] = 1;
    description.m_regionBox = CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1));
    description.m_priority = 4;
    description.m_flags = LIGHT_ON;
    const CXForm attach(C3DVector(10, 0, 0));
    std::unique_ptr<CLight> ambient(CreateLight(description, attach));
    ASSERT_NE(ambient, nullptr);
    // The region box is moved by the attach position: -1 + 10 = 9.
    EXPECT_FLOAT_EQ(ambient->m_box.m_min.x, 9.0f);
    EXPECT_FLOAT_EQ(ambient->m_priority, 4.0f);

    description.m_kind = LIGHT_POINT;
    description.m_flags = LIGHT_ON | LIGHT_EXPLICIT_EXTENT;
    description.m_range = 6;
    description.m_innerRange = 2;
    std::unique_ptr<CLight> point(CreateLight(description, attach));
    ASSERT_NE(point, nullptr);
    EXPECT_FLOAT_EQ(point->GetWorldXForm().m_position.x, 10.0f);
    // The priority of 4 is still in the description, but a point light does not take it over; only
    // the ambient light above does.
    EXPECT_FLOAT_EQ(point->m_priority, 0.0f);
    EXPECT_FLOAT_EQ(static_cast<CPointLight&>(*point).m_range, 6.0f);

    description.m_kind = LIGHT_DIRECTIONAL;
    description.m_outerAngle = 30;
    description.m_innerAngle = 20;
    std::unique_ptr<CLight> sun(CreateLight(description, attach));
    ASSERT_NE(sun, nullptr);
    // Directional lights reuse fields under other names: the length comes from m_outerAngle, 30,
    // and the half width from m_range, 6, still set from the point light.
    EXPECT_FLOAT_EQ(static_cast<CDirectionalLight&>(*sun).m_length, 30.0f);
    EXPECT_FLOAT_EQ(static_cast<CDirectionalLight&>(*sun).m_halfWidth, 6.0f);

    description.m_kind = LIGHT_SPOT;
    std::unique_ptr<CLight> spot(CreateLight(description, attach));
    ASSERT_NE(spot, nullptr);
    EXPECT_STREQ(spot->GetTypeName(), "Light_SPOT");

    // A kind the factory does not know yields null, not a default light.
    description.m_kind = 5;
    EXPECT_EQ(CreateLight(description, attach), nullptr);
}

TEST_F(LightKindsTest, KeyTracksAnimateFlags)
{
    Bytes bytes = DescriptionBytes();
    CNodeKeyTracks tracks;
    tracks.m_colorKeys.resize(1);
    tracks.m_positionKeys.resize(1);
    tracks.m_hasTransformKeys = 1;
    CMemoryIOStream out;
    out.Open(nullptr, true);
    ASSERT_TRUE(tracks.Serialize(out, true));
    const Bytes trackBytes = animtest::Held(out);
    // The key tracks follow the description directly in the same stream, so the factory reads both
    // in one pass.
    bytes.insert(bytes.end(), trackBytes.begin(), trackBytes.end());
    Reader reader(bytes);
    std::unique_ptr<CLight> light(CreateLightFromData(reader.m_stream, CXForm()));
    ASSERT_NE(light, nullptr);
    ASSERT_NE(light->GetKeyTracks(), nullptr);
    // 0x845 with colour keys and transform keys of a shadow-casting point light.
    EXPECT_EQ(light->m_lightFlags, 0x845u | 0x1000 | 0x2000 | 0x4000 | 0x8000);
}

TEST_F(LightKindsTest, AttachPointMakesAnAmbientDescription)
{
    std::unique_ptr<CAttachPoint> point = CreateAttachPoint(ATTACH_LIGHT);
    ASSERT_NE(point, nullptr);
    auto& light = static_cast<CLightAttachPoint&>(*point);
    AttachPointSource source;
    source.m_localBox = CBox(C3DVector(-2, -2, -2), C3DVector(2, 2, 2));
    ASSERT_TRUE(
        light.ParseProperties("color = 255, 128, 0\nscale255 = true\npriority = 3\nLOCAL", source, 0));
    ASSERT_EQ(light.GetDataSize(), LIGHT_DESCRIPTION_BYTES);
    // The block holds a serialized description, so the parsed properties are checked by reading it
    // back.
    Reader reader(light.m_block);
    CLightDescription description;
    ASSERT_TRUE(description.Serialize(reader.m_stream, false));
    EXPECT_EQ(description.m_kind, 1u);
    EXPECT_EQ(description.m_flags, LIGHT_ON | LIGHT_EXCLUSIVE | LIGHT_LOCAL);
    EXPECT_NEAR(description.m_color[0], 1.0f, 1e-6f);
    // scale255 divides by 255: 128 becomes about 0.502, hence the tolerance.
    EXPECT_NEAR(description.m_color[1], 0.5f, 0.005f);
    EXPECT_FLOAT_EQ(description.m_color[2], 0.0f);
    EXPECT_FLOAT_EQ(description.m_priority, 3.0f);
    EXPECT_FLOAT_EQ(description.m_regionBox.m_max.y, 2.0f);

    // Parsing again starts afresh: without the priority, scale and LOCAL entries the flags drop to
    // LIGHT_ON and the priority to 1, with nothing kept from the first text.
    ASSERT_TRUE(light.ParseProperties("color = 1, 2, 3", source, 0));
    Reader plain(light.m_block);
    ASSERT_TRUE(description.Serialize(plain.m_stream, false));
    EXPECT_EQ(description.m_flags, LIGHT_ON);
    EXPECT_FLOAT_EQ(description.m_color[2], 3.0f);
    EXPECT_FLOAT_EQ(description.m_priority, 1.0f);

    // A size without data gives a block of zero bytes, and a size of 0 empties it.
    light.SetData(4, nullptr);
    EXPECT_EQ(light.m_block, Bytes(4, 0));
    const uint8_t data[2] = {7, 9};
    light.SetData(2, data);
    EXPECT_EQ(light.m_block, Bytes({7, 9}));
    light.SetData(0, nullptr);
    EXPECT_EQ(light.GetDataSize(), 0u);
}

} // namespace
