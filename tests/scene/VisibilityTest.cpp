// The visibility volumes and the network on small hand-made levels: bounds and flags of the volumes,
// the hint-slot counters, building (nesting, portal checks, occluder homes, hint slots) and the
// per-frame query (the eye's region, occluder ranking, the walk through portals and its caps).
#include "VisibilityTestSupport.h"

#include "core/DebugSwitches.h"
#include "render/SceneDrawContext.h"
#include "support/LineRecorder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

using test::BoxObject;
using test::BoxVolume;
using test::LookingAt;
using test::VisLevel;
using test::VolumeSpec;

// The outer region of most levels here. Its edge at x = 150 matters to the bad-portal case whose
// portal runs from 148 to 152.
const CBox WORLD(C3DVector(-50, -50, -10), C3DVector(150, 50, 30));

// The tolerance is absolute and applies to each side; 0 asks for exact equality.
void ExpectBox(const CBox& actual, const CBox& expected, float tolerance)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(actual.m_min[axis], expected.m_min[axis], tolerance) << "axis " << axis;
        EXPECT_NEAR(actual.m_max[axis], expected.m_max[axis], tolerance) << "axis " << axis;
    }
}

// Lets the inner box stick out by up to slack on each side. It returns a bool, unlike ExpectBox,
// so that a test can also demand that a box is not within another.
bool BoxWithin(const CBox& inner, const CBox& outer, float slack)
{
    for (int axis = 0; axis < 3; ++axis)
        if (inner.m_min[axis] < outer.m_min[axis] - slack || inner.m_max[axis] > outer.m_max[axis] + slack)
            return false;
    return true;
}

// --- The volumes ---

TEST(VisibilityVolumes, RegionAndOccluderBoundsGrowByAThousandthOfTheDiagonalPortalsDoNot)
{
    // Sides 36, 48, 80: diagonal 100, so 0.1 on every side.
    const CBox box(C3DVector(0, 0, 0), C3DVector(36, 48, 80));
    const CBox grown(C3DVector(-0.1f, -0.1f, -0.1f), C3DVector(36.1f, 48.1f, 80.1f));
    const CPolyhedron volume = BoxVolume(box);

    CVisRegion region;
    EXPECT_EQ(region.m_hintSlot, -1);
    EXPECT_EQ(region.m_nestingLevel, -1);
    // A value the region would not have by itself, so that the -1 below shows SetVolume resetting
    // the order.
    region.m_order = 5;
    region.SetVolume(volume);
    ExpectBox(region.m_box, grown, 1e-4f);
    EXPECT_EQ(region.m_flags, BOUNDED_VISIBILITY_VOLUME);
    EXPECT_EQ(region.m_order, -1);
    EXPECT_EQ(region.m_volume.GetFaceCount(), 6);

    COccluder occluder;
    occluder.SetVolume(volume);
    ExpectBox(occluder.m_box, grown, 1e-4f);
    EXPECT_EQ(occluder.m_flags, BOUNDED_VISIBILITY_VOLUME | BOUNDED_RENDERABLE);
    EXPECT_EQ(occluder.m_hintSlot, -1);
    EXPECT_EQ(occluder.m_importance, 0.0f);

    CRegionConnection connection(&region, nullptr);
    CPortal* portal = connection.AddPortal(volume);
    // The second portal shows that a connection keeps its portals in the order they were added.
    CPortal* second = connection.AddPortal(BoxVolume(CBox(C3DVector(1, 1, 1), C3DVector(2, 2, 2))));
    ASSERT_EQ(connection.m_portals.size(), 2u);
    EXPECT_EQ(connection.m_portals[0].get(), portal);
    EXPECT_EQ(connection.m_portals[1].get(), second);
    // No tolerance: a portal keeps the exact box of its volume, where the region and the occluder
    // above were grown by 0.1.
    ExpectBox(portal->m_box, box, 0.0f);
    EXPECT_EQ(portal->m_connection, &connection);
    EXPECT_EQ(portal->m_hintSlot, -1);
    EXPECT_EQ(portal->m_flags, 0u);
}

TEST(VisibilityVolumes, HintCountersOfferTheLeastUsedSlotLowestFirst)
{
    CQI counters[VIS_HINT_SLOTS];
    CPriorityQueue queue;
    // Pushed from the highest slot down, so that slot 0 on top comes from the tie rule for equal
    // use counts and not from the order of insertion.
    for (int32_t i = VIS_HINT_SLOTS - 1; i >= 0; --i)
    {
        counters[i].m_slotNumber = i;
        queue.Push(&counters[i]);
    }
    EXPECT_EQ(static_cast<CQI*>(queue.Top())->m_slotNumber, 0);
    // The queue does not see a changed count by itself; each change is followed by Update so that
    // the counter moves to its new place.
    counters[0].m_useCount = 1;
    queue.Update(&counters[0]);
    EXPECT_EQ(static_cast<CQI*>(queue.Top())->m_slotNumber, 1);
    // Slot 0 has one use and every other slot gets two, so slot 0 is the least used again and
    // returns to the top.
    for (int32_t i = 1; i < VIS_HINT_SLOTS; ++i)
    {
        counters[i].m_useCount = 2;
        queue.Update(&counters[i]);
    }
    EXPECT_EQ(static_cast<CQI*>(queue.Top())->m_slotNumber, 0);
}

