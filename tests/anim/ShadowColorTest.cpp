// The shadow colour of a light: its slant and the global shadow intensity, then the caster's fog,
// opacity and the light's intensity, and the strength that ranks shadow lights.
#include "anim/ShadowColor.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/LightKinds.h"
#include "core/Camera.h"
#include "mesh/MeshInstance.h"
#include "render/SceneDrawContext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Absolute tolerance per component, wide enough for the float rounding of a few multiplications.
constexpr float kEps = 1e-5f;

// Compares each component with a non-fatal check, so one wrong colour can report up to three
// failures, all labelled with what.
void ExpectColor(const C3DVector& actual, const C3DVector& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, kEps) << what;
    EXPECT_NEAR(actual.y, expected.y, kEps) << what;
    EXPECT_NEAR(actual.z, expected.z, kEps) << what;
}

// A directional light whose forward (X) axis is the given unit direction.
CDirectionalLight Shining(const C3DVector& color, const C3DVector& forward)
{
    // The cross product with the z axis vanishes for a vertical forward, so steep directions take
    // the y axis instead. That axis is perpendicular only to a forward with y = 0, which holds for
    // the vertical directions used here.
    C3DVector side = std::fabs(forward.z) < 0.9f ? C3DVector(0, 0, 1).Cross(forward) : C3DVector(0, 1, 0);
    // The cross product has the length of forward's horizontal part, for example 0.866 for (0, h,
    // -0.5), and the orientation needs unit axes.
    side = side * (1.0f / side.Length());
    const C3DVector up = forward.Cross(side);
    return CDirectionalLight(color, CXForm(COrientation(forward, side, up), C3DVector(0, 0, 50)),
                             LIGHT_ON | LIGHT_CASTS_SHADOWS, 100, 100, 50, 50);
}

class ShadowColorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The shadow intensity and the light colour scale are global, so each test starts from
        // known values whatever ran before it.
        SetShadowIntensity(DEFAULT_SHADOW_INTENSITY);
        SetLightColorScale(1, 1, 1);
        m_context.SetCamera(CCamera(), nullptr);
    }
    void TearDown() override
    {
        // The environment is a local of the test body and is already destroyed when this runs, so
        // the context must let go of it.
        m_context.SetEnvironmentContext(nullptr);
        SetShadowIntensity(DEFAULT_SHADOW_INTENSITY);
    }

    CSceneDrawContext m_context;
};

TEST_F(ShadowColorTest, LightShadowColorFollowsTheSlantAndTheGlobalIntensity)
{
    EXPECT_EQ(GetShadowIntensity(), 0.75f);
    // With h = 0.866 the direction (0, h, -0.5) has unit length: 0.75 + 0.25 = 1.
    const float h = std::sqrt(3.0f) / 2;
    struct Case
    {
        const char* what;
        C3DVector forward;
        float slant; // (|z| + 1) / 2
    };
    const Case cases[] = {
        {"straight down", C3DVector(0, 0, -1), 1.0f},
        {"straight up", C3DVector(0, 0, 1), 1.0f},
        {"sideways", C3DVector(1, 0, 0), 0.5f},
        {"sideways along y", C3DVector(0, -1, 0), 0.5f},
        {"30 degrees below the horizon", C3DVector(0, h, -0.5f), 0.75f},
    };
    const C3DVector color(0.8f, 0.4f, 0.2f);
    for (const Case& test : cases)
    {
        CDirectionalLight light = Shining(color, test.forward);
        // At 30 degrees the factor is (0.5 + 1) / 2 * 0.75 = 0.5625, which turns the colour into
        // (0.45, 0.225, 0.1125). Up and down give the same result because only the size of z
        // counts.
        ExpectColor(GetLightShadowColor(light), color * (test.slant * 0.75f), test.what);
    }

    SetShadowIntensity(0.4f);
    EXPECT_EQ(GetShadowIntensity(), 0.4f);
    CDirectionalLight down = Shining(color, C3DVector(0, 0, -1));
    ExpectColor(GetLightShadowColor(down), color * 0.4f, "after SetShadowIntensity");
    // The light already exists here, so turning black shows that the intensity is read at each
    // call and not stored in the light.
    SetShadowIntensity(0.0f);
    ExpectColor(GetLightShadowColor(down), C3DVector(), "no shadows at intensity 0");

    // The colour is the stored one, light colour scale included.
    SetShadowIntensity(1.0f);
    SetLightColorScale(0.5f, 1, 2);
    CDirectionalLight scaled = Shining(C3DVector(1, 1, 0.25f), C3DVector(0, 0, -1));
    // Resetting the scale before the query shows that it was applied when the light was built: (1
    // * 0.5, 1 * 1, 0.25 * 2).
    SetLightColorScale(1, 1, 1);
    ExpectColor(GetLightShadowColor(scaled), C3DVector(0.5f, 1, 0.5f), "scaled colour");
}

