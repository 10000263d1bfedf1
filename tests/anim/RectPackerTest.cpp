/*
 * Checks two forms of a rectangle packer, an indexed one over flat integer tables and a chart one
 * over LightmapChart objects, by the places they give. PackIndexed and PackCharts turn one list of
 * sizes into each form's input and bring the results back as inclusive corners in input order.
 * Tests compare these with hand-worked corners, with ReferencePack, which repeats the placement
 * rule slowly, or with ExpectSoundPacking, which knows only what a valid packing must satisfy. The
 * two forms sort and score alike but differ in when they stop looking, how they report failure and
 * how small an extent they return.
 */
#include "anim/RectPacker.h"
#include "anim/LightmapPacker.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace
{

struct Size
{
    int32_t w;
    int32_t h;
};

// The size starts as the limit passed in. After success it is the longer side of the packed area,
// and after failure it still holds the limit, which the failure tests rely on.
struct IndexedResult
{
    bool ok = false;
    int32_t size = 0;
    std::vector<RectPlacement> placements;
};

IndexedResult PackIndexed(const std::vector<Size>& sizes, int32_t limit = 1000000)
{
    std::vector<int32_t> table;
    for (const Size& s : sizes)
    {
        table.push_back(s.w);
        table.push_back(s.h);
    }
    // Four corners per rectangle, filled with -7 so that a slot left unwritten shows up as an
    // impossible coordinate instead of a plausible 0.
    std::vector<int32_t> out(4 * sizes.size(), -7);
    IndexedResult result;
    result.size = limit;
    // The last argument works both ways: the limit goes in and the packed size comes out.
    result.ok = PackRectsIndexed(uint32_t(sizes.size()), table.data(), out.data(), result.size);
    for (size_t i = 0; i < sizes.size(); ++i)
        result.placements.push_back({out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]});
    return result;
}

struct ChartResult
{
    int32_t extent[2] = {0, 0};
    std::vector<LightmapChart> charts; // in input order
};

ChartResult PackCharts(const std::vector<Size>& sizes)
{
    ChartResult result;
    // The vector gets its full length before any address is taken, as growing it later would leave
    // the pointers dangling.
    result.charts.resize(sizes.size());
    std::vector<LightmapChart*> pointers;
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        result.charts[i].m_pixelWidth = uint32_t(sizes[i].w);
        result.charts[i].m_pixelHeight = uint32_t(sizes[i].h);
        pointers.push_back(&result.charts[i]);
    }
    // Results are read from the charts themselves and not through the pointer list, so their order
    // stays that of the input whatever order they are packed in.
    CLightmapPacker::PackRects(result.extent, pointers);
    return result;
}

RectPlacement PlacementOf(const LightmapChart& chart)
{
    return {chart.m_x0, chart.m_y0, chart.m_x1, chart.m_y1};
}

void ExpectPlacement(const RectPlacement& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    EXPECT_EQ(p.m_x0, x0);
    EXPECT_EQ(p.m_y0, y0);
    EXPECT_EQ(p.m_x1, x1);
    EXPECT_EQ(p.m_y1, y1);
}

// Corners are inclusive, hence <= on both axes. Columns 0 to 3 and 4 to 7 touch without
// overlapping, since 4 <= 3 is false.
bool Overlap(const RectPlacement& a, const RectPlacement& b)
{
    return a.m_x0 <= b.m_x1 && b.m_x0 <= a.m_x1 && a.m_y0 <= b.m_y1 && b.m_y0 <= a.m_y1;
}

// The placements cover the sizes (each as given or turned), never overlap, start at the origin
// quadrant, and span exactly usedWidth x usedHeight.
void ExpectSoundPacking(const std::vector<Size>& sizes, const std::vector<RectPlacement>& placements,
                        int32_t usedWidth, int32_t usedHeight)
{
    ASSERT_EQ(sizes.size(), placements.size());
    int32_t maxX = 0;
    int32_t maxY = 0;
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        const RectPlacement& p = placements[i];
        // The + 1 comes from the inclusive corners: x from 0 to 2 is a width of 3.
        const int32_t w = p.m_x1 - p.m_x0 + 1;
        const int32_t h = p.m_y1 - p.m_y0 + 1;
        EXPECT_TRUE((w == sizes[i].w && h == sizes[i].h) || (w == sizes[i].h && h == sizes[i].w)) << i;
        EXPECT_GE(p.m_x0, 0);
        EXPECT_GE(p.m_y0, 0);
        maxX = std::max(maxX, p.m_x1 + 1);
        maxY = std::max(maxY, p.m_y1 + 1);
        // Comparing with the earlier placements alone covers each pair once.
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(Overlap(p, placements[j])) << i << " and " << j;
    }
    EXPECT_EQ(maxX, usedWidth);
    EXPECT_EQ(maxY, usedHeight);
}

