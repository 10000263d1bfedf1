// Ground tile painting and the section texture's shadow passes, over a recording rasterizer.
#include "TerrainDrawUtil.h"

#include "anim/Environment.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/Settings.h"
#include "core/Camera.h"
#include "render/SceneDrawContext.h"
#include "terrain/BlendTiles.h"
#include "terrain/GroundTypes.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace terrain_test;

namespace
{

// Mask rectangles of the full, corner, inverse corner, edge, double corner and double inverse lists.
GroundTextureEntry Entry(float u0, float v0, float u1, float v1)
{
    GroundTextureEntry entry;
    // Weights act as cumulative shares, so 1 lets a lone entry cover the whole range without a
    // call to NormalizeEntryWeights.
    entry.m_weight = 1.0f;
    entry.m_u0 = u0, entry.m_v0 = v0, entry.m_u1 = u1, entry.m_v1 = v1;
    return entry;
}

// Builds a type in memory, with no ground info file or atlas. The materials stay blank because the
// tests look at coordinates and material pointers. Passing false leaves the ground texture list
// empty but keeps the masks.
std::unique_ptr<GroundTypeInfo> MakeType(bool withGround = true)
{
    auto type = std::make_unique<GroundTypeInfo>();
    type->m_maskMaterial = std::make_unique<CMaterial>();
    type->m_groundMaterial = std::make_unique<CMaterial>();
    if (withGround)
        type->m_groundTextures.push_back(Entry(0.0f, 0.0f, 0.5f, 0.5f));
    // List k gets the strip from k/8 to (k+1)/8 in u, so a quad's mask coordinates tell which list
    // it came from; list 3 spans 0.375 to 0.5. Eighths are exact in a float, which lets tests
    // compare them with EXPECT_EQ.
    for (int list = 0; list < GROUND_MASK_LIST_COUNT; ++list)
        type->m_masks[list].push_back(Entry(float(list) / 8.0f, 0.0f, float(list + 1) / 8.0f, 0.25f));
    return type;
}

// Within one test the rasterizer's recorded triangles, overrides and write masks pile up, so tests
// that check them clear them between rounds.
class GroundPaintingTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_context.Attach(&m_rasterizer, nullptr)); }
    void TearDown() override { m_context.ReplaceRasterizer(nullptr); }

    // A w x h terrain with one type-grid cell per patch and the given number of types.
    std::unique_ptr<CRenderablePatchGrid> Terrain(uint32_t w, uint32_t h, int types, bool b2x2 = false)
    {
        auto grid = MakeGrid(w, h, Bumpy, GridSettings(4));
        // With b2x2 set, a type cell spans two patches each way, so a 2 x 2 terrain has a single
        // cell.
        grid->SetupTypeGrid(b2x2, false, 0.0f);
        CTerrainTypeGrid& types_ = *grid->GetTypeGrid();
        for (int t = 0; t < types; ++t)
            types_.m_groundTypes.push_back(MakeType());
        // Cells are stored row by row, (x, y) at x + y * width, so m_cellTypes[1] is the second
        // cell of the first row. All start as type 0 and a test changes the ones it needs.
        for (int32_t y = 0; y < types_.GetHeight(); ++y)
            for (int32_t x = 0; x < types_.GetWidth(); ++x)
                types_.m_cellTypes[size_t(x) + size_t(y) * types_.GetWidth()] = 0;
        return grid;
    }
    static bool InRect(const CQuadVertex& v, const GroundTextureEntry& mask)
    {
        // Bounds are inclusive because quad corners lie exactly on the rectangle's edges. A vertex
        // keeps its mask coordinates in m_u0 and m_v0, and the ground texture's in m_u1 and m_v1.
        return v.m_u0 >= mask.m_u0 && v.m_u0 <= mask.m_u1 && v.m_v0 >= mask.m_v0 && v.m_v0 <= mask.m_v1;
    }

    TerrainRasterizer m_rasterizer;
    CSceneDrawContext m_context;
};

} // namespace

