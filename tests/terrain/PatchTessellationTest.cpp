// Per-patch tessellation: the named level sets, a checker over every level set of 1 to 8, and
// vertex sharing between the patches of one section.
#include "terrain/PatchTessellation.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace
{

struct Tessellation
{
    PatchTessellationInfo info;
    std::vector<uint16_t> triangles; // three per triangle
    std::vector<float> uv;           // two per vertex
    bool written = false;
};

constexpr uint16_t UNWRITTEN = 0xEEEE;

// Counts first, then the lists, each one entry longer than the counts to catch writes past them.
Tessellation Tessellate(uint8_t l0, uint8_t l1, uint8_t l2, uint8_t l3, bool flip = false)
{
    Tessellation t;
    t.info.m_levels[0] = l0, t.info.m_levels[1] = l1, t.info.m_levels[2] = l2, t.info.m_levels[3] = l3;
    EXPECT_FALSE(TessellatePatch(t.info, nullptr, 0, nullptr, 0, flip, nullptr));
    const PatchTessellationInfo counted = t.info;
    t.triangles.assign(3 * (counted.m_triangleCount + 1), UNWRITTEN);
    t.uv.assign(2 * (counted.m_vertexCount + 1), NAN);
    t.written = TessellatePatch(t.info, t.triangles.data(), 6, t.uv.data(), 8, flip, nullptr);
    EXPECT_EQ(t.info.m_vertexCount, counted.m_vertexCount);
    EXPECT_EQ(t.info.m_triangleCount, counted.m_triangleCount);
    return t;
}

float SignedArea(const Tessellation& t, uint32_t triangle)
{
    const uint16_t* c = &t.triangles[3 * triangle];
    const float ax = t.uv[2 * c[0]], ay = t.uv[2 * c[0] + 1];
    const float bx = t.uv[2 * c[1]] - ax, by = t.uv[2 * c[1] + 1] - ay;
    const float cx = t.uv[2 * c[2]] - ax, cy = t.uv[2 * c[2] + 1] - ay;
    return 0.5f * (bx * cy - by * cx);
}

// Which border a parameter pair lies on: bit k for edge k.
int BorderBits(float u, float v)
{
    return (v == 0.0f ? 1 : 0) | (u == 1.0f ? 2 : 0) | (v == 1.0f ? 4 : 0) | (u == 0.0f ? 8 : 0);
}

void CheckTessellation(const Tessellation& t, bool flipped)
{
    const PatchTessellationInfo& info = t.info;
    const uint32_t vertexCount = info.m_vertexCount, triangleCount = info.m_triangleCount;
    ASSERT_TRUE(t.written);
    // Exactly the counted entries were written.
    for (uint32_t k = 0; k < vertexCount; ++k)
        ASSERT_FALSE(std::isnan(t.uv[2 * k])) << "vertex " << k;
    EXPECT_TRUE(std::isnan(t.uv[2 * vertexCount]));
    for (uint32_t k = 0; k < 3 * triangleCount; ++k)
        ASSERT_LT(t.triangles[k], vertexCount) << "corner " << k;
    EXPECT_EQ(t.triangles[3 * triangleCount], UNWRITTEN);

    // One winding, positive areas covering the unit square.
    double area = 0.0;
    for (uint32_t k = 0; k < triangleCount; ++k)
    {
        const float a = SignedArea(t, k) * (flipped ? -1.0f : 1.0f);
        EXPECT_GT(a, 0.0f) << "triangle " << k;
        area += a;
    }
    EXPECT_NEAR(area, 1.0, 1e-5);

    // Distinct vertices; edge k holds exactly the positions p / L_k.
    std::set<std::pair<float, float>> distinct;
    for (uint32_t k = 0; k < vertexCount; ++k)
        distinct.insert({t.uv[2 * k], t.uv[2 * k + 1]});
    EXPECT_EQ(distinct.size(), vertexCount);
    for (int edge = 0; edge < 4; ++edge)
    {
        std::vector<float> along;
        for (uint32_t k = 0; k < vertexCount; ++k)
            if (BorderBits(t.uv[2 * k], t.uv[2 * k + 1]) & (1 << edge))
                along.push_back(edge % 2 == 0 ? t.uv[2 * k] : t.uv[2 * k + 1]);
        std::sort(along.begin(), along.end());
        const int level = info.m_levels[edge];
        ASSERT_EQ(along.size(), size_t(level + 1)) << "edge " << edge;
        for (int p = 0; p <= level; ++p)
        {
            EXPECT_FLOAT_EQ(along[p], float(p) / float(level)) << "edge " << edge << " position " << p;
            // The slot of each position holds that vertex (slot numbers equal vertex numbers here).
            const int32_t slot = PatchEdgeVertexSlot(info, edge, p);
            ASSERT_GE(slot, 0);
            ASSERT_LT(uint32_t(slot), vertexCount);
            const float value = edge % 2 == 0 ? t.uv[2 * slot] : t.uv[2 * slot + 1];
            EXPECT_FLOAT_EQ(value, float(p) / float(level));
            EXPECT_TRUE(BorderBits(t.uv[2 * slot], t.uv[2 * slot + 1]) & (1 << edge));
        }
    }

    // Every edge inside the square is used by two triangles in opposite directions, every border
    // segment by one.
    std::map<std::pair<int, int>, int> directed;
    for (uint32_t k = 0; k < triangleCount; ++k)
        for (int e = 0; e < 3; ++e)
            ++directed[{t.triangles[3 * k + e], t.triangles[3 * k + (e + 1) % 3]}];
    for (const auto& [edge, count] : directed)
    {
        EXPECT_EQ(count, 1);
        const int shared = BorderBits(t.uv[2 * edge.first], t.uv[2 * edge.first + 1]) &
                           BorderBits(t.uv[2 * edge.second], t.uv[2 * edge.second + 1]);
        const bool reversed = directed.count({edge.second, edge.first}) != 0;
        EXPECT_EQ(reversed, shared == 0) << edge.first << " - " << edge.second;
    }
}

} // namespace