TEST_F(ShadowColorTest, ShadowColorTakesTheFogAtTheCasterItsOpacityAndTheIntensity)
{
    CDirectionalLight light = Shining(C3DVector(1, 0.5f, 0.25f), C3DVector(0, 0, -1));
    // A light shining straight down has slant 1, which leaves only the default intensity 0.75.
    const C3DVector lightShadow = C3DVector(1, 0.5f, 0.25f) * 0.75f;
    CMeshInstance caster;
    caster.SetLocalTransform(CXForm(C3DVector(40, 10, 5)));
    caster.SetOpacity(0.5f);
    // Camera at the origin: the estimated distance is 40 + (10 + 5) / 4 = 43.75 (the true one is
    // about 41.5).
    const float distance = 43.75f;

    ExpectColor(GetShadowColor(caster, light, 0.8f, m_context), lightShadow * (0.5f * 0.8f),
                "no environment");

    CEnvironmentContext environment;
    m_context.SetEnvironmentContext(&environment);
    ExpectColor(GetShadowColor(caster, light, 0.8f, m_context), lightShadow * 0.4f, "no fog state");
    environment.m_fogState = new CFogState();
    ExpectColor(GetShadowColor(caster, light, 0.8f, m_context), lightShadow * 0.4f, "fog disabled");

    CFogParams plain;
    plain.m_fogDistance = 100.0f;
    environment.m_fogState->SetParams(plain);
    // 1 - 43.75 / 100 leaves 0.5625 of the shadow, on top of 0.5 * 0.8 = 0.4 for opacity and
    // intensity.
    ExpectColor(GetShadowColor(caster, light, 0.8f, m_context), lightShadow * (0.4f * (1 - distance / 100)),
                "plain fog");

    // Inside a layer from 0 to 10 the caster at height 5 has height factor 0.5.
    CFogParams layered = plain;
    layered.m_useLayeredFog = 1;
    layered.m_layerBottom = 0;
    layered.m_layerTop = 10;
    layered.m_layerDistance = 50;
    environment.m_fogState->SetParams(layered);
    // The density runs from 1 / 100 to 1 / 50, so halfway it is 0.015. Times 43.75 this gives fog
    // 0.65625 and leaves 0.34375 of the shadow.
    const float fog = (0.01f + (0.02f - 0.01f) * 0.5f) * distance;
    ExpectColor(GetShadowColor(caster, light, 0.8f, m_context), lightShadow * (0.4f * (1 - fog)),
                "layered fog");

    // The camera of the draw context is the one measured from: at the caster there is no fog.
    CCamera near;
    near.SetXForm(CXForm(C3DVector(40, 10, 5)));
    m_context.SetCamera(near, nullptr);
    ExpectColor(GetShadowColor(caster, light, 0.8f, m_context), lightShadow * 0.4f, "camera at the caster");

    // Thick fog and a transparent caster cast nothing.
    m_context.SetCamera(CCamera(), nullptr);
    // 43.75 / 10 is a fog of 4.375, so the remaining share must stop at 0 and not turn negative.
    plain.m_fogDistance = 10.0f;
    environment.m_fogState->SetParams(plain);
    ExpectColor(GetShadowColor(caster, light, 0.8f, m_context), C3DVector(), "beyond the fog");
    // Default parameters bring back the fog-free case, so that only the opacity can make the
    // result black.
    environment.m_fogState->SetParams(CFogParams());
    caster.SetOpacity(0.0f);
    ExpectColor(GetShadowColor(caster, light, 0.8f, m_context), C3DVector(), "transparent caster");
}

TEST_F(ShadowColorTest, StrengthIsTheLargestComponent)
{
    CMeshInstance caster;
    caster.SetOpacity(0.5f);
    // Each colour peaks in a different component, so a maximum that left one out would fail.
    const C3DVector colors[] = {C3DVector(0.9f, 0.2f, 0.1f), C3DVector(0.1f, 0.6f, 0.3f),
                                C3DVector(0.2f, 0.3f, 0.7f)};
    const float largest[] = {0.9f, 0.6f, 0.7f};
    for (int i = 0; i < 3; ++i)
    {
        CDirectionalLight light = Shining(colors[i], C3DVector(1, 0, 0));
        // The factors are opacity 0.5, global intensity 0.75, slant 0.5 for a sideways light, and
        // light intensity 0.8. For 0.9 that makes 0.135.
        EXPECT_NEAR(GetShadowStrength(caster, light, 0.8f, m_context),
                    largest[i] * 0.5f * 0.75f * 0.5f * 0.8f, kEps)
            << "component " << i;
    }
}

} // namespace
