// Level terrain loading: the patch grid and imposter settings, the world box, the ground cache header
// and its use across loads, the octree skeleton cache, and the fatal missing terrain mesh.
#include "LevelTerrainSupport.h"

#include "app/WorldSeams.h"
#include "core/Files.h"
#include "core/Hash.h"
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "mesh/ImposterSet.h"
#include "scene/BoundedObject.h"
#include "scene/Polyhedron.h"
#include "scene/SpatialQuery.h"
#include "scene/Visibility.h"
#include "terrain/GroundTypes.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

using terraintest::BoxPoint;
using terraintest::TerrainLevelTest;
using terraintest::WriteBoxMesh;

// Both ids read as four little-endian words. The third word of GUID_A is 0xFFFFFFFF, so adding
// GUID_B's third word, 2, overflows to 1; the identity test needs exactly that wrap.
const uint8_t GUID_A[16] = {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0};
const uint8_t GUID_B[16] = {5, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0};

// A file that cannot be opened gives an empty vector, not an error, because the iterators start at
// the end of the stream. Callers that need content must check for it themselves.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opening the stream for output truncates the file, so the new bytes replace the old content even
// when they are fewer. The temporary stream closes at the end of the statement, and the file is
// complete when the function returns.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// --- Settings of the patch grid and the imposters ---

TEST_F(TerrainLevelTest, PatchGridSettingsFollowDetailLevelAndTerrainDetail)
{
    struct Case
    {
        // The two inputs go into the video settings; the last two fields are what the grid must
        // hold afterwards.
        float detail;
        float terrainDetail;
        uint32_t sections;
        uint32_t minimumPatches;
    };
    // The text asks for 72 sections. Detail levels 0 and 0.1 give three quarters of that, 54; five
    // quarters, 90, need both settings at 1, as detail 1 with terrain detail 0.75 stays at 72. The
    // minimum patch count depends on terrain detail alone: 1 at 0.75 and above, 4 at 0.5, 16 at
    // 0.1.
    for (const Case& c : {Case{0.0f, 1.0f, 54, 1}, Case{1.0f, 1.0f, 90, 1}, Case{1.0f, 0.75f, 72, 1},
                          Case{0.5f, 0.5f, 72, 4}, Case{0.25f, 0.1f, 72, 16}, Case{0.1f, 0.1f, 54, 16}})
    {
        SCOPED_TRACE(testing::Message() << c.detail << " / " << c.terrainDetail);
        // The settings object lives as long as the fixture, so every case sets both values again,
        // and it does so before the grid is made from them.
        Video().m_detailLevel = c.detail;
        Video().m_textureQuality = c.terrainDetail;
        CGameLevel& level = NewLevel("PatchNumSections = 72\nPatchSpecularEnable = true\n");
        // The grid is made directly and not through LoadProceduralTerrain, so the level does not
        // hold it and the test takes ownership.
        std::unique_ptr<CRenderablePatchGrid> grid(level.CreatePatchGrid());
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->m_sectionCount, c.sections);
        EXPECT_EQ(grid->m_minimumPatches, c.minimumPatches);
        EXPECT_EQ(grid->m_decorationReader, nullptr) << "a new terrain has no foliage reader";
    }
}

// A vertex budget the sections cannot share 16-bit numbers for, or a texture side the device does
// not take, gives way with one line that names the key and the limit; the terrain keeps every
// section.
TEST_F(TerrainLevelTest, PatchBudgetsBeyondTheLimitsGiveWayWithALine)
{
    // At 0.5 for both settings the section count stays as the level writes it (72 stays 72), so
    // the limits below can be worked out from the numbers in the text.
    Video().m_detailLevel = 0.5f;
    Video().m_textureQuality = 0.5f;
    // The largest side depends on the device the test runs with. The expected sizes and log lines
    // are therefore built from it and not written as constants.
    const uint32_t side = GetLargestTextureSide();
    const std::string sideText = std::to_string(side);
    struct Case
    {
        // The text holds just the keys under test; the remaining numbers, such as 72 sections, 289
        // vertices and sides of 256, are the defaults.
        std::string text;
        uint32_t sections, vertices, textureSize, hdTextureSize;
        std::string line; // empty: no line
    };
    // The sections together may number 65535 vertices. 65535 / 72 is 910.2, so 910 is the most for
    // 72 sections, and 65535 / 4 is 16383.75, so 16383 for four. Asking for exactly 910, or for
    // exactly the largest texture side, is within the limit and logs nothing. A value of 1e30
    // saturates to 2147483647 before it is compared, and that is the number the line shows.
    const Case cases[] = {
        {"PatchMaxVertsPerSection = 65536", 72, 910, 256, 256,
         "CGameLevel: terrain.level: PatchMaxVertsPerSection 65536 is more than each of 72 sections can number; "
         "910 is used\n"},
        {"PatchMaxVertsPerSection = 910", 72, 910, 256, 256, ""},
        {"PatchNumSections = 4\nPatchMaxVertsPerSection = 1e30", 4, 16383, 256, 256,
         "CGameLevel: terrain.level: PatchMaxVertsPerSection 2147483647 is more than each of 4 sections can "
         "number; 16383 is used\n"},
        {"PatchNumSections = 2\nPatchTextureSize = 1e9", 2, 289, side, 256,
         "CGameLevel: terrain.level: PatchTextureSize 1000000000 is more than the device's largest texture side; " +
             sideText + " is used\n"},
        {"PatchNumSections = 2\nPatchNumHDSections = 1\nPatchHDTextureSize = " + std::to_string(side * 2), 2,
         289, 256, side,
         "CGameLevel: terrain.level: PatchHDTextureSize " + std::to_string(side * 2) +
             " is more than the device's largest texture side; " + sideText + " is used\n"},
        {"PatchNumSections = 2\nPatchTextureSize = " + sideText, 2, 289, side, 256, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        CGameLevel& level = NewLevel(c.text);
        // The capture starts after the level is made, so the log holds what CreatePatchGrid writes
        // and nothing from the setup.
        test::LogCapture log;
        std::unique_ptr<CRenderablePatchGrid> grid(level.CreatePatchGrid());
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->m_sectionCount, c.sections);
        EXPECT_EQ(grid->m_vertexBudget, c.vertices);
        ASSERT_EQ(grid->GetSectionCount(), c.sections);
        const uint32_t hdSections = grid->m_hdSectionCount;
        // High-detail sections come first in the grid. With one of them among two sections,
        // section 0 takes PatchHDTextureSize and the last section takes PatchTextureSize, so the
        // two sizes are checked at opposite ends.
        EXPECT_EQ(grid->GetSection(c.sections - 1).m_textureSize, c.textureSize);
        if (hdSections > 0)
        {
            EXPECT_EQ(grid->GetSection(0).m_textureSize, c.hdTextureSize);
        }
        // The search starts at the class prefix, so unrelated lines in the log do not disturb the
        // comparison.
        const size_t first = log.Text().find("CGameLevel:");
        if (c.line.empty())
            EXPECT_EQ(first, std::string::npos) << log.Text();
        else
        {
            // This has to be an assertion that stops the test: substr throws when it is given npos
            // as its start.
            ASSERT_NE(first, std::string::npos) << log.Text();
            EXPECT_EQ(log.Text().substr(first, c.line.size()), c.line);
            // Searching from first + 1 steps past the line already matched, so any hit is a second
            // line.
            EXPECT_EQ(log.Text().find("CGameLevel:", first + 1), std::string::npos) << "one line";
        }
    }
}

// The device hook below is a lambda without captures, so the amount it reports reaches it through
// this static. Zero means that no device answers. Since the value outlives a test, the test sets
// it back to 0 when it is done.
uint32_t& DeviceTextureMemory()
{
    static uint32_t bytes = 0;
    return bytes;
}

