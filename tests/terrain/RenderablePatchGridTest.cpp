// The drawable terrain's construction, accessors and type grid set-up, over a recording rasterizer.
#include "TerrainDrawUtil.h"

#include "support/TempDir.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace terrain_test;

// Checks how the drawable terrain turns its budgets into sections, buffers and textures, how it
// evaluates vertices, and how it loads texture sets and sizes its type grid. Tests that build a
// grid put a TerrainRasterizer on the stack first: the grid is not handed it, yet its calls arrive
// there, so the recorder must exist before the grid and outlive it. Grids are constructed bare to
// look at allocation and file loading, or come from MakeGrid when a patch tree with heights is
// needed. The assertions then read the grid's members or the recorder's counters.
TEST(PatchGridSettings, DetailLevelAndTerrainDetailAdjustTheSections)
{
    const CPatchGridSettings read = GridSettings(72);
    struct Case
    {
        float detail, terrain;
        uint32_t sections, minimum;
    };
    // Detail scales the 72 sections in steps: 0.2 gives three quarters (54), 0.25 gives five
    // quarters (90) and 1.0 leaves them alone. Terrain detail sets the minimum patches separately:
    // 0.75 still gives 1, 0.74 gives 4 and 0.24 gives 16.
    const Case cases[] = {
        {0.2f, 1.0f, 54, 1}, {0.25f, 0.8f, 90, 1}, {1.0f, 0.74f, 72, 4}, {1.0f, 0.75f, 72, 1}, {0.1f, 0.1f, 54, 16}, {1.0f, 0.24f, 72, 16},
    };
    for (const Case& c : cases)
    {
        const CPatchGridSettings adjusted = AdjustPatchGridSettings(read, c.detail, c.terrain);
        EXPECT_EQ(adjusted.m_sectionCount, c.sections) << c.detail << " " << c.terrain;
        EXPECT_EQ(adjusted.m_minimumPatches, c.minimum) << c.detail << " " << c.terrain;
    }
    CPatchGridSettings specular = read;
    specular.m_specular = true;
    // The specular flag survives only above some terrain detail between 0.2 and 0.3; the detail
    // level stays at 1.0 so that it cannot be the cause.
    EXPECT_FALSE(AdjustPatchGridSettings(specular, 1.0f, 0.2f).m_specular);
    EXPECT_TRUE(AdjustPatchGridSettings(specular, 1.0f, 0.3f).m_specular);
}

TEST(RenderablePatchGrid, TessellationScratchFollowsTheBudgets)
{
    TerrainRasterizer rasterizer;
    // Both budgets allow 256 here: 512 faces at two per patch, and 289 = 17 x 17 vertices, which
    // enclose 16 x 16 patches. With 100 = 10 x 10 vertices the vertex budget is the tighter one,
    // at 9 x 9 = 81.
    EXPECT_EQ(CRenderablePatchGrid(GridSettings(4, 512, 289)).m_tessellationScratch.size(), 256u);
    EXPECT_EQ(CRenderablePatchGrid(GridSettings(4, 512, 100)).m_tessellationScratch.size(), 81u);
    // The face budget bounds it too: 100 faces hold at most 50 patches.
    EXPECT_EQ(CRenderablePatchGrid(GridSettings(4, 100, 289)).m_tessellationScratch.size(), 50u);
}

