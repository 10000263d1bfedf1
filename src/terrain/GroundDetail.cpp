/*
 * Scatters small textured quads over the terrain in a square grid of sections that follows the
 * camera. The constructor sizes the grid, derives per-mapping and per-object tables from the
 * parameter record and packs the object textures into one material. After that, Prepare drives the
 * work: it re-places the grid, refills sections marked dirty through FillSection, uploads them,
 * frees their quad records and updates the visible flags. CGroundDetailGeometry shows the same
 * section arrays to the renderer as one indexed mesh in which every section owns a fixed block of
 * vertices and faces. Because the records are freed after upload, its per-vertex getters fall back
 * to defaults when a record is gone.
 */
#include "terrain/GroundDetail.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/Settings.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Profiler.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/DebugDraw.h"
#include "mesh/VertexWarps.h"
#include "params/MultiParamDef.h"
#include "platform/d3d9/D3D9.h"
#include "render/RasterizerInterface.h"
#include "scene/SpatialQuery.h"
#include "terrain/GroundTypes.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

using namespace GroundDetailRecord;

namespace
{

// Far from anywhere: the first Prepare always places the ring.
constexpr float UNPLACED = 1.0e30f;
constexpr int32_t GROUND_DETAIL_MEMORY_CATEGORY = 10;
constexpr const char* MISSING_TEXTURE = "data/engine/textures/Outline.tga";
constexpr uint32_t PACKED_RENDER_FLAGS = 0x30000000u;

// Opens a profiler section for the lifetime of the object, so early returns close it too. Only the
// pointer to the name is kept, so the string must outlive the scope; the callers here pass
// literals.
struct ProfileScope
{
    explicit ProfileScope(const char* name) : m_name(name) { GetProfiler().BeginSection(name, TERRAIN_PROFILE_MASK); }
    ~ProfileScope() { GetProfiler().EndSection(m_name, TERRAIN_PROFILE_MASK); }
    const char* m_name;
};

// Pushes a memory category and pops it on scope exit. The manager is remembered from construction,
// so push and pop go to the same one, and both are skipped if there was none.
struct MemoryCategoryScope
{
    explicit MemoryCategoryScope(int32_t category) : m_manager(GetMemoryManager())
    {
        if (m_manager)
            m_manager->PushCategory(category);
    }
    ~MemoryCategoryScope()
    {
        if (m_manager)
            m_manager->PopCategory();
    }
    CMemoryManager* m_manager;
};

// Gives null for a missing data set, a null or empty name, an unknown asset or an asset of another
// type. The type check is what makes the downcast valid.
CMaterial* FindTexture(const char* name)
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    if (!dataSet || !name || !*name)
        return nullptr;
    CSourceAsset* asset = dataSet->GetAssetByName(name);
    return asset && asset->GetAssetType() == ASSET_TYPE_MATERIAL ? static_cast<CMaterial*>(asset) : nullptr;
}

}  // namespace

// Advances a linear congruential generator modulo 2^32 and returns a value in [0, 1). The caller
// owns the state, so the same seed repeats the same sequence.
float GroundDetailRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    // The low 23 bits become the mantissa of a float in [1, 2), and subtracting 1 moves it to [0,
    // 1). From state 0 the new state is 0x3C6EF35F, whose low bits 0x6EF35F give about 0.867.
    const uint32_t bits = 0x3F800000u | (state & 0x007FFFFFu);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f - 1.0f;
}

// Returns false with both arrays untouched if the terrain has no type grid, and false with every
// element at -1 if the grid wrote nothing for the point. Callers may use the arrays only after
// true.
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

