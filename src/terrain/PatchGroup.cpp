/*
 * Stores a terrain of bicubic patches as one shared net of control points and answers point and
 * normal queries on it. A group maps a world point to a cell and a fraction, and that cell's
 * square evaluates the patch straight from the net. Beside this runs a small cache of loaded
 * patches, a recency list plus one slot byte per cell, whose entries must be invalidated when net
 * points change. Builds and stream reads fill the net first; squares and quadtree are made from
 * its cell count afterwards, so they have to be rebuilt whenever the grid is resized.
 */
#include "terrain/PatchGroup.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Matrix.h"
#include "core/Serialize.h"
#include "terrain/PatchQuadtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr float PATCH_NORMAL_EPSILON = 1e-6f;

// Whether a grid of width x height cells has a control net ((3w + 1) x (3h + 1) points) counted in
// 32 bits, and so every cell index. Each side is checked first: both at 2^32 make a product of 2^64,
// which wraps to 0.
bool NetFitsIn32Bits(uint32_t width, uint32_t height)
{
    // The factor 3ull makes the sums 64-bit before they can wrap. A square grid of 21844 cells a
    // side has 65533 net points a side and passes; 21845 gives 65536 x 65536 = 2^32, one more than
    // UINT32_MAX, and is refused.
    const uint64_t columns = 3ull * width + 1, rows = 3ull * height + 1;
    return columns <= UINT32_MAX && rows <= UINT32_MAX && columns * rows <= UINT32_MAX;
}

C3DVector NormalOf(const C3DVector& su, const C3DVector& sv)
{
    // The order su x sv fixes the side: tangents (1, 0, 0) and (0, 1, 0) give (0, 0, 1), so a
    // patch whose u runs along X and v along Y has its normal up. A positive scale on either
    // tangent drops out in Normalize, which is what lets border tangents be a third of the true
    // length.
    C3DVector normal = su.Cross(sv);
    normal.Normalize();
    return normal;
}

// sum of weights[k] * values[k], taken relative to the first value: the Bernstein weights sum to 1
// and their derivatives to 0, so a flat net gives its height exactly, and a border curve, which
// two neighbours compute from the same net points in the same order, is the same for both.
// The sums are forced inline: each point query runs a dozen of them, and the calls cost more than
// the arithmetic.
[[gnu::always_inline]] inline C3DVector Combine(const C3DVector values[4], const float weights[4], bool derivative)
{
    // weights[0] is never read. With weights that sum to 1, w0 v0 + w1 v1 + ... equals v0 + w1 (v1
    // - v0) + ..., and with derivative weights that sum to 0 the leading v0 vanishes. The
    // derivative flag must therefore match the kind of weights passed.
    C3DVector sum = derivative ? C3DVector() : values[0];
    for (int k = 1; k < 4; ++k)
        sum += (values[k] - values[0]) * weights[k];
    return sum;
}

// first and step pick a line out of the sixteen points: first 4 with step 1 is the second row (4,
// 5, 6, 7), first 3 with step 4 is the column at u = 1 (3, 7, 11, 15).
[[gnu::always_inline]] inline C3DVector CurveSum(const C3DVector* points, int first, int step, const float weights[4],
                                                bool derivative = false)
{
    const C3DVector values[4] = {points[first], points[first + step], points[first + 2 * step],
                                 points[first + 3 * step]};
    return Combine(values, weights, derivative);
}

// The tensor sum over j, i of P[4j + i] * wu[i] * wv[j]: rows along u first.
[[gnu::always_inline]] inline C3DVector TensorSum(const C3DVector* points, const float wu[4], bool uDerivative,
                                                 const float wv[4], bool vDerivative)
{
    // Each axis has its own flag: the point passes false twice, the u tangent sets only the first
    // and the v tangent only the second, each together with derivative weights for that axis.
    C3DVector rows[4];
    for (int j = 0; j < 4; ++j)
        rows[j] = CurveSum(points, 4 * j, 1, wu, uDerivative);
    return Combine(rows, wv, vDerivative);
}

// A Bezier patch passes through its corner points, and a border depends on its own four net points
// alone. So u = 1, v = 0 is p[3] itself, and u = 1 with v between is the curve over p[3], p[7],
// p[11], p[15]. This keeps a border equal to the neighbour's, which reads the same points. The
// comparisons are exact: 0.9999 takes the full sum.
C3DVector PointWithShortcuts(const C3DVector* p, float u, float v)
{
    float b[4];
    if (u == 0.0f)
    {
        if (v == 0.0f)
            return p[0];
        if (v == 1.0f)
            return p[12];
        BezierBasis(v, b);
        return CurveSum(p, 0, 4, b);
    }
    if (u == 1.0f)
    {
        if (v == 0.0f)
            return p[3];
        if (v == 1.0f)
            return p[15];
        BezierBasis(v, b);
        return CurveSum(p, 3, 4, b);
    }
    if (v == 0.0f)
    {
        BezierBasis(u, b);
        return CurveSum(p, 0, 1, b);
    }
    if (v == 1.0f)
    {
        BezierBasis(u, b);
        return CurveSum(p, 12, 1, b);
    }
    float bv[4];
    BezierBasis(u, b);
    BezierBasis(v, bv);
    return TensorSum(p, b, false, bv, false);
}

// Differences along a border: sum w[k] (P[a + k step] - P[b + k step]).
C3DVector DifferenceSum(const C3DVector* p, int a, int b, int step, const float w[4])
{
    // Works on differences of two parallel lines, so the sum starts at zero and all four weights
    // count, the first included.
    C3DVector sum;
    for (int k = 0; k < 4; ++k)
        sum += (p[a + k * step] - p[b + k * step]) * w[k];
    return sum;
}

// The tangents of EvaluatePointAndNormal: on the border, the derivative across it is the
// difference of the border row and the next inner one (a third of the true one).
void BorderTangents(const C3DVector* p, float u, float v, C3DVector& su, C3DVector& sv)
{
    const bool u0 = u == 0.0f, u1 = u == 1.0f, v0 = v == 0.0f, v1 = v == 1.0f;
    // At a corner both tangents are plain differences to the adjacent net points, taken from the
    // lower to the higher parameter so that the normal keeps its side. At u = 1, v = 0 that is
    // p[3] - p[2] along u and p[7] - p[3] along v.
    if ((u0 || u1) && (v0 || v1))
    {
        if (u0 && v0)
            su = p[1] - p[0], sv = p[4] - p[0];
        else if (u1 && v0)
            su = p[3] - p[2], sv = p[7] - p[3];
        else if (u0 && v1)
            su = p[13] - p[12], sv = p[12] - p[8];
        else
            su = p[15] - p[14], sv = p[15] - p[11];
        return;
    }
    float b[4], d[4];
    if (u0 || u1)
    {
        // On a border of constant u, su is the weighted step between the border column and its
        // inner neighbour, without the factor 3 of the derivative, while sv is the full derivative
        // along the border. The unequal lengths do not matter once the normal is normalized.
        BezierBasisAndDerivatives(v, b, d);
        su = u0 ? DifferenceSum(p, 1, 0, 4, b) : DifferenceSum(p, 3, 2, 4, b);
        sv = CurveSum(p, u0 ? 0 : 3, 4, d, true);
        return;
    }
    if (v0 || v1)
    {
        // The same with the axes exchanged: at v = 0, su runs along p[0] to p[3] and sv steps from
        // that row to p[4] to p[7]; at v = 1 the rows are 12 to 15 and 8 to 11.
        BezierBasisAndDerivatives(u, b, d);
        su = CurveSum(p, v0 ? 0 : 12, 1, d, true);
        sv = v0 ? DifferenceSum(p, 4, 0, 1, b) : DifferenceSum(p, 12, 8, 1, b);
        return;
    }
    float bu[4], du[4], bv[4], dv[4];
    BezierBasisAndDerivatives(u, bu, du);
    BezierBasisAndDerivatives(v, bv, dv);
    su = TensorSum(p, du, true, bv, false);
    sv = TensorSum(p, bu, false, dv, true);
}

bool TransferByte(uint8_t& value, CIOStream& stream, bool bWrite)
{
    return SerializeBytes(&value, 1, stream, bWrite);
}

[[gnu::always_inline]] inline void InlineBasis(float t, float basis[4])
{
    // The cubic Bernstein weights. At t = 0.5 they are 0.125, 0.375, 0.375, 0.125, which sum to 1
    // as Combine requires.
    const float s = 1.0f - t;
    basis[0] = s * s * s;
    basis[1] = 3.0f * t * s * s;
    basis[2] = 3.0f * t * t * s;
    basis[3] = t * t * t;
}

