// The motion modules against closed forms: constant accelerations, compounded drag, mass from size
// and its impulse, forces at half strength, point and pole targets with approximate distances, and
// the wind drag against a known wind.
#include "ModuleFixture.h"

#include "core/Log.h"
#include "effects/ParticleMotion.h"
#include "support/TempDir.h"

#include <cmath>
#include <limits>

using test::Constant;
using test::ModuleFixture;
using test::Ramp;

namespace
{

float Magnitude(const C3DVector& v)
{
    return v.Length();
}

// Uses EXPECT rather than ASSERT, so one failure still reports the other components. A NaN
// component fails at whatever tolerance, since its difference compares false, and a tolerance of 0
// demands equal values. The hostile test relies on both.
void ExpectVectorNear(const C3DVector& actual, const C3DVector& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Gives the "(x,y,z)" form the records are written in, so one string serves as both record text
// and trace label. std::to_string keeps six decimals, so a smaller value would reach the record as
// zero.
std::string Vector(const C3DVector& v)
{
    return "(" + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + ")";
}

} // namespace

// Runs constant accelerations through the module and compares velocity and position with the sum
// the tick loop should produce, then bounds the distance to the continuous parabola. The timing
// function is constant 1, so Direction is the acceleration itself.
TEST_F(ModuleFixture, ConstantAccelerationFollowsTheStepwiseClosedForm)
{
    struct Case
    {
        C3DVector a;
        C3DVector v0;
        float dt;
        int steps;
    };
    const Case cases[] = {
        {{0, 0, -9.8f}, {1, 2, 3}, 0.1f, 20},
        {{0, 0, -9.8f}, {0, 0, 0}, 1.0f / 30.0f, 90},
        {{2, -1, 0.5f}, {-3, 0, 4}, 0.25f, 16},
    };
    const C3DVector x0(5, -2, 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Vector(c.a) + " dt " + std::to_string(c.dt));
        void* block = System({{"PlanarAcceleration", "Direction = " + Vector(c.a) + "\r\nTimingFunction = " +
                                                         Constant(1.0f)}});
        CParticleSystemInstance system;
        const int32_t index = EmitOne(system, block, x0, c.v0);
        // A negative index means no particle was emitted. The assertion stops the test here
        // because the Velocity and Position reads below need a valid index.
        ASSERT_GE(index, 0);
        Tick(system, c.dt, c.steps);
        const float n = float(c.steps);
        // First case: n = 20, dt = 0.1, a.z = -9.8 and v0.z = 3 give v.z = 3 - 19.6 = -16.6. The
        // position sum is 1 + 6 - 9.8 x 0.01 x 20 x 19 / 2 = -11.62.
        const C3DVector v = c.v0 + c.a * (n * c.dt);
        // Positions move before velocities change, so the velocity of step n only counts from n + 1.
        const C3DVector x = x0 + c.v0 * (n * c.dt) + c.a * (c.dt * c.dt * n * (n - 1.0f) * 0.5f);
        // Single-precision rounding grows with the size of the values, so the tolerance does too.
        // Position sums up the velocity error over the steps, hence the extra factor n below.
        const float scale = 2e-6f * (Magnitude(x) + Magnitude(v) + 1.0f);
        ExpectVectorNear(Velocity(system, index), v, scale);
        ExpectVectorNear(Position(system, index), x, scale * n);
        // Against the continuous motion the lag is exactly dt |a| t / 2.
        const float t = n * c.dt;
        // For the first case the parabola ends at 1 + 6 - 19.6 = -12.6 against the stepped -11.62.
        // The gap of 0.98 equals 0.1 x 9.8 x 2 / 2, so the bound below is met with only rounding
        // to spare.
        const C3DVector continuous = x0 + c.v0 * t + c.a * (t * t * 0.5f);
        EXPECT_LE(Magnitude(Position(system, index) - continuous),
                  c.dt * Magnitude(c.a) * t * 0.5f * (1.0f + 1e-4f) + scale * n);
    }
}

