/*
 * Turns a particle system's records into draw calls as camera sprites, quads in a fixed frame,
 * quads laid along the velocity, or motion trails. Each Render gathers the per-frame facts once in
 * a CParticleDrawSetup, then walks the particles, skips those the tag test hides, picks a texture
 * frame and submits the shape. The record's stride decides which optional fields are read. Motion
 * blur also keeps state between calls: Bind sizes the position rings, InitParticle fills a
 * particle's ring, Update writes one slot per tick, and Render reads them back, so Bind has to
 * come first.
 */
#include "effects/ParticleRenderers.h"

#include "app/GameWorld.h"
#include "core/Camera.h"
#include "core/Log.h"
#include "core/Orientation.h"
#include "effects/ParticleAppearance.h"
#include "params/EnumParamDef.h"
#include "params/ParamManager.h"
#include "render/SceneDrawContext.h"

#include <bit>
#include <cmath>

namespace
{

// Each name is both the record's own name and the key its GetParamDef looks up, so the two uses
// must stay the same string.
constexpr const char* FIXED_DIRECTION = "FixedDirectionRenderer";
constexpr const char* DIRECTED = "DirectedRenderer";
constexpr const char* MOTION_BLUR = "MotionBlurRenderer";
constexpr const char* ORIENT_TYPE_HELP = "Coordinate system to use for the left and up vectors. ";
// Below this an approximate length counts as 1, so a zero vector stays zero instead of dividing by 0.
constexpr float SMALL_LENGTH = 0.000001f;
// The tick a system bound without a world is assumed to run at: the frame stepper's shortest step.
constexpr float DEFAULT_TICK_LENGTH = 0.032f;
// View space looks along x, so the left vector that faces the camera is built across this axis.
const C3DVector VIEW_AXIS(1.0f, 0.0f, 0.0f);

using particle_records::Bits;
using particle_records::Basic;
using particle_records::AddVectorDefault;

// The enumeration both vector renderers choose their frame with; each record owns its copy.
CEnumParamDef* CreateOrientTypeEnum()
{
    auto* type = new CEnumParamDef("OrientType");
    // The renderers switch on the stored number against the PARTICLE_ORIENT_ constants, so the
    // number each name receives here has to agree with them.
    for (const char* name : {"World", "Camera", "Object"})
        type->AddValue(name);
    return type;
}

CParamDef* CreateFixedDirectionDef()
{
    // The record is returned as a raw pointer to whoever asked for the schema; nothing here
    // deletes it.
    auto* record = new CParticleRecordDef(FIXED_DIRECTION, "class CFixedDirectedRendererParamDef");
    record->SetDescription("Specify and orientation and direction to render the particles with.");
    CParamDef* orient = record->Own(CreateOrientTypeEnum());
    CParamDef* vector = Basic("3DVector");
    const ParticleRecordRow rows[] = {
        {orient, "OrientType", ORIENT_TYPE_HELP, 0, true, uint32_t(PARTICLE_ORIENT_WORLD)},
        {Basic("Boolean"), "LeftVectorFacingCamera",
         "True to set the left vector to face the camera. (i.e. if the up vector is the World Up, then we "
         "can do "
         "grass-like effects if the left vector is facing the camera. ",
         0, true, 0},
        {vector, "UpVector", "Direction from down to up of the sprite. ", 0, false, 0},
        {vector, "LeftVector", "Direction from right to left of the sprite. ", 0, false, 0},
    };
    for (const ParticleRecordRow& row : rows)
        record->AddRow(row);
    // A row carries one 32-bit default word, too little for a vector, so the vector rows are
    // marked as having none and their defaults are added here by member offset.
    AddVectorDefault(*record, fixed_direction::UP_VECTOR, C3DVector(0.0f, 1.0f, 0.0f));
    AddVectorDefault(*record, fixed_direction::LEFT_VECTOR, C3DVector(1.0f, 0.0f, 0.0f));
    return record;
}

CParamDef* CreateDirectedDef()
{
    auto* record = new CParticleRecordDef(DIRECTED, "class CDirectedRendererParamDef");
    record->SetDescription("Particles render in the direction of their world velocity");
    CParamDef* orient = record->Own(CreateOrientTypeEnum());
    // The defaults, camera frame with a normal of +x, put the normal along the view axis, so an
    // untouched record gives quads that face the viewer while they follow the velocity.
    record->AddRow({orient, "OrientType", ORIENT_TYPE_HELP, 0, true, uint32_t(PARTICLE_ORIENT_CAMERA)});
    record->AddRow({Basic("3DVector"), "PlaneDirection",
                    "Perpendicular direction to the render plane (relative to the orient coordinate system).",
                    0, false, 0});
    AddVectorDefault(*record, directed_renderer::PLANE_DIRECTION, C3DVector(1.0f, 0.0f, 0.0f));
    return record;
}

CParamDef* CreateMotionBlurDef()
{
    auto* record = new CParticleRecordDef(MOTION_BLUR, "class CMotionBlurRendererParamDef");
    record->SetDescription("Enable different types of motion blur effects.");
    CParamDef* boolean = Basic("Boolean");
    CParamDef* number = Basic("Number");
    CParamDef* color = Basic("Color");
    // Float defaults pass through Bits because a row stores its default as a raw 32-bit word. The
    // rows follow the record's layout, which the render code reads through the motion_blur
    // offsets, so a row that is moved or inserted here needs those offsets changed with it.
    const ParticleRecordRow rows[] = {
        {boolean, "RenderAsStreak",
         "True to render as a single stretched particle, false to render multiple segments. ", 0, true, 1},
        {boolean, "CameraBlur", "Blur the motion relative to camera movement. ", 0, true, 0},
        {boolean, "LockTailPos", "Lock the tail position to the particles initial position. ", 0, true, 0},
        {number, "StreakDelay", "Time between the beginning and end of the streak. ", 0, true, Bits(0.5f)},
        {number, "SegmentSpacing", "Spacing between segments if we are using segment render. ", 0, true,
         Bits(0.5f)},
        {Basic("Integer"), "MaxSegments", "Max segments to use per sprite. ", 0, true, 3},
        {color, "TailColor", "Optional color of the tail of the sprite.", 0, true, 0xFFFFFFFFu},
        {boolean, "UseTailColor", "True to change the tail color. ", 0, true, 0},
        {color, "HeadColor", "Optional color of the head of the sprite.", 0, true, 0xFFFFFFFFu},
        {boolean, "UseHeadColor", "True to change the head color. ", 0, true, 0},
        {boolean, "UniformFade", "True to uniformly fade segments between the head and the tail color. ", 0,
         true, 0},
    };
    for (const ParticleRecordRow& row : rows)
        record->AddRow(row);
    return record;
}

// Length for dividing by: the approximate length, 1 when it is too small to divide by.
float DivisorLength(const C3DVector& v)
{
    const float length = v.ApproxLength();
    return length < SMALL_LENGTH ? 1.0f : length;
}

// What every renderer reads once per Render: the frame list and the tag test.
class CParticleDrawSetup
{
public:
    // The definition is read without a null test, so every Render returns early when there is
    // none. The frame and link lists are held by reference, so the setup must not outlive the
    // system and is meant for a single Render call.
    CParticleDrawSetup(CParticleSystemInstance& system, const CSceneDrawContext& context)
        : m_frames(system.GetTextureFrames()), m_links(system.GetTagLinks()),
          m_frameNumber(int32_t(context.GetFrameNumber())), m_stride(system.GetStride())
    {
        const auto* definition = static_cast<const uint8_t*>(system.GetDefinition());
        m_tagged = GetParticleBool(definition + particle_system::EMITTER, particle_emitter::TAG_RENDER);
        m_animate =
            GetParticleBool(definition + particle_system::MATERIAL, particle_material::ANIMATE_TEXTURES);
        m_frameCount = int32_t(m_frames.size());
    }

