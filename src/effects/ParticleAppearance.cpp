/*
 * Changes how live particles look by writing colour, alpha, size, spin and stretch into their
 * records. InitParticle sets a new particle's first values from the module's parameter record, and
 * Update rewrites them on later ticks. Where one value serves the whole system, the blend and
 * growth modules split the work: BeginRunUpdate computes that value once and UpdateRun applies it
 * to a run of neighbouring records. Otherwise their Update evaluates the timing for each particle.
 * Spin and stretch need longer records, so those modules check the stride before touching their
 * fields.
 */
#include "effects/ParticleAppearance.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "core/NormalTable.h"
#include "core/Orientation.h"
#include "effects/ParticleSystemInstance.h"
#include "params/EnumParamDef.h"
#include "params/FunctionCurve.h"
#include "params/ParamManager.h"
#include "render/SceneDrawContext.h"

#include <bit>
#include <cmath>

#include <emmintrin.h>

namespace
{

// The first three names are used both to build a schema and to look it up in GetParamDef, so the
// two uses cannot drift apart.
constexpr const char* COLOR_BLEND = "ColorBlendFunction";
constexpr const char* GROWTH_RATE = "GrowthRate";
constexpr const char* ROTATION = "2DRotation";
constexpr const char* FUNCTION = "Function";
constexpr const char* DESTINATION_HELP =
    "Final color is a blend between the initial color and the destination color. ";
constexpr const char* RATE_HELP = "(radians per second - 6.28 is 1 rotation per second)";
constexpr float TWO_PI = 6.28318530718f;

using particle_records::Bits;
using particle_records::Basic;

// Gives the address of a member inside the record. Timing needs this because its function node is
// evaluated in place, not loaded as a value.
const void* Member(const void* record, uint32_t offset)
{
    return static_cast<const uint8_t*>(record) + offset;
}

// Life is stored as the fraction left, 1 at birth and falling towards 0, so a life of 0.75 is an
// age of 0.25. Alpha, growth and stretch evaluate their curves by age, whereas the blend over life
// uses the stored life directly.
float AgeFraction(const uint8_t* particle)
{
    return 1.0f - LoadParamField<float>(particle, PARTICLE_LIFE);
}

// Reads the whole colour, changes its alpha and writes it back. The colour blend stores all four
// channels, so if both modules act on one particle, the later of the two decides the alpha.
void SetAlpha(uint8_t* particle, float f)
{
    CColor color(LoadParamField<uint32_t>(particle, PARTICLE_COLOR));
    color.SetAlpha(ParticleAlphaByte(f));
    StoreParamField<uint32_t>(particle, color.m_value, PARTICLE_COLOR);
}

// Over life the destination moves back toward the start by f(life), so a rising function ends on
// the destination; in global time the start moves toward the destination by f(age).
CColor BlendOverLife(const CParticleBlendFunction::ColorPair& pair, float f)
{
    CColor color = pair.m_destination;
    color.Lerp(pair.m_start, f);
    return color;
}
// For a channel starting at 200 with destination 100 and f = 0.25, this gives 200 - 25 = 175,
// while BlendOverLife gives 100 + 25 = 125. The two agree only where the mirrored fractions meet,
// so the mode must not be swapped without changing the curve.
CColor BlendGlobal(const CParticleBlendFunction::ColorPair& pair, float f)
{
    CColor color = pair.m_start;
    color.Lerp(pair.m_destination, f);
    return color;
}

CParamDef* CreateColorBlendDef()
{
    auto* record = new CParticleRecordDef(COLOR_BLEND, "class CParticleBlendFunctionParamDef");
    record->SetDescription(
        "Blend the color of the particle over time. If only alpha fading is needed, use the alpha function module.");
    CParamDef* color = Basic("Color");
    // Static so that the c_str pointers placed in the rows stay valid after this function returns.
    static const std::string help1 = std::string("Destination color range 1. ") + DESTINATION_HELP;
    static const std::string help2 = std::string("Destination color range 2. ") + DESTINATION_HELP;
    // The row order agrees with the color_blend offsets 0, 4, 8 and 12, through which the module
    // reads its record. Change the rows and the offsets together.
    const ParticleRecordRow rows[] = {
        {color, "BlendColor1", help1.c_str(), 0, true, 0xFFFFFFFFu},
        {color, "BlendColor2", help2.c_str(), 0, true, 0xFF000000u},
        {Basic("Boolean"), "bBlendOverLife",
         "True if function timing is over particle life, or false if using global time. ", 0, true, 0},
        {Basic(FUNCTION), "Timing", "Function timing of the blend. ", 0, false, 0},
    };
    for (const ParticleRecordRow& row : rows)
        record->AddRow(row);
    return record;
}

CParamDef* CreateGrowthDef()
{
    auto* record = new CParticleRecordDef(GROWTH_RATE, "class CParticleGrowthParamDef");
    record->SetDescription("Change the size of the particle over time.");
    auto* type = new CEnumParamDef("GrowthType");
    // Added in the order of the constants FIXED_SIZE = 0, METERS_PER_SECOND = 1 and
    // PERCENT_PER_SECOND = 2, which the growth code compares with the stored value.
    for (const char* name : {"FixedSize-Meters", "GrowthRate-MetersPerSecond", "GrowthRate-PercentPerSecond"})
        type->AddValue(name);
    // This enum type is created here, not fetched through Basic, so it is handed to the record to
    // own.
    record->Own(type);
    record->AddRow({type, "GrowthType", "Type of growth function to use. ", 0, true,
                    uint32_t(particle_growth::PERCENT_PER_SECOND)});
    record->AddRow({Basic(FUNCTION), "Timing",
                    "Timing function of the growth amount. Use a constant value or change over the life of the "
                    "particle.",
                    0, false, 0});
    return record;
}

CParamDef* CreateRotationDef()
{
    auto* record = new CParticleRecordDef(ROTATION, "class C2DParticleRotationParamDef");
    record->SetDescription("Add Rotation to a particle.");
    CParamDef* number = Basic("Number");
    CParamDef* boolean = Basic("Boolean");
    static const std::string minimumHelp = std::string("Minimum rotational velocity. ") + RATE_HELP;
    static const std::string maximumHelp = std::string("Maximum rotational velocity. ") + RATE_HELP;
    // The rows follow the particle_rotation offsets 0 to 16 in steps of four. The 3-D spin reads
    // the same record, so a change here affects both modules.
    const ParticleRecordRow rows[] = {
        {number, "MinInitialRotationalVelocity", minimumHelp.c_str(), 0, true, Bits(1.0f)},
        {number, "MaxInitialRotationalVelocity", maximumHelp.c_str(), 0, true, Bits(1.0f)},
        {boolean, "LinkRotationSpeedToLinearSpeed", "Scale rotational velocity with speed. Faster particles rotate more. ",
         0, true, 0},
        {number, "RotationalVelocityPerSpeed",
         "Ratio of rotational velocity (radians per second) per speed (meters per second).", 0, true, Bits(0.0f)},
        {boolean, "RotateAnyDirection", "True if the particle can rotate equally either left or right.", 0, true, 1},
    };
    for (const ParticleRecordRow& row : rows)
        record->AddRow(row);
    return record;
}

} // namespace

