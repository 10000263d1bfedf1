// Lightmap packing: chart sizes, textures, the mapping of faces onto texel centres, channel 2 and
// the texture side read back from it.
#include "anim/LightmapPacker.h"

#include "LightmapRoom.h"
#include "image/Material.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// FinishShadedMesh runs before the mesh is returned, so the tests always work on a finished mesh.
// The materials count has to cover every material index used in triangles; the one test with three
// grids passes 3.
std::unique_ptr<CShadedMesh> FinishedMesh(std::vector<MeshTriangle>& triangles, uint32_t materials = 1)
{
    auto mesh = BuildShadedMesh("Packed", BuildGeometryFromTriangles(triangles, materials), 0);
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// count separate square quads of the given side on the ground, 3 x side apart: one chart each.
std::unique_ptr<CShadedMesh> SeparateQuads(int count, float side)
{
    std::vector<MeshTriangle> triangles;
    // The grid is as near square as the count allows: 40 quads give ceil(6.32) = 7 per row. With
    // origins 3 sides apart, a gap of two sides stays between neighbours, so no two quads share a
    // corner or an edge that could join their charts.
    const int perRow = int(std::ceil(std::sqrt(double(count))));
    for (int q = 0; q < count; ++q)
    {
        const C3DVector origin(float(q % perRow) * side * 3, float(q / perRow) * side * 3, 0);
        test::AppendGrid(triangles, origin, C3DVector(side, 0, 0), C3DVector(0, side, 0), C3DVector(0, 0, 1),
                         1, 0);
    }
    return FinishedMesh(triangles);
}

// count separate small triangles: one chart each.
std::unique_ptr<CShadedMesh> SeparateTriangles(int count)
{
    std::vector<MeshTriangle> triangles;
    const C3DVector up(0, 0, 1);
    for (int q = 0; q < count; ++q)
    {
        // Rows hold 64 triangles at a step of 0.1 m while the legs are only 0.02 m long, so
        // neighbours never touch. At 0.01 metres per texel a leg is 2 texels, which the
        // chart-count test below relies on.
        const C3DVector o(float(q % 64) * 0.1f, float(q / 64) * 0.1f, 0);
        triangles.push_back(MeshTriangle{
            {o, C3DVector(o.x, o.y + 0.02f, 0), C3DVector(o.x + 0.02f, o.y, 0)}, {up, up, up}, {}, 0});
    }
    return FinishedMesh(triangles);
}

// Takes the minimum over both u and v of every face corner, so entries that no face uses do not
// count. The mesh must already have channel 2, as the pointer is used without a check. For a chart
// placed in column or row 0 of a texture of side S the result is 0.5 / S.
float SmallestCoordinate(const CShadedMesh& mesh)
{
    const CTexCoordChannel* channel = mesh.GetGeometry()->GetChannel(2);
    float smallest = 1e30f;
    for (uint32_t f = 0; f < channel->GetFaceCount(); ++f)
        for (uint32_t k = 0; k < 3; ++k)
        {
            const C2DVector uv = channel->GetCornerUV(f, k);
            smallest = std::min({smallest, uv.x, uv.y});
        }
    return smallest;
}

// One face and one chart with the given metric corners, bounds and placement.
struct SingleChart
{
    LightmapPackEntry entry;

    // The bounds start at the origin, so the corners must lie within 0..width and 0..height. The
    // rectangle is inclusive at both ends: x0 = 3 and x1 = 4 is two texels wide.
    SingleChart(const C2DVector (&corners)[3], float width, float height, int32_t x0, int32_t y0, int32_t x1,
                int32_t y1, bool fixed = false)
    {
        entry.m_faces.resize(1);
        for (int k = 0; k < 3; ++k)
            entry.m_faces[0].m_corners[k] = corners[k];
        LightmapChart chart;
        chart.m_faces = {0};
        chart.m_bounds = CBox(C3DVector(0, 0, 0), C3DVector(width, height, 0));
        chart.m_x0 = x0;
        chart.m_y0 = y0;
        chart.m_x1 = x1;
        chart.m_y1 = y1;
        chart.m_bFixedSize = fixed;
        // Points at the member, not at a local, so it stays right when push_back copies the chart.
        // It would still point into the old object if a SingleChart were copied, so use each one
        // where it was built.
        chart.m_entry = &entry;
        entry.m_charts.push_back(chart);
    }
    LightmapChart* Chart() { return &entry.m_charts[0]; }
    const C2DVector& Corner(int k) const { return entry.m_faces[0].m_corners[k]; }
};

// Compares the signs of three edge functions, so either winding works: a point is outside only
// when some values are clearly negative and others clearly positive. The values are twice a
// triangle's area, not distances, so the reach of eps past an edge shrinks as that edge gets
// longer.
bool PointInTriangle(float px, float py, const C2DVector (&t)[3], float eps)
{
    auto edge = [&](const C2DVector& a, const C2DVector& b)
    { return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x); };
    const float d0 = edge(t[0], t[1]), d1 = edge(t[1], t[2]), d2 = edge(t[2], t[0]);
    const bool hasNeg = d0 < -eps || d1 < -eps || d2 < -eps;
    const bool hasPos = d0 > eps || d1 > eps || d2 > eps;
    return !(hasNeg && hasPos);
}

} // namespace