TEST_F(GroundPaintingTest, AOneTypeSectionGivesFourFullMaskQuadsPerCell)
{
    auto grid = Terrain(3, 2, 1);
    CTerrainTypeGrid& types = *grid->GetTypeGrid();
    const auto lists = types.CollectSectionQuads(m_context, *grid, grid->CPatchGroup::GetRoot());
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].m_type, 0);
    ASSERT_EQ(lists[0].m_quads.size(), 4u * 6u);
    const GroundTextureEntry& full = types.m_groundTypes[0]->m_masks[GROUND_MASK_FULL][0];
    std::set<std::pair<float, float>> firstCorners;
    for (const CQuadRecord& quad : lists[0].m_quads)
    {
        for (const CQuadVertex& v : quad.m_vertices)
        {
            EXPECT_TRUE(InRect(v, full));
            EXPECT_EQ(v.m_color >> 24, 0xFFu);
        }
        // Vertex 0 stays at the same corner of its quadrant while the mask turns, so the mask
        // coordinates it carries reveal the turn.
        firstCorners.insert({quad.m_vertices[0].m_u0, quad.m_vertices[0].m_v0});
    }
    // Random turns: the quads do not all start at the same corner of the mask.
    EXPECT_GT(firstCorners.size(), 1u);

    // Painting again gives the same quads: each cell restarts from its seed.
    const auto again = types.CollectSectionQuads(m_context, *grid, grid->CPatchGroup::GetRoot());
    ASSERT_EQ(again[0].m_quads.size(), lists[0].m_quads.size());
    for (size_t i = 0; i < again[0].m_quads.size(); ++i)
        EXPECT_EQ(again[0].m_quads[i].m_vertices[2].m_u0, lists[0].m_quads[i].m_vertices[2].m_u0);
}

TEST_F(GroundPaintingTest, ATypeOnlyInANeighbourOutsideTheSectionStillBlendsIntoItsBorderCell)
{
    // The section passed in below holds no cell of type 1, so a list for that type can only come
    // from looking at cells beyond the section's edge.
    auto grid = Terrain(3, 1, 2);
    CTerrainTypeGrid& types = *grid->GetTypeGrid();
    types.m_cellTypes[1] = 1; // the middle cell; the section is the first square alone
    CPatchChild* first = grid->CPatchGroup::GetRoot()->m_leaves[0];
    int32_t column = -1, row = -1;
    grid->GetGridStructure()->GetCellColRow(static_cast<CPatchSquare*>(first)->m_cellIndex, column, row);
    ASSERT_EQ(column, 0);
    const auto lists = types.CollectSectionQuads(m_context, *grid, first);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].m_type, 0);
    EXPECT_EQ(lists[1].m_type, 1);
    // The cell's own type fills all four quadrants; the neighbour's type adds at most one quad per
    // quadrant.
    EXPECT_EQ(lists[0].m_quads.size(), 4u);
    EXPECT_FALSE(lists[1].m_quads.empty());
    EXPECT_LE(lists[1].m_quads.size(), 4u);
    // The blend lies on the side toward the neighbour: the cell's east half.
    const float middle = 0.5f;
    for (const CQuadRecord& quad : lists[1].m_quads)
        for (const CQuadVertex& v : quad.m_vertices)
            EXPECT_GE(v.m_x, middle - 1e-4f);
}

