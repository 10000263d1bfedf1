/*
 * Groups of collision shapes are searched here through a binary tree of boxes, kept level by level
 * in one flat array. BuildTree merges the children's boxes upwards, and the queries walk down from
 * the root, passing by branches without children and reaching the leaves through the virtual
 * GetChild. The children are owned shapes, the triangles of a terrain patch or a run of mesh
 * faces, and they must be in place before the tree is built; a change to them or their boxes calls
 * for a new build. The walks borrow their scratch stacks from global pools.
 */
#include "physics/TreeShapes.h"

#include "core/Log.h"
#include "image/Material.h"
#include "mesh/DebugDraw.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsWorld.h"
#include "platform/win32/Keyboard.h"
#include "scene/BoxTree.h"
#include "terrain/PatchGroup.h"
#include "terrain/RenderablePatchGrid.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr float CONTACT_CUBE_HALF_SIDE = 0.1f;
constexpr float DEBUG_LEVEL_RAISE = 0.05f;
constexpr float MIN_NORMAL_LENGTH = 1e-6f;

// Index and level are kept apart: packed into one word they overflow past 32,768 nodes a level.
struct TreeEntry
{
    int32_t m_index;
    int32_t m_level;
};

struct HeapEntry
{
    TreeEntry m_entry;
    float m_key;
};

// Reusable scratch: the first free one is taken and a new one made only when all are busy, so
// nested containers each get their own.
template <typename T> class StackPool
{
public:
    struct Slot
    {
        std::vector<T> m_items;
        bool m_inUse = false;
    };

    // Slots sit behind unique_ptr, so a pointer handed out earlier stays valid when a nested walk
    // makes m_slots grow.
    Slot* Take()
    {
        for (auto& slot : m_slots)
            if (!slot->m_inUse)
            {
                slot->m_inUse = true;
                return slot.get();
            }
        m_slots.push_back(std::make_unique<Slot>());
        m_slots.back()->m_inUse = true;
        return m_slots.back().get();
    }
    // Must not run while a TakenStack is alive, whose destructor still writes to its slot.
    void Clear() { m_slots.clear(); }
    size_t Size() const { return m_slots.size(); }

private:
    std::vector<std::unique_ptr<Slot>> m_slots;
};

template <typename T> class TakenStack
{
public:
    explicit TakenStack(StackPool<T>& pool) : m_slot(pool.Take()) {}
    ~TakenStack()
    {
        // clear() keeps the vector's memory, so the next walk that takes the slot can reuse it.
        m_slot->m_items.clear();
        m_slot->m_inUse = false;
    }
    TakenStack(const TakenStack&) = delete;
    TakenStack& operator=(const TakenStack&) = delete;
    std::vector<T>& operator*() { return m_slot->m_items; }
    std::vector<T>* operator->() { return &m_slot->m_items; }

private:
    typename StackPool<T>::Slot* m_slot;
};

StackPool<TreeEntry> g_collectionStacks;
StackPool<QZCollisionShape*> g_contactStacks;
StackPool<HeapEntry> g_heapStacks;

// The level the debug drawing shows, shared by every tree.
int32_t g_debugLevel = 0;

// Bounds included on both sides.
bool OverlapsClosed(const CBox& a, const CBox& b)
{
    for (int axis = 0; axis < 3; ++axis)
        if (!(a.m_min[axis] <= b.m_max[axis] && b.m_min[axis] <= a.m_max[axis]))
            return false;
    return true;
}

// The smallest depth whose 2^depth places hold count leaves: 5 and 8 both give 3, while 0 and 1
// give 0. The 64-bit shift keeps counts above 2^30 from overflowing it.
int32_t CeilLog2(int32_t count)
{
    int32_t depth = 0;
    while (count > 1 && (int64_t(1) << depth) < count)
        ++depth;
    return depth;
}

C3DVector UnitNormal(const C3DVector& a, const C3DVector& b, const C3DVector& c)
{
    C3DVector normal = (b - a).Cross(c - a);
    const float length = normal.Length();
    // The negated test sends a NaN length this way too.
    if (!(length >= MIN_NORMAL_LENGTH))
        return C3DVector(1.0f, 0.0f, 0.0f);
    return normal * (1.0f / length);
}

// The standard heap keeps the greatest entry in front; turned round like this it keeps the
// smallest key there, which the stop test of IntersectLong relies on.
bool HeapAfter(const HeapEntry& a, const HeapEntry& b)
{
    return a.m_key > b.m_key;
}

} // namespace

