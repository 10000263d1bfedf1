/*
 * Gives particles an inverse mass at birth and then changes their velocity tick by tick: a uniform
 * push, a pull toward a point or a line, drag toward rest, or drag against the wind. Each
 * behaviour pairs a record schema, obtained through FindOrRegisterParticleSchema, with a module
 * that reads the record by byte offset and edits raw particle bytes; positions are read but not
 * written. The inverse mass stored by CInitialMass scales the later updates, and a system whose
 * stride has no room for it behaves as if it were 1. Planar acceleration and linear drag work
 * through BeginRunUpdate and UpdateRun, while point and pole acceleration share AccelerateToward.
 * Wind comes from one program-wide function pointer.
 */
#include "effects/ParticleMotion.h"

#include "app/GameWorld.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "mesh/DebugDraw.h"
#include "effects/ParticleSystemInstance.h"
#include "params/FunctionCurve.h"
#include "params/ParamManager.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <iterator>

namespace
{

// Each of these names is used twice, as the name of the record and as the key its module looks the
// schema up by, so one constant keeps the two the same.
constexpr const char* INITIAL_MASS = "InitialMass";
constexpr const char* PLANAR_ACCELERATION = "PlanarAcceleration";
constexpr const char* POINT_ACCELERATION = "PointAcceleration";
constexpr const char* POLE_ACCELERATION = "PoleAcceleration";
constexpr const char* LINEAR_DRAG = "LinearDrag";
constexpr const char* WIND_DRAG = "WindDrag";
constexpr const char* STRENGTH_HELP = "Scale the strength of the effect here, either constant, or varying with time. ";

constexpr float GIZMO_MARKER_SIZE = 1.0f;
constexpr uint32_t GIZMO_COLOR = 0xFFFF8000u;

// Shared by all wind drag modules; while it is null, GetParticleWind answers a default vector.
ParticleWindSource g_windSource = nullptr;

using particle_records::Bits;
using particle_records::Basic;
using particle_records::AddVectorDefault;

float Field(const void* record, uint32_t offset)
{
    return LoadParamField<float>(record, offset);
}

// Address of a field inside the record, for the timing functions, which are evaluated in place
// rather than loaded as a value.
const void* Member(const void* record, uint32_t offset)
{
    return static_cast<const uint8_t*>(record) + offset;
}

// 0 for NaN: a hostile constant leaves the velocity alone (or stopped) rather than poisoned.
float Clamp01(float value)
{
    // Every comparison with NaN is false, so NaN becomes 1 here and then 0 on the next line.
    // Turning either test round would change that result.
    const float atMostOne = value < 1.0f ? value : 1.0f;
    return value > 0.0f ? atMostOne : 0.0f;
}

// The stride tells which fields a particle has. A shorter particle ends before the mass field, and
// reading it there would land in other memory, so such particles count as mass 1.
float InverseMass(const CParticleSystemInstance& system, const uint8_t* particle)
{
    return system.GetStride() >= PARTICLE_STRIDE_MASS ? LoadParamField<float>(particle, PARTICLE_INVERSE_MASS) : 1.0f;
}

// The stored value falls as the particle ages: 0.25 left gives an age of 0.75, the position at
// which life-timed functions are evaluated.
float AgeFraction(const uint8_t* particle)
{
    return 1.0f - LoadParamField<float>(particle, PARTICLE_LIFE);
}

// The caller must have checked that the stride reaches PARTICLE_STRIDE_VELOCITY, as nothing is
// checked here.
void AddVelocity(uint8_t* particle, const C3DVector& change)
{
    C3DVector velocity = LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY);
    velocity += change;
    StoreParamField<C3DVector>(particle, velocity, PARTICLE_VELOCITY);
}

// Three axis lines of the given size centred on the point.
void DrawMarker(CSceneDrawContext* context, const C3DVector& centre, float size, uint32_t color)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        C3DVector d;
        // Half the size goes each way from the centre, so size 1 draws from -0.5 to +0.5. The
        // other two components must stay zero for the line to follow its axis.
        d[axis] = size * 0.5f;
        context->DrawLine(centre - d, centre + d, color);
    }
}

