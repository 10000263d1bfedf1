// Painting the ground types of one terrain section: a record per ground-type cell under the section,
// then, type by type in draw order, the blend tile of each cell turned into textured quads. Every
// cell restarts its random state from its own seed for each type, so a section repaints identically
// and neighbouring sections agree along their border.
#include "app/GameWorld.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "platform/win32/Keyboard.h"
#include "ui/TextString.h"
#include "ui/TextureFont.h"
#include "image/Material.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "terrain/BlendTiles.h"
#include "terrain/GroundTypes.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace
{

// Mixed into each cell's packed coordinates to form its seed, so changing it changes the random
// choices of the whole ground.
constexpr uint32_t kSeedKey = 0x5F3A61BDu;
constexpr int kKeyT = 'T';
constexpr const char* kRankFont = "Times New Roman";

// One step of a linear congruential generator that wraps at 32 bits. The number of steps taken
// matters as much as the seed: one extra call shifts each later choice in the same cell.
uint32_t Advance(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state;
}

// Takes bits 4 and 5, because the lowest bits of such a generator repeat after very few steps; bit
// 0 simply alternates. State 0x2B gives 2 quarter turns.
uint32_t TurnOf(uint32_t state)
{
    return (state >> 4) & 3u;
}

// Lattice points of each quadrant's corners V0..V3 (NW, NE, SW, SE).
constexpr int kQuadrantPoints[4][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};

// Hands each corner the coordinates of the corner before it, once per turn. With one turn, corner
// 0 gets those of corner 3 and corner 1 those of corner 0.
void TurnCoordinates(C2DVector (&uv)[4], uint32_t turns)
{
    const C2DVector before[4] = {uv[0], uv[1], uv[2], uv[3]};
    for (uint32_t n = 0; n < 4; ++n)
        uv[n] = before[(n + 4 - (turns & 3u)) & 3u];
}

// The nine points form a 3 by 3 lattice, row by row. Corners 0, 2, 6 and 8 must be set beforehand,
// and the centre comes last because it is the mean of points 3 and 5, which makes it the mean of
// all four corners.
void AverageEdgePoints(C3DVector (&points)[9])
{
    points[1] = (points[0] + points[2]) * 0.5f;
    points[3] = (points[0] + points[6]) * 0.5f;
    points[5] = (points[2] + points[8]) * 0.5f;
    points[7] = (points[6] + points[8]) * 0.5f;
    points[4] = (points[3] + points[5]) * 0.5f;
}

} // namespace

// --- Cell records ---

bool CGroundCellRecord::HasType(int32_t type) const
{
    if (type < 0)
        return false;
    // Types are folded modulo 32, so 8 and 40 share a bit. A negative answer is certain, while a
    // positive one may come from another type with the same remainder.
    const uint32_t bit = uint32_t(type) % 32u;
    return bit == 31 ? m_typesHigh != 0 : ((m_typesLow >> bit) & 1u) != 0;
}

void CGroundCellRecord::AddType(int32_t type)
{
    if (type < 0)
        return;
    const uint32_t bit = uint32_t(type) % 32u;
    m_typesLow |= 1u << bit;
    // For remainder 31 HasType() looks only at this upper word, so it has to be filled here.
    if (bit == 31)
        m_typesHigh = 0xFFFFFFFFu;
}