[[gnu::always_inline]] inline void InlineBasisAndDerivatives(float t, float basis[4], float derivatives[4])
{
    // The slopes come from the same t as the weights. At t = 0.5 they are -0.75, -0.75, 0.75,
    // 0.75, which sum to 0, the property Combine relies on when its derivative flag is set.
    InlineBasis(t, basis);
    const float s = 1.0f - t;
    derivatives[0] = -3.0f * s * s;
    derivatives[1] = 3.0f * s * s - 6.0f * t * s;
    derivatives[2] = 6.0f * t * s - 3.0f * t * t;
    derivatives[3] = 3.0f * t * t;
}

// Four floats summed lane by lane: each lane runs the scalar operations, so its bits are the same.
using Float4 = float __attribute__((vector_size(16)));

// One coordinate of Combine; in four lanes, four such sums side by side.
template <typename T>
[[gnu::always_inline]] inline T Sum4(T a0, T a1, T a2, T a3, const float w[4], bool derivative)
{
    // The three additions run in the order of Combine's loop. Regrouping them, say into two pairs,
    // could change the last bits and make lattice results differ from those of the general path.
    T sum = derivative ? T{} : a0;
    sum += (a1 - a0) * w[1];
    sum += (a2 - a0) * w[2];
    sum += (a3 - a0) * w[3];
    return sum;
}