TEST(LightmapPacking, SizeChartsRoundsRaisesAndCaps)
{
    struct Case
    {
        float width, height;
        bool fixed;
        uint32_t pixelWidth, pixelHeight;
    };
    const Case cases[] = {
        {3.4f, 3.6f, false, 3, 4},    // rounded to the nearest texel
        {0.2f, 0.0f, false, 2, 2},    // raised to 2, a zero side too
        {100.0f, 5.0f, false, 16, 5}, // cut to the cap
        {10.0f, 10.0f, true, 2, 2},   // fixed size whatever the metres
    };
    for (const Case& c : cases)
    {
        // The corners are the same in every case while the expected sizes differ, so the size has
        // to come from the chart's bounds and the fixed-size flag.
        const C2DVector corners[3] = {{0, 0}, {1, 0}, {0, 1}};
        SingleChart chart(corners, c.width, c.height, 0, 0, 0, 0, c.fixed);
        LightmapChart* list[] = {chart.Chart()};
        // At 1 metre per texel the metres read directly as texels; 16 is the cap on either side,
        // which turns 100 x 5 into 16 x 5.
        CLightmapPacker::SizeCharts(list, 1.0f, 16);
        EXPECT_EQ(chart.Chart()->m_pixelWidth, c.pixelWidth) << c.width;
        EXPECT_EQ(chart.Chart()->m_pixelHeight, c.pixelHeight) << c.height;
    }
}

