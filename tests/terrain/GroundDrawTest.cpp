// Ground-draw interfaces registered in the terrain's quadtree, the decoration lists and the placement
// helpers shared with the foliage.
#include "FoliageTestUtil.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "anim/ShadowColor.h"
#include "core/Color.h"
#include "core/XForm.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"

#include <algorithm>
#include <cmath>

using namespace terrain_test;

namespace
{

// Checks how ground-draw interfaces are registered in the terrain's quadtree, how decoration lists
// move and free the entries that own such interfaces, and how plants are spaced and aligned. An
// interface enters through the grid, which stores a footprint and places it in the nodes that
// footprint touches, or goes straight into one node to test sorting alone. Sort keys decide the
// order within a node's list. An entry and its interface point at each other, so whatever moves
// entries has to keep both directions in step. The fixture supplies the level, asset data and
// recording rasterizer shared by the grid and shadow tests.
class KeyedGDI : public CGroundDrawInterface
{
public:
    // The default key equals the base class's own INT_MAX, so an interface built without a key
    // ranks behind every smaller one.
    explicit KeyedGDI(int key = INT_MAX) : m_key(key) {}
    ~KeyedGDI() override = default;
    // Counting the calls lets a test prove that one registration triggers exactly one update,
    // however many nodes take the interface.
    void Update() override { ++m_updates; }
    int GetSortKey() override { return m_key; }
    int m_key;
    int m_updates = 0;
};

// The nodes whose list holds the interface.
std::vector<CRenderablePatchNode*> NodesHolding(CPatchNode* node, CGroundDrawInterface* gdi)
{
    // Collects depth first, the node itself before its children. The membership count is used as a
    // yes or no, so a node that lists the interface twice is still returned once.
    std::vector<CRenderablePatchNode*> out;
    auto* renderable = dynamic_cast<CRenderablePatchNode*>(node);
    if (renderable && std::count(renderable->m_interfaces.begin(), renderable->m_interfaces.end(), gdi))
        out.push_back(renderable);
    for (CPatchChild* child : node->m_children)
        if (child && !child->IsLeaf())
        {
            // The cast is valid only because leaves were filtered out just before; a leaf child is
            // not a CPatchNode.
            auto below = NodesHolding(static_cast<CPatchNode*>(child), gdi);
            out.insert(out.end(), below.begin(), below.end());
        }
    return out;
}

// Returns the box by value so that it can be used inside an expression, as in
// NodeBox(left[0]).m_max.x.
CBox NodeBox(CPatchChild* node)
{
    CBox box;
    GetPatchChildBox(node, box);
    return box;
}

using GroundDrawTest = FoliageFixture;

} // namespace

TEST_F(GroundDrawTest, AFootprintTouchingANodeAtItsBorderRegistersThereAndDirtiesNothingElse)
{
    CRenderablePatchGrid& grid = MakeTerrain(4, 4, 1.0f);
    CPatchNode* root = grid.CPatchGroup::GetRoot();
    ASSERT_NE(root, nullptr);
    // The quadrants of the root: find the one whose box starts at x = 0, y = 0 and its right neighbour.
    std::vector<CPatchNode*> left, right, upper;
    for (CPatchChild* child : root->m_children)
    {
        ASSERT_TRUE(child && !child->IsLeaf());
        // Quadrants are sorted by y first, so both upper ones leave the comparison before x is
        // looked at. What remains is the bottom row, where a box starting below x = 1 is the left
        // one and the other is its right neighbour.
        const CBox box = NodeBox(child);
        if (box.m_min.y > 1.0f)
            upper.push_back(static_cast<CPatchNode*>(child));
        else if (box.m_min.x < 1.0f)
            left.push_back(static_cast<CPatchNode*>(child));
        else
            right.push_back(static_cast<CPatchNode*>(child));
    }
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(right.size(), 1u);
    // The border is read from the quadrant's own box instead of being computed, so the footprint
    // below starts at exactly the same float and the two share an edge with no overlap.
    const float border = NodeBox(left[0]).m_max.x;
    KeyedGDI gdi;
    // Only its left edge touches the first quadrant's right border.
    grid.AddGroundDrawInterface(
        &gdi, CBox(C3DVector(border, 0.25f, 0.0f), C3DVector(border + 0.5f, 0.75f, 1.0f)), false, true);
    // The search starts at the root, so a count of two also proves that neither the root nor the
    // upper quadrants hold the interface: registration goes down to the nodes touched and leaves
    // their parent out.
    const auto holding = NodesHolding(root, &gdi);
    ASSERT_EQ(holding.size(), 2u);
    EXPECT_TRUE(std::count(holding.begin(), holding.end(), left[0]));
    EXPECT_TRUE(std::count(holding.begin(), holding.end(), right[0]));
    EXPECT_EQ(gdi.m_registeredRoot, root);
    EXPECT_EQ(gdi.m_dirty, 1);
    EXPECT_EQ(gdi.m_updates, 1);
    // The box passed in spans z from 0 to 1, but the stored footprint is unbounded in height. Only
    // x and y decide which nodes are touched.
    EXPECT_EQ(gdi.m_footprint.m_min.z, -FLT_MAX);
    EXPECT_EQ(gdi.m_footprint.m_max.z, FLT_MAX);

    // Removal has to undo both sides: the entries in the nodes' lists and the root remembered by
    // the interface.
    grid.RemoveGroundDrawInterface(&gdi);
    EXPECT_TRUE(NodesHolding(root, &gdi).empty());
    EXPECT_EQ(gdi.m_registeredRoot, nullptr);
}

