/*
 * Answers collision queries against spheres, triangles and containers that forward each call to
 * their children. A query passes the tag test, then the geometry test, and for triangles a
 * visibility test and a filter by the face's material; a leaf that accepts the hit writes its
 * owner and sub id into the hit record. A later contact test takes those ids back to find the same
 * leaf. Moving shapes also build a sweep query, which they keep and refill, and a container
 * gathers its children's sweeps under one query. World positions and a container's box and flags
 * are refreshed only by SetTransform, so it must run before they are relied on.
 */
#include "physics/CollisionShape.h"

#include "core/Color.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "image/Material.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/RenderableInstance.h"
#include "mesh/ShadedMesh.h"
#include "physics/CollisionTags.h"
#include "render/SceneDrawContext.h"

#include <cmath>

namespace
{

// Material flag 0x4000 (a material kind): the texture's alpha does not count for collisions.
constexpr uint32_t MATERIAL_ALPHA_IGNORED_BY_COLLISION = 0x4000;

constexpr uint32_t OPAQUE_WHITE = 0xFFFFFFFFu;
// World size of a texel for collision colour lookups: fine enough to read the full-size level.
constexpr float COLLISION_TEXEL_SIZE = 0.001f;
constexpr uint32_t TRIANGLE_EDGE_COLOUR = 0xFF00FF00u;
constexpr uint32_t TRIANGLE_FLAGGED_EDGE_COLOUR = 0xFF0000FFu;
constexpr float TRIANGLE_EDGE_RAISE = 0.05f;
// Added to the plain raise, so a flagged edge is drawn 0.05 + 0.03 = 0.08 above the triangle and
// stays clear of the plain line below it.
constexpr float TRIANGLE_FLAGGED_EDGE_RAISE = 0.03f;

// Sweeps look for the nearest contact, start inside what they touch and never test alpha.
void SetSweepFlags(GenericIntersection& sweep)
{
    // Other bits already set in the query are kept; only these four are forced.
    sweep.m_flags |= INTERSECT_NEAREST | INTERSECT_START_INSIDE;
    sweep.m_flags &= ~(INTERSECT_LONG | INTERSECT_ALPHA_TEST);
}

// Both parts must match. A leaf with no owner and outside any container is named by a null owner
// and -1, so two such leaves compare equal.
bool SameLeaf(const CollisionShapeId& ids, const QZCollisionShape& shape)
{
    return ids.m_owner == shape.m_ownerId && ids.m_subId == shape.m_subId;
}

// The id is an untyped pointer, so this holds only for ids stored from a CRenderableInstance
// pointer, as the triangles' Set methods do.
CRenderableInstance* OwnerOf(const QZCollisionShape& shape)
{
    return static_cast<CRenderableInstance*>(shape.m_ownerId);
}

// Hidden, or of no opacity.
bool IsOwnerInvisible(const QZCollisionShape& shape)
{
    CRenderableInstance* owner = OwnerOf(shape);
    // A shape without an owner has nothing to hide it and counts as visible.
    return owner && !owner->IsVisible();
}

// Completes or rejects a triangle hit by the face's material: translucent faces, alpha-tested
// texels and the colour the query reads.
bool FilterTriangleHit(GenericIntersection& query, const QZCollisionShape& shape)
{
    // Stays null for a shape without an owner or with an owner of another class. The downcast
    // relies on OwnerFlags having checked the class when the triangle was set.
    CMeshInstance* mesh = nullptr;
    if (!(shape.m_flags & SHAPE_FLAG_NOT_MESH_INSTANCE) && shape.m_ownerId)
        mesh = static_cast<CMeshInstance*>(OwnerOf(shape));
    const uint32_t flags = query.m_flags;
    const uint32_t face = uint32_t(shape.m_subId);

    // The default passes the alpha test when there is no material or no texel to read.
    CColor colour(OPAQUE_WHITE);
    const CMaterial* material = nullptr;
    bool bTranslucent = false;
    // The material is fetched only when one of these flags asks for it. Without them no face
    // counts as translucent, so the skip test below rejects nothing.
    if ((flags & (INTERSECT_ALPHA_TEST | INTERSECT_SAMPLE_COLOUR |
                  INTERSECT_SAMPLE_ALPHA_TEXTURES)) &&
        mesh)
    {
        material = mesh->GetFaceMaterial(face);
        bTranslucent = material && (material->m_renderFlags & RENDER_ALPHA_BLEND);
    }
    if ((flags & INTERSECT_SKIP_BLENDED_ALPHA_TESTS) && bTranslucent)
        return false;

    const bool bAlphaCounts = material && (material->m_renderFlags & RENDER_HAS_ALPHA) &&
                              !(material->m_materialFlags & MATERIAL_ALPHA_IGNORED_BY_COLLISION);
    // The texel is read when its alpha can decide the hit or when the caller wants the colour. The
    // lookup uses the hit's weights, so the geometry test has to run first.
    if (bAlphaCounts || (flags & INTERSECT_SAMPLE_COLOUR))
    {
        // The source texel alone: the instance's lightmap and overbright must not tint it or
        // thin its alpha.
        if (const CShadedMesh* source = mesh ? mesh->GetMesh() : nullptr)
            colour = source->SampleFaceColor(face, query.m_hit.m_weight1, query.m_hit.m_weight2, true,
                                             COLLISION_TEXEL_SIZE);
        if (material && (material->m_renderFlags & RENDER_BLEND_MODE) == BLEND_MODE_OPACITY)
            colour.SetAlpha(255);
    }
    // The masked bits are compared with the alpha unshifted. With a reference of 128, an alpha of
    // 127 is rejected and 128 passes; without a material the threshold is 0 and nothing is
    // rejected.
    const uint32_t threshold = material ? material->m_renderFlags & RENDER_ALPHA_REFERENCE : 0;
    if ((flags & INTERSECT_ALPHA_TEST) && colour.GetAlpha() < threshold)
        return false;
    // Must follow the alpha test: raised to 255 any earlier, the alpha of an opaque face's cut-out
    // texels would no longer be the one tested.
    if (!bTranslucent)
        colour.SetAlpha(255);
    // Reached only by an accepted hit, so a rejected face never puts its ids or colour in the
    // record.
    query.m_hit.m_owner = shape.m_ownerId;
    query.m_hit.m_subIndex = shape.m_subId;
    query.m_hit.m_color = colour;
    return true;
}

// The tests run from cheap to costly: tag, owner visibility, geometry, then material. The material
// filter depends on the hit record left by the geometry test.
bool IntersectTriangle(GenericIntersection& query, const QZCollisionShape& shape, const C3DVector (&c)[3],
                       const C3DVector& normal, uint8_t edgeFlags)
{
    if (!CanCollide(query.m_ignoredTag, shape.m_tag))
        return false;
    if (!(query.m_flags & INTERSECT_INCLUDE_HIDDEN) && IsOwnerInvisible(shape))
        return false;
    if (!query.IntersectTriangleTwoSided(c[0], c[1], c[2], normal, edgeFlags, &shape.m_box))
        return false;
    return FilterTriangleHit(query, shape);
}

// Checks the point against the triangle's plane first and its outline second. The normal must be
// of unit length for the distance to be comparable with the margin. A failed test leaves the hit
// untouched.
bool TriangleContactTest(const QZCollisionShape& shape, const C3DVector (&c)[3], const C3DVector& normal,
                         const C3DVector& point, const CollisionShapeId& ids, CIntersectionResult& hit)
{
    if (!SameLeaf(ids, shape))
        return false;
    // Signed distance from the plane. With normal (0, 0, 1) and a corner at height 2, a point at
    // height 1.97 gives -0.03: within the 0.05 margin, with depth 0.03. At 2.03 it still touches,
    // with depth 0; at 1.9 or 2.1 it fails.
    const float distance = (point - c[0]).Dot(normal);
    // Written so that a point that is not a number fails.
    if (!(std::fabs(distance) <= CONTACT_MARGIN))
        return false;
    if (IsOwnerInvisible(shape))
        return false;
    if (!IsPointOverTriangle(point, c[0], c[1], c[2], normal))
        return false;
    // The normal already in the hit is an input: it chooses which side of the triangle is
    // reported, so the caller must fill it before the test. A dot product of exactly 0 gives the
    // negated normal.
    hit.m_normal = normal.Dot(hit.m_normal) > 0.0f ? normal : -normal;
    hit.m_depth = distance < 0.0f ? -distance : 0.0f;
    return true;
}

// Draws all three edges, then the flagged ones again, higher and in another colour. Edge i runs
// from corner i to corner (i + 1) % 3, so edge 2 closes the triangle from corner 2 to corner 0,
// and its flag is the first edge's bit shifted left by i.
void DrawTriangle(CSceneDrawContext& context, const C3DVector (&c)[3], uint8_t edgeFlags)
{
    const C3DVector raise(0.0f, 0.0f, TRIANGLE_EDGE_RAISE);
    for (int i = 0; i < 3; ++i)
        context.DrawLine(c[i] + raise, c[(i + 1) % 3] + raise, TRIANGLE_EDGE_COLOUR);
    const C3DVector flaggedRaise(0.0f, 0.0f, TRIANGLE_EDGE_RAISE + TRIANGLE_FLAGGED_EDGE_RAISE);
    for (int i = 0; i < 3; ++i)
        if (edgeFlags & (TRIANGLE_EDGE0 << i))
            context.DrawLine(c[i] + flaggedRaise, c[(i + 1) % 3] + flaggedRaise,
                             TRIANGLE_FLAGGED_EDGE_COLOUR);
}

// The cast also yields null for a null owner, so a triangle without an owner gets the flag too and
// FilterTriangleHit never looks for a mesh.
uint8_t OwnerFlags(CRenderableInstance* owner)
{
    return dynamic_cast<CMeshInstance*>(owner) ? 0 : SHAPE_FLAG_NOT_MESH_INSTANCE;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Base

void QZCollisionShape::CollectShapesInBox(const CBox&, std::vector<QZCollisionShape*>& out)
{
    // The box is not tested here; the container has already compared it with this shape's box. A
    // leaf asked directly is therefore appended wherever it lies.
    out.push_back(this);
}

// ---------------------------------------------------------------------------------------------
// Containers

CContainerShapeBase::CContainerShapeBase()
{
    m_kind = SHAPE_KIND_CONTAINER;
    m_flags = SHAPE_FLAG_CONTAINER;
}

// Reaches nested containers through the virtual call. Only present children are changed: one added
// later keeps its own tag until this is called again.
void CContainerShapeBase::SetCollisionTag(int32_t tag)
{
    m_tag = tag;
    for (uint32_t i = 0, count = GetChildCount(); i < count; ++i)
        if (QZCollisionShape* child = GetChild(i))
            child->SetCollisionTag(tag);
}

// Rebuilds box and flags from nothing, so neither keeps traces of earlier children or positions.
// Children added afterwards are not reflected until the next call, and an empty container ends
// with a default box and its own flag alone.
void CContainerShapeBase::SetTransform(const CXForm& xform)
{
    m_box = CBox();
    m_flags = SHAPE_FLAG_CONTAINER;
    bool bFirst = true;
    for (uint32_t i = 0, count = GetChildCount(); i < count; ++i)
    {
        QZCollisionShape* child = GetChild(i);
        if (!child)
            continue;
        child->SetTransform(xform);
        // The first box is copied rather than merged, so the union does not depend on what a
        // default box contains.
        if (bFirst)
            m_box = child->m_box;
        else
            m_box.AddBox(child->m_box);
        bFirst = false;
        m_flags |= child->m_flags;
    }
}

// The container's own tag is tested before any child, so a mismatch hides the whole subtree
// whatever the children's tags are. The container's box is not consulted.
bool CContainerShapeBase::Intersect(GenericIntersection& query)
{
    if (!CanCollide(query.m_ignoredTag, m_tag))
        return false;
    const bool bNearest = (query.m_flags & INTERSECT_NEAREST) != 0;
    bool bKept = false;
    CIntersectionResult kept;
    float keptRank = 0.0f;
    for (uint32_t i = 0, count = GetChildCount(); i < count; ++i)
    {
        QZCollisionShape* child = GetChild(i);
        if (!child || !child->Intersect(query))
            continue;
        if (!bNearest)
            return true;
        // For example, a touching hit at 0.2 with depth 0 ranks 0.2, while one at 0.25 with depth
        // 0.1 ranks 0.15 and wins. On a tie the earlier child stays.
        const float rank = query.m_hit.m_t - query.m_hit.m_depth;
        if (!bKept || rank < keptRank)
        {
            kept = query.m_hit;
            keptRank = rank;
            bKept = true;
        }
    }
    // Later children write to the same hit record, even when they lose or are rejected, so the
    // best one is put back at the end.
    if (bKept)
        query.m_hit = kept;
    return bKept;
}

// Overlap is judged by bounding boxes alone, so a collected leaf's box meets the given box but its
// surface may not. A nested container is skipped whole when its box misses.
void CContainerShapeBase::CollectShapesInBox(const CBox& box, std::vector<QZCollisionShape*>& out)
{
    for (uint32_t i = 0, count = GetChildCount(); i < count; ++i)
        if (QZCollisionShape* child = GetChild(i); child && child->m_box.Overlaps(box))
            child->CollectShapesInBox(box, out);
}

// The ids go unchanged to each child, and the leaves compare them with their own.
bool CContainerShapeBase::ContactTest(const C3DVector& point, const CollisionShapeId& ids,
                                      CIntersectionResult& hit)
{
    for (uint32_t i = 0, count = GetChildCount(); i < count; ++i)
        if (QZCollisionShape* child = GetChild(i); child && child->ContactTest(point, ids, hit))
            return true;
    return false;
}

void CContainerShapeBase::DebugDraw(CSceneDrawContext& context, uint32_t colour)
{
    for (uint32_t i = 0, count = GetChildCount(); i < count; ++i)
        if (QZCollisionShape* child = GetChild(i))
            child->DebugDraw(context, colour);
}

CContainerShape::~CContainerShape()
{
    // The children and their sweep queries still exist here. Members are destroyed in reverse
    // order of declaration, so the sweep goes before the children too.
    if (m_sweep)
        m_sweep->Clear(false);
}

void CContainerShape::AddChildren(const std::vector<QZCollisionShape*>& children)
{
    for (QZCollisionShape* child : children)
    {
        if (!child)
            continue;
        // Taken before the insertion, so it equals the child's index; it replaces any earlier sub
        // id. With two children present, adding {A, null, B} numbers A 2 and B 3. GetSweepLeaf and
        // ContactTest rely on this match, so children must not be reordered or removed without
        // renumbering.
        child->m_subId = int32_t(m_children.size());
        m_children.emplace_back(child);
    }
}

QZCollisionShape* CContainerShape::GetChild(uint32_t index) const
{
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

// The query is created once and refilled on each call, so a caller must finish with one result
// before asking for the next.
GenericIntersection* CContainerShape::GetSweepQuery(const CXForm& target)
{
    if (!m_sweep)
    {
        m_sweep = std::make_unique<CMultiIntersection>();
        SetSweepFlags(*m_sweep);
    }
    // Both lists are emptied together, or sub-queries from the last call would pile up and the
    // codes would no longer match their children.
    m_sweep->Clear(false);
    m_sweepChildren.clear();
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        if (GenericIntersection* sweep = m_children[i]->GetSweepQuery(target))
        {
            m_sweep->Add(sweep);
            m_sweepChildren.push_back(uint32_t(i));
        }
    }
    // Has to wait until every child has refilled and added its sweep, since the bounds cover them
    // all.
    m_sweep->UpdateBounds();
    return m_sweep.get();
}

// With children sphere, triangle, sphere, only 0 and 2 sweep: code 0 names child 0 and code 1
// names child 2. A code beyond the list is taken as a child index itself.
CollisionShapeId CContainerShape::GetSweepLeaf(uint16_t code) const
{
    // Before any sweep, a code can only be a child's own index. The container names a child by
    // owner 0 and its index, as its contact test reads them.
    const uint32_t child = code < m_sweepChildren.size() ? m_sweepChildren[code] : code;
    return {nullptr, int32_t(child)};
}

bool CContainerShape::ContactTest(const C3DVector& point, const CollisionShapeId& ids,
                                  CIntersectionResult& hit)
{
    // A leaf outside any container carries sub id -1: only the children's own indices name a child.
    if (ids.m_owner || ids.m_subId < 0 || uint32_t(ids.m_subId) >= m_children.size())
        return false;
    // Goes straight to the named child instead of asking each in turn; the child still compares
    // the ids with its own.
    return m_children[size_t(ids.m_subId)]->ContactTest(point, ids, hit);
}

// ---------------------------------------------------------------------------------------------
// Sphere

CSphereCollisionShape::CSphereCollisionShape(const C3DVector& centre, float radius)
    : m_localCentre(centre), m_localRadius(radius), m_centre(centre), m_radius(radius)
{
    m_kind = SHAPE_KIND_SPHERE;
    m_box = CBox(centre, radius);
}

void CSphereCollisionShape::SetTransform(const CXForm& xform)
{
    m_centre = xform.TransformPoint(m_localCentre);
    m_box = CBox(m_centre, m_radius);
    // Measures the transformed length of a local offset along z, the translation cancelling out: a
    // local radius of 2 under a scale of 1.5 gives 3. Under uneven scale only the z axis counts.
    // The new centre must already be set.
    if (!m_sweep)
        m_radius =
            (xform.TransformPoint(m_localCentre + C3DVector(0.0f, 0.0f, m_localRadius)) - m_centre).Length();
}

GenericIntersection* CSphereCollisionShape::GetSweepQuery(const CXForm& target)
{
    // Creating the query also freezes the world radius, because SetTransform checks for its
    // existence.
    if (!m_sweep)
    {
        m_sweep = std::make_unique<BeamInfo>();
        SetSweepFlags(*m_sweep);
    }
    // Starts from the centre last set by SetTransform but ends at the local centre put through the
    // target, so the target is a full placement and not a movement relative to the present one.
    m_sweep->m_start = m_centre;
    m_sweep->m_end = target.TransformPoint(m_localCentre);
    m_sweep->m_radius = m_radius;
    m_sweep->UpdateBounds();
    return m_sweep.get();
}

bool CSphereCollisionShape::Intersect(GenericIntersection& query)
{
    if (!CanCollide(query.m_ignoredTag, m_tag))
        return false;
    if (!query.IntersectSphere(m_centre, m_radius))
        return false;
    query.m_hit.m_owner = m_ownerId;
    query.m_hit.m_subIndex = m_subId;
    return true;
}

// Unlike a triangle, a sphere has no limit on the inside. With radius 1, a point 1.03 from the
// centre touches with depth 0, one at 0.9 has depth 0.1, and one at 1.1 fails.
bool CSphereCollisionShape::ContactTest(const C3DVector& point, const CollisionShapeId& ids,
                                        CIntersectionResult& hit)
{
    if (!SameLeaf(ids, *this))
        return false;
    const C3DVector d = point - m_centre;
    const float reach = m_radius + CONTACT_MARGIN;
    const float lengthSquared = d.LengthSquared();
    // Written so that a point that is not a number, or lies at infinity, fails.
    if (!(lengthSquared <= reach * reach) || !std::isfinite(lengthSquared))
        return false;
    const float length = d.Length();
    // At the exact centre there is no direction to divide out, so the hit keeps the normal it came
    // with and the depth is the full radius.
    if (length <= 0.0f)
    {
        hit.m_depth = m_radius;
        return true;
    }
    hit.m_normal = d * (1.0f / length);
    hit.m_depth = length < m_radius ? m_radius - length : 0.0f;
    return true;
}

void CSphereCollisionShape::DebugDraw(CSceneDrawContext& context, uint32_t colour)
{
    DebugDrawSphere(context, CXForm(m_centre), m_radius, colour);
}

// ---------------------------------------------------------------------------------------------
// Triangles

CPolygonCollsionShape::CPolygonCollsionShape()
{
    m_kind = SHAPE_KIND_TRIANGLE;
}

// Can be called again to reuse the shape. The flags are assigned, not merged, so any further flag
// has to be added afterwards, while the collision tag is left as it was. The normal is stored as
// given and is not derived from the corners.
void CPolygonCollsionShape::Set(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2,
                                const C3DVector& normal, CRenderableInstance* owner, int32_t face,
                                uint8_t edgeFlags)
{
    m_corners[0] = c0;
    m_corners[1] = c1;
    m_corners[2] = c2;
    m_normal = normal;
    m_edgeFlags = edgeFlags;
    m_box.SetFromTriangle(c0, c1, c2);
    m_kind = SHAPE_KIND_TRIANGLE;
    m_ownerId = owner;
    m_subId = face;
    m_flags = OwnerFlags(owner);
}

bool CPolygonCollsionShape::Intersect(GenericIntersection& query)
{
    return IntersectTriangle(query, *this, m_corners, m_normal, m_edgeFlags);
}

bool CPolygonCollsionShape::ContactTest(const C3DVector& point, const CollisionShapeId& ids,
                                        CIntersectionResult& hit)
{
    return TriangleContactTest(*this, m_corners, m_normal, point, ids, hit);
}

// The colour passed in is ignored; triangles use their fixed edge colours.
void CPolygonCollsionShape::DebugDraw(CSceneDrawContext& context, uint32_t)
{
    DrawTriangle(context, m_corners, m_edgeFlags);
}

CIndexedPolygonCollsionShape::CIndexedPolygonCollsionShape()
{
    m_kind = SHAPE_KIND_TRIANGLE;
}

// The arrays must be filled before this call, because the box is computed from them here. Later
// changes to the points show in queries, which read the arrays anew, but not in the box.
void CIndexedPolygonCollsionShape::Set(const CPolygonArrays* arrays, uint16_t p0, uint16_t p1, uint16_t p2,
                                       uint16_t normalIndex, CRenderableInstance* owner, int32_t face,
                                       uint8_t edgeFlags)
{
    m_arrays = arrays;
    m_points[0] = p0;
    m_points[1] = p1;
    m_points[2] = p2;
    m_normalIndex = normalIndex;
    m_edgeFlags = edgeFlags;
    m_kind = SHAPE_KIND_TRIANGLE;
    m_ownerId = owner;
    m_subId = face;
    m_flags = OwnerFlags(owner);
    C3DVector corners[3], normal;
    if (GetTriangle(corners, normal))
        m_box.SetFromTriangle(corners[0], corners[1], corners[2]);
    else
    {
        // Clears the box, so a reused shape does not keep that of its previous triangle.
        m_box = CBox();
        DebugPrintf(
            "CIndexedPolygonCollsionShape::Set - Point or normal index outside the arrays (face %d)\n", face);
    }
}

// Indices are checked against the present array sizes on every call. On failure some corners may
// already be written, so callers must not use the outputs.
bool CIndexedPolygonCollsionShape::GetTriangle(C3DVector (&corners)[3], C3DVector& normal) const
{
    if (!m_arrays || m_normalIndex >= m_arrays->m_normals.size())
        return false;
    for (int i = 0; i < 3; ++i)
    {
        if (m_points[i] >= m_arrays->m_points.size())
            return false;
        corners[i] = m_arrays->m_points[m_points[i]];
    }
    normal = m_arrays->m_normals[m_normalIndex];
    return true;
}

bool CIndexedPolygonCollsionShape::Intersect(GenericIntersection& query)
{
    C3DVector corners[3], normal;
    return GetTriangle(corners, normal) && IntersectTriangle(query, *this, corners, normal, m_edgeFlags);
}

bool CIndexedPolygonCollsionShape::ContactTest(const C3DVector& point, const CollisionShapeId& ids,
                                               CIntersectionResult& hit)
{
    C3DVector corners[3], normal;
    return GetTriangle(corners, normal) && TriangleContactTest(*this, corners, normal, point, ids, hit);
}

void CIndexedPolygonCollsionShape::DebugDraw(CSceneDrawContext& context, uint32_t)
{
    C3DVector corners[3], normal;
    if (GetTriangle(corners, normal))
        DrawTriangle(context, corners, m_edgeFlags);
}
