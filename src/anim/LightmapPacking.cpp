// Lightmap packing: the charts of a mesh tree are sized in texels, distributed over square lightmap
// textures, packed, and every face is mapped onto the texel centres of its chart's rectangle; the
// result becomes texture-coordinate channel 2 of each mesh.
#include "anim/LightmapPacker.h"

#include "core/Log.h"
#include "mesh/GeometrySections.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/TexCoordChannel.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace
{

constexpr uint32_t LIGHTMAP_CHANNEL = 2;
constexpr float LIGHTMAP_WELD_TOLERANCE = 0.0001f;
// Small steps keep the single texture close to the finest resolution that fits, at the price of
// more attempts.
constexpr float SINGLE_TEXTURE_COARSENING = 1.05f;
constexpr float SEVERAL_TEXTURES_COARSENING = 1.2f;
// Two texels are the fewest whose first and last centres differ, so that a chart still spans some
// distance in its texture.
constexpr uint32_t FIXED_CHART_PIXELS = 2;
// A side with at most this metric extent maps every corner onto the first texel centre.
constexpr float MIN_MAPPED_EXTENT = 0.001f;

// Texels along one metric extent, rounded, before the 2-texel floor and the cap.
uint32_t PixelsFor(float extent, float metresPerTexel, uint32_t maxPixels)
{
    // At 0.5 metres per texel, 10 metres give 20 texels; 0.6 metres give 1.2, rounded to 1, and
    // end at the floor of 2.
    const double pixels = std::floor(double(extent) / double(metresPerTexel) + 0.5);
    // Written so that a NaN (a zero extent at zero resolution) takes the floor.
    if (!(pixels >= double(FIXED_CHART_PIXELS)))
        return std::min(FIXED_CHART_PIXELS, maxPixels);
    // A chart over the cap is squeezed into it and so gets coarser light. An infinite quotient,
    // from a positive extent at zero resolution, also ends at the cap before the cast.
    return uint32_t(std::min(pixels, double(maxPixels)));
}

uint32_t NextPowerOfTwo(uint32_t value)
{
    uint32_t side = 1;
    // 200 gives 256, 256 stays 256, and 0 gives 1. The second condition stops at the highest bit,
    // as one more shift would make the side 0 and the loop endless.
    while (side < value && side < (1u << 31))
        side <<= 1;
    return side;
}

// The packer sorts what it is given; packing a copy keeps the list order for the callers.
void PackCopy(int32_t size[2], std::span<LightmapChart* const> charts)
{
    // Only the pointers are copied; the placements still land in the callers' charts.
    std::vector<LightmapChart*> sorted(charts.begin(), charts.end());
    CLightmapPacker::PackRects(size, sorted);
}

bool AllAtFixedSize(std::span<LightmapChart* const> charts)
{
    // True means that a coarser resolution can shrink nothing any more, which is how both packing
    // loops know to stop coarsening.
    for (const LightmapChart* chart : charts)
        if (chart->m_pixelWidth > FIXED_CHART_PIXELS || chart->m_pixelHeight > FIXED_CHART_PIXELS)
            return false;
    return true;
}

} // namespace

LightmapPackResult& CLightmapPacker::PackLightmaps(CMeshInstance* root)
{
    // A fresh result each time, so references and chart pointers from an earlier call end here.
    m_result = std::make_unique<LightmapPackResult>();
    if (!root)
        return *m_result;

    std::vector<CMeshInstance*> instances{root};
    // Goes by index because the vector grows, and may move, while it is being walked; appending
    // children at the end makes the order breadth first.
    for (size_t i = 0; i < instances.size(); ++i)
        for (auto& [child, attachIndex] : instances[i]->m_childEntries)
            if (child)
                instances.push_back(child);

    m_result->m_entries.reserve(instances.size());
    for (CMeshInstance* instance : instances)
        AddInstance(instance);

    // The pointers are collected only once all entries are charted, since a chart vector that grew
    // later would move its charts away from them.
    std::vector<LightmapChart*> charts;
    for (auto& entry : m_result->m_entries)
        for (LightmapChart& chart : entry->m_charts)
            charts.push_back(&chart);
    const uint64_t side = uint64_t(m_maxTextureSize);

    // A chart takes at least 2 x 2 texels, so a texture of side 256 holds at most 16384. With more
    // charts the single-texture attempt is pointless.
    if (m_bSingleTexture && side * side / 4 >= charts.size())
    {
        if (PackSingleTexture(charts))
            return *m_result;
        DebugPrintf("CLightmapPacker::PackLightmaps -- Warning! %d charts do not fit one texture of %d, "
                    "packing several\n",
                    int(charts.size()), int(m_maxTextureSize));
    }
    PackSeveralTextures(charts);
    return *m_result;
}

