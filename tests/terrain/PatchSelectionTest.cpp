// The drawable terrain's per-frame preparation over a recording rasterizer: node selection, section
// hand-out, levels, crack-free tessellation between sections, uploads and the fixed-view threshold.
#include "TerrainDrawUtil.h"

#include "core/Camera.h"
#include "core/DebugSwitches.h"
#include "platform/win32/Keyboard.h"
#include "render/SceneDrawContext.h"
#include "scene/SpatialQuery.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>

using namespace terrain_test;

namespace
{

// Only the position is passed in. Everything else about the camera keeps its default, so the tests
// steer selection by position alone.
CCamera CameraAt(float x, float y, float z)
{
    CCamera camera;
    camera.SetXForm(CXForm(C3DVector(x, y, z)));
    return camera;
}

class PatchSelectionTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a context that
    // failed to attach.
    void SetUp() override { ASSERT_TRUE(m_context.Attach(&m_rasterizer, nullptr)); }
    void TearDown() override { m_context.ReplaceRasterizer(nullptr); }

    // Clears the recorded uploads first, so after each call m_sectionUploads holds the uploads of
    // that preparation alone. An empty list then means that nothing was redone.
    void Prepare(CRenderablePatchGrid& grid, const std::vector<CCamera>& cameras)
    {
        m_rasterizer.m_sectionUploads.clear();
        grid.PatchPrepareForRender(m_context, cameras, nullptr, 0.0f);
    }
    // A section counts as used while it holds a node. The indices come out in ascending order.
    static std::vector<uint32_t> UsedSections(const CRenderablePatchGrid& grid)
    {
        std::vector<uint32_t> used;
        for (uint32_t s = 0; s < grid.GetSectionCount(); ++s)
            if (grid.GetSection(s).m_node)
                used.push_back(s);
        return used;
    }

    // Declared before the context that points to it: members are destroyed in reverse order, so
    // the rasterizer outlives the context.
    TerrainRasterizer m_rasterizer;
    CSceneDrawContext m_context;
};

// The squares of a section's node.
std::set<const CPatchSquare*> SquaresOf(const CPatchSection& section)
{
    // The section must hold a node; callers pass only sections taken from UsedSections.
    CPatchChild* node = section.m_node;
    const auto [patches, count] = CRenderablePatchGrid::GetPatchList(node);
    return std::set<const CPatchSquare*>(patches, patches + count);
}

using Key = std::tuple<long, long, long>;

// Rounds to thousandths, so that a point computed by two sections gives one key despite float
// error: 0.33333 and 0.33334 both become 333. Being integer tuples, the keys can be compared
// exactly and ordered in a map.
Key Round(const C3DVector& p)
{
    return {std::lround(p.x * 1000.0f), std::lround(p.y * 1000.0f), std::lround(p.z * 1000.0f)};
}

} // namespace

TEST_F(PatchSelectionTest, WithoutCamerasNoSectionReceivesANode)
{
    auto grid = MakeGrid(8, 8, Bumpy, GridSettings(16));
    Prepare(*grid, {});
    EXPECT_TRUE(UsedSections(*grid).empty());
    for (uint32_t s = 0; s < grid->GetSectionCount(); ++s)
        EXPECT_FALSE(grid->IsSectionInPass(s, 0));
    std::vector<CPatchChild*> out;
    // The selection is also called directly: with no camera it returns a threshold of 0 and adds
    // nothing to the output.
    EXPECT_EQ(grid->SelectPatchNodes(-1.0f, 16, {}, out, true), 0.0f);
    EXPECT_TRUE(out.empty());
}

