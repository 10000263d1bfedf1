/*
 * Turns a world point into a ground-type cell and bakes light into colour corners spaced half a
 * cell apart. Point lookups go through FindCellAt, by mapping box or by patch, and
 * GetGroundTypesAt and GetColorAt blend from the cell and fraction it returns. For baking,
 * ComputeColorGrid has ComputePatchSamples take one light sample per half cell, then averages the
 * samples onto the corners. Resize allocates both type layers and the colours together, so it must
 * run before cells or colours can be set. SetCellType traces a changed cell back to the patches
 * around it so that their sections can be repainted.
 */
#include "terrain/TerrainTypeGrid.h"

#include "anim/Light.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "image/Material.h"
#include "terrain/GroundTypes.h"
#include "terrain/PatchGroup.h"
#include "terrain/PatchQuadtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr int TYPE_GRID_LIGHT_LEVEL = 4;
constexpr uint32_t TYPE_GRID_LIGHT_MASK = 1;
constexpr int32_t TYPE_GRID_LIGHT_IGNORE_TAG = 12;

// Two half-cell steps per cell plus the closing border, so a 3 x 2 grid has 7 x 5 = 35 corners and
// adjoining cells share those on their common edge. Widening to size_t comes before the doubling
// so that it cannot overflow int32_t.
size_t CornerCount(int32_t width, int32_t height)
{
    return size_t(2 * size_t(width) + 1) * size_t(2 * size_t(height) + 1);
}

bool IsBuilt(int32_t width, int32_t height)
{
    return width > 0 && height > 0;
}

// The closest point to p on the segment a..b, as the distance from a along it.
float ClosestAlong(const C2DVector& a, const C2DVector& b, const C2DVector& p, float& distanceSquared)
{
    // Projects p onto the segment and clamps, so t is a fraction: 0 at a, 1 at b. For a = (0, 0),
    // b = (4, 0) and p = (1, 3), t is 4 / 16 = 0.25 and the squared distance is 9.
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float lengthSquared = dx * dx + dy * dy;
    float t = 0.0f;
    // A segment of zero length keeps t = 0 and is measured from a, which avoids dividing by zero.
    if (lengthSquared > 0.0f)
        t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0.0f, 1.0f);
    const float cx = a.x + dx * t - p.x, cy = a.y + dy * t - p.y;
    distanceSquared = cx * cx + cy * cy;
    return t;
}

} // namespace

// Defined here, where the full GroundTypeInfo is known: the header only forward-declares it, and
// the unique_ptr elements of m_groundTypes need the complete type to delete it.
CTerrainTypeGrid::CTerrainTypeGrid() = default;
CTerrainTypeGrid::~CTerrainTypeGrid() = default;

void CTerrainTypeGrid::Resize(int32_t width, int32_t height)
{
    // The old arrays go first, so an empty size leaves all three pointers null. Other methods test
    // those pointers before touching cells or colours.
    m_cellTypes.reset();
    m_secondTypes.reset();
    m_colors.reset();
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    const size_t cells = size_t(m_width) * size_t(m_height);
    if (cells == 0)
        return;
    m_cellTypes = std::make_unique<uint8_t[]>(cells);
    m_secondTypes = std::make_unique<uint8_t[]>(cells);
    std::memset(m_cellTypes.get(), TYPE_GRID_NO_TYPE, cells);
    std::memset(m_secondTypes.get(), TYPE_GRID_NO_TYPE, cells);
    const size_t corners = CornerCount(m_width, m_height);
    m_colors = std::make_unique<CColor[]>(corners);
    std::fill(m_colors.get(), m_colors.get() + corners, CColor(TYPE_GRID_COLOR_FILL));
}