// Hostile patch-terrain keys: each gives way with one line that names the key and the level file,
// and what the terrain then holds stays within bounds that no key value moves: the sections' 16-bit
// vertex numbers, the faces their vertices can make, the section textures' share of the device's
// texture memory (the game device's 256 MB when none answers) and type-grid cells no finer than a
// quarter of a patch's side.
TEST_F(TerrainLevelTest, HostilePatchKeysGiveWayWithOneLineEach)
{
    // At full detail a section count is multiplied by 1.25: 8 becomes 10, 52 becomes 65, 200
    // becomes 250. The cases give the count after that step.
    Video().m_detailLevel = 1.0f;
    Video().m_textureQuality = 1.0f;
    CWorldSeams& worldSeams = GetWorldSeams();
    // The seams are global to the process, so the hook is kept here and put back after the last
    // case; otherwise later tests would ask this one for their device.
    const auto savedDeviceInfo = worldSeams.rasterizer.GetDeviceInfo;
    worldSeams.rasterizer.GetDeviceInfo = [](CRasterizerInterface*, CRasterizerDeviceInfo& info)
    {
        // Clearing the structure first leaves the texture memory as the one value that differs
        // from the defaults.
        info = CRasterizerDeviceInfo{};
        info.m_availableTextureMemory = DeviceTextureMemory();
    };
    const std::string heights = m_folder / "heights.tga";
    terraintest::WriteHeightTarga(heights, 16, terraintest::GentleHill);
    // A ground of 64 x 64 metres in 8 x 8 patches makes each patch 8 metres wide. The type-grid
    // sizes in the cases follow from that.
    const std::string ground =
        "ProceduralTerrain = " + heights + "\nPatchDimensions = 64, 64, 8\nPatchSize = 8, 8\nPatchOrigin = 0, 0, 0\n";
    constexpr uint32_t MB = 1u << 20;
    struct Case
    {
        // The keys are appended to the ground text, so every case builds real ground and not just
        // a grid object.
        std::string keys;
        uint32_t deviceMemory; // what the device has left; 0: no device answers
        // These are the values after the limits have been applied, with textureSize taken from the
        // last section, which is not a high-detail one.
        uint32_t sections, vertices, faces, textureSize;
        int32_t typeWidth, typeHeight;
        std::string line;
    };
    // Each expected line begins with the class and the level file name that NewLevel sets.
    // Counting this prefix therefore counts the lines about this level.
    const std::string prefix = "CGameLevel: terrain.level: ";
    // The first row: 65535 / 4 allows 16383 sections of the smallest size, each with 2 x 4 = 8
    // faces. Their textures at a side of 32 take 16383 x 32 x 32 x 4 = 67104768 bytes, while a
    // side of 64 would need four times as much and pass the 201326592 allowed. The 2048 rows have
    // 40 sections: a side of 1024 needs 167772160 bytes, which fits 256 MB but not 64 MB, where
    // 512 with 41943040 bytes fits.
    const Case cases[] = {
        {"PatchNumSections = 1e9", 0, 16383, 4, 8, 32, 8, 8,
         prefix + "PatchNumSections 1e9 (1250000000 sections at this detail) is more than 16-bit vertex "
                  "numbers allow; 16383 sections of 4 vertices and 8 faces, their textures 32 texels on a side, "
                  "are used\n"},
        // The shared buffers hold 65535 vertices a source, not 65536.
        {"PatchNumSections = 1\nPatchMaxVertsPerSection = 70000", 0, 1, 65535, 512, 256, 8, 8,
         prefix + "PatchMaxVertsPerSection 70000 is more than each of 1 sections can number; 65535 is used\n"},
        // Sections that leave too few vertices name the key the level set.
        {"PatchNumSections = 200", 0, 250, 262, 512, 256, 8, 8,
         prefix + "PatchNumSections 200 (250 sections at this detail) leaves each section 262 of the 289 vertices "
                  "PatchMaxVertsPerSection gives by default; 262 is used\n"},
        // Too small, or no number at all: the smallest value that builds ground.
        {"PatchNumSections = 0", 0, 1, 289, 512, 256, 8, 8,
         prefix + "PatchNumSections 0 is less than 1, the smallest that builds ground; 1 is used\n"},
        {"PatchNumSections = abc", 0, 1, 289, 512, 256, 8, 8,
         prefix + "PatchNumSections \"abc\" is no number; 1 is used\n"},
        {"PatchNumSections = 52\nPatchMaxVertsPerSection = 0", 0, 65, 4, 8, 256, 8, 8,
         prefix + "PatchMaxVertsPerSection 0 is less than 4, the smallest that builds ground; 4 is used\n"},
        {"PatchNumSections = 52\nPatchMaxVertsPerSection = 3", 0, 65, 4, 8, 256, 8, 8,
         prefix + "PatchMaxVertsPerSection 3 is less than 4, the smallest that builds ground; 4 is used\n"},
        {"PatchNumSections = 52\nPatchMaxFacesPerSection = 0", 0, 65, 289, 2, 256, 8, 8,
         prefix + "PatchMaxFacesPerSection 0 is less than 2, the smallest that builds ground; 2 is used\n"},
        {"PatchNumSections = 8\nPatchTextureSize = 0", 0, 10, 289, 512, 1, 8, 8,
         prefix + "PatchTextureSize 0 is less than 1, the smallest that builds ground; 1 is used\n"},
        {"PatchNumSections = 8\nPatchTextureSize = abc", 0, 10, 289, 512, 1, 8, 8,
         prefix + "PatchTextureSize \"abc\" is no number; 1 is used\n"},
        {"PatchNumSections = 8\nPatchMaxFacesPerSection = 1e9", 0, 10, 289, 578, 256, 8, 8,
         prefix + "PatchMaxFacesPerSection 1000000000 is more than sections of 289 vertices can fill; 578 is used\n"},
        {"PatchNumSections = 8\nTTSpatialMapping = true\nTTSpatialSize = 1e-6", 0, 10, 289, 512, 256, 32, 32,
         prefix + "TTSpatialSize 1e-06 is finer than 0.25 of a patch's side (64 x 64 over 8 x 8 patches); 2 is "
                  "used\n"},
        {"PatchNumSections = 8\nTTSpatialMapping = true\nTTSpatialSize = nan", 0, 10, 289, 512, 256, 16, 16,
         prefix + "TTSpatialSize is no number; the default cells are used\n"},
        {"PatchNumSections = 32\nPatchTextureSize = 2048", 0, 40, 289, 512, 1024, 8, 8,
         prefix + "PatchTextureSize 2048: the section textures would take 671088640 bytes, more than the "
                  "201326592 of 268435456 bytes of texture memory they may take; 1024 is used\n"},
        {"PatchNumSections = 32\nPatchTextureSize = 2048", 64 * MB, 40, 289, 512, 512, 8, 8,
         prefix + "PatchTextureSize 2048: the section textures would take 671088640 bytes, more than the "
                  "50331648 of 67108864 bytes of texture memory they may take; 512 is used\n"},
        // The larger side gives way first: here the HD one.
        {"PatchNumSections = 32\nPatchNumHDSections = 8\nPatchTextureSize = 256\nPatchHDTextureSize = 2048",
         64 * MB, 40, 289, 512, 256, 8, 8,
         prefix + "PatchHDTextureSize 2048: the section textures would take 142606336 bytes, more than the "
                  "50331648 of 67108864 bytes of texture memory they may take; 1024 is used\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keys);
        // The amount must be in place before the terrain loads, because the texture limits are
        // worked out during the load.
        DeviceTextureMemory() = c.deviceMemory;
        CGameLevel& level = NewLevel(ground + c.keys + "\n");
        test::LogCapture log;
        // The whole terrain step runs here, not just CreatePatchGrid, because the type grid and
        // the squares checked below exist only once the ground is built.
        level.LoadProceduralTerrain();
        CRenderablePatchGrid* grid = level.m_patchTerrain;
        ASSERT_NE(grid, nullptr);
        // A limited key must still leave ground to stand on; a grid object without squares would
        // pass the other checks and draw nothing.
        EXPECT_GT(grid->GetSquareCount(), 0u) << "the terrain is built";
        ASSERT_EQ(grid->GetSectionCount(), c.sections);
        EXPECT_EQ(grid->m_vertexBudget, c.vertices);
        EXPECT_EQ(grid->m_faceBudget, c.faces);
        // The product is taken in 64 bits so that it cannot wrap and pass by accident. The row
        // with 250 sections comes close to the limit: 250 x 262 = 65500.
        EXPECT_LE(uint64_t(grid->GetSectionCount()) * grid->m_vertexBudget, 65535u);
        // No section may hold more than two faces per vertex. The row asking for 1e9 faces meets
        // this bound exactly, with 578 faces for 289 vertices.
        EXPECT_LE(grid->m_faceBudget, 2 * grid->m_vertexBudget);
        // The bytes are summed over the sections as built, at four bytes a texel, since
        // high-detail and ordinary sections differ in size. In the last row 8 sections of 1024 and
        // 32 of 256 come to 41943040 bytes.
        uint64_t textureBytes = 0;
        for (uint32_t i = 0; i < grid->GetSectionCount(); ++i)
            textureBytes += uint64_t(grid->GetSection(i).m_textureSize) * grid->GetSection(i).m_textureSize * 4;
        EXPECT_EQ(grid->GetSection(c.sections - 1).m_textureSize, c.textureSize);
        // Section textures may take three quarters of the device's memory, or of 256 MB when the
        // device gives no amount: 201326592 bytes then, and 50331648 for a device with 64 MB.
        EXPECT_LE(textureBytes, (c.deviceMemory ? uint64_t(c.deviceMemory) : 256ull * MB) * 3 / 4);
        ASSERT_NE(grid->GetTypeGrid(), nullptr);
        // A cell may be no finer than a quarter of a patch: 8 / 4 = 2 metres, which gives 64 / 2 =
        // 32 cells a side for the 1e-6 row. A size that is no number falls back to 16 cells, and
        // without spatial mapping there is one cell per patch, 8 a side.
        EXPECT_EQ(grid->GetTypeGrid()->GetWidth(), c.typeWidth);
        EXPECT_EQ(grid->GetTypeGrid()->GetHeight(), c.typeHeight);
        const size_t first = log.Text().find(prefix);
        ASSERT_NE(first, std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().substr(first, c.line.size()), c.line);
        // The log text is part of the message because a second line usually tells which other
        // limit was touched as well.
        EXPECT_EQ(log.Text().find(prefix, first + 1), std::string::npos) << "one line\n" << log.Text();
    }
    // Both the amount and the hook go back before the next part, which loads levels without a
    // pretended device.
    DeviceTextureMemory() = 0;
    worldSeams.rasterizer.GetDeviceInfo = savedDeviceInfo;

    // A count of no terrain meshes, and no patch terrain either: only the sky is left, said once.
    for (const char* count : {"0", "abc"})
    {
        SCOPED_TRACE(count);
        test::LogCapture log;
        // LoadTerrain is called here because the line concerns the meshes and the patch terrain
        // together. The level text names neither a mesh nor a ProceduralTerrain.
        NewLevel(std::string("NumTerrainMeshes = ") + count + "\n").LoadTerrain();
        // The count appears as it was written, so "abc" shows up in the line as abc and not as the
        // 0 it is read as.
        const std::string line = prefix + "NumTerrainMeshes " + count +
                                 " gives no terrain mesh and the level has no patch terrain; only the sky and the "
                                 "level's objects are drawn\n";
        const size_t first = log.Text().find(prefix);
        ASSERT_NE(first, std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().substr(first, line.size()), line);
        EXPECT_EQ(log.Text().find(prefix, first + 1), std::string::npos) << "one line\n" << log.Text();
    }
    test::LogCapture log;
    // The same count of 0 beside a ProceduralTerrain is a normal level, so no line may appear.
    NewLevel(ground + "NumTerrainMeshes = 0\n").LoadTerrain();
    EXPECT_EQ(log.Text().find(prefix), std::string::npos) << "the patch terrain is the ground\n" << log.Text();
}

// A mistyped value of the terrain keys is said in one line with the key, the value as written and
// the level file, and what is used instead: the default, or no patch terrain. The same for a ground
// built from a height image or from a mesh, and the builders add no line of their own.
TEST_F(TerrainLevelTest, MistypedTerrainValuesAreSaidWithTheirKeyValueAndLevelFile)
{
    // Full detail again multiplies section counts by 1.25, which is how 1e12 becomes the
    // 1250000000000 sections named in the expected line.
    Video().m_detailLevel = 1.0f;
    Video().m_textureQuality = 1.0f;
    const std::string heights = m_folder / "heights.tga";
    terraintest::WriteHeightTarga(heights, 16, terraintest::GentleHill);
    // A mesh whose top covers the whole ground.
    const std::string mesh = m_folder / "ground.mesh";
    // The box reaches from -10 to 80 in x and y, past the ground's 0 to 64, so at the default
    // origin its flat top lies under the whole grid.
    WriteBoxMesh(mesh, CBox(C3DVector(-10, -10, 0), C3DVector(80, 80, 1)), nullptr);
    const std::string prefix = "CGameLevel: terrain.level: ";
    // The ending is shared by the rows where no usable grid can be made from the values; the other
    // rows name the value used in its place.
    const std::string none = "the level goes on without its patch terrain\n";
    struct Case
    {
        // The values are kept as text because the quoted form in the log must match what the level
        // file says, separators and spaces included.
        std::string dimensions, size, origin, sections;
        bool bGround;
        std::string line;
    };
    // Rows with bGround false have a size that cannot be used: too few numbers, zero width, or
    // less than one patch. The rows with true can go on, as "8, 8 rows" still reads as 8, 8 and a
    // mistyped origin falls back to 0, 0, 0. The last row shows that spaces, signs and exponents
    // are accepted without a line.
    const Case cases[] = {
        {"64 64 6", "8, 8", "0, 0, 0", "8", false,
         "PatchDimensions \"64 64 6\" is not three numbers separated by commas (width, depth, height); " + none},
        {"64, 64", "8, 8", "0, 0, 0", "8", false,
         "PatchDimensions \"64, 64\" is not three numbers separated by commas (width, depth, height); " + none},
        {"0, 0, 0", "8, 8", "0, 0, 0", "8", false,
         "PatchDimensions 0, 0, 0 gives the ground no width or depth; " + none},
        {"64, 64, 6", "16 16", "0, 0, 0", "8", false,
         "PatchSize \"16 16\" is not two numbers separated by commas (columns, rows); " + none},
        {"64, 64, 6", "0, 0", "0, 0, 0", "8", false, "PatchSize 0, 0 is not two counts of patches of at least 1; " + none},
        {"64, 64, 6", "8, 8 rows", "0, 0, 0", "8", true,
         "PatchSize \"8, 8 rows\" is not two numbers separated by commas (columns, rows); 8, 8 is used\n"},
        {"64, 64, 6", "8, 8", "1 2 3", "8", true,
         "PatchOrigin \"1 2 3\" is not three numbers separated by commas; the default 0, 0, 0 is used\n"},
        // A count beyond the integers is said as written, and at this detail as asked.
        {"64, 64, 6", "8, 8", "0, 0, 0", "1e12", true,
         "PatchNumSections 1e12 (1250000000000 sections at this detail) is more than 16-bit vertex numbers allow; "
         "16383 sections of 4 vertices and 8 faces, their textures 32 texels on a side, are used\n"},
        // Well written: no line.
        {"64, 64, 6", "8, 8", " -3.5 , 2e1,0 ", "8", true, ""},
    };
    // The two sources go through different builders, the height image and the mesh. Both must
    // leave the reporting to the level, so they share one table.
    for (const std::string& source : {heights, mesh})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(source + ": " + c.dimensions + " / " + c.size + " / " + c.origin + " / " +
                         c.sections);
            // PatchSize carries a trailing comment on purpose. The expected lines quote the value
            // without it, so the comment has to be stripped before the value is reported.
            CGameLevel& level =
                NewLevel("ProceduralTerrain = " + source + "\nPatchDimensions = " + c.dimensions +
                         "\nPatchSize = " + c.size + " // columns, rows\nPatchOrigin = " + c.origin +
                         "\nPatchNumSections = " + c.sections + "\n");
            test::LogCapture log;
            level.LoadProceduralTerrain();
            // The terrain object exists even when its ground could not be built; a square count of
            // 0 is what marks it as empty.
            ASSERT_NE(level.m_patchTerrain, nullptr);
            EXPECT_EQ(level.m_patchTerrain->GetSquareCount() > 0, c.bGround);
            // Every line of the terrain's loading, the builders' too, starts so.
            size_t lines = 0;
            // This counts the class name without the level file, so a line from a builder that
            // lacks the file name is caught as well.
            for (size_t at = log.Text().find("CGameLevel:"); at != std::string::npos;
                 at = log.Text().find("CGameLevel:", at + 1))
                ++lines;
            const size_t first = log.Text().find(prefix);
            if (c.line.empty())
            {
                EXPECT_EQ(lines, 0u) << log.Text();
                // With no line expected there is no position to compare, and the checks below
                // would stop the test.
                continue;
            }
            ASSERT_NE(first, std::string::npos) << log.Text();
            EXPECT_EQ(log.Text().substr(first + prefix.size(), c.line.size()), c.line);
            EXPECT_EQ(lines, 1u) << "one line\n" << log.Text();
        }
    // The origin moves the ground; a mistyped one leaves it at the default.
    CGameLevel& moved = NewLevel("ProceduralTerrain = " + heights +
                                 "\nPatchDimensions = 64, 64, 6\nPatchSize = 8, 8\nPatchOrigin = 100, 0, 0\n");
    // No size, origin or section count is mistyped here, so the bounds show the origin's effect by
    // itself: the grid's west edge moves to x = 100.
    moved.LoadProceduralTerrain();
    EXPECT_FLOAT_EQ(moved.m_patchTerrain->m_localBounds.m_min.x, 100.0f);

    // The imposters' texture side gives way before their count, and is named as written.
    Video().m_textureQuality = 1.0f;
    // Sixteen nodes are few enough to keep, so the texture side has to give way. At four bytes a
    // texel, 16 textures of 1024 x 1024 fill 64 MB exactly, which is why 1024 is expected.
    CGameLevel& imposters = NewLevel("ImposterNumNodes = 16\nImposterTextureSize = 1e9\n");
    test::LogCapture log;
    imposters.CreateImposters();
    ASSERT_NE(imposters.m_imposterSet, nullptr);
    EXPECT_EQ(imposters.m_imposterSet->GetSectionCount(), 16u);
    // The texel size is the reciprocal of the side, which makes it a direct reading of the side
    // that was chosen.
    EXPECT_FLOAT_EQ(imposters.m_imposterSet->m_sections[0].m_texelSize, 1.0f / 1024.0f);
    const std::string line = prefix + "ImposterTextureSize 1e9 is more than 16 imposter nodes can have (the device's "
                                      "largest texture side and the imposter budget); 1024 is used\n";
    EXPECT_TRUE(log.Contains(line)) << log.Text();
    // The count was not reduced, so no line may name it.
    EXPECT_FALSE(log.Contains("ImposterNumNodes")) << log.Text();
}