TEST(VisibilityVolumes, WorkingVolumeIsDrawnInWhiteOnlyWithTheDebugSwitch)
{
    // The switch is global to the process, so its value is put back at the end for the tests that
    // follow.
    const bool savedDebug = EngineDebug;
    COccluder occluder;
    // Only the working volume is filled in. The occluder's own volume stays empty, so the lines
    // counted below come from the working volume, one for each entry in m_halfEdges.
    occluder.m_workingVolume = BoxVolume(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)));
    for (bool bDebug : {false, true})
    {
        SCOPED_TRACE(bDebug);
        EngineDebug = bDebug;
        test::LineRecorder rasterizer;
        CSceneDrawContext context;
        context.Attach(&rasterizer, nullptr);
        occluder.OnVisible(context);
        ASSERT_EQ(rasterizer.m_lines.size(), bDebug ? occluder.m_workingVolume.m_halfEdges.size() : 0u);
        for (const test::Line& line : rasterizer.m_lines)
            EXPECT_EQ(line.color, 0xFFFFFFFFu);
    }
    EngineDebug = savedDebug;
}

// --- Building ---

TEST(VisibilityBuild, ALevelWithoutRegionsHasOnlyTheOuterRegion)
{
    VisLevel level(WORLD);
    // Holds a single occluder and no region text, so the one region in the network is the outer
    // one that building adds by itself.
    level.Build({{CBox(C3DVector(10, -2, 0), C3DVector(11, 2, 5)), "Occluder wall"}});
    ASSERT_EQ(level.m_network->m_regions.size(), 1u);
    CVisRegion* outer = level.Region(0);
    EXPECT_TRUE(outer->IsInHierarchy());
    EXPECT_TRUE(outer->IsStatic());
    EXPECT_EQ(outer->m_nestingLevel, 0);
    EXPECT_EQ(outer->m_order, 0);
    EXPECT_EQ(outer->m_hintSlot, 0);
    // The outer region's volume is the world box itself.
    ExpectBox(outer->m_volume.m_bounds, WORLD, 1e-3f);
    ASSERT_EQ(level.m_network->m_occluders.size(), 1u);
    COccluder* occluder = level.m_network->m_occluders[0].get();
    EXPECT_FALSE(occluder->IsInHierarchy()) << "occluders stay out of the hierarchy";
    EXPECT_EQ(outer->m_occluders, std::vector<COccluder*>{occluder});
    EXPECT_EQ(occluder->m_hintSlot, 1) << "the region took slot 0";

    // The frustum leaf joined with the occluder in view.
    CCamera camera = LookingAt(C3DVector(0, 0, 2), C3DVector(10, 0, 2));
    CSpatialQueryExpr* root = level.m_network->Query(camera);
    ASSERT_NE(root, nullptr);
    // An object passes the AND when it is not outside the view volume and not inside the volume
    // hidden by the occluder. The left node therefore bounds the view and the right one removes
    // what the wall covers.
    ASSERT_EQ(root->m_kind, SPATIAL_QUERY_AND);
    ASSERT_NE(root->m_left, nullptr);
    ASSERT_NE(root->m_right, nullptr);
    EXPECT_EQ(root->m_left->m_kind, SPATIAL_QUERY_NOT_OUTSIDE);
    EXPECT_EQ(root->m_left->m_polyhedron, &level.m_network->m_querySlots[0].m_regionViewVolume);
    EXPECT_EQ(root->m_left->m_hintSlot, 0);
    // An eye in the outer region gets the bare frustum. Cutting it by the world's planes could
    // have added faces.
    EXPECT_EQ(level.m_network->m_querySlots[0].m_regionViewVolume.GetFaceCount(),
              camera.GetFrustum()->GetFaceCount());
    EXPECT_EQ(root->m_right->m_kind, SPATIAL_QUERY_NOT_INSIDE);
    EXPECT_EQ(root->m_right->m_polyhedron, &occluder->m_workingVolume);
    EXPECT_EQ(root->m_right->m_hintSlot, 1);

    // Looking away, the occluder is out of view and the leaf stands alone.
    CCamera away = LookingAt(C3DVector(0, 0, 2), C3DVector(-10, 0, 2));
    // Each query starts afresh: the occluder found by the first one must be gone from
    // m_occludersInView, and without it no AND node is needed.
    root = level.m_network->Query(away);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_kind, SPATIAL_QUERY_NOT_OUTSIDE);
    EXPECT_TRUE(level.m_network->m_occludersInView.empty());
}

