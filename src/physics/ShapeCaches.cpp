// The pools of filled patch shapes and soup bowls and the proxies that borrow from them.
#include "physics/TreeShapes.h"

#include "app/GameWorld.h"
#include "core/Color.h"
#include "core/Log.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "terrain/PatchGroup.h"
#include "terrain/RenderablePatchGrid.h"

#include <algorithm>
#include <cmath>

namespace
{

// Evictions count only once the clock has passed this, since a level still filling its pools
// evicts a lot.
constexpr float CACHE_WARMUP_SECONDS = 10.0f;
// An entry used less than this long ago, about one frame at 30 Hz, counts as recently used.
constexpr float CACHE_FRESH_SECONDS = 0.033f;
constexpr float CACHE_WARNING_INTERVAL = 0.05f;
constexpr uint32_t PATCH_DEBUG_COLOUR = 0xFFFFFF00u;
constexpr uint32_t BOWL_DEBUG_COLOUR = 0xFFFF00FFu;

float WorldClock()
{
    // Without a world the clock reads 0, which is within the warm-up, so NoteEviction counts
    // nothing.
    CGameWorld* world = GetGameWorld();
    return world ? float(world->GetWorldTime()) : 0.0f;
}

CollisionCacheClock g_clock = WorldClock;

// A fixed set of entries that proxies borrow by index. m_recency holds each index once and each
// entry keeps its own list iterator, so reordering takes constant time; the index at the back is
// the next to be taken.
template <typename Entry> struct ShapePool
{
    std::vector<std::unique_ptr<Entry>> m_entries;
    // Most recently used first.
    std::list<int32_t> m_recency;
    int32_t m_evictions = 0;
    float m_lastWarning = 0.0f;

    void MoveToFront(int32_t index, float clock)
    {
        Entry& entry = *m_entries[size_t(index)];
        // Splicing within one list leaves iterators valid, so m_recencyLink needs no update.
        m_recency.splice(m_recency.begin(), m_recency, entry.m_recencyLink);
        entry.m_lastUse = clock;
    }
    void MoveToBack(int32_t index)
    {
        Entry& entry = *m_entries[size_t(index)];
        m_recency.splice(m_recency.end(), m_recency, entry.m_recencyLink);
        // With use time 0 a released entry is not counted as a recent eviction: at clock 20 its
        // age is 20 seconds, far above the limit.
        entry.m_lastUse = 0.0f;
    }
    // Counts the eviction of an entry used within the last frame once the level has settled.
    void NoteEviction(float clock, const char* name)
    {
        // Looks at the entry about to be taken, so it must run before MoveToFront changes the back
        // and stamps a new time. At clock 20, a victim last used at 19.99 counts and one last used
        // at 19.9 does not.
        const Entry& victim = *m_entries[size_t(m_recency.back())];
        if (!(clock > CACHE_WARMUP_SECONDS && clock - victim.m_lastUse < CACHE_FRESH_SECONDS))
            return;
        ++m_evictions;
        // The count gathers between warnings and restarts after each. The absolute difference lets
        // a clock that jumped backwards still trigger a warning.
        if (std::fabs(clock - m_lastWarning) > CACHE_WARNING_INTERVAL)
        {
            DebugPrintf("%s: (%d hits) Warning, Dumping recently used entries, perhaps time to grow cache!\n", name,
                        m_evictions);
            m_evictions = 0;
            m_lastWarning = clock;
        }
    }
    // Walks the list from the most recent, which is 0, and answers the list's length for an index
    // it does not hold.
    int32_t PositionOf(int32_t index) const
    {
        int32_t position = 0;
        for (int32_t i : m_recency)
        {
            if (i == index)
                return position;
            ++position;
        }
        return position;
    }
    std::vector<int32_t> Order() const { return {m_recency.begin(), m_recency.end()}; }
};

// Both pools are built by the first proxy that needs them and shared by all proxies of that type
// until FreeCollisionShapeCaches drops them.
std::unique_ptr<ShapePool<CPatchShape>> g_patchPool;
std::unique_ptr<ShapePool<CPolygonSoupBowl>> g_soupPool;

template <typename Entry, typename Owner, typename FillFn>
void CreatePool(std::unique_ptr<ShapePool<Entry>>& pool, Owner* first, FillFn fill)
{
    if (pool)
        return;
    pool = std::make_unique<ShapePool<Entry>>();
    pool->m_entries.reserve(COLLISION_CACHE_ENTRIES);
    for (uint32_t i = 0; i < COLLISION_CACHE_ENTRIES; ++i)
    {
        auto entry = std::make_unique<Entry>();
        // Filled once so that its arrays exist, then freed.
        fill(*entry, first);
        fill(*entry, nullptr);
        // Indices are appended in order, so the first borrower takes the last entry, at the back.
        entry->m_recencyLink = pool->m_recency.insert(pool->m_recency.end(), int32_t(i));
        pool->m_entries.push_back(std::move(entry));
    }
}

uint32_t RecencyColour(uint32_t colour, int32_t position)
{
    CColor scaled(colour);
    // The most recent entry keeps full brightness, one halfway down the list gets half, and the
    // last keeps 1 / COLLISION_CACHE_ENTRIES of it.
    scaled.ScaleRGB(1.0f - float(position) / float(COLLISION_CACHE_ENTRIES));
    return scaled.m_value;
}

CBox PatchBox(CPatchGroup* group, int32_t index)
{
    // A missing group, or a patch the group does not have cached, gives a default box.
    if (!group)
        return CBox();
    if (const CPatchCacheEntry* patch = group->GetCachedPatch(index))
        return patch->m_box;
    return CBox();
}

CRenderableInstance* GridOwner(CPatchGroup* group)
{
    // The conversion to the renderable base matters: ContactTest compares this address as an
    // untyped pointer, and it may differ from the group's own address.
    if (auto* grid = dynamic_cast<CRenderablePatchGrid*>(group))
        return grid;
    return nullptr;
}

void FillPatch(CPatchShape& entry, CCachedPatchShape* owner)
{
    entry.Fill(PATCH_SHAPE_GRID, owner);
}

void FillBowl(CPolygonSoupBowl& entry, CCachedPolygonSoupBowl* owner)
{
    entry.Fill(owner);
}

} // namespace