void FreeTreeTraversalStacks()
{
    g_collectionStacks.Clear();
    g_contactStacks.Clear();
    g_heapStacks.Clear();
}

void GetTraversalStackCounts(size_t counts[3])
{
    counts[0] = g_collectionStacks.Size();
    counts[1] = g_contactStacks.Size();
    counts[2] = g_heapStacks.Size();
}

// Bit 23 of m_materialFlags decides first. Otherwise bits 12 to 14 pick a pair of groups and bit
// 16 of m_renderFlags one of the two: material flags of 0x4000 are kind 4, so group 4, or 5 with
// the render bit.
int32_t GetPolygonGroupForMaterial(const CMaterial& material)
{
    const bool bHigh = (material.m_renderFlags & 0x10000u) != 0;
    const uint32_t kind = (material.m_materialFlags >> 12) & 7u;
    if (material.m_materialFlags & 0x800000u)
        return bHigh ? 7 : 6;
    if (kind == 1)
        return bHigh ? 20 : 8;
    if (kind == 4)
        return bHigh ? 5 : 4;
    return bHigh ? 3 : 1;
}

// ---------------------------------------------------------------------------------------------
// CBaseBSPContainerShape

CBaseBSPContainerShape::CBaseBSPContainerShape()
{
    m_kind = SHAPE_KIND_TREE_CONTAINER;
    m_flags = SHAPE_FLAG_CONTAINER;
}

// Level L has 2^L boxes from index 2^L - 1 on; the children form the level below the last and are
// not stored here. They must be non-null with current boxes. Five children give depth 3 and 7
// boxes.
void CBaseBSPContainerShape::BuildTree(int32_t leafCount)
{
    const int32_t count = int32_t(GetChildCount());
    m_depth = CeilLog2(count);
    m_leafBase = (1 << m_depth) - 1;
    const int32_t levels = std::max(m_depth, CeilLog2(std::max(leafCount, 0)));
    m_nodes.assign(size_t((int64_t(1) << levels) - 1), CBox());
    if (count == 0)
    {
        // An empty tree has no box and finds nothing.
        m_box = CBox();
        return;
    }
    for (int32_t level = m_depth - 1; level >= 0; --level)
    {
        const int32_t first = (1 << level) - 1;
        for (int32_t j = 0; j < (1 << level); ++j)
        {
            CBox box;
            if (level + 1 == m_depth)
            {
                // Places past the last child repeat it, which keeps the box tight: with 5
                // children, j = 2 and j = 3 both merge child 4 with itself. HoldsChildren later
                // keeps the walks out of j = 3.
                box = GetChild(uint32_t(std::min(2 * j, count - 1)))->m_box;
                box.AddBox(GetChild(uint32_t(std::min(2 * j + 1, count - 1)))->m_box);
            }
            else
            {
                const int32_t below = (1 << (level + 1)) - 1;
                box = m_nodes[size_t(below + 2 * j)];
                box.AddBox(m_nodes[size_t(below + 2 * j + 1)]);
            }
            m_nodes[size_t(first + j)] = box;
        }
    }
    // A single child has depth 0 and no stored boxes, so its own box is the root.
    m_box = m_depth > 0 ? m_nodes[0] : GetChild(0)->m_box;
}

void CBaseBSPContainerShape::SetTransform(const CXForm& xform)
{
    CContainerShapeBase::SetTransform(xform);
    BuildTree(int32_t(GetChildCount()));
}

// The leaves under an entry start at index * span. With 5 children and depth 3, entry 3 of level 2
// would start at 3 * 2 = 6, past the last child; entry 2 starts at 4 and is kept.
bool CBaseBSPContainerShape::HoldsChildren(int32_t index, int32_t level) const
{
    const int64_t span = int64_t(1) << (m_depth - level);
    return int64_t(index) * span < int64_t(GetChildCount());
}