// A zero direction has no arrow.
void DrawArrow(CSceneDrawContext* context, const C3DVector& from, const C3DVector& along, uint32_t color)
{
    const float length = along.Length();
    // The vector is split into a unit direction and a length, so the test also keeps the division
    // away from zero; a NaN length fails it too.
    if (length > 0.0f)
        DebugDrawArrow(*context, from, along * (1.0f / length), length, color);
}

// These small creators exist so that their addresses can be passed to
// FindOrRegisterParticleSchema, which takes a function rather than a finished object.
CParamDef* CreateInitialMassDef()
{
    return new CInitialMassParamDef();
}
CParamDef* CreatePlanarDef()
{
    return new CPlanarAccelerationParamDef();
}
CParamDef* CreatePointDef()
{
    return new CPointAccelerationParamDef();
}
CParamDef* CreatePoleDef()
{
    return new CPoleAccelerationParamDef();
}

CParamDef* CreateLinearDragDef()
{
    auto* record = new CParticleRecordDef(LINEAR_DRAG, "class CLinearDragParamDef");
    record->SetDescription("Slow down a particle with viscous drag. Heavier particles will be affected less.");
    record->AddRow({Basic("Number"), "DragConstant", "Negative to approach zero speed, Positive to speed up. ", 0, true,
                    Bits(0.0f)});
    return record;
}

// Both drag modules read their constant through the same particle_drag::DRAG_CONSTANT offset, so
// DragConstant has to lie at the same place in both records. VOffset exists in this record only
// and must not be read from a linear drag record.
CParamDef* CreateWindDragDef()
{
    auto* record = new CParticleRecordDef(WIND_DRAG, "class CWindDragParamDef");
    record->SetDescription(
        "Enable wind to affect particles using viscous drag. Heavier particles will be affected less.");
    record->AddRow({Basic("Number"), "DragConstant",
                    "Negative to approach windspeed, positive to go away from windspeed.", 0, true, Bits(0.0f)});
    record->AddRow({Basic("3DVector"), "VOffset", "We will try to match the windspeed plus this vector. ", 0, false, 0});
    AddVectorDefault(*record, particle_drag::V_OFFSET, C3DVector(0, 0, 0));
    return record;
}

} // namespace

// ---------------------------------------------------------------------------------------------

CInitialMassParamDef::CInitialMassParamDef() : CParticleRecordDef(INITIAL_MASS, "class CInitialMassParamDef")
{
    SetDescription("Gives particles physical mass characteristics, which may scale the effect of initial velocity or "
                   "accelerations. ");
    CParamDef* number = Basic("Number");
    CParamDef* boolean = Basic("Boolean");
    // The two internal rows hold 1 / MinMass and 1 / MaxMass, and their defaults must agree with
    // the masses above them: 1 / 0.5 = 2 and 1 / 2 = 0.5. Change a default mass and its reciprocal
    // has to follow.
    const ParticleRecordRow rows[] = {
        {number, "DefaultMass", "Default mass, corresponding to the initial size of the particle.", 0, true, Bits(1.0f)},
        {boolean, "LinkMassToSize", "Scale the mass with the size of the particle, given an initial size variance.", 0,
         true, 1},
        {number, "MinMass", "Min mass that can be assigned to the particle.", 0, true, Bits(0.5f)},
        {number, "MaxMass", "Max mass that can be assigned to the particle.", 0, true, Bits(2.0f)},
        {number, "OneOverMinMass", "", PARAM_MEMBER_INTERNAL, true, Bits(2.0f)},
        {number, "OneOverMaxMass", "", PARAM_MEMBER_INTERNAL, true, Bits(0.5f)},
        {boolean, "CalculateVelocityAsImpulse",
         "Scale the initial velocity by the mass, so that larger particles start out slower, and smaller particles "
         "start out faster.",
         0, true, 1},
    };
    for (const ParticleRecordRow& row : rows)
        AddRow(row);
}