void SetCollisionCacheClock(CollisionCacheClock clock)
{
    g_clock = clock ? clock : WorldClock;
}

float GetCollisionCacheClock()
{
    return g_clock();
}

float GetPatchCacheOldestUse()
{
    if (!g_patchPool || g_patchPool->m_recency.empty())
        return WorldClock();
    // A released entry at the back carries use time 0, so the cache age then equals the whole
    // clock reading.
    return g_patchPool->m_entries[size_t(g_patchPool->m_recency.back())]->m_lastUse;
}

float GetSoupCacheOldestUse()
{
    if (!g_soupPool || g_soupPool->m_recency.empty())
        return WorldClock();
    return g_soupPool->m_entries[size_t(g_soupPool->m_recency.back())]->m_lastUse;
}

float GetPatchCacheAge()
{
    if (!g_patchPool || g_patchPool->m_recency.empty())
        return 0.0f;
    return g_clock() - GetPatchCacheOldestUse();
}

float GetSoupCacheAge()
{
    if (!g_soupPool || g_soupPool->m_recency.empty())
        return 0.0f;
    return g_clock() - GetSoupCacheOldestUse();
}

void FreeCollisionShapeCaches()
{
    // Proxies outlive the pools: they must not keep an index into a pool that is gone.
    if (g_patchPool)
        for (auto& entry : g_patchPool->m_entries)
            if (entry->m_owner)
                entry->m_owner->m_poolIndex = -1;
    if (g_soupPool)
        for (auto& entry : g_soupPool->m_entries)
            if (entry->m_owner)
                entry->m_owner->m_poolIndex = -1;
    // The owners are reached through the entries, so the pools go only after the indices are
    // reset. A proxy used later builds its pool anew in Acquire.
    g_patchPool.reset();
    g_soupPool.reset();
    FreeTreeTraversalStacks();
}

CPatchShape* GetPatchCacheEntry(int32_t index)
{
    if (!g_patchPool || index < 0 || size_t(index) >= g_patchPool->m_entries.size())
        return nullptr;
    return g_patchPool->m_entries[size_t(index)].get();
}

CPolygonSoupBowl* GetSoupCacheEntry(int32_t index)
{
    if (!g_soupPool || index < 0 || size_t(index) >= g_soupPool->m_entries.size())
        return nullptr;
    return g_soupPool->m_entries[size_t(index)].get();
}

