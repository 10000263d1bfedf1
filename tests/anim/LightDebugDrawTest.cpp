// Lights' debug shapes, recorded as the lines they hand the draw context.
#include "anim/AnimSeams.h"
#include "anim/LightKinds.h"
#include "core/Camera.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "support/LineRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using test::Line;
using test::LineRecorder;

// Gives each test a draw context with an open scene whose lines end up in m_recorder, where the
// helpers measure them.
class LightDebugDrawTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A scale of one keeps the drawn colours comparable with the colours given to the lights.
        SetLightColorScale(1, 1, 1);
        m_context.Attach(&m_recorder, nullptr);
        m_context.SetCamera(CCamera(), nullptr);
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    }
    void TearDown() override
    {
        // Detaches the recorder before the members are destroyed, and resets the global seams so
        // that hooks set by one test do not reach the next.
        m_context.ReplaceRasterizer(nullptr);
        GetAnimSeams() = CAnimSeams();
    }

    std::vector<Line>& Lines() { return m_recorder.m_lines; }
    float FarthestFrom(const C3DVector& centre) const
    {
        // Measures both ends of each line, so the result is the outermost point drawn, whichever
        // way a line runs.
        float farthest = 0.0f;
        for (const Line& line : m_recorder.m_lines)
            farthest = std::max({farthest, (line.from - centre).Length(), (line.to - centre).Length()});
        return farthest;
    }
    size_t LinesFrom(const C3DVector& point) const
    {
        // Counts lines by their start point only; a line that merely ends at the point is not
        // counted.
        return size_t(std::count_if(m_recorder.m_lines.begin(), m_recorder.m_lines.end(),
                                    [&](const Line& line) { return (line.from - point).Length() < 1e-4f; }));
    }

    // Declared before the context that uses it, so it is destroyed after it.
    LineRecorder m_recorder;
    CSceneDrawContext m_context;
};

TEST_F(LightDebugDrawTest, EveryKindDrawsInItsColour)
{
    struct Case
    {
        const char* kind;
        std::function<CLight*()> make;
        C3DVector centre;
        // Expected distance from the centre to the outermost point drawn; 0 skips that check, as
        // for the spot.
        float reach;
    };
    const C3DVector color(1.0f, 0.5f, 0.0f);
    const CXForm at(C3DVector(5, 0, 0));
    // The reaches are corner distances: offsets of 2 on three axes give sqrt(12), offsets of 3
    // give sqrt(27), and 10, 2 and 2 give sqrt(108). The spot must stay last, because the check
    // after the loop reads the lines it left in the recorder.
    const Case cases[] = {
        {"ambient", [&] { return new CAmbientLight(color, CBox(C3DVector(5, 0, 0), 2.0f), LIGHT_ON, 0); },
         C3DVector(5, 0, 0), std::sqrt(12.0f)},
        {"directional",
         [&] { return new CDirectionalLight(color, at, LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 10, 4, 2, 1); },
         C3DVector(5, 0, 0), std::sqrt(104.0f + 4.0f)},
        {"point",
         [&]
         { return new CPointLight(color, C3DVector(5, 0, 0), LIGHT_ON | LIGHT_EXPLICIT_EXTENT, 3, 1, 2); },
         C3DVector(5, 0, 0), std::sqrt(27.0f)},
        {"spot",
         [&]
         {
             auto* spot = new CSpotLight();
             spot->SetUp(color, at, 8, 4, 60, 30, 2, LIGHT_ON);
             return spot;
         },
         C3DVector(5, 0, 0), 0.0f},
    };
    CColor expected;
    expected.SetFromVector(color);
    for (const Case& c : cases)
    {
        // Drops the previous light's lines, so colour and reach are judged for one light at a
        // time.
        Lines().clear();
        std::unique_ptr<CLight> light(c.make());
        light->DebugDraw(m_context);
        ASSERT_FALSE(Lines().empty()) << c.kind;
        for (const Line& line : Lines())
        {
            EXPECT_EQ(line.color, expected.m_value) << c.kind;
            EXPECT_TRUE(
                std::isfinite(line.from.x + line.from.y + line.from.z + line.to.x + line.to.y + line.to.z));
        }
        if (c.reach > 0.0f)
        {
            EXPECT_NEAR(FarthestFrom(c.centre), c.reach, 0.01f) << c.kind;
        }
    }
    // The spot's two cones each draw four lines from the apex to their rims.
    EXPECT_GE(LinesFrom(C3DVector(5, 0, 0)), 8u);
}

