// The hit record that ray, beam, mesh and terrain queries fill. A parameter of the largest float
// means no hit. A test overwrites it even when it fails and never compares with the hit held:
// callers that want the nearest of several hits keep their best in a record of their own.
#pragma once

#include "core/Color.h"
#include "core/Vector.h"

#include <cfloat>
#include <cstdint>

// Hit kinds.
constexpr uint16_t HIT_KIND_NONE = 0;
constexpr uint16_t HIT_KIND_FACE = 1;
constexpr uint16_t HIT_KIND_EDGE = 2;
constexpr uint16_t HIT_KIND_SPHERE = 3;

struct CIntersectionResult
{
    C3DVector m_point;
    // Parameter along the query (t in 0..1 lies on a segment).
    float m_t = FLT_MAX;
    // Barycentric weights of a triangle's second and third corners, or a patch's u and v.
    float m_weight1 = 0.0f;
    float m_weight2 = 0.0f;
    C3DVector m_normal;
    // Velocity of the surface at a contact (physics).
    C3DVector m_velocity;
    // The object that was hit and its face or leaf index.
    void* m_owner = nullptr;
    int32_t m_subIndex = -1;
    CColor m_color = 0xFFFFFFFF;
    uint16_t m_kind = HIT_KIND_NONE;
    // Hit code, or the sub-query index of a multiple query.
    uint16_t m_code = 0;
    // Penetration depth of a contact.
    float m_depth = 0.0f;
};
