/*
 * Owns a shared drawable's geometry, bone table and warp settings, and keeps its radii and UV
 * magnitude in step with the values derived from them. The setters write a value and its derived
 * forms together; writing one of those fields directly leaves the others stale.
 */
#include "mesh/RenderableSource.h"

#include "mesh/GeometryBuffer.h"
#include "mesh/SkinWeights.h"
#include "mesh/VertexWarps.h"
#include "render/RasterizerInterface.h"

float ScaleTwoOver257(float value)
{
    constexpr float kInverse257 = 1.0f / 257.0f;
    return (value + value) * kInverse257;
}

namespace
{

float InverseOf(float value)
{
    // Zero, negative and NaN values give 0 instead of an infinity; 4 gives 0.25.
    return value > 0.0f ? 1.0f / value : 0.0f;
}

} // namespace

CRenderableSource::CRenderableSource() = default;

CRenderableSource::~CRenderableSource()
{
    if (m_geometry && m_geometry->m_batchHandle != GEOMETRY_BATCH_NONE)
    {
        // Runs while m_geometry is still in place, because the rasterizer is handed the whole
        // source.
        if (CRasterizerInterface* rasterizer = GetRasterizerInterface())
            rasterizer->ReleaseRenderableSource(this);
    }
    delete m_geometry;
    m_geometry = nullptr;
}

void CRenderableSource::SetGeometry(CGeometryBuffer* geometry, bool bDeleteOld)
{
    // Comparing the pointers lets the same buffer be set again without being freed.
    if (m_geometry && m_geometry != geometry && bDeleteOld)
        delete m_geometry;
    m_geometry = geometry;
}

void CRenderableSource::SetBoundingRadius(float radius)
{
    m_boundingRadius = radius;
    m_inverseBoundingRadius = InverseOf(radius);
}

void CRenderableSource::SetOriginRadius(float radius)
{
    m_originRadius = radius;
    m_originRadiusScaled = ScaleTwoOver257(radius);
    m_inverseOriginRadius = InverseOf(radius);
}

void CRenderableSource::SetMaxUVMagnitude(float magnitude)
{
    m_maxUV = magnitude;
    m_maxUVScaled = ScaleTwoOver257(magnitude);
    m_inverseMaxUV = InverseOf(magnitude);
}

CShaderInterface* CRenderableSource::GetFirstLOD() const
{
    return m_shaderLODs.empty() ? nullptr : m_shaderLODs.front().m_shader;
}

void CRenderableSource::SetBoneTable(std::unique_ptr<CMeshSkeleton> table)
{
    m_boneTable = std::move(table);
}

void CRenderableSource::SetWarpParameters(std::unique_ptr<CWarpParameters> parameters)
{
    m_warpParameters = std::move(parameters);
}