void CTerrainTypeGrid::ResizeKeepingContents(int32_t width, int32_t height)
{
    // The old arrays are moved out before Resize, which would otherwise free them, and the old
    // sizes are kept because they give the stride for reading those arrays.
    const int32_t oldWidth = m_width, oldHeight = m_height;
    std::unique_ptr<uint8_t[]> oldTypes = std::move(m_cellTypes);
    std::unique_ptr<uint8_t[]> oldSecond = std::move(m_secondTypes);
    std::unique_ptr<CColor[]> oldColors = std::move(m_colors);
    Resize(width, height);
    if (!IsBuilt(m_width, m_height) || !oldTypes)
        return;
    const int32_t copyWidth = std::min(oldWidth, m_width), copyHeight = std::min(oldHeight, m_height);
    for (int32_t y = 0; y < copyHeight; ++y)
        for (int32_t x = 0; x < copyWidth; ++x)
        {
            m_cellTypes[size_t(x) + size_t(y) * m_width] = oldTypes[size_t(x) + size_t(y) * oldWidth];
            m_secondTypes[size_t(x) + size_t(y) * m_width] = oldSecond[size_t(x) + size_t(y) * oldWidth];
            // A cell copies its near corners and leaves the far ones to the next cell; the last
            // copied column and row have no next cell and bring theirs along. Shrinking from 4
            // cells wide to 2, cell 1 copies corner columns 2, 3 and 4, and 4 is the last of the
            // new five.
            const int32_t lastJ = x == copyWidth - 1 ? 2 : 1, lastI = y == copyHeight - 1 ? 2 : 1;
            for (int32_t i = 0; i <= lastI; ++i)
                for (int32_t j = 0; j <= lastJ; ++j)
                    SetCorner(2 * x + j, 2 * y + i,
                              oldColors[size_t(2 * x + j) + size_t(2 * y + i) * size_t(2 * oldWidth + 1)]);
        }
}

// The mapping mode, mapping box, ground types and terrain pointer are left as they are.
void CTerrainTypeGrid::Reset()
{
    Resize(0, 0);
    m_boxToWorld.SetIdentity();
    m_worldToBox.SetIdentity();
}

void CTerrainTypeGrid::SetMappingBox(const CBox& box)
{
    m_mappingBox = box;
    C3DVector extent = box.m_max - box.m_min;
    // A zero extent would make the inverse scale below infinite. Only this local copy is widened;
    // m_mappingBox keeps the box as given.
    for (float* e : {&extent.x, &extent.y, &extent.z})
        if (std::fabs(*e) < 0.0001f)
            *e = 1.0f;
    // Unit coordinates 0 to 1 span the box, so the whole grid fits in the unit square whatever its
    // cell count.
    m_boxToWorld = CXForm(COrientation(C3DVector(extent.x, 0, 0), C3DVector(0, extent.y, 0), C3DVector(0, 0, extent.z)),
                          box.m_min);
    // The inverse is written out directly and must change together with m_boxToWorld. With a
    // minimum of 100 and an extent of 200, world x = 150 maps to 150 / 200 - 100 / 200 = 0.25.
    m_worldToBox = CXForm(COrientation(C3DVector(1.0f / extent.x, 0, 0), C3DVector(0, 1.0f / extent.y, 0),
                                       C3DVector(0, 0, 1.0f / extent.z)),
                          C3DVector(-box.m_min.x / extent.x, -box.m_min.y / extent.y, -box.m_min.z / extent.z));
}

