/*
 * Turns elapsed time into new particles, placed and sped up at random within two shaped boxes.
 * Update grows a fractional debt of particles and pays it by asking the system instance to emit.
 * InitParticle then adds a start velocity to a particle's record. The settings come from a raw
 * parameter block read by byte offset, so the two schema classes, their defaults and the offset
 * constants in the header must agree. The running state is only the debt and a counter, which Bind
 * resets. The schema must find "Boundary" registered before it can be built.
 */
#include "effects/ParticleGenerator.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/NormalTable.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"
#include "mesh/DebugDraw.h"
#include "params/FunctionCurve.h"
#include "params/ParamManager.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr const char* VOLUME_GENERATOR = "VolumeGenerator";
constexpr const char* SHAPE_HELP = "The type of the envelope shape. Shapes are oriented in the positive Z axis.";
constexpr const char* VARIANCE_HELP = "Additional random displacement in any direction from the envelope shape.";
constexpr uint32_t GIZMO_EMIT_COLOR = 0xFF00FF00u;
constexpr uint32_t GIZMO_VELOCITY_COLOR = 0xFFFFFF00u;
constexpr uint32_t GIZMO_ARROW_COLOR = 0xFFFFFFFFu;

// Reads six consecutive floats, the minimum corner and then the maximum, 24 bytes in all. StoreBox
// writes the same layout, so the two must change together.
CBox LoadBox(const void* block, uint32_t offset)
{
    CBox box;
    box.m_min = {LoadParamField<float>(block, offset), LoadParamField<float>(block, offset + 4),
                 LoadParamField<float>(block, offset + 8)};
    box.m_max = {LoadParamField<float>(block, offset + 12), LoadParamField<float>(block, offset + 16),
                 LoadParamField<float>(block, offset + 20)};
    return box;
}

void StoreBox(void* block, uint32_t offset, const C3DVector& minimum, const C3DVector& maximum)
{
    const float values[6] = {minimum.x, minimum.y, minimum.z, maximum.x, maximum.y, maximum.z};
    for (int i = 0; i < 6; ++i)
        StoreParamField<float>(block, values[i], offset + 4 * uint32_t(i));
}

// Moves all six faces outwards by the amount, or inwards when it is negative. A box from 0 to 1
// grown by 0.1 spans -0.1 to 1.1, so each side gains twice the amount.
CBox Grown(const CBox& box, float amount)
{
    CBox out = box;
    out.m_min -= C3DVector(amount, amount, amount);
    out.m_max += C3DVector(amount, amount, amount);
    return out;
}

// A shape sample mapped into the box, displaced by the variance when it is not 0.
C3DVector SampleEnvelope(const CBox& box, int32_t shape, float variance)
{
    C3DVector p = MapIntoBox(box, SampleBoundaryShape(shape));
    if (variance != 0.0f)
    {
        // The direction is random and the length lies between 0 and the variance, so a point on
        // the edge of the shape can land outside the box.
        const C3DVector n = RandomUnitVector();
        p += n * (ParticleRandomUnit() * variance);
    }
    return p;
}

} // namespace

CInitialVelocityParamDef::CInitialVelocityParamDef() : CMultiParamDef("InitialVelocity")
{
    // Added in the order of the initial_velocity offsets: the box at 0, the variance at 24, the
    // shape at 28. A new or moved member needs those constants changed as well.
    AddParam(FindParamDef("Box"), "BoundaryBox",
             "Bounding box over the envelope shape (A shape that encloses the range of all possible velocities).", 0);
    AddParam(FindParamDef("Number"), "BoundaryVariance", VARIANCE_HELP, 0);
    AddParam(FindParamDef("Boundary"), "GeometryType", SHAPE_HELP, 0);
}

void CInitialVelocityParamDef::InitInstance(void* data) const
{
    if (!data)
        return;
    // The base goes first so that the values stored below are the ones that remain.
    CMultiParamDef::InitInstance(data);
    // The centre of this box is (0, 0, 1), so by default particles leave along the emitter's
    // positive Z at about one unit per second, spread by half a unit on each axis.
    StoreBox(data, initial_velocity::BOUNDARY_BOX, {-0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 1.5f});
    StoreParamField<float>(data, 0.0f, initial_velocity::BOUNDARY_VARIANCE);
    StoreParamField<int32_t>(data, BOUNDARY_BOX, initial_velocity::GEOMETRY_TYPE);
}