void CLightmapPacker::SizeCharts(std::span<LightmapChart* const> charts, float metresPerTexel,
                                 uint32_t maxPixels)
{
    for (LightmapChart* chart : charts)
    {
        if (chart->m_bFixedSize)
        {
            chart->m_pixelWidth = FIXED_CHART_PIXELS;
            chart->m_pixelHeight = FIXED_CHART_PIXELS;
            continue;
        }
        chart->m_pixelWidth = PixelsFor(chart->m_bounds.m_max.x, metresPerTexel, maxPixels);
        chart->m_pixelHeight = PixelsFor(chart->m_bounds.m_max.y, metresPerTexel, maxPixels);
    }
}

bool CLightmapPacker::PackSingleTexture(std::span<LightmapChart* const> charts)
{
    double area = 0.0;
    for (const LightmapChart* chart : charts)
        area += double(chart->m_bounds.m_max.x) * double(chart->m_bounds.m_max.y);
    // Starts at the resolution where the charts' total area would just equal the texture's: 6400
    // square metres on side 256 give 80 / 256 = 0.3125 metres per texel. Gaps between charts
    // usually need something coarser, which the loop finds. The configured metres per texel plays
    // no part here.
    float mpp = float(std::sqrt(area)) / float(m_maxTextureSize);
    const uint32_t maxPixels = GetMaxChartPixels();

    int32_t size[2] = {0, 0};
    for (int attempt = 0;; ++attempt)
    {
        SizeCharts(charts, mpp, maxPixels);
        PackCopy(size, charts);
        // Extents equal to the side fit too: the packer never reports less than 8, and charts at
        // their smallest may fill the texture exactly.
        if (size[0] <= m_maxTextureSize && size[1] <= m_maxTextureSize)
            break;
        // Giving up happens before AssignTexture, so the faces still hold metres and the packing
        // into several textures can start afresh.
        if (attempt + 1 >= LIGHTMAP_SINGLE_TEXTURE_RETRIES || AllAtFixedSize(charts))
            return false;
        mpp *= SINGLE_TEXTURE_COARSENING;
    }
    AssignTexture(charts, size[0], size[1]);
    return true;
}

void CLightmapPacker::PackSeveralTextures(std::span<LightmapChart* const> charts)
{
    const uint32_t maxPixels = GetMaxChartPixels();
    // Sizes at the configured resolution are needed first, because the grouping below works with
    // texel areas.
    SizeCharts(charts, m_metresPerTexel, maxPixels);
    const uint64_t side = uint64_t(m_maxTextureSize);
    // A tenth of the area is left for gaps between the charts: side 256 gives a budget of 58982 of
    // its 65536 texels.
    const uint64_t budget = uint64_t(float(side * side) * 0.9f);
    const uint64_t cap = side * side / 4;
    const size_t total = charts.size();

    size_t start = 0;
    while (start < total)
    {
        // The first chart is taken whatever its area, so every round of the outer loop makes
        // progress.
        uint64_t area = uint64_t(charts[start]->m_pixelWidth) * charts[start]->m_pixelHeight;
        size_t end = start + 1;
        while (end < total && end - start < cap)
        {
            const uint64_t next = area + uint64_t(charts[end]->m_pixelWidth) * charts[end]->m_pixelHeight;
            // Charts are taken in list order and the first one that reaches the budget ends the
            // group; later, smaller ones are not tried in its place.
            if (next >= budget)
                break;
            area = next;
            ++end;
        }
        DebugPrintf("Processing Texture %d, Using Groups %d-%d out of %d\n", int(m_result->m_textures.size()),
                    int(start), int(end), int(total));

        // Starts again from the configured value for each texture, so one crowded group does not
        // coarsen the others.
        float mpp = m_metresPerTexel;
        int32_t size[2] = {0, 0};
        for (;;)
        {
            const std::span<LightmapChart* const> taken = charts.subspan(start, end - start);
            SizeCharts(taken, mpp, maxPixels);
            PackCopy(size, taken);
            if (size[0] <= m_maxTextureSize && size[1] <= m_maxTextureSize)
                break;
            if (AllAtFixedSize(taken))
            {
                // Coarser sizes change nothing now: the texture gets fewer charts instead, and the
                // ones left out start the next texture.
                if (taken.size() == 1)
                    break;
                // About an eighth of the charts goes, at least one: 40 become 35, 3 become 2. As a
                // lone chart has left the loop above, the group never becomes empty.
                const size_t drop = std::max<size_t>(1, taken.size() / 8);
                end -= drop;
                DebugPrintf("Pack Failed (%d x %d) - Every chart at its smallest, Using Groups %d-%d\n",
                            size[0], size[1], int(start), int(end));
                continue;
            }
            // From 0.5 the tries go to 0.6, then 0.72 metres per texel.
            mpp *= SEVERAL_TEXTURES_COARSENING;
            DebugPrintf("Pack Failed (%d x %d) - Adjusting Meters Per Pixel to %f\n", size[0], size[1],
                        double(mpp));
        }
        DebugPrintf("Pack Successful (%d x %d)!\n", size[0], size[1]);
        AssignTexture(charts.subspan(start, end - start), size[0], size[1]);
        // The end may have moved back in the loop above; the charts left out are then the first of
        // the next group.
        start = end;
    }
}

