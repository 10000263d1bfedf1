// The parameter records that give rigid and simple bodies their material, damping, mass and
// gravity: "RigidBodyConstants" and "SimpleBodyConstants". Each record's own initialisation writes
// the defaults; the rigid-body record owns its five bounded members, the simple-body record uses
// the registered "Number".
#pragma once

#include "params/BasicParamDefs.h"
#include "params/MultiParamDef.h"

#include <memory>

// Members of "RigidBodyConstants", in order.
enum RigidBodyConstMember : int32_t
{
    RIGID_MATERIAL_TYPE,
    RIGID_LINEAR_DAMPING,
    RIGID_ANGULAR_DAMPING,
    RIGID_MASS_TOTAL,
    RIGID_LOCK_STRENGTH,
    RIGID_GRAVITY_SCALAR,
    RIGID_MEMBER_COUNT
};

// Members of "SimpleBodyConstants", in order.
enum SimpleBodyConstMember : int32_t
{
    SIMPLE_FRICTION,
    SIMPLE_RESTITUTION,
    SIMPLE_DAMPING,
    SIMPLE_MASS,
    SIMPLE_GRAVITY_SCALAR,
    SIMPLE_MEMBER_COUNT
};

// A "RigidBodyConstants" record in memory: every member 32 bits, in member order, with the
// defaults the record's initialisation writes.
struct CRigidBodyConstants
{
    int32_t m_materialType = 0;
    float m_linearDamping = 0.05f;
    float m_angularDamping = 0.05f;
    float m_massTotal = 100.0f;
    float m_lockStrength = 0.0f;
    float m_gravityScalar = 1.0f;
};
static_assert(sizeof(CRigidBodyConstants) == 4 * RIGID_MEMBER_COUNT);

class CRigidBodyConstDef : public CMultiParamDef
{
public:
    // Needs the registered "Integer".
    CRigidBodyConstDef();
    // Material 0, damping 0.05 and 0.05, mass 100, lock strength 0, gravity 1.
    void InitInstance(void* data) const override;
    const char* GetClassNameText() const override { return "class CRigidBodyConstDef"; }

private:
    // Damping, mass, lock strength and gravity: 0 to the largest float, deleted with the record.
    std::unique_ptr<CLimitNumberParamDef> m_bounded[RIGID_MEMBER_COUNT - 1];
};

class CSimpleBodyConstDef : public CMultiParamDef
{
public:
    // Needs the registered "Number".
    CSimpleBodyConstDef();
    // Friction 0.2, restitution 0.5, damping 0.05, mass 20, gravity 1.
    void InitInstance(void* data) const override;
    const char* GetClassNameText() const override { return "class CSimpleBodyConstDef"; }
};

// The registered record, built and registered on first request; null without a parameter manager
// or before its basic types exist.
CMultiParamDef* GetRigidBodyConstantsDef();
CMultiParamDef* GetSimpleBodyConstantsDef();