// The upper branch is pushed last and popped first, so the children are reached from the highest
// index down. Results are appended to out, which is not cleared.
void CBaseBSPContainerShape::CollectShapesInBox(const CBox& box, std::vector<QZCollisionShape*>& out)
{
    const uint32_t count = GetChildCount();
    if (count == 0)
        return;
    TakenStack<TreeEntry> stack(g_collectionStacks);
    stack->push_back({0, 0});
    while (!stack->empty())
    {
        const TreeEntry entry = stack->back();
        stack->pop_back();
        if (entry.m_level == m_depth)
        {
            QZCollisionShape* child = GetChild(uint32_t(entry.m_index));
            // A child may be a tree itself; its walk then takes another stack from the pool while
            // this one is in use.
            if (child && OverlapsClosed(child->m_box, box))
                child->CollectShapesInBox(box, out);
            continue;
        }
        if (!OverlapsClosed(m_nodes[size_t((1 << entry.m_level) - 1 + entry.m_index)], box))
            continue;
        for (int32_t k = 2 * entry.m_index; k <= 2 * entry.m_index + 1; ++k)
            if (HoldsChildren(k, entry.m_level + 1))
                stack->push_back({k, entry.m_level + 1});
    }
}

bool CBaseBSPContainerShape::Intersect(GenericIntersection& query)
{
    if (!CPhysicsWorld::CanCollide(query.m_ignoredTag, m_tag))
        return false;
    if (GetChildCount() == 0)
        return false;
    if (query.m_flags & INTERSECT_LONG)
        return IntersectLong(query);

    TakenStack<QZCollisionShape*> leaves(g_contactStacks);
    CollectShapesInBox(query.m_bounds, *leaves);
    // For a nearest query the least m_t minus m_depth wins: 0.5 with depth 0.1 ranks 0.4 and beats
    // 0.45 with depth 0. A tie keeps the earlier leaf. Other queries end at the first leaf hit.
    const bool bNearest = (query.m_flags & INTERSECT_NEAREST) != 0;
    bool bKept = false;
    CIntersectionResult kept;
    float keptRank = 0.0f;
    for (QZCollisionShape* leaf : *leaves)
    {
        if (!leaf->Intersect(query))
            continue;
        if (!bNearest)
            return true;
        const float rank = query.m_hit.m_t - query.m_hit.m_depth;
        if (!bKept || rank < keptRank)
        {
            kept = query.m_hit;
            keptRank = rank;
            bKept = true;
        }
    }
    if (bKept)
        query.m_hit = kept;
    return bKept;
}

// The m_t in m_hit is the limit on entry and shrinks with each accepted leaf. True means a final
// m_t of at most 1, so the caller has to start above 1 for a miss to return false.
bool CBaseBSPContainerShape::IntersectLong(GenericIntersection& query)
{
    const bool bNearest = (query.m_flags & INTERSECT_NEAREST) != 0;
    CIntersectionResult best;
    best.m_t = query.m_hit.m_t;
    QZCollisionShape* bestLeaf = nullptr;

    TakenStack<HeapEntry> heap(g_heapStacks);
    heap->push_back({{0, 0}, 0.0f});
    // The front has the smallest key, so once that reaches the best hit nothing left in the heap
    // is tested.
    while (!heap->empty() && heap->front().m_key < best.m_t)
    {
        std::pop_heap(heap->begin(), heap->end(), HeapAfter);
        const TreeEntry entry = heap->back().m_entry;
        heap->pop_back();
        // The box tests below leave their own m_t in the query, where it is read as the heap key,
        // so the best one is put back before each entry.
        query.m_hit.m_t = best.m_t;
        if (entry.m_level == m_depth)
        {
            QZCollisionShape* leaf = GetChild(uint32_t(entry.m_index));
            // The query's tag first, as everywhere else: the other order would let no query of
            // group 0 reach a leaf.
            if (leaf && CPhysicsWorld::CanCollide(query.m_ignoredTag, leaf->m_tag) && leaf->Intersect(query) &&
                query.m_hit.m_t < best.m_t)
            {
                bestLeaf = leaf;
                best = query.m_hit;
                if (!bNearest)
                    break;
            }
            continue;
        }
        for (int32_t k = 2 * entry.m_index; k <= 2 * entry.m_index + 1; ++k)
        {
            if (!HoldsChildren(k, entry.m_level + 1))
                continue;
            // The level below starts at (2 << level) - 1: from level 1, k = 2 is node 3 + 2 = 5.
            // At the full depth the box comes from the child itself.
            const CBox& box = entry.m_level + 1 == m_depth ? GetChild(uint32_t(k))->m_box
                                                            : m_nodes[size_t((2 << entry.m_level) - 1 + k)];
            if (query.IntersectBox(box) && query.m_hit.m_t < best.m_t)
            {
                heap->push_back({{k, entry.m_level + 1}, query.m_hit.m_t});
                std::push_heap(heap->begin(), heap->end(), HeapAfter);
            }
        }
    }
    (void)bestLeaf;
    query.m_hit = best;
    return best.m_t <= 1.0f;
}

