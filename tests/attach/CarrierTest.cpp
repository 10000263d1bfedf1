// Attachment carriers: the creation walk over instance trees, the carrier's answers to its attach
// objects, and the static terrain attachment's tick, drawing and bounds.
#include "AttachTestTypes.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "level/StaticTerrainAttachment.h"
#include "mesh/AttachObjects.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"
#include "scene/Octree.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using namespace attachtest;

namespace
{

std::unique_ptr<CShadedMesh> BoxMesh(const char* name)
{
    return BuildShadedMesh(name, BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
}

// An effect point with a record per label; "-" stands for a null entry.
uint32_t AddEffects(CShadedMesh& mesh, std::initializer_list<const char*> labels)
{
    auto point = std::make_unique<CEffectAttachPoint>();
    for (const char* label : labels)
    {
        // The label is turned into a std::string because comparing two char pointers would compare
        // addresses.
        if (std::string(label) == "-")
            point->AddEntry(nullptr);
        else
            point->AddEntry(Record(label));
    }
    return uint32_t(mesh.AddAttachPoint(std::move(point), false, -1));
}

// Makes a point without records, used as the place where a child mesh is hung.
uint32_t AddGeneric(CShadedMesh& mesh)
{
    return uint32_t(mesh.AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1));
}

void AddSoundTriggers(CShadedMesh& mesh, int count)
{
    for (int i = 0; i < count; ++i)
        mesh.SoundTriggers().push_back(std::make_unique<CMeshSoundTrigger>());
}

std::unique_ptr<CAttachObject> MakeSoundGroup(CAttachObjectCarrier* carrier, CMeshInstance* instance)
{
    // The label packs the mesh name and its trigger count, so two triggers on Root read
    // "sound:Root:2" and one comparison of labels checks both.
    auto group = std::make_unique<TestObject>(std::string("sound:") + instance->GetMesh()->GetName() + ":" +
                                              std::to_string(instance->GetMesh()->SoundTriggers().size()));
    // A group belongs to a whole mesh, so it gets no attach point (-1) and no record.
    group->Init(carrier, instance, -1, nullptr);
    return group;
}

// Root (effects a, null, none, b; Mid; effects c; Side; two sound triggers)
//   Mid (Leaf; effects d)
//     Leaf (effects e; sound triggers)
//   Side (effects f)
struct EffectTree
{
    // Mid's point is added between two effect points of Root, and Leaf's before the effect point
    // of Mid, so a walk that simply followed the point order would give a different list.
    EffectTree()
    {
        root = BoxMesh("Root");
        AddEffects(*root, {"a", "-", "none", "b"});
        const uint32_t midPoint = AddGeneric(*root);
        cPoint = AddEffects(*root, {"c"});
        const uint32_t sidePoint = AddGeneric(*root);
        AddSoundTriggers(*root, 2);

        auto mid = BoxMesh("Mid");
        const uint32_t leafPoint = AddGeneric(*mid);
        AddEffects(*mid, {"d"});
        auto leaf = BoxMesh("Leaf");
        leafEffects = AddEffects(*leaf, {"e"});
        AddSoundTriggers(*leaf, 1);
        // Leaf has to go into Mid before Mid is moved into Root; after the next line mid is empty.
        mid->AddSubMesh(std::move(leaf), leafPoint);
        root->AddSubMesh(std::move(mid), midPoint);

        auto side = BoxMesh("Side");
        AddEffects(*side, {"f"});
        root->AddSubMesh(std::move(side), sidePoint);

        FinishShadedMesh(*root, nullptr);
        instance.Init(root.get(), nullptr, nullptr);
    }

