// The volume generator: the accumulator and its whole batches, the distance detail against a level
// camera, the envelope shapes' samples and means, and velocities turned by the emitter.
#include "ParticleFixture.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "params/FunctionCurve.h"
#include "render/SceneDrawContext.h"

#include <cmath>

using test::ParticleFixture;

namespace
{

// Runs the volume generator inside real particle systems read from record text. On each update the
// generator adds Timing x emission rate x dt to an accumulator and pays it out in whole batches of
// EmitCount while the store has room; each particle then takes its position and velocity from
// boundary shapes turned by the emitter. Tests that preset the accumulator do so after Init,
// because they reach the generator through the system. The distance test replaces a global level
// seam and restores it at the end.
CXForm Identity()
{
    CXForm xf;
    xf.SetIdentity();
    return xf;
}

// A Timing of 1 makes one second of updates owe exactly the system's emission rate, which keeps
// the expected values simple.
const std::string CONSTANT_ONE = "Timing = {\r\ntype = \"ConstantFunction\"\r\ndata = 1\r\n}\r\n";
const std::string CONSTANT_HALF = "Timing = {\r\ntype = \"ConstantFunction\"\r\ndata = 0.5\r\n}\r\n";

std::string System(int32_t maximum, float lifeSpan)
{
    // Both detail limits get the same maximum, so the results do not depend on which detail level
    // is in force.
    return "SpawnSettings = {\r\nMaxParticlesHighDetail = " + std::to_string(maximum) +
           "\r\nMaxParticlesLowDetail = " + std::to_string(maximum) + "\r\nLifeSpan = " + std::to_string(lifeSpan) +
           "\r\n}\r\n";
}

} // namespace