// Rows to columns: lane j of out[i] is lane i of in[j].
[[gnu::always_inline]] inline void Transpose(const Float4 in[4], Float4 out[4])
{
    // Shuffle indices 0 to 3 name lanes of the first vector and 4 to 7 lanes of the second. low01
    // becomes in[0][0], in[1][0], in[0][1], in[1][1]; joining its first half with that of low23
    // gives lane 0 of all four inputs, which is out[0].
    const Float4 low01 = __builtin_shufflevector(in[0], in[1], 0, 4, 1, 5);
    const Float4 low23 = __builtin_shufflevector(in[2], in[3], 0, 4, 1, 5);
    const Float4 high01 = __builtin_shufflevector(in[0], in[1], 2, 6, 3, 7);
    const Float4 high23 = __builtin_shufflevector(in[2], in[3], 2, 6, 3, 7);
    out[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
    out[2] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
    out[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
}

// The interior point and normal of a lattice patch: per coordinate, the very sums the shared-row
// form runs over the sixteen points, in the same order, so the bits are the same. The points are
// not gathered first; the four rows' sums along u run in four lanes, then the sums along v of y, z
// and their u-slopes; x, the same in every row, is summed along u once.
[[gnu::flatten]] bool EvaluateLatticeInterior(const CRegularGridStructure& grid, int32_t cell, int32_t column,
                                              int32_t row, float u, float v, C3DVector& point, C3DVector& normal)
{
    // The patch exists where the cache could have loaded it.
    float xs[4], ys[4];
    const float* heights = nullptr;
    // These are the tests of ReadControlPoints, so both ways of evaluating agree on which cells
    // have a patch. A cell of -1 turns into 4294967295 in the cast and fails the length test. On
    // false neither output has been written, and the caller goes on to its general path.
    if (grid.GetCacheSize() == 0 || uint32_t(cell) >= grid.GetCellMapLength() ||
        !grid.GetPatchLattice(column, row, xs, ys, heights))
        return false;
    const size_t stride = grid.GetNetColumns();
    float bu[4], du[4], bv[4], dv[4];
    InlineBasisAndDerivatives(u, bu, du);
    InlineBasisAndDerivatives(v, bv, dv);

    Float4 rows[4], columns[4];
    // Each load takes four neighbouring heights from one net row; the rows lie a whole net row
    // apart, not four floats. memcpy is used because a cell's first height need not sit on a
    // 16-byte boundary.
    std::memcpy(&rows[0], heights, sizeof(Float4));
    std::memcpy(&rows[1], heights + stride, sizeof(Float4));
    std::memcpy(&rows[2], heights + 2 * stride, sizeof(Float4));
    std::memcpy(&rows[3], heights + 3 * stride, sizeof(Float4));
    // After this, columns[i] holds the heights of patch column i with one patch row per lane, so a
    // single Sum4 over the columns evaluates all four rows along u.
    Transpose(rows, columns);
    const Float4 y = {ys[0], ys[1], ys[2], ys[3]};
    // y does not change along u, so its weighted sum is y again and its slope 0. They are still
    // run through Sum4 to fill the lanes and to match the sums the general path makes.
    const Float4 sums[4] = {Sum4(y, y, y, y, bu, false), Sum4(columns[0], columns[1], columns[2], columns[3], bu, false),
                            Sum4(y, y, y, y, du, true), Sum4(columns[0], columns[1], columns[2], columns[3], du, true)};
    // Lanes: y and z of the row sums, y and z of the row slopes.
    Float4 byRow[4];
    // Now byRow[j] belongs to patch row j and holds its y, its z and the u-slopes of both, ready
    // to be combined along v.
    Transpose(sums, byRow);
    // Combining with bv gives the point's y and z in lanes 0 and 1 and those of the u tangent in
    // lanes 2 and 3. Combining with dv gives the v tangent's y and z in lanes 0 and 1; the other
    // two lanes of that result are not used.
    const Float4 along = Sum4(byRow[0], byRow[1], byRow[2], byRow[3], bv, false);
    const Float4 across = Sum4(byRow[0], byRow[1], byRow[2], byRow[3], dv, true);

    const float rowX = Sum4(xs[0], xs[1], xs[2], xs[3], bu, false);
    const float slopeX = Sum4(xs[0], xs[1], xs[2], xs[3], du, true);
    // x is equal in all four rows, so summing it along v returns rowX unchanged, and with the
    // derivative weights it gives 0 for the v tangent.
    point = C3DVector(Sum4(rowX, rowX, rowX, rowX, bv, false), along[0], along[1]);
    const C3DVector su(Sum4(slopeX, slopeX, slopeX, slopeX, bv, false), along[2], along[3]);
    const C3DVector sv(Sum4(rowX, rowX, rowX, rowX, dv, true), across[0], across[1]);
    normal = su.Cross(sv);
    normal.Normalize();
    return true;
}

} // namespace

void BezierBasis(float t, float basis[4])
{
    InlineBasis(t, basis);
}

void BezierBasisAndDerivatives(float t, float basis[4], float derivatives[4])
{
    InlineBasisAndDerivatives(t, basis, derivatives);
}

// ---------------------------------------------------------------------------------------------
// Squares

uint16_t CPatchChild::GetSectionIndex() const
{
    // The walk starts at the entry itself and goes up through its parents, so the nearest section
    // wins: a square's own index overrides that of the nodes above, and a square without one
    // inherits.
    for (const CPatchChild* entry = this; entry != nullptr; entry = entry->m_parent)
        if (entry->m_sectionIndex != PATCH_NO_SECTION)
            return entry->m_sectionIndex;
    return PATCH_NO_SECTION;
}

namespace
{

// Evaluation reads the sixteen points straight from the control net, as the cache would load them:
// scattered point queries (ground detail, bodies, decorations) would otherwise evict and refill a
// slot, its box and its texture frame for every point, and leave the cache to the patches being
// tessellated and traced. What the cache could not load (an invalid cell, a cache without slots)
// is still no patch.
bool ReadControlPoints(const CPatchSquare& square, C3DVector* points)
{
    const CGridStructureBase* grid = square.m_group ? square.m_group->GetGridStructure() : nullptr;
    return grid && grid->GetCacheSize() > 0 && uint32_t(square.m_cellIndex) < grid->GetCellMapLength() &&
           grid->GetPatchControlPoints(square.m_cellIndex, points);
}

} // namespace

C3DVector CPatchSquare::EvaluatePoint(float u, float v) const
{
    C3DVector points[16];
    // A square with no readable patch answers with the zero vector, not with the position that was
    // asked for.
    if (!ReadControlPoints(*this, points))
        return C3DVector();
    return PointWithShortcuts(points, u, v);
}

// Uses the full derivative weights on borders too. At u = 0 they are -3, 3, 0, 0, so su is three
// times the border difference that EvaluatePointAndNormal uses, and the direction of the normal is
// the same up to rounding.
C3DVector CPatchSquare::EvaluateNormal(float u, float v) const
{
    C3DVector points[16];
    if (!ReadControlPoints(*this, points))
        return C3DVector(0.0f, 0.0f, 1.0f);
    float bu[4], du[4], bv[4], dv[4];
    BezierBasisAndDerivatives(u, bu, du);
    BezierBasisAndDerivatives(v, bv, dv);
    return NormalOf(TensorSum(points, du, true, bv, false), TensorSum(points, bu, false, dv, true));
}

void CPatchSquare::EvaluatePointAndNormal(float u, float v, C3DVector& point, C3DVector& normal) const
{
    // Three ways lead to the result: interior points of a regular grid go through the four-lane
    // evaluation, other interior points through the shared rows below, and borders through the
    // shortcuts, where the point needs only the border's own net points.
    const bool inside = u != 0.0f && u != 1.0f && v != 0.0f && v != 1.0f;
    const CRegularGridStructure* lattice = m_group ? m_group->GetLattice() : nullptr;
    int32_t column, row;
    // The order of the tests matters: column and row are set by GetCellColRow, and the evaluation
    // that reads them runs only after it has succeeded.
    if (inside && lattice && lattice->GetCellColRow(m_cellIndex, column, row) &&
        EvaluateLatticeInterior(*lattice, m_cellIndex, column, row, u, v, point, normal))
        return;
    C3DVector points[16];
    if (!ReadControlPoints(*this, points))
    {
        point = C3DVector();
        normal = C3DVector(0.0f, 0.0f, 1.0f);
        return;
    }
    if (inside)
    {
        // Inside the patch the point and both tangents share the rows summed along u.
        float bu[4], du[4], bv[4], dv[4];
        BezierBasisAndDerivatives(u, bu, du);
        BezierBasisAndDerivatives(v, bv, dv);
        // Keeping the row sums saves work: point and two tangents as separate tensor sums would
        // take 15 sums of four, here it is 4 for the rows, 4 for the slopes and 3 along v.
        C3DVector rows[4], slopes[4];
        for (int j = 0; j < 4; ++j)
        {
            rows[j] = CurveSum(points, 4 * j, 1, bu);
            slopes[j] = CurveSum(points, 4 * j, 1, du, true);
        }
        point = Combine(rows, bv, false);
        normal = NormalOf(Combine(slopes, bv, false), Combine(rows, dv, true));
        return;
    }
    point = PointWithShortcuts(points, u, v);
    C3DVector su, sv;
    BorderTangents(points, u, v, su, sv);
    normal = NormalOf(su, sv);
}

// Null on the outer side of a border cell and for a square outside a group or grid. A direction
// other than 0 to 3 gives the square of this same cell, because GetNeighbourCell returns the cell
// unchanged.
CPatchSquare* CPatchSquare::GetNeighbour(int direction) const
{
    if (m_group == nullptr || m_group->GetGridStructure() == nullptr)
        return nullptr;
    const int32_t cell = m_group->GetGridStructure()->GetNeighbourCell(m_cellIndex, direction);
    if (cell == -1)
        return nullptr;
    return m_group->GetSquareByIndex(uint32_t(cell));
}

// Compares pointers side by side, and -1 means the two squares share no side. other has to be a
// real square: null would match the first side that has no neighbour.
int CPatchSquare::GetNeighbourDirection(const CPatchSquare* other) const
{
    for (int direction = 0; direction < PATCH_EDGE_COUNT; ++direction)
        if (GetNeighbour(direction) == other)
            return direction;
    return -1;
}

void CPatchSquare::InvalidateCachedPatch() const
{
    if (m_group != nullptr && m_group->GetGridStructure() != nullptr)
        m_group->GetGridStructure()->InvalidateCell(m_cellIndex);
}

// Keeps two affine frames instead of four corners: t0 with its edges to t3 and t12, and t15 with
// its edges to t12 and t3. Both give the same values along the diagonal from t3 to t12. Corners
// (0, 0), (1, 0), (0, 1), (1, 1) are stored as (0, 0), (1, 0), (0, 1), (1, 1), (-1, 0), (0, -1).
void CPatchCacheEntry::SetTextureFrame(const C2DVector& t0, const C2DVector& t3, const C2DVector& t12,
                                       const C2DVector& t15)
{
    m_textureFrame[0] = t0;
    m_textureFrame[1] = t3 - t0;
    m_textureFrame[2] = t12 - t0;
    m_textureFrame[3] = t15;
    m_textureFrame[4] = t12 - t15;
    m_textureFrame[5] = t3 - t15;
}

// ---------------------------------------------------------------------------------------------
// The patch cache

CBaseStructure::CBaseStructure()
{
    SetCacheSize(PATCH_CACHE_SLOTS);
}

CBaseStructure::~CBaseStructure() = default;

// The slot must be in the list. A link of -1 is read as "this is the end", so unlinking a slot
// that is already out would overwrite m_front and m_back. In the list 2, 0, 1, taking out 0 leaves
// 2 linked with 1.
void CBaseStructure::Unlink(uint32_t slot)
{
    CPatchCacheEntry& entry = m_cache[slot];
    if (entry.m_previous >= 0)
        m_cache[entry.m_previous].m_next = entry.m_next;
    else
        m_front = entry.m_next;
    if (entry.m_next >= 0)
        m_cache[entry.m_next].m_previous = entry.m_previous;
    else
        m_back = entry.m_previous;
    entry.m_previous = entry.m_next = -1;
}

// Expects a slot that is out of the list, since its old links are overwritten. The front is the
// most recently used patch; in an empty list the slot becomes both ends.
void CBaseStructure::PushFront(uint32_t slot)
{
    CPatchCacheEntry& entry = m_cache[slot];
    entry.m_previous = -1;
    entry.m_next = m_front;
    if (m_front >= 0)
        m_cache[m_front].m_previous = int32_t(slot);
    else
        m_back = int32_t(slot);
    m_front = int32_t(slot);
}

// The back is where GetCachedPatch takes its next victim, so slots put here are reused before any
// that hold a patch in use.
void CBaseStructure::PushBack(uint32_t slot)
{
    CPatchCacheEntry& entry = m_cache[slot];
    entry.m_next = -1;
    entry.m_previous = m_back;
    if (m_back >= 0)
        m_cache[m_back].m_next = int32_t(slot);
    else
        m_front = int32_t(slot);
    m_back = int32_t(slot);
}

// Lists the slots from the most to the least recently used; the last one is the next to be
// refilled.
std::vector<uint32_t> CBaseStructure::GetRecencyOrder() const
{
    std::vector<uint32_t> order;
    for (int32_t slot = m_front; slot >= 0; slot = m_cache[slot].m_next)
        order.push_back(uint32_t(slot));
    return order;
}

// A pure lookup: unlike GetCachedPatch it neither loads the patch nor moves its slot in the
// recency order.
uint8_t CBaseStructure::GetCellSlot(int32_t cell) const
{
    if (cell < 0 || uint32_t(cell) >= m_cellMapLength)
        return PATCH_CELL_NOT_CACHED;
    return m_cellMap[cell];
}

// Returns the cell's entry, loading it over the least recently used slot when it is not there. The
// pointer names a slot, not a cell: a later miss may refill it with another patch, and changing
// the cache size ends it.
CPatchCacheEntry* CBaseStructure::GetCachedPatch(int32_t cell)
{
    if (uint32_t(cell) >= m_cellMapLength)
        return nullptr;
    uint32_t slot = m_cellMap[cell];
    // One test covers both cases of a miss: the marker for an uncached cell is 255, and the cache
    // has at most 255 slots, numbered up to 254.
    if (slot >= m_cache.size())
    {
        // A cache without slots has nothing to evict.
        if (m_back < 0)
            return nullptr;
        slot = uint32_t(m_back);
        CPatchCacheEntry& victim = m_cache[slot];
        // The evicted cell must lose its slot number before the slot is refilled, or two cells
        // would map to the same entry and the old one would be given the new one's points.
        if (uint32_t(victim.m_cell) < m_cellMapLength)
            m_cellMap[victim.m_cell] = PATCH_CELL_NOT_CACHED;
        victim.m_cell = -1;
        // A failed load returns before the map is written, so the cell stays uncached. The slot is
        // not touched either and remains at the back as the next one to be used.
        if (!FillCachedPatch(slot, cell))
            return nullptr;
        m_cellMap[cell] = uint8_t(slot);
    }
    TouchCachedPatch(slot);
    return &m_cache[slot];
}

bool CBaseStructure::FillCachedPatch(uint32_t slot, int32_t cell)
{
    CPatchCacheEntry& entry = m_cache[slot];
    entry.m_cell = cell;
    // The return value speaks of the control points alone. A patch with no owner, square or
    // section, or with unusable texture axes, is still a valid entry whose texture frame is zero.
    const bool ok = GetPatchControlPoints(cell, entry.m_points);
    entry.m_box.SetFromPoints(entry.m_points, 16);
    // Half the diagonal, the radius of a sphere about the box centre that encloses the box: sides
    // 6, 8 and 0 give a diagonal of 10 and a radius of 5.
    entry.m_radius = 0.5f * (entry.m_box.m_max - entry.m_box.m_min).Length();

    const auto zeroFrame = [&entry] {
        for (C2DVector& t : entry.m_textureFrame)
            t = C2DVector();
    };
    if (!ok || m_owner == nullptr || uint32_t(cell) >= m_owner->GetSquareCount())
    {
        zeroFrame();
        return ok;
    }
    const uint16_t section = m_owner->GetSquareByIndex(uint32_t(cell))->GetSectionIndex();
    if (section >= m_owner->GetSectionCount())
    {
        zeroFrame();
        return ok;
    }
    CSectionTextureMapping mapping;
    if (!m_owner->GetSectionTextureMapping(section, mapping))
        return ok;
    const C2DVector& a = mapping.m_axisA;
    const C2DVector& b = mapping.m_axisB;
    // The determinant of the two axes. Parallel or zero axes, such as (1, 2) and (2, 4) with 1 x 4
    // - 2 x 2 = 0, span no area, and a position cannot be expressed in them.
    if (a.x * b.y - b.x * a.y == 0.0f)
    {
        zeroFrame();
        return ok;
    }
    const CMatrix2x2 axes(a.x, b.x, a.y, b.y);
    C2DVector t[4];
    // The texture lies flat over the terrain: only X and Y of a point enter, and the four corner
    // points are all the frame needs.
    const int corners[4] = {0, 3, 12, 15};
    for (int k = 0; k < 4; ++k)
    {
        const C3DVector& p = entry.m_points[corners[k]];
        axes.Solve(C2DVector(p.x, p.y) - mapping.m_origin, t[k]);
    }
    entry.SetTextureFrame(t[0], t[1], t[2], t[3]);
    return ok;
}

void CBaseStructure::TouchCachedPatch(uint32_t slot)
{
    // The common case of repeated access to one patch ends here. Otherwise the slot is unlinked
    // before it is pushed, because PushFront overwrites the links that Unlink needs.
    if (m_front == int32_t(slot))
        return;
    Unlink(slot);
    PushFront(slot);
}

void CBaseStructure::InvalidateCachedPatch(uint32_t slot)
{
    if (slot >= m_cache.size())
        return;
    // The slot stays in the list but moves to the back, so it is refilled before a valid patch is
    // evicted. Its old points remain in memory, though no cell maps to them any more.
    CPatchCacheEntry& entry = m_cache[slot];
    if (uint32_t(entry.m_cell) < m_cellMapLength)
        m_cellMap[entry.m_cell] = PATCH_CELL_NOT_CACHED;
    entry.m_cell = -1;
    Unlink(slot);
    PushBack(slot);
}

void CBaseStructure::InvalidateCell(int32_t cell)
{
    if (uint32_t(cell) >= m_cellMapLength)
        return;
    // An uncached cell holds 255, which is never below the cache size, so the call does nothing
    // for it.
    const uint8_t slot = m_cellMap[cell];
    if (slot < m_cache.size())
        InvalidateCachedPatch(slot);
}

void CBaseStructure::SetCacheSize(uint32_t count)
{
    // Slot numbers must fit the cell map's bytes, 255 meaning none.
    count = std::min<uint32_t>(count, PATCH_CELL_NOT_CACHED);
    // Asking for the current size keeps the loaded patches; any other size drops them all.
    if (count == m_cache.size())
        return;
    // The old entries leave the map before the array is resized, so no cell keeps a slot number
    // from the former cache. The new slots are linked in ascending order, slot 0 in front, so the
    // highest one is filled first.
    ClearCache();
    m_cache.resize(count);
    for (uint32_t slot = 0; slot < count; ++slot)
        PushBack(slot);
}

void CBaseStructure::ClearCache()
{
    // Leaves a cache without slots: GetCachedPatch then returns null and evaluation finds no patch
    // until SetCacheSize gives it slots again. The map is reset while the entries still exist,
    // since the reset walks over them.
    m_front = m_back = -1;
    ResetCellMap();
    m_cache.clear();
}

// Frees every slot and marks every cell uncached without touching the recency list, so the slots
// keep their order for the next loads.
void CBaseStructure::ResetCellMap()
{
    for (CPatchCacheEntry& entry : m_cache)
    {
        if (uint32_t(entry.m_cell) < m_cellMapLength)
            m_cellMap[entry.m_cell] = PATCH_CELL_NOT_CACHED;
        entry.m_cell = -1;
    }
    if (m_cellMapLength > 0)
        std::memset(m_cellMap.get(), PATCH_CELL_NOT_CACHED, m_cellMapLength);
}

// The new map starts with every cell uncached, so the next access to each reads the net again. A
// count of 0 leaves no map at all, and every lookup then fails its range test.
void CBaseStructure::ResizeCellMap(uint32_t count)
{
    FreeCellMap();
    if (count == 0)
        return;
    m_cellMap.reset(new uint8_t[count]);
    std::memset(m_cellMap.get(), PATCH_CELL_NOT_CACHED, count);
    m_cellMapLength = count;
}

void CBaseStructure::FreeCellMap()
{
    m_cellMap.reset();
    m_cellMapLength = 0;
}

bool CBaseStructure::BuildFromHeights(const float*, const C3DVector*, const C2DVector&, const C3DVector&, uint32_t,
                                      uint32_t)
{
    // The base has no net to fill and refuses; CGridStructureBase supplies the real build.
    return false;
}

bool CBaseStructure::GetCellColRow(int32_t, int32_t& column, int32_t& row) const
{
    column = row = -1;
    return false;
}

// ---------------------------------------------------------------------------------------------
// The grid

int32_t CGridStructureBase::GetCellIndex(int32_t column, int32_t row) const
{
    // Cells are numbered row by row: in a grid 4 wide, column 1 of row 2 is cell 9. The casts turn
    // negative positions into huge numbers, so one comparison a side rejects both ends, and -1
    // stands for no cell.
    if (uint32_t(column) >= m_width || uint32_t(row) >= m_height)
        return -1;
    return int32_t(uint32_t(column) + uint32_t(row) * m_width);
}

bool CGridStructureBase::GetCellColRow(int32_t cell, int32_t& column, int32_t& row) const
{
    // An empty grid holds no cell.
    if (m_width == 0 || cell < 0 || uint32_t(cell) / m_width >= m_height)
    {
        column = row = -1;
        return false;
    }
    // Undoes GetCellIndex: cell 9 in a grid 4 wide is row 2, column 1.
    row = int32_t(uint32_t(cell) / m_width);
    column = int32_t(uint32_t(cell) % m_width);
    return true;
}

int32_t CGridStructureBase::GetNeighbourCell(int32_t cell, int direction) const
{
    int32_t column, row;
    if (!GetCellColRow(cell, column, row))
        return -1;
    // The sides are numbered around the cell: 0 the row before, 1 the next column, 2 the next row,
    // 3 the column before, so opposite sides differ by 2. Past the grid's edge GetCellIndex
    // answers -1.
    switch (direction)
    {
    case 0: return GetCellIndex(column, row - 1);
    case 1: return GetCellIndex(column + 1, row);
    case 2: return GetCellIndex(column, row + 1);
    case 3: return GetCellIndex(column - 1, row);
    default: return cell;
    }
}

void CGridStructureBase::Resize(uint32_t width, uint32_t height)
{
    // Nothing of the old grid is carried over: the cell map and the flags are made anew. Whether
    // flags are wanted survives in m_cellFlagsEnabled.
    m_cellFlags.reset();
    // The net and every cell index must stay within 32 bits.
    if (!NetFitsIn32Bits(width, height))
    {
        DebugPrintf("CGridStructureBase::Resize: %u x %u cells is too large\n", width, height);
        // A refused size becomes an empty grid instead of an error result, so callers have to look
        // at the size afterwards, as SetControlPoints does.
        width = height = 0;
    }
    // The size is set before the flags are enabled, because EnableCellFlags allocates by the new
    // cell count.
    m_width = width;
    m_height = height;
    ResizeCellMap(width * height);
    EnableCellFlags(m_cellFlagsEnabled != 0);
}

void CRegularGridStructure::Resize(uint32_t width, uint32_t height)
{
    // The base goes first: the net is sized from the new width and height, and a refused size
    // leaves zero cells and so no net. The trailing parentheses of the allocation set every height
    // to 0.
    CGridStructureBase::Resize(width, height);
    m_heights.reset();
    if (GetCellCount() != 0)
    {
        const size_t count = size_t(GetNetColumns()) * GetNetRows();
        m_heights.reset(new float[count]());
    }
}

void CGridStructureBase::EnableCellFlags(bool enabled)
{
    // Also restarts the counts at zero when flags were already on. On an empty grid just the wish
    // is recorded, and the next Resize allocates the array.
    m_cellFlags.reset();
    m_cellFlagsEnabled = enabled ? 1 : 0;
    if (enabled && GetCellCount() != 0)
        m_cellFlags.reset(new uint8_t[GetCellCount()]());
}

bool CGridStructureBase::IsCellFlagSet(int32_t cell) const
{
    return m_cellFlags && IsValidCell(cell) && m_cellFlags[cell] != 0;
}

bool CGridStructureBase::IsCellFlagFull(int32_t cell) const
{
    return m_cellFlags && IsValidCell(cell) && m_cellFlags[cell] == 255;
}

void CGridStructureBase::IncrementCellFlag(int32_t cell)
{
    // A cell counts from 0 to 254 and then stands still, because 255 is reserved for "full". A
    // full cell fails the test too and is left as it is.
    if (m_cellFlags && IsValidCell(cell) && m_cellFlags[cell] < 254)
        ++m_cellFlags[cell];
}

void CGridStructureBase::SetCellFlagFull(int32_t cell)
{
    if (m_cellFlags && IsValidCell(cell))
        m_cellFlags[cell] = 255;
}

void CGridStructureBase::DecrementCellFlag(int32_t cell)
{
    // Neither an empty count nor a full mark moves here: 0 would wrap to 255 and become "full",
    // and 255 would turn into an ordinary count of 254. A full cell is released through
    // ClearCellFlag or when the flags are made anew.
    if (m_cellFlags && IsValidCell(cell) && m_cellFlags[cell] != 0 && m_cellFlags[cell] != 255)
        --m_cellFlags[cell];
}

void CGridStructureBase::ClearCellFlag(int32_t cell)
{
    if (m_cellFlags && IsValidCell(cell))
        m_cellFlags[cell] = 0;
}

// Expects (3 width + 1) x (3 height + 1) points row by row. The regular grid keeps only their z; x
// and y are computed again from origin and extent, so the points should be evenly spaced.
bool CGridStructureBase::SetControlPoints(const C3DVector* points, uint32_t width, uint32_t height)
{
    Resize(width, height);
    // Checked after Resize, which turns a size it refuses into 0 x 0. With null points the grid
    // keeps its new size, with all heights 0 in a regular grid.
    if (m_width == 0 || m_height == 0 || points == nullptr)
        return false;
    const uint32_t columns = 3 * m_width + 1, rows = 3 * m_height + 1;
    const size_t count = size_t(columns) * rows;
    CBox box;
    box.SetFromPoints(points, 1);
    for (size_t k = 1; k < count; ++k)
        box.AddPoint(points[k]);
    // The bounding box becomes the grid's placement. Two cells from x = 10 to 22 give origin 10
    // and extent 12, and their seven net columns come back 12 / 6 = 2 apart.
    m_origin = box.m_min;
    m_extent = box.m_max - box.m_min;
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t column = 0; column < columns; ++column)
            SetControlHeight(column, row, points[size_t(row) * columns + column]);
    return true;
}