void BuildCellNeighbourhood(CGroundCellRecord& record, int32_t x, int32_t y, const CTerrainTypeGrid& grid)
{
    // Resets the whole record, so colours, points and quadrants have to be filled in after this
    // call. A cell outside the grid stays in this default state.
    record = CGroundCellRecord();
    if (x < 0 || y < 0 || x >= grid.GetWidth() || y >= grid.GetHeight())
        return;
    // Depends on the cell's grid coordinates alone, so two sections that share a cell start from
    // the same state. Cell (3, 5) packs to 0x00030005 before the key is mixed in.
    record.m_seed = (uint32_t(x) << 16 | uint32_t(y)) ^ kSeedKey;
    // The eight neighbours row by row, then the cell itself at index 8.
    const int32_t offsets[9][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, 0}};
    for (int k = 0; k < 9; ++k)
    {
        const int32_t cx = x + offsets[k][0], cy = y + offsets[k][1];
        if (cx < 0 || cy < 0 || cx >= grid.GetWidth() || cy >= grid.GetHeight())
            continue;
        const uint8_t type = grid.GetCellType(cx, cy);
        record.m_ranks[k] = type;
        // Types are noted before the loop below turns them into ranks, because HasType() is asked
        // by type while the tile selection compares ranks.
        if (type != TYPE_GRID_NO_TYPE)
            record.AddType(type);
    }
    const size_t ordered = grid.m_drawOrder.size();
    for (uint8_t& rank : record.m_ranks)
        if (rank < ordered)
            rank = uint8_t(rank < grid.m_rankOfType.size() ? grid.m_rankOfType[rank] : rank);
}

// Fills nine colours in the same lattice order as the record's points. The colour grid has two
// steps per cell, so cell 3 reads columns 6 to 8 and cell 4 reads 8 to 10, and the shared column
// keeps colours continuous across the border. A record left without colours is drawn in the
// default grey.
void CopyCellColors(CGroundCellRecord& record, const CRenderablePatchGrid& terrain, const CTerrainTypeGrid& grid,
                    int32_t x, int32_t y)
{
    record.m_colors.reset();
    if (terrain.m_lightmapsPresent || x < 0 || y < 0 || x >= grid.GetWidth() || y >= grid.GetHeight() ||
        !grid.m_colors)
        return;
    record.m_colors = std::make_unique<uint32_t[]>(9);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            record.m_colors[3 * j + i] = grid.GetCorner(2 * x + i, 2 * y + j).m_value;
}

void SetCellPointsFromPatch(CGroundCellRecord& record, const CPatchSquare& patch)
{
    const CPatchCacheEntry* cached = patch.m_group ? patch.m_group->GetCachedPatch(patch.m_cellIndex) : nullptr;
    if (!cached)
        return;
    // The cached points lie in rows of four, so 0, 3, 12 and 15 are the patch's corners. Without a
    // cached patch the record's points stay as they were.
    record.m_points[0] = cached->m_points[0];
    record.m_points[2] = cached->m_points[3];
    record.m_points[6] = cached->m_points[12];
    record.m_points[8] = cached->m_points[15];
    AverageEdgePoints(record.m_points);
}

// Serves the mapping where one patch fills a quarter of a cell. Bits 1, 2, 4 and 8 stand for
// quadrants 0 to 3, and another value changes nothing. Lattice points between quadrants are
// written by each patch that touches them, so the last one wins.
void SetQuadrantPointsFromPatch(CGroundCellRecord& record, const CPatchSquare& patch, uint8_t bit)
{
    const CPatchCacheEntry* cached = patch.m_group ? patch.m_group->GetCachedPatch(patch.m_cellIndex) : nullptr;
    if (!cached)
        return;
    const int quadrant = bit == 1 ? 0 : bit == 2 ? 1 : bit == 4 ? 2 : bit == 8 ? 3 : -1;
    if (quadrant < 0)
        return;
    // Lattice order of the quadrant's corners: low column and row first.
    const int* corners = kQuadrantPoints[quadrant];
    record.m_points[corners[0]] = cached->m_points[0];
    record.m_points[corners[1]] = cached->m_points[3];
    // The quadrant table runs around the corners while the cache runs row by row, hence the
    // swapped last two. For bit 8 the cached points 0, 3, 12 and 15 go to lattice points 4, 5, 7
    // and 8.
    record.m_points[corners[3]] = cached->m_points[12];
    record.m_points[corners[2]] = cached->m_points[15];
}