// The reciprocals are derived data that InitParticle reads in place of the masses, so each
// override here recomputes them whenever the masses may have changed. On this path that is after
// the base class has filled in the defaults.
void CInitialMassParamDef::InitInstance(void* data) const
{
    CParticleRecordDef::InitInstance(data);
    UpdateReciprocals(data);
}

// The text may set new masses, or stale reciprocals, so the recomputation has to come after the
// base class has read it.
void CInitialMassParamDef::ReadText(void* data, const char* text) const
{
    CParticleRecordDef::ReadText(data, text);
    UpdateReciprocals(data);
}

// Here the order is reversed: the reciprocals are refreshed first so that the text agrees with the
// current masses. Writing a record can therefore modify it.
void CInitialMassParamDef::WriteText(void* data, std::string& out, int32_t indent) const
{
    UpdateReciprocals(data);
    CParticleRecordDef::WriteText(data, out, indent);
}

// Refreshes before writing and after reading, for the same reasons as the text methods. After a
// failed read the reciprocals are still recomputed, so they match whatever masses the record then
// holds, and the base class's result is passed on unchanged.
bool CInitialMassParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    if (bWrite)
        UpdateReciprocals(data);
    const bool ok = CParticleRecordDef::Serialize(data, stream, bWrite);
    if (!bWrite)
        UpdateReciprocals(data);
    return ok;
}

void CInitialMassParamDef::UpdateReciprocals(void* data)
{
    if (!data)
        return;
    // A mass of 0 yields 0 instead of infinity, which would otherwise spread through every
    // velocity it multiplies.
    auto reciprocal = [](float mass)
    {
        if (mass != 0.0f)
            return 1.0f / mass;
        DebugPrintf("HACK to avoid divide by zero\n");
        return 0.0f;
    };
    StoreParamField<float>(data, reciprocal(Field(data, initial_mass::MAX_MASS)), initial_mass::ONE_OVER_MAX_MASS);
    StoreParamField<float>(data, reciprocal(Field(data, initial_mass::MIN_MASS)), initial_mass::ONE_OVER_MIN_MASS);
}

CPlanarAccelerationParamDef::CPlanarAccelerationParamDef()
    : CParticleRecordDef(PLANAR_ACCELERATION, "class CPlanarAccelerationParamDef")
{
    SetDescription("Accelerates particles in a uniform direction, like gravity near the surface. ");
    CParamDef* boolean = Basic("Boolean");
    const ParticleRecordRow rows[] = {
        {Basic("3DVector"), "Direction",
         "Direction and scale. (i.e. gravity would be (0,0,-9,8) with relative to emitter FALSE).", 0, false, 0},
        {boolean, "RelativeToEmitter",
         "True to make direction relative to emitter orietation, otherwise it is in world coordinates.", 0, true, 0},
        {boolean, "FunctionTimingToLife",
         "True if the timing function operates over each particles lifespan, otherwize, it goes by global time.", 0,
         true, 0},
        {boolean, "CalculateAsForce", "True to take particle mass into account. Heaver particles are affected less.", 0,
         true, 0},
        {Basic("Function"), "TimingFunction", STRENGTH_HELP, 0, false, 0},
    };
    for (const ParticleRecordRow& row : rows)
        AddRow(row);
    // The vector row carries no default of its own, so it is set separately once the row exists.
    // RelativeToEmitter starts as false, so a new record pulls along world -Z.
    AddVectorDefault(*this, planar_acceleration::DIRECTION, C3DVector(0, 0, -4.0f));
}

// The arrow starts at the frame's position. A relative direction is only rotated, not translated,
// just as the module does with the emitter's orientation.
void CPlanarAccelerationParamDef::DrawGizmos(CSceneDrawContext* context, void* data)
{
    if (!context || !data)
        return;
    const CXForm& frame = context->GetWorldTransform();
    C3DVector direction = LoadParamField<C3DVector>(data, planar_acceleration::DIRECTION);
    if (GetParticleBool(data, planar_acceleration::RELATIVE_TO_EMITTER))
        direction = frame.m_orientation.RotateVector(direction);
    DrawArrow(context, frame.m_position, direction, GIZMO_COLOR);
}

