// The imposter set's per-frame update: which nodes become sections and which are drawn as meshes,
// texture renders, re-aiming, releases and the draw order.
#include "mesh/ImposterSet.h"

#include "ShadedMeshTestUtil.h"
#include "core/Camera.h"
#include "image/Material.h"
#include "mesh/MeshInstance.h"
#include "render/SceneDrawContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Stands in for the device and keeps a log for the tests to count. A clear marks a texture render
// and an entry in m_sectionUploads marks a refresh of quad geometry, so a section that was
// re-aimed but not rendered shows in the second list and not in the first.
class UpdateRasterizer : public meshtest::RecordingRasterizer
{
public:
    int32_t CreateCustomTextures(CTextureBitmap* bitmap, std::vector<uint32_t>&, int32_t, int32_t, int32_t, bool,
                                 bool, bool, bool, bool) override
    {
        // Each bitmap gets the same inherited texture object and 0 reports success, which is
        // enough here because the tests look at calls and not at pixels.
        bitmap->SetHardwareTexture(&m_texture);
        return 0;
    }
    void UploadRenderableSources(std::vector<CRenderableSource*>&) override {}
    bool SwitchRenderTarget(CMaterial* target, int32_t index, int32_t face, bool) override
    {
        // Logged before the refusal, so a refused target still counts as a switch. A null target,
        // the way back to the back buffer, succeeds even while targets are refused.
        m_switches.push_back({target, index, face});
        return !(m_refuseTargets && target);
    }
    void Clear(bool, bool, uint32_t color) override { m_clears.push_back(color); }
    void UploadRenderableSource(CRenderableSource*, const std::vector<int32_t>& sections) override
    {
        // One entry per call: the outer size counts uploads, the inner size counts the sections
        // that upload refreshed.
        m_sectionUploads.push_back(sections);
    }

    struct Switch
    {
        CMaterial* target;
        int32_t index, face;
    };
    std::vector<Switch> m_switches;
    std::vector<uint32_t> m_clears;
    std::vector<std::vector<int32_t>> m_sectionUploads;
    bool m_refuseTargets = false;
};

class ImposterRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_context.Attach(&m_rasterizer, nullptr);
        auto mesh = BuildShadedMesh("Block", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
        // Both checker colours are equal, so the box averages to exactly this colour and the
        // expected clear colour can be worked out from it.
        mesh->SetMaterials({BuildCheckerMaterial("Block", 8, CColor(200, 100, 40), CColor(200, 100, 40))});
        FinishShadedMesh(*mesh, nullptr);
        m_mesh = std::move(mesh);
    }
    void TearDown() override { m_context.ReplaceRasterizer(nullptr); }

    // count members in a row along +y, spaced by spacing, at x = 0.
    void MakeSet(uint32_t members, uint32_t sections, uint32_t quads, float spacing = 3.0f)
    {
        m_set = std::make_unique<CImposterSet>(sections, quads, 256, 70.0f, 0.1f, nullptr);
        for (uint32_t i = 0; i < members; ++i)
        {
            auto instance = std::make_unique<CMeshInstance>();
            CXForm at(C3DVector(0.0f, float(i) * spacing, 0.0f));
            instance->Init(m_mesh.get(), &at, nullptr);
            // The set gets a raw pointer. Moving the unique_ptr into m_members does not move the
            // instance, so that pointer stays good.
            m_set->AddObject(instance.get());
            m_members.push_back(std::move(instance));
        }
    }
    // Looking along +x from x = -distance.
    static CCamera CameraAt(float distance, bool orthographic = false)
    {
        CCamera camera;
        camera.SetXForm(CXForm(C3DVector(-distance, 0.0f, 0.0f)));
        camera.SetOrthographic(orthographic);
        return camera;
    }
    uint32_t SectionsWithNodes() const
    {
        // Counted from the sections themselves, with -1 for a free one, so that the result can be
        // checked against m_sectionsInUse.
        return uint32_t(std::count_if(m_set->m_sections.begin(), m_set->m_sections.end(),
                                      [](const CImposterSection& s) { return s.m_node != -1; }));
    }

    // The order matters: members are destroyed from the last up, so the set goes before the
    // instances it points to, the instances before their mesh, and the context before the
    // rasterizer attached to it.
    UpdateRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CShadedMesh> m_mesh;
    std::vector<std::unique_ptr<CMeshInstance>> m_members;
    std::unique_ptr<CImposterSet> m_set;
};