    // With tag links only particles stamped in this frame are drawn.
    bool IsVisible(int32_t index) const
    {
        if (!m_tagged)
            return true;
        // The link list may be shorter than the index asks for; such a particle has no stamp and
        // stays hidden.
        return size_t(index) < m_links.size() && m_links[size_t(index)].m_frame == m_frameNumber;
    }
    CMaterial* GetFrame(const uint8_t* particle, int32_t index) const
    {
        // ChooseParticleFrame answers 0 for an empty list, which would index past its end, so that
        // case leaves first. The particle is still submitted, with a null material.
        if (m_frameCount == 0)
            return nullptr;
        const float life = LoadParamField<float>(particle, PARTICLE_LIFE);
        return m_frames[size_t(ChooseParticleFrame(m_frameCount, m_animate, life, index))];
    }
    int32_t GetStride() const { return m_stride; }

private:
    const std::vector<CMaterial*>& m_frames;
    const std::vector<ParticleTagLink>& m_links;
    int32_t m_frameNumber;
    int32_t m_stride;
    int32_t m_frameCount = 0;
    bool m_tagged = false;
    bool m_animate = false;
};

// ReadLook fills this by position in the initialiser list, so the members must keep this order.
struct ParticleLook
{
    C3DVector m_position;
    float m_size;
    uint32_t m_color;
    float m_stretch; // 1 below the stretch stride
};

ParticleLook ReadLook(const uint8_t* particle, int32_t stride)
{
    // The stretch exists only from its own stride upward. In a shorter record that offset would
    // fall into the next particle or past the buffer, so a neutral 1 is used instead.
    return {LoadParamField<C3DVector>(particle, PARTICLE_POSITION),
            LoadParamField<float>(particle, PARTICLE_SIZE),
            LoadParamField<uint32_t>(particle, PARTICLE_COLOR),
            stride >= PARTICLE_STRIDE_STRETCH ? LoadParamField<float>(particle, PARTICLE_STRETCH) : 1.0f};
}

C3DVector Column(const COrientation& orientation, int column)
{
    // The orientation is stored by rows, so an axis is gathered by taking one component from each
    // row.
    return {orientation.m_rows[0][column], orientation.m_rows[1][column], orientation.m_rows[2][column]};
}

} // namespace

