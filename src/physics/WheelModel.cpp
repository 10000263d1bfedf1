// The vehicle body's wheel model.
#include "physics/CollisionBody.h"

void CVehicleBody::Step(float /*dt*/)
{
}

void CVehicleBody::AddAngularVelocityChange(const C3DVector& /*change*/)
{
}

bool CVehicleBody::IsWheelInContact(uint32_t /*wheel*/) const
{
    return false;
}

float CVehicleBody::GetWheelSkid(uint32_t /*wheel*/) const
{
    return 0.0f;
}

float CVehicleBody::GetEngineRPM() const
{
    return 0.0f;
}