// Counts Intersect calls. It is global because the hook below captures nothing, and the test
// resets it before use.
int g_hits = 0;

TEST_F(LightDebugDrawTest, ShadowProbeShowsTheLightReachingThroughTranslucentHits)
{
    g_hits = 0;
    // Only the address matters: it gives the hook a non-null world to return, and the Intersect
    // hook does not read it.
    static int world = 0;
    GetAnimSeams().physics.GetPhysicsWorld = [] { return reinterpret_cast<CPhysicsWorld*>(&world); };
    GetAnimSeams().physics.Intersect =
        [](CPhysicsWorld*, GenericIntersection& query, void**, int32_t tag, bool, bool)
    {
        EXPECT_EQ(tag, 14);
        // The first query reports a hit at (4, 0, 0) with alpha 128; each later one finds nothing,
        // so the light passes a single half-transparent surface.
        if (g_hits++ > 0)
            return false;
        query.m_hit.m_point = C3DVector(4, 0, 0);
        query.m_hit.m_color.SetAlpha(128);
        return true;
    };
    CLightList list(nullptr);
    list.AddLight(
        new CPointLight(C3DVector(1, 1, 1), C3DVector(6, 0, 0), LIGHT_ON | LIGHT_CASTS_SHADOWS, 10, 10, 2));
    list.AddLight(
        new CPointLight(C3DVector(1, 1, 1), C3DVector(100, 0, 0), LIGHT_ON | LIGHT_CASTS_SHADOWS, 10, 10, 2));
    Lines().clear();
    list.DebugDraw(m_context);
    // The probe sits 3 units along the camera's X axis.
    const C3DVector probe = m_context.GetCamera().GetXForm().TransformPoint(C3DVector(3, 0, 0));
    // What is left after alpha 128 is about 0.498. Times 255 that is just under 127, and the cast
    // cuts it to 126, so the expected level must be computed by truncation, not rounding.
    const float through = 1.0f - 128 * 0.003921569f;
    const uint8_t level = uint8_t(through * 255.0f);
    auto ray = std::find_if(Lines().begin(), Lines().end(),
                            [&](const Line& line) {
                                return (line.from - probe).Length() < 1e-4f &&
                                       (line.to - C3DVector(6, 0, 0)).Length() < 1e-4f;
                            });
    ASSERT_NE(ray, Lines().end());
    EXPECT_EQ(ray->color, CColor(level, level, level, 255).m_value);
    // The far light does not reach the probe: no ray to it.
    EXPECT_TRUE(std::none_of(Lines().begin(), Lines().end(),
                             [](const Line& line)
                             { return (line.to - C3DVector(100, 0, 0)).Length() < 1e-4f; }));
    // The probe's sphere has radius intensity / 4.
    size_t sphereLines = 0;
    // The sphere's radius is about 0.498 / 4 = 0.125. The lower bound leaves out the ray, which
    // has the same colour but starts at the centre, and the colour test leaves out shapes drawn in
    // other colours.
    for (const Line& line : Lines())
        if (line.color == ray->color && (line.from - probe).Length() < through * 0.25f + 1e-3f &&
            (line.from - probe).Length() > through * 0.25f - 1e-3f)
            ++sphereLines;
    EXPECT_EQ(sphereLines, 24u);
}

} // namespace
