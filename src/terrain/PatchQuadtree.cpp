/*
 * Builds and queries a four-way tree over a grid of terrain squares. Building splits the grid
 * recursively and rewrites one shared pointer array, so that each node refers to a run of it;
 * squares are the leaves and stay owned elsewhere. Node boxes and spheres come from the squares'
 * cached patches, so bounds must be refreshed before the region, ray and height queries, which
 * prune by those boxes. Height queries collect the squares under a point and shoot a vertical ray
 * at them. The grid layout instead walks neighbour links, using a global visit stamp to mark
 * squares already reached.
 */
#include "terrain/PatchQuadtree.h"

#include "core/Log.h"
#include "mesh/MeshInstance.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/Intersection.h"
#include "terrain/Decorations.h"
#include "terrain/Foliage.h"
#include "terrain/PatchTessellation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace
{

uint32_t g_visitCounter = 0;
bool g_visitBusy = false;

// Extends vertical rays past both ends of the box, so that a flat patch still gets a ray with
// length: a box with min and max z of 5 gives a ray from 15 down to -5.
constexpr float VERTICAL_RAY_MARGIN = 10.0f;

// Returns null both for a null child and for a leaf, so callers treat the two alike unless they
// check for null first.
const CPatchNode* AsNode(const CPatchChild* child)
{
    return child && !child->IsLeaf() ? static_cast<const CPatchNode*>(child) : nullptr;
}

// The second edge comes first in the cross product, so the winding matters: corners listed as
// origin, +y, +x give a normal along +z. The coarse triangles in CPatchSquare::IntersectRay build
// their normals in the same order.
C3DVector TriangleNormal(const C3DVector& t0, const C3DVector& t1, const C3DVector& t2)
{
    C3DVector normal = (t2 - t0).Cross(t1 - t0);
    normal.Normalize();
    return normal;
}

// The vertical ray of the surface queries: mode 1, flags 0x400, start and end set directly.
RayInfo VerticalRay(float x, float y, float top, float bottom)
{
    RayInfo ray;
    ray.m_flags = INTERSECT_DETAILS;
    ray.m_start = C3DVector(x, y, top);
    ray.m_end = C3DVector(x, y, bottom);
    return ray;
}

} // namespace

// Starts a walk with a new stamp. A square counts as visited when its m_visitStamp equals the
// current stamp, so old marks need no clearing. Beginning another walk invalidates the marks of
// the one before it, as the two passes of ComputeGridLayout rely on.
uint32_t BeginPatchVisit()
{
    g_visitBusy = true;
    return ++g_visitCounter;
}

// The busy mark is a flag and not a depth: one call clears it however many walks were begun, and
// the counter keeps its value.
void EndPatchVisit()
{
    g_visitBusy = false;
}

uint32_t GetPatchVisitCounter()
{
    return g_visitCounter;
}

bool IsPatchVisitBusy()
{
    return g_visitBusy;
}

// ---------------------------------------------------------------------------------------------
// Counts

uint32_t CPatchChild::GetPatchCount() const
{
    const CPatchNode* node = AsNode(this);
    return node ? node->m_leafCount : 1;
}

uint32_t CPatchChild::GetCornerCount() const
{
    const CPatchNode* node = AsNode(this);
    if (!node)
        return 4;
    // Four corners per square, less the two that each shared edge counts twice, plus the inner
    // corners, which that subtraction removes once too often. A 3 by 2 block has 6 squares, 7
    // inner edges and 2 inner corners: 2 + 24 - 14 = 12, which is 4 times 3.
    return node->m_innerCornerCount + 4 * node->m_leafCount - 2 * node->m_innerEdgeCount;
}

uint32_t CPatchChild::GetCoarseTriangleCount() const
{
    return 2 * GetPatchCount();
}

// Finds the largest number of segments per patch edge, the same for all patches, that keeps both
// triangles and shared vertices within budget. One patch with 200 faces and 100 vertices allowed
// gives 10 by faces and 9 by vertices, so the result is 9. Zero means that not even one segment
// fits, or that the node has no leaves.
uint32_t CPatchChild::GetMaxUniformLevel(uint32_t faceBudget, uint32_t vertexBudget) const
{
    const CPatchNode* node = AsNode(this);
    const double e = node ? double(node->m_leafCount) : 1.0;
    const double ie = node ? double(node->m_innerEdgeCount) : 0.0;
    const double ic = node ? double(node->m_innerCornerCount) : 0.0;
    if (e == 0.0)
        return 0;
    // At level L each patch has 2 * L * L triangles. The small addend keeps a root that is whole
    // in theory from being floored one too low by rounding.
    const double nF = std::floor(std::sqrt(double(faceBudget) / (2.0 * e)) + 0.0001);
    const double k = 2.0 * e - ie;
    // Vertices at level L are e*L*L + (2e - ie)*L + (ic + e - ie): each patch has (L+1) squared,
    // each inner edge shares L+1 of them, and the inner corners are added back. This is the
    // discriminant for that sum equal to the budget; when it is negative no level fits.
    const double q = k * k - 4.0 * e * (ic + e - ie - double(vertexBudget));
    if (q < 0.0)
        return 0;
    const double nV = std::floor((std::sqrt(q) - k) / (2.0 * e) + 0.0001);
    const double level = std::min(nF, nV);
    return level > 0.0 ? uint32_t(level) : 0;
}