TEST_F(ModuleFixture, PlanarTimingOverLifeAndRelativeDirection)
{
    // Over life the strength is the ramp of the age fraction: 0.25, 0.5, 0.75 after ticks of 0.25 s.
    void* block = System({{"PlanarAcceleration", "Direction = (4,0,0)\r\nFunctionTimingToLife = true\r\n"
                                                 "TimingFunction = " + Ramp()}},
                         "SpawnSettings = {\r\nLifeSpan = 1\r\n}\r\n");
    CParticleSystemInstance system;
    const int32_t index = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    // Three ticks end at age 0.75, inside the LifeSpan of 1, so the particle is still alive when
    // its velocity is read.
    Tick(system, 0.25f, 3);
    // dv = 0.25 x 4 x (0.25 + 0.5 + 0.75).
    EXPECT_NEAR(Velocity(system, index).x, 1.5f, 1e-5f);

    // Relative: the direction turns with the emitter (forward axis (0, 1, 0)).
    CXForm turned;
    turned.SetIdentity();
    // A quarter turn about Z, so a direction left in world space would differ clearly from a
    // turned one.
    turned.m_orientation.SetAxisAngle({0, 0, 1}, 1.5707964f);
    void* relative = System({{"PlanarAcceleration", "Direction = (2,0,0)\r\nRelativeToEmitter = true\r\n"
                                                    "TimingFunction = " + Constant(1.0f)}});
    CParticleSystemInstance rotated;
    const int32_t r = EmitOne(rotated, relative, {0, 0, 0}, {0, 0, 0}, 1.0f, &turned);
    rotated.Update(0.5f);
    // Strength 2 over 0.5 s gives a change of length 1. The expected vector is turned by the same
    // orientation object, so the check holds whichever way SetAxisAngle counts positive angles.
    ExpectVectorNear(Velocity(rotated, r), turned.m_orientation.RotateVector({1, 0, 0}), 1e-5f);
}

TEST_F(ModuleFixture, GlobalTimingIsTheSystemAgeOncePerTick)
{
    // The ramp over the system's age: 0.1 in the first tick, 0.2 in the second, whatever the particle.
    void* block = System({{"PlanarAcceleration", "Direction = (0,1,0)\r\nTimingFunction = " + Ramp()}});
    CParticleSystemInstance system;
    const int32_t first = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    system.Update(0.1f);
    // Emitted between the two updates, so this particle is younger than the system. That
    // difference is what separates system age from particle age in the checks below.
    const int32_t second = EmitOne(system, block, {0, 0, 0}, {0, 0, 0});
    system.Update(0.1f);
    // The first particle collects 0.01 + 0.02 = 0.03 and the second only 0.02. Were the ramp read
    // at the particle's own age, the second would gain 0.01 in its single tick.
    EXPECT_NEAR(Velocity(system, first).y, 0.1f * 0.1f + 0.1f * 0.2f, 1e-6f);
    EXPECT_NEAR(Velocity(system, second).y, 0.1f * 0.2f, 1e-6f);
}

// The per-tick factor is 1 + drag x dt x inverse mass, clamped to 0..1. With drag -2 and dt 0.1 it
// is 0.8; at half the inverse mass it is 0.9. Drag -50 would give -4 and is held at 0, so the
// particle stops instead of reversing; drag 3 would give 1.3 and is held at 1, so a positive
// constant adds no speed.
TEST_F(ModuleFixture, LinearDragCompoundsAndClamps)
{
    struct Case
    {
        float drag;
        float dt;
        float inverseMass;
        int steps;
        float factor; // per tick
    };
    const Case cases[] = {
        {-2.0f, 0.1f, 1.0f, 5, 0.8f}, {-2.0f, 1.0f, 1.0f, 1, 0.0f}, {-2.0f, 0.1f, 0.5f, 5, 0.9f},
        {3.0f, 0.1f, 1.0f, 3, 1.0f},  {-0.5f, 0.02f, 1.0f, 50, 0.99f}, {-50.0f, 0.1f, 1.0f, 2, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.drag) + " dt " + std::to_string(c.dt) + " 1/m " + std::to_string(c.inverseMass));
        void* block = System({{"LinearDrag", "DragConstant = " + std::to_string(c.drag) + "\r\n"}});
        CParticleSystemInstance system;
        const C3DVector v0(3, -4, 12);
        const int32_t index = EmitOne(system, block, {0, 0, 0}, v0);
        // The system has no InitialMass module, so the inverse mass is written straight into the
        // particle. This must come after emission, which yields the index, and before the first
        // tick, which uses the value.
        SetField<float>(system, index, PARTICLE_INVERSE_MASS, c.inverseMass);
        Tick(system, c.dt, c.steps);
        // The factor applies once per tick, so five ticks at 0.8 leave 0.8^5 = 0.32768 of the
        // starting velocity.
        const float expected = std::pow(c.factor, float(c.steps));
        ExpectVectorNear(Velocity(system, index), v0 * expected, 1e-4f);
    }
}

