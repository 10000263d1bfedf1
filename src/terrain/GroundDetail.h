// Ground detail: small textured quads (grass, flowers, pebbles) over the terrain near the camera. An
// N x N ring of square sections follows the camera; the sections the movement uncovers are refilled
// from the ground types under them, with a random sequence fixed per ring slot so that grass at a
// given place comes back the same when the camera returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Box.h"
#include "core/Color.h"
#include "core/Vector.h"
#include "scene/BoundedObject.h"

class CCamera;
class CRenderablePatchGrid;
class CSpatialQueryExpr;

struct CDetailMappingEntry
{
    int32_t m_objectType = 0;
    float m_percent = 0.0f;
    float m_sizeScalar = 0.0f;
};

struct CDetailMapping
{
    float m_density = 0.0f;
    std::vector<CDetailMappingEntry> m_objectEntries;
};

struct CDetailObject
{
    std::string m_name;
    std::string m_sourceTexture;
    float m_minSize = 0.8f;
    float m_maxSize = 1.6f;
    float m_aspectRatio = 1.0f;
    CColor m_colorRange1 = CColor(0xFFFFFFFFu);
    CColor m_colorRange2 = CColor(0xFFFFFFFFu);
    float m_pivotX = 0.5f;
    float m_pivotY = 0.0f;
    float m_groundNormalWeight = 1.0f;
    float m_warpScalar = 1.0f;
    float m_blendThreshold = 0.25f;
    float m_minNormalZ = 0.6f;
    float m_maxNormalZ = 0.8f;
    bool m_scaleWeightFalloff = true;
    bool m_scaleSlopeFalloff = true;
};

// The values of a "GroundDetailConst" record.
struct CGroundDetailConst
{
    std::vector<CDetailObject> m_detailObjects;
    // Element i belongs to ground type i.
    std::vector<CDetailMapping> m_detailMapping;
    float m_sectionSize = 0.0f;
    int32_t m_numSectionsPerSideHighDetail = 0;
    int32_t m_numSectionsPerSideLowDetail = 0;
    int32_t m_maxQuadsHighDetail = 0;
    int32_t m_maxQuadsLowDetail = 0;
    int32_t m_textureSize = 0;
    int32_t m_packedEntriesX = 0;
    int32_t m_packedEntriesY = 0;
    float m_wavespeed = 0.0f;
    float m_defaultPeriod = 0.0f;
    float m_maxAmplitudeOverPeriod = 0.0f;
    bool m_useSoftAlpha = false;
    float m_fadePercentBegin = 0.0f;
    float m_fadePercentEnd = 0.0f;
    int32_t m_hardEdgeThreshold = 0;
};

// What filling a section asks of the ground; the patch terrain answers through
// CPatchTerrainGroundSource, tests answer with fakes.
class CGroundDetailGround
{
public:
    virtual ~CGroundDetailGround() = default;
    // False outside the type grid.
    virtual bool GetGroundTypesAt(const C3DVector& point, int32_t types[4], float weights[4]) const = 0;
    virtual C3DVector GetPointAt(const C3DVector& point) const = 0;
    virtual bool GetPointAndNormalAt(const C3DVector& point, C3DVector& groundPoint,
                                     C3DVector& groundNormal) const = 0;
    // Per-channel light factors (0 to 2) of the ground colour under the point.
    virtual C3DVector GetGroundColorAt(const C3DVector& point) const = 0;
};

class CPatchTerrainGroundSource : public CGroundDetailGround
{
public:
    explicit CPatchTerrainGroundSource(const CRenderablePatchGrid& terrain) : m_terrain(terrain) {}
    bool GetGroundTypesAt(const C3DVector& point, int32_t types[4], float weights[4]) const override;
    C3DVector GetPointAt(const C3DVector& point) const override;
    bool GetPointAndNormalAt(const C3DVector& point, C3DVector& groundPoint, C3DVector& groundNormal) const override;
    C3DVector GetGroundColorAt(const C3DVector& point) const override;

private:
    const CRenderablePatchGrid& m_terrain;
};