// Terrain detail lowers both the number of imposter nodes and the distance they start from: the
// distance is 70 at full detail, 70 x 0.66 at 0.5 and 70 x 0.33 at 0.1. When no node is left, no
// set is made.
TEST_F(TerrainLevelTest, ImposterSetFollowsTerrainDetail)
{
    struct Case
    {
        const char* text;
        float terrainDetail;
        uint32_t sections; // 0: no set
        float minimumDistance;
    };
    // A node of 64 quads uses 256 vertices and 65535 / 256 is 255.99, so 255 nodes fit. With 1024
    // quads a node uses 4096 vertices and 15 fit. The count of 1e30 ends at the same 255, so it
    // has to saturate and must not wrap to something small.
    for (const Case& c : {Case{"ImposterNumNodes = 3", 0.5f, 2, 70.0f * 0.66f},
                          Case{"ImposterNumNodes = 3", 1.0f, 3, 70.0f}, Case{"ImposterNumNodes = 3", 0.1f, 1, 70.0f * 0.33f},
                          Case{"ImposterNumNodes = 1", 0.5f, 0, 0.0f}, Case{"", 1.0f, 0, 0.0f},
                          // 64 quads of four vertices each, in the 65535 of one shared buffer, and
                          // 256 x 256 textures in 64 MB allow 255 nodes; more would exhaust memory.
                          Case{"ImposterNumNodes = 20000", 1.0f, 255, 70.0f},
                          Case{"ImposterNumNodes = 1e30", 0.5f, 255, 70.0f * 0.66f},
                          Case{"ImposterNumNodes = 20000\nImposterNumQuads = 1024", 1.0f, 15, 70.0f}})
    {
        SCOPED_TRACE(testing::Message() << c.text << " at " << c.terrainDetail);
        Video().m_textureQuality = c.terrainDetail;
        CGameLevel& level = NewLevel(c.text);
        test::LogCapture log;
        level.CreateImposters();
        // The threshold separates the rows: ordinary ones end with at most 3 sections, limited
        // ones with 15 or 255, and the line belongs to the limited ones.
        EXPECT_EQ(log.Contains("is more than the imposter budget allows"), c.sections >= 15) << log.Text();
        if (c.sections == 0)
        {
            // A level without imposters is a null pointer and not an empty set, so code that uses
            // the set has to test for it.
            EXPECT_EQ(level.m_imposterSet, nullptr);
            continue;
        }
        ASSERT_NE(level.m_imposterSet, nullptr);
        EXPECT_EQ(level.m_imposterSet->GetSectionCount(), c.sections);
        EXPECT_FLOAT_EQ(level.m_imposterSet->m_minimumDistance, c.minimumDistance);
        // The path is the level folder, which NewLevel ends with a slash, followed by the file
        // name.
        EXPECT_EQ(level.m_imposterSet->m_cachePath, m_folder.Path() + "/CachedImposters.bin");
    }
}

// --- World bounds ---

TEST_F(TerrainLevelTest, WorldBoundsGrowTheMeshBoxesOrTakeAnExclusiveWorldBoundsBox)
{
    // The mesh spans (0, 0, 0) to (10, 20, 5). The attached box spans 50 either way around its own
    // centre and is placed at x = 100, so in the world it covers x from 50 to 150.
    const std::string path = m_folder / "terrain.mesh";
    WriteBoxMesh(path, CBox(C3DVector(0, 0, 0), C3DVector(10, 20, 5)), GUID_A,
                 {{CBox(C3DVector(-50, -50, -50), C3DVector(50, 50, 50)), "WorldBounds", C3DVector(100, 0, 0)}});
    const std::string meshes = "NumTerrainMeshes = 1\nTerrainMesh0 = " + path + "\n";
    {
        CGameLevel& level = NewLevel(meshes);
        // The bounds are computed from the loaded instances, so the meshes have to be loaded
        // first.
        level.LoadTerrainMeshes();
        ASSERT_EQ(level.m_terrainMeshes.size(), 1u);
        // The union of both boxes is (0, -50, -50) to (150, 50, 50), and one metre on each side
        // gives the corners below.
        const CBox box = level.ComputeWorldBounds();
        EXPECT_EQ(box.m_min, C3DVector(-1, -51, -51)) << "the box point joins the mesh box, grown by 1";
        EXPECT_EQ(box.m_max, C3DVector(151, 51, 51));
    }
    {
        // With the exclusive key the mesh box no longer counts: the lower x is 50 although the
        // mesh starts at 0.
        CGameLevel& level = NewLevel(meshes + "WorldBoundsExclusive = true\n");
        level.LoadTerrainMeshes();
        const CBox box = level.ComputeWorldBounds();
        EXPECT_EQ(box.m_min, C3DVector(50, -50, -50)) << "exactly the placed box, not grown";
        EXPECT_EQ(box.m_max, C3DVector(150, 50, 50));
    }
    {
        // Without any mesh the result is still a box with volume, from -1 to 1, so an octree can
        // be made over it.
        CGameLevel& level = NewLevel("");
        const CBox box = level.ComputeWorldBounds();
        EXPECT_EQ(box.m_min, C3DVector(-1, -1, -1));
        EXPECT_EQ(box.m_max, C3DVector(1, 1, 1));
    }
}

// Flags and receiver marking are set on loading; the identity is worked out from the loaded meshes
// on request.
TEST_F(TerrainLevelTest, TerrainMeshesGetTheirFlagsAndIdentitySumsTheirGuids)
{
    const std::string a = m_folder / "a.mesh";
    const std::string b = m_folder / "b.mesh";
    const std::string c = m_folder / "c.mesh";
    WriteBoxMesh(a, CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)), GUID_A);
    WriteBoxMesh(b, CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)), GUID_B);
    // The third mesh has no GUID. It must load like the others and add nothing to the identity.
    WriteBoxMesh(c, CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1)), nullptr);
    CGameLevel& level =
        NewLevel("NumTerrainMeshes = 3\nTerrainMesh0 = " + a + "\nTerrainMesh1 = " + b + "\nTerrainMesh2 = " + c);
    // The text ends without a newline after the third path, so the count also shows that the last
    // line of a level text is read.
    level.LoadTerrainMeshes();
    ASSERT_EQ(level.m_terrainMeshes.size(), 3u);
    for (CMeshInstance* instance : level.m_terrainMeshes)
    {
        // Comparing against the full mask requires both bits; a plain test for non-zero would
        // accept one of them.
        EXPECT_EQ(instance->GetMesh()->m_flags & 0x4100u, 0x4100u);
        EXPECT_TRUE(instance->m_separateLightReceiver);
    }
    uint8_t identity[16];
    // Every word is summed on its own with no carry into the next, so the wrap in the third word
    // must leave the fourth at 12.
    level.GetTerrainIdentity(identity);
    // Word sums modulo 2^32: 1 + 5, 2 + 6, 0xFFFFFFFF + 2 wraps to 1, 4 + 8.
    const uint8_t expected[16] = {6, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 12, 0, 0, 0};
    EXPECT_EQ(std::memcmp(identity, expected, 16), 0);
}

// The octree root is the union of the default box, -1 to 1, and the terrain's box with its top
// raised by 100.
TEST_F(TerrainLevelTest, PatchTerrainBoxRaisedBy100JoinsTheDefaultBox)
{
    // No terrain mesh is named, so the patch terrain is the sole thing that enlarges the world
    // box.
    CGameLevel& level = NewLevel(terraintest::TerrainLevelTest::PatchText());
    level.LoadTerrain();
    ASSERT_NE(level.m_patchTerrain, nullptr);
    CBox patchBox;
    GetLevelSeams().terrain.GetBox(level.m_patchTerrain, patchBox);
    // The upper checks expect the patch box's own maximum, which holds just where it lies beyond
    // the default 1.
    ASSERT_GT(patchBox.m_max.x, 1.0f);
    COctree* octree = level.GetOctree();
    ASSERT_NE(octree, nullptr);
    ASSERT_NE(octree->GetRootNode(), nullptr);
    const CBox& root = octree->GetRootNode()->m_box;
    // Downwards either box may reach further, so the expected minimum is the smaller of the patch
    // box's and the default -1.
    EXPECT_FLOAT_EQ(root.m_min.x, std::min(patchBox.m_min.x, -1.0f));
    EXPECT_FLOAT_EQ(root.m_min.z, std::min(patchBox.m_min.z, -1.0f));
    EXPECT_FLOAT_EQ(root.m_max.x, patchBox.m_max.x);
    // The raise applies to the top alone; the minimum in z was checked above without it.
    EXPECT_FLOAT_EQ(root.m_max.z, patchBox.m_max.z + 100.0f);
    EXPECT_NE(level.m_visibilityNetwork, nullptr);
}

TEST_F(TerrainLevelTest, TheLevelLoadsEverySetOfItsGroundInfo)
{
    // Three sets; the height-field terrain's cells all take the first.
    std::string lines;
    // The text is written with plain newlines for reading, and the loop turns each of them into a
    // carriage return and newline for the file.
    for (char c : std::string("[General]\nNumSets=3\n"
                              "[TextureSet01]\nNumGroundTextures=1\nGroundTexture01=sand\n"
                              "[TextureSet02]\nNumGroundTextures=1\nGroundTexture01=grass\n"
                              "[TextureSet03]\nNumGroundTextures=1\nGroundTexture01=rock\n"))
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string info = m_folder.WriteFile("groundinfo.ini", lines);
    // The level comes before the materials because NewLevel replaces the data set, and textures
    // added earlier would go with the old one.
    CGameLevel& level = NewLevel(PatchText("ProceduralGroundInfo = " + info + "\n"));
    for (const char* name : {"sand", "grass", "rock"})
    {
        std::vector<uint32_t> pixels(64 * 64, 0xFF806040u);
        // The ground textures are made in memory and registered under the bare names the info file
        // uses, so no image files are needed. They have to be in the data set before the terrain
        // loads.
        auto* material = new CMaterial();
        material->CreateFromPixels(pixels.data(), 4, 64, 64, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0, name, true);
        material->AddFileRefName(name);
        // Getting the same pointer back shows that the name was still free and that this material
        // is the one later lookups will find.
        ASSERT_EQ(m_dataSet->SetHashID(material, false), material);
    }
    level.LoadProceduralTerrain();
    ASSERT_NE(level.m_patchTerrain, nullptr);
    const CTerrainTypeGrid& types = *level.m_patchTerrain->GetTypeGrid();
    ASSERT_EQ(types.m_groundTypes.size(), 3u);
    // The flags are expected for every set although the cells use one of them, and each type below
    // must have its texture as well.
    EXPECT_EQ(types.m_usedSets, (std::vector<bool>{true, true, true}));
    for (size_t t = 0; t < 3; ++t)
        EXPECT_NE(types.m_groundTypes[t]->m_groundMaterial, nullptr) << t;
}

