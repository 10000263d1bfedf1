#include "terrain/GroundDetail.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "scene/SpatialQuery.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

namespace
{

// Far from anywhere: the first Prepare always places the ring.
constexpr float UNPLACED = 1.0e30f;

}  // namespace

float GroundDetailRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    const uint32_t bits = 0x3F800000u | (state & 0x007FFFFFu);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f - 1.0f;
}

bool CPatchTerrainGroundSource::GetGroundTypesAt(const C3DVector& point, int32_t types[4], float weights[4]) const
{
    const CTerrainTypeGrid* grid = m_terrain.GetTypeGrid();
    if (!grid)
        return false;
    // Outside the grid nothing is written: the sentinel tells.
    for (int i = 0; i < 4; ++i)
    {
        types[i] = -1;
        weights[i] = -1.0f;
    }
    grid->GetGroundTypesAt(point, types, weights, &m_terrain, nullptr);
    return weights[0] >= 0.0f;
}

C3DVector CPatchTerrainGroundSource::GetPointAt(const C3DVector& point) const
{
    return m_terrain.GetPointAt(point);
}

bool CPatchTerrainGroundSource::GetPointAndNormalAt(const C3DVector& point, C3DVector& groundPoint,
                                                    C3DVector& groundNormal) const
{
    return m_terrain.GetPointAndNormalAt(point, groundPoint, groundNormal);
}

C3DVector CPatchTerrainGroundSource::GetGroundColorAt(const C3DVector& point) const
{
    return m_terrain.GetGroundColorAt(point);
}

CGroundDetail::CGroundDetail(const CGroundDetailConst& params, float detailLevel) : m_params(params)
{
    const float d = detailLevel;
    int64_t q = int64_t(std::floor(d * float(params.m_maxQuadsHighDetail - params.m_maxQuadsLowDetail) +
                                   float(params.m_maxQuadsLowDetail)));
    int64_t n = int64_t(std::floor(d * float(params.m_numSectionsPerSideHighDetail -
                                             params.m_numSectionsPerSideLowDetail) +
                                   float(params.m_numSectionsPerSideLowDetail)));
    // Negative counts or a section size that is not positive leave the ground detail empty.
    if (n < 0 || q < 0 || !(params.m_sectionSize > 0.0f))
    {
        if (n != 0 || q != 0)
            DebugPrintf("GroundDetail: %d sections per side, %d quads, section size %g: no ground detail\n", int(n),
                        int(q), double(params.m_sectionSize));
        q = 0;
        if (n < 0)
            n = 0;
    }
    // More vertices than 16-bit indices reach would wrap: fewer quads per section.
    if (n > 0 && n * n * q * 4 > GROUND_DETAIL_MAX_VERTICES)
    {
        const int64_t fitting = GROUND_DETAIL_MAX_VERTICES / (n * n * 4);
        DebugPrintf("GroundDetail: %d x %d sections of %d quads exceed 16-bit indices, using %d quads\n", int(n),
                    int(n), int(q), int(fitting));
        q = fitting;
    }
    m_quadsPerSection = int32_t(q);
    m_sectionsPerSide = int32_t(n);
    m_totalSections = m_sectionsPerSide * m_sectionsPerSide;
    m_gridLength = float(m_sectionsPerSide) * params.m_sectionSize;
    m_lastCamera = C3DVector{UNPLACED, UNPLACED, UNPLACED};
    m_originX = m_originY = UNPLACED;

    m_sections.resize(size_t(m_totalSections));
    m_drawOrder.resize(size_t(m_totalSections));
    for (int32_t j = 0; j < m_totalSections; ++j)
    {
        CDetailSection& section = m_sections[size_t(j)];
        section.m_column = j % m_sectionsPerSide;
        section.m_row = j / m_sectionsPerSide;
        section.m_basePoints.reserve(size_t(m_quadsPerSection));
        section.m_quads.reserve(size_t(m_quadsPerSection));
        m_drawOrder[size_t(j)] = j;
    }

    const float maxDensity =
        params.m_sectionSize > 0.0f ? float(m_quadsPerSection) / (params.m_sectionSize * params.m_sectionSize) : 0.0f;
    for (const CDetailMapping& mapping : params.m_detailMapping)
    {
        float total = 0.0f;
        for (const CDetailMappingEntry& entry : mapping.m_objectEntries)
            total += entry.m_percent;
        std::vector<float> shares;
        float running = 0.0f;
        for (const CDetailMappingEntry& entry : mapping.m_objectEntries)
        {
            running += entry.m_percent;
            shares.push_back(total > 0.0f ? running / total : entry.m_percent);
        }
        m_cumulativeShares.push_back(std::move(shares));
        m_mappingAcceptance.push_back(
            maxDensity > 0.0f ? std::clamp(mapping.m_density * mapping.m_density / maxDensity, 0.0f, 1.0f) : 0.0f);
    }

    for (const CDetailObject& object : params.m_detailObjects)
    {
        CDetailRenderInfo info;
        info.m_negPivotX = -object.m_pivotX;
        info.m_negPivotY = -object.m_pivotY;
        info.m_onePivotX = 1.0f - object.m_pivotX;
        info.m_onePivotY = 1.0f - object.m_pivotY;
        info.m_slopeFactor =
            object.m_maxNormalZ > object.m_minNormalZ ? 1.0f / (object.m_maxNormalZ - object.m_minNormalZ) : 0.0f;
        m_renderInfo.push_back(info);
    }

    m_bWind = params.m_wavespeed > 0.0f && params.m_maxAmplitudeOverPeriod > 0.0f && params.m_defaultPeriod > 0.0f;
    if (params.m_fadePercentBegin > 0.0f && params.m_fadePercentEnd > 0.0f)
    {
        m_bFades = true;
        m_fadeBegin = m_gridLength * params.m_fadePercentBegin / 2.0f;
        m_fadeEnd = m_gridLength * params.m_fadePercentEnd / 2.0f;
    }

    float largest = 0.0f;
    for (const CDetailMapping& mapping : params.m_detailMapping)
        for (const CDetailMappingEntry& entry : mapping.m_objectEntries)
            if (entry.m_objectType >= 0 && size_t(entry.m_objectType) < params.m_detailObjects.size())
                largest = std::max(largest,
                                   entry.m_sizeScalar * params.m_detailObjects[size_t(entry.m_objectType)].m_maxSize);
    m_largestScale = largest;
    m_inverseLargestScale = 1.0f / (largest + 0.001f);
}

