// The appearance modules on one or a few particles with fixed ticks: alpha bytes (clamped), the
// three growth types, stretch over life, the colour blend over life and in global time, 2-D spin
// from its random draws or the camera, and the 3-D spin's orientation over many steps.
#include "ModuleFixture.h"

#include "core/Orientation.h"
#include "effects/ParticleAppearance.h"
#include "render/SceneDrawContext.h"
#include "support/TempDir.h"

#include <cmath>
#include <limits>

using test::Constant;
using test::ModuleFixture;
using test::Ramp;

namespace
{

// Each test builds a system from record text, emits particles one at a time, advances by fixed
// steps and reads the raw particle fields back by offset. A value is checked once straight after
// emission and again after updates, because modules write their fields both at birth and on each
// tick. Most cases use a constant function or a ramp, so the expected number follows by hand from
// the age fraction. The random tests depend on the order of draws from the shared generator, and
// the camera test on global seams that it puts back at the end.
constexpr float TWO_PI = 6.28318530718f;

uint32_t Color(CParticleSystemInstance& system, int32_t index)
{
    // The colour is read as one 32-bit word with alpha in the top byte, which is why the tests
    // shift by 24 for alpha and mask with 0xFFFFFF for the rest.
    return LoadParamField<uint32_t>(system.GetParticle(index), PARTICLE_COLOR);
}

template <typename T> T* FindModule(CParticleSystemInstance& system)
{
    // The first module whose dynamic type matches wins. The pointer still belongs to the system,
    // so it must not outlive it, and callers check for null before using it.
    for (CParticleModule* module : system.GetModules())
        if (auto* found = dynamic_cast<T*>(module))
            return found;
    return nullptr;
}

C3DVector Column(const COrientation& r, int c)
{
    // The matrix is stored by rows, so a column takes one component from each. The 3-D spin turns
    // the columns about the axis, which makes them the vectors to follow.
    return {r.m_rows[0][c], r.m_rows[1][c], r.m_rows[2][c]};
}

// v turned about the unit axis by angle (right-handed).
C3DVector Rotated(const C3DVector& v, const C3DVector& axis, float angle)
{
    // Rodrigues' formula: the cosine and sine terms turn the part across the axis, and the last
    // term restores the part along it. For v = (1, 0, 0), axis (0, 0, 1) and a quarter turn it
    // gives (0, 1, 0). An axis that is not of unit length scales the result wrongly.
    return v * std::cos(angle) + axis.Cross(v) * std::sin(angle) + axis * (axis.Dot(v) * (1.0f - std::cos(angle)));
}

C3DVector Unit(const C3DVector& v)
{
    // Uses the exact length, unlike the approximate one the spin is checked against. A zero vector
    // would divide by zero, so callers must pass something clearly longer.
    return v * (1.0f / v.Length());
}

} // namespace