// Takes over params, which the destructor deletes, and accepts null for both pointers. Without
// params all counts are zero and no texture is built. The order matters: the render info must
// exist before the texture is packed, and the geometry adapter before the first upload.
CGroundDetail::CGroundDetail(void* params, float detailLevel, CRasterizerInterface* rasterizer)
    : m_params(params), m_view(params)
{
    MemoryCategoryScope category(GROUND_DETAIL_MEMORY_CATEGORY);
    const float d = detailLevel;
    const float sectionSize = params ? GetSectionSize() : 0.0f;
    int64_t q = 0, n = 0;
    if (params)
    {
        const int32_t quadsHigh = m_view.Integer(QUADS_HIGH), quadsLow = m_view.Integer(QUADS_LOW);
        const int32_t sidesHigh = m_view.Integer(SECTIONS_HIGH), sidesLow = m_view.Integer(SECTIONS_LOW);
        // Linear blend from the low to the high setting, rounded down. With low 10, high 21 and
        // detail 0.5 this is 0.5 * 11 + 10 = 15.5, so 15 quads.
        q = int64_t(std::floor(d * float(quadsHigh - quadsLow) + float(quadsLow)));
        n = int64_t(std::floor(d * float(sidesHigh - sidesLow) + float(sidesLow)));
    }
    // Negative counts or a section size that is not positive leave the ground detail empty.
    if (n < 0 || q < 0 || !(sectionSize > 0.0f))
    {
        if (n != 0 || q != 0)
            DebugPrintf("GroundDetail: %d sections per side, %d quads, section size %g: no ground detail\n", int(n),
                        int(q), double(sectionSize));
        // Only the quad count is forced to zero here; a section count that is not negative
        // survives, so the sections exist but Prepare returns at once. The negated comparison
        // above also catches a section size that is NaN.
        q = 0;
        if (n < 0)
            n = 0;
    }
    // Huge counts are refused rather than allocated.
    if (n > 256)
    {
        DebugPrintf("GroundDetail: %d sections per side: no ground detail\n", int(n));
        n = 0;
        q = 0;
    }
    if (n == 0)
        q = 0;
    // More vertices than 16-bit indices reach would wrap: fewer quads per section.
    if (n > 0 && n * n * q * 4 > GROUND_DETAIL_MAX_VERTICES)
    {
        // Each section needs n * n * 4 vertices per quad step, 256 for n = 8. Integer division
        // rounds down, so the total stays within the limit; for a large n it reaches zero and
        // nothing is drawn.
        const int64_t fitting = GROUND_DETAIL_MAX_VERTICES / (n * n * 4);
        DebugPrintf("GroundDetail: %d x %d sections of %d quads exceed 16-bit indices, using %d quads\n", int(n),
                    int(n), int(q), int(fitting));
        q = fitting;
    }
    m_quadsPerSection = int32_t(q);
    m_sectionsPerSide = int32_t(n);
    m_totalSections = m_sectionsPerSide * m_sectionsPerSide;
    m_gridLength = float(m_sectionsPerSide) * sectionSize;
    // Squared distances from this position can overflow a float to infinity, which still compares
    // greater than the thresholds in Prepare.
    m_lastCamera = C3DVector{UNPLACED, UNPLACED, UNPLACED};
    m_originX = m_originY = UNPLACED;

    m_sections.resize(size_t(m_totalSections));
    m_drawOrder.resize(size_t(m_totalSections));
    for (int32_t j = 0; j < m_totalSections; ++j)
    {
        // Sections are stored row by row: with 3 per side, section 7 is column 1, row 2. This slot
        // never changes; only the offsets set in Prepare move a section through the world.
        CDetailSection& section = m_sections[size_t(j)];
        section.m_column = j % m_sectionsPerSide;
        section.m_row = j / m_sectionsPerSide;
        section.m_basePoints.reserve(size_t(m_quadsPerSection));
        section.m_quads.reserve(size_t(m_quadsPerSection));
        m_drawOrder[size_t(j)] = j;
    }

    // Quads per unit of area if every sample were kept. It is the upper bound on density, and the
    // mappings are thinned relative to it.
    const float maxDensity = sectionSize > 0.0f ? float(m_quadsPerSection) / (sectionSize * sectionSize) : 0.0f;
    for (uint32_t m = 0; m < GetMappingCount(); ++m)
    {
        const uint32_t count = GetMappingEntryCount(m);
        float total = 0.0f;
        for (uint32_t e = 0; e < count; ++e)
            total += GetMappingEntry(m, e).m_percent;
        std::vector<float> shares;
        float running = 0.0f;
        for (uint32_t e = 0; e < count; ++e)
        {
            const float percent = GetMappingEntry(m, e).m_percent;
            running += percent;
            // Running sums let one random number pick an entry: percents 20, 30 and 50 become 0.2,
            // 0.5 and 1.0. The percents need not add up to 100. A total that is not positive would
            // divide badly, so the raw percents are stored instead.
            shares.push_back(total > 0.0f ? running / total : percent);
        }
        m_cumulativeShares.push_back(std::move(shares));
        const float density = GetMappingDensity(m);
        // The density is squared, so it counts per unit of length. With 100 quads in a 10 x 10
        // section the maximum is 1, and a density of 0.5 keeps 0.25 of the samples. The clamp caps
        // mappings that ask for more than the section can hold.
        m_mappingAcceptance.push_back(
            maxDensity > 0.0f ? std::clamp(density * density / maxDensity, 0.0f, 1.0f) : 0.0f);
    }

    for (uint32_t i = 0; i < GetDetailObjectCount(); ++i)
    {
        // One entry per detail object, at the object's own index. The four pivot values are the
        // distances from the pivot to the edges of a unit quad, so a pivot of 0.5 gives -0.5 and
        // 0.5.
        const CDetailObjectView object = GetDetailObject(i);
        CDetailRenderInfo info;
        info.m_negPivotX = -object.GetPivotX();
        info.m_negPivotY = -object.GetPivotY();
        info.m_onePivotX = 1.0f - object.GetPivotX();
        info.m_onePivotY = 1.0f - object.GetPivotY();
        // Reciprocal of the slope band, so that FillSection can map normal.z to 0..1 with one
        // multiplication. Zero marks an empty or inverted band and turns the slope fade off.
        info.m_slopeFactor = object.GetMaxNormalZ() > object.GetMinNormalZ()
                                 ? 1.0f / (object.GetMaxNormalZ() - object.GetMinNormalZ())
                                 : 0.0f;
        m_renderInfo.push_back(info);
    }

    // Writes texture coordinates into m_renderInfo, so it has to follow the loop above.
    if (params)
        BuildPackedTexture(rasterizer);

    m_flags = GROUND_DETAIL_SOURCE_FLAGS;
    m_localBounds = CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1));
    const float diagonal = m_localBounds.GetSize().Length();
    SetBoundingRadius(diagonal);
    SetOriginRadius(diagonal * 0.5f);
    SetMaxUVMagnitude(1.0f);

    const float wavespeed = params ? m_view.Number(WAVESPEED) : 0.0f;
    const float period = params ? m_view.Number(DEFAULT_PERIOD) : 0.0f;
    const float amplitude = params ? m_view.Number(MAX_AMPLITUDE) : 0.0f;
    // All three must be positive; the period is also divided by below.
    m_bWind = wavespeed > 0.0f && amplitude > 0.0f && period > 0.0f;
    if (m_bWind)
    {
        auto warp = std::make_unique<CWarpParameters>();
        warp->m_waveSpeed = wavespeed;
        warp->m_wavePeriod = period;
        warp->m_inversePeriod = 1.0f / period;
        warp->m_maxSlope = amplitude;
        warp->m_amountScale = 1.0f;
        warp->m_inverseAmountScale = 1.0f;
        warp->m_axisScale = C3DVector(1.0f, 1.0f, 1.0f);
        warp->m_direction1 = C3DVector(1.0f, 0.0f, 0.0f);
        warp->m_direction2 = C3DVector(0.0f, 1.0f, 0.0f);
        SetWarpParameters(std::move(warp));
    }
    const float fadeBegin = params ? m_view.Number(FADE_BEGIN) : 0.0f;
    const float fadeEnd = params ? m_view.Number(FADE_END) : 0.0f;
    if (fadeBegin > 0.0f && fadeEnd > 0.0f)
    {
        m_instanceFlags |= GROUND_DETAIL_FADES;
        // The fade parameters are fractions of half the grid length, which is the distance from
        // the centre to an edge. With a grid length of 80, a value of 0.5 becomes 20.
        m_fadeBegin = m_gridLength * fadeBegin / 2.0f;
        m_fadeEnd = m_gridLength * fadeEnd / 2.0f;
    }

    float largest = 0.0f;
    for (uint32_t m = 0; m < GetMappingCount(); ++m)
        for (uint32_t e = 0; e < GetMappingEntryCount(m); ++e)
        {
            const CDetailMappingEntry entry = GetMappingEntry(m, e);
            // Entries may name an object that does not exist; they are skipped here just as
            // FillSection skips them.
            if (entry.m_objectType >= 0 && uint32_t(entry.m_objectType) < GetDetailObjectCount())
                largest = std::max(largest, entry.m_sizeScalar * GetDetailObject(uint32_t(entry.m_objectType)).GetMaxSize());
        }
    m_largestScale = largest;
    // The small addition keeps the division valid when no entry has a size. The scale and the
    // offset factor below are reciprocals built from the same sum, so change them together.
    m_inverseLargestScale = 1.0f / (largest + 0.001f);
    // The packed corner offsets span the largest quad.
    m_compression.m_facingScale = m_inverseLargestScale;
    m_compression.m_offsetFactor = largest + 0.001f;

    m_geometryAdapter = std::make_unique<CGroundDetailGeometry>(*this);
    // The adapter stays owned by m_geometryAdapter, which is why the destructor detaches it before
    // the members go away.
    SetGeometry(m_geometryAdapter.get(), false);
    // The rasterizer is remembered only if something is uploaded. Prepare and the destructor use
    // m_rasterizer as the sign that there are buffers to update or release.
    if (int64_t(m_totalSections) * m_quadsPerSection != 0 && rasterizer)
    {
        m_rasterizer = rasterizer;
        std::vector<CRenderableSource*> list{static_cast<CRenderableSource*>(this)};
        rasterizer->UploadRenderableSources(list);
    }
    SetSource(static_cast<CRenderableSource*>(this));
}

