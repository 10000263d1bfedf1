/*
 * Presents a grid of terrain patches to the renderer as a fixed number of sections, each with its
 * own material, face array and vertex array of budgeted size. The constructor sizes the sections
 * so that one 16-bit vertex numbering covers them, and RebuildRenderable gives the whole quadtree
 * to section 0 and uploads the source. Vertices are stored as a patch index with (u, v) and
 * evaluated on demand: GetVertexPosition leaves its results in scratch members that the normal and
 * UV queries then read, so it has to be called first. CPatchGridGeometry offers the same data
 * under flat face and vertex indices.
 */
#include "terrain/RenderablePatchGrid.h"

#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "core/Files.h"
#include "core/IniFile.h"
#include "core/Log.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "render/BufferPool.h"
#include "render/RasterizerInterface.h"
#include "terrain/GroundTypes.h"
#include "terrain/TerrainTypeGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t kFormatA8R8G8B8 = 21;
constexpr uint32_t kFormatR5G6B5 = 23;
constexpr uint32_t kFormatA4R4G4B4 = 26;
constexpr uint32_t kRasterizerColorWriteMask = 5;
constexpr uint32_t kRasterizerCubeMaps = 1;
constexpr uint16_t kUnsetVertex = 0xFFFF;
// Set numbers share the ground types' byte; stage keys have two digits.
constexpr int32_t kMaxTextureSets = 255;
constexpr int32_t kMaxSetStages = 99;
// Sections share one 16-bit vertex numbering, in one source of the shared buffers.
constexpr uint64_t kIndexRange = POOL_VERTEX_LIMIT;

// Identifies the current pick; NextGroundPickStamp starts a new one by raising it, which makes
// earlier stamps stale without visiting their holders.
int g_groundPickStamp = 0;

} // namespace

// --- Ground draw interfaces and nodes ---

CGroundDrawInterface::~CGroundDrawInterface() = default;

// The base version places nothing and leaves the box and shadow flag alone. Its stamp equals
// GetGroundPickStamp() until the next pick begins, which shows that this interface has been
// visited.
bool CGroundDrawInterface::Place(CPatchNode* node, CBox& box, bool& castsShadow)
{
    (void)node, (void)box, (void)castsShadow;
    m_pickStamp = g_groundPickStamp;
    return false;
}

int GetGroundPickStamp()
{
    return g_groundPickStamp;
}

int NextGroundPickStamp()
{
    return ++g_groundPickStamp;
}

CPatchNode* CreateRenderablePatchNode()
{
    return new CRenderablePatchNode();
}

// --- Settings ---

CPatchGridSettings AdjustPatchGridSettings(CPatchGridSettings read, float detailLevel, float terrainDetail)
{
    // Low overall detail takes precedence over high terrain detail. Multiplying before dividing
    // keeps the fraction: 7 sections become 21 / 4 = 5, while the raise gives 8.75, cut to 8.
    if (detailLevel < 0.25f)
        read.m_sectionCount = read.m_sectionCount * 3 / 4;
    else if (terrainDetail > 0.75f)
        read.m_sectionCount = uint32_t(float(read.m_sectionCount) * 1.25f);
    if (terrainDetail < 0.25f)
        read.m_specular = false;
    // Lower detail asks for larger minimum groups. The bounds belong to the upper step: 0.25 gives
    // 4 and 0.75 gives 1.
    read.m_minimumPatches = terrainDetail < 0.25f ? 16 : terrainDetail < 0.75f ? 4 : 1;
    return read;
}

// --- Construction ---

