/*
 * Checks how a bounded object's box, flags, hierarchy entry and visibility links stay consistent
 * as it is built, moved, copied and destroyed. A fake hierarchy registers itself as the global one
 * when constructed, and SetBounds and the object's destructor reach it through that global, so the
 * tests never pass it to the object. The in-hierarchy flag decides whether a new box also causes a
 * move. Visibility links form a second, separate membership: a list threaded through the links
 * themselves, which either side may leave first.
 */
#include "scene/BoundedObject.h"

#include "scene/FakeSpatialHierarchy.h"
#include "scene/Intersection.h"
#include "scene/SpatialHierarchy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{

// The two boxes are disjoint, so a query around one cannot pick up an object that has moved to the
// other.
const CBox kUnitBox({0, 0, 0}, {1, 1, 1});
const CBox kFarBox({10, 10, 10}, {12, 12, 12});

TEST(BoundedObject, ConstructionZeroesEverything)
{
    // Placement over a dirty buffer: every byte of the base must be written by the constructor.
    alignas(CBoundedBase) unsigned char storage[sizeof(CBoundedBase)];
    std::memset(storage, 0xAB, sizeof(storage));
    CBoundedBase* base = new (storage) CBoundedBase;
    // Comparing raw bytes covers padding as well as fields, which the field checks further down
    // cannot do.
    for (unsigned char byte : storage)
        EXPECT_EQ(byte, 0);
    // An object made by placement new is not destroyed with its buffer, so the destructor is
    // called by hand.
    base->~CBoundedBase();

    CBoundedObject object;
    for (int slot = 0; slot < BOUNDED_HINT_SLOTS; ++slot)
        EXPECT_EQ(object.m_planeHints[slot], 0) << "hint 0, not the no-hint value";
    EXPECT_EQ(object.m_box.m_min, C3DVector());
    EXPECT_EQ(object.m_box.m_max, C3DVector());
    EXPECT_EQ(object.m_memberships, nullptr);
    EXPECT_EQ(object.m_queryStamp, 0);
    EXPECT_EQ(object.m_flags, 0u);
    EXPECT_EQ(object.m_visibilityLinks, nullptr);
    EXPECT_EQ(object.m_owner, nullptr);
}

TEST(BoundedObject, DynamicAndDrawFlagsTouchOnlyTheirBits)
{
    struct Case
    {
        uint32_t before;
        bool renderable, second;
        uint32_t after;
    };
    // Renderable is bit 0x200 and the second flag 0x800. 0xA05 is 0x800 + 0x200 + 0x5, so clearing
    // both leaves 0x005; from all ones, clearing only renderable gives 0xFFFFFDFF.
    const Case cases[] = {
        {0x0, true, false, 0x200},
        {0x0, false, true, 0x800},
        {0xA05, true, true, 0xA05},
        {0xA05, false, false, 0x005},
        {0xFFFFFFFF, false, true, 0xFFFFFDFF},
    };
    for (const Case& c : cases)
    {
        CBoundedObject object;
        object.m_flags = c.before;
        object.SetDrawFlags(c.renderable, c.second);
        EXPECT_EQ(object.m_flags, c.after) << std::hex << c.before;
    }

    CBoundedObject object;
    object.m_flags = 0x201;
    // Static is stored as bit 0x2, so dynamic means that bit is clear: 0x201 becomes 0x203 and
    // then returns, with the neighbouring bits kept.
    object.SetDynamic(false);
    EXPECT_EQ(object.m_flags, 0x203u);
    object.SetDynamic(true);
    EXPECT_EQ(object.m_flags, 0x201u);
}

TEST(BoundedObject, DefaultQueryIsTheBoxTest)
{
    CBoundedObject object;
    object.m_box = CBox({2, -1, -1}, {3, 1, 1});
    RayInfo ray;
    ray.m_start = C3DVector(0, 0, 0);
    ray.m_end = C3DVector(4, 0, 0);
    ray.UpdateBounds();
    ASSERT_TRUE(object.IntersectQuery(ray));
    // The hit is a fraction of the segment: the box's near face at x = 2 on a ray from 0 to 4
    // gives 2 / 4 = 0.5.
    EXPECT_FLOAT_EQ(ray.m_hit.m_t, 0.5f);
    ray.m_end = C3DVector(0, 4, 0);
    // The bounds derive from the end points, so they must be refreshed after m_end changes and
    // before the next query.
    ray.UpdateBounds();
    EXPECT_FALSE(object.IntersectQuery(ray));
}

