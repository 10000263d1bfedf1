// Map streams a fuzzer found hurting the terrain reader, kept as they were found: grid sizes whose
// control net wraps a 64-bit count to 0, and an old stream whose ground types are then asked about a
// point that is no number.
#include "MapStreamTestUtil.h"

#include "support/ByteRecords.h"
#include "terrain/TerrainTypeGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mapstream_test;

namespace
{

// A version-6 stream of 0x55555555 x 0x55555555 cells: (3w + 1) x (3h + 1) is 2^64.
constexpr const char* NET_WRAPS_TO_ZERO = R"(
    06000000ffffff0000020020000000000055005555555555555555555555555555555555555555555505002040000060
    4100000000000040565575414100000000000000)";
// A version-4 stream of old patches over a ground-type grid.
constexpr const char* OLD_TREE_WITH_TYPES = R"(
    048001010000000080000000000001000200000002000000ffffffffffffffffffffffffffffffffffffffffffffffff
    ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
    ffffffffffffffffffffff0000803f0000000000000000000000000000803f0000000000000000000000000000803f00
    00000000000000000000000000803f0000000000000000000000000000803f0000000000000000000000000000803f00
    0000000000000000000000010000800700090006000000070000005b4c454146535d0604008007000900000060410000
    00c00000803faaaa6a41000000c0000080bf5655753a000000c00000204000008041000000c00000003f00006041aaaa
    aabf00000050aaaa6a41aaaaaabf0000000056557541aaaaaabf0000604000008041aaaaaabf0000c03f00006041acaa
    2abf00004040aaaa6a41acaa2abf0000803f56557541acaa2abf000080bf00008041acaa2abf00002040000060410000
    000000008040aaaa6a410000000000000040565575410000000000000000000080410000000000006040020001000300
    ffffffff01003412000000050400800700090000004041000000c00000c03fabaa4a41000000c0000000bf5555554100
    0000c00000404000006041000000c00000803f00004041aaaaaabf00002040abaa4a41aaaaaabf0000003f55555541aa
    aaaabf3b007ffe0b462b76aaaaaabf000000c9ffffbfbe5355d5bf00006040abaa4a41acaa2abf0000c03f55555541ac
    aa2abf000000bf00bfacaa2a600041000040400000404100000000000080bfabaa4a4100000000000020405555554100
    0000000000003f0000604100000000000080400100010004000000ffff02003412000002020077777777777777777777
    77770403ff008007000900000005800101020000da80da9b9b28dada2040000060ff00ff00000000000600ff00ff4000
    004041000000c00000c03f00002041aaaaaabf00004040abaa2a41aaaaaabf0000803f55553541aaaaaabf000080bf00
    004041aaaaaabf00002040ac20410000aa2abf00008040abaa2a41acaa2abf0000004055553541acaa2abf0000000000
    004041acaa2abf000060400000204100000000000000bfabaa2a41000000000000404055553541000000000000803f00
    00404100000000000080bf000001000000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf00
    00c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf00
    00c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf05
    000100ffffffff3412000001000000020000000000000077777777777777777777777703030000800700090000006041
    000080c000006040aaaa6a41000080c00000c03f56557541000080c0000000bf00008041000080c00000404000006041
    555555c0000080bfaaaa6a41555555c000002040565575415555ab400006003f00008041555555c00000804000006041
    aaaa2ac000000000aaaa6a4e31305f5f637878616269763132315f5f766d695f636c6173735f747970655f6900006041
    000000c00000803faaaa6a41000000c0000080bf56557541000000c00000204000008041000000c00000003f02000000
    ffffffff0000040034120000020000000200000000000000555555555555555555555555555555555555555555555555
    555555555555555555555555666666666666666666666666666666660202fe00800700060000004041000080c0000080
    40abaa4a41000080c00000004055555541000080c00000000000006041000080c00000604000004041555555c0000000
    bfabaa4a41555555c00000404055555541555555c00000803f00006041555555c0000080bf00004041aaaa2ac0000000
    3fabaa4a41aaaa2ac00000804055555541aaaa2ac00000004000006041aaaa2ac00000000000004041000000c00000c0
    3fabaa4a41000000c0000000bf55555541000000c00000404000006041000000c00000803f0000c0bf0000c0bf0000c0
    bf0000c0bf0000c0bf0000c0bfffff0300000000000000028c0100000002000000000000005555555555555555555555
    555555555555555555555555555555555555555555555555550102ff00800700090000002041000080c0000080bfabaa
    2a41000080c00000204055553541000080c00000003f00004041000080c00000804000002041555555c000000000abaa
    2a41555555c00000604055553541555555c00000c03f00004041555555c0000000bf00002041aaaa2ac00000803fabaa
    2a41aaaa2ac0000080bf55553541aaaa2ac00001204000004041aaaa2ac00000003f00002041000000c000000040abaa
    2a41000000c00000000055553541000000c0ffffffffffffff01000000c00000c03f0000c0bf0000c0bf0000c0bf0000
    c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000
    c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf0000c0bf00005bbf0000c0bf0000c0bf0000c0bf0000
    c0bf0000c00000009400000000803f000000000000000000000000000000000000000000000000000000555555935555
    555555555555555555555555555555555555555555555555555555555555070000007b4c454146537dfeff0000800700
    0900020000b405000400ffffffff0300feff000080070009000200000002000100ffffffff000001)";