// Adds up separately what the generator should owe and compares it with what it emitted plus what
// it still holds, so a particle lost or counted twice shows up.
TEST_F(ParticleFixture, EmissionsOverTenSecondsMatchTheSummedAccumulator)
{
    struct Case
    {
        const char* name;
        std::string timing;
        int32_t emitCount;
    };
    // A curve that steps from 0.125 to 0.5 halfway through its period of 4 s.
    const std::string stepped = "Timing = {\r\ntype = \"CurveFunction\"\r\ndata = {\r\nPeriod = 4\r\nAmplitude = 1\r\n"
                                "IsPeriodic = true\r\nControlPoints = {\r\nNumElements = 4\r\nElem0 = 0.125\r\n"
                                "Elem1 = 0.125\r\nElem2 = 0.5\r\nElem3 = 0.5\r\n}\r\n}\r\n}\r\n";
    const Case cases[] = {{"constant", CONSTANT_HALF, 1}, {"constant batches", CONSTANT_HALF, 3}, {"stepped", stepped, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // At most half the emission rate: the store never fills, so only the accumulator limits.
        void* block = Read(System(1000, 1.0f) + Modules({"StandardRenderer", "VolumeGenerator"},
                                                            c.timing + "EmitCount = " + std::to_string(c.emitCount) +
                                                                "\r\n"));
        CParticleSystemInstance system;
        system.Init(block, nullptr, Identity(), 1.0f, false);
        CParticleGenerator* generator = Generator(system);
        ASSERT_NE(generator, nullptr);
        const void* record = system.GetModuleRecord(system.GetGeneratorList()[0]);
        double owed = 0.0;
        const float dt = 1.0f / 30.0f;
        // 300 ticks of 1/30 s are 10 s, or two and a half periods of the stepped curve, so both of
        // its levels are passed several times.
        for (int tick = 0; tick < 300; ++tick)
        {
            // What this tick adds: Timing at the age the generator sees, after the system aged.
            const float age = system.GetAge() + dt;
            // Summed in double, so that rounding over 300 additions stays well below the 0.01
            // allowed.
            owed += double(EvaluateFunctionNode(static_cast<const uint8_t*>(record) + volume_generator::TIMING, age)) *
                    system.GetEmissionRate() * dt;
            system.Update(dt);
        }
        const double expected = owed - double(generator->GetAccumulator());
        EXPECT_NEAR(double(generator->GetEmittedCount()), expected, 0.01);
        // Without this an idle generator would pass the next check, since 0 is a multiple of any
        // batch size.
        EXPECT_GT(generator->GetEmittedCount(), 0u);
        EXPECT_EQ(generator->GetEmittedCount() % uint32_t(c.emitCount), 0u);
        // Nothing owed beyond a batch is left behind.
        EXPECT_LE(generator->GetAccumulator(), float(c.emitCount) + 1e-3f);
    }
}

// Each case presets the accumulator and runs one update of zero length. 12.3 with batches of 5
// pays down to 7.3 and then 2.3, and stops there because 2.3 does not exceed 5.
TEST_F(ParticleFixture, BatchesAreWholeAndTheRestIsCarried)
{
    struct Case
    {
        int32_t maximum, emitCount, preEmitted;
        float accumulator;
        uint32_t emitted;
        float left;
    };
    // A batch that does not fit is not split: with 3 free places and a batch of 4 the whole 12
    // stays owed. Zero and negative batches would never bring the accumulator down, so the paying
    // loop has to end at once.
    const Case cases[] = {
        {100, 5, 0, 12.3f, 10, 2.3f}, // two batches, 2.3 carried
        {100, 5, 0, 5.0f, 0, 5.0f},   // not exceeding the batch: nothing
        {10, 4, 7, 12.0f, 0, 12.0f},  // 3 free and a batch of 4: nothing
        {100, -3, 0, 50.0f, 0, 50.0f}, // a negative batch emits nothing and ends
        {100, 0, 0, 50.0f, 0, 50.0f},
    };
    for (const Case& c : cases)
    {
        // Timing 0: Update itself adds nothing, so the preset accumulator is what is paid.
        void* block = Read(System(c.maximum, 100.0f) +
                           Modules({"StandardRenderer", "VolumeGenerator"},
                                   "EmitCount = " + std::to_string(c.emitCount) + "\r\n"));
        CParticleSystemInstance system;
        system.Init(block, nullptr, Identity(), 1.0f, false);
        // These particles bypass the generator, so they fill the store without entering its
        // emitted count; the last check adds them back.
        for (int32_t i = 0; i < c.preEmitted; ++i)
            system.EmitParticle(Identity(), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
        CParticleGenerator* generator = Generator(system);
        generator->SetAccumulator(c.accumulator);
        system.Update(0.0f);
        EXPECT_EQ(generator->GetEmittedCount(), c.emitted) << c.accumulator;
        EXPECT_NEAR(generator->GetAccumulator(), c.left, 1e-5f);
        EXPECT_EQ(system.GetActiveCount(), int32_t(c.emitted) + c.preEmitted);
    }
}

namespace
{

// A world with a level, whose projection the level seams hand out.
class LevelWorld : public CGameWorld
{
public:
    explicit LevelWorld(CGameObject* level)
    {
        Init(nullptr, nullptr, nullptr, false);
        m_level = level;
    }
    // This body runs before the base destructor, so the borrowed level is already detached when
    // the world is torn down.
    ~LevelWorld() override { m_level = nullptr; }
};

// The level's screen-size factor for a camera at the origin.
constexpr float LEVEL_FACTOR = 100.0f;
CGameObject g_level;
// Written by the replaced seam, so a test can tell whether a level was consulted and which one.
CGameObject* g_projectedLevel = nullptr;

} // namespace

// The fraction rises linearly between the two pixel sizes: at 2.5 px it is (2.5 - 1) / (4 - 1) =
// 0.5. Below 1 px it stays 0 and above 4 px it stays 1.
TEST_F(ParticleFixture, DistanceDetailThinsEmissionByTheLevelsProjectedSize)
{
    auto& seams = GetWorldSeams();
    seams.level.ScaleForDistance = [](CGameObject* level, const C3DVector& point, float value)
    {
        g_projectedLevel = level;
        // The lower limit on the distance avoids a division by zero for a point at the origin.
        return value * LEVEL_FACTOR / std::max(point.Length(), 0.1f);
    };
    {
        LevelWorld world(&g_level);
        // Particle size 1: px = factor / distance. Zero at 1 px, full at 4 px (the defaults).
        struct Case
        {
            float pixels;
            float fraction;
        };
        const Case cases[] = {{0.5f, 0.0f}, {1.0f, 0.0f}, {2.5f, 0.5f}, {4.0f, 1.0f}, {40.0f, 1.0f}};
        for (const Case& c : cases)
        {
            // The large batch keeps the owed particles unpaid, so the accumulator shows directly
            // what one second added.
            void* block = Read("SpawnSettings = {\r\nParticleSize = 1\r\nMaxParticlesHighDetail = 100000\r\n"
                               "MaxParticlesLowDetail = 100000\r\nLifeSpan = 1000\r\n}\r\n" +
                               Modules({"StandardRenderer", "VolumeGenerator"}, CONSTANT_ONE + "EmitCount = 1000\r\n"));
            CParticleSystemInstance system;
            CXForm at = Identity();
            // Places the emitter where a size of 1 projects to the wanted pixels: 2.5 px needs a
            // distance of 40, and 100 / 40 = 2.5.
            at.m_position = {LEVEL_FACTOR / c.pixels, 0, 0};
            system.Init(block, nullptr, at, 1.0f, false);
            // Cleared for each case, or the pointer left by the previous one would satisfy the
            // check.
            g_projectedLevel = nullptr;
            system.Update(1.0f);
            EXPECT_EQ(g_projectedLevel, &g_level);
            const float owed = system.GetEmissionRate() * c.fraction;
            // The absolute part of the tolerance is needed where the fraction is 0, since a purely
            // relative one would vanish there.
            EXPECT_NEAR(Generator(system)->GetAccumulator(), owed, owed * 1e-3f + 1e-3f) << c.pixels;
        }
        // Switched off with FullGenerateRatePixelSize 0.
        void* off = Read("SpawnSettings = {\r\nFullGenerateRatePixelSize = 0\r\nLifeSpan = 1000\r\n}\r\n" +
                         Modules({"StandardRenderer", "VolumeGenerator"}, CONSTANT_ONE + "EmitCount = 1000\r\n"));
        CParticleSystemInstance far;
        CXForm at = Identity();
        // At a million units the projection is about a ten-thousandth of a pixel per unit of size,
        // so any thinning still active would leave the accumulator near 0.
        at.m_position = {1e6f, 0, 0};
        far.Init(off, nullptr, at, 1.0f, false);
        far.Update(1.0f);
        EXPECT_NEAR(Generator(far)->GetAccumulator(), far.GetEmissionRate(), 1e-3f);
    }
    // Without a level (the interface's systems) nothing is thinned.
    void* block = Read("SpawnSettings = {\r\nParticleSize = 1\r\nLifeSpan = 1000\r\n}\r\n" +
                       Modules({"StandardRenderer", "VolumeGenerator"}, CONSTANT_ONE + "EmitCount = 1000\r\n"));
    CParticleSystemInstance alone;
    CXForm at = Identity();
    at.m_position = {1e6f, 0, 0};
    alone.Init(block, nullptr, at, 1.0f, false);
    // The seam is still installed but the world with the level is gone; the pointer staying null
    // proves that the projection was not even asked for.
    g_projectedLevel = nullptr;
    alone.Update(1.0f);
    EXPECT_EQ(g_projectedLevel, nullptr);
    EXPECT_NEAR(Generator(alone)->GetAccumulator(), alone.GetEmissionRate(), 1e-3f);
    GetWorldSeams() = CWorldSeams{};
}

// All samples lie in the unit cube. Each shape is tested twice: every point against the shape's
// own surface or volume, and the average against its centre of mass.
TEST_F(ParticleFixture, ShapeSamplesStayInsideTheirShapesWithTheExpectedMeans)
{
    struct Case
    {
        int32_t shape;
        C3DVector mean;
        float tolerance;
    };
    // Pyramid and cone have their base at z = 0 and their tip at z = 1, so their centre of mass is
    // a quarter of the way up; the other shapes balance at the middle.
    const Case cases[] = {
        {BOUNDARY_POINT, {0.5f, 0.5f, 0.5f}, 0.0f},  {BOUNDARY_BOX, {0.5f, 0.5f, 0.5f}, 0.01f},
        {BOUNDARY_SPHERE, {0.5f, 0.5f, 0.5f}, 0.01f}, {BOUNDARY_PYRAMID, {0.5f, 0.5f, 0.25f}, 0.01f},
        {BOUNDARY_CONE, {0.5f, 0.5f, 0.25f}, 0.01f},  {BOUNDARY_CYLINDER, {0.5f, 0.5f, 0.5f}, 0.01f},
        {BOUNDARY_CYLINDER_SHELL, {0.5f, 0.5f, 0.5f}, 0.01f}, {BOUNDARY_SPHERICAL_SHELL, {0.5f, 0.5f, 0.5f}, 0.02f},
        {BOUNDARY_SPHERE_CW, {0.5f, 0.5f, 0.5f}, 0.02f},
    };
    constexpr int SAMPLES = 20000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shape);
        // Reseeding for each shape keeps its samples the same when cases are added or reordered.
        platform::srand(11);
        C3DVector sum;
        for (int i = 0; i < SAMPLES; ++i)
        {
            const C3DVector p = SampleBoundaryShape(c.shape);
            for (int axis = 0; axis < 3; ++axis)
            {
                ASSERT_GE(p[axis], 0.0f);
                ASSERT_LE(p[axis], 1.0f);
            }
            const float dx = p.x - 0.5f, dy = p.y - 0.5f, dz = p.z - 0.5f;
            // Kept squared, so the limits below are 0.5 x 0.5 = 0.25 instead of the radius.
            const float radial = dx * dx + dy * dy;
            switch (c.shape)
            {
            case BOUNDARY_SPHERE:
            case BOUNDARY_SPHERE_CW:
                ASSERT_LE(radial + dz * dz, 0.25f + 1e-5f);
                break;
            case BOUNDARY_SPHERICAL_SHELL:
                // A shell needs every sample on the surface, so this is a two-sided check where
                // the solid sphere has only an upper limit.
                ASSERT_NEAR(radial + dz * dz, 0.25f, 1e-3f);
                break;
            case BOUNDARY_CYLINDER:
                ASSERT_LE(radial, 0.25f + 1e-5f);
                break;
            case BOUNDARY_CYLINDER_SHELL:
                ASSERT_NEAR(radial, 0.25f, 1e-4f);
                break;
            case BOUNDARY_PYRAMID:
                // The cross-section is a square whose half width shrinks with height, for example
                // to 0.25 at z = 0.5, so the larger of the two offsets decides.
                ASSERT_LE(std::max(std::fabs(dx), std::fabs(dy)), 0.5f * (1.0f - p.z) + 1e-5f);
                break;
            case BOUNDARY_CONE:
                // The cone narrows in the same way, but its section is a circle, so the true
                // radial distance counts.
                ASSERT_LE(std::sqrt(radial), 0.5f * (1.0f - p.z) + 1e-5f);
                break;
            default:
                break;
            }
            sum += p;
        }
        const C3DVector mean = sum * (1.0f / SAMPLES);
        // The added 1e-6 leaves room for rounding in the point shape, whose own tolerance is 0.
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(mean[axis], c.mean[axis], c.tolerance + 1e-6f) << axis;
    }
    // A shape number outside the enumeration gives the origin, on either side of the valid range.
    EXPECT_EQ(SampleBoundaryShape(9), C3DVector(0, 0, 0));
    EXPECT_EQ(SampleBoundaryShape(-1), C3DVector(0, 0, 0));
}

