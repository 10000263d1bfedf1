// "VolumeGenerator": the one generator module. It owes particles at a rate (the Timing function x
// the owner's intensity x the system's emission rate, thinned with distance) and pays them in
// whole batches of EmitCount from a shaped volume, each with a velocity from a shaped envelope.
#pragma once

#include "effects/ParticleModule.h"
#include "params/MultiParamDef.h"

#include <memory>

// "InitialVelocity" member offsets.
namespace initial_velocity
{
constexpr uint32_t BOUNDARY_BOX = 0;
constexpr uint32_t BOUNDARY_VARIANCE = 24;
constexpr uint32_t GEOMETRY_TYPE = 28;
constexpr uint32_t SIZE = 32;
} // namespace initial_velocity

// "VolumeGenerator" member offsets.
namespace volume_generator
{
constexpr uint32_t EMIT_BOX = 0;
constexpr uint32_t BOUNDARY_VARIANCE = 24;
constexpr uint32_t GEOMETRY_TYPE = 28;
constexpr uint32_t VELOCITY_ENVELOPE = 32;
constexpr uint32_t EMIT_COUNT = VELOCITY_ENVELOPE + initial_velocity::SIZE;
constexpr uint32_t TIMING = EMIT_COUNT + 4;
} // namespace volume_generator

class CInitialVelocityParamDef : public CMultiParamDef
{
public:
    CInitialVelocityParamDef();
    // Box (-0.5, -0.5, 0.5)-(0.5, 0.5, 1.5), variance 0, BOX.
    void InitInstance(void* data) const override;
    const char* GetClassNameText() const override { return "class CInitialVelocityParamDef"; }
};

class CGeneratorParamDef : public CMultiParamDef
{
public:
    // Needs the registered "Boundary", "Box", "Number", "Integer" and "Function".
    CGeneratorParamDef();
    // Box (-0.5)-(0.5), variance 0, BOX, the envelope's defaults, one per batch, default Timing.
    void InitInstance(void* data) const override;
    const char* GetDescription() const override;
    // The emit and velocity envelopes, and the arrow between them.
    void DrawGizmos(CSceneDrawContext* context, void* data) override;
    const char* GetClassNameText() const override { return "class CGeneratorParamDef"; }

private:
    std::unique_ptr<CInitialVelocityParamDef> m_velocity;
};

class CParticleGenerator : public CParticleModule
{
public:
    const char* GetName() const override { return "VolumeGenerator"; }
    uint32_t GetFlags() const override { return 0x19; }
    CParticleModule* CreateInstance() const override { return new CParticleGenerator(); }
    int32_t GetStateSize() const override { return 44; }
    // Zeroes the emitted count and the accumulator.
    void Bind(void* record, CParticleSystemInstance* system) override;
    // Adds the envelope velocity, turned by the emitter, times the emit scalar.
    void InitParticle(CParticleSystemInstance* system, void* record, uint8_t* particle, int32_t index,
                      const CXForm& emitter, const C3DVector& velocity, ParticleTagLink* tags) override;
    // Emits what the accumulator owes, in whole batches.
    void Update(CParticleSystemInstance* system, void* record, float seconds) override;
    // "VolumeGenerator", registered on first call.
    CParamDef* GetParamDef() override;

    uint32_t GetEmittedCount() const { return m_emittedCount; }
    float GetAccumulator() const { return m_accumulator; }
    void SetAccumulator(float value) { m_accumulator = value; }

private:
    uint32_t m_emittedCount = 0;
    float m_accumulator = 0.0f;
};

