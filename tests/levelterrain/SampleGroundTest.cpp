// The sample level's ground as its tool writes it: a patch terrain under the two rooms.
#include "LevelTerrainSupport.h"

#include "SampleLevelTerrain.h"

#include "core/Camera.h"
#include "render/SceneDrawContext.h"
#include "support/LineRecorder.h"
#include "terrain/RenderablePatchGrid.h"

#include <filesystem>
#include <set>
#include <sstream>

namespace
{

using terraintest::TerrainLevelTest;

// Loads the written ground as a level would and probes its height with GetPointAndNormalAt, at
// three spots under the rooms and one far outside them. The working folder is switched to the
// test's own folder before anything is written or loaded, so relative paths resolve there.
TEST_F(TerrainLevelTest, SampleGroundLiesJustUnderTheRoomsAndRisesAtTheEdges)
{
    std::filesystem::create_directories(m_folder / "data/levels/sample");
    test::ScopedCurrentFolder here(m_folder.Path());
    const std::string lines = WriteSampleLevelTerrain(m_folder.Path());
    ASSERT_FALSE(lines.empty());
    // Only the presence of these keys is checked here, not their values. The load below shows
    // whether the values work.
    for (const char* key : {"ProceduralTerrain", "ProceduralGroundCache", "PatchLightmapFile"})
        EXPECT_NE(lines.find(key), std::string::npos) << key;
    CGameLevel& level = NewLevel(lines);
    level.LoadProceduralTerrain();
    ASSERT_NE(level.m_patchTerrain, nullptr);
    const CLevelSeams& seams = GetLevelSeams();
    EXPECT_EQ(seams.terrain.GetPatchCount(level.m_patchTerrain), 256u);
    C3DVector point, normal;
    // The probes lie on the floor plane z = 0, and point.z receives the ground's height beneath
    // them. Both bounds are strict: ground at exactly 0 would coincide with the floor and fails,
    // as does ground half a unit or more below it.
    for (const C3DVector& floor : {C3DVector(1, 1, 0), C3DVector(10, 5, 0), C3DVector(20, 9, 0)})
    {
        SCOPED_TRACE(testing::Message() << floor.x << ", " << floor.y);
        // An ASSERT, because point is shared by all rounds: after a failed lookup, the checks
        // below could read the height left by the round before.
        ASSERT_TRUE(seams.terrain.GetPointAndNormalAt(level.m_patchTerrain, floor, point, normal));
        EXPECT_LT(point.z, 0.0f) << "under the floor";
        EXPECT_GT(point.z, -0.5f) << "and close to it";
    }
    ASSERT_TRUE(seams.terrain.GetPointAndNormalAt(level.m_patchTerrain, C3DVector(-20, -25, 0), point, normal));
    EXPECT_GT(point.z, 2.0f) << "hills at the edge";
}

// The sample ground's patches against the section budgets a level author may give: either every
// patch is drawn from the first frame on, or one line says which key falls short and what would
// hold them.
TEST_F(TerrainLevelTest, TheSampleGroundIsDrawnWholeOrOneLineNamesTheKey)
{
    std::filesystem::create_directories(m_folder / "data/levels/sample");
    test::ScopedCurrentFolder here(m_folder.Path());
    // The ground's own keys alone: the level's other files are not there.
    std::istringstream sample(WriteSampleLevelTerrain(m_folder.Path()));
    // Keeps only the lines that begin with one of four keys. None of the keys is a prefix of
    // another, so a line is copied at most once, and neither ProceduralGroundCache nor
    // PatchLightmapFile gets through.
    std::string ground;
    for (std::string line; std::getline(sample, line);)
        for (const char* key : {"ProceduralTerrain", "PatchDimensions", "PatchSize", "PatchOrigin"})
            if (line.starts_with(key))
                ground += line + "\n";
    const std::string prefix = "CGameLevel: terrain.level: ";
    struct Case
    {
        // The budgets are strings because they are pasted unchanged into the level text and the
        // trace message. An empty line means that no message about undrawn patches may appear.
        std::string vertices, faces, sections;
        float terrainDetail;
        bool bWhole;
        std::string line; // the one line about undrawn patches, after the prefix
    };
    const std::string small = " hold too few patches: the terrain's 256 patches need ";
    // The rows fit square blocks of patches with two faces each and shared corners. A block of 4
    // by 4 needs 5 x 5 = 25 vertices and 32 faces, so 256 patches take 16 sections. With 9 or 16
    // vertices only 2 by 2 fits, giving 64 sections, more than the 40 that a setting of 32 yields.
    // A setting of 52 suffices, as a quarter more makes 65. The faces in brackets never exceed
    // twice the vertices: 9 vertices cut 512 to 18.
    const Case cases[] = {
        {"289", "512", "32", 1.0f, true, ""},
        {"25", "32", "32", 1.0f, true, ""},
        {"9", "512", "52", 1.0f, true, ""},
        {"9", "512", "32", 1.0f, false,
         "PatchMaxVertsPerSection 9 and PatchMaxFacesPerSection 512 (9 vertices and 18 faces a section)" + small +
             "64 sections, more than the 40 of PatchNumSections 32 at this detail, and some are not drawn; "
             "PatchNumSections 52, or PatchMaxVertsPerSection 25 and PatchMaxFacesPerSection 32 would hold them\n"},
        {"16", "512", "32", 1.0f, false,
         "PatchMaxVertsPerSection 16 and PatchMaxFacesPerSection 512 (16 vertices and 32 faces a section)" + small +
             "64 sections, more than the 40 of PatchNumSections 32 at this detail, and some are not drawn; "
             "PatchNumSections 52, or PatchMaxVertsPerSection 25 and PatchMaxFacesPerSection 32 would hold them\n"},
        {"289", "8", "32", 1.0f, false,
         "PatchMaxVertsPerSection 289 and PatchMaxFacesPerSection 8 (289 vertices and 8 faces a section)" + small +
             "64 sections, more than the 40 of PatchNumSections 32 at this detail, and some are not drawn; "
             "PatchNumSections 52, or PatchMaxVertsPerSection 289 and PatchMaxFacesPerSection 32 would hold them\n"},
        {"289", "16", "32", 1.0f, false,
         "PatchMaxVertsPerSection 289 and PatchMaxFacesPerSection 16 (289 vertices and 16 faces a section)" + small +
             "64 sections, more than the 40 of PatchNumSections 32 at this detail, and some are not drawn; "
             "PatchNumSections 52, or PatchMaxVertsPerSection 289 and PatchMaxFacesPerSection 32 would hold them\n"},
        // 256 sections of 289 vertices are more than 16-bit vertex numbers allow.
        {"289", "4", "32", 1.0f, false,
         "PatchMaxVertsPerSection 289 and PatchMaxFacesPerSection 4 (289 vertices and 4 faces a section)" + small +
             "256 sections, more than the 40 of PatchNumSections 32 at this detail, and some are not drawn; "
             "PatchMaxVertsPerSection 289 and PatchMaxFacesPerSection 32 would hold them\n"},
        {"0", "512", "32", 1.0f, false,
         "PatchMaxVertsPerSection 0 and PatchMaxFacesPerSection 512 (4 vertices and 8 faces a section)" + small +
             "256 sections, more than the 40 of PatchNumSections 32 at this detail, and some are not drawn; "
             "PatchNumSections 205, or PatchMaxVertsPerSection 25 and PatchMaxFacesPerSection 32 would hold them\n"},
        // At low terrain detail a section takes at least 16 patches: the budgets rise to hold them.
        {"9", "8", "32", 0.1f, true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.vertices + " vertices, " + c.faces + " faces, " + c.sections + " sections at " +
                     std::to_string(c.terrainDetail));
        // Set before the level is made and loaded, so that the whole build of the terrain runs at
        // the row's detail.
        Video().m_textureQuality = c.terrainDetail;
        CGameLevel& level = NewLevel("PatchMaxVertsPerSection = " + c.vertices + "\nPatchMaxFacesPerSection = " +
                                     c.faces + "\nPatchNumSections = " + c.sections + "\n" + ground);
        // The capture spans both the load and the two frames. A message repeated per frame would
        // therefore be counted twice and fail the check for a single line.
        test::LogCapture log;
        level.LoadProceduralTerrain();
        CRenderablePatchGrid* grid = level.m_patchTerrain;
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->GetSquareCount(), 256u);

        // Two frames seen from the rooms.
        test::LineRecorder recorder;
        CSceneDrawContext context;
        context.Attach(&recorder, nullptr);
        CCamera camera;
        camera.SetXForm(CXForm(C3DVector(10.0f, 5.0f, 1.7f)));
        for (int frame = 0; frame < 2; ++frame)
            grid->PatchPrepareForRender(context, {camera}, nullptr, 0.0f);
        // Patches are collected by address, so one reached through two sections counts once. A
        // size of 256 thus means that every patch is drawn, not merely that 256 entries were
        // listed.
        std::set<const CPatchSquare*> drawn;
        for (uint32_t s = 0; s < grid->GetSectionCount(); ++s)
        {
            const CPatchSection& section = grid->GetSection(s);
            CPatchChild* node = section.m_node;
            // A section without a node, or with no faces in use, contributes nothing to the
            // picture, so its patches must not count as drawn.
            if (!node || section.m_facesUsed == 0)
                continue;
            const auto [patches, count] = CRenderablePatchGrid::GetPatchList(node);
            drawn.insert(patches, patches + count);
        }
        // Compares two truth values, so the check works both ways: a row that expects a shortfall
        // also fails when all 256 patches turn out to be drawn.
        EXPECT_EQ(drawn.size() == 256u, c.bWhole) << drawn.size() << " patches drawn";

        // Lines about the undrawn patches: one, and only when some are not drawn.
        size_t lines = 0;
        // Each search resumes one character past the last hit. The phrase occurs once in each
        // expected message, so the number of hits equals the number of messages.
        for (size_t at = log.Text().find("are not drawn"); at != std::string::npos;
             at = log.Text().find("are not drawn", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.line.empty() ? 0u : 1u) << log.Text();
        if (!c.line.empty())
        {
            // The expected text runs from the prefix to the closing newline, so section counts,
            // budgets and the suggested settings must all match to the letter.
            EXPECT_TRUE(log.Contains(prefix + c.line)) << log.Text();
        }
        // The recorder is a local that the context only borrows, so the two are parted before
        // either goes out of scope.
        context.ReplaceRasterizer(nullptr);
    }
    // The detail is a shared setting and the last row leaves it at 0.1, so it is put back for the
    // tests that follow.
    Video().m_textureQuality = 1.0f;
}

} // namespace