// SetControlPoint changes heights without updating origin and extent, so Serialize calls this
// before it writes them.
void CGridStructureBase::RecomputeBounds()
{
    if (GetCellCount() == 0)
        return;
    const uint32_t columns = 3 * m_width + 1, rows = 3 * m_height + 1;
    CBox box;
    const C3DVector first = GetControlPoint(0, 0);
    box.m_min = box.m_max = first;
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t column = 0; column < columns; ++column)
            box.AddPoint(GetControlPoint(column, row));
    // Assigned after the loop is done, because the regular grid's GetControlPoint computes
    // positions from these two members.
    m_origin = box.m_min;
    m_extent = box.m_max - box.m_min;
}

// j is the row and i the column inside the patch, both 0 to 3; anything else is ignored. Border
// points belong to several patches but exist once in the net, so one store changes them all and
// only cached copies need care.
void CGridStructureBase::SetControlPoint(int32_t cell, int32_t j, int32_t i, const C3DVector& point)
{
    int32_t column, row;
    if (!GetCellColRow(cell, column, row) || i < 0 || i > 3 || j < 0 || j > 3)
        return;
    // Adjacent cells overlap by one net line, hence the factor 3: in cell column 2, row 1, the
    // point i = 3, j = 0 is net column 9, row 3, which is also i = 0 of the cell to the right.
    SetControlHeight(uint32_t(3 * column + i), uint32_t(3 * row + j), point);
    // An uncached cell gives 255, which is not below the cache size, so nothing is written for it.
    const uint8_t slot = GetCellSlot(cell);
    if (slot < GetCacheSize())
        GetCacheSlot(slot).m_points[4 * j + i] = point;

    // Every other cell whose patch holds the point: the column neighbour on a corner column, the
    // row neighbour on a corner row, and the diagonal one on a patch corner.
    const int32_t columns[2] = {column, i == 0 ? column - 1 : i == 3 ? column + 1 : column};
    const int32_t rows[2] = {row, j == 0 ? row - 1 : j == 3 ? row + 1 : row};
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 2; ++r)
        {
            if (c == 0 && r == 0)
                continue;
            // When the point is not on an outer column or row, the second entry repeats the cell's
            // own and would name a cell already dealt with. For cell (2, 1), i = j = 3 visits (3,
            // 1), (2, 2) and (3, 2); i = 1, j = 3 visits just (2, 2).
            if ((c == 1 && columns[1] == column) || (r == 1 && rows[1] == row))
                continue;
            const int32_t other = GetCellIndex(columns[c], rows[r]);
            if (other >= 0)
                InvalidateCell(other);
        }
}