CGeneratorParamDef::CGeneratorParamDef()
    : CMultiParamDef(VOLUME_GENERATOR), m_velocity(std::make_unique<CInitialVelocityParamDef>())
{
    AddParam(FindParamDef("Box"), "EmitBox",
             "Bounding box over the envelope shape (A shape that encloses the range of all possible starting "
             "positions).",
             0);
    AddParam(FindParamDef("Number"), "BoundaryVariance", VARIANCE_HELP, 0);
    AddParam(FindParamDef("Boundary"), "GeometryType", SHAPE_HELP, 0);
    // This definition is owned here instead of being looked up by name. AddParam gets a plain
    // pointer to it, which is good only as long as this object lives.
    AddParam(m_velocity.get(), "VelocityEnvelope", "Range of possible initial velocities.", 0);
    AddParam(FindParamDef("Integer"), "EmitCount",
             "Number of particles to emit at once. The emit rate will be adjusted to match the number emitted along "
             "with the average lifespan and maximum particle count.",
             0);
    AddParam(FindParamDef("Function"), "Timing",
             "Arbitrary function to control the emit rate (possibly add pulses, or die off after some time).", 0);
}

// Stores only the generator's own plain members. The velocity envelope and the Timing function are
// left as the base call sets them up.
void CGeneratorParamDef::InitInstance(void* data) const
{
    if (!data)
        return;
    CMultiParamDef::InitInstance(data);
    StoreBox(data, volume_generator::EMIT_BOX, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    StoreParamField<float>(data, 0.0f, volume_generator::BOUNDARY_VARIANCE);
    StoreParamField<int32_t>(data, BOUNDARY_BOX, volume_generator::GEOMETRY_TYPE);
    // One is the smallest useful batch, since Update emits nothing for a count below 1.
    StoreParamField<int32_t>(data, 1, volume_generator::EMIT_COUNT);
}

const char* CGeneratorParamDef::GetDescription() const
{
    return "Generates particles randomly with a bounding envelope shape. ";
}

void CGeneratorParamDef::DrawGizmos(CSceneDrawContext* context, void* data)
{
    if (!context || !data)
        return;
    // The envelopes are the edited object's own: drawn where it stands.
    const CXForm& frame = context->GetWorldTransform();
    const CBox emit = LoadBox(data, volume_generator::EMIT_BOX);
    const float emitVariance = LoadParamField<float>(data, volume_generator::BOUNDARY_VARIANCE);
    const int32_t emitShape = LoadParamField<int32_t>(data, volume_generator::GEOMETRY_TYPE);
    const uint8_t* envelope = static_cast<const uint8_t*>(data) + volume_generator::VELOCITY_ENVELOPE;
    const CBox velocity = LoadBox(envelope, initial_velocity::BOUNDARY_BOX);
    const float velocityVariance = LoadParamField<float>(envelope, initial_velocity::BOUNDARY_VARIANCE);
    const int32_t velocityShape = LoadParamField<int32_t>(envelope, initial_velocity::GEOMETRY_TYPE);

    // Two outlines show the variance as a band around the shape: with a variance of 0.2 the faces
    // lie 0.1 inside and 0.1 outside the emit box.
    DrawBoundaryShape(context, frame, Grown(emit, -0.5f * emitVariance), emitShape, GIZMO_EMIT_COLOR);
    DrawBoundaryShape(context, frame, Grown(emit, 0.5f * emitVariance), emitShape, GIZMO_EMIT_COLOR);
    // Where the particles are one second later: the emit box swept by the velocity box.
    CBox later;
    // Adding the corners gives the full range of position plus velocity. With the defaults, Z runs
    // from -0.5 + 0.5 = 0 to 0.5 + 1.5 = 2.
    later.m_min = emit.m_min + velocity.m_min;
    later.m_max = emit.m_max + velocity.m_max;
    DrawBoundaryShape(context, frame, Grown(later, -0.5f * velocityVariance), velocityShape, GIZMO_VELOCITY_COLOR);
    DrawBoundaryShape(context, frame, Grown(later, 0.5f * velocityVariance), velocityShape, GIZMO_VELOCITY_COLOR);
    const C3DVector from = frame.TransformPoint(emit.GetCenter());
    // Subtracting two transformed points cancels the frame's translation and leaves the mean
    // travel of one second in world space.
    const C3DVector along = frame.TransformPoint(later.GetCenter()) - from;
    const float length = along.Length();
    // The direction is divided by the length, so a zero mean velocity draws no arrow.
    if (length > 0.0f)
        DebugDrawArrow(*context, from, along * (1.0f / length), length, GIZMO_ARROW_COLOR);
}

void CParticleGenerator::Bind(void*, CParticleSystemInstance*)
{
    m_emittedCount = 0;
    m_accumulator = 0.0f;
}

void CParticleGenerator::InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t,
                                      const CXForm& emitter, const C3DVector&, ParticleTagLink*)
{
    // A system whose particle stride is too short to hold a velocity is left alone, as the write
    // below would run past the record.
    if (!system || !record || !particle || system->GetStride() < PARTICLE_STRIDE_VELOCITY)
        return;
    const uint8_t* envelope = static_cast<const uint8_t*>(record) + volume_generator::VELOCITY_ENVELOPE;
    C3DVector v = SampleEnvelope(LoadBox(envelope, initial_velocity::BOUNDARY_BOX),
                                 LoadParamField<int32_t>(envelope, initial_velocity::GEOMETRY_TYPE),
                                 LoadParamField<float>(envelope, initial_velocity::BOUNDARY_VARIANCE));
    // Only the orientation applies, because a velocity must not pick up the emitter's position.
    v = emitter.m_orientation.RotateVector(v);
    C3DVector velocity = LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY);
    // Adds to the velocity already in the record, so that field must hold a valid value before
    // this runs. The emit scalar scales only the envelope's share.
    velocity += v * system->GetEmitScalar();
    StoreParamField<C3DVector>(particle, velocity, PARTICLE_VELOCITY);
}