// ---------------------------------------------------------------------------------------------
// Nodes

CPatchNode* CreatePatchNode()
{
    return new CPatchNode();
}

CPatchNode::CPatchNode() : CPatchChild(0), m_nodeFactory(CreatePatchNode) {}

// Deletes only child nodes, whose destructors carry on down the tree. Squares belong to their
// group and the leaf array to the grid's owner, so both are merely let go.
CPatchNode::~CPatchNode()
{
    for (CPatchChild*& child : m_children)
    {
        if (child && !child->IsLeaf())
            delete child;
        child = nullptr;
    }
    m_leaves = nullptr;
    m_leafCount = 0;
}

// Gives one way to read bounds from either kind of child. A node answers with the values of its
// last UpdateBounds, a square with those of its cached patch. On false, box and radius are left
// untouched, so callers must test the result.
bool GetPatchChildBox(const CPatchChild* child, CBox& box, float* radius)
{
    if (child == nullptr)
        return false;
    if (const CPatchNode* node = AsNode(child))
    {
        box = node->m_box;
        if (radius)
            *radius = node->m_radius;
        return true;
    }
    const CPatchSquare* square = static_cast<const CPatchSquare*>(child);
    const CPatchCacheEntry* patch = square->m_group ? square->m_group->GetCachedPatch(square->m_cellIndex) : nullptr;
    if (patch == nullptr)
        return false;
    box = patch->m_box;
    if (radius)
        *radius = patch->m_radius;
    return true;
}

// Cuts a rectangle at a power of two near half its longer side: into two along that side when it
// is elongated, otherwise into four. Unused entries are empty, and entries may have zero or
// negative size or reach past the rectangle, so the caller must clip them. For 12 by 7, half is 6,
// which ties between 4 and 8, so the cut is at 8 and leaves 8 by 7 and 4 by 7.
void SplitCellRect(int32_t x0, int32_t y0, int32_t w, int32_t h, CCellRect rects[4])
{
    const int32_t longer = std::max(w, h), shorter = std::min(w, h);
    const int32_t g = longer / 2;
    int32_t p = 1;
    while ((2 << p) <= g)
        ++p;
    // The power of two nearest to g; ties go to the larger one.
    const int32_t below = 1 << p, above = 2 << p;
    int32_t o = above;
    // The half step below matters for sides of 1 to 3 cells, because the search starts at 2: with
    // a longer side of 3, g is 1 and the cut falls at 1 instead of 2.
    if (std::abs(g - below) < std::abs(above - g))
        o = std::abs(g - below / 2) < std::abs(below - g) ? below / 2 : below;

    for (int k = 0; k < 4; ++k)
        rects[k] = {};
    // Two parts are used when the shorter side exceeds half the longer by no more than a fifth of
    // itself. With a longer side of 12, a shorter side of 7 passes (1 <= 1) and 8 does not (2 >
    // 1).
    if (shorter - g <= shorter / 5)
    {
        if (w < h)
            rects[0] = {x0, y0, w, o}, rects[1] = {x0, y0 + o, w, h - o};
        else
            rects[0] = {x0, y0, o, h}, rects[1] = {x0 + o, y0, w - o, h};
    }
    else
    {
        rects[0] = {x0, y0, o, o};
        rects[1] = {x0 + o, y0, w - o, o};
        rects[2] = {x0, y0 + o, o, h - o};
        rects[3] = {x0 + o, y0 + o, w - o, h - o};
    }
}

// The root's m_group must be set beforehand, since squares are looked up through it. Bounds are
// computed last because they need the finished children.
void CGridStructureBase::BuildQuadtree(CPatchNode* root)
{
    if (root == nullptr || m_owner == nullptr)
        return;
    BuildQuadtreeRange(root, 0, 0, int32_t(m_width), int32_t(m_height), m_owner->GetSquarePointers(),
                       m_owner->GetSquareCount());
    root->UpdateBounds(true);
}

