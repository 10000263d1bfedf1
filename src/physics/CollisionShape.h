// Collision shapes: the geometry of a collision body as a tree of leaves (spheres, triangles) and
// containers of other shapes. Every shape answers whether a query hits it, which of its leaves lie
// in a box, whether a point still touches the leaf a contact names, and (moving shapes) the sweep
// query that carries it to a target transform. A hit records the leaf's (owner id, sub id), the key
// by which a contact finds its leaf again. Containers own their children; a shape owns its sweep.
#pragma once

#include "core/Box.h"
#include "core/IntersectionResult.h"
#include "core/Vector.h"
#include "core/XForm.h"
#include "scene/Intersection.h"

#include <cstdint>
#include <memory>
#include <vector>

class CRenderableInstance;
class CSceneDrawContext;

// The shapes read the query bits of scene/Intersection.h: INTERSECT_NEAREST, INTERSECT_LONG, the
// sweep's INTERSECT_START_INSIDE, and the material bits mesh instances honour too.

// Shape kinds.
constexpr uint8_t SHAPE_KIND_SPHERE = 1;
constexpr uint8_t SHAPE_KIND_TRIANGLE = 2;
constexpr uint8_t SHAPE_KIND_CONTAINER = 7;
constexpr uint8_t SHAPE_KIND_TREE_CONTAINER = 8;
constexpr uint8_t SHAPE_KIND_BASE = 255;

// Shape flags; a container's are its own bit with the OR of its children's.
constexpr uint8_t SHAPE_FLAG_CONTAINER = 0x1;
constexpr uint8_t SHAPE_FLAG_FROM_POLYGONS = 0x2;
constexpr uint8_t SHAPE_FLAG_NOT_MESH_INSTANCE = 0x4;

// A contact's distance beyond a leaf's surface that still counts as touching.
constexpr float CONTACT_MARGIN = 0.05f;

// What a hit on a leaf belongs to: a mesh instance or terrain grid and face for triangles, 0 and
// the child index for children of a container, 0 and -1 otherwise.
struct CollisionShapeId
{
    void* m_owner = nullptr;
    int32_t m_subId = -1;
};

class QZCollisionShape
{
public:
    QZCollisionShape() = default;
    QZCollisionShape(const QZCollisionShape&) = delete;
    QZCollisionShape& operator=(const QZCollisionShape&) = delete;
    virtual ~QZCollisionShape() = default;

    virtual void SetCollisionTag(int32_t tag) { m_tag = tag; }
    // The query that sweeps the shape from its present place to the target, owned by the shape and
    // refilled on every call; null for shapes that never move by sweeping.
    virtual GenericIntersection* GetSweepQuery(const CXForm& /*target*/) { return nullptr; }
    // True on a hit, with the query's hit record completed; only when the query's tag may meet ours.
    virtual bool Intersect(GenericIntersection& /*query*/) { return false; }
    virtual void SetTransform(const CXForm& /*xform*/) {}
    virtual void DebugDraw(CSceneDrawContext& /*context*/, uint32_t /*colour*/) {}
    // Appends the leaves that lie in the box; a leaf appends itself.
    virtual void CollectShapesInBox(const CBox& box, std::vector<QZCollisionShape*>& out);
    // Whether the point still touches the leaf the ids name; fills the hit's depth and normal.
    virtual bool ContactTest(const C3DVector& /*point*/, const CollisionShapeId& /*ids*/,
                             CIntersectionResult& /*hit*/)
    {
        return false;
    }

    CollisionShapeId GetId() const { return {m_ownerId, m_subId}; }
    // The leaf whose sweep gave a hit of this code, named as ContactTest expects it: a plain
    // sweep's leaf is the shape itself.
    virtual CollisionShapeId GetSweepLeaf(uint16_t /*code*/) const { return GetId(); }

    uint8_t m_kind = SHAPE_KIND_BASE;
    uint8_t m_flags = 0;
    // Stamp of the move in progress; 0 at construction.
    uint16_t m_passStamp = 0;
    int32_t m_tag = 0;
    CBox m_box;
    void* m_ownerId = nullptr;
    int32_t m_subId = -1;
};

// A container of other shapes; subclasses keep the children.
class CContainerShapeBase : public QZCollisionShape
{
public:
    CContainerShapeBase();

    virtual uint32_t GetChildCount() const = 0;
    virtual QZCollisionShape* GetChild(uint32_t index) const = 0;