// Life runs down from 1 to 0, so an animated particle plays the frames once over its life: with 4
// frames, life 0.6 gives 0.4 x 4 = 1.6 and frame 1. Without animation the particle's index picks a
// frame it keeps, for example index 6 of 4 frames gives frame 2. The result is a valid index
// whenever frameCount is at least 1.
int32_t ChooseParticleFrame(int32_t frameCount, bool bAnimate, float life, int32_t index)
{
    if (frameCount <= 1)
        return 0;
    if (bAnimate)
    {
        const float frame = (1.0f - life) * float(frameCount);
        // A life a hair above 0 rounds (1 - life) to 1, and a hostile one may be anything.
        if (!(frame >= 0.0f))
            return 0;
        // Tested as a float before the cast, because converting a float that does not fit an int
        // is undefined. Life 0 gives exactly frameCount, one past the end, and is held at the last
        // frame here.
        if (frame >= float(frameCount - 1))
            return frameCount - 1;
        return int32_t(frame);
    }
    // The remainder of a negative index would be negative in C++, hence the fallback to frame 0.
    return index >= 0 ? index % frameCount : 0;
}

// ---------------------------------------------------------------------------------------------

void CStandardSpriteRenderer::Render(CParticleSystemInstance* system, void*, CSceneDrawContext* context)
{
    // Our rasterizer keeps no pending draw list, so there is never a reason to hold back outside a scene.
    if (!system || !context || !system->GetDefinition())
        return;
    const CParticleDrawSetup setup(*system, *context);
    const int32_t stride = setup.GetStride();
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t index)
                    {
                        if (!setup.IsVisible(index))
                            return;
                        CMaterial* frame = setup.GetFrame(particle, index);
                        const ParticleLook look = ReadLook(particle, stride);
                        const float s = look.m_size;
                        // The stretch widens the left axis alone; the up axis keeps the plain
                        // size.
                        const float ks = look.m_stretch * s;
                        // Strides are tested from the smallest up, because a longer record adds
                        // fields behind the shorter one's. Each branch may read only what its
                        // stride holds.
                        if (stride < PARTICLE_STRIDE_STRETCH)
                        {
                            context->DrawSprite(look.m_position, s, frame, look.m_color);
                        }
                        else if (stride < PARTICLE_STRIDE_ROTATION)
                        {
                            // These are the axes of the rotated case below at angle 0, where the
                            // cosine is 1 and the sine 0.
                            context->DrawRotatedSprite(look.m_position, C2DVector(-ks, 0.0f),
                                                       C2DVector(0.0f, -s), frame, look.m_color);
                        }
                        else if (stride < PARTICLE_STRIDE_3D)
                        {
                            const float angle = LoadParamField<float>(particle, PARTICLE_ANGLE);
                            const float c = std::cos(angle);
                            const float n = std::sin(angle);
                            // Both half axes turn by the same angle and stay perpendicular. At a
                            // quarter turn they become (0, -ks) and (s, 0).
                            context->DrawRotatedSprite(look.m_position, C2DVector(-c * ks, -n * ks),
                                                       C2DVector(n * s, -c * s), frame, look.m_color);
                        }
                        else
                        {
                            // The orientation's left and up columns are taken as view-space axes.
                            const COrientation r =
                                LoadParamField<COrientation>(particle, PARTICLE_ORIENTATION);
                            context->DrawScreenAlignedQuad(look.m_position, Column(r, 1) * ks,
                                                           Column(r, 2) * s, frame, look.m_color);
                        }
                    });
}