// The patch argument saves the search when the caller already knows it; mode 0 ignores it. Modes 1
// and 2 need a terrain and do not compare the resulting column and row with the grid's size, so
// callers must check them before indexing.
bool CTerrainTypeGrid::FindCellAt(float x, float y, int32_t& column, int32_t& row, C2DVector& fraction,
                                  const CPatchGroup* terrain, const CPatchSquare* patch) const
{
    column = -1;
    row = -1;
    fraction = C2DVector(0.0f, 0.0f);
    // A non-finite point is outside every cell: no comparison would place it, nor any cell hold it.
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    const int32_t mode = terrain && terrain->m_regularGrid ? 0 : m_mappingMode;
    if (mode == 0)
    {
        const C3DVector unit = m_worldToBox.TransformPoint(C3DVector(x, y, 0.0f));
        // The range test is negated as a whole so that a NaN from the transform is refused as
        // well.
        if (!(unit.x >= 0.0f && unit.x <= 1.0f && unit.y >= 0.0f && unit.y <= 1.0f))
            return false;
        // With a width of 8, unit x = 0.3 gives fx = 2.4: column 2, fraction 0.4.
        const float fx = unit.x * float(m_width), fy = unit.y * float(m_height);
        column = int32_t(std::floor(fx));
        row = int32_t(std::floor(fy));
        fraction = C2DVector(fx - float(column), fy - float(row));
        return true;
    }
    if (!terrain)
        return false;
    if (!patch)
        patch = terrain->FindPatchAt(C3DVector(x, y, 0.0f));
    const CGridStructureBase* structure = terrain->GetGridStructure();
    if (!patch || !structure)
        return false;
    int32_t patchColumn = -1, patchRow = -1;
    if (!structure->GetCellColRow(patch->m_cellIndex, patchColumn, patchRow))
        return false;
    C2DVector uv = patch->FindUVAt(x, y, 0);
    // A NaN fails all four comparisons and skips the border search; the finite check further down
    // catches it.
    if (uv.x < 0.0f || uv.x > 1.0f || uv.y < 0.0f || uv.y > 1.0f)
    {
        // Off the patch: the nearest point of its border, first edge winning ties.
        const C3DVector c0 = patch->EvaluatePoint(0, 0), c1 = patch->EvaluatePoint(1, 0);
        const C3DVector c2 = patch->EvaluatePoint(1, 1), c3 = patch->EvaluatePoint(0, 1);
        const C2DVector p(x, y), p0(c0.x, c0.y), p1(c1.x, c1.y), p2(c2.x, c2.y), p3(c3.x, c3.y);
        // Edges v = 0, u = 1, v = 1, u = 0, each measured from its u = 0 or v = 0 end.
        const C2DVector starts[4] = {p0, p1, p3, p0};
        const C2DVector ends[4] = {p1, p2, p2, p3};
        int best = -1;
        float bestDistance = 0.0f, bestT = 0.0f;
        for (int edge = 0; edge < 4; ++edge)
        {
            float distance = 0.0f;
            const float t = ClosestAlong(starts[edge], ends[edge], p, distance);
            // The best < 0 test lets the first edge in without a starting distance; later edges
            // must be strictly nearer to replace it.
            if (best < 0 || distance < bestDistance)
                best = edge, bestDistance = distance, bestT = t;
        }
        // The chosen edge fixes one coordinate at 0 or 1, and t supplies the other. This works
        // because each edge above was set up to run in the direction of increasing u or v.
        switch (best)
        {
        case 0: uv = C2DVector(bestT, 0.0f); break;
        case 1: uv = C2DVector(1.0f, bestT); break;
        case 2: uv = C2DVector(bestT, 1.0f); break;
        default: uv = C2DVector(0.0f, bestT); break;
        }
    }
    // A degenerate patch places no point: a position that is no number lies in no cell either.
    if (!std::isfinite(uv.x) || !std::isfinite(uv.y))
        return false;
    // Patches 2k and 2k + 1 share cell k and each fills half of it. Patch column 5 with u = 0.6
    // gives cell column 2 and fraction 0.3 + 0.5 = 0.8.
    if (mode == 2)
    {
        column = patchColumn / 2;
        row = patchRow / 2;
        fraction = C2DVector(uv.x * 0.5f + (patchColumn % 2 ? 0.5f : 0.0f), uv.y * 0.5f + (patchRow % 2 ? 0.5f : 0.0f));
        return true;
    }
    column = patchColumn;
    row = patchRow;
    fraction = uv;
    return true;
}

void CTerrainTypeGrid::GetGroundTypesAt(const C3DVector& point, int32_t types[4], float weights[4],
                                        const CPatchGroup* terrain, const CPatchSquare* patch) const
{
    int32_t x = -1, y = -1;
    C2DVector f;
    if (!FindCellAt(point.x, point.y, x, y, f, terrain, patch))
        return;
    // A point on the mapping box's far edge, or on a patch beyond the grid, passes FindCellAt but
    // has no cell, and reading one would run past the arrays.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    const auto second = [](float fraction, int32_t cell, int32_t size, int32_t& other, float& e) {
        // Past the middle of the cell the next cell's share grows from 0 at the centre towards 0.5
        // at the border: a fraction of 0.8 gives 0.3. In the last column or row the cell is paired
        // with itself.
        if (fraction > 0.5f)
        {
            other = std::min(cell + 1, size - 1);
            e = fraction - 0.5f;
        }
        else
        {
            other = cell;
            e = fraction + 0.5f;
            if (e >= 1.0f)
                e -= 1.0f;
        }
    };
    int32_t x2 = x, y2 = y;
    float e = 0.0f, g = 0.0f;
    second(f.x, x, m_width, x2, e);
    second(f.y, y, m_height, y2, g);
    // The slots are the cell itself, the other row, the other column and the diagonal. A cell that
    // was never set still returns 255.
    types[0] = GetCellType(x, y);
    types[1] = GetCellType(x, y2);
    types[2] = GetCellType(x2, y);
    types[3] = GetCellType(x2, y2);
    // The weights follow the order of the types and add up to 1: e = 0.3 and g = 0.2 give 0.56,
    // 0.14, 0.24 and 0.06.
    weights[0] = (1.0f - e) * (1.0f - g);
    weights[1] = (1.0f - e) * g;
    weights[2] = e * (1.0f - g);
    weights[3] = e * g;
}