TEST(PatchTessellation, NamedLevelSets)
{
    struct Case
    {
        uint8_t levels[4];
        uint16_t vertices, triangles;
    } cases[] = {
        {{1, 1, 1, 1}, 4, 2}, {{2, 2, 2, 2}, 9, 8}, {{4, 4, 2, 4}, 20, 24}, {{1, 3, 1, 3}, 8, 6},
        {{8, 8, 8, 8}, 81, 128}, {{3, 1, 3, 1}, 8, 6}, {{1, 2, 1, 1}, 5, 3},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << int(test.levels[0]) << int(test.levels[1]) << int(test.levels[2])
                                        << int(test.levels[3]));
        const Tessellation t = Tessellate(test.levels[0], test.levels[1], test.levels[2], test.levels[3]);
        EXPECT_EQ(t.info.m_vertexCount, test.vertices);
        EXPECT_EQ(t.info.m_triangleCount, test.triangles);
        CheckTessellation(t, false);
    }

    // Level 1: the four corners in slot order.
    const Tessellation plain = Tessellate(1, 1, 1, 1);
    const float corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(plain.uv[k], corners[k]);
    EXPECT_EQ(PatchTessellationInfo().m_vertexCount, 4);
    EXPECT_EQ(PatchTessellationInfo().m_triangleCount, 2);

    // Level 2: the inner vertex (0.5, 0.5), slot 3, is a corner of every triangle.
    const Tessellation two = Tessellate(2, 2, 2, 2);
    EXPECT_EQ(two.uv[6], 0.5f);
    EXPECT_EQ(two.uv[7], 0.5f);
    for (int k = 0; k < 8; ++k)
        EXPECT_TRUE(two.triangles[3 * k] == 3 || two.triangles[3 * k + 1] == 3 || two.triangles[3 * k + 2] == 3);

    // Level 4: the bottom strip starts (inner 1, corner, edge 1); then the two rows are equally near
    // each other's next vertex and the first row, the inner one, advances.
    const Tessellation four = Tessellate(4, 4, 4, 4);
    EXPECT_EQ(std::vector<uint16_t>(four.triangles.begin(), four.triangles.begin() + 6),
              (std::vector<uint16_t>{5, 0, 1, 5, 1, 6}));

    // (4, 4, 2, 4): the top strip joins edge 2's two segments to the last inner row's two vertices.
    const Tessellation top = Tessellate(4, 4, 2, 4);
    int topStrip = 0;
    for (int k = 0; k < 24; ++k)
    {
        int onTop = 0, onLastRow = 0;
        for (int e = 0; e < 3; ++e)
        {
            const float u = top.uv[2 * top.triangles[3 * k + e]], v = top.uv[2 * top.triangles[3 * k + e] + 1];
            onTop += v == 1.0f;
            onLastRow += v == 0.75f && u > 0.0f && u < 1.0f;
        }
        topStrip += onTop + onLastRow == 3 && onTop > 0 && onLastRow > 0;
    }
    EXPECT_EQ(topStrip, 2 + 2 - 1);
}

