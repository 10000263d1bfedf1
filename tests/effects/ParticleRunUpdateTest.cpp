// The shared walk of a system's update (ageing and the modules that take particles a stretch at a
// time) against the particle-by-particle, module-after-module walk written out here: same bytes in
// every record, same lists, on stores with dying, reused and hostile particles. Also the four-wide
// colour blend against CColor::Lerp.
#include "ModuleFixture.h"

#include "core/Color.h"
#include "effects/ParticleAppearance.h"
#include "effects/ParticleMotion.h"
#include "params/FunctionCurve.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using test::Constant;
using test::ModuleFixture;
using test::Ramp;

namespace
{

// Runs the real update and a plain reference from the same starting bytes and compares the results
// as bits. ReferenceTick works on a copy of the store but reads the age, the update list and the
// module records from the live system, so it has to run before Update moves that system on. The
// text builders make the module settings that a case feeds to the fixture, and a case's tweak then
// writes values straight into the bound records. Because bits are compared, the order of the float
// operations in the reference is part of what is tested.
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INFINITE = std::numeric_limits<float>::infinity();
constexpr float STEP = 1.0f / 30.0f;

// NaN fails the first comparison and so gives 0, not NaN. The reference drag relies on this, so
// std::clamp or swapped comparisons would change its results.
float OldClamp01(float value)
{
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

template <typename T> T Get(const uint8_t* particle, uint32_t offset)
{
    return LoadParamField<T>(particle, offset);
}
// StoreParamField takes the value before the offset, while Put takes the offset first. With an
// integer T the two could be swapped without a compile error.
template <typename T> void Put(uint8_t* particle, uint32_t offset, T value)
{
    StoreParamField<T>(particle, value, offset);
}

// One tick as a walk per module: every live particle aged (the dead unlinked and left where they
// were), then each module of the update list over the survivors in list order. Works on a copy of
// the store; the survivors in list order come back.
std::vector<int32_t> ReferenceTick(CParticleSystemInstance& system, std::vector<uint8_t>& store,
                                   const std::vector<int32_t>& live, float seconds)
{
    const int32_t stride = system.GetStride();
    const auto at = [&](int32_t index) { return store.data() + size_t(index) * size_t(stride); };
    std::vector<int32_t> survivors;
    for (int32_t index : live)
    {
        uint8_t* p = at(index);
        const float life = Get<float>(p, PARTICLE_LIFE) - seconds * Get<float>(p, PARTICLE_LIFE_RATE);
        // The new life is stored before the death test, so a dead record also carries its last,
        // non-positive life. The final comparison looks at dead records too.
        Put<float>(p, PARTICLE_LIFE, life);
        // A NaN life compares false here and the particle lives on. Writing the test as !(life >
        // 0) would kill it.
        if (life <= 0.0f)
            continue;
        if (stride >= PARTICLE_STRIDE_VELOCITY)
        {
            // The position moves by the velocity the last tick left behind, because the modules
            // that change velocity run only after all particles have aged. A particle that died
            // this tick is not moved.
            C3DVector position = Get<C3DVector>(p, PARTICLE_POSITION);
            position += Get<C3DVector>(p, PARTICLE_VELOCITY) * seconds;
            Put<C3DVector>(p, PARTICLE_POSITION, position);
        }
        survivors.push_back(index);
    }
    const float age = system.GetAge();
    // The list holds positions in the module vector, and the same position picks the module's
    // record. Its order matters: drag before acceleration gives other velocities than drag after
    // it.
    for (int32_t position : system.GetUpdateList())
    {
        const CParticleModule* module = system.GetModules()[size_t(position)];
        const uint8_t* record = static_cast<const uint8_t*>(system.GetModuleRecord(position));
        const std::string name = module->GetName();
        for (int32_t index : survivors)
        {
            uint8_t* p = at(index);
            const float life = Get<float>(p, PARTICLE_LIFE);
            C3DVector velocity = Get<C3DVector>(p, PARTICLE_VELOCITY);
            if (name == "PlanarAcceleration")
            {
                const void* timing = record + planar_acceleration::TIMING_FUNCTION;
                // Over life the curve is read at 1 - life, which rises as life runs down.
                // Otherwise it is read at the system's age, the same for every particle in the
                // tick.
                float k = GetParticleBool(record, planar_acceleration::FUNCTION_TIMING_TO_LIFE)
                              ? EvaluateFunctionNode(timing, 1.0f - life)
                              : EvaluateFunctionNode(timing, age);
                // A force is divided by mass through the stored inverse. Records too short to hold
                // a mass keep the plain acceleration.
                if (GetParticleBool(record, planar_acceleration::CALCULATE_AS_FORCE) &&
                    stride >= PARTICLE_STRIDE_MASS)
                    k *= Get<float>(p, PARTICLE_INVERSE_MASS);
                // seconds * k is formed first and then scales the direction. Grouping the product
                // differently could round differently and fail the bit comparison.
                velocity += Get<C3DVector>(record, planar_acceleration::DIRECTION) * (seconds * k);
                Put<C3DVector>(p, PARTICLE_VELOCITY, velocity);
            }
            else if (name == "LinearDrag")
            {
                const float g = seconds * Get<float>(record, particle_drag::DRAG_CONSTANT);
                // With a constant of -0.5 and a step of 1/30 the factor is 1 - 0.01667 = 0.98333.
                // With -45 it is 1 - 1.5 = -0.5, which clamps to 0 and stops the particle instead
                // of reversing it.
                velocity *= OldClamp01(
                    1.0f + (stride >= PARTICLE_STRIDE_MASS ? g * Get<float>(p, PARTICLE_INVERSE_MASS) : g));
                Put<C3DVector>(p, PARTICLE_VELOCITY, velocity);
            }
            else if (name == "GrowthRate")
            {
                const float f = EvaluateFunctionNode(record + particle_growth::TIMING, 1.0f - life);
                float size = Get<float>(p, PARTICLE_SIZE);
                const int32_t type = Get<int32_t>(record, particle_growth::GROWTH_TYPE);
                // A fixed size replaces the old one, metres per second adds to it, and any other
                // type scales it. A rate of 0.5 over a step of 1/30 multiplies the size by about
                // 1.01667.
                if (type == particle_growth::FIXED_SIZE)
                    size = f;
                else if (type == particle_growth::METERS_PER_SECOND)
                    size += f * seconds;
                else
                    size *= 1.0f + seconds * f;
                Put<float>(p, PARTICLE_SIZE, size);
            }
            else if (name == "ColorBlendFunction")
            {
                const auto& pairs = static_cast<const CParticleBlendFunction*>(module)->GetPairs();
                // Colour pairs are looked up by store index, not by place in the list. A particle
                // without a pair keeps its colour.
                if (size_t(index) >= pairs.size())
                    continue;
                const bool bOverLife = GetParticleBool(record, color_blend::BLEND_OVER_LIFE);
                const float f = EvaluateFunctionNode(record + color_blend::TIMING, bOverLife ? life : age);
                // Over life the ends are swapped and the curve is read at life itself, not at 1 -
                // life as growth does. Changing only one of the two would run the blend backwards.
                CColor color = bOverLife ? pairs[size_t(index)].m_destination : pairs[size_t(index)].m_start;
                color.Lerp(bOverLife ? pairs[size_t(index)].m_start : pairs[size_t(index)].m_destination, f);
                Put<uint32_t>(p, PARTICLE_COLOR, color.m_value);
            }
            else
            {
                // A module without a branch here must fail the test, since the reference would
                // otherwise leave its effect out without a word.
                ADD_FAILURE() << "no reference for " << name;
            }
        }
    }
    return survivors;
}

// The position in the module vector of the module of that name (the reader orders the modules).
int32_t PositionOf(const CParticleSystemInstance& system, const std::string& name)
{
    // The first module of that name wins. ADD_FAILURE does not stop the test, so the caller still
    // receives the -1.
    for (size_t i = 0; i < system.GetModules().size(); ++i)
        if (name == system.GetModules()[i]->GetName())
            return int32_t(i);
    ADD_FAILURE() << "no module " << name;
    return -1;
}

// One module list to run. The pairs are module name and settings text, and tweak may be null when
// the text says everything.
struct RunCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> modules;
    // Values the text cannot give, put into the bound records.
    std::function<void(CParticleSystemInstance&)> tweak;
};

std::string Planar(const std::string& direction, const std::string& timing, bool bOverLife, bool bAsForce)
{
    return "Direction = " + direction + "\r\nFunctionTimingToLife = " + (bOverLife ? "true" : "false") +
           "\r\nCalculateAsForce = " + (bAsForce ? "true" : "false") + "\r\nTimingFunction = " + timing;
}
std::string Drag(float constant)
{
    return "DragConstant = " + std::to_string(constant) + "\r\n";
}
std::string Growth(int type, const std::string& timing)
{
    // The type picks a text name, so only 0, 1 and 2 are valid. The number the reference later
    // compares comes from the reader, not from this index.
    const char* names[] = {"FixedSize-Meters", "GrowthRate-MetersPerSecond", "GrowthRate-PercentPerSecond"};
    return std::string("GrowthType = ") + names[type] + "\r\nTiming = " + timing;
}
std::string Blend(bool bOverLife, const std::string& timing)
{
    // The colours are written as signed decimals: -16776961 has the bits 0xFF0000FF and 813727872
    // the bits 0x30808080.
    return std::string("BlendColor1 = -16776961\r\nBlendColor2 = 813727872\r\nbBlendOverLife = ") +
           (bOverLife ? "true" : "false") + "\r\nTiming = " + timing;
}

} // namespace