TEST(LightmapPacking, AssignTextureMapsChartsOntoTexelCentres)
{
    // A 10 x 2 metre chart placed turned in a 2 x 10 texel rectangle at (3, 4) of an 8 x 16 pack:
    // its corners' x and y are swapped before scaling, and span centre to centre.
    const C2DVector corners[3] = {{0, 0}, {10, 2}, {10, 0}};
    SingleChart turned(corners, 10, 2, 3, 4, 4, 13);
    CLightmapPacker packer(1.0f, 64, 8);
    LightmapChart* list[] = {turned.Chart()};
    // The texture is square, so the larger extent, 16, decides its side and u is divided by 16 as
    // well, although the pack is only 8 wide.
    packer.AssignTexture(list, 8, 16);

    ASSERT_EQ(packer.GetResult().m_textures.size(), 1u);
    EXPECT_EQ(packer.GetResult().m_textures[0].m_side, 16u);
    EXPECT_EQ(turned.Chart()->m_texture, 0);
    EXPECT_EQ(turned.entry.m_faces[0].m_texture, 0);
    const float S = 16;
    EXPECT_FLOAT_EQ(turned.Corner(0).x, 3.5f / S);
    EXPECT_FLOAT_EQ(turned.Corner(0).y, 4.5f / S);
    // Corner 1 is (10, 2), swapped to (2, 10). The 2 metres span 3.5 to 4.5 and the 10 metres span
    // 4.5 to 13.5, so the far corner lands on the centre of the rectangle's last texel, (4, 13).
    EXPECT_FLOAT_EQ(turned.Corner(1).x, 4.5f / S);
    EXPECT_FLOAT_EQ(turned.Corner(1).y, 13.5f / S);
    EXPECT_FLOAT_EQ(turned.Corner(2).x, 3.5f / S);
    EXPECT_FLOAT_EQ(turned.Corner(2).y, 13.5f / S);

    // The Part's 5 x 1 chart in a 1 x 5 rectangle: u stays on the one column's centre.
    const C2DVector thin[3] = {{0, 0}, {5, 0}, {5, 1}};
    SingleChart five(thin, 5, 1, 0, 0, 0, 4);
    LightmapChart* second[] = {five.Chart()};
    // Each call adds one texture to the packer's result, so this chart's face gets index 1. The
    // extents 1 x 5 are below the minimum, which raises the side to 8.
    packer.AssignTexture(second, 1, 5);
    ASSERT_EQ(packer.GetResult().m_textures.size(), 2u);
    EXPECT_EQ(packer.GetResult().m_textures[1].m_side, 8u);
    EXPECT_EQ(five.entry.m_faces[0].m_texture, 1);
    EXPECT_FLOAT_EQ(five.Corner(1).x, 0.5f / 8);
    EXPECT_FLOAT_EQ(five.Corner(1).y, 4.5f / 8);
    EXPECT_FLOAT_EQ(five.Corner(2).y, 4.5f / 8);

    // Unturned, the same chart in a 5 x 1 rectangle keeps x along u.
    SingleChart flat(thin, 5, 1, 0, 0, 4, 0);
    // Bounds and corners equal those of the turned chart above; only the rectangle and the pack
    // extents differ. Corner 1 at (5, 0) now gives u = 0.5 + 4 = 4.5 texels and v = 0.5.
    LightmapChart* third[] = {flat.Chart()};
    packer.AssignTexture(third, 5, 1);
    EXPECT_FLOAT_EQ(flat.Corner(1).x, 4.5f / 8);
    EXPECT_FLOAT_EQ(flat.Corner(1).y, 0.5f / 8);
}

TEST(LightmapPacking, FixedSizeChartMapsIntoOneTexelSpan)
{
    const C2DVector corners[3] = {{0, 0}, {10, 10}, {10, 0}};
    SingleChart chart(corners, 10, 10, 0, 0, 0, 0, true);
    LightmapChart* list[] = {chart.Chart()};
    // At 0.01 metres per texel the 10 metre sides would ask for 1000 texels and be cut to 64; the
    // fixed flag must win over both and give 2 x 2.
    CLightmapPacker::SizeCharts(list, 0.01f, 64);
    ASSERT_EQ(chart.Chart()->m_pixelWidth, 2u);
    ASSERT_EQ(chart.Chart()->m_pixelHeight, 2u);
    int32_t size[2];
    // Needs the pixel sizes set by SizeCharts, and fills in the extents that AssignTexture takes,
    // so the three calls must stay in this order.
    CLightmapPacker::PackRects(size, list);
    CLightmapPacker packer(1.0f, 64, 8);
    packer.AssignTexture(list, size[0], size[1]);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_GE(chart.Corner(k).x, 0.5f / 8);
        EXPECT_LE(chart.Corner(k).x, 1.5f / 8);
        EXPECT_GE(chart.Corner(k).y, 0.5f / 8);
        EXPECT_LE(chart.Corner(k).y, 1.5f / 8);
    }
    // Two texels measured from centre to centre are one texel apart, 0.5 to 1.5. Corner (10, 10)
    // is the far end on both axes, so it must reach 1.5 on both whether or not the square chart is
    // turned.
    EXPECT_FLOAT_EQ(chart.Corner(1).x, 1.5f / 8);
    EXPECT_FLOAT_EQ(chart.Corner(1).y, 1.5f / 8);
}