// --- Ground cache header ---

struct HeaderFixture : TerrainLevelTest
{
    // A level with two source files whose checksums the header holds.
    CGameLevel& LevelWithSources()
    {
        // The contents do not have to make sense as a ground info or a map. The header stores
        // checksums of the bytes, and these tests do not load the terrain.
        m_info = m_folder.WriteFile("groundinfo.ini", "[Types]\n");
        m_map = m_folder.WriteFile("foliage.tga", "not really a map");
        return NewLevel("ProceduralGroundInfo = " + m_info + "\nProceduralFoliageMap = " + m_map + "\n");
    }
    // Builds a header by hand, independently of the level's writer: a version byte, a 16-bit file
    // count, one checksum per file, the text checksum from version 3 on, and the 16 identity bytes
    // from version 1 on. A two-file header of version 3 is 3 + 8 + 4 + 16 = 31 bytes long.
    std::vector<uint8_t> Header(uint8_t version, uint32_t crcInfo, uint32_t crcMap, uint32_t textCRC,
                                const uint8_t identity[16], uint16_t count = 2)
    {
        std::vector<uint8_t> bytes{version, uint8_t(count), uint8_t(count >> 8)};
        // Words go out low byte first whatever the machine's own order is, so the expected bytes
        // are the same everywhere.
        auto word = [&](uint32_t w)
        {
            for (int b = 0; b < 4; ++b)
                bytes.push_back(uint8_t(w >> (8 * b)));
        };
        if (count > 0)
            word(crcInfo);
        if (count > 1)
            word(crcMap);
        // Versions below 3 carry no text checksum, so the identity follows the file checksums
        // directly.
        if (version >= 3)
            word(textCRC);
        // Version 0 ends after the checksums, and the identity has to come from elsewhere.
        if (version >= 1)
            bytes.insert(bytes.end(), identity, identity + 16);
        return bytes;
    }
    // Feeds the bytes to the level as a stream opened for reading. The return value tells whether
    // the header could be read; bCurrent tells whether it matches the level, and one can hold
    // without the other.
    bool Read(CGameLevel& level, const std::vector<uint8_t>& bytes, bool bKeep, bool& bCurrent, uint8_t identity[16])
    {
        CMemoryIOStream stream;
        stream.SetBuffer(bytes.data(), int32_t(bytes.size()), false);
        return level.SerializeGroundCacheHeader(stream, false, bCurrent, identity, bKeep);
    }
    std::string m_info;
    std::string m_map;
};

TEST_F(HeaderFixture, WritesVersionThreeWithTheChecksumsOfFilesAndText)
{
    CGameLevel& level = LevelWithSources();
    CMemoryIOStream stream;
    bool bCurrent = false;
    uint8_t identity[16] = {};
    // The same method writes and reads; true as the second argument selects writing. No mesh is
    // loaded, so zeros are expected as the identity.
    ASSERT_TRUE(level.SerializeGroundCacheHeader(stream, true, bCurrent, identity, true));
    const uint8_t zero[16] = {};
    // The text checksum starts from 0 and covers the level text byte for byte, so even a change in
    // a comment alters it.
    const uint32_t textCRC = UpdateCRC32(0, level.m_levelText.data(), level.m_levelText.size());
    const std::vector<uint8_t> expected =
        Header(3, CalcFileCRC32(m_info.c_str()), CalcFileCRC32(m_map.c_str()), textCRC, zero);
    // The sizes must agree before the contents are compared, or memcmp could run past the end of
    // the shorter buffer.
    ASSERT_EQ(stream.GetSize(), expected.size());
    EXPECT_EQ(std::memcmp(stream.GetBuffer(), expected.data(), expected.size()), 0);
}

TEST_F(HeaderFixture, VersionsZeroToFourAndChangedInputs)
{
    CGameLevel& level = LevelWithSources();
    const uint32_t crcInfo = CalcFileCRC32(m_info.c_str());
    const uint32_t crcMap = CalcFileCRC32(m_map.c_str());
    const uint32_t textCRC = UpdateCRC32(0, level.m_levelText.data(), level.m_levelText.size());
    // Nines mark an identity that came out of the header, zeros one that did not, so the two
    // sources cannot be confused.
    const uint8_t stored[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const uint8_t present[16] = {};
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        // Reading and being current are separate results: an old version or a changed input still
        // reads, but it does not count as current.
        bool bRead;
        bool bCurrentKept; // with KeepGroundCacheCurrent on
        const uint8_t* identity;
    };
    // Versions 0 to 2 hold no text checksum and so cannot prove that they are current. Version 4
    // is unknown and is refused outright. The last three rows change one input each: a file, the
    // text, and the number of files.
    const Case cases[] = {
        {"version 0", Header(0, crcInfo, crcMap, 0, stored), true, false, present},
        {"version 1", Header(1, crcInfo, crcMap, 0, stored), true, false, stored},
        {"version 2", Header(2, crcInfo, crcMap, 0, stored), true, false, stored},
        {"version 3", Header(3, crcInfo, crcMap, textCRC, stored), true, true, stored},
        {"version 4", Header(4, crcInfo, crcMap, textCRC, stored), false, false, nullptr},
        {"a changed file", Header(3, crcInfo, crcMap + 1, textCRC, stored), true, false, stored},
        {"a changed text", Header(3, crcInfo, crcMap, textCRC ^ 1, stored), true, false, stored},
        {"another file count", Header(3, crcInfo, 0, textCRC, stored, 1), true, false, stored},
    };
    for (const Case& c : cases)
        for (bool bKeep : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.name << (bKeep ? " kept current" : " not kept"));
            // The flag starts at the opposite of bKeep. A kept cache that matches must raise it
            // from false, while one that is not kept must leave it true, whatever the header
            // holds.
            bool bCurrent = !bKeep;
            uint8_t identity[16] = {};
            EXPECT_EQ(Read(level, c.bytes, bKeep, bCurrent, identity), c.bRead);
            EXPECT_EQ(bCurrent, bKeep ? c.bCurrentKept : true);
            // A null identity stands for the refused header, whose identity has no meaning to
            // compare.
            if (c.identity)
            {
                EXPECT_EQ(std::memcmp(identity, c.identity, 16), 0);
            }
        }
}