TEST_F(GroundPaintingTest, InTwoByTwoMappingASectionOfOnePatchPaintsOnlyItsQuadrant)
{
    auto grid = Terrain(2, 2, 1, true);
    CTerrainTypeGrid& types = *grid->GetTypeGrid();
    // These two checks pin the setup: unless four patches share one cell, a single patch would be
    // a full cell and give four quads instead of one.
    ASSERT_EQ(types.m_mappingMode, 2);
    ASSERT_EQ(types.GetWidth(), 1);
    for (CPatchSquare* square : std::vector<CPatchSquare*>(grid->CPatchGroup::GetRoot()->m_leaves,
                                                           grid->CPatchGroup::GetRoot()->m_leaves + 4))
    {
        int32_t column = -1, row = -1;
        grid->GetGridStructure()->GetCellColRow(square->m_cellIndex, column, row);
        const auto lists = types.CollectSectionQuads(m_context, *grid, square);
        ASSERT_EQ(lists.size(), 1u);
        ASSERT_EQ(lists[0].m_quads.size(), 1u) << column << ", " << row;
        // The quad covers that patch: its corners are the patch's corners.
        const CQuadRecord& quad = lists[0].m_quads[0];
        // Vertices 0 and 2 are diagonal opposites, so matching them with the patch's (0, 0) and
        // (1, 1) points fixes the quad's extent in x and y.
        const C3DVector low = square->EvaluatePoint(0.0f, 0.0f), high = square->EvaluatePoint(1.0f, 1.0f);
        EXPECT_FLOAT_EQ(quad.m_vertices[0].m_x, low.x);
        EXPECT_FLOAT_EQ(quad.m_vertices[0].m_y, low.y);
        EXPECT_FLOAT_EQ(quad.m_vertices[2].m_x, high.x);
        EXPECT_FLOAT_EQ(quad.m_vertices[2].m_y, high.y);
    }
    // The whole terrain paints the cell's four quadrants.
    const auto whole = types.CollectSectionQuads(m_context, *grid, grid->CPatchGroup::GetRoot());
    EXPECT_EQ(whole[0].m_quads.size(), 4u);
}

TEST_F(GroundPaintingTest, VertexColoursComeFromTheColourGridUnlessLightmapsAreLoaded)
{
    // One cell has three colour corners each way. Each gets its own mix of red and green below, so
    // a vertex's colour names the corner it was read from.
    auto grid = Terrain(1, 1, 1);
    CTerrainTypeGrid& types = *grid->GetTypeGrid();
    // Colour corners (2x + i, 2y + j) of the 3 x 3 corners.
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i)
            types.SetCorner(i, j, CColor(uint8_t(10 + i), uint8_t(20 + j), 30, 7));
    const auto lit = types.CollectSectionQuads(m_context, *grid, grid->CPatchGroup::GetRoot());
    ASSERT_EQ(lit[0].m_quads.size(), 4u);
    // The north-west quadrant's V2 is the cell's centre point (1, 1).
    EXPECT_EQ(lit[0].m_quads[0].m_vertices[2].m_color, CColor(11, 21, 30, 255).m_value);
    // Quad 3 is the south-east quadrant and its vertex 2 sits at corner (2, 2): red 10 + 2, green
    // 20 + 2. The alpha of 7 stored in the corners does not come through; the vertices are opaque.
    EXPECT_EQ(lit[0].m_quads[3].m_vertices[2].m_color, CColor(12, 22, 30, 255).m_value);

    // The corner colours set above are still in the grid, so the plain grey shows that they are
    // passed over, not missing.
    grid->m_lightmapsPresent = 1;
    const auto unlit = types.CollectSectionQuads(m_context, *grid, grid->CPatchGroup::GetRoot());
    for (const CQuadRecord& quad : unlit[0].m_quads)
        for (const CQuadVertex& v : quad.m_vertices)
            EXPECT_EQ(v.m_color, 0xFF808080u);
}

TEST_F(GroundPaintingTest, ATypeWithoutGroundTexturesIsNotPainted)
{
    auto grid = Terrain(2, 1, 1);
    CTerrainTypeGrid& types = *grid->GetTypeGrid();
    // This type has masks and both materials, so the empty ground texture list alone keeps it from
    // being painted.
    types.m_groundTypes.push_back(MakeType(false));
    types.m_cellTypes[1] = 1;
    const auto lists = types.CollectSectionQuads(m_context, *grid, grid->CPatchGroup::GetRoot());
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].m_type, 0);
    // Painting draws: the mask material goes first.
    m_rasterizer.m_triangles.clear();
    types.PaintSection(m_context, *grid, grid->CPatchGroup::GetRoot());
    // Asserted because the loop below would also pass with no batches at all.
    ASSERT_FALSE(m_rasterizer.m_triangles.empty());
    for (const auto& batch : m_rasterizer.m_triangles)
    {
        EXPECT_EQ(batch.material, types.m_groundTypes[0]->m_maskMaterial.get());
        EXPECT_EQ(batch.second, types.m_groundTypes[0]->m_groundMaterial.get());
    }
}