// The rasterizer lets go first, while the geometry and sections it was given still exist. The
// parameter instance goes last and is returned through the definition that manages it.
CGroundDetail::~CGroundDetail()
{
    if (m_rasterizer)
        m_rasterizer->ReleaseRenderableSource(static_cast<CRenderableSource*>(this));
    SetGeometry(nullptr, false);
    if (m_params)
        if (CMultiParamDef* def = GetGroundDetailParamDef())
            def->DeleteInstance(&m_params);
}

// Packs one texture per detail object into a single material and stores where each landed, so all
// quads can be drawn with one material. Objects without a usable texture get the engine's
// placeholder.
void CGroundDetail::BuildPackedTexture(CRasterizerInterface* rasterizer)
{
    const uint32_t count = GetDetailObjectCount();
    if (count == 0)
        return;
    std::vector<CPackedTextureEntry> entries;
    std::vector<CMaterial*> loaded;
    for (uint32_t i = 0; i < count; ++i)
    {
        CMaterial* material = FindTexture(GetDetailObject(i).GetSourceTexture());
        if (!material)
            material = FindTexture(MISSING_TEXTURE);
        CPackedTextureEntry entry;
        entry.material = material;
        // Pushed even if the material is null or repeated, because entry i must match object i
        // when the coordinates are copied back.
        entries.push_back(entry);
        // A texture shared by several objects is listed once, so it is unloaded once below.
        if (material && std::find(loaded.begin(), loaded.end(), material) == loaded.end())
            loaded.push_back(material);
    }
    const int32_t textureSize = m_view.Integer(TEXTURE_SIZE);
    const int32_t columns = m_view.Integer(PACKED_X), rows = m_view.Integer(PACKED_Y);
    const float terrainDetail = GetTerrainDetail();
    CMaterial* packed = nullptr;
    // The configured columns and rows are used only if they have a cell for every object;
    // otherwise the packer gets no fixed layout. The product is taken in 64 bits so that large
    // settings cannot overflow.
    if (int64_t(columns) * rows >= int64_t(count))
    {
        packed = CreatePackedTexture(entries, terrainDetail < 0.25f ? textureSize / 2 : textureSize, 0, 1, columns,
                                     rows);
    }
    else if (terrainDetail < 0.75f)
    {
        // Changes the parameter record itself, and does so before the blend mode is chosen further
        // down.
        if (terrainDetail < 0.25f)
            StoreParamField<uint32_t>(m_params, 0u, USE_SOFT_ALPHA);
        packed = CreatePackedTexture(entries, textureSize / 2, 16, 0, 1, 1);
    }
    else
    {
        packed = CreatePackedTexture(entries, textureSize, 8, 0, 1, 1);
    }
    // The source textures are needed only while packing. The entries still point at them, but from
    // here on only their coordinates are read.
    if (CSourceDataSet* dataSet = GetWorldDataSet())
        for (CMaterial* material : loaded)
            dataSet->UnloadObject(material, true, true);
    if (!packed)
    {
        // The material stays empty, so GetMaterial returns null, and the render info keeps the
        // coordinates it had.
        DebugPrintf("GroundDetail: the detail textures could not be packed\n");
        return;
    }
    m_packedMaterial.reset(packed);
    if (EngineDebug)
        packed->SaveTarga("PackedGrasses.tga", false, 0);
    packed->SetBlendMode(UsesSoftAlpha() ? 0x200u : 0x100u, uint32_t(m_view.Integer(HARD_EDGE_THRESHOLD)), 0, true);
    packed->m_renderFlags |= PACKED_RENDER_FLAGS;
    if (rasterizer && packed->GetPrimaryBitmap())
    {
        std::vector<uint32_t> formats{platform::D3DFMT_A4R4G4B4, platform::D3DFMT_A8R8G8B8, platform::D3DFMT_A1R5G5B5};
        CTextureBitmap* bitmap = packed->GetPrimaryBitmap();
        rasterizer->CreateCustomTextures(bitmap, formats, int32_t(bitmap->GetWidth()), int32_t(bitmap->GetHeight()), 1,
                                         false, true, false, false, true);
    }
    for (uint32_t i = 0; i < count && i < m_renderInfo.size(); ++i)
    {
        m_renderInfo[i].m_u0 = entries[i].u0;
        m_renderInfo[i].m_v0 = entries[i].v0;
        m_renderInfo[i].m_u1 = entries[i].u1;
        m_renderInfo[i].m_v1 = entries[i].v1;
    }
}