bool CBaseBSPContainerShape::ContactTest(const C3DVector& point, const CollisionShapeId& ids,
                                         CIntersectionResult& hit)
{
    TakenStack<QZCollisionShape*> leaves(g_contactStacks);
    CollectShapesInBox(CBox(point, CONTACT_CUBE_HALF_SIDE), *leaves);
    for (QZCollisionShape* leaf : *leaves)
        if (leaf->ContactTest(point, ids, hit))
            return true;
    return false;
}

void CBaseBSPContainerShape::DebugDraw(CSceneDrawContext& context, uint32_t colour)
{
    DebugDrawBox(context, m_box, colour);
    for (int key = '0'; key <= '9'; ++key)
        if (platform::GetAsyncKeyState(key) & 0x8000)
            g_debugLevel = key - '0';
    const int32_t level = std::min(g_debugLevel, m_depth);
    const int32_t count = int32_t(GetChildCount());
    // At full depth 5 children fill only 5 of 8 places, and GetChild returns null for the rest.
    const int32_t shown = std::min(1 << level, count);
    for (int32_t i = 0; i < shown; ++i)
    {
        CBox box = level == m_depth ? GetChild(uint32_t(i))->m_box : m_nodes[size_t((1 << level) - 1 + i)];
        box.m_max.z += float(level) * DEBUG_LEVEL_RAISE;
        DebugDrawBox(context, box, colour);
    }
    CContainerShapeBase::DebugDraw(context, colour);
}

// ---------------------------------------------------------------------------------------------
// CBSPContainerShape

CBSPContainerShape::CBSPContainerShape(const std::vector<QZCollisionShape*>& shapes, int32_t count)
{
    const size_t n = std::min(shapes.size(), size_t(std::max(count, 0)));
    m_children.assign(shapes.begin(), shapes.begin() + std::ptrdiff_t(n));
    m_order.assign(n, 0);
    Rebuild();
}

CBSPContainerShape::~CBSPContainerShape()
{
    for (QZCollisionShape* child : m_children)
        delete child;
}

// The index counts in tree order, and m_order turns it into a place in m_children. Both must have
// the same length, so any change to m_children has to be followed by Rebuild.
QZCollisionShape* CBSPContainerShape::GetChild(uint32_t index) const
{
    return index < m_children.size() ? m_children[size_t(m_order[index])] : nullptr;
}

void CBSPContainerShape::Rebuild()
{
    m_flags = SHAPE_FLAG_CONTAINER;
    std::vector<CBox> boxes(m_children.size());
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        m_flags |= m_children[i]->m_flags;
        boxes[i] = m_children[i]->m_box;
    }
    std::vector<int32_t> order;
    SortBoxesForBSPTree(boxes.data(), int(boxes.size()), order);
    // Set before BuildTree, which reads the children through GetChild and so through this order.
    m_order = order;
    BuildTree(int32_t(m_children.size()));
}

// Goes past the parent's version, which would build a tree in the old order just before Rebuild
// makes a new one.
void CBSPContainerShape::SetTransform(const CXForm& xform)
{
    CContainerShapeBase::SetTransform(xform);
    Rebuild();
}

// ---------------------------------------------------------------------------------------------
// CPatchShape

CPatchShape::CPatchShape()
{
    m_flags = SHAPE_FLAG_CONTAINER | SHAPE_FLAG_FROM_POLYGONS | SHAPE_FLAG_NOT_MESH_INSTANCE;
}

QZCollisionShape* CPatchShape::GetChild(uint32_t index) const
{
    return int32_t(index) < m_triangleCount ? &m_triangles[index] : nullptr;
}