TEST_F(ImposterRender, ACameraInsideTheMinimumDistanceDrawsEverythingAsMeshes)
{
    MakeSet(6, 4, 16);
    CCamera camera = CameraAt(5.0f);
    m_set->Render(m_context, camera, nullptr, 0.0f);

    EXPECT_EQ(SectionsWithNodes(), 0u);
    EXPECT_EQ(m_set->m_sectionsInUse, 0u);
    EXPECT_TRUE(m_rasterizer.m_clears.empty());
    EXPECT_FALSE(m_set->m_nearList.empty());
    // The visible list is read after this call. Six entries, with each of the six members found
    // among them, means that each is drawn exactly once.
    m_set->DrawVisibleObjects(m_context, nullptr);
    std::vector<CMeshInstance*> drawn = m_set->GetVisibleObjects();
    EXPECT_EQ(drawn.size(), 6u);
    for (auto& member : m_members)
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), member.get()), drawn.end());
}

TEST_F(ImposterRender, FarNodesGetSectionsRenderedOnceAndKept)
{
    MakeSet(8, 4, 16);
    CCamera camera = CameraAt(1000.0f);
    m_set->Render(m_context, camera, nullptr, 0.0f);

    const uint32_t used = SectionsWithNodes();
    ASSERT_GE(used, 1u);
    ASSERT_LE(used, 4u);
    EXPECT_TRUE(m_set->m_nearList.empty());
    EXPECT_EQ(m_set->m_sectionsInUse, used);
    // One switch per rendered section, then back to the back buffer.
    ASSERT_EQ(m_rasterizer.m_switches.size(), used + 1);
    // A null target with index -1 is the back buffer. It has to be the last switch, or later
    // drawing would land in an imposter texture.
    EXPECT_EQ(m_rasterizer.m_switches.back().target, nullptr);
    EXPECT_EQ(m_rasterizer.m_switches.back().index, -1);
    ASSERT_EQ(m_rasterizer.m_sectionUploads.size(), 1u);
    EXPECT_EQ(m_rasterizer.m_sectionUploads[0].size(), used);
    // Cleared to the node colour at three quarters, transparent.
    ASSERT_EQ(m_rasterizer.m_clears.size(), used);
    // The block's red is 200, so three quarters gives 150. Alpha 0 keeps the texels that no mesh
    // covers see-through.
    CColor clear(m_rasterizer.m_clears[0]);
    EXPECT_EQ(clear.GetAlpha(), 0);
    EXPECT_NEAR(clear.GetRed(), 150, 1);
    // Every member sits in a quad of some section.
    for (auto& member : m_members)
        EXPECT_NE(m_set->m_tree[m_set->m_objects[uint32_t(member->m_imposterSlot)].m_node].m_quad, IMPOSTER_NONE16);
    for (uint32_t i = 0; i < used; ++i)
        EXPECT_TRUE(m_set->IsSectionInPass(m_set->GetSectionInDrawOrder(i), 0));

    // Nothing changed: nothing rendered or refreshed.
    m_set->Render(m_context, camera, nullptr, 0.0f);
    // The counts stay at used + 1 and 1, so an idle update does not even switch back to the back
    // buffer.
    EXPECT_EQ(m_rasterizer.m_switches.size(), used + 1);
    EXPECT_EQ(m_rasterizer.m_sectionUploads.size(), 1u);

    // A dirty section is rendered again.
    m_set->MarkAllSectionsDirty();
    m_set->Render(m_context, camera, nullptr, 0.0f);
    // The total doubles: one clear for each used section from the first update and one more from
    // this one.
    EXPECT_EQ(m_rasterizer.m_clears.size(), 2 * used);
}