    // Declared before instance, so it is destroyed after it and the instance does not outlive the
    // mesh it was built from.
    std::unique_ptr<CShadedMesh> root;
    CMeshInstance instance;
    uint32_t cPoint = 0;
    uint32_t leafEffects = 0;
};

std::vector<std::string> Labels(const CAttachObjectCarrier& carrier)
{
    std::vector<std::string> labels;
    // The reference cast throws std::bad_cast for an object of another type; a null entry in the
    // list is not allowed here.
    for (const auto& object : carrier.GetAttachObjects())
        labels.push_back(dynamic_cast<TestObject&>(*object).m_label);
    return labels;
}

// Swaps only the sound hook but saves and restores the whole table, so the change cannot reach
// later tests, even if an assertion ends the test early.
struct HookScope
{
    explicit HookScope(bool bSoundHook)
    {
        m_saved = GetAttachObjectHooks();
        GetAttachObjectHooks().CreateSoundTriggerGroup = bSoundHook ? MakeSoundGroup : nullptr;
    }
    ~HookScope() { GetAttachObjectHooks() = m_saved; }
    CAttachObjectHooks m_saved;
};

TEST(AttachCarrier, WalkOrderIsEffectPointsThenSoundGroupThenChildrenDepthFirst)
{
    TestTypeScope scope;
    HookScope hooks(true);
    EffectTree tree;
    CStaticTerrainAttachment carrier;
    carrier.CreateAttachObjects(&tree.instance);

    // Root gives a, b and c, with the null entry and "none" passed over, then its sound group.
    // Only then come the children: Mid gives d before Leaf's e and group, and Side's f is last.
    EXPECT_EQ(Labels(carrier),
              (std::vector<std::string>{"a", "b", "c", "sound:Root:2", "d", "e", "sound:Leaf:1", "f"}));
    // The full walk sets the owner when the carrier is also a game object; the qualified name
    // reads the field of the carrier base.
    EXPECT_EQ(carrier.CAttachObjectCarrier::m_owner, static_cast<CGameObject*>(&carrier));

    // Each object knows its carrier, its instance, its attach point and its record.
    CMeshInstance* mid = tree.instance.m_childEntries[0].first;
    ASSERT_NE(mid, nullptr);
    CMeshInstance* leaf = mid->m_childEntries[0].first;
    ASSERT_NE(leaf, nullptr);
    const auto& objects = carrier.GetAttachObjects();
    auto& c = dynamic_cast<TestObject&>(*objects[2]);
    EXPECT_EQ(c.m_carrier, &carrier);
    EXPECT_EQ(c.m_instance, &tree.instance);
    EXPECT_EQ(c.m_attachIndex, int32_t(tree.cPoint));
    EXPECT_EQ(dynamic_cast<TestRecord*>(c.m_data)->m_label, "c");
    auto& e = dynamic_cast<TestObject&>(*objects[5]);
    EXPECT_EQ(e.m_instance, leaf);
    EXPECT_EQ(e.m_attachIndex, int32_t(tree.leafEffects));
    auto& sound = dynamic_cast<TestObject&>(*objects[6]);
    EXPECT_EQ(sound.m_instance, leaf);
    EXPECT_EQ(sound.m_attachIndex, -1);
    EXPECT_EQ(sound.m_data, nullptr);
}

TEST(AttachCarrier, WithoutTheSoundHookTheGroupsAreLeftOut)
{
    TestTypeScope scope;
    HookScope hooks(false);
    EffectTree tree;
    CAttachObjectCarrier carrier;
    carrier.CreateAttachObjects(&tree.instance);
    EXPECT_EQ(Labels(carrier), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    // Not a game object.
    EXPECT_EQ(carrier.m_owner, nullptr);
}

TEST(AttachCarrier, ATreeWithoutEffectsOrTriggersGivesNothing)
{
    TestTypeScope scope;
    HookScope hooks(true);
    auto root = BoxMesh("Plain");
    const uint32_t point = AddGeneric(*root);
    // The child hangs on a point that has no records, so the walk goes through both meshes and
    // still finds nothing to make.
    root->AddSubMesh(BoxMesh("Child"), point);
    FinishShadedMesh(*root, nullptr);
    CMeshInstance instance;
    instance.Init(root.get(), nullptr, nullptr);

    CStaticTerrainAttachment carrier;
    carrier.CreateAttachObjects(&instance);
    EXPECT_TRUE(carrier.GetAttachObjects().empty());
    carrier.CreateAttachObjects(nullptr);
    EXPECT_TRUE(carrier.GetAttachObjects().empty());
}

TEST(AttachCarrier, OnePointAppendsItsObjectsAndLeavesTheOwnerAlone)
{
    TestTypeScope scope;
    HookScope hooks(true);
    EffectTree tree;
    CStaticTerrainAttachment carrier;
    carrier.CreateAttachObjectsForPoint(&tree.instance, 0);
    // Making one point's objects does not set the owner, unlike the walk over the whole tree.
    EXPECT_EQ(carrier.CAttachObjectCarrier::m_owner, nullptr);
    carrier.CreateAttachObjectsForPoint(&tree.instance, tree.cPoint);
    // Not effect points, outside the table, no instance: nothing.
    carrier.CreateAttachObjectsForPoint(&tree.instance, 1);
    carrier.CreateAttachObjectsForPoint(&tree.instance, 999);
    carrier.CreateAttachObjectsForPoint(nullptr, 0);
    EXPECT_EQ(Labels(carrier), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(AttachCarrier, DestroyingTheCarrierDeletesItsObjectsInOrder)
{
    TestTypeScope scope;
    HookScope hooks(false);
    EffectTree tree;
    {
        CAttachObjectCarrier carrier;
        carrier.CreateAttachObjects(&tree.instance);
        Events().clear();
    }
    EXPECT_EQ(Events(), (std::vector<std::string>{"delete a", "delete b", "delete c", "delete d", "delete e",
                                                  "delete f"}));

    Events().clear();
    auto carrier = std::make_unique<CStaticTerrainAttachment>();
    carrier->CreateAttachObjectsForPoint(&tree.instance, tree.cPoint);
    // A null entry has to be tolerated: it goes away with the rest and logs nothing.
    carrier->m_attachObjects.push_back(nullptr);
    carrier->DestroyAttachObjects();
    EXPECT_TRUE(carrier->GetAttachObjects().empty());
    EXPECT_EQ(Events(), (std::vector<std::string>{"delete c"}));
    // The carrier can be filled again after DestroyAttachObjects; this time the deletion comes
    // from its destructor.
    carrier->CreateAttachObjectsForPoint(&tree.instance, 0);
    Events().clear();
    carrier.reset();
    EXPECT_EQ(Events(), (std::vector<std::string>{"delete a", "delete b"}));
}

TEST(AttachCarrier, TriggerValuesAndEmitterColourOfAPlainCarrier)
{
    CAttachObjectCarrier carrier;
    const struct
    {
        int32_t m_id;
        float m_value;
    } cases[] = {{0, 1.0f}, {1, 0.0f}, {-1, 0.0f}, {41, 0.0f}, {0x7FFFFFFF, 0.0f}};
    // Id 0 reads 1 and each other id in the table reads 0, including -1 and the largest int.
    for (const auto& c : cases)
        EXPECT_EQ(carrier.GetTriggerValue(c.m_id), c.m_value) << c.m_id;

    // Starts from another colour to show that the call writes 0xFFFFFFFF to its argument as well
    // as returning it.
    CColor colour(0x12345678u);
    EXPECT_EQ(carrier.GetEmitterColor(colour).m_value, 0xFFFFFFFFu);
    EXPECT_EQ(colour.m_value, 0xFFFFFFFFu);
    EXPECT_EQ(carrier.m_stopping, 0);
    EXPECT_EQ(carrier.m_owner, nullptr);

    CStaticTerrainAttachment terrain;
    EXPECT_EQ(terrain.GetTriggerValue(0), 1.0f);
    EXPECT_EQ(terrain.GetTriggerValue(3), 0.0f);
}

TEST(StaticTerrainAttachment, TicksAndDrawsItsObjectsInOrder)
{
    TestTypeScope scope;
    CStaticTerrainAttachment attachment;
    // Compares the whole flag word, so any extra bit fails too.
    EXPECT_EQ(attachment.GetFlags(), OBJECT_FLAG_SUBCLASS_200) << "bit 0 clear, 0x200 set";
    EXPECT_STREQ(attachment.GetName(), "<Static Terrain Attachment>");
    attachment.m_attachObjects.push_back(std::make_unique<TestObject>("one"));
    // The null entry between the two has to be skipped by both Tick and OnVisible.
    attachment.m_attachObjects.push_back(nullptr);
    attachment.m_attachObjects.push_back(std::make_unique<TestObject>("two"));

    attachment.Tick(0.5f);
    CSceneDrawContext context;
    attachment.OnVisible(context);
    EXPECT_EQ(Events(), (std::vector<std::string>{"update one 0.500000", "update two 0.500000", "render one",
                                                  "render two"}));
}

struct BoundsCase
{
    const char* m_name;
    std::vector<CBox> m_objects;
    // The box without a level; with one, a zero-size result sits at the root's minimum corner.
    CBox m_expected;
    bool m_renderable;
};

// No coordinate of the minimum corner is zero, so a result placed there cannot be mistaken for one
// at the origin.
const CBox ROOT_BOX(C3DVector(-100, -50, -10), C3DVector(100, 50, 30));

std::vector<BoundsCase> BoundsCases()
{
    // Zero size but away from the origin: if it were merged, the box of first and second would
    // reach to 5 in x and y.
    const CBox zeroAway(C3DVector(5, 5, 5), C3DVector(5, 5, 5));
    const CBox first(C3DVector(1, 2, 3), C3DVector(2, 3, 4));
    // Flat in y only, which still counts as a size. Merged with first, the minimum is (-4, 2, 0),
    // with y from min(2, 2.5), and the maximum is (2, 3, 10).
    const CBox second(C3DVector(-4, 2.5f, 0), C3DVector(0, 2.5f, 10));
    return {
        {"no objects", {}, CBox(), false},
        {"zero-size objects do not count", {CBox(), zeroAway}, CBox(), false},
        {"one object", {first}, first, true},
        {"two objects are merged", {first, second}, CBox(C3DVector(-4, 2, 0), C3DVector(2, 3, 10)), true},
        {"a zero-size object between them is passed over",
         {second, zeroAway, first},
         CBox(C3DVector(-4, 2, 0), C3DVector(2, 3, 10)),
         true},
    };
}

void ExpectBox(const CBox& actual, const CBox& expected)
{
    // Checked one coordinate at a time so that a failure names the one that is off; exact equality
    // works because the expected merge only picks among the input values.
    EXPECT_EQ(actual.m_min.x, expected.m_min.x);
    EXPECT_EQ(actual.m_min.y, expected.m_min.y);
    EXPECT_EQ(actual.m_min.z, expected.m_min.z);
    EXPECT_EQ(actual.m_max.x, expected.m_max.x);
    EXPECT_EQ(actual.m_max.y, expected.m_max.y);
    EXPECT_EQ(actual.m_max.z, expected.m_max.z);
}

// bLevel tells whether the root's corner is expected as the start, not whether a level exists: the
// test with a level also passes false while its octree has no root.
void RunBoundsCases(bool bLevel)
{
    for (const BoundsCase& c : BoundsCases())
    {
        SCOPED_TRACE(std::string(c.m_name) + (bLevel ? " (level)" : " (no level)"));
        CStaticTerrainAttachment attachment;
        for (const CBox& box : c.m_objects)
            attachment.m_attachObjects.push_back(std::make_unique<TestObject>("o", box));
        attachment.UpdateBounds();
        CBox expected = c.m_expected;
        // Only the cases without a sized object move to the corner (-100, -50, -10); a box made
        // from objects is the same with or without a level.
        if (bLevel && !c.m_renderable)
            expected = CBox(ROOT_BOX.m_min, ROOT_BOX.m_min);
        ExpectBox(attachment.m_box, expected);
        EXPECT_EQ((attachment.CBoundedObject::m_flags & BOUNDED_RENDERABLE) != 0, c.m_renderable);
        EXPECT_TRUE(attachment.IsStatic());
        EXPECT_FALSE(attachment.IsInHierarchy());
    }
}

TEST(StaticTerrainAttachment, BoundsWithoutALevelStartAtTheOrigin)
{
    ASSERT_EQ(GetGameWorld(), nullptr);
    RunBoundsCases(false);
}

// The seam's lambda captures nothing, so it reaches the octree of the moment through this pointer.
COctree* g_levelOctree = nullptr;

// A world whose level the test sets.
struct LevelWorld : CGameWorld
{
    void SetLevel(CGameObject* level) { m_level = level; }
};

TEST(StaticTerrainAttachment, BoundsWithALevelStartAtTheRootsMinimumCorner)
{
    const CWorldSeams savedSeams = GetWorldSeams();
    GetWorldSeams().level.GetOctree = [](CGameObject*) { return g_levelOctree; };
    {
        LevelWorld world;
        world.Init(nullptr, nullptr, nullptr, false);
        CGameObject level;
        world.SetLevel(&level);

        // A level whose octree has no root yet: the origin.
        COctree octree;
        g_levelOctree = &octree;
        RunBoundsCases(false);

        // The same octree, now with a root: from here empty results sit at the root's minimum
        // corner.
        octree.CreateRoot(ROOT_BOX);
        RunBoundsCases(true);

        g_levelOctree = nullptr;
        RunBoundsCases(false);
        // level is destroyed before world, being declared after it, so the world must let go of it
        // first.
        world.SetLevel(nullptr);
    }
    GetWorldSeams() = savedSeams;
}

} // namespace