TEST(BoundedObject, SetBoundsOutsideTheHierarchyOnlyStoresTheBox)
{
    test::FakeSpatialHierarchy hierarchy;
    CBoundedObject object;
    object.m_flags = BOUNDED_RENDERABLE;
    object.SetBounds(kUnitBox);
    EXPECT_EQ(object.m_box.m_max, C3DVector(1, 1, 1));
    EXPECT_EQ(hierarchy.m_moves, 0);
    EXPECT_FALSE(hierarchy.Lists(&object));
    EXPECT_EQ(object.m_flags, BOUNDED_RENDERABLE);
}

TEST(BoundedObject, SetBoundsInsideMovesAndKeepsTheKind)
{
    test::FakeSpatialHierarchy hierarchy;
    for (bool bDynamic : {false, true})
    {
        SCOPED_TRACE(bDynamic);
        CBoundedObject object;
        object.SetBounds(kUnitBox);
        hierarchy.InsertObject(&object, bDynamic);
        // The hierarchy and its move counter are shared by both passes, so the check is relative
        // to the count at this point.
        const int moves = hierarchy.m_moves;

        object.SetBounds(kFarBox);
        EXPECT_EQ(hierarchy.m_moves, moves + 1);
        EXPECT_EQ(object.m_box.m_min, kFarBox.m_min);
        EXPECT_TRUE(object.IsInHierarchy());
        EXPECT_EQ(object.IsStatic(), !bDynamic);
        // Only a dynamic object holds memberships here; a static one is listed with the pointer
        // still null.
        EXPECT_EQ(object.m_memberships != nullptr, bDynamic);

        // One result is expected on the second pass too, because the first pass's object left the
        // hierarchy when it was destroyed.
        hierarchy.CollectInBox(kFarBox, nullptr, 0, 0);
        ASSERT_EQ(hierarchy.m_resultList.size(), 1u);
        EXPECT_EQ(hierarchy.m_resultList[0], &object);
        hierarchy.CollectInBox(CBox({0, 0, 0}, {2, 2, 2}), nullptr, 0, 0);
        EXPECT_TRUE(hierarchy.m_resultList.empty()) << "the old place lists it no longer";
    }
}

TEST(BoundedObject, DestroyedObjectIsListedNowhere)
{
    test::FakeSpatialHierarchy hierarchy;
    CBoundedObject keep;
    keep.SetBounds(kUnitBox);
    hierarchy.InsertObject(&keep, false);
    for (bool bDynamic : {false, true})
    {
        auto object = std::make_unique<CBoundedObject>();
        object->SetBounds(kUnitBox);
        hierarchy.InsertObject(object.get(), bDynamic);
        // Taken before the reset, since get() returns null afterwards; from then on it serves only
        // as a value to look up.
        const CBoundedObject* address = object.get();
        object.reset();
        EXPECT_FALSE(hierarchy.Lists(address));
        hierarchy.CollectAll(nullptr, 0, true);
        ASSERT_EQ(hierarchy.m_resultList.size(), 1u);
        EXPECT_EQ(hierarchy.m_resultList[0], &keep);
    }
}

TEST(BoundedObject, WithoutAHierarchyTheInsideFlagIsHarmless)
{
    // The global is shared by the whole process, so this holds only if hierarchies made earlier
    // have unregistered themselves on destruction.
    ASSERT_EQ(CSpacialHeirarchy::GetGlobal(), nullptr);
    auto object = std::make_unique<CBoundedObject>();
    // Setting the flag by hand makes both SetBounds and the destructor take the inside path with a
    // null global.
    object->m_flags = BOUNDED_IN_HIERARCHY;
    object->SetBounds(kFarBox);
    EXPECT_EQ(object->m_box.m_max, kFarBox.m_max);
    object.reset();
}

TEST(SpatialHierarchyGlobal, DestructorClearsOnlyItsOwnRegistration)
{
    auto first = std::make_unique<test::FakeSpatialHierarchy>();
    EXPECT_EQ(CSpacialHeirarchy::GetGlobal(), first.get());
    auto second = std::make_unique<test::FakeSpatialHierarchy>();
    EXPECT_EQ(CSpacialHeirarchy::GetGlobal(), second.get());
    // The older hierarchy dies after the newer has taken over the global, so its destructor must
    // compare before clearing.
    first.reset();
    EXPECT_EQ(CSpacialHeirarchy::GetGlobal(), second.get());
    second.reset();
    EXPECT_EQ(CSpacialHeirarchy::GetGlobal(), nullptr);
}