// Turns (width + 1) x (height + 1) corner heights into a smooth net. Border points beside a corner
// follow the corner's normal or, without normals, slopes taken from the surrounding heights.
// Adjacent cells derive their shared border from the same corners, so the patches meet, and each
// write of a shared point repeats the one before. A refused input leaves the grid as it was.
bool CGridStructureBase::BuildFromHeights(const float* heights, const C3DVector* normals, const C2DVector& cellSize,
                                          const C3DVector& origin, uint32_t width, uint32_t height)
{
    if (heights == nullptr || width == 0 || height == 0 || cellSize.x == 0.0f || cellSize.y == 0.0f)
    {
        DebugPrintf("CGridStructureBase::BuildFromHeights: no heights or a zero cell size\n");
        return false;
    }
    const uint64_t netCount = (3ull * width + 1) * (3ull * height + 1);
    if (netCount > UINT32_MAX)
    {
        DebugPrintf("CGridStructureBase::BuildFromHeights: %u x %u cells is too large\n", width, height);
        return false;
    }
    const uint32_t corners = width + 1;
    // The tangent planes below divide by n.z, so all normals are tested before the net is begun.
    if (normals != nullptr)
        for (uint64_t k = 0; k < uint64_t(corners) * (height + 1); ++k)
            if (normals[k].z == 0.0f)
            {
                DebugPrintf("CGridStructureBase::BuildFromHeights: a horizontal corner normal\n");
                return false;
            }

    // Positions off the grid take the height of the nearest border corner, which lets the slope
    // formulas ask for the corner before the first or after the last. Heights are relative to
    // origin.z, added here.
    const auto cornerHeight = [&](int64_t a, int64_t b) {
        a = std::clamp<int64_t>(a, 0, width);
        b = std::clamp<int64_t>(b, 0, height);
        return origin.z + heights[b * corners + a];
    };
    const auto corner = [&](uint32_t a, uint32_t b) {
        return C3DVector(origin.x + float(a) * cellSize.x, origin.y + float(b) * cellSize.y, cornerHeight(a, b));
    };

    const uint32_t columns = 3 * width + 1;
    std::vector<C3DVector> net(netCount);
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t column = 0; column < width; ++column)
        {
            C3DVector p[16];
            const C3DVector k0 = corner(column, row), k1 = corner(column + 1, row);
            const C3DVector k2 = corner(column, row + 1), k3 = corner(column + 1, row + 1);
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    p[4 * j + i] = C3DVector(k0.x + (k1.x - k0.x) * float(i) / 3.0f,
                                             k0.y + (k2.y - k0.y) * float(j) / 3.0f, 0.0f);
            p[0].z = k0.z, p[3].z = k1.z, p[12].z = k2.z, p[15].z = k3.z;
            if (normals != nullptr)
            {
                // Solves n . (q - k) = 0 for q.z, which puts q in the tangent plane of corner k; n
                // need not have unit length. With n = (-0.5, 0, 1), k at height 10 and q two units
                // along X, q.z = 10 + 1 = 11.
                const auto inPlane = [&](const C3DVector& k, uint32_t a, uint32_t b, C3DVector& q) {
                    const C3DVector& n = normals[size_t(b) * corners + a];
                    q.z = k.z - (n.x * (q.x - k.x) + n.y * (q.y - k.y)) / n.z;
                };
                inPlane(k0, column, row, p[1]), inPlane(k0, column, row, p[4]);
                inPlane(k1, column + 1, row, p[2]), inPlane(k1, column + 1, row, p[7]);
                inPlane(k2, column, row + 1, p[8]), inPlane(k2, column, row + 1, p[13]);
                inPlane(k3, column + 1, row + 1, p[14]), inPlane(k3, column + 1, row + 1, p[11]);
            }
            else
            {
                const int64_t c = column, r = row;
                // The slope at a corner is half the difference of its two neighbours, and a
                // control point sits a third of a cell away, hence the 6. Heights 0, 6, 12 give 6
                // + 12 / 6 = 8, a third of the way to 12. At the grid's edge the missing neighbour
                // is the corner itself: 6 + (12 - 6) / 6 = 7.
                p[1].z = k0.z + (k1.z - cornerHeight(c - 1, r)) / 6.0f;
                p[2].z = k1.z - (cornerHeight(c + 2, r) - k0.z) / 6.0f;
                p[13].z = k2.z + (k3.z - cornerHeight(c - 1, r + 1)) / 6.0f;
                p[14].z = k3.z - (cornerHeight(c + 2, r + 1) - k2.z) / 6.0f;
                p[4].z = k0.z + (k2.z - cornerHeight(c, r - 1)) / 6.0f;
                p[8].z = k2.z - (cornerHeight(c, r + 2) - k0.z) / 6.0f;
                p[7].z = k1.z + (k3.z - cornerHeight(c + 1, r - 1)) / 6.0f;
                p[11].z = k3.z - (cornerHeight(c + 1, r + 2) - k1.z) / 6.0f;
            }
            // Each inner point completes the parallelogram of its corner and that corner's two
            // border points, so heights 1, 2 and 3 for p[0], p[1] and p[4] give p[5] = 4. x and y
            // come out right in the same way. The border points must be final by now.
            p[5] = p[4] + p[1] - p[0];
            p[6] = p[7] + p[2] - p[3];
            p[9] = p[8] + p[13] - p[12];
            p[10] = p[11] + p[14] - p[15];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    net[size_t(3 * row + j) * columns + 3 * column + i] = p[4 * j + i];
        }
    return SetControlPoints(net.data(), width, height);
}