uint8_t ParticleAlphaByte(float f)
{
    const float value = f * 255.0f;
    // Phrased as a negated test so that NaN, which fails every ordered comparison, also ends here
    // and never reaches the cast below.
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    // Truncates, so f = 0.5 gives 127.5 and then 127. The two checks above keep the value in
    // range, since converting an out-of-range float to an integer type is undefined.
    return uint8_t(value);
}

// With a level loaded, a missing current camera or an unfilled GetCameraRecord slot gives null;
// the draw-context camera is not tried as a fallback. Callers must handle null and do not own the
// result.
const CCamera* GetParticleSpinCamera()
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return nullptr;
    if (world->GetLevel())
    {
        const CWorldSeams& seams = GetWorldSeams();
        CControllableObject* object = world->GetCurrentCamera();
        return object && seams.level.GetCameraRecord ? seams.level.GetCameraRecord(object) : nullptr;
    }
    const CSceneDrawContext* context = world->GetSceneDrawContext();
    return context ? &context->GetCamera() : nullptr;
}

// ---------------------------------------------------------------------------------------------

void CParticleBlendFunction::Bind(void*, CParticleSystemInstance*)
{
    m_pairs.clear();
}

// The start colour is whatever the particle record holds at this moment, so the birth colour must
// be written before this runs. A record index that is used again simply overwrites its old pair.
void CParticleBlendFunction::InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle,
                                          int32_t index, const CXForm&, const C3DVector&, ParticleTagLink*)
{
    if (!system || !record || !particle || index < 0)
        return;
    // Grows the table to reach the index: index 5 in an empty table makes six entries. This must
    // come before the reference below is taken, because a resize can move the storage.
    if (size_t(index) >= m_pairs.size())
        m_pairs.resize(size_t(index) + 1);
    ColorPair& pair = m_pairs[size_t(index)];
    pair.m_start = CColor(LoadParamField<uint32_t>(particle, PARTICLE_COLOR));
    pair.m_destination = CColor(LoadParamField<uint32_t>(record, color_blend::BLEND_COLOR1));
    // One random draw serves all channels, so the destination lies on the straight line between
    // the two record colours. It is drawn once per birth and kept in the pair, which stops the
    // target from flickering between ticks.
    pair.m_destination.Lerp(CColor(LoadParamField<uint32_t>(record, color_blend::BLEND_COLOR2)), ParticleRandomUnit());
    const void* timing = Member(record, color_blend::TIMING);
    // A newborn has life 1, hence the argument 1.0 for a blend over life; the global blend reads
    // the system's age instead. Setting the colour here spares the particle from showing its
    // unblended colour before its first update.
    const CColor color = GetParticleBool(record, color_blend::BLEND_OVER_LIFE)
                             ? BlendOverLife(pair, EvaluateFunctionNode(timing, 1.0f))
                             : BlendGlobal(pair, EvaluateFunctionNode(timing, system->GetAge()));
    StoreParamField<uint32_t>(particle, color.m_value, PARTICLE_COLOR);
}