TEST(PatchTessellation, ZeroLevelCountsButWritesNothing)
{
    for (const auto& levels : {std::array<uint8_t, 4>{0, 2, 2, 2}, {2, 2, 2, 0}, {0, 0, 0, 0}, {4, 0, 4, 4}})
    {
        PatchTessellationInfo info;
        std::copy(levels.begin(), levels.end(), info.m_levels);
        std::vector<uint16_t> triangles(600, UNWRITTEN);
        std::vector<float> uv(400, NAN);
        EXPECT_FALSE(TessellatePatch(info, triangles.data(), 6, uv.data(), 8, false, nullptr));
        EXPECT_TRUE(std::all_of(triangles.begin(), triangles.end(), [](uint16_t x) { return x == UNWRITTEN; }));
        EXPECT_TRUE(std::all_of(uv.begin(), uv.end(), [](float x) { return std::isnan(x); }));
    }
    PatchTessellationInfo info;
    info.m_levels[0] = 0, info.m_levels[2] = 0;
    TessellatePatch(info, nullptr, 0, nullptr, 0, false, nullptr);
    EXPECT_EQ(info.m_vertexCount, 0);
    EXPECT_EQ(info.m_triangleCount, 0);
    info.m_levels[0] = 2, info.m_levels[1] = 4, info.m_levels[2] = 0, info.m_levels[3] = 4;
    TessellatePatch(info, nullptr, 0, nullptr, 0, false, nullptr);
    EXPECT_EQ(info.m_vertexCount, 10 + 0);
    EXPECT_EQ(info.m_triangleCount, 8);
}

// Every level set of 1 to 8, both windings: the thin ones included, all counter-clockwise in (u, v)
// unless flipped.
TEST(PatchTessellation, CheckerOverEveryLevelSet)
{
    for (int flip = 0; flip < 2; ++flip)
        for (uint8_t l0 = 1; l0 <= 8; ++l0)
            for (uint8_t l1 = 1; l1 <= 8; ++l1)
                for (uint8_t l2 = 1; l2 <= 8; ++l2)
                    for (uint8_t l3 = 1; l3 <= 8; ++l3)
                    {
                        SCOPED_TRACE(testing::Message() << "levels " << int(l0) << ", " << int(l1) << ", "
                                                        << int(l2) << ", " << int(l3) << (flip ? " flipped" : ""));
                        CheckTessellation(Tessellate(l0, l1, l2, l3, flip != 0), flip != 0);
                        if (HasFailure())
                            return;
                    }
}