CRenderablePatchGrid::CRenderablePatchGrid(const CPatchGridSettings& settings)
    : m_geometryAdapter(*this), m_sectionCount(settings.m_sectionCount),
      m_hdSectionCount(settings.m_hdSectionCount), m_faceBudget(settings.m_faceBudget),
      m_vertexBudget(settings.m_vertexBudget), m_minimumPatches(settings.m_minimumPatches)
{
    m_nodeFactory = CreateRenderablePatchNode;
    // Face indices plus the section's first vertex are 16-bit: more sections would wrap them.
    if (m_vertexBudget > kIndexRange)
        m_vertexBudget = uint32_t(kIndexRange);
    if (uint64_t(m_sectionCount) * m_vertexBudget > kIndexRange)
    {
        const uint32_t fitting = m_vertexBudget ? uint32_t(kIndexRange / m_vertexBudget) : 0;
        DebugPrintf("CRenderablePatchGrid: %d sections of %d vertices exceed 16-bit indices, using %d sections\n",
                    int(m_sectionCount), int(m_vertexBudget), int(fitting));
        m_sectionCount = fitting;
    }
    // Must follow the reduction above, as the high-resolution sections are the first ones of the
    // reduced count.
    m_hdSectionCount = std::min(m_hdSectionCount, m_sectionCount);
    m_sections.resize(m_sectionCount);

    // A square grid of V vertices has (sqrt(V) - 1)^2 patches, and a patch needs at least two
    // faces. With 1024 vertices and 1500 faces that is the smaller of 961 and 750, so 750 entries.
    // The test on side keeps a zero budget from squaring -1 into one patch.
    const double side = std::sqrt(double(m_vertexBudget)) - 1.0;
    const double patches = std::min(side > 0.0 ? side * side : 0.0, double(m_faceBudget) * 0.5);
    m_tessellationScratch.resize(size_t(std::ceil(patches)));

    CRasterizerInterface* rasterizer = GetRasterizerInterface();
    // The setting alone is not enough: without a rasterizer, either capability or enough terrain
    // detail, the sections use the plain blend mode and format list.
    m_specular = settings.m_specular && rasterizer && rasterizer->HasCapability(kRasterizerColorWriteMask) &&
                         rasterizer->HasCapability(kRasterizerCubeMaps) && GetTerrainDetail() >= 0.25f
                     ? 1
                     : 0;

    CLockedSurfaceInfo back = rasterizer ? rasterizer->GetBackBufferInfo() : CLockedSurfaceInfo();
    std::vector<uint32_t> formats;
    if (m_specular)
        formats = {kFormatA8R8G8B8, kFormatA4R4G4B4};
    if (back.m_format != 0)
        formats.push_back(back.m_format);
    // Added last and without a condition, so the list has an entry even when there is no back
    // buffer format.
    formats.push_back(kFormatR5G6B5);
    // Without a back buffer description the texture is described as 32-bit colour.
    if (back.m_bytesPerPixel == 0)
    {
        back.m_bytesPerPixel = 4;
        back.m_redMask = 0x00FF0000u;
        back.m_greenMask = 0x0000FF00u;
        back.m_blueMask = 0x000000FFu;
        back.m_alphaMask = 0xFF000000u;
    }

    for (uint32_t s = 0; s < m_sectionCount; ++s)
    {
        CPatchSection& section = m_sections[s];
        section.m_textureSize = s < m_hdSectionCount ? settings.m_hdTextureSize : settings.m_textureSize;
        auto* material = new CMaterial();
        material->CreateFromPixels(nullptr, back.m_bytesPerPixel, section.m_textureSize, section.m_textureSize,
                                   back.m_redMask, back.m_greenMask, back.m_blueMask, back.m_alphaMask, 0x80,
                                   "Terrain Texture", true);
        material->SetBlendMode(m_specular ? 0x500 : 0x100, 0, 0, false);
        CTextureBitmap* bitmap = material->GetPrimaryBitmap();
        if (rasterizer && bitmap)
        {
            // A fresh copy for each section, so that whatever the call does to its list, the next
            // section starts from the full one.
            std::vector<uint32_t> tried = formats;
            rasterizer->CreateCustomTextures(bitmap, tried, int32_t(section.m_textureSize),
                                             int32_t(section.m_textureSize), 1, true, false, false, false, false);
        }
        // Clears bit 0 and bits 18 to 21, sets bits 16 and 17, and keeps the other flags.
        material->m_materialFlags = (material->m_materialFlags & 0xFFC3FFFEu) | 0x30000u;
        material->UpdateRenderFlags();
        section.m_material = material;
        // A face takes four 16-bit numbers, three section-local vertices and a fourth that starts
        // as 0xFFFF. A failed allocation leaves a null pointer, which GetSectionFace and
        // GetVertexPosition test for.
        section.m_faces.reset(new (std::nothrow) uint16_t[size_t(m_faceBudget) * 4]);
        if (section.m_faces)
            for (uint32_t f = 0; f < m_faceBudget; ++f)
            {
                section.m_faces[4 * f] = section.m_faces[4 * f + 1] = section.m_faces[4 * f + 2] = 0;
                section.m_faces[4 * f + 3] = 0xFFFF;
            }
        section.m_vertices.reset(new (std::nothrow) CPatchSection::Vertex[m_vertexBudget]);
    }

    m_typeGrid = std::make_unique<CTerrainTypeGrid>();
    m_typeGrid->m_terrain = this;
    // The callback captures this grid, so the type grid must not outlive it; the destructor resets
    // it before the sections are cleared.
    m_typeGrid->m_markSectionDirty = [this](uint16_t section) { MarkSectionDirty(section); };
    SetGeometry(&m_geometryAdapter, false);
}