// The inverse mass is 1 / (DefaultMass x size squared), held between 1 / MaxMass and 1 / MinMass,
// with default limits of 0.5 and 2. Unless CalculateVelocityAsImpulse is false, the starting
// velocity is then multiplied by it.
TEST_F(ModuleFixture, InitialMassFromSizeIsClampedAndScalesTheWholeVelocity)
{
    struct Case
    {
        const char* record;
        float emitScalar; // the particle's size, ParticleSize being 1
        float inverseMass;
    };
    const Case cases[] = {
        {"", 2.0f, 0.5f},                              // 0.25 clamped to 1 / MaxMass
        {"MaxMass = 4\r\n", 2.0f, 0.25f},               // inside the limits
        {"", 0.5f, 2.0f},                              // 4 clamped to 1 / MinMass
        {"MinMass = 0.1\r\n", 0.5f, 4.0f},             //
        {"DefaultMass = 0.5\r\nMaxMass = 4\r\n", 2.0f, 0.5f}, // 1 / (4 x 0.5)
        {"LinkMassToSize = false\r\nMinMass = 2\r\nMaxMass = 2\r\n", 3.0f, 0.5f},
        {"CalculateVelocityAsImpulse = false\r\n", 2.0f, 0.5f},
    };
    // The emit scalar becomes the particle's size only because ParticleSize is 1 and scaling by
    // the emitter is switched on. MaxEmitScalar = 10 leaves room for the largest scalar in the
    // table, 3.
    const std::string settings = "SpawnSettings = {\r\nParticleSize = 1\r\nLifeSpan = 1000\r\n}\r\n"
                                 "EmitterReference = {\r\nScaleInitialSizeByEmitter = true\r\nMaxEmitScalar = 10\r\n}\r\n";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.record) + " size " + std::to_string(c.emitScalar));
        // The generator's envelope adds (0, 0, 4) to the passed velocity before the mass scales both.
        void* block = System({{"InitialMass", c.record},
                              {"VolumeGenerator", "VelocityEnvelope = {\r\nBoundaryBox = (0,0,4), (0,0,4)\r\n"
                                                  "GeometryType = POINT\r\n}\r\n"}},
                             settings);
        CParticleSystemInstance system;
        const int32_t index = EmitOne(system, block, {0, 0, 0}, {2, 0, 0}, c.emitScalar);
        ASSERT_GE(index, 0);
        EXPECT_FLOAT_EQ(Field<float>(system, index, PARTICLE_SIZE), c.emitScalar);
        EXPECT_FLOAT_EQ(Field<float>(system, index, PARTICLE_INVERSE_MASS), c.inverseMass);
        // Decided from the record text: a row that mentions Impulse is taken to switch it off. A
        // new row that names the key with the value true would get the wrong expectation.
        const bool impulse = std::string(c.record).find("Impulse") == std::string::npos;
        // With size 2 and the default limits, (2, 0, 4) becomes (1, 0, 2). The last row has the
        // same inverse mass but keeps (2, 0, 4).
        ExpectVectorNear(Velocity(system, index), C3DVector(2, 0, 4) * (impulse ? c.inverseMass : 1.0f), 1e-5f);
    }
}