bool CGridStructureBase::Serialize(CIOStream& stream, bool bWrite)
{
    if (bWrite)
        RecomputeBounds();
    uint8_t version = 1;
    // An unknown version skips the element's own record but not the fields after it; the result
    // stays false either way.
    bool ok = TransferByte(version, stream, bWrite) && version <= 1;
    if (ok)
        ok = CSaveableElement::Serialize(stream, bWrite);
    // The fields below are transferred even after a failed version; a transfer that runs out
    // fails the record too.
    bool transferred = true;
    uint32_t width = m_width, height = m_height;
    transferred = SerializeUInt32(width, stream, bWrite) && transferred;
    transferred = SerializeUInt32(height, stream, bWrite) && transferred;
    C3DVector origin = m_origin, extent = m_extent;
    float bounds[6] = {origin.x, origin.y, origin.z, extent.x, extent.y, extent.z};
    transferred = SerializeFloatArray(bounds, 6, stream, bWrite) && transferred;
    uint8_t hasFlags = m_cellFlags ? 1 : 0;
    transferred = TransferByte(hasFlags, stream, bWrite) && transferred;
    uint8_t enabled = m_cellFlagsEnabled;
    // The enabled byte is stored from version 1 on and just when no flag array follows, since an
    // array implies enabled flags. It preserves the setting for a grid that has flags switched on
    // but no cells yet.
    if (version >= 1 && hasFlags == 0)
        transferred = TransferByte(enabled, stream, bWrite) && transferred;
    else
        enabled = 1;

    // ok stands last on purpose: ReadCells still runs and consumes its part of the stream when the
    // version or the element record has failed.
    if (!bWrite)
        return transferred && ReadCells(stream, width, height, bounds, hasFlags, enabled) && ok;

    if (hasFlags)
        transferred = SerializeBytes(m_cellFlags.get(), GetCellCount(), stream, true) && transferred;
    transferred = TransferByte(m_fullPoints, stream, true) && transferred;
    // For an empty grid 3 x 0 + 1 would give one row of one point. Zero is used instead, matching
    // ReadCells, which expects no net there.
    const uint32_t columns = GetCellCount() ? 3 * m_width + 1 : 0;
    const uint32_t rows = GetCellCount() ? 3 * m_height + 1 : 0;
    // The net goes out one row at a time. Two cells across make 7 points: 7 floats when just
    // heights are stored, 21 with full points.
    std::vector<float> line(size_t(columns) * (m_fullPoints ? 3 : 1));
    for (uint32_t row = 0; row < rows && transferred; ++row)
    {
        for (uint32_t column = 0; column < columns; ++column)
        {
            const C3DVector p = GetControlPoint(column, row);
            if (m_fullPoints)
                line[3 * column] = p.x, line[3 * column + 1] = p.y, line[3 * column + 2] = p.z;
            else
                line[column] = p.z;
        }
        transferred = SerializeFloatArray(line.data(), uint32_t(line.size()), stream, true);
    }
    return ok && transferred;
}

// Reads flags and net into buffers of its own first, so a stream that ends early leaves the size,
// bounds and heights of the grid as they were.
bool CGridStructureBase::ReadCells(CIOStream& stream, uint32_t width, uint32_t height, const float bounds[6],
                                   uint8_t hasFlags, uint8_t enabled)
{
    // Refused before anything is sized: a net beyond 32 bits, or one that a stream which knows its
    // size cannot hold (4 bytes a height at least). A stream that cannot tell its size delivers the
    // flags and the net before the grid is sized for them.
    const bool fits = NetFitsIn32Bits(width, height);
    const uint64_t cells = uint64_t(width) * height;
    // An empty grid stores no net.
    const uint64_t netCount = fits && cells != 0 ? (3ull * width + 1) * (3ull * height + 1) : 0;
    const uint64_t flagCount = hasFlags ? cells : 0;
    // The extra 1 is the full-points byte. A grid of 10 x 10 cells with flags needs at least 31 x
    // 31 x 4 + 100 + 1 = 3945 bytes. Whether points take 4 or 12 bytes is not known yet, so the
    // smaller size is assumed.
    if (!fits || (stream.KnowsSize() && netCount * 4 + flagCount + 1 > stream.GetBytesLeft()))
    {
        DebugPrintf("CGridStructureBase::Serialize: a grid of %u x %u cells is more than the stream holds\n",
                    width, height);
        return false;
    }
    std::unique_ptr<uint8_t[]> flags, net;
    uint8_t fullPoints = 0;
    const bool headRead = ReadGrowingArray(flags, 1, flagCount, 0, stream) && TransferByte(fullPoints, stream, false);
    if (!headRead || !ReadGrowingArray(net, 4, netCount * (fullPoints ? 3 : 1), 0, stream))
    {
        // A null buffer is memory that could not be had, not a short stream.
        if (!flags || (headRead && !net))
            DebugPrintf("CGridStructureBase::Serialize: no memory for a grid of %u x %u cells\n", width, height);
        else
            DebugPrintf("CGridStructureBase::Serialize: the control net is cut short\n");
        return false;
    }

    m_origin = C3DVector(bounds[0], bounds[1], bounds[2]);
    m_extent = C3DVector(bounds[3], bounds[4], bounds[5]);
    // Must be set before Resize, which allocates the flag array according to it; the flags read
    // above are copied into that array.
    m_cellFlagsEnabled = hasFlags ? 1 : enabled;
    Resize(width, height);
    if (flagCount != 0)
    {
        if (!m_cellFlags)
            return false;
        std::memcpy(m_cellFlags.get(), flags.get(), flagCount);
    }
    m_fullPoints = fullPoints;
    const uint32_t columns = uint32_t(netCount != 0 ? 3 * width + 1 : 0);
    const uint32_t rows = uint32_t(netCount != 0 ? 3 * height + 1 : 0);
    const uint8_t* next = net.get();
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t column = 0; column < columns; ++column)
        {
            // In the short form the four bytes go to values[2], the z, and x and y stay 0. The
            // regular grid stores nothing but z, so both forms give it the same heights.
            float values[3] = {};
            const size_t bytes = fullPoints ? 12 : 4;
            std::memcpy(fullPoints ? values : values + 2, next, bytes);
            next += bytes;
            SetControlHeight(column, row, C3DVector(values[0], values[1], values[2]));
        }
    return true;
}

// Gives a patch without copying its heights: the four x, the four y and a pointer to its first
// height, with later rows GetNetColumns() floats apart. The pointer lasts until the grid is
// resized.
bool CRegularGridStructure::GetPatchLattice(int32_t column, int32_t row, float xs[4], float ys[4],
                                            const float*& heights) const
{
    if (uint32_t(column) >= m_width || uint32_t(row) >= m_height || !m_heights)
        return false;
    // Three steps per cell: an extent of 12 over 2 cells gives a pitch of 2, and the patch in
    // column 1 has x at 6, 8, 10 and 12 from the origin.
    const float dx = m_extent.x / float(3 * m_width);
    const float dy = m_extent.y / float(3 * m_height);
    // Stepped one pitch at a time, as the points always were; written out so that the point
    // queries keep them in registers.
    xs[0] = m_origin.x + dx * float(3 * column);
    xs[1] = xs[0] + dx;
    xs[2] = xs[1] + dx;
    xs[3] = xs[2] + dx;
    ys[0] = m_origin.y + dy * float(3 * row);
    ys[1] = ys[0] + dy;
    ys[2] = ys[1] + dy;
    ys[3] = ys[2] + dy;
    // Patches share border points, so the first height lies 3 net points per cell along. In a grid
    // 2 cells wide, with 7 net columns, cell (1, 1) starts at 3 x 7 + 3 = 24.
    heights = &m_heights[size_t(3 * row) * GetNetColumns() + 3 * column];
    return true;
}