// The order matters: the rasterizer lets go of the source while its sections still exist, and the
// per-square data goes while the quadtree nodes still stand.
CRenderablePatchGrid::~CRenderablePatchGrid()
{
    CRasterizerInterface* rasterizer = GetRasterizerInterface();
    if (rasterizer)
        rasterizer->ReleaseRenderableSource(static_cast<CRenderableSource*>(this));
    ClearLightmaps();
    m_typeGrid.reset();
    m_renderInfo.clear();
    m_tessellationScratch.clear();
    for (CPatchSection& section : m_sections)
    {
        if (!section.m_material)
            continue;
        CTextureBitmap* bitmap = section.m_material->GetPrimaryBitmap();
        // The material's textures are released through the rasterizer before the material is
        // deleted, as the call needs the live object.
        if (rasterizer && bitmap && bitmap->GetHardwareTexture())
            rasterizer->ReleaseMaterialTextures(section.m_material);
        delete section.m_material;
        section.m_material = nullptr;
    }
    m_sections.clear();
    SetGeometry(nullptr, false);
    // The quadtree goes with the group; nothing may reach the sections any more.
    ReleasePatches();
}

// Detaches the sections, lets the base class replace the squares, then makes one render record per
// square. Pointers obtained from GetRenderInfo before this call are no longer valid.
uint32_t CRenderablePatchGrid::ResizeSquares(uint32_t count)
{
    // The squares and nodes the sections point at are about to go.
    for (CPatchSection& section : m_sections)
    {
        section.m_node = nullptr;
        section.m_facesUsed = section.m_verticesUsed = 0;
        // With no node and no faces left, a section has to be built again before it can be shown.
        section.m_dirty = 1;
        section.m_visible = 0;
        section.m_keptFrame = 0;
    }
    // Decorations unregister from the nodes while they still stand.
    m_renderInfo.clear();
    const uint32_t result = CPatchGroup::ResizeSquares(count);
    m_renderInfo.resize(GetSquareCount());
    return result;
}

void CRenderablePatchGrid::BuildFromHeightfield(const CHeightImage& image, const C3DVector& extent, uint32_t columns,
                                                uint32_t rows, const C3DVector& origin)
{
    CPatchGroup::BuildFromHeightfield(image, extent, columns, rows, origin);
    RebuildRenderable(0);
}