// Slides a window over 64 colours in steps of two, so a colour passes through different lanes.
// That makes 29 windows for each of 15 blend values and both directions.
TEST(ParticleBlendFour, EveryLaneIsWhatLerpGives)
{
    std::vector<uint32_t> colors = {0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0x7F7F7F7Fu,
                                    0xFF00FF00u, 0x00FF00FFu, 0x01FE02FDu, 0xFE01FD02u};
    uint32_t seed = 12345u;
    while (colors.size() < 64)
    {
        // A linear congruential step in unsigned arithmetic, which wraps by definition. The fixed
        // seed gives the same colours on every run, so a failure can be repeated.
        seed = seed * 1664525u + 1013904223u;
        colors.push_back(seed);
    }
    // Besides the plain range there are a negative zero, the largest float below 1, a subnormal,
    // and values far outside 0 to 1 up to 32768 either way.
    const float ts[] = {0.0f,   -0.0f, 0.5f,   1.0f,      0.99999994f, 1.0f / 3.0f, -1.0f,    2.5f,
                        1e-40f, -3.7f, 255.5f, 1000.123f, 32767.99f,   32768.0f,    -32768.0f};
    for (float t : ts)
    {
        for (bool bOverLife : {false, true})
        {
            for (size_t i = 0; i + 8 <= colors.size(); i += 2)
            {
                CParticleBlendFunction::ColorPair pairs[4];
                // The partner index wraps round the 64 colours: window 56, lane 3 takes 56 + 9 + 5
                // = 70, which is entry 6. It lies 5 to 11 places after the start colour, so a lane
                // is never paired with its own entry.
                for (size_t lane = 0; lane < 4; ++lane)
                    pairs[lane] = {CColor(colors[i + lane]),
                                   CColor(colors[(i + lane * 3 + 5) % colors.size()])};
                uint32_t out[4];
                BlendFourColorPairs(pairs, t, bOverLife, out);
                for (size_t lane = 0; lane < 4; ++lane)
                {
                    CColor expected = bOverLife ? pairs[lane].m_destination : pairs[lane].m_start;
                    expected.Lerp(bOverLife ? pairs[lane].m_start : pairs[lane].m_destination, t);
                    EXPECT_EQ(out[lane], expected.m_value)
                        << std::hex << "t " << t << " over life " << bOverLife << " start "
                        << pairs[lane].m_start.m_value << " destination "
                        << pairs[lane].m_destination.m_value;
                }
            }
        }
    }
}