// Every section shares the one packed material, so the argument is ignored. Null if there were no
// objects or the packing failed.
CMaterial* CGroundDetail::GetMaterial(uint32_t) const
{
    return m_packedMaterial.get();
}

// Reads the flag left by the last UpdateVisibility and ignores the pass number. A section number
// out of range counts as not in the pass.
bool CGroundDetail::IsSectionInPass(uint32_t section, uint32_t)
{
    return section < m_sections.size() && m_sections[section].m_visible != 0;
}

// Zero without params keeps loops over the objects from ever reaching GetDetailObject, which reads
// the record unchecked. GetMappingCount guards the mapping getters in the same way.
uint32_t CGroundDetail::GetDetailObjectCount() const
{
    return m_params ? m_view.VectorCount(DETAIL_OBJECTS) : 0;
}

CDetailObjectView CGroundDetail::GetDetailObject(uint32_t index) const
{
    // The element size is given as the offset of the last field plus its four bytes, so a field
    // added behind it has to be reflected here.
    return CDetailObjectView(m_view.VectorElement(DETAIL_OBJECTS, index, OBJECT_SCALE_SLOPE_FALLOFF + 4));
}

uint32_t CGroundDetail::GetMappingCount() const
{
    return m_params ? m_view.VectorCount(DETAIL_MAPPING) : 0;
}

float CGroundDetail::GetMappingDensity(uint32_t mapping) const
{
    // The element size ends after the nested entry list. The same expression stands in all three
    // mapping getters and must stay equal, or they would step through the records differently.
    return CParamRecordView(m_view.VectorElement(DETAIL_MAPPING, mapping, MAPPING_ENTRIES + 12)).Number(MAPPING_DENSITY);
}

uint32_t CGroundDetail::GetMappingEntryCount(uint32_t mapping) const
{
    return CParamRecordView(m_view.VectorElement(DETAIL_MAPPING, mapping, MAPPING_ENTRIES + 12))
        .VectorCount(MAPPING_ENTRIES);
}

CDetailMappingEntry CGroundDetail::GetMappingEntry(uint32_t mapping, uint32_t entry) const
{
    // Two steps: first the mapping record in the outer list, then the entry in the list nested
    // inside it. Neither index is checked here.
    const CParamRecordView element(m_view.VectorElement(DETAIL_MAPPING, mapping, MAPPING_ENTRIES + 12));
    const CParamRecordView e(element.VectorElement(MAPPING_ENTRIES, entry, ENTRY_SIZE));
    return CDetailMappingEntry{e.Integer(ENTRY_OBJECT_TYPE), e.Number(ENTRY_PERCENT), e.Number(ENTRY_SIZE_SCALAR)};
}

// Hidden sections are drawn as well, in the second colour, so the boxes show what UpdateVisibility
// last decided.
void CGroundDetail::DrawDebug(CSceneDrawContext& context)
{
    for (const CDetailSection& section : m_sections)
        DebugDrawBox(context, section.m_bounds.m_box, section.m_visible ? 0xFF0000FFu : 0xFFFF0000u);
}