// Must run once per chart, after its final placement: it overwrites the face corners, turning
// metres into texture coordinates, and a second run would scale those again. The packing loops
// therefore retry only the sizing and placing.
void CLightmapPacker::AssignTexture(std::span<LightmapChart* const> charts, int32_t usedWidth,
                                    int32_t usedHeight)
{
    const int32_t index = int32_t(m_result->m_textures.size());
    // A used area of 130 x 90 gives side 256. The 1 keeps the side positive for an empty extent.
    uint32_t sideS = NextPowerOfTwo(uint32_t(std::max({usedWidth, usedHeight, 1})));
    sideS = std::max(sideS, uint32_t(m_minTextureSize));
    const float S = float(sideS);

    LightmapPackTexture texture;
    texture.m_side = sideS;
    for (LightmapChart* chart : charts)
    {
        chart->m_texture = index;
        // Coordinates aim at texel centres: on side 256, texels 0 to 19 run from 0.5 / 256 to 19.5
        // / 256. At the outer edge of a texel, bilinear filtering would mix in the neighbouring
        // chart.
        const float uMin = (float(chart->m_x0) + 0.5f) / S;
        const float vMin = (float(chart->m_y0) + 0.5f) / S;
        const float uMax = (float(chart->m_x1) + 0.5f) / S;
        const float vMax = (float(chart->m_y1) + 0.5f) / S;
        float dx = chart->m_bounds.m_max.x;
        float dy = chart->m_bounds.m_max.y;
        const int32_t placedWidth = chart->m_x1 - chart->m_x0 + 1;
        const int32_t placedHeight = chart->m_y1 - chart->m_y0 + 1;
        // Works out from the shapes whether the packer laid the chart on its side. A chart of 10 x
        // 4 metres placed 8 wide and 20 high is wide in metres but not in texels, so it was
        // turned. If rounding made the rectangle square, the axes may be swapped as well, which
        // still fills it.
        const bool turned = (dx > dy) != (placedHeight < placedWidth);
        if (turned)
            std::swap(dx, dy);
        // Stretches the extent over the distance between the first and last texel centre. For 10
        // metres on 20 texels of side 256 that is 19 / 10 / 256 per metre, so x = 10 lands exactly
        // on uMax.
        const float su = dx > MIN_MAPPED_EXTENT ? float(chart->m_x1 - chart->m_x0) / dx / S : 0.0f;
        const float sv = dy > MIN_MAPPED_EXTENT ? float(chart->m_y1 - chart->m_y0) / dy / S : 0.0f;

        LightmapPackEntry* entry = chart->m_entry;
        for (int f : chart->m_faces)
        {
            if (!entry || f < 0 || size_t(f) >= entry->m_faces.size())
                continue;
            LightmapFaceRecord& face = entry->m_faces[size_t(f)];
            face.m_texture = uint16_t(index);
            for (C2DVector& corner : face.m_corners)
            {
                // Both values are read before either is written, because the corner is overwritten
                // in place.
                const float x = turned ? corner.y : corner.x;
                const float y = turned ? corner.x : corner.y;
                // The clamp catches float rounding that would carry a corner past the last texel
                // centre.
                corner.x = std::clamp(uMin + x * su, uMin, uMax);
                corner.y = std::clamp(vMin + y * sv, vMin, vMax);
            }
        }
        texture.m_charts.push_back(chart);
    }
    m_result->m_textures.push_back(std::move(texture));
}

