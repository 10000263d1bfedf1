// Bounded objects: everything with a place in the scene that spatial searches can find. The box and
// its plane hints (CBoundedBase) also open every octree node and terrain patch node, so query
// expressions test objects and nodes alike: keep that record plain, 32 bytes.
#pragma once

#include "core/Box.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

class CSceneDrawContext;
class GenericIntersection;
class COctreeNode;
struct COctreeListEntry;

// Plane-hint slots: the visibility network hands out 0 to 6, the level uses 7 for frustum masks.
constexpr int BOUNDED_HINT_SLOTS = 8;

// Flag bits of a bounded object.
constexpr uint32_t BOUNDED_IN_HIERARCHY = 0x1;
constexpr uint32_t BOUNDED_STATIC = 0x2;
// The hierarchy hands collect and ray operations to the object instead of reporting it.
constexpr uint32_t BOUNDED_DELEGATING = 0x4;
constexpr uint32_t BOUNDED_PHYSICS_RAYS = 0x8;
constexpr uint32_t BOUNDED_RENDERABLE = 0x200;
constexpr uint32_t BOUNDED_SECOND_DRAW_FLAG = 0x800;
// The level calls OnVisible instead of asking PrepareDraw.
constexpr uint32_t BOUNDED_NOTIFY_VISIBLE = 0x1000;
constexpr uint32_t BOUNDED_VISIBILITY_VOLUME = 0x40000;
constexpr uint32_t BOUNDED_MESH_SECTION_OPTION = 0x80000;
constexpr uint32_t BOUNDED_SPLINE = 0x1000000;
constexpr uint32_t BOUNDED_PATH = 0x4000000;
// Deleted by its owner, never by the level's sweep of what is left in the octree.
constexpr uint32_t BOUNDED_OWNED_ELSEWHERE = 0x80000000u;

struct CBoundedBase
{
    CBox m_box;
    // Per slot, the polyhedron face that last separated this box (255: none). Zero after
    // construction, so the first classification in each slot tries face 0 first.
    uint8_t m_planeHints[BOUNDED_HINT_SLOTS] = {};
};

static_assert(sizeof(CBoundedBase) == 32, "CBoundedBase opens octree and terrain nodes");
static_assert(std::is_standard_layout_v<CBoundedBase>);

// One node that lists a dynamic object, and the object's entry in that node's dynamic list.
struct CNodeMembership
{
    COctreeNode* m_node = nullptr;
    COctreeListEntry* m_entry = nullptr;
};

class CBoundedObject;

// A link that another component hangs on a bounded object to learn when it was last seen: the
// stamp. Unlinked links have null pointers; an object dying detaches its links with stamp -1.
struct CVisibilityLink
{
    CVisibilityLink() = default;
    ~CVisibilityLink() { Unlink(); }
    CVisibilityLink(const CVisibilityLink&) = delete;
    CVisibilityLink& operator=(const CVisibilityLink&) = delete;

    // Puts the link at the front of the object's list (unlinking it from any list first).
    void Link(CBoundedObject& object);
    void Unlink();
    bool IsLinked() const { return m_previousNext != nullptr; }

    CVisibilityLink* m_next = nullptr;
    // The next field that points at this link: the previous link's, or the list head.
    CVisibilityLink** m_previousNext = nullptr;
    int32_t m_stamp = 0;
};

class CBoundedObject : public CBoundedBase
{
public:
    // Virtual operations are declared in their slot order.
    CBoundedObject() = default;
    // Takes box, hints, owner and flags, but no place in the hierarchy: no in-hierarchy flag, no
    // memberships, no links (those belong to the original).
    CBoundedObject(const CBoundedObject& other);
    CBoundedObject& operator=(const CBoundedObject&) = delete;

    // Precise test against a query; the default is the query's box test on the object's box.
    virtual bool IntersectQuery(GenericIntersection& query);
    // Whether the object joins an extra drawing pass's list.
    virtual bool PrepareDraw(CSceneDrawContext& context);
    // Told by the level that the frame's visibility query reported the object.
    virtual void OnVisible(CSceneDrawContext& context);
    // Leaves the global hierarchy when in it, frees the memberships, detaches every link.
    virtual ~CBoundedObject();

    // Every box change goes through here: inside the global hierarchy the object is moved there.
    void SetBounds(const CBox& box);
    void SetDynamic(bool bDynamic);
    void SetDrawFlags(bool bRenderable, bool bSecond);

    bool IsInHierarchy() const { return (m_flags & BOUNDED_IN_HIERARCHY) != 0; }
    bool IsStatic() const { return (m_flags & BOUNDED_STATIC) != 0; }

    // Present only while the object sits in the hierarchy as a dynamic object.
    std::unique_ptr<std::vector<CNodeMembership>> m_memberships;
    // The last hierarchy pass that handled the object.
    int32_t m_queryStamp = 0;
    uint32_t m_flags = 0;
    CVisibilityLink* m_visibilityLinks = nullptr;
    // What the object stands for (a mesh section's mesh instance); ray searches may skip it.
    void* m_owner = nullptr;
};