TEST(PatchTessellation, CountsBeyondSixteenBitsAreRefused)
{
    test::LogCapture log;
    PatchTessellationInfo info;
    for (uint8_t& level : info.m_levels)
        level = 255;
    std::vector<uint16_t> triangles(8, UNWRITTEN);
    EXPECT_FALSE(TessellatePatch(info, triangles.data(), 6, nullptr, 0, false, nullptr));
    EXPECT_EQ(info.m_vertexCount, 0);
    EXPECT_EQ(info.m_triangleCount, 0);
    EXPECT_EQ(triangles[0], UNWRITTEN);
    EXPECT_TRUE(log.Contains("TessellatePatch: levels 255, 255, 255, 255"));
    // The largest uniform level whose counts fit.
    const Tessellation fits = Tessellate(181, 181, 181, 181);
    EXPECT_TRUE(fits.written);
    EXPECT_EQ(fits.info.m_triangleCount, 2 * 181 * 181);
}

namespace
{

// Patches of one section tessellated one after another over a shared map, as the renderable
// terrain does: patch (column, row) of a columns x rows block, levels per patch.
struct Section
{
    Section(uint32_t c, uint32_t r) : columns(c), rows(r) {}

    uint32_t columns, rows;
    std::vector<PatchTessellationInfo> infos;
    std::vector<uint16_t> map;
    std::vector<int32_t> offsets;
    std::vector<uint16_t> triangles;
    std::vector<float> uv;
    PatchVertexSharing sharing;
    // Per patch, the triangles it wrote (first, count).
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

void TessellateSection(Section& s, int32_t limit)
{
    s.infos.resize(s.columns * s.rows);
    uint32_t mapSize = 0;
    s.offsets.clear();
    for (PatchTessellationInfo& info : s.infos)
    {
        TessellatePatch(info, nullptr, 0, nullptr, 0, false, nullptr);
        s.offsets.push_back(int32_t(mapSize));
        mapSize += info.m_vertexCount;
    }
    s.map.assign(mapSize, PATCH_SLOT_UNSET);
    s.triangles.assign(3 * 2000, UNWRITTEN);
    s.uv.assign(2 * 2000, NAN);
    s.sharing.m_vertexCounter = 0;
    s.sharing.m_vertexLimit = limit;
    s.sharing.m_map = s.map.data();
    s.sharing.m_mapSize = mapSize;
    uint32_t written = 0;
    s.ranges.clear();
    for (uint32_t row = 0; row < s.rows; ++row)
        for (uint32_t column = 0; column < s.columns; ++column)
        {
            const auto index = [&](int32_t c, int32_t r) -> int32_t {
                return c < 0 || r < 0 || c >= int32_t(s.columns) || r >= int32_t(s.rows) ? -1 : r * s.columns + c;
            };
            const int32_t c = int32_t(column), r = int32_t(row);
            const int32_t around[8] = {index(c, r - 1),     index(c + 1, r),     index(c, r + 1),
                                       index(c - 1, r),     index(c - 1, r - 1), index(c + 1, r - 1),
                                       index(c + 1, r + 1), index(c - 1, r + 1)};
            for (int k = 0; k < 8; ++k)
            {
                s.sharing.m_neighbours[k] = around[k] >= 0 ? &s.infos[around[k]] : nullptr;
                s.sharing.m_neighbourOffsets[k] = around[k] >= 0 ? s.offsets[around[k]] : -1;
            }
            PatchTessellationInfo& info = s.infos[index(c, r)];
            s.sharing.m_offset = s.offsets[index(c, r)];
            const bool ok = TessellatePatch(info, &s.triangles[3 * written], 6, s.uv.data(), 8, false, &s.sharing);
            s.ranges.push_back({written, ok ? info.m_triangleCount : 0});
            if (ok)
                written += info.m_triangleCount;
        }
}

} // namespace

TEST(PatchTessellation, SharedSectionHasNoDuplicateBorderVertex)
{
    // Uniform levels over 3 x 2 patches, then levels that match across every shared edge.
    struct Case
    {
        uint32_t columns, rows;
        std::vector<std::array<uint8_t, 4>> levels;
    } cases[] = {
        {3, 2, std::vector<std::array<uint8_t, 4>>(6, {3, 3, 3, 3})},
        {2, 2, {{{2, 4, 1, 3}}, {{1, 2, 3, 4}}, {{1, 1, 2, 2}}, {{3, 5, 4, 1}}}},
        {3, 1, {{{1, 1, 1, 1}}, {{2, 3, 2, 1}}, {{4, 2, 4, 3}}}},
    };
    for (const Case& test : cases)
    {
        Section s(test.columns, test.rows);
        s.infos.resize(test.columns * test.rows);
        for (size_t k = 0; k < s.infos.size(); ++k)
            std::copy(test.levels[k].begin(), test.levels[k].end(), s.infos[k].m_levels);
        TessellateSection(s, 2000);

        // Each patch's slots in its own frame come from tessellating it alone; placed in the section,
        // every vertex number must name one place and every place one number.
        std::map<int, std::pair<float, float>> place;
        std::map<std::pair<float, float>, int> number;
        for (uint32_t p = 0; p < s.infos.size(); ++p)
        {
            const PatchTessellationInfo& info = s.infos[p];
            const Tessellation alone = Tessellate(info.m_levels[0], info.m_levels[1], info.m_levels[2], info.m_levels[3]);
            ASSERT_EQ(s.ranges[p].second, info.m_triangleCount);
            for (uint32_t slot = 0; slot < info.m_vertexCount; ++slot)
            {
                const int vertex = s.map[s.offsets[p] + slot];
                ASSERT_LT(vertex, s.sharing.m_vertexCounter);
                const std::pair<float, float> world(float(p % test.columns) + alone.uv[2 * slot],
                                                    float(p / test.columns) + alone.uv[2 * slot + 1]);
                const auto [byVertex, newVertex] = place.emplace(vertex, world);
                EXPECT_EQ(byVertex->second, world) << "vertex " << vertex;
                const auto [byPlace, newPlace] = number.emplace(world, vertex);
                EXPECT_EQ(byPlace->second, vertex) << "two vertices at " << world.first << ", " << world.second;
            }
            // The patch's triangles use only its own slots' vertices.
            for (uint32_t k = 3 * s.ranges[p].first; k < 3 * (s.ranges[p].first + s.ranges[p].second); ++k)
                EXPECT_TRUE(std::find(&s.map[s.offsets[p]], &s.map[s.offsets[p]] + info.m_vertexCount,
                                      s.triangles[k]) != &s.map[s.offsets[p]] + info.m_vertexCount);
        }
        EXPECT_EQ(number.size(), size_t(s.sharing.m_vertexCounter));
        EXPECT_EQ(place.size(), size_t(s.sharing.m_vertexCounter));
    }
}

TEST(PatchTessellation, UniformSectionMatchesTheBudgetFormula)
{
    // e n^2 + (2e - ie) n + (e - ie + ic) vertices for e patches at level n with shared borders.
    for (uint32_t n : {1u, 2u, 5u})
    {
        Section s(3, 2);
        s.infos.resize(6);
        for (PatchTessellationInfo& info : s.infos)
            std::fill(std::begin(info.m_levels), std::end(info.m_levels), uint8_t(n));
        TessellateSection(s, 2000);
        const uint32_t e = 6, ie = 2 * 2 + 3 * 1, ic = 2;
        EXPECT_EQ(uint32_t(s.sharing.m_vertexCounter), e * n * n + (2 * e - ie) * n + (e - ie + ic)) << n;
    }
}

TEST(PatchTessellation, UnsetNeighbourBlockSharesNothing)
{
    PatchTessellationInfo neighbour, info;
    std::vector<uint16_t> map(8, PATCH_SLOT_UNSET);
    PatchVertexSharing sharing;
    sharing.m_vertexCounter = 10;
    sharing.m_vertexLimit = 100;
    sharing.m_map = map.data();
    sharing.m_mapSize = 8;
    sharing.m_offset = 4;
    sharing.m_neighbours[3] = &neighbour;
    sharing.m_neighbourOffsets[3] = 0;
    // Entries past the unset first one do not count.
    map[1] = 7, map[3] = 8;
    EXPECT_EQ(sharing.GetEdgeVertex(3, 0), -1);
    std::vector<uint16_t> triangles(6);
    std::vector<float> uv(2 * 64);
    ASSERT_TRUE(TessellatePatch(info, triangles.data(), 6, uv.data(), 8, false, &sharing));
    EXPECT_EQ(sharing.m_vertexCounter, 14);
    EXPECT_EQ(map[4], 10);
    EXPECT_EQ(map[7], 13);

    // Set, the neighbour across edge 3 gives its edge-1 vertices to this patch's corners.
    map[0] = 20, map[1] = 21, map[2] = 22, map[3] = 23;
    sharing.m_vertexCounter = 30;
    ASSERT_TRUE(TessellatePatch(info, triangles.data(), 6, uv.data(), 8, false, &sharing));
    EXPECT_EQ(map[4], 21); // corner (0, 0) = its corner (1, 0)
    EXPECT_EQ(map[6], 23); // corner (0, 1) = its corner (1, 1)
    EXPECT_EQ(sharing.m_vertexCounter, 32);
    EXPECT_EQ(sharing.GetCornerVertex(4), -1);
    // A shared number at or beyond the limit is made anew.
    sharing.m_vertexLimit = 22;
    sharing.m_vertexCounter = 10;
    ASSERT_TRUE(TessellatePatch(info, triangles.data(), 6, uv.data(), 8, false, &sharing));
    EXPECT_EQ(map[4], 21);
    EXPECT_EQ(map[5], 10);
    EXPECT_EQ(map[6], 11);
}

TEST(PatchTessellation, VertexLimitStopsBeforeAnyTriangle)
{
    for (int32_t limit : {0, 3, 8})
    {
        PatchTessellationInfo info;
        std::fill(std::begin(info.m_levels), std::end(info.m_levels), uint8_t(2));
        std::vector<uint16_t> map(9, PATCH_SLOT_UNSET);
        PatchVertexSharing sharing;
        sharing.m_vertexCounter = 0;
        sharing.m_vertexLimit = limit;
        sharing.m_map = map.data();
        sharing.m_mapSize = 9;
        sharing.m_offset = 0;
        std::vector<uint16_t> triangles(3 * 8, UNWRITTEN);
        std::vector<float> uv(2 * 9);
        EXPECT_FALSE(TessellatePatch(info, triangles.data(), 6, uv.data(), 8, false, &sharing));
        EXPECT_EQ(sharing.m_vertexCounter, 0) << limit;
        EXPECT_TRUE(std::all_of(triangles.begin(), triangles.end(), [](uint16_t x) { return x == UNWRITTEN; }));
        EXPECT_EQ(info.m_vertexCount, 9);
    }
    // A map too small for the patch is refused.
    test::LogCapture log;
    PatchTessellationInfo info;
    std::vector<uint16_t> map(3, PATCH_SLOT_UNSET);
    PatchVertexSharing sharing;
    sharing.m_vertexCounter = 0;
    sharing.m_vertexLimit = 100;
    sharing.m_map = map.data();
    sharing.m_mapSize = 3;
    sharing.m_offset = 0;
    std::vector<uint16_t> triangles(6);
    EXPECT_FALSE(TessellatePatch(info, triangles.data(), 6, nullptr, 0, false, &sharing));
    EXPECT_TRUE(log.Contains("no room"));
}