// Runs the update and returns how many sections were filled. Without new or dirty sections only
// the visibility is recomputed. The ring follows the camera in x and y; height matters only to
// filling and visibility.
int32_t CGroundDetail::Prepare(const C3DVector& camera, const CGroundDetailGround& ground,
                               CSpatialQueryExpr* visibility)
{
    if (m_quadsPerSection == 0 || m_sectionsPerSide == 0)
        return 0;
    const float size = GetSectionSize();
    ProfileScope countSection("GrassSectionCount");
    const float dx = camera.x - m_lastCamera.x;
    const float dy = camera.y - m_lastCamera.y;
    // The grid is reconsidered only after a move of more than half a section, which avoids
    // refilling when the camera jitters around a cell border.
    if (dx * dx + dy * dy > (size / 2.0f) * (size / 2.0f))
    {
        // World cell of the grid's lower corner, with the camera near the middle. With camera.x =
        // 105, grid length 80 and section size 10, floor(6.5) gives column 6, so the grid spans 60
        // to 140.
        const int32_t column = int32_t(std::floor((camera.x - m_gridLength / 2.0f) / size));
        const int32_t row = int32_t(std::floor((camera.y - m_gridLength / 2.0f) / size));
        const float ox = float(column) * size - m_originX;
        const float oy = float(row) * size - m_originY;
        // Continues only if the corner really landed on another cell. Otherwise m_lastCamera is
        // left alone too, since it belongs to the placement.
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
                // Whole grid lengths by which the slot must shift to fall inside the window. With
                // 4 per side and a corner column of 6, slot 1 gives -floor(-1.25) = 2 and lands on
                // column 1 + 2 * 4 = 9. Floor, unlike integer division, also holds for negative
                // columns.
                const int32_t offsetX = -int32_t(std::floor(double(section.m_column - column) / n));
                const int32_t offsetY = -int32_t(std::floor(double(section.m_row - row) / n));
                // A section whose shift is unchanged still covers the same ground and keeps its
                // quads. Only those that leave at one edge and re-enter at the opposite one are
                // refilled.
                if (offsetX != section.m_offsetX || offsetY != section.m_offsetY)
                    section.m_dirty = 1;
                section.m_offsetX = offsetX;
                section.m_offsetY = offsetY;
            }
            if (UsesSoftAlpha())
            {
                // Farthest first, so that soft edges blend over what lies behind them.
                std::vector<float> distance(m_sections.size());
                for (size_t j = 0; j < m_sections.size(); ++j)
                {
                    const CBox& box = m_sections[j].m_bounds.m_box;
                    const C3DVector c = (box.m_min + box.m_max) * 0.5f - camera;
                    distance[j] = c.x * c.x + c.y * c.y + c.z * c.z;
                }
                // Squared distances are enough for ordering. Sections at equal distance keep their
                // previous relative order.
                std::stable_sort(m_drawOrder.begin(), m_drawOrder.end(),
                                 [&](int32_t a, int32_t b) { return distance[size_t(a)] > distance[size_t(b)]; });
            }
        }
    }

    std::vector<int32_t> filled;
    {
        ProfileScope locations("GrassSectionLocations");
        for (int32_t s = 0; s < m_totalSections; ++s)
            if (m_sections[size_t(s)].m_dirty)
            {
                FillSection(s, ground);
                // FillSection leaves the flag set if the section was too far away. Such a section
                // is not uploaded and is tried again on the next call.
                if (!m_sections[size_t(s)].m_dirty)
                    filled.push_back(s);
            }
    }
    // The buffers take the filled sections' vertices; until they exist the records stay for the
    // first upload to read.
    const CGeometryBuffer* geometry = GetGeometryBuffer();
    // Read before the upload below, so it tells whether buffers already existed when this call
    // began.
    const bool bUploaded = geometry && geometry->m_batchHandle >= 0;
    if (!filled.empty() && m_rasterizer)
    {
        ProfileScope hardware("GrassSectionHardware");
        // The upload reads the quad records through the geometry adapter, so it must come before
        // they are freed.
        m_rasterizer->UploadRenderableSource(static_cast<CRenderableSource*>(this), filled);
    }
    {
        ProfileScope visibilitySection("GrassSectionVisibility");
        if (bUploaded && m_rasterizer)
            for (int32_t s : filled)
            {
                std::vector<CDetailQuad>& quads = m_sections[size_t(s)].m_quads;
                quads.clear();
                // Clearing alone would keep the capacity, so the storage is given up as well.
                // m_quadCount and the base points remain for face counts and positions.
                quads.shrink_to_fit();
            }
        // Has to follow the filling, which sets the bounds and quad counts it tests.
        UpdateVisibility(camera, visibility);
    }
    return int32_t(filled.size());
}