// ---------------------------------------------------------------------------------------------

void CFixedDirectionRenderer::ComputeViewVectors(const void* record, const COrientation& camera,
                                                 const COrientation& emitter, C3DVector& up, C3DVector& left)
{
    // Both vectors leave this function in view space, which is what DrawScreenAlignedQuad is
    // given. Their lengths are kept and scale the quad together with the particle size.
    up = LoadParamField<C3DVector>(record, fixed_direction::UP_VECTOR);
    left = LoadParamField<C3DVector>(record, fixed_direction::LEFT_VECTOR);
    switch (LoadParamField<int32_t>(record, fixed_direction::ORIENT_TYPE))
    {
    case PARTICLE_ORIENT_WORLD:
        up = camera.InverseRotateVector(up);
        left = camera.InverseRotateVector(left);
        break;
    case PARTICLE_ORIENT_OBJECT:
        // The emitter's rotation takes the vector from object to world space and the camera's
        // inverse takes it on to view space; rotations do not commute, so the order matters.
        up = camera.InverseRotateVector(emitter.RotateVector(up));
        left = camera.InverseRotateVector(emitter.RotateVector(left));
        break;
    default: // camera: already in view space
        break;
    }
    if (GetParticleBool(record, fixed_direction::LEFT_VECTOR_FACING_CAMERA))
    {
        // Across the view axis, at the length the left vector had.
        const float length = left.ApproxLength();
        // An up vector of (0, 0, 1) gives (0, 1, 0), which lies in the screen plane at right
        // angles to up. An up vector along the view axis gives a zero product; DivisorLength then
        // divides by 1, left becomes zero and the quad has no width.
        const C3DVector facing = up.Cross(VIEW_AXIS);
        left = facing * (length / DivisorLength(facing));
    }
}

void CFixedDirectionRenderer::Render(CParticleSystemInstance* system, void* record,
                                     CSceneDrawContext* context)
{
    if (!system || !record || !context || !system->GetDefinition())
        return;
    const CParticleDrawSetup setup(*system, *context);
    const int32_t stride = setup.GetStride();
    C3DVector up, left;
    // The axes depend on the record, the camera and the emitter but on no particle, so they are
    // computed once before the loop.
    ComputeViewVectors(record, context->GetCamera().GetXForm().m_orientation,
                       system->GetEmitterWorldXForm().m_orientation, up, left);
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t index)
                    {
                        if (!setup.IsVisible(index))
                            return;
                        CMaterial* frame = setup.GetFrame(particle, index);
                        const ParticleLook look = ReadLook(particle, stride);
                        const float s = look.m_size;
                        C3DVector a = left * s;
                        // The stretch lengthens the up axis here, whereas the standard sprite
                        // stretches its left axis.
                        C3DVector b = up * (s * look.m_stretch);
                        if (stride >= PARTICLE_STRIDE_ROTATION)
                        {
                            // The angle mixes left and up with each other, so a sprite spins
                            // within the plane those two span and never tilts out of it.
                            const float angle = LoadParamField<float>(particle, PARTICLE_ANGLE);
                            const float c = std::cos(angle);
                            const float n = std::sin(angle);
                            a = (left * c + up * n) * -s;
                            b = (up * c - left * n) * (s * look.m_stretch);
                        }
                        context->DrawScreenAlignedQuad(look.m_position, a, b, frame, look.m_color);
                    });
}

