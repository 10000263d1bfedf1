// Mesh layers: their life (attach, clear, the pool of 100), fade, pass test, the hardware path's
// world-space quads and the removal of strips.
#include "mesh/MeshLayer.h"

#include "core/Color.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "image/Material.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"
#include "render/SceneDrawContext.h"
#include "scene/Octree.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{

// Keeps strips of vertices that lie on another renderable and turns them into quads lifted towards
// the eye. Attach binds a layer to its target and empties it, AppendStrip then fills it, and Draw
// reads the target's transform and, for skinned targets, its current face corners, so the strips
// follow the target. Pooled layers form a ring that reuses the oldest slot and fades layers as
// their turn approaches. A layer registers itself with its mesh target and has to leave that list
// before it is cleared, overwritten or destroyed.
constexpr float FADE_STEP = 0.01f;
constexpr float LIFT_FALLOFF = 0.058f;
constexpr float LIFT_NEAR = 0.075f;
constexpr float OFFSET_BASE = 0.012f;
constexpr float OFFSET_SPAN = 0.001f;
constexpr bool QUAD_DEFERRABLE = true;

std::unique_ptr<std::vector<CMeshLayer>> s_pool;
// The slot handed out next, which in a full ring is also the oldest; GetFade measures age from it.
// ClearPool does not reset it.
uint32_t s_poolCounter = 0;
uint32_t s_nextSerial = 0;
// Work vertices of one strip, kept between draws.
std::vector<CQuadVertex> s_work;

// Empties the sequence, keeping small storage for reuse.
template <class T>
void EmptyKeepingSmall(std::vector<T>& sequence)
{
    if (sequence.size() >= MESH_LAYER_RELEASE_THRESHOLD)
        std::vector<T>().swap(sequence);
    else
        sequence.clear();
}

bool MeshHasSkeleton(const CMeshInstance* instance)
{
    const CShadedMesh* mesh = instance->GetMesh();
    if (!mesh)
        return false;
    if (mesh->GetBoneTable())
        return true;
    // A part shares its root's skeleton.
    const CShadedMesh* parent = mesh->GetParent();
    return parent && parent->GetBoneTable();
}

} // namespace

CMeshLayer::CMeshLayer() : m_serial(s_nextSerial++)
{
    m_flags = MESH_LAYER_BOUNDED_FLAGS;
}

CMeshLayer::CMeshLayer(const CMeshLayer& other) : CBoundedObject(other), m_serial(s_nextSerial++)
{
    CopyFields(other);
    if (m_meshTarget)
        m_meshTarget->AddMeshLayer(this);
}

CMeshLayer& CMeshLayer::operator=(const CMeshLayer& other)
{
    if (this == &other)
        return *this;
    // A copy has no place in the hierarchy and leaves the list of its former target.
    if (IsInHierarchy())
        if (CSpacialHeirarchy* hierarchy = CSpacialHeirarchy::GetGlobal())
            hierarchy->RemoveObject(this);
    // Must precede CopyFields, which overwrites m_meshTarget and with it the way back to the old
    // target's list.
    if (m_meshTarget)
        m_meshTarget->RemoveMeshLayer(this);
    m_box = other.m_box;
    std::copy(std::begin(other.m_planeHints), std::end(other.m_planeHints), std::begin(m_planeHints));
    m_flags = other.m_flags & ~BOUNDED_IN_HIERARCHY;
    m_owner = other.m_owner;
    CopyFields(other);
    if (m_meshTarget)
        m_meshTarget->AddMeshLayer(this);
    return *this;
}

// m_serial is left alone, so the copy keeps its own depth offset, while the pool slot is taken
// over and with it the fade. UpdateCopies comes last so that the pointers lead into this layer's
// vectors, not the source's.
void CMeshLayer::CopyFields(const CMeshLayer& other)
{
    m_meshTarget = other.m_meshTarget;
    m_target = other.m_target;
    m_terrainTarget = other.m_terrainTarget;
    m_barycentric = other.m_barycentric;
    m_passStamp = other.m_passStamp;
    m_poolSlot = other.m_poolSlot;
    m_material = other.m_material;
    m_size = other.m_size;
    m_ownedByTarget = other.m_ownedByTarget;
    m_strips.assign(other.m_strips.begin(), other.m_strips.end());
    m_vertices.assign(other.m_vertices.begin(), other.m_vertices.end());
    UpdateCopies();
}