TEST_F(ImposterRender, ATurnedViewReaimsWithoutRendering)
{
    MakeSet(8, 4, 16);
    CCamera camera = CameraAt(1000.0f);
    m_set->Render(m_context, camera, nullptr, 0.0f);
    const size_t clears = m_rasterizer.m_clears.size();

    CCamera moved = camera;
    // Just the eye moves, from (-1000, 0, 0) to (-700, 400, 0), which turns the line to the origin
    // by about 30 degrees.
    moved.SetXForm(CXForm(C3DVector(-700.0f, 400.0f, 0.0f)));
    m_set->Render(m_context, moved, nullptr, 0.0f);
    EXPECT_EQ(m_rasterizer.m_clears.size(), clears);
    ASSERT_EQ(m_rasterizer.m_sectionUploads.size(), 2u);
    EXPECT_FALSE(m_rasterizer.m_sectionUploads[1].empty());
    // The section now looks from the new eye.
    const CImposterSection& section = m_set->m_sections[uint32_t(m_rasterizer.m_sectionUploads[1][0])];
    EXPECT_FLOAT_EQ(section.m_view.m_position.x, -700.0f);
    // The change is measured against the view stored in the section, so it is small again once the
    // section has taken over the new eye.
    EXPECT_LT(m_set->GetViewAngleChange(uint32_t(m_rasterizer.m_sectionUploads[1][0]), moved), 0.1f);
}

TEST_F(ImposterRender, SectionsOfNodesNoLongerSelectedAreReleased)
{
    MakeSet(8, 4, 16);
    m_set->Render(m_context, CameraAt(1000.0f), nullptr, 0.0f);
    ASSERT_GT(SectionsWithNodes(), 0u);
    m_set->Render(m_context, CameraAt(5.0f), nullptr, 0.0f);
    EXPECT_EQ(SectionsWithNodes(), 0u);
    // Section and node name each other, so a release has to clear both sides: the section's node
    // and quad list, and the node's section and quad indices.
    for (const CImposterNode& node : m_set->m_tree)
    {
        EXPECT_EQ(node.m_section, IMPOSTER_NONE16);
        EXPECT_EQ(node.m_quad, IMPOSTER_NONE16);
    }
    for (const CImposterSection& section : m_set->m_sections)
        EXPECT_TRUE(section.m_quads.empty());
}

TEST_F(ImposterRender, OneSectionHoldsTheRoot)
{
    MakeSet(8, 1, 16);
    m_set->Render(m_context, CameraAt(1000.0f), nullptr, 0.0f);
    // Node 0 is the root. A section marks "no node" with -1 in a signed field, while a node marks
    // "no section" with IMPOSTER_NONE16.
    EXPECT_EQ(m_set->m_sections[0].m_node, 0);
    EXPECT_EQ(m_set->m_tree[0].m_section, 0u);
}

TEST_F(ImposterRender, AnOrthographicCameraFacesEverythingAlongItsAxis)
{
    MakeSet(5, 4, 16);
    // The same distance of 5 puts members in the near list under a perspective camera; here that
    // list must stay empty.
    CCamera camera = CameraAt(5.0f, true);
    m_set->BuildTree();
    std::vector<uint32_t> out;
    m_set->SelectNodes(0, 4, -1.0f, nullptr, camera, out);
    EXPECT_TRUE(m_set->m_nearList.empty());
    ASSERT_FALSE(out.empty());
    for (uint32_t node : out)
    {
        const C3DVector& axis = m_set->m_tree[node].m_billboard.m_orientation.m_rows[0];
        EXPECT_NEAR(axis.x, 1.0f, 1e-5f);
    }
    CImposterNode& root = m_set->m_tree[0];
    C3DVector size = root.m_box.GetSize();
    // Distance plays no part in this projection. Five unit boxes 3 apart reach from y = 0 to 13,
    // so the root's priority is its longest side, 13.
    EXPECT_FLOAT_EQ(m_set->ComputeNodePriority(camera, root), std::max(size.x, std::max(size.y, size.z)));
}