C3DVector CTerrainTypeGrid::GetColorAt(const C3DVector& point, const CPatchGroup* terrain) const
{
    int32_t x = -1, y = -1;
    C2DVector f;
    if (!FindCellAt(point.x, point.y, x, y, f, terrain, nullptr) || x < 0 || y < 0 || x >= m_width ||
        y >= m_height || !m_colors)
        return C3DVector(0.0f, 0.0f, 0.0f);
    // The corners lie half a cell apart, so the fraction is doubled to pick an interval and the
    // position within it. Cell 3 with fraction 0.7 gives su = 1.4, hence corner column 7 and s =
    // 0.4.
    const float su = f.x * 2.0f, sv = f.y * 2.0f;
    // A fraction of exactly 1 (a point on a patch's far border) stays on the last interval.
    const int32_t stepU = std::clamp(int32_t(std::floor(su)), 0, 1), stepV = std::clamp(int32_t(std::floor(sv)), 0, 1);
    const int32_t column = 2 * x + stepU, row = 2 * y + stepV;
    const float s = su - float(stepU), t = sv - float(stepV);
    const C3DVector c00 = GetCorner(column, row).ToVector(), c10 = GetCorner(column + 1, row).ToVector();
    const C3DVector c01 = GetCorner(column, row + 1).ToVector(), c11 = GetCorner(column + 1, row + 1).ToVector();
    const C3DVector top = c00 * (1.0f - s) + c10 * s, bottom = c01 * (1.0f - s) + c11 * s;
    // ComputeSample stores light at half strength, and the factor 2 restores it. Corners that were
    // never baked hold the white fill and therefore read as 2 in each channel.
    return (top * (1.0f - t) + bottom * t) * 2.0f;
}

void CTerrainTypeGrid::CollectAffectedPatches(int32_t x, int32_t y, std::vector<CPatchChild*>& out) const
{
    if (!m_terrain)
        return;
    // Adds a patch and its edge neighbours, each once. The search for duplicates matters in mode
    // 2, where the four patches of a cell are also neighbours of one another.
    const auto addWithNeighbours = [&out](CPatchSquare* square) {
        if (!square)
            return;
        const auto add = [&out](CPatchSquare* s) {
            if (s && std::find(out.begin(), out.end(), s) == out.end())
                out.push_back(s);
        };
        add(square);
        for (int direction = 0; direction < PATCH_EDGE_COUNT; ++direction)
            add(square->GetNeighbour(direction));
    };
    if (m_mappingMode == 0)
    {
        CPatchNode* root = m_terrain->GetRoot();
        if (!root)
            return;
        // The box reaches one cell beyond the changed one on each side and spans the full height
        // of the mapping box. Cell 4 of 10 covers unit 0.3 to 0.6. The divisions rely on
        // SetCellType having refused an empty grid.
        const C3DVector a = m_boxToWorld.TransformPoint(
            C3DVector(float(x - 1) / float(m_width), float(y - 1) / float(m_height), 0.0f));
        const C3DVector b = m_boxToWorld.TransformPoint(
            C3DVector(float(x + 2) / float(m_width), float(y + 2) / float(m_height), 1.0f));
        root->CollectInBox(CBox(a, b), out, true);
        return;
    }
    if (m_mappingMode == 1)
    {
        addWithNeighbours(m_terrain->GetSquare(x, y));
        return;
    }
    // The reverse of the halving in FindCellAt: cell (3, 1) lies on patch columns 6 and 7, rows 2
    // and 3.
    for (int32_t row = 2 * y; row <= 2 * y + 1; ++row)
        for (int32_t column = 2 * x; column <= 2 * x + 1; ++column)
            addWithNeighbours(m_terrain->GetSquare(column, row));
}