TEST_F(GroundDrawTest, RemovingAnInterfaceThatWasNeverRegisteredDoesNothing)
{
    CRenderablePatchGrid& grid = MakeTerrain(4, 4, 1.0f);
    KeyedGDI registered, stranger;
    grid.AddGroundDrawInterface(&registered, CBox(C3DVector(0.5f, 0.5f, 0), C3DVector(3.5f, 3.5f, 1)), false,
                                true);
    // Taken before the removals as the reference; the later comparison requires the same nodes in
    // the same order.
    const auto before = NodesHolding(grid.CPatchGroup::GetRoot(), &registered);
    ASSERT_FALSE(before.empty());
    grid.RemoveGroundDrawInterface(&stranger);
    grid.RemoveGroundDrawInterface(nullptr);
    EXPECT_EQ(NodesHolding(grid.CPatchGroup::GetRoot(), &registered), before);
    EXPECT_EQ(stranger.m_registeredRoot, nullptr);
}

TEST_F(GroundDrawTest, ALightGrowsTheFootprintAlongItsShadow)
{
    CRenderablePatchGrid& grid = MakeTerrain(8, 8, 1.0f);
    m_level.m_lightList = new CLightList(&m_level);
    // Down at 45 degrees toward +x, reaching far past the box.
    CXForm sunTransform(C3DVector(-20.0f, 1.5f, 21.0f));
    // Sine and cosine of 45 degrees. Row 0 is the direction of the light, (h, 0, -h), so a point
    // falls as far along +x as it stands above the ground.
    const float h = std::sqrt(0.5f);
    sunTransform.m_orientation.m_rows[0] = C3DVector(h, 0.0f, -h);
    sunTransform.m_orientation.m_rows[1] = C3DVector(0.0f, 1.0f, 0.0f);
    sunTransform.m_orientation.m_rows[2] = C3DVector(h, 0.0f, h);
    auto* sun = new CDirectionalLight(C3DVector(1, 1, 1), sunTransform, LIGHT_ON | LIGHT_CASTS_SHADOWS,
                                      200.0f, 190.0f, 100.0f, 90.0f);
    sun->SetLocalTransform(sunTransform);
    m_level.m_lightList->AddLight(sun);

    // The box is 2 high and ends at x = 2, so its top edge lands at 2 + 2 = 4. The bottom already
    // lies on the ground, which keeps the minimum x at 1, and the light has no y component, which
    // keeps the maximum y at 2.
    const CBox box(C3DVector(1.0f, 1.0f, 0.0f), C3DVector(2.0f, 2.0f, 2.0f));
    KeyedGDI plain, extended;
    // The first flag selects the growth along the shadow. With it off, the footprint stays at the
    // plain box although the sun is already in the level's list.
    grid.AddGroundDrawInterface(&plain, box, false, true);
    grid.AddGroundDrawInterface(&extended, box, true, true);
    EXPECT_FLOAT_EQ(plain.m_footprint.m_max.x, 2.0f);
    // The top corners fall 2 further along +x.
    EXPECT_NEAR(extended.m_footprint.m_max.x, 4.0f, 1e-4f);
    EXPECT_FLOAT_EQ(extended.m_footprint.m_min.x, 1.0f);
    EXPECT_FLOAT_EQ(extended.m_footprint.m_max.y, 2.0f);

    // Node flag 0x2000: twice the height on every side.
    sun->m_ownFlags |= 0x2000;
    // A fresh interface is registered because the footprint is worked out at registration. With a
    // height of 2 the margin is 4: the minimum x goes from 1 to -3 and the maximum y from 2 to 6.
    KeyedGDI grown;
    grid.AddGroundDrawInterface(&grown, box, true, true);
    EXPECT_FLOAT_EQ(grown.m_footprint.m_min.x, -3.0f);
    EXPECT_FLOAT_EQ(grown.m_footprint.m_max.y, 6.0f);
    grid.RemoveGroundDrawInterface(&plain);
    grid.RemoveGroundDrawInterface(&extended);
    grid.RemoveGroundDrawInterface(&grown);
    m_level.DestroyParts();
}