TEST(LightmapPacking, SmallMeshInSingleTextureGetsOneTextureFromHalfATexel)
{
    struct Case
    {
        uint32_t maxSize;
        int32_t minSize;
        uint32_t side;
    };
    // The charts fit 8 x 8; a texture of 8 also takes the packer's smallest extent of 8 itself.
    const Case cases[] = {{32, 8, 8}, {32, 16, 16}, {8, 8, 8}, {8, 4, 8}};
    for (const Case& c : cases)
    {
        // The mesh is declared before the instance that holds its raw pointer; locals are
        // destroyed in reverse order, so the mesh outlives the instance. The other tests keep the
        // same order.
        auto mesh = SeparateQuads(1, 1.0f);
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        LightmapPackParams params;
        params.m_maxTextureSize = c.maxSize;
        params.m_minTextureSize = c.minSize;
        // At this resolution the 1 metre quad would be 100 texels long, more than any side in the
        // cases, so single-texture mode cannot keep the requested value and has to settle for
        // fewer texels.
        params.m_metresPerTexel = 0.01f;
        params.m_bSingleTexture = true;
        test::LogCapture log;
        instance.UnwrapLightmapUVs(params);

        const CTexCoordChannel* channel = mesh->GetGeometry()->GetChannel(2);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->GetTextureCount(), 1u) << c.maxSize;
        EXPECT_FLOAT_EQ(SmallestCoordinate(*mesh), 0.5f / float(c.side)) << c.maxSize << " " << c.minSize;
        // GetLightmapSize inverts the half-texel offset checked above: a smallest coordinate of
        // 0.5 / 8 = 0.0625 reads back as 0.5 / 0.0625 = 8.
        EXPECT_EQ(mesh->GetLightmapSize(0), int(c.side));
        EXPECT_FALSE(log.Contains("Processing Texture"));
    }
}

TEST(LightmapPacking, SingleTextureModeTakesAtMostAQuarterOfTheTexelsInCharts)
{
    // At 64, (64 x 64) / 4 = 1024 charts is the most one texture is tried with.
    for (int count : {1024, 1025})
    {
        auto mesh = SeparateTriangles(count);
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        // A 0.02 m leg at 0.01 metres per texel is 2 texels, so each chart takes 4. 1024 charts
        // need 4096 texels, exactly 64 x 64, and one more chart would need 4100.
        CLightmapPacker packer(0.01f, 64, 8, true);
        test::LogCapture log;
        const LightmapPackResult& result = packer.PackLightmaps(&instance);
        ASSERT_EQ(result.m_entries.size(), 1u);
        ASSERT_EQ(result.m_entries[0]->m_charts.size(), size_t(count));
        if (count == 1024)
        {
            // Every chart is 2 x 2 and they fill the texture exactly: equal extents are accepted.
            EXPECT_FALSE(log.Contains("Processing Texture")) << count;
            ASSERT_EQ(result.m_textures.size(), 1u);
            EXPECT_EQ(result.m_textures[0].m_charts.size(), 1024u);
        }
        else
        {
            // This line is logged when charts are split over several textures, so its presence or
            // absence tells which path ran. The end of the range is left open because the test
            // does not fix how many charts the first texture takes.
            EXPECT_TRUE(log.Contains("Processing Texture 0, Using Groups 0-")) << count;
            EXPECT_GE(result.m_textures.size(), 2u);
        }
    }
}

TEST(LightmapPacking, SecondTextureStartsWhereTheBaseAreaReachesNinetyPercent)
{
    // 40 charts of 10 x 10 texels at 64: 36 of them make 3600 texels, the 37th would reach 3700,
    // beyond 90 % of 64 x 64 = 3686.
    auto mesh = SeparateQuads(40, 10.0f);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CLightmapPacker packer(1.0f, 64, 8, false);
    test::LogCapture log;
    const LightmapPackResult& result = packer.PackLightmaps(&instance);

    ASSERT_EQ(result.m_entries[0]->m_charts.size(), 40u);
    // The logged ranges are half open: 0-36 holds charts 0 to 35, and the next texture starts with
    // chart 36.
    EXPECT_TRUE(log.Contains("Processing Texture 0, Using Groups 0-36 out of 40\n"));
    EXPECT_TRUE(log.Contains("Processing Texture 1, Using Groups 36-40 out of 40\n"));
    EXPECT_TRUE(log.Contains("Pack Successful ("));
    ASSERT_EQ(result.m_textures.size(), 2u);
    EXPECT_EQ(result.m_textures[0].m_charts.size(), 36u);
    EXPECT_EQ(result.m_textures[1].m_charts.size(), 4u);
    EXPECT_EQ(result.m_textures[0].m_side, 64u);
    // The charts sit next to each other in the entry's vector, so subtracting the first one's
    // address gives the chart's index. Charts are handed out in that order, 0 to 35 to texture 0
    // and 36 to 39 to texture 1.
    for (const LightmapChart& chart : result.m_entries[0]->m_charts)
        EXPECT_EQ(chart.m_texture, &chart - &result.m_entries[0]->m_charts[0] < 36 ? 0 : 1);
}