namespace
{

// Needs four readable pairs and room for four colours in out. The loads and the store are
// unaligned ones, so neither array has to sit on a 16-byte boundary.
[[gnu::always_inline]] inline void BlendFour(const CParticleBlendFunction::ColorPair* pairs, float t, bool bOverLife,
                                             uint32_t* out)
{
    // Two pairs must fill one 16-byte register exactly, start before destination, or the shuffles
    // below would mix up the colours.
    static_assert(sizeof(CParticleBlendFunction::ColorPair) == 8);
    // [s0 d0 s1 d1] and [s2 d2 s3 d3] to [s0 s1 s2 s3] and [d0 d1 d2 d3].
    const __m128i low = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs)), 0xD8);
    const __m128i high = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2)), 0xD8);
    const __m128i starts = _mm_unpacklo_epi64(low, high);
    const __m128i destinations = _mm_unpackhi_epi64(low, high);
    // Choosing the ends here lets one formula, from + (to - from) x t, serve both directions.
    const __m128i from = bOverLife ? destinations : starts;
    const __m128i to = bOverLife ? starts : destinations;
    const __m128i zero = _mm_setzero_si128();
    const __m128 scale = _mm_set1_ps(t);
    // Within the limit every step (to - from) x t lies far inside the integer range, so the
    // truncating conversion is the whole part Lerp takes and the sums are exact; the saturating packs
    // then clamp to 0..255 as Lerp does.
    const auto channels = [&](__m128i from16, __m128i to16, bool bHigh)
    {
        // A channel difference lies in -255..255, so it needs a signed 16-bit lane. Unpacking the
        // lane with itself and shifting right by 16 then widens it to 32 bits with its sign kept.
        const __m128i step16 = _mm_sub_epi16(to16, from16);
        const __m128i step32 = bHigh ? _mm_srai_epi32(_mm_unpackhi_epi16(step16, step16), 16)
                                     : _mm_srai_epi32(_mm_unpacklo_epi16(step16, step16), 16);
        const __m128i from32 = bHigh ? _mm_unpackhi_epi16(from16, zero) : _mm_unpacklo_epi16(from16, zero);
        return _mm_add_epi32(from32, _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(step32), scale)));
    };
    const __m128i fromLow = _mm_unpacklo_epi8(from, zero), toLow = _mm_unpacklo_epi8(to, zero);
    const __m128i fromHigh = _mm_unpackhi_epi8(from, zero), toHigh = _mm_unpackhi_epi8(to, zero);
    // Going from 200 to 100 with t = 0.25 adds a step of -25 and gives 175; with t = 3 the sum is
    // -100, which the final unsigned pack turns into 0. The first pack saturates to signed 16 bits
    // and keeps the sign, so large overshoots still end at the correct limit.
    const __m128i colors =
        _mm_packus_epi16(_mm_packs_epi32(channels(fromLow, toLow, false), channels(fromLow, toLow, true)),
                         _mm_packs_epi32(channels(fromHigh, toHigh, false), channels(fromHigh, toHigh, true)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), colors);
}

