// The imposter set's membership, box tree, cache file, fading and the quad geometry it shows the
// renderer.
#include "mesh/ImposterSet.h"

#include "ShadedMeshTestUtil.h"
#include "core/Hash.h"
#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "mesh/MeshInstance.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Records the custom-texture requests and answers them (or refuses them all).
class ImposterRasterizer : public meshtest::RecordingRasterizer
{
public:
    int32_t CreateCustomTextures(CTextureBitmap* bitmap, std::vector<uint32_t>& formats, int32_t width,
                                 int32_t height, int32_t, bool renderTarget, bool, bool, bool, bool) override
    {
        // The request is recorded before it is answered, so a refused one is seen too. Width and
        // height go into one flat list, two entries per call, which makes m_sizes[0] the first
        // width.
        m_formats = formats;
        m_sizes.push_back(width);
        m_sizes.push_back(height);
        m_renderTargets += renderTarget ? 1 : 0;
        if (m_refuse)
            return -1;
        bitmap->SetHardwareTexture(&m_texture);
        return 0;
    }
    // Copies the list, so each entry holds the sources of one upload call.
    void UploadRenderableSources(std::vector<CRenderableSource*>& sources) override { m_uploads.push_back(sources); }

    std::vector<uint32_t> m_formats;
    std::vector<int32_t> m_sizes;
    int m_renderTargets = 0;
    bool m_refuse = false;
};