TEST_F(ModuleFixture, MassReciprocalsAreDerivedOnEveryPathWithTheirGuard)
{
    CParamDef* schema = FindParamDef("InitialMass");
    ASSERT_NE(schema, nullptr);
    void* record = schema->NewInstance();
    // The defaults are already derived on creation, before any text is read: 2 and 0.5 correspond
    // to a MinMass of 0.5 and a MaxMass of 2.
    EXPECT_FLOAT_EQ(LoadParamField<float>(record, initial_mass::ONE_OVER_MIN_MASS), 2.0f);
    EXPECT_FLOAT_EQ(LoadParamField<float>(record, initial_mass::ONE_OVER_MAX_MASS), 0.5f);
    {
        // Stored reciprocals in the text are not trusted; a zero mass gives 0 and the log line.
        test::LogCapture log;
        // The stored reciprocals come last in the text, so a 99 would survive if the derivation
        // ran while reading each key instead of after them. The expected results are 1 / 0.25 = 4
        // and the guarded 0.
        schema->ReadText(record, "MinMass = 0.25\r\nMaxMass = 0\r\nOneOverMinMass = 99\r\nOneOverMaxMass = 99\r\n");
        EXPECT_FLOAT_EQ(LoadParamField<float>(record, initial_mass::ONE_OVER_MIN_MASS), 4.0f);
        EXPECT_EQ(LoadParamField<float>(record, initial_mass::ONE_OVER_MAX_MASS), 0.0f);
        EXPECT_TRUE(log.Contains("HACK to avoid divide by zero"));
    }
    // Writes the raw field and so leaves the stored reciprocal stale at 0. Only a derivation made
    // while writing the text can produce 1 / 8 = 0.125 below.
    StoreParamField<float>(record, 8.0f, initial_mass::MAX_MASS);
    std::string text;
    schema->WriteText(record, text, 0);
    EXPECT_NE(text.find("OneOverMaxMass = 0.12500000"), std::string::npos) << text;
    schema->DeleteInstance(&record);
}

