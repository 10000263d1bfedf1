/*
 * Checks how a hierarchy answers segment queries and fills object lists, using a fake hierarchy
 * holding slabs that lie across the x axis. Slabs are registered by address, a segment from the
 * origin goes through IntersectsObject, and the assertions compare the returned object, the hit
 * record left in the query and the counters kept by slabs and hierarchy. Segments up to 20 long
 * are tested against a result list unless INTERSECT_LONG is set; longer ones walk the index. The
 * hierarchy and its slabs last for a whole test, so counts build up over loop rounds unless they
 * are reset.
 */
#include "scene/SpatialHierarchy.h"

#include "scene/FakeSpatialHierarchy.h"
#include "scene/Intersection.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <deque>
#include <memory>
#include <string>

namespace
{

// Compared with the captured log as a whole, so the spelling and the final newline are part of the
// check, and a second warning would fail it too.
const char kLongWarning[] =
    "CSpacialHeirarchy::IntersectsObject - Intersection Test should be set to Long!\n";

// A box whose hits report a penetration depth, as geometry with contacts does.
class DepthObject : public CBoundedObject
{
public:
    bool IntersectQuery(GenericIntersection& query) override
    {
        // Counted before the box test, so zero means the object was never tried, not that it was
        // tried and missed.
        ++m_tests;
        if (!CBoundedObject::IntersectQuery(query))
            return false;
        // Set after the base test, so nothing the base stores in the hit record can replace the
        // depth and code.
        query.m_hit.m_depth = m_depth;
        query.m_hit.m_code = m_code;
        return true;
    }
    float m_depth = 0.0f;
    uint16_t m_code = 0;
    int m_tests = 0;
};

// Segments along x from the origin; objects are unit-thick slabs across the x axis.
class SpatialHierarchy : public ::testing::Test
{
protected:
    DepthObject& AddSlab(float x, uint32_t flags = BOUNDED_PHYSICS_RAYS, float depth = 0.0f)
    {
        // A deque leaves its elements in place when it grows at the end. The hierarchy's pointers
        // and the references held by the tests rely on that; a vector could move the slabs.
        m_objects.emplace_back();
        DepthObject& object = m_objects.back();
        object.m_flags = flags;
        object.m_depth = depth;
        // Taken after the element was added, so the first slab gets 1 and none keeps the default
        // 0.
        object.m_code = uint16_t(m_objects.size());
        object.SetBounds(CBox({x, -1, -1}, {x + 1, 1, 1}));
        m_hierarchy.InsertObject(&object, true);
        return object;
    }

    static std::unique_ptr<RayInfo> Segment(bool bBeam, float length, uint32_t flags = 0)
    {
        std::unique_ptr<RayInfo> query;
        if (bBeam)
        {
            auto beam = std::make_unique<BeamInfo>();
            beam->m_radius = 0.25f;
            query = std::move(beam);
        }
        else
            query = std::make_unique<RayInfo>();
        query->m_start = C3DVector(0, 0, 0);
        query->m_end = C3DVector(length, 0, 0);
        // Or-ed in, so that flags the query was constructed with survive.
        query->m_flags |= flags;
        return query;
    }

    // Declared before the slabs, so it is destroyed after them.
    test::FakeSpatialHierarchy m_hierarchy;
    std::deque<DepthObject> m_objects;
};

TEST_F(SpatialHierarchy, LongSegmentsWarnAndWalkTheIndex)
{
    struct Row
    {
        float length;
        uint32_t flags;
        bool warns;
        bool walks;
    };
    // Exactly 20 still counts as short, 20.5 does not. INTERSECT_LONG from the caller silences the
    // warning at 20.5 and forces the walk even at 10.
    const Row rows[] = {
        {20.0f, 0, false, false},
        {20.5f, 0, true, true},
        {20.5f, INTERSECT_LONG, false, true},
        {10.0f, INTERSECT_LONG, false, true},
    };
    AddSlab(8);
    for (bool bBeam : {false, true})
        for (const Row& row : rows)
        {
            SCOPED_TRACE(testing::Message() << "beam " << bBeam << " length " << row.length);
            auto query = Segment(bBeam, row.length, row.flags);
            m_hierarchy.m_rayWalks = 0;
            test::LogCapture debugger;
            CBoundedObject* hit = nullptr;
            EXPECT_TRUE(m_hierarchy.IntersectsObject(*query, &hit, BOUNDED_PHYSICS_RAYS, true));
            EXPECT_EQ(hit, &m_objects[0]);
            EXPECT_EQ(debugger.Text(), row.warns ? kLongWarning : "");
            EXPECT_EQ(m_hierarchy.m_rayWalks, row.walks ? 1 : 0);
            EXPECT_EQ((query->m_flags & INTERSECT_LONG) != 0, row.walks) << "the flag stays set";
            // The beam's centre stops one radius before the slab, at 8 - 0.25 = 7.75. Multiplying
            // m_t by the length gives a distance, so one value serves each row length.
            const float entry = bBeam ? 7.75f : 8.0f;
            EXPECT_NEAR(query->m_hit.m_t * query->m_length, entry, 1e-4f);
        }
}

TEST_F(SpatialHierarchy, FirstOrNearestHitBySearchPath)
{
    // Listed far first: the first hit is the far slab, the nearest the near one.
    DepthObject& far = AddSlab(12);
    DepthObject& near = AddSlab(4);
    // Nearer than the other two, so it would win the nearest search if the mask let it through.
    AddSlab(2, 0); // not selected by the mask
    for (bool bLong : {false, true})
        for (bool bNearest : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "long " << bLong << " nearest " << bNearest);
            auto query =
                Segment(false, 16, (bLong ? INTERSECT_LONG : 0) | (bNearest ? INTERSECT_NEAREST : 0));
            CBoundedObject* hit = nullptr;
            ASSERT_TRUE(m_hierarchy.IntersectsObject(*query, &hit, BOUNDED_PHYSICS_RAYS, true));
            EXPECT_EQ(hit, bNearest ? &near : &far);
            EXPECT_FLOAT_EQ(query->m_hit.m_t, bNearest ? 0.25f : 0.75f);
        }
    // Without an out pointer the answer stands.
    auto query = Segment(false, 16, INTERSECT_LONG);
    EXPECT_TRUE(m_hierarchy.IntersectsObject(*query, nullptr, BOUNDED_PHYSICS_RAYS, true));
    query = Segment(false, 16);
    EXPECT_TRUE(m_hierarchy.IntersectsObject(*query, nullptr, BOUNDED_PHYSICS_RAYS, true));
}