TEST_F(HeaderFixture, AHeaderCutAtAnyByteFailsAndIsNeverCurrent)
{
    CGameLevel& level = LevelWithSources();
    CMemoryIOStream stream;
    bool bCurrent = false;
    uint8_t identity[16] = {};
    // The header is written by the level itself, so the whole of it is known to match and a
    // failure below can come from nothing but the cut.
    ASSERT_TRUE(level.SerializeGroundCacheHeader(stream, true, bCurrent, identity, true));
    const std::vector<uint8_t> whole(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    // Starts with an empty header and ends one byte short of the whole. The cuts therefore fall
    // inside the version, the count, each checksum and the identity.
    for (size_t cut = 0; cut < whole.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
        EXPECT_FALSE(Read(level, bytes, true, bCurrent, identity));
        // The flag is carried from one cut to the next, so a single wrongly accepted header would
        // show at once.
        EXPECT_FALSE(bCurrent);
    }
    // The control case: the uncut header is read by the same helper and does count as current.
    EXPECT_TRUE(Read(level, whole, true, bCurrent, identity));
    EXPECT_TRUE(bCurrent);
}

// --- The ground cache across loads ---

struct GroundCacheFixture : TerrainLevelTest
{
    // Calling this also writes heights.tga again, through PatchText. Tests that change the image
    // must take the text first or change the image afterwards.
    std::string CacheText(bool bKeep)
    {
        return PatchText("ProceduralGroundCache = " + (m_folder / "ground.cache") +
                         "\nKeepGroundCacheCurrent = " + (bKeep ? "true" : "false") + "\n");
    }
    // One load: the terrain steps and the last step's lighting and cache rewrite.
    std::string Load(const std::string& text)
    {
        // The level stays in m_level after the call, so tests can inspect the terrain as well as
        // the returned log. UpdatePatchTerrainLighting has to come last, because it lights the
        // ground and rewrites the cache that the next load reads.
        test::LogCapture log;
        CGameLevel& level = NewLevel(text);
        level.LoadTerrain();
        level.UpdatePatchTerrainLighting();
        return log.Text();
    }
};

TEST_F(GroundCacheFixture, FirstLoadBuildsAndWritesTheCacheTheSecondReadsIt)
{
    const std::string first = Load(CacheText(true));
    EXPECT_EQ(first.find("Loading from cached map"), std::string::npos);
    EXPECT_NE(first.find("CPatchGrid: Update Lighting ...\n"), std::string::npos) << first;
    ASSERT_TRUE(FileExists((m_folder / "ground.cache").c_str()));
    // The count is copied out because the second load destroys this level.
    const uint32_t squares = m_level->m_patchTerrain->GetSquareCount();

    // The text is the same and the height image is written again with the same content, so the
    // checksums still match and the cache counts as current.
    const std::string second = Load(CacheText(true));
    EXPECT_NE(second.find("CRenderablePatchGrid: Loading cache: "), std::string::npos) << second;
    EXPECT_NE(second.find("CRenderablePatchGrid: Serialize - Loading from cached map.\n"), std::string::npos);
    EXPECT_NE(second.find("CImposterSet: NumMeshes - 0\n"), std::string::npos);
    // NewLevel clears these flags before each load, so they describe the second load and not the
    // first.
    EXPECT_TRUE(CGameLevel::IsGroundCacheLoaded());
    EXPECT_TRUE(CGameLevel::IsGroundCacheCurrent());
    // The cached terrain must have the same number of squares as the one built from the image.
    EXPECT_EQ(m_level->m_patchTerrain->GetSquareCount(), squares);
    EXPECT_EQ(second.find("Update Lighting"), std::string::npos) << "the cached terrain keeps its lighting";
}

TEST_F(GroundCacheFixture, StaleCacheIsLoadedWhenNotKeptCurrent)
{
    // This load writes the cache for the original hill.
    Load(CacheText(false));
    // The height image changes after the cache was written.
    terraintest::WriteHeightTarga(m_folder / "heights.tga", 16, [](uint32_t x, uint32_t) { return x * 1000; });
    const std::string text = CacheText(false);
    // PatchText rewrote the image; write the changed one again after it.
    terraintest::WriteHeightTarga(m_folder / "heights.tga", 16, [](uint32_t x, uint32_t) { return x * 1000; });
    // The header's checksums no longer match the image, but with KeepGroundCacheCurrent off that
    // does not matter: the old cache is preferred to a build from the new source.
    const std::string second = Load(text);
    EXPECT_NE(second.find("Loading from cached map"), std::string::npos) << second;
    EXPECT_TRUE(CGameLevel::IsGroundCacheLoaded());
}

TEST_F(GroundCacheFixture, OneChangedCharacterOfTheTextInvalidatesAKeptCache)
{
    // The cache is written with the text as it stands, without the Comment key.
    Load(CacheText(true));
    const auto before = ReadBytes(m_folder / "ground.cache");
    // The added key has no effect on the terrain. It changes the checksum of the text, and with a
    // kept cache that alone is enough to drop it.
    const std::string second = Load(CacheText(true) + "Comment = b\n");
    EXPECT_EQ(second.find("Loading from cached map"), std::string::npos) << second;
    EXPECT_FALSE(CGameLevel::IsGroundCacheCurrent());
    EXPECT_FALSE(CGameLevel::IsGroundCacheLoaded());
    // Rebuilt, relit and written again for the new text.
    EXPECT_NE(second.find("Update Lighting Done!"), std::string::npos);
    // The second load wrote the cache for this exact text, so it is read now, while the change
    // from b to c below drops it again.
    const std::string third = Load(CacheText(true) + "Comment = b\n");
    EXPECT_NE(third.find("Loading from cached map"), std::string::npos) << third;
    const std::string fourth = Load(CacheText(true) + "Comment = c\n");
    EXPECT_EQ(fourth.find("Loading from cached map"), std::string::npos);
    (void)before;
}

// A height image replaced by other content dated before its compiled form (a restore from a backup)
// is not read while the compiled form is newer; once touched it is compiled again, and the cache,
// keyed on what its heights were built from, must not hand back the old heights.
TEST_F(GroundCacheFixture, AReplacedHeightImageOlderThanItsCompiledFormWinsOnceTouched)
{
    namespace fs = std::filesystem;
    // The text is built once and reused, because another call to CacheText would put the hills
    // back into the image and change its date.
    const std::string text = CacheText(true);
    const std::string image = m_folder / "heights.tga";
    const std::string compiled = m_folder / "heights.tex";
    // Reads the height at the middle of the 64 metre ground, close to the hill's top at pixel 8 of
    // 16. It looks at m_level, so it reports on the most recent load.
    const auto heightAtHill = [&]()
    {
        C3DVector point, normal;
        EXPECT_TRUE(GetLevelSeams().terrain.GetPointAndNormalAt(m_level->m_patchTerrain, C3DVector(32, 32, 0),
                                                                point, normal));
        return point.z;
    };
    Load(text);
    // The test depends on this compiled file: its date is compared with the image's to decide
    // which of the two is read.
    ASSERT_TRUE(FileExists(compiled.c_str())) << "the data set compiles the image";
    ASSERT_GT(heightAtHill(), 1.0f);

    // Flat ground, dated an hour before the compiled hills.
    terraintest::WriteHeightTarga(image, 16, [](uint32_t, uint32_t) { return 0u; });
    // Dates are set relative to the compiled file and not to the clock, so the result does not
    // depend on how fast the test runs.
    fs::last_write_time(image, fs::last_write_time(compiled) - std::chrono::hours(1));
    const std::string restored = Load(text);
    EXPECT_GT(heightAtHill(), 1.0f) << "the compiled form is newer and is read";

    // Touched: compiled again, and the heights are the new image's whether or not the cache is read.
    fs::last_write_time(image, fs::last_write_time(compiled) + std::chrono::hours(1));
    // The image is now newer, so it is compiled again. The text and its file names are unchanged;
    // what tells the cache apart is the content its heights came from.
    const std::string touched = Load(text);
    EXPECT_NEAR(heightAtHill(), 0.0f, 1e-3f) << touched;
    EXPECT_EQ(touched.find("Loading from cached map"), std::string::npos) << touched;
    // And the cache written then holds them.
    const std::string again = Load(text);
    // After the rebuild the cache is valid again, and the flat height below proves that it was
    // rewritten and not merely accepted.
    EXPECT_NE(again.find("Loading from cached map"), std::string::npos) << again;
    EXPECT_NEAR(heightAtHill(), 0.0f, 1e-3f);
}

TEST_F(GroundCacheFixture, TheFoliageStandsAgainOnALoadFromTheCache)
{
    // The plants are not compared with fixed positions. The first load places them, and the load
    // from the cache has to give the same ones.
    const std::string mesh = m_folder / "bush.mesh";
    WriteBoxMesh(mesh, CBox(C3DVector(-0.3f, -0.3f, 0.0f), C3DVector(0.3f, 0.3f, 1.0f)), nullptr);
    const std::string map = m_folder / "foliage.tga";
    // Every pixel is 0x1E7828, whose bytes are 30, 120 and 40, the RGB value of the one foliage
    // type. The whole ground therefore belongs to that type.
    terraintest::WriteHeightTarga(map, 4, [](uint32_t, uint32_t) { return 0x1E7828u; });
    const std::string ini = m_folder.WriteFile(
        "foliage.ini", "[General]\r\nNumTypes=1\r\n[FoliageType01]\r\nRGB=30,120,40\r\nNumPlants=1\r\n"
                       "Plant01_mesh=" + mesh + "\r\nPlant01_avgDistance=4\r\nPlant01_PlacementCollision=1.5\r\n");
    // The text is made once, so both loads use the same inputs and the second can take the cache.
    const std::string text =
        CacheText(true) + "ProceduralFoliageMap = " + map + "\nProceduralFoliageIni = " + ini + "\n";
    // The level's order: terrain, foliage, then the last terrain step with its cache rewrite.
    const auto load = [&]()
    {
        CGameLevel& level = NewLevel(text);
        level.LoadTerrain();
        level.LoadProceduralFoliage();
        level.UpdatePatchTerrainLighting();
        // Positions are collected patch by patch in stored order, which lets the two loads be
        // compared index by index. Entries without a mesh instance are passed over.
        std::vector<C3DVector> positions;
        for (const CPatchRenderInfo& info : level.m_patchTerrain->m_renderInfo)
            for (uint32_t i = 0; i < info.m_decorations.GetCount(); ++i)
                if (const CMeshInstance* instance = info.m_decorations[i].m_meshInstance)
                    positions.push_back(instance->m_localTransform.m_position);
        return positions;
    };
    const std::vector<C3DVector> first = load();
    // The flag shows that the first set of positions comes from a real placement, so the
    // comparison is not between two reads of the cache.
    ASSERT_FALSE(CGameLevel::IsGroundCacheLoaded());
    // Enough plants must stand for the comparison to mean something; two empty lists would match
    // as well.
    ASSERT_GT(first.size(), 20u);
    const std::vector<C3DVector> second = load();
    ASSERT_TRUE(CGameLevel::IsGroundCacheLoaded());
    // The counts have to agree first, as the loop below indexes both lists.
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_LT((second[i] - first[i]).Length(), 1e-4f) << i;
}

TEST_F(GroundCacheFixture, APatchReadThatFailsNukesTheTerrainAndBuildsItFromTheSource)
{
    Load(CacheText(false));
    // The expected count comes from the good terrain of the first load, which the next level
    // replaces.
    const uint32_t squares = m_level->m_patchTerrain->GetSquareCount();
    // Keep a good header and cut the patch data short.
    CGameLevel& level = NewLevel(CacheText(false));
    // The header is written by a level with the very text the later load uses, so it is accepted
    // and the failure falls in the patch data behind it.
    CMemoryIOStream header;
    bool bCurrent = false;
    uint8_t identity[16] = {};
    ASSERT_TRUE(level.SerializeGroundCacheHeader(header, true, bCurrent, identity, true));
    std::vector<uint8_t> bytes(header.GetBuffer(), header.GetBuffer() + header.GetSize());
    // The version byte is the right one, and a single byte follows where the patch data should be.
    // The read starts normally and then runs out.
    bytes.push_back(MAP_STREAM_VERSION);
    bytes.push_back(7);
    {
        // The stream is closed inside this block, before the load, so that the compressed file is
        // complete on disk.
        CBZ2IOStream stream;
        stream.Open((m_folder / "ground.cache").c_str(), true);
        ASSERT_TRUE(stream.Write(bytes.data(), 1, uint32_t(bytes.size())));
        ASSERT_TRUE(stream.Close());
    }
    const std::string log = Load(CacheText(false));
    // The message must match the program's spelling letter by letter, including "durring".
    EXPECT_NE(log.find("CRenderablePatchGrid: Error durring Patch Terrain serialize, nuking terrain.\n"),
              std::string::npos)
        << log;
    // A failed read must not count as a loaded cache, or the later steps would treat the rebuilt
    // terrain as a cached one.
    EXPECT_FALSE(CGameLevel::IsGroundCacheLoaded());
    ASSERT_NE(m_level->m_patchTerrain, nullptr);
    EXPECT_EQ(m_level->m_patchTerrain->GetSquareCount(), squares) << "built again from the height image";
    EXPECT_EQ(m_level->m_patchTerrain->m_decorationReader, nullptr) << "the cache's reader went with it";
}

// A cache whose read fails past its lit flag: the terrain built from the source instead is lit, and
// the cache written again whole serves the next load.
TEST_F(GroundCacheFixture, ACacheReadThatFailsLeavesNoLitFlagAndTheRebuiltTerrainIsLit)
{
    // A regular load leaves a complete, lit cache to damage.
    Load(CacheText(true));
    const std::string cache = m_folder / "ground.cache";
    std::string bytes;
    {
        // Reads the cache through the decompressing stream a byte at a time, until a read no
        // longer returns one. The change below is therefore made to the plain contents and not to
        // the compressed file.
        CBZ2IOStream stream;
        stream.Open(cache.c_str(), false);
        char c = 0;
        while (stream.Read(&c, 1, 1) == 1)
            bytes += c;
    }
    // Guards against an unreadable or empty file, for which removing the last byte would mean
    // nothing.
    ASSERT_GT(bytes.size(), 100u);
    // The ground types come last: without the last byte they do not read.
    bytes.pop_back();
    {
        CBZ2IOStream stream;
        // The shortened contents are compressed afresh. The compressed stream itself is valid, and
        // the error appears at the very end of the read, after the lit flag has been taken.
        stream.Open(cache.c_str(), true);
        ASSERT_TRUE(stream.Write(bytes.data(), 1, uint32_t(bytes.size())));
        ASSERT_TRUE(stream.Close());
    }
    const std::string second = Load(CacheText(true));
    EXPECT_NE(second.find("nuking terrain"), std::string::npos) << second;
    EXPECT_FALSE(CGameLevel::IsGroundCacheLoaded());
    // If the lit flag of the failed read survived, this line would be absent and the rebuilt
    // ground would stay unlit.
    EXPECT_NE(second.find("CPatchGrid: Update Lighting ...\n"), std::string::npos) << second;
    EXPECT_TRUE(m_level->m_patchTerrain->m_lightingBaked);

    // The second load must have replaced the damaged file, so this one reads it without an error
    // and without lighting again.
    const std::string third = Load(CacheText(true));
    EXPECT_NE(third.find("Loading from cached map"), std::string::npos) << third;
    EXPECT_EQ(third.find("nuking terrain"), std::string::npos) << third;
    EXPECT_EQ(third.find("Update Lighting"), std::string::npos) << third;
}

// A plant stored as absent keeps the others' indices and places nothing; the rest of the cache loads.
TEST_F(GroundCacheFixture, AnAbsentPlantInTheCachePlacesNothingAndTheOthersStand)
{
    // Two different meshes are used so that a plant whose index slipped would be noticed by its
    // pointer.
    const std::string bush = m_folder / "bush.mesh", rock = m_folder / "rock.mesh";
    WriteBoxMesh(bush, CBox(C3DVector(-0.3f, -0.3f, 0.0f), C3DVector(0.3f, 0.3f, 1.0f)), nullptr);
    WriteBoxMesh(rock, CBox(C3DVector(-0.2f, -0.2f, 0.0f), C3DVector(0.2f, 0.2f, 0.5f)), nullptr);
    const std::string map = m_folder / "foliage.tga";
    terraintest::WriteHeightTarga(map, 4, [](uint32_t, uint32_t) { return 0x1E7828u; });
    // Neither plant has a distance of its own; both take the Default_ values, so either could be
    // placed on the ground.
    const std::string ini = m_folder.WriteFile(
        "foliage.ini", "[General]\r\nNumTypes=1\r\n[FoliageType01]\r\nRGB=30,120,40\r\nNumPlants=2\r\n"
                       "Plant01_mesh=" + bush + "\r\nPlant02_mesh=" + rock +
                       "\r\nDefault_avgDistance=4\r\nDefault_PlacementCollision=1.5\r\n");
    const std::string text =
        CacheText(true) + "ProceduralFoliageMap = " + map + "\nProceduralFoliageIni = " + ini + "\n";
    // The first load writes the cache with the first plant marked absent.
    {
        CGameLevel& level = NewLevel(text);
        level.LoadTerrain();
        level.LoadProceduralFoliage();
        CRenderablePatchGrid& grid = *level.m_patchTerrain;
        ASSERT_NE(grid.m_decorationReader, nullptr);
        ASSERT_EQ(grid.m_decorationReader->m_entries.size(), 1u);
        auto& plants = grid.m_decorationReader->m_entries[0]->m_plants;
        ASSERT_EQ(plants.size(), 2u);
        // Placed decorations point to their plant, so they are cleared before the plant is
        // destroyed; otherwise the pointers would dangle when the cache is written.
        grid.ClearDecorations();
        // Resetting the pointer keeps its slot in the list, so the second plant stays at index 1.
        // Erasing the element would move it to 0.
        plants[0].reset();
        // This step writes the cache with the gap in it, which is what the second load has to cope
        // with.
        level.UpdatePatchTerrainLighting();
        ASSERT_FALSE(CGameLevel::IsGroundCacheLoaded());
    }
    CGameLevel& level = NewLevel(text);
    level.LoadTerrain();
    level.LoadProceduralFoliage();
    level.UpdatePatchTerrainLighting();
    ASSERT_TRUE(CGameLevel::IsGroundCacheLoaded());
    const auto& plants = level.m_patchTerrain->m_decorationReader->m_entries.at(0)->m_plants;
    // The gap must survive the round trip as an empty slot: the list still has two entries, the
    // first of them null.
    ASSERT_EQ(plants.size(), 2u);
    EXPECT_EQ(plants[0], nullptr);
    ASSERT_NE(plants[1], nullptr);
    uint32_t placed = 0;
    for (const CPatchRenderInfo& info : level.m_patchTerrain->m_renderInfo)
        for (uint32_t i = 0; i < info.m_decorations.GetCount(); ++i)
            if (info.m_decorations[i].m_meshInstance)
            {
                // Every decoration must refer to the second plant. One pointing to the first would
                // show that an index was misread.
                EXPECT_EQ(info.m_decorations[i].m_plant, plants[1].get());
                ++placed;
            }
    // Counting the placed plants keeps the loop above from passing on bare ground.
    EXPECT_GT(placed, 10u);
}

TEST_F(GroundCacheFixture, AGarbageCacheIsIgnored)
{
    // Three kinds of damage: no bytes at all, a single byte, and a text that opens like a bzip2
    // file but holds no valid data after that.
    for (const std::string& garbage : {std::string(""), std::string("\x04", 1), std::string("BZh9junkjunk")})
    {
        SCOPED_TRACE(garbage.size());
        // The file is written again in every round, because each load replaces it with a good
        // cache.
        m_folder.WriteFile("ground.cache", garbage);
        const std::string log = Load(CacheText(false));
        EXPECT_EQ(log.find("Loading from cached map"), std::string::npos) << log;
        // The level must fall back to the height image, so real ground is expected and not just a
        // terrain object.
        ASSERT_NE(m_level->m_patchTerrain, nullptr);
        EXPECT_GT(m_level->m_patchTerrain->GetSquareCount(), 0u);
    }
}

// A closed wedge over (0, 0) - (16, 16): its top rises 0.25 per metre east and 0.125 north from 1,
// over a floor at 0 and upright sides. Without triangles the mesh has no faces.
float WedgeTop(float x, float y)
{
    // The height runs from 1 at the origin to 1 + 4 + 2 = 7 at (16, 16), within the depth of 8
    // that WedgeText gives the ground. The tests call the same function for the expected heights.
    return 1.0f + 0.25f * x + 0.125f * y;
}

// With bFaces the wedge has 12 triangles: two on top, two below and two on each of the four sides.
// Without it the same steps run on an empty list, which gives a valid mesh file with no faces.
void WriteWedgeMesh(const std::string& path, bool bFaces)
{
    std::vector<MeshTriangle> triangles;
    const auto add = [&](C3DVector a, C3DVector b, C3DVector c)
    {
        MeshTriangle triangle;
        triangle.m_positions[0] = a, triangle.m_positions[1] = b, triangle.m_positions[2] = c;
        // The normal follows from the corner order, so the order decides which way a face looks.
        // The top corners run counter-clockwise seen from above and face up; the floor corners run
        // the other way and face down.
        C3DVector normal = (b - a).Cross(c - a);
        normal.Normalize();
        triangle.m_normals[0] = triangle.m_normals[1] = triangle.m_normals[2] = normal;
        triangles.push_back(triangle);
    };
    const auto top = [](float x, float y) { return C3DVector(x, y, WedgeTop(x, y)); };
    const auto floor = [](float x, float y) { return C3DVector(x, y, 0.0f); };
    if (bFaces)
    {
        add(top(0, 0), top(16, 0), top(16, 16));
        add(top(0, 0), top(16, 16), top(0, 16));
        add(floor(0, 0), floor(16, 16), floor(16, 0));
        add(floor(0, 0), floor(0, 16), floor(16, 16));
        // The bottom edges are walked counter-clockwise, which makes each side face outwards: the
        // edge from (0, 0) to (16, 0) gets a normal along -y.
        for (const auto& [a, b] : {std::pair{C3DVector(0, 0, 0), C3DVector(16, 0, 0)},
                                   std::pair{C3DVector(16, 0, 0), C3DVector(16, 16, 0)},
                                   std::pair{C3DVector(16, 16, 0), C3DVector(0, 16, 0)},
                                   std::pair{C3DVector(0, 16, 0), C3DVector(0, 0, 0)}})
        {
            add(a, b, top(b.x, b.y));
            add(a, top(b.x, b.y), top(a.x, a.y));
        }
    }
    auto mesh = BuildShadedMesh("Ground", BuildGeometryFromTriangles(triangles, 1), 0);
    mesh->SetMaterials({test::SolidMaterial("GroundGrey", 0xFF808080)});
    ASSERT_TRUE(FinishShadedMesh(*mesh, path.c_str()));
}

// A ground of 16 x 16 metres in 4 x 4 patches gives patches of 4 metres and 16 squares. The cache
// is kept current, so the mesh file is among the things that must not change between loads.
std::string WedgeText(const std::string& mesh, const std::string& cache)
{
    return "ProceduralTerrain = " + mesh + "\nPatchDimensions = 16, 16, 8\nPatchSize = 4, 4\n" +
           "PatchOrigin = 0, 0, 0\nPatchNumSections = 8\nProceduralGroundCache = " + cache +
           "\nKeepGroundCacheCurrent = true\n";
}

TEST_F(GroundCacheFixture, AMeshSourceBuildsThePatchTerrainFromItsTopSurface)
{
    const std::string mesh = m_folder / "wedge.mesh";
    WriteWedgeMesh(mesh, true);
    const std::string text = WedgeText(mesh, m_folder / "ground.cache");
    // Used after both loads, as the terrain built from the mesh and the one read from the cache
    // must agree with the same formula.
    const auto heightsMatch = [&]()
    {
        ASSERT_NE(m_level->m_patchTerrain, nullptr);
        EXPECT_EQ(m_level->m_patchTerrain->GetSquareCount(), 16u);
        // The points lie on patch corners, inside patches and near the far edge. The top is a
        // plane, so the patches should follow it closely: at (8, 4) the height is 1 + 2 + 0.5 =
        // 3.5.
        for (const C3DVector& at : {C3DVector(0, 0, 0), C3DVector(8, 4, 0), C3DVector(6, 10, 0),
                                    C3DVector(3.3f, 7.1f, 0), C3DVector(15.5f, 15.5f, 0)})
            EXPECT_NEAR(m_level->m_patchTerrain->GetPointAt(at).z, WedgeTop(at.x, at.y), 2e-3f) << at.x << ", " << at.y;
    };
    const std::string first = Load(text);
    EXPECT_EQ(first.find("No patch terrain"), std::string::npos) << first;
    heightsMatch();
    // The world box holds the terrain, its top raised by 100.
    ASSERT_NE(m_level->GetOctree()->GetRootNode(), nullptr);
    const CBox& world = m_level->GetOctree()->GetRootNode()->m_box;
    // The lowest point of the top surface is at 1 and the highest at 7, so the box has to reach
    // down to 1 and up to 107.
    EXPECT_LE(world.m_min.z, 1.0f);
    EXPECT_GE(world.m_max.z, WedgeTop(16, 16) + 100.0f);

    const std::string second = Load(text);
    EXPECT_NE(second.find("Loading from cached map"), std::string::npos) << second;
    heightsMatch();
}

TEST_F(GroundCacheFixture, AMeshWithoutFacesGivesALineAndNoTerrain)
{
    // The file loads as a mesh; what fails is the build of the ground from it.
    const std::string mesh = m_folder / "empty.mesh";
    WriteWedgeMesh(mesh, false);
    const std::string log = Load(WedgeText(mesh, m_folder / "ground.cache"));
    EXPECT_NE(log.find("CGameLevel: The mesh " + mesh + " has no faces for the patch terrain\n"), std::string::npos)
        << log;
    // As with other failed builds, the terrain object remains and holds no squares.
    ASSERT_NE(m_level->m_patchTerrain, nullptr);
    EXPECT_EQ(m_level->m_patchTerrain->GetSquareCount(), 0u);
}

TEST_F(GroundCacheFixture, ACacheOfAnotherTerrainIdentityIsRelit)
{
    const std::string mesh = m_folder / "terrain.mesh";
    WriteBoxMesh(mesh, CBox(C3DVector(0, 0, 0), C3DVector(4, 4, 1)), GUID_A);
    // No terrain mesh is named in this load, so the cache is stored with an identity of zeros.
    Load(CacheText(false));
    // The cache is used (it is not kept current) but was lit for a terrain without meshes.
    const std::string withMesh = "NumTerrainMeshes = 1\nTerrainMesh0 = " + mesh + "\n" + CacheText(false);
    const std::string second = Load(withMesh);
    EXPECT_NE(second.find("Loading from cached map"), std::string::npos) << second;
    // The shape of the ground is taken from the cache and just the lighting is done again, as
    // another mesh may cast other shadows on it.
    EXPECT_NE(second.find("CPatchGrid: Update Lighting ...\n"), std::string::npos) << second;
    // Rewritten with the new identity, the next load keeps its lighting.
    const std::string third = Load(withMesh);
    EXPECT_NE(third.find("Loading from cached map"), std::string::npos) << third;
    EXPECT_EQ(third.find("Update Lighting"), std::string::npos) << third;
}

// The ground map's colours name ground types: the types are read first, so that the map finds
// them instead of logging one error per cell and leaving every cell of type 0.
std::vector<std::string>& GroundSteps()
{
    // The steps are kept in a static because the hooks that record them are lambdas without
    // captures.
    static std::vector<std::string> steps;
    return steps;
}

TEST_F(GroundCacheFixture, TheGroundTypesAreReadBeforeTheGroundMapNamesThem)
{
    CLevelSeams& seams = GetLevelSeams();
    // The original hooks are static for the same reason: the replacing lambdas have to call them.
    // They are assigned in separate statements, so each run of the test takes the hooks in force
    // at that time.
    static decltype(seams.terrain.LoadGroundInfo) s_loadGroundInfo;
    static decltype(seams.terrain.ApplyGroundMap) s_applyGroundMap;
    s_loadGroundInfo = seams.terrain.LoadGroundInfo;
    s_applyGroundMap = seams.terrain.ApplyGroundMap;
    // Both originals must exist before they are wrapped, since the wrappers call them without a
    // check of their own.
    ASSERT_TRUE(s_loadGroundInfo && s_applyGroundMap);
    GroundSteps().clear();
    // Each wrapper notes its step and then calls the original, so the terrain is still built for
    // real and the log can be checked as well as the order.
    seams.terrain.LoadGroundInfo = [](CRenderablePatchGrid* terrain, const char* file)
    {
        GroundSteps().push_back("ground info");
        s_loadGroundInfo(terrain, file);
    };
    seams.terrain.ApplyGroundMap = [](CRenderablePatchGrid* terrain, CMaterial& map)
    {
        GroundSteps().push_back("ground map");
        s_applyGroundMap(terrain, map);
    };

    const std::string info = m_folder / "groundinfo.ini";
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // before the level reads it.
    std::ofstream(info) << "[General]\nNumSets=2\n[TextureSet01]\nName=Sand\nMapColor=230,200,120\n"
                           "[TextureSet02]\nName=Grass\nMapColor=40,160,40\n";
    const std::string map = m_folder / "groundmap.tga";
    // The pixels are 0xE6C878, that is 230, 200 and 120, the MapColor of the Sand set. Each cell
    // should find its type, provided the sets have been read.
    terraintest::WriteHeightTarga(map, 8, [](uint32_t, uint32_t) { return 0xE6C878u; });
    CGameLevel& level =
        NewLevel(PatchText("ProceduralGroundInfo = " + info + "\nProceduralGroundMap = " + map + "\n"));
    test::LogCapture log;
    level.LoadProceduralTerrain();
    ASSERT_NE(level.m_patchTerrain, nullptr);
    ASSERT_NE(level.m_patchTerrain->GetTypeGrid(), nullptr);
    EXPECT_FALSE(log.Contains("No ground type found")) << log.Text();
    // The hooks go back before the final comparison, so a wrong order does not leave them in place
    // for later tests.
    seams.terrain.LoadGroundInfo = s_loadGroundInfo;
    seams.terrain.ApplyGroundMap = s_applyGroundMap;
    EXPECT_EQ(GroundSteps(), (std::vector<std::string>{"ground info", "ground map"}));
}

// Numbers beyond the integers in the counts and patch sizes saturate (or count as 0 when they are no
// number) instead of reaching an undefined conversion; the terrain then refuses the size.
TEST_F(TerrainLevelTest, HostileMeshCountsAndPatchSizesSaturate)
{
    const std::string heights = m_folder / "heights.tga";
    terraintest::WriteHeightTarga(heights, 16, terraintest::GentleHill);
    // A value beyond the range, no number, a negative value and an infinity, placed in either the
    // column or the row.
    for (const char* size : {"1e30, 1e30", "nan, 8", "-1e30, 8", "8, inf"})
    {
        SCOPED_TRACE(size);
        for (const char* count : {"nan", "-1e30", "-inf"})
        {
            CGameLevel& level = NewLevel(std::string("NumTerrainMeshes = ") + count + "\n");
            level.LoadTerrainMeshes();
            // No number counts as 0 and the negative values saturate below it, so no mesh is asked
            // for and loading goes on without an error.
            EXPECT_TRUE(level.m_terrainMeshes.empty()) << count;
        }
        CGameLevel& level = NewLevel("ProceduralTerrain = " + heights +
                                     "\nPatchDimensions = 64, 64, 8\nPatchSize = " + size + "\n");
        level.LoadProceduralTerrain();
        ASSERT_NE(level.m_patchTerrain, nullptr);
        // The refused size leaves an empty terrain. A wrapped or arbitrary conversion could have
        // led to a grid of any size.
        EXPECT_EQ(level.m_patchTerrain->GetSquareCount(), 0u);
    }
}

// The grid the level hands to the terrain's builds: a size beyond the integers saturates (the
// terrain then refuses it) and one that is no number counts as 0, for either source.
struct BuildCall
{
    // No case expects -7, so a build that was not called at all shows up as a failure and not as a
    // match with old values.
    int32_t m_columns = -7;
    int32_t m_rows = -7;
};
BuildCall& LastBuild()
{
    static BuildCall call;
    return call;
}

TEST_F(TerrainLevelTest, ThePatchSizeReachesTheBuildSaturated)
{
    CLevelSeams& seams = GetLevelSeams();
    // Both builders are kept and put back at the end, because the seams are shared by the whole
    // process.
    const auto heightField = seams.terrain.BuildFromHeightField;
    const auto fromMesh = seams.terrain.BuildFromMesh;
    // The replacement records the grid size and reports failure. No ground is built, so a size of
    // INT32_MAX can be passed through without allocating anything.
    seams.terrain.BuildFromHeightField = [](CRenderablePatchGrid*, CMaterial*, const C3DVector&, int32_t columns,
                                            int32_t rows, const C3DVector&)
    {
        LastBuild() = {columns, rows};
        return false;
    };
    seams.terrain.BuildFromMesh = [](CRenderablePatchGrid*, CShadedMesh*, const C3DVector&, int32_t columns,
                                     int32_t rows, const C3DVector&)
    {
        LastBuild() = {columns, rows};
        return false;
    };
    const std::string heights = m_folder / "heights.tga";
    terraintest::WriteHeightTarga(heights, 16, terraintest::GentleHill);
    const std::string mesh = m_folder / "ground.mesh";
    WriteBoxMesh(mesh, CBox(C3DVector(0, 0, 0), C3DVector(4, 4, 1)), nullptr);
    struct Case
    {
        const char* m_size;
        int32_t m_columns, m_rows;
    };
    // Fractions are cut off, 8.9 becoming 8. Values out of range end at INT32_MAX or INT32_MIN,
    // and no number becomes 0. The same table runs for the image and the mesh, as each has its own
    // builder call.
    for (const std::string& source : {heights, mesh})
        for (const Case& c : {Case{"8.9, 3", 8, 3}, Case{"1e30, 8", INT32_MAX, 8}, Case{"nan, 8", 0, 8},
                              Case{"-1e30, 8", INT32_MIN, 8}, Case{"8, inf", 8, INT32_MAX}, Case{"-inf, nan", INT32_MIN, 0}})
        {
            SCOPED_TRACE(source + " " + c.m_size);
            // Cleared for every row, so that a size left from the row before cannot satisfy the
            // checks.
            LastBuild() = BuildCall();
            CGameLevel& level =
                NewLevel("ProceduralTerrain = " + source + "\nPatchDimensions = 64, 64, 8\nPatchSize = " + c.m_size + "\n");
            level.LoadProceduralTerrain();
            EXPECT_EQ(LastBuild().m_columns, c.m_columns);
            EXPECT_EQ(LastBuild().m_rows, c.m_rows);
        }
    seams.terrain.BuildFromHeightField = heightField;
    seams.terrain.BuildFromMesh = fromMesh;
}

// --- The skeleton cache ---

struct SkeletonFixture : TerrainLevelTest
{
    // Writes the rooms mesh on the first call and reuses it afterwards, so repeated loads see the
    // same file and the same key. AuxillaryFolder comes last in the text, which lets one test cut
    // it off.
    std::string Text()
    {
        const std::string path = m_folder / "rooms.mesh";
        if (!FileExists(path.c_str()))
        {
            auto mesh = BuildSampleRoomsMesh();
            // The GUID gives the level a terrain identity other than zero.
            auto point = std::make_unique<CGUIDAttachPoint>();
            point->m_attachType = ATTACH_GUID;
            std::memcpy(point->m_guid, GUID_A, 16);
            mesh->AddAttachPoint(std::move(point), false, -1);
            // An EXPECT and not an ASSERT, because the method returns a string and a fatal
            // assertion needs a void function.
            EXPECT_TRUE(mesh->SaveToFile(path.c_str()));
        }
        return "NumTerrainMeshes = 1\nTerrainMesh0 = " + path + "\nAuxillaryFolder = " + m_folder.Path() + "\n";
    }
    // The order is total, leaves, kept nodes and skeleton nodes, the same as in the line the level
    // logs; a flag of 0 counts every node.
    std::vector<uint32_t> NodeCounts()
    {
        COctree* octree = m_level->GetOctree();
        return {octree->CountNodes(0), octree->CountNodes(OCTREE_NODE_LEAF), octree->CountNodes(OCTREE_NODE_KEEP),
                octree->CountNodes(OCTREE_NODE_SKELETON)};
    }
};

TEST_F(SkeletonFixture, FirstLoadSavesTheSkeletonTheSecondAppliesIt)
{
    std::string first, second;
    std::vector<uint32_t> firstCounts;
    {
        test::LogCapture log;
        // The capture is confined to a block, so the log of the first load ends before the second
        // one begins.
        NewLevel(Text()).LoadTerrain();
        first = log.Text();
        firstCounts = NodeCounts();
    }
    EXPECT_NE(first.find(" Nodes.\n"), std::string::npos) << first;
    ASSERT_TRUE(FileExists((m_folder / "skeleton.bin").c_str()));
    {
        test::LogCapture log;
        NewLevel(Text()).LoadTerrain();
        second = log.Text();
    }
    // The node count line is written when the octree is built. Its absence shows that the saved
    // skeleton was used in place of a build.
    EXPECT_EQ(second.find(" Nodes.\n"), std::string::npos) << second;
    const std::vector<uint32_t> secondCounts = NodeCounts();
    EXPECT_EQ(secondCounts[0], firstCounts[0]) << "the same nodes";
    EXPECT_EQ(secondCounts[1], firstCounts[1]) << "the same leaves";
    // The skeleton flag is counted against the total, so a single node made by an ordinary split
    // would show.
    EXPECT_EQ(secondCounts[3], secondCounts[0]) << "every node came from the skeleton";
    EXPECT_LT(std::count(second.begin(), second.end(), '\n'), std::count(first.begin(), first.end(), '\n'));
}

TEST_F(SkeletonFixture, ABuiltOctreeLogsItsNodeCountsBeforeAndAfterTheOptimisingPasses)
{
    std::vector<std::string> lines;
    std::vector<uint32_t> counts;
    {
        test::LogCapture log;
        NewLevel(Text()).LoadTerrain();
        std::istringstream text(log.Text());
        // Collects the node count lines in order, one from before the optimising passes and one
        // from after them.
        for (std::string line; std::getline(text, line);)
            if (line.ends_with(" Nodes."))
                lines.push_back(line);
        counts = NodeCounts();
    }
    char expected[128];
    // The expected text uses the counts of the finished octree, in the order NodeCounts returns
    // them.
    std::snprintf(expected, sizeof(expected), "%u, %u, %u, %u Nodes.", counts[0], counts[1], counts[2], counts[3]);
    // With one node both lines would match trivially, so the rooms have to split the tree.
    ASSERT_GT(counts[0], 1u) << "a tree worth optimising";
    // The passes change nothing, so both lines give the octree as it stays.
    EXPECT_EQ(lines, std::vector<std::string>({expected, expected}));
}

TEST_F(SkeletonFixture, ASkeletonOfAnotherKeyOrCorruptIsRebuilt)
{
    NewLevel(Text()).LoadTerrain();
    // The good file serves two purposes: the damaged versions are made from it, and every rebuilt
    // file is compared with it.
    const auto good = ReadBytes(m_folder / "skeleton.bin");
    ASSERT_FALSE(good.empty());
    std::vector<std::vector<uint8_t>> bad;
    // The cuts leave an empty file, a part of the version word, half of the data, and all but the
    // last byte.
    for (size_t cut : {size_t(0), size_t(3), good.size() / 2, good.size() - 1})
        bad.emplace_back(good.begin(), good.begin() + cut);
    bad.push_back(good);
    // The key sits after the version word.
    bad.back()[4] ^= 0xFF;
    // The right key over a root box that is no box or does not hold the level: the six floats after it.
    const auto withBox = [&good](void (*change)(float* box))
    {
        // The box starts at byte 20, after 4 bytes of version and 16 of key, and takes 24 bytes:
        // three minimum values, then three maximum values. It is copied out and back because the
        // bytes need not be aligned for floats.
        std::vector<uint8_t> bytes = good;
        float box[6];
        std::memcpy(box, &bytes[20], sizeof(box));
        change(box);
        std::memcpy(&bytes[20], box, sizeof(box));
        return bytes;
    };
    // A minimum that is no number fails every ordered comparison, so a check written as "smaller
    // than" alone would let it pass.
    bad.push_back(withBox([](float* box) { box[0] = std::nanf(""); }));
    // Index 4 is the maximum in y; an infinite box would hold the level but could not be split
    // into halves.
    bad.push_back(withBox([](float* box) { box[4] = INFINITY; }));
    // Swapping the two x values puts the minimum above the maximum, a box turned inside out.
    bad.push_back(withBox([](float* box) { std::swap(box[0], box[3]); }));
    bad.push_back(withBox(
        [](float* box)
        {
            for (int axis = 0; axis < 3; ++axis)
            {
                // The box shrinks to two centimetres a side about the same centre, so it is a
                // proper box that no longer holds the level.
                const float centre = 0.5f * (box[axis] + box[axis + 3]);
                box[axis] = centre - 0.01f;
                box[axis + 3] = centre + 0.01f;
            }
        }));
    // Larger than the level's: a thousand times about its centre, or one side a metre out.
    bad.push_back(withBox(
        [](float* box)
        {
            for (int axis = 0; axis < 3; ++axis)
            {
                const float centre = 0.5f * (box[axis] + box[axis + 3]);
                const float half = 0.5f * (box[axis + 3] - box[axis]);
                // Such a box holds the level easily, so testing containment alone is not enough;
                // the size has to agree too.
                box[axis] = centre - 1000.0f * half;
                box[axis + 3] = centre + 1000.0f * half;
            }
        }));
    // One metre on a single side is the smallest damage tried here, once at the top in z and once
    // at the lower end in x.
    bad.push_back(withBox([](float* box) { box[5] += 1.0f; }));
    bad.push_back(withBox([](float* box) { box[0] -= 1.0f; }));
    for (const auto& bytes : bad)
    {
        SCOPED_TRACE(bytes.size());
        // Every round starts from its own damaged file, since the round before has ended with a
        // good one.
        WriteBytes(m_folder / "skeleton.bin", bytes);
        test::LogCapture log;
        NewLevel(Text()).LoadTerrain();
        EXPECT_TRUE(log.Contains(" Nodes.\n")) << "rebuilt";
        // The comparison is byte for byte, so the build must give the same skeleton each time it
        // runs on the same level.
        EXPECT_EQ(ReadBytes(m_folder / "skeleton.bin"), good) << "and saved again";
    }
}

TEST_F(SkeletonFixture, ASkeletonOffTheLevelsBoxByLessThanTheToleranceIsApplied)
{
    NewLevel(Text()).LoadTerrain();
    std::vector<uint8_t> bytes = ReadBytes(m_folder / "skeleton.bin");
    // The box ends at byte 20 + 24 = 44, so a shorter file could not be changed as below.
    ASSERT_GE(bytes.size(), 44u);
    // The six floats of the root box after the version word and the key.
    float box[6];
    std::memcpy(box, &bytes[20], sizeof(box));
    // The shift is measured against the longest side, so it stays small in proportion whatever the
    // size of the level.
    const float side = std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
    // The first three values are the minimum and move down, the last three are the maximum and
    // move up. The box grows by a ten-thousandth of the longest side in each direction and still
    // holds the level.
    for (int i = 0; i < 6; ++i)
        box[i] += (i < 3 ? -1.0f : 1.0f) * 0.0001f * side;
    std::memcpy(&bytes[20], box, sizeof(box));
    WriteBytes(m_folder / "skeleton.bin", bytes);
    test::LogCapture log;
    NewLevel(Text()).LoadTerrain();
    // No node count line means that no build took place, and so the skeleton was accepted.
    EXPECT_FALSE(log.Contains(" Nodes.\n")) << log.Text();
    EXPECT_FALSE(log.Contains("does not fit")) << log.Text();
}

TEST_F(SkeletonFixture, WithoutAuxillaryFolderNoSkeletonIsReadOrWritten)
{
    // Text also writes the mesh file, so it is called even though part of its result is dropped.
    const std::string text = Text();
    test::LogCapture log;
    // Cuts the text right before the last key, so the level has its mesh but no folder for the
    // skeleton.
    NewLevel(text.substr(0, text.find("AuxillaryFolder"))).LoadTerrain();
    EXPECT_TRUE(log.Contains("No AuxillaryFolder")) << log.Text();
    EXPECT_FALSE(FileExists((m_folder / "skeleton.bin").c_str()));
    // An empty folder joined with a separator would name a file in the root directory, so that
    // place is checked as well.
    EXPECT_FALSE(FileExists("/skeleton.bin"));
}

// The skeleton sits in the folder with one separator, whether or not the folder ends in one.
TEST_F(TerrainLevelTest, TheSkeletonFileJoinsTheFolderWithOneSeparator)
{
    struct Case
    {
        const char* folder;
        const char* file;
    };
    // The rows cover a folder with and without the ending slash, one that ends in a backslash, and
    // the root, where a second slash must not be added.
    for (const Case& c : {Case{"data/levels/sample/", "data/levels/sample/skeleton.bin"},
                          Case{"data/levels/sample", "data/levels/sample/skeleton.bin"},
                          Case{"data\\levels\\sample\\", "data\\levels\\sample\\skeleton.bin"},
                          Case{"/", "/skeleton.bin"}})
    {
        SCOPED_TRACE(c.folder);
        // The name is worked out from the level text alone; nothing is loaded and the folders need
        // not exist.
        EXPECT_EQ(NewLevel(std::string("AuxillaryFolder = ") + c.folder + "\n").GetSkeletonFileName(), c.file);
    }
}

TEST_F(SkeletonFixture, TheNetworkCullsRoomTwoFromRoomOne)
{
    // The hooks are registered before the level is loaded and queried, since the camera's view is
    // turned into a query through them.
    RegisterSceneFrustumHooks();
    NewLevel(Text()).LoadTerrain();
    ASSERT_NE(m_level->m_visibilityNetwork, nullptr);
    EXPECT_GT(m_level->m_terrainMeshes.front()->m_sections.size(), 1u) << "sections made in the octree";
    // A renderable object with a box and nothing else, which is enough for the octree to find it.
    struct Marker : CBoundedObject
    {
        explicit Marker(const C3DVector& at)
        {
            m_box = CBox(at, 0.2f);
            m_flags = BOUNDED_RENDERABLE;
        }
    };
    Marker room1(C3DVector(3, 5, 1));
    Marker room2(C3DVector(15, 5, 1));
    COctree* octree = m_level->GetOctree();
    // The markers go in after loading, as dynamic objects, so they take no part in building the
    // tree or the network.
    octree->InsertDynamic(&room1);
    octree->InsertDynamic(&room2);
    struct Case
    {
        const char* name;
        C3DVector eye;
        COrientation look;
        bool room1Seen;
        bool room2Seen;
    };
    // West is the default orientation turned half way round the vertical: forward and side are
    // both negated and up stays, which keeps the axes right-handed. The default itself looks along
    // +x.
    const COrientation west(C3DVector(-1, 0, 0), C3DVector(0, -1, 0), C3DVector(0, 0, 1));
    const COrientation east;
    // The first two rows look away from the door, so the other room must be dropped. In the third
    // the eye, the door and both markers lie around y = 5, so the view passes through the door and
    // reaches room 2.
    for (const Case& c : {Case{"room 1 looking west", C3DVector(6, 5, 2), west, true, false},
                          Case{"room 2 looking east", C3DVector(12, 5, 2), east, false, true},
                          Case{"room 1 through the door", C3DVector(2, 5, 1.5f), east, true, true}})
    {
        SCOPED_TRACE(c.name);
        CCamera camera;
        camera.SetXForm(CXForm(c.look, c.eye));
        camera.SetNear(0.1f);
        camera.SetFar(100.0f);
        camera.SetFieldOfView(1.2f);
        camera.SetAspect(1.0f);
        // The network answers with an expression and not with a list of objects. The octree
        // evaluates it below and collects what lies in the visible space.
        CSpatialQueryExpr* expression = m_level->m_visibilityNetwork->Query(camera);
        ASSERT_NE(expression, nullptr);
        std::vector<CBoundedObject*> seen;
        octree->CollectByQuery(*expression, &seen, 0);
        // Membership is tested for each marker by its own address, so whatever else the query
        // returns does not matter.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), &room1) != seen.end(), c.room1Seen);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), &room2) != seen.end(), c.room2Seen);
    }
    // The markers are local variables and the octree outlives them, so they have to be taken out
    // before the function returns.
    octree->RemoveObject(&room1);
    octree->RemoveObject(&room2);
}

// --- A missing terrain mesh ---

TEST_F(TerrainLevelTest, MissingTerrainMeshEndsTheProcess)
{
    // In this style the child process starts the test program again and runs the test up to the
    // statement, instead of going on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CGameLevel& level = NewLevel("NumTerrainMeshes = 1\nTerrainMesh0 = no such.mesh\n");
    // The key, the file and the level file in the data line, the only line on standard error (the
    // message box about the same mesh goes to the log), then the process ends.
    EXPECT_EXIT(level.LoadTerrainMeshes(), testing::ExitedWithCode(EXIT_FAILURE),
                "Zentaro: data missing: \"no such\\.mesh\" not found in [^\n]*; TerrainMesh0 of terrain\\.level "
                "names it; the level cannot load without it\\.\n$");
    // A count beyond the integers is the largest: the second mesh it asks for is missing.
    const std::string path = m_folder / "box.mesh";
    // The first mesh exists, so loading gets past TerrainMesh0 and must stop at TerrainMesh1, for
    // which the text has no key.
    WriteBoxMesh(path, CBox(C3DVector(0, 0, 0), C3DVector(4, 4, 1)), nullptr);
    // So is the second of a fraction above one: the line names the count's key, its value, the
    // level file and the key that names no mesh.
    struct Count
    {
        // The value appears as written and the count as it is used: 1e30 and inf become
        // 2147483647, and 2.7 is cut to 2.
        const char* value;
        const char* counted;
    };
    for (const Count& c : {Count{"1e30", "2147483647"}, Count{"inf", "2147483647"}, Count{"2.7", "2"}})
    {
        CGameLevel& many = NewLevel(std::string("NumTerrainMeshes = ") + c.value + "\nTerrainMesh0 = " + path + "\n");
        // The process must end at the first key that names no mesh; it may not go through the two
        // thousand million indices the count allows.
        EXPECT_EXIT(many.LoadTerrainMeshes(), testing::ExitedWithCode(EXIT_FAILURE),
                    std::string("MessageBox: Error: Environment not found - NumTerrainMeshes = ") + c.value +
                        " of terrain\\.level counts " + c.counted + " terrain meshes, but TerrainMesh1 names none\n")
            << c.value;
    }
}

// --- Collision switch ---

TEST_F(TerrainLevelTest, CollisionSwitchMakesThePhysicsWorldAndBodies)
{
    // The counters and recorded values are static so that the replacing lambdas, which capture
    // nothing, can reach them.
    static int worlds = 0, meshBodies = 0, patchBodies = 0;
    static size_t instances = 0;
    static C3DVector gravity;
    CLevelSeams& seams = GetLevelSeams();
    // The whole set of seams is copied, as four of its functions are replaced, and one assignment
    // at the end puts them all back.
    const CLevelSeams saved = seams;
    seams.physics.CreateWorld = [](const CBox&, const C3DVector& g, CSpacialHeirarchy*)
    {
        ++worlds;
        gravity = g;
        // The address is made up and just has to differ from null, so that the level goes on to
        // make its collision bodies. None of the replaced functions looks behind it.
        return reinterpret_cast<CPhysicsWorld*>(0x10);
    };
    // Destroying must do nothing, since there is no object at that address.
    seams.physics.Destroy = [](CPhysicsWorld*) {};
    seams.physics.CreateMeshCollision = [](CPhysicsWorld*, const std::vector<CMeshInstance*>& all)
    {
        ++meshBodies;
        instances = all.size();
        // A null body is enough here; the test counts the calls and does not use what they return.
        return static_cast<CCollisionObject*>(nullptr);
    };
    seams.physics.CreatePatchCollision = [](CPhysicsWorld*, CRenderablePatchGrid*)
    {
        ++patchBodies;
        return static_cast<CCollisionObject*>(nullptr);
    };
    const std::string path = m_folder / "box.mesh";
    WriteBoxMesh(path, CBox(C3DVector(0, 0, 0), C3DVector(4, 4, 1)), nullptr);
    struct Case
    {
        const char* key;
        int worlds;
    };
    // Without the key collision is on, while a key with an empty value counts as off.
    for (const Case& c : {Case{"", 1}, Case{"EnableTerrainCollisionAndPhysics = false\n", 0},
                          Case{"EnableTerrainCollisionAndPhysics =\n", 0},
                          Case{"EnableTerrainCollisionAndPhysics = true\n", 1}})
    {
        SCOPED_TRACE(c.key);
        // The counters are shared by all the rows and start again at 0 for each.
        worlds = meshBodies = patchBodies = 0;
        // The level has both a terrain mesh and a patch terrain, so one load can call both kinds
        // of body.
        NewLevel(PatchText(std::string("NumTerrainMeshes = 1\nTerrainMesh0 = ") + path + "\n" + c.key)).LoadTerrain();
        EXPECT_EQ(worlds, c.worlds);
        // The bodies depend on the world: with the switch off, neither of them may be made.
        EXPECT_EQ(meshBodies, c.worlds);
        EXPECT_EQ(patchBodies, c.worlds);
        // Clears the made-up address before the level is destroyed, so that nothing tries to use
        // it as a real world.
        m_level->m_physicsWorld = nullptr;
    }
    // The recorded values come from the last row with collision on: gravity points down at 9.8,
    // and the one terrain mesh was handed over as a single instance.
    EXPECT_EQ(gravity, C3DVector(0, 0, -9.8f));
    EXPECT_EQ(instances, 1u);
    seams = saved;
}

} // namespace