// Out-of-range arguments are clamped, not refused, so a position outside the grid changes the
// nearest border cell.
void CTerrainTypeGrid::SetCellType(int32_t x, int32_t y, int32_t type, bool bInvalidate, bool bSecond)
{
    // An empty grid has no cell to clamp to.
    if (!IsBuilt(m_width, m_height) || !m_cellTypes)
        return;
    // With ground types loaded, the type is held to the last of them; without any, only the byte
    // range limits it. A negative type becomes 0 either way.
    if (!m_groundTypes.empty())
        type = std::min(type, int32_t(m_groundTypes.size()) - 1);
    type = std::clamp(type, 0, 255);
    x = std::clamp(x, 0, m_width - 1);
    y = std::clamp(y, 0, m_height - 1);
    const size_t index = size_t(x) + size_t(y) * m_width;
    // Setting the type a cell already has marks nothing, which spares its sections a needless
    // repaint.
    if (m_cellTypes[index] != uint8_t(type))
    {
        m_cellTypes[index] = uint8_t(type);
        std::vector<CPatchChild*> patches;
        CollectAffectedPatches(x, y, patches);
        if (bInvalidate && m_markSectionDirty)
            for (CPatchChild* patch : patches)
            {
                const uint16_t section = patch->GetSectionIndex();
                // Sections are not filtered for repeats: two patches that report the same one call
                // the callback twice.
                if (section != PATCH_NO_SECTION)
                    m_markSectionDirty(section);
            }
    }
    // This layer is written even when the first already held the type, and a change to it alone
    // marks no section dirty.
    if (bSecond)
        m_secondTypes[index] = uint8_t(type);
}

void CTerrainTypeGrid::ApplyGroundMap(CMaterial& material)
{
    // Clamping keeps samples near the border from wrapping to the opposite side of the image. The
    // caller's material keeps these flags afterwards.
    material.m_materialFlags |= MATERIAL_CLAMP_U | MATERIAL_CLAMP_V;
    material.UpdateRenderFlags();
    for (int32_t i = 0; i < m_height; ++i)
        for (int32_t j = 0; j < m_width; ++j)
        {
            // The half-cell offset samples at cell centres: a width of 4 gives 0.125, 0.375, 0.625
            // and 0.875.
            const float u = float(j) / float(m_width) + 0.5f / float(m_width);
            const float v = float(i) / float(m_height) + 0.5f / float(m_height);
            // Only the low 24 bits are compared, on both sides, so the top byte of either colour
            // cannot prevent a match.
            const uint32_t color = material.SampleTexture(u, v, 0) & 0xFFFFFFu;
            int32_t type = -1;
            for (size_t t = 0; t < m_groundTypes.size() && type < 0; ++t)
                if (m_groundTypes[t] && (m_groundTypes[t]->m_mapColor & 0xFFFFFFu) == color)
                    type = int32_t(t);
            // An unmatched colour falls back to type 0 and is logged once for each such cell.
            if (type < 0)
            {
                DebugPrintf("Error: No ground type found: %x.\n", color);
                type = 0;
            }
            // No section is marked dirty and the second layer keeps its values, so a caller that
            // needs a repaint must ask for it separately.
            SetCellType(j, i, type, false, false);
        }
}

void CTerrainTypeGrid::ComputeSample(CLightList& lights, const C3DVector& point, const C3DVector& normal,
                                     CColor& out) const
{
    // SumCollectedLighting receives no light list and works on what this call gathered, so the two
    // must stay together in this order.
    lights.CollectLightsAtPoint(point, TYPE_GRID_LIGHT_MASK, true, TYPE_GRID_LIGHT_IGNORE_TAG, nullptr);
    C3DVector sum = SumCollectedLighting(normal, point);
    // Each channel is capped at 1 before halving: 0.8 is stored as 0.4, while 1.7 is stored as 0.5
    // and reads back as 1.
    sum.x = std::min(sum.x, 1.0f) * 0.5f;
    sum.y = std::min(sum.y, 1.0f) * 0.5f;
    sum.z = std::min(sum.z, 1.0f) * 0.5f;
    out.SetFromVector(sum);
}