void SetCellPointsFromGrid(CGroundCellRecord& record, int32_t x, int32_t y, const CTerrainTypeGrid& grid)
{
    // Cell corners become fractions of the grid's unit box, at least 1 in the divisor to avoid
    // dividing by zero. In an 8 by 4 grid, cell (2, 1) starts at (0.25, 0.25).
    const float w = float(std::max(grid.GetWidth(), 1)), h = float(std::max(grid.GetHeight(), 1));
    const auto at = [&](float u, float v) { return grid.m_boxToWorld.TransformPoint(C3DVector(u / w, v / h, 0.0f)); };
    record.m_points[0] = at(float(x), float(y));
    record.m_points[2] = at(float(x + 1), float(y));
    record.m_points[8] = at(float(x + 1), float(y + 1));
    record.m_points[6] = at(float(x), float(y + 1));
    AverageEdgePoints(record.m_points);
}

// Turns one cell's blend tile into up to four quads, one per quadrant. Random steps are taken in a
// fixed order: masks, ground textures, then turns. The quadrant mask is applied only at the end,
// so a cell split between sections takes the same steps in each and its parts match; skipping
// hidden quadrants earlier would break that.
void AddCellQuads(const GroundTypeInfo& type, CSceneDrawContext& context, const C3DVector (&points)[9],
                  const BlendTileCandidate& tile, uint32_t& state, const uint32_t* colors, float alpha,
                  uint8_t quadrantMask, std::vector<CQuadRecord>& list)
{
    (void)context;
    // 1. The masks of the four quadrants.
    const GroundTextureEntry* masks[4] = {};
    uint32_t maskTurns[4] = {};
    static constexpr int kShapeLists[6] = {GROUND_MASK_FULL, GROUND_MASK_CORNER, GROUND_MASK_INV_CORNER,
                                           GROUND_MASK_EDGE, GROUND_MASK_DOUBLE_CORNER,
                                           GROUND_MASK_DOUBLE_INV_CORNER};
    for (int q = 0; q < 4; ++q)
    {
        // The highest byte belongs to quadrant 0 and the lowest to quadrant 3. In each byte, bits
        // 0 to 2 give the shape, bit 3 leaves the quadrant empty and bits 4 and 5 give the turn:
        // 0x23 is an edge mask turned twice.
        const uint8_t byte = uint8_t(tile.m_code >> (24 - 8 * q));
        maskTurns[q] = (byte >> 4) & 3u;
        if (byte & 0x08)
            continue;
        const uint8_t shape = byte & 0x07;
        if (shape > 5)
            continue;
        masks[q] = PickTextureEntry(state, type.m_masks[kShapeLists[shape]]);
        // Only the full mask swaps its coded turn for a random one. The other shapes keep the turn
        // from the tile code, which places their edges and corners.
        if (shape == 0 && masks[q])
            maskTurns[q] = TurnOf(Advance(state));
    }

    // 2-4. The ground texture coordinates of each quadrant.
    const GroundTextureEntry* ground[4] = {};
    C2DVector groundUV[4][4];
    ground[0] = PickTextureEntry(state, type.m_groundTextures);
    if (type.m_fourTexturesPerPatch)
    {
        // The three remaining textures are picked before the first turn is drawn; mixing the two
        // loops would change the result for the same seed.
        for (int q = 1; q < 4; ++q)
            ground[q] = PickTextureEntry(state, type.m_groundTextures);
        uint32_t turn = 0;
        for (int q = 0; q < 4; ++q)
        {
            if (type.m_rotateGroundTextures)
                turn = TurnOf(Advance(state));
            C2DVector uv[4] = {C2DVector(0, 1), C2DVector(1, 1), C2DVector(1, 0), C2DVector(0, 0)};
            TurnCoordinates(uv, turn);
            std::copy(uv, uv + 4, groundUV[q]);
        }
    }
    else
    {
        // One texture spans the whole cell and each quadrant shows a quarter of it, so a turn has
        // to move the quarters as well as turn the coordinates inside them.
        ground[1] = ground[2] = ground[3] = ground[0];
        uint32_t k = 0;
        if (type.m_rotateGroundTextures)
        {
            const uint32_t s = Advance(state);
            // Folds all four bytes of the state together, so bits from each byte have a say in the
            // turn.
            k = TurnOf(s ^ s >> 8 ^ s >> 16 ^ s >> 24);
        }
        // One quarter turn moves NW to NE, NE to SE, SE to SW, SW to NW.
        static constexpr int kTurned[4] = {1, 3, 0, 2};
        for (int source = 0; source < 4; ++source)
        {
            const float a = (source == 1 || source == 3) ? 0.5f : 0.0f;
            const float b = (source == 2 || source == 3) ? 0.5f : 0.0f;
            C2DVector uv[4] = {C2DVector(a, b), C2DVector(a + 0.5f, b), C2DVector(a + 0.5f, b + 0.5f),
                               C2DVector(a, b + 0.5f)};
            // With k = 1 the quarter from source 0 goes to quadrant 1 and its corners get (0,
            // 0.5), (0, 0), (0.5, 0), (0.5, 0.5). The cell's centre still reads (0.5, 0.5), so the
            // four quarters join without a break.
            TurnCoordinates(uv, k);
            int destination = source;
            for (uint32_t t = 0; t < k; ++t)
                destination = kTurned[destination];
            std::copy(uv, uv + 4, groundUV[destination]);
        }
    }

    // 5. Colours.
    const uint32_t alphaByte = uint32_t(std::min(std::max(alpha, 0.0f) * 255.0f, 255.0f));
    const uint32_t defaultColor = alphaByte << 24 | 0x808080u;
    const auto colorOf = [&](int point) {
        return colors ? (colors[point] & 0x00FFFFFFu) | alphaByte << 24 : defaultColor;
    };

    // 6. The quads.
    for (int q = 0; q < 4; ++q)
    {
        // A quadrant drops out when this section does not own it, when the tile leaves it empty,
        // or when no texture entry was found.
        if (!(quadrantMask & (1u << q)) || !masks[q] || !ground[q])
            continue;
        const GroundTextureEntry& mask = *masks[q];
        const GroundTextureEntry& entry = *ground[q];
        C2DVector maskUV[4] = {C2DVector(mask.m_u0, mask.m_v1), C2DVector(mask.m_u1, mask.m_v1),
                               C2DVector(mask.m_u1, mask.m_v0), C2DVector(mask.m_u0, mask.m_v0)};
        TurnCoordinates(maskUV, maskTurns[q]);
        CQuadRecord quad;
        for (int n = 0; n < 4; ++n)
        {
            const int point = kQuadrantPoints[q][n];
            CQuadVertex& vertex = quad.m_vertices[n];
            vertex.m_x = points[point].x;
            vertex.m_y = points[point].y;
            vertex.m_z = points[point].z;
            vertex.m_color = colorOf(point);
            vertex.m_u0 = maskUV[n].x;
            vertex.m_v0 = maskUV[n].y;
            const C2DVector& st = groundUV[q][n];
            // Maps the 0 to 1 coordinates into the entry's own rectangle within its texture: 0.5
            // in an entry from 0.25 to 0.75 stays at 0.5. The first coordinate set carries the
            // mask, the second the ground.
            vertex.m_u1 = entry.m_u0 + (entry.m_u1 - entry.m_u0) * st.x;
            vertex.m_v1 = entry.m_v0 + (entry.m_v1 - entry.m_v0) * st.y;
        }
        list.push_back(quad);
    }
}