TEST_F(PatchSelectionTest, NodesOfTheMinimumPatchCountAreNeverSplit)
{
    // The 64 patches allow at most 16 nodes at a minimum of 4 and at most 4 nodes at a minimum of
    // 16, so the 64 sections cannot run out in either case.
    for (uint32_t minimum : {4u, 16u})
    {
        auto grid = MakeGrid(8, 8, Bumpy, GridSettings(64, 512, 289, minimum));
        Prepare(*grid, {CameraAt(0.5f, 0.5f, 1.0f)});
        const std::vector<uint32_t> used = UsedSections(*grid);
        ASSERT_FALSE(used.empty());
        uint32_t patches = 0;
        for (uint32_t s : used)
        {
            EXPECT_GE(grid->GetSection(s).m_node->GetPatchCount(), minimum) << minimum;
            patches += grid->GetSection(s).m_node->GetPatchCount();
        }
        // The chosen nodes cover the terrain once.
        EXPECT_EQ(patches, 64u) << minimum;
    }
    // The 4 x 4 terrain has exactly the minimum of 16 patches, so the root itself must be chosen
    // although 8 sections are available.
    auto whole = MakeGrid(4, 4, Bumpy, GridSettings(8, 512, 289, 16));
    std::vector<CPatchChild*> out;
    whole->SelectPatchNodes(-1.0f, 8, {CameraAt(0.0f, 0.0f, 1.0f)}, out, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], whole->CPatchGroup::GetRoot());
}

TEST_F(PatchSelectionTest, LevelsFollowTheBudgets)
{
    struct Case
    {
        uint32_t faces, vertices, patches;
        uint32_t level;
    };
    // A single patch: faces allow 16 and vertices 17; 2 x 2 patches: both allow 8.
    const Case cases[] = {{512, 324, 1, 8}, {512, 289, 4, 8}, {128, 289, 4, 4}, {512, 25, 4, 2}};
    // Two triangles per cell: 128 faces over 4 patches leave 32 each, and 2 * 4 * 4 = 32 gives
    // level 4. With shared borders, 2 x 2 patches at level n need (2n + 1)^2 vertices, so 25
    // vertices give level 2. The single patch gets 8 although its budgets would allow more.
    for (const Case& c : cases)
    {
        auto grid = MakeGrid(2, 2, Bumpy, GridSettings(2, c.faces, c.vertices));
        CPatchSection& section = grid->GetSection(0);
        CPatchNode* root = grid->CPatchGroup::GetRoot();
        // The node is set by hand, without a selection run: a leaf stands for one patch, the root
        // for all four.
        section.m_node = c.patches == 1 ? static_cast<CPatchChild*>(root->m_leaves[0]) : root;
        grid->ChooseSectionLevel(0);
        EXPECT_EQ(section.m_level, c.level) << c.faces << " " << c.vertices << " " << c.patches;
        // This is the count for a patch on its own, shared borders included: 81 at level 8.
        EXPECT_EQ(section.m_verticesPerPatch, (c.level + 1) * (c.level + 1));
    }
}

TEST_F(PatchSelectionTest, ANodeThatFitsNoLevelIsReported)
{
    // Even level 1 is too much for 2 x 2 patches here: 16 corners, less 2 for each of 4 shared
    // edges, plus 1 for the shared corner, make 9 vertices against a budget of 8. The faces, 4 * 2
    // = 8, would fit.
    auto grid = MakeGrid(2, 2, Bumpy, GridSettings(2, 512, 8));
    test::LogCapture log;
    grid->ChooseSectionLevel(0);
    EXPECT_EQ(grid->GetSection(0).m_level, 0u);
    EXPECT_TRUE(log.Contains("Not Enough Buffer Space to Tesselate All Patches!\n"));
    EXPECT_TRUE(log.Contains("NumPatches: 4, SharedEdges: 4, SharedCorners: 1, MinVerts: 9, MinFaces: 8!\n"))
        << log.Text();
    // One patch at level 1 already needs two triangles, so a budget of one face fails, and a lone
    // patch has its own message.
    auto single = MakeGrid(1, 1, Bumpy, GridSettings(2, 1, 289));
    single->GetSection(0).m_node = single->CPatchGroup::GetRoot()->m_leaves[0];
    log.Clear();
    single->ChooseSectionLevel(0);
    EXPECT_TRUE(log.Contains("Single patch square?!?\n")) << log.Text();
}