// Fills the samples belonging to one patch in a buffer of 2w x 2h, skipping those already done. A
// sample counts as done once its alpha is not 0, so the caller must start with a cleared buffer.
void CTerrainTypeGrid::ComputePatchSamples(CPatchGroup& terrain, CLightList& lights, const CPatchSquare& patch,
                                           CColor* samples, bool bNeighbours) const
{
    const int32_t columns = 2 * m_width, rows = 2 * m_height;
    if (m_mappingMode == 0)
    {
        // In mode 0 the patch's extent comes from its cache entry; a patch without one contributes
        // no samples.
        CPatchCacheEntry* cached = terrain.GetCachedPatch(patch.m_cellIndex);
        CPatchNode* root = terrain.GetRoot();
        if (!cached || !root)
            return;
        const CBox box = cached->m_box;
        float minX = 0, minY = 0, maxX = 0, maxY = 0;
        // Bounds the patch's box in unit coordinates; corner 0 seeds all four limits.
        for (int corner = 0; corner < 8; ++corner)
        {
            const C3DVector unit = m_worldToBox.TransformPoint(box.GetCornerByIndex(corner));
            if (corner == 0 || unit.x < minX) minX = unit.x;
            if (corner == 0 || unit.y < minY) minY = unit.y;
            if (corner == 0 || unit.x > maxX) maxX = unit.x;
            if (corner == 0 || unit.y > maxY) maxY = unit.y;
        }
        // Widens the range by one sample on each side, then clamps while still in float, so that a
        // box far off the grid cannot overflow the conversion. With 16 columns, 0.25 to 0.5 gives
        // samples 3 to 9.
        const auto range = [](float low, float high, int32_t count, int32_t& first, int32_t& last) {
            const float lowIndex = std::floor(float(count) * low) - 1.0f, highIndex = std::ceil(float(count) * high) + 1.0f;
            first = int32_t(std::clamp(lowIndex, 0.0f, float(count - 1)));
            last = int32_t(std::clamp(highIndex, 0.0f, float(count - 1)));
        };
        int32_t j0 = 0, j1 = 0, i0 = 0, i1 = 0;
        range(minX, maxX, columns, j0, j1);
        range(minY, maxY, rows, i0, i1);
        const float w = float(m_width), h = float(m_height);
        for (int32_t i = i0; i <= i1; ++i)
            for (int32_t j = j0; j <= j1; ++j)
            {
                CColor& sample = samples[size_t(j) + size_t(i) * size_t(columns)];
                // The widened ranges of adjacent patches overlap, and this keeps a shared sample
                // from being lit twice.
                if (sample.GetAlpha() != 0)
                    continue;
                // Spreads the samples evenly while keeping the outer ones 1 / (4w + 2) inside the
                // border: a width of 2 gives 0.1, 0.367, 0.633 and 0.9.
                const float bx = (columns > 1 ? float(j) / float(columns - 1) : 0.0f) * (1.0f - 1.0f / (2.0f * w + 1.0f)) +
                                 1.0f / (4.0f * w + 2.0f);
                const float by = (rows > 1 ? float(i) / float(rows - 1) : 0.0f) * (1.0f - 1.0f / (2.0f * h + 1.0f)) +
                                 1.0f / (4.0f * h + 2.0f);
                const C3DVector world = m_boxToWorld.TransformPoint(C3DVector(bx, by, 0.0f));
                C3DVector point, normal;
                // The root is asked instead of this patch because a sample from the widened range
                // may lie over another patch.
                root->GetPointAndNormalAtXY(world, point, normal, TYPE_GRID_LIGHT_LEVEL);
                ComputeSample(lights, point, normal, sample);
            }
        return;
    }
    const CGridStructureBase* structure = terrain.GetGridStructure();
    const CPatchSquare* todo[1 + PATCH_EDGE_COUNT] = {&patch};
    int count = 1;
    // With a patch list, the neighbours are lit too, so that corners along a shared edge have the
    // samples of both sides to average.
    if (bNeighbours)
        for (int direction = 0; direction < PATCH_EDGE_COUNT; ++direction)
            if (CPatchSquare* neighbour = patch.GetNeighbour(direction))
                todo[count++] = neighbour;
    for (int k = 0; k < count; ++k)
    {
        int32_t patchColumn = 0, patchRow = 0;
        if (!structure || !structure->GetCellColRow(todo[k]->m_cellIndex, patchColumn, patchRow))
            continue;
        // In mode 1 a patch is a whole cell and takes 2 x 2 samples; in mode 2 it is a quarter of
        // a cell and takes one.
        const int32_t perSide = m_mappingMode == 1 ? 2 : 1;
        // Mode 1 places patch column 3 at samples 6 and 7. The clamp moves a patch beyond the grid
        // onto the border samples instead of outside the buffer.
        const int32_t firstJ = std::clamp(perSide * patchColumn, 0, columns - perSide);
        const int32_t firstI = std::clamp(perSide * patchRow, 0, rows - perSide);
        for (int32_t i = 0; i < perSide; ++i)
            for (int32_t j = 0; j < perSide; ++j)
            {
                CColor& sample = samples[size_t(firstJ + j) + size_t(firstI + i) * size_t(columns)];
                if (sample.GetAlpha() != 0)
                    continue;
                // Samples sit at the centres of equal parts of the patch: 0.25 and 0.75 with two
                // per side, 0.5 with one.
                C3DVector point, normal;
                todo[k]->EvaluatePointAndNormal(float(2 * j + 1) / float(2 * perSide), float(2 * i + 1) / float(2 * perSide),
                                                point, normal);
                ComputeSample(lights, point, normal, sample);
            }
    }
}