// Braced initialisers are evaluated left to right, so the width is drawn before the height and a
// seed gives the same list on each run with the same library.
std::vector<Size> RandomSizes(std::mt19937& random, int count, int largest)
{
    std::uniform_int_distribution<int> side(1, largest);
    std::vector<Size> sizes;
    for (int i = 0; i < count; ++i)
        sizes.push_back({side(random), side(random)});
    return sizes;
}

// The placement rule written out plainly (a set of occupied texels, candidates erased in place),
// to hold the packer's faster grid and walk to the same placements.
std::vector<RectPlacement> ReferencePack(const std::vector<Size>& sizes, bool bChartForm)
{
    std::vector<size_t> order(sizes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Longer side first, then the larger sum, both descending. The sort has to be stable, because
    // rectangles equal in both keys are placed in input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b)
                     {
                         const int la = std::max(sizes[a].w, sizes[a].h);
                         const int lb = std::max(sizes[b].w, sizes[b].h);
                         return la != lb ? la > lb : sizes[a].w + sizes[a].h > sizes[b].w + sizes[b].h;
                     });
    // Occupied texels are kept one by one, which is slow but leaves no grid logic that could share
    // an error with the packer.
    std::set<std::pair<int, int>> used;
    std::vector<std::pair<int, int>> candidates = {{0, 0}};
    int usedW = 0;
    int usedH = 0;
    std::vector<RectPlacement> placements(sizes.size());
    auto free = [&](int x, int y, int w, int h)
    {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                if (used.count({i, j}))
                    return false;
        return true;
    };
    for (size_t index : order)
    {
        const int w = sizes[index].w;
        const int h = sizes[index].h;
        long best = 0xFFFFFFFFl;
        RectPlacement placement;
        bool found = false;
        for (size_t k = 0; k < candidates.size();)
        {
            const auto [x, y] = candidates[k];
            // A covered corner can never open again, so it is erased for good. The index stays put
            // because the next candidate slides into its place.
            if (used.count({x, y}))
            {
                candidates.erase(candidates.begin() + long(k));
                continue;
            }
            ++k;
            // The score is the longer side of the whole used area after placing here. With 4 x 4
            // used, a 4 x 4 at (0, 4) scores max(4, 8) = 8.
            const long plain = std::max(std::max(usedW, x + w), std::max(usedH, y + h));
            // Strictly lower, so the earliest candidate wins a tie, and the unturned form wins
            // over the turned one at the same corner.
            if (plain < best && free(x, y, w, h))
            {
                best = plain;
                placement = {x, y, x + w - 1, y + h - 1};
                found = true;
            }
            // The chart form ends its walk when this range finishes exactly on the used corner and
            // some place has been found. The range itself need not be free, and the place kept may
            // come from an earlier candidate.
            if (bChartForm && found && usedH == y + h && usedW == x + w)
                break;
            const long turned = std::max(std::max(usedW, x + h), std::max(usedH, y + w));
            if (turned < best && free(x, y, h, w))
            {
                best = turned;
                placement = {x, y, x + h - 1, y + w - 1};
                found = true;
            }
            if (bChartForm && found && usedH == y + w && usedW == x + h)
                break;
        }
        usedW = std::max(usedW, placement.m_x1 + 1);
        usedH = std::max(usedH, placement.m_y1 + 1);
        for (int j = placement.m_y0; j <= placement.m_y1; ++j)
            for (int i = placement.m_x0; i <= placement.m_x1; ++i)
                used.insert({i, j});
        // The corner below is queued before the one to the right, which decides ties in favour of
        // going down.
        candidates.push_back({placement.m_x0, placement.m_y1 + 1});
        candidates.push_back({placement.m_x1 + 1, placement.m_y0});
        placements[index] = placement;
    }
    return placements;
}