TEST_F(GroundPaintingTest, AddCellQuadsTurnsTheMaskAndHonoursTheQuadrantMask)
{
    auto type = MakeType();
    C3DVector points[9];
    // Quadrants are cut from this 3 x 3 lattice, stored row by row with y growing to the south;
    // index 4 is the centre point they share.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            points[3 * j + i] = C3DVector(float(i), float(j), 0.0f);
    // Edge masks (shape 3) with one, two and three quarter turns; the SE quadrant draws nothing.
    BlendTileCandidate tile;
    // One byte per quadrant from the top: NW 0x13, NE 0x23, SW 0x33, SE 0x07. The high digit
    // counts quarter turns and the low digit is the shape, where 7 means no mask.
    tile.m_code = 0x13233307u;
    // The seed does not affect what is checked: each mask list has one entry, and for edge masks
    // the turns come from the code.
    uint32_t state = 99;
    std::vector<CQuadRecord> quads;
    // 0x0D is binary 1101. Bit 1, for NE, is clear, so that quadrant is skipped although its code
    // names a mask. SE passes this filter and then falls away for lack of a shape.
    AddCellQuads(*type, m_context, points, tile, state, nullptr, 0.5f, 0x0D, quads);
    // NE is masked out; SE has no mask.
    ASSERT_EQ(quads.size(), 2u);
    const GroundTextureEntry& edge = type->m_masks[GROUND_MASK_EDGE][0];
    // NW turned once: V0 takes what V3 had before, (u0, v0).
    EXPECT_EQ(quads[0].m_vertices[0].m_u0, edge.m_u0);
    EXPECT_EQ(quads[0].m_vertices[0].m_v0, edge.m_v0);
    // SW turned three times: V0 takes what V1 had, (u1, v1).
    EXPECT_EQ(quads[1].m_vertices[0].m_u0, edge.m_u1);
    EXPECT_EQ(quads[1].m_vertices[0].m_v0, edge.m_v1);
    // The turn moves mask coordinates only: V0 of the SW quadrant still stands on lattice point
    // (0, 1).
    EXPECT_EQ(quads[1].m_vertices[0].m_x, 0.0f);
    EXPECT_EQ(quads[1].m_vertices[0].m_y, 1.0f);
    // Opacity 0.5 gives 127.5, cut down to alpha 0x7F; with no colours passed in, the rest is grey
    // 0x808080.
    EXPECT_EQ(quads[0].m_vertices[0].m_color, 0x7F808080u);
}

