// Wave deformation of a source mesh: the wave settings block a warped source carries, and the
// per-vertex colours (red, green, blue: how far the vertex may move along x, y, z; alpha: how far
// it lies from the nearest open edge) that CShadedMesh::BuildVertexWarps derives from the "warp"
// volumes among the attach points.
#pragma once

#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>
#include <vector>

class CIOStream;
class CAttachPoint;

constexpr uint32_t WARP_PARAMETERS_FORMAT = 1;

class CWarpParameters
{
public:
    // Format 1 is written; formats 0 and 1 are read, anything above fails.
    bool Serialize(CIOStream& stream, bool bWrite);

    float m_waveSpeed = 0.0f;
    float m_wavePeriod = 0.0f;
    float m_inversePeriod = 0.0f;
    float m_maxSlope = 0.0f;
    float m_maxEdgeDistance = 0.0f;
    // Stored and read back, nothing more.
    float m_reservedValue = 0.0f;
    uint32_t m_reservedWords[2] = {0, 0};
    float m_amountScale = 0.0f;
    float m_inverseAmountScale = 0.0f;
    C3DVector m_axisScale;
    C3DVector m_direction1;
    C3DVector m_direction2;

    // Run-time state of the wave warp, never stored: each wave's phase (cycles, within -1..1) and
    // the world time it was last advanced to. Every instance of the source shares them.
    float m_phases[2] = {0.0f, 0.0f};
    double m_phaseTime = 0.0;
};

// One region that moves, while the warps are built.
struct WarpVolume
{
    const CAttachPoint* m_attachPoint = nullptr;
    const char* m_text = nullptr;
    float m_in = 0.0f;
    float m_out = 0.0f;
    float m_tangent = 0.0f;
    // Warp space into the attach point's local frame.
    CXForm m_toLocal;
};
