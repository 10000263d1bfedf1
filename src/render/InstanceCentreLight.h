// Lighting on an instance's fixed normal: each light as it arrives at the instance's centre, summed
// into an ambient term. The centre is found once per instance, on the first light that needs it.
#pragma once

#include "anim/Light.h"
#include "mesh/RenderableInstance.h"

class CInstanceCentreLight
{
public:
    explicit CInstanceCentreLight(CRenderableInstance& instance) : m_instance(instance) {}

    // Adds the light's contribution, as the light itself computes it (nothing from behind or past its
    // reach), times the scale.
    void Add(CLight& light, float scale, float sum[3])
    {
        if (!m_haveCentre)
        {
            m_instance.GetWorldBoundsCentre(m_centre);
            m_haveCentre = true;
        }
        C3DVector lit;
        light.GetLightingAt(lit, m_instance.m_groundNormal, m_centre, light.GetWorldXForm());
        sum[0] += lit.x * scale;
        sum[1] += lit.y * scale;
        sum[2] += lit.z * scale;
    }

private:
    CRenderableInstance& m_instance;
    C3DVector m_centre;
    bool m_haveCentre = false;
};