// The three modules are set up to pull a particle at (4, 0, 0) along -X with strength 2, so one
// expectation serves them: -2 x 0.1 = -0.2 at mass 1 and -0.1 at mass 2.
TEST_F(ModuleFixture, ForcesActAtTheInverseMass)
{
    struct Case
    {
        const char* module;
        std::string record;
    };
    const Case cases[] = {
        {"PlanarAcceleration", "Direction = (-1,0,0)\r\nCalculateAsForce = true\r\nTimingFunction = " + Constant(2.0f)},
        {"PointAcceleration", "CalculateAsForce = true\r\nRelativeToEmitter = false\r\nTimingFunction = " +
                                  Constant(2.0f)},
        {"PoleAcceleration", "Location = (0,0,0)\r\nDirection = (0,0,1)\r\nCalculateAsForce = true\r\n"
                             "TimingFunction = " + Constant(2.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.module);
        float speeds[2] = {};
        const float masses[2] = {1.0f, 2.0f};
        for (int i = 0; i < 2; ++i)
        {
            // Equal minimum and maximum leave the clamp a single result, which fixes the inverse
            // mass at 1 / masses[i] whatever the particle's size.
            const std::string mass = "LinkMassToSize = false\r\nCalculateVelocityAsImpulse = false\r\nMinMass = " +
                                     std::to_string(masses[i]) + "\r\nMaxMass = " + std::to_string(masses[i]) + "\r\n";
            void* block = System({{"InitialMass", mass}, {c.module, c.record}});
            CParticleSystemInstance system;
            const int32_t index = EmitOne(system, block, {4, 0, 0}, {0, 0, 0});
            system.Update(0.1f);
            speeds[i] = Velocity(system, index).x;
        }
        EXPECT_NEAR(speeds[0], -0.2f, 1e-6f);
        EXPECT_NEAR(speeds[1], speeds[0] * 0.5f, 1e-6f);
    }
    // Below a 48-byte record there is no mass field: the force acts in full.
    void* small = System({{"PlanarAcceleration", "Direction = (-1,0,0)\r\nCalculateAsForce = true\r\nTimingFunction = " +
                                                     Constant(2.0f)}});
    CParticleSystemInstance system;
    const int32_t index = EmitOne(system, small, {4, 0, 0}, {0, 0, 0});
    // Guards the premise of this case: if the record grew to include a mass field, the check below
    // would no longer cover the path without one.
    ASSERT_EQ(system.GetStride(), 44);
    system.Update(0.1f);
    EXPECT_NEAR(Velocity(system, index).x, -0.2f, 1e-6f);
}

// The pull is the offset to the target times k x dt over an approximate length. For the offset
// (-3, -4, 0) the divisor is 4.75 instead of the true 5, so the velocity gained is about 0.2105,
// not 0.2. A particle on the target or 0.2 from it gains nothing, which also avoids dividing by
// zero.
TEST_F(ModuleFixture, PointAccelerationUsesTheApproximateDistance)
{
    struct Case
    {
        const char* name;
        C3DVector position;
        C3DVector change;
    };
    // Location (1, 0, 0) relative to an emitter at (10, 0, 0): the target is (11, 0, 0); k = 2, dt 0.1.
    const Case cases[] = {
        {"on the point", {11, 0, 0}, {0, 0, 0}},
        {"inside its own size", {11.2f, 0, 0}, {0, 0, 0}},
        {"along an axis", {15, 0, 0}, {-0.2f, 0, 0}},
        {"off the axes", {14, 4, 0}, C3DVector(-3, -4, 0) * (0.2f / 4.75f)},
    };
    CXForm emitter;
    emitter.SetIdentity();
    emitter.m_position = {10, 0, 0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        void* block = System({{"PointAcceleration", "Location = (1,0,0)\r\nTimingFunction = " + Constant(2.0f)}});
        CParticleSystemInstance system;
        const int32_t index = EmitOne(system, block, c.position, {0, 0, 0}, 1.0f, &emitter);
        system.Update(0.1f);
        ExpectVectorNear(Velocity(system, index), c.change, 1e-6f);
    }
    // A negative strength repels.
    void* repel = System({{"PointAcceleration", "RelativeToEmitter = false\r\nTimingFunction = " + Constant(-2.0f)}});
    CParticleSystemInstance system;
    const int32_t index = EmitOne(system, repel, {0, 3, 0}, {0, 0, 0});
    system.Update(0.1f);
    ExpectVectorNear(Velocity(system, index), {0, 0.2f, 0}, 1e-6f);
}

// The target is the point of the line nearest the particle, so there is no pull along the line:
// from (8, 0, 7) the vertical line through the emitter is met at (5, 0, 7), giving (-0.5, 0, 0).
// In the last case the target is (5, 0, 0), the offset (-3, 0, -3) and the approximate length
// 3.75, so 0.5 x 3 / 3.75 = 0.4 on both axes.
TEST_F(ModuleFixture, PoleAccelerationPullsTowardTheLine)
{
    struct Case
    {
        const char* name;
        std::string record;
        C3DVector position;
        C3DVector change;
    };
    // Emitter at (5, 0, 0); k = 1, dt 0.5.
    const Case cases[] = {
        // The default record: no direction, so a point at (0, 0, 4) relative to the emitter.
        {"default record", "", {5, 0, 0}, {0, 0, 0.5f}},
        {"vertical line", "Location = (0,0,0)\r\nDirection = (0,0,1)\r\n", {8, 0, 7}, {-0.5f, 0, 0}},
        {"world line", "Location = (0,0,0)\r\nDirection = (0,0,10)\r\nRelativeToEmitter = false\r\n", {0, 2, -3},
         {0, -0.5f, 0}},
        // The line is not used: the target is its first point, not the point below the particle.
        {"shorter than a millimetre", "Location = (0,0,0)\r\nDirection = (0.0005,0,0)\r\n", {8, 0, 3},
         {-0.4f, 0, -0.4f}},
    };
    CXForm emitter;
    emitter.SetIdentity();
    emitter.m_position = {5, 0, 0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        void* block = System({{"PoleAcceleration", c.record + "TimingFunction = " + Constant(1.0f)}});
        CParticleSystemInstance system;
        const int32_t index = EmitOne(system, block, c.position, {0, 0, 0}, 1.0f, &emitter);
        system.Update(0.5f);
        ExpectVectorNear(Velocity(system, index), c.change, 1e-6f);
    }
}

namespace
{

C3DVector g_wind;
// Only an address to compare against: the wind source below checks the pointer for equality and
// reads g_wind directly, not through this cast.
CWeatherManager* const FAKE_WEATHER = reinterpret_cast<CWeatherManager*>(&g_wind);

} // namespace

TEST_F(ModuleFixture, WindDragPushesHorizontalVelocityAwayFromTheWind)
{
    auto& seams = GetWorldSeams();
    seams.level.GetWeatherManager = [](CGameObject*) { return FAKE_WEATHER; };
    // Any other manager yields (9, 9, 9), so a wrong or missing lookup shows up as a wrong
    // velocity instead of passing unnoticed.
    SetParticleWindSource([](CWeatherManager* weather) { return weather == FAKE_WEATHER ? g_wind : C3DVector(9, 9, 9); });
    // The vertical 9 is there to be ignored: the particle's z velocity must stay at 7.
    g_wind = {3, -2, 9};
    struct Case
    {
        float drag;
        float inverseMass;
        float f;
    };
    // dt 0.1: f = clamp(0.1 x drag x 1/m, 0, 1).
    const Case cases[] = {{5.0f, 1.0f, 0.5f}, {5.0f, 0.5f, 0.25f}, {-5.0f, 1.0f, 0.0f}, {50.0f, 1.0f, 1.0f}};
    const C3DVector v0(1, 1, 7);
    // Target: the wind's x and y plus VOffset's (1, 1): (4, -1).
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.drag) + " 1/m " + std::to_string(c.inverseMass));
        CGameObject* level = reinterpret_cast<CGameObject*>(&g_wind);
        // Lives for one pass of the loop, so the block after the loop runs without this level.
        test::ModuleLevelWorld world(level, nullptr);
        void* block = System({{"WindDrag", "DragConstant = " + std::to_string(c.drag) + "\r\nVOffset = (1,1,1)\r\n"}});
        CParticleSystemInstance system;
        const int32_t index = EmitOne(system, block, {0, 0, 0}, v0);
        SetField<float>(system, index, PARTICLE_INVERSE_MASS, c.inverseMass);
        system.Update(0.1f);
        // For f = 0.5 the velocity moves away from the target (4, -1): x = 1 + 0.5 x (1 - 4) =
        // -0.5 and y = 1 + 0.5 x 2 = 2. For the negative drag f is 0 and v0 is unchanged.
        ExpectVectorNear(Velocity(system, index), {1 + c.f * (1 - 4), 1 + c.f * (1 + 1), 7}, 1e-6f);
    }
    {
        // Without a level there is no weather and the wind is zero.
        void* block = System({{"WindDrag", "DragConstant = 5\r\n"}});
        CParticleSystemInstance system;
        const int32_t index = EmitOne(system, block, {0, 0, 0}, v0);
        system.Update(0.1f);
        EXPECT_EQ(GetParticleWind(), C3DVector());
        // The target is (0, 0) here and f is again 0.5, so x and y both grow to 1 + 0.5 x 1 = 1.5.
        ExpectVectorNear(Velocity(system, index), {1.5f, 1.5f, 7}, 1e-6f);
    }
    // The wind source and the seams outlive this test, so both are put back for the tests that
    // follow. An ASSERT added above would return early and skip this.
    SetParticleWindSource(nullptr);
    GetWorldSeams() = CWorldSeams{};
}

