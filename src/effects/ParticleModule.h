// The module interface of particle systems: every behaviour beyond life, integration and range is
// a module that a system calls in up to four phases, chosen by the module's flags. The manager
// keeps one prototype per class; modules with the copy flag get one object per system. Also the
// "Boundary" envelope shapes that generators sample and the editor draws.
#pragma once

#include "core/Box.h"
#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>

class CParamDef;
class CParticleSystemInstance;
class CSceneDrawContext;
struct ParticleTagLink;

// Flags of CParticleModule::GetFlags.
constexpr uint32_t PARTICLE_MODULE_INIT = 0x01;      // InitParticle for every new particle
constexpr uint32_t PARTICLE_MODULE_UPDATE = 0x02;    // Update every tick while particles live
constexpr uint32_t PARTICLE_MODULE_RENDER = 0x04;    // Render every frame
constexpr uint32_t PARTICLE_MODULE_GENERATOR = 0x08; // Update every tick while the system emits
constexpr uint32_t PARTICLE_MODULE_COPY = 0x10;      // per-system state: CreateInstance and Bind

// "Boundary" values.
enum EBoundaryShape : int32_t
{
    BOUNDARY_POINT = 0,
    BOUNDARY_BOX = 1,
    BOUNDARY_SPHERE = 2,
    BOUNDARY_PYRAMID = 3,
    BOUNDARY_CONE = 4,
    BOUNDARY_CYLINDER = 5,
    BOUNDARY_CYLINDER_SHELL = 6,
    BOUNDARY_SPHERICAL_SHELL = 7,
    BOUNDARY_SPHERE_CW = 8,
    BOUNDARY_SHAPE_COUNT = 9,
};

// What a module settles once per tick before it takes the particles a stretch at a time.
struct ParticleRunState
{
    float m_values[8] = {};
    int32_t m_mode = 0;
};

class CParticleModule
{
public:
    virtual ~CParticleModule() = default;
    virtual const char* GetName() const = 0;
    virtual uint32_t GetFlags() const = 0;
    // A new object for one system (modules with the copy flag); null by default.
    virtual CParticleModule* CreateInstance() const { return nullptr; }
    // Bytes of the particle record this module reads or writes (a prefix of the shared layout).
    virtual int32_t GetStateSize() const = 0;
    virtual void Bind(void* /*record*/, CParticleSystemInstance* /*system*/) {}
    virtual void InitParticle(CParticleSystemInstance* /*system*/, void* /*record*/, uint8_t* /*particle*/,
                              int32_t /*index*/, const CXForm& /*emitter*/, const C3DVector& /*velocity*/,
                              ParticleTagLink* /*tags*/)
    {
    }
    virtual void Update(CParticleSystemInstance* /*system*/, void* /*record*/, float /*seconds*/) {}
    // A module whose update of a particle reads and writes that particle's record and its own state
    // only, and draws no random numbers, may be run over the particles a stretch at a time beside its
    // neighbours in the update list, so that a stretch is loaded once for all of them. BeginRunUpdate
    // does the per-tick part of Update into state, or answers false (having changed nothing) when the
    // module must run through Update this tick; UpdateRun then does the rest of Update for count live
    // records from first, each one stride below the one before, indices falling from firstIndex.
    virtual bool BeginRunUpdate(CParticleSystemInstance* /*system*/, void* /*record*/, float /*seconds*/,
                                ParticleRunState& /*state*/)
    {
        return false;
    }
    virtual void UpdateRun(CParticleSystemInstance* /*system*/, void* /*record*/, const ParticleRunState& /*state*/,
                           uint8_t* /*first*/, int32_t /*firstIndex*/, int32_t /*count*/)
    {
    }
    virtual void Render(CParticleSystemInstance* /*system*/, void* /*record*/, CSceneDrawContext* /*context*/) {}
    virtual void DebugDraw(CSceneDrawContext* /*context*/, CParticleSystemInstance* /*system*/, void* /*record*/) {}
    // The schema of the module's record, created and registered on the first call; null for none.
    virtual CParamDef* GetParamDef() { return nullptr; }
    virtual bool GetExtraFlag() const { return false; }

    // The schema stored on the prototypes when the schemas are registered.
    CParamDef* GetSchema() const { return m_schema; }
    void SetSchema(CParamDef* schema) { m_schema = schema; }

protected:
    CParamDef* m_schema = nullptr;
};

// One row of the module class table.
struct ParticleModuleClass
{
    const char* m_className;
    const char* m_name;
    uint32_t m_flags;
    int32_t m_stateSize;
    bool m_extraFlag;
};

constexpr int32_t PARTICLE_MODULE_COUNT = 19;
// The classes in prototype order; the position is the subtype index stored in module records.
const ParticleModuleClass* GetParticleModuleClasses();

// A module known by its table row only: its behaviour arrives with its own record type.
class CTableParticleModule : public CParticleModule
{
public:
    explicit CTableParticleModule(const ParticleModuleClass& row) : m_row(row) {}
    const char* GetName() const override { return m_row.m_name; }
    uint32_t GetFlags() const override { return m_row.m_flags; }
    CParticleModule* CreateInstance() const override;
    int32_t GetStateSize() const override { return m_row.m_stateSize; }
    bool GetExtraFlag() const override { return m_row.m_extraFlag; }

private:
    const ParticleModuleClass& m_row;
};

// A uniform number in [0, 1] from the engine's 15-bit generator.
float ParticleRandomUnit();
// A random point of the unit cube distributed over the shape (oriented along +Z); (0, 0, 0) for an
// unknown shape.
C3DVector SampleBoundaryShape(int32_t shape);
// The point of the unit cube mapped into the box, axis by axis.
C3DVector MapIntoBox(const CBox& box, const C3DVector& unit);
// Editor drawing: the box's twelve edges, then the shape inside it, in the frame.
void DrawBoundaryShape(CSceneDrawContext* context, const CXForm& frame, const CBox& box, int32_t shape,
                       uint32_t color);