// Derives the bounds from the quadtree, gives the root to section 0 and uploads the source.
// Without a root the bounds stay as they were, but the source is still set and uploaded.
void CRenderablePatchGrid::RebuildRenderable(int32_t /*ignored*/)
{
    CPatchNode* root = CPatchGroup::GetRoot();
    m_flags = 0x1140;
    if (root)
    {
        // Has to come first, since the box, centre and both radii below are read from the root's
        // refreshed bounds.
        root->UpdateBounds(true);
        m_localBounds = root->m_box;
        m_centre = root->m_box.GetCenter();
        // Half the box diagonal: a box of size 6 by 8 by 0 has a diagonal of 10 and a radius of 5.
        SetBoundingRadius(root->m_box.GetSize().Length() * 0.5f);
        SetMaxUVMagnitude(1.0f);
        // Measured from the local origin and not from the box centre, so it exceeds the bounding
        // radius when the box lies off to one side.
        float farthest = 0.0f;
        for (int corner = 0; corner < 8; ++corner)
            farthest = std::max(farthest, root->m_box.GetCornerByIndex(corner).Length());
        SetOriginRadius(farthest);
    }
    SetSource(static_cast<CRenderableSource*>(this));
    if (root && !m_sections.empty())
    {
        root->m_sectionIndex = 0;
        m_sections[0].m_node = root;
        CBox box;
        // When the root holds a single leaf, that leaf's own box is used. If no box can be had,
        // the section keeps its former bounds.
        CPatchChild* whole = root->m_leafCount == 1 && root->m_leaves ? static_cast<CPatchChild*>(root->m_leaves[0])
                                                                       : static_cast<CPatchChild*>(root);
        if (GetPatchChildBox(whole, box))
            m_sections[0].m_bounds.m_box = box;
    }
    if (root && m_typeGrid)
        m_typeGrid->SetMappingBox(root->m_box);
    if (CRasterizerInterface* rasterizer = GetRasterizerInterface())
    {
        std::vector<CRenderableSource*> list{static_cast<CRenderableSource*>(this)};
        rasterizer->UploadRenderableSources(list);
    }
}

// --- Accessors ---

std::pair<CPatchSquare* const*, uint32_t> CRenderablePatchGrid::GetPatchList(CPatchChild*& node)
{
    if (!node)
        return {nullptr, 0};
    if (node->IsLeaf())
        return {reinterpret_cast<CPatchSquare* const*>(&node), 1};
    const auto* patchNode = static_cast<const CPatchNode*>(node);
    return {patchNode->m_leaves, patchNode->m_leaves ? patchNode->m_leafCount : 0};
}

// Records are indexed by the square's cell index; a null square or an index outside the current
// grid gives null.
CPatchRenderInfo* CRenderablePatchGrid::GetRenderInfo(const CPatchSquare* square)
{
    if (!square || square->m_cellIndex < 0 || uint32_t(square->m_cellIndex) >= m_renderInfo.size())
        return nullptr;
    return &m_renderInfo[uint32_t(square->m_cellIndex)];
}

uint32_t CRenderablePatchGrid::GetSectionFaceCount(uint32_t section) const
{
    return section < m_sections.size() ? m_sections[section].m_facesUsed : 0;
}

uint32_t CRenderablePatchGrid::GetSectionVertexCount(uint32_t section) const
{
    return section < m_sections.size() ? m_sections[section].m_verticesUsed : 0;
}

// Any face within the budget can be asked for, used or not; an invalid section or face gives three
// zeros.
void CRenderablePatchGrid::GetSectionFace(uint32_t section, uint32_t face, uint16_t out[3]) const
{
    out[0] = out[1] = out[2] = 0;
    if (section >= m_sections.size() || face >= m_faceBudget || !m_sections[section].m_faces)
        return;
    const uint16_t first = uint16_t(GetSectionFirstVertex(section));
    // Stored numbers are local to the section. Adding its first vertex moves them into the common
    // numbering: local 7 with a first vertex of 2000 becomes 2007.
    for (int k = 0; k < 3; ++k)
        out[k] = uint16_t(m_sections[section].m_faces[4 * face + k] + first);
}

void CRenderablePatchGrid::GetVertexAuxVector(uint32_t, uint32_t, C3DVector& out) const
{
    out = C3DVector(0.0f, 0.0f, 0.0f);
}