// Sides run up to between 2 and 10 while the count grows to 118, so equal keys and equal scores
// are frequent and the tie rules get exercised along with the scoring.
TEST(RectPacker, FollowsThePlacementRuleExactly)
{
    std::mt19937 random(143);
    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE(round);
        const std::vector<Size> sizes = RandomSizes(random, 2 + round * 4, 2 + round % 9);
        const IndexedResult indexed = PackIndexed(sizes);
        ASSERT_TRUE(indexed.ok);
        const ChartResult charts = PackCharts(sizes);
        const std::vector<RectPlacement> plain = ReferencePack(sizes, false);
        const std::vector<RectPlacement> chart = ReferencePack(sizes, true);
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            ExpectPlacement(indexed.placements[i], plain[i].m_x0, plain[i].m_y0, plain[i].m_x1,
                            plain[i].m_y1);
            ExpectPlacement(PlacementOf(charts.charts[i]), chart[i].m_x0, chart[i].m_y0, chart[i].m_x1,
                            chart[i].m_y1);
        }
    }
}

// Both ways of laying a 3 x 5 score 5, so it stays unturned. The indexed form reports 5, while the
// chart form raises each extent to at least 8.
TEST(RectPacker, OneRectangleSitsUnturnedAtTheOrigin)
{
    const IndexedResult indexed = PackIndexed({{3, 5}});
    ASSERT_TRUE(indexed.ok);
    EXPECT_EQ(indexed.size, 5);
    ExpectPlacement(indexed.placements[0], 0, 0, 2, 4);

    const ChartResult charts = PackCharts({{3, 5}});
    EXPECT_EQ(charts.extent[0], 8);
    EXPECT_EQ(charts.extent[1], 8);
    ExpectPlacement(PlacementOf(charts.charts[0]), 0, 0, 2, 4);
}

// The corners (0, 4) and (4, 0) both score 8 for the second square, and the one below was queued
// first.
TEST(RectPacker, SecondSquareGoesBelowTheFirst)
{
    const IndexedResult indexed = PackIndexed({{4, 4}, {4, 4}});
    ASSERT_TRUE(indexed.ok);
    EXPECT_EQ(indexed.size, 8);
    ExpectPlacement(indexed.placements[0], 0, 0, 3, 3);
    ExpectPlacement(indexed.placements[1], 0, 4, 3, 7);

    const ChartResult charts = PackCharts({{4, 4}, {4, 4}});
    EXPECT_EQ(charts.extent[0], 8);
    EXPECT_EQ(charts.extent[1], 8);
    ExpectPlacement(PlacementOf(charts.charts[0]), 0, 0, 3, 3);
    ExpectPlacement(PlacementOf(charts.charts[1]), 0, 4, 3, 7);
}

TEST(RectPacker, EqualKeysKeepTheirInputOrder)
{
    // 2 x 6 and 6 x 2 have the same longer side and sum: whichever comes first takes the origin.
    for (const auto& sizes : {std::vector<Size>{{2, 6}, {6, 2}}, std::vector<Size>{{6, 2}, {2, 6}}})
    {
        const IndexedResult indexed = PackIndexed(sizes);
        ASSERT_TRUE(indexed.ok);
        ExpectPlacement(indexed.placements[0], 0, 0, sizes[0].w - 1, sizes[0].h - 1);
        const ChartResult charts = PackCharts(sizes);
        ExpectPlacement(PlacementOf(charts.charts[0]), 0, 0, sizes[0].w - 1, sizes[0].h - 1);
    }
}

// The keys are 7 and 8 for the 7 x 1, 5 and 9 for the 5 x 4, and 5 and 6 for the 5 x 1. At (0, 1)
// the 5 x 4 fits within the used width of 7, so its score stays 7.
TEST(RectPacker, LongerSideThenSumDecideTheOrder)
{
    // The 7 x 1 goes first despite its small area; of the two 5-sided ones the 5 x 4 (sum 9) does.
    const ChartResult charts = PackCharts({{5, 1}, {5, 4}, {7, 1}});
    ExpectPlacement(PlacementOf(charts.charts[2]), 0, 0, 6, 0);
    ExpectPlacement(PlacementOf(charts.charts[1]), 0, 1, 4, 4);
}