// Without the clamp 1.01 x 255 = 257 would wrap to 1 in a byte and -0.01 would come out nearly
// opaque. Fractions are truncated, so 0.5 gives 127.5 and then 127.
TEST_F(ModuleFixture, AlphaIsTheClampedByteOfTheFunction)
{
    struct Case
    {
        const char* value;
        uint8_t alpha;
    };
    // A curve overshooting 1 stays opaque and one dipping below 0 transparent, rather than wrapping.
    const Case cases[] = {{"1", 255},    {"0.5", 127}, {"0", 0},     {"1.01", 255},
                          {"-0.01", 0},  {"1e30", 255}, {"-1e30", 0}, {"nan", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        void* block = System({{"AlphaFunction", Constant(std::string(c.value))}});
        CParticleSystemInstance system;
        const int32_t index = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
        // The three colour bytes must stay white: the alpha function may touch only the top byte.
        EXPECT_EQ(Color(system, index), uint32_t(c.alpha) << 24 | 0xFFFFFFu);
        // The function is constant, so an update must reproduce the byte written at birth.
        system.Update(0.1f);
        EXPECT_EQ(Color(system, index) >> 24, c.alpha);
    }
    EXPECT_EQ(ParticleAlphaByte(std::numeric_limits<float>::infinity()), 255);
    // Over life: f(0) at birth, then the ramp of the age fraction: 0.25 x 255 = 63.75.
    void* block = System({{"AlphaFunction", Ramp()}}, "SpawnSettings = {\r\nLifeSpan = 1\r\n}\r\n");
    CParticleSystemInstance system;
    const int32_t index = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(Color(system, index) >> 24, 0u);
    system.Update(0.25f);
    // 63.75 is cut to 63, not rounded to 64.
    EXPECT_EQ(Color(system, index) >> 24, 63u);
    EXPECT_EQ(Color(system, index) & 0xFFFFFFu, 0xFFFFFFu);
}

// Fixed size replaces the size from birth on, metres per second adds rate x dt on each tick, and
// percent per second multiplies by 1 + rate x dt.
TEST_F(ModuleFixture, GrowthTypesSetAddOrCompound)
{
    struct Case
    {
        const char* name;
        std::string record;
        float dt;
        int steps;
        float atBirth;
        float after;
    };
    // The size a particle is born with here; the two rate types must leave it alone until the
    // first tick.
    const float s0 = 0.25f;
    // Life 4 s: the ramp's age fraction after 2 ticks of 0.5 s is 0.25.
    const Case cases[] = {
        {"percent per second", "GrowthType = GrowthRate-PercentPerSecond\r\nTiming = " + Constant(1.0f), 0.1f, 5, s0,
         s0 * std::pow(1.1f, 5.0f)},
        {"percent per second by default", "Timing = " + Constant(0.5f), 0.5f, 2, s0, s0 * 1.25f * 1.25f},
        {"metres per second", "GrowthType = GrowthRate-MetersPerSecond\r\nTiming = " + Constant(0.5f), 0.1f, 4, s0,
         s0 + 0.2f},
        {"fixed size", "GrowthType = FixedSize-Meters\r\nTiming = " + Constant(3.0f), 0.1f, 2, 3.0f, 3.0f},
        {"fixed size over life", "GrowthType = FixedSize-Meters\r\nTiming = " + Ramp(), 0.5f, 2, 0.0f, 0.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        void* block = System({{"GrowthRate", c.record}}, "SpawnSettings = {\r\nLifeSpan = 4\r\n}\r\n");
        CParticleSystemInstance system;
        const int32_t index = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
        EXPECT_FLOAT_EQ(Field<float>(system, index, PARTICLE_SIZE), c.atBirth);
        // Rate 1 with five ticks of 0.1 s compounds to 0.25 x 1.1^5 = 0.4026, while adding 0.5 m/s
        // for four such ticks gives 0.25 + 0.2 = 0.45.
        Tick(system, c.dt, c.steps);
        EXPECT_NEAR(Field<float>(system, index, PARTICLE_SIZE), c.after, 1e-6f);
    }
    // A type outside the enumeration changes nothing.
    void* block = System({{"GrowthRate", "Timing = " + Constant(5.0f)}});
    CParticleSystemInstance system;
    const int32_t index = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    // The type is overwritten after birth, so only the updates meet the unknown value. Under the
    // default type a rate of 5 would have grown the size by 1.5 on each tick, to 0.84375.
    StoreParamField<int32_t>(system.GetModuleRecord(0), 3, particle_growth::GROWTH_TYPE);
    Tick(system, 0.1f, 3);
    EXPECT_EQ(Field<float>(system, index, PARTICLE_SIZE), s0);
}

TEST_F(ModuleFixture, StretchIsTheFunctionAtBirthThenOverLife)
{
    void* block = System({{"StretchAmount", Ramp()}}, "SpawnSettings = {\r\nLifeSpan = 2\r\n}\r\n");
    CParticleSystemInstance system;
    const int32_t index = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    // The stretch field exists only in the longer particle layout, so the stride is asserted
    // before the field is read at its offset.
    ASSERT_EQ(system.GetStride(), PARTICLE_STRIDE_STRETCH);
    EXPECT_EQ(Field<float>(system, index, PARTICLE_STRETCH), 0.0f);
    system.Update(0.5f);
    EXPECT_FLOAT_EQ(Field<float>(system, index, PARTICLE_STRETCH), 0.25f);
    // The age is now 1.5 s of a 2 s life, hence 0.75: the value comes from the total age and not
    // from the size of the last step.
    system.Update(1.0f);
    EXPECT_FLOAT_EQ(Field<float>(system, index, PARTICLE_STRETCH), 0.75f);
}

// -16776961 is 0xFF0000FF as a signed integer. Both blend colours are the same, so whatever lies
// between them is blue and the random destination becomes predictable.
TEST_F(ModuleFixture, ColorBlendOverLifeAndInGlobalTime)
{
    // From white toward opaque blue; the ramp makes the fraction the remaining life or the age.
    const std::string blue = "BlendColor1 = -16776961\r\nBlendColor2 = -16776961\r\nTiming = " + Ramp();
    struct Case
    {
        const char* name;
        std::string record;
        uint32_t colors[4]; // at birth, then after each tick of 0.25 s
    };
    // The two modes differ by one step because the truncated part is added in one and subtracted
    // in the other. After 0.25 s red is 0 + 191 = 0xBF over life (0.75 x 255 = 191.25), but 255 -
    // 63 = 0xC0 in global time (0.25 x 255 = 63.75).
    const Case cases[] = {
        // Over life the destination moves toward the start by f(life): the start at birth.
        {"over life", blue + "bBlendOverLife = true\r\n", {0xFFFFFFFFu, 0xFFBFBFFFu, 0xFF7F7FFFu, 0xFF3F3FFFu}},
        {"global time", blue, {0xFFFFFFFFu, 0xFFC0C0FFu, 0xFF8080FFu, 0xFF4040FFu}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        void* block = System({{"ColorBlendFunction", c.record}}, "SpawnSettings = {\r\nLifeSpan = 1\r\n}\r\n");
        CParticleSystemInstance system;
        const int32_t index = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
        EXPECT_EQ(Color(system, index), c.colors[0]);
        // Stops at 0.75 s, before the particle reaches the end of its 1 s life.
        for (int tick = 1; tick < 4; ++tick)
        {
            system.Update(0.25f);
            EXPECT_EQ(Color(system, index), c.colors[tick]) << tick;
        }
    }
    // A particle born at age 0.5 in global time starts where an update would put it.
    void* block = System({{"ColorBlendFunction", blue}});
    CParticleSystemInstance system;
    EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    system.Update(0.25f);
    system.Update(0.25f);
    const int32_t later = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(Color(system, later), 0xFF8080FFu);
    const int32_t third = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    auto* blend = FindModule<CParticleBlendFunction>(system);
    ASSERT_NE(blend, nullptr);
    // Pairs are looked up by particle index, so the list must reach at least this particle's slot.
    ASSERT_GE(blend->GetPairs().size(), size_t(third) + 1);
    // The stored start stays white although the particle was born at 0xFF8080FF. The blend is
    // worked out from the pair each time, not from the colour last written.
    EXPECT_EQ(blend->GetPairs()[size_t(third)].m_start, CColor(0xFFFFFFFFu));
    EXPECT_EQ(blend->GetPairs()[size_t(third)].m_destination, CColor(0xFF0000FFu));
}

// -16777216 is opaque black and -1 opaque white. One fraction must serve all channels of a
// destination, or red, green and blue would differ.
TEST_F(ModuleFixture, BlendDestinationsLieBetweenTheTwoColours)
{
    // Black to white: every destination is a grey of its own; over life the rising ramp ends on it.
    void* block = System({{"ColorBlendFunction", "BlendColor1 = -16777216\r\nBlendColor2 = -1\r\nbBlendOverLife = true\r\n"
                                                 "Timing = " + Ramp()}},
                         "SpawnSettings = {\r\nLifeSpan = 1\r\n}\r\n");
    CParticleSystemInstance system;
    for (int i = 0; i < 4; ++i)
        EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    auto* blend = FindModule<CParticleBlendFunction>(system);
    ASSERT_NE(blend, nullptr);
    ASSERT_EQ(blend->GetPairs().size(), 4u);
    bool differ = false;
    for (const CParticleBlendFunction::ColorPair& pair : blend->GetPairs())
    {
        const CColor d = pair.m_destination;
        EXPECT_EQ(d.GetRed(), d.GetGreen());
        EXPECT_EQ(d.GetRed(), d.GetBlue());
        EXPECT_EQ(d.GetAlpha(), 255);
        // Comparing with the first pair shows that the destinations are drawn per particle; a
        // single shared draw would leave them all equal.
        differ = differ || d != blend->GetPairs()[0].m_destination;
    }
    EXPECT_TRUE(differ);
    // Just before death the colour is the destination.
    system.Update(0.999f);
    // Only 0.001 of the life remains, and 0.001 x 255 is less than one colour step, so exact
    // equality can be asked for.
    for (int32_t index : ActiveIndexes(system))
        EXPECT_EQ(CColor(Color(system, index)), blend->GetPairs()[size_t(index)].m_destination);
}

// The test replays the emission's draws by hand, then reseeds and emits. One draw too many, too
// few or out of order shifts the rate or the angle.
TEST_F(ModuleFixture, SpinDrawsRateSignThenAngle)
{
    struct Case
    {
        uint32_t seed;
        float minimum;
        float maximum;
        bool anyDirection;
    };
    const Case cases[] = {{3, 1.0f, 5.0f, true}, {11, 1.0f, 5.0f, true}, {12, -2.0f, 2.0f, false}, {99, 4.0f, 4.0f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seed);
        void* block = System({{"2DRotation", "MinInitialRotationalVelocity = " + std::to_string(c.minimum) +
                                                 "\r\nMaxInitialRotationalVelocity = " + std::to_string(c.maximum) +
                                                 "\r\nRotateAnyDirection = " + (c.anyDirection ? "true" : "false") +
                                                 "\r\n"}});
        CParticleSystemInstance system;
        // Init runs before the seed is set, so nothing drawn there can shift the sequence being
        // compared.
        system.Init(block, nullptr, CXForm(), 0.0f, false);
        // The emission draws size, life and colour first.
        platform::srand(c.seed);
        for (int i = 0; i < 3; ++i)
            ParticleRandomUnit();
        // With equal limits, as for seed 99, the draw changes nothing in the rate but must still
        // be consumed, or the sign and angle would take the wrong values.
        float rate = c.minimum + ParticleRandomUnit() * (c.maximum - c.minimum);
        // The sign draw happens only when any direction is allowed. For seed 12 it is skipped, and
        // the angle takes the draw right after the rate.
        if (c.anyDirection && ParticleRandomUnit() < 0.5f)
            rate = -rate;
        const float angle = ParticleRandomUnit() * TWO_PI;
        platform::srand(c.seed);
        const int32_t index = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
        // Same draws and same arithmetic, so the floats must match exactly; only the angle after
        // several ticks gets a tolerance.
        EXPECT_EQ(Field<float>(system, index, PARTICLE_SPIN), rate);
        EXPECT_EQ(Field<float>(system, index, PARTICLE_ANGLE), angle);
        Tick(system, 0.1f, 3);
        EXPECT_NEAR(Field<float>(system, index, PARTICLE_ANGLE), angle + 0.3f * rate, 1e-5f);
    }
}

namespace
{

// At namespace scope so that the captureless lambdas below can return it. Its address also serves
// as the level and as the camera object, which the lambdas pass on without looking inside.
CCamera g_levelCamera;

} // namespace

// The linked spin is the velocity's component along the camera's left axis times the factor 2, so
// its sign tells which way the particle crosses the view.
TEST_F(ModuleFixture, LinkedSpinReadsTheCamerasLeftAxis)
{
    const std::string linked = "LinkRotationSpeedToLinearSpeed = true\r\nRotationalVelocityPerSpeed = 2\r\n";
    // Builds a new system on each call, so the result reflects the world and seams in force at
    // that moment.
    auto spinOf = [&](const C3DVector& velocity)
    {
        void* block = System({{"2DRotation", linked}});
        CParticleSystemInstance system;
        const int32_t index = EmitOne(system, block, {0, 0, 0}, velocity);
        return Field<float>(system, index, PARTICLE_SPIN);
    };
    // No world: no camera, no spin.
    EXPECT_EQ(spinOf({2, 3, 0}), 0.0f);

    CSceneDrawContext context;
    CCamera turned;
    CXForm xform;
    xform.SetIdentity();
    xform.m_orientation.m_rows[1] = {-1, 0, 0}; // the left axis
    turned.SetXForm(xform);
    context.SetCamera(turned, nullptr);
    {
        // Without a level the draw context's camera.
        test::ModuleLevelWorld world(nullptr, &context);
        // (2, 3, 0) along (-1, 0, 0) is -2, times 2 is -4.
        EXPECT_FLOAT_EQ(spinOf({2, 3, 0}), -4.0f);
    }
    auto& seams = GetWorldSeams();
    seams.level.GetActiveCamera = [](CGameObject*) { return reinterpret_cast<CControllableObject*>(&g_levelCamera); };
    seams.level.GetCameraRecord = [](CControllableObject*) -> const CCamera* { return &g_levelCamera; };
    {
        // With a level its current camera (left axis (0, 1, 0)), not the draw context's.
        test::ModuleLevelWorld world(reinterpret_cast<CGameObject*>(&g_levelCamera), &context);
        // Along (0, 1, 0) the same velocity gives 3, times 2 is 6; -4 here would mean that the
        // draw context's camera was used.
        EXPECT_FLOAT_EQ(spinOf({2, 3, 0}), 6.0f);
        // A level without a camera record must give no spin, not fall back to the draw context's
        // camera, which is still set.
        seams.level.GetCameraRecord = [](CControllableObject*) -> const CCamera* { return nullptr; };
        EXPECT_EQ(spinOf({2, 3, 0}), 0.0f);
    }
    // The seams are global, so they are put back to their defaults before later tests run.
    GetWorldSeams() = CWorldSeams{};

    // The 3-D spin links to the approximate speed instead: 4 + 3/4 for (3, 4, 0).
    void* block = System({{"3DRotation", linked}});
    CParticleSystemInstance system;
    const int32_t index = EmitOne(system, block, {0, 0, 0}, {3, 4, 0});
    // 4.75 x 2 = 9.5, where the exact speed 5 would give 10. No camera is involved.
    EXPECT_FLOAT_EQ(Field<float>(system, index, PARTICLE_SPIN), 9.5f);
}

// Any direction is switched off, so the rate keeps its positive sign and the expected turn has a
// known sense. The tilted emitter makes sure the start orientation is copied from it and is not
// simply the identity.
TEST_F(ModuleFixture, SpinIn3DStaysOrthogonalAndTurnsAboutItsAxis)
{
    void* block = System({{"3DRotation", "RotateAnyDirection = false\r\n"}});
    CXForm emitter;
    emitter.SetIdentity();
    const C3DVector tilt = Unit({1, -2, 0.5f});
    emitter.m_orientation.SetAxisAngle(tilt, 0.7f);
    CParticleSystemInstance system;
    const int32_t index = EmitOne(system, block, {0, 0, 0}, {0, 0, 0}, 1.0f, &emitter);
    ASSERT_EQ(system.GetStride(), PARTICLE_STRIDE_3D);
    EXPECT_EQ(Field<float>(system, index, PARTICLE_ANGLE), 0.0f);
    EXPECT_EQ(Field<float>(system, index, PARTICLE_SPIN), 1.0f);
    const C3DVector axis = Field<C3DVector>(system, index, PARTICLE_AXIS);
    EXPECT_NEAR(axis.Length(), 1.0f, 1e-3f);
    const COrientation start = Field<COrientation>(system, index, PARTICLE_ORIENTATION);
    EXPECT_TRUE(start.IsEqual(emitter.m_orientation));

    // Approximate lengths put a unit vector's estimate between 0.866 and 1.0607 of its length.
    const float shortest = 1.0f / 1.0607f - 1e-3f;
    const float longest = 1.0f / 0.866f + 1e-3f;
    constexpr float DT = 0.001f;
    for (int block1000 = 1; block1000 <= 10; ++block1000)
    {
        // Ten blocks of 1000 steps of 1 ms make 10 s, or 10 rad at 1 rad/s: more than one and a
        // half turns, checked after each second.
        Tick(system, DT, 1000);
        const COrientation r = Field<COrientation>(system, index, PARTICLE_ORIENTATION);
        for (int i = 0; i < 3; ++i)
        {
            const C3DVector a = Column(r, i);
            const C3DVector b = Column(r, (i + 1) % 3);
            // Dividing by both lengths leaves the cosine between the columns, so their permitted
            // length error cannot hide or fake a loss of orthogonality.
            EXPECT_LT(std::fabs(a.Dot(b)) / (a.Length() * b.Length()), 1e-4f) << block1000;
            EXPECT_GE(a.Length(), shortest) << block1000;
            EXPECT_LE(a.Length(), longest) << block1000;
        }
        // About w rad/s about the axis: the part of each column across the axis turns by w t. (The
        // explicit step lengthens that part slightly against the part along the axis, so whole
        // directions drift a little further.)
        const float angle = float(block1000) * 1000.0f * DT;
        for (int i = 0; i < 3; ++i)
        {
            const C3DVector c0 = Column(start, i);
            const C3DVector across0 = c0 - axis * axis.Dot(c0);
            const C3DVector c = Column(r, i);
            const C3DVector across = c - axis * axis.Dot(c);
            // A column almost parallel to the axis has too short a part across it for a reliable
            // direction, so only the looser whole-column check below applies to it.
            if (across0.Length() > 0.1f)
            {
                EXPECT_LT((Unit(across) - Unit(Rotated(across0, axis, angle))).Length(), 3e-3f)
                    << block1000 << " column " << i;
            }
            // The start columns are already of unit length, so only the current column, whose
            // length may vary, is normalised.
            EXPECT_LT((Unit(c) - Rotated(c0, axis, angle)).Length(), 1e-2f) << block1000 << " column " << i;
        }
    }
}

TEST_F(ModuleFixture, ADegenerateOrientationLogsAndResets)
{
    void* block = System({{"3DRotation", ""}});
    CParticleSystemInstance system;
    const int32_t index = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    // A zero matrix has no direction left to rebuild an orthogonal frame from, which forces the
    // reset path on the next update.
    SetField<COrientation>(system, index, PARTICLE_ORIENTATION,
                           COrientation({0, 0, 0}, {0, 0, 0}, {0, 0, 0}));
    // The capture must exist before the update, since the message is written during it.
    test::LogCapture log;
    system.Update(0.01f);
    EXPECT_TRUE(log.Contains("TMatrix: Error in Orthonormalization! - resetting to identity!\n"));
    EXPECT_TRUE(Field<COrientation>(system, index, PARTICLE_ORIENTATION).IsEqual(COrientation()));
}

TEST_F(ModuleFixture, HostileAppearanceConstantsDoNotCrash)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::string one = Constant(1.0f);
    // Positions in prototype order: blend 0, alpha 1, growth 2, 3-D spin 3, stretch 4.
    void* block = System({{"StretchAmount", one},
                          {"3DRotation", ""},
                          {"GrowthRate", "Timing = " + one},
                          {"AlphaFunction", one},
                          {"ColorBlendFunction", "Timing = " + one}});
    CParticleSystemInstance system;
    system.Init(block, nullptr, CXForm(), 0.0f, false);
    // The writes below address modules by position, so the count is asserted first.
    ASSERT_EQ(system.GetModules().size(), 5u);
    SetConstant(system, 0, color_blend::TIMING, nan);
    SetConstant(system, 1, 0, inf);
    SetConstant(system, 2, particle_growth::TIMING, nan);
    SetRecordField<float>(system, 3, particle_rotation::MIN_INITIAL_ROTATIONAL_VELOCITY, inf);
    SetRecordField<float>(system, 3, particle_rotation::MAX_INITIAL_ROTATIONAL_VELOCITY, nan);
    SetConstant(system, 4, 0, nan);
    // Emission comes after the constants are spoiled, so the birth code meets them as well as the
    // updates.
    for (int i = 0; i < 4; ++i)
        EmitOne(system, block, {0, 0, 0}, {1, 1, 1});
    Tick(system, 0.1f, 5);
    system.Update(nan);
    // Only has to return; with NaN among the inputs no particular bounds are expected.
    system.GetBounds();
    ASSERT_EQ(system.GetActiveCount(), 4);
    // An infinite alpha clamps to 255 and must stay there even after the NaN step, with all four
    // particles still active.
    for (int32_t index : ActiveIndexes(system))
        EXPECT_EQ(Color(system, index) >> 24, 255u);
}