// Fills one node for a rectangle of cells and recurses. leaves and count describe the node's own
// run of the shared array. The array is only written here, while squares come from the group by
// cell index, so overwriting old entries loses nothing the build still needs.
void CGridStructureBase::BuildQuadtreeRange(CPatchNode* node, int32_t x0, int32_t y0, int32_t rw, int32_t rh,
                                            CPatchSquare** leaves, uint32_t count)
{
    CPatchGroup* group = node->m_group;
    node->m_leaves = leaves;
    node->m_leafCount = count;
    // Edges between horizontal neighbours plus edges between vertical ones; 3 by 2 gives 2*2 + 3*1
    // = 7. GetCornerCount and GetMaxUniformLevel depend on these counts.
    node->m_innerEdgeCount = uint32_t(rh * (rw - 1) + rw * (rh - 1));
    node->m_innerCornerCount = uint32_t((rw - 1) * (rh - 1));

    // Looks up a cell's square and claims it for this node, or returns null when the cell index is
    // negative or beyond the group. m_group has to be set here because bounds and rays reach the
    // cached patch through it.
    const auto squareOf = [&](int32_t x, int32_t y) -> CPatchSquare* {
        const int32_t cell = GetCellIndex(x, y);
        if (cell < 0 || group == nullptr || uint32_t(cell) >= group->GetSquareCount())
            return nullptr;
        CPatchSquare* square = group->GetSquareByIndex(uint32_t(cell));
        square->m_parent = node;
        square->m_group = group;
        return square;
    };

    // At most 2 by 2 cells: the squares become direct children. The slot number encodes the
    // position, x in bit 0 and y in bit 1, and slots outside a narrower rectangle are skipped.
    if (rw <= 2 && rh <= 2)
    {
        const int32_t offsets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        uint32_t written = 0;
        for (int k = 0; k < 4; ++k)
        {
            if (offsets[k][0] >= rw || offsets[k][1] >= rh)
                continue;
            CPatchSquare* square = squareOf(x0 + offsets[k][0], y0 + offsets[k][1]);
            node->m_children[k] = square;
            if (square && written < count)
                leaves[written++] = square;
        }
        return;
    }

    CCellRect rects[4];
    SplitCellRect(x0, y0, rw, rh, rects);

    uint32_t advanced = 0;
    for (int k = 0; k < 4; ++k)
    {
        // Clipped to this node's rectangle, so the leaves never run past its own run.
        CCellRect r = rects[k];
        // Clipping does real work when the cut exceeds the shorter side: 48 by 31 is cut at 32, so
        // the first part shrinks to 32 by 31 and the third, with height -1, is dropped below.
        r.w = std::min(r.w, x0 + rw - r.x);
        r.h = std::min(r.h, y0 + rh - r.y);
        const int64_t cells = r.w > 0 && r.h > 0 ? int64_t(r.w) * r.h : 0;
        if (cells <= 0 || advanced + uint64_t(cells) > count)
        {
            node->m_children[k] = nullptr;
            continue;
        }
        // A single cell is attached directly, which avoids a node with just one leaf.
        if (cells == 1)
        {
            CPatchSquare* square = squareOf(r.x, r.y);
            node->m_children[k] = square;
            if (square)
                leaves[advanced] = square;
        }
        else
        {
            CPatchNode* child = node->m_nodeFactory();
            child->m_parent = node;
            child->m_group = group;
            // Passing the factory down lets a root with its own factory get the same kind of node
            // at every depth.
            child->m_nodeFactory = node->m_nodeFactory;
            node->m_children[k] = child;
            BuildQuadtreeRange(child, r.x, r.y, r.w, r.h, leaves + advanced, uint32_t(cells));
        }
        advanced += uint32_t(cells);
    }
}

// Rebuilds the box as the union of the child boxes, and a sphere around the box centre. Without
// recursion the child nodes' stored bounds are trusted as they are, so changes deeper down must
// have been carried up first.
void CPatchNode::UpdateBounds(bool recursive)
{
    bool first = true;
    m_box = CBox();
    for (CPatchChild* child : m_children)
    {
        if (!child)
            continue;
        if (recursive && !child->IsLeaf())
            static_cast<CPatchNode*>(child)->UpdateBounds(true);
        CBox box;
        if (!GetPatchChildBox(child, box))
            continue;
        // The first box is assigned and not merged, so the default box never influences the union.
        if (first)
            m_box = box, first = false;
        else
            m_box.AddBox(box);
    }
    m_radius = 0.5f * (m_box.m_max - m_box.m_min).Length();
    const C3DVector centre = m_box.GetCenter();
    for (CPatchChild* child : m_children)
    {
        CBox box;
        float radius = 0.0f;
        if (!GetPatchChildBox(child, box, &radius))
            continue;
        // The radius starts at half the box diagonal and only grows, so the sphere encloses the
        // box as well as each child's sphere.
        m_radius = std::max(m_radius, (box.GetCenter() - centre).Length() + radius);
    }
}