TEST_F(PatchSelectionTest, KeptNeighboursOfARedoneSectionAreTessellatedAgainAndUploaded)
{
    auto grid = MakeGrid(8, 8, Bumpy, GridSettings(40, 512, 289, 4));
    const std::vector<CCamera> cameras{CameraAt(1.0f, 1.0f, 2.0f)};
    Prepare(*grid, cameras);
    const std::vector<uint32_t> first = UsedSections(*grid);
    ASSERT_GE(first.size(), 4u);
    // Nothing moved: nothing is redone.
    Prepare(*grid, cameras);
    EXPECT_TRUE(m_rasterizer.m_sectionUploads.empty());

    // Redo one section: it and each kept section sharing an edge with it are uploaded.
    const uint32_t redone = first[0];
    // The node is remembered rather than the section index, because a redone node can move to
    // another section.
    CPatchChild* node = grid->GetSection(redone).m_node;
    // Taken before the section is marked dirty, while it still holds this node.
    const std::set<const CPatchSquare*> own = SquaresOf(grid->GetSection(redone));
    std::set<CPatchChild*> neighbourNodes;
    for (uint32_t s : first)
    {
        if (s == redone)
            continue;
        // Two sections are neighbours when a square of one has a square of the other across one of
        // its four edges. Touching only at a corner does not count.
        for (const CPatchSquare* square : SquaresOf(grid->GetSection(s)))
            for (int k = 0; k < 4; ++k)
                if (own.count(square->GetNeighbour(k)))
                    neighbourNodes.insert(grid->GetSection(s).m_node);
    }
    ASSERT_GE(neighbourNodes.size(), 1u);
    grid->MarkSectionDirty(uint16_t(redone));
    Prepare(*grid, cameras);
    std::set<CPatchChild*> uploaded;
    for (const std::vector<int32_t>& one : m_rasterizer.m_sectionUploads)
    {
        // Each recorded upload names a single section, which is mapped back to its node for the
        // comparison.
        ASSERT_EQ(one.size(), 1u);
        uploaded.insert(grid->GetSection(uint32_t(one[0])).m_node);
    }
    std::set<CPatchChild*> expected = neighbourNodes;
    expected.insert(node);
    EXPECT_EQ(uploaded, expected);
    // The redone node took the least recently visible free section, so it counts once for BT.
    EXPECT_EQ(grid->m_statTT, 1);
    EXPECT_EQ(grid->m_statTA, 0);
    EXPECT_EQ(grid->m_statBT, 1 + int(neighbourNodes.size()));
    // Goes through the node's own section index, which also finds the redone node in its new
    // section.
    for (CPatchChild* n : expected)
        EXPECT_GT(grid->GetSection(n->m_sectionIndex).m_facesUsed, 0u);
}

TEST_F(PatchSelectionTest, ThreeCamerasInFixedViewModeGiveAZeroThreshold)
{
    auto grid = MakeGrid(8, 8, Bumpy, GridSettings(24, 512, 289, 1));
    grid->m_fixedViewMode = 1;
    const std::vector<CCamera> cameras{CameraAt(1, 1, 2), CameraAt(5, 5, 2), CameraAt(7, 1, 2)};
    Prepare(*grid, cameras);
    EXPECT_EQ(grid->m_selectionThreshold, 0.0f);
    EXPECT_FALSE(UsedSections(*grid).empty());
    // With a zero threshold every preparation selects again: a dirty-free, unmoved view keeps all.
    Prepare(*grid, cameras);
    EXPECT_TRUE(m_rasterizer.m_sectionUploads.empty());

    // One camera: a positive threshold; an unmoved view then only redoes dirty sections.
    grid->ResetSelection();
    Prepare(*grid, {cameras[0]});
    EXPECT_GT(grid->m_selectionThreshold, 0.0f);
    const uint32_t some = UsedSections(*grid)[0];
    grid->MarkSectionDirty(uint16_t(some));
    Prepare(*grid, {cameras[0]});
    // Unlike a run that selects again, only the dirty section is uploaded, without its neighbours,
    // and it keeps its index.
    ASSERT_EQ(m_rasterizer.m_sectionUploads.size(), 1u);
    EXPECT_EQ(m_rasterizer.m_sectionUploads[0], (std::vector<int32_t>{int32_t(some)}));
}