CParamDef* CFixedDirectionRenderer::GetParamDef()
{
    // The builder is handed over as a function instead of being called here, so asking for the
    // schema does not in itself create another record.
    return FindOrRegisterParticleSchema(FIXED_DIRECTION, CreateFixedDirectionDef);
}

// ---------------------------------------------------------------------------------------------

C3DVector CDirectedSpriteRenderer::ComputePlaneNormal(const void* record, const COrientation& camera,
                                                      const COrientation& emitter)
{
    // The result is in world space, unlike the view-space vectors of the fixed direction renderer,
    // because Render crosses it with the particle's world velocity.
    const C3DVector normal = LoadParamField<C3DVector>(record, directed_renderer::PLANE_DIRECTION);
    switch (LoadParamField<int32_t>(record, directed_renderer::ORIENT_TYPE))
    {
    case PARTICLE_ORIENT_CAMERA:
        return camera.RotateVector(normal);
    case PARTICLE_ORIENT_OBJECT:
        return emitter.RotateVector(normal);
    // A stored value outside the enumeration also counts as world here, while ComputeViewVectors
    // treats it as camera.
    default: // world
        return normal;
    }
}

void CDirectedSpriteRenderer::Render(CParticleSystemInstance* system, void* record,
                                     CSceneDrawContext* context)
{
    if (!system || !record || !context || !system->GetDefinition())
        return;
    const CParticleDrawSetup setup(*system, *context);
    const int32_t stride = setup.GetStride();
    // The velocity is read from the record: a stride without it has nothing to follow.
    if (stride < PARTICLE_STRIDE_VELOCITY)
        return;
    const C3DVector normal = ComputePlaneNormal(record, context->GetCamera().GetXForm().m_orientation,
                                                system->GetEmitterWorldXForm().m_orientation);
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t index)
                    {
                        if (!setup.IsVisible(index))
                            return;
                        CMaterial* frame = setup.GetFrame(particle, index);
                        const ParticleLook look = ReadLook(particle, stride);
                        const float s = look.m_size;
                        const C3DVector velocity = LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY);
                        // Direction comes from the velocity and length from size and stretch, so
                        // speed does not change the quad. With velocity (0, 0, 4), size 2, stretch
                        // 1.5 and a measured length of 4, the factor is 3 / 4 and the result (0,
                        // 0, 3). A particle at rest gets a zero vector and a quad without extent.
                        const C3DVector along = velocity * (s * look.m_stretch / DivisorLength(velocity));
                        // Perpendicular to both the normal and the motion, then rescaled to the
                        // particle size. Normal (1, 0, 0) with along (0, 0, 3) gives (0, -3, 0),
                        // drawn as (0, -2, 0) at size 2. Motion straight along the normal leaves
                        // no side and so no width.
                        const C3DVector side = normal.Cross(along);
                        context->DrawOrientedQuad(look.m_position, side * (s / DivisorLength(side)), along,
                                                  frame, look.m_color, 0.0f, 0.0f, 1.0f, 1.0f);
                    });
}

CParamDef* CDirectedSpriteRenderer::GetParamDef()
{
    return FindOrRegisterParticleSchema(DIRECTED, CreateDirectedDef);
}

// ---------------------------------------------------------------------------------------------