// NaN compares false with every number, so a range test that only rejects what is below or above
// its limits lets it through, and converting it to an integer is undefined in C++.
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
// Unlike NaN it does order against other numbers, so it exercises the ordinary limit tests;
// infinity minus infinity or infinity times zero turns into NaN further on.
constexpr float INFINITE = std::numeric_limits<float>::infinity();

} // namespace

// Each finding gets a grid of its own, is read into it and judged by its own check; the same grid
// must then take a well-formed stream, which shows that a bad one leaves no state behind that
// spoils later reads.
TEST(FuzzedMapStreamTest, EveryFindingIsReadSafely)
{
    // The checks are lambdas without captures, since only those convert to the plain function
    // pointer held here; they can use their arguments and the constants above, but no locals of
    // the test.
    const struct
    {
        const char* name;
        const char* hex;
        // It returns void because the ASSERT macros need that. A failed ASSERT leaves only the
        // check, so the loop still goes on to the second read.
        void (*check)(CRenderablePatchGrid& grid, bool read);
    } findings[] = {
        {"ground types asked where the patches give no number", OLD_TREE_WITH_TYPES,
         [](CRenderablePatchGrid& grid, bool)
         {
             // The old patches are degenerate: a point on them has no position within its patch,
             // like a point that is no number itself. Neither lies in any cell.
             const CTerrainTypeGrid* types = grid.GetTypeGrid();
             // Guards the calls below, and also shows that the stream got as far as its ground
             // types, since this check ignores the result of the read.
             ASSERT_NE(types, nullptr);
             // Six x values by five y values make 30 points: 12 are finite in both coordinates,
             // the other 18 have at least one that is not.
             for (const float x : {-10.0f, 0.0f, 5.0f, 14.0f, NOT_A_NUMBER, INFINITE})
                 for (const float y : {-1.0f, 0.0f, 3.0f, NOT_A_NUMBER, -INFINITE})
                 {
                     SCOPED_TRACE(testing::Message() << x << ", " << y);
                     int32_t column = 0, row = 0;
                     C2DVector fraction;
                     // For a finite point either answer is accepted, as the patches may give no
                     // position there; only what comes with a hit is judged.
                     if (types->FindCellAt(x, y, column, row, fraction, &grid, nullptr))
                     {
                         EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
                         // Written as two comparisons that must both hold, so a NaN fraction
                         // fails; asking instead that it be neither below 0 nor above 1 would let
                         // NaN pass.
                         EXPECT_TRUE(fraction.x >= 0.0f && fraction.x <= 1.0f) << fraction.x;
                         EXPECT_TRUE(fraction.y >= 0.0f && fraction.y <= 1.0f) << fraction.y;
                     }
                     // Asked for every point, also where no cell was found, so the colour has to
                     // be finite even without a cell to take it from.
                     const C3DVector colour = types->GetColorAt(C3DVector(x, y, 0.0f), &grid);
                     EXPECT_TRUE(std::isfinite(colour.x) && std::isfinite(colour.y) && std::isfinite(colour.z));
                 }
         }},
        {"a control net that wraps to 0", NET_WRAPS_TO_ZERO,
         [](CRenderablePatchGrid& grid, bool read)
         {
             // Refused before anything is sized, and nothing is built from what was refused.
             EXPECT_FALSE(read);
             // The structure exists even after a refused read; it is empty rather than null, and
             // the next line relies on that.
             ASSERT_NE(grid.GetGridStructure(), nullptr);
             // Three times 0x55555555 is 0xFFFFFFFF, and one more is 2^32 a side, so the net's
             // 64-bit product is 0 and would pass a limit on size. The cells themselves cannot
             // wrap to 0, as the product of two odd sides is odd; a count of 0 means the refused
             // sizes were not kept.
             EXPECT_EQ(grid.GetGridStructure()->GetCellCount(), 0u);
             EXPECT_EQ(grid.GetSquareCount(), 0u);
             // The qualified name picks the base class's own GetRoot, whatever the grid class
             // declares under that name.
             EXPECT_EQ(grid.CPatchGroup::GetRoot(), nullptr);
         }},
    };
    for (const auto& finding : findings)
    {
        SCOPED_TRACE(finding.name);
        auto grid = NewGrid();
        // Kept rather than asserted here, because only the check knows which result its stream
        // should give.
        const bool read = Read(*grid, testbytes::FromHex(finding.hex));
        finding.check(*grid, read);
        // The grid reads a sound stream afterwards.
        auto source = NewGrid();
        const uint32_t pixels[4] = {0, 100, 200, 300};
        // Four samples for a 2 x 2 height image, with different heights so that the ground is not
        // flat.
        source->BuildFromHeightfield(CHeightImage{pixels, 2, 2}, C3DVector(8, 8, 4), 2, 2, C3DVector(1, 2, 3));
        ASSERT_TRUE(Read(*grid, Write(*source)));
        // Two by two squares, and exactly those: anything left from the finding's stream has to be
        // replaced, not added to.
        EXPECT_EQ(grid->GetSquareCount(), 4u);
    }
}