CMeshLayer::~CMeshLayer()
{
    Clear();
    std::vector<CMeshLayerStrip>().swap(m_strips);
    std::vector<CMeshLayerVertex>().swap(m_vertices);
}

bool CMeshLayer::PrepareDraw(CSceneDrawContext& /*context*/)
{
    return true;
}

void CMeshLayer::OnVisible(CSceneDrawContext& context)
{
    m_passStamp = context.GetFrameNumber();
    if (!m_meshTarget)
        context.DrawMeshLayer(this);
}

// Leaves the hierarchy and the mesh target's list before dropping the pointers needed for that.
// The pool slot, size and m_barycentric stay as they were.
void CMeshLayer::Clear()
{
    if (IsInHierarchy())
        if (CSpacialHeirarchy* hierarchy = CSpacialHeirarchy::GetGlobal())
            hierarchy->RemoveObject(this);
    if (m_meshTarget)
    {
        m_meshTarget->RemoveMeshLayer(this);
        m_meshTarget = nullptr;
    }
    m_target = nullptr;
    m_terrainTarget = nullptr;
    m_material = nullptr;
    EmptyKeepingSmall(m_strips);
    EmptyKeepingSmall(m_vertices);
    m_stripCount = 0;
    m_stripArray = nullptr;
    m_vertexCount = 0;
    m_vertexArray = nullptr;
    m_ownedByTarget = false;
}

// Clears first, so strips must be appended after this call, and the old target is left before the
// new one is stored. With a null target the layer stays undrawn, as its fade is 0.
void CMeshLayer::Attach(CRenderableInstance* target, CMaterial* material, float size)
{
    Clear();
    m_target = target;
    m_meshTarget = dynamic_cast<CMeshInstance*>(target);
    CRenderablePatchGrid* (*asTerrain)(CRenderableInstance*) = GetMeshSeams().terrain.AsRenderablePatchGrid;
    m_terrainTarget = target && asTerrain ? asTerrain(target) : nullptr;
    m_material = material;
    m_size = size;
    // The fade reaches the screen through vertex alpha, which needs alpha blending. The mode is
    // changed on the material passed in, so other users of that material see the change.
    if (material && (material->m_renderFlags & RENDER_BLEND_MODE) != BLEND_MODE_ALPHA)
        material->SetBlendMode(BLEND_MODE_ALPHA, 0, 0, true);
    // On a skinned target the vertices hold weights within a face instead of local points, since
    // the face's corners move with the bones. Strips must be written in the form chosen here.
    m_barycentric = m_meshTarget && !m_meshTarget->GetSkeletonNodes().empty() && MeshHasSkeleton(m_meshTarget);
    if (m_meshTarget)
    {
        m_meshTarget->AddMeshLayer(this);
        m_flags |= BOUNDED_NOTIFY_VISIBLE;
    }
    else
    {
        m_flags &= ~BOUNDED_NOTIFY_VISIBLE;
    }
}

float CMeshLayer::GetFade() const
{
    // Cleared, or never attached: nothing to lie on, nothing drawn.
    if (!m_target)
        return 0.0f;
    const float opacity = m_target->GetOpacity();
    if (m_poolSlot == -1)
        return opacity;
    const uint32_t s = uint32_t(m_poolSlot);
    const uint32_t m = s_poolCounter;
    // With 100 slots and the counter at 30, slot 29 is the newest with y 0.99 and a factor of
    // 0.9999, slot 30 the oldest with 0, and slot 31 next with y 0.01 and a factor of 0.0199.
    // FADE_STEP therefore has to be one over the pool size.
    const float y = s < m ? 1.0f - FADE_STEP * float(m - s) : FADE_STEP * float(s - m);
    const float a = 1.0f - y;
    // The square holds a layer near full strength for much of its life and drops it fast at the
    // end: y 0.5 still gives 0.75 of the opacity.
    return opacity * (1.0f - a * a);
}

bool CMeshLayer::IsVisibleThisPass(const CSceneDrawContext& context) const
{
    if (!IsInHierarchy())
        return true;
    return m_passStamp == context.GetFrameNumber();
}