// Each case gets a fresh system, a list with holes and reused records, a few extreme fields, and
// then two compared ticks. The second tick starts from what the first one produced, so values that
// overflow or turn to NaN are carried through the walk again.
TEST_F(ModuleFixture, SharedUpdateWalkLeavesEveryRecordAsTheModuleByModuleWalk)
{
    const std::string one = Constant(1.0f);
    const RunCase cases[] = {
        {"gravity, drag, growth, blend over life",
         {{"PlanarAcceleration", Planar("(0,0,-9.8)", one, false, false)},
          {"LinearDrag", Drag(-0.5f)},
          {"GrowthRate", Growth(2, Constant(0.5f))},
          {"ColorBlendFunction", Blend(true, Constant(0.5f))}},
         nullptr},
        {"forces over life, strong drag, metres, blend over age",
         {{"PlanarAcceleration", Planar("(1,-2,0.5)", Constant(2.0f), true, true)},
          {"LinearDrag", Drag(-45.0f)},
          {"GrowthRate", Growth(1, Constant(-0.1f))},
          {"ColorBlendFunction", Blend(false, Ramp())}},
         nullptr},
        {"no masses, fixed size, blend beyond the four-wide limit",
         {{"PlanarAcceleration", Planar("(0.5,0,-3)", Constant(-2.0f), false, false)},
          {"GrowthRate", Growth(0, Constant(0.7f))},
          {"ColorBlendFunction", Blend(true, Constant(40000.0f))}},
         nullptr},
        {"modules timed over life between the others walk alone",
         {{"PlanarAcceleration", Planar("(0,0,-9.8)", Ramp(), true, true)},
          {"GrowthRate", Growth(2, Ramp())},
          {"LinearDrag", Drag(-2.0f)},
          {"ColorBlendFunction", Blend(true, Constant(0.25f))}},
         nullptr},
        {"hostile constants",
         {{"PlanarAcceleration", Planar("(0,0,-9.8)", one, false, false)},
          {"LinearDrag", Drag(-0.5f)},
          {"GrowthRate", Growth(2, one)},
          {"ColorBlendFunction", Blend(true, one)}},
         [](CParticleSystemInstance& system)
         {
             // An infinite factor times a direction component of 0 is NaN, so this reaches the
             // sideways components as well as the vertical one.
             SetConstant(system, PositionOf(system, "PlanarAcceleration"),
                         planar_acceleration::TIMING_FUNCTION, INFINITE);
             // The factor becomes NaN and clamps to 0, so a finite velocity ends as zero and not
             // as NaN.
             SetRecordField<float>(system, PositionOf(system, "LinearDrag"), particle_drag::DRAG_CONSTANT,
                                   NOT_A_NUMBER);
             // The growth factor is 1 - infinity, so a positive size becomes -infinity in the
             // first tick and +infinity in the next.
             SetConstant(system, PositionOf(system, "GrowthRate"), particle_growth::TIMING, -INFINITE);
             SetConstant(system, PositionOf(system, "ColorBlendFunction"), color_blend::TIMING, NOT_A_NUMBER);
         }},
        {"negative and huge blends",
         {{"GrowthRate", Growth(2, Constant(1e30f))}, {"ColorBlendFunction", Blend(true, Constant(-3.7f))}},
         nullptr},
    };
    for (const RunCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CParticleSystemInstance system;
        // The long life span keeps untouched particles alive through three ticks of 1/30. The
        // limit of 400 at both detail levels leaves room for the 320 emitted.
        void* block =
            System(c.modules, "SpawnSettings = {\r\nLifeSpan = 1000\r\nMaxParticlesHighDetail = 400\r\n"
                              "MaxParticlesLowDetail = 400\r\n}\r\n");
        CXForm at;
        at.SetIdentity();
        system.Init(block, nullptr, at, 0.0f, false);
        // Must follow Init, because the tweak finds its modules through the system and writes to
        // the records bound there.
        if (c.tweak)
            c.tweak(system);
        // Each particle gets its own position, velocity and colour, so mixed-up records show. An
        // ASSERT in a lambda leaves only the lambda; the count check below stops the test if an
        // emission failed.
        const auto emit = [&](int count)
        {
            for (int i = 0; i < count; ++i)
            {
                at.m_position = C3DVector(float(i % 13), float(i / 13), 0.5f * float(i));
                ASSERT_GE(system.EmitParticle(
                              at, C3DVector(0.37f * float(i) - 20.0f, 1.5f, 25.0f - 0.1f * float(i)), 1.0f,
                              nullptr, CColor(0xFF000000u | (uint32_t(i) * 0x10305u))),
                          0);
            }
        };
        const auto dieNextTick = [&](int32_t index)
        {
            // One step takes 1/30 off a life of 0.01, which gives about -0.023 and so a death in
            // the next tick.
            SetField<float>(system, index, PARTICLE_LIFE, 0.01f);
            SetField<float>(system, index, PARTICLE_LIFE_RATE, 1.0f);
        };
        emit(320);
        // Holes in the list, then reused records linked out of store order.
        for (int32_t index : {3, 5, 6, 7, 40, 319})
            dieNextTick(index);
        system.Update(STEP);
        emit(4);
        // 320 emitted, 6 dead and 4 emitted again leave 318. Later code relies on all of them
        // lying in the first 320 records.
        ASSERT_EQ(system.GetActiveCount(), 318);
        if (system.GetStride() >= PARTICLE_STRIDE_VELOCITY)
            SetField<C3DVector>(system, 10, PARTICLE_VELOCITY, C3DVector(NOT_A_NUMBER, 1.0f, -INFINITE));
        SetField<float>(system, 11, PARTICLE_SIZE, INFINITE);
        SetField<float>(system, 12, PARTICLE_SIZE, 3e38f);
        // This particle never dies of age, and its NaN life goes into every curve that is read
        // over life.
        SetField<float>(system, 13, PARTICLE_LIFE, NOT_A_NUMBER);
        // A negative rate adds 5/30, about 0.167, to the life each tick. Once life passes 1,
        // curves are read at a negative 1 - life.
        SetField<float>(system, 14, PARTICLE_LIFE_RATE, -5.0f);
        SetField<float>(system, 15, PARTICLE_LIFE, 1e-30f);
        if (system.GetStride() >= PARTICLE_STRIDE_MASS)
        {
            // With a negative drag constant, an inverse mass of 0 gives a factor of 1, -1 gives
            // more than 1 and clamps to 1, and 1e30, infinity and NaN all end at 0.
            const float masses[] = {0.0f, 2.5f, -1.0f, NOT_A_NUMBER, 1e30f, 0.125f, INFINITE};
            for (int32_t i = 0; i < 60; ++i)
                SetField<float>(system, 30 + i, PARTICLE_INVERSE_MASS, masses[i % 7]);
        }
        // Deaths at the head and the tail, first past a stretch longer than any walk takes at once,
        // then at the edges of shorter stretches and in a row.
        const std::vector<int32_t> deaths[] = {{0, 20, 21, 22, 35},
                                               {63, 64, 127, 128, 135, 136, 255, 256, 257}};
        for (const std::vector<int32_t>& dying : deaths)
        {
            // Taken before the tick, because Update unlinks the dead and they must still be
            // compared afterwards.
            const std::vector<int32_t> live = ActiveIndexes(system);
            dieNextTick(live.front());
            dieNextTick(live.back());
            for (int32_t index : dying)
                dieNextTick(index);

            const int32_t stride = system.GetStride();
            // Copied after the deaths are marked and before either walk, so both start from the
            // same bytes.
            std::vector<uint8_t> expected(system.GetParticle(0),
                                          system.GetParticle(0) + size_t(stride) * 320);
            const float age = system.GetAge();
            system.SetAge(age + STEP); // the reference reads the age the tick will have
            const std::vector<int32_t> survivors = ReferenceTick(system, expected, live, STEP);
            // The age goes back so that Update adds the step itself. Left advanced, age-timed
            // curves would be read one step too late.
            system.SetAge(age);
            system.Update(STEP);

            EXPECT_EQ(ActiveIndexes(system), survivors);
            EXPECT_EQ(system.GetActiveCount(), int32_t(survivors.size()));
            // Goes over the list from before the tick, so the dead are checked too: their life
            // must be written and their position left alone.
            for (int32_t index : live)
            {
                const uint8_t* actual = system.GetParticle(index);
                const uint8_t* wanted = expected.data() + size_t(index) * size_t(stride);
                // The links are the lists' business, checked above. Which NaN an operation with two
                // NaN operands passes on is the compiler's choice, in the old code as in the new.
                for (uint32_t offset = 4; offset + 4 <= uint32_t(stride); offset += 4)
                {
                    // Comparing bits tells 0 from -0. Colours get no NaN allowance because colour
                    // bits can look like one: 0xFFFF0000 and 0xFFFFFF00 are both NaN as floats,
                    // and a wrong colour would pass.
                    const bool bSame = Get<uint32_t>(actual, offset) == Get<uint32_t>(wanted, offset) ||
                                       (offset != PARTICLE_COLOR && std::isnan(Get<float>(actual, offset)) &&
                                        std::isnan(Get<float>(wanted, offset)));
                    EXPECT_TRUE(bSame) << "record " << index << " offset " << offset << ": "
                                       << Get<float>(actual, offset) << " / " << Get<float>(wanted, offset);
                }
            }
        }
    }
}