// ---------------------------------------------------------------------------------------------
// Region queries

bool CPatchXYQuery::TestChild(const CPatchChild* child)
{
    CBox box;
    if (!GetPatchChildBox(child, box))
        return false;
    // Limits are inclusive, so a point on a border shared by two boxes matches both; height is
    // ignored.
    return m_point.x >= box.m_min.x && m_point.x <= box.m_max.x && m_point.y >= box.m_min.y &&
           m_point.y <= box.m_max.y;
}

bool CPatchBoxQuery::TestChild(const CPatchChild* child)
{
    CBox box;
    if (!GetPatchChildBox(child, box))
        return false;
    CBox test = m_box;
    // Any mode other than the plain one widens the tested box by this margin, so squares just
    // outside the asked region are collected too. TestDecoration uses the box unwidened.
    if (m_mode != 0)
        test.Expand(C3DVector(2.0f, 2.0f, 2.0f));
    if (!m_xyOnly)
        return test.Overlaps(box);
    return !(test.m_max.x < box.m_min.x || box.m_max.x < test.m_min.x || test.m_max.y < box.m_min.y ||
             box.m_max.y < test.m_min.y);
}

// Tests a decoration as a sphere whose centre and radius depend on the mode. Without plant data,
// or in a mode not handled here, it is a point at the mesh position. A decoration without a mesh
// instance never matches.
bool CPatchBoxQuery::TestDecoration(const CTerrainDecoration* decoration)
{
    if (!decoration || !decoration->m_meshInstance)
        return false;
    CMeshInstance& instance = *decoration->m_meshInstance;
    const CXForm& world = instance.GetWorldXForm();
    C3DVector centre = world.m_position;
    float radius = 0.0f;
    if (const CTerrainDecorationInfo* plant = decoration->m_plant)
    {
        if (m_mode == PATCH_QUERY_WALK)
            radius = plant->m_walkRadius * decoration->m_scale;
        else if (m_mode == PATCH_QUERY_PLACEMENT)
            radius = plant->m_placementRadius * decoration->m_scale;
        // A plain query still places the decoration at its walk centre.
        if (m_mode == 0 || m_mode == PATCH_QUERY_WALK)
            centre = world.TransformPoint(plant->m_walkCentre);
        else if (m_mode == PATCH_QUERY_PLACEMENT)
            centre = world.TransformPoint(plant->m_placementCentre);
    }
    return SphereTouchesBox(centre, radius, m_box, m_xyOnly ? 2 : 3);
}

// Walks the tree with an explicit stack and descends only into children the query accepts. The
// starting node itself is not tested. Children come off the stack last first, which fixes the
// output order that FindPatchAtXY and FirstHit depend on. out is cleared even when there is no
// query.
void CPatchNode::CollectLeaves(CBasePatchQuery* query, std::vector<CPatchChild*>& out)
{
    out.clear();
    if (query == nullptr)
        return;
    std::vector<CPatchChild*> stack{this};
    while (!stack.empty())
    {
        CPatchChild* entry = stack.back();
        stack.pop_back();
        if (entry->IsLeaf())
        {
            out.push_back(entry);
            continue;
        }
        for (CPatchChild* child : static_cast<CPatchNode*>(entry)->m_children)
            if (child && query->TestChild(child))
                stack.push_back(child);
    }
}

void CPatchNode::CollectInBox(const CBox& box, std::vector<CPatchChild*>& out, bool xyOnly)
{
    CPatchBoxQuery query(box);
    query.SetFlag(xyOnly ? 1 : 0);
    CollectLeaves(&query, out);
}

// ---------------------------------------------------------------------------------------------
// Rays