TEST(LightmapPacking, SixteenFixedChartsFillAnEightTextureExactly)
{
    // 16 fixed-size charts of 2 x 2 fill an 8 x 8 texture: extents equal to the side are accepted.
    auto mesh = SeparateTriangles(16);
    CMaterial* panel = BuildCheckerMaterial("Panel", 8, CColor(1, 1, 1), CColor(1, 1, 1));
    // This flag on the material is what makes the charts fixed-size, as the loop below checks.
    panel->m_materialFlags |= 0x200;
    mesh->SetMaterials({panel});
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // 16 charts is also the most that one texture of 8 is tried with, (8 x 8) / 4, so this sits on
    // both limits at once: the chart count and the filled area.
    CLightmapPacker packer(1.0f, 8, 8, true);
    test::LogCapture log;
    const LightmapPackResult& result = packer.PackLightmaps(&instance);

    ASSERT_EQ(result.m_textures.size(), 1u);
    EXPECT_EQ(result.m_textures[0].m_side, 8u);
    EXPECT_EQ(result.m_textures[0].m_charts.size(), 16u);
    EXPECT_FALSE(log.Contains("Processing Texture"));
    for (const LightmapChart* chart : result.m_textures[0].m_charts)
    {
        EXPECT_TRUE(chart->m_bFixedSize);
        // m_x1 and m_y1 name the last texel inside the rectangle, so 7 is the highest value
        // allowed at a side of 8.
        EXPECT_LE(chart->m_x1, 7);
        EXPECT_LE(chart->m_y1, 7);
    }
}

TEST(LightmapPacking, SingleTextureGivesUpAfterBoundedRetriesAndPacksSeveral)
{
    // 200 needle-thin triangles (1000 m by 1e-10 m) have almost no area, so single-texture mode starts
    // at a resolution where each is cut to 16 x 2 texels, more than one 64 texture holds; coarsening
    // by 1.05 would need about 290 steps to bring them down.
    std::vector<MeshTriangle> triangles;
    const C3DVector side(1, 0, 0);
    // Each triangle has an area of 5e-8 square metres, 1e-5 for all 200. At 16 x 2 texels they
    // need 6400 texels against the 4096 of a 64 texture. The count of 200 is well under the limit
    // of 1024, so the single texture is really tried and is not ruled out by the number of charts.
    for (int i = 0; i < 200; ++i)
    {
        const float x = float(i);
        triangles.push_back(MeshTriangle{
            {C3DVector(x, 0, 0), C3DVector(x, 1000, 0), C3DVector(x, 0, 1e-10f)}, {side, side, side}, {}, 0});
    }
    auto mesh = FinishedMesh(triangles);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CLightmapPacker packer(1.0f, 64, 8, true);
    test::LogCapture log;
    const LightmapPackResult& result = packer.PackLightmaps(&instance);

    ASSERT_EQ(result.m_entries[0]->m_charts.size(), 200u);
    EXPECT_TRUE(log.Contains("CLightmapPacker::PackLightmaps -- Warning! 200 charts do not fit one texture "
                             "of 64, packing several\n"));
    EXPECT_TRUE(log.Contains("Processing Texture 0, Using Groups 0-"));
    EXPECT_GE(result.m_textures.size(), 2u);
    // Summed over all textures, the charts must come to 200 again, so one that is lost or placed
    // twice on the way from the failed single texture to several changes the total.
    size_t placed = 0;
    for (const LightmapPackTexture& texture : result.m_textures)
        placed += texture.m_charts.size();
    EXPECT_EQ(placed, 200u);
}