TEST_F(GroundPaintingTest, GroundTexturesTurnWholeOrPerQuadrantOnlyWhenAsked)
{
    C3DVector points[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            points[3 * j + i] = C3DVector(float(i), float(j), 0.0f);
    BlendTileCandidate tile;
    tile.m_code = 0; // full masks everywhere
    // Each call starts from a state of its own, so a result depends on the seed and not on earlier
    // calls. The count uses EXPECT because gtest's ASSERT macros return without a value, which a
    // lambda that returns one does not allow.
    const auto quadsFor = [&](const GroundTypeInfo& type, uint32_t seed)
    {
        uint32_t state = seed * 7919u;
        std::vector<CQuadRecord> quads;
        AddCellQuads(type, m_context, points, tile, state, nullptr, 1.0f, 0x0F, quads);
        EXPECT_EQ(quads.size(), 4u);
        return quads;
    };
    for (bool bRotate : {false, true})
    {
        SCOPED_TRACE(bRotate);
        // One texture over the whole cell: it turns as a whole, so a lattice point shared by quadrants
        // keeps one ground coordinate and the centre stays at the texture's centre.
        auto whole = MakeType();
        whole->m_groundTextures = {Entry(0.0f, 0.0f, 1.0f, 1.0f)};
        whole->m_rotateGroundTextures = bRotate;
        std::set<std::pair<float, float>> corners;
        for (uint32_t seed = 1; seed <= 32; ++seed)
        {
            std::map<std::pair<float, float>, std::pair<float, float>> at;
            for (const CQuadRecord& quad : quadsFor(*whole, seed))
                for (const CQuadVertex& v : quad.m_vertices)
                {
                    const auto key = std::make_pair(v.m_x, v.m_y);
                    const auto uv = std::make_pair(v.m_u1, v.m_v1);
                    // emplace leaves an existing entry as it is and returns it, so a later quad
                    // touching the same lattice point is compared with the first one.
                    const auto found = at.emplace(key, uv).first;
                    EXPECT_EQ(found->second, uv) << "seed " << seed << " at " << v.m_x << ", " << v.m_y;
                }
            // operator[] would add (0, 0) for a centre that no quad touched, and that fails this
            // check too.
            EXPECT_EQ(at[std::make_pair(1.0f, 1.0f)], std::make_pair(0.5f, 0.5f)) << seed;
            corners.insert(at[std::make_pair(0.0f, 0.0f)]);
        }
        // Four turns can bring four different texture corners to (0, 0). Asking for three over 32
        // seeds leaves room for an uneven draw; without the flag the corner never moves.
        if (bRotate)
            EXPECT_GE(corners.size(), 3u);
        else
            EXPECT_EQ(corners, (std::set<std::pair<float, float>>{{0.0f, 0.0f}}));

        // Four textures: each quadrant shows a whole texture, turned on its own.
        auto four = MakeType();
        four->m_groundTextures = {Entry(0.0f, 0.0f, 1.0f, 1.0f)};
        four->m_fourTexturesPerPatch = true;
        four->m_rotateGroundTextures = bRotate;
        std::set<std::pair<float, float>> firsts;
        for (uint32_t seed = 1; seed <= 32; ++seed)
            for (const CQuadRecord& quad : quadsFor(*four, seed))
            {
                std::set<std::pair<float, float>> seen;
                for (const CQuadVertex& v : quad.m_vertices)
                    seen.insert(std::make_pair(v.m_u1, v.m_v1));
                // A quarter turn only reorders the four corners, so this set is the same with and
                // without turning. Vertex 0 is what tells the turns apart.
                EXPECT_EQ(seen, (std::set<std::pair<float, float>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}})) << seed;
                firsts.insert(std::make_pair(quad.m_vertices[0].m_u1, quad.m_vertices[0].m_v1));
            }
        EXPECT_EQ(firsts.size(), bRotate ? 4u : 1u);
    }
}