// --- Painting a section ---

namespace
{

// One record per ground-type cell under the section, by the grid's mapping mode.
std::vector<CGroundCellRecord> BuildSectionRecords(CTerrainTypeGrid& grid, CRenderablePatchGrid& terrain,
                                                   CPatchChild* section)
{
    std::vector<CGroundCellRecord> records;
    CPatchChild* entry = section;
    const auto [patches, count] = CRenderablePatchGrid::GetPatchList(entry);
    const CGridStructureBase* structure = terrain.GetGridStructure();
    if (grid.m_mappingMode == 1 && structure)
    {
        records.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // A failed lookup leaves -1, which yields an empty record. It holds no types, so the
            // collection skips it.
            int32_t column = -1, row = -1;
            structure->GetCellColRow(patches[i]->m_cellIndex, column, row);
            CGroundCellRecord& record = records.emplace_back();
            BuildCellNeighbourhood(record, column, row, grid);
            CopyCellColors(record, terrain, grid, column, row);
            SetCellPointsFromPatch(record, *patches[i]);
            record.m_quadrants = 0xFF;
        }
    }
    else if (grid.m_mappingMode == 2 && structure)
    {
        // Two by two patches share one cell here. The map holds indices and not pointers, because
        // the record list may move in memory as it grows.
        std::map<uint32_t, size_t> byKey;
        for (uint32_t i = 0; i < count; ++i)
        {
            int32_t column = -1, row = -1;
            // Negative values must go before the halving, since -1 / 2 is 0 and would land in the
            // first cell.
            if (!structure->GetCellColRow(patches[i]->m_cellIndex, column, row) || column < 0 || row < 0)
                continue;
            const uint32_t key = uint32_t(column / 2) | uint32_t(row / 2) << 16;
            auto [found, added] = byKey.try_emplace(key, records.size());
            if (added)
            {
                CGroundCellRecord& record = records.emplace_back();
                BuildCellNeighbourhood(record, column / 2, row / 2, grid);
                CopyCellColors(record, terrain, grid, column / 2, row / 2);
            }
            CGroundCellRecord& record = records[found->second];
            // Patch (5, 2) belongs to cell (2, 1); its odd column and even row give bit 2, the
            // north-east quadrant. Bits gather as patches arrive, so quadrants outside the section
            // stay unset and undrawn.
            const uint8_t bit = uint8_t((column & 1) ? ((row & 1) ? 8 : 2) : ((row & 1) ? 4 : 1));
            SetQuadrantPointsFromPatch(record, *patches[i], bit);
            record.m_quadrants |= bit;
        }
    }
    else if (grid.m_mappingMode == 0)
    {
        CBox box;
        if (GetPatchChildBox(section, box))
        {
            // The grid may be turned against the world axes, so all eight box corners are taken
            // into the grid's unit box and bounded there. The result can include cells that the
            // section does not quite reach.
            float minX = FLT_MAX, maxX = -FLT_MAX, minY = FLT_MAX, maxY = -FLT_MAX;
            for (int corner = 0; corner < 8; ++corner)
            {
                const C3DVector unit = grid.m_worldToBox.TransformPoint(box.GetCornerByIndex(corner));
                minX = std::min(minX, unit.x), maxX = std::max(maxX, unit.x);
                minY = std::min(minY, unit.y), maxY = std::max(maxY, unit.y);
            }
            const float w = float(grid.m_width), h = float(grid.m_height);
            // Clamped a cell past the grid: cells outside it are empty records anyway.
            const auto clampCell = [](float value, int32_t size) {
                // Clamped while still a float, because converting a value outside the integer's
                // range is undefined.
                return int32_t(std::clamp(value, -1.0f, float(size) + 1.0f));
            };
            // The small offset keeps rounding errors from pulling in an extra row or column: an
            // end of 4.000001 cells still rounds up to 4, and a start of 3.999999 still rounds
            // down to 4.
            const int32_t x0 = clampCell(std::floor(w * minX + 0.00001f), grid.m_width);
            const int32_t x1 = clampCell(std::ceil(w * maxX - 0.00001f), grid.m_width);
            const int32_t y0 = clampCell(std::floor(h * minY + 0.00001f), grid.m_height);
            const int32_t y1 = clampCell(std::ceil(h * maxY - 0.00001f), grid.m_height);
            for (int32_t x = x0; x < x1; ++x)
                for (int32_t y = y0; y < y1; ++y)
                {
                    CGroundCellRecord& record = records.emplace_back();
                    BuildCellNeighbourhood(record, x, y, grid);
                    CopyCellColors(record, terrain, grid, x, y);
                    SetCellPointsFromGrid(record, x, y, grid);
                    record.m_quadrants = 0xFF;
                }
        }
    }

