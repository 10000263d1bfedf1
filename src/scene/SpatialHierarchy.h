// The index of every bounded object in the scene. Exactly one instance is the global hierarchy (the
// most recently constructed one still alive); bounded objects move and leave through it. The base
// holds the rules every implementation shares: selection by mask, the own result list, pass stamps.
#pragma once

#include "scene/BoundedObject.h"

#include <cstdint>
#include <utility>
#include <vector>

class CSpatialQueryExpr;
class GenericIntersection;

// Virtual operations are declared in their slot order.
class CSpacialHeirarchy
{
public:
    CSpacialHeirarchy();
    virtual bool IntersectRay(GenericIntersection& query, CBoundedObject** object, uint32_t mask,
                              bool bNearest, uint32_t excludeMask) = 0;
    // Clears the global only when this is the registered instance.
    virtual ~CSpacialHeirarchy();
    // The root's bounds: its box is the extent of the index.
    virtual CBoundedBase* GetRoot() = 0;
    virtual void InsertObject(CBoundedObject* object, bool bDynamic) = 0;
    // Removes the object, stores the box and inserts it again with its kind.
    virtual void MoveObject(CBoundedObject* object, const CBox& box) = 0;
    virtual void OptimizeStaticObjects() = 0;
    virtual void RemoveObject(CBoundedObject* object) = 0;
    virtual void CheckNodes() {}
    // Collectors: a null list means the own result list, emptied first; a given list is appended to.
    virtual void CollectAll(std::vector<CBoundedObject*>* list, uint32_t mask, bool bNoDelegation) = 0;
    virtual void CollectInBox(const CBox& box, std::vector<CBoundedObject*>* list, uint32_t mask,
                              uint32_t excludeMask) = 0;
    virtual void CollectByQuery(CSpatialQueryExpr& expression, std::vector<CBoundedObject*>* list,
                                uint32_t mask) = 0;

    CSpacialHeirarchy(const CSpacialHeirarchy&) = delete;
    CSpacialHeirarchy& operator=(const CSpacialHeirarchy&) = delete;

    // A segment search: long queries walk the index, short ones test the listed candidates (collected
    // by box first when asked, else the own list as the caller left it). Nearest by parameter minus
    // penetration depth when the query asks for the nearest, else the first hit.
    bool IntersectsObject(GenericIntersection& query, CBoundedObject** object, uint32_t mask,
                          bool bCollectFirst);

    static CSpacialHeirarchy* GetGlobal() { return s_global; }

    // Who must forget an object when it leaves the index for good (a move is no leave). Listeners
    // are called in registration order; removing an unknown listener does nothing.
    using RemovalNotice = void (*)(void* listener, CBoundedObject* object);
    void AddRemovalListener(RemovalNotice notice, void* listener);
    void RemoveRemovalListener(void* listener);
    // Implementations call this from RemoveObject.
    void NotifyObjectRemoved(CBoundedObject* object);

    // All bits of mask set (0 takes everything) and none of the exclude mask's.
    static bool Qualifies(const CBoundedObject& object, uint32_t mask, uint32_t excludeMask = 0)
    {
        return (object.m_flags & mask) == mask && (object.m_flags & excludeMask) == 0;
    }
    // False when the pass already handled the object; otherwise stamps it.
    static bool TakeForPass(CBoundedObject& object, int32_t pass)
    {
        if (object.m_queryStamp == pass)
            return false;
        object.m_queryStamp = pass;
        return true;
    }

    // Skipped by ray walks when equal to an object's owner; null: none.
    void* m_ignoredOwner = nullptr;
    int32_t m_passCounter = 0;
    std::vector<CBoundedObject*> m_resultList;

protected:
    // The list a collector appends to: the given one, or the own list emptied.
    std::vector<CBoundedObject*>& ResultList(std::vector<CBoundedObject*>* list)
    {
        if (list)
            return *list;
        m_resultList.clear();
        return m_resultList;
    }
    int32_t NewPass() { return ++m_passCounter; }

private:
    static CSpacialHeirarchy* s_global;
    std::vector<std::pair<RemovalNotice, void*>> m_removalListeners;
};

// Segments longer than this should be long queries.
constexpr float SPATIAL_SHORT_QUERY_LENGTH = 20.0f;