TEST(RenderablePatchGrid, SectionsGetRenderTargetMaterialsAndFullBudgetBuffers)
{
    TerrainRasterizer rasterizer;
    CPatchGridSettings settings = GridSettings(3, 16, 9);
    // Only the first section takes the larger texture, hence the widths 64, 32, 32 in creation
    // order below.
    settings.m_hdSectionCount = 1;
    settings.m_hdTextureSize = 64;
    CRenderablePatchGrid grid(settings);
    EXPECT_EQ(rasterizer.m_renderTargets, 3);
    EXPECT_EQ(rasterizer.m_textureSizes, (std::vector<int32_t>{64, 32, 32}));
    // The recorder keeps just the latest format list, so this sees the request of the last section
    // created.
    EXPECT_EQ(rasterizer.m_formats, (std::vector<uint32_t>{22, 23}));
    ASSERT_EQ(grid.GetSectionCount(), 3u);
    for (uint32_t s = 0; s < 3; ++s)
    {
        const CPatchSection& section = grid.GetSection(s);
        ASSERT_NE(section.m_material, nullptr);
        EXPECT_STREQ(section.m_material->GetName(), "Terrain Texture");
        // The mask picks out bit 0 and the six bits from 16 up; bit 0 must be clear and the
        // six-bit field must hold 3. Other flag bits are free to change.
        EXPECT_EQ(section.m_material->m_materialFlags & 0x3F0001u, 0x30000u);
        EXPECT_EQ(section.m_dirty, 1);
        EXPECT_EQ(section.m_node, nullptr);
        ASSERT_TRUE(section.m_faces && section.m_vertices);
        // A face takes four 16-bit entries. All 16 of the budget are prefilled, with 0xFFFF in the
        // fourth entry, before any patch has been tessellated.
        for (uint32_t f = 0; f < 16; ++f)
        {
            EXPECT_EQ(section.m_faces[4 * f], 0);
            EXPECT_EQ(section.m_faces[4 * f + 3], 0xFFFF);
        }
        for (uint32_t v = 0; v < 9; ++v)
            EXPECT_EQ(section.m_vertices[v].m_patch, -1);
        EXPECT_EQ(grid.GetMaterial(s), section.m_material);
        EXPECT_FALSE(grid.IsSectionInPass(s, 0));
    }
    EXPECT_EQ(grid.m_specular, 0);
    // Sections lie back to back at their full budgets, used or not: section 2 starts at vertex 2 x
    // 9 = 18 and at face 2 x 16 = 32.
    EXPECT_EQ(grid.GetSectionFirstVertex(2), 18u);
    EXPECT_EQ(grid.GetSectionFirstFace(2), 32u);
}

TEST(RenderablePatchGrid, SpecularNeedsBothCapabilitiesAndChangesTheFormatsAndBlend)
{
    // The counter's two low bits are the two capabilities, so 0 to 3 covers every combination and
    // only 3 has both.
    for (int capabilities = 0; capabilities < 4; ++capabilities)
    {
        TerrainRasterizer rasterizer;
        rasterizer.m_colorMasking = capabilities & 1;
        rasterizer.m_cubeMaps = capabilities & 2;
        CPatchGridSettings settings = GridSettings(1, 16, 9);
        settings.m_specular = true;
        CRenderablePatchGrid grid(settings);
        EXPECT_EQ(grid.m_specular, capabilities == 3 ? 1 : 0) << capabilities;
        if (capabilities == 3)
            EXPECT_EQ(rasterizer.m_formats, (std::vector<uint32_t>{21, 26, 22, 23}));
        else
            EXPECT_EQ(rasterizer.m_formats, (std::vector<uint32_t>{22, 23}));
    }
}

TEST(RenderablePatchGrid, SectionsTimesVerticesBeyondSixteenBitsAreLowered)
{
    TerrainRasterizer rasterizer;
    // The capture has to be in place before the grid, because the message is logged during
    // construction.
    test::LogCapture log;
    CRenderablePatchGrid grid(GridSettings(300, 512, 289));
    // 65536 / 289 rounds down to 226 sections, or 65314 vertices; one more would need 65603, past
    // what a 16-bit index can reach.
    EXPECT_EQ(grid.GetSectionCount(), 65536u / 289u);
    EXPECT_LE(uint64_t(grid.GetSectionCount()) * 289u, 65536u);
    EXPECT_TRUE(log.Contains(
        "CRenderablePatchGrid: 300 sections of 289 vertices exceed 16-bit indices, using 226 sections"))
        << log.Text();
    // The last section's faces still reach its own vertices.
    EXPECT_LE(grid.GetSectionFirstVertex(grid.GetSectionCount() - 1) + 288u, 65535u);
}