int32_t CGroundDetail::Prepare(const C3DVector& camera, const CGroundDetailGround& ground,
                               CSpatialQueryExpr* visibility)
{
    if (m_quadsPerSection == 0 || m_sectionsPerSide == 0)
        return 0;
    const float size = m_params.m_sectionSize;
    const float dx = camera.x - m_lastCamera.x;
    const float dy = camera.y - m_lastCamera.y;
    if (dx * dx + dy * dy > (size / 2.0f) * (size / 2.0f))
    {
        const int32_t column = int32_t(std::floor((camera.x - m_gridLength / 2.0f) / size));
        const int32_t row = int32_t(std::floor((camera.y - m_gridLength / 2.0f) / size));
        const float ox = float(column) * size - m_originX;
        const float oy = float(row) * size - m_originY;
        if (ox * ox + oy * oy > 0.01f)
        {
            m_originX = float(column) * size;
            m_originY = float(row) * size;
            m_originColumn = column;
            m_originRow = row;
            m_lastCamera = camera;
            const double n = double(m_sectionsPerSide);
            for (CDetailSection& section : m_sections)
            {
                const int32_t offsetX = -int32_t(std::floor(double(section.m_column - column) / n));
                const int32_t offsetY = -int32_t(std::floor(double(section.m_row - row) / n));
                if (offsetX != section.m_offsetX || offsetY != section.m_offsetY)
                    section.m_dirty = 1;
                section.m_offsetX = offsetX;
                section.m_offsetY = offsetY;
            }
            if (m_params.m_useSoftAlpha)
            {
                // Farthest first, so that soft edges blend over what lies behind them.
                std::vector<float> distance(m_sections.size());
                for (size_t j = 0; j < m_sections.size(); ++j)
                {
                    const CBox& box = m_sections[j].m_bounds.m_box;
                    const C3DVector c = (box.m_min + box.m_max) * 0.5f - camera;
                    distance[j] = c.x * c.x + c.y * c.y + c.z * c.z;
                }
                std::stable_sort(m_drawOrder.begin(), m_drawOrder.end(),
                                 [&](int32_t a, int32_t b) { return distance[size_t(a)] > distance[size_t(b)]; });
            }
        }
    }

    int32_t filled = 0;
    for (int32_t s = 0; s < m_totalSections; ++s)
        if (m_sections[size_t(s)].m_dirty)
        {
            FillSection(s, ground);
            if (!m_sections[size_t(s)].m_dirty)
                ++filled;
        }
    UpdateVisibility(camera, visibility);
    return filled;
}