CPointAccelerationParamDef::CPointAccelerationParamDef()
    : CParticleRecordDef(POINT_ACCELERATION, "class CPointAccelerationParamDef")
{
    SetDescription("Accelerates particles toward a point, like gravity in space. ");
    CParamDef* boolean = Basic("Boolean");
    const ParticleRecordRow rows[] = {
        {Basic("3DVector"), "Location", "Location that either attracts or repels points.", 0, false, 0},
        {boolean, "RelativeToEmitter", "True if relative to emit orientation, or false if in world coordinates.", 0,
         true, 1},
        {boolean, "FunctionTimingToLife",
         "True if function operates over particle life, or false if function operates on global time.", 0, true, 0},
        {boolean, "CalculateAsForce", "True to take mass into account. Heavier particles are affected less. ", 0, true,
         0},
        {Basic("Function"), "TimingFunction", STRENGTH_HELP, 0, false, 0},
    };
    for (const ParticleRecordRow& row : rows)
        AddRow(row);
    // Together with RelativeToEmitter starting as true, this makes a new record act toward the
    // emitter's own position.
    AddVectorDefault(*this, point_acceleration::LOCATION, C3DVector(0, 0, 0));
}

// A relative location goes through the whole transform, position included, because it is a point
// and not a direction.
void CPointAccelerationParamDef::DrawGizmos(CSceneDrawContext* context, void* data)
{
    if (!context || !data)
        return;
    const CXForm& frame = context->GetWorldTransform();
    C3DVector location = LoadParamField<C3DVector>(data, point_acceleration::LOCATION);
    if (GetParticleBool(data, point_acceleration::RELATIVE_TO_EMITTER))
        location = frame.TransformPoint(location);
    DrawMarker(context, location, GIZMO_MARKER_SIZE, GIZMO_COLOR);
}

CPoleAccelerationParamDef::CPoleAccelerationParamDef()
    : CParticleRecordDef(POLE_ACCELERATION, "class CPoleAccelerationParamDef")
{
    SetDescription("Accelerates particles toward a line segment -- useful for tornado or vortex effects. ");
    CParamDef* vector = Basic("3DVector");
    CParamDef* boolean = Basic("Boolean");
    const ParticleRecordRow rows[] = {
        {vector, "Location", "Location of effect. ", 0, false, 0},
        {vector, "Direction",
         "Direction from the location of effect, defining a line segment in space. Particles will be either "
         "attracted or repelled from the line segment. ",
         0, false, 0},
        {boolean, "RelativeToEmitter", "True to use the emitter orientation, otherwise use world space. ", 0, true, 1},
        {boolean, "FunctionTimingToLife",
         "True to time the function over each particles life, false to time relative to global time. ", 0, true, 0},
        {boolean, "CalculateAsForce", "True to take mass into account. Heavier particles will be affected less. ", 0,
         true, 0},
        {Basic("Function"), "TimingFunction", STRENGTH_HELP, 0, false, 0},
    };
    for (const ParticleRecordRow& row : rows)
        AddRow(row);
    AddVectorDefault(*this, pole_acceleration::LOCATION, C3DVector(0, 0, 4.0f));
    // With a zero direction both ends coincide, so a new record acts like a point acceleration 4
    // units along the emitter's Z axis until a direction is set.
    AddVectorDefault(*this, pole_acceleration::DIRECTION, C3DVector(0, 0, 0));
}

void CPoleAccelerationParamDef::DrawGizmos(CSceneDrawContext* context, void* data)
{
    if (!context || !data)
        return;
    const CXForm& frame = context->GetWorldTransform();
    C3DVector a = LoadParamField<C3DVector>(data, pole_acceleration::LOCATION);
    // The far end is added up before any transform, so that transforming both ends also turns the
    // direction with the emitter.
    C3DVector b = a + LoadParamField<C3DVector>(data, pole_acceleration::DIRECTION);
    if (GetParticleBool(data, pole_acceleration::RELATIVE_TO_EMITTER))
    {
        a = frame.TransformPoint(a);
        b = frame.TransformPoint(b);
    }
    context->DrawLine(a, b, GIZMO_COLOR);
    DrawMarker(context, a, GIZMO_MARKER_SIZE, GIZMO_COLOR);
    DrawMarker(context, b, GIZMO_MARKER_SIZE, GIZMO_COLOR);
}