TEST(RenderablePatchGrid, RebuildGivesTheWholeTreeToSectionZeroAndUploadsOnce)
{
    TerrainRasterizer rasterizer;
    auto grid = MakeGrid(4, 4, Bumpy, GridSettings(8));
    EXPECT_EQ(grid->m_flags, 0x1140u);
    CPatchNode* root = grid->CPatchGroup::GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_sectionIndex, 0);
    EXPECT_EQ(grid->GetSection(0).m_node, root);
    // Section 0 holds the root, so its bounds, the grid's local bounds and the radius (half the
    // box diagonal) all have to agree with the root's box.
    EXPECT_EQ(grid->GetSection(0).m_bounds.m_box.m_min.x, root->m_box.m_min.x);
    EXPECT_EQ(grid->m_localBounds.m_max.y, root->m_box.m_max.y);
    EXPECT_FLOAT_EQ(grid->m_boundingRadius, root->m_box.GetSize().Length() * 0.5f);
    EXPECT_EQ(grid->GetSource(), static_cast<CRenderableSource*>(grid.get()));
    // The recorder adds up sources, not calls, so 1 means this grid was uploaded a single time
    // during the whole of MakeGrid.
    EXPECT_EQ(rasterizer.m_sourceUploads, 1);
    EXPECT_NE(dynamic_cast<CRenderablePatchNode*>(root), nullptr);
    // One entry per patch: 4 x 4 = 16.
    EXPECT_EQ(grid->m_renderInfo.size(), 16u);
}

TEST(RenderablePatchGrid, VertexAccessorsEvaluateThePatchAndKeepTheScratchVertex)
{
    TerrainRasterizer rasterizer;
    auto grid = MakeGrid(1, 1, Bumpy, GridSettings(2));
    CPatchSection& section = grid->GetSection(0);
    // The texture frame is laid exactly over the single unit cell, which makes the expected
    // coordinates equal to the patch parameters.
    section.m_uvOrigin = C2DVector(0.0f, 0.0f);
    section.m_uvAxisA = C2DVector(1.0f, 0.0f);
    section.m_uvAxisB = C2DVector(0.0f, 1.0f);
    grid->GetSquareByIndex(0)->InvalidateCachedPatch();
    // Two hand-written records on patch 0 with different u. If the scratch vertex kept from vertex
    // 0 were reused for vertex 1, the UV check would see 0.25 instead of 0.75.
    section.m_vertices[0] = {0.25f, 0.5f, 0};
    section.m_vertices[1] = {0.75f, 0.5f, 0};
    C3DVector position;
    for (uint32_t v = 0; v < 2; ++v)
    {
        const CPatchSection::Vertex& record = section.m_vertices[v];
        grid->GetVertexPosition(0, v, position);
        const C3DVector expected = grid->GetSquareByIndex(0)->EvaluatePoint(record.m_u, record.m_v);
        EXPECT_FLOAT_EQ(position.z, expected.z);
        C3DVector normal;
        grid->GetVertexNormal(0, v, normal);
        EXPECT_EQ(normal.z, 1.0f);
        C2DVector uv;
        ASSERT_TRUE(grid->GetVertexUV(0, v, 0, uv));
        // Over a unit cell with the frame on the cell, the coordinates are the patch parameters.
        EXPECT_NEAR(uv.x, record.m_u, 1e-5f) << v;
        EXPECT_NEAR(uv.y, record.m_v, 1e-5f) << v;
    }
    C2DVector untouched(7.0f, 8.0f);
    // There is no second coordinate set: the call reports false and must leave the caller's vector
    // as it was.
    EXPECT_FALSE(grid->GetVertexUV(0, 0, 1, untouched));
    EXPECT_EQ(untouched, C2DVector(7.0f, 8.0f));
    // Starts non-zero so that a zero length proves the accessor wrote to it.
    C3DVector aux(1, 1, 1);
    grid->GetVertexAuxVector(0, 0, aux);
    EXPECT_EQ(aux.Length(), 0.0f);
    // Out of range: nothing is read.
    grid->GetVertexPosition(5, 0, position);
    // Vertex 1000 is past the section's budget of 289, as section 5 is past the grid's two. No
    // result is asserted; the calls just have to return.
    grid->GetVertexPosition(0, 1000, position);
}