float CMeshLayer::GetDepthOffset() const
{
    const uint32_t x = m_serial * 1664525u + 1013904223u;
    // The low 23 bits of the scrambled serial become the mantissa of a float in [1, 2), which puts
    // the offset between 0.012 and 0.013. Serial 0 gives r about 1.8668 and an offset of about
    // 0.012867. The value depends on the serial alone, so a layer keeps its offset from frame to
    // frame.
    const uint32_t bits = (x & 0x7FFFFFu) | 0x3F800000u;
    float r;
    std::memcpy(&r, &bits, sizeof(r));
    return OFFSET_BASE + OFFSET_SPAN * (r - 1.0f);
}

void CMeshLayer::Draw(CSceneDrawContext& context)
{
    const float fade = GetFade();
    if (fade == 0.0f || m_strips.empty() || !m_target)
        return;
    const float offset = GetDepthOffset();
    const CXForm& world = m_target->GetWorldXForm();
    const C3DVector eye = context.GetCamera().GetXForm().m_position;
    CVertexFetchInterface* fetch = m_barycentric && m_meshTarget ? m_meshTarget->GetVertexFetch() : nullptr;
    const auto encode = GetOverbrightMode().m_encode;
    // The quads hold world points: a world transform left in force would place them twice.
    const bool restore = !context.IsWorldTransformIdentity();
    const CXForm saved = context.GetWorldTransform();
    if (restore)
        context.SetWorldTransform(nullptr);

    const size_t vertexCount = m_vertices.size();
    for (const CMeshLayerStrip& strip : m_strips)
    {
        if (strip.m_endVertex > vertexCount || strip.m_firstVertex >= strip.m_endVertex)
            continue;
        C3DVector corners[3];
        if (m_barycentric)
        {
            if (!fetch)
                continue;
            for (uint32_t c = 0; c < 3; ++c)
                fetch->GetCornerPosition(strip.m_faceKey, c, corners[c]);
        }
        s_work.clear();
        for (uint32_t i = strip.m_firstVertex; i < strip.m_endVertex; ++i)
        {
            const CMeshLayerVertex& vertex = m_vertices[i];
            const C3DVector local =
                m_barycentric ? InterpolateTriangle(C2DVector(vertex.m_position.x, vertex.m_position.y), corners[0],
                                                    corners[1], corners[2])
                              : vertex.m_position;
            C3DVector point = world.TransformPoint(local);
            const C3DVector toEye = eye - point;
            const float nearness = std::clamp(toEye.LengthSquared() * LIFT_FALLOFF, 0.0f, 1.0f);
            // toEye is not unit length, so the lift is a fraction of the distance to the eye. At
            // distance 2, nearness is 4 * 0.058 = 0.232 and the fraction 0.768 * 0.075 = 0.0576
            // plus offset; beyond about 4.15 units only offset remains.
            point = point + toEye * ((1.0f - nearness) * LIFT_NEAR + offset);
            const float alpha = std::clamp(float(vertex.m_color >> 24) * fade, 0.0f, 255.0f);
            CQuadVertex out;
            out.m_x = point.x;
            out.m_y = point.y;
            out.m_z = point.z;
            out.m_color = encode((vertex.m_color & 0x00FFFFFFu) | (uint32_t(alpha) << 24));
            out.m_u0 = vertex.m_u;
            out.m_v0 = vertex.m_v;
            s_work.push_back(out);
        }
        const size_t k = s_work.size();
        if (k < 3)
            continue;
        const size_t n = k - 1;
        // A fan around t0 as quads; a triangle's quad repeats its last corner. The corners keep the
        // strip's winding, as the face under it has: reversed, a layer whose material is one-sided
        // (a ground shadow's) would be culled as a back face on the batched path.
        for (size_t j = 3;; j += 2)
        {
            // Five vertices (n = 4) give quads 0 1 2 3 and 0 3 4 4, four give 0 1 2 3 alone, and
            // three give 0 1 2 2.
            CQuadRecord quad;
            quad.m_vertices[0] = s_work[0];
            quad.m_vertices[1] = s_work[j - 2];
            quad.m_vertices[2] = s_work[std::min(j - 1, n)];
            quad.m_vertices[3] = s_work[std::min(j, n)];
            context.DrawQuad(quad, m_material, nullptr, QUAD_DEFERRABLE);
            if (!(j < n))
                break;
        }
    }
    if (restore)
        context.SetWorldTransform(&saved);
}

