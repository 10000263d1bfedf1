// Lightmap packing: the charts of a mesh tree and their placement in square lightmap textures.
// Chart records live by value in their pack entry; texture lists hold pointers to them.
#pragma once

#include "core/Box.h"
#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class CMeshInstance;
struct LightmapPackEntry;

// One face of an instance while it is charted and placed.
struct LightmapFaceRecord
{
    // Projected metres while charting; texture coordinates once placed.
    C2DVector m_corners[3];
    uint16_t m_texture = 0xFFFF;
    // Index of the projection frame the face was laid onto.
    uint16_t m_projection = 0xFFFF;
    int m_chart = -1;
    // Visit mark of the charting floods.
    int m_stamp = 0;
};

// A connected set of faces projected into one plane, sized in texels and placed in a texture.
struct LightmapChart
{
    std::vector<int> m_faces;
    // Extent in metres; after creation its minimum is 0, so max x and y are width and height.
    CBox m_bounds;
    uint32_t m_pixelWidth = 0;
    uint32_t m_pixelHeight = 0;
    // Inclusive texel rectangle in its texture.
    int32_t m_x0 = 0;
    int32_t m_y0 = 0;
    int32_t m_x1 = 0;
    int32_t m_y1 = 0;
    int32_t m_texture = -1;
    // Always takes 2 x 2 texels.
    bool m_bFixedSize = false;
    LightmapPackEntry* m_entry = nullptr;
};

// Chart sides reported when a chart finds no place.
constexpr int32_t PACK_FAILED_EXTENT = 10000;
// Smallest extent the chart form reports.
constexpr int32_t PACK_MIN_EXTENT = 8;

// One mesh instance of the tree with its faces and charts.
struct LightmapPackEntry
{
    CMeshInstance* m_instance = nullptr;
    std::vector<LightmapFaceRecord> m_faces;
    std::vector<LightmapChart> m_charts;
};

// A flood stops growing once it holds this many faces.
constexpr size_t CHART_FLOOD_LIMIT = 400;
// Neighbours whose projections come nearer than this do not share a chart.
constexpr float CHART_OVERLAP_TOLERANCE = 0.05f;
constexpr float LIGHTMAP_SCALAR_MIN = 0.01f;
constexpr float LIGHTMAP_SCALAR_MAX = 100.0f;

class CLightmapPacker
{
public:
    // Directions of the projection frames, in frame order.
    static constexpr int PROJECTION_COUNT = 6;

    CLightmapPacker(float metresPerTexel, int32_t maxTextureSize);

    // Appends the instance's entry and charts all its faces.
    void AddInstance(CMeshInstance* instance);
    // Fills the corners and the projection of every face of the entry.
    static void ProjectFaces(LightmapPackEntry& entry, const CXForm frames[PROJECTION_COUNT]);
    // Makes the charts of the listed faces (each of whose chart is then set).
    void BuildCharts(LightmapPackEntry& entry, std::span<const int> faces, bool fixedSize);
    // Turns the faces' corners so their bounds are small and near square; returns those bounds.
    static CBox OrientChart(LightmapPackEntry& entry, std::span<const int> faces);

    // Charts longer than this on a side are split (metres).
    float GetMaxChartExtent() const { return m_metresPerTexel * 0.25f * float(m_maxTextureSize); }
    const CXForm* GetFrames() const { return m_frames; }
    std::vector<std::unique_ptr<LightmapPackEntry>>& GetEntries() { return m_entries; }

    float m_metresPerTexel;
    int32_t m_maxTextureSize;
    bool m_bSeparateHidden = true;
    bool m_bSeparateSelfLit = true;

    // Places the charts (sorted in place, longest first) and returns the used width and height,
    // each at least 8, or (10000, 10000) with a log line when a chart finds no place; charts
    // placed before it keep their placements.
    static void PackRects(int32_t outSize[2], std::span<LightmapChart*> charts);

private:
    CXForm m_frames[PROJECTION_COUNT];
    int m_stamp = 0;
    std::vector<std::unique_ptr<LightmapPackEntry>> m_entries;
};