// Storage and cell order depend only on the grid size and are reused while it stays the same; n =
// 4 means 16 cells, 32 triangles and 25 points. Point and triangle indices are cut to 16 bits,
// which limits n to 181.
void CPatchShape::Fill(int32_t gridSize, CCachedPatchShape* owner)
{
    const int32_t n = std::max(gridSize, 1);
    if (m_triangleCount != 2 * n * n)
    {
        m_triangleCount = 2 * n * n;
        m_gridSize = n;
        m_cellStep = 1.0f / float(n);
        m_triangles = std::make_unique<CIndexedPolygonCollsionShape[]>(size_t(m_triangleCount));
        m_arrays.m_normals.assign(size_t(m_triangleCount), C3DVector());
        m_arrays.m_points.assign(size_t((n + 1) * (n + 1)), C3DVector());
        std::vector<CBox> cells(size_t(n * n));
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                cells[size_t(i * n + j)] = CBox(C3DVector(float(j), float(i), 0.0f), 0.5f);
        SortBoxesForBSPTree(cells.data(), n * n, m_cellOrder);
    }
    // The proxy that loses this entry has its index reset, as it would otherwise name an entry
    // holding another patch.
    if (m_owner && m_owner != owner)
        m_owner->m_poolIndex = -1;
    m_owner = owner;
    if (!owner)
    {
        m_patchGroup = nullptr;
        m_patchIndex = -1;
        return;
    }
    m_patchGroup = owner->m_patchGroup;
    m_patchIndex = owner->m_patchIndex;
    const int32_t tag = owner->m_tag;
    m_tag = tag;

    const CPatchSquare* square = m_patchGroup ? m_patchGroup->GetSquareByIndex(uint32_t(m_patchIndex)) : nullptr;
    for (int32_t i = 0; i <= n; ++i)
        for (int32_t j = 0; j <= n; ++j)
            m_arrays.m_points[size_t(j * (n + 1) + i)] =
                square ? square->EvaluatePoint(float(i) / float(n), float(j) / float(n)) : C3DVector();

    CRenderableInstance* gridOwner = nullptr;
    if (auto* grid = dynamic_cast<CRenderablePatchGrid*>(m_patchGroup))
        gridOwner = grid;
    const auto point = [&](int32_t x, int32_t y) { return uint16_t(y * (n + 1) + x); };
    // The counter h runs in tree order. A cell's triangles go to 2h and 2h + 1 and so share one
    // bottom node.
    for (int32_t h = 0; h < n * n; ++h)
    {
        const int32_t cell = m_cellOrder[size_t(h)];
        const int32_t cx = cell % n;
        const int32_t cy = cell / n;
        // Depends only on the cell's place: with n = 4, cell 0 gets 247, cells 1 to 3 get 71,
        // cells 4, 8 and 12 get 147, and the others 3.
        uint8_t firstFlags = 3;
        if (cy > 0 && cx == 0)
            firstFlags = 147;
        else if (cy == 0 && cx > 0)
            firstFlags = 71;
        else if (cy == 0 && cx == 0)
            firstFlags = 247;
        // The second triangle starts at the opposite corner and runs round the same way, so on a
        // flat cell both normals point to the same side.
        const uint16_t corners[2][3] = {{point(cx, cy), point(cx + 1, cy), point(cx, cy + 1)},
                                        {point(cx + 1, cy + 1), point(cx, cy + 1), point(cx + 1, cy)}};
        for (int32_t t = 0; t < 2; ++t)
        {
            const int32_t index = 2 * h + t;
            const auto& c = corners[t];
            m_arrays.m_normals[size_t(index)] =
                UnitNormal(m_arrays.m_points[c[0]], m_arrays.m_points[c[1]], m_arrays.m_points[c[2]]);
            // Numbered by row and column, so the id does not depend on the sort. With n = 4, patch
            // 5, column 2, row 1, second triangle: 2 * (4 + 2) + 1 = 13, and the id is 13 * 65536
            // + 5 = 851973.
            const int32_t within = 2 * (cy * n + cx) + t;
            const int32_t subId = int32_t((uint32_t(m_patchIndex) & 0xFFFFu) + 65536u * uint32_t(within));
            m_triangles[size_t(index)].Set(&m_arrays, c[0], c[1], c[2], uint16_t(index), gridOwner, subId,
                                           t == 0 ? firstFlags : uint8_t(63));
            m_triangles[size_t(index)].m_tag = tag;
        }
    }
    BuildTree(m_triangleCount);
}

// ---------------------------------------------------------------------------------------------
// CPolygonSoupBowl

CPolygonSoupBowl::CPolygonSoupBowl()
{
    m_flags = SHAPE_FLAG_CONTAINER | SHAPE_FLAG_FROM_POLYGONS;
}

QZCollisionShape* CPolygonSoupBowl::GetChild(uint32_t index) const
{
    return int32_t(index) < m_polygonCount ? &m_polygons[index] : nullptr;
}