// A unit box whose checker uses one colour twice, so that its average is exactly that colour.
std::unique_ptr<CShadedMesh> ColouredBox(CColor colour)
{
    auto mesh = BuildShadedMesh("Block", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    mesh->SetMaterials({BuildCheckerMaterial("Block", 8, colour, colour)});
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// A row of instances sharing one mesh, with box i covering x from 3i to 3i + 1. The mesh is
// declared first and so is destroyed after the instances that point to it.
struct Members
{
    explicit Members(size_t count, CColor colour = CColor(200, 100, 50))
    {
        mesh = ColouredBox(colour);
        for (size_t i = 0; i < count; ++i)
        {
            auto instance = std::make_unique<CMeshInstance>();
            CXForm at(C3DVector(float(i) * 3.0f, 0.0f, 0.0f));
            instance->Init(mesh.get(), &at, nullptr);
            instances.push_back(std::move(instance));
        }
    }
    // Joins in index order, so in a fresh set instance i gets slot i. The set must not use these
    // pointers after this object is gone.
    void JoinAll(CImposterSet& set)
    {
        for (auto& instance : instances)
            set.AddObject(instance.get());
    }
    std::unique_ptr<CShadedMesh> mesh;
    std::vector<std::unique_ptr<CMeshInstance>> instances;
};

class ImposterSetTest : public ::testing::Test
{
protected:
    // The caller owns the set, which therefore dies at the end of the test body, before the
    // fixture's rasterizer and folder.
    std::unique_ptr<CImposterSet> MakeSet(uint32_t sections = 4, uint32_t quads = 16, const char* cache = nullptr)
    {
        return std::make_unique<CImposterSet>(sections, quads, 256, 70.0f, 0.1f, cache);
    }
    ImposterRasterizer m_rasterizer;
    test::TempDir m_dir;
};

TEST_F(ImposterSetTest, ConstructionMakesOneRenderTargetMaterialPerSectionAndUploadsOnce)
{
    test::LogCapture log;
    auto set = MakeSet(3, 8);

    EXPECT_TRUE(log.Contains("CImposterSet: Initializing - 3 sections, 8 quads!")) << log.Text();
    EXPECT_FALSE(log.Contains("No Custom Texture"));
    // The comparison covers order as well as content, so reordering the requested formats fails
    // the test.
    EXPECT_EQ(m_rasterizer.m_formats, (std::vector<uint32_t>{21, 26, 25, 24, 23, 22}));
    EXPECT_EQ(m_rasterizer.m_renderTargets, 3);
    EXPECT_EQ(m_rasterizer.m_sizes[0], 256);
    ASSERT_EQ(set->GetMaterialCount(), 3u);
    for (uint32_t s = 0; s < 3; ++s)
    {
        CMaterial* material = set->GetMaterial(s);
        ASSERT_NE(material, nullptr);
        EXPECT_STREQ(material->GetName(), "Imposter Texture");
        // The mask looks at bit 0 and bits 16 to 21. Bits 16 and 17 must be set and the other five
        // clear; flags outside the mask are not checked.
        EXPECT_EQ(material->m_materialFlags & 0x3F0001u, 0x30000u);
        EXPECT_EQ(material->GetPrimaryBitmap()->GetWidth(), 256u);
        EXPECT_FLOAT_EQ(set->m_sections[s].m_texelSize, 1.0f / 256.0f);
        // A new section has no node yet, so it belongs to no pass and nothing is drawn for it.
        EXPECT_FALSE(set->IsSectionInPass(s, 0));
    }
    EXPECT_EQ(set->m_flags, 0x1140u);
    // The square root of 12 is about 3.46, the diagonal of a cube of side 2; the bounding radius
    // is half of that, about 1.73.
    EXPECT_FLOAT_EQ(set->m_originRadius, std::sqrt(12.0f));
    EXPECT_FLOAT_EQ(set->m_boundingRadius, std::sqrt(12.0f) * 0.5f);
    // The three sections share one upload, and that upload lists one source.
    ASSERT_EQ(m_rasterizer.m_uploads.size(), 1u);
    EXPECT_EQ(m_rasterizer.m_uploads[0].size(), 1u);
    EXPECT_EQ(set->GetSource(), static_cast<CRenderableSource*>(set.get()));
    EXPECT_FLOAT_EQ(set->m_minimumFadeOpacity, 0.2f);
}

TEST_F(ImposterSetTest, ASectionWithoutATextureIsLoggedAndKept)
{
    m_rasterizer.m_refuse = true;
    test::LogCapture log;
    auto set = MakeSet(2, 4);
    EXPECT_TRUE(log.Contains("CImposterSet: No Custom Texture!")) << log.Text();
    // Material indices must keep matching section indices, so a refused texture leaves the
    // material in place.
    EXPECT_NE(set->GetMaterial(1), nullptr);
}

TEST_F(ImposterSetTest, NoSectionsMeansNoUpload)
{
    auto set = MakeSet(0, 64);
    EXPECT_TRUE(m_rasterizer.m_uploads.empty());
}

TEST_F(ImposterSetTest, TooManyQuadsForSixteenBitIndicesAreLowered)
{
    test::LogCapture log;
    auto set = MakeSet(300, 64);
    // 300 sections of 64 quads would need 76800 vertices, more than 16 bits can number. 65536 /
    // 1200 rounds down to 54 quads, which makes 64800 vertices.
    EXPECT_EQ(set->m_quadsPerSection, 65536u / (300u * 4u));
    EXPECT_TRUE(log.Contains("exceed 16-bit indices")) << log.Text();
    // Widened to 64 bits first, so that a product that is too large cannot wrap round and pass.
    EXPECT_LE(uint64_t(set->m_sectionCount) * set->m_quadsPerSection * 4, 65536u);
}

TEST_F(ImposterSetTest, MembershipSetsSlotsCullSizeAndDiscardsTheTree)
{
    Members members(3);
    auto set = MakeSet();
    members.JoinAll(*set);
    // Joining a second time must not add a second entry, so the count stays at 3.
    set->AddObject(members.instances[1].get());
    ASSERT_EQ(set->m_objects.size(), 3u);
    EXPECT_EQ(members.instances[2]->m_imposterSlot, 2);
    EXPECT_FLOAT_EQ(members.instances[0]->m_cullPixelSize, 1.0f);

    set->BuildTree();
    ASSERT_FALSE(set->m_tree.empty());
    // Removal leaves a hole in m_objects instead of closing up, so the slots stored in the other
    // instances stay right. The entry still names its leaf, which is marked absent and loses its
    // object.
    set->RemoveObject(members.instances[1].get());
    EXPECT_EQ(members.instances[1]->m_imposterSlot, -1);
    EXPECT_EQ(set->m_objects[1].m_instance, nullptr);
    uint32_t leaf = set->m_objects[1].m_node;
    EXPECT_FALSE(set->m_tree[leaf].m_present);
    EXPECT_EQ(set->m_tree[leaf].m_object, nullptr);

    // Closing the hole moves the last member from slot 2 to slot 1, so the slot kept in the
    // instance has to be rewritten along with the list.
    set->CompactObjects();
    ASSERT_EQ(set->m_objects.size(), 2u);
    EXPECT_EQ(members.instances[2]->m_imposterSlot, 1);

    // A non-member only has its slot reset.
    members.instances[1]->m_imposterSlot = 40;
    set->RemoveObject(members.instances[1].get());
    EXPECT_EQ(members.instances[1]->m_imposterSlot, -1);
    EXPECT_EQ(set->m_objects.size(), 2u);
}

TEST_F(ImposterSetTest, ADestroyedMemberLeavesTheLevelSet)
{
    auto set = MakeSet();
    // The set is made the level's set before any member dies. The inner scope then destroys the
    // members while the set is alive, and their entries must become null instead of dangling.
    SetLevelImposterSet(set.get());
    {
        Members members(2);
        members.JoinAll(*set);
    }
    EXPECT_EQ(set->m_objects[0].m_instance, nullptr);
    EXPECT_EQ(set->m_objects[1].m_instance, nullptr);
    // Destroying the set must also clear the level's pointer to it.
    set.reset();
    EXPECT_EQ(GetLevelImposterSet(), nullptr);
}

// Expected size of the tree for a number of members. The leaves follow a full upper part: 5
// members need a leaf row with room for 8, so there are 7 interior nodes and 7 + 5 = 12 in all.
// Node 6 would have children 13 and 14, past the end, and so is absent.
struct TreeShape
{
    size_t members;
    size_t nodes;
    std::vector<uint32_t> absent;
};

class ImposterTreeShapes : public ImposterSetTest, public ::testing::WithParamInterface<TreeShape>
{
};

TEST_P(ImposterTreeShapes, TheTreeIsCompleteInHeapOrder)
{
    const TreeShape& shape = GetParam();
    Members members(shape.members);
    auto set = MakeSet();
    members.JoinAll(*set);
    set->BuildTree();
    ASSERT_EQ(set->m_tree.size(), shape.nodes);
    // Leaves come last, so what remains in front is interior: 12 - 5 = 7 puts the leaves at 7 to
    // 11.
    const uint32_t interior = uint32_t(shape.nodes - shape.members);
    for (uint32_t k = 0; k < shape.nodes; ++k)
    {
        bool absent = std::find(shape.absent.begin(), shape.absent.end(), k) != shape.absent.end();
        EXPECT_EQ(set->m_tree[k].m_present, !absent) << k;
        // An object marks a leaf, and an interior node has none; other code tells the two apart by
        // this pointer.
        EXPECT_EQ(set->m_tree[k].m_object != nullptr, k >= interior) << k;
        EXPECT_EQ(set->m_tree[k].m_section, IMPOSTER_NONE16);
    }
    // Every member's leaf names it back; the root bounds everything.
    CBox all;
    // The first box starts the union, so the result does not depend on what a default box holds.
    for (size_t i = 0; i < shape.members; ++i)
    {
        uint32_t node = set->m_objects[i].m_node;
        ASSERT_GE(node, interior);
        EXPECT_EQ(set->m_tree[node].m_object, members.instances[i].get());
        CBox box = members.instances[i]->GetExactWorldBounds(true);
        if (i == 0)
            all = box;
        else
            all.AddBox(box);
    }
    // The members are spread along x, so x is the axis on which a missed member would show.
    EXPECT_FLOAT_EQ(set->m_tree[0].m_box.m_min.x, all.m_min.x);
    EXPECT_FLOAT_EQ(set->m_tree[0].m_box.m_max.x, all.m_max.x);
}

INSTANTIATE_TEST_SUITE_P(Members, ImposterTreeShapes,
                         ::testing::Values(TreeShape{1, 1, {}}, TreeShape{3, 6, {}}, TreeShape{4, 7, {}},
                                           TreeShape{5, 12, {6}}));

TEST_F(ImposterSetTest, LeafColoursComeFromTheTextureAndTheInstanceColour)
{
    Members members(2, CColor(200, 100, 50));
    // The instance colour scales the texture colour: red 200 * 0.5 = 100, with alpha left at 255.
    // The root's red is then (200 + 100) / 2 = 150.
    members.instances[1]->SetColor(C3DVector(0.5f, 1.0f, 1.0f), true);
    auto set = MakeSet();
    members.JoinAll(*set);
    set->BuildTree();
    CColor first = set->m_tree[set->m_objects[0].m_node].m_colour;
    CColor second = set->m_tree[set->m_objects[1].m_node].m_colour;
    EXPECT_EQ(first, CColor(200, 100, 50, 255));
    EXPECT_NEAR(second.GetRed(), 100, 1);
    EXPECT_EQ(second.GetAlpha(), 255);
    // The root averages its children.
    EXPECT_NEAR(set->m_tree[0].m_colour.GetRed(), 150, 1);
}

TEST_F(ImposterSetTest, TheCacheFileHoldsTheTreeByteForByteAndLoadsEveryNode)
{
    const std::string path = m_dir / "CachedImposters.bin";
    Members members(5);
    {
        auto set = MakeSet(4, 16, path.c_str());
        members.JoinAll(*set);
        test::LogCapture log;
        set->BuildTree();
        EXPECT_TRUE(log.Contains("ImposterSet: Building AABB BSP Tree...")) << log.Text();
        EXPECT_TRUE(log.Contains("ImposterSet: Saving to File."));
        EXPECT_FALSE(set->m_tree[6].m_present);

        std::string bytes = m_dir.ReadFile("CachedImposters.bin");
        // A header of four words, one node index for each member, then 28 bytes a node: 16 + 20 +
        // 336 = 372 bytes.
        ASSERT_EQ(bytes.size(), 16u + 4u * 5u + 28u * 12u);
        // Copies the word out, because a cast pointer into a char buffer could break alignment and
        // aliasing rules.
        auto u32 = [&](size_t at) {
            uint32_t v;
            std::memcpy(&v, bytes.data() + at, 4);
            return v;
        };
        // The header holds the version, the key, the member count and the node count, in that
        // order.
        EXPECT_EQ(u32(0), 1u);
        EXPECT_EQ(u32(4), set->ComputeCacheKey());
        EXPECT_EQ(u32(8), 5u);
        EXPECT_EQ(u32(12), 12u);
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(u32(16 + 4 * i), set->m_objects[i].m_node);
        // The nodes start after the header and five indices, at byte 36. The box comes first in a
        // node and the colour sits at byte 24.
        const size_t root = 16 + 20;
        float minX;
        std::memcpy(&minX, bytes.data() + root, 4);
        EXPECT_FLOAT_EQ(minX, set->m_tree[0].m_box.m_min.x);
        EXPECT_EQ(u32(root + 24), set->m_tree[0].m_colour.m_value);
    }
    // The first set is gone but the instances live on, so their slots go back to -1, the value of
    // a non-member, before they join the next set.
    for (auto& instance : members.instances)
        instance->m_imposterSlot = -1;
    auto again = MakeSet(4, 16, path.c_str());
    members.JoinAll(*again);
    test::LogCapture log;
    again->BuildTree();
    EXPECT_TRUE(log.Contains("ImposterSet: Loaded From File.")) << log.Text();
    ASSERT_EQ(again->m_tree.size(), 12u);
    // Node 6 was absent when the tree was built. The 28 bytes of a node go to the box and the
    // colour and leave no room for that mark, so a loaded tree has each node present.
    EXPECT_TRUE(again->m_tree[6].m_present);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(again->m_tree[again->m_objects[i].m_node].m_object, members.instances[i].get());
}

TEST_F(ImposterSetTest, TheKeyIsTheCrcOfTransformsAndMeshIdentifiers)
{
    Members members(1);
    auto set = MakeSet();
    members.JoinAll(*set);
    const CXForm& world = members.instances[0]->GetWorldXForm();
    // Twelve floats without padding: three orientation rows at 0, 3 and 6, then the position at 9.
    // Copying 12 bytes a row keeps anything else in the types out of the sum.
    float words[12] = {};
    for (int r = 0; r < 3; ++r)
        std::memcpy(&words[r * 3], &world.m_orientation.m_rows[r], 12);
    std::memcpy(&words[9], &world.m_position, 12);
    uint8_t zeros[16] = {};
    // The second call continues from the first result, so the key is one running sum over 48 bytes
    // of transform and 16 of mesh identifier. Changing the order of either part would make
    // existing cache files stale.
    uint32_t expected = UpdateCRC32(UpdateCRC32(0, words, 48), zeros, 16);
    EXPECT_EQ(set->ComputeCacheKey(), expected);
}

TEST_F(ImposterSetTest, AMovedMemberMakesTheCacheStaleAndItIsRewritten)
{
    const std::string path = m_dir / "CachedImposters.bin";
    Members members(3);
    auto set = MakeSet(4, 16, path.c_str());
    members.JoinAll(*set);
    set->BuildTree();
    const std::string before = m_dir.ReadFile("CachedImposters.bin");

    // Moves the member from x = 6 to x = 50, which changes the transform that goes into the key.
    // The tree is then reset so that BuildTree has to look at the file again.
    members.instances[2]->SetLocalTransform(CXForm(C3DVector(50, 0, 0)));
    set->ResetTree();
    test::LogCapture log;
    set->BuildTree();
    EXPECT_FALSE(log.Contains("Loaded From File")) << log.Text();
    const std::string after = m_dir.ReadFile("CachedImposters.bin");
    // Bytes 4 to 7 hold the key, so this shows that the file was written again under the new one.
    EXPECT_NE(before.substr(4, 4), after.substr(4, 4));
}

// One way to damage a good file: cut it to a length, then overwrite one word. The word must lie
// inside what was kept.
struct BadCache
{
    const char* name;
    size_t keep;          // bytes kept (npos: all)
    size_t patchAt;       // npos: none
    uint32_t patchValue;
};

class ImposterBadCaches : public ImposterSetTest, public ::testing::WithParamInterface<BadCache>
{
};

TEST_P(ImposterBadCaches, AreIgnoredAndRewritten)
{
    const BadCache& bad = GetParam();
    const std::string path = m_dir / "CachedImposters.bin";
    Members members(3);
    std::string good;
    {
        auto set = MakeSet(4, 16, path.c_str());
        members.JoinAll(*set);
        set->BuildTree();
        good = m_dir.ReadFile("CachedImposters.bin");
    }
    std::string bytes = good.substr(0, std::min(bad.keep, good.size()));
    if (bad.patchAt != std::string::npos)
        std::memcpy(bytes.data() + bad.patchAt, &bad.patchValue, 4);
    m_dir.WriteFile("CachedImposters.bin", bytes);

    // As if they had not joined a set before; the set that wrote the good file is already
    // destroyed.
    for (auto& instance : members.instances)
        instance->m_imposterSlot = -1;
    auto set = MakeSet(4, 16, path.c_str());
    members.JoinAll(*set);
    test::LogCapture log;
    set->BuildTree();
    EXPECT_FALSE(log.Contains("Loaded From File")) << bad.name;
    EXPECT_EQ(set->m_tree.size(), 6u);
    // The members did not move, so the rebuilt tree must give the same bytes as the good file.
    EXPECT_EQ(m_dir.ReadFile("CachedImposters.bin"), good) << bad.name;
}

constexpr size_t kAll = std::string::npos;
// Three members give 6 nodes and a file of 16 + 12 + 168 bytes. A length of 12 stops before the
// node count, and five nodes lack the last one. The huge count times 28 does not fit in 32 bits.
// Index 6 is one past the last node, 5.
INSTANTIATE_TEST_SUITE_P(Files, ImposterBadCaches,
                         ::testing::Values(BadCache{"empty", 0, kAll, 0}, BadCache{"header only", 12, kAll, 0},
                                           BadCache{"truncated nodes", 16 + 12 + 28 * 5, kAll, 0},
                                           BadCache{"version", kAll, 0, 2}, BadCache{"key", kAll, 4, 1234},
                                           BadCache{"member count", kAll, 8, 4},
                                           BadCache{"huge node count", kAll, 12, 0x7FFFFFFFu},
                                           BadCache{"node index past the tree", kAll, 16, 6}),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in a parameter
                             // name, so the spaces have to go. The names must also stay distinct.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

TEST_F(ImposterSetTest, BoundsChangesRefitAncestorsAndDirtyTheSection)
{
    Members members(4);
    auto set = MakeSet();
    members.JoinAll(*set);
    set->BuildTree();
    uint32_t leaf = set->m_objects[0].m_node;
    // Four members fill nodes 3 to 6. The parent is therefore node 1 or 2, and the root is one
    // step above it.
    ASSERT_GE(leaf, 3u);
    const uint32_t parent = (leaf - 1) / 2;
    // Sets by hand what an update would leave: the parent owns section 2 and the leaf is a quad.
    // The change starts at the leaf, so the section to dirty has to be found by way of an
    // ancestor.
    set->m_tree[parent].m_section = 2;
    set->m_sections[2].m_node = int32_t(parent);
    set->m_tree[leaf].m_quad = 0;

    members.instances[0]->SetLocalTransform(CXForm(C3DVector(-20, 0, 0)));
    set->UpdateObjectBounds(members.instances[0].get());
    EXPECT_TRUE(set->m_sections[2].m_dirty);
    // The box starts at its instance's origin, so its minimum is -20. The other members lie at 0
    // or above, so the same minimum must reach the parent and the root.
    EXPECT_FLOAT_EQ(set->m_tree[leaf].m_box.m_min.x, -20.0f);
    EXPECT_FLOAT_EQ(set->m_tree[parent].m_box.m_min.x, -20.0f);
    EXPECT_FLOAT_EQ(set->m_tree[0].m_box.m_min.x, -20.0f);
}

TEST_F(ImposterSetTest, ResetTreeRestoresFadingOpacitiesAndFreesSections)
{
    Members members(2);
    auto set = MakeSet();
    members.JoinAll(*set);
    set->BuildTree();
    uint32_t leaf = set->m_objects[0].m_node;
    set->m_fadeOut.insert(leaf);
    // Opacity falls by one per unit of time: 1 - 0.5 = 0.5. The long tick that follows stops at
    // the minimum of 0.2, and the leaf stays in the set there, still marked as fading.
    set->FadeTick(0.5f);
    EXPECT_FLOAT_EQ(members.instances[0]->GetOpacity(), 0.5f);
    set->FadeTick(10.0f);
    EXPECT_FLOAT_EQ(members.instances[0]->GetOpacity(), 0.2f);
    EXPECT_EQ(set->m_fadeOut.size(), 1u);
    EXPECT_TRUE(set->m_tree[leaf].m_fading);

    // Moves the leaf from one set to the other by hand. Fading in starts from the current opacity,
    // 0.2 + 0.5 = 0.7, and the leaf leaves the set once it is back at full.
    set->m_fadeOut.clear();
    set->m_fadeIn.insert(leaf);
    set->FadeTick(0.5f);
    EXPECT_FLOAT_EQ(members.instances[0]->GetOpacity(), 0.7f);
    set->FadeTick(1.0f);
    set->FadeTick(0.1f);
    EXPECT_TRUE(set->m_fadeIn.empty());
    EXPECT_FALSE(set->m_tree[leaf].m_fading);

    // Leaves the instance half faded. Its opacity outlives the tree, so ResetTree has to put it
    // back to 1 or the mesh would stay see-through with nothing left to fade it in.
    set->m_fadeOut.insert(leaf);
    set->FadeTick(0.5f);
    set->m_sections[0].m_node = 0;
    set->ResetTree();
    EXPECT_FLOAT_EQ(members.instances[0]->GetOpacity(), 1.0f);
    EXPECT_TRUE(set->m_tree.empty());
    EXPECT_TRUE(set->m_fadeOut.empty());
    EXPECT_EQ(set->m_sections[0].m_node, -1);
}

TEST_F(ImposterSetTest, QuadGeometryFollowsTheCornerTable)
{
    Members members(1);
    auto set = MakeSet(2, 4);
    members.JoinAll(*set);
    set->BuildTree();
    CImposterNode& leaf = set->m_tree[0];
    // A set with one member has its leaf at node 0. The billboard and box are set by hand, with a
    // different half size on each axis so that a swapped axis shows.
    leaf.m_billboard = CXForm(C3DVector(10, 0, 0));
    leaf.m_localBox = CBox(C3DVector(-1, -2, -3), C3DVector(1, 2, 3));
    set->m_sections[1].m_node = 0;
    set->m_sections[1].m_quads = {0};
    set->m_sections[1].m_cells = {{0, 0, 63, 63}};

    // Counts cover the one quad in use, while the first vertex and face follow from the full size
    // of the section before: 4 quads make 16 vertices and 8 faces.
    EXPECT_EQ(set->GetSectionFaceCount(1), 2u);
    EXPECT_EQ(set->GetSectionVertexCount(1), 4u);
    EXPECT_EQ(set->GetSectionFirstVertex(1), 16u);
    EXPECT_EQ(set->GetSectionFirstFace(1), 8u);
    uint16_t even[3], odd[3];
    // The return value is the highest index of the face. The two triangles share corners 0 and 2:
    // (0, 1, 2) and (0, 2, 3), each moved up by 16.
    EXPECT_EQ(set->GetFaceVertices(1, 0, even), 18);
    EXPECT_EQ(set->GetFaceVertices(1, 1, odd), 19);
    EXPECT_EQ((std::vector<uint16_t>{even[0], even[1], even[2]}), (std::vector<uint16_t>{16, 17, 18}));
    EXPECT_EQ((std::vector<uint16_t>{odd[0], odd[1], odd[2]}), (std::vector<uint16_t>{16, 18, 19}));

    // A leaf stands at the middle of its box; corner 1 is (max y, max z).
    C3DVector p;
    set->GetVertexPosition(1, 1, p);
    EXPECT_FLOAT_EQ(p.x, 10.0f);
    EXPECT_FLOAT_EQ(p.y, 2.0f);
    EXPECT_FLOAT_EQ(p.z, 3.0f);
    float uv[2];
    ASSERT_TRUE(set->GetVertexUV(1, 1, 0, uv));
    // The cell's edges are moved to texel centres: texel 0 gives 0.5 / 256 and texel 63 gives 63.5
    // / 256. Sampling then does not reach into a neighbouring cell.
    EXPECT_FLOAT_EQ(uv[0], 0.5f / 256.0f);
    EXPECT_FLOAT_EQ(uv[1], 0.5f / 256.0f);
    ASSERT_TRUE(set->GetVertexUV(1, 3, 0, uv));
    EXPECT_FLOAT_EQ(uv[0], 63.5f / 256.0f);
    ASSERT_TRUE(set->GetVertexUV(1, 0, 1, uv));
    // The second set carries an integer in the float's bits. It is compared as an integer because
    // the bits of -1 form a NaN, which equals nothing.
    int32_t none;
    std::memcpy(&none, uv, 4);
    EXPECT_EQ(none, -1);
    EXPECT_FALSE(set->GetVertexUV(1, 0, 2, uv));
    C3DVector normal;
    set->GetVertexNormal(1, 2, normal);
    EXPECT_FLOAT_EQ(normal.x, -1.0f);
    // Starts at 7 so that the written 0 can be told from a value left alone.
    uint32_t colour = 7;
    EXPECT_EQ(set->GetVertexColor(&colour), 0u);
    EXPECT_EQ(colour, 0u);
    EXPECT_TRUE(set->IsSectionInPass(1, 3));

    // An interior node stands at 0.15 of its depth.
    leaf.m_object = nullptr;
    set->GetVertexPosition(1, 0, p);
    EXPECT_FLOAT_EQ(p.x, 10.0f - 1.0f + 0.15f * 2.0f);

    // The adapter shows the same quads with global numbering.
    CGeometryBuffer* geometry = set->GetGeometryBuffer();
    ASSERT_NE(geometry, nullptr);
    // The buffer reports room for all quads, used or not: 32 vertices and 16 faces.
    EXPECT_EQ(geometry->GetVertexCount(), 2u * 4u * 4u);
    EXPECT_EQ(geometry->GetFaceCount(), 2u * 4u * 2u);
    C3DVector q;
    geometry->GetVertexPosition(16, q);
    set->GetVertexPosition(1, 0, p);
    EXPECT_FLOAT_EQ(q.y, p.y);
    uint16_t global[3];
    // Face 9 overall is face 1 of section 1, since that section starts at face 8, so its last
    // corner is again vertex 19.
    geometry->GetFaceVertices(9, global);
    EXPECT_EQ(global[2], 19);
}

} // namespace