// Carried in ParticleRunState::m_mode from BeginRunUpdate to UpdateRun, which uses it to pick the
// blend direction.
enum EBlendRunMode : int32_t
{
    BLEND_GLOBAL = 0,
    BLEND_OVER_LIFE = 1,
};

} // namespace

void BlendFourColorPairs(const CParticleBlendFunction::ColorPair* pairs, float t, bool bOverLife, uint32_t* out)
{
    BlendFour(pairs, t, bOverLife, out);
}

// Succeeds when a single f holds for every particle, and leaves it in m_values[0]. A false result
// means either a missing argument or a timing that varies with life, so Update has to tell these
// apart itself.
bool CParticleBlendFunction::BeginRunUpdate(CParticleSystemInstance* system, void* record, float,
                                            ParticleRunState& state)
{
    if (!system || !record)
        return false;
    const void* timing = Member(record, color_blend::TIMING);
    float f = 0.0f;
    if (!GetParticleBool(record, color_blend::BLEND_OVER_LIFE))
    {
        // The system's age is the same for all its particles, so one evaluation is enough even
        // when the timing is not constant.
        f = EvaluateFunctionNode(timing, system->GetAge());
        state.m_mode = BLEND_GLOBAL;
    }
    else if (IsConstantFunctionNode(timing, f))
    {
        state.m_mode = BLEND_OVER_LIFE;
    }
    else
    {
        return false;
    }
    state.m_values[0] = f;
    return true;
}

// Here first is the record with the highest index, and the run extends downwards in memory for
// count records. The system pointer is used unchecked, so BeginRunUpdate must have returned true
// beforehand.
void CParticleBlendFunction::UpdateRun(CParticleSystemInstance* system, void*, const ParticleRunState& state,
                                       uint8_t* first, int32_t firstIndex, int32_t count)
{
    const ptrdiff_t stride = system->GetStride();
    const float f = state.m_values[0];
    const bool bOverLife = state.m_mode == BLEND_OVER_LIFE;
    const ColorPair* pairs = m_pairs.data();
    const size_t covered = m_pairs.size();
    // An index beyond the pair table is skipped and its particle keeps its present colour.
    const auto blendOne = [&](int32_t index)
    {
        if (size_t(index) >= covered)
            return;
        const CColor color = bOverLife ? BlendOverLife(pairs[index], f) : BlendGlobal(pairs[index], f);
        StoreParamField<uint32_t>(first - (firstIndex - index) * stride, color.m_value, PARTICLE_COLOR);
    };
    // Starts at the lowest index of the run. With firstIndex = 9 and count = 6 it begins at 4:
    // records 4 to 7 go through the four-wide blend, then 8 and 9 are done singly.
    int32_t index = firstIndex - count + 1;
    // Checking the highest index is enough to cover the whole run. Beyond the limit, or when f is
    // NaN, the comparison fails and every particle takes the scalar path, which goes through Lerp.
    if (size_t(firstIndex) < covered && std::fabs(f) <= PARTICLE_BLEND_FOUR_LIMIT)
    {
        for (; index + 3 <= firstIndex; index += 4)
        {
            // The blended colours lie side by side while the particle records are a stride apart,
            // so they pass through this small array and are stored one by one.
            uint32_t colors[4];
            BlendFour(pairs + index, f, bOverLife, colors);
            uint8_t* particle = first - (firstIndex - index) * stride;
            for (int lane = 0; lane < 4; ++lane, particle += stride)
                StoreParamField<uint32_t>(particle, colors[lane], PARTICLE_COLOR);
        }
    }
    for (; index <= firstIndex; ++index)
        blendOne(index);
}