    return records;
}

// The centre rank of each record as text lying on the ground, read the right way up in the section
// texture. The string is made once from the world's font cache and kept.
void DrawCellRanks(CSceneDrawContext& context, CRenderablePatchGrid& terrain, CPatchChild* section,
                   const std::vector<CGroundCellRecord>& records)
{
    static std::unique_ptr<C3DTextString> text;
    CGameWorld* world = GetGameWorld();
    CTextureFontCache* fonts = world ? world->GetTextureFontCache() : nullptr;
    CTextureFont* font = fonts ? fonts->GetFontDefaultCharset(kRankFont, false, false) : nullptr;
    if (!font)
        return;
    // A new world brings a new font cache: the kept string follows it.
    if (!text || text->GetFont() != font)
        text = std::make_unique<C3DTextString>(font);
    const uint16_t s = section ? section->m_sectionIndex : PATCH_NO_SECTION;
    C2DVector right(1.0f, 0.0f), down(0.0f, -1.0f);
    if (s < terrain.GetSectionCount())
    {
        const CPatchSection& frame = terrain.GetSection(s);
        const float a = std::sqrt(frame.m_uvAxisA.x * frame.m_uvAxisA.x + frame.m_uvAxisA.y * frame.m_uvAxisA.y);
        const float b = std::sqrt(frame.m_uvAxisB.x * frame.m_uvAxisB.x + frame.m_uvAxisB.y * frame.m_uvAxisB.y);
        // Axes of zero length keep the default directions, which also serve a section without a
        // valid index.
        if (a > 0.0f && b > 0.0f)
            right = frame.m_uvAxisA * (1.0f / a), down = frame.m_uvAxisB * (1.0f / b);
    }
    for (const CGroundCellRecord& record : records)
    {
        char rank[8];
        std::snprintf(rank, sizeof(rank), "%d", int(record.m_ranks[BLEND_CENTRE]));
        text->SetText(rank);
        const float width = (record.m_points[2] - record.m_points[0]).Length();
        const float depth = (record.m_points[6] - record.m_points[0]).Length();
        // Sized to the shorter side so the number stays inside the cell: 4 by 3 gives a height of
        // 2.55.
        const float height = 0.85f * std::min(width, depth);
        CXForm place(record.m_points[4]);
        // The text's first axis points up from the ground, the second along the reading direction
        // and the third towards the top of the letters.
        place.m_orientation.m_rows[0] = C3DVector(0.0f, 0.0f, 1.0f);
        place.m_orientation.m_rows[1] = C3DVector(right.x, right.y, 0.0f);
        place.m_orientation.m_rows[2] = C3DVector(-down.x, -down.y, 0.0f);
        text->Attach(nullptr, &place);
        text->SetHeight(height);
        // Shifts the text back by half its size so that it is centred on the cell's middle point.
        // A layout width of 1.2 at height 2.5 starts 1.5 before the centre.
        text->SetLayoutPosition(0.0f, -0.5f * text->GetLayoutWidth() * height, -0.5f * height);
        text->Render(context, false);
    }
    context.SetWorldTransform(nullptr);
}

} // namespace