    // Passed to every child.
    void SetCollisionTag(int32_t tag) override;
    // Every child takes the transform; the box becomes the union of theirs and the flags the OR.
    void SetTransform(const CXForm& xform) override;
    // Without the nearest flag the first child hit answers; with it, the hit of smallest
    // (parameter - depth), so that a penetrating contact ranks before a touching one.
    bool Intersect(GenericIntersection& query) override;
    void CollectShapesInBox(const CBox& box, std::vector<QZCollisionShape*>& out) override;
    // The first child whose test succeeds.
    bool ContactTest(const C3DVector& point, const CollisionShapeId& ids, CIntersectionResult& hit) override;
    void DebugDraw(CSceneDrawContext& context, uint32_t colour) override;
};

class CSphereCollisionShape : public QZCollisionShape
{
public:
    CSphereCollisionShape(const C3DVector& centre, float radius);

    // The world radius follows the transform's scale only until the shape is first swept.
    void SetTransform(const CXForm& xform) override;
    // A beam of the world radius from the present centre to the target's.
    GenericIntersection* GetSweepQuery(const CXForm& target) override;
    bool Intersect(GenericIntersection& query) override;
    bool ContactTest(const C3DVector& point, const CollisionShapeId& ids, CIntersectionResult& hit) override;
    void DebugDraw(CSceneDrawContext& context, uint32_t colour) override;

    C3DVector m_localCentre;
    float m_localRadius;
    C3DVector m_centre;
    float m_radius;
    std::unique_ptr<BeamInfo> m_sweep;
};

class CContainerShape : public CContainerShapeBase
{
public:
    CContainerShape() = default;
    // The sweep is emptied first: its sub-queries belong to the children.
    ~CContainerShape() override;

    // Takes ownership and numbers each new child by its place in the container; null entries are
    // skipped.
    void AddChildren(const std::vector<QZCollisionShape*>& children);

    uint32_t GetChildCount() const override { return uint32_t(m_children.size()); }
    QZCollisionShape* GetChild(uint32_t index) const override;
    // The children's sweep queries under one multiple query.
    GenericIntersection* GetSweepQuery(const CXForm& target) override;
    // The child whose sub-query the code numbers (children that do not sweep have none).
    CollisionShapeId GetSweepLeaf(uint16_t code) const override;
    // Only ids of one of its own children: owner 0 and a child index.
    bool ContactTest(const C3DVector& point, const CollisionShapeId& ids, CIntersectionResult& hit) override;

    std::vector<std::unique_ptr<QZCollisionShape>> m_children;
    std::unique_ptr<CMultiIntersection> m_sweep;
    // The child of each of the sweep's sub-queries, in their order.
    std::vector<uint32_t> m_sweepChildren;
};

// A triangle in world space, owned by a renderable instance (or nothing).
class CPolygonCollsionShape : public QZCollisionShape
{
public:
    CPolygonCollsionShape();

    // Edge flags 0x4, 0x8 and 0x10 mark the edges corner 0 to 1, 1 to 2 and 2 to 0.
    void Set(const C3DVector& c0, const C3DVector& c1, const C3DVector& c2, const C3DVector& normal,
             CRenderableInstance* owner, int32_t face, uint8_t edgeFlags);

    bool Intersect(GenericIntersection& query) override;
    bool ContactTest(const C3DVector& point, const CollisionShapeId& ids, CIntersectionResult& hit) override;
    void DebugDraw(CSceneDrawContext& context, uint32_t colour) override;

    C3DVector m_corners[3];
    C3DVector m_normal;
    uint8_t m_edgeFlags = 0;
};

// Points and normals shared by the triangles of one polygon set.
struct CPolygonArrays
{
    std::vector<C3DVector> m_points;
    std::vector<C3DVector> m_normals;
};

// A triangle held by indices into shared arrays, which must outlive it.
class CIndexedPolygonCollsionShape : public QZCollisionShape
{
public:
    CIndexedPolygonCollsionShape();

    // An index outside the arrays is logged; the triangle then hits and touches nothing.
    void Set(const CPolygonArrays* arrays, uint16_t p0, uint16_t p1, uint16_t p2, uint16_t normalIndex,
             CRenderableInstance* owner, int32_t face, uint8_t edgeFlags);
    // The corners and the normal; false when the arrays are missing or an index lies outside them.
    bool GetTriangle(C3DVector (&corners)[3], C3DVector& normal) const;

    bool Intersect(GenericIntersection& query) override;
    bool ContactTest(const C3DVector& point, const CollisionShapeId& ids, CIntersectionResult& hit) override;
    void DebugDraw(CSceneDrawContext& context, uint32_t colour) override;

    const CPolygonArrays* m_arrays = nullptr;
    uint16_t m_points[3] = {};
    uint16_t m_normalIndex = 0;
    uint8_t m_edgeFlags = 0;
};