TEST_F(GroundDrawTest, AFlattenedShadowTakesTheLightsIntensityAtItsOwnReceiver)
{
    m_level.m_lightList = new CLightList(&m_level);
    CXForm sunTransform(C3DVector(-20.0f, 1.5f, 21.0f));
    const float h = std::sqrt(0.5f);
    sunTransform.m_orientation.m_rows[0] = C3DVector(h, 0.0f, -h);
    sunTransform.m_orientation.m_rows[1] = C3DVector(0.0f, 1.0f, 0.0f);
    sunTransform.m_orientation.m_rows[2] = C3DVector(h, 0.0f, h);
    auto* sun = new CDirectionalLight(C3DVector(1, 1, 1), sunTransform, LIGHT_ON | LIGHT_CASTS_SHADOWS,
                                      200.0f, 190.0f, 100.0f, 90.0f);
    sun->SetLocalTransform(sunTransform);
    m_level.m_lightList->AddLight(sun);
    // A second sun that no receiver of the level holds.
    CDirectionalLight stray(C3DVector(1, 1, 1), sunTransform, LIGHT_ON | LIGHT_CASTS_SHADOWS, 200.0f, 190.0f,
                            100.0f, 90.0f);

    auto mesh = BuildShadedMesh("Crate", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    ASSERT_TRUE(FinishShadedMesh(*mesh, nullptr));
    CMeshInstance instance;
    const CXForm at(C3DVector(2.0f, 2.0f, 0.0f));
    instance.Init(mesh.get(), &at, nullptr);
    instance.SetupLightReceivers(true, 0.0f, 0.0f, true);
    ASSERT_NE(instance.m_lightReceiver, nullptr);
    // The order matters: the receiver needs the list and its position before it can gather
    // candidates from them.
    instance.m_lightReceiver->AttachList(m_level.m_lightList);
    instance.m_lightReceiver->UpdatePosition();
    instance.m_lightReceiver->RebuildCandidates();
    // Exactly one link means that the sun alone was picked up and the stray light was not. The
    // test later reads front() as the sun's link on the strength of this.
    ASSERT_EQ(instance.m_lightReceiver->m_links.size(), 1u);

    CSceneDrawContext context;
    ASSERT_TRUE(context.Attach(&m_rasterizer, &m_level));
    // Another receiver, in shade, enumerated the sun last and left its intensity at 0.
    sun->m_intensity = 0.0f;
    DrawPlanarShadow(context, sun, &instance);
    // The link holds the intensity for this receiver, while the light's own field is shared and
    // keeps whatever the last user wrote. Drawing has to copy the first into the second, or the 0
    // set above would make the shadow vanish.
    const float lit = instance.m_lightReceiver->m_links.front().m_currentIntensity;
    EXPECT_GE(lit, 0.1f);
    EXPECT_EQ(sun->m_intensity, lit) << "refreshed for this receiver";
    CColor fog;
    // The expected fog colour is rebuilt from the light's shadow colour scaled by the link's
    // intensity, then compared as a packed value, so rounding has to match as well.
    fog.SetFromVector(GetLightShadowColor(*sun) * lit);
    ASSERT_FALSE(m_rasterizer.m_fogColors.empty()) << "the shadow is drawn";
    EXPECT_EQ(m_rasterizer.m_fogColors.front(), fog.m_value);

    // A light the receiver does not hold draws nothing, whatever its intensity says.
    m_rasterizer.m_fogColors.clear();
    stray.m_intensity = 1.0f;
    DrawPlanarShadow(context, &stray, &instance);
    EXPECT_TRUE(m_rasterizer.m_fogColors.empty());
    context.ReplaceRasterizer(nullptr);
    m_level.DestroyParts();
}

// Covers both insertion paths of a node's list: in place by key, and appended with the sort put
// off until the next sorted insertion.
TEST(RenderablePatchNode, SortedInsertionKeepsEqualKeysInOrderAndAnUnsortedListIsSortedWhole)
{
    CRenderablePatchNode node;
    // Keys 5, 3, 3, 7 go in sorted as b, c, a, d: c has the same key as b and lands behind it.
    // Then e with key 1 is appended at the end, where its key does not belong.
    KeyedGDI a(5), b(3), c(3), d(7), e(1);
    node.AddGroundDrawInterface(&a, true);
    node.AddGroundDrawInterface(&b, true);
    node.AddGroundDrawInterface(&c, true);
    node.AddGroundDrawInterface(&d, true);
    EXPECT_EQ(node.m_interfaces, (std::vector<CGroundDrawInterface*>{&b, &c, &a, &d}));
    node.AddGroundDrawInterface(&e, false);
    EXPECT_EQ(node.m_sorted, 0);
    EXPECT_EQ(node.m_interfaces.back(), &e);
    // Inserting key 4 into a list marked unsorted cannot rely on the existing order, so the whole
    // list is sorted: keys 1, 3, 3, 4, 5, 7, with b still before c.
    KeyedGDI f(4);
    node.AddGroundDrawInterface(&f, true);
    EXPECT_EQ(node.m_sorted, 1);
    EXPECT_EQ(node.m_interfaces, (std::vector<CGroundDrawInterface*>{&e, &b, &c, &f, &a, &d}));
    // The interface is already in the list when it is added again. Whichever way the list treats
    // that, one removal must leave no trace of it, and a second removal must report false.
    node.AddGroundDrawInterface(&b, false);
    EXPECT_TRUE(node.RemoveGroundDrawInterface(&b));
    EXPECT_EQ(std::count(node.m_interfaces.begin(), node.m_interfaces.end(), &b), 0);
    EXPECT_FALSE(node.RemoveGroundDrawInterface(&b));
    // A decoration without an instance sorts first; the base last.
    CDecorationGDI decoration;
    KeyedGDI base;
    EXPECT_EQ(decoration.GetSortKey(), 0);
    // The qualified call bypasses the override in KeyedGDI and reaches the base class's own key.
    EXPECT_EQ(static_cast<CGroundDrawInterface&>(base).CGroundDrawInterface::GetSortKey(), INT_MAX);
}

// Decorations draw grouped by shader, geometry batch and source: a node's list runs in the order of
// their instances' batch keys. The six meshes' geometries are registered under handles 6 down to 1;
// with one shader, the handle's byte ranks the keys before the source's address bits do.
TEST(RenderablePatchNode, DecorationsDrawInTheOrderOfTheirInstancesBatchKeys)
{
    std::vector<std::unique_ptr<CShadedMesh>> meshes;
    std::vector<CMeshInstance*> instances;
    std::vector<CGroundDrawInterface*> interfaces;
    CRenderablePatchNode node;
    CDecorationList list;
    for (int32_t i = 0; i < 6; ++i)
    {
        auto mesh = BuildShadedMesh("Box", BuildBoxGeometry(CBox(C3DVector(-1, -1, 0), C3DVector(1, 1, 2))), 0);
        FinishShadedMesh(*mesh, nullptr);
        auto* instance = new CMeshInstance();
        instance->Init(mesh.get(), nullptr, nullptr);
        CTerrainDecoration* entry = list.Add(instance, nullptr, 8);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(mesh->GetGeometryBuffer()->m_batchHandle, GEOMETRY_BATCH_NONE);
        // The handle has to be set before the interface enters the node, because sorted insertion
        // reads the key at that moment. The handles run 6, 5, 4, 3, 2, 1, so each new entry
        // belongs in front of the earlier ones.
        mesh->GetGeometryBuffer()->m_batchHandle = 6 - i;
        node.AddGroundDrawInterface(entry->m_gdi, true);
        interfaces.push_back(entry->m_gdi);
        instances.push_back(instance);
        meshes.push_back(std::move(mesh));
    }
    for (size_t i = 0; i < interfaces.size(); ++i)
        EXPECT_EQ(interfaces[i]->GetSortKey(), int(instances[i]->GetBatchKey())) << i;
    // Handles fall as the index rises, so the sorted list is the insertion order reversed.
    EXPECT_EQ(node.m_interfaces, std::vector<CGroundDrawInterface*>(interfaces.rbegin(), interfaces.rend()));
    list.Clear();
    // These handles were written by hand and stand for no registered batch, so they are withdrawn
    // before the meshes are destroyed.
    for (auto& mesh : meshes)
        mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_NONE;
}

TEST_F(GroundDrawTest, ADecorationListOfThreeUsedAndTwoFreeEntriesCompactsToThreeInOrder)
{
    CRenderablePatchGrid& grid = MakeTerrain(2, 2, 4.0f);
    auto* mesh = dynamic_cast<CShadedMesh*>(m_data->GetAssetByName("data/terrain/tree.mesh"));
    ASSERT_NE(mesh, nullptr);
    CDecorationList list;
    std::vector<CMeshInstance*> instances;
    for (int i = 0; i < 5; ++i)
    {
        auto* instance = new CMeshInstance();
        const CXForm at(C3DVector(1.0f + float(i), 1.0f, 0.0f));
        instance->Init(mesh, &at, nullptr);
        instances.push_back(instance);
        // The last argument is the step by which the list grows when it is full.
        CTerrainDecoration* entry = list.Add(instance, nullptr, 2);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->m_gdi->m_owner, entry);
        // The disc child is the contact mesh, hidden until it is drawn onto the ground.
        ASSERT_NE(entry->m_contactMesh, nullptr);
        EXPECT_EQ(entry->m_contactMesh->m_hidden, 1);
        EXPECT_EQ(entry->m_gdi->m_groundMesh, 1);
        grid.AddGroundDrawInterface(entry->m_gdi, entry->GetWorldBox(), false, true);
    }
    // The count covers allocated entries, not used ones: five additions in steps of two give 2, 4,
    // then 6, which leaves one entry unused.
    EXPECT_EQ(list.GetCount(), 6u);
    EXPECT_EQ(list.Add(nullptr, nullptr, 2), nullptr);
    // Free the second and fourth.
    list[1].SetMeshInstance(nullptr, true);
    list[3].SetMeshInstance(nullptr, true);
    // Five entries were filled, two were freed and one was never used, so compaction drops three
    // of the six and keeps the others in their original order.
    list.Compact();
    ASSERT_EQ(list.GetCount(), 3u);
    const CMeshInstance* expected[] = {instances[0], instances[2], instances[4]};
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(list[i].m_meshInstance, expected[i]);
        // Compaction moves entries to new places, so each interface must be pointed at its entry's
        // new address. Its registration in the quadtree has to survive the move, as the next check
        // shows.
        EXPECT_EQ(list[i].m_gdi->m_owner, &list[i]);
        EXPECT_NE(list[i].m_gdi->m_registeredRoot, nullptr);
    }
    // Clearing unregisters: no node keeps an interface of a destroyed decoration.
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    // An explicit stack visits every inner node including the root, so an interface left behind at
    // any depth would be found.
    std::vector<CPatchNode*> work{grid.CPatchGroup::GetRoot()};
    while (!work.empty())
    {
        CPatchNode* node = work.back();
        work.pop_back();
        if (auto* renderable = dynamic_cast<CRenderablePatchNode*>(node))
        {
            EXPECT_TRUE(renderable->m_interfaces.empty());
        }
        for (CPatchChild* child : node->m_children)
            if (child && !child->IsLeaf())
                work.push_back(static_cast<CPatchNode*>(child));
    }
}

