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
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableInstance.h"
#include "mesh/RenderableSource.h"
#include "scene/BoundedObject.h"
#include "terrain/GroundDetailParams.h"

#include <memory>

class CCamera;
class CMaterial;
class CRasterizerInterface;
class CRenderablePatchGrid;
class CSceneDrawContext;
class CSpatialQueryExpr;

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
constexpr uint32_t GROUND_DETAIL_SOURCE_FLAGS = 0x1140;
constexpr uint32_t GROUND_DETAIL_FADES = 0x400;

class CGroundDetail;

// The quads as the renderer reads them: vertices and faces numbered over all sections, section s
// starting at s x Q x 4; channel 0 the texture coordinates, channel 1 the quad colour.
class CGroundDetailGeometry : public CGeometryBuffer
{
public:
    explicit CGroundDetailGeometry(CGroundDetail& detail);

    void GetVertexPosition(uint32_t vertex, C3DVector& out) const override;
    void GetNormal(uint32_t normal, C3DVector& out) const override;
    uint32_t GetFaceCount() const override;
    uint32_t GetVertexCount() const override;
    uint32_t GetFaceVertex(uint32_t face, uint32_t corner) const override;
    // The corner offset in the facing shaders' terms: x across, y up.
    void GetVertexFacingVector(uint32_t vertex, C3DVector& out) const override;
    CColor* GetVertexColor(CColor* out, uint32_t vertex) const override;
    CColor* GetVertexWarpColor(CColor* out, uint32_t vertex) const override;
    uint32_t GetNormalCount() const override { return GetVertexCount(); }
    uint32_t GetFaceCornerNormal(uint32_t face, uint32_t corner) const override { return GetFaceVertex(face, corner); }
    void GetChannelIds(std::vector<uint32_t>& ids) const override;
    bool HasChannel(uint32_t channel) const override { return channel <= 1 && GetVertexCount() > 0; }
    uint32_t GetChannelEntryCount(uint32_t channel) const override { return channel <= 1 ? GetVertexCount() : 0; }
    int32_t GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const override;
    bool GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const override;
    uint32_t GetSectionCount() const override;
    uint32_t GetSectionInDrawOrder(uint32_t i) const override;
    uint32_t GetSectionFaceCount(uint32_t section) const override;
    uint32_t GetSectionFirstFace(uint32_t section) const override;
    uint32_t GetFaceSection(uint32_t face) const override;
    uint32_t GetSectionVertexCount(uint32_t section) const override;
    uint32_t GetSectionFirstVertex(uint32_t section) const override;
    void GetFaceVertices(uint32_t face, uint16_t out[3]) const override;

private:
    // Vertex v of section s when the quad's record is held.
    bool Find(uint32_t vertex, int32_t& section, int32_t& local) const;
    CGroundDetail& m_detail;
};

// A detail object of the record, read in place.
class CDetailObjectView : public CParamRecordView
{
public:
    using CParamRecordView::CParamRecordView;
    const char* GetSourceTexture() const { return String(GroundDetailRecord::OBJECT_SOURCE_TEXTURE); }
    float GetMinSize() const { return Number(GroundDetailRecord::OBJECT_MIN_SIZE); }
    float GetMaxSize() const { return Number(GroundDetailRecord::OBJECT_MAX_SIZE); }
    float GetAspectRatio() const { return Number(GroundDetailRecord::OBJECT_ASPECT_RATIO); }
    CColor GetColorRange1() const { return Color(GroundDetailRecord::OBJECT_COLOR_RANGE1); }
    CColor GetColorRange2() const { return Color(GroundDetailRecord::OBJECT_COLOR_RANGE2); }
    float GetPivotX() const { return Number(GroundDetailRecord::OBJECT_PIVOT_X); }
    float GetPivotY() const { return Number(GroundDetailRecord::OBJECT_PIVOT_Y); }
    float GetWarpScalar() const { return Number(GroundDetailRecord::OBJECT_WARP_SCALAR); }
    float GetBlendThreshold() const { return Number(GroundDetailRecord::OBJECT_BLEND_THRESHOLD); }
    float GetMinNormalZ() const { return Number(GroundDetailRecord::OBJECT_MIN_NORMAL_Z); }
    float GetMaxNormalZ() const { return Number(GroundDetailRecord::OBJECT_MAX_NORMAL_Z); }
    bool GetScaleWeightFalloff() const { return Boolean(GroundDetailRecord::OBJECT_SCALE_WEIGHT_FALLOFF); }
    bool GetScaleSlopeFalloff() const { return Boolean(GroundDetailRecord::OBJECT_SCALE_SLOPE_FALLOFF); }
};