TEST_F(SpatialHierarchy, NearestShortHitGoesByParameterLessDepth)
{
    // Entry parameters 0.25, 0.5 and 0.75 along 16; the middle slab's depth makes it the nearest.
    AddSlab(4, BOUNDED_PHYSICS_RAYS, 0.1f);
    // Ranked by m_t - m_depth, the ray gives 0.25 - 0.1 = 0.15, 0.5 - 0.4 = 0.1 and 0.75. The
    // depth is not divided by the length: 0.4 / 16 would leave this slab at 0.475, behind the
    // first.
    DepthObject& deep = AddSlab(8, BOUNDED_PHYSICS_RAYS, 0.4f);
    DepthObject& last = AddSlab(12, BOUNDED_PHYSICS_RAYS, 0.0f);
    for (bool bBeam : {false, true})
    {
        SCOPED_TRACE(bBeam);
        auto query = Segment(bBeam, 16, INTERSECT_NEAREST);
        CBoundedObject* hit = nullptr;
        ASSERT_TRUE(m_hierarchy.IntersectsObject(*query, &hit, BOUNDED_PHYSICS_RAYS, true));
        EXPECT_EQ(hit, &deep);
        // The best record comes back, not the last one tested.
        EXPECT_EQ(last.m_tests, bBeam ? 2 : 1);
        // The code is 2 here; the slab tested last would have left 3.
        EXPECT_EQ(query->m_hit.m_code, deep.m_code);
        EXPECT_FLOAT_EQ(query->m_hit.m_depth, 0.4f);
        EXPECT_NEAR(query->m_hit.m_point.x, bBeam ? 7.75f : 8.0f, 1e-4f);
    }
}

TEST_F(SpatialHierarchy, ShortQueryWithoutCollectingTestsTheOwnList)
{
    DepthObject& listed = AddSlab(4);
    DepthObject& other = AddSlab(2);
    DepthObject outsider; // in no hierarchy at all
    outsider.SetBounds(CBox({1, -1, -1}, {2, 1, 1}));
    m_hierarchy.m_resultList = {&listed, &outsider};

    auto query = Segment(false, 10, INTERSECT_NEAREST);
    CBoundedObject* hit = nullptr;
    ASSERT_TRUE(m_hierarchy.IntersectsObject(*query, &hit, BOUNDED_PHYSICS_RAYS, false));
    // The outsider is entered at 1 / 10 = 0.1, the listed slab at 0.4.
    EXPECT_EQ(hit, &outsider);
    EXPECT_EQ(listed.m_tests, 1);
    EXPECT_EQ(outsider.m_tests, 1);
    EXPECT_EQ(other.m_tests, 0);
    EXPECT_EQ(m_hierarchy.m_resultList.size(), 2u) << "the list stays as the caller left it";

    // Collecting first replaces the list with the objects in the query's bounds.
    ASSERT_TRUE(m_hierarchy.IntersectsObject(*query, &hit, BOUNDED_PHYSICS_RAYS, true));
    // The outsider has left the list, so the slab at 2 wins with 0.2. The same query object still
    // held the earlier hit at 0.1, which did not limit this search.
    EXPECT_EQ(hit, &other);
    EXPECT_EQ(m_hierarchy.m_resultList.size(), 2u);
    EXPECT_EQ(outsider.m_tests, 1);
}