// Takes the shared-value route when BeginRunUpdate allows it and otherwise evaluates the timing
// per particle. The qualified call avoids virtual dispatch, so a derived class overriding
// BeginRunUpdate would not change this choice.
void CParticleBlendFunction::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    ParticleRunState state;
    if (CParticleBlendFunction::BeginRunUpdate(system, record, seconds, state))
    {
        RunOverParticles(*this, *system, record, state);
        return;
    }
    if (!system || !record)
        return;
    // Left: a blend over life whose timing depends on each particle's age.
    const void* timing = Member(record, color_blend::TIMING);
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t index)
                    {
                        // A record this copy never saw through InitParticle keeps its colour.
                        if (size_t(index) >= m_pairs.size())
                            return;
                        const float life = LoadParamField<float>(particle, PARTICLE_LIFE);
                        const CColor color = BlendOverLife(m_pairs[size_t(index)], EvaluateFunctionNode(timing, life));
                        StoreParamField<uint32_t>(particle, color.m_value, PARTICLE_COLOR);
                    });
}

CParamDef* CParticleBlendFunction::GetParamDef()
{
    return FindOrRegisterParticleSchema(COLOR_BLEND, CreateColorBlendDef);
}

// The record is itself the function node, with no member offset, which matches the bare type
// returned by GetParamDef. It is evaluated at age 0, the same scale Update uses.
void CParticleAlphaFunction::InitParticle(CParticleSystemInstance*, void* record, uint8_t* particle, int32_t,
                                          const CXForm&, const C3DVector&, ParticleTagLink*)
{
    if (record && particle)
        SetAlpha(particle, EvaluateFunctionNode(record, 0.0f));
}

void CParticleAlphaFunction::Update(CParticleSystemInstance* system, void* record, float)
{
    if (!system || !record)
        return;
    ForEachParticle(*system, [&](uint8_t* particle, int32_t)
                    { SetAlpha(particle, EvaluateFunctionNode(record, AgeFraction(particle))); });
}

CParamDef* CParticleAlphaFunction::GetParamDef()
{
    return FindParamDef(FUNCTION);
}

// Only the fixed-size type writes a size at birth. The two rate types leave the size already in
// the record and grow from it.
void CParticleGrowth::InitParticle(CParticleSystemInstance*, void* record, uint8_t* particle, int32_t, const CXForm&,
                                   const C3DVector&, ParticleTagLink*)
{
    if (!record || !particle)
        return;
    if (LoadParamField<int32_t>(record, particle_growth::GROWTH_TYPE) == particle_growth::FIXED_SIZE)
        StoreParamField<float>(particle, EvaluateFunctionNode(Member(record, particle_growth::TIMING), 0.0f),
                               PARTICLE_SIZE);
}

// Folds the time step into the one value that UpdateRun needs. An unknown growth type is refused
// here and again in Update, so such a record leaves the sizes unchanged.
bool CParticleGrowth::BeginRunUpdate(CParticleSystemInstance* system, void* record, float seconds,
                                     ParticleRunState& state)
{
    if (!system || !record)
        return false;
    const int32_t type = LoadParamField<int32_t>(record, particle_growth::GROWTH_TYPE);
    float f = 0.0f;
    if ((type != particle_growth::FIXED_SIZE && type != particle_growth::METERS_PER_SECOND &&
         type != particle_growth::PERCENT_PER_SECOND) ||
        !IsConstantFunctionNode(Member(record, particle_growth::TIMING), f))
        return false;
    state.m_mode = type;
    // The percent rate is a fraction: f = 0.5 over 0.1 s gives a factor of 1.05, turning a size of
    // 2 into 2.1. The same f in metres per second adds 0.05.
    state.m_values[0] = type == particle_growth::FIXED_SIZE ? f
                        : type == particle_growth::METERS_PER_SECOND ? f * seconds
                                                                     : 1.0f + seconds * f;
    return true;
}