bool CRegularGridStructure::GetPatchControlPoints(int32_t cell, C3DVector* points) const
{
    int32_t column, row;
    float xs[4], ys[4];
    const float* heights = nullptr;
    // Takes its positions from the same lattice as the four-lane evaluation, so a patch has
    // identical points whichever way it is read.
    if (!GetCellColRow(cell, column, row) || !GetPatchLattice(column, row, xs, ys, heights))
        return false;
    for (int j = 0; j < 4; ++j, heights += GetNetColumns())
        for (int i = 0; i < 4; ++i)
            points[4 * j + i] = C3DVector(xs[i], ys[j], heights[i]);
    return true;
}

C3DVector CRegularGridStructure::GetControlPoint(uint32_t column, uint32_t row) const
{
    // Without cells the spacing below would divide by zero, so the origin's x and y stand in. A
    // column or row beyond the net still gets its computed position, with height 0.
    if (GetCellCount() == 0)
        return C3DVector(m_origin.x, m_origin.y, 0.0f);
    const float z = m_heights && column < GetNetColumns() && row < GetNetRows()
                        ? m_heights[size_t(row) * GetNetColumns() + column]
                        : 0.0f;
    return C3DVector(m_origin.x + m_extent.x * float(column) / float(3 * m_width),
                     m_origin.y + float(row) * m_extent.y / float(3 * m_height), z);
}

void CRegularGridStructure::SetControlHeight(uint32_t column, uint32_t row, const C3DVector& point)
{
    // Only z is kept; x and y of the point are dropped, because the regular grid derives them.
    // Positions off the net are ignored.
    if (m_heights && column < GetNetColumns() && row < GetNetRows())
        m_heights[size_t(row) * GetNetColumns() + column] = point.z;
}

int32_t CRegularGridStructure::GetCellAtPoint(const C3DVector& point) const
{
    const float fx = (point.x - m_origin.x) / m_extent.x;
    // Written as a negated range test so that a NaN, such as 0 / 0 from a zero extent, is refused
    // as well.
    if (!(fx >= 0.0f && fx <= 1.0f))
        return -1;
    const float fy = (point.y - m_origin.y) / m_extent.y;
    if (!(fy >= 0.0f && fy <= 1.0f) || m_width == 0 || m_height == 0)
        return -1;
    // The far edge belongs to the last cell: with 4 columns, fx = 1 gives 4 and is clamped to 3,
    // while fx = 0.6 gives 2.4 and so column 2.
    const int32_t column = int32_t(Clamp(fx * float(m_width), 0.0f, float(m_width - 1)));
    const int32_t row = int32_t(Clamp(fy * float(m_height), 0.0f, float(m_height - 1)));
    return GetCellIndex(column, row);
}

// ---------------------------------------------------------------------------------------------
// The group

CPatchGroup::CPatchGroup() : m_nodeFactory(CreatePatchNode)
{
    SetGridStructure(std::make_unique<CRegularGridStructure>());
}

CPatchGroup::~CPatchGroup()
{
    ReleasePatches();
}

// Turns a world position into grid units: the whole part is the cell, the rest the patch
// parameters. With origin (0, 0) and 0.5 on the diagonal, (5, 3) becomes (2.5, 1.5): column 2, row
// 1, fraction (0.5, 0.5). The upper end of the grid is not tested here but by GetSquare.
bool CPatchGroup::MapToCell(const C3DVector& point, int32_t& column, int32_t& row, C2DVector& fraction) const
{
    fraction = C2DVector();
    const float dx = point.x - m_mappingOrigin.x, dy = point.y - m_mappingOrigin.y;
    const float u = m_mapping[0] * dx + m_mapping[1] * dy;
    // The negated comparison refuses NaN together with negative values. column and row are then
    // left unset, so callers may read them only after true.
    if (!(u >= 0.0f))
        return false;
    const float v = m_mapping[2] * dx + m_mapping[3] * dy;
    if (!(v >= 0.0f))
        return false;
    const float fu = std::floor(u), fv = std::floor(v);
    // Both fractions are at least 0 and below 1, so a point on the line between two cells belongs
    // to the higher one, at parameter 0.
    fraction = C2DVector(u - fu, v - fv);
    // Beyond any cell index: no square (and no float-to-int overflow).
    if (!(fu < 2147483648.0f && fv < 2147483648.0f))
        return false;
    column = int32_t(fu);
    row = int32_t(fv);
    return true;
}

CPatchSquare* CPatchGroup::FindCellAt(const C3DVector& point, C2DVector& fraction) const
{
    int32_t column, row;
    return MapToCell(point, column, row, fraction) ? GetSquare(column, row) : nullptr;
}

CPatchSquare* CPatchGroup::FindPatchAt(const C3DVector& point) const
{
    // A regular grid finds its cell by arithmetic; otherwise the quadtree is searched. The point
    // and normal queries below make the same choice.
    if (m_regularGrid)
    {
        C2DVector fraction;
        return FindCellAt(point, fraction);
    }
    return m_root ? m_root->FindPatchAtXY(point, false, -1) : nullptr;
}

C3DVector CPatchGroup::GetPointAt(const C3DVector& point) const
{
    if (!m_regularGrid)
        return m_root ? m_root->GetPointAtXY(point, -1) : C3DVector(point.x, point.y, 0.0f);
    C2DVector fraction;
    const CPatchSquare* square = FindCellAt(point, fraction);
    // Off the terrain the answer is the asked position at height 0.
    return square ? square->EvaluatePoint(fraction.x, fraction.y) : C3DVector(point.x, point.y, 0.0f);
}

C3DVector CPatchGroup::GetNormalAt(const C3DVector& point) const
{
    if (!m_regularGrid)
        return m_root ? m_root->GetNormalAtXY(point, -1) : C3DVector(0.0f, 0.0f, 1.0f);
    C2DVector fraction;
    const CPatchSquare* square = FindCellAt(point, fraction);
    return square ? square->EvaluateNormal(fraction.x, fraction.y) : C3DVector(0.0f, 0.0f, 1.0f);
}

// False means no ground was found. On a regular grid both outputs then keep what the caller put in
// them; without a tree they are set to height 0 and straight up.
bool CPatchGroup::GetPointAndNormalAt(const C3DVector& point, C3DVector& groundPoint, C3DVector& groundNormal) const
{
    if (!m_regularGrid)
    {
        if (m_root)
            return m_root->GetPointAndNormalAtXY(point, groundPoint, groundNormal, -1);
        groundPoint = C3DVector(point.x, point.y, 0.0f);
        groundNormal = C3DVector(0.0f, 0.0f, 1.0f);
        return false;
    }
    C2DVector fraction;
    int32_t column, row;
    const CPatchSquare* square = MapToCell(point, column, row, fraction) ? GetSquare(column, row) : nullptr;
    if (square == nullptr)
        return false;
    // The square knows its cell only through its index; the located column and row save dividing it.
    const float u = fraction.x, v = fraction.y;
    // The shortcut holds only if the located cell is the one the square itself would evaluate,
    // hence the tests of its group and index. Fractions of exactly 0 go to the square, whose
    // border code handles them.
    if (m_lattice && square->m_group == this && square->m_cellIndex == m_lattice->GetCellIndex(column, row) &&
        u != 0.0f && u != 1.0f && v != 0.0f && v != 1.0f &&
        EvaluateLatticeInterior(*m_lattice, square->m_cellIndex, column, row, u, v, groundPoint, groundNormal))
        return true;
    square->EvaluatePointAndNormal(u, v, groundPoint, groundNormal);
    return true;
}

CPatchSquare* CPatchGroup::GetSquare(int32_t column, int32_t row) const
{
    if (column < 0 || row < 0 || !m_squares || !m_gridStructure)
        return nullptr;
    const int32_t index =
        m_lattice ? m_lattice->GetCellIndex(column, row) : m_gridStructure->GetCellIndex(column, row);
    // A position off the grid gives index -1, which becomes 4294967295 here and fails. The test
    // against the square count also holds when there are fewer squares than cells.
    return uint32_t(index) < m_squareCount ? &m_squares[index] : nullptr;
}

void CPatchGroup::SetMapping(const C2DVector& origin, float m00, float m01, float m10, float m11)
{
    // The first two factors give the column from x and y, the last two the row. MapToCell
    // subtracts the origin before it applies them.
    m_mappingOrigin = origin;
    m_mapping[0] = m00, m_mapping[1] = m01, m_mapping[2] = m10, m_mapping[3] = m11;
}