TEST(VisibilityBuild, AttachPointsAreSortedByTheirTextInAnyCase)
{
    VisLevel level(WORLD);
    // The keyword may stand anywhere in the text and in any case. The box with none of the
    // keywords is skipped, which leaves two regions: the outer one and the first box.
    level.Build({{CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 4)), "KIND=REGION"},
                 {CBox(C3DVector(2, 2, 1), C3DVector(3, 3, 2)), "a small Occluder"},
                 {CBox(C3DVector(20, 0, 0), C3DVector(30, 10, 4)), "plain text: nothing"},
                 {CBox(C3DVector(-0.5f, 4, 1), C3DVector(0.5f, 6, 3)), "Portal to the outside"}});
    ASSERT_EQ(level.m_network->m_regions.size(), 2u);
    EXPECT_EQ(level.m_network->m_occluders.size(), 1u);
    ASSERT_EQ(level.m_network->m_connections.size(), 1u);
    // The occluder lies inside both the outer region and the room, and only the room lists it.
    EXPECT_EQ(level.Region(1)->m_occluders.size(), 1u);
    EXPECT_TRUE(level.Region(0)->m_occluders.empty()) << "an occluder belongs to the innermost region";
}

// One faulty level and the exact line, newline included, that building it must log.
struct PortalCase
{
    const char* name;
    std::vector<VolumeSpec> volumes;
    const char* message;
};

TEST(VisibilityBuild, BadPortalsAreReportedAndIgnored)
{
    // The rooms are 0.4 apart. Siblings that overlap are connected without a portal, which would
    // spoil the check that no connection was made.
    const CBox roomA(C3DVector(0, 0, 0), C3DVector(10, 10, 4));
    const CBox roomB(C3DVector(10.4f, 0, 0), C3DVector(20, 10, 4));
    const CBox roomC(C3DVector(0, 10.4f, 0), C3DVector(20, 20, 4));
    // In the second case the portal spans 9.5 to 11 in x and y, so it reaches room A up to 10,
    // room B from x = 10.4 and room C from y = 10.4. In the third it runs from x = 148 to 152,
    // across the world's edge at 150.
    const PortalCase cases[] = {
        {"a portal in the open meets only the outer region",
         {{roomA, "region"}, {CBox(C3DVector(30, 30, 1), C3DVector(31, 32, 3)), "portal"}},
         "CVisibilityNetwork: Portal Must Intersect 2 Regions!\n"},
        {"three sibling rooms meet in one portal",
         {{roomA, "region"},
          {roomB, "region"},
          {roomC, "region"},
          {CBox(C3DVector(9.5f, 9.5f, 1), C3DVector(11, 11, 3)), "portal"}},
         "CVisibilityNetwork: Portal Intersects Too Many Regions!\n"},
        {"a portal out of the world leaves nothing around its room to hold it",
         {{CBox(C3DVector(140, 0, 0), C3DVector(149, 10, 4)), "region"},
          {CBox(C3DVector(148, 4, 1), C3DVector(152, 6, 3)), "portal"}},
         "CVisibilityNetwork: Portal Improperly Connects Nest Levels!\n"},
    };
    for (const PortalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Created before the level, because the messages are logged while the network is being
        // built.
        test::LogCapture log;
        VisLevel level(WORLD);
        level.Build(c.volumes);
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_TRUE(level.m_network->m_connections.empty());
        for (CVisRegion* region : level.m_network->m_regions)
        {
            EXPECT_TRUE(region->m_siblingConnections.empty());
            EXPECT_TRUE(region->m_outwardConnections.empty());
            // The initial -1 is gone, so building went on to hand out hint slots after it had
            // dropped the portal.
            EXPECT_GE(region->m_hintSlot, 0);
        }
    }
}