int32_t CMotionBlurRenderer::ComputeHistoryLength(float delay, float tickLength)
{
    // Update stores one position per call, so the delay in seconds becomes a number of ticks,
    // rounded up: 0.5 s at 0.032 s per tick is 15.625 and keeps 16 positions.
    const float ticks = delay / tickLength;
    // Both cases must leave before the integer cast. A zero tick gives infinity for a positive
    // delay, which takes the maximum, and NaN for a zero delay, which fails to equal itself and
    // takes 1.
    if (!(ticks == ticks) || ticks > float(MAX_MOTION_BLUR_HISTORY))
    {
        const int32_t clamped = ticks > float(MAX_MOTION_BLUR_HISTORY) ? MAX_MOTION_BLUR_HISTORY : 1;
        DebugPrintf("CMotionBlurRenderer: streak delay %g at tick %g keeps %d positions\n", double(delay),
                    double(tickLength), int(clamped));
        return clamped;
    }
    const float whole = std::ceil(ticks);
    // Zero and negative delays also end at 1. The length must never be 0, since Update and
    // RenderStreaks take a remainder by it.
    return whole < 1.0f ? 1 : int32_t(whole);
}

int32_t CMotionBlurRenderer::ComputeSegmentCount(int32_t wanted)
{
    // A count of 0 is accepted and makes RenderSegments draw nothing. A negative one has to be
    // caught, because Bind converts the result to size_t, where it would become enormous.
    if (wanted >= 0 && wanted <= MAX_MOTION_BLUR_SEGMENTS)
        return wanted;
    const int32_t clamped = wanted < 0 ? 0 : MAX_MOTION_BLUR_SEGMENTS;
    DebugPrintf("CMotionBlurRenderer: %d segments clamped to %d\n", int(wanted), int(clamped));
    return clamped;
}

void CMotionBlurRenderer::Bind(void* record, CParticleSystemInstance*)
{
    // Everything from an earlier binding is dropped, so particles have no trail until InitParticle
    // runs for them. A null record still leaves a usable length of 1.
    m_writeIndex = 0;
    m_histories.clear();
    m_scratch.clear();
    m_historyLength = 1;
    if (!record)
        return;
    // A locked tail needs just the birth position, so its ring keeps the length 1 set above and
    // Update never writes to it.
    if (!GetParticleBool(record, motion_blur::LOCK_TAIL_POS))
    {
        CGameWorld* world = GetGameWorld();
        m_historyLength = ComputeHistoryLength(LoadParamField<float>(record, motion_blur::STREAK_DELAY),
                                               world ? world->GetTickLength() : DEFAULT_TICK_LENGTH);
    }
    // The buffer's size doubles as the segment limit. It is allocated here once and reused for
    // each particle, which spares RenderSegments an allocation per frame; in streak mode it stays
    // empty.
    if (!GetParticleBool(record, motion_blur::RENDER_AS_STREAK))
        m_scratch.assign(
            size_t(ComputeSegmentCount(LoadParamField<int32_t>(record, motion_blur::MAX_SEGMENTS))),
            C3DVector());
}

void CMotionBlurRenderer::InitParticle(CParticleSystemInstance*, void* record, uint8_t* particle,
                                       int32_t index, const CXForm&, const C3DVector&, ParticleTagLink*)
{
    if (!record || !particle || index < 0)
        return;
    // Rings are created on demand, because the number of particles is not known in Bind.
    if (size_t(index) >= m_histories.size())
        m_histories.resize(size_t(index) + 1);
    C3DVector position = LoadParamField<C3DVector>(particle, PARTICLE_POSITION);
    // With camera blur the ring holds camera-space points, which the render functions turn back
    // into world space with the drawing camera. A particle that moves along with the camera
    // therefore leaves no trail.
    if (GetParticleBool(record, motion_blur::CAMERA_BLUR))
        if (const CCamera* camera = GetParticleSpinCamera())
            position = camera->GetXForm().InverseTransformPoint(position);
    // The whole ring starts at the birth position, so a young particle's trail grows from there
    // and a particle that takes over an index does not inherit the old path. It also makes the
    // shared write index valid for a particle born at any moment.
    m_histories[size_t(index)].assign(size_t(m_historyLength), position);
}