// ---------------------------------------------------------------------------------------------

void CInitialMass::InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t,
                                const CXForm&, const C3DVector&, ParticleTagLink*)
{
    // Without the stride test the store of the inverse mass would run past the end of a shorter
    // particle. In such a system the module does nothing at all, so the impulse scaling is skipped
    // as well.
    if (!system || !record || !particle || !system->GetDefinition() || system->GetStride() < PARTICLE_STRIDE_MASS)
        return;
    // Limits on the inverse mass are the other way round from limits on the mass: 1 / MaxMass is
    // the lower bound and 1 / MinMass the upper one.
    const float heaviest = Field(record, initial_mass::ONE_OVER_MAX_MASS);
    const float lightest = Field(record, initial_mass::ONE_OVER_MIN_MASS);
    float inverseMass = 0.0f;
    if (GetParticleBool(record, initial_mass::LINK_MASS_TO_SIZE))
    {
        // Mass grows with the square of size relative to the system's spawn size, which gives
        // inverse = reference² / (size² x DefaultMass). With a reference of 2 and a DefaultMass of
        // 1, size 2 gives 1, and size 4 gives 4 / 16 = 0.25, which the default limits raise to
        // 0.5. The particle's size must already be stored when this runs.
        const float reference = LoadParamField<float>(system->GetDefinition(),
                                                      particle_system::SPAWN + particle_spawn::PARTICLE_SIZE);
        const float size = LoadParamField<float>(particle, PARTICLE_SIZE);
        const float denominator = size * size * Field(record, initial_mass::DEFAULT_MASS);
        // A weightless particle is as light as allowed; 0 / 0 must not become NaN.
        inverseMass = denominator != 0.0f ? reference * reference / denominator : lightest;
        // Written so that NaN lands on the heaviest, and inverted limits on the lightest.
        if (!(inverseMass >= heaviest))
            inverseMass = heaviest;
        if (inverseMass > lightest)
            inverseMass = lightest;
    }
    else
    {
        // The draw is uniform in inverse mass, not in mass: with limits 0.5 and 2, a draw of 0.5
        // gives 1.25, a mass of 0.8. DefaultMass plays no part on this branch.
        inverseMass = heaviest + ParticleRandomUnit() * (lightest - heaviest);
    }
    StoreParamField<float>(particle, inverseMass, PARTICLE_INVERSE_MASS);
    if (GetParticleBool(record, initial_mass::CALCULATE_VELOCITY_AS_IMPULSE))
    {
        // Scales whatever velocity is stored at this moment, so an inverse mass of 0.5 halves it.
        // Velocity written to the particle afterwards is not scaled here.
        C3DVector velocity = LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY);
        velocity *= inverseMass;
        StoreParamField<C3DVector>(particle, velocity, PARTICLE_VELOCITY);
    }
}

CParamDef* CInitialMass::GetParamDef()
{
    return FindOrRegisterParticleSchema(INITIAL_MASS, CreateInitialMassDef);
}

namespace
{

enum EPlanarRunMode : int32_t
{
    PLANAR_SAME_CHANGE = 0, // every velocity gains a x (dt x k)
    PLANAR_BY_MASS = 1,     // k scaled by each inverse mass
};

} // namespace

// Tries the run form first and falls back to a loop of its own when that is refused. Past the
// second check, the refusal can only mean a life-timed function that varies.
void CPlanarAcceleration::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    ParticleRunState state;
    if (CPlanarAcceleration::BeginRunUpdate(system, record, seconds, state))
    {
        RunOverParticles(*this, *system, record, state);
        return;
    }
    if (!system || !record || system->GetStride() < PARTICLE_STRIDE_VELOCITY)
        return;
    C3DVector a = LoadParamField<C3DVector>(record, planar_acceleration::DIRECTION);
    if (GetParticleBool(record, planar_acceleration::RELATIVE_TO_EMITTER))
        a = system->GetEmitterWorldXForm().m_orientation.RotateVector(a);
    // The life timing flag is not tested again: only life-timed functions reach this point, so the
    // function is evaluated at each particle's own age.
    const void* timing = Member(record, planar_acceleration::TIMING_FUNCTION);
    const bool bAsForce = GetParticleBool(record, planar_acceleration::CALCULATE_AS_FORCE) &&
                          system->GetStride() >= PARTICLE_STRIDE_MASS;
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t)
                    {
                        float k = EvaluateFunctionNode(timing, AgeFraction(particle));
                        if (bAsForce)
                            k *= InverseMass(*system, particle);
                        AddVelocity(particle, a * (seconds * k));
                    });
}