TEST(VisibilityBuild, PortalsJoinSiblingsAndNestLevelsOnceEach)
{
    VisLevel level(WORLD);
    // A and B are siblings with a gap of 0.4 between them, and the closet lies wholly inside B.
    // Each portal reaches a little into the regions on both sides of its wall.
    level.Build({{CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 4)), "region A"},
                 {CBox(C3DVector(10.4f, 0, 0), C3DVector(20, 10, 4)), "region B"},
                 {CBox(C3DVector(15, 6, 0.2f), C3DVector(19, 9.5f, 3)), "region B's closet"},
                 {CBox(C3DVector(9.8f, 2, 0), C3DVector(10.6f, 4, 2.5f)), "portal A-B 1"},
                 {CBox(C3DVector(9.8f, 6, 0), C3DVector(10.6f, 8, 2.5f)), "portal A-B 2"},
                 {CBox(C3DVector(-0.5f, 4, 1), C3DVector(0.5f, 6, 3)), "portal A-outside"},
                 {CBox(C3DVector(16, 5.8f, 0.5f), C3DVector(17, 6.2f, 2)), "portal closet"}});
    CVisRegion* outer = level.Region(0);
    CVisRegion* a = level.Region(1);
    CVisRegion* b = level.Region(2);
    CVisRegion* closet = level.Region(3);
    EXPECT_EQ(closet->m_nestingLevel, 2);
    // Four portals but three connections: the two between A and B are merged into one.
    ASSERT_EQ(level.m_network->m_connections.size(), 3u);

    ASSERT_EQ(a->m_siblingConnections.size(), 1u);
    CRegionConnection* door = a->m_siblingConnections[0];
    // The two siblings list the same connection object, so it can be walked from either side.
    EXPECT_EQ(b->m_siblingConnections, std::vector<CRegionConnection*>{door});
    EXPECT_EQ(door->m_portals.size(), 2u) << "both doors share one connection";

    ASSERT_EQ(a->m_outwardConnections.size(), 1u);
    // The inner region comes first and the one around it second, which is what makes the
    // connection outward for A and inward for the outer region.
    EXPECT_EQ(a->m_outwardConnections[0]->m_firstRegion, a);
    EXPECT_EQ(a->m_outwardConnections[0]->m_secondRegion, outer);
    EXPECT_EQ(outer->m_inwardConnections, a->m_outwardConnections);

    // The closet's portal leads into the room around it, not past it to the outer region.
    ASSERT_EQ(closet->m_outwardConnections.size(), 1u);
    EXPECT_EQ(closet->m_outwardConnections[0]->m_secondRegion, b);
    EXPECT_EQ(b->m_inwardConnections, closet->m_outwardConnections);
    // Only A's opening leads in from the outer region. A second entry would mean that the closet's
    // portal had skipped room B.
    EXPECT_EQ(outer->m_inwardConnections.size(), 1u);
}

TEST(VisibilityBuild, OverlappingSiblingsSeeEachOtherThroughTheirCommonVolume)
{
    VisLevel level(WORLD);
    // No portal is listed. The rooms share the slab from x = 8 to x = 10, and building turns that
    // common volume into the portal.
    level.Build({{CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 4)), "region"},
                 {CBox(C3DVector(8, 0, 0), C3DVector(18, 10, 4)), "region"}});
    CVisRegion* a = level.Region(1);
    CVisRegion* b = level.Region(2);
    ASSERT_EQ(level.m_network->m_connections.size(), 1u);
    ASSERT_EQ(a->m_siblingConnections.size(), 1u);
    CRegionConnection* connection = a->m_siblingConnections[0];
    EXPECT_EQ(b->m_siblingConnections[0], connection);
    ASSERT_EQ(connection->m_portals.size(), 1u);
    ExpectBox(connection->m_portals[0]->m_volume.m_bounds, CBox(C3DVector(8, 0, 0), C3DVector(10, 10, 4)), 1e-3f);
    EXPECT_NE(a->m_hintSlot, b->m_hintSlot);
}

TEST(VisibilityBuild, RegionsThatDoNotNestAsATreeAreWarnedAbout)
{
    test::LogCapture log;
    VisLevel level(WORLD);
    // The third box, x from 6 to 9, lies inside both the first, up to 10, and the second, from 5,
    // so it has two direct containers and no single parent.
    level.Build({{CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 4)), "region"},
                 {CBox(C3DVector(5, 0, 0), C3DVector(15, 10, 4)), "region"},
                 {CBox(C3DVector(6, 2, 1), C3DVector(9, 8, 3)), "region in both"}});
    EXPECT_TRUE(log.Contains("CVisibilityNetwork: Warning! Nested Regions Do Not Form a Tree!\n")) << log.Text();
    // With two containers no nesting level is assigned, and the value from construction stays.
    EXPECT_EQ(level.Region(3)->m_nestingLevel, -1);
    EXPECT_EQ(level.Region(3)->m_containingRegions.size(), 2u);
    EXPECT_EQ(level.Region(1)->m_nestingLevel, 1);
    EXPECT_EQ(level.Region(3)->m_order, 3) << "ordered once both containers were";
}