TEST(LightmapPacking, HiddenAndSelfLitFacesTakeFixedChartsOfTheirOwn)
{
    std::vector<MeshTriangle> triangles;
    // Three coplanar 4 x 4 metre grids that touch edge to edge, so only the material separates
    // their charts. Each has 2 x 2 cells, 8 triangles, so faces 0-7, 8-15 and 16-23 have materials
    // 0, 1 and 2, and face / 8 gives the material.
    for (int i = 0; i < 3; ++i)
        test::AppendGrid(triangles, C3DVector(float(i) * 4, 0, 0), C3DVector(4, 0, 0), C3DVector(0, 4, 0),
                         C3DVector(0, 0, 1), 2, uint16_t(i));
    auto mesh = FinishedMesh(triangles, 3);
    CMaterial* shown = BuildCheckerMaterial("shown", 8, CColor(1, 1, 1), CColor(2, 2, 2));
    CMaterial* selfLit = BuildCheckerMaterial("lit", 8, CColor(1, 1, 1), CColor(2, 2, 2));
    CMaterial* hidden = BuildCheckerMaterial("hidden", 8, CColor(1, 1, 1), CColor(2, 2, 2));
    selfLit->m_materialFlags |= 0x200;
    hidden->m_materialFlags |= MATERIAL_HIDDEN;
    mesh->SetMaterials({shown, selfLit, hidden});
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // At 0.25 metres per texel a shown grid is 16 texels wide, far from the 2 of a fixed chart, so
    // the two kinds cannot be confused below.
    CLightmapPacker packer(0.25f, 64, 8, false);
    const LightmapPackResult& result = packer.PackLightmaps(&instance);

    const LightmapPackEntry& entry = *result.m_entries[0];
    for (const LightmapChart& chart : entry.m_charts)
    {
        const uint16_t material = uint16_t(chart.m_faces[0] / 8);
        for (int f : chart.m_faces)
            EXPECT_EQ(f / 8, material) << "a chart mixes materials";
        EXPECT_EQ(chart.m_bFixedSize, material != 0);
        if (material != 0)
        {
            // The ends are inclusive, so a difference of 1 means two texels.
            EXPECT_EQ(chart.m_x1 - chart.m_x0, 1);
            EXPECT_EQ(chart.m_y1 - chart.m_y0, 1);
        }
        else
            EXPECT_GT(chart.m_pixelWidth, 2u);
    }
}

TEST(LightmapPacking, GetLightmapSizeReadsTheSideBackFromTheSmallestCoordinate)
{
    struct Case
    {
        float smallest;
        int side;
    };
    // The side is 0.5 divided by the smallest coordinate: 0.5 / 0.0078125 = 64. A smallest
    // coordinate of 0 has no such quotient and must give 256.
    const Case cases[] = {{0.0078125f, 64}, {0.0f, 256}, {0.5f / 256, 256}, {0.5f / 8, 8}};
    for (const Case& c : cases)
    {
        std::vector<MeshTriangle> triangles;
        test::AppendGrid(triangles, C3DVector(0, 0, 0), C3DVector(1, 0, 0), C3DVector(0, 1, 0),
                         C3DVector(0, 0, 1), 1, 0);
        auto mesh = FinishedMesh(triangles);
        mesh->CreateTextureChannel(2, TEXCOORD_FORMAT_FLOAT, 2, true);
        CTexCoordChannel* channel = mesh->GetGeometry()->GetChannel(2);
        for (uint32_t e = 0; e < channel->GetEntryCount(); ++e)
            channel->SetEntryUV(e, C2DVector(0.75f, 0.6f));
        // Faces without a texture are left out when the side is read back, so each face needs an
        // index here for its coordinates to count.
        for (uint32_t f = 0; f < channel->GetFaceCount(); ++f)
            channel->GetFace(f).m_texture = 0;
        // The small value goes into v of the last corner of the last face, with a large u beside
        // it. A search that looks at u alone, or stops before the last face or corner, would miss
        // it.
        channel->SetEntryUV(channel->GetFace(1).m_corners[2], C2DVector(0.9f, c.smallest));
        EXPECT_EQ(mesh->GetLightmapSize(3), c.side) << c.smallest;
    }
}