TEST_F(ModuleFixture, HostileMotionConstantsNeitherCrashNorPoisonTheDrags)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::string one = "TimingFunction = " + Constant(1.0f);
    // Positions in prototype order: mass 0, planar 1, point 2, pole 3, linear drag 4, wind drag 5.
    void* block = System({{"WindDrag", ""},
                          {"LinearDrag", ""},
                          {"PoleAcceleration", one},
                          {"PointAcceleration", one},
                          {"PlanarAcceleration", "CalculateAsForce = true\r\n" + one},
                          {"InitialMass", ""}},
                         "SpawnSettings = {\r\nParticleSize = 0\r\nLifeSpan = 1000\r\n}\r\n");
    CParticleSystemInstance system;
    // Initialised before anything is emitted so that the module records exist and can be
    // overwritten in place.
    system.Init(block, nullptr, CXForm(), 0.0f, false);
    // The record indices used below depend on this count and order, so a mismatch has to end the
    // test before values land in the wrong records.
    ASSERT_EQ(system.GetModules().size(), 6u);
    ASSERT_STREQ(system.GetModules()[0]->GetName(), "InitialMass");
    // Zero masses and a NaN one: the reciprocals log their guard.
    SetRecordField<float>(system, 0, initial_mass::DEFAULT_MASS, 0.0f);
    SetRecordField<float>(system, 0, initial_mass::MIN_MASS, 0.0f);
    SetRecordField<float>(system, 0, initial_mass::MAX_MASS, nan);
    {
        test::LogCapture log;
        // Direct field writes do not pass through the text reader, so the derivation is called by
        // hand to run it on the zero and NaN masses.
        CInitialMassParamDef::UpdateReciprocals(system.GetModuleRecord(0));
        EXPECT_TRUE(log.Contains("HACK to avoid divide by zero"));
    }
    SetRecordField<C3DVector>(system, 1, planar_acceleration::DIRECTION, {nan, 1, inf});
    SetConstant(system, 1, planar_acceleration::TIMING_FUNCTION, inf);
    SetRecordField<C3DVector>(system, 2, point_acceleration::LOCATION, {inf, 0, 0});
    SetConstant(system, 2, point_acceleration::TIMING_FUNCTION, nan);
    SetRecordField<C3DVector>(system, 3, pole_acceleration::DIRECTION, {nan, 0, 0});
    SetConstant(system, 3, pole_acceleration::TIMING_FUNCTION, inf);
    SetRecordField<float>(system, 4, particle_drag::DRAG_CONSTANT, nan);
    SetRecordField<float>(system, 5, particle_drag::DRAG_CONSTANT, inf);
    SetRecordField<C3DVector>(system, 5, particle_drag::V_OFFSET, {nan, 0, 0});
    for (int i = 0; i < 5; ++i)
        EmitOne(system, block, {float(i), 0, 0}, {1, 2, 3});
    // Ten ticks add up to 1 s against a LifeSpan of 1000, so no particle may expire and the count
    // below must stay at 5.
    Tick(system, 0.1f, 10);
    system.Update(nan); // a NaN step ages nothing away
    // The result is not checked; the call only has to return with whatever positions the ticks
    // have left.
    system.GetBounds();
    EXPECT_EQ(system.GetActiveCount(), 5);

    // A NaN drag factor stops the particle rather than poisoning its velocity.
    void* drag = System({{"LinearDrag", ""}, {"WindDrag", ""}});
    CParticleSystemInstance dragged;
    dragged.Init(drag, nullptr, CXForm(), 0.0f, false);
    SetRecordField<float>(dragged, 0, particle_drag::DRAG_CONSTANT, nan);
    SetRecordField<float>(dragged, 1, particle_drag::DRAG_CONSTANT, nan);
    const int32_t index = EmitOne(dragged, drag, {0, 0, 0}, {1, 2, 3});
    dragged.Update(0.1f);
    // Zero tolerance accepts nothing but a full stop, and a NaN left by either drag would fail the
    // comparison.
    ExpectVectorNear(Velocity(dragged, index), {0, 0, 0}, 0.0f);
}
