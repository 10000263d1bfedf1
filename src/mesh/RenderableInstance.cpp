/*
 * Keeps an instance's effective opacity, batch key, random sequence and morph weights. Opacity has
 * two inputs, the user's value and the animated fade: SetOpacity and UpdateFade each store one,
 * and their product ends in the alpha of the colour multiplier, which GetOpacity and IsVisible
 * read. The batch key is made from addresses, so it holds for the running process only.
 */
#include "mesh/RenderableInstance.h"

#include "anim/Light.h"

#include "anim/KeyTracks.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Keys keep 32 bits of an address: the low half of a pointer on this machine.
uint32_t AddressBits(const void* address)
{
    return uint32_t(reinterpret_cast<uintptr_t>(address));
}

// Mode 1 rounds halves upwards, so 2.5 becomes 3 and -2.5 becomes -2.
float Snap(float value, int32_t mode)
{
    switch (mode)
    {
    case 1:
        return std::floor(value + 0.5f);
    case 2:
        return std::floor(value);
    case 3:
        return std::ceil(value);
    default:
        return value;
    }
}

} // namespace

uint32_t FoldShaderAddress(const void* address)
{
    const uint32_t s = AddressBits(address);
    return (s ^ s >> 9 ^ s >> 20) & 0xFFFu;
}

uint32_t FoldSourceAddress(const void* address)
{
    const uint32_t r = AddressBits(address);
    return (r ^ r >> 11 ^ r >> 20) & 0xFFFu;
}

CRenderableInstance::CRenderableInstance() = default;

CRenderableInstance::~CRenderableInstance()
{
    m_morphWeights.reset();
    m_morphWeightCount = 0;
}

void CRenderableInstance::SetSource(CRenderableSource* source)
{
    m_source = source;
    m_currentShader = source ? source->GetFirstLOD() : nullptr;
}

void CRenderableInstance::SetOpacity(float opacity)
{
    m_userOpacity = opacity;
    // NaN lands on 0 rather than slipping through both comparisons.
    float effective = opacity * m_fade;
    effective = effective > 0.0f ? std::min(effective, 1.0f) : 0.0f;
    if (effective != m_colorMultiplier[3])
    {
        m_colorMultiplier[3] = effective;
        OnOpacityChanged();
    }
}

void CRenderableInstance::UpdateFade()
{
    const float value = EvaluateOpStackScalar(&m_scalarCache);
    const float fade = Snap(value, m_source ? m_source->m_scalarSnapMode : 0);
    if (fade != m_fade)
    {
        // Stored before SetOpacity, which multiplies by m_fade. The user's own value goes back in,
        // so repeated fades do not compound.
        m_fade = fade;
        SetOpacity(m_userOpacity);
    }
}

float CRenderableInstance::GetOpacity()
{
    const CNodeKeyTracks* tracks = GetKeyTracks();
    if (tracks && !tracks->m_scalarKeys.empty() && !(m_ownFlags & XFORM_VALID))
        UpdateFade();
    return m_colorMultiplier[3];
}

bool CRenderableInstance::IsVisible()
{
    return !m_hidden && GetOpacity() > 0.0f;
}

void CRenderableInstance::GetWorldBoundsCentre(C3DVector& out)
{
    // The receiver caches the centre and refreshes it only after the instance moved.
    if (m_lightReceiver)
    {
        m_lightReceiver->UpdatePosition();
        out = m_lightReceiver->m_samplePoint;
        return;
    }
    const C3DVector centre = m_source ? m_source->m_centre : C3DVector();
    out = GetWorldXForm().TransformPoint(centre);
}

uint32_t CRenderableInstance::NextRandom()
{
    // The unsigned arithmetic wraps at 32 bits by design; a seed of 0 gives 1013904223 first.
    m_randomSeed = m_randomSeed * 1664525u + 1013904223u;
    return m_randomSeed;
}

uint32_t CRenderableInstance::GetBatchKey() const
{
    uint32_t registration = 0;
    if (m_source && m_source->GetGeometryBuffer())
    {
        const int32_t handle = m_source->GetGeometryBuffer()->m_batchHandle;
        uint8_t bytes[4];
        // The four bytes are folded by XOR, so their order in memory does not matter: a handle of
        // 0x0102 gives 0x03, and -1 gives 0.
        std::memcpy(bytes, &handle, sizeof(bytes));
        registration = uint32_t(bytes[0] ^ bytes[1] ^ bytes[2] ^ bytes[3]);
    }
    // The shader takes bits 31..20, the handle byte 19..12 and the source 11..0. Each part fits
    // its width, so the ORs do not overlap.
    return FoldShaderAddress(m_currentShader) << 20 | registration << 12 | FoldSourceAddress(m_source);
}

void CRenderableInstance::AllocateMorphWeights(uint32_t count)
{
    m_morphWeights.reset(count ? new float[count]() : nullptr);
    m_morphWeightCount = count;
}