TEST_F(GroundPaintingTest, ShadowPassesRunPerBrightLightAtOneDepthPerInterface)
{
    // Logs each DrawShadow call as the recorder's id and the viewport's minimum depth at that
    // moment. The log is shared by reference, so it keeps the order of calls across all recorders.
    struct Recorder : CGroundDrawInterface
    {
        explicit Recorder(std::vector<std::pair<int, float>>& log, int id) : m_log(log), m_id(id)
        {
            m_castsShadow = 1;
        }
        ~Recorder() override = default;
        void DrawShadow(CSceneDrawContext& context, CLight*) override
        {
            m_log.push_back({m_id, context.GetViewport().m_min.z});
        }
        int GetSortKey() override { return m_id; }
        std::vector<std::pair<int, float>>& m_log;
        int m_id;
    };
    // A single interface draws at depth 0; three draw at 0, 0.25 and 0.5.
    for (size_t count : {size_t(1), size_t(3)})
    {
        auto grid = Terrain(2, 2, 1);
        auto* environment = new CEnvironmentContext();
        environment->m_lightList = new CLightList(environment);
        const CBox everywhere(C3DVector(-100, -100, -100), C3DVector(100, 100, 100));
        // Red 0.3 squares to 0.09 and the next light's 0.2 to 0.04. Both have the same flags and
        // box, so dimness alone keeps the second one out, and the log gets N entries instead of
        // 2N.
        environment->m_lightList->AddLight(
            new CAmbientLight(C3DVector(0.3f, 0.0f, 0.0f), everywhere, LIGHT_ON | LIGHT_CASTS_SHADOWS, 1.0f));
        environment->m_lightList->AddLight(
            new CAmbientLight(C3DVector(0.2f, 0.0f, 0.0f), everywhere, LIGHT_ON | LIGHT_CASTS_SHADOWS, 1.0f));
        m_context.SetEnvironmentContext(environment);
        std::vector<std::pair<int, float>> log;
        std::vector<std::unique_ptr<Recorder>> recorders;
        auto* root = static_cast<CRenderablePatchNode*>(grid->CPatchGroup::GetRoot());
        for (size_t i = 0; i < count; ++i)
        {
            // Ids run downward in insertion order, for example 3, 2, 1, so the ascending log
            // checked below has to come from sorting by GetSortKey.
            recorders.push_back(std::make_unique<Recorder>(log, int(count - i)));
            root->m_interfaces.push_back(recorders.back().get());
        }
        m_rasterizer.m_overrides.clear();
        grid->DrawSectionGround(m_context, root, true);
        m_context.SetEnvironmentContext(nullptr);
        delete environment;
        // Only the light of squared colour 0.09 casts; interfaces in sort-key order at 0, 1/(N+1), ...
        ASSERT_EQ(log.size(), count) << count;
        for (size_t i = 0; i < count; ++i)
        {
            EXPECT_EQ(log[i].first, int(i + 1));
            EXPECT_FLOAT_EQ(log[i].second, float(i) / float(count + 1));
        }
        // One value and one -1 are recorded however many interfaces there are: the override is set
        // around the whole group, not per interface.
        EXPECT_EQ(m_rasterizer.m_overrides, (std::vector<int32_t>{0x100001, -1}));
        EXPECT_EQ(m_rasterizer.m_writeMasks, (std::vector<uint32_t>{7, 15}));
        m_rasterizer.m_writeMasks.clear();
        // The root holds raw pointers to recorders that die at the end of this round, before the
        // grid does.
        root->m_interfaces.clear();
    }
}

TEST_F(GroundPaintingTest, ASectionTextureThatCannotBeTargetedIsLeftWithItsDirtyFlagCleared)
{
    auto grid = Terrain(2, 2, 1);
    CCamera camera;
    camera.SetXForm(CXForm(C3DVector(5.0f, 6.0f, 7.0f)));
    m_context.SetCamera(camera, nullptr);
    m_rasterizer.m_refuseTargets = true;
    m_rasterizer.m_triangles.clear();
    grid->GetSection(0).m_uvAxisA = C2DVector(2.0f, 0.0f);
    grid->GetSection(0).m_uvAxisB = C2DVector(0.0f, 2.0f);
    grid->PatchTextxureSetup(m_context, 0);
    EXPECT_EQ(grid->GetSection(0).m_dirty, 0);
    EXPECT_TRUE(m_rasterizer.m_triangles.empty());
    EXPECT_EQ(m_context.GetCamera().GetXForm().m_position.x, 5.0f);
    EXPECT_FALSE(m_context.GetCamera().IsOrthographic());

    // With the target: the ground is painted under an orthographic camera, then the camera returns.
    m_rasterizer.m_refuseTargets = false;
    // This call paints although the dirty flag is already 0 from the one above, so the setup does
    // not check the flag itself.
    grid->PatchTextxureSetup(m_context, 0);
    EXPECT_FALSE(m_rasterizer.m_triangles.empty());
    EXPECT_EQ(m_rasterizer.m_targets.back(), grid->GetSection(0).m_material);
    EXPECT_EQ(m_context.GetCamera().GetXForm().m_position.y, 6.0f);
    EXPECT_FALSE(m_context.IsInScene());

    // A scene that fails to begin (a lost device) paints nothing and is still ended.
    m_rasterizer.m_beginSucceeds = false;
    // The successful pass left triangles behind, which would make the check for an empty list
    // fail.
    m_rasterizer.m_triangles.clear();
    grid->PatchTextxureSetup(m_context, 0);
    EXPECT_TRUE(m_rasterizer.m_triangles.empty());
    EXPECT_FALSE(m_context.IsInScene());
    EXPECT_EQ(m_context.GetCamera().GetXForm().m_position.y, 6.0f);
}