TEST_F(GroundDrawTest, ResizeMovesEntriesAndTheirInterfacesAndZeroClears)
{
    auto* mesh = dynamic_cast<CShadedMesh*>(m_data->GetAssetByName("data/terrain/bush.mesh"));
    ASSERT_NE(mesh, nullptr);
    CDecorationList list;
    auto* instance = new CMeshInstance();
    instance->Init(mesh, nullptr, nullptr);
    CTerrainDecoration* entry = list.Add(instance, nullptr, 1);
    // Values set by hand, so that a move which rebuilt the entry instead of carrying its fields
    // over would show.
    entry->m_color = 0x80FF0000u;
    entry->m_scale = 2.5f;
    CDecorationGDI* gdi = entry->m_gdi;
    list.Resize(4);
    ASSERT_EQ(list.GetCount(), 4u);
    EXPECT_EQ(list[0].m_meshInstance, instance);
    // The interface object itself is kept and only its owner pointer changes; nodes refer to
    // interfaces by address, so a replacement would leave them pointing at the old one.
    EXPECT_EQ(list[0].m_gdi, gdi);
    EXPECT_EQ(gdi->m_owner, &list[0]);
    EXPECT_EQ(list[0].m_color, 0x80FF0000u);
    EXPECT_EQ(list[0].m_scale, 2.5f);
    // Shrinking compacts first: the one used entry survives.
    list.Resize(1);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list[0].m_meshInstance, instance);
    list.Resize(0);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(ParseFloatList, MissingNumbersRepeatOrTakeTheDefault)
{
    struct Case
    {
        const char* text;
        bool repeat;
        float fallback;
        float expected[4];
    };
    // With "1,2" the repeat flag fills the rest with 2, and without it with the fallback. Exactly
    // four values are written, so the 7 in "3,4,5,6,7" is dropped.
    const Case cases[] = {
        {"1,2", true, 0.0f, {1, 2, 2, 2}},        {"1,2", false, 0.0f, {1, 2, 0, 0}},
        {"", true, 7.0f, {7, 7, 7, 7}},           {"0.5", false, -1.0f, {0.5f, -1, -1, -1}},
        {"3,4,5,6,7", false, 0.0f, {3, 4, 5, 6}}, {"255,128", false, 255.0f, {255, 128, 255, 255}},
    };
    for (const Case& c : cases)
    {
        float out[4] = {};
        ParseFloatList(c.text, c.repeat, c.fallback, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(out[i], c.expected[i]) << c.text << " " << i;
    }
}

TEST(MakePerpendicularFrame, GivesTwoUnitVectorsPerpendicularToTheAxisAndEachOther)
{
    // The axes include z, x and one lying in the xy plane, because a frame built by crossing with
    // a fixed helper vector breaks down when the axis is parallel to it.
    const C3DVector axes[] = {C3DVector(0, 0, 1), C3DVector(0.3f, 0.2f, 0.93f), C3DVector(1, 0, 0),
                              C3DVector(0.6f, 0.8f, 0), C3DVector(-0.5f, 0.5f, 0.707f)};
    for (C3DVector n : axes)
    {
        // Some of the axes are only roughly of unit length, such as (0.3, 0.2, 0.93) at about
        // 0.997, so a copy is normalised before use.
        n.Normalize();
        C3DVector a, b;
        MakePerpendicularFrame(n, a, b);
        EXPECT_NEAR(a.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(b.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(a.Dot(n), 0.0f, 1e-5f);
        EXPECT_NEAR(b.Dot(n), 0.0f, 1e-5f);
        EXPECT_NEAR(a.Dot(b), 0.0f, 1e-5f);
    }
}

TEST(AlignToGround, UpIsNormalFollowsTheNormalAndPlainPlantsOnlyNormalise)
{
    CTerrainDecorationInfo plain, upright;
    upright.m_upIsNormal = 1;
    CXForm scaled;
    // Uneven scales of 2, 3 and 4 make leftover scaling visible on whichever axis it remains. For
    // the plain plant the result must be the identity, which also shows that the tilted normal was
    // ignored.
    scaled.ScaleAxes(2.0f, 3.0f, 4.0f, false);
    CXForm a = scaled;
    AlignToGround(C3DVector(0.0f, 0.6f, 0.8f), &plain, a);
    EXPECT_TRUE(a.IsIdentity(1e-6f));
    CXForm b = scaled;
    const C3DVector normal(0.0f, 0.6f, 0.8f);
    AlignToGround(normal, &upright, b);
    // Row 2 is the up axis and must equal the normal, which is already of unit length (0.36 + 0.64
    // = 1). The other two rows are only required to be unit length and perpendicular to it; the
    // heading around the normal is left open.
    EXPECT_NEAR((b.m_orientation.m_rows[2] - normal).Length(), 0.0f, 1e-5f);
    for (const C3DVector& row : b.m_orientation.m_rows)
        EXPECT_NEAR(row.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(b.m_orientation.m_rows[0].Dot(normal), 0.0f, 1e-5f);
    EXPECT_NEAR(b.m_orientation.m_rows[1].Dot(normal), 0.0f, 1e-5f);
}

TEST_F(GroundDrawTest, ARadiusZeroPlantIsNeverBlockedAndBlocksNothing)
{
    CRenderablePatchGrid& grid = MakeTerrain(2, 2, 4.0f);
    auto* mesh = dynamic_cast<CShadedMesh*>(m_data->GetAssetByName("data/terrain/tree.mesh"));
    ASSERT_NE(mesh, nullptr);
    CTerrainDecorationInfo none, wide;
    wide.m_placementRadius = 1.0f;
    CPatchSquare* patch = grid.GetSquare(0, 0);
    CPatchRenderInfo* info = grid.GetRenderInfo(patch);
    ASSERT_NE(info, nullptr);
    // Adds to the patch's list directly, without asking whether the space is free, so the test can
    // stack plants in one spot.
    const auto place = [&](CTerrainDecorationInfo* plant, float x)
    {
        auto* instance = new CMeshInstance();
        const CXForm at(C3DVector(x, 1.0f, 0.0f));
        instance->Init(mesh, &at, nullptr);
        info->m_decorations.Add(instance, plant, 4);
    };
    place(&none, 1.0f);
    // A radius-0 plant in the same spot as another decoration: free.
    EXPECT_TRUE(IsDecorationSpaceFree(patch, grid, CXForm(C3DVector(1.0f, 1.0f, 0.0f)), &none, 1.0f));
    // The radius-0 decoration blocks no wide plant.
    EXPECT_TRUE(IsDecorationSpaceFree(patch, grid, CXForm(C3DVector(1.0f, 1.0f, 0.0f)), &wide, 1.0f));
    // Placed only after the checks above, since from here on this spot is taken for any plant with
    // a radius.
    place(&wide, 1.0f);
    // Both plants have radius 1, so they need 2 units between them: x = 2.9 is 1.9 away and
    // blocked, while x = 3.1 is 2.1 away and free.
    EXPECT_FALSE(IsDecorationSpaceFree(patch, grid, CXForm(C3DVector(2.9f, 1.0f, 0.0f)), &wide, 1.0f));
    EXPECT_TRUE(IsDecorationSpaceFree(patch, grid, CXForm(C3DVector(3.1f, 1.0f, 0.0f)), &wide, 1.0f));
    // A neighbour patch's decorations count too; the spacing scale grows the radius.
    EXPECT_FALSE(
        IsDecorationSpaceFree(grid.GetSquare(1, 0), grid, CXForm(C3DVector(4.5f, 1.0f, 0.0f)), &wide, 3.0f));
    // The distance is 3.5 across the patch border. At spacing 1 the two radii reach only 2, so the
    // place is free, while the spacing of 3 used before reaches past 3.5.
    EXPECT_TRUE(
        IsDecorationSpaceFree(grid.GetSquare(1, 0), grid, CXForm(C3DVector(4.5f, 1.0f, 0.0f)), &wide, 1.0f));
}
