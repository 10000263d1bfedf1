// Fog parameters, their record definition, the fog state's derived values and visibility, and the
// fog texture: its layout, its refills as the recording device sees them, and its agreement with the
// analytic visibility.
#include "anim/Fog.h"

#include "app/Settings.h"
#include "core/XForm.h"
#include "image/Material.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "support/RecordingFixture.h"
#include "render/TextureCache.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace platform;

namespace
{

// Every ordered comparison with NaN is false, so a check written as "x <= 0" lets it through. The
// tables below feed it in to prove that the code tests for "above 0" instead.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Settings whose video detail level the fog reads, with HOME in a temporary folder.
class FogSettings
{
public:
    explicit FogSettings(float detail) : m_home{"HOME", m_dir.Path().c_str()}
    {
        m_settings.m_video.m_detailLevel = detail;
        SetSettings(&m_settings);
    }
    // The global pointer refers to a member of this object, so it has to be cleared before
    // m_settings is destroyed.
    ~FogSettings() { SetSettings(nullptr); }

private:
    // Must stay declared before m_home, whose initialiser reads its path. Destruction runs in
    // reverse, so the environment override ends before the folder object does.
    test::TempDir m_dir;
    test::ScopedEnv m_home;
    CSettings m_settings;
};

// Leaves the other fields at their defaults. With the default fog distance of 1000, a layer
// distance of 200 gives the ratio 0.2 that the texture tests rely on.
CFogParams Layered(float bottom, float top, float layerDistance)
{
    CFogParams p;
    p.m_useLayeredFog = 1;
    p.m_layerBottom = bottom;
    p.m_layerTop = top;
    p.m_layerDistance = layerDistance;
    return p;
}

// Reads one 32-bit pixel from rows stored back to back: x runs with distance, y with height
// factor. Texel (5, 127) is index 127 * 128 + 5 = 16261. The fog texture must exist and still hold
// its pixels, as nothing is checked here.
uint32_t Texel(const CFogState& state, int32_t x, int32_t y)
{
    const CTextureBitmap* bitmap = state.GetFogTexture()->GetPrimaryBitmap();
    return reinterpret_cast<const uint32_t*>(
        bitmap->GetPixelData())[size_t(y) * FOG_TEXTURE_SIZE + size_t(x)];
}

// The top byte holds the fog amount: 0 is clear, 255 is full fog.
uint32_t Alpha(const CFogState& state, int32_t x, int32_t y)
{
    return Texel(state, x, y) >> 24;
}

// --- Parameters and their definition ---

TEST(FogParamsTest, BlendsDistancesInReciprocalSpace)
{
    struct Case
    {
        float from, to, t, expected;
    };
    // The blend averages 1/distance, then inverts. For 1000 and 3000 at 0.5 that is (0.001 +
    // 0.000333) / 2 = 0.000667, so 1500. A side without fog contributes 0, so 1000 against 0 gives
    // 0.0005, so 2000. A blended reciprocal of 0 comes back as distance 0, and so does a NaN
    // weight.
    const Case cases[] = {
        {1000, 3000, 0.5f, 1500},                          // not 2000
        {0, 0, 0.5f, 0},                                   // both sides without a distance
        {1000, 0, 0.5f, 2000},                             // a side not above 0 counts as no fog
        {-5, 1000, 1.0f, 1000},   {NaN, 1000, 0.5f, 2000}, // NaN counts as not above 0
        {1000, 3000, NaN, 0},     {400, 400, 0.25f, 400},
    };
    for (const Case& c : cases)
    {
        CFogParams a, b, out;
        // All three distances follow the same rule, so one pair of inputs serves for each.
        a.m_fogDistance = a.m_layerDistance = a.m_farClipPlane = c.from;
        b.m_fogDistance = b.m_layerDistance = b.m_farClipPlane = c.to;
        out.Blend(a, b, c.t);
        EXPECT_NEAR(out.m_fogDistance, c.expected, 0.01f) << c.from << " " << c.to << " " << c.t;
        EXPECT_NEAR(out.m_layerDistance, c.expected, 0.01f);
        EXPECT_NEAR(out.m_farClipPlane, c.expected, 0.01f);
    }
}

TEST(FogParamsTest, BlendsTheOtherFieldsLinearlyAndTheColoursByteWise)
{
    CFogParams a, b, out;
    a.m_lodScalar = 0.5f;
    b.m_lodScalar = 1.0f;
    a.m_offsetCoefficient = 0.0f;
    b.m_offsetCoefficient = 0.4f;
    a.m_layerBottom = -10;
    b.m_layerBottom = 10;
    a.m_layerTop = 20;
    b.m_layerTop = 40;
    a.m_fogColor = 0xFF000000u;
    b.m_fogColor = 0xFFFF8040u;
    // These two differ in alpha alone, which shows that alpha is blended like the colour channels.
    a.m_layerInsideColor = 0x00000000u;
    b.m_layerInsideColor = 0xFF000000u;
    b.m_useLayeredFog = 1;
    out.Blend(a, b, 0.5f);
    EXPECT_FLOAT_EQ(out.m_lodScalar, 0.75f);
    EXPECT_FLOAT_EQ(out.m_offsetCoefficient, 0.2f);
    EXPECT_FLOAT_EQ(out.m_layerBottom, 0.0f);
    EXPECT_FLOAT_EQ(out.m_layerTop, 30.0f);
    EXPECT_EQ(out.m_useLayeredFog, 1) << "layered when either side is";
    CColor expected = a.m_fogColor;
    expected.Lerp(b.m_fogColor, 0.5f);
    EXPECT_EQ(out.m_fogColor, expected);
    // Halfway between 0 and 255 is 127.5, and the byte blend truncates it to 0x7F. The literal
    // guards against Lerp itself changing, which the comparison above could not notice.
    EXPECT_EQ(out.m_fogColor.GetRed(), 0x7F);
    EXPECT_EQ(out.m_layerInsideColor.GetAlpha(), 0x7F);

    // With weight 1 the result is otherwise all a, whose flag is 0. The flag still comes out as 1,
    // so it is an OR of both sides and not a blend.
    out.Blend(b, a, 1.0f);
    EXPECT_EQ(out.m_useLayeredFog, 1);
    out.Blend(a, a, 0.3f);
    EXPECT_EQ(out.m_useLayeredFog, 0);
}

class FogParamDefTest : public testing::Test
{
protected:
    // The definition's members use the types Number, Color and Boolean, which have to be
    // registered before RegisterFogParamDef can succeed. That function takes no manager argument,
    // yet its result is found in m_manager, so constructing a manager is enough to make it the one
    // in use.
    void SetUp() override { m_manager.RegisterBasicTypes(); }
    CParamManager m_manager;
};

TEST_F(FogParamDefTest, IsRegisteredOnceWithTheRecordsMembersAndDefaults)
{
    test::LogCapture log;
    CMultiParamDef* def = RegisterFogParamDef();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(RegisterFogParamDef(), def) << "the registered one is reused";
    EXPECT_EQ(m_manager.FindParamDef("fogparams"), def);
    EXPECT_FALSE(log.Contains("Already Used")) << log.Text();

    struct Member
    {
        const char* name;
        const char* type;
        const char* description;
    };
    const Member members[] = {
        {"FogDistance", "Number", "Fog zero visibility distance"},
        {"FarClipPlane", "Number", "Far Clip Plane for rendering"},
        {"LODScalar", "Number", "Scale distance and clip planes by this scalar at low detail"},
        {"FogColor", "Color", "Fog Color"},
        {"OffsetCoefficient", "Number", "Minimum Overall fogginess (makes the fog thicker)."},
        {"UseLayeredFog", "Boolean", "True to use layered fog"},
        {"LayerBottom", "Number", "Layer Bottom."},
        {"LayerTop", "Number", "Layer Top."},
        {"LayerDistance", "Number", "Layer Fog zero visibility distance"},
        {"LayerInsideColor", "Color", "Fog Color inside the layer"},
    };
    ASSERT_EQ(def->GetMemberCount(), 10);
    for (int32_t i = 0; i < 10; ++i)
    {
        const ParamMember* member = def->GetMember(i);
        EXPECT_EQ(member->m_name, members[i].name);
        EXPECT_STREQ(member->m_definition->GetTypeName(), members[i].type) << members[i].name;
        EXPECT_EQ(member->m_description, members[i].description);
        // Each member takes 4 bytes in declaration order, so FogColor at index 3 sits at offset 12
        // and the ten together fill 40 bytes. Reordering or resizing a CFogParams field breaks
        // this match, and with it the raw copies between record and struct.
        EXPECT_EQ(member->m_offset, uint32_t(4 * i));
    }
    ASSERT_EQ(def->GetInstanceSize(), sizeof(CFogParams));

    // NewInstance returns untyped memory filled with the defaults. It is copied into a real
    // CFogParams first, because DeleteInstance ends the record's life.
    void* data = def->NewInstance();
    CFogParams value;
    std::memcpy(&value, data, sizeof(value));
    def->DeleteInstance(&data);
    EXPECT_EQ(value.m_fogDistance, 1000.0f);
    EXPECT_EQ(value.m_farClipPlane, 1000.0f);
    EXPECT_EQ(value.m_lodScalar, 1.0f);
    EXPECT_EQ(value.m_fogColor.m_value, 0xFFFFFFFFu);
    EXPECT_EQ(value.m_offsetCoefficient, 0.0f);
    EXPECT_EQ(value.m_useLayeredFog, 0);
    EXPECT_EQ(value.m_layerBottom, 0.0f);
    EXPECT_EQ(value.m_layerTop, 0.0f);
    // The raw default is 100000 even though fog starts out unlayered. Only reading text replaces
    // it with the fog distance, as the next test shows.
    EXPECT_EQ(value.m_layerDistance, 100000.0f);
    EXPECT_EQ(value.m_layerInsideColor.m_value, 0xFFFFFFFFu);
}

TEST_F(FogParamDefTest, TextWithoutLayeredFogTakesTheFogDistanceForTheLayer)
{
    CMultiParamDef* def = RegisterFogParamDef();
    ASSERT_NE(def, nullptr);
    struct Case
    {
        const char* text;
        float fogDistance, layerDistance;
        int32_t layered;
    };
    // The layer distance is settled after the whole text is read, not line by line. In the third
    // case LayerDistance = 250 comes first and FogDistance = 40 last, and the result is still 40.
    // Even empty text triggers the rule, turning the default 100000 into 1000. Only an explicit
    // true keeps the layer's own distance.
    const Case cases[] = {
        {"FogDistance = 500\r\nLayerDistance = 250\r\n", 500, 500, 0},
        {"FogDistance = 500\r\nUseLayeredFog = true\r\nLayerDistance = 250\r\n", 500, 250, 1},
        {"LayerDistance = 250 UseLayeredFog = false FogDistance = 40", 40, 40, 0},
        {"UseLayeredFog = true", 1000, 100000, 1},
        {"", 1000, 1000, 0},
    };
    for (const Case& c : cases)
    {
        void* data = def->NewInstance();
        def->ReadText(data, c.text);
        CFogParams value;
        std::memcpy(&value, data, sizeof(value));
        def->DeleteInstance(&data);
        EXPECT_EQ(value.m_fogDistance, c.fogDistance) << c.text;
        EXPECT_EQ(value.m_layerDistance, c.layerDistance) << c.text;
        EXPECT_EQ(value.m_useLayeredFog, c.layered) << c.text;
    }
}

TEST(FogParamDefRegistrationTest, NeedsAManagerWithTheBasicTypes)
{
    EXPECT_EQ(RegisterFogParamDef(), nullptr) << "no manager";
    // A manager now exists but RegisterBasicTypes was not called on it, which is a separate
    // failure from having no manager: this one is logged.
    CParamManager manager;
    test::LogCapture log;
    EXPECT_EQ(RegisterFogParamDef(), nullptr);
    EXPECT_TRUE(log.Contains("FogParams: the basic parameter types are not registered\n"));
    // The failed attempt leaves no partial definition behind.
    EXPECT_EQ(manager.FindParamDef("FogParams"), nullptr);
}

// --- State ---

TEST(FogStateTest, StartsDisabledWithFullVisibility)
{
    CFogState state;
    EXPECT_FALSE(state.IsEnabled());
    EXPECT_EQ(state.GetFogDistance(), 0.0f);
    EXPECT_EQ(state.GetInverseFogDistance(), 0.0f);
    EXPECT_EQ(state.GetLayerDistance(), 0.0f);
    EXPECT_EQ(state.GetFarClip(), 0.0f);
    EXPECT_EQ(state.GetFogTexture(), nullptr);
    // Without parameters the inverse distance is 0, so no distance reduces visibility.
    EXPECT_EQ(state.GetVisibility(1.0f, 5000.0f), 1.0f);
    EXPECT_EQ(state.GetVisibilityAt({5000, 0, 0}), 1.0f);
    EXPECT_EQ(state.GetHeightFactor({0, 0, -100}), 1.0f);
    state.UpdateCamera(CXForm(C3DVector(1, 2, 3)));
    EXPECT_EQ(state.GetCameraPosition().x, 0.0f) << "a disabled state ignores the camera";
}

TEST(FogStateTest, DefaultFogAtFullDetailIsLinearToItsDistance)
{
    FogSettings settings(1.0f);
    CFogState state;
    // The default distance is 1000 and visibility is 1 - depth / 1000, held between 0 and 1: 500
    // gives 0.5, while 4000 would give -3 and becomes 0.
    state.SetParams(CFogParams());
    EXPECT_TRUE(state.IsEnabled());
    EXPECT_FLOAT_EQ(state.GetVisibility(1.0f, 500.0f), 0.5f);
    EXPECT_FLOAT_EQ(state.GetVisibility(1.0f, 1000.0f), 0.0f);
    EXPECT_FLOAT_EQ(state.GetVisibility(1.0f, 4000.0f), 0.0f);
    EXPECT_FLOAT_EQ(state.GetVisibility(1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(state.GetVisibility(1.0f, -50.0f), 1.0f) << "behind the camera";
    EXPECT_FLOAT_EQ(state.GetFarClip(), 1000.0f);
    // Default top and bottom are both 0, so 1 / (top - bottom) has no value and this large scale
    // stands in for it.
    EXPECT_FLOAT_EQ(state.GetLayerScale(), 100000.0f);

    // Depth is measured along the camera's X axis from its position.
    CXForm camera(C3DVector(100, 0, 0));
    // Turns the camera's X axis to world +Y. The point (100, 250, 0) is then 250 ahead, giving 1 -
    // 250 / 1000 = 0.75, and moving it 300 along world X changes nothing.
    camera.m_orientation = COrientation({0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
    state.UpdateCamera(camera);
    EXPECT_FLOAT_EQ(state.GetVisibilityAt({100, 250, 0}), 0.75f);
    EXPECT_FLOAT_EQ(state.GetVisibilityAt({400, 250, 77}), 0.75f) << "sideways offsets do not count";
}

TEST(FogStateTest, TheDetailLevelScalesDistancesByTheLodScalar)
{
    struct Case
    {
        float detail, lodScalar, fogDistance, farClip;
    };
    // The factor runs from the LOD scalar at detail 0 to 1 at detail 1. At detail 0.5 with scalar
    // 0.5 it is 0.5 + 0.5 * 0.5 = 0.75, so 1000 becomes 750. A scalar of 1 makes the detail level
    // irrelevant.
    const Case cases[] = {
        {0.0f, 0.5f, 500, 500},   // lowest detail halves the distances
        {1.0f, 0.5f, 1000, 1000}, // highest detail keeps them
        {0.5f, 0.5f, 750, 750},
        {0.0f, 1.0f, 1000, 1000},
    };
    for (const Case& c : cases)
    {
        FogSettings settings(c.detail);
        CFogState state;
        CFogParams p;
        p.m_lodScalar = c.lodScalar;
        state.SetParams(p);
        EXPECT_FLOAT_EQ(state.GetFogDistance(), c.fogDistance) << c.detail << " " << c.lodScalar;
        EXPECT_FLOAT_EQ(state.GetInverseFogDistance(), 1.0f / c.fogDistance);
        EXPECT_FLOAT_EQ(state.GetFarClip(), c.farClip);
    }
    // The FogSettings of each pass ended with the loop body, so no settings are installed at this
    // point.
    CFogState state;
    CFogParams p;
    p.m_lodScalar = 0.5f;
    state.SetParams(p);
    EXPECT_FLOAT_EQ(state.GetFogDistance(), 1000.0f) << "without settings the detail is the highest";
}

TEST(FogStateTest, DistancesNotAboveZeroNaNOrInfiniteTakeTheFallbacks)
{
    FogSettings settings(1.0f);
    struct Case
    {
        float fogDistance, layerDistance, lodScalar;
        bool fogFallback, layerFallback;
    };
    // Each distance falls back on its own, after scaling. A fallback is 100000 with an inverse of
    // 0.00001, which keeps both numbers finite and above 0 for the code that divides by them or
    // multiplies with them.
    const Case cases[] = {
        {0, 200, 1, true, false},   {-10, 200, 1, true, false},
        {NaN, 200, 1, true, false}, {1000, NaN, 1, false, true},
        {1000, 0, 1, false, true},  {1000, 200, NaN, true, true}, // a NaN scalar poisons both distances
        {INF, 200, 1, true, false}, {1000, INF, 1, false, true},  // no fog at all
    };
    for (const Case& c : cases)
    {
        CFogState state;
        // Layered fog is needed here: it makes visibility depend on both distances and lets the
        // texture be filled.
        CFogParams p = Layered(0, 10, c.layerDistance);
        p.m_fogDistance = c.fogDistance;
        p.m_lodScalar = c.lodScalar;
        state.SetParams(p);
        if (c.fogFallback)
        {
            EXPECT_EQ(state.GetFogDistance(), 100000.0f) << c.fogDistance << " " << c.lodScalar;
            EXPECT_EQ(state.GetInverseFogDistance(), 0.00001f);
        }
        if (c.layerFallback)
        {
            EXPECT_EQ(state.GetLayerDistance(), 100000.0f) << c.layerDistance << " " << c.lodScalar;
            EXPECT_EQ(state.GetInverseLayerDistance(), 0.00001f);
        }
        for (float h : {0.0f, 0.5f, 1.0f})
            for (float d : {0.0f, 10.0f, 50000.0f})
            {
                float visibility = state.GetVisibility(h, d);
                EXPECT_TRUE(visibility >= 0.0f && visibility <= 1.0f) << visibility;
            }
        // The texture fill divides by the distances too.
        state.CreateFogTexture(nullptr);
        for (int32_t y : {0, 64, 127})
            for (int32_t x : {0, 1, 64, 127})
                EXPECT_LE(Alpha(state, x, y), 255u);
        // The texture exists by now, so this query and the next read it, whereas the loop above
        // used the formula.
        EXPECT_TRUE(std::isfinite(state.GetVisibility(0.3f, 123.0f)));
        EXPECT_GT(state.GetVisibility(0.0f, 10.0f), 0.0f) << "a fallback distance is thin fog, not full";
    }

    CFogState state;
    CFogParams p;
    p.m_fogDistance = 0;
    state.SetParams(p);
    // 1 - 50000 / 100000 = 0.5.
    EXPECT_FLOAT_EQ(state.GetVisibility(1.0f, 50000.0f), 0.5f) << "fog falls off over 100000 units";
}

TEST(FogStateTest, TheOffsetCoefficientIsAFogFloor)
{
    FogSettings settings(1.0f);
    CFogState state;
    CFogParams p;
    p.m_offsetCoefficient = 0.3f;
    state.SetParams(p);
    EXPECT_FLOAT_EQ(state.GetFogFloor(), 0.3f);
    for (float d = 0.0f; d <= 2000.0f; d += 50.0f)
    {
        // The floor caps visibility at 1 - 0.3 = 0.7 and is not subtracted from it. At distance
        // 600 the raw value 0.4 is already under the cap and passes unchanged, as checked below.
        // The raw query ignores the floor. The small tolerance absorbs float rounding.
        EXPECT_LE(state.GetVisibility(1.0f, d), 0.7f + 1e-6f) << d;
        EXPECT_NEAR(state.GetRawVisibility(1.0f, d), std::max(0.0f, 1.0f - d / 1000.0f), 1e-6f) << d;
    }
    EXPECT_FLOAT_EQ(state.GetVisibility(1.0f, 0.0f), 0.7f);
    EXPECT_FLOAT_EQ(state.GetVisibility(1.0f, 600.0f), 0.4f);

    // A floor above 1 would put the cap at 1 - 1.5 = -0.5, so the result has to be clamped once
    // more.
    p.m_offsetCoefficient = 1.5f;
    state.SetParams(p);
    EXPECT_EQ(state.GetVisibility(1.0f, 0.0f), 0.0f) << "never below 0";
}

TEST(FogStateTest, LayeredFogMeasuresHeightsAndBlendsReciprocalDistances)
{
    FogSettings settings(1.0f);
    CFogState state;
    state.SetParams(Layered(0, 10, 200));
    // The scale is 1 / (top - bottom) = 1 / 10. The height factor is (top - z) * scale, clamped to
    // 0..1: z = 7.5 gives 2.5 * 0.1 = 0.25, z = 20 gives 0 and z = -30 gives 1.
    EXPECT_FLOAT_EQ(state.GetLayerScale(), 0.1f);
    struct Case
    {
        float z, h;
    };
    for (const Case& c :
         {Case{5, 0.5f}, Case{20, 0}, Case{10, 0}, Case{0, 1}, Case{-30, 1}, Case{7.5f, 0.25f}})
        EXPECT_FLOAT_EQ(state.GetHeightFactor({0, 0, c.z}), c.h) << c.z;

    // Above the layer only the fog distance counts; inside it only the layer distance.
    EXPECT_FLOAT_EQ(state.GetVisibility(0.0f, 500.0f), 0.5f);
    EXPECT_FLOAT_EQ(state.GetVisibility(1.0f, 100.0f), 0.5f);
    // Halfway up the layer the inverse distances 0.001 and 0.005 average to 0.003, so at distance
    // 100 visibility is 1 - 0.3 = 0.7. Averaging the distances themselves to 600 would give about
    // 0.83.
    EXPECT_FLOAT_EQ(state.GetVisibility(0.5f, 100.0f), 1.0f - (0.001f + (0.005f - 0.001f) * 0.5f) * 100.0f);
    EXPECT_FLOAT_EQ(state.GetVisibilityAt({300, 0, 20}), 1.0f) << "no camera yet: no view direction";
    state.UpdateCamera(CXForm());
    // At z = 20 the point is above the layer, so the fog distance 1000 applies to its depth of
    // 300.
    EXPECT_FLOAT_EQ(state.GetVisibilityAt({300, 0, 20}), 0.7f) << "camera at the origin facing +X";
    // At z = 0 the layer distance 200 applies to the depth of 100; the 50 along Y is sideways and
    // drops out.
    EXPECT_FLOAT_EQ(state.GetVisibilityAt({100, 50, 0}), 0.5f) << "inside the layer";

    state.SetParams(Layered(5, 5, 200));
    EXPECT_FLOAT_EQ(state.GetLayerScale(), 100000.0f) << "an equal top and bottom give a sharp edge";
    // Only 0.01 below the edge, yet 0.01 * 100000 = 1000 clamps to 1. The point just above it
    // clamps to 0 in the same way.
    EXPECT_FLOAT_EQ(state.GetHeightFactor({0, 0, 4.99f}), 1.0f);
    EXPECT_FLOAT_EQ(state.GetHeightFactor({0, 0, 5.01f}), 0.0f);
}

TEST(FogStateTest, ACameraInsideTheLayerSeesTheInsideColour)
{
    FogSettings settings(1.0f);
    CFogState state;
    CFogParams p = Layered(0, 10, 200);
    p.m_fogColor = 0xFF808080u;
    p.m_layerInsideColor = 0xFF204060u;
    p.m_offsetCoefficient = 0.5f;
    state.SetParams(p);
    // SetParams alone leaves the plain fog colour in place, although the height factor already
    // reads 1. The colour follows the camera only from the next UpdateCamera on.
    EXPECT_EQ(state.GetCurrentFogColor(), CColor(0xFF808080u));
    EXPECT_FLOAT_EQ(state.GetCameraHeightFactor(), 1.0f) << "the stored camera at height 0 is inside";

    struct Case
    {
        float z, heightFactor;
    };
    for (const Case& c : {Case{-5, 1}, Case{5, 0.5f}, Case{50, 0}})
    {
        state.UpdateCamera(CXForm(C3DVector(0, 0, c.z)));
        EXPECT_FLOAT_EQ(state.GetCameraHeightFactor(), c.heightFactor) << c.z;
        // The floor fades with the camera's height: at z = 5 it is 0.5 * 0.5 = 0.25, and above the
        // layer it is 0.
        EXPECT_FLOAT_EQ(state.GetFogFloor(), 0.5f * c.heightFactor);
        CColor expected = p.m_fogColor;
        expected.Lerp(p.m_layerInsideColor, c.heightFactor);
        EXPECT_EQ(state.GetCurrentFogColor(), expected) << c.z;
    }
    state.UpdateCamera(CXForm(C3DVector(0, 0, -5)));
    EXPECT_EQ(state.GetCurrentFogColor(), CColor(0xFF204060u));

    // Without layering the camera keeps the plain fog colour and full height factor.
    p.m_useLayeredFog = 0;
    state.SetParams(p);
    // The camera sits below the old layer's top again, where layered fog would have picked the
    // inside colour.
    state.UpdateCamera(CXForm(C3DVector(0, 0, -5)));
    EXPECT_EQ(state.GetCurrentFogColor(), CColor(0xFF808080u));
    EXPECT_FLOAT_EQ(state.GetFogFloor(), 0.5f);
}

// --- Texture ---

TEST(FogTextureTest, IsAClampedAlphaMaterialThatKeepsItsPixels)
{
    FogSettings settings(1.0f);
    CFogState state;
    state.SetParams(Layered(0, 10, 200));
    state.CreateFogTexture(nullptr);
    CMaterial* material = state.GetFogTexture();
    ASSERT_NE(material, nullptr);
    EXPECT_STREQ(material->GetName(), "FogTexture");
    // Clamping keeps coordinates beyond the edge on the last texel. With wrapping, points past the
    // fog distance would start again at the clear column 0.
    EXPECT_EQ(material->m_materialFlags & (MATERIAL_CLAMP_U | MATERIAL_CLAMP_V),
              MATERIAL_CLAMP_U | MATERIAL_CLAMP_V);
    EXPECT_EQ(material->m_materialFlags & MATERIAL_BLEND_SELECTOR, 0x100000u);
    EXPECT_EQ(material->m_renderFlags & RENDER_BLEND_MODE, BLEND_MODE_ALPHA);
    EXPECT_TRUE(material->m_materialFlags & MATERIAL_TWO_SIDED);
    const CTextureBitmap* bitmap = material->GetPrimaryBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 128u);
    EXPECT_EQ(bitmap->GetHeight(), 128u);
    EXPECT_EQ(bitmap->GetBitsPerPixel(), 32u);
    EXPECT_EQ(bitmap->GetAlphaMask(), 0xFF000000u);
    EXPECT_EQ(bitmap->GetRedMask(), 0xFF0000u);
    // Visibility queries read these pixels on the CPU, so they have to outlive the upload to the
    // device.
    EXPECT_TRUE(bitmap->GetFlags() & BITMAP_KEEP_PIXELS);
    EXPECT_TRUE(bitmap->GetFlags() & BITMAP_DIRTY) << "filled and marked changed";

    state.CreateFogTexture(nullptr);
    EXPECT_EQ(state.GetFogTexture(), material) << "made once";
    state.DeleteFogTexture();
    EXPECT_EQ(state.GetFogTexture(), nullptr);
}

TEST(FogTextureTest, RowsEaseFromTheFogDistanceToTheLayerDistance)
{
    FogSettings settings(1.0f);
    CFogState state;
    CFogParams p = Layered(0, 10, 200);
    p.m_fogColor = 0xFFFF0000u;
    p.m_layerInsideColor = 0xFF0000FFu;
    state.SetParams(p);
    state.CreateFogTexture(nullptr);

    // Row 0: the fog distance, so column 127 is full and the rest follow (x/128)^1.75, truncated.
    EXPECT_EQ(Alpha(state, 127, 0), 255u);
    // For example, column 64 gives 0.5^1.75 = 0.2973, times 255 = 75.8, truncated to 75.
    for (int32_t x : {0, 1, 17, 64, 100, 126})
        EXPECT_EQ(Alpha(state, x, 0), uint32_t(int32_t(std::pow(double(x) / 128.0, 1.75) * 255.0))) << x;
    EXPECT_EQ(Texel(state, 5, 0) & 0xFFFFFFu, 0xFF0000u) << "row 0 has the fog colour";

    // Last row: the layer distance 200, rel = 0.2, n = ceil(25.6) = 26, exponent 0.2.
    const double rel = (200.0 + 0.0001) / (1000.0 + 0.0001);
    // Columns 0 to 25 carry the ramp: column 13 gives (13 / 25.6)^0.2 = 0.873, so 222. From column
    // 26 on the base would exceed 1, so the rest of the row is plain full fog. The exponent here
    // is far lower than in row 0, so the ramp climbs steeply at first.
    for (int32_t x = 0; x < 26; ++x)
        EXPECT_EQ(Alpha(state, x, 127), uint32_t(int32_t(std::pow(x / (128.0 * rel), 0.2) * 255.0))) << x;
    for (int32_t x : {26, 27, 100, 127})
        EXPECT_EQ(Alpha(state, x, 127), 255u) << x;
    EXPECT_EQ(Texel(state, 5, 127) & 0xFFFFFFu, 0x0000FFu) << "the last row has the inside colour";

    // Every row rises toward full fog and the colours move from the fog colour to the inside colour.
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 1; x < 128; ++x)
            ASSERT_GE(Alpha(state, x, y), Alpha(state, x - 1, y)) << x << " " << y;
    // Rows are eased by 3t² - 2t³, with t = 1 at row 0 and 0 at row 127. Row 64 has t = 63 / 127 =
    // 0.496, which eases to 0.494 as the weight of the fog colour.
    const float t = 1.0f - 64.0f / 127.0f;
    CColor middle = p.m_layerInsideColor;
    middle.Lerp(p.m_fogColor, 3 * t * t - 2 * t * t * t);
    // The last column is full fog in this row too, so its alpha is forced to 255 whatever alpha
    // the blended colours have.
    EXPECT_EQ(Texel(state, 127, 64), (middle.m_value & 0xFFFFFFu) | 0xFF000000u);
}

TEST(FogTextureTest, UnlayeredFogLeavesTheTextureAlone)
{
    FogSettings settings(1.0f);
    CFogState state;
    state.SetParams(CFogParams());
    state.CreateFogTexture(nullptr);
    ASSERT_NE(state.GetFogTexture(), nullptr);
    EXPECT_FALSE(state.GetFogTexture()->GetPrimaryBitmap()->GetFlags() & BITMAP_DIRTY);
    // Column 127 is 255 in a filled texture, so a 0 here shows that no fill took place. Read from
    // this texture, visibility would be 1 everywhere; the 0.5 below therefore has to come from the
    // formula.
    EXPECT_EQ(Alpha(state, 127, 0), 0u);
    EXPECT_FLOAT_EQ(state.GetVisibility(1.0f, 500.0f), 0.5f) << "unlayered fog is analytic";
}

// Scans outward for the first distance at which nothing is visible.
float ZeroVisibilityDistance(const CFogState& state, float heightFactor, float step)
{
    // Uses the raw visibility so that a fog floor cannot hide the edge. The result is exact to one
    // step, and -1 means that no edge was found within 200000 units.
    for (float d = 0.0f; d < 200000.0f; d += step)
        if (state.GetRawVisibility(heightFactor, d) <= 0.0f)
            return d;
    return -1.0f;
}

TEST(FogTextureTest, TextureAndAnalyticZeroVisibilityDistancesAgree)
{
    FogSettings settings(1.0f);
    struct Case
    {
        float fogDistance, layerDistance;
    };
    for (const Case& c : {Case{1000, 200}, Case{1000, 1000}, Case{2500, 300}, Case{800, 50}})
    {
        CFogParams p = Layered(0, 10, c.layerDistance);
        p.m_fogDistance = c.fogDistance;
        // Two states with equal parameters: the one without a texture answers from the formula,
        // the other from its texels.
        CFogState analytic;
        analytic.SetParams(p);
        CFogState textured;
        textured.SetParams(p);
        textured.CreateFogTexture(nullptr);
        // For a fog distance of 1000 one column spans about 7.87 units. With a layer distance of
        // 200 the last row is full from column 26, which stands for about 204.7 units, less than
        // one step after the analytic edge at 200.
        const float texelStep = c.fogDistance / 127.0f;
        // Where the eased rows meet the linear height blend: above the layer, in its middle, inside
        // it. A row turns fully foggy at column ceil(128 x rel) while column x stands for x/127 of the
        // fog distance, so the texture's edge never comes a texel step early and at most two late.
        for (float h : {0.0f, 0.5f, 1.0f})
        {
            const float expected = ZeroVisibilityDistance(analytic, h, 0.25f);
            const float sampled = ZeroVisibilityDistance(textured, h, 0.25f);
            EXPECT_GE(sampled, expected - texelStep) << c.fogDistance << " " << c.layerDistance << " h=" << h;
            EXPECT_LE(sampled, expected + 2 * texelStep)
                << c.fogDistance << " " << c.layerDistance << " h=" << h;
        }
        for (float h : {0.0f, 0.3f, 0.5f, 1.0f})
        {
            EXPECT_FLOAT_EQ(textured.GetVisibility(h, 0.0f), 1.0f) << h;
            // Twice the fog distance lies past the last column, so the lookup has to stay on that
            // column's full fog.
            EXPECT_FLOAT_EQ(textured.GetVisibility(h, c.fogDistance * 2), 0.0f) << h;
        }
        // At a column's own distance the query reads that texel's alpha.
        for (int32_t x = 0; x < 127; ++x)
        {
            // Inverts the lookup's mapping of distance to column, so the query lands on a texel
            // and no neighbour takes part. With distances 1000 and 200, column 64 has alpha 75, so
            // the fog there is 75 / 255 = 0.294.
            const float d = c.fogDistance * float(x) / 127.0f;
            const float fog = 1.0f - textured.GetRawVisibility(0.0f, d);
            EXPECT_NEAR(fog, float(Alpha(textured, x, 0)) / 255.0f, 1e-5f) << x;
        }
    }
}

TEST(FogTextureTest, HostileQueriesStayInsideTheTexture)
{
    FogSettings settings(1.0f);
    CFogState state;
    CFogParams p = Layered(0, 10, 200);
    // The stored camera is at height 0, inside the layer, so the whole floor applies and caps
    // visibility at 0.9, the upper bound checked below.
    p.m_offsetCoefficient = 0.1f;
    state.SetParams(p);
    state.CreateFogTexture(nullptr);
    // Height and distance select the row and column, so values outside 0..1, negative distances,
    // infinities and NaN must be brought into range before they become an index. A NaN result
    // would fail the check as well, since both comparisons would be false.
    for (float h : {-5.0f, 0.0f, 1.0f, 7.0f, NaN, INF, -INF})
        for (float d : {-100.0f, 0.0f, 1e9f, NaN, INF, -INF})
        {
            const float visibility = state.GetVisibility(h, d);
            EXPECT_TRUE(visibility >= 0.0f && visibility <= 0.9f) << h << " " << d << " " << visibility;
        }
}

// --- Refills on the device ---

class FogTextureDeviceTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        // Full detail leaves distances unscaled, so the ratios below follow directly from the
        // parameters.
        m_settings = std::make_unique<FogSettings>(1.0f);
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        ASSERT_NE(m_rasterizer.GetTextureCache(), nullptr);
    }
    void TearDown() override
    {
        // m_state is a member and outlives TearDown, so its texture is released here, before the
        // base fixture tears down.
        m_state.DeleteFogTexture();
        RecordingTest::TearDown();
    }
    // Draws with the texture once, as the renderer does each frame; the surface uploads it when changed.
    size_t Frame()
    {
        GetRecordingLog().clear();
        m_state.UploadFogTexture(&m_rasterizer);
        m_rasterizer.GetTextureCache()->GetTextureForBitmap(m_state.GetFogTexture()->GetPrimaryBitmap());
        return Count("LockRect") + Count("UpdateSurface");
    }
    // Yields null both when the bitmap has no hardware texture and when that texture is of another
    // type.
    CCustomTextureEntry* Entry()
    {
        return dynamic_cast<CCustomTextureEntry*>(
            m_state.GetFogTexture()->GetPrimaryBitmap()->GetHardwareTexture());
    }

    std::unique_ptr<FogSettings> m_settings;
    CD3DRasterizer m_rasterizer;
    // Declared after the rasterizer so that it is destroyed before it.
    CFogState m_state;
};

TEST_F(FogTextureDeviceTest, TakesTheFirstFormatTheDeviceMakes)
{
    struct Case
    {
        std::vector<D3DFORMAT> refused;
        D3DFORMAT expected;
    };
    // Each case refuses one more format than the last, which exposes the order of preference one
    // step at a time.
    const Case cases[] = {
        {{}, D3DFMT_A8R3G3B2},
        {{D3DFMT_A8R3G3B2}, D3DFMT_A8R8G8B8},
        {{D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8}, D3DFMT_A4R4G4B4},
    };
    for (const Case& c : cases)
    {
        // Every case lists its refusals in full and works on its own rasterizer. The format list
        // is edited before Init, so the device starts out without them.
        ResetRecording();
        auto& formats = Config().textureFormats;
        for (D3DFORMAT refused : c.refused)
            formats.erase(std::remove(formats.begin(), formats.end(), refused), formats.end());
        CD3DRasterizer rasterizer;
        ASSERT_TRUE(rasterizer.Init(nullptr, Video(true, 640, 480), false, true));
        CFogState state;
        state.SetParams(Layered(0, 10, 200));
        state.CreateFogTexture(&rasterizer);
        auto* entry = dynamic_cast<CCustomTextureEntry*>(
            state.GetFogTexture()->GetPrimaryBitmap()->GetHardwareTexture());
        ASSERT_NE(entry, nullptr) << c.expected;
        EXPECT_EQ(entry->m_format, c.expected);
        EXPECT_EQ(entry->GetLevelCount(), 1u);
        state.DeleteFogTexture();
    }
}

TEST_F(FogTextureDeviceTest, RefillsOnlyWhenTheRatioOrAColourChanges)
{
    CFogParams p = Layered(0, 10, 200);
    m_state.SetParams(p);
    m_state.CreateFogTexture(&m_rasterizer);
    ASSERT_NE(Entry(), nullptr);
    EXPECT_GT(Frame(), 0u) << "the new texture is filled";
    // The upload clears the dirty flag; otherwise the next frame would upload the same pixels
    // again.
    EXPECT_FALSE(m_state.GetFogTexture()->GetPrimaryBitmap()->GetFlags() & BITMAP_DIRTY);

    struct Step
    {
        const char* what;
        void (*change)(CFogParams&);
        bool refill;
    };
    // Changes pile up in p from step to step. The texture depends on layer distance / fog distance
    // and on the two colours: 400 / 2000 is still 0.2, 410 / 2000 = 0.205 is too small a change to
    // matter, and 450 / 2000 = 0.225 forces a refill. The layer's height is left out because rows
    // stand for height factors, not world heights.
    const Step steps[] = {
        {"nothing", [](CFogParams&) {}, false},
        {"both distances doubled", [](CFogParams& q) { q.m_fogDistance = 2000, q.m_layerDistance = 400; },
         false},
        {"ratio by 0.005", [](CFogParams& q) { q.m_layerDistance = 410; }, false},
        {"ratio by 0.02", [](CFogParams& q) { q.m_layerDistance = 450; }, true},
        {"layer height", [](CFogParams& q) { q.m_layerTop = 50; }, false},
        {"fog colour", [](CFogParams& q) { q.m_fogColor = 0xFF102030u; }, true},
        {"inside colour", [](CFogParams& q) { q.m_layerInsideColor = 0xFF405060u; }, true},
        {"same again", [](CFogParams&) {}, false},
    };
    for (const Step& step : steps)
    {
        step.change(p);
        m_state.SetParams(p);
        const size_t uploads = Frame();
        EXPECT_EQ(uploads > 0, step.refill) << step.what;
    }

    // The pixels stay in memory for the CPU queries after the uploads.
    EXPECT_NE(m_state.GetFogTexture()->GetPrimaryBitmap()->GetPixelData(), nullptr);
    EXPECT_EQ(Alpha(m_state, 127, 0), 255u);

    // The device texture holds the alphas the CPU reads.
    uint32_t color = 0;
    // U = 0.999 falls in the last column (0.999 * 128 = 127.9) and V = 0 in row 0, the texel whose
    // alpha was just checked on the CPU side.
    Entry()->GetTexelColor(color, 0.999f, 0.0f, 0);
    EXPECT_EQ(color >> 24, 255u);

    // A texture lost with the device is filled again when recreated, unchanged parameters or not.
    m_state.GetFogTexture()->GetPrimaryBitmap()->ReleaseHardwareTexture();
    EXPECT_GT(Frame(), 0u);
}

TEST_F(FogTextureDeviceTest, UnlayeredFogNeitherCreatesNorFills)
{
    m_state.SetParams(CFogParams());
    // Setting up the fixture has already logged device calls, so the log is emptied to count only
    // those of CreateFogTexture.
    GetRecordingLog().clear();
    m_state.CreateFogTexture(&m_rasterizer);
    // The material and its bitmap do exist, as Entry reads through them; only the device side is
    // left out until layered fog needs it.
    EXPECT_EQ(Entry(), nullptr);
    EXPECT_EQ(Count("CreateTexture"), 0u);
}

} // namespace