std::vector<int32_t> GetPatchCacheRecency()
{
    return g_patchPool ? g_patchPool->Order() : std::vector<int32_t>();
}

std::vector<int32_t> GetSoupCacheRecency()
{
    return g_soupPool ? g_soupPool->Order() : std::vector<int32_t>();
}

// ---------------------------------------------------------------------------------------------
// CCachedPatchShape

CCachedPatchShape::CCachedPatchShape(CPatchGroup* group, int32_t patchIndex)
    : m_patchGroup(group), m_patchIndex(patchIndex)
{
    m_flags = SHAPE_FLAG_CONTAINER | SHAPE_FLAG_FROM_POLYGONS | SHAPE_FLAG_NOT_MESH_INSTANCE;
    ComputeBox();
    // CreatePool passes this proxy to Fill while it is still being constructed, so the members,
    // flags and box are set first.
    CreatePool(g_patchPool, this, FillPatch);
}

CCachedPatchShape::~CCachedPatchShape()
{
    // Gives the entry back so that it does not keep this proxy as owner; FreeCollisionShapeCaches
    // writes through that pointer.
    Release();
}

void CCachedPatchShape::ComputeBox()
{
    m_box = PatchBox(m_patchGroup, m_patchIndex);
}

// Returns the filled shape, borrowing the least recently used entry when this proxy holds none.
// The pointer is good only while the entry stays with this proxy, so don't keep it across calls
// that may make other proxies borrow.
CPatchShape* CCachedPatchShape::Acquire()
{
    // The pools may have been freed since this proxy was built.
    if (!g_patchPool)
        CreatePool(g_patchPool, this, FillPatch);
    ShapePool<CPatchShape>& pool = *g_patchPool;
    const float clock = GetCollisionCacheClock();
    // Already holding an entry: no refill, only a move to the front, which puts off its eviction.
    if (m_poolIndex >= 0)
    {
        pool.MoveToFront(m_poolIndex, clock);
        return pool.m_entries[size_t(m_poolIndex)].get();
    }
    pool.NoteEviction(clock, "CCachedPatchShape");
    const int32_t index = pool.m_recency.back();
    pool.MoveToFront(index, clock);
    CPatchShape* entry = pool.m_entries[size_t(index)].get();
    entry->Fill(PATCH_SHAPE_GRID, this);
    m_poolIndex = index;
    return entry;
}

void CCachedPatchShape::Release()
{
    // Also the way out when nothing is held, so Release may be called repeatedly.
    if (m_poolIndex < 0 || !g_patchPool)
    {
        m_poolIndex = -1;
        return;
    }
    // At the back, the emptied entry is taken before any that still holds a filled shape.
    g_patchPool->MoveToBack(m_poolIndex);
    g_patchPool->m_entries[size_t(m_poolIndex)]->Fill(PATCH_SHAPE_GRID, nullptr);
    m_poolIndex = -1;
}

void CCachedPatchShape::SetCollisionTag(int32_t tag)
{
    // The entry takes the tag when it is filled.
    m_tag = tag;
    Release();
}

bool CCachedPatchShape::Intersect(GenericIntersection& query)
{
    return Acquire()->Intersect(query);
}

void CCachedPatchShape::CollectShapesInBox(const CBox& box, std::vector<QZCollisionShape*>& out)
{
    Acquire()->CollectShapesInBox(box, out);
}

bool CCachedPatchShape::ContactTest(const C3DVector& point, const CollisionShapeId& ids, CIntersectionResult& hit)
{
    // Only the low 16 bits name the patch: 0x30005 belongs to patch 5. Rejecting foreign ids here
    // avoids borrowing an entry, and perhaps evicting another proxy's, for nothing.
    if ((uint32_t(ids.m_subId) & 0xFFFFu) != (uint32_t(m_patchIndex) & 0xFFFFu))
        return false;
    if (ids.m_owner != static_cast<void*>(GridOwner(m_patchGroup)))
        return false;
    return Acquire()->ContactTest(point, ids, hit);
}

void CCachedPatchShape::SetTransform(const CXForm& /*xform*/)
{
    // The transform itself is not used: the box is read again from the patch group, and the next
    // Acquire refills the shape.
    Release();
    ComputeBox();
}