void CMeshInstance::UnwrapLightmapUVs(const LightmapPackParams& params)
{
    // The whole tree is unwrapped together, whichever of its instances the call was made on.
    CMeshInstance* root = GetRootInstance() ? GetRootInstance() : this;
    CShadedMesh* rootMesh = root->GetMesh();
    if (!rootMesh)
        return;
    // The limit is applied while the value is unsigned; a huge size cast first would turn
    // negative.
    const int32_t maxSide = int32_t(std::min<uint32_t>(params.m_maxTextureSize, LIGHTMAP_MAX_TEXTURE_SIDE));
    CLightmapPacker packer(params.m_metresPerTexel, maxSide, params.m_minTextureSize,
                           params.m_bSingleTexture);
    // The result belongs to the packer, which therefore has to live until the loop over the
    // entries is done.
    const LightmapPackResult& result = packer.PackLightmaps(root);

    rootMesh->CreateTextureChannel(LIGHTMAP_CHANNEL, TEXCOORD_FORMAT_FLOAT, 2, true);
    for (const auto& entry : result.m_entries)
    {
        CShadedMesh* mesh = entry->m_instance ? entry->m_instance->GetMesh() : nullptr;
        CMeshGeometry* geometry = mesh ? mesh->GetGeometry() : nullptr;
        CTexCoordChannel* channel = geometry ? geometry->GetChannel(LIGHTMAP_CHANNEL) : nullptr;
        if (!channel)
            continue;
        // Every mesh gets the count for the whole tree, since the faces' texture numbers index one
        // list shared by all entries.
        channel->SetTextureCount(uint32_t(result.m_textures.size()));
        const uint32_t faceCount =
            std::min<uint32_t>(channel->GetFaceCount(), uint32_t(entry->m_faces.size()));
        // Entries are addressed in 16 bits: beyond that many corners they would overwrite each other.
        if (faceCount > LIGHTMAP_MAX_MESH_FACES)
        {
            DebugPrintf("CMeshInstance::UnwrapLightmapUVs -- Warning! %s has %d faces, more than %d: left "
                        "without lightmap coordinates\n",
                        mesh->GetName(), int(faceCount), int(LIGHTMAP_MAX_MESH_FACES));
            continue;
        }
        for (uint32_t f = 0; f < faceCount; ++f)
        {
            const LightmapFaceRecord& record = entry->m_faces[f];
            ChannelFace& face = channel->GetFace(f);
            face.m_texture = record.m_texture;
            for (uint32_t k = 0; k < 3; ++k)
                channel->SetEntryUV(face.m_corners[k], record.m_corners[k]);
        }
        // Welding lets corners share entries, so it has to wait until all coordinates are written;
        // a later write to one corner would move the others with it.
        channel->WeldEntries(LIGHTMAP_WELD_TOLERANCE);
        channel->ComputeRange();
    }

    CMeshGeometry* rootGeometry = rootMesh->GetGeometry();
    if (rootGeometry && rootGeometry->GetSections())
        DebugPrintf("Pre-lightmap Stats: NumVBVerts %d, NumSections %d\n",
                    int(rootGeometry->GetSections()->m_corners.size()), int(rootGeometry->GetSectionCount()));
    rootMesh->OptimizeElementOrder(true, -1.0f);
    // Fetched again after the reordering instead of relying on the pointer from before it.
    rootGeometry = rootMesh->GetGeometry();
    if (rootGeometry && rootGeometry->GetSections())
        DebugPrintf("Post-lightmap Stats: NumVBVerts %d, NumSections %d\n",
                    int(rootGeometry->GetSections()->m_corners.size()), int(rootGeometry->GetSectionCount()));
}

// Works the texture side back out of the coordinates: a chart at texel 0 starts at 0.5 / side, so
// the smallest coordinate of the mesh and its sub-meshes gives the side. With textures of several
// sizes the largest one starts lowest and decides the result.
int CShadedMesh::GetLightmapSize(uint32_t) const
{
    // If no face has a lightmap this value stays, and the formula at the end then gives 0.
    float smallest = FLT_MAX;
    std::vector<const CShadedMesh*> stack{this};
    while (!stack.empty())
    {
        const CShadedMesh* mesh = stack.back();
        stack.pop_back();
        for (uint32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
            if (mesh->GetSubMesh(i))
                stack.push_back(mesh->GetSubMesh(i));
        const CMeshGeometry* geometry = mesh->GetGeometry();
        const CTexCoordChannel* channel = geometry ? geometry->GetChannel(LIGHTMAP_CHANNEL) : nullptr;
        if (!channel || geometry->GetFaceCount() == 0)
            continue;
        const uint32_t faceCount = std::min(geometry->GetFaceCount(), channel->GetFaceCount());
        for (uint32_t f = 0; f < faceCount; ++f)
        {
            // A face the unwrap gave no lightmap (a sub-mesh without an instance) holds (0, 0),
            // which would read as any side.
            if (channel->GetFace(f).m_texture == TEXCOORD_NO_TEXTURE)
                continue;
            for (uint32_t k = 0; k < 3; ++k)
            {
                const C2DVector uv = channel->GetCornerUV(f, k);
                smallest = std::min(smallest, std::min(uv.x, uv.y));
            }
        }
    }
    // A coordinate of exactly 0 has no side to give and would divide by zero below.
    if (smallest == 0.0f)
        return 256;
    // A smallest coordinate of 0.001953125 gives 256; the rounding absorbs small float errors.
    const double side = std::floor(1.0 / (2.0 * double(smallest)) + 0.5);
    // Casting a double outside the range of int is undefined, and a tiny or negative coordinate
    // could lead there.
    return int(std::clamp(side, double(INT_MIN), double(INT_MAX)));
}