TEST(VisibilityLink, LinksFormAnIntrusiveList)
{
    CBoundedObject object;
    CVisibilityLink a, b, c;
    a.Link(object);
    b.Link(object);
    c.Link(object);
    // Newest first: c, b, a.
    EXPECT_EQ(object.m_visibilityLinks, &c);
    EXPECT_EQ(c.m_next, &b);
    EXPECT_EQ(b.m_next, &a);
    EXPECT_EQ(a.m_next, nullptr);
    // m_previousNext holds the address of whichever pointer leads to this link, either the
    // object's head or the preceding link's m_next, so unlinking needs no search and no special
    // case for the head.
    EXPECT_EQ(c.m_previousNext, &object.m_visibilityLinks);
    EXPECT_EQ(b.m_previousNext, &c.m_next);

    b.Unlink();
    EXPECT_EQ(c.m_next, &a);
    EXPECT_EQ(a.m_previousNext, &c.m_next);
    EXPECT_FALSE(b.IsLinked());
    c.Unlink();
    EXPECT_EQ(object.m_visibilityLinks, &a);
    EXPECT_EQ(a.m_previousNext, &object.m_visibilityLinks);
    b.Unlink();
    EXPECT_EQ(object.m_visibilityLinks, &a) << "unlinking an unlinked link changes nothing";

    // Relinking to another object leaves the first list.
    CBoundedObject other;
    // Link first takes a linked link out of its present list. Since other is declared last it is
    // destroyed first, while a is still linked to it.
    a.Link(other);
    EXPECT_EQ(object.m_visibilityLinks, nullptr);
    EXPECT_EQ(other.m_visibilityLinks, &a);
}

TEST(VisibilityLink, DestroyedObjectDetachesEveryLink)
{
    test::FakeSpatialHierarchy hierarchy;
    auto links = std::make_unique<CVisibilityLink[]>(3);
    {
        CBoundedObject object;
        hierarchy.InsertObject(&object, true);
        for (int i = 0; i < 3; ++i)
        {
            links[i].Link(object);
            // The stamps 40 to 42 differ from -1, so the later check proves that the object's
            // destructor reset them.
            links[i].m_stamp = 40 + i;
        }
    }
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(links[i].m_next, nullptr);
        EXPECT_EQ(links[i].m_previousNext, nullptr);
        EXPECT_EQ(links[i].m_stamp, -1);
    }
    // The owners may destroy them afterwards.
    links.reset();

    // A link dying first leaves the object's list intact.
    CBoundedObject object;
    CVisibilityLink kept;
    kept.Link(object);
    {
        CVisibilityLink transient;
        // The newcomer becomes the head in front of kept, so its destructor must restore both the
        // object's head and kept's back pointer.
        transient.Link(object);
    }
    EXPECT_EQ(object.m_visibilityLinks, &kept);
    EXPECT_EQ(kept.m_previousNext, &object.m_visibilityLinks);
}

TEST(BoundedObject, CopyTakesNoPlaceInTheHierarchy)
{
    test::FakeSpatialHierarchy hierarchy;
    int owner = 0;
    auto original = std::make_unique<CBoundedObject>();
    original->SetBounds(kUnitBox);
    original->m_flags = BOUNDED_RENDERABLE | BOUNDED_PHYSICS_RAYS;
    original->m_owner = &owner;
    original->m_planeHints[3] = 5;
    hierarchy.InsertObject(original.get(), true);
    // A nonzero stamp makes the copy's 0 meaningful: it was reset, not copied.
    original->m_queryStamp = 9;
    CVisibilityLink link;
    link.Link(*original);

    auto copy = std::make_unique<CBoundedObject>(*original);
    EXPECT_EQ(copy->m_box.m_max, kUnitBox.m_max);
    EXPECT_EQ(copy->m_planeHints[3], 5);
    EXPECT_EQ(copy->m_owner, &owner);
    EXPECT_EQ(copy->m_flags, BOUNDED_RENDERABLE | BOUNDED_PHYSICS_RAYS) << "flags without 0x1";
    EXPECT_EQ(copy->m_memberships, nullptr);
    EXPECT_EQ(copy->m_visibilityLinks, nullptr);
    EXPECT_EQ(copy->m_queryStamp, 0);
    EXPECT_TRUE(hierarchy.Lists(original.get()));
    EXPECT_FALSE(hierarchy.Lists(copy.get()));

    // Moving the copy must not move the original's entry.
    copy->SetBounds(kFarBox);
    // The copy lacks the in-hierarchy flag, so its SetBounds only stores the box.
    EXPECT_EQ(hierarchy.m_moves, 0);
    EXPECT_EQ(original->m_box.m_max, kUnitBox.m_max);

    copy.reset();
    EXPECT_TRUE(hierarchy.Lists(original.get()));
    // Destroying the copy must leave the original's link list alone; only the original's own end,
    // next, empties the hierarchy and resets the link.
    EXPECT_EQ(link.m_previousNext, &original->m_visibilityLinks);
    original.reset();
    EXPECT_TRUE(hierarchy.m_objects.empty());
    EXPECT_EQ(link.m_stamp, -1);
}

} // namespace