TEST(LightmapPacking, UnwrapWritesChannelTwoOfEveryMeshAndLogsTheStats)
{
    auto room = test::BuildLightmapRoom();
    // An old channel 2 is dropped, not extended.
    room->CreateTextureChannel(2, TEXCOORD_FORMAT_FLOAT, 2, true);
    // A value far outside 0..1: if a face still used this entry after the unwrap, the lower bounds
    // checked below would fail.
    room->GetGeometry()->GetChannel(2)->SetEntryUV(0, C2DVector(-5, -5));
    CMeshInstance instance;
    instance.Init(room.get(), nullptr, nullptr);
    LightmapPackParams params;
    params.m_maxTextureSize = 64;
    params.m_minTextureSize = 16;
    params.m_metresPerTexel = 0.25f;
    test::LogCapture log;
    instance.UnwrapLightmapUVs(params);

    const bool sections = room->GetGeometry()->GetSections() != nullptr;
    // The stats are logged only for geometry that has sections, so the test expects the lines
    // exactly when sections exist.
    EXPECT_EQ(log.Contains("Pre-lightmap Stats: NumVBVerts "), sections);
    EXPECT_EQ(log.Contains("Post-lightmap Stats: NumVBVerts "), sections);
    std::vector<const CShadedMesh*> meshes{room.get(), room->GetSubMesh(0)};
    // Textures are numbered across the whole tree, so the sub-mesh's channel must report the same
    // count as the room's, even if its own charts use only some of them.
    const uint32_t textures = room->GetGeometry()->GetChannel(2)->GetTextureCount();
    ASSERT_GE(textures, 1u);
    const int side = room->GetLightmapSize(0);
    EXPECT_EQ(side, 64);
    for (const CShadedMesh* mesh : meshes)
    {
        const CTexCoordChannel* channel = mesh->GetGeometry()->GetChannel(2);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->GetTextureCount(), textures);
        // Shared corners were welded: fewer entries than corners.
        EXPECT_LT(channel->GetEntryCount(), 3 * channel->GetFaceCount());
        EXPECT_GE(channel->GetRange(), 1.0f);
        for (uint32_t f = 0; f < channel->GetFaceCount(); ++f)
        {
            EXPECT_LT(channel->GetFace(f).m_texture, textures);
            for (uint32_t k = 0; k < 3; ++k)
            {
                const C2DVector uv = channel->GetCornerUV(f, k);
                // Coordinates stay between the centres of the first and last texel, 0.0078125 and
                // 0.9921875 at a side of 64. The slack of 1e-5 absorbs float rounding and is tiny
                // beside a texel, 1 / 64.
                EXPECT_GE(uv.x, 0.5f / float(side) - 1e-5f);
                EXPECT_GE(uv.y, 0.5f / float(side) - 1e-5f);
                EXPECT_LE(uv.x, 1.0f - 0.5f / float(side) + 1e-5f);
                EXPECT_LE(uv.y, 1.0f - 0.5f / float(side) + 1e-5f);
            }
        }
    }
}

