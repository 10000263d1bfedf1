/*
 * Builds the two body parameter records on request and writes defaults into their instances. A
 * getter looks its record up by name and, when it is absent, constructs it, hands it to the
 * parameter manager and looks it up again, so later calls find the registered one. The
 * constructors add members in the order of the header's enums and InitInstance writes by that same
 * order, so names, default tables and enums have to change together.
 */
#include "physics/BodyConstants.h"

#include "core/Log.h"
#include "params/ParamManager.h"

namespace
{

constexpr const char* RIGID_BODY_CONSTANTS = "RigidBodyConstants";
constexpr const char* SIMPLE_BODY_CONSTANTS = "SimpleBodyConstants";

// Starts after the material type, so entry i belongs to member i + 1: entry 2, the mass of 100,
// lands at byte 4 x 3 = 12.
constexpr float RIGID_DEFAULTS[RIGID_MEMBER_COUNT - 1] = {0.05f, 0.05f, 100.0f, 0.0f, 1.0f};
constexpr float SIMPLE_DEFAULTS[SIMPLE_MEMBER_COUNT] = {0.2f, 0.5f, 0.05f, 20.0f, 1.0f};

// Every member is 32 bits wide, so member i lies at 4 x i.
constexpr size_t MEMBER_BYTES = 4;

// Finds the record, else builds it (once its member types exist), registers it and finds it again.
template <typename Def> CMultiParamDef* GetOrRegister(const char* name, const char* memberType)
{
    CParamDef* found = FindParamDef(name);
    if (!found)
    {
        CParamManager* manager = GetParamManager();
        // The constructors look this type up by name, so it has to be registered first; returning
        // null here lets a later call try again.
        if (!manager || !manager->FindParamDef(memberType))
            return nullptr;
        auto* def = new Def();
        // A refused record still belongs to this function, so it is deleted before the second
        // lookup.
        if (!manager->RegisterParamDef(def))
            delete def;
        found = FindParamDef(name);
    }
    // Also null when the name is registered to a record of another class.
    return dynamic_cast<CMultiParamDef*>(found);
}

} // namespace

CRigidBodyConstDef::CRigidBodyConstDef() : CMultiParamDef(RIGID_BODY_CONSTANTS)
{
    static constexpr const char* BOUNDED_NAMES[RIGID_MEMBER_COUNT - 1] = {
        "LinearDamping", "AngularDamping", "MassTotal", "LockStrength", "GravityScalar"};
    AddParam(FindParamDef("Integer"), "MaterialType", "", 0);
    for (int32_t i = 0; i < RIGID_MEMBER_COUNT - 1; ++i)
    {
        // AddParam gets a plain pointer, so m_bounded has to keep the definition alive as long as
        // the record.
        m_bounded[i] = std::make_unique<CLimitNumberParamDef>(0.0f, CLimitNumberParamDef::LARGEST_FLOAT);
        AddParam(m_bounded[i].get(), BOUNDED_NAMES[i], "", 0);
    }
}

void CRigidBodyConstDef::InitInstance(void* data) const
{
    if (!data || GetInstanceSize() < RIGID_MEMBER_COUNT * MEMBER_BYTES)
        return;
    StoreParamField<int32_t>(data, 0);
    for (int32_t i = 0; i < RIGID_MEMBER_COUNT - 1; ++i)
        StoreParamField<float>(data, RIGID_DEFAULTS[i], MEMBER_BYTES * size_t(i + 1));
}

CSimpleBodyConstDef::CSimpleBodyConstDef() : CMultiParamDef(SIMPLE_BODY_CONSTANTS)
{
    CParamDef* number = FindParamDef("Number");
    for (const char* name : {"Friction", "Restitution", "Damping", "Mass", "GravityScalar"})
        AddParam(number, name, nullptr, 0);
}

void CSimpleBodyConstDef::InitInstance(void* data) const
{
    if (!data || GetInstanceSize() < SIMPLE_MEMBER_COUNT * MEMBER_BYTES)
        return;
    for (int32_t i = 0; i < SIMPLE_MEMBER_COUNT; ++i)
        StoreParamField<float>(data, SIMPLE_DEFAULTS[i], MEMBER_BYTES * size_t(i));
}

CMultiParamDef* GetRigidBodyConstantsDef()
{
    return GetOrRegister<CRigidBodyConstDef>(RIGID_BODY_CONSTANTS, "Integer");
}

CMultiParamDef* GetSimpleBodyConstantsDef()
{
    return GetOrRegister<CSimpleBodyConstDef>(SIMPLE_BODY_CONSTANTS, "Number");
}