// Evaluates one vertex from its patch and (u, v), and keeps position, normal and texture
// coordinate for the queries that follow. They are reset first, so a bad index or a missing patch
// gives the origin, an upward normal and a zero coordinate, not the previous vertex's values.
C3DVector CRenderablePatchGrid::GetVertexPosition(uint32_t section, uint32_t vertex, C3DVector& out)
{
    m_scratchPosition = C3DVector();
    m_scratchNormal = C3DVector(0.0f, 0.0f, 1.0f);
    m_scratchUV = C2DVector();
    if (section < m_sections.size() && vertex < m_vertexBudget && m_sections[section].m_vertices)
    {
        const CPatchSection& s = m_sections[section];
        const CPatchSection::Vertex& record = s.m_vertices[vertex];
        // A local copy, because GetPatchList may return the address of this very variable.
        CPatchChild* node = s.m_node;
        const auto [patches, count] = GetPatchList(node);
        // The patch index counts within the section's node, not over the grid, so a record is
        // valid only together with the node it was built for.
        const CPatchSquare* patch =
            record.m_patch >= 0 && uint32_t(record.m_patch) < count ? patches[record.m_patch] : nullptr;
        if (patch)
        {
            const float u = record.m_u, v = record.m_v;
            m_scratchPosition = patch->EvaluatePoint(u, v);
            if (const CPatchCacheEntry* cached = GetCachedPatch(patch->m_cellIndex))
            {
                const C2DVector* t = cached->m_textureFrame;
                // The frame holds one linear mapping for each half of the patch, split along u + v
                // = 1. The point (0.25, 0.5) gives t[0] + 0.25 t[1] + 0.5 t[2], while (0.75, 0.5)
                // is measured back from the far corner as t[3] + 0.25 t[4] + 0.5 t[5]. Points on
                // the diagonal use the second half.
                m_scratchUV = u + v < 1.0f ? t[0] + t[1] * u + t[2] * v : t[3] + t[4] * (1.0f - u) + t[5] * (1.0f - v);
            }
        }
    }
    out = m_scratchPosition;
    return m_scratchPosition;
}

// Section and vertex are ignored: the answer is the normal kept by the latest GetVertexPosition
// call.
void CRenderablePatchGrid::GetVertexNormal(uint32_t, uint32_t, C3DVector& out) const
{
    out = m_scratchNormal;
}

// Like the normal, this belongs to the latest position query; only channel 0 exists.
bool CRenderablePatchGrid::GetVertexUV(uint32_t, uint32_t, uint32_t channel, C2DVector& out) const
{
    if (channel != 0)
        return false;
    out = m_scratchUV;
    return true;
}

bool CRenderablePatchGrid::GetSectionTextureMapping(uint32_t section, CSectionTextureMapping& mapping) const
{
    // A section without a node covers no ground, so its mapping is refused and the output stays
    // untouched.
    if (section >= m_sections.size() || !m_sections[section].m_node)
        return false;
    mapping.m_origin = m_sections[section].m_uvOrigin;
    mapping.m_axisA = m_sections[section].m_uvAxisA;
    mapping.m_axisB = m_sections[section].m_uvAxisB;
    return true;
}

CMaterial* CRenderablePatchGrid::GetMaterial(uint32_t section) const
{
    return section < m_sections.size() ? m_sections[section].m_material : nullptr;
}

bool CRenderablePatchGrid::IsSectionInPass(uint32_t section, uint32_t /*pass*/)
{
    return section < m_sections.size() && m_sections[section].m_visible != 0;
}

// --- Type grid and texture sets ---