struct CDetailQuad
{
    int32_t m_object = 0;
    float m_size = 0.0f;
    uint32_t m_color = 0;
    C3DVector m_normal;
};

struct CDetailSection
{
    CBoundedBase m_bounds;
    int32_t m_quadCount = 0;
    std::vector<C3DVector> m_basePoints;
    std::vector<CDetailQuad> m_quads;
    uint8_t m_visible = 0;
    uint8_t m_dirty = 1;
    int32_t m_offsetX = 0;
    int32_t m_offsetY = 0;
    int32_t m_column = 0;
    int32_t m_row = 0;
};

// Per detail object: its packed rectangle, pivot values and slope factor.
struct CDetailRenderInfo
{
    float m_u0 = 0.0f, m_v0 = 0.0f, m_u1 = 1.0f, m_v1 = 1.0f;
    float m_negPivotX = 0.0f, m_negPivotY = 0.0f, m_onePivotX = 0.0f, m_onePivotY = 0.0f;
    float m_slopeFactor = 0.0f;
};

// One corner of a quad as the renderer receives it.
struct CDetailVertex
{
    C3DVector m_position;
    C3DVector m_normal;
    C3DVector m_cornerOffset;
    float m_u = 0.0f;
    float m_v = 0.0f;
    uint32_t m_color = 0;
    // 0x00wwww00.
    uint32_t m_windWeight = 0;
};

// Sections and quads hold 16-bit face indices: 4 x N x N x Q vertices must stay within this.
constexpr int64_t GROUND_DETAIL_MAX_VERTICES = 65536;

class CGroundDetail
{
public:
    CGroundDetail(const CGroundDetailConst& params, float detailLevel);

    // Moves the ring with the camera and refills the dirty sections; answers how many were filled.
    int32_t Prepare(const C3DVector& cameraPosition, const CGroundDetailGround& ground,
                    CSpatialQueryExpr* visibility);
    void UpdateVisibility(const C3DVector& cameraPosition, CSpatialQueryExpr* visibility);
    void FillSection(int32_t s, const CGroundDetailGround& ground);

    int32_t GetSectionCount() const { return m_sectionsPerSide * m_sectionsPerSide; }
    int32_t GetDrawSection(int32_t i) const { return m_drawOrder[size_t(i)]; }
    int32_t GetFaceCount(int32_t s) const { return 2 * m_sections[size_t(s)].m_quadCount; }
    int32_t GetVertexCount(int32_t s) const { return 4 * m_sections[size_t(s)].m_quadCount; }
    int32_t GetFirstVertex(int32_t s) const { return s * m_quadsPerSection * 4; }
    int32_t GetFirstFace(int32_t s) const { return s * m_quadsPerSection * 2; }
    C3DVector GetFaceReferencePoint(int32_t s, int32_t f) const;
    void GetFaceIndices(int32_t s, int32_t f, uint16_t indices[3]) const;
    // Vertex v of section s (its quads' records must still be held).
    CDetailVertex GetVertex(int32_t s, int32_t v) const;

    bool IsReady() const { return m_quadsPerSection > 0 && m_sectionsPerSide > 0; }

    CGroundDetailConst m_params;
    int32_t m_sectionsPerSide = 0;
    int32_t m_quadsPerSection = 0;
    int32_t m_totalSections = 0;
    std::vector<CDetailSection> m_sections;
    float m_gridLength = 0.0f;
    float m_originX = 0.0f;
    float m_originY = 0.0f;
    int32_t m_originColumn = 0;
    int32_t m_originRow = 0;
    C3DVector m_lastCamera;
    std::vector<CDetailRenderInfo> m_renderInfo;
    // Per mapping element: its acceptance and its entries' cumulative shares.
    std::vector<float> m_mappingAcceptance;
    std::vector<std::vector<float>> m_cumulativeShares;
    std::vector<int32_t> m_drawOrder;
    bool m_bWind = false;
    bool m_bFades = false;
    float m_fadeBegin = 0.0f;
    float m_fadeEnd = 0.0f;
    float m_largestScale = 0.0f;
    float m_inverseLargestScale = 0.0f;
};

// The uniform number a section's random state yields after one step.
float GroundDetailRandom(uint32_t& state);