void CCachedPatchShape::DebugDraw(CSceneDrawContext& context, uint32_t /*colour*/)
{
    // Draws only what is cached. Going through Acquire would reorder the pool and evict entries,
    // changing the very state being shown.
    if (m_poolIndex < 0 || !g_patchPool)
        return;
    g_patchPool->m_entries[size_t(m_poolIndex)]->DebugDraw(
        context, RecencyColour(PATCH_DEBUG_COLOUR, g_patchPool->PositionOf(m_poolIndex)));
}

uint32_t CCachedPatchShape::GetChildCount() const
{
    // The cast is needed because even this const call may borrow and fill an entry, changing the
    // proxy and the shared pool.
    return const_cast<CCachedPatchShape*>(this)->Acquire()->GetChildCount();
}

QZCollisionShape* CCachedPatchShape::GetChild(uint32_t index) const
{
    return const_cast<CCachedPatchShape*>(this)->Acquire()->GetChild(index);
}

// ---------------------------------------------------------------------------------------------
// CCachedPolygonSoupBowl

CCachedPolygonSoupBowl::CCachedPolygonSoupBowl(CMeshInstance* instance, int32_t firstFace, int32_t faceCount)
    : m_meshInstance(instance), m_firstFace(firstFace), m_faceCount(faceCount)
{
    m_flags = SHAPE_FLAG_CONTAINER | SHAPE_FLAG_FROM_POLYGONS;
    // The run's members are already set by the initialisers when the pool's entries are filled
    // from this proxy. The box follows in SetTransform and stays default without an instance.
    CreatePool(g_soupPool, this, FillBowl);
    if (m_meshInstance)
        SetTransform(m_meshInstance->GetWorldXForm());
}

CCachedPolygonSoupBowl::~CCachedPolygonSoupBowl()
{
    Release();
}

CPolygonSoupBowl* CCachedPolygonSoupBowl::Acquire()
{
    if (!g_soupPool)
        CreatePool(g_soupPool, this, FillBowl);
    ShapePool<CPolygonSoupBowl>& pool = *g_soupPool;
    const float clock = GetCollisionCacheClock();
    if (m_poolIndex >= 0)
    {
        pool.MoveToFront(m_poolIndex, clock);
        return pool.m_entries[size_t(m_poolIndex)].get();
    }
    // As in the patch proxy, the victim is judged before it moves to the front.
    pool.NoteEviction(clock, "CCachedPolygonSoupBowl");
    const int32_t index = pool.m_recency.back();
    pool.MoveToFront(index, clock);
    CPolygonSoupBowl* entry = pool.m_entries[size_t(index)].get();
    entry->Fill(this);
    m_poolIndex = index;
    return entry;
}

void CCachedPolygonSoupBowl::Release()
{
    if (m_poolIndex < 0 || !g_soupPool)
    {
        m_poolIndex = -1;
        return;
    }
    g_soupPool->MoveToBack(m_poolIndex);
    g_soupPool->m_entries[size_t(m_poolIndex)]->Fill(nullptr);
    m_poolIndex = -1;
}

void CCachedPolygonSoupBowl::SetCollisionTag(int32_t tag)
{
    // Releasing makes the next Acquire fill an entry anew, with the new tag in place.
    m_tag = tag;
    Release();
}

bool CCachedPolygonSoupBowl::Intersect(GenericIntersection& query)
{
    // Tested before Acquire, so hidden meshes take no pool entry unless the query asks for them.
    if (!(query.m_flags & INTERSECT_INCLUDE_HIDDEN) && m_meshInstance && !m_meshInstance->IsVisible())
        return false;
    return Acquire()->Intersect(query);
}

void CCachedPolygonSoupBowl::CollectShapesInBox(const CBox& box, std::vector<QZCollisionShape*>& out)
{
    // Unlike Intersect, box collection has no flag to include hidden meshes.
    if (m_meshInstance && !m_meshInstance->IsVisible())
        return;
    Acquire()->CollectShapesInBox(box, out);
}