void CParticleGenerator::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    if (!system || !record || !system->GetDefinition())
        return;
    const int32_t emitCount = LoadParamField<int32_t>(record, volume_generator::EMIT_COUNT);
    // A batch below one particle would never pay the accumulator down.
    if (system->GetActiveCount() == system->GetMaxCount() || emitCount < 1)
        return;
    const void* definition = system->GetDefinition();
    const uint8_t* spawn = static_cast<const uint8_t*>(definition) + particle_system::SPAWN;

    float rate = EvaluateFunctionNode(static_cast<const uint8_t*>(record) + volume_generator::TIMING,
                                      system->GetAge()) *
                 system->GetEmissionMultiplier();
    const float fullSize = LoadParamField<float>(spawn, particle_spawn::FULL_RATE_PIXEL_SIZE);
    CGameWorld* world = GetGameWorld();
    const auto scaleForDistance = GetWorldSeams().level.ScaleForDistance;
    // Thinning is skipped, leaving the full rate, when the full-rate size is not positive or when
    // there is no world, level or projection function.
    if (fullSize > 0.0f && world && world->GetLevel() && scaleForDistance)
    {
        // The level's projection of its last frame: before its first frame the factor is 0, so
        // particles that must be seen to be worth emitting wait for it.
        const float px = scaleForDistance(world->GetLevel(), system->GetEmitterPosition(),
                                          LoadParamField<float>(spawn, particle_spawn::PARTICLE_SIZE));
        // A linear ramp over the projected size in pixels. With a zero-rate size of 2 and a factor
        // of 0.5, 3 pixels give half the rate, 4 or more the full rate and 2 or less none.
        const float t = (px - LoadParamField<float>(spawn, particle_spawn::ZERO_RATE_PIXEL_SIZE)) *
                        LoadParamField<float>(spawn, particle_spawn::ONE_OVER_DELTA_PIXELS);
        rate *= std::clamp(t, 0.0f, 1.0f);
    }
    m_accumulator += rate * system->GetEmissionRate() * seconds;
    // The comparison is strict, so a debt equal to one batch waits. With batches of 1 and a debt
    // of 3, two particles go out and 1 stays owed.
    if (!(m_accumulator > float(emitCount)))
        return;

    CXForm transform = system->GetEmitterWorldXForm();
    const C3DVector savedPosition = transform.m_position;
    const CBox emitBox = LoadBox(record, volume_generator::EMIT_BOX);
    const int32_t shape = LoadParamField<int32_t>(record, volume_generator::GEOMETRY_TYPE);
    const float variance = LoadParamField<float>(record, volume_generator::BOUNDARY_VARIANCE);
    // Refused particles still pay the accumulator; a huge one loses no units in float arithmetic,
    // so the attempts of one update are bounded by what the store could ever hold.
    int64_t attemptsLeft = std::max<int64_t>(system->GetMaxCount(), emitCount);
    while (float(emitCount) < m_accumulator && attemptsLeft > 0)
    {
        // Batches are never split.
        if (system->GetMaxCount() - system->GetActiveCount() < emitCount)
            break;
        attemptsLeft -= emitCount;
        for (int32_t i = 0; i < emitCount; ++i)
        {
            const C3DVector p = SampleEnvelope(emitBox, shape, variance);
            transform.m_position = transform.TransformPoint(p);
            system->EmitParticle(transform, C3DVector(), system->GetEmitScalar(), system->GetTagList(),
                                 system->GetEmitterColor());
            // TransformPoint uses the position held in the transform, so the emitter's own must be
            // put back before the next sample. Otherwise the offsets would add up from particle to
            // particle.
            transform.m_position = savedPosition;
            m_accumulator -= 1.0f;
            // Counts attempts, since the result of EmitParticle is not looked at.
            ++m_emittedCount;
        }
    }
}

CParamDef* CParticleGenerator::GetParamDef()
{
    CParamDef* found = FindParamDef(VOLUME_GENERATOR);
    if (!found)
    {
        CParamManager* manager = GetParamManager();
        // The constructor looks up "Boundary" by name, so nothing is built until that type exists,
        // and a later call can try again.
        if (!manager || !manager->FindParamDef("Boundary"))
            return nullptr;
        auto* definition = new CGeneratorParamDef();
        if (!manager->RegisterParamDef(definition))
            delete definition;
        // Looked up again so that the caller gets the registered definition, or null when
        // registration was refused and the new one deleted.
        found = FindParamDef(VOLUME_GENERATOR);
    }
    return found;
}