bool CPatchSquare::IntersectRay(RayInfo& ray, bool nearest, int level) const
{
    // A negative level carries two things: its complement is the level, and its sign asks for the
    // exact surface point at the end. So -1 means level 0 refined and -3 means level 2 refined.
    const bool refine = level < 0;
    if (level < 0)
        level = ~level;
    // Tests write to the copy, and ray takes over only accepted hits. The huge parameter lets the
    // first hit win, and on a miss it is the one field of ray that has changed.
    ray.m_hit.m_t = FLT_MAX;
    RayInfo work = ray;
    bool hit = false;

    if (level > 0)
    {
        PatchTessellationInfo info;
        const uint8_t byteLevel = uint8_t(std::min(level, 255));
        for (uint8_t& edge : info.m_levels)
            edge = byteLevel;
        // The first call passes no buffers and serves to get the counts that size the arrays; the
        // second fills them, with strides of 6 bytes for three indices and 8 for two floats.
        TessellatePatch(info, nullptr, 0, nullptr, 0, true, nullptr);
        std::vector<uint16_t> triangles(size_t(info.m_triangleCount) * 3);
        std::vector<float> uv(size_t(info.m_vertexCount) * 2);
        if (info.m_triangleCount == 0 || !TessellatePatch(info, triangles.data(), 6, uv.data(), 8, true, nullptr))
            return false;
        std::vector<C3DVector> points(info.m_vertexCount);
        for (uint32_t k = 0; k < info.m_vertexCount; ++k)
            points[k] = EvaluatePoint(uv[2 * k], uv[2 * k + 1]);
        for (uint32_t t = 0; t < info.m_triangleCount; ++t)
        {
            const uint16_t* corner = &triangles[3 * t];
            const C3DVector &t0 = points[corner[0]], &t1 = points[corner[1]], &t2 = points[corner[2]];
            if (!work.IntersectTriangleTwoSided(t0, t1, t2, TriangleNormal(t0, t1, t2), TRIANGLE_ALL, nullptr))
                continue;
            if (!(work.m_hit.m_t < ray.m_hit.m_t))
                continue;
            const float w1 = work.m_hit.m_weight1, w2 = work.m_hit.m_weight2;
            const float u0 = uv[2 * corner[0]], v0 = uv[2 * corner[0] + 1];
            ray = work;
            // Turns the triangle weights into patch coordinates, so callers read u and v from the
            // two weight fields. With corners (0,0), (0.5,0), (0,0.5) and weights 0.5 and 0.25,
            // the result is u 0.25 and v 0.125.
            ray.m_hit.m_weight1 = u0 + (uv[2 * corner[1]] - u0) * w1 + (uv[2 * corner[2]] - u0) * w2;
            ray.m_hit.m_weight2 = v0 + (uv[2 * corner[1] + 1] - v0) * w1 + (uv[2 * corner[2] + 1] - v0) * w2;
            hit = true;
            if (!nearest)
                break;
        }
    }
    else
    {
        const CPatchCacheEntry* patch = m_group ? m_group->GetCachedPatch(m_cellIndex) : nullptr;
        if (patch == nullptr)
            return false;
        // Copied: evaluation below may reuse the slot.
        const C3DVector p0 = patch->m_points[0], p3 = patch->m_points[3];
        const C3DVector p12 = patch->m_points[12], p15 = patch->m_points[15];
        C3DVector normal = (p3 - p0).Cross(p12 - p0);
        normal.Normalize();
        if (work.IntersectTriangleTwoSided(p0, p12, p3, normal, TRIANGLE_ALL, nullptr))
        {
            ray = work;
            // The weights swap because the triangle runs p0, p12, p3: the first weight leads
            // towards p12, which is v, and the second towards p3, which is u.
            ray.m_hit.m_weight1 = work.m_hit.m_weight2;
            ray.m_hit.m_weight2 = work.m_hit.m_weight1;
            hit = true;
        }
        // The other half of the patch can be skipped only when any hit will do and one was found;
        // a nearest query must compare both.
        if (nearest || !hit)
        {
            normal = (p12 - p15).Cross(p3 - p15);
            normal.Normalize();
            if (work.IntersectTriangleTwoSided(p15, p3, p12, normal, TRIANGLE_ALL, nullptr) &&
                (!hit || work.m_hit.m_t < ray.m_hit.m_t))
            {
                ray = work;
                // This triangle starts at the far corner (1,1), so its weights count backwards.
                // Weights 0.25 and 0.5 give u = 0.5 and v = 0.75.
                ray.m_hit.m_weight1 = 1.0f - work.m_hit.m_weight2;
                ray.m_hit.m_weight2 = 1.0f - work.m_hit.m_weight1;
                hit = true;
            }
        }
    }
    if (!hit)
        return false;
    // Replaces the flat triangle's point and normal by those of the surface at the same u and v.
    // The ray parameter remains that of the triangle hit.
    if (refine)
        EvaluatePointAndNormal(ray.m_hit.m_weight1, ray.m_hit.m_weight2, ray.m_hit.m_point, ray.m_hit.m_normal);
    return true;
}

