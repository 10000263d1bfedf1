// The modules that change how particles look: colour blend, alpha and stretch over time, growth,
// and 2-D and 3-D spin. Each sets its fields at birth and again every tick. Only the colour blend
// keeps per-system state: the start and destination colour of every particle record.
#pragma once

#include "core/Color.h"
#include "effects/ParticleModule.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"

#include <vector>

class CCamera;

// "ColorBlendFunction" member offsets.
namespace color_blend
{
constexpr uint32_t BLEND_COLOR1 = 0;
constexpr uint32_t BLEND_COLOR2 = 4;
constexpr uint32_t BLEND_OVER_LIFE = 8;
constexpr uint32_t TIMING = 12;
} // namespace color_blend

// "GrowthRate" member offsets and "GrowthType" values.
namespace particle_growth
{
constexpr uint32_t GROWTH_TYPE = 0;
constexpr uint32_t TIMING = 4;
constexpr int32_t FIXED_SIZE = 0;
constexpr int32_t METERS_PER_SECOND = 1;
constexpr int32_t PERCENT_PER_SECOND = 2;
} // namespace particle_growth

// "2DRotation" member offsets (also the 3-D spin's record).
namespace particle_rotation
{
constexpr uint32_t MIN_INITIAL_ROTATIONAL_VELOCITY = 0;
constexpr uint32_t MAX_INITIAL_ROTATIONAL_VELOCITY = 4;
constexpr uint32_t LINK_ROTATION_SPEED_TO_LINEAR_SPEED = 8;
constexpr uint32_t ROTATIONAL_VELOCITY_PER_SPEED = 12;
constexpr uint32_t ROTATE_ANY_DIRECTION = 16;
} // namespace particle_rotation

// Blends each particle from its birth colour toward a destination drawn between two colours.
class CParticleBlendFunction : public CParticleModule
{
public:
    struct ColorPair
    {
        CColor m_start;
        CColor m_destination;
    };

    const char* GetName() const override { return "ColorBlendFunction"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_INIT | PARTICLE_MODULE_UPDATE | PARTICLE_MODULE_COPY; }
    CParticleModule* CreateInstance() const override { return new CParticleBlendFunction(); }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_BASE; }
    // Forgets the pairs of an earlier binding.
    void Bind(void* record, CParticleSystemInstance* system) override;
    // Stores the pair of the record index and sets the colour an update would set at birth.
    void InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t index,
                      const CXForm& emitter, const C3DVector& velocity, ParticleTagLink* tags) override;
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    // Not over life unless the timing is constant.
    bool BeginRunUpdate(CParticleSystemInstance* system, void* record, float seconds,
                        ParticleRunState& state) override;
    void UpdateRun(CParticleSystemInstance* system, void* record, const ParticleRunState& state, uint8_t* first,
                   int32_t firstIndex, int32_t count) override;
    CParamDef* GetParamDef() override;

    const std::vector<ColorPair>& GetPairs() const { return m_pairs; }

private:
    std::vector<ColorPair> m_pairs; // by particle record index
};

// Alpha = f x 255 over life, clamped to 0..255.
class CParticleAlphaFunction : public CParticleModule
{
public:
    const char* GetName() const override { return "AlphaFunction"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_INIT | PARTICLE_MODULE_UPDATE; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_BASE; }
    bool GetExtraFlag() const override { return true; }
    void InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t index,
                      const CXForm& emitter, const C3DVector& velocity, ParticleTagLink* tags) override;
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    // The bare "Function" type.
    CParamDef* GetParamDef() override;
};

// Size set, grown in metres per second or compounded in fractions per second.
class CParticleGrowth : public CParticleModule
{
public:
    const char* GetName() const override { return "GrowthRate"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_INIT | PARTICLE_MODULE_UPDATE; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_BASE; }
    bool GetExtraFlag() const override { return true; }
    void InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t index,
                      const CXForm& emitter, const C3DVector& velocity, ParticleTagLink* tags) override;
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    // Only with a constant timing.
    bool BeginRunUpdate(CParticleSystemInstance* system, void* record, float seconds,
                        ParticleRunState& state) override;
    void UpdateRun(CParticleSystemInstance* system, void* record, const ParticleRunState& state, uint8_t* first,
                   int32_t firstIndex, int32_t count) override;
    CParamDef* GetParamDef() override;
};

// A spin about the view axis: a rate and a starting angle per particle.
class C2DParticleRotation : public CParticleModule
{
public:
    const char* GetName() const override { return "2DRotation"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_INIT | PARTICLE_MODULE_UPDATE; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_ROTATION; }
    void InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t index,
                      const CXForm& emitter, const C3DVector& velocity, ParticleTagLink* tags) override;
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    CParamDef* GetParamDef() override;

protected:
    // The rate from the record: linkedSpeed x RotationalVelocityPerSpeed when linked, else drawn
    // between the limits and, for either direction, negated on a second draw below 0.5.
    static float DrawRotationRate(const void* record, float linkedSpeed);
};

// A spin of a full orientation about a random axis, integrated every tick.
class C3DParticleRotation : public C2DParticleRotation
{
public:
    const char* GetName() const override { return "3DRotation"; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_3D; }
    // Angle 0, a random axis, the emitter's rotation.
    void InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t index,
                      const CXForm& emitter, const C3DVector& velocity, ParticleTagLink* tags) override;
    // R + dt x (W R), the columns rebuilt with approximate lengths.
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
};

// Stretch = f over life.
class CParticleSquashAndStretch : public CParticleModule
{
public:
    const char* GetName() const override { return "StretchAmount"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_INIT | PARTICLE_MODULE_UPDATE; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_STRETCH; }
    bool GetExtraFlag() const override { return true; }
    void InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t index,
                      const CXForm& emitter, const C3DVector& velocity, ParticleTagLink* tags) override;
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    // The bare "Function" type.
    CParamDef* GetParamDef() override;
};

// The alpha byte of f x 255, truncated; values outside 0..255 (and NaN, as 0) are clamped rather
// than wrapped, so a curve overshooting 1 stays opaque.
uint8_t ParticleAlphaByte(float f);
// The largest |t| for which BlendFourColorPairs answers as CColor::Lerp does.
constexpr float PARTICLE_BLEND_FOUR_LIMIT = 32768.0f;
// Four neighbouring pairs blended by t at once, out[i] being what blending pairs[i] one at a time
// gives: over life the destination moved toward the start, else the start toward the destination.
void BlendFourColorPairs(const CParticleBlendFunction::ColorPair* pairs, float t, bool bOverLife, uint32_t* out);
// The camera whose left axis the linked 2-D spin reads: the level's current camera, or without a
// level the world's draw-context camera; null when there is neither.
const CCamera* GetParticleSpinCamera();