void CParticleGrowth::UpdateRun(CParticleSystemInstance* system, void*, const ParticleRunState& state, uint8_t* first,
                                int32_t, int32_t count)
{
    const ptrdiff_t stride = system->GetStride();
    const float value = state.m_values[0];
    // Takes the operation as a parameter so that the mode is tested once per run, outside the
    // loop. Records are visited from first downwards, and no index is needed because growth keeps
    // no table.
    const auto each = [&](auto change)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            uint8_t* particle = first - i * stride;
            StoreParamField<float>(particle, change(LoadParamField<float>(particle, PARTICLE_SIZE)), PARTICLE_SIZE);
        }
    };
    if (state.m_mode == particle_growth::FIXED_SIZE)
        each([&](float) { return value; });
    else if (state.m_mode == particle_growth::METERS_PER_SECOND)
        each([&](float size) { return size + value; });
    else
        each([&](float size) { return size * value; });
}

// Both routes must apply the same three formulas; a change to the per-particle ones below belongs
// in BeginRunUpdate and UpdateRun too.
void CParticleGrowth::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    ParticleRunState state;
    if (CParticleGrowth::BeginRunUpdate(system, record, seconds, state))
    {
        RunOverParticles(*this, *system, record, state);
        return;
    }
    if (!system || !record)
        return;
    const int32_t type = LoadParamField<int32_t>(record, particle_growth::GROWTH_TYPE);
    if (type != particle_growth::FIXED_SIZE && type != particle_growth::METERS_PER_SECOND &&
        type != particle_growth::PERCENT_PER_SECOND)
        return;
    // Left: a timing that depends on each particle's age.
    const void* timing = Member(record, particle_growth::TIMING);
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t)
                    {
                        const float f = EvaluateFunctionNode(timing, AgeFraction(particle));
                        float size = LoadParamField<float>(particle, PARTICLE_SIZE);
                        if (type == particle_growth::FIXED_SIZE)
                            size = f;
                        else if (type == particle_growth::METERS_PER_SECOND)
                            size += f * seconds;
                        else
                            size *= 1.0f + seconds * f;
                        StoreParamField<float>(particle, size, PARTICLE_SIZE);
                    });
}

CParamDef* CParticleGrowth::GetParamDef()
{
    return FindOrRegisterParticleSchema(GROWTH_RATE, CreateGrowthDef);
}

// A linked rate uses neither the limits nor the direction flag, and takes no random number. Its
// sign follows linkedSpeed: a speed of -2 at 0.5 per unit gives -1 radian per second.
float C2DParticleRotation::DrawRotationRate(const void* record, float linkedSpeed)
{
    if (GetParticleBool(record, particle_rotation::LINK_ROTATION_SPEED_TO_LINEAR_SPEED))
        return linkedSpeed * LoadParamField<float>(record, particle_rotation::ROTATIONAL_VELOCITY_PER_SPEED);
    const float minimum = LoadParamField<float>(record, particle_rotation::MIN_INITIAL_ROTATIONAL_VELOCITY);
    const float maximum = LoadParamField<float>(record, particle_rotation::MAX_INITIAL_ROTATIONAL_VELOCITY);
    // With limits 1 and 3, a draw of 0.25 gives a rate of 1.5.
    float rate = minimum + ParticleRandomUnit() * (maximum - minimum);
    // The second random number is drawn only when the flag is set, so the flag also shifts the
    // sequence that later draws see.
    if (GetParticleBool(record, particle_rotation::ROTATE_ANY_DIRECTION) && ParticleRandomUnit() < 0.5f)
        rate = -rate;
    return rate;
}

// The stride check guards the spin and angle fields, which shorter records lack. The linked case
// reads the velocity from the particle record, not from the parameter, so that field must be
// filled first.
void C2DParticleRotation::InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t,
                                       const CXForm&, const C3DVector&, ParticleTagLink*)
{
    if (!system || !record || !particle || system->GetStride() < PARTICLE_STRIDE_ROTATION)
        return;
    // Stays 0 without a camera, so a linked particle is then born with no spin.
    float sideways = 0.0f;
    if (GetParticleBool(record, particle_rotation::LINK_ROTATION_SPEED_TO_LINEAR_SPEED))
    {
        // The sideways speed on screen: along the camera's left axis.
        if (const CCamera* camera = GetParticleSpinCamera())
            sideways = LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY).Dot(camera->GetXForm().m_orientation.m_rows[1]);
    }
    StoreParamField<float>(particle, DrawRotationRate(record, sideways), PARTICLE_SPIN);
    // A random starting angle within one turn keeps particles born together from showing the same
    // rotation.
    StoreParamField<float>(particle, ParticleRandomUnit() * TWO_PI, PARTICLE_ANGLE);
}