TEST_F(ImposterRender, LeavesSinkAndPrioritiesFollowProjectedSize)
{
    MakeSet(2, 4, 16);
    m_set->BuildTree();
    CCamera camera = CameraAt(100.0f);
    CImposterNode& leaf = m_set->m_tree[1];
    ASSERT_NE(leaf.m_object, nullptr);
    float priority = m_set->ComputeNodePriority(camera, leaf);
    const float m = 1.0f;
    const float d = (leaf.m_box.GetCenter() - camera.GetXForm().m_position).Length();
    // The longest side m is 1 and the centre is about 100.5 away, so the value is close to -(1 /
    // 100) = -0.01. The distance is taken to the near side of the box, half a side before its
    // centre.
    EXPECT_FLOAT_EQ(priority, -(m / (d - m / 2)));
    EXPECT_FLOAT_EQ(leaf.m_billboard.m_position.x, leaf.m_box.GetCenter().x);
}

// A number of quads and the cells per side expected for it, the smallest side whose square holds
// them all: 5 quads need 3, since 2 * 2 = 4 is too few.
struct Grid
{
    uint32_t quads;
    uint32_t side;
};

class ImposterGrids : public ImposterRender, public ::testing::WithParamInterface<Grid>
{
};

TEST_P(ImposterGrids, CellsSplitTheTextureEvenly)
{
    const Grid& grid = GetParam();
    MakeSet(grid.quads, 1, grid.quads, 1.5f);
    m_set->Render(m_context, CameraAt(5000.0f), nullptr, 0.0f);
    const CImposterSection& section = m_set->m_sections[0];
    ASSERT_EQ(section.m_quads.size(), grid.quads);
    ASSERT_EQ(section.m_cells.size(), size_t(grid.side) * grid.side);
    const float inverse = 1.0f / float(grid.side);
    for (uint32_t i = 0; i < grid.quads; ++i)
    {
        // Cells fill column by column: i / side gives x and i % side gives y. With side 3 a cell
        // is 85.33 texels, so quad 4 starts at (85, 85) and ends at 170. The end is capped at 255,
        // the last texel, which matters for side 1, where it would be 256.
        const int32_t x0 = int32_t(float(i / grid.side) * 256.0f * inverse);
        const int32_t y0 = int32_t(float(i % grid.side) * 256.0f * inverse);
        EXPECT_EQ(section.m_cells[i][0], x0) << i;
        EXPECT_EQ(section.m_cells[i][1], y0) << i;
        EXPECT_EQ(section.m_cells[i][2], std::min(int32_t(float(x0) + 256.0f * inverse), 255)) << i;
        EXPECT_EQ(section.m_cells[i][3], std::min(int32_t(float(y0) + 256.0f * inverse), 255)) << i;
    }
    // Quads are nearest first along the view axis.
    for (uint32_t i = 1; i < grid.quads; ++i)
        EXPECT_LE(m_set->m_tree[section.m_quads[i - 1]].m_billboard.m_position.x,
                  m_set->m_tree[section.m_quads[i]].m_billboard.m_position.x);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImposterGrids,
                         ::testing::Values(Grid{1, 1}, Grid{3, 2}, Grid{4, 2}, Grid{5, 3}, Grid{9, 3}, Grid{64, 8}));

TEST_F(ImposterRender, ASectionThatCannotBeATargetKeepsItsQuads)
{
    // This affects switches and not texture creation, so the set is built as usual and fails when
    // it comes to render. The refused switch must prevent the clear, which would otherwise hit
    // whatever target is current.
    m_rasterizer.m_refuseTargets = true;
    MakeSet(4, 2, 16);
    m_set->Render(m_context, CameraAt(1000.0f), nullptr, 0.0f);
    EXPECT_TRUE(m_rasterizer.m_clears.empty());
    EXPECT_GT(SectionsWithNodes(), 0u);
    EXPECT_FALSE(m_set->m_sections[m_set->GetSectionInDrawOrder(0)].m_cells.empty());
}

} // namespace