TEST_F(SpatialHierarchy, NoHitAnswersFalse)
{
    AddSlab(30);
    AddSlab(4, BOUNDED_RENDERABLE);
    // An address no search can return, which tells an untouched out pointer from a cleared one.
    CBoundedObject sentinel;
    for (uint32_t flags : {0u, INTERSECT_NEAREST, INTERSECT_LONG, INTERSECT_LONG | INTERSECT_NEAREST})
        for (bool bCollect : {true, false})
        {
            SCOPED_TRACE(testing::Message() << flags << " " << bCollect);
            auto query = Segment(true, 10, flags);
            CBoundedObject* hit = &sentinel;
            EXPECT_FALSE(m_hierarchy.IntersectsObject(*query, &hit, BOUNDED_PHYSICS_RAYS, bCollect));
            // On a miss the long path clears the out pointer and the short path leaves it, so a
            // caller must go by the return value.
            if (flags & INTERSECT_LONG)
                EXPECT_EQ(hit, nullptr);
            else
                EXPECT_EQ(hit, &sentinel) << "the short path stores only hits";
        }
}

TEST_F(SpatialHierarchy, CollectorsShareTheMaskAndListRules)
{
    struct Row
    {
        uint32_t flags, mask, exclude;
        bool qualifies;
    };
    // An object needs each bit of the mask and none of the excluded bits: 0x200 fails mask 0x208
    // for lack of 0x8. A zero mask asks for nothing.
    const Row rows[] = {
        {0x0, 0x0, 0x0, true},       {0x208, 0x0, 0x0, true},    {0x208, 0x8, 0x0, true},
        {0x208, 0x208, 0x0, true},   {0x200, 0x208, 0x0, false}, {0x208, 0x8, 0x200, false},
        {0x208, 0x8, 0x40000, true}, {0x0, 0x0, 0x1, true},      {0xFFFFFFFF, 0x0, 0x80000000, false},
    };
    for (const Row& row : rows)
    {
        CBoundedObject object;
        object.m_flags = row.flags;
        EXPECT_EQ(CSpacialHeirarchy::Qualifies(object, row.mask, row.exclude), row.qualifies)
            << std::hex << row.flags << " " << row.mask << " " << row.exclude;
    }

    DepthObject& a = AddSlab(0, BOUNDED_PHYSICS_RAYS | BOUNDED_RENDERABLE);
    DepthObject& b = AddSlab(5, BOUNDED_RENDERABLE);
    m_hierarchy.m_resultList = {&b};
    m_hierarchy.CollectAll(nullptr, BOUNDED_RENDERABLE, true);
    EXPECT_EQ(m_hierarchy.m_resultList, (std::vector<CBoundedObject*>{&a, &b})) << "emptied first";
    std::vector<CBoundedObject*> list{&b};
    // The exclusion drops the first slab, which also has the ray flag. The second is added
    // although the list already holds it: existing entries are not searched for duplicates.
    m_hierarchy.CollectInBox(CBox({-1, -1, -1}, {10, 1, 1}), &list, BOUNDED_RENDERABLE, BOUNDED_PHYSICS_RAYS);
    EXPECT_EQ(list, (std::vector<CBoundedObject*>{&b, &b})) << "appended";
    EXPECT_EQ(m_hierarchy.m_resultList.size(), 2u) << "the own list untouched";

    // Each collect is a pass of its own and stamps what it handles.
    const int32_t before = m_hierarchy.m_passCounter;
    m_hierarchy.CollectInBox(CBox({5, -1, -1}, {6, 1, 1}), nullptr, 0, 0);
    EXPECT_EQ(m_hierarchy.m_passCounter, before + 1);
    EXPECT_EQ(b.m_queryStamp, before + 1);
    // A stamp equal to the pass number means already taken; a different one is overwritten and the
    // object accepted. An object met twice in one pass is thus handled once.
    EXPECT_FALSE(CSpacialHeirarchy::TakeForPass(b, before + 1));
    EXPECT_TRUE(CSpacialHeirarchy::TakeForPass(b, before + 2));
    EXPECT_EQ(b.m_queryStamp, before + 2);
}

TEST_F(SpatialHierarchy, RayWalkSkipsTheIgnoredOwner)
{
    int owner = 0;
    DepthObject& near = AddSlab(2);
    near.m_owner = &owner;
    DepthObject& far = AddSlab(6);
    m_hierarchy.m_ignoredOwner = &owner;
    // Longer than 20, so the index is walked without INTERSECT_LONG being passed.
    auto query = Segment(false, 30);
    CBoundedObject* hit = nullptr;
    // With mask 0 no flag is required, so only the ignored owner can keep the near slab out.
    ASSERT_TRUE(m_hierarchy.IntersectsObject(*query, &hit, 0, true));
    EXPECT_EQ(hit, &far);
    EXPECT_EQ(near.m_tests, 0);
}

} // namespace