// At (3, 0) the 10 x 3 scores 13 as given but only 10 when turned, and at (0, 10) it cannot do
// better than 13. The chart width of 6 is then raised to 8, while the height of 10 stands.
TEST(RectPacker, RectangleIsTurnedBesideATallOne)
{
    const IndexedResult indexed = PackIndexed({{3, 10}, {10, 3}});
    ASSERT_TRUE(indexed.ok);
    ExpectPlacement(indexed.placements[0], 0, 0, 2, 9);
    // Placed 3 wide and 10 high: turned, known only by its extents.
    ExpectPlacement(indexed.placements[1], 3, 0, 5, 9);
    EXPECT_EQ(indexed.size, 10);

    const ChartResult charts = PackCharts({{3, 10}, {10, 3}});
    ExpectPlacement(PlacementOf(charts.charts[1]), 3, 0, 5, 9);
    EXPECT_EQ(charts.extent[0], 8);
    EXPECT_EQ(charts.extent[1], 10);
}

// The sort places 5 x 2, 1 x 5, 4 x 3 and 4 x 1 first, leaving 6 x 6 used. The 3 x 2 scores 8 at
// (0, 6) and 7 when turned at (5, 4), so stopping early costs the chart form one row.
TEST(RectPacker, ChartFormStopsAtARangeEndingOnTheUsedCorner)
{
    // For the last 3 x 2, having found (0, 6), the chart form meets candidate (4, 3), whose turned
    // range ends on the used corner (6, 6) though it is blocked, and stops there; the indexed form
    // walks on to candidate (5, 4) and its lower score.
    const std::vector<Size> sizes = {{3, 2}, {1, 5}, {4, 1}, {5, 2}, {4, 3}};
    const IndexedResult indexed = PackIndexed(sizes);
    ASSERT_TRUE(indexed.ok);
    ExpectPlacement(indexed.placements[0], 5, 4, 6, 6);
    EXPECT_EQ(indexed.size, 7);

    const ChartResult charts = PackCharts(sizes);
    ExpectPlacement(PlacementOf(charts.charts[0]), 0, 6, 2, 7);
    // The two forms part only at the last rectangle placed, so the other four must agree.
    for (size_t i = 1; i < sizes.size(); ++i)
        ExpectPlacement(PlacementOf(charts.charts[i]), indexed.placements[i].m_x0, indexed.placements[i].m_y0,
                        indexed.placements[i].m_x1, indexed.placements[i].m_y1);
}

// With a count of 0 the indexed form accepts null tables and overwrites the 77 with 0. It has no
// least extent, unlike the chart form's 8.
TEST(RectPacker, EmptyInput)
{
    const ChartResult charts = PackCharts({});
    EXPECT_EQ(charts.extent[0], 8);
    EXPECT_EQ(charts.extent[1], 8);

    int32_t size = 77;
    EXPECT_TRUE(PackRectsIndexed(0, nullptr, nullptr, size));
    EXPECT_EQ(size, 0);
}

TEST(RectPacker, IndexedFormFailsAboveItsLimit)
{
    // Turning does not help a side of 6 under a limit of 5, and the size is left at the limit.
    const IndexedResult tooWide = PackIndexed({{6, 1}}, 5);
    EXPECT_FALSE(tooWide.ok);
    EXPECT_EQ(tooWide.size, 5);

    // The limit holds for the packed extents, not just single sides: three 4 x 4 need 8.
    EXPECT_FALSE(PackIndexed({{4, 4}, {4, 4}, {4, 4}}, 7).ok);
    const IndexedResult fits = PackIndexed({{4, 4}, {4, 4}, {4, 4}}, 8);
    ASSERT_TRUE(fits.ok);
    EXPECT_EQ(fits.size, 8);
}

// The 0 x 3 sorts after the 4 x 4 and before the 2 x 2. Its failure sets both extents to 10000,
// and the 4 x 4 placed before it keeps its corners.
TEST(RectPacker, ChartWithoutOpeningIsLoggedAndEarlierChartsKeepTheirPlaces)
{
    test::LogCapture log;
    std::vector<Size> sizes = {{4, 4}, {0, 3}, {2, 2}};
    const ChartResult charts = PackCharts(sizes);
    EXPECT_EQ(charts.extent[0], 10000);
    EXPECT_EQ(charts.extent[1], 10000);
    EXPECT_TRUE(log.Contains("PackRects: Cannot Find Opening for rect (0,3)\n"));
    ExpectPlacement(PlacementOf(charts.charts[0]), 0, 0, 3, 3);
}