class CGroundDetail : public CRenderableSource, public CRenderableInstance
{
public:
    // Takes the "GroundDetailConst" record, released through its definition when destroyed. With a
    // rasterizer the source gets its buffers and packed texture.
    CGroundDetail(void* params, float detailLevel, CRasterizerInterface* rasterizer);
    ~CGroundDetail() override;

    // Source and instance parts: every section shows the packed material.
    uint32_t GetMaterialCount() const override { return 1; }
    CMaterial* GetMaterial(uint32_t index) const override;
    bool IsSectionInPass(uint32_t section, uint32_t pass) override;
    CMaterial* GetSectionMaterial(uint32_t) override { return m_packedMaterial.get(); }

    // Moves the ring with the camera, refills the dirty sections and re-packs them; answers how
    // many were filled.
    int32_t Prepare(const C3DVector& cameraPosition, const CGroundDetailGround& ground,
                    CSpatialQueryExpr* visibility);
    void UpdateVisibility(const C3DVector& cameraPosition, CSpatialQueryExpr* visibility);
    void FillSection(int32_t s, const CGroundDetailGround& ground);
    // Section boxes: blue when visible, red otherwise.
    void DrawDebug(CSceneDrawContext& context);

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
    bool HasQuadRecords(int32_t s) const
    {
        return size_t(s) < m_sections.size() && m_sections[size_t(s)].m_quads.size() ==
                                                    size_t(m_sections[size_t(s)].m_quadCount);
    }

    bool IsReady() const { return m_quadsPerSection > 0 && m_sectionsPerSide > 0; }
    bool Fades() const { return (m_instanceFlags & GROUND_DETAIL_FADES) != 0; }
    void GetFadeDistances(float& begin, float& end) const
    {
        begin = m_fadeBegin;
        end = m_fadeEnd;
    }
    CMaterial* GetPackedMaterial() const { return m_packedMaterial.get(); }

    // The record's values, read in place.
    const CParamRecordView& GetParams() const { return m_view; }
    uint32_t GetDetailObjectCount() const;
    CDetailObjectView GetDetailObject(uint32_t index) const;
    uint32_t GetMappingCount() const;
    float GetMappingDensity(uint32_t mapping) const;
    uint32_t GetMappingEntryCount(uint32_t mapping) const;
    CDetailMappingEntry GetMappingEntry(uint32_t mapping, uint32_t entry) const;
    float GetSectionSize() const { return m_view.Number(GroundDetailRecord::SECTION_SIZE); }
    bool UsesSoftAlpha() const { return m_view.Boolean(GroundDetailRecord::USE_SOFT_ALPHA); }

    void* m_params = nullptr;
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
    uint32_t m_instanceFlags = 0;
    float m_fadeBegin = 0.0f;
    float m_fadeEnd = 0.0f;
    float m_largestScale = 0.0f;
    float m_inverseLargestScale = 0.0f;
    // The rasterizer that holds the buffers; null when none was given.
    CRasterizerInterface* m_rasterizer = nullptr;

private:
    void BuildPackedTexture(CRasterizerInterface* rasterizer);

    CParamRecordView m_view;
    std::unique_ptr<CMaterial> m_packedMaterial;
    std::unique_ptr<CGroundDetailGeometry> m_geometryAdapter;
};

// The uniform number a section's random state yields after one step.
float GroundDetailRandom(uint32_t& state);