void CRenderablePatchGrid::SetupTypeGrid(bool b2x2Mapping, bool bSpatialMapping, float spatialCellSize)
{
    const CGridStructureBase* grid = GetGridStructure();
    const int32_t columns = grid ? int32_t(grid->GetWidth()) : 0;
    const int32_t rows = grid ? int32_t(grid->GetHeight()) : 0;
    if (bSpatialMapping)
    {
        const float cell = spatialCellSize <= 0.0f ? 4.0f : spatialCellSize;
        const CBox box = CPatchGroup::GetRoot() ? CPatchGroup::GetRoot()->m_box : CBox();
        const C3DVector extent = box.GetSize();
        // Rounds to the nearest whole cell: an extent of 30 with cells of 4 gives 7.5, so 8 cells.
        InitTypeGrid(int32_t(std::floor(extent.x / cell + 0.5f)), int32_t(std::floor(extent.y / cell + 0.5f)), 0);
    }
    else if (b2x2Mapping)
        InitTypeGrid((columns + 1) / 2, (rows + 1) / 2, 2);
    else
        InitTypeGrid(columns, rows, 1);
}

void CRenderablePatchGrid::InitTypeGrid(int32_t width, int32_t height, int32_t mappingMode)
{
    if (!m_typeGrid)
    {
        m_typeGrid = std::make_unique<CTerrainTypeGrid>();
        m_typeGrid->m_terrain = this;
        m_typeGrid->m_markSectionDirty = [this](uint16_t section) { MarkSectionDirty(section); };
    }
    m_typeGrid->Reset();
    m_typeGrid->m_mappingMode = mappingMode;
    m_typeGrid->Resize(width, height);
    // A box that is still nearly a point cannot carry a mapping; RebuildRenderable sets the box
    // once the real bounds are known.
    if (CPatchGroup::GetRoot() && CPatchGroup::GetRoot()->m_box.GetSize().Length() > 0.1f)
        m_typeGrid->SetMappingBox(CPatchGroup::GetRoot()->m_box);
}

// Colours are computed only when there is a current level with a light list; the baked flag is set
// in either case.
void CRenderablePatchGrid::LightGroundColors()
{
    CAnimSeams& seams = GetAnimSeams();
    CEnvironmentContext* level = seams.level.GetCurrentLevel ? seams.level.GetCurrentLevel() : nullptr;
    if (m_typeGrid && level && level->m_lightList)
        m_typeGrid->ComputeColorGrid(*this, *level->m_lightList, nullptr);
    m_lightingBaked = 1;
}

void CRenderablePatchGrid::LoadTextureSets(const char* fileName)
{
    m_textureSets.clear();
    // Set 0 is always present with the single stage value 1, so set i of the file ends up at index
    // i. A missing file leaves just this one.
    m_textureSets.push_back({0, {1}});
    if (!fileName || !FileExists(fileName))
        return;
    char text[2048];
    const auto readInt = [&](const char* section, const char* key, const char* fallback) {
        // The buffer is reused by every read and emptied first, so an earlier value cannot carry
        // over. Text that does not start with a number reads as 0.
        text[0] = 0;
        GetIniString(section, key, fallback, text, sizeof(text), fileName);
        return int32_t(std::strtol(text, nullptr, 10));
    };
    int32_t sets = readInt("General", "NumSets", "0");
    if (sets > kMaxTextureSets)
    {
        DebugPrintf("%s: NumSets %d is more than %d; only %d are read.\n", fileName, sets, kMaxTextureSets,
                    kMaxTextureSets);
        sets = kMaxTextureSets;
    }
    for (int32_t i = 1; i <= sets; ++i)
    {
        char section[32];
        // At least two digits are written: 3 gives TextureSet03 and 12 gives TextureSet12.
        std::snprintf(section, sizeof(section), "TextureSet%.2d", i);
        int32_t stages = readInt(section, "NumStages", "1");
        if (stages > kMaxSetStages)
        {
            DebugPrintf("%s: NumStages %d of %s is more than %d; only %d are read.\n", fileName, stages, section,
                        kMaxSetStages, kMaxSetStages);
            stages = kMaxSetStages;
        }
        std::vector<int32_t> values;
        // A stage count of zero or less skips the loop, yet the empty set is still added, which
        // keeps the later sets at their own numbers.
        for (int32_t j = 1; j <= stages; ++j)
        {
            char key[32];
            std::snprintf(key, sizeof(key), "Stage%.2d", j);
            values.push_back(readInt(section, key, "0"));
        }
        m_textureSets.push_back({0, std::move(values)});
    }
}