// Rebuilds one section from random samples on the ground, each of which may be rejected at several
// points, so m_quadsPerSection is an upper limit. A section beyond the distance limit is left
// empty and dirty.
void CGroundDetail::FillSection(int32_t s, const CGroundDetailGround& ground)
{
    CDetailSection& section = m_sections[size_t(s)];
    section.m_basePoints.clear();
    section.m_quads.clear();
    section.m_quadCount = 0;
    const float size = GetSectionSize();
    // World position of the slot: column 1 shifted by 2 in a grid of 4 sections of size 10 starts
    // at 10 + 2 * 40 = 90.
    const float x0 = float(section.m_column) * size + float(section.m_offsetX) * m_gridLength;
    const float y0 = float(section.m_row) * size + float(section.m_offsetY) * m_gridLength;
    section.m_bounds.m_box.m_min = C3DVector{x0, y0, 0.0f};
    section.m_bounds.m_box.m_max = C3DVector{x0 + size, y0 + size, 0.0f};

    const C3DVector centre = ground.GetPointAt(C3DVector{x0 + size / 2.0f, y0 + size / 2.0f, 0.0f});
    // Sum of the axis distances, height included. With a grid length of 80 the limit is 120, so a
    // section 35 away in both x and y may still differ by 50 in height.
    if (std::fabs(centre.x - m_lastCamera.x) + std::fabs(centre.y - m_lastCamera.y) +
            std::fabs(centre.z - m_lastCamera.z) >
        1.5f * m_gridLength)
        return;

    // Seeding with the section number makes the layout repeatable: the same slot over the same
    // ground gets the same quads again.
    uint32_t state = uint32_t(s);
    float largest = 0.0f;
    float lowZ = 0.0f, highZ = 0.0f;
    bool bAny = false;
    for (int32_t i = 0; i < m_quadsPerSection; ++i)
    {
        // The calls share one state, so adding, removing or reordering a draw in this loop changes
        // every later quad in the section.
        const float u1 = GroundDetailRandom(state);
        const float u2 = GroundDetailRandom(state);
        const C3DVector sample{x0 + u2 * size, y0 + u1 * size, 0.0f};
        int32_t types[4];
        float weights[4];
        if (!ground.GetGroundTypesAt(sample, types, weights))
            continue;
        // Corners are tried in order, each against a fresh draw, and the last one is taken if none
        // hits.
        int corner = 3;
        for (int c = 0; c < 4; ++c)
            if (GroundDetailRandom(state) < weights[c])
            {
                corner = c;
                break;
            }
        const int32_t type = types[corner];
        // Total weight of the chosen type, since several corners may share it. Types 2, 2, 5, 2
        // with weights 0.4, 0.1, 0.3, 0.2 give 0.7 for type 2.
        float w = 0.0f;
        for (int c = 0; c < 4; ++c)
            if (types[c] == type)
                w += weights[c];
        // The type indexes the mapping tables below, so negative and unmapped types have to be
        // dropped first.
        if (type < 0 || uint32_t(type) >= GetMappingCount())
            continue;
        const uint32_t entryCount = GetMappingEntryCount(uint32_t(type));
        // Without entries the share list is empty, and size() - 1 below would wrap around.
        if (entryCount == 0)
            continue;
        // Thins the samples to the mapping's density: an acceptance of 0.25 keeps about a quarter.
        if (GroundDetailRandom(state) > m_mappingAcceptance[size_t(type)])
            continue;
        const std::vector<float>& shares = m_cumulativeShares[size_t(type)];
        const float pick = GroundDetailRandom(state);
        // Finds the first running sum that reaches the draw: with 0.2, 0.5, 1.0 a pick of 0.4
        // selects entry 1. The last entry is the default, so rounding in the sums cannot leave the
        // pick without a result.
        size_t e = shares.size() - 1;
        for (size_t k = 0; k + 1 < shares.size(); ++k)
            if (shares[k] >= pick)
            {
                e = k;
                break;
            }
        const CDetailMappingEntry entry = GetMappingEntry(uint32_t(type), uint32_t(e));
        if (entry.m_objectType < 0 || uint32_t(entry.m_objectType) >= GetDetailObjectCount())
            continue;
        const CDetailObjectView object = GetDetailObject(uint32_t(entry.m_objectType));
        // Keeps an object off ground where its type is only a faint part of the blend.
        if (w < object.GetBlendThreshold())
            continue;
        C3DVector point, normal;
        if (!ground.GetPointAndNormalAt(sample, point, normal))
            continue;
        if (normal.z < object.GetMinNormalZ())
            continue;
        float factor = object.GetScaleWeightFalloff() ? w : 1.0f;
        const float k = m_renderInfo[size_t(entry.m_objectType)].m_slopeFactor;
        if (k > 0.0f && normal.z < object.GetMaxNormalZ())
        {
            // Rises from 0 at the minimum normal z to 1 at the maximum, and serves as the chance
            // of keeping the quad. With limits 0.6 and 0.8, a normal z of 0.7 gives 0.5, so about
            // half remain.
            const float t = (normal.z - object.GetMinNormalZ()) * k;
            if (GroundDetailRandom(state) > t)
                continue;
            if (object.GetScaleSlopeFalloff())
                factor *= object.GetBlendThreshold() + (w - object.GetBlendThreshold()) * t;
        }
        const float quadSize = factor * (object.GetMinSize() + GroundDetailRandom(state) *
                                                                (object.GetMaxSize() - object.GetMinSize())) *
                               entry.m_sizeScalar;
        CColor color = object.GetColorRange1();
        // One draw for all channels, so the result lies on the line between the two colours. The
        // ground colour then tints it, and the factor of 1 leaves alpha alone.
        color.Lerp(object.GetColorRange2(), GroundDetailRandom(state));
        const C3DVector light = ground.GetGroundColorAt(point);
        color.ScaleRGBA(light.x, light.y, light.z, 1.0f);

        // Points and quads are pushed together because both are looked up with the same quad
        // number.
        section.m_basePoints.push_back(point);
        section.m_quads.push_back(CDetailQuad{entry.m_objectType, quadSize, color.m_value, normal});
        largest = std::max(largest, quadSize);
        // The first point starts the height range; starting from zero would stretch the box down
        // or up to height 0.
        lowZ = bAny ? std::min(lowZ, point.z) : point.z;
        highZ = bAny ? std::max(highZ, point.z) : point.z;
        bAny = true;
    }
    // Stored separately because the quad records may be freed after the upload while the count is
    // still needed.
    section.m_quadCount = int32_t(section.m_quads.size());
    // Grown by the largest quad on every side, since a quad can reach past its base point in any
    // direction as it turns.
    section.m_bounds.m_box.m_min = C3DVector{x0 - largest, y0 - largest, lowZ - largest};
    section.m_bounds.m_box.m_max = C3DVector{x0 + size + largest, y0 + size + largest, highZ + largest};
    section.m_dirty = 0;
}