TEST(VisibilityBuild, NestingKeepsOnlyDirectContainment)
{
    VisLevel level(WORLD);
    // Listed innermost first, so the search order cannot favour the right answer.
    level.Build({{CBox(C3DVector(3, 3, 1), C3DVector(4, 4, 2)), "region core"},
                 {CBox(C3DVector(2, 2, 0.5f), C3DVector(6, 6, 3)), "region middle"},
                 {CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 4)), "region house"}});
    CVisRegion* outer = level.Region(0);
    CVisRegion* core = level.Region(1);
    CVisRegion* middle = level.Region(2);
    CVisRegion* house = level.Region(3);
    // The outer region also surrounds the middle and the core, but only the direct step is kept;
    // each region in the chain lists just the next one in.
    EXPECT_EQ(outer->m_containedRegions, std::vector<CVisRegion*>{house});
    EXPECT_EQ(house->m_containedRegions, std::vector<CVisRegion*>{middle});
    EXPECT_EQ(middle->m_containedRegions, std::vector<CVisRegion*>{core});
    EXPECT_EQ(core->m_containingRegions, std::vector<CVisRegion*>{middle});
    // Indexed by region, the outer one first and then as listed. With one region on each level,
    // breadth-first order and nesting level come out the same.
    const int32_t levels[] = {0, 3, 2, 1};
    const int32_t orders[] = {0, 3, 2, 1};
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(level.Region(i)->m_nestingLevel, levels[i]);
        EXPECT_EQ(level.Region(i)->m_order, orders[i]);
    }
}

// --- The query ---

TEST(VisibilityQuery, TheEyesRegionIsTheInnermostHoldingIt)
{
    const CBox room(C3DVector(0, 0, 0), C3DVector(10, 10, 4));
    const CBox inner(C3DVector(2, 2, 0.5f), C3DVector(6, 6, 3));
    VisLevel level(WORLD);
    level.Build({{room, "region room"}, {inner, "region inner"}});
    struct Case
    {
        const char* name;
        C3DVector eye;
        const CBox* within; // null: the outer region, the bare frustum
    } cases[] = {
        {"inside both: the inner one", C3DVector(3, 4, 1.5f), &inner},
        {"inside the room only", C3DVector(8, 8, 1.5f), &room},
        {"outside every region", C3DVector(-20, 5, 1.5f), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CCamera camera = LookingAt(c.eye, c.eye + C3DVector(1, 0.3f, 0));
        ASSERT_NE(level.m_network->Query(camera), nullptr);
        // Slot 0 holds the frustum cut to the eye's region. Its bounds tell which region was
        // chosen, without the query having to report it.
        const CPolyhedron& view = level.m_network->m_querySlots[0].m_regionViewVolume;
        if (c.within)
            EXPECT_TRUE(BoxWithin(view.m_bounds, *c.within, 0.01f));
        else
            ExpectBox(view.m_bounds, camera.GetFrustum()->m_bounds, 1e-3f);
    }
}

TEST(VisibilityQuery, AnEyeInTwoOverlappingSiblingsTakesTheOneItIsDeeperIn)
{
    const CBox a(C3DVector(0, 0, 0), C3DVector(10, 10, 4));
    const CBox b(C3DVector(8, 0, 0), C3DVector(18, 10, 4));
    VisLevel level(WORLD);
    level.Build({{a, "region A"}, {b, "region B"}});
    // Equal levels make sure that nesting cannot decide, which leaves only the depth of the eye.
    ASSERT_EQ(level.Region(1)->m_nestingLevel, level.Region(2)->m_nestingLevel);
    struct Case
    {
        const char* name;
        float x;
        const CBox* chosen;
        const CBox* other;
    } cases[] = {
        {"1.5 into A, 0.5 into B", 8.5f, &a, &b},
        {"0.5 into A, 1.5 into B", 9.5f, &b, &a},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Looking across both, so that either region's share of the frustum reaches past the other.
        const C3DVector eye(c.x, 5, 2);
        CCamera camera = LookingAt(eye, eye + C3DVector(0, 1, 0));
        ASSERT_NE(level.m_network->Query(camera), nullptr);
        const CBox& view = level.m_network->m_querySlots[0].m_regionViewVolume.m_bounds;
        EXPECT_TRUE(BoxWithin(view, *c.chosen, 0.01f));
        // Needed as well: a view that fitted into the common slab would be within both rooms and
        // would not show which was taken.
        EXPECT_FALSE(BoxWithin(view, *c.other, 0.01f));
    }
}

TEST(VisibilityQuery, APortalAtTheViewsEdgeIsTestedWithItsBoxOnePercentLarger)
{
    // The door's box starts at x = 9.8 and is 0.8 deep: one percent larger, it starts 0.004 sooner.
    VisLevel level(WORLD);
    level.Build({{CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 4)), "region A"},
                 {CBox(C3DVector(10.4f, 0, 0), C3DVector(20, 10, 4)), "region B"},
                 {CBox(C3DVector(9.8f, 4, 0), C3DVector(10.6f, 6, 2.5f)), "portal"}});
    const C3DVector eye(2, 5, 1.5f);
    struct Case
    {
        // The x at which the far plane cuts off the view; SetFar takes the distance from the eye
        // at x = 2, so 9.798 becomes 7.798.
        float farPlaneX;
        // The grown door starts at 9.796. A far plane at 9.7 stops short of it, one at 9.798
        // reaches only the grown box and not the door's own 9.8, and one at 10.5 goes well into
        // the door.
        size_t slots; // 2: the door was walked through
    } cases[] = {{9.7f, 1}, {9.798f, 2}, {10.5f, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.farPlaneX);
        CCamera camera = LookingAt(eye, eye + C3DVector(1, 0, 0));
        camera.SetFar(c.farPlaneX - eye.x);
        ASSERT_NE(level.m_network->Query(camera), nullptr);
        ASSERT_EQ(level.m_network->m_querySlots.size(), c.slots);
        if (c.slots > 1)
        {
            EXPECT_EQ(level.m_network->m_querySlots[1].m_throughPortal,
                      level.Region(1)->m_siblingConnections[0]->m_portals[0].get());
        }
    }
}