// Settles all that is the same for every particle this tick: the direction in its final frame, the
// strength and the mode. State is written only after the last chance to answer false, as the
// interface demands.
bool CPlanarAcceleration::BeginRunUpdate(CParticleSystemInstance* system, void* record, float seconds,
                                         ParticleRunState& state)
{
    if (!system || !record || system->GetStride() < PARTICLE_STRIDE_VELOCITY)
        return false;
    const void* timing = Member(record, planar_acceleration::TIMING_FUNCTION);
    float k = 0.0f;
    // A life-timed function normally needs a value per particle, but a constant one gives the same
    // k at any age, so it can still take the run path. The call supplies that k; for global timing
    // it is skipped and k is filled in below.
    if (GetParticleBool(record, planar_acceleration::FUNCTION_TIMING_TO_LIFE) && !IsConstantFunctionNode(timing, k))
        return false;
    C3DVector a = LoadParamField<C3DVector>(record, planar_acceleration::DIRECTION);
    if (GetParticleBool(record, planar_acceleration::RELATIVE_TO_EMITTER))
        a = system->GetEmitterWorldXForm().m_orientation.RotateVector(a);
    if (!GetParticleBool(record, planar_acceleration::FUNCTION_TIMING_TO_LIFE))
        k = EvaluateFunctionNode(timing, system->GetAge());
    const bool bAsForce = GetParticleBool(record, planar_acceleration::CALCULATE_AS_FORCE) &&
                          system->GetStride() >= PARTICLE_STRIDE_MASS;
    state.m_mode = bAsForce ? PLANAR_BY_MASS : PLANAR_SAME_CHANGE;
    const C3DVector change = a * (seconds * k);
    // UpdateRun reads these by position: 0 to 2 the acceleration, 3 the seconds, 4 the strength, 5
    // to 7 the finished change. They fill all eight slots. For (0, 0, -4), 0.5 seconds and
    // strength 1 the change is (0, 0, -2).
    const float values[] = {a.x, a.y, a.z, seconds, k, change.x, change.y, change.z};
    std::copy(std::begin(values), std::end(values), state.m_values);
    return true;
}

void CPlanarAcceleration::UpdateRun(CParticleSystemInstance* system, void*, const ParticleRunState& state,
                                    uint8_t* first, int32_t, int32_t count)
{
    // A signed type as wide as a pointer, since the particles are walked downward in memory from
    // first.
    const ptrdiff_t stride = system->GetStride();
    const float* v = state.m_values;
    if (state.m_mode == PLANAR_SAME_CHANGE)
    {
        const C3DVector change(v[5], v[6], v[7]);
        for (int32_t i = 0; i < count; ++i)
            AddVelocity(first - i * stride, change);
        return;
    }
    const C3DVector a(v[0], v[1], v[2]);
    const float seconds = v[3], k = v[4];
    for (int32_t i = 0; i < count; ++i)
    {
        uint8_t* particle = first - i * stride;
        // The inverse mass is read without a stride test because BeginRunUpdate picks this mode
        // only when the field exists. The factors are grouped as in the loop of Update, so both
        // paths round alike.
        AddVelocity(particle, a * (seconds * (k * LoadParamField<float>(particle, PARTICLE_INVERSE_MASS))));
    }
}

CParamDef* CPlanarAcceleration::GetParamDef()
{
    return FindOrRegisterParticleSchema(PLANAR_ACCELERATION, CreatePlanarDef);
}