// Corners are put into world space with the instance's transform at the time of the call.
// m_polygonCount grows by one per finished face, so a run that breaks off keeps the faces before
// the break.
void CPolygonSoupBowl::Fill(CCachedPolygonSoupBowl* owner)
{
    if (m_owner && m_owner != owner)
        m_owner->m_poolIndex = -1;
    m_owner = owner;
    if (!owner)
    {
        // With a count of 0 the queries find nothing; the polygon storage stays for the next
        // owner.
        m_meshInstance = nullptr;
        m_firstFace = -1;
        m_polygonCount = 0;
        return;
    }
    if (m_capacity != owner->m_faceCount)
    {
        m_capacity = std::max(owner->m_faceCount, 0);
        m_polygons = std::make_unique<CPolygonCollsionShape[]>(size_t(m_capacity));
    }
    m_tag = owner->m_tag;
    m_meshInstance = owner->m_meshInstance;
    m_firstFace = owner->m_firstFace;
    m_polygonCount = 0;

    CShadedMesh* mesh = m_meshInstance ? m_meshInstance->GetMesh() : nullptr;
    // Source geometry or the renderer's packed form, read alike.
    CGeometryBuffer* geometry = mesh ? mesh->GetGeometryBuffer() : nullptr;
    CFaceBSP* tree = mesh ? mesh->GetFaceBSP() : nullptr;
    if (geometry && tree && m_firstFace >= 0)
    {
        const int64_t faceCount = geometry->GetFaceCount();
        // Added in 64 bits and cut to the mesh: a run from 256 with room for 128 in a mesh of 300
        // faces ends at 300 and yields 44 polygons.
        const int64_t end = std::min<int64_t>(int64_t(m_firstFace) + m_capacity, faceCount);
        const CXForm& world = m_meshInstance->GetWorldXForm();
        const int32_t group = GetCollisionTagGroup(m_tag);
        // In these groups the face's material chooses the polygon's group, and the index part of
        // the tag is kept. Elsewhere, or without a material, a polygon carries the bowl's own tag.
        const bool bLevelGroup = group == COLLISION_GROUP_LEVEL_STATIC || group == COLLISION_GROUP_PLACED_STATIC ||
                                 group == COLLISION_GROUP_KINETIC;
        const uint32_t vertexCount = geometry->GetVertexCount();
        for (int64_t position = m_firstFace; position < end; ++position)
        {
            // A face tree shorter than the mesh, or naming faces it does not have, ends the run.
            if (size_t(position) >= tree->m_order.size() || tree->m_order[size_t(position)] >= faceCount)
            {
                DebugPrintf("CPolygonSoupBowl: face tree of %s ends at position %lld of %lld faces\n",
                            mesh->GetName(), static_cast<long long>(position), static_cast<long long>(faceCount));
                break;
            }
            const uint32_t face = tree->m_order[size_t(position)];
            C3DVector corners[3];
            bool bValid = true;
            for (uint32_t k = 0; k < 3; ++k)
            {
                const uint32_t vertex = geometry->GetFaceVertex(face, k);
                if (vertex >= vertexCount)
                {
                    bValid = false;
                    break;
                }
                C3DVector local;
                geometry->GetVertexPosition(vertex, local);
                corners[k] = world.TransformPoint(local);
            }
            if (!bValid)
            {
                DebugPrintf("CPolygonSoupBowl: face %u of %s names a missing vertex\n", face, mesh->GetName());
                break;
            }
            const uint8_t edgeFlags = face < tree->m_faceFlags.size() ? tree->m_faceFlags[face] : 0;
            CPolygonCollsionShape& polygon = m_polygons[size_t(m_polygonCount)];
            polygon.Set(corners[0], corners[1], corners[2], UnitNormal(corners[0], corners[1], corners[2]),
                        m_meshInstance, int32_t(face), edgeFlags);
            polygon.m_tag = m_tag;
            if (bLevelGroup)
                if (const CMaterial* material = m_meshInstance->GetFaceMaterial(face))
                    polygon.m_tag = MakeCollisionTag(GetPolygonGroupForMaterial(*material),
                                                     int32_t(GetCollisionTagIndex(m_tag)));
            ++m_polygonCount;
        }
    }
    // Needed even when no face was read, to reset the box left by the previous owner.
    BuildTree(m_polygonCount);
}