// Sets the visible flag of every section. Empty sections and those more than one grid length above
// or below the camera are ruled out before the costlier query.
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
            // The expression takes the object under test from the shared query context, so the
            // bounds must be set before each evaluation. Without an expression the section counts
            // as visible.
            GetSpatialQueryContext().SetCurrent(&section.m_bounds);
            bVisible = visibility->Evaluate();
        }
        section.m_visible = bVisible ? 1 : 0;
    }
}

// Two faces make one quad, so faces 4 and 5 both refer to base point 2. Base points outlive the
// quad records, so this works after the upload too.
C3DVector CGroundDetail::GetFaceReferencePoint(int32_t s, int32_t f) const
{
    return m_sections[size_t(s)].m_basePoints[size_t(f / 2)];
}

// Even faces use corners 0, 1, 2 of their quad and odd faces 0, 2, 3. With 10 quads per section,
// face 3 of section 2 starts at (20 + 1) * 4 = 84 and gives 84, 86, 87. The constructor's vertex
// limit keeps these within 16 bits.
void CGroundDetail::GetFaceIndices(int32_t s, int32_t f, uint16_t indices[3]) const
{
    const int32_t b = (s * m_quadsPerSection + f / 2) * 4;
    indices[0] = uint16_t(b);
    indices[1] = uint16_t(f % 2 == 0 ? b + 1 : b + 2);
    indices[2] = uint16_t(f % 2 == 0 ? b + 2 : b + 3);
}

// Computes one corner of a quad from its record; nothing is cached. It needs the quad record to be
// present, so the geometry adapter calls it only after Find has succeeded.
CDetailVertex CGroundDetail::GetVertex(int32_t s, int32_t v) const
{
    const CDetailSection& section = m_sections[size_t(s)];
    const int32_t q = v / 4;
    const int32_t n = v % 4;
    const CDetailQuad& quad = section.m_quads[size_t(q)];
    const CDetailObjectView object = GetDetailObject(uint32_t(quad.m_object));
    const CDetailRenderInfo& info = m_renderInfo[size_t(quad.m_object)];
    CDetailVertex vertex;
    vertex.m_position = section.m_basePoints[size_t(q)];
    vertex.m_normal = quad.m_normal;
    // Corners 0 and 1 lie on one side and 2 and 3 on the other; 1 and 2 are at the top. The
    // position stays at the base point, and the offset is carried separately so the quad can be
    // turned to the camera.
    const float x = (n == 0 || n == 1) ? info.m_onePivotX : info.m_negPivotX;
    const float y = (n == 0 || n == 3) ? info.m_negPivotY : info.m_onePivotY;
    vertex.m_cornerOffset = C3DVector{0.0f, quad.m_size * x, quad.m_size * y * object.GetAspectRatio()};
    vertex.m_v = (n == 1 || n == 2) ? info.m_v1 : info.m_v0;
    const bool bLeft = (n == 0 || n == 1);
    // Every second quad is mirrored so that neighbours do not repeat.
    vertex.m_u = (bLeft == (q % 2 == 0)) ? info.m_u0 : info.m_u1;
    vertex.m_color = quad.m_color;
    const float top = (n == 1 || n == 2) ? 1.0f : 0.0f;
    // Wind moves an edge in proportion to its height distance from the pivot. With the pivot at 0
    // the bottom edge gets 0, and a warp scalar of 0.5 gives the top edge 127. The clamp keeps the
    // weight within the one byte it is packed into.
    const float weight = std::clamp(std::fabs(top - object.GetPivotY()) * object.GetWarpScalar() * 255.0f, 0.0f, 255.0f);
    const uint32_t w = uint32_t(weight);
    vertex.m_windWeight = (w << 16) | (w << 8);
    return vertex;
}

// --- The renderer's view of the quads ---

CGroundDetailGeometry::CGroundDetailGeometry(CGroundDetail& detail) : CGeometryBuffer(&detail), m_detail(detail) {}

// Splits a mesh-wide vertex number into section and local vertex: with 10 quads per section,
// vertex 85 is local vertex 5 of section 2. False for the unused tail of a block and for sections
// whose records are gone; both outputs may have been written even then.
bool CGroundDetailGeometry::Find(uint32_t vertex, int32_t& section, int32_t& local) const
{
    const uint32_t perSection = uint32_t(m_detail.m_quadsPerSection) * 4;
    if (perSection == 0)
        return false;
    section = int32_t(vertex / perSection);
    local = int32_t(vertex % perSection);
    return size_t(section) < m_detail.m_sections.size() &&
           local < 4 * m_detail.m_sections[size_t(section)].m_quadCount && m_detail.HasQuadRecords(section);
}

// All four corners of a quad return the same base point; GetVertexFacingVector supplies what
// spreads them apart. It does not go through Find, so it keeps working once the quad records are
// freed.
void CGroundDetailGeometry::GetVertexPosition(uint32_t vertex, C3DVector& out) const
{
    const uint32_t perSection = uint32_t(m_detail.m_quadsPerSection) * 4;
    out = C3DVector(0, 0, 0);
    if (perSection == 0)
        return;
    const size_t section = vertex / perSection;
    const size_t quad = (vertex % perSection) / 4;
    // Base points outlive the quad records.
    if (section < m_detail.m_sections.size() && quad < m_detail.m_sections[section].m_basePoints.size())
        out = m_detail.m_sections[section].m_basePoints[quad];
}