TEST(LightmapPacking, RoomChartsNeverShareATexel)
{
    struct Case
    {
        uint32_t maxSize;
        float metresPerTexel;
        bool single;
    };
    const Case cases[] = {{64, 0.25f, false}, {64, 0.1f, false}, {128, 0.25f, true}, {32, 0.05f, false}};
    for (const Case& c : cases)
    {
        auto room = test::BuildLightmapRoom();
        CMeshInstance instance;
        instance.Init(room.get(), nullptr, nullptr);
        CLightmapPacker packer(c.metresPerTexel, int32_t(c.maxSize), 8, c.single);
        test::LogCapture log;
        const LightmapPackResult& result = packer.PackLightmaps(&instance);

        // Breadth first: the room, then the pillar.
        ASSERT_EQ(result.m_entries.size(), 2u);
        EXPECT_EQ(result.m_entries[0]->m_instance, &instance);
        EXPECT_EQ(result.m_entries[1]->m_instance->GetMesh(), room->GetSubMesh(0));
        ASSERT_FALSE(result.m_textures.empty());
        if (c.single)
        {
            EXPECT_EQ(result.m_textures.size(), 1u);
        }

        // Owner of every texel centre, rasterised per texture: (entry, chart) + 1, 0 for none.
        std::vector<std::vector<int>> owners;
        for (const LightmapPackTexture& texture : result.m_textures)
        {
            EXPECT_LE(texture.m_side, c.maxSize);
            owners.emplace_back(size_t(texture.m_side) * texture.m_side, 0);
        }
        // Raised before each chart is drawn, so labels start at 1, leave 0 for a free texel and
        // stay unique across both entries.
        int label = 0;
        size_t twice = 0, outside = 0;
        for (const auto& entry : result.m_entries)
            for (const LightmapChart& chart : entry->m_charts)
            {
                ++label;
                // These must be fatal asserts, as the index is used right after to pick the
                // texture and its grid.
                ASSERT_GE(chart.m_texture, 0);
                ASSERT_LT(size_t(chart.m_texture), owners.size());
                const float S = float(result.m_textures[size_t(chart.m_texture)].m_side);
                std::vector<int>& grid = owners[size_t(chart.m_texture)];
                for (int f : chart.m_faces)
                {
                    const LightmapFaceRecord& face = entry->m_faces[size_t(f)];
                    EXPECT_EQ(face.m_texture, chart.m_texture);
                    C2DVector t[3];
                    for (int k = 0; k < 3; ++k)
                    {
                        // Scaled to texel units, where the centre of texel (x, y) is (x + 0.5, y +
                        // 0.5).
                        t[k] = C2DVector(face.m_corners[k].x * S, face.m_corners[k].y * S);
                        if (t[k].x < 0.5f - 1e-3f || t[k].y < 0.5f - 1e-3f || t[k].x > S - 0.5f + 1e-3f ||
                            t[k].y > S - 0.5f + 1e-3f)
                            ++outside;
                    }
                    for (int y = 0; y < int(S); ++y)
                        for (int x = 0; x < int(S); ++x)
                            if (PointInTriangle(float(x) + 0.5f, float(y) + 0.5f, t, 1e-3f))
                            {
                                int& owner = grid[size_t(y) * size_t(S) + size_t(x)];
                                // Neighbouring faces of one chart may cover the same centre along
                                // their shared edge; they carry the same label, so only a
                                // different chart counts as a clash.
                                if (owner != 0 && owner != label)
                                    ++twice;
                                owner = label;
                            }
                }
            }
        EXPECT_EQ(twice, 0u) << c.maxSize << " " << c.metresPerTexel;
        EXPECT_EQ(outside, 0u) << c.maxSize << " " << c.metresPerTexel;
    }
}

TEST(LightmapPacking, SubMeshWithoutInstanceDoesNotChangeTheSideReadBack)
{
    // The sub-mesh gets a channel 2 with the rest of the tree, but no instance writes it: its
    // faces keep no texture and (0, 0), which must not read as a side of 256.
    auto room = test::BuildLightmapRoom();
    // Must be set before Init, which builds the child instances: the child entry is then kept with
    // a null instance, as asserted below.
    room->GetSubMesh(0)->m_meshFlags |= MESH_FLAG_NO_INSTANCE;
    CMeshInstance instance;
    instance.Init(room.get(), nullptr, nullptr);
    ASSERT_EQ(instance.m_childEntries[0].first, nullptr);
    LightmapPackParams params;
    params.m_maxTextureSize = 64;
    params.m_minTextureSize = 8;
    params.m_metresPerTexel = 0.25f;
    instance.UnwrapLightmapUVs(params);

    const CTexCoordChannel* channel = room->GetSubMesh(0)->GetGeometry()->GetChannel(2);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetFace(0).m_texture, TEXCOORD_NO_TEXTURE);
    // Counting the sub-mesh's (0, 0) corners would make the smallest coordinate 0 and the answer
    // 256; leaving out faces without a texture keeps the room's 64.
    EXPECT_EQ(room->GetLightmapSize(0), 64);
}

TEST(LightmapPacking, ResolutionThatIsNotAPositiveNumberBecomesOneMetre)
{
    // Coarsening 0 (or a NaN) would never end.
    for (float bad : {0.0f, -2.0f, NAN, INFINITY})
    {
        // The warning comes from the constructor, so the capture has to exist before the packer
        // does.
        test::LogCapture log;
        CLightmapPacker packer(bad, 64);
        EXPECT_EQ(packer.m_metresPerTexel, 1.0f) << bad;
        EXPECT_TRUE(log.Contains("CLightmapPacker: Warning! Metres per texel")) << bad;
    }
    // Both texture sizes are raised to 8, the smallest side the packer works with, while the valid
    // 0.5 metres is not what this case is about.
    CLightmapPacker sizes(0.5f, 2, 1);
    EXPECT_EQ(sizes.m_maxTextureSize, 8);
    EXPECT_EQ(sizes.m_minTextureSize, 8);
}