void CMotionBlurRenderer::Update(CParticleSystemInstance* system, void* record, float)
{
    if (!system || !record || GetParticleBool(record, motion_blur::LOCK_TAIL_POS))
        return;
    // One index serves every ring, so it advances once per tick, before the loop. With 4 slots it
    // goes from 3 back to 0.
    m_writeIndex = (m_writeIndex + 1) % m_historyLength;
    const CCamera* camera =
        GetParticleBool(record, motion_blur::CAMERA_BLUR) ? GetParticleSpinCamera() : nullptr;
    const size_t slot = size_t(m_writeIndex);
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t index)
                    {
                        // A particle without a ring, or with one too short for this slot, is
                        // passed over instead of being given one here.
                        if (size_t(index) >= m_histories.size() || m_histories[size_t(index)].size() <= slot)
                            return;
                        const C3DVector position = LoadParamField<C3DVector>(particle, PARTICLE_POSITION);
                        m_histories[size_t(index)][slot] =
                            camera ? camera->GetXForm().InverseTransformPoint(position) : position;
                    });
}

void CMotionBlurRenderer::Render(CParticleSystemInstance* system, void* record, CSceneDrawContext* context)
{
    if (!system || !record || !context || !system->GetDefinition())
        return;
    if (GetParticleBool(record, motion_blur::RENDER_AS_STREAK))
        RenderStreaks(system, record, context);
    else
        RenderSegments(system, record, context);
}

namespace
{

// The head and tail colours of a particle: the record's where it asks for them, else the particle's.
struct BlurColors
{
    bool m_useHead;
    bool m_useTail;
    CColor m_head;
    CColor m_tail;

    // The record is decoded once per Render call; the particle's own colour is passed in later,
    // because it differs from one particle to the next.
    explicit BlurColors(const void* record)
        : m_useHead(GetParticleBool(record, motion_blur::USE_HEAD_COLOR)),
          m_useTail(GetParticleBool(record, motion_blur::USE_TAIL_COLOR)),
          m_head(LoadParamField<uint32_t>(record, motion_blur::HEAD_COLOR)),
          m_tail(LoadParamField<uint32_t>(record, motion_blur::TAIL_COLOR))
    {
    }
    CColor Head(uint32_t particle) const { return m_useHead ? m_head : CColor(particle); }
    CColor Tail(uint32_t particle) const { return m_useTail ? m_tail : CColor(particle); }
};

} // namespace

void CMotionBlurRenderer::RenderStreaks(CParticleSystemInstance* system, const void* record,
                                        CSceneDrawContext* context)
{
    const CParticleDrawSetup setup(*system, *context);
    const int32_t stride = setup.GetStride();
    const BlurColors colors(record);
    const bool bCamera = GetParticleBool(record, motion_blur::CAMERA_BLUR);
    const CXForm& eye = context->GetCamera().GetXForm();
    // The oldest position kept.
    const size_t tailSlot = size_t((m_writeIndex + 1) % m_historyLength);
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t index)
                    {
                        if (!setup.IsVisible(index) || size_t(index) >= m_histories.size() ||
                            m_histories[size_t(index)].size() <= tailSlot)
                            return;
                        CMaterial* frame = setup.GetFrame(particle, index);
                        const ParticleLook look = ReadLook(particle, stride);
                        // The slot after the newest is the next to be overwritten and thus the
                        // oldest: with 4 slots and the newest in 1, it is slot 2. A ring of one
                        // slot wraps to itself, which for a locked tail is the birth position.
                        C3DVector tail = m_histories[size_t(index)][tailSlot];
                        if (bCamera)
                            tail = eye.TransformPoint(tail);
                        // The beam's start takes its last colour: the tail there, the head at the particle.
                        context->DrawBeam(tail, look.m_position, look.m_size, frame,
                                          colors.Head(look.m_color).m_value,
                                          colors.Tail(look.m_color).m_value, 0.0f, 0.0f, 1.0f, 1.0f);
                    });
}