std::vector<CGroundTypeQuads> CTerrainTypeGrid::CollectSectionQuads(CSceneDrawContext& context,
                                                                     CRenderablePatchGrid& terrain,
                                                                     CPatchChild* section)
{
    std::vector<CGroundTypeQuads> result;
    const uint32_t typeCount = GetGroundTypeCount();
    // Without a given order, types are drawn by index. This has to happen before the records are
    // built, because they read the rank table.
    if (m_drawOrder.empty())
    {
        m_drawOrder.resize(typeCount);
        m_rankOfType.resize(typeCount);
        for (uint32_t t = 0; t < typeCount; ++t)
            m_drawOrder[t] = m_rankOfType[t] = int32_t(t);
    }

    const std::vector<CGroundCellRecord> records = BuildSectionRecords(*this, terrain, section);
    // The union of all cells' types lets the loop below pass over a type that no cell here uses.
    CGroundCellRecord all;
    for (const CGroundCellRecord& record : records)
    {
        all.m_typesLow |= record.m_typesLow;
        all.m_typesHigh |= record.m_typesHigh;
    }

    // Ranks are stored in a byte and TYPE_GRID_NO_TYPE is reserved, so the loop stops before
    // reaching it.
    for (size_t r = 0; r < m_drawOrder.size() && r < TYPE_GRID_NO_TYPE; ++r)
    {
        const int32_t t = m_drawOrder[r];
        if (t < 0 || uint32_t(t) >= typeCount || !all.HasType(t))
            continue;
        const GroundTypeInfo& type = *m_groundTypes[uint32_t(t)];
        // Quads without ground coordinates would draw nothing sensible.
        if (type.m_groundTextures.empty())
            continue;
        CGroundTypeQuads& out = result.emplace_back();
        out.m_type = t;
        for (const CGroundCellRecord& record : records)
        {
            if (!record.HasType(t))
                continue;
            // Restarted for each type, so adding or removing one type does not disturb the random
            // choices of the others. The tile selection and the quads then go on with this same
            // state, one after the other.
            uint32_t state = record.m_seed;
            BlendTileCandidate tile;
            tile.m_code = BLEND_NO_TILE;
            tile.m_weight = 1.0f;
            // The selection is given the rank r, not the type t, to match the ranks in the record.
            if (SelectBlendTile(tile, uint8_t(r), record.m_ranks, state, -1))
                AddCellQuads(type, context, record.m_points, tile, state, record.m_colors.get(), 1.0f,
                             record.m_quadrants, out.m_quads);
        }
    }
    return result;
}

