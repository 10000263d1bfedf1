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

// What the level asks of a lightmap build's unwrapping.
struct LightmapPackParams
{
    // Side of a lightmap texture in texels.
    uint32_t m_maxTextureSize = 256;
    float m_metresPerTexel = 0.5f;
    // Put every chart into one texture when that is possible.
    bool m_bSingleTexture = false;
    // Smallest side of a finished lightmap texture.
    int32_t m_minTextureSize = 16;
    // Run the texture compressor over the finished lightmaps.
    bool m_bCompress = false;
};

// One square lightmap texture and the charts placed in it (pointers into the entries' charts).
struct LightmapPackTexture
{
    uint32_t m_side = 0;
    std::vector<LightmapChart*> m_charts;
};

// Entries are held by pointer so that the charts' entry pointers stay valid while entries are added.
struct LightmapPackResult
{
    std::vector<std::unique_ptr<LightmapPackEntry>> m_entries;
    std::vector<LightmapPackTexture> m_textures;
};

// Smallest and largest texture side the packer works with.
constexpr int32_t LIGHTMAP_MIN_TEXTURE_SIDE = 8;
constexpr int32_t LIGHTMAP_MAX_TEXTURE_SIDE = 65536;
// Largest chart side as a fraction of the texture side.
constexpr float LIGHTMAP_CHART_LIMIT = 0.25f;
// Single-texture mode gives up after this many coarsening steps and packs several textures.
constexpr int LIGHTMAP_SINGLE_TEXTURE_RETRIES = 256;
// Channel corners are 16-bit entry indices; an own entry per corner bounds the faces of a mesh.
constexpr uint32_t LIGHTMAP_MAX_MESH_FACES = 65536 / 3;

class CLightmapPacker
{
public:
    // Directions of the projection frames, in frame order.
    static constexpr int PROJECTION_COUNT = 6;

    // Sizes below 8 become 8; a metres per texel that is not a positive number becomes 1.0.
    CLightmapPacker(float metresPerTexel, int32_t maxTextureSize, int32_t minTextureSize = 8,
                    bool bSingleTexture = false);

    // Charts every instance of the root's tree (breadth first), distributes the charts over square
    // textures and maps every face onto its chart's texels. The result stays the packer's.
    LightmapPackResult& PackLightmaps(CMeshInstance* root);
    // Texel sizes from the metric sizes; fixed-size charts take 2 x 2; sides 2 to maxPixels.
    static void SizeCharts(std::span<LightmapChart* const> charts, float metresPerTexel, uint32_t maxPixels);
    // Makes the next texture from charts packed into w x h and maps their faces onto it.
    void AssignTexture(std::span<LightmapChart* const> charts, int32_t usedWidth, int32_t usedHeight);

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
    std::vector<std::unique_ptr<LightmapPackEntry>>& GetEntries() { return m_result->m_entries; }
    LightmapPackResult& GetResult() { return *m_result; }
    // Texel sides of the largest chart the packs allow.
    uint32_t GetMaxChartPixels() const { return uint32_t(LIGHTMAP_CHART_LIMIT * float(m_maxTextureSize)); }

    float m_metresPerTexel;
    int32_t m_maxTextureSize;
    int32_t m_minTextureSize;
    bool m_bSingleTexture;
    bool m_bSeparateHidden = true;
    bool m_bSeparateSelfLit = true;

    // Places the charts (sorted in place, longest first) and returns the used width and height,
    // each at least 8, or (10000, 10000) with a log line when a chart finds no place; charts
    // placed before it keep their placements.
    static void PackRects(int32_t outSize[2], std::span<LightmapChart*> charts);

private:
    // False, with no texture made, when the charts do not fit one texture.
    bool PackSingleTexture(std::span<LightmapChart* const> charts);
    void PackSeveralTextures(std::span<LightmapChart* const> charts);

    CXForm m_frames[PROJECTION_COUNT];
    int m_stamp = 0;
    std::unique_ptr<LightmapPackResult> m_result = std::make_unique<LightmapPackResult>();
};