void CGroundDetail::FillSection(int32_t s, const CGroundDetailGround& ground)
{
    CDetailSection& section = m_sections[size_t(s)];
    section.m_basePoints.clear();
    section.m_quads.clear();
    section.m_quadCount = 0;
    const float size = m_params.m_sectionSize;
    const float x0 = float(section.m_column) * size + float(section.m_offsetX) * m_gridLength;
    const float y0 = float(section.m_row) * size + float(section.m_offsetY) * m_gridLength;
    section.m_bounds.m_box.m_min = C3DVector{x0, y0, 0.0f};
    section.m_bounds.m_box.m_max = C3DVector{x0 + size, y0 + size, 0.0f};

    const C3DVector centre = ground.GetPointAt(C3DVector{x0 + size / 2.0f, y0 + size / 2.0f, 0.0f});
    if (std::fabs(centre.x - m_lastCamera.x) + std::fabs(centre.y - m_lastCamera.y) +
            std::fabs(centre.z - m_lastCamera.z) >
        1.5f * m_gridLength)
        return;

    uint32_t state = uint32_t(s);
    float largest = 0.0f;
    float lowZ = 0.0f, highZ = 0.0f;
    bool bAny = false;
    for (int32_t i = 0; i < m_quadsPerSection; ++i)
    {
        const float u1 = GroundDetailRandom(state);
        const float u2 = GroundDetailRandom(state);
        const C3DVector sample{x0 + u2 * size, y0 + u1 * size, 0.0f};
        int32_t types[4];
        float weights[4];
        if (!ground.GetGroundTypesAt(sample, types, weights))
            continue;
        int corner = 3;
        for (int c = 0; c < 4; ++c)
            if (GroundDetailRandom(state) < weights[c])
            {
                corner = c;
                break;
            }
        const int32_t type = types[corner];
        float w = 0.0f;
        for (int c = 0; c < 4; ++c)
            if (types[c] == type)
                w += weights[c];
        if (type < 0 || size_t(type) >= m_params.m_detailMapping.size())
            continue;
        const CDetailMapping& mapping = m_params.m_detailMapping[size_t(type)];
        if (mapping.m_objectEntries.empty())
            continue;
        if (GroundDetailRandom(state) > m_mappingAcceptance[size_t(type)])
            continue;
        const std::vector<float>& shares = m_cumulativeShares[size_t(type)];
        const float pick = GroundDetailRandom(state);
        size_t e = shares.size() - 1;
        for (size_t k = 0; k + 1 < shares.size(); ++k)
            if (shares[k] >= pick)
            {
                e = k;
                break;
            }
        const CDetailMappingEntry& entry = mapping.m_objectEntries[e];
        if (entry.m_objectType < 0 || size_t(entry.m_objectType) >= m_params.m_detailObjects.size())
            continue;
        const CDetailObject& object = m_params.m_detailObjects[size_t(entry.m_objectType)];
        if (w < object.m_blendThreshold)
            continue;
        C3DVector point, normal;
        if (!ground.GetPointAndNormalAt(sample, point, normal))
            continue;
        if (normal.z < object.m_minNormalZ)
            continue;
        float factor = object.m_scaleWeightFalloff ? w : 1.0f;
        const float k = m_renderInfo[size_t(entry.m_objectType)].m_slopeFactor;
        if (k > 0.0f && normal.z < object.m_maxNormalZ)
        {
            const float t = (normal.z - object.m_minNormalZ) * k;
            if (GroundDetailRandom(state) > t)
                continue;
            if (object.m_scaleSlopeFalloff)
                factor *= object.m_blendThreshold + (w - object.m_blendThreshold) * t;
        }
        const float quadSize = factor * (object.m_minSize + GroundDetailRandom(state) *
                                                                (object.m_maxSize - object.m_minSize)) *
                               entry.m_sizeScalar;
        CColor color = object.m_colorRange1;
        color.Lerp(object.m_colorRange2, GroundDetailRandom(state));
        const C3DVector light = ground.GetGroundColorAt(point);
        color.ScaleRGBA(light.x, light.y, light.z, 1.0f);

        section.m_basePoints.push_back(point);
        section.m_quads.push_back(CDetailQuad{entry.m_objectType, quadSize, color.m_value, normal});
        largest = std::max(largest, quadSize);
        lowZ = bAny ? std::min(lowZ, point.z) : point.z;
        highZ = bAny ? std::max(highZ, point.z) : point.z;
        bAny = true;
    }
    section.m_quadCount = int32_t(section.m_quads.size());
    section.m_bounds.m_box.m_min = C3DVector{x0 - largest, y0 - largest, lowZ - largest};
    section.m_bounds.m_box.m_max = C3DVector{x0 + size + largest, y0 + size + largest, highZ + largest};
    section.m_dirty = 0;
}