TEST(VisibilityQuery, NothingIsVisibleWhenTheRegionMissesTheFrustumOrTheNetworkWasNeverBuilt)
{
    VisLevel level(WORLD);
    level.Build({{CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 4)), "region"}});
    // An orthographic view straight down whose near plane lies below the floor.
    CCamera camera = LookingAt(C3DVector(5, 5, 3.9f), C3DVector(5.01f, 5, 0));
    camera.EnableOrthographic();
    camera.SetOrthographicWidth(2.0f);
    // From a height of 3.9, a near plane 5 ahead lies about 1.1 below the floor at 0. The eye is
    // in the region, yet no part of the region is in the frustum.
    camera.SetNear(5.0f);
    // Null stands for nothing visible, so a caller has to check the root before using it.
    EXPECT_EQ(level.m_network->Query(camera), nullptr);

    // With no regions there is no place to start the walk, and the query gives the same null.
    CVisibilityNetwork unbuilt;
    CCamera any = LookingAt(C3DVector(5, 5, 2), C3DVector(6, 5, 2));
    EXPECT_EQ(unbuilt.Query(any), nullptr);
}

TEST(VisibilityQuery, ASmallerOccluderBehindALargerOneIsDropped)
{
    // From the eye at (1, 10, 5) the big box covers 3 to each side at a distance of 4, or 0.75 per
    // unit ahead. At x = 12 that hides y from 1.75 to 18.25, which swallows the hidden box at 9 to
    // 11. At x = 9 it ends at y = 16, short of the aside box, which starts at 17.
    const CBox big(C3DVector(5, 7, 1), C3DVector(6, 13, 9));
    const CBox hidden(C3DVector(12, 9, 4), C3DVector(13, 11, 6));
    const CBox aside(C3DVector(8, 17, 4), C3DVector(9, 18, 6));
    VisLevel level(WORLD);
    // The small ones are listed first: the ranking, not the order, decides.
    level.Build({{CBox(C3DVector(0, 0, 0), C3DVector(20, 20, 10)), "region"},
                 {hidden, "occluder behind"},
                 {aside, "occluder aside"},
                 {big, "occluder big"}});
    const auto& occluders = level.m_network->m_occluders;
    ASSERT_EQ(occluders.size(), 3u);
    BoxObject* behindBoth = level.AddObject(CBox(C3DVector(15, 9.5f, 4.5f), C3DVector(15.5f, 10.5f, 5.5f)));
    // Nine units ahead the big box hides y down to 3.25, so this object at y from 1 to 2 stays in
    // the open.
    BoxObject* open = level.AddObject(CBox(C3DVector(10, 1, 4.5f), C3DVector(10.5f, 2, 5.5f)));

    CCamera camera = LookingAt(C3DVector(1, 10, 5), C3DVector(10, 10, 5));
    const std::vector<CBoundedObject*> visible = level.Visible(camera);
    // Most important first: the big occluder was listed last and leads, the aside one follows, and
    // the one behind is dropped.
    const std::vector<COccluder*> expected = {occluders[2].get(), occluders[1].get()};
    EXPECT_EQ(level.m_network->m_occludersInView, expected);
    EXPECT_GT(occluders[2]->m_importance, occluders[1]->m_importance);
    EXPECT_GT(occluders[0]->m_importance, 0.0f) << "ranked before it was dropped";
    EXPECT_EQ(occluders[0]->m_workingVolume.GetFaceCount(), 0) << "a dropped occluder's volume is never built";
    EXPECT_EQ(std::count(visible.begin(), visible.end(), behindBoth), 0);
    EXPECT_EQ(std::count(visible.begin(), visible.end(), open), 1);
}