void CTerrainTypeGrid::ComputeColorGrid(CPatchGroup& terrain, CLightList& lights,
                                        const std::vector<CPatchSquare*>* patches)
{
    if (!IsBuilt(m_width, m_height) || !m_colors || m_mappingMode < 0 || m_mappingMode > 2)
        return;
    const int32_t columns = 2 * m_width, rows = 2 * m_height;
    // Zero alpha marks a sample as not yet computed, both for the skipping in ComputePatchSamples
    // and for the averaging below.
    std::vector<CColor> samples(size_t(columns) * size_t(rows), CColor(0u));
    if (patches)
    {
        for (const CPatchSquare* patch : *patches)
            if (patch)
                ComputePatchSamples(terrain, lights, *patch, samples.data(), true);
    }
    else
    {
        // Every square gets its own turn here, so there is no need to visit neighbours as well.
        for (uint32_t index = 0; index < terrain.GetSquareCount(); ++index)
            ComputePatchSamples(terrain, lights, *terrain.GetSquareByIndex(index), samples.data(), false);
    }
    for (int32_t i = 0; i <= rows; ++i)
        for (int32_t j = 0; j <= columns; ++j)
        {
            // A corner averages the samples that touch it: four inside the grid, two along a
            // border, one at an outer corner.
            uint32_t sum[4] = {0, 0, 0, 0};
            int found = 0;
            bool missing = false;
            for (int32_t si = i - 1; si <= i; ++si)
                for (int32_t sj = j - 1; sj <= j; ++sj)
                {
                    if (si < 0 || sj < 0 || si >= rows || sj >= columns)
                        continue;
                    const CColor sample = samples[size_t(sj) + size_t(si) * size_t(columns)];
                    if (sample.GetAlpha() == 0)
                        missing = true;
                    sum[0] += sample.GetRed(), sum[1] += sample.GetGreen(), sum[2] += sample.GetBlue();
                    sum[3] += sample.GetAlpha();
                    ++found;
                }
            // A corner that lacks any of its samples keeps its old colour. This is what lets a
            // patch list refresh part of the grid and leave the rest alone.
            if (missing || found == 0)
                continue;
            // The integer division rounds down: 10, 11, 11 and 11 sum to 43 and give 10.
            SetCorner(j, i, CColor(uint8_t(sum[0] / found), uint8_t(sum[1] / found), uint8_t(sum[2] / found),
                                   uint8_t(sum[3] / found)));
        }
}

void CTerrainTypeGrid::ReduceTypesToCount()
{
    // Without ground types there is no upper limit to apply, so the cells keep their values.
    if (m_groundTypes.empty() || !m_cellTypes)
        return;
    // Capped at 255 to fit a cell's byte. The no-type value is lowered like any other: with three
    // ground types, 255 becomes 2.
    const uint8_t last = uint8_t(std::min<size_t>(m_groundTypes.size() - 1, 255));
    const size_t cells = size_t(m_width) * size_t(m_height);
    for (size_t index = 0; index < cells; ++index)
    {
        m_cellTypes[index] = std::min(m_cellTypes[index], last);
        m_secondTypes[index] = std::min(m_secondTypes[index], last);
    }
}