// --- The geometry adapter ---

CPatchGridGeometry::CPatchGridGeometry(CRenderablePatchGrid& grid)
    : CGeometryBuffer(static_cast<CRenderableSource*>(&grid)), m_grid(grid)
{
}

namespace
{
// Splits a flat index into section and local index: with 1000 per section, 2345 is entry 345 of
// section 2. A zero budget gives section 0 and avoids the division.
std::pair<uint32_t, uint32_t> Split(uint32_t index, uint32_t perSection)
{
    return perSection ? std::pair{index / perSection, index % perSection} : std::pair{0u, index};
}
} // namespace

void CPatchGridGeometry::GetVertexPosition(uint32_t vertex, C3DVector& out) const
{
    auto [section, local] = Split(vertex, m_grid.m_vertexBudget);
    m_grid.GetVertexPosition(section, local, out);
}

// Unlike GetUV, this evaluates nothing first, so the result is the normal left by the last
// position query.
void CPatchGridGeometry::GetNormal(uint32_t normal, C3DVector& out) const
{
    auto [section, local] = Split(normal, m_grid.m_vertexBudget);
    m_grid.GetVertexNormal(section, local, out);
}

// Counts the whole budget of each section and not just the used faces, so a face keeps its index
// while sections fill and empty.
uint32_t CPatchGridGeometry::GetFaceCount() const
{
    return m_grid.GetSectionCount() * m_grid.m_faceBudget;
}

uint32_t CPatchGridGeometry::GetVertexCount() const
{
    return m_grid.GetSectionCount() * m_grid.m_vertexBudget;
}

uint32_t CPatchGridGeometry::GetFaceVertex(uint32_t face, uint32_t corner) const
{
    uint16_t vertices[3];
    GetFaceVertices(face, vertices);
    // A corner beyond 2 is answered with corner 0, which keeps the read inside the array.
    return vertices[corner < 3 ? corner : 0];
}

int32_t CPatchGridGeometry::GetFaceCornerUV(uint32_t face, uint32_t corner, uint32_t channel) const
{
    // Texture coordinates are numbered like vertices, so the corner's vertex number is also the
    // entry that GetUV expects; -1 means the channel does not exist.
    return channel == 0 ? int32_t(GetFaceVertex(face, corner)) : -1;
}

bool CPatchGridGeometry::GetUV(uint32_t entry, C2DVector& out, uint32_t channel) const
{
    auto [section, local] = Split(entry, m_grid.m_vertexBudget);
    // The coordinates belong to the most recent position query: evaluate this vertex first.
    C3DVector position;
    m_grid.GetVertexPosition(section, local, position);
    return m_grid.GetVertexUV(section, local, channel, out);
}

uint32_t CPatchGridGeometry::GetSectionCount() const
{
    return m_grid.GetSectionCount();
}

uint32_t CPatchGridGeometry::GetSectionFaceCount(uint32_t section) const
{
    return m_grid.GetSectionFaceCount(section);
}

uint32_t CPatchGridGeometry::GetSectionFirstFace(uint32_t section) const
{
    return m_grid.GetSectionFirstFace(section);
}

uint32_t CPatchGridGeometry::GetFaceSection(uint32_t face) const
{
    return Split(face, m_grid.m_faceBudget).first;
}

uint32_t CPatchGridGeometry::GetSectionVertexCount(uint32_t section) const
{
    return m_grid.GetSectionVertexCount(section);
}

uint32_t CPatchGridGeometry::GetSectionFirstVertex(uint32_t section) const
{
    return m_grid.GetSectionFirstVertex(section);
}

// The input is a flat face index, while the results are already in the vertex numbering common to
// all sections.
void CPatchGridGeometry::GetFaceVertices(uint32_t face, uint16_t out[3]) const
{
    auto [section, local] = Split(face, m_grid.m_faceBudget);
    m_grid.GetSectionFace(section, local, out);
}
