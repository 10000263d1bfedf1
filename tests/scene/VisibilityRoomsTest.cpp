// The sample level of two rooms, a pillar and a cupboard, saved and loaded as the tool writes it:
// the network built from its attach points, and what the level would draw from a table of camera
// placements, checked against the frustum and against rays cast through the level's own triangles.
#include "VisibilityTestSupport.h"

#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace
{

using test::LookingAt;
using test::VisLevel;

// Reaches well past the building, so that the outdoor eye at x = -10 and the tree at x = -8 still
// lie inside the outer region.
const CBox WORLD(C3DVector(-40, -30, -5), C3DVector(55, 40, 20));

// The level's things, each a renderable box.
struct Thing
{
    const char* name;
    CBox box;
};
// The order matters: SetUp adds one object per entry, so m_things[i] stands for THINGS[i]. The
// names are keys as well, and the expected sets below must spell them the same way.
const Thing THINGS[] = {
    {"room1 near door", {{8.5f, 2, 0.3f}, {9, 2.5f, 1.3f}}},
    {"room1 behind pillar", {{6.5f, 0.2f, 0.3f}, {7, 0.5f, 1}}},
    {"room1 west", {{1, 8, 0.3f}, {1.5f, 8.5f, 1.3f}}},
    {"room1 hidden from window", {{7.5f, 1.1f, 0.5f}, {8, 1.5f, 1.5f}}},
    {"room2 in door view", {{14, 4.8f, 0.5f}, {14.5f, 5.2f, 1.5f}}},
    {"room2 off door", {{12, 0.5f, 0.3f}, {12.5f, 1, 1.3f}}},
    {"room2 south", {{18.2f, 1, 0.5f}, {18.8f, 1.5f, 1.5f}}},
    {"cupboard item", {{17.8f, 7.2f, 0.2f}, {18.2f, 7.6f, 0.6f}}},
    {"outside tree", {{-8, 4.5f, 0}, {-7, 5.5f, 3}}},
    {"outside north", {{4, 16, 0}, {6, 17, 2}}},
};

struct Placement
{
    const char* name;
    C3DVector eye;
    C3DVector target;
    // Compared for equality with the names reported, so a thing too many fails just as one too few
    // does.
    std::set<std::string> expected;
};
const Placement PLACEMENTS[] = {
    {"in room 1 facing the door",
     {2, 5, 1.5f},
     {12, 5, 1.5f},
     {"room1 near door", "room1 hidden from window", "room2 in door view"}},
    {"in room 1 facing away from the door", {7, 5, 1.8f}, {-3, 5, 1.8f}, {"room1 west", "outside tree"}},
    // Outdoors the frustum alone bounds the view; only the pillar seen through the window hides.
    {"outside facing the window",
     {-10, 5, 2},
     {0, 5, 2},
     {"outside tree", "room1 behind pillar", "room1 near door", "room1 west", "room2 in door view",
      "room2 south", "cupboard item", "outside north"}},
    {"in the cupboard facing its door", {18.5f, 8.5f, 1.2f}, {18.5f, 0, 1.2f}, {"cupboard item", "room2 south"}},
};

// A copy of one face's corners, kept for the ray check after the mesh has been handed to the
// level.
struct Triangle
{
    C3DVector a, b, c;
};

// Whether the segment from p to q passes through the triangle (its ends excluded).
bool SegmentHits(const C3DVector& p, const C3DVector& q, const Triangle& t)
{
    // Left unnormalised, so that param below is a fraction of the segment: 0 at p and 1 at q.
    const C3DVector d = q - p;
    const C3DVector e1 = t.b - t.a;
    const C3DVector e2 = t.c - t.a;
    const C3DVector h = d.Cross(e2);
    const float det = e1.Dot(h);
    // A determinant near zero means the segment runs parallel to the triangle or the triangle has
    // no area. It counts as a miss, and the division below never sees zero. Taking the absolute
    // value lets triangles block from both sides.
    if (std::fabs(det) < 1e-9f)
        return false;
    const float inv = 1.0f / det;
    const C3DVector s = p - t.a;
    const float u = s.Dot(h) * inv;
    // u and v are the weights of corners b and c at the crossing. The point is within the triangle
    // when neither is negative and their sum is at most 1, edges included.
    if (u < 0.0f || u > 1.0f)
        return false;
    const C3DVector qv = s.Cross(e1);
    const float v = d.Dot(qv) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    const float param = e2.Dot(qv) * inv;
    // The margin is relative to the segment's length: over 10 units, hits within 0.001 of either
    // end are ignored. A surface that the eye or the tested point touches therefore does not
    // block.
    return param > 1e-4f && param < 1.0f - 1e-4f;
}

class VisibilityRooms : public ::testing::Test
{
protected:
    // The asset types are registered and the data set installed before any mesh is saved or
    // loaded. A failed ASSERT here returns early and the test body is skipped, but TearDown still
    // runs, so it has to cope with a level that was never made.
    void SetUp() override
    {
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
        // Saved and read back, as the level loads what the tool wrote.
        const std::string path = m_dir / "rooms.mesh";
        ASSERT_TRUE(BuildSampleRoomsMesh()->SaveToFile(path.c_str()));
        auto mesh = std::make_unique<CShadedMesh>();
        ASSERT_TRUE(mesh->LoadFromFile(path.c_str()));
        const CMeshGeometry* geometry = mesh->GetGeometry();
        ASSERT_NE(geometry, nullptr);
        // The corners are copied out now because the mesh moves into the level below, after which
        // this geometry pointer must not be used.
        for (uint32_t face = 0; face < geometry->GetFaceCount(); ++face)
        {
            C3DVector corners[3];
            for (uint32_t corner = 0; corner < 3; ++corner)
                geometry->GetVertexPosition(geometry->GetFaceVertex(face, corner), corners[corner]);
            m_triangles.push_back({corners[0], corners[1], corners[2]});
        }
        m_level = std::make_unique<VisLevel>(WORLD);
        m_level->Build(std::move(mesh));
        for (const Thing& thing : THINGS)
            m_things.push_back(m_level->AddObject(thing.box));
    }
    // The level goes before the data set its mesh was loaded under, and the global pointer is
    // cleared so that the next test does not find the freed set.
    void TearDown() override
    {
        m_level.reset();
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
    }

    // Tries every triangle of the level's mesh. The things' own boxes are not among them, so one
    // thing never blocks the ray to another.
    bool RayReaches(const C3DVector& eye, const C3DVector& point) const
    {
        return std::none_of(m_triangles.begin(), m_triangles.end(),
                            [&](const Triangle& t) { return SegmentHits(eye, point, t); });
    }

    // Picks the most deeply nested region that has the point strictly inside all its planes. On
    // equal levels the earlier region stays, and the result is null when no region holds the
    // point.
    CVisRegion* RegionHolding(const C3DVector& point) const
    {
        CVisRegion* best = nullptr;
        for (CVisRegion* region : m_level->m_network->m_regions)
            if (region->m_volume.GetMaxPlaneDistance(point) < 0 &&
                (!best || region->m_nestingLevel > best->m_nestingLevel))
                best = region;
        return best;
    }

    test::TempDir m_dir;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    std::vector<Triangle> m_triangles;
    std::unique_ptr<VisLevel> m_level;
    std::vector<test::BoxObject*> m_things;
};

// Regions are looked up by a point inside them and then matched to their index: the outer region
// comes first, then the others in the order of their attach points.
TEST_F(VisibilityRooms, TheAttachPointsMakeThreeRoomsThreePortalsAndAnOccluder)
{
    const CVisibilityNetwork& network = *m_level->m_network;
    ASSERT_EQ(network.m_regions.size(), 4u);
    CVisRegion* outer = network.m_regions[0];
    CVisRegion* room1 = RegionHolding(C3DVector(5, 5, 2));
    CVisRegion* room2 = RegionHolding(C3DVector(12, 5, 2));
    CVisRegion* cupboard = RegionHolding(C3DVector(18.5f, 8.5f, 1));
    ASSERT_EQ(room1, network.m_regions[1]);
    ASSERT_EQ(room2, network.m_regions[2]);
    ASSERT_EQ(cupboard, network.m_regions[3]);

    struct Nesting
    {
        CVisRegion* region;
        int32_t level;
        CVisRegion* around;
    } nesting[] = {{outer, 0, nullptr}, {room1, 1, outer}, {room2, 1, outer}, {cupboard, 2, room2}};
    std::set<int32_t> orders;
    for (const Nesting& n : nesting)
    {
        EXPECT_EQ(n.region->m_nestingLevel, n.level);
        if (n.around)
        {
            EXPECT_EQ(n.region->m_containingRegions, std::vector<CVisRegion*>{n.around});
        }
        orders.insert(n.region->m_order);
    }
    EXPECT_EQ(outer->m_order, 0);
    EXPECT_EQ(cupboard->m_order, 3) << "breadth first: the rooms come before what they hold";
    // A set, because it does not matter which of the two rooms comes first: they share the orders
    // 1 and 2 either way, while the outer region and the cupboard are pinned to 0 and 3.
    EXPECT_EQ(orders, (std::set<int32_t>{0, 1, 2, 3}));

    // Door: room 1 and room 2 as siblings; window: room 1 out to the outer region; the cupboard's
    // opening: out to room 2.
    ASSERT_EQ(network.m_connections.size(), 3u);
    ASSERT_EQ(room1->m_siblingConnections.size(), 1u);
    // GetOther is used since either sibling may be the connection's first region. An outward
    // connection has fixed ends: the inner region first, the one around it second.
    EXPECT_EQ(room1->m_siblingConnections[0]->GetOther(room1), room2);
    ASSERT_EQ(room1->m_outwardConnections.size(), 1u);
    EXPECT_EQ(room1->m_outwardConnections[0]->m_secondRegion, outer);
    ASSERT_EQ(cupboard->m_outwardConnections.size(), 1u);
    EXPECT_EQ(cupboard->m_outwardConnections[0]->m_secondRegion, room2);
    // The same connection object is listed by both ends, as outward in the cupboard and as inward
    // in the room around it.
    EXPECT_EQ(room2->m_inwardConnections, cupboard->m_outwardConnections);
    for (const auto& connection : network.m_connections)
        EXPECT_EQ(connection->m_portals.size(), 1u);

    ASSERT_EQ(network.m_occluders.size(), 1u);
    COccluder* pillar = network.m_occluders[0].get();
    EXPECT_EQ(room1->m_occluders, std::vector<COccluder*>{pillar});
    EXPECT_TRUE(outer->m_occluders.empty());
    EXPECT_TRUE(room2->m_occluders.empty());

    // Hint slots: in range, and never shared across a connection or with a region's own occluders.
    for (CVisRegion* region : network.m_regions)
    {
        EXPECT_GE(region->m_hintSlot, 0);
        EXPECT_LT(region->m_hintSlot, VIS_HINT_SLOTS);
    }
    // Only regions that share a connection are compared. The outer region and room 2 have none
    // between them, so they may use the same slot.
    for (const auto& connection : network.m_connections)
        EXPECT_NE(connection->m_firstRegion->m_hintSlot, connection->m_secondRegion->m_hintSlot);
    EXPECT_GE(pillar->m_hintSlot, 0);
    EXPECT_LT(pillar->m_hintSlot, VIS_HINT_SLOTS);
    EXPECT_NE(pillar->m_hintSlot, room1->m_hintSlot);
}

// Two independent checks: the reported names must match the table exactly, and rays cast through
// the triangles must not reach a thing that was left out.
TEST_F(VisibilityRooms, EachPlacementSeesWhatItShouldAndNothingARayReachesIsMissed)
{
    for (const Placement& placement : PLACEMENTS)
    {
        SCOPED_TRACE(placement.name);
        CCamera camera = LookingAt(placement.eye, placement.target);
        const std::vector<CBoundedObject*> visible = m_level->Visible(camera);
        const CPolyhedron* frustum = camera.GetFrustum();
        ASSERT_NE(frustum, nullptr);

        std::set<std::string> reported;
        for (size_t i = 0; i < m_things.size(); ++i)
            if (std::find(visible.begin(), visible.end(), m_things[i]) != visible.end())
                reported.insert(THINGS[i].name);
        EXPECT_EQ(reported, placement.expected);
        // Objects outside the table, or one object listed twice, would make the list longer than
        // the set of names.
        EXPECT_EQ(visible.size(), reported.size()) << "only the level's things are renderable";

        for (CBoundedObject* object : visible)
        {
            // No reported box lies wholly in front of a frustum plane.
            for (const CPolyFace& face : frustum->m_faces)
            {
                // Starts near the largest float so that the first corner replaces it. Distances
                // are positive in front of a plane, which is outside the frustum: corners from -2
                // to 3 give -2 and pass, while a box with all corners above 0.0001 fails.
                float nearest = 3.4e38f;
                for (int corner = 0; corner < 8; ++corner)
                    nearest = std::min(nearest, DistanceToPlane(object->m_box.GetCornerByIndex(corner), face.m_plane));
                EXPECT_LE(nearest, 1e-4f);
            }
        }

        // Points a little inside each box: any that the eye sees unblocked must have been reported.
        size_t reached = 0;
        for (size_t i = 0; i < m_things.size(); ++i)
        {
            CBox inner = THINGS[i].box;
            // Moves the corners off the box's surface: a side from 8.5 to 9 shrinks to 8.525 to
            // 8.975.
            inner.ScaleAboutCenter(C3DVector(0.9f, 0.9f, 0.9f));
            std::vector<C3DVector> points = {inner.GetCenter()};
            for (int corner = 0; corner < 8; ++corner)
                points.push_back(inner.GetCornerByIndex(corner));
            for (const C3DVector& point : points)
            {
                // A blocked point or one out of view proves nothing, so it is skipped. A thing
                // reported without any ray reaching it is no failure here; the table decides that.
                if (!frustum->ContainsPoint(point) || !RayReaches(placement.eye, point))
                    continue;
                EXPECT_NE(std::find(visible.begin(), visible.end(), m_things[i]), visible.end())
                    << THINGS[i].name << " is seen at (" << point.x << ", " << point.y << ", " << point.z << ")";
                ++reached;
                // One reached point settles the thing, so reached counts things and not points.
                break;
            }
        }
        // Without this, the ray check would pass for a placement where no ray got through at all.
        EXPECT_GT(reached, 0u) << "every placement sees something directly";
    }
}

TEST_F(VisibilityRooms, TheEyeInTheCupboardSeesRoom2OnlyThroughTheOpening)
{
    CCamera camera = LookingAt(C3DVector(18.5f, 8.5f, 1.2f), C3DVector(18.5f, 0, 1.2f));
    // The query fills m_querySlots, which the rest of the test reads: slot 0 is for the eye's own
    // region, slot 1 for the first portal walked.
    ASSERT_NE(m_level->m_network->Query(camera), nullptr);
    const auto& slots = m_level->m_network->m_querySlots;
    CVisRegion* cupboard = m_level->m_network->m_regions[3];
    ASSERT_GE(slots.size(), 2u);
    // The eye's view volume is the frustum cut down to the cupboard, so its bounds may pass the
    // cupboard's only by the 0.01 allowed for rounding.
    const CBox own = slots[0].m_regionViewVolume.m_bounds;
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_GE(own.m_min[axis], cupboard->m_volume.m_bounds.m_min[axis] - 0.01f);
        EXPECT_LE(own.m_max[axis], cupboard->m_volume.m_bounds.m_max[axis] + 0.01f);
    }
    ASSERT_NE(slots[1].m_throughPortal, nullptr);
    EXPECT_EQ(slots[1].m_throughPortal->m_connection, cupboard->m_outwardConnections[0]);
    // Narrower than room 2: the opening is 1 wide, 1.3 ahead of the eye.
    const CBox seen = slots[1].m_regionViewVolume.m_bounds;
    // With the opening centred on the eye's x of 18.5, the view spreads by 0.5 / 1.3 to each side
    // per unit ahead. At y = 0, which is 8.5 ahead, that is 3.27, so x runs from about 15.2 to
    // 21.8, inside the limits of 14 and 23.
    EXPECT_GT(seen.m_min.x, 14.0f);
    EXPECT_LT(seen.m_max.x, 23.0f);
}

} // namespace