bool CCachedPolygonSoupBowl::ContactTest(const C3DVector& point, const CollisionShapeId& ids,
                                         CIntersectionResult& hit)
{
    // The instance is converted to its renderable base before the untyped comparison, as the
    // address of the base may differ from that of the mesh instance.
    if (!m_meshInstance || ids.m_owner != static_cast<void*>(static_cast<CRenderableInstance*>(m_meshInstance)))
        return false;
    CShadedMesh* mesh = m_meshInstance->GetMesh();
    CFaceBSP* tree = mesh ? mesh->GetFaceBSP() : nullptr;
    // A face the mesh does not have names no run.
    if (!tree || ids.m_subId < 0 || size_t(ids.m_subId) >= tree->m_rank.size() ||
        uint32_t(ids.m_subId) >= tree->m_count)
        return false;
    // m_rank turns a face number into its position in tree order, where this proxy's faces form
    // one unbroken run. With first face 40 and count 8, a face ranked 43 is child 3 and one ranked
    // 48 belongs to another run.
    const int64_t position = tree->m_rank[size_t(ids.m_subId)];
    if (position < m_firstFace || position >= int64_t(m_firstFace) + m_faceCount)
        return false;
    CPolygonSoupBowl* entry = Acquire();
    QZCollisionShape* child = entry->GetChild(uint32_t(position - m_firstFace));
    return child && child->ContactTest(point, ids, hit);
}

void CCachedPolygonSoupBowl::SetTransform(const CXForm& /*xform*/)
{
    // The passed transform is ignored in favour of the instance's world transform. The old entry
    // is dropped, and the box is reset so that each early return below leaves it default.
    Release();
    m_box = CBox();
    CShadedMesh* mesh = m_meshInstance ? m_meshInstance->GetMesh() : nullptr;
    // Source geometry or the renderer's packed form, read alike.
    CGeometryBuffer* geometry = mesh ? mesh->GetGeometryBuffer() : nullptr;
    if (!geometry)
        return;
    const CXForm& world = m_meshInstance->GetWorldXForm();
    const int64_t faceCount = geometry->GetFaceCount();
    // A mesh with no more faces than the run takes its transformed local bounds, without visiting
    // any vertex.
    if (faceCount <= m_faceCount)
    {
        m_box = mesh->m_localBounds.GetTransformed(world);
        return;
    }
    CFaceBSP* tree = mesh->GetFaceBSP();
    if (!tree)
        return;
    // Cut to the mesh's face count: first face 96 and count 32 in a mesh of 100 faces cover 96 to
    // 99. The sum is made in 64 bits so that it cannot overflow.
    const int64_t end = std::min<int64_t>(int64_t(m_firstFace) + m_faceCount, faceCount);
    const uint32_t vertexCount = geometry->GetVertexCount();
    bool bFirst = true;
    for (int64_t position = std::max(m_firstFace, 0); position < end; ++position)
    {
        // Stops at the first position the tree or the geometry cannot back; the box then covers
        // the faces before it.
        if (size_t(position) >= tree->m_order.size() || tree->m_order[size_t(position)] >= faceCount)
            break;
        const uint32_t face = tree->m_order[size_t(position)];
        for (uint32_t k = 0; k < 3; ++k)
        {
            const uint32_t vertex = geometry->GetFaceVertex(face, k);
            if (vertex >= vertexCount)
                continue;
            C3DVector local;
            geometry->GetVertexPosition(vertex, local);
            const C3DVector p = world.TransformPoint(local);
            // The first valid point replaces the default box instead of extending it, so the
            // default corners do not count. A flag is used because leading vertices may have been
            // skipped.
            if (bFirst)
                m_box = CBox(p, p);
            else
                m_box.AddPoint(p);
            bFirst = false;
        }
    }
}

void CCachedPolygonSoupBowl::DebugDraw(CSceneDrawContext& context, uint32_t /*colour*/)
{
    // Like the patch proxy, this draws only an entry already held and leaves the pool's order
    // alone.
    if (m_poolIndex < 0 || !g_soupPool)
        return;
    g_soupPool->m_entries[size_t(m_poolIndex)]->DebugDraw(
        context, RecencyColour(BOWL_DEBUG_COLOUR, g_soupPool->PositionOf(m_poolIndex)));
}

uint32_t CCachedPolygonSoupBowl::GetChildCount() const
{
    return const_cast<CCachedPolygonSoupBowl*>(this)->Acquire()->GetChildCount();
}

QZCollisionShape* CCachedPolygonSoupBowl::GetChild(uint32_t index) const
{
    // The child belongs to the pooled entry, so it must not be kept after this proxy loses that
    // entry.
    return const_cast<CCachedPolygonSoupBowl*>(this)->Acquire()->GetChild(index);
}