// Common step of the point and pole modules. A null b means that a is the target for every
// particle; otherwise each particle heads for its nearest point on the line through a and b. A
// positive strength attracts and a negative one repels.
void CPlanarAcceleration::AccelerateToward(CParticleSystemInstance& system, const void* timing, bool bOverLife,
                                           bool bAsForce, float seconds, const C3DVector& a, const C3DVector* b)
{
    bAsForce = bAsForce && system.GetStride() >= PARTICLE_STRIDE_MASS;
    // Global timing needs a single evaluation per tick. The 0 is a placeholder that the loop does
    // not read when timing runs over life.
    const float global = bOverLife ? 0.0f : EvaluateFunctionNode(timing, system.GetAge());
    ForEachParticle(system,
                    [&](uint8_t* particle, int32_t)
                    {
                        const C3DVector position = LoadParamField<C3DVector>(particle, PARTICLE_POSITION);
                        const C3DVector target = b ? ClosestPointOnLine(a, *b, position) : a;
                        const C3DVector d = target - position;
                        // Particles no farther from the target than their own size are skipped,
                        // which also stops a division by zero when a particle with a size of 0 or
                        // more sits exactly on the target.
                        const float r = d.ApproxLength();
                        // Also true for NaN: such a particle is left alone.
                        if (!(r > LoadParamField<float>(particle, PARTICLE_SIZE)))
                            return;
                        float k = bOverLife ? EvaluateFunctionNode(timing, AgeFraction(particle)) : global;
                        if (bAsForce)
                            k *= InverseMass(system, particle);
                        // Dividing by r takes the distance out, so the pull does not weaken
                        // farther away, give or take the error of the approximate length. For d =
                        // (0, 0, 3), r = 3, strength 6 and 0.5 seconds the factor is 1 and the
                        // velocity gains (0, 0, 3), which is seconds x strength.
                        AddVelocity(particle, d * (seconds * k / r));
                    });
}

void CPointAcceleration::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    if (!system || !record || system->GetStride() < PARTICLE_STRIDE_VELOCITY)
        return;
    // The location is transformed anew on each update, so a relative target follows a moving
    // emitter.
    C3DVector location = LoadParamField<C3DVector>(record, point_acceleration::LOCATION);
    if (GetParticleBool(record, point_acceleration::RELATIVE_TO_EMITTER))
        location = system->GetEmitterWorldXForm().TransformPoint(location);
    AccelerateToward(*system, Member(record, point_acceleration::TIMING_FUNCTION),
                     GetParticleBool(record, point_acceleration::FUNCTION_TIMING_TO_LIFE),
                     GetParticleBool(record, point_acceleration::CALCULATE_AS_FORCE), seconds, location, nullptr);
}

CParamDef* CPointAcceleration::GetParamDef()
{
    return FindOrRegisterParticleSchema(POINT_ACCELERATION, CreatePointDef);
}

void CPoleAcceleration::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    if (!system || !record || system->GetStride() < PARTICLE_STRIDE_VELOCITY)
        return;
    C3DVector a = LoadParamField<C3DVector>(record, pole_acceleration::LOCATION);
    C3DVector b = a + LoadParamField<C3DVector>(record, pole_acceleration::DIRECTION);
    if (GetParticleBool(record, pole_acceleration::RELATIVE_TO_EMITTER))
    {
        const CXForm emitter = system->GetEmitterWorldXForm();
        a = emitter.TransformPoint(a);
        b = emitter.TransformPoint(b);
    }
    // The nearest point of the line is a itself when a and b are less than 0.001 apart.
    AccelerateToward(*system, Member(record, pole_acceleration::TIMING_FUNCTION),
                     GetParticleBool(record, pole_acceleration::FUNCTION_TIMING_TO_LIFE),
                     GetParticleBool(record, pole_acceleration::CALCULATE_AS_FORCE), seconds, a, &b);
}

CParamDef* CPoleAcceleration::GetParamDef()
{
    return FindOrRegisterParticleSchema(POLE_ACCELERATION, CreatePoleDef);
}