void CMotionBlurRenderer::RenderSegments(CParticleSystemInstance* system, const void* record,
                                         CSceneDrawContext* context)
{
    // Also 0 when the system was bound in streak mode. Leaving here guarantees room for the first
    // point written below.
    const int32_t allowed = int32_t(m_scratch.size());
    if (allowed == 0)
        return;
    const CParticleDrawSetup setup(*system, *context);
    const int32_t stride = setup.GetStride();
    const BlurColors colors(record);
    const bool bCamera = GetParticleBool(record, motion_blur::CAMERA_BLUR);
    const bool bFade = GetParticleBool(record, motion_blur::UNIFORM_FADE);
    // The record's spacing is relative to particle size and doubled: the default 0.5 puts
    // neighbours one size apart, so a size of 3 gives a gap of 3.
    const float spacingPerSize = 2.0f * LoadParamField<float>(record, motion_blur::SEGMENT_SPACING);
    const CXForm& eye = context->GetCamera().GetXForm();
    const int32_t history = m_historyLength;
    const int32_t newest = m_writeIndex;
    ForEachParticle(*system,
                    [&](uint8_t* particle, int32_t index)
                    {
                        if (!setup.IsVisible(index) || size_t(index) >= m_histories.size())
                            return;
                        const std::vector<C3DVector>& ring = m_histories[size_t(index)];
                        // The walk below wraps at the history length, so a ring of another size
                        // could be read out of bounds.
                        if (ring.size() != size_t(history))
                            return;
                        const ParticleLook look = ReadLook(particle, stride);
                        const float spacing = spacingPerSize * look.m_size;
                        // The step count divides by the spacing, so a zero size or a zero setting
                        // draws nothing.
                        if (spacing == 0.0f)
                            return;
                        // Resampled backward along the kept path, one spacing between neighbours.
                        int32_t count = 0;
                        // The newest position is placed unconditionally, so count is at least 1
                        // and can be divided by further down.
                        m_scratch[size_t(count++)] = ring[size_t(newest)];
                        // Visits the older slots from newest to oldest, wrapping at 0: with 4
                        // slots and the newest in 1 the order is 0, 3, 2. A ring of one slot ends
                        // at once.
                        for (int32_t slot = newest == 0 ? history - 1 : newest - 1;
                             slot != newest && count < allowed; slot = slot == 0 ? history - 1 : slot - 1)
                        {
                            // Distance is measured from the last point placed, not from the
                            // previous slot, so short moves add up until they exceed one spacing.
                            // On a straight path with spacing 1 and older positions 0.6, 1.3 and
                            // 3.5 away, the first is skipped, the second places a point at 1, and
                            // the third, 2.5 further on, places points at 2 and 3.
                            const C3DVector from = m_scratch[size_t(count - 1)];
                            const C3DVector d = ring[size_t(slot)] - from;
                            const float r = d.ApproxLength();
                            if (!(r > spacing))
                                continue;
                            // A negative spacing places nothing; a huge count stops at the points allowed.
                            const float steps = std::floor(r / spacing);
                            if (!(steps >= 1.0f))
                                continue;
                            // The comparison is made in floats so that only a count that fits is
                            // cast. With 3 points allowed, 1 placed and 5 steps wanted, n is 2.
                            const int32_t n =
                                steps < float(allowed - count) ? int32_t(steps) : allowed - count;
                            for (int32_t j = 1; j <= n; ++j)
                                m_scratch[size_t(count++)] = from + d * (float(j) * spacing / r);
                        }
                        CMaterial* frame = setup.GetFrame(particle, index);
                        CColor head = colors.Head(look.m_color);
                        CColor tail = colors.Tail(look.m_color);
                        // The blend from head to tail happens with or without this flag; the flag
                        // divides both colours by the number of points, so 4 points carry a
                        // quarter of the brightness each.
                        if (bFade)
                        {
                            head.ScaleRGB(1.0f / float(count));
                            tail.ScaleRGB(1.0f / float(count));
                        }
                        for (int32_t i = 0; i < count; ++i)
                        {
                            CColor color = head;
                            // The divisor is count, not count - 1, so the last point stops short
                            // of the full tail colour: 4 points use 0, 0.25, 0.5 and 0.75. A
                            // single point is drawn in the head colour.
                            color.Lerp(tail, float(i) / float(count));
                            const C3DVector& point = m_scratch[size_t(i)];
                            context->DrawSprite(bCamera ? eye.TransformPoint(point) : point, look.m_size,
                                                frame, color.m_value);
                        }
                    });
}

CParamDef* CMotionBlurRenderer::GetParamDef()
{
    return FindOrRegisterParticleSchema(MOTION_BLUR, CreateMotionBlurDef);
}