TEST_F(PatchSelectionTest, TheStatisticsAreLoggedWithTheDebugSwitch)
{
    auto grid = MakeGrid(4, 4, Bumpy, GridSettings(8));
    // EngineDebug is global, so its value is saved and put back before the check to leave other
    // tests unaffected.
    const bool was = EngineDebug;
    EngineDebug = true;
    test::LogCapture log;
    Prepare(*grid, {CameraAt(0, 0, 1)});
    EngineDebug = was;
    EXPECT_TRUE(log.Contains("PatchPrepareForRender: NumSec 8, Unused ")) << log.Text();
}

TEST_F(PatchSelectionTest, AlongACameraPathSectionsMeetWithoutCracksAndKeepTheirBuffers)
{
    const uint32_t size = 12;
    auto grid = MakeGrid(size, size, Bumpy, GridSettings(24, 512, 289, 1));
    // The buffers present before the first preparation. Later steps may exchange them between
    // sections but must not bring in new ones.
    std::set<const void*> buffers;
    for (uint32_t s = 0; s < grid->GetSectionCount(); ++s)
    {
        buffers.insert(grid->GetSection(s).m_faces.get());
        buffers.insert(grid->GetSection(s).m_vertices.get());
    }
    for (int step = 0; step < 12; ++step)
    {
        SCOPED_TRACE(testing::Message() << "step " << step);
        // Runs from 0 to 1 over the 12 steps, so the camera follows a curve from (0.5, 2) to
        // (11.5, 10).
        const float t = float(step) / 11.0f;
        Prepare(*grid, {CameraAt(0.5f + 11.0f * t, 2.0f + 8.0f * t * t, 1.5f)});
        // Every edge of the drawn surface is used by two triangles, except along the terrain's border.
        std::map<std::pair<Key, Key>, int> edges;
        uint32_t triangles = 0;
        for (uint32_t s = 0; s < grid->GetSectionCount(); ++s)
        {
            const CPatchSection& section = grid->GetSection(s);
            if (!grid->IsSectionInPass(s, 0))
                continue;
            const uint32_t first = grid->GetSectionFirstVertex(s);
            for (uint32_t f = 0; f < section.m_facesUsed; ++f)
            {
                uint16_t corners[3];
                grid->GetSectionFace(s, f, corners);
                Key keys[3];
                for (int k = 0; k < 3; ++k)
                {
                    // Face corners are numbered from the section's first vertex, while the
                    // position and UV getters take section-local numbers. The range is asserted
                    // before the subtraction, as a smaller corner would wrap around.
                    ASSERT_GE(corners[k], first);
                    ASSERT_LT(corners[k], first + section.m_verticesUsed);
                    C3DVector p;
                    grid->GetVertexPosition(s, corners[k] - first, p);
                    C2DVector uv;
                    grid->GetVertexUV(s, corners[k] - first, 0, uv);
                    // The section texture covers the section.
                    EXPECT_GE(uv.x, -1e-4f);
                    EXPECT_LE(uv.x, 1.0001f);
                    EXPECT_GE(uv.y, -1e-4f);
                    EXPECT_LE(uv.y, 1.0001f);
                    keys[k] = Round(p);
                }
                for (int k = 0; k < 3; ++k)
                {
                    Key a = keys[k], b = keys[(k + 1) % 3];
                    // Puts the ends in a fixed order, so that two triangles running along an edge
                    // in opposite directions count for the same entry.
                    if (b < a)
                        std::swap(a, b);
                    ++edges[{a, b}];
                }
                ++triangles;
            }
        }
        // Each of the 144 patches gives at least two triangles, so at least 288 are drawn.
        EXPECT_GE(triangles, 2u * size * size);
        int open = 0;
        for (const auto& [edge, uses] : edges)
        {
            // Where one side has a long edge and the other splits it in two, none of the three
            // edges is used twice, and the crack shows up here.
            if (uses == 2)
                continue;
            const auto onBorder = [&](const Key& k) {
                return std::get<0>(k) == 0 || std::get<0>(k) == long(size) * 1000 || std::get<1>(k) == 0 ||
                       std::get<1>(k) == long(size) * 1000;
            };
            // Both ends on the border are not enough: an edge from (0, 1) to (1, 0) cuts off a
            // corner of the terrain. The ends must also share an x or a y.
            const bool border = uses == 1 && onBorder(edge.first) && onBorder(edge.second) &&
                                (std::get<0>(edge.first) == std::get<0>(edge.second) ||
                                 std::get<1>(edge.first) == std::get<1>(edge.second));
            if (!border)
                ++open;
        }
        EXPECT_EQ(open, 0);
        for (uint32_t s = 0; s < grid->GetSectionCount(); ++s)
        {
            EXPECT_TRUE(buffers.count(grid->GetSection(s).m_faces.get()));
            EXPECT_TRUE(buffers.count(grid->GetSection(s).m_vertices.get()));
        }
    }
}