CPatchCacheEntry* CPatchGroup::GetCachedPatch(int32_t cell) const
{
    return m_gridStructure ? m_gridStructure->GetCachedPatch(cell) : nullptr;
}

void CPatchGroup::SetGridStructure(std::unique_ptr<CGridStructureBase> structure)
{
    m_gridStructure = std::move(structure);
    // The cast is made once here, so point queries need not repeat it. m_lattice is null for any
    // other kind of grid and must change together with m_gridStructure, as Clear also sees to.
    m_lattice = dynamic_cast<const CRegularGridStructure*>(m_gridStructure.get());
    if (m_gridStructure)
        m_gridStructure->m_owner = this;
    for (uint32_t i = 0; i < m_squareCount; ++i)
        m_squares[i].m_cellIndex = int32_t(i);
}

void CPatchGroup::ReleasePatches()
{
    // The tree goes first: its root holds a pointer into the square pointer array, which is freed
    // next.
    m_root.reset();
    m_squares.reset();
    m_squarePointers.reset();
    m_squareCount = 0;
}

void CPatchGroup::Clear()
{
    // Afterwards the group has no grid at all; BuildFromHeightfield and a reading Serialize each
    // create a regular one when they find none.
    ReleasePatches();
    m_gridStructure.reset();
    m_lattice = nullptr;
}

// Replaces the squares instead of keeping any, so pointers to old ones end here, and a quadtree
// over them has to be released beforehand. Square i stands for cell i.
uint32_t CPatchGroup::ResizeSquares(uint32_t count)
{
    m_squares.reset();
    m_squarePointers.reset();
    m_squareCount = count;
    if (count > 0)
    {
        m_squares.reset(new CPatchSquare[count]);
        m_squarePointers.reset(new CPatchSquare*[count]);
        for (uint32_t i = 0; i < count; ++i)
        {
            m_squarePointers[i] = &m_squares[i];
            if (m_gridStructure)
                m_squares[i].m_cellIndex = int32_t(i);
        }
    }
    return count;
}

void CPatchGroup::RebuildQuadtree()
{
    ReleasePatches();
    // An empty grid ends with no squares and no root, a state the queries above answer with their
    // defaults.
    if (!m_gridStructure || m_gridStructure->GetCellCount() == 0)
        return;
    ResizeSquares(m_gridStructure->GetCellCount());
    m_root.reset(m_nodeFactory());
    // The root receives its group, factory and list of leaves before the grid divides it. The
    // leaves point into this group's arrays, so the tree must not outlive them.
    m_root->m_group = this;
    m_root->m_nodeFactory = m_nodeFactory;
    m_root->m_leaves = m_squarePointers.get();
    m_root->m_leafCount = m_squareCount;
    m_gridStructure->BuildQuadtree(m_root.get());
}

// Samples the image at the cell corners, derives normals from the slopes there and lets the grid
// build its net from both. A refused size returns before anything of the group is changed.
void CPatchGroup::BuildFromHeightfield(const CHeightImage& image, const C3DVector& extent, uint32_t columns,
                                       uint32_t rows, const C3DVector& origin)
{
    if (columns == 0 || rows == 0 || extent.x == 0.0f || extent.y == 0.0f || !NetFitsIn32Bits(columns, rows))
    {
        DebugPrintf("CPatchGroup::BuildFromHeightfield: nothing to build from %u x %u cells over %g x %g\n",
                    columns, rows, double(extent.x), double(extent.y));
        return;
    }
    if (!m_gridStructure)
        SetGridStructure(std::make_unique<CRegularGridStructure>());
    ReleasePatches();
    const float cx = extent.x / float(columns), cy = extent.y / float(rows);

    // Reads the image at a position from 0 to 1 in each direction, blending the four nearest
    // pixels. Without an image each sample is 0, which makes flat ground at origin.z.
    const auto sample = [&image](float x, float y) {
        if (image.m_pixels == nullptr || image.m_width == 0 || image.m_height == 0)
            return 0.0f;
        const float px = x * float(image.m_width - 1), py = y * float(image.m_height - 1);
        const auto clampTo = [](float value, uint32_t size) {
            return uint32_t(Clamp(value, 0.0f, float(size - 1)));
        };
        const uint32_t x0 = clampTo(std::floor(px), image.m_width), x1 = clampTo(std::ceil(px), image.m_width);
        const uint32_t y0 = clampTo(std::floor(py), image.m_height), y1 = clampTo(std::ceil(py), image.m_height);
        const float fx = Clamp(px - float(x0), 0.0f, 1.0f), fy = Clamp(py - float(y0), 0.0f, 1.0f);
        const auto value = [&image](uint32_t x, uint32_t y) {
            // The low 24 bits span 0 to 1, so 0xFFFFFF is exactly 1; the top byte is masked off.
            return float(image.m_pixels[size_t(y) * image.m_width + x] & 0xFFFFFF) / 16777215.0f;
        };
        const float top = value(x0, y0) + (value(x1, y0) - value(x0, y0)) * fx;
        const float bottom = value(x0, y1) + (value(x1, y1) - value(x0, y1)) * fx;
        return top + (bottom - top) * fy;
    };

    const size_t count = size_t(columns + 1) * (rows + 1);
    std::vector<float> heights(count);
    std::vector<C3DVector> normals(count);
    const float stepX = 3.0f / float(3 * columns + 2), stepY = 3.0f / float(3 * rows + 2);
    for (uint32_t j = 0; j <= rows; ++j)
        for (uint32_t i = 0; i <= columns; ++i)
        {
            // Corners sit one sample inside the image's edge, so slopes can be taken on both sides
            // of the outer ones. With 2 columns they are at 1/8, 4/8 and 7/8 and the slope samples
            // 1/8 to either side; in an image 9 pixels wide that hits pixels 1, 4 and 7 exactly.
            const float sx = float(3 * i + 1) / float(3 * columns + 2);
            const float sy = float(3 * j + 1) / float(3 * rows + 2);
            const float hx = stepX / 3.0f, hy = stepY / 3.0f;
            // Rise over run between the two side samples. With 2 columns, extent.x = 80 and
            // extent.z = 10, samples of 0.25 and 0.75 rise 5 over 2 x 80 / 8 = 20, a slope of
            // 0.25.
            const float gx = (sample(sx + hx, sy) - sample(sx - hx, sy)) * extent.z / (2.0f * hx * extent.x);
            const float gy = (sample(sx, sy + hy) - sample(sx, sy - hy)) * extent.z / (2.0f * hy * extent.y);
            heights[size_t(j) * (columns + 1) + i] = extent.z * sample(sx, sy);
            // The upward normal of a surface with slopes gx and gy. Its z is 1, so it passes the
            // grid's test for horizontal normals, and it needs no normalizing because only ratios
            // to z are used.
            normals[size_t(j) * (columns + 1) + i] = C3DVector(-gx, -gy, 1.0f);
        }

    ResizeSquares(columns * rows);
    m_gridStructure->BuildFromHeights(heights.data(), normals.data(), C2DVector(cx, cy), origin, columns, rows);
    // Has to follow the build, since squares and tree are made from the grid's new cell count.
    RebuildQuadtree();
    m_regularGrid = 1;
    // Cells per world unit: 4 columns over 100 units give 0.04, so a point 30 units from the
    // origin maps to 1.2, column 1 at fraction 0.2.
    SetMapping(C2DVector(origin.x, origin.y), float(columns) / extent.x, 0.0f, 0.0f, float(rows) / extent.y);
}

// Transfers the mapping and the grid but neither squares nor tree. After a read the caller has to
// run RebuildQuadtree, as CRenderablePatchGrid::Serialize does.
bool CPatchGroup::Serialize(CIOStream& stream, bool bWrite)
{
    uint8_t version = 0;
    bool ok = TransferByte(version, stream, bWrite) && version == 0;
    if (ok)
        ok = CSaveableElement::Serialize(stream, bWrite);
    // Transferred even after a failed version.
    TransferByte(m_regularGrid, stream, bWrite);
    float origin[2] = {m_mappingOrigin.x, m_mappingOrigin.y};
    SerializeFloatArray(origin, 2, stream, bWrite);
    m_mappingOrigin = C2DVector(origin[0], origin[1]);
    SerializeFloatArray(m_mapping, 4, stream, bWrite);
    if (!ok)
        return false;
    if (!m_gridStructure)
    {
        if (bWrite)
        {
            // A group without a grid still writes the record of an empty one, so that the reader
            // finds the same layout in either case.
            CRegularGridStructure empty;
            return empty.Serialize(stream, true);
        }
        SetGridStructure(std::make_unique<CRegularGridStructure>());
    }
    return m_gridStructure->Serialize(stream, bWrite);
}
