/*
 * Keeps a bounded object's ties to the spatial hierarchy and its visibility links consistent while
 * its box changes and when it dies. Links form an intrusive list headed in the object, so joining
 * or leaving allocates nothing. The default virtual operations test the plain box, accept drawing
 * and ignore being seen.
 */
#include "scene/BoundedObject.h"

#include "scene/Intersection.h"
#include "scene/SpatialHierarchy.h"

void CVisibilityLink::Link(CBoundedObject& object)
{
    // Must precede reading the head: a link already first in this list would otherwise become its
    // own m_next.
    Unlink();
    m_next = object.m_visibilityLinks;
    m_previousNext = &object.m_visibilityLinks;
    if (m_next)
        m_next->m_previousNext = &m_next;
    object.m_visibilityLinks = this;
}

void CVisibilityLink::Unlink()
{
    if (m_previousNext)
        *m_previousNext = m_next;
    if (m_next)
        m_next->m_previousNext = m_previousNext;
    m_next = nullptr;
    m_previousNext = nullptr;
}

// With the flag kept, the copy's destructor would ask the hierarchy to remove an object it never
// took in.
CBoundedObject::CBoundedObject(const CBoundedObject& other)
    : CBoundedBase(other), m_flags(other.m_flags & ~BOUNDED_IN_HIERARCHY), m_owner(other.m_owner)
{
}

CBoundedObject::~CBoundedObject()
{
    if (IsInHierarchy())
    {
        // Without a hierarchy (none made yet, or already gone) there is nothing to leave.
        if (CSpacialHeirarchy* hierarchy = CSpacialHeirarchy::GetGlobal())
            hierarchy->RemoveObject(this);
    }
    m_memberships.reset();
    // Ends because Unlink advances the head through m_previousNext.
    while (CVisibilityLink* link = m_visibilityLinks)
    {
        link->Unlink();
        link->m_stamp = -1;
    }
}

bool CBoundedObject::IntersectQuery(GenericIntersection& query)
{
    return query.IntersectBox(m_box);
}

bool CBoundedObject::PrepareDraw(CSceneDrawContext&)
{
    return true;
}

void CBoundedObject::OnVisible(CSceneDrawContext&) {}

void CBoundedObject::SetBounds(const CBox& box)
{
    CSpacialHeirarchy* hierarchy = CSpacialHeirarchy::GetGlobal();
    // MoveObject gets the new box while m_box still holds the old one.
    if (IsInHierarchy() && hierarchy)
        hierarchy->MoveObject(this, box);
    else
        m_box = box;
}

void CBoundedObject::SetDynamic(bool bDynamic)
{
    if (bDynamic)
        m_flags &= ~BOUNDED_STATIC;
    else
        m_flags |= BOUNDED_STATIC;
}

// Each call rewrites both bits, so pass the current value of one meant to stay.
void CBoundedObject::SetDrawFlags(bool bRenderable, bool bSecond)
{
    m_flags = bRenderable ? (m_flags | BOUNDED_RENDERABLE) : (m_flags & ~BOUNDED_RENDERABLE);
    m_flags = bSecond ? (m_flags | BOUNDED_SECOND_DRAW_FLAG) : (m_flags & ~BOUNDED_SECOND_DRAW_FLAG);
}