TEST(VisibilityQuery, ALongPortalChainStopsAtTheNodeCapAndStaysUsable)
{
    // A corridor of sibling cells along x, each joined to the next by a portal across the gap.
    constexpr int CELLS = 120;
    std::vector<VolumeSpec> volumes;
    for (int i = 0; i < CELLS; ++i)
    {
        // Cells are 1 long with a gap of 0.2. Each portal starts 0.1 before its cell ends and
        // reaches 0.1 into the next, so it touches two cells and no more.
        const float x = float(i) * 1.2f;
        volumes.push_back({CBox(C3DVector(x, -1, -1), C3DVector(x + 1, 1, 1)), "region cell"});
        if (i + 1 < CELLS)
            volumes.push_back({CBox(C3DVector(x + 0.9f, -0.9f, -0.9f), C3DVector(x + 1.3f, 0.9f, 0.9f)), "portal"});
    }
    test::LogCapture log;
    VisLevel level(CBox(C3DVector(-10, -10, -10), C3DVector(160, 10, 10)));
    level.Build(volumes);
    ASSERT_EQ(level.m_network->m_connections.size(), size_t(CELLS - 1));
    // Sits in cell 3, which starts at 3.6; the far object sits in cell 108, which starts at 129.6.
    // The cap must fall somewhere between the two.
    BoxObject* near = level.AddObject(CBox(C3DVector(3.7f, -0.2f, -0.2f), C3DVector(4.1f, 0.2f, 0.2f)));
    BoxObject* far = level.AddObject(CBox(C3DVector(130.0f, -0.2f, -0.2f), C3DVector(130.4f, 0.2f, 0.2f)));

    CCamera camera = LookingAt(C3DVector(0.5f, 0, 0), C3DVector(10, 0, 0));
    // Longer than the whole corridor, which ends at 143.8, so the cap ends the walk and not the
    // far plane.
    camera.SetFar(500.0f);
    const std::vector<CBoundedObject*> visible = level.Visible(camera);
    EXPECT_TRUE(log.Contains(
        "GenerateOcclusionQuery: Warning Query Count High (Adjacent or Outside) - aborting recursion!\n"))
        << log.Text();
    // A leaf per region walked and an or-node per portal taken.
    EXPECT_LE(level.m_network->m_expressionNodes.size(), size_t(2 * VIS_QUERY_NODE_CAP + 4));
    EXPECT_EQ(std::count(visible.begin(), visible.end(), near), 1);
    EXPECT_EQ(std::count(visible.begin(), visible.end(), far), 0) << "past the cap nothing was walked";
}

TEST(VisibilityQuery, ADeepNestOfRegionsStopsAtTheNodeCapForInwardPortals)
{
    // Concentric cubes, each opening into the next one in through a window in its west face.
    constexpr int NESTED = 110;
    std::vector<VolumeSpec> volumes;
    for (int k = 1; k <= NESTED; ++k)
    {
        // The half size falls from 61.5 for the first cube to 7 for the last, so the 10 wide
        // windows fit in every west face. Faces are 0.5 apart and a window reaches 0.2 to each
        // side of its own, so it never touches the next cube.
        const float half = 62.0f - 0.5f * float(k);
        volumes.push_back({CBox(C3DVector(-half, -half, -half), C3DVector(half, half, half)), "region shell"});
        // The first cube has no cube around it; its window, at 61.5 give or take 0.2, is added
        // after the loop and opens to the outer region.
        if (k > 1)
            volumes.push_back({CBox(C3DVector(-half - 0.2f, -5, -5), C3DVector(-half + 0.2f, 5, 5)), "portal"});
    }
    volumes.push_back({CBox(C3DVector(-61.7f, -5, -5), C3DVector(-61.3f, 5, 5)), "portal to the outside"});
    test::LogCapture log;
    VisLevel level(CBox(C3DVector(-300, -300, -300), C3DVector(300, 300, 300)));
    level.Build(volumes);
    ASSERT_EQ(level.m_network->m_connections.size(), size_t(NESTED));
    EXPECT_EQ(level.Region(NESTED)->m_nestingLevel, NESTED);
    // The nest must build without complaint, so that a warning found after the query can only come
    // from the query.
    EXPECT_FALSE(log.Contains("Warning")) << log.Text();

    // The eye is outside all the cubes but inside the world, so the walk starts in the outer
    // region and goes inwards, one window after another.
    CCamera camera = LookingAt(C3DVector(-200, 0, 0), C3DVector(0, 0, 0));
    camera.SetFar(500.0f);
    ASSERT_NE(level.m_network->Query(camera), nullptr);
    EXPECT_TRUE(log.Contains(
        "GenerateOcclusionQuery: Warning Query Count High (Nested Portals)- aborting recursion!\n"))
        << log.Text();
    // The inward walk has its own message. The one for siblings and outward portals must not
    // appear, which shows which branch hit the cap.
    EXPECT_FALSE(log.Contains("(Adjacent or Outside)"));
    EXPECT_LE(level.m_network->m_expressionNodes.size(), size_t(2 * VIS_QUERY_NODE_CAP + 4));
}