void CMeshLayer::RemoveStrip(uint32_t index)
{
    if (index >= m_strips.size())
        return;
    const CMeshLayerStrip removed = m_strips[index];
    const size_t first = std::min<size_t>(removed.m_firstVertex, m_vertices.size());
    const size_t end = std::clamp<size_t>(removed.m_endVertex, first, m_vertices.size());
    const uint16_t span = uint16_t(end - first);
    m_vertices.erase(m_vertices.begin() + ptrdiff_t(first), m_vertices.begin() + ptrdiff_t(end));
    m_strips.erase(m_strips.begin() + index);
    for (size_t s = index; s < m_strips.size(); ++s)
    {
        // Later strips are taken to lie later in m_vertices too, as AppendStrip lays them out.
        // Removing [4, 7) shifts a strip at [7, 10) to [4, 7); the min keeps the subtraction from
        // going below zero.
        m_strips[s].m_firstVertex = uint16_t(m_strips[s].m_firstVertex - std::min(span, m_strips[s].m_firstVertex));
        m_strips[s].m_endVertex = uint16_t(m_strips[s].m_endVertex - std::min(span, m_strips[s].m_endVertex));
    }
    UpdateCopies();
}

bool CMeshLayer::AppendStrip(uint32_t faceKey, const CMeshLayerVertex* vertices, uint32_t count)
{
    const size_t held = m_vertices.size();
    // Tested before anything changes, so a refused strip leaves the layer as it was. The limit has
    // to fit 16 bits, the width in which a strip's ends are stored. A count of 0 is accepted and
    // adds an empty strip, which Draw skips.
    if (held + count > MESH_LAYER_MAX_VERTICES || (count && !vertices))
    {
        DebugPrintf("CMeshLayer: strip of %u vertices refused, the layer holds %u of %u\n", count,
                    uint32_t(held), MESH_LAYER_MAX_VERTICES);
        return false;
    }
    m_vertices.insert(m_vertices.end(), vertices, vertices + count);
    CMeshLayerStrip strip;
    strip.m_faceKey = faceKey;
    strip.m_firstVertex = uint16_t(held);
    strip.m_endVertex = uint16_t(held + count);
    m_strips.push_back(strip);
    UpdateCopies();
    return true;
}

// Needed after every change to the vectors, since growth can move their storage and leave the
// pointers dangling.
void CMeshLayer::UpdateCopies()
{
    m_stripCount = uint32_t(m_strips.size());
    m_stripArray = m_strips.empty() ? nullptr : m_strips.data();
    m_vertexCount = uint32_t(m_vertices.size());
    m_vertexArray = m_vertices.empty() ? nullptr : m_vertices.data();
}

CMeshLayer* CMeshLayer::AllocatePooled()
{
    if (!s_pool || s_pool->empty())
        s_pool = std::make_unique<std::vector<CMeshLayer>>(MESH_LAYER_POOL_SIZE, CMeshLayer());
    const uint32_t size = uint32_t(s_pool->size());
    const uint32_t slot = s_poolCounter % size;
    CMeshLayer& layer = (*s_pool)[slot];
    // The slot may still hold a layer in use, which is detached from its target here, so a pooled
    // pointer must not be relied on for longer than one round of the ring.
    layer.Clear();
    layer.m_poolSlot = int32_t(slot);
    s_poolCounter = (slot + 1) % size;
    return &layer;
}

// Destroying the layers also detaches them, as the destructor calls Clear. Pointers from
// AllocatePooled and GetPoolLayer are invalid afterwards, and the next allocation builds a new
// pool.
void CMeshLayer::ClearPool()
{
    s_pool.reset();
}

uint32_t CMeshLayer::GetPoolCounter()
{
    return s_poolCounter;
}

CMeshLayer* CMeshLayer::GetPoolLayer(uint32_t slot)
{
    return s_pool && slot < s_pool->size() ? &(*s_pool)[slot] : nullptr;
}