void CGroundDetail::UpdateVisibility(const C3DVector& camera, CSpatialQueryExpr* visibility)
{
    for (CDetailSection& section : m_sections)
    {
        section.m_visible = 0;
        if (section.m_quadCount == 0)
            continue;
        const CBox& box = section.m_bounds.m_box;
        if (camera.z < box.m_min.z - m_gridLength || camera.z > box.m_max.z + m_gridLength)
            continue;
        bool bVisible = true;
        if (visibility)
        {
            GetSpatialQueryContext().SetCurrent(&section.m_bounds);
            bVisible = visibility->Evaluate();
        }
        section.m_visible = bVisible ? 1 : 0;
    }
}

C3DVector CGroundDetail::GetFaceReferencePoint(int32_t s, int32_t f) const
{
    return m_sections[size_t(s)].m_basePoints[size_t(f / 2)];
}

void CGroundDetail::GetFaceIndices(int32_t s, int32_t f, uint16_t indices[3]) const
{
    const int32_t b = (s * m_quadsPerSection + f / 2) * 4;
    indices[0] = uint16_t(b);
    indices[1] = uint16_t(f % 2 == 0 ? b + 1 : b + 2);
    indices[2] = uint16_t(f % 2 == 0 ? b + 2 : b + 3);
}

CDetailVertex CGroundDetail::GetVertex(int32_t s, int32_t v) const
{
    const CDetailSection& section = m_sections[size_t(s)];
    const int32_t q = v / 4;
    const int32_t n = v % 4;
    const CDetailQuad& quad = section.m_quads[size_t(q)];
    const CDetailObject& object = m_params.m_detailObjects[size_t(quad.m_object)];
    const CDetailRenderInfo& info = m_renderInfo[size_t(quad.m_object)];
    CDetailVertex vertex;
    vertex.m_position = section.m_basePoints[size_t(q)];
    vertex.m_normal = quad.m_normal;
    const float x = (n == 0 || n == 1) ? info.m_onePivotX : info.m_negPivotX;
    const float y = (n == 0 || n == 3) ? info.m_negPivotY : info.m_onePivotY;
    vertex.m_cornerOffset = C3DVector{0.0f, quad.m_size * x, quad.m_size * y * object.m_aspectRatio};
    vertex.m_v = (n == 1 || n == 2) ? info.m_v1 : info.m_v0;
    const bool bLeft = (n == 0 || n == 1);
    // Every second quad is mirrored so that neighbours do not repeat.
    vertex.m_u = (bLeft == (q % 2 == 0)) ? info.m_u0 : info.m_u1;
    vertex.m_color = quad.m_color;
    const float top = (n == 1 || n == 2) ? 1.0f : 0.0f;
    const float weight = std::clamp(std::fabs(top - object.m_pivotY) * object.m_warpScalar * 255.0f, 0.0f, 255.0f);
    const uint32_t w = uint32_t(weight);
    vertex.m_windWeight = (w << 16) | (w << 8);
    return vertex;
}