// Returns (-1, -1) when there is no cached patch or the vertical ray misses, a value outside the
// patch's 0 to 1 range. Where the surface folds over itself, the hit reported need not be the
// topmost.
C2DVector CPatchSquare::FindUVAt(float x, float y, int level) const
{
    const CPatchCacheEntry* patch = m_group ? m_group->GetCachedPatch(m_cellIndex) : nullptr;
    if (patch == nullptr)
        return C2DVector(-1.0f, -1.0f);
    RayInfo ray =
        VerticalRay(x, y, patch->m_box.m_max.z + VERTICAL_RAY_MARGIN, patch->m_box.m_min.z - VERTICAL_RAY_MARGIN);
    if (!IntersectRay(ray, false, level))
        return C2DVector(-1.0f, -1.0f);
    return C2DVector(ray.m_hit.m_weight1, ray.m_hit.m_weight2);
}

// Walks the tree depth first, nearest box first. With nearest unset it stops at the first square
// hit, which may not be the closest because boxes can overlap. On a miss square is left unchanged.
bool CPatchNode::IntersectRay(RayInfo& ray, CPatchSquare*& square, bool nearest, int level)
{
    ray.m_hit.m_t = FLT_MAX;
    RayInfo work = ray;
    bool found = false;
    std::vector<std::pair<float, CPatchChild*>> pending{{0.0f, this}};
    while (!pending.empty())
    {
        const auto [t, entry] = pending.back();
        pending.pop_back();
        // Boxes entered beyond the best hit cannot improve on it. The list is sorted only within
        // each group of siblings, so later entries may still matter and the loop has to go on.
        if (t > ray.m_hit.m_t)
            continue;
        if (entry->IsLeaf())
        {
            CPatchSquare* candidate = static_cast<CPatchSquare*>(entry);
            if (!candidate->IntersectRay(work, nearest, level))
                continue;
            if (!nearest)
            {
                ray = work;
                square = candidate;
                return true;
            }
            if (!found || work.m_hit.m_t < ray.m_hit.m_t)
            {
                ray = work;
                square = candidate;
                found = true;
            }
            continue;
        }
        // Children by decreasing entry parameter, so the nearest comes off the list first; of
        // equal parameters the lower child comes first.
        std::pair<float, CPatchChild*> order[4];
        int count = 0;
        for (CPatchChild* child : static_cast<CPatchNode*>(entry)->m_children)
        {
            CBox box;
            if (!GetPatchChildBox(child, box) || !work.IntersectBox(box))
                continue;
            const float entryT = work.m_hit.m_t;
            int at = 0;
            while (at < count && order[at].first > entryT)
                ++at;
            // Shifts the farther entries up to make room. Entry parameters 5, 2, 8 become 8, 5, 2,
            // and since the list is read from its end, 2 is visited first.
            for (int k = count; k > at; --k)
                order[k] = order[k - 1];
            order[at] = {entryT, child};
            ++count;
        }
        pending.insert(pending.end(), order, order + count);
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Surface queries through vertical rays

namespace
{

struct VerticalCandidates
{
    std::vector<CPatchChild*> squares;
    RayInfo ray;
};

// Gathers the squares whose boxes contain the point in x and y, and a ray spanning the root's
// whole height. The root's box must be up to date, or the ray may stop short of the ground.
VerticalCandidates CollectVertical(CPatchNode& root, const C3DVector& point)
{
    VerticalCandidates result;
    CPatchXYQuery query(C3DVector(point.x, point.y, 0.0f));
    root.CollectLeaves(&query, result.squares);
    result.ray = VerticalRay(point.x, point.y, root.m_box.m_max.z + VERTICAL_RAY_MARGIN,
                             root.m_box.m_min.z - VERTICAL_RAY_MARGIN);
    return result;
}

// The first candidate the ray hits, or null.
CPatchSquare* FirstHit(VerticalCandidates& candidates, int level)
{
    // One ray serves all candidates, since a miss alters only its hit parameter. After a hit it
    // holds the result, which the callers read from candidates.ray.
    for (CPatchChild* child : candidates.squares)
    {
        CPatchSquare* square = static_cast<CPatchSquare*>(child);
        if (square->IntersectRay(candidates.ray, false, level))
            return square;
    }
    return nullptr;
}

} // namespace

// Without test the first square whose box covers the point is returned, even if its surface does
// not lie there; with test the vertical ray has to hit it.
CPatchSquare* CPatchNode::FindPatchAtXY(const C3DVector& point, bool test, int level)
{
    VerticalCandidates candidates = CollectVertical(*this, point);
    if (candidates.squares.empty())
        return nullptr;
    if (!test)
        return static_cast<CPatchSquare*>(candidates.squares.front());
    return FirstHit(candidates, level);
}

// Keeps the caller's x and y and takes only the height from the hit. With no ground the height is
// 0, which looks like real ground at 0; GetPointAndNormalAtXY tells the two apart by its result.
C3DVector CPatchNode::GetPointAtXY(const C3DVector& point, int level)
{
    VerticalCandidates candidates = CollectVertical(*this, point);
    if (FirstHit(candidates, level) == nullptr)
        return C3DVector(point.x, point.y, 0.0f);
    return C3DVector(point.x, point.y, candidates.ray.m_hit.m_point.z);
}

C3DVector CPatchNode::GetNormalAtXY(const C3DVector& point, int level)
{
    VerticalCandidates candidates = CollectVertical(*this, point);
    if (FirstHit(candidates, level) == nullptr)
        return C3DVector(0.0f, 0.0f, 1.0f);
    return candidates.ray.m_hit.m_normal;
}

bool CPatchNode::GetPointAndNormalAtXY(const C3DVector& point, C3DVector& groundPoint, C3DVector& groundNormal,
                                       int level)
{
    VerticalCandidates candidates = CollectVertical(*this, point);
    if (FirstHit(candidates, level) == nullptr)
    {
        groundPoint = C3DVector(point.x, point.y, 0.0f);
        groundNormal = C3DVector(0.0f, 0.0f, 1.0f);
        return false;
    }
    groundPoint = C3DVector(point.x, point.y, candidates.ray.m_hit.m_point.z);
    groundNormal = candidates.ray.m_hit.m_normal;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Grid layout

uint64_t InterleaveBits(uint32_t x, uint32_t y)
{
    // Bits of x go to even positions and bits of y to odd ones, so cells close in the grid tend to
    // be close in the array. x = 3 and y = 1 give 5 + 2 = 7.
    uint64_t index = 0;
    for (int k = 0; k < 32; ++k)
    {
        index |= uint64_t((x >> k) & 1) << (2 * k);
        index |= uint64_t((y >> k) & 1) << (2 * k + 1);
    }
    return index;
}

void CPatchQuadrantMap::Clear()
{
    for (Quadrant& quadrant : m_quadrants)
    {
        quadrant.m_entries.clear();
        // With -1 as the maximum, an empty quadrant adds nothing to GetWidth and GetHeight, which
        // add 1 to it.
        quadrant.m_maxX = quadrant.m_maxY = -1;
    }
}

namespace
{

int QuadrantOf(int32_t x, int32_t y)
{
    return (x < 0 ? 1 : 0) + (y < 0 ? 2 : 0);
}

// Maps negatives onto 0 upward, -1 to 0 and -5 to 4, so each quadrant starts at index 0. The
// 64-bit step keeps the lowest 32-bit value from overflowing when negated.
uint32_t Magnitude(int32_t value)
{
    return value >= 0 ? uint32_t(value) : uint32_t(-(int64_t(value) + 1));
}

} // namespace

void CPatchQuadrantMap::Store(int32_t x, int32_t y, CPatchSquare* square)
{
    Quadrant& quadrant = m_quadrants[QuadrantOf(x, y)];
    const uint32_t mx = Magnitude(x), my = Magnitude(y);
    const uint64_t index = InterleaveBits(mx, my);
    quadrant.m_maxX = std::max(quadrant.m_maxX, int32_t(mx));
    quadrant.m_maxY = std::max(quadrant.m_maxY, int32_t(my));
    // Storage grows to the highest interleaved index, which can far exceed the number of cells:
    // storing only (0, 3) has index 10 and needs 11 entries. The gaps hold m_fill.
    if (quadrant.m_entries.size() < index + 1)
        quadrant.m_entries.resize(index + 1, quadrant.m_fill);
    quadrant.m_entries[index] = square;
}

CPatchSquare* CPatchQuadrantMap::Get(int32_t x, int32_t y) const
{
    const Quadrant& quadrant = m_quadrants[QuadrantOf(x, y)];
    const uint64_t index = InterleaveBits(Magnitude(x), Magnitude(y));
    return index < quadrant.m_entries.size() ? quadrant.m_entries[index] : nullptr;
}

// Adds the extent right of the origin, quadrants 0 and 2, to the extent left of it, 1 and 3. Cells
// from x = -2 to 3 give (3 + 1) + (1 + 1) = 6.
int32_t CPatchQuadrantMap::GetWidth() const
{
    return std::max(m_quadrants[0].m_maxX, m_quadrants[2].m_maxX) + 1 +
           std::max(m_quadrants[1].m_maxX, m_quadrants[3].m_maxX) + 1;
}

int32_t CPatchQuadrantMap::GetHeight() const
{
    return std::max(m_quadrants[0].m_maxY, m_quadrants[1].m_maxY) + 1 +
           std::max(m_quadrants[2].m_maxY, m_quadrants[3].m_maxY) + 1;
}

// Derives grid positions from neighbour links alone, relative to a start square at (0, 0). The
// walk follows links wherever they lead, so it can take in squares outside this node's subtree.
void CPatchNode::ComputeGridLayout(CPatchQuadrantMap& map)
{
    // Indexed by neighbour direction, so the order must match that of GetNeighbour: 0 lowers y, 1
    // raises x, 2 raises y, 3 lowers x.
    static constexpr int32_t STEP[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    map.Clear();
    uint32_t stamp = BeginPatchVisit();
    CPatchSquare* start = m_leaves && m_leafCount > 0 ? m_leaves[0] : nullptr;
    if (start != nullptr)
    {
        // First pass: a square that its neighbour does not name back becomes the start.
        start->m_visitStamp = stamp;
        std::vector<CPatchSquare*> stack{start};
        while (!stack.empty())
        {
            CPatchSquare* q = stack.back();
            stack.pop_back();
            for (int direction = 0; direction < PATCH_EDGE_COUNT; ++direction)
            {
                CPatchSquare* s = q->GetNeighbour(direction);
                if (s == nullptr || s->m_visitStamp == stamp)
                    continue;
                s->m_visitStamp = stamp;
                if (s->GetNeighbourDirection(q) == -1)
                {
                    start = s;
                    // The pending squares are dropped but the stamp is kept, so no square is
                    // entered twice and the restarts must come to an end.
                    stack.assign(1, s);
                    break;
                }
                stack.push_back(s);
            }
        }

        // Second pass: positions from the start outward.
        stamp = BeginPatchVisit();
        struct Placed
        {
            int32_t x, y;
            CPatchSquare* square;
        };
        map.Store(0, 0, start);
        std::vector<Placed> placed{{0, 0, start}};
        while (!placed.empty())
        {
            const Placed entry = placed.back();
            placed.pop_back();
            for (int direction = 0; direction < PATCH_EDGE_COUNT; ++direction)
            {
                CPatchSquare* s = entry.square->GetNeighbour(direction);
                if (s == nullptr || s->m_visitStamp == stamp)
                    continue;
                s->m_visitStamp = stamp;
                const int32_t x = entry.x + STEP[direction][0], y = entry.y + STEP[direction][1];
                map.Store(x, y, s);
                placed.push_back({x, y, s});
            }
        }
    }
    DebugPrintf("Grid Width %d, Grid Height %d\n", map.GetWidth(), map.GetHeight());
    EndPatchVisit();
}

// ---------------------------------------------------------------------------------------------
// Projected geometry

void CPatchNode::DrawProjectedRange(CPatchProjectionOwner& owner, CPatchChild* entry, CSceneDrawContext& context)
{
    if (!owner.HasProjectedObjects() || entry == nullptr)
        return;
    // The list that speaks for an entry: a square's parent's, a node's own.
    const auto listOf = [](CPatchChild* child) -> const std::vector<CPatchProjection>* {
        if (child->IsLeaf())
            return child->m_parent ? &child->m_parent->m_projections : nullptr;
        return &static_cast<CPatchNode*>(child)->m_projections;
    };
    const auto isEmpty = [](const std::vector<CPatchProjection>* list) { return list == nullptr || list->empty(); };
    // Climbs from a small entry towards the root until a list with projections turns up, the entry
    // covers enough patches, or there is no parent left. With a minimum of 4, a lone square whose
    // parent has an empty list moves up to that parent, and stops there if it has 4 leaves.
    while (entry->GetPatchCount() < owner.GetMinPatchCount() && entry->m_parent != nullptr && isEmpty(listOf(entry)))
        entry = entry->m_parent;
    const std::vector<CPatchProjection>* list = listOf(entry);
    if (isEmpty(list) || !owner.IsDrawing())
        return;
    for (const CPatchProjection& projection : *list)
    {
        if (projection.m_owner != &owner)
            continue;
        CRasterizerInterface* rasterizer = context.GetCurrentRasterizer();
        if (rasterizer == nullptr)
            rasterizer = context.GetDefaultRasterizer();
        // First and count are doubled because a coarse patch is two triangles: first 3 and count 5
        // draw 10 triangles from triangle 6 on. Only the owner's first entry in the list is drawn.
        if (rasterizer != nullptr)
            rasterizer->DrawMeshSectionTriangles(owner.GetMeshInstance(), 0, int32_t(2 * projection.m_first),
                                                 int32_t(2 * projection.m_count));
        return;
    }
}