TEST_F(PatchSelectionTest, TheDebugColourKeyTogglesOnceEveryTenPreparationsWhileHeld)
{
    auto grid = MakeGrid(4, 4, Bumpy, GridSettings(8));
    const bool was = EngineDebug;
    EngineDebug = true;
    // The key state outlives the test, so all three keys are released again after the loop.
    platform::SetAsyncKeyDown(platform::VK_CONTROL, true);
    platform::SetAsyncKeyDown(platform::VK_SHIFT, true);
    platform::SetAsyncKeyDown('L', true);
    std::vector<int> colours;
    for (int frame = 0; frame < 12; ++frame)
    {
        Prepare(*grid, {CameraAt(0, 0, 1)});
        colours.push_back(grid->m_debugPatchColors);
    }
    platform::SetAsyncKeyDown('L', false);
    platform::SetAsyncKeyDown(platform::VK_SHIFT, false);
    platform::SetAsyncKeyDown(platform::VK_CONTROL, false);
    EngineDebug = was;
    // The first preparation switches the colours on, the next nine leave them alone, and the
    // eleventh switches them off.
    EXPECT_EQ(colours, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
    // Each toggle redid every used section.
    for (uint32_t s : UsedSections(*grid))
        EXPECT_EQ(grid->GetSection(s).m_dirty, 0);
}

TEST_F(PatchSelectionTest, VisibilityFollowsTheExpressionForUsedSections)
{
    auto grid = MakeGrid(4, 4, Bumpy, GridSettings(8));
    Prepare(*grid, {CameraAt(0, 0, 1)});
    const size_t used = UsedSections(*grid).size();
    ASSERT_GT(used, 0u);
    CSpatialQueryExpr never, always;
    never.Set(SPATIAL_QUERY_FALSE, nullptr, nullptr, nullptr, 0);
    always.Set(SPATIAL_QUERY_TRUE, nullptr, nullptr, nullptr, 0);
    // Counts over all sections, not just the used ones, so an unused section that became visible
    // would break the equality below.
    const auto visible = [&] {
        size_t count = 0;
        for (uint32_t s = 0; s < grid->GetSectionCount(); ++s)
            count += grid->IsSectionInPass(s, 0) ? 1 : 0;
        return count;
    };
    grid->UpdateSectionVisibility(&never);
    EXPECT_EQ(visible(), 0u);
    grid->UpdateSectionVisibility(&always);
    EXPECT_EQ(visible(), used);
    // A null expression gives the same result as one that is true everywhere: each used section is
    // visible.
    grid->UpdateSectionVisibility(nullptr);
    EXPECT_EQ(visible(), used);
}