TEST(RectPacker, HostileSizesFailSafely)
{
    // The 70000 lies well under the limit of 1000000 and is refused all the same, so the limit is
    // not the only bound on a side. The 60000 strips further down are accepted.
    for (const Size bad : {Size{0, 4}, Size{4, -2}, Size{1, 1 << 30}, Size{70000, 1}})
    {
        SCOPED_TRACE(testing::Message() << bad.w << " x " << bad.h);
        const IndexedResult indexed = PackIndexed({{2, 2}, bad});
        EXPECT_FALSE(indexed.ok);
        EXPECT_EQ(indexed.size, 1000000);
    }
    int32_t size = 10;
    const int32_t sizes[2] = {2, 2};
    // A null output table with a count of 1 is refused, and the size stays as passed.
    EXPECT_FALSE(PackRectsIndexed(1, sizes, nullptr, size));
    EXPECT_EQ(size, 10);

    // A long thin strip costs its own cells, not the square its far end spans.
    const IndexedResult strip = PackIndexed({{1, 60000}, {60000, 1}});
    ASSERT_TRUE(strip.ok);
    // The second strip stands turned beside the first.
    ExpectSoundPacking({{1, 60000}, {60000, 1}}, strip.placements, 2, 60000);
    EXPECT_EQ(strip.size, 60000);
}

// Sides reach at most 17, and every 17th round has only 1 x 1 squares, where all keys are equal.
TEST(RectPacker, RandomSetsPackSoundly)
{
    std::mt19937 random(51);
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE(round);
        const std::vector<Size> sizes = RandomSizes(random, 1 + round * 3, 1 + round % 17);

        const IndexedResult indexed = PackIndexed(sizes);
        ASSERT_TRUE(indexed.ok);
        int32_t usedW = 0;
        int32_t usedH = 0;
        for (const RectPlacement& p : indexed.placements)
        {
            usedW = std::max(usedW, p.m_x1 + 1);
            usedH = std::max(usedH, p.m_y1 + 1);
        }
        ExpectSoundPacking(sizes, indexed.placements, usedW, usedH);
        EXPECT_EQ(indexed.size, std::max(usedW, usedH));

        // The limit is inclusive: the reported size itself still fits, one less does not.
        EXPECT_TRUE(PackIndexed(sizes, indexed.size).ok);
        // For the single 1 x 1 of round 0 the size is 1, so this call runs with a limit of 0.
        EXPECT_FALSE(PackIndexed(sizes, indexed.size - 1).ok);

        const ChartResult charts = PackCharts(sizes);
        std::vector<RectPlacement> chartPlacements;
        for (const LightmapChart& chart : charts.charts)
            chartPlacements.push_back(PlacementOf(chart));
        int32_t chartW = 0;
        int32_t chartH = 0;
        for (const RectPlacement& p : chartPlacements)
        {
            chartW = std::max(chartW, p.m_x1 + 1);
            chartH = std::max(chartH, p.m_y1 + 1);
        }
        ExpectSoundPacking(sizes, chartPlacements, chartW, chartH);
        EXPECT_EQ(charts.extent[0], std::max(chartW, 8));
        EXPECT_EQ(charts.extent[1], std::max(chartH, 8));
    }
}

// Two runs over one list must match corner for corner, which would fail if ties were settled by
// anything that varies between calls, such as addresses.
TEST(RectPacker, ResultsRepeatExactly)
{
    std::mt19937 random(7);
    const std::vector<Size> sizes = RandomSizes(random, 300, 12);
    const IndexedResult a = PackIndexed(sizes);
    const IndexedResult b = PackIndexed(sizes);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.size, b.size);
    for (size_t i = 0; i < sizes.size(); ++i)
        ExpectPlacement(a.placements[i], b.placements[i].m_x0, b.placements[i].m_y0, b.placements[i].m_x1,
                        b.placements[i].m_y1);
}

} // namespace