void CTerrainTypeGrid::PaintSection(CSceneDrawContext& context, CRenderablePatchGrid& terrain, CPatchChild* section)
{
    // All quads of one type go out with one pair of materials, types in draw order.
    for (const CGroundTypeQuads& list : CollectSectionQuads(context, terrain, section))
    {
        const GroundTypeInfo& type = *m_groundTypes[uint32_t(list.m_type)];
        // Both second materials are needed for two passes. The first pass then draws the mask
        // material alone, and the ground comes with the second, after all of this type's quads
        // have had their first pass.
        const bool secondPass = type.m_secondMaskMaterial && type.m_secondGroundMaterial;
        for (const CQuadRecord& quad : list.m_quads)
            context.DrawQuad(quad, type.m_maskMaterial.get(), secondPass ? nullptr : type.m_groundMaterial.get(), true);
        if (secondPass)
            for (const CQuadRecord& quad : list.m_quads)
                context.DrawQuad(quad, type.m_secondMaskMaterial.get(), type.m_secondGroundMaterial.get(), true);
    }
    // The high bit means the key is down at this moment. The records are built afresh, which gives
    // proper ranks because the collection above has already filled in the draw order.
    if (EngineDebug && (platform::GetAsyncKeyState(kKeyT) & 0x8000))
        DrawCellRanks(context, terrain, section, BuildSectionRecords(*this, terrain, section));
}