// Below a detail level of 0.25 only interfaces flagged for low detail print their footprints and
// their shadows, each flag on its own.
TEST_F(GroundPaintingTest, LowDetailKeepsOnlyTheFootprintsAndShadowsFlaggedForIt)
{
    struct Recorder : CGroundDrawInterface
    {
        ~Recorder() override = default;
        void DrawOnGround(CSceneDrawContext&) override { m_log.push_back("ground"); }
        void DrawShadow(CSceneDrawContext&, CLight*) override { m_log.push_back("shadow"); }
        std::vector<std::string> m_log;
    };
    struct Case
    {
        float detail;
        uint8_t lowGround, lowShadow;
        std::vector<std::string> expected;
    };
    // The second row sits on the threshold: 0.25 still counts as enough detail. The expected lists
    // also fix the order, footprints before shadows.
    const Case cases[] = {
        {1.0f, 0, 0, {"ground", "shadow"}},
        {0.25f, 0, 0, {"ground", "shadow"}},
        {0.2f, 0, 0, {}},
        {0.2f, 1, 0, {"ground"}},
        {0.2f, 0, 1, {"shadow"}},
        {0.2f, 1, 1, {"ground", "shadow"}},
    };
    // SetSettings gets the address of this local, so the loop can change the detail between draws,
    // and the pointer has to be reset before the function returns.
    CGameSettings settings;
    SetSettings(&settings);
    auto grid = Terrain(2, 2, 1);
    CEnvironmentContext environment;
    environment.m_lightList = new CLightList(&environment);
    const CBox everywhere(C3DVector(-100, -100, -100), C3DVector(100, 100, 100));
    environment.m_lightList->AddLight(
        new CAmbientLight(C3DVector(1.0f, 1.0f, 1.0f), everywhere, LIGHT_ON | LIGHT_CASTS_SHADOWS, 1.0f));
    m_context.SetEnvironmentContext(&environment);
    auto* root = static_cast<CRenderablePatchNode*>(grid->CPatchGroup::GetRoot());
    for (const Case& c : cases)
    {
        settings.m_video.m_detailLevel = c.detail;
        Recorder recorder;
        // Both kinds of drawing are switched on in each case, so at a given detail level the two
        // low-detail flags are the only difference.
        recorder.m_groundMesh = 1;
        recorder.m_castsShadow = 1;
        recorder.m_lowDetailGround = c.lowGround;
        recorder.m_lowDetailShadow = c.lowShadow;
        root->m_interfaces = {&recorder};
        grid->DrawSectionGround(m_context, root, true);
        // The recorder lives for one round, so its address has to leave the list before the scope
        // ends.
        root->m_interfaces.clear();
        EXPECT_EQ(recorder.m_log, c.expected) << c.detail << " " << int(c.lowGround) << int(c.lowShadow);
    }
    m_context.SetEnvironmentContext(nullptr);
    delete environment.m_lightList;
    // The environment lives until the end of the function and must not keep a pointer to the
    // deleted list.
    environment.m_lightList = nullptr;
    SetSettings(nullptr);
}