// No fallback loop is needed here: BeginRunUpdate refuses only when an argument is null or the
// particles have no velocity, and then there is nothing to slow.
void CParticleLinearDrag::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    ParticleRunState state;
    if (CParticleLinearDrag::BeginRunUpdate(system, record, seconds, state))
        RunOverParticles(*this, *system, record, state);
}

bool CParticleLinearDrag::BeginRunUpdate(CParticleSystemInstance* system, void* record, float seconds,
                                         ParticleRunState& state)
{
    if (!system || !record || system->GetStride() < PARTICLE_STRIDE_VELOCITY)
        return false;
    const float g = seconds * Field(record, particle_drag::DRAG_CONSTANT);
    // Without masses every particle slows by the same factor.
    state.m_mode = system->GetStride() >= PARTICLE_STRIDE_MASS;
    // Slot 0 serves the mode with masses, slot 1 the mode without. With 0.1 seconds and a constant
    // of -2, g is -0.2 and the shared factor 0.8. The lower clamp makes a long tick stop the
    // particle rather than reverse it: 1 second with -2 would otherwise give -1.
    state.m_values[0] = g;
    state.m_values[1] = Clamp01(1.0f + g);
    return true;
}

void CParticleLinearDrag::UpdateRun(CParticleSystemInstance* system, void*, const ParticleRunState& state,
                                    uint8_t* first, int32_t, int32_t count)
{
    const ptrdiff_t stride = system->GetStride();
    const auto drag = [](uint8_t* particle, float factor)
    {
        C3DVector velocity = LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY);
        velocity *= factor;
        StoreParamField<C3DVector>(particle, velocity, PARTICLE_VELOCITY);
    };
    if (!state.m_mode)
    {
        const float factor = state.m_values[1];
        for (int32_t i = 0; i < count; ++i)
            drag(first - i * stride, factor);
        return;
    }
    const float g = state.m_values[0];
    for (int32_t i = 0; i < count; ++i)
    {
        uint8_t* particle = first - i * stride;
        // The inverse mass scales g and not the whole factor, so heavier particles keep more
        // speed: with g = -0.2 and an inverse mass of 0.5 the factor is 0.9 instead of 0.8.
        drag(particle, Clamp01(1.0f + g * LoadParamField<float>(particle, PARTICLE_INVERSE_MASS)));
    }
}

CParamDef* CParticleLinearDrag::GetParamDef()
{
    return FindOrRegisterParticleSchema(LINEAR_DRAG, CreateLinearDragDef);
}

void CParticleWindDrag::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    if (!system || !record || system->GetStride() < PARTICLE_STRIDE_VELOCITY)
        return;
    // Wind is fetched once per tick, before the loop, so all particles of the system are measured
    // against the same speed. Only x and y take part; a particle's z velocity stays as it was.
    const C3DVector wind = GetParticleWind();
    const C3DVector offset = LoadParamField<C3DVector>(record, particle_drag::V_OFFSET);
    const float targetX = wind.x + offset.x;
    const float targetY = wind.y + offset.y;
    const float g = seconds * Field(record, particle_drag::DRAG_CONSTANT);
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t)
                    {
                        const float f = Clamp01(g * InverseMass(*system, particle));
                        C3DVector velocity = LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY);
                        velocity.x += f * (velocity.x - targetX);
                        velocity.y += f * (velocity.y - targetY);
                        StoreParamField<C3DVector>(particle, velocity, PARTICLE_VELOCITY);
                    });
}

CParamDef* CParticleWindDrag::GetParamDef()
{
    return FindOrRegisterParticleSchema(WIND_DRAG, CreateWindDragDef);
}

// Replaces the source for every system at once. Passing null switches the wind off again.
void SetParticleWindSource(ParticleWindSource source)
{
    g_windSource = source;
}

// The source is called only when a world and its weather manager exist, so it can count on a
// weather pointer that is not null. If the world, the manager or the source is absent, the result
// is a default vector.
C3DVector GetParticleWind()
{
    CGameWorld* world = GetGameWorld();
    CWeatherManager* weather = world ? world->GetWeatherManager() : nullptr;
    return weather && g_windSource ? g_windSource(weather) : C3DVector();
}