TEST(RenderablePatchGrid, SetupTypeGridPicksTheModeAndSize)
{
    TerrainRasterizer rasterizer;
    auto grid = MakeGrid(5, 3, Flat, GridSettings(4), 6.0f);
    // The terrain measures 5 x 6 = 30 m by 3 x 6 = 18 m. A negative cell size falls back to 4 m,
    // and halves round up: 7.5 becomes 8 and 4.5 becomes 5.
    grid->SetupTypeGrid(false, true, -1.0f);
    EXPECT_EQ(grid->GetTypeGrid()->m_mappingMode, 0);
    EXPECT_EQ(grid->GetTypeGrid()->GetWidth(), 8);  // 30 m / 4 m, rounded
    EXPECT_EQ(grid->GetTypeGrid()->GetHeight(), 5); // 18 m / 4 m, rounded
    grid->SetupTypeGrid(true, true, 9.0f);
    EXPECT_EQ(grid->GetTypeGrid()->GetWidth(), 3);
    EXPECT_EQ(grid->GetTypeGrid()->GetHeight(), 2);
    grid->SetupTypeGrid(true, false, 9.0f);
    EXPECT_EQ(grid->GetTypeGrid()->m_mappingMode, 2);
    EXPECT_EQ(grid->GetTypeGrid()->GetWidth(), 3);
    EXPECT_EQ(grid->GetTypeGrid()->GetHeight(), 2);
    // With both flags false the cell size is ignored and the type grid gets one cell per patch, 5
    // x 3.
    grid->SetupTypeGrid(false, false, 9.0f);
    EXPECT_EQ(grid->GetTypeGrid()->m_mappingMode, 1);
    EXPECT_EQ(grid->GetTypeGrid()->GetWidth(), 5);
    EXPECT_EQ(grid->GetTypeGrid()->GetHeight(), 3);
}

TEST(RenderablePatchGrid, TextureSetsComeFromTheMappingFile)
{
    TerrainRasterizer rasterizer;
    test::TempDir dir;
    CRenderablePatchGrid grid(GridSettings(1, 16, 9));
    grid.LoadTextureSets((dir.Path() + "/missing.ini").c_str());
    ASSERT_EQ(grid.m_textureSets.size(), 1u);
    // Set 0 is a built-in default with the single stage 1. It exists even without a file, and sets
    // from a file follow it from index 1.
    EXPECT_EQ(grid.m_textureSets[0].second, (std::vector<int32_t>{1}));
    const std::string file = dir.Path() + "/GroundMappings.ini";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is loaded.
    std::ofstream(file) << "[General]\nNumSets=2\n[TextureSet01]\nNumStages=3\nStage01=4\nStage03=9\n"
                           "[TextureSet02]\nStage01=7\n";
    grid.LoadTextureSets(file.c_str());
    ASSERT_EQ(grid.m_textureSets.size(), 3u);
    // Stage02 is absent and reads as 0, keeping Stage03 in its place. TextureSet02 gives no
    // NumStages and gets one stage. Three sets in all, not four, show that a second load replaces
    // the first.
    EXPECT_EQ(grid.m_textureSets[1].second, (std::vector<int32_t>{4, 0, 9}));
    EXPECT_EQ(grid.m_textureSets[2].second, (std::vector<int32_t>{7}));
}

TEST(RenderablePatchGrid, HugeSetAndStageCountsAreCappedWithALogLine)
{
    TerrainRasterizer rasterizer;
    test::TempDir dir;
    test::LogCapture log;
    CRenderablePatchGrid grid(GridSettings(1, 16, 9));
    const std::string file = dir.Path() + "/GroundMappings.ini";
    std::ofstream(file) << "[General]\nNumSets=1\n[TextureSet01]\nNumStages=300000000\nStage02=5\n";
    grid.LoadTextureSets(file.c_str());
    ASSERT_EQ(grid.m_textureSets.size(), 2u);
    ASSERT_EQ(grid.m_textureSets[1].second.size(), 99u);
    EXPECT_EQ(grid.m_textureSets[1].second[1], 5);
    EXPECT_TRUE(log.Contains("NumStages 300000000 of TextureSet01 is more than 99; only 99 are read.")) << log.Text();
    // Reopening truncates the file, so no set has a section of its own now; the 255 capped sets
    // are still made and join the default for 256.
    std::ofstream(file) << "[General]\nNumSets=2000000000\n";
    grid.LoadTextureSets(file.c_str());
    EXPECT_EQ(grid.m_textureSets.size(), 256u);
    EXPECT_TRUE(log.Contains("NumSets 2000000000 is more than 255; only 255 are read.")) << log.Text();
}

TEST(RenderablePatchGrid, DestructionReleasesTheSectionTextures)
{
    TerrainRasterizer rasterizer;
    {
        // The inner scope destroys the grid while the recorder is still there to count one release
        // per section.
        auto grid = MakeGrid(2, 2, Flat, GridSettings(5));
    }
    EXPECT_EQ(rasterizer.m_textureReleases, 5);
}