// Straight up if the vertex has no record.
void CGroundDetailGeometry::GetNormal(uint32_t normal, C3DVector& out) const
{
    int32_t section, local;
    out = C3DVector(0, 0, 1);
    if (Find(normal, section, local))
        out = m_detail.GetVertex(section, local).m_normal;
}

// Counts the full capacity, not the quads placed, so it stays constant while sections are
// refilled. GetVertexCount works the same way.
uint32_t CGroundDetailGeometry::GetFaceCount() const
{
    return uint32_t(m_detail.m_totalSections) * uint32_t(m_detail.m_quadsPerSection) * 2;
}

uint32_t CGroundDetailGeometry::GetVertexCount() const
{
    return uint32_t(m_detail.m_totalSections) * uint32_t(m_detail.m_quadsPerSection) * 4;
}

uint32_t CGroundDetailGeometry::GetFaceVertex(uint32_t face, uint32_t corner) const
{
    uint16_t vertices[3];
    GetFaceVertices(face, vertices);
    return vertices[corner < 3 ? corner : 0];
}

void CGroundDetailGeometry::GetVertexFacingVector(uint32_t vertex, C3DVector& out) const
{
    int32_t section, local;
    out = C3DVector(0, 0, 0);
    if (!Find(vertex, section, local))
        return;
    // The corner offset is (0, across, up); the facing shaders turn x across and y up.
    const C3DVector offset = m_detail.GetVertex(section, local).m_cornerOffset;
    out = C3DVector(offset.y, offset.z, 0.0f);
}

// Opaque white if the vertex has no record. The result is written to out, which is also returned.
CColor* CGroundDetailGeometry::GetVertexColor(CColor* out, uint32_t vertex) const
{
    int32_t section, local;
    *out = CColor(0xFFFFFFFFu);
    if (Find(vertex, section, local))
        *out = CColor(m_detail.GetVertex(section, local).m_color);
    return out;
}

// Carries the wind weight in colour form; zero, meaning no movement, if the vertex has no record.
CColor* CGroundDetailGeometry::GetVertexWarpColor(CColor* out, uint32_t vertex) const
{
    int32_t section, local;
    *out = CColor(0u);
    if (Find(vertex, section, local))
        *out = CColor(m_detail.GetVertex(section, local).m_windWeight);
    return out;
}

void CGroundDetailGeometry::GetChannelIds(std::vector<uint32_t>& ids) const
{
    ids.push_back(0);
    ids.push_back(1);
}

// Coordinates are stored per vertex, so the coordinate index is simply the vertex index. Channels
// above 1 give -1.
int32_t CGroundDetailGeometry::GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const
{
    return channel <= 1 ? int32_t(GetFaceVertex(face, corner)) : -1;
}

// Only channel 0 has coordinates here. A vertex without a record yields (0, 0) and still returns
// true.
bool CGroundDetailGeometry::GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const
{
    if (channel != 0)
        return false;
    int32_t section, local;
    out = C2DVector(0.0f, 0.0f);
    if (Find(entry, section, local))
    {
        const CDetailVertex vertex = m_detail.GetVertex(section, local);
        out = C2DVector(vertex.m_u, vertex.m_v);
    }
    return true;
}

uint32_t CGroundDetailGeometry::GetSectionCount() const
{
    return uint32_t(m_detail.m_totalSections);
}

// Follows the order sorted in Prepare for soft alpha and otherwise the plain section order. An
// index out of range falls back to section 0.
uint32_t CGroundDetailGeometry::GetSectionInDrawOrder(uint32_t i) const
{
    return i < m_detail.m_drawOrder.size() ? uint32_t(m_detail.m_drawOrder[i]) : 0;
}

uint32_t CGroundDetailGeometry::GetSectionFaceCount(uint32_t section) const
{
    return section < m_detail.m_sections.size() ? uint32_t(m_detail.GetFaceCount(int32_t(section))) : 0;
}

uint32_t CGroundDetailGeometry::GetSectionFirstFace(uint32_t section) const
{
    return uint32_t(m_detail.GetFirstFace(int32_t(section)));
}

// Works by division because each section owns a block of the same size, whether filled or not.
// With zero quads it returns 0 rather than dividing by zero.
uint32_t CGroundDetailGeometry::GetFaceSection(uint32_t face) const
{
    const uint32_t perSection = uint32_t(m_detail.m_quadsPerSection) * 2;
    return perSection ? face / perSection : 0;
}

uint32_t CGroundDetailGeometry::GetSectionVertexCount(uint32_t section) const
{
    return section < m_detail.m_sections.size() ? uint32_t(m_detail.GetVertexCount(int32_t(section))) : 0;
}

uint32_t CGroundDetailGeometry::GetSectionFirstVertex(uint32_t section) const
{
    return uint32_t(m_detail.GetFirstVertex(int32_t(section)));
}

// Turns a mesh-wide face number into a section and local face for GetFaceIndices. The face is not
// checked against GetFaceCount; only an empty mesh is handled, with all three indices zero.
void CGroundDetailGeometry::GetFaceVertices(uint32_t face, uint16_t out[3]) const
{
    const uint32_t perSection = uint32_t(m_detail.m_quadsPerSection) * 2;
    if (perSection == 0)
    {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    m_detail.GetFaceIndices(int32_t(face / perSection), int32_t(face % perSection), out);
}