// The rate is fixed at birth, so a later change in the particle's speed does not alter its spin.
// At 2 radians per second a 0.05 s tick adds 0.1; the sum is not wrapped to one turn.
void C2DParticleRotation::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    if (!system || !record || system->GetStride() < PARTICLE_STRIDE_ROTATION)
        return;
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t)
                    {
                        const float angle = LoadParamField<float>(particle, PARTICLE_ANGLE) +
                                            seconds * LoadParamField<float>(particle, PARTICLE_SPIN);
                        StoreParamField<float>(particle, angle, PARTICLE_ANGLE);
                    });
}

CParamDef* C2DParticleRotation::GetParamDef()
{
    return FindOrRegisterParticleSchema(ROTATION, CreateRotationDef);
}

// Uses the same rate rules as the 2-D spin, but links to the overall speed instead of the sideways
// part, so no camera is involved. The angle is set to 0 because Update turns the stored
// orientation instead.
void C3DParticleRotation::InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t,
                                       const CXForm& emitter, const C3DVector&, ParticleTagLink*)
{
    if (!system || !record || !particle || system->GetStride() < PARTICLE_STRIDE_3D)
        return;
    const float speed = LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY).ApproxLength();
    StoreParamField<float>(particle, DrawRotationRate(record, speed), PARTICLE_SPIN);
    StoreParamField<float>(particle, 0.0f, PARTICLE_ANGLE);
    StoreParamField<C3DVector>(particle, RandomUnitVector(), PARTICLE_AXIS);
    StoreParamField<COrientation>(particle, emitter.m_orientation, PARTICLE_ORIENTATION);
}

// Each tick takes one first-order step along the rotation's rate of change, then repairs the
// matrix. The axis and rate stay as they were set at birth.
void C3DParticleRotation::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    if (!system || !record || system->GetStride() < PARTICLE_STRIDE_3D)
        return;
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t)
                    {
                        const float w = LoadParamField<float>(particle, PARTICLE_SPIN);
                        const C3DVector axis = LoadParamField<C3DVector>(particle, PARTICLE_AXIS);
                        // The cross-product matrix of w x axis: W R turns every column about the axis.
                        const COrientation spin({0.0f, -w * axis.z, w * axis.y}, {w * axis.z, 0.0f, -w * axis.x},
                                                {-w * axis.y, w * axis.x, 0.0f});
                        COrientation r = LoadParamField<COrientation>(particle, PARTICLE_ORIENTATION);
                        // A separate result keeps the old orientation intact until the whole
                        // product is formed; the rows are updated only afterwards.
                        COrientation change;
                        spin.Multiply(r, change);
                        for (int row = 0; row < 3; ++row)
                            r.m_rows[row] += change.m_rows[row] * seconds;
                        // The step stretches columns at right angles to the axis by sqrt(1 + (w x
                        // seconds)^2), about 2 percent for w = 2 and 0.1 s. Without this the error
                        // would build up every tick and the particle would visibly grow and skew.
                        r.OrthonormalizeColumns();
                        StoreParamField<COrientation>(particle, r, PARTICLE_ORIENTATION);
                    });
}

// As with alpha, the record is the function node itself, evaluated at age 0. Records too short for
// a stretch field are left alone.
void CParticleSquashAndStretch::InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle,
                                             int32_t, const CXForm&, const C3DVector&, ParticleTagLink*)
{
    if (system && record && particle && system->GetStride() >= PARTICLE_STRIDE_STRETCH)
        StoreParamField<float>(particle, EvaluateFunctionNode(record, 0.0f), PARTICLE_STRETCH);
}

// The stretch is replaced each tick, not accumulated, so it depends only on the particle's age and
// not on the tick length.
void CParticleSquashAndStretch::Update(CParticleSystemInstance* system, void* record, float)
{
    if (!system || !record || system->GetStride() < PARTICLE_STRIDE_STRETCH)
        return;
    ForEachParticle(*system, [&](uint8_t* particle, int32_t)
                    { StoreParamField<float>(particle, EvaluateFunctionNode(record, AgeFraction(particle)), PARTICLE_STRETCH); });
}

CParamDef* CParticleSquashAndStretch::GetParamDef()
{
    return FindParamDef(FUNCTION);
}