// One routine both reads and writes, so the order of the steps is the format: version byte, width,
// height, both type layers, corner colours, the two transforms, mode byte. ReadCells must match
// the part written here between the sizes and the transforms.
bool CTerrainTypeGrid::Serialize(CIOStream& stream, bool bWrite)
{
    uint8_t version = 0;
    if (!SerializeBytes(&version, 1, stream, bWrite) || version != 0)
        return false;
    uint32_t width = uint32_t(m_width), height = uint32_t(m_height);
    if (!SerializeUInt32(width, stream, bWrite) || !SerializeUInt32(height, stream, bWrite))
        return false;
    if (!bWrite && !ReadCells(stream, width, height))
        return false;
    const uint32_t cells = uint32_t(m_width) * uint32_t(m_height);
    if (bWrite && cells != 0)
    {
        const size_t corners = CornerCount(m_width, m_height);
        // Three bytes per corner: alpha is not stored, and ReadCells sets it to 255.
        std::vector<uint8_t> rgb(corners * 3);
        for (size_t k = 0; k < corners; ++k)
        {
            rgb[3 * k] = m_colors[k].GetRed();
            rgb[3 * k + 1] = m_colors[k].GetGreen();
            rgb[3 * k + 2] = m_colors[k].GetBlue();
        }
        if (!SerializeByteArray(m_cellTypes.get(), cells, stream, true) ||
            !SerializeByteArray(m_secondTypes.get(), cells, stream, true) ||
            !SerializeByteArray(rgb.data(), uint32_t(rgb.size()), stream, true))
            return false;
    }
    // Each transform is twelve floats, three rows and then the position. Both directions are
    // stored, so reading needs no inversion; the mapping box itself is not part of the record.
    for (CXForm* xform : {&m_boxToWorld, &m_worldToBox})
    {
        float values[12];
        for (int r = 0; r < 3; ++r)
        {
            values[3 * r] = xform->m_orientation.m_rows[r].x;
            values[3 * r + 1] = xform->m_orientation.m_rows[r].y;
            values[3 * r + 2] = xform->m_orientation.m_rows[r].z;
        }
        values[9] = xform->m_position.x, values[10] = xform->m_position.y, values[11] = xform->m_position.z;
        if (!SerializeFloatArray(values, 12, stream, bWrite))
            return false;
        if (!bWrite)
        {
            for (int r = 0; r < 3; ++r)
                xform->m_orientation.m_rows[r] = C3DVector(values[3 * r], values[3 * r + 1], values[3 * r + 2]);
            xform->m_position = C3DVector(values[9], values[10], values[11]);
        }
    }
    // When a read fails here, the cells and transforms have already been replaced; only the mode
    // is still the previous one.
    uint8_t mode = uint8_t(m_mappingMode);
    if (!SerializeBytes(&mode, 1, stream, bWrite) || mode > 2)
        return false;
    m_mappingMode = mode;
    return true;
}

bool CTerrainTypeGrid::ReadCells(CIOStream& stream, uint32_t width, uint32_t height)
{
    // Taken in 64 bits because the product of two 32-bit sizes can exceed 32 bits.
    const uint64_t cells = uint64_t(width) * uint64_t(height);
    const bool empty = cells == 0;
    // The limit of 2^28 per side keeps the byte count below 2^60, so the sums below cannot
    // overflow. An empty grid may still have one large side, which only has to fit Resize's
    // int32_t.
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX) ||
        (!empty && (width > (1u << 28) || height > (1u << 28))))
    {
        DebugPrintf("Terrain type grid: bad size %u x %u.\n", width, height);
        return false;
    }
    // Both layers, then the colour corners: refused before anything is sized when a stream that knows
    // its size cannot hold them; read whole before the grid is sized from any other.
    const uint64_t corners = empty ? 0 : (2 * uint64_t(width) + 1) * (2 * uint64_t(height) + 1);
    // A 2 x 1 grid has 2 cells and 5 x 3 = 15 corners, so 4 + 45 = 49 bytes.
    const uint64_t bytes = 2 * cells + 3 * corners;
    // The rest of the record counts too: two transforms of twelve floats and the mode byte, 97
    // bytes more.
    if (stream.KnowsSize() && bytes + 2 * 12 * sizeof(float) + 1 > stream.GetBytesLeft())
    {
        DebugPrintf("Terrain type grid: size %u x %u exceeds the stream.\n", width, height);
        return false;
    }
    std::unique_ptr<uint8_t[]> read;
    if (!ReadGrowingArray(read, 1, bytes, 0, stream))
    {
        if (!read)
            DebugPrintf("Terrain type grid: no memory for %u x %u cells.\n", width, height);
        else
            DebugPrintf("Terrain type grid: the %u x %u cells are cut short.\n", width, height);
        return false;
    }
    // The first change to the grid; each return of false lies above it.
    Resize(int32_t(width), int32_t(height));
    if (empty)
        return true;
    std::memcpy(m_cellTypes.get(), read.get(), cells);
    std::memcpy(m_secondTypes.get(), read.get() + cells, cells);
    // The record may have been written with more ground types than are loaded now, so its cells
    // are brought into range before use.
    ReduceTypesToCount();
    const uint8_t* rgb = read.get() + 2 * cells;
    for (size_t k = 0; k < corners; ++k)
        m_colors[k] = CColor(rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2], 255);
    return true;
}
