// The modules that move particles: "InitialMass" at birth, then every tick the planar, point and
// pole accelerations and the linear and wind drags. They change velocities only; the system moves
// the particles before the modules run. Mass counts only in systems whose records are at least 48
// bytes (the inverse-mass field); below that every particle weighs 1.
#pragma once

#include "effects/ParticleModule.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"

class CWeatherManager;

// "InitialMass" member offsets.
namespace initial_mass
{
constexpr uint32_t DEFAULT_MASS = 0;
constexpr uint32_t LINK_MASS_TO_SIZE = 4;
constexpr uint32_t MIN_MASS = 8;
constexpr uint32_t MAX_MASS = 12;
constexpr uint32_t ONE_OVER_MIN_MASS = 16;
constexpr uint32_t ONE_OVER_MAX_MASS = 20;
constexpr uint32_t CALCULATE_VELOCITY_AS_IMPULSE = 24;
} // namespace initial_mass

// "PlanarAcceleration" member offsets.
namespace planar_acceleration
{
constexpr uint32_t DIRECTION = 0;
constexpr uint32_t RELATIVE_TO_EMITTER = 12;
constexpr uint32_t FUNCTION_TIMING_TO_LIFE = 16;
constexpr uint32_t CALCULATE_AS_FORCE = 20;
constexpr uint32_t TIMING_FUNCTION = 24;
} // namespace planar_acceleration

// "PointAcceleration" member offsets.
namespace point_acceleration
{
constexpr uint32_t LOCATION = 0;
constexpr uint32_t RELATIVE_TO_EMITTER = 12;
constexpr uint32_t FUNCTION_TIMING_TO_LIFE = 16;
constexpr uint32_t CALCULATE_AS_FORCE = 20;
constexpr uint32_t TIMING_FUNCTION = 24;
} // namespace point_acceleration

// "PoleAcceleration" member offsets.
namespace pole_acceleration
{
constexpr uint32_t LOCATION = 0;
constexpr uint32_t DIRECTION = 12;
constexpr uint32_t RELATIVE_TO_EMITTER = 24;
constexpr uint32_t FUNCTION_TIMING_TO_LIFE = 28;
constexpr uint32_t CALCULATE_AS_FORCE = 32;
constexpr uint32_t TIMING_FUNCTION = 36;
} // namespace pole_acceleration

// "LinearDrag" and "WindDrag" member offsets.
namespace particle_drag
{
constexpr uint32_t DRAG_CONSTANT = 0;
constexpr uint32_t V_OFFSET = 4;
} // namespace particle_drag

// "InitialMass": the reciprocal limits are derived from the mass limits whenever a record is
// initialised, read or written.
class CInitialMassParamDef : public CParticleRecordDef
{
public:
    CInitialMassParamDef();
    void InitInstance(void* data) const override;
    void ReadText(void* data, const char* text) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    // OneOverMinMass and OneOverMaxMass; a zero mass gives 0 and a log line.
    static void UpdateReciprocals(void* data);
};

// The three accelerations' records: each draws its editor gizmo in the frame of the edited object
// (the draw context's world transform).
class CPlanarAccelerationParamDef : public CParticleRecordDef
{
public:
    CPlanarAccelerationParamDef();
    // An arrow along Direction from the object, turned with it when relative.
    void DrawGizmos(CSceneDrawContext* context, void* data) override;
};

class CPointAccelerationParamDef : public CParticleRecordDef
{
public:
    CPointAccelerationParamDef();
    // A marker of size 1 at Location, moved with the object when relative.
    void DrawGizmos(CSceneDrawContext* context, void* data) override;
};

class CPoleAccelerationParamDef : public CParticleRecordDef
{
public:
    CPoleAccelerationParamDef();
    // The line from Location to Location + Direction and a marker at each end.
    void DrawGizmos(CSceneDrawContext* context, void* data) override;
};

class CInitialMass : public CParticleModule
{
public:
    const char* GetName() const override { return "InitialMass"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_INIT; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_MASS; }
    // The inverse mass from the size (or at random between the limits), then the impulse.
    void InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t index,
                      const CXForm& emitter, const C3DVector& velocity, ParticleTagLink* tags) override;
    CParamDef* GetParamDef() override;
};

// A uniform acceleration, scaled by the timing function over life or over the system's age.
class CPlanarAcceleration : public CParticleModule
{
public:
    const char* GetName() const override { return "PlanarAcceleration"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_UPDATE; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_VELOCITY; }
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    // Not over life unless the timing is constant.
    bool BeginRunUpdate(CParticleSystemInstance* system, void* record, float seconds,
                        ParticleRunState& state) override;
    void UpdateRun(CParticleSystemInstance* system, void* record, const ParticleRunState& state, uint8_t* first,
                   int32_t firstIndex, int32_t count) override;
    CParamDef* GetParamDef() override;

protected:
    // Every particle's velocity += dt x k x (target - position) / r, r the approximate distance;
    // particles not farther than their own size are left alone. The target is a, or with b the
    // nearest point of the line through a and b.
    static void AccelerateToward(CParticleSystemInstance& system, const void* timing, bool bOverLife, bool bAsForce,
                                 float seconds, const C3DVector& a, const C3DVector* b);
};

// Toward (or, with a negative strength, away from) a point.
class CPointAcceleration : public CPlanarAcceleration
{
public:
    const char* GetName() const override { return "PointAcceleration"; }
    // Through Update only.
    bool BeginRunUpdate(CParticleSystemInstance*, void*, float, ParticleRunState&) override { return false; }
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    CParamDef* GetParamDef() override;
};

// Toward the nearest point of an infinite line.
class CPoleAcceleration : public CPlanarAcceleration
{
public:
    const char* GetName() const override { return "PoleAcceleration"; }
    // Through Update only.
    bool BeginRunUpdate(CParticleSystemInstance*, void*, float, ParticleRunState&) override { return false; }
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    CParamDef* GetParamDef() override;
};

// Velocity x clamp(1 + dt x DragConstant x inverse mass, 0, 1).
class CParticleLinearDrag : public CParticleModule
{
public:
    const char* GetName() const override { return "LinearDrag"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_UPDATE; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_MASS; }
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    bool BeginRunUpdate(CParticleSystemInstance* system, void* record, float seconds,
                        ParticleRunState& state) override;
    void UpdateRun(CParticleSystemInstance* system, void* record, const ParticleRunState& state, uint8_t* first,
                   int32_t firstIndex, int32_t count) override;
    CParamDef* GetParamDef() override;
};

// Horizontal velocity pushed away from the wind velocity plus VOffset; vertical untouched.
class CParticleWindDrag : public CParticleModule
{
public:
    const char* GetName() const override { return "WindDrag"; }
    uint32_t GetFlags() const override { return PARTICLE_MODULE_UPDATE; }
    int32_t GetStateSize() const override { return PARTICLE_STRIDE_MASS; }
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    CParamDef* GetParamDef() override;
};

// The wind velocity of a weather manager. The weather manager belongs to the level; until it
// provides its wind here, the source is empty and the wind is zero.
using ParticleWindSource = C3DVector (*)(CWeatherManager* weather);
void SetParticleWindSource(ParticleWindSource source);
// The world's wind: zero without a level, a weather manager or a source.
C3DVector GetParticleWind();