TEST(VisibilityQuery, APortalIsNotWalkedBackThroughItsOwnConnection)
{
    test::LogCapture log;
    VisLevel level(WORLD);
    level.Build({{CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 4)), "region A"},
                 {CBox(C3DVector(10.4f, 0, 0), C3DVector(20, 10, 4)), "region B"},
                 {CBox(C3DVector(9.8f, 4, 0), C3DVector(10.6f, 6, 2.5f)), "portal"}});
    CCamera camera = LookingAt(C3DVector(2, 5, 1.5f), C3DVector(15, 5, 1.5f));
    ASSERT_NE(level.m_network->Query(camera), nullptr);
    const auto& slots = level.m_network->m_querySlots;
    // One slot for A and one for B. Going back through the door from B would add a third and could
    // go on to and fro up to the cap.
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].m_throughPortal, nullptr);
    // The first slot was reached through no portal and has no parent. The second names the door
    // and points back to slot 0.
    EXPECT_EQ(slots[0].m_parentSlot, -1);
    EXPECT_EQ(slots[1].m_throughPortal, level.Region(1)->m_siblingConnections[0]->m_portals[0].get());
    EXPECT_EQ(slots[1].m_parentSlot, 0);
    EXPECT_EQ(slots[1].m_slotNumber, 1);
    EXPECT_TRUE(BoxWithin(slots[1].m_regionViewVolume.m_bounds, level.Region(2)->m_volume.m_bounds, 0.01f));
    EXPECT_FALSE(log.Contains("Query Count High")) << log.Text();
}

TEST(VisibilityQuery, HintSlotsOutsideTheNetworksRangeClassifyWithoutAHint)
{
    VisLevel level(WORLD);
    level.Build({{CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 4)), "region"}});
    CCamera camera = LookingAt(C3DVector(1, 5, 2), C3DVector(9, 5, 2));
    ASSERT_NE(level.m_network->Query(camera), nullptr);

    // Not part of the network, so the test has to build its working volume for this camera itself,
    // a step otherwise left to the query.
    COccluder occluder;
    occluder.SetVolume(BoxVolume(CBox(C3DVector(4, 3, 0.5f), C3DVector(5, 7, 3.5f))));
    ASSERT_TRUE(occluder.m_workingVolume.BuildOcclusionVolume(camera, occluder.m_volume));
    // A new occluder starts with -1; the other values are positive but just as unusable as an
    // index into the hints.
    for (int32_t slot : {-1, 7, 9, 1000})
    {
        SCOPED_TRACE(slot);
        occluder.m_hintSlot = slot;
        COccluder target;
        target.SetVolume(BoxVolume(CBox(C3DVector(7, 4.5f, 1.5f), C3DVector(7.5f, 5.5f, 2.5f))));
        // 77 is a marker. If it is still there afterwards, no hint was written for a slot out of
        // range.
        for (uint8_t& hint : target.m_planeHints)
            hint = 77;
        const COccluder* list[] = {&occluder};
        // The occluder must still do its work without hints. Seen from x = 1 it covers 2 to each
        // side at a distance of 3, so 4 at a distance of 6, where the target needs only 0.5.
        EXPECT_FALSE(level.m_network->IsVolumeVisible(target, 0, list, 1, nullptr, 1.0f));
        for (uint8_t hint : target.m_planeHints)
            EXPECT_EQ(hint, 77);
    }
}

TEST(VisibilityQuery, TeardownInEitherOrderLeavesNothingBehind)
{
    // The level has a connection, a portal and an occluder, and a query has been run, so every
    // kind of pointer between regions and network exists when the teardown starts.
    for (bool bRegionsFirst : {false, true})
    {
        SCOPED_TRACE(bRegionsFirst);
        VisLevel level(WORLD);
        level.Build({{CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 4)), "region"},
                     {CBox(C3DVector(10.4f, 0, 0), C3DVector(20, 10, 4)), "region"},
                     {CBox(C3DVector(9.8f, 4, 0), C3DVector(10.6f, 6, 2.5f)), "portal"},
                     {CBox(C3DVector(4, 3, 0.5f), C3DVector(5, 7, 3.5f)), "occluder"}});
        CCamera camera = LookingAt(C3DVector(1, 5, 2), C3DVector(15, 5, 2));
        ASSERT_NE(level.m_network->Query(camera), nullptr);
        if (bRegionsFirst)
        {
            // The level may free its leftovers before the network: the network never touches them.
            for (CVisRegion* region : level.m_network->m_regions)
                delete region;
            // Emptied before the network goes, so that it holds no pointers to the regions just
            // deleted.
            level.m_network->m_regions.clear();
            level.m_network.reset();
        }
        else
        {
            level.DeleteNetwork();
        }
        std::vector<CBoundedObject*> left;
        // Regions sit in the level's tree, so an empty result shows that each took itself out when
        // it was deleted, whichever side went first.
        level.m_tree.CollectAll(&left, 0, true);
        EXPECT_TRUE(left.empty());
    }
}

} // namespace