TEST_F(ParticleFixture, PositionsComeFromTheEmitBoxAndVelocitiesAreTurnedByTheEmitter)
{
    // POINT at the centre of an off-centre box, velocity POINT at (0, 0, 2): turned by the emitter.
    void* block = Read(System(100, 100.0f) +
                       Modules({"StandardRenderer", "VolumeGenerator"},
                               "EmitBox = (2,-1,-1), (4,1,1)\r\nGeometryType = POINT\r\n"
                               "VelocityEnvelope = {\r\nBoundaryBox = (0,0,2), (0,0,2)\r\nGeometryType = POINT\r\n}\r\n"));
    CXForm emitter = Identity();
    // A quarter turn about Y makes the turned vectors differ clearly from the local ones, so a
    // missing rotation cannot go unnoticed.
    emitter.m_orientation.RotateY(1.5707964f);
    emitter.m_position = {10, 0, 0};
    CParticleSystemInstance system;
    system.Init(block, nullptr, emitter, 1.0f, false);
    // Scales the velocity but not the position: the speed 2 from the envelope becomes 1.
    system.SetEmitScalar(0.5f);
    // 1.5 exceeds a batch of one once, so exactly one particle is born and 0.5 remains.
    Generator(system)->SetAccumulator(1.5f);
    // With a step of zero the particle has not moved yet, so its birth position can be compared
    // directly.
    system.Update(0.0f);
    ASSERT_EQ(system.GetActiveCount(), 1);
    // The box from (2, -1, -1) to (4, 1, 1) has its centre at (3, 0, 0), which is then turned and
    // moved by the emitter.
    const C3DVector expectedPosition = emitter.TransformPoint({3, 0, 0});
    const C3DVector expectedVelocity = emitter.m_orientation.RotateVector({0, 0, 2}) * 0.5f;
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(Position(system, 0)[axis], expectedPosition[axis], 1e-4f);
        EXPECT_NEAR(Velocity(system, 0)[axis], expectedVelocity[axis], 1e-4f);
    }
    // The emitter itself stays where it was.
    EXPECT_EQ(system.GetEmitterTransform().m_position, C3DVector(10, 0, 0));
}
